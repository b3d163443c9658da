/*
 * Tests pictures that exist as a header without pixels: ZImageVirtual saves and loads them line by
 * line through callbacks, and ZImageVirtualLayer writes several of them as pages or layers of one
 * file. Pattern produces lines from a formula and Checker recomputes the same formula on the way
 * back, so no test has to hold a whole picture. Files are also read with outside tools (oiiotool,
 * identify, convert, exiftool), which catches mistakes that the library's own writer and reader
 * would share. For a layered file the order is create, addPicture for the pictures in turn, then
 * close.
 */
#include "ZImage/tests/PictureFileTestSupport.h"

#include "KernelContext.h"
#include "records/PictureMetadata.h"
#include "ZImageVirtual.h"
#include "ZImageVirtualLayer.h"
#include "ZPoolMemManager.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

using namespace pictest;

namespace {

// Lines of a synthetic picture: sample c of pixel x in line y is (x + 3y + 50c + seed) mod 256,
// widened for 16 bits.
struct Pattern
{
    // Seed shifts the whole pattern, so files written with different seeds have different
    // contents. A Checker needs the same seed as the Pattern that wrote the file.
    int seed = 0;
    int linesServed = 0;
    int lastLine = -1;
    bool inOrder = true;

    static int provide(int y, int width, uint8_t* line, const zpic::Bitmap* header, void* user)
    {
        auto* p = static_cast<Pattern*>(user);
        p->inOrder = p->inOrder && y == p->lastLine + 1;
        p->lastLine = y;
        ++p->linesServed;
        const int channels = header->componentsPerPixel;
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                // Wraps around instead of saturating. For x = 300, y = 76, c = 2 and seed 0 the
                // sum is 628, and 628 - 512 = 116. Shifting by 3 per line and 50 per channel makes
                // swapped lines or channels show up.
                const int v = (x + 3 * y + 50 * c + p->seed) & 0xFF;
                if (header->bitsPerComponent == 8)
                    line[x * channels + c] = uint8_t(v);
                else {
                    // Multiplying by 257 repeats the byte in both halves: 255 becomes 65535 and 0
                    // stays 0, so the full 16-bit range is used. The bytes are copied with memcpy
                    // because line is a plain byte pointer with no promise of 16-bit alignment.
                    const uint16_t s = uint16_t(v * 257);
                    std::memcpy(line + 2 * (x * channels + c), &s, 2);
                }
            }
        return zpic::Ok;
    }
};

// Checks every received line against the pattern.
struct Checker
{
    // Counts lines and wrong samples instead of asserting inside the callback; the test looks at
    // the totals after the load. A test must check lines as well, since wrong is also 0 when no
    // line arrived.
    int seed = 0;
    int lines = 0;
    int wrong = 0;

    static int receive(int y, int width, const uint8_t* line, const zpic::Bitmap* header, void* user)
    {
        auto* k = static_cast<Checker*>(user);
        ++k->lines;
        const int channels = header->componentsPerPixel;
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                const int v = (x + 3 * y + 50 * c + k->seed) & 0xFF;
                int got = line[x * channels + c];
                // The byte read above is meaningless for 16 bits and is replaced here. Both halves
                // of the sample must match; otherwise got becomes -1, which no v from 0 to 255 can
                // equal.
                if (header->bitsPerComponent == 16) {
                    uint16_t s;
                    std::memcpy(&s, line + 2 * (x * channels + c), 2);
                    got = s == v * 257 ? v : -1;
                }
                if (got != v)
                    ++k->wrong;
            }
        return zpic::Ok;
    }
};

// A suite name of its own is needed because GoogleTest does not let TEST and TEST_F share one. The
// tests under ImageVirtual need no files and do without the fixture.
class ImageVirtualFiles : public LibraryTest
{
};

// Finds the line that starts with the key and a colon, then lets stol skip the blanks and stop at
// the unit. The colon keeps a key from matching a longer name with the same beginning. Returns -1
// if the file cannot be read or has no such line, so callers must check before they calculate with
// the result.
long statusKiB(const char* key)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    const std::string k = std::string(key) + ":";
    while (std::getline(f, line))
        if (line.compare(0, k.size(), k) == 0)
            return std::stol(line.substr(k.size()));
    return -1;
}

} // namespace

