// Alpha operations of cached pictures: compositing over another cached picture, taking the
// alpha channel out and putting one in, one line at a time through the line locks.

#include "cached/ZImageCached.h"

#include "KernelContext.h"
#include "cached/ZImageCachedLine.h"
#include "cached/ZImageCachedWriters.h"
#include "ZImageErrors.h"
#include "ZOmp.h"

#include <algorithm>
#include <cstring>

namespace {

// The reported position is the fixed number the caller passes in, whereas the line locks further
// down report their own __LINE__.
[[noreturn]] void failBitmap(int line)
{
    zimg::fail(zimg::invalidBitmap(), "ZImageCached_Copy", line);
}

[[noreturn]] void failParameter(int line)
{
    zimg::fail(zimg::invalidParameter(), "ZImageCached_Copy", line);
}

// new = a * s + (1 - a) * d for the first `blended` of `channels` samples of w pixels.
template <typename T, int channels, int blended>
void blendLine(const float* opacity, const T* source, T* destination, int w)
{
    // opacity holds one float per pixel, so it is indexed by k alone, while source and destination
    // advance by channels samples.
    for (int k = 0; k < w; ++k) {
        const float a = opacity[k];
        const float b = 1.0f - a;
        const T* s = source + std::size_t(k) * channels;
        T* d = destination + std::size_t(k) * channels;
        // With channels 4 and blended 3, sample 3 of the destination is never written and keeps
        // its value. Integer results are truncated, not rounded: a = 0.5, s = 201, d = 100 gives
        // 150.5, stored as 150.
        for (int c = 0; c < blended; ++c)
            // Opacities above 1 (float sources) may leave the range: integers saturate.
            d[c] = zcw::saturated<T>(a * float(s[c]) + b * float(d[c]));
    }
}

template <typename T, int channels, int blended>
void blendLines(ZImageCached& opacity, ZImageCached& converted, ZImageCached& destination, int x, int y, int w, int h)
{
    // An exception may not leave the body of an OpenMP loop, so each line runs inside errors.run
    // and a failure is raised again by rethrow once the loop is over.
    ZOmpErrorCapture errors("BlendTo");
    // A thread pins one line of all three pictures at the same time, hence the sum of the three
    // block counts.
    const int threads = cachedThreadCount(
        coreThreads, blocksSpanned(opacity, 1) + blocksSpanned(converted, 1) + blocksSpanned(destination, 1));
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int i = 0; i < h; ++i) {
        errors.run([&] {
            ZCachedLineLock a(opacity, i, false, "ZImageCached_Copy", __LINE__);
            ZCachedLineLock s(converted, i, false, "ZImageCached_Copy", __LINE__);
            ZCachedLineLock d(destination, y + i, true, "ZImageCached_Copy", __LINE__);
            // The column offset is counted in samples of T: x = 10 with three 16-bit channels
            // skips 30 samples, or 60 bytes.
            blendLine<T, channels, blended>(reinterpret_cast<const float*>(a.data()),
                                            reinterpret_cast<const T*>(s.data()),
                                            reinterpret_cast<T*>(d.data()) + std::size_t(x) * channels, w);
            // On the normal path the locks are given back here; if a later lock throws, the
            // destructors release those already taken. unlock clears its pointer, so the
            // destructor does not release a line twice.
            a.unlock();
            s.unlock();
            d.unlock();
        });
    }
    errors.rethrow();
}

template <typename T>
void blendByLayout(int layout, ZImageCached& opacity, ZImageCached& converted, ZImageCached& destination, int x,
                   int y, int w, int h)
{
    switch (layout) {
    case ZImage::Grey:
        blendLines<T, 1, 1>(opacity, converted, destination, x, y, w, h);
        break;
    case ZImage::RGB:
        blendLines<T, 3, 3>(opacity, converted, destination, x, y, w, h);
        break;
    default:
        blendLines<T, 4, 3>(opacity, converted, destination, x, y, w, h);
        break;
    }
}

// Both pictures must have samples of type T and equal dimensions, because alpha is indexed with
// image's lines and columns. SetAlpha ensures this before calling.
template <typename T>
void setAlphaLines(ZImageCached& image, ZImageCached& alpha)
{
    const int w = image.width;
    ZOmpErrorCapture errors("SetAlpha");
    const int threads = cachedThreadCount(coreThreads, blocksSpanned(alpha, 1) + blocksSpanned(image, 1));
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int y = 0; y < image.height; ++y) {
        errors.run([&] {
            ZCachedLineLock in(alpha, y, false, "ZImageCached_Copy", __LINE__);
            ZCachedLineLock out(image, y, true, "ZImageCached_Copy", __LINE__);
            const T* a = reinterpret_cast<const T*>(in.data());
            T* p = reinterpret_cast<T*>(out.data());
            // Only the fourth sample of each pixel is replaced; the colour samples stay as they
            // are.
            for (int k = 0; k < w; ++k)
                p[std::size_t(k) * 4 + 3] = a[k];
            out.unlock();
            in.unlock();
        });
    }
    errors.rethrow();
}

} // namespace

