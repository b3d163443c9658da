/*
 * Layers stored values over inherited ones: the record first copies the process-wide one, then
 * each key's stored value replaces the member it belongs to.
 */
#include "encode/H264MovSettings.h"

#include "ZSettingsManager.h"

H264MovSettings* globalH264MovSettings = nullptr;

void H264MovSettings::load(const ZSettingsManager& settings)
{
    // The self check lets the process-wide record load itself, with its own current values as the
    // defaults.
    if (globalH264MovSettings && globalH264MovSettings != this)
        *this = *globalH264MovSettings;
    videoBufferSize = settings.getInt(QStringLiteral("h264MOV/videoBufferSize"), videoBufferSize);
    videoChunkSize = settings.getInt(QStringLiteral("h264MOV/videoChunkSize"), videoChunkSize);
    audioBufferSize = settings.getInt(QStringLiteral("h264MOV/audioBufferSize"), audioBufferSize);
    audioChunkSize = settings.getInt(QStringLiteral("h264MOV/audioChunkSize"), audioChunkSize);
    setAsMp4Default = settings.getBool(QStringLiteral("h264MOV/setAsMp4Default"), setAsMp4Default);
}

void H264MovSettings::save(KernelSettingsWriter&) const {}
