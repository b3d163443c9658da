// The detection controller: the run on the caller's thread and on its own, its wiring to the
// finder, its error reports, aborts and destruction while running, and the stack editing.
// The runs use stand-ins of the finder that announce and number panoramas as the finder does.

#include "commands/Group.h"

#include "KernelDatas.h"
#include "StitchingKernel.h"
#include "ZException.h"
#include "detection/FindPanorama.h"
#include "document/PanoDef.h"
#include "records/ImageDef.h"
#include "records/StackDef.h"
#include "kernel/tests/RenderedGroup.h"
#include "kernel/tests/document/ProjectFileSupport.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

// Announces `count` new panoramas per detection, numbered from the detected-panorama total,
// and sets the group's state to the count; the import makes one panorama numbered without
// adding to the total. Throws what it is told to instead.
class ScriptedDetector : public FindPanorama
{
public:
    enum Failure { None, Kernel, Standard, Other };

    explicit ScriptedDetector(GroupDef* group, int count = 2) : FindPanorama(group), count(count) {}

    // The order matters to the tests: progress is opened and a line logged before fail(), so a
    // throwing run breaks off after it has visibly begun, with no panorama made, the state not set
    // and the progress never closed.
    std::vector<PanoDef*> detectPanoramas() override
    {
        ++detections;
        emit ProgressOpen(QStringLiteral("1x"), QStringLiteral("Detection"));
        emit ProgressNextStage(0, count, QStringLiteral("stage"));
        // The tag is a text on purpose: the controller has to replace it with the group number,
        // and the test can tell the two apart by type.
        messageConnector()->log(QStringLiteral("detecting"), QVariant(QStringLiteral("ignored")));
        fail();
        std::vector<PanoDef*> out;
        for (int k = 0; k < count; ++k) {
            auto* pano = new PanoDef(group->groupNumber);
            // The number is read before the total is raised, so from a total of 0 a run of two
            // gives 0 and 1, and the next run gives 2 and 3.
            pano->panoId = detectedPanoramaCount();
            addDetectedPanoramaCount(1);
            out.push_back(pano);
            emit PanoramaDetected(pano);
            emit ProgressStep();
        }
        group->detectionState = count;
        emit ProgressClose();
        return out;
    }

    // Leaves detectionState alone, so whatever state a test sees after an import was set by the
    // controller.
    std::vector<PanoDef*> importPanoTools() override
    {
        ++imports;
        fail();
        auto* pano = new PanoDef(group->groupNumber);
        pano->panoId = detectedPanoramaCount();
        emit PanoramaDetected(pano);
        return {pano};
    }

    // Called before any PanoDef is allocated, so a throwing run leaks none. The three kinds reach
    // the controller as a ZException, a standard exception and something that is neither.
    void fail()
    {
        switch (failure) {
        case Kernel:
            throw ZException(QStringLiteral("Broken group"), QStringLiteral("File: \"Finder\" Line: 7"));
        case Standard:
            throw std::runtime_error("out of range");
        case Other:
            throw 42;
        case None:
            break;
        }
    }

    int count;
    Failure failure = None;
    int detections = 0;
    int imports = 0;
};

// Runs until aborted (or released), telling when it started and what priority its thread had.
struct BlockingShared
{
    // Released by the detection thread once it is inside the detector. A semaphore keeps its
    // permit, so it does not matter whether the test starts waiting before or after.
    QSemaphore started;
    QSemaphore release;
    std::atomic<bool> finished{false};
    // -1 is no QThread priority, so it marks a run that has not begun. The detector stores the
    // value before it releases started, so a test that has acquired started reads the real one.
    std::atomic<int> priority{-1};
};

class BlockingDetector : public FindPanorama
{
public:
    BlockingDetector(GroupDef* group, BlockingShared& shared, bool untilAborted)
        : FindPanorama(group), shared(shared), untilAborted(untilAborted) {}

