/*
 * Runs the life of the program: construction sets what Qt needs early, startup loads the settings
 * and builds everything up to the main window, and shutdown saves the settings and takes it down.
 * Startup's steps depend on each other: the settings come first, the graphics check corrects them,
 * and search paths, style, threads, memory and translation are ready before the window is made.
 * The published application record links these phases and must exist from the settings step until
 * shutdown. Opening files and showing the window are left to timers that fire once the event loop
 * runs.
 */
#include "shell/Application.h"

#include "mainwindow/MainWindow.h"
#include "settings/ApplicationSettings.h"
#include "shell/AppResources.h"
#include "shell/Entry.h"
#include "shell/QSSStyle.h"
#include "shell/UIStyleSheetEditor.h"

#include "analytics/ZAnalyticsManager.h"
#include "analytics/ZAnalyticsProviderGoogleAnalytics.h"
#include "analytics/ZAnalyticsProviderRQC.h"
#include "decode/ZVideoSyncDatas.h"
#include "encode/H264MovSettings.h"
#include "encode/VideoEncoderPreset.h"
#include "gpu/GpuRenderer.h"
#include "players/LibVlcSettings.h"
#include "project/PanoVideoDatas.h"
#include "KernelContext.h"
#include "StitchingKernel.h"
#include "VideoKernel.h"
#include "VideoKernelSettings.h"
#include "ZAppVersion.h"
#include "ZException.h"
#include "ZPoolMemManager.h"
#include "ZSettingsManager.h"
#include "ZSystemInfo.h"
#include "ZTempFolderManager.h"
#include "ZTermination.h"
#include "ZTranslations.h"
#include "ZuiDialogSeam.h"
#include "ZuiInitialize.h"
#include "ZuiThemeIcons.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QMessageBox>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>

namespace {

// Category and timer name together identify the run-time event, so the start and stop calls must
// pass the same pair.
const char* const kAnalyticsCategory = "APP START/STOP";
const char* const kAnalyticsTimer = "EXECUTION TIME";
// Set (to anything): renders stay on the GPU path on a software rasteriser.
const char* const kGpuOnSoftwareRasteriser = "ZEVRA_GPU_ON_SOFTWARE_GL";

} // namespace

QString applicationProductName()
{
    return QStringLiteral("Dorazad Ozove Rad");
}

// Keeps the first two dot-separated parts of the version: "3.1.2" gives "3.1".
QString applicationShortVersion()
{
    return applicationVersionText().section(QLatin1Char('.'), 0, 1);
}

QString applicationDisplayName()
{
    return applicationProductName() + QLatin1Char(' ') + applicationShortVersion();
}

// Contains the short version, so 3.1.2 and 3.1.5 share one identifier while 3.2.0 gets another.
QString applicationInstanceId()
{
    return QStringLiteral("Zevra - ") + applicationDisplayName();
}

namespace {

// Lets the attributes be set while the base class's arguments are evaluated, the last moment
// before Qt's application object is constructed; the constructor's body would be too late. The
// same reference is returned because QApplication keeps a reference to argc.
int& withStartAttributes(int& argc)
{
    Application::setStartAttributes();
    return argc;
}

} // namespace

// Qt requires this attribute before the application object exists. It makes OpenGL contexts share
// their resources, also across windows.
void Application::setStartAttributes()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

// The base class is constructed first, so arguments() is usable for commandLine. The predicate
// passed to it drops the program name and is true for command lines that are not batch runs.
// availableMemory is stored as a function and called when startup sizes the pool.
Application::Application(const QString& identifier, int& argc, char** argv)
    : QtSingleApplication(identifier, withStartAttributes(argc), argv,
                          [](const QStringList& arguments) { return !isBatchCommandLine(arguments.mid(1)); }),
      availableMemory([] { return ZSystemInfo::readMemInfo(); }),
      settingsStore(&globalSettingsManager()),
      commandLine(arguments())
{
    setAttribute(Qt::AA_UseHighDpiPixmaps);
    m_mainWindow = nullptr;
    globalApplicationSettings = nullptr;
    // Qt builds its application-specific standard paths from these two names. The application name
    // contains the short version, so those paths change with it.
    setOrganizationName(QStringLiteral("Zevra"));
    setApplicationName(applicationDisplayName());
    // The slot reads the opt-out from the published record, so it has to run before shutdown
    // deletes that record.
    connect(this, &QCoreApplication::aboutToQuit, this, &Application::desinitializeAnalytics);
}

