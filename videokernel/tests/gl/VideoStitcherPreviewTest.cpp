// The preview stitcher on a two-video project (64 x 32 clips of 300 and 250 frames at 30 fps,
// two cameras back to back): frames on the GPU and the CPU, direct and cached; which requests
// start a run; plays that end by themselves, by stop and by a new request; bursts; one-video
// mode; the blend type's GPU process; the threads left after the destructor. Review pictures
// of the frames are kept.

#include "camera/BlendedLayer.h"
#include "camera/Camera.h"
#include "camera/ZProjection.h"
#include "document/PanoDef.h"
#include "gpu/CachePreview.h"
#include "gpu/GpuNoBlendProcess.h"
#include "gpu/GpuRenderer.h"
#include "gpu/VideoStitcherPreview.h"
#include "kernel/tests/PanoDefFixture.h"
#include "kernel/tests/SceneSupport.h"
#include "project/PanoVideoDef.h"
#include "testing/TestSupport.h"
#include "VideoKernelSettings.h"
#include "ZImageLibrary.h"
#include "ZPoolMemManager.h"
#include "ZTempFolderManager.h"
#include "ZVideo/tests/TinyVideo.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 128;

// The stitcher's and the cache's signals handed over to the main thread (queued), where the
// spies record them: the run emits on its own thread.
class Relay : public QObject
{
    Q_OBJECT
public:
    Relay(VideoStitcherPreview* s, CachePreview* cache)
    {
        const auto q = Qt::QueuedConnection;
        connect(s, &VideoStitcherPreview::previewDone, this, &Relay::previewDone, q);
        connect(s, &VideoStitcherPreview::colorDone, this, &Relay::colorDone, q);
        connect(s, &VideoStitcherPreview::isWorking, this, &Relay::isWorking, q);
        connect(s, &VideoStitcherPreview::tickChanged, this, &Relay::tickChanged, q);
        connect(s, &VideoStitcherPreview::positionChanged, this, &Relay::positionChanged, q);
        connect(s, &VideoStitcherPreview::endOfPlay, this, &Relay::endOfPlay, q);
        connect(s, &VideoStitcherPreview::endOfVideo, this, &Relay::endOfVideo, q);
        connect(s, &VideoStitcherPreview::previewAdd, this, &Relay::previewAdd, q);
        connect(s, &VideoStitcherPreview::previewShow, this, &Relay::previewShow, q);
        connect(cache, &CachePreview::frameCached, this, &Relay::frameCached, q);
        connect(cache, &CachePreview::cacheCleared, this, &Relay::cacheCleared, q);
    }

signals:
    void previewDone(QImage image, uint texId, QVariant projectionFrom, QVariant projectionTo, double displayRatio,
                     int splitMode, QVariantList cameraNums);
    void colorDone(QVariant color);
    void isWorking(bool working);
    void tickChanged(qint64 time);
    void positionChanged(int position);
    void endOfPlay();
    void endOfVideo();
    void previewAdd(int frame, QVariant projectionFrom, QVariant projectionTo, double displayRatio, int splitMode,
                    QVariantList cameraNums, qint64 time, bool sendTick);
    void previewShow(QByteArray image, QVariant projectionFrom, QVariant projectionTo, double displayRatio,
                     int splitMode, QVariantList cameraNums, qint64 time);
    void frameCached(int frame);
    void cacheCleared();
};

// Holds the run, on its own thread, right after it emitted a signal (the at-th time, or the
// frame cached), until the main thread has answered that signal (release): a request made
// there lands at that point of the run whatever the load. Made after the relay, so that the
// relay's copy of the signal is already on its way when the run waits.
class RunGate : public QObject
{
public:
    template <typename Sender, typename... Args>
    RunGate(Sender* sender, void (Sender::*signal)(Args...), int at)
    {
        connect(
            sender, signal, this,
            [this, at](Args...) {
                if (++m_count == at)
                    hold();
            },
            Qt::DirectConnection);
    }
    RunGate(CachePreview* cache, int frame)
    {
        connect(
            cache, &CachePreview::frameCached, this,
            [this, frame](int f) {
                if (f == frame)
                    hold();
            },
            Qt::DirectConnection);
    }
    void release() { m_released.release(); }

private:
    void hold() { m_released.tryAcquire(1, 60000); }

    std::atomic<int> m_count{0};
    QSemaphore m_released;
};

// Holds the next frame run on its thread after it was started and before it takes the run lock
// (the stitcher's run-start hook), until release; the runs after it pass. A request made on
// the main thread once reached() lands in that window whatever the load.
class StartGate
{
public:
    ~StartGate() { release(); }
    std::function<void()> hook()
    {
        auto state = m_state;
        return [state] {
            if (state->count.fetch_add(1) == 0) {
                state->reached.release();
                state->released.tryAcquire(1, 60000);
            }
        };
    }
    bool reached() { return m_state->reached.tryAcquire(1, 60000); }
    void release() { m_state->released.release(); }

private:
    struct State
    {
        std::atomic<int> count{0};
        QSemaphore reached, released;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

class StitcherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(temp.isValid());
        initImageIO(nullptr);
        ZPoolMemManager::instance()->create(128, 8, 1);
        savedRoots = ZTempFolderManager::instance()->roots();
        ZTempFolderManager::instance()->setRoots({temp.path()});
        startVideoKernelSettings();
        clipA = dir.filePath(QStringLiteral("a.mp4"));
        clipB = dir.filePath(QStringLiteral("b.mp4"));
        ASSERT_TRUE(writeTinyVideo(QFile::encodeName(clipA).toStdString(), 64, 32, 30, 300));
        ASSERT_TRUE(writeTinyVideo(QFile::encodeName(clipB).toStdString(), 64, 32, 30, 250));
    }

    void TearDown() override
    {
        stopVideoKernelSettings();
        ZTempFolderManager::instance()->setRoots(savedRoots);
        ZPoolMemManager::instance()->create(16, 8, 1);
        exitImageIO();
    }

