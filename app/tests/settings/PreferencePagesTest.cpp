// The general and editor preference pages and the GPU information dialog, offscreen: what the
// pages show of the global records, what accept, reject and restore do to the records, the
// controls' rules, the theme names, the languages of built translation files, and the data
// folder reaching the desktop services as a local path.

#include "settings/ApplicationSettings.h"
#include "settings/UIEditorSettings.h"
#include "settings/UIGeneralSettings.h"
#include "settings/UIGpuSettings.h"

#include "players/LibVlcSettings.h"
#include "VideoKernel.h"
#include "VideoKernelSettings.h"
#include "widgets/ZuiGroupBoxSettings.h"
#include "ZuiDialogSeam.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QResource>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// The video kernel started (so the kernel record can be published) and the two global records
// of the application published for one test.
class Preferences : public ::testing::Test
{
protected:
    // The kernel starts first because publishKernel() copies its current record. GoogleTest builds
    // a new fixture for each test, so both records start afresh, and the pages reach them through
    // the global pointers.
    void SetUp() override
    {
        initVideoKernel(QStringLiteral("App 1.0"), QStringLiteral("1.0.0.0"));
        application.reset();
        globalApplicationSettings = &application;
        globalLibVlcSettings = &vlc;
    }
    // The pointers refer to members of this fixture, so they are cleared before it is destroyed.
    // Pages that are locals of a test body are already gone by now.
    void TearDown() override
    {
        globalApplicationSettings = nullptr;
        globalLibVlcSettings = nullptr;
        stopVideoKernel();
    }
    // Copies the current kernel record, changes five fields and publishes the result, so the
    // remaining fields keep their values. The default arguments equal what the editor page shows
    // after restore(): cache off, 1000 and 11. A failed ASSERT leaves only this helper, and the
    // calling test runs on.
    static void publishKernel(bool gpuEnabled, int gpuMode, bool cache = false, int size = 1000, int quality = 11)
    {
        VideoKernelSettings k = *VideoKernelSettings::current();
        k.gpuEnabled = gpuEnabled;
        k.gpuMode = gpuMode;
        k.enableCachePreview = cache;
        k.cachePreviewSize = size;
        k.cachePreviewJpegQuality = quality;
        ASSERT_TRUE(VideoKernelSettings::publish(k));
    }
    // Looks the box up by its object name and gives null if that name changes. The callers use the
    // result without a check.
    static QComboBox* themeList(UIGeneralSettings& page) { return page.groupBoxTheme->findChild<QComboBox*>(QStringLiteral("comboBoxThemes")); }

    ApplicationSettings application;
    LibVlcSettings vlc;
};

} // namespace

TEST_F(Preferences, GeneralPageMapsOnlyTheTwoThemeFileNames)
{
    // One row holds the theme name in the record before the page is built, the entry the page then
    // shows, and the name in the record after accept(). In the third row the first and last
    // differ, although nobody touched the box.
    struct Case
    {
        const char* file;
        const char* shown;
        const char* stored;
    };
    // Any other name (case differs too) keeps the box's entry, and accepting stores that entry's file.
    for (const Case c : {Case{"style_sheet.qss", "Dark theme", "style_sheet.qss"},
                         Case{"style_sheet2.qss", "Light theme", "style_sheet2.qss"},
                         Case{"Style_Sheet2.qss", "Dark theme", "style_sheet.qss"}}) {
        application.theme = QLatin1String(c.file);
        // A new page for each row, so its box starts at the initial entry. A reused page would
        // still show "Light theme" from the second row when the unknown name of the third arrives.
        UIGeneralSettings page;
        EXPECT_EQ(page.groupBoxTheme->theme(), QLatin1String(c.shown)) << c.file;
        EXPECT_EQ(application.theme, QLatin1String(c.file)) << "building the page writes nothing";
        page.accept();
        EXPECT_EQ(application.theme, QLatin1String(c.stored)) << c.file;
    }
    UIGeneralSettings page;
    themeList(page)->setCurrentIndex(themeList(page)->findText(QStringLiteral("Light theme")));
    // The record changes behind the open page. accept() must store the entry selected in the box,
    // so "custom.qss" is overwritten.
    application.theme = QStringLiteral("custom.qss");
    page.accept();
    EXPECT_EQ(application.theme, QStringLiteral("style_sheet2.qss"));
    EXPECT_EQ(page.windowTitle(), QStringLiteral("General"));
    EXPECT_EQ(page.groupBoxCpu->title().right(2), QStringLiteral(" *"));
    EXPECT_EQ(page.groupBoxGpu->title(), QStringLiteral("GPU processing*"));
}

