#pragma once
// The track atom ('trak'): its header, media, edit list, track references and the version-1
// spherical 'uuid' box. The writer sets a track up and finishes it here; every question about
// samples and sample descriptions passes unchanged to the media atom.
//
// Children are found anywhere in the payload and written as tkhd, edts, mdia, tref, uuid; a
// 'uuid' read from a file is written back byte for byte until a spherical setter changes it.

#include "atoms/EditAtom.h"
#include "atoms/MediaAtom.h"
#include "atoms/TrackHeaderAtom.h"
#include "atoms/TrackReferenceAtom.h"
#include "tables/SphericalVideo1Atom.h"

#include <memory>

namespace Vexan {
namespace MovParserLib {

class TrackAtom : public MovAtom
{
public:
    using CompositionOffsetRows = MediaAtom::CompositionOffsetRows;
    using TimeToSampleRows = MediaAtom::TimeToSampleRows;

    TrackAtom() : MovAtom(0, fourCC('t', 'r', 'a', 'k')) {}
    explicit TrackAtom(uint32_t trackId) : MovAtom(0, fourCC('t', 'r', 'a', 'k')), header(trackId) {}
    TrackAtom(const TrackAtom& other);
    TrackAtom& operator=(const TrackAtom& other);
    using MovAtom::operator=;
    ~TrackAtom() override;

    // 'tkhd' and 'mdia' are required.
    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    // Set-up and finishing (writer side).
    Error InitVideo(uint32_t width, uint32_t height, uint32_t sampleDuration, uint32_t timeScale, uint32_t aspectNumerator,
                    uint32_t aspectDenominator, uint16_t depth, uint32_t dataFormat, uint32_t vendor, const char* compressorName);
    Error InitSound(uint32_t channelCount, uint32_t sampleRate, uint32_t dataFormat);
    Error InitTimeCode(uint32_t timeScale, int32_t frameDuration, int32_t frameCount, float width, float height,
                       float verticalOffset);
    Error InitMetadata();
    // One edit over the samples (mediaTime = trunc(startOffset x timeScale) when startOffset is
    // not 0); media and track duration sampleDuration x n, media time scale timeScale.
    Error FinishVideo(uint32_t sampleDuration, uint32_t timeScale, double startOffset);
    // Needs a constant sample duration; the track duration in movie units, rounded. One edit
    // from startOffset seconds into the media, playing playedDuration seconds (0: to the media's
    // end), never past the end.
    Error FinishSound(uint32_t movieTimeScale, double startOffset, double playedDuration = 0.0);
    Error FinishTimeCode(uint32_t timeScale, uint32_t duration);
    Error FinishMetadata(uint32_t timeScale, uint32_t duration);
    // After finishing: the edit list replaced by the given rows (durations in movie units), the
    // track lasting their sum.
    Error SetEdits(const std::vector<EditListAtom::EditListTableEntry>& rows);

    // Track-level queries and tags.
    Error GetEditMediaTime(int64_t* out) const;
    // The duration of one sample and the time scale, both x1000 where both products fit 32 bits.
    // The duration is the one most samples have in the time-to-sample table; without usable rows
    // there, the media duration over the sample count, rounded up. ERROR_MALFORMED_ATOM, outputs
    // unchanged, for a sample lasting 2^32 ticks or more (for a track without samples: a media
    // time of its first edit past 32 bits).
    Error GetSampleTiming(uint32_t* sampleDuration, uint32_t* timeScale) const;
    Error GetMediaAtom(MediaAtom& target) const;
    Error AddTrackReference(uint32_t referenceType, uint32_t trackId);
    Error GetTrackReference(uint32_t index, uint32_t* referenceType, uint32_t* trackId) const;
    Error SetStitchingSoftware(const std::string& text);
    Error SetStereoMode(int32_t mode);
    // The number of source cameras of the V1 spherical box (made when missing); 0 leaves it out.
    Error SetSphericalSourceCount(uint32_t count);
    Error SetCubemapProjection(uint32_t layout, uint32_t padding);
    Error SetEquirectangularProjection(uint32_t top, uint32_t bottom, uint32_t left, uint32_t right);
    Error SetProjectionPose(float yaw, float pitch, float roll);
    Error SetTrackGeometry(float width, float height, float verticalOffset)
    {
        return header.SetGeometry(width, height, verticalOffset);
    }
    Error GetTrackGeometry(float* width, float* height, float* verticalOffset) const
    {
        return header.GetGeometry(width, height, verticalOffset);
    }
    Error GetTrackMatrix(uint32_t* out) const { return header.GetMatrix(out); }
    // Where the track header's matrix lies in the buffer the track was read from.
    Error GetTrackHeaderValue(uint64_t* out) const { return header.GetMatrixFileOffset(out); }
    Error SetCreationTime(uint64_t value);
    Error SetModificationTime(uint64_t value);
    Error GetMediaTimeScale(uint32_t* out) const { return out ? media.GetMediaTimeScale(out) : ERROR_INVALID_ARG; }

