// The batch queue on a real job thread whose project-file action is replaced by one the test
// steers: validity, the run order through the job's finished(), pause and resume, aborts of the
// running and of a waiting batch, failed runs, the log relay and the end of the program.

#include "jobs/BatchManager.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace {

// Runs a BatchManager against a job whose action body is steered by hold and fail. The body runs
// on the job thread, while the tests call the manager and pump events on their own thread; the
// batches' signals are collected as text in events, so a test can compare whole sequences.
class BatchQueue : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The factory is static and outlives the fixture, so TearDown has to put the empty one
        // back. A null renderer keeps the tests free of a GPU.
        PanoVideo::setRendererFactory([](PanoVideo*) { return std::shared_ptr<GpuRenderer>(); });
        ASSERT_TRUE(dir.isValid());
        manager = std::make_unique<BatchManager>();
        PanoVideo* job = manager->job();
        // The batches ask for rendering or motions, yet the job runs their project files through
        // this action, so replacing this one body steers them all.
        job->setActionBody(PanoVideo::ACTION_PHOTO_PANORAMA, [this, job] {
            {
                // The body is on the job thread while ran belongs to the fixture. The inner block
                // frees the lock before signals are emitted.
                std::lock_guard<std::mutex> g(lock);
                ran << job->templatePath();
            }
            emit job->startProgress(10);
            emit job->log(QStringLiteral("step of ") + job->templatePath());
            // checkPause is what lets a pause take effect. The loop ends when the test clears hold
            // or when the job is aborted, so an aborted batch needs no change of hold.
            while (hold && !job->isAborted())
                job->checkPause();
            // An exception leaving the body is what makes the run count as failed.
            if (fail)
                throw 1;
        });
    }
    void TearDown() override
    {
        // Released before the manager goes, so that a body still looping can end.
        hold = false;
        manager.reset();
        PanoVideo::setRendererFactory({});
    }

    // Creates an empty file: a batch is valid only if its project file exists, but the replaced
    // body never reads it.
    QString project(const QString& name)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return path;
    }

    // A batch recording its signals in `events` as "<tag> <signal>".
    Batch* batch(const QString& name, const QList<PanoVideo::ActionType>& actions = {PanoVideo::ACTION_RENDER})
    {
        auto* b = new Batch(project(name), actions);
        // The part before the first dot, so "a.vvpj" is recorded as "a".
        const QString tag = name.section('.', 0, 0);
        // The tag is captured by value because the slots live on after this function returns.
        auto note = [this, tag](const char* what) { return [this, tag, what] { events << tag + " " + what; }; };
        QObject::connect(b, &Batch::batchPending, note("pending"));
        QObject::connect(b, &Batch::batchStarted, note("started"));
        QObject::connect(b, &Batch::batchPaused, note("paused"));
        QObject::connect(b, &Batch::batchResumed, note("resumed"));
        QObject::connect(b, &Batch::batchAborted, note("aborted"));
        QObject::connect(b, &Batch::batchFailed, note("failed"));
        QObject::connect(b, &Batch::batchCompleted, note("completed"));
        QObject::connect(b, &Batch::batchAddStep, [this, tag](int w) { events << tag + QString(" step %1").arg(w); });
        QObject::connect(b, &Batch::batchStepStarted, [this, tag](int n) { events << tag + QString(" total %1").arg(n); });
        // The log is read while the signal is being delivered, when the batch is sure to exist
        // still.
        QObject::connect(b, &Batch::batchCompleted, [this, b] { logs << b->lastLog(); });
        return b;
    }

    // Signals from the job thread arrive only while this thread handles events. There is no time
    // limit, so a condition that never comes true hangs the test.
    void runUntil(const std::function<bool()>& done)
    {
        while (!done())
            QCoreApplication::processEvents();
    }

    // A wait of 0 ms only asks whether the job thread has finished; it never blocks the event loop
    // that the job needs.
    bool idle() { return !manager->currentBatch() && manager->job()->waitFinished(0); }

    QTemporaryDir dir;
    std::unique_ptr<BatchManager> manager;
    std::mutex lock;
    QStringList ran;
    QStringList events;
    QStringList logs;
    // Atomic because the tests write both flags while the job thread reads them.
    std::atomic<bool> hold{false};
    std::atomic<bool> fail{false};
};

