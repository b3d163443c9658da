// The user data, unparsed and camera settings readers, the movie, track and media header
// readers, the sample tables, video entry children, codec configurations, spherical and
// spatial-audio atoms, sample descriptions and sample tables, media information, media, track
// and movie atoms, and the sample pool over damaged copies of their fixtures: byte flips, inserted sizes and types, cuts and repeated blocks, from a fixed
// seed. A damaged input is read or refused; it never crashes, hangs, reads outside its buffer
// (this test is also run under AddressSanitizer) or allocates more than the input could hold.

#include "MovParserLib/src/tests/MovFileTestSupport.h"

#include "MovFileReader.h"

#include "SamplePoolBuffer.h"
#include "atoms/UnparsedAtom.h"
#include "atoms/UserDataAtom.h"
#include "atoms/VexanCameraSettingsAtom.h"
#include "atoms/DataInformationAtom.h"
#include "atoms/EditAtom.h"
#include "atoms/HandlerReferenceAtom.h"
#include "atoms/MediaAtom.h"
#include "atoms/MediaHeaderAtom.h"
#include "atoms/MediaInformationAtoms.h"
#include "atoms/MovieAtom.h"
#include "atoms/TrackAtom.h"
#include "atoms/MediaInformationHeaderAtoms.h"
#include "atoms/MovieHeaderAtom.h"
#include "atoms/TrackHeaderAtom.h"
#include "atoms/TrackReferenceAtom.h"
#include "tables/ChunkTableAtoms.h"
#include "tables/CodecConfigurationAtoms.h"
#include "tables/EsdsAtom.h"
#include "tables/SampleDescriptionAtom.h"
#include "tables/SampleTableAtom.h"
#include "tables/SimpleSampleDescriptions.h"
#include "tables/SoundSampleDescription.h"
#include "tables/SpatialAudioAtom.h"
#include "tables/SphericalVideo1Atom.h"
#include "tables/SphericalVideo2Atoms.h"
#include "tables/TimingTableAtoms.h"
#include "tables/VideoSampleDescription.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include <QTemporaryDir>

using namespace Vexan::MovParserLib;
using namespace movtest;

// The largest single allocation through operator new while a reader runs.
namespace {
// Set only while bounded runs its body, so that allocations made by fixtures, damaged copies and
// expected bytes don't count against a reader.
std::atomic<bool> tracking{false};
// The size of the biggest single request, not a running total: ten requests of 100 bytes leave 100
// here. bounded sets it back to zero before each body.
std::atomic<size_t> largest{0};
} // namespace

// Every form of new and delete goes through malloc and free, so that they pair under any
// allocator (AddressSanitizer's included).
namespace {
// Shared by the four operator new forms below. The request is recorded before malloc is tried, so
// an absurd size counts even when malloc refuses it and the reader copes with the failure. Nothing
// in here may allocate through operator new, or it would call itself.
void* trackedAlloc(size_t n) noexcept
{
    if (tracking.load(std::memory_order_relaxed)) {
        size_t seen = largest.load(std::memory_order_relaxed);
        // A lock-free maximum. A failed exchange reloads seen, and the size is compared again.
        // With 100 stored and n at 300, another thread may store 500 first: the exchange fails,
        // seen becomes 500, and the loop ends with the larger value kept.
        while (n > seen && !largest.compare_exchange_weak(seen, n)) {
        }
    }
    // malloc(0) may return null, which the throwing forms would take for exhausted memory, so a
    // request for zero bytes asks for one.
    return std::malloc(n ? n : 1);
}
} // namespace

void* operator new(size_t n)
{
    if (void* p = trackedAlloc(n))
        return p;
    // The throwing forms may not return null. A size read from damaged data that malloc can't
    // serve surfaces as this exception, and one that no reader catches fails the test.
    throw std::bad_alloc();
}

void* operator new[](size_t n)
{
    if (void* p = trackedAlloc(n))
        return p;
    throw std::bad_alloc();
}

void* operator new(size_t n, const std::nothrow_t&) noexcept
{
    // Null goes straight back to the caller, as the nothrow form promises.
    return trackedAlloc(n);
}

