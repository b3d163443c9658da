// Most-significant-bit-first reads over bytes.

#include "MovParserLib/src/tests/MovTestSupport.h"

#include "BitReader.h"

#include <gtest/gtest.h>

using namespace Vexan::MovParserLib;
using namespace movtest;

// Each case skips some bits, reads n and compares. Skipping 4 bits of AB CD and reading 8 gives
// BC; skipping 3 and reading 32 touches five bytes.
TEST(BitReader, ReadsMostSignificantBitFirst)
{
    const uint8_t bytes[] = {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45};
    struct Case
    {
        unsigned skip, n;
        uint32_t value;
    };
    const Case cases[] = {
        {0, 16, 0xABCD}, {4, 8, 0xBC}, {0, 0, 0}, {0, 1, 1}, {1, 3, 0x2}, {3, 32, 0x5E6F7809}, {12, 20, 0xDEF01},
        {0, 32, 0xABCDEF01}, {47, 1, 1},
    };
    for (const Case& c : cases) {
        BitReader r;
        r.Init(bytes, sizeof bytes);
        for (unsigned left = c.skip; left > 0;) {
            // The skip goes in steps of at most 16 bits, so 47 is reached as 16, 16 and 15.
            const unsigned step = left > 16 ? 16 : left;
            r.ReadBits(step);
            left -= step;
        }
        int error = 0;
        EXPECT_EQ(r.ReadBits(c.n, &error), c.value) << c.skip << "+" << c.n;
        EXPECT_EQ(error, 0);
        EXPECT_EQ(r.GetPosition(), c.skip + c.n);
    }
}

TEST(BitReader, RefusesReadsBeyondItsBytesAndKeepsThePosition)
{
    const uint8_t bytes[] = {0xAB, 0xCD};
    BitReader r;
    r.Init(bytes, 2);
    int error = 0;
    // 33 bits exceed both the 16 available and what a uint32_t can return.
    EXPECT_EQ(r.ReadBits(33, &error), 0u);
    EXPECT_EQ(error, 1);
    EXPECT_EQ(r.GetPosition(), 0u);
    r.ReadBits(8);
    error = 0;
    // 8 bits are left, so a request for 9 is refused whole; the next read still delivers all of
    // 0xCD.
    EXPECT_EQ(r.ReadBits(9, &error), 0u);
    EXPECT_EQ(error, 1);
    EXPECT_EQ(r.GetPosition(), 8u);
    EXPECT_EQ(r.ReadBits(8), 0xCDu);

    BitReader empty;
    // A null block with a nonzero size must act as an empty reader.
    empty.Init(nullptr, 4);
    error = 0;
    EXPECT_EQ(empty.ReadBits(1, &error), 0u);
    EXPECT_EQ(error, 1);
}

TEST(BitReader, CopiesFromABufferCursor)
{
    FileBuffer b;
    fill(b, {0x11, 0xAB, 0xCD});
    b.Seek(1, 0);
    BitReader r;
    // Copying starts at the cursor, not at the buffer's start, and moves it past the bytes taken.
    r.InitCopy(b, 2);
    EXPECT_EQ(b.GetPosition(), 3);
    EXPECT_EQ(r.GetBitCount(), 16u);
    EXPECT_EQ(r.ReadBits(16), 0xABCDu);
    r.Release();
    EXPECT_EQ(r.GetBitCount(), 0u);

    // More than the buffer holds: the reader stays empty and the cursor where it was.
    BitReader tooMuch;
    b.Seek(1, 0);
    tooMuch.InitCopy(b, 3);
    EXPECT_EQ(tooMuch.GetBitCount(), 0u);
    EXPECT_EQ(b.GetPosition(), 1);
}
