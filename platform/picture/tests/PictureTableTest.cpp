// The damaged-picture table: a good picture of every format and variant the layer reads
// (scripts/make-picture-variants.sh), cut short at ten points, with bytes changed (a fixed seed)
// and with every field of its header that declares a size set to 65535, 30000 and 2^31 - 1, each
// through the six entries of the layer that read a file (header query, metadata blocks,
// thumbnail, load, line-by-line load, memory load) in a child process of its own, at the layer's
// own memory budget (none is set here: the program's is the same, with the picture pool on top).
// Each entry must refuse the file with a reason, or give what it gives of the good picture: a cut
// file or a forged size is never taken for a picture of its own (a PNM's maxval up to 65535 makes
// another good picture); a file with bytes changed may give any picture. No entry may end its
// process, take more than 1.5 GB of address space above what the process had with the OpenImageIO
// module loaded (and the stack of a thread on each core), have a request for memory refused by
// that limit, or take more than 20 s. Widths and heights are also forged together, as a square.

#include "PictureTestBytes.h"
#include "ZPicFiles.h"
#include "ZPicMetadata.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZPIC_TABLE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZPIC_TABLE_SANITIZED 1
#endif
#endif

// ---- requests for memory that the address-space limit refuses ---------------------------------
//
// A reader asking for more than a child may take at once is refused by the child's address-space
// limit and may then refuse the file for want of memory: the request itself is the fault (the
// program, without that limit, would have taken it). The allocator's entries are wrapped to note
// the largest refused request; everything else goes to the C library's own. Sanitizers bring an
// allocator of their own and do without.

namespace {
std::atomic<std::size_t> g_refusedRequest{0};

void noteRefused(std::size_t bytes)
{
    std::size_t seen = g_refusedRequest.load(std::memory_order_relaxed);
    while (bytes > seen && !g_refusedRequest.compare_exchange_weak(seen, bytes, std::memory_order_relaxed)) {
    }
}
} // namespace

#ifndef ZPIC_TABLE_SANITIZED
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

void* malloc(std::size_t n)
{
    void* p = __libc_malloc(n);
    if (!p && n)
        noteRefused(n);
    return p;
}

void* calloc(std::size_t count, std::size_t n)
{
    void* p = __libc_calloc(count, n);
    if (!p && count && n)
        noteRefused(count > SIZE_MAX / n ? SIZE_MAX : count * n);
    return p;
}

void* realloc(void* old, std::size_t n)
{
    void* p = __libc_realloc(old, n);
    if (!p && n)
        noteRefused(n);
    return p;
}

int posix_memalign(void** into, std::size_t alignment, std::size_t n)
{
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign(alignment, n);
    if (!p && n) {
        noteRefused(n);
        return ENOMEM;
    }
    *into = p;
    return 0;
}

void* aligned_alloc(std::size_t alignment, std::size_t n)
{
    void* p = __libc_memalign(alignment, n);
    if (!p && n)
        noteRefused(n);
    return p;
}
}
#endif

