#pragma once
// The media information atom ('minf') of a track and its three kinds: video ('vide' tracks),
// sound ('soun') and base media (timecode 'tmcd', camera metadata 'meta', text 'text').
//
// Every per-sample question the container library asks of a track goes through the virtual
// operations of MediaInformationAtom. A kind answers the questions that belong to its media by
// passing them unchanged to its sample table (with a fixed answer when it has none) and every
// other question with a fixed code, leaving the outputs untouched: ERROR_INVALID_RET_VAL for
// questions of another kind of media, ERROR_UNIMPLEMENTED_FUNCTION for the whole-table access of
// a sound track, ERROR_MALFORMED_ATOM for the timecode values of a base media track without a
// table.
//
// Children are found anywhere in the payload; children of other types are not kept. The kinds
// write their children in the order header, handler reference, data information, sample table.

#include "atoms/DataInformationAtom.h"
#include "atoms/HandlerReferenceAtom.h"
#include "atoms/MediaInformationHeaderAtoms.h"
#include "atoms/MovAtom.h"
#include "tables/SampleTableAtom.h"

#include <memory>
#include <set>
#include <vector>

namespace Vexan {
namespace MovParserLib {

class MediaInformationAtom : public MovAtom
{
public:
    using CompositionOffsetRows = std::vector<CompositionOffsetsAtom::CompositionOffsetsTableEntry>;
    using TimeToSampleRows = std::vector<TimeToSampleAtom::TimeToSampleTableEntry>;

    MediaInformationAtom() : MovAtom(0, fourCC('m', 'i', 'n', 'f')) {}
    MediaInformationAtom(const MediaInformationAtom& other) = default;
    MediaInformationAtom& operator=(const MediaInformationAtom& other) = default;
    using MovAtom::operator=;

    // The 'minf' header alone.
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    // The kind's sample table, null when it has none.
    virtual SampleTableAtom* GetSampleTable() { return nullptr; }
    virtual const SampleTableAtom* GetSampleTable() const { return nullptr; }

