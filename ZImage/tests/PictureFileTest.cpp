/*
 * Checks how ZImage saves and loads pictures through files, cache files and memory buffers,
 * working in the test's own scratch folder. Pictures come either from fillPattern, so that
 * samePixels can compare them sample by sample after a reload, or from ImageMagick and exiftool
 * run as separate programs. What lands in a saved file is read back by those outside tools as well
 * as by ZImage itself, so an error made the same way in writing and reading can still show.
 * Failures are caught with thrown, and the tests then look at the exception's message and location
 * and at what is left in the image or the folder.
 */
#include "ZImage/tests/PictureFileTestSupport.h"

#include "ZPicFiles.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

using namespace pictest;

namespace {

// Adds the metadata helpers to LibraryTest. gtest builds a new fixture object for each test, so
// every test has an empty scratch folder and its own start and stop of the image library; fixed
// names such as out.tif cannot clash between tests.
class PictureFile : public LibraryTest
{
protected:
    // A JPEG made by ImageMagick and tagged by exiftool with EXIF, IPTC keywords, XMP and an
    // ICC profile.
    QString taggedJpeg()
    {
        const QString jpeg = path(QStringLiteral("source.jpg"));
        const QString icc = path(QStringLiteral("profile.icc"));
        // The profile has to be on disk before exiftool runs, because the "<=" form of an argument
        // takes the tag's value from a file.
        writeFile(icc, minimalIccProfile());
        run(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("32x24"), QStringLiteral("gradient:red-blue"), jpeg});
        // -overwrite_original stops exiftool from leaving a backup copy beside the picture. Giving
        // IPTC:Keywords twice builds a list of two entries, which is later read back as "alpha,
        // beta".
        run(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-Make=Acme"),
                                         QStringLiteral("-Model=Acme X100"), QStringLiteral("-FocalLength=24"),
                                         QStringLiteral("-IPTC:Keywords=alpha"), QStringLiteral("-IPTC:Keywords=beta"),
                                         QStringLiteral("-XMP-dc:Title=Harbour"), QStringLiteral("-ICC_Profile<=") + icc, jpeg});
        return jpeg;
    }

    // exiftool's values of the tags, one per line.
    QStringList tags(const QString& file, const QStringList& names)
    {
        // -s3 prints bare values without tag names, and -f prints "-" for a tag that is absent.
        // Together they keep one line per requested name, so an answer can be indexed in the order
        // of the request.
        QStringList args = {QStringLiteral("-s3"), QStringLiteral("-f")};
        for (const QString& n : names)
            args << QLatin1Char('-') + n;
        args << file;
        // Without trimmed the final newline would add an empty last element. Empty output still
        // splits into one empty string, so the list never has zero entries.
        return run(QStringLiteral("exiftool"), args).trimmed().split(QLatin1Char('\n'));
    }
};

} // namespace

// The picture is 40 x 30 while the tagged source is 32 x 24: the source argument may supply only
// metadata. Pixels taken from it would already fail the size check in samePixels.
TEST_F(PictureFile, TiffWithSourceMetadataCarriesAllFourBlocksAndReloadsIdentically)
{
    const QString source = taggedJpeg();
    ZImage image(40, 30, ZImage::RGB, 16);
    fillPattern(image);
    const QString out = path(QStringLiteral("out.tif"));
    image.save(out, QStringLiteral("tif"), -1, source);

    const QStringList values = tags(out, {QStringLiteral("Make"), QStringLiteral("Model"), QStringLiteral("FocalLength"),
                                          QStringLiteral("Keywords"), QStringLiteral("XMP:Title"),
                                          QStringLiteral("ICC_Profile:ProfileClass")});
    // Has to be an ASSERT, since the indexing below would run past the end of a shorter list, for
    // example when exiftool gave no output.
    ASSERT_EQ(values.size(), 6) << values.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(values[0], QStringLiteral("Acme"));
    EXPECT_EQ(values[1], QStringLiteral("Acme X100"));
    // exiftool prints the focal length in its readable form, so the 24 written by taggedJpeg comes
    // back with a decimal and a unit.
    EXPECT_EQ(values[2], QStringLiteral("24.0 mm"));
    EXPECT_EQ(values[3], QStringLiteral("alpha, beta"));
    EXPECT_EQ(values[4], QStringLiteral("Harbour"));
    // This is exiftool's wording for the "mntr" class that minimalIccProfile puts at byte 12.
    EXPECT_EQ(values[5], QStringLiteral("Display Device Profile"));

    ZImage reloaded;
    reloaded.load(out, ZImage::RGB);
    EXPECT_TRUE(samePixels(image, reloaded));
}

