/*
 * Checks the picture layer's bitmap and EXIF helpers in memory, without any picture file. A layout
 * code is turned into its component count, a bitmap is filled with separately allocated buffers
 * and released in one call, and an EXIF block is copied, given entries and read back in both byte
 * orders. The release test counts deletions through a small metadata type, since a skipped
 * destructor would not show in the bitmap itself.
 */
#include "ZPicBitmap.h"
#include "ZPicMetadata.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct CountingMetadata : zpic::BitmapMetadata
{
    // The counter belongs to the test and must outlive the object, because the destructor still
    // writes to it.
    explicit CountingMetadata(int* counter) : deleted(counter) {}
    ~CountingMetadata() override { ++*deleted; }
    int* deleted;
};

} // namespace

TEST(PictureBitmap, ComponentsFollowTheThreeMasksInOrder)
{
    const struct { unsigned code; int components; } cases[] = {
        {0x1, 1}, {0x2, 1}, {0x4, 1}, {0x10, 3}, {0x40, 3}, {0x1000, 3},
        {0x20, 4}, {0x80, 4}, {0x100, 4}, {0x200, 4}, {0x400, 4}, {0x2000, 4},
        {0x12, 1},   // a grey bit wins over an RGB bit
        {0x8, 0}, {0x800, 0}, {0x4000, 0}, {0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zpic::componentsOfLayout(c.code), c.components) << std::hex << c.code;
}

TEST(PictureBitmap, FreeReleasesEveryBufferAndTheMetadata)
{
    zpic::Bitmap* b = zpic::allocBitmap();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->transparentIndex, -1);
    EXPECT_EQ(b->data, nullptr);
    b->data = static_cast<uint8_t*>(zpic::allocMemory(64));
    b->colorMap = static_cast<uint8_t*>(zpic::allocMemory(zpic::kColorMapBytes));
    b->name = static_cast<char*>(zpic::allocMemory(4));
    std::memcpy(b->name, "abc", 4);
    int deleted = 0;
    b->metadata = new CountingMetadata(&deleted);
    zpic::freeBitmap(b);   // leaks or double frees show under the sanitizers
    EXPECT_EQ(deleted, 1);
    zpic::freeBitmap(nullptr);
}

TEST(PictureExifSetters, ValuesAreEncodedInTheBlocksByteOrderAndReplaceOldEntries)
{
    for (int big : {0, 1}) {
        SCOPED_TRACE(big);
        zpic::ExifBlock empty;
        empty.bigEndian = big;
        zpic::ExifBlock* block = zpic::copyExif(&empty);
        // Text is stored first, so the short that follows has to replace the format of the entry
        // as well as its value.
        ASSERT_TRUE(zpic::setExifText(block, zpic::ExifDirPhoto, 0xA002, "wrong type"));
        ASSERT_TRUE(zpic::setExifShort(block, zpic::ExifDirPhoto, 0xA002, 0x1234));
        const uint8_t comment[] = {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'x'};
        ASSERT_TRUE(zpic::setExifUndefined(block, zpic::ExifDirPhoto, 0x9286, comment, sizeof comment));
        // Null data with a count of 4 is refused, and the comment stored just before must survive
        // it, as the byte comparison below shows.
        EXPECT_FALSE(zpic::setExifUndefined(block, zpic::ExifDirPhoto, 0x9286, nullptr, 4));

        const zpic::ExifEntry* s = zpic::findExifEntry(block, zpic::ExifDirPhoto, 0xA002);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->format, zpic::ExifShort);
        EXPECT_EQ(s->count, 1);
        // 0x1234 is 4660 in either byte order; only the stored bytes differ, 12 34 in a big-endian
        // block and 34 12 otherwise.
        EXPECT_EQ(zpic::exifValueText(*s, big != 0), "4660");
        const std::vector<uint8_t> bytes = zpic::exifEntryBytes(*s);
        ASSERT_EQ(bytes.size(), 2u);
        EXPECT_EQ(bytes[0], big ? 0x12 : 0x34);
        const zpic::ExifEntry* u = zpic::findExifEntry(block, zpic::ExifDirPhoto, 0x9286);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->format, zpic::ExifUndefined);
        EXPECT_EQ(zpic::exifEntryBytes(*u), std::vector<uint8_t>(comment, comment + sizeof comment));
        EXPECT_EQ(block->first->next->next, nullptr);  // replaced, not added
        zpic::freeExif(block);
    }
}
