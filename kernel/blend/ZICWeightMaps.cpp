/*
 * Rewrites the 8-bit weights of overlapping pieces, multiplies float masks into a picture's alpha,
 * and works out how many column strips keep the number of pieces per strip within the memory pool.
 * Normalising and binarising share one path: weightRows spreads the output rows over threads, and
 * each row takes two passes, the first gathering per-column figures from its pieces into the
 * thread's scratch, the second writing weights from them. A piece may run past the right edge and
 * continue at column 0, which both Runs and the strip test allow for.
 */
#include "blend/ZICWeightMaps.h"

#include "KernelContext.h"
#include "ZException.h"
#include "blend/ZICPieceRows.h"
#include "blend/ZICRowKernels.h"
#include "ZImage.h"
#include "cached/ZImageCached.h"
#include "ZOmp.h"
#include "ZPoolMemManager.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <type_traits>
#include <vector>

using zic::LockedLine;
using zic::Sample;

// Keeps the list order, which binarizeRow relies on for numbering and ties. The lower end is
// exclusive: y = 10 and height 5 cover rows 10 to 14. The 64-bit sum cannot overflow.
RenderBuffersList PiecesAtRow(const RenderBuffersList& pieces, int row)
{
    RenderBuffersList result;
    for (RenderBuffers* p : pieces) {
        if (p->y <= row && qint64(row) < qint64(p->y) + p->colourImage->height)
            result.append(p);
    }
    return result;
}

