// The picture reader over damaged copies of a JPEG with an EXIF block written by our own picture
// writer: byte flips and large counts or offsets inside the EXIF block, cuts and repeated
// pieces, from a fixed seed. A damaged file either reads into a record or is refused; its EXIF
// dump is some text; nothing crashes, hangs or reads outside its buffers (this test is also
// run under AddressSanitizer).

#include "records/ImageDef.h"
#include "ZImage.h"
#include "ZImageLibrary.h"
#include "ZPicMetadata.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace {

class ExifFuzzTest : public ::testing::Test
{
protected:
    void SetUp() override { initImageIO(nullptr); }
    void TearDown() override { exitImageIO(); }
};

QByteArray mutate(QByteArray bytes, int exifStart, int exifEnd, std::mt19937& random)
{
    const int edits = 1 + int(random() % 4);
    for (int e = 0; e < edits && bytes.size() > exifEnd; ++e) {
        // Mostly inside the EXIF block, sometimes anywhere.
        const bool inside = random() % 4 != 0;
        const int at = inside ? exifStart + int(random() % uint(exifEnd - exifStart))
                              : int(random() % uint(bytes.size()));
        switch (random() % 5) {
        case 0:
            bytes[at] = char(random() % 256);
            break;
        case 1: {
            // A count, offset or value word at its limits.
            static const char* words[] = {"\xFF\xFF\xFF\xFF", "\x7F\xFF\xFF\xFF", "\x00\x00\x00\x00", "\xFF\xFF",
                                          "\x80\x00\x00\x00"};
            const char* w = words[random() % 5];
            const int n = w[2] == '\0' && w[0] != '\0' ? 2 : 4;
            for (int k = 0; k < n && at + k < bytes.size(); ++k)
                bytes[at + k] = w[k];
            break;
        }
        case 2:
            bytes.truncate(std::max(at, 4));
            break;
        case 3:
            bytes.remove(at, int(random() % 32));
            break;
        default:
            bytes.insert(at, bytes.mid(at, int(random() % 64)));
            break;
        }
    }
    return bytes;
}

TEST_F(ExifFuzzTest, DamagedExifBlocksReadOrAreRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString seedPath = dir.filePath(QStringLiteral("seed.jpg"));
    {
        ZImage image(32, 24, ZImage::RGB, 8, true);
        const zpic::ExifBlock none;
        zpic::ExifBlock* exif = zpic::copyExif(&none);
        zpic::setExifText(exif, zpic::ExifDirImage, 0x010F, "Vexan");
        zpic::setExifText(exif, zpic::ExifDirImage, 0x0110, "Rig 6");
        zpic::setExifText(exif, zpic::ExifDirImage, 0x0131, "FW 1.2");
        zpic::setExifRational(exif, zpic::ExifDirPhoto, 0x829A, 1, 250);
        zpic::setExifRational(exif, zpic::ExifDirPhoto, 0x920A, 45, 10);
        zpic::setExifShort(exif, zpic::ExifDirPhoto, 0x8827, 400);
        zpic::setExifShort(exif, zpic::ExifDirPhoto, 0xA405, 28);
        const QByteArray comment = QByteArray("ASCII\0\0\0FOV: 90 x 60 x 10", 26);
        zpic::setExifUndefined(exif, zpic::ExifDirPhoto, 0x9286, reinterpret_cast<const uint8_t*>(comment.constData()),
                               std::size_t(comment.size()));
        const QByteArray rig(128, '\x03');
        zpic::setExifUndefined(exif, zpic::ExifDirPhoto, 0x927C, reinterpret_cast<const uint8_t*>(rig.constData()),
                               std::size_t(rig.size()));
        zpic::setExifRational(exif, zpic::ExifDirGps, 0x0002, 48, 1);
        ASSERT_TRUE(zpic::bitmapSetExif(image.bitmap, exif));
        zpic::freeExif(exif);
        image.save(seedPath, QStringLiteral("jpg"));
    }
    QFile seedFile(seedPath);
    ASSERT_TRUE(seedFile.open(QIODevice::ReadOnly));
    const QByteArray seed = seedFile.readAll();
    seedFile.close();
    // The EXIF block: the APP1 segment that starts with "Exif".
    const int marker = seed.indexOf(QByteArray("Exif\0\0", 6));
    ASSERT_GT(marker, 4);
    const int segmentLength = (uint8_t(seed[marker - 2]) << 8) | uint8_t(seed[marker - 1]);
    const int exifStart = marker + 6;
    const int exifEnd = marker - 2 + segmentLength;
    ASSERT_LT(exifStart, exifEnd);
    ASSERT_LE(exifEnd, seed.size());
    {
        ImageDef* record = nullptr;
        ASSERT_TRUE(ImageDef::ReadInfo(seedPath, record, false));
        std::unique_ptr<ImageDef> owned(record);
        ASSERT_EQ(record->info.maker, QStringLiteral("Vexan"));
    }

    const QString target = dir.filePath(QStringLiteral("fuzz.jpg"));
    std::mt19937 random(20261219u);
    int read = 0, refused = 0;
    for (int round = 0; round < 400; ++round) {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(mutate(seed, exifStart, exifEnd, random));
        file.close();
        ImageDef* record = nullptr;
        if (ImageDef::ReadInfo(target, record, round % 8 == 0)) {
            std::unique_ptr<ImageDef> owned(record);
            EXPECT_EQ(record->Width(), 32) << round;
            ++read;
        } else {
            ++refused;
        }
        ImageDef dumped;
        dumped.filePath = target;
        EXPECT_FALSE(dumped.DumpExif().isEmpty()) << round;
    }
    // The damage is varied enough to reach both outcomes.
    EXPECT_GT(read, 0);
    EXPECT_GT(refused, 0);
}

} // namespace
