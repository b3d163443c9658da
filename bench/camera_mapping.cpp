// Panorama-to-picture mapping as the warpers run it: sphereToImage for every pixel of an
// 8000 x 4000 equirectangular panorama, one picture camera at a time.

#include "camera/Camera.h"
#include "ZRotation.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

constexpr int kWidth = 8000;
constexpr int kHeight = 4000;
constexpr double kPi = 3.14159265358979323846;

Camera standardCamera()
{
    Camera c;
    c.f = 3000;
    c.cx = 2000;
    c.cy = 1500;
    c.radius = 2500;
    c.k1 = -0.05;
    c.k2 = 0.01;
    c.k3 = -0.002;
    c.offset_x = 7;
    c.offset_y = -3;
    c.rotation = rotationFromYawPitchRoll(0.4, 0.1, 0.05);
    c.updateGeometry(0);
    return c;
}

Camera fisheyeCamera()
{
    Camera c;
    c.model = LensModel_fisheye;
    c.f = 3.4;
    c.cx = 2000;
    c.cy = 1500;
    c.fisheye_radius = 1450;
    c.k1 = -0.02;
    c.k2 = 0.004;
    c.rotation = rotationFromYawPitchRoll(-1.2, 0.2, 0.0);
    c.updateGeometry(0);
    return c;
}

void mapPanorama(benchmark::State& state, const Camera& camera)
{
    for (auto _ : state) {
        double sum = 0;
        for (int row = 0; row < kHeight; ++row) {
            const double lat = kPi / 2 - (row + 0.5) * kPi / kHeight;
            for (int col = 0; col < kWidth; ++col) {
                const double lon = (col + 0.5) * 2 * kPi / kWidth - kPi;
                double x, y;
                camera.sphereToImage(lon, lat, x, y, true);
                sum += x + y;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kWidth) * kHeight);
}

void BM_SphereToImageStandard(benchmark::State& state)
{
    mapPanorama(state, standardCamera());
}

void BM_SphereToImageFisheye(benchmark::State& state)
{
    mapPanorama(state, fisheyeCamera());
}

} // namespace

BENCHMARK(BM_SphereToImageStandard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SphereToImageFisheye)->Unit(benchmark::kMillisecond);
