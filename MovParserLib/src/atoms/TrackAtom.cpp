/*
 * Models one track as a header and a media atom that exist from the start, plus three optional
 * children for which a null pointer means absent. Reading looks up each child by type within the
 * track's payload; writing and sizing walk the same set of children. On the writer side an Init
 * method comes first, samples are then added through the media atom, and a Finish method derives
 * the durations and the edit from what was added; SetEdits may replace that edit later. Errors
 * pass up at the first failing step, and what earlier steps changed generally stays changed. The
 * `if (const Error e = ...)` form relies on ERROR_OKAY being zero.
 */
#include "atoms/TrackAtom.h"
#include "tables/SampleTableAtom.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <new>

namespace Vexan {
namespace MovParserLib {

namespace {

constexpr uint32_t TRAK = fourCC('t', 'r', 'a', 'k');

// Makes an independent copy of the pointed-to atom, so two tracks never share a child; an absent
// child stays absent.
template <class T>
std::unique_ptr<T> copyOf(const std::unique_ptr<T>& source)
{
    return source ? std::unique_ptr<T>(new T(*source)) : std::unique_ptr<T>();
}

// The sample duration that covers the most samples of the track's time-to-sample table (the
// shorter one of equal shares); 0 for a table without rows of samples with a duration.
uint32_t usualSampleDelta(const TrackAtom& track)
{
    TrackAtom::TimeToSampleRows rows;
    if (track.GetTimeToSampleTable(&rows) != MovAtom::ERROR_OKAY)
        return 0;
    // Rows without samples or with a zero duration are dropped first, so the result is 0 only when
    // nothing usable remains. Callers take 0 as "no answer".
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [](const TimeToSampleAtom::TimeToSampleTableEntry& row) {
                                  return row.SampleCount == 0 || row.SampleDuration == 0;
                              }),
               rows.end());
    // Sorting by duration puts equal durations next to each other, since the table may list one
    // duration in several separate rows. The loop below can then add up each group in a single
    // pass.
    std::sort(rows.begin(), rows.end(),
              [](const TimeToSampleAtom::TimeToSampleTableEntry& a, const TimeToSampleAtom::TimeToSampleTableEntry& b) {
                  return a.SampleDuration < b.SampleDuration;
              });
    uint32_t usual = 0;
    uint64_t usualShare = 0;
    for (size_t i = 0; i < rows.size();) {
        uint64_t share = 0;
        size_t j = i;
        for (; j < rows.size() && rows[j].SampleDuration == rows[i].SampleDuration; ++j)
            share += rows[j].SampleCount;
        // The strict comparison keeps the earlier, thus shorter, duration when shares are equal.
        // Rows of 10 x 100, 6 x 200 and 6 x 200 give shares of 10 and 12, so 200 wins; with 5 x
        // 200 twice the shares tie at 10 and 100 stays.
        if (share > usualShare) {
            usual = rows[i].SampleDuration;
            usualShare = share;
        }
        i = j;
    }
    return usual;
}

} // namespace

// Written out because the unique_ptr members cannot be copied by default. A new optional child
// must also be added to copyOptional, or copies would lose it.
TrackAtom::TrackAtom(const TrackAtom& other) : MovAtom(other), header(other.header), media(other.media)
{
    copyOptional(other);
}

TrackAtom& TrackAtom::operator=(const TrackAtom& other)
{
    if (this != &other) {
        MovAtom::operator=(other);
        header = other.header;
        media = other.media;
        copyOptional(other);
    }
    return *this;
}

TrackAtom::~TrackAtom() = default;

// Replaces all three optional children, so on assignment a child that the other track lacks is
// removed here as well.
void TrackAtom::copyOptional(const TrackAtom& other)
{
    edit = copyOf(other.edit);
    references = copyOf(other.references);
    spherical = copyOf(other.spherical);
}

// ---------------------------------------------------------------------------------------------
// Reading, writing, printing

