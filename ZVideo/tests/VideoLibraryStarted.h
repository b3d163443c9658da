#pragma once
// Starts the video library (codec presets, encoder presets, process-wide records) for the
// lifetime of a test and releases it afterwards.

#include "ZVideo.h"

struct VideoLibraryStarted
{
    VideoLibraryStarted() { initVideoLibraries(); }
    ~VideoLibraryStarted() { releaseVideoLibraries(); }
    VideoLibraryStarted(const VideoLibraryStarted&) = delete;
    VideoLibraryStarted& operator=(const VideoLibraryStarted&) = delete;
};
