// The video job thread on a real thread: dispatch and its failure texts, pause and resume,
// abort, the result hand-over and its gate, destruction of a blocked job, the prepare table, the
// decoder list, the copy slots and the two synchronisation actions on engines that answer known
// delays.

#include "jobs/PanoVideo.h"

#include "ZChronometer.h"
#include "ZException.h"
#include "decode/AudioSync.h"
#include "decode/ZVideoDecoderPipeline.h"
#include "decode/ZVideoDecoderPipelineInterface.h"
#include "motion/VisualMotion.h"
#include "motion/VisualSync.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <new>
#include <stdexcept>

namespace {

// A decoder that opens every file but the refused ones and counts what happens to it.
class CountingDecoder : public ZVideoDecoderPipelineInterface
{
public:
    // Kept outside the decoders because it has to survive their deletion. The tests declare it
    // before the job, so it is still there when the job deletes its decoders.
    struct Counts
    {
        std::atomic<int> made{0};
        std::atomic<int> deleted{0};
        QSet<QString> refused;
    };

    explicit CountingDecoder(Counts& c) : counts(c) { ++counts.made; }
    ~CountingDecoder() override { ++counts.deleted; }

    // The name is stored even when opening is refused, so a decoder can be told apart by its file
    // whatever the result.
    bool open(const QString& name, int) override
    {
        file = name;
        return !counts.refused.contains(name);
    }
    uint32_t fourCC() override { return 0; }
    const char* fourCCString() override { return "GREY"; }
    int frameCount(int) override { return 10; }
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

    Counts& counts;
    QString file;
};

// A receiver of the hand-over signals that records the calls and releases the gate only when
// told to.
class CopyReceiver : public QObject
{
    Q_OBJECT
public:
    // Takes the place of the owner in a hand-over. With release left false a call is merely
    // counted and the gate stays shut, so the test decides when the worker may go on.
    explicit CopyReceiver(PanoVideo* j) : job(j) {}
    PanoVideo* job;
    std::atomic<int> motionCalls{0};
    bool release = false;
public slots:
    void motionCopy()
    {
        ++motionCalls;
        if (release)
            job->releaseCopyLock();
    }
    // These slots return without opening the gate, so a worker that hands over to them stays
    // blocked until something else lets it go.
    void motionSmoothingCopy() {}
    void rmsCurveCopy() {}
    void colorCopy() {}
};

// A ten-second clip of 8 x 8 pixels at 30 fps, matching the size and rate that CountingDecoder
// reports. The tests vary just the delay in milliseconds.
PanoVideoDef::VideoEntry video(int dt)
{
    PanoVideoDef::VideoEntry e;
    e.fps = 30.0f;
    e.duration = 10000;
    e.width = 8;
    e.height = 8;
    e.dt = dt;
    return e;
}

// Everything a job emits towards its owner, collected on whichever thread emits it.
struct Emitted
{
    // The lambdas have no receiver object and so run on the emitting thread, often the worker. The
    // lists are guarded by the mutex and the counters are atomic. The lambdas also capture this
    // object, so a run has to end before it goes out of scope.
    explicit Emitted(PanoVideo& job)
    {
        QObject::connect(job.messageConnector(), &ZMessageConnector::errorMessage, [this](const QString& t) {
            std::lock_guard<std::mutex> g(lock);
            errors << t;
        });
        QObject::connect(&job, &PanoVideo::endProgress, [this] { ++endProgress; });
        QObject::connect(&job, &PanoVideo::progress, [this](int) { ++progress; });
        QObject::connect(&job, &PanoVideo::motionsFinished, [this] { ++finished; });
        QObject::connect(&job, &PanoVideo::needMotionCopy, [this] { ++needCopy; });
        QObject::connect(&job, &PanoVideo::progressMessage, [this](const QString& t) {
            std::lock_guard<std::mutex> g(lock);
            messages << t;
        });
        // The delays are kept as the QVariant they came in, so that a test can check the type
        // inside as well as the values.
        QObject::connect(&job, &PanoVideo::dtComputed, [this](const QVariant& dt, bool ok) {
            std::lock_guard<std::mutex> g(lock);
            delays.append(dt);
            oks.append(ok);
        });
    }
    std::mutex lock;
    QStringList errors;
    QStringList messages;
    QVariantList delays;
    QList<bool> oks;
    std::atomic<int> endProgress{0};
    std::atomic<int> progress{0};
    std::atomic<int> finished{0};
    std::atomic<int> needCopy{0};
};

// Three videos with delays of -40, 0 and 120 ms are inserted in the order c, a, b. Results
// expected in the order a, b, c are then 0, 120, -40, which differs from the order of insertion.
class PanoVideoJob : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PanoVideo::setRendererFactory([](PanoVideo*) { return std::shared_ptr<GpuRenderer>(); });
        source.videoSet.videos.insert(QStringLiteral("/c"), video(-40));
        source.videoSet.videos.insert(QStringLiteral("/a"), video(0));
        source.videoSet.videos.insert(QStringLiteral("/b"), video(120));
        source.videoSet.fps = 30.0;
        // An arbitrary position that the two sync tests look for in their search hooks, to see
        // that it travels from the source to the engine.
        source.setPosition(4321);
    }
    void TearDown() override { PanoVideo::setRendererFactory({}); }

    static void finish(PanoVideo& job)
    {
        // The hand-over signals reach the owner's slots through this thread's event loop.
        while (!job.waitFinished(0))
            QCoreApplication::processEvents();
        // One more pass after the thread has ended delivers signals that were queued between the
        // last pass of the loop and the end of the thread.
        QCoreApplication::processEvents();
    }

    // State 1 means a pause was asked for, and state 2 that the worker has really stopped at a
    // pause point. Waiting for 2 removes the race between the request and the worker's arrival.
    static void waitForPauseState(PanoVideo& job, int state)
    {
        while (job.pauseState() != state)
            QThread::yieldCurrentThread();
    }

    PanoVideoDef source;
};