TEST(ImageVirtual, AllocateBuildsAnUnpaddedHeader)
{
    ZImageVirtual v(5, 3, ZImage::RGB, 8, 300);
    ASSERT_NE(v.bitmap, nullptr);
    // 5 pixels of 3 bytes make 15, not rounded up to a multiple of 4.
    EXPECT_EQ(v.bitmap->bytesPerLine, 15u);
    EXPECT_EQ(v.bitmap->linePadding, 1);
    EXPECT_EQ(v.bitmap->bytesPerPixel, 3);
    EXPECT_EQ(v.bitmap->xdpi, 300);
    EXPECT_EQ(v.bitmap->ydpi, 300);
    // The header describes a picture without owning samples, so code that gets it must not read
    // pixels through data.
    EXPECT_EQ(v.bitmap->data, nullptr);
    EXPECT_EQ(v.bitmap->transparentIndex, -1);

    // A refused allocate has to leave the existing header in place. Comparing the pointer as well
    // as the width shows that it was not freed and built anew.
    zpic::Bitmap* before = v.bitmap;
    const ZException e = thrown([&] { v.allocate(4, 4, 8, 8, 72); });
    EXPECT_EQ(e.message(), QStringLiteral("Invalid Parameter"));
    EXPECT_EQ(e.location(), QStringLiteral("File: \"ZImageVirtual\" Line: 66"));
    EXPECT_EQ(v.bitmap, before);
    EXPECT_EQ(v.bitmap->width, 5);

    ZImageVirtual grey(7, 2, ZImage::Grey, 16, 0);
    EXPECT_EQ(grey.bitmap->bytesPerLine, 14u);
    EXPECT_EQ(grey.bitmap->colorUsed, 256);
}

TEST(ImageVirtual, GuardsOfSaveAndOfTheLayerWriter)
{
    ZImageVirtual empty;
    ZImageVirtual header(4, 4, ZImage::RGB, 8, 0);
    Pattern pattern;
    ZImageVirtualLayer layer;
    // The rows break one call at a time, and the location tells which guard answered. For
    // addPicture the picture is checked before the open state: without an open file, an empty or
    // null header still reports the invalid parameter, and the valid header reaches the state
    // check.
    const struct { std::function<void()> body; const char* message; const char* location; } cases[] = {
        {[&] { empty.save(QString(), QString(), &Pattern::provide, &pattern); }, "Invalid Bitmap", "File: \"ZImageVirtual\" Line: 106"},
        {[&] { header.save(QString(), "tif", &Pattern::provide, &pattern); }, "Invalid Parameter", "File: \"ZImageVirtual\" Line: 107"},
        {[&] { header.save("/tmp/x.tif", QString(), &Pattern::provide, &pattern); }, "Invalid Parameter", "File: \"ZImageVirtual\" Line: 108"},
        {[&] { layer.addPicture(&header, &Pattern::provide, &pattern); }, "VFW Error", "File: \"ZImageVirtualLayer\" Line: 74"},
        {[&] { layer.addPicture(&empty, &Pattern::provide, &pattern); }, "Invalid Parameter", "File: \"ZImageVirtualLayer\" Line: 73"},
        {[&] { layer.addPicture(nullptr, &Pattern::provide, &pattern); }, "Invalid Parameter", "File: \"ZImageVirtualLayer\" Line: 73"},
        {[&] { layer.create(QString(), "tif", 1); }, "Invalid Parameter", "File: \"ZImageVirtualLayer\" Line: 43"},
        {[&] { layer.create("/tmp/x.tif", QString(), 1); }, "Invalid Parameter", "File: \"ZImageVirtualLayer\" Line: 44"},
    };
    for (const auto& c : cases) {
        const ZException e = thrown(c.body);
        EXPECT_EQ(e.message(), QLatin1String(c.message)) << c.location;
        EXPECT_EQ(e.location(), QLatin1String(c.location));
    }
    layer.close();  // no file: nothing happens
    EXPECT_FALSE(layer.isOpen());
}

