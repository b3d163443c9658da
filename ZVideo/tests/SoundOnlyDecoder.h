#pragma once
// A decoder with no picture and one stereo 16-bit PCM stream, endless: the sound input of the
// encoder tests and benchmarks. Subclasses write the samples asked for.

#include "decode/ZVideoDecoderPipelineInterface.h"
#include "ZCodecDecodePipe.h"

#include <cstdint>

class SoundOnlyDecoder : public ZVideoDecoderPipelineInterface
{
public:
    bool open(const QString&, int) override { return true; }
    uint32_t fourCC() override { return 0; }
    const char* fourCCString() override { return ""; }
    int frameCount(int) override { return 0; }
    int frameByteSize() override { return 0; }
    int width() override { return 0; }
    int height() override { return 0; }
    double frameRate(int) override { return 30.0; }
    int pal(int) override { return 0; }
    int decodeNextFrame(int) override { return 1; }
    int decodeFrame(int, int) override { return 1; }
    ZImage readFrame(int, int) override { return ZImage(); }
    void getFrameRGB(ZImage&) override {}
    void setFrameBuffer(uint8_t*) override {}
    void copyFrame(void*) override {}
    const uint8_t* frameData() override { return nullptr; }
    int audioStreamCount() override { return 1; }
    bool hasAudio() override { return true; }
    uint32_t audioFourCC(int) override { return 0x736F7774; }
    int audioSampleRate(int) override { return rate; }
    int audioChannels(int) override { return 2; }
    int audioBitsPerSample(int) override { return 16; }
    int audioBytesPerSample(int) override { return 2; }
    int readAudio(int count, int) override
    {
        pcm.init(count, 2, 2);
        fill(reinterpret_cast<int16_t*>(pcm.ptr()), count);
        position += count;
        return count;
    }
    PcmBuffer* audioBuffer(int) override { return &pcm; }

    int rate = 48000;
    PcmBuffer pcm;
    // Frames handed out so far.
    int64_t position = 0;

protected:
    // count stereo frames starting at frame `position`.
    virtual void fill(int16_t* samples, int count) = 0;
};
