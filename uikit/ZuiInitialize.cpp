/*
 * Keeps the kit's start-up state in three file-level variables without locking. Start-up registers
 * the built-in resources and creates the option record; shut-down frees that record and drops the
 * external resource file. Loading that file is a separate step with its own flag, since it may
 * fail or never be asked for.
 */
#include "ZuiInitialize.h"

#include <QCoreApplication>
#include <QDir>
#include <QResource>
#include <QtGlobal>

namespace {

struct ZuiOptions
{
    bool useSystemFileDialog = true;
};

bool g_initialized = false;
ZuiOptions* g_options = nullptr;
bool g_externalResourcesRegistered = false;

QString externalResourcePath()
{
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("closure-library.rcc"));
}

} // namespace

// Stands outside the unnamed namespace because Q_INIT_RESOURCE does not work inside one.
static void registerKitBundle()
{
    Q_INIT_RESOURCE(uikit);
    Q_INIT_RESOURCE(ZuiTranslations);
    Q_INIT_RESOURCE(ZuiQml);
}

void zuiInitialize()
{
    if (g_initialized)
        return;
    registerKitBundle();
    g_options = new ZuiOptions;
    // Makes a path such as "UI:name.png" resolve to ":/UI/name.png"; any earlier list for this
    // prefix is replaced.
    QDir::setSearchPaths(QStringLiteral("UI"), {QStringLiteral(":/UI")});
    g_initialized = true;
}

void zuiUnloadResources()
{
    if (!g_initialized)
        return;
    delete g_options;
    g_initialized = false;
    // Cleared so that zuiFileDialogOptions falls back to its default instead of reading freed
    // memory.
    g_options = nullptr;
    if (g_externalResourcesRegistered) {
        // Qt matches the path and root given at registration, so both calls take them from the
        // same place.
        QResource::unregisterResource(externalResourcePath(), QString());
        g_externalResourcesRegistered = false;
    }
}

void zuiLoadResources()
{
    if (g_externalResourcesRegistered)
        return;
    if (QResource::registerResource(externalResourcePath(), QString()))
        g_externalResourcesRegistered = true;
    else
        qCritical("Cannot load closure-library.rcc file needed by ZUI");
}

bool zuiIsInitialized()
{
    return g_initialized;
}

QFileDialog::Options zuiFileDialogOptions()
{
    // Before the kit starts (or after it ends): the default, the system's dialog.
    if (!g_options)
        return QFileDialog::Options();
    return g_options->useSystemFileDialog ? QFileDialog::Options() : QFileDialog::Options(QFileDialog::DontUseNativeDialog);
}

void zuiSetUseSystemDialog(bool useSystemDialog)
{
    g_options->useSystemFileDialog = useSystemDialog;
}