namespace {

// Floats needed per thread. The product is tested in 64 bits first: width 1500000000 at two floats
// a column would be 3000000000, above INT_MAX, and throws.
int scratchCount(int width, int perColumn)
{
    if (qint64(width) * perColumn > INT_MAX)
        throw ZException(QStringLiteral("Not enough memory"), QStringLiteral("File: \"ZTools/ZOmp\" Line: 164"));
    return width * perColumn;
}

// The first run of a piece row ends at the output's right edge, the rest continues at 0.
struct Runs
{
    // With W = 1000, a piece at x = 900 of width 300 gives first = 100 and rest = 200, the latter
    // landing on columns 0 to 199. A piece that does not cross the edge has rest = 0.
    Runs(int x, int w, int W) : first(std::min(w, W - x)), rest(w - std::min(w, W - x)) {}
    int first;
    int rest;
};

// Shares 255 among the pieces covering a column: weights 100 and 50 sum to 150 and become 170 and
// 85. The added 1e-10 gives a lone piece 255 even when its weight was 0. Shares are rounded
// singly, so the total may differ from 255: four equal weights become 64 each.
template <typename T>
void normalizeRow(const RenderBuffersList& row, int Y, int W, float* S)
{
    std::fill(S, S + W, 0.0f);
    for (RenderBuffers* p : row) {
        const int r = Y - p->y;
        LockedLine weightLine(*p->weightImage, r, false);
        LockedLine colourLine(*p->colourImage, r, false);
        const uint8_t* w = weightLine.data();
        const T* px = colourLine.as<T>();
        const Runs runs(p->x, p->colourImage->width, W);
        // The kernels take no start column, so the wrapped rest is reached by shifting the
        // pointers: four samples a pixel in px, one in w, and S again from column 0.
        if constexpr (std::is_same<T, uint8_t>::value) {
            zic::normalizeSumRun8(px, w, runs.first, S + p->x);
            zic::normalizeSumRun8(px + 4 * std::size_t(runs.first), w + runs.first, runs.rest, S);
            continue;
        }
        const auto sum = [&](float* s, int from, int count) {
            for (int i = from; i < from + count; ++i, ++s)
                if (Sample<T>::covers(px[4 * i + 3]))
                    *s = float(double(*s) + (double(w[i]) + 1e-10));
        };
        sum(S + p->x, 0, runs.first);
        sum(S, runs.first, runs.rest);
        weightLine.unlock();
        colourLine.unlock();
    }
    // Needs a loop of its own, because a share depends on the finished column sum and no weight
    // may change before it has been added.
    for (RenderBuffers* p : row) {
        const int r = Y - p->y;
        LockedLine weightLine(*p->weightImage, r, true);
        LockedLine colourLine(*p->colourImage, r, false);
        uint8_t* w = weightLine.data();
        const T* px = colourLine.as<T>();
        const Runs runs(p->x, p->colourImage->width, W);
        if constexpr (std::is_same<T, uint8_t>::value) {
            zic::normalizeShareRun8(px, w, runs.first, S + p->x);
            zic::normalizeShareRun8(px + 4 * std::size_t(runs.first), w + runs.first, runs.rest, S);
            continue;
        }
        const auto share = [&](const float* s, int from, int count) {
            for (int i = from; i < from + count; ++i, ++s) {
                // The sum is 0 where no piece covers the column; the test also keeps the division
                // below defined.
                if (*s == 0.0f || !Sample<T>::covers(px[4 * i + 3]))
                    w[i] = 0;
                else
                    w[i] = uint8_t((double(w[i]) + 1e-10) / double(*s) * 255.0 + 0.5);
            }
        };
        share(S + p->x, 0, runs.first);
        share(S, runs.first, runs.rest);
        weightLine.unlock();
        colourLine.unlock();
    }
}

// Gives 255 to one piece at each covered column and 0 to the others. scratch holds 2 x W floats:
// the best weight so far, then the number of its piece. Numbers start at 1, so a winner of 0
// matches no piece.
template <typename T>
void binarizeRow(const RenderBuffersList& row, int Y, int W, float* scratch)
{
    float* best = scratch;
    float* winner = scratch + W;
    std::fill(scratch, scratch + 2 * std::size_t(W), 0.0f);
    float k = 0.0f;
    for (RenderBuffers* p : row) {
        k += 1.0f;
        const int r = Y - p->y;
        LockedLine weightLine(*p->weightImage, r, false);
        LockedLine colourLine(*p->colourImage, r, false);
        const uint8_t* w = weightLine.data();
        const T* px = colourLine.as<T>();
        const Runs runs(p->x, p->colourImage->width, W);
        const auto select = [&](int c0, int from, int count) {
            for (int i = from, c = c0; i < from + count; ++i, ++c) {
                if (!Sample<T>::covers(px[4 * i + 3]))
                    continue;
                // The 1e-10 lets a covered pixel of weight 0 beat the initial 0. It also settles
                // ties, as it is lost when v is stored as float: a second weight of 100 compares
                // as 100.0000000001 > 100, so the later piece wins. With weights of 0 the stored
                // float is slightly above 1e-10 and the earlier piece stays.
                const double v = double(w[i]) + 1e-10;
                if (v > double(best[c])) {
                    best[c] = float(v);
                    winner[c] = k;
                }
            }
        };
        select(p->x, 0, runs.first);
        select(0, runs.first, runs.rest);
        weightLine.unlock();
        colourLine.unlock();
    }
    k = 0.0f;
    // Must number the pieces in the same order as the first pass. Coverage needs no second look,
    // since a number enters winner only at covered pixels.
    for (RenderBuffers* p : row) {
        k += 1.0f;
        LockedLine weightLine(*p->weightImage, Y - p->y, true);
        uint8_t* w = weightLine.data();
        const Runs runs(p->x, p->colourImage->width, W);
        for (int i = 0; i < runs.first; ++i)
            w[i] = winner[p->x + i] == k ? 255 : 0;
        for (int i = runs.first; i < runs.first + runs.rest; ++i)
            w[i] = winner[i - runs.first] == k ? 255 : 0;
    }
}

// The row loop shared by NormalizeWeights and BinarizeWeights.
template <typename RowFn>
void weightRows(const RenderBuffersList& pieces, int width, int height, int perColumn, const char* region,
                RowFn rowFn)
{
    const int threads = zic::regionThreads();
    // Allocated ahead of the parallel loop, for as many threads as it uses. Buffers are reused
    // from row to row, so each row function clears its scratch first.
    ThreadBuffers buffers(scratchCount(width, perColumn), threads);
    buffers.allocate();
    ZOmpErrorCapture errors(region);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    // Rows are handed out singly because their cost varies with the pieces they meet. Each Y maps
    // to a different line of a piece, so threads do not write the same weights.
    for (int Y = 0; Y < height; ++Y) {
        errors.run([&] {
            const RenderBuffersList row = PiecesAtRow(pieces, Y);
            if (!row.isEmpty())
                rowFn(row, Y, buffers.local());
        });
    }
    errors.rethrow();
}

// The sample size of a list whose weights can be rewritten, or 0 when there is nothing to do.
int weightListBits(const RenderBuffersList& pieces, int width)
{
    // The first piece alone decides whether there is work: if it lacks an image or has another
    // sample size, the call ends without an error. The full list then goes to checkPieces.
    if (pieces.isEmpty() || !pieces.first() || !pieces.first()->colourImage || !pieces.first()->weightImage)
        return 0;
    const int bits = pieces.first()->colourImage->bitsPerComponent;
    if (bits != 8 && bits != 16 && bits != 32)
        return 0;
    zic::checkPieces(pieces, width, bits, true);
    return bits;
}

} // namespace

