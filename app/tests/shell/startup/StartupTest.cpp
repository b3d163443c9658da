// The application's start-up and shut-down as a whole, on the program's own application object:
// every test builds it, starts the kernels as the program does, runs startup with the memory
// figure it injects, checks what start-up made, then shuts down and ends the kernels.
//
// This program has its own main: the application object must be the process's only one. The
// settings store, data and runtime folders live in a temporary folder of its own.

#include "testing/TestSupport.h"
#include "mainwindow/MainWindow.h"
#include "panels/UIAdvancedSplitter.h"
#include "panels/UIAdvancedSplitterTitle.h"
#include "preview/UIPreview.h"
#include "settings/ApplicationSettings.h"
#include "shell/Application.h"
#include "shell/QSSStyle.h"
#include "shell/UIStyleSheetEditor.h"

#include "app/tests/shell/ShellTestSupport.h"

#include "analytics/ZAnalyticsManager.h"
#include "KernelContext.h"
#include "ZAppVersion.h"
#include "VideoKernel.h"
#include "VideoKernelSettings.h"
#include "ZPoolMemManager.h"
#include "ZSettingsManager.h"
#include "ZTempFolderManager.h"
#include "ZException.h"
#include "ZuiDialogSeam.h"
#include "ZVideo.h"
#include "ZuiInitialize.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QToolButton>
#include <QApplication>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 MiB = 1024 * 1024;

using shelltest::keepWarnings;
using shelltest::readFile;
using shelltest::warnings;
using shelltest::writeFile;

using shelltest::RecordingStore;

class StartupTest : public ::testing::Test
{
protected:
    // The settings start-up reads; a test changes them before start().
    void SetUp() override
    {
        ASSERT_TRUE(data.isValid() && temp.isValid());
        ZSettingsManager& store = globalSettingsManager();
        store.setValue(QStringLiteral("application/dataLocation"), data.path());
        store.setValue(QStringLiteral("application/tempFolders"), QStringList{temp.path()});
        store.setValue(QStringLiteral("application/theme"), QStringLiteral("style_sheet.qss"));
        store.setValue(QStringLiteral("application/cpu"), 64);
        store.setValue(QStringLiteral("application/disableUsageStatistics"), false);
    }

    // As the program: the application object with the command line (after the program's name),
    // the kernels, then start-up.
    void start(qint64 availableBytes, const QStringList& arguments = {})
    {
        argumentBytes = {QByteArray("dorazad")};
        for (const QString& a : arguments)
            argumentBytes.push_back(a.toUtf8());
        argumentPointers.clear();
        for (QByteArray& a : argumentBytes)
            argumentPointers.push_back(a.data());
        argumentPointers.push_back(nullptr);
        argumentCount = int(argumentBytes.size());
        app = std::make_unique<Application>(applicationInstanceId(), argumentCount, argumentPointers.data());
        app->availableMemory = [availableBytes] { return availableBytes; };
        initVideoKernel(QStringLiteral("Dorazad Ozove Rad 2.6"), QStringLiteral("2.6.0.0"));
        initVideoLibraries();
        zuiInitialize();
        // The kernel's start sets the counts from the machine: known counts for the checks.
        savedThreads = {parallelThreads, coreThreads};
        parallelThreads = 6;
        coreThreads = 4;
        app->startup();
    }

    void TearDown() override { stop(); }

    // As the program after its event loop.
    void stop()
    {
        if (app) {
            if (app->mainWindow())
                app->shutdown();
            zuiUnloadResources();
            releaseVideoLibraries();
            stopVideoKernel();
            app.reset();
            parallelThreads = savedThreads.first;
            coreThreads = savedThreads.second;
        }
        globalSettingsManager().setValue(QStringLiteral("application/theme"), QStringLiteral("style_sheet.qss"));
    }

    QString dataPath(const QString& relative) const { return data.path() + QLatin1Char('/') + relative; }

    QTemporaryDir data;
    QTemporaryDir temp;
    std::vector<QByteArray> argumentBytes;
    std::vector<char*> argumentPointers;
    int argumentCount = 0;
    std::unique_ptr<Application> app;
    std::pair<int, int> savedThreads;
};

const QString kPreset = QStringLiteral("Entaniya_220.xml");

} // namespace

