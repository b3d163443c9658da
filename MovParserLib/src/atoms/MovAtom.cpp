/*
 * Reads, writes, sizes and prints the header fields that atoms share, and turns layer and code
 * pairs into error text. Each class level handles its own bytes after its base class: size and
 * type, then version and flags, then the two times. A read remembers its starting cursor and
 * returns there on failure, so a caller can try again from the same place. A write asks the
 * virtual GetSize for the whole atom first, because the size field precedes the content; the
 * content must therefore be final before Write is called. The stored size also decides whether the
 * header takes 8 or 16 bytes.
 */
#include "atoms/MovAtom.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace Vexan {
namespace MovParserLib {

// ---------------------------------------------------------------------------------------------
// Big-endian fields

namespace AtomIO {

bool read8(FileBuffer& b, uint8_t& v)
{
    return b.Read(&v, 1) == GenericBuffer::ERROR_OKAY;
}

// On a short read v keeps its old value, as in the wider readers below, so callers must test the
// result before using it.
bool read16(FileBuffer& b, uint16_t& v)
{
    uint8_t x[2];
    if (b.Read(x, 2) != GenericBuffer::ERROR_OKAY)
        return false;
    v = uint16_t(x[0] << 8 | x[1]);
    return true;
}

bool read32(FileBuffer& b, uint32_t& v)
{
    uint8_t x[4];
    if (b.Read(x, 4) != GenericBuffer::ERROR_OKAY)
        return false;
    // Each byte that moves up by 16 or 24 is widened to unsigned first; a plain uint8_t would
    // become a signed int, and a top byte of 0x80 or more would be shifted into its sign bit.
    // Bytes 00 00 01 02 give 258.
    v = uint32_t(x[0]) << 24 | uint32_t(x[1]) << 16 | uint32_t(x[2]) << 8 | x[3];
    return true;
}

bool read64(FileBuffer& b, uint64_t& v)
{
    uint8_t x[8];
    if (b.Read(x, 8) != GenericBuffer::ERROR_OKAY)
        return false;
    v = 0;
    for (uint8_t c : x)
        v = v << 8 | c;
    return true;
}

bool write8(FileBuffer& b, uint8_t v)
{
    return b.Write(&v, 1) == GenericBuffer::ERROR_OKAY;
}

bool write16(FileBuffer& b, uint16_t v)
{
    const uint8_t x[2] = {uint8_t(v >> 8), uint8_t(v)};
    return b.Write(x, 2) == GenericBuffer::ERROR_OKAY;
}

bool write32(FileBuffer& b, uint32_t v)
{
    const uint8_t x[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    return b.Write(x, 4) == GenericBuffer::ERROR_OKAY;
}

bool write64(FileBuffer& b, uint64_t v)
{
    uint8_t x[8];
    // Fills the array from the last byte backwards, taking the low byte of v each time, so the
    // highest byte ends up first.
    for (int i = 7; i >= 0; --i) {
        x[i] = uint8_t(v);
        v >>= 8;
    }
    return b.Write(x, 8) == GenericBuffer::ERROR_OKAY;
}

} // namespace AtomIO

using namespace AtomIO;

// ---------------------------------------------------------------------------------------------
// Error names

namespace {

// The name tables are indexed directly by error code, so their order must follow the numeric
// values of the matching enum; an entry inserted in the middle would shift each name after it.
const char* const parserNames[] = {"ERROR_OKAY", "ERROR_PARSER", "ERROR_MISSING_MOVIE_HEADER",
                                   "ERROR_FILE_NOT_COMPATIBLE", "ERROR_INVALID_OP", "ERROR_INVALID_ARG",
                                   "ERROR_MEM_ALLOC", "ERROR_OP_FAILED"};
const char* const readerNames[] = {"ERROR_OKAY", "ERROR_FILE_PATH", "ERROR_FILE_OPEN", "ERROR_FILE_READ",
                                   "ERROR_FILE_POSITION", "ERROR_READ_FAILED", "ERROR_READ_IN_PROGRESS",
                                   "ERROR_BUFFER_ALLOC", "ERROR_GENERAL_ALLOC", "ERROR_WAITING_ON_NONREQUEST",
                                   "ERROR_MULTIPLE_CONCURRENT_READ_ON_FILE_BUFFER",
                                   "ERROR_ATTEMPT_TO_READ_PAST_EOF", "ERROR_BAD_MESSAGE"};
const char* const writerNames[] = {"ERROR_OKAY", "ERROR_FILE_PATH", "ERROR_FILE_OPEN", "ERROR_FILE_WRITE",
                                   "ERROR_FILE_POSITION", "ERROR_WRITE_FAILED", "ERROR_WRITE_IN_PROGRESS",
                                   "ERROR_BUFFER_ALLOC", "ERROR_GENERAL_ALLOC", "ERROR_WAITING_ON_NONREQUEST",
                                   "ERROR_MULTIPLE_CONCURRENT_WRITE_ON_FILE_BUFFER", "ERROR_BAD_MESSAGE"};
const char* const bufferNames[] = {"ERROR_OKAY", "ERROR_MEM_ALLOC", "ERROR_ALLOCATOR_EXISTS",
                                   "ERROR_BUFFER_EMPTY", "ERROR_BUFFER_FULL", "ERROR_BUFFER_OVER_FLOW",
                                   "ERROR_BUFFER_UNDER_FLOW", "ERROR_INVALID_ARG", "ERROR_MALFORMED_OBJECT"};
const char* const atomNames[] = {"ERROR_OKAY", "ERROR_INVALID_ARG", "ERROR_INVALID_RET_VAL",
                                 "ERROR_ATOM_NOT_FOUND", "ERROR_ATOM_READ_FAILED", "ERROR_ATOM_WRITE_FAILED",
                                 "ERROR_WRONG_ATOM_TYPE", "ERROR_MEM_ALLOC", "ERROR_INVALID_OP",
                                 "ERROR_UNIMPLEMENTED_FUNCTION", "ERROR_MALFORMED_ATOM", "ERROR_ZERO_SIZE_ATOM"};

// N is deduced from the table passed in, so the bounds check follows a table's length without a
// separate count to maintain.
template <size_t N>
std::string nameIn(const char* prefix, const char* const (&names)[N], uint32_t code)
{
    return std::string(prefix) + (code < N ? names[code] : "Unknown error code");
}

} // namespace

// The layer selects prefix and table: layer 0x40000 with code 6 gives "MovAtom::Error  >>
// ERROR_WRONG_ATOM_TYPE". The fallbacks differ: an unlisted parser code leaves only the prefix, an
// unlisted code of another known layer reads "Unknown error code", and an unknown layer gives an
// empty string.
std::string movErrorName(uint32_t layer, uint32_t code)
{
    // Parser codes use layer 0, and any other value below 0x10000 is also treated as the parser
    // layer.
    if (layer < 0x10000)
        return std::string("MovParser::Error  >>  ") + (code < 8 ? parserNames[code] : "");
    switch (layer) {
    case MOV_LAYER_FILE_READER:
        return nameIn("FileReader::Error  >>  ", readerNames, code);
    case MOV_LAYER_FILE_WRITER:
        return nameIn("FileWriter::Error  >>  ", writerNames, code);
    case MOV_LAYER_BUFFER:
        return nameIn("GenericBuffer::Error  >>  ", bufferNames, code);
    case MOV_LAYER_ATOM:
        return nameIn("MovAtom::Error  >>  ", atomNames, code);
    default:
        return std::string();
    }
}

void printMovErrorName(uint32_t layer, uint32_t code)
{
    const std::string text = movErrorName(layer, code);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

// The layers occupy bits above the low 16, so the OR keeps both parts readable: 0x40000 and 6
// become 0x40006. A nonzero layer with code 0 is still printed and still returns a nonzero result.
uint32_t reportMovError(uint32_t layer, uint32_t code)
{
    if (layer != 0 || code != 0)
        printMovErrorName(layer, code);
    return layer | code;
}

// The offset covers 66 years with 17 leap days: 24107 days of 86400 seconds.
uint64_t GetCurrentMovTime()
{
    // 1904-01-01 00:00:00 UTC lies 2082844800 seconds before the Unix epoch.
    return uint64_t(std::time(nullptr)) + 2082844800ull;
}

// ---------------------------------------------------------------------------------------------
// Printing

void AtomPrinter::indent(unsigned level)
{
    for (unsigned i = 0; i < level; ++i) {
        if (target)
            target->append("|\t");
        else
            std::fputs("|\t", stdout);
    }
}

// The string form first formats into a stack buffer and falls back to a heap string only for
// longer results. An empty result or a formatting error appends nothing.
void AtomPrinter::text(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    if (target) {
        char small[512];
        va_list copy;
        // The first vsnprintf consumes the list it is given, so it works on a copy and args stays
        // usable for a second pass.
        va_copy(copy, args);
        const int n = std::vsnprintf(small, sizeof small, format, copy);
        va_end(copy);
        // n does not count the terminating zero, so at most 511 characters fit here; at 512 the
        // output was cut and must be formatted again.
        if (n > 0 && size_t(n) < sizeof small) {
            target->append(small, size_t(n));
        } else if (n > 0) {
            // One extra byte gives vsnprintf room for its terminator; only the n text characters
            // are appended afterwards.
            std::string big(size_t(n) + 1, '\0');
            std::vsnprintf(&big[0], big.size(), format, args);
            target->append(big.data(), size_t(n));
        }
    } else {
        std::vprintf(format, args);
    }
    va_end(args);
}

// Repeats the two-pass formatting of text because a variadic function cannot hand its arguments on
// to another one. The line feed is added even when the formatted text is empty.
void AtomPrinter::line(unsigned level, const char* format, ...)
{
    indent(level);
    va_list args;
    va_start(args, format);
    if (target) {
        char small[512];
        va_list copy;
        va_copy(copy, args);
        const int n = std::vsnprintf(small, sizeof small, format, copy);
        va_end(copy);
        if (n > 0 && size_t(n) < sizeof small) {
            target->append(small, size_t(n));
        } else if (n > 0) {
            std::string big(size_t(n) + 1, '\0');
            std::vsnprintf(&big[0], big.size(), format, args);
            target->append(big.data(), size_t(n));
        }
        target->push_back('\n');
    } else {
        std::vprintf(format, args);
        std::fputc('\n', stdout);
    }
    va_end(args);
}

void AtomPrinter::character(uint8_t c)
{
    if (target) {
        if (c != 0)
            target->push_back(char(c));
    } else {
        std::fputc(c, stdout);
    }
}

void AtomPrinter::dump(unsigned level, const uint8_t* bytes, uint64_t count)
{
    if (!bytes)
        return;
    for (uint64_t i = 0; i < count; ++i) {
        // Line breaks are placed before bytes 25, 50 and so on, not after each full line, so
        // exactly 25 bytes yield one line and 26 yield two, with no blank line at the end.
        if (i % 25 == 0) {
            if (i > 0)
                text("\n");
            indent(level);
        }
        text("%02x ", bytes[i]);
    }
    if (count > 0)
        text("\n");
}

// ---------------------------------------------------------------------------------------------
// MovAtom

MovAtom::Error MovAtom::fail(FileBuffer& buffer, int64_t start, Error error)
{
    buffer.Seek(start, 0);
    return error;
}

// Call it after the header has been read, since the distance from start to the cursor is taken as
// the header length. With start 100, cursor 108 and 120 bytes of data, a size of 20 fits, 21 runs
// past the end and 7 is smaller than the header itself.
bool MovAtom::fitsBuffer(const FileBuffer& buffer, int64_t start) const
{
    const int64_t header = buffer.GetPosition() - start;
    if (header < 0 || size < uint64_t(header))
        return false;
    return size <= uint64_t(buffer.GetDataSize() - start);
}

MovAtom::Error MovAtom::seekToEnd(FileBuffer& buffer, int64_t start) const
{
    // The size comes from the file and may be any 64-bit value, so it is compared with the room
    // left above start before the signed addition, which could otherwise overflow.
    if (size > uint64_t(INT64_MAX - start) || buffer.Seek(start + int64_t(size), 0) != GenericBuffer::ERROR_OKAY)
        return ERROR_ATOM_READ_FAILED;
    return ERROR_OKAY;
}

// On success the cursor stands just behind the header, 8 or 16 bytes after start, and size holds
// the length of the whole atom including that header.
MovAtom::Error MovAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    uint32_t size32 = 0, t = 0;
    if (!read32(buffer, size32))
        return fail(buffer, start);
    // Checked before the type is read, so a zero size leaves both type and size as they were.
    if (size32 == 0)
        return fail(buffer, start, ERROR_ZERO_SIZE_ATOM);
    if (!read32(buffer, t))
        return fail(buffer, start);
    type = t;
    // A 32-bit size of 1 is a marker, not a length: the real size follows the type as a 64-bit
    // field.
    if (size32 == 1) {
        uint64_t s = 0;
        if (!read64(buffer, s))
            return fail(buffer, start);
        size = s;
    } else {
        size = size32;
    }
    return ERROR_OKAY;
}

MovAtom::Error MovAtom::ReadTyped(FileBuffer& buffer, uint32_t expected)
{
    const int64_t start = buffer.GetPosition();
    uint32_t size32 = 0, t = 0;
    if (!read32(buffer, size32) || !read32(buffer, t))
        return fail(buffer, start);
    // Stored before the comparison, so after ERROR_WRONG_ATOM_TYPE the object holds the type found
    // in the buffer while its size is unchanged.
    type = t;
    if (t != expected)
        return fail(buffer, start, ERROR_WRONG_ATOM_TYPE);
    if (size32 == 1) {
        uint64_t s = 0;
        if (!read64(buffer, s))
            return fail(buffer, start);
        size = s;
    } else {
        size = size32;
    }
    return ERROR_OKAY;
}

// GetSize is virtual, so even when a derived class calls this base version, the size written is
// that of the complete derived atom.
MovAtom::Error MovAtom::Write(FileBuffer& buffer)
{
    // The header length follows the size, so an atom that first grows above 0xFFFFFFFF (or
    // shrinks below it) is sized once more with its new header.
    size = GetSize();
    // With 0xFFFFFFFC content bytes and a small stored size, the first pass gives 0x100000004 with
    // an 8-byte header; that stored value switches the header to 16 bytes, and the second pass
    // gives 0x10000000C.
    const uint64_t again = GetSize();
    if (again != size)
        size = again;
    const bool large = size > 0xFFFFFFFFull;
    if (!write32(buffer, large ? 1u : uint32_t(size)) || !write32(buffer, type))
        return ERROR_ATOM_WRITE_FAILED;
    if (large && !write64(buffer, size))
        return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

// Copies the header fields only; content held by a derived class is not touched through this
// operator.
MovAtom& MovAtom::operator=(const MovAtom& other)
{
    if (this != &other) {
        size = other.size;
        type = other.type;
    }
    return *this;
}

// Depends on the size stored by the last read, write or copy, not on the content, so a newly built
// atom with size 0 counts 8 bytes. The longer form adds the 64-bit size field.
uint64_t MovAtom::GetSize() const
{
    return size > 0xFFFFFFFFull ? 16 : 8;
}

void MovAtom::Print(unsigned level) const
{
    AtomPrinter printer(nullptr);
    PrintAtom(printer, level);
}

void MovAtom::PrintToString(std::string* out, unsigned level) const
{
    if (!out)
        return;
    AtomPrinter printer(out);
    PrintAtom(printer, level);
}

void MovAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.line(level, "Size: %llu", (unsigned long long)size);
    printer.indent(level);
    printer.text("Type: ");
    // Prints the type as four characters, highest byte first, which is the order fourCC packs them
    // in.
    for (int shift = 24; shift >= 0; shift -= 8)
        printer.text("%c", char(type >> shift));
    printer.text("\n");
}

// ---------------------------------------------------------------------------------------------
// MovFullAtom

MovFullAtom& MovFullAtom::CopyValues(const MovFullAtom& other)
{
    if (this != &other) {
        size = other.size;
        type = other.type;
        version = other.version;
        flags[0] = other.flags[0];
        flags[1] = other.flags[1];
        flags[2] = other.flags[2];
    }
    return *this;
}

// Reads the four bytes in one go, so version and flags change together or not at all. It does not
// move the cursor back on failure; the callers do that.
MovAtom::Error MovFullAtom::readVersionAndFlags(FileBuffer& buffer)
{
    uint8_t x[4];
    if (buffer.Read(x, 4) != GenericBuffer::ERROR_OKAY)
        return ERROR_ATOM_READ_FAILED;
    version = x[0];
    flags[0] = x[1];
    flags[1] = x[2];
    flags[2] = x[3];
    return ERROR_OKAY;
}

MovAtom::Error MovFullAtom::writeVersionAndFlags(FileBuffer& buffer)
{
    const uint8_t x[4] = {version, flags[0], flags[1], flags[2]};
    return buffer.Write(x, 4) == GenericBuffer::ERROR_OKAY ? ERROR_OKAY : ERROR_ATOM_WRITE_FAILED;
}

// The base call is qualified so that it reads just the 8 or 16 header bytes rather than
// dispatching to a derived reader. Any failure, including a zero size, reaches the caller as
// ERROR_ATOM_READ_FAILED.
MovAtom::Error MovFullAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    if (MovAtom::Read(buffer) != ERROR_OKAY || readVersionAndFlags(buffer) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

// As in Read, the base error is replaced: a type mismatch is reported here as
// ERROR_ATOM_READ_FAILED, though type still holds the value that was found.
MovAtom::Error MovFullAtom::ReadTyped(FileBuffer& buffer, uint32_t expected)
{
    const int64_t start = buffer.GetPosition();
    if (MovAtom::ReadTyped(buffer, expected) != ERROR_OKAY || readVersionAndFlags(buffer) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

MovAtom::Error MovFullAtom::Write(FileBuffer& buffer)
{
    if (MovAtom::Write(buffer) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    return writeVersionAndFlags(buffer);
}

uint64_t MovFullAtom::GetSize() const
{
    return MovAtom::GetSize() + 4;
}

void MovFullAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    MovAtom::PrintAtom(printer, level);
    printer.line(level, "Version: %d", int(version));
    printer.line(level, "Flags: %02x %02x %02x", flags[0], flags[1], flags[2]);
}

// ---------------------------------------------------------------------------------------------
// MovFullDatedAtom

MovFullDatedAtom::MovFullDatedAtom()
{
    // Cut to 32 bits, so a new atom starts with times that do not call for the version 1 layout.
    // The clock is read once to make both times equal.
    creationTime = uint32_t(GetCurrentMovTime());
    modificationTime = creationTime;
}

MovFullDatedAtom& MovFullDatedAtom::CopyValues(const MovFullDatedAtom& other)
{
    if (this != &other) {
        MovFullAtom::CopyValues(other);
        creationTime = other.creationTime;
        modificationTime = other.modificationTime;
    }
    return *this;
}

MovAtom::Error MovFullDatedAtom::readTimes(FileBuffer& buffer)
{
    // Locals hold the values until both reads succeed, so a failure never leaves one new time
    // beside one old.
    uint32_t c = 0, m = 0;
    if (!read32(buffer, c) || !read32(buffer, m))
        return ERROR_ATOM_READ_FAILED;
    creationTime = c;
    modificationTime = m;
    return ERROR_OKAY;
}

MovAtom::Error MovFullDatedAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    if (MovFullAtom::Read(buffer) != ERROR_OKAY || readTimes(buffer) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

MovAtom::Error MovFullDatedAtom::ReadTyped(FileBuffer& buffer, uint32_t expected)
{
    const int64_t start = buffer.GetPosition();
    if (MovFullAtom::ReadTyped(buffer, expected) != ERROR_OKAY || readTimes(buffer) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

MovAtom::Error MovFullDatedAtom::Write(FileBuffer& buffer)
{
    if (MovFullAtom::Write(buffer) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    // Only the low 32 bits are stored; larger times need writeVersionedHeader with wide set.
    if (!write32(buffer, uint32_t(creationTime)) || !write32(buffer, uint32_t(modificationTime)))
        return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

MovAtom::Error MovFullDatedAtom::readVersionedHeader(FileBuffer& buffer, uint32_t expected)
{
    const int64_t start = buffer.GetPosition();
    // Uses the MovFullAtom reader on purpose: this class's own ReadTyped would already consume 8
    // bytes as 32-bit times before the version could be examined.
    if (MovFullAtom::ReadTyped(buffer, expected) != ERROR_OKAY)
        return fail(buffer, start);
    // Only version 1 selects 64-bit times; any other version value is read with the 32-bit layout.
    if (version == 1) {
        uint64_t c = 0, m = 0;
        if (!read64(buffer, c) || !read64(buffer, m))
            return fail(buffer, start);
        creationTime = c;
        modificationTime = m;
    } else if (readTimes(buffer) != ERROR_OKAY) {
        return fail(buffer, start);
    }
    return ERROR_OKAY;
}

MovAtom::Error MovFullDatedAtom::writeVersionedHeader(FileBuffer& buffer, bool wide)
{
    // Must be set before the header is written, since the version byte goes out with it. The size
    // field goes out then too, so the derived GetSize has to count the times in the same width, 16
    // bytes when wide and 8 otherwise.
    version = wide ? 1 : 0;
    if (MovFullAtom::Write(buffer) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    const bool ok = wide ? (write64(buffer, creationTime) && write64(buffer, modificationTime))
                         : (write32(buffer, uint32_t(creationTime)) && write32(buffer, uint32_t(modificationTime)));
    return ok ? ERROR_OKAY : ERROR_ATOM_WRITE_FAILED;
}

void printMatrix(AtomPrinter& printer, unsigned level, const uint32_t m[9])
{
    // The cast to int32_t restores the sign: 0xFFFF0000 is -65536 and prints as -1.000000.
    // Fractions are dropped, so 0x00018000, which is 1.5 in 16.16, prints as 1.000000.
    auto v = [m](int i) {
        // The third column of each row has 30 fraction bits, so 0x40000000 stands for 1 there but
        // for 16384 in the other places.
        const int64_t one = (i == 2 || i == 5 || i == 8) ? (int64_t(1) << 30) : 65536;
        return fixedWholePart(int32_t(m[i]), one);
    };
    printer.line(level, "Matrix: %f %f %f %f %f %f %f %f %f", v(0), v(1), v(2), v(3), v(4), v(5), v(6), v(7), v(8));
}

// Counts two 32-bit times; headers that may carry 64-bit times use versionedHeaderSize instead.
uint64_t MovFullDatedAtom::GetSize() const
{
    return MovFullAtom::GetSize() + 8;
}

void MovFullDatedAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    MovFullAtom::PrintAtom(printer, level);
    // Times are printed as raw seconds since 1904, not as calendar dates.
    printer.line(level, "Creation Time: %llu", (unsigned long long)creationTime);
    printer.line(level, "Modification Time: %llu", (unsigned long long)modificationTime);
}

} // namespace MovParserLib
} // namespace Vexan
