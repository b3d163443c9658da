// The main window on a real display (Xvfb, Mesa's software renderer), with its settings in a
// folder of the test's own: the form, the action table, the wiring, the saved state across two
// window lifetimes, the title, the close sequence, the panel and view slots and the easing-curve
// pictures. The jobs get no GPU renderer; the QML timeline may be missing.

#include "app/tests/gl/WindowPicture.h"
#include "mainwindow/MainWindow.h"

#include "app/tests/MainWindowFixture.h"
#include "app/tests/WarningRecorder.h"

#include "batch/UIBatchManager.h"
#include "history/UIHistory.h"
#include "history/UIHistoryCommands.h"
#include "panels/UIAdvancedSplitter.h"
#include "panels/UIAdvancedSplitterDialog.h"
#include "panels/UIColorSettings.h"
#include "panels/UIInputVideos.h"
#include "panels/UIPanoSettings.h"
#include "panels/UIStabilizationSettings.h"
#include "panels/UIStereoSettings.h"
#include "panels/UIStitchAsSettings.h"
#include "panels/UITransitionSettings.h"
#include "panels/UIVideoSync.h"
#include "preview/UIPreview.h"
#include "settings/ApplicationSettings.h"
#include "shell/QSSStyle.h"
#include "shell/UIStyleSheetEditor.h"

#include "gpu/GpuRenderer.h"
#include "jobs/BatchManager.h"
#include "jobs/PanoVideo.h"
#include "players/LibVlcSettings.h"
#include "VideoKernel.h"
#include "ZVideo.h"
#include "VideoKernelSettings.h"
#include "ZSettingsManager.h"
#include "ZuiInitialize.h"

#include "testing/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QFileInfo>
#include <QQuickItem>
#include <QScreen>
#include <QQuickView>
#include <QSettings>
#include <QShortcut>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUndoCommand>
#include <QUndoStack>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>

#include <unistd.h>

// Checks the main window from the outside by building it, driving its actions, signals and
// splitters, and reading back its widgets, saved settings, files and screen pictures. The
// inspector hands the tests the window's inner parts, and the fixture's build() makes the window
// and returns an inspector for it. Settings are put in the global store before build(), because
// the window reads them while it is constructed and writes its own back when it closes or is
// destroyed. Modal boxes are answered by a timer armed beforehand, and console output is read
// through a redirected descriptor. An inspector refers to one window and must not be used once
// that window has been reset.
struct MainWindowInspector
{
    explicit MainWindowInspector(MainWindow& w) : w(w) {}
    // A plain reference with no ownership: after window.reset() it dangles, so tests with two
    // window lifetimes take a second inspector from the second build().
    MainWindow& w;
    MainWindowForm& ui() { return w.ui; }
    CtrlTimeLine& timeline() { return w.timeline; }
    VideoStitcherPreview& stitcher() { return w.stitcherPreview; }
    CachePreview& cache() { return w.previewCache; }
    QFileSystemWatcher& watcher() { return w.panoFileWatcher; }
    ZuiDialogSettings& settingsDialog() { return w.settingsDialog; }
    ZUpdateManager& updates() { return w.updateManager; }
    QMenu& transitionMenu() { return w.transitionMenu; }
    QMenu& stateMenu() { return w.stateMenu; }
    PanoVideo* job() { return w.videoJob; }
    UIHistory* history() { return w.historyPanel; }
    UIBatchManager* batch() { return w.batchPanel; }
    UIPreview* preview() { return w.previewPanel; }
    UIInputVideos* inputs() { return w.inputVideosPanel; }
    UIVideoSync* sync() { return w.videoSyncPage; }
    UIPanoSettings* pano() { return w.panoSettingsPage; }
    UIStereoSettings* stereo() { return w.stereoPage; }
    UITransitionSettings* transition() { return w.transitionPage; }
    UIColorSettings* color() { return w.colorPage; }
    UIStabilizationSettings* stab() { return w.stabilizationPage; }
    UIStitchAsSettings* stitchAs() { return w.stitchAsPage; }
    QQuickView* view() { return w.timelineView; }
    // Handed out as a writable reference so that a test can give the window a project path without
    // loading a file. Writing it does not touch the title, so tests call updateTitle() afterwards
    // where they read the title.
    QString& projectFile() { return w.projectFile; }
    const QList<PanoVideo*>& batchJobs() { return w.batchJobs; }
};

namespace {

// One undoable edit that changes nothing.
class NoEdit : public QUndoCommand
{
public:
    // Has no undo() or redo() of its own, so the base class does nothing for both. Pushing it
    // still moves the stack off its clean state, which is what the title's asterisk and the undo
    // actions follow.
    NoEdit() : QUndoCommand(QStringLiteral("edit")) {}
};

// Answers the next message box with the button and keeps its text.
std::shared_ptr<QString> answerNextBox(QMessageBox::StandardButton button)
{
    // Shared between the caller and the timer's lambda, because the text arrives later, while the
    // box is open. It stays empty if no box has been answered.
    auto text = std::make_shared<QString>();
    auto* timer = new QTimer;
    // With an interval of zero the timer fires whenever an event loop runs. The nested loop of a
    // modal box is such a loop, so the answer comes while the caller is still blocked in the call
    // that opened the box.
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, [timer, text, button] {
        // Another modal widget, or none, gives null here and the timer simply tries again at its
        // next turn. The helper can therefore be armed long before the box appears.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        *text = box->text();
        // Stopped before the click, so one call answers exactly one box. A test that expects a
        // second question has to arm a second helper.
        timer->stop();
        timer->deleteLater();
        // The button must be one the box offers, since button() returns null for a missing one.
        // The click ends the box's nested loop, and the code that opened it goes on with this
        // answer.
        box->button(button)->click();
    });
    timer->start();
    return text;
}

// What the process writes on one of its standard streams (1 or 2) while this lives.
class CapturedStream
{
public:
    // Works on the descriptor and not on a C or C++ stream object, so it catches output from
    // stdio, iostreams and Qt alike. Two captures of the same descriptor have to be nested.
    explicit CapturedStream(int fd) : m_fd(fd)
    {
        // Text still waiting in stdio buffers belongs to the time before the capture. Without this
        // flush it would reach the temporary file instead of the real stream.
        std::fflush(nullptr);
        // An expectation and not an assertion: the fatal form returns from a void function and
        // cannot be used in a constructor.
        EXPECT_TRUE(m_file.open());
        // A duplicate keeps the real stream open while dup2 points the descriptor at the file. It
        // is the only way back, so restore() needs it.
        m_saved = ::dup(fd);
        ::dup2(m_file.handle(), fd);
    }
    // Puts the stream back even when a failed assertion leaves the test before text() was called.
    // After text() it finds nothing left to do.
    ~CapturedStream() { restore(); }
    // Ends the capture; what was written.
    QString text()
    {
        // The stream is restored before reading, which also flushes the last output into the file.
        // It means too that test messages printed after this call reach the console again, so
        // tests take the text first and check it afterwards.
        restore();
        // The duplicated descriptor shares its file offset with the temporary file, so after the
        // writes the offset stands at the end. Without the rewind nothing would be read.
        m_file.seek(0);
        return QString::fromLocal8Bit(m_file.readAll());
    }

private:
    void restore()
    {
        // A negative value marks a capture that has ended, which makes a second call harmless:
        // text() followed by the destructor is the usual case.
        if (m_saved < 0)
            return;
        // The flush has to come before dup2: output buffered during the capture would otherwise be
        // written to the real stream and be absent from the text.
        std::fflush(nullptr);
        ::dup2(m_saved, m_fd);
        ::close(m_saved);
        m_saved = -1;
    }
    int m_fd;
    // The duplicate of the real stream while the capture runs, -1 before and after it.
    int m_saved = -1;
    QTemporaryFile m_file;
};

// The item of a Qt Quick scene with that object name, delegates of repeaters included.
QQuickItem* sceneItem(QQuickItem* from, const QString& name)
{
    // Ends the search on a match and also on a null start, so a null item comes back as null.
    if (!from || from->objectName() == name)
        return from;
    // Walks the visual children depth first and returns the first match. Delegates made by a
    // Repeater are visual children of its parent item, while findChild() follows QObject ownership
    // and can miss them.
    for (QQuickItem* child : from->childItems())
        if (QQuickItem* found = sceneItem(child, name))
            return found;
    return nullptr;
}

// Turns a menu or tool bar into a list that can be compared in one step, with "-" for a separator.
// A submenu's action without a name is listed under its menu's name, while an action with its own
// name keeps it: actionRecentFiles has a menu and still appears as "actionRecentFiles".
QStringList entries(const QList<QAction*>& actions)
{
    QStringList names;
    for (QAction* a : actions)
        names << (a->isSeparator() ? QStringLiteral("-") : a->menu() && a->objectName().isEmpty() ? a->menu()->objectName() : a->objectName());
    return names;
}

// Adds to the shared fixture a known starting state, a builder for the window and a private copy
// of a real project. The tests call build() or openPier() themselves, so each can change settings
// before the window exists.
class MainWindowTest : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        // A fatal failure in the base set-up only returns from that function. The wrapper stops
        // here as well, so the store is not touched on a half-made fixture.
        ASSERT_NO_FATAL_FAILURE(MainWindowFixture::SetUp());
        forgetWindowLayout();
        ZSettingsManager& store = globalSettingsManager();
        // These values are read when the window is built, so they are written before the first
        // build(). Tests of the restored state rely on both modes starting off and on the recent
        // list being empty.
        store.setValue(QStringLiteral("application/timelineFpsMode"), false);
        store.setValue(QStringLiteral("application/timelineSnapMode"), false);
        store.setValue(QStringLiteral("application/recentFiles"), QStringList());
        // With the cached preview off the window makes its plain set of connections, which the
        // long connection table expects. The one test of the cached wiring publishes its own
        // values before it builds.
        publishCache(false, 1000);
    }
    static void publishCache(bool on, int mib)
    {
        // Takes a full copy of the current settings, changes two fields and publishes the whole,
        // so the other fields keep their values. It has to run before build() to have an effect on
        // the window's wiring.
        VideoKernelSettings k = *VideoKernelSettings::current();
        k.enableCachePreview = on;
        k.cachePreviewSize = mib;
        ASSERT_TRUE(VideoKernelSettings::publish(k));
    }
    MainWindowInspector build(bool show = false)
    {
        // The new window is constructed before the assignment destroys an old one. A test that
        // wants the second window to read what the first one saved must therefore call
        // window.reset() before it builds again.
        window = std::make_unique<MainWindow>();
        if (show) {
            window->show();
            // Waits until the window is on the screen, since sizes and visibility are not settled
            // before that. An expectation is used because this function returns a value, which the
            // fatal form does not allow.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        }
        return MainWindowInspector(*window);
    }
    // The bundled pier rig copied to a folder of the test's own and opened in the shown window,
    // its timeline shown.
    void openPier()
    {
        ASSERT_TRUE(pier.isValid());
        // Copied so that the project, its output file and partial files are written beside the
        // copy and leave the bundled samples as they are. Only plain files are taken, not folders.
        for (const QFileInfo& file : QDir(QStringLiteral(ZEVRA_SAMPLES_DIR "/video/pier")).entryInfoList(QDir::Files))
            ASSERT_TRUE(QFile::copy(file.filePath(), pier.filePath(file.fileName())));
        build(true);
        ASSERT_TRUE(window->loadProject(pier.filePath(QStringLiteral("pier.vvpj"))));
        window->showTimeline(true);
        // Lets the layout requests posted by showing the timeline run, so that the caller reads
        // final heights.
        QCoreApplication::processEvents();
    }
    // Declared in the fixture and not in openPier(), because the folder is deleted with this
    // object and the clips must stay in place for the length of the test.
    QTemporaryDir pier;
};

} // namespace

