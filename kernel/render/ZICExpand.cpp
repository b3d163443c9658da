/*
 * Spreads a coarse value map over a full-size picture so that its edges follow the picture's
 * colours. upsampleSolution checks the inputs, allocates the grey output and picks the guide's
 * sample type, upsampleForGuide picks the solution's, and upsample then fills the output row by
 * row in parallel. Each output pixel takes its weights from two constant tables, one for distance
 * and one for colour difference, the latter reached through rangeIndex. The guide, solution and
 * coarse picture are only read, and each row writes just its own output line, so rows can run in
 * any order.
 */
#include "render/ZICExpand.h"

#include "KernelContext.h"
#include "ZException.h"
#include "ZImage.h"
#include "cached/ZImageCached.h"
#include "cached/ZImageCachedLine.h"
#include "ZImageErrors.h"
#include "ZOmp.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <memory>
#include <type_traits>
#include <vector>

namespace ZICExpand {

// The 25 entries add up to 1 (127 + 4·52 + 4·31 + 4·12 + 8·7 + 4·2 = 571). A window clipped at a
// border, or with places skipped, adds up to less, which is why upsample divides by the weights it
// really used.
const double spatialKernel[5][5] = {
    {2 / 571.0, 7 / 571.0, 12 / 571.0, 7 / 571.0, 2 / 571.0},
    {7 / 571.0, 31 / 571.0, 52 / 571.0, 31 / 571.0, 7 / 571.0},
    {12 / 571.0, 52 / 571.0, 127 / 571.0, 52 / 571.0, 12 / 571.0},
    {7 / 571.0, 31 / 571.0, 52 / 571.0, 31 / 571.0, 7 / 571.0},
    {2 / 571.0, 7 / 571.0, 12 / 571.0, 7 / 571.0, 2 / 571.0},
};

const std::array<double, 4001>& rangeTable()
{
    // A function-local static is built once, on the first call, even if several threads arrive
    // together; later calls only return the reference.
    static const std::array<double, 4001> table = [] {
        std::array<double, 4001> t{};
        // Dividing by 0.1·sqrt(2π) makes the entry for i = 0 equal to 3.98942. This common factor
        // cancels in the mean, but the six-digit rounding below is applied to the scaled value.
        const double peak = 0.1 * std::sqrt(2.0 * 3.14159265358979323846);
        for (int i = -2000; i <= 2000; ++i) {
            const double x = i / 1000.0;
            const double value = std::exp(-x * x / 0.02) / peak;
            // Six significant digits, as a decimal table would hold them (the double nearest
            // to the rounded decimal, whatever the locale).
            char text[32];
            const std::to_chars_result end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 5);
            double rounded = value;
            std::from_chars(text, end.ptr, rounded, std::chars_format::scientific);
            t[std::size_t(i + 2000)] = rounded;
        }
        return t;
    }();
    return table;
}

namespace {

// trunc(v) limited to the table; NaN counts as the farthest difference.
int tableIndex(float v)
{
    // The limits are tested before the cast because converting a float outside the int range is
    // undefined. NaN fails both comparisons and so needs the test of its own further down.
    if (v >= 2000.f)
        return 2000;
    if (v <= -2000.f)
        return -2000;
    if (v != v)
        return 2000;
    return int(v);
}

} // namespace

int rangeIndex(int a, int b, float V)
{
    // The product fits an int: the largest 16-bit difference gives 65,535,000. With V = 255 a
    // difference of 51 gives 51000 / 255 = 200, and a difference of 1 gives 3.92, cut to 3.
    const int d = 1000 * (a - b);
    return tableIndex(float(d) / V);
}

int rangeIndex(float a, float b, float V)
{
    if (V != 0.f)
        return tableIndex((1000.f * (a - b)) / V);
    // The ratio form ignores the order of a and b. For 0.2 and 0.4 it is 0.2001 / 0.4001, about
    // 0.5001, giving index 999. The small offset lets two zero samples compare as equal (ratio 1,
    // index 0) instead of dividing zero by zero.
    const double low = std::min(a, b);
    const double high = std::max(a, b);
    const float ratio = float((low + 0.0001) / (high + 0.0001));
    return tableIndex(2000.f * (1.f - ratio));
}

} // namespace ZICExpand

