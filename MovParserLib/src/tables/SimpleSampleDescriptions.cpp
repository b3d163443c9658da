/*
 * Reads, writes, sizes, copies and prints three kinds of sample entry: text, camera metadata and
 * timecode. Each entry's Read lets the base class take the common head, checks Size against the
 * buffer, takes its own fields in file order and ends by seeking to start + Size, so the next
 * entry begins at the right place even if bytes were left unread. A failure rewinds to the entry's
 * start. Write puts the fields back in the order Read took them, and GetSize has to count the same
 * bytes. The timecode entry also owns an optional NameAtom, handled after its fixed fields.
 */
#include "tables/SimpleSampleDescriptions.h"

#include <cstring>
#include <new>

namespace Vexan {
namespace MovParserLib {

using namespace AtomIO;

namespace {

// The entry that starts at start with the Size just read must lie in the buffer and hold at
// least its fixed bytes.
bool entryFits(const FileBuffer& buffer, int64_t start, uint32_t entrySize, uint64_t fixed)
{
    // Size is compared with the bytes left after start, not with the whole buffer. With 150 bytes
    // of data and start at 100, an entry of 59 bytes is refused because 50 remain.
    return entrySize >= fixed && int64_t(entrySize) <= buffer.GetDataSize() - start;
}

// Rewinds the buffer only: fields of the entry that were already read keep their new values. The
// result of the Seek is dropped because the answer is an error either way.
MovAtom::Error failed(FileBuffer& buffer, int64_t start)
{
    buffer.Seek(start, 0);
    return MovAtom::ERROR_ATOM_READ_FAILED;
}

// Goes through an unsigned local, so v keeps its old value when the read fails. The bits are kept
// as they are: 0xFFFFFFFF becomes -1.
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
// Text

uint64_t TextSampleDescription::GetSize() const
{
    // 16 bytes of common head, then 43 of own fields: 4 + 4 + 6 + 8 + 8 + 2 + 2 + 1 + 2 + 6. The
    // name counts up to its first zero byte, as in Write; using textName.size() here would make
    // the two disagree for a tail with zeros in it.
    return 16 + 43 + (hasName ? std::strlen(textName.c_str()) : 0);
}

MovAtom::Error TextSampleDescription::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    // Size is filled by the base Read, so the check has to come after it. An entry below 59 bytes
    // is refused before its own fields are touched.
    if (SampleDescription::Read(buffer) != MovAtom::ERROR_OKAY || !entryFits(buffer, start, Size, 16 + 43))
        return failed(buffer, start);
    // The reads follow the file layout, and their order must not change. Once one fails, ok stays
    // false and the short circuit stops the later ones from moving the position further.
    bool ok = read32(buffer, DisplayFlags) && readSigned(buffer, TextJustificiation);
    for (uint16_t& c : BackgroundColor)
        ok = ok && read16(buffer, c);
    for (uint16_t& c : DefaultTextBox)
        ok = ok && read16(buffer, c);
    ok = ok && read64(buffer, Reserved0) && read16(buffer, FontNumber) && read16(buffer, FontFace) && read8(buffer, Reserved1) &&
         read16(buffer, Reserved2);
    for (uint16_t& c : ForegroundColor)
        ok = ok && read16(buffer, c);
    if (!ok)
        return failed(buffer, start);
    // The old name goes first, so an entry that is read again and has no tail reports no name.
    textName.clear();
    hasName = false;
    // What the fixed fields leave of the entry is the name. A Size of 70 leaves 70 - 59 = 11
    // bytes.
    const int64_t rest = start + int64_t(Size) - buffer.GetPosition();
    if (rest > 0) {
        // The string is given its full length first because Read fills its storage in place.
        textName.assign(size_t(rest), '\0');
        if (buffer.Read(&textName[0], uint64_t(rest)) != GenericBuffer::ERROR_OKAY)
            return failed(buffer, start);
        // Set once the whole tail has arrived, so a failed read leaves GetTextName answering null.
        hasName = true;
    }
    return buffer.Seek(start + int64_t(Size), 0) == GenericBuffer::ERROR_OKAY ? MovAtom::ERROR_OKAY : failed(buffer, start);
}

// Mirrors Read field by field; a field added to one must be added to the other and to the 43 in
// GetSize.
MovAtom::Error TextSampleDescription::Write(FileBuffer& buffer)
{
    bool ok = SampleDescription::Write(buffer) == MovAtom::ERROR_OKAY && write32(buffer, DisplayFlags) &&
              write32(buffer, uint32_t(TextJustificiation));
    for (uint16_t c : BackgroundColor)
        ok = ok && write16(buffer, c);
    for (uint16_t c : DefaultTextBox)
        ok = ok && write16(buffer, c);
    ok = ok && write64(buffer, Reserved0) && write16(buffer, FontNumber) && write16(buffer, FontFace) && write8(buffer, Reserved1) &&
         write16(buffer, Reserved2);
    for (uint16_t c : ForegroundColor)
        ok = ok && write16(buffer, c);
    if (ok && hasName) {
        // The tail may hold zero bytes, and writing stops at the first: a tail of 'abc' and two
        // zeros gives three bytes. A tail that starts with a zero gives n == 0, and no Write call
        // is made.
        const size_t n = std::strlen(textName.c_str());
        ok = n == 0 || buffer.Write(textName.data(), n) == GenericBuffer::ERROR_OKAY;
    }
    return ok ? MovAtom::ERROR_OKAY : MovAtom::ERROR_ATOM_WRITE_FAILED;
}

// Unsigned fields are shown through int, so a DisplayFlags of 0xFFFFFFFF prints as -1.
void TextSampleDescription::PrintEntry(AtomPrinter& printer, unsigned d) const
{
    printer.begin(d, "TextSampleDescription");
    printHead(printer, d);
    printer.line(d + 1, "DisplayFlags: %d", int(DisplayFlags));
    printer.line(d + 1, "TextJustificiation: %d", TextJustificiation);
    printer.line(d + 1, "BackgroundColor: %d  %d  %d", BackgroundColor[0], BackgroundColor[1], BackgroundColor[2]);
    printer.line(d + 1, "DefaultTextBox Rect: %d  %d  %d  %d", DefaultTextBox[0], DefaultTextBox[1], DefaultTextBox[2],
                 DefaultTextBox[3]);
    printer.line(d + 1, "Reserved0: %llud", (unsigned long long)Reserved0);
    printer.line(d + 1, "FontNumber: %d", int(FontNumber));
    printer.line(d + 1, "FontFace: %d", int(FontFace));
    printer.line(d + 1, "Reserved1: %d", int(Reserved1));
    printer.line(d + 1, "Reserved2: %d", int(Reserved2));
    printer.line(d + 1, "ForegroundColor: %d  %d  %d", ForegroundColor[0], ForegroundColor[1], ForegroundColor[2]);
    if (hasName)
        printer.line(d + 1, "TextName: %s", textName.c_str());
    else
        printer.line(d + 1, printer.toString() ? "No Textname Supplied\n" : "No Textname Supplied");
    printer.end(d, "TextSampleDescription");
}

// ---------------------------------------------------------------------------------------------
// Camera metadata

MovAtom::Error VexanMetadataSampleDescription::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    // The fixed part is 16 + 4 = 20 bytes. Further bytes are stepped over and not kept: with a
    // Size of 28 the last 8 are skipped, and GetSize still answers 20.
    if (SampleDescription::Read(buffer) != MovAtom::ERROR_OKAY || !entryFits(buffer, start, Size, 20) || !read32(buffer, reserved) ||
        buffer.Seek(start + int64_t(Size), 0) != GenericBuffer::ERROR_OKAY)
        return failed(buffer, start);
    return MovAtom::ERROR_OKAY;
}

MovAtom::Error VexanMetadataSampleDescription::Write(FileBuffer& buffer)
{
    return SampleDescription::Write(buffer) == MovAtom::ERROR_OKAY && write32(buffer, reserved) ? MovAtom::ERROR_OKAY
                                                                                              : MovAtom::ERROR_ATOM_WRITE_FAILED;
}

void VexanMetadataSampleDescription::PrintEntry(AtomPrinter& printer, unsigned d) const
{
    printer.begin(d, "VexanMetadataSampleDescription");
    printHead(printer, d);
    printer.line(d + 1, printer.toString() ? "reserved: %d" : "resered: %d", int(reserved));
    printer.end(d, "VexanMetadataSampleDescription");
}

// ---------------------------------------------------------------------------------------------
// Timecode name

void TimeCodeSampleDescription::NameAtom::copyFrom(const NameAtom& other)
{
    // NameLength is worked out anew from the text and not taken from other, whose value may come
    // from a file and differ from the real length.
    Language = other.Language;
    text.clear();
    hasText = false;
    NameLength = 0;
    // A name NameLength cannot count is not copied.
    if (other.hasText && std::strlen(other.text.c_str()) <= 0xFFFF) {
        // Assigning from c_str() cuts the text at its first zero byte, which keeps NameLength
        // equal to the bytes that Write sends for the copy.
        text = other.text.c_str();
        hasText = true;
        NameLength = uint16_t(text.size());
    }
}

TimeCodeSampleDescription::NameAtom::NameAtom(const NameAtom& other) : MovAtom(other)
{
    copyFrom(other);
}

TimeCodeSampleDescription::NameAtom& TimeCodeSampleDescription::NameAtom::operator=(const NameAtom& other)
{
    if (this != &other) {
        MovAtom::operator=(other);
        copyFrom(other);
    }
    return *this;
}

MovAtom::Error TimeCodeSampleDescription::NameAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    // The base read works on the type field, so the atom's own type is saved and put back on
    // failure; the object then stays a name atom.
    const uint32_t ownType = type;
    if (MovAtom::ReadTyped(buffer, ownType) != ERROR_OKAY || !fitsBuffer(buffer, start)) {
        type = ownType;
        return fail(buffer, start);
    }
    uint16_t length = 0, language = 0;
    const int64_t end = start + int64_t(size);
    // NameLength and Language take 4 bytes. Checking for them against the atom's end keeps a short
    // atom from taking bytes of whatever follows it.
    if (end - buffer.GetPosition() < 4 || !read16(buffer, length) || !read16(buffer, language))
        return fail(buffer, start);
    NameLength = length;
    Language = language;
    text.clear();
    hasText = false;
    // The text is whatever remains of the atom, not NameLength bytes. With a NameLength of 3 and
    // 10 bytes left, text holds 10 and NameLength stays 3.
    const int64_t rest = end - buffer.GetPosition();
    if (rest > 0) {
        text.assign(size_t(rest), '\0');
        if (buffer.Read(&text[0], uint64_t(rest)) != GenericBuffer::ERROR_OKAY)
            return fail(buffer, start);
        hasText = true;
    }
    return ERROR_OKAY;
}

