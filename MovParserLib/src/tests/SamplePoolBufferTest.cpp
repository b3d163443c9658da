// The pool that cuts an encoded H.264 stream into one sample per picture.

#include "MovParserLib/src/tests/MovTestSupport.h"

#include "MovParserLib/src/tests/MovFileTestSupport.h"
#include "SamplePoolBuffer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace Vexan::MovParserLib;
using namespace movtest;

namespace {

// Feeds small hand-made H.264 streams, and one encoded by ffmpeg, to SamplePoolBuffer and compares
// the samples it cuts with the expected bytes. The constants are NAL units without framing;
// annexB() and lengthPrefixed() join them into the two stream forms, and expected samples are
// given in length form whichever form went in. A test passes a writable byte vector to Init,
// checks the sample count and drains the pool with PopFront, mostly through takeAll(). Samples
// borrow their bytes from that vector or from the pool, so both must outlive them.
const Bytes aud = {0x09, 0xF0};
const Bytes sps = {0x67, 0x64, 0x00, 0x33, 0xAC};
const Bytes pps = {0x68, 0xEE, 0x3C, 0xB0};
const Bytes sei = {0x06, 0x05, 0x02, 0xAA, 0x80};
// The low five bits of the first byte are the NAL type: 0x65 gives 5, an IDR slice, and 0x41 gives
// 1, a non-IDR slice. The second byte, 0x88, opens with a 1 bit, which codes first_mb_in_slice 0,
// so the unit starts a picture.
const Bytes idr = {0x65, 0x88, 0x84, 0x00, 0x21, 0xFF};
const Bytes pSlice = {0x41, 0x9A, 0x02, 0x03};
const Bytes pSlice2 = {0x41, 0x9B, 0x07};

// Code lengths are taken in turn from codeLengths, which must not be empty: {3, 3, 4} over seven
// units gives 3, 3, 4, 3, 3, 4, 3. A 4 puts one more zero ahead of the common 00 00 01.
Bytes annexB(const std::vector<Bytes>& units, const std::vector<int>& codeLengths)
{
    Bytes out;
    for (size_t i = 0; i < units.size(); ++i) {
        if (codeLengths[i % codeLengths.size()] == 4)
            out.push_back(0);
        out.insert(out.end(), {0, 0, 1});
        out.insert(out.end(), units[i].begin(), units[i].end());
    }
    return out;
}

// The big-endian length counts the unit alone, not its own four bytes: pSlice becomes 00 00 00 04
// 41 9A 02 03.
Bytes lengthPrefixed(const std::vector<Bytes>& units)
{
    Bytes out;
    for (const Bytes& u : units)
        out = cat({out, be32(uint32_t(u.size())), u});
    return out;
}

// What remains of a sample once it is freed: bytes is a copy, while data is just the address it
// had, kept to tell whose memory was borrowed.
struct Taken
{
    Bytes bytes;
    bool sync;
    const uint8_t* data;
};

// PopFront hands the sample over to the caller, so the unique_ptr frees it at the end of each
// round, after its bytes have been copied and the borrowed flag checked.
std::vector<Taken> takeAll(SamplePoolBuffer& pool)
{
    std::vector<Taken> out;
    SampleBuffer* s = nullptr;
    while (pool.PopFront(&s)) {
        std::unique_ptr<SampleBuffer> owned(s);
        out.push_back({Bytes(s->GetData(), s->GetData() + s->GetDataSize()), s->IsSync(), s->GetData()});
        EXPECT_TRUE(s->IsBorrowed());
    }
    return out;
}

} // namespace

