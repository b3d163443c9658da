#include "PictureTestBytes.h"
#include "ZPicFiles.h"
#include "ZPicMetadata.h"
#include "PictureTestModule.h"
#include "ZPicOiioBackend.h"
#include "ZPicPsdWriter.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using zpictest::crc32Of;
using zpictest::fileBytes;
using zpictest::processStatusBytes;
using zpictest::writeBytes;

class PictureLayer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zpic::initLibrary();
        std::mt19937 generator(1234);
        m_dir = fs::temp_directory_path() / ("zpic-test-" + std::to_string(generator()) + "-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        fs::remove_all(m_dir);
        zpic::exitLibrary();
    }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    static zpic::Bitmap* rgb(int w, int h)
    {
        zpic::Bitmap* b = zpic::allocBitmap();
        b->type = zpic::LayoutRGB;
        b->width = w;
        b->height = h;
        b->bitsPerComponent = 8;
        b->componentsPerPixel = 3;
        b->bytesPerPixel = 3;
        b->bytesPerLine = uint32_t((w * 3 + 3) / 4 * 4);
        b->data = static_cast<uint8_t*>(zpic::allocMemory(std::size_t(b->bytesPerLine) * h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w * 3; ++x)
                b->data[y * b->bytesPerLine + x] = uint8_t(x * 3 + y * 11);
        return b;
    }

    static zpic::SaveParams params(const char* format)
    {
        zpic::SaveParams p;
        zpic::getDefaultSaveParams(p);
        p.formatIndex = zpic::formatIndexByName(format);
        return p;
    }

    fs::path m_dir;
};

std::vector<uint8_t> unpack(const std::vector<uint8_t>& packed)
{
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i < packed.size();) {
        const int8_t n = int8_t(packed[i++]);
        if (n >= 0) {
            out.insert(out.end(), packed.begin() + std::ptrdiff_t(i), packed.begin() + std::ptrdiff_t(i) + n + 1);
            i += std::size_t(n) + 1;
        } else if (n != -128) {
            out.insert(out.end(), std::size_t(1 - n), packed[i++]);
        }
    }
    return out;
}

} // namespace

TEST(PictureLayerPackBits, RowsDecodeToWhatWasEncoded)
{
    std::mt19937 generator(7);
    std::vector<std::vector<uint8_t>> rows = {
        {}, {5}, {1, 1}, {2, 2, 2}, std::vector<uint8_t>(300, 9), {1, 2, 3, 3, 3, 3, 4, 5, 5},
    };
    std::vector<uint8_t> noisy(1000);
    for (auto& v : noisy)
        v = uint8_t(generator() % 3);  // short runs mixed with literals
    rows.push_back(noisy);
    std::vector<uint8_t> literal(700);
    for (std::size_t i = 0; i < literal.size(); ++i)
        literal[i] = uint8_t(i);
    rows.push_back(literal);
    for (const auto& row : rows) {
        std::vector<uint8_t> packed;
        zpic::packBitsEncode(row.data(), row.size(), packed);
        EXPECT_EQ(unpack(packed), row) << row.size();
        EXPECT_LE(packed.size(), row.size() + row.size() / 128 + 1);
    }
}

TEST_F(PictureLayer, ResultCodesOfLoadAndSave)
{
    zpic::LoadParams load;
    zpic::getDefaultLoadParams(load);
    zpic::Bitmap* b = nullptr;
    EXPECT_EQ(zpic::loadBitmap(path("none.png"), &b, load, nullptr), zpic::ErrFileOpen);
    { std::ofstream(path("text.png")) << "not a picture"; }
    EXPECT_EQ(zpic::loadBitmap(path("text.png"), &b, load, nullptr), zpic::ErrUnknownFormat);
    EXPECT_EQ(b, nullptr);

    // A folder opens like a file but is no picture, and a name holding a NUL character is
    // refused rather than cut short: no reader sees either (a reader handed the folder read it
    // as a huge HEIF picture).
    const std::string folder = path("");
    std::string cut = folder + ".";
    cut.push_back('\0');
    cut += "text.png";
    zpic::FileInformation information;
    zpic::PictureBlocks* blocks = nullptr;
    for (const std::string& refused : {folder, folder + "."}) {
        EXPECT_EQ(zpic::loadBitmap(refused, &b, load, nullptr), zpic::ErrFileOpen) << refused;
        EXPECT_EQ(zpic::loadThumbnail(refused, &b, load, nullptr), zpic::ErrFileOpen) << refused;
        EXPECT_EQ(zpic::getFileInformation(refused, &information), zpic::ErrFileOpen) << refused;
        EXPECT_EQ(zpic::loadPictureBlocks(refused, &blocks), zpic::ErrFileOpen) << refused;
    }
    EXPECT_EQ(zpic::loadBitmap(cut, &b, load, nullptr), zpic::ErrBadParameters);
    EXPECT_EQ(zpic::loadThumbnail(cut, &b, load, nullptr), zpic::ErrBadParameters);
    EXPECT_EQ(zpic::getFileInformation(cut, &information), zpic::ErrBadParameters);
    EXPECT_EQ(zpic::loadPictureBlocks(cut, &blocks), zpic::ErrBadParameters);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(blocks, nullptr);
    zpic::freeFileInformation(information);

    zpic::Bitmap* image = rgb(8, 4);
    EXPECT_EQ(zpic::saveBitmap(path("a.x"), image, params("nosuch")), zpic::ErrBadFormatName);
    EXPECT_EQ(zpic::saveBitmap(path("a.x"), image, params("raw")), zpic::ErrBadFormatName);
    image->bitsPerComponent = 12;
    EXPECT_EQ(zpic::saveBitmap(path("a.png"), image, params("png")), zpic::ErrBadBitmap);
    image->bitsPerComponent = 8;
    uint8_t* pixels = image->data;
    image->data = nullptr;
    EXPECT_EQ(zpic::saveBitmap(path("a.png"), image, params("png")), zpic::ErrBadParameters);
    image->data = pixels;
    load.flags = zpic::LoadForceLayout;
    load.colorModel = zpic::LayoutCMYK;
    ASSERT_EQ(zpic::saveBitmap(path("a.png"), image, params("png")), zpic::Ok);
    EXPECT_EQ(zpic::loadBitmap(path("a.png"), &b, load, nullptr), zpic::ErrBadParameters);
    zpic::freeBitmap(image);
    EXPECT_EQ(entries(), (std::vector<std::string>{"a.png", "text.png"}));
}

// A little-endian grey TIFF (4 x 4 in one uncompressed strip unless told) of which one strip is
// given: its offset and byte count as given, then `dataBytes` bytes of pixel data right after the
// directory.
std::vector<uint8_t> tinyTiff(uint32_t stripOffset, uint32_t stripBytes, std::size_t dataBytes, uint16_t width = 4,
                              uint16_t height = 4, uint16_t rowsPerStrip = 4, uint16_t compression = 1)
{
    std::vector<uint8_t> f;
    auto u16 = [&f](uint16_t v) { f.push_back(uint8_t(v)); f.push_back(uint8_t(v >> 8)); };
    auto u32 = [&f, &u16](uint32_t v) { u16(uint16_t(v)); u16(uint16_t(v >> 16)); };
    f = {'I', 'I', 42, 0};
    u32(8);
    const uint16_t entries[][3] = {
        {256, 3, width}, {257, 3, height}, {258, 3, 8}, {259, 3, compression}, {262, 3, 1},
        {273, 4, 0}, {277, 3, 1}, {278, 3, rowsPerStrip}, {279, 4, 0},
    };
    u16(9);
    for (const auto& e : entries) {
        u16(e[0]);
        u16(e[1]);
        u32(1);
        if (e[0] == 273)
            u32(stripOffset);
        else if (e[0] == 279)
            u32(stripBytes);
        else if (e[1] == 3) {
            u16(e[2]);
            u16(0);
        } else
            u32(e[2]);
    }
    u32(0);
    for (std::size_t i = 0; i < dataBytes; ++i)
        f.push_back(uint8_t(10 + i));
    return f;
}

// The TIFF of tinyTiff as the second page of a file, after a whole grey 4 x 4 page appended to it.
std::vector<uint8_t> asSecondPage(std::vector<uint8_t> f)
{
    const uint32_t ifd = uint32_t(f.size());
    const uint32_t directoryBytes = 2 + 9 * 12 + 4;
    const std::vector<uint8_t> first = tinyTiff(ifd + directoryBytes, 16, 16);
    f.insert(f.end(), first.begin() + 8, first.end());
    // The appended page comes first and links to the given one.
    for (int i = 0; i < 4; ++i) {
        f[4 + std::size_t(i)] = uint8_t(ifd >> (8 * i));
        f[ifd + directoryBytes - 4 + std::size_t(i)] = uint8_t(8u >> (8 * i));
    }
    return f;
}

