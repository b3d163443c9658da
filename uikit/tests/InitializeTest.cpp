/*
 * Exercises the kit's start and stop: the file dialog option, the "UI" search path and the bundled
 * resources. All of this is process-wide and no fixture resets it, so each test runs to its end
 * leaving the kit initialised for the next one.
 */
#include "ZuiInitialize.h"

#include "uikit/tests/UiKitTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTranslator>

#include <gtest/gtest.h>

namespace {

// Global because qInstallMessageHandler() takes a plain function, which cannot carry a list of its
// own.
QStringList g_messages;

void recordMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    // Other levels are dropped, so unrelated debug output cannot upset the exact list comparison.
    if (type == QtCriticalMsg)
        g_messages << text;
}

} // namespace

TEST(ZuiInitialize, SecondCallKeepsTheOptionAndSearchPath)
{
    zuiInitialize();
    EXPECT_TRUE(zuiIsInitialized());
    EXPECT_EQ(zuiFileDialogOptions(), QFileDialog::Options());
    EXPECT_EQ(QDir::searchPaths(QStringLiteral("UI")), QStringList{QStringLiteral(":/UI")});
    // Option and path are both moved off their start values; otherwise a second call that reset
    // them would go unnoticed.
    zuiSetUseSystemDialog(false);
    QDir::setSearchPaths(QStringLiteral("UI"), {QStringLiteral("/somewhere"), QStringLiteral(":/UI")});
    zuiInitialize();
    EXPECT_EQ(zuiFileDialogOptions(), QFileDialog::Options(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(QDir::searchPaths(QStringLiteral("UI")).size(), 2) << "a second start changes nothing";

    zuiUnloadResources();
    EXPECT_FALSE(zuiIsInitialized());
    // Unloading twice in a row must be harmless and still allow a new start.
    zuiUnloadResources();
    zuiInitialize();
    EXPECT_EQ(zuiFileDialogOptions(), QFileDialog::Options()) << "a new start has a new option record";
    EXPECT_EQ(QDir::searchPaths(QStringLiteral("UI")), QStringList{QStringLiteral(":/UI")});
}

TEST(ZuiInitialize, BundleHoldsIconsNoticesAndTranslations)
{
    zuiInitialize();
    EXPECT_TRUE(QFile::exists(QStringLiteral("UI:help_forum_icon_64px.png")));
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/thirdparty/zlib.txt")));
    for (const char* code : {"cs", "de", "en", "es", "fi", "fr", "it", "ja", "nb", "nl", "pl", "ru", "zh_CN", "zh_TW"}) {
        const QString qm = QStringLiteral(":/Translation/ZUI_%1.qm").arg(QLatin1String(code));
        QTranslator t;
        EXPECT_TRUE(t.load(qm)) << qm.toStdString();
    }
}

TEST(ZuiInitialize, MissingExternalResourcesLogOncePerCall)
{
    // With the file beside the executable no message would be logged, so the test stops before
    // swapping the handler.
    ASSERT_FALSE(QFile::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/closure-library.rcc")));
    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
    zuiLoadResources();
    zuiLoadResources();
    qInstallMessageHandler(previous);
    EXPECT_EQ(g_messages, (QStringList{QStringLiteral("Cannot load closure-library.rcc file needed by ZUI"),
                                       QStringLiteral("Cannot load closure-library.rcc file needed by ZUI")}));
    // The kit keeps working without them.
    zuiInitialize();
    zuiUnloadResources();
    zuiInitialize();
    EXPECT_TRUE(QFile::exists(QStringLiteral("UI:blog.png")));
}