TEST(SamplePoolBuffer, StartCodesBecomeLengthsAndADelimiterAfterASliceBelongsToNoSample)
{
    // A four-byte start code is as long as a length field, so the stream can be converted where it
    // stands without moving a unit.
    Bytes stream = annexB({aud, sps, pps, sei, idr, aud, pSlice}, {4});
    SamplePoolBuffer pool;
    pool.Init(stream.size(), stream.data());
    // These are set after Init and before the first PopFront, and the first sample taken carries
    // both.
    pool.compositionTime = 40;
    pool.decodeTime = 20;
    ASSERT_EQ(pool.GetSampleCount(), 2u);
    EXPECT_EQ(pool.GetFraming(), SamplePoolBuffer::FRAMING_START_CODES);
    // Every start code was rewritten in place.
    EXPECT_EQ(stream, lengthPrefixed({aud, sps, pps, sei, idr, aud, pSlice}));

    SampleBuffer* first = nullptr;
    ASSERT_TRUE(pool.PopFront(&first));
    std::unique_ptr<SampleBuffer> owned(first);
    EXPECT_EQ(Bytes(first->GetData(), first->GetData() + first->GetDataSize()), lengthPrefixed({aud, sps, pps, sei, idr}));
    EXPECT_EQ(first->GetData(), stream.data()); // borrowed from the pool
    EXPECT_TRUE(first->IsSync());
    EXPECT_EQ(first->compositionTime, 40);
    EXPECT_EQ(first->decodeTime, 20);

    const auto rest = takeAll(pool);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].bytes, lengthPrefixed({pSlice}));
    EXPECT_FALSE(rest[0].sync); // only a sample holding an IDR slice is sync
    // The stream ends with a four-byte length and the four bytes of pSlice, so this sample starts
    // 8 bytes before the end.
    EXPECT_EQ(rest[0].data, stream.data() + stream.size() - pSlice.size() - 4);
    EXPECT_TRUE(pool.IsSync());
    SampleBuffer* none = nullptr;
    EXPECT_FALSE(pool.PopFront(&none));
    EXPECT_FALSE(pool.PopFront(nullptr));
}

TEST(SamplePoolBuffer, ThreeByteStartCodesGiveTheSameSamples)
{
    // A three-byte code has no room for a four-byte length, so these streams cannot be converted
    // in place, even where four-byte codes are mixed in.
    const std::vector<std::vector<int>> codeLayouts = {{3}, {4, 3}, {3, 3, 4}};
    for (const auto& layout : codeLayouts) {
        Bytes stream = annexB({aud, sps, pps, sei, idr, aud, pSlice}, layout);
        const Bytes original = stream;
        SamplePoolBuffer pool;
        pool.Init(stream.size(), stream.data());
        ASSERT_EQ(pool.GetSampleCount(), 2u);
        const auto samples = takeAll(pool);
        EXPECT_EQ(samples[0].bytes, lengthPrefixed({aud, sps, pps, sei, idr}));
        EXPECT_TRUE(samples[0].sync);
        EXPECT_EQ(samples[1].bytes, lengthPrefixed({pSlice}));
        EXPECT_FALSE(samples[1].sync);
        // The samples borrow the pool's own length-prefixed copy; the caller's bytes stay.
        EXPECT_EQ(stream, original);
        EXPECT_FALSE(samples[0].data >= stream.data() && samples[0].data < stream.data() + stream.size());
    }
}

TEST(SamplePoolBuffer, LengthPrefixedSamplesStartAtTheirDelimiters)
{
    Bytes stream = lengthPrefixed({aud, sei, pSlice, aud, pSlice2});
    SamplePoolBuffer pool;
    pool.Init(stream.size(), stream.data());
    ASSERT_EQ(pool.GetSampleCount(), 2u);
    EXPECT_EQ(pool.GetFraming(), SamplePoolBuffer::FRAMING_LENGTHS);
    const auto samples = takeAll(pool);
    EXPECT_EQ(samples[0].bytes, lengthPrefixed({aud, sei, pSlice}));
    // Unlike in start-code form, the delimiter after a slice opens the next sample and is part of
    // it.
    EXPECT_EQ(samples[1].bytes, lengthPrefixed({aud, pSlice2}));
    EXPECT_FALSE(samples[0].sync);
    // The second sample starts behind three framed units: 4 + 2, 4 + 5 and 4 + 4 bytes, so at
    // offset 23.
    EXPECT_EQ(samples[1].data, stream.data() + 4 + aud.size() + 4 + sei.size() + 4 + pSlice.size());
}

