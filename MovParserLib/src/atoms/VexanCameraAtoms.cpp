/*
 * Reads, writes, sizes and prints the small camera boxes: MovAtom handles the header, the code
 * here the payload. Payloads kept as raw bytes share VexanBytesAtom, and the constructor arguments
 * of its subclasses set how they differ; the tag list and the two 24-byte boxes parse their own
 * fields. Each Read notes the start position first, because header length, payload size and box
 * end are all measured from it. GetSize and Write must count the same payload bytes, so a change
 * to one needs the matching change to the other.
 */
#include "atoms/VexanCameraAtoms.h"

#include <cstring>
#include <new>

namespace Vexan {
namespace MovParserLib {

using namespace AtomIO;

// ---------------------------------------------------------------------------------------------
// VexanBytesAtom

VexanBytesAtom::VexanBytesAtom(uint32_t type_, uint32_t alternative_, bool terminated_, bool emptyWritable_)
    : MovAtom(0, type_), alternative(alternative_), terminated(terminated_), emptyWritable(emptyWritable_)
{
}

VexanBytesAtom::VexanBytesAtom(const VexanBytesAtom& other)
    : MovAtom(other), alternative(other.alternative), terminated(other.terminated), emptyWritable(other.emptyWritable)
{
    // A constructor cannot return the error, so a failed allocation leaves this copy empty with
    // length 0. The member initialisers have already set bytes to null, so the release() inside
    // SetBytes has nothing to free.
    SetBytes(other.bytes, other.length);
}

// Copies the base part and the bytes. The alternative type and the two flags are not assigned:
// each subclass fixes them in its constructor, so two atoms of the same subclass already agree on
// them.
VexanBytesAtom& VexanBytesAtom::operator=(const VexanBytesAtom& other)
{
    if (this != &other) {
        MovAtom::operator=(other);
        SetBytes(other.bytes, other.length);
    }
    return *this;
}

VexanBytesAtom::~VexanBytesAtom()
{
    release();
}

void VexanBytesAtom::release()
{
    delete[] bytes;
    bytes = nullptr;
    length = 0;
}

// Frees the old bytes before allocating, so a failed allocation leaves the box empty instead of
// keeping the former content.
MovAtom::Error VexanBytesAtom::SetBytes(const uint8_t* data, uint32_t count)
{
    // Passing the held pointer back must stop here, because release() would free the source before
    // the copy. Null given to an empty box also ends here.
    if (data == bytes)
        return ERROR_OKAY;
    release();
    if (!data || count == 0)
        return ERROR_OKAY;
    bytes = new (std::nothrow) uint8_t[size_t(count) + (terminated ? 1 : 0)];
    if (!bytes)
        return ERROR_MEM_ALLOC;
    std::memcpy(bytes, data, count);
    if (terminated)
        bytes[count] = 0;
    // The terminator is not counted: five text bytes take six bytes of memory and give length 5.
    length = count;
    return ERROR_OKAY;
}

MovAtom::Error VexanBytesAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    // An alternative of 0 means there is none. Otherwise the type is peeked first, so that
    // ReadTyped is asked for the spelling actually in the file, such as 'Lens' instead of 'LENS'.
    const uint32_t own = (alternative && buffer.PeekAtomType() == alternative) ? alternative : type;
    if (MovAtom::ReadTyped(buffer, own) != ERROR_OKAY)
        return fail(buffer, start);
    if (!fitsBuffer(buffer, start))
        return fail(buffer, start);
    // The old bytes go only once the header has passed both checks; a failure after this point
    // leaves the box empty.
    release();
    // The payload is what remains after the header: a size of 20 with 8 header bytes consumed
    // leaves 12.
    const uint64_t count = size - uint64_t(buffer.GetPosition() - start);
    if (count > 0) {
        // Leaves room for the terminator: the largest accepted count plus one still fits 32 bits.
        if (count > 0xFFFFFFFEull)
            return fail(buffer, start);
        bytes = new (std::nothrow) uint8_t[size_t(count) + (terminated ? 1 : 0)];
        if (!bytes || buffer.Read(bytes, count) != GenericBuffer::ERROR_OKAY) {
            release();
            return fail(buffer, start);
        }
        if (terminated)
            bytes[count] = 0;
        length = uint32_t(count);
    }
    if (seekToEnd(buffer, start) != ERROR_OKAY) {
        release();
        return fail(buffer, start);
    }
    return ERROR_OKAY;
}

// Gives the number of payload bytes that GetSize counts and Write emits. Text ends at its first
// NUL, so a payload of "1.0" and two NULs has length 5 but is written back as 3 bytes. This relies
// on the terminator that Read and SetBytes append; other payloads keep their full length, NULs
// included.
uint32_t VexanBytesAtom::heldLength() const
{
    if (!bytes)
        return 0;
    return terminated ? uint32_t(std::strlen(reinterpret_cast<const char*>(bytes))) : length;
}

uint64_t VexanBytesAtom::GetSize() const
{
    return MovAtom::GetSize() + heldLength();
}

MovAtom::Error VexanBytesAtom::Write(FileBuffer& buffer)
{
    if (MovAtom::Write(buffer) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    const uint32_t n = heldLength();
    // MovAtom::Write has already run by now, so refusing an empty box does not undo what it did to
    // the buffer.
    if (n == 0)
        return emptyWritable ? ERROR_OKAY : ERROR_ATOM_WRITE_FAILED;
    return buffer.Write(bytes, n) == GenericBuffer::ERROR_OKAY ? ERROR_OKAY : ERROR_ATOM_WRITE_FAILED;
}

void VexanBytesAtom::printBytesLine(AtomPrinter& printer, unsigned level, const char* label) const
{
    printer.indent(level + 1);
    printer.text("%s", label);
    printer.dump(level + 2, bytes, length);
}

// Text without an alternative type; an empty version may be written as a bare header.
VexanFirmwareAtom::VexanFirmwareAtom() : VexanBytesAtom(fourCC('F', 'I', 'R', 'M'), 0, true, true) {}

void VexanFirmwareAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "FIRMAtom");
    MovAtom::PrintAtom(printer, level + 1);
    // Printing with %s depends on the appended terminator and stops at the first NUL, as
    // heldLength does.
    printer.line(level + 1, "FirmwareVersion: %s", bytes ? reinterpret_cast<const char*>(bytes) : "");
    printer.end(level, "FIRMAtom");
}

