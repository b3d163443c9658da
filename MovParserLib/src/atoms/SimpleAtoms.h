#pragma once
// The small top-level atoms: file type, media-data header and the padding atoms.

#include "atoms/MovAtom.h"

namespace Vexan {
namespace MovParserLib {

// 'ftyp'. Only the header is ever read; the payload written is the six 32-bit values.
class FtypAtom : public MovAtom
{
public:
    FtypAtom();

    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;

    Error SetMajorBrand(uint32_t brand);
    Error SetCompatibleBrands(uint32_t b1, uint32_t b2, uint32_t b3, uint32_t b4);
    uint32_t GetMajorBrand() const { return majorBrand; }
    uint32_t GetMinorVersion() const { return minorVersion; }
    const uint32_t* GetCompatibleBrands() const { return compatibleBrands; }

private:
    uint32_t majorBrand;
    uint32_t minorVersion;
    uint32_t compatibleBrands[4];
};

// Header of the 'mdat' atom; its stored size is that of the whole media data atom, which follows
// in the file and is not part of the object. Written with its stored size.
class MdatAtomPrefix : public MovAtom
{
public:
    explicit MdatAtomPrefix(uint64_t totalSize);

    Error Write(FileBuffer& buffer) override;
    // Refused (ERROR_INVALID_ARG) while the stored size is 8 or less.
    Error SetSize(uint64_t totalSize);
};

// 'free': a header and payload-size zero bytes.
class FreeAtom : public MovAtom
{
public:
    FreeAtom() = default;
    explicit FreeAtom(uint64_t totalSizeIncludingPreamble);
    FreeAtom(const FreeAtom& other);
    FreeAtom& operator=(const FreeAtom& other);

    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;
    using MovAtom::operator=;

    // Refused (ERROR_INVALID_ARG) for a total of exactly 8.
    Error SetSize(uint64_t totalSizeIncludingPreamble);
    uint64_t GetPayloadSize() const { return payloadSize; }

private:
    void setTotal(uint64_t total);

    uint64_t payloadSize = 0;
};

// 'wide': an 8-byte header alone.
class WideAtom : public MovAtom
{
public:
    WideAtom() : MovAtom(0, fourCC('w', 'i', 'd', 'e')) {}
};

} // namespace MovParserLib
} // namespace Vexan
