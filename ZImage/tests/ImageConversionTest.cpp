/*
 * Checks how ZImage converts samples and copies pixels between images of different layout and
 * depth. A table covers all 81 pairs of source and destination format, and further tests look at
 * single values, every 16-bit input, and the grey weights. The rest covers the operations that
 * move pixels: copyRect, convertTo, pasteInto, and extracting or inserting a channel. Those tests
 * compare samples inside and outside the written area, and check that bad arguments are refused
 * with the expected message and, in most cases, the source line.
 */
#include "ZImage/tests/ImageTestSupport.h"
#include "ZImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

using imgtest::sample;
using imgtest::sameSample;
using imgtest::setSample;

namespace {

// NaN compares unequal to everything, itself included, so where it is an expected result the test
// needs sameSample rather than ==.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Three fixture pixels per source sample type (grey takes the first sample, RGB the first
// three, RGBA all four):
//   8-bit  (255, 128, 1, 128)  (0, 255, 77, 0)       (200, 100, 0, 255)
//   16-bit (65535, 32768, 128, 385)  (0, 1000, 65535, 65535)  (33024, 12345, 50000, 0)
//   float  (1, 0.5, 0.99999994, 1.5)  (-0.2, NaN, 0.25, 0)  (0.3, 2, 1e-8, 0.5)
// The expected values were worked out independently in emulated single precision from the
// conversion rules: 255 -> 1.0, 65535 -> 1.0, 0.99999994 -> 255, 1.5 -> 255, -0.2 -> 0,
// NaN -> 0, 32768 -> 128, 0.5 -> 32768 (tie to even), 128 -> 1, 385 -> 2, the fixed-point and
// single-precision grey weights formed in the finer type, opaque alpha into RGBA.
struct ConversionCase
{
    // The layout numbers are ZImage's own: 2 has one sample per pixel (grey), 16 has three (RGB)
    // and 32 has four (RGBA). The bits are per sample, so 32 as a depth means float, while 32 as a
    // layout means RGBA.
    int srcBits, srcLayout, dstBits, dstLayout;
    // Samples are listed pixel by pixel with the channels together, so the length is 3 times the
    // channel count: 3, 9 or 12 values. The test indexes them without a bounds check, so a row
    // that is too short would read past the end.
    std::vector<double> source, expected;
};

// Grey is weighted in the finer type before it is narrowed or widened: (255, 128, 1) weighs
// 151.495, giving 151 in 8 bits but 38934 in 16 bits, not 151 * 257 = 38807. Float colours are not
// clamped before weighting: (0.3, 2, 1e-8) gives 1.2637, which only then becomes 255; clamping 2
// to 1 first would have given about 173. Hex literals state the float results exactly. In single
// precision 0.3 * 255 is exactly 76.5, so it goes to the even 76.
const ConversionCase kConversions[] = {
    {8, 2, 8, 2, {255, 0, 200}, {255, 0, 200}},
    {8, 2, 8, 16, {255, 0, 200}, {255, 255, 255, 0, 0, 0, 200, 200, 200}},
    {8, 2, 8, 32, {255, 0, 200}, {255, 255, 255, 255, 0, 0, 0, 255, 200, 200, 200, 255}},
    {8, 2, 16, 2, {255, 0, 200}, {65535, 0, 51400}},
    {8, 2, 16, 16, {255, 0, 200}, {65535, 65535, 65535, 0, 0, 0, 51400, 51400, 51400}},
    {8, 2, 16, 32, {255, 0, 200}, {65535, 65535, 65535, 65535, 0, 0, 0, 65535, 51400, 51400, 51400, 65535}},
    {8, 2, 32, 2, {255, 0, 200}, {0x1.0000000000000p+0f, 0x0.0p+0f, 0x1.9191940000000p-1f}},
    {8, 2, 32, 16, {255, 0, 200}, {0x1.0000000000000p+0f, 0x1.0000000000000p+0f, 0x1.0000000000000p+0f, 0x0.0p+0f, 0x0.0p+0f, 0x0.0p+0f, 0x1.9191940000000p-1f, 0x1.9191940000000p-1f, 0x1.9191940000000p-1f}},
    {8, 2, 32, 32, {255, 0, 200}, {0x1.0000000000000p+0f, 0x1.0000000000000p+0f, 0x1.0000000000000p+0f, 0x1.0000000000000p+0f, 0x0.0p+0f, 0x0.0p+0f, 0x0.0p+0f, 0x1.0000000000000p+0f, 0x1.9191940000000p-1f, 0x1.9191940000000p-1f, 0x1.9191940000000p-1f, 0x1.0000000000000p+0f}},
    {8, 16, 8, 2, {255, 128, 1, 0, 255, 77, 200, 100, 0}, {151, 158, 119}},
    {8, 16, 8, 16, {255, 128, 1, 0, 255, 77, 200, 100, 0}, {255, 128, 1, 0, 255, 77, 200, 100, 0}},
    {8, 16, 8, 32, {255, 128, 1, 0, 255, 77, 200, 100, 0}, {255, 128, 1, 255, 0, 255, 77, 255, 200, 100, 0, 255}},
    {8, 16, 16, 2, {255, 128, 1, 0, 255, 77, 200, 100, 0}, {38934, 40725, 30455}},
    {8, 16, 16, 16, {255, 128, 1, 0, 255, 77, 200, 100, 0}, {65535, 32896, 257, 0, 65535, 19789, 51400, 25700, 0}},
    {8, 16, 16, 32, {255, 128, 1, 0, 255, 77, 200, 100, 0}, {65535, 32896, 257, 65535, 0, 65535, 19789, 65535, 51400, 25700, 0, 65535}},
    {8, 16, 32, 2, {255, 128, 1, 0, 255, 77, 200, 100, 0}, {0x1.302d9e0000000p-1f, 0x1.3e2b3a0000000p-1f, 0x1.dbdbe00000000p-2f}},
    {8, 16, 32, 16, {255, 128, 1, 0, 255, 77, 200, 100, 0}, {0x1.0000000000000p+0f, 0x1.0101020000000p-1f, 0x1.0101020000000p-8f, 0x0.0p+0f, 0x1.0000000000000p+0f, 0x1.3535360000000p-2f, 0x1.9191940000000p-1f, 0x1.9191940000000p-2f, 0x0.0p+0f}},
    {8, 16, 32, 32, {255, 128, 1, 0, 255, 77, 200, 100, 0}, {0x1.0000000000000p+0f, 0x1.0101020000000p-1f, 0x1.0101020000000p-8f, 0x1.0000000000000p+0f, 0x0.0p+0f, 0x1.0000000000000p+0f, 0x1.3535360000000p-2f, 0x1.0000000000000p+0f, 0x1.9191940000000p-1f, 0x1.9191940000000p-2f, 0x0.0p+0f, 0x1.0000000000000p+0f}},
    {8, 32, 8, 2, {255, 128, 1, 128, 0, 255, 77, 0, 200, 100, 0, 255}, {151, 158, 119}},
    {8, 32, 8, 16, {255, 128, 1, 128, 0, 255, 77, 0, 200, 100, 0, 255}, {255, 128, 1, 0, 255, 77, 200, 100, 0}},
    {8, 32, 8, 32, {255, 128, 1, 128, 0, 255, 77, 0, 200, 100, 0, 255}, {255, 128, 1, 128, 0, 255, 77, 0, 200, 100, 0, 255}},
    {8, 32, 16, 2, {255, 128, 1, 128, 0, 255, 77, 0, 200, 100, 0, 255}, {38934, 40725, 30455}},
    {8, 32, 16, 16, {255, 128, 1, 128, 0, 255, 77, 0, 200, 100, 0, 255}, {65535, 32896, 257, 0, 65535, 19789, 51400, 25700, 0}},
    {8, 32, 16, 32, {255, 128, 1, 128, 0, 255, 77, 0, 200, 100, 0, 255}, {65535, 32896, 257, 32896, 0, 65535, 19789, 0, 51400, 25700, 0, 65535}},
    {8, 32, 32, 2, {255, 128, 1, 128, 0, 255, 77, 0, 200, 100, 0, 255}, {0x1.302d9e0000000p-1f, 0x1.3e2b3a0000000p-1f, 0x1.dbdbe00000000p-2f}},
    {8, 32, 32, 16, {255, 128, 1, 128, 0, 255, 77, 0, 200, 100, 0, 255}, {0x1.0000000000000p+0f, 0x1.0101020000000p-1f, 0x1.0101020000000p-8f, 0x0.0p+0f, 0x1.0000000000000p+0f, 0x1.3535360000000p-2f, 0x1.9191940000000p-1f, 0x1.9191940000000p-2f, 0x0.0p+0f}},
    {8, 32, 32, 32, {255, 128, 1, 128, 0, 255, 77, 0, 200, 100, 0, 255}, {0x1.0000000000000p+0f, 0x1.0101020000000p-1f, 0x1.0101020000000p-8f, 0x1.0101020000000p-1f, 0x0.0p+0f, 0x1.0000000000000p+0f, 0x1.3535360000000p-2f, 0x0.0p+0f, 0x1.9191940000000p-1f, 0x1.9191940000000p-2f, 0x0.0p+0f, 0x1.0000000000000p+0f}},
    {16, 2, 8, 2, {65535, 0, 33024}, {255, 0, 128}},
    {16, 2, 8, 16, {65535, 0, 33024}, {255, 255, 255, 0, 0, 0, 128, 128, 128}},
    {16, 2, 8, 32, {65535, 0, 33024}, {255, 255, 255, 255, 0, 0, 0, 255, 128, 128, 128, 255}},
    {16, 2, 16, 2, {65535, 0, 33024}, {65535, 0, 33024}},
    {16, 2, 16, 16, {65535, 0, 33024}, {65535, 65535, 65535, 0, 0, 0, 33024, 33024, 33024}},
    {16, 2, 16, 32, {65535, 0, 33024}, {65535, 65535, 65535, 65535, 0, 0, 0, 65535, 33024, 33024, 33024, 65535}},
    {16, 2, 32, 2, {65535, 0, 33024}, {0x1.0000000000000p+0f, 0x0.0p+0f, 0x1.0201020000000p-1f}},
    {16, 2, 32, 16, {65535, 0, 33024}, {0x1.0000000000000p+0f, 0x1.0000000000000p+0f, 0x1.0000000000000p+0f, 0x0.0p+0f, 0x0.0p+0f, 0x0.0p+0f, 0x1.0201020000000p-1f, 0x1.0201020000000p-1f, 0x1.0201020000000p-1f}},
    {16, 2, 32, 32, {65535, 0, 33024}, {0x1.0000000000000p+0f, 0x1.0000000000000p+0f, 0x1.0000000000000p+0f, 0x1.0000000000000p+0f, 0x0.0p+0f, 0x0.0p+0f, 0x0.0p+0f, 0x1.0000000000000p+0f, 0x1.0201020000000p-1f, 0x1.0201020000000p-1f, 0x1.0201020000000p-1f, 0x1.0000000000000p+0f}},
    {16, 16, 8, 2, {65535, 32768, 128, 0, 1000, 65535, 33024, 12345, 50000}, {151, 31, 89}},
    {16, 16, 8, 16, {65535, 32768, 128, 0, 1000, 65535, 33024, 12345, 50000}, {255, 128, 1, 0, 4, 255, 128, 48, 195}},
    {16, 16, 8, 32, {65535, 32768, 128, 0, 1000, 65535, 33024, 12345, 50000}, {255, 128, 1, 255, 0, 4, 255, 255, 128, 48, 195, 255}},
    {16, 16, 16, 2, {65535, 32768, 128, 0, 1000, 65535, 33024, 12345, 50000}, {38844, 8058, 22821}},
    {16, 16, 16, 16, {65535, 32768, 128, 0, 1000, 65535, 33024, 12345, 50000}, {65535, 32768, 128, 0, 1000, 65535, 33024, 12345, 50000}},
    {16, 16, 16, 32, {65535, 32768, 128, 0, 1000, 65535, 33024, 12345, 50000}, {65535, 32768, 128, 65535, 0, 1000, 65535, 65535, 33024, 12345, 50000, 65535}},
    {16, 16, 32, 2, {65535, 32768, 128, 0, 1000, 65535, 33024, 12345, 50000}, {0x1.2f79f00000000p-1f, 0x1.f7a1ce0000000p-4f, 0x1.6494280000000p-2f}},
    {16, 16, 32, 16, {65535, 32768, 128, 0, 1000, 65535, 33024, 12345, 50000}, {0x1.0000000000000p+0f, 0x1.0001000000000p-1f, 0x1.0001000000000p-9f, 0x0.0p+0f, 0x1.f401f40000000p-7f, 0x1.0000000000000p+0f, 0x1.0201020000000p-1f, 0x1.81c9820000000p-3f, 0x1.86a1860000000p-1f}},
    {16, 16, 32, 32, {65535, 32768, 128, 0, 1000, 65535, 33024, 12345, 50000}, {0x1.0000000000000p+0f, 0x1.0001000000000p-1f, 0x1.0001000000000p-9f, 0x1.0000000000000p+0f, 0x0.0p+0f, 0x1.f401f40000000p-7f, 0x1.0000000000000p+0f, 0x1.0000000000000p+0f, 0x1.0201020000000p-1f, 0x1.81c9820000000p-3f, 0x1.86a1860000000p-1f, 0x1.0000000000000p+0f}},
    {16, 32, 8, 2, {65535, 32768, 128, 385, 0, 1000, 65535, 65535, 33024, 12345, 50000, 0}, {151, 31, 89}},
    {16, 32, 8, 16, {65535, 32768, 128, 385, 0, 1000, 65535, 65535, 33024, 12345, 50000, 0}, {255, 128, 1, 0, 4, 255, 128, 48, 195}},
    {16, 32, 8, 32, {65535, 32768, 128, 385, 0, 1000, 65535, 65535, 33024, 12345, 50000, 0}, {255, 128, 1, 2, 0, 4, 255, 255, 128, 48, 195, 0}},
    {16, 32, 16, 2, {65535, 32768, 128, 385, 0, 1000, 65535, 65535, 33024, 12345, 50000, 0}, {38844, 8058, 22821}},
    {16, 32, 16, 16, {65535, 32768, 128, 385, 0, 1000, 65535, 65535, 33024, 12345, 50000, 0}, {65535, 32768, 128, 0, 1000, 65535, 33024, 12345, 50000}},
    {16, 32, 16, 32, {65535, 32768, 128, 385, 0, 1000, 65535, 65535, 33024, 12345, 50000, 0}, {65535, 32768, 128, 385, 0, 1000, 65535, 65535, 33024, 12345, 50000, 0}},
    {16, 32, 32, 2, {65535, 32768, 128, 385, 0, 1000, 65535, 65535, 33024, 12345, 50000, 0}, {0x1.2f79f00000000p-1f, 0x1.f7a1ce0000000p-4f, 0x1.6494280000000p-2f}},
    {16, 32, 32, 16, {65535, 32768, 128, 385, 0, 1000, 65535, 65535, 33024, 12345, 50000, 0}, {0x1.0000000000000p+0f, 0x1.0001000000000p-1f, 0x1.0001000000000p-9f, 0x0.0p+0f, 0x1.f401f40000000p-7f, 0x1.0000000000000p+0f, 0x1.0201020000000p-1f, 0x1.81c9820000000p-3f, 0x1.86a1860000000p-1f}},
    {16, 32, 32, 32, {65535, 32768, 128, 385, 0, 1000, 65535, 65535, 33024, 12345, 50000, 0}, {0x1.0000000000000p+0f, 0x1.0001000000000p-1f, 0x1.0001000000000p-9f, 0x1.8101800000000p-8f, 0x0.0p+0f, 0x1.f401f40000000p-7f, 0x1.0000000000000p+0f, 0x1.0000000000000p+0f, 0x1.0201020000000p-1f, 0x1.81c9820000000p-3f, 0x1.86a1860000000p-1f, 0x0.0p+0f}},
    {32, 2, 8, 2, {0x1.0000000000000p+0f, -0x1.99999a0000000p-3f, 0x1.3333340000000p-2f}, {255, 0, 76}},
    {32, 2, 8, 16, {0x1.0000000000000p+0f, -0x1.99999a0000000p-3f, 0x1.3333340000000p-2f}, {255, 255, 255, 0, 0, 0, 76, 76, 76}},
    {32, 2, 8, 32, {0x1.0000000000000p+0f, -0x1.99999a0000000p-3f, 0x1.3333340000000p-2f}, {255, 255, 255, 255, 0, 0, 0, 255, 76, 76, 76, 255}},
    {32, 2, 16, 2, {0x1.0000000000000p+0f, -0x1.99999a0000000p-3f, 0x1.3333340000000p-2f}, {65535, 0, 19660}},
    {32, 2, 16, 16, {0x1.0000000000000p+0f, -0x1.99999a0000000p-3f, 0x1.3333340000000p-2f}, {65535, 65535, 65535, 0, 0, 0, 19660, 19660, 19660}},
    {32, 2, 16, 32, {0x1.0000000000000p+0f, -0x1.99999a0000000p-3f, 0x1.3333340000000p-2f}, {65535, 65535, 65535, 65535, 0, 0, 0, 65535, 19660, 19660, 19660, 65535}},
    {32, 2, 32, 2, {0x1.0000000000000p+0f, -0x1.99999a0000000p-3f, 0x1.3333340000000p-2f}, {0x1.0000000000000p+0f, -0x1.99999a0000000p-3f, 0x1.3333340000000p-2f}},
    {32, 2, 32, 16, {0x1.0000000000000p+0f, -0x1.99999a0000000p-3f, 0x1.3333340000000p-2f}, {0x1.0000000000000p+0f, 0x1.0000000000000p+0f, 0x1.0000000000000p+0f, -0x1.99999a0000000p-3f, -0x1.99999a0000000p-3f, -0x1.99999a0000000p-3f, 0x1.3333340000000p-2f, 0x1.3333340000000p-2f, 0x1.3333340000000p-2f}},
    {32, 2, 32, 32, {0x1.0000000000000p+0f, -0x1.99999a0000000p-3f, 0x1.3333340000000p-2f}, {0x1.0000000000000p+0f, 0x1.0000000000000p+0f, 0x1.0000000000000p+0f, 0x1.0000000000000p+0f, -0x1.99999a0000000p-3f, -0x1.99999a0000000p-3f, -0x1.99999a0000000p-3f, 0x1.0000000000000p+0f, 0x1.3333340000000p-2f, 0x1.3333340000000p-2f, 0x1.3333340000000p-2f, 0x1.0000000000000p+0f}},
    {32, 16, 8, 2, {0x1.0000000000000p+0f, 0x1.0000000000000p-1f, 0x1.fffffe0000000p-1f, -0x1.99999a0000000p-3f, kNaN, 0x1.0000000000000p-2f, 0x1.3333340000000p-2f, 0x1.0000000000000p+1f, 0x1.5798ee0000000p-27f}, {180, 0, 255}},
    {32, 16, 8, 16, {0x1.0000000000000p+0f, 0x1.0000000000000p-1f, 0x1.fffffe0000000p-1f, -0x1.99999a0000000p-3f, kNaN, 0x1.0000000000000p-2f, 0x1.3333340000000p-2f, 0x1.0000000000000p+1f, 0x1.5798ee0000000p-27f}, {255, 128, 255, 0, 0, 64, 76, 255, 0}},
    {32, 16, 8, 32, {0x1.0000000000000p+0f, 0x1.0000000000000p-1f, 0x1.fffffe0000000p-1f, -0x1.99999a0000000p-3f, kNaN, 0x1.0000000000000p-2f, 0x1.3333340000000p-2f, 0x1.0000000000000p+1f, 0x1.5798ee0000000p-27f}, {255, 128, 255, 255, 0, 0, 64, 255, 76, 255, 0, 255}},
    {32, 16, 16, 2, {0x1.0000000000000p+0f, 0x1.0000000000000p-1f, 0x1.fffffe0000000p-1f, -0x1.99999a0000000p-3f, kNaN, 0x1.0000000000000p-2f, 0x1.3333340000000p-2f, 0x1.0000000000000p+1f, 0x1.5798ee0000000p-27f}, {46300, 0, 65535}},
    {32, 16, 16, 16, {0x1.0000000000000p+0f, 0x1.0000000000000p-1f, 0x1.fffffe0000000p-1f, -0x1.99999a0000000p-3f, kNaN, 0x1.0000000000000p-2f, 0x1.3333340000000p-2f, 0x1.0000000000000p+1f, 0x1.5798ee0000000p-27f}, {65535, 32768, 65535, 0, 0, 16384, 19660, 65535, 0}},
    {32, 16, 16, 32, {0x1.0000000000000p+0f, 0x1.0000000000000p-1f, 0x1.fffffe0000000p-1f, -0x1.99999a0000000p-3f, kNaN, 0x1.0000000000000p-2f, 0x1.3333340000000p-2f, 0x1.0000000000000p+1f, 0x1.5798ee0000000p-27f}, {65535, 32768, 65535, 65535, 0, 0, 16384, 65535, 19660, 65535, 0, 65535}},
    {32, 16, 32, 2, {0x1.0000000000000p+0f, 0x1.0000000000000p-1f, 0x1.fffffe0000000p-1f, -0x1.99999a0000000p-3f, kNaN, 0x1.0000000000000p-2f, 0x1.3333340000000p-2f, 0x1.0000000000000p+1f, 0x1.5798ee0000000p-27f}, {0x1.69ba5c0000000p-1f, kNaN, 0x1.4381d80000000p+0f}},
    {32, 16, 32, 16, {0x1.0000000000000p+0f, 0x1.0000000000000p-1f, 0x1.fffffe0000000p-1f, -0x1.99999a0000000p-3f, kNaN, 0x1.0000000000000p-2f, 0x1.3333340000000p-2f, 0x1.0000000000000p+1f, 0x1.5798ee0000000p-27f}, {0x1.0000000000000p+0f, 0x1.0000000000000p-1f, 0x1.fffffe0000000p-1f, -0x1.99999a0000000p-3f, kNaN, 0x1.0000000000000p-2f, 0x1.3333340000000p-2f, 0x1.0000000000000p+1f, 0x1.5798ee0000000p-27f}},
    {32, 16, 32, 32, {0x1.0000000000000p+0f, 0x1.0000000000000p-1f, 0x1.fffffe0000000p-1f, -0x1.99999a0000000p-3f, kNaN, 0x1.0000000000000p-2f, 0x1.3333340000000p-2f, 0x1.0000000000000p+1f, 0x1.5798ee0000000p-27f}, {0x1.0000000000000p+0f, 0x1.0000000000000p-1f, 0x1.fffffe0000000p-1f, 0x1.0000000000000p+0f, -0x1.99999a0000000p-3f, kNaN, 0x1.0000000000000p-2f, 0x1.0000000000000p+0f, 0x1.3333340000000p-2f, 0x1.0000000000000p+1f, 0x1.5798ee0000000p-27f, 0x1.0000000000000p+0f}},
    {32, 32, 8, 2, {0x1.0000000000000p+0f, 0x1.0000000000000p-1f, 0x1.fffffe0000000p-1f, 0x1.8000000000000p+0f, -0x1.99999a0000000p-3f, kNaN, 0x1.0000000000000p-2f, 0x0.0p+0f, 0x1.3333340000000p-2f, 0x1.0000000000000p+1f, 0x1.5798ee0000000p-27f, 0x1.0000000000000p-1f}, {180, 0, 255}},
    {32, 32, 8, 16, {0x1.0000000000000p+0f, 0x1.0000000000000p-1f, 0x1.fffffe0000000p-1f, 0x1.8000000000000p+0f, -0x1.99999a0000000p-3f, kNaN, 0x1.0000000000000p-2f, 0x0.0p+0f, 0x1.3333340000000p-2f, 0x1.0000000000000p+1f, 0x1.5798ee0000000p-27f, 0x1.0000000000000p-1f}, {255, 128, 255, 0, 0, 64, 76, 255, 0}},
    {32, 32, 8, 32, {0x1.0000000000000p+0f, 0x1.0000000000000p-1f, 0x1.fffffe0000000p-1f, 0x1.8000000000000p+0f, -0x1.99999a0000000p-3f, kNaN, 0x1.0000000000000p-2f, 0x0.0p+0f, 0x1.3333340000000p-2f, 0x1.0000000000000p+1f, 0x1.5798ee0000000p-27f, 0x1.0000000000000p-1f}, {255, 128, 255, 255, 0, 0, 64, 0, 76, 255, 0, 128}},
    {32, 32, 16, 2, {0x1.0000000000000p+0f, 0x1.0000000000000p-1f, 0x1.fffffe0000000p-1f, 0x1.8000000000000p+0f, -0x1.99999a0000000p-3f, kNaN, 0x1.0000000000000p-2f, 0x0.0p+0f, 0x1.3333340000000p-2f, 0x1.0000000000000p+1f, 0x1.5798ee0000000p-27f, 0x1.0000000000000p-1f}, {46300, 0, 65535}},
    {32, 32, 16, 16, {0x1.0000000000000p+0f, 0x1.0000000000000p-1f, 0x1.fffffe0000000p-1f, 0x1.8000000000000p+0f, -0x1.99999a0000000p-3f, kNaN, 0x1.0000000000000p-2f, 0x0.0p+0f, 0x1.3333340000000p-2f, 0x1.0000000000000p+1f, 0x1.5798ee0000000p-27f, 0x1.0000000000000p-1f}, {65535, 32768, 65535, 0, 0, 16384, 19660, 65535, 0}},
    {32, 32, 16, 32, {0x1.0000000000000p+0f, 0x1.0000000000000p-1f, 0x1.fffffe0000000p-1f, 0x1.8000000000000p+0f, -0x1.99999a0000000p-3f, kNaN, 0x1.0000000000000p-2f, 0x0.0p+0f, 0x1.3333340000000p-2f, 0x1.0000000000000p+1f, 0x1.5798ee0000000p-27f, 0x1.0000000000000p-1f}, {65535, 32768, 65535, 65535, 0, 0, 16384, 0, 19660, 65535, 0, 32768}},
    {32, 32, 32, 2, {0x1.0000000000000p+0f, 0x1.0000000000000p-1f, 0x1.fffffe0000000p-1f, 0x1.8000000000000p+0f, -0x1.99999a0000000p-3f, kNaN, 0x1.0000000000000p-2f, 0x0.0p+0f, 0x1.3333340000000p-2f, 0x1.0000000000000p+1f, 0x1.5798ee0000000p-27f, 0x1.0000000000000p-1f}, {0x1.69ba5c0000000p-1f, kNaN, 0x1.4381d80000000p+0f}},
    {32, 32, 32, 16, {0x1.0000000000000p+0f, 0x1.0000000000000p-1f, 0x1.fffffe0000000p-1f, 0x1.8000000000000p+0f, -0x1.99999a0000000p-3f, kNaN, 0x1.0000000000000p-2f, 0x0.0p+0f, 0x1.3333340000000p-2f, 0x1.0000000000000p+1f, 0x1.5798ee0000000p-27f, 0x1.0000000000000p-1f}, {0x1.0000000000000p+0f, 0x1.0000000000000p-1f, 0x1.fffffe0000000p-1f, -0x1.99999a0000000p-3f, kNaN, 0x1.0000000000000p-2f, 0x1.3333340000000p-2f, 0x1.0000000000000p+1f, 0x1.5798ee0000000p-27f}},
    {32, 32, 32, 32, {0x1.0000000000000p+0f, 0x1.0000000000000p-1f, 0x1.fffffe0000000p-1f, 0x1.8000000000000p+0f, -0x1.99999a0000000p-3f, kNaN, 0x1.0000000000000p-2f, 0x0.0p+0f, 0x1.3333340000000p-2f, 0x1.0000000000000p+1f, 0x1.5798ee0000000p-27f, 0x1.0000000000000p-1f}, {0x1.0000000000000p+0f, 0x1.0000000000000p-1f, 0x1.fffffe0000000p-1f, 0x1.8000000000000p+0f, -0x1.99999a0000000p-3f, kNaN, 0x1.0000000000000p-2f, 0x0.0p+0f, 0x1.3333340000000p-2f, 0x1.0000000000000p+1f, 0x1.5798ee0000000p-27f, 0x1.0000000000000p-1f}},
};

// Whatever is neither grey nor RGB counts as four channels, so this is meant for the three layouts
// of the table only and does not detect an unknown one.
int channelsOf(int layout)
{
    return layout == ZImage::Grey ? 1 : layout == ZImage::RGB ? 3 : 4;
}

} // namespace

