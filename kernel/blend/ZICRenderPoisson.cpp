/*
 * Gives each output pixel to the piece with the highest score there, then optionally redraws the
 * borders between winners. run() checks the pieces, composes the rows and only then looks for
 * seams, because that test reads winners from the rows above and below. The label map links the
 * two passes: composeRow writes it beside the output and blendBoundary reads it. The sample type
 * is picked at run time from the output's bit depth, and maxValue holds the matching full-scale
 * value.
 */
#include "blend/ZICRenderPoisson.h"

#include "ZException.h"
#include "blend/ZICPieceRows.h"
#include "blend/ZICWeightMaps.h"
#include "ZImage.h"
#include "cached/ZImageCached.h"
#include "ZOmp.h"

#include <algorithm>

using zic::LockedLine;

namespace {

template <typename T>
inline T alphaOf(qint16 number, int maxValue, bool indexInAlpha)
{
    if (!indexInAlpha)
        return T(maxValue);
    if constexpr (std::is_same<T, uint8_t>::value)
        return uint8_t(number & 0xff);
    else if constexpr (std::is_same<T, uint16_t>::value)
        return uint16_t(number);
    else
        return float(number);
}

template <typename T>
void composeRow(const RenderBuffersList& row, int y, int W, float* best, ZImageCached& output, ZImageCached* labels,
                int maxValue, bool indexInAlpha)
{
    // Scores start at zero and must be beaten strictly, so a pixel with alpha 0 never wins, and a
    // column that no piece wins keeps its output pixel and label as they were.
    std::fill(best, best + W, 0.0f);
    LockedLine outLine(output, y, true);
    LockedLine labelLine;
    if (labels)
        labelLine.lock(*labels, y, true);
    T* out = outLine.as<T>();
    uint16_t* label = labelLine.as<uint16_t>();
    for (RenderBuffers* p : row) {
        const int r = y - p->y;
        LockedLine colourLine(*p->colourImage, r, false);
        LockedLine weightLine;
        if (p->weightImage)
            weightLine.lock(*p->weightImage, r, false);
        const T* px = colourLine.as<const T>();
        const uint8_t* w = weightLine.data();
        const T alpha = alphaOf<T>(p->number, maxValue, indexInAlpha);
        const int width = p->colourImage->width;
        // A piece may run past the right edge and continue at column 0. With W = 100, x = 90 and
        // width = 20, first is 10: samples 0..9 go to columns 90..99 and samples 10..19 to columns
        // 0..9. Without a wrap the second call gets a count of 0.
        const int first = std::min(width, W - p->x);
        const auto compose = [&](int c0, int from, int count) {
            for (int i = from, c = c0; i < from + count; ++i, ++c) {
                const T* s = px + 4 * std::size_t(i);
                float score = float(s[3]);
                // The small term matters where the weight is 0: alpha 255 then scores about
                // 2.55e-8, still above the starting 0, so the pixel is filled if nothing better
                // covers it.
                if (w)
                    score = float(double(score) * (double(w[i]) + 1e-10));
                if (!(score > best[c]))
                    continue;
                best[c] = score;
                T* o = out + 4 * std::size_t(c);
                o[0] = s[0];
                o[1] = s[1];
                o[2] = s[2];
                o[3] = alpha;
                if (label)
                    label[c] = uint16_t(p->number);
            }
        };
        compose(p->x, 0, first);
        compose(0, first, width - first);
    }
}

// A seam pixel: every colour channel moves by half the range away from the pixel's red value
// (the one decision for all three channels), saturating at 0 and at the maximum.
template <typename T>
inline void redraw(T* px, int maxValue)
{
    using V = typename std::conditional<std::is_same<T, float>::value, float, int>::type;
    const V maximum = V(maxValue);
    const V half = std::is_same<T, float>::value ? V(0.5f) : V(maxValue / 2);
    // Red is copied first because the loop overwrites px[0]. For 8 bits half is 127: (200, 50,
    // 130) becomes (73, 0, 3) and (100, 200, 10) becomes (227, 255, 137).
    const V v = V(px[0]);
    for (int k = 0; k < 3; ++k) {
        const V c = V(px[k]);
        px[k] = T(v > half ? std::max(c - half, V(0)) : std::min(c + half, maximum));
    }
}

} // namespace