// TIFF pages whose strips cannot hold the picture they declare are refused by every reader
// before any pixel is decoded: strips outside the file, a file ending inside its strip, strips
// left out, and compressed strips declaring more than their codec can give from their bytes
// (held to the most that packed bits, deflate and LZW give from a byte, and to a bit at the least
// for each 8 x 8 block of a JPEG). Pictures of one flat colour that these codecs pack into little
// still read.
TEST_F(PictureLayer, TiffStripsThatCannotHoldTheirRowsAreRefusedUndecoded)
{
    const uint32_t data = 8 + 2 + 9 * 12 + 4;
    const struct
    {
        const char* what;
        std::vector<uint8_t> bytes;
        int result;
    } cases[] = {
        {"whole strip", tinyTiff(data, 16, 16), zpic::Ok},
        {"strip beyond the end", tinyTiff(data + 4096, 16, 16), zpic::ErrFileRead},
        {"file ends inside the strip", tinyTiff(data, 16, 6), zpic::ErrFileRead},
        {"offset overflowing 32 bits", tinyTiff(0xFFFFFFF8u, 16, 16), zpic::ErrFileRead},
        {"strips of one row, one given", tinyTiff(data, 4, 16, 4, 4, 1), zpic::ErrFileRead},
        {"strips of 16 rows of 64 x 64, one given", tinyTiff(data, 1024, 1024, 64, 64, 16), zpic::ErrFileRead},
        {"deflated 1024 x 1024 in 16 bytes", tinyTiff(data, 16, 16, 1024, 1024, 1024, 8), zpic::ErrFileRead},
        {"LZW 1024 x 1024 in 16 bytes", tinyTiff(data, 16, 16, 1024, 1024, 1024, 5), zpic::ErrFileRead},
        {"packed bits 64 x 64 in 16 bytes", tinyTiff(data, 16, 16, 64, 64, 64, 32773), zpic::ErrFileRead},
        {"JPEG 1024 x 1024 in 16 bytes", tinyTiff(data, 16, 16, 1024, 1024, 1024, 7), zpic::ErrFileRead},
        {"second page: whole strip", asSecondPage(tinyTiff(data, 16, 16)), zpic::Ok},
        {"second page: strips of one row, one given", asSecondPage(tinyTiff(data, 4, 16, 4, 4, 1)),
         zpic::ErrFileRead},
        {"second page: deflated 1024 x 1024 in 16 bytes", asSecondPage(tinyTiff(data, 16, 16, 1024, 1024, 1024, 8)),
         zpic::ErrFileRead},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::ofstream out(path("tiny.tif"), std::ios::binary);
            out.write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
        }
        const bool secondPage = std::strncmp(c.what, "second page", 11) == 0;
        const uint64_t decodes = zpic::pixelDecodeCount();
        const char* readers[] = {"full load", "line by line", "thumbnail", "from memory"};
        for (int reader = 0; reader < 4; ++reader) {
            if (secondPage && reader >= 2)
                break;  // thumbnails and memory reads are of the first page
            SCOPED_TRACE(readers[reader]);
            zpic::LoadParams load;
            zpic::getDefaultLoadParams(load);
            load.pictureIndex = secondPage ? 1 : 0;
            int lines = 0;
            if (reader == 1) {
                load.lineReceiver = [](int, int, const uint8_t*, const zpic::Bitmap*, void* lines) {
                    ++*static_cast<int*>(lines);
                    return int(zpic::Ok);
                };
                load.lineUser = &lines;
            }
            zpic::Bitmap* b = nullptr;
            const int result = reader == 2   ? zpic::loadThumbnail(path("tiny.tif"), &b, load, nullptr)
                               : reader == 3 ? zpic::loadBitmapFromMemory(c.bytes.data(), c.bytes.size(), &b, load,
                                                                          nullptr)
                                             : zpic::loadBitmap(path("tiny.tif"), &b, load, nullptr);
            EXPECT_EQ(result, c.result);
            if (c.result == zpic::Ok && reader == 1) {
                EXPECT_EQ(lines, 4);
            } else if (c.result == zpic::Ok) {
                ASSERT_NE(b, nullptr);
                EXPECT_EQ(b->data[0], 10);
                EXPECT_EQ(b->data[std::size_t(b->bytesPerLine) * 3 + 3], 25);
            } else {
                EXPECT_EQ(b, nullptr);
            }
            zpic::freeBitmap(b);
        }
        if (c.result != zpic::Ok) {
            EXPECT_EQ(zpic::pixelDecodeCount(), decodes);
        }
    }

    // Flat pictures, packed as tightly as their codecs go.
    const int w = 2048, h = 2048;
    zpic::Bitmap* flat = rgb(w, h);
    std::memset(flat->data, 0, std::size_t(flat->bytesPerLine) * h);
    for (int compression : {1, 2, 4}) {
        SCOPED_TRACE(compression);
        zpic::SaveParams p = params("tiff");
        p.compression = int16_t(compression);
        ASSERT_EQ(zpic::saveBitmap(path("flat.tif"), flat, p), zpic::Ok);
        const std::vector<uint8_t> bytes = [&] {
            std::ifstream in(path("flat.tif"), std::ios::binary);
            return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
        }();
        zpic::LoadParams load;
        zpic::getDefaultLoadParams(load);
        for (bool memory : {false, true}) {
            zpic::Bitmap* back = nullptr;
            ASSERT_EQ(memory ? zpic::loadBitmapFromMemory(bytes.data(), bytes.size(), &back, load, nullptr)
                             : zpic::loadBitmap(path("flat.tif"), &back, load, nullptr),
                      zpic::Ok)
                << (memory ? "from memory" : "from the file");
            EXPECT_EQ(back->width, uint32_t(w));
            EXPECT_EQ(back->data[std::size_t(back->bytesPerLine) * (h - 1) + 3 * (w - 1)], 0);
            zpic::freeBitmap(back);
        }
    }
    zpic::freeBitmap(flat);

    // A flat grey JPEG-compressed TIFF, written by libtiff.
    {
        TIFF* tif = TIFFOpen(path("flat-jpeg.tif").c_str(), "w");
        ASSERT_TRUE(tif);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK));
        TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_JPEG));
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(h));
        const std::vector<uint8_t> line(std::size_t(w), 0);
        for (int y = 0; y < h; ++y)
            ASSERT_EQ(TIFFWriteScanline(tif, const_cast<uint8_t*>(line.data()), uint32_t(y), 0), 1);
        TIFFClose(tif);
    }
    zpic::LoadParams load;
    zpic::getDefaultLoadParams(load);
    zpic::Bitmap* back = nullptr;
    ASSERT_EQ(zpic::loadBitmap(path("flat-jpeg.tif"), &back, load, nullptr), zpic::Ok);
    EXPECT_EQ(back->height, uint32_t(h));
    zpic::freeBitmap(back);
}

// Uncompressed TIFF strips of zeros at the end of the file are left as holes; the file reads back
// line for line as written, whether the zeros come first, between picture lines or last (before
// the directory), and compressed strips are written whole.
// A save replaces the picture as the user kept it: an earlier file's permissions stay, and a
// symbolic link stays while the file it leads to takes the picture (written beside that file);
// nothing else is left in either folder. TIFF (its own writer), PNG (encoded in memory) and PSD.
TEST_F(PictureLayer, ASaveReplacesThePictureAsTheUserKeptIt)
{
    const auto modeOf = [](const std::string& file) {
        struct stat info;
        return ::stat(file.c_str(), &info) == 0 ? (info.st_mode & 0777) : mode_t(-1);
    };
    fs::create_directories(m_dir / "store");
    zpic::Bitmap* image = rgb(16, 8);
    zpic::LoadParams load;
    zpic::getDefaultLoadParams(load);
    for (const char* format : {"tiff", "png", "psd"}) {
        for (bool link : {false, true}) {
            SCOPED_TRACE(std::string(format) + (link ? " link" : " file"));
            const std::string name = std::string("out.") + format;
            const std::string target = path(name);
            const std::string written = link ? path("store/real." + std::string(format)) : target;
            { std::ofstream(written) << "earlier"; }
            ASSERT_EQ(::chmod(written.c_str(), link ? 0640 : 0600), 0);
            if (link)
                ASSERT_EQ(::symlink(("store/real." + std::string(format)).c_str(), target.c_str()), 0);
            ASSERT_EQ(zpic::saveBitmap(target, image, params(format)), zpic::Ok);
            EXPECT_EQ(modeOf(written), mode_t(link ? 0640 : 0600));
            EXPECT_EQ(fs::is_symlink(target), link);
            zpic::Bitmap* back = nullptr;
            ASSERT_EQ(zpic::loadBitmap(written, &back, load, nullptr), zpic::Ok);
            EXPECT_EQ(back->width, 16u);
            EXPECT_EQ(back->height, 8u);
            zpic::freeBitmap(back);
            EXPECT_EQ(entries(), (std::vector<std::string>{name, "store"}));
            std::vector<std::string> stored;
            for (const auto& e : fs::directory_iterator(m_dir / "store"))
                stored.push_back(e.path().filename().string());
            EXPECT_EQ(stored, link ? std::vector<std::string>{"real." + std::string(format)} : std::vector<std::string>{});
            fs::remove(target);
            fs::remove(written);
        }
    }
    zpic::freeBitmap(image);
}

TEST_F(PictureLayer, TiffStripsOfZerosReadBackAsWritten)
{
    // 200 x 3 bytes a line: strips of 436 lines, 255 KiB each.
    const int w = 200, h = 1400;
    zpic::Bitmap* b = rgb(w, h);
    for (int y = 0; y < h; ++y)
        if (y < 500 || (y >= 520 && y < 1000) || y >= 1100)
            std::memset(b->data + std::size_t(y) * b->bytesPerLine, 0, std::size_t(w) * 3);
    for (int compression : {0, 2}) {
        SCOPED_TRACE(compression);
        zpic::SaveParams p = params("tiff");
        p.compression = int16_t(compression);
        ASSERT_EQ(zpic::saveBitmap(path("zeros.tif"), b, p), zpic::Ok);
        zpic::LoadParams load;
        zpic::getDefaultLoadParams(load);
        zpic::Bitmap* back = nullptr;
        ASSERT_EQ(zpic::loadBitmap(path("zeros.tif"), &back, load, nullptr), zpic::Ok);
        ASSERT_EQ(back->width, uint32_t(w));
        ASSERT_EQ(back->height, uint32_t(h));
        int differing = 0;
        for (int y = 0; y < h; ++y)
            differing += std::memcmp(back->data + std::size_t(y) * back->bytesPerLine,
                                     b->data + std::size_t(y) * b->bytesPerLine, std::size_t(w) * 3)
                         != 0;
        EXPECT_EQ(differing, 0);
        zpic::freeBitmap(back);
        if (compression == 0) {
            EXPECT_GE(fs::file_size(path("zeros.tif")), uint64_t(w) * 3 * h);
        }
    }
    zpic::freeBitmap(b);
}

// A JPEG whose frame header declares more 8x8 blocks than its coded data has bits cannot be a
// picture: it is refused by every reader and by the header query before a decoder starts, while a
// flat picture of the same writer, coded in the fewest bits a block can take, still reads.
TEST_F(PictureLayer, JpegDeclaringMoreThanItsDataHoldsIsARefusedRead)
{
    auto jpegOf = [this](int w, int h, bool flat) {
        zpic::Bitmap* image = rgb(w, h);
        if (flat)
            std::memset(image->data, 128, std::size_t(image->bytesPerLine) * h);
        EXPECT_EQ(zpic::saveBitmap(path("w.jpg"), image, params("jpeg")), zpic::Ok);
        zpic::freeBitmap(image);
        std::ifstream in(path("w.jpg"), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    auto declare = [](std::vector<uint8_t> bytes, uint16_t w, uint16_t h) {
        for (std::size_t i = 2; i + 9 < bytes.size(); ++i) {
            if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
                bytes[i + 5] = uint8_t(h >> 8);
                bytes[i + 6] = uint8_t(h);
                bytes[i + 7] = uint8_t(w >> 8);
                bytes[i + 8] = uint8_t(w);
                return bytes;
            }
        }
        ADD_FAILURE() << "no frame header";
        return bytes;
    };
    const std::vector<uint8_t> small = jpegOf(16, 16, false);
    ASSERT_LT(small.size(), 2000u);
    const struct
    {
        const char* what;
        std::vector<uint8_t> bytes;
        int width, height;
        int result;
    } cases[] = {
        {"as written", small, 16, 16, zpic::Ok},
        {"flat picture", jpegOf(1024, 1024, true), 1024, 1024, zpic::Ok},
        {"declares 60000 x 60000", declare(small, 60000, 60000), 60000, 60000, zpic::ErrFileRead},
        {"declares 4096 x 4096", declare(small, 4096, 4096), 4096, 4096, zpic::ErrFileRead},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::ofstream out(path("p.jpg"), std::ios::binary);
            out.write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
        }
        // The header query refuses what the loads refuse, with the reason.
        zpic::FileInformation info;
        ASSERT_EQ(zpic::getFileInformation(path("p.jpg"), &info), c.result);
        if (c.result == zpic::Ok) {
            EXPECT_EQ(info.width, c.width);
            EXPECT_EQ(info.height, c.height);
        } else {
            EXPECT_NE(zpic::lastFailureReason().find("bytes can hold"), std::string::npos) << zpic::lastFailureReason();
        }
        zpic::freeFileInformation(info);

        zpic::LoadParams load;
        zpic::getDefaultLoadParams(load);
        const uint64_t decodes = zpic::pixelDecodeCount();
        for (int reader = 0; reader < 3; ++reader) {
            zpic::Bitmap* b = nullptr;
            const int result = reader == 0   ? zpic::loadBitmap(path("p.jpg"), &b, load, nullptr)
                               : reader == 1 ? zpic::loadThumbnail(path("p.jpg"), &b, load, nullptr)
                                             : zpic::loadBitmapFromMemory(c.bytes.data(), c.bytes.size(), &b, load,
                                                                          nullptr);
            EXPECT_EQ(result, c.result) << "reader " << reader;
            if (c.result == zpic::Ok) {
                ASSERT_NE(b, nullptr);
                EXPECT_EQ(int(b->width), reader == 1 ? (c.width + 7) / 8 : c.width) << "reader " << reader;
            } else {
                EXPECT_EQ(b, nullptr) << "reader " << reader;
            }
            zpic::freeBitmap(b);
        }
        if (c.result != zpic::Ok) {
            EXPECT_EQ(zpic::pixelDecodeCount(), decodes);
        }
    }
}