uint64_t TimeCodeSampleDescription::NameAtom::GetSize() const
{
    // The 4 is NameLength plus Language; a name of 'A001' adds another 4. The text is measured as
    // Write measures it.
    return MovAtom::GetSize() + 4 + (hasText ? std::strlen(text.c_str()) : 0);
}

MovAtom::Error TimeCodeSampleDescription::NameAtom::Write(FileBuffer& buffer)
{
    bool ok = MovAtom::Write(buffer) == ERROR_OKAY && write16(buffer, NameLength) && write16(buffer, Language);
    if (ok && hasText) {
        const size_t n = std::strlen(text.c_str());
        ok = n == 0 || buffer.Write(text.data(), n) == GenericBuffer::ERROR_OKAY;
    }
    return ok ? ERROR_OKAY : ERROR_ATOM_WRITE_FAILED;
}

void TimeCodeSampleDescription::NameAtom::PrintAtom(AtomPrinter& printer, unsigned d) const
{
    printer.begin(d, "NameAtom");
    MovAtom::PrintAtom(printer, d + 1);
    if (hasText)
        printer.line(d + 1, "Name: %s", text.c_str());
    else
        printer.line(d + 1, "No Name Supplied");
    printer.end(d, "NameAtom");
}

// The old name is dropped before value is checked, so a refused text leaves the atom without a
// name rather than with the earlier one. An empty string counts as a name of length 0, unlike
// null.
MovAtom::Error TimeCodeSampleDescription::NameAtom::SetName(const char* value)
{
    text.clear();
    hasText = false;
    NameLength = 0;
    if (!value)
        return ERROR_OKAY;
    const size_t n = std::strlen(value);
    // NameLength is 16 bits wide: 65535 bytes still fit, while 65536 would wrap to 0.
    if (n > 0xFFFF)
        return ERROR_INVALID_ARG;
    text.assign(value, n);
    hasText = true;
    NameLength = uint16_t(n);
    return ERROR_OKAY;
}

