// The main window opening project files, taking video lists and dropped files, and rebuilding
// its input players, on real clips made by ffmpeg (Xvfb, Mesa's software renderer). Message
// boxes are answered through the dialog seam, which keeps their texts.

#include "app/tests/gl/WindowPicture.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowHelp.h"
#include "mainwindow/UIMissingFiles.h"

#include "app/tests/ChapterClips.h"
#include "app/tests/MainWindowFixture.h"
#include "app/tests/WarningRecorder.h"

#include "batch/UIBatchManager.h"
#include "history/UIHistory.h"
#include "panels/UIAdvancedSplitter.h"
#include "panels/UIInputVideos.h"
#include "panels/UIStitchAsSettings.h"
#include "panels/UIVideoSync.h"
#include "preview/UIPreview.h"
#include "render/UIRenderSettings.h"
#include "settings/ApplicationSettings.h"

#include "gpu/GpuRenderer.h"
#include "jobs/BatchManager.h"
#include "jobs/PanoVideo.h"
#include "players/LibVlcSettings.h"
#include "players/ZuiFrameVideoPlayerVlc.h"
#include "players/ZuiWidgetSequencePlayer.h"
#include "players/ZuiWidgetVideoPlayerVlc.h"
#include "project/CompanionFiles.h"
#include "project/PanoVideoDatas.h"
#include "records/ImageDef.h"
#include "VideoKernel.h"
#include "ZException.h"
#include "ZQuaternion.h"
#include "decode/ZVideoDecoderPipeline.h"
#include "ZSettingsManager.h"
#include "ZuiDialogSeam.h"
#include "ZuiInitialize.h"

#include "ZVideo/tests/FfmpegClips.h"
#include "testing/TestSupport.h"
#include "testing/UnicodeText.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QQuickView>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUndoCommand>
#include <QUndoStack>
#include <QUrl>
#include <QWindow>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>

struct IntakeInspector
{
    explicit IntakeInspector(MainWindow& w) : w(w) {}
    MainWindow& w;
    const QMap<QString, VideoPlayerEntry>& players() { return w.players; }
    const QStringList& shown() { return w.shownVideos; }
    const QStringList& requested() { return w.requestedVideos; }
    QWidget* firstPlayer() { return w.firstPlayer; }
    QString& projectFile() { return w.projectFile; }
    CtrlTimeLine& timeline() { return w.timeline; }
    UIHistory* history() { return w.historyPanel; }
    UIInputVideos* inputs() { return w.inputVideosPanel; }
    UIVideoSync* sync() { return w.videoSyncPage; }
    // Whether both synchronisation buttons are enabled.
    bool syncButtons()
    {
        return w.videoSyncPage->pushButtonAudioSync->isEnabled() && w.videoSyncPage->pushButtonVisualSync->isEnabled();
    }
    UIPreview* preview() { return w.previewPanel; }
    QQuickView* view() { return w.timelineView; }
    // The input-video panel's label shown instead of players.
    QWidget* placeholder() { return w.inputVideosPanel->findChild<QLabel*>(QStringLiteral("biglabel")); }
    MainWindowForm& ui() { return w.ui; }
    // What a load enables: the stitch request, the synchronisation buttons and the preview
    // group of the synchronisation page, rendering, the preview's Edit button.
    std::vector<bool> controls()
    {
        return {w.stitchAsPage->pushButtonStitch->isEnabled(), syncButtons(),
                w.videoSyncPage->groupBoxPreview->isEnabled(), w.ui.actionRender->isEnabled(),
                w.previewPanel->findChild<QPushButton*>(QStringLiteral("pushButtonEdit"))->isEnabled()};
    }
    void remember(const QString& file) { w.cleanRecentFile(file); }
    QAction* recentEntry(const QString& file)
    {
        for (QAction* a : w.ui.actionRecentFiles->menu()->actions())
            if (a->data().toString() == file)
                return a;
        return nullptr;
    }
    QStringList recentFiles()
    {
        QStringList files;
        for (QAction* a : w.ui.actionRecentFiles->menu()->actions())
            files << a->data().toString();
        return files;
    }
    QUndoStack* stack() { return w.historyPanel->undoStack(); }
    PanoVideo* batchJob() { return w.batchPanel->batchManager()->job(); }
    void dragEnter(QDragEnterEvent* e) { w.dragEnterEvent(e); }
    void drop(QDropEvent* e) { w.dropEvent(e); }

    VideoStitcherPreview& stitcher() { return w.stitcherPreview; }
    ZuiWidgetVideoPlayerVlc* vlc(const QString& file)
    {
        return qobject_cast<ZuiWidgetVideoPlayerVlc*>(w.players.value(file).player);
    }
};

namespace {

// A box the window showed.
struct Box
{
    QMessageBox::Icon icon;
    QWidget* parent;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    bool operator==(const Box& o) const
    {
        return icon == o.icon && parent == o.parent && title == o.title && text == o.text && buttons == o.buttons;
    }
};

void PrintTo(const Box& b, std::ostream* os)
{
    *os << "{icon " << int(b.icon) << ", parent " << b.parent << ", \"" << b.title.toStdString() << "\", \""
        << b.text.toStdString() << "\", buttons " << int(b.buttons) << '}';
}

// Counts the Escape key presses that reach the widget it filters.
class EscapeCounter : public QObject
{
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape)
            ++count;
        return false;
    }
};

// One undoable edit that changes nothing.
class NoEdit : public QUndoCommand
{
public:
    NoEdit() : QUndoCommand(QStringLiteral("edit")) {}
};

class MainWindowIntakeTest : public MainWindowFixture
{
protected:
    // The projects are written under this version; older ones are made by rewriting it.
    MainWindowIntakeTest() : MainWindowFixture(KernelName{QStringLiteral("App 2.6"), QStringLiteral("2.6.2.0")}) {}
    static void SetUpTestSuite()
    {
        MainWindowFixture::SetUpTestSuite();
        clips = new QTemporaryDir;
        ASSERT_TRUE(clips->isValid());
        // Two 15-s clips at 25 fps, a 1-s clip at 25 fps and one at 30000/1001.
        for (const char* name : {"a.mp4", "b.mp4"})
            ASSERT_TRUE(zclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=15", "-c:v",
                                           "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                           clips->filePath(name)}));
        ASSERT_TRUE(zclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v",
                                       "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                       clips->filePath("short.mp4")}));
        ASSERT_TRUE(zclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30000/1001:duration=1", "-c:v",
                                       "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                       clips->filePath("ntsc.mp4")}));
    }
    static void TearDownTestSuite()
    {
        delete clips;
        clips = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(MainWindowFixture::SetUp());
        forgetWindowLayout();
        globalSettingsManager().setValue(QStringLiteral("application/recentFiles"), QStringList());
        // Boxes opened without the seam are closed and kept too.
        closer.setInterval(10);
        QObject::connect(&closer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxes.push_back({box->icon(), box->parentWidget(), box->windowTitle(), box->text(),
                                 box->standardButtons()});
                box->reject();
            }
        });
        closer.start();
        zui::setMessageBoxHandler([this](const zui::MessageBoxRequest& r) {
            boxes.push_back({r.icon, r.parent, r.title, r.text, r.buttons});
            return answers.isEmpty() ? QMessageBox::Ok : answers.takeFirst();
        });
        // The missing-files dialog, answered by the test (rejected unless it says otherwise).
        setMainWindowDialogRunner([this](QDialog& dialog) {
            auto* missing = qobject_cast<UIMissingFiles*>(&dialog);
            if (!missing) {
                ADD_FAILURE() << "unexpected dialog " << dialog.objectName().toStdString();
                return int(QDialog::Rejected);
            }
            EXPECT_EQ(dialog.parentWidget(), window.get());
            QStringList rows;
            for (int row = 0; row < missing->table()->rowCount(); ++row)
                rows << missing->table()->item(row, 0)->text();
            missingDialogs << rows;
            return answerMissing ? answerMissing(*missing) : int(QDialog::Rejected);
        });
    }
    void TearDown() override
    {
        MainWindowFixture::TearDown();
        zui::setMessageBoxHandler({});
        zui::setFileDialogHandler({});
        setMainWindowDialogRunner({});
        PanoVideoDef::setVideoProbe({});
    }
    IntakeInspector build()
    {
        window = std::make_unique<MainWindow>();
        window->resize(1400, 900);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return IntakeInspector(*window);
    }

    static QString clip(const char* name) { return clips->filePath(QLatin1String(name)); }
    QString copyOf(const char* name, const QString& as)
    {
        const QString path = data.filePath(as);
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(QFile::copy(clip(name), path));
        return path;
    }

    // A project written by the document's writer over the videos, at the position, the second
    // video delayed by 40 ms; extra changes the document before it is written.
    QString writeProject(const QString& name, QStringList videos, qint64 position = 12000,
                         const std::function<void(PanoVideoDef&)>& extra = {})
    {
        PanoVideoDef doc;
        EXPECT_EQ(doc.setVideos(videos), 0);
        if (videos.size() > 1)
            doc.videoSet.videos[videos[1]].dt = 40;
        if (extra)
            extra(doc);
        doc.position = position;
        const QString path = data.filePath(name);
        EXPECT_TRUE(doc.saveProject(path)) << doc.lastSaveError.toStdString();
        return path;
    }
    // A reference panorama of the videos' frame pictures.
    static void addPanorama(PanoVideoDef& doc, const QStringList& videos)
    {
        for (const QString& video : videos) {
            const QString picture = frameImageName(video, 0);
            QImage frame(160, 120, QImage::Format_RGB888);
            frame.fill(Qt::darkCyan);
            ASSERT_TRUE(frame.save(picture, "JPG"));
            ImageDef* record = nullptr;
            ASSERT_TRUE(ImageDef::fromPath(picture, record, false));
            doc.panoDef.pictures.append(record);
        }
    }
    static void rewrite(const QString& path, const QByteArray& from, const QByteArray& to)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QByteArray bytes = f.readAll();
        f.close();
        ASSERT_TRUE(bytes.contains(from)) << bytes.toStdString();
        bytes.replace(from, to);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    void expectEmptyProject(IntakeInspector& w)
    {
        EXPECT_TRUE(window->document()->getVideoFiles().isEmpty());
        EXPECT_TRUE(w.players().isEmpty());
        EXPECT_TRUE(w.shown().isEmpty());
        EXPECT_TRUE(w.projectFile().isEmpty());
        EXPECT_EQ(w.history()->emptyLabel(), QStringLiteral("New project"));
    }

    static QTemporaryDir* clips;
    std::vector<Box> boxes;
    // The answers to the window's boxes, in order; Ok once they run out.
    QList<QMessageBox::StandardButton> answers;
    QTimer closer;
    // The rows of every missing-files dialog shown, and how the next is answered.
    QList<QStringList> missingDialogs;
    std::function<int(UIMissingFiles&)> answerMissing;
    // The error box of a failed load.
    Box error(const QString& text, QMessageBox::StandardButtons buttons = QMessageBox::Ok) const
    {
        return {QMessageBox::Warning, window.get(), QStringLiteral("Error"), text, buttons};
    }
};

QTemporaryDir* MainWindowIntakeTest::clips = nullptr;

} // namespace