TEST(ImageConversion, EveryLayoutAndSampleTypePair)
{
    // Three depths and three layouts on each side make 9 * 9 = 81 rows. The count catches a row
    // that was dropped or added, but not one that was entered twice in place of another.
    ASSERT_EQ(std::size(kConversions), 81u);
    for (const ConversionCase& c : kConversions) {
        // Adds the format pair to each failure message of this pass, since the messages further
        // down name only the pixel and the channel.
        SCOPED_TRACE(testing::Message() << c.srcBits << "-bit layout " << c.srcLayout << " -> "
                                        << c.dstBits << "-bit layout " << c.dstLayout);
        const int sc = channelsOf(c.srcLayout), dc = channelsOf(c.dstLayout);
        ZImage src(3, 1, c.srcLayout, c.srcBits);
        // Sample k of pixel x is at x * sc + k: for RGB, channel 2 of pixel 1 is entry 5. The
        // double values are exact for every depth, because the float ones were written as
        // single-precision numbers.
        for (int x = 0; x < 3; ++x)
            for (int k = 0; k < sc; ++k)
                setSample(src, x, 0, k, c.source[std::size_t(x * sc + k)]);
        // A destination full of junk: every sample must be written.
        ZImage dst(3, 1, c.dstLayout, c.dstBits);
        // The image is one line high, so bytesPerLine() bytes cover it. An 8-bit sample left
        // unwritten would read 90 and a 16-bit one 23130, and neither occurs among the expected
        // values of its depth.
        std::memset(dst.data(), 0x5A, dst.bytesPerLine());
        src.convertTo(dst, c.dstLayout, c.dstBits);
        for (int x = 0; x < 3; ++x)
            for (int k = 0; k < dc; ++k) {
                // Indexed with the destination's channel count, which may differ from the
                // source's. When RGB goes to RGBA, the fourth entry of each pixel is the opaque
                // alpha: 255, 65535 or 1.0.
                const double want = c.expected[std::size_t(x * dc + k)];
                const double got = sample(dst, x, 0, k);
                // NaN is a valid result in the float to float rows, where it passes through
                // unchanged or spreads into the grey sum. In the integer rows it has become 0.
                EXPECT_TRUE(sameSample(got, want)) << "pixel " << x << " channel " << k << ": got "
                                                   << got << ", want " << want;
            }
    }
}

