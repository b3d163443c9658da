#pragma once
// Encodes the rendered frames with the codec layer's encoder and lets its muxer write the
// container the preset names: MP4 with H.264 and AAC, an interlaced MPEG transport stream with
// H.264 and PCM for the two disc presets, AVI with uncompressed BGR video and PCM when the
// rules name no preset. After closing, an MP4 gets the fast-start rewrite unless disabled.

#include "encode/ZVideoEncoderPipelineInterface.h"

#include "ZCodecEncoder.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

class ZVideoEncoderPipelineMc : public ZVideoEncoderPipelineInterface
{
public:
    explicit ZVideoEncoderPipelineMc(bool disableFastStart);
    ~ZVideoEncoderPipelineMc() override;

    bool open(const QString& fileName, int& width, int& height, float& frameRate, int pal, int frameCount,
              ZAudioTranscoder* audio, VideoOutputRules rules, SphericalMetadataSettings* spherical) override;
    void close() override;
    bool writeImage(const ZImage& image) override;
    // Converts the picture's lines straight into the frame's rows: no copy of the whole frame.
    bool writeCachedImage(ZImageCached& image, ZImage& spare) override;
    bool writeRawFrame(const uint8_t* data) override;
    int rawFrameFormat() override { return 0; }
    bool writeTimeCode(const StartTimeCode*) override { return false; }
    // The rate of the stream, once open: the preset's or the rules' rate unless they follow the source.
    double outputFrameRate() const override { return opened ? double(rateNum) / double(rateDen) : 0.0; }
    QString soundNote() const override { return mixNote; }
    // The container being written: "mp4" or "m2ts" as the preset names, "avi" without presets;
    // empty before open.
    const std::string& container() const { return containerName; }

private:
    bool pushFrame(const uint8_t* rows);
    bool fail(const QString& text);

    std::unique_ptr<CodecEncoder> encoder;
    // The sound mixed into fewer speakers on its way in (soundMixedText), else empty.
    QString mixNote;
    ZAudioTranscoder* audio = nullptr;
    std::vector<uint8_t> frame;
    QString fileName;
    std::string containerName;
    int width = 0;
    int height = 0;
    int stride = 0;
    int64_t rateNum = 24;
    int64_t rateDen = 1;
    uint32_t framesWritten = 0;
    bool disableFastStart = false;
    bool opened = false;
    bool closed = false;
};