// Repeats the metadata check for three more formats at 8 bits. Each value stands for one block:
// Model for EXIF, Keywords for IPTC, Title for XMP and ProfileClass for the ICC profile.
TEST_F(PictureFile, JpegAndPngTakeTheSourceBlocksToo)
{
    const QString source = taggedJpeg();
    ZImage image(16, 16, ZImage::RGB, 8);
    fillPattern(image);
    for (const QString& format : {QStringLiteral("jpg"), QStringLiteral("png"), QStringLiteral("psd")}) {
        const QString out = path(QStringLiteral("out.") + format);
        image.save(out, format, -1, source);
        const QStringList values = tags(out, {QStringLiteral("Model"), QStringLiteral("Keywords"), QStringLiteral("XMP:Title"),
                                              QStringLiteral("ICC_Profile:ProfileClass")});
        ASSERT_EQ(values.size(), 4);
        EXPECT_EQ(values[0], QStringLiteral("Acme X100")) << format.toStdString();
        EXPECT_EQ(values[2], QStringLiteral("Harbour")) << format.toStdString();
        EXPECT_EQ(values[3], QStringLiteral("Display Device Profile")) << format.toStdString();
        // The IPTC keywords are required of jpg and psd only. For png the value is still
        // requested, which keeps the list at four entries and the other indexes unchanged.
        if (format != QLatin1String("png")) {
            EXPECT_EQ(values[1], QStringLiteral("alpha, beta")) << format.toStdString();
        }
    }
}

// Saves the same image object twice, first with a source and then without. The source counts for
// one call only, so the second file must answer "-" for both the EXIF and the IPTC tag.
TEST_F(PictureFile, SourceBlocksDoNotLeakIntoALaterSave)
{
    const QString source = taggedJpeg();
    ZImage image(8, 8, ZImage::RGB, 8);
    fillPattern(image);
    image.save(path(QStringLiteral("first.tif")), QStringLiteral("tiff"), -1, source);
    const QString second = path(QStringLiteral("second.tif"));
    image.save(second, QStringLiteral("tiff"));
    const QStringList values = tags(second, {QStringLiteral("Make"), QStringLiteral("Keywords")});
    EXPECT_EQ(values, QStringList({QStringLiteral("-"), QStringLiteral("-")}));
}

// Passes format names in mixed case and checks the first bytes of each file. The files are called
// f_JPG, f_Tif and so on, without an extension, so the format has to come from the name passed to
// save and, on loading, from the content.
TEST_F(PictureFile, FormatNamesAreLowerCasedAndMapped)
{
    ZImage image(8, 4, ZImage::RGB, 8);
    fillPattern(image);
    // The length is spelled out where the signature contains a zero byte. QByteArray would
    // otherwise stop there and compare only "II*" or "8BPS".
    const struct { const char* format; QByteArray magic; } cases[] = {
        {"JPG", QByteArray("\xFF\xD8\xFF", 3)},
        {"Tif", QByteArray("II*\0", 4)},
        {"HDR", QByteArray("#?")},
        {"png", QByteArray("\x89PNG")},
        {"PSD", QByteArray("8BPS\0\x01", 6)},
        {"exr", QByteArray("\x76\x2f\x31\x01")},
    };
    for (const auto& c : cases) {
        const QString out = path(QStringLiteral("f_") + QLatin1String(c.format));
        image.save(out, QLatin1String(c.format));
        EXPECT_TRUE(ztest::readAll(out).startsWith(c.magic)) << c.format;
        ZImage back;
        back.load(out, ZImage::RGB);
        EXPECT_EQ(back.width(), 8) << c.format;
        EXPECT_EQ(back.height(), 4) << c.format;
    }
}