    static void settings(bool gpu, bool directPreview = false)
    {
        VideoKernelSettings s = *VideoKernelSettings::current();
        s.gpuEnabled = gpu;
        s.DirectPreview = directPreview;
        ASSERT_TRUE(VideoKernelSettings::publish(s));
    }

    // The project of the two clips with a reference panorama whose pictures are their frame
    // pictures.
    void makeProject(int blend)
    {
        QStringList list{clipA, clipB};
        ASSERT_EQ(source.setVideos(list), 0);
        PanoDef& ref = source.getPanoDef();
        delete ref.projectionObject;
        ref.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
        ref.cutting = 0;
        ref.blendMode = blend;
        BlendedLayer layer;
        int i = 0;
        for (const QString& clip : {clipA, clipB}) {
            records.push_back(makePicture(clip + QStringLiteral(".jpg"), 64, 32));
            ref.pictures.append(records.back().get());
            ref.cameras.append(scenetest::rectilinear(64, 32, 150.0, i == 0 ? 0.0 : 180.0, 0.0));
            layer.images.append(LayerImageEntry(i, 1, 1, 1));
            ++i;
        }
        ref.colors.resize(2);
        ref.layers = {layer};
        ref.stacks = {{0}, {1}};
        ref.panoWidth = ref.optimalWidth = ref.nCols = 256;
        ref.panoHeight = ref.optimalHeight = ref.nRows = 128;
        ASSERT_TRUE(source.hasPanorama());
    }

    void makeOneVideoProject()
    {
        QStringList list{clipA};
        ASSERT_EQ(source.setVideos(list), 0);
        source.enableOneVideoMode = true;
        ASSERT_TRUE(source.isOneVideoMode());
    }

    std::unique_ptr<VideoStitcherPreview> stitcher(bool cached)
    {
        auto s = std::make_unique<VideoStitcherPreview>(cached, cached ? &cache : nullptr);
        s->setPacingSleep([](int) {});
        s->setPreviewWidth(kWidth);
        return s;
    }

    // Waits until the stitcher is idle with no restart pending.
    // Until the stitcher has handled the end of its last run: that end reaches it as a posted
    // event, on which it may start the next run (which may itself be over before it is seen).
    static void settle(VideoStitcherPreview& s)
    {
        for (int k = 0; k < 2000 && s.isRunning(); ++k)
            s.wait(10), QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        if (s.isRunning() || s.runGoing())
            settle(s);
    }

    QTemporaryDir dir, temp;
    QStringList savedRoots;
    QString clipA, clipB;
    PanoVideoDef source;
    std::vector<std::unique_ptr<ImageDef>> records;
    CachePreview cache;
};

QImage frameOf(const QSignalSpy& spy, int k)
{
    return spy.at(k).at(0).value<QImage>();
}

// Share of pixels that are neither black nor transparent.
double coverage(const QImage& image)
{
    int n = 0;
    const QImage rgb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb p = rgb.pixel(x, y);
            if (qAlpha(p) > 0 && qGray(p) > 8)
                ++n;
        }
    return double(n) / double(rgb.width() * rgb.height());
}

// Mean absolute difference of the grey levels over the pixels both pictures cover.
double meanDifference(const QImage& a, const QImage& b)
{
    const QImage p = a.convertToFormat(QImage::Format_ARGB32), q = b.convertToFormat(QImage::Format_ARGB32);
    double sum = 0.0;
    int n = 0;
    for (int y = 0; y < p.height() && y < q.height(); ++y)
        for (int x = 0; x < p.width() && x < q.width(); ++x) {
            const QRgb u = p.pixel(x, y), v = q.pixel(x, y);
            if (qGray(u) <= 8 || qGray(v) <= 8)
                continue;
            sum += std::abs(qGray(u) - qGray(v));
            ++n;
        }
    return n ? sum / n : 255.0;
}

} // namespace

TEST(StitcherMaths, SeekTargetsAndFrameLimits)
{
    struct Case
    {
        int time;
        double fps;
        int offset;
        int frame;
    };
    for (const Case& c : {Case{0, 30.0, 0, 0}, Case{1000, 30.0, 0, 30}, Case{3333, 30.0, 0, 100},
                          Case{0, 30.0, 500, 15}, Case{1000, 29.97, 0, 29}, Case{-1, 30.0, 0, 0},
                          Case{1000, 30.0, -100, 28}})
        EXPECT_EQ(VideoStitcherPreview::seekTarget(c.time, c.fps, c.offset), c.frame)
            << c.time << " " << c.fps << " " << c.offset;
    EXPECT_EQ(VideoStitcherPreview::frameLimit(VideoStitcherPreview::RefreshBurst, 29.97f), 59);
    EXPECT_EQ(VideoStitcherPreview::frameLimit(VideoStitcherPreview::RefreshBurst, 30.0f), 60);
    EXPECT_EQ(VideoStitcherPreview::frameLimit(VideoStitcherPreview::RefreshBurst, 0.0f), 1);
    EXPECT_EQ(VideoStitcherPreview::frameLimit(VideoStitcherPreview::RefreshFrame, 30.0f), 1);
}

