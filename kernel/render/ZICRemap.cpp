#include "render/ZICRemap.h"

#include "render/BilinearSampler.h"
#include "render/PixelBlender.h"
#include "render/ZRemaper.h"

#include "KernelContext.h"
#include "ZException.h"
#include "cached/ZImageCached.h"
#include "cached/ZImageCachedLine.h"
#include "ZImageErrors.h"
#include "ZOmp.h"
#include "ZPoolMemManager.h"

#include <algorithm>
#include <chrono>
#include <omp.h>
#include <sched.h>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

namespace {

int destinationChannels(int layout)
{
    if (layout == ZImage::RGBA)
        return 4;
    if (layout == ZImage::RGB)
        return 3;
    return 1;
}

// 0 for a layout the sampler cannot read.
int sourceChannels(int layout)
{
    if (layout == ZImage::RGBA)
        return 4;
    if (layout == ZImage::RGB)
        return 3;
    if (layout == ZImage::Grey)
        return 1;
    return 0;
}

template <class S>
float sourceNorm()
{
    if (std::is_same_v<S, unsigned char>)
        return 1.f / 255.f;
    if (std::is_same_v<S, unsigned short>)
        return 1.f / 65535.f;
    return 1.f;
}

// trunc(v) limited to [0, limit]; NaN gives 0.
int clampedIndex(double v, int limit)
{
    if (!(v > 0))
        return 0;
    if (v >= double(limit))
        return limit;
    return int(v);
}

// What the rows of a pass share.
struct PassContext
{
    const ZRemaper* map;
    ZImageCached* target;
    const BilinearSampler* sampler;
    const std::vector<ZICRemap::Tile>* tiles;
    int c0;
    int c1;
    int r0;
    int r1;
    int channels; // destination samples per pixel
    int threads;
    int tableLines; // source lines one thread may hold locked at once
    double dxNorm;
    double dyNorm;
};

// The locked source lines of a batch, as the row kernel reads them.
struct LineView
{
    const uint8_t* const* lines; // line firstLine + i at lines[i]
    int firstLine;
    int width;
    int height;
    int wrapColumn; // the right neighbour of the last column: 0 when wrapping, else itself
    double maxX;    // width - 1
    double maxY;    // height - 1
    float norm;
};

// The row kernel is built for three processor levels and chosen at load time; with
// -ffp-contract=off every level computes the same values. Sanitizer builds keep the generic one.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__) \
    && !defined(__SANITIZE_ADDRESS__)
#define REMAP_ROW_CLONES __attribute__((target_clones("arch=x86-64-v3", "arch=x86-64-v2", "default")))
#else
#define REMAP_ROW_CLONES
#endif

// The taps of a run of points: columns, lines and weights, and whether the point lies inside
// the source (a point outside gets the taps of the first locked line's first pixel).
constexpr int kTapRun = 64;
struct TapRun
{
    int ix[kTapRun];
    int ix1[kTapRun];
    int iy[kTapRun];
    int iy1[kTapRun];
    float wx[kTapRun];
    float wy[kTapRun];
    int inside[kTapRun];
};

// The taps of one point. The position is computed in double (a float cannot place a point of
// a wide picture to a 1/32 pixel), the weights are single precision.
inline void tapOf(double s, double t, const LineView& v, TapRun& out, int j)
{
    const bool in = s >= 0 && s <= 1 && t >= 0 && t <= 1;
    const double fx = in ? v.maxX * s : 0.0;
    const double fy = in ? v.maxY * t : double(v.firstLine);
    const int cx = int(fx);
    const int cy = int(fy);
    out.wx[j] = float(fx - double(cx));
    out.wy[j] = float(fy - double(cy));
    out.ix[j] = cx;
    out.ix1[j] = cx + 1 == v.width ? v.wrapColumn : cx + 1;
    out.iy[j] = cy;
    out.iy1[j] = cy == v.height - 1 || !in ? cy : cy + 1;
    out.inside[j] = in ? -1 : 0;
}

// The taps of the points rx[0 .. n - 1], ry[...] (n <= kTapRun), four at a time in the
// processor's vector units, with the arithmetic of tapOf.
REMAP_ROW_CLONES void tapsOf(const double* rx, const double* ry, int n, const LineView& v, TapRun& out)
{
    typedef double V4d __attribute__((vector_size(32)));
    typedef long long V4l __attribute__((vector_size(32)));
    typedef int V4i __attribute__((vector_size(16)));
    typedef float V4f __attribute__((vector_size(16)));
    const V4d zero = {0, 0, 0, 0}, one = {1, 1, 1, 1};
    const V4d maxX = {v.maxX, v.maxX, v.maxX, v.maxX}, maxY = {v.maxY, v.maxY, v.maxY, v.maxY};
    const double spare = double(v.firstLine);
    const V4d spareLine = {spare, spare, spare, spare};
    const V4i width = {v.width, v.width, v.width, v.width};
    const V4i wrapColumn = {v.wrapColumn, v.wrapColumn, v.wrapColumn, v.wrapColumn};
    const int lastLine = v.height - 1;
    const V4i last = {lastLine, lastLine, lastLine, lastLine};
    const V4i step = {1, 1, 1, 1};
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        V4d s, t;
        std::memcpy(&s, rx + j, sizeof s);
        std::memcpy(&t, ry + j, sizeof t);
        const V4l in = (s >= zero) & (s <= one) & (t >= zero) & (t <= one);
        const V4d fx = in ? maxX * s : zero;
        const V4d fy = in ? maxY * t : spareLine;
        const V4i cx = __builtin_convertvector(fx, V4i);
        const V4i cy = __builtin_convertvector(fy, V4i);
        const V4f wx = __builtin_convertvector(fx - __builtin_convertvector(cx, V4d), V4f);
        const V4f wy = __builtin_convertvector(fy - __builtin_convertvector(cy, V4d), V4f);
        const V4i inside = __builtin_convertvector(in, V4i);
        const V4i ix1 = cx + step == width ? wrapColumn : cx + step;
        const V4i iy1 = (cy == last) | (inside == 0) ? cy : cy + step;
        std::memcpy(out.ix + j, &cx, sizeof cx);
        std::memcpy(out.ix1 + j, &ix1, sizeof ix1);
        std::memcpy(out.iy + j, &cy, sizeof cy);
        std::memcpy(out.iy1 + j, &iy1, sizeof iy1);
        std::memcpy(out.wx + j, &wx, sizeof wx);
        std::memcpy(out.wy + j, &wy, sizeof wy);
        std::memcpy(out.inside + j, &inside, sizeof inside);
    }
    for (; j < n; ++j)
        tapOf(rx[j], ry[j], v, out, j);
}