    virtual uint32_t GetMediaType() const { return 0; }
    virtual uint64_t GetAuxiliaryAtom() const { return ERROR_INVALID_RET_VAL; }
    virtual Error GetVideoSampleInfo(uint32_t sample, uint64_t* chunkOffset, uint32_t* chunkSize, uint64_t* offsetInChunk,
                                     uint32_t* sampleSize) const;
    virtual Error GetVideoSampleInfoEx(uint32_t sample, uint64_t* fileOffset, uint32_t* size, uint64_t* compositionTime,
                                       uint64_t* decodeTime, bool* sync) const;
    virtual Error GetSoundSampleInfo(uint32_t sample, uint64_t* chunkOffset, uint32_t* chunkSize, uint64_t* offsetInChunk,
                                     uint32_t* sampleSize) const;
    virtual Error GetSoundSampleLocation(uint32_t sample, uint64_t* fileOffset, uint32_t* size) const;
    virtual Error GetSoundChunkInfo(uint32_t chunk, uint64_t* chunkOffset, uint32_t* chunkSize) const;
    virtual Error GetSyncSamples(std::set<uint32_t>* out) const;
    virtual Error SetSyncSamples(const std::set<uint32_t>* numbers);
    virtual Error GetCompositionOffsets(CompositionOffsetRows* out) const;
    virtual Error SetCompositionOffsets(const CompositionOffsetRows* rows);
    virtual Error GetSampleDependencies(std::vector<uint8_t>* out) const;
    virtual Error SetSampleDependencies(const std::vector<uint8_t>* bytes);
    virtual Error GetTimeToSampleTable(TimeToSampleRows* out) const;
    virtual Error SetTimeToSampleTable(const TimeToSampleRows* rows);
    virtual Error GetSampleAtTime(uint64_t time, uint32_t* sample) const;
    virtual Error GetSampleSize(uint32_t sample, uint32_t* out) const;
    virtual Error GetCompositionTime(uint32_t sample, uint64_t* out) const;
    virtual Error GetDecodeTime(uint32_t sample, uint64_t* out) const;
    virtual Error IsSyncSample(uint32_t sample, bool* out) const;
    virtual Error GetSampleDeltaRange(uint32_t* smallest, uint32_t* largest) const;
    virtual Error GetConstantSampleDuration(uint32_t* out) const;
    virtual Error GetDataFormat(uint32_t* out) const;
    virtual Error GetSampleCount(uint32_t* out) const;
    virtual Error GetSoundChannelCount(int32_t* out) const;
    virtual Error GetSoundSampleRate(int32_t* out) const;
    virtual Error GetSoundBytesPerSample(int32_t* out) const;
    virtual Error GetSoundBitsPerSample(int16_t* out) const;
    virtual Error GetSoundBytesPerFrame(uint32_t* out) const;
    virtual Error GetColorParameters(uint16_t* primaries, uint16_t* transfer, uint16_t* matrix, uint16_t* fourth) const;
    virtual Error GetPixelAspect(int32_t* horizontal, int32_t* vertical) const;
    virtual Error GetSoundCompressionId(int16_t* out) const;
    virtual Error GetTimeCodeDescription(int32_t* timeScale, int32_t* frameDuration, uint8_t* numberOfFrames, char* name,
                                         uint32_t nameLength) const;
    virtual Error GetFirstSampleInfo(uint64_t* chunkOffset, uint32_t* chunkSize, uint64_t* offsetInChunk,
                                     uint32_t* sampleSize) const;
    virtual Error GetBaseSampleInfo(uint32_t sample, uint64_t* chunkOffset, uint32_t* chunkSize, uint64_t* offsetInChunk,
                                    uint32_t* sampleSize) const;
    virtual Error GetBaseSampleLocation(uint32_t sample, uint64_t* fileOffset, uint32_t* size) const;
    // The further output is left untouched.
    virtual Error GetBaseSampleInfo2(uint32_t sample, uint64_t* chunkOffset, uint32_t* chunkSize, uint64_t* offsetInChunk,
                                     uint32_t* sampleSize, void* unused) const;
    virtual Error GetBaseSampleInfoEx(uint32_t sample, uint64_t* fileOffset, uint32_t* size, uint64_t* compositionTime) const;
    virtual Error AddBaseSample(uint64_t fileOffset, uint32_t size);
    // True when the sample table reports a count above zero.
    virtual bool HasSamples() const;
    virtual Error GetTimeCodeTimeScale(int32_t* out) const;
    virtual Error GetTimeCodeFrameDuration(int32_t* out) const;
    virtual Error GetTimeCodeFrameCount(uint8_t* out) const;
};

class VideoMediaInformationAtom : public MediaInformationAtom
{
public:
    VideoMediaInformationAtom() = default;
    VideoMediaInformationAtom(const VideoMediaInformationAtom& other);
    VideoMediaInformationAtom& operator=(const VideoMediaInformationAtom& other);
    using MovAtom::operator=;

    // 'vmhd' is required; 'hdlr', 'dinf' and 'stbl' are optional, and written only when present.
    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    SampleTableAtom* GetSampleTable() override { return Table.get(); }
    const SampleTableAtom* GetSampleTable() const override { return Table.get(); }