TEST_F(StitcherTest, FramesOnTheGpuAndTheCpuOnceForEachNewTime)
{
    makeProject(1);
    QList<QImage> firstFrames;
    for (bool gpu : {true, false}) {
        settings(gpu);
        auto s = stitcher(false);
        Relay relay(s.get(), &cache);
        QSignalSpy done(&relay, &Relay::previewDone);
        QSignalSpy colours(&relay, &Relay::colorDone);
        QSignalSpy working(&relay, &Relay::isWorking);
        s->setDocument(&source);
        ASSERT_TRUE(done.wait(30000)) << gpu;
        settle(*s);
        EXPECT_EQ(s->renderMode(), gpu ? 2 : 0);
        EXPECT_EQ(s->openVideoCount(), 2);
        ASSERT_EQ(done.count(), 1);
        const QImage first = frameOf(done, 0);
        ASSERT_EQ(first.size(), QSize(kWidth, kWidth / 2)) << gpu;
        first.save(ztest::reviewPath(QStringLiteral("stitcher_frame_%1.png").arg(gpu ? "gpu" : "cpu")));
        // Two 150-degree views back to back cover the middle band.
        EXPECT_GT(coverage(first), 0.4) << gpu;
        firstFrames.append(first);
        EXPECT_EQ(done.at(0).at(1).toUInt(), 0u);
        // Rendered as a full equirectangular panorama; the view projection travels apart.
        ProjectionParameters from;
        setFromVariant(from, done.at(0).at(2));
        EXPECT_EQ(from.projection->typeId(), int(ZProjection::EQUIRECT));
        EXPECT_EQ(done.at(0).at(3).toList().size(), 3);
        EXPECT_EQ(done.at(0).at(4).toDouble(), 2.0);
        EXPECT_EQ(done.at(0).at(5).toInt(), 0);
        EXPECT_EQ(done.at(0).at(6).toList().size(), 4);
        EXPECT_EQ(colours.count(), 1);
        EXPECT_EQ(colours.at(0).at(0).toList().size(), 3);
        EXPECT_EQ(working.count(), 2);

        // Time 0 again renders nothing; a new time renders once; the same time again nothing.
        // Each run is judged by what it rendered once it has ended (a short run may be over
        // before needTime returns).
        s->needTime(0);
        settle(*s);
        EXPECT_EQ(done.count(), 1);
        s->needTime(500);
        settle(*s);
        EXPECT_EQ(done.count(), 2);
        EXPECT_EQ(s->lastRunStart(), 500);
        EXPECT_EQ(s->lastSeekTargets(), (std::vector<int>{15, 15}));
        s->needTime(500);
        settle(*s);
        EXPECT_EQ(done.count(), 2);

        // The frame at 500 differs from the one at 0.
        const QImage later = frameOf(done, 1);
        EXPECT_NE(later, first);
    }
    // The GPU and the CPU stitch the same picture.
    ASSERT_EQ(firstFrames.size(), 2);
    EXPECT_LT(meanDifference(firstFrames[0], firstFrames[1]), 6.0);
}

TEST_F(StitcherTest, DirectPlayEndsWithTheShortestVideo)
{
    makeProject(1);
    for (bool gpu : {true, false}) {
        settings(gpu);
        auto s = stitcher(false);
        Relay relay(s.get(), &cache);
        s->setDocument(&source);
        settle(*s);
        QSignalSpy done(&relay, &Relay::previewDone);
        QSignalSpy ticks(&relay, &Relay::tickChanged);
        QSignalSpy position(&relay, &Relay::positionChanged);
        QSignalSpy ended(&relay, &Relay::endOfPlay);
        // Frame 100 of both clips: 150 frames are left in the shorter one.
        s->needTime(3333, VideoStitcherPreview::RefreshPlay);
        ASSERT_TRUE(ended.wait(120000)) << gpu;
        settle(*s);
        EXPECT_EQ(done.count(), 150) << gpu;
        ASSERT_EQ(ticks.count(), 150);
        EXPECT_EQ(ticks.first().at(0).toLongLong(), 3333);
        const qint64 last = ticks.last().at(0).toLongLong();
        EXPECT_EQ(last, qint64(float(1000 * 149) / 30.0f + 3333.0f));
        ASSERT_EQ(position.count(), 1);
        EXPECT_EQ(position.at(0).at(0).toInt(), last);
        EXPECT_EQ(s->currentMode(), VideoStitcherPreview::RefreshFrame);
        EXPECT_EQ(s->requestedTime(), last);
        // The play's end picture was not rendered again.
        EXPECT_FALSE(s->isRunning());
        if (!gpu)
            frameOf(done, 149).save(ztest::reviewPath(QStringLiteral("stitcher_play_last.png")));
    }
}

// A play that reached the end of the shortest clip leaves the preview following the timeline:
// the play starts with the frame shown at its time, ends with the clip's last frame, and later
// single frames show their own time, as a fresh preview shows them, also a frame past the end
// of a clip (on the GPU and the CPU, direct, and on the GPU through the cache).
TEST_F(StitcherTest, SingleFramesAfterAPlayToTheEndShowTheirTime)
{
    makeProject(1);
    struct Case
    {
        bool gpu;
        bool cached;
    };
    for (const Case& c : {Case{true, false}, Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(::testing::Message() << "gpu " << c.gpu << " cached " << c.cached);
        settings(c.gpu);
        cache.setMaxSize(qint64(1) << 30);
        // The single frame shown for the time, once the stitcher has settled.
        const auto frameAt = [this](VideoStitcherPreview& s, QSignalSpy& done, int time) {
            const int before = done.count();
            s.needTime(time);
            if (!QTest::qWaitFor([&] { return done.count() > before; }, 60000))
                return QImage();
            settle(s);
            return frameOf(done, done.count() - 1);
        };
        // 500 ms is frame 15 of both clips; 8300 ms frame 249, the last of the shorter clip.
        QImage fresh500, freshLast;
        {
            auto s = stitcher(c.cached);
            Relay relay(s.get(), &cache);
            s->setPreviewFps(1000.0f);
            QSignalSpy done(&relay, &Relay::previewDone);
            s->setDocument(&source);
            ASSERT_TRUE(done.wait(60000));
            settle(*s);
            fresh500 = frameAt(*s, done, 500);
            freshLast = frameAt(*s, done, 8300);
        }
        ASSERT_FALSE(fresh500.isNull());
        ASSERT_FALSE(freshLast.isNull());
        ASSERT_NE(fresh500, freshLast);

        auto s = stitcher(c.cached);
        Relay relay(s.get(), &cache);
        s->setPreviewFps(1000.0f);
        QSignalSpy done(&relay, &Relay::previewDone);
        s->setDocument(&source);
        ASSERT_TRUE(done.wait(60000));
        settle(*s);
        // Frame 210: 40 frames are left in the shorter clip. The play asks for a time of the
        // same frame, as the window's play does from the position shown.
        const QImage start = frameAt(*s, done, 7000);
        ASSERT_FALSE(start.isNull());
        QSignalSpy ended(&relay, c.cached ? &Relay::endOfVideo : &Relay::endOfPlay);
        const int before = done.count();
        s->needTime(7010, VideoStitcherPreview::RefreshPlay);
        ASSERT_TRUE(ended.wait(120000));
        settle(*s);
        ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() >= before + 40; }, 60000));
        QCoreApplication::processEvents();
        EXPECT_EQ(done.count(), before + 40);
        // The cache's consumer hands single frames and played ones over in two formats.
        const auto rgb = [](const QImage& image) { return image.convertToFormat(QImage::Format_RGB32); };
        EXPECT_EQ(rgb(frameOf(done, before)), rgb(start)) << "the play does not start with the frame shown";
        EXPECT_EQ(rgb(frameOf(done, done.count() - 1)), rgb(freshLast)) << "the play does not end with the last frame";

        const QImage after = frameAt(*s, done, 500);
        EXPECT_EQ(rgb(after), rgb(fresh500)) << "the preview does not show the time sought";
        EXPECT_NE(rgb(after), rgb(freshLast));

        // 8333 ms reads as frame 250, one past the shorter clip's end: it shows its last frame.
        const QImage pastTheEnd = frameAt(*s, done, 8333);
        ASSERT_FALSE(pastTheEnd.isNull()) << "nothing shown one frame past the end of a clip";
        EXPECT_NE(rgb(pastTheEnd), rgb(after));
    }
}

