// Movie header, track header, track references and the edit list: default bytes, fixtures of
// both versions, reserved fields, prints.

#include "MovParserLib/src/tests/MovTestSupport.h"

#include "atoms/EditAtom.h"
#include "atoms/MovieHeaderAtom.h"
#include "atoms/TrackHeaderAtom.h"
#include "atoms/TrackReferenceAtom.h"

#include <gtest/gtest.h>

using namespace Vexan::MovParserLib;
using namespace movtest;

namespace {

// The nine values of a 3x3 matrix. The first eight are 16.16 fixed point, so 0x10000 is 1.0, while
// the bottom-right one is 2.30, which is why 1.0 there is 0x40000000.
const Bytes identity = cat({be32(0x10000), be32(0), be32(0), be32(0), be32(0x10000), be32(0), be32(0), be32(0), be32(0x40000000)});

// The bytes with the two 32-bit times after version and flags blanked.
Bytes withoutTimes(Bytes b)
{
    // Size, type and version with flags take bytes 0 to 11, so the two times are bytes 12 to 19.
    // This holds for the version 0 layout only, since version 1 times are 64 bits each. The
    // argument is a copy, so the caller's bytes keep their times.
    std::fill(b.begin() + 12, b.begin() + 20, 0);
    return b;
}

} // namespace

TEST(MovieHeaderAtom, DefaultBytes)
{
    MovieHeaderAtom mvhd;
    const Bytes bytes = writeOf(mvhd);
    // The parts add up to the 108 in the size field: 12 bytes up to the flags, 8 of times, 4 each
    // for time scale, duration and rate, 2 for volume, 10 reserved, 36 of matrix, 24 of preview,
    // poster, selection and current times, and 4 for the next track ID.
    EXPECT_EQ(withoutTimes(bytes), cat({be32(108), text("mvhd"), be32(0), Bytes(8, 0), be32(0), be32(0), be32(0x00010000),
                                        Bytes{0x01, 0x00}, Bytes(10, 0), identity, Bytes(24, 0), be32(1)}));
    // The creation time was blanked in the comparison above, so it is checked here against the low
    // 32 bits of the value the atom holds.
    EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.begin() + 16), be32(uint32_t(mvhd.GetCreationTime())));

    uint32_t next = 0;
    // The next track ID starts at 1 and a decrement stops there, so it does not fall to 0. The
    // increment has no such stop: from 0xFFFFFFFF it wraps to 0.
    mvhd.DecrementNextTrackID();
    mvhd.GetNextTrackID(&next);
    EXPECT_EQ(next, 1u);
    mvhd.SetNextTrackID(0xFFFFFFFF);
    mvhd.IncrementNextTrackID();
    mvhd.GetNextTrackID(&next);
    EXPECT_EQ(next, 0u);
    // A null output pointer is accepted here and still gives ERROR_OKAY, unlike
    // TrackHeaderAtom::GetMatrix, which answers null with ERROR_INVALID_ARG.
    EXPECT_EQ(mvhd.GetTimeScale(nullptr), MovAtom::ERROR_OKAY);
}

