// Recordings as cameras and careless copies leave them: AVI files whose index is missing (a
// recording cut off by a flat battery, a copy cut before the end) and MP4 files whose pictures
// are damaged. Their clips show their frame numbers (FfmpegClips.h) and carry noise bursts
// delayed by known offsets, so the frames read and the offsets found are checked against what
// the clips were made with.

#include "decode/AudioSync.h"
#include "decode/ZVideoDecoderPipeline.h"
#include "ZLog.h"
#include "ZVideo/tests/FfmpegClips.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kSeconds = 12;
constexpr int kFrames = kSeconds * 30;
// The clips' sound offsets in milliseconds: 0, 7, 3 and 12 frames at 30 fps, as the rig's.
const int kDelays[] = {0, 233, 100, 400};

QString noiseSource(int delayMs)
{
    return QStringLiteral("anoisesrc=d=%1:c=pink:r=48000:a=0.6:seed=7,"
                          "volume='if(lt(mod(t*t\\,2.9)\\,0.35)\\,1\\,0.03)':eval=frame,adelay=%2")
        .arg(kSeconds + 1)
        .arg(delayMs);
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

class DamagedRecordings : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir(QStringLiteral(ZEVRA_TEST_BINARY_DIR "/damaged-XXXXXX"));
        for (int k = 0; k < 4; ++k) {
            const QString whole = dir->filePath(QStringLiteral("whole%1.avi").arg(k));
            ASSERT_TRUE(zclips::runFfmpeg({"-f", "lavfi", "-i", zclips::numberedSource(160, 96, "30"), "-f", "lavfi",
                                           "-i", noiseSource(kDelays[k]), "-t", QString::number(kSeconds), "-c:v",
                                           "mjpeg", "-q:v", "3", "-c:a", "pcm_s16le", whole}));
            const QByteArray bytes = readAll(whole);
            const int index = bytes.lastIndexOf("idx1");
            ASSERT_GT(index, 0);
            // Every frame, no index: the file as a recording stopped before its end leaves it.
            ASSERT_TRUE(writeAll(dir->filePath(QStringLiteral("noindex%1.avi").arg(k)), bytes.left(index)));
            // Cut in the middle of its pictures.
            ASSERT_TRUE(writeAll(dir->filePath(QStringLiteral("half%1.avi").arg(k)), bytes.left(bytes.size() / 2)));
        }
        // An H.264 recording with its sound (B-frames, a key frame a second) in the shapes
        // recorders and copies give it: its tables in front (MP4 and QuickTime), at its end, and
        // fragmented (a fragment at each key frame; at every frame; data offsets from the
        // fragment's own box, as DASH segments have them).
        const QString h264 = dir->filePath("h264.mp4");
        ASSERT_TRUE(zclips::runFfmpeg({"-f", "lavfi", "-i", zclips::numberedSource(160, 96, "30"), "-f", "lavfi", "-i",
                                       noiseSource(0), "-t", QString::number(kSeconds), "-c:v", "libx264", "-bf", "2",
                                       "-g", "30", "-c:a", "aac", "-b:a", "64k", h264}));
        const std::pair<const char*, QStringList> shapes[] = {
            {"faststart.mp4", {"-movflags", "+faststart"}},
            {"faststart.mov", {"-movflags", "+faststart"}},
            {"fragmented.mp4", {"-movflags", "frag_keyframe+empty_moov"}},
            {"fragmented-every-frame.mov", {"-movflags", "frag_every_frame+empty_moov"}},
            {"fragmented-base-moof.mp4", {"-movflags", "frag_keyframe+empty_moov+default_base_moof"}},
        };
        for (const auto& shape : shapes)
            ASSERT_TRUE(zclips::runFfmpeg(QStringList{"-i", h264, "-map", "0", "-c", "copy"} + shape.second
                                          + QStringList{dir->filePath(shape.first)}));
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    static QTemporaryDir* dir;
};

QTemporaryDir* DamagedRecordings::dir = nullptr;

