/*
 * Reads, writes, measures and prints a 'dinf' atom, the 'dref' table inside it and the entries of
 * that table. Reading goes down this nesting: each level notes its start, reads its header, checks
 * its size against the buffer, reads its content and moves to its own end. Each entry owns its
 * payload as a heap array, so copying duplicates the bytes and moving hands over the pointer. The
 * table keeps a separate entry count, which must match the stored entries when it is written.
 */
#include "atoms/DataInformationAtom.h"

#include <cstring>
#include <new>

namespace Vexan {
namespace MovParserLib {

using namespace AtomIO;

uint32_t DataReferenceAtom::EntryType(int typeIndex)
{
    // An index outside 0 to 3 gives type 0 instead of reading past the table.
    static const uint32_t types[] = {fourCC('a', 'l', 'i', 's'), fourCC('r', 's', 'r', 'c'), fourCC('u', 'r', 'l', ' '),
                                     fourCC('c', 'i', 'o', 's')};
    return typeIndex >= 0 && typeIndex < 4 ? types[typeIndex] : 0;
}

// ---------------------------------------------------------------------------------------------
// DataReference

DataReferenceAtom::DataReference::DataReference(int typeIndex)
    : MovFullAtom(0, DataReferenceAtom::EntryType(typeIndex), 0, 0, 0, 1)
{
}

DataReferenceAtom::DataReference::DataReference(const DataReference& other) : MovFullAtom(other)
{
    // The payload members start as null and 0, so SetPayload has nothing to free here and only
    // allocates this entry's own copy.
    SetPayload(other.payload, size_t(other.payloadLength));
}

DataReferenceAtom::DataReference& DataReferenceAtom::DataReference::operator=(const DataReference& other)
{
    if (this != &other) {
        MovFullAtom::operator=(other);
        // A source without payload passes null, which makes SetPayload drop the bytes held here.
        SetPayload(other.payload, size_t(other.payloadLength));
    }
    return *this;
}

// Being noexcept lets std::vector move entries when it grows instead of duplicating their
// payloads. The source must be emptied, or both destructors would delete the same array.
DataReferenceAtom::DataReference::DataReference(DataReference&& other) noexcept
    : MovFullAtom(other), payload(other.payload), payloadLength(other.payloadLength)
{
    other.payload = nullptr;
    other.payloadLength = 0;
}

DataReferenceAtom::DataReference::~DataReference()
{
    release();
}

void DataReferenceAtom::DataReference::release()
{
    delete[] payload;
    payload = nullptr;
    payloadLength = 0;
}

MovAtom::Error DataReferenceAtom::DataReference::SetPayload(const void* data, size_t n)
{
    // Handing an entry its own payload pointer changes nothing; n is not looked at.
    if (data == payload && data)
        return ERROR_OKAY;
    if (!data || n == 0) {
        release();
        return ERROR_OKAY;
    }
    // The copy is made before the old array is freed: a failed allocation keeps the old payload,
    // and data may even point inside it.
    uint8_t* copy = new (std::nothrow) uint8_t[n];
    if (!copy)
        return ERROR_MEM_ALLOC;
    std::memcpy(copy, data, n);
    release();
    payload = copy;
    payloadLength = n;
    return ERROR_OKAY;
}

MovAtom::Error DataReferenceAtom::DataReference::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    // Any entry type: unknown ones ('urn ' and others) are kept as they are.
    if (MovFullAtom::Read(buffer) != ERROR_OKAY || !fitsBuffer(buffer, start))
        return fail(buffer, start);
    release();
    // The size counts the whole entry, header included: an entry of 32 bytes with a 12-byte header
    // leaves 20 for the payload, and one of 12 leaves none, so payload stays null. The fitsBuffer
    // check has to come first, since the allocation below trusts this length.
    const uint64_t length = size - uint64_t(buffer.GetPosition() - start);
    if (length) {
        payload = new (std::nothrow) uint8_t[size_t(length)];
        if (!payload || buffer.Read(payload, length) != GenericBuffer::ERROR_OKAY) {
            release();
            return fail(buffer, start);
        }
        // Set only once the bytes are in, so the length never describes a payload that failed to
        // load.
        payloadLength = length;
    }
    if (seekToEnd(buffer, start) != ERROR_OKAY) {
        release();
        return fail(buffer, start);
    }
    return ERROR_OKAY;
}

MovAtom::Error DataReferenceAtom::DataReference::Write(FileBuffer& buffer)
{
    if (MovFullAtom::Write(buffer) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    if (payloadLength && buffer.Write(payload, payloadLength) != GenericBuffer::ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

uint64_t DataReferenceAtom::DataReference::GetSize() const
{
    return MovFullAtom::GetSize() + payloadLength;
}

void DataReferenceAtom::DataReference::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "DataReference");
    MovFullAtom::PrintAtom(printer, level + 1);
    printer.line(level + 1, "Data: ");
    // The string form shows at most the first 1024 bytes.
    const uint64_t shown = printer.toString() && payloadLength > 1024 ? 1024 : payloadLength;
    // Prints rows of 50 characters. With 120 bytes shown, line breaks follow indexes 49, 99 and
    // 119, the last one closing the short row.
    for (uint64_t i = 0; i < shown; ++i) {
        if (i % 50 == 0)
            printer.indent(level + 2);
        printer.character(payload[i]);
        if (i % 50 == 49 || i + 1 == shown)
            printer.text("\n");
    }
    printer.end(level, "DataReference");
}

// ---------------------------------------------------------------------------------------------
// DataReferenceAtom

MovAtom::Error DataReferenceAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    uint32_t count = 0;
    if (MovFullAtom::ReadTyped(buffer, fourCC('d', 'r', 'e', 'f')) != ERROR_OKAY || !read32(buffer, count) ||
        !fitsBuffer(buffer, start))
        return fail(buffer, start);
    entryCount = count;
    entries.clear();
    // Every entry takes at least its 12-byte header inside this atom.
    const int64_t end = start + int64_t(size);
    // The product is formed in 64 bits, so no 32-bit count can wrap it, and it is tested before
    // reserve so that a false count cannot demand a huge allocation. Three entries need at least
    // 36 bytes left.
    if (uint64_t(count) * 12 > uint64_t(end - buffer.GetPosition()))
        return fail(buffer, start);
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t entryStart = buffer.GetPosition();
        DataReference entry;
        // The entry is given only the buffer and knows nothing of this table, so its end is
        // compared here with the end of the 'dref'.
        if (entry.Read(buffer) != ERROR_OKAY || entryStart + int64_t(entry.GetStoredSize()) > end)
            return fail(buffer, start);
        entries.push_back(std::move(entry));
    }
    if (seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

MovAtom::Error DataReferenceAtom::Write(FileBuffer& buffer)
{
    // SetEntryCount can make the count differ from the entries. Such a table is refused before any
    // byte is written.
    if (entryCount != entries.size())
        return ERROR_ATOM_WRITE_FAILED;
    if (MovFullAtom::Write(buffer) != ERROR_OKAY || !write32(buffer, entryCount))
        return ERROR_ATOM_WRITE_FAILED;
    for (DataReference& entry : entries)
        if (entry.Write(buffer) != ERROR_OKAY)
            return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

uint64_t DataReferenceAtom::GetSize() const
{
    // The 4 bytes are the entry count, which follows the full atom header.
    uint64_t total = MovFullAtom::GetSize() + 4;
    for (const DataReference& entry : entries)
        total += entry.GetSize();
    return total;
}

void DataReferenceAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "DataReferenceAtom");
    MovFullAtom::PrintAtom(printer, level + 1);
    printer.line(level + 1, "NumberOfEntries: %d", int(entryCount));
    printer.line(level + 1, "DataReferences: ");
    for (const DataReference& entry : entries)
        entry.PrintAtom(printer, level + 2);
    printer.end(level, "DataReferenceAtom");
}

MovAtom::Error DataReferenceAtom::AddDataReference(int typeIndex, const void* data, size_t n)
{
    if (typeIndex < 0 || typeIndex > 3)
        return ERROR_INVALID_ARG;
    DataReference entry(typeIndex);
    // With null data or a length of 0 the entry is still added, as a header without payload.
    if (data && n && entry.SetPayload(data, n) != ERROR_OKAY)
        return ERROR_MEM_ALLOC;
    entries.push_back(std::move(entry));
    ++entryCount;
    return ERROR_OKAY;
}

// ---------------------------------------------------------------------------------------------
// DataInformationAtom

MovAtom::Error DataInformationAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    // The order of the tests matters: size means something only after the header was read, and the
    // last test rejects a 'dref' that ran past the end of this atom.
    if (MovAtom::ReadTyped(buffer, fourCC('d', 'i', 'n', 'f')) != ERROR_OKAY || !fitsBuffer(buffer, start) ||
        dataReferences.Read(buffer) != ERROR_OKAY || buffer.GetPosition() > start + int64_t(size))
        return fail(buffer, start);
    if (seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

MovAtom::Error DataInformationAtom::Write(FileBuffer& buffer)
{
    if (MovAtom::Write(buffer) != ERROR_OKAY || dataReferences.Write(buffer) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

uint64_t DataInformationAtom::GetSize() const
{
    return MovAtom::GetSize() + dataReferences.GetSize();
}

void DataInformationAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "DataInformationAtom");
    MovAtom::PrintAtom(printer, level + 1);
    dataReferences.PrintAtom(printer, level + 1);
    printer.end(level, "DataInformationAtom");
}

MovAtom::Error DataInformationAtom::AddDataReference(int typeIndex, const void* data, size_t n)
{
    return dataReferences.AddDataReference(typeIndex, data, n);
}

} // namespace MovParserLib
} // namespace Vexan