TEST_F(PanoVideoJob, NoActionEmitsNothingAndOneActionRunsOnce)
{
    PanoVideo job(&source, nullptr);
    Emitted out(job);
    EXPECT_EQ(job.objectName(), "Pano");
    EXPECT_TRUE(job.isIdle());

    // A start with no action prepared must end by itself, without an error and without
    // endProgress. The second half then shows the same job object can still run.
    job.start();
    finish(job);
    EXPECT_EQ(out.endProgress, 0);
    EXPECT_TRUE(out.errors.isEmpty());

    std::atomic<int> runs{0};
    job.setActionBody(PanoVideo::ACTION_MOTIONS, [&] { ++runs; });
    job.prepareMotions();
    EXPECT_EQ(job.action(), PanoVideo::ACTION_MOTIONS);
    job.start();
    finish(job);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(out.endProgress, 1);
    // The action is cleared after the run, so another start needs another prepare call.
    EXPECT_EQ(job.action(), PanoVideo::ACTION_NONE);
    EXPECT_FALSE(job.lastRunFailed());
    EXPECT_TRUE(job.isIdle());
}

TEST_F(PanoVideoJob, WhatAnActionThrowsBecomesOneErrorAndTheJobGoesIdle)
{
    struct Case
    {
        std::function<void()> body;
        QString text;
    };
    const QString unknown = QStringLiteral("Unknown exception in File: \"PanoVideo\" Line: 201");
    const std::vector<Case> cases = {
        {[] { throw ZException(QStringLiteral("no frames"), QStringLiteral("File: \"Decoder\" Line: 7")); },
         QStringLiteral("Exception no frames in File: \"Decoder\" Line: 7")},
        {[] { throw std::runtime_error("lost"); }, QStringLiteral("Exception lost in File: \"PanoVideo\" Line: 201")},
        {[] { throw std::bad_alloc(); }, QStringLiteral("Exception std::bad_alloc in File: \"PanoVideo\" Line: 201")},
        {[] { throw 3; }, unknown},
    };
    // A new job for each case keeps its counts apart: one error, one endProgress and one run, so a
    // throwing action is neither repeated nor reported twice.
    for (const Case& c : cases) {
        PanoVideo job(&source, nullptr);
        Emitted out(job);
        std::atomic<int> runs{0};
        job.setActionBody(PanoVideo::ACTION_RMS_CURVE, [&] {
            ++runs;
            c.body();
        });
        job.prepareRmsCurve();
        job.start();
        finish(job);
        EXPECT_EQ(out.errors, QStringList{c.text});
        EXPECT_EQ(out.endProgress, 1);
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(job.action(), PanoVideo::ACTION_NONE);
        EXPECT_TRUE(job.isIdle());
        EXPECT_TRUE(job.lastRunFailed());
    }
}

// A run can fail without an exception: a message sent through the connector is enough. The second
// run checks that the failure mark belongs to one run and is cleared for the next.
TEST_F(PanoVideoJob, AnErrorMessageMakesTheRunAFailedOne)
{
    PanoVideo job(&source, nullptr);
    job.setActionBody(PanoVideo::ACTION_MOTIONS, [&] { job.messageConnector()->error("Disk full"); });
    job.prepareMotions();
    job.start();
    finish(job);
    EXPECT_TRUE(job.lastRunFailed());

    job.setActionBody(PanoVideo::ACTION_MOTIONS, [] {});
    job.prepareMotions();
    job.start();
    finish(job);
    EXPECT_FALSE(job.lastRunFailed());
}

// Pausing is a state and not a count. Two pauses leave it at 1 and a single resume brings it back
// to 0; a resume that is not needed changes nothing.
TEST_F(PanoVideoJob, PauseStatesWithoutAWorker)
{
    PanoVideo job(&source, nullptr);
    job.pause();
    job.pause();
    EXPECT_EQ(job.pauseState(), 1);
    job.resume();
    EXPECT_EQ(job.pauseState(), 0);
    job.resume();
    EXPECT_EQ(job.pauseState(), 0);
}