namespace {

using zpictest::crc32Of;
using zpictest::fileBytes;
using zpictest::processStatusBytes;
using zpictest::writeBytes;

constexpr uint64_t kAllowance = uint64_t(1536) << 20;
// Room for the stack of a thread on each core, which some readers start.
constexpr uint64_t kThreadAddressSpace = uint64_t(16) << 20;
// The child's address space is limited this far above the allowance: a reader that takes a
// little more is caught by its peak, one that asks for far more is refused (and noted).
constexpr uint64_t kLimitAboveAllowance = uint64_t(512) << 20;
constexpr int kEntrySeconds = 20;
// The exit status of a child that stopped after an entry over its allowance, so that the next
// entry starts in a fresh child.
constexpr int kStoppedOverAllowance = 3;

enum Entry { HeaderQuery, MetadataBlocks, Thumbnail, Load, LineByLine, MemoryLoad, kEntryCount };
const char* const kEntryNames[kEntryCount] = {"header query", "metadata blocks", "thumbnail",
                                              "load",         "line-by-line load", "memory load"};

enum class Damage { None, Cut, Changed, Field };

struct Case
{
    std::string variant;  // the good picture's name without its extension: "tiff-lzw"
    std::string extension;
    std::string damage;   // "good", "cut at 120 of 1204 bytes", ...
    Damage kind = Damage::None;
    bool anotherPicture = false;  // the damage may leave another good picture
    // Only a decoder can tell the forged value: the header query may answer it, the loads refuse.
    bool headerQueryMayAnswer = false;
    std::vector<uint8_t> bytes;
    std::size_t good = 0;  // the case of the good picture of the variant
    std::string path;
};

// Formats that may leave the layer's list, whose good pictures may then be refused unread.
bool mayLeaveTheList(const std::string& variant)
{
    return variant.rfind("heif-", 0) == 0 || variant == "jpeg2000-codestream";
}

// ---- damage ---------------------------------------------------------------------------------

// A header field that declares a size: a binary number, or the digits of one in a text header.
struct Field
{
    std::string name;
    std::size_t at = 0;
    int bytes = 4;          // 2, 3 or 4; the digits' count for a text field
    bool bigEndian = false;
    bool text = false;
    std::size_t pngChunk = 0;  // the start of the PNG chunk whose checksum is mended, or 0
    // Values up to this one give another good picture (a PNM's maxval), not a forged one.
    uint64_t validUpTo = 0;
    // A lossless WebP's size has no bound from its bytes (a picture of one colour takes a few
    // dozen bytes at any size): the header query answers what it declares.
    bool onlyADecoderTells = false;
};

uint64_t readNumber(const std::vector<uint8_t>& b, std::size_t at, int n, bool big)
{
    uint64_t v = 0;
    if (at + std::size_t(n) > b.size())
        return 0;
    for (int i = 0; i < n; ++i)
        v |= uint64_t(b[at + std::size_t(i)]) << (8 * (big ? n - 1 - i : i));
    return v;
}

void putNumber(std::vector<uint8_t>& b, std::size_t at, int n, bool big, uint64_t v)
{
    for (int i = 0; i < n; ++i)
        b[at + std::size_t(i)] = uint8_t(v >> (8 * (big ? n - 1 - i : i)));
}

std::size_t find(const std::vector<uint8_t>& b, const std::string& what, std::size_t from = 0)
{
    if (b.size() < what.size())
        return std::string::npos;
    for (std::size_t i = from; i + what.size() <= b.size(); ++i)
        if (std::memcmp(b.data() + i, what.data(), what.size()) == 0)
            return i;
    return std::string::npos;
}

// The digits of the next number of a text header at or after `at` (white space and comments
// passed over).
bool nextNumber(const std::vector<uint8_t>& b, std::size_t& at, Field& f)
{
    for (;;) {
        while (at < b.size() && std::isspace(b[at]))
            ++at;
        if (at < b.size() && b[at] == '#') {
            while (at < b.size() && b[at] != '\n')
                ++at;
            continue;
        }
        break;
    }
    const std::size_t start = at;
    while (at < b.size() && std::isdigit(b[at]))
        ++at;
    if (at == start)
        return false;
    f.at = start;
    f.bytes = int(at - start);
    f.text = true;
    return true;
}

std::vector<Field> tiffFields(const std::vector<uint8_t>& b)
{
    std::vector<Field> fields;
    if (b.size() < 8)
        return fields;
    const bool big = b[0] == 'M';
    const std::size_t ifd = std::size_t(readNumber(b, 4, 4, big));
    const std::size_t count = std::size_t(readNumber(b, ifd, 2, big));
    const std::map<uint64_t, std::string> sizes = {{256, "width"},           {257, "height"},
                                                   {278, "rows per strip"},  {279, "first strip's byte count"},
                                                   {322, "tile width"},      {323, "tile height"},
                                                   {325, "first tile's byte count"}};
    for (std::size_t i = 0; i < count && ifd + 2 + 12 * (i + 1) <= b.size(); ++i) {
        const std::size_t entry = ifd + 2 + 12 * i;
        const auto tag = sizes.find(readNumber(b, entry, 2, big));
        if (tag == sizes.end())
            continue;
        const uint64_t type = readNumber(b, entry + 2, 2, big), n = readNumber(b, entry + 4, 4, big);
        const int size = type == 3 ? 2 : type == 4 || type == 16 ? 4 : 0;
        if (size == 0 || n == 0)
            continue;
        const std::size_t at = n * uint64_t(size) <= 4 ? entry + 8 : std::size_t(readNumber(b, entry + 8, 4, big));
        fields.push_back({tag->second, at, size, big});
    }
    return fields;
}

std::vector<Field> sizeFields(const std::string& variant, const std::vector<uint8_t>& b)
{
    std::vector<Field> f;
    const std::string format = variant.substr(0, variant.find('-'));
    if (format == "tiff")
        return tiffFields(b);
    if (format == "png") {
        f.push_back({"width", 16, 4, true, false, 12});
        f.push_back({"height", 20, 4, true, false, 12});
        for (std::size_t at = 8; at + 8 <= b.size(); at += 12 + std::size_t(readNumber(b, at, 4, true))) {
            if (std::memcmp(b.data() + at + 4, "IDAT", 4) == 0) {
                f.push_back({"first IDAT chunk's length", at, 4, true});
                break;
            }
        }
    } else if (format == "jpeg") {
        for (std::size_t at = 2; at + 9 < b.size(); ++at) {
            const uint8_t m = b[at + 1];
            if (b[at] == 0xFF && m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
                f.push_back({"frame header's length", at + 2, 2, true});
                f.push_back({"height", at + 5, 2, true});
                f.push_back({"width", at + 7, 2, true});
                break;
            }
        }
    } else if (format == "bmp") {
        f.push_back({"file size", 2, 4});
        f.push_back({"header size", 14, 4});
        f.push_back({"width", 18, 4});
        f.push_back({"height", 22, 4});
        f.push_back({"image size", 34, 4});
        f.push_back({"colours used", 46, 4});
    } else if (format == "gif") {
        f.push_back({"screen width", 6, 2});
        f.push_back({"screen height", 8, 2});
        std::size_t at = 13 + ((b[10] & 0x80) ? 3u << ((b[10] & 7) + 1) : 0);
        while (at < b.size() && b[at] == 0x21) {
            at += 2;
            while (at < b.size() && b[at] != 0)
                at += 1 + b[at];
            ++at;
        }
        if (at + 9 < b.size() && b[at] == 0x2C) {
            f.push_back({"first frame's left", at + 1, 2});
            f.push_back({"first frame's top", at + 3, 2});
            f.push_back({"first frame's width", at + 5, 2});
            f.push_back({"first frame's height", at + 7, 2});
        }
    } else if (format == "psd") {
        f.push_back({"channels", 12, 2, true});
        f.push_back({"height", 14, 4, true});
        f.push_back({"width", 18, 4, true});
        std::size_t at = 26;
        for (const char* section : {"colour mode data's length", "image resources' length", "layer and mask section's length"}) {
            f.push_back({section, at, 4, true});
            at += 4 + std::size_t(readNumber(b, at, 4, true));
        }
    } else if (format == "exr") {
        std::size_t at = 8;
        while (at < b.size() && b[at] != 0) {
            const std::string name(reinterpret_cast<const char*>(b.data() + at));
            at += name.size() + 1;
            const std::string type(reinterpret_cast<const char*>(b.data() + at));
            at += type.size() + 1;
            const std::size_t size = std::size_t(readNumber(b, at, 4, false));
            if (name == "channels")
                f.push_back({"channel list attribute's size", at, 4});
            at += 4;
            if (name == "dataWindow") {
                f.push_back({"data window's x max", at + 8, 4});
                f.push_back({"data window's y max", at + 12, 4});
            } else if (name == "displayWindow") {
                f.push_back({"display window's x max", at + 8, 4});
                f.push_back({"display window's y max", at + 12, 4});
            } else if (name == "tiles") {
                f.push_back({"tile width", at, 4});
                f.push_back({"tile height", at + 4, 4});
            }
            at += size;
        }
        const std::size_t chunk = std::size_t(readNumber(b, at + 1, 8, false));
        const bool tiled = (readNumber(b, 4, 4, false) & 0x200) != 0;
        if (chunk > 0 && chunk + 20 < b.size())
            f.push_back({"first chunk's data size", chunk + (tiled ? 16 : 4), 4});
    } else if (format == "hdr") {
        const std::size_t blank = find(b, "\n\n");
        if (blank != std::string::npos) {
            std::size_t at = blank + 2;
            Field height{"height"}, width{"width"};
            while (at < b.size() && !std::isdigit(b[at]))
                ++at;
            if (nextNumber(b, at, height)) {
                while (at < b.size() && !std::isdigit(b[at]) && b[at] != '\n')
                    ++at;
                if (nextNumber(b, at, width)) {
                    f.push_back(height);
                    f.push_back(width);
                    f.push_back({"first line's run-length width", at + 1 + 2, 2, true});
                }
            }
        }
    } else if (format == "dpx") {
        const bool big = b[0] == 'S';
        f.push_back({"file size", 16, 4, big});
        f.push_back({"generic header's size", 24, 4, big});
        f.push_back({"industry header's size", 28, 4, big});
        f.push_back({"user data's size", 32, 4, big});
        f.push_back({"image elements", 770, 2, big});
        f.push_back({"width", 772, 4, big});
        f.push_back({"height", 776, 4, big});
    } else if (format == "pnm") {
        std::size_t at = 2;
        const char kind = char(b[1]);
        const char* names[] = {"width", "height", "maxval"};
        const int count = kind == '4' || kind == 'f' || kind == 'F' ? 2 : 3;
        for (int i = 0; i < count; ++i) {
            Field field{names[i]};
            if (!nextNumber(b, at, field))
                break;
            if (i == 2)
                field.validUpTo = 65535;
            f.push_back(field);
        }
    } else if (format == "webp") {
        f.push_back({"RIFF size", 4, 4});
        f.push_back({"first chunk's size", 16, 4});
        if (std::memcmp(b.data() + 12, "VP8 ", 4) == 0) {
            f.push_back({"VP8 width", 26, 2});
            f.push_back({"VP8 height", 28, 2});
        } else if (std::memcmp(b.data() + 12, "VP8L", 4) == 0) {
            Field bits{"VP8L width and height bits", 21, 4};
            bits.onlyADecoderTells = true;
            f.push_back(bits);
        } else if (std::memcmp(b.data() + 12, "VP8X", 4) == 0) {
            f.push_back({"canvas width", 24, 3});
            f.push_back({"canvas height", 27, 3});
        }
    } else if (format == "jpeg2000") {
        const std::size_t ihdr = find(b, "ihdr");
        if (ihdr != std::string::npos) {
            f.push_back({"ihdr height", ihdr + 4, 4, true});
            f.push_back({"ihdr width", ihdr + 8, 4, true});
        }
        const std::size_t box = find(b, "jp2c");
        if (box != std::string::npos && box >= 4)
            f.push_back({"codestream box's length", box - 4, 4, true});
        const std::size_t siz = find(b, "\xFF\x4F\xFF\x51");
        if (siz != std::string::npos) {
            const std::size_t at = siz + 2;
            f.push_back({"SIZ length", at + 2, 2, true});
            f.push_back({"SIZ width", at + 6, 4, true});
            f.push_back({"SIZ height", at + 10, 4, true});
            f.push_back({"SIZ tile width", at + 22, 4, true});
            f.push_back({"SIZ tile height", at + 26, 4, true});
            const std::size_t sot = find(b, "\xFF\x90", at);
            if (sot != std::string::npos)
                f.push_back({"first tile-part's length", sot + 6, 4, true});
        }
    } else if (format == "heif") {
        const std::size_t ispe = find(b, "ispe");
        if (ispe != std::string::npos) {
            f.push_back({"ispe width", ispe + 8, 4, true});
            f.push_back({"ispe height", ispe + 12, 4, true});
        }
        for (const char* box : {"meta", "mdat"}) {
            const std::size_t at = find(b, box);
            if (at != std::string::npos && at >= 4)
                f.push_back({std::string(box) + " box's length", at - 4, 4, true});
        }
    }
    return f;
}

std::vector<uint8_t> withField(std::vector<uint8_t> b, const Field& f, uint64_t value)
{
    if (f.text) {
        const std::string digits = std::to_string(value);
        b.erase(b.begin() + std::ptrdiff_t(f.at), b.begin() + std::ptrdiff_t(f.at) + f.bytes);
        b.insert(b.begin() + std::ptrdiff_t(f.at), digits.begin(), digits.end());
        return b;
    }
    putNumber(b, f.at, f.bytes, f.bigEndian, value);
    if (f.pngChunk) {
        const std::size_t length = std::size_t(readNumber(b, f.pngChunk - 4, 4, true));
        putNumber(b, f.pngChunk + 4 + length, 4, true, crc32Of(b.data() + f.pngChunk, 4 + length));
    }
    return b;
}

// The bytes with `count` of them changed, in the first 256 bytes (the header, mostly) or
// anywhere; the same for the same seed.
std::vector<uint8_t> changed(std::vector<uint8_t> bytes, uint32_t seed, int count, bool header)
{
    std::mt19937 generator(seed);
    const std::size_t span = header ? std::min<std::size_t>(256, bytes.size()) : bytes.size();
    for (int k = 0; k < count; ++k)
        bytes[generator() % span] ^= uint8_t(1 + generator() % 255);
    return bytes;
}

void addCases(std::vector<Case>& cases, const std::string& variant, const std::string& extension,
              const std::vector<uint8_t>& good)
{
    const std::size_t goodCase = cases.size();
    auto add = [&](std::string damage, Damage kind, std::vector<uint8_t> bytes, bool anotherPicture = false) {
        Case c;
        c.anotherPicture = anotherPicture;
        c.variant = variant;
        c.extension = extension;
        c.damage = std::move(damage);
        c.kind = kind;
        c.bytes = std::move(bytes);
        c.good = goodCase;
        cases.push_back(std::move(c));
    };
    add("good", Damage::None, good);
    const std::size_t n = good.size();
    std::vector<std::size_t> cuts = {8, 16, 32, 64, n / 8, n / 4, n / 2, n * 3 / 4, n * 7 / 8, n - 1};
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (const std::size_t keep : cuts)
        if (keep > 0 && keep < n)
            add("cut at " + std::to_string(keep) + " of " + std::to_string(n) + " bytes", Damage::Cut,
                std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(keep)));
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        const int count = int(1 + seed % 4);
        const bool header = seed <= 10;
        add(std::to_string(count) + (count == 1 ? " byte" : " bytes") + " changed " + (header ? "in the first 256" : "anywhere")
                + " (seed " + std::to_string(seed) + ")",
            Damage::Changed, changed(good, seed, count, header));
    }
    const std::vector<Field> fields = sizeFields(variant, good);
    auto values = [](const Field& f) {
        const uint64_t most = f.text || f.bytes >= 4 ? uint64_t(0x7FFFFFFF) : (uint64_t(1) << (8 * f.bytes)) - 1;
        std::vector<uint64_t> list;
        for (const uint64_t v : {uint64_t(65535), uint64_t(30000), uint64_t(0x7FFFFFFF)})
            if (std::find(list.begin(), list.end(), std::min(v, most)) == list.end())
                list.push_back(std::min(v, most));
        return list;
    };
    for (const Field& f : fields) {
        if (f.at + std::size_t(f.bytes) > good.size())
            continue;
        for (const uint64_t v : values(f)) {
            add(f.name + " (at byte " + std::to_string(f.at) + ") set to " + std::to_string(v), Damage::Field,
                withField(good, f, v), v <= f.validUpTo);
            cases.back().headerQueryMayAnswer = f.onlyADecoderTells;
        }
    }
    // Both sides of a size at once (a square picture of the value's side).
    for (const Field& w : fields) {
        for (const auto& [side, other] : {std::pair<std::string, std::string>{"width", "height"}, {"x max", "y max"}}) {
            const std::size_t at = w.name.find(side);
            if (at == std::string::npos)
                continue;
            const std::string name = w.name.substr(0, at) + other + w.name.substr(at + side.size());
            for (const Field& h : fields) {
                if (h.name != name || w.text || h.text || h.at + std::size_t(h.bytes) > good.size()
                    || w.at + std::size_t(w.bytes) > good.size())
                    continue;
                for (const uint64_t v : values(w))
                    add(w.name + " and " + h.name + " set to " + std::to_string(v), Damage::Field,
                        withField(withField(good, w, v), h, std::min(v, values(h).back())));
            }
        }
    }
}