// The least and the greatest t of the points rx[0 .. n - 1], ry[...] inside the source (2 and
// -1 when there is none), four at a time.
REMAP_ROW_CLONES void reachOf(const double* rx, const double* ry, int n, double& tLo, double& tHi)
{
    typedef double V4d __attribute__((vector_size(32)));
    const V4d zero = {0, 0, 0, 0}, one = {1, 1, 1, 1}, none = {2, 2, 2, 2}, below = {-1, -1, -1, -1};
    V4d lo = none, hi = below;
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        V4d s, t;
        std::memcpy(&s, rx + j, sizeof s);
        std::memcpy(&t, ry + j, sizeof t);
        const auto in = (s >= zero) & (s <= one) & (t >= zero) & (t <= one);
        const V4d a = in ? t : none;
        const V4d b = in ? t : below;
        lo = a < lo ? a : lo;
        hi = b > hi ? b : hi;
    }
    double l = std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3]));
    double h = std::max(std::max(hi[0], hi[1]), std::max(hi[2], hi[3]));
    for (; j < n; ++j) {
        const double s = rx[j], t = ry[j];
        if (s >= 0 && s <= 1 && t >= 0 && t <= 1) {
            l = std::min(l, t);
            h = std::max(h, t);
        }
    }
    tLo = l;
    tHi = h;
}