TEST_F(StitcherTest, StopNewTimeAndUpdateDuringADirectPlay)
{
    makeProject(1);
    settings(true);
    auto s = stitcher(false);
    Relay relay(s.get(), &cache);
    s->setDocument(&source);
    settle(*s);

    // Each request below is made on the main thread upon a tick while the run waits after that
    // tick: it lands between two ticks of the play.

    // stop: the position reached is reported.
    {
        QSignalSpy ticks(&relay, &Relay::tickChanged);
        QSignalSpy position(&relay, &Relay::positionChanged);
        QSignalSpy ended(&relay, &Relay::endOfPlay);
        RunGate gate(s.get(), &VideoStitcherPreview::tickChanged, 10);
        QMetaObject::Connection c = QObject::connect(&relay, &Relay::tickChanged, [&](qint64) {
            if (ticks.count() == 10) {
                s->stop();
                gate.release();
            }
        });
        s->needTime(0, VideoStitcherPreview::RefreshPlay);
        ASSERT_TRUE(ended.wait(60000));
        QObject::disconnect(c);
        settle(*s);
        ASSERT_EQ(position.count(), 1);
        EXPECT_EQ(position.at(0).at(0).toLongLong(), ticks.last().at(0).toLongLong());
        EXPECT_EQ(ticks.count(), 10);
        EXPECT_EQ(s->requestedTime(), position.at(0).at(0).toInt());
        EXPECT_EQ(s->currentMode(), VideoStitcherPreview::RefreshFrame);
    }
    // stop while nothing runs changes nothing.
    s->stop();
    EXPECT_EQ(s->currentMode(), VideoStitcherPreview::RefreshFrame);

    // A new time ends the play with a tick to it; the next run renders it.
    {
        QSignalSpy ticks(&relay, &Relay::tickChanged);
        QSignalSpy position(&relay, &Relay::positionChanged);
        QSignalSpy ended(&relay, &Relay::endOfPlay);
        QSignalSpy done(&relay, &Relay::previewDone);
        RunGate gate(s.get(), &VideoStitcherPreview::tickChanged, 5);
        QMetaObject::Connection c = QObject::connect(&relay, &Relay::tickChanged, [&](qint64) {
            if (ticks.count() == 5) {
                s->needTime(2000);
                gate.release();
            }
        });
        s->needTime(100, VideoStitcherPreview::RefreshPlay);
        ASSERT_TRUE(ended.wait(60000));
        QObject::disconnect(c);
        settle(*s);
        EXPECT_EQ(ticks.count(), 6);
        EXPECT_EQ(ticks.last().at(0).toLongLong(), 2000);
        EXPECT_EQ(position.count(), 0);
        EXPECT_EQ(s->lastRunStart(), 2000);
        EXPECT_EQ(s->currentMode(), VideoStitcherPreview::RefreshFrame);
        EXPECT_EQ(s->lastSeekTargets(), (std::vector<int>{60, 60}));
        // Five frames played, then the one at the new time.
        EXPECT_EQ(done.count(), 6);
    }

    // updatePreview interrupts; the restart renders the requested time as a single frame.
    {
        QSignalSpy ticks(&relay, &Relay::tickChanged);
        QSignalSpy ended(&relay, &Relay::endOfPlay);
        QSignalSpy done(&relay, &Relay::previewDone);
        RunGate gate(s.get(), &VideoStitcherPreview::tickChanged, 5);
        QMetaObject::Connection c = QObject::connect(&relay, &Relay::tickChanged, [&](qint64) {
            if (ticks.count() == 5) {
                s->updatePreview();
                gate.release();
            }
        });
        s->needTime(1000, VideoStitcherPreview::RefreshPlay);
        ASSERT_TRUE(ended.wait(60000));
        QObject::disconnect(c);
        settle(*s);
        EXPECT_EQ(ticks.count(), 6);
        EXPECT_EQ(ticks.last().at(0).toLongLong(), 1000);
        EXPECT_EQ(done.count(), 5 + 1);
        EXPECT_EQ(s->lastRunStart(), 1000);
        EXPECT_EQ(s->currentMode(), VideoStitcherPreview::RefreshFrame);
    }

    // A stop that lands as a play has ended by itself (its run not yet over) changes nothing:
    // the position stays reported, single frames come next, nothing is rendered again.
    {
        QSignalSpy ticks(&relay, &Relay::tickChanged);
        QSignalSpy position(&relay, &Relay::positionChanged);
        QSignalSpy ended(&relay, &Relay::endOfPlay);
        QSignalSpy done(&relay, &Relay::previewDone);
        RunGate gate(s.get(), &VideoStitcherPreview::endOfPlay, 1);
        QMetaObject::Connection c = QObject::connect(&relay, &Relay::endOfPlay, [&] {
            s->stop();
            gate.release();
        });
        // The last ten frames of the shorter clip.
        s->needTime(8000, VideoStitcherPreview::RefreshPlay);
        ASSERT_TRUE(ended.wait(60000));
        QObject::disconnect(c);
        settle(*s);
        EXPECT_EQ(ticks.count(), 10);
        ASSERT_EQ(position.count(), 1);
        EXPECT_EQ(position.at(0).at(0).toLongLong(), ticks.last().at(0).toLongLong());
        EXPECT_EQ(s->requestedTime(), position.at(0).at(0).toInt());
        EXPECT_EQ(s->currentMode(), VideoStitcherPreview::RefreshFrame);
        EXPECT_EQ(done.count(), 10);
    }
}

