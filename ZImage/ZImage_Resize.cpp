// Whole-image operations between loading and analysing or rendering a picture: the grey plane
// of the feature detectors, resampling, all-or-nothing alpha, and the luminance range and
// tone curves of high-dynamic-range float pictures.

#include "ZImage.h"

#include "FloatPlane.h"
#include "KernelContext.h"
#include "ZImageErrors.h"
#include "ZImagePixels.h"
#include "ZOmp.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace zimg;

namespace {

// Line loops run in parallel over the kernel thread count once a picture is large enough to
// pay for the region; each line is computed alone, so the result does not depend on the count.
constexpr int64_t kParallelPixels = 1 << 15;

// The product is taken in 64 bits so that large sizes cannot overflow. A 256 x 128 picture has
// 32768 pixels and reaches the threshold; 181 x 181 has 32761 and stays on one thread.
inline bool worthParallel(int w, int h) { return int64_t(w) * h >= kParallelPixels; }

// Stores an interpolated value as a sample: rounded to nearest (ties to even) and saturated
// for integer samples, unchanged for float.
template <class T> inline T storeSample(float v)
{
    // Clamping comes before the cast, because converting an out-of-range float to an integer type
    // is undefined. For 8-bit samples 2.5 becomes 2, 3.5 becomes 4 and 300 becomes 255.
    if constexpr (std::is_same_v<T, float>)
        return v;
    else
        return T(roundHalfEven(clampToRange(v, SampleTraits<T>::maxValue)));
}

// Linear interpolation positions along one axis: destination index d reads source indices
// i0[d] and i1[d] with weight f[d] on i1; pixel centres are aligned and the border pixels
// replicated.
struct LinearAxis
{
    std::vector<int> i0, i1;
    std::vector<float> f;

    // Both sizes must be at least 1. Enlarging 2 pixels to 4 gives a ratio of 0.5 and the
    // positions -0.25, 0.25, 0.75 and 1.25. The outer two are clamped to 0 and 1 and copy a border
    // pixel; the inner two mix pixels 0 and 1 with weights 0.25 and 0.75 on pixel 1.
    LinearAxis(int source, int destination) : i0(destination), i1(destination), f(destination)
    {
        const double ratio = double(source) / double(destination);
        for (int d = 0; d < destination; ++d) {
            double s = (d + 0.5) * ratio - 0.5;
            // With negative positions clamped away, the truncation by int() below equals rounding
            // down, and the weight stays within 0 to 1.
            s = std::min(std::max(s, 0.0), double(source - 1));
            const int a = int(s);
            i0[d] = a;
            i1[d] = std::min(a + 1, source - 1);
            f[d] = float(s - a);
        }
    }
};

template <class T, int C>
void resizeLinear(const ZImage& src, ZImage& dst)
{
    const int sw = src.width(), sh = src.height();
    const int dw = dst.width(), dh = dst.height();
    const LinearAxis ax(sw, dw), ay(sh, dh);
    // Interpolates one source line along x and keeps it as float, so that integer samples are
    // rounded only once, after the step along y.
    auto horizontal = [&](int sy, float* out) {
        const T* s = reinterpret_cast<const T*>(src.line(sy));
        for (int x = 0; x < dw; ++x) {
            const T* p0 = s + std::size_t(ax.i0[x]) * C;
            const T* p1 = s + std::size_t(ax.i1[x]) * C;
            const float fx = ax.f[x];
            for (int c = 0; c < C; ++c)
                out[x * C + c] = float(p0[c]) + fx * (float(p1[c]) - float(p0[c]));
        }
    };
    // Each thread takes one run of destination lines and keeps the two source lines of its
    // last line, interpolated along x, for the next one.
    ZOmpErrorCapture errors("ResizeLinear");
#pragma omp parallel num_threads(parallelThreads) if (worthParallel(dw, dh))
    {
        // Every thread reaches the loop, also one whose buffers could not be had: it then
        // leaves its lines and the error is thrown after the region.
        std::vector<float> upper, lower;
        // Set last in the block below, so it stays false when either allocation throws.
        bool ready = false;
        errors.run([&] {
            upper.resize(std::size_t(dw) * C);
            lower.resize(std::size_t(dw) * C);
            ready = true;
        });
        // No source line has the number -1, so the first line a thread handles fills both buffers.
        int upperRow = -1, lowerRow = -1;
#pragma omp for schedule(static)
        // The static schedule gives each thread consecutive lines in rising order. The reuse of
        // buffers below gains from that, since neighbouring lines mostly need the same or the next
        // source lines.
        for (int y = 0; y < dh; ++y) {
            if (!ready)
                continue;
            const int y0 = ay.i0[y], y1 = ay.i1[y];
            if (upperRow != y0) {
                if (lowerRow == y0)
                    std::swap(upper, lower), std::swap(upperRow, lowerRow);
                else
                    horizontal(y0, upper.data()), upperRow = y0;
            }
            if (lowerRow != y1)
                horizontal(y1, lower.data()), lowerRow = y1;
            const float fy = ay.f[y];
            T* d = reinterpret_cast<T*>(dst.line(y));
            const int n = dw * C;
            for (int i = 0; i < n; ++i)
                d[i] = storeSample<T>(upper[i] + fy * (lower[i] - upper[i]));
        }
    }
    // An exception may not leave an OpenMP region, so one captured in a thread is thrown here,
    // after all threads have joined.
    errors.rethrow();
}

// Area weights along one axis: destination index d averages the source interval
// [d * ratio, (d + 1) * ratio), source index first[d] + k with weight weights[offset[d] + k].
struct AreaAxis
{
    std::vector<int> first, count, offset;
    std::vector<float> weights;

