// The text, camera-metadata and timecode entries: layouts, the timecode name atom and its
// length rules, dumps, hostile sizes, and the timecode entry of an ffmpeg-made MOV.

#include "MovParserLib/src/tests/tables/TableTestSupport.h"

#include "SyncFileReaderQt.h"
#include "tables/SimpleSampleDescriptions.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Vexan::MovParserLib;
using namespace movtest;

namespace {

// Checks the tmcd, text and vxmd entries against byte strings put together by hand, so that
// reading and writing are not judged just by each other. Such a string goes through readFrom into
// an entry, whose fields are checked and which writeOf turns back into bytes for comparison.
// Refused input must also leave the cursor at the start. The last test cuts its entry out of a
// clip made by the ffmpeg program and compares the fields with what ffprobe reports, so both
// programs must be installed.
template <class A>
MovAtom::Error readFrom(A& entry, const Bytes& bytes, int64_t* position = nullptr)
{
    FileBuffer b;
    fill(b, bytes);
    const MovAtom::Error e = entry.Read(b);
    if (position)
        *position = b.GetPosition();
    return e;
}

// Gives the 16 bytes in front of an entry's own fields: 4 of size, 4 of format, 6 zeros and 2 for
// the data reference index. The size is written as passed and not checked against what follows, so
// callers add it up themselves and the hostile cases can state a wrong one.
Bytes head(uint32_t size, const char* format)
{
    return cat({be32(size), text(format), Bytes(6, 0), be16(1)});
}

// The values take 43 bytes, so a text entry without a name is 16 + 43 = 59 bytes long. Callers
// state that 59 by hand, so a value added here or changed in width means changing them too.
Bytes textFields()
{
    return cat({be32(1), be32(0xFFFFFFFF), be16(1), be16(2), be16(3), be16(0), be16(0), be16(100), be16(200), be64(0), be16(3),
                be16(1), Bytes{0}, be16(0), be16(0xFFFF), be16(0xFFFF), be16(0xFFFF)});
}

} // namespace

