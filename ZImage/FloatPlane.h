#pragma once
// The single-precision grey plane the feature detectors work on: width x height floats, one
// pointer per line (lines need not be contiguous). The detectors allocate it at the picture's
// size and fill it with ZImage::toGrey.

struct FloatPlane
{
    int height = 0;
    int width = 0;
    float** lines = nullptr;
};
