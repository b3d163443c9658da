// The picture information record, the loading options and the picture record's own behaviour
// (reset, copies, thumbnail, preview, EXIF dump, lock errors).

#include "records/ImageCache.h"
#include "records/ImageDef.h"
#include "records/ImageLoadOptions.h"
#include "KernelSettingsReader.h"
#include "KernelSettingsWriter.h"
#include "records/PictureInfo.h"
#include "ZException.h"
#include "ZImage.h"
#include "ZImageLibrary.h"
#include "ZPicMetadata.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QTemporaryDir>

namespace {

// Keeps saved options in memory so a test can feed them straight back to loadFromHash. Inserting
// into a QHash replaces an earlier value, so the size counts distinct keys, not calls.
class HashWriter : public KernelSettingsWriter
{
public:
    void setValue(const QString& key, const QVariant& value) override { values.insert(key, value); }
    QHash<QString, QVariant> values;
};

class PictureRecordTest : public ::testing::Test
{
protected:
    // initImageIO has to come first, because settings() dereferences the load settings of the
    // context. A failed ASSERT here makes GoogleTest skip the test body, but TearDown still runs.
    void SetUp() override
    {
        initImageIO(nullptr);
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override { exitImageIO(); }

    // Gives a reference to the process-wide options, not a copy. A change made through it affects
    // records constructed afterwards, options read afterwards and ImageDef::previewFactor.
    ImageLoadSettings& settings() { return *imageIOContext().loadSettings; }
    QString path(const QString& name) const { return dir.filePath(name); }

    // A picture file of the given size and depth, and a record of it.
    std::unique_ptr<ImageDef> picture(const QString& name, int w, int h, int bits)
    {
        // Writes a real TIFF and then fills in the record by hand, since nothing here reads the
        // file back. The size and depth in the record therefore have to be the ones passed to the
        // image.
        ZImage image(w, h, ZImage::RGB, bits, true);
        image.save(path(name), QStringLiteral("tif"));
        auto record = std::make_unique<ImageDef>();
        record->filePath = path(name);
        record->width = w;
        record->height = h;
        record->componentsPerPixel = 3;
        record->bitsPerComponent = bits;
        // The key is computed from filePath, so this must follow the assignment of the path. The
        // lock tests use the same key to look up the cache entry.
        record->cacheKey = ImageCache::keyOf(record->filePath);
        return record;
    }

    // Being a member, the directory is removed only after TearDown has run, so exitImageIO still
    // finds the files in place.
    QTemporaryDir dir;
};

TEST(PictureInfoTest, DefaultsMarkUnknownValuesAndHoldNoTextStorage)
{
    const PictureInfo info;
    // Zero is a valid coordinate, so an unknown GPS value needs a mark outside the real range.
    for (double gps : {info.gpsLatitude, info.gpsLongitude, info.gpsAltitude, info.gpsImgDirection})
        EXPECT_EQ(gps, -9999.0);
    EXPECT_EQ(info.gpsLatitudeRef, QStringLiteral("North"));
    EXPECT_EQ(info.gpsLongitudeRef, QStringLiteral("East"));
    EXPECT_TRUE(info.gpsImgDirectionRef.isEmpty());
    EXPECT_EQ(info.rigBlockVersion, 0);
    for (quint8 byte : info.rigBlock)
        EXPECT_EQ(byte, 0);
    EXPECT_EQ(info.cropFactor, 0.0);
    EXPECT_EQ(info.dateTime, 0);
    // Empty strings add nothing to the estimate, which is then the bare size of the structure.
    EXPECT_EQ(info.MemorySize(), qint64(sizeof(PictureInfo)));

    PictureInfo named = info;
    named.maker = QStringLiteral("Vexan");
    // A QStringLiteral refers to static data; reserve gives the string storage of its own. The
    // estimate counts capacity rather than length: room for 40 characters of 2 bytes adds at least
    // 80 bytes, although the text has only 5 characters.
    named.maker.reserve(40);
    EXPECT_EQ(named.MemorySize(), qint64(sizeof(PictureInfo)) + 2 * named.maker.capacity());
    EXPECT_GE(named.maker.capacity(), 40);
}

TEST_F(PictureRecordTest, LoadingOptionsStartAtTheirDefaults)
{
    const ImageLoadSettings fresh;
    EXPECT_EQ(fresh.previewMaxWidth, 128);
    EXPECT_EQ(fresh.previewMaxHeight, 128);
    EXPECT_EQ(fresh.exifMode, 0);
    EXPECT_EQ(fresh.exifDefaultFocal35mm, 50.0f);
    EXPECT_EQ(fresh.exifForcedFocal35mm, 50.0f);
    EXPECT_FALSE(fresh.rawUseAutomaticBalance);
    EXPECT_TRUE(fresh.rawUseCameraBalance);
    EXPECT_FALSE(fresh.rawAutoBright);
    EXPECT_EQ(fresh.rawGamma, 2.2f);
    EXPECT_EQ(fresh.rawBrightness, 2.5f);
    EXPECT_EQ(fresh.sideFileExtensions, QStringList({QStringLiteral(".THM")}));
    // The extension list holds ".THM", yet both spellings match, so case is ignored. Only the end
    // of the name counts: "THM.jpg" has the letters in its base name and is refused below.
    EXPECT_TRUE(fresh.isSideFile(QStringLiteral("/a/IMG_0001.thm")));
    EXPECT_TRUE(fresh.isSideFile(QStringLiteral("/a/IMG_0001.THM")));
    EXPECT_FALSE(fresh.isSideFile(QStringLiteral("/a/IMG_0001.JPG")));
    EXPECT_FALSE(fresh.isSideFile(QStringLiteral("/a/THM.jpg")));
}

TEST_F(PictureRecordTest, ReadingStartsFromTheProcessWideOptions)
{
    // These values differ from the defaults checked in the previous test, so a fallback to the
    // constructor's values instead of the process-wide ones would show.
    settings().exifMode = 1;
    settings().previewMaxWidth = 64;
    settings().rawGamma = 1.0f;
    settings().sideFileExtensions = QStringList({QStringLiteral(".XMP")});

    ImageLoadSettings copy;
    copy.loadFromHash({});  // a source without keys: the process-wide values
    EXPECT_EQ(copy.exifMode, 1);
    EXPECT_EQ(copy.previewMaxWidth, 64);
    EXPECT_EQ(copy.rawGamma, 1.0f);
    EXPECT_EQ(copy.sideFileExtensions, QStringList({QStringLiteral(".XMP")}));

    ImageLoadSettings one;
    // A key that is present overrides just its own field. rawGamma has no key here and still comes
    // out as the process-wide 1.0, not the default 2.2.
    one.loadFromHash({{QStringLiteral("image/exifMode"), 2}});
    EXPECT_EQ(one.exifMode, 2);
    EXPECT_EQ(one.rawGamma, 1.0f);
    EXPECT_EQ(settings().exifMode, 1);  // the process-wide record is left alone
}

TEST_F(PictureRecordTest, SavedOptionsReadBackWholeFromEverySource)
{
    ImageLoadSettings saved;
    saved.exifMode = 2;
    saved.exifDefaultFocal35mm = 24.5f;
    saved.exifDefaultLensModel = 2;
    saved.exifForcedFocal35mm = 15.0f;
    saved.exifForcedK1 = 0.25f;
    saved.exifForcedK2 = -0.125f;
    saved.exifForcedK3 = 0.0625f;
    saved.exifForcedLensModel = 1;
    saved.rawUseAutomaticBalance = true;
    saved.rawUseCameraBalance = false;
    saved.rawHighlight = 300;
    saved.rawAutoBright = true;
    // 1.8 has no exact binary form, so the trip through XML text has to carry enough digits to
    // give the same float back. Fractions such as 0.0625 are exact and would not test that.
    saved.rawGamma = 1.8f;
    saved.rawBrightness = 4.0f;
    saved.rawRedScaling = 1.5f;
    saved.rawBlueScaling = 0.5f;
    HashWriter writer;
    saved.save(writer);
    // One entry for each of the sixteen fields set above. Two fields saved under the same key
    // would make the count smaller.
    EXPECT_EQ(writer.values.size(), 16);
    // The stored type matters as well as the value: the XML loop below chooses its text form by
    // asking whether the variant is a Bool.
    EXPECT_EQ(writer.values.value(QStringLiteral("image/exifForcedK1")).userType(), int(QMetaType::Float));
    EXPECT_EQ(writer.values.value(QStringLiteral("image/rawAutoBright")).userType(), int(QMetaType::Bool));

    // Shared by the hash and the XML pass, so both sources are held to exactly the same values.
    const auto same = [&](const ImageLoadSettings& read) {
        EXPECT_EQ(read.exifMode, 2);
        EXPECT_EQ(read.exifDefaultFocal35mm, 24.5f);
        EXPECT_EQ(read.exifDefaultLensModel, 2);
        EXPECT_EQ(read.exifForcedFocal35mm, 15.0f);
        EXPECT_EQ(read.exifForcedK1, 0.25f);
        EXPECT_EQ(read.exifForcedK2, -0.125f);
        EXPECT_EQ(read.exifForcedK3, 0.0625f);
        EXPECT_EQ(read.exifForcedLensModel, 1);
        EXPECT_TRUE(read.rawUseAutomaticBalance);
        EXPECT_FALSE(read.rawUseCameraBalance);
        EXPECT_EQ(read.rawHighlight, 300);
        EXPECT_TRUE(read.rawAutoBright);
        EXPECT_EQ(read.rawGamma, 1.8f);
        EXPECT_EQ(read.rawBrightness, 4.0f);
        EXPECT_EQ(read.rawRedScaling, 1.5f);
        EXPECT_EQ(read.rawBlueScaling, 0.5f);
    };
    ImageLoadSettings fromHash;
    fromHash.loadFromHash(writer.values);
    same(fromHash);

    QFile xml(path(QStringLiteral("options.xml")));
    ASSERT_TRUE(xml.open(QIODevice::WriteOnly));
    xml.write("<settings><image>");
    for (auto it = writer.values.cbegin(); it != writer.values.cend(); ++it) {
        // Drops the six characters of "image/", because the group is already the enclosing
        // element: "image/exifMode" becomes the element exifMode.
        const QString name = it.key().mid(6);
        // QVariant would turn a bool into "true" or "false"; going through toInt writes 1 or 0
        // instead.
        const QString text = it.value().userType() == int(QMetaType::Bool) ? QString::number(it.value().toInt())
                                                                            : it.value().toString();
        xml.write(QStringLiteral("<%1>%2</%1>").arg(name, text).toUtf8());
    }
    xml.write("</image></settings>");
    // Closing flushes the buffered text, which must be on disk before loadFromXmlFile opens the
    // file by name.
    xml.close();
    ImageLoadSettings fromXml;
    fromXml.loadFromXmlFile(xml.fileName());
    same(fromXml);

    // The settings store holds the values as written; a cut highlight only reaches the decoder.
    settings() = fromHash;
    zpic::LoadParams params;
    defaultLoadParams(params);
    // Only the low eight bits arrive: 300 - 256 = 44. The option itself was read back above as the
    // full 300.
    EXPECT_EQ(params.raw.highlightMode, 44);
}

TEST_F(PictureRecordTest, ResetAppliesTheExifModeOfTheOptions)
{
    struct Case
    {
        int mode;
        double focal;
        int lens;
        bool hasExif;
        double k1;
    };
    // Mode 0 and the unknown mode 7 leave the record without EXIF values. Mode 1 takes the default
    // focal length and lens but no distortion, so k1 stays 0 although 0.5 is set; mode 2 takes the
    // forced values including k1.
    const Case cases[] = {
        {0, 0.0, 0, false, 0.0},
        {1, 28.0, 2, true, 0.0},
        {2, 15.0, 1, true, 0.5},
        {7, 0.0, 0, false, 0.0},
    };
    settings().exifDefaultFocal35mm = 28.0f;
    settings().exifDefaultLensModel = 2;
    settings().exifForcedFocal35mm = 15.0f;
    settings().exifForcedLensModel = 1;
    settings().exifForcedK1 = 0.5f;
    for (const Case& c : cases) {
        settings().exifMode = c.mode;
        // The record has to be constructed inside the loop, after the mode is set, because the
        // options are applied on construction.
        ImageDef record;
        EXPECT_EQ(record.info.focal35mm, c.focal) << c.mode;
        EXPECT_EQ(record.LensModel(), c.lens) << c.mode;
        EXPECT_EQ(record.HasExifValues(), c.hasExif) << c.mode;
        EXPECT_EQ(record.info.k1, c.k1) << c.mode;
        EXPECT_EQ(record.Focal35mm(), float(c.focal)) << c.mode;
    }
}

TEST_F(PictureRecordTest, ExifValuesAreGivenOnlyWhenValid)
{
    ImageDef record;
    record.info.focal35mm = 24.0;
    record.info.dateTime = 1234567;
    record.info.exposureValue = 8.5;
    record.lensModel = 1;
    // The values are already stored in info, but these getters answer 0 until hasExifValues is
    // set. LensModel does not depend on that flag and gives 1 at once.
    EXPECT_EQ(record.Focal35mm(), 0.0f);
    EXPECT_EQ(record.DateTime(), 0);
    EXPECT_EQ(record.ExposureValue(), 0.0f);
    EXPECT_EQ(record.LensModel(), 1);
    record.hasExifValues = true;
    EXPECT_EQ(record.Focal35mm(), 24.0f);
    EXPECT_EQ(record.DateTime(), 1234567);
    EXPECT_EQ(record.ExposureValue(), 8.5f);

    record.filePath = QStringLiteral("/pictures/set/IMG_0001.JPG");
    EXPECT_EQ(record.FileName(), QStringLiteral("IMG_0001.JPG"));
    EXPECT_EQ(record.FolderPath(), QStringLiteral("/pictures/set"));
    // Both class names have to be known to the Qt meta-object system; the qobject_cast to the base
    // below relies on the same information.
    EXPECT_TRUE(record.inherits("ImageDef"));
    EXPECT_TRUE(record.inherits("ZIImageDef"));
    EXPECT_EQ(qobject_cast<ZIImageDef*>(&record), static_cast<ZIImageDef*>(&record));
}

TEST_F(PictureRecordTest, AssignmentCopiesTheRecordButNotItsMetadataOrKey)
{
    auto source = std::make_unique<ImageDef>();
    source->filePath = QStringLiteral("/pictures/a.jpg");
    source->width = 4000;
    source->height = 3000;
    source->bitsPerComponent = 8;
    source->hasExifValues = true;
    source->info.maker = QStringLiteral("Vexan");
    source->isRaw = true;
    source->lensModel = 1;
    source->fisheyeRadius = 1500.0;
    source->lensAux = 1.0;
    source->lensAuxInt = 7;
    source->cacheKey = ImageCache::keyOf(source->filePath);
    source->thumbnailImage = QImage(8, 6, QImage::Format_ARGB32);
    source->preview = std::make_unique<ZImage>(10, 8, ZImage::RGB, 8, true);
    source->previewReady = true;
    const zpic::ExifBlock none;
    // Copying an empty block is how a writable one is obtained here. It has to be released with
    // freeExif, which happens below once the metadata has been set.
    zpic::ExifBlock* exif = zpic::copyExif(&none);
    zpic::setExifText(exif, zpic::ExifDirImage, 0x010F, "Vexan");
    source->metadata.setExif(exif);
    zpic::freeExif(exif);

    ImageDef target;
    // A key of its own is given before the assignment, so that the check below can tell a kept key
    // from a copied or cleared one.
    target.cacheKey = QStringLiteral("own");
    target = *source;
    EXPECT_EQ(target.filePath, source->filePath);
    EXPECT_EQ(target.width, 4000);
    EXPECT_TRUE(target.HasExifValues());
    EXPECT_EQ(target.info.maker, QStringLiteral("Vexan"));
    EXPECT_TRUE(target.IsRaw());
    EXPECT_EQ(target.fisheyeRadius, 1500.0);
    EXPECT_EQ(target.lensAuxInt, 7u);
    EXPECT_EQ(target.thumbnailImage.size(), QSize(8, 6));
    EXPECT_TRUE(target.previewReady);
    EXPECT_EQ(target.cacheKey, QStringLiteral("own"));
    EXPECT_EQ(target.metadata.exif(), nullptr);
    ASSERT_NE(target.preview, nullptr);
    // The preview is duplicated, not shared: both records own theirs through a unique_ptr, so a
    // common pointer would be deleted twice.
    EXPECT_NE(target.preview.get(), source->preview.get());

    // The copy constructor takes the key along: a copy locks its own file's entry.
    const ImageDef copy(*source);
    EXPECT_EQ(copy.cacheKey, source->cacheKey);
    EXPECT_EQ(copy.metadata.exif(), nullptr);

    source.reset();
    EXPECT_EQ(target.preview->width(), 10);  // still valid without its source

    target = target;  // self-assignment changes nothing
    EXPECT_EQ(target.width, 4000);
}

TEST_F(PictureRecordTest, ThumbnailPixmapIsMadeOnceAndReleasesTheImage)
{
    ImageDef record;
    record.thumbnailImage = QImage(128, 96, QImage::Format_ARGB32);
    record.thumbnailImage.fill(Qt::red);
    // Measured before the first Thumbnail call, which swaps the image for a pixmap. Both count 128
    // * 96 * 4 = 49152 bytes, so the total must not change.
    const qint64 withImage = record.MemorySize();
    QPixmap* first = record.Thumbnail();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->size(), QSize(128, 96));
    EXPECT_TRUE(record.thumbnailImage.isNull());
    // The second call returns the pixmap already held. It could not build another one, since the
    // source image has been released.
    EXPECT_EQ(record.Thumbnail(), first);
    // The image's bytes are replaced by 4 bytes per pixel of the pixmap.
    EXPECT_EQ(record.MemorySize(), withImage);
}

TEST_F(PictureRecordTest, MemoryEstimateCountsTextsImagesAndTheRecord)
{
    ImageDef record;
    // An empty record is the size of its info plus a fixed 216 bytes. Texts and images come on top
    // of that.
    EXPECT_EQ(record.MemorySize(), record.info.MemorySize() + 216);
    record.filePath = QStringLiteral("/a/b.jpg");
    record.filePath.reserve(20);
    // The pixels are counted as bytes per line times 8 rows. The line length is asked of the image
    // because rows may be padded beyond the 10 * 3 = 30 bytes of pixel data.
    record.preview = std::make_unique<ZImage>(10, 8, ZImage::RGB, 8);
    EXPECT_EQ(record.MemorySize(),
              record.info.MemorySize() + 216 + 2 * record.filePath.capacity() + qint64(record.preview->bytesPerLine()) * 8);
}

TEST_F(PictureRecordTest, PreviewReductionStopsWhenOneSideFitsOrAtThirtyTwo)
{
    struct Case
    {
        int w, h, f;
    };
    // The factor doubles until one side is within 128. 4000 x 1000 stops at 8, where the height is
    // 125, though the width is still 500. 10000 x 8000 still measures about 312 x 250 at 32 and
    // stops only because of the cap.
    const Case cases[] = {
        {4000, 1000, 8}, {10000, 8000, 32}, {200, 100, 1}, {100, 80, 1}, {4000, 3000, 32}, {129, 129, 2}, {1000, 600, 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImageDef::previewFactor(c.w, c.h), c.f) << c.w << "x" << c.h;
    settings().previewMaxWidth = 1000;
    // The limit is inclusive and read on each call: 4000 / 4 = 1000 just fits the new width, while
    // at 2 neither side fits.
    EXPECT_EQ(ImageDef::previewFactor(4000, 1000), 4);
}

TEST_F(PictureRecordTest, LockPreviewGivesAnEightBitPreviewOnce)
{
    auto record = picture(QStringLiteral("deep.tif"), 1000, 600, 16);
    ZImage* preview = record->lockPreview();  // f = 8: the 125 x 75 picture, reduced by 1
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->width(), 125);
    EXPECT_EQ(preview->height(), 75);
    EXPECT_EQ(preview->bitsPerComponent(), 8);
    EXPECT_TRUE(record->previewReady);
    // The use count is taken after the first call, so that the comparison below shows only what
    // the second call adds.
    const int uses = ImageCache::shared().currentUse();
    EXPECT_EQ(record->lockPreview(), preview);
    EXPECT_EQ(ImageCache::shared().currentUse(), uses);  // no second lock
}

TEST_F(PictureRecordTest, LockOfAMissingFileThrowsAndLeavesNoLock)
{
    // The file is written and then removed, so the record is complete and the missing file is the
    // only reason for the failure.
    auto record = picture(QStringLiteral("gone.tif"), 40, 30, 8);
    ASSERT_TRUE(QFile::remove(record->filePath));
    const QString message = QStringLiteral("File \"%1\" is not found").arg(QFileInfo(record->filePath).absoluteFilePath());
    try {
        record->Lock(40, 30, true);
        FAIL() << "no exception";
    } catch (const ZException& e) {
        EXPECT_EQ(e.message(), message);
        // The location names the method that was called, so the same missing file is reported as
        // "Lock" here and as "LockFullSize" below.
        EXPECT_EQ(e.location(), QStringLiteral("Lock"));
    }
    try {
        record->LockFullSize(false);
        FAIL() << "no exception";
    } catch (const ZException& e) {
        EXPECT_EQ(e.location(), QStringLiteral("LockFullSize"));
    }
    // FindEntry is called with the cache mutex held by the caller. A failed lock on a missing file
    // leaves no entry at all, not merely one with a count of zero.
    std::lock_guard<std::mutex> guard(ImageCache::shared().mutex);
    EXPECT_EQ(ImageCache::shared().FindEntry(record->cacheKey), nullptr);
}

TEST_F(PictureRecordTest, LockThatYieldsNoPixelsGivesItsLockBack)
{
    auto record = picture(QStringLiteral("empty.tif"), 40, 30, 8);
    // The file exists, so the check for a missing file passes. The replaced loader leaves the
    // image empty, and the failure comes from the absent pixels.
    ImageCache::shared().setSourceLoader([](ZImage&, const QString&, bool) {});  // decodes nothing
    try {
        record->Lock(40, 30, true);
        FAIL() << "no exception";
    } catch (const ZException& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("File \"%1\" cannot be loaded").arg(QFileInfo(record->filePath).absoluteFilePath()));
        // Unlike the error for a missing file, this one carries no location.
        EXPECT_TRUE(e.location().isEmpty());
    }
    std::lock_guard<std::mutex> guard(ImageCache::shared().mutex);
    ImageCacheEntry* entry = ImageCache::shared().FindEntry(record->cacheKey);
    ASSERT_NE(entry, nullptr);
    // Here the entry stays in the cache, but its count is back at zero; a count left behind would
    // keep it marked as in use.
    EXPECT_EQ(entry->LockCount(), 0);
}

