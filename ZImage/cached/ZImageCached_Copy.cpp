// Copies, crops and conversions between cached pictures, one line at a time: each line pair is
// wrapped as two one-line ZImage records and converted by ZImage::copyRect.

#include "cached/ZImageCached.h"

#include "KernelContext.h"
#include "cached/ZImageCachedLine.h"
#include "ZImageErrors.h"
#include "ZOmp.h"

namespace {

[[noreturn]] void failBitmap(int line)
{
    zimg::fail(zimg::invalidBitmap(), "ZImageCached_Copy", line);
}

[[noreturn]] void failParameter(int line)
{
    zimg::fail(zimg::invalidParameter(), "ZImageCached_Copy", line);
}

} // namespace

// The destination is reshaped to this picture's size in the requested layout and depth, and
// CropCopyTo then converts the full area. The self check has to come before Allocate, which would
// otherwise reshape the picture about to be read.
void ZImageCached::CopyTo(ZImageCached* destination, int toLayout, int toBits)
{
    if (!IsValid())
        failBitmap(81);
    if (!zimg::isStandardLayout(layout))
        failBitmap(82);
    if (!destination || destination == this)
        failParameter(83);
    destination->Allocate(width, height, toLayout, toBits);
    CropCopyTo(0, 0, width, height, destination, 0, 0);
}

void ZImageCached::CropCopyTo(int srcX, int srcY, int w, int h, ZImageCached* destination, int dstX, int dstY)
{
    if (!IsValid())
        failBitmap(92);
    if (!zimg::isStandardBits(bitsPerComponent))
        failBitmap(93);
    if (!zimg::isStandardLayout(layout))
        failBitmap(94);
    if (!destination || !destination->IsValid())
        failParameter(96);
    if (!zimg::isStandardLayout(destination->layout))
        failParameter(97);
    if (!zimg::isStandardBits(destination->bitsPerComponent))
        failParameter(98);
    if (dstX < 0)
        failParameter(100);
    if (dstY < 0)
        failParameter(101);
    if (srcX < 0)
        failParameter(102);
    if (srcY < 0)
        failParameter(103);
    if (destination == this)
        failParameter(104);

    // Only the destination's right and bottom edges shorten the rectangle; with dstX 90, w 20 and
    // a destination 100 wide, w becomes 10. The sums are taken in 64 bits so that a large offset
    // plus size cannot wrap.
    if (qint64(dstX) + w > destination->width)
        w = destination->width - dstX;
    if (qint64(dstY) + h > destination->height)
        h = destination->height - dstY;
    if (h <= 0)
        return;
    // The clipped rectangle must lie inside this picture.
    if (qint64(srcY) + h > height || (w > 0 && qint64(srcX) + w > width))
        failParameter(106);

    ZImageCached& target = *destination;
    ZOmpErrorCapture errors("CropCopyTo");
    // A thread holds one source line and one target line locked together, so the blocks of both
    // count towards its share.
    const int threads = cachedThreadCount(parallelThreads, blocksSpanned(*this, 1) + blocksSpanned(target, 1));
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int i = 0; i < h; ++i) {
        // An exception may not leave an OpenMP region, so it is caught per line here and thrown
        // again after the loop.
        errors.run([&] {
            ZCachedLineLock in(*this, srcY + i, false, "ZImageCached_Copy", __LINE__);
            ZCachedLineLock out(target, dstY + i, true, "ZImageCached_Copy", __LINE__);
            {
                // Each record starts at its locked line, so both y arguments are 0 and only the x
                // offsets remain. The inner braces end the records before the memory they point to
                // is unlocked.
                const ZImage from(width, 1, layout, bitsPerComponent, false, in.data(), stride);
                ZImage to(target.width, 1, target.layout, target.bitsPerComponent, false, out.data(), target.stride);
                ZImage::copyRect(from, srcX, 0, w, 1, to, dstX, 0);
            }
            in.unlock();
            out.unlock();
        });
    }
    errors.rethrow();
}
