/*
 * Combines tiles, each placed in the output by inclusive corners, as an alpha-weighted mean, as an
 * overlay where the last tile wins, as a two-band blend computed here on planes, or as a multiband
 * blend handed to ZICRenderMultiband. The first three share checkTiles; the multiband path has its
 * own checks, since it asks for matching sample sizes rather than 32-bit floats. Tiles may
 * overlap, so they are added one after another, and the mean spreads the rows of one tile over
 * threads, not the tiles. The passes of the two-band blend depend on their order, because later
 * ones read planes that earlier ones have overwritten.
 */
#include "blend/ZICTileBlend.h"

#include "KernelContext.h"
#include "ZException.h"
#include "blend/ZICPieceRows.h"
#include "blend/ZICPlanes.h"
#include "blend/ZICRenderMultiband.h"
#include "ZImage.h"
#include "cached/ZImageCached.h"
#include "ZOmp.h"

#include <QMutex>

#include <atomic>
#include <memory>
#include <vector>

namespace {

[[noreturn]] void invalid()
{
    throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
}

// Every tile lies inside the target and its image2 is a float RGBA picture of its rectangle.
void checkTiles(const RenderPieceTiles& tiles, const ZImage& target)
{
    if (!isFloatRgba(target))
        invalid();
    for (const RenderPiece* t : tiles) {
        // The corners are inclusive: x0 = 10 and x1 = 19 make a tile 10 wide, and x1 can be at
        // most width - 1. These bounds are tested first, which keeps the size arithmetic below
        // within int.
        if (!t || t->x0 < 0 || t->y0 < 0 || t->x1 < t->x0 || t->y1 < t->y0 || t->x1 >= target.width()
            || t->y1 >= target.height())
            invalid();
        if (!isFloatRgba(t->image2) || t->image2.width() != t->x1 - t->x0 + 1
            || t->image2.height() != t->y1 - t->y0 + 1)
            invalid();
    }
}

inline int tileWidth(const RenderPiece& t) { return t.x1 - t.x0 + 1; }
inline int tileHeight(const RenderPiece& t) { return t.y1 - t.y0 + 1; }

} // namespace

// ---- weighted accumulation --------------------------------------------------------------

void accumulateWeighted(const RenderPieceTiles& tiles, ZImage& accumulator)
{
    checkTiles(tiles, accumulator);
    const int threads = zic::regionThreads();
    for (const RenderPiece* t : tiles) {
        const int w = tileWidth(*t);
        // An exception must not leave an OpenMP region, so it is held and raised after the loop.
        // When a tile fails, the accumulator is left with sums that have not been divided.
        ZOmpErrorCapture errors("Blend_LinearBlend");
#pragma omp parallel for schedule(static) num_threads(threads)
        // The rows of one tile go to different accumulator rows, so no two threads write the same
        // pixel. Two tiles can share pixels, hence the serial loop over tiles.
        for (int y = t->y0; y <= t->y1; ++y) {
            errors.run([&] {
                const float* src = reinterpret_cast<const float*>(t->image2.line(y - t->y0));
                float* acc = reinterpret_cast<float*>(accumulator.line(y)) + std::size_t(t->x0) * 4;
                // For a pixel that starts at zero, colour 0.2 at alpha 0.5 and colour 0.8 at alpha
                // 1 sum to 0.9 with alpha 1.5; the division below makes that 0.6 with alpha 1.
                for (int i = 0; i < w; ++i, src += 4, acc += 4) {
                    const float a = src[3];
                    acc[0] = acc[0] + src[0] * a;
                    acc[1] = acc[1] + src[1] * a;
                    acc[2] = acc[2] + src[2] * a;
                    acc[3] = acc[3] + a;
                }
            });
        }
        errors.rethrow();
    }
    const int W = accumulator.width();
    ZOmpErrorCapture errors("Blend_LinearBlend");
#pragma omp parallel for schedule(static) num_threads(threads)
    // Has to wait for the last tile, because it replaces the alpha total with 1. It visits the
    // whole accumulator, so pixels outside the tiles that already held alpha are divided as well.
    for (int y = 0; y < accumulator.height(); ++y) {
        errors.run([&] {
            float* px = reinterpret_cast<float*>(accumulator.line(y));
            for (int x = 0; x < W; ++x, px += 4) {
                const float a = px[3];
                if (a == 0.0f)   // not-a-number counts as not 0
                    continue;
                px[0] = px[0] / a;
                px[1] = px[1] / a;
                px[2] = px[2] / a;
                px[3] = 1.0f;
            }
        });
    }
    errors.rethrow();
}