// Samples the points [first, last) of one destination row bilinearly through the locked lines
// and stores them with the writer W: CH source channels of type S, DCH destination channels of
// type D, all known when compiling, so that the channel loops and the writer's conversion are
// one straight body without per-pixel calls. The taps of a run of points come first; the sum
// is single precision, as BilinearSampler::interpolate's.
template <class D, class S, int CH, int DCH, class W>
REMAP_ROW_CLONES void sampleRow(const double* rx, const double* ry, int first, int last, const LineView& v,
                                float scale, float rounding, D* pixel)
{
    const uint8_t* const* lines = v.lines - v.firstLine;
    const float norm = v.norm;
    TapRun taps;
    for (int k0 = first; k0 < last; k0 += kTapRun) {
        const int n = std::min(kTapRun, last - k0);
        tapsOf(rx + k0, ry + k0, n, v, taps);
        D* out = pixel + std::size_t(k0 - first) * DCH;
        if constexpr (CH == 1 && DCH == 1 && std::is_same_v<W, PixelSet<D>>) {
            // One sample per pixel: the four taps of every point of the run first, then the sums
            // eight at a time, in the order of the general body below.
            typedef float V8f __attribute__((vector_size(32)));
            float p00[kTapRun], p10[kTapRun], p01[kTapRun], p11[kTapRun];
            for (int j = 0; j < n; ++j) {
                const S* r0 = reinterpret_cast<const S*>(lines[taps.iy[j]]);
                const S* r1 = reinterpret_cast<const S*>(lines[taps.iy1[j]]);
                const int x = taps.ix[j], x1 = taps.ix1[j];
                p00[j] = float(r0[x]);
                p10[j] = float(r0[x1]);
                p01[j] = float(r1[x]);
                p11[j] = float(r1[x1]);
            }
            typedef int V8i __attribute__((vector_size(32)));
            float value[kTapRun];
            int level[kTapRun];
            const V8f vnorm = {norm, norm, norm, norm, norm, norm, norm, norm};
            const V8f vscale = {scale, scale, scale, scale, scale, scale, scale, scale};
            const V8f vround = {rounding, rounding, rounding, rounding, rounding, rounding, rounding, rounding};
            const V8f vzero = {0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f};
            const int n8 = (n + 7) / 8 * 8;
            for (int j = n; j < n8; ++j)
                p00[j] = p10[j] = p01[j] = p11[j] = taps.wx[j] = taps.wy[j] = 0.f;
            for (int j = 0; j < n8; j += 8) {
                V8f a, b, c, d, dx, dy;
                std::memcpy(&a, p00 + j, sizeof a);
                std::memcpy(&b, p01 + j, sizeof b);
                std::memcpy(&c, p10 + j, sizeof c);
                std::memcpy(&d, p11 + j, sizeof d);
                std::memcpy(&dx, taps.wx + j, sizeof dx);
                std::memcpy(&dy, taps.wy + j, sizeof dy);
                const V8f upper = a + (c - a) * dx;
                const V8f lower = b + (d - b) * dx;
                const V8f v = vnorm * (upper + (lower - upper) * dy);
                if constexpr (std::is_integral_v<D>) {
                    // The writer's conversion: scaled, limited to [0, scale] (NaN gives 0), truncated.
                    V8f o = v * vscale + vround;
                    o = o > vzero ? o : vzero;
                    o = o < vscale ? o : vscale;
                    const V8i q = __builtin_convertvector(o, V8i);
                    std::memcpy(level + j, &q, sizeof q);
                } else {
                    std::memcpy(value + j, &v, sizeof v);
                }
            }
            for (int j = 0; j < n; ++j) {
                if constexpr (std::is_integral_v<D>)
                    out[j] = taps.inside[j] ? D(level[j]) : out[j];
                else if (taps.inside[j])
                    W::store(out + j, value + j, 1, scale, rounding);
            }
            continue;
        }
        for (int j = 0; j < n; ++j, out += DCH) {
            if (!taps.inside[j])
                continue;
            const S* r0 = reinterpret_cast<const S*>(lines[taps.iy[j]]);
            const S* r1 = reinterpret_cast<const S*>(lines[taps.iy1[j]]);
            const S* p00 = r0 + std::size_t(taps.ix[j]) * CH;
            const S* p10 = r0 + std::size_t(taps.ix1[j]) * CH;
            const S* p01 = r1 + std::size_t(taps.ix[j]) * CH;
            const S* p11 = r1 + std::size_t(taps.ix1[j]) * CH;
            const float dx = taps.wx[j], dy = taps.wy[j];
            float buffer[4] = {0.f, 0.f, 0.f, 1.f};
            for (int c = 0; c < CH; ++c) {
                const float a = float(p00[c]);
                const float b = float(p01[c]);
                const float upper = a + (float(p10[c]) - a) * dx;
                const float lower = b + (float(p11[c]) - b) * dx;
                buffer[c] = norm * (upper + (lower - upper) * dy);
            }
            W::store(out, buffer, DCH, scale, rounding);
        }
    }
}

