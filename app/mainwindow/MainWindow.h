#pragma once
// The application's only top-level window and the driver of the video project: the form with
// its menus, tool bar and transport row, the project document and its job runner, the tool pages
// in the dockable panel area, the real-time preview, the input-video players, the QML timeline,
// the settings dialog, the undo history and the update check, wired together at construction.
// The window keeps its layout and the timeline modes between runs in the settings store.
//
// Slot files: MainWindow.cpp (construction, shut-down), MainWindow_Events.cpp (show, title,
// close), MainWindow_Panels.cpp (panels, menus, view refresh), MainWindow_EasingCurves.cpp,
// MainWindow_Jobs.cpp (job control and progress), MainWindow_Files.cpp (project files, recent
// files), MainWindow_Intake.cpp (loading, drag and drop, input players), MainWindow_Playback.cpp
// (playback and synchronisation), MainWindow_Stitching.cpp (stitching, the watched reference
// panorama), MainWindow_Help.cpp (help, crash dumps, updates, settings, wake-up).

#include "mainwindow/MainWindowForm.h"
#include "mainwindow/VideoPlayerEntry.h"

#include "gpu/CachePreview.h"
#include "gpu/VideoStitcherPreview.h"
#include "project/PanoVideoDef.h"
#include "timeline/CtrlTimeLine.h"
#include "update/ZUpdateManager.h"
#include "ZMatrix.h"

#include "dialogs/ZuiDialogSettings.h"
#include "dialogs/ZuiSplashScreen.h"

#include <QFileSystemWatcher>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QMenu>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

// Loading, intake and input players.
#include <functional>
class QMimeData;

class PanoDef;
class PanoVideo;
class QQuickView;
class UIBatchManager;
class UIColorSettings;
class UIHistory;
class UIInputVideos;
class UIPanoSettings;
class UIPreview;
class UIStabilizationSettings;
class UIStereoSettings;
class UIStitchAsSettings;
class UITransitionSettings;
class UIVideoSync;

// The splash picture with its credits and no headline.
class Splash : public ZuiSplashScreen
{
    Q_OBJECT
public:
    Splash();
};

class MainWindow : public QMainWindow
{
    Q_OBJECT
    // Reads the window's members in the tests.
    friend struct MainWindowInspector;

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The path handed over by the command line or a file-open event.
    QString fileToOpen;
    // The command line's files after that one: video files given together open as one project.
    QStringList furtherFilesToOpen;
    // Opens what a start of the program hands over (its command line, a second start's message):
    // a project (the first file, further ones are ignored), or video files, which open as a new
    // project as a drop of them does. A file that is neither is refused by name.
    void openGivenFiles(const QStringList& files);
    // The "-batch" start: whether its project could not be queued or its render reported an
    // error (the program then ends with a non-zero status).
    bool batchRunFailed() const { return m_batchRunFailed; }
    // Marks the start as a "-batch" run before the window shows: nobody is there to answer
    // questions, so the queue an earlier run left unfinished is not offered for rendering (it
    // stays for the next start with a window).
    void setBatchRun() { m_batchRun = true; }
    // The end of the program on a termination request: the jobs end their actions (a render as a
    // failed one) while the event loop goes on, then the loop ends with status 1; no question is
    // asked and errors go to the standard error. A "-batch" run counts as failed.
    void endOnTermination();

    const MainWindowForm& form() const { return ui; }
    PanoVideoDef* document() const { return project; }
    Splash& splashScreen() { return splash; }

    void showTimeline(bool show);
    void refreshSettingsPages(bool panoramaOnly);
    void resetProject();
    // Appends the action's shortcut, in bold parentheses, to its tool tip (at every call).
    static void addShortcutToToolTip(QAction* action);

signals:
    void reloadTimeLine();
    void checkTransitionConsidered();
    void stabSettingsChanged();
    void updateRmsCurve();
    void updateStatesIconSignal(int t);
    void directorsCutModeChanged(bool on);
    void updateStereoUI();
    void updateBlendingUI();
    void updateRenderUI();
    void updateStabilizationUI();
    void setPlayingCachedPreview(bool playing);
    void transitionChangesMsg(QVariantList changes);

public slots:
    // Window events, title and close.
    void show();
    void loadFileToOpen();
    void renderFileToOpen();
    void statusMsg(QString mesg, int timeout);
    void updateTitle();
    void closeEvent(QCloseEvent* event) override;
    void on_actionExit_triggered();
    void onBatchJobCreated(PanoVideo* batch);

    // Panels, context menus, icons and view refresh.
    void on_actionShowRealtimePreview_toggled(bool checked);
    void on_actionShowInputVideos_toggled(bool checked);
    void on_actionShowTimeline_toggled(bool checked);
    void on_actionShowTools_toggled(bool checked);
    void on_actionSynchronization_triggered();
    void on_actionBlending_triggered();
    void on_actionStereo_triggered();
    void on_actionColor_triggered();
    void on_actionStab_triggered();
    void on_actionStitchAs_triggered();
    void on_actionHistory_triggered();
    void onEditTransitionSettings(int type, int index);
    void onEditColorSettings();
    void onEditStabilizationSettings();
    void onEditStitchAsSettings();
    void onTimeLineMenuRequest(QPoint point);
    void onTimeLineStateMenuRequest(QPoint point);
    void on_spinBoxCurrentFrame_editingFinished();
    void onBatchRenderSetPlayIcon();
    void onBatchRenderSetPauseIcon();
    void onBatchRenderSetBaseIcon();
    void onPanoDefUpdated();
    void onPanoVideoDefUpdated(bool reloadTimeline, int statesIcon);
    void onApplyRollingShutterCorrection();

