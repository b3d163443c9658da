// Colour and tone adjustments: recolouring to a target colour, histogram equalisation,
// contrast stretching and a brightness, contrast and gamma adjustment.

#include "ZImage.h"
#include "ZImageErrors.h"
#include "ZOmp.h"

#include <QColor>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

using namespace zimg;

namespace {

// 8-bit HSV: hue 0 .. 255 for 0 .. 360 degrees, saturation and value 0 .. 255.
struct Hsv8
{
    int h, s, v;
};

// Value is the largest channel, saturation the spread relative to it, and hue an offset of up to
// 60 degrees from the largest channel's angle. RGB 200, 100, 50 gives delta 150, s = int(191.75) =
// 191 and 20 degrees, so h = int(14.67) = 14.
Hsv8 rgbToHsv(int r, int g, int b)
{
    const int v = std::max(r, std::max(g, b));
    const int delta = v - std::min(r, std::min(g, b));
    Hsv8 out{0, 0, v};
    // Black and greys leave with hue and saturation 0, which also keeps the divisions below away
    // from zero.
    if (v == 0 || delta == 0)
        return out;
    out.s = int(255.0f * float(delta) / float(v) + 0.5f);
    float hue;
    if (r == v)
        hue = 60.0f * float(g - b) / float(delta);
    else if (g == v)
        hue = 120.0f + 60.0f * float(b - r) / float(delta);
    else
        hue = 240.0f + 60.0f * float(r - g) / float(delta);
    // Only the red case can go negative, when blue exceeds green: 200, 50, 100 gives -20, which
    // becomes 340 degrees and h = 241.
    if (hue < 0.0f)
        hue += 360.0f;
    out.h = std::min(255, int(hue * 255.0f / 360.0f + 0.5f));
    return out;
}

// Inverse of rgbToHsv up to rounding. In each of six hue sectors one channel is v, one is the
// minimum p, and the third is q (falling) or t (rising). Hue 14, saturation 191, value 200 lands
// in sector 0 with f about 0.33 and returns 200, 100, 50. c.v must already be 0 .. 255, as it is
// cast without a clamp.
void hsvToRgb(const Hsv8& c, uint8_t* rgb)
{
    if (c.s == 0) {
        rgb[0] = rgb[1] = rgb[2] = uint8_t(c.v);
        return;
    }
    float hue = float(c.h) * 360.0f / 255.0f;
    // Byte hue 255 is exactly 360 degrees, the same angle as 0, so it folds back to red.
    if (hue >= 360.0f)
        hue -= 360.0f;
    const float h6 = hue / 60.0f;
    const int sector = std::min(5, int(h6));
    const float f = h6 - float(sector);
    const float s = float(c.s) / 255.0f;
    const float v = float(c.v);
    const auto q8 = [](float x) { return uint8_t(std::min(255.0f, std::max(0.0f, x + 0.5f))); };
    const uint8_t p = q8(v * (1.0f - s));
    const uint8_t q = q8(v * (1.0f - s * f));
    const uint8_t t = q8(v * (1.0f - s * (1.0f - f)));
    const uint8_t vv = uint8_t(c.v);
    switch (sector) {
    case 0: rgb[0] = vv; rgb[1] = t; rgb[2] = p; break;
    case 1: rgb[0] = q; rgb[1] = vv; rgb[2] = p; break;
    case 2: rgb[0] = p; rgb[1] = vv; rgb[2] = t; break;
    case 3: rgb[0] = p; rgb[1] = q; rgb[2] = vv; break;
    case 4: rgb[0] = t; rgb[1] = p; rgb[2] = vv; break;
    default: rgb[0] = vv; rgb[1] = p; rgb[2] = q; break;
    }
}

// Grey, RGB or RGBA 8-bit: the number of colour samples per pixel.
int colourSamples8(const ZImage& img, int line)
{
    if (img.isEmpty() || img.bitsPerComponent() != 8)
        failImage(invalidBitmap(), line);
    switch (img.bitmapType()) {
    case ZImage::Grey: return 1;
    case ZImage::RGB:
    case ZImage::RGBA: return 3;
    default: failImage(invalidBitmap(), line);
    }
}

// Copies the source into the destination through a table for the colour samples; alpha is
// copied unchanged.
void mapThrough(const ZImage& source, ZImage& destination, const uint8_t* lut, int colours)
{
    // The destination is allocated before the source is read, so the two must be different images;
    // both callers check this first.
    const int w = source.width();
    const int h = source.height();
    const int bpp = source.bytesPerPixel();
    destination.allocate(w, h, source.bitmapType(), 8);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = source.line(y);
        uint8_t* d = destination.line(y);
        for (int x = 0; x < w; ++x, s += bpp, d += bpp) {
            for (int c = 0; c < colours; ++c)
                d[c] = lut[s[c]];
            for (int c = colours; c < bpp; ++c)
                d[c] = s[c];
        }
    }
}