TEST_F(PanoVideoJob, APausedWorkerWaitsUntilResumedAndCountsTheWait)
{
    PanoVideo job(&source, nullptr);
    std::atomic<int> pausePoints{0};
    std::atomic<bool> stop{false};
    job.setActionBody(PanoVideo::ACTION_MOTIONS, [&] {
        while (!stop && !job.isAborted()) {
            job.checkPause();
            ++pausePoints;
        }
    });
    job.prepareMotions();
    // Pausing before the start makes the first checkPause block, so the worker stops before it has
    // counted a single pause point.
    job.pause();
    job.start();
    waitForPauseState(job, 2);
    const int reached = pausePoints;
    const qint64 t0 = ZChronometer::now();
    // Lets some time pass on the clock while the worker should stand still. An unchanged count
    // afterwards shows that checkPause has not returned.
    while (ZChronometer::now() < t0 + 20)
        QThread::yieldCurrentThread();
    EXPECT_EQ(pausePoints, reached);   // still inside the pause point
    EXPECT_TRUE(job.isRunning());
    const qint64 waited = ZChronometer::now() - t0;
    job.resume();
    // A higher count proves that the worker has left the pause point. Checking the state and the
    // paused time before that would race with its waking up.
    while (pausePoints == reached)
        QThread::yieldCurrentThread();
    EXPECT_EQ(job.pauseState(), 0);
    // The worker's wait began at most a moment after this thread saw it paused.
    EXPECT_GE(job.pausedTime(), waited / 2);
    // The bounds are loose because the two threads read the clock at different moments. With 20
    // units waited here, at least 10 must be counted, and at most the whole span plus 1000.
    EXPECT_LE(job.pausedTime(), ZChronometer::now() - t0 + 1000);

    // The flag ends the loop in the action. It must be set before finish, which would otherwise
    // wait for a worker that goes on counting.
    stop = true;
    finish(job);
}

// Runs the same action twice, once with the worker held at a pause point and once with it looping
// freely. Abort has to end both, so it must also wake a paused worker.
TEST_F(PanoVideoJob, AbortFreesAPausedWorkerAndStopsARunningOne)
{
    for (bool paused : {true, false}) {
        PanoVideo job(&source, nullptr);
        Emitted out(job);
        std::atomic<int> subtasks{0};
        QObject::connect(&job, &PanoVideo::abortSubtasks, [&] { ++subtasks; });
        std::atomic<bool> started{false};
        job.setActionBody(PanoVideo::ACTION_MOTIONS, [&] {
            started = true;
            while (!job.isAborted())
                job.checkPause();
            // Reached after the abort. The call has to return at once and send no signal, since
            // the owner may no longer be there to open the gate.
            job.handOverResults(&PanoVideo::needMotionCopy, &PanoVideo::motionCopy, [] {});
        });
        job.prepareMotions();
        if (paused)
            job.pause();
        job.start();
        if (paused)
            waitForPauseState(job, 2);
        while (!started)
            QThread::yieldCurrentThread();
        job.abort();
        finish(job);
        EXPECT_EQ(subtasks, 1);
        EXPECT_EQ(job.pauseState(), 0);
        EXPECT_EQ(out.needCopy, 0);   // no hand-over after an abort
        EXPECT_EQ(out.endProgress, 1);
        // The flag stays up after the run, so the owner can still tell that it was aborted.
        // Preparing the next action lowers it.
        EXPECT_TRUE(job.isAborted());  // until the next action starts
    }
}

TEST_F(PanoVideoJob, AnAbortRightAfterStartIsNotLost)
{
    // The worker may reach the action only after the abort: it must still see it.
    PanoVideo job(&source, nullptr);
    std::atomic<int> runs{0};
    job.setActionBody(PanoVideo::ACTION_MOTIONS, [&] {
        ++runs;
        while (!job.isAborted())
            job.checkPause();
    });
    // Start and abort follow each other with nothing in between, so the abort may arrive before or
    // after the worker reaches the action. Fifty rounds make it likely that both orders occur.
    for (int round = 0; round < 50; ++round) {
        job.prepareMotions();
        EXPECT_FALSE(job.isAborted());   // a new action clears an old abort
        job.start();
        job.abort();
        ASSERT_TRUE(job.waitFinished());
    }
    // The body runs once in each round, even when the abort came first. An abort does not skip the
    // action; the action has to look at the flag itself.
    EXPECT_EQ(runs, 50);
}

TEST_F(PanoVideoJob, TheHandOverBlocksTheWorkerUntilTheGateOpens)
{
    PanoVideo job(&source, nullptr);
    Emitted out(job);
    CopyReceiver receiver(&job);
    job.connectCopySignals(&receiver);
    job.setActionBody(PanoVideo::ACTION_MOTIONS, [&] {
        // The last argument is the follow-up that runs once the gate is open, so motionsFinished
        // cannot be sent before the owner has had the results.
        job.handOverResults(&PanoVideo::needMotionCopy, &PanoVideo::motionCopy, [&] { emit job.motionsFinished(); });
    });
    job.prepareMotions();
    job.start();
    while (receiver.motionCalls == 0)
        QCoreApplication::processEvents();
    // The receiver has not opened the gate: the worker cannot have passed it.
    EXPECT_TRUE(job.isRunning());
    EXPECT_EQ(out.finished, 0);
    EXPECT_EQ(out.endProgress, 0);
    // Opens the gate from outside the slot. The follow-up signal and endProgress, both still at 0
    // above, may come from here on.
    job.releaseCopyLock();
    finish(job);
    EXPECT_EQ(out.finished, 1);
    EXPECT_EQ(out.endProgress, 1);
    EXPECT_EQ(receiver.motionCalls, 1);
}

