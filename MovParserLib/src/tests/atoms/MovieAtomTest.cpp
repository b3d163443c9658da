// The movie atom: its children (every track, the last header and user data, the first other
// child of a type, zero padding), the write and print orders, track creation with ids and the
// timecode reference, finishing at close, the per-track operations, and the movie atoms of
// ffmpeg-made MP4 and MOV files read, written and read again.

#include "MovParserLib/src/tests/tables/TableTestSupport.h"

#include "SyncFileReaderQt.h"
#include "atoms/MovieAtom.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Vexan::MovParserLib;
using namespace movtest;

namespace {

constexpr uint32_t VIDE = fourCC('v', 'i', 'd', 'e');
constexpr uint32_t SOUN = fourCC('s', 'o', 'u', 'n');
constexpr uint32_t TMCD = fourCC('t', 'm', 'c', 'd');
constexpr uint32_t AVC1 = fourCC('a', 'v', 'c', '1');

Bytes mediaFixture(const char* name)
{
    return toBytes(ztest::readAll(ztest::dataPath(QStringLiteral("media/") + QString::fromLatin1(name))));
}

MovAtom::Error readInto(MovieAtom& atom, const Bytes& bytes, int64_t* position = nullptr)
{
    FileBuffer b;
    fill(b, bytes);
    const MovAtom::Error e = atom.Read(b);
    if (position)
        *position = b.GetPosition();
    return e;
}

std::vector<std::string> childTypes(const Bytes& box)
{
    std::vector<std::string> types;
    for (size_t at = 8; at + 8 <= box.size();) {
        const size_t size = size_t(box[at]) << 24 | size_t(box[at + 1]) << 16 | size_t(box[at + 2]) << 8 | box[at + 3];
        types.emplace_back(reinterpret_cast<const char*>(&box[at + 4]), 4);
        at += std::max<size_t>(size, 8);
    }
    return types;
}

uint32_t idOf(const MovieAtom& movie, size_t index)
{
    return movie.GetTracks().at(index).GetTrackID();
}

} // namespace

