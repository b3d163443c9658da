#pragma once
// The intermediate codec (four-cc MVQD): every rendered frame becomes a bottom-up BGRA picture
// carrying its timecode ('TIMC', counting whole frames at the truncated rate) and unique frame
// number ('UFRM'), encoded on its own; what becomes of the encoded sample is the subclass's
// writeEncodedSample. The MOV variant writes the samples, each followed by one chunk of PCM per
// sound output, into a QuickTime file.

#include "encode/ZVideoEncoderPipelineInterface.h"

#include "MovFileWriter.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct MVQD_Encoder;
struct MVQD_Metadata;

class ZVideoEncoderPipelineMVQD : public ZVideoEncoderPipelineInterface
{
public:
    ZVideoEncoderPipelineMVQD() = default;
    ~ZVideoEncoderPipelineMVQD() override;

    bool open(const QString& fileName, int& width, int& height, float& frameRate, int pal, int frameCount,
              ZAudioTranscoder* audio, VideoOutputRules rules, SphericalMetadataSettings* spherical) override;
    void close() override {}
    bool writeImage(const ZImage& image) override;
    // B, G, R, A rows of width x 4 bytes, top row first.
    bool writeRawFrame(const uint8_t* data) override;
    int rawFrameFormat() override { return 1; }
    bool writeTimeCode(const StartTimeCode*) override { return false; }
    // Always the caller's rate.
    double outputFrameRate() const override { return double(frameRate); }
    // 0 on success.
    virtual int writeEncodedSample(uint32_t frameIndex, const uint8_t* data, size_t size) = 0;

protected:
    bool encodeSample(const uint8_t* picture);
    // Adds the timecode of the next frame (with the whole-frame rate when withBase) and its
    // unique number to the metadata.
    void updateTimecode(bool withBase);

    MVQD_Encoder* encoder = nullptr;
    MVQD_Metadata* metadata = nullptr;
    float frameRate = 0.0f;
    uint64_t frameCounter = 0;
    uint64_t uniqueFrameCounter = 0;
    int64_t stride = 0;
    int64_t width = 0;
    int64_t height = 0;
    ZAudioTranscoder* audio = nullptr;
    std::vector<uint8_t> picture;
};

class ZVideoEncoderPipelineMVQD_MOV : public ZVideoEncoderPipelineMVQD
{
public:
    ZVideoEncoderPipelineMVQD_MOV() = default;
    ~ZVideoEncoderPipelineMVQD_MOV() override;

    bool open(const QString& fileName, int& width, int& height, float& frameRate, int pal, int frameCount,
              ZAudioTranscoder* audio, VideoOutputRules rules, SphericalMetadataSettings* spherical) override;
    void close() override;
    bool writeTimeCode(const StartTimeCode* timeCode) override;
    int writeEncodedSample(uint32_t frameIndex, const uint8_t* data, size_t size) override;

private:
    Vexan::MovParserLib::MovFileWriter writer;
};
