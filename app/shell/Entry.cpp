#include "shell/Entry.h"

#include "shell/Application.h"
#include "shell/CrashHandler.h"

#include "VideoKernel.h"
#include "ZDesktopServices.h"
#include "ZAppVersion.h"
#include "ZException.h"
#include "ZSettingsManager.h"
#include "ZTermination.h"
#include "ZVersion.h"
#include "ZVideo.h"
#include "ZuiDialogSeam.h"
#include "ZuiInitialize.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>

#include <omp.h>
#include <pmmintrin.h>
#include <xmmintrin.h>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

// ---- crash glue --------------------------------------------------------------------------
// The crash handler (dump and reporter) is installed and fed here, and only here.
void installCrashGlue(const QString& product, const QString& version, const QString& locale, const QString& user,
                      int dumpType)
{
    installCrashHandler(defaultCrashDumpFolder(), product, version, locale, user, dumpType);
}

QString& storedCrashReportMessage()
{
    static QString message;
    return message;
}

void storeCrashReportMessage(const QString& message)
{
    storedCrashReportMessage() = message;
    setCrashReportMessage(message);
}

void removeCrashGlue()
{
    removeCrashHandler();
}
// ------------------------------------------------------------------------------------------

// ---- test seam of the program as a process -----------------------------------------------
// With ZEVRA_TEST_FAIL_KERNEL_START="message|location" set, the kernels' start raises that
// ZException before starting anything, and every message box is answered OK at once and
// written to the standard error as "message box: <parent>|<icon>|<title>|<text>|<buttons>".
const char* const kFailKernelStart = "ZEVRA_TEST_FAIL_KERNEL_START";

void installTestSeam()
{
    if (!qEnvironmentVariableIsSet(kFailKernelStart))
        return;
    zui::setMessageBoxHandler([](const zui::MessageBoxRequest& r) {
        std::fprintf(stderr, "message box: %s|%d|%s|%s|%d\n", r.parent ? "parent" : "none", int(r.icon),
                     r.title.toUtf8().constData(), r.text.toUtf8().constData(), int(r.buttons));
        std::fflush(stderr);
        return QMessageBox::Ok;
    });
}

void failKernelStartWhenAsked()
{
    if (!qEnvironmentVariableIsSet(kFailKernelStart))
        return;
    const QString failure = qEnvironmentVariable(kFailKernelStart);
    throw ZException(failure.section(QLatin1Char('|'), 0, 0), failure.section(QLatin1Char('|'), 1));
}
// ------------------------------------------------------------------------------------------

QString programFolder(const char* argv0)
{
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!self.isEmpty())
        return QFileInfo(self).absolutePath();
    return QFileInfo(QString::fromLocal8Bit(argv0)).absolutePath();
}

} // namespace

QString forwardedMessage(const QStringList& argumentsAfterProgram)
{
    QString message;
    for (const QString& argument : argumentsAfterProgram)
        message += QStringLiteral("\"%1\"").arg(argument);
    return message;
}

bool isBatchCommandLine(const QStringList& argumentsAfterProgram)
{
    return argumentsAfterProgram.value(0) == QLatin1String("-batch");
}

QStringList absoluteCommandLine(const QStringList& argumentsAfterProgram, const QString& startFolder)
{
    const QDir start(startFolder);
    QStringList absolute;
    for (const QString& argument : argumentsAfterProgram) {
        if (argument.isEmpty() || argument == QLatin1String("-batch"))
            absolute << argument;
        else
            absolute << QDir::cleanPath(start.absoluteFilePath(argument));
    }
    return absolute;
}

QString crashTextOfCurrentException()
{
    try {
        throw;
    } catch (const ZException& e) {
        return QStringLiteral("%1 [%2]").arg(e.message(), e.location());
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown exception");
    }
}

void startKernelsGuarded(const std::function<void()>& start)
{
    try {
        start();
    } catch (const ZException& e) {
        zui::MessageBoxRequest box;
        box.icon = QMessageBox::Critical;
        box.title = QObject::tr("Can not initialize application");
        box.text = e.message();
        box.buttons = QMessageBox::Ok;
        zui::messageBox(box);
        throw ZException(e);
    }
}

int runGuarded(const std::function<int()>& body)
{
    try {
        return body();
    } catch (...) {
        storeCrashReportMessage(crashTextOfCurrentException());
        throw;
    }
}

QString lastCrashReportMessage()
{
    return storedCrashReportMessage();
}

int dorazadMain(int argc, char** argv)
{
    // 1. Denormals flushed and treated as zero; threads made later inherit it.
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
    // 2. The OpenMP runtime.
    omp_set_dynamic(0);
    (void)omp_get_max_threads();
    // 3.-5. Environment and Qt attributes before the application object exists.
    qputenv("QT_AUTO_SCREEN_SCALE_FACTOR", "1");
    QCoreApplication::setAttribute(Qt::AA_X11InitThreads);
    if (globalSettingsManager().getBool(QStringLiteral("application/gpuEnabled"), true))
        QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL);
    else
        QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);

    int status = 0;
    {
        // 6.-9.
        auto app = std::make_unique<Application>(applicationInstanceId(), argc, argv);
        // Paths on the command line are the user's, read against the folder the program was
        // started in; the program's own resources are read against its folder from here on.
        const QStringList rest = absoluteCommandLine(app->arguments().mid(1), QDir::currentPath());
        app->commandLine = QStringList{app->arguments().value(0)} + rest;
        QDir::setCurrent(programFolder(argv[0]));
        auto locale = std::make_unique<QLocale>(globalSettingsManager().getString(QStringLiteral("application/language"), QString()));
        installCrashGlue(applicationProductName(), applicationVersionText(), locale->name(),
                         globalSettingsManager().getString(QStringLiteral("application/user"), QString()),
                         globalSettingsManager().getInt(QStringLiteral("application/dump_type"), 0));
        installTestSeam();
        status = runGuarded([&] {
            if (app->isRunning()) {
                // Second start: hand the command line over and stop.
                app->sendMessage(forwardedMessage(rest), 5000);
                return 0;
            }
            // From here SIGTERM and SIGINT end the program in order (Application::startup
            // watches for them); before, and in a second start, they end it at once.
            installTerminationHandler();
            const ZVersion version(applicationVersionText());
            const QString title = applicationProductName() + QLatin1Char(' ') + version.toString();
            startKernelsGuarded([&] {
                failKernelStartWhenAsked();
                initVideoKernel(title, applicationVersionText());
                initVideoLibraries();
                zuiInitialize();
            });
            // What the desktop is handed is opened by the program's own opener, which hears
            // when nothing here opens it.
            ZDesktopServices::installOpener();
            app->startup();
            const int result = app->exitStatus(app->exec());
            app->shutdown();
            zuiUnloadResources();
            releaseVideoLibraries();
            stopVideoKernel();
            return result;
        });
        // 12. Common end.
        locale.reset();
        app.reset();
        removeCrashGlue();
        removeTerminationHandler();
    }
    return status;
}
