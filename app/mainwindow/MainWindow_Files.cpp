// The File menu's project actions: import videos and panoramas, open, save, save as, close and
// new project, the recent-file submenu and the save prompt of every action that discards the
// current project.

#include "mainwindow/MainWindow.h"

#include "history/UIHistory.h"
#include "panels/UIAdvancedSplitter.h"
#include "panels/UIInputVideos.h"
#include "preview/UIPreview.h"

#include "analytics/ZAnalyticsManager.h"
#include "jobs/PanoVideo.h"
#include "ZSettingsManager.h"
#include "ZuiDialogSeam.h"
#include "ZuiInitialize.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QStandardPaths>

namespace {

// Import, new project and project loading all pass through on_actionCloseProject_triggered, which
// stops playback and running work, asks about unsaved changes and only then resets; a false return
// cancels what the caller was about to do. The save actions meet in saveToProjectFile, which
// writes to the path in projectFile, marks the history clean and puts the file at the head of the
// recent entries. An empty projectFile means that the project has no file yet, so a plain save
// goes through the file dialog.
const QString kVideoFolderKey = QStringLiteral("application/folders/video");
const QString kPanoFolderKey = QStringLiteral("application/folders/pano");
const QString kProjectFolderKey = QStringLiteral("application/folders/project");
const QString kProjectSuffix = QStringLiteral(".vvpj");
const int kMaxRecentFiles = 10;

QString storedFolder(const QString& key, QStandardPaths::StandardLocation fallback)
{
    return globalSettingsManager().getString(key, QStandardPaths::writableLocation(fallback));
}

// Keeps only the folder of the chosen file, so that the next dialog using the same key starts
// there.
void storeFolderOf(const QString& key, const QString& file)
{
    globalSettingsManager().setValue(key, QFileInfo(file).absolutePath());
}

zui::FileDialogRequest fileRequest(QWidget* parent, zui::FileDialogKind kind, const QString& caption,
                                   const QString& directory, const QString& filter)
{
    zui::FileDialogRequest request;
    request.kind = kind;
    request.parent = parent;
    request.caption = caption;
    request.directory = directory;
    request.filter = filter;
    request.options = zuiFileDialogOptions();
    return request;
}

} // namespace

void MainWindow::on_actionOpenVideos_triggered()
{
    const QString filter = tr("Video files") + QStringLiteral(" (*.mp4  *.mov *.avi);;") + tr("Zevra files")
                           + QStringLiteral(" (*.zvi);;") + tr("All files") + QStringLiteral("(*.*)");
    const QStringList files = zui::filesDialog(fileRequest(this, zui::FileDialogKind::OpenFile, tr("Open video files"),
                                                           storedFolder(kVideoFolderKey, QStandardPaths::MoviesLocation),
                                                           filter));
    if (files.isEmpty())
        return;
    // Stored before the current project is closed, so the folder is remembered even if the user
    // then cancels at the save prompt.
    storeFolderOf(kVideoFolderKey, files.first());
    onVideosDropped(files);
}

void MainWindow::onVideosDropped(QStringList filenames)
{
    // False means that the user kept the current project; the new videos are then ignored.
    if (!on_actionCloseProject_triggered())
        return;
    onDragVideo(filenames);
    timeline.loadProject();
    refreshSettingsPages(false);
}

void MainWindow::on_actionOpenPanoramas_triggered()
{
    const QString file = zui::fileDialog(fileRequest(this, zui::FileDialogKind::OpenFile, tr("Open panorama files"),
                                                     storedFolder(kPanoFolderKey, QStandardPaths::DesktopLocation),
                                                     tr("Panorama files") + QStringLiteral(" (*.pano)")));
    if (file.isEmpty())
        return;
    storeFolderOf(kPanoFolderKey, file);
    onDragPano(file);
}