// Repeats the critical sample values one at a time on a grey pixel, so a failure points at a
// single rule instead of a row of the large table.
TEST(ImageConversion, NamedSampleValues)
{
    // Halves go to the even neighbour: 0.5 * 65535 = 32767.5 gives 32768, and 2.5 / 255 scaled
    // back to 2.5 gives 2. Values beyond the range are clamped, so 1e30 gives 65535 and 1.5 gives
    // 255. Widening 8 to 16 bits multiplies by 257, so that 255 reaches 65535 and 128 becomes
    // 32896.
    const struct { int fromBits; double from; int toBits; double to; } cases[] = {
        {8, 255, 32, 1.0}, {16, 65535, 32, 1.0}, {32, 0.99999994, 8, 255}, {32, 1.5, 8, 255},
        {32, -0.2, 8, 0}, {32, kNaN, 8, 0}, {32, kNaN, 16, 0}, {16, 128, 8, 1}, {16, 385, 8, 2},
        {16, 65535, 8, 255}, {16, 32768, 8, 128}, {32, 0.5, 16, 32768}, {8, 128, 16, 32896},
        {32, 0.5, 8, 128}, {32, 2.5 / 255.0, 8, 2}, {32, -0.0, 16, 0}, {32, 1e30, 16, 65535},
    };
    for (const auto& c : cases) {
        ZImage src(1, 1, ZImage::Grey, c.fromBits);
        setSample(src, 0, 0, 0, c.from);
        // The destination starts out empty; convertTo gives it the size of the source and the
        // requested format.
        ZImage dst;
        src.convertTo(dst, ZImage::Grey, c.toBits);
        EXPECT_EQ(sample(dst, 0, 0, 0), c.to) << c.from << " from " << c.fromBits << " to " << c.toBits;
    }
    // 16 -> 8 is v / 257 rounded, except for v = 257 k + 128 (k = 0 to 127): k + 1.
    ZImage all(65536, 1, ZImage::Grey, 16);
    // Every 16-bit value gets its own column, x = v, so one conversion covers the whole input
    // range.
    for (int v = 0; v < 65536; ++v)
        setSample(all, v, 0, 0, v);
    ZImage eight;
    all.convertTo(eight, ZImage::Grey, 8);
    for (int v = 0; v < 65536; ++v) {
        // The first branch holds the exceptions: 385 = 257 * 1 + 128 is 1.498 and would round to
        // 1, but gives 2. From k = 128 on plain rounding applies, so 33024 = 257 * 128 + 128 gives
        // 128. As 257 is odd, v / 257 is never exactly a half, and how lround treats ties plays no
        // part.
        const int want = (v % 257 == 128 && v / 257 < 128) ? v / 257 + 1 : int(std::lround(v / 257.0));
        // ASSERT ends the test at the first wrong value; EXPECT could print thousands of failures
        // here.
        ASSERT_EQ(sample(eight, v, 0, 0), want) << v;
    }
}

