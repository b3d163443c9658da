#pragma once
// Sample types and the fixed sample conversions of the image model. Every copy and
// conversion between 8-bit, 16-bit and float samples goes through these, so the same pair of
// kinds always gives the same values.

#include <cstdint>
#include <type_traits>
#include <vector>

class ZImage;

namespace zimg {

using u8 = uint8_t;
using u16 = uint16_t;

template <class T> struct SampleTraits;
template <> struct SampleTraits<u8>
{
    static constexpr int rank = 0;
    static constexpr int bits = 8;
    static constexpr u8 opaque = 255;
    static constexpr float maxValue = 255.0f;
};
template <> struct SampleTraits<u16>
{
    static constexpr int rank = 1;
    static constexpr int bits = 16;
    static constexpr u16 opaque = 65535;
    static constexpr float maxValue = 65535.0f;
};
template <> struct SampleTraits<float>
{
    static constexpr int rank = 2;
    static constexpr int bits = 32;
    static constexpr float opaque = 1.0f;
    static constexpr float maxValue = 1.0f;
};

// 1/255 and 1/65535 rounded to single precision.
constexpr float kScale8 = 1.0f / 255.0f;
constexpr float kScale16 = 1.0f / 65535.0f;

// Nearest integer of x with ties to even, for 0 <= x < 2^23: adding 2^23 leaves no fraction
// bits, so the addition itself rounds (default rounding mode; nothing reassociates float
// arithmetic in this build).
inline float roundHalfEven(float x)
{
    return (x + 8388608.0f) - 8388608.0f;
}

// p / 2^s rounded to nearest with ties to even (1 <= s <= 31), the integer scaling of the
// arithmetic and mask operations.
inline uint32_t shiftRoundEven(uint32_t p, int s)
{
    const uint32_t q = p >> s;
    const uint32_t r = p & ((1u << s) - 1u);
    const uint32_t half = 1u << (s - 1);
    return q + ((r > half || (r == half && (q & 1u))) ? 1u : 0u);
}

// Value in [0, hi] (NaN gives 0).
inline float clampToRange(float x, float hi)
{
    x = x > 0.0f ? x : 0.0f;
    return x < hi ? x : hi;
}

// Sample conversion: cvt<D>(v) converts v to the sample type D.
template <class D, class S> inline D cvt(S v);

template <> inline u8 cvt<u8, u8>(u8 v) { return v; }
template <> inline u16 cvt<u16, u8>(u8 v) { return u16(unsigned(v) * 257u); }
template <> inline float cvt<float, u8>(u8 v) { return float(v) * kScale8; }

template <> inline u8 cvt<u8, u16>(u16 v)
{
    const unsigned x = v;
    return u8((x - (x >> 8) + 128u) >> 8);
}
template <> inline u16 cvt<u16, u16>(u16 v) { return v; }
template <> inline float cvt<float, u16>(u16 v) { return float(v) * kScale16; }

template <> inline u8 cvt<u8, float>(float v)
{
    const float x = clampToRange(v * 255.0f, 255.0f);
    return u8(int(roundHalfEven(x)));
}
template <> inline u16 cvt<u16, float>(float v)
{
    const float x = clampToRange(v * 65535.0f, 65535.0f);
    return u16(int(roundHalfEven(x)));
}
template <> inline float cvt<float, float>(float v) { return v; }

// Grey value of R, G, B in one sample type.
inline u8 greyValue(u8 r, u8 g, u8 b)
{
    return u8((9798u * r + 19235u * g + 3736u * b + 16384u) >> 15);
}
inline u16 greyValue(u16 r, u16 g, u16 b)
{
    const float s = ((0.299f * float(r) + 0.5f) + 0.587f * float(g)) + 0.114f * float(b);
    return u16(s < 65535.0f ? s : 65535.0f);
}
inline float greyValue(float r, float g, float b)
{
    return 0.299f * r + 0.587f * g + 0.114f * b;
}

// Grey value of the colour pixel p converted to D, formed in the finer of the two types.
template <class D, class S> inline D greyOf(const S* p)
{
    if constexpr (SampleTraits<D>::rank > SampleTraits<S>::rank)
        return greyValue(cvt<D>(p[0]), cvt<D>(p[1]), cvt<D>(p[2]));
    else
        return cvt<D>(greyValue(p[0], p[1], p[2]));
}

// Index 0, 1, 2 of a sample type (8, 16, 32 bits) and of a layout (grey, RGB, RGBA); -1 else.
inline int typeIndex(int bits)
{
    return bits == 8 ? 0 : bits == 16 ? 1 : bits == 32 ? 2 : -1;
}
inline int layoutIndex(int layout)
{
    return layout == 2 ? 0 : layout == 16 ? 1 : layout == 32 ? 2 : -1;
}

// Calls f(T{}) with the sample type of bits (8, 16 or 32).
template <class F> inline void withSampleType(int bits, F&& f)
{
    switch (bits) {
    case 8: f(u8{}); break;
    case 16: f(u16{}); break;
    default: f(float{}); break;
    }
}

// Gaussian kernel of 2 radius + 1 taps with the given standard deviation, normalised to sum 1.
std::vector<float> gaussianKernel(int radius, double deviation);
// The grey float source filtered with the symmetric kernel (an odd number of taps) along x,
// then along y, with the border pixels replicated outward, into destination: a grey float
// image of the source's size other than the source.
void filterSeparable(const ZImage& source, ZImage& destination, const std::vector<float>& kernel);

} // namespace zimg
