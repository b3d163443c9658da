// The Spherical Video V2 and stereo atoms: stereo codes, pose clamping, the header text, the
// children of 'proj' and 'sv3d', the copy rules, dumps, and an independent reader of the
// published box layouts (python3) reading back what they write.

#include "MovParserLib/src/tests/tables/TableTestSupport.h"

#include "tables/SphericalVideo2Atoms.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Vexan::MovParserLib;
using namespace movtest;

namespace {

// Each call reads from a fresh FileBuffer, but the atom is the caller's and is not reset, so
// passing one atom twice tests what a second read leaves behind. The cursor is reported after
// failures too, which lets tests check that it went back.
template <class A>
MovAtom::Error readFrom(A& atom, const Bytes& bytes, int64_t* position = nullptr)
{
    FileBuffer b;
    fill(b, bytes);
    const MovAtom::Error e = atom.Read(b);
    if (position)
        *position = b.GetPosition();
    return e;
}

// The angles are raw 16.16 fixed-point values, neither scaled nor clamped here: 90 degrees is
// passed as 90 << 16. With the 12-byte full-box header the result is 24 bytes.
Bytes prhd(int32_t yaw, int32_t pitch, int32_t roll)
{
    return fullBox("prhd", 0, words({uint32_t(yaw), uint32_t(pitch), uint32_t(roll)}));
}

} // namespace

TEST(StereoVideoAtom, CodesAgainstStoredBytes)
{
    struct Case
    {
        int code;
        uint8_t stored;
        int back;
    };
    // Codes 1 and 2 swap places on disk: code 1 is stored as byte 2 and reads back as 1. The
    // unknown codes 3 and -1 are stored as 0, so they come back as 0.
    for (const Case& c : {Case{0, 0, 0}, Case{1, 2, 1}, Case{2, 1, 2}, Case{3, 0, 0}, Case{-1, 0, 0}}) {
        stereoVideoAtom st3d;
        st3d.SetStereoMode(c.code);
        const Bytes bytes = writeOf(st3d);
        EXPECT_EQ(bytes, fullBox("st3d", 0, Bytes{c.stored})) << c.code;
        stereoVideoAtom read;
        ASSERT_EQ(readFrom(read, bytes), MovAtom::ERROR_OKAY);
        EXPECT_EQ(read.GetStereoMode(), c.back) << c.code;
    }
    // A failed read resets the stereo byte and restores the cursor.
    stereoVideoAtom st3d;
    st3d.SetStereoMode(1);
    int64_t position = -1;
    // The box claims 13 bytes but only 12 are there: size, type, version and flags arrive, and the
    // stereo byte is missing.
    EXPECT_EQ(readFrom(st3d, Bytes{0, 0, 0, 13, 's', 't', '3', 'd', 0, 0, 0, 0}, &position), MovAtom::ERROR_ATOM_READ_FAILED);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(st3d.GetStereoMode(), 0);
    // Version and flags read are written back; extra bytes inside the box are skipped.
    const Bytes versioned = fullBox("st3d", 0x01000002, Bytes{2, 9, 9});
    ASSERT_EQ(readFrom(st3d, versioned, &position), MovAtom::ERROR_OKAY);
    EXPECT_EQ(position, int64_t(versioned.size()));
    EXPECT_EQ(writeOf(st3d), fullBox("st3d", 0x01000002, Bytes{2}));
    // A copy starts with size, version and flags at 0; an assignment takes them.
    stereoVideoAtom copy(st3d), assigned;
    assigned = st3d;
    EXPECT_EQ(copy.GetVersion(), 0);
    EXPECT_EQ(copy.GetStoredSize(), 0u);
    EXPECT_EQ(assigned.GetVersion(), 1);
    EXPECT_EQ(assigned.GetStereoMode(), 1);
}

