// TIFF pictures of every layout the layer reads load with their pixels through every load; TIFF
// headers that contradict themselves or their file, and JPEGs whose decoding cannot be held,
// are refused with the reason before a decoder starts, never by hanging or taking gigabytes.
// Every case runs in a child process of its own, with a bound on its address space and a time
// after which it is ended.

#include "PictureTestBytes.h"
#include "ZPicFiles.h"
#include "ZPicMetadata.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using zpictest::fileBytes;
using zpictest::writeBytes;

constexpr int kWidth = 61, kHeight = 37;  // strips of 8 rows: the last one of 5
constexpr uint32_t kHuge = 2147483647u;

// The size of this process's address space, from /proc/self/statm.
uint64_t addressSpace()
{
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    return pages * uint64_t(::sysconf(_SC_PAGESIZE));
}

// Runs `run` in a child process whose address space may grow by 1.5 GiB (and a thread's stack
// a core), ended after 60 s: "" when all went well, else what went wrong or how the child
// ended. The OpenImageIO module is loaded before (PictureTiff::SetUp), as the program has it.
std::string inChild(const std::function<std::string()>& run)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe";
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return "no child";
    if (pid == 0) {
        ::close(fds[0]);
        std::signal(SIGALRM, SIG_DFL);
        ::alarm(60);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // One malloc arena or two: each thread's own would reserve 64 MiB of address space.
        ::mallopt(M_ARENA_MAX, 2);
        const uint64_t allowance = (uint64_t(3) << 29) + (uint64_t(16) << 20) * std::max(1u, std::thread::hardware_concurrency());
        const rlimit limit{rlim_t(addressSpace() + allowance), rlim_t(addressSpace() + allowance)};
        ::setrlimit(RLIMIT_AS, &limit);
#endif
        std::string verdict;
        try {
            verdict = run();
        } catch (const std::exception& e) {
            verdict = std::string("an exception went through: ") + e.what();
        }
        verdict = "verdict:" + verdict;
        const bool written = ::write(fds[1], verdict.data(), verdict.size()) == ssize_t(verdict.size());
        std::_Exit(written ? 0 : 2);
    }
    ::close(fds[1]);
    const std::string received = zpictest::readToEnd(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (received.rfind("verdict:", 0) == 0)
        return received.substr(8);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        return "it did not end within 60 s";
    return WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                               : "exit status " + std::to_string(WEXITSTATUS(status));
}

// The test picture's sample c of pixel (x, y), smooth enough for JPEG to keep it close.
uint8_t sampleAt(int x, int y, int c)
{
    return uint8_t(40 + 3 * x + 2 * y + 50 * c);
}

// How a test TIFF is written by libtiff.
struct TiffKind
{
    const char* what;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint32_t rowsPerStrip = 8;  // 0: the picture's height
    uint32_t tile = 0;          // tiles of tile x tile pixels
    int bits = 8;               // 32: floating point
    int samples = 3;
    // Of another sample type and colour model than unsigned (or 32-bit float) grey or RGB: the
    // sample format (signed integers, 16-bit halves) and photometric interpretation (CMYK), 0 for
    // those defaults; an extra sample beyond the colour's is alpha. The height, if not kHeight.
    uint16_t format = 0;
    uint16_t photometric = 0;
    int height = 0;
};

// The 16-bit half of a float that one holds exactly (a whole number of 1/64 in [-4, 4)).
uint16_t halfOf(float f)
{
    if (f == 0.0f)
        return 0;
    uint32_t b;
    std::memcpy(&b, &f, 4);
    const uint32_t sign = (b >> 16) & 0x8000u, exponent = (b >> 23) & 0xFFu, mantissa = b & 0x7FFFFFu;
    return uint16_t(sign | ((exponent - 127 + 15) << 10) | (mantissa >> 13));
}

