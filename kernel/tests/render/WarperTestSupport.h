#pragma once
// Fixture of the warper tests: a memory pool, a private temporary root, a warper whose map and
// gain are plain functions, and helpers to build sources, run a warp and read the images back.

#include "KernelContext.h"
#include "render/WarperPipeline.h"
#include "ZImage.h"
#include "cached/ZImageCached.h"
#include "ZLut.h"
#include "ZPoolMemManager.h"
#include "ZSystemInfo.h"
#include "ZTempFolderManager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace warpertest {

using MapFunction = std::function<bool(double, double, float&, float&)>;

// The identity: output pixel (X, Y) samples source position (X, Y).
inline bool identityMap(double X, double Y, float& sx, float& sy)
{
    sx = float(X);
    sy = float(Y);
    return true;
}

template <class S, class T>
class TestWarper : public WarperPipeline<S, T>
{
public:
    TestWarper(const ZImage& source, const WarperSettings& settings, MapFunction map = identityMap,
               std::array<float, 3> gain = {1.0f, 1.0f, 1.0f})
        : WarperPipeline<S, T>(source, settings), m_map(std::move(map)), m_gain(gain), m_x0(settings.x0),
          m_y0(settings.y0), m_width(settings.width)
    {
    }

    bool mapToSource(double X, double Y, float& sx, float& sy) const override { return m_map(X, Y, sx, sy); }
    // With rowsFromMap the map is given a row at a time too: runs of the pixels it maps.
    bool mapRow(int y, float* sx, float* sy, std::vector<int>& runs) const override
    {
        if (!rowsFromMap)
            return false;
        runs.clear();
        int start = -1;
        for (int x = 0; x <= m_width; ++x) {
            const bool mapped = x < m_width && m_map(double(m_x0 + x), double(m_y0 + y), sx[x], sy[x]);
            if (mapped && start < 0)
                start = x;
            if (!mapped && start >= 0) {
                runs.push_back(start);
                runs.push_back(x);
                start = -1;
            }
        }
        return true;
    }
    bool rowsFromMap = false;
    void pixelGain(float* g, float nx, float ny, float r2) const override
    {
        g[0] = m_gain[0];
        g[1] = m_gain[1];
        g[2] = m_gain[2];
        if (recordGain)
            lastGain = {nx, ny, r2};
    }

    // Single-threaded tests only: the arguments of the last gain call.
    bool recordGain = false;
    mutable std::array<float, 3> lastGain = {0.0f, 0.0f, 0.0f};

private:
    MapFunction m_map;
    std::array<float, 3> m_gain;
    int m_x0, m_y0, m_width;
};

// A table whose entries the test sets itself (identity ramps to start with).
struct TestLut : ZLut
{
    explicit TestLut(int n) : ZLut(n) {}
    void PrepareLut() override {}
};

inline const ZLut& identityLevels()
{
    static TestLut levels(1024);
    return levels;
}

template <class T>
constexpr int bitsOf() { return sizeof(T) == 4 ? 32 : int(8 * sizeof(T)); }

template <class T>
constexpr float maxOf() { return sizeof(T) == 4 ? 1.0f : float((1u << (8 * sizeof(T))) - 1u); }

template <class T>
T* pixel(const ZImage& image, int x, int y)
{
    return reinterpret_cast<T*>(image.line(y) + std::size_t(x) * std::size_t(image.bytesPerPixel()));
}

// Settings of a piece of w x h pixels at the panorama's origin for the instance (S, T).
template <class S, class T>
WarperSettings pieceSettings(int w, int h, int interpolation)
{
    WarperSettings s;
    s.width = w;
    s.height = h;
    s.interpolation = interpolation;
    s.sampleScale = sizeof(S) == 4 ? 1.0f : 1.0f / maxOf<S>();
    s.outputMax = maxOf<T>();
    s.levels = &identityLevels();
    return s;
}

// A source of w x h pixels and nc channels of S, every sample from value(x, y, c).
template <class S>
ZImage makeSource(int w, int h, int nc, const std::function<S(int, int, int)>& value)
{
    const int layout = nc == 1 ? ZImage::Grey : nc == 3 ? ZImage::RGB : ZImage::RGBA;
    ZImage image(w, h, layout, bitsOf<S>(), true);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < nc; ++c)
                pixel<S>(image, x, y)[c] = value(x, y, c);
    return image;
}

inline void fillCached(ZImageCached& image, uint8_t byte)
{
    for (int y = 0; y < image.height; ++y) {
        uint8_t* line = image.LockLine(y, true);
        std::memset(line, byte, std::size_t(image.width) * image.bytesPerPixel);
        image.UnlockLine(y);
    }
}