// Uses plain TEST because it checks only the mapping from level to parameters: no picture, no
// scratch folder and no started library.
TEST(PictureSaveLevel, TableOfLevelsByFormat)
{
    // The jpeg rows for levels 0, 9 and 12 fit 8 x level + 4, giving 4, 76 and 100, while level -1
    // leaves the default of 75. For exr, levels 1, 5 and 8 give level - 1, while 0 and 9 both end
    // at 4. The bmp row shows the values that stay when a format has no levels: 75 and -1.
    const struct { const char* format; int level; int quality; int compression; } cases[] = {
        {"jpeg", 12, 100, -1}, {"jpeg", 0, 4, -1}, {"jpeg", -1, 75, -1}, {"jpeg", 9, 76, -1},
        {"png", 7, 75, 7},
        {"tiff", 3, 75, 4}, {"tiff", 2, 75, 2}, {"tiff", 1, 75, 0}, {"tiff", 12, 75, 0},
        {"hdri", 1, 75, 1}, {"psd", 0, 75, 0},
        {"exr", 1, 75, 0}, {"exr", 5, 75, 4}, {"exr", 8, 75, 7}, {"exr", 9, 75, 4}, {"exr", 0, 75, 4},
        {"bmp", 5, 75, -1}, {"JPEG", 12, 75, -1},  // names are compared as given
    };
    for (const auto& c : cases) {
        // Each row starts from fresh defaults, so a value set by an earlier row cannot carry over
        // into the next one.
        zpic::SaveParams params;
        zpic::getDefaultSaveParams(params);
        applySaveLevel(QLatin1String(c.format), c.level, params);
        EXPECT_EQ(params.quality, c.quality) << c.format << " " << c.level;
        EXPECT_EQ(params.compression, c.compression) << c.format << " " << c.level;
    }
    // mapFormatName does the lower-casing that applySaveLevel leaves out. A name has to be mapped
    // first: "JPEG" passed straight to applySaveLevel changes nothing, as the last table row
    // shows.
    EXPECT_EQ(mapFormatName(QStringLiteral("JPG")), QStringLiteral("jpeg"));
    EXPECT_EQ(mapFormatName(QStringLiteral("TIF")), QStringLiteral("tiff"));
    EXPECT_EQ(mapFormatName(QStringLiteral("Hdr")), QStringLiteral("hdri"));
    EXPECT_EQ(mapFormatName(QStringLiteral("PNG")), QStringLiteral("png"));
}

