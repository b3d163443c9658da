/*
 * Blends pieces in frequency bands, so that coarse tone is mixed over long distances and fine
 * detail over short ones. run() splits the pieces level by level into detail and a half-size
 * low-pass, has the linear blend merge the details into that level's image, then adds the level
 * images up from coarse to fine. levelAreas predicts the same moves without touching pixels, so a
 * caller can ask coveredArea, allocate that rectangle and pass it to setOutput before run(). run()
 * uses up the pieces' images and positions and may lower the level count, so it works once per
 * object.
 */
#include "blend/ZICRenderMultiband.h"

#include "ZException.h"
#include "blend/ZICPieceRows.h"
#include "blend/ZICRenderLinear.h"
#include "blend/ZICWeightMaps.h"
#include "ZImage.h"
#include "cached/ZImageCached.h"
#include "ZOmp.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using zic::LockedLine;

namespace {

// Pieces the blender makes for one linear blend (a level's details, the residuals of the width
// alignment); they own their images, so the list frees everything on every way out.
struct OwnedPieces
{
    // Takes ownership of colour and weight.
    void add(int x, int y, ZImageCached* colour, ZImageCached* weight)
    {
        auto piece = std::make_unique<RenderBuffers>();
        piece->x = x;
        piece->y = y;
        piece->colourImage = colour;
        piece->weightImage = weight;
        list.append(piece.get());
        owned.push_back(std::move(piece));
    }
    void clear()
    {
        // The list holds bare pointers into owned, so it is emptied first.
        list.clear();
        owned.clear();
    }
    std::vector<std::unique_ptr<RenderBuffers>> owned;
    RenderBuffersList list;
};

// The piece gives up its colour and weight images to `keep` and takes the new ones.
void replaceImages(RenderBuffers& piece, OwnedPieces& keep, std::unique_ptr<ZImageCached> colour,
                   std::unique_ptr<ZImageCached> weight)
{
    // A preview that was the colour image itself goes with it.
    if (piece.previewImage == piece.colourImage)
        piece.previewImage = nullptr;
    // Hands over the old images at the piece's present position, so callers change x and y only
    // after this call.
    keep.add(piece.x, piece.y, piece.colourImage, piece.weightImage);
    piece.colourImage = colour.release();
    piece.weightImage = weight.release();
}

// Halving with the remainder's sign: (v - v % 2) / 2.
inline int halve(int v)
{
    // Rounds toward zero: 5 gives 2 and -3 gives -1.
    return (v - v % 2) / 2;
}

inline int scaled(int v, float s)
{
    // Rounds halves up for the non-negative sizes passed here: 1001 * 0.5 = 500.5 gives 501.
    return int(double(float(v) * s) + 0.5);
}

} // namespace

ZICRenderMultiband::ZICRenderMultiband(RenderBuffersList* pieces, ZImageCached* output, int levels, bool full360,
                                       bool reachesBottom, bool reachesTop, const std::atomic<bool>* abortFlag,
                                       QMutex* mutex)
    : ZICRenderAlgorithm(abortFlag, mutex), pieces(pieces), output(output), levels(1), full360(full360),
      reachesBottom(reachesBottom), reachesTop(reachesTop)
{
    this->levels = levelCountFor(*pieces, levels);
    // Kept apart because run() lowers levels on the aligned path, while the step count must stay
    // as announced.
    levelsAtConstruction = this->levels;
}

ZICRenderMultiband::~ZICRenderMultiband() = default;

int ZICRenderMultiband::levelCountFor(const RenderBuffersList& pieces, int setting)
{
    if (pieces.isEmpty())
        return 1;
    std::vector<int> sides;
    for (const RenderBuffers* p : pieces) {
        if (!p || !p->colourImage)
            throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
        sides.push_back(p->colourImage->width);
        sides.push_back(p->colourImage->height);
    }
    std::sort(sides.begin(), sides.end());
    // The upper median of all widths and heights sets the depth, so one odd piece does not. Pieces
    // of 1000 x 600 and 900 x 700 give 900, which is halved rounding up through 450, 225, 113, 57,
    // 29, 15 and 8 to 4: nine levels.
    int value = sides[sides.size() / 2];
    int automatic = 1;
    while (value > 4) {
        ++automatic;
        value = (value + 1) / 2;
    }
    // A positive setting is a ceiling on the automatic count; a negative one is taken off it. With
    // nine automatic levels, 5 gives 5, 20 gives 9 and -2 gives 7.
    if (setting > 0)
        return std::min(setting, automatic);
    if (setting < 0)
        return std::max(1, automatic + setting);
    return automatic;
}

