// The user data container with the camera maker's boxes, over fixtures written by
// tests/data/make_atom_fixtures.py, and over the user data of files written by ffmpeg.

#include "MovParserLib/src/tests/MovTestSupport.h"

#include "SyncFileReaderQt.h"
#include "atoms/UserDataAtom.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace Vexan::MovParserLib;
using namespace movtest;

namespace {

// The size field counts its own header too, so a payload of 15 bytes gives 23. The type must have
// four characters; a string terminator is not copied.
Bytes box(const char* type, const Bytes& payload)
{
    return cat({be32(uint32_t(8 + payload.size())), Bytes(type, type + 4), payload});
}

// The buffer is exactly GetSize() bytes long and must be full afterwards, so a GetSize that
// disagrees with Write shows up wherever this helper is used. The checks are EXPECT because the
// ASSERT macros only work in functions that return void.
Bytes writeAtom(MovAtom& atom)
{
    FileBuffer b;
    b.Init(atom.GetSize(), nullptr);
    EXPECT_EQ(atom.Write(b), MovAtom::ERROR_OKAY);
    EXPECT_EQ(b.GetRemaining(), 0);
    return written(b);
}

} // namespace

TEST(UserDataAtom, FirmwareAndTheFirstOfTwoUnknownBoxes)
{
    FileBuffer b;
    fill(b, fixture("udta_firm_unknown.bin"));
    UserDataAtom udta;
    ASSERT_EQ(udta.Read(b), MovAtom::ERROR_OKAY);
    EXPECT_EQ(b.GetPosition(), b.GetDataSize());
    const char* version = nullptr;
    udta.GetFirmwareVersion(&version);
    ASSERT_NE(version, nullptr);
    // The box holds 15 characters and no terminator, yet the getter hands out a C string, so the
    // terminating zero has to be added on the way in.
    EXPECT_STREQ(version, "HD9.01.02.03.00");
    uint64_t size = 0;
    uint8_t kept[4] = {};
    ASSERT_EQ(udta.GetUnparsedAtomData(fourCC('X', 'T', 'R', 'A'), kept, sizeof kept, &size), MovAtom::ERROR_OKAY);
    EXPECT_EQ(Bytes(kept, kept + size), text("ABCD"));
    EXPECT_EQ(udta.GetUnparsedAtomData(fourCC('N', 'O', 'N', 'E'), nullptr, 0, &size), MovAtom::ERROR_INVALID_ARG);
    // 8 bytes for the container, 8 + 15 for the FIRM box and 8 + 4 for the XTRA box. Only one
    // unknown box is counted and written.
    EXPECT_EQ(udta.GetSize(), 8u + 23 + 12);
    EXPECT_EQ(writeAtom(udta), box("udta", cat({box("FIRM", text("HD9.01.02.03.00")), box("XTRA", text("ABCD"))})));
}

TEST(UserDataAtom, ZeroSizeChildEndsTheChildren)
{
    FileBuffer b;
    fill(b, fixture("udta_came_zero_muid.bin"));
    UserDataAtom udta;
    ASSERT_EQ(udta.Read(b), MovAtom::ERROR_OKAY);
    // The cursor still goes to the end of the container, so whatever stands behind the zero-size
    // child is passed over and not left for the next reader.
    EXPECT_EQ(b.GetPosition(), b.GetDataSize());
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    udta.GetCameraID(&data, &length);
    EXPECT_EQ(Bytes(data, data + length), (Bytes{1, 2, 3, 4, 5, 6}));
    udta.GetMediaUniqueId(&data, &length);
    // data still points to the camera ID from the call before, so null shows that the getter
    // resets both outputs when there is no such box.
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);
}

TEST(UserDataAtom, LensUnderEitherSpellingKeepsItsType)
{
    FileBuffer b;
    const Bytes original = fixture("udta_lens_lower.bin");
    fill(b, original);
    UserDataAtom udta;
    ASSERT_EQ(udta.Read(b), MovAtom::ERROR_OKAY);
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    udta.GetLens(&data, &length);
    EXPECT_EQ(Bytes(data, data + length), text("S1234"));
    // The type has to be remembered along with the payload: writing one fixed spelling would
    // change the box that was read.
    EXPECT_EQ(writeAtom(udta), original);
}

