#include "ZPicFiles.h"

#include "ZPicLines.h"
#include "ZPicMetadata.h"
#include "ZPicPsdWriter.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <exiv2/exiv2.hpp>
#include <tiffio.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zpic {

// ---- start-up ---------------------------------------------------------------------------------

namespace {
std::mutex g_libraryMutex;
int g_libraryUsers = 0;
} // namespace

void initLibrary()
{
    std::lock_guard<std::mutex> lock(g_libraryMutex);
    if (g_libraryUsers++ == 0) {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
        // Pictures are decoded by the calling thread; the callers run their own threads.
        OIIO::attribute("threads", 1);
        TIFFSetWarningHandler(nullptr);
    }
}

void exitLibrary()
{
    std::lock_guard<std::mutex> lock(g_libraryMutex);
    if (g_libraryUsers > 0 && --g_libraryUsers == 0)
        Exiv2::XmpParser::terminate();
}

bool libraryStarted()
{
    std::lock_guard<std::mutex> lock(g_libraryMutex);
    return g_libraryUsers > 0;
}

// ---- formats ----------------------------------------------------------------------------------

namespace {

struct Format
{
    const char* name;
    const char* oiioName;   // reader and writer of OpenImageIO (null: our own writer)
    const char* extension;  // for recognising encoded memory
};

const Format kFormats[] = {
    {"jpeg", "jpeg", "jpg"},
    {"tiff", "tiff", "tif"},
    {"png", "png", "png"},
    {"hdri", "hdr", "hdr"},
    {"psd", nullptr, "psd"},
    {"psb", nullptr, "psb"},
    {"exr", "openexr", "exr"},
    {"dpx", "dpx", "dpx"},
    {"bmp", "bmp", "bmp"},
    {"tga", "targa", "tga"},
    {"raw", "raw", "dng"},
};
constexpr int kFormatCount = int(sizeof kFormats / sizeof kFormats[0]);
constexpr int kJpeg = 0, kTiff = 1, kPng = 2, kHdri = 3, kPsd = 4, kPsb = 5, kExr = 6, kBmp = 8, kTga = 9, kRaw = 10;

} // namespace

int formatIndexByName(const char* name)
{
    if (!name)
        return -1;
    for (int i = 0; i < kFormatCount; ++i)
        if (std::strcmp(kFormats[i].name, name) == 0)
            return i;
    return -1;
}

const char* formatName(int index)
{
    return index >= 0 && index < kFormatCount ? kFormats[index].name : nullptr;
}

bool formatCanWrite(int index)
{
    return index >= 0 && index < kFormatCount && index != kRaw;
}

void getDefaultLoadParams(LoadParams& params)
{
    params = LoadParams();
}

void getDefaultSaveParams(SaveParams& params)
{
    params = SaveParams();
}

void freeFileInformation(FileInformation& info)
{
    info = FileInformation();
}

// ---- temporary siblings -----------------------------------------------------------------------

std::string createSiblingTemp(const std::string& target)
{
    if (target.empty())
        return {};
    static std::mutex seedMutex;
    static std::mt19937_64 generator(0x5a1d2c3b4e5f6071ull);
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = target + ".part-";
        {
            std::lock_guard<std::mutex> lock(seedMutex);
            for (int i = 0; i < 8; ++i)
                path += digits[generator() % 36];
        }
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

namespace {

// The process's file-creation mask, read without changing it (umask() would have to set it,
// and other threads create files meanwhile).
mode_t creationMask()
{
    static const mode_t mask = [] {
        std::FILE* f = std::fopen("/proc/self/status", "r");
        unsigned value = 022;
        if (f) {
            char line[256];
            while (std::fgets(line, sizeof line, f))
                if (std::sscanf(line, "Umask: %o", &value) == 1)
                    break;
            std::fclose(f);
        }
        return mode_t(value & 0777);
    }();
    return mask;
}

} // namespace

bool commitSiblingTemp(const std::string& temp, const std::string& target)
{
    ::chmod(temp.c_str(), 0666 & ~creationMask());
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

namespace {

// Removes the temporary file unless committed.
struct TempFile
{
    std::string path;
    ~TempFile()
    {
        if (!path.empty())
            ::unlink(path.c_str());
    }
    bool commit(const std::string& target)
    {
        const bool ok = commitSiblingTemp(path, target);
        path.clear();
        return ok;
    }
};

// Writes bytes into the file at path (created or truncated), every write checked; fsync
// before the checked close unless `sync` is false. False on any failure (a full disk among
// them).
bool writeFileChecked(const std::string& path, const std::vector<unsigned char>& bytes, bool sync)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return false;
    const unsigned char* p = bytes.data();
    std::size_t left = bytes.size();
    bool ok = true;
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= std::size_t(n);
    }
    if (ok && sync && ::fsync(fd) != 0)
        ok = false;
    if (::close(fd) != 0)
        ok = false;
    return ok;
}

// Formats whose writers cannot report a failed write (a full disk gives a truncated file and
// success, or ends the process inside the codec): they are encoded to memory and written with
// every write checked.
bool encodedInMemory(int index)
{
    return index == kJpeg || index == kPng || index == kBmp || index == kTga;
}

bool syncFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// ---- layouts and sample conversion ------------------------------------------------------------

int bitsOfType(const OIIO::TypeDesc& t)
{
    switch (t.basetype) {
    case OIIO::TypeDesc::UINT8: case OIIO::TypeDesc::INT8: return 8;
    case OIIO::TypeDesc::UINT16: case OIIO::TypeDesc::INT16: return 16;
    default: return 32;
    }
}

OIIO::TypeDesc typeOfBits(int bits)
{
    return bits == 8 ? OIIO::TypeDesc::UINT8 : bits == 16 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::FLOAT;
}

template <class T> T opaque() { return T(255); }
template <> uint16_t opaque<uint16_t>() { return 65535; }
template <> float opaque<float>() { return 1.0f; }

template <class T> T fromGreyValue(float v) { return T(std::nearbyint(v)); }
template <> float fromGreyValue<float>(float v) { return v; }

// Maps pixels of sourceChannels interleaved samples into 1, 3 or 4 channels.
template <class T>
void mapPixels(const T* s, int sourceChannels, T* d, int channels, int width)
{
    for (int x = 0; x < width; ++x, s += sourceChannels, d += channels) {
        const bool colour = sourceChannels >= 3;
        const T r = s[0], g = colour ? s[1] : s[0], b = colour ? s[2] : s[0];
        const T a = sourceChannels == 2 ? s[1] : sourceChannels >= 4 ? s[3] : opaque<T>();
        if (channels == 1) {
            d[0] = colour ? fromGreyValue<T>(0.299f * float(r) + 0.587f * float(g) + 0.114f * float(b)) : r;
        } else {
            d[0] = r;
            d[1] = g;
            d[2] = b;
            if (channels == 4)
                d[3] = a;
        }
    }
}

void mapLine(const uint8_t* source, int sourceChannels, uint8_t* dest, int channels, int width, int bits)
{
    if (sourceChannels == channels && channels != 2) {
        std::memcpy(dest, source, std::size_t(width) * std::size_t(channels) * std::size_t(bits / 8));
        return;
    }
    if (bits == 8)
        mapPixels(source, sourceChannels, dest, channels, width);
    else if (bits == 16)
        mapPixels(reinterpret_cast<const uint16_t*>(source), sourceChannels, reinterpret_cast<uint16_t*>(dest), channels, width);
    else
        mapPixels(reinterpret_cast<const float*>(source), sourceChannels, reinterpret_cast<float*>(dest), channels, width);
}

// A header for width x height pixels of a layout and depth, with a padded pixel buffer when
// withPixels is set.
Bitmap* newBitmap(int width, int height, int layout, int bits, bool withPixels)
{
    const int channels = componentsOfLayout(unsigned(layout));
    Bitmap* b = allocBitmap();
    if (!b)
        return nullptr;
    b->type = uint16_t(layout);
    b->width = width;
    b->height = height;
    b->bitsPerComponent = uint16_t(bits);
    b->componentsPerPixel = uint16_t(channels);
    b->bytesPerPixel = uint16_t(channels * bits / 8);
    b->colorUsed = layout == LayoutGrey ? 256 : 0;
    const uint64_t line = uint64_t(width) * b->bytesPerPixel;
    if (withPixels) {
        const uint64_t stride = (line + 3) / 4 * 4;
        if (stride > 0x7fffffffu) {
            freeBitmap(b);
            return nullptr;
        }
        b->bytesPerLine = uint32_t(stride);
        b->linePadding = 4;
        const uint64_t bytes = stride * uint64_t(height);
        b->data = static_cast<uint8_t*>(allocMemory(std::size_t(bytes ? bytes : 1)));
        if (!b->data) {
            freeBitmap(b);
            return nullptr;
        }
    } else {
        b->bytesPerLine = uint32_t(line);
        b->linePadding = 1;
    }
    return b;
}

uint16_t dpiOf(const OIIO::ImageSpec& spec, const char* name)
{
    const float res = spec.get_float_attribute(name, 0.0f);
    if (res <= 0.0f)
        return 0;
    const std::string unit = spec.get_string_attribute("ResolutionUnit", "in");
    const float dpi = (unit == "cm") ? res * 2.54f : res;
    return uint16_t(std::clamp(std::lround(dpi), 0L, 65535L));
}

void configureRaw(OIIO::ImageSpec& config, const RawOptions& raw)
{
    config.attribute("raw:use_camera_wb", int(raw.useCameraWhiteBalance));
    config.attribute("raw:auto_bright", int(raw.autoBrightness));
    config.attribute("raw:half_size", int(raw.halfSize));
    config.attribute("raw:HighlightMode", int(raw.highlightMode));
    config.attribute("raw:Exposure", raw.exposure);
    const float aber[2] = {raw.aberrationRed, raw.aberrationBlue};
    config.attribute("raw:aber", OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 2), aber);
    config.attribute("raw:adjust_maximum_thr", raw.adjustMaximumThreshold);
    if (raw.redScaling != 1.0f || raw.blueScaling != 1.0f) {
        // Explicit multipliers replace the camera's and the automatic balance.
        const float mul[4] = {raw.redScaling, 1.0f, raw.blueScaling, 1.0f};
        config.attribute("raw:user_mul", OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 4), mul);
    }
}

