// Band-wise bilinear resampling of RGBA cached pictures onto another picture's grid, combined
// with the destination pixels by a write mode. Each destination line needs only the two source
// lines around its position, so both pictures may be far larger than memory.

#include "cached/ZImageCached.h"

#include "KernelContext.h"
#include "cached/ZImageCachedLine.h"
#include "cached/ZImageCachedWriters.h"
#include "ZImageErrors.h"
#include "ZOmp.h"

namespace {

// Where source and destination lie in their wholes: the wholes' sizes and the pictures' first
// column and line inside them.
struct Placement
{
    // A destination part at destinationX 500 computes its column 0 as column 500 of the whole, so
    // parts processed separately fall on one common grid.
    int sourceWidth, sourceHeight, sourceX, sourceY;
    int destinationWidth, destinationHeight, destinationX, destinationY;
};

// Interpolates with alpha as an extra weight and hands the result to Writer, which combines it
// with the pixel already there. Both pictures must hold four samples of type T per pixel, with
// alpha last.
template <typename T, typename Writer>
void resizeLines(ZImageCached& source, ZImageCached& destination, bool wraps, float offsetX, float offsetY,
                 const Placement& at)
{
    const int W = at.sourceWidth;
    const int H = at.sourceHeight;
    const int dh = destination.height;
    const int dw = destination.width;
    // The scale comes from the wholes, not from the parts at hand. A whole of 1000 columns going
    // to 500 gives 2 even if this source part is only 100 wide; using part sizes would shift
    // neighbouring parts against each other.
    const float scaleX = float(W) / float(at.destinationWidth);
    const float scaleY = float(H) / float(at.destinationHeight);
    const int sw = source.width;
    const int sh = source.height;
    // A transparent pixel for taps outside the source.
    const T none[4] = {T(0), T(0), T(0), T(0)};

    ZOmpErrorCapture errors("ResizeBiliOp");
    const int threads = cachedThreadCount(parallelThreads, blocksSpanned(destination, 1) + blocksSpanned(source, 2));
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int y = 0; y < dh; ++y) {
        errors.run([&] {
            ZCachedLineLock out(destination, y, true, "ZImageCached", __LINE__);
            const zcw::GridTap row = zcw::gridRow(y + at.destinationY, H, offsetY, scaleY);
            const float fy = row.f;
            const int r0 = row.i0 - at.sourceY;
            const int r1 = row.i1 - at.sourceY;
            ZCachedLineLock top;
            ZCachedLineLock bottom;
            if (r0 >= 0 && r0 < sh)
                top.lock(source, r0, false, "ZImageCached", __LINE__);
            if (r1 >= 0 && r1 < sh)
                bottom.lock(source, r1, false, "ZImageCached", __LINE__);
            const T* s0 = reinterpret_cast<const T*>(top.data());
            const T* s1 = reinterpret_cast<const T*>(bottom.data());
            T* d = reinterpret_cast<T*>(out.data());
            const float gy = 1.0f - fy;
            // Takes a column of the whole and returns its pixel, or the transparent one when the
            // line was not locked or the column lies outside this part. Callers can therefore read
            // four samples without further checks.
            auto tap = [&](const T* line, int column) {
                const int c = column - at.sourceX;
                return line && c >= 0 && c < sw ? line + std::size_t(c) * 4 : none;
            };

            for (int x = 0; x < dw; ++x) {
                const zcw::GridTap col = zcw::gridColumn(x + at.destinationX, W, wraps, offsetX, scaleX);
                const float fx = col.f;
                const float gx = 1.0f - fx;
                const T* p00 = tap(s0, col.i0);
                const T* p01 = tap(s0, col.i1);
                const T* p10 = tap(s1, col.i0);
                const T* p11 = tap(s1, col.i1);
                // Each weight is alpha times the horizontal share, so a transparent pixel adds no
                // colour, whatever its colour samples hold.
                const float w00 = float(p00[3]) * gx;
                const float w01 = float(p01[3]) * fx;
                const float w10 = float(p10[3]) * gx;
                const float w11 = float(p11[3]) * fx;
                const float A = (w00 + w01) * gy + (w10 + w11) * fy;
                float v[4];
                // Dividing by A, the interpolated alpha, takes the alpha weighting out of the
                // colours again. Halfway between a pixel of colour 200, alpha 255 and a
                // transparent one on the same line, with fy 0, w00 and A are both 127.5, so colour
                // stays 200 and alpha is 127.5. If all four taps are transparent, A is 0 and the
                // division is skipped.
                if (A > 0.0f) {
                    for (int c = 0; c < 3; ++c)
                        v[c] = ((w00 * float(p00[c]) + w01 * float(p01[c])) * gy
                                + (w10 * float(p10[c]) + w11 * float(p11[c])) * fy)
                            / A;
                    v[3] = A;
                } else {
                    v[0] = v[1] = v[2] = v[3] = 0.0f;
                }
                // The values are still unrounded floats in the sample range of T.
                Writer::write(d + std::size_t(x) * 4, v);
            }
            top.unlock();
            bottom.unlock();
            out.unlock();
        });
    }
    errors.rethrow();
}

} // namespace