// A damaged picture is refused by the reader of its format alone: no other reader is handed it
// (one of OpenImageIO's ends the process on this JPEG, whose scan comes before its frame header).
// Each read runs in a child process, so that a reader ending the process fails the case, not
// the test program.
TEST_F(PictureLayer, DamagedPicturesAreRefusedByTheirOwnReader)
{
    // The children are forks of this process, writing into its folder, which goes with it.
    GTEST_FLAG_SET(death_test_style, "fast");
    const fs::path damaged = fs::path(ZEVRA_TEST_DATA) / "sos-before-sof.jpg";
    ASSERT_EQ(fs::file_size(damaged), 1179u);
    // Under its own name, without an extension (as the cache's temporary files are named) and
    // under the extension of another format.
    const std::string names[] = {damaged.string(), path("damaged"), path("damaged.png")};
    fs::copy_file(damaged, names[1]);
    fs::copy_file(damaged, names[2]);
    const struct
    {
        const char* what;
        int (*read)(const std::string& path);
        int result;
    } reads[] = {
        {"file information",
         [](const std::string& p) {
             zpic::FileInformation info;
             return zpic::getFileInformation(p, &info);
         },
         zpic::ErrUnknownFormat},
        {"full-size load",
         [](const std::string& p) {
             zpic::LoadParams load;
             zpic::getDefaultLoadParams(load);
             load.flags |= zpic::LoadMetadata | zpic::LoadKeepDepth;
             zpic::Bitmap* b = nullptr;
             return zpic::loadBitmap(p, &b, load, nullptr);
         },
         zpic::ErrUnknownFormat},
        {"second page",
         [](const std::string& p) {
             zpic::LoadParams load;
             zpic::getDefaultLoadParams(load);
             load.pictureIndex = 1;
             zpic::Bitmap* b = nullptr;
             return zpic::loadBitmap(p, &b, load, nullptr);
         },
         zpic::ErrUnknownFormat},
        {"line by line",
         [](const std::string& p) {
             zpic::LoadParams load;
             zpic::getDefaultLoadParams(load);
             load.lineReceiver = [](int, int, const uint8_t*, const zpic::Bitmap*, void*) { return int(zpic::Ok); };
             zpic::Bitmap* b = nullptr;
             return zpic::loadBitmap(p, &b, load, nullptr);
         },
         zpic::ErrUnknownFormat},
        {"thumbnail",
         [](const std::string& p) {
             zpic::LoadParams load;
             zpic::getDefaultLoadParams(load);
             zpic::Bitmap* b = nullptr;
             return zpic::loadThumbnail(p, &b, load, nullptr);
         },
         zpic::ErrFileRead},  // a file that starts like a JPEG is decoded at an eighth of its size
        {"metadata blocks",
         [](const std::string& p) {
             zpic::PictureBlocks* blocks = nullptr;
             return zpic::loadPictureBlocks(p, &blocks);
         },
         zpic::ErrUnknownFormat},
    };
    for (const std::string& name : names) {
        for (const auto& r : reads) {
            SCOPED_TRACE(std::string(r.what) + " of " + name);
            EXPECT_EXIT(std::_Exit(r.read(name)), ::testing::ExitedWithCode(r.result), "");
        }
    }

    // A picture named after another format, or after none, is still read by its own reader.
    zpic::Bitmap* image = rgb(8, 4);
    ASSERT_EQ(zpic::saveBitmap(path("png-named.jpg"), image, params("png")), zpic::Ok);
    ASSERT_EQ(zpic::saveBitmap(path("tiff-named"), image, params("tiff")), zpic::Ok);
    zpic::freeBitmap(image);
    for (const char* name : {"png-named.jpg", "tiff-named"}) {
        SCOPED_TRACE(name);
        zpic::FileInformation info;
        ASSERT_EQ(zpic::getFileInformation(path(name), &info), zpic::Ok);
        EXPECT_EQ(info.width, 8);
        zpic::LoadParams load;
        zpic::getDefaultLoadParams(load);
        zpic::Bitmap* b = nullptr;
        ASSERT_EQ(zpic::loadBitmap(path(name), &b, load, nullptr), zpic::Ok);
        EXPECT_EQ(b->height, 4);
        zpic::freeBitmap(b);
    }
}

namespace {

// Every extension OpenImageIO has a reader for, as its own list gives them at run time.
std::vector<std::string> oiioExtensions()
{
    zpic::oiio::Backend* backend = zpictest::oiioModule();
    if (!backend)
        return {};
    // "format:ext,ext;format:ext,..."
    const std::string list = backend->extensionList();
    std::vector<std::string> extensions;
    std::string current;
    bool inExtensions = false;
    for (const char c : list + ";") {
        if (c == ':') {
            inExtensions = true;
        } else if (c == ',' || c == ';') {
            if (inExtensions && !current.empty())
                extensions.push_back(current);
            current.clear();
            inExtensions = c == ',';
        } else if (inExtensions) {
            current += c;
        }
    }
    return extensions;
}

void putBigEndian(std::vector<uint8_t>& bytes, std::size_t at, uint32_t v, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + std::size_t(i)] = uint8_t(v >> (8 * (size - 1 - i)));
}

// What the reads of a damaged file must do: all refuse it, the loads refuse it (its header may
// still be read), or merely end (a changed byte may leave a picture that decodes).
enum class Verdict { Refused, LoadsRefused, Ends };

// Runs every read of the layer on the file: "" when each refuses it that must (the loads always,
// the header and blocks queries when the header is damaged too, none when the file may be
// good), else those that did not.
std::string readsAccepted(const std::string& path, const std::vector<uint8_t>& bytes, Verdict verdict)
{
    std::string accepted;
    const bool headerDamaged = verdict == Verdict::Refused;
    auto check = [&](const char* what, int result, bool mustRefuse) {
        if (result == zpic::Ok && mustRefuse && verdict != Verdict::Ends)
            accepted += std::string(accepted.empty() ? "" : ", ") + what + " accepted";
    };
    zpic::FileInformation info;
    check("file information", zpic::getFileInformation(path, &info), headerDamaged);
    zpic::PictureBlocks* blocks = nullptr;
    check("metadata blocks", zpic::loadPictureBlocks(path, &blocks), headerDamaged);
    delete blocks;
    const char* loads[] = {"full-size load", "second page", "line by line", "thumbnail", "load from memory"};
    for (int read = 0; read < 5; ++read) {
        zpic::LoadParams load;
        zpic::getDefaultLoadParams(load);
        load.flags |= zpic::LoadMetadata | zpic::LoadKeepDepth;
        if (read == 1)
            load.pictureIndex = 1;
        if (read == 2)
            load.lineReceiver = [](int, int, const uint8_t*, const zpic::Bitmap*, void*) { return int(zpic::Ok); };
        zpic::Bitmap* b = nullptr;
        int result;
        if (read == 3)
            result = zpic::loadThumbnail(path, &b, load, nullptr);
        else if (read == 4)
            result = bytes.empty() ? int(zpic::ErrBadParameters)
                                   : zpic::loadBitmapFromMemory(bytes.data(), bytes.size(), &b, load, nullptr);
        else
            result = zpic::loadBitmap(path, &b, load, nullptr);
        check(loads[read], result, true);
        zpic::freeBitmap(b);
    }
    return accepted;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZPIC_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZPIC_TEST_SANITIZED 1
#endif
#endif

// What the reads of a child of runInChildProcesses may take: an address space this much larger
// than the child had when it started, with room for the stack of a thread on each core (which
// some readers start), and this long for each case (a reader caught in a loop fails its case).
// The child's address space is limited to twice that allowance: a reader that asks for a little
// more is caught at it, one that asks for far more is refused the memory. Under a sanitizer,
// whose shadow memory reserves terabytes of address space, the address space is not limited.
constexpr uint64_t kChildAddressSpace = uint64_t(1) << 30;
constexpr uint64_t kThreadAddressSpace = uint64_t(16) << 20;
constexpr unsigned kCaseSeconds = 120;
// The exit status of a child that stopped after a case whose reads took more than the
// allowance, so that the next case starts in a fresh child.
constexpr int kStoppedOverAllowance = 3;

// Runs cases [0, count) in child processes forked from this one, in turn: `run(i)` gives "" or
// what went wrong with case i, which fails with `name(i)`; an exception out of it fails it too.
// A case that ends its child (a reader aborting, a signal, its time running out) fails alone:
// the next child goes on after it. One child runs every case unless one ends it, so that the
// cases cost no fork each. Unless `limited` is false, a case whose reads took more address space
// than kChildAddressSpace allows fails.
template <class Run, class Name>
void runInChildProcesses(std::size_t count, Run&& run, Name&& name, bool limited = true)
{
    std::size_t next = 0;
    while (next < count) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            std::signal(SIGALRM, SIG_DFL);
            uint64_t start = 0, allowance = 0;
#ifndef ZPIC_TEST_SANITIZED
            // One malloc arena or two: each thread's own would reserve 64 MiB of address space.
            ::mallopt(M_ARENA_MAX, 2);
            if (limited && (start = processStatusBytes("VmSize")) != 0) {
                allowance = kChildAddressSpace + kThreadAddressSpace * std::max(1u, std::thread::hardware_concurrency());
                const rlimit space{rlim_t(start + 2 * allowance), rlim_t(start + 2 * allowance)};
                if (::setrlimit(RLIMIT_AS, &space) != 0)
                    allowance = 0;
            }
#endif
            // A line per case: its index, a tab, what went wrong.
            for (std::size_t i = next; i < count; ++i) {
                std::string verdict;
                ::alarm(kCaseSeconds);
                try {
                    verdict = run(i);
                } catch (const std::exception& e) {
                    verdict = std::string("an exception went through: ") + e.what();
                } catch (...) {
                    verdict = "an exception went through";
                }
                ::alarm(0);
                const uint64_t peak = allowance ? processStatusBytes("VmPeak") : 0;
                const bool overAllowance = allowance && peak > start + allowance;
                if (overAllowance)
                    verdict += std::string(verdict.empty() ? "" : "; ") + "its reads took "
                               + std::to_string((peak - start) >> 20) + " MiB of address space, more than "
                               + std::to_string(allowance >> 20) + " MiB";
                std::replace(verdict.begin(), verdict.end(), '\n', ' ');
                const std::string line = std::to_string(i) + '\t' + verdict + '\n';
                if (::write(fds[1], line.data(), line.size()) != ssize_t(line.size()))
                    std::_Exit(2);
                if (overAllowance)
                    std::_Exit(kStoppedOverAllowance);
            }
            std::_Exit(0);
        }
        ::close(fds[1]);
        const std::string received = zpictest::readToEnd(fds[0]);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::size_t done = next;
        for (std::size_t pos = 0, end; (end = received.find('\n', pos)) != std::string::npos; pos = end + 1) {
            const std::string line = received.substr(pos, end - pos);
            const std::size_t tab = line.find('\t');
            const std::size_t i = std::stoul(line.substr(0, tab));
            if (tab + 1 < line.size())
                ADD_FAILURE() << name(i) << ": " << line.substr(tab + 1);
            done = i + 1;
        }
        const bool stopped = WIFEXITED(status) && WEXITSTATUS(status) == kStoppedOverAllowance;
        if (done < count && !stopped) {
            const std::string how = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM
                                        ? "it did not end within " + std::to_string(kCaseSeconds) + " s"
                                    : WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                          : "exit status " + std::to_string(WEXITSTATUS(status));
            ADD_FAILURE() << name(done) << ": the process ended (" << how << ")";
            ++done;
        }
        next = done;
    }
}

// The suffixes of every extension OpenImageIO lists, in lower and upper case, and none.
std::vector<std::string> everySuffix(const std::vector<std::string>& extensions)
{
    std::vector<std::string> suffixes{""};
    for (const std::string& e : extensions) {
        std::string upper = e;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        suffixes.push_back("." + e);
        suffixes.push_back("." + upper);
    }
    return suffixes;
}

// A format the layer reads of which the tests make a good picture: with the layer's writer of
// that name, with OpenImageIO's writer of that name, or from a file of the test data. Camera raw
// has none (raw files are TIFF files inside: TIFF pictures stand in for them under raw names).
struct KeptFormat
{
    const char* name;
    const char* extension;
    const char* layerWriter;
    const char* oiioWriter;
    const char* dataFile;
};