bool writeTiff(const std::string& path, const TiffKind& k)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(kWidth));
    const int height = k.height ? k.height : kHeight;
    const uint16_t format = k.format ? k.format : uint16_t(k.bits == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    const uint16_t photometric = k.photometric ? k.photometric
                                               : uint16_t(k.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    const int colours = photometric == PHOTOMETRIC_SEPARATED              ? 4
                        : photometric == PHOTOMETRIC_MINISBLACK ? 1
                                                                : 3;
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(k.bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(k.samples));
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, format);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, k.planar);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, k.compression);
    if (photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, uint16_t(1), uint16_t(1));
    if (k.samples == colours + 1) {
        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    }
    if (k.compression == COMPRESSION_JPEG)
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
    if (k.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, k.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, k.tile);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, k.rowsPerStrip ? k.rowsPerStrip : uint32_t(height));
    }
    const int sampleBytes = k.bits / 8;
    const int planes = k.planar == PLANARCONFIG_SEPARATE ? k.samples : 1;
    const int perPixel = k.planar == PLANARCONFIG_SEPARATE ? 1 : k.samples;
    auto put = [&](uint8_t* p, int x, int y, int c) {
        const uint8_t v = sampleAt(x, y, c);
        if (format == SAMPLEFORMAT_INT) {
            // Both signs, the largest magnitudes among them.
            const int8_t s8 = int8_t(v ^ 0x80);
            const int16_t s16 = int16_t(uint16_t(v * 257) ^ 0x8000u);
            if (k.bits == 8)
                std::memcpy(p, &s8, 1);
            else
                std::memcpy(p, &s16, 2);
        } else if (format == SAMPLEFORMAT_IEEEFP && k.bits == 16) {
            // Below 0 and above 1 too, and in the first column the least and the largest halves
            // (a subnormal one among them), minus 0, infinity and NaN.
            const uint16_t special[] = {0x0001, 0x03FF, 0x7BFF, 0x8000, 0xFC00, 0x7E00};
            const uint16_t h = x == 0 ? special[(y + c) % 6] : halfOf(float(v) / 64.0f - 1.0f);
            std::memcpy(p, &h, 2);
        } else if (k.bits == 8) {
            *p = v;
        } else if (k.bits == 16) {
            const uint16_t w = uint16_t(v * 257);
            std::memcpy(p, &w, 2);
        } else {
            const float f = float(v) / 255.0f;
            std::memcpy(p, &f, 4);
        }
    };
    bool ok = true;
    for (int plane = 0; plane < planes && ok; ++plane) {
        if (k.tile) {
            std::vector<uint8_t> tile(std::size_t(k.tile) * k.tile * perPixel * sampleBytes, 0);
            for (uint32_t ty = 0; ty < uint32_t(height) && ok; ty += k.tile)
                for (uint32_t tx = 0; tx < uint32_t(kWidth) && ok; tx += k.tile) {
                    for (uint32_t y = 0; y < k.tile; ++y)
                        for (uint32_t x = 0; x < k.tile; ++x)
                            for (int s = 0; s < perPixel; ++s)
                                put(&tile[((y * k.tile + x) * perPixel + s) * sampleBytes], int(tx + x), int(ty + y),
                                    planes > 1 ? plane : s);
                    ok = TIFFWriteTile(tif, tile.data(), tx, ty, 0, uint16_t(plane)) >= 0;
                }
        } else {
            std::vector<uint8_t> line(std::size_t(kWidth) * perPixel * sampleBytes);
            for (int y = 0; y < height && ok; ++y) {
                for (int x = 0; x < kWidth; ++x)
                    for (int s = 0; s < perPixel; ++s)
                        put(&line[(std::size_t(x) * perPixel + s) * sampleBytes], x, y, planes > 1 ? plane : s);
                ok = TIFFWriteScanline(tif, line.data(), uint32_t(y), uint16_t(plane)) >= 0;
            }
        }
    }
    TIFFClose(tif);
    return ok;
}

// Sets field `tag` of the first directory of a little-endian classic TIFF to one value of the
// given type (SHORT or LONG), or its first value when it holds several (the value stays where
// it lies); false when the file has no such field.
bool setField(std::vector<uint8_t>& f, uint16_t tag, uint32_t value, uint16_t type = 4)
{
    auto get = [&f](std::size_t at, int n) {
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = (v << 8) | f[at + std::size_t(i)];
        return v;
    };
    auto set = [&f](std::size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            f[at + std::size_t(i)] = uint8_t(v >> (8 * i));
    };
    const std::size_t ifd = get(4, 4);
    const uint32_t count = get(ifd, 2);
    for (uint32_t i = 0; i < count; ++i) {
        const std::size_t e = ifd + 2 + 12 * std::size_t(i);
        if (get(e, 2) != tag)
            continue;
        const uint32_t oldType = get(e + 2, 2), values = get(e + 4, 4);
        const int size = oldType == 3 ? 2 : 4;
        if (values * uint32_t(size) > 4) {
            set(get(e + 8, 4), value, size);  // the first of several values, as they are typed
            return true;
        }
        set(e + 2, type, 2);
        set(e + 4, 1, 4);
        set(e + 8, 0, 4);
        set(e + 8, value, type == 3 ? 2 : 4);
        return true;
    }
    return false;
}

// What a load gives: its result, its reason and the picture's samples (without padding).
struct Loaded
{
    int result = -1;
    std::string reason;
    int width = 0, height = 0, channels = 0, bits = 0;
    std::vector<uint8_t> samples;
};

enum class Read { Whole, LineByLine, Memory, Thumbnail };

