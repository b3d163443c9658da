// The shell's pieces that need no display: macro styles and the theme files, the style-sheet
// editor, preset copying, the memory pool's size, the forwarded message and the crash text.

#include "testing/TestSupport.h"
#include "shell/Application.h"
#include "shell/AppResources.h"
#include "shell/Entry.h"
#include "shell/QSSStyle.h"
#include "shell/UIStyleSheetEditor.h"

#include "app/tests/shell/ShellTestSupport.h"

#include "settings/ApplicationSettings.h"

#include "encode/H264MovSettings.h"
#include "players/LibVlcSettings.h"
#include "VideoKernel.h"
#include "ZException.h"
#include "ZSettingsManager.h"
#include "ZuiInitialize.h"

#include <QAbstractButton>
#include <QAction>
#include <QPushButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

using shelltest::keepWarnings;
using shelltest::readFile;
using shelltest::warnings;
using shelltest::writeFile;

// Closes the next modal box and keeps its text.
std::shared_ptr<QString> closeNextBox()
{
    // Shared by the caller and the timer's lambda, so the string lives until both are done with
    // it. It stays empty when no box came up, and a caller that compares it with a message then
    // fails.
    auto text = std::make_shared<QString>();
    auto* timer = new QTimer;
    // An interval of 0 fires on every pass of the event loop, including the nested loop a modal
    // box runs. The timer therefore has to be started before the call that opens the box, and it
    // keeps ticking until a box is there.
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, [timer, text] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            *text = box->text();
            box->accept();
            timer->stop();
            // Deleted later because this lambda runs inside the timer's own signal; deleting the
            // timer here would destroy the lambda while it executes.
            timer->deleteLater();
        }
    });
    timer->start();
    return text;
}

QSSStyleMacro editionStyle(const QString& path)
{
    QSSStyleMacro style(path);
    // The color value is the bare triple, so a sheet has to write rgb(@versionColor) to get a
    // valid color.
    style.addMacro(QStringLiteral("@versionName"), QStringLiteral("vvp"));
    style.addMacro(QStringLiteral("@versionColor"), QStringLiteral("30, 144, 255"));
    return style;
}

} // namespace

