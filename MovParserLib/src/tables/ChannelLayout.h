#pragma once
// The payload of a sound description's 'chan' atom (the full-box version and flags, then the
// layout tag, the channel bitmap and the channel descriptions) for the speakers of a WAVE channel
// mask (front left 0x1, front right 0x2, front centre 0x4, LFE 0x8, back left 0x10, back right
// 0x20, ..., back centre 0x100, side left 0x200, side right 0x400, ... top back right 0x20000),
// the samples being in the order of its bits.

#include <cstdint>
#include <vector>

namespace Vexan {
namespace MovParserLib {

// The payload naming the mask's speakers: a channel bitmap when it has a bit for each, else one
// channel description a speaker in the order of the bits with its channel label (the bitmap's
// speakers label n for bit n - 1; the stereo downmix pair 38 and 39, the wide pair 35 and 36, the
// second LFE 37, the top side pair 49 and 51, the bottom front centre, left and right 59, 57 and
// 58). Empty for a mask of none or of a speaker of no label (the surround-direct pair).
std::vector<uint8_t> ChannelLayoutPayload(uint64_t mask);

// The speakers a payload names: a channel bitmap, channel descriptions of the labels above in
// the order of their bits, or the mono and stereo tags. 0 for anything else, a payload too short
// for what it declares among them.
uint64_t ChannelLayoutMask(const uint8_t* payload, uint64_t size);

} // namespace MovParserLib
} // namespace Vexan