TEST(MovieHeaderAtom, ReadsBothVersionsAndSkipsTrailingBytes)
{
    struct Case
    {
        const char* name;
        uint32_t timeScale;
        uint64_t duration, creation;
        int writtenVersion;
        uint64_t writtenSize;
    };
    // The written version depends on the values, not on the version read. A duration of 5400000
    // fits in 32 bits, so that version 1 atom is written as version 0 in 108 bytes. 0x100000000 is
    // one more than 32 bits hold, so it needs version 1, where both times and the duration each
    // grow by 4 bytes: 108 + 12 = 120.
    const Case cases[] = {
        {"mvhd_trailing.bin", 600, 9000, 100, 0, 108},
        {"mvhd_v1.bin", 90000, 5400000, 100, 0, 108},
        {"mvhd_v1_long.bin", 90000, 0x100000000ull, 100, 1, 120},
    };
    for (const Case& c : cases) {
        const Bytes bytes = headerFixture(c.name);
        FileBuffer b;
        // Four extra bytes follow the atom, so the position check below tells the end of the atom
        // from the end of the buffer.
        fill(b, cat({bytes, Bytes(4, 0)}));
        MovieHeaderAtom mvhd;
        ASSERT_EQ(mvhd.Read(b), MovAtom::ERROR_OKAY) << c.name;
        EXPECT_EQ(b.GetPosition(), int64_t(bytes.size())) << c.name;
        uint32_t scale = 0;
        uint64_t duration = 0, creation = 0;
        mvhd.GetTimeScale(&scale);
        mvhd.GetDuration(&duration);
        mvhd.GetCreationTime(&creation);
        EXPECT_EQ(scale, c.timeScale) << c.name;
        EXPECT_EQ(duration, c.duration) << c.name;
        EXPECT_EQ(creation, c.creation) << c.name;
        // 0x18000 is 1.5 in 16.16 fixed point. The getter returns the raw value with its fraction,
        // though the print shows the whole part.
        EXPECT_EQ(mvhd.GetPreferredRate(), 0x18000u);
        EXPECT_EQ(mvhd.GetReserved()[9], 10);

        const Bytes again = writeOf(mvhd);
        ASSERT_EQ(again.size(), c.writtenSize) << c.name;
        // Byte 8 is the version, right after the 32-bit size and the type.
        EXPECT_EQ(again[8], c.writtenVersion) << c.name;
        // What was written reads back to the same fields, reserved bytes included.
        FileBuffer back;
        fill(back, again);
        MovieHeaderAtom reread;
        ASSERT_EQ(reread.Read(back), MovAtom::ERROR_OKAY);
        // Comparing a second write with the first covers every written field at once, including
        // those without a getter call above.
        EXPECT_EQ(writeOf(reread), again);
    }
    // Another type, or a cut atom, is refused with the cursor where it was.
    const Bytes trailing = headerFixture("mvhd_trailing.bin");
    // The first input has a valid size but the wrong type. The second keeps a header that
    // announces 120 bytes while 60 are present.
    for (const Bytes& bad : {cat({be32(108), text("tkhd"), Bytes(100, 0)}), Bytes(trailing.begin(), trailing.begin() + 60)}) {
        FileBuffer b;
        fill(b, bad);
        MovieHeaderAtom mvhd;
        EXPECT_EQ(mvhd.Read(b), MovAtom::ERROR_ATOM_READ_FAILED);
        EXPECT_EQ(b.GetPosition(), 0);
    }
}

TEST(MovieHeaderAtom, PrintsWholePartsOfFixedPointValues)
{
    FileBuffer b;
    fill(b, headerFixture("mvhd_trailing.bin"));
    MovieHeaderAtom mvhd;
    ASSERT_EQ(mvhd.Read(b), MovAtom::ERROR_OKAY);
    // The size printed is the 120 that was read, trailing bytes included, not the 108 a write
    // would give. The rate is 0x18000, yet it prints as 1.000000 because the fraction is dropped.
    const std::string expected = "***** MovieHeaderAtom Begin\n" + ind(1) + "Size: 120\n" + ind(1) + "Type: mvhd\n" + ind(1) +
                                 "Version: 0\n" + ind(1) + "Flags: 00 00 00\n" + ind(1) + "Creation Time: 100\n" + ind(1) +
                                 "Modification Time: 200\n" + ind(1) + "TimeScale: 600\n" + ind(1) + "Duration: 9000\n" +
                                 ind(1) + "PreferredRate: 1.000000\n" + ind(1) + "PreferredVolume: 1.000000\n" + ind(1) +
                                 "Reserved: 1 2 3 4 5 6 7 8 9 10\n" + ind(1) +
                                 "Matrix: 1.000000 0.000000 0.000000 0.000000 1.000000 0.000000 0.000000 0.000000 1.000000\n" +
                                 ind(1) + "PreviewTime: 1\n" + ind(1) + "PreviewDuration: 2\n" + ind(1) + "PosterTime: 3\n" +
                                 ind(1) + "SelectionTime: 4\n" + ind(1) + "SelectionDuration: 5\n" + ind(1) +
                                 "CurrentTime: 6\n" + ind(1) + "NextTrackNumber: 3\n***** MovieHeaderAtom End\n";
    EXPECT_EQ(captureStdout([&] { mvhd.Print(0); }), expected);
    std::string s;
    mvhd.PrintToString(&s, 0);
    EXPECT_EQ(s, expected);
}

