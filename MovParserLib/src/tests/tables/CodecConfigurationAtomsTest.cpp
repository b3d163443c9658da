// The avcC and hvcC configuration atoms: layouts, bit packing, raw payloads, the payloads an
// avcC record cannot hold, copies, hostile counts and dumps.

#include "MovParserLib/src/tests/tables/TableTestSupport.h"

#include "tables/CodecConfigurationAtoms.h"

#include <gtest/gtest.h>

using namespace Vexan::MovParserLib;
using namespace movtest;

namespace {

// Builds avcC and hvcC boxes by hand, reads them through readBack and compares the parsed record
// and the rewritten bytes with what went in. avcPayload and hvcPayload supply the bodies, and the
// hostile cases damage such bodies or their box headers and expect a clean refusal. Atoms are also
// built straight from records and raw bytes, so that writing is tested apart from reading.
const Bytes sps25 = {0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9, 0x40, 0x50, 0x05, 0xBB, 0x01, 0x10, 0x00,
                     0x00, 0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0xC0, 0xF1, 0x83, 0x19};
const Bytes pps4 = {0x68, 0xEB, 0xE3, 0xCB};

// The SPS count shares its byte with three set bits (0xE0), so spsList may hold at most 31 sets,
// while the PPS count has a whole byte. Each set follows its 16-bit length, and tail goes after
// the last PPS unchanged.
Bytes avcPayload(const std::vector<Bytes>& spsList, const std::vector<Bytes>& ppsList, const Bytes& tail = {})
{
    Bytes out = {1, 0x64, 0x00, 0x1F, 0xFF, uint8_t(0xE0 | spsList.size())};
    for (const Bytes& s : spsList)
        out = cat({out, be16(uint16_t(s.size())), s});
    out.push_back(uint8_t(ppsList.size()));
    for (const Bytes& p : ppsList)
        out = cat({out, be16(uint16_t(p.size())), p});
    return cat({out, tail});
}

// A failed read must leave the buffer at position 0, where the box began, and a good one just past
// its last byte. The checks are EXPECT because ASSERT needs a void function. The buffer dies on
// return, so the atom handed back must not depend on its storage.
template <class A>
A readBack(const Bytes& bytes, MovAtom::Error expected = MovAtom::ERROR_OKAY)
{
    FileBuffer b;
    fill(b, bytes);
    A atom;
    EXPECT_EQ(atom.Read(b), expected);
    EXPECT_EQ(b.GetPosition(), expected == MovAtom::ERROR_OKAY ? int64_t(bytes.size()) : 0);
    return atom;
}

// An hvcC payload: VPS, SPS and PPS arrays, the completeness bit set on the SPS array.
Bytes hvcPayload()
{
    // These are the 22 bytes ahead of the array count. The last, 0x0F, packs constantFrameRate 0,
    // numTemporalLayers 1, temporalIdNested 1 and lengthSizeMinusOne 3 into 2, 3, 1 and 2 bits.
    const Bytes fixed = {0x01, 0x01, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x5A,
                         0xF0, 0x00, 0xFC, 0xFD, 0xF8, 0xF8, 0x00, 0x00, 0x0F};
    // The array count sits at offset 22 and the first array byte at 23. Other tests patch the
    // payload by these offsets, so moving a field here means changing them too. 0xA1 is the
    // completeness bit 0x80 plus type 33, and the last array ends with a unit of length 0.
    return cat({fixed, Bytes{3}, Bytes{0x20}, be16(1), be16(3), Bytes{0x40, 0x01, 0x0C}, Bytes{0xA1}, be16(1), be16(2),
                Bytes{0x42, 0x01}, Bytes{0x22}, be16(2), be16(1), Bytes{0x44}, be16(0)});
}

} // namespace

