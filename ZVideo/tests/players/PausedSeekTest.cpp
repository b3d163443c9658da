// A paused libvlc player moved to a new time shows the picture of that time: several players at
// once, on a frame-numbered clip, so a picture that never arrives or arrives late is caught.

#include "players/PausedPictureSource.h"
#include "players/ZuiFrameVideoPlayerVlc.h"
#include "players/ZuiWidgetVideoPlayerVlc.h"

#include "decode/ZVideoDecoderPipeline.h"

#include "ZVideo/tests/FfmpegClips.h"
#include "ZVideo/tests/decode/MvqdMovFile.h"
#include "ZVideo/tests/VideoLibraryStarted.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr int clipWidth = 320, clipHeight = 240, clipRate = 25, clipFrames = 15 * clipRate;

// The number a frame of the numbered clip shows, -1 for no picture or one of another size.
int shownFrame(const QImage& image)
{
    if (image.size() != QSize(clipWidth, clipHeight))
        return -1;
    const int y = image.height() / 2;
    int n = 0;
    for (int b = 0; b < 10; ++b)
        if (qGreen(image.pixel((2 * b + 1) * image.width() / 20, y)) > 128)
            n |= 1 << b;
    return n;
}

// The frame shown at time t (ms): the one whose display interval holds t + 1 ms.
int frameAt(qint64 t)
{
    return int((t + 1) * clipRate / 1000);
}

class PausedSeek : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        ASSERT_TRUE(dir->isValid());
        clip = dir->filePath("numbered.mp4");
        // A key frame every 50 frames: seeking decodes from an earlier key frame.
        ASSERT_TRUE(zclips::makeNumberedClip(clip, clipWidth, clipHeight, QString::number(clipRate), clipFrames,
                                             {"-c:v", "libx264", "-g", "50", "-pix_fmt", "yuv420p"}));
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }

    VideoLibraryStarted library;
    static QTemporaryDir* dir;
    static QString clip;
};

QTemporaryDir* PausedSeek::dir = nullptr;
QString PausedSeek::clip;

} // namespace

TEST_F(PausedSeek, SeveralPlayersShowTheAskedPicture)
{
    const std::vector<qint64> delays{0, 40, 360};
    std::vector<std::unique_ptr<ZuiWidgetVideoPlayerVlc>> players;
    for (qint64 delay : delays) {
        players.push_back(std::make_unique<ZuiWidgetVideoPlayerVlc>());
        ZuiWidgetVideoPlayerVlc& p = *players.back();
        p.resize(320, 300);
        p.show();
        p.setVideo(clip, false);
        p.setMuted(true);
        p.setSeekOffset(delay);
    }
    for (const auto& p : players)
        EXPECT_TRUE(QTest::qWaitFor([&] { return shownFrame(p->frame()->image()) == 0; }, 10000))
            << shownFrame(p->frame()->image());

    for (qint64 position : {12000, 3000, 3020, 9999, 5000}) {
        for (const auto& p : players)
            p->seek(position);
        for (size_t i = 0; i < players.size(); ++i) {
            const int expected = frameAt(position + delays[i]);
            EXPECT_TRUE(QTest::qWaitFor([&] { return shownFrame(players[i]->frame()->image()) == expected; }, 10000))
                << "position " << position << " delay " << delays[i] << " shows "
                << shownFrame(players[i]->frame()->image()) << ", not " << expected;
            EXPECT_FALSE(players[i]->isPlaying());
        }
        // What libvlc hands over while paused never replaces a picture once shown.
        for (size_t i = 0; i < players.size(); ++i)
            EXPECT_EQ(shownFrame(players[i]->frame()->image()), frameAt(position + delays[i])) << position;
    }
}

TEST_F(PausedSeek, NewestMoveWinsThenPlayingGoesOnFromThere)
{
    ZuiWidgetVideoPlayerVlc player;
    player.resize(320, 300);
    player.show();
    player.setVideo(clip, false);
    player.setMuted(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownFrame(player.frame()->image()) == 0; }, 10000));

    // Two moves in a row: the first one's picture, decoded or not, never replaces the second's.
    player.seek(2000);
    player.seek(7000);
    EXPECT_TRUE(player.isFetchingPicture());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player.isFetchingPicture(); }, 10000));
    EXPECT_EQ(shownFrame(player.frame()->image()), frameAt(7000));

    // Past the end: the last picture.
    player.seek(20000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player.isFetchingPicture(); }, 10000));
    EXPECT_EQ(shownFrame(player.frame()->image()), clipFrames - 1);

    // Playing again, libvlc's pictures reach the frame from about where the player stood.
    player.seek(7000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownFrame(player.frame()->image()) == frameAt(7000); }, 10000));
    player.play();
    EXPECT_TRUE(player.isPlaying());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const int n = shownFrame(player.frame()->image());
            return n > frameAt(7000) && n < frameAt(7000) + 2 * clipRate;
        },
        10000))
        << shownFrame(player.frame()->image());
    player.pause();
    EXPECT_FALSE(player.isPlaying());
}

