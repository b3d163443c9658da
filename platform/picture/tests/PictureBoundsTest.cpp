// Pictures whose header declares more than their bytes hold, or whose data ends before the size
// they declare, are refused before a buffer of the declared size is made; every bitmap the layer
// makes fits the memory budget. The reads run in child processes whose address space may grow
// by a bounded amount, and which the test waits for a bounded time.

#include "PictureTestBytes.h"
#include "ZPicFiles.h"
#include "ZPicMetadata.h"
#include "PictureTestModule.h"
#include "ZPicOiioBackend.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using zpictest::crc32Of;
using zpictest::fileBytes;
using zpictest::writeBytes;

constexpr uint64_t kGiB = uint64_t(1) << 30;

uint64_t addressSpaceBytes()
{
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    return pages * uint64_t(::sysconf(_SC_PAGESIZE));
}

// Runs `prepare`, then `run` under a bound of `extraBytes` on the growth of the address space,
// in a child process forked from this one; gives what `run` returned ("" when all went well),
// or how the child ended. The test waits for the child at most `seconds`, then ends it.
std::string inBoundedChild(const std::function<void()>& prepare, const std::function<std::string()>& run,
                           uint64_t extraBytes, int seconds)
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
        std::string verdict;
        try {
            prepare();
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = rlim_t(addressSpaceBytes() + extraBytes);
            if (::setrlimit(RLIMIT_AS, &limit) != 0)
                verdict = "no bound on the address space";
            else
                verdict = run();
        } catch (const std::exception& e) {
            verdict = std::string("an exception went through: ") + e.what();
        } catch (...) {
            verdict = "an exception went through";
        }
        verdict = "verdict:" + verdict;
        const bool written = ::write(fds[1], verdict.data(), verdict.size()) == ssize_t(verdict.size());
        std::_Exit(written ? 0 : 2);
    }
    ::close(fds[1]);
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        struct pollfd p{fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        received.append(buffer, std::size_t(n));
    }
    ::close(fds[0]);
    if (timedOut)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut)
        return "still running after " + std::to_string(seconds) + " s";
    if (received.rfind("verdict:", 0) != 0) {
        return WIFSIGNALED(status) ? "the process ended by signal " + std::to_string(WTERMSIG(status))
                                   : "the process ended with status " + std::to_string(WEXITSTATUS(status));
    }
    return received.substr(8);
}

// A picture of w x h RGB pixels with something in every sample.
std::vector<uint8_t> testPixels(int w, int h)
{
    std::vector<uint8_t> pixels(std::size_t(w) * std::size_t(h) * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 7 + i / 291 * 13);
    return pixels;
}

constexpr int kWidth = 97, kHeight = 61;

// Writes the test picture as `format`: the layer's own writers by their names, the module's
// for "gif", "webp" and "jpeg2000"; false when it cannot be written.
bool writePicture(const std::string& format, const std::string& path)
{
    const std::vector<uint8_t> pixels = testPixels(kWidth, kHeight);
    const int index = zpic::formatIndexByName(format.c_str());
    if (index >= 0) {
        zpic::Bitmap* b = zpic::allocBitmap();
        b->type = zpic::LayoutRGB;
        b->width = kWidth;
        b->height = kHeight;
        b->bitsPerComponent = 8;
        b->componentsPerPixel = 3;
        b->bytesPerPixel = 3;
        b->bytesPerLine = uint32_t((kWidth * 3 + 3) / 4 * 4);
        b->data = static_cast<uint8_t*>(zpic::allocMemory(std::size_t(b->bytesPerLine) * kHeight));
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(b->data + std::size_t(y) * b->bytesPerLine, pixels.data() + std::size_t(y) * kWidth * 3,
                        std::size_t(kWidth) * 3);
        zpic::SaveParams save;
        zpic::getDefaultSaveParams(save);
        save.formatIndex = index;
        save.flags |= zpic::SaveTemporary;
        const int saved = zpic::saveBitmap(path, b, save);
        zpic::freeBitmap(b);
        return saved == zpic::Ok;
    }
    zpic::oiio::Backend* backend = zpictest::oiioModule();
    if (!backend)
        return false;
    zpic::oiio::OutputSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.channels = 3;
    spec.bits = 8;
    zpic::oiio::OpenResult result;
    std::unique_ptr<zpic::oiio::Output> out = backend->create(format.c_str(), path, nullptr, spec, &result);
    if (!out)
        return false;
    for (int y = 0; y < kHeight; ++y)
        if (!out->writeScanline(y, 8, pixels.data() + std::size_t(y) * kWidth * 3))
            return false;
    return out->close();
}

// A binary or text PNM of the test picture.
std::vector<uint8_t> pnmPicture(char kind)
{
    const std::vector<uint8_t> pixels = testPixels(kWidth, kHeight);
    std::string text = std::string("P") + kind + "\n# a comment\n" + std::to_string(kWidth) + " "
                       + std::to_string(kHeight) + "\n";
    if (kind != '4')
        text += "255\n";
    std::vector<uint8_t> bytes(text.begin(), text.end());
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t* p = pixels.data() + (std::size_t(y) * kWidth + std::size_t(x)) * 3;
            if (kind == '6') {
                bytes.insert(bytes.end(), p, p + 3);
            } else if (kind == '5') {
                bytes.push_back(p[1]);
            } else if (kind == '3') {
                const std::string samples = std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + "\n";
                bytes.insert(bytes.end(), samples.begin(), samples.end());
            }
        }
        if (kind == '4') {
            for (int x = 0; x < kWidth; x += 8) {
                uint8_t bits = 0;
                for (int k = 0; k < 8 && x + k < kWidth; ++k)
                    bits |= uint8_t((pixels[(std::size_t(y) * kWidth + std::size_t(x + k)) * 3] >> 7) << (7 - k));
                bytes.push_back(bits);
            }
        }
    }
    return bytes;
}

void putBig(std::vector<uint8_t>& b, std::size_t at, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b[at + std::size_t(i)] = uint8_t(v >> (8 * (n - 1 - i)));
}

void putLittle(std::vector<uint8_t>& b, std::size_t at, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b[at + std::size_t(i)] = uint8_t(v >> (8 * i));
}