TEST_F(StartupTest, DefaultsBuiltInThemePresetsAndAPoolOfAThirdOf2400MiB)
{
    // What start-up must find, refresh or clean.
    ASSERT_TRUE(writeFile(dataPath("User/Presets/Cameras/") + kPreset, "the user's own"));
    const QString builtInCopy = dataPath("Zevra/Presets/Cameras/") + kPreset;
    ASSERT_TRUE(writeFile(builtInCopy, "an old copy"));
    ASSERT_TRUE(QFile::setPermissions(builtInCopy, QFile::ReadOwner));
    const QString leftover = temp.filePath(QStringLiteral("VVP.%1.0/left.tmp").arg(::getpid()));
    ASSERT_TRUE(writeFile(leftover, "x"));

    start(2400 * MiB);

    ASSERT_TRUE(globalApplicationSettings);
    EXPECT_EQ(ZPoolMemManager::instance()->memorySize(), 800 * MiB);
    // A cpu value above both counts leaves them.
    EXPECT_EQ(parallelThreads, 6);
    EXPECT_EQ(coreThreads, 4);

    // The graphics check ran on a real context and set the kernel's default picture.
    EXPECT_FALSE(globalApplicationSettings->gpuRenderer.isEmpty());
    // Behind Mesa's software rasteriser renders take the CPU path.
    EXPECT_EQ(VideoKernelSettings::current()->softwareRasteriser,
              isSoftwareRasteriser(globalApplicationSettings->gpuRenderer)
                  && qEnvironmentVariableIsEmpty("ZEVRA_GPU_ON_SOFTWARE_GL"));
    EXPECT_EQ(VideoKernelSettings::current()->defaultImagePath, QStringLiteral("UI:zvvp.png"));
    EXPECT_TRUE(QFile::exists(VideoKernelSettings::current()->defaultImagePath));

    const QString base = data.path();
    const struct
    {
        const char* prefix;
        QStringList folders;
    } paths[] = {
        {"UI", {base + "/User/UI", "./Resources/UI", ":/UI"}},
        {"Translation", {base + "/User/Translation", "./Resources/Translation", ":/Translation"}},
        {"camerasPresets", {base + "/User/Presets/Cameras", base + "/Zevra/Presets/Cameras"}},
        {"panoPresets", {base + "/User/Presets/Panoramas", base + "/Zevra/Presets/Panoramas"}},
    };
    for (const auto& p : paths)
        EXPECT_EQ(QDir::searchPaths(QLatin1String(p.prefix)), p.folders) << p.prefix;
    EXPECT_TRUE(QFileInfo(dataPath("User/Presets/Panoramas")).isDir());

    // The user's preset is found first; the built-in copies are written afresh, the read-only
    // old one included.
    EXPECT_EQ(readFile(QStringLiteral("camerasPresets:") + kPreset), QByteArray("the user's own"));
    const QStringList builtIns = QDir(QStringLiteral(":/Presets/Cameras")).entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(builtIns.isEmpty());
    EXPECT_EQ(QDir(dataPath("Zevra/Presets/Cameras")).entryList(QDir::Files, QDir::Name), builtIns);
    EXPECT_EQ(readFile(builtInCopy), readFile(QStringLiteral(":/Presets/Cameras/") + kPreset));

    // The built-in dark theme with the edition's macros.
    QSSStyleMacro expected(QStringLiteral(":/UI/style_sheet.qss"));
    expected.addMacro(QStringLiteral("@versionName"), QStringLiteral("vvp"));
    expected.addMacro(QStringLiteral("@versionColor"), QStringLiteral("30, 144, 255"));
    const QString sheet = loadStyleText(expected);
    ASSERT_FALSE(sheet.isEmpty());
    EXPECT_EQ(qApp->styleSheet(), sheet);
    ASSERT_EQ(app->styles().size(), 1);
    EXPECT_EQ(app->styles().first()->path, QStringLiteral("UI:style_sheet.qss"));

    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_EQ(ZAnalyticsManager::instance()->version(), applicationVersionText());
    EXPECT_TRUE(ZAnalyticsManager::instance()->isActive());

    // The splash is up; the window shows two seconds later.
    ASSERT_TRUE(app->mainWindow());
    EXPECT_TRUE(app->mainWindow()->splashScreen().isVisible());
    EXPECT_FALSE(app->mainWindow()->isVisible());
}

TEST_F(StartupTest, UserThemeWinsWithItsMacrosReplacedAndThePoolStopsAt1000MiB)
{
    // Under the built-in theme's own name: the user's folder comes first.
    ASSERT_TRUE(writeFile(dataPath("User/UI/style_sheet.qss"),
                          "QWidget { color: rgb(@versionColor); } /* @versionName @VersionName */"));
    globalSettingsManager().setValue(QStringLiteral("application/cpu"), 2);
    globalSettingsManager().setValue(QStringLiteral("application/disableUsageStatistics"), true);

    start(6144 * MiB);
    EXPECT_FALSE(ZAnalyticsManager::instance()->isActive());

    EXPECT_EQ(qApp->styleSheet(), QStringLiteral("QWidget { color: rgb(30, 144, 255); } /* vvp @VersionName */"));
    EXPECT_EQ(ZPoolMemManager::instance()->memorySize(), 1000 * MiB);
    EXPECT_EQ(parallelThreads, 2);
    EXPECT_EQ(coreThreads, 2);
}

