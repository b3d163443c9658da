/*
 * Checks alpha blending between ZImages and the exchange of pixels with QImage and QPixmap. The
 * blend tests fill small images, call BlendTo and compare single samples, covering clipping, float
 * targets, sources without alpha and the refusals. The Qt tests go in both directions: byte order
 * and line padding on the way in, conversion to 32-bit ARGB on the way out, and a round trip that
 * must return identical bytes.
 */
#include "ZImage/tests/ImageTestSupport.h"
#include "ZImage.h"

#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

#include <cstring>

using imgtest::sample;
using imgtest::setSample;

TEST(ImageBlend, AlphaOverTheDestination)
{
    // Each result is source * alpha + background * (1 - alpha), with alpha taken as a / 255. For
    // red in the last row that is 200 * 128/255 + 255 * 127/255 = 100.39 + 127 = 227.39.
    const struct { double alpha; double background; double r, g, b; } cases[] = {
        {255, 0, 200, 100, 0},
        {0, 0, 0, 0, 0},
        {128, 255, 227, 177, 126},   // 227.39, 177.20, 126.99999 truncated
    };
    for (const auto& c : cases) {
        ZImage src(1, 1, ZImage::RGBA, 8);
        imgtest::fill(src, {200, 100, 0, c.alpha});
        ZImage dst(1, 1, ZImage::RGB, 8);
        imgtest::fill(dst, {c.background, c.background, c.background});
        src.BlendTo(dst, 0, 0);
        EXPECT_EQ(sample(dst, 0, 0, 0), c.r);
        EXPECT_EQ(sample(dst, 0, 0, 1), c.g);
        EXPECT_EQ(sample(dst, 0, 0, 2), c.b);
    }
}

TEST(ImageBlend, ClipsAndKeepsTheDestinationAlpha)
{
    ZImage src(100, 100, ZImage::RGBA, 16);
    imgtest::fill(src, {65535, 0, 0, 65535});
    ZImage dst(1000, 1000, ZImage::RGBA, 8);
    imgtest::fill(dst, {0, 0, 0, 77});
    // Only 50 of the 100 columns and rows fit from 950 on, so the blend must stop at 999 instead
    // of being refused. The source's full 16-bit red arrives as 255.
    src.BlendTo(dst, 950, 950);
    EXPECT_EQ(sample(dst, 949, 999, 0), 0);
    EXPECT_EQ(sample(dst, 999, 949, 0), 0);
    EXPECT_EQ(sample(dst, 950, 950, 0), 255);
    EXPECT_EQ(sample(dst, 999, 999, 0), 255);
    EXPECT_EQ(sample(dst, 999, 999, 3), 77);

    // Float destinations take the unrounded value; a float alpha above 1 is used as it is.
    ZImage fsrc(1, 1, ZImage::RGBA, 32);
    imgtest::fill(fsrc, {1.0, 0.5, 0.25, 2.0});
    ZImage fdst(1, 1, ZImage::Grey, 32);
    imgtest::fill(fdst, {0.5});
    fsrc.BlendTo(fdst, 0, 0);
    // A grey destination gets the weighted sum of the source colours, here 0.621. With alpha 2 the
    // blend is 0.621 * 2 + 0.5 * (1 - 2) = 0.742. The expectation uses float throughout so that it
    // can be compared exactly.
    const float grey = 0.299f * 1.0f + 0.587f * 0.5f + 0.114f * 0.25f;
    EXPECT_EQ(sample(fdst, 0, 0, 0), double(grey * 2.0f + 0.5f * (1.0f - 2.0f)));
}

TEST(ImageBlend, SourceWithoutAlphaReplacesAndChecksRaise)
{
    ZImage src(2, 2, ZImage::Grey, 8);
    imgtest::fill(src, {51});
    ZImage dst(3, 3, ZImage::RGBA, 32);
    imgtest::fill(dst, {0, 0, 0, 0});
    src.BlendTo(dst, 1, 1);
    EXPECT_EQ(sample(dst, 2, 2, 0), double(51.0f * (1.0f / 255.0f)));
    EXPECT_EQ(sample(dst, 2, 2, 3), 1.0);   // a plain copy: opaque alpha
    EXPECT_EQ(sample(dst, 0, 0, 3), 0.0);

    ZImage empty;
    const QString loc = QStringLiteral("File: \"ZImage_Copy\" Line: ");
    EXPECT_ZTHROW(empty.BlendTo(dst, 0, 0), "Invalid Bitmap", (loc + "1518").toStdString());
    EXPECT_ZTHROW(src.BlendTo(empty, 0, 0), "Invalid Parameter", (loc + "1519").toStdString());
    ZImage bgr(1, 1, 0x40, 8);
    EXPECT_ZTHROW(bgr.BlendTo(dst, 0, 0), "Invalid Parameter", (loc + "1520").toStdString());
    EXPECT_ZTHROW(src.BlendTo(bgr, 0, 0), "Invalid Parameter", (loc + "1521").toStdString());
    // The origin must lie inside the destination: x = 3 is one past the last column of a width of
    // 3. Clipping only applies to what extends beyond the right and bottom edges.
    EXPECT_ZTHROW(src.BlendTo(dst, 3, 0), "Invalid Parameter", (loc + "1522").toStdString());
    EXPECT_ZTHROW(src.BlendTo(dst, 0, -1), "Invalid Parameter", (loc + "1523").toStdString());
}