// True when the opened picture's colour is premultiplied by its alpha in the file: OpenEXR
// always, TIFF when its extra sample says so (OpenImageIO marks the files whose alpha it kept
// straight). Every other reader hands straight colour over.
bool premultipliedInFile(OIIO::ImageInput& in, const OIIO::ImageSpec& spec)
{
    if (spec.alpha_channel < 0 || spec.alpha_channel >= spec.nchannels)
        return false;
    const char* name = in.format_name();
    if (std::strcmp(name, "openexr") == 0)
        return true;
    if (std::strcmp(name, "tiff") == 0)
        return spec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;
    return false;
}

// Divides the colour of pixels by their alpha (pixels without coverage keep their samples).
void unpremultiply(float* p, std::size_t pixels, int channels, int alpha)
{
    for (std::size_t i = 0; i < pixels; ++i, p += channels) {
        const float a = p[alpha];
        if (a <= 0.0f || a == 1.0f)
            continue;
        for (int c = 0; c < channels; ++c)
            if (c != alpha)
                p[c] /= a;
    }
}

std::string ourFormatName(const char* oiioName)
{
    for (const Format& f : kFormats)
        if (f.oiioName && std::strcmp(f.oiioName, oiioName) == 0)
            return f.name;
    if (std::strcmp(oiioName, "psd") == 0)
        return "psd";
    return oiioName;
}

std::atomic<uint64_t> pixelDecodes{0};

