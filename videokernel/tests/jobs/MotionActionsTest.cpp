// The motion, motion-smoothing and RMS-curve actions on a real job thread, with an analysis
// that records what it is asked and answers known rotations.

#include "jobs/PanoVideo.h"

#include "decode/ZVideoDecoderPipelineInterface.h"
#include "motion/VisualMotion.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>

namespace {

// Stands in for a real decoder so that a job can open its videos without any video data. Opening
// succeeds for every name and reading a frame gives an empty image, so the rotations in these
// tests come from the analysis hooks.
class OpenDecoder : public ZVideoDecoderPipelineInterface
{
public:
    bool open(const QString&, int) override { return true; }
    uint32_t fourCC() override { return 0; }
    const char* fourCCString() override { return "GREY"; }
    int frameCount(int) override { return 1000; }
    int frameByteSize() override { return 0; }
    int width() override { return 8; }
    int height() override { return 8; }
    double frameRate(int) override { return 30.0; }
    int pal(int) override { return 0; }
    int decodeNextFrame(int) override { return 1; }
    int decodeFrame(int, int) override { return 1; }
    ZImage readFrame(int, int) override { return ZImage(); }
    void getFrameRGB(ZImage&) override {}
    void setFrameBuffer(uint8_t*) override {}
    void copyFrame(void*) override {}
    const uint8_t* frameData() override { return nullptr; }
};

// Unit quaternion for a turn about the z axis, in the order W, X, Y, Z. A quaternion holds the
// sine and cosine of half the angle, hence the division by 360 rather than 180: 180 degrees gives
// half = pi/2, so W is 0 and Z is 1.
ZQuaternion turn(double degrees)
{
    const double half = degrees * M_PI / 360.0;
    return ZQuaternion(std::cos(half), 0.0, 0.0, std::sin(half));
}

class MotionActions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The factory is static and so outlives the fixture. Here it hands out a null renderer,
        // and TearDown puts an empty factory back once the job is gone.
        PanoVideo::setRendererFactory([](PanoVideo*) { return std::shared_ptr<GpuRenderer>(); });
        source.videoSet.fps = 30.0;
        source.selectionBegin = 0;
        source.selectionEnd = 1000;   // frames 0 ... 30
        ASSERT_TRUE(dir.isValid());
        // The names go in as b, then a, while the tests expect a.mp4 at index 0. That shows the
        // job's order comes from the names and not from the order of insertion.
        for (const char* name : {"b", "a"}) {
            QFile f(video(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            PanoVideoDef::VideoEntry e;
            e.fps = 30.0f;
            // Only a is shifted, by 1000 ms, which is 30 frames at 30 fps. Different offsets per
            // video reveal a mix-up of the two.
            e.dt = name[0] == 'a' ? 1000 : 0;
            source.videoSet.videos.insert(video(name), e);
        }
        job = std::make_unique<PanoVideo>(&source, nullptr);
        job->setDecoderFactory([] { return new OpenDecoder; });
        job->commitDirectly = true;   // results go straight into the source
        // All three success signals feed one counter. The connections name no receiver object, so
        // the lambdas run on the thread that emits, which is why the counter is atomic.
        QObject::connect(job.get(), &PanoVideo::motionsFinished, [this] { ++finished; });
        QObject::connect(job.get(), &PanoVideo::stabSettingsChanged, [this] { ++finished; });
        QObject::connect(job.get(), &PanoVideo::rmsFinished, [this] { ++finished; });
        QObject::connect(job->messageConnector(), &ZMessageConnector::errorMessage,
                         [this](const QString& t) { errors << t; });
    }
    void TearDown() override
    {
        job.reset();
        PanoVideo::setRendererFactory({});
    }

    // Waits without processing events, so it suits jobs with commitDirectly set. A hand-over
    // through this thread's slots would block here, and such tests poll with processEvents
    // instead.
    void run()
    {
        job->start();
        ASSERT_TRUE(job->waitFinished());
    }

    QString video(const char* name) const { return dir.filePath(QString::fromLatin1(name) + ".mp4"); }

    // A rig: one frame picture and camera per video.
    void giveRig()
    {
        for (const QString& name : source.getVideoFiles()) {
            auto picture = std::make_unique<ImageDef>();
            picture->filePath = name + ".jpg";
            picture->width = 16;
            picture->height = 8;
            source.panoDef.pictures.append(picture.get());
            // The rig's picture list holds bare pointers, so ownership moves to the fixture.
            // Because owned is declared before source, it is destroyed after it and the pointers
            // stay valid for the whole life of source.
            owned.push_back(std::move(picture));
            Camera cam;
            cam.rotation = ZMatrix(3, 3);
            cam.rotation.setIdentity();
            source.panoDef.cameras.append(cam);
        }
    }

    QTemporaryDir dir;
    std::vector<std::unique_ptr<ImageDef>> owned;
    PanoVideoDef source;
    std::unique_ptr<PanoVideo> job;
    std::atomic<int> finished{0};
    QStringList errors;
};

// The rig is left empty on purpose. The action has to stop before the analysis hook, report one
// error, send no success signal and count as a failed run.
TEST_F(MotionActions, WithoutARigNothingIsAnalysed)
{
    bool analysed = false;
    job->setMotionAnalysis([&](VisualMotion&, const PanoVideo::MotionRequest&, const std::atomic<bool>*,
                               QMap<QString, QMap<qint64, ZQuaternion>>&) { analysed = true; });
    job->prepareMotions();
    run();
    EXPECT_FALSE(analysed);
    EXPECT_EQ(errors, QStringList{"A stitch is required to compute motions."});
    EXPECT_EQ(finished, 0);
    EXPECT_TRUE(job->lastRunFailed());
}

TEST_F(MotionActions, FrameRangesRollingShutterAndTheStoredMotions)
{
    // Runs on the worker in place of the real analysis. A failing ASSERT leaves just this lambda,
    // so the body of the test still goes on to its own checks.
    job->setMotionAnalysis([](VisualMotion& engine, const PanoVideo::MotionRequest& request,
                              const std::atomic<bool>*, QMap<QString, QMap<qint64, ZQuaternion>>& results) {
        EXPECT_EQ(engine.quality, 1);
        ASSERT_EQ(request.videos.size(), 2);
        EXPECT_TRUE(request.videos[0].endsWith("a.mp4"));
        // dt 1000 ms at 30 fps: frame 30; the count is that of the selection.
        EXPECT_EQ(request.startFrames, (std::vector<int>{30, 0}));
        // Both ends of the selection count: frames 0 to 30 are 31 frames, for each video alike.
        EXPECT_EQ(request.frameCounts, (std::vector<int>{31, 31}));
        ASSERT_EQ(request.rollingShutter.size(), 2u);
        for (const auto& list : request.rollingShutter) {
            ASSERT_EQ(list.size(), 31u);
            EXPECT_EQ(list[7].W(), 1.0);
            EXPECT_EQ(list[7].Z(), 0.0);
        }
        // An all-zero quaternion stands for a frame without an estimate. Video a gets one real
        // rotation for frame 1 and a zero for frame 2; video b gets just a zero, for the frame
        // that already has a stored motion.
        results[request.videos[0]] = {{1, turn(2)}, {2, ZQuaternion(0.0, 0.0, 0.0, 0.0)}};
        results[request.videos[1]] = {{2, ZQuaternion(0.0, 0.0, 0.0, 0.0)}};
    });
    // Stored motion that an all-zero estimate must not overwrite.
    source.videoSet.videos[video("b")].motion.insert(2, turn(5));
    // Rolling-shutter correction without merged rotations: every rotation is the identity.
    source.videoSet.rollingShutterAvailable = true;
    source.setRollingShutterCorrection(true);
    source.setRollingShutterPercentages({0.5, 0.5});
    giveRig();
    // The job works on a copy of the source taken here, so the rig, the stored motion and the
    // shutter settings must be in place before this call.
    job->prepareMotions();
    ASSERT_EQ(job->document()->getRigCameras().size(), 2);
    run();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(finished, 1);
    // Frame 2 of video a was answered with zeros and had no earlier motion, so no entry may appear
    // for it.
    EXPECT_EQ(source.videoSet.videos[video("a")].motion.keys(), (QList<qint64>{1}));
    EXPECT_EQ(source.videoSet.videos[video("b")].motion.value(2).Z(), turn(5).Z());
    EXPECT_EQ(source.sigma, 30.0);
    // The stabilisation was merged afresh from both videos' motions: frames 1 and 2, full mode.
    EXPECT_EQ(source.rigStabilisationRotation.size(), 3);
    EXPECT_TRUE(source.rigNotStabilizedPart.isEmpty());
}

TEST_F(MotionActions, SmoothingAndRmsHandOverThroughTheGate)
{
    // Through the owner's thread this time: the job's own copy slots open the gate.
    job->commitDirectly = false;
    source.deltaRotation_robust = {{1, turn(3)}, {2, turn(4)}};
    job->prepareMotionSmoothing(0.5f);
    job->start();
    // Polls with a zero timeout and processes events in between. The copy slot runs on this
    // thread, and the worker stays blocked until that slot has opened the gate.
    while (!job->waitFinished(0))
        QCoreApplication::processEvents();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(source.sigma, 0.5);
    EXPECT_EQ(source.rigNotStabilizedPart.size(), 3);

    // No reference panorama: no analysis and no signal.
    bool analysed = false;
    job->setRmsAnalysis([&](VisualMotion&, const QStringList&, const QVector<int>&, int, int,
                            const std::atomic<bool>*) { analysed = true; });
    job->prepareRmsCurve();
    job->start();
    ASSERT_TRUE(job->waitFinished());
    EXPECT_FALSE(analysed);
    // The counter still shows the smoothing run alone. The later expectation of 2 therefore means
    // exactly one more signal, from the second curve run.
    EXPECT_EQ(finished, 1);

    giveRig();
    job->setRmsAnalysis([&](VisualMotion& engine, const QStringList& videos, const QVector<int>& offsets, int first,
                            int last, const std::atomic<bool>*) {
        analysed = true;
        EXPECT_EQ(engine.quality, 0);
        EXPECT_EQ(videos.size(), 2);
        // Offsets arrive as frames and not as milliseconds: 1000 ms at 30 fps becomes 30 for video
        // a, and video b stays at 0.
        EXPECT_EQ(offsets, (QVector<int>{30, 0}));
        EXPECT_EQ(first, 0);
        EXPECT_EQ(last, 30);
        // Writes to the job's copy of the project. The value can reach source.rmsCurve, which is
        // checked below, through the hand-over alone.
        job->document()->rmsCurve.insert(4, {2.5f, 1.0f});
    });
    job->prepareRmsCurve();
    job->start();
    while (!job->waitFinished(0))
        QCoreApplication::processEvents();
    EXPECT_TRUE(analysed);
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(source.rmsCurve.value(4).rms, 2.5f);
}

} // namespace
