// The sample table of every track of ffmpeg-made MP4 and MOV files (H.264 with B-frames and AAC,
// H.265, PCM 'sowt' with a timecode track, 24-bit PCM beside AAC, a +faststart file): it reads,
// every video sample's position, size, decode and presentation time and key flag are what
// ffprobe lists, AAC packets lie where ffprobe finds them, PCM chunks hold the bytes ffprobe
// reads, and each table writes back the children it read byte for byte (sample groups are not
// kept). A track built by the writer's appends from ffprobe's packets reads back with the same
// times.

#include "MovParserLib/src/tests/tables/TableTestSupport.h"

#include "SyncFileReaderQt.h"
#include "tables/SampleTableAtom.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace Vexan::MovParserLib;
using namespace movtest;

namespace {

// Drives SampleTableAtom with real media and takes ffprobe's packet list as the reference. The
// fixture encodes the clips once and records each path, or an empty one if ffmpeg failed. tracksOf
// finds each stbl through the library's FindAtom, while childrenOf walks boxes on its own, so the
// written output is judged independently. One test goes from file to table to bytes, the other
// from packets through the append calls to bytes and back to a table.
constexpr uint32_t VIDE = fourCC('v', 'i', 'd', 'e');
constexpr uint32_t SOUN = fourCC('s', 'o', 'u', 'n');
constexpr uint32_t TMCD = fourCC('t', 'm', 'c', 'd');

// args holds the program first and then its arguments, so it must not be empty. A missing program,
// a failed start or a nonzero exit code gives false and leaves out untouched. The wait has no time
// limit, so a slow encode is not taken for a failure.
bool run(const QStringList& args, QByteArray* out = nullptr)
{
    const QString program = QStandardPaths::findExecutable(args.first());
    if (program.isEmpty())
        return false;
    QProcess p;
    p.start(program, args.mid(1));
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return false;
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

// Reads big-endian, the byte order of box sizes and types, with no bounds check: the caller must
// have four bytes left.
uint32_t peek32(const uint8_t* d)
{
    return uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3];
}

struct Box
{
    // offset is the absolute position of the box's size field, and -1 means not found. The range
    // derived from a missing box runs from 7 to -1, which findChild rejects as empty, so tracksOf
    // can chain lookups without testing each one.
    int64_t offset = -1, size = 0;
    bool found() const { return offset >= 0; }
};

// The first child of that type inside [from, to), found through the buffer's own walk.
Box findChild(FileBuffer& file, int64_t from, int64_t to, uint32_t type)
{
    Box box;
    // The range is tested first, because a negative to - from would turn into a huge unsigned
    // length. FindAtom returns 0 on a match and leaves the position on the box's size field.
    if (to <= from || file.Seek(from, 0) != GenericBuffer::ERROR_OKAY || file.FindAtom(type, uint64_t(to - from)) != 0)
        return box;
    box.offset = file.GetPosition();
    box.size = int64_t(peek32(file.GetData() + box.offset));
    return box;
}

// The children of a box as (type, bytes) in file order, walked without the library.
std::vector<std::pair<uint32_t, Bytes>> childrenOf(const uint8_t* d, int64_t from, int64_t to)
{
    std::vector<std::pair<uint32_t, Bytes>> out;
    // A size below 8 cannot cover its own header, and 0 would stall the walk, so it ends here, as
    // it does at a box that runs past the range. The boxes collected so far are returned, and a
    // short list then shows up in the comparisons.
    for (int64_t at = from; at + 8 <= to;) {
        const int64_t size = int64_t(peek32(d + at));
        if (size < 8 || at + size > to)
            break;
        out.emplace_back(peek32(d + at + 4), Bytes(d + at, d + at + size));
        at += size;
    }
    return out;
}

struct Track
{
    uint32_t handler = 0;
    Box stbl;
};

std::vector<Track> tracksOf(FileBuffer& file)
{
    std::vector<Track> tracks;
    const Box moov = findChild(file, 0, file.GetDataSize(), fourCC('m', 'o', 'o', 'v'));
    if (!moov.found())
        return tracks;
    const int64_t moovEnd = moov.offset + moov.size;
    for (int64_t at = moov.offset + 8;;) {
        const Box trak = findChild(file, at, moovEnd, fourCC('t', 'r', 'a', 'k'));
        if (!trak.found())
            break;
        at = trak.offset + trak.size;
        const Box mdia = findChild(file, trak.offset + 8, at, fourCC('m', 'd', 'i', 'a'));
        const Box hdlr = findChild(file, mdia.offset + 8, mdia.offset + mdia.size, fourCC('h', 'd', 'l', 'r'));
        const Box minf = findChild(file, mdia.offset + 8, mdia.offset + mdia.size, fourCC('m', 'i', 'n', 'f'));
        Track track;
        // The handler type follows the 8-byte box header, 4 bytes of version and flags and 4 more,
        // hence offset 16.
        if (hdlr.found())
            track.handler = peek32(file.GetData() + hdlr.offset + 16);
        if (minf.found())
            track.stbl = findChild(file, minf.offset + 8, minf.offset + minf.size, fourCC('s', 't', 'b', 'l'));
        // A track lacking a part is still added, so that the index in this list stays usable as
        // ffprobe's stream number.
        tracks.push_back(track);
    }
    return tracks;
}

// A failed run gives an empty array, which the callers' checks on the packet count or the byte
// total then report.
QJsonArray packetsOf(const QString& path, int stream)
{
    QByteArray json;
    if (!run({"ffprobe", "-v", "error", "-select_streams", QString::number(stream), "-show_packets", "-of", "json", path}, &json))
        return {};
    return QJsonDocument::fromJson(json).object().value("packets").toArray();
}

// Meant for pts and dts, which ffprobe writes as JSON numbers; a missing key reads as 0. pos and
// size come as JSON strings, so the tests convert those through toString.
int64_t number(const QJsonObject& o, const char* key)
{
    return o.value(key).toVariant().toLongLong();
}

struct Clip
{
    const char* name;
    QStringList args;
};

// The files of the test, made once per run of the suite.
class FfmpegSampleTable : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        // Two seconds at 25 frames per second make the 50 video packets that the second test
        // counts on.
        const QStringList video = {"-f", "lavfi", "-i", "testsrc=size=128x96:rate=25", "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=48000", "-t", "2", "-pix_fmt", "yuv420p"};
        // B-frames make presentation order differ from decode order, and a key frame at least
        // every 12 frames gives several sync samples, so neither check passes trivially.
        const QStringList h264 = {"-c:v", "libx264", "-profile:v", "high", "-bf", "2", "-g", "12"};
        const Clip clips[] = {
            {"h264_aac.mp4", QStringList(video) << h264 << "-c:a" << "aac"},
            {"hevc.mp4", QStringList(video) << "-map" << "0:v" << "-c:v" << "libx265" << "-x265-params"
                                            << "log-level=error:keyint=12" << "-tag:v" << "hvc1"},
            {"sowt_tc.mov", QStringList(video) << h264 << "-c:a" << "pcm_s16le" << "-timecode" << "01:00:00:00"},
            {"in24_aac.mov", QStringList(video) << "-map" << "0:v" << "-map" << "1:a" << "-map" << "1:a" << h264 << "-c:a:0"
                                                << "pcm_s24le" << "-c:a:1" << "aac"},
            {"faststart.mp4", QStringList(video) << h264 << "-c:a" << "aac" << "-movflags" << "+faststart"},
        };
        for (const Clip& clip : clips) {
            const QString path = dir->filePath(clip.name);
            // A failure is stored as an empty path and not asserted here, so the test can name the
            // clip that failed.
            made[clip.name] = run(QStringList{"ffmpeg", "-v", "error", "-y"} << clip.args << path) ? path : QString();
        }
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir removes the clips, so the paths in made are valid only up to
        // here.
        delete dir;
        dir = nullptr;
    }

    static QTemporaryDir* dir;
    static std::map<std::string, QString> made;
};

