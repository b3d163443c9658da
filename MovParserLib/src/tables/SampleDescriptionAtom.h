#pragma once
// The sample description atom ('stsd') of a track: a counted list of sample entries whose class
// the track's handler type alone decides ('vide' video, 'soun' sound, 'text' text, 'tmcd'
// timecode, 'meta' camera metadata; any other handler cannot be read). The writer creates the
// single entry of a new track with one of the Add operations; every query and setter works on
// the first entry only.
//
// Queries return ERROR_INVALID_RET_VAL for a wrong handler or a missing or foreign first entry
// and never create anything; setters create the first entry (and a child they need) with its
// defaults when it is missing.

#include "atoms/MovAtom.h"
#include "tables/CodecConfigurationAtoms.h"
#include "tables/EsdsAtom.h"
#include "tables/SampleDescription.h"

#include <memory>
#include <string>
#include <vector>

namespace Vexan {
namespace MovParserLib {

class VideoSampleDescription;
class SoundSampleDescription;
class TimeCodeSampleDescription;
class GenericSoundCompressionAtom;
struct SoundDescriptionValues;

class SampleDescriptionAtom : public MovFullAtom
{
public:
    explicit SampleDescriptionAtom(uint32_t handlerType);
    // Deep: entries of the class the handler selects are copied, any other slot becomes null.
    SampleDescriptionAtom(const SampleDescriptionAtom& other);
    SampleDescriptionAtom& operator=(const SampleDescriptionAtom& other);
    using MovAtom::operator=;
    ~SampleDescriptionAtom() override;

    // The count is bounded by the atom's bytes; an entry that does not lie inside the atom, or
    // whose Size is below its fixed layout, fails the read.
    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    // Deletes every entry; NumberOfEntries keeps its value.
    void ClearEntries();

    Error AddVideoSampleDescription(uint16_t width, uint16_t height, int32_t horizontalSpacing, int32_t verticalSpacing,
                                    uint16_t depth, uint32_t dataFormat, uint32_t vendor, const char* compressorName);
    // Rates of 65536 Hz and more, which a 16.16 SampleRate cannot hold, make a version-2 entry.
    Error AddSoundSampleDescription(uint16_t channels, uint32_t sampleRate, uint32_t dataFormat);
    Error AddTimeCodeSampleDescription(uint32_t timeScale, int32_t frameDuration, int32_t numberOfFrames);
    Error AddMetadataSampleDescription();

    // Format and picture.
    Error GetDataFormat(uint32_t* out) const;
    Error GetVideoVendor(uint32_t* out) const;
    Error GetVideoCompressorName(char out[32]) const;
    Error GetVideoDimensions(uint32_t* width, uint32_t* height) const;
    Error SetVideoDimensions(uint16_t width, uint16_t height);
    Error GetVideoDepth(uint16_t* out) const;
    Error GetPixelAspect(int32_t* horizontal, int32_t* vertical) const;
    Error SetPixelAspect(int32_t horizontal, int32_t vertical);
    Error GetColorParameters(uint16_t* primaries, uint16_t* transfer, uint16_t* matrix, uint16_t* fourth) const;
    Error GetVideoExtensionAtom(uint32_t atomType, void* buffer, uint64_t bufferSize, uint64_t* size) const;

    // Codec configuration and 360-degree video.
    Error SetVideoAVCC(const AVCCAtom& atom);
    Error GetVideoAVCC(AVCCAtom* out) const;
    Error SetVideoHVCC(const HVCCAtom& atom);
    Error GetVideoHVCC(HVCCAtom* out) const;
    Error GetSphericalSoftware(std::string& text) const;
    Error SetSphericalSoftware(const std::string& text);
    Error GetStereoMode(int32_t* out) const;
    Error SetStereoMode(int32_t mode);
    Error GetProjectionType(int32_t* out) const;
    Error SetCubemapProjection(uint32_t layout, uint32_t padding);
    Error SetEquirectangularProjection(uint32_t top, uint32_t bottom, uint32_t left, uint32_t right);
    Error GetProjectionPose(float* yaw, float* pitch, float* roll) const;
    Error SetProjectionPose(float yaw, float pitch, float roll);