// Reads the opened picture into a bitmap, or line by line into the receiver.
int readPicture(OIIO::ImageInput& in, Bitmap** bitmap, const LoadParams& params, FileInformation* info)
{
    const OIIO::ImageSpec& spec = in.spec();
    if (spec.width <= 0 || spec.height <= 0 || spec.nchannels <= 0 || spec.depth > 1)
        return ErrBadBitmap;
    pixelDecodes.fetch_add(1, std::memory_order_relaxed);
    const int fileBits = bitsOfType(spec.format);
    const int bits = (params.flags & LoadKeepDepth) ? fileBits : 8;
    int layout;
    if (params.flags & LoadForceLayout) {
        layout = params.colorModel;
        if (layout != LayoutGrey && layout != LayoutRGB && layout != LayoutRGBA)
            return ErrBadParameters;
    } else {
        layout = spec.nchannels == 1 ? LayoutGrey : spec.nchannels == 3 ? LayoutRGB : LayoutRGBA;
    }
    const int channels = componentsOfLayout(unsigned(layout));
    const bool lineWise = params.lineReceiver != nullptr;
    Bitmap* b = newBitmap(spec.width, spec.height, layout, bits, !lineWise);
    if (!b)
        return ErrNoMemory;
    b->xdpi = dpiOf(spec, "XResolution");
    b->ydpi = dpiOf(spec, "YResolution");
    if (!b->ydpi)
        b->ydpi = b->xdpi;
    b->xOffset = spec.x;
    b->yOffset = spec.y;
    const std::string pageName = spec.get_string_attribute("oiio:subimagename");
    if (!pageName.empty())
        bitmapSetName(b, pageName.c_str());

    const int sourceChannels = spec.nchannels;
    const std::size_t sampleBytes = std::size_t(bits / 8);
    const std::size_t sourceLine = std::size_t(spec.width) * std::size_t(sourceChannels) * sampleBytes;
    int chunk = int(std::clamp<std::size_t>((std::size_t(4) << 20) / std::max<std::size_t>(sourceLine, 1), 1, 256));
    // Tiled files are read a row of tiles at a time.
    const bool tiled = spec.tile_width > 0 && spec.tile_height > 0;
    if (tiled)
        chunk = std::max(1, chunk / spec.tile_height) * spec.tile_height;
    // Premultiplied files are read as float, brought back to straight colour and only then
    // converted into the bitmap's depth.
    const bool premultiplied = premultipliedInFile(in, spec);
    const std::size_t chunkSamples = std::size_t(spec.width) * std::size_t(sourceChannels) * std::size_t(chunk);
    std::vector<uint8_t> source, mapped;
    std::vector<float> linear;
    try {
        source.resize(sourceLine * std::size_t(chunk));
        if (premultiplied)
            linear.resize(chunkSamples);
        if (lineWise)
            mapped.resize(std::size_t(spec.width) * std::size_t(channels) * sampleBytes);
    } catch (const std::bad_alloc&) {
        freeBitmap(b);
        return ErrNoMemory;
    }
    const OIIO::TypeDesc type = typeOfBits(bits);
    for (int y0 = 0; y0 < spec.height; y0 += chunk) {
        const int rows = std::min(chunk, spec.height - y0);
        const OIIO::TypeDesc readType = premultiplied ? OIIO::TypeDesc(OIIO::TypeDesc::FLOAT) : type;
        void* readInto = premultiplied ? static_cast<void*>(linear.data()) : static_cast<void*>(source.data());
        const bool read = tiled ? in.read_tiles(in.current_subimage(), in.current_miplevel(), spec.x, spec.x + spec.width,
                                                spec.y + y0, spec.y + y0 + rows, spec.z, spec.z + 1, 0, sourceChannels,
                                                readType, readInto)
                                : in.read_scanlines(in.current_subimage(), in.current_miplevel(), spec.y + y0,
                                                    spec.y + y0 + rows, 0, 0, sourceChannels, readType, readInto);
        if (!read) {
            (void)in.geterror();
            freeBitmap(b);
            return ErrFileRead;
        }
        if (premultiplied) {
            const std::size_t pixels = std::size_t(spec.width) * std::size_t(rows);
            unpremultiply(linear.data(), pixels, sourceChannels, spec.alpha_channel);
            if (!OIIO::convert_pixel_values(OIIO::TypeDesc::FLOAT, linear.data(), type, source.data(),
                                            int(pixels * std::size_t(sourceChannels)))) {
                freeBitmap(b);
                return ErrFileRead;
            }
        }
        for (int r = 0; r < rows; ++r) {
            const uint8_t* s = source.data() + std::size_t(r) * sourceLine;
            const int y = y0 + r;
            if (lineWise) {
                mapLine(s, sourceChannels, mapped.data(), channels, spec.width, bits);
                int result;
                try {
                    result = params.lineReceiver(y, spec.width, mapped.data(), b, params.lineUser);
                } catch (...) {
                    // A receiver that throws ends the read; the header it was handed goes too.
                    freeBitmap(b);
                    throw;
                }
                if (result != Ok) {
                    freeBitmap(b);
                    return result;
                }
            } else {
                mapLine(s, sourceChannels, b->data + std::size_t(y) * b->bytesPerLine, channels, spec.width, bits);
            }
        }
    }
    if (info) {
        info->formatName = ourFormatName(in.format_name());
        info->width = spec.width;
        info->height = spec.height;
        info->components = spec.nchannels;
        info->bitsPerComponent = fileBits;
        info->xdpi = b->xdpi;
        info->ydpi = b->ydpi;
        int count = 1;
        while (in.seek_subimage(count, 0))
            ++count;
        info->pictureCount = count;
    }
    *bitmap = b;
    return Ok;
}

// A file that exists but that no reader opens is taken as being of an unknown format.
// Ok when path names a file a reader may open: not empty, without a NUL character (which would
// cut the name short) and a regular file (a folder opens like a file but holds no picture).
int checkPicturePath(const std::string& path)
{
    if (path.empty() || path.find('\0') != std::string::npos)
        return ErrBadParameters;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return ErrFileOpen;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return ErrFileOpen;
    std::fclose(f);
    return Ok;
}

int openFailure()
{
    (void)OIIO::geterror();
    return ErrUnknownFormat;
}

// ---- JPEG in memory ---------------------------------------------------------------------------

bool isJpeg(const uint8_t* data, std::size_t size)
{
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

// Whether the coded data after a JPEG's frame header can hold the picture the header declares.
// A Huffman code is at least one bit long, and every 8x8 block of the largest component (every
// sample, in a lossless frame) starts with one: a header declaring more blocks than the file has
// bits belongs to a damaged or forged file, whose decoding would fill a picture of the declared
// size from nothing. Arithmetic coding has no such floor; a file without a frame header before
// its data is left to the decoder to refuse.
bool jpegDataCanHold(std::FILE* f, uint64_t fileSize)
{
    auto byte = [f]() { return std::fgetc(f); };
    if (byte() != 0xFF || byte() != 0xD8)
        return true;
    for (;;) {
        int c = byte();
        if (c != 0xFF)
            return true;
        while (c == 0xFF)
            c = byte();
        if (c == EOF || c == 0xD9 || c == 0xDA)
            return true;
        if (c == 0x01 || (c >= 0xD0 && c <= 0xD8))
            continue;
        const int hi = byte(), lo = byte();
        if (lo == EOF || hi == EOF || ((hi << 8) | lo) < 2)
            return true;
        const long length = (hi << 8) | lo;
        const bool frame = c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC;
        if (!frame) {
            if (std::fseek(f, length - 2, SEEK_CUR) != 0)
                return true;
            continue;
        }
        uint8_t head[5];
        if (std::fread(head, 1, 5, f) != 5)
            return true;
        const long start = std::ftell(f);
        const uint64_t height = (uint64_t(head[1]) << 8) | head[2];
        const uint64_t width = (uint64_t(head[3]) << 8) | head[4];
        const bool arithmetic = c >= 0xC9;
        const bool lossless = c == 0xC3 || c == 0xC7 || c == 0xCB || c == 0xCF;
        if (arithmetic || start < 0)
            return true;
        const uint64_t units = lossless ? width * height : ((width + 7) / 8) * ((height + 7) / 8);
        const uint64_t dataBytes = fileSize > uint64_t(start) ? fileSize - uint64_t(start) : 0;
        return dataBytes >= units / 8;
    }
}

bool jpegDataCanHold(const uint8_t* data, std::size_t size)
{
    std::FILE* f = ::fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f)
        return true;
    const bool ok = jpegDataCanHold(f, size);
    std::fclose(f);
    return ok;
}

bool jpegFileDataCanHold(const std::string& path)
{
    struct stat st;
    std::FILE* f = ::stat(path.c_str(), &st) == 0 ? std::fopen(path.c_str(), "rb") : nullptr;
    if (!f)
        return true;
    const bool ok = jpegDataCanHold(f, uint64_t(st.st_size));
    std::fclose(f);
    return ok;
}

struct TjHandle
{
    tjhandle h;
    explicit TjHandle(tjhandle handle) : h(handle) {}
    ~TjHandle()
    {
        if (h)
            tjDestroy(h);
    }
};