TEST(QSSStyleTest, MacrosAreReplacedPairByPairCaseSensitive)
{
    const QSSStyleMacro edition = editionStyle(QString());
    struct Case { const char* in; const char* out; } cases[] = {
        {"a { color: rgb(@versionColor); }", "a { color: rgb(30, 144, 255); }"},
        {"url(UI:toolbar_h_logo_@versionName.png) @versionName", "url(UI:toolbar_h_logo_vvp.png) vvp"},
        {"plain { border: none; }", "plain { border: none; }"},
        {"@VersionColor @versioncolor", "@VersionColor @versioncolor"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(edition.transform(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;

    // A macro that is the prefix of a later one is replaced first.
    QSSStyleMacro prefix;
    prefix.addMacro(QStringLiteral("@a"), QStringLiteral("X"));
    prefix.addMacro(QStringLiteral("@ab"), QStringLiteral("Y"));
    // The first pair turns "@ab @a" into "Xb X", which leaves no "@ab" for the second pair, so Y
    // never appears.
    EXPECT_EQ(prefix.transform(QStringLiteral("@ab @a")), QStringLiteral("Xb X"));
    // Without macros the text comes back unchanged, even where it looks like one.
    EXPECT_EQ(QSSStyle().transform(QStringLiteral("@a")), QStringLiteral("@a"));
}

TEST(QSSStyleTest, UserThemeWinsAndMissingThemeWarns)
{
    QTemporaryDir user;
    appInitResources();
    // Qt tries the folders of a search path in order, so a file in the user's folder hides the
    // built-in one of the same name.
    QDir::setSearchPaths(QStringLiteral("UI"), {user.path(), QStringLiteral(":/UI")});
    ASSERT_TRUE(writeFile(user.filePath("style_sheet.qss"), "QWidget { color: rgb(@versionColor); }"));
    EXPECT_EQ(loadStyleText(editionStyle(QStringLiteral("UI:style_sheet.qss"))),
              QStringLiteral("QWidget { color: rgb(30, 144, 255); }"));

    warnings.clear();
    // The handler is process-wide: it is put back right after the load, before the checks, so that
    // messages of later code are not collected too.
    QtMessageHandler previous = qInstallMessageHandler(keepWarnings);
    const QString missing = loadStyleText(editionStyle(QStringLiteral("UI:nope.qss")));
    qInstallMessageHandler(previous);
    EXPECT_TRUE(missing.isEmpty());
    // Comparing the whole list also proves that there was just one warning, and that it names the
    // path as given, with its "UI:" prefix unresolved.
    EXPECT_EQ(warnings, QStringList{QStringLiteral("Cannot open style sheet : UI:nope.qss")});
}

// Every built-in theme uses both macros, leaves none behind, and every picture it names is found
// through the "UI" search path.
TEST(QSSStyleTest, BuiltInThemesResolveEveryPicture)
{
    appInitResources();
    zuiInitialize();
    // Replaces the whole "UI" list, so a user folder set by an earlier test cannot supply a theme
    // or a picture here.
    QDir::setSearchPaths(QStringLiteral("UI"), {QStringLiteral(":/UI")});
    for (const char* name : {"style_sheet.qss", "style_sheet2.qss", "style_sheet_mac.qss"}) {
        // Loaded without macros first, to see the names as they stand in the file; the second load
        // below shows the replaced text.
        const QString raw = loadStyleText(QSSStyle(QStringLiteral("UI:") + QLatin1String(name)));
        ASSERT_FALSE(raw.isEmpty()) << name;
        EXPECT_TRUE(raw.contains(QLatin1String("@versionColor")) && raw.contains(QLatin1String("@versionName"))) << name;
        const QString sheet = loadStyleText(editionStyle(QStringLiteral("UI:") + QLatin1String(name)));
        // Stricter than looking for the two names: a misspelled or differently cased macro would
        // also leave its "@" behind. A theme can therefore use "@" for nothing else.
        EXPECT_FALSE(sheet.contains(QLatin1Char('@'))) << name;
        EXPECT_TRUE(sheet.contains(QLatin1String("rgb(30, 144, 255)"))) << name;
        EXPECT_TRUE(sheet.contains(QLatin1String("url(UI:toolbar_h_logo_vvp.png)"))) << name;
        // Captures what lies between "url(" and the next ")": "url(UI:toolbar_h_logo_vvp.png)"
        // gives "UI:toolbar_h_logo_vvp.png". A quoted name or one without "UI:" is not matched and
        // so goes unchecked.
        const QRegularExpression url(QStringLiteral("url\\((UI:[^)]+)\\)"));
        for (auto it = url.globalMatch(sheet); it.hasNext();) {
            const QString picture = it.next().captured(1);
            EXPECT_TRUE(QFile::exists(picture)) << name << " names " << picture.toStdString();
        }
    }
    const QString dark = loadStyleText(QSSStyle(QStringLiteral("UI:style_sheet.qss")));
    const QString light = loadStyleText(QSSStyle(QStringLiteral("UI:style_sheet2.qss")));
    EXPECT_NE(dark, light);
    EXPECT_TRUE(light.contains(QLatin1String("checkbox_on_2.png")) && light.contains(QLatin1String("spinbox_up_2.png")));
    // Matched as plain substrings, so this shows only that neither theme has lost a group, not
    // that its rules are right.
    for (const char* group : {"QProgressBar::chunk", "QToolButton#m_tbClose", "pushButtonAdvancedSetting",
                              "comboBoxRangeStitching", "comboBoxPreviewSize", "framePixmap", "declarativeView",
                              "scrollAreaInputVideos", "ZuiWidgetTool", "MainToolBar", "QTabBar::tab:top:selected"})
        EXPECT_TRUE(dark.contains(QLatin1String(group)) && light.contains(QLatin1String(group))) << group;
}

TEST(UIStyleSheetEditorTest, FillSaveAndApply)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath("a.qss"), "QLabel { color: rgb(@versionColor); }"));
    QSSStyleMacro a = editionStyle(dir.filePath("a.qss"));
    // Never written to disk, and placed between two good styles to show that the editor goes on
    // after a failure.
    QSSStyle missing(dir.filePath("gone.qss"));
    QSSStyle b(dir.filePath("b.qss"));
    ASSERT_TRUE(writeFile(b.path, "QMenu { }"));

    // Armed before the editor is built, because the constructor itself opens the box and would
    // otherwise wait for a click.
    auto text = closeNextBox();
    UIStyleSheetEditor editor({&a, &missing, &b});
    EXPECT_EQ(*text, QStringLiteral("Can't open file %1").arg(missing.path));
    // Three styles give two tabs: the unreadable one gets none, so tab 1 belongs to the third
    // style and tab indexes differ from those of the list passed in.
    ASSERT_EQ(editor.tabs()->count(), 2);
    EXPECT_EQ(editor.tabs()->tabText(0), QStringLiteral("a.qss"));
    EXPECT_EQ(editor.tabs()->tabText(1), QStringLiteral("b.qss"));
    EXPECT_EQ(editor.windowTitle(), QStringLiteral("UIStyleSheetEditor"));
    EXPECT_EQ(editor.saveAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));

    // Apply restyles from the editors through each style's transform and saves nothing.
    auto* first = qobject_cast<QPlainTextEdit*>(editor.tabs()->widget(0));
    ASSERT_TRUE(first);
    first->setPlainText(QStringLiteral("QLabel { background: rgb(@versionColor); }"));
    editor.OnDialogBoxClicked(editor.buttons()->button(QDialogButtonBox::Apply));
    // The sheets are joined in tab order without a separator; the second has no macros and passes
    // through as it is.
    EXPECT_EQ(qApp->styleSheet(), QStringLiteral("QLabel { background: rgb(30, 144, 255); }QMenu { }"));
    EXPECT_EQ(readFile(a.path), QByteArray("QLabel { color: rgb(@versionColor); }"));

    // Save writes the current tab's text, untransformed.
    editor.tabs()->setCurrentIndex(0);
    editor.OnSave();
    EXPECT_EQ(readFile(a.path), QByteArray("QLabel { background: rgb(@versionColor); }"));

    // A file that cannot be written is reported.
    ASSERT_TRUE(QFile::remove(a.path));
    ASSERT_TRUE(QDir().mkpath(a.path)); // a folder in its place
    auto saveText = closeNextBox();
    editor.OnSave();
    EXPECT_EQ(*saveText, QStringLiteral("Can't save file %1").arg(a.path));
    // The style sheet belongs to the whole application and would otherwise carry over into later
    // tests.
    qApp->setStyleSheet(QString());
}

