#pragma once
// The video sample description entry: its 70 bytes of picture values after the entry head,
// then its children: pixel aspect ratio ('pasp'), gamma ('gama'), colour parameters ('colr'),
// field order ('fiel'), clean aperture ('clap'), the H.264 and H.265 configurations, the stereo
// and spherical atoms, and any other child kept byte for byte (the first of each type).
// Children are written in the order gama, colr, fiel, pasp, clap, avcC, hvcC, st3d, sv3d, then
// the others by ascending type.
//
// A child reads its fixed fields; when its declared size is larger and lies inside the buffer,
// the cursor then goes to the child's end. A 'colr' of a type other than 'nclc' and 'nclx' (an
// ICC profile 'prof') keeps its payload as read and writes it back unchanged.

#include "atoms/UnparsedAtom.h"
#include "tables/CodecConfigurationAtoms.h"
#include "tables/SampleDescription.h"
#include "tables/SphericalVideo2Atoms.h"

#include <map>
#include <memory>
#include <vector>

namespace Vexan {
namespace MovParserLib {

class VideoSampleDescription : public SampleDescription
{
public:
    // The common read, write and print steps of the five children.
    class ChildAtom : public MovAtom
    {
    public:
        using MovAtom::operator=;
        Error Read(FileBuffer& buffer) override;
        Error Write(FileBuffer& buffer) override;
        uint64_t GetSize() const override;
        void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    protected:
        ChildAtom(uint32_t childType, const char* label) : MovAtom(0, childType), label(label) {}
        ChildAtom(const ChildAtom& other) = default;
        ChildAtom& operator=(const ChildAtom& other) = default;

        virtual bool readFields(FileBuffer& buffer, int64_t start) = 0;
        virtual bool writeFields(FileBuffer& buffer) const = 0;
        virtual uint64_t payloadSize() const = 0;
        virtual void printFields(AtomPrinter& printer, unsigned level) const = 0;

    private:
        const char* label;
    };

    class PixelAspectAtom : public ChildAtom
    {
    public:
        PixelAspectAtom() : ChildAtom(fourCC('p', 'a', 's', 'p'), "PixelAspectAtom") {}
        using MovAtom::operator=;
        Error GetSpacing(int32_t* width, int32_t* height) const;
        Error SetSpacing(int32_t width, int32_t height);

        int32_t Width = 1;
        int32_t Height = 1;

    protected:
        bool readFields(FileBuffer& buffer, int64_t start) override;
        bool writeFields(FileBuffer& buffer) const override;
        uint64_t payloadSize() const override { return 8; }
        void printFields(AtomPrinter& printer, unsigned level) const override;
    };

    class GammaAtom : public ChildAtom
    {
    public:
        GammaAtom() : ChildAtom(fourCC('g', 'a', 'm', 'a'), "GammaAtom") {}
        using MovAtom::operator=;
        // The raw 16.16 value.
        Error GetGamma(int32_t* out) const;
        Error SetGamma(int32_t value);

        int32_t Gamma = 0x00023333;

    protected:
        bool readFields(FileBuffer& buffer, int64_t start) override;
        bool writeFields(FileBuffer& buffer) const override;
        uint64_t payloadSize() const override { return 4; }
        void printFields(AtomPrinter& printer, unsigned level) const override;
    };

    class ColorAtom : public ChildAtom
    {
    public:
        ColorAtom() : ChildAtom(fourCC('c', 'o', 'l', 'r'), "ColorAtom") {}
        using MovAtom::operator=;
        // Primaries, transfer function, matrix and the 16-bit value after the matrix, which no
        // read, write or setter fills (always 0).
        Error GetParameters(uint16_t* primaries, uint16_t* transfer, uint16_t* matrix, uint16_t* fourth) const;

