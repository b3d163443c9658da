#pragma once
// The sample table ('stbl') of one track: its sample description atom, sample sizes, chunks and
// chunk offsets, and the optional decode-time, sync-sample, composition-offset and dependency
// tables. The media information atoms of a track own one, created with the track's handler
// type, and ask it every per-sample question (where a sample lies, how large it is, when it is
// decoded and shown, whether it is a sync sample); the writer adds the track's sample entry and
// appends every chunk it writes through it.
//
// Children are found anywhere inside the table's payload ('stco' before 'co64'); children of
// other types are not kept, so a table read and written again loses them. Sample indices are
// 0-based, chunk numbers 1-based, times in the media's time scale.
//
// Timed video appends keep their last sample pending: its duration is the distance to the next
// sample's decode time, known when that sample arrives; until then it counts with the previous
// sample's duration (one frame when it is alone), so decode times never repeat.

#include "atoms/MovAtom.h"
#include "tables/ChunkTableAtoms.h"
#include "tables/SampleDescriptionAtom.h"
#include "tables/TimingTableAtoms.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Vexan {
namespace MovParserLib {

class SampleTableAtom : public MovAtom
{
public:
    static constexpr uint32_t kMaxSamplesBeforeFragments = 1u << 20;

    explicit SampleTableAtom(uint32_t handlerType);
    // Deep; the copy starts with no video chunks appended and no pending timed sample.
    SampleTableAtom(const SampleTableAtom& other);
    // Deep; the target keeps its own chunk count and pending timed sample.
    SampleTableAtom& operator=(const SampleTableAtom& other);
    using MovAtom::operator=;
    ~SampleTableAtom() override;

    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    uint32_t GetHandlerType() const { return handlerType; }

    // Sample description appends of the writer (the handler must fit: else ERROR_MALFORMED_ATOM).
    Error AddVideoSampleDescription(uint16_t width, uint16_t height, uint32_t defaultSampleDuration, uint32_t timeScale,
                                    uint32_t horizontalSpacing, uint32_t verticalSpacing, uint16_t depth,
                                    uint32_t dataFormat, uint32_t vendor, const char* compressorName);
    Error AddSoundSampleDescription(uint16_t channels, uint32_t sampleRate, uint32_t dataFormat);
    Error AddTimeCodeSampleDescription(uint32_t timeScale, int32_t frameDuration, int32_t numberOfFrames);
    Error AddMetadataSampleDescription();

    // Sample appends: one chunk at fileOffset each (ERROR_MALFORMED_ATOM on any table failure).
    Error AddVideoChunk(uint64_t fileOffset, uint32_t count, const uint32_t* sizes, uint32_t duration, bool sync);
    Error AddVideoChunkWithDurations(uint64_t fileOffset, uint32_t count, const uint32_t* sizes, const uint32_t* durations,
                                     bool sync);
    // One sample with its times in microseconds (divided by the rate factor, the microseconds
    // of one tick); decode times must increase.
    Error AddVideoChunkScaled(uint64_t fileOffset, uint32_t count, const uint32_t* sizes, uint64_t compositionTime,
                              uint64_t decodeTime, bool sync);
    Error AddSoundFrames(uint64_t fileOffset, uint32_t frames);
    Error AddSoundPacket(uint64_t fileOffset, uint32_t size, uint32_t duration);
    Error AddSingleSample(uint64_t fileOffset, uint32_t size);
    Error AddBaseSample(uint64_t fileOffset, uint32_t size);
    Error AddSampleDuration(uint32_t duration);
    // The samples of one run of a movie fragment, as one chunk at fileOffset: their sizes,
    // durations, composition offsets (null: all 0) and sync marks (null: every one a sync
    // sample). The composition-offset and sync tables are made when a run first needs them,
    // the samples before it then listed with offset 0 and as sync samples. Checked before any
    // table changes (ERROR_MALFORMED_ATOM: a size of 0, more samples than 32 bits count, more
    // than kMaxSamplesBeforeFragments samples listed before the run).
    Error AddFragmentRun(uint64_t fileOffset, uint32_t count, const uint32_t* sizes, const uint32_t* durations,
                         const int32_t* offsets, const uint8_t* sync);

