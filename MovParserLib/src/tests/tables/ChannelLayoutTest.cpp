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
    // No speakers, or one the bitmap has no bit for (wide left, the second LFE).
    for (const uint64_t mask : {0ull, 0x40000ull, (1ull << 31) | 0x3, (1ull << 35) | 0x3f})
        EXPECT_TRUE(ChannelLayoutPayload(mask).empty()) << mask;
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
