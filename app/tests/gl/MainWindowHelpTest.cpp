// The window's Help, update, settings and wake-up slots on a real display: the dialogs they
// open (looked at through the window's dialog runner, links caught by a URL handler, pictures
// kept for review), the update check's two answers from a local update site, the settings'
// effect on the project rules, and the MiniDump shortcut in a child copy of this program.

#include "mainwindow/MainWindow.h"

#include "app/tests/MainWindowFixture.h"
#include "app/tests/MessageBoxWatcher.h"
#include "mainwindow/MainWindowHelp.h"
#include "import/UIImportFromConnectedVexans.h"
#include "merge/UIVideoMerger.h"

#include "settings/ApplicationSettings.h"
#include "shell/AppResources.h"
#include "shell/CrashHandler.h"

#include "app/tests/gl/IsolatedRun.h"
#include "app/tests/shell/CrashChild.h"
#include "history/UIHistoryCommands.h"
#include "platform/singleinstance/ZSingleInstance.h"
#include "shell/Application.h"
#include "dialogs/ZuiDialogAboutThirdParty.h"
#include "dialogs/ZuiDialogAppUpdate.h"
#include "dialogs/ZuiDialogHelp.h"
#include "dialogs/ZuiSplashScreen.h"
#include "widgets/ZuiTableWidgetMultiDirSelector.h"
#include "gpu/GpuRenderer.h"
#include "jobs/PanoVideo.h"
#include "players/LibVlcSettings.h"
#include "VideoKernel.h"
#include "VideoKernelSettings.h"
#include "ZSettingsManager.h"
#include "ZuiInitialize.h"

#include "testing/TestSupport.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTimer>
#include <QToolBox>
#include <QToolButton>
#include <QUndoCommand>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <limits>
#include <memory>
#include <sys/stat.h>

// Keeps every link the desktop is asked to open.
class LinkCatcher : public QObject
{
    Q_OBJECT
public:
    // Complete addresses in the order of opening, so a test can check both the targets and their
    // sequence.
    QStringList opened;
public slots:
    // Qt calls this by its name for the schemes registered in the fixture, so it has to stay a
    // slot with a single URL parameter.
    void open(const QUrl& url) { opened << url.toString(); }
};

namespace {

// Environment variable through which the parent test tells its child process where to write the
// dump.
const char* const kChildDumps = "ZEVRA_HELP_CHILD_DUMPS";

// The result of the save is ignored, so a picture that cannot be written does not fail the test
// that takes it.
void savePicture(QWidget& w, const QString& name)
{
    w.grab().save(ztest::reviewPath(name));
}

// The window is not built in SetUp: a test first puts the settings, the locale or the records in
// place that the window is to find, then calls build(). Dialogs go through a runner which a test
// can replace, so that it can inspect them without a modal loop.
class MainWindowHelpTest : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        appInitResources();
        ASSERT_NO_FATAL_FAILURE(MainWindowFixture::SetUp());
        ZSettingsManager& store = globalSettingsManager();
        // No automatic update check at construction.
        store.setValue(QStringLiteral("general/last_update_check"), QDateTime::currentDateTime());
        // Only the documentation has an entry for both languages. The blog has a French one alone,
        // so its button opens nothing under another locale.
        for (const auto& link : {std::make_pair("documentation", "https://docs.example.org/en"),
                                 std::make_pair("documentation_fr", "https://docs.example.org/fr"),
                                 std::make_pair("video", "https://video.example.org/zevra"),
                                 std::make_pair("forum", "https://forum.example.org/"),
                                 std::make_pair("blog_fr", "https://blog.example.org/fr"),
                                 std::make_pair("website", "https://www.example.org/")})
            store.setValue(QStringLiteral("links/") + QLatin1String(link.first), QLatin1String(link.second));
        // Both schemes are caught: the help links use https, while the update site of a later test
        // is a local folder reached through file URLs.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &links, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &links, "open");
        // The default locale belongs to the whole process and several tests change it, so it is
        // kept here and set again in TearDown.
        previousLocale = QLocale();
    }
    // The runner refers to local variables of the finished test and the URL handlers point at a
    // member of this fixture. They are removed first, before the base cleans up.
    void TearDown() override
    {
        setMainWindowDialogRunner({});
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QLocale::setDefault(previousLocale);
        MainWindowFixture::TearDown();
    }
    // Shows the window on request. Tests whose dialogs go to the runner work with a hidden window;
    // those that click, type or look at the stacking need it on the display.
    void build(bool show = false)
    {
        window = std::make_unique<MainWindow>();
        if (show) {
            window->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        }
    }

    LinkCatcher links;
    QLocale previousLocale;
};