void* operator new[](size_t n, const std::nothrow_t&) noexcept
{
    return trackedAlloc(n);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, size_t) noexcept
{
    // The size is not needed: free finds the block from its pointer alone, so sized and unsized
    // deletes are interchangeable here.
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    // The language calls this form when a constructor throws inside a nothrow new expression. It
    // is replaced too, so that such a block also goes back to free.
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

namespace {

// Applies one to four random edits to its own copy, so the caller's seed stays whole for later
// rounds. Draws are taken straight from the generator with a remainder, not through a standard
// distribution, whose results may differ between libraries. The result can be empty, and it can
// equal the input, for example when a byte is replaced by its own value.
Bytes mutate(Bytes bytes, std::mt19937& random)
{
    // Values that a parser of sizes and types is likely to stumble on. 7 and 8 lie on either side
    // of the smallest atom, 1 announces a 64-bit size, and 0x7FFFFFF0 and 0xFFFFFFFF run past any
    // buffer used here. The start codes and short units at the end are for the stream test.
    static const Bytes pieces[] = {
        be32(0), be32(1), be32(7), be32(8), be32(0xFFFFFFFF), be32(0x7FFFFFF0), text("FIRM"), text("MRKT"),
        text("VURI"), text("SETT"), text("Lens"), text("udta"), text("tmcd"), text("gmin"), text("dref"), {1}, cat({be32(1), text("XYZW"), be32(0), be32(0)}),
        cat({be32(1), text("CAME"), be32(0xFFFF), be32(0)}), {0, 0, 1}, {0, 0, 0, 1}, {0x65}, {0x09, 0xF0}, {0},
    };
    const int edits = 1 + int(random() % 4);
    // The test for empty matters: a cut at position 0 leaves no bytes, and the next edit would
    // take a remainder by zero.
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
        const size_t at = random() % bytes.size();
        switch (random() % 5) {
        case 0:
            bytes[at] = uint8_t(random());
            break;
        case 1: {
            const Bytes& piece = pieces[random() % (sizeof(pieces) / sizeof(pieces[0]))];
            // An insertion moves everything behind it, so the sizes of the enclosing atoms no
            // longer match their contents.
            bytes.insert(bytes.begin() + long(at), piece.begin(), piece.end());
            break;
        }
        case 2:
            // Keeps the bytes before at and drops the rest, which leaves sizes and counts that
            // promise more than the buffer holds.
            bytes.resize(at);
            break;
        case 3:
            // Removes up to 15 bytes, stopping at the end. With 20 bytes, at 12 and a draw of 15,
            // the end is min(20, 27) = 20 and 8 bytes go. A draw of 0 removes nothing.
            bytes.erase(bytes.begin() + long(at), bytes.begin() + long(std::min(bytes.size(), at + random() % 16)));
            break;
        default: {
            const size_t length = std::min(bytes.size() - at, size_t(random() % 64));
            // Copied out first, because a vector may not insert a range of its own elements: the
            // insertion can move or reallocate them. The copy, up to 63 bytes long, lands directly
            // in front of the original.
            const Bytes block(bytes.begin() + long(at), bytes.begin() + long(at + length));
            bytes.insert(bytes.begin() + long(at), block.begin(), block.end());
            break;
        }
        }
    }
    return bytes;
}

Bytes box(const char* type, const Bytes& payload)
{
    // Takes exactly four bytes from type by pointer, so a type made of zero bytes, as in the wave
    // box of a seed below, isn't cut at its first zero.
    return cat({be32(uint32_t(8 + payload.size())), Bytes(type, type + 4), payload});
}

// Runs body with allocation tracking and checks that nothing larger than limit was asked for.
template <class F>
void bounded(size_t limit, F&& body, const char* what, int round)
{
    largest = 0;
    tracking = true;
    body();
    // Switched off before the check, so that building a failure message isn't measured. An
    // assertion inside body returns from body alone, and control still arrives here.
    tracking = false;
    // An expectation and not an assertion: the round goes on and checks the result as well. The
    // limit applies to one request, so many small ones may add up to more.
    EXPECT_LE(largest.load(), limit) << what << " round " << round;
}

} // namespace

// Takes each damaged copy through reading, printing, writing, reading again and writing again. A
// refused input must leave the cursor at the start. One that was read must come to a stable form
// after its first write.
TEST(MovFuzz, DamagedUserDataIsReadOrRefused)
{
    std::vector<Bytes> seeds;
    for (const char* name : {"udta_all.bin", "udta_firm_unknown.bin", "udta_came_zero_muid.bin", "udta_mrkt150.bin",
                             "udta_vusi.bin", "udta_lens_sett.bin", "udta_lens_lower.bin"})
        seeds.push_back(fixture(name));
    // mutate hands an empty seed back unchanged, so without its fixtures the test would damage
    // nothing.
    ASSERT_FALSE(seeds.front().empty());
    // The sequence is the same on every run, so the round number in a failure message identifies
    // the input. The generator's state carries over from round to round: to replay one round, the
    // earlier ones must run too.
    std::mt19937 random(20261219u);
    int read = 0, refused = 0;
    for (int round = 0; round < 4000; ++round) {
        const Bytes input = mutate(seeds[size_t(round) % seeds.size()], random);
        FileBuffer b;
        fill(b, input);
        UserDataAtom udta;
        MovAtom::Error e = MovAtom::ERROR_OKAY;
        // One request may take twice the input, with a floor of 1024 bytes for small ones: 200
        // bytes of input allow 1024, and 3000 allow 6000. A count taken from the data and used for
        // an allocation without being checked against the buffer goes over this.
        bounded(std::max<size_t>(2 * input.size(), 1024), [&] { e = udta.Read(b); }, "udta", round);
        if (e != MovAtom::ERROR_OKAY) {
            // A caller can then try another reader on the same bytes.
            ASSERT_EQ(b.GetPosition(), 0) << round;
            ++refused;
            continue;
        }
        ++read;
        // What was read can't claim more room than the bytes it came from.
        ASSERT_LE(udta.GetSize(), input.size()) << round;
        std::string printed;
        udta.PrintToString(&printed, 1);
        // What was read writes again, and the written box reads back to the same bytes.
        FileBuffer out;
        // The buffer is exactly as large as GetSize says, so the check for nothing remaining after
        // Write proves that the two agree.
        out.Init(udta.GetSize(), nullptr);
        if (udta.Write(out) != MovAtom::ERROR_OKAY)
            continue; // a camera identity or settings box without payload
        ASSERT_EQ(out.GetRemaining(), 0) << round;
        const Bytes first = written(out);
        FileBuffer again;
        fill(again, first);
        UserDataAtom reread;
        ASSERT_EQ(reread.Read(again), MovAtom::ERROR_OKAY) << round;
        FileBuffer out2;
        out2.Init(reread.GetSize(), nullptr);
        ASSERT_EQ(reread.Write(out2), MovAtom::ERROR_OKAY) << round;
        // The second write is compared with the first, not with the input: the first may already
        // have put damaged data into a regular form, but from then on nothing may change.
        ASSERT_EQ(written(out2), first) << round;
    }
    // Guards the test itself. If nearly every input were refused, or nearly every one read, one of
    // the two paths would hardly be exercised.
    EXPECT_GT(read, 100);
    EXPECT_GT(refused, 100);
}

