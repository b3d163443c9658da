/*
 * Checks ZImage's in-place arithmetic: add, subtract, multiply and scale. One table drives the
 * three two-image operations through apply(), so every row runs on a grey and on an RGBA image
 * with the same expected number. The other tests cover lines with padding, scaling with and
 * without alpha, and the message and source line reported when an operand is refused. Integer
 * results are clamped to the sample range, while float results may leave 0 to 1.
 */
#include "ZImage/tests/ImageTestSupport.h"
#include "ZImage.h"

#include <gtest/gtest.h>

using imgtest::sample;

namespace {

enum class Op { Add, Subtract, Multiply };

void apply(Op op, ZImage& a, const ZImage& b)
{
    switch (op) {
    case Op::Add: a.add(b); break;
    case Op::Subtract: a.subtract(b); break;
    case Op::Multiply: a.multiply(b); break;
    }
}

} // namespace

TEST(ImageArithmetic, TwoImageOperationsSaturate)
{
    // The 8-bit product is divided by 256, not 255: 255 * 255 / 256 is 254.004, which gives 254.
    // The float difference is formed in single precision so that it equals the stored sample
    // exactly.
    const struct { Op op; int bits; double a, b, result; } cases[] = {
        {Op::Add, 8, 200, 100, 255}, {Op::Add, 8, 20, 30, 50}, {Op::Add, 32, 0.75, 0.5, 1.25},
        {Op::Subtract, 8, 100, 200, 0}, {Op::Subtract, 8, 200, 100, 100},
        {Op::Subtract, 32, 0.2, 0.5, double(0.2f - 0.5f)},
        {Op::Multiply, 8, 255, 255, 254}, {Op::Multiply, 8, 128, 128, 64},
        {Op::Multiply, 8, 3, 128, 2},   // 1.5 ties to even
        {Op::Multiply, 8, 5, 128, 2},   // 2.5 ties to even
        {Op::Multiply, 32, 0.5, 0.25, 0.125},
    };
    for (const auto& c : cases) {
        for (int layout : {int(ZImage::Grey), int(ZImage::RGBA)}) {
            ZImage a(2, 2, layout, c.bits);
            ZImage b(2, 2, layout, c.bits);
            imgtest::fill(a, {c.a, c.a, c.a, c.a});
            imgtest::fill(b, {c.b, c.b, c.b, c.b});
            apply(c.op, a, b);
            // In RGBA the last component is alpha, so the table also shows that these operations
            // treat alpha like a colour, which scale() does not.
            const int last = a.componentsPerPixel() - 1;
            EXPECT_EQ(sample(a, 1, 1, last), c.result) << int(c.op) << " " << c.a << " " << c.b;
        }
    }
}

TEST(ImageArithmetic, EachImageIsSteppedByItsOwnStride)
{
    std::vector<uint8_t> wrapped(3 * 8, 100);
    ZImage other(2, 3, ZImage::Grey, 8, false, wrapped.data(), 8);
    wrapped[2 * 8 + 1] = 7;
    ZImage a(2, 3, ZImage::Grey, 8, true);
    a.add(other);
    EXPECT_EQ(sample(a, 1, 2, 0), 7);
    EXPECT_EQ(sample(a, 0, 1, 0), 100);
}

TEST(ImageArithmetic, ScaleLeavesAlphaAndMakesOneTheIdentity)
{
    ZImage rgba(1, 1, ZImage::RGBA, 8);
    imgtest::fill(rgba, {255, 128, 0, 255});
    rgba.scale(1.0f);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(sample(rgba, 0, 0, k), (std::vector<double>{255, 128, 0, 255})[k]);
    // Each scale works on the result of the one before: 128 doubles to 256 and is clamped to 255.
    rgba.scale(2.0f);
    EXPECT_EQ(sample(rgba, 0, 0, 0), 255);
    EXPECT_EQ(sample(rgba, 0, 0, 1), 255);
    EXPECT_EQ(sample(rgba, 0, 0, 3), 255);
    rgba.scale(0.5f);
    EXPECT_EQ(sample(rgba, 0, 0, 0), 128);   // 127.5 ties to even

    ZImage grey16(1, 1, ZImage::Grey, 16);
    imgtest::fill(grey16, {1000});
    grey16.scale(-3.0f);
    EXPECT_EQ(sample(grey16, 0, 0, 0), 0);
    imgtest::fill(grey16, {40000});
    grey16.scale(1.5f);
    EXPECT_EQ(sample(grey16, 0, 0, 0), 60000);

    ZImage f(1, 1, ZImage::RGBA, 32);
    imgtest::fill(f, {1.0, 0.5, 0.0, 1.0});
    f.scale(1.0f);
    EXPECT_EQ(sample(f, 0, 0, 1), 0.5);
    // Alpha at 1.0 would become 3.0 if it were scaled, since float samples are not clamped.
    f.scale(3.0f);
    EXPECT_EQ(sample(f, 0, 0, 0), 3.0);
    EXPECT_EQ(sample(f, 0, 0, 3), 1.0);
}

TEST(ImageArithmetic, Checks)
{
    const QString loc = QStringLiteral("File: \"ZImage_Copy\" Line: ");
    auto at = [&](int line) { return (loc + QString::number(line)).toStdString(); };
    ZImage empty;
    ZImage a(2, 2, ZImage::RGB, 8);
    ZImage bgr(2, 2, 0x40, 8);
    ZImage sixteen(2, 2, ZImage::RGB, 16);
    ZImage narrow(1, 2, ZImage::RGB, 8);
    ZImage low(2, 1, ZImage::RGB, 8);
    ZImage f(2, 2, ZImage::RGB, 32);
    ZImage g(2, 2, ZImage::Grey, 8);
    // The entries of lines follow the order of the eight calls below: three refusals of the target
    // image, then five of the operand (empty, width, height, depth, layout).
    const struct { Op op; int lines[8]; } ops[] = {
        {Op::Subtract, {1191, 1192, 1193, 1195, 1196, 1197, 1198, 1199}},
        {Op::Add, {1258, 1259, 1260, 1262, 1263, 1264, 1265, 1266}},
        {Op::Multiply, {1326, 1327, 1328, 1330, 1331, 1332, 1333, 1334}},
    };
    for (const auto& o : ops) {
        EXPECT_ZTHROW(apply(o.op, empty, a), "Invalid Bitmap", at(o.lines[0]));
        EXPECT_ZTHROW(apply(o.op, bgr, a), "Invalid Bitmap", at(o.lines[1]));
        EXPECT_ZTHROW(apply(o.op, sixteen, sixteen), "Invalid Bitmap", at(o.lines[2]));
        EXPECT_ZTHROW(apply(o.op, a, empty), "Invalid Parameter", at(o.lines[3]));
        EXPECT_ZTHROW(apply(o.op, a, narrow), "Invalid Parameter", at(o.lines[4]));
        EXPECT_ZTHROW(apply(o.op, a, low), "Invalid Parameter", at(o.lines[5]));
        EXPECT_ZTHROW(apply(o.op, a, f), "Invalid Parameter", at(o.lines[6]));
        EXPECT_ZTHROW(apply(o.op, a, g), "Invalid Parameter", at(o.lines[7]));
    }
    EXPECT_ZTHROW(empty.scale(1.0f), "Invalid Bitmap", at(1394));
    EXPECT_ZTHROW(bgr.scale(1.0f), "Invalid Bitmap", at(1398));
}
