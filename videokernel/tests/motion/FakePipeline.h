#pragma once
// A decoder pipeline over frames made on demand by a function, for the motion tests: it counts
// its reads, can refuse the next frame from a given frame on, throw at a given frame, and run a
// hook whenever a frame's pixels are read.

#include "ZImage.h"
#include "decode/ZVideoDecoderPipelineInterface.h"

#include <QString>

#include <functional>
#include <stdexcept>
#include <vector>

namespace motiontest {

class FakePipeline : public ZVideoDecoderPipelineInterface
{
public:
    using Source = std::function<ZImage(int frame)>;

    FakePipeline(int frames, int w, int h, Source s, double rate = 30.0)
        : count(frames), w(w), h(h), rate(rate), source(std::move(s))
    {
    }

    bool open(const QString&, int) override { return true; }
    uint32_t fourCC() override { return 0; }
    const char* fourCCString() override { return "GREY"; }
    int frameCount(int) override { return count; }
    int frameByteSize() override { return w * h; }
    int width() override { return w; }
    int height() override { return h; }
    double frameRate(int) override { return rate; }
    int pal(int) override { return 0; }
    int decodeNextFrame(int) override
    {
        ++nextCalls;
        if (failFrom >= 0 && current + 1 >= failFrom)
            return 1;
        if (current + 1 >= count)
            return 1;
        ++current;
        return 0;
    }
    int decodeFrame(int frame, int) override
    {
        ++seekCalls;
        seeks.push_back(frame);
        if (frame < 0 || frame >= count)
            return 1;
        current = frame;
        return 0;
    }
    ZImage readFrame(int frame, int mode) override
    {
        decodeFrame(frame, mode);
        ZImage out;
        getFrameLuma(out);
        return out;
    }
    void getFrameRGB(ZImage& out) override { getFrameLuma(out); }
    void getFrameLuma(ZImage& out) override
    {
        ++pixelReads;
        if (throwAt >= 0 && current == throwAt)
            throw std::runtime_error("fake pipeline: broken frame");
        if (onFrame)
            onFrame(current);
        out = source ? source(current) : ZImage(w, h, ZImage::Grey, 8, true);
    }
    void setFrameBuffer(uint8_t*) override {}
    void copyFrame(void*) override {}
    const uint8_t* frameData() override { return nullptr; }

    int count, w, h;
    double rate;
    Source source;
    int current = -1;
    int failFrom = -1;   // decodeNextFrame fails when it would reach this frame or a later one
    int throwAt = -1;    // getFrameLuma throws on this frame
    std::function<void(int)> onFrame;
    int nextCalls = 0, seekCalls = 0, pixelReads = 0;
    std::vector<int> seeks;
};

// A uniform grey frame.
inline ZImage flatFrame(int w, int h, uint8_t value)
{
    ZImage image(w, h, ZImage::Grey, 8, true);
    for (int y = 0; y < h; ++y) {
        uint8_t* line = image.line(y);
        for (int x = 0; x < w; ++x)
            line[x] = value;
    }
    return image;
}

} // namespace motiontest