// Offers the same damaged bytes to the camera settings reader and to the reader for unparsed
// atoms, so each also meets boxes of foreign types.
TEST(MovFuzz, DamagedSingleBoxesAreReadOrRefused)
{
    // The last seed uses the 64-bit form: a size field of 1, the type, then the real size of 20,
    // which is 16 header bytes and the 4 of its text.
    const Bytes seeds[] = {
        box("SETT", {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 0, 0, 0x0A, 0xBC, 0xDE, 0xF0, 0x12, 0x30}),
        box("SETT", {0x12, 0x34, 0x56}),
        box("meta", cat({be32(0), box("hdlr", Bytes(25, 0)), box("ilst", box("\xa9nam", text("Rig")))})),
        cat({be32(1), text("XYZW"), be32(0), be32(20), text("abcd")}),
    };
    std::mt19937 random(7u);
    for (int round = 0; round < 3000; ++round) {
        const Bytes input = mutate(seeds[size_t(round) % 4], random);
        FileBuffer b;
        fill(b, input);
        // Tighter than for user data: room for one copy of the input and 16 bytes more, with a
        // floor of 256.
        const size_t limit = std::max<size_t>(input.size() + 16, 256);
        VexanCameraSettingsAtom settings;
        MovAtom::Error e = MovAtom::ERROR_OKAY;
        bounded(limit, [&] { e = settings.Read(b); }, "SETT", round);
        if (e == MovAtom::ERROR_OKAY)
            ASSERT_LE(settings.GetSize(), input.size()) << round;
        else
            ASSERT_EQ(b.GetPosition(), 0) << round;
        // A successful read has moved the cursor past the box, and the second reader must start
        // from the same first byte.
        b.Seek(0, 0);
        UnparsedAtom unparsed;
        bounded(limit, [&] { e = unparsed.Read(b); }, "unparsed", round);
        if (e == MovAtom::ERROR_OKAY) {
            ASSERT_LE(unparsed.GetSize(), input.size()) << round;
            std::string printed;
            unparsed.PrintToString(&printed, 0);
        } else {
            ASSERT_EQ(b.GetPosition(), 0) << round;
        }
    }
}

// Damaged streams go into the pool, and what comes out must be well formed whatever went in:
// complete units behind four-byte lengths, as many samples as were announced, and no more bytes
// than the change of framing can add.
TEST(MovFuzz, DamagedStreamsSplitWithinThePool)
{
    const Bytes units[] = {{0x09, 0xF0}, {0x67, 0x64, 0x00, 0x33}, {0x68, 0xEE}, {0x06, 0x05, 0x01}, {0x65, 0x88, 0x84, 0x21},
                           {0x41, 0x9A, 0x02}};
    // The same 24 units, the six above four times over, framed in three ways: behind four-byte
    // start codes, behind three-byte start codes and behind big-endian lengths.
    Bytes fourByte, threeByte, lengths;
    for (int i = 0; i < 24; ++i) {
        const Bytes& u = units[i % 6];
        fourByte = cat({fourByte, Bytes{0, 0, 0, 1}, u});
        threeByte = cat({threeByte, Bytes{0, 0, 1}, u});
        lengths = cat({lengths, be32(uint32_t(u.size())), u});
    }
    const Bytes seeds[] = {fourByte, threeByte, lengths};
    std::mt19937 random(11u);
    for (int round = 0; round < 3000; ++round) {
        Bytes input = mutate(seeds[size_t(round) % 3], random);
        const size_t inputSize = input.size();
        SamplePoolBuffer pool;
        pool.Init(input.size(), input.empty() ? nullptr : input.data());
        uint64_t count = 0;
        // Asking for the count is the measured step. The samples are popped outside the limit.
        bounded(std::max<size_t>(2 * inputSize, 1024), [&] { count = pool.GetSampleCount(); }, "pool", round);
        uint64_t total = 0;
        SampleBuffer* s = nullptr;
        while (pool.PopFront(&s)) {
            // Each popped sample belongs to the caller. The owner is set up before the first
            // assertion, since a failing one returns from the test at once.
            std::unique_ptr<SampleBuffer> owned(s);
            // Four bytes of length and at least one byte of unit.
            ASSERT_GE(s->GetDataSize(), 5) << round;
            // Every sample is a run of complete length-prefixed units.
            int64_t at = 0;
            const uint8_t* d = s->GetData();
            while (at < s->GetDataSize()) {
                // Checked before the four length bytes are read, so that the walk itself stays
                // inside the sample.
                ASSERT_LE(at + 4, s->GetDataSize()) << round;
                const int64_t length = int64_t(uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3]);
                // In 64 bits even a length of 0xFFFFFFFF can't wrap. For 00 00 00 02 09 F0 the
                // length is 2 and at goes from 0 to 6, the size of the data. A length that runs
                // past the end carries at beyond the size, which ends the loop and fails the check
                // after it.
                at += 4 + length;
            }
            ASSERT_EQ(at, s->GetDataSize()) << round;
            total += uint64_t(s->GetDataSize());
            --count;
        }
        // Every pop took one off, so zero means that exactly as many samples came out as were
        // announced. One too many would wrap the unsigned count to a huge value and fail as well.
        ASSERT_EQ(count, 0u) << round;
        // A three-byte start code becomes a four-byte length, so each unit may grow by one byte.
        // Three one-byte units take 12 bytes and come out as 15, under the limit of 12 + 4 + 4 =
        // 20.
        ASSERT_LE(total, inputSize + inputSize / 3 + 4) << round;
    }
}

