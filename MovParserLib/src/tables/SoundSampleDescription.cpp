/*
 * Reads, writes, sizes, copies and prints the sound sample entry and its child atoms. Read takes
 * the fixed fields, whose layout depends on Version, then walks the children up to the entry's
 * end: wave, esds and SA3D get objects of their own, other types are kept as raw atoms. Write
 * sends the fixed fields and then the children, and GetSize adds up the same parts, so the two
 * must change together. WaveAtom does the same one level down but also remembers the order of its
 * children. One field list drives copying, comparing, GetValues and SetValues.
 */
#include "tables/SoundSampleDescription.h"

#include <cstring>

namespace Vexan {
namespace MovParserLib {

using namespace AtomIO;

namespace {
// FRMA and ENDA are matched inside a wave, WAVE and SA3D in the entry itself. An ESDS directly in
// the entry is parsed at once; one inside a wave stays raw until GetEsds is asked for it.
constexpr uint32_t FRMA = fourCC('f', 'r', 'm', 'a');
constexpr uint32_t ENDA = fourCC('e', 'n', 'd', 'a');
constexpr uint32_t WAVE = fourCC('w', 'a', 'v', 'e');
constexpr uint32_t ESDS = fourCC('e', 's', 'd', 's');
constexpr uint32_t SA3D = fourCC('S', 'A', '3', 'D');

// Rewinds to the entry's start before reporting the error. Values already stored in the entry are
// not put back.
MovAtom::Error failed(FileBuffer& buffer, int64_t start)
{
    buffer.Seek(start, 0);
    return MovAtom::ERROR_ATOM_READ_FAILED;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// GenericSoundCompressionAtom

GenericSoundCompressionAtom::GenericSoundCompressionAtom(const uint8_t* bytes, uint64_t count) : MovAtom(0, GetStaticType())
{
    // A null pointer or a count of 0 gives an atom with an empty payload.
    if (bytes && count > 0)
        payload.assign(bytes, bytes + count);
}

MovAtom::Error GenericSoundCompressionAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    if (MovAtom::Read(buffer) != ERROR_OKAY || !fitsBuffer(buffer, start) || seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

MovAtom::Error GenericSoundCompressionAtom::Write(FileBuffer& buffer)
{
    if (MovAtom::Write(buffer) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    // An empty vector's data() may be null, so nothing is passed to the buffer for an empty
    // payload.
    if (!payload.empty() && buffer.Write(payload.data(), payload.size()) != GenericBuffer::ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

uint64_t GenericSoundCompressionAtom::GetSize() const
{
    return MovAtom::GetSize() + payload.size();
}

void GenericSoundCompressionAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "GenericSoundCompressionAtom");
    MovAtom::PrintAtom(printer, level);
    printer.end(level, "GenericSoundCompressionAtom");
}

// ---------------------------------------------------------------------------------------------
// frma and enda

MovAtom::Error SoundSampleDescription::WaveAtom::FormatAtom::Read(FileBuffer& buffer)
{
    // start is taken before the header is read, since both the size check and the seek to the
    // atom's end are measured from it.
    const int64_t start = buffer.GetPosition();
    uint32_t value = 0;
    if (MovAtom::Read(buffer) != ERROR_OKAY || !fitsBuffer(buffer, start) || !read32(buffer, value) ||
        seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    // Stored after the last step that can fail, so a failed Read leaves DataFormat as it was.
    DataFormat = value;
    return ERROR_OKAY;
}

MovAtom::Error SoundSampleDescription::WaveAtom::FormatAtom::Write(FileBuffer& buffer)
{
    return MovAtom::Write(buffer) == ERROR_OKAY && write32(buffer, DataFormat) ? ERROR_OKAY : ERROR_ATOM_WRITE_FAILED;
}

void SoundSampleDescription::WaveAtom::FormatAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "FormatAtom");
    MovAtom::PrintAtom(printer, level + 1);
    // The line is built in pieces because printFourCC prints the code itself; the indent and the
    // line end have to be added by hand.
    printer.indent(level + 1);
    printer.text("DataFormat: ");
    printFourCC(printer, DataFormat);
    printer.text("\n");
    printer.end(level, "FormatAtom");
}

// A null out is accepted and still answers ERROR_OKAY, unlike GetEsds, which refuses it.
MovAtom::Error SoundSampleDescription::WaveAtom::FormatAtom::GetDataFormat(uint32_t* out) const
{
    if (out)
        *out = DataFormat;
    return ERROR_OKAY;
}

// Works like FormatAtom's Read with a 16-bit value: bytes after the value are stepped over, and
// Endian changes on success only.
MovAtom::Error SoundSampleDescription::WaveAtom::EndianAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    uint16_t value = 0;
    if (MovAtom::Read(buffer) != ERROR_OKAY || !fitsBuffer(buffer, start) || !read16(buffer, value) ||
        seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    Endian = value;
    return ERROR_OKAY;
}

MovAtom::Error SoundSampleDescription::WaveAtom::EndianAtom::Write(FileBuffer& buffer)
{
    return MovAtom::Write(buffer) == ERROR_OKAY && write16(buffer, Endian) ? ERROR_OKAY : ERROR_ATOM_WRITE_FAILED;
}

void SoundSampleDescription::WaveAtom::EndianAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "EndianAtom");
    MovAtom::PrintAtom(printer, level + 1);
    printer.line(level + 1, "Endian: %d", int(Endian));
    printer.end(level, "EndianAtom");
}

MovAtom::Error SoundSampleDescription::WaveAtom::EndianAtom::GetEndian(uint16_t* out) const
{
    if (out)
        *out = Endian;
    return ERROR_OKAY;
}

// ---------------------------------------------------------------------------------------------
// wave

SoundSampleDescription::WaveAtom::WaveAtom() : MovAtom(0, WAVE), order{'f', 'e'} {}

// Delegates to the default constructor, which sets the type and the order frma, then enda; just
// the two values are filled in here.
SoundSampleDescription::WaveAtom::WaveAtom(uint32_t dataFormat, uint16_t endian) : WaveAtom()
{
    Format.DataFormat = dataFormat;
    Endianness.Endian = endian;
}

// order and others belong together: each 'o' in order stands for the next element of others, so
// copying one without the other would break Write.
SoundSampleDescription::WaveAtom::WaveAtom(const WaveAtom& other)
    : MovAtom(other), Format(other.Format), Endianness(other.Endianness), order(other.order), others(other.others),
      hasFormat(other.hasFormat), hasEndian(other.hasEndian)
{
}

SoundSampleDescription::WaveAtom& SoundSampleDescription::WaveAtom::operator=(const WaveAtom& other)
{
    if (this != &other) {
        MovAtom::operator=(other);
        Format = other.Format;
        Endianness = other.Endianness;
        order = other.order;
        others = other.others;
        hasFormat = other.hasFormat;
        hasEndian = other.hasEndian;
    }
    return *this;
}

// Parses into locals and stores them at the end, so a failure halfway leaves the earlier children
// and their order intact.
MovAtom::Error SoundSampleDescription::WaveAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    if (MovAtom::Read(buffer) != ERROR_OKAY || !fitsBuffer(buffer, start))
        return fail(buffer, start);
    const int64_t end = start + int64_t(size);
    std::vector<char> readOrder;
    std::vector<UnparsedAtom> readOthers;
    FormatAtom format;
    EndianAtom endian;
    bool sawFormat = false, sawEndian = false;
    // The header's size sets the limit, and each pass handles one child from its first byte.
    while (buffer.GetPosition() < end) {
        const uint32_t child = buffer.PeekAtomType();
        Error e = ERROR_OKAY;
        // The first frma gets the typed object. A second one falls through to the raw branch, so
        // frma, enda, frma gives the order f, e, o and nothing is lost on writing.
        if (child == FRMA && !sawFormat) {
            e = format.Read(buffer);
            sawFormat = true;
            readOrder.push_back('f');
        } else if (child == ENDA && !sawEndian) {
            e = endian.Read(buffer);
            sawEndian = true;
            readOrder.push_back('e');
        } else {
            UnparsedAtom other;
            e = other.Read(buffer);
            // An atom of size zero ends the list and is not an error. It is not recorded, and the
            // seek after the loop passes over whatever follows it in the wave.
            if (e == ERROR_ZERO_SIZE_ATOM)
                break;
            readOthers.push_back(other);
            readOrder.push_back('o');
        }
        // A child may fit the buffer and still reach past the wave; that makes the whole wave
        // unreadable.
        if (e != ERROR_OKAY || buffer.GetPosition() > end)
            return fail(buffer, start);
    }
    if (seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    // From here nothing can fail. The flags and order are stored from the same pass, so 'f' is in
    // order exactly when hasFormat is set, and likewise 'e' and hasEndian. GetSize relies on the
    // flags and Write on order.
    Format = format;
    Endianness = endian;
    hasFormat = sawFormat;
    hasEndian = sawEndian;
    order = std::move(readOrder);
    others = std::move(readOthers);
    return ERROR_OKAY;
}

MovAtom::Error SoundSampleDescription::WaveAtom::Write(FileBuffer& buffer)
{
    if (MovAtom::Write(buffer) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    // Counts the raw children already written. An order of f, o, e, o writes Format, others[0],
    // Endianness, others[1], so there must be as many 'o' marks as elements in others.
    size_t next = 0;
    for (char c : order) {
        Error e = ERROR_OKAY;
        if (c == 'f')
            e = Format.Write(buffer);
        else if (c == 'e')
            e = Endianness.Write(buffer);
        else
            e = others[next++].Write(buffer);
        if (e != ERROR_OKAY)
            return ERROR_ATOM_WRITE_FAILED;
    }
    return ERROR_OKAY;
}

// Uses the flags where Write uses order; the total is right as long as the two agree, as they do
// after Read.
uint64_t SoundSampleDescription::WaveAtom::GetSize() const
{
    uint64_t total = MovAtom::GetSize() + (hasFormat ? Format.GetSize() : 0) + (hasEndian ? Endianness.GetSize() : 0);
    for (const UnparsedAtom& other : others)
        total += other.GetSize();
    return total;
}

void SoundSampleDescription::WaveAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "WaveAtom");
    MovAtom::PrintAtom(printer, level + 1);
    if (hasFormat)
        Format.PrintAtom(printer, level + 1);
    if (hasEndian)
        Endianness.PrintAtom(printer, level + 1);
    printer.end(level, "WaveAtom");
}

// Answers whether or not a frma was present: after reading a wave without one, it gives the value
// of a newly made FormatAtom. GetEndian does the same for enda.
MovAtom::Error SoundSampleDescription::WaveAtom::GetDataFormat(uint32_t* out) const
{
    return Format.GetDataFormat(out);
}

MovAtom::Error SoundSampleDescription::WaveAtom::GetEndian(uint16_t* out) const
{
    return Endianness.GetEndian(out);
}

// Looks among the raw children and parses the first esds on demand. If that one cannot be read,
// its error is returned and no later one is tried.
MovAtom::Error SoundSampleDescription::WaveAtom::GetEsds(EsdsAtom* out) const
{
    if (!out)
        return ERROR_INVALID_ARG;
    for (const UnparsedAtom& other : others) {
        if (other.GetType() != ESDS)
            continue;
        // The child as the file holds it, header and payload, read as an esds of its own.
        UnparsedAtom copy(other);
        // The copy is needed because other is const and Write is not. It is written to a buffer of
        // exactly its own size, which is rewound because EsdsAtom's Read starts at the current
        // position.
        FileBuffer bytes;
        if (bytes.Init(copy.GetSize(), nullptr) != GenericBuffer::ERROR_OKAY || copy.Write(bytes) != ERROR_OKAY ||
            bytes.Seek(0, 0) != GenericBuffer::ERROR_OKAY)
            return ERROR_ATOM_READ_FAILED;
        return out->Read(bytes);
    }
    return ERROR_ATOM_NOT_FOUND;
}

// ---------------------------------------------------------------------------------------------
// The entry

void SoundSampleDescription::copyChildren(const SoundSampleDescription& o)
{
    // Each child is cloned, so two entries do not share atoms and changing one leaves the other
    // alone. A child that o lacks is removed here too.
    Wave.reset(o.Wave ? new WaveAtom(*o.Wave) : nullptr);
    Compression.reset(o.Compression ? new GenericSoundCompressionAtom(*o.Compression) : nullptr);
    Esds.reset(o.Esds ? new EsdsAtom(*o.Esds) : nullptr);
    SpatialAudio.reset(o.SpatialAudio ? new spatialAudioAtom(*o.SpatialAudio) : nullptr);
    Unparsed = o.Unparsed;
}

// The one list of value fields. A name added here must exist in both SoundSampleDescription and
// SoundDescriptionValues, and is then copied, compared and passed through GetValues and SetValues.
// Read, Write, PrintEntry and fixedSize name their fields by hand and need their own change.
#define SOUND_FIELDS(X)                                                                                                       \
    X(Version) X(RevisionLevel) X(Vendor) X(NumberOfChannels) X(SampleSize) X(CompressionID) X(PacketSize) X(SampleRate)    \
    X(SamplePerPacket) X(BytesPerPacket) X(BytesPerFrame) X(BytesPerSample) X(SizeOfStructOnly) X(AudioSampleRate)          \
    X(NumAudioChannels) X(Always7F000000) X(ConstBitsPerChannel) X(FormatSpecificFlags) X(ConstBytesPerAudioPacket)        \
    X(ConstLPCMFramesPerAudioPacket)

SoundSampleDescription::SoundSampleDescription(const SoundSampleDescription& o) : SampleDescription(o)
{
// Stays defined until after operator=, which expands the list with it as well.
#define COPY_FIELD(f) f = o.f;
    SOUND_FIELDS(COPY_FIELD)
    copyChildren(o);
}

SoundSampleDescription& SoundSampleDescription::operator=(const SoundSampleDescription& o)
{
    if (this != &o) {
        SampleDescription::operator=(o);
        SOUND_FIELDS(COPY_FIELD)
        copyChildren(o);
    }
    return *this;
}
#undef COPY_FIELD

bool SoundDescriptionValues::operator==(const SoundDescriptionValues& o) const
{
// Expands to true && Version == o.Version && RevisionLevel == o.RevisionLevel and so on; the
// leading true gives the first && its left side.
#define SAME_FIELD(f) &&f == o.f
    return true SOUND_FIELDS(SAME_FIELD);
#undef SAME_FIELD
}

SoundDescriptionValues SoundSampleDescription::GetValues() const
{
    SoundDescriptionValues v;
#define TAKE_FIELD(f) v.f = f;
    SOUND_FIELDS(TAKE_FIELD)
#undef TAKE_FIELD
    return v;
}

// The entry's own esds comes first. The one inside the wave is tried only when the entry has none,
// so an own esds with an empty configuration still ends in ERROR_ATOM_NOT_FOUND. out is emptied
// before the search and stays empty when nothing is found.
MovAtom::Error SoundSampleDescription::GetDecoderConfig(std::vector<uint8_t>* out) const
{
    if (!out)
        return MovAtom::ERROR_INVALID_ARG;
    out->clear();
    // Declared at function level because esds may point to it until the bytes are copied out.
    EsdsAtom inWave;
    const EsdsAtom* esds = Esds.get();
    if (!esds && Wave && Wave->GetEsds(&inWave) == MovAtom::ERROR_OKAY)
        esds = &inWave;
    // Read keeps no configuration of no bytes or one too long to write back.
    if (!esds || esds->decoderSpecificInfo.empty() || esds->decoderSpecificInfo.size() > EsdsAtom::MaxDecoderSpecificInfo)
        return MovAtom::ERROR_ATOM_NOT_FOUND;
    *out = esds->decoderSpecificInfo;
    return MovAtom::ERROR_OKAY;
}

// Version is checked before the first assignment, so a refused call changes nothing. The limit is
// the one Read applies. The child atoms stay as they are, but a new Version changes fixedSize and
// the layout that Write uses.
MovAtom::Error SoundSampleDescription::SetValues(const SoundDescriptionValues& v)
{
    if (v.Version > 2)
        return MovAtom::ERROR_INVALID_ARG;
#define GIVE_FIELD(f) f = v.f;
    SOUND_FIELDS(GIVE_FIELD)
#undef GIVE_FIELD
    return MovAtom::ERROR_OKAY;
}
#undef SOUND_FIELDS

// 16 bytes of common head and 20 that each version has, then 16 more for version 1 or 36 for
// version 2: 36, 52 or 72 bytes in all.
uint64_t SoundSampleDescription::fixedSize() const
{
    return 16 + 20 + (Version == 2 ? 36 : Version != 0 ? 16 : 0);
}

// The parts here must match those Write sends; a kind of child added to one belongs in the other.
uint64_t SoundSampleDescription::GetSize() const
{
    uint64_t total = fixedSize();
    if (Wave)
        total += Wave->GetSize();
    if (Compression)
        total += Compression->GetSize();
    if (Esds)
        total += Esds->GetSize();
    if (SpatialAudio)
        total += SpatialAudio->GetSize();
    for (const auto& child : Unparsed)
        total += child.second.GetSize();
    return total;
}

MovAtom::Error SoundSampleDescription::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    // Just the upper bound of Size can be tested here. The lower bound depends on Version, so it
    // waits until the fixed fields have been read.
    if (SampleDescription::Read(buffer) != MovAtom::ERROR_OKAY || int64_t(Size) > buffer.GetDataSize() - start)
        return failed(buffer, start);
    uint32_t vendor = 0, rate = 0;
    uint16_t compression = 0;
    bool ok = read16(buffer, Version) && read16(buffer, RevisionLevel) && read32(buffer, vendor) &&
              read16(buffer, NumberOfChannels) && read16(buffer, SampleSize) && read16(buffer, compression) &&
              read16(buffer, PacketSize) && read32(buffer, rate);
    // Versions 0, 1 and 2 have a known layout. A higher one is refused, since it would be unclear
    // where the children start.
    if (!ok || Version > 2)
        return failed(buffer, start);
    Vendor = vendor;
    // The 16 bits are taken as signed: 0xFFFE becomes -2. Write casts back, so the bytes come out
    // the same.
    CompressionID = int16_t(compression);
    SampleRate = rate;
    if (Version == 1) {
        ok = read32(buffer, SamplePerPacket) && read32(buffer, BytesPerPacket) && read32(buffer, BytesPerFrame) &&
             read32(buffer, BytesPerSample);
    } else if (Version == 2) {
        // The rate is a floating-point value stored as 64 bits. It is read as an integer and its
        // bits are then copied over; a plain assignment would convert the number instead.
        uint64_t bits = 0;
        ok = read32(buffer, SizeOfStructOnly) && read64(buffer, bits) && read32(buffer, NumAudioChannels) &&
             read32(buffer, Always7F000000) && read32(buffer, ConstBitsPerChannel) && read32(buffer, FormatSpecificFlags) &&
             read32(buffer, ConstBytesPerAudioPacket) && read32(buffer, ConstLPCMFramesPerAudioPacket);
        std::memcpy(&AudioSampleRate, &bits, sizeof bits);
    }
    // An entry whose Size does not hold its fixed fields is refused.
    if (!ok || uint64_t(Size) < fixedSize())
        return failed(buffer, start);
    // Children of an earlier Read must not mix with the new ones. After this point a failed Read
    // leaves the entry with just the children found so far.
    Wave.reset();
    Compression.reset();
    Esds.reset();
    SpatialAudio.reset();
    Unparsed.clear();
    const int64_t end = start + int64_t(Size);
    while (buffer.GetPosition() < end) {
        const uint32_t child = buffer.PeekAtomType();
        MovAtom::Error e = MovAtom::ERROR_OKAY;
        // The child is read into a temporary and handed over on success. A repeated wave, esds or
        // SA3D therefore replaces the one before it, the reverse of the rule for raw children.
        if (child == WAVE) {
            std::unique_ptr<WaveAtom> atom(new WaveAtom);
            e = atom->Read(buffer);
            if (e == MovAtom::ERROR_OKAY)
                Wave = std::move(atom);
        } else if (child == ESDS) {
            std::unique_ptr<EsdsAtom> atom(new EsdsAtom);
            e = atom->Read(buffer);
            if (e == MovAtom::ERROR_OKAY)
                Esds = std::move(atom);
        } else if (child == SA3D) {
            std::unique_ptr<spatialAudioAtom> atom(new spatialAudioAtom);
            e = atom->Read(buffer);
            if (e == MovAtom::ERROR_OKAY)
                SpatialAudio = std::move(atom);
        } else {
            UnparsedAtom other;
            e = other.Read(buffer);
            // A zero-size atom ends the list without an error; the seek after the loop skips the
            // rest of the entry.
            if (e == MovAtom::ERROR_ZERO_SIZE_ATOM)
                break;
            if (e == MovAtom::ERROR_OKAY)
                Unparsed.emplace(other.GetType(), other); // the first of a type stays
        }
        // A child that ends beyond the entry is refused even when the buffer holds its bytes,
        // because it would overlap the next entry.
        if (e != MovAtom::ERROR_OKAY || buffer.GetPosition() > end)
            return failed(buffer, start);
    }
    // Lands on the entry's end also when the loop stopped early, so the caller can go on with the
    // next entry.
    return buffer.Seek(end, 0) == GenericBuffer::ERROR_OKAY ? MovAtom::ERROR_OKAY : failed(buffer, start);
}

// Children go out in the fixed order below, not in the order the file had: an entry read with esds
// before wave is written with wave first. Only inside the wave is the order kept.
MovAtom::Error SoundSampleDescription::Write(FileBuffer& buffer)
{
    bool ok = SampleDescription::Write(buffer) == MovAtom::ERROR_OKAY && write16(buffer, Version) && write16(buffer, RevisionLevel) &&
              write32(buffer, Vendor) && write16(buffer, NumberOfChannels) && write16(buffer, SampleSize) &&
              write16(buffer, uint16_t(CompressionID)) && write16(buffer, PacketSize) && write32(buffer, SampleRate);
    // The choice of fields must match fixedSize: version 2 adds 36 bytes, any other version but 0
    // adds 16.
    if (ok && Version == 2) {
        uint64_t bits = 0;
        // The reverse of the copy in Read, again moving bits and not converting the value.
        std::memcpy(&bits, &AudioSampleRate, sizeof bits);
        ok = write32(buffer, SizeOfStructOnly) && write64(buffer, bits) && write32(buffer, NumAudioChannels) &&
             write32(buffer, Always7F000000) && write32(buffer, ConstBitsPerChannel) && write32(buffer, FormatSpecificFlags) &&
             write32(buffer, ConstBytesPerAudioPacket) && write32(buffer, ConstLPCMFramesPerAudioPacket);
    } else if (ok && Version != 0) {
        ok = write32(buffer, SamplePerPacket) && write32(buffer, BytesPerPacket) && write32(buffer, BytesPerFrame) &&
             write32(buffer, BytesPerSample);
    }
    if (ok && Wave)
        ok = Wave->Write(buffer) == MovAtom::ERROR_OKAY;
    if (ok && Compression)
        ok = Compression->Write(buffer) == MovAtom::ERROR_OKAY;
    if (ok && Esds)
        ok = Esds->Write(buffer) == MovAtom::ERROR_OKAY;
    if (ok && SpatialAudio)
        ok = SpatialAudio->Write(buffer) == MovAtom::ERROR_OKAY;
    // After a failure ok stays false, so the remaining children are passed over without being
    // written.
    for (auto& child : Unparsed)
        ok = ok && child.second.Write(buffer) == MovAtom::ERROR_OKAY;
    return ok ? MovAtom::ERROR_OKAY : MovAtom::ERROR_ATOM_WRITE_FAILED;
}

void SoundSampleDescription::PrintEntry(AtomPrinter& printer, unsigned d) const
{
    printer.begin(d, "SoundSampleDescription");
    printHead(printer, d);
    printer.line(d + 1, "Version: %d", int(Version));
    printer.line(d + 1, "RevisionLevel: %d", int(RevisionLevel));
    printer.indent(d + 1);
    printer.text("Vendor: ");
    printFourCC(printer, Vendor);
    printer.text("\n");
    printer.line(d + 1, "NumberOfChannels: %d", int(NumberOfChannels));
    printer.line(d + 1, "SampleSize: %d", int(SampleSize));
    printer.line(d + 1, "CompressionID: %d", int(CompressionID));
    printer.line(d + 1, "PacketSize: %d", int(PacketSize));
    // SampleRate holds the whole rate in its upper 16 bits and the fraction in the lower.
    // 3145728000 / 65536 prints as 48000.000000; the division is on integers, so a fraction is cut
    // off before the conversion to double.
    printer.line(d + 1, "SampleRate: %f", double(SampleRate / 65536u));
    // Fields of the other layouts are not printed, since Read fills just those of the entry's own
    // version and the others may hold older values.
    if (Version == 1) {
        printer.line(d + 1, "SamplePerPacket: %d", int(SamplePerPacket));
        printer.line(d + 1, "BytesPerPacket: %d", int(BytesPerPacket));
        printer.line(d + 1, "BytesPerFrame: %d", int(BytesPerFrame));
        printer.line(d + 1, "BytesPerSample: %d", int(BytesPerSample));
    } else if (Version == 2) {
        printer.line(d + 1, "SizeOfStructOnly: %d", int(SizeOfStructOnly));
        printer.line(d + 1, "AudioSampleRate: %lf", AudioSampleRate);
        printer.line(d + 1, "NumAudioChannels: %d", int(NumAudioChannels));
        printer.line(d + 1, "ConstBitsPerChannel: %d", int(ConstBitsPerChannel));
        printer.line(d + 1, "FormatSpecificFlags: %d", int(FormatSpecificFlags));
        printer.line(d + 1, "ConstBytesPerAudioPacket: %d", int(ConstBytesPerAudioPacket));
        printer.line(d + 1, "ConstLPCMFramesPerAudioPacket: %d", int(ConstLPCMFramesPerAudioPacket));
    }
    if (Wave)
        Wave->PrintAtom(printer, d + 1);
    if (Compression)
        Compression->PrintAtom(printer, d + 1);
    // The esds and SA3D atoms print to standard output only.
    if (Esds && !printer.toString())
        Esds->PrintAtom(printer, d + 1);
    if (SpatialAudio && !printer.toString())
        SpatialAudio->PrintAtom(printer, d + 1);
    // Raw children print through their own PrintAtom, in the container's order, for both kinds of
    // output.
    for (const auto& child : Unparsed)
        child.second.PrintAtom(printer, d + 1);
    printer.end(d, "SoundSampleDescription");
}

} // namespace MovParserLib
} // namespace Vexan