// ---- the entries, in a child --------------------------------------------------------------------

struct Digest
{
    uint64_t h = 1469598103934665603ull;
    void add(const void* p, std::size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        for (std::size_t i = 0; i < n; ++i)
            h = (h ^ b[i]) * 1099511628211ull;
    }
    template <class T> void add(T v) { add(&v, sizeof v); }
};

std::string pictureText(int width, int height, int layout, int bits)
{
    return std::to_string(width) + " x " + std::to_string(height) + " pixels of layout " + std::to_string(layout)
           + ", " + std::to_string(bits) + " bits";
}

struct Lines
{
    Digest digest;
    std::string text;
    std::vector<std::vector<uint8_t>> rows;
};

int receiveLine(int y, int width, const uint8_t* line, const zpic::Bitmap* header, void* user)
{
    Lines& lines = *static_cast<Lines*>(user);
    if (y < 0 || header == nullptr || y >= header->height || width != header->width)
        return zpic::ErrBadBitmap;
    if (lines.rows.empty())
        lines.rows.resize(std::size_t(header->height));
    lines.rows[std::size_t(y)].assign(line, line + std::size_t(width) * header->bytesPerPixel);
    lines.text = pictureText(header->width, header->height, header->type, header->bitsPerComponent);
    return zpic::Ok;
}