// Follows one edit through the undo stack: pushed, the title gains an asterisk and Undo is
// enabled; undone, Redo is enabled; redone and marked clean, the asterisk goes. The project path
// then replaces "new project".
TEST_F(MainWindowTest, FreshWindowTitleFollowsTheHistory)
{
    MainWindowInspector w = build();
    EXPECT_EQ(window->size(), QSize(1053, 661));
    const QString fresh = QStringLiteral("Dorazad Ozove Rad 64bits 2.6.2 - new project");
    EXPECT_EQ(window->windowTitle(), fresh) << "the window as built, before any project";
    window->updateTitle();
    EXPECT_EQ(window->windowTitle(), fresh);
    EXPECT_FALSE(w.ui().actionUndo->isEnabled());
    EXPECT_FALSE(w.ui().actionRedo->isEnabled());
    EXPECT_FALSE(w.ui().groupBoxPano->isEnabled());
    EXPECT_FALSE(w.ui().actionRender->isEnabled());
    // The window has not been shown, so isVisible() would be false for any child. isVisibleTo()
    // tells whether the bar would appear once the window does.
    EXPECT_FALSE(w.ui().progressBar->isVisibleTo(window.get()));

    UIHistoryCommands::push(new NoEdit);
    EXPECT_EQ(window->windowTitle(), fresh + QLatin1Char('*'));
    EXPECT_TRUE(w.ui().actionUndo->isEnabled());
    w.ui().actionUndo->trigger();
    EXPECT_TRUE(w.ui().actionRedo->isEnabled());
    // Redone first, so that the state marked clean is the one with the edit in it and not the
    // empty stack.
    w.ui().actionRedo->trigger();
    w.history()->setClean();
    window->updateTitle();
    EXPECT_EQ(window->windowTitle(), fresh);
    // A path that need not exist: only its file name appears in the title, and nothing is opened.
    w.projectFile() = QStringLiteral("/any/folder/trip.vvpj");
    window->updateTitle();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Dorazad Ozove Rad 64bits 2.6.2 - trip.vvpj"));
}

// Compares complete lists, separators included, so an action that was added, lost or moved shows
// up as a difference. A new action in a menu or on the tool bar has to be entered here too.
TEST_F(MainWindowTest, MenusAndToolBarInOrder)
{
    MainWindowInspector w = build();
    QStringList menus;
    // Each entry of the menu bar has to be a menu, since its menu() is used unchecked. Name and
    // text are joined so that one list covers both, as in "menuEdit=View", where the two differ.
    for (QAction* a : w.ui().menuBar->actions())
        menus << a->menu()->objectName() + QLatin1Char('=') + a->text();
    EXPECT_EQ(menus, QStringList({"menuFile=File", "menuEdition=Edit", "menuEdit=View", "menuTools=Tools", "menuHelp=Help"}));
    const std::pair<QMenu*, QStringList> rows[] = {
        {w.ui().menuFile,
         {"actionNewProject", "actionOpenProject", "-", "actionOpenVideos", "actionOpenPanoramas",
          "actionImportFromConnectedVexans", "-", "actionSaveProject", "actionSaveProjectAs", "actionCloseProject", "-",
          "actionRecentFiles", "-", "actionExit"}},
        {w.ui().menuEdition, {"actionSettings"}},
        {w.ui().menuEdit, {"actionShowInputVideos", "actionShowRealtimePreview", "actionShowTimeline", "actionShowTools"}},
        {w.ui().menuTools, {"actionOpenVideoMerger"}},
        {w.ui().menuHelp,
         {"actionHelp", "-", "actionCheckForUpdates", "-", "actionAboutThirdPartyLicenses", "actionEula", "actionAbout"}},
    };
    for (const auto& [menu, expected] : rows)
        EXPECT_EQ(entries(menu->actions()), expected) << menu->objectName().toStdString();
    EXPECT_EQ(entries(w.ui().MainToolBar->actions()),
              QStringList({"actionOpenProject", "actionSaveProject", "-", "actionUndo", "actionRedo", "actionHistory", "-",
                           "actionSynchronization", "actionStitchAs", "actionStab", "actionColor", "actionBlending",
                           "actionStereo", "actionRollingShutter", "-", "actionRender", "actionBatchRender"}));
    EXPECT_FALSE(w.ui().MainToolBar->isMovable());
    EXPECT_FALSE(w.ui().MainToolBar->isFloatable());
    EXPECT_EQ(w.ui().MainToolBar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    EXPECT_EQ(w.ui().menuBar->contextMenuPolicy(), Qt::PreventContextMenu);
    EXPECT_EQ(w.ui().MainToolBar->contextMenuPolicy(), Qt::PreventContextMenu);
    // An action in no menu still has to be added to a widget, otherwise Qt never considers its
    // shortcut. The expected list holds one key sequence of two chords pressed in turn, not two
    // alternative shortcuts.
    EXPECT_TRUE(window->actions().contains(w.ui().actionMiniDump));
    EXPECT_EQ(w.ui().actionMiniDump->shortcuts(),
              QList<QKeySequence>{QKeySequence(QStringLiteral("Ctrl+Shift+C, Ctrl+Shift+H"))});
    EXPECT_TRUE(window->actions().contains(w.ui().actionStyleSheetEditor));
}

// Ctrl+U, on an action in no menu, reaches it (the application opens the style-sheet editor
// from it; the two chords of the crash dump are pressed in MainWindowHelpTest).
TEST_F(MainWindowTest, CtrlUReachesTheStyleSheetEditorAction)
{
    MainWindowInspector w = build(true);
    // No window manager runs under Xvfb: the application is told which window is active.
    QApplication::setActiveWindow(window.get());
    // Key events are matched against shortcuts by way of the active window, so the test stops here
    // if the activation had no effect, instead of reporting a lost shortcut.
    ASSERT_EQ(QApplication::activeWindow(), window.get());
    QSignalSpy editor(w.ui().actionStyleSheetEditor, &QAction::triggered);
    QTest::keyClick(window.get(), Qt::Key_U, Qt::ControlModifier);
    EXPECT_EQ(editor.count(), 1);
}

// Ctrl+S goes to the window that has the focus: the style-sheet editor saves the sheet it
// shows, the main window its project (Save project's shortcut works application-wide).
TEST_F(MainWindowTest, CtrlSSavesTheSheetInTheEditorAndTheProjectInTheWindow)
{
    MainWindowInspector w = build(true);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString sheet = folder.filePath(QStringLiteral("sheet.qss"));
    {
        // The inner block closes the file, so its content is on disk before the style object is
        // made from that path.
        QFile file(sheet);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("QWidget {}\n");
    }
    QSSStyle style(sheet);
    // The editor gets a pointer to the style, which is declared first and so outlives it.
    UIStyleSheetEditor editor({&style});
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    auto* text = editor.findChild<QPlainTextEdit*>();
    ASSERT_TRUE(text);
    text->setPlainText(QStringLiteral("QLabel { color: red; }"));
    WarningRecorder warnings;
    QSignalSpy saveProject(w.ui().actionSaveProject, &QAction::triggered);

    // No window manager runs under Xvfb: the application is told which window is active.
    QApplication::setActiveWindow(&editor);
    ASSERT_EQ(QApplication::activeWindow(), &editor);
    // The key goes to the text field, the place where a user would press it, and has to get past
    // the application-wide shortcut from there.
    text->setFocus();
    QTest::keyClick(text, Qt::Key_S, Qt::ControlModifier);
    // Read back from disk and not from the editor, since only the file proves that the sheet was
    // saved.
    QFile saved(sheet);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("QLabel { color: red; }"));
    EXPECT_EQ(saveProject.count(), 0);

    // The save needs a file name to write to, and the check for the file below uses the same name.
    w.projectFile() = folder.filePath(QStringLiteral("project.vvpj"));
    QApplication::setActiveWindow(window.get());
    ASSERT_EQ(QApplication::activeWindow(), window.get());
    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(saveProject.count(), 1);
    EXPECT_TRUE(QFileInfo::exists(w.projectFile()));
    EXPECT_TRUE(warnings.ambiguousShortcuts().isEmpty()) << warnings.ambiguousShortcuts().join('\n').toStdString();
}

