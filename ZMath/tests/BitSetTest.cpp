/*
 * Checks the free functions on ZBitSet: queries, filling, xor, conversion to and from index lists,
 * and streaming. Most sets are built from short 0/1 lists by bitsOf, so expected values can be
 * read off by position, with the first digit as bit 0.
 */
#include "ZBitSet.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

ZBitSet bitsOf(std::initializer_list<int> values)
{
    ZBitSet bits;
    for (const int v : values)
        bits.push_back(v != 0);
    return bits;
}

} // namespace

TEST(BitSet, QueriesOnSmallSets)
{
    struct Case
    {
        ZBitSet bits;
        bool allFalse, allTrue;
        int first;
        std::vector<std::int32_t> indices;
    };
    // The empty set counts as neither all false nor all true, so both notAllBitsEqual queries are
    // true for it. A set without true bits has -1 as its first index.
    const Case cases[] = {
        {ZBitSet(), false, false, -1, {}},
        {bitsOf({0, 1, 0, 1}), false, false, 1, {1, 3}},
        {bitsOf({0, 0, 0}), true, false, -1, {}},
        {bitsOf({1, 1}), false, true, 0, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.bits.size() << " first " << c.first);
        EXPECT_EQ(allBitsEqual(c.bits, false), c.allFalse);
        EXPECT_EQ(allBitsEqual(c.bits, true), c.allTrue);
        EXPECT_EQ(notAllBitsEqual(c.bits, false), !c.allFalse);
        EXPECT_EQ(notAllBitsEqual(c.bits, true), !c.allTrue);
        EXPECT_EQ(firstSetBit(c.bits), c.first);
        EXPECT_EQ(setBitIndices(c.bits), c.indices);
    }
}

TEST(BitSet, LargeSetAcrossWords)
{
    // With 64-bit words the first word stays empty, the three bits fall into the next three, and
    // the last word is only partly used (200 = 3 * 64 + 8). This exercises skipping a word and the
    // tail.
    ZBitSet bits(200, false);
    bits[70] = bits[130] = bits[199] = true;
    EXPECT_EQ(firstSetBit(bits), 70);
    EXPECT_EQ(setBitIndices(bits), (std::vector<std::int32_t>{70, 130, 199}));
    setAllBits(bits, true);
    EXPECT_TRUE(allBitsEqual(bits, true));
    EXPECT_EQ(bits.size(), 200u);
}

TEST(BitSet, SetAllAndXor)
{
    ZBitSet bits = bitsOf({0, 1, 0, 1});
    setAllBits(bits, false);
    EXPECT_FALSE(notAllBitsEqual(bits, false));
    EXPECT_EQ(bits.size(), 4u);

    ZBitSet a = bitsOf({1, 1, 0, 0});
    xorBits(a, bitsOf({0, 1, 1, 0}));
    EXPECT_EQ(a, bitsOf({1, 0, 1, 0}));
    // A longer other set: only the first bits of it count, the size stays.
    ZBitSet b = bitsOf({1, 0});
    xorBits(b, bitsOf({1, 1, 1, 1}));
    EXPECT_EQ(b, bitsOf({0, 1}));
}

TEST(BitSet, SetBitsFromIndices)
{
    struct Case
    {
        std::size_t initialSize;
        std::vector<std::int32_t> indices;
        std::size_t size;
        std::vector<std::int32_t> set;
    };
    // The set grows to the highest index plus one (5 gives size 6) but never shrinks, as size 10
    // with index 0 shows. Duplicates and unsorted indices are harmless, and an empty list clears
    // every bit while keeping the size.
    const Case cases[] = {
        {2, {5, 1, 5}, 6, {1, 5}},
        {10, {0}, 10, {0}},
        {3, {2}, 3, {2}},
        {4, {}, 4, {}},
    };
    for (const Case& c : cases) {
        // Starting with all bits true shows that bits not listed are cleared, not just left alone.
        ZBitSet bits(c.initialSize, true);
        setBitsFromIndices(bits, c.indices);
        EXPECT_EQ(bits.size(), c.size) << c.initialSize;
        EXPECT_EQ(setBitIndices(bits), c.set) << c.initialSize;
    }
}

TEST(BitSet, StreamsDigitsWithSpaces)
{
    std::ostringstream out;
    out << bitsOf({1, 0, 1});
    // Every digit is followed by a space, including the last one.
    EXPECT_EQ(out.str(), "1 0 1 ");
    std::ostringstream empty;
    empty << ZBitSet();
    EXPECT_EQ(empty.str(), "");
}
