// The speakers an AAC AudioSpecificConfig names: channel configurations, program configuration
// elements as FFmpeg's encoder writes them and in the standard's order, an explicit SBR header,
// and damaged bytes (cut short at every length, every single bit flipped), which are refused or
// read without reading past them.

#include "ZCodecAacConfig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct BitWriter
{
    Bytes bytes;
    int bits = 0;
    void put(uint32_t value, int n)
    {
        for (int i = n - 1; i >= 0; --i, ++bits) {
            if (bits % 8 == 0)
                bytes.push_back(0);
            if ((value >> i) & 1)
                bytes.back() |= uint8_t(0x80 >> (bits % 8));
        }
    }
};

// AAC LC at 48 kHz with a PCE of these elements ('s' single, 'p' pair) and LFE channels.
Bytes pceConfig(const std::string& front, const std::string& side, const std::string& back, int lfe)
{
    BitWriter w;
    w.put(2, 5); // LC
    w.put(3, 4); // 48 kHz
    w.put(0, 4); // channels in the PCE
    w.put(0, 3); // frame length, core coder, extension
    w.put(0, 4);
    w.put(1, 2);
    w.put(3, 4);
    w.put(uint32_t(front.size()), 4);
    w.put(uint32_t(side.size()), 4);
    w.put(uint32_t(back.size()), 4);
    w.put(uint32_t(lfe), 2);
    w.put(0, 3 + 4 + 3); // no data, coupling or mixdown elements
    int tag = 0;
    for (const std::string* list : {&front, &side, &back})
        for (char e : *list) {
            w.put(e == 'p' ? 1 : 0, 1);
            w.put(uint32_t(tag++ & 15), 4);
        }
    for (int i = 0; i < lfe; ++i)
        w.put(uint32_t(i), 4);
    w.put(0, (8 - w.bits % 8) % 8);
    w.put(0, 8); // no comment
    return w.bytes;
}

enum : int { FL = 0, FR = 1, FC = 2, LFE = 3, BL = 4, BR = 5, FLC = 6, FRC = 7, BC = 8, SL = 9, SR = 10, WL = 31, WR = 32 };

// What FFmpeg's AAC encoder writes (with the comment naming its library) for hexagonal, 6.1,
// quad with side speakers and 2.1.
const Bytes kHexagonal = {0x11, 0x80, 0x04, 0xc8, 0x08, 0x00, 0x20, 0x08, 0x84, 0x0d, 0x4c, 0x61, 0x76, 0x63, 0x35,
                          0x39, 0x2e, 0x33, 0x37, 0x2e, 0x31, 0x30, 0x30, 0x56, 0xe5, 0x00};
const Bytes kSixOne = {0x11, 0x80, 0x04, 0xc8, 0x48, 0x00, 0x20, 0x00, 0xc4, 0x40, 0x0d, 0x4c, 0x61, 0x76,
                       0x63, 0x35, 0x39, 0x2e, 0x33, 0x37, 0x2e, 0x31, 0x30, 0x30, 0x56, 0xe5, 0x00};
const Bytes kQuadSide = {0x11, 0x80, 0x04, 0xc4, 0x40, 0x00, 0x21, 0x10, 0x0d};
const Bytes kTwoOne = {0x11, 0x80, 0x04, 0xc4, 0x01, 0x00, 0x20, 0x00, 0x0d};

} // namespace