// Looks each action up by its object name and compares text, tool tip, shortcut, checkability and
// shortcut scope with one row. The row's name is printed with each failure, so a mismatch can be
// traced without counting rows.
TEST_F(MainWindowTest, ActionTable)
{
    MainWindowInspector w = build();
    struct Row
    {
        const char* name;
        const char* text;
        const char* toolTip;
        const char* shortcut;
        bool checkable;
        // True if the shortcut works in any window of the application, false for Qt's default
        // scope of the window the action belongs to.
        bool application;
    };
    // The transport actions carry their shortcut in the tool tip as well; a tool tip taken from
    // the text drops its ellipsis and trailing blank.
    const Row rows[] = {
        {"actionAbout", "About", "About", "", false, true},
        {"actionOpenPanoramas", "Import panorama", "Import panorama", "", false, false},
        {"actionOpenProject", "Open project", "Open project", "Ctrl+O", false, true},
        {"actionSaveProject", "Save project", "Save project", "Ctrl+S", false, true},
        {"actionSaveProjectAs", "Save project as...", "Save project as", "Ctrl+Shift+S", false, false},
        {"actionCloseProject", "Close project", "Close project", "Ctrl+W", false, false},
        {"actionShowInputVideos", "Input videos ", "Input videos", "Ctrl+1", true, true},
        {"actionShowRealtimePreview", "Realtime preview", "Realtime preview", "Ctrl+2", true, true},
        {"actionShowTimeline", "Timeline", "Timeline", "Ctrl+3", true, true},
        {"actionShowTools", "Tools", "Tools", "Ctrl+4", true, true},
        {"actionEdit", "Edit", "Edit current states", "", false, false},
        {"actionCutEdit", "Cut and edit", "Cut current transitions and edit states", "", false, false},
        {"actionNewProject", "New project", "New project", "Ctrl+N", false, true},
        {"actionStyleSheetEditor", "StyleSheetEditor", "StyleSheetEditor", "Ctrl+U", false, true},
        {"actionUndo", "Undo", "Undo", "Ctrl+Z", false, true},
        {"actionRedo", "Redo", "Redo", "Ctrl+Y", false, true},
        {"actionStab", "Stab", "Stabilization settings", "", false, false},
        {"actionPlayPause", "Play / Pause", "Play / Pause<br> <b> (Space) </b>", "Space", false, true},
        {"actionGotoIn", "Go to in", "Go to in", "", false, true},
        {"actionGotoPreviousElement", "Go to Previous Element", "Go To previous element<br> <b> (Down) </b>", "Down", false, true},
        {"actionGotoNextFrame", "Go to next frame", "Go to next frame<br> <b> (Right) </b>", "Right", false, true},
        {"actionSetIn", "Set In", "Mark In<br> <b> (I) </b>", "I", false, true},
        {"actionSetOut", "Set Out", "Mark Out<br> <b> (O) </b>", "O", false, true},
        {"actionFrameMode", "Frame Mode", "Change time units", "", false, false},
        {"actionSnapMode", "Snap Mode", "Snap Mode", "", true, false},
        {"actionEula", "About legal", "About legal", "", false, false},
    };
    for (const Row& r : rows) {
        // Found through the window's children by object name, so renaming an action in the form
        // breaks the lookup. The assertion stops the test there, because the lines below use the
        // pointer.
        auto* a = window->findChild<QAction*>(QLatin1String(r.name));
        ASSERT_TRUE(a) << r.name;
        EXPECT_EQ(a->text(), QLatin1String(r.text)) << r.name;
        EXPECT_EQ(a->toolTip(), QLatin1String(r.toolTip)) << r.name;
        // The portable form does not depend on the language or the platform, and an action without
        // a shortcut gives an empty string, as the rows with "" expect.
        EXPECT_EQ(a->shortcut().toString(QKeySequence::PortableText), QLatin1String(r.shortcut)) << r.name;
        EXPECT_EQ(a->isCheckable(), r.checkable) << r.name;
        EXPECT_EQ(a->shortcutContext() == Qt::ApplicationShortcut, r.application) << r.name;
    }
    // The roles tell Qt on macOS which entries belong in the application menu. They are set and
    // tested on the other platforms too, where they have no visible effect.
    EXPECT_EQ(w.ui().actionAbout->menuRole(), QAction::AboutRole);
    EXPECT_EQ(w.ui().actionSettings->menuRole(), QAction::PreferencesRole);
    EXPECT_EQ(w.ui().actionExit->menuRole(), QAction::QuitRole);
    EXPECT_EQ(w.ui().actionEula->menuRole(), QAction::ApplicationSpecificRole);
    EXPECT_FALSE(w.ui().actionRollingShutter->isVisible());
    EXPECT_FALSE(w.ui().actionRollingShutter->isEnabled());
    // The button takes over the action's icon, state and tool tip as long as it is its default
    // action, which is why the button's tool tip also carries the shortcut.
    EXPECT_EQ(w.ui().toolButtonPlayPause_->defaultAction(), w.ui().actionPlayPause);
    EXPECT_EQ(w.ui().toolButtonPlayPause_->toolTip(), QStringLiteral("Play / Pause<br> <b> (Space) </b>"));
    EXPECT_EQ(w.ui().toolButtonSnapMode_->defaultAction(), w.ui().actionSnapMode);
}

// Finds the two QShortcut objects by their keys and proves where each leads by removing the
// connection: disconnect() returns true only if there was one. F alone and Shift+F run opposite
// fits, so a mix-up has to be caught.
TEST_F(MainWindowTest, FitShortcutsAreApplicationWide)
{
    build();
    const std::pair<QKeySequence, const char*> rows[] = {
        {QKeySequence(Qt::Key_F), SLOT(fit_selection_to_render())},
        {QKeySequence(Qt::SHIFT + Qt::Key_F), SLOT(fit_render_to_selection())},
    };
    // The search is limited to the window's own shortcuts. Those created by a panel or a dialog
    // further down are left out, so a same key there cannot be taken for this one.
    const QList<QShortcut*> shortcuts = window->findChildren<QShortcut*>(QString(), Qt::FindDirectChildrenOnly);
    for (const auto& [keys, slot] : rows) {
        QShortcut* found = nullptr;
        for (QShortcut* s : shortcuts)
            if (s->key() == keys)
                found = s;
        ASSERT_TRUE(found) << keys.toString().toStdString();
        EXPECT_EQ(found->context(), Qt::ApplicationShortcut);
        EXPECT_TRUE(QObject::disconnect(found, SIGNAL(activated()), window.get(), slot)) << slot;
    }
}

// Each row removes its connection and reports whether it was there.
using Row = std::pair<const char*, std::function<bool()>>;

