// Job control of the main window: the idle probe, the launch of the long actions on the job
// runner, the progress display, the result copy gates, the completion slots and the rules that
// enable every control able to start a job.

#include "mainwindow/MainWindow.h"

#include "history/UIHistory.h"
#include "history/UIHistoryCommands.h"
#include "panels/UIColorSettings.h"
#include "panels/UIStabilizationSettings.h"
#include "panels/UIStereoSettings.h"
#include "panels/UIStitchAsSettings.h"
#include "panels/UIVideoSync.h"
#include "preview/UIPreview.h"
#include "settings/ApplicationSettings.h"

#include "analytics/ZAnalyticsManager.h"
#include "jobs/PanoVideo.h"
#include "ZuiDialogSeam.h"

#include <QGuiApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

#include <cmath>
#include <cstdio>

namespace {

// Opens the job's copy gate when the copy slot leaves, whichever way it leaves.
class CopyGateRelease
{
public:
    // The job is borrowed and must not be null, because the destructor calls it without a check.
    // Declare the guard first in a copy slot: it then lives until the undo command has been built
    // from the job's document, and early returns release the gate too.
    explicit CopyGateRelease(PanoVideo* job) : m_job(job) {}
    ~CopyGateRelease() { m_job->releaseCopyLock(); }
    // A copied guard would release the same gate a second time.
    CopyGateRelease(const CopyGateRelease&) = delete;
    CopyGateRelease& operator=(const CopyGateRelease&) = delete;

private:
    PanoVideo* m_job;
};

} // namespace

// The launching slots ask this before they touch the timeline or the job, and
// enableThreadedActions uses it as a second condition.
bool MainWindow::jobIsIdle() const
{
    return videoJob->isIdle();
}

// Settings that do not exist yet count as the mode being off.
bool MainWindow::cutBeforeEdit()
{
    return globalApplicationSettings && globalApplicationSettings->editPanoCutMode;
}

// Expects an idle job that one of its prepare calls has just set up. Qt keeps override cursors on
// a stack, so the cursor pushed here needs one matching restore, which endProgress does. The
// timeout of 0 keeps the message up until another one replaces it.
void MainWindow::launchJob(const QString& statusText)
{
    videoJob->start(QThread::InheritPriority);
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    ui.statusBar->showMessage(statusText, 0);
}

void MainWindow::onComputeMotions()
{
    if (!jobIsIdle())
        return;
    // The controls go off before the job is prepared, so none of those governed by
    // enableThreadedActions offers a second start in the meantime.
    enableThreadedActions(false);
    videoJob->prepareMotions();
    launchJob(tr("Calculating motions"));
}

void MainWindow::onComputeRMS()
{
    if (!jobIsIdle())
        return;
    enableThreadedActions(false);
    videoJob->prepareRmsCurve();
    launchJob(tr("Calculating RMS"));
}

void MainWindow::onComputeColors(bool automatic)
{
    if (!jobIsIdle())
        return;
    // An automatic run leaves the timeline uncut. For a manual one the cut comes before the
    // prepare call, so the job is set up on a timeline that is already split.
    if (cutBeforeEdit() && !automatic)
        timeline.splitAtPosition({CtrlTimeLine::PARAMETER_COLORS});
    enableThreadedActions(false);
    videoJob->prepareColorHarmonization(automatic);
    launchJob(tr("Calculating color harmonization"));
    // The event carries the colour interval for an automatic run and 0 for a manual one.
    ZAnalyticsManager::instance()->sendEventAction(QStringLiteral("FEATURE | STITCHING"), QStringLiteral("COLOR FIX"),
                                                   QVariant(automatic ? project->colorInterval : 0));
}

// A request that arrives while the job is busy is dropped, not queued. onSoundSyncValidation also
// calls this, with the project's own sigma.
void MainWindow::onUpdateStabilizationSigma(float sigma)
{
    if (!jobIsIdle())
        return;
    enableThreadedActions(false);
    videoJob->prepareMotionSmoothing(sigma);
    launchJob(tr("Updating stabilization"));
}

// No job runs here, so the idle probe is not needed. In director's cut mode the change is ignored.
// Otherwise the optional cut is made first, and the undo command then receives the project's
// position as it stands after the cut.
void MainWindow::onExposureScalerChanged(float scaler)
{
    if (timeline.directorsCutMode())
        return;
    if (cutBeforeEdit())
        timeline.splitAtPosition({CtrlTimeLine::PARAMETER_COLORS});
    new UIHistoryCommands::UndoSetExposureScaler(project, project->getPosition(), scaler);
}