    // Ends in one of two ways: by spinning until the aborted flag is set, or by waiting for a
    // permit on release, in which case the flag is not looked at. The finished flag is set last,
    // so seeing it true means that the run got to its end.
    std::vector<PanoDef*> detectPanoramas() override
    {
        shared.priority = int(QThread::currentThread()->priority());
        shared.started.release();
        if (untilAborted) {
            while (!aborted)
                QThread::yieldCurrentThread();
        } else {
            shared.release.acquire();
        }
        shared.finished = true;
        return {};
    }

    // A reference, so the shared record must outlive the detection thread. The tests declare it
    // before the group, which is therefore destroyed first.
    BlockingShared& shared;
    bool untilAborted;
};

// Saves the whole kernel record before setting the count of detected panoramas to zero, so
// numbering in the test starts at 0 whatever ran earlier, and the old total comes back afterwards.
struct KernelCounterGuard
{
    KernelCounterGuard() : saved(globalKernelDatas()) { globalKernelDatas().nbPanoDetected = 0; }
    ~KernelCounterGuard() { globalKernelDatas() = saved; }
    KernelDatas saved;
};

// The order of the controller's detection signals, by name.
struct SignalOrder
{
    // The lambdas hold the address of this object, so it must stay in place while the group can
    // emit. Execute() runs on the test's own thread, which makes these direct calls: the names are
    // complete when it returns.
    explicit SignalOrder(Group& group)
    {
        QObject::connect(&group, &Group::DetectionStart, [this](Group*) { names.append("start"); });
        QObject::connect(&group, &Group::PanoramaDetected, [this](PanoDef*) { names.append("pano"); });
        QObject::connect(&group, &Group::GroupChanged, &group, [this] { names.append("changed"); });
        QObject::connect(&group, &Group::DetectionDone, &group, [this](Group*) { names.append("done"); });
    }
    QStringList names;
};

TEST(Group, FixedProperties)
{
    GroupDef def(3);
    Group group(&def);
    EXPECT_EQ(group.objectName(), "Group");
    // 1048576 bytes are 1024 * 1024, one mebibyte.
    EXPECT_EQ(group.stackSize(), 1048576u);
    EXPECT_EQ(group.definition(), &def);
    ASSERT_NE(group.detector(), nullptr);
    // Given no detector, the controller makes its own finder, working on the same definition.
    EXPECT_EQ(group.detector()->group, &def);
    EXPECT_EQ(group.detector()->parent(), nullptr);
}

TEST(Group, ExecuteAppendsTheDetectedPanoramasAfterTheCallersOnes)
{
    KernelCounterGuard counter;
    GroupDef def(4);
    auto* detector = new ScriptedDetector(&def);
    Group group(&def, detector);
    SignalOrder order(group);
    // The spies are set up before the run because a QSignalSpy records only what is emitted after
    // it was created.
    QSignalSpy opened(&group, &Group::ProgressOpen);
    QSignalSpy stages(&group, &Group::ProgressNextStage);
    QSignalSpy steps(&group, &Group::ProgressStep);
    QSignalSpy closed(&group, &Group::ProgressClose);
    QSignalSpy detected(&group, &Group::PanoramaDetected);
    QSignalSpy done(&group, &Group::DetectionDone);
    QSignalSpy logs(group.messageConnector(), &ZMessageConnector::logMessage);

    // Stands for a panorama that the caller already had: the run must append after it and leave it
    // alone.
    auto earlier = std::make_unique<PanoDef>();
    QList<PanoDef*> panoramas{earlier.get()};
    group.Execute(panoramas);

    // The 2 was set by the detector: after a successful detection the controller keeps that state.
    EXPECT_EQ(def.detectionState.load(), 2);
    ASSERT_EQ(panoramas.size(), 3);
    EXPECT_EQ(panoramas[0], earlier.get());
    ASSERT_EQ(detected.size(), 2);
    EXPECT_EQ(detected[0][0].value<PanoDef*>(), panoramas[1]);
    EXPECT_EQ(detected[1][0].value<PanoDef*>(), panoramas[2]);
    // GroupChanged comes once, after the last panorama and before DetectionDone, so a listener to
    // either finds every panorama already announced.
    EXPECT_EQ(order.names, QStringList({"start", "pano", "pano", "changed", "done"}));
    ASSERT_EQ(done.size(), 1);
    EXPECT_EQ(done[0][0].value<Group*>(), &group);
    // Progress is forwarded signal to signal, with its arguments.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0][0].toString(), "1x");
    EXPECT_EQ(opened[0][1].toString(), "Detection");
    ASSERT_EQ(stages.size(), 1);
    EXPECT_EQ(stages[0][1].toInt(), 2);
    EXPECT_EQ(steps.size(), 2);
    EXPECT_EQ(closed.size(), 1);
    // The finder's log lines come back tagged with the group number.
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(logs[0][0].toString(), "detecting");
    EXPECT_EQ(logs[0][1].userType(), QMetaType::Int);
    EXPECT_EQ(logs[0][1].toInt(), 4);

    // Starts at 1 because entry 0 belongs to the unique_ptr. The panoramas added by the run are
    // the caller's to delete.
    for (int k = 1; k < panoramas.size(); ++k)
        delete panoramas[k];
}

