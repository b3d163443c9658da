#include "ZPicFiles.h"

#include "ZPicLines.h"
#include "ZPicMetadata.h"
#include "ZPicBounds.h"
#include "ZPicFailure.h"
#include "ZPicFormats.h"
#include "ZPicInternal.h"
#include "ZPicOiio.h"
#include "ZPicOiioBackend.h"
#include "ZPicPsdWriter.h"

#include "platform/files/ZPartFile.h"

#include <dlfcn.h>
#include <exiv2/exiv2.hpp>
#include <tiffio.h>
#include <turbojpeg.h>
// libjpeg's header needs FILE and size_t declared first.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zpic {

using namespace detail;

// ---- the reason of the last refusal ---------------------------------------------------------------

namespace {
thread_local std::string t_failureReason;
} // namespace

std::string lastFailureReason()
{
    return t_failureReason;
}

namespace detail {

void setFailureReason(std::string reason)
{
    t_failureReason = std::move(reason);
}

void clearFailureReason()
{
    t_failureReason.clear();
}

} // namespace detail

// ---- start-up ---------------------------------------------------------------------------------

namespace {
std::mutex g_libraryMutex;
int g_libraryUsers = 0;

thread_local std::string t_tiffError;

// Keeps libtiff's first error of the thread: OpenImageIO's readers hear of it too, but some of
// their refusals name none.
void keepTiffError(thandle_t, const char*, const char* format, va_list arguments)
{
    if (!t_tiffError.empty())
        return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    t_tiffError = text;
    while (!t_tiffError.empty() && (t_tiffError.back() == '.' || std::isspace(uint8_t(t_tiffError.back()))))
        t_tiffError.pop_back();
}
} // namespace

namespace detail {

std::string tiffLibraryError()
{
    return t_tiffError;
}

void clearTiffLibraryError()
{
    t_tiffError.clear();
}

} // namespace detail

void initLibrary()
{
    std::lock_guard<std::mutex> lock(g_libraryMutex);
    if (g_libraryUsers++ == 0) {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandlerExt(keepTiffError);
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

// The one part-file helper of every saved file; a link at the target is followed, so the picture
// replaces the file it leads to.
std::string createSiblingTemp(const std::string& target)
{
    if (target.empty())
        return {};
    return zfiles::createPartFile(zfiles::resolveSaveTarget(target));
}

bool commitSiblingTemp(const std::string& temp, const std::string& target)
{
    return zfiles::commitPartFile(temp, zfiles::resolveSaveTarget(target));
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

} // namespace

namespace detail {

// ---- layouts and sample conversion ------------------------------------------------------------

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
    if (!b) {
        setFailureReason("there is not enough memory to read it");
        return nullptr;
    }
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
            setFailureReason("its lines of " + std::to_string(width) + " pixels are longer than the program holds");
            freeBitmap(b);
            return nullptr;
        }
        // No buffer of more than one picture may take.
        const std::string overBudget = budgetProblem(uint64_t(width), uint64_t(height), b->bytesPerPixel);
        if (!overBudget.empty()) {
            setFailureReason(overBudget);
            freeBitmap(b);
            return nullptr;
        }
        b->bytesPerLine = uint32_t(stride);
        b->linePadding = 4;
        const uint64_t bytes = stride * uint64_t(height);
        b->data = static_cast<uint8_t*>(allocMemory(std::size_t(bytes ? bytes : 1)));
        if (!b->data) {
            setFailureReason("there is not enough memory for its " + std::to_string(width) + " x "
                             + std::to_string(height) + " pixels (" + std::to_string(bytes) + " bytes)");
            freeBitmap(b);
            return nullptr;
        }
    } else {
        b->bytesPerLine = uint32_t(line);
        b->linePadding = 1;
    }
    return b;
}

// The layout a load gives a picture of `sourceChannels` channels: the one the caller forces, or
// grey, RGB or RGBA after the file; -1 when the forced one is none of those.
int layoutOfLoad(const LoadParams& params, int sourceChannels)
{
    if (params.flags & LoadForceLayout) {
        const int layout = params.colorModel;
        return layout == LayoutGrey || layout == LayoutRGB || layout == LayoutRGBA ? layout : -1;
    }
    return sourceChannels == 1 ? LayoutGrey : sourceChannels == 3 ? LayoutRGB : LayoutRGBA;
}

// Hands one decoded line to the caller's receiver. A receiver that fails or throws ends the read,
// and the header it was handed goes too.
int deliverLine(const LoadParams& params, int y, int width, const uint8_t* line, Bitmap* b)
{
    int result;
    try {
        result = params.lineReceiver(y, width, line, b, params.lineUser);
    } catch (...) {
        freeBitmap(b);
        throw;
    }
    if (result != Ok)
        freeBitmap(b);
    return result;
}

