#pragma once
// A box of the output panorama to which one source picture contributes, with the tiles the
// preview renders into it.

#include "ZImage.h"

#include <QVector>

struct RenderPiece
{
    // Pixel rectangle, inclusive bounds (the piece covers x0 to x1 and y0 to y1).
    qint32 x0 = 0;
    qint32 x1 = 0;
    qint32 y0 = 0;
    qint32 y1 = 0;
    // The preview's colour-corrected float RGBA tile of the piece, (x1 - x0 + 1) x
    // (y1 - y0 + 1) pixels; empty until rendered.
    ZImage image2;
};

using RenderPieceTiles = QVector<RenderPiece*>;