// Alpha 127 is left out of the statistics, 128 is counted. Pixels left out are still mapped
// through the resulting table.
inline bool counted(const uint8_t* pixel, int bpp)
{
    return bpp != 4 || pixel[3] >= 128;
}

inline float clamp01(float v)
{
    // NaN (a flat contrast band) lands on 0.
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

// Works in place on normalised samples. An 8-bit 51 with offset 0, contrast 0.1 and gamma 2 goes
// 0.2, 0.125, about 0.354 and is stored as 90. T must match the stored depth, since it also sets
// the stride along the row.
template <typename T>
void levels(ZImage& img, int colours, float scale, float offset, float contrast, float gamma)
{
    const bool applyGamma = gamma < 0.9999f || gamma > 1.0001f;
    const float exponent = 1.0f / gamma;
    const int w = img.width();
    const int channels = img.componentsPerPixel();
    for (int y = 0; y < img.height(); ++y) {
        T* row = reinterpret_cast<T*>(img.line(y));
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < colours; ++c) {
                T& sample = row[std::size_t(x) * channels + c];
                float v = clamp01(float(sample) / scale + offset);
                // Positive contrast cuts that share off both ends, so 0.1 spreads 0.1 .. 0.9 over
                // 0 .. 1; negative contrast squeezes, so -0.1 maps 0 .. 1 to 0.1 .. 0.9. At 0.5
                // the divisor is 0, and the next clamp turns infinities and NaN into 0 or 1.
                if (contrast > 0.0f)
                    v = (v - contrast) / (1.0f - 2.0f * contrast);
                else
                    v = v * (1.0f + 2.0f * contrast) - contrast;
                v = clamp01(v);
                if (applyGamma)
                    v = std::pow(v, exponent);
                v = clamp01(v);   // a gamma of 0 or below must not leave the range
                sample = std::is_floating_point<T>::value ? T(v) : T(v * scale + 0.5f);
            }
    }
}

} // namespace

void ZImage::recolour(ZImage& destination, const QColor& target, const QColor& reference) const
{
    if (!bitmap || bitmap->type != RGBA || bitmap->bitsPerComponent != 8)
        failImage(invalidBitmap(), 2290);
    if (&destination == this)
        failImage(invalidParameter(), 2291);
    const int w = bitmap->width;
    const int h = bitmap->height;
    destination.allocate(w, h, RGBA, 8);

    // Qt reports hue -1 for a colour without one, hence the lower bound of 0.
    const uint8_t targetHue = uint8_t(int(255.0f * float(std::max(0.0, target.hueF()))));
    const float targetSat = float(target.saturationF());
    const float targetVal = float(target.valueF());
    const float targetAlpha = float(target.alphaF());
    float refSat = 0.9f;
    float refVal = 0.9f;
    // The floor of 0.1 keeps the divisions by refSat and refVal finite for grey or black
    // references.
    if (reference.isValid()) {
        refSat = std::max(0.1f, float(reference.saturationF()));
        refVal = std::max(0.1f, float(reference.valueF()));
    }

    // An exception must not leave an OpenMP region, so each row runs inside errors and a failure
    // is raised again after the loop.
    ZOmpErrorCapture errors("recolour");
#pragma omp parallel for schedule(static)
    for (int y = 0; y < h; ++y) {
        errors.run([&] {
            const uint8_t* s = line(y);
            uint8_t* d = destination.line(y);
            for (int x = 0; x < w; ++x, s += 4, d += 4) {
                Hsv8 c = rgbToHsv(s[0], s[1], s[2]);
                if (c.s > 10) {
                    if (targetSat != 0.0f) {
                        c.h = targetHue;
                        // Scaling against the reference keeps the shading of the source.
                        // Saturation 204 with target 0.5 and reference 0.9 becomes int(113.3) =
                        // 113.
                        c.v = std::min(255, int(float(c.v) * targetVal / refVal));
                        c.s = std::min(255, int(float(c.s) * targetSat / refSat));
                    } else {
                        // A target without saturation turns the pixel grey and shifts its value
                        // instead of scaling it: 200 with target value 1.0 and reference 0.9
                        // becomes int(225.5) = 225.
                        c.h = 0;
                        c.s = 0;
                        c.v = std::min(255, std::max(0, int(float(c.v) + (targetVal - refVal) * 255.0f)));
                    }
                    hsvToRgb(c, d);
                } else {
                    // Nearly grey pixels keep their colour exactly.
                    d[0] = s[0];
                    d[1] = s[1];
                    d[2] = s[2];
                }
                d[3] = uint8_t(int(float(s[3]) * targetAlpha));
            }
        });
    }
    errors.rethrow();
}

