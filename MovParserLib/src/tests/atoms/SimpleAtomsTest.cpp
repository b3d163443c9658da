// ftyp, mdat prefix, free, wide and the atoms kept unparsed.

#include "MovParserLib/src/tests/MovTestSupport.h"

#include "atoms/SimpleAtoms.h"
#include "atoms/UnparsedAtom.h"

#include <gtest/gtest.h>

using namespace Vexan::MovParserLib;
using namespace movtest;

namespace {

// Writes the atom into a new buffer of room bytes and returns what was written. The check inside
// does not stop the calling test, so a failed write also shows up in the caller's byte comparison.
Bytes writeAtom(MovAtom& atom, uint64_t room)
{
    FileBuffer b;
    b.Init(room, nullptr);
    EXPECT_EQ(atom.Write(b), MovAtom::ERROR_OKAY);
    return written(b);
}

} // namespace

TEST(SimpleAtoms, DefaultFtypAndWideBytes)
{
    FtypAtom ftyp;
    // The size is 8 of header, 4 of major brand, 4 of version and four brand slots of 4, giving
    // 32. Unused slots are written as zeros, so the size does not depend on how many brands are
    // set.
    EXPECT_EQ(writeAtom(ftyp, 64), cat({be32(32), text("ftyp"), text("qt  "), be32(1), text("qt  "), Bytes(12, 0)}));
    ftyp.SetMajorBrand(fourCC('i', 's', 'o', 'm'));
    ftyp.SetCompatibleBrands(fourCC('i', 's', 'o', 'm'), fourCC('m', 'p', '4', '2'), 0, 7);
    EXPECT_EQ(writeAtom(ftyp, 64), cat({be32(32), text("ftyp"), text("isom"), be32(1), text("isommp42"), be32(0), be32(7)}));

    // Only the header of an existing ftyp is read.
    FileBuffer b;
    fill(b, cat({be32(20), text("ftyp"), text("mp42"), be32(0), text("mp42")}));
    FtypAtom read;
    ASSERT_EQ(read.Read(b), MovAtom::ERROR_OKAY);
    EXPECT_EQ(read.GetStoredSize(), 20u);
    // The file says mp42, but the brand is still the default and the cursor stands at 8. Whoever
    // reads on must skip the remaining 12 bytes using the stored size.
    EXPECT_EQ(read.GetMajorBrand(), fourCC('q', 't', ' ', ' '));
    EXPECT_EQ(b.GetPosition(), 8);

    WideAtom wide;
    EXPECT_EQ(writeAtom(wide, 8), cat({be32(8), text("wide")}));

    FileBuffer small;
    // One byte less than the 32 needed, so the write must fail.
    small.Init(31, nullptr);
    EXPECT_EQ(ftyp.Write(small), MovAtom::ERROR_ATOM_WRITE_FAILED);
}

TEST(SimpleAtoms, FreeAtomZeros)
{
    struct Case
    {
        uint64_t total, payload;
    };
    for (const Case& c : {Case{8, 0}, Case{300, 292}, Case{264, 256}, Case{9, 1}, Case{520, 512}}) {
        FreeAtom atom(c.total);
        EXPECT_EQ(atom.GetPayloadSize(), c.payload);
        // The buffer is 10 bytes larger than the atom, which shows that the write stops at the
        // atom's own size.
        EXPECT_EQ(writeAtom(atom, c.total + 10), cat({be32(uint32_t(c.total)), text("free"), Bytes(c.payload, 0)}));
    }
    // A total above 32 bits needs the 16-byte header with a 64-bit size, so the payload is
    // 0x100000010 - 16 = 0x100000000. The atom is not written here, as that would take over 4 GB.
    FreeAtom huge(0x100000010ull);
    EXPECT_EQ(huge.GetPayloadSize(), 0x100000000ull);
    EXPECT_EQ(huge.GetSize(), 0x100000010ull);

    FreeAtom atom(100);
    // The constructor accepts a total of 8 with an empty payload, but SetSize needs at least one
    // payload byte, so 9 is the smallest it takes. A refused call leaves the size at 100.
    EXPECT_EQ(atom.SetSize(8), MovAtom::ERROR_INVALID_ARG);
    EXPECT_EQ(atom.GetStoredSize(), 100u);
    EXPECT_EQ(atom.SetSize(9), MovAtom::ERROR_OKAY);
    EXPECT_EQ(atom.GetPayloadSize(), 1u);
    FreeAtom copy(atom);
    EXPECT_EQ(copy.GetType(), fourCC('f', 'r', 'e', 'e'));
    EXPECT_EQ(copy.GetPayloadSize(), 1u);

    FileBuffer tight;
    // Room for the header and 291 of the 292 payload bytes, one short.
    tight.Init(8 + 291, nullptr);
    FreeAtom big(300);
    EXPECT_EQ(big.Write(tight), MovAtom::ERROR_ATOM_WRITE_FAILED);

    FreeAtom three(11);
    // The three zero payload bytes print as three spaces.
    const std::string expected = "***** FreeAtom Begin\n|\tSize: 11\n|\tType: free\n|\tFree Payload Size: 3\n"
                                 "|\t|\t   \n***** FreeAtom End\n";
    EXPECT_EQ(captureStdout([&] { three.Print(0); }), expected);
    std::string s;
    three.PrintToString(&s, 0);
    EXPECT_EQ(s, expected);
}