// Decodes a JPEG, scaled by 1/denominator (1 or 8), into grey or RGB 8-bit.
int decodeJpeg(const uint8_t* data, std::size_t size, int denominator, Bitmap** bitmap, const LoadParams& params,
               FileInformation* info)
{
    if (size > 0x7fffffffu)
        return ErrBadParameters;
    TjHandle tj(tjInitDecompress());
    if (!tj.h)
        return ErrNoMemory;
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(tj.h, data, static_cast<unsigned long>(size), &width, &height, &subsampling, &colourspace) != 0
        || width <= 0 || height <= 0 || !jpegDataCanHold(data, size))
        return ErrFileRead;
    int scaledW = width, scaledH = height;
    if (denominator > 1) {
        scaledW = TJSCALED(width, (tjscalingfactor{1, denominator}));
        scaledH = TJSCALED(height, (tjscalingfactor{1, denominator}));
    }
    const bool grey = colourspace == TJCS_GRAY;
    int layout = grey ? LayoutGrey : LayoutRGB;
    if (params.flags & LoadForceLayout) {
        layout = params.colorModel;
        if (layout != LayoutGrey && layout != LayoutRGB && layout != LayoutRGBA)
            return ErrBadParameters;
    }
    const int pixelFormat = layout == LayoutGrey ? TJPF_GRAY : layout == LayoutRGB ? TJPF_RGB : TJPF_RGBA;
    pixelDecodes.fetch_add(1, std::memory_order_relaxed);
    Bitmap* b = newBitmap(scaledW, scaledH, layout, 8, true);
    if (!b)
        return ErrNoMemory;
    if (tjDecompress2(tj.h, data, static_cast<unsigned long>(size), b->data, scaledW, int(b->bytesPerLine), scaledH,
                      pixelFormat, 0) != 0
        && tjGetErrorCode(tj.h) != TJERR_WARNING) {
        freeBitmap(b);
        return ErrFileRead;
    }
    if (info) {
        info->formatName = "jpeg";
        info->width = width;
        info->height = height;
        info->components = grey ? 1 : 3;
        info->bitsPerComponent = 8;
        info->pictureCount = 1;
    }
    *bitmap = b;
    return Ok;
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    bool ok = fseeko(f, 0, SEEK_END) == 0;
    const off_t size = ok ? ftello(f) : -1;
    ok = ok && size >= 0 && size < (off_t(1) << 31) && fseeko(f, 0, SEEK_SET) == 0;
    if (ok) {
        try {
            bytes.resize(std::size_t(size));
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    ok = ok && std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    std::fclose(f);
    return ok;
}

} // namespace

// ---- file information -------------------------------------------------------------------------

uint64_t pixelDecodeCount()
{
    return pixelDecodes.load(std::memory_order_relaxed);
}

int getFileInformation(const std::string& utf8Path, FileInformation* info)
{
    if (!info)
        return ErrBadParameters;
    if (const int refused = checkPicturePath(utf8Path))
        return refused;
    std::unique_ptr<OIIO::ImageInput> in;
    try {
        in = OIIO::ImageInput::open(utf8Path);
    } catch (const std::bad_alloc&) {
        return ErrNoMemory;
    }
    if (!in)
        return openFailure();
    const OIIO::ImageSpec& spec = in->spec();
    if (spec.width <= 0 || spec.height <= 0 || spec.nchannels <= 0)
        return ErrBadBitmap;
    info->formatName = ourFormatName(in->format_name());
    info->width = spec.width;
    info->height = spec.height;
    info->components = spec.nchannels;
    info->bitsPerComponent = bitsOfType(spec.format);
    info->xdpi = dpiOf(spec, "XResolution");
    info->ydpi = dpiOf(spec, "YResolution");
    info->pictureCount = 1;

    std::string description = info->formatName;
    std::transform(description.begin(), description.end(), description.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    const bool tiff = info->formatName == "tiff";
    if (tiff && spec.tile_width > 0)
        description += " tiled";
    info->description = description;

    int32_t model = spec.nchannels <= 2 ? ColorModelGrey : ColorModelRGB;
    const int photometric = spec.get_int_attribute("tiff:PhotometricInterpretation", -1);
    const std::string jpegSpace = spec.get_string_attribute("jpeg:ColorSpace");
    if (photometric == 5 || jpegSpace == "CMYK" || jpegSpace == "YCbCrK")
        model = ColorModelCMYK;
    else if (photometric == 8 || photometric == 9 || photometric == 10)
        model = ColorModelLab;
    else if (photometric == 6)
        model = ColorModelYCbCr;
    info->colorModel = model;
    // A CMYK picture is stored with four samples even where the reader hands over three.
    if (model == ColorModelCMYK && info->components < 4)
        info->components = 4;
    in->close();
    return Ok;
}

bool hasGoodExtension(const char* extension)
{
    if (!extension || extension[0] != '.' || extension[1] == '\0')
        return false;
    std::string wanted(extension + 1);
    std::transform(wanted.begin(), wanted.end(), wanted.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // "format:ext,ext;format:ext,..." over every reader OpenImageIO has.
    const std::string list = OIIO::get_string_attribute("extension_list");
    std::size_t pos = 0;
    while (pos < list.size()) {
        const std::size_t end = std::min(list.find(';', pos), list.size());
        const std::size_t colon = list.find(':', pos);
        std::size_t p = colon != std::string::npos && colon < end ? colon + 1 : pos;
        while (p < end) {
            const std::size_t comma = std::min(list.find(',', p), end);
            if (list.compare(p, comma - p, wanted) == 0)
                return true;
            p = comma + 1;
        }
        pos = end + 1;
    }
    return false;
}

// ---- loading ----------------------------------------------------------------------------------

namespace {

// Whether every strip or tile of TIFF directory `directory` lies inside the file, and, for
// uncompressed data, holds the bytes its rows need. A reader would otherwise hand over zeros
// for the missing data and call the picture read.
bool tiffDataInsideFile(const std::string& path, int directory)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    const uint64_t fileSize = uint64_t(st.st_size);
    // libtiff reports through process-wide handlers: quiet for this check only.
    const TIFFErrorHandler oldError = TIFFSetErrorHandler(nullptr);
    const TIFFErrorHandler oldWarning = TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "rm");
    bool ok = tif != nullptr && TIFFSetDirectory(tif, tdir_t(directory)) != 0;
    if (ok) {
        const bool tiled = TIFFIsTiled(tif) != 0;
        const uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
        uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        uint32_t height = 0, rowsPerStrip = 0;
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        uint16_t planar = PLANARCONFIG_CONTIG;
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
        const uint32_t stripsPerPlane =
            rowsPerStrip > 0 ? uint32_t((uint64_t(height) + rowsPerStrip - 1) / rowsPerStrip) : 1;
        ok = count > 0;
        for (uint32_t i = 0; ok && i < count; ++i) {
            const uint64_t offset = TIFFGetStrileOffset(tif, i);
            const uint64_t bytes = TIFFGetStrileByteCount(tif, i);
            if (bytes == 0 || offset > fileSize || bytes > fileSize - offset) {
                ok = false;
                break;
            }
            if (compression != COMPRESSION_NONE)
                continue;
            uint64_t needed;
            if (tiled) {
                needed = uint64_t(TIFFTileSize64(tif));
            } else {
                const uint32_t strip = planar == PLANARCONFIG_SEPARATE && stripsPerPlane ? i % stripsPerPlane : i;
                const uint64_t first = uint64_t(strip) * rowsPerStrip;
                const uint32_t rows = first >= height ? 0 : uint32_t(std::min<uint64_t>(rowsPerStrip, height - first));
                needed = uint64_t(TIFFVStripSize64(tif, rows));
            }
            ok = bytes >= needed;
        }
    }
    if (tif)
        TIFFClose(tif);
    TIFFSetErrorHandler(oldError);
    TIFFSetWarningHandler(oldWarning);
    return ok;
}

} // namespace

