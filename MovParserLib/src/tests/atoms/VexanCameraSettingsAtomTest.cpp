// The camera settings box: bit fields by payload length, and the payload written back as read.

#include "MovParserLib/src/tests/MovTestSupport.h"

#include "atoms/VexanCameraSettingsAtom.h"

#include <gtest/gtest.h>

using namespace Vexan::MovParserLib;
using namespace movtest;

namespace {

Bytes sett(const Bytes& payload)
{
    return cat({be32(uint32_t(8 + payload.size())), text("SETT"), payload});
}

} // namespace

TEST(VexanCameraSettingsAtom, FirstWordGivesValuesOneToThirteen)
{
    const Bytes original = sett({0x12, 0x34, 0x56, 0x78});
    FileBuffer b;
    fill(b, original);
    VexanCameraSettingsAtom atom;
    ASSERT_EQ(atom.Read(b), MovAtom::ERROR_OKAY);
    EXPECT_EQ(b.GetPosition(), 12);
    const CameraSettingsValues& v = atom.GetValues();
    const int got[] = {v.value1, v.value2, v.value3, v.value4, v.value5, v.value6, v.value7,
                       v.value8, v.value9, v.value10, v.value11, v.value12, v.value13};
    // Read from the top bit down, 0x12345678 gives 1, 2 and 0x34, and the remaining 0x5678 splits
    // into 0 101 0 1 10 01 11 10 0 0, which are values 4 to 13.
    const int want[] = {1, 2, 0x34, 0, 5, 0, 1, 2, 1, 3, 2, 0, 0};
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(got[i], want[i]) << "value " << i + 1;
    FileBuffer out;
    out.Init(atom.GetSize(), nullptr);
    ASSERT_EQ(atom.Write(out), MovAtom::ERROR_OKAY);
    EXPECT_EQ(written(out), original);
}

TEST(VexanCameraSettingsAtom, ValueGroupsFollowThePayloadLength)
{
    // 16 bytes: value 26 spans bits 84 to 115.
    const Bytes sixteen = {0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x0A, 0xBC, 0xDE, 0xF0, 0x12, 0x30};
    FileBuffer b;
    fill(b, sett(sixteen));
    VexanCameraSettingsAtom atom;
    ASSERT_EQ(atom.Read(b), MovAtom::ERROR_OKAY);
    EXPECT_EQ(atom.GetValues().value25, 0);
    // The third word ends in 0xABC and the fourth, 0xDEF01230, begins with 0xDEF01, so the value
    // is 0xABC << 20 | 0xDEF01.
    EXPECT_EQ(atom.GetValues().value26, 0xABCDEF01u);
    EXPECT_EQ(atom.GetValues().value14, 1);
    EXPECT_EQ(atom.GetValues().value22, 0xF);
    EXPECT_EQ(atom.GetValues().value24, 3);

    // 6 bytes (and a trailing group kept as read): values 1 to 13 only; the others keep theirs.
    const Bytes six = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    fill(b, sett(six));
    ASSERT_EQ(atom.Read(b), MovAtom::ERROR_OKAY);
    EXPECT_EQ(atom.GetValues().value1, 1);
    // Still the 1 from the 16-byte box: Read does not clear the values, so an atom used again can
    // show fields that its present payload does not have.
    EXPECT_EQ(atom.GetValues().value14, 1);
    EXPECT_EQ(atom.GetValues().value26, 0xABCDEF01u);
    EXPECT_EQ(atom.GetLength(), 6u);
    // Two bytes make no complete word, so they stay in file order.
    EXPECT_EQ(Bytes(atom.GetData() + 4, atom.GetData() + 6), (Bytes{0x9A, 0xBC}));
    FileBuffer out;
    out.Init(atom.GetSize(), nullptr);
    ASSERT_EQ(atom.Write(out), MovAtom::ERROR_OKAY);
    EXPECT_EQ(written(out), sett(six));

    // No payload: read, but not writable.
    fill(b, sett({}));
    VexanCameraSettingsAtom empty;
    ASSERT_EQ(empty.Read(b), MovAtom::ERROR_OKAY);
    FileBuffer header;
    header.Init(8, nullptr);
    // The 8 header bytes do reach the buffer before Write reports the failure, so the error does
    // not mean that the output is untouched.
    EXPECT_EQ(empty.Write(header), MovAtom::ERROR_ATOM_WRITE_FAILED);
    EXPECT_EQ(written(header), sett({}));

    // Damaged headers are refused with the cursor back at the start.
    for (const Bytes& bad : {cat({be32(4), text("SETT")}), cat({be32(40), text("SETT"), six}), cat({be32(14), text("SETX"), six})}) {
        // The first header has a size of 4, less than the header itself; the second claims 40
        // bytes where 14 are present; the third has the right size but another type.
        fill(b, bad);
        VexanCameraSettingsAtom refused;
        EXPECT_EQ(refused.Read(b), MovAtom::ERROR_ATOM_READ_FAILED);
        EXPECT_EQ(b.GetPosition(), 0);
    }
}