        uint32_t ColorParamType = fourCC('n', 'c', 'l', 'c');
        uint16_t Primaries = 1;
        uint16_t TransferFunction = 1;
        uint16_t Matrix = 1;
        uint16_t Unfilled = 0;
        // Read, written and printed for 'nclx' only.
        uint8_t NclxReserved = 0;
        // The payload after the parameter type of any other type (an ICC profile), as read.
        std::vector<uint8_t> RawPayload;

    protected:
        bool readFields(FileBuffer& buffer, int64_t start) override;
        bool writeFields(FileBuffer& buffer) const override;
        uint64_t payloadSize() const override;
        void printFields(AtomPrinter& printer, unsigned level) const override;

    private:
        bool parametric() const;
    };

    class FieldsAtom : public ChildAtom
    {
    public:
        FieldsAtom() : ChildAtom(fourCC('f', 'i', 'e', 'l'), "FieldsAtom") {}
        using MovAtom::operator=;

        uint8_t Fields = 1;
        uint8_t Detail = 0;

    protected:
        bool readFields(FileBuffer& buffer, int64_t start) override;
        bool writeFields(FileBuffer& buffer) const override;
        uint64_t payloadSize() const override { return 2; }
        void printFields(AtomPrinter& printer, unsigned level) const override;
    };

    class ClearApertureAtom : public ChildAtom
    {
    public:
        ClearApertureAtom() : ChildAtom(fourCC('c', 'l', 'a', 'p'), "ClearApertureAtom") {}
        using MovAtom::operator=;
        // Width and height as whole numbers; the offsets stay.
        Error SetApertureSize(int32_t width, int32_t height);

        int32_t WidthN = 0, WidthD = 1;
        int32_t HeightN = 0, HeightD = 1;
        int32_t HorizOffN = 0, HorizOffD = 1;
        int32_t VertOffN = 0, VertOffD = 1;

    protected:
        bool readFields(FileBuffer& buffer, int64_t start) override;
        bool writeFields(FileBuffer& buffer) const override;
        uint64_t payloadSize() const override { return 32; }
        void printFields(AtomPrinter& printer, unsigned level) const override;
    };

    VideoSampleDescription() = default;
    VideoSampleDescription(const VideoSampleDescription& other);
    VideoSampleDescription& operator=(const VideoSampleDescription& other);
    using SampleDescription::operator=;

    uint64_t GetSize() const override;
    // An entry whose Size is below its 86 fixed bytes, or a child past the entry, is refused.
    MovAtom::Error Read(FileBuffer& buffer) override;
    MovAtom::Error Write(FileBuffer& buffer) override;
    void PrintEntry(AtomPrinter& printer, unsigned level) const override;

    uint16_t Version = 0;
    uint16_t RevisionLevel = 0;
    uint32_t Vendor = 0x20202020;
    uint32_t TemporalQuality = 0;
    uint32_t SpatialQuality = 1023;
    uint16_t Width = 0;
    uint16_t Height = 0;
    uint32_t HorizontalResolution = 0x00480000;
    uint32_t VerticalResolution = 0x00480000;
    uint32_t DataSize = 0;
    uint16_t FrameCount = 1;
    // Byte 0 the length (0 to 31), then the text, unused bytes 0.
    uint8_t CompressorName[32] = {};
    uint16_t Depth = 24;
    int16_t ColorTableID = -1;

    std::unique_ptr<PixelAspectAtom> PixelAspect;
    std::unique_ptr<GammaAtom> Gamma;
    std::unique_ptr<ColorAtom> Color;
    std::unique_ptr<FieldsAtom> Fields;
    std::unique_ptr<ClearApertureAtom> ClearAperture;
    std::unique_ptr<AVCCAtom> Avcc;
    std::unique_ptr<HVCCAtom> Hvcc;
    std::unique_ptr<stereoVideoAtom> Stereo;
    std::unique_ptr<sphericalVideo2Atom> Spherical;
    std::map<uint32_t, UnparsedAtom> Unparsed;

private:
    void copyFrom(const VideoSampleDescription& other);
    void clearChildren();
};

} // namespace MovParserLib
} // namespace Vexan