int loadBitmap(const std::string& utf8Path, Bitmap** bitmap, const LoadParams& params, FileInformation* info)
{
    if (!bitmap)
        return ErrBadParameters;
    *bitmap = nullptr;
    if (const int refused = checkPicturePath(utf8Path))
        return refused;
    OIIO::ImageSpec config;
    configureRaw(config, params.raw);
    config.attribute("oiio:UnassociatedAlpha", 1);
    std::unique_ptr<OIIO::ImageInput> in;
    try {
        in = OIIO::ImageInput::open(utf8Path, &config);
    } catch (const std::bad_alloc&) {
        return ErrNoMemory;
    }
    if (!in)
        return openFailure();
    if (params.pictureIndex != 0 && !in->seek_subimage(params.pictureIndex, 0)) {
        (void)in->geterror();
        return ErrBadParameters;
    }
    if (std::strcmp(in->format_name(), "tiff") == 0 && !tiffDataInsideFile(utf8Path, in->current_subimage()))
        return ErrFileRead;
    if (std::strcmp(in->format_name(), "jpeg") == 0 && !jpegFileDataCanHold(utf8Path))
        return ErrFileRead;
    int result;
    try {
        result = readPicture(*in, bitmap, params, info);
    } catch (const std::bad_alloc&) {
        result = ErrNoMemory;
    }
    in->close();
    if (result == Ok && (params.flags & LoadMetadata)) {
        if (PictureBlocks* blocks = readFileBlocks(utf8Path)) {
            delete (*bitmap)->metadata;
            (*bitmap)->metadata = blocks;
        }
    }
    return result;
}

namespace {

int loadThumbnailPixels(const std::string& utf8Path, Bitmap** bitmap, const LoadParams& params, FileInformation* info);

} // namespace

int loadThumbnail(const std::string& utf8Path, Bitmap** bitmap, const LoadParams& params, FileInformation* info)
{
    if (!bitmap)
        return ErrBadParameters;
    *bitmap = nullptr;
    if (const int refused = checkPicturePath(utf8Path))
        return refused;
    const int result = loadThumbnailPixels(utf8Path, bitmap, params, info);
    // The blocks are the file's, whichever preview the pixels came from.
    if (result == Ok && *bitmap && (params.flags & LoadMetadata) && !(*bitmap)->metadata) {
        if (PictureBlocks* blocks = readFileBlocks(utf8Path))
            (*bitmap)->metadata = blocks;
    }
    return result;
}

namespace {

int loadThumbnailPixels(const std::string& utf8Path, Bitmap** bitmap, const LoadParams& params, FileInformation* info)
{
    std::vector<uint8_t> bytes;
    // The preview embedded in the EXIF block.
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(utf8Path);
        if (image.get()) {
            image->readMetadata();
            Exiv2::ExifThumbC thumb(image->exifData());
            const Exiv2::DataBuf buf = thumb.copy();
            if (buf.size_ > 0 && isJpeg(buf.pData_, std::size_t(buf.size_))
                && decodeJpeg(buf.pData_, std::size_t(buf.size_), 1, bitmap, params, nullptr) == Ok) {
                return Ok;
            }
        }
    } catch (const Exiv2::AnyError&) {
    }
    // A JPEG decoded at an eighth of its size.
    std::FILE* f = std::fopen(utf8Path.c_str(), "rb");
    if (!f)
        return ErrFileOpen;
    uint8_t head[3] = {0, 0, 0};
    const bool jpeg = std::fread(head, 1, 3, f) == 3 && isJpeg(head, 3);
    std::fclose(f);
    if (jpeg && readWholeFile(utf8Path, bytes))
        return decodeJpeg(bytes.data(), bytes.size(), 8, bitmap, params, info);
    // Anything else: the picture itself.
    LoadParams whole = params;
    whole.lineReceiver = nullptr;
    return loadBitmap(utf8Path, bitmap, whole, info);
}

} // namespace

int loadBitmapFromMemory(const uint8_t* data, std::size_t size, Bitmap** bitmap, const LoadParams& params,
                         FileInformation* info)
{
    if (!bitmap || !data || size == 0)
        return ErrBadParameters;
    *bitmap = nullptr;
    if (isJpeg(data, size) && !params.lineReceiver)
        return decodeJpeg(data, size, 1, bitmap, params, info);
    // Other formats through OpenImageIO, recognised by their signature.
    const char* ext = nullptr;
    if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0)
        ext = "png";
    else if (size >= 4 && (std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0
                           || std::memcmp(data, "II+\0", 4) == 0 || std::memcmp(data, "MM\0+", 4) == 0))
        ext = "tif";
    else if (size >= 4 && std::memcmp(data, "\x76\x2f\x31\x01", 4) == 0)
        ext = "exr";
    else if (size >= 2 && data[0] == '#' && data[1] == '?')
        ext = "hdr";
    else if (size >= 4 && std::memcmp(data, "8BPS", 4) == 0)
        ext = "psd";
    else if (size >= 2 && data[0] == 'B' && data[1] == 'M')
        ext = "bmp";
    else if (size >= 4 && (std::memcmp(data, "SDPX", 4) == 0 || std::memcmp(data, "XPDS", 4) == 0))
        ext = "dpx";
    if (!ext)
        return ErrUnknownFormat;
    OIIO::Filesystem::IOMemReader reader(data, size);
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    std::unique_ptr<OIIO::ImageInput> in;
    OIIO::ImageSpec opened;
    try {
        in = OIIO::ImageInput::create(ext, false, &config);
        if (in && (!in->set_ioproxy(&reader) || !in->open(std::string("memory.") + ext, opened, config))) {
            (void)in->geterror();
            in.reset();
        }
    } catch (const std::bad_alloc&) {
        return ErrNoMemory;
    }
    if (!in)
        return openFailure();
    int result;
    try {
        result = readPicture(*in, bitmap, params, info);
    } catch (const std::bad_alloc&) {
        result = ErrNoMemory;
    }
    in->close();
    return result;
}

int loadPictureBlocks(const std::string& utf8Path, PictureBlocks** blocks)
{
    if (!blocks)
        return ErrBadParameters;
    *blocks = nullptr;
    if (const int refused = checkPicturePath(utf8Path))
        return refused;
    std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(utf8Path);
    if (!in)
        return openFailure();
    in->close();
    *blocks = readFileBlocks(utf8Path);
    return Ok;
}

// ---- saving -----------------------------------------------------------------------------------