TEST(TrackHeaderAtom, DefaultBytesAndSetters)
{
    TrackHeaderAtom tkhd(3);
    // The flags default to 0x0F and the constructor argument becomes the track ID. The volume
    // default is 0x0100, which is 1.0 in 8.8 fixed point.
    EXPECT_EQ(withoutTimes(writeOf(tkhd)), cat({be32(92), text("tkhd"), Bytes{0, 0, 0, 0x0F}, Bytes(8, 0), be32(3), be32(0),
                                                 be32(0), Bytes(8, 0), be32(0), Bytes{0x01, 0x00, 0, 0}, identity, be32(0), be32(0)}));
    // A zero width is refused before anything changes, so the volume is still 0x0100. An accepted
    // call stores both sides as 16.16 values and also sets the volume to 0, as a picture track has
    // no sound.
    EXPECT_EQ(tkhd.SetDimensions(0.0f, 1080.0f), MovAtom::ERROR_INVALID_ARG);
    EXPECT_EQ(tkhd.GetVolume(), 0x0100);
    ASSERT_EQ(tkhd.SetDimensions(1920.0f, 1080.0f), MovAtom::ERROR_OKAY);
    EXPECT_EQ(tkhd.GetWidth(), 1920u << 16);
    EXPECT_EQ(tkhd.GetHeight(), 1080u << 16);
    EXPECT_EQ(tkhd.GetVolume(), 0);

    TrackHeaderAtom timecode(2);
    // Fractions are cut off, not rounded: 1919.75 comes back as 1919.
    timecode.SetGeometry(1919.75f, 40.0f, 1080.0f);
    float w = 0, h = 0, y = 0;
    timecode.GetGeometry(&w, &h, &y);
    EXPECT_EQ(w, 1919.0f);
    EXPECT_EQ(h, 40.0f);
    EXPECT_EQ(y, 1080.0f);
    timecode.SetTimeCodeFlags();
    // Compared with the default 0x0F, bit 0 is off, which is the track enabled flag in QuickTime.
    EXPECT_EQ(timecode.GetFlagsValue(), 0x0Eu);
    EXPECT_EQ(timecode.GetVolume(), 0);
    uint64_t offset = 0;
    // This header was built in memory and never read from a buffer, so there is no matrix position
    // to report.
    EXPECT_EQ(timecode.GetMatrixFileOffset(&offset), MovAtom::ERROR_INVALID_RET_VAL);
    EXPECT_EQ(timecode.GetMatrix(nullptr), MovAtom::ERROR_INVALID_ARG);
}

