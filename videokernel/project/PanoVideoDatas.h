#pragma once
// The rules of a video project: output naming and encoding, director's cut, stabilisation,
// range stitching, colour-harmonisation spacing, stereo output, one-video mode and the rig's
// lens. Every project carries one copy; the process-wide default record is read from and
// written to the settings store under "video/".

#include "encode/VideoOutputRules.h"

#include <QHash>
#include <QMetaType>
#include <QString>
#include <QVariant>

class KernelSettingsReader;
class KernelSettingsWriter;
class ZSettingsManager;

// Layout of a stereo render, the rules' stereoRenderMode: one eye alone, or both eyes stacked
// over and under, side by side, or mixed as an anaglyph.
enum StereoRenderMode {
    StereoRenderLeft = 0,
    StereoRenderRight = 1,
    StereoRenderOverUnder = 2,
    StereoRenderSideBySide = 3,
    StereoRenderAnaglyph = 4,
};
Q_DECLARE_METATYPE(StereoRenderMode)

// The rig's lens as a camera preset sets it (model 1: fisheye).
struct VideoLens
{
    float focal = 15.0f;
    float k1 = 0.0f;
    float k2 = 0.0f;
    float k3 = 0.0f;
    qint32 model = 1;
};

class PanoVideoDatas
{
public:
    PanoVideoDatas();

    // The output rules, output type, stabilisation, stereo and director's-cut ratio; doubles
    // compared exactly. Frame numbering, the director's-cut switch, motion quality, range
    // stitching, the colour interval, one-video mode and the lens take no part.
    bool operator==(const PanoVideoDatas& other) const;
    bool operator!=(const PanoVideoDatas& other) const { return !(*this == other); }

    // Resets the whole record to its defaults, then reads the stored keys (each with the
    // current value as default) and the output rules' own keys.
    void read(KernelSettingsReader& reader);
    void loadSettings(ZSettingsManager& settings);
    void loadFromHash(const QHash<QString, QVariant>& values);
    // The five stored keys and the output rules' keys; the one-video mode is only ever read.
    void saveSettings(KernelSettingsWriter& writer) const;

    VideoOutputRules outputRules;
    int outputType = 1;
    bool outputFrameNumbering = false;
    bool directorsCutEnabled = false;
    double directorsCutSizeRatio = 2.0;
    int motionEstimationQuality = 1;
    double sigma = 30.0;   // stabilisation strength; 0 is off
    bool resync = false;
    bool rangeStitching = false;
    int nbSamplesRangeStitching = 5;
    int colorInterval = 5000;   // ms
    bool enableStereoMode = false;
    int stereoRenderMode = 0;
    double stereoInterocularNormalized = 1.0;
    double stereoConvergenceDegree = 0.0;
    bool enableOneVideoMode = false;
    VideoLens lens;
};