std::size_t find(const std::vector<uint8_t>& b, const std::string& what, std::size_t from = 0)
{
    // Bytes against characters, as unsigned values ("\xff" is 255).
    const auto at = std::search(b.begin() + std::ptrdiff_t(std::min(from, b.size())), b.end(), what.begin(), what.end(),
                                [](uint8_t byte, char c) { return byte == uint8_t(c); });
    return at == b.end() ? std::string::npos : std::size_t(at - b.begin());
}

// The picture's header rewritten to declare a size far beyond its bytes (each format at the
// largest its header holds, or 40000 x 40000); empty when the format's header is not known here.
std::vector<uint8_t> declaringHugeSize(const std::string& format, std::vector<uint8_t> b)
{
    const uint32_t n = 40000;
    if (format == "png") {
        putBig(b, 16, n, 4);
        putBig(b, 20, n, 4);
        putBig(b, 29, crc32Of(b.data() + 12, 17), 4);
    } else if (format == "bmp") {
        putLittle(b, 18, n, 4);
        putLittle(b, 22, n, 4);
    } else if (format == "hdri") {
        const std::size_t at = find(b, "-Y "), end = find(b, "\n", at);
        const std::string line = "-Y " + std::to_string(n) + " +X " + std::to_string(n);
        b.erase(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(end));
        b.insert(b.begin() + std::ptrdiff_t(at), line.begin(), line.end());
    } else if (format == "psd") {
        putBig(b, 14, 30000, 4);
        putBig(b, 18, 30000, 4);
    } else if (format == "dpx") {
        auto put = b[0] == 'S' ? putBig : putLittle;
        put(b, 772, n, 4);
        put(b, 776, n, 4);
    } else if (format == "exr") {
        const std::size_t at = find(b, std::string("dataWindow\0box2i\0", 17)) + 17 + 4;
        putLittle(b, at + 8, n - 1, 4);
        putLittle(b, at + 12, n - 1, 4);
    } else if (format == "gif") {
        putLittle(b, 6, 65535, 2);
        putLittle(b, 8, 65535, 2);
        const std::size_t table = (b[10] & 0x80) ? std::size_t(3) << ((b[10] & 7) + 1) : 0;
        std::size_t at = 13 + table;
        while (at < b.size() && b[at] == 0x21) {  // extensions before the frame
            at += 2;
            while (at < b.size() && b[at] != 0)
                at += 1 + b[at];
            ++at;
        }
        putLittle(b, at + 5, 65535, 2);
        putLittle(b, at + 7, 65535, 2);
    } else if (format == "webp") {
        const std::size_t at = find(b, "VP8 ");
        if (at == std::string::npos)
            return {};
        putLittle(b, at + 14, 16383, 2);
        putLittle(b, at + 16, 16383, 2);
    } else if (format == "jpeg2000") {
        const std::size_t at = find(b, "\xff\x51");
        putBig(b, at + 6, n, 4);
        putBig(b, at + 10, n, 4);
    } else if (format.size() == 4 && format.compare(0, 3, "pnm") == 0) {
        std::size_t at = find(b, "\n", find(b, "#"));
        const std::size_t end = find(b, "\n", at + 1);
        const std::string size = std::to_string(n) + " " + std::to_string(n);
        b.erase(b.begin() + std::ptrdiff_t(at + 1), b.begin() + std::ptrdiff_t(end));
        b.insert(b.begin() + std::ptrdiff_t(at + 1), size.begin(), size.end());
    } else {
        return {};
    }
    return b;
}

// The RGB pixels of a picture as loaded.
struct Pixels
{
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Every read of the layer on a picture file (and its bytes in memory): "" when each load
// refuses it or gives exactly `whole` (the pixels of the picture it was cut from), never a
// refusal for want of memory that no bound gave a reason for; else what went wrong.
std::string readsOf(const std::string& path, const Pixels& whole)
{
    const std::vector<uint8_t> bytes = fileBytes(path);
    std::string wrong;
    auto note = [&](const std::string& what) { wrong += (wrong.empty() ? "" : "; ") + what; };
    auto unbounded = [&](const char* what, int result) {
        if (result == zpic::ErrNoMemory && zpic::lastFailureReason().empty())
            note(std::string(what) + " ran out of memory");
    };
    zpic::FileInformation info;
    unbounded("file information", zpic::getFileInformation(path, &info));
    zpic::PictureBlocks* blocks = nullptr;
    unbounded("metadata blocks", zpic::loadPictureBlocks(path, &blocks));
    delete blocks;
    const char* loads[] = {"full-size load", "thumbnail", "load from memory"};
    for (int read = 0; read < 3; ++read) {
        zpic::LoadParams load;
        zpic::getDefaultLoadParams(load);
        load.flags |= zpic::LoadForceLayout;
        load.colorModel = zpic::LayoutRGB;
        zpic::Bitmap* b = nullptr;
        const int result = read == 0   ? zpic::loadBitmap(path, &b, load, nullptr)
                           : read == 1 ? zpic::loadThumbnail(path, &b, load, nullptr)
                                       : zpic::loadBitmapFromMemory(bytes.data(), bytes.size(), &b, load, nullptr);
        unbounded(loads[read], result);
        if (result == zpic::Ok) {
            const std::size_t line = std::size_t(whole.width) * 3;
            bool same = b && b->width == whole.width && b->height == whole.height && !whole.rgb.empty();
            for (int y = 0; same && y < whole.height; ++y)
                same = std::memcmp(b->data + std::size_t(y) * b->bytesPerLine, whole.rgb.data() + std::size_t(y) * line,
                                   line) == 0;
            if (!same)
                note(std::string(loads[read]) + " accepted a picture that is not whole");
        }
        zpic::freeBitmap(b);
    }
    return wrong;
}

Pixels decoded(const std::string& path)
{
    zpic::LoadParams load;
    zpic::getDefaultLoadParams(load);
    load.flags |= zpic::LoadForceLayout;
    load.colorModel = zpic::LayoutRGB;
    zpic::Bitmap* b = nullptr;
    Pixels pixels;
    if (zpic::loadBitmap(path, &b, load, nullptr) == zpic::Ok) {
        pixels.width = b->width;
        pixels.height = b->height;
        for (int y = 0; y < b->height; ++y)
            pixels.rgb.insert(pixels.rgb.end(), b->data + std::size_t(y) * b->bytesPerLine,
                              b->data + std::size_t(y) * b->bytesPerLine + std::size_t(b->width) * 3);
    }
    zpic::freeBitmap(b);
    return pixels;
}

class PictureBounds : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zpic::initLibrary();
        m_dir = fs::temp_directory_path() / ("zpic-bounds-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
        // The module is loaded before any child is forked, so that no child needs room for it.
        ASSERT_NE(zpictest::oiioModule(), nullptr) << "the OpenImageIO module does not load";
        ASSERT_TRUE(zpic::hasGoodExtension(".png"));
    }
    void TearDown() override
    {
        fs::remove_all(m_dir);
        zpic::setPictureBudget(nullptr);
        zpic::exitLibrary();
    }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    fs::path m_dir;
};

} // namespace