// The rows of all tiles in one parallel region: each tile's rows are handed out in batches of
// consecutive rows, and the tile ends at a barrier, where every thread sees the same error
// state. A thread maps a batch of rows, finds the source lines the batch reaches and,
// when they fit into its share of the pool, locks them once as a table of lines; otherwise
// it reads through two lines locked at a time. The sampler reads CH channels of type S, the
// writer W (its static body, not its virtual function) stores DCH channels of type D.
template <class D, class S, int CH, int DCH, class W>
void runPass(const PassContext& ctx, float scale, float rounding)
{
    const int step = ZRemaper::rowMapStep;
    const int rowLength = ctx.c1 - ctx.c0 + 2 * step;
    // Rows of one batch: about 32 Ki points (their map stays in the core's cache between the
    // mapping and the sampling), whole bands of the row map's grid where a band fits.
    int batchRows = std::max(1, 32768 / std::max(rowLength, 1));
    if (batchRows >= step)
        batchRows = batchRows / step * step;
    const ZRemaper& map = *ctx.map;
    const BilinearSampler& sampler = *ctx.sampler;
    ZImageCached& target = *ctx.target;
    const int channels = ctx.channels;
    const int sourceHeight = sampler.height;
    ZOmpErrorCapture errors("remap");
    ZOmpFinishLine finish;
#pragma omp parallel num_threads(ctx.threads)
    {
        // The map of a batch is written before it is read: the buffers are not cleared.
        std::unique_ptr<double[]> sxBuffer, syBuffer;
        std::vector<uint8_t> mapped;
        bool ready = false;
        errors.run([&] {
            const std::size_t points = std::size_t(std::max(rowLength, 1)) * std::size_t(batchRows);
            sxBuffer.reset(new double[points]);
            syBuffer.reset(new double[points]);
            mapped.resize(std::size_t(batchRows));
            ready = true;
        });
        double* const sxData = sxBuffer.get();
        double* const syData = syBuffer.get();
        BilinearSampler::LineTable table(*sampler.image);
        // The lattice row a batch ends on, which the thread's next batch starts on when it
        // follows directly (always so on one thread).
        ZRemaper::RowMapCarry carry;
        // Threads start on the first tile as they come (no barrier before it: a thread whose
        // buffers could not be made takes its batches without doing them, and the error ends
        // the pass); later tiles start after the previous tile's closing barrier, where every
        // thread sees the same error state.
        bool firstTile = true;
        for (const ZICRemap::Tile& tile : *ctx.tiles) {
            if (!firstTile && errors.failed())
                break;
            firstTile = false;
            // The batches of the tile, counted from the row map's band that holds its first row,
            // are handed out as threads come free (a thread the machine holds back delays only
            // its batch); each batch holds whole bands, so that no band's lattice is evaluated
            // twice, and its points do not depend on which thread maps it.
            const int g0 = ctx.r0 + (tile.top - ctx.r0) / step * step;
            const int batches = (tile.bottom - g0 + batchRows - 1) / batchRows;
            // On several threads, batches of few bands are cut into pieces of columns, so that
            // threads end together: at least about twelve pieces per thread, none narrower than
            // 256 pixels; the pieces start on the row map's grid and give the points of the
            // whole row.
            const int tileWidth = tile.right - tile.left;
            const int pieces = ctx.threads < 2 ? 1
                                                : std::max(1, std::min((12 * ctx.threads + batches - 1) / batches,
                                                                       tileWidth / 256));
            const int pieceWidth = ((tileWidth + pieces - 1) / pieces + step - 1) / step * step;
            auto run = [&](int item) {
                if (!ready)
                    return;
                const int b = item / pieces;
                const int left = tile.left + (item % pieces) * pieceWidth;
                const int right = std::min(tile.right, left + pieceWidth);
                if (left >= right)
                    return;
                // The row is mapped in pieces aligned on the row's own grid, so that the points
                // do not depend on the tiles.
                const int xa = ctx.c0 + (left - ctx.c0) / step * step;
                const int xb = std::min(ctx.c0 + (right - 1 - ctx.c0 + step - 1) / step * step + 1, ctx.c1);
                const std::size_t stride = std::size_t(xb - xa);
                const int first = left - xa;
                const int last = first + (right - left);
                const int y0 = std::max(tile.top, g0 + b * batchRows);
                const int y1 = std::min(tile.bottom, g0 + (b + 1) * batchRows);
                int lo = sourceHeight, hi = -1;
                // The batch's rows at once; should that fail (the error is kept), row by row, a
                // row whose map fails being left as it was while the others go on.
                bool batchMapped = false;
                double reach[2];
                errors.run([&] {
                    map.mapRows(y0, y1, ctx.r0, ctx.r1, xa, xb, ctx.c1, ctx.dxNorm, ctx.dyNorm, sampler.width,
                                sampler.height, sxData, syData, stride, &carry, reach);
                    batchMapped = true;
                });
                // The lines the batch reaches (t -> line is monotonic), one more on each side
                // for the rounding of interpolated points.
                auto addReach = [&](double tLo, double tHi) {
                    if (tHi >= tLo) {
                        lo = std::min(lo, int(double(sourceHeight - 1) * tLo) - 1);
                        hi = std::max(hi, int(double(sourceHeight - 1) * tHi) + 2);
                    }
                };
                if (batchMapped)
                    addReach(reach[0], reach[1]);
                for (int y = y0; y < y1; ++y) {
                    mapped[std::size_t(y - y0)] = 0;
                    errors.run([&] {
                        double* rx = sxData + std::size_t(y - y0) * stride;
                        double* ry = syData + std::size_t(y - y0) * stride;
                        if (!batchMapped) {
                            map.mapRow(y, xa, xb, ctx.dxNorm, ctx.dyNorm, sampler.width, sampler.height, rx, ry);
                            double tLo, tHi;
                            reachOf(rx + first, ry + first, last - first, tLo, tHi);
                            addReach(tLo, tHi);
                        }
                        mapped[std::size_t(y - y0)] = 1;
                    });
                }
                errors.run([&] {
                    lo = std::max(lo, 0);
                    hi = std::min(hi, sourceHeight - 1);
                    const bool useTable = hi >= lo && hi - lo + 1 <= ctx.tableLines;
                    if (useTable)
                        table.lock(lo, hi - lo + 1);
                    BilinearSampler::Rows pair(*sampler.image);
                    for (int y = y0; y < y1; ++y) {
                        if (!mapped[std::size_t(y - y0)])
                            continue;
                        const double* rx = sxData + std::size_t(y - y0) * stride;
                        const double* ry = syData + std::size_t(y - y0) * stride;
                        ZCachedLineLock line(target, y, true, "ZICRemap", __LINE__);
                        D* pixel = reinterpret_cast<D*>(line.data()) + std::size_t(left) * channels;
                        if (useTable) {
                            LineView view;
                            view.lines = table.lines();
                            view.firstLine = table.first();
                            view.width = sampler.width;
                            view.height = sourceHeight;
                            view.wrapColumn = sampler.wrap ? 0 : sampler.width - 1;
                            view.maxX = double(sampler.width - 1);
                            view.maxY = double(sourceHeight - 1);
                            view.norm = sampler.norm;
                            sampleRow<D, S, CH, DCH, W>(rx, ry, first, last, view, scale, rounding, pixel);
                        } else {
                            for (int k = first; k < last; ++k) {
                                const double s = rx[k];
                                const double t = ry[k];
                                if (s >= 0 && s <= 1 && t >= 0 && t <= 1) {
                                    float buffer[4] = {0.f, 0.f, 0.f, 1.f};
                                    sampler.sampleFixed<S, CH>(pair, buffer, s, t);
                                    W::store(pixel, buffer, DCH, scale, rounding);
                                }
                                pixel += channels;
                            }
                        }
                    }
                    table.unlock();
                });
            };
            // The last tile ends without a barrier: a thread that runs out of batches counts
            // itself in at the finish line below.
            if (&tile != &ctx.tiles->back()) {
#pragma omp for schedule(dynamic, 1)
                for (int item = 0; item < batches * pieces; ++item)
                    run(item);
            } else {
#pragma omp for schedule(dynamic, 1) nowait
                for (int item = 0; item < batches * pieces; ++item)
                    run(item);
            }
        }
        // The threads wait for the last batches awake (a batch takes well under a millisecond)
        // and meet the region's closing barrier together, instead of falling asleep in it one
        // by one and being woken by the last. Between short spins a waiting thread offers its
        // core to any thread ready to run (which returns at once on a quiet machine): on a busy
        // one, that is often a thread of this pass with a batch still to finish.
        finish.arrive();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::microseconds(1000);
        while (!finish.awaitOthers(omp_get_num_threads(), std::chrono::microseconds(10))
               && std::chrono::steady_clock::now() < giveUp)
            sched_yield();
    }
    errors.rethrow();
}