TEST_F(MainWindowIntakeTest, LoadingRestoresPositionAndEveryPlayersDelay)
{
    IntakeInspector w = build();
    const QString a = copyOf("a.mp4", "clips/a.mp4"), b = copyOf("b.mp4", "clips/b.mp4");
    const QString file = writeProject("trip.vvpj", {a, b});

    EXPECT_TRUE(window->loadProject(file));
    EXPECT_TRUE(missingDialogs.isEmpty());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(w.shown(), (QStringList{a, b}));
    ASSERT_EQ(w.players().size(), 2);
    EXPECT_EQ(w.firstPlayer(), w.players().value(a).player);
    for (const auto& [path, delay] : {std::pair<QString, int>{a, 0}, {b, 40}}) {
        ZuiWidgetVideoPlayerVlc* player = w.vlc(path);
        ASSERT_NE(player, nullptr) << path.toStdString();
        EXPECT_EQ(player->objectName(), QStringLiteral("playerWidget"));
        EXPECT_EQ(player->size(), QSize(300, 300));
        EXPECT_EQ(player->getSeekOffset(), delay);
        // Sought to the saved position through the delay and the player's frame offset.
        EXPECT_EQ(player->lastSetTime(), 12000 + delay + player->frameOffset());
        EXPECT_EQ(w.players().value(path).delay, delay);
        EXPECT_EQ(w.players().value(path).length, qint64(window->document()->getVideoDuration(path)));
        // Escape stays on the frame only, disabled until the frame is shown full screen.
        EXPECT_TRUE(player->frame()->actions().contains(player->fullscreenAction()));
        EXPECT_FALSE(player->actions().contains(player->fullscreenAction()));
        EXPECT_FALSE(window->actions().contains(player->fullscreenAction()));
        EXPECT_FALSE(player->fullscreenAction()->isEnabled());
    }
    EXPECT_EQ(w.timeline().position(), 12000);
    EXPECT_EQ(window->document()->getPosition(), 12000);
    // The shortest usable length: the delayed clip's, less one millisecond.
    EXPECT_EQ(w.timeline().duration(), qint64(window->document()->getVideoDuration(b)) - 40 - 1);
    EXPECT_EQ(w.history()->emptyLabel(), QStringLiteral("Load project"));
    EXPECT_TRUE(w.history()->isClean());
    EXPECT_EQ(w.projectFile(), file);
    EXPECT_EQ(w.recentFiles(), QStringList{file});
    EXPECT_TRUE(window->windowTitle().endsWith(QStringLiteral(" - trip.vvpj"))) << window->windowTitle().toStdString();
    EXPECT_TRUE(window->form().groupBoxPano->isEnabled());
    EXPECT_TRUE(w.inputs()->isVisibleTo(window.get()));

    // Each paused player shows the picture of its time once its decode has arrived.
    for (const QString& path : {a, b}) {
        ZuiWidgetVideoPlayerVlc* player = w.vlc(path);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !player->isFetchingPicture() && !player->frame()->image().isNull(); },
                                    10000))
            << path.toStdString();
        const QImage shown = player->frame()->image();
        EXPECT_NE(shown.pixel(shown.width() / 2, shown.height() / 2) & 0xffffff, 0u) << path.toStdString();
    }
    QApplication::processEvents();

    // The timeline is a window of its own inside the main window, which the widgets' own
    // painting leaves out. A swapped frame reaches the screen some time later (the X server
    // shows it when it gets to it), so the screen is read until it shows the two clips' tracks:
    // the scene's area drawn, not a flat background.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.view()->isExposed(); }, 10000));
    w.view()->update();
    const QRect scene(window->mapFromGlobal(w.view()->mapToGlobal(QPoint(0, 0))), w.view()->size());
    ASSERT_TRUE(window->rect().contains(scene));
    int colours = 0;
    const auto tracksOnScreen = [&] {
        const QImage screen = window->screen()->grabWindow(window->winId()).toImage();
        if (!screen.rect().contains(scene))
            return false;
        QSet<QRgb> seen;
        for (int y = scene.top(); y <= scene.bottom(); y += 2)
            for (int x = scene.left(); x <= scene.right(); x += 2)
                seen.insert(screen.pixel(x, y));
        colours = seen.size();
        return colours > 8;
    };
    EXPECT_TRUE(QTest::qWaitFor(tracksOnScreen, 30000)) << "the timeline is blank on the screen: " << colours
                                                        << " colours";
    EXPECT_TRUE(windowPicture(window.get()).save(ztest::reviewPath(QStringLiteral("main-window-two-clips.png"))));
}

