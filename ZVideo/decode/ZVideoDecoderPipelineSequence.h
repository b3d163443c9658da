#pragma once
// The image-sequence back-end: a sequence description (ImageSequenceDescription.h) decodes as a
// video whose frame n is the picture numbered first range start + n, always as 8-bit "RGB3".
// A picture that cannot be read leaves a 1 x 1 black placeholder as the current frame.

#include "decode/ImageSequenceDescription.h"
#include "decode/ZVideoDecoderPipelineInterface.h"

class ZVideoDecoderPipelineSequence : public ZVideoDecoderPipelineInterface
{
public:
    ZVideoDecoderPipelineSequence() = default;

    // Reads the description (stream is not used) and decodes frame 0. False, without a
    // message, when the description cannot be read or has no range.
    bool open(const QString& fileName, int stream) override;
    uint32_t fourCC() override;
    const char* fourCCString() override;
    int frameCount(int stream) override;
    int frameByteSize() override;
    int width() override;
    int height() override;
    double frameRate(int stream) override;
    int pal(int stream) override;
    // -1 for a frame at or beyond frameCount (picture unchanged) and for a number no range
    // holds (placeholder, nothing emitted); a picture that does not load gives the
    // placeholder, -1 and "Unable to read the file:" with the path on the next line.
    int decodeNextFrame(int mode) override;
    int decodeFrame(int frame, int mode) override;
    ZImage readFrame(int frame, int mode) override;
    void getFrameRGB(ZImage& out) override;
    // Every later picture is also copied to memory, at most frameByteSize() bytes as it was
    // when the memory was given.
    void setFrameBuffer(uint8_t* memory) override;
    void copyFrame(void* destination) override;
    const uint8_t* frameData() override;

private:
    void setPlaceholder();

    int32_t currentFrame = -1;
    double rate = 0.0;
    bool useThumbnails = false;
    QList<ImageSequenceRange> ranges;
    int32_t cachedFrameCount = 0;
    int32_t firstNumber = 0;
    ZImage picture;
    uint8_t* outsideBuffer = nullptr;
    size_t outsideBufferSize = 0;
};