// Tests the wiring without making anything happen: each row tries to remove one connection, and
// success means it existed. Afterwards the window is largely unwired, so behaviour has to be
// tested elsewhere. A connection added to the window can be covered by one more row.
TEST_F(MainWindowTest, EveryConnectionRowIsMade)
{
    MainWindowInspector w = build();
    MainWindow* mw = window.get();
    CtrlTimeLine* tl = &w.timeline();
    VideoStitcherPreview* sp = &w.stitcher();
    PanoVideo* job = w.job();
    // Forwards to whichever overload fits the arguments. Qt matches a connection only in the style
    // it was made with: member pointers do not find one made with SIGNAL and SLOT strings, nor the
    // other way round. A row must therefore follow the window's own connect call.
    auto d = [](auto... args) { return QObject::disconnect(args...); };
    // The rows hold lambdas that capture by reference and run only in the loop below, so building
    // the table removes nothing yet.
    const std::vector<Row> rows = {
        {"stereo panoDefUpdated", [&] { return d(w.stereo(), &UIStereoSettings::panoDefUpdated, mw, &MainWindow::onPanoDefUpdated); }},
        {"updateStereoUI", [&] { return d(mw, &MainWindow::updateStereoUI, w.stereo(), &UIStereoSettings::updateUI); }},
        {"pano panoDefUpdated", [&] { return d(w.pano(), &UIPanoSettings::panoDefUpdated, mw, &MainWindow::onPanoDefUpdated); }},
        {"updateBlendingUI", [&] { return d(mw, &MainWindow::updateBlendingUI, w.pano(), &UIPanoSettings::updateUI); }},
        {"updateStabilizationUI", [&] { return d(mw, &MainWindow::updateStabilizationUI, w.stab(), &UIStabilizationSettings::updateUI); }},
        {"page transitionsChanged", [&] { return d(w.transition(), &UITransitionSettings::transitionsChanged, tl, &CtrlTimeLine::transitionsChanged); }},
        {"doComputeColors", [&] { return d(w.color(), &UIColorSettings::doComputeColors, mw, &MainWindow::onComputeColors); }},
        {"exposureScalerChanged", [&] { return d(w.color(), &UIColorSettings::exposureScalerChanged, mw, &MainWindow::onExposureScalerChanged); }},
        {"colorDone", [&] { return d(sp, &VideoStitcherPreview::colorDone, w.color(), &UIColorSettings::setColor); }},
        {"reloadTimeLine", [&] { return d(mw, &MainWindow::reloadTimeLine, tl, &CtrlTimeLine::reloadTimeLine); }},
        {"checkTransitionConsidered", [&] { return d(mw, &MainWindow::checkTransitionConsidered, tl, &CtrlTimeLine::checkTransitionConsidered); }},
        {"doComputeMotions", [&] { return d(w.stab(), &UIStabilizationSettings::doComputeMotions, mw, &MainWindow::onComputeMotions); }},
        {"doUpdateStabilizationSigma", [&] { return d(w.stab(), &UIStabilizationSettings::doUpdateStabilizationSigma, mw, &MainWindow::onUpdateStabilizationSigma); }},
        {"doComputeRMS", [&] { return d(w.stitchAs(), &UIStitchAsSettings::doComputeRMS, mw, &MainWindow::onComputeRMS); }},
        {"stitchAs", [&] { return d(w.stitchAs(), &UIStitchAsSettings::stitchAs, mw, &MainWindow::onStitchAs); }},
        {"stitchAsUI", [&] { return d(w.stitchAs(), &UIStitchAsSettings::stitchAsUI, mw, &MainWindow::onStitchAsUI); }},
        {"stitchAsPano", [&] { return d(w.stitchAs(), &UIStitchAsSettings::stitchAsPano, mw, &MainWindow::onStitchAsPano); }},
        {"needAudioSync", [&] { return d(w.sync(), &UIVideoSync::needAudioSync, mw, &MainWindow::onSoundSync_clicked); }},
        {"needVisualSync", [&] { return d(w.sync(), &UIVideoSync::needVisualSync, mw, &MainWindow::onVisualSync_clicked); }},
        {"sync accepted", [&] { return d(w.sync(), &UIVideoSync::accepted, mw, &MainWindow::onApplySoundSync); }},
        {"sync rejected", [&] { return d(w.sync(), &UIVideoSync::rejected, mw, &MainWindow::onSoundSyncReject); }},
        {"needPreview", [&] { return d(w.sync(), &UIVideoSync::needPreview, mw, &MainWindow::onSoundSyncPreview); }},
        {"updateStatesIconSignal", [&] { return d(mw, &MainWindow::updateStatesIconSignal, tl, &CtrlTimeLine::updateStatesIconSignal); }},
        {"window transitionChangesMsg", [&] { return d(mw, &MainWindow::transitionChangesMsg, tl, &CtrlTimeLine::transitionChangesMsg); }},
        {"fileChanged", [&] { return d(&w.watcher(), SIGNAL(fileChanged(QString)), mw, SLOT(onPanoUpdated(QString))); }},
        // Timeline and preview.
        {"seek", [&] { return d(tl, &CtrlTimeLine::seek, sp, qOverload<int>(&VideoStitcherPreview::needTime)); }},
        {"transitionsChanged preview", [&] { return d(tl, &CtrlTimeLine::transitionsChanged, sp, &VideoStitcherPreview::updatePreview); }},
        {"transitionsChanged title", [&] { return d(tl, &CtrlTimeLine::transitionsChanged, mw, &MainWindow::updateTitle); }},
        {"transitionsChanged rms", [&] { return d(tl, &CtrlTimeLine::transitionsChanged, tl, &CtrlTimeLine::rmsComputedChanged); }},
        {"updateRmsCurve", [&] { return d(mw, &MainWindow::updateRmsCurve, tl, &CtrlTimeLine::rmsComputedChanged); }},
        {"useResync rms", [&] { return d(tl, &CtrlTimeLine::useResyncChanged, tl, &CtrlTimeLine::rmsComputedChanged); }},
        {"useResync preview", [&] { return d(tl, &CtrlTimeLine::useResyncChanged, sp, &VideoStitcherPreview::updatePreview); }},
        {"renderBegin title", [&] { return d(tl, &CtrlTimeLine::renderBeginChanged, mw, &MainWindow::updateTitle); }},
        {"renderEnd title", [&] { return d(tl, &CtrlTimeLine::renderEndChanged, mw, &MainWindow::updateTitle); }},
        {"needTransitionEdition", [&] { return d(tl, &CtrlTimeLine::needTransitionEdition, mw, &MainWindow::onEditTransitionSettings); }},
        {"needColorEdition", [&] { return d(tl, &CtrlTimeLine::needColorEdition, mw, &MainWindow::onEditColorSettings); }},
        {"needStabilizationEdition", [&] { return d(tl, &CtrlTimeLine::needStabilizationEdition, mw, &MainWindow::onEditStabilizationSettings); }},
        {"needStitchingEdition", [&] { return d(tl, &CtrlTimeLine::needStitchingEdition, mw, &MainWindow::onEditStitchAsSettings); }},
        {"preview positionChanged", [&] { return d(sp, &VideoStitcherPreview::positionChanged, tl, &CtrlTimeLine::seek); }},
        {"endOfPlay", [&] { return d(sp, &VideoStitcherPreview::endOfPlay, tl, &CtrlTimeLine::pausePreview); }},
        {"goIn", [&] { return d(w.ui().actionGotoIn, &QAction::triggered, tl, &CtrlTimeLine::goIn); }},
        {"goOut", [&] { return d(w.ui().actionGotoOut, &QAction::triggered, tl, &CtrlTimeLine::goOut); }},
        {"nextStep", [&] { return d(w.ui().actionGotoNextElement, &QAction::triggered, tl, &CtrlTimeLine::nextStep); }},
        {"previousStep", [&] { return d(w.ui().actionGotoPreviousElement, &QAction::triggered, tl, &CtrlTimeLine::previousStep); }},
        {"previousFrame", [&] { return d(w.ui().actionGotoPreviousFrame, &QAction::triggered, tl, &CtrlTimeLine::previousFrame); }},
        {"nextFrame", [&] { return d(w.ui().actionGotoNextFrame, &QAction::triggered, tl, &CtrlTimeLine::nextFrame); }},
        {"positionChanged", [&] { return d(tl, &CtrlTimeLine::positionChanged, mw, &MainWindow::onCtrlTimeLine_positionChanged); }},
        {"durationChanged", [&] { return d(tl, &CtrlTimeLine::durationChanged, mw, &MainWindow::onCtrlTimeLine_durationChanged); }},
        {"renderBeginChanged", [&] { return d(tl, &CtrlTimeLine::renderBeginChanged, mw, &MainWindow::onCtrlTimeLine_renderBeginChanged); }},
        {"renderEndChanged", [&] { return d(tl, &CtrlTimeLine::renderEndChanged, mw, &MainWindow::onCtrlTimeLine_renderEndChanged); }},
        {"playingChanged", [&] { return d(tl, &CtrlTimeLine::playingChanged, mw, &MainWindow::onCtrlTimeLine_playingChanged); }},
        {"fpsModeChanged", [&] { return d(tl, &CtrlTimeLine::fpsModeChanged, mw, &MainWindow::onCtrlTimeLine_fpsModeChanged); }},
        {"showMenu", [&] { return d(tl, &CtrlTimeLine::showMenu, mw, &MainWindow::onTimeLineMenuRequest); }},
        {"showStateMenu", [&] { return d(tl, &CtrlTimeLine::showStateMenu, mw, &MainWindow::onTimeLineStateMenuRequest); }},
        {"directorsCut preview", [&] { return d(tl, &CtrlTimeLine::directorsCutModeChanged, sp, &VideoStitcherPreview::updatePanorama); }},
        {"directorsCut window", [&] { return d(tl, &CtrlTimeLine::directorsCutModeChanged, mw, &MainWindow::onDirectorsCutModeChanged); }},
        {"previewSeeking", [&] { return d(w.preview(), &UIPreview::onCheckBoxPreviewSeeking_toggled, mw, &MainWindow::onCheckBoxPreviewSeeking_toggled); }},
        {"previewEdit", [&] { return d(w.preview(), &UIPreview::onPushButtonEdit_clicked, mw, &MainWindow::onPushButtonEdit_clicked); }},
        {"previewSeek", [&] { return d(w.preview(), &UIPreview::onSeek, tl, &CtrlTimeLine::setPosition); }},
        {"quickEdit", [&] { return d(w.preview(), &UIPreview::onApplyQuickEdit, mw, &MainWindow::onApplyQuickEdit); }},
        {"sourcesSeeking", [&] { return d(w.inputs(), &UIInputVideos::onCheckBoxSourcesSeeking_toggled, mw, &MainWindow::onCheckBoxSourcesSeeking_toggled); }},
        {"inputsOpenVideos", [&] { return d(w.inputs(), &UIInputVideos::onActionOpenVideos_triggered, mw, &MainWindow::on_actionOpenVideos_triggered); }},
        {"videosDropped", [&] { return d(w.inputs(), &UIInputVideos::onVideosDropped, mw, &MainWindow::onVideosDropped); }},
        {"actionRender", [&] { return d(w.ui().actionRender, &QAction::triggered, mw, &MainWindow::onPushButtonProcessPanorama_clicked); }},
        {"actionBatchRender", [&] { return d(w.ui().actionBatchRender, &QAction::triggered, mw, &MainWindow::onPushButtonRunBatch_clicked); }},
        // Video job.
        {"startProgress", [&] { return d(job, &PanoVideo::startProgress, mw, &MainWindow::startProgress); }},
        {"endProgress", [&] { return d(job, &PanoVideo::endProgress, mw, &MainWindow::endProgress); }},
        {"progress", [&] { return d(job, &PanoVideo::progress, mw, &MainWindow::progress); }},
        {"progressMessage", [&] { return d(job, &PanoVideo::progressMessage, mw, &MainWindow::progressMessage); }},
        {"needRotationCopy", [&] { return d(job, &PanoVideo::needRotationCopy, mw, &MainWindow::onNeedRotationCopy); }},
        {"panoCreated", [&] { return d(job, &PanoVideo::panoCreated, mw, &MainWindow::onPanoCreated); }},
        {"dtComputed", [&] { return d(job, &PanoVideo::dtComputed, mw, &MainWindow::onDtComputed); }},
        {"batchJobCreated", [&] { return d(job, &PanoVideo::batchJobCreated, mw, &MainWindow::onBatchJobCreated); }},
        {"statusMsg", [&] { return d(job, &PanoVideo::statusMsg, mw, &MainWindow::statusMsg); }},
        {"updatedDataComputed", [&] { return d(job, &PanoVideo::updatedDataComputed, mw, &MainWindow::onUpdatedDataComputed); }},
        {"motionsFinished dirty", [&] { return d(job, &PanoVideo::motionsFinished, mw, &MainWindow::setDirty); }},
        {"motionsFinished motion", [&] { return d(job, &PanoVideo::motionsFinished, tl, &CtrlTimeLine::motionComputedChanged); }},
        {"motionsFinished sigma", [&] { return d(job, &PanoVideo::motionsFinished, tl, &CtrlTimeLine::motionSmoothSigmaChanged); }},
        {"motionsFinished preview", [&] { return d(job, &PanoVideo::motionsFinished, sp, &VideoStitcherPreview::updatePreview); }},
        {"motionComputedChanged", [&] { return d(job, &PanoVideo::motionComputedChanged, tl, &CtrlTimeLine::motionComputedChanged); }},
        {"stabSettingsChanged", [&] { return d(job, &PanoVideo::stabSettingsChanged, sp, &VideoStitcherPreview::updatePreview); }},
        {"rmsFinished timeline", [&] { return d(job, &PanoVideo::rmsFinished, tl, &CtrlTimeLine::rmsComputedChanged); }},
        {"rmsFinished dirty", [&] { return d(job, &PanoVideo::rmsFinished, mw, &MainWindow::setDirty); }},
        {"colorsFinished", [&] { return d(job, &PanoVideo::colorsFinished, mw, &MainWindow::onColorComputed); }},
        {"job transitionChangesMsg", [&] { return d(job, &PanoVideo::transitionChangesMsg, tl, &CtrlTimeLine::transitionChangesMsg); }},
        {"job errors", [&] { return d(job->messageConnector(), SIGNAL(errorMessage(QString)), mw, SLOT(onErrorMessage(QString))); }},
        // Batch panel, update check, undo actions, snap mode.
        {"batch errors", [&] { return d(w.batch()->messageConnector(), SIGNAL(errorMessage(QString)), mw, SLOT(onErrorMessage(QString))); }},
        {"batch play", [&] { return d(w.batch(), &UIBatchManager::play, mw, &MainWindow::onBatchRenderSetPlayIcon); }},
        {"batch pause", [&] { return d(w.batch(), &UIBatchManager::pause, mw, &MainWindow::onBatchRenderSetPauseIcon); }},
        {"batch listCompleted", [&] { return d(w.batch(), &UIBatchManager::listCompleted, mw, &MainWindow::onBatchRenderSetBaseIcon); }},
        {"NewVersionAvailable", [&] { return d(&w.updates(), &ZUpdateManager::NewVersionAvailable, mw, &MainWindow::OnNewVersionAvailable); }},
        {"AlreadyLatestVersion", [&] { return d(&w.updates(), &ZUpdateManager::AlreadyLatestVersion, mw, &MainWindow::OnAlreadyLatestVersion); }},
        {"undo", [&] { return d(w.ui().actionUndo, &QAction::triggered, w.history()->undoStack(), &QUndoStack::undo); }},
        {"redo", [&] { return d(w.ui().actionRedo, &QAction::triggered, w.history()->undoStack(), &QUndoStack::redo); }},
        {"snap", [&] { return d(w.ui().actionSnapMode, &QAction::toggled, tl, &CtrlTimeLine::setSnapMode); }},
        {"tick without cache", [&] { return d(sp, &VideoStitcherPreview::tickChanged, tl, &CtrlTimeLine::setTick); }},
        // By name.
        {"actionExit", [&] { return d(w.ui().actionExit, SIGNAL(triggered()), mw, SLOT(on_actionExit_triggered())); }},
        {"actionShowTimeline", [&] { return d(w.ui().actionShowTimeline, SIGNAL(toggled(bool)), mw, SLOT(on_actionShowTimeline_toggled(bool))); }},
        {"spinBoxCurrentFrame", [&] { return d(w.ui().spinBoxCurrentFrame, SIGNAL(editingFinished()), mw, SLOT(on_spinBoxCurrentFrame_editingFinished())); }},
    };
    // Uses expectations, so one run names all the rows that are missing instead of stopping at the
    // first.
    for (const Row& r : rows)
        EXPECT_TRUE(r.second()) << r.first;
    // The cached-preview rows are left out.
    EXPECT_FALSE(d(sp, &VideoStitcherPreview::endOfVideo, tl, &CtrlTimeLine::pausePreview));
    // These connections belong to the cached preview, which SetUp() switched off, so disconnect()
    // must find nothing. The test of the cached wiring expects the same ones to be there.
    EXPECT_FALSE(d(&w.cache(), &CachePreview::frameCached, tl, &CtrlTimeLine::onFrameCached));
    EXPECT_FALSE(d(mw, &MainWindow::setPlayingCachedPreview, sp, &VideoStitcherPreview::setPlayingCachedPreview));
}

