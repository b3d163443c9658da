#pragma once
// H.264 and AAC from the codec layer's encoder, written into an MP4 file by the MOV file writer:
// after every frame the encoded pictures are cut into samples with the times the encoder gave
// them, the avcC record comes from the first SPS and PPS (a first picture without them fails the
// file with that error), and every AAC frame of output stream
// i becomes a packet of sound track i. The file always gets the fast-start rewrite, the
// spherical and stereo tags when asked, and the start timecode when given.

#include "encode/ZVideoEncoderPipelineInterface.h"

#include "MovFileWriter.h"
#include "ZCodecEncoder.h"

#include <QString>

#include <memory>
#include <vector>

class ZVideoEncoderPipeline264_MOV : public ZVideoEncoderPipelineInterface
{
public:
    ZVideoEncoderPipeline264_MOV();
    ~ZVideoEncoderPipeline264_MOV() override;

    bool open(const QString& fileName, int& width, int& height, float& frameRate, int pal, int frameCount,
              ZAudioTranscoder* audio, VideoOutputRules rules, SphericalMetadataSettings* spherical) override;
    void close() override;
    bool writeImage(const ZImage& image) override;
    // Converts the picture's lines straight into the frame's rows: no copy of the whole frame.
    bool writeCachedImage(ZImageCached& image, ZImage& spare) override;
    bool writeRawFrame(const uint8_t* data) override;
    int rawFrameFormat() override { return 0; }
    bool writeTimeCode(const StartTimeCode* timeCode) override;
    // The rate of the stream, once open: the preset's or the rules' rate unless they follow the source.
    double outputFrameRate() const override { return opened ? double(rateNum) / double(rateDen) : 0.0; }
    QString soundNote() const override { return mixNote; }

    int videoSamplesWritten() const { return samplesWritten; }

    // Offset and length of the first NAL unit of that type (the low five bits of its header
    // byte) in an Annex-B stream, behind a three- or four-byte start code and up to the next one,
    // padding zero bytes left out; (0, 0) when there is none.
    static void findNalUnit(const uint8_t* data, size_t count, int type, size_t* offset, size_t* length);
    // The avcC record of a stream from the first SPS and PPS of its first picture; false with the
    // reason when they are missing or too long for the record.
    static bool avcConfiguration(const uint8_t* data, size_t count, Vexan::MovParserLib::AvcConfigurationRecord* record,
                                 QString* why);

private:
    bool encodeFrame(const uint8_t* rows, int stride);
    bool writeEncodedSamples();
    bool fail(const QString& text);
    // Reports that the avcC record cannot be written; every later write fails at once.
    bool configurationFailed(const QString& why);
    // Reports that the file could not be written; every later write fails at once.
    bool writeFailed();

    std::unique_ptr<Vexan::MovParserLib::MovFileWriter> writer;
    std::unique_ptr<CodecEncoder> encoder;
    // The sound mixed into fewer speakers on its way in (soundMixedText), else empty.
    QString mixNote;
    ZAudioTranscoder* audio = nullptr;
    // Output stream of the transcoder -> audio stream of the encoder and sound track (-1: none).
    std::vector<int> soundOf;
    // Audio stream of the encoder -> sound track of the file.
    std::vector<int> trackOfStream;
    std::vector<uint8_t> frame;
    int width = 0;
    int height = 0;
    int stride = 0;
    float frameRate = 24.0f;
    // The rate the video track is timed at: pictures, sound and timecode all follow it.
    int64_t rateNum = 24;
    int64_t rateDen = 1;
    uint32_t framesWritten = 0;
    int samplesWritten = 0;
    bool avcConfigWritten = false;
    bool opened = false;
    bool closed = false;
    bool failed = false;
    QString path;
};