TEST_F(StitcherTest, UpdatesAndOffsetsDuringTheFirstFrameOfADirectPlayRestartIt)
{
    // Each request lands on the main thread as the play's first frame arrives, while the run
    // waits right after delivering it: before the play has recorded that frame as reached.
    makeProject(1);
    struct Case
    {
        const char* name;
        std::function<void(VideoStitcherPreview&)> request;
        std::vector<int> targets; // of the frame rendered at 1000 ms afterwards
    };
    const std::vector<Case> cases = {
        {"updatePreview", [](VideoStitcherPreview& s) { s.updatePreview(); }, {30, 30}},
        {"setVideoOffsets", [this](VideoStitcherPreview& s) { s.setVideoOffsets({{clipB, 500}}, false); }, {30, 45}},
    };
    for (bool gpu : {true, false}) {
        settings(gpu);
        auto s = stitcher(false);
        Relay relay(s.get(), &cache);
        s->setDocument(&source);
        settle(*s);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (gpu ? " gpu" : " cpu"));
            QSignalSpy done(&relay, &Relay::previewDone);
            QSignalSpy ticks(&relay, &Relay::tickChanged);
            QSignalSpy ended(&relay, &Relay::endOfPlay);
            QSignalSpy position(&relay, &Relay::positionChanged);
            RunGate gate(s.get(), &VideoStitcherPreview::previewDone, 1);
            QMetaObject::Connection connection = QObject::connect(&relay, &Relay::previewDone, [&] {
                if (done.count() == 1) {
                    c.request(*s);
                    gate.release();
                }
            });
            s->needTime(1000, VideoStitcherPreview::RefreshPlay);
            ASSERT_TRUE(ended.wait(60000));
            QObject::disconnect(connection);
            settle(*s);
            // The play ends as interrupted, back at the time asked for, and that frame is
            // rendered again with what the request changed.
            EXPECT_EQ(position.count(), 0);
            ASSERT_FALSE(ticks.isEmpty());
            EXPECT_EQ(ticks.last().at(0).toLongLong(), 1000);
            EXPECT_EQ(done.count(), 2);
            EXPECT_EQ(s->lastRunStart(), 1000);
            EXPECT_EQ(s->currentMode(), VideoStitcherPreview::RefreshFrame);
            EXPECT_EQ(s->lastSeekTargets(), c.targets);
        }
    }
}

TEST_F(StitcherTest, RequestsBeforeAStartedPlayHoldsItsLockAreSeenByIt)
{
    // Each request lands on the main thread after the play was started, while its thread waits
    // before taking the run lock. The play renders none of its frames and ends as a play that
    // request interrupts: the time asked for is rendered once as a single frame, with what the
    // request changed, and the stitcher still answers new times afterwards.
    makeProject(1);
    struct Case
    {
        const char* name;
        std::function<void(VideoStitcherPreview&)> request;
        bool stop;
        std::vector<int> targets; // of the frame rendered at 1000 ms afterwards
    };
    const std::vector<Case> cases = {
        {"stop", [](VideoStitcherPreview& s) { s.stop(); }, true, {30, 30}},
        {"updateDecoders", [](VideoStitcherPreview& s) { s.updateDecoders(); }, false, {30, 30}},
        {"updatePreview", [](VideoStitcherPreview& s) { s.updatePreview(); }, false, {30, 30}},
        {"setVideoOffsets", [this](VideoStitcherPreview& s) { s.setVideoOffsets({{clipB, 500}}, false); }, false,
         {30, 45}},
    };
    for (bool gpu : {true, false}) {
        settings(gpu);
        auto s = stitcher(false);
        Relay relay(s.get(), &cache);
        s->setDocument(&source);
        settle(*s);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (gpu ? " gpu" : " cpu"));
            QSignalSpy done(&relay, &Relay::previewDone);
            QSignalSpy ticks(&relay, &Relay::tickChanged);
            QSignalSpy ended(&relay, &Relay::endOfPlay);
            QSignalSpy position(&relay, &Relay::positionChanged);
            StartGate gate;
            s->setRunStartHook(gate.hook());
            s->needTime(1000, VideoStitcherPreview::RefreshPlay);
            ASSERT_TRUE(gate.reached());
            c.request(*s);
            gate.release();
            settle(*s);
            s->setRunStartHook(nullptr);
            EXPECT_EQ(done.count(), 1);
            EXPECT_EQ(s->lastRunStart(), 1000);
            EXPECT_EQ(s->currentMode(), VideoStitcherPreview::RefreshFrame);
            EXPECT_EQ(s->lastSeekTargets(), c.targets);
            EXPECT_EQ(ended.count(), 1);
            EXPECT_EQ(s->requestedTime(), 1000);
            if (c.stop) {
                // Stopped where it was to start, reported as a stopped play is.
                EXPECT_EQ(ticks.count(), 0);
                ASSERT_EQ(position.count(), 1);
                EXPECT_EQ(position.at(0).at(0).toInt(), 1000);
            } else {
                // Moved to the time asked for.
                EXPECT_EQ(position.count(), 0);
                ASSERT_EQ(ticks.count(), 1);
                EXPECT_EQ(ticks.at(0).at(0).toLongLong(), 1000);
            }
            s->needTime(2000);
            settle(*s);
            EXPECT_EQ(done.count(), 2);
            EXPECT_EQ(s->lastRunStart(), 2000);
        }
    }
}

