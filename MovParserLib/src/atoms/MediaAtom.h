#pragma once
// The media atom ('mdia') of a track: its media header, the media handler reference and the
// media information atom. The handler's subtype alone decides the kind of media information
// built on read and on copy ('vide' video, 'soun' sound, 'tmcd', 'text' and 'meta' base media;
// any other subtype keeps its handler and drops the 'minf'). Every question a track answers
// about its samples passes through here to the media information atom and its sample table,
// with the media atom's own guard codes where it has none or one of another kind.

#include "atoms/HandlerReferenceAtom.h"
#include "atoms/MediaHeaderAtom.h"
#include "atoms/MediaInformationAtoms.h"
#include "atoms/MovAtom.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Vexan {
namespace MovParserLib {

class MediaAtom : public MovAtom
{
public:
    using CompositionOffsetRows = MediaInformationAtom::CompositionOffsetRows;
    using TimeToSampleRows = MediaInformationAtom::TimeToSampleRows;

    MediaAtom() : MovAtom(0, fourCC('m', 'd', 'i', 'a')) {}
    // Deep; a media information atom whose class and type disagree is not copied.
    MediaAtom(const MediaAtom& other);
    MediaAtom& operator=(const MediaAtom& other);
    using MovAtom::operator=;
    ~MediaAtom() override;

    // 'mdhd' is required; without 'hdlr' the 'minf' is not read.
    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    // A new track's media (ERROR_MALFORMED_ATOM when the atom already has a handler or media
    // information; on failure nothing new stays attached).
    Error InitVideo(uint32_t width, uint32_t height, uint32_t sampleDuration, uint32_t timeScale, uint32_t aspectNumerator,
                    uint32_t aspectDenominator, uint16_t depth, uint32_t dataFormat, uint32_t vendor, const char* compressorName);
    Error InitSound(uint32_t channelCount, uint32_t sampleRate, uint32_t dataFormat);
    Error InitTimeCode(uint32_t timeScale, int32_t frameDuration, int32_t frameCount);
    // The handler is named "Vexan MET", by which readers know the camera-metadata track.
    Error InitMetadata();

    // Handler and header.
    Error GetMediaType(uint32_t* out) const;
    Error GetHandlerName(char* buffer) const;
    Error SetHandlerName(const char* text);
    Error CopyHandler(HandlerReferenceAtom& target, uint32_t* subtype) const;
    Error GetMediaDuration(uint64_t* out) const { return header.GetDuration(out); }
    Error SetMediaDuration(uint64_t value) { return header.SetDuration(value); }
    Error GetMediaTimeScale(uint32_t* out) const { return header.GetTimeScale(out); }
    Error SetMediaTimeScale(uint32_t value) { return header.SetTimeScale(value); }
    Error SetCreationTime(uint64_t value) { return header.SetCreationTime(value); }
    Error SetModificationTime(uint64_t value) { return header.SetModificationTime(value); }
    // One time-to-sample entry for the whole duration (the timecode track's single sample).
    Error SetTimeCodeDuration(uint32_t duration);
    // Spreads the duration over the metadata samples: floor(D / n) each, the last also the
    // remainder; no entry is added.
    Error SetMetadataDuration(uint32_t duration);