void ZICRenderMultiband::setOutput(ZImageCached* image, int window, int height, const QRect& area)
{
    // Nothing is checked here: run() compares the rectangle with levelAreas and throws if they
    // disagree. A window width and height above zero make run() treat the output as placed.
    output = image;
    windowWidth = window;
    windowHeight = height;
    outputArea = area;
}

QRect ZICRenderMultiband::coveredArea(int window, int height) const
{
    // The answer rests on the pieces' current positions and on levels, both of which run()
    // changes, so it has to be asked for beforehand.
    const LevelAreas g = levelAreas(window, height);
    return g.areas.empty() ? QRect(0, 0, window, height) : g.output;
}

// The pieces' rectangles are followed through the pyramid as run() moves and pads them: the
// level images need only reach over the pieces of their level, since the linear blend writes
// nothing where no piece is and the collapse keeps a pixel without alpha empty. A level's
// rectangle starts at twice the next coarser one's left column and top row, so that the expand
// of one onto the other keeps the grid of the whole levels; taps beyond a rectangle then read
// pixels that are transparent in the whole level, which add nothing, as taps left out do.
ZICRenderMultiband::LevelAreas ZICRenderMultiband::levelAreas(int W, int H) const
{
    // Empty areas mean that no crop can be used and whole level images are needed. sizes and
    // aligned may already be filled in on such a return, so areas is the member to test.
    LevelAreas g;
    if (pieces->isEmpty() || W <= 0 || H <= 0)
        return g;
    struct Box
    {
        int x, y, w, h;
    };
    std::vector<Box> boxes;
    for (const RenderBuffers* p : *pieces) {
        if (!p || !p->colourImage || p->colourImage->bitsPerComponent == 32)
            return g;
        boxes.push_back({p->x, p->y, p->colourImage->width, p->colourImage->height});
    }
    bool wholeWidth = false;
    // The output: the pieces themselves (the aligned path's residuals), or the finest level.
    int ox0 = INT_MAX, oy0 = INT_MAX, ox1 = INT_MIN, oy1 = INT_MIN;
    bool outputWholeWidth = false;
    for (const Box& b : boxes) {
        if (b.x < 0 || b.y < 0 || b.w <= 0 || b.h <= 0 || b.y + b.h > H)
            return g;
        outputWholeWidth = outputWholeWidth || b.x + b.w > W || b.w >= W;
        ox0 = std::min(ox0, b.x);
        oy0 = std::min(oy0, b.y);
        ox1 = std::max(ox1, b.x + b.w);
        oy1 = std::max(oy1, b.y + b.h);
    }
    int L = levels;
    int SW = W, SH = H;
    if (full360 && L > 1) {
        // A closed turn needs widths that halve without a remainder. For W = 1000 and L = 5, P is
        // 16 and U is 1008, so the pyramid starts at Hw = 504 with four levels left: 504, 252,
        // 126, 63. W = 1024 is already a multiple of 16 and stays as it is.
        const qint64 P = qint64(1) << (L - 1);
        const qint64 U = W <= P ? P : P * ((W - 1) / P + 1);
        if (U != W) {
            g.aligned = true;
            const int Hw = int(U / 2);
            const float scale = float(Hw) / float(W);
            --L;
            for (Box& b : boxes) {
                const int nw = scaled(b.w, scale);
                const int nh = scaled(b.h, scale);
                wholeWidth = wholeWidth || nw == Hw;
                b = {int(float(b.x) * scale), int(float(b.y) * scale), nw, nh};
            }
            SW = Hw;
            SH = scaled(H, scale);
        }
    }
    const std::size_t levelCount = static_cast<std::size_t>(L);
    std::vector<int> bx0(levelCount), by0(levelCount), bx1(levelCount), by1(levelCount);
    // Follows run() step for step: pad except on the coarsest level, note the bounds, then halve
    // position and size. A change to the padding or rounding there has to be made here too, or the
    // crop no longer fits the pieces.
    for (int k = 0; k < L; ++k) {
        g.sizes.emplace_back(SW, SH);
        int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
        for (Box& b : boxes) {
            if (k + 1 < L) {
                const Padding pad = paddingFor(b.x, b.y, b.w, b.h, SW, SH, full360);
                if (pad.left != 0 || pad.right != 0 || pad.top != 0 || pad.bottom != 0) {
                    b.w += pad.left + pad.right;
                    b.h += pad.top + pad.bottom;
                    b.y -= pad.top;
                    if (pad.unroll) {
                        b.x = 0;
                        wholeWidth = true;
                    } else {
                        b.x -= pad.left;
                        // A left margin reaching past column 0 wraps round: x = 1 is padded by 3
                        // to -2 and stored as SW - 2. The piece then crosses the seam, so the
                        // level needs its whole width.
                        if (b.x < 0) {
                            b.x += SW;
                            wholeWidth = true;
                        }
                    }
                }
            }
            if (b.x + b.w > SW || b.w >= SW)
                wholeWidth = true;
            if (b.y < 0 || b.y + b.h > SH)
                return g;
            x0 = std::min(x0, b.x);
            y0 = std::min(y0, b.y);
            x1 = std::max(x1, std::min(SW, b.x + b.w));
            y1 = std::max(y1, b.y + b.h);
            if (k + 1 < L)
                b = {halve(b.x), halve(b.y), (b.w + 1) / 2, (b.h + 1) / 2};
        }
        bx0[std::size_t(k)] = x0;
        by0[std::size_t(k)] = y0;
        bx1[std::size_t(k)] = x1;
        by1[std::size_t(k)] = y1;
        SW = (SW + 1) / 2;
        SH = (SH + 1) / 2;
    }
    // Left and top from the coarsest level down, right and bottom from the finest up.
    auto span = [&](const std::vector<int>& lo, const std::vector<int>& hi, bool height, std::vector<int>& o,
                    std::vector<int>& e) {
        // Origins double from the coarsest level: 3 there gives 6 and 12 on the finer ones. Ends
        // go the other way, a coarser end being at least half the finer one rounded up (25 asks
        // for 13) and at most the level's size. If a range built this way misses part of the
        // pieces, the crop is given up.
        o.assign(std::size_t(L), 0);
        e.assign(std::size_t(L), 0);
        o[std::size_t(L - 1)] = lo[std::size_t(L - 1)];
        for (int k = L - 2; k >= 0; --k)
            o[std::size_t(k)] = 2 * o[std::size_t(k) + 1];
        for (int k = 0; k < L; ++k) {
            const int size = height ? g.sizes[std::size_t(k)].height() : g.sizes[std::size_t(k)].width();
            int end = hi[std::size_t(k)];
            if (k > 0)
                end = std::max(end, (e[std::size_t(k) - 1] + 1) / 2);
            e[std::size_t(k)] = std::min(size, end);
            if (o[std::size_t(k)] > lo[std::size_t(k)] || e[std::size_t(k)] < hi[std::size_t(k)])
                return false;
        }
        return true;
    };
    std::vector<int> yo, ye, xo, xe;
    if (!span(by0, by1, true, yo, ye))
        return LevelAreas();
    // A tap across a pole reads the column half a turn away: a level reaching a pole keeps
    // its whole width.
    for (int k = 0; k < L; ++k) {
        if (reachesTop && yo[std::size_t(k)] == 0)
            wholeWidth = true;
        if (reachesBottom && ye[std::size_t(k)] == g.sizes[std::size_t(k)].height())
            wholeWidth = true;
    }
    if (wholeWidth) {
        xo.assign(std::size_t(L), 0);
        xe.clear();
        for (const QSize& size : g.sizes)
            xe.push_back(size.width());
    } else if (!span(bx0, bx1, false, xo, xe)) {
        return LevelAreas();
    }
    // The corners below are inclusive, as QRect takes them, while the computed ends are exclusive;
    // hence the - 1.
    g.wholeWidth = wholeWidth;
    for (int k = 0; k < L; ++k)
        g.areas.emplace_back(QPoint(xo[std::size_t(k)], yo[std::size_t(k)]),
                             QPoint(xe[std::size_t(k)] - 1, ye[std::size_t(k)] - 1));
    if (g.aligned) {
        // On the aligned path the output is a separate image above the pyramid, so its rectangle
        // comes from the pieces' original boxes and not from level 0. A piece that crosses the
        // seam makes it span the window.
        if (outputWholeWidth) {
            ox0 = 0;
            ox1 = W;
        }
        g.output = QRect(QPoint(ox0, oy0), QPoint(std::min(W, ox1) - 1, std::min(H, oy1) - 1));
    } else {
        g.output = g.areas[0];
    }
    return g;
}

