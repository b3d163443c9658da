// Project loading, drops on the window, the video intake and the input players.

#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowHelp.h"
#include "mainwindow/UIMissingFiles.h"

#include "history/UIHistory.h"
#include "history/UIHistoryCommands.h"
#include "panels/UIAdvancedSplitter.h"
#include "panels/UIColorSettings.h"
#include "panels/UIInputVideos.h"
#include "panels/UIStitchAsSettings.h"
#include "panels/UIVideoSync.h"
#include "preview/UIPreview.h"

#include "analytics/ZAnalyticsManager.h"
#include "decode/ZVideoDecoderPipeline.h"
#include "players/ZuiFrameVideoPlayerVlc.h"
#include "players/ZuiWidgetSequencePlayer.h"
#include "players/ZuiWidgetVideoPlayerVlc.h"
#include "project/CompanionFiles.h"
#include "project/PanoVideoDatas.h"
#include "VideoKernel.h"
#include "QuotedValue.h"
#include "ZException.h"
#include "ZuiDialogSeam.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <limits>
#include <vector>

namespace {

void warn(QWidget* parent, const QString& title, const QString& text,
          QMessageBox::StandardButton button = QMessageBox::Ok)
{
    zui::MessageBoxRequest box;
    box.parent = parent;
    box.icon = QMessageBox::Warning;
    box.title = title;
    box.text = text;
    box.buttons = button;
    zui::messageBox(box);
}

} // namespace

QMap<QString, QString> MainWindow::askForMissingFiles(const QStringList& missing, const QString& file)
{
    UIMissingFiles dialog(missing, file, this);
    if (runMainWindowDialog(dialog) == QDialog::Accepted)
        return dialog.relocatedFiles();
    return {};
}

bool MainWindow::loadProject(QString filename)
{
    // Every refusal names the file it is about, wherever the load was asked for.
    const QString failed =
        tr("Opening project '%1' failed.").arg(quotedValue(QDir::toNativeSeparators(filename)));
    // A file that can hold no project (one that cannot be read, a clip given in its place, text
    // that is no XML) is refused before anything is closed: the open project stays as it is.
    const QString problem = PanoVideoDef::projectFileProblem(filename);
    if (!problem.isEmpty()) {
        warn(this, tr("Error"), failed + QLatin1Char('\n') + problem);
        return false;
    }
    if (!on_actionCloseProject_triggered())
        return true;

    QStringList missing;
    missingProjectFiles(filename, missing);
    QMap<QString, QString> relocated;
    if (!missing.isEmpty())
        relocated = askForMissingFiles(missing, filename);

    int result = 0;
    QString failure;
    try {
        result = project->loadProject(filename, relocated);
        historyPanel->loadProject(project->modified);
    } catch (const ZException& e) {
        historyPanel->loadProject(project->modified);
        failure = failed + QStringLiteral("\n%1").arg(e.message());
    }

    // The reader refuses a video set it cannot open; when a video is still missing after the
    // locate step, that is what the user is told.
    if (failure.isEmpty() && result == 0 && !missing.isEmpty()) {
        QStringList videos;
        missingProjectVideos(filename, videos);
        for (const QString& video : qAsConst(videos))
            if (!QFileInfo(relocated.value(video, video)).isFile())
                result = 3;
    }
    // What the reader says of the file it refused (which one, and why) goes with the message.
    const QString detail = project->lastLoadError.isEmpty() ? QString() : QLatin1Char('\n') + project->lastLoadError;
    if (failure.isEmpty() && result == 3) {
        warn(this, tr("Error"), tr("Videos not found") + detail, QMessageBox::Cancel);
        resetProject();
        return false;
    }
    if (failure.isEmpty() && result == 0)
        failure = failed + detail;
    else if (failure.isEmpty() && result == 4)
        failure = failed + QLatin1Char('\n') + tr("Project file seems corrupted.");
    else if (failure.isEmpty() && result != 1 && result != 2)
        failure = failed;
    if (!failure.isEmpty()) {
        warn(this, tr("Error"), failure);
        resetProject();
        return false;
    }

    enableThreadedActions(false);
    // Building the players moves the timeline, and with it the document, to 0.
    const qint64 position = project->getPosition();
    const qint64 renderEnd = project->getRenderEnd();
    const qint64 selectionEnd = project->getSelectionEnd();
    onDragVideo(project->getVideoFiles());
    const QMap<QString, int> delays = project->getVideoDelays();
    stitcherPreview.setVideoOffsets(delays, false);
    timeline.loadProject();
    timeline.setPosition(position);
    for (const QString& file : qAsConst(shownVideos)) {
        auto entry = players.find(file);
        if (entry == players.end())
            continue;
        const qint64 delay = delays.value(file, 0);
        if (auto* player = qobject_cast<ZuiWidgetVideoPlayerInterface*>(entry->player)) {
            player->setSeekOffset(delay);
            player->seek(position);
        }
        entry->delay = delay;
    }
    onPlayerTotal();
    // The timeline ends 1 ms before the end of the video that runs out first and pulls the ends
    // of the render range and of the selection to it; ends the file holds up to that video's end
    // are the project's own and stay as they were read, so that a project saved unchanged keeps
    // every value.
    qint64 usable = std::numeric_limits<qint64>::max();
    for (const VideoPlayerEntry& entry : qAsConst(players))
        if (entry.length - entry.delay >= 1)
            usable = std::min(usable, entry.length - entry.delay);
    if (renderEnd > project->getRenderEnd() && renderEnd <= usable)
        timeline.setRenderEnd(renderEnd);
    if (selectionEnd > project->getSelectionEnd() && selectionEnd <= usable)
        timeline.setSelectionEnd(int(selectionEnd));
    cleanRecentFile(filename);
    projectFile = filename;
    enableThreadedActions(true);
    emit reloadTimeLine();
    stitcherPreview.updatePanorama();
    videoSyncPage->setControlsEnabled(project->hasPanorama());
    const bool previewWanted = project->hasPanorama() || project->isOneVideoMode();
    previewPanel->showPlaceholder(!previewWanted);
    refreshSettingsPages(false);
    updateTitle();
    if (previewWanted)
        ui.splitter->showWidget(previewPanel, true);
    ui.splitter->showWidget(inputVideosPanel, true);
    if (result == 2)
        warn(this, tr("Warning"),
             tr("Stabilization has been computed with a version prior to 1.6.\n"
                "For compatibility reason, it has been cleared and can be recomputed."));
    if (project->isHalvoRig())
        ZAnalyticsManager::instance()->startTimerEvent(QStringLiteral("MEDIA | SOURCE"),
                                                       QStringLiteral("HALVO CREATION TIME"));
    return true;
}