Loaded load(const std::string& path, Read read, bool keepDepth)
{
    Loaded l;
    zpic::LoadParams params;
    zpic::getDefaultLoadParams(params);
    if (keepDepth)
        params.flags |= zpic::LoadKeepDepth;
    std::vector<uint8_t> lines;
    if (read == Read::LineByLine) {
        params.lineReceiver = [](int, int width, const uint8_t* line, const zpic::Bitmap* b, void* user) {
            auto& into = *static_cast<std::vector<uint8_t>*>(user);
            into.insert(into.end(), line, line + std::size_t(width) * b->bytesPerPixel);
            return int(zpic::Ok);
        };
        params.lineUser = &lines;
    }
    zpic::Bitmap* b = nullptr;
    const std::vector<uint8_t> bytes = read == Read::Memory ? fileBytes(path) : std::vector<uint8_t>();
    l.result = read == Read::Memory      ? zpic::loadBitmapFromMemory(bytes.data(), bytes.size(), &b, params, nullptr)
               : read == Read::Thumbnail ? zpic::loadThumbnail(path, &b, params, nullptr)
                                         : zpic::loadBitmap(path, &b, params, nullptr);
    l.reason = zpic::lastFailureReason();
    if (l.result == zpic::Ok && b) {
        l.width = b->width;
        l.height = b->height;
        l.channels = b->componentsPerPixel;
        l.bits = b->bitsPerComponent;
        if (read == Read::LineByLine) {
            l.samples = lines;
        } else {
            const std::size_t row = std::size_t(b->width) * b->bytesPerPixel;
            for (int y = 0; y < b->height; ++y)
                l.samples.insert(l.samples.end(), b->data + std::size_t(y) * b->bytesPerLine,
                                 b->data + std::size_t(y) * b->bytesPerLine + row);
        }
    }
    zpic::freeBitmap(b);
    return l;
}

// "" when the loaded picture holds the test picture's samples (within `tolerance` of them, as
// 8-bit samples), else what differs.
std::string differences(const Loaded& l, const TiffKind& k, int tolerance)
{
    if (l.result != zpic::Ok)
        return "refused (" + std::to_string(l.result) + ": " + l.reason + ")";
    if (l.width != kWidth || l.height != kHeight || l.channels != k.samples)
        return std::to_string(l.width) + " x " + std::to_string(l.height) + " x " + std::to_string(l.channels);
    const int sampleBytes = l.bits / 8;
    if (l.samples.size() != std::size_t(kWidth) * kHeight * k.samples * sampleBytes)
        return std::to_string(l.samples.size()) + " bytes";
    int worst = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < k.samples; ++c) {
                const uint8_t* p = &l.samples[((std::size_t(y) * kWidth + x) * k.samples + c) * sampleBytes];
                double v;
                if (l.bits == 8) {
                    v = *p;
                } else if (l.bits == 16) {
                    uint16_t w;
                    std::memcpy(&w, p, 2);
                    v = w / 257.0;
                } else {
                    float f;
                    std::memcpy(&f, p, 4);
                    v = f * 255.0;
                }
                worst = std::max(worst, int(std::lround(std::fabs(v - sampleAt(x, y, c)))));
            }
    return worst <= tolerance ? std::string() : "samples differ by up to " + std::to_string(worst);
}

class PictureTiff : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zpic::initLibrary();
        // Loads the OpenImageIO module (and lets its threads settle) before any child is forked.
        ASSERT_TRUE(zpic::hasGoodExtension(".tif"));
        m_dir = fs::temp_directory_path() / ("zpic-tiff-test-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        fs::remove_all(m_dir);
        zpic::exitLibrary();
    }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    fs::path m_dir;
};

} // namespace