    uint32_t GetMediaType() const override;
    uint64_t GetAuxiliaryAtom() const override;
    Error GetVideoSampleInfo(uint32_t sample, uint64_t* chunkOffset, uint32_t* chunkSize, uint64_t* offsetInChunk,
                             uint32_t* sampleSize) const override;
    Error GetVideoSampleInfoEx(uint32_t sample, uint64_t* fileOffset, uint32_t* size, uint64_t* compositionTime,
                               uint64_t* decodeTime, bool* sync) const override;
    Error GetSyncSamples(std::set<uint32_t>* out) const override;
    Error SetSyncSamples(const std::set<uint32_t>* numbers) override;
    Error GetCompositionOffsets(CompositionOffsetRows* out) const override;
    Error SetCompositionOffsets(const CompositionOffsetRows* rows) override;
    Error GetSampleDependencies(std::vector<uint8_t>* out) const override;
    Error SetSampleDependencies(const std::vector<uint8_t>* bytes) override;
    Error GetTimeToSampleTable(TimeToSampleRows* out) const override;
    Error SetTimeToSampleTable(const TimeToSampleRows* rows) override;
    Error GetSampleAtTime(uint64_t time, uint32_t* sample) const override;
    Error GetSampleSize(uint32_t sample, uint32_t* out) const override;
    Error GetCompositionTime(uint32_t sample, uint64_t* out) const override;
    Error GetDecodeTime(uint32_t sample, uint64_t* out) const override;
    Error IsSyncSample(uint32_t sample, bool* out) const override;
    Error GetSampleDeltaRange(uint32_t* smallest, uint32_t* largest) const override;
    Error GetConstantSampleDuration(uint32_t* out) const override;
    Error GetDataFormat(uint32_t* out) const override;
    Error GetSampleCount(uint32_t* out) const override;
    Error GetColorParameters(uint16_t* primaries, uint16_t* transfer, uint16_t* matrix, uint16_t* fourth) const override;
    Error GetPixelAspect(int32_t* horizontal, int32_t* vertical) const override;
    bool HasSamples() const override;

    VideoMediaInformationHeaderAtom Header;
    HandlerReferenceAtom Handler;
    // False for a 'minf' read without a handler reference: then none is written (an ISO file's
    // media information has none, and a reader takes a written one as the track's kind).
    bool HasHandler = true;
    std::unique_ptr<DataInformationAtom> DataInformation;
    std::unique_ptr<SampleTableAtom> Table;
};

class SoundMediaInformationAtom : public MediaInformationAtom
{
public:
    SoundMediaInformationAtom() = default;
    SoundMediaInformationAtom(const SoundMediaInformationAtom& other);
    SoundMediaInformationAtom& operator=(const SoundMediaInformationAtom& other);
    using MovAtom::operator=;

    // 'smhd' is required; 'hdlr', 'dinf' and 'stbl' are optional, and written only when present.
    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    SampleTableAtom* GetSampleTable() override { return Table.get(); }
    const SampleTableAtom* GetSampleTable() const override { return Table.get(); }

    uint32_t GetMediaType() const override;
    uint64_t GetAuxiliaryAtom() const override;
    Error GetSoundSampleInfo(uint32_t sample, uint64_t* chunkOffset, uint32_t* chunkSize, uint64_t* offsetInChunk,
                             uint32_t* sampleSize) const override;
    Error GetSoundSampleLocation(uint32_t sample, uint64_t* fileOffset, uint32_t* size) const override;
    Error GetSoundChunkInfo(uint32_t chunk, uint64_t* chunkOffset, uint32_t* chunkSize) const override;
    Error GetSyncSamples(std::set<uint32_t>* out) const override;
    Error SetSyncSamples(const std::set<uint32_t>* numbers) override;
    Error GetCompositionOffsets(CompositionOffsetRows* out) const override;
    Error SetCompositionOffsets(const CompositionOffsetRows* rows) override;
    Error GetSampleDependencies(std::vector<uint8_t>* out) const override;
    Error SetSampleDependencies(const std::vector<uint8_t>* bytes) override;
    Error GetTimeToSampleTable(TimeToSampleRows* out) const override;
    Error SetTimeToSampleTable(const TimeToSampleRows* rows) override;
    Error GetSampleAtTime(uint64_t time, uint32_t* sample) const override;
    Error GetCompositionTime(uint32_t sample, uint64_t* out) const override;
    Error GetDecodeTime(uint32_t sample, uint64_t* out) const override;
    Error IsSyncSample(uint32_t sample, bool* out) const override;
    Error GetSampleDeltaRange(uint32_t* smallest, uint32_t* largest) const override;
    Error GetConstantSampleDuration(uint32_t* out) const override;
    Error GetDataFormat(uint32_t* out) const override;
    Error GetSampleCount(uint32_t* out) const override;
    Error GetSoundChannelCount(int32_t* out) const override;
    Error GetSoundSampleRate(int32_t* out) const override;
    Error GetSoundBytesPerSample(int32_t* out) const override;
    Error GetSoundBitsPerSample(int16_t* out) const override;
    Error GetSoundBytesPerFrame(uint32_t* out) const override;
    Error GetSoundCompressionId(int16_t* out) const override;
    bool HasSamples() const override;

