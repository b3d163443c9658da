// Atom headers, sibling search, the error lines and the print conventions.

#include "MovParserLib/src/tests/MovTestSupport.h"

#include "atoms/MovAtom.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace Vexan::MovParserLib;
using namespace movtest;

namespace {

// An atom claiming a payload it does not write, to size headers of huge atoms.
class FakePayloadAtom : public MovAtom
{
public:
    // The stored size starts at 0, so any size found after a write was worked out from GetSize().
    FakePayloadAtom(uint64_t payload) : MovAtom(0, fourCC('f', 'a', 'k', 'e')), payload(payload) {}
    // The base part is the header, 8 or 16 bytes long, and the payload is merely added as a
    // number. Sizes beyond 4 GB can thus be tested with a 16-byte buffer.
    uint64_t GetSize() const override { return MovAtom::GetSize() + payload; }
    uint64_t payload;
};

// The size is written as given and not derived from the bytes that follow, so a case can state a
// wrong size, or 1 for the 64-bit form, whose real size is then the start of more.
Bytes header(uint32_t size32, const char* type, const Bytes& more = {})
{
    return cat({be32(size32), text(type), more});
}

} // namespace

// Runs three readers over the same bytes. They differ on a zero size: Read reports it as an error,
// ReadTyped accepts it and the full atom fails.
TEST(MovAtom, HeaderForms)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
        int read, readTyped, fullRead; // results of Read, ReadTyped('abcd'), MovFullAtom::Read
        uint64_t size;
        int64_t cursor; // after Read
    };
    // In the 64-bit case the 32-bit field is 1 and the next eight bytes give 0x100000010, so the
    // cursor stops at 8 + 8 = 16. The four bytes after the header are there for the full atom,
    // which also reads version and flags. Where a read fails, the expected cursor is 0.
    const Case cases[] = {
        {"zero size", header(0, "abcd", {0, 0, 0, 0}), MovAtom::ERROR_ZERO_SIZE_ATOM, MovAtom::ERROR_OKAY,
         MovAtom::ERROR_ATOM_READ_FAILED, 0, 0},
        {"64-bit size", header(1, "abcd", {0, 0, 0, 1, 0, 0, 0, 0x10, 1, 2, 3, 4}), MovAtom::ERROR_OKAY,
         MovAtom::ERROR_OKAY, MovAtom::ERROR_OKAY, 0x100000010ull, 16},
        {"64-bit size 0", header(1, "abcd", {0, 0, 0, 0, 0, 0, 0, 0}), MovAtom::ERROR_OKAY, MovAtom::ERROR_OKAY,
         MovAtom::ERROR_ATOM_READ_FAILED, 0, 16},
        {"32-bit size", header(12, "abcd", {9, 0, 0, 1}), MovAtom::ERROR_OKAY, MovAtom::ERROR_OKAY,
         MovAtom::ERROR_OKAY, 12, 8},
        {"cut header", Bytes{0, 0, 0, 12, 'a'}, MovAtom::ERROR_ATOM_READ_FAILED, MovAtom::ERROR_ATOM_READ_FAILED,
         MovAtom::ERROR_ATOM_READ_FAILED, 0, 0},
        {"cut 64-bit size", header(1, "abcd", {0, 0}), MovAtom::ERROR_ATOM_READ_FAILED,
         MovAtom::ERROR_ATOM_READ_FAILED, MovAtom::ERROR_ATOM_READ_FAILED, 0, 0},
    };
    for (const Case& c : cases) {
        FileBuffer b;
        fill(b, c.bytes);
        MovAtom atom;
        EXPECT_EQ(atom.Read(b), c.read) << c.what;
        EXPECT_EQ(b.GetPosition(), c.cursor) << c.what;
        if (c.read == MovAtom::ERROR_OKAY) {
            EXPECT_EQ(atom.GetStoredSize(), c.size) << c.what;
            EXPECT_EQ(atom.GetType(), fourCC('a', 'b', 'c', 'd')) << c.what;
        }
        // A successful read leaves the cursor behind the header, so each of the next readers needs
        // it set back to the start.
        b.Seek(0, 0);
        MovAtom typed;
        EXPECT_EQ(typed.ReadTyped(b, fourCC('a', 'b', 'c', 'd')), c.readTyped) << c.what;
        if (c.readTyped == MovAtom::ERROR_OKAY) {
            EXPECT_EQ(typed.GetStoredSize(), c.size) << c.what;
        }
        b.Seek(0, 0);
        MovFullAtom full;
        EXPECT_EQ(full.Read(b), c.fullRead) << c.what;
        // Holds for the 64-bit size of 0 as well: the plain header read succeeds there and ends at
        // 16, yet the failing full read must return to 0.
        if (c.fullRead != MovAtom::ERROR_OKAY) {
            EXPECT_EQ(b.GetPosition(), 0) << c.what;
        }
    }

    // A typed read of another type keeps the type found and the cursor at the start.
    FileBuffer b;
    fill(b, header(12, "moov", {0, 0, 0, 0}));
    MovAtom atom;
    EXPECT_EQ(atom.ReadTyped(b, fourCC('t', 'r', 'a', 'k')), MovAtom::ERROR_WRONG_ATOM_TYPE);
    EXPECT_EQ(atom.GetType(), fourCC('m', 'o', 'o', 'v'));
    EXPECT_EQ(b.GetPosition(), 0);
    MovFullAtom full;
    // The full atom reports a wrong type as a general read failure and not as
    // ERROR_WRONG_ATOM_TYPE, so callers cannot tell the two apart by the code.
    EXPECT_EQ(full.ReadTyped(b, fourCC('t', 'r', 'a', 'k')), MovAtom::ERROR_ATOM_READ_FAILED);
    EXPECT_EQ(b.GetPosition(), 0);
}