TEST_F(MainWindowIntakeTest, ALoadEnablesWhatTheProjectAllows)
{
    struct Case
    {
        const char* name;
        bool panorama;
        // Stitch request, synchronisation buttons, synchronisation preview, render, preview edit.
        std::vector<bool> controls;
    };
    const Case cases[] = {
        {"two videos", false, {true, true, false, false, false}},
        {"two videos and their panorama", true, {true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IntakeInspector w = build();
        boxes.clear();
        const QString folder = QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_'));
        const QString a = copyOf("short.mp4", folder + "/a.mp4"), b = copyOf("short.mp4", folder + "/b.mp4");
        const QString file = writeProject(folder + ".vvpj", {a, b}, 0, [&](PanoVideoDef& doc) {
            if (c.panorama)
                addPanorama(doc, {a, b});
        });
        ASSERT_TRUE(window->loadProject(file));
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(window->document()->hasPanorama(), c.panorama);
        EXPECT_EQ(w.controls(), c.controls);
        EXPECT_EQ(w.preview()->isVisibleTo(window.get()), c.panorama);
        window.reset();
    }
}

TEST_F(MainWindowIntakeTest, ReopeningAnEditedProjectAsksFirst)
{
    IntakeInspector w = build();
    const QString a = copyOf("short.mp4", "r/a.mp4"), b = copyOf("short.mp4", "r/b.mp4");
    const QString other = writeProject("other.vvpj", {a, b}, 0);
    const QString file = writeProject("trip.vvpj", {a, b}, 0);
    ASSERT_TRUE(window->loadProject(other));
    ASSERT_TRUE(window->loadProject(file));
    const Box prompt{QMessageBox::Warning, window.get(), QStringLiteral("Warning"),
                     QStringLiteral("Do you want to save changes?"),
                     QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel};

    // Cancel keeps the edited project as it is, and the call is no failure.
    w.stack()->push(new NoEdit);
    QPointer<QWidget> first = w.firstPlayer();
    answers = {QMessageBox::Cancel};
    EXPECT_TRUE(window->loadProject(file));
    EXPECT_EQ(boxes, std::vector<Box>{prompt});
    EXPECT_EQ(w.stack()->count(), 1);
    EXPECT_FALSE(w.history()->isClean());
    EXPECT_EQ(w.firstPlayer(), first.data());
    EXPECT_EQ(w.projectFile(), file);
    EXPECT_EQ(w.recentFiles(), (QStringList{file, other}));

    // No drops the edit and opens the file again.
    boxes.clear();
    answers = {QMessageBox::No};
    EXPECT_TRUE(window->loadProject(file));
    EXPECT_EQ(boxes, std::vector<Box>{prompt});
    EXPECT_EQ(w.stack()->count(), 0);
    EXPECT_TRUE(w.history()->isClean());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(w.players().size(), 2);
    EXPECT_EQ(w.projectFile(), file);
}

TEST_F(MainWindowIntakeTest, MovedVideosAreLocatedInTheDialogOrTheLoadFails)
{
    IntakeInspector w = build();
    const QString a = copyOf("a.mp4", "old/a.mp4"), b = copyOf("b.mp4", "old/b.mp4");
    const QString file = writeProject("trip.vvpj", {a, b});
    const QString movedA = data.filePath("new/a.mp4"), movedB = data.filePath("new/b.mp4");
    QDir().mkpath(data.filePath("new"));
    ASSERT_TRUE(QFile::rename(a, movedA));
    ASSERT_TRUE(QFile::rename(b, movedB));
    const QString other = data.filePath("other.vvpj");
    w.remember(other);
    w.remember(file);
    // The box names the first video that is not found.
    const Box notFound = error(QStringLiteral("Videos not found\nThe video %1 does not exist").arg(a), QMessageBox::Cancel);

    // Rejected: the videos are not found and nothing of the project stays.
    EXPECT_FALSE(window->loadProject(file));
    EXPECT_EQ(missingDialogs, QList<QStringList>{(QStringList{a, b})});
    EXPECT_EQ(boxes, std::vector<Box>{notFound});
    expectEmptyProject(w);

    // The same from the recent-file list: its entry goes, the others stay.
    boxes.clear();
    QAction* entry = w.recentEntry(file);
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(missingDialogs.size(), 2);
    EXPECT_EQ(boxes, std::vector<Box>{notFound});
    EXPECT_EQ(w.recentFiles(), QStringList{other});
    expectEmptyProject(w);

    // Located: the first through its file chooser in the new folder, the second follows, OK.
    boxes.clear();
    QStringList captions;
    zui::setFileDialogHandler([&](const zui::FileDialogRequest& r) {
        captions << r.caption;
        return movedA;
    });
    answerMissing = [&](UIMissingFiles& dialog) {
        QPushButton* ok = dialog.buttons()->button(QDialogButtonBox::Ok);
        EXPECT_FALSE(ok->isEnabled());
        qobject_cast<QPushButton*>(dialog.table()->cellWidget(0, 1))->click();
        EXPECT_EQ(dialog.table()->item(0, 0)->text(), movedA);
        EXPECT_EQ(dialog.table()->item(1, 0)->text(), movedB);
        EXPECT_TRUE(ok->isEnabled());
        ok->click();
        return dialog.result();
    };
    EXPECT_TRUE(window->loadProject(file));
    EXPECT_EQ(captions, QStringList{QStringLiteral("Locate missing file:") + a});
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(w.shown(), (QStringList{movedA, movedB}));
    ASSERT_NE(w.vlc(movedB), nullptr);
    EXPECT_EQ(w.vlc(movedB)->getSeekOffset(), 40);
    EXPECT_EQ(w.timeline().position(), 12000);
    EXPECT_EQ(w.projectFile(), file);
    EXPECT_EQ(w.recentFiles(), (QStringList{file, other}));
    // The relocation changed the project: the history says so.
    EXPECT_EQ(w.history()->emptyLabel(), QStringLiteral("Load and update project"));
}

// The sound clip rig1.mp4 of a project whose rig2.mp4 was moved with its frame picture to a
// folder whose path sorts before the project's, and found again in the missing-file dialog: the
// render settings' sound source reads rig1.mp4 after the load, after a save and a new load,
// through a change of the videos, its undo (back to the located clips) and its redo.
TEST_F(MainWindowIntakeTest, ALocatedClipLeavesTheSoundSourceAsItWas)
{
    IntakeInspector w = build();
    const QString rig1 = copyOf("a.mp4", "rig/rig1.mp4"), rig2 = copyOf("b.mp4", "rig/rig2.mp4"),
                  rig3 = copyOf("a.mp4", "rig/rig3.mp4");
    const QString file = writeProject("rig/rig.vvpj", {rig1, rig2, rig3}, 12000, [&](PanoVideoDef& doc) {
        addPanorama(doc, {rig1, rig2, rig3});
        doc.setAudio(0);
    });
    const QString moved = data.filePath("a_moved/rig2.mp4");
    QDir().mkpath(data.filePath("a_moved"));
    ASSERT_TRUE(QFile::rename(rig2, moved));
    ASSERT_TRUE(QFile::rename(rig2 + ".jpg", moved + ".jpg"));

    zui::setFileDialogHandler([&](const zui::FileDialogRequest&) { return moved; });
    answerMissing = [&](UIMissingFiles& dialog) {
        qobject_cast<QPushButton*>(dialog.table()->cellWidget(0, 1))->click();
        dialog.buttons()->button(QDialogButtonBox::Ok)->click();
        return dialog.result();
    };
    // The sound source the render settings page of the window's project shows.
    const auto soundSource = [&] {
        UIRenderSettings page(window->document(), window.get());
        auto* combo = page.findChild<QComboBox*>(QStringLiteral("comboBoxAudioSource"));
        return combo ? combo->currentText() : QStringLiteral("no sound source");
    };

    ASSERT_TRUE(window->loadProject(file));
    EXPECT_EQ(missingDialogs, QList<QStringList>{QStringList{rig2}});
    ASSERT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    ASSERT_EQ(window->document()->getVideoFiles(), (QStringList{moved, rig1, rig3}));
    EXPECT_EQ(soundSource(), QStringLiteral("rig1.mp4"));

    window->on_actionSaveProject_triggered();
    ASSERT_TRUE(window->loadProject(file));
    EXPECT_EQ(missingDialogs.size(), 1);
    ASSERT_EQ(window->document()->getVideoFiles(), (QStringList{moved, rig1, rig3}));
    EXPECT_EQ(soundSource(), QStringLiteral("rig1.mp4"));

    window->onDragVideo({rig1, rig3});
    ASSERT_EQ(w.stack()->count(), 1);
    EXPECT_EQ(soundSource(), QStringLiteral("rig1.mp4"));
    w.stack()->undo();
    ASSERT_EQ(window->document()->getVideoFiles(), (QStringList{moved, rig1, rig3}));
    EXPECT_EQ(w.shown(), (QStringList{moved, rig1, rig3}));
    EXPECT_EQ(soundSource(), QStringLiteral("rig1.mp4"));
    w.stack()->redo();
    ASSERT_EQ(window->document()->getVideoFiles(), (QStringList{rig1, rig3}));
    EXPECT_EQ(soundSource(), QStringLiteral("rig1.mp4"));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(MainWindowIntakeTest, FailedLoadsExplainThemselvesAndLeaveAnEmptyProject)
{
    // Whatever the refusal, it names the project.
    const QString failed = QStringLiteral("Opening project '{file}' failed.");
    struct Case
    {
        const char* name;
        std::function<QString()> make;
        QString text;
    };
    const QList<Case> cases{
        {"unreadable", [this] { return data.filePath("absent.vvpj"); },
         failed + QStringLiteral("\nCannot open %1: No such file or directory").arg(data.filePath("absent.vvpj"))},
        {"not xml",
         [this] {
             const QString path = data.filePath("junk.vvpj");
             QFile f(path);
             f.open(QIODevice::WriteOnly);
             f.write("<project");
             return path;
         },
         failed + QStringLiteral("\nunexpected end of file (line 1, column 9)")},
        {"frame picture its reader refuses",
         [this] {
             const QStringList videos{copyOf("a.mp4", "p/a.mp4"), copyOf("b.mp4", "p/b.mp4")};
             const QString path =
                 writeProject("damaged.vvpj", videos, 0, [&](PanoVideoDef& doc) { addPanorama(doc, videos); });
             QFile picture(frameImageName(videos[1], 0));
             // The record made for the project goes: the reader meets the file as it is now.
             ImageDef::ReleasePath(picture.fileName());
             picture.open(QIODevice::WriteOnly | QIODevice::Truncate);
             picture.write(QByteArray(64, 'x'));
             return path;
         },
         QStringLiteral("Videos not found\n{folder}/p/b.mp4.jpg: ")},
        {"corrupted",
         [this] {
             const QString path = writeProject("bad.vvpj", {copyOf("a.mp4", "c/a.mp4"), copyOf("b.mp4", "c/b.mp4")});
             // A camera transition naming a camera the panorama does not have.
             rewrite(path, "</videos>",
                     "</videos><cameraTransitions><transition start=\"0\" end=\"0\"><cameras><camera/></cameras>"
                     "</transition></cameraTransitions>");
             return path;
         },
         failed + QStringLiteral("\nProject file seems corrupted.")},
        {"reader throws",
         [this] {
             const QString path = writeProject("throws.vvpj", {copyOf("a.mp4", "t/a.mp4"), copyOf("b.mp4", "t/b.mp4")});
             PanoVideoDef::setVideoProbe([](const QString&) -> VideoFileInfo {
                 throw ZException(QStringLiteral("probe broke"), QStringLiteral("here"));
             });
             return path;
         },
         failed + QStringLiteral("\nprobe broke")},
        // A clip given where a project is expected (the window started with clips as its
        // arguments): named as no project, not what XML makes of its bytes.
        {"a video", [this] { return copyOf("a.mp4", "v/a.mp4"); },
         failed + QStringLiteral("\nThe file '{file}' is not a project: a project is a .vvpj file of XML text")},
        // The sample project cut off as a failed copy leaves it: where its text breaks.
        {"cut off",
         [this] {
             QFile sample(QStringLiteral(ZEVRA_SAMPLES_DIR "/video/rig/rig.vvpj"));
             EXPECT_TRUE(sample.open(QIODevice::ReadOnly));
             const QString path = data.filePath("cut/rig.vvpj");
             QDir().mkpath(QFileInfo(path).absolutePath());
             QFile cut(path);
             EXPECT_TRUE(cut.open(QIODevice::WriteOnly));
             cut.write(sample.read(131000));
             return path;
         },
         failed + QStringLiteral("\nunexpected end of file (line 943, column 56694)")},
        {"an encoding that cannot be read",
         [this] {
             const QString path = writeProject("klingon.vvpj", {copyOf("a.mp4", "k/a.mp4"), copyOf("b.mp4", "k/b.mp4")});
             rewrite(path, "encoding=\"UTF-8\"", "encoding=\"x-mac-klingon\"");
             return path;
         },
         failed + QStringLiteral("\nThe document's XML declaration names an encoding that cannot be read "
                                 "(\"x-mac-klingon\").")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IntakeInspector w = build();
        boxes.clear();
        const QString file = c.make();
        EXPECT_FALSE(window->loadProject(file));
        PanoVideoDef::setVideoProbe({});
        // A refused picture: its path, then its reader's reason, whatever the reader's words.
        if (c.text.endsWith(QLatin1String(": "))) {
            QString expected = c.text;
            expected.replace(QLatin1String("{folder}"), QFileInfo(file).absolutePath());
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_TRUE(boxes[0].text.startsWith(expected)) << boxes[0].text.toStdString();
            EXPECT_GT(boxes[0].text.size(), expected.size() + 5) << boxes[0].text.toStdString();
            // The path is said once, before the reason.
            EXPECT_EQ(boxes[0].text.count(QLatin1String("b.mp4.jpg")), 1) << boxes[0].text.toStdString();
        } else {
            EXPECT_EQ(boxes, std::vector<Box>{error(QString(c.text).replace(QLatin1String("{file}"), file))});
        }
        expectEmptyProject(w);
        window.reset();
    }
}

// A project its user's editor saved in ISO-8859-1 or windows-1252, as its XML declaration says,
// over clips whose names those encodings write in their own bytes: it loads with those clips,
// without a word. The bytes are written from the text's code points.
TEST_F(MainWindowIntakeTest, AProjectSavedInTheEncodingItDeclaresLoads)
{
    const struct
    {
        const char* encoding;
        bool windows1252;
        const char* folder;
    } cases[] = {{"ISO-8859-1", false, "rig\u00E9 \u00C0"}, {"windows-1252", true, "rig\u00E9 \u20AC\u0153"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        IntakeInspector w = build();
        boxes.clear();
        const QString folder = QString::fromUtf8(c.folder);
        const QStringList videos{copyOf("a.mp4", folder + QStringLiteral("/rig\u00E91.mp4")),
                                 copyOf("b.mp4", folder + QStringLiteral("/rig\u00E92.mp4"))};
        const QString file = writeProject(folder + QStringLiteral("/rig\u00E9.vvpj"), videos);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(f.readAll());
        f.close();
        ASSERT_TRUE(text.startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")));
        text.replace(QStringLiteral("encoding=\"UTF-8\""), QStringLiteral("encoding=\"%1\"").arg(QLatin1String(c.encoding)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(ztest::eightBitBytes(text, c.windows1252));
        f.close();

        missingDialogs.clear();
        EXPECT_TRUE(window->loadProject(file));
        EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? std::string() : boxes[0].text.toStdString());
        EXPECT_TRUE(missingDialogs.isEmpty()) << "the clips are found where the project names them";
        EXPECT_EQ(window->document()->getVideoFiles(), videos);
        EXPECT_EQ(w.shown(), videos);
        EXPECT_EQ(w.players().size(), 2);
        EXPECT_EQ(w.projectFile(), file);
        window.reset();
    }
}

TEST_F(MainWindowIntakeTest, ProjectOfAnOldVersionWarnsAndLoads)
{
    IntakeInspector w = build();
    const QString file =
        writeProject("old.vvpj", {copyOf("a.mp4", "o/a.mp4"), copyOf("b.mp4", "o/b.mp4")}, 12000, [](PanoVideoDef& doc) {
            doc.videoSet.videos.first().motion.insert(0, ZQuaternion(1.0, 0.0, 0.0, 0.0));
        });
    rewrite(file, "\"2.6.2.0\"", "\"1.5.0.000\"");

    EXPECT_TRUE(window->loadProject(file));
    const Box warning{QMessageBox::Warning, window.get(), QStringLiteral("Warning"),
                      QStringLiteral("Stabilization has been computed with a version prior to 1.6.\n"
                                     "For compatibility reason, it has been cleared and can be recomputed."),
                      QMessageBox::Ok};
    EXPECT_EQ(boxes, std::vector<Box>{warning});
    EXPECT_TRUE(window->document()->videoSet.videos.first().motion.isEmpty());
    EXPECT_EQ(w.players().size(), 2);
    EXPECT_EQ(w.projectFile(), file);
    EXPECT_EQ(w.history()->emptyLabel(), QStringLiteral("Load and update project"));
}

TEST_F(MainWindowIntakeTest, IntakeSortsCleansAndRecordsOnlyRealChanges)
{
    IntakeInspector w = build();
    const QString a = copyOf("short.mp4", "d/e/a.mp4"), c = copyOf("short.mp4", "d/e/c.mp4");
    const QString messy = data.path() + QStringLiteral("/d//e/./c.mp4");

    window->onDragVideo({messy, a});
    EXPECT_EQ(w.shown(), (QStringList{a, c}));
    EXPECT_EQ(window->document()->getVideoFiles(), (QStringList{a, c}));
    EXPECT_EQ(w.stack()->count(), 1);
    ASSERT_EQ(w.players().size(), 2);
    EXPECT_TRUE(w.projectFile().isEmpty());
    EXPECT_TRUE(boxes.empty());
    QPointer<QWidget> first = w.players().value(a).player;

    // The same videos in another order: nothing recorded, nothing rebuilt.
    window->onDragVideo({c, a});
    EXPECT_EQ(w.stack()->count(), 1);
    EXPECT_EQ(w.players().value(a).player, first.data());

    // Undo puts back the empty set and its players go.
    w.stack()->undo();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.shown().isEmpty());
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(w.timeline().noVideo());
    EXPECT_FALSE(w.syncButtons());
    EXPECT_FALSE(window->form().groupBoxPano->isEnabled());

    // A list equal to the document's that no player shows yet: players, no undo step.
    QStringList again{a, c};
    ASSERT_EQ(window->document()->setVideos(again), 0);
    const int before = w.stack()->count();
    window->onDragVideo({a, c});
    EXPECT_EQ(w.stack()->count(), before);
    EXPECT_EQ(w.players().size(), 2);
    EXPECT_TRUE(w.syncButtons());
    EXPECT_FALSE(w.timeline().noVideo());
}

TEST_F(MainWindowIntakeTest, OneVideoWarnsWithoutTheRuleAndEditsWithIt)
{
    const QString warning = QStringLiteral("At least 2 videos or more are required to stitch.");
    for (bool rule : {false, true}) {
        SCOPED_TRACE(rule);
        IntakeInspector w = build();
        boxes.clear();
        globalPanoVideoDatas->enableOneVideoMode = rule;
        window->document()->enableOneVideoMode = rule;
        const QString a = copyOf("short.mp4", QStringLiteral("one%1/a.mp4").arg(rule));
        window->onDragVideo({a});
        EXPECT_EQ(w.players().size(), 1);
        EXPECT_EQ(window->document()->isOneVideoMode(), rule);
        if (!rule) {
            const Box box{QMessageBox::Warning, window.get(), QStringLiteral("Warning"), warning, QMessageBox::Ok};
            EXPECT_EQ(boxes, std::vector<Box>{box});
            EXPECT_FALSE(w.timeline().directorsCutMode());
        } else {
            EXPECT_TRUE(boxes.empty());
            EXPECT_TRUE(w.timeline().directorsCutMode());
            EXPECT_TRUE(w.preview()->isVisibleTo(window.get()));
            EXPECT_TRUE(w.ui().actionRender->isEnabled());
        }
        EXPECT_FALSE(w.syncButtons());
        globalPanoVideoDatas->enableOneVideoMode = false;
        window.reset();
    }
}

TEST_F(MainWindowIntakeTest, ReplacedVideosGetNewPlayersOfTheirKind)
{
    IntakeInspector w = build();
    QStringList first, second;
    for (int i = 0; i < 3; ++i) {
        first << copyOf("short.mp4", QStringLiteral("x/%1.mp4").arg(i));
        second << copyOf("short.mp4", QStringLiteral("y/%1.mp4").arg(i));
    }
    window->onDragVideo(first);
    QList<QPointer<QWidget>> old;
    for (const VideoPlayerEntry& e : w.players())
        old << e.player;
    ASSERT_EQ(old.size(), 3);
    w.projectFile() = data.filePath("named.vvpj");

    window->onDragVideo(second);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(w.shown(), second);
    EXPECT_EQ(w.players().keys(), second);
    for (const QPointer<QWidget>& p : old)
        EXPECT_TRUE(p.isNull());
    EXPECT_TRUE(w.projectFile().isEmpty());
    EXPECT_TRUE(window->windowTitle().contains(QStringLiteral(" - new project")))
        << window->windowTitle().toStdString();

    // An image-sequence description, its suffix in capitals, gets the sequence player.
    const QString sequence = data.filePath("y/B.ZVI");
    QFile(sequence).open(QIODevice::WriteOnly);
    PanoVideoDef::setVideoProbe([](const QString&) {
        VideoFileInfo i;
        i.frameRate = 25.0;
        i.width = 160;
        i.height = 120;
        i.frameCount = 25;
        i.duration = 1000;
        return i;
    });
    window->onDragVideo({second[0], sequence});
    EXPECT_NE(qobject_cast<ZuiWidgetSequencePlayer*>(w.players().value(sequence).player), nullptr);
    EXPECT_NE(w.vlc(second[0]), nullptr);

    EXPECT_FALSE(w.placeholder()->isVisibleTo(window.get()));

    // No video at all.
    window->onDragVideo({});
    EXPECT_TRUE(w.players().isEmpty());
    EXPECT_EQ(w.firstPlayer(), nullptr);
    EXPECT_TRUE(w.timeline().noVideo());
    EXPECT_TRUE(w.placeholder()->isVisibleTo(window.get()));
    EXPECT_FALSE(w.syncButtons());
    EXPECT_FALSE(w.controls()[0]);
}

TEST_F(MainWindowIntakeTest, StitchStaysEnabledWhileABatchRenders)
{
    IntakeInspector w = build();
    // The batch queue's own runner is busy with a queued project.
    PanoVideo* batch = w.batchJob();
    std::atomic<bool> hold{true};
    batch->setActionBody(PanoVideo::ACTION_PHOTO_PANORAMA, [&] {
        while (hold)
            QThread::yieldCurrentThread();
    });
    batch->prepareProjectFile(data.filePath("queued.vvpj"), {});
    batch->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !batch->isIdle(); }));

    window->onDragVideo({copyOf("short.mp4", "s/a.mp4"), copyOf("short.mp4", "s/b.mp4")});
    EXPECT_EQ(w.shown().size(), 2);
    EXPECT_TRUE(w.controls()[0]) << "the batch runner is not the window's job runner";
    hold = false;
    batch->wait();
}

TEST_F(MainWindowIntakeTest, RefusedVideoSetsAreReportedAndThePlayersMirrorTheDocument)
{
    IntakeInspector w = build();
    const QString a = copyOf("short.mp4", "m/a.mp4"), b = copyOf("short.mp4", "m/b.mp4");
    const QString ntsc = copyOf("ntsc.mp4", "m/n.mp4"), first = copyOf("ntsc.mp4", "m/0.mp4");
    const QString chaptered = QStringLiteral("<chaptered>%1;%2</chaptered>").arg(ntsc, copyOf("ntsc.mp4", "m/n2.mp4"));
    const QString junk = data.filePath("m/junk.mp4");
    {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a video");
    }
    window->onDragVideo({a, b});
    ASSERT_TRUE(boxes.empty());
    const auto critical = [this](const QString& text) {
        return Box{QMessageBox::Critical, window.get(), QStringLiteral("Error message"), text, QMessageBox::Ok};
    };
    struct Case
    {
        const char* name;
        QStringList dropped;
        QString text;
    };
    const Case cases[] = {
        {"frame rates differ", {ntsc, a},
         QStringLiteral("All video files must have the exact same framerates!\n"
                        " - 25 fps for 'a.mp4'\n"
                        " - 29.97 fps for 'n.mp4'\n")},
        // The chapters' reader takes the rate as its pictures' times give it, 30000/1001 (the MP4
        // reader alone gives it in thousandths): it reads as that fraction.
        {"a chaptered video's rate differs", {chaptered, a},
         QStringLiteral("All video files must have the exact same framerates!\n"
                        " - 25 fps for 'a.mp4'\n"
                        " - 30000/1001 fps for 'n.mp4 + n2.mp4'\n")},
        {"unreadable file", {junk, a}, QStringLiteral("Unknown error while loading videos")},
        // Most share a rate: the one that differs is named, wherever it sorts.
        {"one rate of three differs", {b, a, first},
         QStringLiteral("The video '0.mp4' has 29.97 fps, not the 25 fps of the other videos")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        QPointer<QWidget> old = w.players().value(a).player;
        window->onDragVideo(c.dropped);
        EXPECT_EQ(boxes, std::vector<Box>{critical(c.text)});
        // The document keeps its videos; the players are built again from them.
        EXPECT_EQ(window->document()->getVideoFiles(), (QStringList{a, b}));
        EXPECT_EQ(w.shown(), (QStringList{a, b}));
        EXPECT_EQ(w.players().size(), 2);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(old.isNull());
    }
}

TEST_F(MainWindowIntakeTest, OnlyAProjectFileDroppedOnTheWindowOpens)
{
    IntakeInspector w = build();
    const QString a = copyOf("short.mp4", "p/a.mp4"), b = copyOf("short.mp4", "p/b.mp4");
    const QString upper = writeProject("X.VVPJ", {a, b}, 0);
    const QString other = writeProject("other.vvpj", {a, b}, 0);
    struct Case
    {
        const char* name;
        QList<QUrl> urls;
        bool accepted;
        QString opened;
    };
    const QList<Case> cases{
        {"capital suffix", {QUrl::fromLocalFile(upper)}, true, upper},
        {"a video", {QUrl::fromLocalFile(a)}, false, QString()},
        {"two projects", {QUrl::fromLocalFile(other), QUrl::fromLocalFile(upper)}, true, other},
        {"no url", {}, false, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.projectFile().clear();
        QMimeData data;
        data.setUrls(c.urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        enter.ignore();
        w.dragEnter(&enter);
        EXPECT_EQ(enter.isAccepted(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
        }
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        drop.ignore();
        w.drop(&drop);
        EXPECT_EQ(drop.isAccepted(), c.accepted);
        EXPECT_EQ(w.projectFile(), c.opened);
    }
}

// A file that is no project given where a project is wanted, by each way a file reaches the
// window (the program started with it, also among clips, a second start handing it over, a drop,
// a recent entry, the open dialog): it is refused before anything is closed. No save question,
// the edited project stays open as it was, and the box names the file as no project.
TEST_F(MainWindowIntakeTest, AFileThatIsNoProjectLeavesTheOpenProjectAsItWas)
{
    IntakeInspector w = build();
    const QString a = copyOf("short.mp4", "k/a.mp4"), b = copyOf("short.mp4", "k/b.mp4");
    const QString project = writeProject("kept.vvpj", {a, b}, 0);
    ASSERT_TRUE(window->loadProject(project));
    w.stack()->push(new NoEdit);
    ASSERT_FALSE(w.history()->isClean());
    QPointer<QWidget> first = w.firstPlayer();
    const QStringList videos = window->document()->getVideoFiles();
    const QString clipGiven = copyOf("a.mp4", "k/rig1.mp4");
    // A clip under a project's name, as a drop or a stale recent entry may bring one.
    const QString namedAsProject = copyOf("a.mp4", "k/clip.vvpj");
    // Neither a project nor a video: what a start of the program is refused.
    const QString notes = data.filePath(QStringLiteral("k/notes.txt"));
    {
        QFile f(notes);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("a list of takes\n");
    }

    struct Case
    {
        const char* name;
        QString file;
        std::function<void(const QString&)> give;
    };
    const QList<Case> cases{
        {"the program started with it", notes,
         [&](const QString& f) {
             window->fileToOpen = f;
             window->loadFileToOpen();
         }},
        {"the program started with it after a clip", notes,
         [&](const QString& f) {
             window->fileToOpen = clipGiven;
             window->furtherFilesToOpen = QStringList{f};
             window->loadFileToOpen();
         }},
        {"a second start", notes, [&](const QString& f) { window->onWakeUp(QLatin1Char('"') + f + QLatin1Char('"')); }},
        {"a second start with clips", notes,
         [&](const QString& f) { window->onWakeUp(QStringLiteral("\"%1\"\"%2\"\"%1\"").arg(clipGiven, f)); }},
        {"dropped", namedAsProject,
         [&](const QString& f) {
             QMimeData data;
             data.setUrls({QUrl::fromLocalFile(f)});
             QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
             w.drop(&drop);
         }},
        {"a recent entry", namedAsProject,
         [&](const QString& f) {
             w.remember(f);
             w.remember(project);
             QAction* entry = w.recentEntry(f);
             ASSERT_NE(entry, nullptr);
             entry->trigger();
         }},
        {"the open dialog", clipGiven,
         [&](const QString& f) {
             zui::setFileDialogHandler([f](const zui::FileDialogRequest&) { return f; });
             w.ui().actionOpenProject->trigger();
             zui::setFileDialogHandler({});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        // Were the save question asked, its No would close the project.
        answers = {QMessageBox::No};
        c.give(c.file);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(boxes, std::vector<Box>{error(QStringLiteral("Opening project '%1' failed.\nThe file '%1' is not a "
                                                               "project: a project is a .vvpj file of XML text")
                                                    .arg(c.file))})
            << "no save question, only the refusal";
        EXPECT_EQ(w.projectFile(), project);
        EXPECT_EQ(window->document()->getVideoFiles(), videos);
        EXPECT_EQ(w.stack()->count(), 1);
        EXPECT_FALSE(w.history()->isClean());
        EXPECT_EQ(w.firstPlayer(), first.data());
        EXPECT_FALSE(first.isNull()) << "the players stay";
        EXPECT_EQ(w.players().size(), 2);
    }
    EXPECT_EQ(w.recentFiles(), QStringList{project}) << "the entry of the clip goes";
}

// Clips named by a start of the program (its command line, a second start's message) open as a
// new project, as a drop of them on the input videos does: the save question first, then the
// clips sorted and in their cleaned form, unnamed and unsaved. A start with one project among
// them still opens only the project given first.
TEST_F(MainWindowIntakeTest, ClipsGivenToAStartOpenAsANewProject)
{
    IntakeInspector w = build();
    const QString a = copyOf("a.mp4", "g/a.mp4"), b = copyOf("b.mp4", "g/b.mp4");
    const QString other = copyOf("short.mp4", "g/x.mp4"), y = copyOf("short.mp4", "g/y.MP4");
    const QString project = writeProject("g/given.vvpj", {other, y}, 0);
    const QString doubled = data.filePath(QStringLiteral("g//./a.mp4"));
    struct Case
    {
        const char* name;
        std::function<void()> give;
        QStringList videos;
        QString projectFile;
    };
    const QList<Case> cases{
        {"the command line",
         [&] {
             window->fileToOpen = b;
             window->furtherFilesToOpen = QStringList{doubled};
             window->loadFileToOpen();
         },
         {a, b}, QString()},
        {"a second start", [&] { window->onWakeUp(QStringLiteral("\"%1\"\"%2\"").arg(y, other)); }, {other, y}, QString()},
        {"a project first", [&] { window->onWakeUp(QStringLiteral("\"%1\"\"%2\"\"%3\"").arg(project, a, b)); },
         {other, y}, project},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(window->loadProject(writeProject("g/open.vvpj", {a, b}, 0)));
        w.stack()->push(new NoEdit);
        boxes.clear();
        answers = {QMessageBox::No};
        c.give();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes.front().text, QStringLiteral("Do you want to save changes?"));
        EXPECT_EQ(window->document()->getVideoFiles(), c.videos);
        EXPECT_EQ(w.shown(), c.videos);
        EXPECT_EQ(w.players().size(), c.videos.size());
        EXPECT_EQ(w.projectFile(), c.projectFile);
        EXPECT_TRUE(window->windowTitle().endsWith(c.projectFile.isEmpty() ? QStringLiteral(" - new project*")
                                                                           : QStringLiteral(" - given.vvpj")))
            << window->windowTitle().toStdString();
    }
}

// Space pressed on the shown window with its input players: the window's Play / Pause owns the
// key (neither the play button nor a player claims it there, else Qt fires none of them and
// reports the overload). While a player is full screen, Space in its window toggles only it.
TEST_F(MainWindowIntakeTest, SpacePlaysAndPausesTheWindowAndAFullScreenPlayer)
{
    IntakeInspector w = build();
    const QString a = copyOf("a.mp4", "clips/a.mp4"), b = copyOf("b.mp4", "clips/b.mp4");
    ASSERT_TRUE(window->loadProject(writeProject("trip.vvpj", {a, b}, 0)));
    ASSERT_EQ(w.players().size(), 2);
    WarningRecorder warnings;
    // No window manager runs under Xvfb: the application is told which window is active.
    QApplication::setActiveWindow(window.get());
    ASSERT_EQ(QApplication::activeWindow(), window.get());

    ASSERT_FALSE(w.timeline().playing());
    QTest::keyClick(window.get(), Qt::Key_Space);
    EXPECT_TRUE(w.timeline().playing());
    QTest::keyClick(window.get(), Qt::Key_Space);
    EXPECT_FALSE(w.timeline().playing());

    ZuiWidgetVideoPlayerVlc* player = w.vlc(b);
    ASSERT_NE(player, nullptr);
    player->on_toolButtonFullscreen_clicked();
    ASSERT_TRUE(player->isFullscreen());
    QWidget* full = player->frame()->window();
    ASSERT_NE(full, window.get());
    QApplication::setActiveWindow(full);
    ASSERT_EQ(QApplication::activeWindow(), full);
    const bool wasPlaying = player->isPlaying();
    QTest::keyClick(full, Qt::Key_Space);
    EXPECT_NE(player->isPlaying(), wasPlaying);
    EXPECT_FALSE(w.timeline().playing());
    player->on_toolButtonFullscreen_clicked();

    EXPECT_TRUE(warnings.ambiguousShortcuts().isEmpty()) << warnings.ambiguousShortcuts().join('\n').toStdString();
}

// Escape pressed in the window a player's frame fills the screen in, as the platform hands a key
// to a window: the frame goes back into its player in the main window (the full-screen window
// holds the frame alone, so the key is the one way back). In the main window the frame's Escape
// claims nothing: the key reaches the focused widget and leaves the players where they are.
TEST_F(MainWindowIntakeTest, EscapeLeavesAFullScreenPlayerAndClaimsNoKeyInTheWindow)
{
    IntakeInspector w = build();
    const QString a = copyOf("a.mp4", "clips/a.mp4"), b = copyOf("b.mp4", "clips/b.mp4");
    ASSERT_TRUE(window->loadProject(writeProject("trip.vvpj", {a, b}, 0)));
    ASSERT_EQ(w.players().size(), 2);
    WarningRecorder warnings;
    ZuiWidgetVideoPlayerVlc* player = w.vlc(b);
    ASSERT_NE(player, nullptr);
    ZuiFrameVideoPlayerVlc* frame = player->frame();
    auto* button = player->findChild<QToolButton*>(QStringLiteral("toolButtonFullscreen"));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());

    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(player->isFullscreen());
    QPointer<QWidget> full = frame->window();
    ASSERT_NE(full.data(), window.get());
    EXPECT_TRUE(full->isFullScreen());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(full));
    // No window manager runs under Xvfb: the application is told which window is active.
    QApplication::setActiveWindow(full);
    ASSERT_EQ(QApplication::activeWindow(), full.data());
    QWindow* fullHandle = full->windowHandle();
    ASSERT_TRUE(fullHandle);
    QTest::keyPress(fullHandle, Qt::Key_Escape);
    EXPECT_FALSE(player->isFullscreen()) << "the frame is still full screen after Escape";
    EXPECT_TRUE(full.isNull()) << "the full-screen window outlived its frame";
    EXPECT_EQ(frame->parentWidget(), player);
    EXPECT_EQ(frame->window(), window.get());
    EXPECT_TRUE(frame->isVisible());
    EXPECT_FALSE(player->fullscreenAction()->isEnabled());
    // The key comes up where the user now is.
    QTest::keyRelease(window->windowHandle(), Qt::Key_Escape);

    // Escape in the main window, with the frame itself holding the focus.
    QApplication::setActiveWindow(window.get());
    ASSERT_EQ(QApplication::activeWindow(), window.get());
    frame->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), frame);
    EscapeCounter escapes;
    frame->installEventFilter(&escapes);
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    frame->removeEventFilter(&escapes);
    EXPECT_EQ(escapes.count, 1) << "a shortcut took Escape from the focused widget";
    for (const QString& path : {a, b})
        EXPECT_FALSE(w.vlc(path)->isFullscreen()) << path.toStdString();

    EXPECT_TRUE(warnings.ambiguousShortcuts().isEmpty()) << warnings.ambiguousShortcuts().join('\n').toStdString();
}

namespace {

// The colour of the middle of a picture, null when there is none.
QColor middleOf(const QImage& picture)
{
    return picture.isNull() ? QColor() : QColor(picture.pixel(picture.width() / 2, picture.height() / 2));
}

bool isRed(const QColor& c)
{
    return c.isValid() && c.red() > 180 && c.green() < 80 && c.blue() < 80;
}

bool isBlue(const QColor& c)
{
    return c.isValid() && c.blue() > 180 && c.red() < 80 && c.green() < 80;
}

} // namespace

// A recording in two chapter files, red then blue (1 s each), beside another clip: its input
// player shows the picture of the chapter that holds the timeline's time.
TEST_F(MainWindowIntakeTest, AChapteredVideoShowsTheFramesOfItsChapters)
{
    IntakeInspector w = build();
    QDir().mkpath(data.filePath("rec"));
    const QString red = data.filePath("rec/red.mp4"), blue = data.filePath("rec/blue.mp4");
    for (const auto& [file, colour] : {std::pair<QString, const char*>{red, "red"}, {blue, "blue"}})
        ASSERT_TRUE(zclips::runFfmpeg({"-f", "lavfi", "-i", QStringLiteral("color=c=%1:s=160x120:r=25:d=1").arg(colour),
                                       "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", file}));
    const QString chaptered = QStringLiteral("<chaptered>%1;%2</chaptered>").arg(red, blue);
    const QString other = copyOf("a.mp4", "clips/a.mp4");
    window->onDragVideo({chaptered, other});
    ASSERT_EQ(w.shown(), (QStringList{other, chaptered}));
    ZuiWidgetVideoPlayerVlc* player = w.vlc(chaptered);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->findChild<QLabel*>(QStringLiteral("labelTime"))->text(), QStringLiteral("00:00:02"));
    EXPECT_EQ(w.players().value(chaptered).length, 2000);

    for (const auto& [time, file] : {std::pair<qint64, QString>{1500, blue}, {400, red}, {1040, blue}}) {
        SCOPED_TRACE(time);
        w.timeline().setPosition(time);
        EXPECT_EQ(player->currentFile(), file);
        const auto shows = [&, file = file] {
            if (player->isFetchingPicture())
                return false;
            const QColor c = middleOf(player->frame()->image());
            return file == red ? isRed(c) : isBlue(c);
        };
        EXPECT_TRUE(QTest::qWaitFor(shows, 20000)) << middleOf(player->frame()->image()).name().toStdString();
    }
    QApplication::processEvents();
    EXPECT_TRUE(windowPicture(window.get()).save(ztest::reviewPath(QStringLiteral("main-window-chaptered-video.png"))));
}

// The pier sample with a frame picture cut short in its data: the preview cannot be drawn, and
// one box names the picture and says why, however often the preview is asked again.
TEST_F(MainWindowIntakeTest, AFramePictureThatCannotBeReadIsNamedOnce)
{
    IntakeInspector w = build();
    const QString samples = QStringLiteral(ZEVRA_SAMPLES_DIR "/video/pier");
    const QString copy = data.filePath("pier");
    QDir().mkpath(copy);
    for (const QString& f : QDir(samples).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(samples + QLatin1Char('/') + f, copy + QLatin1Char('/') + f));
    QByteArray png;
    {
        QBuffer buffer(&png);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(QImage(copy + QStringLiteral("/pier2.mp4.jpg")).save(&buffer, "PNG"));
    }
    const QString picture = copy + QStringLiteral("/frame2.png");
    {
        QFile f(picture);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(png.left(png.size() / 3)), png.size() / 3);
    }
    rewrite(copy + QStringLiteral("/pier.vvpj"), "filename=\"pier2.mp4.jpg\"", "filename=\"frame2.png\"");

    const auto naming = [&] {
        int n = 0;
        for (const Box& b : boxes)
            n += b.text.contains(picture) ? 1 : 0;
        return n;
    };
    QSignalSpy working(&w.stitcher(), &VideoStitcherPreview::isWorking);
    ASSERT_TRUE(window->loadProject(copy + QStringLiteral("/pier.vvpj")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return naming() > 0; }, 60000));
    // The runs that ended.
    const auto ended = [&] {
        int n = 0;
        for (const QList<QVariant>& signal : working)
            n += signal.value(0).toBool() ? 0 : 1;
        return n;
    };
    for (int time : {400, 800, 1200}) {
        const int before = ended();
        w.timeline().setPosition(time);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended() > before && !w.stitcher().runGoing(); }, 60000)) << time;
    }
    QApplication::processEvents();
    EXPECT_EQ(naming(), 1);
    for (const Box& b : boxes) {
        if (!b.text.contains(picture))
            continue;
        EXPECT_EQ(b.title, QStringLiteral("Error message"));
        EXPECT_EQ(b.icon, QMessageBox::Critical);
        EXPECT_TRUE(b.text.startsWith(QStringLiteral("Image %1 cannot be read. ").arg(picture))) << b.text.toStdString();
        EXPECT_FALSE(b.text.contains(QLatin1Char('\n'))) << b.text.toStdString();
    }
}