TEST(TrackHeaderAtom, KeepsReservedFieldsAndReadsVersion1)
{
    const Bytes original = headerFixture("tkhd_reserved.bin");
    FileBuffer b;
    // The atom is placed 1000 bytes in, so the offset check shows that the result counts from the
    // start of the buffer and not from the atom.
    fill(b, cat({Bytes(1000, 0), original}));
    b.Seek(1000, 0);
    TrackHeaderAtom tkhd;
    ASSERT_EQ(tkhd.Read(b), MovAtom::ERROR_OKAY);
    EXPECT_EQ(writeOf(tkhd), original);
    uint64_t offset = 0;
    ASSERT_EQ(tkhd.GetMatrixFileOffset(&offset), MovAtom::ERROR_OKAY);
    // The matrix starts 48 bytes into a version 0 header, so 1000 + 48 = 1048.
    EXPECT_EQ(offset, 1048u);
    EXPECT_EQ(tkhd.GetTrackID(), 5u);
    const std::string printed = captureStdout([&] { tkhd.Print(0); });
    EXPECT_NE(printed.find("|\tVolume: 0\n"), std::string::npos);
    // Bytes 0C 0D taken low byte first are 0x0D0C, or 3340; this reserved field is printed without
    // swapping to big-endian order.
    EXPECT_NE(printed.find("|\tReserved3: 3340\n"), std::string::npos); // 0C 0D as held in memory
    EXPECT_NE(printed.find("|\tWidth: 1920.000000\n|\tHeight: 1080.000000\n"), std::string::npos);

    FileBuffer v1;
    fill(v1, cat({Bytes(100, 0), headerFixture("tkhd_v1.bin")}));
    v1.Seek(100, 0);
    TrackHeaderAtom wide;
    ASSERT_EQ(wide.Read(v1), MovAtom::ERROR_OKAY);
    // Version 1 is 12 bytes longer than the 92 of version 0, so the atom ends at 100 + 104 = 204.
    // The matrix moves by the same 12 bytes, to 100 + 60 = 160.
    EXPECT_EQ(v1.GetPosition(), 204);
    uint64_t duration = 0;
    wide.GetDuration(&duration);
    EXPECT_EQ(duration, 123456789u);
    EXPECT_EQ(wide.GetTrackID(), 2u);
    ASSERT_EQ(wide.GetMatrixFileOffset(&offset), MovAtom::ERROR_OKAY);
    EXPECT_EQ(offset, 160u);
    const Bytes written = writeOf(wide);
    EXPECT_EQ(written.size(), 92u); // every value fits: version 0
    EXPECT_EQ(written[8], 0);

    TrackHeaderAtom defaultHeader(1);
    const std::string defaults = captureStdout([&] { defaultHeader.Print(0); });
    // The track header prints its volume as the raw integer, 0x0100 = 256, where the movie header
    // prints 1.000000.
    EXPECT_NE(defaults.find("|\tVolume: 256\n"), std::string::npos);
}

TEST(TrackReferenceAtom, EntriesAndNumbering)
{
    TrackReferenceAtom tref;
    tref.AddReference(fourCC('t', 'm', 'c', 'd'), 3);
    tref.AddReference(fourCC('t', 'm', 'c', 'd'), 5);
    tref.AddReference(fourCC('c', 'h', 'a', 'p'), 2);
    // References of the same type share one entry: both tmcd IDs sit in a 16-byte entry (8 + 2 *
    // 4), chap gets its own of 12, and the whole is 8 + 16 + 12 = 36.
    const Bytes expected = cat({be32(36), text("tref"), be32(16), text("tmcd"), be32(3), be32(5), be32(12), text("chap"), be32(2)});
    EXPECT_EQ(writeOf(tref), expected);
    uint32_t type = 9, id = 9;
    // The index runs over all track IDs across the entries: 0 and 1 are the two tmcd IDs and 2 is
    // the first ID of chap.
    ASSERT_EQ(tref.GetReference(1, &type, &id), MovAtom::ERROR_OKAY);
    EXPECT_EQ(type, fourCC('t', 'm', 'c', 'd'));
    EXPECT_EQ(id, 5u);
    ASSERT_EQ(tref.GetReference(2, &type, &id), MovAtom::ERROR_OKAY);
    EXPECT_EQ(type, fourCC('c', 'h', 'a', 'p'));
    EXPECT_EQ(id, 2u);
    // An index past the end also clears both outputs, so values from the previous call do not
    // linger.
    EXPECT_EQ(tref.GetReference(3, &type, &id), MovAtom::ERROR_INVALID_ARG);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(tref.GetReference(0, nullptr, &id), MovAtom::ERROR_INVALID_ARG);

    FileBuffer b;
    fill(b, expected);
    TrackReferenceAtom read;
    ASSERT_EQ(read.Read(b), MovAtom::ERROR_OKAY);
    EXPECT_EQ(writeOf(read), expected);
    const std::string printed = captureStdout([&] { read.Print(0); });
    EXPECT_EQ(printed.substr(0, 29), "***** TrackReferenceAtom Begi");
    EXPECT_NE(printed.find("|\t***** TrackReferenceTypeAtom Begin\n|\t|\tSize: 16\n|\t|\tType: tmcd\n|\t|\tTrackID: 3\n|\t|\tTrackID: 5\n"
                           "|\t***** TrackReferenceTypeAtom End\n"),
              std::string::npos);

    // An entry of size zero gives no way forward to the next one, so the whole atom is refused and
    // the cursor stays at its start.
    for (const char* name : {"tref_zero_entry.bin", "tref_size64_zero.bin"}) {
        fill(b, headerFixture(name));
        TrackReferenceAtom bad;
        EXPECT_EQ(bad.Read(b), MovAtom::ERROR_ATOM_READ_FAILED) << name;
        EXPECT_EQ(b.GetPosition(), 0) << name;
    }
}

