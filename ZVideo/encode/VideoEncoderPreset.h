#pragma once
// One way of encoding the rendered video with the H.264 encoder: picture size, frame rate and
// the rates allowed in the PAL and NTSC standards, video and audio bit rates. A built-in preset
// carries the encoder's own preset name; a user preset derives from a built-in one.

#include <QHash>
#include <QString>
#include <QVariant>
#include <QVector>

class KernelSettingsReader;
class KernelSettingsWriter;
class ZSettingsManager;

struct VideoEncoderPreset
{
    QString name;
    QString basePresetName;
    int standard = 0;       // 1 PAL, 0 NTSC
    double frameRate = 0;
    double palFrameRate = 0;
    double ntscFrameRate = 0;
    QVector<double> palFrameRates;
    QVector<double> ntscFrameRates;
    int width = 0;
    int height = 0;
    int videoBitRate = 0;
    int videoBitRateMode = 0;
    int minVideoBitRate = 0;
    int maxVideoBitRate = 0;
    int audioBitRate = 0;
    int audioBitRateMode = 0;
    int minAudioBitRate = 0;
    int maxAudioBitRate = 0;
};

constexpr int builtinVideoEncoderPresetCount = 8;

// The built-in presets, built anew on each call from the codec layer's preset list
// (userCodecPresetList, filled by the video library's start-up): PAL, the PAL frame rate, the
// PAL and NTSC rate lists without repeated values. Throws ZException (location
// "ZVideoEncoderPreset") naming the first of the eight names the codec list lacks; nothing is
// built then.
QVector<VideoEncoderPreset> builtinVideoEncoderPresets();
// The process-wide list: empty until the video library's start-up fills it with the built-in
// presets, emptied again when the library shuts down. Output rules refer to presets by their
// index in it.
QVector<VideoEncoderPreset>& videoEncoderPresetList();

// Storage under "video/presets/": each built-in preset under its name with blanks as "_" (frame
// rate, standard, video and audio bit rate), each user preset under "user<n>" (also its name and
// the built-in it derives from), then "usercount".
//
// Reading replaces the list by the built-in presets with their stored overrides, then appends the
// stored user presets whose base is a built-in name (others are skipped). A missing key keeps the
// current value.
void readVideoPresets(QVector<VideoEncoderPreset>& list, KernelSettingsReader& reader);
void writeVideoPresets(const QVector<VideoEncoderPreset>& list, KernelSettingsWriter& writer);
void loadUserVideoPresets(QVector<VideoEncoderPreset>& list, ZSettingsManager& settings);
void saveUserVideoPresets(const QVector<VideoEncoderPreset>& list, ZSettingsManager& settings);
void loadVideoPresetsFromHash(QVector<VideoEncoderPreset>& list, const QHash<QString, QVariant>& hash);
// Reads an export file; a missing or unreadable file gives the built-in presets alone.
void importUserVideoPresets(QVector<VideoEncoderPreset>& list, const QString& path);
// Writes the export file (root element "VelmoraVideoPresets", no declaration, one space of
// indentation), through a temporary file renamed over the target. False when it could not be
// written; an existing file then stays as it was.
bool exportUserVideoPresets(const QVector<VideoEncoderPreset>& list, const QString& path);
