#include "render/ZICRemap.h"

#include "render/BilinearSampler.h"
#include "render/PixelBlender.h"
#include "render/ZRemaper.h"

#include "KernelContext.h"
#include "ZException.h"
#include "cached/ZImageCached.h"
#include "cached/ZImageCachedLine.h"
#include "ZImageErrors.h"
#include "ZOmp.h"
#include "ZPoolMemManager.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace {

int destinationChannels(int layout)
{
    if (layout == ZImage::RGBA)
        return 4;
    if (layout == ZImage::RGB)
        return 3;
    return 1;
}

// 0 for a layout the sampler cannot read.
int sourceChannels(int layout)
{
    if (layout == ZImage::RGBA)
        return 4;
    if (layout == ZImage::RGB)
        return 3;
    if (layout == ZImage::Grey)
        return 1;
    return 0;
}

template <class S>
float sourceNorm()
{
    if (std::is_same_v<S, unsigned char>)
        return 1.f / 255.f;
    if (std::is_same_v<S, unsigned short>)
        return 1.f / 65535.f;
    return 1.f;
}

// The writer of a pass: the first row of the selection that matches.
template <class D>
std::unique_ptr<PixelBlender> makeWriter(bool blend, int sourceLayout, int destinationLayout, int channels,
                                         float scale, float rounding)
{
    const bool sourceRGBA = sourceLayout == ZImage::RGBA;
    const bool sourceGrey = sourceLayout == ZImage::Grey;
    const bool destinationGrey = destinationLayout == ZImage::Grey;
    if (blend && sourceRGBA && destinationGrey)
        return std::make_unique<PixelBlendToGrey<D>>(channels, scale, rounding);
    if (blend && sourceRGBA)
        return std::make_unique<PixelBlend<D>>(channels, scale, rounding);
    if (sourceGrey && destinationGrey)
        return std::make_unique<PixelSet<D>>(channels, scale, rounding);
    if (sourceGrey)
        return std::make_unique<PixelSetToRGBA<D>>(channels, scale, rounding);
    if (destinationGrey)
        return std::make_unique<PixelSetToGrey<D>>(channels, scale, rounding);
    return std::make_unique<PixelSet<D>>(channels, scale, rounding);
}

// trunc(v) limited to [0, limit]; NaN gives 0.
int clampedIndex(double v, int limit)
{
    if (!(v > 0))
        return 0;
    if (v >= double(limit))
        return limit;
    return int(v);
}

} // namespace

ZICRemap::ZICRemap(ZImageCached* destination, ZImageCached* source, ZRemaper* remaper)
    : QThread(nullptr), destination(destination), source(source), remaper(remaper), blend(false)
{
}

ZICRemap::~ZICRemap() = default;

void ZICRemap::pixelRange(const QRectF& domain, int width, int height, int& c0, int& c1, int& r0, int& r1)
{
    const double W = width, H = height;
    c0 = clampedIndex(W * domain.x() + 0.5, width);
    c1 = clampedIndex(W * (domain.x() + domain.width()) + 0.5, width);
    r0 = clampedIndex(H * domain.y() + 0.5, height);
    r1 = clampedIndex(H * (domain.y() + domain.height()) + 0.5, height);
}

qint64 ZICRemap::tileSide(qint64 poolBytes, qint64 sourceLineBytes)
{
    if (sourceLineBytes <= 0)
        return 0;
    return poolBytes / (2 * sourceLineBytes);
}

std::vector<ZICRemap::Tile> ZICRemap::tiles(int c0, int c1, int r0, int r1, qint64 side)
{
    std::vector<Tile> list;
    if (r0 >= r1)
        return list;
    // Without a usable side (a pool that was never sized) the range is one tile.
    if (side < 1)
        side = std::max(qint64(r1) - r0, qint64(c1) - c0);
    for (qint64 t = r0; t < r1; t += side) {
        const int bottom = int(std::min<qint64>(t + side, r1));
        for (qint64 l = c0; l < c1; l += side)
            list.push_back(Tile{int(l), int(t), int(std::min<qint64>(l + side, c1)), bottom});
    }
    return list;
}

void ZICRemap::run()
{
    switch (destination->bitsPerComponent) {
    case 8:
        scale = 255.f;
        rounding = 0.5f;
        break;
    case 16:
        scale = 65535.f;
        rounding = 0.5f;
        break;
    case 32:
        scale = 1.f;
        rounding = 0.f;
        break;
    default:
        return;
    }
    const int sourceBits = source->bitsPerComponent;
    switch (destination->bitsPerComponent) {
    case 8:
        if (sourceBits == 8)
            remap<unsigned char, unsigned char>();
        else if (sourceBits == 16)
            remap<unsigned char, unsigned short>();
        else if (sourceBits == 32)
            remap<unsigned char, float>();
        break;
    case 16:
        if (sourceBits == 8)
            remap<unsigned short, unsigned char>();
        else if (sourceBits == 16)
            remap<unsigned short, unsigned short>();
        else if (sourceBits == 32)
            remap<unsigned short, float>();
        break;
    default:
        if (sourceBits == 8)
            remap<float, unsigned char>();
        else if (sourceBits == 16)
            remap<float, unsigned short>();
        else if (sourceBits == 32)
            remap<float, float>();
        break;
    }
}

template <class D, class S>
void ZICRemap::remap()
{
    const int W = destination->width;
    const int H = destination->height;
    if (W == 0 || H == 0 || source->width == 0 || source->height == 0)
        return;
    const int sourceLayout = source->layout;
    const int channelsIn = sourceChannels(sourceLayout);
    if (channelsIn == 0)
        throw ZException(zimg::invalidBitmap(), Z_LOCATION);

    const int channels = destinationChannels(destination->layout);
    const std::unique_ptr<PixelBlender> writer =
        makeWriter<D>(blend, sourceLayout, destination->layout, channels, scale, rounding);

    int c0, c1, r0, r1;
    pixelRange(remaper->domain(), W, H, c0, c1, r0, r1);

    BilinearSampler sampler;
    sampler.image = source;
    sampler.width = source->width;
    sampler.height = source->height;
    sampler.channels = channelsIn;
    sampler.norm = sourceNorm<S>();
    sampler.wrap = remaper->wrap;

    const qint64 side = tileSide(ZPoolMemManager::instance()->memorySize(), source->stride);
    const std::vector<Tile> list = tiles(c0, c1, r0, r1, side);

    const double dxNorm = std::max(W - 1, 1);
    const double dyNorm = std::max(H - 1, 1);
    const ZRemaper& map = *remaper;
    const PixelBlender& write = *writer;
    ZImageCached& target = *destination;

    for (const Tile& tile : list) {
        ZOmpErrorCapture errors("remap");
#pragma omp parallel for schedule(static) num_threads(parallelThreads)
        for (int y = tile.top; y < tile.bottom; ++y) {
            errors.run([&] {
                ZCachedLineLock line(target, y, true, "ZICRemap", __LINE__);
                BilinearSampler::Rows rows(*sampler.image);
                D* pixel = reinterpret_cast<D*>(line.data()) + std::size_t(tile.left) * channels;
                const double v = y / dyNorm;
                for (int x = tile.left; x < tile.right; ++x) {
                    float buffer[4] = {0.f, 0.f, 0.f, 1.f};
                    double s = x / dxNorm;
                    double t = v;
                    map.map(s, t);
                    if (s >= 0 && s <= 1 && t >= 0 && t <= 1) {
                        sampler.sample<S>(rows, buffer, s, t);
                        write.write(pixel, buffer);
                    }
                    pixel += channels;
                }
            });
        }
        errors.rethrow();
    }
}
