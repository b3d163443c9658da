/*
 * Reads, writes, edits and prints an 'hdlr' atom: five 32-bit component fields followed by a name.
 * The name is held as an owned, zero-terminated heap string, null when there is none, and it is
 * replaced through SetName or Read and freed by release. In the file it may be preceded by a count
 * of one or two bytes or stand as plain text; Read works out which from the bytes left in the
 * atom, and Write puts out a counted name. GetSize and Write both rely on nameLength, so the size
 * announced and the bytes written agree.
 */
#include "atoms/HandlerReferenceAtom.h"

#include <cstring>
#include <new>

namespace Vexan {
namespace MovParserLib {

using namespace AtomIO;

HandlerReferenceAtom::HandlerReferenceAtom()
    : MovFullAtom(0, fourCC('h', 'd', 'l', 'r'), 0, 0, 0, 0), componentType(fourCC('m', 'h', 'l', 'r')),
      componentSubtype(fourCC('v', 'i', 'd', 'e'))
{
}

HandlerReferenceAtom::HandlerReferenceAtom(const HandlerReferenceAtom& other)
    : MovFullAtom(other), componentType(other.componentType), componentSubtype(other.componentSubtype),
      componentManufacturer(other.componentManufacturer), componentFlags(other.componentFlags),
      componentFlagsMask(other.componentFlagsMask)
{
    // The name pointer starts as null, and SetName allocates a separate copy, so the two atoms
    // never free the same string.
    if (other.name)
        SetName(other.name);
}

HandlerReferenceAtom& HandlerReferenceAtom::operator=(const HandlerReferenceAtom& other)
{
    if (this != &other) {
        MovFullAtom::operator=(other);
        componentType = other.componentType;
        componentSubtype = other.componentSubtype;
        componentManufacturer = other.componentManufacturer;
        componentFlags = other.componentFlags;
        componentFlagsMask = other.componentFlagsMask;
        // Dropped up front, so that a source without a name leaves none here.
        release();
        if (other.name)
            SetName(other.name);
    }
    return *this;
}

HandlerReferenceAtom::~HandlerReferenceAtom()
{
    release();
}

void HandlerReferenceAtom::release()
{
    delete[] name;
    name = nullptr;
}

size_t HandlerReferenceAtom::nameLength() const
{
    if (!name)
        return 0;
    // Counts up to the first zero byte, so a plain string read together with its terminator is
    // written without it: "Video" stored in 6 bytes has length 5 here.
    const size_t n = std::strlen(name);
    return n < MaxNameLength ? n : MaxNameLength;
}

MovAtom::Error HandlerReferenceAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    if (MovFullAtom::ReadTyped(buffer, fourCC('h', 'd', 'l', 'r')) != ERROR_OKAY || !fitsBuffer(buffer, start))
        return fail(buffer, start);
    if (!read32(buffer, componentType) || !read32(buffer, componentSubtype) || !read32(buffer, componentManufacturer) ||
        !read32(buffer, componentFlags) || !read32(buffer, componentFlagsMask))
        return fail(buffer, start);
    release();
    const int64_t end = start + int64_t(size);
    // Bytes left for the name field. With none left the name stays null, as release has just
    // cleared it.
    const int64_t r = end - buffer.GetPosition();
    if (r > 0) {
        const int64_t countAt = buffer.GetPosition();
        uint64_t count = 0;
        bool counted = false;
        // The count is believed only if it accounts for exactly the bytes that remain. With 13
        // bytes left, a first byte of 12 means a counted name, while any other value makes all 13
        // bytes text. From 256 bytes on, a two-byte count is tried: 300 bytes left need a count of
        // 298.
        if (r <= 255) {
            uint8_t c = 0;
            if (!read8(buffer, c))
                return fail(buffer, start);
            count = c;
            counted = int64_t(count) == r - 1;
        } else {
            uint16_t c = 0;
            if (!read16(buffer, c))
                return fail(buffer, start);
            count = c;
            counted = int64_t(count) == r - 2;
            // A 255-byte name is written with a one-byte count.
            if (!counted && r == 256 && (count >> 8) == 255) {
                // Two bytes were taken as the count, but only the first belongs to it, so the
                // position goes back to the first character.
                count = 255;
                counted = true;
                buffer.Seek(countAt + 1, 0);
            }
        }
        // Without a valid count, the bytes just read are part of the text, so the position returns
        // to the start of the field. A lone zero byte is a valid count of 0 and leaves the name
        // null.
        uint64_t length = counted ? count : uint64_t(r);
        if (!counted)
            buffer.Seek(countAt, 0);
        if (length > 0) {
            // A plain string longer than a name can be is cut; its rest is skipped.
            const uint64_t kept = length < MaxNameLength ? length : MaxNameLength;
            // One extra byte holds the terminator, which a counted name lacks in the file.
            name = new (std::nothrow) char[size_t(kept) + 1];
            if (!name || buffer.Read(name, kept) != GenericBuffer::ERROR_OKAY) {
                release();
                return fail(buffer, start);
            }
            name[kept] = 0;
        }
    }
    if (seekToEnd(buffer, start) != ERROR_OKAY) {
        release();
        return fail(buffer, start);
    }
    return ERROR_OKAY;
}

uint64_t HandlerReferenceAtom::GetSize() const
{
    const size_t n = nameLength();
    // Must match the branches in Write: no name takes one zero byte, 255 characters take 256 bytes
    // and 256 characters take 258. The 20 added below covers the five component fields.
    const uint64_t field = n == 0 ? 1 : (n < 256 ? 1 + n : 2 + n);
    return MovFullAtom::GetSize() + 20 + field;
}

MovAtom::Error HandlerReferenceAtom::Write(FileBuffer& buffer)
{
    if (MovFullAtom::Write(buffer) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    if (!write32(buffer, componentType) || !write32(buffer, componentSubtype) || !write32(buffer, componentManufacturer) ||
        !write32(buffer, componentFlags) || !write32(buffer, componentFlagsMask))
        return ERROR_ATOM_WRITE_FAILED;
    const size_t n = nameLength();
    bool ok;
    // The count grows to two bytes at 256 characters, the first length that one byte cannot hold.
    if (n == 0)
        ok = write8(buffer, 0);
    else if (n < 256)
        ok = write8(buffer, uint8_t(n)) && buffer.Write(name, n) == GenericBuffer::ERROR_OKAY;
    else
        ok = write16(buffer, uint16_t(n)) && buffer.Write(name, n) == GenericBuffer::ERROR_OKAY;
    return ok ? ERROR_OKAY : ERROR_ATOM_WRITE_FAILED;
}

void HandlerReferenceAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "HandlerReferenceAtom");
    MovFullAtom::PrintAtom(printer, level + 1);
    const unsigned n = level + 1;
    auto code = [&](const char* label, uint32_t v) {
        // Prints the code as four characters, highest byte first, the order in which fourCC's
        // arguments are given.
        printer.line(n, "%s%c%c%c%c", label, char(v >> 24), char(v >> 16), char(v >> 8), char(v));
    };
    code("ComponentType: ", componentType);
    code("ComponentSubype: ", componentSubtype);
    code("ComponentManufacturer: ", componentManufacturer);
    printer.line(n, "ComponentFlags: %d", int(componentFlags));
    printer.line(n, "ComponentFlagsMask: %d", int(componentFlagsMask));
    printer.line(n, "ComponentName: %s", name ? name : "");
    printer.end(level, "HandlerReferenceAtom");
}