QTemporaryDir* FfmpegSampleTable::dir = nullptr;
std::map<std::string, QString> FfmpegSampleTable::made;

// Reading from offset 0 to the end keeps buffer positions equal to file offsets; the pos
// comparisons and the timecode lookup rest on that.
bool load(const QString& path, FileBuffer& file)
{
    SyncFileReaderQt reader;
    return reader.Open(path) == FileReader::ERROR_OKAY &&
           reader.Read(file, 0, uint64_t(QFileInfo(path).size())) == FileReader::ERROR_OKAY;
}

} // namespace

TEST_F(FfmpegSampleTable, EveryTrackMatchesFfprobeAndWritesBack)
{
    const std::set<uint32_t> kept = {fourCC('s', 't', 's', 'd'), fourCC('s', 't', 's', 'z'), fourCC('s', 't', 's', 'c'),
                                     fourCC('s', 't', 'c', 'o'), fourCC('c', 'o', '6', '4'), fourCC('s', 't', 't', 's'),
                                     fourCC('s', 't', 's', 's'), fourCC('c', 't', 't', 's'), fourCC('s', 'd', 't', 'p')};
    int videoTracks = 0, aacTracks = 0, pcmTracks = 0, timecodeTracks = 0, droppedGroups = 0;
    for (const auto& clip : made) {
        ASSERT_FALSE(clip.second.isEmpty()) << "ffmpeg (scripts/install-deps.sh) failed on " << clip.first;
        FileBuffer file;
        ASSERT_TRUE(load(clip.second, file)) << clip.first;
        const std::vector<Track> tracks = tracksOf(file);
        ASSERT_GE(tracks.size(), 1u) << clip.first;
        for (size_t index = 0; index < tracks.size(); ++index) {
            const Track& track = tracks[index];
            const std::string what = clip.first + " track " + std::to_string(index);
            ASSERT_TRUE(track.stbl.found()) << what;
            // The handler goes in before Read, as the layout of a sample entry depends on the kind
            // of track.
            SampleTableAtom table(track.handler);
            ASSERT_EQ(file.Seek(track.stbl.offset, 0), GenericBuffer::ERROR_OKAY);
            ASSERT_EQ(table.Read(file), MovAtom::ERROR_OKAY) << what;
            EXPECT_EQ(file.GetPosition(), track.stbl.offset + track.stbl.size) << what;

            // Written back: every table it read byte for byte; only other types are dropped. The
            // sample entries are written in their own forms (the video entry's child order, the
            // fixed esds, no bytes after a timecode entry's fields), so the stsd is compared by
            // its video children and by reading it again.
            const uint8_t* d = file.GetData();
            const auto original = childrenOf(d, track.stbl.offset + 8, track.stbl.offset + track.stbl.size);
            const Bytes written = writeOf(table);
            const auto rewritten = childrenOf(written.data(), 8, int64_t(written.size()));
            // emplace keeps the first box of a type, so the count below expects one written box
            // per distinct kept type.
            std::map<uint32_t, Bytes> originalByType;
            for (const auto& child : original)
                if (kept.count(child.first))
                    originalByType.emplace(child.first, child.second);
            EXPECT_EQ(rewritten.size(), originalByType.size()) << what;
            uint64_t stsdSizes[2] = {0, 0};
            for (const auto& child : rewritten) {
                const Bytes& source = originalByType[child.first];
                if (child.first != fourCC('s', 't', 's', 'd')) {
                    EXPECT_EQ(child.second, source) << what << " " << std::string(reinterpret_cast<const char*>(&child.second[4]), 4);
                    continue;
                }
                stsdSizes[0] = source.size();
                stsdSizes[1] = child.second.size();
                if (track.handler == VIDE) {
                    // One entry: the 86 fixed bytes and the same children in another order.
                    auto entryChildren = [](const Bytes& box) {
                        // The children start after 16 bytes (box header, version and flags, entry
                        // count) and the 86 fixed ones, at 102. Sorting both lists removes the
                        // difference in order, while a changed byte or a lost child still shows.
                        auto list = childrenOf(box.data(), 16 + 86, int64_t(box.size()));
                        std::sort(list.begin(), list.end());
                        return list;
                    };
                    // With a second entry, the walk from 102 would run on from the first entry's
                    // children into it, hence exactly one.
                    ASSERT_EQ(peek32(source.data() + 12), 1u) << what;
                    // These 102 bytes include the size fields of the stsd and of its entry, so
                    // both forms must be equally long.
                    EXPECT_EQ(Bytes(child.second.begin(), child.second.begin() + 16 + 86), Bytes(source.begin(), source.begin() + 16 + 86))
                        << what;
                    EXPECT_EQ(entryChildren(child.second), entryChildren(source)) << what;
                }
                // Reading the rewritten stsd and writing it again must give the same bytes, so the
                // library's own form is stable after one pass.
                SampleDescriptionAtom again(track.handler);
                FileBuffer b;
                fill(b, child.second);
                ASSERT_EQ(again.Read(b), MovAtom::ERROR_OKAY) << what;
                EXPECT_EQ(writeOf(again), child.second) << what;
            }
            uint64_t droppedBytes = 0;
            for (const auto& child : original)
                if (!kept.count(child.first)) {
                    droppedBytes += child.second.size();
                    droppedGroups += child.first == fourCC('s', 'g', 'p', 'd') ? 1 : 0;
                }
            // Apart from the stsd, no byte may be gained or lost. For example, a 1000-byte stbl
            // with a 180-byte stsd and 60 bytes dropped leaves 760; written with a 170-byte stsd
            // it must be 930 long.
            EXPECT_EQ(written.size() - stsdSizes[1], uint64_t(track.stbl.size) - droppedBytes - stsdSizes[0]) << what;

            uint32_t count = 0;
            ASSERT_EQ(table.GetSampleCount(&count), MovAtom::ERROR_OKAY);
            const QJsonArray packets = packetsOf(clip.second, int(index));
            uint32_t format = 0;
            table.GetDataFormat(&format);
            if (track.handler == VIDE) {
                ++videoTracks;
                ASSERT_EQ(int(count), packets.size()) << what;
                // Times are compared as distances from the first decode time, because ffprobe's
                // may start below zero while the table's are unsigned. With a first dts of -1024,
                // a packet with pts 0 must lie 1024 ticks after the first decode time.
                const QJsonObject first = packets.at(0).toObject();
                uint64_t firstDecode = 0;
                ASSERT_EQ(table.GetDecodeTime(0, &firstDecode), MovAtom::ERROR_OKAY);
                for (uint32_t i = 0; i < count; ++i) {
                    const QJsonObject packet = packets.at(int(i)).toObject();
                    uint64_t offset = 0, composition = 0, decode = 0;
                    uint32_t size = 0;
                    bool sync = false;
                    ASSERT_EQ(table.GetVideoSampleInfoEx(i, &offset, &size, &composition, &decode, &sync), MovAtom::ERROR_OKAY)
                        << what << " sample " << i;
                    EXPECT_EQ(offset, uint64_t(packet.value("pos").toString().toLongLong())) << what << " sample " << i;
                    EXPECT_EQ(size, packet.value("size").toString().toUInt()) << what << " sample " << i;
                    EXPECT_EQ(int64_t(decode - firstDecode), number(packet, "dts") - number(first, "dts")) << what << " " << i;
                    // The base is the first dts and not the first pts, so that the gap between
                    // decode and presentation is checked too.
                    EXPECT_EQ(int64_t(composition - firstDecode), number(packet, "pts") - number(first, "dts")) << what << " " << i;
                    EXPECT_EQ(sync, packet.value("flags").toString().startsWith('K')) << what << " sample " << i;
                }
            } else if (track.handler == SOUN && format == fourCC('m', 'p', '4', 'a')) {
                ++aacTracks;
                ASSERT_EQ(int(count), packets.size()) << what;
                for (uint32_t i = 0; i < count; ++i) {
                    const QJsonObject packet = packets.at(int(i)).toObject();
                    uint64_t chunkOffset = 0, offsetInChunk = 0;
                    uint32_t chunkSize = 0, size = 0;
                    ASSERT_EQ(table.GetSoundSampleInfo(i, &chunkOffset, &chunkSize, &offsetInChunk, &size), MovAtom::ERROR_OKAY);
                    EXPECT_EQ(chunkOffset + offsetInChunk, uint64_t(packet.value("pos").toString().toLongLong())) << what << " " << i;
                    EXPECT_EQ(size, packet.value("size").toString().toUInt()) << what << " sample " << i;
                    // The chunk size reported for a sample must run to that sample's end: at
                    // offset 300 with size 200 it has to be 500.
                    EXPECT_EQ(chunkSize - offsetInChunk, size) << what << " sample " << i;
                }
            } else if (track.handler == SOUN) {
                // PCM: the chunks hold the bytes ffprobe reads.
                ++pcmTracks;
                // Only totals are compared, because ffprobe's PCM packets need not coincide with
                // the file's chunks. The check for more than 0 keeps two empty sums from passing
                // as a match.
                uint64_t total = 0, probed = 0;
                for (uint32_t k = 0; k < table.GetChunkOffsetAtom().GetChunkCount(); ++k) {
                    uint32_t chunkSize = 0;
                    ASSERT_EQ(table.GetSoundChunkInfo(k, nullptr, &chunkSize), MovAtom::ERROR_OKAY) << what;
                    total += chunkSize;
                }
                for (const QJsonValue& p : packets)
                    probed += p.toObject().value("size").toString().toULongLong();
                EXPECT_EQ(total, probed) << what;
                EXPECT_GT(total, 0u) << what;
            } else if (track.handler == TMCD) {
                ++timecodeTracks;
                int32_t scale = 0, duration = 0;
                uint8_t frames = 0;
                ASSERT_EQ(table.GetTimeCodeDescription(&scale, &duration, &frames, nullptr, 0), MovAtom::ERROR_OKAY);
                EXPECT_EQ(frames, 25);
                EXPECT_EQ(double(scale) / duration, 25.0);
                uint64_t chunkOffset = 0, offsetInChunk = 0;
                uint32_t chunkSize = 0, size = 0;
                ASSERT_EQ(table.GetFirstSampleInfo(&chunkOffset, &chunkSize, &offsetInChunk, &size), MovAtom::ERROR_OKAY);
                EXPECT_EQ(size, 4u);
                // The sample holds the frame number of 01:00:00:00.
                EXPECT_EQ(peek32(d + chunkOffset + offsetInChunk), 3600u * 25u);
            }
        }
    }
    // These totals prove that the branches above ran, since a track with an unexpected handler
    // would otherwise skip its checks silently. The PCM pair is the 16-bit and the 24-bit track;
    // the AAC tracks come from h264_aac.mp4, in24_aac.mov and faststart.mp4.
    EXPECT_EQ(videoTracks, 5);
    EXPECT_EQ(aacTracks, 3);
    EXPECT_EQ(pcmTracks, 2);
    EXPECT_EQ(timecodeTracks, 1);
    EXPECT_GE(droppedGroups, 1); // the AAC tracks' sample groups
}