namespace {

int tiffCompression(int value)
{
    switch (value) {
    case 1: return COMPRESSION_PACKBITS;
    case 2: return COMPRESSION_LZW;
    case 4: return COMPRESSION_ADOBE_DEFLATE;
    default: return COMPRESSION_NONE;
    }
}

const char* exrCompression(int value)
{
    static const char* names[] = {"none", "rle", "zips", "zip", "piz", "pxr24", "b44", "b44a"};
    return value >= 0 && value < 8 ? names[value] : "piz";
}

// One TIFF file of one or more pages, written with libtiff; EXIF directories are added after
// the last page.
class TiffWriter
{
public:
    ~TiffWriter()
    {
        if (m_tif)
            TIFFClose(m_tif);
    }

    int open(const std::string& path, bool big)
    {
        m_path = path;
        m_tif = TIFFOpen(path.c_str(), big ? "w8l" : "wl");
        return m_tif ? Ok : ErrFileCreate;
    }

    int addPage(const Bitmap& bitmap, const SaveParams& params)
    {
        LineSource lines(bitmap, params.lineProvider, params.lineUser);
        if (lines.status() != Ok)
            return lines.status();
        TIFF* t = m_tif;
        const int channels = lines.channels();
        const int bits = bitmap.bitsPerComponent;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(bitmap.width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(bitmap.height));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(channels));
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, uint16_t(bits == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB));
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
        TIFFSetField(t, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT));
        if (channels == 4) {
            const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
        }
        TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(tiffCompression(params.compression)));
        const std::size_t lineBytes = lines.lineBytes();
        const uint32_t rowsPerStrip = uint32_t(std::clamp<std::size_t>((std::size_t(256) << 10) / std::max<std::size_t>(lineBytes, 1), 1,
                                                                       std::size_t(bitmap.height)));
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        const bool positioned = bitmap.xOffset != 0 || bitmap.yOffset != 0;
        if (bitmap.xdpi || bitmap.ydpi || positioned) {
            const float xres = bitmap.xdpi ? float(bitmap.xdpi) : 72.0f;
            const float yres = bitmap.ydpi ? float(bitmap.ydpi) : xres;
            TIFFSetField(t, TIFFTAG_XRESOLUTION, xres);
            TIFFSetField(t, TIFFTAG_YRESOLUTION, yres);
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
            if (positioned) {
                TIFFSetField(t, TIFFTAG_XPOSITION, float(std::max(bitmap.xOffset, 0)) / xres);
                TIFFSetField(t, TIFFTAG_YPOSITION, float(std::max(bitmap.yOffset, 0)) / yres);
            }
        }
        if (bitmap.name && *bitmap.name)
            TIFFSetField(t, TIFFTAG_PAGENAME, bitmap.name);
        if (m_pages > 0 || m_multi) {
            TIFFSetField(t, TIFFTAG_SUBFILETYPE, uint32_t(FILETYPE_PAGE));
        }
        const PictureBlocks* blocks = bitmapBlocks(&bitmap);
        if (blocks) {
            if ((params.flags & SaveIccProfile) && blocks->icc && blocks->icc->length)
                TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(blocks->icc->length), blocks->icc->data);
            if (blocks->xmp && blocks->xmp->length)
                TIFFSetField(t, TIFFTAG_XMLPACKET, uint32_t(blocks->xmp->length), blocks->xmp->data);
            if (blocks->iptc) {
                std::vector<uint8_t> iptc = encodeIptc(*blocks->iptc);
                if (!iptc.empty()) {
                    // Kept padded to whole 32-bit words, as readers of the tag expect.
                    iptc.resize((iptc.size() + 3) / 4 * 4, 0);
                    TIFFSetField(t, TIFFTAG_RICHTIFFIPTC, uint32_t(iptc.size()), iptc.data());
                }
            }
        }
        std::vector<uint8_t> copy(lineBytes);
        for (int y = 0; y < bitmap.height; ++y) {
            int result = Ok;
            const uint8_t* line = lines.line(y, &result);
            if (!line)
                return result;
            std::memcpy(copy.data(), line, lineBytes);  // libtiff may encode in place
            if (TIFFWriteScanline(t, copy.data(), uint32_t(y), 0) < 0)
                return ErrFileWrite;
        }
        if (!TIFFWriteDirectory(t))
            return ErrFileWrite;
        if (blocks && blocks->exif && blocks->exif->first) {
            ExifBlock* exif = copyExif(blocks->exif);
            if (!exif)
                return ErrNoMemory;
            m_exif.emplace_back(m_pages, exif);
        }
        ++m_pages;
        return Ok;
    }

    bool isOpen() const { return m_tif != nullptr; }

    int close()
    {
        TIFF* t = m_tif;
        m_tif = nullptr;
        if (!t)
            return ErrBadBitmap;
        TIFFClose(t);
        int result = Ok;
        for (auto& page : m_exif) {
            if (result == Ok && !appendTiffExif(m_path, page.first, *page.second))
                result = ErrFileWrite;
            freeExif(page.second);
        }
        m_exif.clear();
        return result;
    }

    void setMultiPage(bool multi) { m_multi = multi; }
    int pages() const { return m_pages; }

private:
    TIFF* m_tif = nullptr;
    std::string m_path;
    int m_pages = 0;
    bool m_multi = false;
    std::vector<std::pair<int, ExifBlock*>> m_exif;

public:
    TiffWriter() = default;
    TiffWriter(const TiffWriter&) = delete;
    TiffWriter& operator=(const TiffWriter&) = delete;
};

bool needsBigTiff(const Bitmap& b, int pictures)
{
    const uint64_t bytes = uint64_t(b.width) * uint64_t(b.height) * b.bytesPerPixel * uint64_t(std::max(pictures, 1));
    return bytes > (uint64_t(3) << 30);
}

