// The header query of TIFF, PSD/PSB, OpenEXR and DPX files is answered from the layer's own
// reading of their headers: what it answers must be what OpenImageIO's reader of the format says
// of the same file (opened here from the module, as the layer opens it), field by field, and
// answering it must leave OpenImageIO unloaded.

#include "PictureTestBytes.h"
#include "ZPicFiles.h"
#include "ZPicMetadata.h"
#include "PictureTestModule.h"
#include "ZPicOiioBackend.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string scriptsFolder()
{
    return (fs::path(ZEVRA_TEST_DATA) / ".." / ".." / ".." / ".." / "scripts").lexically_normal().string();
}

class PictureHeaders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zpic::initLibrary();
        std::mt19937 generator(std::random_device{}());
        m_dir = fs::temp_directory_path() / ("zpic-headers-" + std::to_string(::getpid()) + "-" + std::to_string(generator()));
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
        zpic::exitLibrary();
    }

    // Runs a shell command in the test's folder; false when it fails.
    bool shell(const std::string& command) const
    {
        const std::string line = "cd '" + m_dir.string() + "' && { " + command + "; } >/dev/null 2>&1";
        return std::system(line.c_str()) == 0;
    }

    // Pictures of the four formats in the variants the tests have no other picture of, written by
    // ImageMagick and oiiotool: colour models, alpha, palettes, bilevel samples, resolutions in
    // both units, densities, grey and transparent elements.
    bool writeMoreVariants() const
    {
        const std::string g = "-size 40x30 gradient:'#203040-#c0a080'";
        return shell("convert " + g + " -colorspace CMYK more-cmyk.tif && convert " + g + " -colorspace CMYK more-cmyk.psd"
                     + " && convert " + g + " -colorspace CMYK -alpha set -channel A -evaluate set 50% more-cmyk-alpha.tif"
                     + " && convert " + g + " -colorspace Gray more-grey.tif && convert " + g + " -colorspace Gray more-grey.psd"
                     + " && convert " + g + " -colorspace Gray -alpha set -channel A -evaluate set 50% more-grey-alpha.tif"
                     + " && convert " + g + " -alpha set -channel A -evaluate set 50% more-rgba.tif"
                     + " && convert " + g + " -alpha set -channel A -evaluate set 50% more-rgba.psd"
                     + " && convert " + g + " -depth 16 more-16-bit.psd"
                     + " && convert " + g + " -colors 16 -type Palette more-palette.tif"
                     + " && convert " + g + " -monochrome more-bilevel.tif"
                     + " && convert " + g + " -units PixelsPerInch -density 300 more-300-dpi.tif"
                     + " && convert " + g + " -units PixelsPerCentimeter -density 40 more-40-per-cm.tif"
                     + " && convert " + g + " -units PixelsPerInch -density 150x75 more-150-by-75-dpi.psd"
                     + " && convert " + g + " -units PixelsPerCentimeter -density 40 more-40-per-cm.psd"
                     + " && convert " + g + " -colorspace Gray more-grey.dpx"
                     + " && convert " + g + " -alpha set more-rgba.dpx"
                     + " && convert " + g + " more-rgb.png && oiiotool more-rgb.png --attrib:type=float xDensity 200"
                     + " --attrib:type=float pixelAspectRatio 2 -d half -o more-density.exr"
                     + " && oiiotool more-rgb.png --ch R,G,B,A=0.5 -d float -o more-rgba.exr"
                     + " && oiiotool more-rgb.png --ch Y=0.5 -d half --tile 16 16 -o more-grey-tiled.exr");
    }

    // Pictures of the formats written by the layer's own writers (TIFF, PSD and PSB, flat and
    // layered) and by its OpenImageIO ones (OpenEXR, DPX).
    void writeOwnPictures(std::vector<std::string>& files) const
    {
        zpic::Bitmap* b = zpic::allocBitmap();
        b->type = zpic::LayoutRGB;
        b->width = 33;
        b->height = 21;
        b->bitsPerComponent = 8;
        b->componentsPerPixel = 3;
        b->bytesPerPixel = 3;
        b->bytesPerLine = uint32_t((33 * 3 + 3) / 4 * 4);
        b->xdpi = b->ydpi = 240;
        b->data = static_cast<uint8_t*>(zpic::allocMemory(std::size_t(b->bytesPerLine) * 21));
        for (int y = 0; y < 21; ++y)
            for (int x = 0; x < 33 * 3; ++x)
                b->data[y * b->bytesPerLine + x] = uint8_t(x * 5 + y * 7);
        for (const char* format : {"tiff", "psd", "psb", "exr", "dpx"}) {
            zpic::SaveParams save;
            zpic::getDefaultSaveParams(save);
            save.formatIndex = zpic::formatIndexByName(format);
            const std::string path = (m_dir / (std::string("own.") + format)).string();
            EXPECT_EQ(zpic::saveBitmap(path, b, save), zpic::Ok) << format;
            files.push_back(path);
        }
        for (const char* format : {"psd", "tiff"}) {
            zpic::SaveParams save;
            zpic::getDefaultSaveParams(save);
            save.formatIndex = zpic::formatIndexByName(format);
            const std::string path = (m_dir / (std::string("own-two-pictures.") + format)).string();
            zpic::MultiPictureFile* file = nullptr;
            EXPECT_EQ(zpic::fileCreate(&file, path, 2, save), zpic::Ok) << format;
            if (!file)
                continue;
            EXPECT_EQ(zpic::fileAddPicture(file, b), zpic::Ok);
            b->xOffset = 5;
            EXPECT_EQ(zpic::fileAddPicture(file, b), zpic::Ok);
            b->xOffset = 0;
            EXPECT_EQ(zpic::fileClose(file), zpic::Ok) << format;
            files.push_back(path);
        }
        zpic::freeBitmap(b);
    }

    fs::path m_dir;
};

