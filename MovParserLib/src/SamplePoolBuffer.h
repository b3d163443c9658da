#pragma once
// Cuts an encoded H.264 stream (one or more pictures as NAL units, filled with FileBuffer::Init)
// into one SampleBuffer per picture, without copying: the samples borrow slices of the pool.
//
// Framing is detected on first use: start codes (Annex B) or 4-byte big-endian lengths. A
// start-code stream is turned into length-prefixed form, so the samples always carry 4-byte
// lengths: four-byte start codes are overwritten in place; a stream holding any three-byte code
// is laid out once more into a length-prefixed copy owned by the pool, which its samples borrow.
//
// Units of type 1, 5, 6 or 9 (slice, IDR slice, SEI, access-unit delimiter) open a sample, a
// slice closes it unless the unit right after it is a further slice of the same picture (one
// whose first_mb_in_slice is above 0), which joins the sample; a sample is a sync sample when it ends with an IDR slice. Parameter sets
// before a sample is opened belong to no sample. In the start-code form a delimiter (or SEI)
// right after a slice is still seen while that slice's sample is open and belongs to none.

#include "FileBuffer.h"

#include <deque>
#include <vector>

namespace Vexan {
namespace MovParserLib {

class SamplePoolBuffer : public SampleBuffer
{
public:
    enum Framing { FRAMING_UNKNOWN = 0, FRAMING_START_CODES = 1, FRAMING_LENGTHS = 2 };

    explicit SamplePoolBuffer(BufferAllocator* allocator = nullptr);
    // Takes the buffer part over as SampleBuffer does and keeps the framing mode; the copy starts
    // with no samples.
    SamplePoolBuffer(SamplePoolBuffer& other);
    SamplePoolBuffer& operator=(SamplePoolBuffer&) = delete;
    ~SamplePoolBuffer() override;

    // Splits the payload on first use; the number of queued samples.
    uint64_t GetSampleCount();
    // Hands the first queued sample (and its ownership) to the caller.
    bool PopFront(SampleBuffer** out);
    // Sets the times and sync flags of the queued samples in order. Every sequence must hold at
    // least as many elements as there are samples, else ERROR_INVALID_ARG and nothing changes.
    Error SetSampleTimes(const std::deque<int64_t>& compositionTimes, const std::deque<int64_t>& decodeTimes,
                         const std::deque<uint8_t>& syncFlags);

    int GetFraming() const { return framing; }

private:
    void lengthSplit();
    void startCodeSplit();
    void closeSample(const uint8_t* base, uint64_t from, uint64_t to, bool idr);
    void clearSamples();

    const uint8_t startCode[4] = {0, 0, 0, 1};
    int framing = FRAMING_UNKNOWN;
    std::deque<SampleBuffer*> samples;
    // Length-prefixed copy of a stream with three-byte start codes; the samples borrow it.
    std::vector<uint8_t> relaid;
};

} // namespace MovParserLib
} // namespace Vexan
