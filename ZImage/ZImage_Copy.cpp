// Rectangle copies and conversions between the three layouts (grey, RGB, RGBA) and the three
// sample types (8-bit, 16-bit, float), and the operations built on them: whole-image
// conversion, clipped paste, channel extraction and insertion.

#include "ZImage.h"

#include "KernelContext.h"
#include "ZImageErrors.h"
#include "ZImagePixels.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

using namespace zimg;

namespace {

// One line of w pixels from S samples with SC channels into D samples with DC channels.
//  - same kind: plain copy;
//  - same channel count: sample conversion;
//  - into grey: the grey value, formed in the finer type;
//  - grey into colour: R = G = B = the converted grey;
//  - RGB into RGBA: converted colour, opaque alpha; RGBA into RGB: alpha dropped.
// Converting into RGBA from a source without alpha gives opaque black under the colour.
template <class S, int SC, class D, int DC>
void convertLine(const void* source, void* destination, int w)
{
    const S* s = static_cast<const S*>(source);
    D* d = static_cast<D*>(destination);
    if constexpr (std::is_same_v<S, D> && SC == DC) {
        std::memcpy(d, s, std::size_t(w) * SC * sizeof(S));
    } else if constexpr (SC == DC) {
        const int n = w * SC;
        for (int i = 0; i < n; ++i)
            d[i] = cvt<D>(s[i]);
    } else if constexpr (DC == 1) {
        for (int x = 0; x < w; ++x)
            d[x] = greyOf<D>(s + SC * x);
    } else if constexpr (SC == 1) {
        for (int x = 0; x < w; ++x) {
            const D g = cvt<D>(s[x]);
            d[DC * x + 0] = g;
            d[DC * x + 1] = g;
            d[DC * x + 2] = g;
            if constexpr (DC == 4)
                d[DC * x + 3] = SampleTraits<D>::opaque;
        }
    } else {
        for (int x = 0; x < w; ++x) {
            d[DC * x + 0] = cvt<D>(s[SC * x + 0]);
            d[DC * x + 1] = cvt<D>(s[SC * x + 1]);
            d[DC * x + 2] = cvt<D>(s[SC * x + 2]);
            if constexpr (DC == 4)
                d[DC * x + 3] = SampleTraits<D>::opaque;
        }
    }
}

using LineConverter = void (*)(const void*, void*, int);

template <int I> struct TypeOf;
template <> struct TypeOf<0> { using type = u8; };
template <> struct TypeOf<1> { using type = u16; };
template <> struct TypeOf<2> { using type = float; };
constexpr int kChannels[3] = {1, 3, 4};

// Table of the 81 line converters, indexed by
// ((source type * 3 + source layout) * 3 + destination type) * 3 + destination layout.
template <std::size_t... I>
constexpr std::array<LineConverter, sizeof...(I)> makeConverters(std::index_sequence<I...>)
{
    return {{&convertLine<typename TypeOf<int(I / 27)>::type, kChannels[(I / 9) % 3],
                          typename TypeOf<int((I / 3) % 3)>::type, kChannels[I % 3]>...}};
}
constexpr auto kConverters = makeConverters(std::make_index_sequence<81>{});

// One channel of a 3- or 4-channel image (or the only channel of a grey one) into a grey line.
template <class S, class D>
void extractLine(const S* s, int stepS, D* d, int w)
{
    for (int x = 0; x < w; ++x)
        d[x] = cvt<D>(s[std::size_t(x) * stepS]);
}

// A grey line into one channel of a 3- or 4-channel image.
template <class S, class D>
void insertLine(const S* s, D* d, int stepD, int w)
{
    for (int x = 0; x < w; ++x)
        d[std::size_t(x) * stepD] = cvt<D>(s[x]);
}

// Line loops run in parallel over the kernel thread count once a picture is large enough to
// pay for the region; each line is independent, so the result does not depend on the count.
constexpr int64_t kParallelPixels = 1 << 15;

inline bool worthParallel(int w, int h) { return int64_t(w) * h >= kParallelPixels; }

} // namespace

void ZImage::copyRect(const ZImage& source, int x, int y, int w, int h, ZImage& destination,
                      int dstX, int dstY)
{
    if (&source == &destination)
        failCopy(invalidParameter(), 51);
    const zpic::Bitmap* s = source.bitmap;
    if (!s)
        failCopy(invalidBitmap(), 52);
    if (!isStandardBits(s->bitsPerComponent))
        failCopy(invalidBitmap(), 53);
    if (!isStandardLayout(s->type))
        failCopy(invalidBitmap(), 54);
    zpic::Bitmap* d = destination.bitmap;
    if (!d)
        failCopy(invalidParameter(), 56);
    if (!isStandardLayout(d->type))
        failCopy(invalidParameter(), 57);
    if (!isStandardBits(d->bitsPerComponent))
        failCopy(invalidParameter(), 58);
    if (dstX < 0)
        failCopy(invalidParameter(), 60);
    if (dstY < 0)
        failCopy(invalidParameter(), 61);
    if (x < 0)
        failCopy(invalidParameter(), 62);
    if (y < 0)
        failCopy(invalidParameter(), 63);
    // The rectangle must lie inside both images.
    if (w < 0 || h < 0 || int64_t(x) + w > s->width || int64_t(y) + h > s->height
        || int64_t(dstX) + w > d->width || int64_t(dstY) + h > d->height)
        Z_THROW(invalidParameter());
    if (w == 0 || h == 0)
        return;

    const LineConverter convert =
        kConverters[((typeIndex(s->bitsPerComponent) * 3 + layoutIndex(s->type)) * 3
                     + typeIndex(d->bitsPerComponent)) * 3 + layoutIndex(d->type)];
    const uint8_t* sp = s->data + std::size_t(y) * s->bytesPerLine + std::size_t(x) * s->bytesPerPixel;
    uint8_t* dp = d->data + std::size_t(dstY) * d->bytesPerLine + std::size_t(dstX) * d->bytesPerPixel;
    const std::size_t sStride = s->bytesPerLine;
    const std::size_t dStride = d->bytesPerLine;
#pragma omp parallel for schedule(static) num_threads(parallelThreads) if (worthParallel(w, h))
    for (int i = 0; i < h; ++i)
        convert(sp + std::size_t(i) * sStride, dp + std::size_t(i) * dStride, w);
}

