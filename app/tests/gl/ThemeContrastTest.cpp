// The two themes as the program applies them ("style_sheet.qss", the default dark one, and
// "style_sheet2.qss", the light one), on the window with the rig sample open and on every dialog
// it opens: each visible text is measured on the rendered picture against what lies behind it
// and must reach a contrast of 4.5:1 (3:1 when disabled). The pictures of both are kept for
// review, as a user sees them ("theme-dark-<panel>.png", "theme-light-<panel>.png").

#include "app/tests/gl/TextContrast.h"
#include "app/tests/gl/WindowPicture.h"
#include "app/tests/MainWindowFixture.h"

#include "batch/UIBatchManager.h"
#include "history/UIHistory.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowHelp.h"
#include "mainwindow/UIMissingFiles.h"
#include "merge/UIVideoMerger.h"
#include "panels/UIAdvancedSplitter.h"
#include "panels/UIAdvancedSplitterDialog.h"
#include "panels/UIColorSettings.h"
#include "panels/UIInputVideos.h"
#include "panels/UIPanoSettings.h"
#include "panels/UIStabilizationSettings.h"
#include "panels/UIStereoSettings.h"
#include "panels/UIStitchAsSettings.h"
#include "panels/UIVideoSync.h"
#include "preview/UIPreview.h"
#include "shell/AppResources.h"
#include "shell/QSSStyle.h"

#include "dialogs/ZuiDialogSettings.h"
#include "ZSettingsManager.h"
#include "ZuiDialogSeam.h"

#include "testing/TestSupport.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMessageBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBox>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <ostream>
#include <memory>

namespace {

struct Theme
{
    const char* file;
    const char* name;
};

void PrintTo(const Theme& theme, std::ostream* out)
{
    *out << theme.file;
}

const Theme kThemes[] = {{"style_sheet.qss", "dark"}, {"style_sheet2.qss", "light"}};

constexpr double kReadable = 4.5;
constexpr double kReadableDisabled = 3.0;

class ThemeContrast : public MainWindowFixture, public ::testing::WithParamInterface<Theme>
{
protected:
    void SetUp() override
    {
        appInitResources();
        ASSERT_NO_FATAL_FAILURE(MainWindowFixture::SetUp());
        // No update check when the window is built.
        globalSettingsManager().setValue(QStringLiteral("general/last_update_check"), QDateTime::currentDateTime());
        forgetWindowLayout();
        // The theme as the start-up applies it.
        style.reset(newThemeStyle(QLatin1String(GetParam().file)));
        const QString sheet = loadStyleText(*style);
        ASSERT_FALSE(sheet.isEmpty());
        qApp->setStyleSheet(sheet);

        ASSERT_TRUE(folder.isValid());
        const QString sample = QStringLiteral(ZEVRA_SAMPLES_DIR "/video/rig");
        for (const QString& name : QDir(sample).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(sample + QLatin1Char('/') + name, folder.filePath(name)));
        window = std::make_unique<MainWindow>();
        window->resize(1600, 1000);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(window->loadProject(folder.filePath(QStringLiteral("rig.vvpj"))));
        settle();
    }

    void TearDown() override
    {
        setMainWindowDialogRunner({});
        zui::setMessageBoxHandler({});
        MainWindowFixture::TearDown();
        qApp->setStyleSheet(QString());
    }

    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    // The area as it is on the screen now: its window's picture, the area cut out for review.
    void checkShown(const QString& name, QWidget* area)
    {
        settle();
        QWidget* top = area->window();
        const QImage whole = top == window.get() ? windowPicture(top)
                                                 : top->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The review picture shows the area alone.
        const QRect place(area->mapTo(top, QPoint(0, 0)), area->size());
        checkPicture(name, area, whole, place);
    }

