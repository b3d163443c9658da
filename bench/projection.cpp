// sphereToPlane and planeToSphere of every projection type over a 256 x 256 grid, the way the
// remappers call them once or twice per output pixel.

#include "camera/ZProjection.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Sweeps a square grid through one direction of a projection per benchmark and reports the points
// handled per second. Each run makes its projection from the type id in its argument and, for the
// twist type, sets parameters before any mapping. The results are summed so that the compiler
// cannot drop the calls.
constexpr int kGrid = 256;

const int kTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 65535};

void BM_SphereToPlane(benchmark::State &state)
{
    const std::unique_ptr<ZProjection> p = ZProjection::make(int(state.range(0)));
    if (p->typeId() == ZProjection::TWIST) {
        p->setParameters(0, 0.5);
        p->setParameters(2, ZProjection::PANINI);
    }
    double lonMin, lonMax, latMin, latMax;
    // Read after the parameters are set, so that the grid spans the range of the projection as
    // configured.
    p->bounds(lonMin, lonMax, latMin, latMax);
    for (auto _ : state) {
        double sum = 0.0;
        for (int j = 0; j < kGrid; ++j) {
            // Samples sit at cell centres, so the limits themselves are never hit: j = 0 lies
            // 1/512 of the range above latMin and j = 255 lies 1/512 below latMax.
            const double phi = latMin + (j + 0.5) / kGrid * (latMax - latMin);
            for (int i = 0; i < kGrid; ++i) {
                const double theta = lonMin + (i + 0.5) / kGrid * (lonMax - lonMin);
                double x, y;
                p->sphereToPlane(x, y, theta, phi);
                sum += x + y;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kGrid * kGrid);
}

void BM_PlaneToSphere(benchmark::State &state)
{
    const std::unique_ptr<ZProjection> p = ZProjection::make(int(state.range(0)));
    if (p->typeId() == ZProjection::TWIST) {
        p->setParameters(0, 0.5);
        p->setParameters(2, ZProjection::PANINI);
    }
    for (auto _ : state) {
        double sum = 0.0;
        for (int j = 0; j < kGrid; ++j) {
            // Plane coordinates run over the unit square, from 1/512 to 511/512, so no bounds are
            // needed here.
            const double y = (j + 0.5) / kGrid;
            for (int i = 0; i < kGrid; ++i) {
                double theta, phi;
                p->planeToSphere(theta, phi, (i + 0.5) / kGrid, y);
                sum += theta + phi;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kGrid * kGrid);
}

// Registers one run per listed id, so a type added to the list is measured in both directions.
void types(benchmark::internal::Benchmark *b)
{
    for (int id : kTypes)
        b->Arg(id);
}

BENCHMARK(BM_SphereToPlane)->Apply(types);
BENCHMARK(BM_PlaneToSphere)->Apply(types);

} // namespace