bool MainWindow::isProjectDrag(const QMimeData* data, QString* file)
{
    if (!data || !data->hasUrls() || data->urls().isEmpty())
        return false;
    const QString path = data->urls().first().toLocalFile();
    if (QFileInfo(path).suffix().toLower() != QLatin1String("vvpj"))
        return false;
    if (file)
        *file = path;
    return true;
}

void MainWindow::dragEnterEvent(QDragEnterEvent* e)
{
    if (!isProjectDrag(e->mimeData(), nullptr))
        return;
    e->setDropAction(Qt::CopyAction);
    e->accept();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* e)
{
    if (isProjectDrag(e->mimeData(), nullptr))
        e->acceptProposedAction();
}

void MainWindow::dragLeaveEvent(QDragLeaveEvent* e)
{
    e->accept();
}

void MainWindow::dropEvent(QDropEvent* e)
{
    QString path;
    if (!isProjectDrag(e->mimeData(), &path))
        return;
    e->setDropAction(Qt::CopyAction);
    e->accept();
    if (!path.isEmpty())
        loadProject(path);
}

namespace {

// The video files the input-video panel takes in a drop, by their name.
bool isGivenVideoFile(const QString& path)
{
    const QFileInfo file(path);
    return UIInputVideos::videoExtensions().contains(file.suffix(), Qt::CaseInsensitive) && file.isFile();
}

} // namespace

void MainWindow::openGivenFiles(const QStringList& files)
{
    if (files.isEmpty())
        return;
    // Anything else than video files is given as a project: loading it opens it, or says why
    // the file is none (and leaves the open project as it is).
    for (const QString& file : files)
        if (!isGivenVideoFile(file)) {
            loadProject(file);
            return;
        }
    onVideosDropped(files);
}

void MainWindow::onDragVideo(QStringList files)
{
    std::sort(files.begin(), files.end());
    for (QString& file : files)
        file = mapVideoPaths(file, QDir::cleanPath);
    if (!files.isEmpty() && files == shownVideos)
        return;
    requestedVideos = files;
    if (files.size() == 1 && !(globalPanoVideoDatas && globalPanoVideoDatas->enableOneVideoMode))
        warn(this, tr("Warning"), tr("At least 2 videos or more are required to stitch."));
    if (files == project->getVideoFiles()) {
        onVideoUpdated(PanoVideoDef::SetVideoDone);
        return;
    }
    new UIHistoryCommands::UndoSetVideo(project, files);
}