uint16_t dpiOf(float res, const std::string& unit)
{
    if (res <= 0.0f)
        return 0;
    const float dpi = (unit == "cm") ? res * 2.54f : res;
    return uint16_t(std::clamp(std::lround(dpi), 0L, 65535L));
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


// Ok when the header of the picture declares what its bytes can hold (declaredSizeProblem),
// before any reader opens it: ErrFileRead when they cannot, ErrNoMemory when the reader would
// make room for more than the budget on opening it; the reason is kept.
int checkDeclaredSize(const PictureBytes& bytes)
{
    bool overBudget = false;
    const std::string problem = declaredSizeProblem(bytes, &overBudget);
    if (problem.empty())
        return Ok;
    setFailureReason(problem);
    return overBudget ? ErrNoMemory : ErrFileRead;
}

int checkDeclaredSize(const std::string& path)
{
    return checkDeclaredSize(PictureBytes(path));
}

// Ok unless the picture's samples contradict its header (sampleProblem): ErrFileRead, the
// reason kept. For the reads of its pixels.
int checkSamples(const PictureBytes& bytes)
{
    std::string problem = sampleProblem(bytes);
    if (problem.empty())
        return Ok;
    setFailureReason(std::move(problem));
    return ErrFileRead;
}

// The reason of a refusal by the TIFF or JPEG bounds, which look at the data after the header.
int refuseUnheldData(const std::string& what, uint64_t fileBytes)
{
    setFailureReason("the picture declares " + what + ", more than its " + std::to_string(fileBytes)
                     + " bytes can hold");
    return ErrFileRead;
}

uint64_t fileBytesOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// ---- JPEG in memory ---------------------------------------------------------------------------

bool isJpeg(const uint8_t* data, std::size_t size)
{
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

} // namespace detail

namespace {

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

// Whether the JPEG codes CMYK (or YCCK) samples: those are read as the file load reads them,
// by OpenImageIO's reader, which converts them to RGB.
bool jpegHoldsCmyk(const uint8_t* data, std::size_t size)
{
    if (size > 0x7fffffffu)
        return false;
    TjHandle tj(tjInitDecompress());
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    return tj.h
           && tjDecompressHeader3(tj.h, data, static_cast<unsigned long>(size), &width, &height, &subsampling,
                                  &colourspace)
                  == 0
           && (colourspace == TJCS_CMYK || colourspace == TJCS_YCCK);
}

// Decodes a JPEG, scaled by 1/denominator (1 or 8), into grey or RGB 8-bit.
int decodeJpeg(const uint8_t* data, std::size_t size, int denominator, Bitmap** bitmap, const LoadParams& params,
               FileInformation* info)
{
    if (size > 0x7fffffffu) {
        setFailureReason("it takes more than 2 GB");
        return ErrBadParameters;
    }
    TjHandle tj(tjInitDecompress());
    if (!tj.h) {
        setFailureReason("there is not enough memory to decode it");
        return ErrNoMemory;
    }
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(tj.h, data, static_cast<unsigned long>(size), &width, &height, &subsampling, &colourspace) != 0) {
        setFailureReason(tjGetErrorStr2(tj.h));
        return ErrFileRead;
    }
    if (width <= 0 || height <= 0) {
        setFailureReason("its header declares " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
        return ErrFileRead;
    }
    int scaledW = width, scaledH = height;
    if (denominator > 1) {
        scaledW = TJSCALED(width, (tjscalingfactor{1, denominator}));
        scaledH = TJSCALED(height, (tjscalingfactor{1, denominator}));
    }
    {
        // Before the decoder starts: the data bound, and the budget for the decoded picture
        // (as many bytes a pixel of the full size as its scaled pixels take) and for the
        // coefficients a picture of several scans keeps.
        const int forced = params.colorModel == LayoutGrey ? 1 : params.colorModel == LayoutRGB ? 3 : 4;
        const int components = (params.flags & LoadForceLayout) ? forced : colourspace == TJCS_GRAY ? 1 : 3;
        const uint64_t scaledBytes = uint64_t(scaledW) * uint64_t(scaledH) * uint64_t(components);
        const uint64_t pixels = uint64_t(width) * uint64_t(height);
        bool overBudget = false;
        std::string problem = jpegDecodeProblem(data, size, (scaledBytes + pixels - 1) / pixels, &overBudget);
        if (!problem.empty()) {
            setFailureReason(std::move(problem));
            return overBudget ? ErrNoMemory : ErrFileRead;
        }
    }
    const bool grey = colourspace == TJCS_GRAY;
    int layout = grey ? LayoutGrey : LayoutRGB;
    if (params.flags & LoadForceLayout) {
        layout = params.colorModel;
        if (layout != LayoutGrey && layout != LayoutRGB && layout != LayoutRGBA)
            return ErrBadParameters;
    }
    const int pixelFormat = layout == LayoutGrey ? TJPF_GRAY : layout == LayoutRGB ? TJPF_RGB : TJPF_RGBA;
    Bitmap* b = newBitmap(scaledW, scaledH, layout, 8, true);
    if (!b)
        return ErrNoMemory;
    pixelDecodes.fetch_add(1, std::memory_order_relaxed);
    if (tjDecompress2(tj.h, data, static_cast<unsigned long>(size), b->data, scaledW, int(b->bytesPerLine), scaledH,
                      pixelFormat, 0) != 0) {
        // A warning leaves a picture, unless the coded data ended before its last row.
        const bool warned = tjGetErrorCode(tj.h) == TJERR_WARNING;
        if (!warned || jpegDataRunsOut({}, data, size)) {
            setFailureReason(warned ? kJpegCutReason : tjGetErrorStr2(tj.h));
            freeBitmap(b);
            return ErrFileRead;
        }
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

// ---- JPEG files without OpenImageIO -------------------------------------------------------------
//
// Still renders and the video program read nothing but JPEG photographs: those are decoded here
// with libjpeg as OpenImageIO's reader does it (same library, default decompression settings:
// accurate integer transform, smooth chroma upsampling), so that the samples are the same to
// the byte, and the OpenImageIO module is never loaded for them. Like that reader, this one
// refuses a file whose coded data ends before its last row or its last scan (libjpeg would fill
// the rest with grey; the check of the coded data's size comes first), and applies no EXIF
// orientation. Files on whose header libjpeg warns, CMYK files and other colour spaces go to
// OpenImageIO.

struct JpegErrors
{
    jpeg_error_mgr pub;  // first, so that libjpeg's pointer to it is one to the whole
    std::jmp_buf jump;
    // libjpeg's warnings that its source ended (it then makes up an end marker) and that a
    // scan's coded data ended before the scan did (the rest is decoded as zeros).
    bool sourceEnded = false, scanEnded = false;
};

// Counts warnings as libjpeg's own handler does, noting those of coded data that ends early.
void jpegNoteWarning(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    JpegErrors* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    if (errors->pub.msg_code == JWRN_JPEG_EOF)
        errors->sourceEnded = true;
    else if (errors->pub.msg_code == JWRN_HIT_MARKER)
        errors->scanEnded = true;
    ++errors->pub.num_warnings;
}

// Whether the decoder ran out of coded data: a scan ended early, or the source ended before a
// progressive picture's scans brought every coefficient to its full precision.
bool jpegRanOut(const jpeg_decompress_struct& cinfo, const JpegErrors& errors)
{
    if (errors.scanEnded)
        return true;
    if (!errors.sourceEnded || !cinfo.progressive_mode || !cinfo.coef_bits)
        return false;
    for (int c = 0; c < cinfo.num_components; ++c)
        for (int k = 0; k < DCTSIZE2; ++k)
            if (cinfo.coef_bits[c][k] != 0)
                return true;
    return false;
}

// The decoder's text of its last message (an error, or the warning that refused the file) as
// the reason of the refusal.
void keepJpegMessage(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX] = {};
    (*cinfo->err->format_message)(cinfo, text);
    setFailureReason(text);
}

void jpegErrorExit(j_common_ptr cinfo)
{
    keepJpegMessage(cinfo);
    std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

void jpegQuiet(j_common_ptr) {}

void jpegQuietExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

// A JPEG's header as libjpeg reads it, before any decoding.
struct JpegHeader
{
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    bool created = false;

    JpegHeader() { std::memset(&cinfo, 0, sizeof cinfo); }
    ~JpegHeader()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
    JpegHeader(const JpegHeader&) = delete;
    JpegHeader& operator=(const JpegHeader&) = delete;
};

// Reads the header of the JPEG in the file or in memory; false when libjpeg cannot (no locals
// needing destruction here: its errors return through longjmp).
bool readJpegHeader(JpegHeader& h, std::FILE* file, const uint8_t* data, std::size_t size)
{
    h.cinfo.err = jpeg_std_error(&h.errors.pub);
    h.errors.pub.error_exit = jpegQuietExit;
    h.errors.pub.output_message = jpegQuiet;
    if (setjmp(h.errors.jump))
        return false;
    jpeg_create_decompress(&h.cinfo);
    h.created = true;
    if (file)
        jpeg_stdio_src(&h.cinfo, file);
    else
        jpeg_mem_src(&h.cinfo, data, static_cast<unsigned long>(size));
    return jpeg_read_header(&h.cinfo, TRUE) == JPEG_HEADER_OK;
}

// The bytes libjpeg keeps for the coefficients of a picture of several scans: 64 of two bytes
// for every block of every component, its blocks padded to whole units; none for one scan.
uint64_t jpegCoefficientBytes(jpeg_decompress_struct& cinfo)
{
    if (!jpeg_has_multiple_scans(&cinfo))
        return 0;
    uint64_t bytes = 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& comp = cinfo.comp_info[c];
        const uint64_t h = uint64_t(std::max(comp.h_samp_factor, 1)), v = uint64_t(std::max(comp.v_samp_factor, 1));
        const uint64_t across = (uint64_t(comp.width_in_blocks) + h - 1) / h * h;
        const uint64_t down = (uint64_t(comp.height_in_blocks) + v - 1) / v * v;
        bytes += across * down * DCTSIZE2 * sizeof(JCOEF);
    }
    return bytes;
}

std::string jpegHeaderDecodeProblem(JpegHeader& h, bool dataHeld, uint64_t fileBytes, uint64_t outputPixelBytes,
                                    bool* overBudget)
{
    const uint64_t width = h.cinfo.image_width, height = h.cinfo.image_height;
    const std::string declared = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    if (!dataHeld)
        return "the picture declares " + declared + ", more than its " + std::to_string(fileBytes) + " bytes can hold";
    const uint64_t pixels = std::max<uint64_t>(width * height, 1);
    if (outputPixelBytes == kJpegSamplesPixelBytes)
        outputPixelBytes = h.cinfo.num_components == 1 ? 1 : 3;
    const uint64_t bytes = jpegCoefficientBytes(h.cinfo) + pixels * outputPixelBytes;
    if (bytes == 0)
        return {};
    std::string problem = budgetProblem(width, height, (bytes + pixels - 1) / pixels);
    if (overBudget)
        *overBudget = !problem.empty();
    return problem;
}

} // namespace

namespace detail {

std::string jpegFileDecodeProblem(const std::string& path, uint64_t outputPixelBytes, bool* overBudget)
{
    if (overBudget)
        *overBudget = false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return {};
    std::string problem;
    {
        JpegHeader h;
        if (readJpegHeader(h, f, nullptr, 0))
            problem = jpegHeaderDecodeProblem(h, jpegFileDataCanHold(path), fileBytesOf(path), outputPixelBytes,
                                              overBudget);
    }
    std::fclose(f);
    return problem;
}

std::string jpegDecodeProblem(const uint8_t* data, std::size_t size, uint64_t outputPixelBytes, bool* overBudget)
{
    if (overBudget)
        *overBudget = false;
    JpegHeader h;
    if (!readJpegHeader(h, nullptr, data, size))
        return {};
    return jpegHeaderDecodeProblem(h, jpegDataCanHold(data, size), size, outputPixelBytes, overBudget);
}

const char* const kJpegCutReason = "the picture's data ends before its last row";

} // namespace detail

namespace {

// The decoding of jpegDataRunsOut (no locals needing destruction: libjpeg's errors return here
// through longjmp). An error of the decoder is no cut: the caller's own decoding reports it.
bool jpegDecodeRunsOut(JpegHeader& h, std::FILE* file, const uint8_t* data, std::size_t size,
                       std::vector<uint8_t>& line)
{
    jpeg_decompress_struct& cinfo = h.cinfo;
    cinfo.err = jpeg_std_error(&h.errors.pub);
    h.errors.pub.error_exit = jpegQuietExit;
    h.errors.pub.output_message = jpegQuiet;
    h.errors.pub.emit_message = jpegNoteWarning;
    if (setjmp(h.errors.jump))
        return h.errors.scanEnded || h.errors.sourceEnded;
    jpeg_create_decompress(&cinfo);
    h.created = true;
    if (file)
        jpeg_stdio_src(&cinfo, file);
    else
        jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK)
        return false;
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.dct_method = JDCT_IFAST;
    jpeg_calc_output_dimensions(&cinfo);
    line.resize(std::size_t(cinfo.output_width) * std::size_t(cinfo.output_components) + 16);
    jpeg_start_decompress(&cinfo);
    if (jpegRanOut(cinfo, h.errors))
        return true;
    JSAMPROW row = line.data();
    while (cinfo.output_scanline < cinfo.output_height) {
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1 || jpegRanOut(cinfo, h.errors))
            return true;
    }
    return false;
}

} // namespace