TEST(SphericalProjectionHeaderAtom, PoseClampAndWholeDegrees)
{
    sphericalProjectionHeaderAtom header;
    // Yaw and roll are limited to 180 degrees either way, pitch to 90. All three inputs lie
    // outside their range, so each must land exactly on its limit.
    header.SetPose(200, -100, -180.5f);
    EXPECT_EQ(header.pose_yaw_degrees, 180 * 65536);
    EXPECT_EQ(header.pose_pitch_degrees, -90 * 65536);
    EXPECT_EQ(header.pose_roll_degrees, -180 * 65536);
    // The fields keep the fraction (45.5 * 65536 = 2981888) while GetPose returns whole degrees,
    // cut towards zero: -0.75 reads as 0, not -1. Pitch starts at 1 so that the 0 must really have
    // been written.
    header.SetPose(45.5f, -0.75f, 10.25f);
    EXPECT_EQ(header.pose_yaw_degrees, int32_t(45.5 * 65536));
    float yaw = 0, pitch = 1, roll = 0;
    header.GetPose(&yaw, &pitch, &roll);
    EXPECT_EQ(yaw, 45.0f);
    EXPECT_EQ(pitch, 0.0f);
    EXPECT_EQ(roll, 10.0f);
    EXPECT_EQ(writeOf(header), prhd(int32_t(45.5 * 65536), -49152, int32_t(10.25 * 65536)));
    const std::string printed = captureStdout([&] { header.Print(0); });
    EXPECT_EQ(printed, "***** sphericalProjectionHeaderAtom Begin\n|\tSize: 24\n|\tType: prhd\n|\tVersion: 0\n|\tFlags: 00 00 00\n"
                       "|\tpose_yaw_degrees: 2981888\n|\tpose_pitch_degrees: -49152\n|\tpose_roll_degrees: 671744\n"
                       "***** sphericalProjectionHeaderAtom End\n");
    // For this atom PrintToString adds nothing, unlike Print, so text already in the string must
    // survive.
    std::string text = "kept";
    header.PrintToString(&text, 0);
    EXPECT_EQ(text, "kept");
}

TEST(SphericalVideoHeaderAtom, TextWithoutItsTerminator)
{
    const Bytes abc = fullBox("svhd", 0, Bytes{'a', 'b', 'c', 0});
    sphericalVideoHeaderAtom svhd;
    ASSERT_EQ(readFrom(svhd, abc), MovAtom::ERROR_OKAY);
    std::string source;
    svhd.GetMetadataSource(&source);
    EXPECT_EQ(source, "abc");
    // 8 bytes of size and type, 4 of version and flags, then the three letters and their NUL. The
    // terminator counts in the size although GetMetadataSource leaves it out.
    EXPECT_EQ(svhd.GetSize(), 8u + 4 + 4);
    EXPECT_EQ(writeOf(svhd), abc);
    // An empty text is refused without touching the stored one.
    EXPECT_EQ(svhd.SetMetadataSource(""), MovAtom::ERROR_INVALID_ARG);
    svhd.GetMetadataSource(&source);
    EXPECT_EQ(source, "abc");

    // An immediate NUL gives an empty text, which copies never take.
    ASSERT_EQ(readFrom(svhd, fullBox("svhd", 0, Bytes{0})), MovAtom::ERROR_OKAY);
    // The copy falls back to the default text that a newly built atom carries.
    sphericalVideoHeaderAtom copy(svhd);
    copy.GetMetadataSource(&source);
    EXPECT_EQ(source, "Vexan MOV parser");
    // A text without NUL inside its box is refused, even when a NUL follows the box.
    int64_t position = -1;
    // The box ends at byte 14, right after 'y', and the NUL is byte 15. The search for the
    // terminator must therefore stop at the box's end and not at the buffer's.
    EXPECT_EQ(readFrom(svhd, cat({fullBox("svhd", 0, Bytes{'x', 'y'}), Bytes{0}}), &position), MovAtom::ERROR_ATOM_READ_FAILED);
    EXPECT_EQ(position, 0);
    const std::string printed = captureStdout([&] { svhd.Print(0); });
    EXPECT_TRUE(printed.empty());
}