// The editor was created with the list of styles, so it goes before the styles do. After shutdown
// its pointer is null and the first delete does nothing.
Application::~Application()
{
    delete m_styleEditor;
    qDeleteAll(m_styles);
    m_styles.clear();
}

// A third of the available memory in whole MiB, limited to 0 to 1000. With 1.5 GiB available, 1536
// / 3 gives 512; with 8 GiB, 8192 / 3 gives 2730, cut to 1000. A negative reading counts as 0.
int Application::poolSizeMiB(qint64 availableBytes)
{
    const qint64 third = std::max<qint64>(0, availableBytes) / (1024 * 1024) / 3;
    return int(std::min<qint64>(1000, third));
}

// Needs the application record published and the kernel settings loaded, because it fills the
// first and republishes a changed copy of the second. It can switch the GPU off but never on, so a
// user's own "off" stays.
void Application::checkGraphics()
{
    ApplicationSettings& record = *globalApplicationSettings;
    // A context of its own, current on the main thread for the checks and released after.
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface)) {
        record.gpuMissingFeatures = tr("No OpenGL context could be created.");
    } else {
        record.gpuProperties = ZSystemInfo::openGLReport();
        const GLubyte* renderer = context.functions()->glGetString(GL_RENDERER);
        record.gpuRenderer = renderer ? QString::fromLatin1(reinterpret_cast<const char*>(renderer)) : QString();
        QString problem;
        // A failed check must leave some text, since the code below decides by whether this text
        // is empty; without the substitute a failure without an explanation would keep the GPU
        // enabled.
        if (!GpuRenderer::checkCapabilities(problem) && problem.isEmpty())
            problem = tr("The graphics card lacks features the renderer needs.");
        record.gpuMissingFeatures = problem;
        context.doneCurrent();
    }
    VideoKernelSettings settings = *VideoKernelSettings::current();
    if (!record.gpuMissingFeatures.isEmpty())
        settings.gpuEnabled = false;
    // On a software rasteriser the CPU renderer is several times faster than the shaders; the
    // variable keeps renders on the GPU path there (its tests and benchmarks under Mesa).
    settings.softwareRasteriser =
        isSoftwareRasteriser(record.gpuRenderer) && qEnvironmentVariableIsEmpty(kGpuOnSoftwareRasteriser);
    // A name in the "UI" search path, which startup registers only after this check.
    settings.defaultImagePath = QStringLiteral("UI:zvvp.png");
    VideoKernelSettings::publish(settings);
}

// Joins the sheets in list order. In Qt, of two equally specific rules the later one wins, so the
// order of the styles matters.
QString Application::styleSheetText() const
{
    QString sheet;
    for (const QSSStyle* style : m_styles)
        sheet += loadStyleText(*style);
    return sheet;
}

