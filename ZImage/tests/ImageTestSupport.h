#pragma once
// Helpers of the image tests: typed sample access and exception checks.

#include "ImageSampleSupport.h"
#include "ZException.h"
#include "ZImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace imgtest {

using ztest::sample;
using ztest::setSample;

// Every pixel set to the values (one per channel; values beyond the image's channels are
// ignored).
inline void fill(ZImage& img, std::initializer_list<double> values)
{
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            int c = 0;
            for (double v : values)
                if (c < img.componentsPerPixel())
                    setSample(img, x, y, c++, v);
        }
}

// Bit-exact comparison (NaN equals NaN).
inline bool sameSample(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

} // namespace imgtest
