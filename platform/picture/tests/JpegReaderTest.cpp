// JPEG files are read without OpenImageIO; what they give must be what its reader gives (the
// still render compares its output to the byte). The reference is the OpenImageIO module
// itself, opened here the way the layer opens it.
#include "ZPicFiles.h"
#include "ZPicMetadata.h"
#include "PictureTestModule.h"
#include "ZPicOiioBackend.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A JPEG written with libjpeg: RGB, grey or CMYK samples from a pattern, JFIF density and an
// optional EXIF block giving a resolution.
struct JpegRecipe
{
    // Neither 37 nor 29 is a multiple of 8, so the blocks at the right and bottom edges are only
    // partly covered by the picture.
    int width = 37, height = 29;
    J_COLOR_SPACE space = JCS_RGB;
    bool progressive = false;
    bool jfif = true;
    // JFIF numbers its units 0 for a bare aspect ratio, 1 for inch and 2 for centimetre, while the
    // EXIF unit below uses 1 for none, 2 for inch and 3 for centimetre; the two cannot be
    // exchanged.
    int densityUnit = 0, xDensity = 1, yDensity = 1;
    int exifUnit = 0;  // 0: no EXIF block; else its ResolutionUnit
    unsigned exifX = 0, exifY = 0;
};

// Builds the payload of an APP1 marker that holds XResolution, YResolution and ResolutionUnit, the
// resolutions as rationals over 1. Offsets inside it count from the "II" of the TIFF header, not
// from the six bytes before it.
std::vector<uint8_t> exifBlock(int unit, unsigned x, unsigned y)
{
    // "Exif\0\0", then a little-endian TIFF header and IFD0 with three entries.
    std::vector<uint8_t> b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 3, 0};
    auto u16 = [&b](unsigned v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); };
    auto u32 = [&b](unsigned v) { for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i))); };
    // The rationals follow the 8-byte header, the 2-byte entry count, three entries of 12 bytes
    // and the 4-byte link to a next directory: 8 + 2 + 36 + 4 = 50, so x lies at 50 and y at 58.
    const unsigned rationals = 8 + 2 + 3 * 12 + 4;
    u16(282); u16(5); u32(1); u32(rationals);
    u16(283); u16(5); u32(1); u32(rationals + 8);
    // A short fills only the first two bytes of the 4-byte value field; the zero pads the entry to
    // its 12 bytes.
    u16(296); u16(3); u32(1); u16(unsigned(unit)); u16(0);
    u32(0);
    u32(x); u32(1); u32(y); u32(1);
    return b;
}

// Compresses the recipe's picture into memory. The libjpeg calls depend on their order: the
// defaults need the input colour space, the recipe's settings go between the defaults and the
// start, and the EXIF marker goes between the start and the first row.
std::vector<uint8_t> makeJpeg(const JpegRecipe& r)
{
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    // Given a null buffer, libjpeg allocates the output itself and leaves it to the caller to
    // free. Pointer and size are final only after jpeg_finish_compress.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(r.width);
    c.image_height = JDIMENSION(r.height);
    c.input_components = r.space == JCS_GRAYSCALE ? 1 : r.space == JCS_CMYK ? 4 : 3;
    c.in_color_space = r.space;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    if (r.progressive)
        jpeg_simple_progression(&c);
    // jpeg_set_defaults picks the JFIF header by colour space and resets the density, so these
    // come after it; the CMYK recipe thereby gets a JFIF header too.
    c.write_JFIF_header = r.jfif ? TRUE : FALSE;
    c.density_unit = UINT8(r.densityUnit);
    c.X_density = UINT16(r.xDensity);
    c.Y_density = UINT16(r.yDensity);
    jpeg_start_compress(&c, TRUE);
    if (r.exifUnit) {
        const std::vector<uint8_t> exif = exifBlock(r.exifUnit, r.exifX, r.exifY);
        jpeg_write_marker(&c, JPEG_APP0 + 1, exif.data(), unsigned(exif.size()));
    }
    std::vector<uint8_t> line(std::size_t(r.width) * std::size_t(c.input_components));
    while (c.next_scanline < c.image_height) {
        // Each byte depends on its column and its row, so neighbouring rows differ. Byte 10 of row
        // 3, for example, is 70 + 39 + 30 = 139.
        const unsigned y = c.next_scanline;
        for (std::size_t i = 0; i < line.size(); ++i)
            line[i] = uint8_t((i * 7 + y * 13 + (i * y) % 31) & 0xFF);
        JSAMPROW row = line.data();
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> bytes(out, out + size);
    // jpeg_destroy_compress does not release the output buffer, which is why it is copied and then
    // freed here.
    std::free(out);
    return bytes;
}

// Gives each test a started library and a directory of its own, which is removed before the
// library is shut down.
class JpegReader : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zpic::initLibrary();
        std::random_device seed;
        // The random number and the process id keep the directories of tests running at the same
        // time in several processes apart.
        m_dir = fs::temp_directory_path() / ("zpic-jpeg-" + std::to_string(seed()) + "-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        fs::remove_all(m_dir);
        zpic::exitLibrary();
    }
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        const std::string p = (m_dir / name).string();
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // on disk before its path is returned.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }
    fs::path m_dir;
};

