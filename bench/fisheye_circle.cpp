// Image-circle detection on a 1600 x 1200 grey fisheye frame (textured disc of radius 560,
// centre offset (12, -8), dark noisy surround).

#include "ZImage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

namespace {

const ZImage& frame()
{
    static ZImage img = [] {
        const int w = 1600, h = 1200;
        ZImage p(w, h, ZImage::Grey, 8);
        // The fixed seed makes the frame repeat from run to run, so timings compare the same
        // pixels.
        std::mt19937 rng(2024);
        const double cx = w / 2 + 12.0, cy = h / 2 - 8.0;
        for (int y = 0; y < h; ++y) {
            uint8_t* line = p.line(y);
            for (int x = 0; x < w; ++x) {
                const int noise = int(rng() % 25) - 12;
                // The disc spans x 252 to 1372 and y 32 to 1152, so the whole circle lies inside
                // the frame. Its values stay within 130 ± 62, that is 68 to 192, well above the
                // surround's 0 to 8.
                if (std::hypot(x - cx, y - cy) <= 560.0)
                    line[x] = uint8_t(std::clamp(130.0 + 50 * std::sin(x / 23.0) * std::cos(y / 31.0) + noise, 40.0, 230.0));
                else
                    line[x] = uint8_t(rng() % 9);
            }
        }
        return p;
    }();
    return img;
}

void BM_DetectFisheyeCircle(benchmark::State& state)
{
    // Fetched before the loop so that building the frame is not timed.
    const ZImage& img = frame();
    double radius = 0, x = 0, y = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(img.detectFisheyeCircle(&radius, &x, &y));
        benchmark::DoNotOptimize(radius);
    }
}
BENCHMARK(BM_DetectFisheyeCircle)->Unit(benchmark::kMillisecond);

} // namespace