// ---------------------------------------------------------------------------------------------
// Timecode entry

TimeCodeSampleDescription::TimeCodeSampleDescription(const TimeCodeSampleDescription& other)
    : SampleDescription(other), Reserved2(other.Reserved2), Flags(other.Flags), TimeScale(other.TimeScale),
      FrameDuration(other.FrameDuration), NumberOfFrames(other.NumberOfFrames), Reserved3(other.Reserved3)
{
    // The name is cloned because each entry owns its atom through a unique_ptr. The clone follows
    // NameAtom's copy rules, so its NameLength may differ from the source's.
    if (other.name)
        name.reset(new NameAtom(*other.name));
}

TimeCodeSampleDescription& TimeCodeSampleDescription::operator=(const TimeCodeSampleDescription& other)
{
    if (this != &other) {
        SampleDescription::operator=(other);
        Reserved2 = other.Reserved2;
        Flags = other.Flags;
        TimeScale = other.TimeScale;
        FrameDuration = other.FrameDuration;
        NumberOfFrames = other.NumberOfFrames;
        Reserved3 = other.Reserved3;
        // A source without a name removes the target's name too.
        name.reset(other.name ? new NameAtom(*other.name) : nullptr);
    }
    return *this;
}

uint64_t TimeCodeSampleDescription::GetSize() const
{
    // The 18 is four 32-bit fields and two single bytes, so an entry without a name takes 34
    // bytes.
    return 16 + 18 + (name ? name->GetSize() : 0);
}

