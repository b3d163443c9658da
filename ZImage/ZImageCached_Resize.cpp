// Bilinear resampling and the whole-picture copy of cached pictures, line-parallel through the
// line locks so that neither picture is ever held whole.

#include "ZImageCached.h"

#include "KernelContext.h"
#include "ZImageCachedLine.h"
#include "ZImageErrors.h"
#include "ZOmp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Sampling positions beyond this are reduced before they are turned into integers.
constexpr float kLargePosition = 1.0e9f;

// Holds the limits and the final conversion for each sample type, so resizeLines is written once
// for all three. The primary template is only declared, so another type does not compile.
template <typename T>
struct SampleTraits;
template <>
struct SampleTraits<uint8_t> {
    static constexpr float maximum = 255.0f;
    static constexpr float rounding = 0.5f;
    static uint8_t store(float v)
    {
        // Adding one half and then truncating rounds to nearest: 12.4 is stored as 12 and 12.5 as
        // 13.
        v += rounding;
        // The negated test also sends NaN to 0. Both range tests must precede the cast, because
        // converting a float outside the integer's range is undefined.
        if (!(v > 0.0f))
            return 0;
        return v >= maximum ? uint8_t(255) : uint8_t(v);
    }
};
template <>
struct SampleTraits<uint16_t> {
    static constexpr float maximum = 65535.0f;
    static constexpr float rounding = 0.5f;
    static uint16_t store(float v)
    {
        v += rounding;
        if (!(v > 0.0f))
            return 0;
        return v >= maximum ? uint16_t(65535) : uint16_t(v);
    }
};
template <>
struct SampleTraits<float> {
    static constexpr float maximum = 1.0f;
    static constexpr float rounding = 0.0f;
    // Floats are not clamped, so values below 0 or above 1 survive the resize.
    static float store(float v) { return v; }
};

// Source columns (ix, ix1) and weight fx of destination column x.
struct Column {
    int ix;
    int ix1;
    float fx;
};

// With ws = 100 and wraps, sx = 99.5 gives columns 99 and 0 with weight 0.5, and sx = 150.25 gives
// 50 and 51 with weight 0.25. Without wraps both positions give column 99 twice, so the weight no
// longer matters.
Column sourceColumn(int x, int ws, bool wraps, float offsetX, float scaleX)
{
    float sx = (float(x) - offsetX) * scaleX;
    if (sx < 0.0f)
        sx = wraps ? sx + float(ws) : 0.0f;
    if (wraps && (sx < 0.0f || sx >= 2.0f * float(ws))) {
        // Far outside the picture: bring the position back into the first turn.
        sx = sx - std::floor(sx / float(ws)) * float(ws);
        // Rounding can leave exactly ws here, and an infinite position becomes NaN in the
        // subtraction; both fall back to column 0.
        if (!(sx >= 0.0f) || sx >= float(ws))
            sx = 0.0f;
    }
    // Must come before int(sx), which is undefined for a float too large for int.
    if (!wraps && !(sx < kLargePosition))
        return {ws - 1, ws - 1, 0.0f};
    int ix = int(sx);
    const float fx = sx - float(ix);
    int ix1;
    if (ix < ws) {
        ix1 = ix + 1;
        if (ix1 >= ws)
            ix1 = wraps ? ix1 - ws : ws - 1;
    } else if (wraps) {
        ix -= ws;
        ix1 = ix + 1;
        if (ix1 >= ws)
            ix1 -= ws;
    } else {
        ix = ix1 = ws - 1;
    }
    return {ix, ix1, fx};
}

