#pragma once
// The intermediate-codec back-end: a MOV file whose video is the camera maker's intermediate
// codec ("MVQD") is read through the container library's file reader, every video sample is
// decoded by the intermediate codec into a "BGRa" buffer and handed out as 8-bit "RGB3". The
// uncompressed PCM sound tracks of the file (at most 16) are its audio streams, read packet by
// packet into PCM buffers.

#include "decode/ZVideoDecoderPipelineInterface.h"

#include "MovFileReader.h"
#include "MvqdCodec.h"
#include "ZCodecFrame.h"

#include <array>
#include <memory>

class ZVideoDecoderPipelineMVQD : public ZVideoDecoderPipelineInterface
{
public:
    static constexpr int MaxSoundTracks = 16;

    ZVideoDecoderPipelineMVQD();
    ~ZVideoDecoderPipelineMVQD() override;

    // The uncompressed PCM formats the back-end reads (MOV codes).
    static bool isPcmFormat(uint32_t format);

    // Opens the file and prepares the decoder from its second video sample (a file of one
    // sample does not open). Unsupported sound tracks are reported and left out; they do not
    // make the open fail. `stream` is not used.
    bool open(const QString& fileName, int stream) override;
    uint32_t fourCC() override;
    const char* fourCCString() override;
    // stream 0: video samples; stream n >= 1: samples of sound track n - 1.
    int frameCount(int stream) override;
    // width x height x 4, the codec's output pixel size.
    int frameByteSize() override;
    int width() override;
    int height() override;
    double frameRate(int stream) override;
    // 1 for exactly 25 or 50 frames per second, else 0 (the codec layer's rule).
    int pal(int stream) override;
    uint32_t codecFourCC() override;
    // 5 when there is nothing to decode from, else the codec's status.
    int decodeNextFrame(int mode) override;
    int decodeFrame(int frame, int mode) override;
    // The previous frame after a failed decode.
    ZImage readFrame(int frame, int mode) override;
    void getFrameRGB(ZImage& out) override;
    void setFrameBuffer(uint8_t* memory) override;
    void copyFrame(void* destination) override;
    const uint8_t* frameData() override;

    int audioStreamCount() override;
    bool hasAudio() override;
    uint32_t audioFourCC(int audioStream) override;
    int audioSampleRate(int audioStream) override;
    int audioChannels(int audioStream) override;
    // The speakers the track's 'chan' atom names (0 without one).
    uint64_t audioChannelMask(int audioStream) override;
    int audioBitsPerSample(int audioStream) override;
    int audioBytesPerSample(int audioStream) override;
    void seekAudioToFrame(int frame, int videoStream, int audioStream) override;
    void setAudioPosition(int64_t samplePosition, int audioStream) override;
    int readAudio(int sampleCount, int audioStream) override;
    PcmBuffer* audioBuffer(int audioStream) override;

    // The output buffer's layout, for callers that check it.
    int alignedWidth() const { return outAlignedWidth; }
    int alignedHeight() const { return outAlignedHeight; }
    int pitch() const { return outPitch; }
    size_t outputSize() const { return outSize; }
    // The audio frames a packet of a set-up track holds.
    uint32_t framesPerPacket(int audioStream) const;
    uint64_t audioPosition(int audioStream) const;

private:
    struct SoundTrack
    {
        uint64_t position = 0;
        std::unique_ptr<PcmBuffer> pcm;
        uint32_t format = 0;
        uint32_t channels = 0;
        uint32_t sampleRate = 0;
        uint32_t bytesPerFrame = 0;
        uint32_t framesPerPacket = 1;
        uint32_t bytesPerPacket = 0;
        int16_t bitsPerSample = 0;
    };

    int32_t prepareDecoder(const uint8_t* data, size_t size);
    void setUpSoundTrack(int track, uint32_t channels, uint32_t sampleRate, uint32_t format);
    const SoundTrack* setUp(int audioStream) const;
    void release();

    // A frame that cannot be read, told once for the file opened.
    void reportFrameFailure(int frame, const QString& reason);

    int64_t currentFrame = 0;
    QString openedName;
    bool failureReported = false;
    std::array<SoundTrack, MaxSoundTracks> sound;
    std::unique_ptr<Vexan::MovParserLib::MovFileReader> reader;
    ZImage picture;
    bool outsideBufferMode = false;
    MVQD_Decoder* decoder = nullptr;
    MVQD_Metadata* metadata = nullptr;
    int preparedWidth = 0;
    int preparedHeight = 0;
    int displayWidth = 0;
    int displayHeight = 0;
    uint32_t bytesPerPixel = 0;
    uint32_t outputFormat = 0;
    uint8_t* outBuffer = nullptr;
    int outAlignedWidth = 0;
    int outAlignedHeight = 0;
    int outPitch = 0;
    size_t outSize = 0;
    std::vector<uint8_t> packets;
};
