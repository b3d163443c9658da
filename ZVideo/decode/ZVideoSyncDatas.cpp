/*
 * Moves the two durations between memory and stored settings. Both load routes wrap their source
 * in a reader and pass it to read, so they treat missing keys alike.
 */
#include "decode/ZVideoSyncDatas.h"

#include "KernelSettingsReader.h"
#include "KernelSettingsWriter.h"

namespace {
// Loading and saving share these keys; renaming one would make values already stored under it fall
// back to the default.
const QString kSearchKey = QStringLiteral("video/audioSync/searchDuration");
const QString kMatchKey = QStringLiteral("video/audioSync/matchDuration");
} // namespace

ZVideoSyncDatas globalAudioSyncSettings;

void ZVideoSyncDatas::read(KernelSettingsReader& reader)
{
    *this = ZVideoSyncDatas();
    searchDuration = reader.getInt(kSearchKey, searchDuration);
    matchDuration = reader.getInt(kMatchKey, matchDuration);
}

void ZVideoSyncDatas::loadSettings(ZSettingsManager& manager)
{
    ZSRFromZSettingsManager reader(manager);
    read(reader);
}

void ZVideoSyncDatas::loadFromHash(const QHash<QString, QVariant>& hash)
{
    ZSRFromQHash reader(hash);
    read(reader);
}

void ZVideoSyncDatas::saveSettings(KernelSettingsWriter& writer) const
{
    writer.setValue(kSearchKey, QVariant(int(searchDuration)));
    writer.setValue(kMatchKey, QVariant(int(matchDuration)));
}