namespace detail {

bool jpegDataRunsOut(const std::string& path, const uint8_t* data, std::size_t size)
{
    std::FILE* file = nullptr;
    if (!path.empty() && !(file = std::fopen(path.c_str(), "rb")))
        return false;
    bool runsOut = false;
    {
        JpegHeader h;
        std::vector<uint8_t> line;
        try {
            runsOut = jpegDecodeRunsOut(h, file, data, size, line);
        } catch (const std::bad_alloc&) {
        }
    }
    if (file)
        std::fclose(file);
    return runsOut;
}

} // namespace detail

namespace {

struct JpegFile
{
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    std::FILE* file = nullptr;
    bool created = false;
    float xResolution = 0.0f, yResolution = 0.0f;
    std::string resolutionUnit;

    JpegFile() { std::memset(&cinfo, 0, sizeof cinfo); }
    ~JpegFile()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
        if (file)
            std::fclose(file);
    }
    JpegFile(const JpegFile&) = delete;
    JpegFile& operator=(const JpegFile&) = delete;
};

// Refused: the native decoder does not take it (OpenImageIO's may). Damaged, OverBudget: no
// decoder is to be started on it (the reason is kept).
enum class JpegOpen { Ok, NotJpeg, NotNative, Refused, Damaged, OverBudget };

