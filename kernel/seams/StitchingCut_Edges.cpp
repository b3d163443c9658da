// Edge maps of the graph-cut labels: for every pixel of a label's colour image the city-block
// distance to the nearest content edge, image border or pixel without data, capped.

#include "seams/StitchingCut.h"

#include "KernelContext.h"
#include "ZOmp.h"
#include "ZImage.h"
#include "cached/ZImageCached.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

namespace {

const int logKernel[9][9] = {
    {0, 1, 1, 2, 2, 2, 1, 1, 0},       {1, 2, 4, 5, 5, 5, 4, 2, 1},     {1, 4, 5, 3, 0, 3, 5, 4, 1},
    {2, 5, 3, -12, -24, -12, 3, 5, 2}, {2, 5, 0, -24, -40, -24, 0, 5, 2}, {2, 5, 3, -12, -24, -12, 3, 5, 2},
    {1, 4, 5, 3, 0, 3, 5, 4, 1},       {1, 2, 4, 5, 5, 5, 4, 2, 1},     {0, 1, 1, 2, 2, 2, 1, 1, 0}};

template <typename T>
bool hasData(T alpha)
{
    return alpha != T(0);
}
template <>
bool hasData<float>(float alpha)
{
    return alpha > 0.0f;
}

int coreCount()
{
    return std::max(1, coreThreads);
}

// Adds the window terms of row y of the luminance plane to the responses of the interior
// columns x0 .. x1 - 1, in the window's order (rows dy, then columns dx), each term rounded to
// float as it is added. With finite luminances (integer samples) the terms of weight 0 add
// nothing: the response's sign of zero is all they could change, and only its magnitude is
// read; float samples may hold infinities, whose terms of weight 0 are not. Built for AVX2 and
// for any x86-64, chosen at load time; both compute the same double and float operations.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void logResponseRow(const double* luma, int w, int y, int x0, int x1, bool finite, float* response)
{
    for (int dy = -4; dy <= 4; ++dy) {
        const double* l = luma + std::size_t(y + dy) * std::size_t(w);
        for (int dx = -4; dx <= 4; ++dx) {
            const int weight = logKernel[dy + 4][dx + 4];
            if (weight == 0 && finite)
                continue;
            const double k = double(weight);
            float* r = response;
            const double* lx = l + dx;
#pragma omp simd
            for (int x = x0; x < x1; ++x)
                r[x] = float(double(r[x]) + k * lx[x]);
        }
    }
}

template <bool Dilate>
inline uint8_t pick(uint8_t a, uint8_t b)
{
    return Dilate ? std::max(a, b) : std::min(a, b);
}

// Minimum (erode) or maximum (dilate) over a 5 x 5 square with the border replicated; the
// square is separable, so rows then columns (through tmp, of the picture's size).
template <bool Dilate>
void rankFilter5(const ZImage& src, ZImage& dst, std::vector<uint8_t>& tmp, int threads)
{
    const int w = src.width();
    const int h = src.height();
    tmp.resize(std::size_t(w) * std::size_t(h));
#pragma omp parallel num_threads(threads)
    {
        std::vector<uint8_t> padded(static_cast<std::size_t>(w) + 4);
#pragma omp for schedule(static)
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = src.line(y);
            std::memcpy(padded.data() + 2, s, std::size_t(w));
            padded[0] = padded[1] = s[0];
            padded[std::size_t(w) + 2] = padded[std::size_t(w) + 3] = s[w - 1];
            const uint8_t* p = padded.data();
            uint8_t* t = tmp.data() + std::size_t(y) * std::size_t(w);
#pragma omp simd
            for (int x = 0; x < w; ++x) {
                const uint8_t a = pick<Dilate>(pick<Dilate>(p[x], p[x + 1]), pick<Dilate>(p[x + 2], p[x + 3]));
                t[x] = pick<Dilate>(a, p[x + 4]);
            }
        }
#pragma omp for schedule(static)
        for (int y = 0; y < h; ++y) {
            const uint8_t* r[5];
            for (int d = -2; d <= 2; ++d)
                r[d + 2] = tmp.data() + std::size_t(std::min(h - 1, std::max(0, y + d))) * std::size_t(w);
            uint8_t* out = dst.line(y);
#pragma omp simd
            for (int x = 0; x < w; ++x) {
                const uint8_t a = pick<Dilate>(pick<Dilate>(r[0][x], r[1][x]), pick<Dilate>(r[2][x], r[3][x]));
                out[x] = pick<Dilate>(a, r[4][x]);
            }
        }
    }
}