    // Writes the easing-curve pictures "qeasingcurve_<type>.png" into the current folder.
    void createEasingCurvePictures();

    // Help, updates, settings and wake-up.
    void on_actionAbout_triggered();
    void on_actionAboutThirdPartyLicenses_triggered();
    void on_actionEula_triggered();
    void on_actionHelp_triggered();
    void on_actionCheckForUpdates_triggered();
    void on_actionSettings_triggered();
    void on_actionMiniDump_triggered();
    void on_actionImportFromConnectedVexans_triggered();
    void on_actionOpenVideoMerger_triggered();
    void OnNewVersionAvailable();
    void OnAlreadyLatestVersion();
    void onWakeUp(QString argv);

    // Project files.
    bool on_actionNewProject_triggered();
    void on_actionOpenProject_triggered();
    void on_actionSaveProject_triggered();
    void on_actionSaveProjectAs_triggered();
    bool on_actionCloseProject_triggered();
    void openRecentFile();
    bool loadProject(QString filename);

    // Videos and reference panoramas.
    void on_actionOpenVideos_triggered();
    void on_actionOpenPanoramas_triggered();
    void onVideosDropped(QStringList filenames);
    void onDragVideo(QStringList files);
    void onDragPano(QString file);
    void onVideoUpdated(PanoVideoDef::SetVideoStatus status);
    void onPlayerTotal();
    void onPanoUpdated(QString file, bool checkVvpWriter = true);
    void updateFromPanofile(QString file);
    void onCheckBoxSourcesSeeking_toggled(bool checked);

    // Timeline and playback.
    void on_actionPlayPause_triggered();
    void on_actionSetIn_triggered();
    void on_actionSetOut_triggered();
    void on_actionFrameMode_triggered();
    void on_timeEdit_editingFinished();
    void onCtrlTimeLine_positionChanged(int pos);
    void onCtrlTimeLine_durationChanged(int duration);
    void onCtrlTimeLine_renderBeginChanged(int begin);
    void onCtrlTimeLine_renderEndChanged(int end);
    void onCtrlTimeLine_playingChanged(bool playing);
    void onCtrlTimeLine_fpsModeChanged();
    void onDirectorsCutModeChanged();
    void fit_selection_to_render();
    void fit_render_to_selection();
    void onCheckBoxPreviewSeeking_toggled(bool checked);

    // Stitching, quick edit and render.
    void on_actionEdit_triggered();
    void on_actionCutEdit_triggered();
    void onPushButtonEdit_clicked();
    void onApplyQuickEdit(QVariant projection);
    void onStitchAs(int mode);
    void onStitchAsPano(QString file);
    void onStitchAsUI();
    void onUpdatedDataComputed(PanoDef* panorama, qint64 time, int flags);
    void onPushButtonProcessPanorama_clicked();
    void onPushButtonRunBatch_clicked();

    // Synchronisation.
    void onPushButtonAdjustSync_clicked();
    void onSoundSync_clicked();
    void onVisualSync_clicked();
    void onApplySoundSync();
    void onSoundSyncReject();
    void onSoundSyncPreview(bool play);
    void onSoundSyncValidation(QMap<QString, int> offsets);
    void onDtComputed(QVariant dts, bool reliable);