// Turns a resolution as OpenImageIO gives it into whole dots per inch; 0 stands for a missing one.
// 40 per centimetre becomes 101.6 and rounds to 102, and a unit other than "cm" is taken as inch.
uint16_t dpi(float res, const std::string& unit)
{
    if (res <= 0.0f)
        return 0;
    return uint16_t(std::lround(unit == "cm" ? res * 2.54f : res));
}

// Loads path through the layer and through OpenImageIO and compares samples, size and
// resolution, and the file information of both.
void expectSameAsOpenImageIo(const std::string& path)
{
    SCOPED_TRACE(path);
    zpic::oiio::Backend* oiio = zpictest::oiioModule();
    ASSERT_NE(oiio, nullptr) << "the OpenImageIO module does not load";
    zpic::LoadParams load;
    zpic::getDefaultLoadParams(load);
    zpic::Bitmap* ours = nullptr;
    zpic::FileInformation info;
    const int result = zpic::loadBitmap(path, &ours, load, &info);

    // Passing the raw options also makes the module ask its reader for unassociated alpha, which
    // it does for a file only when they are given.
    std::unique_ptr<zpic::oiio::Input> in = oiio->open(path, "jpeg", &load.raw);
    bool theirsRead = false;
    std::vector<uint8_t> theirs;
    if (in) {
        const zpic::oiio::InputSpec& s = in->spec();
        theirs.resize(std::size_t(s.width) * std::size_t(s.height) * std::size_t(s.nchannels));
        theirsRead = in->readScanlines(0, s.height, s.nchannels, 8, theirs.data());
    }
    // Both readers must accept the file or both refuse it. When both refuse, the check ends here,
    // before the bitmap or the header is used.
    ASSERT_EQ(result == zpic::Ok, theirsRead) << "result " << result;
    if (!theirsRead)
        return;
    // This refers to the header held inside the input, so the input has to stay alive until the
    // last comparison.
    const zpic::oiio::InputSpec& s = in->spec();
    ASSERT_EQ(ours->width, s.width);
    ASSERT_EQ(ours->height, s.height);
    ASSERT_EQ(int(ours->componentsPerPixel), s.nchannels == 1 ? 1 : s.nchannels == 3 ? 3 : 4);
    const std::size_t line = std::size_t(s.width) * std::size_t(s.nchannels);
    // Rows are compared one by one because the bitmap steps by bytesPerLine, while OpenImageIO's
    // samples are packed without gaps between rows.
    for (int y = 0; y < s.height; ++y)
        ASSERT_EQ(0, std::memcmp(ours->data + std::size_t(y) * ours->bytesPerLine, theirs.data() + std::size_t(y) * line, line))
            << "line " << y;
    const uint16_t xdpi = dpi(s.xResolution, s.resolutionUnit), ydpi = dpi(s.yResolution, s.resolutionUnit);
    EXPECT_EQ(ours->xdpi, xdpi);
    // A loaded bitmap takes a missing vertical resolution from the horizontal one, whereas the
    // file information checked further down reports it as it is, 0 included.
    EXPECT_EQ(ours->ydpi, ydpi ? ydpi : xdpi);
    EXPECT_EQ(info.components, s.nchannels);
    EXPECT_EQ(info.pictureCount, 1);
    zpic::freeBitmap(ours);
    // CMYK files are described by OpenImageIO's reader (CmykIsLeftToOpenImageIo).
    if (s.jpegColorSpace == "CMYK")
        return;

    zpic::FileInformation header;
    ASSERT_EQ(zpic::getFileInformation(path, &header), zpic::Ok);
    EXPECT_EQ(header.formatName, "jpeg");
    EXPECT_EQ(header.description, "JPEG");
    EXPECT_EQ(header.width, s.width);
    EXPECT_EQ(header.components, s.nchannels);
    EXPECT_EQ(header.colorModel, s.nchannels == 1 ? zpic::ColorModelGrey : zpic::ColorModelRGB);
    EXPECT_EQ(header.xdpi, xdpi);
    EXPECT_EQ(header.ydpi, ydpi);
}