// Follows the level through save into the file. identify works out the quality from the JPEG
// itself, so the pairs 12/100, 9/76 and 0/4 from the level table must really have reached the
// encoder. Output that is not a number becomes 0, which matches no row.
TEST_F(PictureFile, JpegLevelsReachTheFileQuality)
{
    ZImage image(64, 64, ZImage::RGB, 8);
    fillPattern(image);
    const struct { int level; int quality; } cases[] = {{12, 100}, {9, 76}, {0, 4}};
    for (const auto& c : cases) {
        const QString out = path(QStringLiteral("q%1.jpg").arg(c.level));
        image.save(out, QStringLiteral("jpg"), c.level);
        EXPECT_EQ(run(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%Q"), out}).toInt(), c.quality);
    }
}

// Levels 1, 2 and 3 are compressions 0, 2 and 4 in the level table; here identify names what was
// written. All three are lossless, so the reloaded pixels must be identical.
TEST_F(PictureFile, TiffLevelsChooseTheCompression)
{
    ZImage image(64, 64, ZImage::RGB, 8);
    const struct { int level; const char* compression; } cases[] = {{1, "None"}, {2, "LZW"}, {3, "Zip"}};
    for (const auto& c : cases) {
        const QString out = path(QStringLiteral("c%1.tif").arg(c.level));
        image.save(out, QStringLiteral("tiff"), c.level);
        EXPECT_EQ(run(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%C"), out}).trimmed(),
                  QLatin1String(c.compression));
        ZImage back;
        back.load(out, ZImage::RGB);
        EXPECT_TRUE(samePixels(image, back));
    }
}

// A width of 37 gives 37 bytes of samples per row in 8-bit grey and 222 in 16-bit RGB. Neither is
// a multiple of four, so mixing up row length and padded line length would break the comparison.
TEST_F(PictureFile, CacheFilesRoundTripExactly)
{
    const struct { int layout; int bits; } cases[] = {{ZImage::Grey, 8}, {ZImage::RGB, 16}, {ZImage::RGBA, 32}, {ZImage::RGBA, 8}};
    for (const auto& c : cases) {
        ZImage image(37, 21, c.layout, c.bits);
        fillPattern(image);
        // Layout and depth are both in the name, because RGBA occurs twice in the table and the
        // two files must stay apart.
        const QString file = path(QStringLiteral("cache_%1_%2.tif").arg(c.layout).arg(c.bits));
        image.writeCache(file);
        ZImage back;
        back.readCache(file, true);
        EXPECT_TRUE(samePixels(image, back)) << c.layout << " " << c.bits;
    }
}

// The flag passed to readCache decides the depth: with false the 16-bit file arrives as 8 bits,
// with the RGB layout unchanged.
TEST_F(PictureFile, CacheReadWithoutKeepDepthGivesEightBits)
{
    ZImage image(5, 3, ZImage::RGB, 16);
    fillPattern(image);
    const QString file = path(QStringLiteral("c.tif"));
    image.writeCache(file);
    ZImage back;
    back.readCache(file, false);
    EXPECT_EQ(back.bitsPerComponent(), 8);
    EXPECT_EQ(back.bitmapType(), ZImage::RGB);

    // A second image is needed because the cache reads refuse one that already holds a picture.
    // The target of 10 x 6 is twice the stored 5 x 3, and the true flag must preserve 16 bits
    // through the scaling.
    ZImage scaled;
    scaled.readCacheScaled(file, true, 10, 6);
    EXPECT_EQ(scaled.width(), 10);
    EXPECT_EQ(scaled.height(), 6);
    EXPECT_EQ(scaled.bitsPerComponent(), 16);
}

// The image is loaded from a tagged file on purpose. One built in memory would have no metadata to
// lose, and the "-" would prove nothing.
TEST_F(PictureFile, CacheFilesCarryNoMetadata)
{
    const QString source = taggedJpeg();
    ZImage image;
    image.load(source, ZImage::RGB);  // with the file's blocks attached
    const QString file = path(QStringLiteral("c.tif"));
    image.writeCache(file);
    EXPECT_EQ(tags(file, {QStringLiteral("Make")}), QStringList({QStringLiteral("-")}));
}

TEST_F(PictureFile, GuardsOfTheFileOperations)
{
    ZImage empty;
    ZImage image(4, 4, ZImage::RGB, 8);
    const struct { std::function<void()> body; const char* message; const char* location; } cases[] = {
        {[&] { empty.save(path("a.png"), "png"); }, "Invalid Bitmap", "File: \"ZImage\" Line: 358"},
        {[&] { image.save(QString(), "png"); }, "Invalid Parameter", "File: \"ZImage\" Line: 360"},
        {[&] { image.save(path("a.png"), QString()); }, "Invalid Parameter", "File: \"ZImage\" Line: 361"},
        {[&] { uint8_t* d; unsigned n; empty.saveToMemory(d, n, "jpg"); }, "Invalid Bitmap", "File: \"ZImage\" Line: 421"},
        {[&] { uint8_t* d; unsigned n; image.saveToMemory(d, n, QString()); }, "Invalid Parameter", "File: \"ZImage\" Line: 423"},
        {[&] { empty.writeCache(path("c.tif")); }, "Invalid Bitmap", "File: \"ZImage\" Line: 807"},
        {[&] { image.writeCache(QString()); }, "Invalid Parameter", "File: \"ZImage\" Line: 808"},
        {[&] { image.readCache(path("c.tif"), true); }, "Invalid Bitmap", "File: \"ZImage\" Line: 637"},
        {[&] { ZImage e; e.readCache(QString(), true); }, "Invalid Parameter", "File: \"ZImage\" Line: 638"},
        {[&] { image.readCacheScaled(path("c.tif"), true, 2, 2); }, "Invalid Bitmap", "File: \"ZImage\" Line: 682"},
        {[&] { empty.changeColorDepth(zpic::DepthToGrey); }, "Invalid Bitmap", "File: \"ZImage\" Line: 830"},
        {[&] { ZImage f(2, 2, ZImage::RGB, 16); f.changeColorDepth(zpic::DepthToGrey); }, "Invalid Bitmap", "File: \"ZImage\" Line: 831"},
    };
    for (const auto& c : cases) {
        // When nothing is thrown, thrown records a failure and returns a default exception, so the
        // loop still goes on to the remaining rows.
        const ZException e = thrown(c.body);
        EXPECT_EQ(e.message(), QLatin1String(c.message)) << c.location;
        EXPECT_EQ(e.location(), QLatin1String(c.location));
    }
    EXPECT_FALSE(image.isEmpty());  // the refused readCache left the image as it was
}

TEST_F(PictureFile, MissingFilesAreReportedBeforeTheLibrary)
{
    const QString missing = path(QStringLiteral("missing.jpg"));
    ZImage image(2, 2, ZImage::RGB, 8);
    ZException e = thrown([&] { image.load(missing, ZImage::RGB); });
    EXPECT_EQ(e.location(), QStringLiteral("Read"));
    EXPECT_TRUE(e.message().contains(QStringLiteral("File \"%1\" is not found").arg(missing))) << e.message().toStdString();
    // A failed load empties the image even though the file was never opened. This differs from
    // readCache on a filled image, which is refused and keeps the picture.
    EXPECT_TRUE(image.isEmpty());

    // readCache accepts only an empty image, so a fresh one is used to get past that check and
    // reach the missing file.
    ZImage empty;
    e = thrown([&] { empty.readCache(missing, true); });
    EXPECT_EQ(e.location(), QStringLiteral("ID_Read"));

    // The failed load above left image empty, so it gets a new picture first. Without that, save
    // would stop at its "Invalid Bitmap" check and never get to the missing metadata source.
    e = thrown([&] { image = ZImage(2, 2, ZImage::RGB, 8); image.save(path("x.tif"), "tif", -1, missing); });
    EXPECT_EQ(e.location(), QStringLiteral("File: \"ZImage\" Line: 386"));
    EXPECT_TRUE(e.message().startsWith(QStringLiteral("Error GFL : \"GFL_ERROR_FILE_OPEN\"\nFile : \""))) << e.message().toStdString();
    EXPECT_FALSE(QFileInfo::exists(path("x.tif")));
}

TEST_F(PictureFile, FailedSaveKeepsThePreviousFileAndLeavesNothingElse)
{
    ZImage image(6, 6, ZImage::RGB, 8);
    fillPattern(image);
    const QString target = path(QStringLiteral("keep.png"));
    image.save(target, QStringLiteral("png"));
    // The bytes are kept for comparison, since a save that rewrote the file with an equal picture
    // could pass a check of size or existence.
    const QByteArray before = ztest::readAll(target);

    // The format argument decides, not the .png extension of the target, so this save fails
    // although the name looks valid.
    const ZException e = thrown([&] { image.save(target, QStringLiteral("nosuchformat")); });
    EXPECT_EQ(e.location(), QStringLiteral("File: \"ZImage\" Line: 416"));
    EXPECT_TRUE(e.message().startsWith(QStringLiteral("Error GFL : \"GFL_ERROR_BAD_FORMAT_INDEX\"")));
    EXPECT_EQ(ztest::readAll(target), before);
    // entries also lists hidden files, so a temporary file left behind by the failed save would
    // show up here.
    EXPECT_EQ(entries(), QStringList({QStringLiteral("keep.png")}));

    // A new target that fails is not created at all.
    const QString fresh = path(QStringLiteral("fresh.png"));
    // The returned exception is not needed: thrown itself fails the test if the save goes through.
    thrown([&] { image.save(fresh, QStringLiteral("raw")); });
    EXPECT_FALSE(QFileInfo::exists(fresh));
    EXPECT_EQ(entries(), QStringList({QStringLiteral("keep.png")}));
}

TEST_F(PictureFile, JpegInMemoryRoundTrip)
{
    ZImage image(48, 32, ZImage::RGB, 8);
    // A smooth ramp is used instead of fillPattern, whose jumps JPEG would blur. The largest
    // values are 47 x 5 = 235 and 31 x 7 = 217, so nothing wraps at 256 and no hard edge appears.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x) {
            uint8_t* p = image.line(y) + 3 * x;
            p[0] = uint8_t(x * 5);
            p[1] = uint8_t(y * 7);
            p[2] = 128;
        }
    uint8_t* data = nullptr;
    unsigned size = 0;
    // Level 12 is quality 100, which keeps the loss small enough for the limit further down. The
    // upper-case name also sends the memory path through the name mapping.
    image.saveToMemory(data, size, QStringLiteral("JPG"), 12);
    ASSERT_NE(data, nullptr);
    ASSERT_GT(size, 100u);
    EXPECT_EQ(data[0], 0xFF);
    EXPECT_EQ(data[1], 0xD8);
    ZImage back;
    back.loadFromMemory(data, int(size));
    // The caller owns the buffer after saveToMemory and gives it back through zpic::freeMemory. It
    // is released before the pixels are compared, so back must hold its own copy of them.
    zpic::freeMemory(data);
    ASSERT_EQ(back.width(), 48);
    ASSERT_EQ(back.height(), 32);
    ASSERT_EQ(back.bitmapType(), ZImage::RGB);
    // Collects the largest difference over all samples. JPEG is lossy even at quality 100, so the
    // test sets a bound instead of asking for equality.
    double worst = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(double(back.line(y)[3 * x + c]) - double(image.line(y)[3 * x + c])));
    EXPECT_LT(worst, 12.0);

    const uint8_t junk[16] = {1, 2, 3};
    const ZException e = thrown([&] { back.loadFromMemory(junk, 16); });
    EXPECT_EQ(e.location(), QStringLiteral("File: \"ZImage\" Line: 452"));
    // The code, then why: the bytes are of no format the program reads.
    EXPECT_EQ(e.message(), QStringLiteral("Error GFL : \"GFL_ERROR_UNKNOWN_FORMAT\"\nnot a format the program reads"));
    // back held the decoded picture until now; a failed load from memory empties the image just as
    // a failed load from a file does.
    EXPECT_TRUE(back.isEmpty());
}

TEST_F(PictureFile, PngInMemoryRoundTripsExactly)
{
    ZImage image(9, 7, ZImage::RGBA, 16);
    fillPattern(image);
    uint8_t* data = nullptr;
    unsigned size = 0;
    image.saveToMemory(data, size, QStringLiteral("png"));
    ZImage back;
    back.loadFromMemory(data, int(size));
    zpic::freeMemory(data);
    EXPECT_EQ(back.bitsPerComponent(), 8);  // memory loads take the default depth
    ASSERT_EQ(back.bitmapType(), ZImage::RGBA);
    // Every sample, translucent colour included, is the 16-bit one brought to 8 bits.
    ZImage expected(9, 7, ZImage::RGBA, 8);
    for (int y = 0; y < 7; ++y) {
        const uint16_t* s = reinterpret_cast<const uint16_t*>(image.line(y));
        // 65535 / 255 is 257, so this is a rounded division by 257. The green sample of pixel 1 in
        // row 0 is 78 x 257 + 1 = 20047, which gives 78.004 and so 78.
        for (int i = 0; i < 4 * 9; ++i)
            expected.line(y)[i] = uint8_t(std::lround(s[i] * 255.0 / 65535.0));
    }
    EXPECT_TRUE(samePixels(expected, back));
}

// The third argument of load asks for a thumbnail. With no preview in the file, the picture is
// reduced by eight: 320 x 240 becomes 40 x 30.
TEST_F(PictureFile, ThumbnailOfAJpegIsAnEighth)
{
    const QString jpeg = path(QStringLiteral("big.jpg"));
    run(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("320x240"), QStringLiteral("xc:gray"), jpeg});
    ZImage thumb;
    thumb.load(jpeg, ZImage::RGB, true);
    EXPECT_EQ(thumb.width(), 40);
    EXPECT_EQ(thumb.height(), 30);
    EXPECT_EQ(thumb.bitmapType(), ZImage::RGB);
}