TEST_F(MainWindowHelpTest, HelpLinksFollowTheDefaultLocale)
{
    struct Case
    {
        QLocale locale;
        QStringList opened; // documentation, tutorials, video, forum, blog buttons in turn
    };
    // Documentation and tutorials lead to the same address, hence the repeated first entry. Five
    // buttons give four links here, because the blog button has no address to open.
    const QStringList english = {"https://docs.example.org/en", "https://docs.example.org/en",
                                 "https://video.example.org/zevra", "https://forum.example.org/"};
    const QStringList french = {"https://docs.example.org/fr", "https://docs.example.org/fr",
                                "https://video.example.org/zevra", "https://forum.example.org/",
                                "https://blog.example.org/fr"};
    // French links need the French language together with its default country. French in Canada
    // and Breton in France each meet one half of the condition and get the English links.
    const QList<Case> cases = {
        {QLocale(QLocale::French, QLocale::France), french},
        {QLocale(QLocale::French, QLocale::Canada), english}, // French, not its default country
        {QLocale(QStringLiteral("br_FR")), english}, // France, not French
        {QLocale(QLocale::German, QLocale::Germany), english},
    };
    // One window serves all the locales, so the test also shows that the locale is read when the
    // help is opened and not when the window is built.
    build();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        QLocale::setDefault(c.locale);
        links.opened.clear();
        int runs = 0;
        // The runner takes the place of the modal loop: it is called during the trigger below, and
        // the value it returns stands for the user's answer.
        setMainWindowDialogRunner([&](QDialog& dialog) {
            ++runs;
            EXPECT_TRUE(qobject_cast<ZuiDialogHelp*>(&dialog));
            EXPECT_EQ(dialog.parentWidget(), window.get());
            dialog.show();
            for (const char* button : {"toolButtonDocumentation", "toolButtonTutorials", "toolButtonVideo",
                                       "toolButtonForum", "toolButtonBlog"}) {
                // GoogleTest's fatal assertions need a function that returns void, and this lambda
                // returns an int. The check is therefore non-fatal, and the click that follows is
                // guarded against null.
                auto* b = dialog.findChild<QToolButton*>(QLatin1String(button));
                EXPECT_TRUE(b && b->isVisible()) << button;
                if (b)
                    b->click();
            }
            if (c.locale.name() == QLatin1String("fr_FR"))
                savePicture(dialog, QStringLiteral("help-dialog-fr.png"));
            return int(QDialog::Rejected);
        });
        window->form().actionHelp->trigger();
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(links.opened, c.opened);
    }
}

TEST_F(MainWindowHelpTest, LicencePagesAndTheAgreementByCountry)
{
    build();
    QStringList pages;
    QString title;
    QString text;
    int openedHeight = 0; // of the opened page's visible part, in lines of its text
    // The same runner serves the third-party list and the agreement, which share one dialog class
    // and differ in their pages. The captured values are overwritten on each run, so they describe
    // the dialog opened last.
    setMainWindowDialogRunner([&](QDialog& dialog) {
        auto* about = qobject_cast<ZuiDialogAboutThirdParty*>(&dialog);
        EXPECT_TRUE(about);
        EXPECT_EQ(dialog.parentWidget(), window.get());
        pages.clear();
        // The null test is needed although the cast was checked above, since that check does not
        // stop the lambda.
        for (int i = 0; about && i < about->toolBox()->count(); ++i)
            pages << about->toolBox()->itemText(i);
        title = dialog.windowTitle();
        auto* label = about ? qobject_cast<QLabel*>(about->toolBox()->widget(0)) : nullptr;
        text = label ? label->text() : QString();
        dialog.show();
        QCoreApplication::processEvents(); // the pages' scroll areas lay out as on the screen
        // A page sits inside a scroll area, so the height of its parent is the part that can be
        // seen. The integer division gives whole lines: 300 pixels at 17 per line count as 17.
        if (QWidget* page = about ? about->toolBox()->currentWidget() : nullptr)
            openedHeight = page->parentWidget()->height() / page->fontMetrics().lineSpacing();
        savePicture(dialog, QStringLiteral("licences-%1.png").arg(pages.size() == 1 ? pages.first() : QStringLiteral("third-party")));
        return int(QDialog::Accepted);
    });
    window->form().actionAboutThirdPartyLicenses->trigger();
    // The titles are compared with their order, so adding, removing or moving a notice needs a
    // change here.
    EXPECT_EQ(pages, (QStringList{"dcraw", "lcms", "lcms2", "libjpeg", "libjpeg-turbo", "libpng", "zlib", "jxrlib",
                                  "openexr", "ilmbase", "glew", "maxflow", "google-breakpad", "sha2", "cpuid", "boost",
                                  "eigen", "CXSparse", "libvlc", "flann"}));
    // The twenty titles leave the opened notice a readable height on this screen.
    EXPECT_GE(openedHeight, 15);

    const QList<std::pair<QLocale, QString>> agreements = {
        {QLocale(QLocale::French, QLocale::France), QStringLiteral("ClufVVP")},
        {QLocale(QLocale::French, QLocale::Canada), QStringLiteral("EulaVVP")},
        {QLocale(QStringLiteral("br_FR")), QStringLiteral("ClufVVP")}, // the country, not the language
        {QLocale(QLocale::English, QLocale::UnitedStates), QStringLiteral("EulaVVP")},
    };
    for (const auto& a : agreements) {
        SCOPED_TRACE(a.first.name().toStdString());
        // Qt falls back to the C locale for a name it does not know. The case would then say
        // nothing about the country it was written for, so this is ruled out first.
        ASSERT_NE(a.first.language(), QLocale::C);
        QLocale::setDefault(a.first);
        window->form().actionEula->trigger();
        EXPECT_EQ(title, QStringLiteral("Legal"));
        EXPECT_EQ(pages, QStringList{a.second});
        // The agreement is also checked by its wording, as a page could carry the right title over
        // the text in the other language.
        EXPECT_TRUE(text.contains(a.second == QLatin1String("ClufVVP") ? QStringLiteral("Contrat de licence")
                                                                        : QStringLiteral("licence agreement")))
            << text.left(80).toStdString();
    }
}