TEST_F(StitcherTest, APauseBeforeAStartedCachedPlayHoldsItsLockEndsThePlayOnce)
{
    makeProject(1);
    settings(true);
    cache.setMaxSize(qint64(1) << 30);
    auto s = stitcher(true);
    Relay relay(s.get(), &cache);
    s->setDocument(&source);
    settle(*s);
    QSignalSpy added(&relay, &Relay::previewAdd);
    QSignalSpy shows(&relay, &Relay::previewShow);
    QSignalSpy cachedFrames(&relay, &Relay::frameCached);
    QSignalSpy ended(&relay, &Relay::endOfPlay);
    StartGate gate;
    s->setRunStartHook(gate.hook());
    s->needTime(1000, VideoStitcherPreview::RefreshPlay);
    ASSERT_TRUE(gate.reached());
    s->needTime(2000);
    gate.release();
    settle(*s);
    s->setRunStartHook(nullptr);
    EXPECT_EQ(ended.count(), 1);
    // No frame of the play and no end-of-video marker: the queue orders alone, then the frame
    // at the new time shown once.
    for (const QList<QVariant>& a : added) {
        EXPECT_EQ(a.at(0).toInt(), -1);
        EXPECT_EQ(a.at(6).toLongLong(), 0);
    }
    ASSERT_EQ(cachedFrames.count(), 1);
    EXPECT_EQ(cachedFrames.at(0).at(0).toInt(), 60);
    ASSERT_EQ(shows.count(), 1);
    EXPECT_FALSE(shows.at(0).at(0).toByteArray().isEmpty());
    EXPECT_EQ(shows.at(0).at(6).toLongLong(), 2000);
    EXPECT_EQ(s->lastRunStart(), 2000);
    EXPECT_EQ(s->currentMode(), VideoStitcherPreview::RefreshFrame);
}

TEST_F(StitcherTest, CachedPlayEndsWithTheMarkerAndReplaysFromTheCache)
{
    makeProject(1);
    for (bool gpu : {true, false}) {
        settings(gpu);
        cache.clear();
        cache.setMaxSize(qint64(1) << 30);
        auto s = stitcher(true);
        Relay relay(s.get(), &cache);
        s->setPreviewFps(1000.0f);
        s->setDocument(&source);
        settle(*s);
        QSignalSpy added(&relay, &Relay::previewAdd);
        QSignalSpy shown(&relay, &Relay::previewDone);
        QSignalSpy videoEnd(&relay, &Relay::endOfVideo);
        QSignalSpy cachedFrames(&relay, &Relay::frameCached);
        s->needTime(3333, VideoStitcherPreview::RefreshPlay);
        ASSERT_TRUE(videoEnd.wait(120000)) << gpu;
        settle(*s);
        EXPECT_EQ(videoEnd.count(), 1);
        // The queue order first, then 150 frames, then the end marker.
        ASSERT_EQ(added.count(), 152) << gpu;
        EXPECT_EQ(added.first().at(0).toInt(), -1);
        EXPECT_EQ(added.first().at(6).toLongLong(), 0);
        EXPECT_EQ(added.at(1).at(0).toInt(), 100);
        EXPECT_EQ(added.at(1).at(6).toLongLong(), 3333);
        EXPECT_EQ(added.at(2).at(6).toLongLong(), 3333);
        EXPECT_TRUE(added.at(1).at(7).toBool());
        EXPECT_EQ(added.last().at(0).toInt(), -1);
        EXPECT_EQ(added.last().at(6).toLongLong(), CachedPreviewFrame::kEndOfVideo);
        EXPECT_EQ(cachedFrames.count(), 150);
        EXPECT_EQ(shown.count(), 150);
        if (!shown.isEmpty())
            EXPECT_EQ(frameOf(shown, 0).size(), QSize(kWidth, kWidth / 2));

        // Played again: every frame comes from the cache, none is stitched.
        added.clear();
        cachedFrames.clear();
        s->needTime(3333, VideoStitcherPreview::RefreshPlay);
        ASSERT_TRUE(videoEnd.wait(120000));
        settle(*s);
        EXPECT_EQ(cachedFrames.count(), 0);
        EXPECT_EQ(added.count(), 152);
        EXPECT_TRUE(s->lastSeekTargets().empty());
    }
}

TEST_F(StitcherTest, CachedSingleFramesAndPlaysThatAreNotInterrupted)
{
    makeProject(1);
    settings(true);
    cache.setMaxSize(qint64(1) << 30);
    auto s = stitcher(true);
    Relay relay(s.get(), &cache);
    s->setPreviewFps(1000.0f);
    QSignalSpy shows(&relay, &Relay::previewShow);
    QSignalSpy shown(&relay, &Relay::previewDone);
    QSignalSpy cleared(&relay, &Relay::cacheCleared);
    s->setDocument(&source);
    settle(*s);
    EXPECT_EQ(cleared.count(), 1);
    ASSERT_EQ(shows.count(), 1);
    EXPECT_FALSE(shows.at(0).at(0).toByteArray().isEmpty());
    ASSERT_EQ(shown.count(), 1);
    EXPECT_EQ(frameOf(shown, 0).size(), QSize(kWidth, kWidth / 2));

    QSignalSpy ended(&relay, &Relay::endOfPlay);
    QSignalSpy videoEnd(&relay, &Relay::endOfVideo);
    // A play request during a cached play lets it go on.
    RunGate gate(&cache, 5);
    QMetaObject::Connection c = QObject::connect(&relay, &Relay::frameCached, [&](int frame) {
        if (frame == 5) {
            s->needTime(4000, VideoStitcherPreview::RefreshPlay);
            gate.release();
        }
    });
    s->needTime(0, VideoStitcherPreview::RefreshPlay);
    ASSERT_TRUE(videoEnd.wait(120000));
    QObject::disconnect(c);
    settle(*s);
    EXPECT_EQ(ended.count(), 0);
    EXPECT_EQ(cache.count(), 250);
}

