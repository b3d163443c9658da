#include "blend/ZICRenderMultiband.h"

#include "ZException.h"
#include "blend/ZICPieceRows.h"
#include "blend/ZICRenderLinear.h"
#include "blend/ZICWeightMaps.h"
#include "ZImage.h"
#include "cached/ZImageCached.h"
#include "ZOmp.h"

#include <algorithm>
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
    keep.add(piece.x, piece.y, piece.colourImage, piece.weightImage);
    piece.colourImage = colour.release();
    piece.weightImage = weight.release();
}

// Halving with the remainder's sign: (v - v % 2) / 2.
inline int halve(int v)
{
    return (v - v % 2) / 2;
}

inline int scaled(int v, float s)
{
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
    int value = sides[sides.size() / 2];
    int automatic = 1;
    while (value > 4) {
        ++automatic;
        value = (value + 1) / 2;
    }
    if (setting > 0)
        return std::min(setting, automatic);
    if (setting < 0)
        return std::max(1, automatic + setting);
    return automatic;
}

int ZICRenderMultiband::nbSteps()
{
    return 3 * levelsAtConstruction - 2;
}

void ZICRenderMultiband::logarithmPass(float& smallest, float& largest)
{
    const int threads = zic::regionThreads();
    for (RenderBuffers* p : *pieces) {
        ZImageCached& image = *p->colourImage;
        const int W = image.width;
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
            float* px = line.as<float>();
            for (int x = 0; x < W; ++x, px += 4)
                for (int k = 0; k < 3; ++k)
                    px[k] = std::exp(std::min(largest, std::max(smallest, px[k])));
        });
    }
    errors.rethrow();
}

void ZICRenderMultiband::enlargePiece(RenderBuffers& piece, int SW, int SH)
{
    ZImageCached& colour = *piece.colourImage;
    const int x = piece.x;
    const int y = piece.y;
    const int w = colour.width;
    const int h = colour.height;
    const int rx = x % 2;
    const int ry = y % 2;
    const int top = std::max(0, std::min(y, ry + 2));
    const int bottom = std::min(2, std::max(0, SH - y - h));
    int left;
    int right;
    bool unroll = false;
    if (!full360) {
        left = std::max(0, std::min(x, rx + 2));
        right = std::min(2, std::max(0, SW - x - w));
    } else if (rx + w + 4 <= SW - 1) {
        left = rx + 2;
        right = 2;
    } else {
        // The padded piece would span the level: it becomes the whole level width, each pixel
        // on its own column.
        unroll = true;
        left = rx + (SW - w) / 2;
        if (w + left > SW)
            left = 0;
        right = SW - w - left;
    }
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
    errors.rethrow();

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
        progress();
        return;
    }
    const int W = output->width;
    const int H = output->height;
    const int bits = output->bitsPerComponent;
    if (output->layout != ZImage::RGBA || (bits != 8 && bits != 16 && bits != 32))
        throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
    zic::checkPieces(*pieces, W, bits, false);

    NormalizeWeights(*pieces, W, H);

    float smallest = 3.40282347e38f;
    float largest = 1.17549435e-38f;
    if (pieces->first()->colourImage->bitsPerComponent == 32)
        logarithmPass(smallest, largest);

    // Level images the blender makes; level 0 is the output itself unless the width is aligned.
    std::vector<std::unique_ptr<ZImageCached>> owned;
    std::vector<ZImageCached*> level;
    bool aligned = false;
    if (full360 && levels > 1) {
        const qint64 P = qint64(1) << (levels - 1);
        const qint64 U = W <= P ? P : P * ((W - 1) / P + 1);
        if (U != W) {
            aligned = true;
            const int Hw = int(U / 2);
            const float s = float(Hw) / float(W);
            --levels;
            OwnedPieces residuals;
            for (RenderBuffers* p : *pieces) {
                ZImageCached& colour = *p->colourImage;
                const int nw = scaled(colour.width, s);
                const int nh = scaled(colour.height, s);
                const bool wrap = nw == Hw;
                const int nx = int(float(p->x) * s);
                const float fx = float(p->x) * s - float(nx);
                const int ny = int(float(p->y) * s);
                const float fy = float(p->y) * s - float(ny);
                auto reduced = std::make_unique<ZImageCached>(nw, nh, colour.layout, colour.bitsPerComponent);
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
            ZICRenderLinear(&residuals.list, output, abortFlag, mutex).run();
            residuals.clear();
            if (!progress())
                return;
            owned.push_back(std::make_unique<ZImageCached>(Hw, scaled(H, s), output->layout, bits));
            level.push_back(owned.back().get());
        }
    }
    if (!aligned)
        level.push_back(output);

    for (int li = 0; li + 1 < levels; ++li) {
        ZImageCached& G = *level.back();
        const int SW = G.width;
        const int SH = G.height;
        OwnedPieces details;
        for (RenderBuffers* p : *pieces) {
            enlargePiece(*p, SW, SH);
            ZImageCached& colour = *p->colourImage;
            const bool wrap = full360 && colour.width == G.width;
            const bool bottom = reachesBottom && p->y + colour.height == G.height;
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
            p->x = halve(p->x);
            p->y = halve(p->y);
        }
        if (!progress())
            return;
        ZICRenderLinear(&details.list, &G, abortFlag, mutex).run();
        details.clear();
        if (!progress())
            return;
        owned.push_back(std::make_unique<ZImageCached>((SW + 1) / 2, (SH + 1) / 2, output->layout, bits));
        level.push_back(owned.back().get());
    }

    ZICRenderLinear(pieces, level.back(), abortFlag, mutex).run();
    if (!progress())
        return;

    for (int i = levels - 2; i >= 0; --i) {
        level[std::size_t(i) + 1]->CreateDouble55(*level[std::size_t(i)], ZImageCached::WriteAdd, full360,
                                                  reachesBottom, reachesTop);
        level.pop_back();
        owned.pop_back();
        if (!progress())
            return;
    }

    if (aligned) {
        level[0]->ResizeBiliOp(*output, ZImageCached::WriteAdd, true, 0.0f, 0.0f);
        level.clear();
        owned.clear();
        progress();
    }

    if (bits == 32)
        exponentialPass(smallest, largest);
}
