#pragma once
// The one interface through which the system reads the frames and the sound of an input video.
// A user opens a pipeline on a file name, decodes one current frame at a time (by number or the
// next one) and reads its pixels; independently it reads the audio streams block by block. The
// audio and the video operations keep separate positions.
//
// Nothing is thrown: a failure is the result (false, a non-zero status, an empty or placeholder
// image, 0) and its reason leaves through the message connector. Before a successful open only
// open again and destruction are allowed.
//
// Pixel formats are four-character codes whose bytes in memory are the characters in order
// ("RGB3" is 0x33424752); codec and sound-format codes put the first character in the most
// significant byte ("sowt" is 0x736F7774). Frame numbers count from 0 in presentation order.

#include "ZImage.h"
#include "ZMessageConnector.h"

#include <cstdint>

class PcmBuffer;
class QString;

class ZVideoDecoderPipelineInterface : public ZMessageProvider
{
public:
    virtual ~ZVideoDecoderPipelineInterface() = default;

    virtual bool open(const QString& fileName, int stream) = 0;
    virtual uint32_t fourCC() = 0;
    virtual const char* fourCCString() = 0;
    virtual int frameCount(int stream) = 0;
    virtual int frameByteSize() = 0;
    virtual int width() = 0;
    virtual int height() = 0;
    virtual double frameRate(int stream) = 0;
    // The source's video-standard value handed on unchanged to the encoders.
    virtual int pal(int stream) = 0;
    virtual uint32_t codecFourCC() { return 0; }
    // From now on every decoded frame is converted into the back-end's own frame buffer.
    virtual void allocateFrame() {}
    // 0 on success, else a failure status.
    virtual int decodeNextFrame(int mode) = 0;
    virtual int decodeFrame(int frame, int mode) = 0;
    // Positions at frame and returns a copy of it as an 8-bit RGB picture.
    virtual ZImage readFrame(int frame, int mode) = 0;
    // The current frame as 8-bit RGB; out may arrive empty or holding an earlier frame.
    virtual void getFrameRGB(ZImage& out) = 0;
    // The current frame as 8-bit grey: by default getFrameRGB, then a grey conversion.
    virtual void getFrameLuma(ZImage& out);
    // Every later frame is also placed in memory (frameByteSize bytes, the caller's) in the
    // fourCC format.
    virtual void setFrameBuffer(uint8_t* memory) = 0;
    virtual void copyFrame(void* destination) = 0;
    // The current frame's bytes in the fourCC format, valid until the next decode.
    virtual const uint8_t* frameData() = 0;

    virtual int audioStreamCount() { return 0; }
    virtual bool hasAudio() { return false; }
    virtual uint32_t audioFourCC(int /*audioStream*/) { return 0; }
    virtual int audioSampleRate(int /*audioStream*/) { return 0; }
    virtual int audioChannels(int /*audioStream*/) { return 0; }
    // The speakers of the channels as a channel mask of the WAVE format (front left 0x1, front
    // right 0x2, front centre 0x4, LFE 0x8, ...), the samples in the order of its bits; 0 when
    // the file does not tell.
    virtual uint64_t audioChannelMask(int /*audioStream*/) { return 0; }
    virtual int audioBitsPerSample(int /*audioStream*/) { return 0; }
    virtual int audioBytesPerSample(int /*audioStream*/) { return 0; }
    // The read position becomes the sample that plays with video frame `frame`.
    virtual void seekAudioToFrame(int /*frame*/, int /*videoStream*/, int /*audioStream*/) {}
    virtual void setAudioPosition(int64_t /*samplePosition*/, int /*audioStream*/) {}
    // Reads count samples from the read position into the stream's buffer; the samples now in
    // the buffer, 0 on failure.
    virtual int readAudio(int /*sampleCount*/, int /*audioStream*/) { return 0; }
    virtual PcmBuffer* audioBuffer(int /*audioStream*/) { return nullptr; }
};