// Takes the 18 fixed bytes, then looks for a name atom in what is left. An entry without one is
// valid and ends with name null.
MovAtom::Error TimeCodeSampleDescription::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    if (SampleDescription::Read(buffer) != MovAtom::ERROR_OKAY || !entryFits(buffer, start, Size, 16 + 18))
        return failed(buffer, start);
    uint32_t rawDuration = 0;
    if (!read32(buffer, Reserved2) || !read32(buffer, Flags) || !read32(buffer, TimeScale) || !read32(buffer, rawDuration) ||
        !read8(buffer, NumberOfFrames) || !read8(buffer, Reserved3))
        return failed(buffer, start);
    FrameDuration = int32_t(rawDuration);
    // Drops the name of an earlier Read, which would otherwise survive when this entry carries
    // none.
    name.reset();
    const int64_t end = start + int64_t(Size);
    const int64_t left = end - buffer.GetPosition();
    // An atom header alone takes 8 bytes, so a shorter rest cannot hold a name and is skipped. The
    // search is limited to the bytes of this entry.
    if (left >= 8 && buffer.FindAtom(fourCC('n', 'a', 'm', 'e'), uint64_t(left)) == MovAtom::ERROR_OKAY) {
        name.reset(new NameAtom);
        // A name atom may fit the buffer and still run past this entry; the position check refuses
        // it, since it would take bytes of the next entry.
        if (name->Read(buffer) != MovAtom::ERROR_OKAY || buffer.GetPosition() > end)
            return failed(buffer, start);
    }
    return buffer.Seek(end, 0) == GenericBuffer::ERROR_OKAY ? MovAtom::ERROR_OKAY : failed(buffer, start);
}

