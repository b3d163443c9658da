// The payload of a 'chan' atom for a channel mask and the mask a payload names: channel bitmaps,
// channel descriptions, the mono and stereo tags, and payloads too short for what they declare.

#include "MovParserLib/src/tests/MovTestSupport.h"

#include "tables/ChannelLayout.h"

#include <gtest/gtest.h>

using namespace Vexan::MovParserLib;
using namespace movtest;

namespace {

uint64_t maskOf(const Bytes& payload)
{
    return ChannelLayoutMask(payload.data(), payload.size());
}

Bytes descriptions(std::initializer_list<uint32_t> labels)
{
    Bytes out = cat({be32(0), be32(0), be32(0), be32(uint32_t(labels.size()))});
    for (uint32_t label : labels)
        out = cat({out, be32(label), be32(0), Bytes(12, 0)});
    return out;
}

} // namespace

TEST(ChannelLayout, MasksGoInAsBitmapsAndComeBack)
{
    for (const uint64_t mask : {0x4ull, 0x3ull, 0x7ull, 0xbull, 0x33ull, 0x603ull, 0x137ull, 0x60full, 0x70full, 0x63full, 0x3ffffull}) {
        SCOPED_TRACE(mask);
        const Bytes payload = ChannelLayoutPayload(mask);
        EXPECT_EQ(payload, cat({be32(0), be32(1u << 16), be32(uint32_t(mask)), be32(0)}));
        EXPECT_EQ(maskOf(payload), mask);
    }
    // No speakers, or one no channel label names (a bit of no speaker, the surround-direct pair).
    for (const uint64_t mask : {0ull, 0x40000ull, (1ull << 33) | 0x3, (3ull << 33) | 0x3f})
        EXPECT_TRUE(ChannelLayoutPayload(mask).empty()) << mask;
}

// Speakers past the bitmap's are named one channel description each, in the order of the mask's
// bits, with the labels ffmpeg's own MOV writer gives hexadecagonal (FL FR FC BL BR BC SL SR,
// the six height speakers, the wide pair: 1 2 3 5 6 9 10 11 13-18 35 36); they read back as the
// mask.
TEST(ChannelLayout, SpeakersPastTheBitmapGoInAsDescriptions)
{
    struct Case
    {
        const char* name;
        uint64_t mask;
        std::initializer_list<uint32_t> labels;
    };
    const Case cases[] = {
        {"hexadecagonal", 0x18003f737ull, {1, 2, 3, 5, 6, 9, 10, 11, 13, 14, 15, 16, 17, 18, 35, 36}},
        {"7.1 wide side", 0x18000060full, {1, 2, 3, 4, 10, 11, 35, 36}},
        {"5.1 with a downmix pair", 0x6000060full, {1, 2, 3, 4, 10, 11, 38, 39}},
        {"22.2", 0x1f80003ffffull, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 37, 49, 51, 59, 57, 58}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes payload = ChannelLayoutPayload(c.mask);
        EXPECT_EQ(payload, descriptions(c.labels));
        EXPECT_EQ(maskOf(payload), c.mask);
    }
}

TEST(ChannelLayout, PayloadsNameSpeakersOrNone)
{
    struct Case
    {
        const char* name;
        Bytes payload;
        uint64_t mask;
    };
    const Case cases[] = {
        {"descriptions in the order of the bits", descriptions({1, 2, 3, 5, 6, 9}), 0x137},
        {"descriptions out of order", descriptions({3, 1, 2}), 0},
        {"a speaker twice", descriptions({1, 1}), 0},
        {"an unknown label", descriptions({1, 2, 0x10000}), 0},
        {"no descriptions", descriptions({}), 0},
        {"more descriptions than bytes", cat({be32(0), be32(0), be32(0), be32(2), be32(1), Bytes(16, 0)}), 0},
        {"a count past every size", cat({be32(0), be32(0), be32(0), be32(0xffffffffu)}), 0},
        {"mono", cat({be32(0), be32((100u << 16) | 1), be32(0), be32(0)}), 0x4},
        {"stereo", cat({be32(0), be32((101u << 16) | 2), be32(0), be32(0)}), 0x3},
        {"another tag", cat({be32(0), be32((113u << 16) | 3), be32(0), be32(0)}), 0},
        {"a bitmap bit past the known speakers", cat({be32(0), be32(1u << 16), be32(0x40003), be32(0)}), 0},
        {"cut short", Bytes{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 7}, 0},
        {"empty", {}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(maskOf(c.payload), c.mask) << c.name;
    EXPECT_EQ(ChannelLayoutMask(nullptr, 16), 0u);
}