VexanCameraLENSAtom::VexanCameraLENSAtom() : VexanBytesAtom(fourCC('L', 'E', 'N', 'S'), fourCC('L', 'e', 'n', 's'), false, true) {}

void VexanCameraLENSAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "LENSAtom");
    MovAtom::PrintAtom(printer, level + 1);
    // A box without payload names no vendor.
    if (bytes && length)
        printer.line(level + 1, "Lens Vendor: %c", char(bytes[0]));
    else
        printer.line(level + 1, "Lens Vendor: ");
    printer.end(level, "LENSAtom");
}

// The last argument is false, so Write fails while no identity bytes are held; the same goes for
// MUID.
VexanCameraIDAtom::VexanCameraIDAtom() : VexanBytesAtom(fourCC('C', 'A', 'M', 'E'), 0, false, false) {}

void VexanCameraIDAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "CAMEAtom");
    MovAtom::PrintAtom(printer, level + 1);
    printBytesLine(printer, level, "Camera ID: ");
    printer.end(level, "CAMEAtom");
}

// The type is three letters and a NUL, so it must be compared as a 32-bit value, not as a C
// string.
VexanCameraFOVAtom::VexanCameraFOVAtom() : VexanBytesAtom(fourCC('F', 'O', 'V', '\0'), 0, false, true) {}

void VexanCameraFOVAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "FOVAtom");
    MovAtom::PrintAtom(printer, level + 1);
    // These bytes carry no terminator, so the precision limits the output to length; an empty box
    // prints an empty string.
    printer.line(level + 1, "FOV: %.*s", int(bytes ? length : 0), bytes ? reinterpret_cast<const char*>(bytes) : "");
    printer.end(level, "FOVAtom");
}

VexanMediaUniqueIdAtom::VexanMediaUniqueIdAtom() : VexanBytesAtom(fourCC('M', 'U', 'I', 'D'), 0, false, false) {}

void VexanMediaUniqueIdAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "MUIDAtom");
    MovAtom::PrintAtom(printer, level + 1);
    printBytesLine(printer, level, "MUID: ");
    printer.end(level, "MUIDAtom");
}

// ---------------------------------------------------------------------------------------------
// VexanMarkletTagAtom

VexanMarkletTagAtom::VexanMarkletTagAtom() : MovAtom(0, fourCC('M', 'R', 'K', 'T')) {}

