/*
 * Serialises three small atoms: the brand list, the media data header and zero-filled padding.
 * Each Write emits its header first and its payload after it, and gives up at the first failed
 * buffer write with ERROR_ATOM_WRITE_FAILED. The brand list and the padding leave the header to
 * MovAtom::Write, while the media data prefix builds its own from the stored total. The padding
 * atom holds both a total and a payload length, which setTotal derives together so that they
 * agree.
 */
#include "atoms/SimpleAtoms.h"

#include <cassert>

namespace Vexan {
namespace MovParserLib {

using namespace AtomIO;

// ---------------------------------------------------------------------------------------------
// FtypAtom

FtypAtom::FtypAtom()
    : MovAtom(0, fourCC('f', 't', 'y', 'p')), majorBrand(fourCC('q', 't', ' ', ' ')), minorVersion(1),
      compatibleBrands{fourCC('q', 't', ' ', ' '), 0, 0, 0}
{
}

MovAtom::Error FtypAtom::SetMajorBrand(uint32_t brand)
{
    majorBrand = brand;
    return ERROR_OKAY;
}

MovAtom::Error FtypAtom::SetCompatibleBrands(uint32_t b1, uint32_t b2, uint32_t b3, uint32_t b4)
{
    compatibleBrands[0] = b1;
    compatibleBrands[1] = b2;
    compatibleBrands[2] = b3;
    compatibleBrands[3] = b4;
    return ERROR_OKAY;
}

uint64_t FtypAtom::GetSize() const
{
    // Six values of 4 bytes each: the major brand, the minor version and four compatible brands.
    // Unused brand slots are written as zeros, so the size does not depend on how many are set; a
    // field added to Write must be counted here too.
    return MovAtom::GetSize() + 24;
}

MovAtom::Error FtypAtom::Write(FileBuffer& buffer)
{
    if (MovAtom::Write(buffer) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    if (!write32(buffer, majorBrand) || !write32(buffer, minorVersion))
        return ERROR_ATOM_WRITE_FAILED;
    for (uint32_t brand : compatibleBrands)
        if (!write32(buffer, brand))
            return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

// ---------------------------------------------------------------------------------------------
// MdatAtomPrefix

MdatAtomPrefix::MdatAtomPrefix(uint64_t totalSize) : MovAtom(totalSize, fourCC('m', 'd', 'a', 't')) {}

MovAtom::Error MdatAtomPrefix::SetSize(uint64_t totalSize)
{
    if (size <= 8)
        return ERROR_INVALID_ARG;
    size = totalSize;
    return ERROR_OKAY;
}

MovAtom::Error MdatAtomPrefix::Write(FileBuffer& buffer)
{
    // A total that does not fit 32 bits uses the long header form: the 32-bit size field holds 1
    // and the real size follows the type as 64 bits. A size of 0xFFFFFFFF still gives an 8-byte
    // header, 0x100000000 gives a 16-byte one, so the data starts 8 bytes later.
    const bool large = size > 0xFFFFFFFFull;
    if (!write32(buffer, large ? 1u : uint32_t(size)) || !write32(buffer, type))
        return ERROR_ATOM_WRITE_FAILED;
    if (large && !write64(buffer, size))
        return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

// ---------------------------------------------------------------------------------------------
// FreeAtom

FreeAtom::FreeAtom(uint64_t totalSizeIncludingPreamble) : MovAtom(0, fourCC('f', 'r', 'e', 'e'))
{
    assert(totalSizeIncludingPreamble >= 8 && "totalSizeIncludingPreamble >= 8");
    setTotal(totalSizeIncludingPreamble);
}

FreeAtom::FreeAtom(const FreeAtom& other) : MovAtom(other.size, fourCC('f', 'r', 'e', 'e')), payloadSize(other.payloadSize)
{
}

FreeAtom& FreeAtom::operator=(const FreeAtom& other)
{
    if (this != &other) {
        size = other.size;
        type = other.type;
        payloadSize = other.payloadSize;
    }
    return *this;
}

void FreeAtom::setTotal(uint64_t total)
{
    size = total;
    // The total includes the header, and the header grows from 8 to 16 bytes once the total passes
    // 32 bits. A total of 100 leaves 92 payload bytes; 0x100000000 leaves 0xFFFFFFF0. A total no
    // larger than the header gives 0 instead of wrapping below zero.
    const uint64_t header = total > 0xFFFFFFFFull ? 16 : 8;
    payloadSize = total > header ? total - header : 0;
}

MovAtom::Error FreeAtom::SetSize(uint64_t totalSizeIncludingPreamble)
{
    assert(totalSizeIncludingPreamble >= 8 && "totalSizeIncludingPreamble >= 8");
    if (totalSizeIncludingPreamble == 8)
        return ERROR_INVALID_ARG;
    setTotal(totalSizeIncludingPreamble);
    return ERROR_OKAY;
}

uint64_t FreeAtom::GetSize() const
{
    return MovAtom::GetSize() + payloadSize;
}

MovAtom::Error FreeAtom::Write(FileBuffer& buffer)
{
    static const uint8_t zeros[256] = {};
    if (MovAtom::Write(buffer) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    // The payload goes out in blocks of 256 zeros and then the remainder, so no buffer of the full
    // padding size is needed. With 600 bytes, two blocks are written and 88 bytes remain for the
    // last call; an exact multiple of 256 skips that call.
    uint64_t left = payloadSize;
    while (left >= sizeof zeros) {
        if (buffer.Write(zeros, sizeof zeros) != GenericBuffer::ERROR_OKAY)
            return ERROR_ATOM_WRITE_FAILED;
        left -= sizeof zeros;
    }
    if (left && buffer.Write(zeros, left) != GenericBuffer::ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

void FreeAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "FreeAtom");
    MovAtom::PrintAtom(printer, level + 1);
    printer.line(level + 1, "Free Payload Size: %llu", (unsigned long long)payloadSize);
    // One blank is printed for each payload byte, 25 to a row, so the output grows with the
    // padding: 60 bytes make rows of 25, 25 and 10.
    for (uint64_t i = 0; i < payloadSize; ++i) {
        if (i % 25 == 0) {
            if (i > 0)
                printer.text("\n");
            printer.indent(level + 2);
        }
        printer.text(" ");
    }
    if (payloadSize)
        printer.text("\n");
    printer.end(level, "FreeAtom");
}

} // namespace MovParserLib
} // namespace Vexan