// Two-pass chamfer transform in place, steps 1 (straight) and 2 (diagonal), from the pixels
// of value 0, every distance held at most at cap (0 .. 255): a distance reached through a
// larger one is at least that one, so holding them all changes none below cap. Each pass takes
// a row's steps from the row before it for all columns at once, then the steps along the row
// in order: the same minima as one pixel after the other.
void chamfer12(ZImage& img, int cap)
{
    const int w = img.width();
    const int h = img.height();
    if (w <= 0 || h <= 0)
        return;
    const uint8_t far = uint8_t(std::min(255, std::max(0, cap)));
    for (int y = 0; y < h; ++y) {
        uint8_t* row = img.line(y);
#pragma omp simd
        for (int x = 0; x < w; ++x)
            row[x] = row[x] == 0 ? uint8_t(0) : far;
    }
    // Steps from the row before (up or down) at column x of row.
    auto across = [w](uint8_t* row, const uint8_t* prev) {
        row[0] = uint8_t(std::min(int(row[0]), int(prev[0]) + 1));
        if (w > 1)
            row[0] = uint8_t(std::min(int(row[0]), int(prev[1]) + 2));
#pragma omp simd
        for (int x = 1; x < w - 1; ++x) {
            int v = std::min(int(row[x]), int(prev[x]) + 1);
            v = std::min(v, int(prev[x - 1]) + 2);
            v = std::min(v, int(prev[x + 1]) + 2);
            row[x] = uint8_t(v);
        }
        if (w > 1) {
            int v = std::min(int(row[w - 1]), int(prev[w - 1]) + 1);
            row[w - 1] = uint8_t(std::min(v, int(prev[w - 2]) + 2));
        }
    };
    for (int y = 0; y < h; ++y) {
        uint8_t* row = img.line(y);
        if (y > 0)
            across(row, img.line(y - 1));
        for (int x = 1; x < w; ++x)
            row[x] = uint8_t(std::min(int(row[x]), int(row[x - 1]) + 1));
    }
    for (int y = h - 1; y >= 0; --y) {
        uint8_t* row = img.line(y);
        if (y + 1 < h)
            across(row, img.line(y + 1));
        for (int x = w - 2; x >= 0; --x)
            row[x] = uint8_t(std::min(int(row[x]), int(row[x + 1]) + 1));
    }
}

} // namespace

void StitchingCut::addEdgesMap(ZImageCached* colourImage)
{
    addEdgesMaps({colourImage}, 1);
}

void StitchingCut::addEdgesMaps(const QVector<ZImageCached*>& images, int concurrency)
{
    const int first = edgeMaps.size();
    for (ZImageCached* colourImage : images) {
        auto* map = new ZImageCached(colourImage->width, colourImage->height, 2, 8);
        edgeMaps.append(map);
        edgeMapHeaders.append(&map->Header());
    }
    const int n = images.size();
    const int outer = std::max(1, std::min({concurrency, n, coreCount()}));
    // One label per thread of the outer team; the regions of each label run on the threads
    // left to it (a single one once nested teams are off).
    const int inner = std::max(1, coreCount() / outer);
    ZOmpErrorCapture errors("addEdgesMaps");
#pragma omp parallel for schedule(dynamic, 1) num_threads(outer)
    for (int i = 0; i < n; ++i)
        errors.run([&] {
            ZImageCached* colourImage = images[i];
            ZImageCached* map = edgeMaps[first + i];
            switch (colourImage->bitsPerComponent) {
            case 16:
                fillEdgesMap<uint16_t>(colourImage, map, inner);
                break;
            case 32:
                fillEdgesMap<float>(colourImage, map, inner);
                break;
            default:
                fillEdgesMap<uint8_t>(colourImage, map, inner);
                break;
            }
        });
    errors.rethrow();
}

