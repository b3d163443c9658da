// The folders of a test process: two copies of this test program, started as CTest starts
// them, share no settings, data or cache file, write nothing under the real home folder, and
// leave nothing behind.

#include "testing/TestSupport.h"
#include "ZSettingsManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QUuid>

#include <gtest/gtest.h>

#include <iostream>

namespace {

const QString kMarkKey = QStringLiteral("testFoldersMark");

// What a child copy reported ("@name=value" lines on its standard output) and its exit code.
struct ChildReport
{
    int exitCode = -1;
    QMap<QString, QString> values;
};

ChildReport runChild(const QString& mark)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("ZEVRA_TEST_FOLDERS")); // as CTest starts it: no parent test process
    env.insert(QStringLiteral("ZEVRA_FOLDERS_MARK"), mark);
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=TestProcessFolders.DISABLED_ChildWritesEveryStore")});
    ChildReport report;
    if (!child.waitForFinished(-1))
        return report;
    report.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    for (const QString& line : QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const int eq = line.indexOf(QLatin1Char('='));
        if (line.startsWith(QLatin1Char('@')) && eq > 0)
            report.values.insert(line.mid(1, eq - 1), line.mid(eq + 1));
    }
    return report;
}

} // namespace

// Run by the test below in a child copy: reads the mark left in the program's settings store,
// then writes its own there, in the settings of the test application, in the data and cache
// locations, and reports where they went.
TEST(TestProcessFolders, DISABLED_ChildWritesEveryStore)
{
    const QString mark = qEnvironmentVariable("ZEVRA_FOLDERS_MARK");
    ASSERT_FALSE(mark.isEmpty());
    ZSettingsManager& store = globalSettingsManager();
    std::cout << "@seen=" << store.getString(kMarkKey, QString()).toStdString() << std::endl;
    store.setValue(kMarkKey, mark);
    store.sync();
    const QString programSettings = QSettings(QSettings::UserScope, QStringLiteral("Zevra"),
                                              globalSettingsApplicationName()).fileName();
    ASSERT_TRUE(QFileInfo::exists(programSettings));
    QSettings own;
    own.setValue(kMarkKey, mark);
    own.sync();
    ASSERT_EQ(own.status(), QSettings::NoError);
    std::cout << "@programSettings=" << programSettings.toStdString() << std::endl;
    std::cout << "@testSettings=" << own.fileName().toStdString() << std::endl;
    for (const auto& location : {std::make_pair("data", QStandardPaths::AppDataLocation),
                                 std::make_pair("cache", QStandardPaths::CacheLocation)}) {
        const QString folder = QStandardPaths::writableLocation(location.second);
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(folder + QStringLiteral("/mark.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(mark.toUtf8());
        file.close();
        std::cout << '@' << location.first << '=' << file.fileName().toStdString() << std::endl;
    }
}

TEST(TestProcessFolders, TwoProcessesShareNothingAndLeaveNothingBehind)
{
    const QString first = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString second = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const ChildReport a = runChild(first);
    const ChildReport b = runChild(second);
    ASSERT_EQ(a.exitCode, 0);
    ASSERT_EQ(b.exitCode, 0);
    // The second finds nothing of the first in the program's settings store.
    EXPECT_EQ(a.values.value(QStringLiteral("seen"), QStringLiteral("?")), QString());
    EXPECT_EQ(b.values.value(QStringLiteral("seen"), QStringLiteral("?")), QString());

    const QString temp = QDir::tempPath() + QLatin1Char('/');
    for (const ChildReport* r : {&a, &b})
        for (const char* name : {"programSettings", "testSettings", "data", "cache"}) {
            const QString path = r->values.value(QLatin1String(name));
            ASSERT_FALSE(path.isEmpty()) << name;
            EXPECT_NE(path, (r == &a ? b : a).values.value(QLatin1String(name))) << name;
            // In the temporary folder, and gone with the process.
            EXPECT_TRUE(path.startsWith(temp)) << path.toStdString();
            EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
        }

    // Neither this process's store nor the one in the real home folder's test-mode settings
    // folder holds a mark.
    const QString name = globalSettingsApplicationName() + QStringLiteral(".conf");
    for (const QString& file : {QSettings(QSettings::UserScope, QStringLiteral("Zevra"),
                                          globalSettingsApplicationName()).fileName(),
                                QDir::homePath() + QStringLiteral("/.qttest/config/Zevra/") + name,
                                QDir::homePath() + QStringLiteral("/.config/Zevra/") + name}) {
        const QString held = QSettings(file, QSettings::NativeFormat).value(kMarkKey).toString();
        EXPECT_NE(held, first) << file.toStdString();
        EXPECT_NE(held, second) << file.toStdString();
    }
}