namespace {

// Reads input with a fresh atom of type A; a read atom writes, reads back and writes the same.
// A refused read puts the cursor back, except where a complete table disagrees with its count
// (anyPositionOnFailure).
template <class A>
void readOrRefuse(const Bytes& input, const char* what, int round, int& read, bool anyPositionOnFailure = false,
                  size_t sizeSlack = 2)
{
    FileBuffer b;
    fill(b, input);
    A atom;
    MovAtom::Error e = MovAtom::ERROR_OKAY;
    bounded(std::max<size_t>(2 * input.size(), 1024), [&] { e = atom.Read(b); }, what, round);
    if (e != MovAtom::ERROR_OKAY) {
        // An assertion here returns from this helper only. The tests therefore ask HasFatalFailure
        // after each round and stop there.
        if (!anyPositionOnFailure) {
            ASSERT_EQ(b.GetPosition(), 0) << what << " round " << round;
        }
        return;
    }
    // Counted across all atom types of a test, so the minimum at its end applies to the sum and
    // not to each type.
    ++read;
    // sizeSlack is how far an atom may outgrow its input. Types that write fixed or default parts
    // they never read need more than the usual two bytes.
    ASSERT_LE(atom.GetSize(), input.size() + sizeSlack) << what << " round " << round;
    std::string printed;
    atom.PrintToString(&printed, 0);
    FileBuffer out;
    out.Init(atom.GetSize(), nullptr);
    if (atom.Write(out) != MovAtom::ERROR_OKAY)
        return; // counts that no longer match their rows
    const Bytes first = written(out);
    FileBuffer again;
    fill(again, first);
    A reread;
    ASSERT_EQ(reread.Read(again), MovAtom::ERROR_OKAY) << what << " round " << round;
    // As with user data, the form after the first write is the reference, not the damaged input.
    ASSERT_EQ(writeOf(reread), first) << what << " round " << round;
}

} // namespace

// Every damaged header goes to all sixteen readers, not just to the one for its type, so each also
// has to cope with well-formed atoms of other kinds. The 24 seeds take turns, which gives each 125
// rounds.
TEST(MovFuzz, DamagedHeadersAreReadOrRefused)
{
    std::vector<Bytes> seeds;
    for (const char* name : {"mvhd_trailing.bin", "mvhd_v1.bin", "mvhd_v1_long.bin", "tkhd_reserved.bin", "tkhd_v1.bin",
                             "mdhd_v1.bin", "mdhd_extra.bin", "elst_too_many.bin", "elst_v1.bin", "elst_rows.bin",
                             "hdlr_counted.bin", "hdlr_iso.bin", "hdlr_300.bin", "hdlr_255.bin", "vmhd_24.bin",
                             "tcmi_noname.bin", "tcmi_innerzero.bin", "gmhd_vxmd_tmcd.bin", "gmhd_foreign.bin",
                             "gmhd_no_gmin_first.bin", "dinf_urn.bin", "dref_count_past_end.bin", "tref_zero_entry.bin",
                             "tref_size64_zero.bin"})
        seeds.push_back(headerFixture(name));
    ASSERT_FALSE(seeds.front().empty());
    std::mt19937 random(48u);
    int read = 0;
    for (int round = 0; round < 3000; ++round) {
        const Bytes input = mutate(seeds[size_t(round) % seeds.size()], random);
        readOrRefuse<MovieHeaderAtom>(input, "mvhd", round, read);
        readOrRefuse<TrackHeaderAtom>(input, "tkhd", round, read);
        readOrRefuse<TrackReferenceAtom>(input, "tref", round, read);
        readOrRefuse<EditAtom>(input, "edts", round, read);
        readOrRefuse<EditListAtom>(input, "elst", round, read);
        readOrRefuse<MediaHeaderAtom>(input, "mdhd", round, read);
        readOrRefuse<HandlerReferenceAtom>(input, "hdlr", round, read);
        readOrRefuse<DataInformationAtom>(input, "dinf", round, read);
        readOrRefuse<DataReferenceAtom>(input, "dref", round, read);
        readOrRefuse<VideoMediaInformationHeaderAtom>(input, "vmhd", round, read);
        readOrRefuse<SoundMediaInformationHeaderAtom>(input, "smhd", round, read);
        readOrRefuse<BaseMediaInfoAtom>(input, "gmin", round, read);
        readOrRefuse<TimeCodeMediaInformationAtom>(input, "tcmi", round, read);
        readOrRefuse<TimeCodeMediaHandlerAtom>(input, "tmcd", round, read);
        readOrRefuse<VXMFHandlerAtom>(input, "vxmd", round, read);
        readOrRefuse<BaseMediaInformationHeaderAtom>(input, "gmhd", round, read);
        // Checked once per round: after a failure the remaining rounds would mostly repeat it.
        if (HasFatalFailure())
            return;
    }
    EXPECT_GT(read, 500);
}