TEST(CodecAacConfig, NamesTheSpeakersOfConfigurationsAndProgramElements)
{
    BitWriter sbr; // HE-AAC signalled explicitly over LC stereo
    sbr.put(5, 5);
    sbr.put(6, 4);
    sbr.put(2, 4);
    sbr.put(3, 4);
    sbr.put(2, 5);
    sbr.put(0, 3);
    struct Case
    {
        const char* name;
        Bytes config;
        bool fromPce;
        std::vector<int> speakers;
        uint64_t mask;
    };
    const Case cases[] = {
        {"mono", {0x11, 0x88}, false, {FC}, 0x4},
        {"stereo", {0x11, 0x90}, false, {FL, FR}, 0x3},
        {"5.1", {0x11, 0xb0}, false, {FC, FL, FR, BL, BR, LFE}, 0x3f},
        {"7.1 as written and played", {0x11, 0xb8}, false, {FC, FL, FR, SL, SR, BL, BR, LFE}, 0x63f},
        {"explicit SBR", sbr.bytes, false, {FL, FR}, 0x3},
        {"FFmpeg's hexagonal", kHexagonal, true, {FL, FR, FC, BL, BR, BC}, 0x137},
        // The LFE channel written as a single side channel, which no speaker stands for.
        {"FFmpeg's 6.1", kSixOne, true, {FL, FR, FC, -1, BL, BR, BC}, 0},
        {"FFmpeg's quad(side)", kQuadSide, true, {FL, FR, SL, SR}, 0x603},
        {"FFmpeg's 2.1", kTwoOne, true, {FL, FR, LFE}, 0x0b},
        // The standard's order: from the centre outwards at the front.
        {"7.1 wide", pceConfig("spp", "", "p", 1), true, {FC, FLC, FRC, FL, FR, BL, BR, LFE}, 0xff},
        {"three front pairs", pceConfig("ppp", "", "", 0), true, {FLC, FRC, FL, FR, WL, WR}, 0x1800000c3},
        {"7.0 with back pairs only", pceConfig("sp", "", "pp", 0), true, {FC, FL, FR, SL, SR, BL, BR}, 0x637},
        {"octagonal", pceConfig("sp", "p", "ps", 0), true, {FC, FL, FR, SL, SR, BL, BR, BC}, 0x737},
        {"two back centres", pceConfig("p", "", "ss", 0), true, {FL, FR, BC, -1}, 0},
        {"even front with a single", pceConfig("ss", "", "", 0), true, {-1, -1}, 0},
        {"second side pair", pceConfig("p", "pp", "", 0), true, {FL, FR, SL, SR, -1, -1}, 0},
        {"second back pair beside a side pair", pceConfig("sp", "p", "pp", 0), true, {FC, FL, FR, SL, SR, BL, BR, -1, -1}, 0},
        {"two LFE channels", pceConfig("sp", "", "p", 2), true, {FC, FL, FR, BL, BR, LFE, 35}, 0x80000003full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AacSpeakers s;
        ASSERT_TRUE(aacConfigSpeakers(c.config.data(), c.config.size(), &s));
        EXPECT_EQ(s.fromPce, c.fromPce);
        EXPECT_EQ(s.speakers, c.speakers);
        EXPECT_EQ(s.mask(), c.mask);
    }
}

// A front single after a front pair is still read as the centre (as FFmpeg's encoder writes it),
// but is not in the standard's order, which lists the front elements from the centre outwards.
TEST(CodecAacConfig, TellsWhetherTheFrontRunsFromTheCentre)
{
    const struct
    {
        const char* name;
        Bytes config;
        bool standardOrder;
    } cases[] = {
        {"5.1", {0x11, 0xb0}, true},
        {"FFmpeg's hexagonal", kHexagonal, false},
        {"FFmpeg's 6.1", kSixOne, false},
        {"FFmpeg's quad(side)", kQuadSide, true},
        {"octagonal from the centre", pceConfig("sp", "p", "ps", 0), true},
        {"7.1 wide from the centre", pceConfig("spp", "", "p", 1), true},
        {"centre between the pairs", pceConfig("psp", "", "", 0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AacSpeakers s;
        ASSERT_TRUE(aacConfigSpeakers(c.config.data(), c.config.size(), &s));
        EXPECT_EQ(s.standardOrder, c.standardOrder);
    }
}

// The elements of FFmpeg's hexagonal PCE as its bytes hold them (a front pair and single, a back
// pair and single, tags 0, 0, 1, 1), the bytes after its comment kept; written back in the
// standard's order without the comment, bit for bit as the standard lays a PCE out.
TEST(CodecAacConfig, ProgramElementsAreReadAndWrittenBack)
{
    AacProgram p;
    ASSERT_TRUE(aacConfigProgram(kHexagonal.data(), kHexagonal.size(), &p));
    EXPECT_EQ(p.frequencyIndex, 3);
    EXPECT_EQ(p.profile, 1);
    ASSERT_EQ(p.front.size(), 2u);
    ASSERT_EQ(p.back.size(), 2u);
    EXPECT_TRUE(p.side.empty());
    EXPECT_TRUE(p.lfe.empty());
    EXPECT_TRUE(p.front[0].pair && !p.front[1].pair && p.back[0].pair && !p.back[1].pair);
    EXPECT_EQ(p.front[0].tag, 0);
    EXPECT_EQ(p.front[1].tag, 0);
    EXPECT_EQ(p.back[0].tag, 1);
    EXPECT_EQ(p.back[1].tag, 1);
    EXPECT_EQ(p.tail, (Bytes{0x56, 0xe5, 0x00}));

    std::swap(p.front[0], p.front[1]);
    BitWriter w;
    w.put(0x1180, 16); // LC, 48 kHz, a PCE, no frame length, core coder or extension flags
    w.put(0, 4);       // PCE tag
    w.put(1, 2);       // LC
    w.put(3, 4);       // 48 kHz
    w.put(2, 4);
    w.put(0, 4);
    w.put(2, 4);
    w.put(0, 2); // front, side, back and LFE element counts
    w.put(0, 10);
    w.put(0x00, 5); // single 0
    w.put(0x10, 5); // pair 0
    w.put(0x11, 5); // pair 1
    w.put(0x01, 5); // single 1
    w.put(0, (8 - w.bits % 8) % 8);
    w.put(0, 8);
    for (uint8_t b : {0x56, 0xe5, 0x00})
        w.put(b, 8);
    EXPECT_EQ(aacProgramConfig(p), w.bytes);
    AacSpeakers s;
    const Bytes written = aacProgramConfig(p);
    ASSERT_TRUE(aacConfigSpeakers(written.data(), written.size(), &s));
    EXPECT_TRUE(s.standardOrder);
    EXPECT_EQ(s.speakers, (std::vector<int>{FC, FL, FR, BL, BR, BC}));

    // Not a plain LC PCE: a channel configuration, a mixdown element, bytes cut short.
    const Bytes five = {0x11, 0xb0};
    EXPECT_FALSE(aacConfigProgram(five.data(), five.size(), &p));
    Bytes mixdown = kQuadSide;
    mixdown[5] |= 0x01; // the mono mixdown flag
    EXPECT_FALSE(aacConfigProgram(mixdown.data(), mixdown.size(), &p));
    for (size_t n = 0; n + 3 < kHexagonal.size(); ++n) {
        const Bytes cut(kHexagonal.begin(), kHexagonal.begin() + long(n));
        EXPECT_FALSE(aacConfigProgram(cut.data(), cut.size(), &p)) << n;
    }
}

TEST(CodecAacConfig, RefusesWhatIsNoConfigurationOfChannels)
{
    BitWriter escaped; // object type 42 (USAC) through the escape
    escaped.put(31, 5);
    escaped.put(10, 6);
    escaped.put(3, 4);
    escaped.put(2, 4);
    escaped.put(0, 5);
    const std::vector<Bytes> refused = {
        {},
        {0x11},
        {0x01, 0x90},           // object type 0
        {0x11, 0xc0},           // channel configuration 8, reserved
        {0x11, 0x80},           // a PCE that is not there
        pceConfig("", "", "", 0), // a PCE of no channel
        escaped.bytes,
    };
    for (size_t i = 0; i < refused.size(); ++i) {
        SCOPED_TRACE(i);
        AacSpeakers s;
        s.speakers = {FL};
        EXPECT_FALSE(aacConfigSpeakers(refused[i].data(), refused[i].size(), &s));
        EXPECT_EQ(s.speakers, std::vector<int>{FL}) << "a refused configuration leaves the result alone";
    }
    AacSpeakers s;
    EXPECT_FALSE(aacConfigSpeakers(nullptr, 16, &s));
}

// Cut at every length, a PCE is refused until its last element is there (its elements too); with
// any one bit flipped it is read or refused without going past its bytes (the sanitiser builds
// see every read), and a read one names at most the channels a PCE can hold.
TEST(CodecAacConfig, DamagedBytesAreRefusedOrReadWithinThem)
{
    const size_t elementsEnd[] = {9, 10}; // bytes holding the last element of each
    const Bytes* configs[] = {&kHexagonal, &kSixOne};
    for (int k = 0; k < 2; ++k) {
        const Bytes& config = *configs[k];
        for (size_t n = 0; n < config.size(); ++n) {
            SCOPED_TRACE(n);
            Bytes cut(config.begin(), config.begin() + long(n)); // its own allocation: reads past it are caught
            AacSpeakers s;
            EXPECT_EQ(aacConfigSpeakers(cut.data(), cut.size(), &s), n >= elementsEnd[k]);
            AacProgram p;
            EXPECT_FALSE(aacConfigProgram(cut.data(), cut.size(), &p) && n < elementsEnd[k]);
        }
        for (size_t bit = 0; bit < config.size() * 8; ++bit) {
            Bytes flipped = config;
            flipped[bit / 8] ^= uint8_t(0x80 >> (bit % 8));
            AacSpeakers s;
            if (aacConfigSpeakers(flipped.data(), flipped.size(), &s)) {
                EXPECT_LE(s.speakers.size(), size_t(15 * 2 * 3 + 3)) << "bit " << bit;
            }
            AacProgram p;
            if (aacConfigProgram(flipped.data(), flipped.size(), &p)) {
                EXPECT_LE(p.tail.size(), flipped.size()) << "bit " << bit;
            }
        }
    }
}
