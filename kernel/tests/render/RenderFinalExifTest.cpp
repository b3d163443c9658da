// The EXIF block of rendered pictures: the tags rewritten for the panorama, as files keep them,
// and the choice of source blocks.

#include "kernel/tests/PanoDefFixture.h"
#include "records/PictureMetadata.h"
#include "render/RenderFinalZic.h"
#include "ZPicFiles.h"
#include "ZPicMetadata.h"
#include "camera/ZProjection.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

std::string entryText(zpic::ExifBlock* block, int directory, uint16_t tag)
{
    const zpic::ExifEntry* e = zpic::findExifEntry(block, directory, tag);
    return e ? zpic::exifValueText(*e, block->bigEndian != 0) : std::string("<none>");
}

// The tag's stored bytes without any text formatting, so prefixes and padding count in a
// comparison. Needed for UserComment, which is stored as an undefined type and not as text.
std::string entryBytes(zpic::ExifBlock* block, int directory, uint16_t tag)
{
    const zpic::ExifEntry* e = zpic::findExifEntry(block, directory, tag);
    if (!e)
        return "<none>";
    const std::vector<uint8_t> bytes = zpic::exifEntryBytes(*e);
    return std::string(bytes.begin(), bytes.end());
}

// Owns one EXIF block and releases it through freeExif, not delete. The deleter is set even while
// the pointer is null, so a later reset() needs to pass only the block.
struct ExifSet
{
    std::unique_ptr<zpic::ExifBlock, void (*)(zpic::ExifBlock*)> block{nullptr, zpic::freeExif};
    zpic::ExifBlock* get() const { return block.get(); }
};

ExifSet exifWithMake(const char* make)
{
    ExifSet s;
    zpic::ExifBlock empty;
    // Copying an empty stack block yields one that freeExif may release; the stack block itself
    // could not be handed to the owner.
    s.block.reset(zpic::copyExif(&empty));
    zpic::setExifText(s.get(), zpic::ExifDirImage, 0x010F, make);
    return s;
}

// Writes a 16 x 8 picture and, when exif is not null, puts the block into the finished file. The
// checks are EXPECT because the ASSERT macros of gtest need a function returning void.
QString writeJpeg(const QString& path, const zpic::ExifBlock* exif)
{
    QImage image(16, 8, QImage::Format_RGB888);
    image.fill(Qt::darkCyan);
    EXPECT_TRUE(image.save(path, "JPEG"));
    if (exif) {
        zpic::PictureBlocks blocks;
        // The file gets a copy, so the caller's block remains its own and can be used for the TIFF
        // afterwards.
        blocks.exif = zpic::copyExif(exif);
        EXPECT_TRUE(zpic::writeFileBlocks(path.toStdString(), "jpeg", blocks, false));
    }
    return path;
}

// Tag values as the exiv2 command prints them (key and raw value), empty when it is not
// installed.
QString exivCommandList(const QString& path)
{
    const QString exe = QStandardPaths::findExecutable(QStringLiteral("exiv2"));
    if (exe.isEmpty())
        return QString();
    QProcess p;
    p.start(exe, {QStringLiteral("-q"), QStringLiteral("-Pkv"), path});
    // -1 waits without a time limit, so the output is complete when it is read.
    p.waitForFinished(-1);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// One picture with EXIF information, looking along yaw 0 with a compass reading of -30.5
// degrees, on a 3000 x 2000 output.
class RenderFinalExif : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The source size differs from the 3000 x 2000 output, so a size tag shows which of the
        // two was written.
        picture = f.addPicture({dir.filePath(QStringLiteral("a.jpg")), 4000, 3000});
        picture->hasExifValues = true;
        picture->info.gpsImgDirection = -30.5;
        picture->info.gpsImgDirectionRef = QStringLiteral("M");
        f.pano->panoWidth = 3000;
        f.pano->panoHeight = 2000;
        setProjection(ZProjection::EQUIRECT);
    }

    // Replaces the projection and sets the crop back to the full 0..1 range. The old object is
    // deleted first because the raw pointer in the panorama is simply overwritten; release() hands
    // the new one over.
    void setProjection(int type)
    {
        delete f.pano->projectionObject;
        f.pano->projectionObject = ZProjection::make(type).release();
        f.pano->xnMin = f.pano->ynMin = 0.0;
        f.pano->xnMax = f.pano->ynMax = 1.0;
    }

    // gtest builds a new fixture for each test, so files written here do not carry over to the
    // next one.
    QTemporaryDir dir;
    PanoFixture f;
    // Set in SetUp; it is index 0 in the source lists passed to copyExifFromSource.
    ImageDef* picture = nullptr;
};

