/*
 * Compresses a float image in place with one of two tone curves, global or photoreceptor, each
 * split into a measuring pass and an applying pass. The measuring pass writes image-dependent
 * values into a shared float record, and the applying pass reads them together with the settings
 * already there. The statistics must therefore be in the record before an operator runs: toneMap
 * does both steps, while toneMapApply relies on a record filled earlier. Images in an unsupported
 * format, or with statistics that give no usable curve, are left unchanged by the operators.
 */
#include "preview/ToneMapping.h"

#include "ZImage.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace tonemap;

namespace {

// Colour samples per pixel of a float grey, RGB or RGBA image (1 or 3), 0 for anything else.
int colourSamples(const ZImage& image)
{
    // Zero doubles as the "unsupported" signal the callers test. For RGBA the result is 3, so
    // loops over samples skip alpha while the pixel pointer still advances by 4.
    if (image.isEmpty() || image.bitsPerComponent() != 32)
        return 0;
    switch (image.componentsPerPixel()) {
    case 1: return 1;
    case 3:
    case 4: return 3;
    default: return 0;
    }
}

inline float luminanceOf(const float* p)
{
    // The weights add up to 1, so a pixel with three equal channels keeps its value as luminance.
    return 0.2125f * p[0] + 0.7154f * p[1] + 0.0721f * p[2];
}

// Y of a pixel of a float image with `channels` components (1, 3 or 4).
inline float pixelY(const float* p, int channels)
{
    if (channels == 1)
        return p[0];
    // A fully transparent pixel counts as black whatever its colour channels hold.
    if (channels == 4 && p[3] == 0.0f)
        return 0.0f;
    return luminanceOf(p);
}

inline const float* floatLine(const ZImage& image, int y)
{
    return reinterpret_cast<const float*>(image.line(y));
}

inline float* floatLine(ZImage& image, int y)
{
    return reinterpret_cast<float*>(image.line(y));
}

// The exponent, intensity factor and saturation of the photoreceptor operator; false when the
// stored luminances do not give a finite exponent (no sample, or a flat luminance range).
bool photoreceptorFactors(const float* record, float& m, float& f, float& s)
{
    const float lnMax = std::log(record[RH04MaxLum]);
    const float lnMin = std::log(record[RH04MinLum]);
    const float lnWorld = std::log(record[RH04WorldLum]);
    // With minimum 0.01, maximum 100 and average 1 the ratio is 0.5, c is about 0.38 and m about
    // 0.57. A minimum of exactly 0 makes lnMin minus infinity, so the ratio is 0 and m is 0.3.
    const float c = std::pow((lnMax - lnWorld) / (lnMax - lnMin), 1.4f);
    m = 0.3f + 0.7f * c;
    // A higher brightness gives a smaller f and so a stronger response: 0 gives 1, 1 gives about
    // 0.37.
    f = std::exp(-record[RH04Brightness]);
    s = record[RH04Saturation];
    return std::isfinite(m);
}

inline float photoreceptorResponse(float C, float Y, float m, float f, float s)
{
    // Avoids 0/0: with s = 0 the power term is also 0 when C is 0.
    if (C == 0.0f)
        return 0.0f;
    // With s = 1 the channels of a pixel share the term based on Y; with s = 0 each channel
    // depends on its own value alone.
    return C / (C + std::pow(f * (s * Y + (1.0f - s) * C), m));
}

} // namespace

void toneMap(int mode, float* record, ZImage& image)
{
    if (mode == GlobalOperatorMode) {
        globalOperatorStatistics(image, record);
        globalOperator(image, record);
    } else if (mode == PhotoreceptorOperatorMode) {
        photoreceptorStatistics(image, record);
        photoreceptorOperator(image, record);
    }
}

void toneMapApply(int mode, const float* record, ZImage& image)
{
    if (mode == GlobalOperatorMode)
        globalOperator(image, record);
    else if (mode == PhotoreceptorOperatorMode)
        photoreceptorOperator(image, record);
}

// ---- global operator -------------------------------------------------------------------------

void globalOperatorStatistics(const ZImage& image, float* record)
{
    const double average = logAverageLuminance(image);
    // An image without samples gives NaN here, which globalOperator later catches through its test
    // on k.
    record[RH02ScaleFactor] = float(1.0 / average);
    float minimum = 0.0f, maximum = 0.0f;
    image.luminanceRange(minimum, maximum, true);   // "Invalid Bitmap" unless float
    record[RH02MaxValue] = maximum;
}

void globalOperator(ZImage& image, const float* record)
{
    const int samples = colourSamples(image);
    if (samples == 0)
        return;
    const float k = record[RH02Key] * record[RH02ScaleFactor];
    const float white = record[RH02White];
    float W2;
    // A white of 1e20 or more selects the measured maximum as white point. With k = 0.5 and a
    // maximum of 8, W2 is 16, so 8 maps to (4 + 16/16) / 5 = 1 and 2 maps to (1 + 1/16) / 2 =
    // 0.53.
    if (white < 1e20f) {
        W2 = white * white;
    } else {
        const float top = k * record[RH02MaxValue];
        W2 = top * top;
    }
    // The negated comparison also rejects a NaN W2. An all-black image, whose maximum is 0, stops
    // here too when the white point is measured.
    if (!std::isfinite(k) || !(W2 > 0.0f) || !std::isfinite(W2))
        return;
    const int channels = image.componentsPerPixel();
    const int w = image.width();
    for (int y = 0; y < image.height(); ++y) {
        float* p = floatLine(image, y);
        for (int x = 0; x < w; ++x, p += channels) {
            for (int c = 0; c < samples; ++c) {
                // k v (1 + k v / W2) / (1 + k v), written so that k v = sqrt(W2) gives 1 exactly.
                const float kv = k * p[c];
                p[c] = (kv + kv * kv / W2) / (1.0f + kv);
            }
        }
    }
}