const KeptFormat kKeptFormats[] = {
    {"jpeg", "jpg", "jpeg", nullptr, nullptr},
    {"png", "png", "png", nullptr, nullptr},
    {"tiff", "tif", "tiff", nullptr, nullptr},
    {"psd", "psd", "psd", nullptr, nullptr},
    {"psb", "psb", "psb", nullptr, nullptr},
    // Made with oiiotool: OpenImageIO's conversion of 8-bit samples into half or float ones,
    // run on its thread pool, could wait for ever in a child of this process.
    {"exr", "exr", nullptr, nullptr, "good-64x48.exr"},
    {"hdr", "hdr", nullptr, nullptr, "good-64x48.hdr"},
    {"dpx", "dpx", "dpx", nullptr, nullptr},
    {"bmp", "bmp", "bmp", nullptr, nullptr},
    {"gif", "gif", nullptr, "gif", nullptr},
    {"webp", "webp", nullptr, "webp", nullptr},
    {"pnm", "ppm", nullptr, "pnm", nullptr},
    {"jpeg2000", "jp2", nullptr, nullptr, "good-64x48.jp2"},  // 64 x 48, made with oiiotool
};

// Writes the bitmap's pixels (8-bit RGB) with OpenImageIO's writer of the format; "" or what failed.
std::string writeWithOpenImageIO(const char* writer, const std::string& path, const zpic::Bitmap& image)
{
    zpic::oiio::Backend* backend = zpictest::oiioModule();
    if (!backend)
        return "the OpenImageIO module does not load";
    zpic::oiio::OutputSpec spec;
    spec.width = image.width;
    spec.height = image.height;
    spec.channels = 3;
    spec.bits = 8;
    zpic::oiio::OpenResult opened = zpic::oiio::OpenResult::Failed;
    std::unique_ptr<zpic::oiio::Output> out = backend->create(writer, path, nullptr, spec, &opened);
    if (!out)
        return std::string("no ") + writer + " writer";
    for (int y = 0; y < image.height; ++y)
        if (!out->writeScanline(y, 8, image.data + std::size_t(y) * image.bytesPerLine))
            return std::string("the ") + writer + " writer failed";
    return out->close() ? std::string() : std::string("the ") + writer + " writer failed";
}

struct GoodPicture
{
    const KeptFormat* format;
    std::string path;
};

// Writes a good picture of every format of kKeptFormats that the build reads (HEIF only where
// OpenImageIO has a reader for it) into the folder as good.<extension>, in child processes: the
// thread pools that some writers start would not live on in the later children of this process.
std::vector<GoodPicture> writeGoodPictures(const std::string& folder, const zpic::Bitmap& image,
                                           const std::vector<std::string>& readerExtensions)
{
    std::vector<GoodPicture> good;
    for (const KeptFormat& f : kKeptFormats)
        if (std::find(readerExtensions.begin(), readerExtensions.end(), f.extension) != readerExtensions.end())
            good.push_back({&f, folder + "/good." + f.extension});
    runInChildProcesses(
        good.size(),
        [&](std::size_t i) -> std::string {
            const KeptFormat& f = *good[i].format;
            if (f.dataFile) {
                writeBytes(good[i].path, fileBytes(std::string(ZEVRA_TEST_DATA) + "/" + f.dataFile));
                return {};
            }
            if (f.oiioWriter)
                return writeWithOpenImageIO(f.oiioWriter, good[i].path, image);
            zpic::SaveParams save;
            zpic::getDefaultSaveParams(save);
            save.formatIndex = zpic::formatIndexByName(f.layerWriter);
            save.flags |= zpic::SaveTemporary;
            const int saved = zpic::saveBitmap(good[i].path, &image, save);
            return saved == zpic::Ok ? std::string() : "not written: " + std::to_string(saved);
        },
        [&](std::size_t i) { return good[i].path; }, false);
    for (const GoodPicture& g : good)
        if (fileBytes(g.path).empty())
            ADD_FAILURE() << g.path << " was not written";
    return good;
}

// The bytes with `count` of them changed, the first half within the first 64 bytes (the header,
// mostly), the rest anywhere; the same for the same seed.
std::vector<uint8_t> mutated(std::vector<uint8_t> bytes, uint32_t seed, int count)
{
    std::mt19937 generator(seed);
    for (int k = 0; k < count && !bytes.empty(); ++k) {
        const std::size_t span = k < count / 2 ? std::min<std::size_t>(64, bytes.size()) : bytes.size();
        bytes[generator() % span] = uint8_t(generator());
    }
    return bytes;
}

// What the layer decodes of a picture file: the results of the header query and the load, the
// header's size and samples, and the pixels of every row (without padding).
struct Decoded
{
    int information = -1, loaded = -1;
    int width = 0, height = 0, components = 0, bits = 0;
    std::vector<uint8_t> pixels;
};

Decoded decode(const std::string& path)
{
    Decoded d;
    zpic::FileInformation info;
    d.information = zpic::getFileInformation(path, &info);
    zpic::LoadParams load;
    zpic::getDefaultLoadParams(load);
    load.flags |= zpic::LoadKeepDepth;
    zpic::Bitmap* b = nullptr;
    d.loaded = zpic::loadBitmap(path, &b, load, nullptr);
    if (d.information == zpic::Ok) {
        d.components = info.components;
        d.bits = info.bitsPerComponent;
    }
    if (b) {
        d.width = b->width;
        d.height = b->height;
        const std::size_t row = std::size_t(b->width) * b->bytesPerPixel;
        for (int y = 0; y < b->height; ++y)
            d.pixels.insert(d.pixels.end(), b->data + std::size_t(y) * b->bytesPerLine,
                            b->data + std::size_t(y) * b->bytesPerLine + row);
    }
    zpic::freeBitmap(b);
    return d;
}

} // namespace

// Damaged pictures under the name of every format OpenImageIO reads (and of its movies), in
// upper case and without an extension, are refused by the reader their first bytes name, or by
// the extension's when they name none, or unread when their format is not one the layer reads:
// never does a reader end the process, take more memory than a child is allowed or hold it up. The damaged
// files are the ones that ended the process in a reader, and truncations and changed copies of a
// good picture of every format the layer reads. The reads run in child processes, so that an
// abort fails its case alone.
TEST_F(PictureLayer, DamagedPicturesUnderEveryNameAreRefused)
{
    const std::vector<std::string> extensions = oiioExtensions();
    ASSERT_FALSE(extensions.empty()) << "the OpenImageIO module does not load";
    for (const char* expected : {"rla", "mov", "mp4", "m4v", "tga", "cr2", "gif", "webp", "ppm", "jp2", "null"})
        ASSERT_NE(std::find(extensions.begin(), extensions.end(), expected), extensions.end()) << expected;
    const std::vector<std::string> suffixes = everySuffix(extensions);

    zpic::Bitmap* image = rgb(64, 48);
    zpic::SaveParams png = params("png");
    png.compression = 0;
    ASSERT_EQ(zpic::saveBitmap(path("good.png"), image, png), zpic::Ok);
    ASSERT_EQ(zpic::saveBitmap(path("good.tif"), image, params("tiff")), zpic::Ok);
    ASSERT_EQ(zpic::saveBitmap(path("good.jpg"), image, params("jpeg")), zpic::Ok);
    zpic::freeBitmap(image);
    const std::vector<uint8_t> goodPng = fileBytes(path("good.png")), goodTiff = fileBytes(path("good.tif")),
                               goodJpeg = fileBytes(path("good.jpg"));
    // A PNG declaring 100000 x 100000 pixels, its header's checksum mended.
    std::vector<uint8_t> hugePng = goodPng;
    putBigEndian(hugePng, 16, 100000, 4);
    putBigEndian(hugePng, 20, 100000, 4);
    putBigEndian(hugePng, 29, crc32Of(hugePng.data() + 12, 17), 4);
    // A JPEG whose frame header declares 60000 x 60000 pixels.
    std::vector<uint8_t> hugeJpeg = goodJpeg;
    for (std::size_t i = 2; i + 9 < hugeJpeg.size(); ++i) {
        if (hugeJpeg[i] == 0xFF && hugeJpeg[i + 1] == 0xC0) {
            putBigEndian(hugeJpeg, i + 5, 60000, 2);
            putBigEndian(hugeJpeg, i + 7, 60000, 2);
            break;
        }
    }
    // A deflated grey TIFF of one strip declaring 65535 x 65535 pixels, holding 16 bytes.
    std::vector<uint8_t> hugeTiff = tinyTiff(8 + 2 + 9 * 12 + 4, 16, 16);
    for (const std::size_t entry : {0u, 1u, 7u})  // width, height, rows per strip
        hugeTiff[10 + 12 * entry + 8] = hugeTiff[10 + 12 * entry + 9] = 0xFF;
    hugeTiff[10 + 12 * 3 + 8] = 8;  // compression: deflate
    struct Damaged
    {
        std::string what;
        std::vector<uint8_t> bytes;
        Verdict verdict;
    };
    auto fixture = [](const char* name) { return fileBytes((fs::path(ZEVRA_TEST_DATA) / name).string()); };
    std::vector<Damaged> damaged = {
        {"sos-before-sof", fixture("sos-before-sof.jpg"), Verdict::Refused},
        {"jpeg-cut", std::vector<uint8_t>(goodJpeg.begin(), goodJpeg.begin() + 40), Verdict::Refused},
        {"png-cut", std::vector<uint8_t>(goodPng.begin(), goodPng.begin() + std::ptrdiff_t(goodPng.size() / 2)),
         Verdict::LoadsRefused},
        {"tiff-cut", std::vector<uint8_t>(goodTiff.begin(), goodTiff.begin() + std::ptrdiff_t(goodTiff.size() / 2)),
         Verdict::Refused},
        {"png-huge", hugePng, Verdict::LoadsRefused},
        {"jpeg-huge", hugeJpeg, Verdict::LoadsRefused},
        {"tiff-huge", hugeTiff, Verdict::LoadsRefused},
        {"empty", {}, Verdict::Refused},
        // Files that ended the process in OpenImageIO's readers: an RLA picture without its first
        // byte (its reader asserts), an IFF one with a run-length byte changed (a double free), a
        // Softimage header with a run-length packet of random bytes (a null FILE read from), a DDS
        // picture cut short; a DPX and a GIF signature followed by random bytes, a BMP header
        // declaring 24 x 67108864 pixels, an old-style JPEG TIFF declaring 30000 x 30000.
        {"rla-first-byte-cleared", fixture("rla-first-byte-cleared.rla"), Verdict::Refused},
        {"iff-rle-damaged", fixture("iff-rle-damaged.iff"), Verdict::Refused},
        {"softimage-rle-damaged", fixture("softimage-rle-damaged.pic"), Verdict::Refused},
        {"dds-cut-at-1000-bytes", fixture("dds-cut-at-1000-bytes.dds"), Verdict::Refused},
        {"dpx-signature-random-bytes", fixture("dpx-signature-random-bytes.dpx"), Verdict::LoadsRefused},
        {"gif-signature-random-bytes", fixture("gif-signature-random-bytes.gif"), Verdict::LoadsRefused},
        {"bmp-declared-24x67108864", fixture("bmp-declared-24x67108864.bmp"), Verdict::LoadsRefused},
        {"tiff-old-jpeg-30000-square", fixture("tiff-old-jpeg-30000-square.tif"), Verdict::LoadsRefused},
        // Random bytes after a movie's first atom (found by fuzzing): exiv2's movie parser, looking
        // for an embedded thumbnail, went round them taking ever more memory.
        {"movie-atoms-random-bytes", fixture("movie-atoms-random-bytes.tif"), Verdict::Refused},
        // OpenEXR headers found by fuzzing: an attribute declaring 1 GB, for which OpenEXR made
        // room on every read.
        {"exr-attribute-past-the-end", fixture("exr-attribute-past-the-end.exr"), Verdict::Refused},
        // One whose attribute name runs past its longest: OpenEXR read the rest of the name as a
        // size of gigabytes.
        {"exr-attribute-name-too-long", fixture("exr-attribute-name-too-long.exr"), Verdict::Refused},
        // A CMYK JPEG of 408 bytes declaring 20568 x 21316 pixels behind a marker of length 0
        // (found by fuzzing): decoded into 1.3 GB of pixels from nothing.
        {"jpeg-marker-length-0", fixture("jpeg-marker-length-0.jpg"), Verdict::LoadsRefused},
        // 44 bytes starting "GIF" but no GIF version (found by fuzzing under a GIF name): the GIF
        // reader, chosen by the extension, made room for two gigabytes.
        {"gif-version-damaged", fixture("gif-version-damaged.gif"), Verdict::Refused},
    };
    ASSERT_EQ(damaged[0].bytes.size(), 1179u);
    for (const Damaged& d : damaged)
        ASSERT_TRUE(d.what == "empty" || !d.bytes.empty()) << d.what;
    // Good pictures of every format the layer reads, cut short and with bytes changed.
    image = rgb(64, 48);
    const std::vector<GoodPicture> good = writeGoodPictures(path(""), *image, extensions);
    zpic::freeBitmap(image);
    ASSERT_FALSE(HasFailure());
    for (const GoodPicture& g : good) {
        const std::vector<uint8_t> bytes = fileBytes(g.path);
        fs::remove(g.path);
        const std::string format = g.format->name;
        // Every cut file is refused by the loads, a JPEG cut within its scan too (libjpeg would
        // fill its missing rows with grey).
        for (const std::size_t keep : {std::size_t(16), bytes.size() / 2, bytes.size() - bytes.size() / 16})
            damaged.push_back({format + "-cut-at-" + std::to_string(keep),
                               std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(keep)),
                               Verdict::LoadsRefused});
        for (const uint32_t seed : {1u, 2u})
            damaged.push_back({format + "-changed-" + std::to_string(seed), mutated(bytes, seed, 8), Verdict::Ends});
    }
    const std::size_t perFile = suffixes.size();
    auto name = [&](std::size_t i) { return path(damaged[i / perFile].what + suffixes[i % perFile]); };
    runInChildProcesses(
        damaged.size() * perFile,
        [&](std::size_t i) {
            const Damaged& d = damaged[i / perFile];
            writeBytes(name(i), d.bytes);
            const std::string accepted = readsAccepted(name(i), d.bytes, d.verdict);
            fs::remove(name(i));
            return accepted;
        },
        name);
}

