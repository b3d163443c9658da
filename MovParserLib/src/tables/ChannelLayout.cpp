#include "tables/ChannelLayout.h"

namespace Vexan {
namespace MovParserLib {

namespace {

constexpr uint32_t kUseDescriptions = 0;
constexpr uint32_t kUseBitmap = 1u << 16;
constexpr uint32_t kMono = (100u << 16) | 1;
constexpr uint32_t kStereo = (101u << 16) | 2;
// The bitmap's bits are the mask's first 18; a description's label n is bit n - 1.
constexpr uint64_t kBitmapSpeakers = (uint64_t(1) << 18) - 1;

// The channel label of each speaker of the mask beyond the bitmap's (mask bit, label): the
// stereo downmix pair, the wide pair, the second LFE, the top side pair and the bottom front
// speakers. A speaker of no label here (the surround-direct pair) names no layout.
struct ExtraLabel
{
    int bit;
    uint32_t label;
};
constexpr ExtraLabel kExtraLabels[] = {
    {29, 38}, {30, 39}, {31, 35}, {32, 36}, {35, 37}, {36, 49}, {37, 51}, {38, 59}, {39, 57}, {40, 58},
};

// The label of mask bit `bit`; 0 for none.
uint32_t labelOfBit(int bit)
{
    if (bit >= 0 && bit < 18)
        return uint32_t(bit + 1);
    for (const ExtraLabel& e : kExtraLabels)
        if (e.bit == bit)
            return e.label;
    return 0;
}

// The mask bit of a label; -1 for a label of no speaker of the mask.
int bitOfLabel(uint32_t label)
{
    if (label >= 1 && label <= 18)
        return int(label) - 1;
    for (const ExtraLabel& e : kExtraLabels)
        if (e.label == label)
            return e.bit;
    return -1;
}

uint32_t be32At(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void putBe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

} // namespace

std::vector<uint8_t> ChannelLayoutPayload(uint64_t mask)
{
    if (mask == 0)
        return {};
    std::vector<uint8_t> out;
    putBe32(out, 0); // version and flags
    if (!(mask & ~kBitmapSpeakers)) {
        putBe32(out, kUseBitmap);
        putBe32(out, uint32_t(mask));
        putBe32(out, 0); // no channel descriptions
        return out;
    }
    // Speakers the bitmap has no bit for: one description a channel, in the order of the bits.
    putBe32(out, kUseDescriptions);
    putBe32(out, 0);
    putBe32(out, uint32_t(__builtin_popcountll(mask)));
    for (int bit = 0; bit < 64; ++bit) {
        if (!(mask & (uint64_t(1) << bit)))
            continue;
        const uint32_t label = labelOfBit(bit);
        if (label == 0)
            return {};
        putBe32(out, label);
        for (int k = 0; k < 4; ++k)
            putBe32(out, 0); // flags and coordinates
    }
    return out;
}

uint64_t ChannelLayoutMask(const uint8_t* payload, uint64_t size)
{
    if (!payload || size < 16)
        return 0;
    const uint32_t tag = be32At(payload + 4);
    if (tag == kUseBitmap) {
        const uint32_t bitmap = be32At(payload + 8);
        return (bitmap & ~uint32_t(kBitmapSpeakers)) ? 0 : bitmap;
    }
    if (tag == kMono)
        return 0x4;
    if (tag == kStereo)
        return 0x3;
    if (tag != kUseDescriptions)
        return 0;
    const uint32_t count = be32At(payload + 12);
    if (count == 0 || (size - 16) / 20 < count)
        return 0;
    uint64_t mask = 0;
    int last = -1;
    for (uint32_t i = 0; i < count; ++i) {
        const int bit = bitOfLabel(be32At(payload + 16 + uint64_t(i) * 20));
        if (bit < 0 || bit <= last)
            return 0;
        last = bit;
        mask |= uint64_t(1) << bit;
    }
    return mask;
}

} // namespace MovParserLib
} // namespace Vexan