TEST_F(PanoVideoJob, TheJobsOwnCopySlotCopiesAndOpensTheGate)
{
    PanoVideo job(&source, nullptr);
    Emitted out(job);
    // W is 0 and X is 1, a half turn about the x axis. The value is exact, so the copies can be
    // compared without a tolerance.
    const ZQuaternion turn(0.0, 1.0, 0.0, 0.0);
    job.setActionBody(PanoVideo::ACTION_MOTION_SMOOTHING, [&] {
        // Both values go into the job's document on the worker. They show up in source after the
        // job's own slot has copied them, and no receiver had to be connected for that.
        job.document()->deltaRotation_robust.insert(12, turn);
        job.document()->videoSet.videos[QStringLiteral("/a")].motion.insert(3, turn);
        job.handOverResults(&PanoVideo::needMotionSmoothingCopy, &PanoVideo::motionCopy, [&] {
            emit job.motionComputedChanged();
        });
    });
    job.prepareMotionSmoothing(12.5f);
    job.start();
    finish(job);
    EXPECT_EQ(source.deltaRotation_robust.value(12).X(), 1.0);
    EXPECT_EQ(source.videoSet.videos[QStringLiteral("/a")].motion.value(3).X(), 1.0);
    // 12.5 has an exact float form, so it survives the way through the float parameter into sigma
    // unchanged.
    EXPECT_EQ(source.sigma, 12.5);
    EXPECT_EQ(out.endProgress, 1);
}

// With commitDirectly set the worker copies the results itself. No needMotionCopy is sent and the
// gate plays no part, while the follow-up signal still comes.
TEST_F(PanoVideoJob, CommittingDirectlyCopiesOnTheWorkerWithoutWaiting)
{
    PanoVideo job(&source, nullptr);
    Emitted out(job);
    job.commitDirectly = true;
    job.setActionBody(PanoVideo::ACTION_MOTIONS, [&] {
        job.document()->rigNotStabilizedPart.append(ZQuaternion(1.0, 0.0, 0.0, 0.0));
        job.handOverResults(&PanoVideo::needMotionCopy, &PanoVideo::motionCopy, [&] { emit job.motionsFinished(); });
    });
    job.prepareMotions();
    job.start();
    // No event is processed here: a worker waiting for the owner would never end.
    ASSERT_TRUE(job.waitFinished());
    EXPECT_EQ(out.needCopy, 0);
    EXPECT_EQ(out.finished, 1);
    EXPECT_EQ(source.rigNotStabilizedPart.size(), 1);
}

TEST_F(PanoVideoJob, DestroyingAJobBlockedInAHandOverReturns)
{
    // Made on the heap so that the test can choose the moment of destruction, while the worker is
    // still inside a hand-over.
    auto* job = new PanoVideo(&source, nullptr);
    CopyReceiver receiver(job);
    job->connectCopySignals(&receiver);
    job->setActionBody(PanoVideo::ACTION_COLOR_HARMONIZATION, [job] {
        // Two hand-overs in a row: releasing the first one is not enough, because the second must
        // not block again while the job is being destroyed.
        job->handOverResults(&PanoVideo::needColorCopy, &PanoVideo::colorCopy, {});
        job->handOverResults(&PanoVideo::needColorCopy, &PanoVideo::colorCopy, {});
    });
    std::atomic<bool> asked{false};
    QObject::connect(job, &PanoVideo::needColorCopy, [&] { asked = true; });
    job->prepareColorHarmonization(true);
    job->start();
    // The flag is set on the worker as the signal goes out. No events are processed here, so a
    // slot queued for this thread gets no chance to run before the delete.
    while (!asked)
        QThread::yieldCurrentThread();
    // The destructor has to free the worker and wait for its end. If it did not, the test would
    // hang here rather than report a failed expectation.
    delete job;
    SUCCEED();
}

TEST_F(PanoVideoJob, TheRotationHandOverWaitsForGetRotations)
{
    PanoVideo job(&source, nullptr);
    QList<ZMatrix> received;
    // The job is named as the receiver, so the lambda runs on this thread through the event loop.
    // Calling getRotations there fetches the list and also lets the waiting worker go on.
    QObject::connect(&job, &PanoVideo::needRotationCopy, &job, [&] { received = job.getRotations(); });
    job.setActionBody(PanoVideo::ACTION_STITCH, [&] {
        ZMatrix r(3, 3);
        r.setIdentity();
        job.rotationList() = {r, r};
        job.handOverRotations();
    });
    job.prepareStitch(2, QStringLiteral("t.pano"), QString());
    EXPECT_EQ(job.stitchMode(), 2);
    EXPECT_EQ(job.templatePath(), "t.pano");
    job.start();
    finish(job);
    EXPECT_EQ(received.size(), 2);
}

