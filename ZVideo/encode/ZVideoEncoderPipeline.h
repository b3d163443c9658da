#pragma once
// The encoder a render creates: chooses at open the back-end that writes the project's output
// type and forwards every other call to it. Calls before a back-end exists return false.
//
// Output types: 3 the intermediate-codec MOV, 5 (and 1 while MP4 goes to it by the H.264
// writer's settings) H.264 into our own MOV writer, 0, 1 and 7 the codec layer's container
// encoder (0 an uncompressed AVI); 2, 4, 6 and others are no video to encode.

#include "encode/ZVideoEncoderPipelineInterface.h"

#include <memory>
#include <string>

class ZImageCached;

class ZVideoEncoderPipeline : public ZVideoEncoderPipelineInterface
{
public:
    ZVideoEncoderPipeline() = default;
    ~ZVideoEncoderPipeline() override;

    bool open(int outputType, const QString& fileName, int& width, int& height, float& frameRate, int pal, int frameCount,
              ZAudioTranscoder* audio, VideoOutputRules rules, SphericalMetadataSettings* spherical, bool disableFastStart);
    // The interface's open does nothing: the output type chooses the back-end.
    bool open(const QString&, int&, int&, float&, int, int, ZAudioTranscoder*, VideoOutputRules,
              SphericalMetadataSettings*) override
    {
        return true;
    }
    void close() override;
    bool writeImage(const ZImage& image) override;
    bool writeRawFrame(const uint8_t* data) override;
    int rawFrameFormat() override;
    bool writeTimeCode(const StartTimeCode* timeCode) override;
    double outputFrameRate() const override;
    QString soundNote() const override;
    // Encodes the whole cached picture: read line by line by a back-end that can, else copied
    // into a picture kept from one frame to the next.
    bool writeFrame(ZImageCached& image);

    ZVideoEncoderPipelineInterface* backEnd() const { return backend.get(); }
    // The container the back-end writes: "mov" (intermediate codec), "mp4" (H.264 into our MOV
    // writer), or the codec layer's "mp4", "m2ts" (the disc presets' transport stream) or "avi";
    // empty before a back-end was chosen.
    std::string container() const;

private:
    std::unique_ptr<ZVideoEncoderPipelineInterface> backend;
    std::string ownContainer;
    // The frame copy of back-ends that take whole pictures, kept so that its memory is not
    // taken from the system (and faulted in) again for every frame.
    ZImage spare;
};
