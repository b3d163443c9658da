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

void MainWindow::on_actionNewProject_triggered()
{
}

void MainWindow::on_actionOpenProject_triggered()
{
}

void MainWindow::on_actionSaveProject_triggered()
{
}

void MainWindow::on_actionSaveProjectAs_triggered()
{
}

void MainWindow::on_actionCloseProject_triggered()
{
}

void MainWindow::openRecentFile()
{
}

void MainWindow::on_actionOpenVideos_triggered()
{
}

void MainWindow::on_actionOpenPanoramas_triggered()
{
}

void MainWindow::onVideosDropped(QStringList)
{
}

void MainWindow::onDirectorsCutModeChanged()
{
}

void MainWindow::onComputeColors(bool)
{
}

void MainWindow::onExposureScalerChanged(float)
{
}

void MainWindow::onComputeMotions()
{
}

void MainWindow::onUpdateStabilizationSigma(float)
{
}

void MainWindow::onComputeRMS()
{
}

void MainWindow::onColorComputed(bool)
{
}

void MainWindow::motionCopy()
{
    // The worker waits for the copy gate.
    videoJob->releaseCopyLock();
}

void MainWindow::motionSmoothingCopy()
{
    // The worker waits for the copy gate.
    videoJob->releaseCopyLock();
}

void MainWindow::rmsCurveCopy()
{
    // The worker waits for the copy gate.
    videoJob->releaseCopyLock();
}

void MainWindow::colorCopy()
{
    // The worker waits for the copy gate.
    videoJob->releaseCopyLock();
}

void MainWindow::enableThreadedActions(bool)
{
}

void MainWindow::startProgress(int)
{
}

void MainWindow::endProgress()
{
}

void MainWindow::progress(int)
{
}

void MainWindow::progressMessage(QString)
{
}

void MainWindow::on_pushButtonAbort_clicked()
{
}

void MainWindow::setDirty()
{
}

void MainWindow::onErrorMessage(QString)
{
}

bool MainWindow::checkForSaving()
{
    return true;
}

void MainWindow::cleanRecentFile(QString)
{
}