// Here the file holds a 16 x 12 preview in another colour. The reduced picture would be 40 x 30,
// so the size already tells which of the two was loaded.
TEST_F(PictureFile, ThumbnailPrefersTheEmbeddedPreview)
{
    const QString jpeg = path(QStringLiteral("photo.jpg"));
    const QString preview = path(QStringLiteral("preview.jpg"));
    run(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("320x240"), QStringLiteral("xc:gray"), jpeg});
    run(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("16x12"), QStringLiteral("xc:red"), preview});
    run(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-Make=Acme"),
                                     QStringLiteral("-ThumbnailImage<=") + preview, jpeg});
    ZImage thumb;
    thumb.load(jpeg, ZImage::RGB, true);
    EXPECT_EQ(thumb.width(), 16);
    EXPECT_EQ(thumb.height(), 12);
    EXPECT_GT(thumb.line(5)[0], 200);  // the red preview, not the grey picture
}

TEST_F(PictureFile, TransparentPsdReadsBackWithStraightColour)
{
    ZImage image(6, 2, ZImage::RGBA, 8);
    fillPattern(image);
    const QString file = path(QStringLiteral("t.psd"));
    image.save(file, QStringLiteral("psd"));
    ZImage back;
    back.load(file, ZImage::RGBA);
    ASSERT_EQ(back.bitmapType(), ZImage::RGBA);
    for (int x = 0; x < 6; ++x)
        for (int c = 0; c < 4; ++c) {
            // Alpha must match exactly, while the colour tolerance grows as alpha falls. In row 1
            // pixel 0 has alpha 226 and may differ by about 2.1; pixel 5 has alpha 5 and may
            // differ by 52. The max avoids dividing by zero.
            const int alpha = image.line(1)[4 * x + 3];
            // Colour survives within the precision its alpha leaves it.
            EXPECT_NEAR(back.line(1)[4 * x + c], image.line(1)[4 * x + c], c == 3 ? 0 : 1.0 + 255.0 / std::max(alpha, 1))
                << x << " " << c;
        }
}