TEST(EditAtom, OneRowBuiltAndBothVersionsRead)
{
    EditAtom empty;
    // Without an edit the atom is just its 8-byte header, with no empty elst inside.
    EXPECT_EQ(writeOf(empty), cat({be32(8), text("edts")}));
    int64_t mediaTime = 7;
    EXPECT_EQ(empty.GetMediaTime(0, &mediaTime), MovAtom::ERROR_INVALID_RET_VAL);

    EditAtom edts;
    ASSERT_EQ(edts.AddEdit(1000), MovAtom::ERROR_OKAY);
    // AddEdit builds a single-row list and refuses a second call. The bytes checked next still
    // hold just the first row; longer lists go through SetEdits.
    EXPECT_EQ(edts.AddEdit(2000, 5), MovAtom::ERROR_INVALID_OP);
    EXPECT_EQ(writeOf(edts), cat({be32(36), text("edts"), be32(28), text("elst"), be32(0), be32(1), be32(1000), be32(0), be32(0x10000)}));
    float rate = 0;
    EXPECT_EQ(edts.GetEditList()->GetEntry(1, nullptr, nullptr, &rate), MovAtom::ERROR_INVALID_ARG);
    ASSERT_EQ(edts.GetEditList()->GetEntry(0, nullptr, nullptr, &rate), MovAtom::ERROR_OKAY);
    EXPECT_EQ(rate, 1.0f);
    // The count now says two while one row is held, and the write fails instead of producing a
    // list whose count and rows disagree.
    edts.GetEditList()->SetNumberOfEntries(2);
    int result = 0;
    writeOf(edts, &result);
    EXPECT_EQ(result, MovAtom::ERROR_ATOM_WRITE_FAILED);

    // Version 1: 64-bit rows; a duration above 32 bits keeps the list in version 1.
    FileBuffer b;
    const Bytes v1 = headerFixture("elst_v1.bin");
    fill(b, v1);
    EditAtom wide;
    ASSERT_EQ(wide.Read(b), MovAtom::ERROR_OKAY);
    uint64_t duration = 0;
    ASSERT_EQ(wide.GetTrackDuration(1, &duration), MovAtom::ERROR_OKAY);
    EXPECT_EQ(duration, 0x100000001ull);
    ASSERT_EQ(wide.GetMediaTime(0, &mediaTime), MovAtom::ERROR_OKAY);
    // A media time of -1 marks an empty edit, so the field must be read as signed.
    EXPECT_EQ(mediaTime, -1);
    wide.GetEditList()->GetEntry(1, nullptr, nullptr, &rate);
    EXPECT_EQ(rate, 1.0f); // 0x18000: whole part
    // Although GetEntry returned 1.0, the stored rate is still 0x18000, so the bytes match the
    // fixture exactly.
    EXPECT_EQ(writeOf(wide), v1);
    // Once every row fits, the list is written in version 0.
    wide.GetEditList()->Rows()[1].trackDuration = 77;
    const Bytes narrow = writeOf(wide);
    EXPECT_EQ(narrow.size(), 8u + 16 + 24);
    // Byte 16 is the elst version: 8 bytes of edts header, then 8 of elst size and type.
    EXPECT_EQ(narrow[16], 0);

    // A count the atom cannot hold is refused before any row is read.
    fill(b, headerFixture("elst_too_many.bin"));
    EditListAtom tooMany;
    EXPECT_EQ(tooMany.Read(b), MovAtom::ERROR_ATOM_READ_FAILED);
    EXPECT_EQ(b.GetPosition(), 0);
    // A count of zero is valid, and such a list is written back as its 16 header bytes.
    fill(b, cat({be32(16), text("elst"), be32(0), be32(0)}));
    EditListAtom none;
    ASSERT_EQ(none.Read(b), MovAtom::ERROR_OKAY);
    EXPECT_EQ(writeOf(none).size(), 16u);
}