void MainWindow::on_actionOpenProject_triggered()
{
    const QString file = zui::fileDialog(fileRequest(this, zui::FileDialogKind::OpenFile, tr("Open project file"),
                                                     storedFolder(kProjectFolderKey, QStandardPaths::DesktopLocation),
                                                     tr("Project file") + QStringLiteral(" (*.vvpj)")));
    if (file.isEmpty())
        return;
    storeFolderOf(kProjectFolderKey, file);
    // No close is needed here: loadProject checks the file first and closes the current project
    // itself.
    loadProject(file);
}

// Needs a non-empty projectFile. On failure it returns false with the history still marked as
// changed, which lets checkForSaving hold back the action that would discard the project.
bool MainWindow::saveToProjectFile()
{
    if (!project->saveProject(projectFile)) {
        zui::MessageBoxRequest box;
        box.parent = this;
        box.icon = QMessageBox::Warning;
        box.title = tr("Error");
        box.text = projectFile + QStringLiteral(" ") + tr("cannot be saved") + QStringLiteral(". ") + QStringLiteral("\n")
                   + tr("You might not have right permissions on it");
        box.buttons = QMessageBox::Ok;
        zui::messageBox(box);
        return false;
    }
    // Must come before updateTitle, which adds an asterisk to the title as long as the history is
    // not clean.
    historyPanel->setClean();
    cleanRecentFile(projectFile);
    updateTitle();
    return true;
}

void MainWindow::on_actionSaveProject_triggered()
{
    saveCurrentProject();
}

bool MainWindow::saveCurrentProject()
{
    if (!projectFile.isEmpty())
        return saveToProjectFile();
    QString suggestion = project->getDefaultProjectFile();
    if (suggestion.isEmpty())
        suggestion = tr("Untitled");
    return saveProjectAs(suggestion);
}

void MainWindow::on_actionSaveProjectAs_triggered()
{
    // The empty path leaves the starting place to saveProjectAs.
    saveProjectAs(QString());
}

// The dialog starts at the first of these that is not empty: the given path, the current project
// file, the folder of the first video, the last project folder. Returns false when the dialog is
// cancelled or the write fails.
bool MainWindow::saveProjectAs(const QString& startPath)
{
    QString start = startPath;
    if (start.isEmpty())
        start = projectFile;
    if (start.isEmpty()) {
        const QStringList videos = project->getVideoFiles();
        if (!videos.isEmpty())
            start = QFileInfo(videos.first()).absolutePath();
    }
    if (start.isEmpty())
        start = storedFolder(kProjectFolderKey, QStandardPaths::DesktopLocation);

    QString name = zui::fileDialog(fileRequest(this, zui::FileDialogKind::SaveFile, tr("Save project file"), start,
                                               tr("Project file") + QStringLiteral(" (*.vvpj)")));
    if (name.isEmpty())
        return false;
    // The check ignores case: "Tour" becomes "Tour.vvpj" and "Tour.v2" becomes "Tour.v2.vvpj",
    // while "Tour.VVPJ" stays as it is.
    if (!name.toLower().endsWith(kProjectSuffix))
        name += kProjectSuffix;
    storeFolderOf(kProjectFolderKey, name);
    // Set before the call below, which takes its target from this member.
    projectFile = name;
    return saveToProjectFile();
}

bool MainWindow::on_actionNewProject_triggered()
{
    return on_actionCloseProject_triggered();
}

// Returns false when the save prompt keeps the project. Playback, the job and the preview run have
// been stopped by then, as this happens before the question is asked.
bool MainWindow::on_actionCloseProject_triggered()
{
    timeline.setPlaying(false);
    if (!jobIsIdle()) {
        // The abort is followed by a wait so that the reset further down does not start while the
        // job is still at work on the project.
        videoJob->abort();
        videoJob->waitFinished();
    }
    // stop() does nothing unless a preview run holds its lock.
    stitcherPreview.stop();
    stitcherPreview.wait();
    if (!checkForSaving())
        return false;
    resetProject();
    ui.splitter->showWidget(inputVideosPanel, true);
    ui.splitter->showWidget(previewPanel, false);
    showTimeline(false);
    return true;
}

