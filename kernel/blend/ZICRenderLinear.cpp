#include "blend/ZICRenderLinear.h"

#include "ZException.h"
#include "blend/ZICPieceRows.h"
#include "blend/ZICRowKernels.h"
#include "blend/ZICWeightMaps.h"
#include "cached/ZImageCached.h"
#include "ZOmp.h"

#include <algorithm>
#include <climits>
#include <type_traits>

using zic::LockedLine;

namespace {

// Adds `count` piece pixels to the accumulator columns starting at acc (5 floats a column:
// R, G, B, A and W sums).
template <typename T>
void accumulate(float* acc, const T* px, const uint8_t* w, int count)
{
    if (w) {
        for (int i = 0; i < count; ++i, px += 4, acc += 5) {
            const float A = float(px[3]);
            float a = A;
            if (A > 0.0f) {
                const double e = double(w[i]) + 1e-10;
                acc[4] += e;
                a = float(double(A) * e);
            }
            acc[0] += float(px[0]) * a;
            acc[1] += float(px[1]) * a;
            acc[2] += float(px[2]) * a;
            acc[3] += a;
        }
    } else {
        for (int i = 0; i < count; ++i, px += 4, acc += 5) {
            const float a = float(px[3]);
            if (a > 0.0f)
                acc[4] += 1.0f;
            acc[0] += float(px[0]) * a;
            acc[1] += float(px[1]) * a;
            acc[2] += float(px[2]) * a;
            acc[3] += a;
        }
    }
}

template <typename T>
inline T store(float v)
{
    if constexpr (std::is_same<T, float>::value)
        return v;
    else
        return T(double(v) + 0.5);
}

// Calls add(column, pixels, weights or null, count) for the row y of every piece, in the
// order of the row's list; a piece reaching past the window's right edge is cut there and its
// rest added from column 0.
template <typename T, class Add>
void forEachPieceRun(const RenderBuffersList& row, int y, int W, Add&& add)
{
    for (RenderBuffers* p : row) {
        const int r = y - p->y;
        LockedLine colourLine(*p->colourImage, r, false);
        LockedLine weightLine;
        if (p->weightImage)
            weightLine.lock(*p->weightImage, r, false);
        const T* px = colourLine.as<const T>();
        const uint8_t* w = weightLine.data();
        const int width = p->colourImage->width;
        const int first = std::min(width, W - p->x);
        add(p->x, px, w, first);
        if (first < width)
            add(0, px + 4 * std::size_t(first), w ? w + first : nullptr, width - first);
    }
}

template <typename T>
void blendRow(const RenderBuffersList& row, int y, int W, float* acc, ZImageCached& output)
{
    // Only the columns the row's pieces reach are summed and written: the others hold no sum
    // and are left as they are.
    int begin = W, end = 0;
    for (const RenderBuffers* p : row) {
        begin = std::min(begin, p->x);
        end = std::max(end, p->x + p->colourImage->width);
    }
    if (end > W || begin < 0) {
        begin = 0;
        end = W;
    }
    if (begin >= end)
        return;
    if constexpr (std::is_same<T, uint8_t>::value) {
        // 8-bit pieces: five planes of W sums (R, G, B, A, W) in place of five sums a column.
        const std::size_t plane = std::size_t(W);
        for (int k = 0; k < 5; ++k)
            std::fill(acc + k * plane + std::size_t(begin), acc + k * plane + std::size_t(end), 0.0f);
        forEachPieceRun<uint8_t>(row, y, W, [&](int x, const uint8_t* px, const uint8_t* w, int n) {
            zic::accumulateRun8(acc + std::size_t(x), plane, px, w, n);
        });
        LockedLine outLine(output, y, true);
        zic::storeBlendRun8(acc + std::size_t(begin), plane, outLine.data() + 4 * std::size_t(begin), end - begin);
        return;
    }
    std::fill(acc + 5 * std::size_t(begin), acc + 5 * std::size_t(end), 0.0f);
    forEachPieceRun<T>(row, y, W, [&](int x, const T* px, const uint8_t* w, int n) {
        accumulate<T>(acc + 5 * std::size_t(x), px, w, n);
    });
    LockedLine outLine(output, y, true);
    T* out = outLine.as<T>();
    for (int c = begin; c < end; ++c) {
        const float* s = acc + 5 * std::size_t(c);
        if (!(s[3] > 0.0f))
            continue;
        T* o = out + 4 * std::size_t(c);
        o[0] = store<T>(s[0] / s[3]);
        o[1] = store<T>(s[1] / s[3]);
        o[2] = store<T>(s[2] / s[3]);
        o[3] = store<T>(s[3] / s[4]);
    }
}

} // namespace

ZICRenderLinear::ZICRenderLinear(const RenderBuffersList* pieces, ZImageCached* output,
                                 const std::atomic<bool>* abortFlag, QMutex* mutex)
    : ZICRenderAlgorithm(abortFlag, mutex), pieces(pieces), output(output)
{
    nbSteps();
}

ZICRenderLinear::~ZICRenderLinear() = default;

int ZICRenderLinear::nbSteps()
{
    return rowSteps(output->height, rowsPerStep);
}

template <typename T>
void ZICRenderLinear::blendRows(int W, int H, int steps)
{
    if (qint64(W) * 5 > INT_MAX)
        throw ZException(QStringLiteral("Not enough memory"), QStringLiteral("File: \"ZTools/ZOmp\" Line: 164"));
    forEachPieceRow(*pieces, H, 5 * W, rowsPerStep, steps, [&](const RenderBuffersList& row, int y, float* acc) {
        blendRow<T>(row, y, W, acc, *output);
    });
}

void ZICRenderLinear::run()
{
    const int W = output->width;
    const int H = output->height;
    const int bits = output->bitsPerComponent;
    if (bits != 8 && bits != 16 && bits != 32)
        return;
    if (output->componentsPerPixel != 4)
        throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
    zic::checkPieces(*pieces, W, bits, false);
    const int steps = nbSteps();
    zic::dispatchSample(bits, [&](auto tag) { blendRows<decltype(tag)>(W, H, steps); });
}