// Every layout of every codec the layer reads loads with the picture's samples, whole, line by
// line and from memory, and as 16-bit or floating-point samples where the file keeps them:
// separate planes (one strip a plane, as ImageMagick writes them, or many), tiles, rows per
// strip beyond the picture's height (one strip, the largest value a field holds among them).
TEST_F(PictureTiff, EveryLayoutLoadsWithItsPixels)
{
    std::vector<TiffKind> kinds;
    const std::pair<uint16_t, const char*> codecs[] = {{COMPRESSION_NONE, "none"},
                                                        {COMPRESSION_LZW, "LZW"},
                                                        {COMPRESSION_ADOBE_DEFLATE, "deflate"},
                                                        {COMPRESSION_PACKBITS, "packed bits"},
                                                        {COMPRESSION_JPEG, "JPEG"}};
    std::vector<std::string> names;
    for (const auto& codec : codecs) {
        names.push_back(std::string(codec.second) + ", strips of 8 rows");
        names.push_back(std::string(codec.second) + ", separate planes of a strip each");
        names.push_back(std::string(codec.second) + ", separate planes of strips of 8 rows");
        names.push_back(std::string(codec.second) + ", tiles of 16 x 16");
        names.push_back(std::string(codec.second) + ", separate planes of tiles");
    }
    for (std::size_t i = 0; i < std::size(codecs); ++i) {
        TiffKind k;
        k.compression = codecs[i].first;
        k.what = names[5 * i].c_str();
        kinds.push_back(k);
        k.planar = PLANARCONFIG_SEPARATE;
        k.rowsPerStrip = 0;
        k.what = names[5 * i + 1].c_str();
        kinds.push_back(k);
        k.rowsPerStrip = 8;
        k.what = names[5 * i + 2].c_str();
        kinds.push_back(k);
        k.planar = PLANARCONFIG_CONTIG;
        k.tile = 16;
        k.what = names[5 * i + 3].c_str();
        kinds.push_back(k);
        k.planar = PLANARCONFIG_SEPARATE;
        k.what = names[5 * i + 4].c_str();
        kinds.push_back(k);
    }
    auto kind = [](const char* what, uint16_t compression, uint16_t planar, uint32_t rows, int bits, int samples) {
        TiffKind k;
        k.what = what;
        k.compression = compression;
        k.planar = planar;
        k.rowsPerStrip = rows;
        k.bits = bits;
        k.samples = samples;
        return k;
    };
    kinds.push_back(kind("16-bit LZW", COMPRESSION_LZW, PLANARCONFIG_CONTIG, 8, 16, 3));
    kinds.push_back(kind("16-bit LZW, separate planes", COMPRESSION_LZW, PLANARCONFIG_SEPARATE, 0, 16, 3));
    kinds.push_back(kind("float deflate", COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_CONTIG, 8, 32, 3));
    kinds.push_back(kind("float deflate, separate planes", COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_SEPARATE, 8, 32, 3));
    kinds.push_back(kind("RGBA LZW, separate planes", COMPRESSION_LZW, PLANARCONFIG_SEPARATE, 0, 8, 4));
    kinds.push_back(kind("grey deflate, separate planes", COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_SEPARATE, 8, 8, 1));
    // Rows per strip beyond the height: one strip, each written so and its field set after.
    struct Beyond
    {
        TiffKind kind;
        uint32_t rowsPerStrip;
    };
    const Beyond beyond[] = {
        {kind("LZW, 2147483647 rows per strip", COMPRESSION_LZW, PLANARCONFIG_CONTIG, 0, 8, 3), kHuge},
        {kind("deflate, 65535 rows per strip", COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_CONTIG, 0, 8, 3), 65535},
        {kind("packed bits, 2147483647 rows per strip", COMPRESSION_PACKBITS, PLANARCONFIG_CONTIG, 0, 8, 3), kHuge},
        {kind("JPEG, 2147483647 rows per strip", COMPRESSION_JPEG, PLANARCONFIG_CONTIG, 0, 8, 3), kHuge},
        {kind("LZW, separate planes, 2147483647 rows per strip", COMPRESSION_LZW, PLANARCONFIG_SEPARATE, 0, 8, 3), kHuge},
        {kind("16-bit none, 1000000 rows per strip", COMPRESSION_NONE, PLANARCONFIG_CONTIG, 0, 16, 3), 1000000},
    };
    const std::size_t written = kinds.size();
    for (const Beyond& b : beyond)
        kinds.push_back(b.kind);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const TiffKind& k = kinds[i];
        SCOPED_TRACE(k.what);
        const std::string file = path("kind-" + std::to_string(i) + ".tif");
        ASSERT_TRUE(writeTiff(file, k));
        if (i >= written) {
            std::vector<uint8_t> bytes = fileBytes(file);
            ASSERT_TRUE(setField(bytes, TIFFTAG_ROWSPERSTRIP, beyond[i - written].rowsPerStrip));
            writeBytes(file, bytes);
        }
        const int tolerance = k.compression == COMPRESSION_JPEG ? 6 : 0;
        const std::string verdict = inChild([&] {
            std::string what;
            const std::pair<Read, const char*> reads[] = {
                {Read::Whole, "whole"}, {Read::LineByLine, "line by line"}, {Read::Memory, "from memory"}};
            for (const auto& read : reads) {
                for (const bool keepDepth : {false, true}) {
                    if (keepDepth && k.bits == 8)
                        continue;
                    const std::string d = differences(load(file, read.first, keepDepth), k, tolerance);
                    if (!d.empty())
                        what += std::string(read.second) + (keepDepth ? " (its depth): " : ": ") + d + "; ";
                }
            }
            zpic::FileInformation info;
            if (zpic::getFileInformation(file, &info) != zpic::Ok || info.width != kWidth || info.height != kHeight)
                what += "header query: " + zpic::lastFailureReason();
            return what;
        });
        EXPECT_EQ(verdict, "");
    }
}

