#pragma once
// A decode pipe over one media file: its video streams decode frame by frame into a CodecFrame,
// its audio streams read as interleaved signed 16-bit samples into a PcmBuffer. Video and
// audio keep positions of their own (each reads the file through its own demuxer).
//
// Decoded pictures arrive in these formats: 4:2:0 planar video as "I420" with full-range
// samples (TV-range sources are expanded), packed 4:2:2 as "YUY2" or "UYVY", BGRA as "BGRA",
// 24-bit BGR and RGB as "BGR3" and "RGB3"; every other format is converted to "I420" (YUV
// formats) or "BGR3" (RGB, palette and grey formats).
//
// Frames are the slots of the stream's pictures at its rate (the step most of its frames last,
// see codecStreamTiming; an AVI file's index is taken for them only when the file carries it
// whole), numbered from 0 by their times: frame 0 is the first picture, whatever start time the
// container gives, and frame n shows the last picture whose time is nearest the slot n frames
// after it or an earlier one, so that a clip with dropped frames or a gap in its times keeps its
// place and its length (a slot without a picture of its own shows the one before, the later of
// two pictures of one slot is shown). Seeks are exact: the pipe goes back to a key frame at or
// before the target, decodes from it (never from a picture that needs earlier ones) up to the
// target. Decoding the next frame never seeks.
//
// Status values are 0 for success, else a negative error code whose text errorText() gives.
// One pipe is used by one thread at a time.

#include "ZCodecFrame.h"

#include <cstdint>
#include <memory>
#include <string>

class CodecDecodePipe
{
public:
    // Opens the file. restrictedDecoder limits decoding to the library's own MPEG-family
    // decoders (MPEG-1/2, MPEG-4 Part 2, H.264), as the cameras' proxy files need. Null when
    // the file cannot be opened, with the reason in *error when given.
    static std::unique_ptr<CodecDecodePipe> create(const std::string& path, bool restrictedDecoder,
                                                   std::string* error = nullptr);
    ~CodecDecodePipe();
    CodecDecodePipe(const CodecDecodePipe&) = delete;
    CodecDecodePipe& operator=(const CodecDecodePipe&) = delete;

    bool restrictedDecoder() const;
    const std::string& errorText() const;

    // ---- video ----
    int videoStreamCount() const;
    // Opens the decoder of video stream `stream` (among the video streams) and positions at
    // frame 0.
    int selectVideoStream(int stream);
    // Positions at `frame`: the next decodeNextFrame gives exactly that frame. mode is kept
    // for callers that pass one; every seek is exact. A negative frame is refused.
    int seek(int64_t frame, int mode);
    // Decodes the next frame (or the frame a seek positioned at) into frame(). A frame at or
    // beyond frameCount() gives AVERROR_EOF's status.
    int decodeNextFrame();
    // The frame the selected stream decodes into. Re-initialising it on caller memory (same
    // format and size) makes every later frame land there.
    CodecFrame& frame();
    // Number of the frame in frame(), -1 before the first decode.
    int64_t currentFrame() const;
    // Number of the first picture of the selected stream that its decoder marked as damaged
    // (it conceals what it cannot read and gives the picture all the same), -1 while none.
    int64_t firstDamagedFrame() const;
    // Frames of a video stream: the slots from its first picture to its last at its rate (the
    // sample tables' count of an MP4 or QuickTime file whose samples lie whole inside it and all
    // last one step; of a cut one, those up to the first picture it lacks); 0 when unknown.
    int64_t frameCount(int stream);
    // The samples the tables of an MP4 or QuickTime file cut off before its end list for a video
    // stream (more than frameCount gives); 0 for a whole file and other containers.
    int64_t listedFrameCount(int stream);
    // Frame rate of a video stream's pictures as a fraction (see codecStreamTiming); false when
    // the file does not give one.
    bool frameRate(int stream, int& num, int& den) const;
    // 1 for the 25 and 50 frames-per-second family, else 0.
    int pal(int stream) const;

    // ---- audio ----
    int audioStreamCount() const;
    int selectAudioStream(int stream);
    int audioSampleRate(int stream) const;
    int audioChannels(int stream) const;
    // The speakers of a stream's channels as a channel mask of the WAVE format (front left 0x1,
    // front right 0x2, front centre 0x4, LFE 0x8, back left 0x10, back right 0x20, ..., back
    // centre 0x100, side left 0x200, side right 0x400, ...), the samples being in the order of
    // its bits. When the decoder names no layout, the speakers are those of the stream's own AAC
    // configuration (its channel configuration or its PCE), the samples read in the order of
    // their bits. 0 when nothing names a speaker for every channel, or the file names them in an
    // order that is not that of their bits.
    uint64_t audioChannelMask(int stream) const;
    int audioBitsPerSample(int stream) const { return stream >= 0 && stream < audioStreamCount() ? 16 : 0; }
    int audioBytesPerSample(int stream) const { return stream >= 0 && stream < audioStreamCount() ? 2 : 0; }
    // Read position of the selected audio stream, in samples from its start.
    int setAudioPosition(int64_t sample);
    int64_t audioPosition() const;
    // Reads up to count samples of the selected stream from its position into its PcmBuffer,
    // advances the position and returns the samples read (fewer at the end, 0 on failure).
    int readAudio(int count);
    PcmBuffer* pcm(int stream);

private:
    CodecDecodePipe();
    struct Impl;
    std::unique_ptr<Impl> d;
};
