/*
 * Builds the main window and takes it down again. The constructor creates the document and its job
 * first, because the tool pages, the preview and the timeline are given them, then joins the parts
 * by signals: page and job results reach the timeline, and the timeline's own signals drive the
 * preview, the title and the window's slots. Stored modes are applied after those connections, so
 * that restoring them has its effect. The QML scene is loaded near the end, and its height then
 * sets the limits of the timeline pane. The destructor detaches and deletes the job and the
 * document, writes layout, modes and recent files to the settings store, and removes the views
 * that use members before those members go.
 */
#include "mainwindow/MainWindow.h"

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
#include "preview/QMLHighDpiProvider.h"
#include "preview/UIPreview.h"
#include "render/UIRenderSettings.h"
#include "settings/ApplicationSettings.h"
#include "settings/UIEditorSettings.h"
#include "settings/UIGeneralSettings.h"
#include "timeline/QMLMotionVisualizer.h"

#include "analytics/ZAnalyticsManager.h"
#include "jobs/PanoVideo.h"
#include "VideoKernelSettings.h"
#include "ZAppVersion.h"
#include "ZMessageConnector.h"
#include "ZProfiler.h"
#include "ZProfilerController.h"
#include "ZSettingsManager.h"
#include "ZuiPixmaps.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLayout>
#include <QGroupBox>
#include <QFrame>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QUndoStack>
#include <QUrl>
#include <QtQml>

#include <cmath>
#include <vector>

namespace {

// The update server's root URL; the setting has no default, and without it nothing is asked.
const QString kUpdateServerKey = QStringLiteral("application/updateServerUrl");
// The destructor writes the keys from here on. A renamed key leaves the stored value behind, so
// the next start falls back to the default given where the key is read.
const QString kGeometryKey = QStringLiteral("application/geometry");
const QString kWindowStateKey = QStringLiteral("application/windowState");
const QString kSplitter2StateKey = QStringLiteral("application/splitter_2State");
const QString kFpsModeKey = QStringLiteral("application/timelineFpsMode");
const QString kSnapModeKey = QStringLiteral("application/timelineSnapMode");
const QString kRecentFilesKey = QStringLiteral("application/recentFiles");

// Read twice during construction: for the first argument of stitcherPreview, which is built before
// the constructor body runs, and again for cachedPreviewEnabled, which chooses the connections.
// Both have to see the same value.
bool cachePreviewSetting()
{
    return VideoKernelSettings::current()->enableCachePreview;
}

// Takes the limit from the settings object when there is one, else from the stored text. Text that
// is no integer, such as "abc", gives 20; "0" parses and is returned as 0, which QUndoStack takes
// as no limit.
int historyLimitSetting()
{
    if (globalApplicationSettings)
        return globalApplicationSettings->historyLimit;
    bool ok = false;
    const int limit = globalSettingsManager().getString(QStringLiteral("application/historyLimit"), QStringLiteral("20")).toInt(&ok);
    return ok ? limit : 20;
}

// Like the history limit, the settings object wins and the store is only the fallback; without a
// stored value betas are not asked for.
bool alwaysCheckBetaSetting()
{
    if (globalApplicationSettings)
        return globalApplicationSettings->alwaysCheckBeta;
    return globalSettingsManager().getBool(QStringLiteral("application/alwaysCheckBeta"), false);
}

} // namespace

// The stay-on-top flag keeps the picture above the main window when that appears behind it.
Splash::Splash()
    : ZuiSplashScreen(highDpiPixmap(QStringLiteral(":/UI/splash-zvvp.png")), QString(), Qt::WindowStaysOnTopHint)
{
}