// Reads a 32-bit count and then that many 32-bit times, keeping the first MaxTags. The member
// count stays 0 until the tags are all in, so a read cut short among them exposes none.
MovAtom::Error VexanMarkletTagAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    if (MovAtom::ReadTyped(buffer, type) != ERROR_OKAY)
        return fail(buffer, start);
    count = 0;
    std::memset(tags, 0, sizeof tags);
    if (!fitsBuffer(buffer, start))
        return fail(buffer, start);
    const uint64_t payload = size - uint64_t(buffer.GetPosition() - start);
    uint32_t stored = 0;
    if (payload < 4 || !read32(buffer, stored)) {
        count = 0;
        return fail(buffer, start);
    }
    // A stored count of 150 gives held = 100, and the payload must then have at least 4 + 400 =
    // 404 bytes. The other 50 entries are not checked or read; seekToEnd passes over them, and a
    // later Write stores 100 as the count.
    const uint32_t held = stored < MaxTags ? stored : MaxTags;
    // The tags read must lie inside the box.
    if (4 + 4 * uint64_t(held) > payload)
        return fail(buffer, start);
    for (uint32_t i = 0; i < held; ++i) {
        if (!read32(buffer, tags[i])) {
            count = 0;
            return fail(buffer, start);
        }
    }
    count = held;
    if (seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

MovAtom::Error VexanMarkletTagAtom::Write(FileBuffer& buffer)
{
    if (MovAtom::Write(buffer) != ERROR_OKAY || !write32(buffer, count))
        return ERROR_ATOM_WRITE_FAILED;
    for (uint32_t i = 0; i < count; ++i)
        if (!write32(buffer, tags[i]))
            return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

// Adds the count field and the tags held, not those once stored in the file: three tags add 4 + 12
// = 16 bytes.
uint64_t VexanMarkletTagAtom::GetSize() const
{
    return MovAtom::GetSize() + 4 + 4 * uint64_t(count);
}

MovAtom::Error VexanMarkletTagAtom::GetTagCount(uint32_t* out) const
{
    if (out)
        *out = count;
    return ERROR_OKAY;
}

// The output is zeroed before the range check, so a bad index yields 0 along with the error. A
// null pointer is allowed and leaves just the check.
MovAtom::Error VexanMarkletTagAtom::GetTag(uint32_t index, uint32_t* milliseconds) const
{
    if (milliseconds)
        *milliseconds = 0;
    if (index >= count)
        return ERROR_INVALID_ARG;
    if (milliseconds)
        *milliseconds = tags[index];
    return ERROR_OKAY;
}

// Replaces the whole list and does not append. A count of 0 is refused, so this cannot clear the
// tags; a count of 130 keeps the first 100 and still returns ERROR_OKAY. The array must hold at
// least as many entries as are kept.
MovAtom::Error VexanMarkletTagAtom::SetTags(uint32_t n, const uint32_t* times)
{
    if (n == 0 || !times)
        return ERROR_INVALID_ARG;
    count = n < MaxTags ? n : MaxTags;
    std::memset(tags, 0, sizeof tags);
    std::memcpy(tags, times, count * sizeof(uint32_t));
    return ERROR_OKAY;
}

void VexanMarkletTagAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "Marklet Tags");
    MovAtom::PrintAtom(printer, level + 1);
    printer.line(level + 1, "COUNT: %u", count);
    for (uint32_t i = 0; i < count; ++i) {
        // The two outputs differ in layout: a string gets each tag two levels deeper, standard
        // output gets it at level 0 with a trailing space.
        if (printer.toString())
            printer.line(level + 2, "TAG: %u.%u sec", tags[i] / 1000, tags[i] % 1000);
        else
            printer.line(0, "TAG: %u.%u sec ", tags[i] / 1000, tags[i] % 1000);
    }
    printer.end(level, "Marklet Tags");
}

// ---------------------------------------------------------------------------------------------
// VexanCameraVURIAtom

VexanCameraVURIAtom::VexanCameraVURIAtom() : MovAtom(0, fourCC('V', 'U', 'R', 'I')) {}

