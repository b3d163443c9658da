/*
 * Does pixel arithmetic on float planes and 8-bit masks through views, so the same loops serve an
 * owned plane, part of it, or one channel of a float RGBA picture. Except for the smoothing, an
 * operation runs over the size of its destination and compares no sizes: the other views must
 * cover at least that rectangle. Masks made by the comparisons steer the masked fill and copy. The
 * smoothing takes its size from the source and needs a separate scratch plane.
 */
#include "blend/ZICPlanes.h"

#include "ZException.h"
#include "ZImage.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace zplane {

template <typename T>
Plane<T>::Plane(int width, int height) : m_width(width), m_height(height)
{
    if (width < 0 || height < 0)
        throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
    // The sizes are widened before multiplying, so a large plane does not overflow int; the
    // trailing () starts the samples at zero.
    m_data.reset(new (std::nothrow) T[std::size_t(width) * std::size_t(height) + 1]());
    if (!m_data)
        throw ZException(QStringLiteral("Not enough memory"), Z_LOCATION);
}

// The constructor body is only here, so a further sample type needs its own line to link.
template class Plane<float>;
template class Plane<uint8_t>;

FView channel(const ZImage& image, int c, int x, int y, int w, int h)
{
    // Rows advance in bytes, columns in floats: pixel (2, 1), channel 3 lies one line plus 2 * 4 +
    // 3 = 11 floats in.
    float* base = reinterpret_cast<float*>(image.data() + std::size_t(y) * image.bytesPerLine()) + std::size_t(x) * 4 + c;
    return {base, w, h, std::ptrdiff_t(image.bytesPerLine() / sizeof(float)), 4};
}

namespace {

template <typename A, typename F>
inline void each(const View<A>& v, F f)
{
    for (int y = 0; y < v.height; ++y)
        for (int x = 0; x < v.width; ++x)
            f(x, y);
}

} // namespace

void fill(const FView& dst, float value)
{
    each(dst, [&](int x, int y) { dst.at(x, y) = value; });
}

void fill(const FView& dst, const MView& mask, float value)
{
    each(dst, [&](int x, int y) {
        if (mask.at(x, y))
            dst.at(x, y) = value;
    });
}

void copy(const FView& src, const FView& dst)
{
    each(dst, [&](int x, int y) { dst.at(x, y) = src.at(x, y); });
}

void copy(const FView& src, const FView& dst, const MView& mask)
{
    each(dst, [&](int x, int y) {
        if (mask.at(x, y))
            dst.at(x, y) = src.at(x, y);
    });
}

void greaterThan(const FView& src, float value, const MView& mask)
{
    each(mask, [&](int x, int y) { mask.at(x, y) = src.at(x, y) > value ? 255 : 0; });
}

void equalTo(const FView& src, float value, const MView& mask)
{
    each(mask, [&](int x, int y) { mask.at(x, y) = src.at(x, y) == value ? 255 : 0; });
}

void lessThan(const FView& a, const FView& b, const MView& mask)
{
    each(mask, [&](int x, int y) { mask.at(x, y) = a.at(x, y) < b.at(x, y) ? 255 : 0; });
}

void equalTo(const FView& a, const FView& b, const MView& mask)
{
    each(mask, [&](int x, int y) { mask.at(x, y) = a.at(x, y) == b.at(x, y) ? 255 : 0; });
}

void maskAnd(const MView& a, const MView& b, const MView& dst)
{
    each(dst, [&](int x, int y) { dst.at(x, y) = uint8_t(a.at(x, y) & b.at(x, y)); });
}

void maskNot(const MView& src, const MView& dst)
{
    // Complements bits: 255 becomes 0, but 1 would become 254 and still count as set, so the input
    // must hold just 0 and 255.
    each(dst, [&](int x, int y) { dst.at(x, y) = uint8_t(~src.at(x, y)); });
}

void add(const FView& src, const FView& dst)
{
    each(dst, [&](int x, int y) { dst.at(x, y) = dst.at(x, y) + src.at(x, y); });
}

void subtract(const FView& src, const FView& dst)
{
    each(dst, [&](int x, int y) { dst.at(x, y) = dst.at(x, y) - src.at(x, y); });
}

void divide(const FView& num, const FView& den, const FView& dst)
{
    // A zero in den is not caught: the quotient is then infinite or not-a-number.
    each(dst, [&](int x, int y) { dst.at(x, y) = num.at(x, y) / den.at(x, y); });
}

void addProduct(const FView& a, const FView& b, const FView& acc)
{
    each(acc, [&](int x, int y) { acc.at(x, y) = acc.at(x, y) + a.at(x, y) * b.at(x, y); });
}

void gaussian(const FView& src, const FView& dst, int taps, float sigma, const FView& scratch)
{
    const int radius = taps / 2;
    std::vector<float> k(static_cast<std::size_t>(taps), 0.0f);
    double sum = 0.0;
    for (int i = 0; i < taps; ++i) {
        const double d = double(i - radius);
        const double v = std::exp(-d * d / (2.0 * double(sigma) * double(sigma)));
        k[std::size_t(i)] = float(v);
        sum += v;
    }
    for (float& v : k)
        v = float(double(v) / sum);

    const int W = src.width;
    const int H = src.height;
    // Along the rows into the scratch plane, then along the columns into the destination.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float acc = 0.0f;
            const int from = std::max(0, x - radius);
            const int to = std::min(W - 1, x + radius);
            // Dropped taps are not made up for by rescaling: with 5 taps, x = 0 uses k[2] to k[4],
            // so a constant plane fades toward its border.
            for (int i = from; i <= to; ++i)
                acc += k[std::size_t(i - x + radius)] * src.at(i, y);
            scratch.at(x, y) = acc;
        }
    // Starts once the scratch plane is complete, so dst may be the same view as src, while scratch
    // must overlap neither.
    for (int y = 0; y < H; ++y) {
        const int from = std::max(0, y - radius);
        const int to = std::min(H - 1, y + radius);
        for (int x = 0; x < W; ++x) {
            float acc = 0.0f;
            for (int j = from; j <= to; ++j)
                acc += k[std::size_t(j - y + radius)] * scratch.at(x, j);
            dst.at(x, y) = acc;
        }
    }
}

} // namespace zplane
