#pragma once
// The frame count and frame rate of a video stream as its pictures' times give them (inside the
// codec layer), and the fraction a frame rate given as a number is taken as (by the encoders and
// the render above it too).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct AVFormatContext;

struct CodecStreamTiming
{
    int64_t frames = 0; // 0 when unknown
    int rateNum = 0;    // frame rate as a fraction; 0 when unknown
    int rateDen = 1;
    // The samples an MP4 or QuickTime file's tables list when part of their data lies beyond the
    // file's end (a recording cut off, a copy cut short): frames then counts those it holds. 0
    // for a whole file.
    int64_t listed = 0;
};

// The rate and frame slots of a clip whose pictures have the given times (sorted, distinct, in
// ticks of timeBaseNum / timeBaseDen): the rate is that of the step most of its frames last, one
// of headerRates (num, den pairs, tried in order) where its step is that one within the rounding
// of the time base, else the step's own; the frames are the slots at that rate from the first
// picture's time to the last one's, a picture taking the slot nearest its time. A gap in the
// times (a dropped frame, a pause) keeps its slots, frames a few ticks off their step (a join of
// clips) keep theirs. False, nothing changed, for fewer than two times or no usable step.
bool codecFrameSlots(const std::vector<int64_t>& times, int timeBaseNum, int timeBaseDen,
                     const std::vector<std::pair<int, int>>& headerRates, CodecStreamTiming& timing);

// The stream's frames and frame rate. The sample tables of MP4 and QuickTime files give them
// (the count of their samples, the rate of the step most of them last) when every sample's data
// lies whole inside the file; the pictures of a cut one, and of a fragmented one (whose movie
// atom lists no samples), are those of its packets whose data lie whole inside it, up to the
// first picture it lacks, read as below. For every other container, whose
// header figures may be those of its muxer's clock rather than of the pictures (AVI's frame
// count and rate with reordered frames, none in an MPEG program stream), the pictures are those
// of the AVI index's chunks that hold one, else of the stream's packets of the file at path, read
// once in a demuxer of their own (at most kCodecScanPackets of them, the rest then estimated from
// the stream's duration):
// the count is that of the frame slots their distinct times cover (an empty AVI chunk, a dropped
// frame, shows the picture before it), the rate that of the usual step between them (the
// stream's own rate when it agrees; see codecFrameSlots). An MP4 or QuickTime file whose samples
// do not all last one step takes its rate and slots from its samples' presentation times the
// same way, without the header's rates. The slots of times with gaps stop at the length the
// file gives (never below the pictures' count); no count passes INT32_MAX.
CodecStreamTiming codecStreamTiming(AVFormatContext* ctx, int streamIndex, const std::string& path);

// A frame rate as a fraction num / den: the NTSC rates (k x 1000 / 1001, within a thousandth)
// exactly, others in thousandths.
void codecRateFraction(double fps, int64_t* num, int64_t* den);

constexpr int64_t kCodecScanPackets = int64_t(1) << 22;
