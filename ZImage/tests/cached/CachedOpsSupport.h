#pragma once
// Fixture of the tests of the cached-picture operations: a pool of 1 MiB blocks, a private
// temporary root, a disk query that can be told to fail once, and helpers to move pictures
// between ZImage and ZImageCached.

#include "ZImage/tests/ImageTestSupport.h"
#include "KernelContext.h"
#include "PoolTestSupport.h"
#include "ZImage.h"
#include "cached/ZImageCached.h"

#include <gtest/gtest.h>

namespace cachedtest {

class CachedOpsFixture : public ztest::SwapPoolFixture
{
protected:
    void SetUp() override
    {
        ztest::SwapPoolFixture::SetUp();
        // The pool is built for 8 threads, and each thread holds blocks while it works: more
        // threads (a machine with more cores) could exhaust it on their own.
        parallelThreads = 8;
        coreThreads = 8;
    }
};

// Sets the thread counts of the compute regions for the life of the object.
class ThreadCountScope
{
public:
    explicit ThreadCountScope(int threads) : m_parallel(parallelThreads), m_core(coreThreads)
    {
        parallelThreads = threads;
        coreThreads = threads;
    }
    ~ThreadCountScope()
    {
        parallelThreads = m_parallel;
        coreThreads = m_core;
    }
    ThreadCountScope(const ThreadCountScope&) = delete;
    ThreadCountScope& operator=(const ThreadCountScope&) = delete;

private:
    int m_parallel;
    int m_core;
};

// The whole cached picture as an owning ZImage.
inline ZImage readAll(ZImageCached& image)
{
    ZImage out;
    image.ReadRect(0, 0, image.width, image.height, out);
    return out;
}

inline ZImage makeImage(int w, int h, int layout, int bits, std::initializer_list<double> values)
{
    ZImage img(w, h, layout, bits, true);
    imgtest::fill(img, values);
    return img;
}

inline double px(const ZImage& img, int x, int y, int c) { return imgtest::sample(img, x, y, c); }

inline void setPx(ZImage& img, int x, int y, std::initializer_list<double> values)
{
    int c = 0;
    for (double v : values)
        imgtest::setSample(img, x, y, c++, v);
}

} // namespace cachedtest