void MainWindow::enableThreadedActions(bool enable)
{
    // Passing true is a request to apply the rules again, not an order: a job that is not idle
    // still keeps the controls off.
    const bool on = enable && jobIsIdle();
    const int n = shownVideos.size();
    const bool dc = timeline.directorsCutMode();
    const bool pano = project->hasPanorama();
    const bool one = project->isOneVideoMode();

    // With two videos, no panorama, no director's cut and an idle job, the stitch actions,
    // synchronisation and stereo are on, while compute, preview editing, stabilisation and colour
    // stay off. With a single video in one-video mode and no panorama, rendering is the one that
    // is on.
    stitchAsPage->setActionsEnabled(on && n > 1 && !dc);
    videoSyncPage->setEnabled(on && n > 1);
    // Unlike its neighbours, the stereo page is left as it is when actions are switched off, and
    // is set again at the next successful enabling.
    if (on)
        stereoPage->setEnabled(n > 1);
    stitchAsPage->setComputeEnabled(on && pano && !dc);
    ui.actionRender->setEnabled(on && (pano || one));
    previewPanel->setEditEnabled(on && pano);
    timeline.setEnableThreadedActions(on && pano);
    stabilizationPage->setEnabled(on && pano && !dc);
    colorPage->setEnabled(on && pano && !dc);
}

void MainWindow::startProgress(int maximum)
{
    ui.progressBar->setMaximum(maximum);
    ui.progressBar->setValue(0);
    ui.progressBar->show();
    ui.pushButtonAbort->show();
    ui.progressBar->setFormat(QString());
    // Repeats what the launching slots do, so progress that starts by another route also locks the
    // controls.
    enableThreadedActions(false);
}

// The step is relative: 40 and a step of 5 give 45. QProgressBar ignores values beyond its range,
// so with a maximum of 100 a step of 5 from 98 leaves the bar at 98.
void MainWindow::progress(int step)
{
    ui.progressBar->setValue(ui.progressBar->value() + step);
}

// The text becomes the bar's format, so %p, %v and %m in it are replaced by Qt with percentage,
// value and maximum.
void MainWindow::progressMessage(QString text)
{
    ui.progressBar->setFormat(text);
}

void MainWindow::endProgress()
{
    // Takes back the one cursor that the launch pushed.
    QGuiApplication::restoreOverrideCursor();
    ui.progressBar->hide();
    ui.pushButtonAbort->hide();
    ui.statusBar->showMessage(QString(), 0);
    ui.progressBar->setFormat(QString());
    enableThreadedActions(true);
}

void MainWindow::motionCopy()
{
    CopyGateRelease release(videoJob);
    new UIHistoryCommands::UndoMotionCopy(project, videoJob->document());
}

void MainWindow::rmsCurveCopy()
{
    CopyGateRelease release(videoJob);
    new UIHistoryCommands::UndoRmsCurveCopy(project, videoJob->document());
}

void MainWindow::colorCopy()
{
    CopyGateRelease release(videoJob);
    new UIHistoryCommands::UndoColorCopy(project, videoJob->document());
}

void MainWindow::motionSmoothingCopy()
{
    CopyGateRelease release(videoJob);
    const PanoVideoDef* source = videoJob->document();
    // A NaN on either side compares unequal, so it counts as a change.
    if (project->sigma != source->sigma) {
        // A changed sigma goes through the history, so the user can undo it.
        new UIHistoryCommands::UndoMotionSmoothingCopy(project, source);
        return;
    }
    // With sigma unchanged, say 2.0 on both sides, the recomputed motions are written straight
    // into the project and add no undo step. The locals are filled by getMotions and handed on as
    // one set.
    double sigma = 0.0;
    QMap<qint64, ZQuaternion> deltaRotation;
    QVector<ZQuaternion> notStabilizedPart;
    QVector<ZQuaternion> stabilisationRotation;
    source->getMotions(sigma, deltaRotation, notStabilizedPart, stabilisationRotation);
    project->setMotions(sigma, deltaRotation, notStabilizedPart, stabilisationRotation);
    emit timeline.motionComputedChanged();
    onPanoDefUpdated();
}

void MainWindow::setDirty()
{
    // The title is refreshed even when there is no project to mark.
    if (project)
        project->modified = true;
    updateTitle();
}

void MainWindow::onColorComputed(bool reload)
{
    stitcherPreview.updatePanorama();
    updateTitle();
    if (reload)
        emit reloadTimeLine();
}

void MainWindow::on_pushButtonAbort_clicked()
{
    // Just asks the job to stop. The cursor, the bar and the controls are put back in endProgress.
    videoJob->abort();
}

void MainWindow::onErrorMessage(QString text)
{
    if (m_batchRun || m_terminating) {
        // A box would wait for a click that never comes, or stand in the way of the end.
        std::fprintf(stderr, "%s\n", qPrintable(text));
        std::fflush(stderr);
        // The flag is set on this path alone; a message shown in a box does not raise it.
        m_batchRunFailed = true;
        return;
    }
    zui::MessageBoxRequest box;
    box.parent = this;
    box.icon = QMessageBox::Critical;
    box.title = tr("Error message");
    box.text = text;
    box.buttons = QMessageBox::Ok;
    zui::messageBox(box);
}

void MainWindow::onPreviewFailed(QString text)
{
    // During a batch run a preview failure is dropped entirely, so it neither prints nor marks the
    // run as failed.
    if (!m_batchRun)
        onErrorMessage(text);
}

void MainWindow::onDirectorsCutModeChanged()
{
    // True makes the rules run again with the new mode; a busy job still holds the controls off.
    enableThreadedActions(true);
    emit directorsCutModeChanged(timeline.directorsCutMode());
}
