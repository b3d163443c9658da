// Slots of the Help menu, the settings dialog, the camera import dialog, the update check's
// answers and the message a second start sends to the running window.
//
// The help addresses are deployment values of the settings group "links/": "documentation"
// (the English documentation page), "documentation_fr" (the French one), "video", "forum" and
// "blog_fr" (the French blog).

#include "mainwindow/MainWindow.h"

#include "analytics/ZAnalyticsManager.h"
#include "settings/ApplicationSettings.h"
#include "mainwindow/MainWindowHelp.h"

#include "import/UIImportFromConnectedVexans.h"
#include "merge/UIVideoMerger.h"
#include "shell/CrashHandler.h"

#include "dialogs/ZuiDialogAboutThirdParty.h"
#include "dialogs/ZuiDialogAppUpdate.h"
#include "dialogs/ZuiDialogHelp.h"
#include "VideoKernel.h"
#include "ZSettingsManager.h"

#include <QApplication>
#include <QLocale>
#include <QMessageBox>
#include <QUrl>

namespace {

MainWindowDialogRunner dialogRunner;

QString linkSetting(const char* name)
{
    return globalSettingsManager().getString(QStringLiteral("links/") + QLatin1String(name), QString());
}

} // namespace

void setMainWindowDialogRunner(MainWindowDialogRunner runner)
{
    dialogRunner = std::move(runner);
}

int runMainWindowDialog(QDialog& dialog)
{
    return dialogRunner ? dialogRunner(dialog) : dialog.exec();
}

QStringList wakeUpArguments(const QString& message)
{
    return message.split(QLatin1Char('"'), Qt::SkipEmptyParts);
}

void MainWindow::on_actionAbout_triggered()
{
    splash.show(0);
}

void MainWindow::on_actionMiniDump_triggered()
{
    writeDumpNow();
}

void MainWindow::on_actionHelp_triggered()
{
    // French means the French language with its default country (France), not any French.
    const bool french = QLocale() == QLocale(QLocale::French);
    const QString documentation = linkSetting(french ? "documentation_fr" : "documentation");
    ZuiDialogHelp dialog(this);
    dialog.setDocumentationUrl(documentation);
    dialog.setTutorialsUrl(documentation);
    dialog.setVideoUrl(linkSetting("video"));
    dialog.setForumUrl(linkSetting("forum"));
    if (french)
        dialog.setBlogUrl(linkSetting("blog_fr"));
    runMainWindowDialog(dialog);
}

void MainWindow::on_actionAboutThirdPartyLicenses_triggered()
{
    ZuiDialogAboutThirdParty dialog(this);
    dialog.addImageLibraries();
    dialog.addGlew();
    dialog.addKernelLibraries(false);
    dialog.addLibvlc();
    dialog.addFlann();
    runMainWindowDialog(dialog);
}

void MainWindow::on_actionEula_triggered()
{
    ZuiDialogAboutThirdParty dialog(this);
    dialog.setWindowTitle(QStringLiteral("Legal"));
    // The agreement follows the country, whatever the language.
    dialog.addText(QLocale().country() == QLocale::France ? QStringLiteral(":licenses/ClufVVP.htm")
                                                          : QStringLiteral(":licenses/EulaVVP.htm"));
    runMainWindowDialog(dialog);
}

void MainWindow::on_actionCheckForUpdates_triggered()
{
    // Without a server nothing is asked and no answer ever comes: the user is told why.
    if (updateManager.rootUrl().isEmpty()) {
        const QString address =
            globalSettingsManager().getString(QStringLiteral("application/updateServerUrl"), QString()).trimmed();
        const QString text =
            address.isEmpty()
                ? tr("No update server is set: this copy of the program cannot look for updates.")
                : tr("The update server address %1 is not used, as it is neither https nor on this machine: "
                     "this copy of the program cannot look for updates.")
                      .arg(QUrl(address).toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery
                                                          | QUrl::RemoveFragment));
        QMessageBox box(QMessageBox::Information, tr("Check for updates"), text, QMessageBox::Ok, this);
        runMainWindowDialog(box);
        return;
    }
    updateManager.check(true);
}

void MainWindow::OnAlreadyLatestVersion()
{
    QMessageBox box(QMessageBox::Information, tr("Check for updates"),
                    tr("There is no update for this product.\nYou are already running the most up to date version."),
                    QMessageBox::Ok);
    runMainWindowDialog(box);
}

void MainWindow::OnNewVersionAvailable()
{
    ZuiDialogAppUpdate dialog(this);
    dialog.setVersion(updateManager.latestVersion().text(), updateManager.releaseDate(), updateManager.changelog(),
                      updateManager.downloadUrl(), linkSetting("website"), updateManager.historyUrl());
    runMainWindowDialog(dialog);
}

void MainWindow::on_actionSettings_triggered()
{
    if (runMainWindowDialog(settingsDialog) != QDialog::Accepted)
        return;
    // Usage statistics follow the choice at once: switched off, nothing more leaves the machine.
    if (globalApplicationSettings)
        ZAnalyticsManager::instance()->setIsActive(!globalApplicationSettings->disableUsageStatistics);
    // Changed defaults apply at once to a project that has no videos yet.
    if (project && globalPanoVideoDatas && project->getVideoFiles().isEmpty())
        static_cast<PanoVideoDatas&>(*project) = *globalPanoVideoDatas;
}

void MainWindow::on_actionImportFromConnectedVexans_triggered()
{
    UIImportFromConnectedVexans dialog(this);
    dialog.setModal(true);
    runMainWindowDialog(dialog);
}

void MainWindow::on_actionOpenVideoMerger_triggered()
{
    UIVideoMerger dialog(this);
    dialog.setModal(true);
    runMainWindowDialog(dialog);
}

void MainWindow::onWakeUp(QString argv)
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
    // A modal dialog open meanwhile keeps the input: it stays in front of the window, and what
    // the start hands over waits until it ends.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
    }
    const QStringList parts = wakeUpArguments(argv);
    if (!parts.isEmpty())
        openWhenNoDialogIsOpen(parts);
}
