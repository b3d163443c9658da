// Whole-picture locks, rectangles and buffers of cached pictures.

#include "cached/ZImageCached.h"

#include "ZException.h"
#include "ZPoolMemManager.h"
#include "ZTempFolderManager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

// Checks how a cached picture, whose lines live in pool blocks, gives access to its pixels: as one
// whole-picture ZImage, as copied rectangles, or as packed byte buffers. The fixture builds a pool
// of 16 blocks of 1 MiB and points the temporary roots at its own folder, so that blocks can be
// pushed out and read back. Tests write by one route and read by another, often a single byte
// under a line lock. Whole-picture locks nest, and the last unlock decides when a gathered copy
// reaches the blocks.
constexpr int kMiB = 1048576;

class CachedAccessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZPoolMemManager::instance()->create(16, 8, 1);
        ASSERT_TRUE(temp.isValid());
        savedRoots = ZTempFolderManager::instance()->roots();
        ZTempFolderManager::instance()->setRoots({temp.path()});
    }
    // The roots belong to a shared instance, so they are put back for whichever test runs next.
    void TearDown() override { ZTempFolderManager::instance()->setRoots(savedRoots); }

    static void flushPool()
    {
        // A filler line is 1 MiB wide and takes a whole block, and there are as many lines as pool
        // blocks. Locking them in turn therefore pushes unpinned blocks of other pictures out of
        // memory.
        ZImageCached filler(kMiB, ZPoolMemManager::instance()->blockCount(), ZImage::Grey, 8);
        for (int y = 0; y < filler.height; ++y) {
            filler.LockLineConst(y);
            filler.UnlockLine(y);
        }
    }

    static uint8_t byteAt(ZImageCached& image, int x, int y)
    {
        const uint8_t* p = image.LockLineConst(y);
        const uint8_t v = p[x];
        // The byte is copied out first, because the pool may reuse the block once it is unlocked.
        image.UnlockLine(y);
        return v;
    }

    // An RGB 8-bit image whose byte i of line y is (y * 13 + i) & 0xff.
    static ZImage patterned(int w, int h)
    {
        ZImage image(w, h, ZImage::RGB, 8, true);
        for (int y = 0; y < h; ++y)
            for (int i = 0; i < w * 3; ++i)
                image.line(y)[i] = uint8_t((y * 13 + i) & 0xff);
        return image;
    }

    QTemporaryDir temp;
    QStringList savedRoots;
};

TEST_F(CachedAccessTest, OneBlockPictureIsLockedInPlace)
{
    ZImageCached image(10, 5, ZImage::RGBA, 8);
    ASSERT_EQ(image.blockCount, 1);
    ZImage& whole = image.LockImage(true);
    // Five lines of 10 RGBA pixels fit in one block, so the wrapper points straight into it and
    // shares its stride.
    EXPECT_FALSE(whole.owned);
    EXPECT_EQ(int(whole.bytesPerLine()), image.stride);
    whole.line(3)[8] = 42;
    EXPECT_EQ(byteAt(image, 8, 3), 42);
    EXPECT_TRUE(image.blocks[0].dirty.load());
    // Nested: the same wrapper, one more pin.
    EXPECT_EQ(&image.LockImage(false), &whole);
    // Two whole-picture locks are open here; the pin taken by byteAt has already been returned.
    EXPECT_EQ(image.blocks[0].poolBlock.load()->lockCount.load(), 2);
    image.UnlockImage();
    EXPECT_FALSE(image.Header().isEmpty());
    image.UnlockImage();
    EXPECT_TRUE(image.Header().isEmpty());
    EXPECT_EQ(image.blocks[0].poolBlock.load()->lockCount.load(), 0);

    flushPool();   // written out because the block is dirty
    EXPECT_EQ(byteAt(image, 8, 3), 42);
}

TEST_F(CachedAccessTest, SeveralBlocksAreWrittenBackOnceAtTheLastUnlock)
{
    ZImageCached image(300000, 8, ZImage::Grey, 8);   // 3 lines per block
    ASSERT_GT(image.blockCount, 1);
    ZImage& whole = image.LockImage(true);
    // The 8 lines are split 3 + 3 + 2 over blocks that are not adjacent in memory, so the lock
    // gathers them in a buffer of its own.
    EXPECT_TRUE(whole.owned);
    image.LockImage(true);
    whole.line(7)[299999] = 9;
    image.UnlockImage();
    EXPECT_EQ(byteAt(image, 299999, 7), 0);   // not yet
    image.UnlockImage();
    EXPECT_EQ(byteAt(image, 299999, 7), 9);
    EXPECT_TRUE(image.Header().isEmpty());

    // A read lock copies nothing back; a write lock without change still writes everything.
    ZImage& reading = image.LockImage(false);
    // This changes only the gathered buffer, which is dropped at the unlock, so the picture keeps
    // its 0.
    reading.line(0)[0] = 5;
    image.UnlockImage();
    EXPECT_EQ(byteAt(image, 0, 0), 0);
    // Evicts the blocks dirtied by the earlier write-back, so that the flags checked below are
    // those of the next write lock.
    flushPool();
    image.LockImage(true);
    image.UnlockImage();
    for (int k = 0; k < image.blockCount; ++k)
        EXPECT_TRUE(image.blocks[k].dirty.load()) << k;
}