// The grey weights 0.299, 0.587 and 0.114 add up to 1, so white must not lose a step to rounding.
// In fixed point this depends on the integer weights adding up exactly to their scale.
TEST(ImageConversion, WhiteStaysWhiteInGrey)
{
    for (int bits : {8, 16, 32}) {
        const double white = bits == 8 ? 255 : bits == 16 ? 65535 : 1.0;
        ZImage rgb(1, 1, ZImage::RGB, bits);
        imgtest::fill(rgb, {white, white, white});
        ZImage grey;
        rgb.convertTo(grey, ZImage::Grey, bits);
        // Three rounded float products need not add up to exactly 1.0, so the float case allows a
        // small error. The integer cases have to match exactly.
        if (bits == 32)
            EXPECT_NEAR(sample(grey, 0, 0, 0), 1.0, 1e-6);
        else
            EXPECT_EQ(sample(grey, 0, 0, 0), white);
    }
}

TEST(ImageConversion, CopyRectWritesOnlyTheRectangle)
{
    ZImage src(4, 3, ZImage::RGB, 8);
    // Each sample is 10 * y + x + k, so a copy that is off by a line, a column or a channel shows
    // up as a different number. The largest value is 25, well within 8 bits.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            for (int k = 0; k < 3; ++k)
                setSample(src, x, y, k, 10 * y + x + k);
    ZImage dst(5, 5, ZImage::RGBA, 16);
    // 7 marks untouched samples. An 8-bit source can only produce multiples of 257 here, so no
    // copied sample can be mistaken for it, except that 0 would also be a multiple.
    imgtest::fill(dst, {7, 7, 7, 7});
    // The arguments are source, source x and y, width, height, destination, destination x and y.
    // Source pixels (1,1) to (2,2) land on (3,2) to (4,3).
    ZImage::copyRect(src, 1, 1, 2, 2, dst, 3, 2);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            const bool inside = x >= 3 && y >= 2 && y < 4;
            for (int k = 0; k < 4; ++k) {
                double want = 7;
                // Destination (x, y) comes from source (x - 2, y - 1). For (4, 3), channel 1, that
                // is source (2, 2) with 20 + 2 + 1 = 23, widened to 23 * 257 = 5911. Alpha has no
                // source channel and is filled with 65535.
                if (inside)
                    want = k == 3 ? 65535 : 257.0 * (10 * (y - 1) + (x - 2) + k);
                ASSERT_EQ(sample(dst, x, y, k), want) << x << "," << y << " channel " << k;
            }
        }
}

