#pragma once
// Reading a QuickTime / ISO base media file: the top-level atoms are walked to the movie atom,
// which is read with one file read and parsed once; every later query is answered from the
// parsed movie, and sample bytes are read from the file on demand.
//
// Results are 0 or layer | code (MovAtom.h): a null required output gives 5 unprinted; errors of
// the lower layers are printed to standard error through reportMovError. The video track is the
// first 'vide' track, sound track n the n-th 'soun' track, the timecode track the one the video
// track names in its 'tmcd' reference. The samples of a fragmented file (a movie atom with
// 'mvex') are read from its movie fragments ('moof': 'traf', 'tfhd', 'trun') at open and
// appended to its tracks' sample tables, so every query sees them as those of a file with whole
// tables; the fragments after one that does not parse, or that the file's end cuts into, are
// not read.

#include "FileBuffer.h"
#include "StartTimeCode.h"
#include "SyncFileReaderQt.h"
#include "atoms/MovieAtom.h"

#include <QString>

#include <set>
#include <string>
#include <vector>

namespace Vexan {
namespace MovParserLib {

class MovFileReader
{
public:
    // The largest movie atom the reader takes into memory.
    static constexpr uint64_t MaxMovieSize = 1ull << 30;
    // The largest movie fragment box ('moof', without its data) the reader takes into memory.
    static constexpr uint64_t MaxFragmentSize = 64ull << 20;

    MovFileReader() = default;
    ~MovFileReader();
    MovFileReader(const MovFileReader&) = delete;
    MovFileReader& operator=(const MovFileReader&) = delete;

    uint32_t Open(const char* path);
    uint32_t Open(const std::string& path);
    uint32_t Open(const QString& path);
    uint32_t ParseMovie(FileBuffer& buffer);
    uint32_t Close();
    // Diagnostic: writes the parsed movie into buffer, reads it back into a new movie atom and
    // prints that one to standard output.
    uint32_t CheckMovieRoundTrip(FileBuffer& buffer);
    // Offset and total size of the first top-level atom of that type.
    uint32_t FindMovieAtom(uint64_t* offset, uint64_t* size);
    uint32_t FindMediaData(uint64_t* offset, uint64_t* size);

    const MovieAtom& GetMovie() const { return movie; }
    uint64_t GetMovieOffset() const { return movieOffset; }

    // Movie level.
    uint32_t GetCreationTime(uint32_t* out) const;
    uint32_t GetModificationTime(uint32_t* out) const;
    // A 256-byte area, zeroed first.
    uint32_t GetTrackHandlerName(uint32_t index, char* out) const;
    uint32_t GetTrackHandlerName(uint32_t index, std::string& out) const;
    uint32_t GetTrackHandlerName(uint32_t index, QString& out) const;
    bool HasVideo() const { return movie.HasVideo(); }
    bool HasSound() const { return movie.HasSound(); }
    bool HasText() const { return movie.HasText(); }
    bool HasTimeCode() const { return movie.HasTimeCode(); }
    bool HasVexanMetadataTrack() const { return movie.HasVexanMetadataTrack(); }
    uint32_t GetVideoTrackCount() const { return movie.GetVideoTrackCount(); }
    uint32_t GetSoundTrackCount() const { return movie.GetSoundTrackCount(); }
    uint32_t GetTextTrackCount() const { return movie.GetTextTrackCount(); }
    uint32_t GetUserData(UserDataAtom* target) const;
    uint32_t ScanVexanMetadataTracks() const { return 0; }
    // The payload of a 'meta' atom kept unparsed directly under the movie atom; a null
    // destination or a capacity of 0 asks for the size only.
    uint32_t GetMovieMetaAtomData(void* destination, uint64_t capacity, uint64_t* outSize) const;

