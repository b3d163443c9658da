/*
 * Checks a piece list against its output and gives row loops scoped access to lines of cached
 * images. checkPieces throws on a misfit before a row is touched; LockedLine then pairs a
 * successful LockLine with one UnlockLine. The blends size their parallel regions and scratch
 * buffers with regionThreads.
 */
#include "blend/ZICPieceRows.h"

#include "KernelContext.h"
#include "ZException.h"
#include "ZImage.h"

#include <algorithm>

namespace zic {

int regionThreads()
{
    return std::max(1, parallelThreads);
}

void LockedLine::lock(ZImageCached& image, int y, bool write)
{
    // Gives back the held line first, so one object can move from line to line and a throw below
    // leaves it empty.
    unlock();
    if (y < 0 || y >= image.height)
        throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
    uint8_t* line = image.LockLine(y, write);
    if (!line)
        throw ZException(QStringLiteral("Invalid Bitmap"), Z_LOCATION);
    m_image = &image;
    m_y = y;
    m_line = line;
}

void LockedLine::unlock()
{
    if (m_image)
        m_image->UnlockLine(m_y);
    m_image = nullptr;
    m_line = nullptr;
}

void checkPieces(const RenderBuffersList& pieces, int width, int bits, bool requireWeights)
{
    const auto invalid = [] { throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION); };
    if (pieces.isEmpty())
        return;
    if (bits == 0) {
        if (!pieces.first() || !pieces.first()->colourImage)
            invalid();
        bits = pieces.first()->colourImage->bitsPerComponent;
        if (bits != 8 && bits != 16 && bits != 32)
            invalid();
    }
    for (const RenderBuffers* p : pieces) {
        if (!p || !p->colourImage)
            invalid();
        const ZImageCached& colour = *p->colourImage;
        if (colour.layout != ZImage::RGBA || colour.componentsPerPixel != 4 || colour.bitsPerComponent != bits)
            invalid();
        // A piece may cross the right edge: width 1000, x 900 and a piece of 300 is accepted and
        // wraps 200 columns to 0.
        if (p->x < 0 || p->x >= width || colour.width > width)
            invalid();
        const ZImageCached* weight = p->weightImage;
        if (!weight) {
            if (requireWeights)
                invalid();
            continue;
        }
        if (weight->bytesPerPixel != 1 || weight->width < colour.width || weight->height < colour.height)
            invalid();
    }
}

} // namespace zic