TEST(SphericalProjectionAtom, ChildrenAndExclusiveProjections)
{
    const Bytes equi = fullBox("equi", 0, words({1, 2, 3, 4}));
    const Bytes mesh = plainBox("mshp", Bytes(12, 5));
    // The foreign 'mshp' stands between the two known children, so 'equi' is found only if the
    // reader steps over the 20 bytes of 'mshp' by its stored size.
    const Bytes proj = plainBox("proj", cat({prhd(90 << 16, 0, 0), mesh, equi}));
    sphericalProjectionAtom p;
    int64_t position = 0;
    ASSERT_EQ(readFrom(p, proj, &position), MovAtom::ERROR_OKAY);
    EXPECT_EQ(position, int64_t(proj.size()));
    float yaw = 0;
    // Null is accepted here for the angles that are not wanted. GetBounds and GetLayout below
    // differ: one null output makes them return ERROR_INVALID_ARG.
    p.GetProjectionPose(&yaw, nullptr, nullptr);
    EXPECT_EQ(yaw, 90.0f);
    int kind = -1;
    p.GetProjectionType(&kind);
    // The kinds seen in this test are 1 for equirectangular and 256 for cube map.
    EXPECT_EQ(kind, 1);
    uint32_t t = 0, bo = 0, l = 0, r = 0;
    ASSERT_NE(p.GetEqui(), nullptr);
    EXPECT_EQ(p.GetEqui()->GetBounds(&t, &bo, &l, nullptr), MovAtom::ERROR_INVALID_ARG);
    p.GetEqui()->GetBounds(&t, &bo, &l, &r);
    EXPECT_EQ(r, 4u);
    // The foreign child is gone when the atom is written again.
    EXPECT_EQ(writeOf(p), plainBox("proj", cat({prhd(90 << 16, 0, 0), equi})));

    // A zero-size child ends the children; the cursor goes to the atom's end.
    const Bytes stopped = plainBox("proj", cat({prhd(0, 0, 0), be32(0), text("junk"), Bytes(8, 1)}));
    sphericalProjectionAtom q;
    ASSERT_EQ(readFrom(q, stopped, &position), MovAtom::ERROR_OKAY);
    EXPECT_EQ(position, int64_t(stopped.size()));

    // A child that fails, or one running past the proj, fails the read with the cursor back.
    for (const Bytes& bad : {plainBox("proj", cat({prhd(0, 0, 0), Bytes{0, 0, 0, 13}, text("equi"), Bytes(5, 0)})),
                             cat({be32(20), text("proj"), equi})}) {
        EXPECT_EQ(readFrom(q, bad, &position), MovAtom::ERROR_ATOM_READ_FAILED);
        EXPECT_EQ(position, 0);
    }

    // Cube map after equirectangular keeps only the cube map.
    ASSERT_EQ(p.SetCubemapProjection(2, 7), MovAtom::ERROR_OKAY);
    p.GetProjectionType(&kind);
    EXPECT_EQ(kind, 256);
    EXPECT_EQ(p.GetEqui(), nullptr);
    uint32_t layout = 0, padding = 0;
    ASSERT_NE(p.GetCube(), nullptr);
    p.GetCube()->GetLayout(&layout, &padding);
    EXPECT_EQ(padding, 7u);
    EXPECT_EQ(p.GetCube()->GetLayout(&layout, nullptr), MovAtom::ERROR_INVALID_ARG);
    // The exclusion works in the other direction too: setting equirectangular bounds removes the
    // cube map.
    ASSERT_EQ(p.SetEquirectangularProjection(0, 0, 0, 0), MovAtom::ERROR_OKAY);
    EXPECT_EQ(p.GetCube(), nullptr);

    // Copies duplicate the children; a read proj may hold both kinds and writes both.
    const Bytes both = plainBox("proj", cat({prhd(0, 0, 0), equi, fullBox("cbmp", 0, words({0, 3}))}));
    ASSERT_EQ(readFrom(q, both), MovAtom::ERROR_OKAY);
    q.GetProjectionType(&kind);
    EXPECT_EQ(kind, 1);
    sphericalProjectionAtom copy(q), assigned;
    assigned = q;
    EXPECT_EQ(writeOf(copy), both);
    EXPECT_EQ(writeOf(assigned), both);
    // Writing the source again after both copies shows that they took no child away from it.
    EXPECT_EQ(writeOf(q), both);
}