// The destination's channel count of a pass, known when compiling: 1, 3 or 4.
template <class D, class S, int CH, class W>
void runPassFor(const PassContext& ctx, float scale, float rounding)
{
    if (ctx.channels == 4)
        runPass<D, S, CH, 4, W>(ctx, scale, rounding);
    else if (ctx.channels == 3)
        runPass<D, S, CH, 3, W>(ctx, scale, rounding);
    else
        runPass<D, S, CH, 1, W>(ctx, scale, rounding);
}

// The writer of a pass, the first row of the selection that matches, chosen once.
template <class D, class S>
void dispatchPass(const PassContext& ctx, bool blend, int sourceLayout, int destinationLayout, float scale,
                  float rounding)
{
    const bool sourceRGBA = sourceLayout == ZImage::RGBA;
    const bool sourceGrey = sourceLayout == ZImage::Grey;
    const bool destinationGrey = destinationLayout == ZImage::Grey;
    // The grey writers store one sample whatever the destination's layout.
    if (blend && sourceRGBA && destinationGrey)
        runPass<D, S, 4, 1, PixelBlendToGrey<D>>(ctx, scale, rounding);
    else if (blend && sourceRGBA)
        runPassFor<D, S, 4, PixelBlend<D>>(ctx, scale, rounding);
    else if (sourceGrey && destinationGrey)
        runPass<D, S, 1, 1, PixelSet<D>>(ctx, scale, rounding);
    else if (sourceGrey)
        runPassFor<D, S, 1, PixelSetToRGBA<D>>(ctx, scale, rounding);
    else if (destinationGrey && sourceRGBA)
        runPass<D, S, 4, 1, PixelSetToGrey<D>>(ctx, scale, rounding);
    else if (destinationGrey)
        runPass<D, S, 3, 1, PixelSetToGrey<D>>(ctx, scale, rounding);
    else if (sourceRGBA)
        runPassFor<D, S, 4, PixelSet<D>>(ctx, scale, rounding);
    else
        runPassFor<D, S, 3, PixelSet<D>>(ctx, scale, rounding);
}

} // namespace

