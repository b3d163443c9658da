// Slots of the project, video, timeline, stitch, synchronisation and job work. They are declared
// with the window and filled in by the work they belong to; until then they do nothing.

#include "mainwindow/MainWindow.h"

#include "jobs/PanoVideo.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>

void MainWindow::on_actionOpenVideoMerger_triggered()
{
}

// False tells the caller that no project was loaded; the argument is not read, and the current
// project stays as it is.
bool MainWindow::loadProject(QString)
{
    return false;
}

// resetProject passes an empty list, and onPanoVideoDefUpdated passes the project's video files.
// Both carry on with their own refresh steps and expect no result.
void MainWindow::onDragVideo(QStringList)
{
}

void MainWindow::onDragPano(QString)
{
}

void MainWindow::onVideoUpdated(PanoVideoDef::SetVideoStatus)
{
}

void MainWindow::onPlayerTotal()
{
}

void MainWindow::onPanoUpdated(QString, bool)
{
}

void MainWindow::updateFromPanofile(QString)
{
}

void MainWindow::onCheckBoxSourcesSeeking_toggled(bool)
{
}

void MainWindow::on_actionPlayPause_triggered()
{
}

void MainWindow::on_actionSetIn_triggered()
{
}

void MainWindow::on_actionSetOut_triggered()
{
}

void MainWindow::on_actionFrameMode_triggered()
{
}

void MainWindow::on_timeEdit_editingFinished()
{
}

void MainWindow::onCtrlTimeLine_positionChanged(int)
{
}

void MainWindow::onCtrlTimeLine_durationChanged(int)
{
}

void MainWindow::onCtrlTimeLine_renderBeginChanged(int)
{
}

void MainWindow::onCtrlTimeLine_renderEndChanged(int)
{
}

void MainWindow::onCtrlTimeLine_playingChanged(bool)
{
}

void MainWindow::onCtrlTimeLine_fpsModeChanged()
{
}

void MainWindow::fit_selection_to_render()
{
}

void MainWindow::fit_render_to_selection()
{
}

void MainWindow::onCheckBoxPreviewSeeking_toggled(bool)
{
}

void MainWindow::on_actionEdit_triggered()
{
}

void MainWindow::on_actionCutEdit_triggered()
{
}

void MainWindow::onPushButtonEdit_clicked()
{
}

void MainWindow::onApplyQuickEdit(QVariant)
{
}

void MainWindow::onStitchAs(int)
{
}

void MainWindow::onStitchAsPano(QString)
{
}

void MainWindow::onStitchAsUI()
{
}

void MainWindow::onUpdatedDataComputed(PanoDef*, qint64, int)
{
}

void MainWindow::onPushButtonProcessPanorama_clicked()
{
}

void MainWindow::onPushButtonRunBatch_clicked()
{
}

void MainWindow::onPushButtonAdjustSync_clicked()
{
}

void MainWindow::onSoundSync_clicked()
{
}

void MainWindow::onVisualSync_clicked()
{
}

void MainWindow::onApplySoundSync()
{
}

void MainWindow::onSoundSyncReject()
{
}

void MainWindow::onSoundSyncPreview(bool)
{
}

void MainWindow::onSoundSyncValidation(QMap<QString, int>)
{
}

void MainWindow::onDtComputed(QVariant, bool)
{
}

void MainWindow::onNeedRotationCopy()
{
}

void MainWindow::onPanoCreated(QString)
{
}

// Qt creates drag and drop events as ignored, and a widget has to accept the enter event to become
// a target. This handler does not accept it, so the window itself does not take the drag.
void MainWindow::dragEnterEvent(QDragEnterEvent*)
{
}

// Leaves the event unaccepted, in line with dragEnterEvent.
void MainWindow::dragMoveEvent(QDragMoveEvent*)
{
}

void MainWindow::dragLeaveEvent(QDragLeaveEvent*)
{
}

// The event's data is not read, so a drop that reaches this handler changes neither the project
// nor the list of videos.
void MainWindow::dropEvent(QDropEvent*)
{
}
