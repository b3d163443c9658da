#pragma once
// The general decoder back-end: every ordinary clip decodes through the codec layer's decode
// pipe. Frames come in the layer's native format of the stream ("I420" for 4:2:0 video), or,
// after allocateFrame, converted to "BGR3". A file with the suffix "lrv" (the cameras' proxy
// files) decodes with the layer's restricted MPEG decoders.

#include "decode/ZVideoDecoderPipelineInterface.h"

#include "ZCodecDecodePipe.h"

#include <memory>

class ZVideoDecoderPipelineMc : public ZVideoDecoderPipelineInterface
{
public:
    ZVideoDecoderPipelineMc();
    ~ZVideoDecoderPipelineMc() override;

    // Opens the file, selects video stream `stream` and decodes its frame 0. False, with the
    // reason emitted, when the file cannot be read, has no video or its first frame does not
    // decode. A failure to read the file is told once, naming it, the frame and the reason.
    bool open(const QString& fileName, int stream) override;
    uint32_t fourCC() override;
    const char* fourCCString() override;
    int frameCount(int stream) override;
    int frameByteSize() override;
    int width() override;
    int height() override;
    double frameRate(int stream) override;
    int pal(int stream) override;
    void allocateFrame() override;
    int decodeNextFrame(int mode) override;
    int decodeFrame(int frame, int mode) override;
    ZImage readFrame(int frame, int mode) override;
    void getFrameRGB(ZImage& out) override;
    // For "I420" and "YV12" frames, out wraps the luma plane itself (no copy), valid until the
    // next decode.
    void getFrameLuma(ZImage& out) override;
    void setFrameBuffer(uint8_t* memory) override;
    void copyFrame(void* destination) override;
    const uint8_t* frameData() override;

    int audioStreamCount() override;
    bool hasAudio() override;
    uint32_t audioFourCC(int audioStream) override;
    int audioSampleRate(int audioStream) override;
    int audioChannels(int audioStream) override;
    uint64_t audioChannelMask(int audioStream) override;
    int audioBitsPerSample(int audioStream) override;
    int audioBytesPerSample(int audioStream) override;
    void seekAudioToFrame(int frame, int videoStream, int audioStream) override;
    void setAudioPosition(int64_t samplePosition, int audioStream) override;
    int readAudio(int sampleCount, int audioStream) override;
    PcmBuffer* audioBuffer(int audioStream) override;

    // Whether the open pipe decodes with the restricted decoders only.
    bool usesRestrictedDecoder() const;

    // Why the last open failed, in words and without the file's name; empty after a good one.
    const QString& openFailure() const { return failure; }
    // The file is a chapter of a recording whose frame `first` is the chapter's frame 0: the
    // messages name it as a chapter and give the recording's frame numbers. -1: a file alone.
    void setRecordingOffset(int64_t first) { recordingOffset = first; }

private:
    bool openPipe(const QString& fileName, int stream);
    // The pipe's failure, naming the file (and the frame asked when frame >= 0), once for the
    // file opened.
    void emitPipeError(int64_t frame);
    bool selectAudio(int audioStream);
    // Once for the file opened: the first frame its decoder marked as damaged, on the standard
    // error and in the log (the decode goes on).
    void warnOfDamage();
    // Once for the file opened: how many of the frames it lists a cut-off MP4 or QuickTime file
    // holds, on the standard error and in the log.
    void warnOfCut(int stream);

    std::unique_ptr<CodecDecodePipe> decodePipe;
    CodecColorConverter colorConverter;
    CodecFrame* decodedFrame = nullptr;
    std::unique_ptr<CodecFrame> convertedFrame;
    CodecFrame* outputFrame = nullptr;
    char fourCCText[5] = {0, 0, 0, 0, 0};
    QString openedName;
    QString failure;
    int64_t recordingOffset = -1;
    bool failureReported = false;
    bool damageReported = false;
    int64_t nextFrame = 0; // the frame the next decodeNextFrame gives
};