TEST_F(MainWindowHelpTest, AboutShowsTheSplashUntilDismissed)
{
    build(true);
    window->form().actionAbout->trigger();
    ZuiSplashScreen* splash = nullptr;
    // A splash object may exist without being on the screen, so the loop keeps just one that is
    // visible.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* s = qobject_cast<ZuiSplashScreen*>(w))
            splash = s->isVisible() ? s : splash;
    ASSERT_TRUE(splash);
    savePicture(*splash, QStringLiteral("about-splash.png"));

    // The credits are read over the picture's plain background: the logo and the product's title
    // lie outside the block of text, which fits the room the window gives it.
    QLabel* credits = splash->creditsLabel();
    ASSERT_TRUE(credits->isVisible());
    // The height the wrapped text needs at the label's present width. Qt returns -1 when the
    // height does not depend on the width, which the next check catches.
    const int textHeight = credits->heightForWidth(credits->width());
    EXPECT_GT(textHeight, 0);
    EXPECT_LE(textHeight, credits->height()) << "the credits are cut";
    // The block actually covered by text, measured from the label's top left corner. It can be
    // lower than the label itself, and the scan is limited to it.
    const QRect text(credits->geometry().topLeft(), QSize(credits->width(), textHeight));
    const QImage picture = splash->pixmap().toImage();
    // With equal sizes a position in the widget is also a position in the picture, which the pixel
    // scan relies on.
    ASSERT_EQ(picture.size(), splash->size());
    int drawn = 0;
    for (int y = text.top(); y <= text.bottom(); ++y)
        for (int x = text.left(); x <= text.right(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            const int high = qMax(c.red(), qMax(c.green(), c.blue()));
            const int low = qMin(c.red(), qMin(c.green(), c.blue()));
            // A pixel counts as drawing if its brightest channel is above 0x48, that is 72, or if
            // its channels differ by more than 6. A dark grey (60, 60, 62) passes as background;
            // (80, 80, 80) is too bright, and (40, 40, 50) has a spread of 10 and is too coloured.
            drawn += high > 0x48 || high - low > 6;
        }
    EXPECT_EQ(drawn, 0) << "pixels of the picture's drawing under the credits";
    splash->close();
}

// The About splash stays on top of every window: a modal dialog opened after it (the settings)
// must not keep the user from clicking it away, a press the window system delivers to it.
TEST_F(MainWindowHelpTest, TheAboutSplashIsClickedAwayOverTheSettingsDialog)
{
    build(true);
    window->form().actionAbout->trigger();
    ZuiSplashScreen& splash = window->splashScreen();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&splash));
    QSignalSpy terminated(&splash, &ZuiSplashScreen::splashTerminated);
    // Filled in while the dialog is open and checked after it has ended. They start as false, so a
    // lambda that leaves early makes the checks fail.
    bool dialogShown = false, goneWhileTheDialogIsOpen = false, dialogStillOpen = false;
    // The trigger further down does not return until the dialog ends. A timer of zero queues this
    // lambda, so it runs inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        // A fatal assertion leaves just the lambda. Without this guard the dialog would stay open
        // and the trigger would not return.
        const auto closeAtEnd = qScopeGuard([] {
            if (QWidget* w = QApplication::activeModalWidget())
                w->close();
        });
        auto* dialog = qobject_cast<ZuiDialogSettings*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        dialogShown = QTest::qWaitForWindowExposed(dialog);
        // The press that follows goes to the splash's native window and not to its widget, so it
        // passes Qt's check for windows blocked by a modal dialog. An event sent straight to the
        // widget would skip that check and prove nothing.
        ASSERT_TRUE(splash.isVisible());
        // Below the credits, on the picture itself.
        QTest::mouseClick(splash.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(splash.width() / 2, splash.height() - 20));
        // The signal may have come during the click, and wait() notices just those that arrive
        // after it is called, so the count is looked at first.
        goneWhileTheDialogIsOpen = terminated.count() > 0 || terminated.wait(60000);
        dialogStillOpen = dialog->isVisible() && QApplication::activeModalWidget() == dialog;
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    window->form().actionSettings->trigger();
    EXPECT_TRUE(dialogShown);
    EXPECT_TRUE(goneWhileTheDialogIsOpen) << "the splash took no click while the dialog was open";
    EXPECT_FALSE(splash.isVisible());
    EXPECT_TRUE(dialogStillOpen) << "the click on the splash ends nothing else";
}

namespace {

// Changes nothing in the project, but leaves the history unclean, so that opening another project
// has to ask about saving.
class AnEdit : public QUndoCommand
{
public:
    AnEdit() : QUndoCommand(QStringLiteral("edit")) {}
};

// The X windows of the display in their stacking order, as xwininfo lists them: the top one first.
QStringList stackingOrder()
{
    QProcess p;
    p.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")});
    // If the tool cannot be started the list is empty. Neither window is then found in it, and the
    // test fails instead of passing unproved.
    if (!p.waitForFinished(-1))
        return {};
    QStringList ids;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QString row = line.trimmed();
        // Rows for windows start with their id once trimmed; the heading lines do not and are
        // skipped. From a row such as 0x1e00007 "title": the part up to the first space is kept.
        if (row.startsWith(QLatin1String("0x")))
            ids << row.section(QLatin1Char(' '), 0, 0);
    }
    return ids;
}