TEST(SamplePoolBuffer, UnframedOrShortPayloadsGiveNoSamples)
{
    struct Case
    {
        const char* what;
        Bytes payload;
        uint64_t samples;
        int framing;
    };
    // Framing and sample count are separate results: a lone start code settles the framing yet
    // gives no sample. A broken length further on keeps the samples before it, so the IDR unit
    // ahead of the length 50 still counts, and a zero length is stepped over.
    const Case cases[] = {
        {"first length larger than the payload", cat({be32(1000), pSlice}), 0, SamplePoolBuffer::FRAMING_UNKNOWN},
        {"three bytes", {0, 0, 7}, 0, SamplePoolBuffer::FRAMING_UNKNOWN},
        {"a start code and nothing behind it", {0, 0, 0, 1}, 0, SamplePoolBuffer::FRAMING_START_CODES},
        {"a length running past the end", cat({lengthPrefixed({idr}), be32(50), pSlice}), 1, SamplePoolBuffer::FRAMING_LENGTHS},
        {"an empty unit", cat({be32(0), lengthPrefixed({pSlice})}), 1, SamplePoolBuffer::FRAMING_LENGTHS},
        {"parameter sets only", annexB({sps, pps}, {4}), 0, SamplePoolBuffer::FRAMING_START_CODES},
    };
    for (const Case& c : cases) {
        // Init needs writable memory and the cases are const, hence the copy. Declared before the
        // pool, it is also destroyed after it.
        Bytes payload = c.payload;
        SamplePoolBuffer pool;
        pool.Init(payload.size(), payload.data());
        EXPECT_EQ(pool.GetSampleCount(), c.samples) << c.what;
        EXPECT_EQ(pool.GetFraming(), c.framing) << c.what;
    }
    SamplePoolBuffer empty;
    EXPECT_EQ(empty.GetSampleCount(), 0u);
}

TEST(SamplePoolBuffer, ConsecutiveSlicesWithoutDelimitersAreOneSampleEach)
{
    Bytes stream = annexB({sps, pps, idr, pSlice, pSlice2, pSlice}, {4});
    SamplePoolBuffer pool;
    pool.Init(stream.size(), stream.data());
    ASSERT_EQ(pool.GetSampleCount(), 4u);
    const auto samples = takeAll(pool);
    // With no delimiter in front, the parameter sets ahead of the slice are left out of the
    // sample; in the streams that open with a delimiter they are part of it.
    EXPECT_EQ(samples[0].bytes, lengthPrefixed({idr}));
    EXPECT_TRUE(samples[0].sync);
    EXPECT_EQ(samples[1].bytes, lengthPrefixed({pSlice}));
    EXPECT_EQ(samples[2].bytes, lengthPrefixed({pSlice2}));
    EXPECT_EQ(samples[3].bytes, lengthPrefixed({pSlice}));
    EXPECT_FALSE(samples[3].sync);
}

TEST(SamplePoolBuffer, SampleTimesNeedAValueForEverySample)
{
    Bytes stream = lengthPrefixed({aud, idr, aud, pSlice, aud, pSlice2});
    SamplePoolBuffer pool;
    pool.Init(stream.size(), stream.data());
    ASSERT_EQ(pool.GetSampleCount(), 3u);
    // Two composition times for three samples are refused, and so are two sync flags in the next
    // call.
    EXPECT_EQ(pool.SetSampleTimes({1, 2}, {1, 2, 3}, {1, 0, 0}), GenericBuffer::ERROR_INVALID_ARG);
    EXPECT_EQ(pool.SetSampleTimes({1, 2, 3}, {1, 2, 3}, {1, 0}), GenericBuffer::ERROR_INVALID_ARG);
    // Surplus values are accepted: 999 has no sample and is ignored. The given sync flags replace
    // those found from the slice types, so the IDR sample ends up not sync and the P sample after
    // it sync.
    ASSERT_EQ(pool.SetSampleTimes({100, 300, 200, 999}, {0, 100, 200}, {0, 1, 0}), GenericBuffer::ERROR_OKAY);
    SampleBuffer* s = nullptr;
    std::vector<std::unique_ptr<SampleBuffer>> taken;
    while (pool.PopFront(&s))
        taken.emplace_back(s);
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[1]->compositionTime, 300);
    EXPECT_EQ(taken[2]->decodeTime, 200);
    EXPECT_FALSE(taken[0]->IsSync());
    EXPECT_TRUE(taken[1]->IsSync());
    // An empty pool takes any sequences.
    EXPECT_EQ(pool.SetSampleTimes({}, {}, {}), GenericBuffer::ERROR_OKAY);
}