int ZICRenderMultiband::nbSteps()
{
    // Each level but the last reports two steps going down and one going up, and the last one
    // reports one: 2(L - 1) + 1 + (L - 1). Five levels give 13. The aligned path has one level
    // fewer but adds two steps before the pyramid and one after it, which gives the same total.
    return 3 * levelsAtConstruction - 2;
}

void ZICRenderMultiband::logarithmPass(float& smallest, float& largest)
{
    const int threads = zic::regionThreads();
    for (RenderBuffers* p : *pieces) {
        ZImageCached& image = *p->colourImage;
        const int W = image.width;
        // Each thread gathers its own extremes, starting from the range of the earlier pieces, so
        // the rows need no lock; they are merged after the region. The range ends up covering the
        // whole list.
        std::vector<float> lows(std::size_t(threads), smallest);
        std::vector<float> highs(std::size_t(threads), largest);
        ZOmpErrorCapture errors("run");
#pragma omp parallel for schedule(static) num_threads(threads)
        for (int y = 0; y < image.height; ++y) {
            errors.run([&] {
                const std::size_t t = std::size_t(omp_get_thread_num());
                float low = lows.at(t);
                float high = highs.at(t);
                LockedLine line(image, y, true);
                float* px = line.as<float>();
                for (int x = 0; x < W; ++x, px += 4) {
                    for (int k = 0; k < 3; ++k) {
                        double v = double(px[k]);
                        // The floor keeps the logarithm finite for zero and negative samples:
                        // ln(1e-5) is about -11.5. Not-a-number also fails both comparisons below,
                        // so it does not enter the range.
                        if (v < 1e-5)   // not-a-number stays
                            v = 1e-5;
                        const float l = float(std::log(v));
                        px[k] = l;
                        if (l < low)
                            low = l;
                        if (l > high)
                            high = l;
                    }
                }
                lows[t] = low;
                highs[t] = high;
            });
        }
        errors.rethrow();
        for (int t = 0; t < threads; ++t) {
            smallest = std::min(smallest, lows[std::size_t(t)]);
            largest = std::max(largest, highs[std::size_t(t)]);
        }
    }
}

