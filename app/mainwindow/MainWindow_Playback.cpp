// Timeline read-outs, render-range editing, play and pause of the preview or the input players,
// the two seeking switches, and the synchronisation slots: computing offsets on the job,
// previewing them, applying validated offsets and deriving the timeline duration from the players.

#include "mainwindow/MainWindow.h"

#include "panels/UIAdvancedSplitter.h"
#include "panels/UIInputVideos.h"
#include "panels/UIVideoSync.h"
#include "preview/UIPreview.h"

#include "jobs/PanoVideo.h"
#include "players/ZuiWidgetVideoPlayerVlc.h"
#include "widgets/ZuiWidgetVideoPlayerInterface.h"
#include "ZuiThemeIcons.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QSpinBox>
#include <QStatusBar>
#include <QThread>
#include <QTime>
#include <QTimeEdit>

#include <algorithm>
#include <limits>

namespace {

// QTime wraps at midnight, so 86400000 ms reads as 00:00:00 again.
QTime timeOf(qint64 milliseconds)
{
    return QTime(0, 0, 0, 0).addMSecs(int(milliseconds));
}

} // namespace

// The extra millisecond makes up for frame times cut down to whole milliseconds. At 30 fps frame 1
// starts at 33.3 ms and is stored as 33: without the addition 33 * 30 / 1000 is 0.99 and gives
// frame 0, with it 1.02 gives frame 1.
int MainWindow::frameAt(qint64 time) const
{
    return int((double(time) + 1.0) * project->getFps() / 1000.0);
}

// Shared by the in and out labels, so both follow the display mode. In time mode the milliseconds
// are dropped: 3723500 reads 01:02:03.
QString MainWindow::rangeLabel(int time) const
{
    if (timeline.fpsMode())
        return QString::number(frameAt(time));
    return timeOf(time).toString(QStringLiteral("HH:mm:ss"));
}

// ---- read-outs ------------------------------------------------------------------------------

void MainWindow::onCtrlTimeLine_positionChanged(int pos)
{
    ui.timeEdit->setTime(timeOf(pos));
    ui.spinBoxCurrentFrame->setValue(frameAt(pos));
    previewPanel->tick(pos);
}

void MainWindow::onCtrlTimeLine_durationChanged(int duration)
{
    // Both boxes clamp to their maximum, so a position beyond the last duration set here would be
    // displayed as that maximum.
    ui.timeEdit->setMaximumTime(timeOf(duration));
    ui.spinBoxCurrentFrame->setMaximum(frameAt(duration));
    previewPanel->totalTimeChanged(duration);
}

void MainWindow::onCtrlTimeLine_renderBeginChanged(int begin)
{
    ui.labelIn->setText(rangeLabel(begin));
}

void MainWindow::onCtrlTimeLine_renderEndChanged(int end)
{
    ui.labelOut->setText(rangeLabel(end));
}

void MainWindow::onCtrlTimeLine_fpsModeChanged()
{
    const bool frames = timeline.fpsMode();
    ui.actionFrameMode->setIcon(zuiThemeIcon(frames ? QStringLiteral("UI:time_frames.png") : QStringLiteral("UI:time_seconds.png")));
    ui.spinBoxCurrentFrame->setVisible(frames);
    ui.timeEdit->setVisible(!frames);
    // The label text depends on the mode, so both ends are written again although the range itself
    // has not moved.
    onCtrlTimeLine_renderBeginChanged(int(project->getRenderBegin()));
    onCtrlTimeLine_renderEndChanged(int(project->getRenderEnd()));
}

void MainWindow::on_actionFrameMode_triggered()
{
    timeline.setFpsMode(!timeline.fpsMode());
}

// ---- range editing --------------------------------------------------------------------------

void MainWindow::on_actionSetIn_triggered()
{
    // Pausing comes before the time box is read, because playback keeps writing the running
    // position into it.
    if (timeline.playing())
        timeline.pausePreview();
    timeline.setRenderBegin(QTime(0, 0, 0, 0).msecsTo(ui.timeEdit->time()));
}