// Works like the header test, with seeds built in place. After the readers, the chunk and time
// tables are read once more and queried with positions inside and far outside them.
TEST(MovFuzz, DamagedSampleTablesAreReadOrRefused)
{
    // Like box, with four zero bytes for version and flags in front of the payload, hence 12 and
    // not 8.
    auto full = [](const char* type, const Bytes& payload) {
        return cat({be32(uint32_t(12 + payload.size())), Bytes(type, type + 4), be32(0), payload});
    };
    auto words = [](std::initializer_list<uint32_t> values) {
        Bytes out;
        for (uint32_t v : values)
            out = cat({out, be32(v)});
        return out;
    };
    const Bytes avcPayload = {1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0, 4, 0x67, 0x64, 0, 0x1F, 1, 0, 2, 0x68, 0xEB, 0xFD, 0xF8, 0xF8, 0};
    const Bytes hvcPayload = {1, 1, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x5A, 0xF0, 0, 0xFC, 0xFD, 0xF8, 0xF8, 0, 0, 0x0F, 2,
                              0x20, 0, 1, 0, 2, 0x40, 0x01, 0xA1, 0, 2, 0, 1, 0x42, 0, 0};
    // Before damage the hand-written sizes equal the sum of their parts, and an edited seed must
    // keep it so. A video entry has 86 bytes before its children, so avc1 with a 16-byte pasp is
    // 102. The sound entry is 52, plus 38 for wave, 20 for SA3D and 16 for chan. Some values probe
    // ranges: in ctts, 0xFFFFFC18 is -1000 as a signed number, and the second co64 offset, 1 and
    // 0, is 4294967296, past 32 bits.
    const Bytes seeds[] = {
        full("stsz", words({0, 4, 100, 200, 300, 400})),
        full("stsz", words({512, 1000})),
        full("stsc", words({2, 1, 3, 1, 5, 1, 1})),
        full("stco", words({3, 48, 1000, 5000})),
        full("co64", words({2, 0, 48, 1, 0})),
        full("stts", words({2, 3, 1001, 2, 1000})),
        full("ctts", words({3, 1, 1024, 2, 0xFFFFFC18, 1, 0})),
        full("stss", words({3, 1, 13, 25})),
        full("sdtp", Bytes{0x20, 0x10, 0x18, 0x10}),
        box("pasp", words({4, 3})),
        box("gama", words({0x00023333})),
        box("colr", cat({text("nclx"), Bytes{0, 1, 0, 1, 0, 1, 0x80}})),
        box("colr", cat({text("prof"), Bytes(20, 7)})),
        box("fiel", Bytes{2, 9}),
        box("clap", words({1920, 1, 1080, 1, 0, 1, 0, 1})),
        box("avcC", avcPayload),
        box("hvcC", hvcPayload),
        cat({be32(102), text("avc1"), Bytes(6, 0), Bytes{0, 1}, Bytes(70, 0), box("pasp", words({1, 1}))}),
        cat({be32(86 + 15 + 18 + 13 + 20), text("hvc1"), Bytes(6, 0), Bytes{0, 1}, Bytes(70, 0), box("avcC", Bytes{1, 0x64, 0, 0x1F, 0xFF, 0xE0, 0}),
             box("colr", cat({text("nclc"), Bytes{0, 1, 0, 1, 0, 1}})), full("st3d", Bytes{1}), box("btrt", Bytes(12, 0))}),
        full("st3d", Bytes{2}),
        box("sv3d", cat({full("svhd", text("Rig\0")), box("proj", cat({full("prhd", words({1 << 16, 0, 0})), box("mshp", Bytes(8, 1)),
                                                                          full("equi", words({0, 0, 0, 0})), full("cbmp", words({0, 0}))}))})),
        box("uuid", cat({Bytes(16, 0xFF), text("<x/>")})),
        full("esds", Bytes{0x03, 0x80, 0x80, 0x80, 0x19, 0x00, 0x01, 0xE0, 0x00, 0x02, 0x03, 0x61, 0x62, 0x63, 0x00, 0x04, 0x04,
                           0x80, 0x80, 0x80, 0x11, 0x40, 0x15, 0, 0, 0, 0, 1, 0xF4, 0, 0, 1, 0xF4, 0, 0x05, 0x02, 0x12, 0x10, 0x06, 0x01, 0x02}),
        box("SA3D", cat({Bytes{0, 0}, be32(1), Bytes{0, 0}, words({4, 0, 2, 3, 1})})),
        cat({be32(52), text("tmcd"), Bytes(6, 0), Bytes{0, 1}, words({0, 1, 30000, 1001}), Bytes{30, 0},
             box("name", cat({Bytes{0, 6, 0, 0}, text("Reel01")}))}),
        cat({be32(64), text("text"), Bytes(6, 0), Bytes{0, 1}, Bytes(43, 1), Bytes{4}, text("Subs")}),
        cat({be32(52 + 38 + 20 + 16), text("in24"), Bytes(6, 0), Bytes{0, 1}, Bytes{0, 1, 0, 0}, be32(0), Bytes{0, 2, 0, 24, 0, 0, 0, 0},
             be32(48000u << 16), words({1, 6, 6, 3}),
             box("wave", cat({box("frma", text("in24")), box("enda", Bytes{0, 1}), box("\0\0\0\0", {})})),
             box("SA3D", cat({Bytes{0, 0}, be32(0), Bytes{0, 0}, be32(0)})), box("chan", Bytes(8, 0))}),
    };
    std::mt19937 random(49u);
    int read = 0;
    for (int round = 0; round < 3000; ++round) {
        const Bytes input = mutate(seeds[size_t(round) % (sizeof(seeds) / sizeof(seeds[0]))], random);
        readOrRefuse<SampleSizeAtom>(input, "stsz", round, read);
        readOrRefuse<SampleToChunkAtom>(input, "stsc", round, read);
        readOrRefuse<ChunkOffsetAtom>(input, "stco", round, read);
        readOrRefuse<TimeToSampleAtom>(input, "stts", round, read);
        readOrRefuse<CompositionOffsetsAtom>(input, "ctts", round, read);
        readOrRefuse<SyncSampleAtom>(input, "stss", round, read, true);
        readOrRefuse<SampleDependenciesAtom>(input, "sdtp", round, read);
        readOrRefuse<VideoSampleDescription::PixelAspectAtom>(input, "pasp", round, read);
        readOrRefuse<VideoSampleDescription::GammaAtom>(input, "gama", round, read);
        readOrRefuse<VideoSampleDescription::ColorAtom>(input, "colr", round, read);
        readOrRefuse<VideoSampleDescription::FieldsAtom>(input, "fiel", round, read);
        readOrRefuse<VideoSampleDescription::ClearApertureAtom>(input, "clap", round, read);
        readOrRefuse<AVCCAtom>(input, "avcC", round, read);
        readOrRefuse<HVCCAtom>(input, "hvcC", round, read);
        readOrRefuse<SampleDescription>(input, "entry", round, read);
        readOrRefuse<VideoSampleDescription>(input, "vide", round, read);
        readOrRefuse<stereoVideoAtom>(input, "st3d", round, read);
        readOrRefuse<sphericalVideo2Atom>(input, "sv3d", round, read);
        readOrRefuse<sphericalProjectionAtom>(input, "proj", round, read);
        readOrRefuse<sphericalVideoHeaderAtom>(input, "svhd", round, read);
        readOrRefuse<sphericalVideo1Atom>(input, "uuid", round, read);
        // esds writes its fixed form of at least 50 bytes, whatever it read.
        readOrRefuse<EsdsAtom>(input, "esds", round, read, false, 64 + 256);
        readOrRefuse<spatialAudioAtom>(input, "SA3D", round, read);
        readOrRefuse<TimeCodeSampleDescription>(input, "tmcd", round, read);
        readOrRefuse<TextSampleDescription>(input, "text", round, read);
        readOrRefuse<VexanMetadataSampleDescription>(input, "vxmd", round, read);
        readOrRefuse<SoundSampleDescription>(input, "soun", round, read, false, 64 + 256);
        readOrRefuse<SoundSampleDescription::WaveAtom>(input, "wave", round, read);
        // Lookups on whatever was read stay inside the tables.
        FileBuffer b;
        fill(b, input);
        // readOrRefuse keeps its atoms to itself, so the tables are read again for the lookups.
        // Their results are ignored: what counts is that a sample such as 1000000, or a null
        // output pointer, causes no access outside the table.
        SampleToChunkAtom stsc;
        if (stsc.Read(b) == MovAtom::ERROR_OKAY)
            for (uint64_t sample : {0ull, 1ull, 7ull, 1000000ull}) {
                uint32_t chunk = 0;
                stsc.GetChunkForSample(sample, &chunk, nullptr, nullptr);
                stsc.GetSamplesPerChunk(uint32_t(sample), &chunk);
            }
        b.Seek(0, 0);
        TimeToSampleAtom stts;
        if (stts.Read(b) == MovAtom::ERROR_OKAY)
            for (int64_t t : {int64_t(0), int64_t(3003), int64_t(-5), int64_t(1) << 40}) {
                // In the undamaged seed 3003 is the end of the first run, 3 samples of 1001. The
                // others are the start, a negative time and one beyond 32 bits. Narrowed to a
                // sample number for GetDecodeTime, -5 becomes 4294967291 and 2^40 becomes 0.
                uint32_t sample = 0;
                uint64_t time = 0;
                stts.GetSampleAtTime(t, &sample);
                stts.GetDecodeTime(uint32_t(t), &time);
            }
        if (HasFatalFailure())
            return;
    }
    EXPECT_GT(read, 1000);
}

