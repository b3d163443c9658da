#pragma once
// Bilinear reads of a cached picture at normalised, corner-aligned points: (x, y) in [0, 1]
// stands for the pixel position ((width - 1) x, (height - 1) y).
//
// One record serves every thread of a pass; sample() locks the two source lines it reads and
// releases them before it returns.

#include "ZImageCached.h"
#include "ZImageCachedLine.h"

#include <cstdint>

struct BilinearSampler
{
    ZImageCached* image = nullptr;
    int width = 0;
    int height = 0;
    // Samples per source pixel: 4 RGBA, 3 RGB, 1 grey.
    int channels = 0;
    // 1/255, 1/65535 or 1 for 8-bit, 16-bit and float sources.
    float norm = 1.f;
    // The source continues across its left and right edges.
    bool wrap = false;

    // Fills buffer[0 .. channels - 1] with the source at (x, y), both in [0, 1] (the caller
    // checks), times norm. S is the source's sample type.
    template <class S>
    void sample(float* buffer, double x, double y) const
    {
        const double fx = double(width - 1) * x;
        int ix = int(fx);
        const double dx = fx - ix;
        const double fy = double(height - 1) * y;
        int iy = int(fy);
        const double dy = fy - iy;
        if (ix == width)
            ix = wrap ? 0 : width - 1;
        if (iy == height)
            iy = height - 1;
        int ix1 = ix + 1;
        if (ix1 == width)
            ix1 = wrap ? 0 : width - 1;
        int iy1 = iy + 1;
        if (iy1 == height)
            iy1 = height - 1;

        ZCachedLineLock top(*image, iy, false, "BilinearSampler", __LINE__);
        ZCachedLineLock bottom(*image, iy1, false, "BilinearSampler", __LINE__);
        const S* r0 = reinterpret_cast<const S*>(top.data());
        const S* r1 = reinterpret_cast<const S*>(bottom.data());
        const S* p00 = r0 + std::size_t(ix) * channels;
        const S* p10 = r0 + std::size_t(ix1) * channels;
        const S* p01 = r1 + std::size_t(ix) * channels;
        const S* p11 = r1 + std::size_t(ix1) * channels;
        const double n = norm;
        for (int c = 0; c < channels; ++c) {
            const double upper = double(p00[c]) * (1 - dx) + double(p10[c]) * dx;
            const double lower = double(p01[c]) * (1 - dx) + double(p11[c]) * dx;
            buffer[c] = float(n * (upper * (1 - dy) + lower * dy));
        }
        top.unlock();
        bottom.unlock();
    }
};