TEST_F(MainWindowTest, CachedPreviewWiringAndSize)
{
    // Published before build(), because the window decides between the two wirings while it is
    // constructed.
    publishCache(true, 3000);
    MainWindowInspector w = build();
    CtrlTimeLine* tl = &w.timeline();
    VideoStitcherPreview* sp = &w.stitcher();
    // 3000 MiB are 3000 x 1024 x 1024 = 3145728000 bytes. That is more than a 32-bit int can hold
    // (2147483647), so the size must be computed in 64 bits.
    EXPECT_EQ(w.cache().maxSize(), qint64(3145728000));
    EXPECT_EQ(w.cache().jpegQuality(), 11);
    const std::vector<Row> rows = {
        {"playing", [&] { return QObject::disconnect(window.get(), &MainWindow::setPlayingCachedPreview, sp, &VideoStitcherPreview::setPlayingCachedPreview); }},
        {"endOfVideo", [&] { return QObject::disconnect(sp, &VideoStitcherPreview::endOfVideo, tl, &CtrlTimeLine::pausePreview); }},
        {"frameCached", [&] { return QObject::disconnect(&w.cache(), &CachePreview::frameCached, tl, &CtrlTimeLine::onFrameCached); }},
        {"frameRemoved", [&] { return QObject::disconnect(&w.cache(), &CachePreview::frameRemovedFromCache, tl, &CtrlTimeLine::onFrameRemovedFromCache); }},
        {"cacheCleared", [&] { return QObject::disconnect(&w.cache(), &CachePreview::cacheCleared, tl, &CtrlTimeLine::onCacheCleared); }},
        {"tick from the stitcher", [&] { return QObject::disconnect(sp, &VideoStitcherPreview::tickChanged, tl, &CtrlTimeLine::setTick); }},
    };
    for (const Row& r : rows)
        EXPECT_TRUE(r.second()) << r.first;
    // The consumer's ticks reach the timeline through the stitcher's signal.
    EXPECT_TRUE(QObject::disconnect(&sp->previewConsumer(), &PreviewConsumer::tickChanged, sp, &VideoStitcherPreview::tickChanged));
}

TEST_F(MainWindowTest, HistoryLimitAndSettingsPages)
{
    // Set before the window is built, because QUndoStack accepts a limit only while it is empty.
    application.historyLimit = 5;
    MainWindowInspector w = build();
    QUndoStack* stack = w.history()->undoStack();
    EXPECT_EQ(stack->undoLimit(), 5);
    for (int i = 0; i < 7; ++i)
        UIHistoryCommands::push(new NoEdit);
    // Seven edits on a stack limited to five: the two oldest are dropped and five remain.
    EXPECT_EQ(stack->count(), 5);
    QStringList pages;
    // The class names are read from the meta-object, which checks kind and order of the pages at
    // once. The order is the one in which the dialog holds them.
    for (ZuiWidgetSettings* page : w.settingsDialog().widgets())
        pages << QLatin1String(page->metaObject()->className());
    EXPECT_EQ(pages, QStringList({"UIGeneralSettings", "UIEditorSettings", "UIPanoSettings", "UIRenderSettings"}));
    EXPECT_FALSE(w.sync()->findChild<QWidget*>(QStringLiteral("groupBoxPreview"))->isEnabled());
    QStringList menu;
    // The entries of both context menus go into one list, the transition menu first. "Remove"
    // therefore appears twice, once for each menu.
    for (QAction* a : w.transitionMenu().actions())
        menu << a->text();
    for (QAction* a : w.stateMenu().actions())
        menu << a->text();
    EXPECT_EQ(menu, QStringList({"Remove", "Edit", "Remove", "Select this range"}));
    // The state menu's "Remove" does not delete by itself here: the test checks that it raises the
    // timeline's signal exactly once.
    QSignalSpy removed(&w.timeline(), &CtrlTimeLine::removeStateQML);
    w.stateMenu().actions().first()->trigger();
    EXPECT_EQ(removed.count(), 1);
}

TEST_F(MainWindowTest, RecentFilesAreListedInStoredOrder)
{
    MainWindowInspector w = build();
    // With the empty list from SetUp() the entry is hidden, so the menu never offers an empty
    // submenu.
    EXPECT_FALSE(w.ui().actionRecentFiles->isVisible());
    // The window stores its own recent list when it is destroyed. It has to be gone before the
    // paths below are written, or it would overwrite them with its empty list.
    window.reset();

    const QStringList paths = {"/a/one.vvpj", "/b/two.vvpj", "/c/three.vvpj"};
    globalSettingsManager().setValue(QStringLiteral("application/recentFiles"), paths);
    MainWindowInspector again = build();
    EXPECT_TRUE(again.ui().actionRecentFiles->isVisible());
    QMenu* menu = again.ui().actionRecentFiles->menu();
    ASSERT_TRUE(menu);
    QStringList texts, data;
    for (QAction* a : menu->actions()) {
        // The menu shows the full path and carries it as data too, in the stored order. Each entry
        // is also checked for its connection to openRecentFile.
        texts << a->text();
        data << a->data().toString();
        EXPECT_TRUE(QObject::disconnect(a, &QAction::triggered, window.get(), &MainWindow::openRecentFile));
    }
    EXPECT_EQ(texts, paths);
    EXPECT_EQ(data, paths);
}

// Changes modes, size and recent files in one window, destroys it, looks at the store and then at
// a second window. Checking both places tells whether a failure lies in saving or in restoring.
TEST_F(MainWindowTest, StateKeptAcrossTwoLifetimes)
{
    MainWindowInspector first = build();
    EXPECT_EQ(window->size(), QSize(1053, 661));
    EXPECT_FALSE(first.timeline().fpsMode());
    EXPECT_FALSE(first.timeline().snapMode());
    EXPECT_FALSE(first.ui().actionSnapMode->isChecked());
    first.timeline().setFpsMode(true);
    first.ui().actionSnapMode->setChecked(true);
    // Only the action was checked, so this shows that its toggle reaches the timeline.
    EXPECT_TRUE(first.timeline().snapMode());
    window->resize(900, 600);
    // Put into the menu by hand, with the path as text and as data like the window's own entries.
    // The window saves what its menu holds, so no project has to be opened.
    QAction* entry = first.ui().actionRecentFiles->menu()->addAction(QStringLiteral("/x/trip.vvpj"));
    entry->setData(QStringLiteral("/x/trip.vvpj"));
    // Destroying the window, without close(), is enough for these values to be stored. It must
    // happen before the second build(), which reads them in the constructor.
    window.reset();

    ZSettingsManager& store = globalSettingsManager();
    EXPECT_TRUE(store.getBool(QStringLiteral("application/timelineFpsMode"), false));
    EXPECT_FALSE(store.getByteArray(QStringLiteral("application/splitter_2State"), QByteArray()).isEmpty());
    EXPECT_EQ(store.getStringList(QStringLiteral("application/recentFiles"), {}), QStringList{"/x/trip.vvpj"});

    MainWindowInspector second = build();
    EXPECT_TRUE(second.timeline().fpsMode());
    EXPECT_TRUE(second.timeline().snapMode());
    EXPECT_TRUE(second.ui().actionSnapMode->isChecked());
    EXPECT_EQ(window->size(), QSize(900, 600));
    EXPECT_EQ(second.ui().actionRecentFiles->menu()->actions().size(), 1);
}

TEST_F(MainWindowTest, CloseAsksAboutAnnouncedBatchJobs)
{
    MainWindowInspector w = build(true);
    // Called directly, as if the job had announced a batch job, so that nothing is rendered. The
    // count in the tool tip is what the question at close is about.
    window->onBatchJobCreated(w.job());
    EXPECT_EQ(w.ui().actionBatchRender->toolTip(), QStringLiteral("Batch render: 1"));
    // Has to be armed before close(), which does not return until the box has been answered.
    auto text = answerNextBox(QMessageBox::No);
    // close() returns false when the window refuses the close event, so "No" must leave it open
    // and visible.
    EXPECT_FALSE(window->close());
    EXPECT_EQ(*text, QStringLiteral("Batch queue is not empty, are you sure you want to quit?"));
    EXPECT_TRUE(window->isVisible());

    auto yes = answerNextBox(QMessageBox::Yes);
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(yes->isEmpty());
    // The panel layout is stored by the accepted close, so here it is in the store while the
    // window object still exists.
    EXPECT_FALSE(globalSettingsManager().getByteArray(QStringLiteral("application/splitterState"), QByteArray()).isEmpty());
}

TEST_F(MainWindowTest, CloseAsksWhileTheJobHoldsItsRunLock)
{
    MainWindowInspector w = build(true);
    PanoVideo* job = w.job();
    std::atomic<bool> hold{true};
    // Replaces the real work with a loop that the test ends through the atomic flag. The job is
    // thus surely running when the window is closed, however fast the machine is.
    job->setActionBody(PanoVideo::ACTION_MOTIONS, [&] {
        while (hold)
            QThread::yieldCurrentThread();
    });
    job->prepareMotions();
    job->start();
    // start() returns before the worker has begun. Closing at once could find the job still idle,
    // and no question would be asked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !job->isIdle(); }));

    auto text = answerNextBox(QMessageBox::No);
    EXPECT_FALSE(window->close());
    EXPECT_EQ(*text, QStringLiteral("A task is still running, are you sure you want to quit?"));
    EXPECT_TRUE(window->isVisible());
    // The job's body refers to the local flag, so it is released and waited for before the test
    // function ends. With the job idle again, the second close asks nothing, and no answer is
    // armed for it.
    hold = false;
    job->waitFinished();
    EXPECT_TRUE(window->close());
}