// The picture a source delivers for a time; a null one when none arrives within 10 s.
QImage pausedPicture(PausedPictureSource& source, qint64 milliseconds)
{
    std::mutex lock;
    QImage picture;
    bool arrived = false;
    const quint64 asked = source.request(milliseconds);
    QObject context;
    QObject::connect(&source, &PausedPictureSource::pictureReady, &context,
                     [&](quint64 number, const QImage& image) {
                         std::lock_guard<std::mutex> guard(lock);
                         if (number == asked) {
                             picture = image;
                             arrived = true;
                         }
                     },
                     Qt::DirectConnection);
    QTest::qWaitFor([&] {
        std::lock_guard<std::mutex> guard(lock);
        return arrived;
    }, 10000);
    QObject::disconnect(&source, nullptr, &context, nullptr);
    std::lock_guard<std::mutex> guard(lock);
    return picture;
}

// The paused picture of every kind of input the window plays: an ordinary clip, a recording in
// two chapter files (numbered on across them) and an intermediate-codec MOV.
TEST_F(PausedSeek, ThePausedPictureOfEveryInputKind)
{
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    // Chapters cut at the key frame of 2 s of a 3-s clip: frames 0..49 and 50..74.
    const QString whole = local.filePath("whole.mp4");
    ASSERT_TRUE(zclips::makeNumberedClip(whole, clipWidth, clipHeight, QString::number(clipRate), 3 * clipRate,
                                         {"-c:v", "libx264", "-g", "50", "-pix_fmt", "yuv420p"}));
    ASSERT_TRUE(zclips::runFfmpeg({"-i", whole, "-c", "copy", "-f", "segment", "-segment_frames", "50",
                                   "-reset_timestamps", "1", "-segment_format", "mp4", local.filePath("part%d.mp4")}));
    const QString chaptered =
        QStringLiteral("<chaptered>%1;%2</chaptered>").arg(local.filePath("part0.mp4"), local.filePath("part1.mp4"));

    for (const auto& c : {std::make_pair(clip, qint64(3000)), std::make_pair(chaptered, qint64(2500))}) {
        SCOPED_TRACE(c.first.toStdString());
        PausedPictureSource source;
        source.setFile(c.first);
        EXPECT_EQ(shownFrame(pausedPicture(source, c.second)), frameAt(c.second));
    }

    // Noise pictures, one a second: the second one is the picture of 1.5 s.
    const QString mov = local.filePath("intermediate.mov");
    ASSERT_TRUE(mvqdtest::writeMvqdMov(mov, 64, 32, {mvqdtest::noisePicture(64, 32, 1), mvqdtest::noisePicture(64, 32, 2)}, 1));
    ZVideoDecoderPipeline decoder;
    ASSERT_TRUE(decoder.open(mov, 0));
    ASSERT_EQ(decoder.backendKind(), ZVideoDecoderPipeline::Backend::Intermediate);
    QImage expected;
    decoder.readFrame(1, 0).toQImage(expected);
    ASSERT_FALSE(expected.isNull());
    PausedPictureSource source;
    source.setFile(mov);
    const QImage picture = pausedPicture(source, 1500);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture, expected.convertToFormat(QImage::Format_RGB32));
}

TEST(PausedPicture, FrameShownAtATime)
{
    struct Case
    {
        qint64 ms;
        int num, den;
        qint64 frame;
    };
    for (const Case& c : {Case{0, 25, 1, 0}, Case{38, 25, 1, 0}, Case{39, 25, 1, 1}, Case{1000, 25, 1, 25},
                          Case{999, 30000, 1001, 29}, Case{1000, 30000, 1001, 30},
                          Case{-500, 25, 1, 0}, Case{1000, 0, 1, 0}, Case{1000, 25, 0, 0},
                          Case{10LL * 3600 * 1000, 60000, 1001, 2157842}})
    {
        EXPECT_EQ(PausedPictureSource::frameAt(c.ms, c.num, c.den), c.frame) << c.ms << " " << c.num << "/" << c.den;
        if (c.den > 0)
            EXPECT_EQ(PausedPictureSource::frameAt(c.ms, double(c.num) / double(c.den)), c.frame)
                << c.ms << " " << c.num << "/" << c.den;
    }
}