namespace {

// Every attribute of a project file as "element path/attribute" and its value, in order.
QList<std::pair<QString, QString>> projectValues(const QString& path)
{
    QList<std::pair<QString, QString>> values;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return values;
    QXmlStreamReader xml(&f);
    QStringList elements;
    // Repeated elements (the videos, the cameras) are told apart by their number.
    QHash<QString, int> seen;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            elements << xml.name().toString();
            const QString at = elements.join(QLatin1Char('/'));
            elements.last() += QLatin1Char('#') + QString::number(seen[at]++);
            for (const QXmlStreamAttribute& a : xml.attributes())
                values.append({elements.join(QLatin1Char('/')) + QLatin1Char('/') + a.name().toString(),
                               a.value().toString()});
        } else if (xml.isEndElement()) {
            elements.removeLast();
        }
    }
    return values;
}

} // namespace

// A project opened in the window and saved unchanged writes back every value it read: the rig
// and pier samples, whose render range and selection end with their shortest clip after its
// delay, and a project over a recording in chapters.
TEST_F(MainWindowIntakeTest, AProjectSavedUnchangedKeepsEveryValue)
{
    IntakeInspector w = build();
    const auto copySample = [&](const QString& name) {
        const QString samples = QStringLiteral(ZEVRA_SAMPLES_DIR "/video/") + name;
        const QString copy = data.filePath(name);
        QDir().mkpath(copy);
        for (const QString& f : QDir(samples).entryList(QDir::Files))
            EXPECT_TRUE(QFile::copy(samples + QLatin1Char('/') + f, copy + QLatin1Char('/') + f));
        return copy + QLatin1Char('/') + name + QStringLiteral(".vvpj");
    };
    QDir().mkpath(data.filePath("rec"));
    ASSERT_TRUE(chapters::make(data.filePath("rec"), QStringLiteral("part%d.mp4")));
    const QString chaptered = QStringLiteral("<chaptered>%1;%2;%3</chaptered>")
                                  .arg(data.filePath("rec/part0.mp4"), data.filePath("rec/part1.mp4"),
                                       data.filePath("rec/part2.mp4"));
    const QString other = data.filePath("rec/other.mp4");
    ASSERT_TRUE(zclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=3", "-c:v", "libx264",
                                   "-preset", "ultrafast", "-pix_fmt", "yuv420p", other}));
    const QString recording = writeProject("rec/recording.vvpj", {chaptered, other}, 1200, [](PanoVideoDef& doc) {
        doc.setRenderEnd(2960);
        doc.setSelectionEnd(2960);
    });

    for (const QString& file : {copySample(QStringLiteral("rig")), copySample(QStringLiteral("pier")), recording}) {
        SCOPED_TRACE(file.toStdString());
        const QList<std::pair<QString, QString>> read = projectValues(file);
        ASSERT_FALSE(read.isEmpty());
        ASSERT_TRUE(window->loadProject(file));
        ASSERT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
        window->on_actionSaveProject_triggered();
        const QList<std::pair<QString, QString>> written = projectValues(file);
        // The version and the name of the program are the running one's; a selection that was
        // never set is the whole timeline; every other value is the one read.
        int compared = 0;
        for (const auto& [key, value] : read) {
            if (key == QLatin1String("vvpj#0/version") || key.startsWith(QLatin1String("vvpj#0/pano#0/version#0/")))
                continue;
            const auto found = std::find_if(written.begin(), written.end(), [&](const auto& v) { return v.first == key; });
            ASSERT_NE(found, written.end()) << key.toStdString();
            if (key == QLatin1String("vvpj#0/timeLine#0/selectionEnd") && value == QLatin1String("0"))
                EXPECT_EQ(found->second, QString::number(w.timeline().duration()));
            else
                EXPECT_TRUE(found->second == value) << key.toStdString() << ": " << value.left(60).toStdString()
                                                    << " became " << found->second.left(60).toStdString();
            ++compared;
        }
        EXPECT_GT(compared, 10);
        EXPECT_EQ(read.size(), written.size());
    }
}