// Writes the id as xwininfo does, in lower-case hexadecimal without padding, so the two can be
// compared as strings.
QString xId(QWidget* w)
{
    return QStringLiteral("0x") + QString::number(quintptr(w->winId()), 16);
}

} // namespace

// A project handed over while the settings dialog holds the input, by a second start of the
// program (a real process, through the instance socket) and by the command line's file coming
// due: the dialog stays in front of the window and keeps the input, nothing is asked or opened
// under it; once it ends, the save question comes and the project opens.
TEST_F(MainWindowHelpTest, AProjectHandedOverDuringTheSettingsWaitsForTheDialog)
{
    IsolatedRun run;
    // The project is opened from a copy in the run's folder, so nothing the window does can touch
    // the sample files.
    const QString rig = run.root.filePath("rig");
    ASSERT_TRUE(QDir().mkpath(rig));
    for (const QFileInfo& f : QDir(QStringLiteral(ZEVRA_SAMPLES_DIR "/video/rig")).entryInfoList(QDir::Files))
        ASSERT_TRUE(QFile::copy(f.filePath(), rig + QLatin1Char('/') + f.fileName()));
    const QString project = rig + QStringLiteral("/rig.vvpj");
    // This object plays the part of the running program. Its folder is the one the second process
    // receives as its runtime folder, so both meet at the same socket, apart from any program the
    // user has running.
    ZSingleInstance running(applicationInstanceId(), nullptr, run.root.filePath("runtime"));
    // Shows that this object is the first instance; otherwise messages from the second start would
    // go elsewhere.
    ASSERT_FALSE(running.isRunning());

    const struct
    {
        const char* name;
        bool secondStart;
    } cases[] = {{"a second start", true}, {"the command line's file", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build(true);
        // The start-up's connection.
        QObject::connect(&running, &ZSingleInstance::messageReceived, window.get(), &MainWindow::onWakeUp);
        QSignalSpy received(&running, &ZSingleInstance::messageReceived);
        UIHistoryCommands::push(new AnEdit);
        // The save question is answered No, so the edit is discarded and the handed-over project
        // can open.
        MessageBoxWatcher boxes(QMessageBox::No);
        QStringList boxesUnderTheDialog;
        QString titleUnderTheDialog;
        bool handedOver = false, dialogKeepsTheInput = false, dialogInFront = false;
        // Runs in the event loop of the settings dialog, which the trigger below opens. What
        // matters here is the state while the dialog is open, so it is copied into the variables
        // above and judged afterwards.
        QTimer::singleShot(0, [&] {
            const auto closeAtEnd = qScopeGuard([] {
                if (QWidget* w = QApplication::activeModalWidget())
                    w->close();
            });
            auto* dialog = qobject_cast<ZuiDialogSettings*>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
            if (c.secondStart) {
                QProcess second;
                second.setProcessEnvironment(run.env);
                second.start(QStringLiteral(DORAZAD_PROGRAM), {project});
                ASSERT_TRUE(second.waitForStarted(-1));
                // The message may already have arrived while the process was starting, so the
                // count is tested before waiting for a new signal.
                handedOver = received.count() > 0 || received.wait(std::numeric_limits<int>::max());
                // waitForFinished() returns false for a process that has already ended, hence the
                // look at the state first.
                ASSERT_TRUE(second.state() == QProcess::NotRunning || second.waitForFinished(-1));
                // The second process hands its file over and ends normally; it does not stay open
                // with a window of its own.
                EXPECT_EQ(second.exitCode(), 0);
            } else {
                window->fileToOpen = project;
                // As the start-up's timer calls it.
                QTimer::singleShot(0, window.get(), &MainWindow::loadFileToOpen);
                // An emptied member is the sign that the window has taken the file over, even
                // though it may not open it yet.
                handedOver = QTest::qWaitFor([&] { return window->fileToOpen.isEmpty(); }, 60000);
            }
            // Whatever the window does with it runs from the event loop.
            QCoreApplication::processEvents();
            // Copied at this point because the question is expected later: after the dialog ends
            // the same watcher does hold a text.
            boxesUnderTheDialog = boxes.texts;
            titleUnderTheDialog = window->windowTitle();
            dialogKeepsTheInput = dialog->isVisible() && QApplication::activeModalWidget() == dialog;
            const QStringList order = stackingOrder();
            // A smaller index is nearer to the front: the dialog at 0 and the window at 2 is
            // right. A missing id gives -1, so both are also tested for being found. The ids are
            // listed as long as the windows are direct children of the root, which a window
            // manager with frames would change.
            const int dialogAt = order.indexOf(xId(dialog)), windowAt = order.indexOf(xId(window.get()));
            dialogInFront = dialogAt >= 0 && windowAt >= 0 && dialogAt < windowAt;
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        window->form().actionSettings->trigger();
        EXPECT_TRUE(handedOver);
        EXPECT_TRUE(boxesUnderTheDialog.isEmpty()) << boxesUnderTheDialog.join(QStringLiteral(" | ")).toStdString();
        EXPECT_FALSE(titleUnderTheDialog.endsWith(QStringLiteral(" - rig.vvpj"))) << "opened under the dialog";
        EXPECT_TRUE(dialogKeepsTheInput);
        EXPECT_TRUE(dialogInFront) << "the window was raised over its dialog";
        // The postponed opening runs from the event loop after the dialog has ended, so the title
        // is waited for.
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->windowTitle().endsWith(QStringLiteral(" - rig.vvpj")); },
                                    60000))
            << window->windowTitle().toStdString();
        // The complete list of boxes is compared, which shows that the question came once and that
        // no error box followed.
        EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("Do you want to save changes?")});
        // The instance object outlives this window and is used again in the next case, so its
        // connection is removed before the window goes.
        QObject::disconnect(&running, nullptr, window.get(), nullptr);
        window.reset();
    }
}

