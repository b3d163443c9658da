#pragma once
// Encoding rules of a video output: encoder preset numbers, quality, profile, frame-rate mode,
// standard, frame rate, bit rates, aspect ratio and the frame-rate cap. Five of them are kept in the
// settings store under "video/rules/". Beside them stand the size routines every encoder uses:
// fitting a size and frame rate to a preset, aligning a size for the intermediate codec and
// clamping a size to the codec limit.

#include <QVector>

class KernelSettingsReader;
class KernelSettingsWriter;
struct VideoEncoderPreset;

// The largest picture side the encoders take.
constexpr int VideoCodecSizeLimit = 16384;

class VideoOutputRules
{
public:
    VideoOutputRules();

    // Every member; the preset lists element by element, the frame rate exactly.
    bool operator==(const VideoOutputRules& other) const;
    bool operator!=(const VideoOutputRules& other) const { return !(*this == other); }

    // Resets to the constructor's values, then reads the five keys (current values as defaults).
    // The preset list is decimal indexes each followed by ";" (empty parts are skipped, a part
    // that is no number reads as 0).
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
    // Lowers the caller's frame rate to the rate the encoder was configured with.
    bool capFrameRate = false;
};

// Adapts an output size and frame rate to a preset: when the rules follow the source
// (framerateMode 0) the rate stays the source's; otherwise it becomes the preset's, or for the
// high-resolution Blu-ray preset the nearest rate its standard allows (the first of equally near
// ones); odd sides are made even keeping the ratio; then the
// size is limited to the preset's by the rules' aspect mode. The high-resolution Blu-ray preset
// sets the rules' aspectRatio to 0. A zero side or rate changes nothing.
void fitVideoSizeToPreset(int& width, int& height, double& frameRate, const VideoEncoderPreset& preset,
                          VideoOutputRules& rules);
// Rounds a size for the intermediate-codec encoder: the width to the nearest multiple of 16, the
// height from the ratio (single precision) to the nearest multiple of 8, each at most the limit.
void alignVideoSize(int& width, int& height);
// Limits each side to the codec limit (the ratio is not kept); a zero side changes nothing.
void clampVideoSize(int& width, int& height);