TEST_F(PictureFile, LoadConvertsIntoTheRequestedLayout)
{
    ZImage image(6, 5, ZImage::RGBA, 8);
    fillPattern(image);
    const QString file = path(QStringLiteral("rgba.png"));
    image.save(file, QStringLiteral("png"));
    ZImage rgb;
    rgb.load(file, ZImage::RGB);
    EXPECT_EQ(rgb.bitmapType(), ZImage::RGB);
    // Both sides are the green of pixel 4 in row 2, at strides of 3 and 4 bytes. Its alpha is only
    // 11, so a load that blended the colour with a background instead of dropping alpha would be
    // far off.
    EXPECT_EQ(rgb.line(2)[3 * 4 + 1], image.line(2)[4 * 4 + 1]);
    ZImage grey;
    grey.load(file, ZImage::Grey);
    EXPECT_EQ(grey.bitmapType(), ZImage::Grey);
    const uint8_t* p = image.line(1) + 4 * 3;
    // For this pixel the samples are 34, 105 and 176, and the weighted sum is 91.87. The margin of
    // 0.51 accepts the rounded 92 but not a truncated 91.
    EXPECT_NEAR(grey.line(1)[3], 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2], 0.51);
}

TEST_F(PictureFile, ChangeColorDepthConvertsInPlace)
{
    ZImage image(5, 2, ZImage::RGB, 8);
    fillPattern(image);
    // Takes pixel 1 of row 1 before any conversion, because changeColorDepth replaces the image's
    // own pixels. The values are 20, 91 and 162.
    const uint8_t r = image.line(1)[3], g = image.line(1)[4], b = image.line(1)[5];
    ZImage bgra(image);
    bgra.changeColorDepth(zpic::DepthToBGRA);
    EXPECT_EQ(bgra.bitmapType(), zpic::LayoutBGRA);
    EXPECT_EQ(bgra.line(1)[4], b);
    EXPECT_EQ(bgra.line(1)[6], r);
    // The RGB picture had no alpha, so the conversion must fill it in as opaque.
    EXPECT_EQ(bgra.line(1)[7], 255);
    image.changeColorDepth(zpic::DepthToGrey);
    EXPECT_EQ(image.bitmapType(), ZImage::Grey);
    EXPECT_NEAR(image.line(1)[1], 0.299 * r + 0.587 * g + 0.114 * b, 0.51);
    const ZException e = thrown([&] { image.changeColorDepth(99); });
    EXPECT_EQ(e.location(), QStringLiteral("Convert"));
}