MovAtom::Error TrackAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    if (MovAtom::ReadTyped(buffer, TRAK) != ERROR_OKAY || !fitsBuffer(buffer, start))
        return fail(buffer, start);
    const int64_t payload = buffer.GetPosition();
    const int64_t end = start + int64_t(size);
    // Each search starts again at the beginning of the payload, which is what lets the children
    // stand in any order. The test for end > payload comes before the cast to unsigned, as a
    // negative difference would turn into a huge search length.
    auto find = [&](uint32_t type) {
        buffer.Seek(payload, 0);
        return end > payload && buffer.FindAtom(type, uint64_t(end - payload)) == ERROR_OKAY;
    };
    // A child that parses but ends beyond the track's own end is rejected, since it would have
    // taken in bytes of whatever follows the track.
    auto readChild = [&](MovAtom& child) { return child.Read(buffer) == ERROR_OKAY && buffer.GetPosition() <= end; };
    if (!find(fourCC('t', 'k', 'h', 'd')) || !readChild(header) || !find(fourCC('m', 'd', 'i', 'a')) || !readChild(media))
        return fail(buffer, start);
    // Returns true both for a child that was read and for one that is not there; false means that
    // it is present but could not be allocated or read, which fails the whole track. The atom type
    // is taken from the unique_ptr passed in, so one lambda serves all three children.
    auto readOptional = [&](auto& child, uint32_t type) {
        using Atom = typename std::remove_reference<decltype(*child)>::type;
        // Clears a child left from an earlier Read, so that reading a second track into the same
        // object does not keep it.
        child.reset();
        if (!find(type))
            return true;
        child.reset(new (std::nothrow) Atom);
        if (!child || !readChild(*child)) {
            child.reset();
            return false;
        }
        return true;
    };
    if (!readOptional(edit, fourCC('e', 'd', 't', 's')) || !readOptional(references, fourCC('t', 'r', 'e', 'f')) ||
        !readOptional(spherical, fourCC('u', 'u', 'i', 'd')))
        return fail(buffer, start);
    // The searches leave the buffer at some child or wherever the last lookup stopped, so the
    // position is moved explicitly to the end of the track for the caller to go on with the next
    // atom.
    if (seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

uint64_t TrackAtom::GetSize() const
{
    // Must count exactly the parts that Write emits, under the same null checks; otherwise the
    // size and the bytes written would differ.
    return MovAtom::GetSize() + header.GetSize() + media.GetSize() + (edit ? edit->GetSize() : 0) +
           (references ? references->GetSize() : 0) + (spherical ? spherical->GetSize() : 0);
}

MovAtom::Error TrackAtom::Write(FileBuffer& buffer)
{
    // The || chain fixes the order of the children and stops at the first failure. Nothing here
    // takes back the bytes already written.
    if (MovAtom::Write(buffer) != ERROR_OKAY || header.Write(buffer) != ERROR_OKAY || (edit && edit->Write(buffer) != ERROR_OKAY) ||
        media.Write(buffer) != ERROR_OKAY || (references && references->Write(buffer) != ERROR_OKAY) ||
        (spherical && spherical->Write(buffer) != ERROR_OKAY))
        return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

void TrackAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "TrackAtom");
    MovAtom::PrintAtom(printer, level + 1);
    header.PrintAtom(printer, level + 1);
    media.PrintAtom(printer, level + 1);
    if (edit)
        edit->PrintAtom(printer, level + 1);
    if (references)
        references->PrintAtom(printer, level + 1);
    if (spherical)
        spherical->PrintAtom(printer, level + 1);
    printer.end(level, "TrackAtom");
}

// ---------------------------------------------------------------------------------------------
// Set-up and finishing

MovAtom::Error TrackAtom::InitVideo(uint32_t width, uint32_t height, uint32_t sampleDuration, uint32_t timeScale,
                                    uint32_t aspectNumerator, uint32_t aspectDenominator, uint16_t depth, uint32_t dataFormat,
                                    uint32_t vendor, const char* compressorName)
{
    // Tested before anything is set up, because the track width below is divided by this value.
    if (aspectDenominator == 0)
        return ERROR_INVALID_ARG;
    if (const Error e = media.InitVideo(width, height, sampleDuration, timeScale, aspectNumerator, aspectDenominator, depth,
                                        dataFormat, vendor, compressorName))
        return e;
    // The media atom receives the stored picture width, the track header the width after applying
    // the pixel aspect. A 1440-wide picture with aspect 4:3 gives 1440 * 4 / 3 = 1920; the integer
    // division drops fractions, so 720 with 10:11 gives 654.
    const uint32_t trackWidth = width * aspectNumerator / aspectDenominator;
    return header.SetDimensions(float(trackWidth), float(height));
}