// The damaged files of the formats the layer reads, each declaring gigabytes in a few bytes, are
// refused from their header with the reason, by every read, in a process that may not grow by
// more than 1 GiB.
TEST_F(PictureBounds, DeclaredSizesAFewBytesCannotHoldAreRefusedFromTheHeader)
{
    const struct
    {
        const char* file;
        bool headerRefused;  // the header query refuses it too
    } fixtures[] = {
        {"dpx-signature-random-bytes.dpx", true},
        {"gif-signature-random-bytes.gif", true},
        {"bmp-declared-24x67108864.bmp", true},
        // Its directory is readable; the bound looks at the data the strips point at.
        {"tiff-old-jpeg-30000-square.tif", false},
    };
    for (const auto& f : fixtures) {
        SCOPED_TRACE(f.file);
        const std::string file = (fs::path(ZEVRA_TEST_DATA) / f.file).string();
        const std::string verdict = inBoundedChild(
            [] {},
            [&]() -> std::string {
                std::string wrong;
                auto refused = [&](const char* what, int result, bool mustRefuse) {
                    const std::string reason = zpic::lastFailureReason();
                    if (result == zpic::Ok && mustRefuse)
                        wrong += std::string(what) + " accepted it; ";
                    if (result != zpic::Ok && reason.find("declares") == std::string::npos
                        && reason.find("damaged") == std::string::npos)
                        wrong += std::string(what) + " refused it with " + std::to_string(result) + " (\"" + reason
                                 + "\"); ";
                };
                zpic::FileInformation info;
                refused("file information", zpic::getFileInformation(file, &info), f.headerRefused);
                zpic::PictureBlocks* blocks = nullptr;
                refused("metadata blocks", zpic::loadPictureBlocks(file, &blocks), false);
                delete blocks;
                const std::vector<uint8_t> bytes = fileBytes(file);
                for (int read = 0; read < 4; ++read) {
                    zpic::LoadParams load;
                    zpic::getDefaultLoadParams(load);
                    load.flags |= zpic::LoadMetadata;
                    if (read == 3)
                        load.lineReceiver = [](int, int, const uint8_t*, const zpic::Bitmap*, void*) { return 0; };
                    zpic::Bitmap* b = nullptr;
                    const int result = read == 1   ? zpic::loadThumbnail(file, &b, load, nullptr)
                                       : read == 2 ? zpic::loadBitmapFromMemory(bytes.data(), bytes.size(), &b, load,
                                                                                nullptr)
                                                   : zpic::loadBitmap(file, &b, load, nullptr);
                    zpic::freeBitmap(b);
                    const char* names[] = {"load", "thumbnail", "load from memory", "line by line"};
                    refused(names[read], result, true);
                }
                return wrong;
            },
            kGiB, 60);
        EXPECT_EQ(verdict, "");
    }
}

// Good pictures of every format the layer reads, cut at half, three quarters, fifteen sixteenths
// and one byte short, and with a header declaring a size far beyond their bytes: each load refuses them or
// gives the whole picture (a cut that takes only what follows the pixels), never a picture
// whose missing part is left black, and never by running out of memory: a process reading
// them may not grow by more than 1 GiB.
TEST_F(PictureBounds, PicturesCutShortOrDeclaringHugeSizesAreRefused)
{
    // JPEG is left out: its cuts are in the layer's damaged-picture tables, and its bound is
    // tested with the JPEG reader.
    // Filled 10-bit DPX rows (three samples a word) come from OpenImageIO's writer, kept as a
    // file: the layer writes 8 and 16 bits.
    const std::vector<std::string> formats = {"tiff",     "png",  "hdri", "psd",  "exr",  "dpx",  "dpx10", "bmp",
                                              "gif",      "webp", "jpeg2000", "pnm6", "pnm5", "pnm4", "pnm3"};
    for (const std::string& format : formats) {
        SCOPED_TRACE(format);
        const std::string extension = format == "dpx10"      ? "dpx"
                                      : format == "tiff"     ? "tif"
                                      : format == "hdri"     ? "hdr"
                                      : format == "jpeg2000" ? "jp2"
                                      : format == "pnm6"     ? "ppm"
                                      : format == "pnm5"     ? "pgm"
                                      : format == "pnm4"     ? "pbm"
                                      : format == "pnm3"     ? "ppm"
                                                             : format;
        const std::string good = path("good." + extension);
        const std::string verdict = inBoundedChild(
            [&] {
                if (format == "dpx10")
                    fs::copy_file(fs::path(ZEVRA_TEST_DATA) / "dpx-10-bit-24x16.dpx", good, fs::copy_options::overwrite_existing);
                else if (format.compare(0, 3, "pnm") == 0)
                    writeBytes(good, pnmPicture(format[3]));
                else if (!writePicture(format, good))
                    throw std::runtime_error("not written");
                // A format without a bound on its bytes is bounded by the budget alone.
                zpic::setPictureBudget([]() -> int64_t { return int64_t(256) << 20; });
            },
            [&]() -> std::string {
                const std::vector<uint8_t> bytes = fileBytes(good);
                const Pixels whole = decoded(good);
                if (whole.rgb.empty())
                    return "the good picture does not load";
                std::string wrong;
                const std::size_t cuts[] = {bytes.size() / 2, bytes.size() * 3 / 4, bytes.size() * 15 / 16,
                                            bytes.size() - 1};
                for (const std::size_t cut : cuts) {
                    const std::string name = path("cut." + extension);
                    writeBytes(name, std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(cut)));
                    const std::string reads = readsOf(name, whole);
                    if (!reads.empty())
                        wrong += "cut at " + std::to_string(cut) + " of " + std::to_string(bytes.size()) + ": " + reads
                                 + "; ";
                }
                const std::vector<uint8_t> huge = declaringHugeSize(format == "dpx10" ? "dpx" : format, bytes);
                if (!huge.empty()) {
                    const std::string name = path("huge." + extension);
                    writeBytes(name, huge);
                    const std::string reads = readsOf(name, {});
                    if (!reads.empty())
                        wrong += "declaring a huge size: " + reads;
                }
                return wrong;
            },
            kGiB, 120);
        EXPECT_EQ(verdict, "");
    }
}

