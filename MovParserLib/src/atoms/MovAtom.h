#pragma once
// Base classes of every atom (box) of a QuickTime / ISO base media file, the error codes of the
// container library and the print conventions.
//
// An atom reads itself from a FileBuffer at its cursor, writes itself into one, computes its
// size from its content and prints itself (to standard output or into a string) as indented
// lines: "|\t" per level, a "***** <Label> Begin" line, the base lines and the own fields one
// level deeper, then "***** <Label> End". A failed read leaves the cursor where the atom started.
// Multi-byte fields are big-endian on file.

#include "FileBuffer.h"

#include <cstdint>
#include <string>

namespace Vexan {
namespace MovParserLib {

namespace MovParser {
enum Error {
    ERROR_OKAY = 0,
    ERROR_PARSER = 1,
    ERROR_MISSING_MOVIE_HEADER = 2,
    ERROR_FILE_NOT_COMPATIBLE = 3,
    ERROR_INVALID_OP = 4,
    ERROR_INVALID_ARG = 5,
    ERROR_MEM_ALLOC = 6,
    ERROR_OP_FAILED = 7,
};
}

// Layer codes a combined result carries above the code (result = layer | code).
enum MovErrorLayer : uint32_t {
    MOV_LAYER_PARSER = 0x00000,
    MOV_LAYER_FILE_READER = 0x10000,
    MOV_LAYER_FILE_WRITER = 0x20000,
    MOV_LAYER_BUFFER = 0x30000,
    MOV_LAYER_ATOM = 0x40000,
};

// Returns layer | code and, when that is not 0, writes the error's name to standard error.
uint32_t reportMovError(uint32_t layer, uint32_t code);
// One line on standard error: the layer's prefix and the code's name.
void printMovErrorName(uint32_t layer, uint32_t code);
// The same line as text (without the line feed).
std::string movErrorName(uint32_t layer, uint32_t code);
// Seconds since 1904-01-01 00:00:00 UTC.
uint64_t GetCurrentMovTime();

constexpr uint32_t fourCC(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint32_t(uint8_t(d));
}

// Writes the print lines of atoms either to standard output or into a string.
class AtomPrinter
{
public:
    explicit AtomPrinter(std::string* out) : target(out) {}