MovAtom::Error TrackAtom::InitSound(uint32_t channelCount, uint32_t sampleRate, uint32_t dataFormat)
{
    return media.InitSound(channelCount, sampleRate, dataFormat);
}

MovAtom::Error TrackAtom::InitTimeCode(uint32_t timeScale, int32_t frameDuration, int32_t frameCount, float width, float height,
                                       float verticalOffset)
{
    if (const Error e = media.InitTimeCode(timeScale, frameDuration, frameCount))
        return e;
    if (const Error e = header.SetTimeCodeFlags())
        return e;
    return header.SetGeometry(width, height, verticalOffset);
}

MovAtom::Error TrackAtom::InitMetadata()
{
    if (const Error e = media.InitMetadata())
        return e;
    return header.SetMetadataFlags();
}

// Keeps an edit atom that is already there, so the Finish methods and SetEdits can call it without
// checking. Allocation failure comes back as an error code, not as an exception.
MovAtom::Error TrackAtom::ensureEdit()
{
    if (!edit)
        edit.reset(new (std::nothrow) EditAtom);
    return edit ? ERROR_OKAY : ERROR_MEM_ALLOC;
}

MovAtom::Error TrackAtom::earliestCompositionTime(uint32_t samples, int64_t* out) const
{
    *out = 0;
    CompositionOffsetRows rows;
    if (const Error e = media.GetCompositionOffsets(&rows))
        return e;
    if (rows.empty())
        return ERROR_OKAY;
    // Starts at the largest value so that the first sample examined always replaces it or equals
    // it. The minimum is over decode time plus offset: decode times 0, 100, 200 with offsets 100,
    // 300, 0 present at 100, 400, 200, so the result is 100.
    int64_t earliest = INT64_MAX;
    // Counts samples across all rows, as GetDecodeTime takes an index within the track and not
    // within a row. It also stops the walk at `samples` when the rows describe more samples than
    // that.
    uint32_t sample = 0;
    for (const auto& row : rows)
        for (uint32_t i = 0; i < row.SampleCount && sample < samples; ++i, ++sample) {
            uint64_t decode = 0;
            if (const Error e = media.GetDecodeTime(sample, &decode))
                return e;
            earliest = std::min(earliest, int64_t(decode) + row.Offset());
        }
    // Rows that all have a count of 0 examine no sample; the result then stays 0 instead of
    // INT64_MAX.
    if (sample > 0)
        *out = earliest;
    return ERROR_OKAY;
}

MovAtom::Error TrackAtom::FinishVideo(uint32_t sampleDuration, uint32_t timeScale, double startOffset)
{
    // The duration comes from the samples present now, so all of them must have been added before
    // this call.
    uint32_t samples = 0;
    if (const Error e = media.GetSampleCount(&samples))
        return e;
    if (const Error e = ensureEdit())
        return e;
    // In ticks of timeScale, and the same number goes to the edit, the media and the track header.
    // The edit and track durations are measured in movie units, so the movie must use this time
    // scale too. For example, 300 samples of 1001 ticks give 300300, at 30000 ticks per second
    // 10.01 seconds.
    const uint32_t duration = sampleDuration * samples;
    // Looked up only when the caller gives no start offset; an explicit offset takes precedence
    // over the composition offsets. With 0.5 seconds at a time scale of 30000, the edit starts at
    // media time 15000.
    int64_t firstShown = 0;
    if (startOffset == 0.0)
        if (const Error e = earliestCompositionTime(samples, &firstShown))
            return e;
    // Reordered pictures are shown from the first presentation time on: an edit from media time 0
    // would hide the last pictures behind the track's end.
    const Error e = startOffset != 0.0 ? edit->AddEdit(duration, int64_t(int32_t(std::trunc(startOffset * timeScale))))
                    : firstShown > 0   ? edit->AddEdit(duration, firstShown)
                                       : edit->AddEdit(duration);
    if (e)
        return e;
    media.SetMediaDuration(duration);
    header.SetDuration(duration);
    return media.SetMediaTimeScale(timeScale);
}