ZICRenderPoisson::ZICRenderPoisson(const RenderBuffersList* pieces, ZImageCached* output,
                                   const std::atomic<bool>* abortFlag, QMutex* mutex)
    : ZICRenderAlgorithm(abortFlag, mutex), pieces(pieces), output(output)
{
    nbSteps();
    switch (output->bitsPerComponent) {
    case 16:
        maxValue = 65535;
        break;
    case 32:
        maxValue = 1;
        break;
    default:
        maxValue = 255;
        break;
    }
}

ZICRenderPoisson::~ZICRenderPoisson() = default;

int ZICRenderPoisson::nbSteps()
{
    return rowSteps(output->height, rowsPerStep);
}

template <typename T>
void ZICRenderPoisson::composeRows(int W, int H, int steps)
{
    ZImageCached* labelMap = labels.get();
    forEachPieceRow(*pieces, H, W, rowsPerStep, steps, [&](const RenderBuffersList& row, int y, float* scratch) {
        composeRow<T>(row, y, W, scratch, *output, labelMap, maxValue, indexInAlpha);
    });
}

template <typename T>
void ZICRenderPoisson::blendBoundary(int W, int H)
{
    if (H < 3 || W < 3)
        return;
    ZImageCached& labelMap = *labels;
    const int threads = zic::regionThreads();
    ZOmpErrorCapture errors("blendBoundary");
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (int y = 1; y < H - 1; ++y) {
        // An exception may not leave an OpenMP region, so a row's error is captured here and
        // thrown after the loop. Rows can run in any order: labels are only read, and each row
        // writes its own output line.
        errors.run([&] {
            LockedLine above(labelMap, y - 1, false);
            LockedLine here(labelMap, y, false);
            LockedLine below(labelMap, y + 1, false);
            const uint16_t* a = above.as<const uint16_t>();
            const uint16_t* l = here.as<const uint16_t>();
            const uint16_t* b = below.as<const uint16_t>();
            LockedLine outLine;
            for (int x = 1; x < W - 1; ++x) {
                const uint16_t v = l[x];
                // Both sides of a change differ from a neighbour, so labels 1 1 2 2 along a row
                // mark the two middle pixels and the seam is two pixels wide.
                if (v == l[x + 1] && v == l[x - 1] && v == a[x] && v == b[x])
                    continue;
                if (!outLine.data())
                    outLine.lock(*output, y, true);
                redraw<T>(outLine.as<T>() + 4 * std::size_t(x), maxValue);
            }
        });
    }
    errors.rethrow();
}

void ZICRenderPoisson::run()
{
    const int W = output->width;
    const int H = output->height;
    const int bits = output->bitsPerComponent;
    // The guard refers to the member itself, so it also frees a map allocated after it, on a
    // normal return as on a throw.
    struct LabelsGuard
    {
        std::unique_ptr<ZImageCached>& labels;
        ~LabelsGuard() { labels.reset(); }
    } guard{labels};

    if (bits == 8 || bits == 16 || bits == 32) {
        if (output->componentsPerPixel != 4)
            throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
        zic::checkPieces(*pieces, W, bits, false);
    }
    if (markSeams)
        labels.reset(new ZImageCached(W, H, ZImage::Grey, 16));
    const int steps = nbSteps();
    zic::dispatchSample(bits, [&](auto tag) { composeRows<decltype(tag)>(W, H, steps); });
    if (labels && (bits == 8 || bits == 16 || bits == 32))
        zic::dispatchSample(bits, [&](auto tag) { blendBoundary<decltype(tag)>(W, H); });
}
