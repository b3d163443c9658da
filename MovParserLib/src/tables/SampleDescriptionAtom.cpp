/*
 * Holds the entries of an 'stsd' atom and gives typed access to the first one. The handler type
 * picks the entry class, both when Read parses a table and when a setter has to make an entry, so
 * it must be right before either runs. Video and sound setters create a missing entry 0 through
 * videoSetter and soundSetter, while the query methods only look it up and give null when it is
 * missing or of another kind. The Add methods fill an empty table once with a complete entry.
 * NumberOfEntries is kept beside the vector, and Write refuses the atom when the two differ.
 */
#include "tables/SampleDescriptionAtom.h"

#include "tables/SimpleSampleDescriptions.h"
#include "tables/SoundSampleDescription.h"
#include "tables/TableAtomSupport.h"
#include "tables/VideoSampleDescription.h"

#include <cmath>
#include <cstring>
#include <new>

namespace Vexan {
namespace MovParserLib {

using namespace AtomIO;

namespace {

constexpr uint32_t STSD = fourCC('s', 't', 's', 'd');
constexpr uint32_t VIDE = fourCC('v', 'i', 'd', 'e');
constexpr uint32_t SOUN = fourCC('s', 'o', 'u', 'n');
constexpr uint32_t TEXT = fourCC('t', 'e', 'x', 't');
constexpr uint32_t TMCD = fourCC('t', 'm', 'c', 'd');
constexpr uint32_t META = fourCC('m', 'e', 't', 'a');
constexpr uint32_t ESDS = fourCC('e', 's', 'd', 's');
constexpr uint32_t CHAN = fourCC('c', 'h', 'a', 'n');

// Bits per sample of a sound data format (16 for formats the table does not list).
uint16_t pcmBits(uint32_t format)
{
    switch (format) {
    case fourCC('i', 'n', '2', '4'):
    case fourCC('s', '2', '4', 'l'):
        return 24;
    case fourCC('f', 'l', '3', '2'):
    case fourCC('i', 'n', '3', '2'):
    case fourCC('s', '3', '2', 'l'):
        return 32;
    case fourCC('f', 'l', '6', '4'):
        return 64;
    // The 16-bit formats such as 'sowt' and 'twos' end here, and so does 'mp4a', which gives an
    // AAC entry a sample size of 16.
    default:
        return 16;
    }
}

// The uncompressed formats that AddSoundSampleDescription accepts; beside them it takes only
// 'mp4a'. A format added here needs a look at pcmBits and littleEndian as well, because both fall
// back to a default for a code they do not list.
bool isPcm(uint32_t format)
{
    switch (format) {
    case fourCC('f', 'l', '3', '2'):
    case fourCC('f', 'l', '6', '4'):
    case fourCC('i', 'n', '1', '6'):
    case fourCC('i', 'n', '2', '4'):
    case fourCC('i', 'n', '3', '2'):
    case fourCC('l', 'p', 'c', 'm'):
    case fourCC('r', 'a', 'w', ' '):
    case fourCC('s', '1', '6', 'l'):
    case fourCC('s', '2', '4', 'l'):
    case fourCC('s', '3', '2', 'l'):
    case fourCC('s', 'o', 'w', 't'):
    case fourCC('t', 'w', 'o', 's'):
        return true;
    default:
        return false;
    }
}

// Formats whose samples are stored little-endian (byte order 1); every other one is 2.
bool littleEndian(uint32_t format)
{
    switch (format) {
    case fourCC('r', 'a', 'w', ' '):
    case fourCC('s', '1', '6', 'l'):
    case fourCC('s', '2', '4', 'l'):
    case fourCC('s', '3', '2', 'l'):
    case fourCC('s', 'o', 'w', 't'):
        return true;
    default:
        return false;
    }
}

// The payload copy of a kept child: the size alone for a null buffer or a capacity of 0.
MovAtom::Error copyKeptPayload(const std::map<uint32_t, UnparsedAtom>& kept, uint32_t atomType, void* buffer,
                               uint64_t bufferSize, uint64_t* size)
{
    const auto found = kept.find(atomType);
    if (found == kept.end() || !size)
        return MovAtom::ERROR_INVALID_ARG;
    const UnparsedAtom& child = found->second;
    // Callers can ask twice, first without a buffer to learn the size and then with one that is
    // large enough. For a 20-byte payload a capacity of 0 reports 20, a capacity of 19 fails with
    // size untouched, and 20 copies the bytes.
    if (buffer && bufferSize != 0) {
        if (bufferSize < child.GetPayloadSize())
            return MovAtom::ERROR_INVALID_ARG;
        // memcpy needs valid pointers even for a length of 0, so an empty payload skips the call.
        if (child.GetPayloadSize() != 0)
            std::memcpy(buffer, child.GetPayload(), size_t(child.GetPayloadSize()));
    }
    *size = child.GetPayloadSize();
    return MovAtom::ERROR_OKAY;
}

} // namespace

// The table starts empty, and the handler type given here decides what Read can accept: a type
// that newEntryKnown does not list makes Read fail.
SampleDescriptionAtom::SampleDescriptionAtom(uint32_t handlerType)
    : MovFullAtom(0, STSD, 0, 0, 0, 0), handlerType(handlerType)
{
}

SampleDescriptionAtom::SampleDescriptionAtom(const SampleDescriptionAtom& other)
    : MovFullAtom(other), handlerType(other.handlerType)
{
    copyFrom(other);
}

SampleDescriptionAtom& SampleDescriptionAtom::operator=(const SampleDescriptionAtom& other)
{
    if (this != &other) {
        // The order matters from here on: copyFrom picks the entry class by handlerType, so that
        // has to be taken over first, and it appends to entries, so the old ones have to be gone.
        MovFullAtom::CopyValues(other);
        handlerType = other.handlerType;
        entries.clear();
        copyFrom(other);
    }
    return *this;
}

SampleDescriptionAtom::~SampleDescriptionAtom() = default;

void SampleDescriptionAtom::copyFrom(const SampleDescriptionAtom& other)
{
    // The count is taken over even when the handler has no entry class, in which case the table
    // itself stays empty.
    NumberOfEntries = other.NumberOfEntries;
    if (!newEntryKnown(handlerType))
        return;
    // emplace_back below receives a raw pointer. With the room reserved the vector does not have
    // to grow between the allocation of a copy and the moment a unique_ptr owns it.
    entries.reserve(other.entries.size());
    // copyEntry gives null for an empty slot or an entry whose class does not fit the handler. The
    // slot is added all the same, so positions stay as they were in the source.
    for (const auto& entry : other.entries)
        entries.emplace_back(copyEntry(entry.get()));
}

// Has to list the same handlers as newEntry and copyEntry. It lets Read tell an unsupported
// handler, which is a read failure, from a failed allocation, since newEntry returns null for
// both.
bool SampleDescriptionAtom::newEntryKnown(uint32_t handler)
{
    return handler == VIDE || handler == SOUN || handler == TEXT || handler == TMCD || handler == META;
}

// The caller owns the result. Once newEntryKnown has accepted the handler, null can only mean that
// memory ran out.
SampleDescription* SampleDescriptionAtom::newEntry() const
{
    switch (handlerType) {
    case VIDE:
        return new (std::nothrow) VideoSampleDescription;
    case SOUN:
        return new (std::nothrow) SoundSampleDescription;
    case TEXT:
        return new (std::nothrow) TextSampleDescription;
    case TMCD:
        return new (std::nothrow) TimeCodeSampleDescription;
    case META:
        return new (std::nothrow) VexanMetadataSampleDescription;
    default:
        return nullptr;
    }
}

// Each copy goes through the concrete class, because copying through the base would keep the head
// and lose the entry's own fields and children. Plain new is used here, so running out of memory
// throws out of the copy constructor or the assignment instead of giving an error code as
// newEntry's callers do.
SampleDescription* SampleDescriptionAtom::copyEntry(const SampleDescription* entry) const
{
    if (!entry)
        return nullptr;
    switch (handlerType) {
    case VIDE:
        if (auto e = dynamic_cast<const VideoSampleDescription*>(entry))
            return new VideoSampleDescription(*e);
        break;
    case SOUN:
        if (auto e = dynamic_cast<const SoundSampleDescription*>(entry))
            return new SoundSampleDescription(*e);
        break;
    case TEXT:
        if (auto e = dynamic_cast<const TextSampleDescription*>(entry))
            return new TextSampleDescription(*e);
        break;
    case TMCD:
        if (auto e = dynamic_cast<const TimeCodeSampleDescription*>(entry))
            return new TimeCodeSampleDescription(*e);
        break;
    case META:
        if (auto e = dynamic_cast<const VexanMetadataSampleDescription*>(entry))
            return new VexanMetadataSampleDescription(*e);
        break;
    default:
        break;
    }
    return nullptr;
}

// Leaves NumberOfEntries alone, which suits Read, where the new count has just been stored. Other
// callers have to bring the count in line with the table before Write.
void SampleDescriptionAtom::ClearEntries()
{
    entries.clear();
}

MovAtom::Error SampleDescriptionAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    uint32_t count = 0;
    if (MovFullAtom::ReadTyped(buffer, STSD) != ERROR_OKAY || !fitsBuffer(buffer, start) || !read32(buffer, count))
        return fail(buffer, start);
    // The count is stored ahead of the checks below, so after a failed Read it can differ from the
    // number of entries held.
    NumberOfEntries = count;
    ClearEntries();
    if (!newEntryKnown(handlerType))
        return fail(buffer, start);
    // Every entry takes at least its 16-byte head: a count the atom cannot hold is refused
    // before anything is read.
    const int64_t end = start + int64_t(size);
    // The product is formed in 64 bits. A count of 0x10000000 times 16 is 2^32, which would wrap
    // to 0 in 32 bits and pass this test.
    if (uint64_t(count) * 16 > TableSupport::bytesLeft(buffer, start, size))
        return fail(buffer, start);
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t at = buffer.GetPosition();
        uint32_t entrySize = 0;
        // The size is only peeked at, and the cursor goes back afterwards because the entry's own
        // Read starts with the head. With 84 bytes left in the atom, an entry size of 85 is
        // refused here, before the entry class parses anything, and so is one below the 16 bytes
        // of the head.
        if (!read32(buffer, entrySize) || entrySize < 16 || int64_t(entrySize) > end - at)
            return fail(buffer, start);
        buffer.Seek(at, 0);
        std::unique_ptr<SampleDescription> entry(newEntry());
        if (!entry)
            return fail(buffer, start, ERROR_MEM_ALLOC);
        // The entry must end exactly where its size field says. If it stopped short or ran on, the
        // next entry would be read from the wrong place.
        if (entry->Read(buffer) != ERROR_OKAY || buffer.GetPosition() != at + int64_t(entrySize))
            return fail(buffer, start);
        entries.push_back(std::move(entry));
    }
    // The count check above is only a lower bound, so bytes may remain after the last entry; the
    // cursor still has to end up at the end of the atom for whatever is read next.
    if (seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

uint64_t SampleDescriptionAtom::GetSize() const
{
    // The 4 bytes are the entry count. Null slots add nothing to the total, just as Write puts out
    // nothing for them, so the size and the bytes written agree.
    uint64_t total = MovFullAtom::GetSize() + 4;
    for (const auto& entry : entries)
        if (entry)
            total += entry->GetSize();
    return total;
}

MovAtom::Error SampleDescriptionAtom::Write(FileBuffer& buffer)
{
    // Tested before the first byte goes out, so a mismatch leaves the buffer as it was. The
    // failures further down can leave part of the atom written.
    if (NumberOfEntries != entries.size())
        return ERROR_ATOM_WRITE_FAILED;
    if (MovFullAtom::Write(buffer) != ERROR_OKAY || !write32(buffer, NumberOfEntries))
        return ERROR_ATOM_WRITE_FAILED;
    for (auto& entry : entries)
        if (entry && entry->Write(buffer) != ERROR_OKAY)
            return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

void SampleDescriptionAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "SampleDescriptionAtom");
    MovFullAtom::PrintAtom(printer, level + 1);
    printer.line(level + 1, "NumberOfEntries: %d", int(NumberOfEntries));
    printer.line(level + 1, "SampleDescriptionTable: ");
    for (const auto& entry : entries)
        if (entry)
            entry->PrintEntry(printer, level + 2);
    printer.end(level, "SampleDescriptionAtom");
}

// ---------------------------------------------------------------------------------------------
// The writer's entries

MovAtom::Error SampleDescriptionAtom::AddVideoSampleDescription(uint16_t width, uint16_t height, int32_t horizontalSpacing,
                                                                int32_t verticalSpacing, uint16_t depth, uint32_t dataFormat,
                                                                uint32_t vendor, const char* compressorName)
{
    // The method builds the first entry and no second one. A table that already holds an entry, be
    // it from Read, an earlier Add or a setter that created one, is refused with the same error as
    // a wrong handler.
    if (handlerType != VIDE || !entries.empty())
        return ERROR_MALFORMED_ATOM;
    std::unique_ptr<VideoSampleDescription> entry(new (std::nothrow) VideoSampleDescription);
    if (!entry)
        return ERROR_MEM_ALLOC;
    entry->DataFormat = dataFormat;
    entry->Width = width;
    entry->Height = height;
    entry->Depth = depth;
    entry->Vendor = vendor;
    // The name is stored with its length in byte 0 and the characters after it, the rest zero.
    // "H.264" gives a 5 followed by five characters, and a name of 40 characters is cut to 31 so
    // that it fits the field with its length byte. A null name leaves what the entry's constructor
    // put there.
    if (compressorName) {
        std::memset(entry->CompressorName, 0, sizeof entry->CompressorName);
        const size_t length = std::min<size_t>(std::strlen(compressorName), 31);
        std::memcpy(entry->CompressorName + 1, compressorName, length);
        entry->CompressorName[0] = uint8_t(length);
    }
    // For the vendor 'appl' this step adds neither a gamma nor a clear aperture atom. The null
    // tests keep a child that the entry's constructor may already have made.
    if (vendor != fourCC('a', 'p', 'p', 'l')) {
        if (!entry->Gamma)
            entry->Gamma.reset(new (std::nothrow) VideoSampleDescription::GammaAtom);
        if (!entry->ClearAperture) {
            entry->ClearAperture.reset(new (std::nothrow) VideoSampleDescription::ClearApertureAtom);
            // The allocation is tested for both atoms together further down, so the aperture needs
            // its own test before it is used.
            if (entry->ClearAperture)
                entry->ClearAperture->SetApertureSize(width, height);
        }
        if (!entry->Gamma || !entry->ClearAperture)
            return ERROR_MEM_ALLOC;
    }
    if (!entry->PixelAspect) {
        entry->PixelAspect.reset(new (std::nothrow) VideoSampleDescription::PixelAspectAtom);
        if (!entry->PixelAspect)
            return ERROR_MEM_ALLOC;
        entry->PixelAspect->SetSpacing(horizontalSpacing, verticalSpacing);
    }
    // No argument feeds the colour and field atoms, so they keep the values of their own
    // constructors.
    if (!entry->Color)
        entry->Color.reset(new (std::nothrow) VideoSampleDescription::ColorAtom);
    if (!entry->Fields)
        entry->Fields.reset(new (std::nothrow) VideoSampleDescription::FieldsAtom);
    if (!entry->Color || !entry->Fields)
        return ERROR_MEM_ALLOC;
    // Only a finished entry reaches the table, and the count goes up with it. The returns above
    // drop the entry through its unique_ptr and leave the atom unchanged.
    entries.push_back(std::move(entry));
    ++NumberOfEntries;
    return ERROR_OKAY;
}

MovAtom::Error SampleDescriptionAtom::AddSoundSampleDescription(uint16_t channels, uint32_t sampleRate, uint32_t dataFormat)
{
    if (handlerType != SOUN || !entries.empty())
        return ERROR_MALFORMED_ATOM;
    const bool pcm = isPcm(dataFormat);
    const bool aac = dataFormat == fourCC('m', 'p', '4', 'a');
    if (!pcm && !aac)
        return ERROR_INVALID_ARG;
    std::unique_ptr<SoundSampleDescription> entry(new (std::nothrow) SoundSampleDescription);
    if (!entry)
        return ERROR_MEM_ALLOC;
    entry->DataFormat = dataFormat;
    entry->NumberOfChannels = channels;
    // For stereo 'in24' the 24 bits give 3 bytes per packet and 6 bytes per frame. BytesPerSample
    // is 2 whatever the format, so the getters do not take the sample width from it.
    const uint16_t bits = pcmBits(dataFormat);
    entry->SampleSize = bits;
    entry->ConstBitsPerChannel = bits;
    entry->BytesPerPacket = bits / 8u;
    entry->BytesPerFrame = uint32_t(bits / 8u) * channels;
    entry->BytesPerSample = 2;
    entry->NumAudioChannels = channels;
    entry->AudioSampleRate = sampleRate;
    // The rate is stored as 16.16 fixed point: 48000 becomes 3145728000, or 0xBB800000. A rate of
    // 65536 gives 2^32, which is cut to 0 here; the step through 64 bits keeps that conversion
    // defined, and the high-rate block below then puts a fixed value in its place.
    entry->SampleRate = uint32_t(uint64_t(float(sampleRate) * 65536.0f));
    if (pcm) {
        entry->CompressionID = 0;
        // The wave atom records the data format and its byte order, 1 for the little-endian
        // formats and 2 for the others.
        entry->Wave.reset(new (std::nothrow) SoundSampleDescription::WaveAtom(dataFormat, littleEndian(dataFormat) ? 1 : 2));
        if (!entry->Wave)
            return ERROR_MEM_ALLOC;
    } else {
        entry->Version = 0;
        entry->CompressionID = -2;
        entry->Esds.reset(new (std::nothrow) EsdsAtom);
        if (!entry->Esds)
            return ERROR_MEM_ALLOC;
        // This has to come before the high-rate block, which overwrites NumberOfChannels with a
        // fixed 3. At this point the member still holds the real channel count for the AAC
        // configuration.
        entry->Esds->SetAudioParameters(entry->NumberOfChannels, entry->SampleSize, uint32_t(entry->AudioSampleRate));
    }
    // 65535 is the highest whole rate that the upper 16 bits of a 16.16 value can hold, so 48000
    // stays in the older fields while 96000 takes this branch.
    if (sampleRate >= 65536) {
        // The rate lives in the version-2 fields; the version-0 fields take their fixed values.
        entry->Version = 2;
        entry->NumberOfChannels = 3;
        entry->SampleSize = 16;
        entry->CompressionID = -2;
        entry->PacketSize = 0;
        entry->SampleRate = 0x00010000;
        entry->SizeOfStructOnly = 72;
        const bool isFloat = dataFormat == fourCC('f', 'l', '3', '2') || dataFormat == fourCC('f', 'l', '6', '4');
        if (pcm) {
            // A float format sets 1 and any other sets 4, formats that are not little-endian add
            // 2, and 8 is set for all of them. So 'fl32' gives 1 + 2 + 8 = 11, 'in24' gives 4 + 2
            // + 8 = 14 and 's24l' gives 4 + 8 = 12.
            entry->FormatSpecificFlags = (isFloat ? 1u : 4u) | (littleEndian(dataFormat) ? 0u : 2u) | 8u;
            // A PCM packet is one frame holding one sample for each channel, so stereo 'in24' has
            // 3 * 2 = 6 bytes per packet.
            entry->ConstBytesPerAudioPacket = uint32_t(bits / 8u) * channels;
            entry->ConstLPCMFramesPerAudioPacket = 1;
        } else {
            // AAC packets vary in length, so the constant byte count is 0, while the number of
            // frames in a packet is fixed at 1024.
            entry->FormatSpecificFlags = 0;
            entry->ConstBytesPerAudioPacket = 0;
            entry->ConstLPCMFramesPerAudioPacket = 1024;
        }
    }
    entries.push_back(std::move(entry));
    ++NumberOfEntries;
    return ERROR_OKAY;
}

MovAtom::Error SampleDescriptionAtom::AddTimeCodeSampleDescription(uint32_t timeScale, int32_t frameDuration,
                                                                   int32_t numberOfFrames)
{
    if (handlerType != TMCD || !entries.empty())
        return ERROR_MALFORMED_ATOM;
    std::unique_ptr<TimeCodeSampleDescription> entry(new (std::nothrow) TimeCodeSampleDescription);
    if (!entry)
        return ERROR_MEM_ALLOC;
    // The values are checked before the entry joins the table, so when SetValues refuses them its
    // error goes to the caller and the table stays empty.
    const Error e = entry->SetValues(timeScale, frameDuration, uint32_t(numberOfFrames));
    if (e != ERROR_OKAY)
        return e;
    entries.push_back(std::move(entry));
    ++NumberOfEntries;
    return ERROR_OKAY;
}

MovAtom::Error SampleDescriptionAtom::AddMetadataSampleDescription()
{
    if (handlerType != META || !entries.empty())
        return ERROR_MALFORMED_ATOM;
    std::unique_ptr<VexanMetadataSampleDescription> entry(new (std::nothrow) VexanMetadataSampleDescription);
    if (!entry)
        return ERROR_MEM_ALLOC;
    // There are no arguments to pass on; the entry fills itself in, and an error from it keeps it
    // out of the table.
    const Error e = entry->SetValues();
    if (e != ERROR_OKAY)
        return e;
    entries.push_back(std::move(entry));
    ++NumberOfEntries;
    return ERROR_OKAY;
}

// ---------------------------------------------------------------------------------------------
// Prologues

const VideoSampleDescription* SampleDescriptionAtom::videoQuery() const
{
    // The getters look at entry 0 alone, even when a file brought several. The cast gives null if
    // the entry is not of the video class, so callers have a single null test for a wrong handler,
    // an empty table and a wrong class.
    if (handlerType != VIDE || entries.empty() || !entries[0])
        return nullptr;
    return dynamic_cast<const VideoSampleDescription*>(entries[0].get());
}

const SoundSampleDescription* SampleDescriptionAtom::soundQuery() const
{
    if (handlerType != SOUN || entries.empty() || !entries[0])
        return nullptr;
    return dynamic_cast<const SoundSampleDescription*>(entries[0].get());
}

const TimeCodeSampleDescription* SampleDescriptionAtom::timeCodeEntry() const
{
    if (handlerType != TMCD || entries.empty() || !entries[0])
        return nullptr;
    return dynamic_cast<const TimeCodeSampleDescription*>(entries[0].get());
}

MovAtom::Error SampleDescriptionAtom::spatialAudioQuery(const SoundSampleDescription** out) const
{
    // Unlike soundQuery this keeps the cases apart: a handler other than sound is
    // ERROR_INVALID_RET_VAL, while a sound table without an entry is ERROR_ATOM_NOT_FOUND. The out
    // pointer itself must not be null, and it is written only once an entry has been found.
    if (handlerType != SOUN)
        return ERROR_INVALID_RET_VAL;
    if (entries.empty() || !entries[0])
        return ERROR_ATOM_NOT_FOUND;
    *out = dynamic_cast<const SoundSampleDescription*>(entries[0].get());
    return *out ? ERROR_OKAY : ERROR_INVALID_RET_VAL;
}

MovAtom::Error SampleDescriptionAtom::videoSetter(VideoSampleDescription** out)
{
    if (handlerType != VIDE)
        return ERROR_INVALID_RET_VAL;
    // An empty table gets a new entry and a higher count, whereas a null slot is filled in place
    // and was already counted. The new entry stays in the table even if the setter that asked for
    // it fails later.
    if (entries.empty() || !entries[0]) {
        std::unique_ptr<SampleDescription> entry(new (std::nothrow) VideoSampleDescription);
        if (!entry)
            return ERROR_MEM_ALLOC;
        if (entries.empty()) {
            entries.push_back(std::move(entry));
            ++NumberOfEntries;
        } else {
            entries[0] = std::move(entry);
        }
    }
    *out = dynamic_cast<VideoSampleDescription*>(entries[0].get());
    return *out ? ERROR_OKAY : ERROR_INVALID_RET_VAL;
}

MovAtom::Error SampleDescriptionAtom::soundSetter(SoundSampleDescription** out)
{
    // Works like videoSetter for sound. GetSoundCompressionAtom and GetSoundEsds come through here
    // too, which is why they are not const: called on an empty sound table, they leave a default
    // entry behind.
    if (handlerType != SOUN)
        return ERROR_INVALID_RET_VAL;
    if (entries.empty() || !entries[0]) {
        std::unique_ptr<SampleDescription> entry(new (std::nothrow) SoundSampleDescription);
        if (!entry)
            return ERROR_MEM_ALLOC;
        if (entries.empty()) {
            entries.push_back(std::move(entry));
            ++NumberOfEntries;
        } else {
            entries[0] = std::move(entry);
        }
    }
    *out = dynamic_cast<SoundSampleDescription*>(entries[0].get());
    return *out ? ERROR_OKAY : ERROR_INVALID_RET_VAL;
}

namespace {

// Creates child with its defaults when it is missing; false when that fails.
template <class T>
bool ensure(std::unique_ptr<T>& child)
{
    if (!child)
        child.reset(new (std::nothrow) T);
    return child != nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Format and picture

MovAtom::Error SampleDescriptionAtom::GetDataFormat(uint32_t* out) const
{
    // Needs only the common head, so unlike the getters below it works for any handler that has an
    // entry.
    if (entries.empty() || !entries[0])
        return ERROR_INVALID_RET_VAL;
    return entries[0]->GetDataFormat(out);
}

MovAtom::Error SampleDescriptionAtom::GetVideoVendor(uint32_t* out) const
{
    const VideoSampleDescription* v = videoQuery();
    if (!v)
        return ERROR_INVALID_RET_VAL;
    // The video getters accept a null output and still report whether a video entry is there. Most
    // of the sound getters return ERROR_INVALID_ARG for it instead.
    if (out)
        *out = v->Vendor;
    return ERROR_OKAY;
}

MovAtom::Error SampleDescriptionAtom::GetVideoCompressorName(char out[32]) const
{
    const VideoSampleDescription* v = videoQuery();
    if (!v)
        return ERROR_INVALID_RET_VAL;
    if (out) {
        std::memset(out, 0, 32);
        // The length byte may come from a file, so it is held to 31. A stored 200 copies 31
        // characters, and the last byte of out keeps the zero from the memset, so the result is
        // always terminated.
        const size_t length = std::min<size_t>(v->CompressorName[0], 31);
        std::memcpy(out, v->CompressorName + 1, length);
    }
    return ERROR_OKAY;
}

MovAtom::Error SampleDescriptionAtom::GetVideoDimensions(uint32_t* width, uint32_t* height) const
{
    const VideoSampleDescription* v = videoQuery();
    if (!v)
        return ERROR_INVALID_RET_VAL;
    if (width)
        *width = v->Width;
    if (height)
        *height = v->Height;
    return ERROR_OKAY;
}

MovAtom::Error SampleDescriptionAtom::SetVideoDimensions(uint16_t width, uint16_t height)
{
    VideoSampleDescription* v = nullptr;
    if (const Error e = videoSetter(&v))
        return e;
    // The clear aperture is set along with the dimensions so that the two do not drift apart. If
    // the aperture cannot be made, the new width and height are already in place.
    v->Width = width;
    v->Height = height;
    if (!ensure(v->ClearAperture))
        return ERROR_MEM_ALLOC;
    return v->ClearAperture->SetApertureSize(width, height);
}

MovAtom::Error SampleDescriptionAtom::GetVideoDepth(uint16_t* out) const
{
    const VideoSampleDescription* v = videoQuery();
    if (!v)
        return ERROR_INVALID_RET_VAL;
    if (out)
        *out = v->Depth;
    return ERROR_OKAY;
}

MovAtom::Error SampleDescriptionAtom::GetPixelAspect(int32_t* horizontal, int32_t* vertical) const
{
    const VideoSampleDescription* v = videoQuery();
    if (!v)
        return ERROR_INVALID_RET_VAL;
    if (v->PixelAspect)
        return v->PixelAspect->GetSpacing(horizontal, vertical);
    // An entry without a pixel aspect atom counts as having square pixels, 1 to 1.
    if (horizontal)
        *horizontal = 1;
    if (vertical)
        *vertical = 1;
    return ERROR_OKAY;
}

MovAtom::Error SampleDescriptionAtom::SetPixelAspect(int32_t horizontal, int32_t vertical)
{
    VideoSampleDescription* v = nullptr;
    if (const Error e = videoSetter(&v))
        return e;
    if (!ensure(v->PixelAspect))
        return ERROR_MEM_ALLOC;
    return v->PixelAspect->SetSpacing(horizontal, vertical);
}

MovAtom::Error SampleDescriptionAtom::GetColorParameters(uint16_t* primaries, uint16_t* transfer, uint16_t* matrix,
                                                         uint16_t* fourth) const
{
    const VideoSampleDescription* v = videoQuery();
    if (!v)
        return ERROR_INVALID_RET_VAL;
    if (v->Color)
        return v->Color->GetParameters(primaries, transfer, matrix, fourth);
    // With no colour atom the result is the fixed set 1, 1, 1 and 0, returned with success, so the
    // caller cannot tell it from values that were stored.
    if (primaries)
        *primaries = 1;
    if (transfer)
        *transfer = 1;
    if (matrix)
        *matrix = 1;
    if (fourth)
        *fourth = 0;
    return ERROR_OKAY;
}

MovAtom::Error SampleDescriptionAtom::GetVideoExtensionAtom(uint32_t atomType, void* buffer, uint64_t bufferSize,
                                                            uint64_t* size) const
{
    const VideoSampleDescription* v = videoQuery();
    if (!v)
        return ERROR_INVALID_RET_VAL;
    // The search covers only the children kept unparsed. A child that the entry holds as a typed
    // member, such as Avcc, is reached through its own getter.
    return copyKeptPayload(v->Unparsed, atomType, buffer, bufferSize, size);
}

// ---------------------------------------------------------------------------------------------
// Codec configuration and 360-degree video

MovAtom::Error SampleDescriptionAtom::SetVideoAVCC(const AVCCAtom& atom)
{
    VideoSampleDescription* v = nullptr;
    if (const Error e = videoSetter(&v))
        return e;
    // The copy is made before reset frees the old atom, so the argument may be the entry's own. If
    // the allocation fails, the old configuration is gone as well.
    v->Avcc.reset(new (std::nothrow) AVCCAtom(atom));
    return v->Avcc ? ERROR_OKAY : ERROR_MEM_ALLOC;
}

MovAtom::Error SampleDescriptionAtom::GetVideoAVCC(AVCCAtom* out) const
{
    const VideoSampleDescription* v = videoQuery();
    if (!v)
        return ERROR_INVALID_RET_VAL;
    // There is no default to fall back on for a codec configuration, so its absence is an error,
    // unlike a missing pixel aspect or colour atom.
    if (!v->Avcc)
        return ERROR_ATOM_NOT_FOUND;
    if (out)
        *out = *v->Avcc;
    return ERROR_OKAY;
}

MovAtom::Error SampleDescriptionAtom::SetVideoHVCC(const HVCCAtom& atom)
{
    VideoSampleDescription* v = nullptr;
    if (const Error e = videoSetter(&v))
        return e;
    // Replaces the atom in the same way as SetVideoAVCC. DataFormat and any Avcc stay as they are,
    // so choosing a matching format is up to the caller.
    v->Hvcc.reset(new (std::nothrow) HVCCAtom(atom));
    return v->Hvcc ? ERROR_OKAY : ERROR_MEM_ALLOC;
}

MovAtom::Error SampleDescriptionAtom::GetVideoHVCC(HVCCAtom* out) const
{
    const VideoSampleDescription* v = videoQuery();
    if (!v)
        return ERROR_INVALID_RET_VAL;
    if (!v->Hvcc)
        return ERROR_ATOM_NOT_FOUND;
    if (out)
        *out = *v->Hvcc;
    return ERROR_OKAY;
}

MovAtom::Error SampleDescriptionAtom::GetSphericalSoftware(std::string& text) const
{
    const VideoSampleDescription* v = videoQuery();
    if (!v)
        return ERROR_INVALID_RET_VAL;
    // Without a spherical atom the call succeeds and leaves text as it came in, so a caller who
    // needs to notice that should clear the string first.
    if (!v->Spherical)
        return ERROR_OKAY;
    return v->Spherical->GetMetadataSource(&text);
}

MovAtom::Error SampleDescriptionAtom::SetSphericalSoftware(const std::string& text)
{
    VideoSampleDescription* v = nullptr;
    if (const Error e = videoSetter(&v))
        return e;
    if (!ensure(v->Spherical))
        return ERROR_MEM_ALLOC;
    return v->Spherical->SetMetadataSource(text);
}

MovAtom::Error SampleDescriptionAtom::GetStereoMode(int32_t* out) const
{
    const VideoSampleDescription* v = videoQuery();
    if (!v)
        return ERROR_INVALID_RET_VAL;
    // A missing stereo atom reads as mode 0.
    if (out)
        *out = v->Stereo ? v->Stereo->GetStereoMode() : 0;
    return ERROR_OKAY;
}

MovAtom::Error SampleDescriptionAtom::SetStereoMode(int32_t mode)
{
    VideoSampleDescription* v = nullptr;
    if (const Error e = videoSetter(&v))
        return e;
    // The stereo atom is made anew on each call, with nothing carried over from the old one. The
    // spherical setters keep an existing atom instead, because source text, projection and pose
    // share it and are set one at a time.
    v->Stereo.reset(new (std::nothrow) stereoVideoAtom);
    if (!v->Stereo)
        return ERROR_MEM_ALLOC;
    return v->Stereo->SetStereoMode(mode);
}

MovAtom::Error SampleDescriptionAtom::GetProjectionType(int32_t* out) const
{
    const VideoSampleDescription* v = videoQuery();
    if (!v)
        return ERROR_INVALID_RET_VAL;
    if (!out)
        return ERROR_OKAY;
    if (!v->Spherical) {
        *out = 0;
        return ERROR_OKAY;
    }
    int kind = 0;
    // The local starts at 0 and is passed on even when the call fails, so out is written in either
    // case and the error has to be checked before it is used.
    const Error e = v->Spherical->GetProjectionType(&kind);
    *out = kind;
    return e;
}

MovAtom::Error SampleDescriptionAtom::SetCubemapProjection(uint32_t layout, uint32_t padding)
{
    VideoSampleDescription* v = nullptr;
    if (const Error e = videoSetter(&v))
        return e;
    if (!ensure(v->Spherical))
        return ERROR_MEM_ALLOC;
    return v->Spherical->SetCubemapProjection(layout, padding);
}

MovAtom::Error SampleDescriptionAtom::SetEquirectangularProjection(uint32_t top, uint32_t bottom, uint32_t left, uint32_t right)
{
    VideoSampleDescription* v = nullptr;
    if (const Error e = videoSetter(&v))
        return e;
    if (!ensure(v->Spherical))
        return ERROR_MEM_ALLOC;
    return v->Spherical->SetEquirectangularProjection(top, bottom, left, right);
}

MovAtom::Error SampleDescriptionAtom::GetProjectionPose(float* yaw, float* pitch, float* roll) const
{
    const VideoSampleDescription* v = videoQuery();
    if (!v)
        return ERROR_INVALID_RET_VAL;
    // The three angles are delivered together or not at all: if one pointer is null, the call
    // succeeds and writes nothing. An entry without a spherical atom gives 0 for each.
    if (!yaw || !pitch || !roll)
        return ERROR_OKAY;
    if (!v->Spherical) {
        *yaw = *pitch = *roll = 0.0f;
        return ERROR_OKAY;
    }
    return v->Spherical->GetProjectionPose(yaw, pitch, roll);
}

MovAtom::Error SampleDescriptionAtom::SetProjectionPose(float yaw, float pitch, float roll)
{
    VideoSampleDescription* v = nullptr;
    if (const Error e = videoSetter(&v))
        return e;
    if (!ensure(v->Spherical))
        return ERROR_MEM_ALLOC;
    return v->Spherical->SetProjectionPose(yaw, pitch, roll);
}

// ---------------------------------------------------------------------------------------------
// Sound

MovAtom::Error SampleDescriptionAtom::GetSoundChannelCount(int32_t* out) const
{
    // In a version-2 entry NumberOfChannels is a fixed 3, as AddSoundSampleDescription writes it,
    // so the real count has to come from NumAudioChannels.
    const SoundSampleDescription* s = soundQuery();
    if (!s)
        return ERROR_INVALID_RET_VAL;
    if (!out)
        return ERROR_INVALID_ARG;
    *out = s->Version < 2 ? int32_t(s->NumberOfChannels) : int32_t(s->NumAudioChannels);
    return ERROR_OKAY;
}

MovAtom::Error SampleDescriptionAtom::GetSoundSampleRate(int32_t* out) const
{
    const SoundSampleDescription* s = soundQuery();
    if (!s)
        return ERROR_INVALID_RET_VAL;
    if (!out)
        return ERROR_INVALID_ARG;
    // The result is 16.16 fixed point, not hertz, and uses all 32 bits. A rate of 48000 is
    // 0xBB800000, negative as an int32_t, so callers have to convert it back to uint32_t before
    // dividing by 65536.
    if (s->Version < 2) {
        *out = int32_t(s->SampleRate);
        return ERROR_OKAY;
    }
    // The version-2 rate in hertz as 16.16, when 16.16 can hold it.
    const double fixed = std::floor(s->AudioSampleRate * 65536.0);
    // The range is tested before the cast, since converting a double that is out of range is
    // undefined, and the test is negated so that a NaN fails too. A rate of 48000 gives 3145728000
    // and passes; 96000 gives 6291456000 and is refused.
    if (!(fixed >= 0.0 && fixed < 4294967296.0))
        return ERROR_INVALID_RET_VAL;
    *out = int32_t(uint32_t(fixed));
    return ERROR_OKAY;
}

MovAtom::Error SampleDescriptionAtom::GetSoundBytesPerSample(int32_t* out) const
{
    // AddSoundSampleDescription sets both sources from the same bit count, so 24-bit sound gives 3
    // either way: as BytesPerPacket, or as 24 / 8 for version 2.
    const SoundSampleDescription* s = soundQuery();
    if (!s)
        return ERROR_INVALID_RET_VAL;
    if (!out)
        return ERROR_INVALID_ARG;
    *out = s->Version < 2 ? int32_t(s->BytesPerPacket) : int32_t(s->ConstBitsPerChannel / 8);
    return ERROR_OKAY;
}

MovAtom::Error SampleDescriptionAtom::GetSoundBitsPerSample(int16_t* out) const
{
    // SampleSize is a fixed 16 in version 2. An 'fl32' entry at 96000 therefore reports its 32
    // bits from ConstBitsPerChannel.
    const SoundSampleDescription* s = soundQuery();
    if (!s)
        return ERROR_INVALID_RET_VAL;
    if (!out)
        return ERROR_INVALID_ARG;
    *out = s->Version < 2 ? int16_t(s->SampleSize) : int16_t(uint16_t(s->ConstBitsPerChannel));
    return ERROR_OKAY;
}

MovAtom::Error SampleDescriptionAtom::GetSoundBytesPerFrame(uint32_t* out) const
{
    const SoundSampleDescription* s = soundQuery();
    if (!s)
        return ERROR_INVALID_RET_VAL;
    if (!out)
        return ERROR_INVALID_ARG;
    // The frame size counts as a version-1 value, so versions 0 and 2 are refused even where
    // AddSoundSampleDescription has filled the member.
    if (s->Version != 1)
        return ERROR_INVALID_RET_VAL;
    *out = s->BytesPerFrame;
    return ERROR_OKAY;
}

MovAtom::Error SampleDescriptionAtom::GetSoundByteOrder(int16_t* out) const
{
    const SoundSampleDescription* s = soundQuery();
    if (!s)
        return ERROR_INVALID_RET_VAL;
    if (!out)
        return ERROR_INVALID_ARG;
    // The order is worked out from the data format and not read from the wave atom, so an entry
    // without a format has no answer. 'sowt' gives 1 and 'twos' gives 2, as does any format that
    // littleEndian does not list, 'mp4a' among them.
    if (s->DataFormat == 0)
        return ERROR_MALFORMED_ATOM;
    *out = littleEndian(s->DataFormat) ? 1 : 2;
    return ERROR_OKAY;
}

MovAtom::Error SampleDescriptionAtom::GetSoundCompressionId(int16_t* out) const
{
    const SoundSampleDescription* s = soundQuery();
    if (!s)
        return ERROR_INVALID_RET_VAL;
    if (!out)
        return ERROR_INVALID_ARG;
    *out = s->CompressionID;
    return ERROR_OKAY;
}

MovAtom::Error SampleDescriptionAtom::GetSoundExtensionAtom(uint32_t atomType, void* buffer, uint64_t bufferSize,
                                                            uint64_t* size) const
{
    const SoundSampleDescription* s = soundQuery();
    if (!s)
        return ERROR_INVALID_RET_VAL;
    return copyKeptPayload(s->Unparsed, atomType, buffer, bufferSize, size);
}

MovAtom::Error SampleDescriptionAtom::GetSoundCompressionAtom(GenericSoundCompressionAtom* out)
{
    SoundSampleDescription* s = nullptr;
    if (const Error e = soundSetter(&s))
        return e;
    if (!out)
        return ERROR_OKAY;
    // An 'esds' child kept unparsed takes precedence: the call stops here without looking at
    // Compression.
    if (s->Unparsed.count(ESDS))
        return ERROR_INVALID_OP;
    if (!s->Compression)
        return ERROR_ATOM_NOT_FOUND;
    *out = *s->Compression;
    return ERROR_OKAY;
}

MovAtom::Error SampleDescriptionAtom::SetSoundCompressionAtom(const GenericSoundCompressionAtom& atom)
{
    SoundSampleDescription* s = nullptr;
    if (const Error e = soundSetter(&s))
        return e;
    // An unparsed 'esds' is dropped along with the old atom, because GetSoundCompressionAtom would
    // otherwise go on refusing. The old atom is freed before the copy is made, so the argument
    // must not refer to the entry's own Compression.
    s->Compression.reset();
    s->Unparsed.erase(ESDS);
    s->Compression.reset(new (std::nothrow) GenericSoundCompressionAtom(atom));
    return s->Compression ? ERROR_OKAY : ERROR_MEM_ALLOC;
}

MovAtom::Error SampleDescriptionAtom::GetSoundDescriptionValues(SoundDescriptionValues* out) const
{
    const SoundSampleDescription* s = soundQuery();
    if (!s)
        return ERROR_INVALID_RET_VAL;
    if (!out)
        return ERROR_INVALID_ARG;
    *out = s->GetValues();
    return ERROR_OKAY;
}

MovAtom::Error SampleDescriptionAtom::SetSoundDescriptionValues(const SoundDescriptionValues& values)
{
    SoundSampleDescription* s = nullptr;
    if (const Error e = soundSetter(&s))
        return e;
    return s->SetValues(values);
}

MovAtom::Error SampleDescriptionAtom::GetSoundEsds(EsdsAtom* out)
{
    SoundSampleDescription* s = nullptr;
    if (const Error e = soundSetter(&s))
        return e;
    // With a null out the call does no more than make sure that a sound entry exists.
    if (!out)
        return ERROR_OKAY;
    if (!s->Esds)
        return ERROR_ATOM_NOT_FOUND;
    *out = *s->Esds;
    return ERROR_OKAY;
}

MovAtom::Error SampleDescriptionAtom::SetSoundEsds(const EsdsAtom& atom)
{
    SoundSampleDescription* s = nullptr;
    if (const Error e = soundSetter(&s))
        return e;
    s->Esds.reset(new (std::nothrow) EsdsAtom(atom));
    return s->Esds ? ERROR_OKAY : ERROR_MEM_ALLOC;
}

MovAtom::Error SampleDescriptionAtom::GetSoundDecoderConfig(std::vector<uint8_t>* out) const
{
    const SoundSampleDescription* s = soundQuery();
    if (!s)
        return ERROR_INVALID_RET_VAL;
    return s->GetDecoderConfig(out);
}

MovAtom::Error SampleDescriptionAtom::SetSoundDecoderConfig(const std::vector<uint8_t>& config)
{
    SoundSampleDescription* s = nullptr;
    if (const Error e = soundSetter(&s))
        return e;
    // The configuration is only one part of the 'esds' descriptors, so no atom is created for it
    // here. AddSoundSampleDescription with 'mp4a', SetSoundEsds or a Read that found the atom has
    // to come first.
    if (!s->Esds)
        return ERROR_ATOM_NOT_FOUND;
    return s->Esds->SetDecoderSpecificInfo(config);
}

MovAtom::Error SampleDescriptionAtom::SetSoundChannelLayout(const std::vector<uint8_t>& payload)
{
    SoundSampleDescription* s = nullptr;
    if (const Error e = soundSetter(&s))
        return e;
    // The old layout goes first, which makes an empty payload the way to remove it. It also means
    // that an error further down leaves the entry without a layout.
    s->Unparsed.erase(CHAN);
    if (payload.empty())
        return ERROR_OKAY;
    // The size field has 32 bits and counts its own 8-byte header, so the payload must leave room
    // for that.
    if (payload.size() > UINT32_MAX - 8)
        return ERROR_INVALID_ARG;
    std::vector<uint8_t> atom;
    // The atom is laid out as in a file, size first and most significant byte first. A 12-byte
    // payload gives a size of 20, so the bytes start 00 00 00 14 and go on with the four letters
    // of 'chan'.
    const uint32_t size = uint32_t(8 + payload.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        atom.push_back(uint8_t(size >> shift));
    for (int shift = 24; shift >= 0; shift -= 8)
        atom.push_back(uint8_t(CHAN >> shift));
    atom.insert(atom.end(), payload.begin(), payload.end());
    // The kept child is filled by its own Read, so the bytes take a detour through a memory
    // buffer, which has to be rewound between writing and reading. A failure at any of these steps
    // is reported as ERROR_MEM_ALLOC.
    FileBuffer bytes;
    UnparsedAtom chan;
    if (bytes.Init(atom.size(), nullptr) != GenericBuffer::ERROR_OKAY
        || bytes.Write(atom.data(), atom.size()) != GenericBuffer::ERROR_OKAY || bytes.Seek(0, 0) != GenericBuffer::ERROR_OKAY
        || chan.Read(bytes) != ERROR_OKAY)
        return ERROR_MEM_ALLOC;
    // emplace does not replace an existing key; the new layout gets in because the old one was
    // erased above.
    s->Unparsed.emplace(CHAN, chan);
    return ERROR_OKAY;
}

MovAtom::Error SampleDescriptionAtom::HasSpatialAudio(int32_t* out) const
{
    const SoundSampleDescription* s = nullptr;
    if (const Error e = spatialAudioQuery(&s))
        return e;
    // Only a 1 is ever written. When there is no spatial audio atom out keeps its value, so the
    // caller has to set it to 0 beforehand.
    if (out && s->SpatialAudio)
        *out = 1;
    return ERROR_OKAY;
}

MovAtom::Error SampleDescriptionAtom::GetSpatialAudio(int32_t* ordering, int32_t* normalization) const
{
    const SoundSampleDescription* s = nullptr;
    if (const Error e = spatialAudioQuery(&s))
        return e;
    // A missing atom is not an error here: the call succeeds and writes neither value, so callers
    // should preset both if they need to notice it.
    if (!ordering || !normalization || !s->SpatialAudio)
        return ERROR_OKAY;
    int o = 0, n = 0;
    const Error e = s->SpatialAudio->GetAmbisonicCodes(&o, &n);
    // The codes go through locals so that both outputs change together, and only on success.
    if (e == ERROR_OKAY) {
        *ordering = o;
        *normalization = n;
    }
    return e;
}

MovAtom::Error SampleDescriptionAtom::SetSpatialAudio(int32_t kind)
{
    SoundSampleDescription* s = nullptr;
    if (const Error e = soundSetter(&s))
        return e;
    // An atom that is already there is kept and changed in place; SetSpatialAudioParameters does
    // the same.
    if (!ensure(s->SpatialAudio))
        return ERROR_MEM_ALLOC;
    return s->SpatialAudio->SetAmbisonicType(kind);
}

MovAtom::Error SampleDescriptionAtom::SetSpatialAudioParameters(int32_t ordering, int32_t normalization)
{
    SoundSampleDescription* s = nullptr;
    if (const Error e = soundSetter(&s))
        return e;
    if (!ensure(s->SpatialAudio))
        return ERROR_MEM_ALLOC;
    return s->SpatialAudio->SetAmbisonicCodes(ordering, normalization);
}

// ---------------------------------------------------------------------------------------------
// Timecode

MovAtom::Error SampleDescriptionAtom::GetTimeCodeTimeScale(int32_t* out) const
{
    const TimeCodeSampleDescription* t = timeCodeEntry();
    if (!t)
        return ERROR_INVALID_RET_VAL;
    uint32_t scale = 0;
    // A null out is passed on as null so that GetTimeScale can refuse it. The assignment below
    // depends on that, as it tests nothing but the error code.
    const Error e = t->GetTimeScale(out ? &scale : nullptr);
    if (e == ERROR_OKAY)
        *out = int32_t(scale);
    return e;
}

MovAtom::Error SampleDescriptionAtom::GetTimeCodeFrameDuration(int32_t* out) const
{
    const TimeCodeSampleDescription* t = timeCodeEntry();
    return t ? t->GetFrameDuration(out) : ERROR_INVALID_RET_VAL;
}

MovAtom::Error SampleDescriptionAtom::GetTimeCodeFrameCount(uint8_t* out) const
{
    const TimeCodeSampleDescription* t = timeCodeEntry();
    return t ? t->GetNumberOfFrames(out) : ERROR_INVALID_RET_VAL;
}

const char* SampleDescriptionAtom::GetTimeCodeName() const
{
    const TimeCodeSampleDescription* t = timeCodeEntry();
    return t ? t->GetName() : nullptr;
}

MovAtom::Error SampleDescriptionAtom::SetTimeCodeName(const char* name)
{
    const TimeCodeSampleDescription* t = timeCodeEntry();
    // Timecode setters do not create an entry as the video and sound ones do, so
    // AddTimeCodeSampleDescription or Read has to come first. The lookup is shared with the
    // getters and returns a const pointer; removing the const is allowed because the entry was not
    // created const and this method is not const either.
    return t ? const_cast<TimeCodeSampleDescription*>(t)->SetName(name) : ERROR_MALFORMED_ATOM;
}

MovAtom::Error SampleDescriptionAtom::GetTimeCodeFlags(uint32_t* out) const
{
    if (!out)
        return ERROR_INVALID_ARG;
    // The null test comes first, so a null out is ERROR_INVALID_ARG even without an entry. A
    // missing entry is ERROR_MALFORMED_ATOM here, where the other timecode getters that return a
    // code give ERROR_INVALID_RET_VAL.
    const TimeCodeSampleDescription* t = timeCodeEntry();
    if (!t)
        return ERROR_MALFORMED_ATOM;
    *out = t->Flags;
    return ERROR_OKAY;
}

MovAtom::Error SampleDescriptionAtom::SetTimeCodeFlag()
{
    const TimeCodeSampleDescription* t = timeCodeEntry();
    return t ? const_cast<TimeCodeSampleDescription*>(t)->SetFlag() : ERROR_MALFORMED_ATOM;
}

MovAtom::Error SampleDescriptionAtom::ClearTimeCodeFlag()
{
    const TimeCodeSampleDescription* t = timeCodeEntry();
    return t ? const_cast<TimeCodeSampleDescription*>(t)->ClearFlag() : ERROR_MALFORMED_ATOM;
}

} // namespace MovParserLib
} // namespace Vexan