inline ZImage readCached(ZImageCached& image)
{
    ZImage out;
    image.ReadRect(0, 0, image.width, image.height, out);
    return out;
}

inline bool sameBytes(const ZImage& a, const ZImage& b)
{
    if (a.width() != b.width() || a.height() != b.height() || a.bytesPerPixel() != b.bytesPerPixel())
        return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.line(y), b.line(y), std::size_t(a.width()) * a.bytesPerPixel()) != 0)
            return false;
    return true;
}

// The images of one warp, the colour image pre-filled with 0x5A so that untouched pixels show.
struct WarpResult
{
    bool written = false;
    ZImage colour, weight, mask;
};

constexpr uint8_t kUntouched = 0x5A;

template <class S, class T>
WarpResult warp(const ZImage& source, const WarperSettings& settings, MapFunction map = identityMap,
                bool withWeight = false, bool withMask = false, std::array<float, 3> gain = {1.0f, 1.0f, 1.0f},
                bool rowsFromMap = false)
{
    ZImageCached colour(settings.width, settings.height, ZImage::RGBA, bitsOf<T>());
    fillCached(colour, kUntouched);
    std::unique_ptr<ZImageCached> weight, mask;
    if (withWeight) {
        weight.reset(new ZImageCached(settings.width, settings.height, ZImage::Grey, 8));
        fillCached(*weight, kUntouched);
    }
    if (withMask) {
        mask.reset(new ZImageCached(settings.width, settings.height, ZImage::Grey, 16));
        fillCached(*mask, kUntouched);
    }
    TestWarper<S, T> warper(source, settings, std::move(map), gain);
    warper.rowsFromMap = rowsFromMap;
    WarpResult r;
    r.written = warper.run({&colour, weight.get(), mask.get(), 0, 0});
    r.colour = readCached(colour);
    if (weight)
        r.weight = readCached(*weight);
    if (mask)
        r.mask = readCached(*mask);
    return r;
}

// A warp map of one row holding the given source positions as fractions of the source size.
inline std::unique_ptr<ZImageCached> handMadeMap(const ZImage& source, const std::vector<std::pair<float, float>>& at)
{
    std::unique_ptr<ZImageCached> map(new ZImageCached(int(at.size()), 1, ZImage::RGBA, 16));
    uint8_t* line = map->LockLine(0, true);
    for (std::size_t i = 0; i < at.size(); ++i) {
        const float f[2] = {at[i].first / float(source.width()), at[i].second / float(source.height())};
        std::memcpy(line + 8 * i, f, sizeof f);
    }
    map->UnlockLine(0);
    return map;
}

// One row of output pixels sampled at the given source positions through a replayed map.
template <class S, class T>
WarpResult replay(const ZImage& source, WarperSettings settings, const std::vector<std::pair<float, float>>& at,
                  bool withWeight = false)
{
    const std::unique_ptr<ZImageCached> map = handMadeMap(source, at);
    settings.width = int(at.size());
    settings.height = 1;
    settings.warpMap = map.get();
    settings.warpMapValid = true;
    return warp<S, T>(source, settings,
                      [](double, double, float&, float&) {
                          ADD_FAILURE() << "a replayed map computed a position";
                          return false;
                      },
                      withWeight);
}

inline bool untouched(const ZImage& image, int x, int y)
{
    const uint8_t* p = image.line(y) + std::size_t(x) * image.bytesPerPixel();
    for (int i = 0; i < image.bytesPerPixel(); ++i)
        if (p[i] != kUntouched)
            return false;
    return true;
}

inline bool allZero(const ZImage& image, int x, int y)
{
    const uint8_t* p = image.line(y) + std::size_t(x) * image.bytesPerPixel();
    for (int i = 0; i < image.bytesPerPixel(); ++i)
        if (p[i] != 0)
            return false;
    return true;
}

class WarperFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        savedThreads = parallelThreads;
        parallelThreads = 1;
        ZPoolMemManager::instance()->create(64, 8, 1);
        ASSERT_TRUE(temp.isValid());
        ZTempFolderManager* folders = ZTempFolderManager::instance();
        savedRoots = folders->roots();
        folders->setRoots({temp.path()});
    }

    void TearDown() override
    {
        ZTempFolderManager::instance()->setRoots(savedRoots);
        ZPoolMemManager::instance()->create(16, 8, 1);
        parallelThreads = savedThreads;
    }

    int savedThreads = 1;
    QTemporaryDir temp;
    QStringList savedRoots;
};

} // namespace warpertest