MovAtom::Error HandlerReferenceAtom::SetComponentType(uint32_t code)
{
    // Only the setter limits the codes; Read keeps whatever type the file holds.
    if (code != fourCC('m', 'h', 'l', 'r') && code != fourCC('d', 'h', 'l', 'r'))
        return ERROR_INVALID_ARG;
    componentType = code;
    return ERROR_OKAY;
}

MovAtom::Error HandlerReferenceAtom::SetComponentSubtype(uint32_t code)
{
    // An unlisted code leaves the current subtype unchanged.
    switch (code) {
    case fourCC('v', 'i', 'd', 'e'):
    case fourCC('s', 'o', 'u', 'n'):
    case fourCC('t', 'm', 'c', 'd'):
    case fourCC('m', 'e', 't', 'a'):
    case fourCC('a', 'l', 'i', 's'):
        componentSubtype = code;
        return ERROR_OKAY;
    default:
        return ERROR_INVALID_ARG;
    }
}

MovAtom::Error HandlerReferenceAtom::SetComponentManufacturer(uint32_t value)
{
    componentManufacturer = value;
    return ERROR_OKAY;
}

MovAtom::Error HandlerReferenceAtom::SetComponentFlags(uint32_t value)
{
    componentFlags = value;
    return ERROR_OKAY;
}

MovAtom::Error HandlerReferenceAtom::SetComponentFlagsMask(uint32_t value)
{
    componentFlagsMask = value;
    return ERROR_OKAY;
}

MovAtom::Error HandlerReferenceAtom::SetName(const char* text)
{
    if (!text) {
        release();
        return ERROR_OKAY;
    }
    const size_t n = std::strlen(text);
    // An overlong name is refused here and the old one kept, whereas Read cuts it.
    if (n > MaxNameLength)
        return ERROR_INVALID_ARG;
    // Copied before the old name is released, so text may be the current name itself and a failed
    // allocation loses nothing.
    char* copy = new (std::nothrow) char[n + 1];
    if (!copy)
        return ERROR_MEM_ALLOC;
    std::memcpy(copy, text, n + 1);
    release();
    name = copy;
    return ERROR_OKAY;
}

MovAtom::Error HandlerReferenceAtom::GetName(char* buffer, size_t bufferSize) const
{
    // Tested before the arguments, so an atom without a name reports this even for a null buffer.
    if (!name)
        return ERROR_MALFORMED_ATOM;
    if (!buffer || bufferSize == 0)
        return ERROR_INVALID_ARG;
    std::memset(buffer, 0, bufferSize);
    const size_t n = std::strlen(name);
    // At most bufferSize - 1 characters are copied over the zeroed buffer, so the result is always
    // terminated: "Video" into 4 bytes gives "Vid", still with ERROR_OKAY.
    std::memcpy(buffer, name, n < bufferSize - 1 ? n : bufferSize - 1);
    return ERROR_OKAY;
}

} // namespace MovParserLib
} // namespace Vexan