// Reads the header and starts decompression, or when `decode` is false only works out the
// size the decoding would give (no locals needing destruction: libjpeg's errors return here
// through longjmp).
JpegOpen jpegStart(JpegFile& j, bool decode)
{
    j.cinfo.err = jpeg_std_error(&j.errors.pub);
    j.errors.pub.error_exit = jpegErrorExit;
    j.errors.pub.output_message = jpegQuiet;
    j.errors.pub.emit_message = jpegNoteWarning;
    if (setjmp(j.errors.jump))
        return JpegOpen::Refused;
    jpeg_create_decompress(&j.cinfo);
    j.created = true;
    jpeg_stdio_src(&j.cinfo, j.file);
    jpeg_save_markers(&j.cinfo, JPEG_APP0 + 1, 0xFFFF);
    if (jpeg_read_header(&j.cinfo, TRUE) != JPEG_HEADER_OK || j.errors.pub.num_warnings > 0)
        return JpegOpen::Refused;
    const J_COLOR_SPACE space = j.cinfo.jpeg_color_space;
    if (!((space == JCS_GRAYSCALE && j.cinfo.num_components == 1)
          || ((space == JCS_YCbCr || space == JCS_RGB) && j.cinfo.num_components == 3)))
        return JpegOpen::NotNative;
    j.cinfo.out_color_space = space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    if (!decode) {
        jpeg_calc_output_dimensions(&j.cinfo);
        return j.cinfo.output_width == 0 || j.cinfo.output_height == 0 ? JpegOpen::Refused : JpegOpen::Ok;
    }
    // A picture of several scans is read whole here.
    jpeg_start_decompress(&j.cinfo);
    if (jpegRanOut(j.cinfo, j.errors)) {
        setFailureReason(kJpegCutReason);
        return JpegOpen::Damaged;
    }
    if (j.errors.pub.num_warnings > 0 || j.cinfo.output_width == 0 || j.cinfo.output_height == 0)
        return JpegOpen::Refused;
    return JpegOpen::Ok;
}

// Reads `count` lines into rows; false on an error.
bool jpegReadRows(JpegFile& j, JSAMPROW* rows, int count)
{
    if (setjmp(j.errors.jump))
        return false;
    int done = 0;
    while (done < count) {
        const JDIMENSION n = jpeg_read_scanlines(&j.cinfo, rows + done, JDIMENSION(count - done));
        if (n == 0)
            return false;
        done += int(n);
    }
    return true;
}

// The resolution as OpenImageIO's reader reports it: the JFIF density unless that is the
// meaningless 1:1 without unit, else the EXIF block's; the unit is only ever the JFIF header's
// (that reader keeps the EXIF unit as a number, which reads as inches).
void jpegResolution(JpegFile& j)
{
    const jpeg_decompress_struct& c = j.cinfo;
    for (jpeg_saved_marker_ptr m = c.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || m->data_length < 14 || std::memcmp(m->data, "Exif\0\0", 6) != 0)
            continue;
        try {
            Exiv2::ExifData exif;
            Exiv2::ExifParser::decode(exif, m->data + 6, uint32_t(m->data_length - 6));
            const auto x = exif.findKey(Exiv2::ExifKey("Exif.Image.XResolution"));
            const auto y = exif.findKey(Exiv2::ExifKey("Exif.Image.YResolution"));
            if (x != exif.end() && x->count() > 0)
                j.xResolution = x->toFloat();
            if (y != exif.end() && y->count() > 0)
                j.yResolution = y->toFloat();
        } catch (const Exiv2::AnyError&) {
        } catch (const std::exception&) {
        }
        break;
    }
    if (c.saw_JFIF_marker) {
        if (!(c.density_unit == 0 && c.X_density == 1 && c.Y_density == 1)) {
            j.xResolution = float(c.X_density);
            j.yResolution = float(c.Y_density);
        }
        j.resolutionUnit = c.density_unit == 1 ? "in" : c.density_unit == 2 ? "cm" : "none";
    }
}

// Opens path as a JPEG this path decodes; NotJpeg when the file does not start like one. The
// header is looked at before the decoder starts (jpegFileDecodeProblem): with `decode`, for a
// decoded picture of `pixelBytes` bytes a pixel; the size alone is worked out without.
JpegOpen jpegOpenHeader(const std::string& path, JpegFile& j, bool decode, uint64_t pixelBytes)
{
    j.file = std::fopen(path.c_str(), "rb");
    if (!j.file)
        return JpegOpen::NotJpeg;
    uint8_t head[3] = {0, 0, 0};
    const bool jpeg = std::fread(head, 1, 3, j.file) == 3 && isJpeg(head, 3);
    if (!jpeg || std::fseek(j.file, 0, SEEK_SET) != 0)
        return JpegOpen::NotJpeg;
    bool overBudget = false;
    std::string problem = jpegFileDecodeProblem(path, decode ? pixelBytes : 0, &overBudget);
    if (!problem.empty() && (decode || !overBudget)) {
        setFailureReason(std::move(problem));
        return overBudget ? JpegOpen::OverBudget : JpegOpen::Damaged;
    }
    const JpegOpen opened = jpegStart(j, decode);
    if (opened == JpegOpen::Ok)
        jpegResolution(j);
    return opened;
}

// A file the native decoder does not take goes to OpenImageIO's readers, whose words on it are
// the reason if they refuse it too: what the native decoder said is forgotten.
JpegOpen jpegOpen(const std::string& path, JpegFile& j, bool decode = false, uint64_t pixelBytes = 0)
{
    const JpegOpen opened = jpegOpenHeader(path, j, decode, pixelBytes);
    if (opened != JpegOpen::Ok && opened != JpegOpen::Damaged && opened != JpegOpen::OverBudget)
        clearFailureReason();
    return opened;
}

// The result of a load refused before any decoder started.
int refusedJpeg(JpegOpen opened)
{
    return opened == JpegOpen::OverBudget ? ErrNoMemory : ErrFileRead;
}

void describeJpeg(const JpegFile& j, FileInformation* info)
{
    info->formatName = "jpeg";
    info->width = int32_t(j.cinfo.output_width);
    info->height = int32_t(j.cinfo.output_height);
    info->components = j.cinfo.output_components;
    info->bitsPerComponent = 8;
    info->xdpi = dpiOf(j.xResolution, j.resolutionUnit);
    info->ydpi = dpiOf(j.yResolution, j.resolutionUnit);
    info->pictureCount = 1;
}