TEST_F(ImageVirtualFiles, LayerGuardsWithAnOpenFile)
{
    ZImageVirtualLayer layer;
    const QString file = path(QStringLiteral("g.tif"));
    // The format name is given in capitals here, and it is accepted just like the lower-case form.
    layer.create(file, QStringLiteral("TIF"), 1);
    // Creating again while a file is open is refused, and the open file must survive it: the
    // picture added further down still goes into it.
    ZException e = thrown([&] { layer.create(file, QStringLiteral("tif"), 1); });
    EXPECT_EQ(e.message(), QStringLiteral("VFW Error"));
    EXPECT_EQ(e.location(), QStringLiteral("File: \"ZImageVirtualLayer\" Line: 42"));
    ZImageVirtual header(4, 4, ZImage::RGB, 8, 0);
    Pattern pattern;
    // The header is valid and the file open, so the missing callback and then the missing user
    // pointer are what remain to be refused. These failures must not use up the one announced
    // picture, because a correct addPicture follows.
    e = thrown([&] { layer.addPicture(&header, nullptr, &pattern); });
    EXPECT_EQ(e.location(), QStringLiteral("File: \"ZImageVirtualLayer\" Line: 75"));
    e = thrown([&] { layer.addPicture(&header, &Pattern::provide, nullptr); });
    EXPECT_EQ(e.location(), QStringLiteral("File: \"ZImageVirtualLayer\" Line: 76"));
    // The target appears only when the file is closed.
    EXPECT_FALSE(QFileInfo::exists(file));
    layer.addPicture(&header, &Pattern::provide, &pattern);
    layer.close();
    EXPECT_TRUE(QFileInfo::exists(file));
    // Also shows that no helper file is left beside the finished one.
    EXPECT_EQ(entries(), QStringList({QStringLiteral("g.tif")}));

    ZImageVirtualLayer other;
    // PNG holds one picture, so asking for two is refused already in create. The object must not
    // count as open afterwards.
    e = thrown([&] { other.create(path(QStringLiteral("m.png")), QStringLiteral("png"), 2); });
    EXPECT_EQ(e.location(), QStringLiteral("File: \"ZImageVirtualLayer\" Line: 68"));
    EXPECT_FALSE(other.isOpen());
}

TEST_F(ImageVirtualFiles, LineWiseSaveAndLoadRoundTrip)
{
    const struct { const char* format; int layout; int bits; } cases[] = {
        {"tif", ZImage::RGB, 8}, {"tif", ZImage::RGBA, 16}, {"png", ZImage::Grey, 8}, {"psd", ZImage::RGB, 8},
        {"psd", ZImage::RGB, 16}, {"psb", ZImage::Grey, 8},
    };
    for (const auto& c : cases) {
        const QString file = path(QStringLiteral("band_%1_%2.%3").arg(c.layout).arg(c.bits).arg(QLatin1String(c.format)));
        // With a width of 301, an 8-bit RGB line has 903 bytes, which is not a multiple of 4.
        // Padding mistakes would therefore shift the samples and be counted by the Checker.
        ZImageVirtual out(301, 77, c.layout, c.bits, 150);
        Pattern pattern;
        pattern.seed = c.layout;
        out.save(file, QLatin1String(c.format), &Pattern::provide, &pattern);
        EXPECT_EQ(pattern.linesServed, 77) << file.toStdString();
        EXPECT_TRUE(pattern.inOrder);

        ZImageVirtual in;
        Checker checker;
        checker.seed = c.layout;
        // The layout of the saved picture is passed on loading, so the lines arrive with the
        // channel count that the Checker's formula expects.
        in.load(file, &Checker::receive, &checker, c.layout);
        ASSERT_NE(in.bitmap, nullptr);
        EXPECT_EQ(in.bitmap->width, 301) << file.toStdString();
        EXPECT_EQ(in.bitmap->height, 77);
        // The samples went through the callback alone; loading leaves no pixel buffer in the
        // header.
        EXPECT_EQ(in.bitmap->data, nullptr);
        EXPECT_EQ(checker.lines, 77);
        EXPECT_EQ(checker.wrong, 0) << file.toStdString();
    }
}