// Playing a project in the window, the input players show the moving pictures of their clips:
// the rig sample (sound in its clips, no sound server under Xvfb) paced by its first clip, and
// paced by the preview of its panorama.
TEST_F(MainWindowIntakeTest, TheInputPlayersAdvanceWhilePlaying)
{
    const QString samples = QStringLiteral(ZEVRA_SAMPLES_DIR "/video/rig");
    const QString copy = data.filePath("rig");
    QDir().mkpath(copy);
    for (const QString& f : QDir(samples).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(samples + QLatin1Char('/') + f, copy + QLatin1Char('/') + f));
    const QString file = copy + QStringLiteral("/rig.vvpj");

    for (const bool previewPaces : {false, true}) {
        SCOPED_TRACE(previewPaces ? "paced by the preview" : "paced by the first clip");
        window.reset();
        IntakeInspector w = build();
        ASSERT_TRUE(window->loadProject(file));
        ASSERT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
        // The preview panel, opened by the load, restores its own check box: it is set after.
        QCheckBox* previewSeeking = w.preview()->findChild<QCheckBox*>(QStringLiteral("checkBoxPreviewSeeking"));
        ASSERT_NE(previewSeeking, nullptr);
        previewSeeking->setChecked(previewPaces);
        ZuiWidgetVideoPlayerVlc* player = w.vlc(copy + QStringLiteral("/rig1.mp4"));
        ASSERT_NE(player, nullptr);
        w.timeline().setPosition(0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !player->isFetchingPicture(); }, 20000));
        ASSERT_LT(w.timeline().position(), 100);

        QList<QImage> shots;
        window->form().actionPlayPause->trigger();
        ASSERT_TRUE(w.timeline().playing());
        int last = 0;
        for (int at : {300, 700, 1100}) {
            // Each picture at least 100 ms of the clip after the one before.
            const int wanted = std::max(at, last + 100);
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return w.timeline().position() >= wanted || !w.timeline().playing(); }, 60000));
            last = w.timeline().position();
            // The picture of the time reached, once the player has it.
            QTest::qWaitFor([&] { return !player->isFetchingPicture(); }, 20000);
            QApplication::processEvents();
            shots << player->frame()->image().copy();
        }
        EXPECT_TRUE(w.timeline().playing());
        window->form().actionPlayPause->trigger();
        for (int k = 1; k < shots.size(); ++k)
            EXPECT_NE(shots[k], shots[k - 1]) << k;
    }
}

