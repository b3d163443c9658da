// Reduced previews of cached pictures: block averages on one grid laid over the whole panorama,
// read line by line so that a picture far larger than memory is reduced without being held.

#include "cached/ZImageCached.h"

#include "KernelContext.h"
#include "cached/ZImageCachedWriters.h"
#include "ZImageErrors.h"
#include "ZOmp.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace {

// An index outside the picture gives its nearest edge pixel, so a block that overhangs the border
// still collects factor x factor samples.
inline int clampIndex(int v, int last)
{
    return v < 0 ? 0 : (v > last ? last : v);
}

// Values are averages of the type's own samples, so a plain conversion truncates toward zero.
template <typename T>
inline T storeAverage(float v)
{
    // For example, the 2 x 2 block 10, 11, 11, 11 averages 10.75 and is stored as 10 in an integer
    // type.
    return static_cast<T>(v);
}

// Source columns of the output columns' blocks, clamped into the picture, in block order.
std::vector<int> blockColumns(int outWidth, int factor, int offsetX, int width)
{
    // Built once per preview and only read by the threads, since the output lines share the same
    // columns. With factor 4, offsetX 2 and width 10, output column 0 covers -2 to 1 and reads 0,
    // 0, 0, 1, while column 2 covers 6 to 9.
    std::vector<int> columns(std::size_t(outWidth) * std::size_t(factor));
    for (int c = 0; c < outWidth; ++c)
        for (int l = 0; l < factor; ++l)
            columns[std::size_t(c) * factor + l] = clampIndex(c * factor - offsetX + l, width - 1);
    return columns;
}

// Plain sums of `channels` channels (grey and RGB).
template <typename T, int channels>
void previewPlain(ZImageCached& source, ZImage& destination, int factor, int offsetX, int offsetY, const char* region)
{
    const int outW = destination.width();
    const int outH = destination.height();
    const int H = source.height;
    const std::size_t rowFloats = std::size_t(outW) * channels;
    const std::vector<int> columns = blockColumns(outW, factor, offsetX, source.width);
    // The buffer length is passed as an int below, so a row too long for one is refused before the
    // cast.
    if (rowFloats > std::size_t(std::numeric_limits<int>::max()))
        zimg::fail(zimg::notEnoughMemory(), "ZTools/ZOmp", 164);
    const int threads = cachedThreadCount(parallelThreads, blocksSpanned(source, 1));
    ThreadBuffers buffers(int(rowFloats), threads);
    buffers.allocate();
    const float n = float(factor * factor);

    ZOmpErrorCapture errors(region);
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int r = 0; r < outH; ++r) {
        errors.run([&] {
            // The sums belong to the thread and are reused for its next output line, so they must
            // be cleared for each line.
            float* acc = buffers.buffers[omp_get_thread_num()];
            std::fill(acc, acc + rowFloats, 0.0f);
            for (int i = 0; i < factor; ++i) {
                // Lines are clamped like columns: one above or below the picture locks the edge
                // line again and adds it again, which keeps the divisor n right at the borders.
                const int j = clampIndex(r * factor - offsetY + i, H - 1);
                const uint8_t* line = source.LockLineConst(j);
                if (!line)
                    continue;
                const T* s = reinterpret_cast<const T*>(line);
                for (int c = 0; c < outW; ++c) {
                    float* a = acc + std::size_t(c) * channels;
                    const int* col = columns.data() + std::size_t(c) * factor;
                    for (int l = 0; l < factor; ++l) {
                        const T* px = s + std::size_t(col[l]) * channels;
                        for (int k = 0; k < channels; ++k)
                            a[k] += float(px[k]);
                    }
                }
                source.UnlockLine(j);
            }
            T* out = reinterpret_cast<T*>(destination.line(r));
            for (std::size_t k = 0; k < rowFloats; ++k)
                out[k] = storeAverage<T>(acc[k] / n);
        });
    }
    errors.rethrow();
}