TEST(SphericalVideo2Atom, DefaultsAndIndependentReader)
{
    sphericalVideo2Atom fresh;
    // A new atom is already complete: it writes the default source text with its NUL and a proj
    // holding only a zero pose, with no projection child.
    const Bytes plain = writeOf(fresh);
    EXPECT_EQ(plain, plainBox("sv3d", cat({fullBox("svhd", 0, cat({text("Vexan MOV parser"), Bytes{0}})),
                                           plainBox("proj", prhd(0, 0, 0))})));
    sphericalVideo2Atom sv3d;
    sv3d.SetMetadataSource("Rig stitcher 2.1");
    // The last bound sets all 32 bits, so a signed reading anywhere on the way would show up as
    // -1.
    sv3d.SetEquirectangularProjection(0x10000000, 0x20000000, 0, 0xFFFFFFFF);
    // Roll 181 is out of range on purpose; the script must find 180 * 65536. The negative,
    // fractional yaw checks sign and fraction, as -12.5 * 65536 = -819200.
    sv3d.SetProjectionPose(-12.5f, 30, 181);
    stereoVideoAtom st3d;
    st3d.SetStereoMode(2);
    const Bytes written = cat({writeOf(st3d), writeOf(sv3d)});

    sphericalVideo2Atom back;
    FileBuffer b;
    fill(b, written);
    // The st3d box in front takes 12 + 1 = 13 bytes, so sv3d starts at offset 13.
    b.Seek(13, 0);
    ASSERT_EQ(back.Read(b), MovAtom::ERROR_OKAY);
    EXPECT_EQ(writeOf(back), Bytes(written.begin() + 13, written.end()));
    sphericalVideo2Atom copied(back);
    EXPECT_EQ(writeOf(copied), Bytes(written.begin() + 13, written.end()));
    std::string text = "x";
    back.PrintToString(&text, 0);
    EXPECT_EQ(text, "x");

    // The published layouts, read by a reader of their own.
    const QString python = QStandardPaths::findExecutable("python3");
    // A machine without python3 fails this test; it is not skipped.
    ASSERT_FALSE(python.isEmpty());
    QTemporaryDir dir;
    QFile file(dir.filePath("boxes.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(written.data()), qint64(written.size()));
    // Closing flushes the data, which has to be on disk before the other process opens the file.
    file.close();
    // The script shares no code with the atoms, so a mistake made alike in Read and Write still
    // shows. Its boxes() strips the 8-byte size and type; bodies of full boxes then begin with 4
    // bytes of version and flags, hence the offsets of 4 below.
    const char* script = R"(
import json, struct, sys
data = open(sys.argv[1], 'rb').read()
out = {}
def boxes(buf, at, end):
    while at + 8 <= end:
        size, kind = struct.unpack('>I4s', buf[at:at + 8])
        yield kind.decode(), buf[at + 8:at + size]
        at += size
for kind, body in boxes(data, 0, len(data)):
    if kind == 'st3d':
        out['stereo_mode'] = body[4]
    elif kind == 'sv3d':
        for k, b in boxes(body, 0, len(body)):
            if k == 'svhd':
                out['source'] = b[4:b.index(0, 4)].decode()
            elif k == 'proj':
                for pk, pb in boxes(b, 0, len(b)):
                    if pk == 'prhd':
                        out['pose'] = list(struct.unpack('>iii', pb[4:16]))
                    elif pk == 'equi':
                        out['bounds'] = list(struct.unpack('>IIII', pb[4:20]))
print(json.dumps(out))
)";
    QProcess p;
    p.start(python, {"-c", script, file.fileName()});
    // -1 waits without a time limit. The exit code and output are meaningful only once the process
    // has ended.
    ASSERT_TRUE(p.waitForFinished(-1));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QJsonObject fields = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    EXPECT_EQ(fields.value("stereo_mode").toInt(), 1); // top-bottom
    EXPECT_EQ(fields.value("source").toString(), "Rig stitcher 2.1");
    EXPECT_EQ(fields.value("pose").toVariant().toList(), (QVariantList{int(-12.5 * 65536), 30 * 65536, 180 * 65536}));
    // 0xFFFFFFFF does not fit a signed 32-bit int, so that entry is a qlonglong.
    EXPECT_EQ(fields.value("bounds").toVariant().toList(),
              (QVariantList{0x10000000, 0x20000000, 0, qlonglong(0xFFFFFFFFll)}));
}