TEST_F(ImageVirtualFiles, ThreePageTiffWithNamesSizesAndPositions)
{
    const QString file = path(QStringLiteral("pages.tif"));
    ZImageVirtualLayer layer;
    layer.create(file, QStringLiteral("tiff"), 3, 3);
    const struct { const char* name; int w, h, x, y; } pages[] = {
        {"sky", 40, 30, 0, 0}, {"ground", 50, 20, 7, 3}, {"left camera", 24, 36, 14, 9},
    };
    for (const auto& p : pages) {
        ZImageVirtual header(p.w, p.h, ZImage::RGBA, 8, 100);
        // Position and name have to be in the header before addPicture, which takes them from
        // there.
        header.bitmap->xOffset = p.x;
        header.bitmap->yOffset = p.y;
        zpic::bitmapSetName(header.bitmap, p.name);
        // A fresh Pattern for each page, because line numbers start again at 0 and linesServed is
        // compared with the height of this page.
        Pattern pattern;
        layer.addPicture(&header, &Pattern::provide, &pattern);
        EXPECT_EQ(pattern.linesServed, p.h);
    }
    layer.close();

    const QString info = run(QStringLiteral("oiiotool"), {QStringLiteral("--info"), QStringLiteral("-a"), QStringLiteral("-v"), file});
    EXPECT_TRUE(info.contains(QStringLiteral("3 subimages"))) << info.toStdString();
    for (const auto& p : pages)
        EXPECT_TRUE(info.contains(QStringLiteral("tiff:PageName: \"%1\"").arg(QLatin1String(p.name)))) << p.name;
    const QString geometry = run(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%[label]|%w|%h|%X|%Y\\n"), file});
    // The trailing newline is trimmed before the split, as it would otherwise add an empty fourth
    // row. Positions carry their sign, so an offset of 7 reads "+7".
    EXPECT_EQ(geometry.trimmed().split(QLatin1Char('\n')),
              QStringList({QStringLiteral("sky|40|30|+0|+0"), QStringLiteral("ground|50|20|+7|+3"),
                           QStringLiteral("left camera|24|36|+14|+9")}))
        << geometry.toStdString();
}

TEST_F(ImageVirtualFiles, ThreeLayerPsdWithNamesSizesAndPositions)
{
    for (const QString& format : {QStringLiteral("psd"), QStringLiteral("psb")}) {
        const QString file = path(QStringLiteral("layers.") + format);
        ZImageVirtualLayer layer;
        layer.create(file, format, 3, 1);
        // The layers stay inside the 60 x 40 canvas set by the first one. The front layer ends
        // exactly at its corner: 44 + 16 = 60 and 28 + 12 = 40.
        const struct { const char* name; int w, h, x, y; } layers[] = {
            {"back", 60, 40, 0, 0}, {"middle", 30, 20, 10, 5}, {"front", 16, 12, 44, 28},
        };
        for (const auto& l : layers) {
            ZImageVirtual header(l.w, l.h, ZImage::RGBA, 8, 72);
            header.bitmap->xOffset = l.x;
            header.bitmap->yOffset = l.y;
            zpic::bitmapSetName(header.bitmap, l.name);
            Pattern pattern;
            layer.addPicture(&header, &Pattern::provide, &pattern);
        }
        layer.close();

        // ImageMagick lists the merged image first, then the layers.
        const QString listing = run(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%[label]|%w|%h|%X|%Y\\n"), file});
        const QStringList rows = listing.trimmed().split(QLatin1Char('\n'));
        // Stops here on a wrong count, since rows[0] is read next.
        ASSERT_EQ(rows.size(), 4) << listing.toStdString();
        EXPECT_TRUE(rows[0].startsWith(QStringLiteral("|60|40|"))) << rows[0].toStdString();
        EXPECT_EQ(rows.mid(1), QStringList({QStringLiteral("back|60|40|+0|+0"), QStringLiteral("middle|30|20|+10|+5"),
                                           QStringLiteral("front|16|12|+44|+28")}))
            << listing.toStdString();

        const QString info = run(QStringLiteral("oiiotool"), {QStringLiteral("--info"), QStringLiteral("-v"), file});
        EXPECT_TRUE(info.contains(QStringLiteral("60 x   40"))) << info.toStdString();
        // The pixels of a layer: sample c of (3, 2) is 3 + 3 x 2 + 50 c.
        const QString pixel = run(QStringLiteral("convert"), {file + QStringLiteral("[2]"), QStringLiteral("-format"),
            QStringLiteral("%[fx:round(255*p{3,2}.r)] %[fx:round(255*p{3,2}.g)] %[fx:round(255*p{3,2}.b)] %[fx:round(255*p{3,2}.a)]"),
            QStringLiteral("info:")});
        // Index [2] is the middle layer, as 0 is the merged image and 1 the back layer. The
        // colours come back as written although alpha is 159, so layer samples are not multiplied
        // by alpha.
        EXPECT_EQ(pixel.trimmed(), QStringLiteral("9 59 109 159")) << format.toStdString();
    }
}

TEST_F(ImageVirtualFiles, MetadataAndPositionTagsReachTheFile)
{
    PictureMetadata metadata;
    const zpic::ExifBlock none;
    // Copying an empty block gives one from the library that setExifText can fill and freeExif can
    // release.
    zpic::ExifBlock* exif = zpic::copyExif(&none);
    zpic::setExifText(exif, zpic::ExifDirImage, 0x010F, "Acme");
    zpic::setExifText(exif, zpic::ExifDirPhoto, 0xA434, "Acme 8mm fisheye");
    metadata.setExif(exif);
    // The block is released while metadata.exif() is still used below, so setExif has to keep a
    // copy of its own.
    zpic::freeExif(exif);
    const QByteArray icc = minimalIccProfile();
    zpic::IccProfile profile;
    profile.length = uint32_t(icc.size());
    // The profile borrows the bytes of icc and must not be freed through the library. The cast is
    // needed because data is not a pointer to const.
    profile.data = reinterpret_cast<uint8_t*>(const_cast<char*>(icc.constData()));
    metadata.setIccProfile(&profile);

    ZImageVirtual header(20, 10, ZImage::RGB, 8, 300);
    header.setMetadata(metadata);
    header.bitmap->xOffset = 12;
    header.bitmap->yOffset = 34;
    // Must come after the offsets are set, because it derives the position tags from them. The tag
    // checked next is XPosition, a rational number.
    header.setExifWithPosition(metadata.exif());
    const zpic::ExifEntry* x = zpic::findExifEntry(zpic::bitmapBlocks(header.bitmap)->exif, zpic::ExifDirImage, 0x11E);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->format, zpic::ExifRational);

    const QString file = path(QStringLiteral("meta.jpg"));
    Pattern pattern;
    header.save(file, QStringLiteral("jpg"), &Pattern::provide, &pattern, 10);
    // -s3 prints bare values one per line, and -f prints a placeholder for a missing tag, so the
    // four rows keep their places. XPosition reads 12, the pixel offset itself, not divided by the
    // 300 dpi.
    const QString values = run(QStringLiteral("exiftool"), {QStringLiteral("-s3"), QStringLiteral("-f"), QStringLiteral("-Make"),
                                                            QStringLiteral("-LensModel"), QStringLiteral("-XPosition"),
                                                            QStringLiteral("-ICC_Profile:ProfileClass"), file});
    EXPECT_EQ(values.trimmed().split(QLatin1Char('\n')),
              QStringList({QStringLiteral("Acme"), QStringLiteral("Acme 8mm fisheye"), QStringLiteral("12"),
                           QStringLiteral("Display Device Profile")}))
        << values.toStdString();
}

TEST_F(ImageVirtualFiles, CopiesBlocksFromAnotherPicture)
{
    const QString source = path(QStringLiteral("src.jpg"));
    const QString iccFile = path(QStringLiteral("p.icc"));
    writeFile(iccFile, minimalIccProfile());
    run(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("8x8"), QStringLiteral("xc:white"), source});
    // The test builds its own source file: one keyword and the profile are written into a plain
    // white JPEG, so the expected blocks are known.
    run(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-IPTC:Keywords=kw"),
                                     QStringLiteral("-ICC_Profile<=") + iccFile, source});
    ZImageVirtual header(4, 4, ZImage::RGB, 8, 0);
    header.copyIccProfileFrom(source);
    header.copyIptcFrom(source);
    const zpic::PictureBlocks* blocks = zpic::bitmapBlocks(header.bitmap);
    ASSERT_NE(blocks, nullptr);
    ASSERT_NE(blocks->icc, nullptr);
    // The full length of the profile; a shortened copy would fail here.
    EXPECT_EQ(blocks->icc->length, 164u);
    ASSERT_NE(blocks->iptc, nullptr);
    ASSERT_GE(blocks->iptc->count, 1u);

    const ZException e = thrown([&] { header.copyIptcFrom(path(QStringLiteral("none.jpg"))); });
    EXPECT_EQ(e.location(), QStringLiteral("File: \"ZImageVirtual\" Line: 217"));
}