// Resizes the pane as a drag would and checks that the menu's mark follows while toggled() is
// never emitted. If the signal were sent, the connected slot would arrange the splitter itself in
// the middle of the user's drag.
TEST_F(MainWindowTest, DraggingTheTimelineFollowsTheViewMenuWithoutItsSlot)
{
    MainWindowInspector w = build(true);
    QSplitter* split = w.ui().splitter_2;
    EXPECT_EQ(split->sizes().value(1), 0);
    EXPECT_FALSE(w.ui().actionShowTimeline->isChecked());
    QSignalSpy toggled(w.ui().actionShowTimeline, &QAction::toggled);
    split->setSizes({100, 500});
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.ui().actionShowTimeline->isChecked());
    split->setSizes({100, 0});
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.ui().actionShowTimeline->isChecked());
    EXPECT_EQ(toggled.count(), 0);

    // The menu's own toggle opens the pane.
    w.ui().actionShowTimeline->setChecked(true);
    QCoreApplication::processEvents();
    EXPECT_GT(split->sizes().value(1), 0);
}

// Goes through the states that showTimeline() tells apart: hidden, already shown, shown with the
// upper pane collapsed, and asked to hide.
TEST_F(MainWindowTest, ShowTimelineCases)
{
    MainWindowInspector w = build(true);
    QSplitter* split = w.ui().splitter_2;
    window->showTimeline(true);
    const QList<int> shown = split->sizes();
    ASSERT_GT(shown.value(1), 0);
    // Moves the divider by five pixels with the sum unchanged, so the splitter can take the sizes
    // as given. The next call must not put the divider back where the user did not leave it.
    split->setSizes({shown[0] + 5, shown[1] - 5});
    const QList<int> moved = split->sizes();
    window->showTimeline(true);
    EXPECT_EQ(split->sizes(), moved) << "already shown: nothing changes";

    // Gives the whole height to the timeline. The pane counts as shown, yet the call has to step
    // in, because the views above it have no height left.
    split->setSizes({0, moved[0] + moved[1]});
    window->showTimeline(true);
    EXPECT_GT(split->sizes().value(0), 0) << "a collapsed upper pane is given its share again";
    EXPECT_GT(split->sizes().value(1), 0);

    window->showTimeline(false);
    EXPECT_EQ(split->sizes().value(1), 0);
    EXPECT_GT(split->sizes().value(0), 0);
}

// The timeline a user sees on the bundled pier project: the scene's window inside the shown
// main window is as high as the scene asks for (the time axis and every shown track), through
// resizing the window and hiding and showing the pane.
TEST_F(MainWindowTest, TimelineOnThePierProjectIsAsHighAsItsScene)
{
    ASSERT_NO_FATAL_FAILURE(openPier());
    MainWindowInspector w(*window);

    QQuickItem* root = w.view()->rootObject();
    ASSERT_TRUE(root);
    // The scene's own wish in whole pixels, rounded up so that no fraction of a track is cut off.
    // For this project it is 39 + 4 x 70 + 20 = 339.
    const int wanted = int(std::ceil(root->implicitHeight()));
    const int least = root->property("minimumHeight").toInt();
    QQuickItem* area = root->findChild<QQuickItem*>(QStringLiteral("timeLineArea"));
    ASSERT_TRUE(area);
    // The time axis (a 39-pixel header row) and the four open tracks of a project without
    // director's cut, the seek bar below.
    EXPECT_EQ(area->property("contentHeight").toInt(), 39 + 4 * 70);
    EXPECT_EQ(wanted, 39 + 4 * 70 + 20);
    EXPECT_GE(least, 80);

    const auto viewInWindow = [&] {
        // The scene's window lies inside the main window's client area.
        const QRect view(w.view()->mapToGlobal(QPoint(0, 0)), w.view()->size());
        // Both rectangles are in screen coordinates, because the scene is a separate native window
        // and its own position says nothing about the main window's.
        const QRect client(window->mapToGlobal(QPoint(0, 0)), window->size());
        return client.contains(view);
    };
    // The first window's 661 pixels leave less than the whole scene, never less than its least.
    EXPECT_GE(w.view()->height(), least);
    EXPECT_LE(w.view()->height(), wanted);
    EXPECT_TRUE(viewInWindow());
    EXPECT_TRUE(w.ui().actionShowTimeline->isChecked());

    // Large enough for the scene to get its full 339 pixels and no more, so the pane must not grow
    // with the window beyond that.
    window->resize(1600, 1000);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.view()->height(), wanted) << "a taller window gives the extra height to the panels";
    EXPECT_TRUE(viewInWindow());
    EXPECT_EQ(w.view()->width(), w.ui().timelinePlaceholder->width());

    window->showTimeline(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.ui().splitter_2->sizes().value(1), 0);
    window->showTimeline(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.view()->height(), wanted) << "shown again";

    // The user drags the pane as small as it goes: the scene keeps its least height.
    const QList<int> sizes = w.ui().splitter_2->sizes();
    // Asks for one pixel. A splitter answers such a request either by collapsing the pane to zero
    // or by stopping at its minimum, so both outcomes are accepted below, but nothing in between.
    w.ui().splitter_2->setSizes({sizes[0] + sizes[1] - 1, 1});
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.ui().splitter_2->sizes().value(1) == 0 || w.view()->height() >= least)
        << w.view()->height();
    // Made lower and then hidden and shown again, so that the pane has to find its share in the
    // smaller height. There the limit of half the splitter wins over the 339 pixels the scene
    // would like.
    window->resize(1400, 800);
    window->showTimeline(false);
    window->showTimeline(true);
    QCoreApplication::processEvents();
    EXPECT_LE(w.ui().frameTimeLine->height(), w.ui().splitter_2->height() / 2) << "half of the splitter at most";
    EXPECT_LT(w.view()->height(), wanted);
    window->resize(1400, 1000);
    QCoreApplication::processEvents();
    ASSERT_EQ(w.view()->height(), wanted);
    EXPECT_TRUE(viewInWindow());

    // What the screen shows: the main window with the timeline's own window in it, once the
    // scene has drawn a frame at its new size.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.view()->isExposed(); }));
    // The spy is created before the update is requested, so the frame cannot slip by unnoticed.
    // wait() returns false after ten seconds, which ends the test before it saves a stale picture.
    QSignalSpy drawn(w.view(), &QQuickWindow::frameSwapped);
    w.view()->update();
    ASSERT_TRUE(drawn.wait(10000));
    EXPECT_TRUE(windowPicture(window.get()).save(ztest::reviewPath(QStringLiteral("mainwindow_pier_timeline.png"))));
}

// The first-run window on the bundled pier rig: the timeline pane takes at most its scene and
// half of the vertical splitter, and the real-time preview and the input players above it keep
// a height they can be used at (the tracks scroll inside the timeline).
TEST_F(MainWindowTest, FirstRunWindowOnThePierRigLeavesTheViewsTheirHeight)
{
    ASSERT_NO_FATAL_FAILURE(openPier());
    MainWindowInspector w(*window);
    // The limits below are meant for the first-run size. The assertion makes sure that loading the
    // project did not change it.
    ASSERT_EQ(window->size(), QSize(1053, 661));

    // Collects the heights into one line for the failure messages. The test macros evaluate it
    // only when a check fails.
    const auto heights = [&] {
        std::ostringstream text;
        text << "splitter " << w.ui().splitter_2->height() << ", timeline " << w.ui().frameTimeLine->height()
             << ", scene " << w.view()->height() << ", preview " << w.preview()->viewContainer()->height()
             << ", players " << w.inputs()->playersContainer()->parentWidget()->height();
        return text.str();
    };
    // Run once for the pane as the project opened it and once after hiding and showing, since both
    // ways must keep the same limits. The label tells which of the two failed.
    const auto check = [&](const char* when) {
        QSplitter* split = w.ui().splitter_2;
        EXPECT_GT(w.ui().frameTimeLine->height(), 0) << when << ": " << heights();
        EXPECT_LE(w.ui().frameTimeLine->height(), split->height() / 2) << when << ": " << heights();
        EXPECT_GE(w.view()->height(), w.view()->rootObject()->property("minimumHeight").toInt()) << when;
        // The preview shows the rig's reference panorama, the players their clips.
        EXPECT_TRUE(w.preview()->viewContainer()->isVisible()) << when;
        EXPECT_GE(w.preview()->viewContainer()->height(), 150) << when << ": " << heights();
        EXPECT_GE(w.inputs()->playersContainer()->parentWidget()->height(), 150) << when << ": " << heights();
    };
    check("first run");
    window->showTimeline(false);
    window->showTimeline(true);
    QCoreApplication::processEvents();
    check("shown again");

    ASSERT_TRUE(QTest::qWaitFor([&] { return w.view()->isExposed(); }));
    QSignalSpy drawn(w.view(), &QQuickWindow::frameSwapped);
    w.view()->update();
    ASSERT_TRUE(drawn.wait(10000));
    EXPECT_TRUE(windowPicture(window.get()).save(ztest::reviewPath(QStringLiteral("mainwindow_first_run_pier.png"))));
}

// At the first-run size the timeline holds the time axis and about two of the pier project's
// four tracks: each track can be brought into view, by the wheel over the track names and by
// the scroll bar beside them, every name level with its row.
TEST_F(MainWindowTest, FirstRunWindowBringsEveryTrackIntoView)
{
    ASSERT_NO_FATAL_FAILURE(openPier());
    MainWindowInspector w(*window);
    ASSERT_EQ(window->size(), QSize(1053, 661));
    QQuickView* view = w.view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isExposed(); }));
    QQuickItem* root = view->rootObject();
    // Looked up through the visual tree, because the track rows searched for below are made by
    // repeaters.
    QQuickItem* area = sceneItem(root, QStringLiteral("timeLineArea"));
    QQuickItem* bar = sceneItem(root, QStringLiteral("trackScrollBar"));
    ASSERT_TRUE(area && bar);
    ASSERT_EQ(area->property("contentHeight").toInt(), 39 + 4 * 70);
    // Without hidden tracks the scrolling checks would pass with no scrolling at all, so the test
    // insists on an area lower than the 319 pixels of content.
    ASSERT_LT(area->height(), 39 + 4 * 70) << "the first-run window shows part of the tracks";
    EXPECT_TRUE(bar->isVisible());

    const auto top = [&](const QString& name) { return sceneItem(root, name)->mapToScene(QPointF(0, 0)).y(); };
    const auto rowInView = [&](int row) {
        // Scene coordinates already include the scrolling. A row is in view when it starts below
        // the 39-pixel header and its 70 pixels end inside the area: unscrolled, row 3 runs from
        // 39 + 210 = 249 to 319.
        const double y = top(QStringLiteral("track_%1").arg(row));
        // Within a hundredth of a pixel: the scroll bar's position is a fraction of the content.
        return y >= 39 - 0.01 && y + 70 <= area->height() + 0.01;
    };
    const auto aligned = [&] {
        // Names and tracks are drawn in separate columns. The comparison is exact, because both
        // must move by the same offset and not by two that are rounded differently.
        for (int row = 0; row < 4; ++row)
            if (top(QStringLiteral("trackHeader_%1").arg(row)) != top(QStringLiteral("track_%1").arg(row)))
                return false;
        return true;
    };
    const auto wheel = [&](int angle) {
        const QPointF at(100, 39 + 20);  // on the names, below the header row
        // Built by hand and sent straight to the scene's window, with the position in window and
        // in screen coordinates. An angle of 120 is one notch of a common wheel, and negative
        // values scroll down.
        QWheelEvent e(at, view->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, angle), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view, &e);
    };
    const auto tracksY = [&] { return area->property("tracksY").toDouble(); };

    for (int row = 0; row < 4; ++row) {
        // Scrolls only as far as needed, and the limit of 20 notches keeps a scene that does not
        // move from looping for ever. The rows are taken from top to bottom, so turning downwards
        // is enough.
        for (int step = 0; step < 20 && !rowInView(row); ++step)
            wheel(-120);
        EXPECT_TRUE(rowInView(row)) << "row " << row << " by the wheel, tracks at " << tracksY();
        EXPECT_TRUE(aligned()) << "row " << row;
    }
    for (int step = 0; step < 20 && tracksY() > 0; ++step)
        wheel(120);
    // The drag below starts at the top of the bar, where the handle lies only if the tracks are
    // scrolled fully back.
    ASSERT_EQ(tracksY(), 0.0);

    // The handle dragged from the top of the bar to its bottom.
    const QRectF groove = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height()));
    EXPECT_LE(groove.right(), 210.0);
    // Four pixels below the top of the bar, so the press lands on the handle and not on its edge.
    // The target is one pixel above the bottom, still inside the bar.
    const QPoint from(int(groove.center().x()), int(groove.top()) + 4);
    const QPoint to(from.x(), int(groove.bottom()) - 1);
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, from);
    // Moves in six steps, because a drag is recognised from several moves and not from a jump.
    // Multiplying before dividing makes the last step land exactly on the target.
    for (int i = 1; i <= 6; ++i)
        QTest::mouseMove(view, from + (to - from) * i / 6);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, to);
    EXPECT_TRUE(rowInView(3)) << "the last track by the scroll bar, tracks at " << tracksY();
    EXPECT_TRUE(aligned());

    QSignalSpy drawn(view, &QQuickWindow::frameSwapped);
    view->update();
    ASSERT_TRUE(drawn.wait(10000));
    EXPECT_TRUE(windowPicture(window.get()).save(ztest::reviewPath(QStringLiteral("mainwindow_first_run_tracks_scrolled.png"))));
}

