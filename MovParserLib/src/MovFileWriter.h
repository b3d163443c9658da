#pragma once
// Writing a QuickTime / ISO base media file in one forward pass: Open writes ftyp, wide and an
// mdat header of placeholder size; every sample is appended at the end of the file and recorded
// at its absolute offset in the movie atom held in memory; Close patches the mdat size, finishes
// the tracks, appends the movie atom and, when asked, rewrites the file with the movie first.
//
// Results are 0 or layer | code (MovAtom.h). Fixed codes returned unprinted: 0x20001 not open or
// a required track missing, 0x20000 already added or written, 0x20002 already open, 5 a null
// required pointer. Errors of the lower layers are printed through reportMovError. One writer
// object writes one file.

#include "FileBuffer.h"
#include "FileWriter.h"
#include "StartTimeCode.h"
#include "SyncFileWriterQt.h"
#include "atoms/MovieAtom.h"
#include "tables/CodecConfigurationAtoms.h"
#include "tables/SoundSampleDescription.h"

#include <QString>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Vexan {
namespace MovParserLib {

class MovFileWriter
{
public:
    // file: the writer of the output (a test's stand-in), or null for a SyncFileWriterQt.
    explicit MovFileWriter(BufferAllocator* allocator = nullptr, std::unique_ptr<FileWriter> file = nullptr);
    virtual ~MovFileWriter();
    MovFileWriter(const MovFileWriter&) = delete;
    MovFileWriter& operator=(const MovFileWriter&) = delete;

    bool IsOpen() const { return open; }
    bool HasVideoTrack() const { return hasVideo; }
    bool HasSoundTrack() const { return hasSound; }
    bool HasTimeCodeTrack() const { return hasTimeCode; }
    bool HasMetadataTrack() const { return hasMetadata; }

    // mode 1: MP4 brands ('mp42', 'isom'); otherwise QuickTime ('qt  ').
    uint32_t Open(const char* path, int mode);
    uint32_t Open(const std::string& path, int mode);
    uint32_t Open(const QString& path, int mode);
    // The edit starts are seconds.
    virtual uint32_t Close(bool fastStart, double videoEditStart, double soundEditStart);
    // How long the sound tracks play from their edit start, in seconds, set before Close: an
    // encoder's end padding is left out. 0 (the default) plays to the end of the samples.
    void SetSoundPlayedDuration(double seconds) { soundPlayedDuration = seconds; }
    // Edit lists written by Close in place of the one edit over the samples: rows of a duration
    // in the movie's time scale (the video track's) and a media time in the track's own time
    // scale. The video track's rows also give the movie its duration. Empty: the one edit.
    void SetVideoEdits(const std::vector<EditListAtom::EditListTableEntry>& rows) { videoEdits = rows; }
    void SetSoundEdits(uint32_t n, const std::vector<EditListAtom::EditListTableEntry>& rows);

    uint32_t AddVideoTrack(uint32_t width, uint32_t height, uint32_t frameDuration, uint32_t timeScale, uint32_t pixelAspectH,
                           uint32_t pixelAspectV, uint16_t depth, uint32_t format, uint32_t vendor,
                           const std::string* handlerName, const std::string* compressorName);
    // The first video track of another movie (size, timing, pixel aspect, depth, format, vendor,
    // compressor name) and the handler name of its track 0; values it lacks stay 0.
    uint32_t AddVideoTrackFrom(const MovieAtom& other);
    uint32_t AddSoundTrack(uint32_t* soundIndex, uint32_t channels, uint32_t sampleRate, uint32_t format,
                           const std::string* handlerName);
    uint32_t AddTimeCodeTrack(uint32_t timeScale, uint32_t frameDuration, uint8_t framesPerSecond,
                              const std::string* handlerName, float width, float height, float verticalOffset);
    uint32_t AddMetadataTrack();
    uint32_t SetTrackHandlerName(uint32_t trackIndex, const char* name);
    uint32_t SetTrackHandlerName(uint32_t trackIndex, const std::string& name);

