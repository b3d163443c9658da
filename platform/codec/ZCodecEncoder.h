#pragma once
// The encoder of the video codec layer: H.264 (libx264) or uncompressed BGR video, AAC or
// 16-bit PCM sound, handed back to the caller as timed packets or written by one of FFmpeg's
// muxers ("mp4", "mpegts", "avi") into a file; "m2ts" is the transport stream in its Blu-ray
// flavour (192-byte packets), whatever the file's name.
//
// Pictures arrive as "BGR3" rows (B, G, R bytes, the caller's stride) in display order, one per
// frame; sound as interleaved signed 16-bit samples of each audio stream. Packet times are
// microseconds from the first picture (decode times may start below 0 with B-frames); a video
// packet of the packet mode is an Annex-B access unit whose key pictures carry their parameter
// sets in band, an audio packet one raw AAC frame (its configuration: audioConfig) or a PCM
// block.
//
// Sound at a rate the encoder does not take (AAC: 8 to 96 kHz in its steps; Blu-ray PCM: 48, 96
// or 192 kHz) is converted to the nearest rate it takes; audioSampleRate tells which. 16-bit PCM
// in a transport stream is Blu-ray PCM and makes the m2ts flavour. Each sound encoder is given
// the speaker layout of the sound (its channel mask, else the usual layout of its channel count,
// 1 to 8) when it takes it; when not, the layout it takes whose speakers lie nearest to the
// sound's, the channels moved to those speakers. A full-range channel never goes to an LFE
// speaker: when every layout of that count would need it, a layout of more channels is taken
// and its spare speakers stay silent. An LFE channel keeps an LFE speaker in the same way
// whenever a layout of up to 8 speakers has one. An AAC layout is taken only when the
// configuration the encoder writes names its speakers, and each channel is handed to the
// encoder where the configuration names its speaker. Sound of more channels than any layout the
// encoder takes (up to 64: AAC and Blu-ray PCM take 8 at most) is mixed into the widest one its
// speakers mix into as libswresample's matrix mixes them; sound with a speaker that matrix drops
// (a height or wide speaker) is refused.
//
// Errors leave through errorText(); nothing is thrown. One encoder is used by one thread at a
// time; several encoders may run at once.

#include "ZCodecFrame.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

struct CodecVideoSettings
{
    // "avc1" for H.264, "raw " for uncompressed BGR.
    uint32_t codec = codecTagCode("avc1");
    int width = 0;
    int height = 0;
    int rateNum = 0;
    int rateDen = 1;
    // Bits per second; 0 leaves the encoder's own choice (then quality-driven).
    int64_t bitRate = 0;
    // The most bits a second a player's buffer model fills at: with bitRate, the H.264 stream
    // is held to it through a buffer (codecH264BufferBits; libx264's buffer limit, written into
    // the stream's settings). A ceiling below bitRate is raised to it; 0 holds bitRate on
    // average only.
    int64_t maxBitRate = 0;
    std::string preset = "medium";
    // "baseline", "main", "high" or empty for the encoder's choice.
    std::string profile;
    // H.264 level times ten (41 = 4.1); 0 for the encoder's choice.
    int level = 0;
    bool interlaced = false;
    // Encoder threads; 0 for a count the picture size gives (codecH264Threads), never the
    // machine's: the H.264 stream depends on its thread count. The H.264 threads share each
    // picture, a slice each: without the buffer limit the stream depends on the slice count
    // alone; under it, on how far the other slices have come only where a picture is foreseen
    // to overrun the buffer.
    int threads = 0;
    // The most pictures the H.264 encoder may hold at once, given to it but not yet given back
    // as packets: its lookahead and the picture it codes. Each one of a 3840 x 1920 stream takes
    // some 24 MB, and the encoder's own choice grows with the processor count: over 60 pictures
    // on 16 cores. 0 leaves the lookahead to the encoder.
    int framesInFlight = 8;
    int sampleAspectNum = 1;
    int sampleAspectDen = 1;
};