// Every bitmap of a whole picture the layer makes is bounded by the budget: loads of files and
// of memory, the thumbnail's whole-picture fallback and the header query of a reader that makes
// room for its picture on opening it refuse what exceeds it, with the reason; line-by-line loads
// keep no picture and are not bounded.
TEST_F(PictureBounds, EveryBitmapFitsTheMemoryBudget)
{
    ASSERT_TRUE(writePicture("png", path("p.png")));
    ASSERT_TRUE(writePicture("jpeg", path("p.jpg")));
    ASSERT_TRUE(writePicture("gif", path("p.gif")));
    const std::vector<uint8_t> png = fileBytes(path("p.png")), jpeg = fileBytes(path("p.jpg"));
    struct Case
    {
        const char* what;
        std::function<int()> read;
    };
    auto load = [](const std::string& file, bool thumbnail, bool lineWise) {
        return [=] {
            zpic::LoadParams params;
            zpic::getDefaultLoadParams(params);
            if (lineWise)
                params.lineReceiver = [](int, int, const uint8_t*, const zpic::Bitmap*, void*) { return 0; };
            zpic::Bitmap* b = nullptr;
            const int result = thumbnail ? zpic::loadThumbnail(file, &b, params, nullptr)
                                         : zpic::loadBitmap(file, &b, params, nullptr);
            zpic::freeBitmap(b);
            return result;
        };
    };
    auto fromMemory = [](const std::vector<uint8_t>& bytes) {
        return [&bytes] {
            zpic::LoadParams params;
            zpic::getDefaultLoadParams(params);
            zpic::Bitmap* b = nullptr;
            const int result = zpic::loadBitmapFromMemory(bytes.data(), bytes.size(), &b, params, nullptr);
            zpic::freeBitmap(b);
            return result;
        };
    };
    const std::string gif = path("p.gif");
    const std::vector<Case> bounded = {
        {"png load", load(path("p.png"), false, false)},
        {"jpeg load", load(path("p.jpg"), false, false)},
        {"png thumbnail (the whole picture)", load(path("p.png"), true, false)},
        {"png from memory", fromMemory(png)},
        {"jpeg from memory", fromMemory(jpeg)},
        {"gif header query",
         [gif] {
             zpic::FileInformation info;
             return zpic::getFileInformation(gif, &info);
         }},
    };
    const std::vector<Case> unbounded = {
        {"png line by line", load(path("p.png"), false, true)},
        {"jpeg thumbnail (an eighth)", load(path("p.jpg"), true, false)},
    };
    // The picture's bitmap takes 97 x 61 x 3 bytes, the GIF reader (with the bitmap) at most
    // eleven bytes a pixel.
    for (const int64_t budget : {int64_t(-1), int64_t(kWidth) * kHeight * 11, int64_t(kWidth) * kHeight * 3 - 1}) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        static int64_t s_budget;
        s_budget = budget;
        zpic::setPictureBudget([]() -> int64_t { return s_budget; });
        const bool refused = budget >= 0 && budget < int64_t(kWidth) * kHeight * 3;
        for (const Case& c : bounded) {
            const int result = c.read();
            EXPECT_EQ(result, refused ? int(zpic::ErrNoMemory) : int(zpic::Ok)) << c.what;
            if (refused) {
                EXPECT_NE(zpic::lastFailureReason().find("more than the"), std::string::npos)
                    << c.what << ": " << zpic::lastFailureReason();
            }
        }
        for (const Case& c : unbounded)
            EXPECT_EQ(c.read(), zpic::Ok) << c.what;
    }
    // Without a budget of its own the layer takes 1 GiB, whatever the machine's memory.
    zpic::setPictureBudget(nullptr);
    EXPECT_EQ(zpic::pictureBudget(), int64_t(1) << 30);
}