// Further slices of a picture (first_mb_in_slice 1, and a large one read past an
// emulation-prevention byte) join its sample; a slice starting at macroblock 0 begins the next.
TEST(SamplePoolBuffer, SlicesPastTheFirstMacroblockJoinTheirPicture)
{
    // 0x40 is 0100 0000 in bits; the Exp-Golomb code 010 at its start is 1.
    const Bytes idrPart = {0x65, 0x40, 0x84};                                 // first_mb_in_slice 1
    // Without the 03 the bits are 22 zeros, a 1 and 22 more bits worth 5, so the value is 2^22 - 1
    // + 5 = 4194308.
    const Bytes pPart = {0x41, 0x00, 0x00, 0x03, 0x02, 0x00, 0x00, 0x2C};     // first_mb_in_slice 4194308
    for (bool lengths : {false, true}) {
        const std::vector<Bytes> units = {sps, pps, idr, idrPart, pSlice, pPart, pPart, pSlice2};
        Bytes stream = lengths ? lengthPrefixed(units) : annexB(units, {4});
        SamplePoolBuffer pool;
        pool.Init(stream.size(), stream.data());
        ASSERT_EQ(pool.GetSampleCount(), 3u) << lengths;
        const auto samples = takeAll(pool);
        EXPECT_EQ(samples[0].bytes, lengthPrefixed({idr, idrPart}));
        EXPECT_TRUE(samples[0].sync);
        EXPECT_EQ(samples[1].bytes, lengthPrefixed({pSlice, pPart, pPart}));
        EXPECT_FALSE(samples[1].sync);
        EXPECT_EQ(samples[2].bytes, lengthPrefixed({pSlice2}));
    }
}

// A picture coded in four slices is one sample: the slices after its first start past
// macroblock 0. ffmpeg's 60-picture stream gives 60 samples, in start-code and in length form.
TEST(SamplePoolBuffer, TheSlicesOfOnePictureStayInOneSample)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("slices.h264");
    ASSERT_TRUE(runTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30", "-frames:v", "60",
                         "-pix_fmt", "yuv420p", "-c:v", "libx264", "-bf", "0", "-g", "30", "-x264-params", "slices=4:threads=1",
                         "-f", "h264", path}));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const Bytes annex = toBytes(f.readAll());

    // The same units with 4-byte lengths in place of the start codes.
    std::vector<Bytes> units;
    for (size_t at = 0; at + 3 < annex.size();) {
        // at stands on a start code: a 1 in the third byte means the short form, otherwise the
        // code has four bytes.
        const size_t code = annex[at + 2] == 1 ? 3 : 4;
        size_t next = at + code;
        while (next + 3 <= annex.size() && !(annex[next] == 0 && annex[next + 1] == 0 && annex[next + 2] == 1))
            ++next;
        size_t end = next + 3 <= annex.size() ? next : annex.size();
        // The search stops at 00 00 01, so the first zero of a four-byte code still counts to the
        // unit before it. A NAL unit cannot end in a zero byte, so a zero here belongs to the
        // code. The tail of the stream is left as it is.
        if (end < annex.size() && end > at + code && annex[end - 1] == 0)
            --end; // the zero of a four-byte code
        units.push_back(Bytes(annex.begin() + int64_t(at + code), annex.begin() + int64_t(end)));
        at = end;
    }
    size_t slices = 0;
    // Types 1 and 5 are the slices: 60 pictures of four slices make 240, which shows that the
    // encoder really split them.
    for (const Bytes& u : units)
        slices += (u[0] & 0x1F) == 1 || (u[0] & 0x1F) == 5;
    ASSERT_EQ(slices, 240u);

    // Taken by value, because Init may rewrite the bytes and the list elements are const.
    for (Bytes stream : {annex, lengthPrefixed(units)}) {
        SamplePoolBuffer pool;
        pool.Init(stream.size(), stream.data());
        ASSERT_EQ(pool.GetSampleCount(), 60u);
        const auto samples = takeAll(pool);
        int sync = 0;
        for (const Taken& t : samples)
            sync += t.sync;
        EXPECT_EQ(sync, 2); // the two IDR pictures of a 30-picture key interval
        EXPECT_TRUE(samples[0].sync);
        EXPECT_TRUE(samples[30].sync);
    }
}