namespace {

using ZICExpand::rangeIndex;

QString expandLocation(int line)
{
    return zimg::location("ZICExpand", line);
}

// The sample size a bit depth of the image model stands for: 8, 16 or 32 (float).
int sampleBits(int bits)
{
    // Depths between the sizes round up, so 12 bits are handled as 16-bit samples.
    if (bits <= 8)
        return 8;
    if (bits <= 16)
        return 16;
    return 32;
}

// Colour weight of every possible difference of two integer samples (entry d + maxValue), so the
// inner loop reads one table per channel.
std::vector<double> integerRangeWeights(int maxValue, float V)
{
    const std::array<double, 4001>& R = ZICExpand::rangeTable();
    // Both signs and zero need an entry: 511 for 8-bit samples and 131071, about 1 MiB of doubles,
    // for 16-bit ones. rangeIndex depends only on a - b for integers, so passing (d, 0) gives the
    // index of any pair with that difference.
    std::vector<double> weights(std::size_t(2 * maxValue + 1));
    for (int d = -maxValue; d <= maxValue; ++d)
        weights[std::size_t(d + maxValue)] = R[std::size_t(rangeIndex(d, 0, V) + 2000)];
    return weights;
}

// One instance per (guide sample type G, solution sample type S).
template <class G, class S>
void upsample(ZImageCached& guide, ZImageCached& output, const ZImage& solution, const ZImage& coarse, float V)
{
    constexpr bool integerGuide = !std::is_floating_point_v<G>;
    const std::array<double, 4001>& R = ZICExpand::rangeTable();
    std::vector<double> differenceWeights;
    constexpr int maxValue = std::is_same_v<G, unsigned char> ? 255 : 65535;
    if (integerGuide)
        differenceWeights = integerRangeWeights(maxValue, V);
    // Points at the entry for difference 0, so the inner loop can index with a signed difference
    // from -maxValue to maxValue. The vector must outlive the parallel loop.
    const double* DW = integerGuide ? differenceWeights.data() + maxValue : nullptr;

    const int W = guide.width;
    const int H = guide.height;
    const int w = coarse.width();
    const int h = coarse.height();
    const float rx = float(w) / float(W);
    const float ry = float(h) / float(H);
    const uint8_t* coarseData = coarse.data();
    const std::size_t coarseLine = coarse.bytesPerLine();
    const std::size_t coarsePixel = std::size_t(coarse.bytesPerPixel());
    const uint8_t* solutionData = solution.data();
    const std::size_t solutionLine = solution.bytesPerLine();
    const std::size_t solutionPixel = std::size_t(solution.bytesPerPixel());

    ZOmpErrorCapture errors("upsampleSolution");
    // Every thread holds a line of the guide and one of the output: no more threads than the
    // pool can serve.
    const int threads = cachedThreadCount(parallelThreads, blocksSpanned(guide, 1) + blocksSpanned(output, 1));
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int y = 0; y < H; ++y) {
        // An exception may not leave the body of an OpenMP loop, so each row runs inside the
        // capture and the error is thrown again after the loop.
        errors.run([&] {
            ZCachedLineLock guideLine(guide, y, false, "ZICExpand", __LINE__);
            ZCachedLineLock outputLine(output, y, true, "ZICExpand", __LINE__);
            const G* g = reinterpret_cast<const G*>(guideLine.data());
            S* out = reinterpret_cast<S*>(outputLine.data());
            // Maps the row to the coarse grid by truncation, then clips the window to rows that
            // exist. With H = 1000 and h = 250, y = 999 gives cy = 249 and dy1 = 0, so only coarse
            // rows 247 to 249 are read.
            const int cy = int(float(y) * ry);
            const int dy0 = std::max(-2, -cy);
            const int dy1 = std::min(2, h - 1 - cy);
            // g advances in the loop header so that the early continue for transparent pixels
            // still moves to the next guide pixel.
            for (int x = 0; x < W; ++x, g += 4) {
                out[x] = S(0);
                if (g[3] == G(0))
                    continue;
                const int cx = int(float(x) * rx);
                const int dx0 = std::max(-2, -cx);
                const int dx1 = std::min(2, w - 1 - cx);
                double acc = 0;
                double sum = 0;
                for (int dy = dy0; dy <= dy1; ++dy) {
                    const std::size_t v = std::size_t(cy + dy);
                    const uint8_t* coarseRow = coarseData + v * coarseLine;
                    const uint8_t* solutionRow = solutionData + v * solutionLine;
                    // Shifted to the middle column, so that K[dx] is valid for dx from -2 to 2.
                    const double* K = ZICExpand::spatialKernel[dy + 2] + 2;
                    for (int dx = dx0; dx <= dx1; ++dx) {
                        const std::size_t u = std::size_t(cx + dx);
                        const G* c = reinterpret_cast<const G*>(coarseRow + u * coarsePixel);
                        // A skipped place adds to neither acc nor sum, so transparent coarse
                        // pixels do not pull the mean toward zero.
                        if (c[3] == G(0))
                            continue;
                        double rr, rg, rb;
                        // Float differences cannot be enumerated in a table, so float guides
                        // compute the index for each channel and look it up in R.
                        if constexpr (integerGuide) {
                            rr = DW[int(g[0]) - int(c[0])];
                            rg = DW[int(g[1]) - int(c[1])];
                            rb = DW[int(g[2]) - int(c[2])];
                        } else {
                            rr = R[std::size_t(rangeIndex(g[0], c[0], V) + 2000)];
                            rg = R[std::size_t(rangeIndex(g[1], c[1], V) + 2000)];
                            rb = R[std::size_t(rangeIndex(g[2], c[2], V) + 2000)];
                        }
                        // The channel weights multiply, so one differing channel is enough to
                        // suppress a place: a difference of 0.2 of full scale in one channel
                        // leaves exp(-2), about 0.135, of the weight of an equal colour.
                        const double weight = rr * rg * rb * K[dx];
                        const double s = double(*reinterpret_cast<const S*>(solutionRow + u * solutionPixel));
                        acc = acc + s * weight;
                        sum = sum + weight;
                    }
                }
                // Even the farthest colour has a weight of about 5.5e-87 per channel, and the
                // product of three still fits a double. The sum is therefore zero only when every
                // place in the window was skipped, and the 0 stored above then stands.
                if (sum != 0) {
                    // Integer outputs truncate toward zero; the weights are never negative, so
                    // the mean stays inside the sample range.
                    out[x] = S(acc / sum);
                }
            }
            guideLine.unlock();
            outputLine.unlock();
        });
    }
    errors.rethrow();
}