// The initializers already read from the settings manager, so it must be usable before a window is
// created.
MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent),
      settingsDialog(this, QString()),
      updateManager(&globalSettingsManager(), globalSettingsManager().getString(kUpdateServerKey, QString()), nullptr),
      stitcherPreview(cachePreviewSetting(), &previewCache, nullptr)
{
    cachedPreviewEnabled = cachePreviewSetting();

    // The form, its texts and the by-name connections of its actions.
    ui.setupUi(this);
    // Connects slots named on_<object>_<signal>, such as on_actionExit_triggered, to children
    // found by object name, so the form must exist first. Renaming an action or such a slot breaks
    // the link without a compile error. Slots such as onStitchAs do not fit the pattern and need
    // the explicit connections below.
    QMetaObject::connectSlotsByName(this);

    setAcceptDrops(true);
    setWindowIcon(QIcon(QStringLiteral(":/UI/zvvp.png")));
    // With PreventContextMenu a right click ends here. NoContextMenu would pass it on to the main
    // window, whose built-in popup lets the user hide tool bars.
    ui.menuBar->setContextMenuPolicy(Qt::PreventContextMenu);
    ui.MainToolBar->setContextMenuPolicy(Qt::PreventContextMenu);

    // Created before the pages, the preview and the timeline, which all receive these pointers.
    // Neither object has a Qt parent here, so the destructor deletes both itself.
    project = new PanoVideoDef();
    videoJob = new PanoVideo(project, nullptr);

    videoSyncPage = new UIVideoSync(project, this);
    previewPanel = new UIPreview(&stitcherPreview, ui.actionPlayPause, this);
    inputVideosPanel = new UIInputVideos(this);

    videoJob->connectCopySignals(this);
    stitcherPreview.setDocument(project);

    historyPanel = new UIHistory(nullptr);
    QUndoStack* undoStack = historyPanel->undoStack();
    // QUndoStack accepts a new limit only while it is empty, so this has to come before any
    // command is pushed.
    undoStack->setUndoLimit(historyLimitSetting());
    UIHistoryCommands::initialize(undoStack, this, &timeline);

    connect(ui.actionUndo, &QAction::triggered, undoStack, &QUndoStack::undo);
    connect(ui.actionRedo, &QAction::triggered, undoStack, &QUndoStack::redo);
    // A new stack is empty, and canUndoChanged and canRedoChanged are emitted only on a change, so
    // the starting state is set by hand.
    ui.actionUndo->setEnabled(false);
    ui.actionRedo->setEnabled(false);
    connect(undoStack, &QUndoStack::canUndoChanged, ui.actionUndo, &QAction::setEnabled);
    connect(undoStack, &QUndoStack::canRedoChanged, ui.actionRedo, &QAction::setEnabled);

    panoSettingsPage = new UIPanoSettings(project, this);
    stabilizationPage = new UIStabilizationSettings(project, this);
    stitchAsPage = new UIStitchAsSettings(project, this);
    transitionPage = new UITransitionSettings(project, this);
    colorPage = new UIColorSettings(project, this);
    stereoPage = new UIStereoSettings(project, this);

    connect(stereoPage, &UIStereoSettings::panoDefUpdated, this, &MainWindow::onPanoDefUpdated);
    connect(this, &MainWindow::updateStereoUI, stereoPage, &UIStereoSettings::updateUI);
    connect(panoSettingsPage, &UIPanoSettings::panoDefUpdated, this, &MainWindow::onPanoDefUpdated);
    connect(this, &MainWindow::updateBlendingUI, panoSettingsPage, &UIPanoSettings::updateUI);
    connect(this, &MainWindow::updateStabilizationUI, stabilizationPage, &UIStabilizationSettings::updateUI);
    // Relayed through the timeline's own signal: an edit on this page reaches the preview, the
    // title and the RMS curve through the transitionsChanged connections made further down, just
    // as an edit in the timeline does.
    connect(transitionPage, &UITransitionSettings::transitionsChanged, &timeline, &CtrlTimeLine::transitionsChanged);
    connect(colorPage, &UIColorSettings::doComputeColors, this, &MainWindow::onComputeColors);
    connect(colorPage, &UIColorSettings::exposureScalerChanged, this, &MainWindow::onExposureScalerChanged);
    connect(&stitcherPreview, &VideoStitcherPreview::colorDone, colorPage, &UIColorSettings::setColor);
    // Queued, so the slot runs from the event loop after the failing render call has returned. A
    // direct call would open its message box in the middle of that call.
    connect(&stitcherPreview, &VideoStitcherPreview::renderFailed, this, &MainWindow::onPreviewFailed,
            Qt::QueuedConnection);
    connect(this, &MainWindow::reloadTimeLine, &timeline, &CtrlTimeLine::reloadTimeLine);
    connect(this, &MainWindow::checkTransitionConsidered, &timeline, &CtrlTimeLine::checkTransitionConsidered);
    connect(stabilizationPage, &UIStabilizationSettings::doComputeMotions, this, &MainWindow::onComputeMotions);
    connect(stabilizationPage, &UIStabilizationSettings::doUpdateStabilizationSigma, this,
            &MainWindow::onUpdateStabilizationSigma);
    connect(this, &MainWindow::updateStatesIconSignal, &timeline, &CtrlTimeLine::updateStatesIconSignal);
    connect(this, &MainWindow::transitionChangesMsg, &timeline, &CtrlTimeLine::transitionChangesMsg);

    // Set before the timeline's outgoing connections below exist, so what it emits while taking
    // the document and the job does not reach the preview or the title. The title is therefore set
    // explicitly at the end of the constructor.
    timeline.setDocument(project);
    timeline.setJob(videoJob);

    updateManager.setCheckBeta(alwaysCheckBetaSetting());

    // This UIPanoSettings is a second instance: the tool page above was given the project, this
    // one gets a null document because it belongs to the settings dialog.
    settingsDialog.setWidgets({new UIGeneralSettings(this), new UIEditorSettings(this), new UIPanoSettings(nullptr, this),
                               new UIRenderSettings(nullptr, this)});
    // Qt raises a size below the minimum to the minimum, so the dialog starts as small as its
    // minimum size allows.
    settingsDialog.resize(0, 0);

    // needTime is overloaded, so qOverload picks the int version.
    connect(&timeline, &CtrlTimeLine::seek, &stitcherPreview, qOverload<int>(&VideoStitcherPreview::needTime));
    connect(&timeline, &CtrlTimeLine::transitionsChanged, &stitcherPreview, &VideoStitcherPreview::updatePreview);
    connect(&timeline, &CtrlTimeLine::transitionsChanged, this, &MainWindow::updateTitle);
    connect(&timeline, &CtrlTimeLine::transitionsChanged, &timeline, &CtrlTimeLine::rmsComputedChanged);
    connect(this, &MainWindow::updateRmsCurve, &timeline, &CtrlTimeLine::rmsComputedChanged);
    connect(&timeline, &CtrlTimeLine::useResyncChanged, &timeline, &CtrlTimeLine::rmsComputedChanged);
    connect(&timeline, &CtrlTimeLine::useResyncChanged, &stitcherPreview, &VideoStitcherPreview::updatePreview);
    connect(&timeline, &CtrlTimeLine::renderBeginChanged, this, &MainWindow::updateTitle);
    connect(&timeline, &CtrlTimeLine::renderEndChanged, this, &MainWindow::updateTitle);
    connect(&timeline, &CtrlTimeLine::needTransitionEdition, this, &MainWindow::onEditTransitionSettings);
    connect(&timeline, &CtrlTimeLine::needColorEdition, this, &MainWindow::onEditColorSettings);
    connect(&timeline, &CtrlTimeLine::needStabilizationEdition, this, &MainWindow::onEditStabilizationSettings);
    connect(&timeline, &CtrlTimeLine::needStitchingEdition, this, &MainWindow::onEditStitchAsSettings);
    // Emits the timeline's seek signal, which is connected to needTime above, so a position
    // reported by the preview comes back to it as a requested time. A needTime that emitted
    // positionChanged on every call would recurse through this pair.
    connect(&stitcherPreview, &VideoStitcherPreview::positionChanged, &timeline, &CtrlTimeLine::seek);
    connect(&stitcherPreview, &VideoStitcherPreview::endOfPlay, &timeline, &CtrlTimeLine::pausePreview);
    connect(ui.actionGotoIn, &QAction::triggered, &timeline, &CtrlTimeLine::goIn);
    connect(ui.actionGotoOut, &QAction::triggered, &timeline, &CtrlTimeLine::goOut);
    connect(ui.actionGotoNextElement, &QAction::triggered, &timeline, &CtrlTimeLine::nextStep);
    connect(ui.actionGotoPreviousElement, &QAction::triggered, &timeline, &CtrlTimeLine::previousStep);
    connect(ui.actionGotoPreviousFrame, &QAction::triggered, &timeline, &CtrlTimeLine::previousFrame);
    connect(ui.actionGotoNextFrame, &QAction::triggered, &timeline, &CtrlTimeLine::nextFrame);
    connect(&timeline, &CtrlTimeLine::positionChanged, this, &MainWindow::onCtrlTimeLine_positionChanged);
    connect(&timeline, &CtrlTimeLine::durationChanged, this, &MainWindow::onCtrlTimeLine_durationChanged);
    connect(&timeline, &CtrlTimeLine::renderBeginChanged, this, &MainWindow::onCtrlTimeLine_renderBeginChanged);
    connect(&timeline, &CtrlTimeLine::renderEndChanged, this, &MainWindow::onCtrlTimeLine_renderEndChanged);
    connect(&timeline, &CtrlTimeLine::playingChanged, this, &MainWindow::onCtrlTimeLine_playingChanged);
    connect(&timeline, &CtrlTimeLine::fpsModeChanged, this, &MainWindow::onCtrlTimeLine_fpsModeChanged);
    connect(&timeline, &CtrlTimeLine::showMenu, this, &MainWindow::onTimeLineMenuRequest);
    connect(&timeline, &CtrlTimeLine::showStateMenu, this, &MainWindow::onTimeLineStateMenuRequest);
    connect(&timeline, &CtrlTimeLine::directorsCutModeChanged, &stitcherPreview, &VideoStitcherPreview::updatePanorama);
    connect(&timeline, &CtrlTimeLine::directorsCutModeChanged, this, &MainWindow::onDirectorsCutModeChanged);
    // Decided once per window: a changed setting has no effect on these connections until the next
    // one is built. Both branches link tickChanged to setTick; the cached one also links the end
    // of the video, the cache's frame notifications and setPlayingCachedPreview, a signal that has
    // no receiver here otherwise.
    if (cachedPreviewEnabled) {
        connect(this, &MainWindow::setPlayingCachedPreview, &stitcherPreview, &VideoStitcherPreview::setPlayingCachedPreview);
        connect(&stitcherPreview, &VideoStitcherPreview::tickChanged, &timeline, &CtrlTimeLine::setTick);
        connect(&stitcherPreview, &VideoStitcherPreview::endOfVideo, &timeline, &CtrlTimeLine::pausePreview);
        connect(&previewCache, &CachePreview::frameCached, &timeline, &CtrlTimeLine::onFrameCached);
        connect(&previewCache, &CachePreview::frameRemovedFromCache, &timeline, &CtrlTimeLine::onFrameRemovedFromCache);
        connect(&previewCache, &CachePreview::cacheCleared, &timeline, &CtrlTimeLine::onCacheCleared);
        // The setting counts MiB, and the shift by 20 turns it into bytes: 512 becomes 536870912,
        // while 4096 becomes 4294967296, which no longer fits into a 32-bit int.
        const auto kernel = VideoKernelSettings::current();
        // In 64 bits: the editor page allows sizes far beyond 2048 MiB.
        previewCache.setMaxSize(qint64(kernel->cachePreviewSize) << 20);
        previewCache.setJpegQuality(kernel->cachePreviewJpegQuality);
    } else {
        connect(&stitcherPreview, &VideoStitcherPreview::tickChanged, &timeline, &CtrlTimeLine::setTick);
    }

    // List an action only once: addShortcutToToolTip appends at every call, so a second row with
    // the same action would show its shortcut twice.
    const std::pair<QToolButton*, QAction*> transport[] = {
        {ui.toolButtonPlayPause_, ui.actionPlayPause},
        {ui.toolButtonSetIn_, ui.actionSetIn},
        {ui.toolButtonSetOut_, ui.actionSetOut},
        {ui.toolButtonGoIn_, ui.actionGotoIn},
        {ui.toolButtonGoOut_, ui.actionGotoOut},
        {ui.toolButtonNextElement_, ui.actionGotoNextElement},
        {ui.toolButtonPreviousElement_, ui.actionGotoPreviousElement},
        {ui.toolButtonPreviousFrame_, ui.actionGotoPreviousFrame},
        {ui.toolButtonNextFrame_, ui.actionGotoNextFrame},
        {ui.toolButtonFrameMode_, ui.actionFrameMode},
        {ui.toolButtonSnapMode_, ui.actionSnapMode},
    };
    for (const auto& [button, action] : transport) {
        // The button takes text, icon, tool tip, enabled and checked state from its action and
        // follows later changes, so the tool tip extended on the next line shows on the button
        // too.
        button->setDefaultAction(action);
        addShortcutToToolTip(action);
    }

    ZSettingsManager& store = globalSettingsManager();
    timeline.setFpsMode(store.getBool(kFpsModeKey, false));
    // Called directly so that the controls match the restored mode even if setFpsMode found
    // nothing to change and emitted no signal.
    onCtrlTimeLine_fpsModeChanged();
    // Connected before the stored value is applied, since the timeline learns of it only through
    // toggled. If the stored value equals the action's current state, nothing is emitted and the
    // timeline keeps its own initial mode.
    connect(ui.actionSnapMode, &QAction::toggled, &timeline, &CtrlTimeLine::setSnapMode);
    ui.actionSnapMode->setChecked(store.getBool(kSnapModeKey, false));

    // Application scope lets F and Shift+F work while another window of the program is active,
    // such as the dialog that holds the tool pages.
    new QShortcut(QKeySequence(Qt::Key_F), this, SLOT(fit_selection_to_render()), nullptr, Qt::ApplicationShortcut);
    new QShortcut(QKeySequence(Qt::SHIFT + Qt::Key_F), this, SLOT(fit_render_to_selection()), nullptr,
                  Qt::ApplicationShortcut);

    // The entries of both menus carry no index, so the timeline's slots must know by themselves
    // which transition or state the menu was opened for.
    transitionMenu.addAction(tr("Remove"), &timeline, &CtrlTimeLine::removeTransitionQML);
    transitionMenu.addAction(tr("Edit"), &timeline, &CtrlTimeLine::editTransitionQML);
    stateMenu.addAction(tr("Remove"), &timeline, &CtrlTimeLine::removeStateQML);
    stateMenu.addAction(tr("Select this range"), &timeline, &CtrlTimeLine::selectStateQML);

    ui.progressBar->hide();
    ui.pushButtonAbort->hide();

    // These are default connections: when the job emits from a worker thread, Qt queues the call
    // and the slot runs in the thread of its receiver, as code that touches widgets requires.
    connect(videoJob, &PanoVideo::startProgress, this, &MainWindow::startProgress);
    connect(videoJob, &PanoVideo::endProgress, this, &MainWindow::endProgress);
    connect(videoJob, &PanoVideo::progress, this, &MainWindow::progress);
    connect(videoJob, &PanoVideo::progressMessage, this, &MainWindow::progressMessage);
    connect(videoJob, &PanoVideo::needRotationCopy, this, &MainWindow::onNeedRotationCopy);
    connect(videoJob, &PanoVideo::panoCreated, this, &MainWindow::onPanoCreated);
    connect(videoJob, &PanoVideo::dtComputed, this, &MainWindow::onDtComputed);
    connect(videoJob, &PanoVideo::batchJobCreated, this, &MainWindow::onBatchJobCreated);
    connect(videoJob, &PanoVideo::statusMsg, this, &MainWindow::statusMsg);
    connect(videoJob, &PanoVideo::updatedDataComputed, this, &MainWindow::onUpdatedDataComputed);
    // Slots run in the order they were connected, so the project is marked as changed and the
    // timeline told before the preview is updated.
    connect(videoJob, &PanoVideo::motionsFinished, this, &MainWindow::setDirty);
    connect(videoJob, &PanoVideo::motionsFinished, &timeline, &CtrlTimeLine::motionComputedChanged);
    connect(videoJob, &PanoVideo::motionsFinished, &timeline, &CtrlTimeLine::motionSmoothSigmaChanged);
    connect(videoJob, &PanoVideo::motionsFinished, &stitcherPreview, &VideoStitcherPreview::updatePreview);
    connect(videoJob, &PanoVideo::motionComputedChanged, &timeline, &CtrlTimeLine::motionComputedChanged);
    connect(videoJob, &PanoVideo::stabSettingsChanged, &stitcherPreview, &VideoStitcherPreview::updatePreview);
    connect(videoJob, &PanoVideo::rmsFinished, &timeline, &CtrlTimeLine::rmsComputedChanged);
    connect(videoJob, &PanoVideo::rmsFinished, this, &MainWindow::setDirty);
    connect(videoJob, &PanoVideo::colorsFinished, this, &MainWindow::onColorComputed);
    connect(videoJob, &PanoVideo::transitionChangesMsg, &timeline, &CtrlTimeLine::transitionChangesMsg);
    // Connected by signature because onPanoUpdated has a second parameter with a default value.
    // The string form finds the one-argument version and passes true for checkVvpWriter; a
    // member-pointer connection would not compile, as the slot takes more arguments than the
    // signal gives.
    connect(&panoFileWatcher, SIGNAL(fileChanged(QString)), this, SLOT(onPanoUpdated(QString)));
    connect(videoSyncPage, &UIVideoSync::needAudioSync, this, &MainWindow::onSoundSync_clicked);
    connect(videoSyncPage, &UIVideoSync::needVisualSync, this, &MainWindow::onVisualSync_clicked);
    connect(videoSyncPage, &UIVideoSync::accepted, this, &MainWindow::onApplySoundSync);
    connect(videoSyncPage, &UIVideoSync::rejected, this, &MainWindow::onSoundSyncReject);
    connect(videoSyncPage, &UIVideoSync::needPreview, this, &MainWindow::onSoundSyncPreview);
    ZMessageConnector::connectError(videoJob->messageConnector(), this, SLOT(onErrorMessage(QString)));
    videoSyncPage->setControlsEnabled(false);

    auto* recentMenu = new QMenu(this);
    ui.actionRecentFiles->setMenu(recentMenu);
    const QStringList recentFiles = store.getStringList(kRecentFilesKey, QStringList());
    for (const QString& path : recentFiles) {
        QAction* entry = recentMenu->addAction(path);
        // The destructor rebuilds the saved list from this data and not from the entry's text, so
        // an entry added without data would be stored as an empty path.
        entry->setData(path);
        connect(entry, &QAction::triggered, this, &MainWindow::openRecentFile);
    }
    ui.actionRecentFiles->setVisible(!recentFiles.isEmpty());

    connect(&updateManager, &ZUpdateManager::NewVersionAvailable, this, &MainWindow::OnNewVersionAvailable);
    connect(&updateManager, &ZUpdateManager::AlreadyLatestVersion, this, &MainWindow::OnAlreadyLatestVersion);
    updateManager.setApplication(QStringLiteral("vvp"), applicationVersionText(), QString());

    addAction(ui.actionMiniDump);
    // In no menu either: on the window, so that its shortcut reaches it.
    addAction(ui.actionStyleSheetEditor);

    const QByteArray geometry = store.getByteArray(kGeometryKey, QByteArray());
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
    // The version 0 must match the one given to saveState in the destructor; restoreState ignores
    // a layout saved under another number. Raising both discards old layouts after a change of
    // tool bars. An empty value, as on a first start, leaves the form's layout.
    const QByteArray state = store.getByteArray(kWindowStateKey, QByteArray());
    if (!state.isEmpty())
        restoreState(state, 0);

    // Despite their slot-like names, these members of UIPreview and UIInputVideos are signals that
    // the panels emit.
    connect(previewPanel, &UIPreview::onCheckBoxPreviewSeeking_toggled, this, &MainWindow::onCheckBoxPreviewSeeking_toggled);
    connect(previewPanel, &UIPreview::onPushButtonEdit_clicked, this, &MainWindow::onPushButtonEdit_clicked);
    connect(previewPanel, &UIPreview::onSeek, &timeline, &CtrlTimeLine::setPosition);
    connect(previewPanel, &UIPreview::onApplyQuickEdit, this, &MainWindow::onApplyQuickEdit);
    connect(inputVideosPanel, &UIInputVideos::onCheckBoxSourcesSeeking_toggled, this,
            &MainWindow::onCheckBoxSourcesSeeking_toggled);
    connect(inputVideosPanel, &UIInputVideos::onActionOpenVideos_triggered, this, &MainWindow::on_actionOpenVideos_triggered);
    connect(inputVideosPanel, &UIInputVideos::onVideosDropped, this, &MainWindow::onVideosDropped);
    connect(ui.actionRender, &QAction::triggered, this, &MainWindow::onPushButtonProcessPanorama_clicked);
    connect(ui.actionBatchRender, &QAction::triggered, this, &MainWindow::onPushButtonRunBatch_clicked);
    connect(stitchAsPage, &UIStitchAsSettings::doComputeRMS, this, &MainWindow::onComputeRMS);
    connect(stitchAsPage, &UIStitchAsSettings::stitchAs, this, &MainWindow::onStitchAs);
    connect(stitchAsPage, &UIStitchAsSettings::stitchAsUI, this, &MainWindow::onStitchAsUI);
    connect(stitchAsPage, &UIStitchAsSettings::stitchAsPano, this, &MainWindow::onStitchAsPano);

    batchPanel = new UIBatchManager(this);
    ZMessageConnector::connectError(batchPanel->messageConnector(), this, SLOT(onErrorMessage(QString)));
    connect(batchPanel, &UIBatchManager::play, this, &MainWindow::onBatchRenderSetPlayIcon);
    connect(batchPanel, &UIBatchManager::pause, this, &MainWindow::onBatchRenderSetPauseIcon);
    connect(batchPanel, &UIBatchManager::listCompleted, this, &MainWindow::onBatchRenderSetBaseIcon);

    ui.splitter->setDialogPages({videoSyncPage, stitchAsPage, panoSettingsPage, stabilizationPage, colorPage, stereoPage,
                                 batchPanel, transitionPage, historyPanel});
    ui.splitter->addPanel(inputVideosPanel);
    ui.splitter->addPanel(previewPanel);
    // inputVideosPanel and batchPanel are not in this list, so they keep the state the splitter
    // gave them.
    for (QWidget* hidden : std::initializer_list<QWidget*>{videoSyncPage, previewPanel, stereoPage, panoSettingsPage,
                                                           transitionPage, colorPage, stabilizationPage, stitchAsPage,
                                                           historyPanel})
        ui.splitter->showWidget(hidden, false);

    // Installed after the panels were hidden, so eventFilter does not see the events of that first
    // hiding.
    previewPanel->installEventFilter(this);
    inputVideosPanel->installEventFilter(this);
    ui.frameTimeLine->installEventFilter(this);
    ui.splitter_2->installEventFilter(this);
    ui.splitter->pagesDialog()->installEventFilter(this);

    showTimeline(false);
    // The pane's height limits follow the timeline scene once it is in place (below).
    ui.timelinePlaceholder->setMinimumHeight(0);
    // Permanent widgets are not covered by temporary status messages, so the progress bar and the
    // abort button stay in view while a job reports its texts.
    ui.statusBar->addPermanentWidget(ui.progressBar);
    ui.statusBar->addPermanentWidget(ui.pushButtonAbort);

    // QML resolves imports while a document loads, so the types are registered before setSource.
    // CtrlTimeLine can be named in QML but not created there; the scene works with the window's
    // instance, passed as a context property.
    QMLMotionVisualizer::registerQmlType();
    qmlRegisterUncreatableType<CtrlTimeLine>("com.zevra", 1, 0, "CtrlTimeLine", QString());
    ZProfilerController::registerQmlType("com.zevra");

    // The view has no parent, but createWindowContainer makes the container its owner, and the
    // container joins the window's widgets when the layout below adopts it.
    timelineView = new QQuickView();
    timelineContainer = QWidget::createWindowContainer(timelineView);
    timelineContainer->setObjectName(QStringLiteral("timelineContainer"));
    // Context properties, the image provider and the import path are set before setSource, because
    // the scene's bindings are evaluated as it loads. The context does not take ownership of the
    // timeline.
    timelineView->rootContext()->setContextProperty(QStringLiteral("ctrlTimeLine"), &timeline);
    // The name "profiler" exists in the scene only when the application object is a ZProfiler, so
    // QML must be able to do without it.
    if (auto* profiler = dynamic_cast<ZProfiler*>(QCoreApplication::instance()))
        timelineView->rootContext()->setContextProperty(QStringLiteral("profiler"), profiler->controller());
    // The engine takes ownership of the provider, so it is not deleted here.
    timelineView->engine()->addImageProvider(QStringLiteral("hdpi"), new QMLHighDpiProvider());
    timelineView->engine()->addImportPath(QStringLiteral("qrc:/UI/qml/dark"));
    timelineView->setResizeMode(QQuickView::SizeRootObjectToView);
    // A qrc document loads synchronously, so rootObject() can be used right below. It is null when
    // the scene failed to load, which fitTimelineToContent allows for.
    timelineView->setSource(QUrl(QStringLiteral("qrc:/qml/main.qml")));

    auto* placeholderLayout = new QGridLayout(ui.timelinePlaceholder);
    placeholderLayout->setContentsMargins(0, 0, 0, 0);
    placeholderLayout->addWidget(timelineContainer);
    // Run once for the loaded scene, then again whenever its implicit height changes, for example
    // when its content grows.
    fitTimelineToContent();
    if (QQuickItem* root = timelineView->rootObject())
        connect(root, &QQuickItem::implicitHeightChanged, this, &MainWindow::fitTimelineToContent);

    ui.groupBoxPano->setEnabled(false);

    ui.actionAbout->setIcon(windowIcon());
    ui.actionAboutThirdPartyLicenses->setIcon(windowIcon());
    ui.actionEula->setIcon(windowIcon());

    // Titled for the new project it holds from the start.
    updateTitle();

    ZAnalyticsManager::instance()->sendEventAction(QStringLiteral("APP START/STOP"), QStringLiteral("FOREGROUND START"),
                                                   QStringLiteral("1"));
}

