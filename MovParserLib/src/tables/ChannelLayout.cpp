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
    if (mask == 0 || (mask & ~kBitmapSpeakers))
        return {};
    std::vector<uint8_t> out;
    putBe32(out, 0); // version and flags
    putBe32(out, kUseBitmap);
    putBe32(out, uint32_t(mask));
    putBe32(out, 0); // no channel descriptions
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
        const uint32_t label = be32At(payload + 16 + uint64_t(i) * 20);
        if (label < 1 || label > 18 || int(label) - 1 <= last)
            return 0;
        last = int(label) - 1;
        mask |= uint64_t(1) << last;
    }
    return mask;
}

} // namespace MovParserLib
} // namespace Vexan