MovAtom::Error TrackAtom::FinishSound(uint32_t movieTimeScale, double startOffset, double playedDuration)
{
    // The type check comes before any change, so a track of another kind is refused untouched.
    uint32_t type = 0;
    if (const Error e = media.GetMediaType(&type))
        return e;
    if (type != fourCC('s', 'o', 'u', 'n'))
        return ERROR_INVALID_OP;
    // The media lasts the sum of its samples' durations: packets of compressed sound may differ
    // (a recording's last one is often shorter).
    uint32_t scale = 0;
    TimeToSampleRows rows;
    const MediaInformationAtom* information = media.GetMediaInformation();
    const SampleTableAtom* table = information ? information->GetSampleTable() : nullptr;
    if (!table)
        return ERROR_MALFORMED_ATOM;
    if (const Error e = table->GetTimeToSampleTable(&rows))
        return e;
    // Summed in 64 bits so that the limit check below sees the true total and not a wrapped one.
    // 100 packets of 1024 and a last one of 500 give 102900, where packets times 1024 would give
    // 103424.
    uint64_t sum = 0;
    for (const auto& row : rows)
        sum += uint64_t(row.SampleCount) * row.SampleDuration;
    if (sum > std::numeric_limits<uint32_t>::max())
        return ERROR_INVALID_OP;
    const uint32_t mediaDuration = uint32_t(sum);
    media.SetMediaDuration(mediaDuration);
    media.GetMediaTimeScale(&scale);
    // The scale is a divisor below. The media duration has already been stored by the time this
    // error returns.
    if (scale == 0)
        return ERROR_MALFORMED_ATOM;
    // The start offset is rounded to whole media ticks and capped at the media's length, so the
    // subtraction below cannot go under zero; an offset at or past the end leaves a played time of
    // 0. Negative offsets count as 0.
    const int64_t skipped = startOffset > 0.0 ? std::min<int64_t>(int64_t(startOffset * scale + 0.5), mediaDuration) : 0;
    double played = double(mediaDuration - uint64_t(skipped)) / scale;
    if (playedDuration > 0.0)
        played = std::min(played, playedDuration);
    // Converts from seconds to movie units, rounded to nearest. With 480000 ticks at 48000, a
    // start of 0.5 s skips 24000 ticks and leaves 9.5 s; playedDuration 4 shortens that to 4 s,
    // which at a movie time scale of 600 is 2400. The edit then lasts 2400 movie units but starts
    // at media tick 24000: its two values use different scales.
    const uint32_t trackDuration = uint32_t(played * movieTimeScale + 0.5);
    header.SetDuration(trackDuration);
    if (const Error e = ensureEdit())
        return e;
    const Error e = skipped != 0 ? edit->AddEdit(trackDuration, skipped) : edit->AddEdit(trackDuration);
    // On failure the whole edit atom goes, including one that existed before the call, so no
    // half-made edit list is written.
    if (e)
        edit.reset();
    return e;
}

// One duration serves the edit, the media and the track header, so timeScale has to match the
// movie's time scale for all three to mean the same length. The type is checked first, before an
// edit atom is created.
MovAtom::Error TrackAtom::FinishTimeCode(uint32_t timeScale, uint32_t duration)
{
    uint32_t type = 0;
    if (const Error e = media.GetMediaType(&type))
        return e;
    if (type != fourCC('t', 'm', 'c', 'd'))
        return ERROR_INVALID_OP;
    if (const Error e = ensureEdit())
        return e;
    if (const Error e = edit->AddEdit(duration))
        return e;
    if (const Error e = media.SetTimeCodeDuration(duration))
        return e;
    header.SetDuration(duration);
    return media.SetMediaTimeScale(timeScale);
}

