// Cached pictures saved to and loaded from picture files band by band.

#include "cached/ZImageCached.h"
#include "records/ImageDef.h"

#include "ZImage/tests/PictureFileTestSupport.h"
#include "records/PictureMetadata.h"
#include "ZImageVirtualLayer.h"
#include "ZPoolMemManager.h"
#include "ZTempFolderManager.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks that cached pictures spread over pool blocks survive a trip through picture files. Most
// tests build the same pattern in a plain ZImage and a cached picture, send one of them through a
// file and compare the pixels. Saving covers alpha, stored offsets and several layers in one file;
// loading covers progress, refused formats and construction from a picture record. The fixture
// adds a small pool and its own temporary roots to the base fixture, whose folder holds both the
// picture files and the temporary data.
class CachedFileTest : public pictest::LibraryTest
{
protected:
    void SetUp() override
    {
        // Must come first, because the roots set below use the folder of the base fixture.
        pictest::LibraryTest::SetUp();
        ZPoolMemManager::instance()->create(16, 8, 1);
        savedRoots = ZTempFolderManager::instance()->roots();
        ZTempFolderManager::instance()->setRoots({m_dir.path()});
    }
    void TearDown() override
    {
        // Undone in reverse order: the roots leave the test folder before the base fixture cleans
        // up.
        ZTempFolderManager::instance()->setRoots(savedRoots);
        pictest::LibraryTest::TearDown();
    }

    // A cached picture of several blocks holding the test pattern.
    static void patterned(ZImageCached& cached, ZImage& image, int w, int h, int layout, int bits)
    {
        image.allocate(w, h, layout, bits, true);
        pictest::fillPattern(image);
        cached.Allocate(w, h, layout, bits);
        // The rectangle covers the whole picture, and both sides were allocated with the same
        // layout and depth, as WriteRect requires.
        cached.WriteRect(image, 0, 0);
    }

    QStringList savedRoots;
};

TEST_F(CachedFileTest, SavedPictureLoadsBackWithAndWithoutAlpha)
{
    ZImageCached cached;
    ZImage image;
    patterned(cached, image, 600, 500, ZImage::RGBA, 8);   // 2400-byte lines: two blocks
    ASSERT_GT(cached.blockCount, 1);

    const PictureMetadata none;
    cached.Save(path("full.tif"), QStringLiteral("tif"), -1, false, 0, 0, 72, none);
    ZImage back;
    back.load(path("full.tif"), ZImage::RGBA);
    EXPECT_TRUE(pictest::samePixels(back, image));
    EXPECT_EQ(back.bitmap->xOffset, 0);
    EXPECT_EQ(back.bitmap->yOffset, 0);

    // Here dropAlpha is true, so the file carries colour only.
    cached.Save(path("opaque.png"), QStringLiteral("png"), -1, true, 0, 0, 72, none);
    ZImage rgb;
    rgb.load(path("opaque.png"), ZImage::RGBA);
    ZImage expected(image);
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            expected.line(y)[x * 4 + 3] = 255;
    EXPECT_TRUE(pictest::samePixels(rgb, expected));

    // An RGB picture ignores dropAlpha.
    ZImageCached colour;
    ZImage colourImage;
    patterned(colour, colourImage, 50, 40, ZImage::RGB, 16);
    colour.Save(path("rgb.tif"), QStringLiteral("tiff"), -1, true, 0, 0, 300, none);
    ZImage colourBack;
    colourBack.load(path("rgb.tif"), ZImage::RGB);
    EXPECT_TRUE(pictest::samePixels(colourBack, colourImage));
}

TEST_F(CachedFileTest, OffsetsAreStoredInTheFile)
{
    ZImageCached cached;
    ZImage image;
    patterned(cached, image, 30, 20, ZImage::RGB, 8);
    // The offsets 120 and 45 are only recorded with the picture; the pixels stay 30 x 20 and are
    // not moved.
    cached.Save(path("piece.tif"), QStringLiteral("tif"), -1, false, 120, 45, 72, PictureMetadata());
    ZImage back;
    back.load(path("piece.tif"), ZImage::RGB);
    EXPECT_TRUE(pictest::samePixels(back, image));
    EXPECT_EQ(back.bitmap->xOffset, 120);
    EXPECT_EQ(back.bitmap->yOffset, 45);
}

TEST_F(CachedFileTest, LayersOfOneFile)
{
    ZImageCached first, second;
    ZImage firstImage, secondImage;
    patterned(first, firstImage, 64, 48, ZImage::RGBA, 8);
    patterned(second, secondImage, 64, 48, ZImage::RGBA, 8);
    ZImageVirtualLayer file;
    // The number of layers is given up front, and two SaveLayer calls follow before the file is
    // closed.
    file.create(path("layers.tif"), QStringLiteral("tiff"), 2);
    first.SaveLayer(file, QStringLiteral("left"), false, 0, 0, 72, PictureMetadata());
    // An x offset of 64 places this layer directly to the right of the first, which is 64 wide.
    second.SaveLayer(file, QStringLiteral("right"), true, 64, 0, 72, PictureMetadata());
    file.close();
    ASSERT_TRUE(QFile::exists(path("layers.tif")));
    ZImage page;
    // A plain load returns the first layer, so the comparison is with the first picture.
    page.load(path("layers.tif"), ZImage::RGBA);
    EXPECT_TRUE(pictest::samePixels(page, firstImage));
}

TEST_F(CachedFileTest, LoadFillsThePictureFromAFile)
{
    ZImage image(300, 1000, ZImage::RGB, 16, true);   // 1800-byte lines: two blocks
    pictest::fillPattern(image);
    image.save(path("source.tif"), QStringLiteral("tif"));

    struct Counter : ZImageCachedProgress {
        int steps = 0;
        void step(int count) override { steps += count; }
    } counter;
    ZImageCached cached;
    // The picture keeps a pointer to the counter, so it is set before Load and the counter has to
    // live on while loading.
    cached.progress = &counter;
    cached.Load(path("source.tif"), 300, 1000, 3, 16);
    // The steps add up to the number of lines, however many lines a single call reports.
    EXPECT_EQ(counter.steps, 1000);
    ASSERT_GT(cached.blockCount, 1);
    ZImage whole;
    cached.ReadRect(0, 0, 300, 1000, whole);
    EXPECT_TRUE(pictest::samePixels(whole, image));

    // The file must match what the caller announced.
    ZImageCached narrow;
    // The file is 300 wide and has 16 bits per sample; announcing 200 columns, or 8 bits as below,
    // is refused.
    EXPECT_THROW(narrow.Load(path("source.tif"), 200, 1000, 3, 16), ZException);
    ZImageCached shallow;
    EXPECT_THROW(shallow.Load(path("source.tif"), 300, 1000, 3, 8), ZException);
}

TEST_F(CachedFileTest, PictureRecordGivesPathSizeAndFormat)
{
    ZImage image(120, 700, ZImage::RGBA, 8, true);
    pictest::fillPattern(image);
    image.save(path("record.tif"), QStringLiteral("tif"));

    ImageDef picture;
    picture.filePath = path("record.tif");
    picture.width = 120;
    picture.height = 700;
    picture.componentsPerPixel = 4;
    picture.bitsPerComponent = 8;
    // The constructor loads the file at once, using the size and format from the record, so these
    // fields must match the file as they must for Load.
    ZImageCached cached(picture);
    EXPECT_EQ(cached.width, 120);
    EXPECT_EQ(cached.height, 700);
    ZImage whole;
    cached.ReadRect(0, 0, 120, 700, whole);
    EXPECT_TRUE(pictest::samePixels(whole, image));
}

} // namespace
