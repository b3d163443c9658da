#pragma once
// Single-channel float planes and 8-bit masks with whole-rectangle operations: the primitives of
// the in-memory tile blends. A view is a rectangle of a plane (or of one channel of a float RGBA
// picture) addressed by its first sample and a row step in samples.

#include <cstddef>
#include <cstdint>
#include <memory>

class ZImage;

namespace zplane {

template <typename T>
struct View
{
    T* data = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t step = 0;     // samples from one row to the next
    std::ptrdiff_t stride = 1;   // samples from one pixel to the next (4 for a channel of RGBA)

    T& at(int x, int y) const { return data[std::ptrdiff_t(y) * step + std::ptrdiff_t(x) * stride]; }
};

using FView = View<float>;
using MView = View<uint8_t>;

// An owned plane of width x height samples; throws ZException "Not enough memory" when it
// cannot be had.
template <typename T>
class Plane
{
public:
    Plane(int width, int height);
    View<T> view() const { return {m_data.get(), m_width, m_height, m_width, 1}; }
    View<T> view(int x, int y, int w, int h) const
    {
        return {m_data.get() + std::ptrdiff_t(y) * m_width + x, w, h, m_width, 1};
    }

private:
    std::unique_ptr<T[]> m_data;
    int m_width;
    int m_height;
};

using FPlane = Plane<float>;
using MPlane = Plane<uint8_t>;

// Channel c of a float RGBA picture over the rectangle (x, y, w, h).
FView channel(const ZImage& image, int c, int x, int y, int w, int h);

void fill(const FView& dst, float value);
void fill(const FView& dst, const MView& mask, float value);   // where mask != 0
void copy(const FView& src, const FView& dst);
void copy(const FView& src, const FView& dst, const MView& mask);

// Masks: 255 where the comparison holds, 0 elsewhere (not-a-number gives 0).
void greaterThan(const FView& src, float value, const MView& mask);
void equalTo(const FView& src, float value, const MView& mask);
void lessThan(const FView& a, const FView& b, const MView& mask);
void equalTo(const FView& a, const FView& b, const MView& mask);
void maskAnd(const MView& a, const MView& b, const MView& dst);
void maskNot(const MView& src, const MView& dst);

void add(const FView& src, const FView& dst);                        // dst += src
void subtract(const FView& src, const FView& dst);                   // dst -= src
void divide(const FView& num, const FView& den, const FView& dst);   // dst = num / den
void addProduct(const FView& a, const FView& b, const FView& acc);   // acc += a x b

// Gaussian smoothing of src into dst (same size) with a kernel of `taps` samples (odd) and
// sigma, separable, samples outside the rectangle counting as 0; scratch is a plane at least
// the rectangle's size.
void gaussian(const FView& src, const FView& dst, int taps, float sigma, const FView& scratch);

} // namespace zplane
