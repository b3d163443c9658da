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
            closeSample(p, sampleStart, end, type == 5);
            open = false;
        }
        at = end;
    }
}

void SamplePoolBuffer::startCodeSplit()
{
    uint8_t* p = GetData();
    const uint64_t n = p ? uint64_t(data_size) : 0;

    // Every start code with at least the unit's first byte behind it; a zero byte right before
    // 00 00 01 makes it a four-byte code.
    std::vector<Unit> units;
    bool anyShort = false;
    uint64_t from = 0;
    for (uint64_t k = 0; k + 4 <= n; ++k) {
        if (p[k] != 0 || p[k + 1] != 0 || p[k + 2] != 1)
            continue;
        Unit u;
        if (k > from && p[k - 1] == 0) {
            u.start = k - 1;
            u.header = 4;
        } else {
            u.start = k;
            u.header = 3;
            anyShort = true;
        }
        if (!units.empty())
            units.back().end = u.start;
        u.end = n;
        units.push_back(u);
        k += 2;
        from = k + 1;
    }
    if (units.empty())
        return;

    // Length-prefixed layout: in place when every code has four bytes, else a copy.
    const uint8_t* base = p;
    std::vector<uint64_t> starts(units.size());
    if (!anyShort) {
        for (size_t j = 0; j < units.size(); ++j) {
            starts[j] = units[j].start;
            putBig32(p + units[j].start, units[j].end - units[j].start - 4);
        }
    } else {
        uint64_t total = 0;
        for (const Unit& u : units)
            total += 4 + (u.end - u.start - u.header);
        relaid.assign(size_t(total), 0);
        uint64_t out = 0;
        for (size_t j = 0; j < units.size(); ++j) {
            const Unit& u = units[j];
            const uint64_t length = u.end - u.start - u.header;
            starts[j] = out;
            putBig32(relaid.data() + out, length);
            std::memcpy(relaid.data() + out + 4, p + u.start + u.header, size_t(length));
            out += 4 + length;
        }
        base = relaid.data();
    }
    auto endOf = [&](size_t j) { return j + 1 < units.size() ? starts[j + 1] : starts[j] + 4 + (units[j].end - units[j].start - units[j].header); };

    // The unit at a start code is looked at before the unit in front of it is closed, so a
    // delimiter or SEI right after a slice belongs to no sample; a slice right after a slice
    // begins the next sample.
    bool open = false;
    size_t sampleStart = 0;
    int previousType = -1;
    for (size_t j = 0; j <= units.size(); ++j) {
        const int type = j < units.size() ? (base[starts[j] + 4] & 0x1F) : -1;
        const bool afterSlice = j > 0 && isSlice(previousType);
        if (afterSlice) {
            closeSample(base, starts[sampleStart], endOf(j - 1), previousType == 5);
            open = false;
        }
        if (j < units.size() && opensSample(type) && !open && (!afterSlice || isSlice(type))) {
            open = true;
            sampleStart = j;
        }
        previousType = type;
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