void ZICRenderMultiband::exponentialPass(float smallest, float largest)
{
    const int threads = zic::regionThreads();
    const int W = output->width;
    ZOmpErrorCapture errors("run");
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int y = 0; y < output->height; ++y) {
        errors.run([&] {
            LockedLine line(*output, y, true);
            // Adding up the bands can overshoot the values that went in, so colours are held to
            // the pieces' logarithmic range before going back. Not-a-number comes out as the
            // smallest value, since std::max keeps its first argument when the comparison fails.
            // Alpha was not converted and is skipped.
            float* px = line.as<float>();
            for (int x = 0; x < W; ++x, px += 4)
                for (int k = 0; k < 3; ++k)
                    px[k] = std::exp(std::min(largest, std::max(smallest, px[k])));
        });
    }
    errors.rethrow();
}

ZICRenderMultiband::Padding ZICRenderMultiband::paddingFor(int x, int y, int w, int h, int SW, int SH, bool full360)
{
    Padding p;
    // The odd remainder is added to the margin so that the padded piece starts on an even column
    // and row, which makes the later halving exact: x = 7 gets 3 and starts at 4. Near the border
    // the margin is just what is there: x = 1 gets 1 and starts at 0.
    const int rx = x % 2;
    const int ry = y % 2;
    p.top = std::max(0, std::min(y, ry + 2));
    p.bottom = std::min(2, std::max(0, SH - y - h));
    if (!full360) {
        p.left = std::max(0, std::min(x, rx + 2));
        p.right = std::min(2, std::max(0, SW - x - w));
    } else if (rx + w + 4 <= SW - 1) {
        // Taken while at least one column of the turn stays free. With SW = 504 and rx = 1, a
        // width of 498 pads to 503 and fits; 499 would need 504 and is unrolled.
        p.left = rx + 2;
        p.right = 2;
    } else {
        // The padded piece would span the level: it becomes the whole level width, each pixel
        // on its own column.
        p.unroll = true;
        // Only the sum of left and right counts here, and it comes to SW - w in both cases:
        // copying an unrolled piece places pixels by x and ignores the left margin.
        p.left = rx + (SW - w) / 2;
        if (w + p.left > SW)
            p.left = 0;
        p.right = SW - w - p.left;
    }
    return p;
}

