#pragma once
// A camera preset: the lens of a rig's cameras (type, focal length, radial distortion) and
// what the panorama optimiser may change of it, shared by all pictures ("pano") or per picture
// (any other scope). Presets are small XML files; the program's own are resources under
// ":/Presets/Cameras".
//
// File layout: a root of any name with the attribute "name" and the child "parameters" holding
// "lens" (type), "focal" (value, optimize, scope), "disto" (optimize, scope, level; children
// "k1", "k2", "k3" with value) and "offset" (optimize, scope). "optimize" is true only for the
// exact text "yes"; every text comparison is case-sensitive.

#include <QString>

class OptimOptions;
struct VideoLens;

class CameraPreset
{
public:
    CameraPreset();

    // Fills the preset from a file; an absent attribute or element leaves its member as it was.
    // False when the file cannot be opened or parsed or has no "parameters" (a "name" read
    // before stays); the path and the reason are then written once to the standard error and
    // the log.
    bool read(const QString& path);

    // Sets the project's lens and the reference panorama's optimiser options from the preset;
    // the options' automatic lens settings are switched off, so that the stitch keeps them.
    void applyTo(OptimOptions& options, VideoLens& lens) const;

    QString name;
    QString lensType;
    float focal;           // -1: none given
    bool focalOptimize;
    QString focalScope;
    float k1;
    float k2;
    float k3;
    bool distoOptimize;
    QString distoScope;
    int distoLevel;
    bool offsetOptimize;
    QString offsetScope;
};

// The folder of the built-in presets in the resources.
inline QString builtInCameraPresetsFolder() { return QStringLiteral(":/Presets/Cameras"); }
