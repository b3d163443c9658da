// Sharpening by unsharp masking and quick 8-bit PNG snapshots.
//
// Unsharp masking: the source plus amount times its difference to a Gaussian
// blur, channel by channel on float copies; a positive amount sharpens, a negative one blends
// towards the blur. RGBA colours are blurred with the alpha as weight (divided by the blurred
// alpha) so that transparent pixels do not darken the edges.

#include "ZImage.h"
#include "ZImageErrors.h"
#include "ZImagePixels.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace zimg;

namespace {

// Gaussian filter of k = max(3, 2 trunc(3 sigma) + 1) taps with standard deviation
// sigma + 0.5, on single-channel float images with the border pixels replicated outward.
class GaussianBlur
{
public:
    explicit GaussianBlur(float sigma)
        : m_kernel(gaussianKernel(std::max(3, 2 * int(3.0f * sigma) + 1) / 2, double(sigma) + 0.5))
    {
    }

    void run(const ZImage& source, ZImage& destination) const
    {
        destination.allocate(source.width(), source.height(), ZImage::Grey, 32);
        filterSeparable(source, destination, m_kernel);
    }

private:
    std::vector<float> m_kernel;
};

template <typename F>
void forEachSample(ZImage& img, F&& f)
{
    for (int y = 0; y < img.height(); ++y) {
        float* p = reinterpret_cast<float*>(img.line(y));
        for (int x = 0; x < img.width(); ++x)
            f(p[x], x, y);
    }
}

inline float& at(const ZImage& img, int x, int y)
{
    return reinterpret_cast<float*>(img.line(y))[x];
}

// The alpha of an RGBA source goes unchanged into the destination; alphaBlur becomes its blur
// with exact zeros replaced by 1.
void prepareAlpha(const ZImage& source, ZImage& destination, const GaussianBlur& blur, ZImage& alphaBlur)
{
    ZImage alpha;
    source.extractAlpha(alpha, 32);
    destination.insertAlpha(alpha);
    blur.run(alpha, alphaBlur);
    forEachSample(alphaBlur, [](float& v, int, int) {
        if (v == 0.0f)
            v = 1.0f;
    });
}

// channel = s + amount (s - b), with b the (alpha-weighted) blur of s; s is overwritten.
void sharpenPlane(ZImage& s, const GaussianBlur& blur, const ZImage* alphaBlur, float amount)
{
    ZImage b;
    blur.run(s, b);
    forEachSample(s, [&](float& v, int x, int y) {
        float blurred = at(b, x, y);
        if (alphaBlur)
            blurred = blurred / at(*alphaBlur, x, y);
        v = (blurred - v) * -amount + v;
    });
}

void checkSource(const ZImage& source, const ZImage& destination, int line)
{
    if (source.isEmpty())
        failImage(invalidBitmap(), line);
    if (&source == &destination)
        failImage(invalidParameter(), line + 1);
}

} // namespace

void ZImage::unsharpMask(ZImage& destination, float amount, float sigma) const
{
    checkSource(*this, destination, 2360);
    const int channels = bitmap->componentsPerPixel;
    destination.allocate(bitmap->width, bitmap->height, bitmap->type, bitmap->bitsPerComponent, true);
    const GaussianBlur blur(sigma);
    ZImage alphaBlur;
    const bool rgba = channels == 4;
    if (rgba)
        prepareAlpha(*this, destination, blur, alphaBlur);
    for (int c = 0; c < std::min(channels, 3); ++c) {
        ZImage s;
        extractChannel(s, 32, c);
        sharpenPlane(s, blur, rgba ? &alphaBlur : nullptr, amount);
        destination.insertChannel(s, c);
    }
}

void ZImage::unsharpMaskLuminance(ZImage& destination, float amount, float sigma) const
{
    checkSource(*this, destination, 2370);
    const int channels = bitmap->componentsPerPixel;
    if (channels < 3) {
        unsharpMask(destination, amount, sigma);
        return;
    }
    const int w = bitmap->width;
    const int h = bitmap->height;
    destination.allocate(w, h, bitmap->type, bitmap->bitsPerComponent, true);

    // Work planes: luma Y = 0.299 R + 0.587 G + 0.114 B and the colour differences B - Y and
    // R - Y, kept in float whatever the source's sample type: stored as 8-bit or 16-bit samples
    // the transform would not be invertible, and an amount of 0 would already change colours
    // by the rounding of the round trip.
    ZImage red, green, blue;
    extractChannel(red, 32, 0);
    extractChannel(green, 32, 1);
    extractChannel(blue, 32, 2);
    ZImage luma(w, h, Grey, 32);
    forEachSample(luma, [&](float& v, int x, int y) {
        v = 0.299f * at(red, x, y) + 0.587f * at(green, x, y) + 0.114f * at(blue, x, y);
    });
    forEachSample(red, [&](float& v, int x, int y) { v -= at(luma, x, y); });
    forEachSample(blue, [&](float& v, int x, int y) { v -= at(luma, x, y); });

    const GaussianBlur blur(sigma);
    ZImage alphaBlur;
    const bool rgba = channels == 4;
    if (rgba)
        prepareAlpha(*this, destination, blur, alphaBlur);
    sharpenPlane(luma, blur, rgba ? &alphaBlur : nullptr, amount);

    forEachSample(red, [&](float& v, int x, int y) { v += at(luma, x, y); });
    forEachSample(blue, [&](float& v, int x, int y) { v += at(luma, x, y); });
    forEachSample(green, [&](float& v, int x, int y) {
        v = (at(luma, x, y) - 0.299f * at(red, x, y) - 0.114f * at(blue, x, y)) / 0.587f;
    });
    destination.insertChannel(red, 0);
    destination.insertChannel(green, 1);
    destination.insertChannel(blue, 2);
}

void ZImage::multiScaleSharpen(ZImage& destination, float amount, float sigma) const
{
    checkSource(*this, destination, 2380);
    ZImage temporary;
    unsharpMask(destination, amount * 0.75f, sigma * 10.0f);
    destination.unsharpMask(temporary, amount * 0.5f, sigma * 0.4f);
    temporary.unsharpMask(destination, amount, sigma * 0.2f);
}

// ---- PNG snapshots ----------------------------------------------------------------------------

void ZImage::savePngRGBA(const QString& path) const
{
    ZImage snapshot;
    convertTo(snapshot, RGBA, 8);
    snapshot.save(path, QStringLiteral("png"), -1, QString());
}

void ZImage::savePngRGB(const QString& path) const
{
    ZImage snapshot;
    convertTo(snapshot, RGB, 8);
    snapshot.save(path, QStringLiteral("png"), -1, QString());
}

void ZImage::savePngAlpha(const QString& path) const
{
    ZImage snapshot;
    extractAlpha(snapshot, 8);
    snapshot.save(path, QStringLiteral("png"), -1, QString());
}