// ---- overlay ----------------------------------------------------------------------------

void overlayTiles(const RenderPieceTiles& tiles, ZImage& output)
{
    if (tiles.isEmpty())
        return;
    checkTiles(tiles, output);
    using namespace zplane;
    for (const RenderPiece* t : tiles) {
        const int w = tileWidth(*t);
        const int h = tileHeight(*t);
        MPlane mask(w, h);
        FPlane alpha(w, h);
        copy(channel(t->image2, 3, 0, 0, w, h), alpha.view());
        greaterThan(alpha.view(), 0.0f, mask.view());
        // Sets all four channels to 1 where the tile covers; the copies below then replace the
        // colours and leave alpha at 1. A half-transparent pixel therefore hides what lies beneath
        // instead of mixing with it.
        for (int c = 0; c < 4; ++c)
            fill(channel(output, c, t->x0, t->y0, w, h), mask.view(), 1.0f);
        for (int c = 0; c < 3; ++c)
            copy(channel(t->image2, c, 0, 0, w, h), channel(output, c, t->x0, t->y0, w, h), mask.view());
    }
}

// ---- two-band blend ---------------------------------------------------------------------

namespace {

constexpr int kGaussTaps = 31;
constexpr float kGaussSigma = 5.0f;

// The five planes of one tile: R, G, B, A and the detail weight.
struct TilePlanes
{
    TilePlanes(const RenderPiece& t)
        : w(tileWidth(t)), h(tileHeight(t)), r(w, h), g(w, h), b(w, h), a(w, h), weight(w, h)
    {
    }
    // w and h must stay declared before the planes: members are initialised in declaration order
    // and the planes take their size from them.
    int w, h;
    // r, g and b start as the tile's colours and hold its low-pass part after the detail loop. The
    // weight starts as a map of 0 and 1 and is softened there; a stays as loaded.
    zplane::FPlane r, g, b, a, weight;
    zplane::FView colour(int c) const { return c == 0 ? r.view() : c == 1 ? g.view() : b.view(); }
};

} // namespace