// The actions are given as render, stitch and come back as stitch, render. Stabilisation is split
// into two entries, 95 and 5, that add up to the 100 of a single one.
TEST(PanoVideoSteps, FixedOrderWhateverTheListsOrder)
{
    using P = PanoVideo;
    using Steps = QList<QPair<int, QString>>;
    EXPECT_EQ(P::batchSteps({P::ACTION_RENDER, P::ACTION_STITCH}),
              (Steps{{100, "Stitch"}, {100, "Render"}}));
    EXPECT_EQ(P::batchSteps({P::ACTION_MOTIONS}), (Steps{{95, "Stabilization"}, {5, "Stabilization"}}));
    // Three actions yield two entries here, and the first has an empty text. The number of steps
    // therefore need not equal the number of actions.
    EXPECT_EQ(P::batchSteps({P::ACTION_COLOR_HARMONIZATION, P::ACTION_RMS_CURVE, P::ACTION_AUDIO_SYNC}),
              (Steps{{100, QString()}, {100, "Color Harmonization"}}));
    EXPECT_TRUE(P::batchSteps({}).isEmpty());
    EXPECT_EQ(P::toVariantList({3, -1}), (QVariantList{3, -1}));
}

// Each prepare call starts from a new copy of the source and then changes that copy. The interval
// of 5000 becomes 0 in the document for false and is back at 5000 for true, while the source keeps
// its value.
TEST_F(PanoVideoJob, PrepareOperationsCopyTheSourceAndApplyTheirExtras)
{
    source.colorInterval = 5000;
    PanoVideo job(&source, nullptr);
    job.prepareColorHarmonization(false);
    EXPECT_EQ(job.document()->colorInterval, 0);
    EXPECT_EQ(source.colorInterval, 5000);
    EXPECT_EQ(job.action(), PanoVideo::ACTION_COLOR_HARMONIZATION);
    job.prepareColorHarmonization(true);
    EXPECT_EQ(job.document()->colorInterval, 5000);

    // The delays passed in replace those copied from the source, in the document alone; the source
    // still has 0 for /a.
    job.prepareVisualSync({{"/a", 7}, {"/b", 8}, {"/c", 9}});
    EXPECT_EQ(job.document()->getVideoDelays(), (QMap<QString, int>{{"/a", 7}, {"/b", 8}, {"/c", 9}}));
    EXPECT_EQ(source.getVideoDelays().value("/a"), 0);
    EXPECT_EQ(job.action(), PanoVideo::ACTION_VISUAL_SYNC);

    job.prepareProjectFile(QStringLiteral("/q/p.vvpj"), {PanoVideo::ACTION_RENDER});
    EXPECT_EQ(job.templatePath(), "/q/p.vvpj");
    EXPECT_EQ(job.projectActions(), QList<PanoVideo::ActionType>{PanoVideo::ACTION_RENDER});
    // A project file is prepared as the photo panorama action, whatever actions are asked for. The
    // list itself is kept apart, in projectActions.
    EXPECT_EQ(job.action(), PanoVideo::ACTION_PHOTO_PANORAMA);

    // A job without a source is only ever prepared with a project file.
    PanoVideo batch(nullptr, nullptr);
    batch.prepareMotions();
    EXPECT_EQ(batch.action(), PanoVideo::ACTION_NONE);
    // Looks the type up by its name at run time, which succeeds once it has been registered with
    // Qt's meta type system.
    EXPECT_EQ(QMetaType::type("QList<PanoVideo::ActionType>") != QMetaType::UnknownType, true);
}

TEST_F(PanoVideoJob, DecodersAreReusedForAnEqualListAndKeptWhenOneFails)
{
    CountingDecoder::Counts counts;
    PanoVideo job(&source, nullptr);
    job.setDecoderFactory([&] { return new CountingDecoder(counts); });
    job.prepareMotions();
    EXPECT_TRUE(job.openDecoders());
    EXPECT_EQ(counts.made, 3);
    EXPECT_EQ(job.openedFiles(), (QStringList{"/a", "/b", "/c"}));
    EXPECT_EQ(static_cast<CountingDecoder*>(job.decoders()[1])->file, "/b");
    // The list of files is the same as before, so no new decoder may be made.
    EXPECT_TRUE(job.openDecoders());
    EXPECT_EQ(counts.made, 3);

    counts.refused.insert(QStringLiteral("/b"));
    source.videoSet.videos.insert(QStringLiteral("/d"), video(0));
    // Preparing again brings /d into the job's document. The list now differs from the opened one,
    // and all four files get a new decoder: 3 + 4 = 7 made.
    job.prepareMotions();
    EXPECT_FALSE(job.openDecoders());
    EXPECT_EQ(counts.made, 7);
    EXPECT_EQ(counts.deleted, 4);   // the three old ones and the refused one
    // The files that did open are kept although the call returned false. Names and decoders leave
    // out /b together, so both lists stay at three entries.
    EXPECT_EQ(job.openedFiles(), (QStringList{"/a", "/c", "/d"}));
    EXPECT_EQ(job.decoders().size(), 3);
}