TEST(TimeCodeSampleDescription, FixedBytesFlagsAndNames)
{
    TimeCodeSampleDescription tmcd;
    ASSERT_EQ(tmcd.SetValues(30000, 1001, 30), MovAtom::ERROR_OKAY);
    const Bytes bytes = writeOf(tmcd);
    // 34 is the 16-byte head, four 4-byte values and 2 closing bytes, of which 0x1E is the 30
    // frames. Flags is already 2 before the test touches it.
    EXPECT_EQ(bytes, cat({head(34, "tmcd"), be32(0), be32(2), be32(30000), be32(1001), Bytes{0x1E, 0}}));
    tmcd.SetFlag();
    // The two calls work on the lowest bit: 2 becomes 3 and then 2 again, so the bit worth 2 has
    // to survive both.
    EXPECT_EQ(tmcd.Flags, 3u);
    tmcd.ClearFlag();
    EXPECT_EQ(tmcd.Flags, 2u);

    ASSERT_EQ(tmcd.SetName("Reel01"), MovAtom::ERROR_OKAY);
    // With the name in place SetValues is refused, and it must not have changed anything on the
    // way: the time scale read back below is still 30000, not 25.
    EXPECT_EQ(tmcd.SetValues(25, 1, 25), MovAtom::ERROR_MALFORMED_ATOM);
    uint32_t scale = 0;
    tmcd.GetTimeScale(&scale);
    EXPECT_EQ(scale, 30000u);
    EXPECT_EQ(tmcd.GetTimeScale(nullptr), MovAtom::ERROR_INVALID_ARG);
    EXPECT_STREQ(tmcd.GetName(), "Reel01");
    const Bytes named = writeOf(tmcd);
    // The name box adds 8 bytes of header, 2 of length, 2 of language and 6 of text, 18 in all,
    // and the entry's own size grows with it from 34 to 52.
    EXPECT_EQ(named, cat({head(52, "tmcd"), be32(0), be32(2), be32(30000), be32(1001), Bytes{0x1E, 0},
                          plainBox("name", cat({be16(6), be16(0), text("Reel01")}))}));

    // NameLength stays as read; a copy counts its text.
    const Bytes odd = cat({head(34 + 19, "tmcd"), be32(0), be32(1), be32(25), be32(1), Bytes{25, 0},
                           plainBox("name", cat({be16(5), be16(0x15C7), text("Camera1")}))});
    TimeCodeSampleDescription read;
    int64_t position = 0;
    ASSERT_EQ(readFrom(read, odd, &position), MovAtom::ERROR_OKAY);
    EXPECT_EQ(position, int64_t(odd.size()));
    ASSERT_NE(read.GetNameAtom(), nullptr);
    // The field says 5 although seven characters follow. The text is still found whole, so its
    // extent comes from the box size (19 - 12 = 7) and not from this field.
    EXPECT_EQ(read.GetNameAtom()->NameLength, 5);
    EXPECT_EQ(writeOf(read), odd);
    TimeCodeSampleDescription copy(read);
    EXPECT_EQ(copy.GetNameAtom()->NameLength, 7);
    EXPECT_EQ(copy.GetNameAtom()->Language, 0x15C7);
    EXPECT_STREQ(copy.GetName(), "Camera1");

    // An eight-byte name without terminator, and a name too long for its length field.
    TimeCodeSampleDescription::NameAtom name;
    ASSERT_EQ(readFrom(name, plainBox("name", cat({be16(8), be16(0), text("ABCDEFGH")}))), MovAtom::ERROR_OKAY);
    EXPECT_STREQ(name.GetName(), "ABCDEFGH");
    // 70000 does not fit a 16-bit length, which ends at 65535. The failed call also drops the name
    // held before, so "ABCDEFGH" is gone afterwards.
    EXPECT_EQ(name.SetName(std::string(70000, 'x').c_str()), MovAtom::ERROR_INVALID_ARG);
    EXPECT_EQ(name.GetName(), nullptr);
    EXPECT_EQ(name.NameLength, 0);

    std::string dump;
    tmcd.PrintToString(&dump, 0);
    EXPECT_EQ(dump, "***** TimeCodeSampleDescription Begin\nSize: 52\nDataFormat: tmcd\nReserved: 000000\nDataReferenceIndex: 1\n"
                    "|\tReserved2: 0\n|\tFlags: 2\n|\tTimeScale: 30000\n|\tFrameDuration: 1001\n|\tNumberOfFrames: 30\n"
                    "|\tReserved3: 0\n|\t***** NameAtom Begin\n|\t|\tSize: 18\n|\t|\tType: name\n|\t|\tName: Reel01\n"
                    "|\t***** NameAtom End\n***** TimeCodeSampleDescription End\n");
    EXPECT_EQ(captureStdout([&] { tmcd.Print(0); }), dump);

    // Hostile sizes: below the fixed fields, past the buffer, a name past the entry.
    for (const Bytes& bad : {cat({head(20, "tmcd"), Bytes(18, 0)}), cat({head(200, "tmcd"), Bytes(18, 0)}),
                             cat({head(34 + 8, "tmcd"), Bytes(18, 0), be32(40), text("name"), Bytes(40, 0)})}) {
        // The sizes in turn: 20 is below the fixed 34; 200 is more than the 34 bytes supplied; and
        // a 40-byte name sits in an entry of 42 that has 8 bytes left for it. In the last case the
        // buffer does hold the 40 bytes, so the refusal has to come from the entry's size.
        EXPECT_EQ(readFrom(read, bad, &position), MovAtom::ERROR_ATOM_READ_FAILED);
        EXPECT_EQ(position, 0);
    }
}