    // Reducing 5 pixels to 2 gives a ratio of 2.5. Index 0 covers 0 to 2.5 with weights 0.4, 0.4,
    // 0.2 and index 1 covers 2.5 to 5 with 0.2, 0.4, 0.4, so pixel 2 is shared by both. The
    // weights of one index add up to 1, apart from rounding.
    AreaAxis(int source, int destination) : first(destination), count(destination), offset(destination)
    {
        const double ratio = double(source) / double(destination);
        for (int d = 0; d < destination; ++d) {
            const double start = d * ratio;
            const double end = std::min((d + 1) * ratio, double(source));
            int i = std::min(int(start), source - 1);
            first[d] = i;
            // The number of weights can differ between indices, so all of them lie end to end in
            // one vector and each index remembers where its run begins.
            offset[d] = int(weights.size());
            for (; i < source && i < end; ++i) {
                const double overlap = std::min(end, double(i + 1)) - std::max(start, double(i));
                // Drops a sliver that exists only through rounding of the interval's end. The
                // first source index is exempt, so each destination index has at least one weight,
                // which resizeArea reads without checking the count.
                if (overlap <= 1e-12 && i > first[d])
                    break;
                weights.push_back(float(overlap / ratio));
            }
            count[d] = int(weights.size()) - offset[d];
        }
    }
};

// The covered source lines are first summed into one float line of source width, which is then
// averaged along x into the destination line. Samples are rounded once, at the very end.
template <class T, int C>
void resizeArea(const ZImage& src, ZImage& dst)
{
    const int sw = src.width(), sh = src.height();
    const int dw = dst.width(), dh = dst.height();
    const AreaAxis ax(sw, dw), ay(sh, dh);
    const int n = sw * C;
    ZOmpErrorCapture errors("ResizeArea");
#pragma omp parallel num_threads(parallelThreads) if (worthParallel(dw, dh))
    {
        // As in the linear resize, a thread without its buffer leaves its lines.
        std::vector<float> acc;
        bool ready = false;
        errors.run([&] {
            acc.resize(std::size_t(sw) * C);
            ready = true;
        });
#pragma omp for schedule(static)
        for (int y = 0; y < dh; ++y) {
            if (!ready)
                continue;
            // Weighted sum of the covered source lines.
            for (int k = 0; k < ay.count[y]; ++k) {
                const T* s = reinterpret_cast<const T*>(src.line(ay.first[y] + k));
                const float wy = ay.weights[ay.offset[y] + k];
                // The first covered line assigns instead of adding, which also wipes what the
                // previous destination line left in the buffer.
                if (k == 0)
                    for (int i = 0; i < n; ++i)
                        acc[i] = wy * float(s[i]);
                else
                    for (int i = 0; i < n; ++i)
                        acc[i] += wy * float(s[i]);
            }
            T* d = reinterpret_cast<T*>(dst.line(y));
            for (int x = 0; x < dw; ++x) {
                const float* a = acc.data() + std::size_t(ax.first[x]) * C;
                const float* wx = ax.weights.data() + ax.offset[x];
                float sum[C];
                for (int c = 0; c < C; ++c)
                    sum[c] = wx[0] * a[c];
                for (int k = 1; k < ax.count[x]; ++k)
                    for (int c = 0; c < C; ++c)
                        sum[c] += wx[k] * a[k * C + c];
                for (int c = 0; c < C; ++c)
                    d[x * C + c] = storeSample<T>(sum[c]);
            }
        }
    }
    errors.rethrow();
}

template <class T, int C>
void resizeWith(const ZImage& src, ZImage& dst, bool linear)
{
    if (linear)
        resizeLinear<T, C>(src, dst);
    else
        resizeArea<T, C>(src, dst);
}

// The tone curves of applyCurve.
inline float curveValue(int curve, float v)
{
    switch (curve) {
    case ZImage::CurvePow16: return std::pow(v, 1.6f);
    case ZImage::CurvePow22: return std::pow(v, 2.2f);
    // The small offset keeps the logarithm finite at zero: a sample of 0 gives -10.
    case ZImage::CurveLog10: return std::log10(v + 1e-10f);
    default: return v;
    }
}

} // namespace

