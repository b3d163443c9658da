#include "tables/VideoSampleDescription.h"

namespace Vexan {
namespace MovParserLib {

using namespace AtomIO;

namespace {
constexpr uint32_t NCLC = fourCC('n', 'c', 'l', 'c');
constexpr uint32_t NCLX = fourCC('n', 'c', 'l', 'x');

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
    const int64_t start = buffer.GetPosition();
    const uint32_t ownType = type;
    if (MovAtom::ReadTyped(buffer, ownType) != ERROR_OKAY) {
        type = ownType;
        return fail(buffer, start);
    }
    if (!readFields(buffer, start))
        return fail(buffer, start);
    // Bytes the declared size holds beyond the fixed fields are skipped when they are there.
    const int64_t used = buffer.GetPosition() - start;
    if (size > uint64_t(used) && size <= uint64_t(buffer.GetDataSize() - start))
        buffer.Seek(start + int64_t(size), 0);
    return ERROR_OKAY;
}

MovAtom::Error VideoSampleDescription::ChildAtom::Write(FileBuffer& buffer)
{
    if (MovAtom::Write(buffer) != ERROR_OKAY || !writeFields(buffer))
        return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

uint64_t VideoSampleDescription::ChildAtom::GetSize() const
{
    return MovAtom::GetSize() + payloadSize();
}

void VideoSampleDescription::ChildAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, label);
    MovAtom::PrintAtom(printer, level + 1);
    printFields(printer, level + 1);
    printer.end(level, label);
}

// ---------------------------------------------------------------------------------------------
// pasp

bool VideoSampleDescription::PixelAspectAtom::readFields(FileBuffer& buffer, int64_t)
{
    return readSigned(buffer, Width) && readSigned(buffer, Height);
}

bool VideoSampleDescription::PixelAspectAtom::writeFields(FileBuffer& buffer) const
{
    return write32(buffer, uint32_t(Width)) && write32(buffer, uint32_t(Height));
}

void VideoSampleDescription::PixelAspectAtom::printFields(AtomPrinter& printer, unsigned level) const
{
    printer.line(level, "Width: %d", Width);
    printer.line(level, "Height: %d", Height);
}

MovAtom::Error VideoSampleDescription::PixelAspectAtom::GetSpacing(int32_t* width, int32_t* height) const
{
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
    Gamma = value;
    return ERROR_OKAY;
}

// ---------------------------------------------------------------------------------------------
// colr

bool VideoSampleDescription::ColorAtom::parametric() const
{
    return ColorParamType == NCLC || ColorParamType == NCLX;
}

bool VideoSampleDescription::ColorAtom::readFields(FileBuffer& buffer, int64_t start)
{
    if (!read32(buffer, ColorParamType))
        return false;
    RawPayload.clear();
    if (parametric()) {
        if (!read16(buffer, Primaries) || !read16(buffer, TransferFunction) || !read16(buffer, Matrix))
            return false;
        return ColorParamType != NCLX || read8(buffer, NclxReserved);
    }
    // Another type (an ICC profile): the rest of the declared atom, which must be there.
    const int64_t used = buffer.GetPosition() - start;
    if (size < uint64_t(used) || size > uint64_t(buffer.GetDataSize() - start))
        return false;
    const uint64_t rest = size - uint64_t(used);
    RawPayload.resize(size_t(rest));
    return rest == 0 || buffer.Read(RawPayload.data(), rest) == GenericBuffer::ERROR_OKAY;
}

bool VideoSampleDescription::ColorAtom::writeFields(FileBuffer& buffer) const
{
    if (!write32(buffer, ColorParamType))
        return false;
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
    return readSigned(buffer, WidthN) && readSigned(buffer, WidthD) && readSigned(buffer, HeightN) &&
           readSigned(buffer, HeightD) && readSigned(buffer, HorizOffN) && readSigned(buffer, HorizOffD) &&
           readSigned(buffer, VertOffN) && readSigned(buffer, VertOffD);
}

bool VideoSampleDescription::ClearApertureAtom::writeFields(FileBuffer& buffer) const
{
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
    WidthN = width;
    WidthD = 1;
    HeightN = height;
    HeightD = 1;
    return ERROR_OKAY;
}

} // namespace MovParserLib
} // namespace Vexan