TEST(TextAndMetadataSampleDescriptions, RawTailAndDumps)
{
    const Bytes counted = cat({head(59 + 5, "text"), textFields(), Bytes{4}, text("Subs")});
    TextSampleDescription entry;
    ASSERT_EQ(readFrom(entry, counted), MovAtom::ERROR_OKAY);
    // The tail is handed out raw, with its count byte 4 still in front of the text. In the literal
    // the hex escape ends at the S, which is not a hex digit.
    EXPECT_EQ(std::string(entry.GetTextName()), "\x04Subs");
    EXPECT_EQ(entry.TextJustificiation, -1);
    EXPECT_EQ(writeOf(entry), counted);
    TextSampleDescription copy(entry);
    EXPECT_EQ(writeOf(copy), counted);

    const Bytes bare = cat({head(59, "text"), textFields()});
    // The same object is read again, so the name from the first read has to be dropped for
    // GetTextName to return null.
    ASSERT_EQ(readFrom(entry, bare), MovAtom::ERROR_OKAY);
    EXPECT_EQ(entry.GetTextName(), nullptr);
    std::string dump;
    entry.PrintToString(&dump, 0);
    EXPECT_NE(dump.find("|\tReserved0: 0d\n|\tFontNumber: 3\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("|\tNo Textname Supplied\n\n***** TextSampleDescription End\n"), std::string::npos) << dump;
    // Print ends the no-name message with one line break where PrintToString gives two, so the two
    // outputs are matched against different texts.
    EXPECT_NE(captureStdout([&] { entry.Print(0); }).find("|\tNo Textname Supplied\n***** TextSampleDescription End\n"),
              std::string::npos);
    int64_t position = -1;
    // The buffer holds the full 59 bytes and just the stated size of 40 is too small, so it is the
    // size field that gets the entry refused.
    EXPECT_EQ(readFrom(entry, cat({head(40, "text"), textFields()}), &position), MovAtom::ERROR_ATOM_READ_FAILED);
    EXPECT_EQ(position, 0);

    VexanMetadataSampleDescription meta;
    EXPECT_EQ(meta.SetValues(), MovAtom::ERROR_OKAY);
    const Bytes metaBytes = writeOf(meta);
    EXPECT_EQ(metaBytes, cat({head(20, "vxmd"), be32(0)}));
    VexanMetadataSampleDescription metaRead;
    ASSERT_EQ(readFrom(metaRead, metaBytes), MovAtom::ERROR_OKAY);
    dump.clear();
    meta.PrintToString(&dump, 0);
    EXPECT_NE(dump.find("|\treserved: 0\n"), std::string::npos);
    EXPECT_NE(captureStdout([&] { meta.Print(0); }).find("|\tresered: 0\n"), std::string::npos);
}

TEST(TimeCodeSampleDescription, FfmpegReelNameRoundTrips)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("tc.mov");
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg"), ffprobe = QStandardPaths::findExecutable("ffprobe");
    ASSERT_FALSE(ffmpeg.isEmpty());
    QProcess p;
    // The semicolon in the start time asks for drop-frame counting, which goes with the 30000/1001
    // rate; the flag and the 1001 are checked below.
    p.start(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=30000/1001", "-t", "1", "-c:v", "mpeg4",
                     "-timecode", "01:00:00;00", "-metadata:s:v", "reel_name=Reel01", path});
    // -1 waits without a time limit, so a slow machine does not fail the test.
    ASSERT_TRUE(p.waitForFinished(-1));
    ASSERT_EQ(p.exitCode(), 0);
    p.start(ffprobe, {"-v", "error", "-select_streams", "d", "-show_streams", "-of", "json", path});
    ASSERT_TRUE(p.waitForFinished(-1));
    const QJsonObject stream = QJsonDocument::fromJson(p.readAllStandardOutput()).object().value("streams").toArray().at(0).toObject();
    ASSERT_EQ(stream.value("codec_tag_string").toString(), "tmcd");

    SyncFileReaderQt reader;
    ASSERT_EQ(reader.Open(path), FileReader::ERROR_OKAY);
    FileBuffer file;
    // The whole file is loaded from offset 0, so an index into the data is also a valid cursor
    // position for Seek.
    ASSERT_EQ(reader.Read(file, 0, uint64_t(QFileInfo(path).size())), FileReader::ERROR_OKAY);
    // The timecode entry: the 'tmcd' data format just after an stsd's count.
    const uint8_t* d = file.GetData();
    int64_t entry = -1;
    // After the four letters "stsd" come 4 bytes of version and flags and 4 of count, so the first
    // entry's size stands at +12 and its format at +16. The bound of 24 keeps both comparisons
    // inside the data. There is no early exit, so the last match counts.
    for (int64_t at = 0; at + 24 <= file.GetDataSize(); ++at)
        if (std::memcmp(d + at, "stsd", 4) == 0 && std::memcmp(d + at + 16, "tmcd", 4) == 0)
            entry = at + 12;
    ASSERT_GE(entry, 0);
    const uint32_t size = uint32_t(d[entry]) << 24 | uint32_t(d[entry + 1]) << 16 | uint32_t(d[entry + 2]) << 8 | d[entry + 3];
    ASSERT_EQ(file.Seek(entry, 0), GenericBuffer::ERROR_OKAY);
    TimeCodeSampleDescription tmcd;
    ASSERT_EQ(tmcd.Read(file), MovAtom::ERROR_OKAY);
    // The entry does not start at 0 here, so the cursor has to advance by the entry's size from
    // where it stood.
    EXPECT_EQ(file.GetPosition(), entry + int64_t(size));
    EXPECT_EQ(QString("1/%1").arg(tmcd.TimeScale), stream.value("time_base").toString());
    EXPECT_EQ(tmcd.FrameDuration, 1001);
    EXPECT_EQ(tmcd.NumberOfFrames, 30);
    EXPECT_EQ(tmcd.Flags & 1, 1u); // drop frame, as the ';' of the timecode says
    ASSERT_NE(tmcd.GetName(), nullptr);
    EXPECT_EQ(QString(tmcd.GetName()), stream.value("tags").toObject().value("reel_name").toString());
    EXPECT_EQ(writeOf(tmcd), Bytes(d + entry, d + entry + size));
}
