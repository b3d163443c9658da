#pragma once
// Fixture and helpers of the render-algorithm tests: the swap-pool fixture at four threads, and
// small pieces built from sample values.

#include "KernelContext.h"
#include "PoolTestSupport.h"
#include "render/RenderBuffers.h"
#include "ZException.h"
#include "ZImage.h"
#include "cached/ZImageCached.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

namespace rendertest {

using Pixel = std::array<double, 4>;

inline double getSample(const uint8_t* line, int bits, int x, int channels, int c)
{
    const std::size_t i = std::size_t(x) * channels + c;
    switch (bits) {
    case 8: return line[i];
    case 16: { uint16_t v; std::memcpy(&v, line + 2 * i, 2); return v; }
    default: { float v; std::memcpy(&v, line + 4 * i, 4); return v; }
    }
}

inline void putSample(uint8_t* line, int bits, int x, int channels, int c, double value)
{
    const std::size_t i = std::size_t(x) * channels + c;
    switch (bits) {
    case 8: line[i] = uint8_t(value); break;
    case 16: { const uint16_t v = uint16_t(value); std::memcpy(line + 2 * i, &v, 2); break; }
    default: { const float v = float(value); std::memcpy(line + 4 * i, &v, 4); break; }
    }
}

inline Pixel pixel(ZImageCached& image, int x, int y)
{
    const uint8_t* line = image.LockLineConst(y);
    Pixel p{};
    for (int c = 0; c < image.componentsPerPixel; ++c)
        p[c] = getSample(line, image.bitsPerComponent, x, image.componentsPerPixel, c);
    image.UnlockLine(y);
    return p;
}

inline double grey(ZImageCached& image, int x, int y) { return pixel(image, x, y)[0]; }

inline void setPixel(ZImageCached& image, int x, int y, const Pixel& p)
{
    uint8_t* line = image.LockLine(y, true);
    for (int c = 0; c < image.componentsPerPixel; ++c)
        putSample(line, image.bitsPerComponent, x, image.componentsPerPixel, c, p[c]);
    image.UnlockLine(y);
}

inline void fillImage(ZImageCached& image, const Pixel& p)
{
    for (int y = 0; y < image.height; ++y) {
        uint8_t* line = image.LockLine(y, true);
        for (int x = 0; x < image.width; ++x)
            for (int c = 0; c < image.componentsPerPixel; ++c)
                putSample(line, image.bitsPerComponent, x, image.componentsPerPixel, c, p[c]);
        image.UnlockLine(y);
    }
}

// A piece of w x h pixels of one colour at (x, y), with a weight map of one value when
// weight >= 0.
inline std::unique_ptr<RenderBuffers> makePiece(int x, int y, int w, int h, int bits, const Pixel& colour,
                                                int weight = -1, int number = 1)
{
    auto piece = std::make_unique<RenderBuffers>();
    piece->number = qint16(number);
    piece->x = x;
    piece->y = y;
    piece->colourImage = new ZImageCached(w, h, ZImage::RGBA, bits);
    fillImage(*piece->colourImage, colour);
    if (weight >= 0) {
        piece->weightImage = new ZImageCached(w, h, ZImage::Grey, 8);
        fillImage(*piece->weightImage, {double(weight), 0, 0, 0});
    }
    return piece;
}

// Owner of the pieces of one test and the list the algorithms read.
struct Pieces
{
    RenderBuffers* add(std::unique_ptr<RenderBuffers> piece)
    {
        owned.push_back(std::move(piece));
        list.append(owned.back().get());
        return owned.back().get();
    }
    std::vector<std::unique_ptr<RenderBuffers>> owned;
    RenderBuffersList list;
};

// Integer hash that gives the synthetic pictures their noise.
inline uint32_t mixBits(uint32_t v)
{
    v ^= v >> 16;
    v *= 0x7feb352dU;
    v ^= v >> 15;
    v *= 0x846ca68bU;
    v ^= v >> 16;
    return v;
}

// A panorama far larger than the test pools: 8000 x 4000, covered by six 2000 x 2000 RGBA8
// pieces with weight maps in two bands of three; neighbours overlap by 300 columns and the last
// piece of the lower band wraps over the right edge. fill(k, x, y, rgba, weight) gives pixel
// (x, y) of piece k (0 to 5).
constexpr int kLargePanoW = 8000;
constexpr int kLargePanoH = 4000;
constexpr int kLargeSide = 2000;

template <class Fill>
void addLargePanoramaPieces(Pieces& pieces, Fill fill)
{
    const int xs[6] = {0, 1700, 3400, 4500, 6200, 7900};
    for (int k = 0; k < 6; ++k) {
        auto piece = std::make_unique<RenderBuffers>();
        piece->number = qint16(k + 1);
        piece->x = xs[k];
        piece->y = k < 3 ? 0 : kLargeSide;
        piece->colourImage = new ZImageCached(kLargeSide, kLargeSide, ZImage::RGBA, 8);
        piece->weightImage = new ZImageCached(kLargeSide, kLargeSide, ZImage::Grey, 8);
        for (int y = 0; y < kLargeSide; ++y) {
            uint8_t* c = piece->colourImage->LockLine(y, true);
            uint8_t* w = piece->weightImage->LockLine(y, true);
            for (int x = 0; x < kLargeSide; ++x)
                fill(k, x, y, c + 4 * x, w[x]);
            piece->colourImage->UnlockLine(y);
            piece->weightImage->UnlockLine(y);
        }
        pieces.add(std::move(piece));
    }
}

// Distance of (x, y) to the nearest border of a large-panorama piece.
inline int largePieceEdge(int x, int y)
{
    return std::min(std::min(x, kLargeSide - 1 - x), std::min(y, kLargeSide - 1 - y));
}

// SHA-256 of the rows of an RGBA8 image.
inline QByteArray rgba8Digest(ZImageCached& image)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (int y = 0; y < image.height; ++y) {
        hash.addData(reinterpret_cast<const char*>(image.LockLineConst(y)), image.width * 4);
        image.UnlockLine(y);
    }
    return hash.result();
}

// Full-scale value of a sample size (the 8-bit values of a test scaled to it).
inline double fullScale(int bits) { return bits == 8 ? 255.0 : bits == 16 ? 65535.0 : 1.0; }

class RenderFixture : public ztest::SwapPoolFixture
{
protected:
    void SetUp() override
    {
        ztest::SwapPoolFixture::SetUp();
        // A fixed thread count whatever the machine; tests that depend on another set theirs.
        parallelThreads = 4;
    }
};

// Counts progressStep() emissions from any thread.
template <class Algorithm>
struct StepCounter
{
    explicit StepCounter(Algorithm& algorithm)
    {
        QObject::connect(&algorithm, &Algorithm::progressStep, [this] { ++steps; });
    }
    std::atomic<int> steps{0};
};

} // namespace rendertest
