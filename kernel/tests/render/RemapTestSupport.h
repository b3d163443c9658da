#pragma once
// Fixture of the remap and up-sampling tests: a memory pool of 1 MiB blocks, a private swap
// folder, and typed sample access to ZImage and ZImageCached pictures.

#include "ImageSampleSupport.h"
#include "KernelContext.h"
#include "PoolTestSupport.h"
#include "ZException.h"
#include "ZImage.h"
#include "cached/ZImageCached.h"
#include "ZPoolMemManager.h"
#include "ZTempFolderManager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>

namespace remaptest {

using ztest::sample;
using ztest::setSample;

// The pixel's first samples from values; values beyond the picture's samples per pixel are left out.
inline void setPixel(ZImage& img, int x, int y, std::initializer_list<double> values)
{
    int c = 0;
    for (double v : values) {
        if (c >= img.componentsPerPixel())
            break;
        setSample(img, x, y, c++, v);
    }
}

// Every pixel set to the same values.
inline ZImage filled(int w, int h, int layout, int bits, std::initializer_list<double> values)
{
    ZImage img(w, h, layout, bits, true);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            setPixel(img, x, y, values);
    return img;
}

inline ZImage readAll(ZImageCached& image)
{
    ZImage out;
    image.ReadRect(0, 0, image.width, image.height, out);
    return out;
}

inline double cachedSample(ZImageCached& image, int x, int y, int c)
{
    ZImage out;
    image.ReadRect(x, y, 1, 1, out);
    return sample(out, 0, 0, c);
}

class PoolFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setPool(64);
        // The pools of these tests are built for 8 threads; tests that depend on the count set
        // parallelThreads themselves.
        savedThreads = parallelThreads;
        savedCoreThreads = coreThreads;
        coreThreads = 8;
        ASSERT_TRUE(temp.isValid());
        ZTempFolderManager* folders = ZTempFolderManager::instance();
        savedRoots = folders->roots();
        folders->setRoots({temp.path()});
    }

    void TearDown() override
    {
        parallelThreads = savedThreads;
        coreThreads = savedCoreThreads;
        ZTempFolderManager::instance()->setRoots(savedRoots);
    }

    static void setPool(int megabytes) { ztest::setPool(megabytes); }
    static int lockedBlocks() { return ztest::lockedPoolBlocks(); }

    QTemporaryDir temp;
    QStringList savedRoots;
    int savedThreads = 1;
    int savedCoreThreads = 1;
};

} // namespace remaptest