// The radius must not be negative and the deviation not zero. Radius 1 with deviation 0.5 gives
// raw values 0.135, 1, 0.135 with a total of 1.271, hence the weights 0.107, 0.787, 0.107.
std::vector<float> zimg::gaussianKernel(int radius, double deviation)
{
    std::vector<float> kernel(std::size_t(2 * radius + 1));
    double total = 0.0;
    for (int k = -radius; k <= radius; ++k) {
        const double v = std::exp(-double(k) * k / (2.0 * deviation * deviation));
        kernel[std::size_t(k + radius)] = float(v);
        total += v;
    }
    // Scaling the weights to a sum of 1 makes up for the cut-off tails; without it the filter
    // would change the brightness of flat areas.
    for (float& v : kernel)
        v = float(v / total);
    return kernel;
}

// Both images must hold one float per pixel and have the same size, and the kernel length must be
// odd. Two passes replace one square filter: with radius 5 a pixel costs 22 multiplications
// instead of 121.
void zimg::filterSeparable(const ZImage& source, ZImage& destination, const std::vector<float>& kernel)
{
    const int w = source.width();
    const int h = source.height();
    const int radius = int(kernel.size()) / 2;
    // Along x into a float buffer, then along y.
    std::vector<float> rows(std::size_t(w) * std::size_t(h > 0 ? h : 0));
#pragma omp parallel num_threads(parallelThreads) if (worthParallel(w, h))
    {
#pragma omp for schedule(static)
        for (int y = 0; y < h; ++y) {
            const float* s = reinterpret_cast<const float*>(source.line(y));
            float* d = rows.data() + std::size_t(y) * w;
            // Positions outside the line repeat its border pixel: at x = 0 with radius 2 the
            // pixels read are 0, 0, 0, 1, 2.
            for (int x = 0; x < w; ++x) {
                float sum = 0.0f;
                for (int k = -radius; k <= radius; ++k)
                    sum += kernel[std::size_t(k + radius)] * s[std::min(std::max(x + k, 0), w - 1)];
                d[x] = sum;
            }
        }
#pragma omp for schedule(static)
        // The barrier at the end of the first loop is needed, so no nowait there: a line here
        // reads up to radius buffer lines above and below, which other threads may have filled.
        for (int y = 0; y < h; ++y) {
            float* d = reinterpret_cast<float*>(destination.line(y));
            for (int x = 0; x < w; ++x) {
                float sum = 0.0f;
                for (int k = -radius; k <= radius; ++k)
                    sum += kernel[std::size_t(k + radius)]
                        * rows[std::size_t(std::min(std::max(y + k, 0), h - 1)) * w + x];
                d[x] = sum;
            }
        }
    }
}

