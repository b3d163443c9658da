// Separable convolution of 8-bit cached pictures in place: a horizontal pass into a float cached
// intermediate of the same size, then a vertical pass from it back into the picture, so the
// sums are not rounded between the passes and the memory held is bounded by the pool.

#include "cached/ZImageCached.h"

#include "KernelContext.h"
#include "cached/ZImageCachedLine.h"
#include "cached/ZImageCachedWriters.h"
#include "ZImageErrors.h"
#include "ZOmp.h"

#include <algorithm>
#include <vector>

namespace {

const char* const kRegion = "SymetricConvolution";

// Intermediate line = sum over the taps of kernel[j] x line shifted by j - radius; taps that
// fall outside the line are left out.
void convolveLine(const uint8_t* in, float* out, int width, int channels, const float* kernel, int taps, int radius)
{
    const std::size_t n = std::size_t(width) * channels;
    std::fill(out, out + n, 0.0f);
    for (int j = 0; j < taps; ++j) {
        const int shift = j - radius;
        // Output pixels x with 0 <= x + shift < width.
        const int first = std::max(0, -shift);
        const int last = std::min(width, width - shift);
        if (first >= last)
            continue;
        const float k = kernel[j];
        float* o = out + std::size_t(first) * channels;
        const uint8_t* s = in + (std::ptrdiff_t(first) + shift) * channels;
        const std::size_t count = std::size_t(last - first) * channels;
#pragma omp simd
        for (std::size_t i = 0; i < count; ++i)
            o[i] += k * float(s[i]);
    }
}

// Read locks of the intermediate lines of one output line, released in the order taken.
class LineSet
{
public:
    explicit LineSet(ZImageCached& image) : m_image(image) {}
    ~LineSet() { release(); }
    LineSet(const LineSet&) = delete;
    LineSet& operator=(const LineSet&) = delete;

    const float* add(int y)
    {
        const uint8_t* data = m_image.LockLineConst(y);
        if (!data)
            zimg::fail(zimg::invalidBitmap(), "ZImageCached", __LINE__);
        m_lines.push_back(y);
        return reinterpret_cast<const float*>(data);
    }
    void release()
    {
        for (int y : m_lines)
            m_image.UnlockLine(y);
        m_lines.clear();
    }

private:
    ZImageCached& m_image;
    std::vector<int> m_lines;
};

} // namespace

void ZImageCached::SymetricConvolutionLine(const float* kernel, int taps, int radius, const ZImageCached& intermediate,
                                           int y, float scale)
{
    ZImageCached& source = const_cast<ZImageCached&>(intermediate);
    const int channels = componentsPerPixel;
    const std::size_t n = std::size_t(width) * channels;

    ZCachedLineLock out(*this, y, true, "ZImageCached", __LINE__);
    std::vector<const float*> rows(std::size_t(std::max(taps, 0)), nullptr);
    LineSet lines(source);
    for (int j = 0; j < taps; ++j) {
        const int s = y - radius + j;
        if (s >= 0 && s < source.height)
            rows[std::size_t(j)] = lines.add(s);
    }

    std::vector<float> acc(n, 0.0f);
    for (int j = 0; j < taps; ++j) {
        const float* row = rows[std::size_t(j)];
        if (!row)
            continue;
        const float k = kernel[j];
#pragma omp simd
        for (std::size_t i = 0; i < n; ++i)
            acc[i] += k * row[i];
    }
    uint8_t* o = out.data();
    for (std::size_t i = 0; i < n; ++i) {
        // Rounded, then saturated to the sample range.
        o[i] = zcw::saturated<uint8_t>(double(acc[i] * scale) + 0.5);
    }
    lines.release();
    out.unlock();
}

void SymetricConvolution(ZImageCached& image, const float* kernel, int taps, int radius, float scale)
{
    if (!image.IsValid())
        return;
    if (image.bitsPerComponent != 8 || image.componentsPerPixel < 1 || image.componentsPerPixel > 4)
        throw ZException(zimg::invalidBitmap(), zimg::location("ZImageCached", __LINE__));
    if (!kernel || taps < 1)
        throw ZException(zimg::invalidParameter(), zimg::location("ZImageCached", __LINE__));

    const int width = image.width;
    const int height = image.height;
    const int channels = image.componentsPerPixel;
    ZImageCached intermediate(width, height, image.layout, 32);

    {
        ZOmpErrorCapture errors(kRegion);
        const int threads = cachedThreadCount(parallelThreads, blocksSpanned(intermediate, 1) + blocksSpanned(image, 1));
#pragma omp parallel for schedule(static) num_threads(threads)
        for (int y = 0; y < height; ++y) {
            errors.run([&] {
                ZCachedLineLock out(intermediate, y, true, "ZImageCached", __LINE__);
                ZCachedLineLock in(image, y, false, "ZImageCached", __LINE__);
                convolveLine(in.data(), reinterpret_cast<float*>(out.data()), width, channels, kernel, taps, radius);
                out.unlock();
                in.unlock();
            });
        }
        errors.rethrow();
    }

    {
        ZOmpErrorCapture errors(kRegion);
        const int threads = cachedThreadCount(
            parallelThreads, blocksSpanned(image, 1) + blocksSpanned(intermediate, std::min(taps, height)));
#pragma omp parallel for schedule(static) num_threads(threads)
        for (int y = 0; y < height; ++y)
            errors.run([&] { image.SymetricConvolutionLine(kernel, taps, radius, intermediate, y, scale); });
        errors.rethrow();
    }
}