TEST(Group, PanoramasAreNumberedAcrossRuns)
{
    KernelCounterGuard counter;
    GroupDef def;
    Group group(&def, new ScriptedDetector(&def));
    QList<PanoDef*> panoramas;
    group.Execute(panoramas);
    // The list is not cleared between runs, so the second run appends numbers 2 and 3 behind 0 and
    // 1, and each index equals its number.
    group.Execute(panoramas);
    ASSERT_EQ(panoramas.size(), 4);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(panoramas[k]->panoId, k);
        delete panoramas[k];
    }
    EXPECT_EQ(detectedPanoramaCount(), 4);
}

// The real finder on rendered views: panorama A of three views, B of two, one view of none.
TEST(Group, TheFindersPanoramasOfARenderedGroup)
{
    KernelCounterGuard counter;
    std::vector<QList<PanoDef*>> runs(2);
    // Declared ahead of the rendered group and the controller, so the panoramas are destroyed
    // after both.
    std::vector<std::unique_ptr<PanoDef>> owned;
    renderedgroup::RenderedGroup r(renderedgroup::twoPanoramaViews());
    // Three views of one panorama, two of the other and the single one that belongs to neither.
    ASSERT_EQ(r.records.size(), 6u);
    QTemporaryDir out;
    r.group->destinationFolder = out.path();
    Group group(r.group.get());
    SignalOrder order(group);
    QSignalSpy detected(&group, &Group::PanoramaDetected);
    auto earlier = std::make_unique<PanoDef>();
    runs[0] = {earlier.get()};
    group.Execute(runs[0]);
    // Ownership is taken straight after the run, before an ASSERT can return and leak the
    // panoramas. Entry 0 is skipped because it already has an owner.
    for (int k = 1; k < runs[0].size(); ++k)
        owned.emplace_back(runs[0][k]);

    EXPECT_EQ(r.group->detectionState.load(), 2);
    ASSERT_EQ(runs[0].size(), 3);
    EXPECT_EQ(runs[0][0], earlier.get());
    ASSERT_EQ(detected.size(), 2);
    EXPECT_EQ(detected[0][0].value<PanoDef*>(), runs[0][1]);
    EXPECT_EQ(detected[1][0].value<PanoDef*>(), runs[0][2]);
    EXPECT_EQ(order.names, QStringList({"start", "pano", "pano", "changed", "done"}));
    EXPECT_EQ(runs[0][1]->pictures.size(), 3);
    EXPECT_EQ(runs[0][2]->pictures.size(), 2);

    // A second run numbers on from the first.
    group.Execute(runs[1]);
    for (PanoDef* p : runs[1])
        owned.emplace_back(p);
    ASSERT_EQ(runs[1].size(), 2);
    // Leaves out entry 0 of the first run, which is the caller's own panorama, so the four new
    // ones line up with the numbers 0 to 3.
    const std::vector<PanoDef*> all{runs[0][1], runs[0][2], runs[1][0], runs[1][1]};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(all[size_t(k)]->detectionNumber, k);
    EXPECT_EQ(detectedPanoramaCount(), 4);
}