TEST_F(CachedAccessTest, ReleaseEndsAPendingWholeLock)
{
    ZImageCached image(300000, 8, ZImage::Grey, 8);
    image.LockImage(true).line(1)[1] = 1;
    image.LockImage(true);
    // Two write locks are still open; Release has to end both without a matching unlock.
    image.Release();
    EXPECT_EQ(image.imageLockCount, 0);
    EXPECT_TRUE(image.Header().isEmpty());
    EXPECT_EQ(image.blocks, nullptr);
}

TEST_F(CachedAccessTest, RectanglesAndBuffersRoundTrip)
{
    const ZImage source = patterned(40, 30);
    ZImageCached image(source);
    EXPECT_EQ(image.layout, ZImage::RGB);
    EXPECT_EQ(image.width, 40);

    ZImage whole;
    image.ReadRect(0, 0, 40, 30, whole);
    for (int y = 0; y < 30; ++y)
        ASSERT_EQ(std::memcmp(whole.line(y), source.line(y), 120), 0) << y;

    ZImage pixel;
    image.ReadRect(39, 29, 1, 1, pixel);
    EXPECT_TRUE(pixel.owned);
    EXPECT_EQ(pixel.width(), 1);
    EXPECT_EQ(pixel.bitmapType(), ZImage::RGB);
    EXPECT_EQ(pixel.bitsPerComponent(), 8);
    // Pixel 39 starts at byte 39 * 3 = 117 of the last line.
    EXPECT_EQ(0, std::memcmp(pixel.line(0), source.line(29) + 117, 3));

    const ZImage patch = patterned(3, 2);
    // 37 + 3 = 40 and 28 + 2 = 30: the patch ends exactly in the bottom right corner.
    image.WriteRect(patch, 37, 28);
    ZImage back;
    image.ReadRect(37, 28, 3, 2, back);
    for (int y = 0; y < 2; ++y)
        EXPECT_EQ(std::memcmp(back.line(y), patch.line(y), 9), 0);
    // Byte 110 is the last sample of pixel 36; the patch starts at 37 * 3 = 111.
    EXPECT_EQ(byteAt(image, 110, 28), source.line(28)[110]);   // left of the patch

    const uint8_t packed[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    image.WriteBuffer(packed, 2, 2, 3, 5, 10);
    EXPECT_EQ(byteAt(image, 15, 10), 1);
    EXPECT_EQ(byteAt(image, 20, 10), 6);
    EXPECT_EQ(byteAt(image, 15, 11), 7);
    EXPECT_EQ(byteAt(image, 21, 11), source.line(11)[21]);

    // The braces matter: with round brackets this line would declare a function.
    ZImageCached fromEmpty{ZImage()};
    EXPECT_EQ(fromEmpty.blocks, nullptr);
    EXPECT_FALSE(fromEmpty.IsValid());
}

TEST_F(CachedAccessTest, RectanglesOutsideThePictureAreRefused)
{
    ZImageCached image(10, 10, ZImage::RGB, 8);
    ZImage out;
    for (auto [x, y, w, h] : {std::array{-1, 0, 2, 2}, std::array{0, -1, 2, 2}, std::array{9, 0, 2, 1},
                              std::array{0, 9, 1, 2}, std::array{0, 0, -1, 1}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y << " " << w << "x" << h);
        EXPECT_THROW(image.ReadRect(x, y, w, h, out), ZException);
        // The negative width is raised to 1 just to build a patch. The guard below then skips the
        // writes, since -1 turned into a size_t would ask for a huge vector.
        const ZImage patch(std::max(w, 1), std::max(h, 1), ZImage::RGB, 8, true);
        if (w > 0 && h > 0) {
            EXPECT_THROW(image.WriteRect(patch, x, y), ZException);
            const std::vector<uint8_t> bytes(std::size_t(w) * h * 3);
            EXPECT_THROW(image.WriteBuffer(bytes.data(), w, h, 3, x, y), ZException);
        }
    }
    const ZImage wrongType(2, 2, ZImage::RGBA, 8, true);
    EXPECT_THROW(image.WriteRect(wrongType, 0, 0), ZException);

    ZImageCached released(10, 10, ZImage::RGB, 8);
    released.Release();
    EXPECT_THROW(released.ReadRect(0, 0, 1, 1, out), ZException);
    EXPECT_THROW(released.LockImage(false), ZException);
}

} // namespace