// Call it once, on the constructed application and before the event loop. It throws if the memory
// pool can't be created, and then no main window exists.
void Application::startup()
{
    ZSettingsManager& store = *settingsStore;

    // 1. Settings records.
    loadUserVideoPresets(videoEncoderPresetList(), store);
    globalAudioSyncSettings.loadSettings(store);
    if (globalPanoVideoDatas)
        globalPanoVideoDatas->loadSettings(store);
    loadVideoKernelSettings(store);
    // Reset comes before load because load uses each field's current value as the default for a
    // key that isn't stored.
    auto* record = new ApplicationSettings;
    record->reset();
    globalApplicationSettings = record;
    record->load(store);
    if (globalLibVlcSettings)
        globalLibVlcSettings->load(store);
    if (globalH264MovSettings)
        globalH264MovSettings->load(store);

    // 2. Graphics check.
    checkGraphics();

    // 3. Default panorama settings, when they were ever saved.
    loadKernelDefaults(store);

    // 4. Search paths; the user's folders come first.
    const QString base = record->dataLocation;
    // Qt tries the folders in the given order and takes the first match: a user's file hides one
    // in ./Resources, and that one hides the built-in one.
    QDir::setSearchPaths(QStringLiteral("UI"),
                         {base + QStringLiteral("/User/UI"), QStringLiteral("./Resources/UI"), QStringLiteral(":/UI")});
    QDir::setSearchPaths(QStringLiteral("Translation"), {base + QStringLiteral("/User/Translation"),
                                                         QStringLiteral("./Resources/Translation"),
                                                         QStringLiteral(":/Translation")});
    QDir::setSearchPaths(QStringLiteral("camerasPresets"), {base + QStringLiteral("/User/Presets/Cameras"),
                                                            base + QStringLiteral("/Zevra/Presets/Cameras")});
    QDir().mkpath(base + QStringLiteral("/User/Presets/Cameras"));
    // Overwritten at each start, so changes made in this folder are lost; a user's own presets
    // belong in the "User" folder, which is also searched first.
    copyPresets(QStringLiteral(":/Presets/Cameras"), base + QStringLiteral("/Zevra/Presets/Cameras"), true, true);
    QDir::setSearchPaths(QStringLiteral("panoPresets"), {base + QStringLiteral("/User/Presets/Panoramas"),
                                                         base + QStringLiteral("/Zevra/Presets/Panoramas")});
    QDir().mkpath(base + QStringLiteral("/User/Presets/Panoramas"));
    copyPresets(QStringLiteral(":/Presets/Panoramas"), base + QStringLiteral("/Zevra/Presets/Panoramas"), true, true);

    // 5. Style sheet (the themes are in the application's bundle).
    appInitResources();
    // The theme is loaded after the resources are registered and the search paths set.
    m_styles.append(newThemeStyle(record->theme));
    setStyleSheet(styleSheetText());
    zuiSetLightTheme(isLightTheme(record->theme));

    // 6. Threads are only ever lowered.
    if (record->cpu > 0) {
        // With 8 threads, a preference of 4 gives 4 and one of 16 leaves 8; 0 changes nothing. It
        // must come before the pool is created, which is given parallelThreads.
        parallelThreads = std::min(parallelThreads, record->cpu);
        coreThreads = std::min(coreThreads, record->cpu);
    }
    zuiSetUseSystemDialog(record->systemDialog);

    // 7. Memory pool.
    try {
        ZPoolMemManager::instance()->create(poolSizeMiB(availableMemory()), parallelThreads, 0);
    } catch (const ZException& e) {
        // The user is told here, then the exception goes on to the caller, so that startup doesn't
        // continue without a pool.
        zui::MessageBoxRequest box;
        box.icon = QMessageBox::Critical;
        box.title = tr("Can not allocate memory");
        box.text = e.message();
        box.buttons = QMessageBox::Ok;
        zui::messageBox(box);
        throw ZException(e);
    }

    // 8. Temporary folders.
    ZTempFolderManager* temp = ZTempFolderManager::instance();
    temp->setBaseName(QStringLiteral("VVP"));
    temp->setRoots(record->tempFolders);
    temp->cleanup();

    // 9. Translation.
    const QString language =
        resolveLanguage(record->language, QStringLiteral("Translation:"), QStringLiteral("VelmoraVideo"));
    // Locale and translations are in place before the main window is built, so texts it translates
    // during construction come out in the chosen language.
    QLocale::setDefault(QLocale(language));
    installTranslations(language, QStringLiteral("Translation:"));

    // 10. Analytics.
    initializeAnalytics();

    // 11.-13. The main window.
    m_mainWindow = new MainWindow;
    if (store.getBool(QStringLiteral("general/RemoveVersionTitle"), false))
        m_mainWindow->setWindowTitle(applicationProductName());
    connect(this, &QtSingleApplication::messageReceived, m_mainWindow, &MainWindow::onWakeUp);
    // A termination request (SIGTERM, SIGINT) ends the program through the main window, which
    // lets its jobs end first.
    if (terminationNotifier() >= 0) {
        // The notifier belongs to the application and outlives the main window, which shutdown
        // deletes and sets to null; hence the check in the handler.
        auto* notifier = new QSocketNotifier(terminationNotifier(), QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] {
            takeTerminationRequest();
            if (m_mainWindow)
                m_mainWindow->endOnTermination();
        });
    }
    connect(m_mainWindow->form().actionStyleSheetEditor, &QAction::triggered, this, &Application::openStyleSheetEditor);

    // 14. Splash first, the window two seconds later.
    const QStringList& args = commandLine;
    // "-batch" without a project is not marked as a batch run and opens nothing below, so it ends
    // up as an ordinary start.
    if (args.size() >= 3 && args[1] == QLatin1String("-batch"))
        m_mainWindow->setBatchRun();
    m_mainWindow->splashScreen().show(4000);
    // The window is the timer's context object, so the call is dropped if the window is deleted
    // first.
    QTimer::singleShot(2000, m_mainWindow, &MainWindow::show);

    // 15. Command line: one project rendered with -batch, else the files opened.
    if (args.size() >= 2) {
        if (args[1] == QLatin1String("-batch")) {
            if (args.size() >= 3) {
                m_mainWindow->fileToOpen = args[2];
                QTimer::singleShot(3000, m_mainWindow, &MainWindow::renderFileToOpen);
            }
        } else {
            // A project, or the video files of a new one.
            m_mainWindow->fileToOpen = args[1];
            // For "app a.mp4 b.mp4 c.mp4", the first file to open is a.mp4 and the further ones
            // are b.mp4 and c.mp4. The timer fires at three seconds, one second after the window
            // is due to be shown.
            m_mainWindow->furtherFilesToOpen = args.mid(2);
            QTimer::singleShot(3000, m_mainWindow, &MainWindow::loadFileToOpen);
        }
    }

    // 16. Profiler.
    if (VideoKernelSettings::current()->profile)
        setRecording(true);
}