void MainWindow::on_actionSetOut_triggered()
{
    if (timeline.playing())
        timeline.pausePreview();
    // Counting from midnight turns the box's time back into milliseconds, the inverse of timeOf.
    timeline.setRenderEnd(QTime(0, 0, 0, 0).msecsTo(ui.timeEdit->time()));
}

void MainWindow::fit_selection_to_render()
{
    timeline.setSelectionBegin(timeline.renderBegin());
    timeline.setSelectionEnd(timeline.renderEnd());
}

void MainWindow::fit_render_to_selection()
{
    // The side the range moves to is written first, so that it is never inverted in between.
    if (timeline.renderBegin() > timeline.selectionEnd()) {
        // The range moves to earlier times. From 5000-8000 to a selection of 1000-2000 it passes
        // through 1000-8000; writing the end first would give 5000-2000.
        timeline.setRenderBegin(timeline.selectionBegin());
        timeline.setRenderEnd(timeline.selectionEnd());
    } else {
        // The range moves later or overlaps. From 1000-2000 to 5000-8000 it passes through
        // 1000-8000, then the begin follows.
        timeline.setRenderEnd(timeline.selectionEnd());
        timeline.setRenderBegin(timeline.selectionBegin());
    }
}

void MainWindow::on_timeEdit_editingFinished()
{
    // The new position is written back into the time box by onCtrlTimeLine_positionChanged; the
    // blocker keeps the box from emitting signals during that.
    const QSignalBlocker blocker(ui.timeEdit);
    timeline.setPosition(QTime(0, 0, 0, 0).msecsTo(ui.timeEdit->time()));
}

// ---- play and pause -------------------------------------------------------------------------

void MainWindow::on_actionPlayPause_triggered()
{
    // A fullscreen player takes the action for itself: it is toggled alone and the timeline is
    // left untouched. Entries without a VLC player give a null cast and are skipped.
    for (const VideoPlayerEntry& entry : qAsConst(players)) {
        auto* vlc = qobject_cast<ZuiWidgetVideoPlayerVlc*>(entry.player);
        if (vlc && vlc->isFullscreen()) {
            if (vlc->isPlaying())
                vlc->pause();
            else
                vlc->play();
            return;
        }
    }
    if (timeline.playing())
        timeline.pausePreview();
    else
        timeline.playPreview();
}

// Can be called at any time: disconnecting an empty connection handle does nothing. The handles
// are emptied afterwards so they never refer to an old link.
void MainWindow::disconnectFirstPlayer()
{
    QObject::disconnect(firstPlayerTick);
    QObject::disconnect(firstPlayerEnd);
    firstPlayerTick = QMetaObject::Connection();
    firstPlayerEnd = QMetaObject::Connection();
}

