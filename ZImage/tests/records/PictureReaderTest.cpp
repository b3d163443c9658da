// Reading picture records from files (information, layouts, EXIF, thumbnails) and the registry
// that shares one record per path. The pictures come from scripts/make-picture-fixtures.sh.

#include "records/ImageCache.h"
#include "records/ImageDef.h"
#include "records/ImageLoadOptions.h"
#include "ZException.h"
#include "ZImage.h"
#include "ZImageLibrary.h"
#include "ZPicFiles.h"
#include "ZPoolMemManager.h"
#include "ZSettingsManager.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>
#include <memory>

namespace {

class PictureReaderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        folder = new QTemporaryDir;
        QProcess script;
        // The repository's scripts folder, three levels above the test data folder.
        const QString maker = QDir::cleanPath(QStringLiteral(ZEVRA_TEST_DATA "/../../../scripts/make-picture-fixtures.sh"));
        script.start(QStringLiteral("sh"), {maker, folder->path()});
        ok = script.waitForFinished(-1) && script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
        if (!ok)
            std::fprintf(stderr, "%s\n", script.readAllStandardError().constData());
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(ok) << "the fixture script failed";
        initImageIO(nullptr);
        ImageDef::clearPictureWarnings();
    }
    void TearDown() override
    {
        setPictureMemoryBudget(0);
        exitImageIO();
    }

    static QString path(const char* name) { return folder->filePath(QString::fromLatin1(name)); }

    static std::unique_ptr<ImageDef> read(const char* name, bool thumbnail = false)
    {
        ImageDef* record = nullptr;
        const bool read = ImageDef::ReadInfo(path(name), record, thumbnail);
        EXPECT_EQ(read, record != nullptr);
        return std::unique_ptr<ImageDef>(record);
    }

    static QTemporaryDir* folder;
    static bool ok;
};

QTemporaryDir* PictureReaderTest::folder = nullptr;
bool PictureReaderTest::ok = false;

TEST_F(PictureReaderTest, ExifJpegGivesItsValuesWithoutDecodingPixels)
{
    const uint64_t decodes = zpic::pixelDecodeCount();
    auto record = read("exif.jpg");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(zpic::pixelDecodeCount(), decodes);
    EXPECT_EQ(record->Width(), 640);
    EXPECT_EQ(record->Height(), 480);
    EXPECT_EQ(record->ComponentsPerPixel(), 3);
    EXPECT_EQ(record->BitsPerComponent(), 8);
    EXPECT_EQ(record->cacheKey, ImageCache::keyOf(path("exif.jpg")));
    EXPECT_EQ(record->cacheKey.size(), 32);
    EXPECT_FALSE(record->IsRaw());
    EXPECT_NE(record->metadata.exif(), nullptr);

    const PictureInfo& info = record->info;
    EXPECT_EQ(info.maker, QStringLiteral("Vexan"));
    EXPECT_EQ(info.model, QStringLiteral("VX One"));
    EXPECT_TRUE(record->HasExifValues());
    EXPECT_EQ(info.focal35mm, 24.0);
    EXPECT_DOUBLE_EQ(info.cropFactor, 24.0 / 4.5);
    EXPECT_DOUBLE_EQ(info.speed, double(0.01f));
    EXPECT_EQ(info.aperture, 8.0);
    EXPECT_EQ(info.iso, 200);
    EXPECT_NEAR(info.exposureValue, std::log(6400.0), 1e-6);
    EXPECT_NEAR(info.exposureBias, -2.0 / 3.0, 1e-3);
    EXPECT_EQ(info.orientation, 1);
    EXPECT_NE(info.dateTime, 0);
    EXPECT_EQ(info.gpsLatitudeRef, QStringLiteral("S"));
    EXPECT_NEAR(info.gpsLatitude, 48.856666667, 1e-5);
    EXPECT_EQ(info.gpsLongitudeRef, QStringLiteral("W"));
    EXPECT_NEAR(info.gpsLongitude, 2.350833333, 1e-5);
    EXPECT_NEAR(info.gpsAltitude, -123.4, 1e-6);
    EXPECT_EQ(info.gpsImgDirectionRef, QStringLiteral("T"));
    EXPECT_NEAR(info.gpsImgDirection, 123.4, 1e-6);
    EXPECT_EQ(info.commentFov1, 360.0);
    EXPECT_EQ(info.commentFov2, 180.0);
    EXPECT_EQ(info.commentFov3, 10.0);
    EXPECT_TRUE(info.software.isEmpty());  // no rig block
    EXPECT_EQ(record->LensModel(), 0);
    EXPECT_TRUE(record->exifText.startsWith(QStringLiteral("Maker: \"Vexan\";Model: \"VX One\";")))
        << record->exifText.toStdString();

    auto fisheye = read("fisheye.jpg");
    ASSERT_NE(fisheye, nullptr);
    EXPECT_EQ(fisheye->info.focal35mm, 10.0);
    EXPECT_EQ(fisheye->LensModel(), 1);  // below 16 mm and unknown to the lens database

    auto plane = read("plane.jpg");
    ASSERT_NE(plane, nullptr);
    EXPECT_NEAR(plane->info.cropFactor, 1.3627, 1e-4);
    EXPECT_NEAR(plane->info.focal35mm, 13.627, 1e-3);
}