TEST(MovieAtom, ChildrenKeptAndWrittenInOrder)
{
    MovieAtom movie;
    int64_t position = 0;
    const Bytes children = mediaFixture("moov_children.bin");
    ASSERT_FALSE(children.empty());
    ASSERT_EQ(readInto(movie, children, &position), MovAtom::ERROR_OKAY);
    EXPECT_EQ(position, int64_t(children.size()));
    EXPECT_EQ(movie.GetTracks().size(), 2u);
    ASSERT_EQ(movie.GetOtherChildren().size(), 2u);
    EXPECT_EQ(movie.GetOtherChildren().at(fourCC('f', 'r', 'e', 'e')).GetPayloadSize(), 4u); // the first free
    const Bytes written = writeOf(movie);
    EXPECT_EQ(childTypes(written), (std::vector<std::string>{"mvhd", "udta", "trak", "trak", "free", "meta"}));
    EXPECT_EQ(movie.GetSize(), written.size());
    // Read, write, read: the same text twice; a copy writes the same bytes after its source.
    std::unique_ptr<MovieAtom> again(new MovieAtom);
    ASSERT_EQ(readInto(*again, written), MovAtom::ERROR_OKAY);
    std::string first, second;
    movie.PrintToString(&first, 0);
    again->PrintToString(&second, 0);
    EXPECT_EQ(first, second);
    EXPECT_LT(first.find("***** TrackAtom Begin"), first.find("***** UserDataAtom Begin"));
    MovieAtom copy(*again);
    MovieAtom assigned;
    assigned = *again;
    again.reset();
    EXPECT_EQ(writeOf(copy), written);
    EXPECT_EQ(writeOf(assigned), written);

    // Two user data boxes: the second counts; header after a track reads the same.
    MovieAtom twice;
    ASSERT_EQ(readInto(twice, mediaFixture("moov_two_udta.bin")), MovAtom::ERROR_OKAY);
    std::string printed;
    twice.PrintToString(&printed, 0);
    EXPECT_NE(printed.find("second"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("first"), std::string::npos);
    uint32_t scale = 0;
    twice.GetMovieHeader().GetTimeScale(&scale);
    EXPECT_EQ(scale, 30000u);

    // Zero padding ends the children; only a header, or a 64-bit size of 0, fails.
    MovieAtom padded;
    const Bytes zero = mediaFixture("moov_zero_third.bin");
    ASSERT_EQ(readInto(padded, zero, &position), MovAtom::ERROR_OKAY);
    EXPECT_EQ(position, int64_t(zero.size()));
    EXPECT_EQ(padded.GetTracks().size(), 1u);
    for (const char* name : {"moov_only_mvhd.bin", "moov_size64_zero.bin"}) {
        MovieAtom refused;
        EXPECT_EQ(readInto(refused, mediaFixture(name)), MovAtom::ERROR_ATOM_READ_FAILED) << name;
    }
    // A child running past the movie fails before anything is made for it.
    Bytes past = children;
    past[8 + 108 + 1] = 0x10;
    past.resize(past.size() + 0x10000, 0);
    MovieAtom refused;
    EXPECT_EQ(readInto(refused, past, &position), MovAtom::ERROR_ATOM_READ_FAILED);
    EXPECT_EQ(position, 0);
}

TEST(MovieAtom, TracksCreatedFinishedAndChosenByKind)
{
    MovieAtom movie;
    EXPECT_EQ(movie.AddTimeCodeTrack(30000, 1001, 30, 64, 48, 0), MovAtom::ERROR_INVALID_ARG);
    ASSERT_EQ(movie.AddVideoTrack(64, 48, 1001, 30000, 1, 1, 24, AVC1, 0, nullptr), MovAtom::ERROR_OKAY);
    EXPECT_EQ(movie.AddVideoTrack(64, 48, 1001, 30000, 1, 1, 24, AVC1, 0, nullptr), MovAtom::ERROR_INVALID_ARG);
    uint32_t soundIndex = 9;
    ASSERT_EQ(movie.AddSoundTrack(2, 48000, fourCC('m', 'p', '4', 'a'), &soundIndex), MovAtom::ERROR_OKAY);
    EXPECT_EQ(soundIndex, 0u);
    ASSERT_EQ(movie.AddSoundTrack(2, 48000, fourCC('s', 'o', 'w', 't'), &soundIndex), MovAtom::ERROR_OKAY);
    EXPECT_EQ(soundIndex, 1u);
    ASSERT_EQ(movie.AddTimeCodeTrack(30000, 1001, 30, 64, 48, 0), MovAtom::ERROR_OKAY);
    EXPECT_EQ(movie.AddTimeCodeTrack(30000, 1001, 30, 64, 48, 0), MovAtom::ERROR_INVALID_RET_VAL);
    ASSERT_EQ(movie.AddMetadataTrack(), MovAtom::ERROR_OKAY);
    ASSERT_EQ(movie.GetTracks().size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(idOf(movie, i), i + 1);
    uint32_t next = 0, type = 0, id = 0;
    movie.GetMovieHeader().GetNextTrackID(&next);
    EXPECT_EQ(next, 6u);
    ASSERT_EQ(movie.GetTracks()[0].GetTrackReference(0, &type, &id), MovAtom::ERROR_OKAY);
    EXPECT_EQ(type, TMCD);
    EXPECT_EQ(id, 4u);
    EXPECT_TRUE(movie.HasTimeCode());
    EXPECT_EQ(movie.FindTrack(SOUN, 1), 2);

    // Samples: 300 video frames, 100 AAC packets on sound 0, none on sound 1.
    const uint32_t size = 100;
    for (uint32_t i = 0; i < 300; ++i)
        ASSERT_EQ(movie.AddVideoChunk(48 + 100 * i, 1, &size, 1001, i % 30 == 0), MovAtom::ERROR_OKAY);
    for (uint32_t i = 0; i < 100; ++i)
        ASSERT_EQ(movie.AddSoundPacket(0, 100000 + 300 * i, 300, 1024), MovAtom::ERROR_OKAY);
    EXPECT_EQ(movie.AddSoundPacket(2, 0, 300, 1024), MovAtom::ERROR_INVALID_ARG);
    ASSERT_EQ(movie.AddTimeCodeSample(200000, 4), MovAtom::ERROR_OKAY);
    ASSERT_EQ(movie.AddMetadataSample(300000, 16), MovAtom::ERROR_OKAY);
    EXPECT_TRUE(movie.HasVexanMetadataTrack());
    EXPECT_EQ(movie.GetSoundTrackCount(), 1u);

    // Close: the movie gets the video's scale and duration; the empty sound track goes (ids
    // stay) and the timecode track is still found by its id.
    ASSERT_EQ(movie.FinishVideo(1001, 30000, 0.0), MovAtom::ERROR_OKAY);
    uint32_t scale = 0;
    uint64_t duration = 0;
    movie.GetMovieHeader().GetTimeScale(&scale);
    movie.GetMovieHeader().GetDuration(&duration);
    EXPECT_EQ(scale, 30000u);
    EXPECT_EQ(duration, 300300u);
    ASSERT_EQ(movie.FinishSound(0.0), MovAtom::ERROR_OKAY);
    ASSERT_EQ(movie.GetTracks().size(), 4u);
    EXPECT_EQ(idOf(movie, 2), 4u);
    movie.GetTracks()[1].GetTrackHeader().GetDuration(&duration);
    EXPECT_EQ(duration, 64000u);
    movie.GetTracks()[1].GetMediaDuration(&duration);
    EXPECT_EQ(duration, 102400u);
    ASSERT_EQ(movie.FinishTimeCode(30000, 300300), MovAtom::ERROR_OKAY);
    movie.GetTracks()[2].GetMediaDuration(&duration);
    EXPECT_EQ(duration, 300300u);
    ASSERT_EQ(movie.FinishMetadata(30000, 300300), MovAtom::ERROR_OKAY);

    // The reader's side: microseconds, sample rates, missing tracks.
    uint64_t offset = 0, composition = 0, decode = 0;
    uint32_t sampleSize = 0;
    bool sync = false;
    ASSERT_EQ(movie.GetVideoSampleInfoEx(3, &offset, &sampleSize, &composition, &decode, &sync), MovAtom::ERROR_OKAY);
    EXPECT_EQ(decode, 100100u); // 3003 at 30000
    EXPECT_EQ(composition, 100100u);
    EXPECT_EQ(offset, 348u);
    EXPECT_EQ(movie.GetVideoSampleInfoEx(300, &offset, &sampleSize, &composition, &decode, &sync), MovAtom::ERROR_INVALID_ARG);
    double rate = 0;
    ASSERT_EQ(movie.GetSoundSampleRate(0, &rate), MovAtom::ERROR_OKAY);
    EXPECT_EQ(rate, 48000.0);
    EXPECT_EQ(movie.GetSoundSampleRate(1, &rate), MovAtom::ERROR_INVALID_ARG);
    EXPECT_EQ(movie.GetTextSampleLocation(0, 0, &offset, &sampleSize), MovAtom::ERROR_INVALID_RET_VAL);
    ASSERT_EQ(movie.GetMetadataSampleInfoEx(0, 0, &offset, &sampleSize, &composition), MovAtom::ERROR_OKAY);
    EXPECT_EQ(offset, 300000u);
    char name[255];
    EXPECT_EQ(movie.GetTrackHandlerName(4, name), MovAtom::ERROR_INVALID_RET_VAL);
    ASSERT_EQ(movie.GetTrackHandlerName(3, name), MovAtom::ERROR_OKAY);
    EXPECT_STREQ(name, "Vexan MET");

    // Written and read back.
    const Bytes written = writeOf(movie);
    MovieAtom reread;
    ASSERT_EQ(readInto(reread, written), MovAtom::ERROR_OKAY);
    EXPECT_EQ(writeOf(reread), written);
    EXPECT_TRUE(reread.HasTimeCode());
    EXPECT_TRUE(reread.HasVideo());

    // A reference to id 0 or an unknown id is no timecode.
    MovieAtom other;
    ASSERT_EQ(other.AddVideoTrack(64, 48, 1001, 30000, 1, 1, 24, AVC1, 0, nullptr), MovAtom::ERROR_OKAY);
    EXPECT_FALSE(other.HasTimeCode());
    other.GetTracks()[0].AddTrackReference(TMCD, 9);
    EXPECT_FALSE(other.HasTimeCode());
    EXPECT_EQ(other.AddTimeCodeSample(0, 4), MovAtom::ERROR_INVALID_RET_VAL);
    EXPECT_EQ(other.FinishSound(0.0), MovAtom::ERROR_OKAY);
    MovieAtom soundOnly;
    ASSERT_EQ(soundOnly.AddSoundTrack(2, 48000, fourCC('s', 'o', 'w', 't'), nullptr), MovAtom::ERROR_OKAY);
    EXPECT_EQ(soundOnly.FinishVideo(1001, 30000, 0.0), MovAtom::ERROR_MALFORMED_ATOM);
    EXPECT_FALSE(soundOnly.HasText());
}

TEST(MovieAtom, FfmpegMoviesReadWriteRead)
{
    QTemporaryDir dir;
    struct Clip
    {
        const char* name;
        QStringList args;
    };
    const QStringList input = {"-f", "lavfi", "-i", "testsrc=size=128x96:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=48000",
                               "-t", "1", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-bf", "2"};
    const Clip clips[] = {
        {"h264_aac.mp4", QStringList(input) << "-c:a" << "aac"},
        {"pcm_tc.mov", QStringList(input) << "-map" << "0:v" << "-map" << "1:a" << "-map" << "1:a" << "-c:a" << "pcm_s16le"
                                          << "-timecode" << "01:00:00:00"},
    };
    for (const Clip& clip : clips) {
        const QString path = dir.filePath(clip.name);
        QProcess p;
        p.start(QStandardPaths::findExecutable("ffmpeg"), QStringList{"-v", "error", "-y"} << clip.args << path);
        ASSERT_TRUE(p.waitForFinished(-1) && p.exitCode() == 0) << "ffmpeg (scripts/install-deps.sh) failed on " << clip.name;
        SyncFileReaderQt reader;
        ASSERT_EQ(reader.Open(path), FileReader::ERROR_OKAY);
        FileBuffer file;
        ASSERT_EQ(reader.Read(file, 0, uint64_t(QFileInfo(path).size())), FileReader::ERROR_OKAY);
        ASSERT_EQ(file.FindAtom(fourCC('m', 'o', 'o', 'v'), uint64_t(file.GetDataSize())), MovAtom::ERROR_OKAY);
        MovieAtom movie;
        ASSERT_EQ(movie.Read(file), MovAtom::ERROR_OKAY) << clip.name;
        // Written (every atom then holds the size it wrote), read again: the same text twice.
        const Bytes written = writeOf(movie);
        ASSERT_EQ(written.size(), movie.GetSize());
        std::string first, second;
        movie.PrintToString(&first, 0);
        std::unique_ptr<MovieAtom> reread(new MovieAtom);
        ASSERT_EQ(readInto(*reread, written), MovAtom::ERROR_OKAY) << clip.name;
        reread->PrintToString(&second, 0);
        EXPECT_EQ(first, second) << clip.name;
        // A copy writes the same bytes after its source is gone.
        MovieAtom copy(*reread);
        reread.reset();
        EXPECT_EQ(writeOf(copy), written) << clip.name;
        EXPECT_TRUE(movie.HasVideo()) << clip.name;
        EXPECT_TRUE(movie.HasSound()) << clip.name;
        uint64_t offset = 0, decode = 0;
        uint32_t size = 0;
        ASSERT_EQ(movie.GetVideoSampleInfoEx(1, &offset, &size, nullptr, &decode, nullptr), MovAtom::ERROR_OKAY);
        EXPECT_EQ(decode, 40000u) << clip.name; // 25 fps
        if (std::string(clip.name) == "pcm_tc.mov") {
            EXPECT_TRUE(movie.HasTimeCode());
            EXPECT_EQ(movie.GetSoundTrackCount(), 2u);
            double rate = 0;
            ASSERT_EQ(movie.GetSoundSampleRate(1, &rate), MovAtom::ERROR_OKAY);
            EXPECT_EQ(rate, 48000.0);
        }
    }
}

// Times held in double precision become 64-bit counts truncated toward zero, up to the largest
// double below 2^64; 2^64 and more, negative values and NaN do not fit and leave out as it was.
// Media times in microseconds go through the same test.
TEST(MovieAtom, WholeTimesFitSixtyFourBitsOrAreRefused)
{
    const double largest = std::nextafter(18446744073709551616.0, 0.0);
    struct Case
    {
        double value;
        bool fits;
        uint64_t whole;
    } cases[] = {
        {0.0, true, 0},
        {1.99, true, 1},
        {4294967296.5, true, 4294967296u},
        {largest, true, 18446744073709549568u},
        {18446744073709551616.0, false, 0},
        {1e300, false, 0},
        {-0.5, false, 0},
        {-1.0, false, 0},
        {std::numeric_limits<double>::infinity(), false, 0},
        {std::numeric_limits<double>::quiet_NaN(), false, 0},
    };
    for (const Case& c : cases) {
        uint64_t out = 7;
        EXPECT_EQ(wholeTimeToUint64(c.value, &out), c.fits) << c.value;
        EXPECT_EQ(out, c.fits ? c.whole : 7u) << c.value;
    }
    uint64_t us = 7;
    EXPECT_TRUE(mediaTimeToMicroseconds(3, 2, &us));
    EXPECT_EQ(us, 1500000u);
    EXPECT_TRUE(mediaTimeToMicroseconds(12345, 0, &us));
    EXPECT_EQ(us, 12345u);
    // 2^64 - 1 ticks of a 1 Hz scale: 10^6 times more microseconds than 64 bits hold.
    EXPECT_FALSE(mediaTimeToMicroseconds(0xFFFFFFFFFFFFFFFFu, 1, &us));
    EXPECT_EQ(us, 12345u);
}
