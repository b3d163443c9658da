#pragma once
// Warped pieces shared by the blending benchmarks: six RGBA8 pieces with weight maps in two
// bands of three over an output twice as wide as high; neighbours overlap and the last piece
// wraps over the right edge. Each piece is also kept as plain pictures for peer libraries.

#include "render/RenderBuffers.h"
#include "ZImage.h"
#include "cached/ZImageCached.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace bench {

struct PieceSet
{
    int outputWidth = 0;
    int outputHeight = 0;
    std::vector<ZImage> colours;   // RGBA8
    std::vector<ZImage> weights;   // grey 8-bit
    std::vector<int> xs, ys;
};

// side: piece size; the output is (4 side) x (2 side).
inline const PieceSet& pieceSet(int side)
{
    static PieceSet set = [side] {
        PieceSet s;
        s.outputWidth = 4 * side;
        s.outputHeight = 2 * side;
        const int step = side * 17 / 20;
        const int xs[6] = {0, step, 2 * step, 2 * side + side / 4, 2 * side + side / 4 + step,
                           2 * side + side / 4 + 2 * step};
        std::mt19937 rng(77);
        for (int k = 0; k < 6; ++k) {
            ZImage c(side, side, ZImage::RGBA, 8);
            ZImage w(side, side, ZImage::Grey, 8);
            for (int y = 0; y < side; ++y) {
                uint8_t* cl = c.line(y);
                uint8_t* wl = w.line(y);
                for (int x = 0; x < side; ++x) {
                    const uint32_t r = rng();
                    cl[4 * x + 0] = uint8_t(r);
                    cl[4 * x + 1] = uint8_t(r >> 8);
                    cl[4 * x + 2] = uint8_t(40 * k + (x >> 4));
                    const int edge = std::min(std::min(x, side - 1 - x), std::min(y, side - 1 - y));
                    cl[4 * x + 3] = uint8_t(edge < 4 ? edge * 60 : 255);
                    wl[x] = uint8_t(std::min(255, edge));
                }
            }
            s.colours.push_back(std::move(c));
            s.weights.push_back(std::move(w));
            s.xs.push_back(xs[k] % s.outputWidth);
            s.ys.push_back(k < 3 ? 0 : side - side / 4);
        }
        return s;
    }();
    return set;
}

// The pieces as render records (cached copies of the pictures).
struct CachedPieces
{
    explicit CachedPieces(const PieceSet& set)
    {
        for (std::size_t k = 0; k < set.colours.size(); ++k) {
            auto p = std::make_unique<RenderBuffers>();
            p->number = qint16(k + 1);
            p->x = set.xs[k];
            p->y = set.ys[k];
            p->colourImage = new ZImageCached(set.colours[k]);
            p->weightImage = new ZImageCached(set.weights[k]);
            list.append(p.get());
            owned.push_back(std::move(p));
        }
    }
    std::vector<std::unique_ptr<RenderBuffers>> owned;
    RenderBuffersList list;
};

} // namespace bench