    // Per-sample queries.
    Error GetSampleCount(uint32_t* out) const;
    Error GetSampleSize(uint32_t sample, uint32_t* out) const;
    Error GetSampleAtTime(int64_t time, uint32_t* sample) const;
    Error GetDecodeTime(uint32_t sample, uint64_t* out) const;
    Error GetCompositionTime(uint32_t sample, uint64_t* out) const;
    Error IsSyncSample(uint32_t sample, bool* out) const;
    Error GetSampleDeltaRange(uint32_t* smallest, uint32_t* largest) const;
    Error GetConstantSampleDuration(uint32_t* out) const;
    Error GetSampleLocation(uint32_t sample, uint64_t* fileOffset, uint32_t* size) const;
    Error GetVideoSampleInfo(uint32_t sample, uint64_t* chunkOffset, uint32_t* chunkSize, uint64_t* offsetInChunk,
                             uint32_t* sampleSize) const;
    Error GetVideoSampleInfoEx(uint32_t sample, uint64_t* fileOffset, uint32_t* size, uint64_t* compositionTime,
                               uint64_t* decodeTime, bool* sync) const;
    Error GetFirstSampleInfo(uint64_t* chunkOffset, uint32_t* chunkSize, uint64_t* offsetInChunk, uint32_t* sampleSize) const;
    Error GetBaseSampleInfo(uint32_t sample, uint64_t* chunkOffset, uint32_t* chunkSize, uint64_t* offsetInChunk,
                            uint32_t* sampleSize) const;
    Error GetBaseSampleLocation(uint32_t sample, uint64_t* fileOffset, uint32_t* size) const;
    Error GetBaseSampleInfo2(uint32_t sample, uint64_t* chunkOffset, uint32_t* chunkSize, uint64_t* offsetInChunk,
                             uint32_t* sampleSize) const;
    Error GetBaseSampleInfoEx(uint32_t sample, uint64_t* fileOffset, uint32_t* size, uint64_t* compositionTime) const;
    Error GetSoundSampleInfo(uint32_t sample, uint64_t* chunkOffset, uint32_t* chunkSize, uint64_t* offsetInChunk,
                             uint32_t* sampleSize) const;
    Error GetSoundSampleLocation(uint32_t sample, uint64_t* fileOffset, uint32_t* size) const;
    Error GetSoundChunkInfo(uint32_t chunkIndex, uint64_t* chunkOffset, uint32_t* chunkSize) const;
    // The name buffer is cleared, then gets the name's first nameLength characters (without a
    // terminating zero when the name is that long).
    Error GetTimeCodeDescription(int32_t* timeScale, int32_t* frameDuration, uint8_t* numberOfFrames, char* name,
                                 uint32_t nameLength) const;
    Error GetAuxiliaryAtom() const { return ERROR_OKAY; }

    // Whole tables, copied out of and into the caller's containers.
    Error GetSyncSamples(std::set<uint32_t>* out) const;
    Error SetSyncSamples(const std::set<uint32_t>* numbers);
    Error GetCompositionOffsets(std::vector<CompositionOffsetsAtom::CompositionOffsetsTableEntry>* out) const;
    Error SetCompositionOffsets(const std::vector<CompositionOffsetsAtom::CompositionOffsetsTableEntry>* rows);
    Error GetSampleDependencies(std::vector<uint8_t>* out) const;
    Error SetSampleDependencies(const std::vector<uint8_t>* bytes);
    Error GetTimeToSampleTable(std::vector<TimeToSampleAtom::TimeToSampleTableEntry>* out) const;
    Error SetTimeToSampleTable(const std::vector<TimeToSampleAtom::TimeToSampleTableEntry>* rows);

