// The 5x5 binomial pyramid steps of cached pictures: reduce by two and expand by two, each as a
// horizontal pass into a float cached temporary and a vertical pass out of it, so that levels
// far larger than memory are built and collapsed line by line.
//
// Colours are weighted by alpha (transparent pixels add no colour) and alpha carries the
// coverage. The borders of a full equirectangular panorama are known: `wraps` joins the left and
// right edges, and a vertical tap beyond the first (last) line of a picture touching the zenith
// (nadir) is reflected across the pole, where it lands half a turn away; the pole lines then
// get one colour.

#include "ZImageCached.h"

#include "KernelContext.h"
#include "ZImageCachedLine.h"
#include "ZImageCachedWriters.h"
#include "ZImageErrors.h"
#include "ZOmp.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

namespace {

// Binomial 1 4 6 4 1 over 16, summing to 1. The even entries and the odd entries each sum to 0.5,
// which is why the expansion multiplies alpha by 4.
constexpr float kWeights[5] = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};
// Also applied to the alpha sums of integer pictures: the faintest corner tap, alpha 1 with weight
// 1/16 in both passes, still gives 0.0039 and passes.
constexpr double kAlphaThreshold = 0.001;

const char* const kHalf = "CreateHalf55";
const char* const kDouble = "CreateDouble55";

// A tap whose alpha carries nothing: 0 for integer samples, at most 0.001 for float.
template <typename T>
inline bool transparent(T a)
{
    if constexpr (std::is_floating_point<T>::value)
        return double(a) <= kAlphaThreshold;
    else
        return a == 0;
}

inline int wrapColumn(int c, int w)
{
    // The remainder takes the sign of c, so -1 with width 100 stays -1 and is lifted to 99. It
    // also covers pictures narrower than the filter: -2 with width 1 gives 0.
    const int m = c % w;
    return m < 0 ? m + w : m;
}

// The temporary rows of one vertical step, locked for reading in tap order and released in
// the same order.
class TapRows
{
public:
    explicit TapRows(ZImageCached& image) : m_image(image) {}
    ~TapRows() { release(); }
    TapRows(const TapRows&) = delete;
    TapRows& operator=(const TapRows&) = delete;

    // At most five taps fit. The count rises only after a successful lock, so on failure the
    // destructor releases exactly the rows that were locked.
    void add(int line, int k, bool marked)
    {
        const uint8_t* data = m_image.LockLineConst(line);
        if (!data)
            zimg::fail(zimg::invalidBitmap(), "ZImageCached", __LINE__);
        m_taps[m_count++] = {reinterpret_cast<const float*>(data), line, k, marked};
    }
    // Resetting the count makes the destructor's call after an explicit release do nothing. Near a
    // pole one line can appear in two taps; it is then locked twice and unlocked twice.
    void release()
    {
        for (int i = 0; i < m_count; ++i)
            m_image.UnlockLine(m_taps[i].line);
        m_count = 0;
    }

    // k indexes kWeights; marked means the row was reached across a pole and must be read half a
    // turn round.
    struct Tap {
        const float* row;
        int line;
        int k;
        bool marked;
    };
    int count() const { return m_count; }
    const Tap& operator[](int i) const { return m_taps[i]; }

private:
    ZImageCached& m_image;
    Tap m_taps[5];
    int m_count = 0;
};

// Temporary row `ty` of a vertical tap, reflected across the poles: -1 -> 0, -2 -> 1 at the
// zenith, h -> h - 1, h + 1 -> h - 2 at the nadir. False when the tap is left out.
inline bool tapRow(int& ty, bool& marked, int h, bool touchesTop, bool touchesBottom)
{
    marked = false;
    if (ty < 0) {
        if (!touchesTop)
            return false;
        ty = -ty - 1;
        marked = true;
    } else if (ty >= h) {
        if (!touchesBottom)
            return false;
        ty = 2 * h - ty - 1;
        marked = true;
    }
    // Very low pictures can reflect past their other side: with h = 1, line -2 becomes 1 and is
    // left out.
    return ty >= 0 && ty < h;
}

