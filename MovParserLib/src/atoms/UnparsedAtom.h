#pragma once
// Any atom the library does not model, kept as its raw payload so that it is carried through a
// read, copy and write unchanged.

#include "atoms/MovAtom.h"

namespace Vexan {
namespace MovParserLib {

class UnparsedAtom : public MovAtom
{
public:
    UnparsedAtom() = default;
    UnparsedAtom(const UnparsedAtom& other);
    UnparsedAtom& operator=(const UnparsedAtom& other);
    ~UnparsedAtom() override;

    // The header and the payload; a zero size gives ERROR_ZERO_SIZE_ATOM, a size below its
    // header or beyond the buffer ERROR_ATOM_READ_FAILED (cursor restored, nothing allocated).
    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;
    using MovAtom::operator=;

    // Copies the payload into destination (capacity bytes) and gives its size; a null
    // destination or a capacity of 0 asks for the size only.
    Error GetData(uint8_t* destination, uint64_t capacity, uint64_t* outSize) const;
    const uint8_t* GetPayload() const { return payload; }
    uint64_t GetPayloadSize() const { return payloadSize; }

private:
    void release();

    uint8_t* payload = nullptr;
    uint64_t payloadSize = 0;
};

} // namespace MovParserLib
} // namespace Vexan