    void checkPicture(const QString& name, QWidget* area, const QImage& whole, const QRect& place)
    {
        const std::vector<contrast::Sample> samples = contrast::measureTexts(area, whole);
        EXPECT_FALSE(samples.empty()) << name.toStdString() << ": no text was found";
        double lowest = 100;
        QString lowestWhat;
        int poor = 0;
        for (const contrast::Sample& s : samples) {
            const double needed = s.disabled ? kReadableDisabled : kReadable;
            if (s.ratio < lowest) {
                lowest = s.ratio;
                lowestWhat = s.what + (s.disabled ? QStringLiteral(" (disabled)") : QString());
            }
            if (s.ratio < needed) {
                ++poor;
                ADD_FAILURE() << GetParam().name << " " << name.toStdString() << ": " << s.what.toStdString()
                              << (s.disabled ? " (disabled)" : "") << ": "
                              << contrast::colourName(s.text).toStdString() << " on "
                              << contrast::colourName(s.back).toStdString() << ", " << s.ratio << ":1, needs "
                              << needed << ":1";
            }
        }
        table << QStringLiteral("%1 %2: %3 texts, %4 below, lowest %5:1 at %6")
                     .arg(QLatin1String(GetParam().name), name)
                     .arg(samples.size())
                     .arg(poor)
                     .arg(lowest, 0, 'f', 2)
                     .arg(lowestWhat);
        whole.copy(place).save(
            ztest::reviewPath(QStringLiteral("theme-%1-%2.png").arg(QLatin1String(GetParam().name), name)));
    }

    // Runs action; the modal dialog it opens is shown, looked at by look and closed.
    void withDialog(QAction* action, const std::function<void(QDialog&)>& look)
    {
        int runs = 0;
        setMainWindowDialogRunner([&](QDialog& dialog) {
            ++runs;
            dialog.show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
            settle();
            look(dialog);
            return int(QDialog::Rejected);
        });
        action->trigger();
        setMainWindowDialogRunner({});
        EXPECT_EQ(runs, 1) << action->text().toStdString();
    }

    void checkDialog(const QString& name, QDialog& dialog)
    {
        settle();
        checkPicture(name, &dialog, dialog.grab().toImage().convertToFormat(QImage::Format_RGB32), dialog.rect());
    }

    // Shows page in the tools dock through action, as the tool bar does.
    void checkPage(const QString& name, QAction* action, QWidget* page)
    {
        ASSERT_TRUE(page) << name.toStdString();
        action->trigger();
        settle();
        EXPECT_TRUE(page->isVisible()) << name.toStdString();
        checkShown(name, window->form().splitter->pagesDialog());
    }

    // The window's panel of the class (the settings dialog holds pages of some of them too).
    template <class T>
    T* child() const
    {
        T* page = window->form().splitter->findChild<T*>();
        return page ? page : window->findChild<T*>();
    }

