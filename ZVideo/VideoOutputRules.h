#pragma once
// Encoding rules of a video output: encoder preset numbers, quality, profile, frame-rate mode,
// standard, frame rate, bit rates, aspect ratio and one flag. Five of them are kept in the
// settings store under "video/rules/".

#include <QVector>

class KernelSettingsReader;
class KernelSettingsWriter;
struct VideoEncoderPreset;

class VideoOutputRules
{
public:
    VideoOutputRules();

    // Every member; the preset lists element by element, the frame rate exactly.
    bool operator==(const VideoOutputRules& other) const;
    bool operator!=(const VideoOutputRules& other) const { return !(*this == other); }

    // Resets to the constructor's values, then reads the five keys (current values as defaults).
    void read(KernelSettingsReader& reader);
    void write(KernelSettingsWriter& writer) const;

    QVector<int> presets;
    int quality = 1;
    int profile = 2;
    int framerateMode = 1;
    int standard = -1;
    float framerate = 0.0f;
    int vbitrate = 0;
    int abitrate = 0;
    int aspectRatio = 1;
    bool flag = false;
};

// Adapts an output size and frame rate to a preset: the preset's rate (or the nearest allowed
// one), even dimensions, then the size limited as the aspect mode says. The BD high-resolution
// preset sets the rules' aspectRatio to 0.
void fitVideoSizeToPreset(int& width, int& height, double& frameRate, const VideoEncoderPreset& preset,
                          VideoOutputRules& rules);
// The intermediate codec's size: width to the nearest multiple of 16, height from the ratio to
// the nearest multiple of 8, both at most 16384.
void alignVideoSize(int& width, int& height);