// Writes through an OpenImageIO writer (to a file, or to memory through proxy).
int writeWithOiio(const Format& format, int formatIndex, const std::string& path, const Bitmap& bitmap,
                  const SaveParams& params, OIIO::Filesystem::IOProxy* proxy)
{
    // JPEG and Radiance take colour without alpha; Radiance also wants colour for grey.
    const int wanted = (formatIndex == kJpeg && bitmap.componentsPerPixel == 4) || formatIndex == kHdri ? 3 : 0;
    LineSource lines(bitmap, params.lineProvider, params.lineUser, wanted);
    if (lines.status() != Ok)
        return lines.status();
    std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(format.oiioName);
    if (!out)
        return ErrUnknownFormat;
    const int bits = bitmap.bitsPerComponent;
    OIIO::ImageSpec spec(bitmap.width, bitmap.height, lines.channels(), typeOfBits(bits));
    // Alpha is straight in every bitmap. OpenEXR files carry premultiplied colour, as every
    // reader of them expects, so their lines are premultiplied on the way out.
    const bool premultiply = formatIndex == kExr && lines.channels() == 4;
    if (!premultiply)
        spec.attribute("oiio:UnassociatedAlpha", 1);
    if (bitmap.xdpi) {
        spec.attribute("XResolution", float(bitmap.xdpi));
        spec.attribute("YResolution", float(bitmap.ydpi ? bitmap.ydpi : bitmap.xdpi));
        spec.attribute("ResolutionUnit", "in");
    }
    if (formatIndex == kJpeg) {
        const int quality = std::clamp<int>(params.quality, 1, 100);
        spec.attribute("Compression", "jpeg:" + std::to_string(quality));
        spec.attribute("CompressionQuality", quality);
    } else if (formatIndex == kPng) {
        spec.attribute("png:compressionLevel", params.compression < 0 ? 6 : std::clamp<int>(params.compression, 0, 9));
    } else if (formatIndex == kExr) {
        spec.attribute("compression", exrCompression(params.compression < 0 ? 4 : params.compression));
    }
    if (proxy && !out->set_ioproxy(proxy))
        return ErrUnknownFormat;
    if (!out->open(path, spec)) {
        (void)out->geterror();
        return ErrFileCreate;
    }
    std::vector<float> linear(premultiply ? std::size_t(bitmap.width) * 4 : 0);
    for (int y = 0; y < bitmap.height; ++y) {
        int result = Ok;
        const uint8_t* line = lines.line(y, &result);
        if (!line) {
            out->close();
            return result;
        }
        OIIO::TypeDesc lineType = typeOfBits(bits);
        if (premultiply) {
            OIIO::convert_pixel_values(lineType, line, OIIO::TypeDesc::FLOAT, linear.data(), bitmap.width * 4);
            for (float* p = linear.data(); p != linear.data() + linear.size(); p += 4)
                for (int c = 0; c < 3; ++c)
                    p[c] *= p[3];
            line = reinterpret_cast<const uint8_t*>(linear.data());
            lineType = OIIO::TypeDesc::FLOAT;
        }
        if (!out->write_scanline(y, 0, lineType, line)) {
            (void)out->geterror();
            out->close();
            return ErrFileWrite;
        }
    }
    if (!out->close()) {
        (void)out->geterror();
        return ErrFileWrite;
    }
    return Ok;
}

int checkSave(const Bitmap* bitmap, const SaveParams& params)
{
    if (!bitmap || bitmap->width <= 0 || bitmap->height <= 0)
        return ErrBadBitmap;
    if (bitmap->bitsPerComponent != 8 && bitmap->bitsPerComponent != 16 && bitmap->bitsPerComponent != 32)
        return ErrBadBitmap;
    if (!formatCanWrite(params.formatIndex))
        return ErrBadFormatName;
    if (!bitmap->data && !params.lineProvider)
        return ErrBadParameters;
    return Ok;
}

} // namespace

int saveBitmap(const std::string& utf8Path, const Bitmap* bitmap, const SaveParams& params)
{
    int result = checkSave(bitmap, params);
    if (result != Ok)
        return result;
    if (utf8Path.empty())
        return ErrBadParameters;
    const int index = params.formatIndex;
    const PictureBlocks* blocks = bitmapBlocks(bitmap);
    const bool withIcc = (params.flags & SaveIccProfile) != 0;
    if (index == kPsd || index == kPsb) {
        // The writer assembles the document in a file of its own and puts it in place.
        try {
            PsdWriter writer(utf8Path, index == kPsb, false, params.compression);
            result = writer.addPicture(*bitmap, params.lineProvider, params.lineUser);
            if (result == Ok)
                result = writer.finish(blocks, withIcc);
        } catch (const std::bad_alloc&) {
            result = ErrNoMemory;
        }
        return result;
    }
    TempFile temp{createSiblingTemp(utf8Path)};
    if (temp.path.empty())
        return ErrFileCreate;
    try {
        if (index == kTiff) {
            TiffWriter writer;
            result = writer.open(temp.path, needsBigTiff(*bitmap, 1));
            if (result == Ok)
                result = writer.addPage(*bitmap, params);
            const int closed = writer.close();
            if (result == Ok)
                result = closed;
        } else if (encodedInMemory(index)) {
            std::vector<unsigned char> encoded;
            {
                OIIO::Filesystem::IOVecOutput writer(encoded);
                result = writeWithOiio(kFormats[index], index, std::string("memory.") + kFormats[index].extension,
                                       *bitmap, params, &writer);
            }
            if (result == Ok && blocks && !writeMemoryBlocks(encoded, kFormats[index].name, *blocks, withIcc))
                result = ErrFileWrite;
            if (result == Ok && !writeFileChecked(temp.path, encoded, !(params.flags & SaveTemporary)))
                result = ErrFileWrite;
            if (result == Ok)
                return temp.commit(utf8Path) ? Ok : ErrFileWrite;
        } else {
            result = writeWithOiio(kFormats[index], index, temp.path, *bitmap, params, nullptr);
            if (result == Ok && blocks && !writeFileBlocks(temp.path, kFormats[index].name, *blocks, withIcc))
                result = ErrFileWrite;
        }
    } catch (const std::bad_alloc&) {
        result = ErrNoMemory;
    }
    if (result != Ok)
        return result;
    if (!(params.flags & SaveTemporary) && !syncFile(temp.path))
        return ErrFileWrite;
    return temp.commit(utf8Path) ? Ok : ErrFileWrite;
}

int saveBitmapIntoMemory(uint8_t** data, std::size_t* size, const Bitmap* bitmap, const SaveParams& params)
{
    if (!data || !size)
        return ErrBadParameters;
    *data = nullptr;
    *size = 0;
    int result = checkSave(bitmap, params);
    if (result != Ok)
        return result;
    const int index = params.formatIndex;
    if (index == kJpeg && bitmap->data && bitmap->bitsPerComponent == 8
        && (bitmap->type == LayoutGrey || bitmap->type == LayoutRGB || bitmap->type == LayoutRGBA)) {
        TjHandle tj(tjInitCompress());
        if (!tj.h)
            return ErrNoMemory;
        const int pixelFormat = bitmap->type == LayoutGrey ? TJPF_GRAY : bitmap->type == LayoutRGB ? TJPF_RGB : TJPF_RGBX;
        unsigned char* jpeg = nullptr;
        unsigned long jpegSize = 0;
        const int quality = std::clamp<int>(params.quality, 1, 100);
        if (tjCompress2(tj.h, bitmap->data, bitmap->width, int(bitmap->bytesPerLine), bitmap->height, pixelFormat,
                        &jpeg, &jpegSize, bitmap->type == LayoutGrey ? TJSAMP_GRAY : TJSAMP_420, quality, 0) != 0) {
            tjFree(jpeg);
            return ErrFileWrite;
        }
        *data = static_cast<uint8_t*>(allocMemory(jpegSize));
        if (!*data) {
            tjFree(jpeg);
            return ErrNoMemory;
        }
        std::memcpy(*data, jpeg, jpegSize);
        *size = jpegSize;
        tjFree(jpeg);
        return Ok;
    }
    if (!kFormats[index].oiioName)
        return ErrUnknownFormat;
    std::vector<unsigned char> buffer;
    OIIO::Filesystem::IOVecOutput writer(buffer);
    try {
        result = writeWithOiio(kFormats[index], index, std::string("memory.") + kFormats[index].extension, *bitmap,
                               params, &writer);
    } catch (const std::bad_alloc&) {
        result = ErrNoMemory;
    }
    if (result != Ok)
        return result;
    *data = static_cast<uint8_t*>(allocMemory(buffer.size() ? buffer.size() : 1));
    if (!*data)
        return ErrNoMemory;
    std::memcpy(*data, buffer.data(), buffer.size());
    *size = buffer.size();
    return Ok;
}