void NormalizeWeights(const RenderBuffersList& pieces, int width, int height)
{
    const int bits = weightListBits(pieces, width);
    zic::dispatchSample(bits, [&](auto tag) {
        using T = decltype(tag);
        weightRows(pieces, width, height, 1, "NormalizeWeights",
                   [&](const RenderBuffersList& row, int Y, float* s) { normalizeRow<T>(row, Y, width, s); });
    });
}

void BinarizeWeights(const RenderBuffersList& pieces, int width, int height)
{
    const int bits = weightListBits(pieces, width);
    zic::dispatchSample(bits, [&](auto tag) {
        using T = decltype(tag);
        weightRows(pieces, width, height, 2, "BinarizeWeights",
                   [&](const RenderBuffersList& row, int Y, float* s) { binarizeRow<T>(row, Y, width, s); });
    });
}

// ---- alpha masks ------------------------------------------------------------------------

namespace {

void checkMasks(const ZImageCached& image, const QVector<ZImageCached*>& masks)
{
    if (image.componentsPerPixel != 4 || image.layout != ZImage::RGBA)
        throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
    for (const ZImageCached* m : masks) {
        // A mask may be larger than the picture; alphaRows then reads its top-left part.
        if (!m || m->bitsPerComponent != 32 || m->componentsPerPixel != 1 || m->width < image.width
            || m->height < image.height)
            throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
    }
}

template <typename T>
inline T storeAlpha(float a)
{
    if constexpr (std::is_same<T, float>::value) {
        return a;
    } else {
        // Masks above 1 would otherwise wrap the sample; not-a-number gives 0.
        const float m = Sample<T>::maximum;
        // The cast below drops the fraction: 255 x 0.3 is stored as 76. Float samples take the
        // branch above and are not limited.
        const float c = a >= m ? m : (a > 0.0f ? a : 0.0f);
        return T(c);
    }
}

template <typename T, bool replace>
void alphaRows(ZImageCached& image, const QVector<ZImageCached*>& masks, float maximum, const char* region)
{
    const int threads = zic::regionThreads();
    const int H = image.height;
    const int W = image.width;
    const int n = masks.size();
    ZOmpErrorCapture errors(region);
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int Y = 0; Y < H; ++Y) {
        errors.run([&] {
            // Row Y of every mask stays locked while the picture's row is processed. An empty mask
            // list is allowed and leaves the starting alpha as the result.
            std::unique_ptr<LockedLine[]> maskLines(new LockedLine[std::size_t(n)]);
            std::vector<const float*> m(static_cast<std::size_t>(n), nullptr);
            for (int j = 0; j < n; ++j) {
                maskLines[j].lock(*masks[j], Y, false);
                m[j] = maskLines[j].as<const float>();
            }
            LockedLine imageLine(image, Y, true);
            T* px = imageLine.as<T>();
            for (int x = 0; x < W; ++x) {
                T& alpha = px[4 * x + 3];
                float a;
                if (replace) {
                    // Alpha 0 stays 0 whatever the masks hold. For float samples the assignment
                    // also turns -0.0 into 0.0.
                    if (alpha == T(0)) {
                        alpha = T(0);
                        continue;
                    }
                    // The old alpha is dropped: an 8-bit 40 under a mask of 0.5 becomes 127, from
                    // 255 x 0.5, while combining would give 20.
                    a = maximum;
                } else {
                    a = float(alpha);
                }
                for (int j = 0; j < n; ++j)
                    a = a * m[j][x];
                alpha = storeAlpha<T>(a);
            }
            for (int j = 0; j < n; ++j)
                maskLines[j].unlock();
            imageLine.unlock();
        });
    }
    errors.rethrow();
}

} // namespace