TEST(ApplicationTest, CopyPresetsCopiesSortedFilesAndSkipsLinks)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("src"), dst = dir.filePath("dst/deep");
    ASSERT_TRUE(writeFile(src + "/b.xml", "new b"));
    ASSERT_TRUE(writeFile(src + "/a.xml", "new a"));
    ASSERT_TRUE(writeFile(src + "/sub/c.xml", "new c"));
    ASSERT_TRUE(QFile::link(src + "/a.xml", src + "/link.xml"));
    ASSERT_TRUE(QFile::link(src + "/sub", src + "/linkdir"));
    ASSERT_TRUE(writeFile(dst + "/b.xml", "old b"));
    // Makes the second copy harder: it has to replace a file that its owner may not write, and the
    // result must be writable again.
    ASSERT_TRUE(QFile::setPermissions(dst + "/b.xml", QFile::ReadOwner));

    // Without overwrite an existing file stays; nothing below without recursion.
    Application::copyPresets(src, dst, false, false);
    EXPECT_EQ(readFile(dst + "/a.xml"), QByteArray("new a"));
    EXPECT_EQ(readFile(dst + "/b.xml"), QByteArray("old b"));
    EXPECT_FALSE(QFileInfo::exists(dst + "/sub"));
    EXPECT_FALSE(QFileInfo::exists(dst + "/link.xml"));

    Application::copyPresets(src, dst, true, true);
    EXPECT_EQ(readFile(dst + "/b.xml"), QByteArray("new b"));
    EXPECT_EQ(readFile(dst + "/sub/c.xml"), QByteArray("new c"));
    EXPECT_FALSE(QFileInfo::exists(dst + "/linkdir"));
    EXPECT_FALSE(QFileInfo::exists(dst + "/link.xml"));
    // Qt reports the current user's rights next to the owner's, hence both pairs. The bits for
    // others are masked out of the comparison, but an execute bit for owner or group would fail
    // it.
    const auto rw = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup
                    | QFile::WriteGroup;
    EXPECT_EQ(QFile::permissions(dst + "/b.xml") & ~(QFile::ReadOther | QFile::WriteOther | QFile::ExeOther), rw);
}