// acc (dw pixels of C floats) = sum over the taps in order of weight x temporary row; a tap
// across a pole reads the column half a turn away.
template <int C>
void sumTaps(const TapRows& taps, int dw, float* acc)
{
    const std::size_t n = std::size_t(dw) * C;
    std::fill(acc, acc + n, 0.0f);
    // An odd width splits unevenly: dw = 5 gives half 2 and a split after 3 pixels, so columns 0
    // .. 2 read 2 .. 4 and columns 3, 4 read 0, 1.
    const int half = dw / 2;
    for (int t = 0; t < taps.count(); ++t) {
        const float w = kWeights[taps[t].k];
        const float* row = taps[t].row;
        if (!taps[t].marked) {
#pragma omp simd
            for (std::size_t i = 0; i < n; ++i)
                acc[i] += w * row[i];
        } else {
            // Columns x -> x + half for x < dw - half, then wrapped to the start.
            const std::size_t split = std::size_t(dw - half) * C;
            const std::size_t shift = std::size_t(half) * C;
#pragma omp simd
            for (std::size_t i = 0; i < split; ++i)
                acc[i] += w * row[i + shift];
#pragma omp simd
            for (std::size_t i = split; i < n; ++i)
                acc[i] += w * row[i - split];
        }
    }
}

// ---- reduce -----------------------------------------------------------------------------

template <typename T>
void half55HorizontalRGBA(const T* src, float* out, int w, int dw, bool wraps)
{
    // The filter is centred on source column 2x. The output stays multiplied by alpha until after
    // the vertical pass; dividing here would lose how much coverage each row contributes.
    for (int x = 0; x < dw; ++x) {
        float sr = 0.0f, sg = 0.0f, sb = 0.0f, sa = 0.0f;
        const int base = 2 * x - 2;
        // Inner columns need no range checks. With w = 9, x = 1 covers columns 0 .. 4 and
        // qualifies, while x = 0 and x = 4 take the branch below.
        if (base >= 0 && base + 4 < w) {
            const T* p = src + std::size_t(base) * 4;
            for (int k = 0; k < 5; ++k, p += 4) {
                if constexpr (std::is_floating_point<T>::value) {
                    // A NaN or infinite colour would survive multiplication by a zero alpha, so
                    // such float pixels are skipped outright.
                    if (transparent(p[3]))
                        continue;
                }
                // An integer alpha of 0 adds exact zeros, so no test is needed.
                const float wa = kWeights[k] * float(p[3]);
                sa += wa;
                sr += wa * float(p[0]);
                sg += wa * float(p[1]);
                sb += wa * float(p[2]);
            }
        } else {
            for (int k = 0; k < 5; ++k) {
                int sx = base + k;
                if (sx < 0 || sx >= w) {
                    // A tap left out is not made up for: at x = 0 of an opaque 8-bit picture the
                    // remaining weights sum to 0.6875, so this pass gives alpha about 175, while
                    // the later division cancels the loss for colour.
                    if (!wraps)
                        continue;
                    sx = wrapColumn(sx, w);
                }
                const T* p = src + std::size_t(sx) * 4;
                if (transparent(p[3]))
                    continue;
                const float wa = kWeights[k] * float(p[3]);
                sa += wa;
                sr += wa * float(p[0]);
                sg += wa * float(p[1]);
                sb += wa * float(p[2]);
            }
        }
        float* o = out + std::size_t(x) * 4;
        o[0] = sr;
        o[1] = sg;
        o[2] = sb;
        o[3] = sa;
    }
}

// Same taps as the RGBA pass, but there is no alpha to divide by later: without wraps, a constant
// 100 yields 68.75 at x = 0.
template <typename T>
void half55HorizontalGrey(const T* src, float* out, int w, int dw, bool wraps)
{
    for (int x = 0; x < dw; ++x) {
        float s = 0.0f;
        const int base = 2 * x - 2;
        if (base >= 0 && base + 4 < w) {
            for (int k = 0; k < 5; ++k)
                s += kWeights[k] * float(src[base + k]);
        } else {
            for (int k = 0; k < 5; ++k) {
                int sx = base + k;
                if (sx < 0 || sx >= w) {
                    if (!wraps)
                        continue;
                    sx = wrapColumn(sx, w);
                }
                s += kWeights[k] * float(src[sx]);
            }
        }
        out[x] = s;
    }
}

