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

#include <memory>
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