// Translucent colour survives every format that keeps alpha: straight-alpha files exactly,
// OpenEXR (premultiplied in the file) within float rounding wherever alpha is not 0.
TEST_F(PictureFile, TranslucentColourRoundTripsThroughTheAlphaFormats)
{
    // The depths follow what each format is asked to keep: 8 and 16 bits for png, 16 and 32 for
    // tif, and 32-bit float for exr.
    const struct { const char* format; int bits; } cases[] = {{"png", 8}, {"png", 16}, {"tif", 16}, {"tif", 32}, {"exr", 32}};
    for (const auto& c : cases) {
        ZImage image(23, 9, ZImage::RGBA, c.bits);
        fillPattern(image);
        const QString file = path(QStringLiteral("alpha_%1.%2").arg(c.bits).arg(QLatin1String(c.format)));
        image.save(file, QLatin1String(c.format));
        ZImage back;
        back.load(file, ZImage::RGBA);
        if (QLatin1String(c.format) != QLatin1String("exr")) {
            EXPECT_TRUE(samePixels(image, back)) << c.format << " " << c.bits;
            continue;
        }
        // Checked before the lines are read as float, since at a smaller depth the loop would run
        // past the end of each line.
        ASSERT_EQ(back.bitsPerComponent(), 32);
        for (int y = 0; y < image.height(); ++y) {
            const float* s = reinterpret_cast<const float*>(image.line(y));
            const float* d = reinterpret_cast<const float*>(back.line(y));
            // Colour can be divided back out everywhere, because the float pattern adds 0.003 to
            // alpha and so never reaches 0. The margin is 1e-6, growing with the sample only above
            // 1.
            for (int i = 0; i < 4 * image.width(); ++i)
                ASSERT_NEAR(d[i], s[i], 1e-6f * std::max(1.0f, std::abs(s[i]))) << "line " << y << " sample " << i;
        }
    }
}