TEST_F(DamagedRecordings, AnAviWithoutItsIndexGivesEveryFrameItHolds)
{
    for (const char* kind : {"whole", "noindex", "half"}) {
        SCOPED_TRACE(kind);
        const QString path = dir->filePath(QStringLiteral("%1%2.avi").arg(QLatin1String(kind)).arg(1));
        const long long held = zclips::probeCountedFrames(path);
        ASSERT_GT(held, 10);
        if (std::string(kind) != "half")
            EXPECT_EQ(held, kFrames);

        ZVideoDecoderPipeline p;
        ASSERT_TRUE(p.open(path, 0));
        EXPECT_EQ(p.frameCount(0), held);
        EXPECT_DOUBLE_EQ(p.frameRate(0), 30.0);
        EXPECT_EQ(ZVideoDecoderPipeline::readVideoInfo(path, 0).frameCount, held);
        // In order, then by seeks back and forth.
        p.allocateFrame();
        ZImage image;
        for (int i = 0; i < held; ++i) {
            ASSERT_EQ(p.decodeFrame(i, 0), 0) << "frame " << i;
            p.getFrameRGB(image);
            ASSERT_EQ(zclips::readFrameNumber(image), i);
        }
        for (int i : {int(held) - 1, 3, int(held) / 2, 0, int(held) - 2}) {
            ASSERT_EQ(p.decodeFrame(i, 0), 0) << "seek to " << i;
            p.getFrameRGB(image);
            EXPECT_EQ(zclips::readFrameNumber(image), i);
        }
        EXPECT_NE(p.decodeFrame(int(held), 0), 0);
    }
}

TEST_F(DamagedRecordings, SoundSyncFindsTheOffsetsOfAvisWithoutTheirIndex)
{
    for (const char* kind : {"noindex", "half"}) {
        SCOPED_TRACE(kind);
        std::vector<std::unique_ptr<ZVideoDecoderPipeline>> open;
        AudioSync sync;
        for (int k = 0; k < 4; ++k) {
            open.emplace_back(new ZVideoDecoderPipeline);
            const QString path = dir->filePath(QStringLiteral("%1%2.avi").arg(QLatin1String(kind)).arg(k));
            ASSERT_TRUE(open.back()->open(path, 0)) << path.toStdString();
            sync.pipelines.push_back(open.back().get());
        }
        QList<int> offsets{0, 0, 0, 0};
        EXPECT_TRUE(sync.synchronize(std::string(kind) == "half" ? 2500 : 5000, offsets));
        ASSERT_EQ(offsets.size(), 4);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(offsets[k], kDelays[k], 20) << "clip " << k;
    }
}

// The sound samples (of one channel) of a file's first sound stream as ffprobe decodes them.
long long probeSoundSamples(const QString& path)
{
    QString out;
    if (!zclips::runFfmpeg({"-v", "error", "-select_streams", "a:0", "-show_entries", "frame=nb_samples", "-of",
                            "csv=p=0", path},
                           &out, "ffprobe"))
        return -1;
    long long samples = 0;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts))
        samples += line.trimmed().toLongLong();
    return samples;
}

// The frames of a file as ffprobe decodes them, in presentation order, up to the first one it
// lacks (a 30 fps clip): a cut file whose reordered pictures were coded ahead of those shown
// before them may hold a picture past the first it lost.
long long probeLeadingFrames(const QString& path)
{
    QString out;
    if (!zclips::runFfmpeg({"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of", "csv=p=0",
                            path},
                           &out, "ffprobe"))
        return -1;
    std::vector<long long> times;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
        bool ok = false;
        const double t = line.section(',', 0, 0).trimmed().toDouble(&ok); // side data adds fields and lines
        if (ok)
            times.push_back(std::llround(t * 30.0));
    }
    std::sort(times.begin(), times.end());
    long long leading = 0;
    while (size_t(leading) < times.size() && times[size_t(leading)] == times.front() + leading)
        ++leading;
    return leading;
}

// A length that cuts the file at path through the middle of the first picture whose data begin
// past that fraction of its size (ffprobe's places of its packets); 0 when there is none.
qint64 cutThroughAPicture(const QString& path, double fraction)
{
    QString out;
    if (!zclips::runFfmpeg({"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pos,size", "-of",
                            "csv=p=0", path},
                           &out, "ffprobe"))
        return 0;
    const qint64 from = qint64(double(QFileInfo(path).size()) * fraction);
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
        const qint64 pos = line.section(',', 1, 1).toLongLong(), size = line.section(',', 0, 0).toLongLong();
        if (pos >= from && size > 16)
            return pos + size / 2;
    }
    return 0;
}