template <typename T>
void StitchingCut::fillEdgesMap(ZImageCached* colourImage, ZImageCached* map, int threads) const
{
    const int w = colourImage->width;
    const int h = colourImage->height;

    const ZImage& colour = colourImage->LockImage(false);
    ZImage& edges = map->LockImage(true);
    const double range = double(sampleRange);

    auto pixel = [&](int x, int y) { return reinterpret_cast<const T*>(colour.line(y)) + 4 * x; };

    // Luminance (over the sample range) and data planes once, so the 81-term window reads plain arrays.
    std::vector<double> luma(std::size_t(w) * h);
    std::vector<uint8_t> hole(std::size_t(w) * h);
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const T* p = pixel(x, y);
            luma[std::size_t(y) * w + x] =
                (0.299 * double(p[0]) + 0.587 * double(p[1]) + 0.114 * double(p[2])) / range;
            hole[std::size_t(y) * w + x] = p[3] == T(0) ? 1 : 0;
        }
    }

    // Per row, whether each interior column's nine horizontal neighbours hold a hole: a window
    // holds one when any of its nine rows does.
    std::vector<uint8_t> holeRun(std::size_t(w) * h, 0);
    if (w > 8) {
#pragma omp parallel for schedule(static) num_threads(threads)
        for (int y = 0; y < h; ++y) {
            const uint8_t* hl = hole.data() + std::size_t(y) * w;
            uint8_t* run = holeRun.data() + std::size_t(y) * w;
            int count = 0; // holes among columns x - 4 .. x + 4
            for (int x = 0; x < 8; ++x)
                count += hl[x];
            for (int x = 4; x < w - 4; ++x) {
                count += hl[x + 4];
                run[x] = count != 0;
                count -= hl[x - 4];
            }
        }
    }

    // The response of one pixel, window clipped: outside pixels and holes count as the centre.
    auto edgeAt = [&](int x, int y) {
        const double centre = luma[std::size_t(y) * w + x];
        bool touchesHole = false;
        float response = 0.0f;
        for (int dy = -4; dy <= 4; ++dy) {
            const int qy = y + dy;
            for (int dx = -4; dx <= 4; ++dx) {
                const int qx = x + dx;
                double value = centre;
                if (qx >= 0 && qx < w && qy >= 0 && qy < h) {
                    const std::size_t q = std::size_t(qy) * w + qx;
                    if (hole[q])
                        touchesHole = true;
                    else
                        value = luma[q];
                }
                response += double(logKernel[dy + 4][dx + 4]) * value;
            }
        }
        return touchesHole || std::fabs(response) > 10.0f;
    };

#pragma omp parallel num_threads(threads)
    {
        // Interior pixels of a row are summed term by term across the row, so the loop over
        // columns vectorises; each pixel still adds its 81 terms in the same order.
        std::vector<float> response(static_cast<std::size_t>(w));
        std::vector<uint8_t> touches(static_cast<std::size_t>(w));
#pragma omp for schedule(static)
        for (int y = 0; y < h; ++y) {
            uint8_t* out = edges.line(y);
            const bool rowInside = y >= 4 && y + 4 < h;
            const int x0 = 4;
            const int x1 = w - 4; // exclusive
            if (rowInside && x1 > x0) {
                std::fill(response.begin(), response.end(), 0.0f);
                std::fill(touches.begin(), touches.end(), uint8_t(0));
                // A pixel whose window holds a hole is an edge whatever its response, so the
                // sums need not replace holes by the centre.
                for (int dy = -4; dy <= 4; ++dy) {
                    const uint8_t* run = holeRun.data() + std::size_t(y + dy) * w;
                    uint8_t* t = touches.data();
                    for (int x = x0; x < x1; ++x)
                        t[x] |= run[x];
                }
                logResponseRow(luma.data(), w, y, x0, x1, !std::is_same<T, float>::value, response.data());
            }
            for (int x = 0; x < w; ++x) {
                out[x] = 255;
                if (!hasData<T>(pixel(x, y)[3]))
                    continue;
                bool edge;
                if (rowInside && x >= x0 && x < x1)
                    edge = touches[x] || std::fabs(response[x]) > 10.0f;
                else
                    edge = edgeAt(x, y);
                if (edge)
                    out[x] = 0;
            }
        }
    }

    // Opening into a scratch image, then closing back: flat specks and edge specks vanish.
    {
        ZImage scratch(w, h, 2, 8, true);
        ZImage between(w, h, 2, 8, true);
        std::vector<uint8_t> tmp;
        rankFilter5<false>(edges, between, tmp, threads);
        rankFilter5<true>(between, scratch, tmp, threads);
        rankFilter5<true>(scratch, between, tmp, threads);
        rankFilter5<false>(between, edges, tmp, threads);
    }

#pragma omp parallel for schedule(static) num_threads(threads)
    for (int y = 0; y < h; ++y) {
        edges.line(y)[0] = 0;
        edges.line(y)[w - 1] = 0;
    }
    if (h > 0) {
        std::memset(edges.line(0), 0, std::size_t(w));
        std::memset(edges.line(h - 1), 0, std::size_t(w));
    }

#pragma omp parallel for schedule(static) num_threads(threads)
    for (int y = 1; y < h - 1; ++y) {
        uint8_t* out = edges.line(y);
        for (int x = 1; x < w - 1; ++x)
            if (pixel(x, y)[3] == T(0))
                out[x] = 0;
    }

    chamfer12(edges, int(edgeDistanceCap));

    map->UnlockImage();
    colourImage->UnlockImage();
}