TEST_F(PanoVideoJob, AudioSyncSendsTheEnginesDelaysInNameOrder)
{
    CountingDecoder::Counts counts;
    PanoVideo job(&source, nullptr);
    Emitted out(job);
    job.setDecoderFactory([&] { return new CountingDecoder(counts); });
    std::vector<QString> engineOrder;
    int position = -1;
    // Runs on the worker instead of the real sound search. The delays arrive filled with the
    // current values in name order, and what the hook leaves in the list is what the job sends.
    job.setAudioSearch([&](AudioSync& engine, int pos, QList<int>& delays) {
        for (auto* p : engine.pipelines)
            engineOrder.push_back(static_cast<CountingDecoder*>(p)->file);
        position = pos;
        EXPECT_EQ(delays, (QList<int>{0, 120, -40}));
        // Changing one entry by 1 ms shows that the edited list is sent and not the one the job
        // started with.
        delays[2] = -41;
        return true;
    });
    job.prepareAudioSync(source.getVideoDelays());
    job.start();
    finish(job);
    EXPECT_EQ(engineOrder, (std::vector<QString>{"/a", "/b", "/c"}));
    EXPECT_EQ(position, 4321);
    ASSERT_EQ(out.delays.size(), 1);
    EXPECT_EQ(out.delays[0].toList(), (QVariantList{0, 120, -41}));
    // Checked apart from the values because QVariant can compare numbers of different types as
    // equal.
    EXPECT_EQ(out.delays[0].toList()[0].type(), QVariant::Int);
    EXPECT_TRUE(out.oks[0]);
    EXPECT_EQ(out.progress, 2);
    EXPECT_EQ(out.endProgress, 1);
    EXPECT_FALSE(job.lastRunFailed());
}

// Emptying a hook puts the job's own one back: the sound sync then runs the engine's search,
// which finds no sound in these decoders, keeps the offsets and says so.
TEST_F(PanoVideoJob, AnEmptyHookRestoresTheJobsOwnOne)
{
    CountingDecoder::Counts counts;
    PanoVideo job(&source, nullptr);
    Emitted out(job);
    job.setDecoderFactory([&] { return new CountingDecoder(counts); });
    bool replaced = false;
    // Sets the flag and returns true in one expression. The hook is replaced straight afterwards,
    // so the flag has to stay false.
    job.setAudioSearch([&](AudioSync&, int, QList<int>&) { return replaced = true; });
    job.setAudioSearch({});
    job.setVisualSearch({});
    job.setMotionAnalysis({});
    job.setRmsAnalysis({});
    job.setColorPass({});
    job.setGroupDetection({});
    // The remaining hooks were emptied as well, but this action uses just the sound search. It
    // runs to its end and sends the unchanged offsets with the result marked as not reliable.
    job.prepareAudioSync(source.getVideoDelays());
    job.start();
    finish(job);
    EXPECT_FALSE(replaced);
    ASSERT_EQ(out.delays.size(), 1);
    EXPECT_EQ(out.delays[0].toList(), (QVariantList{0, 120, -40}));
    EXPECT_FALSE(out.oks[0]);

    // An empty factory gives the decoder facade again.
    PanoVideo other(&source, nullptr);
    other.setDecoderFactory([&] { return new CountingDecoder(counts); });
    other.setDecoderFactory({});
    other.prepareMotions();
    EXPECT_FALSE(other.openDecoders()); // the files /a, /b and /c do not exist
    // The count is still the three decoders of the first job, so the factory that was set and then
    // emptied has not been called.
    EXPECT_EQ(counts.made, 3);
}

TEST_F(PanoVideoJob, AFailingDecoderEndsTheSyncActionsSilently)
{
    CountingDecoder::Counts counts;
    counts.refused.insert(QStringLiteral("/b"));
    // Both sync actions have to treat a refused file alike: no search, no delays and no progress,
    // yet one endProgress and a run marked as failed.
    for (auto code : {PanoVideo::ACTION_AUDIO_SYNC, PanoVideo::ACTION_VISUAL_SYNC}) {
        PanoVideo job(&source, nullptr);
        Emitted out(job);
        job.setDecoderFactory([&] { return new CountingDecoder(counts); });
        bool searched = false;
        job.setAudioSearch([&](AudioSync&, int, QList<int>&) { return searched = true; });
        job.setVisualSearch([&](VisualSync&, qint64, const QStringList&, QList<int>&, const std::atomic<bool>*) {
            return searched = true;
        });
        if (code == PanoVideo::ACTION_AUDIO_SYNC)
            job.prepareAudioSync(source.getVideoDelays());
        else
            job.prepareVisualSync(source.getVideoDelays());
        job.start();
        finish(job);
        EXPECT_FALSE(searched);
        EXPECT_TRUE(out.delays.isEmpty());
        EXPECT_EQ(out.progress, 0);
        EXPECT_EQ(out.endProgress, 1);
        EXPECT_TRUE(job.lastRunFailed());
    }
}

