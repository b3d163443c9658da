// The fast-start rewrite: the movie atom moves behind the ftyp, the chunk offsets of the sample
// tables (and nothing else) grow by its size, an ffmpeg file decodes to the same frames, and
// every refused file stays byte for byte as it was with no copy left behind.

#include "MovParserLib/src/tests/MovFileTestSupport.h"

#include "MovFastStart.h"
#include "MovFileReader.h"

#include "SmallVolume.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Vexan::MovParserLib;
using namespace movtest;

namespace {

Bytes be64(uint64_t v)
{
    return cat({be32(uint32_t(v >> 32)), be32(uint32_t(v))});
}

Bytes table(const char* type, const std::vector<uint64_t>& entries)
{
    Bytes payload = cat({be32(0), be32(uint32_t(entries.size()))});
    for (uint64_t e : entries) {
        const Bytes b = std::strcmp(type, "co64") == 0 ? be64(e) : be32(uint32_t(e));
        payload.insert(payload.end(), b.begin(), b.end());
    }
    return atom(type, payload);
}

Bytes trak(const Bytes& chunkTable)
{
    return atom("trak", atom("mdia", atom("minf", atom("stbl", chunkTable))));
}

// A movie atom of exactly size bytes: a track with an stco, one with a co64, a uuid and a user
// data whose bytes spell "stco", padded by a free child.
Bytes movie(uint64_t size, const std::vector<uint64_t>& stco, const std::vector<uint64_t>& co64, const char* name = "moov")
{
    const Bytes fake = cat({be32(20), text("stco"), be32(0), be32(1), be32(1234)});
    const Bytes body = cat({trak(table("stco", stco)), trak(table("co64", co64)), atom("uuid", cat({Bytes(16, 7), fake})),
                            atom("udta", fake)});
    return atom(name, cat({body, atom("free", Bytes(size - 8 - body.size() - 8, 0))}));
}

const Bytes ftyp32 = atom("ftyp", cat({text("mp42"), be32(1), text("isom"), text("mp42"), be32(0), be32(0)}));
const Bytes wide = atom("wide", {});
const Bytes mdat1000 = atom("mdat", Bytes(992, 0x5A));

int64_t plenty(const QString&)
{
    return int64_t(1) << 50;
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

TEST(MovFastStart, MovieMovesFirstAndChunkOffsetsGrow)
{
    ASSERT_EQ(ftyp32.size(), 32u);
    QTemporaryDir dir;
    const Bytes moov = movie(500, {48, 548}, {0x100000010ull});
    ASSERT_EQ(moov.size(), 500u);
    const Bytes expectedMoov = movie(500, {548, 1048}, {0x100000010ull + 500});
    struct Case
    {
        const char* name;
        Bytes before, after;
    } cases[] = {
        {"with_ftyp.mp4", cat({ftyp32, wide, mdat1000, moov}), cat({ftyp32, expectedMoov, wide, mdat1000})},
        {"without_ftyp.mov", cat({wide, mdat1000, moov}), cat({expectedMoov, wide, mdat1000})},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(c.name);
        ASSERT_TRUE(writeFile(path, c.before));
        EXPECT_EQ(rewriteFastStart(path, plenty), FastStartResult::Rewritten) << c.name;
        // The "stco" inside the uuid and the user data come through unchanged.
        EXPECT_EQ(readFile(path), c.after) << c.name;
        EXPECT_EQ(entriesOf(dir.path()), QStringList{c.name});
        QFile::remove(path);
    }
}

TEST(MovFastStart, RefusedFilesStayAsTheyWere)
{
    QTemporaryDir dir;
    const Bytes moov = movie(500, {48}, {60});
    Bytes cmov = moov;
    std::memcpy(&cmov[12], "cmov", 4);
    Bytes overrun = movie(500, {48}, {60});
    // The first track's stco claims more bytes than the movie holds.
    overrun[8 + 8 + 8 + 8 + 8 + 3] = 0xF0;
    struct Case
    {
        const char* name;
        Bytes bytes;
        FastStartResult result;
        FreeSpaceQuery free;
    } cases[] = {
        {"free_after_moov", cat({ftyp32, mdat1000, moov, atom("free", {})}), FastStartResult::Failed, plenty},
        {"unknown_type", cat({ftyp32, atom("abcd", {}), mdat1000, moov}), FastStartResult::Failed, plenty},
        {"cmov", cat({ftyp32, mdat1000, cmov}), FastStartResult::Failed, plenty},
        {"stco_overflow", cat({ftyp32, mdat1000, movie(500, {0xFFFFFF00u}, {60})}), FastStartResult::Failed, plenty},
        {"table_overrun", cat({ftyp32, mdat1000, overrun}), FastStartResult::TableOverrun, plenty},
        {"mdat_to_end", cat({ftyp32, be32(0), text("mdat"), moov}), FastStartResult::Failed, plenty},
        {"late_ftyp", cat({wide, ftyp32, mdat1000, moov}), FastStartResult::Failed, plenty},
        {"full_volume", cat({ftyp32, mdat1000, moov}), FastStartResult::Failed,
         [](const QString&) { return int64_t(1532 - 1); }},
        {"unknown_free_space", cat({ftyp32, mdat1000, moov}), FastStartResult::Failed, [](const QString&) { return int64_t(-1); }},
        {"empty", {}, FastStartResult::Failed, plenty},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(c.name);
        ASSERT_TRUE(writeFile(path, c.bytes));
        EXPECT_EQ(rewriteFastStart(path, c.free), c.result) << c.name;
        EXPECT_EQ(readFile(path), c.bytes) << c.name;
        EXPECT_EQ(entriesOf(dir.path()), QStringList{c.name}) << c.name;
        QFile::remove(path);
    }
    // The same file with exactly its size free is rewritten.
    const QString path = dir.filePath("just_fits");
    ASSERT_TRUE(writeFile(path, cat({ftyp32, mdat1000, moov})));
    EXPECT_EQ(rewriteFastStart(path, [](const QString&) { return int64_t(1532); }), FastStartResult::Rewritten);
}

TEST(MovFastStart, AFullVolumeKeepsTheFile)
{
    ztest::SmallVolume volume("64k");
    ASSERT_TRUE(volume.mounted()) << volume.error();
    const QString path = volume.path() + "/clip.mp4";
    const Bytes bytes = cat({ftyp32, atom("mdat", Bytes(40000, 1)), movie(500, {40}, {40})});
    ASSERT_TRUE(writeFile(path, bytes));
    // The volume's own count: less room than the file needs.
    EXPECT_LT(movVolumeFreeBytes(volume.path()), int64_t(bytes.size()));
    EXPECT_EQ(rewriteFastStart(path, movVolumeFreeBytes), FastStartResult::Failed);
    // A count that claims room the volume does not have: the copy fails while written.
    EXPECT_EQ(rewriteFastStart(path, plenty), FastStartResult::Failed);
    EXPECT_EQ(readFile(path), bytes);
    EXPECT_EQ(entriesOf(volume.path()), QStringList{"clip.mp4"});
    EXPECT_EQ(movVolumeFreeBytes("/nonexistent/folder"), -1);
}

TEST(MovFastStart, AnFfmpegFileDecodesTheSameAfterwards)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("clip.mp4");
    ASSERT_TRUE(makeClip({"-f", "lavfi", "-i", "testsrc=size=128x96:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=48000",
                          "-t", "2", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-bf", "2", "-g", "12", "-c:a", "aac"},
                         path))
        << "ffmpeg (scripts/install-deps.sh) failed";
    QByteArray before, after;
    ASSERT_TRUE(runTool({"ffmpeg", "-v", "error", "-i", path, "-f", "framemd5", "-"}, &before));
    const std::vector<TopLevel> oldLayout = topLevel(readFile(path));
    ASSERT_EQ(oldLayout.back().type, fourCC('m', 'o', 'o', 'v'));
    ASSERT_EQ(rewriteFastStart(path, movVolumeFreeBytes), FastStartResult::Rewritten);
    ASSERT_TRUE(runTool({"ffmpeg", "-v", "error", "-i", path, "-f", "framemd5", "-"}, &after));
    EXPECT_EQ(before, after);
    const std::vector<TopLevel> layout = topLevel(readFile(path));
    ASSERT_GE(layout.size(), 3u);
    EXPECT_EQ(layout[0].type, fourCC('f', 't', 'y', 'p'));
    EXPECT_EQ(layout[1].type, fourCC('m', 'o', 'o', 'v'));
    MovFileReader reader;
    ASSERT_EQ(reader.Open(path), 0u);
    uint64_t offset = 0, size = 0;
    ASSERT_EQ(reader.FindMovieAtom(&offset, &size), 0u);
    EXPECT_EQ(offset, layout[0].size);
}
