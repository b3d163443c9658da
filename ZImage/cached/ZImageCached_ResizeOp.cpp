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
    const int threads = cachedThreadCount(parallelThreads, blocksSpanned(destination, 1) + blocksSpanned(source, 2));
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int y = 0; y < dh; ++y) {
        errors.run([&] {
            ZCachedLineLock out(destination, y, true, "ZImageCached", __LINE__);
            const zcw::GridTap row = zcw::gridRow(y, H, offsetY, scaleY);
            const float fy = row.f;
            ZCachedLineLock top(source, row.i0, false, "ZImageCached", __LINE__);
            ZCachedLineLock bottom(source, row.i1, false, "ZImageCached", __LINE__);
            const T* s0 = reinterpret_cast<const T*>(top.data());
            const T* s1 = reinterpret_cast<const T*>(bottom.data());
            T* d = reinterpret_cast<T*>(out.data());
            const float gy = 1.0f - fy;

            for (int x = 0; x < dw; ++x) {
                const zcw::GridTap col = zcw::gridColumn(x, W, wraps, offsetX, scaleX);
                const float fx = col.f;
                const float gx = 1.0f - fx;
                const T* p00 = s0 + std::size_t(col.i0) * 4;
                const T* p01 = s0 + std::size_t(col.i1) * 4;
                const T* p10 = s1 + std::size_t(col.i0) * 4;
                const T* p11 = s1 + std::size_t(col.i1) * 4;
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
        throw ZException(zimg::invalidParameter(), zimg::location("ZImageCached", __LINE__));
    if (!destination.IsValid())
        return;
    if (!IsValid() || !blocks)
        throw ZException(zimg::invalidBitmap(), zimg::location("ZImageCached", __LINE__));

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
