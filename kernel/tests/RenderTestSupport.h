#pragma once
// Fixture and helpers of the render-algorithm tests: a pool of 1 MiB blocks, a private
// temporary root whose disk can be made full, and small pieces built from sample values.

#include "KernelContext.h"
#include "RenderBuffers.h"
#include "ZException.h"
#include "ZImage.h"
#include "ZImageCached.h"
#include "ZPoolMemManager.h"
#include "ZSystemInfo.h"
#include "ZTempFolderManager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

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

// Full-scale value of a sample size (the 8-bit values of a test scaled to it).
inline double fullScale(int bits) { return bits == 8 ? 255.0 : bits == 16 ? 65535.0 : 1.0; }

class RenderFixture : public ::testing::Test
{
protected:
    virtual int poolMB() const { return 64; }

    void SetUp() override
    {
        savedThreads = parallelThreads;
        // A fixed thread count whatever the machine; tests that depend on another set theirs.
        parallelThreads = 4;
        ZPoolMemManager::instance()->create(poolMB(), 8, 1);
        ASSERT_TRUE(temp.isValid());
        ZTempFolderManager* folders = ZTempFolderManager::instance();
        savedRoots = folders->roots();
        folders->setRoots({temp.path()});
        folders->setDiskQuery([this](const QString&, quint64& available, quint64& total) {
            available = noSpace.load() ? 0 : (1ULL << 40);
            total = 1ULL << 41;
        });
    }

    void TearDown() override
    {
        ZTempFolderManager* folders = ZTempFolderManager::instance();
        folders->setRoots(savedRoots);
        folders->setDiskQuery(&ZSystemInfo::DiskInfo);
        ZPoolMemManager::instance()->create(16, 8, 1);
        parallelThreads = savedThreads;
    }

    static void setPool(int megabytes) { ZPoolMemManager::instance()->create(megabytes, 8, 1); }

    QTemporaryDir temp;
    QStringList savedRoots;
    std::atomic<bool> noSpace{false};
    int savedThreads = 1;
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
