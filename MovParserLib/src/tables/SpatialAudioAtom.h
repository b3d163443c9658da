#pragma once
// The "SA3D" spatial audio box of a sound sample entry: an ambisonic sound field's order,
// channel ordering, normalisation and channel map.
//
// Interface codes: ordering 1 is ACN, normalisation 5 is SN3D, kind 1 is periphonic (all stored
// as 0). An atom built by the setters (no channels yet) is written with (order + 1)^2 channels
// and the identity map; an atom read from a file is written back as read. PrintToString
// appends nothing.

#include "atoms/MovAtom.h"

#include <vector>

namespace Vexan {
namespace MovParserLib {

class spatialAudioAtom : public MovAtom
{
public:
    spatialAudioAtom() : MovAtom(0, fourCC('S', 'A', '3', 'D')) {}
    spatialAudioAtom(const spatialAudioAtom& other) = default;
    spatialAudioAtom& operator=(const spatialAudioAtom& other) = default;
    using MovAtom::operator=;

    // A channel count the box's payload cannot hold is refused before anything is reserved.
    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintToString(std::string* out, unsigned level) const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    Error SetAmbisonicType(int kind);
    Error GetAmbisonicCodes(int* ordering, int* normalization) const;
    // Sets type, order, ordering and normalisation to 0 whatever the codes; the map stays.
    Error SetAmbisonicCodes(int ordering, int normalization);

    uint8_t version = 0;
    uint8_t ambisonic_type = 0;
    uint32_t ambisonic_order = 0;
    uint8_t ambisonic_channel_ordering = 0;
    uint8_t ambisonic_normalization = 0;
    uint32_t num_channels = 0;
    std::vector<uint32_t> channel_map;

private:
    // The channel count Write emits.
    uint64_t channelsWritten() const;
    bool normalised() const { return !readFromFile && num_channels == 0 && ambisonic_order != 0; }

    // Set by Read: what a file held is written back as it was.
    bool readFromFile = false;
};

} // namespace MovParserLib
} // namespace Vexan
