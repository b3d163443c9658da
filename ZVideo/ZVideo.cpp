/*
 * Starts and stops the video library around one shared LibraryState, whose two flags tell a
 * finished start from one that so far holds only the image I/O reference. initVideoLibraries takes
 * that reference, checks the codecs, fills the preset lists and makes the records behind the
 * global pointers. dropRecords takes the records down again, both for a failed preset load and for
 * releaseVideoLibraries. Nothing here takes a lock, so start and release must not overlap.
 */
#include "ZVideo.h"

#include "ZImageLibrary.h"
#include "ZTempFolderManager.h"
#include "decode/ZVideoSyncDatas.h"
#include "encode/H264MovSettings.h"
#include "encode/VideoEncoderPreset.h"
#include "encode/VideoOutputRules.h"
#include "players/LibVlcSettings.h"

#include "ZCodecPresets.h"

#include <QString>
#include <QtGlobal>

VideoOutputRules* defaultVideoOutputRules = nullptr;

// Outside any namespace: the resource initialiser is a global function.
static void registerVideoResources()
{
    Q_INIT_RESOURCE(ZVideo);
}

namespace {

struct LibraryState
{
    bool ready = false;
    bool imageIOTaken = false;
};

LibraryState& state()
{
    static LibraryState s;
    return s;
}

// Also runs after a start that failed part-way: deleting a null pointer does nothing, and the
// pointers go back to null so that the next start makes new records.
void dropRecords()
{
    delete globalLibVlcSettings;
    globalLibVlcSettings = nullptr;
    videoEncoderPresetList().clear();
    delete defaultVideoOutputRules;
    defaultVideoOutputRules = nullptr;
    globalAudioSyncSettings = ZVideoSyncDatas();
    delete globalH264MovSettings;
    globalH264MovSettings = nullptr;
}

void checkCodecComponents()
{
    const std::vector<std::string> missing = missingCodecComponents(videoLibraryRequiredCodecs());
    if (missing.empty())
        return;
    QString names;
    for (const std::string& name : missing)
        names += (names.isEmpty() ? QString() : QStringLiteral(", ")) + QString::fromStdString(name);
    qCritical("The codec library lacks: %s", qPrintable(names));
    qFatal("McRegistry::scanFolder() failed");
}

} // namespace

bool videoLibrariesReady()
{
    return state().ready;
}

std::vector<CodecComponent>& videoLibraryRequiredCodecs()
{
    static std::vector<CodecComponent> components = requiredCodecComponents();
    return components;
}

void loadCodecPresetList()
{
    CodecPresetList& list = userCodecPresetList();
    for (const CodecPreset& preset : codecPresets())
        list.append(preset);
    ZTempFolderManager::instance()->cleanup();
}

void initVideoLibraries()
{
    LibraryState& s = state();
    if (s.ready)
        return;
    qputenv("VLC_PLUGIN_PATH", QByteArrayLiteral("vlc/plugins"));
    registerVideoResources();
    initImageIO();
    s.imageIOTaken = true;
    if (!globalLibVlcSettings)
        globalLibVlcSettings = new LibVlcSettings;
    checkCodecComponents();
    try {
        // loadCodecPresetList appends, so entries already in the list would otherwise stand beside
        // the new ones.
        userCodecPresetList().clear();
        loadCodecPresetList();
        videoEncoderPresetList() = builtinVideoEncoderPresets();
    } catch (...) {
        dropRecords();
        userCodecPresetList().clear();
        exitImageIO();
        s.imageIOTaken = false;
        throw;
    }
    defaultVideoOutputRules = new VideoOutputRules;
    globalAudioSyncSettings = ZVideoSyncDatas();
    globalH264MovSettings = new H264MovSettings;
    // Set last, so an exception from a step above leaves videoLibrariesReady false.
    s.ready = true;
}

void releaseVideoLibraries()
{
    LibraryState& s = state();
    // Looked at before ready, because an exception ahead of the try block leaves the reference
    // held although the start never finished.
    if (s.imageIOTaken) {
        exitImageIO();
        s.imageIOTaken = false;
    }
    if (!s.ready)
        return;
    dropRecords();
    userCodecPresetList().clear();
    s.ready = false;
}