TEST(UserDataAtom, HighlightTagsAreCappedAtAHundred)
{
    FileBuffer b;
    fill(b, fixture("udta_mrkt150.bin"));
    UserDataAtom udta;
    ASSERT_EQ(udta.Read(b), MovAtom::ERROR_OKAY);
    uint32_t count = 7, tag = 7;
    ASSERT_EQ(udta.GetMarkletTagCount(&count), MovAtom::ERROR_OKAY);
    EXPECT_EQ(count, 100u);
    EXPECT_EQ(udta.GetMarkletTag(99, &tag), MovAtom::ERROR_OKAY);
    EXPECT_EQ(tag, 99005u);
    EXPECT_EQ(udta.GetMarkletTag(100, &tag), MovAtom::ERROR_INVALID_ARG);
    EXPECT_EQ(tag, 0u);
    // The box after the skipped tags was read.
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    udta.GetMediaUniqueId(&data, &length);
    EXPECT_EQ(length, 4u);
    const uint32_t times[] = {5, 6};
    // AddMarkletTag replaces the list: the hundred tags read above are gone, and MRKT then holds
    // the count 2 and the tags 5 and 6. A count of 0 is refused and leaves those two in place.
    ASSERT_EQ(udta.AddMarkletTag(2, times), MovAtom::ERROR_OKAY);
    EXPECT_EQ(udta.AddMarkletTag(0, times), MovAtom::ERROR_INVALID_ARG);
    EXPECT_EQ(writeAtom(udta), box("udta", cat({box("MRKT", cat({be32(2), be32(5), be32(6)})), box("MUID", Bytes(4, 0x22))})));

    UserDataAtom empty;
    // Without a MRKT box the count is set to 0 along with the error, and AddMarkletTag does not
    // make a box of its own.
    EXPECT_EQ(empty.GetMarkletTagCount(&count), MovAtom::ERROR_ATOM_NOT_FOUND);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(empty.AddMarkletTag(2, times), MovAtom::ERROR_ATOM_NOT_FOUND);
    RigInfoValues rig;
    EXPECT_EQ(empty.GetRigInfo(&rig), MovAtom::ERROR_ATOM_NOT_FOUND);
}

TEST(UserDataAtom, FailingChildFailsTheWholeRead)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
    };
    // The CAME child claims 40 bytes where 12 are left, and a size of 3 is less than the 8 of a
    // header. A size of 1 means that a 64-bit size follows the type; a 0 there is an error, unlike
    // the 32-bit 0, which just ends the children. The MRKT box counts 3 tags but carries one.
    const Case cases[] = {
        {"VURI of 28 bytes", fixture("udta_vuri28.bin")},
        {"child past the container's buffer", box("udta", cat({be32(40), Bytes{'C', 'A', 'M', 'E'}, Bytes(4, 1)}))},
        {"child sized below its header", box("udta", cat({be32(3), Bytes{'X', 'Y', 'Z', 'W'}, Bytes(4, 1)}))},
        {"known child with 64-bit size 0", box("udta", cat({be32(1), Bytes{'F', 'I', 'R', 'M'}, Bytes(8, 0)}))},
        {"unknown child with 64-bit size 0", box("udta", cat({be32(1), Bytes{'X', 'Y', 'Z', 'W'}, Bytes(8, 0)}))},
        {"MRKT counting more tags than it holds", box("udta", box("MRKT", cat({be32(3), be32(1)})))},
        {"container past the buffer", cat({be32(64), Bytes{'u', 'd', 't', 'a'}})},
        {"not user data", box("moov", {})},
    };
    for (const Case& c : cases) {
        FileBuffer b;
        fill(b, c.bytes);
        UserDataAtom udta;
        // The container does not pass on the cause: each case gives the same error, with the
        // cursor back at the start of the box.
        EXPECT_EQ(udta.Read(b), MovAtom::ERROR_ATOM_READ_FAILED) << c.what;
        EXPECT_EQ(b.GetPosition(), 0) << c.what;
    }
    // The rig box on its own reports the malformed size.
    FileBuffer b;
    const Bytes vuri = fixture("udta_vuri28.bin");
    // Skips the container's header of 8 bytes and the 23 bytes in front of the rig box. Read
    // directly, the box gives its own error, which the container above turned into
    // ERROR_ATOM_READ_FAILED.
    fill(b, Bytes(vuri.begin() + 8 + 23, vuri.end()));
    VexanCameraVURIAtom rig;
    EXPECT_EQ(rig.Read(b), MovAtom::ERROR_MALFORMED_ATOM);
}

TEST(UserDataAtom, WritesTheCameraBoxesInTheirFixedOrder)
{
    FileBuffer b;
    fill(b, fixture("udta_lens_sett.bin"));
    UserDataAtom udta;
    ASSERT_EQ(udta.Read(b), MovAtom::ERROR_OKAY);
    EXPECT_EQ(writeAtom(udta), box("udta", cat({box("SETT", {0x12, 0x34, 0x56, 0x78}), box("LENS", text("K"))})));

    // Copies are deep and write the same bytes.
    UserDataAtom copy(udta);
    UserDataAtom assigned;
    assigned = udta;
    const uint8_t *a = nullptr, *c = nullptr;
    udta.GetLens(&a, nullptr);
    copy.GetLens(&c, nullptr);
    // Different addresses mean that each atom owns its lens bytes, so one can be destroyed or
    // changed without touching the other. The calls above also show that GetLens accepts null for
    // a length the caller does not want.
    EXPECT_NE(a, c);
    EXPECT_EQ(writeAtom(copy), writeAtom(udta));
    EXPECT_EQ(writeAtom(assigned), writeAtom(udta));
}

