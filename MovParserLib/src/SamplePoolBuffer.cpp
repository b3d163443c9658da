#include "SamplePoolBuffer.h"

#include <cstring>

namespace Vexan {
namespace MovParserLib {

namespace {

bool opensSample(int type)
{
    return type == 1 || type == 5 || type == 6 || type == 9;
}

bool isSlice(int type)
{
    return type == 1 || type == 5;
}

// first_mb_in_slice of a slice unit (header byte first): the first unsigned Exp-Golomb value of
// its slice header, read past emulation-prevention bytes; 0 when the bytes end before it does.
uint32_t firstMacroblock(const uint8_t* unit, uint64_t length)
{
    int zeros = 0; // leading zero bits
    int left = 0;   // bits of the value still to read
    uint64_t value = 0;
    int zeroBytes = 0;
    for (uint64_t i = 1; i < length; ++i) {
        const uint8_t byte = unit[i];
        if (zeroBytes >= 2 && byte == 3) {
            zeroBytes = 0;
            continue;
        }
        zeroBytes = byte == 0 ? zeroBytes + 1 : 0;
        for (int b = 7; b >= 0; --b) {
            const int bit = (byte >> b) & 1;
            if (left == 0) {
                if (bit == 0) {
                    if (++zeros > 31)
                        return 0;
                    continue;
                }
                if (zeros == 0)
                    return 0; // the code "1" is the value 0
                left = zeros;
                continue;
            }
            value = value << 1 | uint64_t(bit);
            if (--left == 0)
                return uint32_t((uint64_t(1) << zeros) - 1 + value);
        }
    }
    return 0;
}

// A slice that carries on the picture of the slice before it: it does not start at the
// picture's first macroblock.
bool continuesPicture(int type, const uint8_t* unit, uint64_t length)
{
    return isSlice(type) && firstMacroblock(unit, length) > 0;
}

void putBig32(uint8_t* at, uint64_t value)
{
    at[0] = uint8_t(value >> 24);
    at[1] = uint8_t(value >> 16);
    at[2] = uint8_t(value >> 8);
    at[3] = uint8_t(value);
}

} // namespace

SamplePoolBuffer::SamplePoolBuffer(BufferAllocator* allocator_) : SampleBuffer(allocator_) {}

SamplePoolBuffer::SamplePoolBuffer(SamplePoolBuffer& other)
    : SampleBuffer(static_cast<SampleBuffer&>(other)), framing(other.framing)
{
}

SamplePoolBuffer::~SamplePoolBuffer()
{
    clearSamples();
}

void SamplePoolBuffer::clearSamples()
{
    for (SampleBuffer* s : samples)
        delete s;
    samples.clear();
}

uint64_t SamplePoolBuffer::GetSampleCount()
{
    const uint8_t* p = GetData();
    const uint64_t n = p ? uint64_t(data_size) : 0;
    if (framing == FRAMING_UNKNOWN) {
        if (n >= 4 && std::memcmp(p, startCode, 4) == 0)
            framing = FRAMING_START_CODES;
        else if (n >= 3 && std::memcmp(p, startCode + 1, 3) == 0)
            framing = FRAMING_START_CODES;
        else {
            if (n < 4)
                return samples.size();
            const uint64_t first = uint64_t(p[0]) << 24 | uint64_t(p[1]) << 16 | uint64_t(p[2]) << 8 | p[3];
            if (first > n)
                return samples.size();
            framing = FRAMING_LENGTHS;
        }
    }
    if (samples.empty()) {
        if (framing == FRAMING_START_CODES)
            startCodeSplit();
        else
            lengthSplit();
    }
    return samples.size();
}

void SamplePoolBuffer::closeSample(const uint8_t* base, uint64_t from, uint64_t to, bool idr)
{
    if (idr)
        syncSample = true;
    SampleBuffer* s = new SampleBuffer(nullptr);
    s->Init(to - from, const_cast<uint8_t*>(base + from));
    s->compositionTime = compositionTime;
    s->decodeTime = decodeTime;
    s->syncSample = idr;
    samples.push_back(s);
}

void SamplePoolBuffer::lengthSplit()
{
    const uint8_t* p = GetData();
    const uint64_t n = p ? uint64_t(data_size) : 0;
    bool open = false;
    uint64_t sampleStart = 0;
    uint64_t at = 0;
    while (n >= 4 && at <= n - 4) {
        const uint64_t length = uint64_t(p[at]) << 24 | uint64_t(p[at + 1]) << 16 | uint64_t(p[at + 2]) << 8 | p[at + 3];
        if (length > n - at - 4)
            break;
        const uint64_t end = at + 4 + length;
        const int type = length > 0 ? (p[at + 4] & 0x1F) : 0;
        if (opensSample(type) && !open) {
            open = true;
            sampleStart = at;
        }
        if (isSlice(type)) {
            // The next slice of the same picture stays in this sample.
            bool continued = false;
            if (n >= 4 && end <= n - 4) {
                const uint64_t next = uint64_t(p[end]) << 24 | uint64_t(p[end + 1]) << 16 | uint64_t(p[end + 2]) << 8 | p[end + 3];
                if (next > 0 && next <= n - end - 4)
                    continued = continuesPicture(p[end + 4] & 0x1F, p + end + 4, next);
            }
            if (!continued) {
                closeSample(p, sampleStart, end, type == 5);
                open = false;
            }
        }
        at = end;
    }
}

namespace {

// The next start code at or after from that has at least the unit's first byte behind it; a
// zero byte right before 00 00 01 (and after from) makes it a four-byte code.
bool nextStartCode(const uint8_t* p, uint64_t n, uint64_t from, uint64_t& start, uint64_t& header)
{
    // Look for the 01 of 00 00 01; it lies at from + 2 or later.
    for (uint64_t k = from + 2; k < n;) {
        const void* hit = std::memchr(p + k, 1, size_t(n - k));
        if (!hit)
            return false;
        const uint64_t j = uint64_t(static_cast<const uint8_t*>(hit) - p);
        if (p[j - 1] == 0 && p[j - 2] == 0) {
            if (j + 1 >= n)
                return false;
            const uint64_t code = j - 2;
            if (code > from && p[code - 1] == 0) {
                start = code - 1;
                header = 4;
            } else {
                start = code;
                header = 3;
            }
            return true;
        }
        k = j + 1;
    }
    return false;
}

} // namespace

void SamplePoolBuffer::startCodeSplit()
{
    uint8_t* p = GetData();
    const uint64_t n = p ? uint64_t(data_size) : 0;
    uint64_t first = 0, header = 0;
    if (!nextStartCode(p, n, 0, first, header))
        return;

    // Length-prefixed layout: in place when every code has four bytes, else a copy.
    bool anyShort = false;
    uint64_t relaidSize = 0;
    for (uint64_t at = first, h = header, next = 0, nextHeader = 0;;) {
        const bool more = nextStartCode(p, n, at + h, next, nextHeader);
        const uint64_t end = more ? next : n;
        anyShort = anyShort || h == 3;
        relaidSize += 4 + (end - at - h);
        if (!more)
            break;
        at = next;
        h = nextHeader;
    }
    const uint8_t* base = p;
    uint64_t begin = first, end = n;
    if (anyShort) {
        relaid.assign(size_t(relaidSize), 0);
        uint64_t out = 0;
        for (uint64_t at = first, h = header, next = 0, nextHeader = 0;;) {
            const bool more = nextStartCode(p, n, at + h, next, nextHeader);
            const uint64_t unitEnd = more ? next : n;
            const uint64_t length = unitEnd - at - h;
            putBig32(relaid.data() + out, length);
            std::memcpy(relaid.data() + out + 4, p + at + h, size_t(length));
            out += 4 + length;
            if (!more)
                break;
            at = next;
            h = nextHeader;
        }
        base = relaid.data();
        begin = 0;
        end = relaidSize;
    } else {
        for (uint64_t at = first, next = 0, nextHeader = 0;;) {
            const bool more = nextStartCode(p, n, at + 4, next, nextHeader);
            putBig32(p + at, (more ? next : n) - at - 4);
            if (!more)
                break;
            at = next;
        }
    }

    // The unit at a start code is looked at before the unit in front of it is closed, so a
    // delimiter or SEI right after a slice belongs to no sample; a slice right after a slice
    // begins the next sample.
    bool open = false;
    uint64_t sampleStart = 0;
    int previousType = -1;
    for (uint64_t at = begin;;) {
        const bool more = at < end;
        uint64_t unitEnd = end;
        int type = -1;
        bool continued = false;
        if (more) {
            const uint64_t length = uint64_t(base[at]) << 24 | uint64_t(base[at + 1]) << 16 | uint64_t(base[at + 2]) << 8 | base[at + 3];
            unitEnd = at + 4 + length;
            type = base[at + 4] & 0x1F;
            continued = open && isSlice(previousType) && continuesPicture(type, base + at + 4, length);
        }
        // A slice carrying on the picture of the slice before it stays in its sample.
        const bool afterSlice = isSlice(previousType) && !continued;
        if (afterSlice) {
            closeSample(base, sampleStart, at, previousType == 5);
            open = false;
        }
        if (!more)
            break;
        if (opensSample(type) && !open && (!afterSlice || isSlice(type))) {
            open = true;
            sampleStart = at;
        }
        previousType = type;
        at = unitEnd;
    }
}

bool SamplePoolBuffer::PopFront(SampleBuffer** out)
{
    if (!out || samples.empty())
        return false;
    *out = samples.front();
    samples.pop_front();
    return true;
}

GenericBuffer::Error SamplePoolBuffer::SetSampleTimes(const std::deque<int64_t>& compositionTimes,
                                                      const std::deque<int64_t>& decodeTimes,
                                                      const std::deque<uint8_t>& syncFlags)
{
    if (samples.empty())
        return ERROR_OKAY;
    if (compositionTimes.size() < samples.size() || decodeTimes.size() < samples.size() ||
        syncFlags.size() < samples.size())
        return ERROR_INVALID_ARG;
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i]->compositionTime = compositionTimes[i];
        samples[i]->decodeTime = decodeTimes[i];
        samples[i]->syncSample = syncFlags[i] != 0;
    }
    return ERROR_OKAY;
}

} // namespace MovParserLib
} // namespace Vexan