    virtual Error GetSoundExtensionAtom(uint32_t atomType, void* buffer, uint64_t bufferSize, uint64_t* size) const;
    virtual Error ReservedSoundQuery1() const { return ERROR_INVALID_RET_VAL; }
    virtual Error ReservedSoundQuery2() const { return ERROR_INVALID_RET_VAL; }

    SoundMediaInformationHeaderAtom Header;
    HandlerReferenceAtom Handler;
    // As the video atom's.
    bool HasHandler = true;
    std::unique_ptr<DataInformationAtom> DataInformation;
    std::unique_ptr<SampleTableAtom> Table;
};

class BaseMediaInformationAtom : public MediaInformationAtom
{
public:
    BaseMediaInformationAtom() = default;
    BaseMediaInformationAtom(const BaseMediaInformationAtom& other);
    BaseMediaInformationAtom& operator=(const BaseMediaInformationAtom& other);
    using MovAtom::operator=;

    // Reads the whole 'minf' of a track with that media handler type ('tmcd', 'meta' or
    // 'text'), which the new sample table is made for. 'gmhd', 'hdlr', 'dinf' and 'stbl' are
    // all optional.
    Error ReadTyped(FileBuffer& buffer, uint32_t handlerType) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    SampleTableAtom* GetSampleTable() override { return Table.get(); }
    const SampleTableAtom* GetSampleTable() const override { return Table.get(); }

    uint32_t GetMediaType() const override;
    Error GetSampleCount(uint32_t* out) const override;
    Error GetTimeCodeDescription(int32_t* timeScale, int32_t* frameDuration, uint8_t* numberOfFrames, char* name,
                                 uint32_t nameLength) const override;
    Error GetFirstSampleInfo(uint64_t* chunkOffset, uint32_t* chunkSize, uint64_t* offsetInChunk,
                             uint32_t* sampleSize) const override;
    Error GetBaseSampleInfo(uint32_t sample, uint64_t* chunkOffset, uint32_t* chunkSize, uint64_t* offsetInChunk,
                            uint32_t* sampleSize) const override;
    Error GetBaseSampleLocation(uint32_t sample, uint64_t* fileOffset, uint32_t* size) const override;
    Error GetBaseSampleInfo2(uint32_t sample, uint64_t* chunkOffset, uint32_t* chunkSize, uint64_t* offsetInChunk,
                             uint32_t* sampleSize, void* unused) const override;
    Error GetBaseSampleInfoEx(uint32_t sample, uint64_t* fileOffset, uint32_t* size, uint64_t* compositionTime) const override;
    Error AddBaseSample(uint64_t fileOffset, uint32_t size) override;
    bool HasSamples() const override;
    Error GetTimeCodeTimeScale(int32_t* out) const override;
    Error GetTimeCodeFrameDuration(int32_t* out) const override;
    Error GetTimeCodeFrameCount(uint8_t* out) const override;

    BaseMediaInformationHeaderAtom Header;
    std::unique_ptr<HandlerReferenceAtom> Handler;
    std::unique_ptr<DataInformationAtom> DataInformation;
    std::unique_ptr<SampleTableAtom> Table;
};

} // namespace MovParserLib
} // namespace Vexan
