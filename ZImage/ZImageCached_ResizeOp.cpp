// Band-wise bilinear resampling of RGBA cached pictures onto another picture's grid, combined
// with the destination pixels by a write mode. Each destination line needs only the two source
// lines around its position, so both pictures may be far larger than memory.

#include "ZImageCached.h"

#include "KernelContext.h"
#include "ZImageCachedLine.h"
#include "ZImageCachedWriters.h"
#include "ZImageErrors.h"
#include "ZOmp.h"

#include <algorithm>
#include <cmath>

namespace {

// Beyond this a position is not turned into an integer.
constexpr float kLargePosition = 1.0e9f;

// xs - trunc(xs), also for positions past the picture (whose pair is then clamped).
inline float fraction(float xs)
{
    return xs < kLargePosition ? xs - float(int(xs)) : 0.0f;
}

struct ColumnPair {
    int c0;
    int c1;
    float fx;
};

// Source columns and weight of destination column x. Destination pixel corners are aligned
// with the source's: x maps to (x - offsetX) x scale.
ColumnPair columnPair(int x, int W, bool wraps, float offsetX, float scaleX)
{
    float xs = (float(x) - offsetX) * scaleX;
    if (xs < 0.0f)
        xs = wraps ? xs + float(W) : 0.0f;
    if (wraps && !(xs >= 0.0f && xs < 2.0f * float(W))) {
        // Beyond the single wrap the callers' offsets reach: bring the position back into the
        // picture instead of reading outside it.
        xs = xs - std::floor(xs / float(W)) * float(W);
        if (!(xs >= 0.0f && xs < float(W)))
            xs = 0.0f;
    }
    if (!wraps && !(xs < float(W)))
        return {W - 1, W - 1, fraction(xs)};
    int x0 = int(xs);
    const float fx = xs - float(x0);
    int x1;
    if (x0 < W) {
        x1 = x0 + 1;
        if (x1 >= W)
            x1 = wraps ? x1 - W : W - 1;
    } else {
        // Only with wraps: W <= xs < 2W.
        x0 -= W;
        x1 = x0 + 1;
        if (x1 >= W)
            x1 -= W;
    }
    return {x0, x1, fx};
}

template <typename T, typename Writer>
void resizeLines(ZImageCached& source, ZImageCached& destination, bool wraps, float offsetX, float offsetY)
{
    const int W = source.width;
    const int H = source.height;
    const int dw = destination.width;
    const int dh = destination.height;
    const float scaleX = float(W) / float(dw);
    const float scaleY = float(H) / float(dh);

    ZOmpErrorCapture errors("ResizeBiliOp");
#pragma omp parallel for schedule(static) num_threads(parallelThreads)
    for (int y = 0; y < dh; ++y) {
        errors.run([&] {
            ZCachedLineLock out(destination, y, true, "ZImageCached_ResizeOp", __LINE__);
            float ys = (float(y) - offsetY) * scaleY;
            if (!(ys > 0.0f))
                ys = 0.0f;
            int y0, y1;
            float fy;
            if (ys < float(H)) {
                y0 = int(ys);
                fy = ys - float(y0);
                y0 = std::min(y0, H - 1);
                y1 = std::min(y0 + 1, H - 1);
            } else {
                y0 = y1 = H - 1;
                fy = fraction(ys);
            }
            ZCachedLineLock top(source, y0, false, "ZImageCached_ResizeOp", __LINE__);
            ZCachedLineLock bottom(source, y1, false, "ZImageCached_ResizeOp", __LINE__);
            const T* s0 = reinterpret_cast<const T*>(top.data());
            const T* s1 = reinterpret_cast<const T*>(bottom.data());
            T* d = reinterpret_cast<T*>(out.data());
            const float gy = 1.0f - fy;

            for (int x = 0; x < dw; ++x) {
                const ColumnPair col = columnPair(x, W, wraps, offsetX, scaleX);
                const float fx = col.fx;
                const float gx = 1.0f - fx;
                const T* p00 = s0 + std::size_t(col.c0) * 4;
                const T* p01 = s0 + std::size_t(col.c1) * 4;
                const T* p10 = s1 + std::size_t(col.c0) * 4;
                const T* p11 = s1 + std::size_t(col.c1) * 4;
                const float w00 = float(p00[3]) * gx;
                const float w01 = float(p01[3]) * fx;
                const float w10 = float(p10[3]) * gx;
                const float w11 = float(p11[3]) * fx;
                const float A = (w00 + w01) * gy + (w10 + w11) * fy;
                float v[4];
                if (A > 0.0f) {
                    for (int c = 0; c < 3; ++c)
                        v[c] = ((w00 * float(p00[c]) + w01 * float(p01[c])) * gy
                                + (w10 * float(p10[c]) + w11 * float(p11[c])) * fy)
                            / A;
                    v[3] = A;
                } else {
                    v[0] = v[1] = v[2] = v[3] = 0.0f;
                }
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

void ZImageCached::ResizeBiliOp(ZImageCached& destination, int mode, bool wraps, float offsetX, float offsetY)
{
    if (bitsPerComponent != 8 && bitsPerComponent != 16 && bitsPerComponent != 32)
        return;
    if (&destination == this || layout != ZImage::RGBA || destination.layout != ZImage::RGBA
        || destination.bitsPerComponent != bitsPerComponent)
        throw ZException(zimg::invalidParameter(), Z_LOCATION);
    if (!destination.IsValid())
        return;
    if (!IsValid() || !blocks)
        throw ZException(zimg::invalidBitmap(), Z_LOCATION);

    switch (bitsPerComponent) {
    case 8:
        zcw::withWriter<uint8_t>(mode, [&](auto writer) {
            resizeLines<uint8_t, decltype(writer)>(*this, destination, wraps, offsetX, offsetY);
        });
        break;
    case 16:
        zcw::withWriter<uint16_t>(mode, [&](auto writer) {
            resizeLines<uint16_t, decltype(writer)>(*this, destination, wraps, offsetX, offsetY);
        });
        break;
    default:
        zcw::withWriter<float>(mode, [&](auto writer) {
            resizeLines<float, decltype(writer)>(*this, destination, wraps, offsetX, offsetY);
        });
        break;
    }
}