void blendTilesTwoBand(const RenderPieceTiles& tiles, ZImage& output)
{
    using namespace zplane;
    checkTiles(tiles, output);
    const int W = output.width();
    const int H = output.height();

    // Output-sized planes for the whole call.
    FPlane result[4] = {FPlane(W, H), FPlane(W, H), FPlane(W, H), FPlane(W, H)};
    FPlane sum[3] = {FPlane(W, H), FPlane(W, H), FPlane(W, H)};
    FPlane sumWeight(W, H);
    FPlane detail[3] = {FPlane(W, H), FPlane(W, H), FPlane(W, H)};
    FPlane maxAlpha(W, H);
    // The scratch planes, the detail planes and the masks are reused by every tile, which works in
    // their top-left corner. Nothing in them may be relied on once the next tile begins.
    FPlane scratch1(W, H);
    FPlane scratch2(W, H);
    FPlane gaussWork(W, H);
    MPlane mask1(W, H);
    MPlane mask2(W, H);
    for (auto& p : result)
        fill(p.view(), 0.0f);
    const auto clearSums = [&] {
        for (auto& p : sum)
            fill(p.view(), 0.0f);
        fill(sumWeight.view(), 0.0f);
    };
    clearSums();

    std::vector<std::unique_ptr<TilePlanes>> planes;
    for (const RenderPiece* t : tiles) {
        planes.push_back(std::make_unique<TilePlanes>(*t));
        TilePlanes& p = *planes.back();
        for (int c = 0; c < 3; ++c)
            copy(channel(t->image2, c, 0, 0, p.w, p.h), p.colour(c));
        copy(channel(t->image2, 3, 0, 0, p.w, p.h), p.a.view());
        fill(p.weight.view(), 0.0f);
    }
    fill(maxAlpha.view(), 0.0f);

    // The largest alpha at every pixel, then the tiles that hold it.
    for (int k = 0; k < tiles.size(); ++k) {
        const RenderPiece& t = *tiles[k];
        TilePlanes& p = *planes[std::size_t(k)];
        const FView m = maxAlpha.view(t.x0, t.y0, p.w, p.h);
        const MView mask = mask1.view(0, 0, p.w, p.h);
        // m is the part of the output-wide maximum under this tile. This loop must finish before
        // weights are set, or an early tile would keep pixels where a later one has more alpha.
        lessThan(m, p.a.view(), mask);
        copy(p.a.view(), m, mask);
    }
    for (int k = 0; k < tiles.size(); ++k) {
        const RenderPiece& t = *tiles[k];
        TilePlanes& p = *planes[std::size_t(k)];
        const MView equal = mask1.view(0, 0, p.w, p.h);
        const MView positive = mask2.view(0, 0, p.w, p.h);
        // Exact equality works because the maximum is a copy of one of these alphas. Tiles that
        // tie all get weight 1. The positive test excludes pixels where alpha 0 merely equals the
        // initial maximum.
        equalTo(p.a.view(), maxAlpha.view(t.x0, t.y0, p.w, p.h), equal);
        greaterThan(p.a.view(), 0.0f, positive);
        maskAnd(equal, positive, equal);
        fill(p.weight.view(), equal, 1.0f);
    }

    // Detail band.
    for (int k = 0; k < tiles.size(); ++k) {
        const RenderPiece& t = *tiles[k];
        TilePlanes& p = *planes[std::size_t(k)];
        const FView s1 = scratch1.view(0, 0, p.w, p.h);
        const FView n = scratch2.view(0, 0, p.w, p.h);
        const FView work = gaussWork.view(0, 0, p.w, p.h);
        const MView covered = mask1.view(0, 0, p.w, p.h);
        const MView other = mask2.view(0, 0, p.w, p.h);
        // Keeps the full colours, because the blur below overwrites the tile's planes.
        for (int c = 0; c < 3; ++c)
            copy(p.colour(c), detail[c].view(0, 0, p.w, p.h));
        // s1 becomes coverage: 1 wherever alpha is above 0, however faint. Its blur n tells how
        // much of the kernel falls on covered pixels; a share of 0 is set to 1 so that the
        // divisions stay defined.
        copy(p.a.view(), s1);
        greaterThan(p.a.view(), 0.0f, covered);
        fill(s1, covered, 1.0f);
        gaussian(s1, n, kGaussTaps, kGaussSigma, work);
        equalTo(n, 0.0f, other);
        fill(n, other, 1.0f);
        for (int c = 0; c < 3; ++c) {
            // Dividing by n undoes the fading at edges: where half the kernel lies on covered
            // pixels, a uniform 0.8 surrounded by 0 blurs to 0.4, and 0.4 / 0.5 restores 0.8.
            gaussian(p.colour(c), s1, kGaussTaps, kGaussSigma, work);
            divide(s1, n, p.colour(c));
        }
        gaussian(p.weight.view(), s1, kGaussTaps, kGaussSigma, work);
        divide(s1, n, p.weight.view());
        // The blur spreads values beyond the coverage; clearing them keeps the tile from
        // contributing where it has no pixels.
        maskNot(covered, other);
        for (int c = 0; c < 3; ++c)
            fill(p.colour(c), other, 0.0f);
        fill(p.weight.view(), other, 0.0f);
        for (int c = 0; c < 3; ++c) {
            const FView d = detail[c].view(0, 0, p.w, p.h);
            // Detail is colour less low-pass: 0.7 over 0.6 leaves 0.1. At uncovered pixels d still
            // holds the raw colour, which the zero weight keeps out of the sum.
            subtract(p.colour(c), d);
            addProduct(d, p.weight.view(), sum[c].view(t.x0, t.y0, p.w, p.h));
        }
        add(p.weight.view(), sumWeight.view(t.x0, t.y0, p.w, p.h));
    }
    // Adds a band's weighted mean to the result and clears the sums for the next band. Where no
    // tile gave weight, the zero sums are divided by 1 and add nothing. Alpha becomes 1 where
    // either band had weight.
    const auto closeBand = [&] {
        const MView empty = mask1.view();
        const MView some = mask2.view();
        equalTo(sumWeight.view(), 0.0f, empty);
        fill(sumWeight.view(), empty, 1.0f);
        for (int c = 0; c < 3; ++c) {
            divide(sum[c].view(), sumWeight.view(), scratch1.view());
            add(scratch1.view(), result[c].view());
        }
        maskNot(empty, some);
        fill(result[3].view(), some, 1.0f);
        clearSums();
    };
    closeBand();

    // Low-pass band.
    for (int k = 0; k < tiles.size(); ++k) {
        const RenderPiece& t = *tiles[k];
        TilePlanes& p = *planes[std::size_t(k)];
        // The colour planes now hold the low-pass part, so this loop cannot move ahead of the
        // detail loop. Values 0.4 at alpha 0.25 and 0.8 at alpha 0.75 average to 0.1 + 0.6 = 0.7,
        // which is added to the detail.
        for (int c = 0; c < 3; ++c)
            addProduct(p.colour(c), p.a.view(), sum[c].view(t.x0, t.y0, p.w, p.h));
        add(p.a.view(), sumWeight.view(t.x0, t.y0, p.w, p.h));
    }
    closeBand();

    for (int c = 0; c < 4; ++c)
        copy(result[c].view(), channel(output, c, 0, 0, W, H));
}