// Starting picks what drives the timeline: the stitched preview if it can show something and its
// seeking is checked, otherwise the first input video if the sources are seeking, otherwise
// nothing. Stopping undoes the links of both drivers, whichever was in use.
void MainWindow::onCtrlTimeLine_playingChanged(bool playing)
{
    previewPanel->setPlayingIcon(playing);
    if (cachedPreviewEnabled)
        emit setPlayingCachedPreview(playing);

    if (playing) {
        ui.actionPlayPause->setIcon(zuiThemeIcon(QStringLiteral("UI:video_pause.png")));
        if ((project->hasPanorama() || project->isOneVideoMode()) && previewPanel->isPreviewSeekingChecked()) {
            // The preview's frames move the timeline without seeking; the input players that
            // follow the timeline are shown at each time it reaches.
            QObject::disconnect(previewPlayFollow);
            // The switch is read at the start of playback. Toggling it pauses the timeline, so the
            // next start sees the new value.
            if (inputVideosPanel->isSourcesSeeking())
                previewPlayFollow = connect(&timeline, &CtrlTimeLine::positionChanged, this, [this](int position) {
                    for (const VideoPlayerEntry& entry : qAsConst(players))
                        if (entry.player)
                            entry.player->seek(position);
                });
            // Playback asks for the frame after the one on screen: position 2000 with 40 ms per
            // frame requests 2040.
            stitcherPreview.needTime(int(double(timeline.position()) + project->getFrameDuration()),
                                     VideoStitcherPreview::RefreshPlay);
        } else if (firstPlayer && inputVideosPanel->isSourcesSeeking()) {
            // The first video paces the timeline; a second start never doubles the connections.
            disconnectFirstPlayer();
            if (auto* clock = qobject_cast<ZuiWidgetVideoPlayerInterface*>(firstPlayer))
                firstPlayerTick = connect(clock, &ZuiWidgetVideoPlayerInterface::positionChanged, &timeline,
                                          &CtrlTimeLine::setTick);
            // This link is matched by name at run time, so the compiler will not notice if the
            // signal or the slot is renamed.
            firstPlayerEnd = connect(firstPlayer, SIGNAL(endOfPlay()), &timeline, SLOT(pausePreview()));
            for (const VideoPlayerEntry& entry : qAsConst(players))
                if (entry.player)
                    entry.player->play();
        } else {
            // Nothing is available to pace the timeline, so the playing state is taken back.
            timeline.setPlaying(false);
        }
        return;
    }

    ui.actionPlayPause->setIcon(zuiThemeIcon(QStringLiteral("UI:video_play.png")));
    // The link goes before the players are paused, so later position changes no longer seek them
    // through it.
    QObject::disconnect(previewPlayFollow);
    previewPlayFollow = QMetaObject::Connection();
    if (firstPlayer)
        disconnectFirstPlayer();
    timeline.setPlaying(false);
    // The cached preview is asked for a still at the position where playback stopped; otherwise
    // the preview is stopped.
    if (cachedPreviewEnabled)
        stitcherPreview.needTime(timeline.position(), VideoStitcherPreview::RefreshFrame);
    else
        stitcherPreview.stop();
    for (const VideoPlayerEntry& entry : qAsConst(players))
        if (entry.player)
            entry.player->pause();
}

// ---- seeking switches -----------------------------------------------------------------------

void MainWindow::onCheckBoxSourcesSeeking_toggled(bool checked)
{
    // The driver of playback is chosen at its start, so a running one is stopped before the links
    // change.
    timeline.pausePreview();
    for (const VideoPlayerEntry& entry : qAsConst(players)) {
        ZuiWidgetVideoPlayerInterface* player = entry.player;
        if (!player)
            continue;
        if (checked) {
            // The unique connection type keeps a repeated check from linking a player twice, which
            // would make it seek twice for one signal.
            connect(&timeline, &CtrlTimeLine::seek, player, &ZuiWidgetVideoPlayerInterface::seek, Qt::UniqueConnection);
            connect(&timeline, &CtrlTimeLine::setPlayable, player, &ZuiWidgetVideoPlayerInterface::setPlayable,
                    Qt::UniqueConnection);
            // A player linked just now has missed earlier seeks, so it is brought to the present
            // position at once.
            player->seek(timeline.position());
        } else {
            disconnect(&timeline, &CtrlTimeLine::seek, player, &ZuiWidgetVideoPlayerInterface::seek);
            disconnect(&timeline, &CtrlTimeLine::setPlayable, player, &ZuiWidgetVideoPlayerInterface::setPlayable);
        }
    }
}

void MainWindow::onCheckBoxPreviewSeeking_toggled(bool checked)
{
    timeline.pausePreview();
    if (checked) {
        // The overload that takes one int has to be named in both connect and disconnect;
        // otherwise the link would not be found again.
        connect(&timeline, &CtrlTimeLine::seek, &stitcherPreview, qOverload<int>(&VideoStitcherPreview::needTime),
                Qt::UniqueConnection);
        stitcherPreview.needTime(timeline.position(), VideoStitcherPreview::RefreshFrame);
    } else {
        disconnect(&timeline, &CtrlTimeLine::seek, &stitcherPreview, qOverload<int>(&VideoStitcherPreview::needTime));
    }
}

// ---- synchronisation ------------------------------------------------------------------------

void MainWindow::onDtComputed(QVariant dts, bool reliable)
{
    const QVariantList values = dts.toList();
    QMap<QString, int> offsets;
    // Offsets are paired with videos by index, and the shorter list sets the limit. Three values
    // for two videos drop the third; a video without a value gets no entry in the map.
    const int count = std::min<int>(values.size(), shownVideos.size());
    for (int i = 0; i < count; ++i)
        offsets.insert(shownVideos.at(i), values.at(i).toInt());
    const QString message = reliable
        ? tr("Accurate synchronization found.")
        : tr("Warning: synchronization does not seem reliable.") + QLatin1Char('\n')
            + tr("You can select another point on the timeline to re-compute the synchronization.");
    videoSyncPage->setMessage(message);
    // The result goes to the page alone. The players' offsets are changed later, in
    // onSoundSyncValidation.
    videoSyncPage->setOffsets(offsets);
}

