#pragma once
// 'hdlr': the kind of media a track carries (or the data handler) and the handler's name. The
// name is read in the QuickTime counted form (a count of one byte, or of two bytes when more
// than 255 bytes are left) or as the ISO zero-terminated string, and written counted.

#include "atoms/MovAtom.h"

namespace Vexan {
namespace MovParserLib {

class HandlerReferenceAtom : public MovFullAtom
{
public:
    static constexpr size_t MaxNameLength = 65535;

    HandlerReferenceAtom();
    HandlerReferenceAtom(const HandlerReferenceAtom& other);
    HandlerReferenceAtom& operator=(const HandlerReferenceAtom& other);
    ~HandlerReferenceAtom() override;
    using MovAtom::operator=;

    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    uint32_t GetComponentType() const { return componentType; }
    uint32_t GetComponentSubtype() const { return componentSubtype; }
    // 'mhlr' or 'dhlr' only.
    Error SetComponentType(uint32_t code);
    // 'vide', 'soun', 'tmcd', 'meta' or 'alis' only.
    Error SetComponentSubtype(uint32_t code);
    Error SetComponentManufacturer(uint32_t value);
    Error SetComponentFlags(uint32_t value);
    Error SetComponentFlagsMask(uint32_t value);
    // A copy of the text (at most 65535 bytes).
    Error SetName(const char* name);
    // The name, always zero-terminated within size bytes; ERROR_MALFORMED_ATOM without a name.
    Error GetName(char* buffer, size_t size) const;
    const char* GetNameText() const { return name; }

private:
    size_t nameLength() const;
    void release();

    uint32_t componentType;
    uint32_t componentSubtype;
    uint32_t componentManufacturer = 0x20202020;
    uint32_t componentFlags = 0;
    uint32_t componentFlagsMask = 0;
    char* name = nullptr;
};

} // namespace MovParserLib
} // namespace Vexan