TEST(SimpleAtoms, MdatPrefixWritesItsStoredSize)
{
    MdatAtomPrefix large(0x100000000ull);
    // A size above 32 bits is written as the marker 1, the type, then the 64-bit size with its
    // high word first. Just the prefix is written, never the media data.
    EXPECT_EQ(writeAtom(large, 16), cat({be32(1), text("mdat"), be32(1), be32(0)}));
    MdatAtomPrefix small(8);
    // Growing the size from 8 to 1000 is refused and the old value stays.
    EXPECT_EQ(small.SetSize(1000), MovAtom::ERROR_INVALID_ARG);
    EXPECT_EQ(small.GetStoredSize(), 8u);
    // 0xFFFFFFFF is the largest size that still fits the 8-byte form. Starting from it, a smaller
    // size can be set later and the prefix keeps its length, so it can be written over the first
    // one.
    MdatAtomPrefix provisional(0xFFFFFFFFull);
    EXPECT_EQ(writeAtom(provisional, 16), cat({be32(0xFFFFFFFF), text("mdat")}));
    EXPECT_EQ(provisional.SetSize(5), MovAtom::ERROR_OKAY);
    EXPECT_EQ(writeAtom(provisional, 16), cat({be32(5), text("mdat")}));
}

TEST(UnparsedAtom, KeepsTheRawPayload)
{
    const Bytes atomBytes = cat({be32(14), text("XYZW"), text("abcdef")});
    FileBuffer b;
    // A second atom follows, so position 14 (8 + 6) shows that the read ends with its own atom.
    fill(b, cat({atomBytes, be32(8), text("next")}));
    UnparsedAtom atom;
    ASSERT_EQ(atom.Read(b), MovAtom::ERROR_OKAY);
    EXPECT_EQ(b.GetPosition(), 14);
    EXPECT_EQ(atom.GetPayloadSize(), 6u);
    EXPECT_EQ(writeAtom(atom, 20), atomBytes);

    UnparsedAtom copy(atom), assigned;
    assigned = atom;
    // Different pointers show that the copy owns its own payload, so neither atom depends on the
    // other's lifetime.
    EXPECT_NE(copy.GetPayload(), atom.GetPayload());
    EXPECT_EQ(writeAtom(copy, 20), atomBytes);
    EXPECT_EQ(writeAtom(assigned, 20), atomBytes);

    uint64_t size = 0;
    uint8_t out[6] = {};
    // A buffer of 5 is too small for 6 bytes, and nothing is copied, not even a part. A null
    // buffer asks for the size alone, so a caller can query first, allocate, then call again; the
    // size pointer is required.
    EXPECT_EQ(atom.GetData(out, 5, &size), MovAtom::ERROR_INVALID_ARG);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(atom.GetData(nullptr, 0, &size), MovAtom::ERROR_OKAY);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(atom.GetData(out, 6, nullptr), MovAtom::ERROR_INVALID_ARG);
    EXPECT_EQ(atom.GetData(out, 6, &size), MovAtom::ERROR_OKAY);
    EXPECT_EQ(out[5], 'f');
}