// Dividing by the alpha sum turns the premultiplied sums back into plain colour. The kernel sums
// to 1 in each pass, so sa is itself the filtered alpha and needs no scaling.
template <typename T>
void storeHalfRGBA(const float* acc, T* out, int dw)
{
    for (int x = 0; x < dw; ++x) {
        const float* a = acc + std::size_t(x) * 4;
        T* o = out + std::size_t(x) * 4;
        const float sa = a[3];
        if (double(sa) > kAlphaThreshold) {
            o[0] = zcw::saturated<T>(a[0] / sa);
            o[1] = zcw::saturated<T>(a[1] / sa);
            o[2] = zcw::saturated<T>(a[2] / sa);
            o[3] = zcw::saturated<T>(sa);
        } else {
            o[0] = o[1] = o[2] = o[3] = T(0);
        }
    }
}

// Float sums are stored unchanged. For integers, a lone 1 seen through corner weights in both
// passes sums to 0.0039 and is still stored as 1.
template <typename T>
void storeHalfGrey(const float* acc, T* out, int dw)
{
    for (int x = 0; x < dw; ++x) {
        const float s = acc[x];
        if constexpr (std::is_floating_point<T>::value) {
            out[x] = s;
        } else {
            T v = zcw::saturated<T>(s + 0.5f);
            // A sum that reached this pixel never vanishes.
            if (v == 0 && s != 0.0f)
                v = 1;
            out[x] = v;
        }
    }
}

// Every pixel of line y gets the alpha-weighted mean colour of the line; alpha is kept.
template <typename T>
void averagePoleLine(ZImageCached& image, int y)
{
    ZCachedLineLock line(image, y, true, "ZImageCached", __LINE__);
    T* p = reinterpret_cast<T*>(line.data());
    const int w = image.width;
    // Weighting example: alpha 255 with colour 100 beside alpha 85 with colour 200 gives (25500 +
    // 17000) / 340 = 125.
    double sa = 0.0, sr = 0.0, sg = 0.0, sb = 0.0;
    for (int x = 0; x < w; ++x) {
        const T* q = p + std::size_t(x) * 4;
        const double a = double(q[3]);
        sa += a;
        sr += a * double(q[0]);
        sg += a * double(q[1]);
        sb += a * double(q[2]);
    }
    // A line without coverage has no mean colour and is left as it is; the test also prevents a
    // division by zero.
    if (sa == 0.0)
        return;
    T mean[3];
    const double sums[3] = {sr, sg, sb};
    for (int c = 0; c < 3; ++c) {
        mean[c] = zcw::saturated<T>(sums[c] / sa);
    }
    for (int x = 0; x < w; ++x) {
        T* q = p + std::size_t(x) * 4;
        q[0] = mean[0];
        q[1] = mean[1];
        q[2] = mean[2];
    }
}

