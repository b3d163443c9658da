// The View-menu toggles, the Tools actions, the pages the timeline asks for, the timeline's
// context menus, the current-frame box, the batch-render icon, shortcut tool tips and the
// refresh sequences after an undo command, a project change or a closed project.

#include "mainwindow/MainWindow.h"

#include "history/UIHistory.h"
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
#include "preview/UIPreview.h"
#include "ZuiThemeIcons.h"

#include <QGroupBox>
#include <QQuickView>
#include <QSpinBox>
#include <QSplitter>
#include <QTime>
#include <QTimeEdit>

// Always brings the page up. The View toggles call the splitter themselves because they also have
// to hide.
void MainWindow::showPage(QWidget* page)
{
    ui.splitter->showWidget(page, true);
}

void MainWindow::on_actionShowRealtimePreview_toggled(bool checked)
{
    ui.splitter->showWidget(previewPanel, checked);
}

void MainWindow::on_actionShowInputVideos_toggled(bool checked)
{
    ui.splitter->showWidget(inputVideosPanel, checked);
}

void MainWindow::on_actionShowTimeline_toggled(bool checked)
{
    showTimeline(checked);
}

void MainWindow::on_actionShowTools_toggled(bool checked)
{
    ui.splitter->showWidget(ui.splitter->pagesDialog(), checked);
}

void MainWindow::on_actionSynchronization_triggered()
{
    onPushButtonAdjustSync_clicked();
}

void MainWindow::on_actionBlending_triggered()
{
    showPage(panoSettingsPage);
}

void MainWindow::on_actionStereo_triggered()
{
    showPage(stereoPage);
}

void MainWindow::on_actionColor_triggered()
{
    showPage(colorPage);
}

void MainWindow::on_actionStab_triggered()
{
    showPage(stabilizationPage);
}

void MainWindow::on_actionStitchAs_triggered()
{
    onEditStitchAsSettings();
}

void MainWindow::on_actionHistory_triggered()
{
    showPage(historyPanel);
}

void MainWindow::onEditTransitionSettings(int type, int index)
{
    transitionPage->editTransition(type, index);
    // A type of -1 still reaches the page, so it can update, but does not bring it to the front.
    if (type != -1)
        showPage(transitionPage);
}

void MainWindow::onEditColorSettings()
{
    showPage(colorPage);
}

void MainWindow::onEditStabilizationSettings()
{
    showPage(stabilizationPage);
}

void MainWindow::onEditStitchAsSettings()
{
    showPage(stitchAsPage);
}

void MainWindow::onTimeLineMenuRequest(QPoint point)
{
    // The point arrives in the timeline view's coordinates, while QMenu::popup expects global
    // ones.
    transitionMenu.popup(timelineView->mapToGlobal(point));
}

void MainWindow::onTimeLineStateMenuRequest(QPoint point)
{
    stateMenu.popup(timelineView->mapToGlobal(point));
}

// Turns the frame into a time and lets the time box's slot do the seek. With 40 ms per frame,
// frame 50 becomes 2000 ms, or 00:00:02.
void MainWindow::on_spinBoxCurrentFrame_editingFinished()
{
    const double frame = ui.spinBoxCurrentFrame->value();
    const int milliseconds = int(frame * project->getFrameDuration());
    ui.timeEdit->setTime(QTime(0, 0, 0, 0).addMSecs(milliseconds));
    // Setting the time from code does not make Qt emit editingFinished, so the slot is called
    // directly.
    on_timeEdit_editingFinished();
}

void MainWindow::onBatchRenderSetPlayIcon()
{
    ui.actionBatchRender->setIcon(zuiThemeIcon(QStringLiteral("UI:batch_render_start.png")));
}

void MainWindow::onBatchRenderSetPauseIcon()
{
    ui.actionBatchRender->setIcon(zuiThemeIcon(QStringLiteral("UI:batch_render_pause.png")));
}

void MainWindow::onBatchRenderSetBaseIcon()
{
    ui.actionBatchRender->setIcon(zuiThemeIcon(QStringLiteral("UI:batch_render.png")));
}

void MainWindow::onPanoDefUpdated()
{
    stitcherPreview.updatePanorama();
    updateTitle();
    emit checkTransitionConsidered();
}

// Runs after the panorama definition or the set of videos may have changed. The preview and title
// come first, then the pages that depend on the panorama, then the timeline and the signals that
// read its result.
void MainWindow::onPanoVideoDefUpdated(bool reloadTimeline, int statesIcon)
{
    onPanoDefUpdated();
    videoSyncPage->setControlsEnabled(project->hasPanorama());
    // The placeholder appears when there is nothing to preview: neither a panorama nor one-video
    // mode.
    previewPanel->showPlaceholder(!project->hasPanorama() && !project->isOneVideoMode());
    onDragVideo(project->getVideoFiles());
    // True limits the refresh to the panorama and colour pages.
    refreshSettingsPages(true);
    if (reloadTimeline)
        emit reloadTimeLine();
    // onPanoDefUpdated has emitted this once already; here it is repeated after the timeline
    // reload.
    emit checkTransitionConsidered();
    emit updateRmsCurve();
    emit updateStatesIconSignal(statesIcon);
}

void MainWindow::onApplyRollingShutterCorrection()
{
    stitcherPreview.updatePanorama();
    emit updateRmsCurve();
}

void MainWindow::showTimeline(bool show)
{
    const QList<int> sizes = ui.splitter_2->sizes();
    // If the lower pane is already in the wanted state, the sizes are left alone, which keeps a
    // split the user dragged: {300, 200} stays when showing. An upper pane of height 0 does not
    // pass this test, so {0, 400} is reset to the 100:500 ratio and the upper pane comes back.
    if (sizes.size() == 2 && sizes[0] != 0 && (sizes[1] != 0) == show)
        return;
    ui.splitter_2->setSizes(show ? QList<int>{100, 500} : QList<int>{100, 0});
}

// With panoramaOnly false, the stereo, stabilisation, synchronisation and stitch pages follow too.
// The offsets are read from the project, so the project must hold its new content before this
// call.
void MainWindow::refreshSettingsPages(bool panoramaOnly)
{
    panoSettingsPage->updateUI();
    colorPage->updateUI();
    if (panoramaOnly)
        return;
    stereoPage->updateUI();
    stabilizationPage->updateUI();
    videoSyncPage->setOffsets(project->getVideoDelays());
    stitchAsPage->updateUI();
}

void MainWindow::resetProject()
{
    timeline.reset();
    onDragVideo(QStringList());
    projectFile.clear();
    // The document keeps its address: every view holding it stays valid.
    *project = PanoVideoDef();
    // From here on the steps work on the emptied project. Moving the page refresh above the
    // assignment would fill the pages with the old values.
    enableThreadedActions(false);
    refreshSettingsPages(false);
    updateTitle();
    ui.groupBoxPano->setEnabled(false);
    historyPanel->newProject();
}

// Appends to the present tool tip, so call it once per action and after the shortcut is set; a
// second call would add the shortcut again. "Undo" with Ctrl+Z becomes "Undo<br> <b> (Ctrl+Z)
// </b>". Actions without a shortcut keep their text.
void MainWindow::addShortcutToToolTip(QAction* action)
{
    if (action->shortcut().isEmpty())
        return;
    action->setToolTip(action->toolTip() + QStringLiteral("<br> <b> (")
                       + action->shortcut().toString(QKeySequence::PortableText) + QStringLiteral(") </b>"));
}