TEST(UserDataAtom, ShotInfoKeepsItsLastTwoBytes)
{
    FileBuffer b;
    const Bytes original = fixture("udta_vusi.bin");
    fill(b, original);
    UserDataAtom udta;
    ASSERT_EQ(udta.Read(b), MovAtom::ERROR_OKAY);
    ShotInfoValues shot;
    ASSERT_EQ(udta.GetShotInfo(&shot), MovAtom::ERROR_OKAY);
    EXPECT_EQ(shot.pelta_shot_count, 0);
    EXPECT_EQ(shot.rig_primary_camera_esn, 0x0102030405060708ull);
    EXPECT_EQ(shot.capture_start_timstamp, 1234567u);
    EXPECT_EQ(shot.chapter_number, 3);
    EXPECT_EQ(udta.GetShotInfo(nullptr), MovAtom::ERROR_INVALID_ARG);
    EXPECT_EQ(writeAtom(udta), original);
}

TEST(UserDataAtom, PrintsEveryBoxWithItsLabels)
{
    FileBuffer b;
    fill(b, fixture("udta_all.bin"));
    UserDataAtom udta;
    ASSERT_EQ(udta.Read(b), MovAtom::ERROR_OKAY);

    // The CAME payload is 26 bytes, 0x00 to 0x19. The dump breaks after 25 of them, so the last
    // byte stands on an indented line of its own.
    std::string cameraDump = ind(3);
    for (int i = 0; i < 26; ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02x ", i);
        cameraDump += hex;
        if (i == 24)
            cameraDump += "\n" + ind(3);
    }
    cameraDump += "\n";
    auto boxLines = [](const char* label, unsigned size, const std::string& type) {
        return ind(1) + "***** " + label + " Begin\n" + ind(2) + "Size: " + std::to_string(size) + "\n" + ind(2) +
               "Type: " + type + "\n";
    };
    auto endLine = [](const char* label) { return ind(1) + "***** " + label + " End\n"; };
    // The explicit length keeps the zero byte as the fourth character. Built from the literal
    // alone, the type would be three characters long and the printed text would not match.
    const std::string fovType("FOV\0", 4);

    // One template serves both outputs, which differ in few places: the fields of the rig and shot
    // boxes appear only in Print, and its tag lines have no indentation but a trailing space.
    auto expected = [&](bool toString) {
        // 216 is 8 for the container plus the sizes of the ten boxes below: 23 + 34 + 24 + 9 + 12
        // + 24 + 24 + 20 + 24 + 14.
        std::string s = "***** UserData Begin\n" + ind(1) + "Size: 216\n" + ind(1) + "Type: udta\n";
        s += boxLines("FIRMAtom", 23, "FIRM") + ind(2) + "FirmwareVersion: HD9.01.02.03.00\n" + endLine("FIRMAtom");
        s += boxLines("CAMEAtom", 34, "CAME") + ind(2) + "Camera ID: " + cameraDump + endLine("CAMEAtom");
        // Complete words are held in host order.
        s += boxLines("SETTAtom", 24, "SETT") + ind(2) + "Camera Settings: " + ind(3) +
             "78 56 34 12 00 00 00 00 bc 0a 00 00 30 12 f0 de \n" + endLine("SETTAtom");
        s += boxLines("LENSAtom", 9, "LENS") + ind(2) + "Lens Vendor: K\n" + endLine("LENSAtom");
        s += boxLines("FOVAtom", 12, fovType) + ind(2) + "FOV: Wide\n" + endLine("FOVAtom");
        s += boxLines("VURIAtom", 24, "VURI");
        if (!toString)
            s += ind(2) + "rig_primary_node_esn: 9000000000\n" + ind(2) + "rig_type: 4\n" + ind(2) + "rig_fw: 1 2 3\n" +
                 ind(2) + "rig_size: 6\n" + ind(2) + "node_id: 5\n";
        s += endLine("VURIAtom");
        s += boxLines("VUSIAtom", 24, "VUSI");
        if (!toString)
            s += ind(2) + "pelta_shot_count: 0\n" + ind(2) + "rig_primary_camera_esn: 72623859790382856\n" + ind(2) +
                 "capture_start_timstamp: 1234567\n" + ind(2) + "chapter_number: 3\n";
        s += endLine("VUSIAtom");
        s += boxLines("Marklet Tags", 20, "MRKT") + ind(2) + "COUNT: 2\n";
        s += toString ? ind(3) + "TAG: 61.5 sec\n" + ind(3) + "TAG: 1.500 sec\n" : "TAG: 61.5 sec \nTAG: 1.500 sec \n";
        s += endLine("Marklet Tags");
        s += boxLines("MUIDAtom", 24, "MUID") + ind(2) + "MUID: " + ind(3) +
             "10 10 10 10 10 10 10 10 10 10 10 10 10 10 10 10 \n" + endLine("MUIDAtom");
        s += boxLines("UnparsedAtom", 14, "\xa9too") + ind(2) + "DataSize: 6\n" + ind(2) + "Data: \n" + ind(3) +
             "Lavf59\n" + endLine("UnparsedAtom");
        s += "***** UserData End\n";
        return s;
    };
    EXPECT_EQ(captureStdout([&] { udta.Print(0); }), expected(false));
    std::string s;
    udta.PrintToString(&s, 0);
    EXPECT_EQ(s, expected(true));

    CameraSettingsValues values;
    ASSERT_EQ(udta.GetCameraSettings(&values), MovAtom::ERROR_OKAY);
    EXPECT_EQ(values.value26, 0xABCDEF01u);
    EXPECT_EQ(values.value25, 0);
    EXPECT_EQ(values.value3, 0x34);
}