TEST(Group, AScriptGroupIsImported)
{
    KernelCounterGuard counter;
    GroupDef def;
    def.inputKind = 2;
    // The state of a running group. The scripted import does not touch it, so the -2 expected
    // below must come from the controller.
    def.detectionState = -1;
    auto* detector = new ScriptedDetector(&def);
    Group group(&def, detector);
    QSignalSpy done(&group, &Group::DetectionDone);
    QList<PanoDef*> panoramas;
    group.Execute(panoramas);
    EXPECT_EQ(detector->imports, 1);
    EXPECT_EQ(detector->detections, 0);
    EXPECT_EQ(def.detectionState.load(), -2);
    ASSERT_EQ(panoramas.size(), 1);
    EXPECT_EQ(done.size(), 1);
    // The import does not add to the total.
    EXPECT_EQ(detectedPanoramaCount(), 0);
    // takeFirst() also empties the list, so the next run starts from nothing and qDeleteAll()
    // below does not meet this pointer again.
    delete panoramas.takeFirst();

    // Any other kind detects.
    def.inputKind = 1;
    group.Execute(panoramas);
    EXPECT_EQ(detector->detections, 1);
    EXPECT_EQ(def.detectionState.load(), 2);
    qDeleteAll(panoramas);
}

TEST(Group, ErrorsAreReportedNotThrown)
{
    struct Case { ScriptedDetector::Failure failure; const char* text; };
    // A ZException brings its own place, which is appended as it stands. The other two kinds carry
    // none, so the controller supplies a fixed one, and what is neither of the known types has no
    // text of its own either.
    const Case cases[] = {
        {ScriptedDetector::Kernel, "Exception Broken group in File: \"Finder\" Line: 7"},
        {ScriptedDetector::Standard, "Exception out of range in File: \"Group\" Line: 115"},
        {ScriptedDetector::Other, "Unknown exception in File: \"Group\" Line: 115"},
    };
    for (const Case& c : cases) {
        GroupDef def;
        def.detectionState = -1;  // as a threaded run leaves it
        auto* detector = new ScriptedDetector(&def);
        detector->failure = c.failure;
        Group group(&def, detector);
        QSignalSpy errors(group.messageConnector(), &ZMessageConnector::errorMessage);
        QSignalSpy changed(&group, &Group::GroupChanged);
        QSignalSpy done(&group, &Group::DetectionDone);
        // The caller's list must come out of a failed run exactly as it went in.
        auto earlier = std::make_unique<PanoDef>();
        QList<PanoDef*> panoramas{earlier.get()};
        group.Execute(panoramas);
        ASSERT_EQ(errors.size(), 1) << c.text;
        EXPECT_EQ(errors[0][0].toString(), QString::fromUtf8(c.text));
        // A failed run does not send DetectionDone. Listeners learn of its end from GroupChanged
        // and the error message, so nothing may wait for DetectionDone alone.
        EXPECT_EQ(done.size(), 0);
        EXPECT_EQ(changed.size(), 1);
        EXPECT_EQ(def.detectionState.load(), -2);
        EXPECT_EQ(panoramas, QList<PanoDef*>{earlier.get()});
    }
}

TEST(Group, FinderErrorsAreForwarded)
{
    GroupDef def;
    Group group(&def, new ScriptedDetector(&def));
    QSignalSpy errors(group.messageConnector(), &ZMessageConnector::errorMessage);
    // Sent without any run having started, so the forwarding must be in place from construction
    // on.
    group.detector()->messageConnector()->error("Error reading /x.jpg");
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0][0].toString(), "Error reading /x.jpg");
}