    // Sound. The sample rate is the 16.16 value for every version; a version-2 rate that 16.16
    // cannot hold answers ERROR_INVALID_RET_VAL.
    Error GetSoundChannelCount(int32_t* out) const;
    Error GetSoundSampleRate(int32_t* out) const;
    Error GetSoundBytesPerSample(int32_t* out) const;
    Error GetSoundBitsPerSample(int16_t* out) const;
    Error GetSoundBytesPerFrame(uint32_t* out) const;
    Error GetSoundByteOrder(int16_t* out) const;
    Error GetSoundCompressionId(int16_t* out) const;
    Error GetSoundExtensionAtom(uint32_t atomType, void* buffer, uint64_t bufferSize, uint64_t* size) const;
    Error GetSoundCompressionAtom(GenericSoundCompressionAtom* out);
    Error SetSoundCompressionAtom(const GenericSoundCompressionAtom& atom);
    Error GetSoundDescriptionValues(SoundDescriptionValues* out) const;
    Error SetSoundDescriptionValues(const SoundDescriptionValues& values);
    Error GetSoundEsds(EsdsAtom* out);
    Error SetSoundEsds(const EsdsAtom& atom);
    // The AudioSpecificConfig the entry's esds holds (SoundSampleDescription::GetDecoderConfig).
    Error GetSoundDecoderConfig(std::vector<uint8_t>* out) const;
    // The encoder's AudioSpecificConfig into the entry's esds (ERROR_ATOM_NOT_FOUND without one).
    Error SetSoundDecoderConfig(const std::vector<uint8_t>& config);
    // The 'chan' child of the entry, of that payload in place of any it has (an empty payload:
    // none).
    Error SetSoundChannelLayout(const std::vector<uint8_t>& payload);
    Error HasSpatialAudio(int32_t* out) const;
    Error GetSpatialAudio(int32_t* ordering, int32_t* normalization) const;
    Error SetSpatialAudio(int32_t kind);
    Error SetSpatialAudioParameters(int32_t ordering, int32_t normalization);

    // Timecode.
    Error GetTimeCodeTimeScale(int32_t* out) const;
    Error GetTimeCodeFrameDuration(int32_t* out) const;
    Error GetTimeCodeFrameCount(uint8_t* out) const;
    const char* GetTimeCodeName() const;
    // The description's flags (bit 0: drop-frame counting).
    Error GetTimeCodeFlags(uint32_t* out) const;
    Error SetTimeCodeName(const char* name);
    Error SetTimeCodeFlag();
    Error ClearTimeCodeFlag();

    uint32_t GetHandlerType() const { return handlerType; }
    size_t GetEntryListSize() const { return entries.size(); }
    // Entry i of the list (null for a foreign slot or past the end).
    const SampleDescription* GetEntry(size_t i) const { return i < entries.size() ? entries[i].get() : nullptr; }

    // Whether entries of a track with this handler type can be read.
    static bool newEntryKnown(uint32_t handler);

    uint32_t NumberOfEntries = 0;

private:
    // A default entry of the class the handler selects, null for another handler.
    SampleDescription* newEntry() const;
    // A copy of entry when it is of the class the handler selects, else null.
    SampleDescription* copyEntry(const SampleDescription* entry) const;
    void copyFrom(const SampleDescriptionAtom& other);

    // The first entry as the class a query needs (null when the prologue fails).
    const VideoSampleDescription* videoQuery() const;
    const SoundSampleDescription* soundQuery() const;
    const TimeCodeSampleDescription* timeCodeEntry() const;
    // The first entry for a setter, created when the list is empty or its first slot null;
    // the error of the prologue otherwise.
    Error videoSetter(VideoSampleDescription** out);
    Error soundSetter(SoundSampleDescription** out);
    // The sound entry for the spatial-audio queries (2 or 3 as the prologue says).
    Error spatialAudioQuery(const SoundSampleDescription** out) const;

    uint32_t handlerType;
    std::vector<std::unique_ptr<SampleDescription>> entries;
};

} // namespace MovParserLib
} // namespace Vexan