TEST_F(RenderFinalExif, TagsDescribeThePanoramaAndReadBackFromJpegAndTiff)
{
    RenderFinalZic renderer(f.pano.get());
    ExifSet source = exifWithMake("Acme");
    // Orientation 6 and width 4000 are leftovers of the source picture: after the rewrite they
    // have to read 1 and 3000, while the make "Acme" must survive.
    zpic::setExifShort(source.get(), zpic::ExifDirImage, 0x0112, 6);
    zpic::setExifShort(source.get(), zpic::ExifDirPhoto, 0xA002, 4000);
    renderer.fillOutputExif(source.get());
    // A null block has to be accepted; reaching the next line is the whole check.
    renderer.fillOutputExif(nullptr);

    // The heading is the compass reading moved into 0..360.
    QString heading, reference;
    ASSERT_TRUE(renderer.poseHeading(heading, reference));
    EXPECT_EQ(heading, QStringLiteral("329.5"));

    // UserComment starts with an eight-byte character code, here five letters and three spaces.
    // The line breaks of the summary become ", ", so the expected comment is a single line.
    const std::string comment = "ASCII   " + f.pano->ExifSummary().replace('\n', QStringLiteral(", ")).toStdString();
    const QString jpeg = writeJpeg(dir.filePath(QStringLiteral("out.jpg")), source.get());
    const QString tiff = dir.filePath(QStringLiteral("out.tif"));
    {
        zpic::Bitmap* b = zpic::allocBitmap();
        b->type = zpic::LayoutRGB;
        b->width = 4;
        b->height = 2;
        b->bitsPerComponent = 8;
        b->componentsPerPixel = 3;
        b->bytesPerPixel = 3;
        // 4 pixels of 3 bytes make 12 bytes without padding, and 2 lines make the 24 bytes
        // allocated below.
        b->bytesPerLine = 12;
        b->data = static_cast<uint8_t*>(zpic::allocMemory(24));
        std::memset(b->data, 90, 24);
        zpic::SaveParams params;
        zpic::getDefaultSaveParams(params);
        params.formatIndex = zpic::formatIndexByName("tiff");
        ASSERT_EQ(zpic::saveBitmap(tiff.toStdString(), b, params), zpic::Ok);
        zpic::freeBitmap(b);
    }
    // The block is added to an existing file, so this has to follow saveBitmap.
    ASSERT_TRUE(zpic::appendTiffExif(tiff.toStdString(), 0, *source.get()));

    // Both formats must give back the same tags, so one set of checks serves for the two files.
    for (const QString& path : {jpeg, tiff}) {
        SCOPED_TRACE(path.toStdString());
        std::unique_ptr<zpic::PictureBlocks> read(zpic::readFileBlocks(path.toStdString()));
        ASSERT_TRUE(read && read->exif);
        zpic::ExifBlock* e = read->exif;
        EXPECT_EQ(entryText(e, zpic::ExifDirImage, 0x010F), "Acme");
        EXPECT_EQ(entryText(e, zpic::ExifDirImage, 0x0112), "1");
        // The type is checked separately because a long holding 1 would print the same text.
        EXPECT_EQ(zpic::findExifEntry(e, zpic::ExifDirImage, 0x0112)->format, zpic::ExifShort);
        EXPECT_EQ(entryText(e, zpic::ExifDirImage, 0x0131), QCoreApplication::applicationName().toStdString());
        // Only the length is compared, since the time changes with each run: "YYYY:MM:DD HH:MM:SS"
        // has 19 characters.
        EXPECT_EQ(entryText(e, zpic::ExifDirImage, 0x0132).size(), 19u);
        const zpic::ExifEntry* userComment = zpic::findExifEntry(e, zpic::ExifDirPhoto, 0x9286);
        ASSERT_NE(userComment, nullptr);
        EXPECT_EQ(userComment->format, zpic::ExifUndefined);
        EXPECT_EQ(entryBytes(e, zpic::ExifDirPhoto, 0x9286), comment);
        EXPECT_EQ(entryText(e, zpic::ExifDirPhoto, 0xA002), "3000");
        EXPECT_EQ(entryText(e, zpic::ExifDirPhoto, 0xA003), "2000");
        EXPECT_EQ(zpic::findExifEntry(e, zpic::ExifDirPhoto, 0xA003)->format, zpic::ExifShort);
        EXPECT_EQ(entryText(e, zpic::ExifDirPhoto, 0xA405), "<none>");  // equirectangular
        EXPECT_EQ(entryText(e, zpic::ExifDirGps, 0x0010), "M");
        // 329.5 degrees is kept in hundredths, 329.5 * 100 = 32950, and the fraction is not
        // reduced.
        EXPECT_EQ(entryText(e, zpic::ExifDirGps, 0x0011), "32950/100");

        // A second, independent reader of the same files. Without exiv2 the list is empty and
        // these checks are left out, so the test still passes.
        const QString listed = exivCommandList(path);
        if (!listed.isEmpty()) {
            EXPECT_TRUE(listed.contains(QRegularExpression(QStringLiteral("Exif.GPSInfo.GPSImgDirection +32950/100"))))
                << listed.toStdString();
            EXPECT_TRUE(listed.contains(QRegularExpression(QStringLiteral("Exif.Photo.PixelXDimension +3000"))));
            EXPECT_TRUE(listed.contains(QRegularExpression(QStringLiteral("Exif.Image.Orientation +1"))));
            EXPECT_TRUE(listed.contains(QStringLiteral("Exif.Photo.UserComment")));
        }
    }
}