TEST(AVCCAtom, DefaultsAndOneSetOfEach)
{
    // The cast picks the constructor that takes a record, and null gives the defaults. The
    // smallest box is 8 header bytes plus 7 of fields, hence 15.
    AVCCAtom fresh(static_cast<const AvcConfigurationRecord*>(nullptr));
    EXPECT_EQ(fresh.GetSize(), 15u);
    EXPECT_EQ(writeOf(fresh), plainBox("avcC", Bytes{1, 0, 0, 0, 0xFF, 0xE0, 0}));

    const Bytes payload = avcPayload({sps25}, {pps4});
    // 6 fixed bytes, 2 + 25 for the SPS, 1 for the PPS count and 2 + 4 for the PPS give 40; the
    // box header makes it 48.
    ASSERT_EQ(payload.size(), 40u);
    const Bytes bytes = plainBox("avcC", payload);
    AVCCAtom avcc = readBack<AVCCAtom>(bytes);
    EXPECT_EQ(avcc.GetSize(), 48u);
    EXPECT_TRUE(avcc.GetRawPayload().empty());
    const AvcConfigurationRecord& r = avcc.GetConfiguration();
    EXPECT_EQ(r.AVCProfileIndication, 0x64);
    EXPECT_EQ(r.lengthSizeMinusOne, 3);
    EXPECT_EQ(r.sps, sps25);
    EXPECT_EQ(r.pps, pps4);
    EXPECT_EQ(writeOf(avcc), bytes);

    // Records built by an encoder, copied into atoms and between records.
    AvcConfigurationRecord built;
    built.Init();
    built.AVCProfileIndication = 0x64;
    built.AVCLevelIndication = 0x1F;
    built.numOfSequenceParameterSets = 1;
    built.sequenceParameterSetLength = 25;
    built.sps = sps25;
    built.numOfPictureParameterSets = 1;
    built.pictureParameterSetLength = 4;
    built.pps = pps4;
    EXPECT_TRUE(built.Equals(r));
    AVCCAtom fromRecord(&built);
    EXPECT_EQ(writeOf(fromRecord), bytes);
    AvcConfigurationRecord copy;
    copy.CopyFrom(built);
    EXPECT_TRUE(copy.Equals(built));
    // One flipped bit in the copy must make it differ from its source. If the two shared storage,
    // both would change and still compare equal.
    copy.pps[0] ^= 1;
    EXPECT_FALSE(copy.Equals(built));
    copy.Release();
    EXPECT_TRUE(copy.sps.empty());

    // A count without bytes writes no set (the written counts are the sets held).
    AvcConfigurationRecord counted;
    counted.numOfSequenceParameterSets = 1;
    AVCCAtom countedAtom(&counted);
    EXPECT_EQ(writeOf(countedAtom), plainBox("avcC", Bytes{1, 0, 0, 0, 0xFF, 0xE0, 0}));
}

TEST(AVCCAtom, PayloadsTheRecordCannotHoldStayRaw)
{
    // Two SPS, and the high-profile extension after the PPS list.
    const Bytes two = plainBox("avcC", avcPayload({sps25, Bytes{0x67, 0x42}}, {pps4}));
    const Bytes extension = plainBox("avcC", avcPayload({sps25}, {pps4}, Bytes{0xFD, 0xF8, 0xF8, 0x00}));
    for (const Bytes* bytes : {&two, &extension}) {
        AVCCAtom avcc = readBack<AVCCAtom>(*bytes);
        EXPECT_FALSE(avcc.GetRawPayload().empty());
        EXPECT_EQ(avcc.GetSize(), bytes->size());
        EXPECT_EQ(writeOf(avcc), *bytes);
        AVCCAtom copy(avcc), assigned;
        assigned = avcc;
        EXPECT_EQ(writeOf(copy), *bytes);
        EXPECT_EQ(writeOf(assigned), *bytes);
    }
    // The record still holds the values read (the last set of each list).
    AVCCAtom avcc = readBack<AVCCAtom>(two);
    EXPECT_EQ(avcc.GetConfiguration().sps, (Bytes{0x67, 0x42}));

    // An atom built from bytes writes them.
    const Bytes raw = {1, 2, 3};
    // Three bytes are fewer than the seven that the smallest record needs, so this output can only
    // come from the bytes as given.
    AVCCAtom fromBytes(raw.data(), raw.size());
    EXPECT_EQ(writeOf(fromBytes), plainBox("avcC", raw));
}

TEST(AVCCAtom, HostileCountsAndLengths)
{
    const Bytes cases[] = {
        plainBox("avcC", Bytes{1, 0x64, 0, 0x1F, 0xFF, 0xFF}),                           // 31 SPS, no bytes
        plainBox("avcC", cat({Bytes{1, 0x64, 0, 0x1F, 0xFF, 0xE1}, be16(0xFFFF), Bytes{1}})), // length past the atom
        plainBox("avcC", Bytes{1, 0x64, 0}),                                              // cut fields
        cat({be32(100), text("avcC"), Bytes{1, 0, 0, 0, 0xFF, 0xE0, 0}}),                // size past the buffer
        plainBox("hvcC", Bytes{1, 0, 0, 0, 0xFF, 0xE0, 0}),                              // another type
    };
    // The type is checked after each failure too: even the box marked hvcC must leave the atom's
    // own type at avcC.
    for (const Bytes& bytes : cases) {
        AVCCAtom avcc = readBack<AVCCAtom>(bytes, MovAtom::ERROR_ATOM_READ_FAILED);
        EXPECT_EQ(avcc.GetType(), fourCC('a', 'v', 'c', 'C'));
    }
}

