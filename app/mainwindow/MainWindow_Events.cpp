// Showing the window, the command-line file, the title, status messages, the View menu's check
// marks and the close sequence.

#include "mainwindow/MainWindow.h"

#include "batch/UIBatchManager.h"
#include "history/UIHistory.h"
#include "panels/UIAdvancedSplitter.h"
#include "panels/UIAdvancedSplitterDialog.h"
#include "panels/UIInputVideos.h"
#include "preview/UIPreview.h"

#include "jobs/BatchManager.h"
#include "jobs/PanoVideo.h"
#include "ZAppVersion.h"
#include "ZSettingsManager.h"
#include "ZVersion.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>

#include <cstdio>

namespace {

const QString kSplitterStateKey = QStringLiteral("application/splitterState");

} // namespace

void MainWindow::show()
{
    QMainWindow::show();
    ui.splitter->restoreState(globalSettingsManager().getByteArray(kSplitterStateKey, QByteArray()));
    if (!m_batchRun && batchPanel->resumeUnfinished())
        onPushButtonRunBatch_clicked();
}

void MainWindow::loadFileToOpen()
{
    if (fileToOpen.isEmpty())
        return;
    const QStringList files = QStringList{fileToOpen} + furtherFilesToOpen;
    fileToOpen.clear();
    furtherFilesToOpen.clear();
    openWhenNoDialogIsOpen(files);
}

void MainWindow::openWhenNoDialogIsOpen(const QStringList& files)
{
    m_pendingFiles = files;
    m_openPending = true;
    openPendingFiles();
}

void MainWindow::openPendingFiles()
{
    if (!m_openPending)
        return;
    // A modal dialog (the settings, a question) keeps the input until it ends: nothing is asked
    // or opened under it. Its end is heard (eventFilter), and the files open from the event loop
    // once the code that ran the dialog has gone on.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        if (m_awaitedDialog != modal) {
            if (m_awaitedDialog) {
                m_awaitedDialog->removeEventFilter(this);
                disconnect(m_awaitedDialog, &QObject::destroyed, this, &MainWindow::openPendingFiles);
            }
            m_awaitedDialog = modal;
            modal->installEventFilter(this);
            connect(modal, &QObject::destroyed, this, &MainWindow::openPendingFiles, Qt::QueuedConnection);
        }
        return;
    }
    if (m_awaitedDialog) {
        m_awaitedDialog->removeEventFilter(this);
        disconnect(m_awaitedDialog, &QObject::destroyed, this, &MainWindow::openPendingFiles);
        m_awaitedDialog = nullptr;
    }
    m_openPending = false;
    const QStringList files = m_pendingFiles;
    m_pendingFiles.clear();
    openGivenFiles(files);
}

void MainWindow::renderFileToOpen()
{
    if (fileToOpen.isEmpty())
        return;
    // Nobody watches this run: what goes wrong is written to the standard error and ends the
    // program with a non-zero status, instead of waiting for a queue that never completes.
    m_batchRun = true;
    QString reason;
    if (!batchPanel->addProjectFile(fileToOpen, &reason)) {
        std::fprintf(stderr, "%s\n", qPrintable(tr("Cannot render %1: %2").arg(fileToOpen, reason)));
        std::fflush(stderr);
        m_batchRunFailed = true;
        endBatchRun();
        return;
    }
    connect(batchPanel, &UIBatchManager::listCompleted, this, &MainWindow::endBatchRun);
    // What the render says about the file it writes reaches its reader too, on the console.
    connect(batchPanel->batchManager()->job(), &PanoVideo::outputNote, this, [](const QString& note) {
        std::fprintf(stdout, "%s\n", qPrintable(note));
        std::fflush(stdout);
    });
    onPushButtonRunBatch_clicked();
    batchPanel->batchManager()->start();
}

void MainWindow::endBatchRun()
{
    close();
    QCoreApplication::exit(m_batchRunFailed ? 1 : 0);
}

void MainWindow::endOnTermination()
{
    if (m_terminating)
        return;
    m_terminating = true;
    if (m_batchRun)
        m_batchRunFailed = true;
    videoJob->terminate();
    BatchManager* batches = batchPanel->batchManager();
    batches->terminate();
    // The jobs' last messages and the batch's completion are delivered by this loop: it ends once
    // no job works and no batch is left running.
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [this, poll, batches] {
        if (jobsBusy() || batches->currentBatch())
            return;
        poll->stop();
        QCoreApplication::exit(1);
    });
    poll->start(20);
}

void MainWindow::statusMsg(QString mesg, int timeout)
{
    ui.statusBar->showMessage(mesg, timeout);
}

void MainWindow::updateTitle()
{
    QString title = QStringLiteral("Dorazad Ozove Rad") + QStringLiteral(" 64bits") + QLatin1Char(' ')
                    + ZVersion(applicationVersionText(), false).toString() + QStringLiteral(" - ");
    title += projectFile.isEmpty() ? tr("new project") : QFileInfo(projectFile).fileName();
    if (!historyPanel->isClean())
        title += QLatin1Char('*');
    setWindowTitle(title);
}

void MainWindow::on_actionExit_triggered()
{
    close();
}

void MainWindow::onBatchJobCreated(PanoVideo* batch)
{
    batchJobs.append(batch);
    ui.actionBatchRender->setToolTip(tr("Batch render: %1").arg(batchJobs.size()));
}

bool MainWindow::eventFilter(QObject* obj, QEvent* event)
{
    if (obj == m_awaitedDialog && event->type() == QEvent::Hide)
        QMetaObject::invokeMethod(this, &MainWindow::openPendingFiles, Qt::QueuedConnection);
    QAction* mark = nullptr;
    if (obj == previewPanel)
        mark = ui.actionShowRealtimePreview;
    else if (obj == inputVideosPanel)
        mark = ui.actionShowInputVideos;
    else if (obj == ui.splitter->pagesDialog())
        mark = ui.actionShowTools;
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
        if (mark)
            mark->setChecked(event->type() == QEvent::Show);
        break;
    case QEvent::Resize:
        if (obj == ui.splitter_2)
            limitTimelineHeight();
        if (obj == ui.frameTimeLine) {
            const bool blocked = ui.actionShowTimeline->blockSignals(true);
            ui.actionShowTimeline->setChecked(static_cast<QResizeEvent*>(event)->size().height() != 0);
            ui.actionShowTimeline->blockSignals(blocked);
        }
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(obj, event);
}

bool MainWindow::jobsBusy()
{
    if (!videoJob->isIdle())
        return true;
    PanoVideo* batchJob = batchPanel->batchManager()->job();
    return batchJob && !batchJob->isIdle();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!batchJobs.isEmpty()
        && QMessageBox::warning(this, tr("Warning"), tr("Batch queue is not empty, are you sure you want to quit?"),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton)
               != QMessageBox::Yes) {
        event->ignore();
        return;
    }
    if (jobsBusy()
        && QMessageBox::warning(this, tr("Warning"), tr("A task is still running, are you sure you want to quit?"),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton)
               != QMessageBox::Yes) {
        event->ignore();
        return;
    }
    if (!checkForSaving()) {
        event->ignore();
        return;
    }
    globalSettingsManager().setValue(kSplitterStateKey, ui.splitter->saveState());
    ui.splitter->closeFloatingWindows();
    event->accept();
}
