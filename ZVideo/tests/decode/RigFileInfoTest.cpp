// The rig facts of camera files: MOV user data (rig and shot identities, chapter, clock,
// settings, firmware) and the 32-byte rig block of still pictures with the local standard time.

#include "ZVideo/tests/decode/MvqdMovFile.h"

#include "decode/RigFileInfo.h"
#include "records/ImageDef.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace mvqdtest;

namespace {

using Bytes = std::vector<uint8_t>;

// Puts the low n bytes of v highest first, so be(6, 2) gives 00 06. n must stay at 8 or below, or
// the shift reaches the width of v.
Bytes be(uint64_t v, int n)
{
    Bytes out;
    for (int i = n - 1; i >= 0; --i)
        out.push_back(uint8_t(v >> (8 * i)));
    return out;
}

// Builds one atom: a big-endian size, four characters of type, then the parts run together. The
// size counts its own eight header bytes, so a nine-byte payload gives 17. type needs at least
// four characters.
Bytes box(const char* type, std::initializer_list<Bytes> parts)
{
    Bytes payload;
    for (const Bytes& p : parts)
        payload.insert(payload.end(), p.begin(), p.end());
    Bytes out = be(payload.size() + 8, 4);
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes text(const char* s)
{
    return Bytes(s, s + std::strlen(s));
}

// A writer-made MOV (its movie atom last) with a user-data atom of these children appended to
// the movie atom, and the movie's creation time.
QString makerFile(QTemporaryDir& dir, const char* name, const Bytes& children, uint64_t creation)
{
    const QString path = dir.filePath(name);
    {
        MovFileWriter w;
        EXPECT_EQ(w.Open(path, 0), 0u);
        const std::string handler = "VideoHandler";
        EXPECT_EQ(w.AddVideoTrack(16, 8, 1000, 30000, 1, 1, 24, fourCC('M', 'V', 'Q', 'D'), 0, &handler, nullptr), 0u);
        EXPECT_EQ(w.SetMovieTimes(creation, creation), 0u);
        SampleBuffer s;
        fillSample(s, encodePicture(noisePicture(16, 8, 1), 16, 8));
        EXPECT_EQ(w.WriteVideoSample(s, 0), 0u);
        EXPECT_EQ(w.Close(false, 0, 0), 0u);
    }
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray d = f.readAll();
    // The last top-level atom is the movie atom.
    int at = 0, last = -1;
    // Steps from atom to atom by the big-endian size at its head and leaves last at the final one.
    // Sizes must be plain 32-bit values; a 0 would hold the walk in place.
    while (at + 8 <= d.size()) {
        last = at;
        at += int(uint8_t(d[at]) << 24 | uint8_t(d[at + 1]) << 16 | uint8_t(d[at + 2]) << 8 | uint8_t(d[at + 3]));
    }
    EXPECT_EQ(d.mid(last + 4, 4), QByteArray("moov"));
    const Bytes udta = box("udta", {children});
    // The movie atom reaches the end of the file, so it takes in the appended atom once its size
    // grows by as much. Nothing ahead of the addition moves, which keeps file offsets to the
    // sample data valid.
    const uint32_t size = uint32_t(d.size() - last) + uint32_t(udta.size());
    const Bytes sizeBytes = be(size, 4);
    d.replace(last, 4, QByteArray(reinterpret_cast<const char*>(sizeBytes.data()), 4));
    d.append(reinterpret_cast<const char*>(udta.data()), int(udta.size()));
    // readAll left the position at the end; without the seek the data would be written again
    // behind the old contents.
    EXPECT_TRUE(f.seek(0));
    EXPECT_EQ(f.write(d), d.size());
    return path;
}

// The four single bytes come back as one word with the first lowest, so 2, 1, 4, 7 is expected as
// 0x07040102. The last two values are the rig size 6 and the node number 3.
const Bytes vuri = box("VURI", {be(0x0102030405060708ull, 8), Bytes{2, 1, 4, 7}, be(6, 2), be(3, 2)});
const Bytes vusi = box("VUSI", {be(0xA1A2A3A4B1B2B3B4ull, 8), be(1700000000, 4), be(2, 2), be(0, 2)});

// Switches the time zone of the whole process for the length of a scope. tzset makes the C library
// take up the changed variable, on entry and on exit.
class TimeZone
{
public:
    explicit TimeZone(const char* zone)
    {
        // The pointer from getenv may not survive the setenv below, hence the copy in saved. had
        // tells an unset variable from an empty one, so the destructor can restore either.
        const char* old = std::getenv("TZ");
        had = old != nullptr;
        if (had)
            saved = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone()
    {
        if (had)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had = false;
    std::string saved;
};

} // namespace

TEST(RigFileInfo, CameraMakerMovFiles)
{
    QTemporaryDir dir;
    const Bytes firm = box("FIRM", {text("HX1.04.07")});
    const Bytes sett = box("SETT", {Bytes{0x52, 0x34, 0x56, 0x78}});
    RigFileInfo info;
    // The stored time is 2082844800 above the expected one: the seconds from 1904, where MOV times
    // start, to 1970.
    ASSERT_TRUE(readRigFileInfo(makerFile(dir, "maker.mov", joined({firm, sett, vuri, vusi}), 2082844800ull + 1700000123), info));
    EXPECT_EQ(info.rig, (RigIdentity{0x01020304u, 0x05060708u, 0x07040102u}));
    EXPECT_EQ(info.rigSize, 6);
    EXPECT_EQ(info.nodeId, 3);
    EXPECT_EQ(info.shot, (ShotIdentity{0xA1A2A3A4u, 0xB1B2B3B4u, 1700000000u}));
    EXPECT_EQ(info.chapterNumber, 2);
    EXPECT_EQ(info.creationTime, 1700000123);
    EXPECT_EQ(info.settingsByte, 5);
    EXPECT_EQ(info.firmware, "HX1.04.07");

    // The movie epoch itself is 0; without settings the byte keeps its default.
    RigFileInfo epoch;
    ASSERT_TRUE(readRigFileInfo(makerFile(dir, "epoch.mov", joined({firm, vuri, vusi}), 2082844800ull), epoch));
    EXPECT_EQ(epoch.creationTime, 0);
    EXPECT_EQ(epoch.settingsByte, 255);

    // Not the maker's file: false and the record untouched; the maker's without rig facts: false.
    RigFileInfo kept;
    kept.rig = {7, 7, 7};
    // other.mov fails for want of the FIRM atom, norig.mov for want of VURI: firmware and shot
    // facts alone do not suffice.
    EXPECT_FALSE(readRigFileInfo(makerFile(dir, "other.mov", joined({vuri, vusi}), 2082844800ull), kept));
    EXPECT_EQ(kept.rig, (RigIdentity{7, 7, 7}));
    RigFileInfo none;
    EXPECT_FALSE(readRigFileInfo(makerFile(dir, "norig.mov", joined({firm, vusi}), 2082844800ull), none));
    EXPECT_FALSE(readRigFileInfo(dir.filePath("absent.mov"), none));
}

// The block is filled by hand with its words high byte first, so 65 53 F1 00 is expected as
// 0x6553F100.
TEST(RigFileInfo, StillPictureRigBlocks)
{
    ImageDef picture;
    auto& b = picture.info.rigBlock;
    b[0] = 9;
    const Bytes node = be(0x1112131415161718ull, 8), camera = be(0x2122232425262728ull, 8);
    std::copy(node.begin(), node.end(), b.begin() + 2);
    b[10] = 2, b[11] = 1, b[12] = 4, b[13] = 7;
    b[15] = 6;
    b[17] = 4;
    std::copy(camera.begin(), camera.end(), b.begin() + 18);
    b[26] = 0x65, b[27] = 0x53, b[28] = 0xF1, b[29] = 0x00;
    b[31] = 3;
    picture.info.software = "HX2.0";

    // A summer and a winter instant in a zone with daylight saving, and in UTC.
    const int64_t summer = 1688212800; // 2023-07-01 12:00 UTC
    const int64_t winter = 1672574400; // 2023-01-01 12:00 UTC
    // The expected times add the zone's standard offset even in summer: Paris gets one hour in
    // July, not two, and New York minus five, not minus four. The named zones need the system's
    // time zone data.
    struct Case
    {
        const char* zone;
        int64_t t, expected;
    } cases[] = {{"Europe/Paris", summer, summer + 3600}, {"Europe/Paris", winter, winter + 3600},
                 {"America/New_York", summer, summer - 5 * 3600}, {"UTC", summer, summer}};
    for (const Case& c : cases) {
        TimeZone zone(c.zone);
        picture.info.dateTime = c.t;
        RigFileInfo info;
        ASSERT_TRUE(readImageDefRigInfo(&picture, info)) << c.zone;
        EXPECT_EQ(info.creationTime, c.expected) << c.zone << " " << c.t;
        EXPECT_EQ(info.rig, (RigIdentity{0x11121314u, 0x15161718u, 0x07040102u}));
        // Rig type first, then the firmware numbers, lowest byte first.
        EXPECT_EQ(info.rig[2] & 0xFF, 2u);
        EXPECT_EQ(info.rig[2] >> 24, 7u);
        EXPECT_EQ(info.rigSize, 6);
        EXPECT_EQ(info.nodeId, 4);
        EXPECT_EQ(info.shot, (ShotIdentity{0x21222324u, 0x25262728u, 0x6553F100u}));
        EXPECT_EQ(info.chapterNumber, 3);
        EXPECT_EQ(info.settingsByte, 9);
        EXPECT_EQ(info.firmware, "HX2.0");
    }
    ImageDef zero;
    RigFileInfo info;
    EXPECT_FALSE(readImageDefRigInfo(&zero, info));
    EXPECT_FALSE(readImageDefRigInfo(nullptr, info));
}