TEST(HVCCAtom, BitPackingRoundTrips)
{
    const Bytes bytes = plainBox("hvcC", hvcPayload());
    HVCCAtom hvcc = readBack<HVCCAtom>(bytes);
    const HevcConfigurationRecord& r = hvcc.GetConfiguration();
    EXPECT_EQ(r.general_profile_idc, 1);
    EXPECT_EQ(r.general_profile_compatibility_flags, 0x60000000u);
    EXPECT_EQ(r.general_constraint_indicator_flags, 1u);
    EXPECT_EQ(r.general_level_idc, 0x5A);
    EXPECT_EQ(r.min_spatial_segmentation_idc, 0);
    EXPECT_EQ(r.chromaFormat, 1);
    EXPECT_EQ(r.constantFrameRate, 0);
    EXPECT_EQ(r.numTemporalLayers, 1);
    EXPECT_EQ(r.temporalIdNested, 1);
    EXPECT_EQ(r.lengthSizeMinusOne, 3);
    ASSERT_EQ(r.arrays.size(), 3u);
    EXPECT_EQ(r.arrays[0].NAL_unit_type, 32);
    EXPECT_EQ(r.arrays[1].NAL_unit_type, 33);
    EXPECT_EQ(r.arrays[1].array_completeness, 1);
    EXPECT_EQ(r.arrays[2].NAL_unit_type, 34);
    EXPECT_EQ(r.arrays[2].numNalus, 2);
    EXPECT_TRUE(r.arrays[2].nalUnits[1].empty());
    EXPECT_EQ(writeOf(hvcc), bytes);

    // The reserved bit 6 of an array byte is written as 0.
    Bytes reserved = bytes;
    // The first array byte lies past the 8 header bytes and 23 payload bytes. 0x20 becomes 0x60,
    // whose low six bits still read as type 32, so the rewrite must match the original bytes and
    // not the patched ones.
    reserved[8 + 23] = 0x60;
    HVCCAtom withBit = readBack<HVCCAtom>(reserved);
    EXPECT_EQ(writeOf(withBit), bytes);

    HVCCAtom copy(hvcc), assigned;
    assigned = hvcc;
    EXPECT_TRUE(copy.GetConfiguration().Equals(r));
    EXPECT_TRUE(assigned.GetConfiguration().Equals(r));
    HevcConfigurationRecord other;
    other.CopyFrom(r);
    // As with the avcC copy, this reaches into a nested unit to show that the arrays are not
    // shared between records.
    other.arrays[0].nalUnits[0][0] ^= 1;
    EXPECT_FALSE(other.Equals(r));

    HVCCAtom empty;
    EXPECT_EQ(empty.GetSize(), 8u + 23u);
    const Bytes noArrays = writeOf(empty);
    EXPECT_EQ(noArrays.size(), 31u);
    EXPECT_EQ(readBack<HVCCAtom>(noArrays).GetConfiguration().numOfArrays, 0);
}

TEST(HVCCAtom, HostileCounts)
{
    Bytes manyArrays = hvcPayload();
    manyArrays[22] = 0xFF;
    Bytes manyUnits = hvcPayload();
    manyUnits[24] = 0xFF; // numNalus 0xFF01 of the first array
    Bytes cut = hvcPayload();
    // The bytes removed are the one-byte unit and the zero length after it, so the third array
    // announces a unit of length 1 with nothing behind it.
    cut.resize(cut.size() - 3);
    for (const Bytes& payload : {manyArrays, manyUnits, cut, Bytes(10, 0)})
        readBack<HVCCAtom>(plainBox("hvcC", payload), MovAtom::ERROR_ATOM_READ_FAILED);
}

TEST(CodecConfigurationAtoms, DumpsOfBothForms)
{
    AvcConfigurationRecord record;
    record.numOfSequenceParameterSets = 1;
    record.sequenceParameterSetLength = 2;
    record.sps = {'A', 'B'};
    AVCCAtom avcc(&record);
    writeOf(avcc);
    std::string text;
    avcc.PrintToString(&text, 1);
    // PrintToString gives just the size and type, while Print below adds the fields. 19 is 8
    // header bytes, 6 fixed, 2 + 2 for the SPS and 1 for the PPS count.
    EXPECT_EQ(text, ind(1) + "***** AVCCAtom Begin\n" + ind(1) + "Size: 19\n" + ind(1) + "Type: avcC\n" + ind(1) + "***** AVCCAtom End\n");
    EXPECT_EQ(captureStdout([&] { avcc.Print(0); }),
              "***** AVCCAtom Begin\nSize: 19\nType: avcC\n|\tconfigurationVersion: 1\n|\tAVCProfileIndication: 0\n"
              "|\tprofile_compatibility: 0\n|\tAVCLevelIndication: 0\n|\tlengthSizeMinusOne: 3\n"
              "|\tnumOfSequenceParameterSets: 1\n|\tsequenceParameterSetLength: 2\n|\tSPS[0]:  [A B ]\n"
              "|\tnumOfPictureParameterSets: 0\n|\tpictureParameterSetLength: 0\n|\tPPS[0]:  []\n***** AVCCAtom End\n");

    HVCCAtom hvcc = readBack<HVCCAtom>(plainBox("hvcC", hvcPayload()));
    text.clear();
    hvcc.PrintToString(&text, 0);
    EXPECT_EQ(text, "***** HVCCAtom Begin\nSize: 54\nType: hvcC\n***** HVCCAtom End\n");
    const std::string printed = captureStdout([&] { hvcc.Print(0); });
    EXPECT_NE(printed.find("|\tgeneral_constraint_indicator_flags: 1\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("|\tARRAY #2\n|\t|\tarray_completeness: 0\n|\t|\tNAL_unit_type: 34\n|\t|\tnumNalus: 2\n"
                           "|\t|\tNALU #0\n|\t|\t|\tnalUnitLength: 1\n|\t|\t|\t> DATAS...\n"),
              std::string::npos)
        << printed;
}