MovAtom::Error TimeCodeSampleDescription::Write(FileBuffer& buffer)
{
    bool ok = SampleDescription::Write(buffer) == MovAtom::ERROR_OKAY && write32(buffer, Reserved2) && write32(buffer, Flags) &&
              write32(buffer, TimeScale) && write32(buffer, uint32_t(FrameDuration)) && write8(buffer, NumberOfFrames) &&
              write8(buffer, Reserved3);
    if (ok && name)
        ok = name->Write(buffer) == MovAtom::ERROR_OKAY;
    return ok ? MovAtom::ERROR_OKAY : MovAtom::ERROR_ATOM_WRITE_FAILED;
}

void TimeCodeSampleDescription::PrintEntry(AtomPrinter& printer, unsigned d) const
{
    printer.begin(d, "TimeCodeSampleDescription");
    printHead(printer, d);
    printer.line(d + 1, "Reserved2: %d", int(Reserved2));
    printer.line(d + 1, "Flags: %d", int(Flags));
    printer.line(d + 1, "TimeScale: %d", int(TimeScale));
    printer.line(d + 1, "FrameDuration: %d", FrameDuration);
    printer.line(d + 1, "NumberOfFrames: %d", int(NumberOfFrames));
    printer.line(d + 1, "Reserved3: %d", int(Reserved3));
    if (name)
        name->PrintAtom(printer, d + 1);
    printer.end(d, "TimeCodeSampleDescription");
}

// Must be called before SetName, because an attached atom, even one without text, makes it refuse.
// A refusal leaves the old values in place.
MovAtom::Error TimeCodeSampleDescription::SetValues(uint32_t timeScale, int32_t frameDuration, uint32_t numberOfFrames)
{
    if (name)
        return MovAtom::ERROR_MALFORMED_ATOM;
    TimeScale = timeScale;
    FrameDuration = frameDuration;
    NumberOfFrames = uint8_t(numberOfFrames);
    return MovAtom::ERROR_OKAY;
}

// The getters differ from GetName in that they answer through out and refuse a null pointer; the
// value itself is not checked.
MovAtom::Error TimeCodeSampleDescription::GetTimeScale(uint32_t* out) const
{
    if (!out)
        return MovAtom::ERROR_INVALID_ARG;
    *out = TimeScale;
    return MovAtom::ERROR_OKAY;
}

MovAtom::Error TimeCodeSampleDescription::GetFrameDuration(int32_t* out) const
{
    if (!out)
        return MovAtom::ERROR_INVALID_ARG;
    *out = FrameDuration;
    return MovAtom::ERROR_OKAY;
}

MovAtom::Error TimeCodeSampleDescription::GetNumberOfFrames(uint8_t* out) const
{
    if (!out)
        return MovAtom::ERROR_INVALID_ARG;
    *out = NumberOfFrames;
    return MovAtom::ERROR_OKAY;
}

// Each call starts from a new atom, so Language goes back to its default. The atom stays attached
// even when text is null or refused; GetName then answers null while GetNameAtom does not.
MovAtom::Error TimeCodeSampleDescription::SetName(const char* text)
{
    // The nothrow form returns null when memory runs out, which lets the call answer with an error
    // code instead of an exception.
    name.reset(new (std::nothrow) NameAtom);
    if (!name)
        return MovAtom::ERROR_MEM_ALLOC;
    return name->SetName(text);
}

// Touches bit 0 alone: the default Flags of 2 becomes 3, and ClearFlag brings it back to 2.
// Calling either twice changes nothing more.
MovAtom::Error TimeCodeSampleDescription::SetFlag()
{
    Flags |= 1;
    return MovAtom::ERROR_OKAY;
}

MovAtom::Error TimeCodeSampleDescription::ClearFlag()
{
    Flags &= ~1u;
    return MovAtom::ERROR_OKAY;
}

} // namespace MovParserLib
} // namespace Vexan
