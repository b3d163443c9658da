// Movie, track and media headers of MOV and MP4 files written by ffmpeg: every header reads,
// writes back byte for byte (the counted form of an ISO handler name and a dropped foreign
// child of 'gmhd' aside), and the time scales are those ffprobe reports.

#include "MovParserLib/src/tests/MovTestSupport.h"

#include "SyncFileReaderQt.h"
#include "atoms/DataInformationAtom.h"
#include "atoms/EditAtom.h"
#include "atoms/HandlerReferenceAtom.h"
#include "atoms/MediaHeaderAtom.h"
#include "atoms/MediaInformationHeaderAtoms.h"
#include "atoms/MovieHeaderAtom.h"
#include "atoms/TrackHeaderAtom.h"
#include "atoms/TrackReferenceAtom.h"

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

// Checks the library's header atoms against files that ffmpeg writes and ffprobe reads. children()
// and find() locate atoms independently of the library, as Child records whose offset points at
// the size field and whose size includes the 8-byte header. The first test passes these positions
// to roundTrip(), which reads an atom with the library and compares what it writes back. The
// second widens two headers to version 1, splices them into the file with replaced(), and has both
// ffprobe and the library read the result. Offsets hold just for the byte buffer they were found
// in.
struct Child
{
    uint32_t type;
    int64_t offset, size;
};

// The children of the atom whose payload spans [from, to), walked without the library.
std::vector<Child> children(const uint8_t* d, int64_t from, int64_t to)
{
    std::vector<Child> out;
    for (int64_t at = from; at + 8 <= to;) {
        // Joined as unsigned before widening, so a size of 2^31 or more stays positive.
        const int64_t size = int64_t(uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3]);
        const uint32_t type = uint32_t(d[at + 4]) << 24 | uint32_t(d[at + 5]) << 16 | uint32_t(d[at + 6]) << 8 | d[at + 7];
        // A size below 8 cannot cover its own header, and 0 would keep the walk on the same spot
        // forever. The special sizes 0 (up to the end) and 1 (64-bit size follows) therefore end
        // the walk too, as does a child reaching past its parent; the children found so far are
        // returned.
        if (size < 8 || at + size > to)
            break;
        out.push_back({type, at, size});
        at += size;
    }
    return out;
}

// Gives the first match or null. The pointer leads into list, which must stay alive and unchanged
// while it is used.
const Child* find(const std::vector<Child>& list, uint32_t type)
{
    for (const Child& c : list)
        if (c.type == type)
            return &c;
    return nullptr;
}

// The first argument picks the program: "ffprobe" runs ffprobe, anything else ffmpeg. The wait has
// no time limit. The result is false when the program is not found, does not start or exits with
// an error, and out is then left untouched.
bool run(const QStringList& args, QByteArray* out = nullptr)
{
    const bool probe = args.first() == "ffprobe";
    const QString program = QStandardPaths::findExecutable(probe ? "ffprobe" : "ffmpeg");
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

// Reads the atom at child with A and checks that it writes its bytes back.
template <class A>
void roundTrip(FileBuffer& file, const Child& child, const char* what, A& atom, bool sameBytes = true)
{
    // Reading starts at the size field, so the atom takes in its own header. A failed ASSERT
    // leaves just this function; the calling test carries on.
    ASSERT_EQ(file.Seek(child.offset, 0), GenericBuffer::ERROR_OKAY);
    ASSERT_EQ(atom.Read(file), MovAtom::ERROR_OKAY) << what;
    // The atom must consume exactly its own size, which is checked even when sameBytes is false.
    EXPECT_EQ(file.GetPosition(), child.offset + child.size) << what;
    if (sameBytes) {
        const Bytes original(file.GetData() + child.offset, file.GetData() + child.offset + child.size);
        EXPECT_EQ(writeOf(atom), original) << what;
    }
}

} // namespace