// All colour channels share one histogram and one table. With 10 samples of 0, 30 of 100 and 60 of
// 200, cdfMin is 10 and n - cdfMin is 90: 100 maps to 30 * 255 / 90 = 85 and 200 to 255.
void ZImage::equalizeHistogram(ZImage& destination) const
{
    const int colours = colourSamples8(*this, 2300);
    if (&destination == this)
        failImage(invalidParameter(), 2301);
    const int w = bitmap->width;
    const int h = bitmap->height;
    const int bpp = bitmap->bytesPerPixel;

    uint64_t histogram[256] = {};
    for (int y = 0; y < h; ++y) {
        const uint8_t* p = line(y);
        for (int x = 0; x < w; ++x, p += bpp)
            if (counted(p, bpp))
                for (int c = 0; c < colours; ++c)
                    ++histogram[p[c]];
    }
    uint64_t cdf[256];
    uint64_t total = 0;
    for (int v = 0; v < 256; ++v) {
        total += histogram[v];
        cdf[v] = total;
    }
    // cdf never decreases: its minimum is its first entry.
    const uint64_t cdfMin = std::min<uint64_t>(2147483647u, cdf[0]);
    const uint64_t n = total;   // the samples counted, not every sample of the picture

    uint8_t lut[256];
    for (int v = 0; v < 256; ++v) {
        if (n <= cdfMin) {
            lut[v] = uint8_t(v);   // nothing counted, or every counted sample is 0
            continue;
        }
        const float value = float(cdf[v] - std::min(cdf[v], cdfMin)) * 255.0f / float(n - cdfMin);
        lut[v] = uint8_t(std::min(255, std::max(0, int(value))));
    }
    mapThrough(*this, destination, lut, colours);
}

// Maps the darkest counted sample to 0 and the brightest to 255, with one range for all channels.
// A range of 50 .. 200 sends 125 to int(127.5) = 127.
void ZImage::stretchContrast(ZImage& destination) const
{
    const int colours = colourSamples8(*this, 2310);
    if (&destination == this)
        failImage(invalidParameter(), 2311);
    const int w = bitmap->width;
    const int h = bitmap->height;
    const int bpp = bitmap->bytesPerPixel;

    // Starting reversed means that with no counted pixel hi stays below lo and the identity table
    // is used.
    int lo = 255;
    int hi = 0;
    for (int y = 0; y < h; ++y) {
        const uint8_t* p = line(y);
        for (int x = 0; x < w; ++x, p += bpp)
            if (counted(p, bpp))
                for (int c = 0; c < colours; ++c) {
                    lo = std::min(lo, int(p[c]));
                    hi = std::max(hi, int(p[c]));
                }
    }
    uint8_t lut[256];
    for (int v = 0; v < 256; ++v) {
        if (hi <= lo) {
            lut[v] = uint8_t(v);   // flat (or nothing counted): unchanged
            continue;
        }
        const float value = float(v - lo) / float(hi - lo) * 255.0f;
        // Uncounted pixels can lie outside lo .. hi, so the clamp matters: with 50 .. 200, a 20
        // gives about -51 and becomes 0.
        lut[v] = uint8_t(std::min(255, std::max(0, int(value))));
    }
    mapThrough(*this, destination, lut, colours);
}

// Changes this image in place. A fourth component is left alone, and a depth other than 8, 16 or
// 32 bits changes nothing.
void ZImage::adjustLevels(float offset, float contrast, float gamma)
{
    if (!bitmap || !isStandardLayout(bitmap->type))
        failImage(invalidBitmap(), 2320);
    const int colours = std::min(3, int(bitmap->componentsPerPixel));
    switch (bitmap->bitsPerComponent) {
    case 8: levels<uint8_t>(*this, colours, 255.0f, offset, contrast, gamma); break;
    case 16: levels<uint16_t>(*this, colours, 65535.0f, offset, contrast, gamma); break;
    case 32: levels<float>(*this, colours, 1.0f, offset, contrast, gamma); break;
    default: break;
    }
}