TEST(ImageConversion, CopyRectHonoursWrappedStrides)
{
    // A 2 x 2 grey float source wrapped with 3 floats per line, into an 8-bit grey wrapper with
    // 5 bytes per line: the padding must neither be read nor written.
    std::vector<float> in = {0.0f, 1.0f, -7.0f, 0.5f, 1.0f / 255.0f, -7.0f};
    // 0xEE marks the bytes that must survive, and none of the four converted samples equals it.
    std::vector<uint8_t> out(10, 0xEE);
    // The last argument is the line length in bytes, not samples: 3 floats of 4 bytes make 12. The
    // vectors own the memory, so they must outlive the images wrapped around them.
    ZImage src(2, 2, ZImage::Grey, 32, false, in.data(), 12);
    ZImage dst(2, 2, ZImage::Grey, 8, false, out.data(), 5);
    ZImage::copyRect(src, 0, 0, 2, 2, dst, 0, 0);
    // Each line is two samples followed by three untouched bytes. 0.5 becomes 127.5 and rounds to
    // 128, and 1/255 becomes 1. A -7 read from the padding would have been clamped to 0.
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 255, 0xEE, 0xEE, 0xEE, 128, 1, 0xEE, 0xEE, 0xEE}));
}

TEST(ImageConversion, CopyRectChecks)
{
    ZImage rgb(4, 4, ZImage::RGB, 8);
    ZImage other(4, 4, ZImage::RGBA, 32);
    ZImage empty;
    ZImage bgr(4, 4, 0x40, 8);
    const QString loc = QStringLiteral("File: \"ZImage_Copy\" Line: ");
    // Pointers let a row name the same image as source and destination, as the first one does.
    // Every row breaks one rule only, because the reported line tells which check refused the
    // call.
    const struct { const ZImage* src; ZImage* dst; int x, y, w, h, dx, dy; const char* message; int line; } cases[] = {
        {&rgb, &rgb, 0, 0, 1, 1, 0, 0, "Invalid Parameter", 51},
        {&empty, &other, 0, 0, 1, 1, 0, 0, "Invalid Bitmap", 52},
        {&bgr, &other, 0, 0, 1, 1, 0, 0, "Invalid Bitmap", 54},
        {&rgb, &empty, 0, 0, 1, 1, 0, 0, "Invalid Parameter", 56},
        {&rgb, &bgr, 0, 0, 1, 1, 0, 0, "Invalid Parameter", 57},
        {&rgb, &other, 0, 0, 1, 1, -1, 0, "Invalid Parameter", 60},
        {&rgb, &other, 0, 0, 1, 1, 0, -1, "Invalid Parameter", 61},
        {&rgb, &other, -1, 0, 1, 1, 0, 0, "Invalid Parameter", 62},
        {&rgb, &other, 0, -1, 1, 1, 0, 0, "Invalid Parameter", 63},
    };
    for (const auto& c : cases)
        EXPECT_ZTHROW(ZImage::copyRect(*c.src, c.x, c.y, c.w, c.h, *c.dst, c.dx, c.dy), c.message,
                      (loc + QString::number(c.line)).toStdString());

    // Rectangles reaching past either image are refused, not read or written.
    const struct { int x, y, w, h, dx, dy; } outside[] = {
        {1, 0, 4, 1, 0, 0}, {0, 1, 1, 4, 0, 0}, {0, 0, 2, 1, 3, 0}, {0, 0, 1, 2, 0, 3},
        {0, 0, -1, 1, 0, 0}, {0, 0, 1, -1, 0, 0}, {0, 0, 1, 1, 4, 0},
    };
    // The images are 4 x 4. The first row reaches source column 1 + 4 = 5 and the third reaches
    // destination column 3 + 2 = 5. A negative width or height is refused too, as is a single
    // pixel that starts at column 4. Only the message is given here, not the line.
    for (const auto& o : outside)
        EXPECT_ZTHROW_MSG(ZImage::copyRect(rgb, o.x, o.y, o.w, o.h, other, o.dx, o.dy), "Invalid Parameter");

    // An empty rectangle inside both images writes nothing.
    imgtest::fill(other, {0.25, 0.25, 0.25, 0.25});
    // Position 4 is one past the last pixel. It is accepted with zero width and height, but was
    // refused above for a 1 x 1 rectangle.
    ZImage::copyRect(rgb, 4, 4, 0, 0, other, 4, 4);
    EXPECT_EQ(sample(other, 3, 3, 0), 0.25);
}

