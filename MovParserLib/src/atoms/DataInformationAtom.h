#pragma once
// 'dinf' with its 'dref': where a track's media data lives. Entries of the types 'alis',
// 'rsrc', 'url ' and 'cios' are built by index (0 to 3); entries of any type read from a file
// keep their payload verbatim and are written back unchanged.

#include "atoms/MovAtom.h"

#include <cstddef>
#include <vector>

namespace Vexan {
namespace MovParserLib {

class DataReferenceAtom : public MovFullAtom
{
public:
    class DataReference : public MovFullAtom
    {
    public:
        // The entry type of index 0 to 3 ('alis', 'rsrc', 'url ', 'cios'), flags 0x000001.
        explicit DataReference(int typeIndex = 0);
        DataReference(const DataReference& other);
        DataReference& operator=(const DataReference& other);
        DataReference(DataReference&& other) noexcept;
        ~DataReference() override;
        using MovAtom::operator=;

        Error Read(FileBuffer& buffer) override;
        Error Write(FileBuffer& buffer) override;
        uint64_t GetSize() const override;
        void PrintAtom(AtomPrinter& printer, unsigned level) const override;

        Error SetPayload(const void* data, size_t size);
        const uint8_t* GetPayload() const { return payload; }
        uint64_t GetPayloadLength() const { return payloadLength; }

    private:
        void release();

        uint8_t* payload = nullptr;
        uint64_t payloadLength = 0;
    };

    static uint32_t EntryType(int typeIndex);

    DataReferenceAtom() : MovFullAtom(0, fourCC('d', 'r', 'e', 'f'), 0, 0, 0, 0) {}
    using MovAtom::operator=;

    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    Error AddDataReference(int typeIndex, const void* data, size_t size);
    uint32_t GetEntryCount() const { return entryCount; }
    void SetEntryCount(uint32_t n) { entryCount = n; }
    const std::vector<DataReference>& GetEntries() const { return entries; }

private:
    uint32_t entryCount = 0;
    std::vector<DataReference> entries;
};

class DataInformationAtom : public MovAtom
{
public:
    DataInformationAtom() : MovAtom(0, fourCC('d', 'i', 'n', 'f')) {}
    using MovAtom::operator=;

    // The 'dref' must be the first child; further children are skipped.
    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    Error AddDataReference(int typeIndex, const void* data, size_t size);
    const DataReferenceAtom& GetDataReferences() const { return dataReferences; }

private:
    DataReferenceAtom dataReferences;
};

} // namespace MovParserLib
} // namespace Vexan