    // Forwarded to the media information atom.
    Error GetVideoSampleInfo(uint32_t sample, uint64_t* chunkOffset, uint32_t* chunkSize, uint64_t* offsetInChunk,
                             uint32_t* sampleSize) const;
    Error GetVideoSampleInfoEx(uint32_t sample, uint64_t* fileOffset, uint32_t* size, uint64_t* compositionTime,
                               uint64_t* decodeTime, bool* sync) const;
    Error GetSoundSampleInfo(uint32_t sample, uint64_t* chunkOffset, uint32_t* chunkSize, uint64_t* offsetInChunk,
                             uint32_t* sampleSize) const;
    Error GetSoundSampleLocation(uint32_t sample, uint64_t* fileOffset, uint32_t* size) const;
    Error GetSoundChunkInfo(uint32_t chunk, uint64_t* chunkOffset, uint32_t* chunkSize) const;
    Error GetSyncSamples(std::set<uint32_t>* out) const;
    Error SetSyncSamples(const std::set<uint32_t>* numbers);
    Error GetCompositionOffsets(CompositionOffsetRows* out) const;
    Error SetCompositionOffsets(const CompositionOffsetRows* rows);
    Error GetSampleDependencies(std::vector<uint8_t>* out) const;
    Error SetSampleDependencies(const std::vector<uint8_t>* bytes);
    Error GetTimeToSampleTable(TimeToSampleRows* out) const;
    Error SetTimeToSampleTable(const TimeToSampleRows* rows);
    Error GetSampleAtTime(uint64_t time, uint32_t* sample) const;
    Error GetSampleSize(uint32_t sample, uint32_t* out) const;
    Error GetCompositionTime(uint32_t sample, uint64_t* out) const;
    Error GetDecodeTime(uint32_t sample, uint64_t* out) const;
    Error IsSyncSample(uint32_t sample, bool* out) const;
    Error GetSampleDeltaRange(uint32_t* smallest, uint32_t* largest) const;
    Error GetConstantSampleDuration(uint32_t* out) const;
    Error GetDataFormat(uint32_t* out) const;
    Error GetSampleCount(uint32_t* out) const;
    Error GetSoundChannelCount(int32_t* out) const;
    Error GetSoundSampleRate(int32_t* out) const;
    Error GetSoundBytesPerSample(int32_t* out) const;
    Error GetSoundBitsPerSample(int16_t* out) const;
    Error GetSoundBytesPerFrame(uint32_t* out) const;
    Error GetColorParameters(uint16_t* primaries, uint16_t* transfer, uint16_t* matrix, uint16_t* fourth) const;
    Error GetPixelAspect(int32_t* horizontal, int32_t* vertical) const;
    Error GetSoundCompressionId(int16_t* out) const;
    Error GetTimeCodeDescription(int32_t* timeScale, int32_t* frameDuration, uint8_t* numberOfFrames, char* name,
                                 uint32_t nameLength) const;
    Error GetFirstSampleInfo(uint64_t* chunkOffset, uint32_t* chunkSize, uint64_t* offsetInChunk, uint32_t* sampleSize) const;
    Error GetBaseSampleInfo(uint32_t sample, uint64_t* chunkOffset, uint32_t* chunkSize, uint64_t* offsetInChunk,
                            uint32_t* sampleSize) const;
    Error GetBaseSampleLocation(uint32_t sample, uint64_t* fileOffset, uint32_t* size) const;
    Error GetBaseSampleInfo2(uint32_t sample, uint64_t* chunkOffset, uint32_t* chunkSize, uint64_t* offsetInChunk,
                             uint32_t* sampleSize, void* unused) const;
    Error GetBaseSampleInfoEx(uint32_t sample, uint64_t* fileOffset, uint32_t* size, uint64_t* compositionTime) const;
    Error AddBaseSample(uint64_t fileOffset, uint32_t size);
    bool HasSamples() const;
    Error GetTimeCodeTimeScale(int32_t* out) const;
    Error GetTimeCodeFrameDuration(int32_t* out) const;
    Error GetTimeCodeFrameCount(uint8_t* out) const;