TEST_F(Preferences, GeneralPageGpuSwitchAndFastMode)
{
    // Mode 0 is the fast mode and checks the box. Mode 1 is what accept() stores when the box is
    // unchecked, as the restore test shows.
    publishKernel(true, 0);
    UIGeneralSettings page;
    // isVisible() is true only when the parents are shown too, so the warning checks need the page
    // on screen.
    page.show();
    EXPECT_TRUE(page.checkBoxGpu->isChecked());
    EXPECT_TRUE(page.checkBoxFastMode->isChecked());
    EXPECT_TRUE(page.checkBoxFastMode->isEnabled());
    EXPECT_TRUE(page.labelFastModeWarning->isVisible());
    EXPECT_TRUE(page.labelFastModeWarningIcon->isVisible());
    EXPECT_FALSE(page.labelFastModeWarningIcon->pixmap(Qt::ReturnByValue).isNull());

    // Unchecking GPU processing disables fast mode but keeps its state; the mode is stored still.
    page.checkBoxGpu->setChecked(false);
    EXPECT_FALSE(page.checkBoxFastMode->isEnabled());
    EXPECT_TRUE(page.checkBoxFastMode->isChecked());
    page.accept();
    // The two boxes are stored independently: processing is off, yet the mode stays 0, so
    // switching it on again brings fast mode back.
    EXPECT_FALSE(VideoKernelSettings::current()->gpuEnabled);
    EXPECT_EQ(VideoKernelSettings::current()->gpuMode, 0);

    // The warning follows the fast box; reject shows the records again.
    page.checkBoxGpu->setChecked(true);
    page.checkBoxFastMode->setChecked(false);
    EXPECT_FALSE(page.labelFastModeWarning->isVisible());
    EXPECT_FALSE(page.labelFastModeWarningIcon->isVisible());
    // The records hold what accept() stored above, processing off and mode 0, so both boxes flip
    // back from their present state.
    page.reject();
    EXPECT_FALSE(page.checkBoxGpu->isChecked());
    EXPECT_TRUE(page.checkBoxFastMode->isChecked());
    EXPECT_FALSE(page.checkBoxFastMode->isEnabled());
    // The warning follows the state of the fast box, even while that box is disabled. This also
    // needs the page to be still visible, so neither accept() nor reject() may hide it.
    EXPECT_TRUE(page.labelFastModeWarning->isVisible());
}

TEST_F(Preferences, GeneralPageRestoreShowsDefaultsAndWritesNothing)
{
    // Processing off and mode 0 are both the opposite of what restore() shows, so each box has to
    // change.
    publishKernel(false, 0);
    application.theme = QStringLiteral("style_sheet2.qss");
    application.systemDialog = false;
    application.alwaysCheckBeta = true;
    application.disableUsageStatistics = true;
    // A copy by value, so it keeps the old values whatever happens to the record that the page
    // works on.
    const ApplicationSettings before = application;
    UIGeneralSettings page;
    EXPECT_TRUE(page.groupBoxOnlineFeatures->checkBeta());
    EXPECT_TRUE(page.groupBoxOnlineFeatures->isUsageStatisticsDisabled());
    page.restore();
    EXPECT_FALSE(page.checkBoxFastMode->isChecked());
    EXPECT_TRUE(page.checkBoxGpu->isChecked());
    EXPECT_EQ(page.groupBoxTheme->theme(), QStringLiteral("Dark theme"));
    EXPECT_TRUE(page.groupBoxTheme->useSystemDialog());
    EXPECT_FALSE(page.groupBoxOnlineFeatures->checkBeta());
    EXPECT_FALSE(page.groupBoxOnlineFeatures->isUsageStatisticsDisabled());
    EXPECT_EQ(page.groupBoxTempFolders->folders(), QStringList{QDir::tempPath()});
    EXPECT_EQ(application.theme, before.theme);
    EXPECT_EQ(application.alwaysCheckBeta, before.alwaysCheckBeta);
    EXPECT_EQ(application.disableUsageStatistics, before.disableUsageStatistics);
    EXPECT_FALSE(VideoKernelSettings::current()->gpuEnabled);
    // Only now do the restored values reach the records: the fast box is unchecked, so the mode
    // goes from 0 to 1, and processing is switched on.
    page.accept();
    EXPECT_EQ(application.theme, QStringLiteral("style_sheet.qss"));
    EXPECT_FALSE(application.disableUsageStatistics);
    EXPECT_TRUE(VideoKernelSettings::current()->gpuEnabled);
    EXPECT_EQ(VideoKernelSettings::current()->gpuMode, 1);
}