// Sizes the destination, filters source rows into a float temporary, then filters that vertically
// into the destination. The pole flags come bottom first, then top, and the compiler cannot notice
// a swap.
template <typename T>
void createHalf55(ZImageCached& source, ZImageCached& destination, bool wraps, bool touchesBottom, bool touchesTop)
{
    const int w = source.width;
    const int h = source.height;
    // Sizes round up, so 9 columns give 5 and the last one is centred on source column 8.
    const int dw = (w + 1) / 2;
    const int dh = (h + 1) / 2;
    const int layout = source.layout;

    ZImageCached temp(dw, h, layout, 32);
    destination.Allocate(dw, dh, layout, source.bitsPerComponent);
    if (layout != ZImage::RGBA && layout != ZImage::Grey)
        return;
    const bool rgba = layout == ZImage::RGBA;
    const int C = rgba ? 4 : 1;

    {
        ZOmpErrorCapture errors(kHalf);
        // The thread count takes into account the blocks spanned by the lines one iteration keeps
        // locked: one output and one input here, up to five temporary lines in the vertical pass.
        const int threads = cachedThreadCount(parallelThreads, blocksSpanned(temp, 1) + blocksSpanned(source, 1));
#pragma omp parallel for schedule(static) num_threads(threads)
        for (int y = 0; y < h; ++y) {
            errors.run([&] {
                ZCachedLineLock out(temp, y, true, "ZImageCached", __LINE__);
                ZCachedLineLock in(source, y, false, "ZImageCached", __LINE__);
                float* o = reinterpret_cast<float*>(out.data());
                const T* s = reinterpret_cast<const T*>(in.data());
                if (rgba)
                    half55HorizontalRGBA<T>(s, o, w, dw, wraps);
                else
                    half55HorizontalGrey<T>(s, o, w, dw, wraps);
                out.unlock();
                in.unlock();
            });
        }
        // The vertical pass needs neighbouring temporary lines, so it may start only when all are
        // complete; raising captured errors here stops it from reading unfinished ones.
        errors.rethrow();
    }

    {
        ZOmpErrorCapture errors(kHalf);
        const int threads = cachedThreadCount(parallelThreads, blocksSpanned(destination, 1) + blocksSpanned(temp, 5));
#pragma omp parallel num_threads(threads)
        {
            // Declared inside the parallel region, so each thread reuses its own buffer. It is
            // sized inside errors.run so that a failed allocation is captured too.
            std::vector<float> acc;
#pragma omp for schedule(static)
            for (int y = 0; y < dh; ++y) {
                errors.run([&] {
                    acc.resize(std::size_t(dw) * C);
                    ZCachedLineLock out(destination, y, true, "ZImageCached", __LINE__);
                    TapRows taps(temp);
                    for (int k = 0; k < 5; ++k) {
                        int ty = 2 * y - 2 + k;
                        bool marked = false;
                        if (tapRow(ty, marked, h, touchesTop, touchesBottom))
                            taps.add(ty, k, marked);
                    }
                    T* o = reinterpret_cast<T*>(out.data());
                    if (rgba) {
                        sumTaps<4>(taps, dw, acc.data());
                        storeHalfRGBA<T>(acc.data(), o, dw);
                    } else {
                        sumTaps<1>(taps, dw, acc.data());
                        storeHalfGrey<T>(acc.data(), o, dw);
                    }
                    taps.release();
                    out.unlock();
                });
            }
        }
        errors.rethrow();
    }

    // Must follow the vertical pass, because it averages the stored colours of finished lines.
    // With dh = 1 and both flags set, the same line is averaged twice.
    if (rgba && dh > 0) {
        if (touchesTop)
            averagePoleLine<T>(destination, 0);
        if (touchesBottom)
            averagePoleLine<T>(destination, dh - 1);
    }
}

// ---- expand -----------------------------------------------------------------------------

// Weighted alpha-premultiplied sums of one source tap into a temporary pixel.
template <typename T>
inline void addTap(const T* p, float weight, float* o)
{
    if (transparent(p[3]))
        return;
    const float wa = weight * float(p[3]);
    o[0] += wa * float(p[0]);
    o[1] += wa * float(p[1]);
    o[2] += wa * float(p[2]);
    o[3] += wa;
}

// Temporary pixel o = 2X + p takes source columns X + p + j - 1 with the weights p + 2j.
template <typename T>
void double55Horizontal(const T* src, float* out, int w, bool wraps)
{
    // Even output columns use three taps, odd ones two. For X = 5, column 10 reads 4, 5, 6 with
    // weights 1/16, 6/16, 1/16, and column 11 reads 5, 6 with 4/16 each.
    for (int X = 0; X < w; ++X) {
        for (int p = 0; p < 2; ++p) {
            float* o = out + std::size_t(2 * X + p) * 4;
            float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            for (int j = 0; j < 3 - p; ++j) {
                int c = X + p + j - 1;
                if (c < 0 || c >= w) {
                    if (!wraps)
                        continue;
                    c = wrapColumn(c, w);
                }
                addTap(src + std::size_t(c) * 4, kWeights[p + 2 * j], acc);
            }
            o[0] = acc[0];
            o[1] = acc[1];
            o[2] = acc[2];
            o[3] = acc[3];
        }
    }
}