TEST_F(MainWindowTest, FrameBoxMovesTheTimeEdit)
{
    MainWindowInspector w = build();
    window->document()->videoSet.frameDuration = 33.366;
    // Long enough a timeline to hold the position the time edit writes back.
    w.timeline().setDuration(100000);
    // setValue() clamps to the maximum, so the range is widened before the value is set.
    w.ui().spinBoxCurrentFrame->setMaximum(100000);
    w.ui().spinBoxCurrentFrame->setValue(30);
    // Called directly, since setValue() does not emit editingFinished().
    window->on_spinBoxCurrentFrame_editingFinished();
    // Frame 30 at 33.366 ms lies at 30 x 33.366 = 1000.98 ms. The expected time is one second
    // exactly: the fraction is dropped and not rounded up to 1001.
    EXPECT_EQ(w.ui().timeEdit->time(), QTime(0, 0, 1, 0));
}

// The function adds the shortcut to whatever the tool tip holds and does not look for an earlier
// addition. It must therefore run once for each action. Without a shortcut the tool tip stays as
// it was.
TEST_F(MainWindowTest, ShortcutToolTipAppendsAtEveryCall)
{
    QAction play(QStringLiteral("Play"), nullptr);
    play.setToolTip(QStringLiteral("Play"));
    play.setShortcut(QKeySequence(Qt::Key_Space));
    MainWindow::addShortcutToToolTip(&play);
    EXPECT_EQ(play.toolTip(), QStringLiteral("Play<br> <b> (Space) </b>"));
    MainWindow::addShortcutToToolTip(&play);
    EXPECT_EQ(play.toolTip(), QStringLiteral("Play<br> <b> (Space) </b><br> <b> (Space) </b>"));
    QAction plain(QStringLiteral("Plain"), nullptr);
    plain.setToolTip(QStringLiteral("Plain"));
    MainWindow::addShortcutToToolTip(&plain);
    EXPECT_EQ(plain.toolTip(), QStringLiteral("Plain"));
}

// Makes the document, the group box and the history differ from a new project, then checks that a
// reset brings each back. The address must stay the same, so pointers to the document taken before
// a reset remain usable.
TEST_F(MainWindowTest, ResetProjectKeepsTheDocument)
{
    MainWindowInspector w = build();
    PanoVideoDef* before = window->document();
    before->videoSet.frameDuration = 40.0;
    w.ui().groupBoxPano->setEnabled(true);
    UIHistoryCommands::push(new NoEdit);
    ASSERT_TRUE(window->windowTitle().endsWith(QLatin1Char('*')));
    window->resetProject();
    EXPECT_EQ(window->document(), before);
    // Compared with a freshly made definition and not with a number, so the test still holds if
    // the default changes.
    EXPECT_EQ(before->getFrameDuration(), PanoVideoDef().getFrameDuration());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Dorazad Ozove Rad 64bits 2.6.2 - new project"));
    EXPECT_FALSE(w.ui().groupBoxPano->isEnabled());
    EXPECT_EQ(w.history()->undoStack()->count(), 0);
    EXPECT_EQ(w.history()->emptyLabel(), QStringLiteral("New project"));
}

TEST_F(MainWindowTest, PageRequestsShowTheirPages)
{
    // Shown, because isVisible() is true only if the parents are visible too, and the page checks
    // depend on it.
    MainWindowInspector w = build(true);
    UIAdvancedSplitterDialog* dialog = w.ui().splitter->pagesDialog();
    // A transition index of -1 stands for no transition, so neither the dialog nor the mark of the
    // Tools action may change.
    window->onEditTransitionSettings(-1, 2);
    EXPECT_FALSE(dialog->isVisible()) << "a cleared transition shows no page";
    EXPECT_FALSE(w.ui().actionShowTools->isChecked());
    window->onEditTransitionSettings(0, 0);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(w.transition()->isVisible());
    EXPECT_TRUE(w.ui().actionShowTools->isChecked()) << "the pages dialog's Show sets the mark";
    const std::pair<QAction*, QWidget*> rows[] = {
        {w.ui().actionColor, w.color()},   {w.ui().actionStab, w.stab()},      {w.ui().actionStitchAs, w.stitchAs()},
        {w.ui().actionBlending, w.pano()}, {w.ui().actionStereo, w.stereo()},
    };
    // Each action has to bring its own page to the front, whichever page was there before, so the
    // rows also test switching between pages.
    for (const auto& [action, page] : rows) {
        action->trigger();
        EXPECT_TRUE(page->isVisible()) << action->objectName().toStdString();
    }
    w.ui().actionShowRealtimePreview->setChecked(true);
    EXPECT_TRUE(w.preview()->isVisible());
    w.ui().actionShowRealtimePreview->setChecked(false);
    EXPECT_FALSE(w.preview()->isVisible());
}

TEST_F(MainWindowTest, RenderFileToOpenClosesWhenTheListCompletes)
{
    MainWindowInspector w = build(true);
    // The project is saved in a folder of its own, apart from the queue folder, so that the copy
    // made for the queue can be told from the user's file.
    QTemporaryDir projects;
    const QString path = projects.filePath(QStringLiteral("trip.vvpj"));
    ASSERT_TRUE(PanoVideoDef().saveProject(path));
    QSignalSpy completed(w.batch(), &UIBatchManager::listCompleted);
    window->fileToOpen = path;
    // The videos cannot be opened: the job's error box is answered.
    auto error = answerNextBox(QMessageBox::Ok);
    CapturedStream output(1);
    // Queues the project and returns. The rest happens in the event loop, so the error box is
    // answered and the window closes during the wait further down.
    window->renderFileToOpen();
    // The render's note about the file it writes is read on the console, once.
    const QString note = QStringLiteral("The preset \"H.264 Baseline\" limits the size: 320 x 160 pixels are written "
                                        "instead of 640 x 320.");
    // Emitted by hand in place of a real encoder. Counting the text finds a second listener that
    // would print the note twice.
    emit w.batch()->batchManager()->job()->outputNote(note);
    QCoreApplication::processEvents();
    const QString printed = output.text();
    EXPECT_EQ(printed.count(note), 1) << printed.toStdString();
    // Queued as a copy in the queue folder; the user's file stays.
    EXPECT_TRUE(QFileInfo::exists(data.path() + QStringLiteral("/User/Batch/000.vvpj")));
    EXPECT_TRUE(w.batch()->batchManager()->currentBatch() || !w.batch()->batchManager()->pendingBatches().isEmpty());
    // Nobody closes the window here: it goes away by itself when the list completes, even though
    // the one job failed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 20000));
    EXPECT_EQ(completed.count(), 1);
    EXPECT_TRUE(QFileInfo::exists(path));
}

// A termination request while the window renders the pier rig: the render ends as a failed one
// (its video gone, the earlier output as it was, its queue copy removed), no box or question
// waits for a click, and the event loop ends with status 1 once the job is done.
TEST_F(MainWindowTest, ATerminationRequestEndsTheRenderAsAFailedOneAndTheLoop)
{
    // The clips' decoders; without a renderer the render takes the CPU path.
    initVideoLibraries();
    struct Release
    {
        ~Release()
        {
            // The player settings are the fixture's.
            LibVlcSettings* vlc = globalLibVlcSettings;
            // Set to null around the release and put back afterwards, so the fixture finds its own
            // object where it left it. Being a destructor, this also runs when an assertion ends
            // the test early.
            globalLibVlcSettings = nullptr;
            releaseVideoLibraries();
            globalLibVlcSettings = vlc;
        }
    } release;
    ASSERT_NO_FATAL_FAILURE(openPier());
    MainWindowInspector w(*window);
    const QString out = window->document()->getOutputFile();
    ASSERT_FALSE(out.isEmpty());
    {
        // A small file under the output's name. If it still holds "earlier" at the end, the
        // broken-off render never replaced a finished output.
        QFile earlier(out);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier");
    }
    const QDir folder = QFileInfo(out).dir();
    // Hidden entries are included because the partial file's name begins with a dot. Without them
    // a left-over would not show in the comparison of the listings.
    const QDir::Filters everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    const QStringList before = folder.entryList(everything, QDir::Name);
    // For an output named trip.mp4 the pattern is ".trip.mp4.*.part". A file that matches shows
    // that the render has really begun to write.
    const QString partFiles = QStringLiteral(".") + QFileInfo(out).fileName() + QStringLiteral(".*.part");
    QStringList reported;
    QObject::connect(w.batch()->batchManager()->messageConnector(), &ZMessageConnector::errorMessage,
                     [&](const QString& text) { reported << text; });
    // Queues the document as it stands in the window. The wait that follows ends at the first
    // partial file or the first error, so a render that cannot start does not use up the five
    // minutes.
    w.batch()->addRenderJob(*window->document());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !folder.entryList({partFiles}, QDir::Files | QDir::Hidden).isEmpty()
                                             || !reported.isEmpty(); },
                                300000));
    ASSERT_TRUE(reported.isEmpty()) << reported.join('\n').toStdString();
    CapturedStream errors(2);
    // Posted so that it runs inside the loop started below: a request to leave an event loop has
    // no effect before the loop runs.
    QTimer::singleShot(0, window.get(), [&] { window->endOnTermination(); });
    // A box on the way would keep the loop running: none is answered here.
    const int status = QCoreApplication::exec();
    // Taken before the checks, so that the standard error is back in place when they report.
    const QString printed = errors.text();
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(printed.contains(
        QStringLiteral("The render of %1 was stopped before its end: the program was asked to end.").arg(out)))
        << printed.toStdString();
    EXPECT_FALSE(w.batch()->batchManager()->job()->isRunning());
    EXPECT_EQ(w.batch()->batchManager()->currentBatch(), nullptr);
    QFile earlier(out);
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    EXPECT_EQ(earlier.readAll(), QByteArray("earlier"));
    // The listing must be the one from before the render: no partial file left, and none of the
    // project's files lost.
    EXPECT_EQ(folder.entryList(everything, QDir::Name), before);
    EXPECT_TRUE(QDir(data.path() + QStringLiteral("/User/Batch")).entryList(QDir::Files).isEmpty());
}