// Translation files built by lrelease and bundled by rcc under "/Translation", as the
// application's own bundle carries them.
TEST_F(Preferences, GeneralPageListsTheBundledTranslations)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString lrelease = QStandardPaths::findExecutable(QStringLiteral("lrelease"));
    const QString rcc = QStandardPaths::findExecutable(QStringLiteral("rcc"));
    // A missing tool fails the test instead of skipping it.
    ASSERT_FALSE(lrelease.isEmpty() || rcc.isEmpty()) << "lrelease and rcc (Qt 5 tools) are needed";
    QStringList files;
    for (const char* code : {"fr", "de"}) {
        const QString ts = dir.filePath(QStringLiteral("VelmoraVideo_%1.ts").arg(QLatin1String(code)));
        QFile f(ts);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\" language=\"") +
                code + "\"><context><name>UIGeneralSettings</name><message><source>General</source>"
                       "<translation>x</translation></message></context></TS>\n");
        // Closing writes out the buffered text, which lrelease needs because it reads the file as
        // a separate process. The .qrc file is closed before rcc runs for the same reason.
        f.close();
        const QString qm = QStringLiteral("VelmoraVideo_%1.qm").arg(QLatin1String(code));
        // execute() waits for the tool to end and returns its exit code, with negative values for
        // a crash or a failed start, so comparing with 0 covers all of these.
        ASSERT_EQ(QProcess::execute(lrelease, {QStringLiteral("-silent"), ts, QStringLiteral("-qm"), dir.filePath(qm)}), 0);
        // Only the bare name is kept. rcc resolves it against the folder of the .qrc file, and it
        // becomes the name under the prefix, as in ":/Translation/VelmoraVideo_fr.qm".
        files << qm;
    }
    QFile qrc(dir.filePath(QStringLiteral("t.qrc")));
    ASSERT_TRUE(qrc.open(QIODevice::WriteOnly));
    qrc.write("<RCC><qresource prefix=\"/Translation\">");
    for (const QString& f : files)
        qrc.write(("<file>" + f + "</file>").toUtf8());
    qrc.write("</qresource></RCC>\n");
    qrc.close();
    const QString bundle = dir.filePath(QStringLiteral("t.rcc"));
    ASSERT_EQ(QProcess::execute(rcc, {QStringLiteral("-binary"), qrc.fileName(), QStringLiteral("-o"), bundle}), 0);
    // Registered before the page is built, because the language list is expected to be complete
    // right after construction.
    ASSERT_TRUE(QResource::registerResource(bundle));

    application.language = QStringLiteral("de_DE");
    {
        UIGeneralSettings page;
        QComboBox* list = page.groupBoxLanguages->findChild<QComboBox*>(QStringLiteral("comboBoxLanguage"));
        ASSERT_NE(list, nullptr);
        QStringList codes;
        for (int i = 0; i < list->count(); ++i)
            codes << list->itemData(i).toString();
        codes.sort();
        // The codes "fr" and "de" in the file names come out as full locale names, and en_US is
        // listed without a file of its own. The codes are sorted first, so the order in the box is
        // not tested.
        EXPECT_EQ(codes, (QStringList{QStringLiteral("de_DE"), QStringLiteral("en_US"), QStringLiteral("fr_FR")}));
        EXPECT_EQ(page.groupBoxLanguages->language(), QStringLiteral("de_DE"));
        // Emptied so that accept() has to write the language. Otherwise the "de_DE" set above
        // would satisfy the check.
        application.language.clear();
        page.accept();
        EXPECT_EQ(application.language, QStringLiteral("de_DE"));
    }
    // Returns true only if nothing uses the bundle any longer, which is why the page lives in an
    // inner block that has ended. The file itself goes later, with the temporary folder.
    EXPECT_TRUE(QResource::unregisterResource(bundle));
}