    // Guarded by the class of the media information atom.
    Error AddVideoChunk(uint64_t fileOffset, uint32_t count, const uint32_t* sizes, uint32_t duration, bool sync);
    Error AddVideoChunkWithDurations(uint64_t fileOffset, uint32_t count, const uint32_t* sizes, const uint32_t* durations,
                                     bool sync);
    Error AddVideoChunkScaled(uint64_t fileOffset, uint32_t count, const uint32_t* sizes, uint64_t compositionTime,
                              uint64_t decodeTime, bool sync);
    Error GetVideoVendor(uint32_t* out) const;
    Error GetVideoCompressorName(char out[32]) const;
    Error AddSoundFrames(uint64_t fileOffset, uint32_t frames);
    Error AddSoundPacket(uint64_t fileOffset, uint32_t size, uint32_t duration);
    Error AddSingleSample(uint64_t fileOffset, uint32_t size);
    Error SetTimeCodeName(const char* name);
    Error SetTimeCodeFlag();
    Error ClearTimeCodeFlag();

    // Guarded by media type.
    Error GetVideoDimensions(uint32_t* width, uint32_t* height) const;
    Error GetVideoDepth(uint16_t* out) const;
    Error GetVideoExtensionAtom(uint32_t atomType, void* buffer, uint64_t bufferSize, uint64_t* size) const;
    Error GetVideoAVCC(AVCCAtom* out) const;
    Error GetVideoHVCC(HVCCAtom* out) const;
    Error GetSphericalSoftware(std::string& text) const;
    Error GetStereoMode(int32_t* out) const;
    Error GetProjectionType(int32_t* out) const;
    Error GetProjectionPose(float* yaw, float* pitch, float* roll) const;
    Error SetSoundCompressionAtom(const GenericSoundCompressionAtom& atom);
    Error GetSoundDescriptionValues(SoundDescriptionValues* out) const;
    Error HasSpatialAudio(int32_t* out) const;
    Error GetSpatialAudio(int32_t* ordering, int32_t* normalization) const;
    Error GetSoundExtensionAtom(uint32_t atomType, void* buffer, uint64_t bufferSize, uint64_t* size) const;
    // Setters: a bare media information atom and sample table of the kind are made when missing.
    Error SetVideoDimensions(uint16_t width, uint16_t height);
    Error SetPixelAspect(int32_t horizontal, int32_t vertical);
    Error SetVideoAVCC(const AVCCAtom& atom);
    Error SetVideoHVCC(const HVCCAtom& atom);
    Error SetSphericalSoftware(const std::string& text);
    Error SetStereoMode(int32_t mode);
    Error SetCubemapProjection(uint32_t layout, uint32_t padding);
    Error SetEquirectangularProjection(uint32_t top, uint32_t bottom, uint32_t left, uint32_t right);
    Error SetProjectionPose(float yaw, float pitch, float roll);
    Error SetSpatialAudio(int32_t kind);
    Error SetSpatialAudioParameters(int32_t ordering, int32_t normalization);
    Error SetSoundDescriptionValues(const SoundDescriptionValues& values);
    Error GetSoundDecoderConfig(std::vector<uint8_t>* out) const;
    Error SetSoundDecoderConfig(const std::vector<uint8_t>& config);
    Error SetSoundChannelLayout(const std::vector<uint8_t>& payload);
    Error SetSoundCompressionAtomEx(const GenericSoundCompressionAtom& atom);

    const MediaHeaderAtom& GetMediaHeader() const { return header; }
    const HandlerReferenceAtom* GetHandler() const { return handler.get(); }
    MediaInformationAtom* GetMediaInformation() { return information.get(); }
    const MediaInformationAtom* GetMediaInformation() const { return information.get(); }

private:
    void copyFrom(const MediaAtom& other);
    // The sample table of a media information atom of class T (null otherwise).
    template <class T>
    SampleTableAtom* tableOf() const;
    // The sample table of a media information atom whose media type is type.
    SampleTableAtom* tableOfType(uint32_t type) const;
    // The table for a setter of that kind: creates a bare media information atom and table when
    // missing; null with the error otherwise.
    SampleTableAtom* tableForSetter(uint32_t type, Error* error);

    MediaHeaderAtom header;
    std::unique_ptr<HandlerReferenceAtom> handler;
    std::unique_ptr<MediaInformationAtom> information;
};

} // namespace MovParserLib
} // namespace Vexan
