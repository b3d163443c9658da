// Recolouring, histogram equalisation, contrast stretch and levels.

#include "ZImage/tests/ImageTestSupport.h"

#include <QColor>

#include <gtest/gtest.h>

#include <array>

namespace {

using imgtest::sample;
using Px = std::array<int, 4>;

// Components the layout lacks are ignored, so a grey picture takes only p[0].
ZImage onePixel(int layout, Px p)
{
    ZImage img(1, 1, layout, 8);
    for (int c = 0; c < img.componentsPerPixel(); ++c)
        imgtest::setSample(img, 0, 0, c, p[std::size_t(c)]);
    return img;
}

// Channels the picture lacks stay 0, as do those left out of a Px initializer, so whole Px values
// can be compared for every layout.
Px pixel(const ZImage& img, int x = 0, int y = 0)
{
    Px p{0, 0, 0, 0};
    for (int c = 0; c < img.componentsPerPixel(); ++c)
        p[std::size_t(c)] = int(sample(img, x, y, c));
    return p;
}

TEST(Recolour, CasesOfTargetReferenceAndSaturation)
{
    const QColor red = QColor::fromHsvF(0.0, 1.0, 1.0);
    const QColor green = QColor::fromHsvF(1.0 / 3.0, 1.0, 1.0);
    struct Case
    {
        const char* name;
        Px source;
        QColor target, reference;
        Px expected;
        // Allowed difference per channel: 1 where the trip through HSV may round, 0 where the
        // result must be exact.
        int tolerance;
    };
    // Saturation and value run from 0 to 255 here. In the first case the low channels become 200 x
    // (1 - 222 / 255) = 25.9, so 26. At saturation 11 the value saturates at 255 and the
    // saturation becomes trunc(11 / 0.9) = 12, which gives 255 - 12 = 243. Alpha is the source's
    // times the target's: 201 x 0.5 is about 100.
    const Case cases[] = {
        // S 200 -> trunc(200 / 0.9) = 222, V 180 -> 200 without a reference; hue of red.
        {"invalid reference scales by 1 / 0.9", {180, 39, 39, 255}, red, QColor(), {200, 26, 26, 255}, 1},
        // A reference below 0.1 counts as 0.1: S and V are multiplied by 10 and saturate.
        {"reference clamped to 0.1", {20, 16, 16, 200}, red, QColor::fromHsvF(0.5, 0.02, 0.05), {200, 0, 0, 200}, 1},
        // Transparent target: alpha 0, colours still recoloured.
        {"transparent target", {180, 39, 39, 255}, QColor::fromHsvF(0.0, 1.0, 1.0, 0.0), QColor(), {200, 26, 26, 0}, 1},
        {"saturation 10 is kept", {255, 245, 245, 90}, green, QColor(), {255, 245, 245, 90}, 0},
        {"saturation 11 is recoloured", {255, 244, 244, 90}, green, QColor(), {243, 255, 243, 90}, 1},
        // Grey target: V + (0.5 - 0.9) x 255 = 180 - 102.
        {"grey target", {180, 39, 39, 255}, QColor::fromHsvF(0.0, 0.0, 0.5), QColor(), {78, 78, 78, 255}, 0},
        {"half-transparent target", {10, 200, 10, 201}, QColor::fromHsvF(1.0 / 3.0, 1.0, 1.0, 0.5), green, {10, 200, 10, 100}, 1},
    };
    for (const Case& cs : cases) {
        ZImage dst;
        onePixel(ZImage::RGBA, cs.source).recolour(dst, cs.target, cs.reference);
        ASSERT_EQ(dst.bitmapType(), ZImage::RGBA);
        const Px got = pixel(dst);
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(got[std::size_t(c)], cs.expected[std::size_t(c)], cs.tolerance) << cs.name << " channel " << c;
    }
}

TEST(Recolour, AcceptsOnlyRgba8)
{
    ZImage dst;
    // Each format differs from RGBA 8 in layout or in depth alone, so both checks are exercised.
    for (const auto& f : {std::make_pair(int(ZImage::RGB), 8), std::make_pair(int(ZImage::Grey), 8),
                          std::make_pair(int(ZImage::RGBA), 16)}) {
        ZImage src(4, 4, f.first, f.second, true);
        EXPECT_ZTHROW_MSG(src.recolour(dst, Qt::red, QColor()), "Invalid Bitmap");
    }
    ZImage empty;
    EXPECT_ZTHROW_MSG(empty.recolour(dst, Qt::red, QColor()), "Invalid Bitmap");
}

// w x 1 picture of the given pixels.
ZImage row(int layout, std::initializer_list<Px> pixels)
{
    ZImage img(int(pixels.size()), 1, layout, 8);
    int x = 0;
    for (const Px& p : pixels) {
        for (int c = 0; c < img.componentsPerPixel(); ++c)
            imgtest::setSample(img, x, 0, c, p[std::size_t(c)]);
        ++x;
    }
    return img;
}

TEST(EqualizeHistogram, TableOfPictures)
{
    struct Case
    {
        const char* name;
        ZImage source;
        std::vector<Px> expected;
    };
    // A sample becomes 255 times the share of counted samples at or below it, truncated. In the
    // grey case 10 covers 1 of 4 samples (63.75, so 63) and 20 covers 3 of 4 (191.25, so 191).
    // Black is the exception: it holds the whole distribution and still stays 0. With no pixel
    // counted there is no total to divide by, so the picture is copied.
    const Case cases[] = {
        {"uniform 200 becomes 255", row(ZImage::RGB, {{200, 200, 200}, {200, 200, 200}}),
         {{255, 255, 255}, {255, 255, 255}}},
        {"two levels", row(ZImage::RGB, {{50, 50, 50}, {100, 100, 100}}), {{127, 127, 127}, {255, 255, 255}}},
        // Only the opaque pixel is counted, so its samples are the whole distribution.
        {"transparent pixels are not counted", row(ZImage::RGBA, {{100, 100, 100, 255}, {0, 0, 0, 10}}),
         {{255, 255, 255, 255}, {0, 0, 0, 10}}},
        {"grey", row(ZImage::Grey, {{10}, {20}, {20}, {30}}), {{63}, {191}, {191}, {255}}},
        {"black stays black", row(ZImage::RGB, {{0, 0, 0}, {0, 0, 0}}), {{0, 0, 0}, {0, 0, 0}}},
        {"nothing counted is copied", row(ZImage::RGBA, {{30, 60, 90, 0}}), {{30, 60, 90, 0}}},
    };
    for (const Case& cs : cases) {
        ZImage dst;
        cs.source.equalizeHistogram(dst);
        ASSERT_EQ(dst.bitmapType(), cs.source.bitmapType()) << cs.name;
        // The comparison includes alpha, which must come through unchanged.
        for (int x = 0; x < int(cs.expected.size()); ++x)
            EXPECT_EQ(pixel(dst, x), cs.expected[std::size_t(x)]) << cs.name << " pixel " << x;
    }
}

TEST(StretchContrast, TableOfPictures)
{
    struct Case
    {
        const char* name;
        ZImage source;
        std::vector<Px> expected;
    };
    // One range serves all colour channels: 50, 100 and 150 in a single pixel give 0, 127 and 255,
    // where separate ranges would each be flat. Alpha 128 counts and 127 does not, so the second
    // case has the range 60 .. 100; the uncounted 70 is still stretched, to 10 / 40 x 255 = 63.75,
    // so 63. A flat picture has a range of zero width, which cannot be divided by.
    const Case cases[] = {
        {"range 50 .. 150", row(ZImage::RGB, {{50, 100, 150}}), {{0, 127, 255}}},
        // The transparent pixel's 0 is not counted and clamps to 0.
        {"transparent pixels", row(ZImage::RGBA, {{60, 80, 100, 128}, {0, 255, 70, 127}}),
         {{0, 127, 255, 128}, {0, 255, 63, 127}}},
        {"grey", row(ZImage::Grey, {{100}, {110}, {120}}), {{0}, {127}, {255}}},
        {"flat picture copied", row(ZImage::RGBA, {{77, 77, 77, 255}, {77, 77, 77, 200}}),
         {{77, 77, 77, 255}, {77, 77, 77, 200}}},
    };
    for (const Case& cs : cases) {
        ZImage dst;
        cs.source.stretchContrast(dst);
        for (int x = 0; x < int(cs.expected.size()); ++x)
            EXPECT_EQ(pixel(dst, x), cs.expected[std::size_t(x)]) << cs.name << " pixel " << x;
    }
}

TEST(EqualizeAndStretch, RefuseWhatTheyCannotRead)
{
    ZImage dst;
    ZImage wide(3, 3, ZImage::RGB, 16, true), empty;
    EXPECT_ZTHROW_MSG(wide.equalizeHistogram(dst), "Invalid Bitmap");
    EXPECT_ZTHROW_MSG(wide.stretchContrast(dst), "Invalid Bitmap");
    EXPECT_ZTHROW_MSG(empty.equalizeHistogram(dst), "Invalid Bitmap");
    EXPECT_ZTHROW_MSG(empty.stretchContrast(dst), "Invalid Bitmap");
}

TEST(AdjustLevels, EightBitCases)
{
    struct Case
    {
        const char* name;
        float offset, contrast, gamma;
        std::vector<std::pair<int, int>> samples;   // source -> result
    };
    // Results are rounded, not truncated: offset 0.5 takes 0 to 127.5 and so to 128. A positive
    // contrast c stretches the input range c .. 1 - c to the full scale, and at 0.5 that range has
    // no width and acts as a step. A negative one squeezes the output into -c .. 1 + c, a single
    // point at -0.5. Gamma is applied as the power 1 / gamma: 64 / 255 has the root 0.501, which
    // gives 128.
    const Case cases[] = {
        {"neutral", 0, 0, 1, {{0, 0}, {1, 1}, {127, 127}, {254, 254}, {255, 255}}},
        {"gamma inside the neutral band", 0, 0, 1.00005f, {{77, 77}, {200, 200}}},
        {"offset 0.5", 0.5f, 0, 1, {{0, 128}, {128, 255}, {200, 255}}},
        {"negative offset", -0.5f, 0, 1, {{100, 0}, {255, 128}}},
        {"stretch 0.25 .. 0.75", 0, 0.25f, 1, {{0, 0}, {63, 0}, {192, 255}, {255, 255}}},
        {"compress to the middle", 0, -0.5f, 1, {{0, 128}, {255, 128}}},
        {"flat contrast band", 0, 0.5f, 1, {{0, 0}, {100, 0}, {200, 255}, {255, 255}}},
        {"gamma 2", 0, 0, 2, {{0, 0}, {64, 128}, {255, 255}}},
    };
    for (const Case& cs : cases) {
        // Each source value gets its own pixel, the same in all three colours, with alpha 33 to
        // show that levels leave alpha alone.
        ZImage img(int(cs.samples.size()), 1, ZImage::RGBA, 8);
        for (int x = 0; x < int(cs.samples.size()); ++x)
            for (int c = 0; c < 4; ++c)
                imgtest::setSample(img, x, 0, c, c == 3 ? 33 : cs.samples[std::size_t(x)].first);
        // Works in place, unlike the functions above that write to a separate destination.
        img.adjustLevels(cs.offset, cs.contrast, cs.gamma);
        for (int x = 0; x < int(cs.samples.size()); ++x) {
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(sample(img, x, 0, c), cs.samples[std::size_t(x)].second)
                    << cs.name << " from " << cs.samples[std::size_t(x)].first;
            EXPECT_EQ(sample(img, x, 0, 3), 33);
        }
    }
}

TEST(AdjustLevels, OtherDepthsAndLayouts)
{
    ZImage grey16(2, 1, ZImage::Grey, 16);
    // 16384 is a quarter of the 16-bit scale, and gamma 2 takes its root, a half: 32768.
    imgtest::setSample(grey16, 0, 0, 0, 16384);
    imgtest::setSample(grey16, 1, 0, 0, 65535);
    grey16.adjustLevels(0, 0, 2);
    EXPECT_EQ(sample(grey16, 0, 0, 0), 32768);
    EXPECT_EQ(sample(grey16, 1, 0, 0), 65535);

    ZImage rgbaF(1, 1, ZImage::RGBA, 32);
    // Float samples are clamped as well: 0.9 + 0.25 ends at 1, while alpha keeps its 0.25.
    imgtest::fill(rgbaF, {0.5, 0.9, 0.5, 0.25});
    rgbaF.adjustLevels(0.25f, 0, 1);
    EXPECT_FLOAT_EQ(float(sample(rgbaF, 0, 0, 0)), 0.75f);
    EXPECT_FLOAT_EQ(float(sample(rgbaF, 0, 0, 1)), 1.0f);
    EXPECT_FLOAT_EQ(float(sample(rgbaF, 0, 0, 3)), 0.25f);

    ZImage flatF(1, 1, ZImage::Grey, 32);
    // A sample of 0.5 sits exactly on the zero-width input range of contrast 0.5, where a plain
    // division would be 0 / 0.
    imgtest::fill(flatF, {0.5});
    flatF.adjustLevels(0, 0.5f, 1);
    EXPECT_FALSE(std::isnan(sample(flatF, 0, 0, 0)));

    ZImage empty;
    EXPECT_ZTHROW_MSG(empty.adjustLevels(0, 0, 1), "Invalid Bitmap");
}

} // namespace