    // Video track (times in microseconds where the name says time).
    uint32_t GetVideoSampleCount(uint32_t* out) const;
    // The video samples a file cut off before its end holds (fewer than GetVideoSampleCount):
    // those whose data lie whole inside it and that are shown before the first it lacks.
    uint32_t GetVideoSampleCountInFile(uint32_t* out) const;
    // Milliseconds (the media duration when the time scale is 0); ERROR_MALFORMED_ATOM, 0, for a
    // duration whose milliseconds do not fit into 64 bits.
    uint32_t GetVideoDuration(uint64_t* out) const;
    uint32_t GetVideoFrameTiming(uint32_t* duration, uint32_t* timeScale) const;
    uint32_t GetVideoFrameRate(double* out) const;
    bool IsConstantFrameRate() const;
    uint32_t GetVideoCodec(uint32_t* out) const;
    uint32_t GetVideoVendor(uint32_t* out) const;
    uint32_t GetVideoDimensions(uint32_t* width, uint32_t* height) const;
    uint32_t GetVideoDepth(uint16_t* out) const;
    uint32_t GetVideoPixelAspect(int32_t* horizontal, int32_t* vertical) const;
    uint32_t GetVideoHandlerName(std::string& out) const;
    uint32_t GetVideoSampleInfo(uint32_t n, uint64_t* offset, uint32_t* size, uint64_t* compositionTime,
                                uint64_t* decodeTime, bool* sync) const;
    uint32_t GetVideoSampleSize(uint32_t n, uint32_t* out) const;
    uint32_t GetVideoCompositionTime(uint32_t n, uint64_t* out) const;
    uint32_t GetVideoDecodeTime(uint32_t n, uint64_t* out) const;
    uint32_t IsVideoSyncSample(uint32_t n, bool* out) const;
    uint32_t GetVideoSampleAtTime(uint64_t mediaTime, uint32_t* out) const;
    uint32_t GetVideoStartTime(uint64_t* out) const;
    uint32_t GetVideoAVCC(AVCCAtom* target) const;
    uint32_t GetVideoHVCC(HVCCAtom* target) const;
    uint32_t GetVideoStereoMode(int32_t* out) const;
    uint32_t GetVideoProjectionType(int32_t* out) const;
    uint32_t GetVideoSyncSamples(std::set<uint32_t>* out) const;
    uint32_t GetVideoCompositionOffsets(TrackAtom::CompositionOffsetRows* out) const;
    uint32_t GetVideoSampleDependencies(std::vector<uint8_t>* out) const;
    uint32_t GetVideoTimeToSampleTable(TrackAtom::TimeToSampleRows* out) const;
    // The 32-byte field, cleared first.
    uint32_t GetVideoCompressorName(char out[32]) const;
    uint32_t GetVideoCompressorName(std::string& out) const;
    // The description's colour values mapped to the decoder's codes.
    uint32_t GetVideoColorInfo(uint8_t* primaries, uint8_t* transfer, uint8_t* matrix, uint8_t* fullRange) const;
    uint32_t GetVideoExtensionAtom(uint32_t type, void* destination, uint64_t capacity, uint64_t* outSize) const;
    uint32_t GetVideoMatrix(uint32_t out[9]) const;
    // Where the video track header's matrix lies in the file.
    uint32_t GetVideoMatrixFileOffset(uint64_t* out) const;
    uint32_t GetVideoProjectionPose(float* yaw, float* pitch, float* roll) const;

    // Sound track n.
    uint32_t GetSoundHandlerName(uint32_t n, std::string& out) const;
    uint32_t GetSoundChannels(uint32_t n, uint32_t* channels, uint32_t* sampleRate, uint32_t* format) const;
    uint32_t GetSoundSampleRate(uint32_t n, uint32_t* out) const;
    uint32_t GetSoundFormat(uint32_t n, uint32_t* format, int16_t* compressionId) const;
    uint32_t GetSoundSampleCount(uint32_t n, uint32_t* out) const;
    uint32_t GetSoundDuration(uint32_t n, uint64_t* out) const;
    uint32_t GetSoundChunkInfo(uint32_t n, uint32_t chunk, uint64_t* offset, uint32_t* size) const;
    uint32_t GetSoundChannelCount(uint32_t n, int32_t* out) const;
    uint32_t GetSoundBytesPerSample(uint32_t n, int32_t* out) const;
    uint32_t GetSoundBitsPerSample(uint32_t n, int16_t* out) const;
    uint32_t GetSoundBytesPerFrame(uint32_t n, uint32_t* out) const;
    uint32_t GetSoundSampleDuration(uint32_t n, uint32_t* out) const;
    // Media time of the first edit, 0 without an edit list.
    uint32_t GetSoundStartTime(uint32_t n, uint64_t* out) const;
    uint32_t HasSoundSpatialAudio(uint32_t n, int32_t* out) const;
    uint32_t GetSoundSpatialAudio(uint32_t n, int32_t* first, int32_t* second) const;
    // The AudioSpecificConfig of sound track n's esds (in the entry or inside its 'wave'), as the
    // file holds it: what a copy of the track gives its writer (SetSoundDecoderConfig). Cleared
    // first; an error for a track without one (PCM, or an esds that holds none).
    uint32_t GetSoundDecoderConfig(uint32_t n, std::vector<uint8_t>* out) const;
    // The speakers sound track n's 'chan' atom names, as a WAVE channel mask (ChannelLayoutMask);
    // 0 without the atom or when it names them otherwise.
    uint32_t GetSoundChannelMask(uint32_t n, uint64_t* out) const;
    // The payload of sound track n's 'chan' atom as the file holds it (cleared first: empty
    // without one, or for one over 64 KiB).
    uint32_t GetSoundChannelLayout(uint32_t n, std::vector<uint8_t>* out) const;
    // The value block of sound track n's description (version, rates, sizes of every version).
    uint32_t GetSoundDescriptionValues(uint32_t n, SoundDescriptionValues* values) const;
    // A child atom of the first sound track's description.
    uint32_t GetSoundExtensionAtom(uint32_t type, void* destination, uint64_t capacity, uint64_t* outSize) const;