// Counts signals that the detection thread emits, visibly to the thread checker.
struct ThreadSignalCounts
{
    // A direct connection runs the lambda on the emitting thread. The default kind would queue
    // emissions of the detection thread for the owner's thread, where they would not arrive, as
    // these tests run no event loop. The counters are atomic because both threads use them.
    explicit ThreadSignalCounts(Group& group)
    {
        QObject::connect(&group, &Group::GroupChanged, &group, [this] { ++changed; }, Qt::DirectConnection);
        QObject::connect(&group, &Group::DetectionDone, &group, [this](Group*) { ++done; }, Qt::DirectConnection);
    }
    std::atomic<int> changed{0};
    std::atomic<int> done{0};
};

TEST(Group, StartCalculationOnARunningGroupAborts)
{
    GroupDef def;
    BlockingShared shared;
    Group group(&def, new BlockingDetector(&def, shared, true));
    ThreadSignalCounts counts(group);

    group.StartCalculation();
    // Exactly 1, with no race: the detector blocks until aborted, so the signal for the end of the
    // run cannot have come yet.
    EXPECT_EQ(counts.changed.load(), 1);
    // Returns once the run is inside the detector. From here on the state and the priority are
    // settled, and the second call below surely meets a running thread.
    shared.started.acquire();
    EXPECT_EQ(def.detectionState.load(), -1);
    EXPECT_EQ(shared.priority.load(), int(QThread::LowPriority));

    group.StartCalculation();  // running: aborts, starts nothing
    EXPECT_EQ(def.detectionState.load(), -2);
    ASSERT_TRUE(group.wait(60000));
    EXPECT_TRUE(shared.finished.load());
    EXPECT_TRUE(group.detector()->aborted.load());
    EXPECT_EQ(def.detectionState.load(), -2);
    // Start, abort, end of the run.
    EXPECT_EQ(counts.changed.load(), 3);
    // An aborted run still ends with DetectionDone, unlike one that throws.
    EXPECT_EQ(counts.done.load(), 1);
    // The one permit was taken above. A second run would have released another, so 0 left shows
    // that the second call did not start one.
    EXPECT_EQ(shared.started.available(), 0);
}

TEST(Group, AThreadedRunAbortedFromTheOwnersThread)
{
    GroupDef def;
    BlockingShared shared;
    Group group(&def, new BlockingDetector(&def, shared, true));
    ThreadSignalCounts counts(group);
    for (int run = 0; run < 3; ++run) {
        // The same shared record serves all three runs. Without this reset, the check after wait()
        // would pass on the value left by the run before.
        shared.finished = false;
        group.detector()->Abort(false);
        group.StartCalculation();
        // Makes sure that the abort reaches a detector that is already running and not one still
        // about to start.
        shared.started.acquire();
        group.Abort();
        ASSERT_TRUE(group.wait(60000));
        EXPECT_TRUE(shared.finished.load());
        EXPECT_EQ(def.detectionState.load(), -2);
    }
    // One per run. The counts are final here because each run was waited for.
    EXPECT_EQ(counts.done.load(), 3);
}

TEST(Group, DestroyingARunningGroupWaitsForItsThread)
{
    GroupDef def;
    BlockingShared shared;
    // With false the detector ignores the aborted flag and ends only when it gets its permit, so
    // the destructor has to wait for it.
    auto group = std::make_unique<Group>(&def, new BlockingDetector(&def, shared, false));
    group->StartCalculation();
    shared.started.acquire();
    // The permit must come from another thread because reset() blocks this one. It may be given
    // before or during the wait: the semaphore keeps it either way.
    std::thread releaser([&] { shared.release.release(); });
    group.reset();  // no abort: the run ends by itself
    // Readable after the group is gone because the flag lives in the shared record.
    EXPECT_TRUE(shared.finished.load());
    // Required: destroying a std::thread that is still joinable terminates the program.
    releaser.join();
}

// ---- Editing -----------------------------------------------------------------------------------

class GroupEditing : public ::testing::Test
{
protected:
    // The fixture keeps ownership and hands out a plain pointer. That pointer stays valid while
    // further pictures are added, because growing the vector moves the unique_ptrs and not the
    // records.
    ImageDef* picture(const QString& path, int lens = 0)
    {
        pictures.push_back(std::make_unique<ImageDef>());
        pictures.back()->filePath = path;
        pictures.back()->lensModel = lens;
        return pictures.back().get();
    }

