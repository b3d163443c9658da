#pragma once
// The settings of both synchronisation methods, in milliseconds: searchDuration is the
// half-width of the range of corrections searched around the current offsets (and, for the
// motion-based method, how far before and after the position the analysed stretch reaches);
// matchDuration is the length of the central stretch of every clip's sound window compared in
// full at every lag.
//
// One process-wide instance, globalAudioSyncSettings, holds the defaults until the application
// loads it from its settings; every synchronisation copies it when it is built.

#include <QHash>
#include <QString>
#include <QVariant>

class KernelSettingsReader;
class KernelSettingsWriter;
class ZSettingsManager;

class ZVideoSyncDatas
{
public:
    static constexpr int kDefaultSearchDuration = 15000;
    static constexpr int kDefaultMatchDuration = 3000;

    ZVideoSyncDatas() = default;

    // Back to the defaults, then the two keys with the defaults as fallback.
    void read(KernelSettingsReader& reader);
    void loadSettings(ZSettingsManager& manager);
    void loadFromHash(const QHash<QString, QVariant>& hash);
    // "video/audioSync/searchDuration" then "video/audioSync/matchDuration", as ints.
    void saveSettings(KernelSettingsWriter& writer) const;

    int searchDuration = kDefaultSearchDuration;
    int matchDuration = kDefaultMatchDuration;
};

extern ZVideoSyncDatas globalAudioSyncSettings;