// The reader a file of these formats is opened by: its OpenImageIO name; null for other formats.
const char* readerOf(const std::string& path)
{
    const std::vector<uint8_t> b = zpictest::fileBytes(path);
    if (b.size() < 4)
        return nullptr;
    if ((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M'))
        return "tiff";
    if (std::memcmp(b.data(), "8BPS", 4) == 0)
        return "psd";
    if (std::memcmp(b.data(), "\x76\x2f\x31\x01", 4) == 0)
        return "openexr";
    if (std::memcmp(b.data(), "SDPX", 4) == 0 || std::memcmp(b.data(), "XPDS", 4) == 0)
        return "dpx";
    return nullptr;
}

uint16_t dpi(float resolution, const std::string& unit)
{
    if (resolution <= 0.0f)
        return 0;
    return uint16_t(std::clamp(std::lround(unit == "cm" ? resolution * 2.54f : resolution), 0L, 65535L));
}

// What the header query said of a file when it opened OpenImageIO's reader of it: the reader's
// size, channels, sample type and resolution, a tiled TIFF described as such, the colour model
// of a TIFF's photometric interpretation (CMYK ones of four samples at the least). Where that
// answer was wrong, the truth: a CMYK PSD is CMYK too (of four samples at the least), and a PSD's
// resolution is in pixels an inch whatever unit it names.
bool referenceInformation(const std::string& path, const char* reader, zpic::FileInformation& info, std::string& why)
{
    zpic::oiio::Backend* backend = zpictest::oiioModule();
    if (!backend) {
        why = "the OpenImageIO module does not load";
        return false;
    }
    std::unique_ptr<zpic::oiio::Input> in = backend->open(path, reader, nullptr);
    if (!in) {
        why = "OpenImageIO's reader refuses it: " + backend->takeError();
        return false;
    }
    const zpic::oiio::InputSpec& spec = in->spec();
    const bool psd = std::strcmp(reader, "psd") == 0;
    const std::string unit = psd ? std::string("in") : spec.resolutionUnit;
    info.formatName = reader == std::string("openexr") ? "exr" : reader;
    info.width = spec.width;
    info.height = spec.height;
    info.components = spec.nchannels;
    info.bitsPerComponent = spec.formatBits;
    info.xdpi = dpi(spec.xResolution, unit);
    info.ydpi = dpi(spec.yResolution, unit);
    info.pictureCount = 1;
    std::string description = info.formatName;
    std::transform(description.begin(), description.end(), description.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    if (std::strcmp(reader, "tiff") == 0 && spec.tileWidth > 0)
        description += " tiled";
    info.description = description;
    int32_t model = spec.nchannels <= 2 ? zpic::ColorModelGrey : zpic::ColorModelRGB;
    const int photometric = spec.tiffPhotometric;
    bool cmyk = photometric == 5;
    if (psd) {
        // The colour mode, which the reader does not pass on: byte 25 of the header.
        const std::vector<uint8_t> b = zpictest::fileBytes(path);
        cmyk = b.size() > 25 && b[24] == 0 && b[25] == 4;
    }
    if (cmyk)
        model = zpic::ColorModelCMYK;
    else if (photometric == 8 || photometric == 9 || photometric == 10)
        model = zpic::ColorModelLab;
    else if (photometric == 6)
        model = zpic::ColorModelYCbCr;
    info.colorModel = model;
    if (model == zpic::ColorModelCMYK && info.components < 4)
        info.components = 4;
    in->close();
    return true;
}

TEST_F(PictureHeaders, TheHeaderQueryAnswersWhatTheFormatsReaderSays)
{
    ASSERT_TRUE(zpictest::oiioModule()) << "the OpenImageIO module does not load";
    const fs::path variants = m_dir / "variants", fixtures = m_dir / "fixtures";
    ASSERT_TRUE(shell("sh '" + scriptsFolder() + "/make-picture-variants.sh' '" + variants.string() + "'"));
    ASSERT_TRUE(shell("sh '" + scriptsFolder() + "/make-picture-fixtures.sh' '" + fixtures.string() + "'"));
    ASSERT_TRUE(writeMoreVariants()) << "ImageMagick or oiiotool failed";
    std::vector<std::string> files;
    for (const fs::path& folder : {variants, fixtures, m_dir, fs::path(ZEVRA_TEST_DATA)})
        for (const auto& e : fs::directory_iterator(folder))
            if (e.is_regular_file() && readerOf(e.path().string()))
                files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    // The damaged pictures of the folder of test data are no good pictures.
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](const std::string& f) {
                                   const std::string name = fs::path(f).filename().string();
                                   return name.find("good") == std::string::npos && name.find("-bit-") == std::string::npos
                                          && name != "tiff-planar-lzw.tif" && f.find(ZEVRA_TEST_DATA) == 0;
                               }),
                files.end());
    writeOwnPictures(files);
    int counts[4] = {0, 0, 0, 0};
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        const char* reader = readerOf(f);
        ASSERT_TRUE(reader);
        zpic::FileInformation expected;
        std::string why;
        ASSERT_TRUE(referenceInformation(f, reader, expected, why)) << why;
        zpic::FileInformation info;
        ASSERT_EQ(zpic::getFileInformation(f, &info), zpic::Ok) << zpic::lastFailureReason();
        EXPECT_EQ(info.formatName, expected.formatName);
        EXPECT_EQ(info.width, expected.width);
        EXPECT_EQ(info.height, expected.height);
        EXPECT_EQ(info.components, expected.components);
        EXPECT_EQ(info.bitsPerComponent, expected.bitsPerComponent);
        EXPECT_EQ(info.xdpi, expected.xdpi);
        EXPECT_EQ(info.ydpi, expected.ydpi);
        EXPECT_EQ(info.pictureCount, expected.pictureCount);
        EXPECT_EQ(info.description, expected.description);
        EXPECT_EQ(info.colorModel, expected.colorModel);
        zpic::PictureBlocks* blocks = nullptr;
        EXPECT_EQ(zpic::loadPictureBlocks(f, &blocks), zpic::Ok) << zpic::lastFailureReason();
        delete blocks;
        // A load says the same of the picture it reads.
        zpic::LoadParams load;
        zpic::getDefaultLoadParams(load);
        load.flags |= zpic::LoadKeepDepth;
        zpic::Bitmap* b = nullptr;
        zpic::FileInformation loaded;
        ASSERT_EQ(zpic::loadBitmap(f, &b, load, &loaded), zpic::Ok) << zpic::lastFailureReason();
        EXPECT_EQ(loaded.width, info.width);
        EXPECT_EQ(loaded.height, info.height);
        EXPECT_EQ(loaded.bitsPerComponent, info.bitsPerComponent);
        EXPECT_EQ(b->xdpi, info.xdpi ? info.xdpi : b->xdpi);
        zpic::freeBitmap(b);
        ++counts[std::strcmp(reader, "tiff") == 0 ? 0 : std::strcmp(reader, "psd") == 0 ? 1 : std::strcmp(reader, "openexr") == 0 ? 2 : 3];
    }
    EXPECT_GE(counts[0], 20);
    EXPECT_GE(counts[1], 10);
    EXPECT_GE(counts[2], 9);
    EXPECT_GE(counts[3], 6);
}