// The caller provides the plane, already of the picture's size. Samples are stored as floats from
// 0 to 255, not scaled down to 1.
void ZImage::toGrey(FloatPlane& destination) const
{
    if (!bitmap)
        failImage(invalidBitmap(), 1039);
    if (destination.width != bitmap->width || destination.height != bitmap->height || !destination.lines)
        failImage(invalidParameter(), 1040);

    // A one-byte-per-pixel picture is read as grey as it is.
    ZImage grey;
    // Source may end up pointing at grey, which is therefore declared at function level and
    // outlives the loop.
    const ZImage* source = this;
    if (bitmap->bytesPerPixel != 1) {
        convertTo(grey, Grey, 8);
        source = &grey;
    }
    const int w = bitmap->width;
    const int h = bitmap->height;
    ZOmpErrorCapture errors("GetGrey");
#pragma omp parallel for schedule(static) num_threads(parallelThreads)
    for (int y = 0; y < h; ++y) {
        // The body runs inside the capture because an exception crossing the edge of the parallel
        // region would end the program.
        errors.run([&] {
            const u8* s = source->line(y);
            float* d = destination.lines[y];
            for (int x = 0; x < w; ++x)
                d[x] = float(s[x]);
        });
    }
    errors.rethrow();
}

// Layout and sample depth are kept; only the size changes. An equal size is a plain copy without
// resampling.
void ZImage::resizeTo(ZImage& destination, int width, int height) const
{
    if (!bitmap || !isStandardLayout(bitmap->type) || !isStandardBits(bitmap->bitsPerComponent)
        || bitmap->width <= 0 || bitmap->height <= 0)
        failImage(invalidBitmap(), 943);
    if (width <= 0 || height <= 0)
        failImage(invalidParameter(), 943);
    if (width == bitmap->width && height == bitmap->height) {
        destination.copyFrom(*this);
        return;
    }
    // Built aside, so that resizing into the image itself reads an intact source.
    ZImage result(width, height, bitmap->type, bitmap->bitsPerComponent, true);
    // One growing side is enough for linear interpolation on both axes: 100 x 100 to 200 x 50 is
    // linear, while 100 x 100 to 50 x 100 is averaged by area, with a weight of 1 for each line
    // along y.
    const bool linear = width > bitmap->width || height > bitmap->height;
    const int layout = layoutIndex(bitmap->type);
    // Turns the run-time depth and layout into template arguments, so the inner loops are compiled
    // for a fixed sample type and channel count.
    withSampleType(bitmap->bitsPerComponent, [&](auto tag) {
        using T = decltype(tag);
        if (layout == 0)
            resizeWith<T, 1>(*this, result, linear);
        else if (layout == 1)
            resizeWith<T, 3>(*this, result, linear);
        else
            resizeWith<T, 4>(*this, result, linear);
    });
    destination.takeFrom(result);
}

void ZImage::resize(int width, int height)
{
    if (!bitmap)
        failImage(invalidBitmap(), 838);
    ZImage resized;
    resizeTo(resized, width, height);
    takeFrom(resized);   // an owning image, also when this one wrapped a buffer
}

void ZImage::binarizeAlpha()
{
    if (!bitmap)
        failImage(invalidBitmap(), 1257);
    if (bitmap->type != RGBA)
        failImage(invalidBitmap(), 1258);
    if (!isStandardBits(bitmap->bitsPerComponent))
        Z_THROW(invalidBitmap());
    const int w = bitmap->width;
    withSampleType(bitmap->bitsPerComponent, [&](auto tag) {
        using T = decltype(tag);
        for (int y = 0; y < bitmap->height; ++y) {
            T* p = reinterpret_cast<T*>(line(y));
            for (int x = 0; x < w; ++x) {
                T& a = p[4 * x + 3];
                // Even the faintest alpha becomes opaque: an 8-bit 1 turns into 255, while 0 stays
                // 0. The colours are not touched.
                if (a > T(0))
                    a = SampleTraits<T>::opaque;
            }
        }
    });
}