// Opacity-weighted colour and mean opacity (RGBA).
template <typename T>
void previewRGBA(ZImageCached& source, ZImage& destination, int factor, int offsetX, int offsetY)
{
    // The full-scale sample of the type, 255 for 8 bits; dividing alpha by it gives an opacity,
    // and multiplying by it turns the mean opacity back into a sample.
    const float s = zcw::SampleScale<T>::value;
    const int outW = destination.width();
    const int outH = destination.height();
    const int H = source.height;
    const std::size_t rowFloats = std::size_t(outW) * 4;
    const std::vector<int> columns = blockColumns(outW, factor, offsetX, source.width);
    if (rowFloats > std::size_t(std::numeric_limits<int>::max()))
        zimg::fail(zimg::notEnoughMemory(), "ZTools/ZOmp", 164);
    const int threads = cachedThreadCount(parallelThreads, blocksSpanned(source, 1));
    ThreadBuffers buffers(int(rowFloats), threads);
    buffers.allocate();
    const float n = float(factor * factor);

    ZOmpErrorCapture errors("CreatePreviewRGBA");
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int r = 0; r < outH; ++r) {
        errors.run([&] {
            float* acc = buffers.buffers[omp_get_thread_num()];
            std::fill(acc, acc + rowFloats, 0.0f);
            for (int i = 0; i < factor; ++i) {
                const int j = clampIndex(r * factor - offsetY + i, H - 1);
                const uint8_t* line = source.LockLineConst(j);
                if (!line)
                    continue;
                const T* src = reinterpret_cast<const T*>(line);
                for (int c = 0; c < outW; ++c) {
                    float* a = acc + std::size_t(c) * 4;
                    const int* col = columns.data() + std::size_t(c) * factor;
                    for (int l = 0; l < factor; ++l) {
                        const T* px = src + std::size_t(col[l]) * 4;
                        const float op = float(px[3]) / s;
                        // A transparent pixel adds neither colour nor opacity, so whatever colour
                        // it stores cannot tint the block.
                        if (op > 0.0f) {
                            a[0] += op * float(px[0]);
                            a[1] += op * float(px[1]);
                            a[2] += op * float(px[2]);
                            a[3] += op;
                        }
                    }
                }
                source.UnlockLine(j);
            }
            T* out = reinterpret_cast<T*>(destination.line(r));
            for (int c = 0; c < outW; ++c) {
                const float* a = acc + std::size_t(c) * 4;
                const float A = a[3];
                // Colour is divided by the summed opacity, but alpha by the full block size. In an
                // 8-bit 2 x 2 block with one opaque pixel of red 200 and three transparent ones, A
                // is 1, red stays 200 and alpha becomes 255 / 4, stored as 63. A block with no
                // opacity is not written, which also avoids dividing by zero.
                if (A > 0.0f) {
                    T* px = out + std::size_t(c) * 4;
                    px[0] = storeAverage<T>(a[0] / A);
                    px[1] = storeAverage<T>(a[1] / A);
                    px[2] = storeAverage<T>(a[2] / A);
                    px[3] = storeAverage<T>((A * s) / n);
                }
            }
        });
    }
    errors.rethrow();
}

// Picks the channel count for a sample type already chosen by CreatePreview. The default case
// reads one sample per pixel and relies on previewable having turned other layouts away.
template <typename T>
void previewByLayout(ZImageCached& source, ZImage& destination, int factor, int offsetX, int offsetY)
{
    switch (source.layout) {
    case ZImage::RGBA:
        previewRGBA<T>(source, destination, factor, offsetX, offsetY);
        break;
    case ZImage::RGB:
        previewPlain<T, 3>(source, destination, factor, offsetX, offsetY, "CreatePreviewRGB");
        break;
    default:
        previewPlain<T, 1>(source, destination, factor, offsetX, offsetY, "CreatePreviewGREY");
        break;
    }
}

// Pictures failing this test make the CreatePreview overloads return silently with the destination
// untouched, whereas a factor below 1 throws.
bool previewable(const ZImageCached& image)
{
    return zimg::isStandardLayout(image.layout) && zimg::isStandardBits(image.bitsPerComponent);
}