namespace {

// What the header query gives of a file, in words.
std::string headerOf(const std::string& file)
{
    zpic::FileInformation info;
    const int result = zpic::getFileInformation(file, &info);
    if (result != zpic::Ok)
        return "refused (" + std::to_string(result) + ": " + zpic::lastFailureReason() + ")";
    return std::to_string(info.width) + " x " + std::to_string(info.height) + ", " + std::to_string(info.components)
           + " components of " + std::to_string(info.bitsPerComponent) + " bits, colour model "
           + std::to_string(info.colorModel);
}

// "" when two loads gave the same, else what differs.
std::string loadDifferences(const Loaded& got, const Loaded& wanted)
{
    if (got.result != wanted.result)
        return "result " + std::to_string(got.result) + " (" + got.reason + ") where the interleaved picture gives "
               + std::to_string(wanted.result) + " (" + wanted.reason + ")";
    if (got.width != wanted.width || got.height != wanted.height || got.channels != wanted.channels
        || got.bits != wanted.bits)
        return std::to_string(got.width) + " x " + std::to_string(got.height) + " x " + std::to_string(got.channels)
               + " of " + std::to_string(got.bits) + " bits where the interleaved picture gives "
               + std::to_string(wanted.width) + " x " + std::to_string(wanted.height) + " x "
               + std::to_string(wanted.channels) + " of " + std::to_string(wanted.bits);
    if (got.samples.size() != wanted.samples.size())
        return std::to_string(got.samples.size()) + " bytes where the interleaved picture gives "
               + std::to_string(wanted.samples.size());
    const auto at = std::mismatch(got.samples.begin(), got.samples.end(), wanted.samples.begin());
    if (at.first != got.samples.end())
        return "byte " + std::to_string(at.first - got.samples.begin()) + " is " + std::to_string(*at.first)
               + " where the interleaved picture has " + std::to_string(*at.second);
    return {};
}

// Sets the first value of the strip offsets of a little-endian classic TIFF whose offsets lie
// outside their field, value `index`, to `value`.
bool setStripOffset(std::vector<uint8_t>& f, uint32_t index, uint32_t value)
{
    auto get = [&f](std::size_t at, int n) {
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = (v << 8) | f[at + std::size_t(i)];
        return v;
    };
    const std::size_t ifd = get(4, 4);
    for (uint32_t i = 0; i < get(ifd, 2); ++i) {
        const std::size_t e = ifd + 2 + 12 * std::size_t(i);
        if (get(e, 2) != TIFFTAG_STRIPOFFSETS || get(e + 2, 2) != 4 || get(e + 4, 4) <= index || get(e + 4, 4) < 2)
            continue;
        const std::size_t at = get(e + 8, 4) + 4 * std::size_t(index);
        for (int b = 0; b < 4; ++b)
            f[at + std::size_t(b)] = uint8_t(value >> (8 * b));
        return true;
    }
    return false;
}

} // namespace

// Separate planes of CMYK samples, of signed integers and of halves, with alpha or without,
// load as the same picture stored interleaved does (the same compression), whole, line by line
// and from memory, at 8 bits and at the file's depth: CMYK of four samples as RGB, as
// OpenImageIO's reader gives it, signed samples and halves converted as that reader converts
// them. One strip a plane and many, taller than the rows read at once. The header query tells
// the same of both. Damaged ones (cut short, a plane's strip past the end of the file) are
// refused with the reason.
TEST_F(PictureTiff, SeparatePlanesOfEverySampleTypeLoadAsTheirInterleavedPicture)
{
    struct Samples
    {
        const char* what;
        int bits, samples;
        uint16_t photometric, format;
    };
    const Samples types[] = {
        {"CMYK", 8, 4, PHOTOMETRIC_SEPARATED, SAMPLEFORMAT_UINT},
        {"16-bit CMYK", 16, 4, PHOTOMETRIC_SEPARATED, SAMPLEFORMAT_UINT},
        {"CMYK and alpha", 8, 5, PHOTOMETRIC_SEPARATED, SAMPLEFORMAT_UINT},
        {"16-bit CMYK and alpha", 16, 5, PHOTOMETRIC_SEPARATED, SAMPLEFORMAT_UINT},
        {"signed RGB", 8, 3, PHOTOMETRIC_RGB, SAMPLEFORMAT_INT},
        {"signed 16-bit RGB", 16, 3, PHOTOMETRIC_RGB, SAMPLEFORMAT_INT},
        {"signed RGBA", 8, 4, PHOTOMETRIC_RGB, SAMPLEFORMAT_INT},
        {"signed 16-bit grey and alpha", 16, 2, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_INT},
        {"half RGB", 16, 3, PHOTOMETRIC_RGB, SAMPLEFORMAT_IEEEFP},
        {"half RGBA", 16, 4, PHOTOMETRIC_RGB, SAMPLEFORMAT_IEEEFP},
        {"YCbCr, not subsampled", 8, 3, PHOTOMETRIC_YCBCR, SAMPLEFORMAT_UINT},
    };
    const std::pair<uint16_t, const char*> codecs[] = {
        {COMPRESSION_LZW, "LZW"}, {COMPRESSION_ADOBE_DEFLATE, "deflate"}, {COMPRESSION_PACKBITS, "packed bits"}};
    const std::pair<Read, const char*> reads[] = {
        {Read::Whole, "whole"}, {Read::LineByLine, "line by line"}, {Read::Memory, "from memory"}};
    int n = 0;
    for (const Samples& type : types) {
        for (const auto& codec : codecs) {
            TiffKind k;
            k.compression = codec.first;
            k.bits = type.bits;
            k.samples = type.samples;
            k.photometric = type.photometric;
            k.format = type.format;
            k.height = 300;
            const std::string interleaved = path("interleaved-" + std::to_string(n) + ".tif");
            ASSERT_TRUE(writeTiff(interleaved, k));
            for (const uint32_t rows : {0u, 8u}) {
                const std::string what = std::string(type.what) + ", " + codec.second
                                         + (rows ? ", separate planes of strips of 8 rows" : ", a strip a plane");
                SCOPED_TRACE(what);
                k.planar = PLANARCONFIG_SEPARATE;
                k.rowsPerStrip = rows;
                const std::string planes = path("planes-" + std::to_string(n) + "-" + std::to_string(rows) + ".tif");
                ASSERT_TRUE(writeTiff(planes, k));
                k.planar = PLANARCONFIG_CONTIG;
                k.rowsPerStrip = 8;
                const std::string verdict = inChild([&] {
                    std::string wrong;
                    for (const auto& read : reads)
                        for (const bool keepDepth : {false, true}) {
                            const Loaded wanted = load(interleaved, read.first, keepDepth);
                            std::string d = wanted.result == zpic::Ok
                                                ? loadDifferences(load(planes, read.first, keepDepth), wanted)
                                                : "the interleaved picture is refused: " + wanted.reason;
                            if (!d.empty())
                                wrong += std::string(read.second) + (keepDepth ? " (its depth): " : ": ") + d + "; ";
                        }
                    if (headerOf(planes) != headerOf(interleaved))
                        wrong += "header query: " + headerOf(planes) + " where the interleaved picture gives "
                                 + headerOf(interleaved);
                    // The header query tells of the stored samples: CMYK ones as CMYK.
                    const std::string cmyk = std::to_string(type.samples) + " components of "
                                             + std::to_string(type.bits) + " bits, colour model 3";
                    if (type.photometric == PHOTOMETRIC_SEPARATED && headerOf(planes).find(cmyk) == std::string::npos)
                        wrong += "header query: " + headerOf(planes);
                    return wrong;
                });
                EXPECT_EQ(verdict, "");

                // Cut in its last plane, and the first strip of its last plane moved past the end.
                const std::vector<uint8_t> good = fileBytes(planes);
                std::vector<uint8_t> cut(good.begin(), good.begin() + std::ptrdiff_t(good.size() * 3 / 4));
                std::vector<uint8_t> moved = good;
                const uint32_t perPlane = rows ? (300 + rows - 1) / rows : 1;
                ASSERT_TRUE(setStripOffset(moved, perPlane * uint32_t(type.samples - 1), uint32_t(good.size() + 100)));
                for (const auto& damaged : {std::make_pair(&cut, "cut short"), std::make_pair(&moved, "strip moved")}) {
                    const std::string file = path("damaged.tif");
                    writeBytes(file, *damaged.first);
                    const std::string refused = inChild([&] {
                        std::string wrong;
                        for (const auto& read : reads) {
                            const Loaded l = load(file, read.first, true);
                            if (l.result == zpic::Ok || l.reason.find("past the end") == std::string::npos)
                                wrong += std::string(read.second) + ": " + std::to_string(l.result) + " \"" + l.reason
                                         + "\"; ";
                        }
                        return wrong;
                    });
                    EXPECT_EQ(refused, "") << damaged.second;
                }
            }
            ++n;
        }
    }
}