// A refused file carries its reader's own words on the failed call's thread, without the path
// (the caller names the file); a call that succeeds forgets them.
TEST_F(PictureLayer, RefusalsKeepTheReadersWords)
{
    zpic::Bitmap* image = rgb(64, 48);
    zpic::SaveParams png = params("png");
    png.compression = 0;
    ASSERT_EQ(zpic::saveBitmap(path("good.png"), image, png), zpic::Ok);
    zpic::freeBitmap(image);
    const std::vector<uint8_t> goodPng = fileBytes(path("good.png"));
    std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
    std::mt19937 noise(7);
    for (int i = 0; i < 200; ++i)
        gif.push_back(uint8_t(noise()));
    std::string text = "P3\n16 8\n255\n";
    for (int i = 0; i < 16 * 8 * 3; ++i)
        text += std::to_string(i % 256) + (i % 12 == 11 ? "\n" : " ");
    std::vector<uint8_t> flippedP3(text.begin(), text.end());
    for (std::size_t at = 40; at < flippedP3.size(); at += 97)
        if (std::isdigit(flippedP3[at]))
            flippedP3[at] = 'x';
    const std::string wordHeight = "P6\n16 eight\n255\n" + std::string(16 * 8 * 3, '\x40');
    const struct
    {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* words;  // a part of what the reader says
    } cases[] = {
        {"sos.jpg", fileBytes((fs::path(ZEVRA_TEST_DATA) / "sos-before-sof.jpg").string()), "SOS before SOF"},
        // Refused before its reader, which would also write its words on the standard error.
        {"cut.png", std::vector<uint8_t>(goodPng.begin(), goodPng.begin() + std::ptrdiff_t(goodPng.size() / 2)),
         "its chunk \"IDAT\" runs past the end of the file"},
        // The noise declares a picture of 50351 x 63001 pixels.
        {"noise.gif", gif, "50351"},
        // Letters among a text map's samples: its reader fails without a word.
        {"flipped.ppm", flippedP3, "damaged"},
        {"height-a-word.ppm", std::vector<uint8_t>(wordHeight.begin(), wordHeight.end()), "height is not a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path(c.name), c.bytes);
        zpic::LoadParams load;
        zpic::getDefaultLoadParams(load);
        zpic::Bitmap* b = nullptr;
        EXPECT_NE(zpic::loadBitmap(path(c.name), &b, load, nullptr), zpic::Ok);
        zpic::freeBitmap(b);
        const std::string reason = zpic::lastFailureReason();
        EXPECT_FALSE(reason.empty());
        EXPECT_NE(reason.find(c.words), std::string::npos) << reason;
        EXPECT_EQ(reason.find(path(c.name)), std::string::npos) << reason;
        EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;

        b = nullptr;
        ASSERT_EQ(zpic::loadBitmap(path("good.png"), &b, load, nullptr), zpic::Ok);
        zpic::freeBitmap(b);
        EXPECT_EQ(zpic::lastFailureReason(), "");
    }
}

// A good picture of every format the layer reads is read by the reader its first bytes name
// under any other format's name, a movie's and those of formats the layer does not read among
// them, to the same pixels as under its own name; videos are no pictures to the layer, whatever
// reader OpenImageIO has for them, and neither are the formats the layer does not read.
TEST_F(PictureLayer, GoodPicturesUnderAnyNameLoad)
{
    const std::vector<std::string> extensions = oiioExtensions();
    ASSERT_FALSE(extensions.empty()) << "the OpenImageIO module does not load";
    // Upper case is left to the damaged pictures: the names are looked at in lower case.
    std::vector<std::string> suffixes{""};
    for (const std::string& e : extensions)
        suffixes.push_back("." + e);
    zpic::Bitmap* image = rgb(64, 48);
    const std::vector<GoodPicture> good = writeGoodPictures(path(""), *image, extensions);
    zpic::freeBitmap(image);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(good.size(), std::size(kKeptFormats));
    auto name = [&](std::size_t i) {
        return path(std::string(good[i / suffixes.size()].format->name) + "-picture" + suffixes[i % suffixes.size()]);
    };
    runInChildProcesses(
        good.size() * suffixes.size(),
        [&](std::size_t i) -> std::string {
            const GoodPicture& g = good[i / suffixes.size()];
            writeBytes(name(i), fileBytes(g.path));
            const Decoded right = decode(g.path), named = decode(name(i));
            fs::remove(name(i));
            if (named.information != zpic::Ok || named.loaded != zpic::Ok || named.width != 64 || named.height != 48)
                return "information " + std::to_string(named.information) + ", load " + std::to_string(named.loaded)
                       + ", " + std::to_string(named.width) + " x " + std::to_string(named.height);
            if (named.components != right.components || named.bits != right.bits || named.pixels != right.pixels)
                return "read otherwise than under its own name " + g.path;
            return {};
        },
        name);

    for (const char* picture : {".gif", ".webp", ".ppm", ".jp2", ".cr2", ".PNG", ".mos", ".dng", ".psb", ".exr"})
        EXPECT_TRUE(zpic::hasGoodExtension(picture)) << picture;
    for (const char* notPicture : {".mov", ".MP4", ".m4v", ".avi", ".null", ".txt", ".rla", ".tga", ".TGA", ".iff",
                                   ".z", ".pic", ".sgi", ".rgb", ".dds", ".fits", ".cin", ".ico", ".dcm", ".zfile",
                                   ".vdb", ".term", ".heic", ".heif", ".avif", ".HEIC"})
        EXPECT_FALSE(zpic::hasGoodExtension(notPicture)) << notPicture;
}

// Files of formats the layer does not read meet no reader, whatever their names or first bytes
// say: OpenImageIO's readers of RLA, IFF and Softimage pictures end the process on these damaged
// ones (an assertion, a double free, a null FILE read from), and good pictures of those formats
// and of others off the list are refused alike: by every read, with the reason, before any pixel
// is decoded.
TEST_F(PictureLayer, FilesOfFormatsTheLayerDoesNotReadAreRefusedUnread)
{
    ASSERT_NE(zpictest::oiioModule(), nullptr) << "the OpenImageIO module does not load";
    const std::string data = ZEVRA_TEST_DATA;
    // Good pictures by OpenImageIO's writers, in a child (see writeGoodPictures).
    const char* const writers[][2] = {{"targa", "tga"}, {"rla", "rla"}, {"sgi", "sgi"}, {"fits", "fits"},
                                      {"ico", "ico"}, {"heif", "heic"}};
    zpic::Bitmap* image = rgb(64, 48);
    runInChildProcesses(
        std::size(writers),
        [&](std::size_t i) { return writeWithOpenImageIO(writers[i][0], path(std::string("good.") + writers[i][1]), *image); },
        [&](std::size_t i) { return writers[i][0]; }, false);
    zpic::freeBitmap(image);
    ASSERT_FALSE(HasFailure());
    // The same HEIF picture under the brand of AVIF files.
    std::vector<uint8_t> avif = fileBytes(path("good.heic"));
    ASSERT_GE(avif.size(), 12u);
    ASSERT_EQ(std::string(avif.begin() + 4, avif.begin() + 8), "ftyp");
    std::copy_n("avif", 4, avif.begin() + 8);
    writeBytes(path("good.avif"), avif);
    const struct
    {
        std::string file;
        std::vector<std::string> names;
    } files[] = {
        // HEIF and AVIF: the reader copied a picture of the size the item's properties declare
        // (30000 x 30000) out of the smaller coded one, ending the process.
        {data + "/heif-ispe-30000-square.heic", {"frame2.heic", "frame2.jpg", "frame2"}},
        {path("good.heic"), {"frame2.heic", "frame2.HEIF", "frame2.png"}},
        {path("good.avif"), {"frame2.avif", "frame2"}},
        // Without first bytes of their own, the extension names the format.
        {data + "/rla-first-byte-cleared.rla", {"frame2.rla", "frame2.RLA", "frame2"}},
        {path("good.rla"), {"frame2.rla", "frame2"}},
        {path("good.tga"), {"frame2.tga", "frame2.TGA", "frame2"}},
        // The first bytes name the format, whatever the extension says.
        {data + "/iff-rle-damaged.iff", {"frame2.iff", "frame2.jpg", "frame2"}},
        {data + "/softimage-rle-damaged.pic", {"frame2.pic", "frame2.jpg"}},
        {data + "/dds-cut-at-1000-bytes.dds", {"frame2.dds", "frame2.png"}},
        {path("good.sgi"), {"frame2.sgi", "frame2.exr"}},
        {path("good.fits"), {"frame2.fits", "frame2.tif"}},
        {path("good.ico"), {"frame2.ico", "frame2.bmp", "frame2"}},
    };
    std::vector<std::pair<std::string, std::string>> cases;  // file, name
    for (const auto& f : files) {
        ASSERT_FALSE(fileBytes(f.file).empty()) << f.file;
        for (const std::string& n : f.names)
            cases.emplace_back(f.file, n);
    }
    runInChildProcesses(
        cases.size(),
        [&](std::size_t i) -> std::string {
            const std::string named = path(cases[i].second);
            const std::vector<uint8_t> bytes = fileBytes(cases[i].first);
            writeBytes(named, bytes);
            const uint64_t decodedBefore = zpic::pixelDecodeCount();
            std::string wrong;
            auto expectRefused = [&](const char* what, int result) {
                const std::string reason = zpic::lastFailureReason();
                if (result != zpic::ErrUnknownFormat || reason != "not a format the program reads")
                    wrong += std::string(what) + " gave " + std::to_string(result) + " (\"" + reason + "\"); ";
            };
            zpic::FileInformation info;
            expectRefused("file information", zpic::getFileInformation(named, &info));
            zpic::LoadParams load;
            zpic::getDefaultLoadParams(load);
            load.flags |= zpic::LoadMetadata;
            zpic::Bitmap* b = nullptr;
            expectRefused("load", zpic::loadBitmap(named, &b, load, nullptr));
            zpic::freeBitmap(b);
            b = nullptr;
            expectRefused("thumbnail", zpic::loadThumbnail(named, &b, load, nullptr));
            zpic::freeBitmap(b);
            b = nullptr;
            expectRefused("load from memory", zpic::loadBitmapFromMemory(bytes.data(), bytes.size(), &b, load, nullptr));
            zpic::freeBitmap(b);
            zpic::PictureBlocks* blocks = nullptr;
            expectRefused("metadata blocks", zpic::loadPictureBlocks(named, &blocks));
            delete blocks;
            if (zpic::pixelDecodeCount() != decodedBefore)
                wrong += "pixels were decoded";
            fs::remove(named);
            return wrong;
        },
        [&](std::size_t i) { return cases[i].first + " as " + cases[i].second; });
}

TEST_F(PictureLayer, FailingLineProviderLeavesNoFile)
{
    zpic::Bitmap* header = rgb(64, 32);
    zpic::freeMemory(header->data);
    header->data = nullptr;
    header->bytesPerLine = 64 * 3;
    struct Stop
    {
        static int at10(int y, int, uint8_t*, const zpic::Bitmap*, void*) { return y == 10 ? zpic::ErrFileRead : zpic::Ok; }
        static int throws(int y, int, uint8_t*, const zpic::Bitmap*, void*)
        {
            if (y == 5)
                throw std::runtime_error("provider failed");
            return zpic::Ok;
        }
    };
    for (const char* format : {"tiff", "png", "psd", "jpeg"}) {
        zpic::SaveParams p = params(format);
        p.lineProvider = &Stop::at10;
        EXPECT_EQ(zpic::saveBitmap(path("out"), header, p), zpic::ErrFileRead) << format;
        p.lineProvider = &Stop::throws;
        EXPECT_THROW(zpic::saveBitmap(path("out"), header, p), std::runtime_error) << format;
        EXPECT_TRUE(entries().empty()) << format;
    }
    zpic::freeBitmap(header);
}

TEST_F(PictureLayer, PsdSizeLimits)
{
    zpic::Bitmap* wide = rgb(30001, 1);
    EXPECT_EQ(zpic::saveBitmap(path("w.psd"), wide, params("psd")), zpic::ErrBadParameters);
    EXPECT_EQ(zpic::saveBitmap(path("w.psb"), wide, params("psb")), zpic::Ok);
    zpic::freeBitmap(wide);
    EXPECT_EQ(entries(), (std::vector<std::string>{"w.psb"}));

    // Layers that together outgrow a PSD canvas.
    zpic::MultiPictureFile* file = nullptr;
    ASSERT_EQ(zpic::fileCreate(&file, path("l.psd"), 2, params("psd")), zpic::Ok);
    zpic::Bitmap* layer = rgb(20000, 2);
    ASSERT_EQ(zpic::fileAddPicture(file, layer), zpic::Ok);
    layer->xOffset = 15000;
    ASSERT_EQ(zpic::fileAddPicture(file, layer), zpic::Ok);
    EXPECT_EQ(zpic::fileClose(file), zpic::ErrBadParameters);
    zpic::freeBitmap(layer);
    EXPECT_EQ(entries(), (std::vector<std::string>{"w.psb"}));
}

TEST_F(PictureLayer, ExifDirectoriesAppendedToATiffPage)
{
    // Two pages; EXIF is added to the second without disturbing the chain or the pixels.
    zpic::MultiPictureFile* file = nullptr;
    ASSERT_EQ(zpic::fileCreate(&file, path("p.tif"), 2, params("tiff")), zpic::Ok);
    zpic::Bitmap* first = rgb(9, 5);
    zpic::Bitmap* second = rgb(7, 3);
    const zpic::ExifBlock none;
    zpic::ExifBlock* exif = zpic::copyExif(&none);
    exif->bigEndian = 1;  // converted to the file's byte order on the way
    zpic::setExifText(exif, zpic::ExifDirImage, 0x010F, "Acme");
    zpic::setExifText(exif, zpic::ExifDirImage, 0x0100, "ignored: the page has its own width");
    zpic::setExifRational(exif, zpic::ExifDirPhoto, 0x920A, 35, 2);
    zpic::setExifText(exif, zpic::ExifDirGps, 0x0001, "N");
    zpic::setExifText(exif, zpic::ExifDirInterop, 0x0001, "R98");
    ASSERT_TRUE(zpic::bitmapSetExif(second, exif));
    ASSERT_EQ(zpic::fileAddPicture(file, first), zpic::Ok);
    ASSERT_EQ(zpic::fileAddPicture(file, second), zpic::Ok);
    ASSERT_EQ(zpic::fileClose(file), zpic::Ok);

    zpic::LoadParams load;
    zpic::getDefaultLoadParams(load);
    load.pictureIndex = 1;
    zpic::FileInformation info;
    zpic::Bitmap* back = nullptr;
    ASSERT_EQ(zpic::loadBitmap(path("p.tif"), &back, load, &info), zpic::Ok);
    EXPECT_EQ(info.pictureCount, 2);
    ASSERT_EQ(back->width, 7);
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(std::memcmp(back->data + y * back->bytesPerLine, second->data + y * second->bytesPerLine, 21), 0);
    zpic::freeBitmap(back);

    // exiv2 reads the first page's directory; put the block there too and read it back.
    ASSERT_TRUE(zpic::appendTiffExif(path("p.tif"), 0, *exif));
    zpic::PictureBlocks* blocks = zpic::readFileBlocks(path("p.tif"));
    ASSERT_NE(blocks, nullptr);
    ASSERT_NE(blocks->exif, nullptr);
    const zpic::ExifEntry* make = zpic::findExifEntry(blocks->exif, zpic::ExifDirImage, 0x010F);
    ASSERT_NE(make, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(make->data)), "Acme");
    const zpic::ExifEntry* focal = zpic::findExifEntry(blocks->exif, zpic::ExifDirPhoto, 0x920A);
    ASSERT_NE(focal, nullptr);
    const std::vector<uint8_t> rational = zpic::exifEntryBytes(*focal);
    ASSERT_EQ(rational.size(), 8u);
    EXPECT_EQ(rational[0], 35);  // little-endian, as read blocks are
    EXPECT_EQ(rational[4], 2);
    EXPECT_NE(zpic::findExifEntry(blocks->exif, zpic::ExifDirGps, 0x0001), nullptr);
    EXPECT_NE(zpic::findExifEntry(blocks->exif, zpic::ExifDirInterop, 0x0001), nullptr);
    delete blocks;
    ASSERT_EQ(zpic::loadBitmap(path("p.tif"), &back, load, &info), zpic::Ok);
    EXPECT_EQ(info.pictureCount, 2);
    zpic::freeBitmap(back);

    zpic::freeExif(exif);
    zpic::freeBitmap(first);
    zpic::freeBitmap(second);
    EXPECT_FALSE(zpic::appendTiffExif(path("missing.tif"), 0, none));
    EXPECT_FALSE(zpic::appendTiffExif(path("p.tif"), 5, none));
}

