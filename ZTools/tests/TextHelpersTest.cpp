/*
 * Checks the helpers that turn values into text for people (shortened quotes, durations, sizes,
 * free names) and those that open files on the desktop. Most format tests are tables of input and
 * expected text, with locale and translator swapped in for a scope and taken out again. The
 * desktop tests register a recorder as handler for file URLs, so nothing is launched. The opener
 * test instead narrows the search path to a script of its own and waits for the process to end
 * before it reads the outcome.
 */
#include "QuotedValue.h"
#include "TextFormatHelpers.h"
#include "ZDesktopServices.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// A value quoted in a message: whole up to the limit, beyond it its two ends around an ellipsis,
// never half a character at a cut.
TEST(QuotedValue, LongValuesKeepTheirEnds)
{
    const QString pair = QString::fromUtf8("\xF0\x9F\x8E\xA5"); // one character, two UTF-16 units
    // At limit 10 each end keeps up to five units. In "abcd" plus the pair, the fifth unit would
    // be the first half of the pair, so that end shrinks to four; the mirrored case loses one at
    // the tail.
    const struct
    {
        QString value;
        int limit;
        QString quoted;
    } cases[] = {
        {QString(), 10, QString()},
        {QStringLiteral("0123456789"), 10, QStringLiteral("0123456789")},
        {QStringLiteral("0123456789A"), 10, QStringLiteral("01234") + QChar(0x2026) + QStringLiteral("6789A")},
        {QStringLiteral("abcd") + pair + QStringLiteral("xxxxxx"), 10,
         QStringLiteral("abcd") + QChar(0x2026) + QStringLiteral("xxxxx")},
        {QStringLiteral("xxxxxx") + pair + QStringLiteral("abcd"), 10,
         QStringLiteral("xxxxx") + QChar(0x2026) + QStringLiteral("abcd")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quotedValue(c.value, c.limit), c.quoted) << c.value.toStdString();
    // The default: a 350 KB attribute quotes as about 200 characters with both its ends.
    const QString huge = QStringLiteral("/videos/") + QString(350000, QLatin1Char('x')) + QStringLiteral("end.mp4");
    const QString quoted = quotedValue(huge);
    // The extra unit is the ellipsis, which is not counted in the limit.
    EXPECT_EQ(quoted.size(), kQuotedValueLimit + 1);
    EXPECT_TRUE(quoted.startsWith(QLatin1String("/videos/xx")));
    EXPECT_TRUE(quoted.endsWith(QLatin1String("xxend.mp4")));
}

TEST(TextFormat, DurationWrapsAtADayAndDropsMilliseconds)
{
    // Whole days drop out: 90061000 ms less 86400000 leaves 3661 seconds, or 1:01:01, and exactly
    // one day looks like zero. The last value reads as -1 ms, which wraps to just under a full
    // day.
    const std::pair<qulonglong, const char*> cases[] = {
        {0, "< 1s"},
        {999, "< 1s"},
        {1000, "0:01"},
        {59999, "0:59"},
        {60000, "1:00"},
        {3599999, "59:59"},
        {3600000, "1:00:00"},
        {36061000, "10:01:01"},
        {86400000, "< 1s"},
        {90061000, "1:01:01"},
        // Only the low 32 bits count, read as a signed number of milliseconds.
        {0x100000000ULL + 1000, "0:01"},
        {0xffffffffULL, "23:59:59"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextFormatHelpers::durationFormat(c.first), QString::fromLatin1(c.second)) << c.first;
}

// Swaps the process-wide default locale for the length of a scope, so a test that returns early
// still puts the old one back.
class DefaultLocale
{
public:
    // A default-constructed QLocale copies the current default. The member is initialised before
    // the body runs, so it holds the old locale and not the new one.
    explicit DefaultLocale(const QLocale& locale) : m_saved(QLocale()) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(m_saved); }

private:
    QLocale m_saved;
};

TEST(TextFormat, SizeUsesDecimalUnitsAndTheDefaultLocale)
{
    // Decimals grow with the unit: none for KB, one for MB, two for GB, three for TB. KB are cut,
    // so 999999 stays at 999 KB instead of turning into 1000 KB.
    const std::pair<qulonglong, const char*> english[] = {
        {0, "0 byte(s)"},
        {999, "999 byte(s)"},
        {1000, "1 KB"},
        {999999, "999 KB"},
        {1000000, "1.0 MB"},
        {999949999, "999.9 MB"},
        {1500000000, "1.50 GB"},
        {1000000000000ULL, "1.000 TB"},
        {1234567000000000ULL, "1,234.567 TB"},
    };
    {
        DefaultLocale locale(QLocale(QLocale::English, QLocale::UnitedStates));
        for (const auto& c : english)
            EXPECT_EQ(TextFormatHelpers::sizeFormat(c.first), QString::fromLatin1(c.second)) << c.first;
    }
    // The English locale went out of scope above, so these results rest on the German default
    // alone, with its decimal comma.
    DefaultLocale locale(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(TextFormatHelpers::sizeFormat(1500000000), QStringLiteral("1,50 GB"));
    EXPECT_EQ(TextFormatHelpers::sizeFormat(2500000), QStringLiteral("2,5 MB"));
}

// Stands in for the toolkit's own translation of the file-system model texts.
class FileSystemModelTranslator : public QTranslator
{
public:
    // Answers for a single context and text. Everything else goes to the base class, which has no
    // file loaded and finds nothing, so Qt keeps the source text; that is why MB stays as it is
    // below.
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override
    {
        if (qstrcmp(context, "QFileSystemModel") == 0 && qstrcmp(sourceText, "%1 GB") == 0)
            return QStringLiteral("%1 Go");
        return QTranslator::translate(context, sourceText, disambiguation, n);
    }
    // A translator without a loaded file reports itself empty by default, and installTranslator
    // returns false for an empty one.
    bool isEmpty() const override { return false; }
};

TEST(TextFormat, SizeUnitsAreTranslatedInTheFileSystemModelContext)
{
    DefaultLocale locale(QLocale(QLocale::English, QLocale::UnitedStates));
    FileSystemModelTranslator translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    EXPECT_EQ(TextFormatHelpers::sizeFormat(2000000000), QStringLiteral("2.00 Go"));
    EXPECT_EQ(TextFormatHelpers::sizeFormat(2000000), QStringLiteral("2.0 MB"));
    // Translators apply to the whole application, so it is taken out before the tests that follow.
    QCoreApplication::removeTranslator(&translator);
}

TEST(TextFormat, PathAvoidsExistingNamesIgnoringCase)
{
    struct Case
    {
        const char* initial;
        QStringList existing;
        const char* expected;
    };
    // A taken name gets " copy", then " copy 1", " copy 2" and so on. For "a" the clash is the
    // last entry, and the replacement "a copy" clashes with one already passed, hence the new
    // walk. Text after " copy" that is not a number is dropped, so "A copy of B" becomes "A copy
    // 1", while "copy" as a parent folder is not taken for a suffix.
    const Case cases[] = {
        {"Render", {"render", "Render copy", "render copy 1"}, "Render copy 2"},
        {"Render", {"Render copy", "Render copy 1"}, "Render"},
        {"Render", {"RENDER"}, "Render copy"},
        // The list is walked again from its start after every replacement.
        {"a", {"a copy 2", "a copy 1", "a copy", "a"}, "a copy 3"},
        {"A copy of B", {"a copy of b"}, "A copy 1"},
        {"Pano copy 9", {"pano copy 9"}, "Pano copy 10"},
        {"Pano copy  4 ", {"pano copy  4 "}, "Pano copy 5"},
        {"/out/copy/Shot", {"/out/copy/shot"}, "/out/copy/Shot copy"},
        {"/out/Shot copy", {"/out/shot copy"}, "/out/Shot copy 1"},
        {"", {}, ""},
        {"Render", {}, "Render"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TextFormatHelpers::pathFormat(QString::fromLatin1(c.initial), c.existing),
                  QString::fromLatin1(c.expected))
            << c.initial;
    }
}

TEST(TextFormat, PathAvoidsVisibleSubFoldersOfAFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir root(dir.path());
    ASSERT_TRUE(root.mkdir(QStringLiteral("Project")));
    ASSERT_TRUE(root.mkdir(QStringLiteral("project copy")));
    // This hidden folder and the plain file below carry the next candidate name, so counting
    // either would push the result on to "Project copy 2".
    ASSERT_TRUE(root.mkdir(QStringLiteral(".Project copy 1")));
    QFile file(root.filePath(QStringLiteral("Project copy 1")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    const QUrl folder = QUrl::fromLocalFile(dir.path());
    // Neither the hidden folder nor the plain file counts.
    EXPECT_EQ(TextFormatHelpers::pathFormat(QStringLiteral("Project"), folder), QStringLiteral("Project copy 1"));
    EXPECT_EQ(TextFormatHelpers::pathFormat(QStringLiteral("Other"), folder), QStringLiteral("Other"));
    const QUrl missing = QUrl::fromLocalFile(root.filePath(QStringLiteral("missing")));
    // A folder that does not exist has no sub-folders to clash with, so the name comes back
    // unchanged.
    EXPECT_EQ(TextFormatHelpers::pathFormat(QStringLiteral("Project"), missing), QStringLiteral("Project"));
}

// Records the URLs the desktop would have opened, so no program is ever started.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // Has to be a slot, because setUrlHandler is given its name as a string and Qt calls it
    // through the meta-object. That is also why the moc output is included at the end.
    void open(const QUrl& url) { urls << url; }
};

// The handler registration is global to the process and refers to the recorder by address, so
// TearDown removes it before the fixture and its recorder are destroyed.
class DesktopServices : public ::testing::Test
{
protected:
    void SetUp() override { QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open"); }
    void TearDown() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    UrlRecorder recorder;
};

TEST_F(DesktopServices, OpensFilesAndTheFolderHoldingAPath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir root(dir.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("sub")));
    const QString filePath = root.filePath(QStringLiteral("sub/pano.jpg"));
    QFile file(filePath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString sub = root.filePath(QStringLiteral("sub"));

    EXPECT_TRUE(ZDesktopServices::openFile(filePath));
    EXPECT_TRUE(ZDesktopServices::openPathInExplorer(filePath));
    EXPECT_TRUE(ZDesktopServices::openPathInExplorer(sub));
    EXPECT_TRUE(ZDesktopServices::openPathInExplorer(sub + QLatin1Char('/')));
    // A file path opens its folder and "sub" opens the folder holding it, whereas "sub/" with a
    // trailing slash opens sub itself, because the part after the last slash is then empty.
    const QList<QUrl> expected = {QUrl::fromLocalFile(filePath), QUrl::fromLocalFile(sub),
                                  QUrl::fromLocalFile(dir.path()), QUrl::fromLocalFile(sub)};
    EXPECT_EQ(recorder.urls, expected);

    recorder.urls.clear();
    // The folder that would hold the path is missing, so the call reports failure and no URL
    // reaches the handler.
    EXPECT_FALSE(ZDesktopServices::openPathInExplorer(root.filePath(QStringLiteral("missing/x.jpg"))));
    EXPECT_TRUE(recorder.urls.isEmpty());
}

TEST_F(DesktopServices, AreReachableThroughTheMetaObject)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ZDesktopServices services;
    bool opened = false;
    // The method is looked up by name and argument types at run time, so this fails if it is no
    // longer invokable or its signature changes. Starting from false, opened also proves that the
    // result came back.
    ASSERT_TRUE(QMetaObject::invokeMethod(&services, "openPathInExplorer", Q_RETURN_ARG(bool, opened),
                                          Q_ARG(QString, dir.path() + QLatin1Char('/'))));
    EXPECT_TRUE(opened);
    EXPECT_EQ(recorder.urls, QList<QUrl>{QUrl::fromLocalFile(dir.path())});

    TextFormatHelpers helpers;
    QString text;
    ASSERT_TRUE(QMetaObject::invokeMethod(&helpers, "durationFormat", Q_RETURN_ARG(QString, text),
                                          Q_ARG(qulonglong, 61000)));
    EXPECT_EQ(text, QStringLiteral("1:01"));
}

// The program's opener runs the desktop's "xdg-open" found on the search path and hears how it
// ends; the one here is a script that keeps what it was handed and ends as told. Without one,
// the platform's own way answers at once (here: no program). A handler installed afterwards
// takes precedence over the opener.
TEST(DesktopOpener, ReportsAnOpenerThatFindsNoProgram)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString bin = dir.filePath(QStringLiteral("bin"));
    const QString handed = dir.filePath(QStringLiteral("handed.txt"));
    const QString file = dir.filePath(QStringLiteral("rig0.pano"));
    ASSERT_TRUE(QDir().mkpath(bin));
    const QByteArray path = qgetenv("PATH");
    // The search path now holds this folder alone, so an "xdg-open" installed on the machine
    // cannot be found and started.
    qputenv("PATH", QFile::encodeName(bin));
    ZDesktopServices::installOpener();
    struct Case
    {
        const char* name;
        int exitCode; // -1: no "xdg-open" on the path
        bool failed;
    };
    // Exit codes 3 and 4 must both count as a failure, as must the missing program; only 0 counts
    // as success.
    const QList<Case> cases = {
        {"a program took it", 0, false},
        {"no method available", 3, true},
        {"the program failed", 4, true},
        {"no opener", -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case left, so an old handed.txt cannot pass for a new one and
        // the last case really finds no script.
        QFile::remove(handed);
        QFile::remove(bin + QStringLiteral("/xdg-open"));
        if (c.exitCode >= 0) {
            QFile script(bin + QStringLiteral("/xdg-open"));
            ASSERT_TRUE(script.open(QIODevice::WriteOnly));
            // QString::arg fills in %1 and %2 and leaves %s for the shell's printf. The script
            // writes its first argument without a line feed, so the file can be compared as it is.
            script.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1'\nexit %2\n")
                             .arg(handed)
                             .arg(c.exitCode)
                             .toUtf8());
            script.close();
            // Without the execute permission the script would not count as a program on the search
            // path.
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        int failures = 0;
        // The callback holds a reference to the local counter, so the process has to be finished
        // before this round of the loop ends.
        ZDesktopServices::openFile(file, [&] { ++failures; });
        // The outcome arrives through the event loop, which qWaitFor keeps running. The opener's
        // process is a named child of the application, so no such child left means that it has
        // ended; with no program there is none to wait for.
        ASSERT_TRUE(QTest::qWaitFor(
            [] { return qApp->findChildren<QProcess*>(QStringLiteral("ZDesktopOpener")).isEmpty(); }, 20000));
        EXPECT_EQ(failures, c.failed ? 1 : 0);
        if (c.exitCode >= 0) {
            QFile h(handed);
            ASSERT_TRUE(h.open(QIODevice::ReadOnly));
            // The opener passes a URL, not a plain path, so both sides are compared as URLs.
            EXPECT_EQ(QUrl(QString::fromUtf8(h.readAll())), QUrl::fromLocalFile(file));
        }
    }
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    int failures = 0;
    EXPECT_TRUE(ZDesktopServices::openFile(file, [&] { ++failures; }));
    // Unregistered while the recorder still exists, as it is a local object that the handler
    // refers to.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_EQ(recorder.urls, QList<QUrl>{QUrl::fromLocalFile(file)});
    EXPECT_EQ(failures, 0);
    ZDesktopServices::removeOpener();
    qputenv("PATH", path);
}

} // namespace

#include "TextHelpersTest.moc"