namespace {

// Default-constructible forms of the atoms that take their track's handler type.
template <uint32_t Handler>
struct HandlerStsd : SampleDescriptionAtom
{
    // readOrRefuse creates its atoms without arguments, so the handler type has to be part of the
    // C++ type.
    HandlerStsd() : SampleDescriptionAtom(Handler) {}
};

template <uint32_t Handler>
struct HandlerStbl : SampleTableAtom
{
    HandlerStbl() : SampleTableAtom(Handler) {}
};

} // namespace

// The same rounds one level up: whole sample descriptions and sample tables, each read as video,
// sound and timecode. Damage in one child then meets intact neighbours, and the queries afterwards
// have to combine tables that may contradict each other.
TEST(MovFuzz, DamagedSampleDescriptionsAndTablesAreReadOrRefused)
{
    auto full = [](const char* type, const Bytes& payload) {
        return cat({be32(uint32_t(12 + payload.size())), Bytes(type, type + 4), be32(0), payload});
    };
    auto words = [](std::initializer_list<uint32_t> values) {
        Bytes out;
        for (uint32_t v : values)
            out = cat({out, be32(v)});
        return out;
    };
    // 86 bytes of entry, 16 of pasp and 15 of avcC: 117 in all.
    const Bytes videoEntry = cat({be32(86 + 16 + 15), text("avc1"), Bytes(6, 0), Bytes{0, 1}, Bytes(70, 0), box("pasp", words({1, 1})),
                                  box("avcC", Bytes{1, 0x64, 0, 0x1F, 0xFF, 0xE0, 0})});
    // The rate is held in the upper 16 bits of its field. 48000 shifted by 16 is 3145728000, too
    // large for a signed 32-bit integer, so the constant must be unsigned.
    const Bytes soundEntry = cat({be32(52), text("sowt"), Bytes(6, 0), Bytes{0, 1}, Bytes{0, 1, 0, 0}, be32(0), Bytes{0, 2, 0, 16, 0, 0, 0, 0},
                                  be32(48000u << 16), words({1, 2, 4, 2})});
    const Bytes tmcdEntry = cat({be32(34), text("tmcd"), Bytes(6, 0), Bytes{0, 1}, words({0, 2, 25, 1}), Bytes{25, 0}});
    // The tables agree with each other before damage: three samples of 100, 200 and 300 bytes, two
    // in the chunk at 48 and one in the chunk at 1000. The second sample thus starts at 148 and
    // the third at 1000. Keep the counts in step when changing one, or the seed is inconsistent
    // from the start.
    const Bytes tables = cat({full("stsz", words({0, 3, 100, 200, 300})), full("stsc", words({2, 1, 2, 1, 2, 1, 1})),
                              full("stco", words({2, 48, 1000})), full("stts", words({1, 3, 512})), full("stss", words({1, 1})),
                              full("ctts", words({2, 1, 1024, 2, 0})), full("sdtp", Bytes{0x20, 0x10, 0x10})});
    // The sample tables vary in the order of their children, and one carries an additional sgpd.
    // The last has neither stsc nor stts, so lookups also run with tables absent.
    const Bytes seeds[] = {
        full("stsd", cat({be32(1), videoEntry})),
        full("stsd", cat({be32(2), videoEntry, videoEntry})),
        full("stsd", cat({be32(1), soundEntry})),
        box("stbl", cat({full("stsd", cat({be32(1), videoEntry})), tables})),
        box("stbl", cat({tables, full("stsd", cat({be32(1), soundEntry})), full("sgpd", words({1, 2, 3}))})),
        box("stbl", cat({full("stsd", cat({be32(1), tmcdEntry})), full("co64", words({1, 0, 48})), full("stsz", words({4, 1}))})),
    };
    std::mt19937 random(52u);
    int read = 0;
    for (int round = 0; round < 3000; ++round) {
        const Bytes input = mutate(seeds[size_t(round) % (sizeof(seeds) / sizeof(seeds[0]))], random);
        readOrRefuse<HandlerStsd<fourCC('v', 'i', 'd', 'e')>>(input, "stsd vide", round, read, false, 64);
        readOrRefuse<HandlerStsd<fourCC('s', 'o', 'u', 'n')>>(input, "stsd soun", round, read, false, 64 + 256);
        readOrRefuse<HandlerStsd<fourCC('t', 'm', 'c', 'd')>>(input, "stsd tmcd", round, read);
        // A table writes its four embedded children even when it read none of them (68 bytes at
        // most); a sound entry may grow a fixed esds.
        readOrRefuse<HandlerStbl<fourCC('v', 'i', 'd', 'e')>>(input, "stbl vide", round, read, false, 68 + 64);
        readOrRefuse<HandlerStbl<fourCC('s', 'o', 'u', 'n')>>(input, "stbl soun", round, read, false, 68 + 64 + 256);
        readOrRefuse<HandlerStbl<fourCC('t', 'm', 'c', 'd')>>(input, "stbl tmcd", round, read, false, 68);
        // Queries on whatever was read stay inside the tables.
        FileBuffer b;
        fill(b, input);
        // The same bytes are read under both handler types, and both the video and the sound
        // queries are put to each, so a query also meets a table of the other kind.
        for (uint32_t handler : {fourCC('v', 'i', 'd', 'e'), fourCC('s', 'o', 'u', 'n')}) {
            b.Seek(0, 0);
            SampleTableAtom table(handler);
            if (table.Read(b) != MovAtom::ERROR_OKAY)
                continue;
            // The seeds hold at most three samples, so 5 is already outside them. 0xFFFFFFFF is
            // the number at which adding one wraps to zero.
            for (uint32_t sample : {0u, 1u, 2u, 5u, 0xFFFFFFFFu}) {
                uint64_t offset = 0, composition = 0, decode = 0, chunkOffset = 0, inChunk = 0;
                uint32_t size = 0, chunkSize = 0;
                bool sync = false;
                table.GetVideoSampleInfoEx(sample, &offset, &size, &composition, &decode, &sync);
                table.GetVideoSampleInfo(sample, &chunkOffset, &chunkSize, &inChunk, &size);
                table.GetSoundSampleInfo(sample, &chunkOffset, &chunkSize, &inChunk, &size);
                table.GetSoundSampleLocation(sample, &offset, &size);
                table.GetSoundChunkInfo(sample, &chunkOffset, &chunkSize);
            }
        }
        if (HasFatalFailure())
            return;
    }
    EXPECT_GT(read, 1000);
}