// Follows the same steps as FinishTimeCode for a 'meta' track, and the same rule about the shared
// time scale applies.
MovAtom::Error TrackAtom::FinishMetadata(uint32_t timeScale, uint32_t duration)
{
    uint32_t type = 0;
    if (const Error e = media.GetMediaType(&type))
        return e;
    if (type != fourCC('m', 'e', 't', 'a'))
        return ERROR_INVALID_OP;
    if (const Error e = ensureEdit())
        return e;
    if (const Error e = edit->AddEdit(duration))
        return e;
    if (const Error e = media.SetMetadataDuration(duration))
        return e;
    header.SetDuration(duration);
    return media.SetMediaTimeScale(timeScale);
}

MovAtom::Error TrackAtom::SetEdits(const std::vector<EditListAtom::EditListTableEntry>& rows)
{
    if (rows.empty())
        return ERROR_INVALID_ARG;
    // All rows are checked before the edit atom is created or altered, so a refused list leaves
    // the track as it was.
    uint64_t sum = 0;
    for (const auto& row : rows) {
        // Compares with the room left below the 64-bit maximum instead of adding first, since an
        // unsigned sum would wrap unnoticed.
        if (row.trackDuration > std::numeric_limits<uint64_t>::max() - sum)
            return ERROR_INVALID_ARG;
        sum += row.trackDuration;
    }
    if (const Error e = ensureEdit())
        return e;
    if (const Error e = edit->SetEdits(rows))
        return e;
    // Set only after the edit atom has accepted the rows, which keeps the track duration in step
    // with the list: rows of 600 and 300 give 900.
    header.SetDuration(sum);
    return ERROR_OKAY;
}

// ---------------------------------------------------------------------------------------------
// Track-level queries and tags

MovAtom::Error TrackAtom::GetEditMediaTime(int64_t* out) const
{
    if (!out)
        return ERROR_INVALID_RET_VAL;
    *out = 0;
    // A track without an edit list plays from the start of its media, so 0 is a valid answer and
    // not an error.
    if (!edit)
        return ERROR_OKAY;
    int64_t time = 0;
    const Error e = edit->GetMediaTime(0, &time);
    if (e == ERROR_OKAY)
        *out = time;
    return e;
}

MovAtom::Error TrackAtom::GetSampleTiming(uint32_t* sampleDuration, uint32_t* timeScale) const
{
    if (!sampleDuration || !timeScale)
        return ERROR_INVALID_ARG;
    uint32_t samples = 0, scale = 0;
    uint64_t duration = 0;
    if (const Error e = media.GetSampleCount(&samples))
        return e;
    if (const Error e = media.GetMediaTimeScale(&scale))
        return e;
    if (const Error e = media.GetMediaDuration(&duration))
        return e;
    if (samples > 0) {
        // The duration most samples have in the time-to-sample table, as players take it: the
        // media header may run past the last sample (a copy cut short keeps the source's
        // composition delay in it). Only a table without usable rows leaves the header's length
        // spread over the samples.
        const uint32_t usual = usualSampleDelta(*this);
        // Rounded up when spread from the header: 1000 ticks over 3 samples give 334. A duration
        // from the table is a 32-bit value, so only this fallback can reach the limit tested next.
        const double each = usual != 0 ? double(usual) : std::ceil(double(duration) / double(samples));
        // A sample lasting 2^32 ticks or more comes only from a damaged header.
        if (!(each <= 4294967295.0))
            return ERROR_MALFORMED_ATOM;
        // The finer form (both values times 1000, the same ratio) where both fit into 32 bits.
        if (1000.0 * each > 4294967295.0 || uint64_t(scale) * 1000u > 0xFFFFFFFFu) {
            *sampleDuration = uint32_t(each);
            *timeScale = scale;
        } else {
            *sampleDuration = uint32_t(1000.0 * each);
            *timeScale = scale * 1000u;
        }
        return ERROR_OKAY;
    }
    // Without samples, the first edit's media time stands in for the duration and the scale is
    // returned without the factor of 1000. With no edit, or with a negative media time such as the
    // -1 of an empty edit, the call succeeds and leaves both outputs unchanged, so callers should
    // set them beforehand.
    if (!edit)
        return ERROR_OKAY;
    uint64_t trackDuration = 0;
    int64_t mediaTime = 0;
    if (const Error e = edit->GetTrackDuration(0, &trackDuration))
        return e;
    if (const Error e = edit->GetMediaTime(0, &mediaTime))
        return e;
    if (mediaTime > int64_t(0xFFFFFFFFu))
        return ERROR_MALFORMED_ATOM;
    if (mediaTime >= 0) {
        *sampleDuration = uint32_t(mediaTime);
        *timeScale = scale;
    }
    return ERROR_OKAY;
}

