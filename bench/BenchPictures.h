#pragma once
// Pictures shared by the image benchmarks.

#include "ZImage.h"

#include <cstdint>
#include <random>

namespace bench {

// An 8-bit RGB picture of uniform noise from a seeded generator.
inline ZImage noiseRgb8(int width, int height, unsigned seed)
{
    ZImage p(width, height, ZImage::RGB, 8);
    std::mt19937 rng(seed);
    for (int y = 0; y < height; ++y) {
        uint8_t* line = p.line(y);
        for (int i = 0; i < width * 3; ++i)
            line[i] = uint8_t(rng() >> 24);
    }
    return p;
}

} // namespace bench