void ZImageCached::BlendTo(ZImageCached* destination, int x, int y)
{
    if (!IsValid())
        failBitmap(350);
    if (!destination || !destination->IsValid())
        failParameter(351);
    if (!zimg::isStandardLayout(layout))
        failParameter(352);
    if (!zimg::isStandardLayout(destination->layout))
        failParameter(353);
    // The top-left pixel must lie inside the destination, so negative positions are refused, not
    // clipped. Clipping is then needed only at the right and bottom edges.
    if (x < 0 || x >= destination->width)
        failParameter(354);
    if (y < 0 || y >= destination->height)
        failParameter(355);
    if (destination == this)
        failParameter(351);

    // The sum is formed in 64 bits so that y + height cannot overflow. A picture 50 lines high
    // placed at y = 80 in a destination of 100 lines gives min(100, 130) - 80 = 20 lines.
    const int h = int(std::min<qint64>(destination->height, qint64(y) + height) - y);
    const int w = int(std::min<qint64>(destination->width, qint64(x) + width) - x);

    if (layout != ZImage::RGBA) {
        CropCopyTo(0, 0, w, h, destination, x, y);
        return;
    }

    // Alpha is taken as 32-bit float whatever the destination's depth, since blendLine reads its
    // weights as floats.
    ZImageCached opacity;
    ExtractAlpha(&opacity, 32);
    ZImageCached converted;
    // Converting beforehand lets blendLine use one sample type and one channel count for both
    // source and destination.
    CopyTo(&converted, destination->layout, destination->bitsPerComponent);

    switch (destination->bitsPerComponent) {
    case 8:
        blendByLayout<uint8_t>(destination->layout, opacity, converted, *destination, x, y, w, h);
        break;
    case 16:
        blendByLayout<uint16_t>(destination->layout, opacity, converted, *destination, x, y, w, h);
        break;
    default:
        blendByLayout<float>(destination->layout, opacity, converted, *destination, x, y, w, h);
        break;
    }
    opacity.Reset();
    converted.Reset();
}

void ZImageCached::ExtractAlpha(ZImageCached* destination, int bits)
{
    if (!IsValid())
        failBitmap(132);
    if (layout != ZImage::RGBA)
        failBitmap(133);
    if (!destination || destination == this)
        failParameter(134);

    // The result is built in a local picture and assigned only after rethrow, so a failed line
    // leaves destination untouched.
    ZImageCached alpha(width, height, ZImage::Grey, bits);
    const std::size_t lineBytes = std::size_t(alpha.stride);
    ZOmpErrorCapture errors("ExtractAlpha");
    const int threads = cachedThreadCount(coreThreads, blocksSpanned(*this, 1) + blocksSpanned(alpha, 1));
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int y = 0; y < height; ++y) {
        errors.run([&] {
            ZCachedLineLock in(*this, y, false, "ZImageCached_Copy", __LINE__);
            ZCachedLineLock out(alpha, y, true, "ZImageCached_Copy", __LINE__);
            {
                // line is built on the locked memory, so its scope closes before in is unlocked.
                const ZImage line(width, 1, layout, bitsPerComponent, false, in.data(), stride);
                ZImage grey;
                line.extractAlpha(grey, bits);
                // The two line lengths may differ by padding; copying the smaller keeps within
                // both buffers.
                std::memcpy(out.data(), grey.data(), std::min<std::size_t>(lineBytes, grey.bytesPerLine()));
            }
            in.unlock();
            out.unlock();
        });
    }
    errors.rethrow();
    *destination = alpha;
}

void ZImageCached::SetAlpha(ZImageCached* alpha)
{
    if (!IsValid())
        failBitmap(198);
    if (layout != ZImage::RGBA)
        failBitmap(199);
    if (!alpha || alpha->layout != ZImage::Grey)
        failBitmap(200);
    if (alpha->width != width)
        failParameter(201);
    if (alpha->height != height)
        failParameter(202);
    // Any other sample depth leaves the picture unchanged without raising an error.
    if (bitsPerComponent != 8 && bitsPerComponent != 16 && bitsPerComponent != 32)
        return;

    // Declared outside the if because source may point to it until the lines are written. The
    // caller's alpha picture is not itself converted.
    ZImageCached converted;
    ZImageCached* source = alpha;
    if (alpha->bitsPerComponent != bitsPerComponent) {
        alpha->CopyTo(&converted, ZImage::Grey, bitsPerComponent);
        source = &converted;
    }
    switch (bitsPerComponent) {
    case 8:
        setAlphaLines<uint8_t>(*this, *source);
        break;
    case 16:
        setAlphaLines<uint16_t>(*this, *source);
        break;
    default:
        setAlphaLines<float>(*this, *source);
        break;
    }
}