namespace {

// A BMP of w x h pixels (the height as written: negative for top-down rows) of `bits` a pixel
// (1, 4 or 8 with a palette, 24 or 32 without), after `compression` (0 none, 1 and 2 run-length
// of 8 and 4 bits): the palette's entry i is the colour (i * 37, i * 91, i * 13), pixel (x, y)
// takes entry (x + 2 * y) % colours, run-length rows being coded as runs of one colour, each but
// the last ended by an end-of-line mark (the last too with `everyRowEnded`, as ImageMagick and
// GIMP write them).
std::vector<uint8_t> bmpPicture(int32_t w, int32_t h, int bits, int compression = 0, bool everyRowEnded = false)
{
    const int colours = bits <= 8 ? 1 << bits : 0;
    const uint32_t rows = uint32_t(h < 0 ? -h : h);
    std::vector<uint8_t> data;
    auto index = [&](uint32_t x, uint32_t y) { return uint8_t((x + 2 * y) % uint32_t(colours ? colours : 256)); };
    const uint64_t pixels = uint64_t(std::abs(int64_t(w))) * rows;
    if (pixels <= 4096 * 4096) {
        for (uint32_t r = 0; r < rows; ++r) {
            const uint32_t y = h < 0 ? r : rows - 1 - r;  // bottom-up rows come last first
            if (compression == 1 || compression == 2) {
                for (uint32_t x = 0; x < uint32_t(w);) {
                    // a run: a count, then the index (twice in a byte for four bits)
                    const uint8_t i = index(x, y);
                    uint32_t n = 1;
                    while (x + n < uint32_t(w) && n < 255 && index(x + n, y) == i)
                        ++n;
                    data.push_back(uint8_t(n));
                    data.push_back(compression == 2 ? uint8_t(i << 4 | i) : i);
                    x += n;
                }
                if (r + 1 < rows || everyRowEnded) {  // end of a row; the last ends with the picture
                    data.push_back(0);
                    data.push_back(0);
                }
                continue;
            }
            std::vector<uint8_t> row;
            for (uint32_t x = 0; x < uint32_t(w); ++x) {
                if (bits == 24 || bits == 32) {
                    const uint8_t rgb[3] = {uint8_t(x * 5 + y), uint8_t(y * 3), uint8_t(x ^ y)};
                    row.insert(row.end(), {rgb[2], rgb[1], rgb[0]});
                    if (bits == 32)
                        row.push_back(255);
                } else if (bits == 8) {
                    row.push_back(index(x, y));
                } else {
                    const int perByte = 8 / bits;
                    if (x % uint32_t(perByte) == 0)
                        row.push_back(0);
                    row.back() |= uint8_t(index(x, y) << (8 - bits * int(x % uint32_t(perByte) + 1)));
                }
            }
            row.resize((row.size() + 3) / 4 * 4);
            data.insert(data.end(), row.begin(), row.end());
        }
        if (compression == 1 || compression == 2)
            data.insert(data.end(), {0, 1});
    }
    const uint32_t offset = 14 + 40 + 4 * uint32_t(colours);
    std::vector<uint8_t> b(offset, 0);
    b[0] = 'B';
    b[1] = 'M';
    putLittle(b, 2, offset + data.size(), 4);
    putLittle(b, 10, offset, 4);
    putLittle(b, 14, 40, 4);
    putLittle(b, 18, uint32_t(w), 4);
    putLittle(b, 22, uint32_t(h), 4);
    putLittle(b, 26, 1, 2);
    putLittle(b, 28, uint32_t(bits), 2);
    putLittle(b, 30, uint32_t(compression), 4);
    putLittle(b, 34, data.size(), 4);
    putLittle(b, 46, uint32_t(colours), 4);
    for (int i = 0; i < colours; ++i) {
        b[54 + 4 * std::size_t(i)] = uint8_t(i * 13);
        b[55 + 4 * std::size_t(i)] = uint8_t(i * 91);
        b[56 + 4 * std::size_t(i)] = uint8_t(i * 37);
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// The RGB pixels bmpPicture codes.
std::vector<uint8_t> bmpPixels(int w, int h, int bits)
{
    std::vector<uint8_t> rgb;
    const int colours = bits <= 8 ? 1 << bits : 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (colours) {
                const int i = (x + 2 * y) % colours;
                rgb.insert(rgb.end(), {uint8_t(i * 37), uint8_t(i * 91), uint8_t(i * 13)});
            } else {
                rgb.insert(rgb.end(), {uint8_t(x * 5 + y), uint8_t(y * 3), uint8_t(x ^ y)});
            }
        }
    }
    return rgb;
}

// A float map (PF, colour, or Pf, grey) of w x h pixels, little-endian, rows from the bottom:
// the sample c of pixel (x, y) is ((x + y + c) % 256) / 255.
std::vector<uint8_t> pfmPicture(int w, int h, bool colour)
{
    const std::string text = std::string(colour ? "PF" : "Pf") + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n-1.0\n";
    std::vector<uint8_t> b(text.begin(), text.end());
    for (int r = 0; r < h; ++r) {
        const int y = h - 1 - r;
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < (colour ? 3 : 1); ++c) {
                const float v = float((x + y + c) % 256) / 255.0f;
                uint8_t f[4];
                std::memcpy(f, &v, 4);
                b.insert(b.end(), f, f + 4);
            }
    }
    return b;
}

// A lossless WebP header declaring w x h pixels, then `junk` bytes of coded data.
std::vector<uint8_t> losslessWebpHeader(uint32_t w, uint32_t h, std::size_t junk)
{
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L', 0, 0, 0, 0, 0x2f};
    const uint32_t bits = (w - 1) | ((h - 1) << 14);
    b.insert(b.end(), {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)});
    for (std::size_t i = 0; i < junk; ++i)
        b.push_back(uint8_t(i * 131 + 7));
    if (b.size() % 2)
        b.push_back(0);
    putLittle(b, 4, b.size() - 8, 4);
    putLittle(b, 16, b.size() - 20, 4);
    return b;
}

// Each read of the layer on the file (and its bytes): "" when every one refuses it, with a
// reason holding `words`; else what went wrong.
std::string everyEntryRefuses(const std::string& file, const std::string& words)
{
    const std::vector<uint8_t> bytes = fileBytes(file);
    std::string wrong;
    auto refused = [&](const char* what, int result) {
        const std::string reason = zpic::lastFailureReason();
        if (result == zpic::Ok)
            wrong += std::string(what) + " accepted it; ";
        else if (reason.find(words) == std::string::npos)
            wrong += std::string(what) + " refused it with " + std::to_string(result) + " (\"" + reason + "\"); ";
    };
    zpic::FileInformation info;
    refused("header query", zpic::getFileInformation(file, &info));
    zpic::PictureBlocks* blocks = nullptr;
    refused("metadata blocks", zpic::loadPictureBlocks(file, &blocks));
    delete blocks;
    const char* names[] = {"load", "thumbnail", "load from memory", "line by line"};
    for (int read = 0; read < 4; ++read) {
        zpic::LoadParams load;
        zpic::getDefaultLoadParams(load);
        load.flags |= zpic::LoadMetadata;
        if (read == 3)
            load.lineReceiver = [](int, int, const uint8_t*, const zpic::Bitmap*, void*) { return 0; };
        zpic::Bitmap* b = nullptr;
        const int result = read == 1   ? zpic::loadThumbnail(file, &b, load, nullptr)
                           : read == 2 ? zpic::loadBitmapFromMemory(bytes.data(), bytes.size(), &b, load, nullptr)
                                       : zpic::loadBitmap(file, &b, load, nullptr);
        zpic::freeBitmap(b);
        refused(names[read], result);
    }
    return wrong;
}

