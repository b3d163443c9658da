#include "atoms/UnparsedAtom.h"

#include <cstring>
#include <new>

namespace Vexan {
namespace MovParserLib {

UnparsedAtom::UnparsedAtom(const UnparsedAtom& other) : MovAtom(other)
{
    if (other.payload && other.payloadSize) {
        payload = new (std::nothrow) uint8_t[size_t(other.payloadSize)];
        if (payload) {
            std::memcpy(payload, other.payload, size_t(other.payloadSize));
            payloadSize = other.payloadSize;
        }
    }
}

UnparsedAtom& UnparsedAtom::operator=(const UnparsedAtom& other)
{
    if (this != &other) {
        size = other.size;
        type = other.type;
        release();
        if (other.payload && other.payloadSize) {
            payload = new (std::nothrow) uint8_t[size_t(other.payloadSize)];
            if (payload) {
                std::memcpy(payload, other.payload, size_t(other.payloadSize));
                payloadSize = other.payloadSize;
            }
        }
    }
    return *this;
}

UnparsedAtom::~UnparsedAtom()
{
    release();
}

void UnparsedAtom::release()
{
    delete[] payload;
    payload = nullptr;
    payloadSize = 0;
}

MovAtom::Error UnparsedAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    const Error e = MovAtom::Read(buffer);
    if (e != ERROR_OKAY)
        return fail(buffer, start, e);
    release();
    if (!fitsBuffer(buffer, start))
        return fail(buffer, start);
    const uint64_t length = size - uint64_t(buffer.GetPosition() - start);
    if (length) {
        payload = new (std::nothrow) uint8_t[size_t(length)];
        if (!payload || buffer.Read(payload, length) != GenericBuffer::ERROR_OKAY) {
            release();
            return fail(buffer, start);
        }
        payloadSize = length;
    }
    if (seekToEnd(buffer, start) != ERROR_OKAY) {
        release();
        return fail(buffer, start);
    }
    return ERROR_OKAY;
}

MovAtom::Error UnparsedAtom::Write(FileBuffer& buffer)
{
    if (MovAtom::Write(buffer) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    if (payloadSize && buffer.Write(payload, payloadSize) != GenericBuffer::ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

uint64_t UnparsedAtom::GetSize() const
{
    return MovAtom::GetSize() + payloadSize;
}

MovAtom::Error UnparsedAtom::GetData(uint8_t* destination, uint64_t capacity, uint64_t* outSize) const
{
    if (!outSize)
        return ERROR_INVALID_ARG;
    if (destination && capacity) {
        if (capacity < payloadSize)
            return ERROR_INVALID_ARG;
        if (payloadSize)
            std::memcpy(destination, payload, size_t(payloadSize));
    }
    *outSize = payloadSize;
    return ERROR_OKAY;
}

void UnparsedAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "UnparsedAtom");
    MovAtom::PrintAtom(printer, level + 1);
    printer.line(level + 1, "DataSize: %llu", (unsigned long long)payloadSize);
    printer.line(level + 1, "Data: ");
    // The payload as characters; metadata text keeps its own line breaks only.
    const bool wrap = type != fourCC('m', 'e', 't', 'a');
    bool lineStart = true;
    for (uint64_t i = 0; i < payloadSize; ++i) {
        if (wrap && i > 0 && i % 25 == 0 && !lineStart) {
            printer.text("\n");
            lineStart = true;
        }
        if (lineStart) {
            printer.indent(level + 2);
            lineStart = false;
        }
        printer.character(payload[i]);
        if (payload[i] == '\n')
            lineStart = true;
    }
    if (!lineStart)
        printer.text("\n");
    printer.end(level, "UnparsedAtom");
}

} // namespace MovParserLib
} // namespace Vexan