// Six 40 x 24 pictures <folder>/<stem>_001.<suffix> ... _006 and the description <stem>.zvi.
QString writeSequence(const QString& folder, const QString& stem, const char* suffix)
{
    for (int n = 1; n <= 6; ++n) {
        QImage picture(40, 24, QImage::Format_RGB888);
        // Each picture gets its own colour: n = 1 gives (20, 100, 180) and n = 6 gives (120, 100,
        // 80), so every channel stays between 0 and 255.
        picture.fill(QColor(20 * n, 100, 200 - 20 * n));
        // The number is padded to three digits, for example p_001.png, to fit the %03d pattern in
        // the description. A failed save gives an empty string, which the caller checks.
        if (!picture.save(QDir(folder).filePath(QStringLiteral("%1_%2.%3").arg(stem).arg(n, 3, 10, QLatin1Char('0')).arg(suffix))))
            return QString();
    }
    const QString description = QDir(folder).filePath(stem + QStringLiteral(".zvi"));
    QFile file(description);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    // Both arguments are filled in by one call, for %1 and %2. The %03d stays in the text as the
    // pattern for the frame number, so stem p gives p_%03d.png.
    file.write(QStringLiteral("<vvpjinput><frames index=\"0\" files=\"%1_%03d.%2\" start=\"1\" end=\"6\" "
                              "framerate=\"30\"/></vvpjinput>\n")
                   .arg(stem, QLatin1String(suffix))
                   .toUtf8());
    return description;
}

// Waits without a time limit, and returns false when the program cannot be started, crashes or
// ends with a code other than 0. The -y option overwrites an existing file, and -nostdin keeps it
// from waiting for input.
bool ffmpeg(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-nostdin", "-y"} + args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The job's own decoders (no factory set) open picture sequences, chaptered recordings and
// ordinary clips alike; the sequences and the chapters have no sound, so the sound sync keeps
// every offset and says the result is not reliable, without failing the action.
TEST_F(PanoVideoJob, TheJobsOwnDecodersOpenEveryInputKindAndSoundSyncKeepsOffsetsWithoutSound)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString png = writeSequence(dir.path(), QStringLiteral("p"), "png");
    const QString jpeg = writeSequence(dir.path(), QStringLiteral("j"), "jpg");
    ASSERT_FALSE(png.isEmpty());
    ASSERT_FALSE(jpeg.isEmpty());
    const QString a = dir.filePath("a.mp4"), b = dir.filePath("b.mp4"), sound = dir.filePath("s.mp4");
    const QString clip = QStringLiteral("testsrc=size=40x24:rate=30");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", clip, "-t", "0.2", "-c:v", "libx264", "-pix_fmt", "yuv420p", a}))
        << "ffmpeg (scripts/install-deps.sh) failed";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", clip, "-t", "0.3", "-c:v", "libx264", "-pix_fmt", "yuv420p", b}));
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", clip, "-f", "lavfi", "-i", "sine=sample_rate=48000", "-t", "0.5",
                        "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", sound}));
    // Two recordings are joined into one input whose name is this whole string. It serves as the
    // key in the video map just as a plain path does.
    const QString chaptered = QStringLiteral("<chaptered>%1;%2</chaptered>").arg(a, b);

    // The entries of the fixture name files that do not exist, and the job's own decoders would
    // fail on them.
    source.videoSet.videos.clear();
    source.videoSet.videos.insert(png, video(0));
    // Delays of 0, 233, 100 and 400 differ from each other, so a changed offset or a wrong order
    // would show in the comparison.
    source.videoSet.videos.insert(jpeg, video(233));
    source.videoSet.videos.insert(chaptered, video(100));
    source.videoSet.videos.insert(sound, video(400));
    // The keys are temporary paths and a tagged string, so their order is not written out by hand.
    // The same list gives the order for the kept delays and the opened files.
    const QStringList names = source.getVideoFiles();
    PanoVideo job(&source, nullptr);
    Emitted out(job);
    job.prepareAudioSync(source.getVideoDelays());
    job.start();
    finish(job);
    EXPECT_TRUE(out.errors.isEmpty()) << out.errors.join('\n').toStdString();
    EXPECT_FALSE(job.lastRunFailed());
    ASSERT_EQ(out.delays.size(), 1);
    QVariantList kept;
    for (const QString& name : names)
        kept << source.getVideoDelays().value(name);
    EXPECT_EQ(out.delays[0].toList(), kept);
    EXPECT_FALSE(out.oks[0]);

    // Every input was opened through the facade, on the back-end of its kind, with its frames.
    ASSERT_EQ(job.openedFiles(), names);
    // Frame counts follow from the lengths at 30 fps: 0.2 s and 0.3 s make 6 + 9 = 15 frames for
    // the chaptered input, and 0.5 s makes 15 for the clip with sound. The sequences have six
    // pictures each.
    QMap<QString, std::pair<ZVideoDecoderPipeline::Backend, int>> expected{
        {png, {ZVideoDecoderPipeline::Backend::Sequence, 6}},
        {jpeg, {ZVideoDecoderPipeline::Backend::Sequence, 6}},
        {chaptered, {ZVideoDecoderPipeline::Backend::Chaptered, 15}},
        {sound, {ZVideoDecoderPipeline::Backend::Codec, 15}}};
    for (int i = 0; i < names.size(); ++i) {
        // The cast gives null if the job had made another kind of decoder, and the assertion then
        // stops the test before the pointer is used.
        auto* facade = dynamic_cast<ZVideoDecoderPipeline*>(job.decoders()[i]);
        ASSERT_NE(facade, nullptr) << names[i].toStdString();
        EXPECT_EQ(facade->backendKind(), expected.value(names[i]).first) << names[i].toStdString();
        EXPECT_EQ(facade->frameCount(0), expected.value(names[i]).second) << names[i].toStdString();
        EXPECT_EQ(facade->width(), 40);
    }
}