// Each pass writes one destination line and reads two source lines, so no two threads write the
// same line. Both pictures must have the same sample type and layout, which ResizeBili checks
// beforehand.
template <typename T>
void resizeLines(ZImageCached& source, ZImageCached& destination, bool wraps, float offsetX, float offsetY)
{
    using Traits = SampleTraits<T>;
    const int channels = source.layout == 32 ? 4 : source.layout == 16 ? 3 : 1;
    const int ws = source.width;
    const int hs = source.height;
    const int wd = destination.width;
    const int hd = destination.height;
    const float scaleX = float(ws) / float(wd);
    const float scaleY = float(hs) / float(hd);

    ZOmpErrorCapture errors("ResizeBili");
#pragma omp parallel for schedule(static) num_threads(parallelThreads)
    for (int y = 0; y < hd; ++y) {
        // An exception must not leave an OpenMP region, so each line runs inside the capture and a
        // failure is rethrown after the loop.
        errors.run([&] {
            ZCachedLineLock out(destination, y, true, "ZImageCached", __LINE__);
            float sy = std::max(0.0f, (float(y) - offsetY) * scaleY);
            if (!(sy < kLargePosition))
                sy = float(hs);
            const int iy = int(sy);
            const float fy = sy - float(iy);
            const int iy0 = std::min(iy, hs - 1);
            const int iy1 = std::min(iy + 1, hs - 1);
            ZCachedLineLock top(source, iy0, false, "ZImageCached", __LINE__);
            ZCachedLineLock bottom(source, iy1, false, "ZImageCached", __LINE__);
            const T* s0 = reinterpret_cast<const T*>(top.data());
            const T* s1 = reinterpret_cast<const T*>(bottom.data());
            T* d = reinterpret_cast<T*>(out.data());

            for (int x = 0; x < wd; ++x) {
                const Column col = sourceColumn(x, ws, wraps, offsetX, scaleX);
                const float fx = col.fx;
                const T* a0 = s0 + std::size_t(col.ix) * channels;
                const T* b0 = s0 + std::size_t(col.ix1) * channels;
                const T* a1 = s1 + std::size_t(col.ix) * channels;
                const T* b1 = s1 + std::size_t(col.ix1) * channels;
                float v[4];
                for (int c = 0; c < channels; ++c) {
                    const float upper = (1.0f - fx) * float(a0[c]) + fx * float(b0[c]);
                    const float lower = (1.0f - fx) * float(a1[c]) + fx * float(b1[c]);
                    v[c] = (1.0f - fy) * upper + fy * lower;
                }
                // The test avoids a division by zero. With 8-bit samples, a colour of 50 with a
                // fourth sample of 127.5 has k = 0.5 and becomes 100 with 255.
                if (channels == 4 && v[3] != 0.0f) {
                    const float k = v[3] / Traits::maximum;
                    v[0] /= k;
                    v[1] /= k;
                    v[2] /= k;
                    v[3] = Traits::maximum;
                }
                T* px = d + std::size_t(x) * channels;
                for (int c = 0; c < channels; ++c)
                    px[c] = Traits::store(v[c]);
            }
            top.unlock();
            bottom.unlock();
            out.unlock();
        });
    }
    errors.rethrow();
}

} // namespace

// The order of the checks decides the outcome: an unsupported depth returns silently before
// anything can throw, and an invalid destination returns silently even when this picture is
// invalid too.
void ZImageCached::ResizeBili(ZImageCached& destination, bool wraps, float offsetX, float offsetY)
{
    if (bitsPerComponent != 8 && bitsPerComponent != 16 && bitsPerComponent != 32)
        return;
    if (&destination == this)
        throw ZException(zimg::invalidParameter(), Z_LOCATION);
    if (!destination.IsValid())
        return;
    if (!blocks || !IsValid())
        throw ZException(zimg::invalidBitmap(), Z_LOCATION);
    // The destination's lines are written with this picture's sample layout.
    if (!destination.blocks || destination.bitsPerComponent != bitsPerComponent
        || destination.componentsPerPixel != componentsPerPixel || destination.layout != layout)
        throw ZException(zimg::invalidParameter(), Z_LOCATION);

    switch (bitsPerComponent) {
    case 8:
        resizeLines<uint8_t>(*this, destination, wraps, offsetX, offsetY);
        break;
    case 16:
        resizeLines<uint16_t>(*this, destination, wraps, offsetX, offsetY);
        break;
    default:
        resizeLines<float>(*this, destination, wraps, offsetX, offsetY);
        break;
    }
}

// Places the source dx columns from the left and dy lines from the top; the margin is not written
// here. A column of 0 or more is written twice, while -1 makes a plain copy.
void ZImageCached::Copy(const ZImageCached& source, int dx, int dy, int column)
{
    if (&source == this)
        throw ZException(zimg::invalidParameter(), Z_LOCATION);
    // The self-copy test has to come first, since releasing would drop the source. The old content
    // is gone even when the source is empty or the arguments are refused below.
    Release();
    const int ws = source.width;
    const int hs = source.height;
    if (ws < 1 || hs < 1 || !source.blocks)
        return;
    if (dx < 0 || dy < 0 || column < -1 || column >= ws)
        throw ZException(zimg::invalidParameter(), Z_LOCATION);

    ZImageCached& from = const_cast<ZImageCached&>(source);
    Allocate(dx + ws + (column >= 0 ? 1 : 0), dy + hs, source.layout, source.bitsPerComponent);
    const std::size_t b = bytesPerPixel;
    const std::size_t shift = std::size_t(dx) * b;

    ZOmpErrorCapture errors("Copy");
    if (column < 0) {
        const std::size_t bytes = std::size_t(ws) * b;
#pragma omp parallel for schedule(static) num_threads(coreThreads)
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
        // With ws = 5 and column = 2, left covers pixels 0 to 2 and right covers 3 and 4, so the
        // line becomes 0 1 2 2 3 4. For the last column right is 0.
        const std::size_t left = std::size_t(column + 1) * b;
        const std::size_t right = std::size_t(ws - column - 1) * b;
#pragma omp parallel for schedule(static) num_threads(coreThreads)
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