// The address space a reading child may take beyond what it had with the readers loaded.
constexpr uint64_t kReadAllowance = uint64_t(1536) << 20;

} // namespace

// Headers that contradict themselves or the file, and sizes whose decoding would take more than
// the budget in the readers that decode a whole picture first (GIF, WebP, JPEG 2000, run-length
// BMP), are refused from the header by every entry with the reason, at the layer's own budget,
// before any library reader sees the file: each case in a child that may not grow by more than
// 1.5 GiB nor take more than 20 s.
TEST_F(PictureBounds, HeadersThatContradictThemselvesOrPassTheBudgetAreRefusedByEveryEntry)
{
    auto fixture = [](const char* name) { return fileBytes((fs::path(ZEVRA_TEST_DATA) / name).string()); };
    ASSERT_TRUE(writePicture("jpeg2000", path("good.jp2")));
    ASSERT_TRUE(writePicture("webp", path("good.webp")));
    const std::vector<uint8_t> jp2 = fileBytes(path("good.jp2")), webp = fileBytes(path("good.webp"));
    // The JP2 header's size no longer the codestream's.
    std::vector<uint8_t> jp2Mismatch = jp2;
    const std::size_t siz = find(jp2Mismatch, "\xff\x51");
    ASSERT_NE(siz, std::string::npos);
    putBig(jp2Mismatch, siz + 6, kWidth - 1, 4);
    // A bare codestream of 30000 x 30000 pixels in tiles of 100 x 100, holding one tile.
    std::vector<uint8_t> j2kTiles = fixture("j2k-siz-30000-square.j2k");
    ASSERT_GT(j2kTiles.size(), 64u);
    putBig(j2kTiles, 4 + 20, 100, 4);
    putBig(j2kTiles, 4 + 24, 100, 4);
    std::vector<uint8_t> webpHuge = webp;
    const std::size_t vp8 = find(webpHuge, "VP8 ");
    ASSERT_NE(vp8, std::string::npos);
    putLittle(webpHuge, vp8 + 14, 16383, 2);
    putLittle(webpHuge, vp8 + 16, 16383, 2);
    // Within the budget, but more macroblocks than the lossy picture's first partition can hold.
    std::vector<uint8_t> webpWide = webp;
    putLittle(webpWide, vp8 + 14, 16383, 2);
    std::vector<uint8_t> webpLong = webp;
    putLittle(webpLong, 4, webp.size() + 1000, 4);
    std::vector<uint8_t> rleShort = bmpPicture(24, 16, 8, 1);
    putLittle(rleShort, 22, 983056, 4);
    std::vector<uint8_t> rleAt24 = bmpPicture(64, 48, 8, 1);
    putLittle(rleAt24, 28, 24, 2);
    std::vector<uint8_t> rleWide = bmpPicture(64, 48, 8, 1, true);
    putLittle(rleWide, 18, 30000, 4);
    std::vector<uint8_t> rle4Wide = bmpPicture(64, 48, 4, 2);
    putLittle(rle4Wide, 18, 65535, 4);
    ASSERT_TRUE(writePicture("gif", path("good.gif")));
    std::vector<uint8_t> gifWide = fileBytes(path("good.gif")), gifTall = gifWide;
    ASSERT_GT(gifWide.size(), 13u);
    putLittle(gifWide, 6, 30000, 2);
    putLittle(gifTall, 8, 65535, 2);
    const std::string ppm0 = "P6\n64 48\n0\n" + std::string(64 * 48 * 3, '\x11');
    const std::string ppmBig = "P5\n64 48\n65536\n" + std::string(64 * 48 * 2, '\x11');
    const std::string ppmWord = "P6\n64 forty\n255\n" + std::string(64 * 48 * 3, '\x11');
    const std::string pfm0 = "PF\n4 4\n0.0\n" + std::string(4 * 4 * 12, '\0');
    // A channel list declaring two bytes more than it holds: OpenEXR reads the next attribute
    // from where the list ends, the layer would from two bytes further.
    std::vector<uint8_t> exrChannels = fixture("good-64x48.exr");
    const std::size_t chlist = find(exrChannels, std::string("channels\0chlist\0", 16));
    ASSERT_NE(chlist, std::string::npos);
    putLittle(exrChannels, chlist + 16, (exrChannels[chlist + 16] | exrChannels[chlist + 17] << 8) + 2u, 4);
    const struct
    {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* words;
    } cases[] = {
        // A SIZ of 30000 x 30000 in 190 KB: 11 to 19 GB before the kernel ended the program.
        {"j2k-siz-30000-square.j2k", fixture("j2k-siz-30000-square.j2k"), "one picture may take"},
        {"tiles-missing.j2k", j2kTiles, "tiles"},
        {"ihdr-not-siz.jp2", jp2Mismatch, "its header declares"},
        // 4 GB and a wrong picture from 76 KB.
        {"bmp-rle8-declared-30000-square.bmp", fixture("bmp-rle8-declared-30000-square.bmp"), "declares 30000 x 30000"},
        // 16 rows declaring 983056 (found by fuzzing): decoded into 94 MB of blank rows.
        {"rle8-ends-at-row-16.bmp", rleShort, "ends before its last row"},
        // Compression 0x00800000, read as uncompressed: 4.8 GB asked for.
        {"bmp-unknown-compression-24x67108864.bmp", fixture("bmp-unknown-compression-24x67108864.bmp"),
         "compression the program does not read"},
        {"rle8-at-24-bits.bmp", rleAt24, "compression 1 with 24 bits"},
        // Rows of 64 pixels under a width of 30000 or 65535: every row but its start left blank.
        {"rle8-width-30000.bmp", rleWide, "widest row holds 64"},
        {"rle4-width-65535.bmp", rle4Wide, "widest row holds 64"},
        {"palette-2147483647x1.bmp", bmpPicture(2147483647, 1, 8), "bytes can hold"},
        {"palette-1-bit-2147483647x1.bmp", bmpPicture(2147483647, 1, 1), "bytes can hold"},
        // A frame at 65000, 65000 on a screen of 150 x 100: a blank picture.
        {"gif-frame-offset-65000.gif", fixture("gif-frame-offset-65000.gif"), "does not lie inside its screen"},
        // A screen wider or taller than its frames: a picture blank beyond them.
        {"gif-screen-width-30000.gif", gifWide, "none reaches its right edge"},
        {"gif-screen-height-65535.gif", gifTall, "none reaches its bottom edge"},
        {"lossy-16383-square.webp", webpHuge, "one picture may take"},
        {"lossless-16384-square.webp", losslessWebpHeader(16384, 16384, 4000), "one picture may take"},
        {"lossy-width-16383.webp", webpWide, "lossy picture's modes can hold"},
        {"riff-past-the-end.webp", webpLong, "bytes, the file has"},
        {"maxval-0.ppm", std::vector<uint8_t>(ppm0.begin(), ppm0.end()), "largest value is 0"},
        {"maxval-65536.pgm", std::vector<uint8_t>(ppmBig.begin(), ppmBig.end()), "largest value is 65536"},
        {"height-a-word.ppm", std::vector<uint8_t>(ppmWord.begin(), ppmWord.end()), "height is not a number"},
        {"scale-0.pfm", std::vector<uint8_t>(pfm0.begin(), pfm0.end()), "scale"},
        // A data window's box declaring 235 bytes (found by fuzzing): OpenEXR reads its 16 and
        // the next attributes from inside the rest, a tile description among them whose
        // compressor took minutes to make room for.
        {"channel-list-2-bytes-long.exr", exrChannels, "channel list does not end where its size"},
        {"exr-data-window-of-235-bytes.exr", fixture("exr-data-window-of-235-bytes.exr"),
         "box2i declares 235 bytes, not 16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        writeBytes(path(c.name), c.bytes);
        const std::string verdict = inBoundedChild(
            [&] {
                // The readers are loaded before the bound: what the case takes is its own.
                zpic::FileInformation info;
                zpic::getFileInformation(path("good.webp"), &info);
                zpic::setPictureBudget(nullptr);
            },
            [&] { return everyEntryRefuses(path(c.name), c.words); }, kReadAllowance, 20);
        EXPECT_EQ(verdict, "");
    }
}

// Good pictures of the formats whose headers the layer reads whole load with their pixels
// through every entry: the header query answers what the library's reader would, unopened; the
// metadata blocks, the thumbnail, the load, the line-by-line load and the load from memory give
// the same pixels, the picture's own where the format keeps them exactly.
TEST_F(PictureBounds, GoodPicturesLoadWithTheirPixelsThroughEveryEntry)
{
    const std::vector<uint8_t> rgb = testPixels(kWidth, kHeight);
    std::vector<uint8_t> grey;
    for (std::size_t i = 0; i < rgb.size(); i += 3)
        grey.insert(grey.end(), {rgb[i + 1], rgb[i + 1], rgb[i + 1]});
    std::vector<uint8_t> p2;
    {
        std::string text = "P2\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
        for (std::size_t i = 0; i < rgb.size(); i += 3)
            text += std::to_string(rgb[i + 1]) + (i % 30 == 27 ? "\n" : " ");
        p2.assign(text.begin(), text.end());
    }
    std::vector<uint8_t> pfmRgb, pfmGrey;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) {
            for (int c = 0; c < 3; ++c)
                pfmRgb.push_back(uint8_t((x + y + c) % 256));
            const uint8_t g = uint8_t((x + y) % 256);
            pfmGrey.insert(pfmGrey.end(), {g, g, g});
        }
    auto data = [](const char* name) { return fileBytes((fs::path(ZEVRA_TEST_DATA) / name).string()); };
    struct Good
    {
        std::string name;
        std::vector<uint8_t> bytes;  // empty: written by the module's writer of the format
        std::string writer;
        int width, height;
        std::vector<uint8_t> pixels;  // empty: not kept exactly by the format
        std::string readerFile = {};  // the file whose header the library's reader reads, when not this one
    };
    std::vector<Good> goods = {
        {"rgb24.bmp", {}, "bmp", kWidth, kHeight, rgb},
        {"rgb32.bmp", bmpPicture(37, 23, 32), "", 37, 23, bmpPixels(37, 23, 32)},
        {"palette8.bmp", bmpPicture(37, 23, 8), "", 37, 23, bmpPixels(37, 23, 8)},
        {"palette4.bmp", bmpPicture(37, 23, 4), "", 37, 23, bmpPixels(37, 23, 4)},
        {"palette1-top-down.bmp", bmpPicture(37, -23, 1), "", 37, 23, bmpPixels(37, 23, 1)},
        {"rle8.bmp", bmpPicture(37, 23, 8, 1), "", 37, 23, bmpPixels(37, 23, 8)},
        {"rle4.bmp", bmpPicture(37, 23, 4, 2), "", 37, 23, bmpPixels(37, 23, 4)},
        // The library's reader refuses these: the layer hands it a copy ending at the last row.
        {"rle8-every-row-ended.bmp", bmpPicture(37, 23, 8, 1, true), "", 37, 23, bmpPixels(37, 23, 8), "rle8.bmp"},
        {"rle4-every-row-ended.bmp", bmpPicture(37, 23, 4, 2, true), "", 37, 23, bmpPixels(37, 23, 4), "rle4.bmp"},
        {"still.gif", {}, "gif", kWidth, kHeight, {}},
        {"animated.gif", data("gif-animated-16x12.gif"), "", 16, 12, {}},
        {"p2.pgm", p2, "", kWidth, kHeight, grey},
        {"p3.ppm", pnmPicture('3'), "", kWidth, kHeight, rgb},
        {"p5.pgm", pnmPicture('5'), "", kWidth, kHeight, grey},
        {"p6.ppm", pnmPicture('6'), "", kWidth, kHeight, rgb},
        {"colour.pfm", pfmPicture(24, 16, true), "", 24, 16, pfmRgb},
        {"grey.pfm", pfmPicture(24, 16, false), "", 24, 16, pfmGrey},
        {"lossy.webp", {}, "webp", kWidth, kHeight, {}},
        {"lossless-alpha.webp", data("webp-lossless-alpha-24x16.webp"), "", 24, 16, {}},
        {"good.jp2", {}, "jpeg2000", kWidth, kHeight, rgb},
        {"good.png", {}, "png", kWidth, kHeight, rgb},
        {"palette-alpha.png", data("png-palette-alpha-24x16.png"), "", 24, 16, {}},
        {"grey16.png", data("png-grey16-24x16.png"), "", 24, 16, {}},
        {"grey-alpha.png", data("png-grey-alpha-24x16.png"), "", 24, 16, {}},
        {"interlaced-palette.png", data("png-interlaced-palette-24x16.png"), "", 24, 16, {}},
        {"good.hdr", {}, "hdri", kWidth, kHeight, {}},
    };
    for (Good& g : goods) {
        if (g.bytes.empty()) {
            ASSERT_TRUE(writePicture(g.writer, path(g.name))) << g.name;
        } else {
            writeBytes(path(g.name), g.bytes);
        }
    }
    for (const Good& g : goods) {
        SCOPED_TRACE(g.name);
        const std::string file = path(g.name);
        const std::string verdict = inBoundedChild(
            [] {},
            [&]() -> std::string {
                std::string wrong;
                const uint64_t decodes = zpic::pixelDecodeCount();
                zpic::FileInformation info;
                if (zpic::getFileInformation(file, &info) != zpic::Ok)
                    return "header query refused it: " + zpic::lastFailureReason();
                zpic::PictureBlocks* blocks = nullptr;
                if (zpic::loadPictureBlocks(file, &blocks) != zpic::Ok)
                    wrong += "metadata blocks refused it; ";
                delete blocks;
                if (zpic::pixelDecodeCount() != decodes)
                    wrong += "the header query or the metadata blocks decoded pixels; ";
                // What the library's own reader says of the header.
                const char* formats[] = {"bmp", "gif", "pnm", "webp", "jpeg2000", "png", "hdr"};
                std::unique_ptr<zpic::oiio::Input> in;
                const std::string readerFile = g.readerFile.empty() ? file : path(g.readerFile);
                for (const char* format : formats)
                    if (!in)
                        in = zpictest::oiioModule()->open(readerFile, format, nullptr);
                if (!in)
                    return wrong + "the library's reader refuses it";
                const zpic::oiio::InputSpec spec = in->spec();
                in->close();
                if (info.width != g.width || info.height != g.height || info.width != spec.width
                    || info.height != spec.height || info.components != spec.nchannels
                    || info.bitsPerComponent != spec.formatBits)
                    wrong += "header query " + std::to_string(info.width) + " x " + std::to_string(info.height) + ", "
                             + std::to_string(info.components) + " x " + std::to_string(info.bitsPerComponent)
                             + " bits, the reader " + std::to_string(spec.width) + " x " + std::to_string(spec.height)
                             + ", " + std::to_string(spec.nchannels) + " x " + std::to_string(spec.formatBits) + "; ";
                const Pixels loaded = decoded(file);
                if (loaded.width != g.width || loaded.height != g.height)
                    return wrong + "the load gave " + std::to_string(loaded.width) + " x " + std::to_string(loaded.height);
                if (!g.pixels.empty() && loaded.rgb != g.pixels)
                    wrong += "the load gave other pixels; ";
                const std::string others = readsOf(file, loaded);
                if (!others.empty())
                    wrong += others + "; ";
                // Line by line.
                struct Lines
                {
                    std::vector<uint8_t> rgb;
                } lines;
                zpic::LoadParams load;
                zpic::getDefaultLoadParams(load);
                load.flags |= zpic::LoadForceLayout;
                load.colorModel = zpic::LayoutRGB;
                load.lineUser = &lines;
                load.lineReceiver = [](int, int width, const uint8_t* line, const zpic::Bitmap*, void* user) {
                    auto* l = static_cast<Lines*>(user);
                    l->rgb.insert(l->rgb.end(), line, line + std::size_t(width) * 3);
                    return 0;
                };
                zpic::Bitmap* header = nullptr;
                if (zpic::loadBitmap(file, &header, load, nullptr) != zpic::Ok || lines.rgb != loaded.rgb)
                    wrong += "the line-by-line load gave other pixels; ";
                zpic::freeBitmap(header);
                return wrong;
            },
            kReadAllowance, 60);
        EXPECT_EQ(verdict, "");
    }
}

