#pragma once
// Inside the codec layer: the frame count and frame rate of a video stream as its pictures' times
// give them.

#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;

struct CodecStreamTiming
{
    int64_t frames = 0; // 0 when unknown
    int rateNum = 0;    // frame rate as a fraction; 0 when unknown
    int rateDen = 1;
    // The pictures' times in presentation order (of a scanned stream; empty when its pictures
    // follow each other at the rate from its start).
    std::vector<int64_t> times;
    // The samples an MP4 or QuickTime file's tables list when part of their data lies beyond the
    // file's end (a recording cut off, a copy cut short): frames then counts those it holds. 0
    // for a whole file.
    int64_t listed = 0;
};

// The stream's frames and frame rate. The sample tables of MP4 and QuickTime files are taken as
// they are (their counts and rates are those of the samples) when every sample's data lies whole
// inside the file; the pictures of a cut one, and of a fragmented one (whose movie atom lists no
// samples), are those of its packets whose data lie whole inside it, read as below. For every
// other container, whose
// header figures may be those of its muxer's clock rather than of the pictures (AVI's frame
// count and rate with reordered frames, none in an MPEG program stream), the pictures are those
// of the AVI index's chunks that hold one, else of the stream's packets of the file at path, read
// once in a demuxer of their own (at most kCodecScanPackets of them, the rest then estimated from
// the stream's duration):
// the count is that of the pictures' distinct times (an empty AVI chunk, a dropped frame, is no
// picture), the rate the usual step between them (the stream's own rate when it agrees).
CodecStreamTiming codecStreamTiming(AVFormatContext* ctx, int streamIndex, const std::string& path);

constexpr int64_t kCodecScanPackets = int64_t(1) << 22;