TEST_F(FfmpegSampleTable, AppendsFromFfprobePacketsReadBack)
{
    const QString path = made["h264_aac.mp4"];
    ASSERT_FALSE(path.isEmpty());
    const QJsonArray packets = packetsOf(path, 0);
    ASSERT_EQ(packets.size(), 50);
    // Rate factor 1: the caller's times are the media's ticks. Times shifted to be positive;
    // offsets moved past 2^32 so the chunk offsets need co64.
    const int64_t shift = 1 << 20;
    const uint64_t far = 1ull << 32;
    SampleTableAtom built(VIDE);
    ASSERT_EQ(built.AddVideoSampleDescription(128, 96, 1, 1000000, 1, 1, 24, fourCC('a', 'v', 'c', '1'), fourCC('V', 'X', 'N', ' '),
                                              "H.264"),
              MovAtom::ERROR_OKAY);
    for (const QJsonValue& value : packets) {
        const QJsonObject p = value.toObject();
        const uint32_t size = p.value("size").toString().toUInt();
        // Each packet becomes a chunk of one sample, so every sample offset read back is itself a
        // chunk offset.
        ASSERT_EQ(built.AddVideoChunkScaled(far + uint64_t(p.value("pos").toString().toLongLong()), 1, &size,
                                            uint64_t(number(p, "pts") + shift), uint64_t(number(p, "dts") + shift),
                                            p.value("flags").toString().startsWith('K')),
                  MovAtom::ERROR_OKAY);
    }
    SampleTableAtom reread(VIDE);
    FileBuffer b;
    fill(b, writeOf(built));
    ASSERT_EQ(reread.Read(b), MovAtom::ERROR_OKAY);
    EXPECT_EQ(reread.GetChunkOffsetAtom().GetType(), fourCC('c', 'o', '6', '4'));
    const int64_t firstDts = number(packets.at(0).toObject(), "dts");
    uint64_t firstDecode = 0, previous = 0;
    ASSERT_EQ(reread.GetDecodeTime(0, &firstDecode), MovAtom::ERROR_OKAY);
    for (int i = 0; i < packets.size(); ++i) {
        const QJsonObject p = packets.at(i).toObject();
        uint64_t offset = 0, composition = 0, decode = 0;
        uint32_t size = 0;
        bool sync = false;
        ASSERT_EQ(reread.GetVideoSampleInfoEx(uint32_t(i), &offset, &size, &composition, &decode, &sync), MovAtom::ERROR_OKAY);
        // Decode times must rise strictly, since an equal pair would mean a sample of zero
        // duration; the first sample has no predecessor.
        if (i > 0)
            EXPECT_GT(decode, previous) << i;
        previous = decode;
        EXPECT_EQ(int64_t(decode - firstDecode), number(p, "dts") - firstDts) << i;
        EXPECT_EQ(int64_t(composition - firstDecode), number(p, "pts") - firstDts) << i;
        EXPECT_EQ(offset, far + uint64_t(p.value("pos").toString().toLongLong())) << i;
        EXPECT_EQ(size, p.value("size").toString().toUInt()) << i;
        EXPECT_EQ(sync, p.value("flags").toString().startsWith('K')) << i;
    }
}
