#pragma once
// What the real-time preview needs to draw one picture as a texture over the panorama: its
// footprint rectangle in output pixels, the pieces that make it up, the position of its centre
// and the power-of-two reduction at which its texture is needed for the current view.

#include <vector>

// Inclusive pixel bounds of one piece of a footprint.
struct RtpRect
{
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
};

struct RtpCell
{
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    float centreX = 0.0f;   // whole output pixels
    float centreY = 0.0f;
    std::vector<RtpRect> rects;
    float scale = 1.0f;     // the camera's working-resolution scale
    float lod = 1.0f;       // texture reduction: 1, 2, 4, ... 32, or the configured minimum
};

// The texture reduction factor of a cell for a view of windowWidth screen pixels over the
// output columns xMin..xMax (rows yMin..yMax): the power of two (at most 32) that brings the
// texture near the screen resolution, never below "kernel/gpuMaxTextureScaling"; 32 for an empty
// view and for a cell outside the view.
float previewLevelOfDetail(const RtpCell& cell, int windowWidth, int xMin, int xMax, int yMin, int yMax);