// Sums the taps, divides colour by alpha and hands each pixel to Writer, which may combine it with
// what out already holds. Uncovered pixels arrive as zeros, so the writer decides how an empty
// pixel is stored.
template <typename T, typename Writer>
void double55Line(TapRows& taps, int dw, float* acc, T* out)
{
    sumTaps<4>(taps, dw, acc);
    for (int x = 0; x < dw; ++x) {
        const float* a = acc + std::size_t(x) * 4;
        float v[4];
        // An opaque 8-bit area reaches sa = 255 * 0.5 * 0.5 = 63.75, which the factor 4 restores
        // to 255. Taps left out at a border lower the result.
        const float sa = a[3];
        if (double(sa) > kAlphaThreshold) {
            v[0] = a[0] / sa;
            v[1] = a[1] / sa;
            v[2] = a[2] / sa;
            // Each pass's phase weights sum to one half.
            v[3] = 4.0f * sa;
        } else {
            v[0] = v[1] = v[2] = v[3] = 0.0f;
        }
        Writer::write(out + std::size_t(x) * 4, v);
    }
}

// Unlike the reduction, this does not allocate the destination: its size decides how much is
// produced, and the adding and subtracting writers need its current pixels.
template <typename T, typename Writer>
void createDouble55(ZImageCached& source, ZImageCached& destination, bool wraps, bool touchesBottom, bool touchesTop)
{
    const int w = source.width;
    const int h = source.height;
    const int dw = destination.width;
    const int dh = destination.height;

    // The temporary can be wider than the destination: a level 9 wide was reduced to 5, so there
    // are 10 columns here and the last goes unread.
    ZImageCached temp(2 * w, h, ZImage::RGBA, 32);

    {
        ZOmpErrorCapture errors(kDouble);
        const int threads = cachedThreadCount(parallelThreads, blocksSpanned(temp, 1) + blocksSpanned(source, 1));
#pragma omp parallel for schedule(static) num_threads(threads)
        for (int y = 0; y < h; ++y) {
            errors.run([&] {
                ZCachedLineLock out(temp, y, true, "ZImageCached", __LINE__);
                ZCachedLineLock in(source, y, false, "ZImageCached", __LINE__);
                double55Horizontal<T>(reinterpret_cast<const T*>(in.data()), reinterpret_cast<float*>(out.data()), w,
                                      wraps);
                out.unlock();
                in.unlock();
            });
        }
        errors.rethrow();
    }

    {
        ZOmpErrorCapture errors(kDouble);
        const int threads = cachedThreadCount(parallelThreads, blocksSpanned(destination, 1) + blocksSpanned(temp, 3));
#pragma omp parallel num_threads(threads)
        {
            std::vector<float> acc;
#pragma omp for schedule(static)
            for (int y = 0; y < h; ++y) {
                for (int p = 0; p < 2; ++p) {
                    const int o = 2 * y + p;
                    // Each source line yields two output lines, and an odd height drops the last:
                    // with h = 5 and dh = 9, y = 4 stops at o = 9. The break leaves only the inner
                    // loop, since OpenMP forbids leaving the shared one.
                    if (o >= dh)
                        break;
                    errors.run([&] {
                        acc.resize(std::size_t(dw) * 4);
                        ZCachedLineLock out(destination, o, true, "ZImageCached", __LINE__);
                        TapRows taps(temp);
                        for (int j = 0; j < 3 - p; ++j) {
                            int ty = y + p + j - 1;
                            bool marked = false;
                            if (tapRow(ty, marked, h, touchesTop, touchesBottom))
                                taps.add(ty, p + 2 * j, marked);
                        }
                        double55Line<T, Writer>(taps, dw, acc.data(), reinterpret_cast<T*>(out.data()));
                        taps.release();
                        out.unlock();
                    });
                }
            }
        }
        errors.rethrow();
    }

    // Averages the combined result, after Writer has merged the expansion with the old pixels.
    if (dh > 0) {
        if (touchesTop)
            averagePoleLine<T>(destination, 0);
        if (touchesBottom)
            averagePoleLine<T>(destination, dh - 1);
    }
}

} // namespace

