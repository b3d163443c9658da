#pragma once
// The chapter back-end: the chapter files of one recording, named by a chaptered name (see
// ChapteredFileName.h), decode as one stream. Frames 0 .. n0-1 are those of the first chapter,
// the next n1 those of the second, and so on. Every chapter must match the first in size,
// frame rate, video-standard value and pixel format. There is no audio. A chapter's messages
// give the frame numbers of the recording.

#include "decode/ZVideoDecoderPipelineMc.h"

#include <map>
#include <memory>

class ZVideoDecoderPipelineMc_Multiple : public ZVideoDecoderPipelineInterface
{
public:
    ZVideoDecoderPipelineMc_Multiple() = default;
    ~ZVideoDecoderPipelineMc_Multiple() override;

    // False when the name holds no chapter or a chapter does not open (its reason emitted),
    // and, without a message, when a chapter differs from the first or holds no frame.
    bool open(const QString& fileName, int stream) override;
    void close();
    // Why the last open failed, naming the chapter at fault; empty after a good one.
    const QString& openFailure() const { return failure; }

    uint32_t fourCC() override;
    const char* fourCCString() override;
    int frameCount(int stream) override;
    int frameByteSize() override;
    int width() override;
    int height() override;
    double frameRate(int stream) override;
    int pal(int stream) override;
    // Every chapter converts its frames from now on.
    void allocateFrame() override;
    int decodeNextFrame(int mode) override;
    // Decodes in the chapter that holds frame (passing mode 0) and makes it current, whatever
    // the result; the caller's frame memory (setFrameBuffer) passes to it.
    int decodeFrame(int frame, int mode) override;
    // Reads from the chapter that holds frame; the current frame and chapter stay.
    ZImage readFrame(int frame, int mode) override;
    void getFrameRGB(ZImage& out) override;
    void getFrameLuma(ZImage& out) override;
    // The memory stays the frame memory of whichever chapter decodes, until the next call.
    void setFrameBuffer(uint8_t* memory) override;
    void copyFrame(void* destination) override;
    const uint8_t* frameData() override;

private:
    // The chapter whose first frame is the greatest not above frame (the first for a negative
    // frame), with its first frame; end() without chapters.
    std::map<int32_t, std::unique_ptr<ZVideoDecoderPipelineMc>>::iterator chapterAt(int frame);

    std::map<int32_t, std::unique_ptr<ZVideoDecoderPipelineMc>> chapters;
    ZVideoDecoderPipelineMc* currentChapter = nullptr;
    int64_t currentFrame = 0;
    uint8_t* frameBuffer = nullptr;
    QString failure;
};