TEST_F(JpegReader, BundledPhotographsReadAsOpenImageIoReadsThem)
{
    const fs::path samples = ZPIC_SAMPLES_DIR;
    int seen = 0;
    for (const auto& entry : fs::recursive_directory_iterator(samples)) {
        std::string ext = entry.path().extension().string();
        // The cast matters: std::tolower is undefined for negative values, which a plain char
        // beyond ASCII can have.
        for (char& ch : ext)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        if (entry.is_regular_file() && (ext == ".jpg" || ext == ".jpeg")) {
            expectSameAsOpenImageIo(entry.path().string());
            ++seen;
        }
    }
    // Without a lower bound, an empty samples directory would let the test pass with nothing
    // compared.
    EXPECT_GE(seen, 10);
}

TEST_F(JpegReader, ColourSpacesResolutionsAndDamageAsOpenImageIo)
{
    // Each case starts from the default recipe and states only what it changes.
    auto recipe = [](auto change) {
        JpegRecipe r;
        change(r);
        return r;
    };
    // In exif.jpg the JFIF header says 96 and the EXIF block 200 by 150, so the comparison also
    // covers which of the two counts; exifnone.jpg sets an EXIF block without a unit beside a JFIF
    // density of 72.
    const struct
    {
        const char* name;
        JpegRecipe recipe;
    } cases[] = {
        {"rgb.jpg", recipe([](JpegRecipe&) {})},
        {"grey.jpg", recipe([](JpegRecipe& r) { r.space = JCS_GRAYSCALE; })},
        {"cmyk.jpg", recipe([](JpegRecipe& r) { r.space = JCS_CMYK; })},
        {"progressive.jpg", recipe([](JpegRecipe& r) { r.progressive = true; r.width = 300; r.height = 211; })},
        {"inch.jpg", recipe([](JpegRecipe& r) { r.densityUnit = 1; r.xDensity = 300; r.yDensity = 240; })},
        {"cm.jpg", recipe([](JpegRecipe& r) { r.densityUnit = 2; r.xDensity = 40; r.yDensity = 40; })},
        {"aspect.jpg", recipe([](JpegRecipe& r) { r.xDensity = 2; r.yDensity = 3; })},
        {"nojfif.jpg", recipe([](JpegRecipe& r) { r.jfif = false; })},
        {"exif.jpg", recipe([](JpegRecipe& r) { r.densityUnit = 1; r.xDensity = 96; r.yDensity = 96; r.exifUnit = 2; r.exifX = 200; r.exifY = 150; })},
        {"exifcm.jpg", recipe([](JpegRecipe& r) { r.exifUnit = 3; r.exifX = 50; r.exifY = 50; })},
        {"exifnojfif.jpg", recipe([](JpegRecipe& r) { r.jfif = false; r.exifUnit = 3; r.exifX = 30; r.exifY = 60; })},
        {"exifnone.jpg", recipe([](JpegRecipe& r) { r.densityUnit = 1; r.xDensity = 72; r.yDensity = 72; r.exifUnit = 1; r.exifX = 5; r.exifY = 5; })},
    };
    for (const auto& c : cases)
        expectSameAsOpenImageIo(write(c.name, makeJpeg(c.recipe)));

    // Damaged files: cut within the scan (refused, where libjpeg ends them in grey rows), without
    // only their end marker (whole), and with stray bytes before the end marker.
    JpegRecipe big;
    // At this size the compressed samples far outweigh the headers, so a file cut to two thirds
    // ends among its samples and not in a header.
    big.width = 200;
    big.height = 150;
    const std::vector<uint8_t> whole = makeJpeg(big);
    for (const bool progressive : {false, true}) {
        JpegRecipe r = big;
        r.progressive = progressive;
        const std::vector<uint8_t> bytes = makeJpeg(r);
        const std::string kind = progressive ? "progressive-" : "baseline-";
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() * 2 / 3));
        const std::string cutPath = write(kind + "cut.jpg", cut);
        zpic::LoadParams load;
        zpic::getDefaultLoadParams(load);
        zpic::Bitmap* b = nullptr;
        EXPECT_EQ(zpic::loadBitmap(cutPath, &b, load, nullptr), zpic::ErrFileRead) << kind;
        EXPECT_NE(zpic::lastFailureReason().find("ends before its last row"), std::string::npos) << zpic::lastFailureReason();
        // File, memory and thumbnail loading must all refuse the cut picture and leave the pointer
        // null, so there is nothing to free after them.
        EXPECT_EQ(zpic::loadBitmapFromMemory(cut.data(), cut.size(), &b, load, nullptr), zpic::ErrFileRead) << kind;
        EXPECT_EQ(zpic::loadThumbnail(cutPath, &b, load, nullptr), zpic::ErrFileRead) << kind;
        EXPECT_EQ(b, nullptr);
        // The last two bytes are the end marker FF D9; dropping them takes away no picture data,
        // so the file must still load.
        expectSameAsOpenImageIo(write(kind + "no-end.jpg", std::vector<uint8_t>(bytes.begin(), bytes.end() - 2)));
        const std::vector<uint8_t> noEnd(bytes.begin(), bytes.end() - 2);
        ASSERT_EQ(zpic::loadBitmapFromMemory(noEnd.data(), noEnd.size(), &b, load, nullptr), zpic::Ok) << kind;
        zpic::freeBitmap(b);
    }
    std::vector<uint8_t> stray = whole;
    // Inserting two bytes from the end puts the stray bytes between the last picture data and the
    // end marker.
    stray.insert(stray.end() - 2, {0x00, 0x01, 0x02});
    expectSameAsOpenImageIo(write("stray.jpg", stray));
}

