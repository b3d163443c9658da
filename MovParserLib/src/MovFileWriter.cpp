/*
 * Writes a QuickTime or MP4 file in one forward pass. Opening lays down a 48-byte prologue, each
 * write call appends media bytes to the file and records their offset, size and timing in the
 * in-memory movie atom, and closing patches the media header, finishes the tracks and writes the
 * movie atom behind the media. Tracks must be added after opening and before their samples, since
 * the has flags gate the write calls and also decide what is finished at the end. Methods return 0
 * or a 32-bit code that combines a layer with that layer's own error, and sound tracks are
 * addressed by sound index rather than by position among all tracks.
 */
#include "MovFileWriter.h"

#include "MovFastStart.h"
#include "SamplePoolBuffer.h"
#include "tables/ChannelLayout.h"

#include <cstring>

namespace Vexan {
namespace MovParserLib {

namespace {
constexpr uint32_t VIDE = fourCC('v', 'i', 'd', 'e');
constexpr uint32_t SOUN = fourCC('s', 'o', 'u', 'n');
// The bare layer value with no low bits set. It answers a second attempt at something allowed
// once, and also a fast-start rewrite that did not take place.
constexpr uint32_t ALREADY = MOV_LAYER_FILE_WRITER;
constexpr uint32_t NOT_OPEN = MOV_LAYER_FILE_WRITER | 1;
constexpr uint32_t ALREADY_OPEN = MOV_LAYER_FILE_WRITER | 2;
// Besides null pointers, this code reports a zero default duration where one is needed.
constexpr uint32_t NULL_ARG = MovParser::ERROR_INVALID_ARG;

uint32_t atomError(MovAtom::Error e)
{
    return reportMovError(MOV_LAYER_ATOM, e);
}

uint32_t writerError(FileWriter::Error e)
{
    return reportMovError(MOV_LAYER_FILE_WRITER, e);
}

uint32_t bufferError(GenericBuffer::Error e)
{
    return reportMovError(MOV_LAYER_BUFFER, e);
}

// Stores the most significant byte first, the order these file formats use, whatever the host's
// order: 32 becomes 00 00 00 20.
void put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
} // namespace

// Takes ownership of the writer and falls back to SyncFileWriterQt when given none. The allocator
// serves the buffers made later, including those in Close, which the destructor may run, so it has
// to outlive this object.
MovFileWriter::MovFileWriter(BufferAllocator* allocator, std::unique_ptr<FileWriter> writer)
    : file(writer ? std::move(writer) : std::make_unique<SyncFileWriterQt>()), allocator(allocator)
{
}

// An opened file that was not finished is still completed here, with edit starts of zero and no
// fast start. The result is dropped, so a caller who needs to know of errors has to call Close
// first.
MovFileWriter::~MovFileWriter()
{
    if (open && !finished)
        Close(false, 0.0, 0.0);
}

// Looks the track up on each call instead of caching a pointer, because adding or finishing tracks
// can change positions. Gives null when there is no video track.
TrackAtom* MovFileWriter::video()
{
    const int32_t i = movie.FindTrack(VIDE, 0);
    return i < 0 ? nullptr : &movie.GetTracks()[size_t(i)];
}

// Maps a sound index to its track. With one video and two sound tracks, n = 1 is the second sound
// track wherever it sits in the list. The error is written in both outcomes, so callers can return
// it directly when the result is null.
TrackAtom* MovFileWriter::sound(uint32_t n, uint32_t* error)
{
    const int32_t i = movie.FindTrack(SOUN, n);
    if (i < 0) {
        *error = atomError(MovAtom::ERROR_INVALID_ARG);
        return nullptr;
    }
    *error = 0;
    return &movie.GetTracks()[size_t(i)];
}

uint32_t MovFileWriter::Open(const char* path, int mode)
{
    // A null path turns into an empty string, and the outcome is then left to the file writer.
    return Open(path ? QString::fromUtf8(path) : QString(), mode);
}

uint32_t MovFileWriter::Open(const std::string& path, int mode)
{
    return Open(QString::fromStdString(path), mode);
}

// Success sets the open flag, which Close does not clear, so one object writes one file. A failed
// attempt leaves the flag unset and can be repeated.
uint32_t MovFileWriter::Open(const QString& target, int mode)
{
    if (open)
        return ALREADY_OPEN;
    // Kept because the fast-start rewrite works on the file by its path once the writer has closed
    // it.
    path = target;
    // Releases whatever an earlier failed attempt may have left open in the writer.
    file->Close();
    if (const FileWriter::Error e = file->Open(target.toUtf8().constData()))
        return writerError(e);
    // ftyp (32), wide (8) and the mdat header (8) with a size patched at Close.
    uint8_t prologue[48] = {};
    // Mode 1 selects the MP4 brands; every other value gives QuickTime.
    const bool mp4 = mode == 1;
    put32(prologue, 32);
    std::memcpy(prologue + 4, "ftyp", 4);
    std::memcpy(prologue + 8, mp4 ? "mp42" : "qt  ", 4);
    // The minor version, which sits between the major brand at byte 8 and the compatible brands
    // from byte 16. Brand slots that are not filled stay zero, and the atom keeps its 32 bytes in
    // both modes.
    put32(prologue + 12, 1);
    std::memcpy(prologue + 16, mp4 ? "isom" : "qt  ", 4);
    if (mp4)
        std::memcpy(prologue + 20, "mp42", 4);
    // An empty 8-byte atom placed directly before the media header. It is spare room: should the
    // media outgrow a 32-bit size, Close overwrites it with the front half of a 16-byte header and
    // no sample has to move.
    put32(prologue + 32, 8);
    std::memcpy(prologue + 36, "wide", 4);
    // Only a placeholder, as the media size is unknown until Close. The header starts at byte 40
    // and the first sample lands at byte 48; Close depends on both numbers.
    put32(prologue + 40, 0xFFFFFFFFu);
    std::memcpy(prologue + 44, "mdat", 4);
    FileBuffer buffer(allocator);
    if (const GenericBuffer::Error e = buffer.Init(sizeof prologue, nullptr))
        return bufferError(e);
    if (const GenericBuffer::Error e = buffer.Write(prologue, sizeof prologue))
        return bufferError(e);
    // Writing moved the buffer's position to its end, so it is rewound before the file writer
    // reads from it.
    buffer.Seek(0, 0);
    if (const FileWriter::Error e = file->Write(buffer, sizeof prologue))
        return writerError(e);
    open = true;
    return 0;
}

// Can be called before the sound track exists, as the rows are only stored until Close. Setting
// index 2 first grows the list to three entries, and Close skips those left empty. A second call
// for the same index replaces the earlier rows.
void MovFileWriter::SetSoundEdits(uint32_t n, const std::vector<EditListAtom::EditListTableEntry>& rows)
{
    if (soundEdits.size() <= n)
        soundEdits.resize(size_t(n) + 1);
    soundEdits[n] = rows;
}

// Returns 0 without doing anything once it has succeeded. The finished flag is set only after
// every step worked, including the fast-start rewrite when that was asked for.
uint32_t MovFileWriter::Close(bool fastStart, double videoEditStart, double soundEditStart)
{
    if (!open)
        return NOT_OPEN;
    if (finished)
        return 0;
    uint32_t result = 0;
    // The steps run inside a lambda so that an early return leaves only the lambda: the file is
    // closed below on every path, and the first error is kept in result.
    [&] {
        // The end of the media, read before any patching, is also where the movie atom goes. A
        // position of all ones signals failure, and less than 48 means the prologue is not
        // complete.
        const uint64_t end = file->GetPosition();
        if (end == ~uint64_t(0) || end < 48) {
            result = writerError(FileWriter::ERROR_FILE_POSITION);
            return;
        }
        // The atom's size counts its own 8-byte header, hence 40 and not 48: with 1000 bytes of
        // samples the end is 1048 and the size 1008.
        const uint64_t m = end - 40;
        uint8_t header[16];
        uint64_t at = 40, length = 8;
        // A 32-bit size of 1 announces a 64-bit size after the type. The header then starts 8
        // bytes earlier, at 32, so the size grows by 8. An end of 0x100000028 gives m =
        // 0x100000000 and a stored size of 0x100000008, written as the halves 1 and 8. The samples
        // still begin at 48.
        if (m > 0xFFFFFFFFull) {
            // The 64-bit header takes the wide atom's place.
            put32(header, 1);
            std::memcpy(header + 4, "mdat", 4);
            put32(header + 8, uint32_t((m + 8) >> 32));
            put32(header + 12, uint32_t(m + 8));
            at = 32;
            length = 16;
        } else {
            put32(header, uint32_t(m));
            std::memcpy(header + 4, "mdat", 4);
        }
        FileBuffer mdat(allocator);
        if (const GenericBuffer::Error e = mdat.Init(length, nullptr)) {
            result = bufferError(e);
            return;
        }
        mdat.Write(header, length);
        mdat.Seek(0, 0);
        // Writes at an absolute offset, replacing the placeholder while the media after it stays
        // as it is.
        if (const FileWriter::Error e = file->WriteAt(mdat, at, length)) {
            result = writerError(e);
            return;
        }
        // Uses the frame duration and time scale remembered when the track was added.
        if (hasVideo)
            if (const MovAtom::Error e = movie.FinishVideo(frameDuration, timeScale, videoEditStart)) {
                result = atomError(e);
                return;
            }
        if (hasVideo && !videoEdits.empty()) {
            TrackAtom* v = video();
            const MovAtom::Error e = v ? v->SetEdits(videoEdits) : MovAtom::ERROR_INVALID_RET_VAL;
            if (e) {
                result = atomError(e);
                return;
            }
            // This length is a time, unlike the outer variable of the same name, which counts
            // header bytes. The movie lasts the sum of its edit rows: rows of 600 and 300 give
            // 900.
            uint64_t length = 0;
            for (const auto& row : videoEdits)
                length += row.trackDuration;
            movie.GetMovieHeader().SetDuration(length);
        }
        if (hasSound)
            if (const MovAtom::Error e = movie.FinishSound(soundEditStart, soundPlayedDuration)) {
                result = atomError(e);
                return;
            }
        // Sound tracks without samples are gone by now: the edits go to the tracks that stay,
        // by their sound index.
        for (size_t n = 0; hasSound && n < soundEdits.size(); ++n) {
            if (soundEdits[n].empty())
                continue;
            const int32_t i = movie.FindTrack(SOUN, uint32_t(n));
            if (i < 0)
                continue;
            if (const MovAtom::Error e = movie.GetTracks()[size_t(i)].SetEdits(soundEdits[n])) {
                result = atomError(e);
                return;
            }
        }
        // Fetched again because finishing the sound may have removed tracks. The video sets the
        // length of the timecode and metadata tracks, so without a video track the call ends here
        // with an error and no movie atom is written.
        TrackAtom* v = video();
        uint64_t duration = 0;
        if (!v) {
            result = atomError(MovAtom::ERROR_INVALID_RET_VAL);
            return;
        }
        if (const MovAtom::Error e = v->GetMediaDuration(&duration)) {
            result = atomError(e);
            return;
        }
        // With edits of its own the video lasts what they show: the timecode and metadata with it.
        if (hasVideo && !videoEdits.empty()) {
            duration = 0;
            for (const auto& row : videoEdits)
                duration += row.trackDuration;
        }
        if (hasTimeCode)
            if (const MovAtom::Error e = movie.FinishTimeCode(timeScale, uint32_t(duration))) {
                result = atomError(e);
                return;
            }
        if (hasMetadata)
            if (const MovAtom::Error e = movie.FinishMetadata(timeScale, uint32_t(duration))) {
                result = atomError(e);
                return;
            }
        // The size has to be taken after all finishing and edit steps, since they change the atoms
        // it adds up. The buffer is made exactly this large.
        const uint64_t size = movie.GetSize();
        FileBuffer moov(allocator);
        if (const GenericBuffer::Error e = moov.Init(size, nullptr)) {
            result = bufferError(e);
            return;
        }
        if (const MovAtom::Error e = movie.Write(moov)) {
            result = atomError(e);
            return;
        }
        moov.Seek(0, 0);
        // The movie atom follows the last media byte directly, so the sample offsets recorded
        // while writing remain valid.
        if (const FileWriter::Error e = file->WriteAt(moov, end, size))
            result = writerError(e);
    }();
    // A close error is reported only when nothing failed earlier, so the first cause is not
    // hidden.
    if (const FileWriter::Error e = file->Close())
        if (result == 0)
            result = writerError(e);
    // Has to wait until the writer has let go of the file, because the rewrite goes by path.
    if (result == 0 && fastStart)
        result = RewriteFastStart();
    if (result == 0)
        finished = true;
    return result;
}

uint32_t MovFileWriter::RewriteFastStart()
{
    // Only a completed rewrite counts as success; every other outcome gives the same code, so
    // callers cannot tell the reasons apart.
    return rewriteFastStart(path, movVolumeFreeBytes) == FastStartResult::Rewritten ? 0 : ALREADY;
}

// ---------------------------------------------------------------------------------------------
// Tracks

uint32_t MovFileWriter::AddVideoTrack(uint32_t width, uint32_t height, uint32_t duration, uint32_t scale, uint32_t aspectH,
                                      uint32_t aspectV, uint16_t depth, uint32_t format, uint32_t vendor,
                                      const std::string* handlerName, const std::string* compressorName)
{
    if (!open)
        return NOT_OPEN;
    // A movie takes one video track through this class. The flag is set at the end, so an attempt
    // the movie atom rejects can be repeated.
    if (hasVideo)
        return ALREADY;
    if (const MovAtom::Error e = movie.AddVideoTrack(width, height, duration, scale, aspectH, aspectV, depth, format, vendor,
                                                     compressorName ? compressorName->c_str() : nullptr))
        return atomError(e);
    if (handlerName && !handlerName->empty())
        movie.SetTrackHandlerName(uint32_t(movie.FindTrack(VIDE, 0)), handlerName->c_str());
    // These values outlive the call: Close finishes the video with the frame duration and scale,
    // and the default duration applies to samples written with a duration of 0.
    frameDuration = duration;
    timeScale = scale;
    defaultDuration = duration;
    hasVideo = true;
    return 0;
}

// Copies the description of another movie's first video track, not its samples. A property that
// cannot be read becomes zero or an empty name instead of stopping the copy. Without a video track
// there, all values are zero and AddVideoTrack decides what comes of it.
uint32_t MovFileWriter::AddVideoTrackFrom(const MovieAtom& other)
{
    uint32_t width = 0, height = 0, duration = 0, scale = 0, format = 0, vendor = 0;
    int32_t aspectH = 0, aspectV = 0;
    uint16_t depth = 0;
    char compressor[32] = {};
    char handler[256] = {};
    const int32_t v = other.FindTrack(VIDE, 0);
    if (v >= 0) {
        const TrackAtom& t = other.GetTracks()[size_t(v)];
        if (t.GetVideoDimensions(&width, &height) != MovAtom::ERROR_OKAY)
            width = height = 0;
        if (t.GetConstantSampleDuration(&duration) != MovAtom::ERROR_OKAY)
            duration = 0;
        if (t.GetMediaTimeScale(&scale) != MovAtom::ERROR_OKAY)
            scale = 0;
        if (t.GetPixelAspect(&aspectH, &aspectV) != MovAtom::ERROR_OKAY)
            aspectH = aspectV = 0;
        if (t.GetVideoDepth(&depth) != MovAtom::ERROR_OKAY)
            depth = 0;
        if (t.GetDataFormat(&format) != MovAtom::ERROR_OKAY)
            format = 0;
        if (t.GetVideoVendor(&vendor) != MovAtom::ERROR_OKAY)
            vendor = 0;
        if (t.GetVideoCompressorName(compressor) != MovAtom::ERROR_OKAY)
            compressor[0] = 0;
    }
    if (!other.GetTracks().empty() && other.GetTrackHandlerName(0, handler) != MovAtom::ERROR_OKAY)
        handler[0] = 0;
    // The last byte of both arrays is forced to zero, so building the strings below cannot run
    // past them even if a name fills its array.
    compressor[31] = 0;
    handler[255] = 0;
    const std::string handlerName = handler, compressorName = compressor;
    return AddVideoTrack(width, height, duration, scale, uint32_t(aspectH), uint32_t(aspectV), depth, format, vendor, &handlerName,
                         &compressorName);
}

// Can be called repeatedly, once for each sound track. The index handed back is the n that the
// sound setters and sound write calls expect; passing null for it is allowed.
uint32_t MovFileWriter::AddSoundTrack(uint32_t* soundIndex, uint32_t channels, uint32_t sampleRate, uint32_t format,
                                      const std::string* handlerName)
{
    if (!open)
        return NOT_OPEN;
    uint32_t index = 0;
    if (const MovAtom::Error e = movie.AddSoundTrack(channels, sampleRate, format, &index))
        return atomError(e);
    if (soundIndex)
        *soundIndex = index;
    if (handlerName && !handlerName->empty())
        movie.SetTrackHandlerName(uint32_t(movie.FindTrack(SOUN, index)), handlerName->substr(0, 255).c_str());
    hasSound = true;
    return 0;
}

uint32_t MovFileWriter::AddTimeCodeTrack(uint32_t scale, uint32_t duration, uint8_t framesPerSecond,
                                         const std::string* handlerName, float width, float height, float verticalOffset)
{
    // Needs the video track first, since Close takes the timecode's length from the video.
    if (!open || !hasVideo)
        return NOT_OPEN;
    if (hasTimeCode)
        return ALREADY;
    if (const MovAtom::Error e =
            movie.AddTimeCodeTrack(scale, int32_t(duration), framesPerSecond, width, height, verticalOffset))
        return atomError(e);
    if (handlerName && !handlerName->empty())
        movie.SetTrackHandlerName(uint32_t(movie.FindTrack(fourCC('t', 'm', 'c', 'd'), 0)), handlerName->c_str());
    hasTimeCode = true;
    return 0;
}

uint32_t MovFileWriter::AddMetadataTrack()
{
    if (!open)
        return NOT_OPEN;
    if (hasMetadata)
        return ALREADY;
    if (const MovAtom::Error e = movie.AddMetadataTrack())
        return atomError(e);
    hasMetadata = true;
    return 0;
}

uint32_t MovFileWriter::SetTrackHandlerName(uint32_t trackIndex, const char* name)
{
    if (!name)
        return NULL_ARG;
    const MovAtom::Error e = movie.SetTrackHandlerName(trackIndex, name);
    return e ? atomError(e) : 0;
}

// Copies at most 254 bytes into a zeroed array, so the text always ends in a zero byte: a name of
// 300 bytes keeps its first 254. A zero byte inside the name ends it early.
uint32_t MovFileWriter::SetTrackHandlerName(uint32_t trackIndex, const std::string& name)
{
    char text[256] = {};
    std::memcpy(text, name.data(), std::min<size_t>(name.size(), 254));
    return SetTrackHandlerName(trackIndex, text);
}

// ---------------------------------------------------------------------------------------------
// Video description and spatial metadata

#define VIDEO_SET(call)                                                                              \
    TrackAtom* t = video();                                                                          \
    if (!t)                                                                                          \
        return atomError(MovAtom::ERROR_MALFORMED_ATOM);                                             \
    const MovAtom::Error e = t->call;                                                                \
    return e ? atomError(e) : 0

uint32_t MovFileWriter::SetVideoAVCC(const AvcConfigurationRecord* record)
{
    if (!record)
        return NULL_ARG;
    // The atom is a local built from the record, and the setter receives it by reference while it
    // is still alive.
    const AVCCAtom atom(record);
    return SetVideoAVCCAtom(&atom);
}

uint32_t MovFileWriter::SetVideoHVCC(const HevcConfigurationRecord* record)
{
    if (!record)
        return NULL_ARG;
    const HVCCAtom atom(record);
    return SetVideoHVCCAtom(&atom);
}

uint32_t MovFileWriter::SetVideoAVCCAtom(const AVCCAtom* atom)
{
    if (!atom)
        return NULL_ARG;
    // The macro declares t and e and ends with a return, so it has to be the last statement of a
    // method. Without a video track it reports a malformed atom.
    VIDEO_SET(SetVideoAVCC(*atom));
}

uint32_t MovFileWriter::SetVideoHVCCAtom(const HVCCAtom* atom)
{
    if (!atom)
        return NULL_ARG;
    VIDEO_SET(SetVideoHVCC(*atom));
}

uint32_t MovFileWriter::SetStitchingSoftware(const std::string& text)
{
    VIDEO_SET(SetStitchingSoftware(text));
}

uint32_t MovFileWriter::SetSphericalSourceCount(uint32_t count)
{
    VIDEO_SET(SetSphericalSourceCount(count));
}

uint32_t MovFileWriter::SetStereoMode(int32_t mode)
{
    VIDEO_SET(SetStereoMode(mode));
}

uint32_t MovFileWriter::SetEquirectangularProjection(uint32_t top, uint32_t bottom, uint32_t left, uint32_t right, float yaw,
                                                     float pitch, float roll)
{
    TrackAtom* t = video();
    if (!t)
        return atomError(MovAtom::ERROR_MALFORMED_ATOM);
    // Projection and pose are two steps on the same track. When the pose is refused, the
    // projection set just before it remains.
    if (const MovAtom::Error e = t->SetEquirectangularProjection(top, bottom, left, right))
        return atomError(e);
    const MovAtom::Error e = t->SetProjectionPose(yaw, pitch, roll);
    return e ? atomError(e) : 0;
}

uint32_t MovFileWriter::SetCubemapProjection(uint32_t layout, uint32_t padding, float yaw, float pitch, float roll)
{
    TrackAtom* t = video();
    if (!t)
        return atomError(MovAtom::ERROR_MALFORMED_ATOM);
    // The pose first: setting it makes a version-1 box, which the cube map then removes (that
    // box can only describe an equirectangular picture).
    if (const MovAtom::Error e = t->SetProjectionPose(yaw, pitch, roll))
        return atomError(e);
    const MovAtom::Error e = t->SetCubemapProjection(layout, padding);
    return e ? atomError(e) : 0;
}

#undef VIDEO_SET

// The table setters do nothing without a video track.
#define VIDEO_TABLE(call, arg)                                                                       \
    if (!arg)                                                                                        \
        return NULL_ARG;                                                                             \
    TrackAtom* t = video();                                                                          \
    if (!t)                                                                                          \
        return 0;                                                                                    \
    const MovAtom::Error e = t->call(arg);                                                           \
    return e ? atomError(e) : 0

uint32_t MovFileWriter::SetVideoTimeToSampleTable(const TrackAtom::TimeToSampleRows* rows)
{
    // A null table is rejected first, even when there is no video track; only a valid pointer
    // without a track gives 0.
    VIDEO_TABLE(SetTimeToSampleTable, rows);
}

uint32_t MovFileWriter::SetVideoSyncSamples(const std::set<uint32_t>* samples)
{
    VIDEO_TABLE(SetSyncSamples, samples);
}

uint32_t MovFileWriter::SetVideoCompositionOffsets(const TrackAtom::CompositionOffsetRows* rows)
{
    VIDEO_TABLE(SetCompositionOffsets, rows);
}

uint32_t MovFileWriter::SetVideoSampleDependencies(const std::vector<uint8_t>* dependencies)
{
    VIDEO_TABLE(SetSampleDependencies, dependencies);
}

#undef VIDEO_TABLE

uint32_t MovFileWriter::SetSoundSpatialAudio(uint32_t n, int32_t first, int32_t second)
{
    uint32_t error = 0;
    TrackAtom* t = sound(n, &error);
    if (!t)
        return error;
    const MovAtom::Error e = t->SetSpatialAudioParameters(first, second);
    return e ? atomError(e) : 0;
}

uint32_t MovFileWriter::SetSoundCompressionAtom(uint32_t n, const GenericSoundCompressionAtom* atom)
{
    if (!atom)
        return NULL_ARG;
    uint32_t error = 0;
    TrackAtom* t = sound(n, &error);
    if (!t)
        return error;
    const MovAtom::Error e = t->SetSoundCompressionAtom(*atom);
    return e ? atomError(e) : 0;
}

uint32_t MovFileWriter::SetSoundDecoderConfig(uint32_t n, const std::vector<uint8_t>& config)
{
    uint32_t error = 0;
    TrackAtom* t = sound(n, &error);
    if (!t)
        return error;
    const MovAtom::Error e = t->SetSoundDecoderConfig(config);
    return e ? atomError(e) : 0;
}

uint32_t MovFileWriter::SetSoundChannelMask(uint32_t n, uint64_t mask)
{
    // Converts the mask into the bytes of a channel layout and shares the general setter, so both
    // routes report errors alike.
    return SetSoundChannelLayout(n, ChannelLayoutPayload(mask));
}

uint32_t MovFileWriter::SetSoundChannelLayout(uint32_t n, const std::vector<uint8_t>& payload)
{
    uint32_t error = 0;
    TrackAtom* t = sound(n, &error);
    if (!t)
        return error;
    const MovAtom::Error e = t->SetSoundChannelLayout(payload);
    return e ? atomError(e) : 0;
}

uint32_t MovFileWriter::SetSoundDescriptionValues(uint32_t n, const SoundDescriptionValues* values)
{
    if (!values)
        return NULL_ARG;
    uint32_t error = 0;
    TrackAtom* t = sound(n, &error);
    if (!t)
        return error;
    const MovAtom::Error e = t->SetSoundDescriptionValues(*values);
    return e ? atomError(e) : 0;
}

uint32_t MovFileWriter::GetMovieTimes(uint64_t* creation, uint64_t* modification) const
{
    // Both pointers are required, and with either one null neither is written.
    if (!creation || !modification)
        return NULL_ARG;
    movie.GetCreationTime(creation);
    movie.GetModificationTime(modification);
    return 0;
}

uint32_t MovFileWriter::SetMovieTimes(uint64_t creation, uint64_t modification)
{
    movie.SetCreationTime(creation);
    movie.SetModificationTime(modification);
    return 0;
}

uint32_t MovFileWriter::SetUserData(const UserDataAtom* userData)
{
    if (!userData)
        return NULL_ARG;
    const MovAtom::Error e = movie.SetUserData(userData);
    return e ? atomError(e) : 0;
}

// ---------------------------------------------------------------------------------------------
// Samples

uint32_t MovFileWriter::append(FileBuffer& buffer, uint64_t* offset, uint32_t* size)
{
    *offset = file->GetPosition();
    // The file position taken before the write is the sample's offset in the file. The size is
    // what remains from the buffer's current position, so a buffer that is not rewound contributes
    // only its tail, and one at its end contributes 0 bytes.
    const int64_t remaining = buffer.GetRemaining();
    if (*offset == ~uint64_t(0))
        return writerError(FileWriter::ERROR_FILE_POSITION);
    // Sample sizes are kept in 32 bits, so a larger buffer is refused before any byte reaches the
    // file.
    if (remaining < 0 || uint64_t(remaining) > 0xFFFFFFFFull)
        return bufferError(GenericBuffer::ERROR_INVALID_ARG);
    *size = uint32_t(remaining);
    const FileWriter::Error e = file->Write(buffer, *size);
    return e ? writerError(e) : 0;
}

// Writes one sample as a chunk of its own. The duration has two special values: 0 stands for the
// track's default, and 0xFFFFFFFF means that the timing comes from the buffer's composition and
// decode times. With a default of 1001, passing 0 records 1001 and passing 2002 records 2002.
uint32_t MovFileWriter::WriteVideoSample(SampleBuffer& buffer, uint32_t duration)
{
    if (!open || !hasVideo)
        return NOT_OPEN;
    uint64_t offset = 0;
    uint32_t size = 0;
    if (const uint32_t e = append(buffer, &offset, &size))
        return e;
    MovAtom::Error e;
    if (duration == 0xFFFFFFFFu)
        e = movie.AddVideoChunkScaled(offset, 1, &size, uint64_t(buffer.compositionTime), uint64_t(buffer.decodeTime),
                                      buffer.syncSample);
    else
        e = movie.AddVideoChunk(offset, 1, &size, duration ? duration : defaultDuration, buffer.syncSample);
    return e ? atomError(e) : 0;
}

uint32_t MovFileWriter::WriteVideoSamples(SampleBuffer& buffer, uint32_t duration)
{
    if (!open || !hasVideo)
        return NOT_OPEN;
    // Checked before anything is taken from a pool, as a duration of 0 would have no default to
    // fall back on.
    if (duration == 0 && defaultDuration == 0)
        return NULL_ARG;
    // A pool is emptied sample by sample, each written with the same duration. A pool holding no
    // samples is treated like a plain buffer and written as a single sample.
    if (auto* pool = dynamic_cast<SamplePoolBuffer*>(&buffer)) {
        if (pool->GetSampleCount() > 0) {
            SampleBuffer* sample = nullptr;
            while (pool->PopFront(&sample)) {
                // Popping hands the sample over to this loop, which deletes it after writing, also
                // when the write fails. Samples behind a failed one stay in the pool.
                std::unique_ptr<SampleBuffer> owned(sample);
                if (const uint32_t e = WriteVideoSample(*owned, duration))
                    return e;
            }
            return 0;
        }
    }
    return WriteVideoSample(buffer, duration);
}

// Needs no default duration, because the all-ones value passed on makes each sample use its own
// composition and decode times.
uint32_t MovFileWriter::WriteVideoSamplesTimed(SampleBuffer& buffer)
{
    if (!open || !hasVideo)
        return NOT_OPEN;
    if (auto* pool = dynamic_cast<SamplePoolBuffer*>(&buffer)) {
        if (pool->GetSampleCount() > 0) {
            SampleBuffer* sample = nullptr;
            while (pool->PopFront(&sample)) {
                std::unique_ptr<SampleBuffer> owned(sample);
                if (const uint32_t e = WriteVideoSample(*owned, 0xFFFFFFFFu))
                    return e;
            }
            return 0;
        }
    }
    return WriteVideoSample(buffer, 0xFFFFFFFFu);
}

uint32_t MovFileWriter::WriteVideoChunk(const std::vector<SampleBuffer*>& buffers)
{
    if (!open || !hasVideo)
        return NOT_OPEN;
    if (defaultDuration == 0)
        return NULL_ARG;
    // Only the chunk's start is recorded, so its samples must lie back to back: with a start of 48
    // and sizes of 100 and 50, the second sample is at 148. Nothing else may be written to the
    // file between these appends.
    const uint64_t start = file->GetPosition();
    std::vector<uint32_t> sizes;
    for (SampleBuffer* b : buffers) {
        if (!b)
            return NULL_ARG;
        uint64_t offset = 0;
        uint32_t size = 0;
        if (const uint32_t e = append(*b, &offset, &size))
            return e;
        sizes.push_back(size);
    }
    if (sizes.empty())
        return 0;
    // The whole list becomes one chunk in which every sample has the default duration. The single
    // sync argument is false, so the buffers' own sync flags are not used here.
    const MovAtom::Error e = movie.AddVideoChunk(start, uint32_t(sizes.size()), sizes.data(), defaultDuration, false);
    return e ? atomError(e) : 0;
}

uint32_t MovFileWriter::WriteSoundSamples(uint32_t n, SampleBuffer& buffer, uint32_t frameCount)
{
    if (!open || !hasSound)
        return NOT_OPEN;
    // The index is checked before appending, so an unknown track leaves no stray bytes in the
    // media.
    if (n >= movie.GetTracks().size() || movie.FindTrack(SOUN, n) < 0)
        return atomError(MovAtom::ERROR_INVALID_ARG);
    uint64_t offset = 0;
    uint32_t size = 0;
    if (const uint32_t e = append(buffer, &offset, &size))
        return e;
    // The movie atom receives the frame count and not the byte size, so frameCount has to match
    // what the buffer holds.
    const MovAtom::Error e = movie.AddSoundFrames(n, offset, frameCount);
    return e ? atomError(e) : 0;
}

uint32_t MovFileWriter::WriteSoundPacket(uint32_t n, SampleBuffer& buffer, uint32_t duration)
{
    if (!open || !hasSound)
        return NOT_OPEN;
    if (movie.FindTrack(SOUN, n) < 0)
        return atomError(MovAtom::ERROR_INVALID_ARG);
    uint64_t offset = 0;
    uint32_t size = 0;
    if (const uint32_t e = append(buffer, &offset, &size))
        return e;
    // Unlike the frame-based call, each packet is recorded with its own byte size and duration.
    const MovAtom::Error e = movie.AddSoundPacket(n, offset, size, duration);
    return e ? atomError(e) : 0;
}

uint32_t MovFileWriter::WriteMetadataSample(SampleBuffer& buffer)
{
    if (!open || !hasMetadata)
        return NOT_OPEN;
    uint64_t offset = 0;
    uint32_t size = 0;
    if (const uint32_t e = append(buffer, &offset, &size))
        return e;
    const MovAtom::Error e = movie.AddMetadataSample(offset, size);
    return e ? atomError(e) : 0;
}

// Stores the start timecode as one sample, a 4-byte frame number counted in the track's frames per
// second. It is accepted once per file and needs the timecode track.
uint32_t MovFileWriter::WriteTimeCode(const StartTimeCode* timecode)
{
    if (!open || !hasTimeCode)
        return NOT_OPEN;
    if (timeCodeWritten)
        return ALREADY;
    if (!timecode)
        return NULL_ARG;
    TrackAtom* t = movie.GetTimeCodeTrack();
    if (!t)
        return atomError(MovAtom::ERROR_INVALID_RET_VAL);
    uint8_t count = 0;
    if (const MovAtom::Error e = t->GetTimeCodeFrameCount(&count))
        return atomError(e);
    // Drop-frame counting leaves out 2 labels at the start of every minute but each tenth at 30
    // frames per second (107892 numbers an hour), 4 at 60; other rates have none.
    const bool drop = (timecode->value & 1) != 0 && dropFrameLabels(count) != 0;
    // At 30 labels a second an hour has 108000 labels. Dropping 2 in 54 of its 60 minutes removes
    // 108, which leaves 107892.
    const uint32_t N = uint32_t(timeCodeFrameNumber(*timecode, count, drop));
    SampleBuffer buffer(allocator);
    uint8_t bytes[4];
    put32(bytes, N);
    if (const GenericBuffer::Error e = buffer.Init(4, nullptr))
        return bufferError(e);
    buffer.Write(bytes, 4);
    buffer.Seek(0, 0);
    uint64_t offset = 0;
    uint32_t size = 0;
    if (const uint32_t e = append(buffer, &offset, &size))
        return e;
    if (const MovAtom::Error e = movie.AddTimeCodeSample(offset, 4))
        return atomError(e);
    if (const MovAtom::Error e = t->SetTimeCodeName(timecode->name.toUtf8().constData()))
        return atomError(e);
    // The track is flagged only when the number was counted with dropped labels, so that readers
    // turn it back into the same timecode.
    if (drop)
        if (const MovAtom::Error e = t->SetTimeCodeFlag())
            return atomError(e);
    timeCodeWritten = true;
    return 0;
}

} // namespace MovParserLib
} // namespace Vexan