// Recordings cut off before their end (a flat battery, a full card, a copy cut short) and
// fragmented recordings, whole and cut: every frame whose data lie inside the file is read, in
// order and by seeks, as ffmpeg decodes it (the frame numbers the pictures show); the count is
// ffprobe's; the sound ends where the file's data end without failing; a cut file is named once
// with how many frames it holds. A file whose data end before a picture shown earlier than some
// it holds gives the frames up to that one.
TEST_F(DamagedRecordings, CutAndFragmentedMp4sGiveTheFramesTheyHold)
{
    struct Case
    {
        const char* file;
        double cut; // through the first picture past that fraction of the file; 1: the whole file
    };
    const Case cases[] = {
        {"faststart.mp4", 0.3}, {"faststart.mp4", 0.6}, {"faststart.mp4", 0.9}, {"faststart.mov", 0.6},
        {"fragmented.mp4", 1.0}, {"fragmented.mp4", 0.5}, {"fragmented-every-frame.mov", 1.0},
        {"fragmented-every-frame.mov", 0.45}, {"fragmented-base-moof.mp4", 1.0}, {"fragmented-base-moof.mp4", 0.55},
    };
    if (!ZLog::instance())
        ZLog::createInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " cut at " + std::to_string(c.cut));
        const QByteArray bytes = readAll(dir->filePath(c.file));
        ASSERT_GT(bytes.size(), 10000);
        const QString path = dir->filePath(QStringLiteral("cut-%1-%2").arg(int(c.cut * 100)).arg(c.file));
        const qint64 length = c.cut < 1.0 ? cutThroughAPicture(dir->filePath(c.file), c.cut) : bytes.size();
        ASSERT_GT(length, 0);
        ASSERT_TRUE(writeAll(path, bytes.left(int(length))));
        const long long held = probeLeadingFrames(path);
        ASSERT_GT(held, 60);
        EXPECT_LE(zclips::probeCountedFrames(path) - held, 2);
        if (c.cut < 1.0)
            ASSERT_LT(held, kFrames);
        else
            ASSERT_EQ(held, kFrames);

        QSignalSpy logged(ZLog::instance(), qOverload<QString>(&ZLog::Logged));
        for (int pass = 0; pass < 2; ++pass) {
            ZVideoDecoderPipeline p;
            QSignalSpy errors(p.messageConnector(), &ZMessageConnector::errorMessage);
            ASSERT_TRUE(p.open(path, 0));
            EXPECT_EQ(p.frameCount(0), held);
            EXPECT_DOUBLE_EQ(p.frameRate(0), 30.0);
            const VideoFileInfo info = ZVideoDecoderPipeline::readVideoInfo(path, 0);
            EXPECT_EQ(info.frameCount, held);
            EXPECT_DOUBLE_EQ(info.frameRate, 30.0);
            if (pass == 1)
                continue;
            p.allocateFrame();
            ZImage image;
            for (int i = 0; i < held; ++i) {
                ASSERT_EQ(p.decodeFrame(i, 0), 0) << "frame " << i;
                p.getFrameRGB(image);
                ASSERT_EQ(zclips::readFrameNumber(image), i);
            }
            for (int i : {int(held) - 1, 3, int(held) / 2, 0, int(held) - 2, int(held) - 31}) {
                ASSERT_EQ(p.decodeFrame(i, 0), 0) << "seek to " << i;
                p.getFrameRGB(image);
                EXPECT_EQ(zclips::readFrameNumber(image), i);
            }
            // The sound, read to its end in blocks, ends with the file's data: as ffprobe decodes
            // it, within a frame of the video (an AAC frame and the encoder's delay).
            ASSERT_EQ(p.audioStreamCount(), 1);
            p.setAudioPosition(0, 0);
            long long sound = 0;
            for (int got = 0; (got = p.readAudio(4800, 0)) > 0;)
                sound += got;
            EXPECT_NEAR(double(sound), double(probeSoundSamples(path)), 48000.0 / 30.0 + 1024.0);
            EXPECT_TRUE(errors.isEmpty()) << errors.first().first().toString().toStdString();
            EXPECT_NE(p.decodeFrame(int(held), 0), 0);
        }
        // A cut file is named once, with how many frames it holds.
        QStringList cutLines;
        for (const QList<QVariant>& line : logged)
            if (line.first().toString().contains("is cut off"))
                cutLines << line.first().toString();
        if (c.cut < 1.0) {
            ASSERT_EQ(cutLines.size(), 1);
            EXPECT_TRUE(cutLines.first().startsWith(QStringLiteral("The video '%1' is cut off: it holds %2 of the ")
                                                        .arg(path)
                                                        .arg(held)))
                << cutLines.first().toStdString();
        } else {
            EXPECT_TRUE(cutLines.isEmpty());
        }
    }
}