// Other readers of OpenEXR take its colour as premultiplied; a TIFF marked as premultiplied by
// another program loads with straight colour.
TEST_F(PictureFile, PremultipliedFilesForAndFromOtherPrograms)
{
    ZImage image(4, 2, ZImage::RGBA, 32);
    for (int y = 0; y < 2; ++y) {
        float* p = reinterpret_cast<float*>(image.line(y));
        for (int x = 0; x < 4; ++x) {
            p[4 * x] = 0.8f;
            p[4 * x + 1] = 0.4f;
            p[4 * x + 2] = 0.2f;
            p[4 * x + 3] = 0.5f;
        }
    }
    const QString exr = path(QStringLiteral("p.exr"));
    image.save(exr, QStringLiteral("exr"));
    // Every pixel is the same, so the averages printed by oiiotool are simply the stored pixel
    // values.
    const QString stats = run(QStringLiteral("oiiotool"), {exr, QStringLiteral("--printinfo:stats=1")});
    const int at = stats.indexOf(QStringLiteral("Stats Avg:"));
    ASSERT_GE(at, 0) << stats.toStdString();
    // Skips the ten characters of "Stats Avg:"; the first four numbers after it are the channels
    // in RGBA order.
    const QStringList avg = stats.mid(at + 10).trimmed().split(QLatin1Char(' '));
    ASSERT_GE(avg.size(), 4);
    // The straight colour times its alpha: 0.8, 0.4 and 0.2 times 0.5. Alpha itself is stored
    // unchanged.
    const double expected[4] = {0.4, 0.2, 0.1, 0.5};
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(avg[c].toDouble(), expected[c], 1e-5) << c;

    const QString tif = path(QStringLiteral("assoc.tif"));
    // The opposite direction: oiiotool writes colour already multiplied by alpha 0.5, and the load
    // has to divide it out, so 0.4 becomes 0.8.
    run(QStringLiteral("oiiotool"), {QStringLiteral("--pattern"), QStringLiteral("constant:color=0.4,0.2,0.1,0.5"),
                                     QStringLiteral("4x2"), QStringLiteral("4"), QStringLiteral("-d"), QStringLiteral("uint16"),
                                     QStringLiteral("-o"), tif});
    ZImage back;
    back.load(tif, ZImage::RGBA);
    ASSERT_EQ(back.bitsPerComponent(), 16);
    const uint16_t* p = reinterpret_cast<const uint16_t*>(back.line(1));
    const double straight[4] = {0.8, 0.4, 0.2, 0.5};
    // Reads pixel 2 of row 1. Dividing by an alpha of 0.5 doubles the rounding error of the stored
    // value, hence a margin of two 16-bit steps.
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(p[4 * 2 + c] / 65535.0, straight[c], 2.0 / 65535) << c;
}