TEST(ApplicationTest, PoolSizeIsAThirdOfTheFreeMemoryUpTo1000MiB)
{
    const qint64 MiB = 1024 * 1024;
    // Fractions are dropped: 2999 / 3 gives 999 and 3002 / 3 gives 1000. The limit is reached at
    // 3000 MiB, so 6144 also gives 1000, and a negative size counts as 0.
    struct Case { qint64 bytes; int mib; } cases[] = {
        {2400 * MiB, 800}, {6144 * MiB, 1000}, {3000 * MiB, 1000}, {3002 * MiB, 1000}, {2999 * MiB, 999}, {0, 0}, {-1, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(Application::poolSizeMiB(c.bytes), c.mib) << c.bytes;
}

TEST(EntryTest, ForwardedMessageQuotesEveryArgument)
{
    // Nothing separates the quoted arguments, and an empty list gives an empty text, not a pair of
    // quotes.
    EXPECT_EQ(forwardedMessage({"a", "b", "c"}), QStringLiteral("\"a\"\"b\"\"c\""));
    EXPECT_EQ(forwardedMessage({}), QString());
    EXPECT_EQ(forwardedMessage({QStringLiteral("dir with space/\u00fc.vvpj")}),
              QStringLiteral("\"dir with space/\u00fc.vvpj\""));
}

TEST(EntryTest, CrashTextOfEachKindOfException)
{
    auto textOf = [](auto thrower) {
        try {
            thrower();
        } catch (...) {
            // Has to be called inside the handler, because it takes the exception from the one
            // currently being handled, not from a parameter.
            return crashTextOfCurrentException();
        }
        return QString();
    };
    EXPECT_EQ(textOf([] { throw ZException(QStringLiteral("M"), QStringLiteral("L")); }), QStringLiteral("M [L]"));
    EXPECT_EQ(textOf([] { throw std::runtime_error("disk gone"); }), QStringLiteral("disk gone"));
    EXPECT_EQ(textOf([] { throw 42; }), QStringLiteral("Unknown exception"));
}

// A ZException while the kernels start: the box, then the same exception on to the outer guard,
// which keeps "message [location]" for the crash report and lets it pass.
TEST(EntryTest, KernelStartFailureShowsTheBoxAndFeedsTheCrashReport)
{
    auto text = closeNextBox();
    // Without this flag the test would pass even if the exception were swallowed on its way out.
    bool caught = false;
    try {
        runGuarded([] {
            startKernelsGuarded([] { throw ZException(QStringLiteral("M"), QStringLiteral("L")); });
            return 0;
        });
    } catch (const ZException& e) {
        caught = true;
        EXPECT_EQ(e.message(), QStringLiteral("M"));
        EXPECT_EQ(e.location(), QStringLiteral("L"));
    }
    EXPECT_TRUE(caught);
    // The box shows the message alone; only the crash report adds the location.
    EXPECT_EQ(*text, QStringLiteral("M"));
    EXPECT_EQ(lastCrashReportMessage(), QStringLiteral("M [L]"));

    // Other exceptions pass the inner guard without a box; a normal run returns its status.
    EXPECT_THROW(runGuarded([] {
                     // No box closer is armed here, so an unexpected box would hold the test up.
                     startKernelsGuarded([] { throw std::runtime_error("no GPU"); });
                     return 0;
                 }),
                 std::runtime_error);
    // The newer text has replaced "M [L]" from the first half.
    EXPECT_EQ(lastCrashReportMessage(), QStringLiteral("no GPU"));
    EXPECT_EQ(runGuarded([] { return 7; }), 7);
}

namespace {

using shelltest::RecordingStore;

} // namespace

TEST(ApplicationTest, ShutdownWritesTheRecordsInItsOrder)
{
    initVideoKernel(QStringLiteral("App 1.0"), QStringLiteral("1.0.0.0"));
    LibVlcSettings vlc;
    H264MovSettings mov;
    ApplicationSettings application;
    application.reset();
    // The globals borrow these local objects, so they must be set before saving and cleared before
    // the test returns, or they would point to destroyed settings.
    globalLibVlcSettings = &vlc;
    globalH264MovSettings = &mov;
    globalApplicationSettings = &application;

    RecordingStore store;
    Application::saveSettingsRecords(store);
    shelltest::expectRecordsInSavingOrder(store);

    globalLibVlcSettings = nullptr;
    globalH264MovSettings = nullptr;
    globalApplicationSettings = nullptr;
    stopVideoKernel();
}