// TIFF headers that contradict themselves or their file are refused from the header by every
// load, with the reason, before a decoder sees the file (and so never hang it): rows per strip
// that give the strips another count than the file holds (0, 1, 2147483647 where there are
// several), sizes the strips cannot hold, strips outside the file, an unknown planar
// configuration, JPEG data whose frame header declares another size or other samples than the
// TIFF. The header query refuses them too, with the same reason.
TEST_F(PictureTiff, HeadersContradictingThemselvesOrTheirFileAreRefused)
{
    TiffKind lzw;
    lzw.what = "LZW";
    lzw.compression = COMPRESSION_LZW;
    TiffKind planar = lzw;
    planar.planar = PLANARCONFIG_SEPARATE;
    planar.rowsPerStrip = 0;
    TiffKind jpeg = lzw;
    jpeg.compression = COMPRESSION_JPEG;
    ASSERT_TRUE(writeTiff(path("lzw.tif"), lzw));
    ASSERT_TRUE(writeTiff(path("planar.tif"), planar));
    ASSERT_TRUE(writeTiff(path("jpeg.tif"), jpeg));
    const std::vector<uint8_t> strips = fileBytes(path("lzw.tif")), planes = fileBytes(path("planar.tif")),
                               jpegStrips = fileBytes(path("jpeg.tif"));
    struct Forgery
    {
        std::string what;
        std::vector<uint8_t> bytes;
        uint16_t tag;
        uint32_t value;
        const char* words;  // a part of the reason
    };
    std::vector<Forgery> forgeries = {
        {"no rows per strip", strips, TIFFTAG_ROWSPERSTRIP, 0, "no rows"},
        {"2147483647 rows per strip, five strips", strips, TIFFTAG_ROWSPERSTRIP, kHuge, "strips"},
        {"a row a strip, five strips", strips, TIFFTAG_ROWSPERSTRIP, 1, "strips"},
        {"height 65535", strips, TIFFTAG_IMAGELENGTH, 65535, "strips"},
        {"height 2147483647", strips, TIFFTAG_IMAGELENGTH, kHuge, "strips"},
        // More than the few hundred codes of each LZW strip can give.
        {"width 30000", strips, TIFFTAG_IMAGEWIDTH, 30000, "bytes can hold"},
        {"width 2147483647", strips, TIFFTAG_IMAGEWIDTH, kHuge, "bytes can hold"},
        {"first strip 2147483647 bytes long", strips, TIFFTAG_STRIPBYTECOUNTS, kHuge, "past the end"},
        {"first strip at 2147483647", strips, TIFFTAG_STRIPOFFSETS, kHuge, "past the end"},
        {"separate planes of strips of 8 rows, a strip a plane", planes, TIFFTAG_ROWSPERSTRIP, 8, "planes"},
        {"planar configuration 3", planes, TIFFTAG_PLANARCONFIG, 3, "planar configuration"},
        {"JPEG, width 65535", jpegStrips, TIFFTAG_IMAGEWIDTH, 65535, "JPEG data"},
        {"JPEG, width 62", jpegStrips, TIFFTAG_IMAGEWIDTH, 62, "JPEG data"},
        {"JPEG, four samples", jpegStrips, TIFFTAG_SAMPLESPERPIXEL, 4, "JPEG data"},
    };
    for (Forgery& f : forgeries)
        ASSERT_TRUE(setField(f.bytes, f.tag, f.value, f.tag == TIFFTAG_PLANARCONFIG ? 3 : 4)) << f.what;
    // Files found damaged in use: a JPEG-in-TIFF whose TIFF width says 65535 (read as a wrong
    // picture), an old-style JPEG TIFF declaring 30000 x 30000 in 138 bytes.
    auto fixture = [](const char* name) { return fileBytes((fs::path(ZEVRA_TEST_DATA) / name).string()); };
    forgeries.push_back({"tiff-jpeg-width-65535.tif", fixture("tiff-jpeg-width-65535.tif"), 0, 0, "JPEG data"});
    forgeries.push_back({"tiff-old-jpeg-30000-square.tif", fixture("tiff-old-jpeg-30000-square.tif"), 0, 0, "bytes can hold"});
    for (const Forgery& f : forgeries) {
        SCOPED_TRACE(f.what);
        ASSERT_FALSE(f.bytes.empty());
        const std::string file = path("forged.tif");
        writeBytes(file, f.bytes);
        const std::string verdict = inChild([&] {
            std::string what;
            const std::pair<Read, const char*> reads[] = {{Read::Whole, "whole"},
                                                          {Read::LineByLine, "line by line"},
                                                          {Read::Memory, "from memory"},
                                                          {Read::Thumbnail, "thumbnail"}};
            for (const auto& read : reads) {
                const Loaded l = load(file, read.first, false);
                if (l.result == zpic::Ok || l.reason.empty() || l.reason.find(f.words) == std::string::npos)
                    what += std::string(read.second) + ": " + std::to_string(l.result) + " \"" + l.reason + "\"; ";
            }
            zpic::FileInformation info;
            const int queried = zpic::getFileInformation(file, &info);
            const std::string reason = zpic::lastFailureReason();
            if (queried == zpic::Ok || reason.find(f.words) == std::string::npos)
                what += "header query: " + std::to_string(queried) + " \"" + reason + "\"";
            return what;
        });
        EXPECT_EQ(verdict, "");
    }
}