TEST_F(StitcherTest, OffsetsReplacedWhileACachedRunSeeks)
{
    // A cached run seeks its decoders when it first misses the cache; new offsets arrive on
    // the main thread while it renders that frame, with nothing else ordering the two: the
    // run waits after caching the frame, and the main thread learns of it through a relaxed
    // flag alone (no event, no lock). The restart seeks with the new offsets.
    makeProject(1);
    settings(false);
    cache.setMaxSize(qint64(1) << 30);
    auto s = stitcher(true);
    Relay relay(s.get(), &cache);
    s->setPreviewFps(1000.0f);
    s->setDocument(&source);
    settle(*s);
    struct Round
    {
        int time, offset;
        std::vector<int> targets;
    };
    for (const Round& r : {Round{1000, 100, {30, 33}}, Round{2000, 200, {60, 66}}, Round{3000, 300, {90, 99}}}) {
        SCOPED_TRACE(r.time);
        QSignalSpy cachedFrames(&relay, &Relay::frameCached);
        std::atomic<bool> first{true}, reached{false};
        QSemaphore released;
        QObject context;
        QObject::connect(
            &cache, &CachePreview::frameCached, &context,
            [&](int) {
                if (first.exchange(false, std::memory_order_relaxed)) {
                    reached.store(true, std::memory_order_relaxed);
                    released.tryAcquire(1, 60000);
                }
            },
            Qt::DirectConnection);
        s->needTime(r.time);
        while (!reached.load(std::memory_order_relaxed))
            QThread::yieldCurrentThread();
        s->setVideoOffsets({{clipB, r.offset}}, false);
        released.release();
        settle(*s);
        EXPECT_EQ(cachedFrames.count(), 2);
        EXPECT_EQ(s->lastSeekTargets(), r.targets);
        EXPECT_EQ(cache.count(), 1);
    }
}

TEST_F(StitcherTest, NewOffsetsDuringACachedPlayAskForTheirBurst)
{
    makeProject(1);
    settings(false);
    cache.setMaxSize(qint64(1) << 30);
    auto s = stitcher(true);
    Relay relay(s.get(), &cache);
    s->setPreviewFps(1000.0f);
    s->setDocument(&source);
    settle(*s);
    QSignalSpy added(&relay, &Relay::previewAdd);
    QSignalSpy shows(&relay, &Relay::previewShow);
    QSignalSpy cachedFrames(&relay, &Relay::frameCached);
    RunGate gate(&cache, &CachePreview::frameCached, 3);
    QMetaObject::Connection connection = QObject::connect(&relay, &Relay::frameCached, [&] {
        if (cachedFrames.count() == 3) {
            s->setVideoOffsets({{clipB, 500}}, true);
            gate.release();
        }
    });
    s->needTime(1000, VideoStitcherPreview::RefreshPlay);
    settle(*s);
    QObject::disconnect(connection);
    // Two seconds of frames from the play's start, announced without ticks; no single frame.
    int burst = 0;
    for (const QList<QVariant>& a : added)
        if (a.at(0).toInt() >= 0 && !a.at(7).toBool())
            ++burst;
    EXPECT_EQ(burst, 60);
    EXPECT_EQ(shows.count(), 0);
    EXPECT_EQ(cachedFrames.count(), 3 + 60);
    EXPECT_EQ(s->lastRunStart(), 1000);
}

TEST_F(StitcherTest, BurstRendersTwoSecondsWithoutMovingTheTimeline)
{
    makeProject(1);
    settings(true);
    auto s = stitcher(false);
    Relay relay(s.get(), &cache);
    s->setDocument(&source);
    settle(*s);
    QSignalSpy done(&relay, &Relay::previewDone);
    QSignalSpy ticks(&relay, &Relay::tickChanged);
    s->setVideoOffsets({{clipB, 500}}, true);
    settle(*s);
    EXPECT_EQ(done.count(), 60);
    EXPECT_EQ(ticks.count(), 0);
    EXPECT_TRUE(s->lastSeekTargets().empty());
}

TEST_F(StitcherTest, OneVideoModeShowsTheScaledFrames)
{
    makeOneVideoProject();
    settings(true);
    auto s = stitcher(false);
    Relay relay(s.get(), &cache);
    QSignalSpy done(&relay, &Relay::previewDone);
    QSignalSpy colours(&relay, &Relay::colorDone);
    s->setDocument(&source);
    settle(*s);
    ASSERT_EQ(done.count(), 1);
    EXPECT_EQ(frameOf(done, 0).width(), kWidth);
    EXPECT_EQ(frameOf(done, 0).height(), kWidth / 2);
    EXPECT_EQ(done.at(0).at(1).toUInt(), 0u);
    EXPECT_TRUE(done.at(0).at(6).toList().isEmpty());
    EXPECT_EQ(s->renderMode(), 0);

    s->needTime(0, VideoStitcherPreview::RefreshPlay);
    QSignalSpy ended(&relay, &Relay::endOfPlay);
    ASSERT_TRUE(ended.wait(60000));
    settle(*s);
    EXPECT_EQ(done.count(), 1 + 300);
    EXPECT_EQ(colours.count(), 0);
    // The play moves through the video.
    EXPECT_NE(frameOf(done, 1), frameOf(done, 100));
}