// A band-wise save of a picture far larger than the pool: the process's peak resident memory
// grows by a small bounded amount, whatever the picture's size.
TEST_F(ImageVirtualFiles, BandWiseSaveKeepsPeakMemoryBounded)
{
    const int width = 12000, height = 8000;  // 288 MB of RGB samples
    const qint64 pictureBytes = qint64(width) * height * 3;
    ZPoolMemManager* pool = kernelContext().pool;
    ASSERT_NE(pool, nullptr);
    // The test means something only if the picture cannot fit into the pool.
    EXPECT_GT(pictureBytes, pool->memorySize());

    // The resident size is sampled while the lines are served and after the save; the kernel's
    // high-water mark adds the peaks between samples, but only where it could be reset (a
    // kernel or a /proc without clear_refs would leave an older, unrelated peak in it).
    struct Sampler
    {
        Pattern pattern;
        long highest = 0;
        void sample() { highest = std::max(highest, statusKiB("VmRSS")); }
        static int provide(int y, int width, uint8_t* line, const zpic::Bitmap* header, void* user)
        {
            auto* s = static_cast<Sampler*>(user);
            if (y % 256 == 0)
                s->sample();
            return Pattern::provide(y, width, line, header, &s->pattern);
        }
    };

    for (const QString& format : {QStringLiteral("tif"), QStringLiteral("psd")}) {
        bool markReset = false;
        {
            std::ofstream reset("/proc/self/clear_refs");
            // Writing 5 asks the kernel to reset the peak resident size. The flush forces the
            // write now, so that the stream state read next reflects its success.
            reset << "5" << std::flush;
            markReset = bool(reset);
        }
        // Taken anew for each format, so memory kept from the first round is not charged to the
        // second.
        const long base = statusKiB("VmRSS");
        ASSERT_GT(base, 0);
        // A successful write alone does not prove the reset. The mark is trusted only if it now
        // lies within 1 MiB of the current size.
        markReset = markReset && statusKiB("VmHWM") <= base + 1024;
        const QString file = path(QStringLiteral("large.") + format);
        ZImageVirtual header(width, height, ZImage::RGB, 8, 72);
        Sampler sampler;
        header.save(file, format, &Sampler::provide, &sampler, format == QLatin1String("psd") ? 1 : -1);
        sampler.sample();
        const long peak = markReset ? std::max(statusKiB("VmHWM"), sampler.highest) : sampler.highest;
        const Pattern& pattern = sampler.pattern;
        EXPECT_EQ(pattern.linesServed, height);
        // Both sides are in KiB: the limit is 48 MiB, while the samples alone would take 281250
        // KiB, about 275 MiB.
        EXPECT_LT(peak - base, 48 * 1024) << format.toStdString() << ": peak grew by " << (peak - base) << " KiB";
        // The TIFF must be larger than its raw samples; for the PSD it is enough not to be empty.
        EXPECT_GT(QFileInfo(file).size(), format == QLatin1String("tif") ? pictureBytes : 0);
        // Removed inside the loop, so the two large files never lie on the disk together.
        QFile::remove(file);
    }
}

// A flat picture with alpha keeps its transparency for other readers: its merged image is matted
// against white, as the format wants, and readers recover the colour from it.
TEST_F(ImageVirtualFiles, FlatPsdWithAlphaShowsItsTransparency)
{
    const QString file = path(QStringLiteral("flat.psd"));
    ZImageVirtual header(20, 6, ZImage::RGBA, 8, 0);
    Pattern pattern;
    header.save(file, QStringLiteral("psd"), &Pattern::provide, &pattern);
    // Sample c of (5, 1) is 5 + 3 + 50 c: colour (8, 58, 108), alpha 158.
    const QStringList values = run(QStringLiteral("identify"), {QStringLiteral("-format"),
        QStringLiteral("%[fx:255*p{5,1}.r] %[fx:255*p{5,1}.g] %[fx:255*p{5,1}.b] %[fx:255*p{5,1}.a]\\n"), file + QStringLiteral("[0]")})
                                   .trimmed().split(QLatin1Char(' '));
    ASSERT_EQ(values.size(), 4);
    const double expected[4] = {8, 58, 108, 158};
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(values[c].toDouble(), expected[c], 1.0) << c;
}