    // Background jobs, progress and result copies.
    void onComputeColors(bool automatic);
    void onExposureScalerChanged(float scaler);
    void onComputeMotions();
    void onUpdateStabilizationSigma(float sigma);
    void onComputeRMS();
    void onColorComputed(bool reload);
    void onNeedRotationCopy();
    void onPanoCreated(QString file);
    void motionCopy();
    void motionSmoothingCopy();
    void rmsCurveCopy();
    void colorCopy();
    void enableThreadedActions(bool enable);
    void startProgress(int maximum);
    void endProgress();
    void progress(int step);
    void progressMessage(QString text);
    void on_pushButtonAbort_clicked();
    void setDirty();
    void onErrorMessage(QString text);
    // A preview that cannot be rendered says why, in a box; a "-batch" run's render says it.
    void onPreviewFailed(QString text);

protected:
    bool eventFilter(QObject* obj, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    // The files handed over are opened once no modal dialog holds the input: the dialog's work
    // ends first (a later hand-over replaces one still waiting).
    void openWhenNoDialogIsOpen(const QStringList& files);
    void openPendingFiles();
    QStringList m_pendingFiles;
    bool m_openPending = false;
    QPointer<QWidget> m_awaitedDialog;

    // The "-batch" start, unattended: errors go to the standard error instead of message boxes.
    bool m_batchRun = false;
    bool m_batchRunFailed = false;
    void endBatchRun();
    bool m_terminating = false;

    // Project files: the save prompt (false when the user cancels) and the recent-file list.
    bool checkForSaving();
    void cleanRecentFile(QString lastFile);
    // Whether the job runner or the batch manager's job runner works (never blocks): the close
    // asks about both.
    bool jobsBusy();
    // Shows a tool page in the panel area.
    void showPage(QWidget* page);
    // Gives the timeline pane the height its scene asks for: at least the scene's least height,
    // at most what shows every track and at most half of the vertical splitter (the tracks
    // scroll inside the scene).
    void fitTimelineToContent();
    // The pane's upper limit from its content height and the vertical splitter's current height.
    void limitTimelineHeight();

    // Job control and project files.
    friend struct JobsAndFilesInspector;
    // Whether the job runner is free: a try of its run lock, released at once (never blocks).
    bool jobIsIdle() const;
    // The end of a launch, once the controls are off and the action is prepared: the thread
    // started, the busy cursor and the status text (both cleared by endProgress).
    void launchJob(const QString& statusText);
    // Whether an edit at the current position first splits the transitions there.
    static bool cutBeforeEdit();
    // Writes the document to projectFile; false (after the error box) when it could not.
    bool saveToProjectFile();
    // Save: to projectFile, else through Save as; false when nothing was written.
    bool saveCurrentProject();
    // Save with a name asked from the user, the dialog starting at startPath (else at the usual
    // folder); false when the dialog was cancelled or the file could not be written.
    bool saveProjectAs(const QString& startPath);

    MainWindowForm ui;
    QQuickView* timelineView = nullptr;
    QWidget* timelineContainer = nullptr;
    // The timeline pane's height that shows all of its scene, QWIDGETSIZE_MAX without a scene.
    int timelineContentHeight = QWIDGETSIZE_MAX;
    // Embedded members, in their construction order.
    Splash splash;
    ZuiDialogSettings settingsDialog;
    ZUpdateManager updateManager;
    VideoStitcherPreview stitcherPreview;
    CachePreview previewCache;
    QFileSystemWatcher panoFileWatcher;
    CtrlTimeLine timeline;
    QMenu transitionMenu;
    QMenu stateMenu;

    UIPreview* previewPanel = nullptr;
    UIInputVideos* inputVideosPanel = nullptr;
    UIVideoSync* videoSyncPage = nullptr;
    UIPanoSettings* panoSettingsPage = nullptr;
    UIStereoSettings* stereoPage = nullptr;
    UITransitionSettings* transitionPage = nullptr;
    UIColorSettings* colorPage = nullptr;
    UIStabilizationSettings* stabilizationPage = nullptr;
    UIStitchAsSettings* stitchAsPage = nullptr;
    UIBatchManager* batchPanel = nullptr;
    UIHistory* historyPanel = nullptr;
    PanoVideo* videoJob = nullptr;
    PanoVideoDef* project = nullptr;
    bool cachedPreviewEnabled = false;

    QString projectFile;
    QStringList shownVideos;
    QStringList requestedVideos;
    QMap<QString, VideoPlayerEntry> players;
    QWidget* firstPlayer = nullptr;
    QList<PanoVideo*> batchJobs;

    // Loading, intake and input players.
    friend struct IntakeInspector;
    // Asks in the modal missing-files dialog where the missing files of a project went: the map
    // of stored path -> located path, empty when the user gave up.
    QMap<QString, QString> askForMissingFiles(const QStringList& missing, const QString& projectFile);
    // Whether a dragged or dropped payload is a project file; its local path in file.
    static bool isProjectDrag(const QMimeData* data, QString* file);
    // The frame-rate mismatch message of the files (PanoVideoDef::frameRatesRefusal).
    static QString frameRateReport(const QStringList& files);
    // Playback and synchronisation.
    friend struct PlaybackInspector;
    // frame(t) = trunc((t + 1) x fps / 1000) at the project's frame rate.
    int frameAt(qint64 time) const;
    // A render-range label: the frame number in frame mode, else "HH:mm:ss".
    QString rangeLabel(int time) const;
    // Removes the connections through which the first player paces the timeline.
    void disconnectFirstPlayer();
    // Starts a synchronisation computation prepared by prepare, with the status text.
    void startSync(void (PanoVideo::*prepare)(const QMap<QString, int>&), const QString& status);
    QMetaObject::Connection firstPlayerTick;
    QMetaObject::Connection firstPlayerEnd;
    // While the preview plays and paces the timeline: the input players shown at its time.
    QMetaObject::Connection previewPlayFollow;
    // Stitching from the window (MainWindow_Stitching.cpp).
    friend struct StitchingInspector;
    // The preview's boxes as the window builds them (tests/gl/PreviewBoxesTest.cpp).
    friend struct PreviewBoxesInspector;
    // The common start of a reference stitch once the job is idle.
    void launchStitch(int mode, const QString& panoFile);
    // The panorama file written by the last stitch, watched until the window closes.
    QString watchedPanoFile;
    // The rotations the last stitch used: its two correction rotations, then one per camera.
    QList<ZMatrix> keptRotations;
};
