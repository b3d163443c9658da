#pragma once
// The speakers an AAC AudioSpecificConfig names: those of its channel configuration, or those its
// program configuration element (PCE) places by its channel elements (front, side, back, LFE).
//
// Speakers are numbered by the bits of the WAVE channel mask: 0 front left, 1 front right,
// 2 front centre, 3 LFE, 4 back left, 5 back right, 6 front left of centre, 7 front right of
// centre, 8 back centre, 9 side left, 10 side right, 31 and 32 wide left and right, 35 the second
// LFE.
//
// A PCE is read as its elements stand, whichever encoder wrote it: FFmpeg's 7.0 puts its back
// pair in the element its PCE names the side pair (and its side pair in the back one), so such
// sound is read with its sides and backs traded, as a player that follows the configuration
// plays it (and its octagonal likewise).
//
// The bytes come from files: every read is bounded by the size given, and bytes that hold no
// configuration are refused.

#include <cstddef>
#include <cstdint>
#include <vector>

struct AacSpeakers
{
    // The channels in the order the configuration codes them (a decoder that names no layout
    // gives its channels in this order), each with its speaker; -1 for a channel the
    // configuration gives no speaker a player knows (a single side channel, a second side pair,
    // a second back pair beside a side pair, a second back single, ...).
    std::vector<int> speakers;
    // Whether the speakers come from a PCE rather than a channel configuration.
    bool fromPce = false;
    // Whether the PCE lists its front elements from the centre outwards, as the standard orders
    // them: a front single after a pair is still read as the centre, but is not in that order.
    bool standardOrder = true;

    // The speakers as a channel mask when every channel has a speaker of its own, else 0.
    uint64_t mask() const;
};

// Reads the configuration of data[0, size). False when the bytes are too short, the object type
// is not one of the AAC family that codes its channels in a channel configuration or a PCE, or
// the configuration is reserved or names no channel.
bool aacConfigSpeakers(const uint8_t* data, size_t size, AacSpeakers* out);

// The channel elements of a plain AAC LC configuration with a PCE (no mixdown, coupling or
// associated data elements), as the PCE lists them, and the bytes that follow the PCE.
struct AacProgram
{
    struct Element
    {
        bool pair = false;
        int tag = 0;
    };
    int tag = 0, profile = 1, frequencyIndex = 3;
    std::vector<Element> front, side, back;
    std::vector<int> lfe;
    std::vector<uint8_t> tail;
};

// False unless data[0, size) is such a configuration.
bool aacConfigProgram(const uint8_t* data, size_t size, AacProgram* out);

// The configuration of that program (no comment); empty when a list is too long to code.
std::vector<uint8_t> aacProgramConfig(const AacProgram& program);