// ---- multiband blend --------------------------------------------------------------------

void blendTilesMultiband(const RenderPieceTiles& tiles, ZImage& output, int* levelsUsed)
{
    if (output.isEmpty() || output.bitmapType() != ZImage::RGBA)
        throw ZException(QStringLiteral("Invalid Bitmap"), Z_LOCATION);
    for (const RenderPiece* t : tiles) {
        if (!t || t->image2.isEmpty() || t->image2.bitmapType() != ZImage::RGBA)
            throw ZException(QStringLiteral("Invalid Bitmap"), Z_LOCATION);
        // Placement is tested with x0, y0 and the picture's own size; x1 and y1 are not used. The
        // 64-bit sums keep a large offset from wrapping past the test.
        if (t->image2.componentsPerPixel() < 4 || t->image2.bitsPerComponent() != output.bitsPerComponent()
            || t->x0 < 0 || t->y0 < 0 || qint64(t->x0) + t->image2.width() > output.width()
            || qint64(t->y0) + t->image2.height() > output.height())
            invalid();
    }

    ZImageCached cached(output);
    std::atomic<bool> abort{false};
    QMutex mutex;
    // Owns the buffers, while list holds plain pointers to them for the blender.
    std::vector<std::unique_ptr<RenderBuffers>> records;
    RenderBuffersList list;
    for (const RenderPiece* t : tiles) {
        auto record = std::make_unique<RenderBuffers>();
        record->x = t->x0;
        record->y = t->y0;
        ZImage weight;
        t->image2.extractAlpha(weight, 8);
        record->weightImage = new ZImageCached(weight);
        ZImage colour(t->image2);
        colour.clampChannel();
        record->colourImage = new ZImageCached(colour);
        list.append(record.get());
        records.push_back(std::move(record));
    }

    {
        // The inner scope ends the blender before the records it was given are released. Nothing
        // in this function sets the abort flag.
        ZICRenderMultiband blender(&list, &cached, -2, false, false, false, &abort, &mutex);
        if (levelsUsed)
            *levelsUsed = blender.levelCount();
        blender.run();
    }
    list.clear();
    records.clear();

    cached.ReadRect(0, 0, cached.width, cached.height, output);
    output.clampChannel();
}

// The row loops cast lines to float and step four samples a pixel, so both counts matter. A 32-bit
// sample is taken to be a float.
bool isFloatRgba(const ZImage& image)
{
    return !image.isEmpty() && image.bitmapType() == ZImage::RGBA && image.componentsPerPixel() == 4
           && image.bitsPerComponent() == 32;
}
