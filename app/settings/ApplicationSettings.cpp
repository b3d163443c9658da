/*
 * Holds the application-wide preferences and moves them between memory and a settings store.
 * reset() fills in the built-in defaults, load() overlays whatever the store has, and save() hands
 * the persistent values to a writer under the same keys load() reads. A value missing from the
 * store keeps what the object held before the read, so load() depends on the members being set
 * beforehand, by reset() or by the shared global instance.
 */
#include "settings/ApplicationSettings.h"

#include "KernelSettingsWriter.h"
#include "ZSettingsManager.h"
#include "ZSystemInfo.h"

#include <QDir>
#include <QLocale>
#include <QStandardPaths>
#include <QVariant>

// Null until assigned elsewhere. While it is set, load() on any other instance starts from a copy
// of it.
ApplicationSettings* globalApplicationSettings = nullptr;

namespace {

// These keys are shared by load() and save(). Changing the text of one orphans the value already
// stored under it, and the setting then falls back as if it had never been saved.
const QString kTempFolders = QStringLiteral("application/tempFolders");
const QString kLanguage = QStringLiteral("application/language");
const QString kTheme = QStringLiteral("application/theme");
const QString kCpu = QStringLiteral("application/cpu");
const QString kSystemDialog = QStringLiteral("application/systemDialog");
const QString kAlwaysCheckBeta = QStringLiteral("application/alwaysCheckBeta");
const QString kDisplayMotion = QStringLiteral("application/displayMotion");
const QString kPreviewSize = QStringLiteral("application/previewSize");
const QString kEditPanoCutMode = QStringLiteral("application/editPanoCutMode");
const QString kShowVmgVersion = QStringLiteral("application/showVmgVersion");
const QString kMaxRenderSize = QStringLiteral("application/maxRenderSize");
const QString kDataLocation = QStringLiteral("application/dataLocation");
const QString kHistoryLimit = QStringLiteral("application/historyLimit");
const QString kSyncUpdates = QStringLiteral("application/syncUpdates");
const QString kSoundEnable = QStringLiteral("application/soundRenderDoneEnable");
const QString kSoundFile = QStringLiteral("application/soundRenderDoneFullFilename");
const QString kDisableUsage = QStringLiteral("application/disableUsageStatistics");

// A stored integer; the current value when the key is absent, 0 when the stored value is not a
// number.
int readInt(ZSettingsManager& s, const QString& key, int current)
{
    // The contains() test keeps an absent key apart from unreadable text, since toInt() gives 0
    // for both. With current = 1024, no key returns 1024, "2048" returns 2048 and "abc" returns 0.
    return s.contains(key) ? s.getString(key, QString()).toInt() : current;
}

} // namespace

void ApplicationSettings::reset()
{
    tempFolders = QStringList{QDir::tempPath()};
    language = QLocale::system().name();
    cpu = ZSystemInfo::physicalCoreCount();
    theme = QStringLiteral("style_sheet.qss");
    systemDialog = true;
    alwaysCheckBeta = false;
    displayMotion = true;
    previewSize = 1024;
    editPanoCutMode = true;
    showVmgVersion = true;
    maxRenderSize = 16384;
    // Qt builds this path from the organization and application names, so they must be set before
    // reset() runs.
    dataLocation = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    historyLimit = 20;
    syncUpdates = false;
    // The three GPU members have no key: load() and save() skip them, and they change here or
    // through the whole-object copy in load().
    gpuProperties.clear();
    gpuMissingFeatures.clear();
    gpuRenderer.clear();
    soundRenderDoneEnable = true;
    soundRenderDoneFullFilename.clear();
    disableUsageStatistics = false;
}

void ApplicationSettings::load(ZSettingsManager& s)
{
    // The copy must come before the reads, because each read passes the member's present value as
    // its fallback. Doing it later would overwrite the stored values just read.
    if (globalApplicationSettings && globalApplicationSettings != this)
        *this = *globalApplicationSettings;
    tempFolders = s.getStringList(kTempFolders, tempFolders);
    language = s.getString(kLanguage, language);
    theme = s.getString(kTheme, theme);
    cpu = readInt(s, kCpu, cpu);
    systemDialog = s.getBool(kSystemDialog, systemDialog);
    alwaysCheckBeta = s.getBool(kAlwaysCheckBeta, alwaysCheckBeta);
    displayMotion = s.getBool(kDisplayMotion, displayMotion);
    previewSize = readInt(s, kPreviewSize, previewSize);
    editPanoCutMode = s.getBool(kEditPanoCutMode, editPanoCutMode);
    showVmgVersion = s.getBool(kShowVmgVersion, showVmgVersion);
    maxRenderSize = readInt(s, kMaxRenderSize, maxRenderSize);
    dataLocation = s.getString(kDataLocation, dataLocation);
    // Text that is not a decimal number reads as 0 (no undo limit).
    historyLimit = s.getString(kHistoryLimit, QString::number(historyLimit)).toInt();
    syncUpdates = s.getBool(kSyncUpdates, syncUpdates);
    soundRenderDoneEnable = s.getBool(kSoundEnable, soundRenderDoneEnable);
    soundRenderDoneFullFilename = s.getString(kSoundFile, soundRenderDoneFullFilename);
    disableUsageStatistics = s.getBool(kDisableUsage, disableUsageStatistics);
}

void ApplicationSettings::save(KernelSettingsWriter& w) const
{
    // Values are written even when they equal the defaults, so a later load() finds these keys and
    // no longer picks up changed defaults for them.
    w.setValue(kTempFolders, QVariant(tempFolders));
    w.setValue(kLanguage, QVariant(language));
    w.setValue(kTheme, QVariant(theme));
    w.setValue(kCpu, QVariant(cpu));
    w.setValue(kSystemDialog, QVariant(systemDialog));
    w.setValue(kAlwaysCheckBeta, QVariant(alwaysCheckBeta));
    w.setValue(kDisplayMotion, QVariant(displayMotion));
    w.setValue(kPreviewSize, QVariant(previewSize));
    w.setValue(kEditPanoCutMode, QVariant(editPanoCutMode));
    w.setValue(kShowVmgVersion, QVariant(showVmgVersion));
    w.setValue(kMaxRenderSize, QVariant(maxRenderSize));
    w.setValue(kDataLocation, QVariant(dataLocation));
    w.setValue(kHistoryLimit, QVariant(historyLimit));
    w.setValue(kSyncUpdates, QVariant(syncUpdates));
    w.setValue(kSoundEnable, QVariant(soundRenderDoneEnable));
    w.setValue(kSoundFile, QVariant(soundRenderDoneFullFilename));
    w.setValue(kDisableUsage, QVariant(disableUsageStatistics));
}
