// Bilinear resampling and the whole-picture copy of cached pictures, line-parallel through the
// line locks so that neither picture is ever held whole.

#include "cached/ZImageCached.h"

#include "KernelContext.h"
#include "cached/ZImageCachedLine.h"
#include "cached/ZImageCachedWriters.h"
#include "ZImageErrors.h"
#include "ZOmp.h"

#include <cstring>
#include <type_traits>

namespace {

// Integer results are rounded (+ 0.5, then truncated and saturated); float ones are kept.
template <typename T>
inline T storeSample(float v)
{
    // The half is added before the cast, so an integer sample of 99.6 becomes 100.1 and is stored
    // as 100, where plain truncation would give 99.
    return zcw::saturated<T>(std::is_floating_point<T>::value ? v : v + 0.5f);
}

// T must be the sample type that both pictures store, because line data is reinterpreted as T
// without a check; ResizeBili makes that match before calling. Each destination line is built on
// its own from two source lines, so iterations share nothing but read-only source lines and may
// run in any order.
template <typename T>
void resizeLines(ZImageCached& source, ZImageCached& destination, bool wraps, float offsetX, float offsetY)
{
    constexpr float maximum = zcw::SampleScale<T>::value;
    const int channels = source.layout == 32 ? 4 : source.layout == 16 ? 3 : 1;
    const int ws = source.width;
    const int hs = source.height;
    const int wd = destination.width;
    const int hd = destination.height;
    // Source pixels per destination pixel: enlarging 100 columns to 200 gives 0.5, shrinking 200
    // to 100 gives 2. Even when shrinking, only four source pixels feed each result.
    const float scaleX = float(ws) / float(wd);
    const float scaleY = float(hs) / float(hd);

    // An exception must not leave an OpenMP loop body, so each iteration runs inside errors.run
    // and a failure is thrown again by rethrow after the loop.
    ZOmpErrorCapture errors("ResizeBili");
    // The block counts mirror what one iteration holds locked at once: one destination line and
    // two source lines. Keep them in step with the locks below.
    const int threads = cachedThreadCount(parallelThreads, blocksSpanned(destination, 1) + blocksSpanned(source, 2));
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int y = 0; y < hd; ++y) {
        errors.run([&] {
            ZCachedLineLock out(destination, y, true, "ZImageCached", __LINE__);
            // The tap names the two source lines, i0 and i1, and f, the weight of the second one.
            // Wrapping is passed on for columns only, never for lines.
            const zcw::GridTap row = zcw::gridRow(y, hs, offsetY, scaleY);
            const float fy = row.f;
            ZCachedLineLock top(source, row.i0, false, "ZImageCached", __LINE__);
            ZCachedLineLock bottom(source, row.i1, false, "ZImageCached", __LINE__);
            const T* s0 = reinterpret_cast<const T*>(top.data());
            const T* s1 = reinterpret_cast<const T*>(bottom.data());
            T* d = reinterpret_cast<T*>(out.data());

            for (int x = 0; x < wd; ++x) {
                const zcw::GridTap col = zcw::gridColumn(x, ws, wraps, offsetX, scaleX);
                const float fx = col.f;
                const T* a0 = s0 + std::size_t(col.i0) * channels;
                const T* b0 = s0 + std::size_t(col.i1) * channels;
                const T* a1 = s1 + std::size_t(col.i0) * channels;
                const T* b1 = s1 + std::size_t(col.i1) * channels;
                float v[4];
                for (int c = 0; c < channels; ++c) {
                    // Blends along the line first, then between the lines. With fx 0.25, samples
                    // 100 and 200 give 0.75 * 100 + 0.25 * 200 = 125.
                    const float upper = (1.0f - fx) * float(a0[c]) + fx * float(b0[c]);
                    const float lower = (1.0f - fx) * float(a1[c]) + fx * float(b1[c]);
                    v[c] = (1.0f - fy) * upper + fy * lower;
                }
                // With four channels, the colours are scaled up by the interpolated alpha and the
                // pixel becomes opaque. Halfway between an opaque 200 and an all-zero pixel,
                // colour is 100 and alpha half the maximum, so k is 0.5 and the result is 200 at
                // full alpha. The test avoids dividing by zero; a pixel with zero alpha keeps it.
                if (channels == 4 && v[3] != 0.0f) {
                    const float k = v[3] / maximum;
                    v[0] /= k;
                    v[1] /= k;
                    v[2] /= k;
                    v[3] = maximum;
                }
                T* px = d + std::size_t(x) * channels;
                for (int c = 0; c < channels; ++c)
                    px[c] = storeSample<T>(v[c]);
            }
            top.unlock();
            bottom.unlock();
            out.unlock();
        });
    }
    errors.rethrow();
}

} // namespace