// ---- photoreceptor operator ------------------------------------------------------------------

void photoreceptorStatistics(const ZImage& image, float* record)
{
    luminanceStatistics(image, record[RH04MinLum], record[RH04MaxLum], record[RH04WorldLum]);
    // Inverted start values: if no pixel contributes, the stored span is -1 and
    // photoreceptorOperator leaves the image alone.
    float lo = 1.0f, hi = 0.0f;
    float m, f, s;
    const int samples = colourSamples(image);
    // The range is measured with the record's current brightness and saturation, so changing
    // either afterwards makes the stored minimum and maximum stale.
    if (samples != 0 && photoreceptorFactors(record, m, f, s)) {
        const int channels = image.componentsPerPixel();
        const int w = image.width();
        for (int y = 0; y < image.height(); ++y) {
            const float* p = floatLine(image, y);
            for (int x = 0; x < w; ++x, p += channels) {
                const float Y = pixelY(p, channels);
                if (Y == 0.0f)
                    continue;
                for (int c = 0; c < samples; ++c) {
                    const float v = photoreceptorResponse(p[c], Y, m, f, s);
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
            }
        }
    }
    record[RH04MinCol] = lo;
    record[RH04MaxCol] = hi;
}

void photoreceptorOperator(ZImage& image, const float* record)
{
    const int samples = colourSamples(image);
    float m, f, s;
    if (samples == 0 || !photoreceptorFactors(record, m, f, s))
        return;
    const float lo = record[RH04MinCol];
    const float span = record[RH04MaxCol] - lo;
    if (!(span > 0.0f) || !std::isfinite(span))
        return;
    const int channels = image.componentsPerPixel();
    const int w = image.width();
    for (int y = 0; y < image.height(); ++y) {
        float* p = floatLine(image, y);
        for (int x = 0; x < w; ++x, p += channels) {
            const float Y = pixelY(p, channels);
            for (int c = 0; c < samples; ++c) {
                // A pixel of zero luminance bypasses the response, which also covers transparent
                // ones, but is still shifted and scaled below.
                const float v = Y != 0.0f ? photoreceptorResponse(p[c], Y, m, f, s) : p[c];
                // Stretches the measured range to 0..1: with lo = 0.2 and a span of 0.5, a
                // response of 0.45 becomes 0.5.
                p[c] = (v - lo) / span;
            }
        }
    }
}

// ---- luminance -------------------------------------------------------------------------------

double logAverageLuminance(const ZImage& image)
{
    // Takes the geometric mean over the separate channel samples, not over weighted luminances:
    // samples 1 and 100 average to about 10. The small offset keeps the logarithm of 0 finite.
    const int samples = colourSamples(image);
    if (samples == 0)
        return std::numeric_limits<double>::quiet_NaN();
    const int channels = image.componentsPerPixel();
    const int w = image.width();
    double sum = 0.0;
    long long n = 0;
    for (int y = 0; y < image.height(); ++y) {
        const float* p = floatLine(image, y);
        for (int x = 0; x < w; ++x, p += channels) {
            if (channels == 4 && p[3] == 0.0f)
                continue;
            for (int c = 0; c < samples; ++c)
                sum += std::log(double(p[c]) + 1e-5);
            n += samples;
        }
    }
    if (n == 0)
        return std::numeric_limits<double>::quiet_NaN();
    return std::exp(sum / double(n));
}

void luminanceStatistics(const ZImage& image, float& minimum, float& maximum, float& logAverage)
{
    // These start values survive when no pixel is counted; the logarithm of the negative maximum
    // is then NaN, which makes photoreceptorFactors return false.
    float mn = 1e12f, mx = -1e12f, sum = 0.0f;
    long long n = 0;
    if (!image.isEmpty()) {
        // Unlike logAverageLuminance, a non-empty image of unsupported format is not refused: each
        // of its pixels counts as luminance 0.
        const bool known = colourSamples(image) != 0;
        const int channels = image.componentsPerPixel();
        const int w = image.width();
        for (int y = 0; y < image.height(); ++y) {
            const float* p = known ? floatLine(image, y) : nullptr;
            for (int x = 0; x < w; ++x) {
                float Y = 0.0f;
                if (known) {
                    const float* q = p + std::size_t(x) * std::size_t(channels);
                    if (channels == 4 && q[3] == 0.0f)
                        continue;
                    Y = channels == 1 ? q[0] : luminanceOf(q);
                }
                // The offset is not subtracted again, so an all-black image has an average of
                // about 2.3e-5 rather than 0.
                sum += std::log(Y + 2.3e-5f);
                mn = std::min(mn, Y);
                mx = std::max(mx, Y);
                ++n;
            }
        }
    }
    minimum = mn;
    maximum = mx;
    logAverage = n > 0 ? std::exp(sum / float(n)) : std::numeric_limits<float>::quiet_NaN();
}

float pixelLuminance(const ZImage& image, int x, int y)
{
    // A position outside the image and an unsupported format both give 0, which a caller cannot
    // tell from a black or transparent pixel.
    if (colourSamples(image) == 0 || x < 0 || y < 0 || x >= image.width() || y >= image.height())
        return 0.0f;
    const int channels = image.componentsPerPixel();
    return pixelY(floatLine(image, y) + std::size_t(x) * std::size_t(channels), channels);
}