// What an entry gave: its result, the reason of a refusal, and a digest and words of what it
// read (the header's numbers, or the picture).
struct Outcome
{
    bool ran = false;
    int result = -1;
    uint64_t digest = 0;
    std::string what;
    std::string reason;
    std::string failure;  // the child's end, its time or its memory, when it went wrong
};

Outcome runEntry(int entry, const Case& c)
{
    Outcome o;
    o.ran = true;
    zpic::LoadParams load;
    zpic::getDefaultLoadParams(load);
    load.flags |= zpic::LoadKeepDepth | zpic::LoadMetadata;
    zpic::Bitmap* b = nullptr;
    Lines lines;
    switch (entry) {
    case HeaderQuery: {
        zpic::FileInformation info;
        o.result = zpic::getFileInformation(c.path, &info);
        if (o.result == zpic::Ok) {
            Digest d;
            d.add(info.width);
            d.add(info.height);
            d.add(info.components);
            d.add(info.bitsPerComponent);
            o.digest = d.h;
            o.what = std::to_string(info.width) + " x " + std::to_string(info.height) + " pixels of "
                     + std::to_string(info.components) + " components of " + std::to_string(info.bitsPerComponent) + " bits";
        }
        break;
    }
    case MetadataBlocks: {
        zpic::PictureBlocks* blocks = nullptr;
        o.result = zpic::loadPictureBlocks(c.path, &blocks);
        delete blocks;
        break;
    }
    case Thumbnail: o.result = zpic::loadThumbnail(c.path, &b, load, nullptr); break;
    case Load: o.result = zpic::loadBitmap(c.path, &b, load, nullptr); break;
    case LineByLine:
        load.lineReceiver = receiveLine;
        load.lineUser = &lines;
        o.result = zpic::loadBitmap(c.path, &b, load, nullptr);
        break;
    case MemoryLoad: o.result = zpic::loadBitmapFromMemory(c.bytes.data(), c.bytes.size(), &b, load, nullptr); break;
    }
    if (o.result != zpic::Ok) {
        o.reason = zpic::lastFailureReason();
    } else if (entry == LineByLine) {
        Digest d;
        for (const std::vector<uint8_t>& row : lines.rows) {
            if (row.empty())
                o.failure = "a line was never delivered";
            d.add(row.data(), row.size());
        }
        d.add(lines.rows.size());
        o.digest = d.h;
        o.what = lines.text;
    } else if (entry == Thumbnail || entry == Load || entry == MemoryLoad) {
        if (!b || !b->data) {
            o.failure = "it succeeded without a picture";
        } else {
            Digest d;
            for (int y = 0; y < b->height; ++y)
                d.add(b->data + std::size_t(y) * b->bytesPerLine, std::size_t(b->width) * b->bytesPerPixel);
            d.add(std::size_t(b->height));
            o.digest = d.h;
            o.what = pictureText(b->width, b->height, b->type, b->bitsPerComponent);
        }
    }
    zpic::freeBitmap(b);
    return o;
}

