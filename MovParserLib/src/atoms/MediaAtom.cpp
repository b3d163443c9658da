/*
 * Reads, writes, copies and builds the 'mdia' subtree of one track, and answers sample questions
 * by passing them down to the media information atom and its sample table. The handler's subtype
 * steers the work: reading, copying and creation use it to pick the class of media information, so
 * on reading the handler has to be known before 'minf' is parsed. The Init methods build a whole
 * new medium in local pointers and attach it only once each step has succeeded. The remaining
 * methods are thin guards, mostly generated by macros, which differ in what they check (presence,
 * class or media type) and in the error code they give when the check fails.
 */
#include "atoms/MediaAtom.h"

#include <new>

namespace Vexan {
namespace MovParserLib {

namespace {

// VIDE to META are media types, compared with the handler's subtype and the sample table's type.
// ALIS and DHLR describe the data handler inside 'minf' and never select a class of media
// information.
constexpr uint32_t MDIA = fourCC('m', 'd', 'i', 'a');
constexpr uint32_t VIDE = fourCC('v', 'i', 'd', 'e');
constexpr uint32_t SOUN = fourCC('s', 'o', 'u', 'n');
constexpr uint32_t TMCD = fourCC('t', 'm', 'c', 'd');
constexpr uint32_t TEXT = fourCC('t', 'e', 'x', 't');
constexpr uint32_t META = fourCC('m', 'e', 't', 'a');
constexpr uint32_t ALIS = fourCC('a', 'l', 'i', 's');
constexpr uint32_t DHLR = fourCC('d', 'h', 'l', 'r');

// These types share one class, BaseMediaInformationAtom, so the class alone cannot tell them
// apart. 'text' is accepted when reading and copying although no Init method here creates it.
bool isBaseMedia(uint32_t type)
{
    return type == TMCD || type == TEXT || type == META;
}

// A copy of the media information atom when it is of the class the media type selects.
MediaInformationAtom* copyInformation(const MediaInformationAtom& source, uint32_t type)
{
    // The class is confirmed with a cast before copying, because the copy constructor of the
    // concrete class must run; copying through the base type would lose the derived members. The
    // caller owns the returned object.
    if (type == VIDE) {
        if (auto v = dynamic_cast<const VideoMediaInformationAtom*>(&source))
            return new VideoMediaInformationAtom(*v);
    } else if (type == SOUN) {
        if (auto s = dynamic_cast<const SoundMediaInformationAtom*>(&source))
            return new SoundMediaInformationAtom(*s);
    } else if (isBaseMedia(type)) {
        if (auto b = dynamic_cast<const BaseMediaInformationAtom*>(&source))
            return new BaseMediaInformationAtom(*b);
    }
    // Reached when the type is unknown or the object is not of the class that type calls for. The
    // copy then simply has no media information, and no error is raised.
    return nullptr;
}

} // namespace

// Both owning pointers start out null, so copyFrom only has to fill in what the source has.
MediaAtom::MediaAtom(const MediaAtom& other) : MovAtom(other), header(other.header)
{
    copyFrom(other);
}

MediaAtom& MediaAtom::operator=(const MediaAtom& other)
{
    // Without this test, self-assignment would delete the handler and media information before
    // copying them.
    if (this != &other) {
        MovAtom::operator=(other);
        header = other.header;
        // copyFrom assigns a child only when the source has one, so the old children must go
        // first; otherwise a source without a handler would leave the previous handler in place.
        handler.reset();
        information.reset();
        copyFrom(other);
    }
    return *this;
}

MediaAtom::~MediaAtom() = default;

// Gives this atom its own copies of the children and expects both pointers to be null on entry.
// The header is not touched here: the copy constructor and the assignment operator each copy it
// themselves.
void MediaAtom::copyFrom(const MediaAtom& other)
{
    if (other.handler)
        handler.reset(new HandlerReferenceAtom(*other.handler));
    if (other.information) {
        // The media type the atom reports; a media information atom without a table reports
        // none, and then the handler's subtype names it.
        uint32_t type = other.information->GetMediaType();
        // The fallback matters for a video atom without a table: its type is 0, the handler says
        // 'vide', and the copy is still made as a VideoMediaInformationAtom. With neither a type
        // nor a handler, the media information is dropped.
        if (type == 0 && other.handler)
            type = other.handler->GetComponentSubtype();
        information.reset(copyInformation(*other.information, type));
    }
}

// ---------------------------------------------------------------------------------------------
// Reading, writing, printing

MovAtom::Error MediaAtom::Read(FileBuffer& buffer)
{
    // The start is kept because the end of the atom, the failure path and the final seek are all
    // worked out from it.
    const int64_t start = buffer.GetPosition();
    if (MovAtom::ReadTyped(buffer, MDIA) != ERROR_OKAY || !fitsBuffer(buffer, start))
        return fail(buffer, start);
    const int64_t payload = buffer.GetPosition();
    // The end comes from the atom's own size, not from the buffer's. An atom at 100 with size 500
    // and an 8-byte header has its payload at 108 and its end at 600, so children are searched for
    // in 492 bytes.
    const int64_t end = start + int64_t(size);
    auto find = [&](uint32_t type) {
        // Each search starts again at the payload, so the children may come in any order in the
        // file.
        buffer.Seek(payload, 0);
        // The comparison must come first: with an end before the payload, the unsigned difference
        // would wrap to a huge search length.
        return end > payload && buffer.FindAtom(type, uint64_t(end - payload)) == ERROR_OKAY;
    };
    // Checked after each child, since a child with too large a size of its own could otherwise
    // take in bytes that belong to whatever follows this atom.
    auto inside = [&] { return buffer.GetPosition() <= end; };
    // 'mdhd' is the only mandatory child; a missing, unreadable or overlong one fails the whole
    // read.
    if (!find(fourCC('m', 'd', 'h', 'd')) || header.Read(buffer) != ERROR_OKAY || !inside())
        return fail(buffer, start);
    // Clears what an earlier read or Init left, so a file without 'hdlr' does not end up with a
    // stale handler. The media information is cleared in the same way below.
    handler.reset();
    if (find(fourCC('h', 'd', 'l', 'r'))) {
        handler.reset(new (std::nothrow) HandlerReferenceAtom);
        // Absence of 'hdlr' is accepted, but one that is present and cannot be read is an error,
        // and the half-read handler is discarded before returning.
        if (!handler || handler->Read(buffer) != ERROR_OKAY || !inside()) {
            handler.reset();
            return fail(buffer, start);
        }
    }
    information.reset();
    // The handler test comes first because the subtype is needed to choose the class. A subtype
    // that matches no branch leaves the media information null and the result ERROR_OKAY, so the
    // track still reads successfully.
    if (handler && find(fourCC('m', 'i', 'n', 'f'))) {
        const uint32_t subtype = handler->GetComponentSubtype();
        Error e = ERROR_OKAY;
        if (subtype == VIDE) {
            information.reset(new (std::nothrow) VideoMediaInformationAtom);
            e = information ? information->Read(buffer) : ERROR_MEM_ALLOC;
        } else if (subtype == SOUN) {
            information.reset(new (std::nothrow) SoundMediaInformationAtom);
            e = information ? information->Read(buffer) : ERROR_MEM_ALLOC;
        } else if (isBaseMedia(subtype)) {
            information.reset(new (std::nothrow) BaseMediaInformationAtom);
            // The base class serves several media types and cannot infer which one it holds, so
            // the subtype is handed to it; the video and sound classes need no such hint.
            e = information ? information->ReadTyped(buffer, subtype) : ERROR_MEM_ALLOC;
        }
        if (e != ERROR_OKAY || !inside()) {
            information.reset();
            return fail(buffer, start);
        }
    }
    // The last child searched for need not be the last one in the file, so the position is moved
    // explicitly to the end of this atom. Children other than the three searched for are passed
    // over.
    if (seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

uint64_t MediaAtom::GetSize() const
{
    // Must count the same children that Write emits. A child added to one and not to the other
    // would make the reported size differ from the bytes written.
    return MovAtom::GetSize() + header.GetSize() + (handler ? handler->GetSize() : 0) + (information ? information->GetSize() : 0);
}

MovAtom::Error MediaAtom::Write(FileBuffer& buffer)
{
    // Children go out in a fixed order: media header, handler, media information. The first
    // failure stops the chain, and whatever the cause the caller sees ERROR_ATOM_WRITE_FAILED.
    if (MovAtom::Write(buffer) != ERROR_OKAY || header.Write(buffer) != ERROR_OKAY || (handler && handler->Write(buffer) != ERROR_OKAY) ||
        (information && information->Write(buffer) != ERROR_OKAY))
        return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

void MediaAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "MediaAtom");
    MovAtom::PrintAtom(printer, level + 1);
    header.PrintAtom(printer, level + 1);
    if (handler)
        handler->PrintAtom(printer, level + 1);
    if (information)
        information->PrintAtom(printer, level + 1);
    printer.end(level, "MediaAtom");
}

// ---------------------------------------------------------------------------------------------
// A new track's media

namespace {

// The handler, data information, data handler reference and sample table of a new medium; the
// kind's sample description is added by the caller.
template <class Information>
MovAtom::Error prepare(std::unique_ptr<HandlerReferenceAtom>& handler, std::unique_ptr<Information>& information,
                       uint32_t subtype)
{
    // Results go into the caller's local pointers, so an early return leaves partial objects there
    // to be freed when the caller returns.
    handler.reset(new (std::nothrow) HandlerReferenceAtom);
    information.reset(new (std::nothrow) Information);
    if (!handler || !information)
        return MovAtom::ERROR_MEM_ALLOC;
    // This form relies on ERROR_OKAY being zero: any other value enters the branch and is returned
    // unchanged.
    if (const MovAtom::Error e = handler->SetComponentSubtype(subtype))
        return e;
    // A fresh media information atom is expected to be bare. If its constructor already supplied
    // either part, building stops instead of replacing it.
    if (information->Table || information->DataInformation)
        return MovAtom::ERROR_MALFORMED_ATOM;
    information->DataInformation.reset(new (std::nothrow) DataInformationAtom);
    // The table is created with the media type, which the guards further down compare with
    // GetHandlerType.
    information->Table.reset(new (std::nothrow) SampleTableAtom(subtype));
    if (!information->DataInformation || !information->Table)
        return MovAtom::ERROR_MEM_ALLOC;
    return MovAtom::ERROR_OKAY;
}

// Turns a handler into the data handler of a 'minf'. It is applied to the handler inside the media
// information, never to the media handler that prepare creates, whose subtype must stay the media
// type.
MovAtom::Error dataHandler(HandlerReferenceAtom& reference)
{
    if (const MovAtom::Error e = reference.SetComponentType(DHLR))
        return e;
    return reference.SetComponentSubtype(ALIS);
}

} // namespace

// Builds a complete video medium. Width and height must fit in 16 bits, the form in which the
// sample description takes them.
MovAtom::Error MediaAtom::InitVideo(uint32_t width, uint32_t height, uint32_t sampleDuration, uint32_t timeScale,
                                    uint32_t aspectNumerator, uint32_t aspectDenominator, uint16_t depth, uint32_t dataFormat,
                                    uint32_t vendor, const char* compressorName)
{
    // Only an atom with neither child can be initialised. A video or sound setter called earlier
    // may already have created media information through tableForSetter, so Init has to come
    // before the setters.
    if (handler || information)
        return ERROR_MALFORMED_ATOM;
    header.SetTimeScale(timeScale);
    std::unique_ptr<HandlerReferenceAtom> newHandler;
    std::unique_ptr<VideoMediaInformationAtom> video;
    // From here each step runs only while the error is zero, so the first failure is the one
    // returned and later steps never touch a half-built object.
    Error e = prepare(newHandler, video, VIDE);
    if (!e)
        e = video->DataInformation->AddDataReference(0, nullptr, 0);
    if (!e)
        e = dataHandler(video->Handler);
    if (!e)
        e = video->Table->AddVideoSampleDescription(uint16_t(width), uint16_t(height), sampleDuration, timeScale, aspectNumerator,
                                                    aspectDenominator, depth, dataFormat, vendor, compressorName);
    if (e)
        return e;
    // The members are assigned only after the last step that can fail; moving the pointers cannot
    // fail, so handler and media information appear together or not at all.
    handler = std::move(newHandler);
    information = std::move(video);
    return ERROR_OKAY;
}

MovAtom::Error MediaAtom::InitSound(uint32_t channelCount, uint32_t sampleRate, uint32_t dataFormat)
{
    if (handler || information)
        return ERROR_MALFORMED_ATOM;
    // The time scale is the sample rate, so one unit of media time is one sample: at 48000, a
    // duration of 96000 is two seconds.
    header.SetTimeScale(sampleRate);
    std::unique_ptr<HandlerReferenceAtom> newHandler;
    std::unique_ptr<SoundMediaInformationAtom> sound;
    Error e = prepare(newHandler, sound, SOUN);
    if (!e)
        e = sound->DataInformation->AddDataReference(0, nullptr, 0);
    if (!e)
        e = dataHandler(sound->Handler);
    if (!e)
        e = sound->Table->AddSoundSampleDescription(uint16_t(channelCount), sampleRate, dataFormat);
    if (e)
        return e;
    handler = std::move(newHandler);
    information = std::move(sound);
    return ERROR_OKAY;
}

// Follows the same steps as the video and sound versions, with two differences: the media header's
// time scale is not set here, so the time scale argument reaches only the sample description, and
// the data handler has to be allocated.
MovAtom::Error MediaAtom::InitTimeCode(uint32_t timeScale, int32_t frameDuration, int32_t frameCount)
{
    if (handler || information)
        return ERROR_MALFORMED_ATOM;
    std::unique_ptr<HandlerReferenceAtom> newHandler;
    std::unique_ptr<BaseMediaInformationAtom> media;
    Error e = prepare(newHandler, media, TMCD);
    // In the base class the data handler is a pointer, where the video and sound classes hold it
    // as a member. It must start out null, and the allocation below has to succeed before
    // dataHandler dereferences it.
    if (!e && media->Handler)
        e = ERROR_MALFORMED_ATOM;
    if (!e) {
        media->Handler.reset(new (std::nothrow) HandlerReferenceAtom);
        e = media->Handler ? ERROR_OKAY : ERROR_MEM_ALLOC;
    }
    if (!e)
        e = media->Header.AddTimeCodeHandler();
    if (!e)
        e = media->DataInformation->AddDataReference(0, nullptr, 0);
    if (!e)
        e = dataHandler(*media->Handler);
    if (!e)
        e = media->Table->AddTimeCodeSampleDescription(timeScale, frameDuration, frameCount);
    if (e)
        return e;
    handler = std::move(newHandler);
    information = std::move(media);
    return ERROR_OKAY;
}

// Takes no parameters, so the media header's time scale and duration must be set separately, for
// example through SetMediaTimeScale and SetMetadataDuration.
MovAtom::Error MediaAtom::InitMetadata()
{
    if (handler || information)
        return ERROR_MALFORMED_ATOM;
    std::unique_ptr<HandlerReferenceAtom> newHandler;
    std::unique_ptr<BaseMediaInformationAtom> media;
    Error e = prepare(newHandler, media, META);
    // The name goes on the media handler, the one GetHandlerName later returns, and not on the
    // data handler created below.
    if (!e)
        e = newHandler->SetName("Vexan MET");
    if (!e && media->Handler)
        e = ERROR_MALFORMED_ATOM;
    if (!e) {
        media->Handler.reset(new (std::nothrow) HandlerReferenceAtom);
        e = media->Handler ? ERROR_OKAY : ERROR_MEM_ALLOC;
    }
    if (!e)
        e = media->Header.AddVXMFHandler();
    if (!e)
        e = media->DataInformation->AddDataReference(0, nullptr, 0);
    if (!e)
        e = dataHandler(*media->Handler);
    if (!e)
        e = media->Table->AddMetadataSampleDescription();
    if (e)
        return e;
    handler = std::move(newHandler);
    information = std::move(media);
    return ERROR_OKAY;
}

// ---------------------------------------------------------------------------------------------
// Handler and header

MovAtom::Error MediaAtom::GetMediaType(uint32_t* out) const
{
    if (!out)
        return ERROR_INVALID_ARG;
    // The output is cleared even though an error is returned, so a caller that looks only at the
    // value sees 0 and no leftover type.
    if (!handler) {
        *out = 0;
        return ERROR_MALFORMED_ATOM;
    }
    *out = handler->GetComponentSubtype();
    return ERROR_OKAY;
}

MovAtom::Error MediaAtom::GetHandlerName(char* buffer) const
{
    // The size is fixed at 255, so the caller's buffer must hold at least that many bytes: up to
    // 254 of text and the terminating zero.
    return handler ? handler->GetName(buffer, 255) : ERROR_MALFORMED_ATOM;
}

MovAtom::Error MediaAtom::SetHandlerName(const char* text)
{
    return handler ? handler->SetName(text) : ERROR_MALFORMED_ATOM;
}

MovAtom::Error MediaAtom::CopyHandler(HandlerReferenceAtom& target, uint32_t* subtype) const
{
    if (!handler)
        return ERROR_MALFORMED_ATOM;
    // Assigns over the target, replacing its former contents; without a handler the target is left
    // as it was. The subtype output is optional and may be null.
    target = *handler;
    if (subtype)
        *subtype = handler->GetComponentSubtype();
    return ERROR_OKAY;
}

MovAtom::Error MediaAtom::SetTimeCodeDuration(uint32_t duration)
{
    // The check is by class, so any base media with a table passes, not just timecode.
    SampleTableAtom* table = tableOf<BaseMediaInformationAtom>();
    if (!table)
        return ERROR_MALFORMED_ATOM;
    // The table is changed first, so if it refuses the entry the header keeps its old duration.
    if (const Error e = table->AddSampleDuration(duration))
        return e;
    return header.SetDuration(duration);
}

MovAtom::Error MediaAtom::SetMetadataDuration(uint32_t duration)
{
    SampleTableAtom* table = tableOf<BaseMediaInformationAtom>();
    if (!table)
        return ERROR_MALFORMED_ATOM;
    uint32_t samples = 0;
    // The result is not needed: the count starts at 0, and a count of 0 skips the table and sets
    // only the header's duration.
    table->GetSampleCount(&samples);
    if (samples != 0) {
        // The remainder goes to the last sample so that the sum is exact. A duration of 100 over 3
        // samples gives 33, 33 and 34; a duration of 2 over 3 samples gives 0, 0 and 2.
        const uint32_t each = duration / samples, last = each + duration % samples;
        TimeToSampleRows rows;
        // All samples but the last share one row. With a single sample there is no such row, and
        // the list is still empty at the next test.
        if (samples > 1)
            rows.emplace_back(samples - 1, each);
        // The last sample gets its own row when it differs or is the only one; otherwise it joins
        // the previous row. So 100 over 3 gives rows (2, 33) and (1, 34), while 90 over 3 gives
        // just (3, 30). The empty test must come first, as back() on an empty vector is undefined.
        if (rows.empty() || last != each)
            rows.emplace_back(1, last);
        else
            ++rows.back().SampleCount;
        // Replaces the table as a whole, so the duration can be set again after more samples have
        // been added.
        if (const Error e = table->SetTimeToSampleTable(&rows))
            return e;
    }
    return header.SetDuration(duration);
}

// ---------------------------------------------------------------------------------------------
// Forwarded to the media information atom

#define MDIA_FORWARD(constness, name, noInformation, params, args)                                                       \
    MovAtom::Error MediaAtom::name params constness { return information ? information->name args : noInformation; }

// Each line generates a method that calls its namesake on the media information atom; the third
// argument is the result when there is none. An empty first argument makes the method non-const.
// The sync, composition, dependency and time-to-sample methods answer ERROR_OKAY in that case:
// getters leave the output untouched and setters store nothing, so success does not prove that
// data was transferred.
MDIA_FORWARD(const, GetVideoSampleInfo, ERROR_MALFORMED_ATOM, (uint32_t s, uint64_t* a, uint32_t* b, uint64_t* c, uint32_t* d),
             (s, a, b, c, d))
MDIA_FORWARD(const, GetVideoSampleInfoEx, ERROR_MALFORMED_ATOM,
             (uint32_t s, uint64_t* a, uint32_t* b, uint64_t* c, uint64_t* d, bool* e), (s, a, b, c, d, e))
MDIA_FORWARD(const, GetSoundSampleInfo, ERROR_MALFORMED_ATOM, (uint32_t s, uint64_t* a, uint32_t* b, uint64_t* c, uint32_t* d),
             (s, a, b, c, d))
MDIA_FORWARD(const, GetSoundSampleLocation, ERROR_MALFORMED_ATOM, (uint32_t s, uint64_t* a, uint32_t* b), (s, a, b))
MDIA_FORWARD(const, GetSoundChunkInfo, ERROR_MALFORMED_ATOM, (uint32_t s, uint64_t* a, uint32_t* b), (s, a, b))
MDIA_FORWARD(const, GetSyncSamples, ERROR_OKAY, (std::set<uint32_t>* o), (o))
MDIA_FORWARD(, SetSyncSamples, ERROR_OKAY, (const std::set<uint32_t>* o), (o))
MDIA_FORWARD(const, GetCompositionOffsets, ERROR_OKAY, (CompositionOffsetRows* o), (o))
MDIA_FORWARD(, SetCompositionOffsets, ERROR_OKAY, (const CompositionOffsetRows* o), (o))
MDIA_FORWARD(const, GetSampleDependencies, ERROR_OKAY, (std::vector<uint8_t>* o), (o))
MDIA_FORWARD(, SetSampleDependencies, ERROR_OKAY, (const std::vector<uint8_t>* o), (o))
MDIA_FORWARD(const, GetTimeToSampleTable, ERROR_OKAY, (TimeToSampleRows* o), (o))
MDIA_FORWARD(, SetTimeToSampleTable, ERROR_OKAY, (const TimeToSampleRows* o), (o))
MDIA_FORWARD(const, GetSampleAtTime, ERROR_INVALID_RET_VAL, (uint64_t t, uint32_t* o), (t, o))
MDIA_FORWARD(const, GetSampleSize, ERROR_INVALID_RET_VAL, (uint32_t s, uint32_t* o), (s, o))
MDIA_FORWARD(const, GetCompositionTime, ERROR_INVALID_RET_VAL, (uint32_t s, uint64_t* o), (s, o))
MDIA_FORWARD(const, GetDecodeTime, ERROR_INVALID_RET_VAL, (uint32_t s, uint64_t* o), (s, o))
MDIA_FORWARD(const, GetSampleDeltaRange, ERROR_INVALID_RET_VAL, (uint32_t* a, uint32_t* b), (a, b))
MDIA_FORWARD(const, GetConstantSampleDuration, ERROR_INVALID_RET_VAL, (uint32_t* o), (o))
MDIA_FORWARD(const, GetDataFormat, ERROR_MALFORMED_ATOM, (uint32_t* o), (o))
MDIA_FORWARD(const, GetSampleCount, ERROR_INVALID_RET_VAL, (uint32_t* o), (o))
MDIA_FORWARD(const, GetSoundChannelCount, ERROR_INVALID_RET_VAL, (int32_t* o), (o))
MDIA_FORWARD(const, GetSoundSampleRate, ERROR_INVALID_RET_VAL, (int32_t* o), (o))
MDIA_FORWARD(const, GetSoundBytesPerSample, ERROR_INVALID_RET_VAL, (int32_t* o), (o))
MDIA_FORWARD(const, GetSoundBitsPerSample, ERROR_INVALID_RET_VAL, (int16_t* o), (o))
MDIA_FORWARD(const, GetSoundBytesPerFrame, ERROR_INVALID_RET_VAL, (uint32_t* o), (o))
MDIA_FORWARD(const, GetColorParameters, ERROR_INVALID_RET_VAL, (uint16_t* a, uint16_t* b, uint16_t* c, uint16_t* d), (a, b, c, d))
MDIA_FORWARD(const, GetPixelAspect, ERROR_INVALID_RET_VAL, (int32_t* a, int32_t* b), (a, b))
MDIA_FORWARD(const, GetSoundCompressionId, ERROR_INVALID_RET_VAL, (int16_t* o), (o))
MDIA_FORWARD(const, GetTimeCodeDescription, ERROR_INVALID_RET_VAL, (int32_t* a, int32_t* b, uint8_t* c, char* d, uint32_t e),
             (a, b, c, d, e))
MDIA_FORWARD(const, GetFirstSampleInfo, ERROR_INVALID_RET_VAL, (uint64_t* a, uint32_t* b, uint64_t* c, uint32_t* d), (a, b, c, d))
MDIA_FORWARD(const, GetBaseSampleInfo, ERROR_MALFORMED_ATOM, (uint32_t s, uint64_t* a, uint32_t* b, uint64_t* c, uint32_t* d),
             (s, a, b, c, d))
MDIA_FORWARD(const, GetBaseSampleLocation, ERROR_MALFORMED_ATOM, (uint32_t s, uint64_t* a, uint32_t* b), (s, a, b))
MDIA_FORWARD(const, GetBaseSampleInfo2, ERROR_MALFORMED_ATOM,
             (uint32_t s, uint64_t* a, uint32_t* b, uint64_t* c, uint32_t* d, void* e), (s, a, b, c, d, e))
MDIA_FORWARD(const, GetBaseSampleInfoEx, ERROR_MALFORMED_ATOM, (uint32_t s, uint64_t* a, uint32_t* b, uint64_t* c), (s, a, b, c))
MDIA_FORWARD(, AddBaseSample, ERROR_MALFORMED_ATOM, (uint64_t a, uint32_t b), (a, b))
MDIA_FORWARD(const, GetTimeCodeTimeScale, ERROR_INVALID_RET_VAL, (int32_t* o), (o))
MDIA_FORWARD(const, GetTimeCodeFrameDuration, ERROR_INVALID_RET_VAL, (int32_t* o), (o))
MDIA_FORWARD(const, GetTimeCodeFrameCount, ERROR_INVALID_RET_VAL, (uint8_t* o), (o))
#undef MDIA_FORWARD

MovAtom::Error MediaAtom::IsSyncSample(uint32_t sample, bool* out) const
{
    // Written out by hand because, unlike the forwarded methods, it has to fill in an answer of
    // its own when there is no media information, and so must check the pointer first.
    if (!out)
        return ERROR_INVALID_ARG;
    // Counts every sample as a sync sample, in line with the QuickTime convention that a track
    // without a sync sample table has only sync samples.
    if (!information) {
        *out = true;
        return ERROR_OKAY;
    }
    return information->IsSyncSample(sample, out);
}

bool MediaAtom::HasSamples() const
{
    return information && information->HasSamples();
}

// ---------------------------------------------------------------------------------------------
// Guarded by class

template <class T>
SampleTableAtom* MediaAtom::tableOf() const
{
    // A cast of a null pointer gives null, so missing media information, another class and a
    // missing table all look the same to the caller. The method is const yet hands out a
    // modifiable table, because the owning pointer's constness does not extend to what it points
    // to.
    T* kind = dynamic_cast<T*>(information.get());
    return kind ? kind->Table.get() : nullptr;
}

// Guards by class only and reports each mismatch as ERROR_MALFORMED_ATOM. For base media this lets
// a 'meta' or 'text' table through to the timecode methods as well, so telling the types apart is
// left to the sample table.
#define MDIA_BY_CLASS(Class, constness, name, params, args)                                                              \
    MovAtom::Error MediaAtom::name params constness                                                                      \
    {                                                                                                                    \
        SampleTableAtom* table = tableOf<Class>();                                                                       \
        return table ? table->name args : ERROR_MALFORMED_ATOM;                                                          \
    }

MDIA_BY_CLASS(VideoMediaInformationAtom, , AddVideoChunk, (uint64_t o, uint32_t n, const uint32_t* s, uint32_t d, bool k),
              (o, n, s, d, k))
MDIA_BY_CLASS(VideoMediaInformationAtom, , AddVideoChunkWithDurations,
              (uint64_t o, uint32_t n, const uint32_t* s, const uint32_t* d, bool k), (o, n, s, d, k))
MDIA_BY_CLASS(VideoMediaInformationAtom, , AddVideoChunkScaled,
              (uint64_t o, uint32_t n, const uint32_t* s, uint64_t c, uint64_t d, bool k), (o, n, s, c, d, k))
MDIA_BY_CLASS(SoundMediaInformationAtom, , AddSoundFrames, (uint64_t o, uint32_t n), (o, n))
MDIA_BY_CLASS(SoundMediaInformationAtom, , AddSoundPacket, (uint64_t o, uint32_t s, uint32_t d), (o, s, d))
MDIA_BY_CLASS(BaseMediaInformationAtom, , AddSingleSample, (uint64_t o, uint32_t s), (o, s))
MDIA_BY_CLASS(BaseMediaInformationAtom, , SetTimeCodeName, (const char* n), (n))
MDIA_BY_CLASS(BaseMediaInformationAtom, , SetTimeCodeFlag, (), ())
MDIA_BY_CLASS(BaseMediaInformationAtom, , ClearTimeCodeFlag, (), ())
#undef MDIA_BY_CLASS

MovAtom::Error MediaAtom::GetVideoVendor(uint32_t* out) const
{
    // Kept out of the macro because it separates two cases: media information that is absent or
    // not video gives ERROR_MALFORMED_ATOM, while video without a sample table gives
    // ERROR_INVALID_RET_VAL.
    if (!dynamic_cast<const VideoMediaInformationAtom*>(information.get()))
        return ERROR_MALFORMED_ATOM;
    SampleTableAtom* table = tableOf<VideoMediaInformationAtom>();
    return table ? table->GetVideoVendor(out) : ERROR_INVALID_RET_VAL;
}

MovAtom::Error MediaAtom::GetVideoCompressorName(char out[32]) const
{
    // Uses the same two codes as GetVideoVendor. The array bound in the signature is not enforced
    // by the language, so the caller must really supply 32 bytes.
    if (!dynamic_cast<const VideoMediaInformationAtom*>(information.get()))
        return ERROR_MALFORMED_ATOM;
    SampleTableAtom* table = tableOf<VideoMediaInformationAtom>();
    return table ? table->GetVideoCompressorName(out) : ERROR_INVALID_RET_VAL;
}

// ---------------------------------------------------------------------------------------------
// Guarded by media type

SampleTableAtom* MediaAtom::tableOfType(uint32_t type) const
{
    // Compares the reported media type, not the class, which also tells apart the types that share
    // the base class. Media information without a table reports type 0 and therefore fails here.
    if (!information || information->GetMediaType() != type)
        return nullptr;
    return const_cast<SampleTableAtom*>(information->GetSampleTable());
}

// Missing media information, another type and a missing table all give ERROR_INVALID_RET_VAL here,
// whereas the class guard above uses ERROR_MALFORMED_ATOM.
#define MDIA_VIDEO_GETTER(name, params, args)                                                                            \
    MovAtom::Error MediaAtom::name params const                                                                          \
    {                                                                                                                    \
        SampleTableAtom* table = tableOfType(VIDE);                                                                      \
        return table ? table->name args : ERROR_INVALID_RET_VAL;                                                         \
    }

MDIA_VIDEO_GETTER(GetVideoDepth, (uint16_t* o), (o))
MDIA_VIDEO_GETTER(GetVideoExtensionAtom, (uint32_t t, void* b, uint64_t n, uint64_t* s), (t, b, n, s))
MDIA_VIDEO_GETTER(GetVideoAVCC, (AVCCAtom* o), (o))
MDIA_VIDEO_GETTER(GetVideoHVCC, (HVCCAtom* o), (o))
MDIA_VIDEO_GETTER(GetSphericalSoftware, (std::string& t), (t))
MDIA_VIDEO_GETTER(GetStereoMode, (int32_t* o), (o))
MDIA_VIDEO_GETTER(GetProjectionType, (int32_t* o), (o))
MDIA_VIDEO_GETTER(GetProjectionPose, (float* a, float* b, float* c), (a, b, c))
#undef MDIA_VIDEO_GETTER

MovAtom::Error MediaAtom::GetVideoDimensions(uint32_t* width, uint32_t* height) const
{
    // Has its own codes: ERROR_MALFORMED_ATOM without media information or for a table of another
    // type, ERROR_INVALID_RET_VAL without a table. The table must be tested for null before its
    // type is asked for.
    if (!information)
        return ERROR_MALFORMED_ATOM;
    const SampleTableAtom* table = information->GetSampleTable();
    if (!table)
        return ERROR_INVALID_RET_VAL;
    if (table->GetHandlerType() != VIDE)
        return ERROR_MALFORMED_ATOM;
    return table->GetVideoDimensions(width, height);
}

namespace {

// The sound getters' guard: 2 without a media information atom or for another type, 10 without
// a table.
MovAtom::Error soundGuard(const MediaInformationAtom* information, const SampleTableAtom** table)
{
    // Returns before the output is written, so callers start with a null table and use it only
    // after ERROR_OKAY.
    if (!information)
        return MovAtom::ERROR_INVALID_RET_VAL;
    *table = information->GetSampleTable();
    if (!*table)
        return MovAtom::ERROR_MALFORMED_ATOM;
    return (*table)->GetHandlerType() == SOUN ? MovAtom::ERROR_OKAY : MovAtom::ERROR_INVALID_RET_VAL;
}

} // namespace

// Changes an existing sound table only. SetSoundCompressionAtomEx differs in that it creates a
// missing media information atom or table first.
MovAtom::Error MediaAtom::SetSoundCompressionAtom(const GenericSoundCompressionAtom& atom)
{
    const SampleTableAtom* table = nullptr;
    if (const Error e = soundGuard(information.get(), &table))
        return e;
    return const_cast<SampleTableAtom*>(table)->SetSoundCompressionAtom(atom);
}

// When the guard fails, its code is returned and the output is left untouched; the same holds for
// the other getters that use soundGuard.
MovAtom::Error MediaAtom::GetSoundDescriptionValues(SoundDescriptionValues* out) const
{
    const SampleTableAtom* table = nullptr;
    if (const Error e = soundGuard(information.get(), &table))
        return e;
    return table->GetSoundDescriptionValues(out);
}

MovAtom::Error MediaAtom::GetSoundDecoderConfig(std::vector<uint8_t>* out) const
{
    const SampleTableAtom* table = nullptr;
    if (const Error e = soundGuard(information.get(), &table))
        return e;
    return table->GetSoundDecoderConfig(out);
}

MovAtom::Error MediaAtom::HasSpatialAudio(int32_t* out) const
{
    const SampleTableAtom* table = nullptr;
    if (const Error e = soundGuard(information.get(), &table))
        return e;
    return table->HasSpatialAudio(out);
}

MovAtom::Error MediaAtom::GetSpatialAudio(int32_t* ordering, int32_t* normalization) const
{
    const SampleTableAtom* table = nullptr;
    if (const Error e = soundGuard(information.get(), &table))
        return e;
    return table->GetSpatialAudio(ordering, normalization);
}

MovAtom::Error MediaAtom::GetSoundExtensionAtom(uint32_t atomType, void* buffer, uint64_t bufferSize, uint64_t* size) const
{
    // Asks the media information atom itself, not the table, so both its class and its type are
    // checked. A sound atom without a table reports no type and gives ERROR_INVALID_RET_VAL, where
    // soundGuard would give ERROR_MALFORMED_ATOM.
    auto sound = dynamic_cast<const SoundMediaInformationAtom*>(information.get());
    if (!sound || sound->GetMediaType() != SOUN)
        return ERROR_INVALID_RET_VAL;
    return sound->GetSoundExtensionAtom(atomType, buffer, bufferSize, size);
}

// Finds or creates the table that a setter writes to. The type must be VIDE or SOUN, since
// anything other than VIDE is treated as sound. No handler is created, and Read takes in 'minf'
// only when a handler is present.
SampleTableAtom* MediaAtom::tableForSetter(uint32_t type, Error* error)
{
    *error = ERROR_OKAY;
    if (!information) {
        if (type == VIDE)
            information.reset(new (std::nothrow) VideoMediaInformationAtom);
        else
            information.reset(new (std::nothrow) SoundMediaInformationAtom);
        if (!information) {
            *error = ERROR_MEM_ALLOC;
            return nullptr;
        }
    }
    // Points at the owning pointer, not at the table, so that a missing table can be put in place
    // below by the same code for both classes.
    std::unique_ptr<SampleTableAtom>* table = nullptr;
    if (type == VIDE) {
        if (auto v = dynamic_cast<VideoMediaInformationAtom*>(information.get()))
            table = &v->Table;
    } else if (auto s = dynamic_cast<SoundMediaInformationAtom*>(information.get())) {
        table = &s->Table;
    }
    // Existing media information of another kind is never replaced: calling a sound setter on a
    // video track gives ERROR_INVALID_RET_VAL and leaves the track as it is.
    if (!table || (*table && (*table)->GetHandlerType() != type)) {
        *error = ERROR_INVALID_RET_VAL;
        return nullptr;
    }
    if (!*table) {
        table->reset(new (std::nothrow) SampleTableAtom(type));
        if (!*table) {
            *error = ERROR_MEM_ALLOC;
            return nullptr;
        }
    }
    return table->get();
}

// The local error is returned only when the table is null, and tableForSetter sets a non-zero code
// on each path that returns null. Otherwise the result is that of the table's own setter.
#define MDIA_SETTER(type, name, params, args)                                                                            \
    MovAtom::Error MediaAtom::name params                                                                                \
    {                                                                                                                    \
        Error e = ERROR_OKAY;                                                                                            \
        SampleTableAtom* table = tableForSetter(type, &e);                                                               \
        return table ? table->name args : e;                                                                             \
    }

MDIA_SETTER(VIDE, SetVideoDimensions, (uint16_t w, uint16_t h), (w, h))
MDIA_SETTER(VIDE, SetPixelAspect, (int32_t h, int32_t v), (h, v))
MDIA_SETTER(VIDE, SetVideoAVCC, (const AVCCAtom& a), (a))
MDIA_SETTER(VIDE, SetVideoHVCC, (const HVCCAtom& a), (a))
MDIA_SETTER(VIDE, SetSphericalSoftware, (const std::string& t), (t))
MDIA_SETTER(VIDE, SetStereoMode, (int32_t m), (m))
MDIA_SETTER(VIDE, SetCubemapProjection, (uint32_t l, uint32_t p), (l, p))
MDIA_SETTER(VIDE, SetEquirectangularProjection, (uint32_t t, uint32_t b, uint32_t l, uint32_t r), (t, b, l, r))
MDIA_SETTER(VIDE, SetProjectionPose, (float y, float p, float r), (y, p, r))
MDIA_SETTER(SOUN, SetSpatialAudio, (int32_t k), (k))
MDIA_SETTER(SOUN, SetSpatialAudioParameters, (int32_t o, int32_t n), (o, n))
MDIA_SETTER(SOUN, SetSoundDescriptionValues, (const SoundDescriptionValues& v), (v))
MDIA_SETTER(SOUN, SetSoundDecoderConfig, (const std::vector<uint8_t>& c), (c))
MDIA_SETTER(SOUN, SetSoundChannelLayout, (const std::vector<uint8_t>& p), (p))
MDIA_SETTER(SOUN, SetSoundCompressionAtomEx, (const GenericSoundCompressionAtom& a), (a))
#undef MDIA_SETTER

} // namespace MovParserLib
} // namespace Vexan