TEST_F(PictureRecordTest, ExifDumpListsEveryEntry)
{
    // LensID is printed as a placeholder instead of its text, while LensIDs, whose name merely
    // starts the same way, prints its value.
    const std::vector<zpic::ExifTextEntry> entries = {
        {zpic::ExifListImage, 0x010F, "Make", "Vexan"},
        {zpic::ExifListMakerNote, 0x0010, "LensID", "1 2 3 4"},
        {zpic::ExifListMakerNote, 0x0011, "LensIDs", "5"},
    };
    const QString header = QStringLiteral(
        "(  Tag  ) ------------------------Value----------------------|-------------------Description-------------------\n");
    const auto line = [](const char* tag, const QString& value, const QString& name) {
        // Values and names are padded to 50 characters, quotes included. leftJustified does not
        // cut longer text, so such a line would simply be wider.
        return QStringLiteral("(%1) %2 | %3\n").arg(QLatin1String(tag), value.leftJustified(50), name.leftJustified(50));
    };
    // The tag column is the list number in two digits, then the tag as four lowercase hex digits:
    // 0x010F in the image list gives 01_010f.
    EXPECT_EQ(formatExifDump(entries),
              header + line("01_010f", QStringLiteral("\"Vexan\""), QStringLiteral("\"Make\""))
                  + line("32_0010", QStringLiteral("\"Binary Value\""), QStringLiteral("\"LensID\""))
                  + line("32_0011", QStringLiteral("\"5\""), QStringLiteral("\"LensIDs\"")));

    // From files: a picture with EXIF, one without, and no picture at all.
    ZImage image(16, 12, ZImage::RGB, 8, true);
    const zpic::ExifBlock none;
    zpic::ExifBlock* exif = zpic::copyExif(&none);
    zpic::setExifText(exif, zpic::ExifDirImage, 0x010F, "Vexan");
    zpic::setExifRational(exif, zpic::ExifDirPhoto, 0x829A, 1, 250);
    // The block has to be attached before the save below, since the file is what DumpExif reads.
    ASSERT_TRUE(zpic::bitmapSetExif(image.bitmap, exif));
    zpic::freeExif(exif);
    image.save(path(QStringLiteral("exif.jpg")), QStringLiteral("jpg"));
    ImageDef withExif;
    withExif.filePath = path(QStringLiteral("exif.jpg"));
    const QString dump = withExif.DumpExif();
    EXPECT_TRUE(dump.startsWith(header));
    // The dump is searched for single lines rather than compared whole, so other entries in the
    // file do not matter.
    EXPECT_TRUE(dump.contains(line("01_010f", QStringLiteral("\"Vexan\""), QStringLiteral("\"Make\"")))) << dump.toStdString();
    EXPECT_TRUE(dump.contains(line("02_829a", QStringLiteral("\"1/250\""), QStringLiteral("\"ExposureTime\""))))
        << dump.toStdString();

    ZImage plain(16, 12, ZImage::RGB, 8, true);
    plain.save(path(QStringLiteral("plain.png")), QStringLiteral("png"));
    ImageDef withoutExif;
    withoutExif.filePath = path(QStringLiteral("plain.png"));
    EXPECT_EQ(withoutExif.DumpExif(), QStringLiteral("No Exif\n"));

    QFile text(path(QStringLiteral("notes.jpg")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    // The name ends in .jpg but the content is plain text. DumpExif reports this as an error text,
    // distinct from the answer for a readable picture without EXIF.
    text.write("not a picture");
    text.close();
    ImageDef broken;
    broken.filePath = text.fileName();
    EXPECT_EQ(broken.DumpExif(), QStringLiteral("ImageDef::DumpExif() Error\n"));
}

} // namespace