// With reset false the range passed in is widened, so one range can be gathered over several
// pictures; the caller must then have set both values. After a reset, a picture with no pixel that
// counts leaves minimum at 1e9 and maximum at -1e9.
void ZImage::luminanceRange(float& minimum, float& maximum, bool reset) const
{
    if (!bitmap)
        failImage(invalidBitmap(), 1547);
    if (bitmap->bitsPerComponent != 32)
        failImage(invalidBitmap(), 1548);
    if (reset) {
        minimum = 1e9f;
        maximum = -1e9f;
    }
    const int w = bitmap->width;
    const int channels = bitmap->componentsPerPixel;
    for (int y = 0; y < bitmap->height; ++y) {
        const float* p = reinterpret_cast<const float*>(line(y));
        for (int x = 0; x < w; ++x, p += channels) {
            float l;
            if (channels == 1) {
                l = p[0];
            } else {
                // The colours of fully transparent pixels do not count towards the range.
                if (channels == 4 && p[3] == 0.0f)
                    continue;
                // The weights add up to 1, so a pixel with three equal colours keeps their value;
                // 1, 2, 3 gives 0.3 + 0.8 + 0.9 = 2.
                l = 0.3f * p[0] + 0.4f * p[1] + 0.3f * p[2];
            }
            // Zero, negative and tiny luminances are left out. A NaN passes this test but changes
            // nothing, since std::min and std::max return their first argument when the comparison
            // fails.
            if (!(double(l) < 1e-9)) {
                minimum = std::min(minimum, l);
                maximum = std::max(maximum, l);
            }
        }
    }
}

// The range measured is that of luminance, while the curve is applied to each colour, so a strong
// single colour can end above 1. A picture without usable pixels comes back unchanged, because its
// reversed range makes applyCurve return early.
void ZImage::normalizeFloat(int curve)
{
    if (!bitmap)
        failImage(invalidBitmap(), 1537);
    if (bitmap->bitsPerComponent != 32)
        failImage(invalidBitmap(), 1538);
    float minimum = 0.0f, maximum = 0.0f;
    luminanceRange(minimum, maximum, true);
    applyCurve(curve, minimum, maximum);
}

// Maps minimum to 0 and maximum to 1 along the curve. With CurveLog10 and a range of 0.01 to 100,
// lo is -2 and hi is 2, so a sample of 1 becomes (0 + 2) / 4 = 0.5. Nothing is clamped: 1000
// becomes 1.25 and 0 becomes -2.
void ZImage::applyCurve(int curve, float minimum, float maximum)
{
    if (!bitmap)
        failImage(invalidBitmap(), 1589);
    if (bitmap->bitsPerComponent != 32)
        failImage(invalidBitmap(), 1590);
    if (curve < CurvePow16 || curve > CurveLog10)
        Z_THROW(invalidParameter());
    const float lo = curveValue(curve, minimum);
    const float hi = curveValue(curve, maximum);
    // Written as a negation so that a NaN from the curve, as a power of a negative limit gives,
    // also ends here; a plain hi <= lo would let it through.
    if (!(hi > lo))
        return;   // empty or flat range: nothing to spread
    const float span = hi - lo;
    const int channels = bitmap->componentsPerPixel;
    // In four-channel pictures the last channel is alpha and keeps its value.
    const int colours = channels == 4 ? 3 : channels;
    const int w = bitmap->width;
    for (int y = 0; y < bitmap->height; ++y) {
        float* p = reinterpret_cast<float*>(line(y));
        for (int x = 0; x < w; ++x, p += channels)
            for (int c = 0; c < colours; ++c)
                p[c] = (curveValue(curve, p[c]) - lo) / span;
    }
}

