// The sample tables and codec configurations of H.264 (High profile, B-frames) and H.265 MP4
// files written by ffmpeg: every table atom reads and writes back byte for byte, the avcC or
// hvcC payload is the stream's extradata, and every sample's size, file position, decode and
// presentation time and key flag are those ffprobe lists.

#include "MovParserLib/src/tests/tables/TableTestSupport.h"

#include "SyncFileReaderQt.h"
#include "tables/ChunkTableAtoms.h"
#include "tables/CodecConfigurationAtoms.h"
#include "tables/TimingTableAtoms.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Vexan::MovParserLib;
using namespace movtest;

namespace {

// An atom found by children(). The offset is the file position of the atom's size field and size
// counts the 8 header bytes, so the payload spans [offset + 8, offset + size).
struct Child
{
    uint32_t type;
    int64_t offset, size;
};

// Each byte is widened before its shift, so a byte of 0x80 or more cannot run into the sign bit of
// int. The caller must know that four bytes are there.
uint32_t peek32(const uint8_t* d)
{
    return uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3];
}

// The children of the atom whose payload spans [from, to), walked without the library.
std::vector<Child> children(const uint8_t* d, int64_t from, int64_t to)
{
    std::vector<Child> out;
    for (int64_t at = from; at + 8 <= to;) {
        const int64_t size = int64_t(peek32(d + at));
        // Sizes 0 and 1, which MP4 uses for "to the end" and a 64-bit size, stop the walk with the
        // atoms found so far. Size 0 would otherwise repeat the same position forever.
        if (size < 8 || at + size > to)
            break;
        out.push_back({peek32(d + at + 4), at, size});
        at += size;
    }
    return out;
}

// The first match wins. The result points into list, so it must not outlive that vector; null
// means no such type.
const Child* find(const std::vector<Child>& list, uint32_t type)
{
    for (const Child& c : list)
        if (c.type == type)
            return &c;
    return nullptr;
}

// Runs args.first(), looked up on the PATH, with the remaining strings as its arguments. A missing
// program, a failed start or a non-zero exit code gives false and leaves out untouched.
bool run(const QStringList& args, QByteArray* out = nullptr)
{
    const QString program = QStandardPaths::findExecutable(args.first());
    if (program.isEmpty())
        return false;
    QProcess p;
    p.start(program, args.mid(1));
    // The -1 lifts the default 30-second limit, since an encode may take longer on a slow machine.
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return false;
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

// The bytes of ffprobe's hexadecimal extradata dump ("00000000: 0164 000a ...  text").
Bytes extradata(const QString& dump)
{
    Bytes out;
    for (const QString& line : dump.split('\n', Qt::SkipEmptyParts)) {
        const int colon = line.indexOf(": ");
        if (colon < 0)
            continue;
        // A full line has eight groups of four digits, each followed by a space: 40 columns for 16
        // bytes. Stopping there keeps the text column from being parsed as digits. "0164 000a"
        // becomes 01 64 00 0a.
        const QString hex = line.mid(colon + 2, 40).remove(' ');
        for (int i = 0; i + 1 < hex.size(); i += 2)
            out.push_back(uint8_t(hex.mid(i, 2).toUInt(nullptr, 16)));
    }
    return out;
}

// Reads the atom at child with A; it must end where the child ends and write its bytes back.
template <class A>
void roundTrip(FileBuffer& file, const Child& child, A& atom, const char* what)
{
    // A failed ASSERT leaves this helper alone, not the test that called it, so the caller has to
    // look at HasFatalFailure() afterwards.
    ASSERT_EQ(file.Seek(child.offset, 0), GenericBuffer::ERROR_OKAY);
    ASSERT_EQ(atom.Read(file), MovAtom::ERROR_OKAY) << what;
    EXPECT_EQ(file.GetPosition(), child.offset + child.size) << what;
    const Bytes original(file.GetData() + child.offset, file.GetData() + child.offset + child.size);
    EXPECT_EQ(writeOf(atom), original) << what;
}

} // namespace