// The threads (and slices) the H.264 encoder runs for these settings: threads when it is set,
// else one for every 8 rows of macroblocks, from 1 to 16.
int codecH264Threads(const CodecVideoSettings& settings);

// The buffer in bits the H.264 stream of these settings is held to (0 without maxBitRate or
// bitRate): twice the ceiling, within what the level (times ten; the highest when 0) allows the
// profile and, for a Blu-ray stream, what the disc allows (30 Mbit).
int64_t codecH264BufferBits(const CodecVideoSettings& settings, bool bluray);

struct CodecAudioSettings
{
    // "mp4a" for AAC, "sowt" for little-endian 16-bit PCM.
    uint32_t codec = codecTagCode("mp4a");
    int sampleRate = 0;
    int channels = 0;
    // The speakers of the channels as a channel mask of the WAVE format (front left 0x1, front
    // right 0x2, front centre 0x4, LFE 0x8, back left 0x10, back right 0x20, back centre 0x100,
    // side left 0x200, side right 0x400, ...), the samples in the order of its bits; 0 (or a
    // mask of another channel count) for the usual layout of the channel count.
    uint64_t channelMask = 0;
    int64_t bitRate = 0;
};

// The speakers of the usual layout of that many channels (what a channel mask of 0 stands for),
// as a channel mask; 0 for a count of none.
uint64_t codecUsualChannelMask(int channels);
// The name FFmpeg gives the layout of those speakers ("stereo", "5.1", "7.1"), else the list of
// its speakers ("FL+FR+LFE"); empty for a mask of none.
std::string codecChannelLayoutName(uint64_t mask);

struct CodecPacket
{
    // 0 the video stream, 1 + n audio stream n.
    int stream = 0;
    std::vector<uint8_t> data;
    int64_t pts = 0;
    int64_t dts = 0;
    int64_t duration = 0;
    bool key = false;
    // False when the encoder gave the packet no time (pts and dts are then 0).
    bool timed = true;
};

class CodecEncoder
{
public:
    // container: empty for the packet mode, else a muxer name writing path.
    static std::unique_ptr<CodecEncoder> create(const std::string& path, const std::string& container,
                                                std::string* error = nullptr);
    ~CodecEncoder();
    CodecEncoder(const CodecEncoder&) = delete;
    CodecEncoder& operator=(const CodecEncoder&) = delete;

    // Before start(): the stream's index among its kind, -1 on failure.
    int addVideoStream(const CodecVideoSettings& settings);
    int addAudioStream(const CodecAudioSettings& settings);
    // Opens the encoders (and the file with its header).
    bool start();

    bool writeVideo(const uint8_t* bgr, int stride);
    // samples: frames of all channels together.
    bool writeAudio(int audioStream, const uint8_t* pcm, int samples);
    // Drains the encoders and, with a container, writes its trailer and closes the file.
    bool finish();

    // Packet mode: the packets produced since the last call, in production order.
    std::deque<CodecPacket> takePackets();
    // The codec configuration of an audio stream (AAC: its AudioSpecificConfig).
    std::vector<uint8_t> audioConfig(int audioStream) const;
    // The channels an audio stream is encoded with and their speakers as a channel mask (known
    // once it is added); 0 for no such stream.
    int audioChannels(int audioStream) const;
    uint64_t audioChannelMask(int audioStream) const;
    // The rate an audio stream is encoded at (known once it is added); 0 for no such stream.
    int audioSampleRate(int audioStream) const;
    // Samples per AAC frame (1024), 0 for PCM.
    int audioFrameSize(int audioStream) const;
    // Samples the encoder puts before the first input sample (AAC priming), after start().
    int audioPriming(int audioStream) const;
    int64_t videoFramesWritten() const;
    // The most pictures the video encoder held at once so far: written, and not yet out as a
    // packet.
    int64_t videoFramesInFlightPeak() const;
    const std::string& errorText() const;

private:
    CodecEncoder();
    struct Impl;
    std::unique_ptr<Impl> d;
};