    // Sample description pass-through (the first entry of the stsd).
    Error GetDataFormat(uint32_t* out) const { return description.GetDataFormat(out); }
    Error GetVideoVendor(uint32_t* out) const { return description.GetVideoVendor(out); }
    Error GetVideoCompressorName(char out[32]) const { return description.GetVideoCompressorName(out); }
    Error GetVideoDimensions(uint32_t* width, uint32_t* height) const;
    Error SetVideoDimensions(uint16_t width, uint16_t height);
    Error GetVideoDepth(uint16_t* out) const;
    Error GetColorParameters(uint16_t* primaries, uint16_t* transfer, uint16_t* matrix, uint16_t* fourth) const
    {
        return description.GetColorParameters(primaries, transfer, matrix, fourth);
    }
    Error GetPixelAspect(int32_t* horizontal, int32_t* vertical) const { return description.GetPixelAspect(horizontal, vertical); }
    Error SetPixelAspect(int32_t horizontal, int32_t vertical) { return description.SetPixelAspect(horizontal, vertical); }
    Error GetVideoExtensionAtom(uint32_t atomType, void* buffer, uint64_t bufferSize, uint64_t* size) const;
    Error GetSoundExtensionAtom(uint32_t atomType, void* buffer, uint64_t bufferSize, uint64_t* size) const;
    Error GetSoundChannelCount(int32_t* out) const { return description.GetSoundChannelCount(out); }
    Error GetSoundSampleRate(int32_t* out) const { return description.GetSoundSampleRate(out); }
    Error GetSoundBytesPerSample(int32_t* out) const { return description.GetSoundBytesPerSample(out); }
    Error GetSoundBitsPerSample(int16_t* out) const { return description.GetSoundBitsPerSample(out); }
    Error GetSoundBytesPerFrame(uint32_t* out) const { return description.GetSoundBytesPerFrame(out); }
    Error GetSoundByteOrder(int16_t* out) const { return description.GetSoundByteOrder(out); }
    Error GetSoundCompressionId(int16_t* out) const { return description.GetSoundCompressionId(out); }
    Error GetSoundCompressionAtom(GenericSoundCompressionAtom* out) { return description.GetSoundCompressionAtom(out); }
    Error SetSoundCompressionAtom(const GenericSoundCompressionAtom& atom) { return description.SetSoundCompressionAtom(atom); }
    // The same, named for the media atom's setter that makes the sound description when missing
    // (which the description's sound setters do).
    Error SetSoundCompressionAtomEx(const GenericSoundCompressionAtom& atom) { return description.SetSoundCompressionAtom(atom); }
    Error GetSoundDescriptionValues(SoundDescriptionValues* out) const { return description.GetSoundDescriptionValues(out); }
    Error SetSoundDescriptionValues(const SoundDescriptionValues& values)
    {
        return description.SetSoundDescriptionValues(values);
    }
    Error GetSoundEsds(EsdsAtom* out) { return description.GetSoundEsds(out); }
    Error SetSoundEsds(const EsdsAtom& atom) { return description.SetSoundEsds(atom); }
    Error GetSoundDecoderConfig(std::vector<uint8_t>* out) const { return description.GetSoundDecoderConfig(out); }
    Error SetSoundDecoderConfig(const std::vector<uint8_t>& config) { return description.SetSoundDecoderConfig(config); }
    Error SetSoundChannelLayout(const std::vector<uint8_t>& payload) { return description.SetSoundChannelLayout(payload); }
    Error SetVideoAVCC(const AVCCAtom& atom) { return description.SetVideoAVCC(atom); }
    Error GetVideoAVCC(AVCCAtom* out) const { return description.GetVideoAVCC(out); }
    Error SetVideoHVCC(const HVCCAtom& atom) { return description.SetVideoHVCC(atom); }
    Error GetVideoHVCC(HVCCAtom* out) const { return description.GetVideoHVCC(out); }
    Error GetSphericalSoftware(std::string& text) const { return description.GetSphericalSoftware(text); }
    Error SetSphericalSoftware(const std::string& text) { return description.SetSphericalSoftware(text); }
    Error GetStereoMode(int32_t* out) const { return description.GetStereoMode(out); }
    Error SetStereoMode(int32_t mode) { return description.SetStereoMode(mode); }
    Error GetProjectionType(int32_t* out) const { return description.GetProjectionType(out); }
    Error SetCubemapProjection(uint32_t layout, uint32_t padding) { return description.SetCubemapProjection(layout, padding); }
    Error SetEquirectangularProjection(uint32_t top, uint32_t bottom, uint32_t left, uint32_t right)
    {
        return description.SetEquirectangularProjection(top, bottom, left, right);
    }
    Error GetProjectionPose(float* yaw, float* pitch, float* roll) const { return description.GetProjectionPose(yaw, pitch, roll); }
    Error SetProjectionPose(float yaw, float pitch, float roll) { return description.SetProjectionPose(yaw, pitch, roll); }
    Error HasSpatialAudio(int32_t* out) const { return description.HasSpatialAudio(out); }
    Error SetSpatialAudio(int32_t kind) { return description.SetSpatialAudio(kind); }
    Error GetSpatialAudio(int32_t* ordering, int32_t* normalization) const
    {
        return description.GetSpatialAudio(ordering, normalization);
    }
    Error SetSpatialAudioParameters(int32_t ordering, int32_t normalization)
    {
        return description.SetSpatialAudioParameters(ordering, normalization);
    }
    Error GetTimeCodeTimeScale(int32_t* out) const { return description.GetTimeCodeTimeScale(out); }
    Error GetTimeCodeFrameDuration(int32_t* out) const { return description.GetTimeCodeFrameDuration(out); }
    Error GetTimeCodeFrameCount(uint8_t* out) const { return description.GetTimeCodeFrameCount(out); }
    Error SetTimeCodeName(const char* name) { return description.SetTimeCodeName(name); }
    Error SetTimeCodeFlag() { return description.SetTimeCodeFlag(); }
    Error ClearTimeCodeFlag() { return description.ClearTimeCodeFlag(); }