TEST_F(StartupTest, CtrlUOpensTheStyleSheetEditor)
{
    start(2400 * MiB);
    MainWindow* window = app->mainWindow();
    ASSERT_TRUE(window);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // No window manager runs under Xvfb: the application is told which window is active.
    QApplication::setActiveWindow(window);
    ASSERT_EQ(QApplication::activeWindow(), window);
    QTest::keyClick(window, Qt::Key_U, Qt::ControlModifier);
    UIStyleSheetEditor* editor = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* e = qobject_cast<UIStyleSheetEditor*>(w))
            editor = e;
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->windowTitle(), QStringLiteral("UIStyleSheetEditor"));
    editor->close();
}

// The application object starts Qt with shared OpenGL contexts: the preview's scene keeps its
// context when its panel is floated with the title bar and docked again with the floated
// window's button, and that context shares with every other one (the preview renderer's too).
TEST_F(StartupTest, ThePreviewSceneKeepsItsContextWhenItsPanelMoves)
{
    start(2400 * MiB);
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display with OpenGL";
    MainWindow* window = app->mainWindow();
    ASSERT_TRUE(window);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* preview = window->findChild<UIPreview*>();
    auto* splitter = window->findChild<UIAdvancedSplitter*>();
    ASSERT_TRUE(preview && splitter);
    splitter->setPanelMode(preview, UIAdvancedSplitter::PanelDocked);
    preview->showPlaceholder(false);
    QQuickWidget* view = preview->view();
    QQuickWindow* scene = view->quickWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible() && scene->openglContext(); }, 20000));
    QPointer<QOpenGLContext> context = scene->openglContext();
    ASSERT_TRUE(QOpenGLContext::globalShareContext());
    EXPECT_TRUE(QOpenGLContext::areSharing(context, QOpenGLContext::globalShareContext()));

    const auto press = [&](const char* name) {
        auto* button = preview->form().widgetTitle->findChild<QToolButton*>(QString::fromLatin1(name));
        ASSERT_TRUE(button && button->isVisible()) << name;
        QSignalSpy drawn(scene, &QQuickWindow::afterRendering);
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window())) << name;
        scene->update();
        ASSERT_TRUE(drawn.wait(20000) || !drawn.isEmpty()) << name;
    };
    ASSERT_NO_FATAL_FAILURE(press("toolButtonFloating"));
    EXPECT_EQ(splitter->panelMode(preview), UIAdvancedSplitter::PanelFloating);
    EXPECT_EQ(scene->openglContext(), context.data());
    ASSERT_NO_FATAL_FAILURE(press("toolButtonSplit"));
    EXPECT_EQ(splitter->panelMode(preview), UIAdvancedSplitter::PanelDocked);
    EXPECT_TRUE(context);
    EXPECT_EQ(scene->openglContext(), context.data());
}

TEST_F(StartupTest, MissingThemeWarnsAndStartUpGoesOn)
{
    globalSettingsManager().setValue(QStringLiteral("application/theme"), QStringLiteral("nope.qss"));
    warnings.clear();
    QtMessageHandler previous = qInstallMessageHandler(keepWarnings);
    start(2400 * MiB);
    qInstallMessageHandler(previous);

    EXPECT_TRUE(warnings.contains(QStringLiteral("Cannot open style sheet : UI:nope.qss"))) << warnings.join('\n').toStdString();
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    EXPECT_TRUE(app->mainWindow());
}

TEST_F(StartupTest, ShutdownCleansSavesInOrderThenDeletesTheWindow)
{
    start(2400 * MiB);
    ZTempFolderManager* tempFolders = ZTempFolderManager::instance();
    const QString scratch = tempFolders->newFilePath(16);
    ASSERT_FALSE(scratch.isEmpty());
    QFile file;
    ASSERT_TRUE(ZTempFolderManager::createFile(scratch, file));
    file.close();
    QPointer<MainWindow> window = app->mainWindow();

    RecordingStore store;
    app->settingsStore = &store;
    app->shutdown();

    EXPECT_FALSE(QFileInfo::exists(scratch));
    shelltest::expectRecordsInSavingOrder(store);
    // The application record as loaded at start.
    EXPECT_EQ(store.values.value(QStringLiteral("application/dataLocation")).toString(), data.path());
    EXPECT_EQ(store.values.value(QStringLiteral("application/cpu")).toInt(), 64);

    EXPECT_EQ(globalApplicationSettings, nullptr);
    EXPECT_EQ(app->mainWindow(), nullptr);
    EXPECT_TRUE(window.isNull());
}

namespace {

// The process's address space in bytes (VmSize), 0 when unknown.
qint64 addressSpaceBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').first().toLongLong() * 1024;
    return 0;
}

} // namespace

