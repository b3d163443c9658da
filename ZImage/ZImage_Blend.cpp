// Compositing one image over another by the source's straight alpha.

#include "ZImage.h"

#include "KernelContext.h"
#include "ZImageErrors.h"
#include "ZImagePixels.h"
#include "ZOmp.h"

#include <algorithm>

using namespace zimg;

namespace {

// d = s * a + d * (1 - a) on the colour channels (at most three) of one line. Integer samples
// take the value truncated toward zero; a float alpha outside 0..1 cannot push them out of
// their range, they saturate.
template <class D, int DC>
void blendLine(const float* alpha, const D* s, D* d, int w)
{
    constexpr int colours = DC < 3 ? DC : 3;
    for (int x = 0; x < w; ++x) {
        const float a = alpha[x];
        const float b = 1.0f - a;
        for (int k = 0; k < colours; ++k) {
            const float v = float(s[DC * x + k]) * a + float(d[DC * x + k]) * b;
            if constexpr (std::is_same_v<D, float>)
                d[DC * x + k] = v;
            else
                d[DC * x + k] = D(clampToRange(v, SampleTraits<D>::maxValue));
        }
    }
}

template <class D, int DC>
void blendRect(const ZImage& opacity, const ZImage& colour, ZImage& destination, int x, int y)
{
    const int w = opacity.width();
    const int h = opacity.height();
    ZOmpErrorCapture errors("BlendTo");
#pragma omp parallel for schedule(static) num_threads(parallelThreads)
    for (int i = 0; i < h; ++i) {
        errors.run([&] {
            blendLine<D, DC>(reinterpret_cast<const float*>(opacity.line(i)),
                             reinterpret_cast<const D*>(colour.line(i)),
                             reinterpret_cast<D*>(destination.line(y + i)) + std::size_t(x) * DC, w);
        });
    }
    errors.rethrow();
}

} // namespace

void ZImage::BlendTo(ZImage& destination, int x, int y) const
{
    if (!bitmap)
        failCopy(invalidBitmap(), 1518);
    const zpic::Bitmap* d = destination.bitmap;
    if (!d)
        failCopy(invalidParameter(), 1519);
    if (!isStandardLayout(bitmap->type))
        failCopy(invalidParameter(), 1520);
    if (!isStandardLayout(d->type))
        failCopy(invalidParameter(), 1521);
    if (x < 0 || x >= d->width)
        failCopy(invalidParameter(), 1522);
    if (y < 0 || y >= d->height)
        failCopy(invalidParameter(), 1523);

    const int w = int(std::min<int64_t>(d->width, int64_t(x) + bitmap->width) - x);
    const int h = int(std::min<int64_t>(d->height, int64_t(y) + bitmap->height) - y);

    if (bitmap->type != RGBA) {
        copyRect(*this, 0, 0, w, h, destination, x, y);
        return;
    }

    // Only the covered part of the source is converted: its alpha as float opacity, its colour
    // into the destination's kind.
    if (!isStandardBits(bitmap->bitsPerComponent))
        failCopy(invalidBitmap(), 53);
    if (!isStandardBits(d->bitsPerComponent))
        failCopy(invalidParameter(), 58);
    ZImage covered(w, h, RGBA, bitmap->bitsPerComponent);
    copyRect(*this, 0, 0, w, h, covered, 0, 0);
    ZImage opacity;
    covered.extractAlpha(opacity, 32);
    ZImage colour;
    covered.convertTo(colour, d->type, d->bitsPerComponent);

    const int layout = layoutIndex(d->type);
    withSampleType(d->bitsPerComponent, [&](auto tag) {
        using D = decltype(tag);
        if (layout == 0)
            blendRect<D, 1>(opacity, colour, destination, x, y);
        else if (layout == 1)
            blendRect<D, 3>(opacity, colour, destination, x, y);
        else
            blendRect<D, 4>(opacity, colour, destination, x, y);
    });
}