QString MainWindow::frameRateReport(const QStringList& files)
{
    // In the words a project of those videos is refused with, the files named without folder.
    QStringList names;
    QList<double> rates;
    for (const QString& file : files) {
        names.append(readableVideoName(file));
        rates.append(ZVideoDecoderPipeline::readVideoInfo(file).frameRate);
    }
    return PanoVideoDef::frameRatesRefusal(names, rates);
}

void MainWindow::onVideoUpdated(PanoVideoDef::SetVideoStatus status)
{
    projectFile.clear();
    ui.splitter->showWidget(videoSyncPage, false);
    // The previous players are disposed of by the panel when it takes the new ones.
    players.clear();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    firstPlayer = nullptr;

    if (status == PanoVideoDef::SetVideoDone) {
        videoSyncPage->setFps(project->getFps());
        colorPage->setFrameRange(project->getFps());
    } else if (status == PanoVideoDef::SetVideoFpsMismatch) {
        onErrorMessage(frameRateReport(requestedVideos));
    } else {
        onErrorMessage(tr("Unknown error while loading videos"));
    }

    shownVideos = project->getVideoFiles();
    std::vector<QWidget*> built;
    const bool seeking = inputVideosPanel->isSourcesSeeking();
    for (const QString& file : qAsConst(shownVideos)) {
        ZuiWidgetVideoPlayerInterface* player = nullptr;
        if (QFileInfo(file).suffix().toLower() == QLatin1String("zvi")) {
            player = new ZuiWidgetSequencePlayer(this);
        } else {
            auto* vlc = new ZuiWidgetVideoPlayerVlc(this);
            // Escape stays with the player's frame: it is enabled only while the frame fills the
            // screen in a window of its own, where it is the one way back, and claims no key in
            // the main window. Neither the player nor the main window carries it.
            if (QAction* fullscreen = vlc->fullscreenAction()) {
                vlc->removeAction(fullscreen);
                removeAction(fullscreen);
            }
            // So does Space: Play / Pause plays the timeline, or only the player shown full
            // screen. A second claim on the key would leave it firing nothing.
            vlc->removePlayPauseAction();
            player = vlc;
        }
        player->setObjectName(QStringLiteral("playerWidget"));
        player->setVideo(file, false);
        player->setMuted(true);
        player->setFixedSize(300, 300);
        built.push_back(player);
        if (seeking) {
            connect(&timeline, &CtrlTimeLine::seek, player, &ZuiWidgetVideoPlayerInterface::seek);
            connect(&timeline, &CtrlTimeLine::setPlayable, player, &ZuiWidgetVideoPlayerInterface::setPlayable);
        }
        connect(player, &ZuiWidgetVideoPlayerInterface::onSeek, &timeline, &CtrlTimeLine::setPosition);
        if (!firstPlayer)
            firstPlayer = player;
        VideoPlayerEntry& entry = players[file];
        entry.player = player;
        entry.length = qint64(project->getVideoDuration(file));
    }
    inputVideosPanel->setPlayers(built);
    stitcherPreview.setVideoOffsets(project->getVideoDelays(), false);

    const int n = shownVideos.size();
    // Only the job runner counts: a batch render runs on a runner of its own.
    stitchAsPage->setActionsEnabled(n > 1 && jobIsIdle());
    ui.groupBoxPano->setEnabled(n > 0);
    videoSyncPage->setEnabled(n > 1);

    QApplication::restoreOverrideCursor();
    onPlayerTotal();
    inputVideosPanel->setPlaceholderVisible(n == 0);
    previewPanel->showPlaceholder(!project->hasPanorama() && !project->isOneVideoMode());

    if (n == 1) {
        project->setProjectionParameters(ProjectionParameters());
        if (project->isOneVideoMode()) {
            ui.splitter->showWidget(previewPanel, true);
            timeline.setDirectorsCutMode(true);
            enableThreadedActions(true);
        }
    }

    timeline.setNoVideo(n == 0);
    timeline.writePosition(0);
    emit reloadTimeLine();
    stitcherPreview.updateDecoders();

    if (status == PanoVideoDef::SetVideoDone) {
        updateTitle();
        showTimeline(true);
        if (cachedPreviewEnabled)
            stitcherPreview.previewConsumer().setFps(float(project->getFps()));
    }
}