// A "-batch" run on a full queue says so once on the standard error and fails.
TEST_F(MainWindowTest, RenderFileToOpenOnAFullQueueSaysSoOnce)
{
    const QString folder = data.path() + QStringLiteral("/User/Batch/");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (int n = 0; n <= 999; ++n) {
        // Padded to three digits, so 7 becomes "007.vvpj". With 000 to 999 all present, no number
        // is free for another copy. The files are empty, since only their names matter here.
        QFile item(folder + QStringLiteral("%1.vvpj").arg(n, 3, 10, QLatin1Char('0')));
        ASSERT_TRUE(item.open(QIODevice::WriteOnly));
    }
    // Built but not shown: showing the window with files in the queue folder asks about unfinished
    // renders, and no answer is armed in this test.
    MainWindowInspector w = build();
    QTemporaryDir projects;
    const QString path = projects.filePath(QStringLiteral("trip.vvpj"));
    ASSERT_TRUE(PanoVideoDef().saveProject(path));
    window->fileToOpen = path;
    CapturedStream errors(2);
    window->renderFileToOpen();
    const QString printed = errors.text();
    EXPECT_EQ(printed.count(QStringLiteral("The batch queue is full.")), 1) << printed.toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("Cannot render %1: The batch queue is full.").arg(path)))
        << printed.toStdString();
    // The failure is kept in the window as well as printed, so the caller of a batch run can learn
    // of it after the call.
    EXPECT_TRUE(window->batchRunFailed());
    EXPECT_TRUE(w.batch()->batchManager()->pendingBatches().isEmpty());
}

TEST_F(MainWindowTest, ShowOffersLeftOverRendersAndRestoresThePanelLayout)
{
    const QString folder = data.path() + QStringLiteral("/User/Batch/");
    QDir().mkpath(folder);
    // A file in the queue folder before the window exists is what an interrupted run leaves
    // behind.
    ASSERT_TRUE(PanoVideoDef().saveProject(folder + QStringLiteral("000.vvpj")));
    MainWindowInspector w = build();
    // Armed before show(), which opens the question itself and does not return until it is
    // answered. The text can therefore be compared right after the call.
    auto text = answerNextBox(QMessageBox::No);
    window->show();
    EXPECT_EQ(*text, QStringLiteral("Some unfinished rendering tasks have been detected.\nDo you want to render them ?"));
    // "No" leaves the queue file in place, so the second window asks again and needs an answer of
    // its own.
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("000.vvpj")));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    // The panel layout written at close is the one applied when the next window is shown.
    w.ui().actionShowRealtimePreview->setChecked(true);
    w.ui().splitter->setPanelMode(w.preview(), UIAdvancedSplitter::PanelFloating);
    ASSERT_EQ(w.ui().splitter->panelMode(w.preview()), UIAdvancedSplitter::PanelFloating);
    // The layout has to be written before the floating panels are closed. In the other order the
    // preview would be stored as hidden and its floating mode would be lost.
    ASSERT_TRUE(window->close());
    EXPECT_EQ(w.ui().splitter->panelMode(w.preview()), UIAdvancedSplitter::PanelHidden) << "floating windows closed";
    const QByteArray stored = globalSettingsManager().getByteArray(QStringLiteral("application/splitterState"), QByteArray());
    ASSERT_FALSE(stored.isEmpty());
    window.reset();
    MainWindowInspector second = build();
    // The hidden preview takes the mode it had when the layout was written: floating.
    ASSERT_TRUE(second.ui().splitter->panelInfo(second.preview()));
    // Still the default mode after construction, which shows that the stored layout is applied by
    // show() and not by the constructor.
    EXPECT_EQ(second.ui().splitter->panelInfo(second.preview())->lastMode, int(UIAdvancedSplitter::PanelDocked));
    auto third = answerNextBox(QMessageBox::No);
    window->show();
    EXPECT_EQ(second.ui().splitter->panelInfo(second.preview())->lastMode, int(UIAdvancedSplitter::PanelFloating));
}

TEST_F(MainWindowTest, FullRefreshAfterAnUndoCommand)
{
    MainWindowInspector w = build(true);
    QStringList order;
    // The recorders share one list, so it holds the order of the signals and not just their
    // number. The state index is added as text and shows that the last signal carries the value
    // that was passed in.
    QObject::connect(window.get(), &MainWindow::reloadTimeLine, [&] { order << "reloadTimeLine"; });
    QObject::connect(window.get(), &MainWindow::checkTransitionConsidered, [&] { order << "checkTransitionConsidered"; });
    QObject::connect(window.get(), &MainWindow::updateRmsCurve, [&] { order << "updateRmsCurve"; });
    QObject::connect(window.get(), &MainWindow::updateStatesIconSignal, [&](int t) { order << QString::number(t); });
    // Switched on by hand first, so that finding it disabled afterwards proves the refresh did it.
    w.sync()->findChild<QWidget*>(QStringLiteral("groupBoxPreview"))->setEnabled(true);

    // Through the undo-command hub, as an undo or redo reaches the window.
    emit UIHistoryCommands::Connector::instance().panoVideoDefUpdated(true, 7);
    // The players are rebuilt for the project's (empty) video list, which reloads the timeline too.
    EXPECT_EQ(order, QStringList({"checkTransitionConsidered", "reloadTimeLine", "reloadTimeLine",
                                  "checkTransitionConsidered", "updateRmsCurve", "7"}));
    EXPECT_FALSE(w.sync()->findChild<QWidget*>(QStringLiteral("groupBoxPreview"))->isEnabled()) << "no panorama";
    EXPECT_TRUE(w.preview()->placeholder()->isVisibleTo(w.preview())) << "neither a panorama nor one video";

    order.clear();
    // With false the players are not rebuilt, so one of the two reloadTimeLine entries falls away
    // and the rest keeps its order.
    window->onPanoVideoDefUpdated(false, 2);
    EXPECT_EQ(order, QStringList({"checkTransitionConsidered", "reloadTimeLine", "checkTransitionConsidered",
                                  "updateRmsCurve", "2"}));
}

TEST_F(MainWindowTest, EasingCurvePictures)
{
    build();
    QTemporaryDir folder;
    const QString previous = QDir::currentPath();
    // The slot writes to the current directory, so the test moves to its own folder for the call
    // and goes back afterwards.
    ASSERT_TRUE(QDir::setCurrent(folder.path()));
    ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "createEasingCurvePictures"));
    QDir::setCurrent(previous);
    EXPECT_EQ(QDir(folder.path()).entryList({"qeasingcurve_*.png"}, QDir::Files).size(), 41);
    // The numbers are the values of QEasingCurve::Type from Linear (0) to OutInBounce (40), which
    // makes 41 pictures.
    for (int t = 0; t <= 40; ++t)
        EXPECT_TRUE(QFileInfo::exists(folder.filePath(QStringLiteral("qeasingcurve_%1.png").arg(t)))) << t;

    const QImage linear(folder.filePath(QStringLiteral("qeasingcurve_0.png")));
    ASSERT_EQ(linear.size(), QSize(128, 128));
    // Background pixels are 190, and a pixel the curve touches is darker. The limit of 170 leaves
    // room for smoothed edges.
    const auto grey = [&](int x, int y) { return qGray(linear.pixel(x, y)); };
    EXPECT_EQ(linear.pixel(0, 0), qRgba(190, 190, 190, 255));
    EXPECT_LT(grey(28, 99), 170) << "starts at (28, 100)";
    EXPECT_LT(grey(98, 29), 170) << "ends at (99, 29)";
    // The line runs from (28, 100) to (99, 29), so x + y is 128 along it. Pixel (63, 64) has its
    // centre at (63.5, 64.5), which adds up to 128 and lies on the line.
    EXPECT_LT(grey(63, 64), 170) << "straight between";
    // The corner above the start is far from a straight line, so it has to keep the background. A
    // wrong curve type or a flipped axis would show here.
    EXPECT_EQ(grey(28, 29), 190);
    EXPECT_EQ(grey(101, 27), 190) << "the last point is at progress 71/72";
    EXPECT_EQ(grey(100, 110), 190);
}

TEST_F(MainWindowTest, ReviewPictures)
{
    MainWindowInspector w = build(true);
    EXPECT_TRUE(w.view()) << "an empty or missing timeline scene leaves the window working";
    // The empty window is pictured first, because the steps below enable the group box and open
    // the timeline for good.
    window->updateTitle();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->grab().save(ztest::reviewPath(QStringLiteral("mainwindow_empty.png"))));

    w.ui().groupBoxPano->setEnabled(true);
    window->showTimeline(true);
    QCoreApplication::processEvents();
    // From the screen: the timeline is a window of its own inside the main window.
    QSignalSpy drawn(w.view(), &QQuickWindow::frameSwapped);
    w.view()->update();
    ASSERT_TRUE(drawn.wait(10000));
    EXPECT_TRUE(windowPicture(window.get()).save(ztest::reviewPath(QStringLiteral("mainwindow_timeline.png"))));

    QMenu* view = w.ui().menuEdit;
    // popup() returns at once, while exec() would block until the menu closes, and the picture
    // could not be taken.
    view->popup(window->mapToGlobal(QPoint(120, 30)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    EXPECT_TRUE(view->grab().save(ztest::reviewPath(QStringLiteral("mainwindow_view_menu.png"))));
    view->hide();
}
