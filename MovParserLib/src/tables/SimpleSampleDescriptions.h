#pragma once
// The sample entries of the tracks that carry neither pictures nor sound: text ('text'
// handler), the camera maker's telemetry ('vxmd', handler 'meta') and timecode ('tmcd', with an
// optional 'name' atom). Text tails and names are bounded by the entry's or atom's bytes.

#include "tables/SampleDescription.h"

#include <memory>
#include <string>

namespace Vexan {
namespace MovParserLib {

class TextSampleDescription : public SampleDescription
{
public:
    TextSampleDescription() = default;
    TextSampleDescription(const TextSampleDescription& other) = default;
    TextSampleDescription& operator=(const TextSampleDescription& other) = default;
    using SampleDescription::operator=;

    uint64_t GetSize() const override;
    MovAtom::Error Read(FileBuffer& buffer) override;
    MovAtom::Error Write(FileBuffer& buffer) override;
    void PrintEntry(AtomPrinter& printer, unsigned level) const override;

    // The raw tail of the entry (a counted name keeps its count byte), or null.
    const char* GetTextName() const { return hasName ? textName.c_str() : nullptr; }

    uint32_t DisplayFlags = 0;
    int32_t TextJustificiation = 0;
    uint16_t BackgroundColor[3] = {0, 0, 0};
    uint16_t DefaultTextBox[4] = {0, 0, 0, 0};
    uint64_t Reserved0 = 0;
    uint16_t FontNumber = 0;
    uint16_t FontFace = 0;
    uint8_t Reserved1 = 0;
    uint16_t Reserved2 = 0;
    uint16_t ForegroundColor[3] = {0, 0, 0};

private:
    std::string textName;
    bool hasName = false;
};

class VexanMetadataSampleDescription : public SampleDescription
{
public:
    VexanMetadataSampleDescription() { DataFormat = fourCC('v', 'x', 'm', 'd'); }
    VexanMetadataSampleDescription(const VexanMetadataSampleDescription& other) = default;
    VexanMetadataSampleDescription& operator=(const VexanMetadataSampleDescription& other) = default;
    using SampleDescription::operator=;

    uint64_t GetSize() const override { return 16 + 4; }
    MovAtom::Error Read(FileBuffer& buffer) override;
    MovAtom::Error Write(FileBuffer& buffer) override;
    // "resered: %d" in Print, "reserved: %d" in PrintToString.
    void PrintEntry(AtomPrinter& printer, unsigned level) const override;
    MovAtom::Error SetValues() { return MovAtom::ERROR_OKAY; }

    uint32_t reserved = 0;
};

class TimeCodeSampleDescription : public SampleDescription
{
public:
    class NameAtom : public MovAtom
    {
    public:
        NameAtom() : MovAtom(0, fourCC('n', 'a', 'm', 'e')) {}
        // A copy's NameLength is the length of its text; a text longer than 65535 bytes is not
        // copied.
        NameAtom(const NameAtom& other);
        NameAtom& operator=(const NameAtom& other);
        using MovAtom::operator=;

        Error Read(FileBuffer& buffer) override;
        Error Write(FileBuffer& buffer) override;
        uint64_t GetSize() const override;
        void PrintAtom(AtomPrinter& printer, unsigned level) const override;

        // Null clears the name; a text longer than 65535 bytes is refused (ERROR_INVALID_ARG).
        Error SetName(const char* text);
        const char* GetName() const { return hasText ? text.c_str() : nullptr; }

        uint16_t NameLength = 0;
        uint16_t Language = 0;

    private:
        void copyFrom(const NameAtom& other);

        std::string text;
        bool hasText = false;
    };

    TimeCodeSampleDescription() { DataFormat = fourCC('t', 'm', 'c', 'd'); }
    TimeCodeSampleDescription(const TimeCodeSampleDescription& other);
    TimeCodeSampleDescription& operator=(const TimeCodeSampleDescription& other);
    using SampleDescription::operator=;

    uint64_t GetSize() const override;
    MovAtom::Error Read(FileBuffer& buffer) override;
    MovAtom::Error Write(FileBuffer& buffer) override;
    void PrintEntry(AtomPrinter& printer, unsigned level) const override;

    // Refused (ERROR_MALFORMED_ATOM) once a name is attached.
    MovAtom::Error SetValues(uint32_t timeScale, int32_t frameDuration, uint32_t numberOfFrames);
    MovAtom::Error GetTimeScale(uint32_t* out) const;
    MovAtom::Error GetFrameDuration(int32_t* out) const;
    MovAtom::Error GetNumberOfFrames(uint8_t* out) const;
    MovAtom::Error SetName(const char* text);
    const char* GetName() const { return name ? name->GetName() : nullptr; }
    const NameAtom* GetNameAtom() const { return name.get(); }
    MovAtom::Error SetFlag();
    MovAtom::Error ClearFlag();

    uint32_t Reserved2 = 0;
    uint32_t Flags = 2;
    uint32_t TimeScale = 0;
    int32_t FrameDuration = 0;
    uint8_t NumberOfFrames = 0;
    uint8_t Reserved3 = 0;

private:
    std::unique_ptr<NameAtom> name;
};

} // namespace MovParserLib
} // namespace Vexan