void MainWindow::fitTimelineToContent()
{
    // The scene's own least height and the height that shows all of it. Without a scene the
    // pane has no limits of its own.
    QQuickItem* root = timelineView ? timelineView->rootObject() : nullptr;
    // A scene without a minimumHeight property gives 0, and a negative value is raised to 0
    // because Qt accepts no negative minimum.
    const int least = root ? qMax(0, root->property("minimumHeight").toInt()) : 0;
    // Rounded up so that a fraction of a pixel is not cut off: an implicit height of 300.4 gives
    // 301. It is never less than the minimum, so the two limits cannot cross.
    const int wanted = root ? qMax(least, int(std::ceil(root->implicitHeight()))) : 0;
    timelineContainer->setMinimumHeight(least);
    timelineContainer->setMaximumHeight(root ? wanted : QWIDGETSIZE_MAX);
    // Without a scene this value stays, and limitTimelineHeight is then bound only by the
    // half-splitter rule.
    timelineContentHeight = QWIDGETSIZE_MAX;
    ui.frameTimeLine->setMaximumHeight(QWIDGETSIZE_MAX);
    if (!root) {
        limitTimelineHeight();
        return;
    }
    // The layouts between the scene and the pane forget their cached sizes, so that the pane's
    // size hint holds the scene at its least height; the transport row, the group box and the
    // margins come on top of the scene's height.
    for (QWidget* w = timelineContainer; w; w = w->parentWidget()) {
        w->updateGeometry();
        // updateGeometry does nothing for an explicitly hidden widget, and the pane starts hidden,
        // so each layout is invalidated directly to make the size hint read below a fresh one.
        if (QLayout* layout = w->layout())
            layout->invalidate();
        if (w == ui.frameTimeLine)
            break;
    }
    // With a scene minimum of 120 and a pane hint of 180, the surroundings take 60; a wanted scene
    // height of 301 then gives a content height of 361.
    const int around = ui.frameTimeLine->sizeHint().height() - least;
    timelineContentHeight = around + wanted;
    limitTimelineHeight();
}