ZICRemap::ZICRemap(ZImageCached* destination, ZImageCached* source, ZRemaper* remaper)
    : QThread(nullptr), destination(destination), source(source), remaper(remaper), blend(false)
{
}

ZICRemap::~ZICRemap() = default;

void ZICRemap::pixelRange(const QRectF& domain, int width, int height, int& c0, int& c1, int& r0, int& r1)
{
    const double W = width, H = height;
    c0 = clampedIndex(W * domain.x() + 0.5, width);
    c1 = clampedIndex(W * (domain.x() + domain.width()) + 0.5, width);
    r0 = clampedIndex(H * domain.y() + 0.5, height);
    r1 = clampedIndex(H * (domain.y() + domain.height()) + 0.5, height);
}

qint64 ZICRemap::tileSide(qint64 poolBytes, qint64 sourceLineBytes)
{
    if (sourceLineBytes <= 0)
        return 0;
    return poolBytes / (2 * sourceLineBytes);
}

std::vector<ZICRemap::Tile> ZICRemap::tiles(int c0, int c1, int r0, int r1, qint64 side)
{
    std::vector<Tile> list;
    if (r0 >= r1)
        return list;
    // Without a usable side (a pool that was never sized) the range is one tile.
    if (side < 1)
        side = std::max(qint64(r1) - r0, qint64(c1) - c0);
    for (qint64 t = r0; t < r1; t += side) {
        const int bottom = int(std::min<qint64>(t + side, r1));
        for (qint64 l = c0; l < c1; l += side)
            list.push_back(Tile{int(l), int(t), int(std::min<qint64>(l + side, c1)), bottom});
    }
    return list;
}

