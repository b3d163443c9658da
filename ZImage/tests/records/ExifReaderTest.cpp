// Interpretation of EXIF entry lists into picture information.

#include "records/ImageDef.h"
#include "ZImageLibrary.h"
#include "ZPicMetadata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <functional>
#include <list>

namespace {

using Entries = std::vector<zpic::ExifTextEntry>;

// Feeds hand-made EXIF entries to ImageDef::ReadExif and compares the picture information it
// derives. The four small helpers build text entries for the image, photo, GPS and maker note
// lists, while Chain supplies raw binary entries for values that are read as bytes. One
// table-driven test pairs each input with a check function and runs it on a record filled with
// stale values, so that leftovers are noticed too. A separate test covers the number parser and
// the tag descriptions.
zpic::ExifTextEntry image(uint32_t tag, const char* value) { return {zpic::ExifListImage, tag, "", value}; }
zpic::ExifTextEntry photo(uint32_t tag, const char* value) { return {zpic::ExifListPhoto, tag, "", value}; }
zpic::ExifTextEntry gps(uint32_t tag, const char* value) { return {zpic::ExifListGps, tag, "", value}; }
zpic::ExifTextEntry maker(const char* name, const char* value) { return {zpic::ExifListMakerNote, 0x0100, name, value}; }

// A raw chain of undefined-format entries owning their bytes.
struct Chain
{
    // Appends one entry at the end of the linked chain. The bytes are copied into the chain first,
    // because the entry only keeps a pointer to them.
    void add(uint16_t tag, int32_t directory, const QByteArray& bytes)
    {
        data.push_back(bytes);
        auto entry = std::make_unique<zpic::ExifEntry>();
        entry->tag = tag;
        entry->format = zpic::ExifUndefined;
        entry->directory = directory;
        entry->count = bytes.size();
        entry->dataLength = bytes.size();
        // Points into the copy held by the list, not into the caller's array, which may be a
        // temporary.
        entry->data = reinterpret_cast<uint8_t*>(data.back().data());
        if (!entries.empty())
            entries.back()->next = entry.get();
        else
            block.first = entry.get();
        // Moving the unique_ptr does not move the entry, so the link set just above stays valid.
        entries.push_back(std::move(entry));
    }
    zpic::ExifBlock block;
    std::vector<std::unique_ptr<zpic::ExifEntry>> entries;
    // A list, because its elements keep their address when more are added; the data pointers of
    // earlier entries rely on that.
    std::list<QByteArray> data;
};

class ExifReaderTest : public ::testing::Test
{
protected:
    void SetUp() override { initImageIO(nullptr); }
    void TearDown() override { exitImageIO(); }
};

TEST(ExifNumbers, ParseRationalsDecimalsAndIntegers)
{
    // Parsing stops at the first character that does not fit: "2,5" gives 2 and "F2" gives 0. Both
    // sides of a fraction may be decimals, so "1.5/0.5" is 3. A zero denominator is ignored, which
    // makes "10/0" 10 instead of infinity.
    const std::pair<const char*, float> cases[] = {
        {"1/250", 0.004f}, {"0/1", 0.0f}, {"2.8", 2.8f}, {"F2", 0.0f}, {"400", 400.0f},
        {"-2/3", -2.0f / 3.0f}, {"2,5", 2.0f}, {"1.5/0.5", 3.0f}, {"", 0.0f}, {"10/0", 10.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(parseExifNumber(c.first), c.second) << c.first;
    EXPECT_EQ(parseExifNumber(nullptr), 0.0f);
    EXPECT_EQ(exifTagDescription(0x010F), QStringLiteral("Manufacturer of image input equipment"));
    EXPECT_EQ(exifTagDescription(0xA420), QStringLiteral("Unique image ID"));
    EXPECT_EQ(exifTagDescription(0), QStringLiteral("NA"));
    EXPECT_EQ(exifTagDescription(0x1234), QStringLiteral("NA"));
}

TEST_F(ExifReaderTest, EntryListsGiveThePictureInformation)
{
    struct Case
    {
        const char* what;
        Entries entries;
        // Left null when a case has no binary entries; ReadExif then gets a null block instead of
        // an empty one.
        std::function<void(Chain&)> chain;
        std::function<void(const ImageDef&)> check;
    };
    // 4000 pixels at 4000 per inch are 25.4 mm and 3000 pixels are 19.05 mm, a diagonal of 31.75
    // mm, so the factor is about 1.3627. The root is taken in float because EXPECT_DOUBLE_EQ would
    // notice the different rounding of a double one.
    const double inchCrop = 43.266615305567875 / double(std::sqrt(25.4f * 25.4f + 19.05f * 19.05f));
    const std::vector<Case> cases = {
        {"35 mm focal with a real focal length",
         {photo(0x920A, "4.5"), photo(0xA405, "24")}, nullptr,
         [](const ImageDef& r) {
             EXPECT_TRUE(r.hasExifValues);
             EXPECT_EQ(r.info.focal35mm, 24.0);
             // The ratio of the 35 mm value to the real focal length: 24 / 4.5 is about 5.33.
             EXPECT_DOUBLE_EQ(r.info.cropFactor, 24.0 / 4.5);
         }},
        {"35 mm focal without a real one",
         {photo(0xA405, "24")}, nullptr,
         [](const ImageDef& r) {
             EXPECT_TRUE(r.hasExifValues);
             EXPECT_EQ(r.info.focal35mm, 24.0);
             // Without a real focal length there is nothing to divide by, so the factor stays 1
             // while the 35 mm value is still taken over.
             EXPECT_EQ(r.info.cropFactor, 1.0);
         }},
        {"crop factor of the camera database",
         {image(0x010F, "Canon"), image(0x0110, "EOS-1D Mark IV"), photo(0x920A, "10")}, nullptr,
         [](const ImageDef& r) {
             EXPECT_TRUE(r.hasExifValues);
             // Found through maker and model, as no sensor data is given. The expected value is a
             // float widened to double, not the double 1.29, which differs beyond the tolerance.
             EXPECT_DOUBLE_EQ(r.info.cropFactor, double(1.29f));
             EXPECT_DOUBLE_EQ(r.info.focal35mm, 10.0 * double(1.29f));
         }},
        {"sensor from the focal plane in inches",
         {image(0x010F, "Vexan"), photo(0x920A, "10.0"), photo(0xA002, "4000"), photo(0xA003, "3000"),
          photo(0xA20E, "4000/1"), photo(0xA20F, "4000"), photo(0xA210, "Inch")},
         nullptr,
         [inchCrop](const ImageDef& r) {
             EXPECT_TRUE(r.hasExifValues);
             EXPECT_DOUBLE_EQ(r.info.cropFactor, inchCrop);
             EXPECT_NEAR(r.info.cropFactor, 1.3627, 1e-4);
             EXPECT_NEAR(r.info.focal35mm, 13.627, 1e-3);
             EXPECT_TRUE(r.exifText.endsWith(QStringLiteral("Focal plan res. unit inch;")));
         }},
        {"focal plane without its unit",
         {photo(0x920A, "10.0"), photo(0xA002, "4000"), photo(0xA003, "3000"), photo(0xA20E, "4000"),
          photo(0xA20F, "4000")},
         nullptr,
         [](const ImageDef& r) {
             // Resolution without a unit gives no sensor size. The factor falls back to 1, the 35
             // mm value equals the real focal length, and the flag stays false although a focal
             // length was read.
             EXPECT_FALSE(r.hasExifValues);
             EXPECT_EQ(r.info.cropFactor, 1.0);
             EXPECT_EQ(r.info.focal35mm, 10.0);
         }},
        {"centimetre and micrometre units",
         {photo(0x920A, "10"), photo(0xA002, "1000"), photo(0xA003, "1000"), photo(0xA20E, "100"),
          photo(0xA20F, "100"), photo(0xA210, "cm")},
         nullptr,
         [](const ImageDef& r) {
             // 1000 pixels at 100 per cm are 10 cm, or 100 mm, on each side; the diagonal is 100 *
             // sqrt(2) mm and the factor about 0.306.
             EXPECT_NEAR(r.info.cropFactor, 43.266615305567875 / std::sqrt(2.0) / 100.0, 1e-6);
             EXPECT_TRUE(r.exifText.endsWith(QStringLiteral("Focal plan res. unit cm;")));
         }},
        {"no focal length",
         {image(0x010F, "Vexan")}, nullptr,
         [](const ImageDef& r) {
             EXPECT_FALSE(r.hasExifValues);
             // With no focal length at all, 50 is assumed.
             EXPECT_EQ(r.info.focal35mm, 50.0);
             EXPECT_EQ(r.info.cropFactor, 1.0);
         }},
        {"exposure value",
         {photo(0x829A, "1/100"), photo(0x829D, "8"), photo(0x8827, "200 "), photo(0x9204, "-2/3")}, nullptr,
         [](const ImageDef& r) {
             EXPECT_DOUBLE_EQ(r.info.speed, double(0.01f));
             EXPECT_EQ(r.info.aperture, 8.0);
             // The natural logarithm of aperture squared over exposure time: 8 * 8 / 0.01 = 6400.
             // ISO and exposure bias do not enter it. The tolerance allows for the time having
             // been parsed as a float.
             EXPECT_NEAR(r.info.exposureValue, std::log(6400.0), 1e-6);
             EXPECT_EQ(r.info.iso, 200);
             EXPECT_FLOAT_EQ(r.info.exposureBias, -2.0f / 3.0f);
         }},
        {"APEX shutter value without an exposure time",
         {photo(0x9201, "7/1"), photo(0x829D, "4")}, nullptr,
         [](const ImageDef& r) {
             // The APEX value is an exponent of two: 7 means 2^-7 = 1/128 of a second.
             EXPECT_DOUBLE_EQ(r.info.speed, 1.0 / 128.0);
             EXPECT_NEAR(r.info.exposureValue, std::log(16.0 * 128.0), 1e-9);
         }},
        {"GPS position, heading and altitude",
         {gps(1, "S"), gps(2, "48\xC2\xB0 51' 24.00\""), gps(3, "W"), gps(4, "2\xC2\xB0 21' 3/1\""), gps(5, "1"),
          gps(6, "1234/10"), gps(16, "T"), gps(17, "1234/10")},
         nullptr,
         [](const ImageDef& r) {
             EXPECT_EQ(r.info.gpsLatitudeRef, QStringLiteral("S"));
             // 48 + 51/60 + 24/3600 degrees. The value stays positive for a southern position; the
             // hemisphere is kept only in the reference field.
             EXPECT_NEAR(r.info.gpsLatitude, 48.856666666, 1e-8);
             EXPECT_EQ(r.info.gpsLongitudeRef, QStringLiteral("W"));
             EXPECT_NEAR(r.info.gpsLongitude, 2.0 + 21.0 / 60.0 + 3.0 / 3600.0, 1e-9);
             // Altitude, unlike latitude, carries its sign in the number: reference "1" turns
             // 1234/10 into -123.4.
             EXPECT_NEAR(r.info.gpsAltitude, -123.4, 1e-9);
             EXPECT_EQ(r.info.gpsImgDirectionRef, QStringLiteral("T"));
             EXPECT_NEAR(r.info.gpsImgDirection, 123.4, 1e-9);
         }},
        {"GPS texts that do not parse",
         {gps(2, "48 51 24"), gps(4, "48/1 51/1 24/1"), gps(17, "north")}, nullptr,
         [](const ImageDef& r) {
             // Coordinates need their degree and minute marks; plain numbers or fractions in a row
             // are refused. -9999 stands for an unknown value, also where no entry was given, as
             // for the altitude here.
             EXPECT_EQ(r.info.gpsLatitude, -9999.0);
             EXPECT_EQ(r.info.gpsLongitude, -9999.0);
             EXPECT_EQ(r.info.gpsImgDirection, -9999.0);
             EXPECT_EQ(r.info.gpsAltitude, -9999.0);
             EXPECT_EQ(r.info.gpsLatitudeRef, QStringLiteral("North"));
         }},
        {"decimal heading, sea-level altitude",
         {gps(17, "123.4"), gps(6, "0/1")}, nullptr,
         [](const ImageDef& r) {
             EXPECT_NEAR(r.info.gpsImgDirection, 123.4, 1e-9);
             // Zero is a real altitude and must stay distinct from -9999.
             EXPECT_EQ(r.info.gpsAltitude, 0.0);
         }},
        {"capture time and orientation",
         {photo(0x9003, "2021:06:15 13:45:30"), image(0x0112, "right-top (6)")}, nullptr,
         [](const ImageDef& r) {
             // Years count from 1900 and months from 0, so 121 and 5 mean June 2021. Going through
             // mktime treats the capture time as local time, so the check does not depend on the
             // time zone of the machine.
             std::tm t{};
             t.tm_year = 121;
             t.tm_mon = 5;
             t.tm_mday = 15;
             t.tm_hour = 13;
             t.tm_min = 45;
             t.tm_sec = 30;
             EXPECT_EQ(r.info.dateTime, qint64(std::mktime(&t)));
             EXPECT_EQ(r.info.orientation, 6);
         }},
        {"dates and orientations that do not parse",
         {photo(0x9003, "2021:06:15"), image(0x0112, "6")}, nullptr,
         [](const ImageDef& r) {
             EXPECT_EQ(r.info.dateTime, 0);
             // The orientation is taken from the number in parentheses, as in "right-top (6)"; a
             // bare "6" is not accepted.
             EXPECT_EQ(r.info.orientation, 0);
         }},
        {"field of view in the user comment",
         {}, [](Chain& c) { c.add(0x9286, zpic::ExifDirPhoto, QByteArray("ASCII   FOV: 360 x 180 ~ 10")); },
         [](const ImageDef& r) {
             // The text follows an 8-byte character code, here "ASCII" padded with blanks, which
             // has to be skipped first.
             EXPECT_EQ(r.info.commentFov1, 360.0);
             EXPECT_EQ(r.info.commentFov2, 180.0);
             EXPECT_EQ(r.info.commentFov3, 10.0);
         }},
        {"field of view without the third value, behind a zero character code",
         {}, [](Chain& c) { c.add(0x9286, zpic::ExifDirPhoto, QByteArray(8, '\0') + QByteArray("FOV: 90 x 60")); },
         [](const ImageDef& r) {
             EXPECT_EQ(r.info.commentFov1, 90.0);
             EXPECT_EQ(r.info.commentFov2, 60.0);
             // The third value is optional and reads as 0 when missing.
             EXPECT_EQ(r.info.commentFov3, 0.0);
         }},
        {"maker notes and the rig block",
         {maker("LensID", "  8-15 fisheye "), maker("ZenithEs", "1.5 -2.25"), image(0x0131, "FW 1.2")},
         [](Chain& c) {
             // Byte 0 holds the version and bytes 96 to 127 the part that is copied out. Each of
             // those bytes equals its own index, so a shifted copy would show.
             QByteArray block(128, '\0');
             block[0] = char(3);
             for (int i = 96; i < 128; ++i)
                 block[i] = char(i);
             c.add(0xFFFF, 32, block);
         },
         [](const ImageDef& r) {
             EXPECT_EQ(r.info.lensId, QStringLiteral("8-15 fisheye"));
             // The two numbers are stored in reverse: the second one of "1.5 -2.25" goes to
             // zenithEsA and the first to zenithEsB.
             EXPECT_EQ(r.info.zenithEsA, -2.25);
             EXPECT_EQ(r.info.zenithEsB, 1.5);
             EXPECT_EQ(r.info.rigBlockVersion, 3);
             EXPECT_EQ(r.info.rigBlock[0], 96);
             EXPECT_EQ(r.info.rigBlock[31], 127);
             // The software text is kept only together with a maker block; the next case gives the
             // same text without one and expects it empty.
             EXPECT_EQ(r.info.software, QStringLiteral("FW 1.2"));
         }},
        {"short maker block, software without it",
         {image(0x0131, "FW 1.2")}, nullptr,
         [](const ImageDef& r) { EXPECT_TRUE(r.info.software.isEmpty()); }},
        {"maker block shorter than the rig bytes",
         {image(0x0131, "FW 2")}, [](Chain& c) { c.add(0x927C, zpic::ExifDirPhoto, QByteArray(100, '\x07')); },
         [](const ImageDef& r) {
             EXPECT_EQ(r.info.rigBlockVersion, 7);
             // Of 100 bytes only 96 to 99 lie in the copied range, so entries 0 to 3 are filled
             // and the rest stay 0 instead of being read past the end.
             EXPECT_EQ(r.info.rigBlock[3], 7);
             EXPECT_EQ(r.info.rigBlock[4], 0);
             EXPECT_EQ(r.info.software, QStringLiteral("FW 2"));
         }},
        {"summary text",
         {image(0x010F, "M"), image(0x0110, "N")}, nullptr,
         [](const ImageDef& r) { EXPECT_EQ(r.exifText, QStringLiteral("Maker: \"M\";Model: \"N\";")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageDef record;
        // Old values that ReadExif has to clear, as a record may be read more than once.
        record.info.maker = QStringLiteral("stale");
        record.info.iso = 99;
        record.exifText = QStringLiteral("stale");
        // Created per case and kept until after the call, because the block points to entries and
        // bytes that the chain owns.
        Chain chain;
        if (c.chain)
            c.chain(chain);
        ImageDef::ReadExif(record, &c.entries, c.chain ? &chain.block : nullptr);
        // Applies only to cases without a maker entry: there the stale text must be gone, not
        // merely left alone.
        if (std::none_of(c.entries.begin(), c.entries.end(), [](const zpic::ExifTextEntry& e) { return e.tag == 0x010F; }))
            EXPECT_TRUE(record.info.maker.isEmpty());
        if (std::none_of(c.entries.begin(), c.entries.end(), [](const zpic::ExifTextEntry& e) { return e.tag == 0x8827; }))
            EXPECT_EQ(record.info.iso, 0);
        c.check(record);
    }

    // Without a list only the software is dropped.
    ImageDef record;
    record.info.software = QStringLiteral("FW");
    ImageDef::ReadExif(record, nullptr, nullptr);
    EXPECT_TRUE(record.info.software.isEmpty());
    EXPECT_FALSE(record.hasExifValues);
    // The fallback of 50 is not applied here; a null list leaves the field untouched, unlike a
    // list without a focal length.
    EXPECT_EQ(record.info.focal35mm, 0.0);
}

} // namespace
