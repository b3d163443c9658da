// The batch queue panel over the real runner and job thread, on video projects whose videos are
// small files read by a stand-in probe and decoder; the render step is replaced by one the test
// steers (it reports the device, a log and the end of the render like the real one).

#include "batch/BatchListWidget.h"
#include "batch/UIBatchManager.h"
#include "settings/ApplicationSettings.h"

#include "videokernel/tests/project/DocumentDigest.h"

#include "VideoKernel.h"
#include "ZSettingsManager.h"
#include "ZuiDialogSeam.h"
#include "decode/ZVideoDecoderPipelineInterface.h"
#include "project/PanoVideoDef.h"
#include "widgets/ZuiGroupBoxSettings.h"
#include "widgets/ZuiProgressBar.h"

#include <QAction>
#include <QApplication>
#include <QDataStream>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLockFile>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>

// Keeps the local paths a desktop that takes them was handed.
class FolderCatcher : public QObject
{
    Q_OBJECT
public:
    QStringList opened;
public slots:
    // The desktop services call this by its name, "open", so it has to be a slot of a class with
    // Q_OBJECT; that is also why the moc output is included at the end.
    void open(const QUrl& url) { opened << url.toLocalFile(); }
};

namespace {

// Opens any existing file and reports the same 64 x 32 pictures, 30 frames at 30 fps, as the probe
// set in SetUp(). It delivers no pixels, which is enough because the render step that would read
// them is replaced.
class OpenDecoder : public ZVideoDecoderPipelineInterface
{
public:
    bool open(const QString& name, int) override { return QFileInfo(name).isFile(); }
    uint32_t fourCC() override { return 0; }
    const char* fourCCString() override { return "GREY"; }
    int frameCount(int) override { return 30; }
    int frameByteSize() override { return 0; }
    int width() override { return 64; }
    int height() override { return 32; }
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

QImage iconImage(const QIcon& icon)
{
    // Icons cannot be compared directly, so both overloads reduce them to images, whose comparison
    // goes by their pixels.
    return icon.pixmap(24, 24).toImage();
}

// A state picture's file as a row shows it: at 24 x 24, the size of most of them.
QImage iconImage(const char* name)
{
    const QPixmap file{QString(QLatin1String(name))};
    return file.scaled(24, 24, Qt::KeepAspectRatio, Qt::SmoothTransformation).toImage();
}

// Runs the real panel, runner and job thread with a render step held back by counters. A test
// queues jobs, raises allowed to let a given number of renders end, and pumps events with
// runUntil() until the rows show the result. The members below the helpers are shared between the
// test's thread and the job's, hence the mutex and the atomics.
class BatchPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initVideoKernel(QStringLiteral("Velmora Video 1.9"), QStringLiteral("1.9.2.400"));
        PanoVideo::setRendererFactory([](PanoVideo*) { return std::shared_ptr<GpuRenderer>(); });
        PanoVideoDef::setVideoProbe([](const QString& path) {
            VideoFileInfo i;
            // A missing clip gives an empty info, and the project then fails to load. Tests delete
            // a clip to get a project that is refused.
            if (!QFileInfo(path).isFile())
                return i;
            i.frameRate = 30.0;
            i.width = 64;
            i.height = 32;
            i.frameCount = 30;
            // In milliseconds: 30 frames at 30 fps last one second.
            i.duration = 1000;
            return i;
        });
        ASSERT_TRUE(dir.isValid());
        settings.reset();
        settings.dataLocation = dir.filePath("data");
        settings.gpuRenderer = QStringLiteral("Test GL renderer");
        settings.soundRenderDoneEnable = true;
        globalApplicationSettings = &settings;
        // The player is one function for the whole process; replacing it records the file names
        // instead of playing them, and TearDown() puts the old one back.
        zuiSoundPlayer() = [this](const QString& file) { sounds << file; };

        panel = std::make_unique<UIBatchManager>();
        panel->resize(400, 600);
        panel->show();
        QObject::connect(panel->messageConnector(), &ZMessageConnector::errorMessage,
                         [this](const QString& t) { errors << t; });
        PanoVideo* job = panel->batchManager()->job();
        // Decoder and render body are set on the runner's one job object, so they serve every
        // batch this panel runs. A test that builds a new panel loses them.
        job->setDecoderFactory([] { return new OpenDecoder; });
        // The n-th render (from 0) holds until `allowed` exceeds n or the job is aborted.
        job->setActionBody(PanoVideo::ACTION_RENDER, [this, job] {
            // The number is taken once per run. With allowed at 0, run 0 waits since 0 >= 0;
            // setting allowed to 1 releases it, and run 1 then waits since 1 >= 1. An aborted run
            // has used up its number too.
            const int n = runs++;
            {
                // This body runs on the job's thread while the test reads the list from its own.
                std::lock_guard<std::mutex> g(lock);
                ran << job->templatePath();
            }
            emit job->updateRenderingDevice(QStringLiteral("GPU"));
            emit job->startProgress(10);
            while (n >= allowed && !job->isAborted())
                job->checkPause();
            emit job->log(QStringLiteral("report %1").arg(n));
            emit job->endProgress();
            // The error comes after the end of the progress but before the finished signal, which
            // is still sent. The row must therefore end as failed even though the render also
            // reports that it finished.
            if (n == failingRun)
                job->messageConnector()->error(QStringLiteral("The disk is full."));
            // A stopped render leaves the loop through the abort and must not announce a finished
            // render; the tests see this as a missing sound.
            if (!job->isAborted())
                emit job->renderingFinished();
            emit job->updateRenderingDevice(QString());
        });
    }
    void TearDown() override
    {
        // Well above any run number used here, so no render is still held in its loop while the
        // panel is taken down.
        allowed = 1 << 20;
        // The panel goes before the rest: the render body and the error connection use this
        // fixture's members, and the runner still needs the settings and the kernel.
        panel.reset();
        zui::setMessageBoxHandler({});
        zui::setFilesDialogHandler({});
        zuiSoundPlayer() = savedPlayer;
        globalApplicationSettings = nullptr;
        PanoVideo::setRendererFactory({});
        PanoVideoDef::setVideoProbe({});
        stopVideoKernel();
    }