    // The order of these members matters: the group is built from the address of def, and
    // destruction runs backwards, so the group goes first, then the definition, then the pictures
    // that its stacks refer to.
    std::vector<std::unique_ptr<ImageDef>> pictures;
    GroupDef def{1};
    Group group{&def, new ScriptedDetector(&def)};
};

TEST_F(GroupEditing, AddPictureAndAsStack)
{
    ImageDef* a = picture("/a.jpg");
    ImageDef* b = picture("/b.jpg");
    ImageDef* c = picture("/c.jpg");
    QSignalSpy added(&group, &Group::Add);

    // 3 is a state that neither the controller nor the scripted detector sets here, so a later -2
    // shows a reset and a later 3 shows that the call left the state alone.
    def.detectionState = 3;
    group.AddPicture(a);
    ASSERT_EQ(def.stacks.size(), 1);
    EXPECT_EQ(def.stacks[0]->pictures, QList<QPointer<ImageDef>>{a});
    EXPECT_EQ(def.detectionState.load(), -2);
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(added[0][0].value<StackDef*>(), def.stacks[0]);

    // A stacked picture: nothing at all.
    def.detectionState = 3;
    group.AddPicture(a);
    EXPECT_EQ(def.stacks.size(), 1);
    EXPECT_EQ(added.size(), 1);
    EXPECT_EQ(def.detectionState.load(), 3);

    // Only already stacked pictures: nothing; a mix: the new ones in order.
    group.AddPicturesAsStack({a});
    EXPECT_EQ(def.stacks.size(), 1);
    EXPECT_EQ(def.detectionState.load(), 3);
    group.AddPicturesAsStack({c, a, b});
    ASSERT_EQ(def.stacks.size(), 2);
    EXPECT_EQ(def.stacks[1]->pictures, (QList<QPointer<ImageDef>>{c, b}));
    // Counted per stack and not per picture: one for the first picture, one for the pair.
    EXPECT_EQ(added.size(), 2);
    EXPECT_EQ(def.detectionState.load(), -2);
    EXPECT_EQ(group.FindStack(b), def.stacks[1]);
    EXPECT_EQ(group.FindStack(a), def.stacks[0]);
    // An object that is neither in a stack nor a picture gives null.
    EXPECT_EQ(group.FindStack(&group), nullptr);
    EXPECT_EQ(group.FindPicture("/c.jpg"), c);
    // Paths are compared with regard to case.
    EXPECT_EQ(group.FindPicture("/C.jpg"), nullptr);
}

TEST_F(GroupEditing, AddPicturesStacksByTheKernelRule)
{
    const KernelDatas saved = globalKernelDatas();
    globalKernelDatas().stackCreationMode = 2;  // groups of stackForcedDepth pictures
    globalKernelDatas().stackForcedDepth = 2;
    ImageDef* a = picture("/a.jpg");
    group.AddPicture(a);
    def.detectionState = 5;
    QSignalSpy added(&group, &Group::Add);
    // Begins with a picture that is already stacked. It must be dropped before the pairs are
    // formed: the result is p0 with p1 and p2 with p3, whereas counting it would pair it with p0
    // and leave p3 alone.
    QList<ImageDef*> list{a};
    for (int k = 0; k < 4; ++k)
        list.append(picture(QString("/p%1.jpg").arg(k)));
    group.AddPictures(list);
    // Restored right after the call, ahead of the ASSERT below, which could leave the test with
    // the changed rule in force.
    globalKernelDatas() = saved;
    ASSERT_EQ(def.stacks.size(), 3);
    EXPECT_EQ(added.size(), 2);
    EXPECT_EQ(def.stacks[1]->pictures, (QList<QPointer<ImageDef>>{list[1], list[2]}));
    EXPECT_EQ(def.stacks[2]->pictures, (QList<QPointer<ImageDef>>{list[3], list[4]}));
    // Unlike AddPicture and AddPicturesAsStack, this call does not reset the detection state.
    EXPECT_EQ(def.detectionState.load(), 5);
}

