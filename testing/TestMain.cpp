#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <unistd.h>
#include <gtest/gtest.h>

#include <memory>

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
    // Settings and data locations go to ~/.qttest, never to the user's own folders.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("ZevraTests"));
    // One application-data folder per test process: the analytics store the kernel context
    // opens there is locked exclusively by its process. The folder (and the settings file of
    // the application name, if one was written) goes when the process ends.
    QCoreApplication::setApplicationName(QStringLiteral("zevra-tests-%1").arg(QCoreApplication::applicationPid()));
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir(dataFolder).removeRecursively(); // left by an earlier process with the same id
    const int result = RUN_ALL_TESTS();
    QDir(dataFolder).removeRecursively();
    QFile::remove(QSettings().fileName());
    return result;
}