    // A saved video project on two clips of its own folder; its output is "<name>.mp4" there.
    QString project(const QString& name, PanoVideoDef* out = nullptr)
    {
        const QString folder = dir.filePath(name);
        QDir().mkpath(folder);
        QStringList videos;
        for (const char* clip : {"a.mp4", "b.mp4"}) {
            QFile f(folder + "/" + clip);
            // Empty files are enough, since the probe and the decoder ask only whether the file
            // exists.
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            videos << f.fileName();
        }
        PanoVideoDef doc;
        EXPECT_EQ(doc.setVideos(videos), 0);
        // Given without a suffix; the rows and tool tips show it with ".mp4" added.
        doc.setOutputFile(folder + "/" + name);
        const QString path = folder + "/" + name + ".vvpj";
        EXPECT_TRUE(doc.saveProject(path));
        if (out)
            *out = doc;
        return path;
    }

    // Pads the number to three digits, so item(7) is "007.vvpj" in the queue folder.
    QString item(int n) const { return UIBatchManager::queueFolder() + QStringLiteral("%1.vvpj").arg(n, 3, 10, QLatin1Char('0')); }

    BatchListWidget* list() const { return panel->listWidgetBatches; }
    QListWidgetItem* row(int r) const { return list()->item(r); }
    int state(int r) const
    {
        // The row's data changes its type with the job: a waiting (0) or active (1) row carries
        // the address of its batch, an ended one (2) carries its log. Both types hold the state,
        // and -1 stands for a row with neither.
        const QVariant v = row(r)->data(Qt::UserRole);
        if (v.userType() == qMetaTypeId<UIBatchManager::InfoAddress>())
            return v.value<UIBatchManager::InfoAddress>().state;
        if (v.userType() == qMetaTypeId<UIBatchManager::InfoLog>())
            return v.value<UIBatchManager::InfoLog>().state;
        return -1;
    }
    // Meaningful only while the row is waiting or active. An ended row holds the other type, and
    // value() then returns a default-made one instead of failing.
    Batch* batchOf(int r) const { return row(r)->data(Qt::UserRole).value<UIBatchManager::InfoAddress>().batch; }
    QString logOf(int r) const { return row(r)->data(Qt::UserRole).value<UIBatchManager::InfoLog>().log; }
    bool showsIcon(int r, const char* icon) const { return iconImage(row(r)->icon()) == iconImage(icon); }
    // The tool tips of the runner's waiting jobs, in order.
    QStringList pendingTips() const
    {
        // Goes through the runner's order and looks up the row of each batch, so a list and a
        // runner that disagree show up. The tool tip ends in the output path, so taking it as a
        // path and keeping its file name gives, for example, "q1.mp4". Rows in another state are
        // skipped before their batch is read.
        QStringList tips;
        for (Batch* b : panel->batchManager()->pendingBatches())
            for (int r = 0; r < list()->count(); ++r)
                if (state(r) == 0 && batchOf(r) == b)
                    tips << QFileInfo(row(r)->toolTip()).fileName();
        return tips;
    }

    void runUntil(const std::function<bool()>& done)
    {
        QElapsedTimer guard;
        guard.start();
        while (!done()) {
            // The job's signals come from another thread and reach the panel through this thread's
            // event loop, so waiting without processing events would never see a change.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // A failed assertion returns from this helper only; the calling test goes on with its
            // next line, so later failures may merely follow from this one.
            ASSERT_LT(guard.elapsed(), 60000) << "the queue never reached the expected state";
        }
    }
    // Both are needed: no batch is current, and the job's thread has ended as well. The zero makes
    // the second a question rather than a wait.
    bool idle() const { return !panel->batchManager()->currentBatch() && panel->batchManager()->job()->waitFinished(0); }
    void flush() { QCoreApplication::processEvents(); }

    QTemporaryDir dir;
    ApplicationSettings settings;
    std::unique_ptr<UIBatchManager> panel;
    QStringList sounds;
    // The process's sound player, put back when the test ends.
    const ZuiSoundPlayer savedPlayer = zuiSoundPlayer();
    QStringList errors;
    std::mutex lock;
    QStringList ran;
    std::atomic<int> runs{0};
    std::atomic<int> allowed{0};
    // Run numbers start at 0, so -1 lets no run fail.
    std::atomic<int> failingRun{-1};
};