void ZICRemap::run()
{
    switch (destination->bitsPerComponent) {
    case 8:
        scale = 255.f;
        rounding = 0.5f;
        break;
    case 16:
        scale = 65535.f;
        rounding = 0.5f;
        break;
    case 32:
        scale = 1.f;
        rounding = 0.f;
        break;
    default:
        return;
    }
    const int sourceBits = source->bitsPerComponent;
    switch (destination->bitsPerComponent) {
    case 8:
        if (sourceBits == 8)
            remap<unsigned char, unsigned char>();
        else if (sourceBits == 16)
            remap<unsigned char, unsigned short>();
        else if (sourceBits == 32)
            remap<unsigned char, float>();
        break;
    case 16:
        if (sourceBits == 8)
            remap<unsigned short, unsigned char>();
        else if (sourceBits == 16)
            remap<unsigned short, unsigned short>();
        else if (sourceBits == 32)
            remap<unsigned short, float>();
        break;
    default:
        if (sourceBits == 8)
            remap<float, unsigned char>();
        else if (sourceBits == 16)
            remap<float, unsigned short>();
        else if (sourceBits == 32)
            remap<float, float>();
        break;
    }
}

template <class D, class S>
void ZICRemap::remap()
{
    const int W = destination->width;
    const int H = destination->height;
    if (W == 0 || H == 0 || source->width == 0 || source->height == 0)
        return;
    const int sourceLayout = source->layout;
    const int channelsIn = sourceChannels(sourceLayout);
    if (channelsIn == 0)
        throw ZException(zimg::invalidBitmap(), Z_LOCATION);

    const int channels = destinationChannels(destination->layout);

    int c0, c1, r0, r1;
    pixelRange(remaper->domain(), W, H, c0, c1, r0, r1);

    BilinearSampler sampler;
    sampler.image = source;
    sampler.width = source->width;
    sampler.height = source->height;
    sampler.channels = channelsIn;
    sampler.norm = sourceNorm<S>();
    sampler.wrap = remaper->wrap;

    const qint64 side = tileSide(ZPoolMemManager::instance()->memorySize(), source->stride);
    const std::vector<Tile> list = tiles(c0, c1, r0, r1, side);

    PassContext ctx;
    ctx.map = remaper;
    ctx.target = destination;
    ctx.sampler = &sampler;
    ctx.tiles = &list;
    ctx.c0 = c0;
    ctx.c1 = c1;
    ctx.r0 = r0;
    ctx.r1 = r1;
    ctx.channels = channels;
    // Every thread holds one destination line and two source lines at a time at least; the
    // blocks the pool has free beyond that serve the threads' line tables.
    const int lineBlocks = blocksSpanned(*destination, 1) + 2 * blocksSpanned(*source, 1);
    ctx.threads = cachedThreadCount(parallelThreads, lineBlocks);
    const ZPoolMemManager& pool = *ZPoolMemManager::instance();
    int freeBlocks = 0;
    for (int i = 0; i < pool.blockCount(); ++i)
        freeBlocks += pool.block(i)->lockCount.load(std::memory_order_relaxed) > 0 ? 0 : 1;
    const int tableBlocks = freeBlocks / ctx.threads - blocksSpanned(*destination, 1);
    // n lines span at most 1 + ceil((n - 1) / perBlock) blocks.
    ctx.tableLines = tableBlocks >= 2 ? (tableBlocks - 1) * std::max(1, int(source->linesPerBlock)) + 1 : 0;
    ctx.dxNorm = std::max(W - 1, 1);
    ctx.dyNorm = std::max(H - 1, 1);
    dispatchPass<D, S>(ctx, blend, sourceLayout, destination->layout, scale, rounding);
}