    // The children, for reading.
    const SampleDescriptionAtom& GetSampleDescriptionAtom() const { return description; }
    const SampleSizeAtom& GetSampleSizeAtom() const { return sampleSizes; }
    const SampleToChunkAtom& GetSampleToChunkAtom() const { return sampleToChunk; }
    const ChunkOffsetAtom& GetChunkOffsetAtom() const { return chunkOffsets; }
    const TimeToSampleAtom* GetTimeToSampleAtom() const { return timeToSample.get(); }
    const SyncSampleAtom* GetSyncSampleAtom() const { return syncSamples.get(); }
    const CompositionOffsetsAtom* GetCompositionOffsetsAtom() const { return compositionOffsets.get(); }
    const SampleDependenciesAtom* GetSampleDependenciesAtom() const { return sampleDependencies.get(); }
    double GetRateFactor() const { return rateFactor; }
    uint32_t GetVideoChunkCount() const { return videoChunkCount; }

private:
    // Running sums over the rows of the tables, built on the first query after a change, so a
    // lookup is a binary search instead of a walk over every row before it.
    struct Index
    {
        bool built = false;
        std::vector<uint64_t> sizeBefore;   // stsz: bytes of the samples before sample i (i <= n)
        std::vector<uint64_t> chunkRunEnd;  // stsc: samples up to the end of row r (all but the last)
        std::vector<uint64_t> timeRowEnd;   // stts: samples up to the end of row r
        std::vector<uint64_t> timeRowStart; // stts: decode time at the start of row r
        std::vector<uint64_t> offsetRowEnd; // ctts: samples up to the end of row r
    };

    struct Chunk
    {
        uint32_t number = 0;   // 1-based
        uint32_t position = 0; // of the sample in its chunk
        uint32_t samples = 0;  // of the chunk
        uint64_t offset = 0;   // of the chunk in the file
    };

    void copyFrom(const SampleTableAtom& other);
    void changed() { index.built = false; }
    const Index& lookup() const;
    Error chunkOf(uint32_t sample, Chunk* out) const;
    // Bytes of samples [first, first + count); false past the table.
    bool sizeOfRun(uint64_t first, uint64_t count, uint64_t* out) const;
    Error decodeTime(uint32_t sample, uint64_t* out) const;
    int64_t compositionOffset(uint32_t sample) const;
    // Bytes per frame of the sound entry where it gives one (version 1, or a version-2 entry of
    // one frame per packet).
    Error soundBytesPerFrame(uint32_t* out) const;
    // The first sample of the 0-based chunk.
    bool firstSampleOfChunk(uint32_t chunkIndex, uint64_t* out) const;
    Error appendChunk(uint64_t fileOffset, uint32_t count, const uint32_t* sizes);
    void markSync(bool sync);
    // Sets the duration of the last stts sample.
    void replaceLastDuration(uint32_t duration);

    uint32_t handlerType;
    SampleDescriptionAtom description;
    SampleSizeAtom sampleSizes;
    SampleToChunkAtom sampleToChunk;
    ChunkOffsetAtom chunkOffsets;
    std::unique_ptr<TimeToSampleAtom> timeToSample;
    std::unique_ptr<SyncSampleAtom> syncSamples;
    std::unique_ptr<CompositionOffsetsAtom> compositionOffsets;
    std::unique_ptr<SampleDependenciesAtom> sampleDependencies;
    uint32_t videoChunkCount = 0;
    uint32_t defaultSampleDuration = 1;
    uint32_t timeScale = 1;
    double rateFactor = 1.0;
    uint64_t lastDecodeTime = 0;
    // A timed sample waits for the next decode time to know its duration.
    bool timedPending = false;
    mutable Index index;
};

} // namespace MovParserLib
} // namespace Vexan