TEST(UserDataAtom, UserDataOfFfmpegFilesRoundTrips)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    ASSERT_FALSE(ffmpeg.isEmpty()) << "ffmpeg is needed (scripts/install-deps.sh)";
    QTemporaryDir dir;
    for (const char* name : {"clip.mov", "clip.mp4"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QProcess p;
        p.start(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "0.3", "-c:v",
                         "mpeg4", "-metadata", "title=Rig shot", "-metadata", "comment=front\nback", path});
        // -1 waits without a time limit; Qt's default would give up after 30 seconds.
        ASSERT_TRUE(p.waitForFinished(-1));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();

        SyncFileReaderQt reader;
        ASSERT_EQ(reader.Open(path), FileReader::ERROR_OKAY);
        const uint64_t fileSize = uint64_t(QFileInfo(path).size());
        FileBuffer file;
        ASSERT_EQ(reader.Read(file, 0, fileSize), FileReader::ERROR_OKAY);
        ASSERT_EQ(file.FindAtom(fourCC('m', 'o', 'o', 'v'), fileSize), MovAtom::ERROR_OKAY) << name;
        MovAtom moov;
        ASSERT_EQ(moov.Read(file), MovAtom::ERROR_OKAY);
        // The search is bounded by the movie's payload, its size less the 8-byte header, so that a
        // udta behind the movie cannot be taken for it.
        ASSERT_EQ(file.FindAtom(fourCC('u', 'd', 't', 'a'), moov.GetStoredSize() - 8), MovAtom::ERROR_OKAY) << name;
        // Taken before Read, which moves the cursor on; the raw children are addressed from here.
        const int64_t start = file.GetPosition();
        UserDataAtom udta;
        ASSERT_EQ(udta.Read(file), MovAtom::ERROR_OKAY) << name;
        ASSERT_GT(udta.GetUnparsedAtoms().size(), 0u) << name;
        // Written back with the same children, ordered by type.
        const uint8_t* at = file.GetData() + start;
        // The map sorts by the big-endian type number, the order expected from Write. emplace
        // keeps the first child of a type and ignores a later one.
        std::map<uint32_t, Bytes> children;
        for (uint64_t off = 8; off + 8 <= udta.GetStoredSize();) {
            const uint32_t childSize = uint32_t(at[off]) << 24 | uint32_t(at[off + 1]) << 16 | uint32_t(at[off + 2]) << 8 | at[off + 3];
            const uint32_t childType = uint32_t(at[off + 4]) << 24 | uint32_t(at[off + 5]) << 16 | uint32_t(at[off + 6]) << 8 | at[off + 7];
            // With a size of 0 the loop would stay on the same child for ever.
            ASSERT_GE(childSize, 8u);
            children.emplace(childType, Bytes(at + off, at + off + childSize));
            off += childSize;
        }
        // The header repeats the size as it was read, so the comparison also demands that no child
        // was lost.
        Bytes expected = cat({be32(uint32_t(udta.GetStoredSize())), text("udta")});
        for (const auto& child : children)
            expected = cat({expected, child.second});
        EXPECT_EQ(writeAtom(udta), expected) << name;
        std::string printed;
        udta.PrintToString(&printed, 0);
        EXPECT_NE(printed.find("Rig shot"), std::string::npos) << printed;
    }
}