TEST(FfmpegTables, H264AndH265TablesMatchFfprobe)
{
    // Declared outside the loop so that each reader is destroyed before the directory and its
    // clips are removed.
    QTemporaryDir dir;
    struct Clip
    {
        const char* name;
        QStringList codec;
        bool hevc;
    };
    // B-frames make decode and presentation order differ, which the ctts checks need. The interval
    // of 12 puts several key frames into 50 frames.
    const Clip clips[] = {
        {"high.mp4", {"-c:v", "libx264", "-profile:v", "high", "-bf", "2", "-g", "12"}, false},
        {"hevc.mp4", {"-c:v", "libx265", "-x265-params", "log-level=error:keyint=12", "-tag:v", "hvc1"}, true},
    };
    for (const Clip& clip : clips) {
        const QString path = dir.filePath(clip.name);
        // Two seconds at 25 frames per second give the 50 packets asserted below. The pixel format
        // is forced because testsrc delivers RGB, for which libx264 would choose 4:4:4, and the
        // High profile does not take that.
        QStringList args = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=128x96:rate=25", "-t", "2",
                            "-pix_fmt", "yuv420p"};
        ASSERT_TRUE(run(args << clip.codec << path)) << "ffmpeg (scripts/install-deps.sh) failed on " << clip.name;
        QByteArray json;
        ASSERT_TRUE(run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_streams", "-show_data", "-show_packets",
                         "-of", "json", path},
                        &json));
        const QJsonObject probe = QJsonDocument::fromJson(json).object();
        const QJsonObject stream = probe.value("streams").toArray().at(0).toObject();
        const QJsonArray packets = probe.value("packets").toArray();
        // This count also guards packets.at(i) in the sample loop.
        ASSERT_EQ(packets.size(), 50) << clip.name;

        SyncFileReaderQt reader;
        ASSERT_EQ(reader.Open(path), FileReader::ERROR_OKAY);
        FileBuffer file;
        // The whole file is loaded from position 0, so a file position and an index into d are the
        // same number.
        ASSERT_EQ(reader.Read(file, 0, uint64_t(QFileInfo(path).size())), FileReader::ERROR_OKAY);
        const uint8_t* d = file.GetData();
        // The first child of each level on the way down (a type of 0 when there is none).
        auto inside = [d](const Child& parent, uint32_t type) {
            const auto list = children(d, parent.offset + 8, parent.offset + parent.size);
            const Child* found = find(list, type);
            return found ? *found : Child{0, 0, 0};
        };
        // The made-up root starts at -8 so that inside() searches from -8 + 8 = 0 to the end of
        // the data. A missing level gives Child{0, 0, 0}, whose range [8, 0) is empty, so the
        // levels below it come out as 0 too and one check on stbl covers the whole chain.
        const Child moov = inside(Child{0, -8, file.GetDataSize() + 8}, fourCC('m', 'o', 'o', 'v'));
        const Child trak = inside(moov, fourCC('t', 'r', 'a', 'k'));
        const Child mdia = inside(trak, fourCC('m', 'd', 'i', 'a'));
        const Child minf = inside(mdia, fourCC('m', 'i', 'n', 'f'));
        const Child stbl = inside(minf, fourCC('s', 't', 'b', 'l'));
        ASSERT_EQ(stbl.type, fourCC('s', 't', 'b', 'l')) << clip.name;
        const auto tables = children(d, stbl.offset + 8, stbl.offset + stbl.size);

        // The configuration atom among the children of the first video entry (86 fixed bytes).
        const Child* stsd = find(tables, fourCC('s', 't', 's', 'd'));
        ASSERT_NE(stsd, nullptr);
        // Skips 8 header bytes, 4 of version and flags and 4 of entry count.
        const int64_t entry = stsd->offset + 16;
        const auto entryChildren = children(d, entry + 86, entry + int64_t(peek32(d + entry)));
        const Bytes expectedExtradata = extradata(stream.value("extradata").toString());
        // Checks the parsed dump against ffprobe's own length first, so a parsing slip is not
        // mistaken for a wrong configuration atom.
        ASSERT_EQ(int(expectedExtradata.size()), stream.value("extradata_size").toInt()) << clip.name;
        if (clip.hevc) {
            const Child* config = find(entryChildren, fourCC('h', 'v', 'c', 'C'));
            ASSERT_NE(config, nullptr);
            HVCCAtom hvcc;
            roundTrip(file, *config, hvcc, "hvcC");
            EXPECT_EQ(Bytes(d + config->offset + 8, d + config->offset + config->size), expectedExtradata);
            EXPECT_EQ(stream.value("profile").toString(), "Main");
            EXPECT_EQ(hvcc.GetConfiguration().general_profile_idc, 1);
            EXPECT_EQ(hvcc.GetConfiguration().general_level_idc, stream.value("level").toInt());
            ASSERT_GE(hvcc.GetConfiguration().arrays.size(), 3u);
            // NAL unit type 32 is the video parameter set, expected ahead of the sequence and
            // picture sets.
            EXPECT_EQ(hvcc.GetConfiguration().arrays[0].NAL_unit_type, 32);
        } else {
            const Child* config = find(entryChildren, fourCC('a', 'v', 'c', 'C'));
            ASSERT_NE(config, nullptr);
            AVCCAtom avcc;
            roundTrip(file, *config, avcc, "avcC");
            EXPECT_EQ(Bytes(d + config->offset + 8, d + config->offset + config->size), expectedExtradata);
            EXPECT_EQ(stream.value("profile").toString(), "High");
            EXPECT_EQ(avcc.GetConfiguration().AVCProfileIndication, 100);
            // In extradata starting 01 64 00 0a the second byte is the profile, 0x64 = 100, and
            // the fourth the level, 10.
            EXPECT_EQ(avcc.GetConfiguration().AVCLevelIndication, stream.value("level").toInt());
            EXPECT_EQ(avcc.GetConfiguration().sps.size(), avcc.GetConfiguration().sequenceParameterSetLength);
            // The low five bits of the first byte are the NAL unit type: 0x67 & 0x1F = 7, a
            // sequence parameter set.
            EXPECT_EQ(avcc.GetConfiguration().sps.at(0) & 0x1F, 7);
            // High profile: the extension after the picture parameter sets is kept raw.
            EXPECT_FALSE(avcc.GetRawPayload().empty());
        }

        SampleSizeAtom stsz;
        SampleToChunkAtom stsc;
        ChunkOffsetAtom stco;
        TimeToSampleAtom stts;
        CompositionOffsetsAtom ctts;
        SyncSampleAtom stss;
        roundTrip(file, *find(tables, fourCC('s', 't', 's', 'z')), stsz, "stsz");
        roundTrip(file, *find(tables, fourCC('s', 't', 's', 'c')), stsc, "stsc");
        roundTrip(file, *find(tables, fourCC('s', 't', 'c', 'o')), stco, "stco");
        roundTrip(file, *find(tables, fourCC('s', 't', 't', 's')), stts, "stts");
        ASSERT_NE(find(tables, fourCC('c', 't', 't', 's')), nullptr) << clip.name;
        roundTrip(file, *find(tables, fourCC('c', 't', 't', 's')), ctts, "ctts");
        roundTrip(file, *find(tables, fourCC('s', 't', 's', 's')), stss, "stss");
        // Stops here if a roundTrip() above failed fatally, since the lookups below need tables
        // that were read.
        if (HasFatalFailure())
            return;

        uint32_t count = 0;
        stsz.GetEntryCount(&count);
        ASSERT_EQ(count, 50u);
        uint64_t firstDecode = 0;
        ASSERT_EQ(stts.GetDecodeTime(0, &firstDecode), MovAtom::ERROR_OKAY);
        // ffprobe's first dts can be negative when frames are reordered, while stts counts from
        // the first sample, so both are compared relative to their start. With a first dts of
        // -1024, a dts of 512 matches a decode time of 1536.
        const int64_t firstDts = packets.at(0).toObject().value("dts").toVariant().toLongLong();
        int keys = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const QJsonObject packet = packets.at(int(i)).toObject();
            uint32_t size = 0, chunk = 0, position = 0;
            ASSERT_EQ(stsz.GetSampleSize(i, &size), MovAtom::ERROR_OKAY);
            // ffprobe writes size and pos as JSON strings but dts and pts as numbers, hence the
            // different conversions.
            EXPECT_EQ(size, packet.value("size").toString().toUInt()) << clip.name << " sample " << i;
            ASSERT_EQ(stsc.GetChunkForSample(i, &chunk, &position, nullptr), MovAtom::ERROR_OKAY);
            uint64_t pos = 0;
            ASSERT_EQ(stco.GetChunkOffset(chunk, &pos), MovAtom::ERROR_OKAY);
            // The position is the sample's index within its chunk, so i - position is the chunk's
            // first sample. Sample 7 at position 2 starts after samples 5 and 6.
            for (uint32_t before = i - position; before < i; ++before) {
                uint32_t s = 0;
                stsz.GetSampleSize(before, &s);
                pos += s;
            }
            EXPECT_EQ(pos, packet.value("pos").toString().toULongLong()) << clip.name << " sample " << i;
            uint64_t decode = 0;
            int64_t offset = 0;
            ASSERT_EQ(stts.GetDecodeTime(i, &decode), MovAtom::ERROR_OKAY);
            ASSERT_EQ(ctts.GetOffset(i, &offset), MovAtom::ERROR_OKAY);
            const int64_t dts = packet.value("dts").toVariant().toLongLong();
            const int64_t pts = packet.value("pts").toVariant().toLongLong();
            EXPECT_EQ(int64_t(decode - firstDecode), dts - firstDts) << clip.name << " sample " << i;
            // A shift of the timeline moves pts and dts alike, so their difference needs no
            // rebasing.
            EXPECT_EQ(offset, pts - dts) << clip.name << " sample " << i;
            uint32_t atTime = 0;
            // The reverse lookup at a sample's exact start must give that sample and not the one
            // before it.
            ASSERT_EQ(stts.GetSampleAtTime(int64_t(decode), &atTime), MovAtom::ERROR_OKAY);
            EXPECT_EQ(atTime, i);
            bool sync = false;
            stss.IsSyncSample(i, &sync);
            EXPECT_EQ(sync, packet.value("flags").toString().startsWith('K')) << clip.name << " sample " << i;
            keys += sync ? 1 : 0;
        }
        EXPECT_GE(keys, 2) << clip.name;
    }
}