// A bitmap that cannot be made for want of memory (the budget lifted, the process's address space
// bounded) is refused with that reason, not in silence.
TEST_F(PictureBounds, ABitmapWithoutMemoryIsRefusedWithTheReason)
{
    zpic::Bitmap* b = zpic::allocBitmap();
    b->type = zpic::LayoutGrey;
    b->width = 8000;
    b->height = 8000;
    b->bitsPerComponent = 8;
    b->componentsPerPixel = 1;
    b->bytesPerPixel = 1;
    b->bytesPerLine = 8000;
    b->data = static_cast<uint8_t*>(zpic::allocMemory(std::size_t(8000) * 8000));
    std::memset(b->data, 0x5a, std::size_t(8000) * 8000);
    zpic::SaveParams save;
    zpic::getDefaultSaveParams(save);
    save.formatIndex = zpic::formatIndexByName("png");
    save.flags |= zpic::SaveTemporary;
    ASSERT_EQ(zpic::saveBitmap(path("large.png"), b, save), zpic::Ok);
    zpic::freeBitmap(b);
    const std::string verdict = inBoundedChild(
        [] { zpic::setPictureBudget([]() -> int64_t { return -1; }); },
        [&]() -> std::string {
            zpic::LoadParams load;
            zpic::getDefaultLoadParams(load);
            zpic::Bitmap* loaded = nullptr;
            const int result = zpic::loadBitmap(path("large.png"), &loaded, load, nullptr);
            zpic::freeBitmap(loaded);
            const std::string reason = zpic::lastFailureReason();
            if (result != zpic::ErrNoMemory || reason.find("not enough memory") == std::string::npos)
                return "gave " + std::to_string(result) + " (\"" + reason + "\")";
            return {};
        },
        uint64_t(32) << 20, 60);
    EXPECT_EQ(verdict, "");
}