MovAtom::Error TrackAtom::GetMediaAtom(MediaAtom& target) const
{
    target = media;
    return ERROR_OKAY;
}

MovAtom::Error TrackAtom::AddTrackReference(uint32_t referenceType, uint32_t trackId)
{
    if (!references)
        references.reset(new (std::nothrow) TrackReferenceAtom);
    if (!references)
        return ERROR_MEM_ALLOC;
    return references->AddReference(referenceType, trackId);
}

MovAtom::Error TrackAtom::GetTrackReference(uint32_t index, uint32_t* referenceType, uint32_t* trackId) const
{
    // Without a reference atom the call returns an error and leaves the outputs alone, which also
    // ends a loop that raises the index until an error.
    return references ? references->GetReference(index, referenceType, trackId) : ERROR_INVALID_RET_VAL;
}

MovAtom::Error TrackAtom::SetStitchingSoftware(const std::string& text)
{
    if (!spherical)
        spherical.reset(new (std::nothrow) sphericalVideo1Atom);
    if (!spherical)
        return ERROR_MEM_ALLOC;
    // The text is stored twice, in the track's own spherical box and in the media atom. Setters
    // that touch both must keep doing so, or readers of the two places would see different values.
    spherical->SetStitchingSoftware(text);
    return media.SetSphericalSoftware(text);
}

MovAtom::Error TrackAtom::SetSphericalSourceCount(uint32_t count)
{
    if (!spherical)
        spherical.reset(new (std::nothrow) sphericalVideo1Atom);
    if (!spherical)
        return ERROR_MEM_ALLOC;
    return spherical->SetSourceCount(count);
}

MovAtom::Error TrackAtom::SetStereoMode(int32_t mode)
{
    // Unlike the neighbouring setters, this one does not create the spherical box: a stereo mode
    // alone does not mark a track as spherical. To have the mode in the box as well, the box must
    // exist before this call.
    if (spherical)
        spherical->SetStereoMode(mode);
    return media.SetStereoMode(mode);
}

MovAtom::Error TrackAtom::SetCubemapProjection(uint32_t layout, uint32_t padding)
{
    // The version-1 box describes equirectangular video only, so it is dropped for a cubemap,
    // together with any software name, source count or view set in it. A later
    // SetStitchingSoftware, SetSphericalSourceCount or SetProjectionPose creates the box again.
    spherical.reset();
    return media.SetCubemapProjection(layout, padding);
}

MovAtom::Error TrackAtom::SetEquirectangularProjection(uint32_t top, uint32_t bottom, uint32_t left, uint32_t right)
{
    if (!spherical)
        spherical.reset(new (std::nothrow) sphericalVideo1Atom);
    if (!spherical)
        return ERROR_MEM_ALLOC;
    spherical->SetExtraValues(0, 0, 0, 0);
    return media.SetEquirectangularProjection(top, bottom, left, right);
}

MovAtom::Error TrackAtom::SetProjectionPose(float yaw, float pitch, float roll)
{
    if (!spherical)
        spherical.reset(new (std::nothrow) sphericalVideo1Atom);
    if (!spherical)
        return ERROR_MEM_ALLOC;
    // The same three angles go to the box as its initial view and to the media atom as the
    // projection's pose.
    spherical->SetInitialView(yaw, pitch, roll);
    return media.SetProjectionPose(yaw, pitch, roll);
}

MovAtom::Error TrackAtom::SetCreationTime(uint64_t value)
{
    // The time is kept in both the track header and the media atom; the result returned is that of
    // the media atom.
    header.SetCreationTime(value);
    return media.SetCreationTime(value);
}

MovAtom::Error TrackAtom::SetModificationTime(uint64_t value)
{
    header.SetModificationTime(value);
    return media.SetModificationTime(value);
}

} // namespace MovParserLib
} // namespace Vexan