TEST(ImageQt, FromQImageReordersBytesAndHonoursTheStride)
{
    QImage q(3, 2, QImage::Format_ARGB32);
    // QImage leaves new pixels uninitialised, so they are cleared before one is set.
    q.fill(0);
    q.setPixel(1, 1, qRgba(255, 64, 32, 128));
    const uint8_t* bytes = q.constScanLine(1) + 4;
    EXPECT_EQ(bytes[0], 32);   // B, G, R, A in memory
    EXPECT_EQ(bytes[3], 128);
    ZImage img(q);
    EXPECT_EQ(img.bitmapType(), ZImage::RGBA);
    EXPECT_EQ(img.bitsPerComponent(), 8);
    EXPECT_EQ(sample(img, 1, 1, 0), 255);
    EXPECT_EQ(sample(img, 1, 1, 1), 64);
    EXPECT_EQ(sample(img, 1, 1, 2), 32);
    EXPECT_EQ(sample(img, 1, 1, 3), 128);

    // A QImage over a buffer with spare bytes at the end of each line.
    std::vector<uint8_t> buffer(2 * 20, 0xCC);
    // Three pixels take 12 of the 20 bytes per line. The QImage uses the buffer without copying
    // it, so the buffer has to outlive it.
    QImage padded(buffer.data(), 3, 2, 20, QImage::Format_RGB32);
    padded.setPixel(2, 1, qRgb(1, 2, 3));
    ZImage fromPadded(padded);
    EXPECT_EQ(sample(fromPadded, 2, 1, 0), 1);
    EXPECT_EQ(sample(fromPadded, 2, 1, 2), 3);
    EXPECT_EQ(sample(fromPadded, 0, 1, 0), 0xCC);

    ZImage kept(1, 1, ZImage::Grey, 8);
    for (QImage::Format f : {QImage::Format_RGB888, QImage::Format_Indexed8, QImage::Format_ARGB32_Premultiplied}) {
        EXPECT_ZTHROW(kept.fromQImage(QImage(2, 2, f)), "Invalid Parameter", "File: \"ZImage_Copy\" Line: 1646");
        EXPECT_EQ(kept.bitmapType(), ZImage::Grey);
    }
}

TEST(ImageQt, ToQImageConvertsAndRoundTrips)
{
    ZImage grey(2, 1, ZImage::Grey, 8);
    imgtest::fill(grey, {100});
    QImage q;
    grey.toQImage(q);
    EXPECT_EQ(q.format(), QImage::Format_ARGB32);
    EXPECT_EQ(q.pixel(1, 0), qRgba(100, 100, 100, 255));

    ZImage f(1, 1, ZImage::RGB, 32);
    imgtest::fill(f, {1.0, 0.5, -0.2});
    f.toQImage(q);
    // 0.5 * 255 is 127.5, which rounds to the even 128, and -0.2 is clamped to 0.
    EXPECT_EQ(q.pixel(0, 0), qRgba(255, 128, 0, 255));

    ZImage rgba(5, 3, ZImage::RGBA, 8);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            for (int k = 0; k < 4; ++k)
                setSample(rgba, x, y, k, (37 * x + 11 * y + 61 * k) % 256);
    rgba.toQImage(q);
    ZImage back(q);
    ASSERT_EQ(back.width(), 5);
    // Only the 20 pixel bytes of each line (5 pixels of 4 bytes) are compared. Alpha varies as
    // well, so a premultiplied step on the way would change the colours.
    for (int y = 0; y < 3; ++y)
        ASSERT_EQ(std::memcmp(back.line(y), rgba.line(y), 20), 0) << y;

    QImage untouched(1, 1, QImage::Format_RGB32);
    ZImage().toQImage(untouched);
    EXPECT_EQ(untouched.width(), 1);

    // A QPixmap needs a running QGuiApplication, so the test program must have created one before
    // this point.
    QPixmap pixmap;
    grey.toQPixmap(pixmap);   // opaque, so the pixmap's own premultiplication is exact
    EXPECT_EQ(pixmap.width(), 2);
    EXPECT_EQ(pixmap.toImage().pixel(1, 0), qRgba(100, 100, 100, 255));
}