TEST(FfmpegHeaders, MovAndMp4HeadersRoundTrip)
{
    QTemporaryDir dir;
    for (const char* name : {"clip.mov", "clip.mp4"}) {
        const bool mov = QString(name).endsWith(".mov");
        const QString path = dir.filePath(name);
        QStringList args = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-f", "lavfi",
                            "-i", "sine=frequency=440:sample_rate=48000", "-t", "1", "-c:v", "mpeg4", "-c:a", "aac"};
        // The time code gives the MOV a third track, the one that carries a 'gmhd'.
        if (mov)
            args << "-timecode" << "01:00:00:00";
        ASSERT_TRUE(run(args << path)) << "ffmpeg (scripts/install-deps.sh) failed on " << name;
        QByteArray json;
        ASSERT_TRUE(run({"ffprobe", "-v", "error", "-show_entries", "stream=index,time_base", "-of", "json", path}, &json));
        const QJsonArray streams = QJsonDocument::fromJson(json).object().value("streams").toArray();

        SyncFileReaderQt reader;
        ASSERT_EQ(reader.Open(path), FileReader::ERROR_OKAY);
        FileBuffer file;
        ASSERT_EQ(reader.Read(file, 0, uint64_t(QFileInfo(path).size())), FileReader::ERROR_OKAY);
        const uint8_t* d = file.GetData();
        const auto top = children(d, 0, file.GetDataSize());
        const Child* moov = find(top, fourCC('m', 'o', 'o', 'v'));
        ASSERT_NE(moov, nullptr);
        // Adding 8 skips the size and type of the container, so the walk begins at its first
        // child.
        const auto movieChildren = children(d, moov->offset + 8, moov->offset + moov->size);

        MovieHeaderAtom mvhd;
        roundTrip(file, *find(movieChildren, fourCC('m', 'v', 'h', 'd')), "mvhd", mvhd);
        int trackIndex = 0, timecodeTracks = 0;
        for (const Child& trak : movieChildren) {
            if (trak.type != fourCC('t', 'r', 'a', 'k'))
                continue;
            const auto track = children(d, trak.offset + 8, trak.offset + trak.size);
            TrackHeaderAtom tkhd;
            roundTrip(file, *find(track, fourCC('t', 'k', 'h', 'd')), "tkhd", tkhd);
            if (const Child* edts = find(track, fourCC('e', 'd', 't', 's'))) {
                EditAtom edit;
                roundTrip(file, *edts, "edts", edit);
            }
            if (const Child* tref = find(track, fourCC('t', 'r', 'e', 'f'))) {
                TrackReferenceAtom references;
                roundTrip(file, *tref, "tref", references);
            }
            const Child* mdia = find(track, fourCC('m', 'd', 'i', 'a'));
            ASSERT_NE(mdia, nullptr);
            const auto media = children(d, mdia->offset + 8, mdia->offset + mdia->size);
            MediaHeaderAtom mdhd;
            roundTrip(file, *find(media, fourCC('m', 'd', 'h', 'd')), "mdhd", mdhd);
            uint32_t scale = 0;
            mdhd.GetTimeScale(&scale);
            // ffprobe lists the timecode track of a MOV as a data stream too.
            if (trackIndex < streams.size()) {
                // Streams and tracks are paired by position, so trackIndex has to advance once per
                // 'trak'. A time scale of 12800, for example, must show up as "1/12800".
                EXPECT_EQ(streams[trackIndex].toObject().value("time_base").toString(), QString("1/%1").arg(scale)) << name;
            }
            HandlerReferenceAtom hdlr;
            // For the MP4, mov is false: the name is written back in another form than it was
            // read, so the bytes are not compared, and the two checks below cover the name
            // instead.
            roundTrip(file, *find(media, fourCC('h', 'd', 'l', 'r')), "hdlr", hdlr, mov);
            ASSERT_NE(hdlr.GetNameText(), nullptr);
            EXPECT_GT(std::strlen(hdlr.GetNameText()), 0u);

            const Child* minf = find(media, fourCC('m', 'i', 'n', 'f'));
            ASSERT_NE(minf, nullptr);
            const auto info = children(d, minf->offset + 8, minf->offset + minf->size);
            if (const Child* vmhd = find(info, fourCC('v', 'm', 'h', 'd'))) {
                VideoMediaInformationHeaderAtom video;
                roundTrip(file, *vmhd, "vmhd", video);
            }
            if (const Child* smhd = find(info, fourCC('s', 'm', 'h', 'd'))) {
                SoundMediaInformationHeaderAtom sound;
                roundTrip(file, *smhd, "smhd", sound);
            }
            if (const Child* gmhd = find(info, fourCC('g', 'm', 'h', 'd'))) {
                BaseMediaInformationHeaderAtom base;
                // The bytes differ once the foreign child is dropped, so they are compared below
                // with a rebuilt atom instead.
                roundTrip(file, *gmhd, "gmhd", base, false);
                ASSERT_NE(base.GetTimeCodeHandler(), nullptr);
                ++timecodeTracks;
                // Written without the foreign 'text' child: 'gmin' and 'tmcd' as they were.
                const auto parts = children(d, gmhd->offset + 8, gmhd->offset + gmhd->size);
                // The size starts as zero and is filled in once the kept children are known.
                Bytes expected = cat({be32(0), text("gmhd")});
                for (const Child& part : parts)
                    if (part.type != fourCC('t', 'e', 'x', 't'))
                        expected = cat({expected, Bytes(d + part.offset, d + part.offset + part.size)});
                // Just the lowest byte of the big-endian size is set, which is enough while the
                // rebuilt atom stays below 256 bytes.
                expected[3] = uint8_t(expected.size());
                EXPECT_EQ(writeOf(base), expected);
            }
            if (const Child* dinf = find(info, fourCC('d', 'i', 'n', 'f'))) {
                DataInformationAtom data;
                roundTrip(file, *dinf, "dinf", data);
            }
            ++trackIndex;
        }
        EXPECT_EQ(trackIndex, mov ? 3 : 2) << name;
        EXPECT_EQ(timecodeTracks, mov ? 1 : 0) << name;
    }
}