// Picks the sample type; an unsupported depth returns without touching the destination. The
// destination may not be this picture, since it is allocated before the source is read.
void ZImageCached::CreateHalf55(ZImageCached& destination, bool wraps, bool touchesBottom, bool touchesTop)
{
    if (bitsPerComponent != 8 && bitsPerComponent != 16 && bitsPerComponent != 32)
        return;
    if (&destination == this)
        throw ZException(zimg::invalidParameter(), zimg::location("ZImageCached", __LINE__));
    switch (bitsPerComponent) {
    case 8:
        createHalf55<uint8_t>(*this, destination, wraps, touchesBottom, touchesTop);
        break;
    case 16:
        createHalf55<uint16_t>(*this, destination, wraps, touchesBottom, touchesTop);
        break;
    default:
        createHalf55<float>(*this, destination, wraps, touchesBottom, touchesTop);
        break;
    }
}

// An unsupported depth returns silently, even where the other arguments would throw. The size
// limits are computed in 64 bits because doubling an int could overflow.
void ZImageCached::CreateDouble55(ZImageCached& destination, int mode, bool wraps, bool touchesBottom, bool touchesTop)
{
    if (bitsPerComponent != 8 && bitsPerComponent != 16 && bitsPerComponent != 32)
        return;
    // The expansion reads the temporary at the destination's columns: refuse what would read
    // outside it or write pixels of another layout.
    if (&destination == this || layout != ZImage::RGBA || destination.layout != ZImage::RGBA
        || destination.bitsPerComponent != bitsPerComponent || qint64(destination.width) > 2 * qint64(width)
        || qint64(destination.height) > 2 * qint64(height))
        throw ZException(zimg::invalidParameter(), zimg::location("ZImageCached", __LINE__));
    // Reached only with matching arguments, so a mismatch throws even for invalid pictures.
    // Invalid ones return here before mode is looked at.
    if (!destination.IsValid() || !IsValid())
        return;

    switch (bitsPerComponent) {
    case 8:
        // The writer argument matters only for its type, since write is static; decltype picks the
        // instantiation. An unknown mode throws before the temporary is created.
        zcw::withWriter<uint8_t>(mode, [&](auto writer) {
            createDouble55<uint8_t, decltype(writer)>(*this, destination, wraps, touchesBottom, touchesTop);
        });
        break;
    case 16:
        zcw::withWriter<uint16_t>(mode, [&](auto writer) {
            createDouble55<uint16_t, decltype(writer)>(*this, destination, wraps, touchesBottom, touchesTop);
        });
        break;
    default:
        zcw::withWriter<float>(mode, [&](auto writer) {
            createDouble55<float, decltype(writer)>(*this, destination, wraps, touchesBottom, touchesTop);
        });
        break;
    }
}

// Single-pixel access to the writers the expansion uses, chosen by sample type. Pixel and value
// must each hold four samples.
void ZImageCached::writeReplace(uint8_t* pixel, const float* value) { zcw::Replace<uint8_t>::write(pixel, value); }
void ZImageCached::writeReplace(uint16_t* pixel, const float* value) { zcw::Replace<uint16_t>::write(pixel, value); }
void ZImageCached::writeReplace(float* pixel, const float* value) { zcw::Replace<float>::write(pixel, value); }
void ZImageCached::writeAdd(uint8_t* pixel, const float* value) { zcw::Add<uint8_t>::write(pixel, value); }
void ZImageCached::writeAdd(uint16_t* pixel, const float* value) { zcw::Add<uint16_t>::write(pixel, value); }
void ZImageCached::writeAdd(float* pixel, const float* value) { zcw::Add<float>::write(pixel, value); }
// Short of clamping, adding undoes subtracting: 130 minus a predicted 100 is stored as 157, and
// writeAdd with 100 turns 157 back into 130.
void ZImageCached::writeSubtract(uint8_t* pixel, const float* value) { zcw::Subtract<uint8_t>::write(pixel, value); }
void ZImageCached::writeSubtract(uint16_t* pixel, const float* value)
{
    zcw::Subtract<uint16_t>::write(pixel, value);
}
void ZImageCached::writeSubtract(float* pixel, const float* value) { zcw::Subtract<float>::write(pixel, value); }