namespace {

// The base media information of a timecode track, read as its media atom reads it.
struct TimeCodeMediaInformation : BaseMediaInformationAtom
{
    // readOrRefuse calls plain Read, while this base class is told its handler type by the caller.
    // The override fills in the type, so the helper needs no special case.
    Error Read(FileBuffer& buffer) override { return ReadTyped(buffer, fourCC('t', 'm', 'c', 'd')); }
};

Bytes mediaFixture(const char* name)
{
    return toBytes(ztest::readAll(ztest::dataPath(QStringLiteral("media/") + QString::fromLatin1(name))));
}

} // namespace

// Continues upwards through media information, media, track and movie. The generous slack covers
// defaults written for missing children. The queries at the end go through the movie and media
// atoms down to the sample tables.
TEST(MovFuzz, DamagedMediaAtomsAreReadOrRefused)
{
    std::vector<Bytes> seeds;
    for (const char* name : {"minf_video_shuffled.bin", "minf_sound_no_hdlr.bin", "minf_tmcd.bin", "minf_tmcd_no_gmhd.bin",
                             "mdia_usual.bin", "mdia_shuffled.bin", "mdia_meta.bin", "mdia_subt.bin", "trak_shuffled.bin",
                             "trak_uuid.bin", "moov_children.bin", "moov_two_udta.bin", "moov_zero_third.bin"})
        seeds.push_back(mediaFixture(name));
    ASSERT_FALSE(seeds.front().empty());
    std::mt19937 random(53u);
    int read = 0;
    for (int round = 0; round < 3000; ++round) {
        const Bytes input = mutate(seeds[size_t(round) % seeds.size()], random);
        // What was not read is written with its defaults: handler references, headers and the
        // table's embedded children.
        readOrRefuse<VideoMediaInformationAtom>(input, "minf vide", round, read, false, 512);
        readOrRefuse<SoundMediaInformationAtom>(input, "minf soun", round, read, false, 512);
        readOrRefuse<TimeCodeMediaInformation>(input, "minf tmcd", round, read, false, 512);
        readOrRefuse<MediaAtom>(input, "mdia", round, read, false, 512);
        readOrRefuse<TrackAtom>(input, "trak", round, read, false, 512);
        // A movie without tracks leaves the cursor where its children ended.
        readOrRefuse<MovieAtom>(input, "moov", round, read, true, 1024);
        FileBuffer b;
        fill(b, input);
        MovieAtom movie;
        if (movie.Read(b) == MovAtom::ERROR_OKAY) {
            uint64_t offset = 0, time = 0;
            uint32_t size = 0;
            // Both times go into the same variable and the sync flag is passed as null, since only
            // the access is being tested and not the answer.
            movie.GetVideoSampleInfoEx(1, &offset, &size, &time, &time, nullptr);
            movie.FinishSound(0.0);
            movie.HasTimeCode();
        }
        b.Seek(0, 0);
        MediaAtom media;
        if (media.Read(b) == MovAtom::ERROR_OKAY)
            for (uint32_t sample : {0u, 1u, 3u, 0xFFFFFFFFu}) {
                uint64_t offset = 0, composition = 0, decode = 0;
                uint32_t size = 0;
                bool sync = false;
                media.GetVideoSampleInfoEx(sample, &offset, &size, &composition, &decode, &sync);
                media.GetBaseSampleInfoEx(sample, &offset, &size, &composition);
                media.GetSoundSampleInfo(sample, &offset, &size, &composition, &size);
            }
        if (HasFatalFailure())
            return;
    }
    EXPECT_GT(read, 500);
}

