/*
 * Reads, sizes, writes and prints one video entry of a sample description table together with its
 * optional children. The five small child classes supply just their own fields, and ChildAtom
 * wraps those hooks with the common atom head. The entry's Read takes the fixed fields, then moves
 * from child to child by type until the declared Size is used up; GetSize and Write go over the
 * same slots, where a null pointer means an absent child. Field order, payload sizes and the fixed
 * 86 bytes must therefore agree between reading, sizing and writing. An entry owns its children,
 * so copying it clones them.
 */
#include "tables/VideoSampleDescription.h"

#include <cstring>

namespace Vexan {
namespace MovParserLib {

using namespace AtomIO;

namespace {
// The two colour types whose payload is parsed into numbers; parametric() tests for them, and any
// other type is kept as raw bytes.
constexpr uint32_t NCLC = fourCC('n', 'c', 'l', 'c');
constexpr uint32_t NCLX = fourCC('n', 'c', 'l', 'x');

// Reads the 32 bits as unsigned and converts them to two's complement, so 0xFFFFFFFF becomes -1.
// On a failed read v keeps its former value.
bool readSigned(FileBuffer& buffer, int32_t& v)
{
    uint32_t u = 0;
    if (!read32(buffer, u))
        return false;
    v = int32_t(u);
    return true;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Common steps

MovAtom::Error VideoSampleDescription::ChildAtom::Read(FileBuffer& buffer)
{
    // Taken before the head is read, because the declared size counts from the atom's first byte,
    // not from its fields.
    const int64_t start = buffer.GetPosition();
    const uint32_t ownType = type;
    if (MovAtom::ReadTyped(buffer, ownType) != ERROR_OKAY) {
        // Puts the class's own type back after a failed head read, so the object does not go on
        // carrying a type it cannot parse.
        type = ownType;
        return fail(buffer, start);
    }
    if (!readFields(buffer, start))
        return fail(buffer, start);
    // Bytes the declared size holds beyond the fixed fields are skipped when they are there.
    const int64_t used = buffer.GetPosition() - start;
    // With 16 bytes used and a declared size of 20 the cursor moves 4 bytes further. A size below
    // the bytes used, or one reaching beyond the buffer, leaves the cursor right after the fixed
    // fields without an error; the entry's Read then decides whether the position is acceptable.
    if (size > uint64_t(used) && size <= uint64_t(buffer.GetDataSize() - start))
        buffer.Seek(start + int64_t(size), 0);
    return ERROR_OKAY;
}

// The head goes first, then the fields from the subclass. writeFields has to put out exactly
// payloadSize() bytes, since the entry's size is summed from GetSize before anything checks the
// real output.
MovAtom::Error VideoSampleDescription::ChildAtom::Write(FileBuffer& buffer)
{
    if (MovAtom::Write(buffer) != ERROR_OKAY || !writeFields(buffer))
        return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

uint64_t VideoSampleDescription::ChildAtom::GetSize() const
{
    // The base class accounts for the head, the subclass for the rest: 'clap' adds 32 for its
    // eight 32-bit values, 'fiel' adds 2.
    return MovAtom::GetSize() + payloadSize();
}

void VideoSampleDescription::ChildAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    // The label given at construction opens and closes the block, and everything between is
    // printed one level deeper.
    printer.begin(level, label);
    MovAtom::PrintAtom(printer, level + 1);
    printFields(printer, level + 1);
    printer.end(level, label);
}

// ---------------------------------------------------------------------------------------------
// pasp

bool VideoSampleDescription::PixelAspectAtom::readFields(FileBuffer& buffer, int64_t)
{
    // Width comes first in the file. The && stops at the first failed read, so a truncated atom
    // can leave Width new and Height old.
    return readSigned(buffer, Width) && readSigned(buffer, Height);
}

bool VideoSampleDescription::PixelAspectAtom::writeFields(FileBuffer& buffer) const
{
    // The cast keeps the bit pattern, so a negative value survives a write and a later readSigned.
    return write32(buffer, uint32_t(Width)) && write32(buffer, uint32_t(Height));
}

void VideoSampleDescription::PixelAspectAtom::printFields(AtomPrinter& printer, unsigned level) const
{
    printer.line(level, "Width: %d", Width);
    printer.line(level, "Height: %d", Height);
}

MovAtom::Error VideoSampleDescription::PixelAspectAtom::GetSpacing(int32_t* width, int32_t* height) const
{
    // Either pointer may be null when the caller wants just one of the two values.
    if (width)
        *width = Width;
    if (height)
        *height = Height;
    return ERROR_OKAY;
}

MovAtom::Error VideoSampleDescription::PixelAspectAtom::SetSpacing(int32_t width, int32_t height)
{
    Width = width;
    Height = height;
    return ERROR_OKAY;
}

// ---------------------------------------------------------------------------------------------
// gama

bool VideoSampleDescription::GammaAtom::readFields(FileBuffer& buffer, int64_t)
{
    return readSigned(buffer, Gamma);
}

bool VideoSampleDescription::GammaAtom::writeFields(FileBuffer& buffer) const
{
    return write32(buffer, uint32_t(Gamma));
}

void VideoSampleDescription::GammaAtom::printFields(AtomPrinter& printer, unsigned level) const
{
    printer.line(level, "Gamma: %0.3f", fixedWholePart(Gamma, 65536));
}

MovAtom::Error VideoSampleDescription::GammaAtom::GetGamma(int32_t* out) const
{
    if (out)
        *out = Gamma;
    return ERROR_OKAY;
}

MovAtom::Error VideoSampleDescription::GammaAtom::SetGamma(int32_t value)
{
    // Stored without conversion: for a gamma of about 2.2 the caller passes 0x00023333, which is
    // 144179 / 65536.
    Gamma = value;
    return ERROR_OKAY;
}

// ---------------------------------------------------------------------------------------------
// colr

bool VideoSampleDescription::ColorAtom::parametric() const
{
    // Reading, writing and sizing all branch on this one test, so a new parsed type has to be
    // handled in all three at once.
    return ColorParamType == NCLC || ColorParamType == NCLX;
}

// Needs the atom's start because a raw payload has no length of its own; it is whatever the
// declared size leaves over.
bool VideoSampleDescription::ColorAtom::readFields(FileBuffer& buffer, int64_t start)
{
    if (!read32(buffer, ColorParamType))
        return false;
    // Drops the bytes of an earlier read, so an object read again as a parametric type holds no
    // old profile.
    RawPayload.clear();
    if (parametric()) {
        if (!read16(buffer, Primaries) || !read16(buffer, TransferFunction) || !read16(buffer, Matrix))
            return false;
        // For 'nclc' the first test already gives true and nothing more is read; for 'nclx' the
        // result depends on the extra byte.
        return ColorParamType != NCLX || read8(buffer, NclxReserved);
    }
    // Another type (an ICC profile): the rest of the declared atom, which must be there.
    const int64_t used = buffer.GetPosition() - start;
    // Both limits are checked before the subtraction and the resize: a size below the bytes used
    // would wrap to a huge count, and one beyond the buffer would allocate memory for data that is
    // not there.
    if (size < uint64_t(used) || size > uint64_t(buffer.GetDataSize() - start))
        return false;
    // With 12 bytes used so far and a declared size of 500, the payload is 488 bytes.
    const uint64_t rest = size - uint64_t(used);
    RawPayload.resize(size_t(rest));
    // An empty payload is valid and skips the read, as data() of an empty vector may be null.
    return rest == 0 || buffer.Read(RawPayload.data(), rest) == GenericBuffer::ERROR_OKAY;
}

bool VideoSampleDescription::ColorAtom::writeFields(FileBuffer& buffer) const
{
    if (!write32(buffer, ColorParamType))
        return false;
    // Mirrors the raw branch of readFields: the type, then the bytes unchanged, with no call at
    // all for an empty payload.
    if (!parametric())
        return RawPayload.empty() || buffer.Write(RawPayload.data(), RawPayload.size()) == GenericBuffer::ERROR_OKAY;
    if (!write16(buffer, Primaries) || !write16(buffer, TransferFunction) || !write16(buffer, Matrix))
        return false;
    return ColorParamType != NCLX || write8(buffer, NclxReserved);
}

uint64_t VideoSampleDescription::ColorAtom::payloadSize() const
{
    if (!parametric())
        return 4 + uint64_t(RawPayload.size());
    // The type takes 4 bytes and the three 16-bit numbers 6, which makes 10; 'nclx' adds its one
    // byte for 11.
    return ColorParamType == NCLX ? 11 : 10;
}

void VideoSampleDescription::ColorAtom::printFields(AtomPrinter& printer, unsigned level) const
{
    printer.indent(level);
    printer.text("ColorParamType: ");
    printFourCC(printer, ColorParamType);
    printer.text("\n");
    printer.line(level, "Primaries: %d", int(Primaries));
    printer.line(level, "TransferFunction: %d", int(TransferFunction));
    printer.line(level, "Matrix: %d", int(Matrix));
    if (ColorParamType == NCLX)
        printer.line(level, "nclx reserved byte: %d", int(NclxReserved));
}

MovAtom::Error VideoSampleDescription::ColorAtom::GetParameters(uint16_t* primaries, uint16_t* transfer, uint16_t* matrix,
                                                                uint16_t* fourth) const
{
    // Any of the four pointers may be null, and its value is then left out.
    if (primaries)
        *primaries = Primaries;
    if (transfer)
        *transfer = TransferFunction;
    if (matrix)
        *matrix = Matrix;
    if (fourth)
        *fourth = Unfilled;
    return ERROR_OKAY;
}

// ---------------------------------------------------------------------------------------------
// fiel

bool VideoSampleDescription::FieldsAtom::readFields(FileBuffer& buffer, int64_t)
{
    // Two single bytes, in this order; writeFields keeps the same order.
    return read8(buffer, Fields) && read8(buffer, Detail);
}

bool VideoSampleDescription::FieldsAtom::writeFields(FileBuffer& buffer) const
{
    return write8(buffer, Fields) && write8(buffer, Detail);
}

void VideoSampleDescription::FieldsAtom::printFields(AtomPrinter& printer, unsigned level) const
{
    printer.line(level, "Fields: %d", int(Fields));
    printer.line(level, "Detail: %d", int(Detail));
}

// ---------------------------------------------------------------------------------------------
// clap

bool VideoSampleDescription::ClearApertureAtom::readFields(FileBuffer& buffer, int64_t)
{
    // Each numerator is directly followed by its denominator. The values are taken as they come,
    // so a denominator of 0 is accepted here and anyone dividing must check for it.
    return readSigned(buffer, WidthN) && readSigned(buffer, WidthD) && readSigned(buffer, HeightN) &&
           readSigned(buffer, HeightD) && readSigned(buffer, HorizOffN) && readSigned(buffer, HorizOffD) &&
           readSigned(buffer, VertOffN) && readSigned(buffer, VertOffD);
}

bool VideoSampleDescription::ClearApertureAtom::writeFields(FileBuffer& buffer) const
{
    // The list has to stay in the order readFields uses; its eight values of 4 bytes are the 32
    // that payloadSize reports.
    for (int32_t v : {WidthN, WidthD, HeightN, HeightD, HorizOffN, HorizOffD, VertOffN, VertOffD})
        if (!write32(buffer, uint32_t(v)))
            return false;
    return true;
}

void VideoSampleDescription::ClearApertureAtom::printFields(AtomPrinter& printer, unsigned level) const
{
    printer.line(level, "Width N: %d / D: %d", WidthN, WidthD);
    printer.line(level, "Height N: %d / D: %d", HeightN, HeightD);
    printer.line(level, "HorizOff N: %d / D: %d", HorizOffN, HorizOffD);
    printer.line(level, "VertOff N: %d / D: %d", VertOffN, VertOffD);
}

MovAtom::Error VideoSampleDescription::ClearApertureAtom::SetApertureSize(int32_t width, int32_t height)
{
    // Denominators of 1 make the sizes whole: 1920 by 1080 is stored as 1920/1 and 1080/1,
    // whatever fractions were there before.
    WidthN = width;
    WidthD = 1;
    HeightN = height;
    HeightD = 1;
    return ERROR_OKAY;
}

// ---------------------------------------------------------------------------------------------
// The entry

namespace {

// Clones what a unique_ptr holds, since the pointer itself cannot be copied. An empty source gives
// an empty result, so absent children stay absent in the copy.
template <class T>
std::unique_ptr<T> duplicate(const std::unique_ptr<T>& source)
{
    return source ? std::unique_ptr<T>(new T(*source)) : std::unique_ptr<T>();
}

// Reads a child of class T into slot (a later one replaces an earlier one); a failed child
// leaves the slot empty.
template <class T>
MovAtom::Error readChild(FileBuffer& buffer, std::unique_ptr<T>& slot)
{
    // The earlier child is released before the new one is read, and the new one starts from the
    // defaults of T, so two children of one type never mix their values.
    slot.reset(new T);
    const MovAtom::Error e = slot->Read(buffer);
    if (e != MovAtom::ERROR_OKAY)
        slot.reset();
    return e;
}

// An absent child adds nothing to the entry's size, matching writeChild, which puts out nothing
// for it.
template <class T>
uint64_t sizeOf(const std::unique_ptr<T>& child)
{
    return child ? child->GetSize() : 0;
}

// An absent child counts as success, so it does not break the && chain in Write.
template <class T>
bool writeChild(FileBuffer& buffer, const std::unique_ptr<T>& child)
{
    return !child || child->Write(buffer) == MovAtom::ERROR_OKAY;
}

} // namespace

// Copies just the members this class declares; both callers copy the base part themselves. A
// member added to the class must be added here too, or copies silently keep its default or former
// value.
void VideoSampleDescription::copyFrom(const VideoSampleDescription& o)
{
    Version = o.Version;
    RevisionLevel = o.RevisionLevel;
    Vendor = o.Vendor;
    TemporalQuality = o.TemporalQuality;
    SpatialQuality = o.SpatialQuality;
    Width = o.Width;
    Height = o.Height;
    HorizontalResolution = o.HorizontalResolution;
    VerticalResolution = o.VerticalResolution;
    DataSize = o.DataSize;
    FrameCount = o.FrameCount;
    std::memcpy(CompressorName, o.CompressorName, sizeof CompressorName);
    Depth = o.Depth;
    ColorTableID = o.ColorTableID;
    PixelAspect = duplicate(o.PixelAspect);
    Gamma = duplicate(o.Gamma);
    Color = duplicate(o.Color);
    Fields = duplicate(o.Fields);
    ClearAperture = duplicate(o.ClearAperture);
    Avcc = duplicate(o.Avcc);
    Hvcc = duplicate(o.Hvcc);
    Stereo = duplicate(o.Stereo);
    Spherical = duplicate(o.Spherical);
    Unparsed = o.Unparsed;
}

// The base must be named in the initializer; without it the base part would be default-constructed
// and the entry head would not be copied.
VideoSampleDescription::VideoSampleDescription(const VideoSampleDescription& other) : SampleDescription(other)
{
    copyFrom(other);
}

VideoSampleDescription& VideoSampleDescription::operator=(const VideoSampleDescription& other)
{
    // Without this test a self-assignment would clear the children and then copy from the emptied
    // object.
    if (this != &other) {
        clearChildren();
        SampleDescription::operator=(other);
        copyFrom(other);
    }
    return *this;
}

// Empties the child slots and leaves the fixed fields alone. A new kind of child belongs here as
// well, or one from an earlier read would outlive the next.
void VideoSampleDescription::clearChildren()
{
    PixelAspect.reset();
    Gamma.reset();
    Color.reset();
    Fields.reset();
    ClearAperture.reset();
    Avcc.reset();
    Hvcc.reset();
    Stereo.reset();
    Spherical.reset();
    Unparsed.clear();
}

uint64_t VideoSampleDescription::GetSize() const
{
    // The 86 bytes are the entry head of 16 plus the 70 bytes of fixed fields. One child of 16
    // bytes, for example, makes the total 102.
    uint64_t total = 86 + sizeOf(PixelAspect) + sizeOf(Gamma) + sizeOf(Color) + sizeOf(Fields) + sizeOf(ClearAperture) +
                     sizeOf(Avcc) + sizeOf(Hvcc) + sizeOf(Stereo) + sizeOf(Spherical);
    for (const auto& child : Unparsed)
        total += child.second.GetSize();
    return total;
}

MovAtom::Error VideoSampleDescription::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    // A refusal puts the cursor back at the entry's start, so the caller can go on from a known
    // position. The members are not rolled back and may hold a partly read entry.
    auto refuse = [&buffer, start]() {
        buffer.Seek(start, 0);
        return MovAtom::ERROR_ATOM_READ_FAILED;
    };
    // Size is filled in by the base Read, so it is tested after that call. It must cover the fixed
    // part and end inside the buffer, which lets the loop below rely on the end it computes.
    if (SampleDescription::Read(buffer) != MovAtom::ERROR_OKAY || Size < 86 || int64_t(Size) > buffer.GetDataSize() - start)
        return refuse();
    // Read unsigned because read16 fills a uint16_t; the member is signed.
    uint16_t colorTable = 0;
    // The sequence is the file layout, 70 bytes in all, and Write repeats it. The first failing
    // read stops the chain.
    const bool ok = read16(buffer, Version) && read16(buffer, RevisionLevel) && read32(buffer, Vendor) &&
                    read32(buffer, TemporalQuality) && read32(buffer, SpatialQuality) && read16(buffer, Width) &&
                    read16(buffer, Height) && read32(buffer, HorizontalResolution) && read32(buffer, VerticalResolution) &&
                    read32(buffer, DataSize) && read16(buffer, FrameCount) &&
                    buffer.Read(CompressorName, 32) == GenericBuffer::ERROR_OKAY && read16(buffer, Depth) &&
                    read16(buffer, colorTable);
    if (!ok)
        return refuse();
    // 0xFFFF becomes -1 here, the same value as the member's default.
    ColorTableID = int16_t(colorTable);
    // Needed when an object is read a second time: old children would otherwise stay, and an old
    // unparsed one would even win, as emplace below does not replace an existing key.
    clearChildren();
    const int64_t end = start + int64_t(Size);
    // Runs until the children have used up the declared Size; an entry of exactly 86 bytes has
    // none and skips the loop.
    while (uint64_t(buffer.GetPosition() - start) < uint64_t(Size)) {
        MovAtom::Error e = MovAtom::ERROR_OKAY;
        // The type selects the class, and that class then reads the child from its head on. For a
        // type listed here the last child of several is kept.
        switch (buffer.PeekAtomType()) {
        case fourCC('p', 'a', 's', 'p'):
            e = readChild(buffer, PixelAspect);
            break;
        case fourCC('g', 'a', 'm', 'a'):
            e = readChild(buffer, Gamma);
            break;
        case fourCC('c', 'o', 'l', 'r'):
            e = readChild(buffer, Color);
            break;
        case fourCC('f', 'i', 'e', 'l'):
            e = readChild(buffer, Fields);
            break;
        case fourCC('c', 'l', 'a', 'p'):
            e = readChild(buffer, ClearAperture);
            break;
        case fourCC('a', 'v', 'c', 'C'):
            e = readChild(buffer, Avcc);
            break;
        case fourCC('h', 'v', 'c', 'C'):
            e = readChild(buffer, Hvcc);
            break;
        case fourCC('s', 't', '3', 'd'):
            e = readChild(buffer, Stereo);
            break;
        case fourCC('s', 'v', '3', 'd'):
            e = readChild(buffer, Spherical);
            break;
        default: {
            UnparsedAtom other;
            e = other.Read(buffer);
            // A child of size zero gives no next position to go to, so it ends the list: the rest
            // of the entry is skipped and the entry is accepted with the children read so far.
            if (e == MovAtom::ERROR_ZERO_SIZE_ATOM)
                return buffer.Seek(end, 0) == GenericBuffer::ERROR_OKAY ? MovAtom::ERROR_OKAY : refuse();
            if (e == MovAtom::ERROR_OKAY)
                Unparsed.emplace(other.GetType(), other); // the first of a type stays
            break;
        }
        }
        // A ChildAtom checks its size against the whole buffer, not against this entry, so the
        // overrun is caught here. In an entry ending at offset 220, a child that leaves the cursor
        // at 224 is refused.
        if (e != MovAtom::ERROR_OKAY || buffer.GetPosition() > end)
            return refuse();
    }
    return buffer.Seek(end, 0) == GenericBuffer::ERROR_OKAY ? MovAtom::ERROR_OKAY : refuse();
}

// Writes the fields in the order Read expects. On a failure it does not move the cursor back, so
// bytes already written stay in the buffer.
MovAtom::Error VideoSampleDescription::Write(FileBuffer& buffer)
{
    bool ok = SampleDescription::Write(buffer) == MovAtom::ERROR_OKAY && write16(buffer, Version) &&
              write16(buffer, RevisionLevel) && write32(buffer, Vendor) && write32(buffer, TemporalQuality) &&
              write32(buffer, SpatialQuality) && write16(buffer, Width) && write16(buffer, Height) &&
              write32(buffer, HorizontalResolution) && write32(buffer, VerticalResolution) && write32(buffer, DataSize) &&
              write16(buffer, FrameCount) && buffer.Write(CompressorName, 32) == GenericBuffer::ERROR_OKAY &&
              write16(buffer, Depth) && write16(buffer, uint16_t(ColorTableID));
    // This order differs from the one in GetSize and PrintEntry, which is harmless for reading,
    // since Read finds children by type.
    ok = ok && writeChild(buffer, Gamma) && writeChild(buffer, Color) && writeChild(buffer, Fields) &&
         writeChild(buffer, PixelAspect) && writeChild(buffer, ClearAperture) && writeChild(buffer, Avcc) &&
         writeChild(buffer, Hvcc) && writeChild(buffer, Stereo) && writeChild(buffer, Spherical);
    // Once ok is false the remaining children are passed over without a write.
    for (auto& child : Unparsed)
        ok = ok && child.second.Write(buffer) == MovAtom::ERROR_OKAY;
    return ok ? MovAtom::ERROR_OKAY : MovAtom::ERROR_ATOM_WRITE_FAILED;
}

void VideoSampleDescription::PrintEntry(AtomPrinter& printer, unsigned n) const
{
    printer.begin(n, "VideoSampleDescription");
    SampleDescription::PrintEntry(printer, n);
    printer.line(n + 1, "Version: %d", int(Version));
    printer.line(n + 1, "RevisionLevel: %d", int(RevisionLevel));
    printer.indent(n + 1);
    printer.text("Vendor: ");
    printFourCC(printer, Vendor);
    printer.text("\n");
    printer.line(n + 1, "TemporalQuality: %d", int(TemporalQuality));
    printer.line(n + 1, "SpatialQuality: %d", int(SpatialQuality));
    printer.line(n + 1, "Width: %d", int(Width));
    printer.line(n + 1, "Height: %d", int(Height));
    printer.line(n + 1, "HorizontalResolution: %f", double(HorizontalResolution / 65536u));
    printer.line(n + 1, "VerticalResolution: %f", double(VerticalResolution / 65536u));
    printer.line(n + 1, "DataSize: %d", int(DataSize));
    printer.line(n + 1, "FrameCount: %d", int(FrameCount));
    printer.indent(n + 1);
    printer.text("CompressorName: ");
    // To standard output all 31 bytes; into a string up to the first zero byte.
    for (int i = 1; i < 32; ++i) {
        // Byte 0 is the length and is not printed, which is why the loop starts at 1. The length
        // itself is not used to end the text.
        if (printer.toString() && CompressorName[i] == 0)
            break;
        printer.character(CompressorName[i]);
    }
    printer.text("\n");
    printer.line(n + 1, "Depth: %d", int(Depth));
    printer.line(n + 1, "ColorTableID: %d", int(ColorTableID));
    // Holds the children that print to either kind of output; the stereo and spherical ones depend
    // on the printer and follow separately.
    const MovAtom* children[] = {PixelAspect.get(), Gamma.get(), Color.get(), Fields.get(), ClearAperture.get(), Avcc.get(), Hvcc.get()};
    for (const MovAtom* child : children)
        if (child)
            child->PrintAtom(printer, n + 1);
    // The stereo and spherical atoms print to standard output only.
    if (Stereo && !printer.toString())
        Stereo->PrintAtom(printer, n + 1);
    if (Spherical && !printer.toString())
        Spherical->PrintAtom(printer, n + 1);
    for (const auto& child : Unparsed)
        child.second.PrintAtom(printer, n + 1);
    printer.end(n, "VideoSampleDescription");
}

} // namespace MovParserLib
} // namespace Vexan