// Each case sets up a projection and crop, fills an empty block and compares the 35 mm equivalent
// focal length. Planar outputs relate the 36 mm frame width to the horizontal field, fisheye
// outputs the 24 mm height to the smaller crop extent; the result is rounded to a whole number.
TEST_F(RenderFinalExif, EquivalentFocalLengthOfPlanarAndFisheyeOutputs)
{
    struct Case
    {
        int type;
        double lonHalfDeg;  // planar: half the horizontal field
        double param;       // fisheye: first parameter
        double extent;      // fisheye: the smaller crop extent
        const char* expected;
    };
    const Case cases[] = {
        // 90 degrees across a 3:2 frame: the 36 mm width at 18 mm.
        {ZProjection::PLANAR, 45.0, 0.0, 1.0, "18"},
        {ZProjection::PLANAR, 60.0, 0.0, 1.0, "10"},   // 36 / (2 tan 60) = 10.39
        {ZProjection::FISHEYE, 0.0, 0.25, 1.0, "31"},  // 24 / (pi / 4) = 30.56
        {ZProjection::FISHEYE, 0.0, 0.25, 0.5, "61"},  // 61.12
        // A crop without extent gives an infinite length: no tag rather than a wrapped value.
        {ZProjection::PLANAR, 0.0, 0.0, 1.0, "<none>"},
        {ZProjection::FISHEYE, 0.0, 0.25, 0.0, "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // Installs a fresh projection object each time, so a fisheye parameter from one case
        // cannot reach the next.
        setProjection(c.type);
        PanoDef& d = *f.pano;
        if (c.type == ZProjection::PLANAR) {
            const double r = M_PI / 180.0;
            double x0, x1, y0, y1;
            // Turns the angles, in radians, into the normalized crop. A half field of 0 makes both
            // longitudes equal, which is the crop without width.
            d.ThetaPhiCropToXYnCrop(-c.lonHalfDeg * r, c.lonHalfDeg * r, -0.3, 0.3, x0, x1, y0, y1);
            d.xnMin = x0;
            d.xnMax = x1;
            d.ynMin = y0;
            d.ynMax = y1;
        } else {
            d.projectionObject->setParameters(0, c.param);
            // The crop starts at 0.1 so that the extent must be taken as a difference. For extent
            // 0.5 the right edge is 0.6: using 0.5 gives 24 / (0.5 * 0.25 * pi) = 61.12, while
            // using the edge itself would give about 51.
            d.xnMin = 0.1;
            d.xnMax = 0.1 + c.extent;
            d.ynMin = 0.0;
            d.ynMax = 1.0;
        }
        RenderFinalZic renderer(&d);
        const zpic::ExifBlock empty;
        zpic::ExifBlock* exif = zpic::copyExif(&empty);
        renderer.fillOutputExif(exif);
        EXPECT_EQ(entryText(exif, zpic::ExifDirPhoto, 0xA405), c.expected);
        zpic::freeExif(exif);
    }
}

// Builds a block with one caption, record 2 and dataset 120, so id 632. The block points into the
// caller's item, which therefore has to outlive it; both strings are literals and must not be
// written to or freed.
zpic::IptcBlock iptcOf(const char* value, zpic::IptcItem& item)
{
    item.id = 2 * 256 + 120;
    item.name = const_cast<char*>("Caption");
    item.value = const_cast<char*>(value);
    zpic::IptcBlock b;
    b.count = 1;
    b.items = &item;
    return b;
}

// Stores text as the ICC profile or, with icc false, as XMP. The length leaves out the terminating
// zero. The ByteBlock is a local, so the metadata must not hold on to the pointer it is given.
void setBytes(PictureMetadata& m, bool icc, const char* text)
{
    zpic::ByteBlock b;
    b.length = uint32_t(std::strlen(text));
    b.data = reinterpret_cast<uint8_t*>(const_cast<char*>(text));
    if (icc)
        m.setIccProfile(&b);
    else
        m.setXmp(&b);
}

// Uses the stored length, as the data carries no terminating zero.
std::string bytesOf(const zpic::ByteBlock* b)
{
    return b ? std::string(reinterpret_cast<const char*>(b->data), b->length) : std::string("<none>");
}

TEST_F(RenderFinalExif, SourceBlocksComeFromTheFirstPicturesThatHaveThem)
{
    // 0: profile only and an EXIF block its record does not report; 1: EXIF and IPTC; 2: all.
    picture->hasExifValues = false;
    ExifSet skipped = exifWithMake("Skipped");
    picture->metadata.setExif(skipped.get());
    setBytes(picture->metadata, true, "icc-0");
    ImageDef* second = f.addPicture({dir.filePath(QStringLiteral("b.jpg"))});
    second->hasExifValues = true;
    ExifSet kept = exifWithMake("Kept");
    second->metadata.setExif(kept.get());
    zpic::IptcItem item1, item2;
    const zpic::IptcBlock iptc1 = iptcOf("first", item1);
    second->metadata.setIptc(&iptc1);
    ImageDef* third = f.addPicture({dir.filePath(QStringLiteral("c.jpg"))});
    third->hasExifValues = true;
    // Shares its make with the block of picture 0, so "Kept" in the first walk proves that neither
    // of these two was chosen.
    third->metadata.setExif(skipped.get());
    const zpic::IptcBlock iptc2 = iptcOf("second", item2);
    third->metadata.setIptc(&iptc2);
    setBytes(third->metadata, true, "icc-2");
    setBytes(third->metadata, false, "<x:xmpmeta/>");

    RenderFinalZic renderer(f.pano.get());
    {
        // The walk stops once EXIF, IPTC and profile are there: the XMP of the third is not taken.
        const PictureMetadata m = renderer.copyExifFromSource({0, 1, 2});
        ASSERT_NE(m.exif(), nullptr);
        zpic::ExifBlock* e = m.exif();
        EXPECT_EQ(entryText(e, zpic::ExifDirImage, 0x010F), "Kept");
        EXPECT_EQ(entryText(e, zpic::ExifDirPhoto, 0xA002), "3000");  // rewritten copy
        // The rewrite must work on a copy: the picture's own block still has no width tag.
        EXPECT_EQ(entryText(kept.get(), zpic::ExifDirPhoto, 0xA002), "<none>");
        ASSERT_NE(m.iptc(), nullptr);
        EXPECT_STREQ(m.iptc()->items[0].value, "first");
        EXPECT_EQ(bytesOf(m.iccProfile()), "icc-0");
        EXPECT_EQ(m.xmp(), nullptr);
    }
    {
        // Without the second, the walk reaches the third and takes its XMP too.
        const PictureMetadata m = renderer.copyExifFromSource({0, 2});
        EXPECT_EQ(entryText(m.exif(), zpic::ExifDirImage, 0x010F), "Skipped");
        EXPECT_EQ(bytesOf(m.iccProfile()), "icc-0");
        EXPECT_EQ(bytesOf(m.xmp()), "<x:xmpmeta/>");
    }
}

// When no picture reports EXIF, the block is read from the file of the first source, and a blank
// one stands in if that fails or the list is empty.
TEST_F(RenderFinalExif, WithoutReportedExifTheFirstFileOrABlankBlockIsUsed)
{
    picture->hasExifValues = false;
    ExifSet onDisk = exifWithMake("FromFile");
    // The test puts no block into the picture's metadata, so the make "FromFile" can come only
    // from the disk.
    writeJpeg(picture->FilePath(), onDisk.get());
    ImageDef* missing = f.addPicture({dir.filePath(QStringLiteral("missing.jpg"))});
    RenderFinalZic renderer(f.pano.get());

    struct Case
    {
        QVector<int> sources;
        const char* make;
    };
    // Only the first index counts: {1, 0} does not fall back to picture 0, although its file has a
    // readable block.
    const Case cases[] = {
        {{0, 1}, "FromFile"},
        {{1, 0}, "<none>"},  // the first file cannot be read
        {{}, "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sources.size());
        const PictureMetadata m = renderer.copyExifFromSource(c.sources);
        ASSERT_NE(m.exif(), nullptr);
        zpic::ExifBlock* e = m.exif();
        EXPECT_EQ(entryText(e, zpic::ExifDirImage, 0x010F), c.make);
        // The panorama's tags are written in all three cases, on the blank block as well as on the
        // one read from the file.
        EXPECT_EQ(entryText(e, zpic::ExifDirImage, 0x0112), "1");
        EXPECT_EQ(entryText(e, zpic::ExifDirPhoto, 0xA003), "2000");
    }
    (void)missing;
}

} // namespace