TEST_F(Preferences, GpuDialogShowsTheStartUpTexts)
{
    application.gpuProperties = QStringLiteral("OpenGL version: 9.9 (fake)\nGL_ARB_sync");
    {
        UIGpuSettings dialog;
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("GPU settings"));
        EXPECT_EQ(dialog.tabWidget->currentIndex(), 0);
        EXPECT_EQ(dialog.tabWidget->tabText(0), QStringLiteral("Graphic properties"));
        EXPECT_EQ(dialog.tabWidget->tabText(1), QStringLiteral("Missing features"));
        EXPECT_TRUE(dialog.textEditProperties->isReadOnly());
        EXPECT_TRUE(dialog.textEditFeatures->isReadOnly());
        EXPECT_EQ(dialog.textEditProperties->toPlainText(), application.gpuProperties);
        // The missing features are empty after reset(), and the dialog shows this sentence in
        // their place. The second dialog below shows a text that is not empty as it is.
        EXPECT_EQ(dialog.textEditFeatures->toPlainText(), QStringLiteral("There are no missing features."));
    }
    application.gpuMissingFeatures = QStringLiteral("GL_ARB_sync\nGL_ARB_texture_float");
    UIGpuSettings dialog;
    EXPECT_EQ(dialog.textEditFeatures->toPlainText(), application.gpuMissingFeatures);
}

TEST_F(Preferences, CheckButtonRunsTheGpuDialogModally)
{
    UIGeneralSettings page;
    page.show();
    int seen = 0;
    // Queued before the click, because click() does not return while the modal dialog runs. The
    // timer fires inside the dialog's own event loop, where the dialog is the active modal widget.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<UIGpuSettings*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        ++seen;
        EXPECT_EQ(dialog->parentWidget(), &page);
        // Ends the modal loop, so that click() below returns.
        dialog->accept();
    });
    page.pushButtonGpuCheck->click();
    EXPECT_EQ(seen, 1);
    // The dialog was a child of the page, so one that was only hidden would still be found here.
    EXPECT_EQ(page.findChild<UIGpuSettings*>(), nullptr) << "the dialog is destroyed when it closes";
}

TEST_F(Preferences, EditorPageRoundTripAndRestore)
{
    vlc.disableAudio = true;
    application.editPanoCutMode = false;
    application.dataLocation = QStringLiteral("/data/here");
    // The cache is on, with 2500 and 7 instead of 1000 and 11, so values read from the kernel
    // record cannot be mistaken for the defaults.
    publishKernel(true, 1, true, 2500, 7);
    UIEditorSettings page;
    EXPECT_EQ(page.windowTitle(), QStringLiteral("Edition"));
    EXPECT_TRUE(page.checkBoxAudioVlc->isChecked());
    EXPECT_FALSE(page.checkBoxAutoCutBeforeEdit->isChecked());
    EXPECT_EQ(page.label_dataLocation->text(), QStringLiteral("/data/here"));
    EXPECT_TRUE(page.checkBoxEnableCachePreview->isChecked());
    EXPECT_EQ(page.spinBoxPreviewCacheSize->value(), 2500);
    EXPECT_EQ(page.spinBoxJpegQuality->value(), 7);
    EXPECT_TRUE(page.spinBoxPreviewCacheSize->isEnabled());
    EXPECT_EQ(page.spinBoxPreviewCacheSize->maximum(), 10000);
    EXPECT_EQ(page.spinBoxJpegQuality->minimum(), 1);
    EXPECT_EQ(page.spinBoxJpegQuality->maximum(), 12);

    // Unchecking the cache disables both spin boxes but keeps their values, stored with the cache off.
    page.checkBoxEnableCachePreview->setChecked(false);
    EXPECT_FALSE(page.spinBoxPreviewCacheSize->isEnabled());
    EXPECT_FALSE(page.spinBoxJpegQuality->isEnabled());
    // Disabling a spin box stops only user input. setValue() still works, and accept() must store
    // the 9 although the cache is off.
    page.spinBoxJpegQuality->setValue(9);
    page.checkBoxAudioVlc->setChecked(false);
    page.checkBoxAutoCutBeforeEdit->setChecked(true);
    // A single call writes to three records: the audio switch, the application settings and the
    // kernel settings. The size of 2500 was not touched and must survive.
    page.accept();
    EXPECT_FALSE(vlc.disableAudio);
    EXPECT_TRUE(application.editPanoCutMode);
    EXPECT_EQ(application.dataLocation, QStringLiteral("/data/here"));
    EXPECT_FALSE(VideoKernelSettings::current()->enableCachePreview);
    EXPECT_EQ(VideoKernelSettings::current()->cachePreviewSize, 2500);
    EXPECT_EQ(VideoKernelSettings::current()->cachePreviewJpegQuality, 9);
    EXPECT_TRUE(VideoKernelSettings::current()->gpuEnabled) << "the other kernel fields are kept";

    page.restore();
    EXPECT_FALSE(page.checkBoxAudioVlc->isChecked());
    EXPECT_TRUE(page.checkBoxAutoCutBeforeEdit->isChecked());
    // The default data folder depends on the platform, so it is taken from a separate record after
    // reset() instead of a literal.
    ApplicationSettings defaults;
    defaults.reset();
    EXPECT_EQ(page.label_dataLocation->text(), defaults.dataLocation);
    EXPECT_FALSE(page.checkBoxEnableCachePreview->isChecked());
    EXPECT_EQ(page.spinBoxPreviewCacheSize->value(), 1000);
    EXPECT_EQ(page.spinBoxJpegQuality->value(), 11);
    EXPECT_FALSE(page.spinBoxPreviewCacheSize->isEnabled());
    EXPECT_FALSE(page.spinBoxJpegQuality->isEnabled());
    EXPECT_EQ(application.dataLocation, QStringLiteral("/data/here")) << "restore writes nothing";

    page.reject();
    EXPECT_EQ(page.label_dataLocation->text(), QStringLiteral("/data/here"));
    // 9 is the value of the last accept(). It is neither the 7 published at the start nor the 11
    // that restore() put in the box.
    EXPECT_EQ(page.spinBoxJpegQuality->value(), 9);
}