TEST_F(GroupEditing, RemovePictureRemovesItsWholeStack)
{
    ImageDef* a = picture("/a.jpg");
    ImageDef* b = picture("/b.jpg");
    ImageDef* c = picture("/c.jpg");
    ImageDef* d = picture("/d.jpg");
    // A stack of its own that must survive the removal of the other.
    group.AddPicture(d);
    group.AddPicturesAsStack({a, b, c});
    QPointer<StackDef> stack = def.stacks[1];
    bool aliveAtSignal = false;
    // The QPointer is still set while the signal runs only if the stack has not been deleted, so
    // receivers of Remove may still use the stack they are given. It is gone once RemovePicture()
    // has returned.
    QObject::connect(&group, &Group::Remove, [&](StackDef* s) { aliveAtSignal = stack && s == stack; });
    def.detectionState = 1;
    group.RemovePicture(b);
    EXPECT_TRUE(aliveAtSignal);
    EXPECT_TRUE(stack.isNull());
    EXPECT_EQ(def.detectionState.load(), -2);
    ASSERT_EQ(def.stacks.size(), 1);
    EXPECT_EQ(group.FindStack(a), nullptr);
    EXPECT_EQ(group.FindStack(c), nullptr);
    EXPECT_NE(group.FindStack(d), nullptr);
    EXPECT_EQ(a->FilePath(), "/a.jpg");

    // A picture in no stack: nothing.
    QSignalSpy removed(&group, &Group::Remove);
    group.RemovePicture(a);
    EXPECT_EQ(removed.size(), 0);
}

TEST_F(GroupEditing, RemoveStackKeepsTheStack)
{
    group.AddPicture(picture("/a.jpg"));
    group.AddPicture(picture("/b.jpg"));
    QSignalSpy removed(&group, &Group::Remove);
    def.detectionState = 2;

    StackDef foreign(picture("/x.jpg"));
    // The signal is sent even for a stack that is not in the group, while the list stays as it
    // was.
    group.RemoveStack(&foreign);
    EXPECT_EQ(def.stacks.size(), 2);
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0][0].value<StackDef*>(), &foreign);

    // RemoveStack() only takes the stack out of the list, so whoever calls it becomes responsible
    // for deleting it. The pointer is fetched beforehand because index 0 means another stack
    // afterwards.
    std::unique_ptr<StackDef> first(def.stacks[0]);
    StackDef* second = def.stacks[1];
    group.RemoveStack(first.get());
    EXPECT_EQ(def.stacks, QList<StackDef*>{second});
    EXPECT_EQ(removed.size(), 2);
    // The state stays at 2, whereas RemovePicture() resets it to -2.
    EXPECT_EQ(def.detectionState.load(), 2);
}

TEST_F(GroupEditing, HasSeveralPictures)
{
    EXPECT_FALSE(group.HasSeveralPictures());
    group.AddPicture(picture("/a.jpg"));
    EXPECT_FALSE(group.HasSeveralPictures());
    // Appended behind the controller's back, so the answer must be worked out from the stacks at
    // each call. One stack of two pictures counts as several, just like two stacks of one.
    def.stacks[0]->pictures.append(picture("/b.jpg"));
    EXPECT_TRUE(group.HasSeveralPictures());

    GroupDef other;
    Group two(&other, new ScriptedDetector(&other));
    two.AddPicture(picture("/c.jpg"));
    two.AddPicture(picture("/d.jpg"));
    EXPECT_TRUE(two.HasSeveralPictures());
}