// Rounds up, so a partly filled last block still gets an output pixel, and gives at least 1 x 1.
// The offset is where the picture starts inside the grid: width 10, offsetX 2 and factor 4 give
// (10 + 2 + 3) / 4 = 3 columns.
void previewSize(const ZImageCached& image, int factor, int offsetX, int offsetY, int& w, int& h)
{
    w = int(std::max<qint64>(1, (qint64(image.width) + offsetX + factor - 1) / factor));
    h = int(std::max<qint64>(1, (qint64(image.height) + offsetY + factor - 1) / factor));
}

} // namespace

void ZImageCached::CreatePreview(ZImage& destination, int factor, int offsetX, int offsetY)
{
    if (!previewable(*this))
        return;
    if (factor < 1)
        throw ZException(zimg::invalidParameter(), zimg::location("ZImageCached", __LINE__));
    int w = 0, h = 0;
    previewSize(*this, factor, offsetX, offsetY, w, h);
    destination.allocate(w, h, layout, bitsPerComponent, true);
    // The destination is already allocated at this point, so an empty picture still yields a
    // preview of the computed size, with no sample read.
    if (width < 1 || height < 1 || !blocks)
        return;

    switch (bitsPerComponent) {
    case 8:
        previewByLayout<uint8_t>(*this, destination, factor, offsetX, offsetY);
        break;
    case 16:
        previewByLayout<uint16_t>(*this, destination, factor, offsetX, offsetY);
        break;
    default:
        previewByLayout<float>(*this, destination, factor, offsetX, offsetY);
        break;
    }
}

void ZImageCached::CreatePreview(ZImageCached& destination, int factor, int offsetX, int offsetY)
{
    if (!previewable(*this))
        return;
    if (factor < 1)
        throw ZException(zimg::invalidParameter(), zimg::location("ZImageCached", __LINE__));
    // Checked before Allocate, which would reshape the source itself.
    if (&destination == this)
        throw ZException(zimg::invalidParameter(), zimg::location("ZImageCached", __LINE__));
    int w = 0, h = 0;
    previewSize(*this, factor, offsetX, offsetY, w, h);
    destination.Allocate(w, h, layout, bitsPerComponent);
    // The overload called below allocates again from the same arguments, so it asks for the same
    // size, layout and depth as here; the two must stay in step.
    ZImage& image = destination.LockImage(true);
    try {
        CreatePreview(image, factor, offsetX, offsetY);
    } catch (...) {
        // The image lock has no guard object, so it is released by hand on failure as well as on
        // success.
        destination.UnlockImage();
        throw;
    }
    destination.UnlockImage();
}

// Reduces by the largest power of two that keeps both sides at least as large as the target,
// within the loop's limits, and leaves the remaining change of size to resize.
void ZImageCached::CreatePreview(ZImage& destination, int targetWidth, int targetHeight)
{
    if (!previewable(*this))
        return;
    // w and h run one halving ahead of k, so the loop tests the next size before accepting it. For
    // 4000 x 2000 and a target of 600 x 300, 2000 x 1000 and 1000 x 500 pass and 500 x 250 fails,
    // so k is 2 and the factor 4 gives 1000 x 500. The limit of 30 also keeps 1 << k within an
    // int.
    int w = (width + 1) / 2;
    int h = (height + 1) / 2;
    int k = 0;
    // The count is bounded by the halvings of the picture down to one pixel.
    while (w >= targetWidth && h >= targetHeight && k < 30 && (w > 1 || h > 1)) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        ++k;
    }
    // When even one halving would fall below the target, the pixels are read at full size; this
    // also covers targets larger than the picture.
    if (k == 0)
        ReadRect(0, 0, width, height, destination);
    else
        CreatePreview(destination, 1 << k, 0, 0);
    if (destination.isEmpty())
        return;
    if (destination.width() != targetWidth || destination.height() != targetHeight)
        destination.resize(targetWidth, targetHeight);
}
