// Stitching from the window: the three ways to stitch the reference panorama, the commit of a
// stitch result, the quick projection edit of the preview, the edit actions, the render
// request, and the reference panorama file the last stitch wrote, watched and applied again
// when another program rewrites it.

#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowHelp.h"

#include "batch/UIBatchManager.h"
#include "history/UIHistoryCommands.h"
#include "panels/UIAdvancedSplitter.h"
#include "panels/UICameraSettings.h"
#include "panels/UIStitchAsSettings.h"
#include "preview/UIPreview.h"
#include "render/UIRenderSettings.h"
#include "settings/ApplicationSettings.h"

#include "analytics/ZAnalyticsManager.h"
#include "commands/Cmd.h"
#include "commands/CmdDef.h"
#include "jobs/PanoVideo.h"
#include "StitchingKernel.h"
#include "ZMessageConnector.h"
#include "camera/ZProjectionParams.h"
#include "ZSettingsManager.h"
#include "ZuiInitialize.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QStatusBar>

#include <memory>

namespace {

// Serves both as the chooser's start folder and as the place where onStitchAsPano stores the
// folder of the file it last launched with.
const QString kPanoFolderKey = QStringLiteral("application/folders/panoref");
const QString kStitchingCategory = QStringLiteral("FEATURE | STITCHING");

// The update flags each timeline mode owns.
constexpr int kDirectorsCutFlags = 0x50;
// The two masks share no bit and together fill 0xff, so each of the eight flags belongs to exactly
// one mode. A flag added to one mask has to leave the other.
constexpr int kStitchingFlags = 0xaf;

// Text up to the first NUL byte, as Latin-1.
QString latin1UpToNul(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromLatin1(nul < 0 ? bytes : bytes.left(nul));
}

} // namespace

// Common last step of the three stitch slots. It does not test for a running job, so each caller
// checks videoJob->isIdle() first.
void MainWindow::launchStitch(int mode, const QString& panoFile)
{
    enableThreadedActions(false);
    videoJob->prepareStitch(mode, panoFile, QString());
    videoJob->start(QThread::InheritPriority);
    // Qt stacks override cursors, so each launch needs one matching restoreOverrideCursor().
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    ui.statusBar->showMessage(tr("Creating one reference panorama"), 0);
}

void MainWindow::onStitchAs(int index)
{
    const CameraPreset preset = stitchAsPage->preset(index);
    if (!videoJob->isIdle())
        return;
    // Reached only when the job is idle, so a refused request leaves the project's cameras alone.
    // The preset goes in before the launch so that the stitch starts from it.
    project->applyCameraPreset(preset);
    launchStitch(0, QString());
    ZAnalyticsManager::instance()->sendEventAction(kStitchingCategory, QStringLiteral("STITCH AS"), 0);
}