// Decodes the opened JPEG as readPicture does an OpenImageIO picture.
int readJpeg(JpegFile& j, Bitmap** bitmap, const LoadParams& params, FileInformation* info)
{
    const int width = int(j.cinfo.output_width), height = int(j.cinfo.output_height);
    const int sourceChannels = j.cinfo.output_components;
    const int layout = layoutOfLoad(params, sourceChannels);
    if (layout < 0)
        return ErrBadParameters;
    const int channels = componentsOfLayout(unsigned(layout));
    const bool lineWise = params.lineReceiver != nullptr;
    Bitmap* b = newBitmap(width, height, layout, 8, !lineWise);
    if (!b)
        return ErrNoMemory;
    pixelDecodes.fetch_add(1, std::memory_order_relaxed);
    b->xdpi = dpiOf(j.xResolution, j.resolutionUnit);
    b->ydpi = dpiOf(j.yResolution, j.resolutionUnit);
    if (!b->ydpi)
        b->ydpi = b->xdpi;
    const std::size_t sourceLine = std::size_t(width) * std::size_t(sourceChannels);
    const int chunk = 16;
    std::vector<uint8_t> source, mapped;
    try {
        source.resize(sourceLine * chunk);
        mapped.resize(lineWise ? std::size_t(width) * std::size_t(channels) : 0);
    } catch (const std::bad_alloc&) {
        freeBitmap(b);
        return ErrNoMemory;
    }
    JSAMPROW rows[chunk];
    for (int r = 0; r < chunk; ++r)
        rows[r] = source.data() + std::size_t(r) * sourceLine;
    for (int y0 = 0; y0 < height; y0 += chunk) {
        const int count = std::min(chunk, height - y0);
        if (!jpegReadRows(j, rows, count)) {
            freeBitmap(b);
            return ErrFileRead;
        }
        if (jpegRanOut(j.cinfo, j.errors)) {
            freeBitmap(b);
            setFailureReason(kJpegCutReason);
            return ErrFileRead;
        }
        for (int r = 0; r < count; ++r) {
            const int y = y0 + r;
            if (lineWise) {
                mapLine(rows[r], sourceChannels, mapped.data(), channels, width, 8);
                const int result = deliverLine(params, y, width, mapped.data(), b);
                if (result != Ok)
                    return result;
            } else {
                mapLine(rows[r], sourceChannels, b->data + std::size_t(y) * b->bytesPerLine, channels, width, 8);
            }
        }
    }
    if (info)
        describeJpeg(j, info);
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

namespace {

// The header query's answer from a header the layer read.
void describeHeader(const PictureHeader& header, FileInformation* info)
{
    info->formatName = ourFormatName(header.format.c_str());
    info->width = int32_t(header.width);
    info->height = int32_t(header.height);
    info->components = header.components;
    info->bitsPerComponent = header.bits;
    info->xdpi = dpiOf(header.xResolution, header.resolutionUnit);
    info->ydpi = dpiOf(header.yResolution, header.resolutionUnit);
    info->pictureCount = 1;
    std::string description = info->formatName;
    std::transform(description.begin(), description.end(), description.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    if (header.format == "tiff" && header.tiled)
        description += " tiled";
    info->description = description;
    switch (header.colour) {
    case PictureHeader::Colour::Cmyk:
        info->colorModel = ColorModelCMYK;
        // A CMYK picture is stored with four samples even where the reader hands over three.
        info->components = std::max(info->components, 4);
        break;
    case PictureHeader::Colour::Lab: info->colorModel = ColorModelLab; break;
    case PictureHeader::Colour::YCbCr: info->colorModel = ColorModelYCbCr; break;
    case PictureHeader::Colour::ByComponents:
        info->colorModel = header.components <= 2 ? ColorModelGrey : ColorModelRGB;
        break;
    }
}

// Whether the file's name gives it to the camera-raw reader: camera raw files are TIFF files
// inside, told from them by their names alone. The list of the names is OpenImageIO's (the
// module is loaded, no reader opened), except for the TIFF names themselves.
bool namedAsCameraRaw(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (extension == "tif" || extension == "tiff")
        return false;
    oiio::Backend* backend = oiioBackend();
    return backend && readerOfExtension(*backend, extension) == "raw";
}

// The header the layer read of the file at `path` (pictureHeaderOf), unless the file is a camera
// raw file by its name: Ok and `read` set when it was read, Ok alone when the reader is to tell,
// else the refusal its header gives, with the reason.
int headerOfFile(const std::string& path, const PictureBytes& bytes, PictureHeader& header, bool& read)
{
    read = false;
    uint8_t head[4];
    const bool tiff = bytes.read(0, head, 4) && (std::memcmp(head, "II", 2) == 0 || std::memcmp(head, "MM", 2) == 0);
    if (tiff && namedAsCameraRaw(path))
        return Ok;
    HeaderRefusal refusal;
    read = pictureHeaderOf(bytes, &header, &refusal);
    if (read || refusal.reason.empty())
        return Ok;
    setFailureReason(refusal.reason);
    return refusal.damaged ? ErrFileRead : ErrUnknownFormat;
}

// Words for a refusal whose reader said nothing, after its result code.
int withReason(int result)
{
    if (result == Ok || !lastFailureReason().empty())
        return result;
    switch (result) {
    case ErrFileOpen: setFailureReason("the file cannot be opened"); break;
    case ErrFileRead: setFailureReason("its picture data is damaged or ends too early"); break;
    case ErrNoMemory: setFailureReason("there is not enough memory to read it"); break;
    case ErrUnknownFormat: setFailureReason("it is damaged or not a format the program reads"); break;
    case ErrBadBitmap: setFailureReason("its picture cannot be decoded"); break;
    case ErrBadParameters: break;
    default: break;
    }
    return result;
}

} // namespace

uint64_t pixelDecodeCount()
{
    return pixelDecodes.load(std::memory_order_relaxed);
}

static int getFileInformationRead(const std::string& utf8Path, FileInformation* info)
{
    clearFailureReason();
    if (!info)
        return ErrBadParameters;
    if (const int refused = checkPicturePath(utf8Path))
        return refused;
    {
        JpegFile jpeg;
        const JpegOpen opened = jpegOpen(utf8Path, jpeg);
        if (opened == JpegOpen::Damaged || opened == JpegOpen::OverBudget)
            return refusedJpeg(opened);
        if (opened == JpegOpen::Ok) {
            describeJpeg(jpeg, info);
            info->description = "JPEG";
            info->colorModel = info->components <= 2 ? ColorModelGrey : ColorModelRGB;
            return Ok;
        }
    }
    const PictureBytes bytes(utf8Path);
    if (const int refused = checkDeclaredSize(bytes))
        return refused;
    // The formats whose headers the layer reads whole are answered from them: their readers
    // are not opened (several decode the whole picture when they open a file, the PSD reader
    // reads every layer's records).
    PictureHeader header;
    bool read = false;
    if (const int refused = headerOfFile(utf8Path, bytes, header, read))
        return refused;
    if (read) {
        describeHeader(header, info);
        return Ok;
    }
    OpenedPicture picture;
    if (const int refused = openPictureFile(picture, utf8Path, nullptr))
        return refused;
    const std::unique_ptr<oiio::Input>& in = picture.in;
    const oiio::InputSpec& spec = in->spec();
    if (spec.width <= 0 || spec.height <= 0 || spec.nchannels <= 0)
        return noPictureIn(spec);
    info->formatName = ourFormatName(in->formatName());
    info->width = spec.width;
    info->height = spec.height;
    info->components = spec.nchannels;
    info->bitsPerComponent = spec.formatBits;
    info->xdpi = dpiOf(spec.xResolution, spec.resolutionUnit);
    info->ydpi = dpiOf(spec.yResolution, spec.resolutionUnit);
    info->pictureCount = 1;

    std::string description = info->formatName;
    std::transform(description.begin(), description.end(), description.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    const bool tiff = info->formatName == "tiff";
    if (tiff && spec.tileWidth > 0)
        description += " tiled";
    info->description = description;

    int32_t model = spec.nchannels <= 2 ? ColorModelGrey : ColorModelRGB;
    const int photometric = spec.tiffPhotometric;
    const std::string& jpegSpace = spec.jpegColorSpace;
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

// ---- loading ----------------------------------------------------------------------------------

static int loadBitmapFromMemoryRead(const uint8_t* data, std::size_t size, Bitmap** bitmap,
                                     const LoadParams& params, FileInformation* info);

static int loadBitmapRead(const std::string& utf8Path, Bitmap** bitmap, const LoadParams& params, FileInformation* info)
{
    clearFailureReason();
    if (!bitmap)
        return ErrBadParameters;
    *bitmap = nullptr;
    if (const int refused = checkPicturePath(utf8Path))
        return refused;
    {
        JpegFile jpeg;
        // The decoded picture's bytes a pixel, when it is kept whole (as grey or colour; a forced
        // layout takes at most four).
        const uint64_t pixelBytes = params.lineReceiver              ? 0
                                    : (params.flags & LoadForceLayout) ? 4
                                                                       : kJpegSamplesPixelBytes;
        const JpegOpen opened = jpegOpen(utf8Path, jpeg, true, pixelBytes);
        if (opened == JpegOpen::Damaged || opened == JpegOpen::OverBudget)
            return refusedJpeg(opened);
        if (opened == JpegOpen::Ok) {
            if (params.pictureIndex != 0) {
                setFailureReason("it holds one picture, not " + std::to_string(params.pictureIndex + 1));
                return ErrBadParameters;
            }
            int result;
            try {
                result = readJpeg(jpeg, bitmap, params, info);
            } catch (const std::bad_alloc&) {
                result = ErrNoMemory;
            }
            if (result == Ok && (params.flags & LoadMetadata)) {
                if (PictureBlocks* blocks = readFileBlocks(utf8Path)) {
                    delete (*bitmap)->metadata;
                    (*bitmap)->metadata = blocks;
                }
            }
            return result;
        }
    }
    if (const int refused = checkDeclaredSize(utf8Path))
        return refused;
    if (const int refused = checkSamples(PictureBytes(utf8Path)))
        return refused;
    if (const uint64_t mark = bmpLastRowEndMark(PictureBytes(utf8Path))) {
        // A run-length BMP whose reader would refuse the mark that ends its last row: read from a
        // copy that ends the picture there (at most a few times the budget: its size was checked).
        if (params.pictureIndex != 0)
            return ErrBadParameters;
        std::vector<uint8_t> bytes;
        if (!readWholeFile(utf8Path, bytes) || mark + 1 >= bytes.size()) {
            setFailureReason("the file cannot be read whole");
            return ErrFileRead;
        }
        bytes[std::size_t(mark) + 1] = 1;
        const int result = loadBitmapFromMemoryRead(bytes.data(), bytes.size(), bitmap, params, info);
        if (result == Ok && (params.flags & LoadMetadata)) {
            if (PictureBlocks* blocks = readFileBlocks(utf8Path)) {
                delete (*bitmap)->metadata;
                (*bitmap)->metadata = blocks;
            }
        }
        return result;
    }
    OpenedPicture picture;
    if (const int refused = openPictureFile(picture, utf8Path, &params.raw))
        return refused;
    oiio::Input& in = *picture.in;
    if (params.pictureIndex != 0 && !in.seekSubimage(params.pictureIndex))
        return ErrBadParameters;
    const std::string declared = std::to_string(in.spec().width) + " x " + std::to_string(in.spec().height) + " pixels";
    if (std::strcmp(in.formatName(), "jpeg") == 0 && !jpegFileDataCanHold(utf8Path))
        return refuseUnheldData(declared, fileBytesOf(utf8Path));
    const int result = readOpened(picture, bitmap, params, info);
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

static int loadThumbnailRead(const std::string& utf8Path, Bitmap** bitmap, const LoadParams& params, FileInformation* info)
{
    clearFailureReason();
    if (!bitmap)
        return ErrBadParameters;
    *bitmap = nullptr;
    if (const int refused = checkPicturePath(utf8Path))
        return refused;
    // A header that cannot hold, or a format the layer does not read (HEIF among them, whose
    // metadata reader finds previews), is refused before the metadata reader looks for a preview.
    {
        uint8_t head[kSignatureBytes] = {};
        std::size_t got = 0;
        if (std::FILE* f = std::fopen(utf8Path.c_str(), "rb")) {
            got = std::fread(head, 1, sizeof head, f);
            std::fclose(f);
        }
        const Signature* signature = signatureOf(head, got);
        if (signature && !isPictureReader(signature->oiioName)) {
            setFailureReason(kNotReadReason);
            return ErrUnknownFormat;
        }
    }
    if (const int refused = checkDeclaredSize(utf8Path))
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
        const std::unique_ptr<Exiv2::Image> image = openExivPicture(utf8Path);
        if (image) {
            image->readMetadata();
            Exiv2::ExifThumbC thumb(image->exifData());
            const Exiv2::DataBuf buf = thumb.copy();
            if (buf.size_ > 0 && isJpeg(buf.pData_, std::size_t(buf.size_))
                && !jpegHoldsCmyk(buf.pData_, std::size_t(buf.size_))
                && decodeJpeg(buf.pData_, std::size_t(buf.size_), 1, bitmap, params, nullptr) == Ok) {
                return Ok;
            }
        }
    } catch (const Exiv2::AnyError&) {
    } catch (const std::exception&) {
        // A damaged EXIF block (exiv2 throws standard exceptions too): no embedded preview.
    }
    // A JPEG decoded at an eighth of its size.
    std::FILE* f = std::fopen(utf8Path.c_str(), "rb");
    if (!f)
        return ErrFileOpen;
    uint8_t head[3] = {0, 0, 0};
    const bool jpeg = std::fread(head, 1, 3, f) == 3 && isJpeg(head, 3);
    std::fclose(f);
    if (jpeg && readWholeFile(utf8Path, bytes) && !jpegHoldsCmyk(bytes.data(), bytes.size()))
        return decodeJpeg(bytes.data(), bytes.size(), 8, bitmap, params, info);
    // Anything else (a CMYK JPEG among them): the picture itself.
    LoadParams whole = params;
    whole.lineReceiver = nullptr;
    return loadBitmap(utf8Path, bitmap, whole, info);
}

} // namespace

static int loadBitmapFromMemoryRead(const uint8_t* data, std::size_t size, Bitmap** bitmap,
                                     const LoadParams& params, FileInformation* info)
{
    clearFailureReason();
    if (!bitmap || !data || size == 0)
        return ErrBadParameters;
    *bitmap = nullptr;
    const bool cmykJpeg = isJpeg(data, size) && jpegHoldsCmyk(data, size);
    if (isJpeg(data, size) && !params.lineReceiver && !cmykJpeg)
        return decodeJpeg(data, size, 1, bitmap, params, info);
    // Other formats through OpenImageIO, by the reader their signature names, when the layer
    // reads that format (JPEG's is left out: memory JPEGs are ours alone, but for CMYK ones,
    // which are read as the file load reads them).
    const Signature* signature = signatureOf(data, size);
    if (!signature || !isPictureReader(signature->oiioName)) {
        setFailureReason(kNotReadReason);
        return ErrUnknownFormat;
    }
    if (std::strcmp(signature->oiioName, "jpeg") == 0) {
        if (!cmykJpeg)
            return ErrUnknownFormat;
        // The reader starts decoding on opening it: its size is checked first, as for a file.
        bool overBudget = false;
        std::string problem = jpegDecodeProblem(data, size, 0, &overBudget);
        if (!problem.empty()) {
            setFailureReason(std::move(problem));
            return overBudget ? ErrNoMemory : ErrFileRead;
        }
    }
    if (const int refused = checkDeclaredSize(PictureBytes(data, size)))
        return refused;
    if (const int refused = checkSamples(PictureBytes(data, size)))
        return refused;
    std::vector<uint8_t> mended;
    if (const uint64_t mark = bmpLastRowEndMark(PictureBytes(data, size))) {
        // The end of the last row as the BMP reader takes it (bmpLastRowEndMark).
        try {
            mended.assign(data, data + size);
        } catch (const std::bad_alloc&) {
            setFailureReason("there is not enough memory to read it");
            return ErrNoMemory;
        }
        mended[std::size_t(mark) + 1] = 1;
        data = mended.data();
    }
    OpenedPicture picture;
    if (const int refused = openPictureMemory(picture, signature->oiioName, signature->extension, data, size))
        return refused;
    return readOpened(picture, bitmap, params, info);
}

static int loadPictureBlocksRead(const std::string& utf8Path, PictureBlocks** blocks)
{
    clearFailureReason();
    if (!blocks)
        return ErrBadParameters;
    *blocks = nullptr;
    if (const int refused = checkPicturePath(utf8Path))
        return refused;
    bool jpeg;
    {
        JpegFile file;
        const JpegOpen opened = jpegOpen(utf8Path, file);
        if (opened == JpegOpen::Damaged || opened == JpegOpen::OverBudget)
            return refusedJpeg(opened);
        jpeg = opened == JpegOpen::Ok;
    }
    if (jpeg) {
        *blocks = readFileBlocks(utf8Path);
        return Ok;
    }
    const PictureBytes bytes(utf8Path);
    if (const int refused = checkDeclaredSize(bytes))
        return refused;
    // A header the layer read whole says the file is a picture its reader takes: the reader is
    // not opened merely to learn that.
    PictureHeader header;
    bool read = false;
    if (const int refused = headerOfFile(utf8Path, bytes, header, read))
        return refused;
    if (!read) {
        OpenedPicture picture;
        if (const int refused = openPictureFile(picture, utf8Path, nullptr))
            return refused;
        picture.in->close();
    }
    *blocks = readFileBlocks(utf8Path);
    return Ok;
}

// Every refusal of a read says why: the reader's words, the layer's, or those of its code.
int getFileInformation(const std::string& utf8Path, FileInformation* info)
{
    return withReason(getFileInformationRead(utf8Path, info));
}

int loadBitmap(const std::string& utf8Path, Bitmap** bitmap, const LoadParams& params, FileInformation* info)
{
    return withReason(loadBitmapRead(utf8Path, bitmap, params, info));
}

int loadThumbnail(const std::string& utf8Path, Bitmap** bitmap, const LoadParams& params, FileInformation* info)
{
    return withReason(loadThumbnailRead(utf8Path, bitmap, params, info));
}

int loadBitmapFromMemory(const uint8_t* data, std::size_t size, Bitmap** bitmap, const LoadParams& params,
                         FileInformation* info)
{
    return withReason(loadBitmapFromMemoryRead(data, size, bitmap, params, info));
}

int loadPictureBlocks(const std::string& utf8Path, PictureBlocks** blocks)
{
    return withReason(loadPictureBlocksRead(utf8Path, blocks));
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

// The file under a TIFF being written. Blocks of zeros appended at the end of the file are left
// as a hole (the file is only lengthened): they read back as the zeros they are, without the
// time and the page cache of writing them; everything else is written as it comes.
struct SparseFile
{
    int fd = -1;

    static tmsize_t read(thandle_t h, void* data, tmsize_t n)
    {
        const int fd = static_cast<SparseFile*>(h)->fd;
        tmsize_t done = 0;
        while (done < n) {
            const ssize_t r = ::read(fd, static_cast<char*>(data) + done, std::size_t(n - done));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            done += r;
        }
        return done;
    }
    static bool zeros(const uint8_t* p, std::size_t n)
    {
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t v;
            std::memcpy(&v, p + i, sizeof v);
            if (v != 0)
                return false;
        }
        for (; i < n; ++i)
            if (p[i] != 0)
                return false;
        return true;
    }
    static tmsize_t write(thandle_t h, void* data, tmsize_t n)
    {
        const int fd = static_cast<SparseFile*>(h)->fd;
        const uint8_t* p = static_cast<const uint8_t*>(data);
        if (n >= tmsize_t(64) << 10 && zeros(p, std::size_t(n))) {
            const off_t at = ::lseek(fd, 0, SEEK_CUR);
            struct stat st;
            if (at >= 0 && ::fstat(fd, &st) == 0 && at >= st.st_size) {
                if (::ftruncate(fd, at + off_t(n)) == 0 && ::lseek(fd, at + off_t(n), SEEK_SET) >= 0)
                    return n;
                return -1;
            }
        }
        tmsize_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(fd, p + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return -1;
            done += w;
        }
        return done;
    }
    static toff_t seek(thandle_t h, toff_t offset, int whence)
    {
        const off_t at = ::lseek(static_cast<SparseFile*>(h)->fd, off_t(offset), whence);
        return at < 0 ? toff_t(-1) : toff_t(at);
    }
    static int close(thandle_t h)
    {
        SparseFile& f = *static_cast<SparseFile*>(h);
        const int result = f.fd >= 0 ? ::close(f.fd) : 0;
        f.fd = -1;
        return result;
    }
    static toff_t size(thandle_t h)
    {
        struct stat st;
        return ::fstat(static_cast<SparseFile*>(h)->fd, &st) == 0 ? toff_t(st.st_size) : toff_t(0);
    }
    static int map(thandle_t, void**, toff_t*) { return 0; }
    static void unmap(thandle_t, void*, toff_t) {}
};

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
        m_file.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (m_file.fd < 0)
            return ErrFileCreate;
        m_tif = TIFFClientOpen(path.c_str(), big ? "w8l" : "wl", &m_file, &SparseFile::read, &SparseFile::write,
                               &SparseFile::seek, &SparseFile::close, &SparseFile::size, &SparseFile::map,
                               &SparseFile::unmap);
        if (!m_tif) {
            ::close(m_file.fd);
            m_file.fd = -1;
            return ErrFileCreate;
        }
        return Ok;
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
        if (tiffCompression(params.compression) == COMPRESSION_NONE && !TIFFIsByteSwapped(t)) {
            // Uncompressed strips are the lines as they are: each strip is gathered and written
            // at once, as the scanline writer would have written it.
            std::vector<uint8_t> strip(lineBytes * rowsPerStrip);
            for (int y0 = 0, index = 0; y0 < bitmap.height; y0 += int(rowsPerStrip), ++index) {
                const int rows = std::min(int(rowsPerStrip), bitmap.height - y0);
                for (int r = 0; r < rows; ++r) {
                    int result = Ok;
                    const uint8_t* line = lines.line(y0 + r, &result);
                    if (!line)
                        return result;
                    std::memcpy(strip.data() + std::size_t(r) * lineBytes, line, lineBytes);
                }
                if (TIFFWriteRawStrip(t, uint32_t(index), strip.data(), tmsize_t(lineBytes * std::size_t(rows))) < 0)
                    return ErrFileWrite;
            }
        } else {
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
    SparseFile m_file;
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

// Writes through an OpenImageIO writer (to a file, or appended to memory when that is not null).
int writeWithOiio(const Format& format, int formatIndex, const std::string& path, const Bitmap& bitmap,
                  const SaveParams& params, std::vector<unsigned char>* memory)
{
    // JPEG and Radiance take colour without alpha; Radiance also wants colour for grey.
    const int wanted = (formatIndex == kJpeg && bitmap.componentsPerPixel == 4) || formatIndex == kHdri ? 3 : 0;
    LineSource lines(bitmap, params.lineProvider, params.lineUser, wanted);
    if (lines.status() != Ok)
        return lines.status();
    oiio::Backend* backend = oiioBackend();
    if (!backend)
        return ErrCodecUnavailable;
    const int bits = bitmap.bitsPerComponent;
    oiio::OutputSpec spec;
    spec.width = bitmap.width;
    spec.height = bitmap.height;
    spec.channels = lines.channels();
    spec.bits = bits;
    // Alpha is straight in every bitmap. OpenEXR files carry premultiplied colour, as every
    // reader of them expects, so their lines are premultiplied on the way out.
    const bool premultiply = formatIndex == kExr && lines.channels() == 4;
    spec.unassociatedAlpha = !premultiply;
    if (bitmap.xdpi) {
        spec.xResolution = float(bitmap.xdpi);
        spec.yResolution = float(bitmap.ydpi ? bitmap.ydpi : bitmap.xdpi);
    }
    if (formatIndex == kJpeg)
        spec.jpegQuality = std::clamp<int>(params.quality, 1, 100);
    else if (formatIndex == kPng)
        spec.pngLevel = params.compression < 0 ? 6 : std::clamp<int>(params.compression, 0, 9);
    else if (formatIndex == kExr)
        spec.exrCompression = exrCompression(params.compression < 0 ? 4 : params.compression);
    oiio::OpenResult opened = oiio::OpenResult::Failed;
    std::unique_ptr<oiio::Output> out = backend->create(format.oiioName, path, memory, spec, &opened);
    if (!out) {
        keepLibraryReason(*backend);
        return opened == oiio::OpenResult::NoWriter ? ErrUnknownFormat : ErrFileCreate;
    }
    std::vector<float> linear(premultiply ? std::size_t(bitmap.width) * 4 : 0);
    for (int y = 0; y < bitmap.height; ++y) {
        int result = Ok;
        const uint8_t* line = lines.line(y, &result);
        if (!line) {
            out->close();
            return result;
        }
        int lineBits = bits;
        if (premultiply) {
            backend->convertSamples(lineBits, line, 32, linear.data(), std::size_t(bitmap.width) * 4);
            for (float* p = linear.data(); p != linear.data() + linear.size(); p += 4)
                for (int c = 0; c < 3; ++c)
                    p[c] *= p[3];
            line = reinterpret_cast<const uint8_t*>(linear.data());
            lineBits = 32;
        }
        if (!out->writeScanline(y, lineBits, line)) {
            keepLibraryReason(*backend);
            out->close();
            return ErrFileWrite;
        }
    }
    if (!out->close()) {
        keepLibraryReason(*backend);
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
            result = writeWithOiio(kFormats[index], index, std::string("memory.") + kFormats[index].extension,
                                   *bitmap, params, &encoded);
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
    try {
        result = writeWithOiio(kFormats[index], index, std::string("memory.") + kFormats[index].extension, *bitmap,
                               params, &buffer);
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
