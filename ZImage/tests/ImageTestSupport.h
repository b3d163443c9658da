#pragma once
// Helpers of the image tests: typed sample access and exception checks.

#include "ZException.h"
#include "ZImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace imgtest {

// Sample c of pixel (x, y) as a double, whatever the sample type.
inline double sample(const ZImage& img, int x, int y, int c)
{
    const uint8_t* p = img.line(y) + std::size_t(x) * img.bytesPerPixel();
    switch (img.bitsPerComponent()) {
    case 8: return p[c];
    case 16: { uint16_t v; std::memcpy(&v, p + 2 * c, 2); return v; }
    default: { float v; std::memcpy(&v, p + 4 * c, 4); return v; }
    }
}

inline void setSample(ZImage& img, int x, int y, int c, double value)
{
    uint8_t* p = img.line(y) + std::size_t(x) * img.bytesPerPixel();
    switch (img.bitsPerComponent()) {
    case 8: p[c] = uint8_t(value); break;
    case 16: { const uint16_t v = uint16_t(value); std::memcpy(p + 2 * c, &v, 2); break; }
    default: { const float v = float(value); std::memcpy(p + 4 * c, &v, 4); break; }
    }
}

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

// Runs a statement that must throw a ZException with the message and location.
#define EXPECT_ZTHROW(statement, expectedMessage, expectedLocation)                       \
    do {                                                                                \
        try {                                                                           \
            statement;                                                                  \
            ADD_FAILURE() << "no exception from " #statement;                           \
        } catch (const ZException& e) {                                                 \
            EXPECT_EQ(e.message().toStdString(), std::string(expectedMessage));         \
            EXPECT_EQ(e.location().toStdString(), std::string(expectedLocation));       \
        }                                                                               \
    } while (0)

// Same, checking the message only.
#define EXPECT_ZTHROW_MSG(statement, expectedMessage)                                     \
    do {                                                                                \
        try {                                                                           \
            statement;                                                                  \
            ADD_FAILURE() << "no exception from " #statement;                           \
        } catch (const ZException& e) {                                                 \
            EXPECT_EQ(e.message().toStdString(), std::string(expectedMessage));         \
        }                                                                               \
    } while (0)
