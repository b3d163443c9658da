#pragma once
// The video sample description entry and the small atoms that may follow its fixed fields:
// pixel aspect ratio ('pasp'), gamma ('gama'), colour parameters ('colr'), field order ('fiel')
// and clean aperture ('clap').
//
// A child reads its fixed fields; when its declared size is larger and lies inside the buffer,
// the cursor then goes to the child's end. A 'colr' of a type other than 'nclc' and 'nclx' (an
// ICC profile 'prof') keeps its payload as read and writes it back unchanged.

#include "tables/SampleDescription.h"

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
    VideoSampleDescription(const VideoSampleDescription& other) = default;
    VideoSampleDescription& operator=(const VideoSampleDescription& other) = default;
    using SampleDescription::operator=;
};

} // namespace MovParserLib
} // namespace Vexan
