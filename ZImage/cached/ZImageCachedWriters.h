#pragma once
// Sample helpers shared by the cached-picture operations: the scale of each sample type, the
// saturating store of integer results, the source positions of the two bilinear resizes, and
// the pixel writers of the pyramid expand and the band-wise resize.
//
// Each writer combines a computed float RGBA value with one four-sample destination pixel.
// Integer detail levels store the difference around 127 (8-bit) or 32767 (16-bit); float pixels
// where nothing is get the empty colour -11.5129. The loops take the writer as a template
// argument, so the mode is chosen once per call and the per-pixel work has no branch on it.

#include "ZException.h"
#include "cached/ZImageCached.h"
#include "ZImageErrors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace zcw {

constexpr float kEmptyFloat = -11.5129f;
constexpr double kFloatAlphaThreshold = 0.001;

// The value of full intensity (and full opacity) of a sample type.
template <typename T>
struct SampleScale;
template <>
struct SampleScale<uint8_t> {
    static constexpr float value = 255.0f;
};
template <>
struct SampleScale<uint16_t> {
    static constexpr float value = 65535.0f;
};
template <>
struct SampleScale<float> {
    static constexpr float value = 1.0f;
};

// v truncated toward zero into an integer sample type, 0 below (and for NaN) and the type's
// maximum above its range; float samples take v as it is.
template <typename T, typename V>
inline T saturated(V v)
{
    if constexpr (std::is_floating_point<T>::value) {
        return static_cast<T>(v);
    } else {
        constexpr V maximum = static_cast<V>(SampleScale<T>::value);
        if (!(v > V(0)))
            return T(0);
        return v < maximum ? static_cast<T>(v) : static_cast<T>(maximum);
    }
}

// Source positions of the bilinear resizes. Destination column x (line y) lands on source
// position (x - offsetX) x scaleX ((y - offsetY) x scaleY): pixel corners are aligned, not
// centres. i0 and i1 are the two source columns (lines) mixed with weights 1 - f and f.
struct GridTap {
    int i0;
    int i1;
    float f;
};

// Beyond this a position is not turned into an integer.
constexpr float kLargePosition = 1.0e9f;

// s - trunc(s), also for positions past the picture (whose pair is then clamped).
inline float gridFraction(float s)
{
    return s < kLargePosition ? s - float(int(s)) : 0.0f;
}

// A position left of the first column wraps by one turn with `wraps`, else clamps to 0. With
// wraps the last column's neighbour is column 0 and positions in the second turn fold back;
// without, everything past the last column repeats it. Positions beyond the single wrap (which
// the callers' offsets never reach) are brought back into the picture instead of reading
// outside it.
inline GridTap gridColumn(int x, int W, bool wraps, float offsetX, float scaleX)
{
    float s = (float(x) - offsetX) * scaleX;
    if (s < 0.0f)
        s = wraps ? s + float(W) : 0.0f;
    if (wraps && !(s >= 0.0f && s < 2.0f * float(W))) {
        s = s - std::floor(s / float(W)) * float(W);
        if (!(s >= 0.0f && s < float(W)))
            s = 0.0f;
    }
    if (!wraps && !(s < float(W)))
        return {W - 1, W - 1, gridFraction(s)};
    int i0 = int(s);
    const float f = s - float(i0);
    int i1;
    if (i0 < W) {
        i1 = i0 + 1;
        if (i1 >= W)
            i1 = wraps ? i1 - W : W - 1;
    } else {
        // Only with wraps: W <= s < 2W.
        i0 -= W;
        i1 = i0 + 1;
        if (i1 >= W)
            i1 -= W;
    }
    return {i0, i1, f};
}

// A line above the first uses the first; past the last the last repeats.
inline GridTap gridRow(int y, int H, float offsetY, float scaleY)
{
    float s = (float(y) - offsetY) * scaleY;
    if (!(s > 0.0f))
        s = 0.0f;
    if (!(s < float(H)))
        return {H - 1, H - 1, gridFraction(s)};
    const int i0 = std::min(int(s), H - 1);
    return {i0, std::min(i0 + 1, H - 1), s - float(int(s))};
}

