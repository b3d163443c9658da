/*
 * Decides, cell by cell, where the exact map of a piece may be replaced by interpolation. The
 * constructor samples the map at half-cell steps, then tests each whole cell against four more
 * exact positions and records a Lookup value for it. Lookups afterwards read that record and the
 * sampled positions, with a thread's RowCache sparing the column sums from being recomputed along
 * a row. The cells are judged only after all samples are in, because neighbouring cells share
 * them.
 */
#include "render/MapGrid.h"

#include "KernelContext.h"
#include "ZOmp.h"

#include <algorithm>
#include <atomic>
#include <cmath>

const std::array<float, 3 * MapGrid::kStep>& MapGrid::weights()
{
    // Built once, on the first call; C++ makes the initialisation of a local static wait for
    // concurrent callers.
    static const std::array<float, 3 * kStep> table = [] {
        std::array<float, 3 * kStep> w{};
        for (int i = 0; i < kStep; ++i) {
            const double t = double(i) / kStep;
            // The three weights sum to 1: pixel 4 has t = 0.25 and gets 0.375, 0.75 and -0.125.
            w[std::size_t(3 * i)] = float((2.0 * t - 1.0) * (t - 1.0));
            w[std::size_t(3 * i + 1)] = float(4.0 * t * (1.0 - t));
            w[std::size_t(3 * i + 2)] = float(t * (2.0 * t - 1.0));
        }
        return w;
    }();
    return table;
}

MapGrid::MapGrid(int width, int height, const ExactMap& exact)
{
    // A side of at most kStep pixels holds no whole cell. The grid then stays empty and lookup
    // answers Exact for every pixel.
    if (width <= kStep || height <= kStep)
        return;
    // Only whole cells: the right corner of the last one is a pixel of the piece.
    const int cellsX = (width - 1) / kStep, cellsY = (height - 1) / kStep;
    constexpr int half = kStep / 2, quarter = kStep / 4;
    // Neighbouring cells share their border points: a width of 100 gives 6 cells and 13 points,
    // the last at pixel 96, and leaves pixels 97 to 99 to the exact map.
    const int fineX = 2 * cellsX + 1, fineY = 2 * cellsY + 1;
    std::vector<float> fine(std::size_t(2) * std::size_t(fineX) * std::size_t(fineY));
    std::vector<uint8_t> mapped(std::size_t(fineX) * std::size_t(fineY));
    std::vector<uint8_t> smooth(std::size_t(cellsX) * std::size_t(cellsY), 0);

    ZOmpErrorCapture errors("MapGrid");
#pragma omp parallel num_threads(parallelThreads)
    {
#pragma omp for schedule(dynamic, 4)
        // An exception must not leave an OpenMP region, so each row runs inside the capture. The
        // loop's implicit barrier completes the samples before the next loop reads them.
        for (int j = 0; j < fineY; ++j)
            errors.run([&] {
                for (int i = 0; i < fineX; ++i) {
                    const std::size_t k = std::size_t(j) * std::size_t(fineX) + std::size_t(i);
                    float sx = 0.0f, sy = 0.0f;
                    mapped[k] = exact(i * half, j * half, sx, sy);
                    fine[2 * k] = sx;
                    fine[2 * k + 1] = sy;
                }
            });
        // The cells, once every grid point is known.
#pragma omp for schedule(dynamic, 2)
        for (int cy = 0; cy < cellsY; ++cy)
            errors.run([&] {
                for (int cx = 0; cx < cellsX; ++cx) {
                    bool ok = true, rim = false, outside = true;
                    for (int b = 0; b < 3; ++b)
                        for (int a = 0; a < 3; ++a) {
                            // Cell cx owns points 2 cx to 2 cx + 2, its last column being the
                            // first of cell cx + 1.
                            const uint8_t m = mapped[std::size_t(2 * cy + b) * std::size_t(fineX) + std::size_t(2 * cx + a)];
                            ok = ok && (m == Mapped || m == NearRim);
                            rim = rim || m == NearRim;
                            outside = outside && m == Outside;
                        }
                    uint8_t& cell = smooth[std::size_t(cy) * std::size_t(cellsX) + std::size_t(cx)];
                    // All nine points must be outside; a mix of outside and mapped points has
                    // already cleared ok and ends as Exact.
                    if (outside) {
                        cell = Invisible;
                        continue;
                    }
                    // Each point takes two floats and a cell starts every second point, hence four
                    // floats per cell along a row.
                    const float* p = &fine[std::size_t(2 * cy) * 2 * std::size_t(fineX) + 4 * std::size_t(cx)];
                    for (int q = 0; q < 4 && ok; ++q) {
                        // The two bits of q choose the check point: (4, 4), (12, 4), (4, 12), then
                        // (12, 12).
                        const int a = q & 1 ? 3 * quarter : quarter, b = q & 2 ? 3 * quarter : quarter;
                        float ex = 0.0f, ey = 0.0f, sx, sy;
                        const PointStatus m = exact(cx * kStep + a, cy * kStep + b, ex, ey);
                        ok = m == Mapped || m == NearRim;
                        rim = rim || m == NearRim;
                        interpolate(p, 2 * std::size_t(fineX), &weights()[std::size_t(3 * a)],
                                    &weights()[std::size_t(3 * b)], sx, sy);
                        // NaN fails the comparisons and leaves the cell to the exact map.
                        ok = ok && std::fabs(sx - ex) <= kTolerance && std::fabs(sy - ey) <= kTolerance;
                    }
                    // A failed check outranks the rim.
                    cell = !ok ? Exact : rim ? TestView : Interpolated;
                }
            });
    }
    // Thrown before any member is set, so a failed map never leaves a half-filled grid.
    errors.rethrow();

    m_cellsX = cellsX;
    m_cellsY = cellsY;
    m_fineX = fineX;
    m_fine = std::move(fine);
    m_interpolated = std::move(smooth);
    m_weights = weights();
    static std::atomic<uint64_t> serials{0};
    // Starts at 1, since 0 in a RowCache means that it belongs to no grid.
    m_serial = ++serials;
}

void MapGrid::fillCache(unsigned cx, unsigned y, RowCache& cache) const
{
    const std::size_t stride = 2 * std::size_t(m_fineX);
    columnSums(&m_fine[std::size_t(2 * (y / kStep)) * stride + 4 * std::size_t(cx)], stride,
               m_weights.data() + 3 * (y % kStep), cache.sums);
    cache.grid = m_serial;
    cache.y = int(y);
    cache.cell = cx;
}

int64_t MapGrid::interpolatedCells() const
{
    return testedCells() + std::count(m_interpolated.begin(), m_interpolated.end(), uint8_t(Interpolated));
}

int64_t MapGrid::invisibleCells() const
{
    return std::count(m_interpolated.begin(), m_interpolated.end(), uint8_t(Invisible));
}

int64_t MapGrid::testedCells() const
{
    return std::count(m_interpolated.begin(), m_interpolated.end(), uint8_t(TestView));
}