// A recording in chapters plays in the window as its whole: its player's pictures move on while
// the clip beside it paces the timeline.
TEST_F(MainWindowIntakeTest, AChapteredRecordingAdvancesWhilePlaying)
{
    IntakeInspector w = build();
    QDir().mkpath(data.filePath("rec"));
    ASSERT_TRUE(chapters::make(data.filePath("rec"), QStringLiteral("part%d.mp4")));
    const QString chaptered = QStringLiteral("<chaptered>%1;%2;%3</chaptered>")
                                  .arg(data.filePath("rec/part0.mp4"), data.filePath("rec/part1.mp4"),
                                       data.filePath("rec/part2.mp4"));
    const QString other = data.filePath("rec/other.mp4");
    ASSERT_TRUE(zclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=3", "-c:v", "libx264",
                                   "-preset", "ultrafast", "-pix_fmt", "yuv420p", other}));
    ASSERT_TRUE(window->loadProject(writeProject("rec/recording.vvpj", {chaptered, other}, 0)));
    ASSERT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    ASSERT_EQ(w.firstPlayer(), w.players().value(other).player);
    ZuiWidgetVideoPlayerVlc* player = w.vlc(chaptered);
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player->isFetchingPicture(); }, 20000));

    QList<QImage> shots;
    window->form().actionPlayPause->trigger();
    ASSERT_TRUE(w.timeline().playing());
    int last = 0;
    // Across the first chapter's end at 1 s.
    for (int at : {300, 800, 1400}) {
        const int wanted = std::max(at, last + 100);
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.timeline().position() >= wanted || !w.timeline().playing(); }, 60000));
        last = w.timeline().position();
        QApplication::processEvents();
        shots << player->frame()->image().copy();
    }
    EXPECT_TRUE(w.timeline().playing());
    window->form().actionPlayPause->trigger();
    for (int k = 1; k < shots.size(); ++k)
        EXPECT_NE(shots[k], shots[k - 1]) << k;
    EXPECT_EQ(player->currentFile(), data.filePath("rec/part1.mp4"));
}