TEST(ImageConversion, ConvertIntoItselfIsRefusedBeforeAnyChange)
{
    ZImage img(2, 2, ZImage::RGB, 8);
    imgtest::fill(img, {1, 2, 3});
    // Remembered to show that the refusal comes before the image's buffer is replaced. Were the
    // destination set up first, the source pixels would be lost, since both are the same object.
    uint8_t* before = img.data();
    EXPECT_ZTHROW(img.convertTo(img, ZImage::RGBA, 32), "Invalid Parameter", "File: \"ZImage_Copy\" Line: 51");
    EXPECT_EQ(img.data(), before);
    EXPECT_EQ(img.bitmapType(), ZImage::RGB);
    EXPECT_EQ(sample(img, 1, 1, 2), 3);

    ZImage empty, dst;
    EXPECT_ZTHROW(empty.convertTo(dst, ZImage::RGB, 8), "Invalid Bitmap", "File: \"ZImage_Copy\" Line: 37");
    ZImage bgr(1, 1, 0x40, 8);
    EXPECT_ZTHROW(bgr.convertTo(dst, ZImage::RGB, 8), "Invalid Bitmap", "File: \"ZImage_Copy\" Line: 38");
    ZImage kept(1, 1, ZImage::Grey, 8);
    // Both bad targets, the layout 0x40 and a depth of 12 bits, must be refused before the
    // existing destination is given up.
    EXPECT_ZTHROW_MSG(img.convertTo(kept, 0x40, 8), "Invalid Parameter");
    EXPECT_ZTHROW_MSG(img.convertTo(kept, ZImage::RGB, 12), "Invalid Parameter");
    EXPECT_EQ(kept.bitmapType(), ZImage::Grey);   // untouched by the refused conversions
}