TEST_F(BatchQueue, Validity)
{
    struct Case
    {
        QString name;
        QList<PanoVideo::ActionType> actions;
        bool valid;
    };
    // A valid batch has an existing .pano or .vvpj file, in upper or lower case, and at least one
    // action.
    const std::vector<Case> cases = {
        {"X.PANO", {PanoVideo::ACTION_RENDER}, true},
        {"y.vvpj", {PanoVideo::ACTION_MOTIONS, PanoVideo::ACTION_RENDER}, true},
        {"clip.mp4", {PanoVideo::ACTION_RENDER}, false},
        {"z.vvpj", {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Batch(project(c.name), c.actions).isValid(), c.valid) << c.name.toStdString();
    EXPECT_FALSE(Batch(dir.filePath("missing.vvpj"), {PanoVideo::ACTION_RENDER}).isValid());

    // An invalid batch stays the caller's.
    Batch refused(project("clip2.mp4"), {PanoVideo::ACTION_RENDER});
    // The batch is on the stack, so a manager that took ownership of a refused batch would delete
    // what it must not.
    manager->addBatch(&refused);
    EXPECT_TRUE(manager->pendingBatches().isEmpty());
    EXPECT_EQ(manager->currentBatch(), nullptr);
}

TEST_F(BatchQueue, BatchesRunOneAfterAnotherThroughTheJobsEnd)
{
    // Set before the add, which starts the batch at once; otherwise the first batch could be over
    // before the checks on the queue.
    hold = true;
    manager->addBatch(batch("a.vvpj", {PanoVideo::ACTION_RENDER, PanoVideo::ACTION_MOTIONS}));
    manager->addBatch(batch("b.pano"));
    // The first runs, the second waits.
    EXPECT_EQ(manager->currentBatch()->projectPath(), dir.filePath("a.vvpj"));
    EXPECT_EQ(manager->pendingBatches().size(), 1);
    hold = false;
    // The completion alone isn't enough: ran is read only after the job thread is done too.
    runUntil([this] { return events.contains("b completed") && idle(); });
    EXPECT_EQ(ran, (QStringList{dir.filePath("a.vvpj"), dir.filePath("b.pano")}));
    // "b pending" comes before "a total 10" because addBatch reports at once, while the job's
    // progress waits for the event loop. "b started" must follow "a completed".
    EXPECT_EQ(events, (QStringList{"a pending", "a started", "a step 95", "a step 5", "a step 100", "b pending",
                                   "a total 10", "a completed", "b started", "b step 100", "b total 10",
                                   "b completed"}));
    EXPECT_EQ(logs, (QStringList{"step of " + dir.filePath("a.vvpj"), "step of " + dir.filePath("b.pano")}));
    // Files not owned by their batch stay.
    EXPECT_TRUE(QFile::exists(dir.filePath("a.vvpj")));
}

TEST_F(BatchQueue, ABatchAddedWithoutStartWaitsForStart)
{
    Batch* b = batch("a.vvpj");
    // The add reports only the pending state; nothing starts until start is called.
    b->startWhenAdded = false;
    b->ownsProjectFile = true;
    manager->pause();   // idle: nothing
    manager->addBatch(b);
    EXPECT_EQ(manager->currentBatch(), nullptr);
    EXPECT_EQ(events, QStringList{"a pending"});
    manager->start();
    runUntil([this] { return events.contains("a completed") && idle(); });
    EXPECT_FALSE(QFile::exists(dir.filePath("a.vvpj")));   // its own copy goes with it
    manager->start();   // idle, empty queue: nothing
    EXPECT_EQ(manager->currentBatch(), nullptr);
}

TEST_F(BatchQueue, PauseAndResumeTheRunningBatch)
{
    hold = true;
    manager->addBatch(batch("a.vvpj"));
    manager->pause();
    // A pause is only a request until the body reaches checkPause, so the test waits for state 2
    // before resuming.
    runUntil([this] { return manager->job()->pauseState() == 2; });
    // On a paused job start means resume, and the pause state is back at 0 when the call returns.
    manager->start();
    EXPECT_EQ(manager->job()->pauseState(), 0);
    hold = false;
    runUntil([this] { return events.contains("a completed") && idle(); });
    EXPECT_TRUE(events.contains("a paused"));
    EXPECT_LT(events.indexOf("a paused"), events.indexOf("a resumed"));
}

TEST_F(BatchQueue, AbortingAWaitingBatchLeavesTheRunningOne)
{
    hold = true;
    manager->addBatch(batch("a.vvpj"));
    Batch* waiting = batch("b.vvpj");
    waiting->ownsProjectFile = true;
    // Turns null when the batch is deleted, which must happen here within the emit, as no event is
    // handled before the check. After batchNeedAbort the raw pointer is therefore dead.
    QPointer<Batch> watch(waiting);
    manager->addBatch(waiting);
    emit waiting->batchNeedAbort();
    EXPECT_TRUE(watch.isNull());
    EXPECT_FALSE(QFile::exists(dir.filePath("b.vvpj")));
    EXPECT_TRUE(manager->pendingBatches().isEmpty());
    EXPECT_TRUE(events.contains("b aborted"));
    EXPECT_TRUE(manager->job()->isRunning());

    // Aborting the running one stops the job; the next one then starts by itself.
    manager->addBatch(batch("c.vvpj"));
    // The abort is reported before the call returns, but the job thread may still be running; c
    // starts only after it has ended.
    manager->abortCurrentBatch();
    EXPECT_TRUE(events.contains("a aborted"));
    EXPECT_FALSE(events.contains("a completed"));
    // Needed for c, whose body would otherwise loop; a leaves its loop through isAborted.
    hold = false;
    runUntil([this] { return events.contains("c completed") && idle(); });
    EXPECT_EQ(ran.last(), dir.filePath("c.vvpj"));
}

TEST_F(BatchQueue, AFailedRunIsReportedBeforeItsCompletion)
{
    fail = true;
    QStringList errors;
    QObject::connect(manager->messageConnector(), &ZMessageConnector::errorMessage,
                     [&](const QString& t) { errors << t; });
    manager->addBatch(batch("a.vvpj"));
    runUntil([this] { return events.contains("a completed") && idle(); });
    // A failed batch also completes, so completion means that the batch is over, not that it
    // succeeded.
    EXPECT_EQ(events.mid(events.size() - 2), (QStringList{"a failed", "a completed"}));
    EXPECT_EQ(errors.size(), 1);
}

// The end of the program: the running batch's job is aborted for good and the batch completes;
// the waiting ones stay queued and neither they nor one added later start.
TEST_F(BatchQueue, TerminationEndsTheRunningBatchAndStartsNoOther)
{
    hold = true;
    manager->addBatch(batch("a.vvpj"));
    manager->addBatch(batch("b.vvpj"));
    // Waits until the body has really begun, so that terminate meets a running job.
    runUntil([this] { return events.contains("a total 10"); });
    // hold stays true, so only the abort flag can end the body here.
    manager->terminate();
    runUntil([this] { return events.contains("a completed") && idle(); });
    EXPECT_TRUE(manager->job()->isTerminated());
    manager->addBatch(batch("c.vvpj"));
    manager->start();
    // Gives a start queued by mistake the chance to show itself.
    QCoreApplication::processEvents();
    EXPECT_EQ(manager->currentBatch(), nullptr);
    EXPECT_EQ(manager->pendingBatches().size(), 2);
    EXPECT_EQ(ran, QStringList{dir.filePath("a.vvpj")});
    EXPECT_FALSE(events.contains("b started"));
    EXPECT_FALSE(events.contains("c started"));
}

} // namespace

namespace {

// A queued video project whose video is gone, run by the real project-file action: the batch
// fails, then completes, and the project file is left as it was.
TEST(BatchQueueProjects, AMissingVideoFailsTheBatchBeforeItCompletes)
{
    PanoVideo::setRendererFactory([](PanoVideo*) { return std::shared_ptr<GpuRenderer>(); });
    QTemporaryDir dir;
    const QString video = dir.filePath("gone.mp4");
    // Needs ffmpeg on the path. The project has to be built from a real video, one second long
    // here, before that video can go missing.
    ASSERT_TRUE(QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x32:rate=30",
                                             "-t", "1", "-pix_fmt", "yuv420p", "-c:v", "libx264", video}) == 0);
    const QString path = dir.filePath("p.vvpj");
    {
        PanoVideoDef project;
        QStringList videos{video};
        ASSERT_EQ(project.setVideos(videos), 0);
        ASSERT_TRUE(project.saveProject(path));
    }
    ASSERT_TRUE(QFile::remove(video));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The exact bytes, to show later that the failed run didn't rewrite the project.
    const QByteArray before = file.readAll();
    file.close();

    auto manager = std::make_unique<BatchManager>();
    auto* b = new Batch(path, {PanoVideo::ACTION_MOTIONS, PanoVideo::ACTION_RENDER});
    QStringList events;
    QObject::connect(b, &Batch::batchFailed, [&] { events << "failed"; });
    QObject::connect(b, &Batch::batchCompleted, [&] { events << "completed"; });
    manager->addBatch(b);
    // Waits for the job as well as for the signal, so the file is compared after the last moment
    // at which the run could write it.
    while (!events.contains("completed") || !manager->job()->isIdle())
        QCoreApplication::processEvents();
    EXPECT_EQ(events, (QStringList{"failed", "completed"}));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    manager.reset();
    PanoVideo::setRendererFactory({});
}

} // namespace