namespace {

// An atom's bytes with the child at path replaced (the containers on the way resized).
Bytes replaced(const uint8_t* d, const Child& atom, const std::vector<uint32_t>& path, size_t depth, const Bytes& with)
{
    // The whole path has been followed, so this atom is the one to swap, header included.
    if (depth == path.size())
        return with;
    Bytes payload;
    bool done = false;
    for (const Child& c : children(d, atom.offset + 8, atom.offset + atom.size)) {
        // Only the first child of the wanted type is followed; later ones of the same type are
        // copied as they are. If none matches, the atom comes back with its children unchanged.
        if (!done && c.type == path[depth]) {
            payload = cat({payload, replaced(d, c, path, depth + 1, with)});
            done = true;
        } else {
            payload = cat({payload, Bytes(d + c.offset, d + c.offset + c.size)});
        }
    }
    // The type is copied and the size computed from the new payload. As the recursion returns from
    // the inside out, a child that grew by 12 bytes makes every container on the path grow by 12.
    const Bytes head(d + atom.offset + 4, d + atom.offset + 8);
    return cat({be32(uint32_t(8 + payload.size())), head, payload});
}

} // namespace

TEST(FfmpegHeaders, Version1HeadersAreWhatFfprobeReads)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("clip.mp4"), patched = dir.filePath("wide.mp4");
    ASSERT_TRUE(run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-t", "1", "-c:v",
                     "mpeg4", source}));
    Bytes file = toBytes(ztest::readAll(source));
    // d and the Child offsets refer to this vector, so it must not change below; the library reads
    // from a copy in b.
    const uint8_t* d = file.data();
    const auto top = children(d, 0, int64_t(file.size()));
    const Child* moov = find(top, fourCC('m', 'o', 'o', 'v'));
    ASSERT_NE(moov, nullptr);
    ASSERT_EQ(moov->offset + moov->size, int64_t(file.size())) << "the movie atom comes last";
    const auto movie = children(d, moov->offset + 8, moov->offset + moov->size);

    // Times beyond 32 bits make both headers write version 1 (120 and 44 bytes).
    const uint64_t created = 0x100000000ull; // 2040-02-06 06:28:16 UTC
    FileBuffer b;
    fill(b, file);
    MovieHeaderAtom mvhd;
    b.Seek(find(movie, fourCC('m', 'v', 'h', 'd'))->offset, 0);
    ASSERT_EQ(mvhd.Read(b), MovAtom::ERROR_OKAY);
    mvhd.SetCreationTime(created);
    const Bytes wideMvhd = writeOf(mvhd);
    // Version 1 stores creation time, modification time and duration in 8 bytes instead of 4,
    // which adds 12 to the 108 bytes of version 0.
    ASSERT_EQ(wideMvhd.size(), 120u);
    const Child trak = *find(movie, fourCC('t', 'r', 'a', 'k'));
    const auto track = children(d, trak.offset + 8, trak.offset + trak.size);
    const Child mdia = *find(track, fourCC('m', 'd', 'i', 'a'));
    const auto media = children(d, mdia.offset + 8, mdia.offset + mdia.size);
    const Child* mdhdAt = find(media, fourCC('m', 'd', 'h', 'd'));
    ASSERT_NE(mdhdAt, nullptr);
    MediaHeaderAtom mdhd;
    b.Seek(mdhdAt->offset, 0);
    ASSERT_EQ(mdhd.Read(b), MovAtom::ERROR_OKAY);
    uint32_t scale = 0;
    uint64_t duration = 0;
    // Fetched as reference values: ffprobe must report the same scale and duration from the
    // patched file, where both sit at other offsets.
    mdhd.GetTimeScale(&scale);
    mdhd.GetDuration(&duration);
    mdhd.SetCreationTime(created);
    const Bytes wideMdhd = writeOf(mdhd);
    // The same three fields grow here, from 32 bytes to 44.
    ASSERT_EQ(wideMdhd.size(), 44u);

    // The chunk offsets point into the media data before the movie atom, so only sizes change.
    Bytes newMoov = replaced(d, *moov, {fourCC('m', 'v', 'h', 'd')}, 0, wideMvhd);
    // After the first replacement the movie atom lies in a buffer of its own, so it starts at 0
    // and the old offsets no longer apply. The second pass has to work on this buffer to keep the
    // new 'mvhd'.
    const Child newMoovAtom{fourCC('m', 'o', 'o', 'v'), 0, int64_t(newMoov.size())};
    newMoov = replaced(newMoov.data(), newMoovAtom, {fourCC('t', 'r', 'a', 'k'), fourCC('m', 'd', 'i', 'a'), fourCC('m', 'd', 'h', 'd')}, 0,
                       wideMdhd);
    const Bytes out = cat({Bytes(file.begin(), file.begin() + moov->offset), newMoov});
    {
        // The inner block closes the file, so its content is written out before ffprobe opens it.
        QFile f(patched);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(out.data()), qint64(out.size()));
    }
    QByteArray json;
    ASSERT_TRUE(run({"ffprobe", "-v", "error", "-show_entries", "stream=time_base,duration_ts:format=duration:format_tags=creation_time",
                     "-of", "json", patched},
                    &json));
    const QJsonObject probe = QJsonDocument::fromJson(json).object();
    const QJsonObject stream = probe.value("streams").toArray().at(0).toObject();
    EXPECT_EQ(stream.value("time_base").toString(), QString("1/%1").arg(scale)) << json.toStdString();
    // Were the wide fields laid out wrongly, the scale and duration behind the two times would be
    // read from the wrong bytes and differ here.
    EXPECT_EQ(stream.value("duration_ts").toVariant().toULongLong(), duration) << json.toStdString();
    EXPECT_TRUE(probe.value("format").toObject().value("tags").toObject().value("creation_time").toString().startsWith("2040-02-06T06:28:16"))
        << json.toStdString();

    // Read back by the library: the 64-bit fields, and version 0 again once they fit.
    fill(b, out);
    // The bytes before the movie atom are unchanged, so it starts at its old offset; being last,
    // it ends with the file.
    const auto wideMovie = children(out.data(), moov->offset + 8, int64_t(out.size()));
    b.Seek(find(wideMovie, fourCC('m', 'v', 'h', 'd'))->offset, 0);
    MovieHeaderAtom back;
    ASSERT_EQ(back.Read(b), MovAtom::ERROR_OKAY);
    uint64_t backCreated = 0;
    back.GetCreationTime(&backCreated);
    EXPECT_EQ(backCreated, created);
    // With both times small, and the duration of a one-second clip too, the three fields fit 4
    // bytes again: 120 - 12 = 108.
    back.SetCreationTime(100);
    back.SetModificationTime(100);
    EXPECT_EQ(writeOf(back).size(), 108u);
}