    // Text and metadata ('meta') track n.
    uint32_t GetTextHandlerName(uint32_t n, std::string& out) const;
    uint32_t GetTextSampleCount(uint32_t n, uint32_t* out) const;
    uint32_t GetTextTiming(uint32_t n, uint32_t* duration, uint32_t* timeScale) const;
    uint32_t GetMetadataSampleCount(uint32_t n, uint32_t* out) const;
    uint32_t GetMetadataTiming(uint32_t n, uint32_t* duration, uint32_t* timeScale) const;
    // Media time of the first edit, 0 without an edit list.
    uint32_t GetMetadataStartTime(uint32_t n, uint64_t* out) const;

    // Timecode track. The handler name is the first 'tmcd' track's (none: 0, out unchanged).
    uint32_t GetTimeCodeHandlerName(std::string& out) const;
    uint32_t GetTimeCodeTimeScale(int32_t* out) const;
    uint32_t GetTimeCodeFrameDuration(int32_t* out) const;
    uint32_t GetTimeCodeFrameCount(uint8_t* out) const;
    uint32_t ReadStartTimeCode(StartTimeCode* record);

    // Camera-maker user data.
    uint32_t IsVexanFile(bool* out) const;
    uint32_t GetFirmwareVersion(const char** out) const;
    // Payload and length of the CAME, SETT, LENS and FOV boxes; null and 0 without user data or
    // box, always 0.
    uint32_t GetCameraID(const uint8_t** data, uint32_t* length) const;
    uint32_t GetCameraSettingsData(const uint8_t** data, uint32_t* length) const;
    uint32_t GetLens(const uint8_t** data, uint32_t* length) const;
    uint32_t GetFOV(const uint8_t** data, uint32_t* length) const;
    // The values unpacked from SETT; nothing copied without it, always 0.
    uint32_t GetCameraSettings(CameraSettingsValues* values) const;
    uint32_t GetRigInfoValues(RigInfoValues* values) const;
    uint32_t GetShotInfoValues(ShotInfoValues* values) const;
    // id: upper and lower half of the rig's primary node serial, then rig type (lowest byte)
    // and the three firmware bytes above it.
    uint32_t GetRigInfo(uint32_t id[3], uint32_t* rigSize, uint16_t* nodeId) const;
    // id: upper and lower half of the rig's primary camera serial, then the capture start time.
    uint32_t GetShotInfo(uint32_t id[3], uint16_t* chapter) const;
    uint32_t GetMarkletTagCount(uint32_t* out) const;
    // Tag n in milliseconds.
    uint32_t GetMarkletTag(uint8_t n, uint32_t* out) const;

    // Sample reading.
    uint32_t ReadVideoSample(uint32_t n, SampleBuffer& buffer);
    uint32_t ReadVideoSampleInto(uint32_t n, void* destination, uint64_t capacity, uint64_t* outSize);
    // Samples first on, at most count and at most the rest of the chunk holding sample first (a
    // single sample unless the entry gives bytes per frame); *outRead of them read.
    uint32_t ReadSoundSamples(uint32_t n, uint32_t first, uint32_t count, uint32_t* outRead, SampleBuffer& buffer);
    // count samples from first, run after run, each sample placed right after the bytes of the
    // ones before it (their sizes may differ: AAC packets); *outDone samples and *outBytes bytes
    // written. A range that does not fit in capacity bytes, or that reaches past the track's
    // samples, is refused with nothing written.
    uint32_t ReadSoundSampleRange(uint32_t n, uint32_t first, uint32_t count, void* destination, uint64_t capacity,
                                  uint32_t* outDone, uint64_t* outBytes);
    uint32_t ReadSoundChunk(uint32_t n, uint32_t chunk, SampleBuffer& buffer);
    uint32_t ReadVideoSampleAtTime(uint64_t mediaTime, SampleBuffer& buffer);
    uint32_t ReadTextSample(uint32_t n, uint32_t sample, SampleBuffer& buffer);
    // Times in media units, sync set.
    uint32_t ReadMetadataSample(uint32_t n, uint32_t sample, SampleBuffer& buffer);

private:
    uint32_t findTopLevel(uint32_t type, uint64_t* offset, uint64_t* size);
    // Appends the samples of the movie fragments from file offset from on to their tracks.
    void readFragments(uint64_t from);
    const TrackAtom* video() const;
    const TrackAtom* sound(uint32_t n) const;
    const TrackAtom* nth(uint32_t mediaType, uint32_t n) const;
    // Where the samples of sound track n from first that one read takes lie (at most count):
    // their number and bytes.
    uint32_t soundRun(uint32_t n, uint32_t first, uint32_t count, uint64_t* offset, uint32_t* samples,
                      uint64_t* bytes) const;
    uint32_t read(FileBuffer& buffer, uint64_t position, uint64_t size);

    MovieAtom movie;
    SyncFileReaderQt file;
    uint64_t movieOffset = 0;
};

} // namespace MovParserLib
} // namespace Vexan