TEST_F(PanoVideoJob, VisualSyncRelaysTheEnginesProgressAndPassesTheAbortFlag)
{
    CountingDecoder::Counts counts;
    PanoVideo job(&source, nullptr);
    Emitted out(job);
    job.setDecoderFactory([&] { return new CountingDecoder(counts); });
    QStringList names;
    int quality = -1;
    bool sameFlag = false;
    job.setVisualSearch([&](VisualSync& engine, qint64 position, const QStringList& n, QList<int>& delays,
                            const std::atomic<bool>* abort) {
        names = n;
        quality = engine.motion->quality;
        // Compares the addresses: the engine must see the job's own flag, since a copy of its
        // value would miss an abort that comes during the search.
        sameFlag = abort == job.abortFlag();
        EXPECT_EQ(engine.motion->decoders.keys(), (QStringList{"/a", "/b", "/c"}));
        EXPECT_EQ(position, 4321);
        // Sent by the engine and not by the job. Finding it in out.messages shows that the job
        // passes it on.
        emit engine.progressMessage(QStringLiteral("Motion analysis"));
        delays = {5, 0, 9};
        // The search says the result is not reliable. The delays are still sent, with ok set to
        // false, so the owner can decide what to do with them.
        return false;
    });
    job.prepareVisualSync(source.getVideoDelays());
    job.start();
    finish(job);
    EXPECT_EQ(names, (QStringList{"/a", "/b", "/c"}));
    EXPECT_EQ(quality, 1);
    EXPECT_TRUE(sameFlag);
    EXPECT_EQ(out.messages, QStringList{"Motion analysis"});
    ASSERT_EQ(out.delays.size(), 1);
    EXPECT_EQ(out.delays[0].toList(), (QVariantList{5, 0, 9}));
    EXPECT_FALSE(out.oks[0]);

    // Without videos nothing is opened.
    PanoVideoDef empty;
    PanoVideo idle(&empty, nullptr);
    Emitted none(idle);
    idle.setDecoderFactory([&] { return new CountingDecoder(counts); });
    // Taken before the run because the first job has already used the same counter. With no videos
    // the number must not grow, and endProgress still has to come.
    const int made = counts.made;
    idle.prepareVisualSync({});
    idle.start();
    finish(idle);
    EXPECT_EQ(counts.made, made);
    EXPECT_TRUE(none.delays.isEmpty());
    EXPECT_EQ(none.endProgress, 1);
}

TEST_F(PanoVideoJob, RmsAndColourCopiesMergeIntoTheSource)
{
    PanoVideo job(&source, nullptr);
    job.commitDirectly = true;
    // Frame 3 lies inside the selection set below and frame 40 outside it. The copy has to drop
    // the first and keep the second.
    source.rmsCurve.insert(3, {1.0f, 0.0f});
    source.rmsCurve.insert(40, {2.0f, 0.0f});
    // Has to come before the document is edited, because preparing copies the source and would
    // overwrite the changes.
    job.prepareRmsCurve();
    PanoVideoDef& doc = *job.document();
    doc.selectionBegin = 0;
    doc.selectionEnd = 1000;   // frames 0 ... 29 at 30 fps
    doc.rmsCurve.clear();
    doc.rmsCurve.insert(6, {5.0f, 1.0f});
    // Called directly on this thread, with no worker running. Old values inside the selected range
    // are replaced by the new ones, so 3 goes, 6 comes and 40 stays.
    job.rmsCurveCopy();
    EXPECT_EQ(source.rmsCurve.keys(), (QList<int>{6, 40}));
    EXPECT_EQ(source.rmsCurve.value(6).rms, 5.0f);

    PanoVideoDef::ColorTransition a, b;
    a.start = 0;
    b.start = 1000;
    b.end = 2000;
    b.eqmode = 3;
    source.colorTransitions = {a};
    job.prepareColorHarmonization(false);
    // The document now has one transition more than the source. The eqmode of 3 marks the new one,
    // so the check can tell that it was copied along with its settings.
    job.document()->colorTransitions = {a, b};
    // Cleared right before the call, so that a true value afterwards can come from colorCopy
    // alone.
    source.modified = false;
    job.colorCopy();
    ASSERT_EQ(source.colorTransitions.size(), 2);
    EXPECT_EQ(source.colorTransitions[1].eqmode, 3);
    EXPECT_TRUE(source.modified);
}

} // namespace

#include "PanoVideoTest.moc"