// A pool that cannot be allocated (the address space is capped below it): the critical box
// without parent, then the exception ends start-up.
TEST_F(StartupTest, PoolThatCannotBeAllocatedShowsTheBoxAndEndsStartUp)
{
    // A first whole run, so that what start-up maps besides the pool is mapped once already.
    start(2400 * MiB);
    stop();

    std::vector<zui::MessageBoxRequest> boxes;
    zui::setMessageBoxHandler([&boxes](const zui::MessageBoxRequest& r) {
        boxes.push_back(r);
        return QMessageBox::Ok;
    });
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &saved), 0);
    const qint64 used = addressSpaceBytes();
    ASSERT_GT(used, 0);
    // Room for everything but a pool of 1000 MiB.
    rlimit capped = saved;
    capped.rlim_cur = rlim_t(used + 500 * MiB);
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &capped), 0);
    bool thrown = false;
    try {
        start(6144 * MiB);
    } catch (const ZException&) {
        thrown = true;
    }
    ::setrlimit(RLIMIT_AS, &saved);
    zui::setMessageBoxHandler({});

    EXPECT_TRUE(thrown);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].parent, nullptr);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Can not allocate memory"));
    EXPECT_TRUE(boxes[0].text.startsWith(QLatin1String("Can not allocate pool memory manager:"))) << boxes[0].text.toStdString();
    EXPECT_EQ(boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(ZPoolMemManager::instance()->blockCount(), 0);
    EXPECT_EQ(app->mainWindow(), nullptr);
    delete globalApplicationSettings;
    globalApplicationSettings = nullptr;
}

// The command line names one project, rendered after "-batch", else the files opened (a
// project, or the clips of a new one); a file-open event names another; a forwarded message
// reaches the window; the title without the version.
TEST_F(StartupTest, CommandLineFileOpenWakeUpAndTitle)
{
    const struct
    {
        QStringList arguments;
        QString fileToOpen;
        QStringList further;
    } cases[] = {
        {{}, QString(), {}},
        {{"-batch"}, QString(), {}},
        {{"-batch", "p.vvpj", "q.vvpj"}, "p.vvpj", {}},
        {{"a.vvpj", "-batch", "b.vvpj"}, "a.vvpj", {"-batch", "b.vvpj"}},
        {{"rig1.mp4", "rig2.mp4", "rig3.mp4"}, "rig1.mp4", {"rig2.mp4", "rig3.mp4"}},
    };
    for (const auto& c : cases) {
        start(2400 * MiB, c.arguments);
        ASSERT_TRUE(app->mainWindow());
        EXPECT_EQ(app->mainWindow()->fileToOpen, c.fileToOpen) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(app->mainWindow()->furtherFilesToOpen, c.further) << c.arguments.join(' ').toStdString();
        stop();
    }

    globalSettingsManager().setValue(QStringLiteral("general/RemoveVersionTitle"), true);
    start(2400 * MiB);
    globalSettingsManager().setValue(QStringLiteral("general/RemoveVersionTitle"), false);
    MainWindow* window = app->mainWindow();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Dorazad Ozove Rad"));

    window->furtherFilesToOpen = QStringList{QStringLiteral("left.mp4")};
    QFileOpenEvent open(QStringLiteral("opened.vvpj"));
    QCoreApplication::sendEvent(app.get(), &open);
    EXPECT_EQ(window->fileToOpen, QStringLiteral("opened.vvpj"));
    EXPECT_TRUE(window->furtherFilesToOpen.isEmpty());

    window->setWindowState(Qt::WindowMinimized);
    emit app->messageReceived(QString());
    EXPECT_FALSE(window->windowState() & Qt::WindowMinimized);
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The settings store, data, cache and the instance socket: folders of this process only.
    QTemporaryDir root;
    if (!root.isValid())
        return 1;
    for (const char* d : {"config", "data", "cache", "runtime"})
        QDir().mkpath(root.filePath(QLatin1String(d)));
    QFile::setPermissions(root.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath("config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath("data")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root.filePath("cache")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root.filePath("runtime")));
    // The tests build and destroy the application object one after the other. An X server
    // resets when its last client leaves and refuses connections meanwhile: a connection of
    // our own stays open for the whole run.
    xcb_connection_t* keepServer = nullptr;
    if (qgetenv("QT_QPA_PLATFORM") == "xcb")
        keepServer = xcb_connect(nullptr, nullptr);
    const int result = RUN_ALL_TESTS();
    if (keepServer)
        xcb_disconnect(keepServer);
    // The process-wide settings store lives in the folder that goes now: written now, it has
    // nothing left to write at exit, which would make the folder anew.
    globalSettingsManager().sync();
    return result;
}
