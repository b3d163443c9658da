/*
 * Reads, writes, queries and builds a movie as one header, a list of tracks, optional user data
 * and a map of leftover children. Queries and per-track calls pick a track by media type and
 * ordinal, or for timecode by the video track's reference, then hand the work to that track. New
 * tracks take their id from the movie header, and finishing video sets the header time scale that
 * finishing sound reads back, so video must be finished first. Track pointers and indices point
 * into one vector and hold only until a track is added or removed.
 */
#include "atoms/MovieAtom.h"

#include "tables/SoundSampleDescription.h"

#include <cmath>
#include <cstring>
#include <new>

namespace Vexan {
namespace MovParserLib {

using namespace AtomIO;

namespace {

constexpr uint32_t MOOV = fourCC('m', 'o', 'o', 'v');
constexpr uint32_t VIDE = fourCC('v', 'i', 'd', 'e');
constexpr uint32_t SOUN = fourCC('s', 'o', 'u', 'n');
constexpr uint32_t TEXT = fourCC('t', 'e', 'x', 't');
constexpr uint32_t TMCD = fourCC('t', 'm', 'c', 'd');
constexpr uint32_t META = fourCC('m', 'e', 't', 'a');

// Gives 0 when GetMediaType stores nothing, so such a track matches none of the media types
// searched for here.
uint32_t mediaTypeOf(const TrackAtom& t)
{
    uint32_t type = 0;
    t.GetMediaType(&type);
    return type;
}

// The size of the child at the cursor (cursor unchanged): 0 for a 32-bit size of 0, the 64-bit
// size when the 32-bit size is 1; false when the header bytes are missing. header gets its
// length.
bool peekChildSize(FileBuffer& buffer, uint64_t* size, uint64_t* header)
{
    // The start is remembered because the child's own Read must see the header again from its
    // first byte. The seek back also happens when a read failed.
    const int64_t at = buffer.GetPosition();
    uint32_t size32 = 0, type = 0;
    bool ok = read32(buffer, size32) && read32(buffer, type);
    *size = size32;
    *header = 8;
    // A 32-bit size of 1 means that the real size follows the type as 64 bits, so the header is 4
    // + 4 + 8 = 16 bytes instead of 8.
    if (ok && size32 == 1) {
        ok = read64(buffer, *size);
        *header = 16;
    }
    buffer.Seek(at, 0);
    return ok;
}

} // namespace

// The user data is held by a unique_ptr, so it is cloned here; two movies never share one object.
MovieAtom::MovieAtom(const MovieAtom& other)
    : MovAtom(other), header(other.header), tracks(other.tracks), others(other.others),
      userData(other.userData ? new UserDataAtom(*other.userData) : nullptr)
{
}

MovieAtom& MovieAtom::operator=(const MovieAtom& other)
{
    // Without this test, assigning a movie to itself would destroy the user data before it could
    // be copied.
    if (this != &other) {
        // The old user data goes first, so the target ends with none when the source has none.
        userData.reset();
        MovAtom::operator=(other);
        header = other.header;
        tracks = other.tracks;
        others = other.others;
        if (other.userData)
            userData.reset(new UserDataAtom(*other.userData));
    }
    return *this;
}

MovieAtom::~MovieAtom() = default;

// ---------------------------------------------------------------------------------------------
// Reading, writing, printing

MovAtom::Error MovieAtom::Read(FileBuffer& buffer)
{
    // The start position serves the bounds check, the end of the child loop and each failure exit
    // through fail.
    const int64_t start = buffer.GetPosition();
    if (MovAtom::ReadTyped(buffer, MOOV) != ERROR_OKAY || !fitsBuffer(buffer, start))
        return fail(buffer, start);
    // Tracks and other children from an earlier read are dropped, since the loop below only
    // appends to them.
    tracks.clear();
    others.clear();
    const int64_t end = start + int64_t(size);
    while (buffer.GetPosition() < end) {
        // A child is checked against the movie before anything is made for it.
        uint64_t childSize = 0, childHeader = 0;
        // Leftover bytes too few for a child header at the end of the buffer fail the whole read,
        // unlike zero padding.
        if (!peekChildSize(buffer, &childSize, &childHeader))
            return fail(buffer, start);
        // Only a plain 32-bit zero counts as padding. A 64-bit size of 0 comes with a header of 16
        // and is refused by the next test, as 0 < 16.
        if (childSize == 0 && childHeader == 8)
            break; // zero padding: the rest is ignored
        // Two cases fail: a size of 5 with an 8-byte header, which could not even cover itself,
        // and a size of 120 when 100 bytes of the movie remain. The subtraction cannot go
        // negative, because the loop runs only while the cursor is before the end.
        if (childSize < childHeader || childSize > uint64_t(end - buffer.GetPosition()))
            return fail(buffer, start);
        const uint32_t childType = buffer.PeekAtomType();
        // Each branch parses the child into its own object, and a track or other child is stored
        // only after its Read succeeded. One failing child fails the whole movie.
        Error e = ERROR_OKAY;
        if (childType == fourCC('t', 'r', 'a', 'k')) {
            TrackAtom t;
            e = t.Read(buffer);
            if (e == ERROR_OKAY)
                tracks.push_back(std::move(t));
        } else if (childType == fourCC('m', 'v', 'h', 'd')) {
            e = header.Read(buffer);
        } else if (childType == fourCC('u', 'd', 't', 'a')) {
            userData.reset(new (std::nothrow) UserDataAtom);
            e = userData ? userData->Read(buffer) : ERROR_MEM_ALLOC;
        } else {
            UnparsedAtom other;
            e = other.Read(buffer);
            if (e == ERROR_OKAY)
                others.emplace(other.GetType(), other); // the first of a type stays
        }
        // The size check above covers what the child claims; this one covers where its Read really
        // left the cursor.
        if (e != ERROR_OKAY || buffer.GetPosition() > end)
            return fail(buffer, start);
    }
    // Reached also when padding ended the loop early, so a movie whose tracks all stand behind the
    // padding counts as having none.
    if (tracks.empty())
        return ERROR_ATOM_READ_FAILED;
    // After padding the cursor still stands inside the movie, so it has to be moved to the end for
    // whatever follows.
    if (seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

// Computed from the current contents, not from the size that was read. It adds up the same parts
// that Write emits, so a part added to one must be added to the other.
uint64_t MovieAtom::GetSize() const
{
    uint64_t total = MovAtom::GetSize() + header.GetSize() + (userData ? userData->GetSize() : 0);
    for (const TrackAtom& t : tracks)
        total += t.GetSize();
    for (const auto& other : others)
        total += other.second.GetSize();
    return total;
}

// The order is fixed: base atom, header, user data, tracks, then the other children by ascending
// type. A movie that was read can therefore come out with its children in another order. The first
// failure stops the writing, and what was written up to then stays in the buffer.
MovAtom::Error MovieAtom::Write(FileBuffer& buffer)
{
    if (MovAtom::Write(buffer) != ERROR_OKAY || header.Write(buffer) != ERROR_OKAY || (userData && userData->Write(buffer) != ERROR_OKAY))
        return ERROR_ATOM_WRITE_FAILED;
    for (TrackAtom& t : tracks)
        if (t.Write(buffer) != ERROR_OKAY)
            return ERROR_ATOM_WRITE_FAILED;
    for (auto& other : others)
        if (other.second.Write(buffer) != ERROR_OKAY)
            return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

void MovieAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "MovieAtom");
    MovAtom::PrintAtom(printer, level + 1);
    header.PrintAtom(printer, level + 1);
    for (const TrackAtom& t : tracks)
        t.PrintAtom(printer, level + 1);
    if (userData)
        userData->PrintAtom(printer, level + 1);
    for (const auto& other : others)
        other.second.PrintAtom(printer, level + 1);
    printer.end(level, "MovieAtom");
}

// ---------------------------------------------------------------------------------------------
// Movie-wide queries

int32_t MovieAtom::FindTrack(uint32_t mediaType, uint32_t n) const
{
    // The && lets n count down only on tracks of the wanted type. With video, sound, sound and n =
    // 1, the track at index 1 lowers n to 0 and the one at index 2 is returned.
    for (size_t i = 0; i < tracks.size(); ++i)
        if (mediaTypeOf(tracks[i]) == mediaType && n-- == 0)
            return int32_t(i);
    return -1;
}

// The pointer leads into the track vector: do not keep it across addTrack or FinishSound, which
// can move or erase elements.
TrackAtom* MovieAtom::track(uint32_t mediaType, uint32_t n)
{
    const int32_t index = FindTrack(mediaType, n);
    return index < 0 ? nullptr : &tracks[size_t(index)];
}

const TrackAtom* MovieAtom::track(uint32_t mediaType, uint32_t n) const
{
    const int32_t index = FindTrack(mediaType, n);
    return index < 0 ? nullptr : &tracks[size_t(index)];
}

const TrackAtom* MovieAtom::timeCodeTrack() const
{
    const TrackAtom* video = track(VIDE, 0);
    if (!video)
        return nullptr;
    uint32_t type = 0, id = 0;
    // The references are walked until GetTrackReference reports an error, which is the normal end
    // of the list. The first 'tmcd' entry decides; later ones are not tried, even if its id is 0
    // or matches no track.
    for (uint32_t i = 0; video->GetTrackReference(i, &type, &id) == ERROR_OKAY; ++i) {
        if (type != TMCD)
            continue;
        // The reference names a track by its id, wherever it stands.
        if (id == 0)
            return nullptr;
        // Only the id is compared, not the media type of the track found.
        for (const TrackAtom& t : tracks)
            if (t.GetTrackID() == id)
                return &t;
        return nullptr;
    }
    return nullptr;
}


// The index counts all tracks in file order, unlike the per-type n of the sample functions.
MovAtom::Error MovieAtom::GetTrackHandlerName(uint32_t index, char* text) const
{
    return index < tracks.size() ? tracks[index].GetHandlerName(text) : ERROR_INVALID_RET_VAL;
}

MovAtom::Error MovieAtom::SetTrackHandlerName(uint32_t index, const char* text)
{
    return index < tracks.size() ? tracks[index].SetHandlerName(text) : ERROR_INVALID_RET_VAL;
}

MovAtom::Error MovieAtom::SetUserData(const UserDataAtom* atom)
{
    if (!atom) {
        userData.reset();
        return ERROR_OKAY;
    }
    // The copy is made before the old data is released. A failed allocation thus leaves the movie
    // as it was, and passing the movie's own user data works too.
    std::unique_ptr<UserDataAtom> copy(new (std::nothrow) UserDataAtom(*atom));
    if (!copy)
        return ERROR_MEM_ALLOC;
    userData = std::move(copy);
    return ERROR_OKAY;
}

// Header and present tracks get the same value. addTrack does not pass it on to tracks appended
// later, so call this after the tracks have been added.
MovAtom::Error MovieAtom::SetCreationTime(uint64_t value)
{
    header.SetCreationTime(value);
    for (TrackAtom& t : tracks)
        t.SetCreationTime(value);
    return ERROR_OKAY;
}

MovAtom::Error MovieAtom::SetModificationTime(uint64_t value)
{
    header.SetModificationTime(value);
    for (TrackAtom& t : tracks)
        t.SetModificationTime(value);
    return ERROR_OKAY;
}

// Tracks without samples are left out, so the result can be lower than the number of tracks
// FindTrack can reach.
uint32_t MovieAtom::countWithSamples(uint32_t mediaType) const
{
    uint32_t count = 0;
    for (const TrackAtom& t : tracks)
        if (mediaTypeOf(t) == mediaType && t.HasSamples())
            ++count;
    return count;
}

bool MovieAtom::HasVideo() const
{
    return countWithSamples(VIDE) != 0;
}

bool MovieAtom::HasSound() const
{
    return countWithSamples(SOUN) != 0;
}

// An empty text track is enough here, whereas HasVideo and HasSound ask for samples.
bool MovieAtom::HasText() const
{
    return FindTrack(TEXT, 0) >= 0;
}

bool MovieAtom::HasTimeCode() const
{
    return timeCodeTrack() != nullptr;
}

bool MovieAtom::HasVexanMetadataTrack() const
{
    // The media type alone does not settle it: the track must also have samples and carry the
    // marker anywhere in its handler name. Tracks failing one of these are passed over and the
    // search goes on.
    for (const TrackAtom& t : tracks) {
        if (mediaTypeOf(t) != META || !t.HasSamples())
            continue;
        char name[255] = {};
        if (t.GetHandlerName(name) == ERROR_OKAY && name[0] != 0 && std::strstr(name, "Vexan MET"))
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Track creation and finishing

template <class Init>
MovAtom::Error MovieAtom::addTrack(Init init)
{
    // The id is only looked at here and used up at the end. With a next id of 3 the new track gets
    // 3 and the header moves on to 4.
    uint32_t id = 0;
    header.GetNextTrackID(&id);
    TrackAtom t(id);
    // The track is set up outside the vector, so a failing init leaves both the track list and the
    // next id untouched. The test relies on ERROR_OKAY being zero.
    if (const Error e = init(t))
        return e;
    tracks.push_back(std::move(t));
    header.IncrementNextTrackID();
    return ERROR_OKAY;
}

MovAtom::Error MovieAtom::AddVideoTrack(uint32_t width, uint32_t height, uint32_t sampleDuration, uint32_t timeScale,
                                        uint32_t aspectNumerator, uint32_t aspectDenominator, uint16_t depth, uint32_t dataFormat,
                                        uint32_t vendor, const char* compressorName)
{
    // One video track per movie: the video functions here always work on the first. A track that
    // has no samples yet blocks a second one as well.
    if (track(VIDE, 0))
        return ERROR_INVALID_ARG;
    return addTrack([&](TrackAtom& t) {
        return t.InitVideo(width, height, sampleDuration, timeScale, aspectNumerator, aspectDenominator, depth, dataFormat, vendor,
                           compressorName);
    });
}

MovAtom::Error MovieAtom::AddSoundTrack(uint32_t channelCount, uint32_t sampleRate, uint32_t dataFormat, uint32_t* soundIndex)
{
    if (const Error e = addTrack([&](TrackAtom& t) { return t.InitSound(channelCount, sampleRate, dataFormat); }))
        return e;
    if (soundIndex) {
        // The new track was appended last, so its ordinal among the sound tracks is their count
        // less one. With video, sound and the new sound the count is 2 and the index 1. This is
        // the n that AddSoundFrames and AddSoundPacket expect.
        uint32_t count = 0;
        for (const TrackAtom& t : tracks)
            count += mediaTypeOf(t) == SOUN ? 1 : 0;
        *soundIndex = count - 1;
    }
    return ERROR_OKAY;
}

MovAtom::Error MovieAtom::AddTimeCodeTrack(uint32_t timeScale, int32_t frameDuration, int32_t frameCount, float width, float height,
                                           float verticalOffset)
{
    // The video track must exist first, because it is the one that will hold the reference to the
    // timecode track.
    if (!track(VIDE, 0))
        return ERROR_INVALID_ARG;
    {
        // An existing 'tmcd' reference refuses the call, even when it names no present track:
        // timeCodeTrack follows only the first one, so a second would never be reached.
        const TrackAtom* video = track(VIDE, 0);
        uint32_t type = 0, id = 0;
        for (uint32_t i = 0; video->GetTrackReference(i, &type, &id) == ERROR_OKAY; ++i)
            if (type == TMCD)
                return ERROR_INVALID_RET_VAL;
    }
    // The id is taken before addTrack, which moves the header on to the next one. It is the same
    // id addTrack reads for the new track, and the reference needs it.
    uint32_t id = 0;
    header.GetNextTrackID(&id);
    if (const Error e = addTrack([&](TrackAtom& t) { return t.InitTimeCode(timeScale, frameDuration, frameCount, width, height, verticalOffset); }))
        return e;
    // The video track is looked up again: the append may have moved the tracks.
    return track(VIDE, 0)->AddTrackReference(TMCD, id);
}

MovAtom::Error MovieAtom::AddMetadataTrack()
{
    return addTrack([](TrackAtom& t) { return t.InitMetadata(); });
}

// The track is finished before its samples are counted, and the header is set only when both steps
// succeeded.
MovAtom::Error MovieAtom::FinishVideo(uint32_t sampleDuration, uint32_t timeScale, double startOffset)
{
    TrackAtom* video = track(VIDE, 0);
    if (!video)
        return ERROR_MALFORMED_ATOM;
    if (const Error e = video->FinishVideo(sampleDuration, timeScale, startOffset))
        return e;
    uint32_t samples = 0;
    if (const Error e = video->GetSampleCount(&samples))
        return e;
    // The video's time scale becomes the movie's, and the duration is in its units: 300 samples of
    // 1001 at a scale of 30000 give 300300, or 10.01 seconds.
    header.SetTimeScale(timeScale);
    header.SetDuration(uint32_t(sampleDuration * samples));
    return ERROR_OKAY;
}

MovAtom::Error MovieAtom::FinishSound(double startOffset, double playedDuration)
{
    // This is the scale FinishVideo stored in the header, hence the order of the two calls.
    uint32_t scale = 0;
    header.GetTimeScale(&scale);
    for (size_t i = 0; i < tracks.size();) {
        if (mediaTypeOf(tracks[i]) != SOUN) {
            ++i;
            continue;
        }
        uint32_t samples = 0;
        // A track whose samples cannot be counted is treated as empty and removed below.
        if (tracks[i].GetSampleCount(&samples) != ERROR_OKAY)
            samples = 0;
        // After an erase the next track slides into position i, so i must not advance. With video,
        // empty sound, filled sound, the filled one moves from index 2 to 1 and is looked at next.
        // Sound ordinals handed out by AddSoundTrack shift in the same way.
        if (samples == 0) {
            tracks.erase(tracks.begin() + long(i));
            continue;
        }
        if (const Error e = tracks[i].FinishSound(scale, startOffset, playedDuration))
            return e;
        ++i;
    }
    return ERROR_OKAY;
}

MovAtom::Error MovieAtom::FinishTimeCode(uint32_t timeScale, uint32_t duration)
{
    // The lookup is const, but the track belongs to this movie, which is not const here, so
    // casting the const away is allowed.
    TrackAtom* t = const_cast<TrackAtom*>(timeCodeTrack());
    return t ? t->FinishTimeCode(timeScale, duration) : ERROR_INVALID_RET_VAL;
}

// Works on the first metadata track only; others added by AddMetadataTrack are not finished here.
MovAtom::Error MovieAtom::FinishMetadata(uint32_t timeScale, uint32_t duration)
{
    TrackAtom* t = track(META, 0);
    return t ? t->FinishMetadata(timeScale, duration) : ERROR_INVALID_RET_VAL;
}

MovAtom::Error MovieAtom::GetSoundSampleRate(uint32_t n, double* rate) const
{
    if (!rate)
        return ERROR_INVALID_ARG;
    const TrackAtom* t = track(SOUN, n);
    if (!t)
        return ERROR_INVALID_ARG;
    // A version-2 entry holds its rate in hertz as a double (rates of 65536 Hz and more do not
    // fit the 16.16 field of the older entries).
    SoundDescriptionValues values;
    // When the description cannot be read, the code falls through to the 16.16 field instead of
    // failing.
    if (t->GetSoundDescriptionValues(&values) == ERROR_OKAY && values.Version == 2) {
        // Written as a negated range so that a NaN, which fails each comparison, is refused too.
        // The upper bound is 2^32.
        if (!(values.AudioSampleRate >= 1.0 && values.AudioSampleRate < 4294967296.0))
            return ERROR_MALFORMED_ATOM;
        *rate = std::floor(values.AudioSampleRate);
        return ERROR_OKAY;
    }
    // The field is read as signed, but 48000 Hz is 48000 * 65536 = 3145728000, above the signed
    // maximum. Going through uint32_t before the shift gives 48000 again instead of a negative
    // number. The fraction is dropped, as floor does for version 2.
    int32_t fixed = 0;
    if (const Error e = t->GetSoundSampleRate(&fixed))
        return e;
    *rate = double(uint32_t(fixed) >> 16);
    return ERROR_OKAY;
}

// ---------------------------------------------------------------------------------------------
// Per-track operations

MovAtom::Error MovieAtom::GetVideoSampleInfo(uint32_t s, uint64_t* a, uint32_t* b, uint64_t* c, uint32_t* d) const
{
    const TrackAtom* t = track(VIDE, 0);
    return t ? t->GetVideoSampleInfo(s, a, b, c, d) : ERROR_INVALID_RET_VAL;
}

MovAtom::Error MovieAtom::GetVideoSampleInfoEx(uint32_t sample, uint64_t* fileOffset, uint32_t* size, uint64_t* compositionTime,
                                               uint64_t* decodeTime, bool* sync) const
{
    const TrackAtom* t = track(VIDE, 0);
    if (!t)
        return ERROR_INVALID_RET_VAL;
    // The track delivers both times in media units, into the caller's variables; they are
    // converted in place further down.
    if (const Error e = t->GetVideoSampleInfoEx(sample, fileOffset, size, compositionTime, decodeTime, sync))
        return e;
    // The scale is that of the video's media, not the movie header's.
    uint32_t scale = 0;
    if (const Error e = t->GetMediaTimeScale(&scale))
        return e;
    // Both results are held in locals first, so the caller never gets one time converted and the
    // other not. At a scale of 30000, a time of 3003 becomes 100100 microseconds.
    uint64_t composition = 0, decode = 0;
    if ((compositionTime && !mediaTimeToMicroseconds(*compositionTime, scale, &composition)) ||
        (decodeTime && !mediaTimeToMicroseconds(*decodeTime, scale, &decode))) {
        // The list holds the pointers themselves, so a time the caller did not ask for is null and
        // skipped.
        for (uint64_t* time : {compositionTime, decodeTime})
            if (time)
                *time = 0;
        return ERROR_MALFORMED_ATOM;
    }
    if (compositionTime)
        *compositionTime = composition;
    if (decodeTime)
        *decodeTime = decode;
    return ERROR_OKAY;
}

// The range is tested before the cast because converting a double that does not fit is undefined
// in C++. The upper test is strict, since the largest 64-bit integer itself rounds to 2^64 as a
// double. A value of -0.5 is refused, not truncated to 0.
bool wholeTimeToUint64(double value, uint64_t* out)
{
    // 2^64: the first value 64 bits cannot hold.
    if (!(value >= 0.0 && value < 18446744073709551616.0))
        return false;
    *out = uint64_t(value);
    return true;
}

bool mediaTimeToMicroseconds(uint64_t value, uint32_t scale, uint64_t* out)
{
    // Avoids a division by zero; the result still counts as a success.
    if (scale == 0) {
        *out = value;
        return true;
    }
    // Multiplying as a double avoids the overflow that 64-bit integers would meet from about
    // 1.8e13 units on, at the cost of exactness above 2^53. For 1001 units at a scale of 24000
    // this gives 41708.33, stored as 41708.
    return wholeTimeToUint64(double(value) * 1000000.0 / double(scale), out);
}

// Defines a const getter that finds the n-th track of a kind and forwards to it. Every params list
// must name its ordinal n, since the body uses that name, while args leaves it out because the
// track does not need it. Both lists carry their own parentheses, which keeps their commas from
// splitting the macro arguments.
#define MOOV_BY_KIND(name, kind, trackOperation, noTrack, params, args)                                                 \
    MovAtom::Error MovieAtom::name params const                                                                          \
    {                                                                                                                    \
        const TrackAtom* t = track(kind, n);                                                                             \
        return t ? t->trackOperation args : noTrack;                                                                     \
    }

// A missing track is ERROR_INVALID_ARG for sound but ERROR_INVALID_RET_VAL for text and metadata.
// Asking for sample 5 with n = 1 becomes a request for sample 5 on the second sound track.
MOOV_BY_KIND(GetSoundSampleInfo, SOUN, GetSoundSampleInfo, ERROR_INVALID_ARG,
             (uint32_t n, uint32_t s, uint64_t* a, uint32_t* b, uint64_t* c, uint32_t* d), (s, a, b, c, d))
MOOV_BY_KIND(GetSoundSampleLocation, SOUN, GetSoundSampleLocation, ERROR_INVALID_ARG, (uint32_t n, uint32_t s, uint64_t* a, uint32_t* b),
             (s, a, b))
MOOV_BY_KIND(GetSoundChunkInfo, SOUN, GetSoundChunkInfo, ERROR_INVALID_ARG, (uint32_t n, uint32_t c, uint64_t* a, uint32_t* b), (c, a, b))
MOOV_BY_KIND(GetTextSampleInfo, TEXT, GetBaseSampleInfo, ERROR_INVALID_RET_VAL,
             (uint32_t n, uint32_t s, uint64_t* a, uint32_t* b, uint64_t* c, uint32_t* d), (s, a, b, c, d))
MOOV_BY_KIND(GetTextSampleLocation, TEXT, GetBaseSampleLocation, ERROR_INVALID_RET_VAL, (uint32_t n, uint32_t s, uint64_t* a, uint32_t* b),
             (s, a, b))
MOOV_BY_KIND(GetMetadataSampleInfo, META, GetBaseSampleInfo2, ERROR_INVALID_RET_VAL,
             (uint32_t n, uint32_t s, uint64_t* a, uint32_t* b, uint64_t* c, uint32_t* d, void* e), (s, a, b, c, d, e))
MOOV_BY_KIND(GetMetadataSampleInfoEx, META, GetBaseSampleInfoEx, ERROR_INVALID_RET_VAL,
             (uint32_t n, uint32_t s, uint64_t* a, uint32_t* b, uint64_t* c), (s, a, b, c))
#undef MOOV_BY_KIND

MovAtom::Error MovieAtom::AddVideoChunkScaled(uint64_t o, uint32_t n, const uint32_t* s, uint64_t c, uint64_t d, bool k)
{
    // The chunk functions for video take no ordinal, as AddVideoTrack allows just one such track.
    TrackAtom* t = track(VIDE, 0);
    return t ? t->AddVideoChunkScaled(o, n, s, c, d, k) : ERROR_INVALID_RET_VAL;
}

MovAtom::Error MovieAtom::AddVideoChunk(uint64_t o, uint32_t n, const uint32_t* s, uint32_t d, bool k)
{
    TrackAtom* t = track(VIDE, 0);
    return t ? t->AddVideoChunk(o, n, s, d, k) : ERROR_INVALID_RET_VAL;
}

MovAtom::Error MovieAtom::AddVideoChunkWithDurations(uint64_t o, uint32_t n, const uint32_t* s, const uint32_t* d, bool k)
{
    TrackAtom* t = track(VIDE, 0);
    return t ? t->AddVideoChunkWithDurations(o, n, s, d, k) : ERROR_INVALID_RET_VAL;
}

// Here n is the ordinal among the sound tracks, not the index in the track list.
MovAtom::Error MovieAtom::AddSoundFrames(uint32_t n, uint64_t o, uint32_t frames)
{
    TrackAtom* t = track(SOUN, n);
    return t ? t->AddSoundFrames(o, frames) : ERROR_INVALID_ARG;
}

// Takes size and duration for each packet, where AddSoundFrames passes just a frame count.
MovAtom::Error MovieAtom::AddSoundPacket(uint32_t n, uint64_t o, uint32_t size, uint32_t duration)
{
    TrackAtom* t = track(SOUN, n);
    return t ? t->AddSoundPacket(o, size, duration) : ERROR_INVALID_ARG;
}

MovAtom::Error MovieAtom::AddTimeCodeSample(uint64_t o, uint32_t size)
{
    // Found through the video track's reference, so this works only after AddTimeCodeTrack has
    // stored one.
    TrackAtom* t = const_cast<TrackAtom*>(timeCodeTrack());
    return t ? t->AddSingleSample(o, size) : ERROR_INVALID_RET_VAL;
}

// A missing metadata track is reported as ERROR_INVALID_ARG here, but as ERROR_INVALID_RET_VAL by
// FinishMetadata.
MovAtom::Error MovieAtom::AddMetadataSample(uint64_t o, uint32_t size)
{
    TrackAtom* t = track(META, 0);
    return t ? t->AddBaseSample(o, size) : ERROR_INVALID_ARG;
}

} // namespace MovParserLib
} // namespace Vexan