TEST_F(PictureLayer, ColourDepthFromAPalette)
{
    zpic::Bitmap* b = zpic::allocBitmap();
    b->type = zpic::LayoutPalette;
    b->width = 3;
    b->height = 1;
    b->bitsPerComponent = 8;
    b->componentsPerPixel = 1;
    b->bytesPerPixel = 1;
    b->bytesPerLine = 4;
    b->data = static_cast<uint8_t*>(zpic::allocMemory(4));
    b->colorMap = static_cast<uint8_t*>(zpic::allocMemory(zpic::kColorMapBytes));
    std::memset(b->colorMap, 0, zpic::kColorMapBytes);
    const uint8_t idx[3] = {0, 2, 1};
    std::memcpy(b->data, idx, 3);
    const uint8_t map[12] = {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0};
    std::memcpy(b->colorMap, map, 12);
    ASSERT_EQ(zpic::changeColorDepth(b, zpic::DepthToRGB, 0, true), zpic::Ok);
    EXPECT_EQ(b->type, zpic::LayoutRGB);
    EXPECT_EQ(b->colorMap, nullptr);
    const uint8_t expected[9] = {10, 20, 30, 70, 80, 90, 40, 50, 60};
    EXPECT_EQ(std::memcmp(b->data, expected, 9), 0);
    EXPECT_EQ(zpic::changeColorDepth(b, 42, 0, true), zpic::ErrBadParameters);
    zpic::freeBitmap(b);
}

TEST(PictureLayerBlocks, BitmapAccessorsCopy)
{
    zpic::Bitmap* b = zpic::allocBitmap();
    EXPECT_FALSE(zpic::bitmapHasExif(b));
    const zpic::ExifBlock none;
    zpic::ExifBlock* exif = zpic::copyExif(&none);
    zpic::setExifText(exif, zpic::ExifDirImage, 0x0110, "Model");
    ASSERT_TRUE(zpic::bitmapSetExif(b, exif));
    zpic::ExifBlock* got = zpic::bitmapGetExif(b);
    ASSERT_NE(got, nullptr);
    EXPECT_NE(got, exif);
    EXPECT_NE(got->first->data, exif->first->data);
    zpic::freeExif(got);
    zpic::freeExif(exif);
    ASSERT_TRUE(zpic::bitmapSetExif(b, nullptr));
    EXPECT_FALSE(zpic::bitmapHasExif(b));
    ASSERT_TRUE(zpic::bitmapSetName(b, "layer one"));
    EXPECT_STREQ(b->name, "layer one");
    uint8_t* icc = static_cast<uint8_t*>(zpic::allocMemory(3));
    ASSERT_TRUE(zpic::bitmapSetIccProfile(b, icc, 3));
    EXPECT_TRUE(zpic::bitmapHasIccProfile(b));
    zpic::Bitmap* other = zpic::allocBitmap();
    ASSERT_TRUE(zpic::bitmapCopyIccProfile(b, other));
    EXPECT_NE(zpic::bitmapBlocks(other)->icc->data, icc);
    EXPECT_EQ(zpic::bitmapBlocks(other)->icc->length, 3u);
    zpic::freeBitmap(other);
    zpic::freeBitmap(b);
}