// A whole list set at once (the merger's one edit per piece): the rows in order at rate 1, in
// place of any earlier ones, version 0 while every row fits in 32 bits.
TEST(EditAtom, ManyRowsSetAtOnce)
{
    // This earlier row must be gone after SetEdits, which replaces the list where AddEdit would
    // refuse.
    EditAtom edts;
    ASSERT_EQ(edts.AddEdit(1000), MovAtom::ERROR_OKAY);
    std::vector<EditListAtom::EditListTableEntry> rows(3);
    rows[0].trackDuration = 35000;
    rows[0].mediaTime = 2000;
    rows[1].trackDuration = 34000;
    rows[1].mediaTime = 42000;
    // The rate given in a row is not used: this 0 is written as 0x10000 below.
    rows[1].mediaRate = 0;
    rows[2].trackDuration = 25979;
    rows[2].mediaTime = 80000;
    ASSERT_EQ(edts.SetEdits(rows), MovAtom::ERROR_OKAY);
    EXPECT_EQ(writeOf(edts), cat({be32(60), text("edts"), be32(52), text("elst"), be32(0), be32(3), be32(35000), be32(2000),
                                  be32(0x10000), be32(34000), be32(42000), be32(0x10000), be32(25979), be32(80000),
                                  be32(0x10000)}));
    // One duration above 32 bits moves the whole list to version 1, so all three rows grow to 20
    // bytes, not just this one.
    rows[2].trackDuration = 0x100000000ull;
    ASSERT_EQ(edts.SetEdits(rows), MovAtom::ERROR_OKAY);
    const Bytes wide = writeOf(edts);
    EXPECT_EQ(wide.size(), 8u + 16 + 3 * 20);
    EXPECT_EQ(wide[16], 1);
    FileBuffer b;
    fill(b, wide);
    EditAtom back;
    ASSERT_EQ(back.Read(b), MovAtom::ERROR_OKAY);
    uint64_t duration = 0;
    int64_t mediaTime = 0;
    ASSERT_EQ(back.GetTrackDuration(2, &duration), MovAtom::ERROR_OKAY);
    EXPECT_EQ(duration, 0x100000000ull);
    ASSERT_EQ(back.GetMediaTime(1, &mediaTime), MovAtom::ERROR_OKAY);
    EXPECT_EQ(mediaTime, 42000);
}

TEST(EditAtom, PrintsThreeRowsALine)
{
    FileBuffer b;
    fill(b, headerFixture("elst_rows.bin"));
    EditAtom edts;
    ASSERT_EQ(edts.Read(b), MovAtom::ERROR_OKAY);
    // Each row ends in two spaces, including the last on a line, and the fourth row starts a new
    // line.
    const std::string expected = "***** EditAtom Begin\n" + ind(1) + "Size: 72\n" + ind(1) + "Type: edts\n" + ind(1) +
                                 "***** EditListAtom Begin\n" + ind(2) + "Size: 64\n" + ind(2) + "Type: elst\n" + ind(2) +
                                 "Version: 0\n" + ind(2) + "Flags: 00 00 00\n" + ind(2) +
                                 "NumberOfEntries In Edit List Table: 4\n" + ind(2) +
                                 "Edit List Table: (TrackDuration, MediaTime, MediaRate) \n" + ind(3) +
                                 "1000, -1, 1.000000  2000, 10, 1.000000  3000, 20, 1.000000  \n" + ind(3) +
                                 "4000, 30, 1.000000  \n" + ind(1) + "***** EditListAtom End\n***** EditAtom End\n";
    EXPECT_EQ(captureStdout([&] { edts.Print(0); }), expected);
    std::string s;
    edts.PrintToString(&s, 0);
    EXPECT_EQ(s, expected);
    // A copied atom must carry the edit list with it, not just the edts header.
    EditAtom copy(edts);
    EXPECT_EQ(writeOf(copy), headerFixture("elst_rows.bin"));
}
