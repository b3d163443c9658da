#pragma once
// Inside the codec layer: the frame count of a stream as the container indexes it.

#include <cstdint>
#include <string>

struct AVFormatContext;

// The stream's frame count from the container's tables (sample tables, header frame counts);
// when the container gives none, the stream's packets of the file at path are counted in one
// pass of a demuxer of its own. 0 when unknown.
int64_t codecIndexedFrameCount(AVFormatContext* ctx, int streamIndex, const std::string& path);
