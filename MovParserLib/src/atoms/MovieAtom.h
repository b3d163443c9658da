#pragma once
// The movie atom ('moov'): the movie header, the tracks (in file order; a track's position is
// its index), the user data and any other child kept by type (the first of each type, written
// in ascending type). Every 'trak' is kept; of several 'mvhd' or 'udta' the last one counts; a
// child of size 0 ends the list. The writer creates, feeds and finishes its tracks here; the
// reader asks it about tracks chosen by media type.

#include "atoms/MovieHeaderAtom.h"
#include "atoms/TrackAtom.h"
#include "atoms/UnparsedAtom.h"
#include "atoms/UserDataAtom.h"

#include <map>
#include <memory>
#include <vector>

namespace Vexan {
namespace MovParserLib {

class MovieAtom : public MovAtom
{
public:
    MovieAtom() : MovAtom(0, fourCC('m', 'o', 'o', 'v')) {}
    MovieAtom(const MovieAtom& other);
    MovieAtom& operator=(const MovieAtom& other);
    using MovAtom::operator=;
    ~MovieAtom() override;

    // At least one 'trak' is required; a child whose size is below its header or runs past the
    // movie fails the read before anything is reserved for it.
    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    // The user data is printed after the tracks.
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    // Movie-wide queries and settings.
    // Index of the n-th track (from 0) of that media type, -1 when there are not that many.
    int32_t FindTrack(uint32_t mediaType, uint32_t n) const;
    Error GetTrackHandlerName(uint32_t index, char* text) const;
    Error SetTrackHandlerName(uint32_t index, const char* text);
    Error GetCreationTime(uint64_t* out) const { return header.GetCreationTime(out); }
    Error GetModificationTime(uint64_t* out) const { return header.GetModificationTime(out); }
    Error SetCreationTime(uint64_t value);
    Error SetModificationTime(uint64_t value);
    bool HasVideo() const;
    bool HasSound() const;
    bool HasText() const;
    // Whether the first video track refers to a timecode track that exists (by its track id).
    bool HasTimeCode() const;
    bool HasVexanMetadataTrack() const;
    uint32_t GetVideoTrackCount() const { return countWithSamples(fourCC('v', 'i', 'd', 'e')); }
    uint32_t GetSoundTrackCount() const { return countWithSamples(fourCC('s', 'o', 'u', 'n')); }
    uint32_t GetTextTrackCount() const { return countWithSamples(fourCC('t', 'e', 'x', 't')); }
    uint32_t GetTimeCodeTrackCount() const { return countWithSamples(fourCC('t', 'm', 'c', 'd')); }

    // Track creation (ids from the movie header's NextTrackNumber).
    Error AddVideoTrack(uint32_t width, uint32_t height, uint32_t sampleDuration, uint32_t timeScale, uint32_t aspectNumerator,
                        uint32_t aspectDenominator, uint16_t depth, uint32_t dataFormat, uint32_t vendor,
                        const char* compressorName);
    Error AddSoundTrack(uint32_t channelCount, uint32_t sampleRate, uint32_t dataFormat, uint32_t* soundIndex);
    Error AddTimeCodeTrack(uint32_t timeScale, int32_t frameDuration, int32_t frameCount, float width, float height,
                           float verticalOffset);
    Error AddMetadataTrack();

    // Finishing, in this order when the file is closed.
    Error FinishVideo(uint32_t sampleDuration, uint32_t timeScale, double startOffset);
    // Finishes the sound tracks with samples and removes those without (ids stay).
    Error FinishSound(double startOffset, double playedDuration = 0.0);
    Error FinishTimeCode(uint32_t timeScale, uint32_t duration);
    Error FinishMetadata(uint32_t timeScale, uint32_t duration);

    Error GetSoundSampleRate(uint32_t n, double* rate) const;