TEST(UnparsedAtom, RefusesSizesOutsideTheAtomOrBuffer)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
        int result;
    };
    // A 32-bit size of zero has its own error code, while the other bad sizes share one. A 32-bit
    // size of 1 announces a 64-bit size and a 16-byte header, so 12 is too small there. The last
    // size, 0x7FFFFFFF00000000, is close to the signed 64-bit limit, where adding it to a position
    // could overflow.
    const Case cases[] = {
        {"zero size", cat({be32(0), text("XYZW"), Bytes(8, 1)}), MovAtom::ERROR_ZERO_SIZE_ATOM},
        {"size below the header", cat({be32(5), text("XYZW"), Bytes(8, 1)}), MovAtom::ERROR_ATOM_READ_FAILED},
        {"64-bit size 0", cat({be32(1), text("XYZW"), Bytes(8, 0)}), MovAtom::ERROR_ATOM_READ_FAILED},
        {"64-bit size below its header", cat({be32(1), text("XYZW"), be32(0), be32(12), Bytes(8, 0)}),
         MovAtom::ERROR_ATOM_READ_FAILED},
        {"past the buffer", cat({be32(100), text("XYZW"), Bytes(8, 1)}), MovAtom::ERROR_ATOM_READ_FAILED},
        {"huge 64-bit size", cat({be32(1), text("XYZW"), be32(0x7FFFFFFF), be32(0), Bytes(8, 1)}),
         MovAtom::ERROR_ATOM_READ_FAILED},
    };
    for (const Case& c : cases) {
        FileBuffer b;
        fill(b, c.bytes);
        UnparsedAtom atom;
        EXPECT_EQ(atom.Read(b), c.result) << c.what;
        EXPECT_EQ(b.GetPosition(), 0) << c.what;
        // After a refused read the atom holds no payload.
        EXPECT_EQ(atom.GetPayload(), nullptr) << c.what;
    }
}

TEST(UnparsedAtom, PrintsThePayloadAsText)
{
    const Bytes payload = text("0123456789012345678901234abcde"); // 30 characters
    FileBuffer b;
    fill(b, cat({be32(38), text("XYZW"), payload}));
    UnparsedAtom plain;
    ASSERT_EQ(plain.Read(b), MovAtom::ERROR_OKAY);
    const std::string head = "|\t***** UnparsedAtom Begin\n|\t|\tSize: 38\n|\t|\tType: ";
    const std::string fields = "\n|\t|\tDataSize: 30\n|\t|\tData: \n";
    // Payload text is broken after 25 characters, so 30 characters give lines of 25 and 5, one
    // level deeper than the fields.
    EXPECT_EQ(captureStdout([&] { plain.Print(1); }),
              head + "XYZW" + fields + "|\t|\t|\t0123456789012345678901234\n|\t|\t|\tabcde\n|\t***** UnparsedAtom End\n");

    fill(b, cat({be32(38), text("meta"), payload}));
    UnparsedAtom meta;
    ASSERT_EQ(meta.Read(b), MovAtom::ERROR_OKAY);
    // For type meta the payload is not broken at 25 characters and stays on one line.
    const std::string metaText = head + "meta" + fields + "|\t|\t|\t0123456789012345678901234abcde\n|\t***** UnparsedAtom End\n";
    EXPECT_EQ(captureStdout([&] { meta.Print(1); }), metaText);
    std::string s;
    meta.PrintToString(&s, 1);
    EXPECT_EQ(s, metaText);

    // A line feed in the payload starts an indented line; a zero byte adds nothing to the string.
    fill(b, cat({be32(14), text("XYZW"), Bytes{'a', '\n', 'b', 0, 'c', '\n'}}));
    UnparsedAtom lines;
    ASSERT_EQ(lines.Read(b), MovAtom::ERROR_OKAY);
    std::string l;
    lines.PrintToString(&l, 0);
    // The zero byte vanishes, so b and c join as "bc", though DataSize still counts all 6 bytes.
    // The line feed at the very end closes the line without opening an empty one.
    EXPECT_EQ(l, "***** UnparsedAtom Begin\n|\tSize: 14\n|\tType: XYZW\n|\tDataSize: 6\n|\tData: \n|\t|\ta\n|\t|\tbc\n"
                 "***** UnparsedAtom End\n");
}
