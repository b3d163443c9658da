/*
 * Moves the media information header atoms between a FileBuffer and memory, and copies and prints
 * them. The Read methods share one pattern: note the start position, read the header, check with
 * fitsBuffer that the atom fits, take the fields in file order, then go to the atom's end; a
 * failure at any step is returned through fail with that start. The Write methods emit the same
 * fields in the same order, so the two must be changed together. BaseMediaInformationHeaderAtom is
 * the outermost container: it holds a base info atom by value and owns up to two optional handler
 * children, one of which wraps the timecode text settings. Only TimeCodeMediaInformationAtom
 * manages raw memory, for its font name.
 */
#include "atoms/MediaInformationHeaderAtoms.h"

#include <cstring>
#include <new>

namespace Vexan {
namespace MovParserLib {

using namespace AtomIO;

namespace {

// Reads n consecutive 16-bit values into v, which must have room for them. It stops at the first
// failure, so the elements before that one already hold new values when it returns false.
bool read16s(FileBuffer& b, uint16_t* v, int n)
{
    for (int i = 0; i < n; ++i)
        if (!read16(b, v[i]))
            return false;
    return true;
}

// Counterpart of read16s. Values written before a failure stay in the buffer; nothing is rolled
// back here.
bool write16s(FileBuffer& b, const uint16_t* v, int n)
{
    for (int i = 0; i < n; ++i)
        if (!write16(b, v[i]))
            return false;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// vmhd, smhd, gmin

MovAtom::Error VideoMediaInformationHeaderAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    // The short-circuit chain is the file layout: the header, then 2 bytes of graphics mode and 3
    // x 2 bytes of colour. Reordering the operands would change which bytes land in which field.
    // The reads go straight into the members, so a failed Read can leave this object partly
    // overwritten. seekToEnd comes last, so that payload bytes beyond the known fields are passed
    // over and the next atom is read from its proper start.
    if (MovFullAtom::ReadTyped(buffer, type) != ERROR_OKAY || !fitsBuffer(buffer, start) ||
        !read16(buffer, graphicsMode) || !read16s(buffer, opColor, 3) || seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

MovAtom::Error VideoMediaInformationHeaderAtom::Write(FileBuffer& buffer)
{
    if (MovFullAtom::Write(buffer) != ERROR_OKAY || !write16(buffer, graphicsMode) || !write16s(buffer, opColor, 3))
        return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

void VideoMediaInformationHeaderAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "VideoMediaInformationHeaderAtom");
    MovFullAtom::PrintAtom(printer, level + 1);
    printer.line(level + 1, "GraphicsMode: %d", int(graphicsMode));
    printer.line(level + 1, "OpColor: %d %d %d", int(opColor[0]), int(opColor[1]), int(opColor[2]));
    printer.end(level, "VideoMediaInformationHeaderAtom");
}

MovAtom::Error SoundMediaInformationHeaderAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    // The payload is two 16-bit values. The reserved one is kept rather than dropped, so that
    // Write puts back what was read.
    if (MovFullAtom::ReadTyped(buffer, type) != ERROR_OKAY || !fitsBuffer(buffer, start) || !read16(buffer, balance) ||
        !read16(buffer, reserved) || seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

MovAtom::Error SoundMediaInformationHeaderAtom::Write(FileBuffer& buffer)
{
    if (MovFullAtom::Write(buffer) != ERROR_OKAY || !write16(buffer, balance) || !write16(buffer, reserved))
        return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

void SoundMediaInformationHeaderAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "SoundMediaInformationHeaderAtom");
    MovFullAtom::PrintAtom(printer, level + 1);
    printer.line(level + 1, "Balance: %d", int(balance));
    printer.line(level + 1, "Reserved: %d", int(reserved));
    printer.end(level, "SoundMediaInformationHeaderAtom");
}

MovAtom::Error BaseMediaInfoAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    // The payload joins the fields of the video header and those of the sound header, in that
    // order: 2 + 6 + 2 + 2 = 12 bytes.
    if (MovFullAtom::ReadTyped(buffer, type) != ERROR_OKAY || !fitsBuffer(buffer, start) ||
        !read16(buffer, graphicsMode) || !read16s(buffer, opColor, 3) || !read16(buffer, balance) ||
        !read16(buffer, reserved) || seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

MovAtom::Error BaseMediaInfoAtom::Write(FileBuffer& buffer)
{
    if (MovFullAtom::Write(buffer) != ERROR_OKAY || !write16(buffer, graphicsMode) || !write16s(buffer, opColor, 3) ||
        !write16(buffer, balance) || !write16(buffer, reserved))
        return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

void BaseMediaInfoAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "BaseMediaInfoAtom");
    MovFullAtom::PrintAtom(printer, level + 1);
    printer.line(level + 1, "GraphicsMode: %d", int(graphicsMode));
    printer.line(level + 1, "OpColor: %d %d %d", int(opColor[0]), int(opColor[1]), int(opColor[2]));
    printer.line(level + 1, "Balance: %d", int(balance));
    printer.line(level + 1, "Reserved: %d", int(reserved));
    printer.end(level, "BaseMediaInfoAtom");
}

// ---------------------------------------------------------------------------------------------
// tcmi

TimeCodeMediaInformationAtom::TimeCodeMediaInformationAtom() : MovFullAtom(0, fourCC('t', 'c', 'm', 'i'), 0, 0, 0, 1)
{
    // A length-prefixed string: the first byte, 7, counts the letters that follow, so 8 bytes are
    // stored in all. The array has no terminating zero; setName adds one.
    static const uint8_t courier[] = {7, 'C', 'o', 'u', 'r', 'i', 'e', 'r'};
    setName(courier, sizeof courier);
}

TimeCodeMediaInformationAtom::TimeCodeMediaInformationAtom(const TimeCodeMediaInformationAtom& other)
    : MovFullAtom(other), textFont(other.textFont), textFace(other.textFace), textSize(other.textSize),
      reserved(other.reserved)
{
    // The arrays are copied here because they cannot be copied by name in the initializer list.
    // The font name needs a buffer of its own, since the destructor deletes it; sharing the
    // pointer would free it twice.
    std::memcpy(textColor, other.textColor, sizeof textColor);
    std::memcpy(backgroundColor, other.backgroundColor, sizeof backgroundColor);
    setName(other.fontName, other.fontNameLength);
}

TimeCodeMediaInformationAtom& TimeCodeMediaInformationAtom::operator=(const TimeCodeMediaInformationAtom& other)
{
    // The self-assignment test is essential: setName deletes the current name before copying, so
    // assigning an object to itself would otherwise copy from freed memory.
    if (this != &other) {
        MovFullAtom::operator=(other);
        textFont = other.textFont;
        textFace = other.textFace;
        textSize = other.textSize;
        reserved = other.reserved;
        std::memcpy(textColor, other.textColor, sizeof textColor);
        std::memcpy(backgroundColor, other.backgroundColor, sizeof backgroundColor);
        setName(other.fontName, other.fontNameLength);
    }
    return *this;
}

TimeCodeMediaInformationAtom::~TimeCodeMediaInformationAtom()
{
    delete[] fontName;
}

// Replaces the owned name with a copy of the given bytes, or clears it when bytes is null or
// length is 0. The bytes must not point into the current fontName, which is deleted first. If
// allocation fails the atom is left without a name and the caller gets no error. fontName and
// fontNameLength change together: null goes with 0.
void TimeCodeMediaInformationAtom::setName(const uint8_t* bytes, uint32_t length)
{
    delete[] fontName;
    fontName = nullptr;
    fontNameLength = 0;
    if (!bytes || length == 0)
        return;
    fontName = new (std::nothrow) uint8_t[size_t(length) + 1];
    if (!fontName)
        return;
    std::memcpy(fontName, bytes, length);
    // The extra byte past the counted length ends the string for strlen in writtenNameLength; it
    // is not part of fontNameLength.
    fontName[length] = 0;
    fontNameLength = length;
}

// Counts the stored bytes up to the first zero, including the leading length byte, so the default
// name gives 8. Zero padding read from a file is thus left out: 8 name bytes followed by 2 zeros
// have a fontNameLength of 10 but a written length of 8. GetSize and Write both rely on this
// count, which keeps the declared size in step with the bytes emitted.
uint32_t TimeCodeMediaInformationAtom::writtenNameLength() const
{
    if (!fontName)
        return 0;
    return uint32_t(std::strlen(reinterpret_cast<const char*>(fontName)));
}

MovAtom::Error TimeCodeMediaInformationAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    if (MovFullAtom::ReadTyped(buffer, type) != ERROR_OKAY || !fitsBuffer(buffer, start) ||
        !read16(buffer, textFont) || !read16(buffer, textFace) || !read16(buffer, textSize) ||
        !read16(buffer, reserved) || !read16s(buffer, textColor, 3) || !read16s(buffer, backgroundColor, 3))
        return fail(buffer, start);
    // Frees the old name before the allocation below assigns fontName directly, which would
    // otherwise leak it. It also leaves the atom nameless when no bytes follow the fixed fields.
    setName(nullptr, 0);
    // The name has no size field of its own beyond its length byte, so it is taken to be whatever
    // the atom has left. With a 12-byte full atom header and 20 bytes of fields, an atom of 40
    // bytes leaves 8, just enough for the default name.
    const int64_t left = start + int64_t(size) - buffer.GetPosition();
    if (left > 0) {
        // The name must lie inside the buffer and fit a 32-bit count.
        if (uint64_t(left) > 0xFFFFFFFFull || left > buffer.GetRemaining())
            return fail(buffer, start);
        // The trailing parentheses zero the whole block, which supplies the terminator in the
        // extra byte. The name is not passed through setName here, because that would hide an
        // allocation failure that has to make the Read fail.
        fontName = new (std::nothrow) uint8_t[size_t(left) + 1]();
        if (!fontName || buffer.Read(fontName, uint64_t(left)) != GenericBuffer::ERROR_OKAY) {
            setName(nullptr, 0);
            return fail(buffer, start);
        }
        fontNameLength = uint32_t(left);
    }
    if (seekToEnd(buffer, start) != ERROR_OKAY) {
        setName(nullptr, 0);
        return fail(buffer, start);
    }
    return ERROR_OKAY;
}

uint64_t TimeCodeMediaInformationAtom::GetSize() const
{
    // The 20 bytes are four 16-bit fields and two colours of three 16-bit values each: 8 + 6 + 6.
    // This must match what Write emits.
    return MovFullAtom::GetSize() + 20 + writtenNameLength();
}

MovAtom::Error TimeCodeMediaInformationAtom::Write(FileBuffer& buffer)
{
    if (MovFullAtom::Write(buffer) != ERROR_OKAY || !write16(buffer, textFont) || !write16(buffer, textFace) ||
        !write16(buffer, textSize) || !write16(buffer, reserved) || !write16s(buffer, textColor, 3) ||
        !write16s(buffer, backgroundColor, 3))
        return ERROR_ATOM_WRITE_FAILED;
    const uint32_t n = writtenNameLength();
    if (n && buffer.Write(fontName, n) != GenericBuffer::ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

void TimeCodeMediaInformationAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "TimeCodeMediaInformationAtom");
    MovFullAtom::PrintAtom(printer, level + 1);
    const unsigned n = level + 1;
    printer.line(n, "TextFont: %d", int(textFont));
    printer.line(n, "TextFace: %d", int(textFace));
    printer.line(n, "TextSize: %d", int(textSize));
    printer.line(n, "TextColor: %d %d %d", int(textColor[0]), int(textColor[1]), int(textColor[2]));
    printer.line(n, "BackgroundColor: %d %d %d", int(backgroundColor[0]), int(backgroundColor[1]), int(backgroundColor[2]));
    if (fontName) {
        // As many characters as the length byte gives, within the bytes held.
        const uint32_t count = fontNameLength > 0 ? std::min<uint32_t>(fontName[0], fontNameLength - 1) : 0;
        // Printing starts one byte in, past the length byte. The precision keeps the output within
        // the held bytes even if that length is too large: with a first byte of 200 and 3 bytes
        // held, count is 2. The test for a zero fontNameLength keeps the unsigned subtraction from
        // wrapping.
        printer.line(n, "Name: %.*s", int(count), reinterpret_cast<const char*>(fontName + 1));
    }
    printer.end(level, "TimeCodeMediaInformationAtom");
}

// ---------------------------------------------------------------------------------------------
// tmcd, vxmd

MovAtom::Error TimeCodeMediaHandlerAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    // The timecode information is read directly after the header, without a search, so it must be
    // the first child. Anything behind it is skipped by seekToEnd.
    if (MovAtom::ReadTyped(buffer, type) != ERROR_OKAY || !fitsBuffer(buffer, start) || info.Read(buffer) != ERROR_OKAY ||
        seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

MovAtom::Error TimeCodeMediaHandlerAtom::Write(FileBuffer& buffer)
{
    if (MovAtom::Write(buffer) != ERROR_OKAY || info.Write(buffer) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

void TimeCodeMediaHandlerAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "TimeCodeMediaHandlerAtom");
    MovAtom::PrintAtom(printer, level + 1);
    info.PrintAtom(printer, level + 1);
    printer.end(level, "TimeCodeMediaHandlerAtom");
}

MovAtom::Error VXMFHandlerAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    if (MovAtom::ReadTyped(buffer, type) != ERROR_OKAY || !fitsBuffer(buffer, start) || !read32(buffer, reserved) ||
        seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

MovAtom::Error VXMFHandlerAtom::Write(FileBuffer& buffer)
{
    if (MovAtom::Write(buffer) != ERROR_OKAY || !write32(buffer, reserved))
        return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

void VXMFHandlerAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "VXMFHandlerAtom");
    MovAtom::PrintAtom(printer, level + 1);
    printer.line(level + 1, printer.toString() ? "reserved: %d" : "resered: %d", int(reserved));
    printer.end(level, "VXMFHandlerAtom");
}

// ---------------------------------------------------------------------------------------------
// gmhd

BaseMediaInformationHeaderAtom::BaseMediaInformationHeaderAtom(const BaseMediaInformationHeaderAtom& other)
    : MovAtom(other), baseInfo(other.baseInfo)
{
    // The children are held by unique_ptr, so each one present is cloned; the copy shares nothing
    // with the source, and an absent child stays null.
    if (other.timeCode)
        timeCode = std::make_unique<TimeCodeMediaHandlerAtom>(*other.timeCode);
    if (other.telemetry)
        telemetry = std::make_unique<VXMFHandlerAtom>(*other.telemetry);
}

BaseMediaInformationHeaderAtom& BaseMediaInformationHeaderAtom::operator=(const BaseMediaInformationHeaderAtom& other)
{
    if (this != &other) {
        MovAtom::operator=(other);
        baseInfo = other.baseInfo;
        // The clone is complete before the assignment releases the old child. A child missing from
        // the source removes the one held here.
        timeCode = other.timeCode ? std::make_unique<TimeCodeMediaHandlerAtom>(*other.timeCode) : nullptr;
        telemetry = other.telemetry ? std::make_unique<VXMFHandlerAtom>(*other.telemetry) : nullptr;
    }
    return *this;
}

MovAtom::Error BaseMediaInformationHeaderAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    if (MovAtom::ReadTyped(buffer, type) != ERROR_OKAY || !fitsBuffer(buffer, start))
        return fail(buffer, start);
    const int64_t payload = buffer.GetPosition();
    // The number of payload bytes, found by subtracting the header length actually consumed. It
    // bounds both searches below, so that a matching type in a following atom is not taken for a
    // child of this one.
    const uint64_t limit = size - uint64_t(payload - start);
    // The base info is mandatory and must stand first in the payload, as it is read in place. The
    // two handlers are optional and are searched for, so their order does not matter.
    if (baseInfo.Read(buffer) != ERROR_OKAY)
        return fail(buffer, start);
    // Drops children from an earlier Read, so that one missing from this file does not survive. It
    // happens before the searches, so a later failure leaves the old children gone.
    timeCode.reset();
    telemetry.reset();
    buffer.Seek(payload, 0);
    if (limit > 0 && buffer.FindAtom(fourCC('t', 'm', 'c', 'd'), limit) == ERROR_OKAY) {
        // The child is read through a local pointer and becomes a member only once its Read has
        // succeeded, so timeCode never holds a half-read atom.
        auto child = std::make_unique<TimeCodeMediaHandlerAtom>();
        if (child->Read(buffer) != ERROR_OKAY)
            return fail(buffer, start);
        timeCode = std::move(child);
    }
    // The search goes back to the payload start because the previous search and read have moved
    // the position; without this, a telemetry atom stored ahead of the timecode atom would be
    // missed.
    buffer.Seek(payload, 0);
    if (limit > 0 && buffer.FindAtom(fourCC('v', 'x', 'm', 'd'), limit) == ERROR_OKAY) {
        auto child = std::make_unique<VXMFHandlerAtom>();
        if (child->Read(buffer) != ERROR_OKAY)
            return fail(buffer, start);
        telemetry = std::move(child);
    }
    if (seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

MovAtom::Error BaseMediaInformationHeaderAtom::Write(FileBuffer& buffer)
{
    // The base info goes first because Read expects it there. The optional children follow only
    // when present, under the same conditions that GetSize uses to count them.
    if (MovAtom::Write(buffer) != ERROR_OKAY || baseInfo.Write(buffer) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    if (timeCode && timeCode->Write(buffer) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    if (telemetry && telemetry->Write(buffer) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

uint64_t BaseMediaInformationHeaderAtom::GetSize() const
{
    return MovAtom::GetSize() + baseInfo.GetSize() + (timeCode ? timeCode->GetSize() : 0) +
           (telemetry ? telemetry->GetSize() : 0);
}

void BaseMediaInformationHeaderAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "BaseMediaInformationHeaderAtom");
    MovAtom::PrintAtom(printer, level + 1);
    baseInfo.PrintAtom(printer, level + 1);
    if (timeCode)
        timeCode->PrintAtom(printer, level + 1);
    if (telemetry)
        telemetry->PrintAtom(printer, level + 1);
    printer.end(level, "BaseMediaInformationHeaderAtom");
}

MovAtom::Error BaseMediaInformationHeaderAtom::AddTimeCodeHandler()
{
    // An existing handler is never replaced: a second call returns ERROR_INVALID_OP and leaves it
    // as it was. The nothrow allocation turns lack of memory for the atom object into
    // ERROR_MEM_ALLOC, where the make_unique calls in Read and the copies would throw.
    if (timeCode)
        return ERROR_INVALID_OP;
    timeCode.reset(new (std::nothrow) TimeCodeMediaHandlerAtom());
    return timeCode ? ERROR_OKAY : ERROR_MEM_ALLOC;
}

MovAtom::Error BaseMediaInformationHeaderAtom::AddVXMFHandler()
{
    // Same contract as AddTimeCodeHandler. The two handlers are independent, so both may be added
    // to one header.
    if (telemetry)
        return ERROR_INVALID_OP;
    telemetry.reset(new (std::nothrow) VXMFHandlerAtom());
    return telemetry ? ERROR_OKAY : ERROR_MEM_ALLOC;
}

} // namespace MovParserLib
} // namespace Vexan