// Must be asked before shutdown: that deletes the window, and with a null window a failed batch
// run would be reported with the event loop's own result.
int Application::exitStatus(int loopResult) const
{
    // A "-batch" run that failed, or a run ended by a termination request.
    return (m_mainWindow && m_mainWindow->batchRunFailed()) || terminationRequested() ? 1 : loopResult;
}

// Settings are saved while all records still exist. The application record is deleted before the
// window, so code that runs during the window's destruction finds a null pointer there.
void Application::shutdown()
{
    ZTempFolderManager::instance()->cleanup();

    saveSettingsRecords(*settingsStore);

    delete globalApplicationSettings;
    globalApplicationSettings = nullptr;

    delete m_styleEditor;
    m_styleEditor = nullptr;
    delete m_mainWindow;
    m_mainWindow = nullptr;
}

// The records behind pointers are skipped when absent, but the kernel settings must exist, as
// current() is used unchecked.
void Application::saveSettingsRecords(ZSettingsManager& store)
{
    if (globalLibVlcSettings)
        globalLibVlcSettings->save(store);
    if (globalH264MovSettings)
        globalH264MovSettings->save(store);
    if (globalPanoVideoDatas)
        globalPanoVideoDatas->saveSettings(store);
    VideoKernelSettings::current()->save(store);
    saveUserVideoPresets(videoEncoderPresetList(), store);
    globalAudioSyncSettings.saveSettings(store);
    if (globalApplicationSettings)
        globalApplicationSettings->save(store);
    saveKernelDefaults(store);
}

