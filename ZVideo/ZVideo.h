#pragma once
// Start and end of the video library: the libvlc plug-in folder, the library's resources, the
// image I/O library, the codec layer and its presets, and the process-wide records the encoders,
// players and synchronisation read. The application's main routine starts the library once
// after the video kernel and releases it at shut-down; it loads the saved values into the records
// after the start and saves them before the release.

#include "ZCodecLibrary.h"

#include <vector>

class VideoOutputRules;

// The output rules new projects start from; made by initVideoLibraries, null otherwise.
extern VideoOutputRules* defaultVideoOutputRules;

// True between a completed initVideoLibraries and the next releaseVideoLibraries.
bool videoLibrariesReady();

// Fills the codec layer's preset list (userCodecPresetList) with the layer's presets, then
// removes the leftovers of earlier runs from the temporary folders.
void loadCodecPresetList();

// The codec components start-up checks for (libx264, aac, the H.264 decoder); callers may change
// the list before the start.
std::vector<CodecComponent>& videoLibraryRequiredCodecs();

// Does nothing when the library is started. Sets VLC_PLUGIN_PATH to "vlc/plugins" (replacing any
// value), registers the library's resources, takes one image I/O reference, makes the libvlc
// settings, checks the codec components (a missing one ends the process with a fatal message),
// loads the codec presets and makes the preset list, the default output rules, the audio
// synchronisation settings and the H.264 writer settings. An exception of the preset load passes
// to the caller, leaving the library not started (the image I/O reference it took is dropped).
void initVideoLibraries();
// Undoes initVideoLibraries: drops the image I/O reference the start took and deletes the
// records. Does nothing when the library is not started.
void releaseVideoLibraries();