namespace {

TEST_F(PictureLayer, TiledFilesAreReadAndDescribedFromTheirHeader)
{
    // A 70 x 50 picture in 16 x 16 tiles (the last row and column of tiles are partial).
    const std::string tiledPath = path("tiled.tif");
    {
        TIFF* tif = TIFFOpen(tiledPath.c_str(), "w");
        ASSERT_TRUE(tif);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(70));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(50));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, uint32_t(16));
        TIFFSetField(tif, TIFFTAG_TILELENGTH, uint32_t(16));
        std::vector<uint8_t> tile(16 * 16 * 3);
        for (int ty = 0; ty < 50; ty += 16)
            for (int tx = 0; tx < 70; tx += 16) {
                std::fill(tile.begin(), tile.end(), uint8_t(0));
                for (int y = ty; y < std::min(ty + 16, 50); ++y)
                    for (int x = tx * 3; x < std::min(tx + 16, 70) * 3; ++x)
                        tile[std::size_t((y - ty) * 16 * 3 + (x - tx * 3))] = uint8_t(x * 3 + y * 11);
                ASSERT_GE(TIFFWriteTile(tif, tile.data(), uint32_t(tx), uint32_t(ty), 0, 0), 0);
            }
        TIFFClose(tif);
    }
    const uint64_t decodes = zpic::pixelDecodeCount();
    zpic::FileInformation info;
    ASSERT_EQ(zpic::getFileInformation(tiledPath, &info), zpic::Ok);
    EXPECT_EQ(zpic::pixelDecodeCount(), decodes);
    EXPECT_EQ(info.description, "TIFF tiled");
    EXPECT_EQ(info.colorModel, zpic::ColorModelRGB);
    EXPECT_EQ(info.width, 70);
    EXPECT_EQ(info.components, 3);

    zpic::LoadParams load;
    zpic::getDefaultLoadParams(load);
    zpic::Bitmap* b = nullptr;
    ASSERT_EQ(zpic::loadBitmap(tiledPath, &b, load, nullptr), zpic::Ok);
    EXPECT_EQ(zpic::pixelDecodeCount(), decodes + 1);
    zpic::Bitmap* expected = rgb(70, 50);
    for (int y = 0; y < 50; ++y)
        EXPECT_EQ(0, std::memcmp(b->data + y * b->bytesPerLine, expected->data + y * expected->bytesPerLine, 70 * 3)) << y;
    zpic::freeBitmap(b);
    zpic::freeBitmap(expected);

    zpic::Bitmap* strips = rgb(8, 4);
    ASSERT_EQ(zpic::saveBitmap(path("strips.tif"), strips, params("tiff")), zpic::Ok);
    zpic::freeBitmap(strips);
    ASSERT_EQ(zpic::getFileInformation(path("strips.tif"), &info), zpic::Ok);
    EXPECT_EQ(info.description, "TIFF");
    EXPECT_EQ(zpic::getFileInformation(path("none.tif"), &info), zpic::ErrFileOpen);

    EXPECT_TRUE(zpic::hasGoodExtension(".jpg"));
    EXPECT_TRUE(zpic::hasGoodExtension(".TIF"));
    EXPECT_FALSE(zpic::hasGoodExtension(".txt"));
    EXPECT_FALSE(zpic::hasGoodExtension("jpg"));
}

TEST(PictureLayerExifTexts, ValueTextsOfTheTypedValues)
{
    const zpic::ExifBlock none;
    zpic::ExifBlock* exif = zpic::copyExif(&none);
    zpic::setExifText(exif, zpic::ExifDirImage, 0x010F, "Vexan");
    zpic::setExifRational(exif, zpic::ExifDirPhoto, 0x829A, 1, 250);   // exposure time
    zpic::setExifRational(exif, zpic::ExifDirPhoto, 0x829D, 28, 10);   // F number
    zpic::setExifRational(exif, zpic::ExifDirPhoto, 0x920A, 45, 10);   // focal length
    const std::vector<zpic::ExifTextEntry> list = zpic::exifTextList(exif);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].flag, zpic::ExifListImage);
    EXPECT_EQ(list[0].name, "Make");
    EXPECT_EQ(list[0].value, "Vexan");
    EXPECT_EQ(list[1].flag, zpic::ExifListPhoto);
    EXPECT_EQ(list[1].tag, 0x829Au);
    EXPECT_EQ(list[1].value, "1/250");
    EXPECT_EQ(list[2].value, "2.8");
    EXPECT_EQ(list[3].value, "4.5");
    zpic::freeExif(exif);

    // Shorts, and GPS degrees, minutes and seconds, one little-endian entry at a time.
    const auto text = [](int32_t directory, uint16_t tag, uint16_t format, std::vector<uint8_t> bytes, int count) {
        zpic::ExifEntry entry;
        entry.directory = directory;
        entry.tag = tag;
        entry.format = format;
        entry.count = count;
        entry.dataLength = int32_t(bytes.size());
        entry.data = bytes.data();
        return zpic::exifCanonicalText(entry, false);
    };
    EXPECT_EQ(text(zpic::ExifDirImage, 0x0112, zpic::ExifShort, {6, 0}, 1), "right-top (6)");
    EXPECT_EQ(text(zpic::ExifDirPhoto, 0xA210, zpic::ExifShort, {2, 0}, 1), "Inch");
    EXPECT_EQ(text(zpic::ExifDirPhoto, 0xA210, zpic::ExifShort, {3, 0}, 1), "cm");
    EXPECT_EQ(text(zpic::ExifDirPhoto, 0x8827, zpic::ExifShort, {200, 0, 100, 0}, 2), "200 100");
    const std::vector<uint8_t> dms = {48, 0, 0, 0, 1, 0, 0, 0, 51, 0, 0, 0, 1, 0, 0, 0, 0x60, 0x09, 0, 0, 100, 0, 0, 0};
    EXPECT_EQ(text(zpic::ExifDirGps, 2, zpic::ExifRational, dms, 3), "48\xC2\xB0 51' 24.00\"");
    EXPECT_EQ(text(zpic::ExifDirGps, 17, zpic::ExifRational, {0xD2, 0x04, 0, 0, 10, 0, 0, 0}, 1), "1234/10");
    EXPECT_EQ(text(zpic::ExifDirPhoto, 0x9204, zpic::ExifSRational, {0xFE, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0}, 1), "-2/3");
}

} // namespace

// A source's XMP packet travels with the picture as it came, even one exiv2's parser refuses
// (a property given twice, as camera software writes): the picture is still written.
TEST_F(PictureLayer, XmpPacketsAreCarriedUnparsed)
{
    zpic::Bitmap* bitmap = rgb(16, 8);
    uint8_t* data = nullptr;
    std::size_t size = 0;
    ASSERT_EQ(zpic::saveBitmapIntoMemory(&data, &size, bitmap, params("jpeg")), zpic::Ok);
    zpic::freeBitmap(bitmap);
    const std::string packet =
        "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description xmlns:exif='http://ns.adobe.com/exif/1.0/'>"
        "<exif:Make>Acme</exif:Make><exif:Make>Acme</exif:Make>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end='r'?>";
    for (const bool twice : {true, false}) {
        SCOPED_TRACE(twice);
        const std::string text =
            twice ? packet : std::string(packet).replace(packet.find("<exif:Make>Acme</exif:Make>"), 27, "");
        std::vector<unsigned char> encoded(data, data + size);
        zpic::PictureBlocks blocks;
        zpic::ByteBlock source;
        source.length = uint32_t(text.size());
        source.data = reinterpret_cast<uint8_t*>(const_cast<char*>(text.data()));
        blocks.xmp = zpic::copyByteBlock(&source);
        ASSERT_TRUE(zpic::writeMemoryBlocks(encoded, "jpeg", blocks, false));
        EXPECT_NE(std::string(encoded.begin(), encoded.end()).find(text), std::string::npos);
        std::ofstream(path("x.jpg"), std::ios::binary)
            .write(reinterpret_cast<const char*>(encoded.data()), std::streamsize(encoded.size()));
        zpic::PictureBlocks* back = zpic::readFileBlocks(path("x.jpg"));
        ASSERT_NE(back, nullptr);
        ASSERT_NE(back->xmp, nullptr);
        // Read back, a packet exiv2 can parse comes out re-serialised; its property is there.
        EXPECT_NE(std::string(reinterpret_cast<const char*>(back->xmp->data), back->xmp->length).find("Acme"),
                  std::string::npos);
        delete back;
    }
    zpic::freeMemory(data);
}

namespace {

// The samples of a binary PPM (P6, maxval 255) that ImageMagick writes.
std::vector<uint8_t> ppmSamples(const std::string& file, int& width, int& height)
{
    const std::vector<uint8_t> bytes = fileBytes(file);
    std::size_t at = 0;
    int fields[3] = {0, 0, 0};
    auto skip = [&] {
        while (at < bytes.size() && (std::isspace(bytes[at]) || bytes[at] == '#')) {
            if (bytes[at] == '#')
                while (at < bytes.size() && bytes[at] != '\n')
                    ++at;
            else
                ++at;
        }
    };
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '6')
        return {};
    at = 2;
    for (int& f : fields) {
        skip();
        while (at < bytes.size() && std::isdigit(bytes[at]))
            f = f * 10 + (bytes[at++] - '0');
    }
    ++at;
    width = fields[0];
    height = fields[1];
    if (fields[2] != 255 || bytes.size() < at + std::size_t(width) * std::size_t(height) * 3)
        return {};
    return std::vector<uint8_t>(bytes.begin() + std::ptrdiff_t(at), bytes.end());
}

} // namespace

// A CMYK JPEG (as print workflows and Photoshop save them) reads whole through the load, the
// thumbnail (it has no EXIF preview: the whole picture) and the memory load, as ImageMagick
// converts it to RGB.
TEST_F(PictureLayer, CmykJpegsReadWholeThroughEveryEntry)
{
    const std::string cmyk = path("cmyk.jpg"), reference = path("reference.ppm");
    ASSERT_EQ(std::system(("convert -size 64x48 gradient:orange-navy -colorspace CMYK -quality 95 '" + cmyk + "' && convert '"
                           + cmyk + "' -colorspace sRGB -depth 8 '" + reference + "'")
                              .c_str()),
              0);
    int width = 0, height = 0;
    const std::vector<uint8_t> expected = ppmSamples(reference, width, height);
    ASSERT_EQ(width, 64);
    ASSERT_EQ(height, 48);
    const std::vector<uint8_t> bytes = fileBytes(cmyk);
    for (int entry = 0; entry < 3; ++entry) {
        const char* names[] = {"load", "thumbnail", "memory load"};
        SCOPED_TRACE(names[entry]);
        zpic::LoadParams load;
        zpic::getDefaultLoadParams(load);
        zpic::Bitmap* b = nullptr;
        const int result = entry == 0   ? zpic::loadBitmap(cmyk, &b, load, nullptr)
                           : entry == 1 ? zpic::loadThumbnail(cmyk, &b, load, nullptr)
                                        : zpic::loadBitmapFromMemory(bytes.data(), bytes.size(), &b, load, nullptr);
        ASSERT_EQ(result, zpic::Ok) << zpic::lastFailureReason();
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->width, 64);
        ASSERT_EQ(b->height, 48);
        ASSERT_EQ(b->componentsPerPixel, 3);
        int worst = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64 * 3; ++x)
                worst = std::max(worst, std::abs(int(b->data[y * b->bytesPerLine + uint32_t(x)]) - int(expected[std::size_t(y * 64 * 3 + x)])));
        EXPECT_LE(worst, 2);
        zpic::freeBitmap(b);
    }
}