// OpenImageIO's readers are never opened by a header query or a metadata-block query of these
// formats: the module stays unloaded (the PSD reader, for one, reads every layer's records on
// opening a file). Each test runs in a process of its own under CTest; run together with the
// others, the comparisons above have already loaded it.
TEST_F(PictureHeaders, TheHeaderQueryOpensNoReaderOfTheseFormats)
{
    if (zpictest::openImageIoMapped())
        GTEST_SKIP() << "OpenImageIO was loaded by an earlier test of this process";
    const std::string g = "-size 40x30 gradient:'#203040-#c0a080'";
    ASSERT_TRUE(shell("convert " + g + " -compress LZW a.tif && convert " + g + " -define tiff:tile-geometry=16x16 b.tif"
                      + " && convert " + g + " -colorspace CMYK c.tif && convert " + g + " a.psd"
                      + " && convert " + g + " -colorspace CMYK b.psd && convert " + g + " a.dpx"
                      + " && convert " + g + " -depth 16 b.dpx && oiiotool a.tif -d half -o a.exr"
                      + " && oiiotool a.tif -d float --tile 16 16 -o b.exr"));
    std::vector<std::string> files;
    for (const char* name : {"a.tif", "b.tif", "c.tif", "a.psd", "b.psd", "a.dpx", "b.dpx", "a.exr", "b.exr"})
        files.push_back((m_dir / name).string());
    // The layer's own writers need no OpenImageIO either: a layered PSD and PSB, a TIFF.
    zpic::Bitmap* b = zpic::allocBitmap();
    b->type = zpic::LayoutRGB;
    b->width = 40;
    b->height = 30;
    b->bitsPerComponent = 8;
    b->componentsPerPixel = 3;
    b->bytesPerPixel = 3;
    b->bytesPerLine = 120;
    b->data = static_cast<uint8_t*>(zpic::allocMemory(120 * 30));
    std::memset(b->data, 0x5a, 120 * 30);
    for (const char* format : {"psd", "psb", "tiff"}) {
        zpic::SaveParams save;
        zpic::getDefaultSaveParams(save);
        save.formatIndex = zpic::formatIndexByName(format);
        const std::string path = (m_dir / (std::string("layered.") + format)).string();
        zpic::MultiPictureFile* file = nullptr;
        ASSERT_EQ(zpic::fileCreate(&file, path, 3, save), zpic::Ok) << format;
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(zpic::fileAddPicture(file, b), zpic::Ok) << format;
        ASSERT_EQ(zpic::fileClose(file), zpic::Ok) << format;
        files.push_back(path);
    }
    zpic::freeBitmap(b);
    ASSERT_FALSE(zpictest::openImageIoMapped());
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        zpic::FileInformation info;
        ASSERT_EQ(zpic::getFileInformation(f, &info), zpic::Ok) << zpic::lastFailureReason();
        EXPECT_EQ(info.width, 40);
        EXPECT_EQ(info.height, 30);
        zpic::PictureBlocks* blocks = nullptr;
        EXPECT_EQ(zpic::loadPictureBlocks(f, &blocks), zpic::Ok) << zpic::lastFailureReason();
        delete blocks;
        EXPECT_FALSE(zpictest::openImageIoMapped()) << "the header query loaded OpenImageIO";
    }
}

} // namespace
