#pragma once
// CPU stereo frames: both eyes of a panorama rendered by the still renderer and composed side
// by side (mode 3), over-under (mode 2) or as a red/cyan anaglyph (mode 4).

#include <cstdint>
#include <functional>

class PanoDef;
class PanoVideoDef;
class RenderFinalZic;
class ZImageCached;

// Writes the first sample of every pixel of `left` (the left eye's red, or its grey) into
// `destination`, which holds the right eye's picture of the same width, layout and sample type
// (T: uint8_t, uint16_t or float). Lines in parallel; the first failure of any line is thrown
// as one ZException after all lines ran, the destination then partly composed.
template <class T>
void blendZicLinesAnaglyph(ZImageCached& left, ZImageCached& destination);

// The still renderer as the stereo frame sees it: one render of a panorama into a picture
// (0 done, else stopped or failed) and its abort flag.
struct StereoEyeRenderer
{
    std::function<int(PanoDef&, ZImageCached&)> render;
    std::function<bool()> aborted;
};

// Renders the left then the right eye (cameras mapped by the project's stereo assignments) and
// composes them into output by the project's stereo render mode; mode 0 or 1, an abort or an
// eye that did not render leaves the output as it was and gives false (the renderer told why).
// The panorama's cameras are restored on every exit, exceptions included.
bool renderCpuFrame(const StereoEyeRenderer& renderer, PanoDef& panorama, const PanoVideoDef& project,
                    ZImageCached& output);
bool renderCpuFrame(RenderFinalZic& renderer, PanoDef& panorama, const PanoVideoDef& project,
                    ZImageCached& output);