    // The decoder configuration record (null: 5) or a ready atom.
    uint32_t SetVideoAVCC(const AvcConfigurationRecord* record);
    uint32_t SetVideoHVCC(const HevcConfigurationRecord* record);
    uint32_t SetVideoAVCCAtom(const AVCCAtom* atom);
    uint32_t SetVideoHVCCAtom(const HVCCAtom* atom);
    // Replace a table of the video track (null: 5); without a video track nothing happens.
    uint32_t SetVideoTimeToSampleTable(const TrackAtom::TimeToSampleRows* rows);
    uint32_t SetVideoSyncSamples(const std::set<uint32_t>* samples);
    uint32_t SetVideoCompositionOffsets(const TrackAtom::CompositionOffsetRows* rows);
    uint32_t SetVideoSampleDependencies(const std::vector<uint8_t>* dependencies);
    uint32_t SetStitchingSoftware(const std::string& text);
    uint32_t SetStereoMode(int32_t mode);
    // The number of source cameras in the video track's V1 spherical box.
    uint32_t SetSphericalSourceCount(uint32_t count);
    uint32_t SetEquirectangularProjection(uint32_t top, uint32_t bottom, uint32_t left, uint32_t right, float yaw,
                                          float pitch, float roll);
    // Drops the version-1 spherical box: a cube map is described by the version-2 boxes only.
    uint32_t SetCubemapProjection(uint32_t layout, uint32_t padding, float yaw, float pitch, float roll);
    // The description of sound track n (atom error 1 when there are not that many).
    uint32_t SetSoundSpatialAudio(uint32_t n, int32_t first, int32_t second);
    uint32_t SetSoundCompressionAtom(uint32_t n, const GenericSoundCompressionAtom* atom);
    uint32_t SetSoundDescriptionValues(uint32_t n, const SoundDescriptionValues* values);
    // The AAC encoder's own AudioSpecificConfig into the esds of an 'mp4a' sound track n, in
    // place of the one made from its channel count and rate (which describes no layout that
    // needs a program configuration element).
    uint32_t SetSoundDecoderConfig(uint32_t n, const std::vector<uint8_t>& config);
    // The speakers of sound track n's channels as a WAVE channel mask (the samples in the order of
    // its bits), written as a 'chan' atom of its description; a mask the atom's channel bitmap
    // cannot name writes none.
    uint32_t SetSoundChannelMask(uint32_t n, uint64_t mask);
    // The 'chan' atom of sound track n's description, of that payload as another file holds it
    // (MovFileReader::GetSoundChannelLayout); an empty payload removes it.
    uint32_t SetSoundChannelLayout(uint32_t n, const std::vector<uint8_t>& payload);
    uint32_t GetMovieTimes(uint64_t* creation, uint64_t* modification) const;
    uint32_t SetMovieTimes(uint64_t creation, uint64_t modification);
    // A deep copy replaces the movie's user data (null: 5).
    uint32_t SetUserData(const UserDataAtom* userData);

    // duration: all ones takes the buffer's own times, 0 the default duration.
    uint32_t WriteVideoSample(SampleBuffer& buffer, uint32_t duration);
    // A SamplePoolBuffer holding samples is written sample by sample.
    uint32_t WriteVideoSamples(SampleBuffer& buffer, uint32_t duration);
    uint32_t WriteVideoSamplesTimed(SampleBuffer& buffer);
    uint32_t WriteVideoChunk(const std::vector<SampleBuffer*>& buffers);
    uint32_t WriteSoundSamples(uint32_t n, SampleBuffer& buffer, uint32_t frameCount);
    uint32_t WriteSoundPacket(uint32_t n, SampleBuffer& buffer, uint32_t duration);
    uint32_t WriteMetadataSample(SampleBuffer& buffer);
    uint32_t WriteTimeCode(const StartTimeCode* timecode);

    // The rewrite of the closed output with its movie atom first: 0 or 0x20000.
    uint32_t RewriteFastStart();

    const MovieAtom& GetMovie() const { return movie; }

private:
    TrackAtom* video();
    // Sound track n, or null with the atom error to return.
    TrackAtom* sound(uint32_t n, uint32_t* error);
    // Appends the buffer's remaining bytes; offset and size of what was written.
    uint32_t append(FileBuffer& buffer, uint64_t* offset, uint32_t* size);

    MovieAtom movie;
    std::unique_ptr<FileWriter> file;
    BufferAllocator* allocator = nullptr;
    QString path;
    bool open = false;
    bool finished = false;
    bool hasVideo = false;
    bool hasSound = false;
    double soundPlayedDuration = 0.0;
    std::vector<EditListAtom::EditListTableEntry> videoEdits;
    std::vector<std::vector<EditListAtom::EditListTableEntry>> soundEdits;
    bool hasTimeCode = false;
    bool timeCodeWritten = false;
    bool hasMetadata = false;
    uint32_t frameDuration = 1;
    uint32_t timeScale = 1;
    uint32_t defaultDuration = 0;
};

} // namespace MovParserLib
} // namespace Vexan