void ZICRenderMultiband::enlargePiece(RenderBuffers& piece, int SW, int SH)
{
    ZImageCached& colour = *piece.colourImage;
    const int x = piece.x;
    const int y = piece.y;
    const int w = colour.width;
    const int h = colour.height;
    const Padding padding = paddingFor(x, y, w, h, SW, SH, full360);
    const int top = padding.top;
    const int bottom = padding.bottom;
    const int left = padding.left;
    const int right = padding.right;
    const bool unroll = padding.unroll;
    if (left == 0 && right == 0 && top == 0 && bottom == 0)
        return;

    const int nw = w + left + right;
    const int nh = h + top + bottom;
    auto newColour = std::make_unique<ZImageCached>(nw, nh, colour.layout, colour.bitsPerComponent);
    std::unique_ptr<ZImageCached> newWeight;
    if (piece.weightImage)
        newWeight = std::make_unique<ZImageCached>(nw, nh, piece.weightImage->layout,
                                                   piece.weightImage->bitsPerComponent);

    const auto copyRow = [&](ZImageCached& from, ZImageCached& to, int r) {
        const std::size_t bpp = from.bytesPerPixel;
        LockedLine source(from, r, false);
        LockedLine target(to, top + r, true);
        if (!unroll) {
            std::memcpy(target.data() + std::size_t(left) * bpp, source.data(), std::size_t(w) * bpp);
            return;
        }
        // Columns past the level's right edge continue at column 0. With SW = 504, x = 400 and w =
        // 500, the first 104 pixels go to columns 400 to 503 and the other 396 to columns 0 to
        // 395.
        const int first = std::min(w, SW - x);
        std::memcpy(target.data() + std::size_t(x) * bpp, source.data(), std::size_t(first) * bpp);
        if (first < w)
            std::memcpy(target.data(), source.data() + std::size_t(first) * bpp, std::size_t(w - first) * bpp);
    };
    const int threads = zic::regionThreads();
    ZOmpErrorCapture errors("enlargePiece");
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (int r = 0; r < h; ++r) {
        errors.run([&] {
            copyRow(colour, *newColour, r);
            if (newWeight)
                copyRow(*piece.weightImage, *newWeight, r);
        });
    }
    // Leaves before the piece is changed: after a failed row it still has its old images, and the
    // new ones are freed by their owners.
    errors.rethrow();

    // The preview may be the colour image itself, and its pointer would dangle after the delete
    // below.
    if (piece.previewImage == piece.colourImage)
        piece.previewImage = nullptr;
    delete piece.colourImage;
    piece.colourImage = newColour.release();
    delete piece.weightImage;
    piece.weightImage = newWeight.release();
    if (unroll) {
        piece.x = 0;
    } else {
        piece.x = x - left;
        if (piece.x < 0)
            piece.x += SW;
    }
    piece.y = y - top;
}