TEST_F(GroupEditing, SortStacksByFirstPath)
{
    // Created first because the record is later destroyed as the first element of the vector.
    ImageDef* dead = picture("/zz.jpg");
    for (const char* path : {"/a/IMG_9.jpg", "a", "/a/IMG_10.jpg", "B"})
        group.AddPicture(picture(path));
    group.AddPicture(dead);
    // Together with the destroyed picture this gives two stacks without a usable first picture,
    // one for each possible cause.
    def.stacks.append(new StackDef(QList<QPointer<ImageDef>>{}));
    pictures.erase(pictures.begin());  // destroys the "/zz.jpg" record
    // Paths are ordered by character code and not by number or alphabet: IMG_10 comes before IMG_9
    // because '1' is less than '9', and "B" before "a" because capitals have the lower codes.
    group.SortStacks();
    QStringList keys;
    for (const StackDef* s : def.stacks)
        keys.append(s->picture(0) ? s->picture(0)->FilePath() : QString("-"));
    // The dead and the empty stack have empty keys and come first, in either order.
    EXPECT_EQ(keys.mid(2), QStringList({"/a/IMG_10.jpg", "/a/IMG_9.jpg", "B", "a"}));
    EXPECT_EQ(keys.mid(0, 2), QStringList({"-", "-"}));
}

TEST_F(GroupEditing, HasFisheyePicturesLooksAtFirstPictures)
{
    EXPECT_FALSE(group.HasFisheyePictures());
    // The picture with lens 1 is second in its stack and is not looked at. Further down one with
    // the same lens starts a stack of its own and turns the answer to true.
    group.AddPicturesAsStack({picture("/a.jpg"), picture("/f.jpg", 1)});
    EXPECT_FALSE(group.HasFisheyePictures());
    group.AddPicture(picture("/g.jpg", 1));
    EXPECT_TRUE(group.HasFisheyePictures());
}

TEST_F(GroupEditing, MatchesLinkReference)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString project = dir.filePath("reference.pano");
    projecttest::writePicture(dir.filePath("1.png"));
    projecttest::writePicture(dir.filePath("2.png"));
    projecttest::writeText(project, "<?xml version=\"1.0\"?>\n<pano>\n<images>"
                                    "<image><def filename=\"1.png\"/></image>"
                                    "<image><def filename=\"2.png\"/></image></images></pano>\n");
    // The reference lists two pictures, so in mode 2 one picture fails and two match. Their names
    // differ from those in the project, so names play no part.
    def.detection_linkReference = project;
    def.detection_templateMode = 2;
    group.AddPicture(picture("/a.jpg"));
    EXPECT_FALSE(group.MatchesLinkReference());
    group.AddPicture(picture("/b.jpg"));
    EXPECT_TRUE(group.MatchesLinkReference());

    // Any other mode reads nothing.
    def.detection_linkReference = dir.filePath("missing.pano");
    // The file does not exist, and reading it would throw as it does below. Getting true shows
    // that in this mode the reference is not opened.
    def.detection_templateMode = 1;
    EXPECT_TRUE(group.MatchesLinkReference());
    // A missing project in mode 2: the reader's error reaches the caller.
    def.detection_templateMode = 2;
    // Written out instead of using EXPECT_THROW so that the text can be checked. Only its start
    // and end are compared, as the middle holds the path of the temporary folder, which changes
    // from run to run.
    try {
        group.MatchesLinkReference();
        ADD_FAILURE() << "no exception";
    } catch (const ZException& e) {
        const QString text = e.message();
        EXPECT_TRUE(text.startsWith("Could not open the file ")) << text.toStdString();
        EXPECT_TRUE(text.endsWith("missing.pano. The file was not found.")) << text.toStdString();
    }
}

TEST_F(GroupEditing, SetDatasReplacesTheSettings)
{
    GroupDatas datas;
    datas.validation_keys = 99;
    datas.links = {PictureLink{0, {0, 1}}};
    group.AddPicture(picture("/a.jpg"));
    group.SetDatas(datas);
    // The cast picks out the settings part, so the comparison covers the replaced record and not
    // the stacks, which the call must leave in place.
    EXPECT_EQ(static_cast<const GroupDatas&>(def), datas);
    EXPECT_EQ(def.stacks.size(), 1);
}

} // namespace
