#pragma once
// Pictures shared by the image benchmarks.

#include "ZImage.h"

#include <algorithm>
#include <cmath>
#include <vector>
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

// An 8-bit equirectangular panorama of value noise: octaves of bilinearly interpolated random
// grids from 8 cells up to maxCells across, each octave's weight `falloff` times the last,
// wrapping in longitude; contrast stretched so that the texture has strong corners.
struct NoisePanorama
{
    NoisePanorama(int w, int h, unsigned seed, int maxCells, float falloff)
        : width(w), height(h), pixels(std::size_t(w) * std::size_t(h))
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        std::vector<float> sum(pixels.size(), 0.0f);
        float weight = 1.0f, total = 0.0f;
        for (int cells = 8; cells <= maxCells; cells *= 2, weight *= falloff) {
            const int gw = cells, gh = std::max(2, cells / 2);
            std::vector<float> grid(std::size_t(gw) * std::size_t(gh + 1));
            for (auto& g : grid)
                g = u(rng);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const float fx = float(x) * gw / w, fy = float(y) * gh / h;
                    const int x0 = int(fx), y0 = int(fy);
                    const float ax = fx - x0, ay = fy - y0;
                    auto g = [&](int gx, int gy) { return grid[std::size_t(std::min(gy, gh)) * gw + std::size_t(gx % gw)]; };
                    const float v = (1 - ay) * ((1 - ax) * g(x0, y0) + ax * g(x0 + 1, y0)) +
                                    ay * ((1 - ax) * g(x0, y0 + 1) + ax * g(x0 + 1, y0 + 1));
                    sum[std::size_t(y) * w + x] += weight * v;
                }
            total += weight;
        }
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint8_t(std::clamp(std::lround(255.0f * sum[i] / total * 1.6f - 100.0f), 0L, 255L));
    }
    // The pixel under (x, y), wrapping in x and clamped in y.
    uint8_t at(double x, double y) const
    {
        int xi = int(std::floor(x)) % width;
        if (xi < 0)
            xi += width;
        return pixels[std::size_t(std::clamp(int(y), 0, height - 1)) * std::size_t(width) + std::size_t(xi)];
    }
    int width, height;
    std::vector<uint8_t> pixels;
};

} // namespace bench