namespace {

// Settles sample type and write mode once, before the loops. The writer object serves only to
// carry its type into resizeLines, so no pixel has to test the mode.
void resizePlaced(ZImageCached& source, ZImageCached& destination, int mode, bool wraps, float offsetX,
                  float offsetY, const Placement& at)
{
    switch (source.bitsPerComponent) {
    case 8:
        zcw::withWriter<uint8_t>(mode, [&](auto writer) {
            resizeLines<uint8_t, decltype(writer)>(source, destination, wraps, offsetX, offsetY, at);
        });
        break;
    case 16:
        zcw::withWriter<uint16_t>(mode, [&](auto writer) {
            resizeLines<uint16_t, decltype(writer)>(source, destination, wraps, offsetX, offsetY, at);
        });
        break;
    default:
        zcw::withWriter<float>(mode, [&](auto writer) {
            resizeLines<float, decltype(writer)>(source, destination, wraps, offsetX, offsetY, at);
        });
        break;
    }
}

} // namespace

// Treats each picture as its own whole with its corner at 0, 0; all checks are left to
// ResizeBiliOpWithin.
void ZImageCached::ResizeBiliOp(ZImageCached& destination, int mode, bool wraps, float offsetX, float offsetY)
{
    ResizeBiliOpWithin(destination, mode, wraps, offsetX, offsetY, QRect(0, 0, width, height), QSize(width, height),
                       QRect(0, 0, destination.width, destination.height),
                       QSize(destination.width, destination.height));
}

// Each area says where its picture lies within its whole, in pixels of that whole. A source part
// need not cover every tap: whatever falls outside it counts as transparent, which fades the edges
// there.
void ZImageCached::ResizeBiliOpWithin(ZImageCached& destination, int mode, bool wraps, float offsetX, float offsetY,
                                      const QRect& sourceArea, const QSize& sourceWhole, const QRect& destinationArea,
                                      const QSize& destinationWhole)
{
    if (bitsPerComponent != 8 && bitsPerComponent != 16 && bitsPerComponent != 32)
        return;
    // Each area must have exactly its picture's size and lie inside its whole, because resizeLines
    // derives its line and column offsets from them. These tests come before the validity test, so
    // mismatched arguments throw even for an invalid destination.
    if (&destination == this || layout != ZImage::RGBA || destination.layout != ZImage::RGBA
        || destination.bitsPerComponent != bitsPerComponent || sourceArea.size() != QSize(width, height)
        || destinationArea.size() != QSize(destination.width, destination.height)
        || !QRect(QPoint(0, 0), sourceWhole).contains(sourceArea)
        || !QRect(QPoint(0, 0), destinationWhole).contains(destinationArea))
        throw ZException(zimg::invalidParameter(), zimg::location("ZImageCached", __LINE__));
    if (!destination.IsValid())
        return;
    if (!IsValid() || !blocks)
        throw ZException(zimg::invalidBitmap(), zimg::location("ZImageCached", __LINE__));
    // The braces fill Placement by position, so their order must follow its field order: source
    // before destination, and size before corner.
    resizePlaced(*this, destination, mode, wraps, offsetX, offsetY,
                 {sourceWhole.width(), sourceWhole.height(), sourceArea.x(), sourceArea.y(), destinationWhole.width(),
                  destinationWhole.height(), destinationArea.x(), destinationArea.y()});
}