template <class G>
void upsampleForGuide(ZImageCached& guide, ZImageCached& output, const ZImage& solution, const ZImage& coarse,
                      float V, int solutionBits)
{
    switch (solutionBits) {
    case 8:
        upsample<G, unsigned char>(guide, output, solution, coarse, V);
        break;
    case 16:
        upsample<G, unsigned short>(guide, output, solution, coarse, V);
        break;
    default:
        upsample<G, float>(guide, output, solution, coarse, V);
        break;
    }
}

} // namespace

ZImageCached* upsampleSolution(ZImageCached& guide, const ZImage& solution, const ZImage& coarseGuide, bool relative)
{
    if (guide.layout != ZImage::RGBA)
        throw ZException(zimg::invalidBitmap(), expandLocation(116));
    if (coarseGuide.isEmpty() || coarseGuide.bitmapType() != guide.layout)
        throw ZException(zimg::invalidBitmap(), expandLocation(117));
    if (solution.isEmpty() || solution.bitmapType() != ZImage::Grey)
        throw ZException(zimg::invalidBitmap(), expandLocation(118));
    // The windows read the solution and the coarse guide at the same places, as samples of the
    // guide's type.
    const int guideBits = sampleBits(guide.bitsPerComponent);
    if (solution.width() != coarseGuide.width() || solution.height() != coarseGuide.height()
        || sampleBits(coarseGuide.bitsPerComponent()) != guideBits)
        throw ZException(zimg::invalidParameter(), expandLocation(119));

    const int solutionBits = sampleBits(solution.bitsPerComponent());
    // Held by a unique_ptr so that an error thrown during the computation frees the picture;
    // release hands it to the caller only on success.
    auto output = std::make_unique<ZImageCached>(guide.width, guide.height, int(ZImage::Grey), solutionBits);
    switch (guideBits) {
    case 8:
        upsampleForGuide<unsigned char>(guide, *output, solution, coarseGuide, 255.f, solutionBits);
        break;
    case 16:
        upsampleForGuide<unsigned short>(guide, *output, solution, coarseGuide, 65535.f, solutionBits);
        break;
    default:
        // A scale of 0 is the signal that makes rangeIndex compare by ratio. With scale 1,
        // differences beyond 2 in either direction share the last table entry.
        upsampleForGuide<float>(guide, *output, solution, coarseGuide, relative ? 0.f : 1.f, solutionBits);
        break;
    }
    return output.release();
}