TEST(ImageConversion, PasteClipsToTheDestination)
{
    ZImage src(100, 100, ZImage::Grey, 8);
    imgtest::fill(src, {9});
    // The checks for 0 outside the pasted area rely on this image starting out cleared, which the
    // final argument asks for.
    ZImage dst(1000, 1000, ZImage::Grey, 8, true);
    // Of the 100 columns only 950 to 999 fit, and the rest is cut off. copyRect would refuse such
    // a rectangle, so pasteInto has to shorten it first.
    src.pasteInto(dst, 950, 0);
    EXPECT_EQ(sample(dst, 949, 0, 0), 0);
    EXPECT_EQ(sample(dst, 950, 0, 0), 9);
    EXPECT_EQ(sample(dst, 999, 99, 0), 9);
    EXPECT_EQ(sample(dst, 999, 100, 0), 0);

    // The origin itself must be inside: column 1000 is one past the end, and nothing would be left
    // to paste. Negative origins are refused, not clipped.
    EXPECT_ZTHROW(src.pasteInto(dst, 1000, 0), "Invalid Parameter", "File: \"ZImage_Copy\" Line: 21");
    EXPECT_ZTHROW(src.pasteInto(dst, 0, -1), "Invalid Parameter", "File: \"ZImage_Copy\" Line: 22");
    ZImage empty;
    EXPECT_ZTHROW(empty.pasteInto(dst, 0, 0), "Invalid Bitmap", "File: \"ZImage_Copy\" Line: 17");
    EXPECT_ZTHROW(src.pasteInto(empty, 0, 0), "Invalid Parameter", "File: \"ZImage_Copy\" Line: 18");
}