// Fills the whole destination, whose existing size sets the scale. An unsupported sample depth or
// an invalid destination returns silently, while an invalid source or a differing format throws.
void ZImageCached::ResizeBili(ZImageCached& destination, bool wraps, float offsetX, float offsetY)
{
    if (bitsPerComponent != 8 && bitsPerComponent != 16 && bitsPerComponent != 32)
        return;
    // Resampling in place would read source lines that other iterations have already overwritten.
    if (&destination == this)
        throw ZException(zimg::invalidParameter(), zimg::location("ZImageCached", __LINE__));
    if (!destination.IsValid())
        return;
    if (!blocks || !IsValid())
        throw ZException(zimg::invalidBitmap(), zimg::location("ZImageCached", __LINE__));
    // The destination's lines are written with this picture's sample layout.
    if (!destination.blocks || destination.bitsPerComponent != bitsPerComponent
        || destination.componentsPerPixel != componentsPerPixel || destination.layout != layout)
        throw ZException(zimg::invalidParameter(), zimg::location("ZImageCached", __LINE__));

    switch (bitsPerComponent) {
    case 8:
        resizeLines<uint8_t>(*this, destination, wraps, offsetX, offsetY);
        break;
    case 16:
        resizeLines<uint16_t>(*this, destination, wraps, offsetX, offsetY);
        break;
    // Only 32 bits can arrive here, since other depths returned at the top.
    default:
        resizeLines<float>(*this, destination, wraps, offsetX, offsetY);
        break;
    }
}

// Replaces this picture with the source shifted right by dx and down by dy. A column of 0 or more
// makes that source column appear twice, widening the result by one; -1 copies plainly. Nothing
// here writes the dx columns and dy lines in front of the copied area.
void ZImageCached::Copy(const ZImageCached& source, int dx, int dy, int column)
{
    if (&source == this)
        throw ZException(zimg::invalidParameter(), zimg::location("ZImageCached", __LINE__));
    // The old content goes before the source is examined, so an empty source leaves this picture
    // empty, and so does a rejected argument.
    Release();
    const int ws = source.width;
    const int hs = source.height;
    if (ws < 1 || hs < 1 || !source.blocks)
        return;
    if (dx < 0 || dy < 0 || column < -1 || column >= ws)
        throw ZException(zimg::invalidParameter(), zimg::location("ZImageCached", __LINE__));

    ZImageCached& from = const_cast<ZImageCached&>(source);
    Allocate(dx + ws + (column >= 0 ? 1 : 0), dy + hs, source.layout, source.bitsPerComponent);
    // Read after Allocate has taken over the source's format, so one pixel size serves both
    // pictures.
    const std::size_t b = bytesPerPixel;
    const std::size_t shift = std::size_t(dx) * b;

    ZOmpErrorCapture errors("Copy");
    const int threads = cachedThreadCount(coreThreads, blocksSpanned(from, 1) + blocksSpanned(*this, 1));
    if (column < 0) {
        const std::size_t bytes = std::size_t(ws) * b;
#pragma omp parallel for schedule(static) num_threads(threads)
        for (int y = 0; y < hs; ++y) {
            errors.run([&] {
                ZCachedLineLock in(from, y, false, "ZImageCached", __LINE__);
                ZCachedLineLock out(*this, dy + y, true, "ZImageCached", __LINE__);
                std::memcpy(out.data() + shift, in.data(), bytes);
                in.unlock();
                out.unlock();
            });
        }
    } else {
        // The left part includes the chosen column, which is then written once more before the
        // rest. With four pixels A B C D and column 1, left covers A B, the repeat adds B and
        // right covers C D, giving A B B C D. For the last column right is 0 bytes.
        const std::size_t left = std::size_t(column + 1) * b;
        const std::size_t right = std::size_t(ws - column - 1) * b;
#pragma omp parallel for schedule(static) num_threads(threads)
        for (int y = 0; y < hs; ++y) {
            errors.run([&] {
                ZCachedLineLock in(from, y, false, "ZImageCached", __LINE__);
                ZCachedLineLock out(*this, dy + y, true, "ZImageCached", __LINE__);
                uint8_t* d = out.data() + shift;
                const uint8_t* s = in.data();
                std::memcpy(d, s, left);
                std::memcpy(d + left, s + std::size_t(column) * b, b);
                std::memcpy(d + left + b, s + left, right);
                in.unlock();
                out.unlock();
            });
        }
    }
    errors.rethrow();
}
