#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <unistd.h>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Names the private folder of the test process that started this one (a death test run again,
// a child copy of the test program); a process started by CTest has none.
constexpr char kFoldersVariable[] = "ZEVRA_TEST_FOLDERS";

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
#ifdef ZEVRA_GL_TEST_MAIN
        // The OpenGL tests need windows with real surfaces: the X display when one is there
        // (offscreen surfaces report no depth or stencil buffer).
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
#else
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    }
    // Qt warns on stderr without a runtime folder; death tests compare stderr exactly. The
    // process makes its own (owner-only) and removes it when it ends; its children inherit it.
    std::unique_ptr<QTemporaryDir> runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        runtime = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/zevra-test-runtime-XXXXXX"));
        if (!runtime->isValid())
            return 1;
        QFile::setPermissions(runtime->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
    }
    // Settings, data and cache go to folders of this process, never to the user's own nor to a
    // folder that test processes running at the same time share: every settings store (the
    // program's fixed-name one too), the analytics store and the standard locations follow the
    // XDG variables set here, and so do the programs the tests start. Children of a test
    // process use its folders. The folder goes when the process ends; it is a static so that
    // it outlives the settings stores, which write what is pending when they are destroyed.
    static std::unique_ptr<QTemporaryDir> ownFolders;
    QString folders = qEnvironmentVariable(kFoldersVariable);
    if (folders.isEmpty() || !QFileInfo(folders).isDir()) {
        ownFolders = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/zevra-test-home-XXXXXX"));
        if (!ownFolders->isValid())
            return 1;
        folders = ownFolders->path();
        qputenv(kFoldersVariable, QFile::encodeName(folders));
    }
    const QDir root(folders);
    const struct
    {
        const char* variable;
        const char* folder;
    } locations[] = {{"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"}};
    for (const auto& l : locations) {
        const QString path = root.filePath(QLatin1String(l.folder));
        if (!QDir().mkpath(path))
            return 1;
        qputenv(l.variable, QFile::encodeName(path));
    }
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("ZevraTests"));
    // One application-data folder per test process, also beside its children: the analytics
    // store the kernel context opens there is locked exclusively by its process.
    QCoreApplication::setApplicationName(QStringLiteral("zevra-tests-%1").arg(QCoreApplication::applicationPid()));
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const int result = RUN_ALL_TESTS();
    QDir(dataFolder).removeRecursively();
    return result;
}