TEST_F(StitcherTest, NoPanoramaGivesANullFrameAndPoissonTheOverlapProcess)
{
    settings(true);
    {
        auto s = stitcher(false);
        Relay relay(s.get(), &cache);
        QSignalSpy done(&relay, &Relay::previewDone);
        QSignalSpy colours(&relay, &Relay::colorDone);
        QSignalSpy working(&relay, &Relay::isWorking);
        s->setDocument(&source);
        settle(*s);
        ASSERT_EQ(done.count(), 1);
        EXPECT_TRUE(frameOf(done, 0).isNull());
        EXPECT_EQ(done.at(0).at(4).toDouble(), 1.0);
        ASSERT_EQ(colours.count(), 1);
        EXPECT_FALSE(colours.at(0).at(0).isValid());
        EXPECT_EQ(working.count(), 0);
    }
    makeProject(3);
    auto s = stitcher(false);
    Relay relay(s.get(), &cache);
    QSignalSpy done(&relay, &Relay::previewDone);
    s->setDocument(&source);
    settle(*s);
    ASSERT_EQ(done.count(), 1);
    EXPECT_EQ(s->renderMode(), 4);
    ASSERT_NE(s->gpuRenderer(), nullptr);
    EXPECT_NE(dynamic_cast<GpuOverlappingProcess*>(s->gpuRenderer()->process.get()), nullptr);
    frameOf(done, 0).save(ztest::reviewPath(QStringLiteral("stitcher_frame_overlap.png")));
}

TEST_F(StitcherTest, AStillPictureThatCannotBeReadLeavesThePreviewWorking)
{
    // A third picture without a video, its file a PNG cut short: the GPU set-up fails on it,
    // and the CPU renderer refuses the panorama. Every request gets its (empty) frame.
    makeProject(1);
    QImage still(64, 32, QImage::Format_RGB888);
    still.fill(QColor(200, 90, 20));
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(still.save(&buffer, "PNG"));
    }
    const QString stillPath = dir.filePath(QStringLiteral("still.png"));
    {
        QFile file(stillPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(png.left(png.size() / 2));
    }
    PanoDef& ref = source.getPanoDef();
    // The picture cache that reads the record takes it over.
    ref.pictures.append(makePicture(stillPath, 64, 32).release());
    ref.cameras.append(scenetest::rectilinear(64, 32, 150.0, 90.0, 0.0));
    ref.colors.resize(3);
    ref.layers[0].images.append(LayerImageEntry(2, 1, 1, 1));
    ref.stacks.append(QVector<int>{2});
    for (bool gpu : {true, false}) {
        SCOPED_TRACE(gpu);
        settings(gpu);
        auto s = stitcher(false);
        Relay relay(s.get(), &cache);
        QSignalSpy done(&relay, &Relay::previewDone);
        s->setDocument(&source);
        settle(*s);
        s->needTime(500);
        settle(*s);
        EXPECT_EQ(s->renderMode(), 0);
        ASSERT_EQ(done.count(), 2);
        EXPECT_TRUE(frameOf(done, 0).isNull());
        EXPECT_TRUE(frameOf(done, 1).isNull());
        ASSERT_NE(s->gpuRenderer(), nullptr);
        EXPECT_EQ(s->gpuRenderer()->pano, nullptr);
    }
}

TEST_F(StitcherTest, DirectPreviewWaitsForTheShareContextAndSendsItsTexture)
{
    makeProject(1);
    settings(true, true);
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext share;
    ASSERT_TRUE(share.create());
    auto s = stitcher(false);
    Relay relay(s.get(), &cache);
    QSignalSpy done(&relay, &Relay::previewDone);
    EXPECT_EQ(s->gpuRenderer(), nullptr);
    s->setDocument(&source);
    EXPECT_FALSE(s->isRunning());
    settle(*s);
    EXPECT_EQ(done.count(), 0);

    // The renderer comes with the share context, and the request waiting is rendered.
    s->setShareContext(&share);
    ASSERT_NE(s->gpuRenderer(), nullptr);
    settle(*s);
    ASSERT_EQ(done.count(), 1);
    EXPECT_TRUE(frameOf(done, 0).isNull());
    EXPECT_NE(done.at(0).at(1).toUInt(), 0u);
    EXPECT_EQ(s->renderMode(), 2);
}

namespace {

// The names of the process's threads, sorted; Qt's global pool comes and goes on its own.
QStringList threadNames()
{
    QStringList names;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        const QString name = QString::fromUtf8(comm.readAll()).trimmed();
        if (name != QLatin1String("Thread (pooled)"))
            names << name;
    }
    names.sort();
    return names;
}

} // namespace

TEST_F(StitcherTest, DestructorLeavesNoThreadBehind)
{
    makeProject(1);
    settings(true);
    cache.setMaxSize(qint64(1) << 30);
    // The threads of a stitcher: its own, its consumer's, the renderer's decoders and encoder,
    // the panorama preview's.
    auto stitcherThreads = [] {
        QStringList mine;
        for (const QString& name : threadNames())
            if (name == QLatin1String("Preview") || name == QLatin1String("PreviewConsumer") ||
                name.startsWith(QLatin1String("Decoding")) || name == QLatin1String("Encoding") ||
                name.endsWith(QLatin1String("CRenderPreview")))
                mine << name;
        return mine;
    };
    {
        auto s = stitcher(true);
        Relay relay(s.get(), &cache);
        s->setPreviewFps(1000.0f);
        s->setDocument(&source);
        s->needTime(100, VideoStitcherPreview::RefreshPlay);
        QSignalSpy added(&relay, &Relay::previewAdd);
        // Destroyed in the middle of its play.
        ASSERT_TRUE(QTest::qWaitFor([&] { return added.count() > 3; }, 30000));
        EXPECT_FALSE(stitcherThreads().isEmpty());
    }
    // A joined thread leaves the process's list a moment after its join returned.
    QTest::qWaitFor([&] { return stitcherThreads().isEmpty(); }, 5000);
    EXPECT_EQ(stitcherThreads(), QStringList());
}

#include "VideoStitcherPreviewTest.moc"