void ZICRenderMultiband::run()
{
    if (pieces->isEmpty()) {
        // An empty list was given one level at construction, for which nbSteps() announces exactly
        // this one step.
        progress();
        return;
    }
    // The whole window, of which the output is the rectangle outputArea.
    const bool placed = windowWidth > 0 && windowHeight > 0;
    // Piece positions, wrapping and poles refer to the window, so the sizes below come from it
    // even when the output covers only a part.
    const int W = placed ? windowWidth : output->width;
    const int H = placed ? windowHeight : output->height;
    const int bits = output->bitsPerComponent;
    if (output->layout != ZImage::RGBA || (bits != 8 && bits != 16 && bits != 32))
        throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
    zic::checkPieces(*pieces, W, bits, false);

    // Level images over the pieces' reach only, for an output placed in its window.
    LevelAreas g;
    const QRect whole(0, 0, W, H);
    if (placed && outputArea != whole) {
        g = levelAreas(W, H);
        // Without a usable crop the whole window is needed, so a smaller output is then refused.
        // With one, the unaligned path uses the output itself as level 0 and asks for exactly that
        // rectangle; the aligned path accepts a larger one, as its level 0 is a separate image.
        const QRect needed = g.areas.empty() ? whole : g.output;
        if (output->width != outputArea.width() || output->height != outputArea.height()
            || !outputArea.contains(needed) || !whole.contains(outputArea)
            || (!g.aligned && !g.areas.empty() && outputArea != needed))
            throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
    }
    const bool cropped = !g.areas.empty();
    // Positions stay in whole-level coordinates while pieces are reduced, and are shifted to the
    // origin of the target image just before each linear blend.
    const QPoint outputOrigin = placed ? outputArea.topLeft() : QPoint(0, 0);
    auto levelOrigin = [&](std::size_t k) { return cropped ? g.areas[k].topLeft() : QPoint(0, 0); };
    auto shift = [](RenderBuffersList& list, QPoint origin) {
        for (RenderBuffers* p : list) {
            p->x -= origin.x();
            p->y -= origin.y();
        }
    };

    NormalizeWeights(*pieces, W, H);

    float smallest = 3.40282347e38f;
    float largest = 1.17549435e-38f;
    // Float pieces are blended as logarithms; exponentialPass undoes this at the end. It has to
    // come before the first reduction, so that details and low-pass are both taken in that scale.
    if (pieces->first()->colourImage->bitsPerComponent == 32)
        logarithmPass(smallest, largest);

    // Level images the blender makes; level 0 is the output itself unless the width is aligned.
    std::vector<std::unique_ptr<ZImageCached>> owned;
    std::vector<ZImageCached*> level;
    // The whole levels' sizes.
    std::vector<QSize> sizes;
    bool aligned = false;
    if (full360 && levels > 1) {
        const qint64 P = qint64(1) << (levels - 1);
        // The same arithmetic as in levelAreas: the two must agree, or the areas would belong to
        // other level sizes.
        const qint64 U = W <= P ? P : P * ((W - 1) / P + 1);
        if (U != W) {
            aligned = true;
            const int Hw = int(U / 2);
            const float s = float(Hw) / float(W);
            // The reduction to half the aligned width stands in for one halving, so the pyramid
            // below has one level less.
            --levels;
            OwnedPieces residuals;
            for (RenderBuffers* p : *pieces) {
                ZImageCached& colour = *p->colourImage;
                const int nw = scaled(colour.width, s);
                const int nh = scaled(colour.height, s);
                const bool wrap = nw == Hw;
                // The position is cut to a whole pixel and the rest goes to the resize as an
                // offset: x = 101 at s = 0.504 is 50.904, so nx = 50 and fx = 0.904. Enlarging
                // back uses the offset with its sign turned and divided by s, about -1.79
                // full-size pixels.
                const int nx = int(float(p->x) * s);
                const float fx = float(p->x) * s - float(nx);
                const int ny = int(float(p->y) * s);
                const float fy = float(p->y) * s - float(ny);
                auto reduced = std::make_unique<ZImageCached>(nw, nh, colour.layout, colour.bitsPerComponent);
                // The reduced image and weights must be made first, because the colour image is
                // overwritten by its own residual further down.
                colour.ResizeBiliOp(*reduced, ZImageCached::WriteReplace, wrap, fx, fy);
                std::unique_ptr<ZImageCached> reducedWeight;
                if (p->weightImage) {
                    reducedWeight = std::make_unique<ZImageCached>(nw, nh, ZImage::Grey, 8);
                    p->weightImage->ResizeBili(*reducedWeight, wrap, fx, fy);
                }
                // The piece becomes its residual: itself minus the reduced image enlarged back.
                reduced->ResizeBiliOp(colour, ZImageCached::WriteSubtract, wrap, -fx / s, -fy / s);
                replaceImages(*p, residuals, std::move(reduced), std::move(reducedWeight));
                p->x = nx;
                p->y = ny;
            }
            if (!progress())
                return;
            shift(residuals.list, outputOrigin);
            // This blender is a temporary whose progressStep is not connected, so its row steps do
            // not reach the caller; it shares the abort flag, which progress() tests next.
            ZICRenderLinear(&residuals.list, output, abortFlag, mutex).run();
            residuals.clear();
            if (!progress())
                return;
            sizes.emplace_back(Hw, scaled(H, s));
            const QSize size = cropped ? g.areas[0].size() : sizes.back();
            owned.push_back(std::make_unique<ZImageCached>(size.width(), size.height(), output->layout, bits));
            level.push_back(owned.back().get());
        }
    }
    if (!aligned) {
        // Level 0 is the caller's image here, so owned is one entry shorter than level. The way
        // back up pops entries from index 1 on, and those are owned on both paths.
        level.push_back(output);
        sizes.emplace_back(W, H);
    }

    for (int li = 0; li + 1 < levels; ++li) {
        ZImageCached& G = *level.back();
        const int SW = sizes.back().width();
        const int SH = sizes.back().height();
        OwnedPieces details;
        for (RenderBuffers* p : *pieces) {
            // Padding comes first because it can change width and position, and the wrap and pole
            // flags below are read from the padded piece. A piece that was unrolled to the level's
            // width is thereby filtered as a closed ring.
            enlargePiece(*p, SW, SH);
            ZImageCached& colour = *p->colourImage;
            const bool wrap = full360 && colour.width == SW;
            const bool bottom = reachesBottom && p->y + colour.height == SH;
            const bool top = reachesTop && p->y == 0;
            auto reduced = std::make_unique<ZImageCached>();
            colour.CreateHalf55(*reduced, wrap, bottom, top);
            std::unique_ptr<ZImageCached> reducedWeight;
            if (p->weightImage) {
                reducedWeight = std::make_unique<ZImageCached>();
                p->weightImage->CreateHalf55(*reducedWeight, wrap, bottom, top);
            }
            // The piece's image becomes this level's detail: itself minus its low-pass.
            reduced->CreateDouble55(colour, ZImageCached::WriteSubtract, wrap, bottom, top);
            replaceImages(*p, details, std::move(reduced), std::move(reducedWeight));
            // Done after replaceImages, so the detail keeps its position on this level while the
            // piece moves on to the next with its low-pass.
            p->x = halve(p->x);
            p->y = halve(p->y);
        }
        if (!progress())
            return;
        shift(details.list, levelOrigin(std::size_t(li)));
        ZICRenderLinear(&details.list, &G, abortFlag, mutex).run();
        // Frees this level's details before the next level image is allocated.
        details.clear();
        if (!progress())
            return;
        // Rounds up like the prediction in levelAreas: a level 63 wide is followed by one of 32.
        sizes.emplace_back((SW + 1) / 2, (SH + 1) / 2);
        const QSize size = cropped ? g.areas[std::size_t(li) + 1].size() : sizes.back();
        owned.push_back(std::make_unique<ZImageCached>(size.width(), size.height(), output->layout, bits));
        level.push_back(owned.back().get());
    }

    // After the loop the pieces hold just the remaining low-pass, which is blended as it is and
    // forms the base of the sum.
    shift(*pieces, levelOrigin(std::size_t(levels) - 1));
    ZICRenderLinear(pieces, level.back(), abortFlag, mutex).run();
    if (!progress())
        return;

    for (int i = levels - 2; i >= 0; --i) {
        // A coarser level image that stops short of the whole level's wrap or poles has only
        // transparent pixels there: its taps are left out.
        const std::size_t c = std::size_t(i) + 1;
        const bool wraps = full360 && (!cropped || g.wholeWidth);
        const bool bottom = reachesBottom && (!cropped || g.areas[c].bottom() + 1 == sizes[c].height());
        const bool top = reachesTop && (!cropped || g.areas[c].top() == 0);
        // The coarser image must already contain everything below it, hence the order from coarse
        // to fine. Once added it is no longer needed and is freed at once.
        level[c]->CreateDouble55(*level[std::size_t(i)], ZImageCached::WriteAdd, wraps, bottom, top);
        level.pop_back();
        owned.pop_back();
        if (!progress())
            return;
    }

    // The output holds only the blended residuals so far; adding the enlarged half-size result
    // completes it. For a placed output the resize is also told which parts of the two whole
    // images the rectangles stand for.
    if (aligned) {
        if (placed)
            level[0]->ResizeBiliOpWithin(*output, ZImageCached::WriteAdd, true, 0.0f, 0.0f,
                                         cropped ? g.areas[0] : QRect(QPoint(0, 0), sizes[0]), sizes[0],
                                         outputArea, QSize(W, H));
        else
            level[0]->ResizeBiliOp(*output, ZImageCached::WriteAdd, true, 0.0f, 0.0f);
        level.clear();
        owned.clear();
        progress();
    }

    // Comes last because the bands add up as logarithms; taking the exponential of a single band
    // would not give the colour.
    if (bits == 32)
        exponentialPass(smallest, largest);
}