namespace {

// QDesktopServices calls its handler by method name through the meta-object system, so this has to
// be a QObject with a slot. As the class is defined in a .cpp file, the moc output is included at
// the end.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

} // namespace

TEST_F(Preferences, OpenFolderHandsTheDataFolderOnAsALocalPath)
{
    UrlCatcher catcher;
    // From here on, URLs with the "file" scheme go to the catcher and not to the platform. The
    // registration is process-wide and has to be removed before the catcher is destroyed.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    // The characters '#', '?' and '%' have a meaning in URL text. Parsed as such, "/tmp/a#b" would
    // become the path "/tmp/a" with the fragment "b", and "%20" would turn into a space. The
    // folder must come back unchanged.
    for (const QString& folder : {QStringLiteral("/tmp/a#b"), QStringLiteral("/tmp/c?d%20e"), QStringLiteral("/tmp/plain")}) {
        application.dataLocation = folder;
        UIEditorSettings page;
        EXPECT_EQ(page.toolButtonOpenDataLocation->toolTip(), QStringLiteral("Open folder"));
        EXPECT_EQ(page.toolButtonOpenDataLocation->iconSize(), QSize(32, 32));
        // Cleared before each click, so the count of one belongs to that click alone and the last
        // URL is still there after the loop.
        catcher.urls.clear();
        page.toolButtonOpenDataLocation->click();
        ASSERT_EQ(catcher.urls.size(), 1) << folder.toStdString();
        EXPECT_EQ(catcher.urls[0].toLocalFile(), folder);
    }
    EXPECT_EQ(catcher.urls[0].toString(), QStringLiteral("file:///tmp/plain"));
    // Without the handler, the next click reaches the platform's own opener. The rest of the test
    // holds only where that opener fails.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    // No program for folders on this system (the platform's own opener): a box names the folder.
    QList<zui::MessageBoxRequest> boxes;
    // Answers at once in place of a real box, which would wait for a user, and records what would
    // have been shown.
    zui::setMessageBoxHandler([&](const zui::MessageBoxRequest& r) {
        boxes << r;
        return QMessageBox::Ok;
    });
    UIEditorSettings page;
    page.toolButtonOpenDataLocation->click();
    // The handler refers to the local list, so it is replaced by an empty one before the list goes
    // out of scope.
    zui::setMessageBoxHandler({});
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes.first().parent, &page);
    EXPECT_TRUE(boxes.first().text.startsWith(QStringLiteral("/tmp/plain\n\n"))) << boxes.first().text.toStdString();
    EXPECT_TRUE(boxes.first().text.contains(QStringLiteral("No program on this system opens it")));
}

#include "PreferencePagesTest.moc"
