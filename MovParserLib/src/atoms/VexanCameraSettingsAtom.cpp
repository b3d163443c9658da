/*
 * Keeps the camera settings payload in two forms: as 32-bit words and as small decoded bit fields.
 * ParseSettings fills both from the buffer, while Write and GetSize use the words alone, so
 * changing a decoded value does not change what is written. Whole words are held in host byte
 * order and converted back on writing; one to three leftover bytes stay in file order throughout.
 * The payload array is owned by the atom, so copying allocates a new one.
 */
#include "atoms/VexanCameraSettingsAtom.h"

#include "BitReader.h"

#include <QtEndian>

#include <cstring>
#include <new>

namespace Vexan {
namespace MovParserLib {

VexanCameraSettingsAtom::VexanCameraSettingsAtom() : MovAtom(0, fourCC('S', 'E', 'T', 'T')) {}

VexanCameraSettingsAtom::VexanCameraSettingsAtom(const VexanCameraSettingsAtom& other)
    : MovAtom(other), values(other.values)
{
    if (other.payload && other.length) {
        // Rounds up to whole words, so 10 bytes take 3 words, while length keeps the exact byte
        // count. If the allocation fails, the copy has the decoded values but no payload, and its
        // Write fails.
        payload = new (std::nothrow) uint32_t[(other.length + 3) / 4];
        if (payload) {
            std::memcpy(payload, other.payload, other.length);
            length = other.length;
        }
    }
}

VexanCameraSettingsAtom& VexanCameraSettingsAtom::operator=(const VexanCameraSettingsAtom& other)
{
    if (this != &other) {
        MovAtom::operator=(other);
        values = other.values;
        // Must follow the self-assignment check, since it frees the array that would otherwise be
        // the source.
        release();
        if (other.payload && other.length) {
            payload = new (std::nothrow) uint32_t[(other.length + 3) / 4];
            if (payload) {
                std::memcpy(payload, other.payload, other.length);
                length = other.length;
            }
        }
    }
    return *this;
}

VexanCameraSettingsAtom::~VexanCameraSettingsAtom()
{
    release();
}

void VexanCameraSettingsAtom::release()
{
    delete[] payload;
    payload = nullptr;
    length = 0;
}

MovAtom::Error VexanCameraSettingsAtom::ParseSettings(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    if (MovAtom::ReadTyped(buffer, fourCC('S', 'E', 'T', 'T')) != ERROR_OKAY)
        return fail(buffer, start);
    if (!fitsBuffer(buffer, start))
        return fail(buffer, start);
    const int64_t payloadStart = buffer.GetPosition();
    // Payload bytes are the box size less the header bytes already consumed.
    const uint64_t bytes = size - uint64_t(payloadStart - start);
    if (bytes > 0xFFFFFFFFull)
        return fail(buffer, start);
    release();
    if (bytes > 0) {
        payload = new (std::nothrow) uint32_t[size_t((bytes + 3) / 4)];
        if (!payload)
            return fail(buffer, start);
        if (buffer.Read(payload, bytes) != GenericBuffer::ERROR_OKAY) {
            release();
            return fail(buffer, start);
        }
        // Set only after the bytes have arrived, so length is nonzero only with a filled payload.
        length = uint32_t(bytes);
        // The division leaves out an incomplete last word: with 10 bytes, two words are converted
        // and the last 2 bytes stay as read. Write depends on this split.
        for (uint32_t i = 0; i < length / 4; ++i)
            payload[i] = qFromBigEndian(payload[i]);
    }

    // The bit fields are read in file order from a copy of the payload bytes.
    buffer.Seek(payloadStart, 0);
    // The payload array cannot serve here, because its words have just been converted to host
    // order; the bytes are taken from the buffer again.
    BitReader bits;
    bits.InitCopy(buffer, length);
    auto take = [&bits](unsigned n) { return bits.ReadBits(n); };
    // The widths in this group add up to 32, exactly the first word. The calls consume bits in
    // sequence, so reordering or resizing one shifts every field after it.
    if (length >= 4) {
        values.value1 = uint8_t(take(4));
        values.value2 = uint8_t(take(4));
        values.value3 = uint8_t(take(8));
        values.value4 = uint8_t(take(1));
        values.value5 = uint8_t(take(3));
        values.value6 = uint8_t(take(1));
        values.value7 = uint8_t(take(1));
        values.value8 = uint8_t(take(2));
        values.value9 = uint8_t(take(2));
        values.value10 = uint8_t(take(2));
        values.value11 = uint8_t(take(2));
        values.value12 = uint8_t(take(1));
        values.value13 = uint8_t(take(1));
    }
    if (length >= 8) {
        values.value14 = uint8_t(take(1));
        values.value15 = uint8_t(take(2));
        values.value16 = uint8_t(take(1));
        values.value17 = uint8_t(take(1));
        values.value18 = uint8_t(take(1));
        values.value19 = uint8_t(take(2));
        values.value20 = uint8_t(take(1));
        values.value21 = uint8_t(take(3));
        values.value22 = uint8_t(take(4));
        values.value23 = uint8_t(take(2));
        values.value24 = uint8_t(take(2));
    }
    if (length >= 12) {
        take(28);
        values.value25 = uint8_t(take(4));
    }
    if (length >= 16)
        values.value26 = take(32);
    bits.Release();
    // Positions from the box start, so it does not matter how far the bit reader's copy moved the
    // cursor.
    if (seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

uint64_t VexanCameraSettingsAtom::GetSize() const
{
    return MovAtom::GetSize() + length;
}

// Reverses the word conversion of ParseSettings, so an unchanged payload is written with its
// original bytes. A box without payload is refused, though only after MovAtom::Write has run.
MovAtom::Error VexanCameraSettingsAtom::Write(FileBuffer& buffer)
{
    if (MovAtom::Write(buffer) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    if (!payload || length == 0)
        return ERROR_ATOM_WRITE_FAILED;
    for (uint32_t i = 0; i < length / 4; ++i) {
        const uint32_t word = qToBigEndian(payload[i]);
        if (buffer.Write(&word, 4) != GenericBuffer::ERROR_OKAY)
            return ERROR_ATOM_WRITE_FAILED;
    }
    // For a length of 10 the tail is 2, written from byte offset 8 without conversion.
    const uint32_t tail = length % 4;
    if (tail && buffer.Write(reinterpret_cast<const uint8_t*>(payload) + (length - tail), tail) != GenericBuffer::ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

void VexanCameraSettingsAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "SETTAtom");
    MovAtom::PrintAtom(printer, level + 1);
    printer.indent(level + 1);
    printer.text("Camera Settings: ");
    printer.dump(level + 2, GetData(), length);
    printer.end(level, "SETTAtom");
}

} // namespace MovParserLib
} // namespace Vexan