void MainWindow::limitTimelineHeight()
{
    // Half of the splitter at most, so that the panels above keep the other half; never below
    // what the pane needs to show its controls and the scene at its least height.
    const int half = ui.splitter_2->height() / 2;
    const int least = ui.frameTimeLine->minimumSizeHint().height();
    // For a content height of 361 and a pane minimum of 180: a splitter of 1000 gives min(361,
    // 500) = 361, one of 600 gives 300, and one of 300 gives 180, because half of it would be too
    // little for the controls.
    const int limit = qMin(timelineContentHeight, qMax(least, half));
    if (ui.frameTimeLine->maximumHeight() != limit)
        ui.frameTimeLine->setMaximumHeight(limit);
}

MainWindow::~MainWindow()
{
    // The timeline is a member and outlives this body, so it has to let go of the job and the
    // document before each is deleted. The job goes first because it was constructed on the
    // document.
    timeline.setJob(nullptr);
    delete videoJob;
    videoJob = nullptr;
    timeline.setDocument(nullptr);
    delete project;
    project = nullptr;

    ZSettingsManager& store = globalSettingsManager();
    store.setValue(kGeometryKey, saveGeometry());
    store.setValue(kWindowStateKey, saveState(0));
    store.setValue(kSplitter2StateKey, ui.splitter_2->saveState());
    // Both modes are read from the timeline itself, which still exists here, as members are
    // destroyed only after this body.
    store.setValue(kFpsModeKey, timeline.fpsMode());
    store.setValue(kSnapModeKey, timeline.snapMode());
    QStringList recentFiles;
    if (QMenu* menu = ui.actionRecentFiles->menu())
        for (QAction* entry : menu->actions())
            recentFiles << entry->data().toString();
    store.setValue(kRecentFilesKey, recentFiles);

    // Left to its parent, the panel would be deleted by the QWidget destructor, after the
    // stitcherPreview member it was given a pointer to.
    delete previewPanel;
    previewPanel = nullptr;
    // Likewise, the container would delete the view only after the timeline its scene is bound to
    // was gone. The null pointer makes fitTimelineToContent take its path without a scene.
    delete timelineView;
    timelineView = nullptr;
    // The undo commands must not reach this window's stack once it is gone.
    UIHistoryCommands::initialize(nullptr, nullptr, nullptr);
}