void ZImage::convertTo(ZImage& destination, int layout, int bits) const
{
    if (!bitmap)
        failCopy(invalidBitmap(), 37);
    if (!isStandardLayout(bitmap->type))
        failCopy(invalidBitmap(), 38);
    // Everything copyRect would refuse is refused here, before the destination is touched.
    if (&destination == this)
        failCopy(invalidParameter(), 51);
    if (!isStandardBits(bitmap->bitsPerComponent))
        failCopy(invalidBitmap(), 53);
    if (!isStandardLayout(layout))
        failCopy(invalidParameter(), 57);
    if (!isStandardBits(bits))
        failCopy(invalidParameter(), 58);
    destination.allocate(bitmap->width, bitmap->height, layout, bits, false, nullptr, 0);
    copyRect(*this, 0, 0, bitmap->width, bitmap->height, destination, 0, 0);
}

void ZImage::pasteInto(ZImage& destination, int x, int y) const
{
    if (!bitmap)
        failCopy(invalidBitmap(), 17);
    const zpic::Bitmap* d = destination.bitmap;
    if (!d)
        failCopy(invalidParameter(), 18);
    if (!isStandardLayout(bitmap->type))
        failCopy(invalidParameter(), 19);
    if (!isStandardLayout(d->type))
        failCopy(invalidParameter(), 20);
    if (x < 0 || x >= d->width)
        failCopy(invalidParameter(), 21);
    if (y < 0 || y >= d->height)
        failCopy(invalidParameter(), 22);
    const int w = int(std::min<int64_t>(int64_t(x) + bitmap->width, d->width) - x);
    const int h = int(std::min<int64_t>(int64_t(y) + bitmap->height, d->height) - y);
    copyRect(*this, 0, 0, w, h, destination, x, y);
}

void ZImage::extractChannel(ZImage& destination, int bits, int channel) const
{
    if (!bitmap)
        failCopy(invalidBitmap(), 916);
    if (channel < 0 || channel >= bitmap->componentsPerPixel)
        failCopy(invalidParameter(), 917);
    if (!isStandardBits(bitmap->bitsPerComponent) || !isStandardBits(bits))
        Z_THROW(invalidParameter());

    const int w = bitmap->width;
    const int h = bitmap->height;
    ZImage grey(w, h, Grey, bits, false, nullptr, 0);
    const int step = bitmap->componentsPerPixel;
    withSampleType(bitmap->bitsPerComponent, [&](auto sTag) {
        using S = decltype(sTag);
        withSampleType(bits, [&](auto dTag) {
            using D = decltype(dTag);
#pragma omp parallel for schedule(static) num_threads(parallelThreads) if (worthParallel(w, h))
            for (int y = 0; y < h; ++y)
                extractLine(reinterpret_cast<const S*>(line(y)) + channel, step,
                            reinterpret_cast<D*>(grey.line(y)), w);
        });
    });
    destination.takeFrom(grey);
}

void ZImage::extractAlpha(ZImage& destination, int bits) const
{
    extractChannel(destination, bits, 3);
}

void ZImage::insertChannel(const ZImage& source, int channel)
{
    if (!bitmap)
        failCopy(invalidBitmap(), 1122);
    if (channel < 0 || channel >= bitmap->componentsPerPixel)
        failCopy(invalidParameter(), 1123);
    if (!source.bitmap)
        Z_THROW(invalidParameter());
    if (source.bitmap->type != Grey)
        failCopy(invalidBitmap(), 1124);
    if (source.bitmap->width != bitmap->width)
        failCopy(invalidParameter(), 1125);
    if (source.bitmap->height != bitmap->height)
        failCopy(invalidParameter(), 1126);

    if (bitmap->componentsPerPixel == 1) {
        source.pasteInto(*this, 0, 0);
        return;
    }
    if (!isStandardBits(bitmap->bitsPerComponent) || !isStandardBits(source.bitmap->bitsPerComponent))
        Z_THROW(invalidBitmap());

    const int w = bitmap->width;
    const int h = bitmap->height;
    const int step = bitmap->componentsPerPixel;
    withSampleType(source.bitmap->bitsPerComponent, [&](auto sTag) {
        using S = decltype(sTag);
        withSampleType(bitmap->bitsPerComponent, [&](auto dTag) {
            using D = decltype(dTag);
#pragma omp parallel for schedule(static) num_threads(parallelThreads) if (worthParallel(w, h))
            for (int y = 0; y < h; ++y)
                insertLine(reinterpret_cast<const S*>(source.line(y)),
                           reinterpret_cast<D*>(line(y)) + channel, step, w);
        });
    });
}

void ZImage::insertAlpha(const ZImage& source)
{
    insertChannel(source, 3);
}