// ---- multi-picture files ----------------------------------------------------------------------

class MultiPictureFile
{
public:
    std::string target;
    TempFile temp;
    SaveParams params;
    int count = 0;
    int added = 0;
    std::unique_ptr<TiffWriter> tiff;
    std::unique_ptr<PsdWriter> psd;
    int failure = Ok;
};

int fileCreate(MultiPictureFile** file, const std::string& utf8Path, int pictureCount, const SaveParams& params)
{
    if (!file)
        return ErrBadParameters;
    *file = nullptr;
    if (utf8Path.empty() || pictureCount <= 0)
        return ErrBadParameters;
    const int index = params.formatIndex;
    if (!formatCanWrite(index))
        return ErrBadFormatName;
    if (index != kTiff && index != kPsd && index != kPsb)
        return ErrBadParameters;
    std::unique_ptr<MultiPictureFile> f(new (std::nothrow) MultiPictureFile);
    if (!f)
        return ErrNoMemory;
    f->target = utf8Path;
    f->params = params;
    f->count = pictureCount;
    if (index == kTiff) {
        f->temp.path = createSiblingTemp(utf8Path);
        if (f->temp.path.empty())
            return ErrFileCreate;
        // The file is opened with the first page, whose size tells whether the pages need
        // BigTIFF.
        f->tiff.reset(new TiffWriter);
        f->tiff->setMultiPage(pictureCount > 1);
    } else {
        f->psd.reset(new PsdWriter(utf8Path, index == kPsb, true, params.compression));
    }
    *file = f.release();
    return Ok;
}

int fileAddPicture(MultiPictureFile* file, const Bitmap* bitmap)
{
    if (!file || !bitmap)
        return ErrBadParameters;
    if (file->failure != Ok)
        return file->failure;
    if (file->added >= file->count)
        return ErrBadParameters;
    int result = checkSave(bitmap, file->params);
    if (result != Ok)
        return result;
    if (file->tiff && !file->tiff->isOpen()) {
        result = file->tiff->open(file->temp.path, needsBigTiff(*bitmap, file->count));
        if (result != Ok)
            return file->failure = result;
    }
    try {
        if (file->tiff)
            result = file->tiff->addPage(*bitmap, file->params);
        else
            result = file->psd->addPicture(*bitmap, file->params.lineProvider, file->params.lineUser);
    } catch (...) {
        file->failure = ErrFileWrite;
        throw;
    }
    if (result != Ok)
        file->failure = result;
    else
        ++file->added;
    return result;
}

int fileClose(MultiPictureFile* file)
{
    if (!file)
        return ErrBadParameters;
    std::unique_ptr<MultiPictureFile> f(file);
    int result = f->failure;
    if (f->added == 0 && result == Ok)
        result = ErrBadBitmap;
    if (f->tiff) {
        const int closed = f->tiff->close();
        if (result == Ok)
            result = closed;
        if (result == Ok && !syncFile(f->temp.path))
            result = ErrFileWrite;
        if (result == Ok && !f->temp.commit(f->target))
            result = ErrFileWrite;
    } else if (f->psd) {
        if (result == Ok)
            result = f->psd->finish(nullptr, (f->params.flags & SaveIccProfile) != 0);
        else
            f->psd->abandon();
    }
    return result;
}

void fileAbandon(MultiPictureFile* file)
{
    delete file;
}

// ---- colour depth -----------------------------------------------------------------------------

int changeColorDepth(Bitmap* bitmap, int mode, int flags, bool releaseOldPixels)
{
    (void)flags;
    if (!bitmap || !bitmap->data || bitmap->bitsPerComponent != 8 || bitmap->width <= 0 || bitmap->height <= 0)
        return ErrBadBitmap;
    int layout;
    switch (mode) {
    case DepthToGrey: layout = LayoutGrey; break;
    case DepthToRGB: layout = LayoutRGB; break;
    case DepthToRGBA: layout = LayoutRGBA; break;
    case DepthToBGR: layout = LayoutBGR; break;
    case DepthToBGRA: layout = LayoutBGRA; break;
    default: return ErrBadParameters;
    }
    const bool palette = bitmap->type == LayoutPalette;
    if (!palette && canonicalChannels(bitmap->type) == 0)
        return ErrBadBitmap;
    if (palette && !bitmap->colorMap)
        return ErrBadBitmap;
    const int channels = componentsOfLayout(unsigned(layout));
    const uint64_t stride = (uint64_t(bitmap->width) * channels + 3) / 4 * 4;
    uint8_t* pixels = static_cast<uint8_t*>(allocMemory(std::size_t(stride * uint64_t(bitmap->height))));
    if (!pixels)
        return ErrNoMemory;
    std::vector<uint8_t> rgba(std::size_t(bitmap->width) * 4);
    // Source pixels as RGBA first, then into the target order.
    Bitmap view = *bitmap;
    view.metadata = nullptr;
    LineSource lines(view, nullptr, nullptr);
    for (int y = 0; y < bitmap->height; ++y) {
        const uint8_t* s;
        int sc;
        int result = Ok;
        if (palette) {
            const uint8_t* idx = bitmap->data + std::size_t(y) * bitmap->bytesPerLine;
            for (int x = 0; x < bitmap->width; ++x) {
                const uint8_t* c = bitmap->colorMap + 4 * idx[x];
                rgba[4 * x] = c[0];
                rgba[4 * x + 1] = c[1];
                rgba[4 * x + 2] = c[2];
                rgba[4 * x + 3] = 255;
            }
            s = rgba.data();
            sc = 4;
        } else {
            s = lines.line(y, &result);
            sc = lines.channels();
            if (!s) {
                freeMemory(pixels);
                return result;
            }
        }
        uint8_t* d = pixels + std::size_t(y) * stride;
        const int canonical = layout == LayoutBGR ? 3 : layout == LayoutBGRA ? 4 : channels;
        mapLine(s, sc, d, canonical, bitmap->width, 8);
        if (layout == LayoutBGR || layout == LayoutBGRA)
            for (int x = 0; x < bitmap->width; ++x)
                std::swap(d[x * channels], d[x * channels + 2]);
    }
    if (releaseOldPixels)
        freeMemory(bitmap->data);
    freeMemory(bitmap->colorMap);
    bitmap->colorMap = nullptr;
    bitmap->data = pixels;
    bitmap->type = uint16_t(layout);
    bitmap->componentsPerPixel = uint16_t(channels);
    bitmap->bytesPerPixel = uint16_t(channels);
    bitmap->bytesPerLine = uint32_t(stride);
    bitmap->linePadding = 4;
    bitmap->colorUsed = layout == LayoutGrey ? 256 : 0;
    bitmap->transparentIndex = -1;
    return Ok;
}

} // namespace zpic
