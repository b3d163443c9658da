#pragma once
// Probe of a media file's video stream through the codec library, without keeping a decoder.

#include <cstdint>
#include <string>

struct CodecProbeResult
{
    int width = 0;
    int height = 0;
    double frameRate = 0.0;       // of the pictures (see codecStreamTiming)
    int64_t frameCount = 0;       // frame slots of the pictures (see codecStreamTiming)
    double durationSeconds = 0.0; // of the stream, else of the container
    uint32_t codecTag = 0;        // container tag, else the codec's usual tag
    bool makerMarks = false;      // the camera maker's name in the container's tags
    std::string timecode;         // "timecode" tag of the stream or the container, if any
};

// False when the file cannot be opened or has no video stream of that index (counted among
// the video streams only).
bool codecProbeFile(const std::string& path, int videoIndex, CodecProbeResult& result);

// Whether the file starts as a container the codec library reads does (judged from its first
// megabyte, not from its name, with more certainty than the library's retry threshold): false
// for a text, random bytes, an empty file or one that cannot be opened.
bool codecFormatKnown(const std::string& path);