void ReplaceAlpha(ZImageCached& image, const QVector<ZImageCached*>& masks, float maximum)
{
    const int bits = image.bitsPerComponent;
    // Other sample sizes leave the picture as it is, and the masks are not checked either.
    if (bits != 8 && bits != 16 && bits != 32)
        return;
    checkMasks(image, masks);
    zic::dispatchSample(bits, [&](auto tag) {
        alphaRows<decltype(tag), true>(image, masks, maximum, "ReplaceAlpha");
    });
}

void CombineAlpha(ZImageCached& image, const QVector<ZImageCached*>& masks)
{
    const int bits = image.bitsPerComponent;
    if (bits != 8 && bits != 16 && bits != 32)
        return;
    checkMasks(image, masks);
    zic::dispatchSample(bits, [&](auto tag) {
        alphaRows<decltype(tag), false>(image, masks, 0.0f, "CombineAlpha");
    });
}

void ApplyAlphaMasks(ZImageCached& image, const QVector<ZImageCached*>& masks, bool replace)
{
    if (!replace) {
        CombineAlpha(image, masks);
        return;
    }
    // The starting alpha is full opacity in the picture's own sample range.
    switch (image.bitsPerComponent) {
    case 8:
        ReplaceAlpha(image, masks, 255.0f);
        break;
    case 16:
        ReplaceAlpha(image, masks, 65535.0f);
        break;
    case 32:
        ReplaceAlpha(image, masks, 1.0f);
        break;
    default:
        break;
    }
}

// ---- column strips ----------------------------------------------------------------------

int ColumnStripCount(const RenderBuffersList& pieces, int width, int height)
{
    if (pieces.isEmpty())
        return 1;
    zic::checkPieces(pieces, width, 0, false);
    const int blocks = ZPoolMemManager::instance()->blockCount();
    // Weight images halve the block count, as each piece then brings two images, and one block per
    // thread is held back: 100 blocks and 8 threads leave 50 - 8 = 42 pieces.
    const int budget = (pieces.first()->weightImage ? blocks / 2 : blocks) - zic::regionThreads();
    const int n = pieces.size();
    if (n <= budget)
        return 1;

    const int W = width;
    int result = 1;
    for (int Y = 0; Y < height; ++Y) {
        const RenderBuffersList row = PiecesAtRow(pieces, Y);
        // Both starting values exceed the budget and the second is smaller, so one strip is tried
        // for every row.
        int previous = n + 2;
        int current = n + 1;
        int j = 0;
        // Adds strips until the fullest one fits the budget or another strip brings no gain, which
        // ends the loop when wide pieces make the budget unreachable. With budget 3, counts of 5,
        // 4 and 4 stop at j = 3.
        while (current > budget && current < previous) {
            ++j;
            const int q = W / j;
            int fullest = 0;
            for (int s = 0; s < j; ++s) {
                const qint64 o = qint64(s) * q;
                // The last strip takes the remainder: W = 1000 in three strips gives 0 to 333, 333
                // to 666 and 666 to 1000.
                const qint64 m = s + 1 < j ? qint64(s + 1) * q : W;
                int count = 0;
                for (const RenderBuffers* p : row) {
                    const qint64 u = p->x;
                    const qint64 v = qint64(p->x) + p->colourImage->width;
                    // The second half tests the wrapped part by moving the strip right by W. With
                    // W = 1000, a piece from 900 to 1200 meets the strip 0 to 500, because 900 <
                    // 1500 and 1000 <= 1200. A piece ending exactly at the strip's start is
                    // counted too.
                    const bool meets = (u < m && o <= v) || (v > W && u < m + W && W + o <= v);
                    count += meets ? 1 : 0;
                }
                fullest = std::max(fullest, count);
            }
            previous = current;
            current = fullest;
        }
        // The row that needs the most strips decides for the whole picture.
        result = std::max(result, j);
    }
    return result;
}
