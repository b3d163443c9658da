/*
 * Copies four of the player's options between a LibVlcSettings record and the settings store.
 * load() and save() share the key constants, so a renamed key has to change for both at once.
 */
#include "players/LibVlcSettings.h"

#include "KernelSettingsWriter.h"
#include "ZSettingsManager.h"

LibVlcSettings* globalLibVlcSettings = nullptr;

namespace {
const QString HardwareKey = QStringLiteral("vlc/hardwareDecoding");
const QString AudioKey = QStringLiteral("vlc/disableAudio");
const QString ArgumentsKey = QStringLiteral("vlc/customInstanceArguments");
const QString OptionsKey = QStringLiteral("vlc/customMediaOptions");
} // namespace

void LibVlcSettings::load(const ZSettingsManager& settings)
{
    *this = globalLibVlcSettings ? LibVlcSettings(*globalLibVlcSettings) : LibVlcSettings();
    hardwareDecoding = settings.getBool(HardwareKey, hardwareDecoding);
    disableAudio = settings.getBool(AudioKey, disableAudio);
    customInstanceArguments = settings.getString(ArgumentsKey, customInstanceArguments);
    customMediaOptions = settings.getString(OptionsKey, customMediaOptions);
}

// The flag useCustomInstanceArguments is not written, so after a save and a load it comes from the
// global record, or is false without one.
void LibVlcSettings::save(KernelSettingsWriter& writer) const
{
    writer.setValue(HardwareKey, hardwareDecoding);
    writer.setValue(AudioKey, disableAudio);
    writer.setValue(ArgumentsKey, customInstanceArguments);
    writer.setValue(OptionsKey, customMediaOptions);
}
