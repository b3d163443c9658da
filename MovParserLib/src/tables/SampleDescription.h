#pragma once
// The head every sample description entry of an 'stsd' starts with: the entry's size, its data
// format, six reserved bytes kept as read, and the data-reference index. The entry classes of
// video, sound, text, timecode and camera metadata derive from it. Assignment through a base
// reference copies the head only.

#include "atoms/MovAtom.h"

#include <cstdint>
#include <string>

namespace Vexan {
namespace MovParserLib {

class SampleDescription
{
public:
    SampleDescription() = default;
    SampleDescription(const SampleDescription& other);
    virtual ~SampleDescription() = default;

    virtual SampleDescription& operator=(const SampleDescription& other);
    // The head alone is 16 bytes; entry classes add their fields and children.
    virtual uint64_t GetSize() const;
    // The 16-byte head; the cursor stays after it for the entry's own fields.
    virtual MovAtom::Error Read(FileBuffer& buffer);
    // Stores GetSize() in Size first, so the head carries the whole entry's size.
    virtual MovAtom::Error Write(FileBuffer& buffer);
    virtual void Print(unsigned level) const;
    virtual void PrintToString(std::string* out, unsigned level) const;

    MovAtom::Error GetDataFormat(uint32_t* out) const;

    // The lines of Print and PrintToString.
    virtual void PrintEntry(AtomPrinter& printer, unsigned level) const;

    uint32_t Size = 0;
    uint32_t DataFormat = 0;
    uint8_t Reserved[6] = {0, 0, 0, 0, 0, 0};
    uint16_t DataReferenceIndex = 1;

protected:
    // The head's field lines (without Begin and End).
    void printHead(AtomPrinter& printer, unsigned level) const;
};

// Prints a four-character code, most significant byte first.
void printFourCC(AtomPrinter& printer, uint32_t code);

} // namespace MovParserLib
} // namespace Vexan
