/*
 * Copies, reads, writes and prints the 16-byte head that a sample description entry starts with.
 * Read leaves the cursor behind the head so a derived entry can go on with its own fields, and
 * Write asks the virtual GetSize, so the total of a derived entry lands in the head. Print and
 * PrintToString differ only in the target they give the printer; both end in the virtual
 * PrintEntry, which puts begin and end lines around those of printHead.
 */
#include "tables/SampleDescription.h"

namespace Vexan {
namespace MovParserLib {

using namespace AtomIO;

void printFourCC(AtomPrinter& printer, uint32_t code)
{
    // The code 0x61766331 comes out as avc1.
    printer.text("%c%c%c%c", char(code >> 24), char(code >> 16), char(code >> 8), char(code));
}

SampleDescription::SampleDescription(const SampleDescription& other)
    : Size(other.Size), DataFormat(other.DataFormat), DataReferenceIndex(other.DataReferenceIndex)
{
    for (int i = 0; i < 6; ++i)
        Reserved[i] = other.Reserved[i];
}

SampleDescription& SampleDescription::operator=(const SampleDescription& other)
{
    if (this != &other) {
        Size = other.Size;
        DataFormat = other.DataFormat;
        for (int i = 0; i < 6; ++i)
            Reserved[i] = other.Reserved[i];
        DataReferenceIndex = other.DataReferenceIndex;
    }
    return *this;
}

uint64_t SampleDescription::GetSize() const
{
    return 16;
}

MovAtom::Error SampleDescription::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    uint32_t size = 0, format = 0;
    uint8_t reserved[6];
    uint16_t index = 0;
    // The fields go into locals first, so a short read changes no member and puts the cursor back
    // where it was.
    if (!read32(buffer, size) || !read32(buffer, format) || buffer.Read(reserved, 6) != GenericBuffer::ERROR_OKAY ||
        !read16(buffer, index)) {
        buffer.Seek(start, 0);
        return MovAtom::ERROR_ATOM_READ_FAILED;
    }
    Size = size;
    DataFormat = format;
    for (int i = 0; i < 6; ++i)
        Reserved[i] = reserved[i];
    DataReferenceIndex = index;
    return MovAtom::ERROR_OKAY;
}

MovAtom::Error SampleDescription::Write(FileBuffer& buffer)
{
    Size = uint32_t(GetSize());
    const bool ok = write32(buffer, Size) && write32(buffer, DataFormat) &&
                    buffer.Write(Reserved, 6) == GenericBuffer::ERROR_OKAY && write16(buffer, DataReferenceIndex);
    return ok ? MovAtom::ERROR_OKAY : MovAtom::ERROR_ATOM_WRITE_FAILED;
}

void SampleDescription::Print(unsigned level) const
{
    AtomPrinter printer(nullptr);
    PrintEntry(printer, level);
}

void SampleDescription::PrintToString(std::string* out, unsigned level) const
{
    // Print hands the printer a null target on purpose, so a null string has to be stopped here or
    // it would select that same target.
    if (!out)
        return;
    AtomPrinter printer(out);
    PrintEntry(printer, level);
}

void SampleDescription::printHead(AtomPrinter& printer, unsigned level) const
{
    printer.line(level, "Size: %d", int(Size));
    printer.indent(level);
    printer.text("DataFormat: ");
    printFourCC(printer, DataFormat);
    printer.text("\n");
    printer.line(level, "Reserved: %d%d%d%d%d%d", Reserved[0], Reserved[1], Reserved[2], Reserved[3], Reserved[4],
                 Reserved[5]);
    printer.line(level, "DataReferenceIndex: %d", int(DataReferenceIndex));
}

void SampleDescription::PrintEntry(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "SampleDescription");
    printHead(printer, level + 1);
    printer.end(level, "SampleDescription");
}

MovAtom::Error SampleDescription::GetDataFormat(uint32_t* out) const
{
    if (!out)
        return MovAtom::ERROR_INVALID_ARG;
    *out = DataFormat;
    return MovAtom::ERROR_OKAY;
}

} // namespace MovParserLib
} // namespace Vexan