// Copies the files of one folder, then with recursive set its subfolders, each into a folder of
// the same name. Symbolic links are skipped, and files that exist only in the destination stay. A
// file that can't be copied is passed over without an error.
void Application::copyPresets(const QString& source, const QString& destination, bool recursive, bool overwrite)
{
    QDir().mkpath(destination);
    const QDir from(source);
    for (const QFileInfo& file : from.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Name)) {
        const QString target = destination + QLatin1Char('/') + file.fileName();
        // QFile::copy refuses to replace an existing file, so the old one is removed first.
        // Without overwrite the copy fails for it, and both its content and its permissions
        // remain.
        if (overwrite)
            QFile::remove(target);
        if (QFile::copy(file.filePath(), target))
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser
                                              | QFile::ReadGroup | QFile::WriteGroup);
    }
    if (!recursive)
        return;
    for (const QFileInfo& folder : from.entryInfoList(QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Name))
        copyPresets(folder.filePath(), destination + QLatin1Char('/') + folder.fileName(), true, overwrite);
}

// A provider is added only if both its key and its endpoint are set; with neither configured the
// manager simply has no provider. The opt-out is applied before the timer starts.
void Application::initializeAnalytics()
{
    ZAnalyticsManager* manager = ZAnalyticsManager::instance();
    manager->setVersion(applicationVersionText());
    ZSettingsManager& store = *settingsStore;
    // Each provider only when its endpoint and key are configured: no built-in keys.
    const QString propertyId = store.getString(QStringLiteral("analytics/webPropertyId"), QString());
    if (!propertyId.isEmpty()
        && !store.getString(ZAnalyticsProviderGoogleAnalytics::endpointSettingsKey(), QString()).isEmpty())
        manager->addProvider(new ZAnalyticsProviderGoogleAnalytics(&m_network, propertyId, applicationProductName()));
    const QString apiKey = store.getString(QStringLiteral("analytics/collectorApiKey"), QString());
    if (!apiKey.isEmpty() && !store.getString(ZAnalyticsProviderRQC::endpointSettingsKey(), QString()).isEmpty())
        manager->addProvider(new ZAnalyticsProviderRQC(&m_network, apiKey, QStringLiteral("velmoravideo-desktop-analytics"),
                                                       QStringLiteral("zevra/velmoravideo"), QStringLiteral("prod"),
                                                       QStringLiteral("production"), nullptr));
    if (globalApplicationSettings && globalApplicationSettings->disableUsageStatistics)
        manager->setIsActive(false);
    manager->startTimerEvent(QLatin1String(kAnalyticsCategory), QLatin1String(kAnalyticsTimer));
}

// The preference is read again because the user may have changed it since the start. It only
// switches off here; opting in again during the run doesn't reactivate the manager at this point.
void Application::desinitializeAnalytics()
{
    ZAnalyticsManager* manager = ZAnalyticsManager::instance();
    // Switched off, also during this run: nothing more is sent, not even that it was switched
    // off, and what is kept is deleted.
    if (globalApplicationSettings && globalApplicationSettings->disableUsageStatistics)
        manager->setIsActive(false);
    manager->stopTimerEvent(QLatin1String(kAnalyticsCategory), QLatin1String(kAnalyticsTimer));
    manager->waitBeforeExit();
}

// One editor is made on first use and kept until shutdown; later calls refill it. It must
// therefore not delete itself when closed, or this pointer would dangle.
void Application::openStyleSheetEditor()
{
    if (!m_styleEditor)
        m_styleEditor = new UIStyleSheetEditor(m_styles);
    else
        m_styleEditor->fill();
    m_styleEditor->show();
    m_styleEditor->raise();
}

// Takes a file the system asks the running program to open. The further files are cleared so that
// those from the command line are not opened along with it. Before the main window exists the
// request is not stored, and in either case the event goes on to the base class.
bool Application::event(QEvent* event)
{
    if (event->type() == QEvent::FileOpen && m_mainWindow) {
        m_mainWindow->fileToOpen = static_cast<QFileOpenEvent*>(event)->file();
        m_mainWindow->furtherFilesToOpen.clear();
        QTimer::singleShot(3000, m_mainWindow, &MainWindow::loadFileToOpen);
    }
    return QtSingleApplication::event(event);
}
