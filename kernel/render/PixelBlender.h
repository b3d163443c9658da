#pragma once
// Pixel writers of a remap pass: they store a sample (four floats R, G, B, A in [0, 1] for
// integer sources; grey in the first place) into one destination pixel of sample type T,
// converting it to T and, depending on the writer, blending by alpha or reducing colour to grey.
//
// One writer serves every thread of a pass; write() only reads the writer and touches only the
// pixel it is given. Each writer's static store() is its one body: write() calls it with the
// writer's members, a remap pass inlines it with the channel count known when compiling.

#include <cstdint>
#include <type_traits>

class PixelBlender
{
public:
    PixelBlender(int channels, float scale, float rounding)
        : channels(channels), scale(scale), rounding(rounding)
    {
    }
    virtual ~PixelBlender() = default;

    // pixel: the first sample of the destination pixel (of the writer's sample type).
    virtual void write(void* pixel, const float* buffer) const = 0;

    // Samples per destination pixel: 4 RGBA, 3 RGB, 1 any other layout.
    int channels;
    // 255, 65535 or 1 for 8-bit, 16-bit and float destinations.
    float scale;
    // 0.5 for integer destinations, 0 for float.
    float rounding;

protected:
    // A value already scaled (and offset by `rounding`) to the destination's range, stored:
    // integers are truncated toward zero after the value is limited to [0, scale] (a float
    // source may hold samples outside [0, 1], and NaN stores 0); floats are stored unchanged.
    template <class T>
    T conv(float v) const
    {
        return convTo<T>(v, scale);
    }
    // The same with the limit given: the writers read their members once into locals, as a
    // store through an 8-bit pointer may alias them and would make the compiler reload them
    // for every sample.
    template <class T>
    static T convTo(float v, float limit)
    {
        if constexpr (std::is_floating_point_v<T>) {
            return v;
        } else {
            // Selections rather than branches (NaN gives 0 through the first).
            v = v > 0.f ? v : 0.f;
            v = v < limit ? v : limit;
            return T(v);
        }
    }

    // (0.299 R + 0.587 G) + 0.114 B in double, rounded to single precision.
    static float grey(const float* buffer)
    {
        return float(0.299 * double(buffer[0]) + 0.587 * double(buffer[1]) + 0.114 * double(buffer[2]));
    }
};

// dst[i] = dst[i] (1 - a) + a source[i] for every channel; a four-channel destination's alpha is
// blended like a colour, with the source alpha as weight and value (dst (1 - a) + a a).
template <class T>
class PixelBlend : public PixelBlender
{
public:
    using PixelBlender::PixelBlender;
    void write(void* pixel, const float* buffer) const override
    {
        store(static_cast<T*>(pixel), buffer, channels, scale, rounding);
    }
    static void store(T* dst, const float* buffer, int n, float s, float r)
    {
        const float a = buffer[3];
        for (int i = 0; i < n; ++i)
            dst[i] = convTo<T>(float(dst[i]) * (1.f - a) + r + s * a * buffer[i], s);
    }
};

// The grey of the sample blended into the first destination sample by its alpha.
template <class T>
class PixelBlendToGrey : public PixelBlender
{
public:
    using PixelBlender::PixelBlender;
    void write(void* pixel, const float* buffer) const override
    {
        store(static_cast<T*>(pixel), buffer, channels, scale, rounding);
    }
    static void store(T* dst, const float* buffer, int, float s, float r)
    {
        const float a = buffer[3];
        dst[0] = convTo<T>(float(dst[0]) * (1.f - a) + r + a * grey(buffer) * s, s);
    }
};

// The grey of the sample into the first destination sample.
template <class T>
class PixelSetToGrey : public PixelBlender
{
public:
    using PixelBlender::PixelBlender;
    void write(void* pixel, const float* buffer) const override
    {
        store(static_cast<T*>(pixel), buffer, channels, scale, rounding);
    }
    static void store(T* dst, const float* buffer, int, float s, float r)
    {
        dst[0] = convTo<T>(grey(buffer) * s + r, s);
    }
};

// A grey sample into R, G and B with full opacity. A destination of fewer samples (RGB) gets
// only the samples it has.
template <class T>
class PixelSetToRGBA : public PixelBlender
{
public:
    using PixelBlender::PixelBlender;
    void write(void* pixel, const float* buffer) const override
    {
        store(static_cast<T*>(pixel), buffer, channels, scale, rounding);
    }
    static void store(T* dst, const float* buffer, int n, float s, float r)
    {
        const T value = convTo<T>(buffer[0] * s + r, s);
        const int colours = n < 3 ? n : 3;
        for (int i = 0; i < colours; ++i)
            dst[i] = value;
        if (n >= 4)
            dst[3] = convTo<T>(s, s);
    }
};

// Every destination channel from the same place of the sample.
template <class T>
class PixelSet : public PixelBlender
{
public:
    using PixelBlender::PixelBlender;
    void write(void* pixel, const float* buffer) const override
    {
        store(static_cast<T*>(pixel), buffer, channels, scale, rounding);
    }
    static void store(T* dst, const float* buffer, int n, float s, float r)
    {
        for (int i = 0; i < n; ++i)
            dst[i] = convTo<T>(buffer[i] * s + r, s);
    }
};