// OpenImageIO's reader keeps a decoded strip whole while it reads its rows: a picture of one
// strip takes twice its size, and is refused with the reason under a budget only the picture
// fits, while the same picture in strips of 8 rows loads.
TEST_F(PictureTiff, AWholeStripCountsInTheBudget)
{
    TiffKind many;
    many.what = "strips of 8 rows";
    many.compression = COMPRESSION_LZW;
    TiffKind one = many;
    one.rowsPerStrip = 0;
    ASSERT_TRUE(writeTiff(path("many.tif"), many));
    ASSERT_TRUE(writeTiff(path("one.tif"), one));
    static int64_t s_budget;
    s_budget = int64_t(kWidth) * kHeight * 4;
    zpic::setPictureBudget([]() -> int64_t { return s_budget; });
    for (const Read read : {Read::Whole, Read::Memory}) {
        EXPECT_EQ(differences(load(path("many.tif"), read, false), many, 0), "") << int(read);
        const Loaded l = load(path("one.tif"), read, false);
        EXPECT_EQ(l.result, zpic::ErrNoMemory) << int(read);
        EXPECT_NE(l.reason.find("more than the"), std::string::npos) << l.reason;
    }
    zpic::setPictureBudget(nullptr);
}

namespace {

// A JPEG of w x h smooth RGB pixels, progressive or not, by libjpeg-turbo.
std::vector<uint8_t> jpegOf(int w, int h, bool progressive)
{
    std::vector<uint8_t> rgb(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[(std::size_t(y) * w + x) * 3 + c] = uint8_t((x / 7 + y / 5 + 60 * c) & 0xFF);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int flags = progressive ? TJFLAG_PROGRESSIVE : 0;
    const bool ok = tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_444, 90, flags) == 0;
    std::vector<uint8_t> bytes = ok ? std::vector<uint8_t>(out, out + size) : std::vector<uint8_t>();
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

} // namespace

// A progressive JPEG keeps the coefficients of its whole picture while it decodes: one that
// declares 30000 x 30000 pixels in 43 KB is refused from its header by every read, before the
// decoder makes room for gigabytes of them, and one whose coefficients and picture together
// pass the budget is refused with the reason though its picture alone would fit. The same
// picture coded in one scan loads under that budget, and progressive pictures within it load
// as the ones of one scan do.
TEST_F(PictureTiff, ProgressiveJpegIsBoundedBeforeItsDecoderStarts)
{
    const std::string declared = (fs::path(ZEVRA_TEST_DATA) / "jpeg-progressive-declared-30000-square.jpg").string();
    const std::string verdict = inChild([&] {
        std::string what;
        for (const Read read : {Read::Whole, Read::LineByLine, Read::Memory, Read::Thumbnail}) {
            const Loaded l = load(declared, read, false);
            if (l.result == zpic::Ok || l.reason.find("30000 x 30000") == std::string::npos)
                what += std::to_string(int(read)) + ": " + std::to_string(l.result) + " \"" + l.reason + "\"; ";
        }
        zpic::FileInformation info;
        if (zpic::getFileInformation(declared, &info) == zpic::Ok || zpic::lastFailureReason().empty())
            what += "header query accepted it or gave no reason";
        zpic::PictureBlocks* blocks = nullptr;
        if (zpic::loadPictureBlocks(declared, &blocks) == zpic::Ok)
            what += "metadata blocks accepted it";
        delete blocks;
        return what;
    });
    EXPECT_EQ(verdict, "");

    const int w = 640, h = 480;
    const std::vector<uint8_t> progressive = jpegOf(w, h, true), baseline = jpegOf(w, h, false);
    ASSERT_FALSE(progressive.empty());
    writeBytes(path("progressive.jpg"), progressive);
    writeBytes(path("baseline.jpg"), baseline);
    // Both decode to the same samples.
    const Loaded reference = load(path("baseline.jpg"), Read::Whole, false);
    ASSERT_EQ(reference.result, zpic::Ok);
    for (const Read read : {Read::Whole, Read::LineByLine, Read::Memory}) {
        const Loaded l = load(path("progressive.jpg"), read, false);
        EXPECT_EQ(l.result, zpic::Ok) << int(read) << " " << l.reason;
        EXPECT_TRUE(l.samples == reference.samples) << int(read);
    }
    // The picture takes three bytes a pixel, the coefficients of its three full components six.
    static int64_t s_budget;
    s_budget = int64_t(w) * h * 4;
    zpic::setPictureBudget([]() -> int64_t { return s_budget; });
    for (const Read read : {Read::Whole, Read::Memory}) {
        const Loaded l = load(path("progressive.jpg"), read, false);
        EXPECT_EQ(l.result, zpic::ErrNoMemory) << int(read);
        EXPECT_NE(l.reason.find("more than the"), std::string::npos) << l.reason;
        EXPECT_EQ(load(path("baseline.jpg"), read, false).result, zpic::Ok) << int(read);
    }
    zpic::setPictureBudget(nullptr);
}
// YCbCr samples whose chroma is subsampled in separate planes (smaller planes of chroma, which
// libtiff takes for planes of full size) are refused by every load with the reason, uncompressed
// or not; the header query tells what the header declares.
TEST_F(PictureTiff, SubsampledYcbcrInSeparatePlanesIsRefusedWithTheReason)
{
    for (const uint16_t compression : {COMPRESSION_NONE, COMPRESSION_LZW}) {
        SCOPED_TRACE(compression);
        const std::string file = path("ycbcr.tif");
        const uint32_t width = 64, height = 300;
        TIFF* t = TIFFOpen(file.c_str(), "w");
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_YCBCR));
        TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, uint16_t(2), uint16_t(2));
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_SEPARATE));
        TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
        for (uint32_t plane = 0; plane < 3; ++plane) {
            std::vector<uint8_t> samples(plane ? (width / 2) * (height / 2) : width * height);
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = uint8_t(i * 7 + plane * 50);
            ASSERT_GE(TIFFWriteEncodedStrip(t, plane, samples.data(), tmsize_t(samples.size())), 0);
        }
        TIFFClose(t);
        const std::string verdict = inChild([&] {
            std::string wrong;
            for (const Read read : {Read::Whole, Read::LineByLine, Read::Memory, Read::Thumbnail}) {
                const Loaded l = load(file, read, false);
                if (l.result == zpic::Ok || l.reason.find("YCbCr samples are subsampled in separate planes") == std::string::npos)
                    wrong += std::to_string(int(read)) + ": " + std::to_string(l.result) + " \"" + l.reason + "\"; ";
            }
            if (headerOf(file) != "64 x 300, 3 components of 8 bits, colour model 4")
                wrong += "header query: " + headerOf(file);
            return wrong;
        });
        EXPECT_EQ(verdict, "");
    }
}