TEST_F(BatchPanel, RenderJobsAreSavedCopiesUnderTheLowestFreeNumber)
{
    PanoVideoDef open;
    const QString file = project("trip", &open);
    // Set by hand so the test can tell that saving a copy does not clear the mark on the open
    // document.
    open.modified = true;
    // A digest of the whole document, compared both with the copies read back and with the open
    // document afterwards.
    const std::string before = digest::of(open);
    const QString output = open.getOutputFile();

    // The copies name the user's project file; a project never saved has none.
    for (const QString& saved : {file, file, QString()})
        panel->addRenderJob(open, saved);
    ASSERT_EQ(list()->count(), 3);
    for (int n = 0; n < 3; ++n) {
        ASSERT_TRUE(QFileInfo::exists(item(n))) << n;
        PanoVideoDef back;
        // The loader returns 1 for a project loaded as stored and 0 for one it refuses.
        EXPECT_EQ(back.loadProject(item(n)), 1);
        EXPECT_EQ(digest::of(back), before) << n;
        // The first two copies were added with the user's file name and the third with an empty
        // one; the tool tip then says "not saved".
        EXPECT_EQ(back.sourceProject, n < 2 ? file : QString()) << n;
        EXPECT_EQ(batchOf(n)->userProject(), n < 2 ? file : QString()) << n;
        EXPECT_EQ(row(n)->text(), QStringLiteral("trip.mp4"));
        EXPECT_EQ(row(n)->toolTip(), QStringLiteral("Project: %1\nOutput: %2").arg(n < 2 ? file : "not saved", output));
        EXPECT_TRUE(batchOf(n)->ownsProjectFile) << "an item of the queue folder goes with its job";
    }
    EXPECT_TRUE(open.sourceProject.isEmpty()) << "the open document is not a copy";
    EXPECT_TRUE(open.modified) << "the open document keeps its state";
    EXPECT_EQ(open.getOutputFile(), output);
    EXPECT_EQ(digest::of(open), before);

    // Items 0 and 2 stay, so the freed number 1 must be found between them.
    QFile::remove(item(1));
    EXPECT_EQ(UIBatchManager::newItemPath(), item(1));
    const qint64 sizes[] = {QFileInfo(item(0)).size(), QFileInfo(item(2)).size()};

    // With every number taken nothing is overwritten and nothing is queued.
    for (int n = 0; n < 1000; ++n) {
        QFile f(item(n));
        if (!f.exists()) {
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
    }
    EXPECT_TRUE(UIBatchManager::newItemPath().isEmpty());
    panel->addRenderJob(open);
    EXPECT_EQ(list()->count(), 3);
    EXPECT_EQ(errors, QStringList{QStringLiteral("The batch queue is full.")});
    EXPECT_EQ(QFileInfo(item(0)).size(), sizes[0]) << "the first items are untouched";
    EXPECT_EQ(QFileInfo(item(2)).size(), sizes[1]) << "the first items are untouched";
}

TEST_F(BatchPanel, RowsNameTheOutputAndOnlyQueueItemsAreRemovedByTheRunner)
{
    const QString own = project("own");
    PanoVideoDef doc;
    ASSERT_EQ(doc.loadProject(own), 1);
    const QString queued = UIBatchManager::newItemPath();
    // Saving under the name just given puts the project into the queue folder by hand. Lying there
    // is what makes the runner its owner, as the second case below expects.
    ASSERT_TRUE(doc.saveProject(queued));
    struct Case
    {
        QString project;
        QString display;
        QString text;
        bool owns;
    };
    const std::vector<Case> cases = {
        {own, "/out/film.mov", "film.mov", false},
        {queued, "/out/frames/", "frames/*", true},
        {own, "", "", false},
    };
    for (const Case& c : cases) {
        panel->on_addToBatchManager(c.project, {PanoVideo::ACTION_RENDER}, c.display, false);
        const int r = list()->count() - 1;
        EXPECT_EQ(row(r)->text(), c.text) << c.display.toStdString();
        // The queued file was saved without a source project, so its row cannot name one; the file
        // elsewhere is itself the user's project.
        EXPECT_EQ(row(r)->toolTip(), QStringLiteral("Project: %1\nOutput: %2").arg(c.owns ? "not saved" : own, c.display));
        EXPECT_EQ(state(r), 0);
        EXPECT_TRUE(showsIcon(r, "UI:l_arrow.png"));
        EXPECT_EQ(batchOf(r)->ownsProjectFile, c.owns) << c.display.toStdString();
        EXPECT_FALSE(batchOf(r)->startWhenAdded);
    }
    EXPECT_EQ(panel->batchManager()->pendingBatches().size(), 3);
    EXPECT_EQ(panel->batchManager()->currentBatch(), nullptr) << "added without autostart: waits for Start";

    // Refused jobs get no row.
    panel->on_addToBatchManager(dir.filePath("missing.vvpj"), {PanoVideo::ACTION_RENDER});
    // This project loads, but without an action there is nothing to run.
    panel->on_addToBatchManager(own, {});
    EXPECT_EQ(list()->count(), 3);
}

// Double-clicking a row shows its output's folder in the file manager. When the desktop has no
// program for folders (the platform's own opener here), a box over the panel names the folder;
// a desktop that takes it says nothing, nor does a row whose output is not written yet.
TEST_F(BatchPanel, AnOutputFolderNothingOpensIsNamedInABox)
{
    const QString own = project("own");
    const QString written = dir.filePath(QStringLiteral("own/film.mp4"));
    {
        QFile f(written);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Row 0 has an output that exists and row 1 one that does not; without autostart both just
    // wait, so no render gets in the way.
    panel->on_addToBatchManager(own, {PanoVideo::ACTION_RENDER}, written, false);
    panel->on_addToBatchManager(own, {PanoVideo::ACTION_RENDER}, dir.filePath(QStringLiteral("own/later.mp4")), false);
    ASSERT_EQ(list()->count(), 2);
    QList<zui::MessageBoxRequest> boxes;
    zui::setMessageBoxHandler([&](const zui::MessageBoxRequest& r) {
        boxes << r;
        return QMessageBox::Ok;
    });
    // As a mouse does it: a click, then the second press of the double click.
    auto doubleClick = [&](int r) {
        // The item's rectangle is in the viewport's coordinates, so the mouse events go to the
        // viewport and not to the list.
        const QPoint at = list()->visualItemRect(row(r)).center();
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    };
    // Counting the signal shows that row 1 stays silent because its output is missing, and not
    // because the double click was lost.
    int doubleClicked = 0;
    QObject::connect(list(), &QListWidget::itemDoubleClicked, [&] { ++doubleClicked; });
    doubleClick(1);
    EXPECT_EQ(doubleClicked, 1);
    EXPECT_TRUE(boxes.isEmpty());
    doubleClick(0);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes.first().parent, panel.get());
    // The line break right after the folder rules out a text that names the file inside it.
    EXPECT_TRUE(boxes.first().text.contains(dir.filePath(QStringLiteral("own")) + QLatin1Char('\n')))
        << boxes.first().text.toStdString();
    EXPECT_TRUE(boxes.first().text.contains(QStringLiteral("No program on this system opens it")));

    FolderCatcher catcher;
    // The handler holds for the whole process and keeps a pointer to the local catcher, so it is
    // unset straight after the one double click that needs it.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    doubleClick(0);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_EQ(catcher.opened, QStringList{dir.filePath(QStringLiteral("own"))});
    // Still the box from before: a desktop that took the folder leads to no second one.
    EXPECT_EQ(boxes.size(), 1);
}

TEST_F(BatchPanel, LeftOverItemsAreOfferedAtStart)
{
    int asked = 0;
    // Captured by reference, so assigning to it below changes what the next question is answered.
    QMessageBox::StandardButton answer = QMessageBox::No;
    zui::setMessageBoxHandler([&](const zui::MessageBoxRequest& r) {
        ++asked;
        EXPECT_EQ(r.title, QStringLiteral("Rendering jobs"));
        EXPECT_EQ(r.text, QStringLiteral("Some unfinished rendering tasks have been detected.\nDo you want to render them ?"));
        EXPECT_EQ(r.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Discard);
        EXPECT_EQ(r.defaultButton, QMessageBox::NoButton);
        return answer;
    });

    EXPECT_FALSE(panel->resumeUnfinished()) << "no queue folder";
    QDir().mkpath(UIBatchManager::queueFolder());
    EXPECT_FALSE(panel->resumeUnfinished()) << "an empty queue folder";
    EXPECT_EQ(asked, 0);

    const QStringList names = {"first", "second", "third"};
    for (int n = 0; n < 3; ++n) {
        PanoVideoDef doc;
        project(names[n], &doc);
        ASSERT_TRUE(doc.saveProject(item(n)));
    }
    // A fourth item that cannot be loaded, beside the three good ones. It must survive both No and
    // Yes and go only with Discard.
    QFile damaged(item(3));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("<not a project");
    damaged.close();

    EXPECT_FALSE(panel->resumeUnfinished());
    EXPECT_FALSE(panel->resumeUnfinished());
    EXPECT_EQ(asked, 2) << "No keeps the items and asks again";
    EXPECT_EQ(list()->count(), 0);
    for (int n = 0; n < 4; ++n)
        EXPECT_TRUE(QFileInfo::exists(item(n)));

    answer = QMessageBox::Yes;
    EXPECT_TRUE(panel->resumeUnfinished());
    ASSERT_EQ(list()->count(), 3) << "the damaged item is skipped";
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(row(n)->text(), names[n] + ".mp4");
    // Yes starts the queue as well. The first render is held because allowed is still 0, so the
    // row stays active while it is checked.
    EXPECT_EQ(state(0), 1);
    EXPECT_TRUE(showsIcon(0, "UI:render.png"));
    EXPECT_EQ(panel->batchManager()->currentBatch(), batchOf(0));
    EXPECT_EQ(QFileInfo(panel->batchManager()->currentBatch()->projectPath()).fileName(), "000.vvpj")
        << "the item itself is queued, no copy";
    EXPECT_TRUE(QFileInfo::exists(item(3)));
    panel.reset(); // the runner ends with the files kept

    panel = std::make_unique<UIBatchManager>();
    answer = QMessageBox::Discard;
    EXPECT_FALSE(panel->resumeUnfinished());
    EXPECT_TRUE(QDir(UIBatchManager::queueFolder()).entryList({"*.vvpj"}, QDir::Files).isEmpty());
    EXPECT_EQ(list()->count(), 0);
}

// A queue copy that a running render holds (a "-batch" run beside the window) is not left over:
// neither offered nor discarded; the others are, and a queued copy is held while it is queued.
TEST_F(BatchPanel, ItemsHeldByARunningRenderAreNotOffered)
{
    // Taken in order, one for each question expected. A third question would find the list empty,
    // and the count in asked shows where one came too many.
    QList<QMessageBox::StandardButton> answers{QMessageBox::Discard, QMessageBox::Yes};
    int asked = 0;
    zui::setMessageBoxHandler([&](const zui::MessageBoxRequest&) {
        ++asked;
        return answers.takeFirst();
    });
    QDir().mkpath(UIBatchManager::queueFolder());
    for (int n = 0; n < 3; ++n) {
        PanoVideoDef doc;
        project(QStringLiteral("p%1").arg(n), &doc);
        ASSERT_TRUE(doc.saveProject(item(n)));
    }
    // What the render holds while it runs.
    QLockFile held(item(0) + QStringLiteral(".lock"));
    // The zero means no waiting: the lock is either free now or the test ends here.
    ASSERT_TRUE(held.tryLock(0));
    EXPECT_FALSE(panel->resumeUnfinished());
    EXPECT_EQ(asked, 1);
    // Discard removed items 1 and 2 but had to pass over the one whose lock is held.
    EXPECT_TRUE(QFileInfo::exists(item(0)));
    EXPECT_FALSE(QFileInfo::exists(item(1)));
    EXPECT_FALSE(QFileInfo::exists(item(2)));

    // Only the render's own copy is left: nothing to offer while it runs.
    EXPECT_FALSE(panel->resumeUnfinished());
    EXPECT_EQ(asked, 1);
    // Once it has ended, its copy is an unfinished render like any other.
    held.unlock();
    EXPECT_TRUE(panel->resumeUnfinished());
    EXPECT_EQ(asked, 2);
    // Of the three items just the formerly locked one is left, so Yes queues a single row.
    ASSERT_EQ(list()->count(), 1);
    // Queued here, the copy is held by this panel's batch.
    QLockFile other(item(0) + QStringLiteral(".lock"));
    // The first lock object has let go, so what refuses this one is the lock the queued batch took
    // on the same file.
    EXPECT_FALSE(other.tryLock(0));
}

TEST_F(BatchPanel, AJobRunsThroughItsStatesToItsReport)
{
    PanoVideoDef open;
    project("clip", &open);
    QSignalSpy plays(panel.get(), &UIBatchManager::play);
    QSignalSpy pauses(panel.get(), &UIBatchManager::pause);
    QSignalSpy completions(panel.get(), &UIBatchManager::listCompleted);

    panel->addRenderJob(open);
    ASSERT_EQ(list()->count(), 1);
    // A render job starts by itself when added, without the Start button and before any events are
    // processed.
    EXPECT_TRUE(showsIcon(0, "UI:render.png"));
    EXPECT_EQ(state(0), 1);
    EXPECT_EQ(plays.count(), 1);
    // The device is reported from the job's thread, so the label has to be waited for.
    runUntil([&] { return !panel->labelRenderer->text().isEmpty(); });
    // The render reports "GPU", and the panel shows the renderer's name from the settings in its
    // place.
    EXPECT_EQ(panel->labelRenderer->text(), QStringLiteral("Rendering on Test GL renderer"));
    EXPECT_FALSE(panel->progressBar->isHidden());

    panel->toolButtonPause->click();
    EXPECT_TRUE(showsIcon(0, "UI:pause.png"));
    // A paused job is still the active one: the picture changes, the state does not.
    EXPECT_EQ(state(0), 1);
    EXPECT_EQ(pauses.count(), 1);
    panel->toolButtonStart->click();
    EXPECT_TRUE(showsIcon(0, "UI:render.png"));
    // One signal for the first start and one for going on after the pause.
    EXPECT_EQ(plays.count(), 2);

    list()->setCurrentRow(0);
    EXPECT_TRUE(panel->textBrowser->toPlainText().isEmpty()) << "an active row shows no log";
    // Releases run 0. The log row is selected already, so its report must appear without another
    // click.
    allowed = 1;
    runUntil([&] { return state(0) == 2; });
    EXPECT_TRUE(showsIcon(0, "UI:check_on.png"));
    EXPECT_EQ(logOf(0), QStringLiteral("report 0"));
    // The browser puts a line break before the report; the log kept in the row has none.
    EXPECT_EQ(panel->textBrowser->toPlainText(), QStringLiteral("\nreport 0"));
    EXPECT_EQ(completions.count(), 1);
    EXPECT_EQ(sounds, QStringList{QStringLiteral(":Sounds/notify.wav")});
    EXPECT_FALSE(QFileInfo::exists(item(0))) << "the runner removes the item";
    EXPECT_TRUE(panel->labelRenderer->text().isEmpty());
    EXPECT_TRUE(panel->progressBar->isHidden());
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();

    // A chosen sound file; no sound when switched off.
    settings.soundRenderDoneFullFilename = dir.filePath("done.wav");
    panel->addRenderJob(open);
    allowed = 2;
    runUntil([&] { return state(1) == 2; });
    settings.soundRenderDoneEnable = false;
    panel->addRenderJob(open);
    allowed = 3;
    runUntil([&] { return state(2) == 2; });
    EXPECT_EQ(sounds, (QStringList{":Sounds/notify.wav", dir.filePath("done.wav")}));
    list()->setCurrentRow(1);
    EXPECT_EQ(panel->textBrowser->toPlainText(), QStringLiteral("\nreport 1"));
    list()->clearSelection();
    EXPECT_TRUE(panel->textBrowser->toPlainText().isEmpty());

    // A process without a sound player ends its jobs all the same, in silence.
    settings.soundRenderDoneEnable = true;
    // An empty function, which would throw if it were called; the job has to end without touching
    // it.
    zuiSoundPlayer() = ZuiSoundPlayer();
    panel->addRenderJob(open);
    allowed = 4;
    runUntil([&] { return state(3) == 2; });
    EXPECT_EQ(sounds.size(), 2);
    // Each of the four jobs was added to an empty queue, so each one completed the list anew.
    EXPECT_EQ(completions.count(), 4);
}

TEST_F(BatchPanel, StopEndsTheRunningJobAndTheNextOneStarts)
{
    PanoVideoDef open;
    project("clip", &open);
    QSignalSpy completions(panel.get(), &UIBatchManager::listCompleted);
    for (int i = 0; i < 3; ++i)
        panel->addRenderJob(open);
    allowed = 1;
    // Run 0 has ended and run 1 is held, which leaves the third job waiting.
    runUntil([&] { return state(0) == 2 && state(1) == 1; });
    EXPECT_EQ(completions.count(), 0) << "two jobs still wait or run";
    EXPECT_TRUE(QFileInfo::exists(item(1)));

    panel->toolButtonStop->click();
    // Checked right after the click, before any events: the row ends and its item is removed at
    // once, whereas the next job starts only once events are processed.
    EXPECT_TRUE(showsIcon(1, "UI:stop.png"));
    EXPECT_EQ(state(1), 2);
    EXPECT_FALSE(QFileInfo::exists(item(1)));
    runUntil([&] { return state(2) == 1; });
    EXPECT_EQ(completions.count(), 0);
    EXPECT_EQ(sounds.size(), 1) << "only the completed render sounds";

    // The stopped job used run number 1, so the third job is run 2 and needs allowed at 3.
    allowed = 3;
    runUntil([&] { return state(2) == 2; });
    EXPECT_TRUE(showsIcon(2, "UI:check_on.png"));
    // Signalled when the last job ends and not for every job; the earlier checks found 0.
    EXPECT_EQ(completions.count(), 1);
    EXPECT_EQ(sounds.size(), 2);
}

TEST_F(BatchPanel, AFailedRunEndsWithTheWarningAndItsError)
{
    PanoVideoDef good;
    const QString goodFile = project("good", &good);
    panel->addRenderJob(good, goodFile);           // 000, held
    const QString broken = project("broken");
    panel->addProjectFile(broken);                 // 001, waits
    // Done after the project was accepted, as adding it would have been refused otherwise. Loading
    // therefore fails when the job's turn comes.
    QFile::remove(dir.filePath("broken/a.mp4"));   // its video goes before it runs
    QSignalSpy completions(panel.get(), &UIBatchManager::listCompleted);
    PanoVideoDef reference;
    // Loads the same broken project here to get the loader's own words, which the row's log must
    // repeat below.
    ASSERT_EQ(reference.loadProject(broken), 0);
    ASSERT_TRUE(reference.lastLoadError.contains(dir.filePath("broken/a.mp4")));

    allowed = 1;
    runUntil([&] { return state(1) == 2; });
    EXPECT_TRUE(showsIcon(0, "UI:check_on.png"));
    EXPECT_TRUE(showsIcon(1, "UI:warning.png"));
    // The failed row's picture has the done row's size, and the list draws both at that size.
    const QSize done = row(0)->icon().actualSize(QSize(256, 256));
    EXPECT_EQ(done, QSize(24, 24)) << "the size of UI:check_on.png";
    EXPECT_EQ(row(1)->icon().actualSize(QSize(256, 256)), done);
    EXPECT_EQ(list()->iconSize(), done);
    EXPECT_EQ(list()->visualItemRect(row(1)).height(), list()->visualItemRect(row(0)).height());
    // The user's project, not the queue's copy, and why the loader refused it.
    EXPECT_EQ(logOf(1), QStringLiteral("The batch job of the project %1 failed: The project could not be loaded: %2")
                            .arg(broken, reference.lastLoadError));
    EXPECT_EQ(errors, QStringList{logOf(1)});
    EXPECT_EQ(sounds.size(), 1) << "a failed job does not sound";
    EXPECT_EQ(completions.count(), 1);
    // The broken project never reached the render step, so just the good one was counted.
    EXPECT_EQ(runs, 1);

    // A render that reports an error after its end was announced.
    failingRun = 1;
    panel->addRenderJob(good, goodFile);
    allowed = 2;
    runUntil([&] { return state(2) == 2; });
    EXPECT_TRUE(showsIcon(2, "UI:warning.png"));
    EXPECT_EQ(logOf(2), QStringLiteral("The batch job of the project %1 failed: The disk is full.").arg(goodFile));
    // A copy of a project never saved has no file to name.
    failingRun = 2;
    panel->addRenderJob(good);
    allowed = 3;
    runUntil([&] { return state(3) == 2; });
    EXPECT_EQ(logOf(3), QStringLiteral("The batch job of an unsaved project failed: The disk is full."));
    EXPECT_EQ(sounds.size(), 1);
}

TEST_F(BatchPanel, QueuedRowsAreReorderedByDragsOnly)
{
    PanoVideoDef open;
    project("clip", &open);
    for (const char* name : {"done", "active", "q1", "q2", "q3"}) {
        open.setOutputFile(dir.filePath(name));
        panel->addRenderJob(open);
    }
    // Leaves row 0 finished, row 1 active and rows 2 to 4 waiting, so one list holds all the kinds
    // of row a drag can meet.
    allowed = 1;
    runUntil([&] { return state(0) == 2 && state(1) == 1; });
    ASSERT_EQ(pendingTips(), (QStringList{"q1.mp4", "q2.mp4", "q3.mp4"}));

    enum Spot { Above, Middle, Below };
    auto drop = [&](int from, int onto, Spot spot) {
        // The current row is what gets dragged; the event's mime data stays empty and only gives
        // the drop its place.
        list()->setCurrentRow(from);
        const QRect r = list()->visualItemRect(row(onto));
        // One pixel inside the upper or lower edge counts as between rows, the centre as on the
        // item itself.
        const int y = spot == Above ? r.top() + 1 : spot == Below ? r.bottom() - 1 : r.center().y();
        auto* mime = new QMimeData;
        QDropEvent event(QPointF(r.center().x(), y), Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        list()->dropEvent(&event);
        delete mime;
        // Lets whatever the drop has put into the event queue happen before the order is read.
        flush();
        return event.isAccepted();
    };
    auto texts = [&] {
        QStringList t;
        for (int r = 0; r < list()->count(); ++r)
            t << row(r)->text();
        return t;
    };
    const QStringList start = texts();
    struct Refused
    {
        int from, onto;
        Spot spot;
        const char* what;
    };
    // A waiting row may move only among waiting rows, so places beside rows 0 and 1 are refused,
    // and so are those two as the row being dragged. A refusal must leave both the list and the
    // runner's order as they were.
    for (const Refused& c : {Refused{4, 1, Below, "onto the active row"}, Refused{4, 0, Below, "onto a finished row"},
                             Refused{4, 2, Middle, "on an item"}, Refused{1, 3, Above, "the active row"},
                             Refused{0, 3, Above, "a finished row"}, Refused{3, 3, Above, "onto itself"}}) {
        EXPECT_FALSE(drop(c.from, c.onto, c.spot)) << c.what;
        EXPECT_EQ(texts(), start) << c.what;
        EXPECT_EQ(pendingTips(), (QStringList{"q1.mp4", "q2.mp4", "q3.mp4"})) << c.what;
    }

    // Rows 2 to 4 hold q1, q2, q3. Moving row 4 above row 2 gives q3, q1, q2; moving row 2 below
    // row 4 then restores the first order; moving row 2 below row 3 gives q2, q1, q3.
    EXPECT_TRUE(drop(4, 2, Above));
    EXPECT_EQ(pendingTips(), (QStringList{"q3.mp4", "q1.mp4", "q2.mp4"}));
    EXPECT_TRUE(drop(2, 4, Below));
    EXPECT_EQ(pendingTips(), (QStringList{"q1.mp4", "q2.mp4", "q3.mp4"}));
    EXPECT_EQ(texts(), start);
    EXPECT_TRUE(drop(2, 3, Below));
    EXPECT_EQ(pendingTips(), (QStringList{"q2.mp4", "q1.mp4", "q3.mp4"}));

    // The row map follows: the jobs run in the new order and their rows finish.
    allowed = 1 << 20;
    runUntil([&] { return idle() && state(4) == 2; });
    EXPECT_EQ(texts().mid(2), (QStringList{"q2.mp4", "q1.mp4", "q3.mp4"}));
    for (int r = 0; r < 5; ++r)
        EXPECT_TRUE(showsIcon(r, "UI:check_on.png")) << r;
    std::lock_guard<std::mutex> g(lock);
    // Items are numbered in the order of adding, so q1 is item 2, q2 is item 3 and q3 is item 4.
    // The first two runs, done and active, are cut off.
    EXPECT_EQ(ran.mid(2), (QStringList{item(3), item(2), item(4)}));
}

TEST_F(BatchPanel, DeleteTakesQueuedAndFinishedRowsButNotTheActiveOne)
{
    PanoVideoDef open;
    project("clip", &open);
    for (const char* name : {"done", "active", "kept", "dropped"}) {
        open.setOutputFile(dir.filePath(name));
        panel->addRenderJob(open);
    }
    allowed = 1;
    runUntil([&] { return state(0) == 2 && state(1) == 1; });

    list()->setCurrentRow(1);
    // Deleting the active row must do nothing, and Stop is the way to end that job. The flush
    // gives a delayed removal the chance to show.
    list()->deleteAction()->trigger();
    flush();
    EXPECT_EQ(list()->count(), 4) << "the active row stays";

    list()->setCurrentRow(3);
    panel->toolButtonRemoveProjects->click();  // released(), queued
    flush();
    ASSERT_EQ(list()->count(), 3);
    EXPECT_EQ(pendingTips(), QStringList{"kept.mp4"});
    EXPECT_TRUE(QFileInfo::exists(item(3))) << "a removed waiting job keeps its item";

    // Removing a finished row moves the rows below it up by one: the active job is row 0 from here
    // on and the kept one row 1.
    list()->setCurrentRow(0);
    list()->deleteAction()->trigger();
    flush();
    ASSERT_EQ(list()->count(), 2);
    EXPECT_EQ(row(0)->text(), QStringLiteral("active.mp4"));

    allowed = 1 << 20;
    runUntil([&] { return idle() && state(1) == 2; });
    EXPECT_TRUE(showsIcon(0, "UI:check_on.png"));
    EXPECT_TRUE(showsIcon(1, "UI:check_on.png"));
    std::lock_guard<std::mutex> g(lock);
    // Item 3 belonged to the removed job; its file is still there but was not run.
    EXPECT_EQ(ran, (QStringList{item(0), item(1), item(2)})) << "the removed job never ran";
}

TEST_F(BatchPanel, ProjectsAddedByTheUserWaitForStart)
{
    const QString first = project("first");
    const QString second = project("second");
    QFile damaged(dir.filePath("damaged.vvpj"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("garbage");
    damaged.close();
    // A project whose clip cannot be read any more.
    const QString unreadable = project("unreadable");
    // Removed after saving, so the project file itself is sound and only its clip is missing.
    ASSERT_TRUE(QFile::remove(dir.filePath("unreadable/b.mp4")));
    // What the loader says of both.
    QStringList reasons;
    // Loads each file directly first, so the panel's messages can be compared with the loader's
    // exact reasons.
    for (const QString& file : {damaged.fileName(), unreadable}) {
        PanoVideoDef reference;
        EXPECT_EQ(reference.loadProject(file), 0);
        reasons << reference.lastLoadError;
    }
    EXPECT_TRUE(reasons[1].contains(dir.filePath("unreadable/b.mp4"))) << reasons[1].toStdString();

    ZSettingsManager& store = globalSettingsManager();
    const QString key = QStringLiteral("application/folders/rendering");
    // The store is shared by the whole process, so the old folder is kept here and written back
    // once the dialog has been checked.
    const QString savedFolder = store.getString(key, QString());
    store.setValue(key, dir.filePath("start"));
    zui::FileDialogRequest asked;
    zui::setFilesDialogHandler([&](const zui::FileDialogRequest& r) {
        asked = r;
        // Good and bad files are mixed and not in alphabetical order: a bad one must not end the
        // adding, and the rows must keep the order of the choice.
        return QStringList{second, damaged.fileName(), unreadable, first};
    });
    panel->toolButtonAddProjects->click();
    EXPECT_EQ(asked.caption, QStringLiteral("Open project files"));
    EXPECT_EQ(asked.filter, QStringLiteral("Project files (*.vvpj)"));
    EXPECT_EQ(asked.directory, dir.filePath("start"));
    // The folder of the first file chosen is remembered for the next time, not that of the last.
    EXPECT_EQ(store.getString(key, QString()), dir.filePath("second"));
    store.setValue(key, savedFolder);

    // The files that do not load are refused, each named with the loader's reason.
    ASSERT_EQ(list()->count(), 2);
    EXPECT_EQ(row(0)->text(), QStringLiteral("second.mp4"));
    EXPECT_EQ(row(1)->text(), QStringLiteral("first.mp4"));
    EXPECT_EQ(panel->batchManager()->currentBatch(), nullptr);
    EXPECT_EQ(errors, (QStringList{QStringLiteral("The project %1 was not added to the batch queue: %2")
                                       .arg(damaged.fileName(), reasons[0]),
                                   QStringLiteral("The project %1 was not added to the batch queue: %2")
                                       .arg(unreadable, reasons[1])}));
    errors.clear();
    // Refused files must not leave a copy in the queue folder either, or it would be offered at
    // the next start.
    EXPECT_TRUE(QFileInfo::exists(item(0)) && QFileInfo::exists(item(1)) && !QFileInfo::exists(item(2)));

    // Drops of project files only.
    auto mime = [](const QStringList& files) {
        auto* m = new QMimeData;
        QList<QUrl> urls;
        for (const QString& f : files)
            urls << QUrl::fromLocalFile(f);
        m->setUrls(urls);
        return m;
    };
    struct Case
    {
        QStringList files;
        bool enter, move, drop;
    };
    // Entering goes by the first file, whatever the case of its suffix. Moving and dropping need
    // the whole list to be projects, so the first case may enter but is refused after that.
    const std::vector<Case> cases = {
        {{dir.filePath("X.VVPJ"), dir.filePath("clip.mp4")}, true, false, false},
        {{dir.filePath("clip.mp4"), dir.filePath("x.vvpj")}, false, false, false},
        {{first, second}, true, true, true},
    };
    for (const Case& c : cases) {
        std::unique_ptr<QMimeData> data(mime(c.files));
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        // Starts out as not accepted, so that an accepted event can only be the panel's doing.
        enter.ignore();
        QApplication::sendEvent(panel.get(), &enter);
        EXPECT_EQ(enter.isAccepted(), c.enter) << c.files.join(' ').toStdString();
        if (c.enter) {
            EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
        }
        QDragMoveEvent move(QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(panel.get(), &move);
        EXPECT_EQ(move.isAccepted(), c.move) << c.files.join(' ').toStdString();
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        drop.ignore();
        QApplication::sendEvent(panel.get(), &drop);
        EXPECT_EQ(drop.isAccepted(), c.drop) << c.files.join(' ').toStdString();
    }
    // The third case alone added rows: two from the dialog and two from the drop, in the order of
    // the dropped list. They wait for Start like the others.
    ASSERT_EQ(list()->count(), 4);
    EXPECT_EQ(row(2)->text(), QStringLiteral("first.mp4"));
    EXPECT_EQ(row(3)->text(), QStringLiteral("second.mp4"));
    EXPECT_EQ(panel->batchManager()->currentBatch(), nullptr);

    panel->toolButtonStart->click();
    EXPECT_EQ(state(0), 1);
    allowed = 1 << 20;
    runUntil([&] { return idle() && state(3) == 2; });
}

TEST_F(BatchPanel, RowDataCrossesADataStreamAndThePanelHasNoButtons)
{
    // An invented address: it is written, read and compared as a number and must not be followed.
    Batch* job = reinterpret_cast<Batch*>(quintptr(0x123456789aULL));
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // A variant with a type of the program is stored under the type's name, so reading it back
        // needs the types and their stream operators to be registered.
        out << QVariant::fromValue(UIBatchManager::InfoAddress{1, job})
            << QVariant::fromValue(UIBatchManager::InfoLog{2, QStringLiteral("render report\nline 2")});
    }
    QDataStream in(bytes);
    QVariant address, log;
    in >> address >> log;
    ASSERT_EQ(address.userType(), qMetaTypeId<UIBatchManager::InfoAddress>());
    EXPECT_EQ(address.value<UIBatchManager::InfoAddress>().state, 1);
    EXPECT_EQ(address.value<UIBatchManager::InfoAddress>().batch, job);
    ASSERT_EQ(log.userType(), qMetaTypeId<UIBatchManager::InfoLog>());
    EXPECT_EQ(log.value<UIBatchManager::InfoLog>().state, 2);
    EXPECT_EQ(log.value<UIBatchManager::InfoLog>().log, QStringLiteral("render report\nline 2"));
    // Each type must be found under its short and its full name, since a stored name is looked up
    // as written.
    for (const char* name : {"InfoAddress", "InfoLog", "UIBatchManager::InfoAddress", "UIBatchManager::InfoLog",
                             "QList<Batch*>"})
        EXPECT_NE(QMetaType::type(name), QMetaType::UnknownType) << name;
    // The stored layout: 32-bit state, then the 64-bit address.
    QByteArray raw;
    {
        QDataStream out(&raw, QIODevice::WriteOnly);
        out << UIBatchManager::InfoAddress{1, job};
    }
    // The stream writes the highest byte first: 00000001 is the state, and the sixteen digits
    // after it are the address 0x123456789a filled up with zeros.
    EXPECT_EQ(raw.toHex(), QByteArray("00000001000000123456789a"));

    EXPECT_EQ(panel->standardButtons(), QDialogButtonBox::StandardButtons());
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Batch renderer"));
    panel->resize(300, 601);
    flush();
    EXPECT_EQ(panel->textBrowser->maximumHeight(), 200);
    // Unlike "GPU", which is replaced by the name in the settings, this device is shown as given;
    // an empty name clears the label.
    panel->setRenderingDevice(QStringLiteral("CPU"));
    EXPECT_EQ(panel->labelRenderer->text(), QStringLiteral("Rendering on CPU"));
    panel->setRenderingDevice(QString());
    EXPECT_TRUE(panel->labelRenderer->text().isEmpty());
}

} // namespace

#include "BatchQueuePanelTest.moc"