    // Passed unchanged to the media atom.
    Error GetMediaType(uint32_t* out) const { return media.GetMediaType(out); }
    Error GetHandlerName(char* buffer) const { return media.GetHandlerName(buffer); }
    Error SetHandlerName(const char* text) { return media.SetHandlerName(text); }
    Error GetVideoSampleInfo(uint32_t s, uint64_t* a, uint32_t* b, uint64_t* c, uint32_t* d) const
    {
        return media.GetVideoSampleInfo(s, a, b, c, d);
    }
    Error GetVideoSampleInfoEx(uint32_t s, uint64_t* a, uint32_t* b, uint64_t* c, uint64_t* d, bool* e) const
    {
        return media.GetVideoSampleInfoEx(s, a, b, c, d, e);
    }
    Error AddVideoChunkScaled(uint64_t o, uint32_t n, const uint32_t* s, uint64_t c, uint64_t d, bool k)
    {
        return media.AddVideoChunkScaled(o, n, s, c, d, k);
    }
    Error AddVideoChunk(uint64_t o, uint32_t n, const uint32_t* s, uint32_t d, bool k) { return media.AddVideoChunk(o, n, s, d, k); }
    Error AddVideoChunkWithDurations(uint64_t o, uint32_t n, const uint32_t* s, const uint32_t* d, bool k)
    {
        return media.AddVideoChunkWithDurations(o, n, s, d, k);
    }
    Error GetSoundSampleInfo(uint32_t s, uint64_t* a, uint32_t* b, uint64_t* c, uint32_t* d) const
    {
        return media.GetSoundSampleInfo(s, a, b, c, d);
    }
    Error GetSoundSampleLocation(uint32_t s, uint64_t* a, uint32_t* b) const { return media.GetSoundSampleLocation(s, a, b); }
    Error GetSoundChunkInfo(uint32_t c, uint64_t* a, uint32_t* b) const { return media.GetSoundChunkInfo(c, a, b); }
    Error AddSoundFrames(uint64_t o, uint32_t n) { return media.AddSoundFrames(o, n); }
    Error AddSoundPacket(uint64_t o, uint32_t s, uint32_t d) { return media.AddSoundPacket(o, s, d); }
    Error AddSingleSample(uint64_t o, uint32_t s) { return media.AddSingleSample(o, s); }
    Error GetTimeCodeDescription(int32_t* a, int32_t* b, uint8_t* c, char* d, uint32_t e) const
    {
        return media.GetTimeCodeDescription(a, b, c, d, e);
    }
    Error GetFirstSampleInfo(uint64_t* a, uint32_t* b, uint64_t* c, uint32_t* d) const { return media.GetFirstSampleInfo(a, b, c, d); }
    Error GetBaseSampleInfo(uint32_t s, uint64_t* a, uint32_t* b, uint64_t* c, uint32_t* d) const
    {
        return media.GetBaseSampleInfo(s, a, b, c, d);
    }
    Error GetBaseSampleLocation(uint32_t s, uint64_t* a, uint32_t* b) const { return media.GetBaseSampleLocation(s, a, b); }
    Error GetBaseSampleInfo2(uint32_t s, uint64_t* a, uint32_t* b, uint64_t* c, uint32_t* d, void* e) const
    {
        return media.GetBaseSampleInfo2(s, a, b, c, d, e);
    }
    Error GetBaseSampleInfoEx(uint32_t s, uint64_t* a, uint32_t* b, uint64_t* c) const { return media.GetBaseSampleInfoEx(s, a, b, c); }
    Error AddBaseSample(uint64_t o, uint32_t s) { return media.AddBaseSample(o, s); }
    Error GetSampleAtTime(uint64_t t, uint32_t* s) const { return media.GetSampleAtTime(t, s); }
    Error GetCompositionTime(uint32_t s, uint64_t* o) const { return media.GetCompositionTime(s, o); }
    Error GetDecodeTime(uint32_t s, uint64_t* o) const { return media.GetDecodeTime(s, o); }
    Error IsSyncSample(uint32_t s, bool* o) const { return media.IsSyncSample(s, o); }
    Error GetSampleDeltaRange(uint32_t* a, uint32_t* b) const { return media.GetSampleDeltaRange(a, b); }
    Error GetDataFormat(uint32_t* o) const { return media.GetDataFormat(o); }
    Error GetVideoVendor(uint32_t* o) const { return media.GetVideoVendor(o); }
    Error GetVideoCompressorName(char o[32]) const { return media.GetVideoCompressorName(o); }
    Error GetSampleSize(uint32_t s, uint32_t* o) const { return media.GetSampleSize(s, o); }
    Error GetVideoDimensions(uint32_t* w, uint32_t* h) const { return media.GetVideoDimensions(w, h); }
    Error SetVideoDimensions(uint16_t w, uint16_t h) { return media.SetVideoDimensions(w, h); }
    Error GetMediaDuration(uint64_t* o) const { return media.GetMediaDuration(o); }
    Error SetMediaDuration(uint64_t v) { return media.SetMediaDuration(v); }
    Error GetSampleCount(uint32_t* o) const { return media.GetSampleCount(o); }
    Error GetConstantSampleDuration(uint32_t* o) const { return media.GetConstantSampleDuration(o); }
    Error GetColorParameters(uint16_t* a, uint16_t* b, uint16_t* c, uint16_t* d) const { return media.GetColorParameters(a, b, c, d); }
    Error GetPixelAspect(int32_t* h, int32_t* v) const { return media.GetPixelAspect(h, v); }
    Error SetPixelAspect(int32_t h, int32_t v) { return media.SetPixelAspect(h, v); }
    Error SetVideoAVCC(const AVCCAtom& a) { return media.SetVideoAVCC(a); }
    Error GetVideoAVCC(AVCCAtom* o) const { return media.GetVideoAVCC(o); }
    Error SetVideoHVCC(const HVCCAtom& a) { return media.SetVideoHVCC(a); }
    Error GetVideoHVCC(HVCCAtom* o) const { return media.GetVideoHVCC(o); }
    Error GetSphericalSoftware(std::string& t) const { return media.GetSphericalSoftware(t); }
    Error GetStereoMode(int32_t* o) const { return media.GetStereoMode(o); }
    Error GetProjectionType(int32_t* o) const { return media.GetProjectionType(o); }
    Error GetProjectionPose(float* y, float* p, float* r) const { return media.GetProjectionPose(y, p, r); }
    Error HasSpatialAudio(int32_t* o) const { return media.HasSpatialAudio(o); }
    Error SetSpatialAudio(int32_t k) { return media.SetSpatialAudio(k); }
    Error GetSpatialAudio(int32_t* a, int32_t* b) const { return media.GetSpatialAudio(a, b); }
    Error SetSpatialAudioParameters(int32_t a, int32_t b) { return media.SetSpatialAudioParameters(a, b); }
    Error GetVideoDepth(uint16_t* o) const { return media.GetVideoDepth(o); }
    Error GetSoundChannelCount(int32_t* o) const { return media.GetSoundChannelCount(o); }
    Error GetSoundSampleRate(int32_t* o) const { return media.GetSoundSampleRate(o); }
    Error GetSoundBytesPerSample(int32_t* o) const { return media.GetSoundBytesPerSample(o); }
    Error GetSoundBitsPerSample(int16_t* o) const { return media.GetSoundBitsPerSample(o); }
    Error GetSoundBytesPerFrame(uint32_t* o) const { return media.GetSoundBytesPerFrame(o); }
    Error GetSoundCompressionId(int16_t* o) const { return media.GetSoundCompressionId(o); }
    Error SetTimeCodeName(const char* n) { return media.SetTimeCodeName(n); }
    Error SetTimeCodeFlag() { return media.SetTimeCodeFlag(); }
    Error ClearTimeCodeFlag() { return media.ClearTimeCodeFlag(); }
    bool HasSamples() const { return media.HasSamples(); }
    Error GetTimeCodeTimeScale(int32_t* o) const { return media.GetTimeCodeTimeScale(o); }
    Error GetTimeCodeFrameDuration(int32_t* o) const { return media.GetTimeCodeFrameDuration(o); }
    Error GetTimeCodeFrameCount(uint8_t* o) const { return media.GetTimeCodeFrameCount(o); }
    Error GetVideoExtensionAtom(uint32_t t, void* b, uint64_t n, uint64_t* s) const { return media.GetVideoExtensionAtom(t, b, n, s); }
    Error GetSoundExtensionAtom(uint32_t t, void* b, uint64_t n, uint64_t* s) const { return media.GetSoundExtensionAtom(t, b, n, s); }
    Error SetSoundCompressionAtom(const GenericSoundCompressionAtom& a) { return media.SetSoundCompressionAtom(a); }
    Error SetSoundCompressionAtomEx(const GenericSoundCompressionAtom& a) { return media.SetSoundCompressionAtomEx(a); }
    Error GetSoundDescriptionValues(SoundDescriptionValues* o) const { return media.GetSoundDescriptionValues(o); }
    Error SetSoundDescriptionValues(const SoundDescriptionValues& v) { return media.SetSoundDescriptionValues(v); }
    Error GetSoundDecoderConfig(std::vector<uint8_t>* o) const { return media.GetSoundDecoderConfig(o); }
    Error SetSoundDecoderConfig(const std::vector<uint8_t>& c) { return media.SetSoundDecoderConfig(c); }
    Error SetSoundChannelLayout(const std::vector<uint8_t>& p) { return media.SetSoundChannelLayout(p); }
    Error GetSyncSamples(std::set<uint32_t>* o) const { return media.GetSyncSamples(o); }
    Error SetSyncSamples(const std::set<uint32_t>* o) { return media.SetSyncSamples(o); }
    Error GetCompositionOffsets(CompositionOffsetRows* o) const { return media.GetCompositionOffsets(o); }
    Error SetCompositionOffsets(const CompositionOffsetRows* o) { return media.SetCompositionOffsets(o); }
    Error GetSampleDependencies(std::vector<uint8_t>* o) const { return media.GetSampleDependencies(o); }
    Error SetSampleDependencies(const std::vector<uint8_t>* o) { return media.SetSampleDependencies(o); }
    Error GetTimeToSampleTable(TimeToSampleRows* o) const { return media.GetTimeToSampleTable(o); }
    Error SetTimeToSampleTable(const TimeToSampleRows* o) { return media.SetTimeToSampleTable(o); }

    const TrackHeaderAtom& GetTrackHeader() const { return header; }
    uint32_t GetTrackID() const { return header.GetTrackID(); }
    const MediaAtom& GetMedia() const { return media; }
    MediaAtom& GetMedia() { return media; }
    const EditAtom* GetEdit() const { return edit.get(); }
    const TrackReferenceAtom* GetTrackReferences() const { return references.get(); }
    const sphericalVideo1Atom* GetSphericalVideo1() const { return spherical.get(); }

private:
    void copyOptional(const TrackAtom& other);
    // Creates the edit atom when the track has none.
    Error ensureEdit();
    // The smallest presentation time of the first `samples` samples; 0 without composition offsets.
    Error earliestCompositionTime(uint32_t samples, int64_t* out) const;

    TrackHeaderAtom header;
    MediaAtom media;
    std::unique_ptr<EditAtom> edit;
    std::unique_ptr<TrackReferenceAtom> references;
    std::unique_ptr<sphericalVideo1Atom> spherical;
};

} // namespace MovParserLib
} // namespace Vexan