// A CMYK JPEG is read (by OpenImageIO) and described as CMYK.
TEST_F(JpegReader, CmykIsLeftToOpenImageIo)
{
    JpegRecipe r;
    r.space = JCS_CMYK;
    const std::string path = write("cmyk.jpg", makeJpeg(r));
    zpic::FileInformation info;
    ASSERT_EQ(zpic::getFileInformation(path, &info), zpic::Ok);
    EXPECT_EQ(info.colorModel, zpic::ColorModelCMYK);
    EXPECT_EQ(info.components, 4);
}

// Reading JPEG photographs and writing TIFF files, what a still render does, needs no part of
// OpenImageIO. Each test runs in a process of its own under CTest; run together with the
// others, the comparisons above have already loaded it.
TEST_F(JpegReader, JpegInTiffOutLeavesOpenImageIoUnloaded)
{
    // The check further down asks whether the library is mapped into the process, which says
    // nothing once an earlier test has loaded it.
    if (zpictest::openImageIoMapped())
        GTEST_SKIP() << "OpenImageIO was loaded by an earlier test of this process";
    const std::string in = write("in.jpg", makeJpeg(JpegRecipe{}));
    EXPECT_TRUE(zpic::hasGoodExtension(".JPG"));
    zpic::FileInformation info;
    ASSERT_EQ(zpic::getFileInformation(in, &info), zpic::Ok);
    zpic::PictureBlocks* blocks = nullptr;
    ASSERT_EQ(zpic::loadPictureBlocks(in, &blocks), zpic::Ok);
    // The blocks belong to the caller once loaded and are released with delete, unlike bitmaps,
    // which go through freeBitmap.
    delete blocks;
    zpic::LoadParams load;
    zpic::getDefaultLoadParams(load);
    load.flags = zpic::LoadMetadata | zpic::LoadForceLayout;
    // Forcing RGBA on a three-component JPEG brings the layout conversion into the path that has
    // to do without OpenImageIO.
    load.colorModel = zpic::LayoutRGBA;
    zpic::Bitmap* b = nullptr;
    ASSERT_EQ(zpic::loadBitmap(in, &b, load, nullptr), zpic::Ok);
    zpic::SaveParams save;
    zpic::getDefaultSaveParams(save);
    save.formatIndex = zpic::formatIndexByName("tiff");
    EXPECT_EQ(zpic::saveBitmap((m_dir / "out.tif").string(), b, save), zpic::Ok);
    zpic::freeBitmap(b);
    // Checked before the PNG is written, as that step loads the library.
    EXPECT_FALSE(zpictest::openImageIoMapped());

    // A PNG needs it, and gets it.
    ASSERT_EQ(zpic::loadBitmap(in, &b, zpic::LoadParams(), nullptr), zpic::Ok);
    save.formatIndex = zpic::formatIndexByName("png");
    EXPECT_EQ(zpic::saveBitmap((m_dir / "out.png").string(), b, save), zpic::Ok);
    zpic::freeBitmap(b);
    // This also proves the probe: if it could not see the library at all, the earlier check would
    // pass without meaning anything.
    EXPECT_TRUE(zpictest::openImageIoMapped());
}

} // namespace