// Damaged copies of ffmpeg-made files (the movie atom or a fragment's box mostly, sometimes
// anywhere; some cut short) open or are refused, and every query and sample read on what opened
// stays inside the file.
TEST(MovFuzz, DamagedFilesOpenOrAreRefused)
{
    // The directory and the files in it are removed when the test ends, also after a failed
    // assertion.
    QTemporaryDir dir;
    // 0.4 seconds at 25 frames a second is ten frames. Key frames are at most four apart, which
    // gives the fragmented clip several fragments, and B-frames make decode order differ from
    // display order.
    const QStringList base = {"-f", "lavfi", "-i", "testsrc=size=32x32:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=8000",
                              "-t", "0.4", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-bf", "2", "-g", "4"};
    // Each clip starts from a copy of base, because the stream operator appends to the list it is
    // applied to.
    const std::pair<const char*, QStringList> clips[] = {
        {"a.mp4", QStringList(base) << "-c:a" << "aac" << "-movflags" << "+faststart"},
        {"b.mov", QStringList(base) << "-c:a" << "pcm_s16le" << "-timecode" << "01:00:00:00"},
        // Fragmented, a fragment at each key frame: its fragments' boxes are damaged as often as
        // its movie atom.
        {"c.mp4", QStringList(base) << "-c:a" << "aac" << "-movflags" << "frag_keyframe+empty_moov+default_base_moof"},
    };
    std::vector<Bytes> seeds;
    for (const auto& clip : clips) {
        const QString path = dir.filePath(clip.first);
        ASSERT_TRUE(makeClip(clip.second, path)) << "ffmpeg (scripts/install-deps.sh) failed on " << clip.first;
        seeds.push_back(readFile(path));
    }
    std::mt19937 random(20261220u);
    // One path serves all rounds. writeFile truncates it, so a short input isn't followed by the
    // tail of a longer one from before.
    const QString path = dir.filePath("damaged.mov");
    int opened = 0, refused = 0;
    for (int round = 0; round < 1500; ++round) {
        const Bytes& seed = seeds[size_t(round) % seeds.size()];
        Bytes input;
        // Taken from the undamaged seed, so the offsets are reliable. The pointers below refer
        // into this vector, which must stay unchanged for the rest of the round.
        const std::vector<TopLevel> atoms = topLevel(seed);
        const TopLevel* moov = nullptr;
        std::vector<const TopLevel*> fragments;
        for (const TopLevel& t : atoms) {
            if (t.type == fourCC('m', 'o', 'o', 'v'))
                moov = &t;
            else if (t.type == fourCC('m', 'o', 'o', 'f'))
                fragments.push_back(&t);
        }
        ASSERT_NE(moov, nullptr);
        // From here on moov stands for the atom to damage. For the fragmented clip, half of the
        // rounds put one of its fragments in its place.
        if (!fragments.empty() && random() % 2 == 0)
            moov = fragments[random() % fragments.size()];
        // One round in eight is a cut. Of the others, one in five is damaged anywhere, which is
        // 17.5 percent of all rounds, and the remaining 70 percent damage the chosen atom.
        if (random() % 8 == 0) {
            // Cut short anywhere (inside the movie atom, a fragment's box or the media data).
            input = Bytes(seed.begin(), seed.begin() + long(random() % seed.size()));
        } else if (random() % 5 == 0) {
            input = mutate(seed, random);
        } else {
            const auto from = seed.begin() + long(moov->offset), to = from + long(moov->size);
            // The bytes around the atom are kept as they were, so the damage hits the structure
            // and isn't lost in media data. If its length changes, everything after it moves: with
            // the movie atom in front of the media data, its chunk offsets then point to the wrong
            // places.
            input = cat({Bytes(seed.begin(), from), mutate(Bytes(from, to), random), Bytes(to, seed.end())});
        }
        ASSERT_TRUE(writeFile(path, input));
        captureStderr([&] {
            // Opening, all queries and closing are measured together, with four times the file
            // size or 65536 bytes as the largest single request.
            bounded(std::max<size_t>(4 * input.size(), 1 << 16), [&] {
                // Lives inside the body, so it is destroyed, and the file released, before the
                // next round writes to the same path.
                MovFileReader reader;
                if (reader.Open(path) != 0) {
                    ++refused;
                    return;
                }
                ++opened;
                uint32_t count = 0, size = 0, read = 0, held = 0;
                reader.GetVideoSampleCount(&count);
                reader.GetVideoSampleCountInFile(&held);
                // In a damaged or cut file the tables may list samples whose data isn't there, but
                // never fewer than the file holds. A failure here doesn't end the body.
                EXPECT_LE(held, count);
                SampleBuffer sample;
                // The clips have about ten frames, but a damaged count can be enormous. The cap at
                // 64 keeps the round short and still asks for samples beyond the real end.
                for (uint32_t n = 0; n < std::min(count, 64u); ++n)
                    reader.ReadVideoSample(n, sample);
                double rate = 0;
                reader.GetVideoFrameRate(&rate);
                StartTimeCode tc;
                reader.ReadStartTimeCode(&tc);
                bool vexan = false;
                reader.IsVexanFile(&vexan);
                uint64_t speakers = 0;
                reader.GetSoundChannelMask(0, &speakers);
                // The clips have one sound track, so index 1 asks for a track that isn't there.
                for (uint32_t n = 0; n < 2; ++n) {
                    reader.GetSoundSampleCount(n, &size);
                    // Asks for 2^30 samples, far more than a clip of 0.4 seconds has. The reader
                    // has to cut the request down before it reserves memory, or the limit around
                    // this body is exceeded.
                    reader.ReadSoundSamples(n, 0, 1u << 30, &read, sample);
                    uint64_t offset = 0;
                    reader.GetSoundChunkInfo(n, 0, &offset, &size);
                    reader.ReadSoundChunk(n, 0, sample);
                }
            }, "file", round);
        });
    }
    // Both outcomes must occur often: if nearly every file were refused, the queries above would
    // hardly run.
    EXPECT_GT(opened, 100);
    EXPECT_GT(refused, 100);
}
