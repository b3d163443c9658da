#pragma once
// The sound sample entry in its three versions (0, 1 and 2), with its children: the 'wave'
// atom (frma, enda and any other child it holds, in order), a compression atom set from
// outside, the 'esds', the "SA3D" and any other child, kept by type (the first of each type)
// and written back after the known ones in ascending type.

#include "atoms/UnparsedAtom.h"
#include "tables/EsdsAtom.h"
#include "tables/SampleDescription.h"
#include "tables/SpatialAudioAtom.h"

#include <map>
#include <memory>
#include <vector>

namespace Vexan {
namespace MovParserLib {

class GenericSoundCompressionAtom : public MovAtom
{
public:
    GenericSoundCompressionAtom() : MovAtom(0, GetStaticType()) {}
    GenericSoundCompressionAtom(const uint8_t* bytes, uint64_t count);
    GenericSoundCompressionAtom(const GenericSoundCompressionAtom& other) = default;
    GenericSoundCompressionAtom& operator=(const GenericSoundCompressionAtom& other) = default;
    using MovAtom::operator=;

    static uint32_t GetStaticType() { return fourCC('e', 's', 'd', 's'); }

    // The header of any type; the payload is skipped, not kept.
    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    // Begin, the header lines at the same level, End.
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    const std::vector<uint8_t>& GetPayload() const { return payload; }

private:
    std::vector<uint8_t> payload;
};

// The numeric fields of a sound sample entry taken as one block (the children are not part of
// it): what a copy of a track's sound description carries over to a new file.
struct SoundDescriptionValues
{
    uint16_t Version = 1;
    uint16_t RevisionLevel = 0;
    uint32_t Vendor = 0;
    uint16_t NumberOfChannels = 2;
    uint16_t SampleSize = 16;
    int16_t CompressionID = 0;
    uint16_t PacketSize = 0;
    uint32_t SampleRate = 0;
    uint32_t SamplePerPacket = 1;
    uint32_t BytesPerPacket = 0;
    uint32_t BytesPerFrame = 0;
    uint32_t BytesPerSample = 2;
    uint32_t SizeOfStructOnly = 0;
    double AudioSampleRate = 0.0;
    uint32_t NumAudioChannels = 2;
    uint32_t Always7F000000 = 0x7F000000;
    uint32_t ConstBitsPerChannel = 16;
    uint32_t FormatSpecificFlags = 0;
    uint32_t ConstBytesPerAudioPacket = 0;
    uint32_t ConstLPCMFramesPerAudioPacket = 0;

    bool operator==(const SoundDescriptionValues& o) const;
};

class SoundSampleDescription : public SampleDescription
{
public:
    class WaveAtom : public MovAtom
    {
    public:
        class FormatAtom : public MovAtom
        {
        public:
            FormatAtom() : MovAtom(0, fourCC('f', 'r', 'm', 'a')) {}
            using MovAtom::operator=;
            // The header (any type) and the format; the cursor goes to the atom's end.
            Error Read(FileBuffer& buffer) override;
            Error Write(FileBuffer& buffer) override;
            uint64_t GetSize() const override { return MovAtom::GetSize() + 4; }
            void PrintAtom(AtomPrinter& printer, unsigned level) const override;
            Error GetDataFormat(uint32_t* out) const;

            uint32_t DataFormat = fourCC('s', 'o', 'w', 't');
        };

        class EndianAtom : public MovAtom
        {
        public:
            EndianAtom() : MovAtom(0, fourCC('e', 'n', 'd', 'a')) {}
            using MovAtom::operator=;
            Error Read(FileBuffer& buffer) override;
            Error Write(FileBuffer& buffer) override;
            uint64_t GetSize() const override { return MovAtom::GetSize() + 2; }
            void PrintAtom(AtomPrinter& printer, unsigned level) const override;
            Error GetEndian(uint16_t* out) const;

            uint16_t Endian = 1;
        };

        WaveAtom();
        WaveAtom(uint32_t dataFormat, uint16_t endian);
        WaveAtom(const WaveAtom& other);
        WaveAtom& operator=(const WaveAtom& other);
        using MovAtom::operator=;

        // Children parsed by type ('frma', 'enda'); others are kept and written back in order.
        Error Read(FileBuffer& buffer) override;
        Error Write(FileBuffer& buffer) override;
        uint64_t GetSize() const override;
        void PrintAtom(AtomPrinter& printer, unsigned level) const override;

        Error GetDataFormat(uint32_t* out) const;
        Error GetEndian(uint16_t* out) const;
        // The first 'esds' among the other children (a QuickTime entry of AAC sound keeps it
        // here), read into out; the child stays as it was. ERROR_ATOM_NOT_FOUND without one.
        Error GetEsds(EsdsAtom* out) const;
        bool HasFormat() const { return hasFormat; }
        bool HasEndian() const { return hasEndian; }

        FormatAtom Format;
        EndianAtom Endianness;

    private:
        // The order of the children: 'f' the format, 'e' the endian atom, 'o' the next other child.
        std::vector<char> order;
        std::vector<UnparsedAtom> others;
        bool hasFormat = true;
        bool hasEndian = true;
    };

    SoundSampleDescription() = default;
    SoundSampleDescription(const SoundSampleDescription& other);
    SoundSampleDescription& operator=(const SoundSampleDescription& other);
    using SampleDescription::operator=;

    uint64_t GetSize() const override;
    MovAtom::Error Read(FileBuffer& buffer) override;
    MovAtom::Error Write(FileBuffer& buffer) override;
    void PrintEntry(AtomPrinter& printer, unsigned level) const override;

    SoundDescriptionValues GetValues() const;
    // The AudioSpecificConfig of the entry's esds, or of the esds inside its 'wave' (as a file
    // holds it, at most EsdsAtom::MaxDecoderSpecificInfo bytes); ERROR_ATOM_NOT_FOUND when
    // neither holds one.
    MovAtom::Error GetDecoderConfig(std::vector<uint8_t>* out) const;
    // A version other than 0, 1 or 2 is refused (ERROR_INVALID_ARG): the entry could not be read back.
    MovAtom::Error SetValues(const SoundDescriptionValues& values);

    uint16_t Version = 1;
    uint16_t RevisionLevel = 0;
    uint32_t Vendor = 0;
    uint16_t NumberOfChannels = 2;
    uint16_t SampleSize = 16;
    int16_t CompressionID = 0;
    uint16_t PacketSize = 0;
    uint32_t SampleRate = 0;
    uint32_t SamplePerPacket = 1;
    uint32_t BytesPerPacket = 0;
    uint32_t BytesPerFrame = 0;
    uint32_t BytesPerSample = 2;
    uint32_t SizeOfStructOnly = 0;
    double AudioSampleRate = 0.0;
    uint32_t NumAudioChannels = 2;
    uint32_t Always7F000000 = 0x7F000000;
    uint32_t ConstBitsPerChannel = 16;
    uint32_t FormatSpecificFlags = 0;
    uint32_t ConstBytesPerAudioPacket = 0;
    uint32_t ConstLPCMFramesPerAudioPacket = 0;

    std::unique_ptr<WaveAtom> Wave;
    std::unique_ptr<GenericSoundCompressionAtom> Compression;
    std::unique_ptr<EsdsAtom> Esds;
    std::unique_ptr<spatialAudioAtom> SpatialAudio;
    std::map<uint32_t, UnparsedAtom> Unparsed;

private:
    uint64_t fixedSize() const;
    void copyChildren(const SoundSampleDescription& other);
};

} // namespace MovParserLib
} // namespace Vexan