std::string oneLine(std::string s)
{
    std::replace(s.begin(), s.end(), '\n', ' ');
    std::replace(s.begin(), s.end(), '\t', ' ');
    return s;
}

bool writeAll(int fd, const std::string& s)
{
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

// The child of one case: entries [first, kEntryCount) in turn, each announced ("B entry") and
// reported ("E entry result digest failure-words tab what tab reason") on the pipe.
[[noreturn]] void runChild(const Case& c, int first, int fd, uint64_t start, uint64_t allowance)
{
    for (int entry = first; entry < kEntryCount; ++entry) {
        if (!writeAll(fd, "B " + std::to_string(entry) + "\n"))
            std::_Exit(2);
        g_refusedRequest.store(0, std::memory_order_relaxed);
        Outcome o;
        try {
            o = runEntry(entry, c);
        } catch (const std::exception& e) {
            o.failure = std::string("an exception went through: ") + e.what();
        } catch (...) {
            o.failure = "an exception went through";
        }
        bool stop = false;
        const std::size_t refused = g_refusedRequest.load(std::memory_order_relaxed);
        if (refused) {
            o.failure += std::string(o.failure.empty() ? "" : "; ") + "a request for " + std::to_string(refused)
                         + " bytes was refused by the allowance of " + std::to_string(allowance >> 20) + " MiB";
            stop = true;
        }
        const uint64_t peak = allowance ? processStatusBytes("VmPeak") : 0;
        if (allowance && peak > start + allowance) {
            o.failure += std::string(o.failure.empty() ? "" : "; ") + "it took " + std::to_string((peak - start) >> 20)
                         + " MiB of address space, more than " + std::to_string(allowance >> 20) + " MiB";
            stop = true;
        }
        std::ostringstream line;
        line << "E " << entry << ' ' << o.result << ' ' << o.digest << '\t' << oneLine(o.failure) << '\t'
             << oneLine(o.what) << '\t' << oneLine(o.reason) << '\n';
        if (!writeAll(fd, line.str()))
            std::_Exit(2);
        if (stop)
            std::_Exit(kStoppedOverAllowance);
    }
    std::_Exit(0);
}

// Runs every entry of every case in children of this process, at most `workers` at once, one
// child a case (a child that ends, runs out of time or takes too much ends its entry; the next
// entry of its case goes on in a new one).
std::vector<std::array<Outcome, kEntryCount>> runTable(const std::vector<Case>& cases, unsigned workers)
{
    std::vector<std::array<Outcome, kEntryCount>> outcomes(cases.size());
    struct Job
    {
        std::size_t index;
        int first;
    };
    struct Worker
    {
        pid_t pid;
        int fd;
        Job job;
        int current = -1;
        std::chrono::steady_clock::time_point began;
        std::string received;
        bool killed = false;
        bool done = false;
    };
    std::deque<Job> jobs;
    for (std::size_t i = 0; i < cases.size(); ++i)
        jobs.push_back({i, 0});
    std::vector<Worker> running;
    const uint64_t start = processStatusBytes("VmSize");
    uint64_t allowance = 0;
#ifndef ZPIC_TABLE_SANITIZED
    if (start)
        allowance = kAllowance + kThreadAddressSpace * std::max(1u, std::thread::hardware_concurrency());
#endif
    while (!jobs.empty() || !running.empty()) {
        while (!jobs.empty() && running.size() < workers) {
            const Job job = jobs.front();
            jobs.pop_front();
            int fds[2];
            if (::pipe(fds) != 0) {
                ADD_FAILURE() << "no pipe: " << std::strerror(errno);
                return outcomes;
            }
            std::fflush(nullptr);
            const pid_t pid = ::fork();
            if (pid < 0) {
                ADD_FAILURE() << "no fork: " << std::strerror(errno);
                return outcomes;
            }
            if (pid == 0) {
                ::close(fds[0]);
                for (const Worker& w : running)
                    ::close(w.fd);
                // The readers' own complaints would bury the table's.
                const int quiet = ::open("/dev/null", O_WRONLY);
                if (quiet >= 0)
                    ::dup2(quiet, 2);
                std::signal(SIGALRM, SIG_DFL);
#ifndef ZPIC_TABLE_SANITIZED
                // One malloc arena or two: each thread's own would reserve 64 MiB of address space.
                ::mallopt(M_ARENA_MAX, 2);
                if (allowance) {
                    const rlimit space{rlim_t(start + allowance + kLimitAboveAllowance),
                                       rlim_t(start + allowance + kLimitAboveAllowance)};
                    ::setrlimit(RLIMIT_AS, &space);
                }
#endif
                runChild(cases[job.index], job.first, fds[1], start, allowance);
            }
            ::close(fds[1]);
            running.push_back({pid, fds[0], job, job.first, std::chrono::steady_clock::now(), {}, false, false});
        }
        std::vector<pollfd> polled;
        for (const Worker& w : running)
            polled.push_back({w.fd, POLLIN, 0});
        ::poll(polled.data(), polled.size(), 200);
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t k = 0; k < running.size(); ++k) {
            Worker& w = running[k];
            bool ended = false;
            if (polled[k].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[4096];
                const ssize_t n = ::read(w.fd, buffer, sizeof buffer);
                if (n > 0)
                    w.received.append(buffer, std::size_t(n));
                else if (n == 0 || errno != EINTR)
                    ended = true;
            }
            for (std::size_t end; (end = w.received.find('\n')) != std::string::npos;) {
                const std::string line = w.received.substr(0, end);
                w.received.erase(0, end + 1);
                if (line[0] == 'B') {
                    w.current = std::atoi(line.c_str() + 2);
                    w.began = now;
                    continue;
                }
                std::istringstream in(line.substr(2));
                int entry = 0;
                Outcome o;
                o.ran = true;
                in >> entry >> o.result >> o.digest;
                std::string rest;
                std::getline(in, rest);
                const std::size_t t1 = rest.find('\t'), t2 = rest.find('\t', t1 + 1), t3 = rest.find('\t', t2 + 1);
                o.failure = rest.substr(t1 + 1, t2 - t1 - 1);
                o.what = rest.substr(t2 + 1, t3 - t2 - 1);
                o.reason = rest.substr(t3 + 1);
                if (entry >= 0 && entry < kEntryCount)
                    outcomes[w.job.index][std::size_t(entry)] = o;
                w.current = -1;
            }
            if (!ended && !w.killed && w.current >= 0 && now - w.began > std::chrono::seconds(kEntrySeconds)) {
                ::kill(w.pid, SIGKILL);
                w.killed = true;
                Outcome& o = outcomes[w.job.index][std::size_t(w.current)];
                o.ran = true;
                o.failure = "it did not end within " + std::to_string(kEntrySeconds) + " s";
                w.current = -1;
            }
            if (!ended)
                continue;
            ::close(w.fd);
            int status = 0;
            while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (w.current >= 0) {
                Outcome& o = outcomes[w.job.index][std::size_t(w.current)];
                o.ran = true;
                o.failure = WIFSIGNALED(status) ? "the process ended by signal " + std::to_string(WTERMSIG(status)) + " ("
                                                      + strsignal(WTERMSIG(status)) + ")"
                                                : "the process ended with status " + std::to_string(WEXITSTATUS(status));
            }
            int next = kEntryCount;
            for (int e = w.job.first; e < kEntryCount; ++e)
                if (!outcomes[w.job.index][std::size_t(e)].ran) {
                    next = e;
                    break;
                }
            if (next < kEntryCount)
                jobs.push_front({w.job.index, next});
            w.done = true;
        }
        running.erase(std::remove_if(running.begin(), running.end(), [](const Worker& w) { return w.done; }),
                      running.end());
    }
    return outcomes;
}