// A PNM sample above the largest value its header declares contradicts the file: the loads
// refuse it with the reason (its reader would make a picture of its brightest value alone).
// Samples within the value load as what they stand for.
TEST_F(PictureLayer, PnmSamplesAboveTheirLargestValueAreRefused)
{
    auto pnm = [](const std::string& header, const std::vector<uint8_t>& samples) {
        std::vector<uint8_t> b(header.begin(), header.end());
        b.insert(b.end(), samples.begin(), samples.end());
        return b;
    };
    auto text = [](const std::string& all) { return std::vector<uint8_t>(all.begin(), all.end()); };
    std::vector<uint8_t> ramp(16);
    for (int i = 0; i < 16; ++i)
        ramp[std::size_t(i)] = uint8_t(i * 17);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* reason;  // null: loads, with `grey` as its first four samples
        std::vector<int> grey;
    } cases[] = {
        {"binary grey of 1 over 0..255", pnm("P5\n4 4\n1\n", ramp),
         "the picture's sample 1 is 17, above the largest value its header declares (1)", {}},
        {"binary colour of 100", pnm("P6\n2 1\n100\n", {0, 50, 100, 100, 101, 0}),
         "the picture's sample 4 is 101, above the largest value its header declares (100)", {}},
        {"binary grey of 1000 in two bytes", pnm("P5\n2 1\n1000\n", {0x03, 0xe8, 0x03, 0xe9}),
         "the picture's sample 1 is 1001, above the largest value its header declares (1000)", {}},
        {"text grey of 15", text("P2\n2 2\n15\n0 15\n16 3\n"),
         "the picture's sample 2 is 16, above the largest value its header declares (15)", {}},
        {"binary grey of 1 over 0 and 1", pnm("P5\n4 1\n1\n", {0, 1, 1, 0}), nullptr, {0, 255, 255, 0}},
        {"text grey of 15 within it", text("P2\n4 1\n15\n0 15 5 10\n"), nullptr, {0, 255, 85, 170}},
        {"binary grey of 255", pnm("P5\n4 4\n255\n", ramp), nullptr, {0, 17, 34, 51}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(path("p.pgm"), c.bytes);
        for (int entry = 0; entry < 2; ++entry) {
            SCOPED_TRACE(entry == 0 ? "load" : "memory load");
            zpic::LoadParams load;
            zpic::getDefaultLoadParams(load);
            zpic::Bitmap* b = nullptr;
            const int result = entry == 0 ? zpic::loadBitmap(path("p.pgm"), &b, load, nullptr)
                                          : zpic::loadBitmapFromMemory(c.bytes.data(), c.bytes.size(), &b, load, nullptr);
            if (c.reason) {
                EXPECT_EQ(result, zpic::ErrFileRead);
                EXPECT_EQ(zpic::lastFailureReason(), c.reason);
                EXPECT_EQ(b, nullptr);
                continue;
            }
            ASSERT_EQ(result, zpic::Ok) << zpic::lastFailureReason();
            ASSERT_NE(b, nullptr);
            for (std::size_t i = 0; i < c.grey.size(); ++i)
                EXPECT_EQ(int(b->data[i * b->bytesPerPixel]), c.grey[i]) << i;
            zpic::freeBitmap(b);
        }
    }
}

namespace {

// A little-endian number of n bytes at `at` (0 past the end).
std::size_t readLE(const std::vector<uint8_t>& b, std::size_t at, int n)
{
    std::size_t v = 0;
    if (at + std::size_t(n) > b.size())
        return 0;
    for (int i = 0; i < n; ++i)
        v |= std::size_t(b[at + std::size_t(i)]) << (8 * i);
    return v;
}

} // namespace

// A JPEG-in-TIFF marked as old-style JPEG (one changed byte of a damaged file) goes through
// the reader that libtiff converts for, which names no cause: the refusal says libtiff's, as its
// own tool tiff2rgba prints it.
TEST_F(PictureLayer, TiffsConvertedByLibtiffAreRefusedWithItsReason)
{
    const std::string good = path("good.tif"), marked = path("old-jpeg.tif");
    ASSERT_EQ(std::system(("convert -size 48x48 gradient:orange-navy -define tiff:rows-per-strip=8 -compress JPEG '" + good + "'")
                              .c_str()),
              0);
    std::vector<uint8_t> bytes = fileBytes(good);
    ASSERT_GE(bytes.size(), 8u);
    ASSERT_EQ(bytes[0], 'I');
    const std::size_t directory = readLE(bytes, 4, 4);
    const std::size_t entries = readLE(bytes, directory, 2);
    bool found = false;
    for (std::size_t e = 0; e < entries; ++e) {
        const std::size_t at = directory + 2 + 12 * e;
        if (readLE(bytes, at, 2) == 259) {  // compression: new-style JPEG (7) becomes old-style (6)
            ASSERT_EQ(readLE(bytes, at + 8, 2), 7u);
            bytes[at + 8] = 6;
            found = true;
        }
    }
    ASSERT_TRUE(found);
    writeBytes(marked, bytes);

    // libtiff's error as its own tool tells it: the last line that is no warning, without the
    // name of the function and the stop.
    const std::string told = path("told.txt");
    ASSERT_NE(std::system(("tiff2rgba '" + marked + "' '" + path("out.tif") + "' 2> '" + told + "'").c_str()), 0);
    std::string error;
    {
        const std::vector<uint8_t> text = fileBytes(told);
        std::string line;
        for (const uint8_t c : text) {
            if (c != '\n') {
                line += char(c);
                continue;
            }
            if (line.find("Warning") == std::string::npos && !line.empty())
                error = line;
            line.clear();
        }
    }
    ASSERT_NE(error.find(": "), std::string::npos) << error;
    error = error.substr(error.find(": ") + 2);
    while (!error.empty() && error.back() == '.')
        error.pop_back();
    ASSERT_FALSE(error.empty());

    for (int entry = 0; entry < 3; ++entry) {
        const char* names[] = {"load", "thumbnail", "memory load"};
        SCOPED_TRACE(names[entry]);
        zpic::LoadParams load;
        zpic::getDefaultLoadParams(load);
        zpic::Bitmap* b = nullptr;
        const int result = entry == 0   ? zpic::loadBitmap(marked, &b, load, nullptr)
                           : entry == 1 ? zpic::loadThumbnail(marked, &b, load, nullptr)
                                        : zpic::loadBitmapFromMemory(bytes.data(), bytes.size(), &b, load, nullptr);
        EXPECT_EQ(result, zpic::ErrFileRead);
        EXPECT_EQ(b, nullptr);
        EXPECT_EQ(zpic::lastFailureReason(), "its rows 1 to 48 cannot be decoded (" + error + ")");
    }
}

namespace {

// The standard error of this process, kept in a file while the object lives.
class StandardErrorKept
{
public:
    explicit StandardErrorKept(const std::string& file) : m_file(file)
    {
        std::fflush(stderr);
        m_saved = ::dup(2);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    // What was written meanwhile; the standard error is its own again.
    std::string finish()
    {
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        const std::vector<uint8_t> bytes = fileBytes(m_file);
        return std::string(bytes.begin(), bytes.end());
    }

private:
    std::string m_file;
    int m_saved = -1;
};

// The PNG's bytes with the checksum of the chunk starting at `at` mended.
void mendChunk(std::vector<uint8_t>& png, std::size_t at)
{
    const std::size_t length = (std::size_t(png[at]) << 24) | (std::size_t(png[at + 1]) << 16)
                               | (std::size_t(png[at + 2]) << 8) | png[at + 3];
    uint32_t crc = 0xffffffffu;
    for (std::size_t i = at + 4; i < at + 8 + length; ++i) {
        crc ^= png[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xffffffffu;
    for (int i = 0; i < 4; ++i)
        png[at + 8 + length + std::size_t(i)] = uint8_t(crc >> (24 - 8 * i));
}

std::size_t chunkAt(const std::vector<uint8_t>& png, const char* name)
{
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const std::size_t length = (std::size_t(png[at]) << 24) | (std::size_t(png[at + 1]) << 16)
                                   | (std::size_t(png[at + 2]) << 8) | png[at + 3];
        if (std::memcmp(&png[at + 4], name, 4) == 0)
            return at;
        at += 12 + length;
    }
    return 0;
}

} // namespace

// Damaged PNGs (a checksum that does not match, picture data that does not inflate, a row of a
// filter type PNG does not have, data that ends early) are refused by the loads with the reason
// and nothing on the standard error: libpng's reader would write its own error there, where a
// user of the window sees it beside the message box. Good ones, interlaced too, still read as
// ImageMagick reads them.
TEST_F(PictureLayer, DamagedPngsAreRefusedWithoutWordsOnTheStandardError)
{
    const std::string plain = path("plain.png"), interlaced = path("interlaced.png"), stored = path("stored.png");
    ASSERT_EQ(std::system(("convert -size 37x29 gradient:orange-navy -depth 8 '" + plain + "' && convert '" + plain
                           + "' -interlace PNG '" + interlaced + "' && convert '" + plain
                           + "' -define png:compression-level=0 -define png:compression-filter=0 '" + stored + "'")
                              .c_str()),
              0);
    const std::vector<uint8_t> good = fileBytes(plain), goodStored = fileBytes(stored);
    const std::size_t data = chunkAt(good, "IDAT"), storedData = chunkAt(goodStored, "IDAT");
    ASSERT_GT(data, 0u);
    ASSERT_GT(storedData, 0u);

    std::vector<uint8_t> checksum = good;
    checksum[data + 8 + 10] ^= 0x5a;
    std::vector<uint8_t> inflate = checksum;
    mendChunk(inflate, data);
    // The stored (uncompressed) deflate block holds the first row's filter byte right after the
    // zlib header (2 bytes) and the block's header (5 bytes).
    std::vector<uint8_t> filter = goodStored;
    ASSERT_EQ(filter[storedData + 8 + 7], 0);
    filter[storedData + 8 + 7] = 9;
    mendChunk(filter, storedData);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string reason;  // empty: it loads
    } cases[] = {
        {"checksum", checksum, "its chunk \"IDAT\" is damaged (its checksum does not match)"},
        {"inflate", inflate, ""},  // zlib's words, as libpng tells them: below
        {"filter", filter, "its row 1 has the filter type 9, which PNG does not have"},
        {"cut", std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(data + 8 + 20)),
         "its chunk \"IDAT\" runs past the end of the file"},
        {"plain", good, ""},
        {"interlaced", fileBytes(interlaced), ""},
        {"stored", goodStored, ""},
    };
    // What libpng says of the data that does not inflate: OpenImageIO's tool prints it.
    writeBytes(path("inflate.png"), inflate);
    const std::string told = path("told.txt");
    std::system(("oiiotool '" + path("inflate.png") + "' -o '" + path("out.tif") + "' > '" + told + "' 2>&1").c_str());
    const std::vector<uint8_t> toldBytes = fileBytes(told);
    const std::string toldText(toldBytes.begin(), toldBytes.end());
    const std::size_t mark = toldText.find("libpng error: IDAT: ");
    ASSERT_NE(mark, std::string::npos) << toldText;
    const std::string zlibWords = toldText.substr(mark + 20, toldText.find('\n', mark) - mark - 20);
    cases[1].reason = "its picture data is damaged (" + zlibWords + ")";

    int width = 0, height = 0;
    ASSERT_EQ(std::system(("convert '" + plain + "' -depth 8 '" + path("reference.ppm") + "'").c_str()), 0);
    const std::vector<uint8_t> expected = ppmSamples(path("reference.ppm"), width, height);
    ASSERT_EQ(width, 37);
    ASSERT_EQ(height, 29);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = path(std::string(c.what) + ".png");
        writeBytes(file, c.bytes);
        for (int entry = 0; entry < 3; ++entry) {
            const char* names[] = {"load", "thumbnail", "memory load"};
            SCOPED_TRACE(names[entry]);
            zpic::LoadParams load;
            zpic::getDefaultLoadParams(load);
            zpic::Bitmap* b = nullptr;
            StandardErrorKept kept(path("stderr.txt"));
            const int result = entry == 0   ? zpic::loadBitmap(file, &b, load, nullptr)
                               : entry == 1 ? zpic::loadThumbnail(file, &b, load, nullptr)
                                            : zpic::loadBitmapFromMemory(c.bytes.data(), c.bytes.size(), &b, load, nullptr);
            const std::string written = kept.finish();
            EXPECT_EQ(written, "");
            if (!c.reason.empty()) {
                EXPECT_EQ(result, zpic::ErrFileRead);
                EXPECT_EQ(zpic::lastFailureReason(), c.reason);
                EXPECT_EQ(b, nullptr);
                continue;
            }
            ASSERT_EQ(result, zpic::Ok) << zpic::lastFailureReason();
            ASSERT_NE(b, nullptr);
            ASSERT_EQ(b->width, 37);
            ASSERT_EQ(b->height, 29);
            ASSERT_EQ(b->componentsPerPixel, 3);
            int worst = 0;
            for (int y = 0; y < 29; ++y)
                for (int x = 0; x < 37 * 3; ++x)
                    worst = std::max(worst, std::abs(int(b->data[y * b->bytesPerLine + uint32_t(x)]) - int(expected[std::size_t(y * 37 * 3 + x)])));
            EXPECT_EQ(worst, 0);
            zpic::freeBitmap(b);
        }
    }
}