// A file whose movie atom the cut reaches (tables in front, cut inside them; tables at the end,
// cut before them) cannot be read and says why; so does one whose tables are whole but whose
// data end inside its first picture: it is cut off and holds none of the frames it lists. A
// file that is no video at all (a text, random bytes, nothing), whatever its name, is named as
// not a video, not as a cut recording; one whose start is a video's of another kind (an AVI cut
// inside its header) keeps its decoder's reason.
TEST_F(DamagedRecordings, AFileCutBeforeItsTablesOrFirstPictureEndIsRefusedWithTheReason)
{
    QByteArray noise(4096, '\0');
    std::mt19937 random(17);
    for (char& c : noise)
        c = char(random() & 0xFF);
    const QString notAVideo = QStringLiteral("it is not a video");
    const QByteArray front = readAll(dir->filePath("faststart.mp4"));
    const QByteArray end = readAll(dir->filePath("h264.mp4"));
    const int moov = front.indexOf("moov");
    ASSERT_GT(moov, 0);
    const qint64 firstPicture = cutThroughAPicture(dir->filePath("faststart.mp4"), 0.0);
    ASSERT_GT(firstPicture, moov);
    const QString tables = QStringLiteral("its movie header (the 'moov' atom) is missing or damaged, as in a "
                                          "recording that was cut off before it ended");
    const QString none = QStringLiteral("it is cut off: it holds none of the %1 frames it lists").arg(kFrames);
    const struct
    {
        const char* name;
        QByteArray bytes;
        QString problem;
        // What the decoder says when it is opened; empty: not checked.
        QString error;
        const char* suffix = "mp4";
    } cases[] = {
        {"cut inside its tables in front", front.left(moov + 600), tables, QString()},
        {"cut before its tables at the end", end.left(end.size() / 2), tables, QString()},
        {"cut inside its first picture", front.left(int(firstPicture)), none,
         QStringLiteral("The video '%1' is cut off: it holds none of the %2 frames it lists")},
        {"a text", "hello, this is a note\n", notAVideo, QString()},
        {"random bytes", noise, notAVideo, QString()},
        {"nothing", QByteArray(), notAVideo, QString()},
        {"a text as an AVI", "hello, this is a note\n", notAVideo, QString(), "avi"},
        {"random bytes as a Matroska file", noise, notAVideo, QString(), "mkv"},
        {"an AVI cut inside its header", readAll(dir->filePath("whole0.avi")).left(100), QString(), QString(), "avi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir->filePath(QStringLiteral("tables-cut.") + c.suffix);
        ASSERT_TRUE(writeAll(path, c.bytes));
        const VideoFileInfo info = ZVideoDecoderPipeline::readVideoInfo(path, 0);
        EXPECT_EQ(info.frameCount, 0);
        EXPECT_EQ(info.frameRate, 0.0);
        if (c.problem.isEmpty()) {
            // Some reason of its decoder's, neither of the others.
            EXPECT_FALSE(info.problem.isEmpty());
            EXPECT_FALSE(info.problem.contains(notAVideo)) << info.problem.toStdString();
            EXPECT_FALSE(info.problem.contains("cut off")) << info.problem.toStdString();
        } else {
            EXPECT_EQ(info.problem.toStdString(), c.problem.toStdString());
        }
        ZVideoDecoderPipeline p;
        QSignalSpy errors(p.messageConnector(), &ZMessageConnector::errorMessage);
        EXPECT_FALSE(p.open(path, 0));
        if (!c.error.isEmpty()) {
            ASSERT_EQ(errors.size(), 1);
            EXPECT_EQ(errors.first().first().toString().toStdString(), c.error.arg(path).arg(kFrames).toStdString());
        }
        QFile::remove(path);
    }
    // The whole recordings read, in both shapes.
    for (const char* name : {"faststart.mp4", "h264.mp4"}) {
        const VideoFileInfo info = ZVideoDecoderPipeline::readVideoInfo(dir->filePath(name), 0);
        EXPECT_EQ(info.frameCount, kFrames) << name;
        EXPECT_TRUE(info.problem.isEmpty()) << name << ": " << info.problem.toStdString();
    }
}

// Damaged pictures decode as the decoder conceals them, as in a player, and the user is told
// once which file and from which frame.
TEST_F(DamagedRecordings, DamagedPicturesAreToldOnceWithTheFileAndFrame)
{
    const QString good = dir->filePath("good.mp4");
    // Grain makes pictures of some kilobytes, as a camera's are.
    ASSERT_TRUE(zclips::runFfmpeg({"-f", "lavfi", "-i", zclips::numberedSource(320, 192, "30") + ",noise=alls=12:allf=t",
                                   "-frames:v", "60", "-c:v", "libx264", "-bf", "0", "-g", "60", good}));
    // The packets of the video in file order (no B-frames: frame n is packet n).
    QString packets;
    ASSERT_TRUE(zclips::runFfmpeg({"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pos,size", "-of",
                                   "compact=p=0:nk=0", good},
                                  &packets, "ffprobe"));
    const QStringList lines = packets.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 60);
    constexpr int kDamaged = 23;
    qint64 pos = -1, size = 0;
    for (const QString& field : lines[kDamaged].split('|')) {
        if (field.startsWith("pos="))
            pos = field.mid(4).toLongLong();
        else if (field.startsWith("size="))
            size = field.mid(5).toLongLong();
    }
    ASSERT_GT(pos, 0);
    ASSERT_GT(size, 1000);
    QByteArray bytes = readAll(good);
    // Flips bytes inside the picture's slice data, past its slice header.
    for (qint64 i = pos + size / 3; i < pos + size && i < pos + size / 3 + 200; ++i)
        bytes[int(i)] = char(~uchar(bytes[int(i)]));
    const QString bad = dir->filePath("bad.mp4");
    ASSERT_TRUE(writeAll(bad, bytes));

    if (!ZLog::instance())
        ZLog::createInstance();
    QSignalSpy logged(ZLog::instance(), qOverload<QString>(&ZLog::Logged));
    const QString warning = QStringLiteral("The video '%1' is damaged from frame %2 on: its decoder fills in the "
                                           "pictures it cannot read")
                                .arg(bad)
                                .arg(kDamaged);
    for (int pass = 0; pass < 2; ++pass) {
        ZVideoDecoderPipeline p;
        QSignalSpy errors(p.messageConnector(), &ZMessageConnector::errorMessage);
        ASSERT_TRUE(p.open(bad, 0));
        EXPECT_EQ(p.frameCount(0), 60);
        p.allocateFrame();
        ZImage image;
        for (int i = 0; i < 60; ++i) {
            ASSERT_EQ(p.decodeFrame(i, 0), 0) << "frame " << i;
            if (i < kDamaged) {
                p.getFrameRGB(image);
                EXPECT_EQ(zclips::readFrameNumber(image), i);
                EXPECT_EQ(logged.size(), pass) << "frame " << i; // nothing before the damage
            }
        }
        EXPECT_TRUE(errors.isEmpty());
        ASSERT_EQ(logged.size(), 1);
    }
    // Once, whichever reader met it first.
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged.first().first().toString(), warning);

    // The good file says nothing.
    ZVideoDecoderPipeline p;
    ASSERT_TRUE(p.open(good, 0));
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(p.decodeFrame(i, 0), 0);
    EXPECT_EQ(logged.size(), 1);
}

} // namespace