// ---- the verdict --------------------------------------------------------------------------------

// "" when the entry did what it must with the case, else what it did wrong.
std::string verdict(const Case& c, int entry, const Outcome& o, const Outcome& good, const Case& goodCase)
{
    if (!o.ran)
        return "it never ran";
    if (!o.failure.empty())
        return o.failure;
    const bool goodRefusedUnread = good.result != zpic::Ok && good.reason == "not a format the program reads"
                                   && mayLeaveTheList(c.variant);
    if (o.result != zpic::Ok) {
        if (c.kind == Damage::None && !goodRefusedUnread)
            return "the good picture is refused (" + std::to_string(o.result) + ", \"" + o.reason + "\")";
        if (o.reason.empty())
            return "refused (" + std::to_string(o.result) + ") without a reason";
        const bool signatureKept = c.bytes.size() >= 16 && std::equal(c.bytes.begin(), c.bytes.begin() + 16, goodCase.bytes.begin());
        if (o.reason == "not a format the program reads" && signatureKept && !goodRefusedUnread)
            return "refused as \"" + o.reason + "\", which does not say what is wrong with it";
        return {};
    }
    if (c.kind == Damage::None) {
        // 48 x 32 pixels, unless the name ends in another size ("-48x300").
        std::string size = "48 x 32 pixels";
        const std::size_t dash = c.variant.rfind('-'), x = c.variant.rfind('x');
        if (dash != std::string::npos && x != std::string::npos && x > dash + 1 && std::isdigit(c.variant[dash + 1])
            && std::isdigit(c.variant.back()))
            size = c.variant.substr(dash + 1, x - dash - 1) + " x " + c.variant.substr(x + 1) + " pixels";
        if ((entry == HeaderQuery || entry == Load || entry == LineByLine || entry == MemoryLoad)
            && o.what.find(size) != 0)
            return "the good picture reads as " + o.what + ", not " + size;
        return {};
    }
    if (good.result != zpic::Ok)
        return "accepted (" + o.what + ") where the good picture is refused";
    if (c.kind == Damage::Changed || c.anotherPicture || entry == MetadataBlocks || o.digest == good.digest
        || (entry == HeaderQuery && c.headerQueryMayAnswer))
        return {};
    return std::string(c.kind == Damage::Cut ? "taken for a whole picture" : "accepted") + ": " + o.what
           + (o.what == good.what ? " with other samples than the good picture's" : " where the good picture is " + good.what);
}