MovAtom::Error VexanCameraVURIAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    if (MovAtom::ReadTyped(buffer, type) != ERROR_OKAY)
        return fail(buffer, start);
    // Only the 8-byte header form is accepted, leaving 24 - 8 = 16 payload bytes: 8 + 1 + 3 + 2 +
    // 2 for the fields below.
    if (size != 24 || buffer.GetPosition() - start != 8)
        return ERROR_MALFORMED_ATOM;
    // Fields go into a local first, so a read that fails halfway leaves the former values
    // untouched.
    RigInfoValues v;
    if (!read64(buffer, v.rig_primary_node_esn) || !read8(buffer, v.rig_type) || !read8(buffer, v.rig_fw[0]) ||
        !read8(buffer, v.rig_fw[1]) || !read8(buffer, v.rig_fw[2]) || !read16(buffer, v.rig_size) ||
        !read16(buffer, v.node_id))
        return fail(buffer, start);
    values = v;
    if (buffer.Seek(start + 24, 0) != GenericBuffer::ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

MovAtom::Error VexanCameraVURIAtom::Write(FileBuffer& buffer)
{
    if (MovAtom::Write(buffer) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    // The field order and widths must mirror Read, and their sum must stay at the 16 that GetSize
    // adds.
    if (!write64(buffer, values.rig_primary_node_esn) || !write8(buffer, values.rig_type) ||
        !write8(buffer, values.rig_fw[0]) || !write8(buffer, values.rig_fw[1]) || !write8(buffer, values.rig_fw[2]) ||
        !write16(buffer, values.rig_size) || !write16(buffer, values.node_id))
        return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

uint64_t VexanCameraVURIAtom::GetSize() const
{
    return MovAtom::GetSize() + 16;
}

void VexanCameraVURIAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "VURIAtom");
    MovAtom::PrintAtom(printer, level + 1);
    // The field lines go to standard output only.
    if (!printer.toString()) {
        printer.line(level + 1, "rig_primary_node_esn: %llu", (unsigned long long)values.rig_primary_node_esn);
        printer.line(level + 1, "rig_type: %u", unsigned(values.rig_type));
        printer.line(level + 1, "rig_fw: %u %u %u", unsigned(values.rig_fw[0]), unsigned(values.rig_fw[1]),
                     unsigned(values.rig_fw[2]));
        printer.line(level + 1, "rig_size: %u", unsigned(values.rig_size));
        printer.line(level + 1, "node_id: %u", unsigned(values.node_id));
    }
    printer.end(level, "VURIAtom");
}

// ---------------------------------------------------------------------------------------------
// VexanCameraVUSIAtom

VexanCameraVUSIAtom::VexanCameraVUSIAtom() : MovAtom(0, fourCC('V', 'U', 'S', 'I')) {}

MovAtom::Error VexanCameraVUSIAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    if (MovAtom::ReadTyped(buffer, type) != ERROR_OKAY)
        return fail(buffer, start);
    // The same fixed layout rule as VURI; here the 16 bytes are 8 + 4 + 2 and the 2 trailing ones.
    if (size != 24 || buffer.GetPosition() - start != 8)
        return ERROR_MALFORMED_ATOM;
    // The local starts with a shot count of 0 and nothing below sets it, so assigning it to values
    // resets that field too. The trailer is likewise stored only after a complete read.
    ShotInfoValues v;
    uint16_t last = 0;
    if (!read64(buffer, v.rig_primary_camera_esn) || !read32(buffer, v.capture_start_timstamp) ||
        !read16(buffer, v.chapter_number) || !read16(buffer, last))
        return fail(buffer, start);
    values = v;
    trailer = last;
    if (buffer.Seek(start + 24, 0) != GenericBuffer::ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

MovAtom::Error VexanCameraVUSIAtom::Write(FileBuffer& buffer)
{
    if (MovAtom::Write(buffer) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    if (!write64(buffer, values.rig_primary_camera_esn) || !write32(buffer, values.capture_start_timstamp) ||
        !write16(buffer, values.chapter_number) || !write16(buffer, trailer))
        return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

uint64_t VexanCameraVUSIAtom::GetSize() const
{
    return MovAtom::GetSize() + 16;
}

void VexanCameraVUSIAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "VUSIAtom");
    MovAtom::PrintAtom(printer, level + 1);
    // The field lines are left out of string output, as for VURI. The trailer is printed in
    // neither case.
    if (!printer.toString()) {
        printer.line(level + 1, "pelta_shot_count: %u", unsigned(values.pelta_shot_count));
        printer.line(level + 1, "rig_primary_camera_esn: %llu", (unsigned long long)values.rig_primary_camera_esn);
        printer.line(level + 1, "capture_start_timstamp: %u", values.capture_start_timstamp);
        printer.line(level + 1, "chapter_number: %u", unsigned(values.chapter_number));
    }
    printer.end(level, "VUSIAtom");
}

} // namespace MovParserLib
} // namespace Vexan