// Both synchronisation kinds share this launch and differ in the prepare member passed in, which
// receives the offsets now on the page. The order is the same as for the other jobs: idle check,
// controls off, prepare, start, then cursor and status text.
void MainWindow::startSync(void (PanoVideo::*prepare)(const QMap<QString, int>&), const QString& status)
{
    if (!videoJob->isIdle())
        return;
    enableThreadedActions(false);
    (videoJob->*prepare)(videoSyncPage->offsets());
    videoJob->start(QThread::InheritPriority);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    ui.statusBar->showMessage(status, 0);
}

void MainWindow::onSoundSync_clicked()
{
    startSync(&PanoVideo::prepareAudioSync, tr("Calculating sound based synchronization"));
}

void MainWindow::onVisualSync_clicked()
{
    startSync(&PanoVideo::prepareVisualSync, tr("Calculating motion based synchronization"));
}

void MainWindow::onPushButtonAdjustSync_clicked()
{
    // An old result message is cleared before the page comes up.
    videoSyncPage->setMessage(QString());
    ui.splitter->showWidget(videoSyncPage, true);
}

void MainWindow::onApplySoundSync()
{
    // The page commits its offsets itself, as an undo command.
}

void MainWindow::onSoundSyncReject()
{
    // Puts the preview back on the project's own delays, undoing what onSoundSyncPreview set.
    stitcherPreview.setVideoOffsets(project->getVideoDelays(), false);
}

void MainWindow::onSoundSyncPreview(bool play)
{
    // The preview tries out the page's offsets; the project's delays are not written here.
    stitcherPreview.setVideoOffsets(videoSyncPage->offsets(), play);
    if (cachedPreviewEnabled)
        emit setPlayingCachedPreview(true);
}

void MainWindow::onSoundSyncValidation(QMap<QString, int> offsets)
{
    videoSyncPage->setOffsets(offsets);
    for (const QString& file : qAsConst(shownVideos)) {
        auto entry = players.find(file);
        if (entry == players.end())
            continue;
        // A shown video that the map does not mention gets an offset of 0.
        const int offset = offsets.value(file, 0);
        if (entry->player)
            entry->player->setSeekOffset(offset);
        // The delay is recorded even without a player, because onPlayerTotal computes the duration
        // from it.
        entry->delay = offset;
    }
    stitcherPreview.setVideoOffsets(offsets, false);
    // Launches the smoothing again with an unchanged sigma, or does nothing if the job is busy.
    // The call returns once the job is started, so the steps below do not wait for its result.
    onUpdateStabilizationSigma(float(project->sigma));
    project->invalidateRmsCurve(true);
    stitcherPreview.updatePanorama();
    emit reloadTimeLine();
    // Must follow the loop above, since it reads the new delays.
    onPlayerTotal();
    updateTitle();
}

// The timeline lasts as long as the shortest video after its delay. Lengths 10000 and 9000 with
// delays 500 and -200 leave 9500 and 9200, so the duration becomes 9199. Every existing player is
// also sent to the present position, since its offset may have changed.
void MainWindow::onPlayerTotal()
{
    const int position = timeline.position();
    qint64 shortest = std::numeric_limits<qint64>::max();
    for (const VideoPlayerEntry& entry : qAsConst(players)) {
        // An entry with nothing left after its delay is passed over, so it cannot shrink the
        // timeline to zero.
        const qint64 usable = entry.length - entry.delay;
        if (usable >= 1 && usable < shortest)
            shortest = usable;
        if (entry.player)
            entry.player->seek(position);
    }
    // The starting value is still there if no entry had a usable length; the duration then stays
    // as it was.
    if (shortest != std::numeric_limits<qint64>::max())
        timeline.setDuration(int(std::max<qint64>(shortest - 1, 0)));
}