    std::unique_ptr<QSSStyle> style;
    QTemporaryDir folder;
    QStringList table;
};

TEST_P(ThemeContrast, EveryPanelAndDialogIsReadable)
{
    const MainWindowForm& ui = window->form();
    // The window's own panels: the input videos, the preview, the timeline's frame.
    checkShown(QStringLiteral("window"), window.get());

    // The tools dock's pages, as the tool bar shows them.
    checkPage(QStringLiteral("synchronization"), ui.actionSynchronization, child<UIVideoSync>());
    checkPage(QStringLiteral("stitch"), ui.actionStitchAs, child<UIStitchAsSettings>());
    checkPage(QStringLiteral("stab"), ui.actionStab, child<UIStabilizationSettings>());
    checkPage(QStringLiteral("color"), ui.actionColor, child<UIColorSettings>());
    checkPage(QStringLiteral("blend"), ui.actionBlending, child<UIPanoSettings>());
    checkPage(QStringLiteral("stereo"), ui.actionStereo, child<UIStereoSettings>());
    checkPage(QStringLiteral("history"), ui.actionHistory, child<UIHistory>());
    checkShown(QStringLiteral("input-videos"), child<UIInputVideos>());

    // The batch queue with a job that failed: its project's first video went before it ran.
    {
        UIBatchManager* batch = child<UIBatchManager>();
        ASSERT_TRUE(batch);
        const QString broken = folder.filePath(QStringLiteral("broken.vvpj"));
        ASSERT_TRUE(QFile::copy(folder.filePath(QStringLiteral("rig.vvpj")), broken));
        ASSERT_TRUE(batch->addProjectFile(broken));
        ASSERT_TRUE(QFile::rename(folder.filePath(QStringLiteral("rig1.mp4")), folder.filePath(QStringLiteral("gone.mp4"))));
        // The window tells the failure in a message box: the box is shown as the program builds it.
        int boxes = 0;
        zui::setMessageBoxHandler([&](const zui::MessageBoxRequest& r) {
            if (++boxes == 1) {
                QMessageBox box(r.icon, r.title, r.text, r.buttons, r.parent);
                box.show();
                EXPECT_TRUE(QTest::qWaitForWindowExposed(&box));
                checkDialog(QStringLiteral("message-box"), box);
            }
            return QMessageBox::Ok;
        });
        batch->batchManager()->start();
        auto* list = batch->findChild<QListWidget*>(QStringLiteral("listWidgetBatches"));
        ASSERT_TRUE(list);
        const auto ended = [&] {
            const QVariant v = list->count() ? list->item(list->count() - 1)->data(Qt::UserRole) : QVariant();
            return v.userType() == qMetaTypeId<UIBatchManager::InfoLog>();
        };
        EXPECT_TRUE(QTest::qWaitFor(ended, 60000));
        EXPECT_EQ(boxes, 1);
        ASSERT_TRUE(QFile::rename(folder.filePath(QStringLiteral("gone.mp4")), folder.filePath(QStringLiteral("rig1.mp4"))));
        window->form().splitter->showWidget(batch, true);
        checkShown(QStringLiteral("batch-queue-failed-row"), window->form().splitter->pagesDialog());
        list->setCurrentRow(list->count() - 1);
        checkShown(QStringLiteral("batch-queue-selected"), window->form().splitter->pagesDialog());
    }

    // The dialogs.
    withDialog(ui.actionRender, [&](QDialog& d) { checkDialog(QStringLiteral("render-settings"), d); });
    withDialog(ui.actionSettings, [&](QDialog& d) {
        auto* tabs = d.findChild<QTabWidget*>();
        ASSERT_TRUE(tabs);
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            checkDialog(QStringLiteral("settings-%1").arg(i), d);
        }
    });
    withDialog(ui.actionImportFromConnectedVexans, [&](QDialog& d) { checkDialog(QStringLiteral("import"), d); });
    withDialog(ui.actionHelp, [&](QDialog& d) { checkDialog(QStringLiteral("help"), d); });
    withDialog(ui.actionAboutThirdPartyLicenses, [&](QDialog& d) { checkDialog(QStringLiteral("licences-third-party"), d); });
    withDialog(ui.actionEula, [&](QDialog& d) { checkDialog(QStringLiteral("licences-legal"), d); });
    // The merger, its message in each of its states (failed, working, done).
    withDialog(ui.actionOpenVideoMerger, [&](QDialog& d) {
        auto* merger = qobject_cast<UIVideoMerger*>(&d);
        ASSERT_TRUE(merger);
        for (int status : {0, 1, 2}) {
            merger->mergeMessage(QStringLiteral("Merging the chapters of VEXN0001.MP4"));
            merger->mergeStatus(status);
            checkDialog(QStringLiteral("merger-%1").arg(status), d);
        }
    });
    {
        UIMissingFiles missing({folder.filePath(QStringLiteral("moved/rig1.mp4"))}, folder.filePath(QStringLiteral("rig.vvpj")),
                               window.get());
        missing.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&missing));
        checkDialog(QStringLiteral("missing-files"), missing);
    }
    ui.actionAbout->trigger();
    settle();
    if (window->splashScreen().isVisible())
        checkPicture(QStringLiteral("about"), &window->splashScreen(),
                     window->splashScreen().grab().toImage().convertToFormat(QImage::Format_RGB32),
                     window->splashScreen().rect());

    std::cout << table.join(QLatin1Char('\n')).toStdString() << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Themes, ThemeContrast, ::testing::ValuesIn(kThemes),
                         [](const ::testing::TestParamInfo<Theme>& info) { return std::string(info.param.name); });

} // namespace
