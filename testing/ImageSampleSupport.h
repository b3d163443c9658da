/*
 * Lets tests read and write single picture samples as doubles, and check that a statement throws
 * the expected ZException. The reader and the writer locate a sample alike, from the line start,
 * the pixel size and the sample width, and treat any depth other than 8 or 16 bits as 32-bit
 * float. Neither checks its coordinates, so callers must keep x, y and c inside the picture. The
 * macros record non-fatal failures, so the test goes on, and exceptions of other types pass
 * through them.
 */
#pragma once
// Typed sample access to ZImage pictures, whatever their sample type, and checks of the
// ZException a statement must throw.

#include "ZException.h"
#include "ZImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace ztest {

// Sample c of pixel (x, y) as a double.
inline double sample(const ZImage& img, int x, int y, int c)
{
    const uint8_t* p = img.line(y) + std::size_t(x) * img.bytesPerPixel();
    switch (img.bitsPerComponent()) {
    case 8: return p[c];
    // Copying the bytes avoids any demand on the alignment of p; channel 1 starts 2 bytes into the
    // pixel.
    case 16: { uint16_t v; std::memcpy(&v, p + 2 * c, 2); return v; }
    default: { float v; std::memcpy(&v, p + 4 * c, 4); return v; }
    }
}

// Integer samples drop the fraction, so 200.9 is stored as 200 at 8 bits. The value must fit the
// sample type, as converting an out-of-range double to an integer is undefined.
inline void setSample(ZImage& img, int x, int y, int c, double value)
{
    uint8_t* p = img.line(y) + std::size_t(x) * img.bytesPerPixel();
    switch (img.bitsPerComponent()) {
    case 8: p[c] = uint8_t(value); break;
    case 16: { const uint16_t v = uint16_t(value); std::memcpy(p + 2 * c, &v, 2); break; }
    default: { const float v = float(value); std::memcpy(p + 4 * c, &v, 4); break; }
    }
}

} // namespace ztest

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