// A few hundred bytes declaring 60000 x 60000 pixels: the header query, the thumbnail read and
// the EXIF dump refuse the file instead of decoding a picture of that size from nothing.
TEST_F(PictureReaderTest, JpegDeclaringAHugeSizeIsRefusedBeforeDecoding)
{
    ZImage small(16, 16, ZImage::RGB, 8, true);
    const QString name = folder->filePath(QStringLiteral("huge.jpg"));
    small.save(name, QStringLiteral("jpeg"));
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    ASSERT_LT(bytes.size(), 1000);
    const int frame = bytes.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GT(frame, 0);
    for (int i : {5, 7}) {
        bytes[frame + i] = char(60000 >> 8);
        bytes[frame + i + 1] = char(60000 & 0xFF);
    }
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    const uint64_t decodes = zpic::pixelDecodeCount();
    ImageDef* record = nullptr;
    EXPECT_FALSE(ImageDef::ReadInfo(name, record, true));
    EXPECT_EQ(record, nullptr);
    EXPECT_FALSE(ImageDef::ReadInfo(name, record, false));
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(zpic::pixelDecodeCount(), decodes);
    ZImage thumb;
    EXPECT_ANY_THROW(thumb.load(name, ZImage::RGB, true));
}

// A damaged JPEG (its scan before its frame header) is refused by its reader, with that
// reader's error, and no other reader is handed it (one of them ends the process on it). Each
// read runs in a child process, so that a reader ending the process fails the case, not the
// test program.
TEST_F(PictureReaderTest, DamagedJpegIsRefusedWithItsReadersError)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    const QString damaged = QStringLiteral(ZPIC_TEST_DATA "/sos-before-sof.jpg");
    ASSERT_EQ(QFileInfo(damaged).size(), 1179);
    for (const bool thumbnail : {false, true}) {
        SCOPED_TRACE(thumbnail ? "thumbnail mode" : "information only");
        EXPECT_EXIT(
            {
                ImageDef* record = nullptr;
                const bool read = ImageDef::ReadInfo(damaged, record, thumbnail);
                std::_Exit(!read && !record ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
    for (const bool keepDepth : {false, true}) {
        SCOPED_TRACE(keepDepth ? "full-size load, file depth" : "full-size load, 8 bits");
        EXPECT_EXIT(
            {
                ZImage image;
                try {
                    image.readCache(damaged, keepDepth);
                } catch (const ZException& e) {
                    std::_Exit(e.message().contains(QLatin1String("GFL_ERROR_UNKNOWN_FORMAT")) ? 0 : 2);
                }
                std::_Exit(1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// A JPEG declaring 60000 x 60000 pixels with coded data enough for them: 10.8 GB of pixels,
// more than the memory a picture may take, is refused from its header, with a message that
// says why, before any of it is decoded or even read whole.
TEST_F(PictureReaderTest, PictureLargerThanTheMemoryBudgetIsRefusedBeforeDecoding)
{
    ZImage small(16, 16, ZImage::RGB, 8, true);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("vast.jpg"));
    small.save(name, QStringLiteral("jpeg"));
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    const int frame = bytes.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GT(frame, 0);
    for (int i : {5, 7}) {
        bytes[frame + i] = char(60000 >> 8);
        bytes[frame + i + 1] = char(60000 & 0xFF);
    }
    // One byte for every eight of the 7500 x 7500 blocks: the coded data could hold them.
    ASSERT_TRUE(bytes.endsWith(QByteArray("\xFF\xD9", 2)));
    bytes.insert(bytes.size() - 2, QByteArray(7100000, '\0'));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    setPictureMemoryBudget(qint64(4) << 30);
    const uint64_t decodes = zpic::pixelDecodeCount();
    ImageDef* record = nullptr;
    ASSERT_FALSE(ImageDef::ReadInfo(name, record, true));
    EXPECT_EQ(record, nullptr);
    const QString warnings = ImageDef::pictureWarnings();
    for (const char* part : {"vast.jpg", "60000 x 60000", "10.0 GB", "(4 GB)"})
        EXPECT_TRUE(warnings.contains(QLatin1String(part))) << part << ": " << warnings.toStdString();

    // The information alone is read; decoding the picture is refused with the same message.
    ASSERT_TRUE(ImageDef::ReadInfo(name, record, false));
    std::unique_ptr<ImageDef> header(record);
    EXPECT_EQ(header->Width(), 60000);
    for (bool fullDepth : {false, true}) {
        try {
            header->LockFullSize(fullDepth);
            header->UnlockFullSize(fullDepth);
            ADD_FAILURE() << "a picture beyond the budget was decoded";
        } catch (const ZException& e) {
            EXPECT_TRUE(e.message().contains(QLatin1String("more than the memory"))) << e.message().toStdString();
        }
    }
    ZImage whole;
    EXPECT_THROW(whole.readCache(name, false), ZException);
    EXPECT_THROW(whole.load(name, ZImage::RGB, false), ZException);
    EXPECT_EQ(zpic::pixelDecodeCount(), decodes);
    setPictureMemoryBudget(0);

    // Up to the budget a picture is read whole, as without one.
    setPictureMemoryBudget(640 * 480 * 3);
    auto within = read("exif.jpg", true);
    EXPECT_NE(within, nullptr);
    setPictureMemoryBudget(640 * 480 * 3 - 1);
    EXPECT_EQ(read("exif.jpg", true), nullptr);
    setPictureMemoryBudget(0);
}

// The budget holds on every path that decodes a whole picture: the EXIF dump's and the
// thumbnail's fallback for a picture that has no reduced preview (anything but JPEG) among them,
// whether the header's size is beyond the budget or beyond what the file's bytes hold.
TEST_F(PictureReaderTest, EveryPathDecodingAWholePictureKeepsToTheBudget)
{
    ZImage image(64, 48, ZImage::RGB, 8, true);
    const QString png = path("budget.png");
    image.save(png, QStringLiteral("png"));
    ImageDef record;
    record.filePath = png;
    EXPECT_EQ(record.DumpExif(), QStringLiteral("No Exif\n"));

    setPictureMemoryBudget(64 * 48 * 3 - 1);
    const uint64_t decodes = zpic::pixelDecodeCount();
    EXPECT_EQ(record.DumpExif(), QStringLiteral("ImageDef::DumpExif() Error\n"));
    ZImage thumbnail;
    EXPECT_THROW(thumbnail.load(png, ZImage::RGB, true), ZException);
    EXPECT_EQ(zpic::pixelDecodeCount(), decodes);
    setPictureMemoryBudget(0);

    // A BMP whose header declares 64 x 67108864 pixels in a few kilobytes: its rows would take
    // 12 GiB, refused from the header whatever the budget.
    image.save(path("tall.bmp"), QStringLiteral("bmp"));
    QFile file(path("tall.bmp"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    ASSERT_EQ(bytes.left(2), QByteArray("BM"));
    const int32_t tall = 67108864;
    bytes.replace(22, 4, reinterpret_cast<const char*>(&tall), 4);
    file.seek(0);
    file.write(bytes);
    file.close();
    setPictureMemoryBudget(qint64(1) << 40);
    ImageDef declared;
    declared.filePath = path("tall.bmp");
    EXPECT_EQ(declared.DumpExif(), QStringLiteral("ImageDef::DumpExif() Error\n"));
    EXPECT_EQ(zpic::pixelDecodeCount(), decodes);
}

TEST(PictureMemoryBudget, PoolPlusOneGibibyteUnlessTheSettingsRaiseIt)
{
    EXPECT_EQ(pictureBudgetFor(1000LL << 20, 0), (1000LL << 20) + (1LL << 30));
    EXPECT_EQ(pictureBudgetFor(1000LL << 20, 3LL << 30), (1000LL << 20) + (3LL << 30));
    EXPECT_EQ(pictureBudgetFor(0, 100LL << 20), 1LL << 30);  // a smaller share is no lower limit
    EXPECT_EQ(decodedPictureBytes(60000, 60000, 3, 8), 10800000000LL);
    EXPECT_EQ(decodedPictureBytes(60000, 60000, 3, 16), 21600000000LL);
    EXPECT_EQ(decodedPictureBytes(100, 10, 4, 32), 16000);
    EXPECT_EQ(decodedPictureBytes(100, 10, 0, 1), 1000);
    EXPECT_EQ(decodedPictureBytes(0, 10, 3, 8), 0);
    EXPECT_EQ(decodedPictureBytes(1LL << 31, 1LL << 31, 1 << 16, 64), std::numeric_limits<qint64>::max());
}

// The share beyond the pool comes from the user's settings store when the image library starts,
// and the picture layer bounds its pictures by the same figure, whatever the machine's memory.
TEST(PictureMemoryBudget, TheUsersSettingIsReadAtStartAndBoundsThePictureLayer)
{
    ASSERT_FALSE(imageIOOwnsState());
    setPictureMemoryBudget(0);
    ZSettingsManager& store = globalSettingsManager();
    const qint64 pool = ZPoolMemManager::instance()->memorySize();
    const struct
    {
        QVariant stored;
        qint64 beyondPool;
    } cases[] = {
        {QVariant(), 1LL << 30},
        {QVariant(4096), 4096LL << 20},
        {QVariant(100), 1LL << 30},
        {QVariant(QStringLiteral("much")), 1LL << 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        store.setValue(kPictureMemorySetting, c.stored);
        initImageIO(nullptr);
        EXPECT_EQ(pictureMemoryBudget(), pool + c.beyondPool);
        EXPECT_EQ(zpic::pictureBudget(), pool + c.beyondPool);
        exitImageIO();
    }
    store.setValue(kPictureMemorySetting, QVariant());
    readPictureMemorySetting(store);
}

TEST_F(PictureReaderTest, HeadersOfAFolderAreReadWithoutDecodingPixels)
{
    QTemporaryDir many;
    QStringList paths;
    for (int i = 0; i < 2000; ++i) {
        paths.append(many.filePath(QStringLiteral("IMG_%1.jpg").arg(i)));
        ASSERT_TRUE(QFile::copy(path("exif.jpg"), paths.back()));
    }
    const uint64_t decodes = zpic::pixelDecodeCount();
    for (const QString& file : qAsConst(paths)) {
        ImageDef* record = nullptr;
        ASSERT_TRUE(ImageDef::ReadInfo(file, record, false));
        EXPECT_EQ(record->info.focal35mm, 24.0);
        delete record;
    }
    EXPECT_EQ(zpic::pixelDecodeCount(), decodes);
}

TEST_F(PictureReaderTest, ThreadsReadPicturesAndShareTheWarnings)
{
    std::vector<std::thread> threads;
    std::atomic<int> read{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&read]() {
            for (int i = 0; i < 10; ++i) {
                ImageDef* record = nullptr;
                if (ImageDef::ReadInfo(path("exif.jpg"), record, i % 2 == 0) && record->info.focal35mm == 24.0)
                    ++read;
                delete record;
                ImageDef::ReadInfo(path("grey.jpg"), record, false);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(read, 80);
    const QString line = QStringLiteral("grey.jpg: gray pictures are not supported.\n");
    EXPECT_EQ(ImageDef::pictureWarnings(), line.repeated(80));
}

TEST_F(PictureReaderTest, UnusableLayoutsAndSideFilesAreRefused)
{
    for (const char* name : {"cmyk.jpg", "lab.tif", "tiled.tif", "IMG_0001.THM"}) {
        EXPECT_EQ(read(name), nullptr) << name;
        EXPECT_EQ(read(name, true), nullptr) << name;
    }
    EXPECT_TRUE(ImageDef::pictureWarnings().isEmpty());
    EXPECT_EQ(read("grey.jpg"), nullptr);
    EXPECT_EQ(ImageDef::pictureWarnings(), QStringLiteral("grey.jpg: gray pictures are not supported.\n"));
    EXPECT_NE(read("IMG_0001.JPG"), nullptr);
    EXPECT_EQ(read("missing.jpg"), nullptr);

    // A side file is refused by name, before the picture layer is asked.
    QFile side(path("NOT_A_PICTURE.thm"));
    ASSERT_TRUE(side.open(QIODevice::WriteOnly));
    side.close();
    EXPECT_EQ(read("NOT_A_PICTURE.thm"), nullptr);
}

TEST_F(PictureReaderTest, ColourLayoutsInTheirOrder)
{
    struct Case
    {
        const char* path;
        const char* description;
        int model;
        int components;
        bool accepted;
        bool warns;
    };
    const Case cases[] = {
        {"/a/p.jpg", "JPEG", zpic::ColorModelRGB, 3, true, false},
        {"/a/p.tif", "TIFF", zpic::ColorModelRGB, 4, true, false},
        {"/a/p.tif", "TIFF", zpic::ColorModelLab, 3, false, false},
        {"/a/p.psd", "PSD", zpic::ColorModelLab, 3, true, false},
        {"/a/p.PSB", "PSB CMYK", zpic::ColorModelRGB, 3, true, false},
        {"/a/p.tif", "TIFF CMYK", zpic::ColorModelRGB, 3, false, false},
        {"/a/p.tif", "tiff lab", zpic::ColorModelRGB, 3, false, false},
        {"/a/p.tif", "TIFF tiled", zpic::ColorModelRGB, 3, false, false},
        {"/a/p.tif", "tiff tiled", zpic::ColorModelRGB, 3, true, false},
        // The component count rule spares Photoshop files; their Lab and CMYK need 3 or more.
        {"/a/p.psd", "PSD", zpic::ColorModelGrey, 1, true, false},
        {"/a/p.psd", "PSD", zpic::ColorModelLab, 2, false, false},
        {"/a/g.jpg", "JPEG", zpic::ColorModelGrey, 1, false, true},
        {"/a/ga.png", "PNG", zpic::ColorModelGrey, 2, false, false},
        {"/a/p.jpg", "JPEG", zpic::ColorModelCMYK, 4, false, false},
    };
    for (const Case& c : cases) {
        ImageDef::clearPictureWarnings();
        zpic::FileInformation info;
        info.description = c.description;
        info.colorModel = c.model;
        info.components = c.components;
        EXPECT_EQ(ImageDef::AcceptsLayout(QString::fromLatin1(c.path), info), c.accepted) << c.path << " " << c.description;
        EXPECT_EQ(!ImageDef::pictureWarnings().isEmpty(), c.warns) << c.path << " " << c.description;
    }
}

TEST_F(PictureReaderTest, ThumbnailModeMakesTheFirstPreviewAndTheThumbnail)
{
    struct Case
    {
        const char* name;
        QSize preview;
    };
    const Case cases[] = {{"big.jpg", QSize(250, 187)}, {"small.jpg", QSize(100, 80)}};
    for (const Case& c : cases) {
        auto record = read(c.name, true);
        ASSERT_NE(record, nullptr) << c.name;
        ASSERT_NE(record->preview, nullptr);
        EXPECT_EQ(QSize(record->preview->width(), record->preview->height()), c.preview) << c.name;
        EXPECT_FALSE(record->previewReady);
        EXPECT_EQ(record->thumbnailImage.size(), QSize(128, 128)) << c.name;
    }
    // The 4000 x 3000 thumbnail, bounded to 128 x 96, is centred at (0, 16): transparent above.
    auto big = read("big.jpg", true);
    EXPECT_EQ(qAlpha(big->thumbnailImage.pixel(64, 8)), 0);
    EXPECT_EQ(qAlpha(big->thumbnailImage.pixel(64, 64)), 255);
    EXPECT_EQ(qAlpha(big->thumbnailImage.pixel(64, 119)), 0);
}

TEST_F(PictureReaderTest, ExifModesOfTheOptions)
{
    ImageLoadSettings& settings = *imageIOContext().loadSettings;
    settings.exifMode = 2;
    settings.exifForcedFocal35mm = 15.0f;
    settings.exifForcedK1 = 0.125f;
    settings.exifForcedLensModel = 1;
    auto forced = read("exif.jpg");
    EXPECT_EQ(forced->info.focal35mm, 15.0);
    EXPECT_EQ(forced->info.cropFactor, 1.0);
    EXPECT_EQ(forced->info.k1, 0.125);
    EXPECT_EQ(forced->LensModel(), 1);
    EXPECT_TRUE(forced->HasExifValues());

    settings.exifMode = 1;
    settings.exifDefaultFocal35mm = 35.0f;
    settings.exifDefaultLensModel = 2;
    EXPECT_EQ(read("exif.jpg")->info.focal35mm, 24.0);  // the file's values stay
    auto defaulted = read("small.jpg");
    EXPECT_EQ(defaulted->info.focal35mm, 35.0);
    EXPECT_EQ(defaulted->LensModel(), 2);
    EXPECT_TRUE(defaulted->HasExifValues());
}

TEST_F(PictureReaderTest, RegistrySharesOneLiveRecordPerPath)
{
    ImageDef* first = nullptr;
    ASSERT_TRUE(ImageDef::fromPath(path("exif.jpg"), first, true));
    QPointer<ImageDef> watch(first);
    const uint64_t decodes = zpic::pixelDecodeCount();
    ImageDef* second = nullptr;
    ASSERT_TRUE(ImageDef::fromPath(path("exif.jpg"), second, true));
    EXPECT_EQ(second, first);
    EXPECT_EQ(zpic::pixelDecodeCount(), decodes);  // nothing read again
    EXPECT_EQ(ImageDef::FindRegistered(path("exif.jpg")), first);

    // Another spelling of the same file is another record.
    const QString relative = QDir::current().relativeFilePath(path("exif.jpg"));
    ImageDef* other = nullptr;
    ASSERT_TRUE(ImageDef::fromPath(relative, other, false));
    EXPECT_NE(other, first);
    EXPECT_NE(other->cacheKey, first->cacheKey);
    ImageDef::Release(other);

    ImageDef* side = nullptr;
    EXPECT_FALSE(ImageDef::fromPath(path("IMG_0001.THM"), side, true));
    EXPECT_EQ(side, nullptr);
    EXPECT_EQ(ImageDef::FindRegistered(path("IMG_0001.THM")), nullptr);

    // Pixels locked through the first record stay with the entry; the next record of the
    // path finds them.
    ZImage* pixels = first->LockFullSize(false);
    ASSERT_NE(pixels, nullptr);
    first->UnlockFullSize(false);
    delete first;
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(ImageDef::FindRegistered(path("exif.jpg")), nullptr);
    ImageDef* again = nullptr;
    ASSERT_TRUE(ImageDef::fromPath(path("exif.jpg"), again, true));
    EXPECT_EQ(ImageDef::FindRegistered(path("exif.jpg")), again);
    EXPECT_TRUE(again->IsCached(640, 480, false));

    ImageDef::ReleasePath(path("exif.jpg"));
    EXPECT_EQ(ImageDef::FindRegistered(path("exif.jpg")), nullptr);
    ImageDef::ReleasePath(path("exif.jpg"));  // nothing left: nothing happens
}

// Users that keep the records they take and release them when done (a script named twice, one
// picture in two lists) hold one record of a path between them: it stays, registered, until
// the last of them lets it go, which releases it.
TEST_F(PictureReaderTest, HoldsOnOnePathShareOneRecordReleasedWithTheLast)
{
    std::shared_ptr<ImageDef> first = ImageDef::hold(path("exif.jpg"), false);
    ASSERT_NE(first, nullptr);
    ImageDef* plain = nullptr;
    ASSERT_TRUE(ImageDef::fromPath(path("exif.jpg"), plain, false));
    EXPECT_EQ(plain, first.get());
    std::shared_ptr<ImageDef> second = ImageDef::hold(path("exif.jpg"), true);
    ASSERT_EQ(second.get(), first.get());
    QPointer<ImageDef> watch(first.get());

    ASSERT_NE(first->LockFullSize(false), nullptr);
    first->UnlockFullSize(false);
    first.reset();
    ASSERT_FALSE(watch.isNull());
    EXPECT_EQ(ImageDef::FindRegistered(path("exif.jpg")), second.get());
    EXPECT_TRUE(second->IsCached(640, 480, false));

    second.reset();
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(ImageDef::FindRegistered(path("exif.jpg")), nullptr);
    // Released with its cache entry: the next record of the path reads the file anew.
    std::shared_ptr<ImageDef> again = ImageDef::hold(path("exif.jpg"), false);
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->IsCached(640, 480, false));

    EXPECT_EQ(ImageDef::hold(path("missing.jpg"), false), nullptr);
    EXPECT_FALSE(ImageDef::lastReadRefusal().isEmpty());
    EXPECT_EQ(ImageDef::hold(path("IMG_0001.THM"), true), nullptr);
}

TEST_F(PictureReaderTest, RefreshKeepsTheLensValues)
{
    const QString file = path("changing.jpg");
    QFile::remove(file);
    ASSERT_TRUE(QFile::copy(path("small.jpg"), file));
    ImageDef* record = nullptr;
    ASSERT_TRUE(ImageDef::fromPath(file, record, true));
    record->lensModel = 1;
    record->fisheyeRadius = 900.0;
    record->fisheyeCoffX = 3.0;
    record->lensAux = 1.0;
    record->fisheyeCoffY = -2.0;
    record->fisheyeCircleConfidence = 1.0;  // a circle set by hand
    record->LockFullSize(false);
    record->UnlockFullSize(false);

    QFile::remove(file);
    ASSERT_TRUE(QFile::copy(path("exif.jpg"), file));
    ASSERT_TRUE(record->refresh());
    EXPECT_EQ(record->Width(), 640);
    EXPECT_EQ(record->info.maker, QStringLiteral("Vexan"));
    EXPECT_EQ(record->lensModel, 1);
    EXPECT_EQ(record->fisheyeRadius, 900.0);
    EXPECT_EQ(record->fisheyeCoffX, 3.0);
    EXPECT_EQ(record->lensAux, 1.0);
    EXPECT_EQ(record->fisheyeCoffY, -2.0);
    EXPECT_EQ(record->fisheyeCircleConfidence, 1.0);
    EXPECT_NE(record->metadata.exif(), nullptr);
    EXPECT_EQ(record->LockFullSize(false)->width(), 640);  // a fresh entry, read from the new file
    record->UnlockFullSize(false);

    QFile::remove(file);
    EXPECT_FALSE(record->refresh());
    EXPECT_EQ(record->Width(), 640);
    ImageDef::Release(record);
}

TEST_F(PictureReaderTest, PictureFilesByExtension)
{
    EXPECT_FALSE(ImageDef::IsPictureFile(path("missing.jpg")));
    EXPECT_TRUE(ImageDef::IsPictureFile(path("exif.jpg")));
    EXPECT_TRUE(ImageDef::IsPictureFile(path("lab.tif")));
    for (const char* name : {"shot.MOS", "shot.mos"}) {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        EXPECT_TRUE(ImageDef::IsPictureFile(path(name))) << name;
    }
    // Files of formats the picture layer does not read, and movies, are no picture files.
    for (const char* name : {"notes.txt", "frame.rla", "frame.TGA", "frame.iff", "frame.pic", "frame.sgi", "frame.dds",
                             "clip.mov"}) {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        EXPECT_FALSE(ImageDef::IsPictureFile(path(name))) << name;
    }
    for (const char* name : {"frame.png", "frame.exr", "frame.dpx", "frame.gif", "frame.webp", "frame.jp2", "shot.cr2"}) {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        EXPECT_TRUE(ImageDef::IsPictureFile(path(name))) << name;
    }
}

} // namespace