// Divides the colours by their alpha and then makes the pixel opaque. An 8-bit colour of 50 with
// alpha 100 is multiplied by 2.55 to 127.5 and stored as 127.
void ZImage::scaleByAlpha()
{
    if (!bitmap)
        failImage(invalidBitmap(), 1312);
    if (bitmap->type != RGBA)
        failImage(invalidBitmap(), 1313);
    if (!isStandardBits(bitmap->bitsPerComponent))
        Z_THROW(invalidBitmap());
    const int w = bitmap->width;
    const int h = bitmap->height;
    withSampleType(bitmap->bitsPerComponent, [&](auto tag) {
        using T = decltype(tag);
        ZOmpErrorCapture errors("ScaleByAlpha");
#pragma omp parallel for schedule(static) num_threads(parallelThreads)
        for (int y = 0; y < h; ++y) {
            errors.run([&] {
                T* p = reinterpret_cast<T*>(line(y));
                for (int x = 0; x < w; ++x, p += 4) {
                    // Avoids a division by zero; such a pixel keeps its colours and stays
                    // transparent.
                    if (p[3] == T(0))
                        continue;
                    const float m = SampleTraits<T>::maxValue;
                    const float c = m / float(p[3]);
                    for (int k = 0; k < 3; ++k) {
                        if constexpr (std::is_same_v<T, float>)
                            p[k] = p[k] * c;
                        else   // truncated; a colour above its alpha saturates
                            p[k] = T(clampToRange(float(p[k]) * c, m));
                    }
                    p[3] = SampleTraits<T>::opaque;
                }
            });
        }
        errors.rethrow();
    });
}

// The mask must be grey and match this image in depth and size, because both are walked with the
// same sample type and the same coordinates.
void ZImage::multiplyAlphaByMask(const ZImage& mask)
{
    if (!bitmap)
        failImage(invalidBitmap(), 1174);
    if (bitmap->type != RGBA)
        failImage(invalidBitmap(), 1175);
    if (!mask.bitmap || mask.bitmap->type != Grey)
        failImage(invalidBitmap(), 1176);
    if (mask.bitmap->bitsPerComponent != bitmap->bitsPerComponent)
        failImage(invalidBitmap(), 1177);
    if (mask.bitmap->width != bitmap->width || mask.bitmap->height != bitmap->height)
        Z_THROW(invalidParameter());
    if (!isStandardBits(bitmap->bitsPerComponent))
        Z_THROW(invalidBitmap());
    const int w = bitmap->width;
    withSampleType(bitmap->bitsPerComponent, [&](auto tag) {
        using T = decltype(tag);
        for (int y = 0; y < bitmap->height; ++y) {
            T* p = reinterpret_cast<T*>(line(y));
            const T* m = reinterpret_cast<const T*>(mask.line(y));
            for (int x = 0; x < w; ++x) {
                // For integer samples the product is formed in unsigned 32 bits, where even 65535
                // x 65535 = 4,294,836,225 fits; a signed int would overflow. The shift by the
                // sample's bit count then divides it: 200 x 128 = 25600 becomes 100 at 8 bits.
                T& a = p[4 * x + 3];
                if constexpr (std::is_same_v<T, float>)
                    a = a * m[x];
                else
                    a = T(shiftRoundEven(uint32_t(a) * m[x], SampleTraits<T>::bits));
            }
        }
    });
}

void ZImage::gaussianBlur(ZImage& destination, float sigma) const
{
    if (!bitmap)
        failImage(invalidBitmap(), 1107);
    if (bitmap->bitsPerComponent != 32)
        failImage(invalidBitmap(), 1108);
    if (bitmap->type != Grey)
        failImage(invalidBitmap(), 1109);
    // The kernel reaches three deviations to each side: sigma 1.5 gives radius 5 and 11 weights. A
    // sigma below about 0.17, zero and negative ones included, gives a radius under 1 and a plain
    // copy, so gaussianKernel does not get a zero deviation.
    const int radius = int(std::floor(3.0f * sigma + 0.5f));
    if (radius < 1) {
        destination.copyFrom(*this);
        return;
    }
    // Filtered aside, so that blurring into the image itself reads an intact source.
    ZImage result(bitmap->width, bitmap->height, Grey, 32);
    filterSeparable(*this, result, gaussianKernel(radius, double(sigma)));
    destination.takeFrom(result);
}