TEST(ImageConversion, ChannelsSplitAndRebuild)
{
    ZImage rgba(2, 1, ZImage::RGBA, 8);
    imgtest::fill(rgba, {10, 20, 30, 128});
    ZImage alpha;
    // Alpha is converted like any other sample, so 128 becomes 128 * 257 = 32896. The empty
    // destination is turned into a grey image of the requested depth.
    rgba.extractAlpha(alpha, 16);
    EXPECT_EQ(alpha.bitmapType(), ZImage::Grey);
    EXPECT_EQ(alpha.bitsPerComponent(), 16);
    EXPECT_TRUE(alpha.owned);
    EXPECT_EQ(sample(alpha, 1, 0, 0), 32896);
    ZImage green;
    rgba.extractChannel(green, 32, 1);
    // The expectation multiplies by the rounded reciprocal 1/255, as the conversion does. Dividing
    // 20 by 255 directly could differ in the last bit, and the comparison is exact.
    EXPECT_EQ(sample(green, 0, 0, 0), double(20.0f * (1.0f / 255.0f)));

    // A grey mask into the alpha of a float RGBA image: mask / 255, colour untouched.
    ZImage f(2, 1, ZImage::RGBA, 32);
    imgtest::fill(f, {0.1, 0.2, 0.3, 0.0});
    ZImage mask(2, 1, ZImage::Grey, 8);
    imgtest::fill(mask, {255});
    // The two mask pixels differ, 255 and 51, so the test also sees whether each goes to its own
    // column. 51/255 is about 0.2.
    setSample(mask, 1, 0, 0, 51);
    f.insertAlpha(mask);
    EXPECT_EQ(sample(f, 0, 0, 3), 1.0);
    EXPECT_EQ(sample(f, 1, 0, 3), double(51.0f * (1.0f / 255.0f)));
    // The image holds 0.1 in single precision, which is not the double 0.1, so the expected value
    // has to pass through float as well.
    EXPECT_EQ(sample(f, 1, 0, 0), double(0.1f));
    EXPECT_EQ(sample(f, 1, 0, 2), double(0.3f));

    // Grey images have channel 0 only; inserting into one replaces it (converted).
    ZImage grey(2, 1, ZImage::Grey, 16);
    ZImage copy;
    grey.extractChannel(copy, 8, 0);
    EXPECT_EQ(copy.bitsPerComponent(), 8);
    EXPECT_ZTHROW(grey.extractChannel(copy, 8, 1), "Invalid Parameter", "File: \"ZImage_Copy\" Line: 917");
    // The mask is 8-bit and the target 16-bit, so its samples are widened: 255 to 65535 and 51 to
    // 13107. The target keeps its own depth.
    grey.insertChannel(mask, 0);
    EXPECT_EQ(sample(grey, 0, 0, 0), 65535);
    EXPECT_EQ(sample(grey, 1, 0, 0), 51 * 257);

    ZImage rgb(2, 1, ZImage::RGB, 8);
    imgtest::fill(rgb, {1, 2, 3});
    // Only blue is replaced; red and green must keep the values from the fill.
    rgb.insertChannel(mask, 2);
    EXPECT_EQ(sample(rgb, 1, 0, 0), 1);
    EXPECT_EQ(sample(rgb, 1, 0, 1), 2);
    EXPECT_EQ(sample(rgb, 1, 0, 2), 51);
}

TEST(ImageConversion, ChannelChecks)
{
    ZImage empty, out;
    ZImage rgb(2, 2, ZImage::RGB, 8);
    ZImage grey(2, 2, ZImage::Grey, 8);
    ZImage small(1, 2, ZImage::Grey, 8);
    ZImage shortGrey(2, 1, ZImage::Grey, 8);
    EXPECT_ZTHROW(empty.extractChannel(out, 8, 0), "Invalid Bitmap", "File: \"ZImage_Copy\" Line: 916");
    // Alpha is asked of an image with channels 0 to 2 only. The reported line is the same as for
    // the channel number -1 in the next call, so both fail the same range check.
    EXPECT_ZTHROW(rgb.extractAlpha(out, 8), "Invalid Parameter", "File: \"ZImage_Copy\" Line: 917");
    EXPECT_ZTHROW(rgb.extractChannel(out, 8, -1), "Invalid Parameter", "File: \"ZImage_Copy\" Line: 917");
    EXPECT_ZTHROW_MSG(rgb.extractChannel(out, 12, 0), "Invalid Parameter");
    EXPECT_ZTHROW(empty.insertChannel(grey, 0), "Invalid Bitmap", "File: \"ZImage_Copy\" Line: 1122");
    EXPECT_ZTHROW(rgb.insertAlpha(grey), "Invalid Parameter", "File: \"ZImage_Copy\" Line: 1123");
    EXPECT_ZTHROW(rgb.insertChannel(rgb, 0), "Invalid Bitmap", "File: \"ZImage_Copy\" Line: 1124");
    // Masks with a different width and a different height are tried separately, since each
    // dimension has its own check and reported line.
    EXPECT_ZTHROW(rgb.insertChannel(small, 0), "Invalid Parameter", "File: \"ZImage_Copy\" Line: 1125");
    EXPECT_ZTHROW(rgb.insertChannel(shortGrey, 0), "Invalid Parameter", "File: \"ZImage_Copy\" Line: 1126");
    EXPECT_ZTHROW_MSG(rgb.insertChannel(empty, 0), "Invalid Parameter");
}
