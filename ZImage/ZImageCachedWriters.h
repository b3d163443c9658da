#pragma once
// The pixel writers of the pyramid expand and the band-wise resize: each combines a computed
// float RGBA value with one four-sample destination pixel. Integer detail levels store the
// difference around 127 (8-bit) or 32767 (16-bit); float pixels where nothing is get the empty
// colour -11.5129.
//
// The loops take the writer as a template argument, so the mode is chosen once per call and
// the per-pixel work has no branch on it.

#include "ZException.h"
#include "ZImageCached.h"

#include <cstdint>

namespace zcw {

constexpr float kEmptyFloat = -11.5129f;
constexpr double kFloatAlphaThreshold = 0.001;

template <typename T>
struct IntRange;
template <>
struct IntRange<uint8_t> {
    static constexpr float maximum = 255.0f;
    static constexpr int mid = 127;
    static constexpr float midF = 127.0f;
};
template <>
struct IntRange<uint16_t> {
    static constexpr float maximum = 65535.0f;
    static constexpr int mid = 32767;
    static constexpr float midF = 32767.0f;
};

// 0 below 0, the maximum above it, else t + 0.5 truncated (in double precision).
template <typename T>
inline T clamped(float t)
{
    if (t < 0.0f)
        return 0;
    if (t > IntRange<T>::maximum)
        return static_cast<T>(IntRange<T>::maximum);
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
        throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
    }
}

} // namespace zcw
