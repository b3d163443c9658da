#pragma once
// A synthetic bracketed view for the anti-ghosting tests, and the reduction of a piece onto the
// cut grid as the render's piece loop makes it.

#include "kernel/tests/RenderTestSupport.h"

#include <algorithm>
#include <cmath>

namespace rendertest {

// Reduces a piece by R with the phases of its position, as the render's piece loop does.
inline void reduce(RenderBuffers* piece, int R)
{
    piece->previewFactor = R;
    piece->previewX = piece->x / R;
    piece->previewY = piece->y / R;
    piece->previewImage = new ZImageCached();
    piece->colourImage->CreatePreview(*piece->previewImage, R, piece->x % R, piece->y % R);
}

// One scene, three brackets at 0.5, 1 and 2 times its radiance in 8 bits: a bright patch that
// clips in the longest bracket and a dark square that sits elsewhere in the middle bracket.
struct BracketScene
{
    static constexpr int W = 120, H = 60, side = 16;
    static constexpr int patchX0 = 10, patchX1 = 40, patchY0 = 10, patchY1 = 50;
    static constexpr int squareY = 22, squareX = 60, movedX = 88;
    const double gains[3] = {0.5, 1.0, 2.0};

    static bool inSquare(int x, int y, int x0) { return x >= x0 && x < x0 + side && y >= squareY && y < squareY + side; }

    double radiance(int x, int y, int bracket) const
    {
        const int square = bracket == 1 ? movedX : squareX;
        if (inSquare(x, y, square))
            return 0.05;
        if (x >= patchX0 && x < patchX1 && y >= patchY0 && y < patchY1)
            return 0.8;
        return 0.15 + 0.3 * x / (W - 1);
    }

    std::unique_ptr<RenderBuffers> bracket(int b) const
    {
        auto piece = makePiece(0, 0, W, H, 8, {0, 0, 0, 255});
        piece->picture = b;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const double r = radiance(x, y, b) * gains[b] * 255.0;
                auto clip = [](double v) { return std::min(255.0, std::floor(v + 0.5)); };
                setPixel(*piece->colourImage, x, y, {clip(r), clip(0.9 * r), clip(0.8 * r), 255});
            }
        return piece;
    }
};


} // namespace rendertest