std::string scriptsFolder()
{
    return (fs::path(ZEVRA_TEST_DATA) / ".." / ".." / ".." / ".." / "scripts").lexically_normal().string();
}

} // namespace

TEST(PictureLayerTable, DamagedPicturesOfEveryVariantAreRefusedOrReadAsTheGoodOne)
{
    zpic::initLibrary();
    // The OpenImageIO module is loaded before the children start: their allowance is counted
    // from the process with it.
    ASSERT_TRUE(zpic::hasGoodExtension(".png")) << "the OpenImageIO module does not load";
    std::mt19937 generator(std::random_device{}());
    const fs::path folder = fs::temp_directory_path() / ("zpic-table-" + std::to_string(::getpid()) + "-" + std::to_string(generator()));
    fs::create_directories(folder / "good");
    struct Cleanup
    {
        fs::path folder;
        ~Cleanup()
        {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
            zpic::exitLibrary();
        }
    } cleanup{folder};
    const std::string make = "sh '" + scriptsFolder() + "/make-picture-variants.sh' '" + (folder / "good").string() + "' >&2";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;

    std::vector<fs::path> good;
    for (const auto& e : fs::directory_iterator(folder / "good"))
        good.push_back(e.path());
    std::sort(good.begin(), good.end());
    // Every variant the table is about, and no fewer of them (HEIF and AVIF where ImageMagick
    // writes them).
    ASSERT_GE(good.size(), 44u);
    std::vector<Case> cases;
    for (const fs::path& p : good)
        addCases(cases, p.stem().string(), p.extension().string(), fileBytes(p.string()));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        cases[i].path = (folder / ("case-" + std::to_string(i) + "-" + cases[i].variant + cases[i].extension)).string();
        writeBytes(cases[i].path, cases[i].bytes);
    }

    const unsigned workers = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 6u);
    const std::vector<std::array<Outcome, kEntryCount>> outcomes = runTable(cases, workers);

    // The failures by variant and entry, each with its damaged cases.
    std::map<std::pair<std::string, int>, std::vector<std::string>> failed;
    std::map<std::string, std::array<int, kEntryCount>> counts;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        for (int e = 0; e < kEntryCount; ++e) {
            const std::string wrong = verdict(c, e, outcomes[i][std::size_t(e)], outcomes[c.good][std::size_t(e)], cases[c.good]);
            if (wrong.empty())
                continue;
            failed[{c.variant, e}].push_back(c.damage + ": " + wrong);
            counts[c.variant][std::size_t(e)]++;
        }
    }
    for (const auto& [key, list] : failed) {
        std::string text;
        for (const std::string& line : list)
            text += "\n    " + line;
        const std::size_t dash = key.first.find('-');
        ADD_FAILURE() << key.first.substr(0, dash) << " (" << key.first.substr(dash + 1) << "), "
                      << kEntryNames[key.second] << ": " << list.size() << " of its cases fail:" << text;
    }
    if (!counts.empty()) {
        std::string table = "failing cases by variant and entry (header, blocks, thumbnail, load, lines, memory):";
        for (const auto& [variant, n] : counts) {
            table += "\n  " + variant + ":";
            for (int e = 0; e < kEntryCount; ++e)
                table += " " + std::to_string(n[std::size_t(e)]);
        }
        std::fprintf(stderr, "%s\n", table.c_str());
    }
    std::fprintf(stderr, "%zu cases of %zu variants through %d entries\n", cases.size(), good.size(), int(kEntryCount));
}