    // Per-track operations on the track of that kind.
    Error GetVideoSampleInfo(uint32_t sample, uint64_t* chunkOffset, uint32_t* chunkSize, uint64_t* offsetInChunk,
                             uint32_t* sampleSize) const;
    // Times in microseconds; ERROR_MALFORMED_ATOM when the microseconds of either time do not
    // fit into 64 bits (a damaged table): both times are then 0, the offset, size and sync flag
    // filled all the same.
    Error GetVideoSampleInfoEx(uint32_t sample, uint64_t* fileOffset, uint32_t* size, uint64_t* compositionTime,
                               uint64_t* decodeTime, bool* sync) const;
    Error GetSoundSampleInfo(uint32_t n, uint32_t sample, uint64_t* chunkOffset, uint32_t* chunkSize, uint64_t* offsetInChunk,
                             uint32_t* sampleSize) const;
    Error GetSoundSampleLocation(uint32_t n, uint32_t sample, uint64_t* fileOffset, uint32_t* size) const;
    Error GetSoundChunkInfo(uint32_t n, uint32_t chunk, uint64_t* chunkOffset, uint32_t* chunkSize) const;
    Error GetTextSampleInfo(uint32_t n, uint32_t sample, uint64_t* chunkOffset, uint32_t* chunkSize, uint64_t* offsetInChunk,
                            uint32_t* sampleSize) const;
    Error GetTextSampleLocation(uint32_t n, uint32_t sample, uint64_t* fileOffset, uint32_t* size) const;
    Error GetMetadataSampleInfo(uint32_t n, uint32_t sample, uint64_t* chunkOffset, uint32_t* chunkSize, uint64_t* offsetInChunk,
                                uint32_t* sampleSize, void* unused) const;
    Error GetMetadataSampleInfoEx(uint32_t n, uint32_t sample, uint64_t* fileOffset, uint32_t* size,
                                  uint64_t* compositionTime) const;
    Error AddVideoChunkScaled(uint64_t fileOffset, uint32_t count, const uint32_t* sizes, uint64_t compositionTime,
                              uint64_t decodeTime, bool sync);
    Error AddVideoChunk(uint64_t fileOffset, uint32_t count, const uint32_t* sizes, uint32_t duration, bool sync);
    Error AddVideoChunkWithDurations(uint64_t fileOffset, uint32_t count, const uint32_t* sizes, const uint32_t* durations,
                                     bool sync);
    Error AddSoundFrames(uint32_t n, uint64_t fileOffset, uint32_t frames);
    Error AddSoundPacket(uint32_t n, uint64_t fileOffset, uint32_t size, uint32_t duration);
    Error AddTimeCodeSample(uint64_t fileOffset, uint32_t size);
    Error AddMetadataSample(uint64_t fileOffset, uint32_t size);

    MovieHeaderAtom& GetMovieHeader() { return header; }
    const MovieHeaderAtom& GetMovieHeader() const { return header; }
    const std::vector<TrackAtom>& GetTracks() const { return tracks; }
    std::vector<TrackAtom>& GetTracks() { return tracks; }
    const UserDataAtom* GetUserData() const { return userData.get(); }
    // Replaces the user data by a deep copy (null removes it); ERROR_MEM_ALLOC when it cannot be made.
    Error SetUserData(const UserDataAtom* atom);
    // The track the first video track names in its 'tmcd' reference, null when none.
    const TrackAtom* GetTimeCodeTrack() const { return timeCodeTrack(); }
    TrackAtom* GetTimeCodeTrack() { return const_cast<TrackAtom*>(timeCodeTrack()); }
    const std::map<uint32_t, UnparsedAtom>& GetOtherChildren() const { return others; }

private:
    uint32_t countWithSamples(uint32_t mediaType) const;
    TrackAtom* track(uint32_t mediaType, uint32_t n);
    const TrackAtom* track(uint32_t mediaType, uint32_t n) const;
    // The track the first video track names in its 'tmcd' reference (by track id).
    const TrackAtom* timeCodeTrack() const;
    template <class Init>
    Error addTrack(Init init);

    MovieHeaderAtom header;
    std::vector<TrackAtom> tracks;
    std::map<uint32_t, UnparsedAtom> others;
    std::unique_ptr<UserDataAtom> userData;
};

// The whole part of a time or count held in double precision (microseconds, milliseconds, a
// sample position), truncated toward zero. False, out untouched, when it does not fit into 64
// bits: 2^64 or more (what only a damaged table gives), below 0, or not a number.
bool wholeTimeToUint64(double value, uint64_t* out);

// value media units of a time scale in microseconds, value * 1000000 / scale in double precision
// truncated toward zero; a scale of 0 leaves the value as it is. False, out untouched, when the
// result does not fit into 64 bits.
bool mediaTimeToMicroseconds(uint64_t value, uint32_t scale, uint64_t* out);

} // namespace MovParserLib
} // namespace Vexan