    bool toString() const { return target != nullptr; }
    void indent(unsigned level);
    void text(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // indent(level), the formatted text and a line feed.
    void line(unsigned level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void begin(unsigned level, const char* label) { line(level, "***** %s Begin", label); }
    void end(unsigned level, const char* label) { line(level, "***** %s End", label); }
    // One character of payload text; in the string form a zero byte adds nothing.
    void character(uint8_t c);
    // "%02x " per byte, 25 to a line, every line starting with indent(level), a line feed after
    // the last byte; nothing at all for no bytes.
    void dump(unsigned level, const uint8_t* bytes, uint64_t count);

private:
    std::string* target;
};

class MovAtom
{
public:
    enum Error {
        ERROR_OKAY = 0,
        ERROR_INVALID_ARG = 1,
        ERROR_INVALID_RET_VAL = 2,
        ERROR_ATOM_NOT_FOUND = 3,
        ERROR_ATOM_READ_FAILED = 4,
        ERROR_ATOM_WRITE_FAILED = 5,
        ERROR_WRONG_ATOM_TYPE = 6,
        ERROR_MEM_ALLOC = 7,
        ERROR_INVALID_OP = 8,
        ERROR_UNIMPLEMENTED_FUNCTION = 9,
        ERROR_MALFORMED_ATOM = 10,
        ERROR_ZERO_SIZE_ATOM = 11,
    };

    MovAtom() = default;
    MovAtom(uint64_t size, uint32_t type) : size(size), type(type) {}
    MovAtom(const MovAtom& other) : size(other.size), type(other.type) {}
    virtual ~MovAtom() = default;

    // The header at the cursor; a 32-bit size of 0 is refused with ERROR_ZERO_SIZE_ATOM.
    virtual Error Read(FileBuffer& buffer);
    // The header, which must carry the expected type (else ERROR_WRONG_ATOM_TYPE, cursor
    // restored); a 32-bit size of 0 is accepted as size 0.
    virtual Error ReadTyped(FileBuffer& buffer, uint32_t expected);
    // The header with the size computed by GetSize (stored), 16 bytes when above 0xFFFFFFFF.
    virtual Error Write(FileBuffer& buffer);
    virtual MovAtom& operator=(const MovAtom& other);
    virtual void Print(unsigned level) const;
    virtual void PrintToString(std::string* out, unsigned level) const;
    // The whole atom's size from its content; here the header: 16 when the stored size exceeds
    // 0xFFFFFFFF, else 8.
    virtual uint64_t GetSize() const;
    virtual uint32_t GetType() const { return type; }

    uint64_t GetStoredSize() const { return size; }

    // The lines of Print and PrintToString; for the base classes, their header lines.
    virtual void PrintAtom(AtomPrinter& printer, unsigned level) const;

protected:
    // True when the stored size covers the header read since start and the atom ends inside the
    // buffer's payload.
    bool fitsBuffer(const FileBuffer& buffer, int64_t start) const;
    // Error of a reader that failed: the cursor goes back to start.
    static Error fail(FileBuffer& buffer, int64_t start, Error error = ERROR_ATOM_READ_FAILED);
    // Moves the cursor to start + size (end of this atom).
    Error seekToEnd(FileBuffer& buffer, int64_t start) const;

    uint64_t size = 0;
    uint32_t type = 0;
};

class MovFullAtom : public MovAtom
{
public:
    MovFullAtom() = default;
    MovFullAtom(uint64_t size, uint32_t type, uint8_t version, uint8_t flag0, uint8_t flag1, uint8_t flag2)
        : MovAtom(size, type), version(version), flags{flag0, flag1, flag2}
    {
    }
    MovFullAtom(const MovFullAtom& other) = default;
    MovFullAtom& operator=(const MovFullAtom& other) = default;

    virtual MovFullAtom& CopyValues(const MovFullAtom& other);

    Error Read(FileBuffer& buffer) override;
    Error ReadTyped(FileBuffer& buffer, uint32_t expected) override;
    Error Write(FileBuffer& buffer) override;
    using MovAtom::operator=;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    uint8_t GetVersion() const { return version; }
    void SetVersion(uint8_t v) { version = v; }
    const uint8_t* GetFlags() const { return flags; }
    uint32_t GetFlagsValue() const { return uint32_t(flags[0]) << 16 | uint32_t(flags[1]) << 8 | flags[2]; }
    void SetFlags(uint8_t f0, uint8_t f1, uint8_t f2)
    {
        flags[0] = f0;
        flags[1] = f1;
        flags[2] = f2;
    }

protected:
    Error readVersionAndFlags(FileBuffer& buffer);
    Error writeVersionAndFlags(FileBuffer& buffer);

    uint8_t version = 0;
    uint8_t flags[3] = {0, 0, 0};
};

class MovFullDatedAtom : public MovFullAtom
{
public:
    MovFullDatedAtom();
    MovFullDatedAtom(uint64_t size, uint32_t type, uint8_t version, uint8_t flag0, uint8_t flag1, uint8_t flag2,
                     uint64_t creationTime, uint64_t modificationTime)
        : MovFullAtom(size, type, version, flag0, flag1, flag2), creationTime(creationTime),
          modificationTime(modificationTime)
    {
    }
    MovFullDatedAtom(const MovFullDatedAtom& other) = default;
    MovFullDatedAtom& operator=(const MovFullDatedAtom& other) = default;

    virtual MovFullDatedAtom& CopyValues(const MovFullDatedAtom& other);
    using MovFullAtom::CopyValues;

    Error Read(FileBuffer& buffer) override;
    Error ReadTyped(FileBuffer& buffer, uint32_t expected) override;
    Error Write(FileBuffer& buffer) override;
    using MovAtom::operator=;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    uint64_t GetCreationTime() const { return creationTime; }
    uint64_t GetModificationTime() const { return modificationTime; }
    void SetCreationTime(uint64_t t) { creationTime = t; }
    void SetModificationTime(uint64_t t) { modificationTime = t; }

protected:
    // The 32-bit times of this class's own layout.
    Error readTimes(FileBuffer& buffer);
    // Headers whose version 1 carries 64-bit times (movie, track and media headers): the typed
    // full-atom header, then the times in the width the version byte gives.
    Error readVersionedHeader(FileBuffer& buffer, uint32_t expected);
    // Writes the header with version 1 and 64-bit times when wide, else version 0.
    Error writeVersionedHeader(FileBuffer& buffer, bool wide);
    // Size of the header with times of that width.
    uint64_t versionedHeaderSize(bool wide) const { return MovFullAtom::GetSize() + (wide ? 16 : 8); }
    bool timesNeedVersion1() const { return creationTime > 0xFFFFFFFFull || modificationTime > 0xFFFFFFFFull; }

    // Times are held in 64 bits; the layout of this class stores their low 32 bits.
    uint64_t creationTime = 0;
    uint64_t modificationTime = 0;
};

// Whole part of a fixed-point value (truncated toward zero), as printed with "%f".
inline double fixedWholePart(int64_t value, int64_t one)
{
    return double(value / one);
}

// "Matrix: %f ..." with the whole parts of a display matrix (u, v, w are 2.30, the others 16.16).
void printMatrix(AtomPrinter& printer, unsigned level, const uint32_t matrix[9]);

// Big-endian fields at a buffer's cursor; false when the buffer has too few bytes (or room).
namespace AtomIO {
bool read8(FileBuffer& b, uint8_t& v);
bool read16(FileBuffer& b, uint16_t& v);
bool read32(FileBuffer& b, uint32_t& v);
bool read64(FileBuffer& b, uint64_t& v);
bool write8(FileBuffer& b, uint8_t v);
bool write16(FileBuffer& b, uint16_t v);
bool write32(FileBuffer& b, uint32_t v);
bool write64(FileBuffer& b, uint64_t v);
} // namespace AtomIO

} // namespace MovParserLib
} // namespace Vexan