TEST(MovAtom, WriteSizesFromTheContent)
{
    struct Case
    {
        uint64_t payload;
        Bytes expected;
    };
    // The limit lies between the second and the last case. A payload of 0xFFFFFFFF - 8 plus 8
    // header bytes gives 0xFFFFFFFF, which still fits 32 bits. One byte more gives 0x100000000, so
    // the header grows to 16 bytes and the total becomes 0x100000008, written as the words 1 and
    // 8.
    const Case cases[] = {
        {0, cat({be32(8), text("fake")})},
        {0xFFFFFFFFull - 8, cat({be32(0xFFFFFFFF), text("fake")})},
        // Growing above 0xFFFFFFFF on the first write counts the 16-byte header at once.
        {0x100000000ull, cat({be32(1), text("fake"), be32(1), be32(16)})},
        {0xFFFFFFFFull - 7, cat({be32(1), text("fake"), be32(1), be32(16 - 8)})},
    };
    for (const Case& c : cases) {
        FakePayloadAtom atom(c.payload);
        FileBuffer b;
        // 16 bytes are enough for the longest header, as the claimed payload is not written.
        b.Init(16, nullptr);
        ASSERT_EQ(atom.Write(b), MovAtom::ERROR_OKAY) << c.payload;
        EXPECT_EQ(written(b), c.expected) << c.payload;
        EXPECT_EQ(atom.GetStoredSize(), atom.GetSize()) << c.payload;
    }
    // Shrinking back below the limit goes back to the 8-byte header.
    FakePayloadAtom atom(0x100000000ull);
    FileBuffer b;
    b.Init(16, nullptr);
    // This first write puts the atom into the 16-byte header form that the next one has to leave
    // again.
    atom.Write(b);
    atom.payload = 92;
    b.Seek(0, 0);
    ASSERT_EQ(atom.Write(b), MovAtom::ERROR_OKAY);
    // The size is 92 + 8 = 100. Just the first 8 bytes are compared because the buffer still holds
    // the rest of the longer header from the write before.
    EXPECT_EQ(Bytes(b.GetData(), b.GetData() + 8), cat({be32(100), text("fake")}));

    FileBuffer tooSmall;
    // Two bytes short of the smallest header, so the write must fail.
    tooSmall.Init(6, nullptr);
    EXPECT_EQ(atom.Write(tooSmall), MovAtom::ERROR_ATOM_WRITE_FAILED);

    // Full and dated atoms: version, flags and the two times follow the header.
    MovFullDatedAtom dated(0, fourCC('m', 'v', 'h', 'd'), 0, 0, 0, 0x0F, 0x01020304, 0x0A0B0C0D);
    FileBuffer d;
    d.Init(20, nullptr);
    ASSERT_EQ(dated.Write(d), MovAtom::ERROR_OKAY);
    // The 20 bytes are the 8-byte header, one version byte, three flag bytes and two 4-byte times,
    // creation before modification.
    EXPECT_EQ(written(d), cat({be32(20), text("mvhd"), Bytes{0, 0, 0, 0x0F}, be32(0x01020304), be32(0x0A0B0C0D)}));
    d.Seek(0, 0);
    // Starts with all fields at zero, so the values checked below must come from the buffer.
    MovFullDatedAtom back(0, 0, 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(back.ReadTyped(d, fourCC('m', 'v', 'h', 'd')), MovAtom::ERROR_OKAY);
    EXPECT_EQ(back.GetFlagsValue(), 0x0Fu);
    EXPECT_EQ(back.GetModificationTime(), 0x0A0B0C0Du);
    EXPECT_EQ(d.GetPosition(), 20);
}

TEST(MovAtom, CurrentTimeCountsFrom1904InUtc)
{
    // 2082844800 is the number of seconds from 1904 to 1970: 66 years with 17 leap days are 24107
    // days of 86400 seconds. It turns the Unix time into movie time.
    const uint64_t before = uint64_t(std::time(nullptr)) + 2082844800ull;
    const uint64_t now = GetCurrentMovTime();
    EXPECT_GE(now, before);
    // Two seconds of slack, because the clock may tick between the two readings.
    EXPECT_LE(now, before + 2);
    MovFullDatedAtom dated;
    // An atom made without arguments carries the current time in both fields.
    EXPECT_EQ(dated.GetCreationTime(), dated.GetModificationTime());
    EXPECT_GE(dated.GetCreationTime(), uint32_t(before));
}

TEST(FileBuffer, FindAtomAmongSiblings)
{
    // free covers bytes 0 to 15, so moov starts at 16. The cursor positions in the cases follow
    // from that.
    const Bytes siblings = cat({header(16, "free", Bytes(8, 0)), header(100, "moov", Bytes(92, 0))});
    struct Case
    {
        const char* what;
        Bytes bytes;
        const char* type;
        uint64_t limit;
        int result;
        int64_t cursor;
    };
    // The limit bounds where a sibling may start: 16 stops just before moov, while 1 is enough for
    // free at byte 0. The cursor after a miss depends on the cause: 16 at the limit, 8 behind the
    // header of a zero-size sibling, 0 when the type is absent. In the last case the 64-bit
    // sibling takes 8 + 8 + 8 = 24 bytes and free 16, which puts moov at 40.
    const Case cases[] = {
        {"found after a skip", siblings, "moov", 1000, MovAtom::ERROR_OKAY, 16},
        {"limit reached", siblings, "moov", 16, MovAtom::ERROR_ATOM_NOT_FOUND, 16},
        {"limit 0", siblings, "moov", 0, MovAtom::ERROR_ATOM_NOT_FOUND, 0},
        {"first sibling", siblings, "free", 1, MovAtom::ERROR_OKAY, 0},
        {"absent", siblings, "trak", 1000, MovAtom::ERROR_ATOM_NOT_FOUND, 0},
        {"zero-size sibling", cat({header(0, "junk", Bytes(8, 0)), siblings}), "moov", 1000,
         MovAtom::ERROR_ATOM_NOT_FOUND, 8},
        {"64-bit size 0", cat({header(1, "junk", Bytes(8, 0)), siblings}), "moov", 1000,
         MovAtom::ERROR_ATOM_NOT_FOUND, 0},
        {"size below the header", cat({header(4, "junk"), siblings}), "moov", 1000, MovAtom::ERROR_ATOM_NOT_FOUND, 0},
        {"64-bit size", cat({header(1, "junk", {0, 0, 0, 0, 0, 0, 0, 24}), Bytes(8, 0), siblings}), "moov", 1000,
         MovAtom::ERROR_OKAY, 40},
    };
    for (const Case& c : cases) {
        FileBuffer b;
        fill(b, c.bytes);
        EXPECT_EQ(b.FindAtom(fourCC(c.type[0], c.type[1], c.type[2], c.type[3]), c.limit), c.result) << c.what;
        EXPECT_EQ(b.GetPosition(), c.cursor) << c.what;
    }
    FileBuffer b;
    fill(b, siblings);
    // Peeking leaves the cursor alone and returns 0 when it has no type to give, be it for a zero
    // size or for fewer than the 8 bytes of a header.
    EXPECT_EQ(b.PeekAtomType(), fourCC('f', 'r', 'e', 'e'));
    EXPECT_EQ(b.GetPosition(), 0);
    fill(b, header(0, "junk"));
    EXPECT_EQ(b.PeekAtomType(), 0u);
    fill(b, {0, 0, 0, 9, 'a'});
    EXPECT_EQ(b.PeekAtomType(), 0u);
    EXPECT_EQ(b.GetPosition(), 0);
}

TEST(MovErrors, ReportedLinesOnStandardError)
{
    struct Case
    {
        uint32_t layer, code, result;
        const char* line;
    };
    // The result joins layer and code: 0x40000 and 11 give 0x4000B. An unknown code in a known
    // layer still prints a line, an unknown layer prints a bare newline, and layer 0 with code 0
    // prints nothing, whereas code 0 in layer 0x40000 prints ERROR_OKAY.
    const Case cases[] = {
        {0, 0, 0, ""},
        {0x40000, 11, 0x4000B, "MovAtom::Error  >>  ERROR_ZERO_SIZE_ATOM\n"},
        {0x30000, 42, 0x3002A, "GenericBuffer::Error  >>  Unknown error code\n"},
        {0, 9, 9, "MovParser::Error  >>  \n"},
        {0x50000, 1, 0x50001, "\n"},
        {0, 2, 2, "MovParser::Error  >>  ERROR_MISSING_MOVIE_HEADER\n"},
        {0x10000, 11, 0x1000B, "FileReader::Error  >>  ERROR_ATTEMPT_TO_READ_PAST_EOF\n"},
        {0x10000, 13, 0x1000D, "FileReader::Error  >>  Unknown error code\n"},
        {0x20000, 10, 0x2000A, "FileWriter::Error  >>  ERROR_MULTIPLE_CONCURRENT_WRITE_ON_FILE_BUFFER\n"},
        {0x30000, 8, 0x30008, "GenericBuffer::Error  >>  ERROR_MALFORMED_OBJECT\n"},
        {0x40000, 0, 0x40000, "MovAtom::Error  >>  ERROR_OKAY\n"},
    };
    for (const Case& c : cases) {
        uint32_t result = 0;
        // The result leaves the lambda by reference, as captureStderr returns the captured text.
        const std::string err = captureStderr([&] { result = reportMovError(c.layer, c.code); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(err, c.line) << std::hex << c.layer << " " << c.code;
    }
}

TEST(MovAtom, PrintsIndentedLinesToStdoutAndString)
{
    MovAtom moov(100, fourCC('m', 'o', 'o', 'v'));
    // Each indent level is one "|\t", so level 2 puts two of them in front of each line.
    const std::string expected = "|\t|\tSize: 100\n|\t|\tType: moov\n";
    EXPECT_EQ(captureStdout([&] { moov.Print(2); }), expected);
    // The string is not empty beforehand, which shows that PrintToString appends instead of
    // overwriting.
    std::string s = "x";
    moov.PrintToString(&s, 2);
    EXPECT_EQ(s, "x" + expected);
    moov.PrintToString(nullptr, 2); // nothing to do

    MovFullDatedAtom dated(20, fourCC('m', 'd', 'h', 'd'), 1, 0, 0, 0x0F, 7, 8);
    // Flags print as three two-digit hex bytes, version and times as decimal numbers. Standard
    // output and the string must get the same text.
    const std::string datedLines = "|\tSize: 20\n|\tType: mdhd\n|\tVersion: 1\n|\tFlags: 00 00 0f\n"
                                   "|\tCreation Time: 7\n|\tModification Time: 8\n";
    EXPECT_EQ(captureStdout([&] { dated.Print(1); }), datedLines);
    std::string datedString;
    dated.PrintToString(&datedString, 1);
    EXPECT_EQ(datedString, datedLines);
}
