#include "ZPicBitmap.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct CountingMetadata : zpic::BitmapMetadata
{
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