// An empty path opens the chooser and a given path skips it. Both then update the remembered
// folder: "/a/b/ref.pano" stores "/a/b".
void MainWindow::onStitchAsPano(QString file)
{
    if (!videoJob->isIdle())
        return;
    ZSettingsManager& store = globalSettingsManager();
    if (file.isEmpty()) {
        const QString folder =
            store.getString(kPanoFolderKey, QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
        QString filter = tr("Panorama file") + QStringLiteral(" (*.pano)");
        file = QFileDialog::getOpenFileName(this, tr("Choose reference panorama file"), folder, filter, &filter,
                                            zuiFileDialogOptions());
    }
    if (file.isEmpty())
        return;
    store.setValue(kPanoFolderKey, QFileInfo(file).absoluteDir().absolutePath());
    launchStitch(1, file);
    ZAnalyticsManager::instance()->sendEventAction(kStitchingCategory, QStringLiteral("STITCH AS"), 1);
}

void MainWindow::onStitchAsUI()
{
    if (!videoJob->isIdle())
        return;
    UICameraSettings dialog(project, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Same launch as for a preset. Only the event value tells the ways apart: 0 for a preset, 1
    // for a file, 2 for this dialog.
    launchStitch(0, QString());
    ZAnalyticsManager::instance()->sendEventAction(kStitchingCategory, QStringLiteral("STITCH AS"), 2);
}

// Takes ownership of panorama at once, so the early return deletes a result that is not committed.
// A null panorama is accepted and commits nothing.
void MainWindow::onUpdatedDataComputed(PanoDef* panorama, qint64 time, int flags)
{
    std::unique_ptr<PanoDef> owned(panorama);
    const bool directorsCut = timeline.directorsCutMode();
    // Tested before the commit, while hasPanorama() still describes the project without this
    // result.
    if (!project->hasPanorama() || project->isOneVideoMode())
        ui.splitter->showWidget(previewPanel, true);
    // With flags 127 (0x7f) the director's cut keeps 0x50 and stitching keeps 0x2f. Flags of 0x50
    // arriving in stitching mode leave 0, and the result is dropped.
    const int masked = flags & (directorsCut ? kDirectorsCutFlags : kStitchingFlags);
    // The document reads no flags as "everything": a result that owns nothing in this mode
    // takes nothing over.
    if (masked == 0 || !owned)
        return;
    new UIHistoryCommands::UndoSetPanoDef(project, owned.release(), time, masked);
}

void MainWindow::onApplyQuickEdit(QVariant value)
{
    ProjectionParametersHelper helper;
    setFromVariant(helper, value);
    ProjectionParameters parameters;
    // The assignment goes through the helper type, so only that part of parameters is filled from
    // the variant.
    static_cast<ProjectionParametersHelper&>(parameters) = helper;

    const bool directorsCut = timeline.directorsCutMode();
    // 0x50 is the whole director's-cut mask, and 0x20 lies inside the stitching mask. The curves
    // split below follow the same choice: crop and orientation, or horizon.
    int flags = 0x50;
    if (!directorsCut) {
        flags = 0x20;
        ZAnalyticsManager::instance()->increaseCounterEvent(kStitchingCategory, QStringLiteral("HORIZON FIX"));
    }
    // The split is made before the edit command is created, so the command meets a timeline that
    // is already cut at the current position.
    if (cutBeforeEdit()) {
        if (directorsCut)
            timeline.splitAtPosition({CtrlTimeLine::PARAMETER_CROP, CtrlTimeLine::PARAMETER_ORIENTATION});
        else
            timeline.splitAtPosition({CtrlTimeLine::PARAMETER_HORIZON});
    }
    new UIHistoryCommands::UndoSetProjection(project, parameters, project->getPosition(), flags);
}

void MainWindow::onPushButtonEdit_clicked()
{
    (cutBeforeEdit() ? ui.actionCutEdit : ui.actionEdit)->activate(QAction::Trigger);
}

// The cut choice is stored before editPano() so that the edit starts under it; the cut variant
// below depends on the same order.
void MainWindow::on_actionEdit_triggered()
{
    timeline.setCutBeforeEdit(false);
    timeline.editPano();
}

void MainWindow::on_actionCutEdit_triggered()
{
    timeline.setCutBeforeEdit(true);
    timeline.editPano();
}

void MainWindow::onPushButtonProcessPanorama_clicked()
{
    if (!(project->hasPanorama() || project->isOneVideoMode()) || !videoJob->isIdle())
        return;

    ZuiDialogSettings dialog(this, QString());
    auto* page = new UIRenderSettings(project, this);
    // The page has several updateUI overloads, and qOverload<> picks the one without arguments.
    connect(this, &MainWindow::updateRenderUI, page, qOverload<>(&UIRenderSettings::updateUI));
    dialog.setWidgets({page});
    dialog.addApplyButton();
    dialog.resize(0, 0);
    dialog.setWindowTitle(tr("Render"));
    dialog.setOkButton(tr("Render"), QStringLiteral("UI:render.png"));

    if (runMainWindowDialog(dialog) == QDialog::Accepted) {
        stitcherPreview.updatePanorama();
        batchPanel->addRenderJob(*project, projectFile);
        ui.splitter->showWidget(batchPanel, true);
        updateTitle();
        emit checkTransitionConsidered();
    } else if (dialog.applyClicked()) {
        // Apply was pressed and the dialog then closed without Render: the same refresh as above,
        // but no batch job is added.
        stitcherPreview.updatePanorama();
        updateTitle();
        emit checkTransitionConsidered();
    }
}

void MainWindow::onPushButtonRunBatch_clicked()
{
    ui.splitter->showWidget(batchPanel, true);
}

// ---- the reference panorama file ----------------------------------------------------------

void MainWindow::onNeedRotationCopy()
{
    // updateFromPanofile later uses this copy to carry the stitch's correction over to a rewritten
    // panorama file.
    keptRotations = videoJob->getRotations();
}

// Keeps the watcher on a single file by dropping the earlier paths before adding the new one. A
// file that already comes first in the watch list is left as it is.
void MainWindow::onPanoCreated(QString file)
{
    watchedPanoFile = file;
    const QStringList watched = panoFileWatcher.files();
    if (!watched.isEmpty() && watched.first() == file)
        return;
    if (!watched.isEmpty())
        panoFileWatcher.removePaths(watched);
    panoFileWatcher.addPath(file);
}

void MainWindow::onDragPano(QString file)
{
    if (!videoJob->isIdle() || file.isEmpty())
        return;
    // Without kept rotations updateFromPanofile takes the dropped file's cameras as written. The
    // false below also lets in files that this application wrote itself.
    keptRotations.clear();
    onPanoUpdated(file, false);
}

void MainWindow::onPanoUpdated(QString file, bool checkVvpWriter)
{
    // An editor that saves by renaming a new file over the old one takes the path off the
    // watcher; follow the file again so that its later saves arrive too.
    if (!watchedPanoFile.isEmpty() && file == watchedPanoFile && !panoFileWatcher.files().contains(file)
        && QFileInfo::exists(file))
        panoFileWatcher.addPath(file);

    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return;
    if (checkVvpWriter) {
        // Ends up holding the third line, or the last one of a shorter file. If it names this
        // application, the change is our own save and must not be applied again.
        QByteArray third;
        for (int line = 0; line < 3 && !in.atEnd(); ++line)
            third = in.readLine();
        if (latin1UpToNul(third).contains(applicationIdentity()))
            return;
        in.seek(0);
    }
    // Only the last 16 bytes are read: a 1000-byte file is read from 984, a 10-byte file from 0.
    const qint64 size = in.size();
    if (!in.seek(qMax<qint64>(0, size - 16)))
        return;
    const QString tail = latin1UpToNul(in.read(16));
    in.close();
    // A file caught half written lacks its closing tag and is ignored until a later notification.
    // The longer tag has 12 characters, which leaves room for four trailing bytes.
    if (!tail.contains(QLatin1String("</Thumbnail>")) && !tail.contains(QLatin1String("</pano>")))
        return;
    updateFromPanofile(file);
}

void MainWindow::updateFromPanofile(QString file)
{
    CmdDef definition;
    definition.AddInput(file);
    Cmd command(&definition);
    // Connected before Execute() so that errors raised while the file is read reach
    // onErrorMessage.
    ZMessageConnector::connectError(command.messageConnector(), this, SLOT(onErrorMessage(QString)));

    QVector<GroupDef*> groups;
    QVector<PanoDef*> panoramas;
    command.Execute(groups, panoramas);
    // The objects behind both lists are freed here; only the first panorama is kept.
    qDeleteAll(groups);
    std::unique_ptr<PanoDef> panorama(panoramas.isEmpty() ? nullptr : panoramas.first());
    for (int i = 1; i < panoramas.size(); ++i)
        delete panoramas[i];
    if (!panorama)
        return;

    if (!keptRotations.isEmpty() && !panorama->cameras.isEmpty()) {
        // A reference into the first camera, which the loop below overwrites. Everything derived
        // from it must be computed before the loop.
        const ZMatrix& r0 = panorama->cameras.first().rotation;
        // The rotation the stitch corrected by: both kept rotations in director's-cut mode (a
        // stitch always keeps two; without the second the first stands alone), else the first.
        const ZMatrix k = timeline.directorsCutMode() && keptRotations.size() >= 2
                              ? keptRotations[0] * keptRotations[1]
                              : keptRotations[0];
        const ZMatrix kt = ZMatrix::transposed(k);
        const ZMatrix x = kt * r0;
        const ZMatrix xt = ZMatrix::transposed(x);
        for (Camera& camera : panorama->cameras) {
            // A rotation's transpose is its inverse, so the first camera ends at x and the others
            // keep their rotation relative to it. About one axis, with r0 at 30 degrees and k at
            // 10, x is 20 and the factor is -20 - 10 + 20 = -10: cameras at 30 and 90 go to 20 and
            // 80.
            camera.rotation = camera.rotation * xt * kt * x;
            camera.updateGeometry(0);
        }
        if (!timeline.directorsCutMode() && !project->updateHorizonAtPosition()) {
            // Slot 0 stays untouched, so the next rewrite is corrected by the same rotation. Slot
            // 1 becomes x, and since k times x gives r0, the product used in director's-cut mode
            // is the first camera's rotation as the file had it.
            if (keptRotations.size() < 2)
                keptRotations.append(x);
            else
                keptRotations[1] = x;
        }
    }
    onUpdatedDataComputed(panorama.release(), project->getPosition(), 127);
}