// The update check's answers from a local update site (file URLs below a root).
TEST_F(MainWindowHelpTest, UpdateAnswers)
{
    struct Case
    {
        const char* name;
        bool beta;
        QByteArray stable;
        QByteArray betaVersion;
    };
    // In the first case both channels offer something older than this program. In the second just
    // the beta channel is newer, and beta versions are asked for; its version ends in 203, which
    // the dialog shows as Beta 3.
    const QList<Case> cases = {
        {"already latest", false, "0.0.1.400_2020-01-01", "0.0.1.250_2020-01-01"},
        {"new beta", true, "0.0.1.400_2020-01-01", "99.1.0.203_2026-11-30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir site;
        ASSERT_TRUE(site.isValid());
        // Both channels get a version and a change log in both cases, so the answer depends on the
        // versions and the beta setting and not on a file that cannot be found.
        for (const char* channel : {"stable", "beta"}) {
            ASSERT_TRUE(QDir(site.path()).mkpath(QStringLiteral("vvp/%1").arg(QLatin1String(channel))));
            QFile v(site.filePath(QStringLiteral("vvp/%1/version").arg(QLatin1String(channel))));
            ASSERT_TRUE(v.open(QIODevice::WriteOnly));
            v.write(QByteArray(channel) == "stable" ? c.stable : c.betaVersion);
            v.close();
            QFile log(site.filePath(QStringLiteral("vvp/%1/changelog").arg(QLatin1String(channel))));
            ASSERT_TRUE(log.open(QIODevice::WriteOnly));
            log.write("<p>Changes</p>");
        }
        globalSettingsManager().setValue(QStringLiteral("application/updateServerUrl"),
                                         QUrl::fromLocalFile(site.path()).toString() + QStringLiteral("/"));
        // Set ahead of build(), as is the server's address, so the window finds both in place from
        // its construction on.
        application.alwaysCheckBeta = c.beta;
        build();
        int runs = 0;
        QString title, text;
        QWidget* parent = nullptr;
        bool isUpdateDialog = false;
        QMessageBox::StandardButtons buttons;
        QStringList opened;
        QString changelog;
        // One runner takes either answer: the update dialog, or a plain message box. What it finds
        // is copied out, because the dialog may be gone once the runner returns.
        setMainWindowDialogRunner([&](QDialog& dialog) {
            ++runs;
            title = dialog.windowTitle();
            parent = dialog.parentWidget();
            isUpdateDialog = qobject_cast<ZuiDialogAppUpdate*>(&dialog) != nullptr;
            if (isUpdateDialog) { // the installer, the website and the history, in turn
                // Clears the links of the earlier case, so the three entries checked below come
                // from these three clicks.
                links.opened.clear();
                for (const char* button : {"pushButtonDownloadInstaller", "pushButtonOpenWebsite", "pushButtonOpenHistory"})
                    if (auto* b = dialog.findChild<QPushButton*>(QLatin1String(button)))
                        b->click();
                opened = links.opened;
                auto* log = dialog.findChild<QTextBrowser*>(QStringLiteral("textBrowserChangeLog"));
                changelog = log ? log->toPlainText() : QString();
            }
            if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
                text = box->text();
                buttons = box->standardButtons();
            }
            return int(QDialog::Rejected);
        });
        window->form().actionCheckForUpdates->trigger();
        // The answer comes after the trigger has returned, so the event loop has to run until the
        // runner has been called.
        EXPECT_TRUE(QTest::qWaitFor([&] { return runs > 0; }, 20000));
        EXPECT_EQ(runs, 1);
        if (c.beta) {
            EXPECT_TRUE(isUpdateDialog);
            EXPECT_EQ(parent, window.get());
            EXPECT_TRUE(title.contains(QStringLiteral("99.1.0 Beta 3"))) << title.toStdString();
            // The log file holds a paragraph in HTML. Its plain text without tags shows that it
            // was rendered and not displayed as source.
            EXPECT_EQ(changelog, QStringLiteral("Changes"));
            const QString channel = QUrl::fromLocalFile(site.path()).toString() + QStringLiteral("/vvp/beta/");
            // Fatal because the lines below read three entries by index. They follow the order of
            // the clicks: installer, website, history.
            ASSERT_EQ(opened.size(), 3);
            EXPECT_TRUE(opened.at(0).startsWith(channel)) << opened.at(0).toStdString();
            EXPECT_EQ(opened.at(1), QStringLiteral("https://www.example.org/"));
            EXPECT_TRUE(opened.at(2).startsWith(channel + QStringLiteral("history"))) << opened.at(2).toStdString();
        } else {
            // The message box has no parent, whereas the update dialog belongs to the window.
            EXPECT_EQ(parent, nullptr);
            EXPECT_EQ(title, QStringLiteral("Check for updates"));
            EXPECT_EQ(text, QStringLiteral("There is no update for this product.\n"
                                           "You are already running the most up to date version."));
            EXPECT_EQ(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        }
        window.reset();
    }
}

// Without a usable update server the menu's check says so in a box, instead of doing nothing:
// the Help menu opened with the mouse, the item chosen in it, the box answered from the keyboard.
TEST_F(MainWindowHelpTest, CheckForUpdatesWithoutAServerSaysSo)
{
    const struct
    {
        const char* name;
        const char* address;
        QString text;
    } cases[] = {
        {"no server", "", QStringLiteral("No update server is set: this copy of the program cannot look for updates.")},
        {"refused server", "http://updates.example.org/",
         QStringLiteral("The update server address http://updates.example.org/ is not used, as it is neither https "
                        "nor on this machine: this copy of the program cannot look for updates.")},
    };
    const QString key = QStringLiteral("application/updateServerUrl");
    const QString previous = globalSettingsManager().getString(key, QString());
    // Puts the address back on every way out of the test, including a fatal assertion in the loop.
    const auto restore = qScopeGuard([&] { globalSettingsManager().setValue(key, previous); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        globalSettingsManager().setValue(key, QLatin1String(c.address));
        build(true);
        MessageBoxWatcher boxes(QMessageBox::Ok);
        QMenuBar* bar = window->form().menuBar;
        QMenu* help = window->form().menuHelp;
        ASSERT_TRUE(bar && help);
        // The click goes to the middle of the title that the menu bar has laid out for this menu,
        // as a user's would.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(help->menuAction()).center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return help->isVisible(); }, 10000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
        // The item is chosen from the keyboard: a click so soon after the menu opened may be
        // taken for the end of the click that opened it.
        help->setActiveAction(window->form().actionCheckForUpdates);
        ASSERT_EQ(help->activeAction(), window->form().actionCheckForUpdates);
        QTest::keyClick(help, Qt::Key_Return);
        // The watcher records a text and whether the box was active. Both are waited for, since
        // both are read below.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.texts.isEmpty() && !boxes.wasActive.isEmpty(); }, 10000));
        ASSERT_TRUE(QTest::qWaitFor([] { return !qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }, 10000))
            << "the box was closed with its Ok button";
        ASSERT_EQ(boxes.texts.size(), 1);
        EXPECT_EQ(boxes.texts.at(0), c.text);
        // An inactive box would not receive the keys the user types, so being shown is not enough.
        EXPECT_TRUE(boxes.wasActive.at(0));
        window.reset();
    }
}

TEST_F(MainWindowHelpTest, AcceptedSettingsGiveAProjectWithoutVideosTheDefaultRules)
{
    QTemporaryDir videos;
    ASSERT_TRUE(videos.isValid());
    QStringList files;
    // Empty files are enough: the paths exist, and what the videos contain is supplied by the
    // probe below.
    for (const char* name : {"a.mp4", "b.mp4"}) {
        QFile f(videos.filePath(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        files << f.fileName();
    }
    // Answers for any path in place of reading the file. The values agree with each other: 300
    // frames at 30 per second last 10 seconds, given as 10000 milliseconds.
    PanoVideoDef::setVideoProbe([](const QString&) {
        VideoFileInfo i;
        i.frameRate = 30.0;
        i.width = 64;
        i.height = 32;
        i.frameCount = 300;
        i.duration = 10000;
        return i;
    });
    struct Case
    {
        const char* name;
        int answer;
        bool withVideos;
        bool copied;
    };
    const QList<Case> cases = {
        {"accepted, no video", QDialog::Accepted, false, true},
        {"accepted, videos", QDialog::Accepted, true, false},
        {"cancelled, no video", QDialog::Rejected, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build();
        PanoVideoDef* doc = window->document();
        ASSERT_TRUE(doc);
        if (c.withVideos) {
            // A copy goes into the call, so the list of names stays as built for the cases that
            // follow.
            QStringList list = files;
            ASSERT_EQ(doc->setVideos(list), 0);
        }
        // Copies the settings part of the document by value, as it was before the dialog. The
        // document itself goes on changing.
        const PanoVideoDatas before = *doc;
        // Both values are derived from the project's own, so they are certain to differ from it.
        // With equal values a copy could not be told from no copy.
        globalPanoVideoDatas->sigma = before.sigma + 11.0;
        globalPanoVideoDatas->outputFrameNumbering = !before.outputFrameNumbering;
        int runs = 0;
        // Returns the case's answer without showing the dialog. The comparison below therefore
        // concerns what the window does after the answer, not what the pages write.
        setMainWindowDialogRunner([&](QDialog& dialog) {
            ++runs;
            EXPECT_TRUE(qobject_cast<ZuiDialogSettings*>(&dialog));
            return c.answer;
        });
        window->form().actionSettings->trigger();
        EXPECT_EQ(runs, 1);
        const PanoVideoDatas& after = *doc;
        if (c.copied)
            EXPECT_TRUE(after == *globalPanoVideoDatas);
        else
            EXPECT_TRUE(after == before);
        window.reset();
    }
    // The probe is static and would go on answering for the videos of later tests.
    PanoVideoDef::setVideoProbe({});
}

// Edit > Settings as the window opens it, typed into: a temporary folder that does not exist,
// then Return. The question comes once, whatever the answer; the dialog stays open and Return
// does not go on to press OK. Cancelled, the row reads its folder again and nothing is created.
TEST_F(MainWindowHelpTest, MissingTemporaryFolderIsAskedOnceAndReturnLeavesTheDialogOpen)
{
    QTemporaryDir folders;
    ASSERT_TRUE(folders.isValid());
    const QString kept = folders.filePath(QStringLiteral("kept"));
    ASSERT_TRUE(QDir().mkpath(kept));
    struct Case
    {
        const char* name;
        int row;              // 0: the kept folder's row; 1: the adding row
        QMessageBox::StandardButton answer;
        bool created;
    };
    const QList<Case> cases = {
        {"replace, cancelled", 0, QMessageBox::Cancel, false},
        {"replace, agreed", 0, QMessageBox::Ok, true},
        {"add, cancelled", 1, QMessageBox::Cancel, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own path, missing1/sub, missing2/sub and missing3/sub, so the folder
        // created in the second case does not exist already in the third. The parent is missing
        // too, so creating it takes two levels.
        const QString missing = folders.filePath(QStringLiteral("missing%1/sub").arg(++n));
        // Set before the window is built, because the settings pages take their values from the
        // record at that time.
        application.tempFolders = QStringList{kept};
        build(true);
        // The pages took the record when the window was built: a changed field in the record
        // shows whether OK wrote the pages back into it.
        application.cpu = 12345;
        MessageBoxWatcher boxes(c.answer);
        bool stillOpen = false;
        QString rowText;
        QStringList tableDirs;
        QTimer::singleShot(0, [&] {
            // Whatever fails below, the dialog is left closed, so that the window's call returns.
            const auto closeAtEnd = qScopeGuard([] {
                if (QWidget* w = QApplication::activeModalWidget())
                    w->close();
            });
            auto* dialog = qobject_cast<ZuiDialogSettings*>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog);
            ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
            auto* table = dialog->findChild<ZuiTableWidgetMultiDirSelector*>(QStringLiteral("tableWidgetTempFolders"));
            ASSERT_TRUE(table);
            QLineEdit* edit = table->rowEdit(c.row);
            ASSERT_TRUE(edit);
            QTest::mouseClick(edit, Qt::LeftButton);
            // Shows that the click has put the focus into the field, which is what a user needs
            // before typing.
            EXPECT_EQ(QApplication::focusWidget(), edit);
            // The typed text has to replace the path in the row; without the selection it would be
            // inserted into it.
            edit->selectAll();
            QTest::keyClicks(edit, missing);
            QTest::keyClick(edit, Qt::Key_Return);
            // The question is opened and answered during the Return key above, so the dialog's
            // state can be read straight away.
            stillOpen = dialog->isVisible();
            rowText = edit->text();
            tableDirs = table->dirs();
            if (stillOpen)
                QTest::keyClick(dialog, Qt::Key_Escape); // the settings' own Cancel
        });
        window->form().actionSettings->trigger();
        // Return and the loss of focus to the question can both end the editing of a field, so the
        // test insists on a single box.
        EXPECT_EQ(boxes.texts.size(), 1) << boxes.texts.join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(boxes.wasActive, QList<bool>{true});
        if (!boxes.texts.isEmpty())
            EXPECT_EQ(boxes.texts.first(), QStringLiteral("\"%1\" doesn't exist. Create it?").arg(missing));
        EXPECT_TRUE(stillOpen);
        // The pages still hold the older value, so an OK would have written it over 12345.
        EXPECT_EQ(application.cpu, 12345) << "the dialog's OK wrote the settings";
        // The settings are cancelled in all the cases, so the record keeps its folder even where
        // the new one was agreed to and created.
        EXPECT_EQ(application.tempFolders, QStringList{kept});
        EXPECT_EQ(QFileInfo(missing).isDir(), c.created);
        if (c.created) {
            EXPECT_EQ(rowText, missing);
            EXPECT_EQ(tableDirs, QStringList{missing});
        } else {
            // After a refusal the first row shows its former folder again, while the adding row,
            // which had none, becomes empty.
            EXPECT_EQ(rowText, c.row == 0 ? kept : QString());
            EXPECT_EQ(tableDirs, QStringList{kept});
        }
        window.reset();
    }
}

TEST_F(MainWindowHelpTest, WakeUpBringsTheWindowBackAndTakesTheFirstArgument)
{
    // Arguments arrive in quotation marks and follow each other without a separator. The quotes
    // mark the limits, so the space in "/p/trip one.vvpj" stays inside the first argument. An
    // empty pair of quotes gives no argument at all.
    const QList<std::pair<QString, QStringList>> messages = {
        {QString(), {}},
        {QStringLiteral("\"\""), {}},
        {QStringLiteral("\"/p/trip one.vvpj\"\"/p/two.vvpj\""), {"/p/trip one.vvpj", "/p/two.vvpj"}},
        {QStringLiteral("\"-batch\"\"/p/a b.vvpj\""), {"-batch", "/p/a b.vvpj"}},
    };
    for (const auto& m : messages)
        EXPECT_EQ(wakeUpArguments(m.first), m.second) << m.first.toStdString();

    build(true);
    // The flag is added to the present state, so that a maximised window, for example, would keep
    // its other flags.
    window->setWindowState(window->windowState() | Qt::WindowMinimized);
    // An empty message still counts as a wake-up: a second start without a file has to bring the
    // window back.
    window->onWakeUp(QString());
    EXPECT_FALSE(window->windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(window->isVisible());
}

// In the child: a shown window with the crash handler. Each chord of the MiniDump shortcut
// alone, then the two in turn: only the whole sequence writes a dump.
TEST_F(MainWindowHelpTest, DISABLED_MiniDumpChild)
{
    // The test's name keeps it out of ordinary runs; the parent test below starts it by name in a
    // process of its own and passes the dump folder through the environment.
    installCrashHandler(QString::fromUtf8(qgetenv(kChildDumps)), QStringLiteral("Dorazad Ozove Rad"),
                        QStringLiteral("2.6.2.400"), QStringLiteral("en_US"), QString());
    build(true);
    // No window manager runs under Xvfb: the application is told which window is active.
    QApplication::setActiveWindow(window.get());
    ASSERT_EQ(QApplication::activeWindow(), window.get());
    // Counts the action itself, so the chords can be judged here while the parent looks at the
    // dump and the reporter.
    QSignalSpy triggered(window->form().actionMiniDump, &QAction::triggered);
    const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    QTest::keyClick(window.get(), Qt::Key_C, ctrlShift);
    QTest::keyClick(window.get(), Qt::Key_Escape); // another key ends the sequence
    QTest::keyClick(window.get(), Qt::Key_H, ctrlShift);
    EXPECT_EQ(triggered.count(), 0) << "a chord alone";
    QTest::keyClick(window.get(), Qt::Key_C, ctrlShift);
    QTest::keyClick(window.get(), Qt::Key_H, ctrlShift);
    // One trigger for the whole sequence; the window must also survive it, as the dump is
    // requested and does not end the program.
    EXPECT_EQ(triggered.count(), 1);
    EXPECT_TRUE(window->isVisible());
    removeCrashHandler();
}

TEST_F(MainWindowHelpTest, MiniDumpShortcutWritesADumpAndStartsTheReporterOnce)
{
    crashchild::Sandbox sandbox{QStringLiteral(ZEVRA_TEST_BINARY_DIR)};
    ASSERT_TRUE(sandbox.ready());
    const QString dumps = sandbox.path(QStringLiteral("dumps"));
    // Runs the disabled test in a separate process, with the dump folder given as a name=value
    // pair for its environment.
    const crashchild::Run run = sandbox.run(QStringLiteral("MainWindowHelpTest.DISABLED_MiniDumpChild"),
                                            {QString::fromLatin1(kChildDumps) + QStringLiteral("=") + dumps});
    // The exit code has a meaning just for a process that ended by itself. One killed by a signal
    // is reported here with its raw status.
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 0); // the child's own checks passed: the window stayed
    // Each start of the reporter leaves one list of arguments, so a single entry means that it was
    // started once.
    ASSERT_EQ(run.reports.size(), 1);
    const QStringList args = run.reports.first();
    // Fatal, since the arguments are read by position below: 5 is the folder, 6 the name of the
    // dump without its ending.
    ASSERT_EQ(args.size(), 9);
    EXPECT_EQ(args.at(5), dumps);
    EXPECT_EQ(args.at(7), QString());
    EXPECT_EQ(args.at(8), QStringLiteral("1"));
    const QString dump = dumps + QStringLiteral("/") + args.at(6) + QStringLiteral(".dmp");
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(dump).constData(), &st), 0);
    // The mask also covers the set-id and sticky bits, so the mode has to be exactly read and
    // write for the owner and nothing for others.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    QFile f(dump);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // The dump names a request as its cause and 0 as its signal, which tells it apart from one
    // written in a crash.
    EXPECT_TRUE(text.contains("\ncause request\n"));
    EXPECT_TRUE(text.contains("\nsignal 0 NONE\n"));
}

} // namespace

#include "MainWindowHelpTest.moc"

TEST_F(MainWindowHelpTest, ImportAndMergerDialogsAreModalChildrenOfTheWindow)
{
    build();
    QStringList opened;
    // Takes both dialogs in place of their modal loops, so the window need not be shown and
    // nothing has to be closed.
    setMainWindowDialogRunner([&](QDialog& dialog) {
        EXPECT_EQ(dialog.parentWidget(), window.get());
        EXPECT_TRUE(dialog.isModal());
        // The meta-object gives the class the dialog was created as, although the runner receives
        // it as a plain QDialog.
        opened << QLatin1String(dialog.metaObject()->className());
        return int(QDialog::Rejected);
    });
    window->form().actionImportFromConnectedVexans->trigger();
    window->form().actionOpenVideoMerger->trigger();
    EXPECT_EQ(opened, QStringList({QStringLiteral("UIImportFromConnectedVexans"), QStringLiteral("UIVideoMerger")}));
}