template <typename T>
struct IntRange;
template <>
struct IntRange<uint8_t> {
    static constexpr int mid = 127;
    static constexpr float midF = 127.0f;
};
template <>
struct IntRange<uint16_t> {
    static constexpr int mid = 32767;
    static constexpr float midF = 32767.0f;
};

// 0 below 0, the maximum above it, else t + 0.5 truncated (in double precision).
template <typename T>
inline T clamped(float t)
{
    if (t < 0.0f)
        return 0;
    if (t > SampleScale<T>::value)
        return static_cast<T>(SampleScale<T>::value);
    return static_cast<T>(double(t) + 0.5);
}

template <typename T>
struct Replace {
    static void write(T* d, const float* v)
    {
        if (v[3] == 0.0f) {
            d[0] = d[1] = d[2] = d[3] = 0;
            return;
        }
        d[0] = clamped<T>(v[0]);
        d[1] = clamped<T>(v[1]);
        d[2] = clamped<T>(v[2]);
        d[3] = clamped<T>(v[3]);
    }
};

template <typename T>
struct Add;
template <>
struct Add<uint8_t> {
    static void write(uint8_t* d, const float* v)
    {
        if (v[3] == 0.0f || d[3] == 0) {
            d[0] = d[1] = d[2] = d[3] = 0;
            return;
        }
        for (int c = 0; c < 3; ++c)
            d[c] = clamped<uint8_t>(float(int(d[c]) - 127) + v[c]);
    }
};
template <>
struct Add<uint16_t> {
    static void write(uint16_t* d, const float* v)
    {
        if (v[3] == 0.0f || d[3] == 0) {
            d[0] = d[1] = d[2] = d[3] = 0;
            return;
        }
        for (int c = 0; c < 3; ++c)
            d[c] = clamped<uint16_t>((v[c] - 32767.0f) + float(d[c]));
    }
};

template <typename T>
struct Subtract {
    static void write(T* d, const float* v)
    {
        if (v[3] == 0.0f || d[3] == 0) {
            d[0] = d[1] = d[2] = static_cast<T>(IntRange<T>::mid);
            d[3] = 0;
            return;
        }
        for (int c = 0; c < 3; ++c)
            d[c] = clamped<T>((IntRange<T>::midF - v[c]) + float(d[c]));
    }
};

template <>
struct Replace<float> {
    static void write(float* d, const float* v)
    {
        if (double(v[3]) > kFloatAlphaThreshold) {
            d[0] = v[0];
            d[1] = v[1];
            d[2] = v[2];
            d[3] = v[3];
        } else {
            d[0] = d[1] = d[2] = kEmptyFloat;
            d[3] = 0.0f;
        }
    }
};
template <>
struct Add<float> {
    static void write(float* d, const float* v)
    {
        if (double(v[3]) > kFloatAlphaThreshold && double(d[3]) > kFloatAlphaThreshold) {
            d[0] += v[0];
            d[1] += v[1];
            d[2] += v[2];
        } else {
            d[0] = d[1] = d[2] = kEmptyFloat;
            d[3] = 0.0f;
        }
    }
};
template <>
struct Subtract<float> {
    static void write(float* d, const float* v)
    {
        if (double(v[3]) > kFloatAlphaThreshold && double(d[3]) > kFloatAlphaThreshold) {
            d[0] -= v[0];
            d[1] -= v[1];
            d[2] -= v[2];
        } else {
            d[0] = d[1] = d[2] = d[3] = 0.0f;
        }
    }
};

// Calls body.template operator()<Writer>() with the writer of `mode` for sample type T; a mode
// outside 0..2 is refused with "Invalid Parameter".
template <typename T, typename Body>
void withWriter(int mode, Body&& body)
{
    switch (mode) {
    case ZImageCached::WriteReplace:
        body(Replace<T>());
        break;
    case ZImageCached::WriteAdd:
        body(Add<T>());
        break;
    case ZImageCached::WriteSubtract:
        body(Subtract<T>());
        break;
    default:
        throw ZException(zimg::invalidParameter(), zimg::location("ZImageCached", __LINE__));
    }
}

} // namespace zcw