// True means that the project may be discarded: nothing was unsaved, the user chose No, or chose
// Yes and the save succeeded. closeEvent relies on the same answer before it lets the window
// close.
bool MainWindow::checkForSaving()
{
    if (!historyPanel->isClean()) {
        zui::MessageBoxRequest box;
        box.parent = this;
        box.icon = QMessageBox::Warning;
        box.title = tr("Warning");
        box.text = tr("Do you want to save changes?");
        box.buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        box.defaultButton = QMessageBox::Cancel;
        const QMessageBox::StandardButton answer = zui::messageBox(box);
        // Anything but an explicit Yes or No counts as Cancel, including a box that was dismissed.
        if (answer != QMessageBox::Yes && answer != QMessageBox::No)
            return false;
        // The project is kept when it could not be written or no name was given.
        if (answer == QMessageBox::Yes && !saveCurrentProject())
            return false;
    }
    // loadProject starts this timer at the end of a successful load; it stops here, once the
    // project is really being let go, whether or not a question was asked.
    if (project->isHalvoRig())
        ZAnalyticsManager::instance()->stopTimerEvent(QStringLiteral("MEDIA | SOURCE"), QStringLiteral("HALVO CREATION TIME"));
    return true;
}

// Puts lastFile at the head of the submenu with at most ten entries and no second entry for the
// same path. Without a submenu it does nothing.
void MainWindow::cleanRecentFile(QString lastFile)
{
    QMenu* menu = ui.actionRecentFiles->menu();
    if (!menu)
        return;
    auto* entry = new QAction(lastFile, this);
    // The path is kept as the action's data: it is compared below and read by openRecentFile.
    entry->setData(lastFile);
    connect(entry, &QAction::triggered, this, &MainWindow::openRecentFile);

    QList<QAction*> kept{entry};
    const QList<QAction*> current = menu->actions();
    QList<QAction*> dropped;
    for (QAction* action : current) {
        // The new entry already counts. With ten other files in the menu, the first nine are kept
        // and the tenth is dropped; an older entry for lastFile is dropped wherever it stands.
        if (kept.size() < kMaxRecentFiles && action->data().toString() != lastFile)
            kept.append(action);
        else
            dropped.append(action);
    }
    // Removed one by one: clearing the menu would delete the entries it made itself.
    for (QAction* action : current)
        menu->removeAction(action);
    for (QAction* action : kept) {
        // The window becomes the owner of entries the menu made itself, so that they no longer
        // depend on the menu's own clean-up.
        action->setParent(this);
        menu->addAction(action);
    }
    // openRecentFile hides the submenu when its last entry goes, so it has to be shown again here.
    ui.actionRecentFiles->setVisible(true);
    for (QAction* action : dropped) {
        // The entry being triggered goes once its signal has returned.
        if (action == sender())
            action->deleteLater();
        else
            delete action;
    }
}

void MainWindow::openRecentFile()
{
    // Loading can run dialogs and rebuild the submenu through cleanRecentFile, which may delete
    // this very action; the guarded pointer then turns null.
    QPointer<QAction> entry = qobject_cast<QAction*>(sender());
    if (!entry)
        return;
    const QString path = entry->data().toString();
    // loadProject also returns true when the user cancels at the save prompt, so the entry is
    // removed only if the file was refused or failed to load.
    if (loadProject(path) || !entry)
        return;
    QMenu* menu = ui.actionRecentFiles->menu();
    if (menu) {
        menu->removeAction(entry);
        if (menu->actions().isEmpty())
            ui.actionRecentFiles->setVisible(false);
    }
    // Deleted later because this slot still runs inside the action's own triggered signal.
    entry->deleteLater();
}
