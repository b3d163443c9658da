// The layer's calls into the OpenImageIO module: loading it, opening a picture with the reader
// the layer chose, and reading the opened picture's pixels.

#include "ZPicOiio.h"

#include "ZPicFailure.h"
#include "ZPicFormats.h"
#include "ZPicInternal.h"
#include "ZPicMetadata.h"
#include "ZPicTiff.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace zpic {
namespace detail {

namespace {

constexpr const char* kOiioModuleName = "libzplatform_picture_oiio.so";

std::string executableFolder()
{
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    std::string path(buffer, std::size_t(n));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

oiio::Backend* loadOiioBackend()
{
    // Where the module is looked for, first found wins: beside the executable and in
    // ../lib/dorazad relative to it (the installed layout, found through /proc/self/exe, so
    // wherever the installation was moved), then at the path the build tree put it in (fixed
    // when this library is compiled; it serves the programs, tests and benchmarks run from the
    // build tree).
    std::vector<std::string> candidates;
    const std::string folder = executableFolder();
    if (!folder.empty()) {
        candidates.push_back(folder + "/" + kOiioModuleName);
        candidates.push_back(folder + "/../lib/dorazad/" + kOiioModuleName);
    }
#ifdef ZPIC_OIIO_MODULE_BUILD_PATH
    candidates.push_back(ZPIC_OIIO_MODULE_BUILD_PATH);
#endif
    std::string failures;
    for (const std::string& candidate : candidates) {
        if (::access(candidate.c_str(), F_OK) != 0)
            continue;
        void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            failures += "\n  " + candidate + ": " + (why ? why : "cannot be loaded");
            continue;
        }
        // The module stays loaded for the life of the process (its readers hold static state).
        const auto entry = reinterpret_cast<oiio::EntryPoint>(::dlsym(handle, oiio::kEntryPointName));
        if (oiio::Backend* backend = entry ? entry() : nullptr)
            return backend;
        failures += "\n  " + candidate + ": no entry point " + oiio::kEntryPointName;
    }
    if (failures.empty()) {
        failures = std::string("\n  ") + kOiioModuleName + " was found neither beside the program";
#ifdef ZPIC_OIIO_MODULE_BUILD_PATH
        failures += std::string(" nor at ") + ZPIC_OIIO_MODULE_BUILD_PATH;
#endif
    }
    std::fprintf(stderr, "The picture readers and writers of OpenImageIO are not available:%s\n", failures.c_str());
    return nullptr;
}

} // namespace

oiio::Backend* oiioBackend()
{
    static oiio::Backend* const backend = loadOiioBackend();
    return backend;
}

int noPictureIn(const oiio::InputSpec& spec)
{
    setFailureReason("its header declares " + std::to_string(spec.width) + " x " + std::to_string(spec.height)
                     + (spec.depth > 1 ? " x " + std::to_string(spec.depth) : std::string()) + " pixels of "
                     + std::to_string(spec.nchannels) + " channels, which is no picture the program reads");
    return ErrBadBitmap;
}

void keepLibraryReason(oiio::Backend& backend)
{
    std::string text = backend.takeError();
    if (!text.empty())
        setFailureReason(std::move(text));
}

namespace {

// True when the opened picture's colour is premultiplied by its alpha in the file: OpenEXR
// always, TIFF when its extra sample says so (OpenImageIO marks the files whose alpha it kept
// straight). Every other reader hands straight colour over.
bool premultipliedInFile(const oiio::Input& in, const oiio::InputSpec& spec)
{
    if (spec.alphaChannel < 0 || spec.alphaChannel >= spec.nchannels)
        return false;
    const char* name = in.formatName();
    if (std::strcmp(name, "openexr") == 0)
        return true;
    if (std::strcmp(name, "tiff") == 0)
        return spec.unassociatedAlpha == 0;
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

} // namespace

namespace {

// Why the rows [y0, y0 + rows) of a TIFF could not be read, in words, after what its decoder
// said (of its first failure: it tells of every strip). Where the reader of pictures converted
// by libtiff (old-style JPEG, subsampled YCbCr, Lab, LogLuv) names no cause, libtiff's own
// words are taken.
std::string tiffReadFailure(const std::string& decoder, int y0, int rows)
{
    std::string first = decoder.substr(0, decoder.find("; "));
    if (first.empty() || first.find("Unknown error") != std::string::npos) {
        const std::string library = tiffLibraryError();
        first = !library.empty() ? library : std::string("its compressed data is damaged");
    }
    const std::size_t colon = first.find(": ");
    if (first.compare(0, 4, "TIFF") == 0 && colon != std::string::npos)
        first = first.substr(colon + 2);
    return "its rows " + std::to_string(y0 + 1) + " to " + std::to_string(y0 + rows) + " cannot be decoded"
           + (first.empty() ? "" : " (" + first + ")");
}

} // namespace

// Reads the opened picture into a bitmap, or line by line into the receiver.
int readPicture(oiio::Backend& backend, oiio::Input& in, Bitmap** bitmap, const LoadParams& params,
                FileInformation* info)
{
    const oiio::InputSpec& spec = in.spec();
    if (spec.width <= 0 || spec.height <= 0 || spec.nchannels <= 0 || spec.depth > 1)
        return noPictureIn(spec);
    const int fileBits = spec.formatBits;
    const int bits = (params.flags & LoadKeepDepth) ? fileBits : 8;
    const int layout = layoutOfLoad(params, spec.nchannels);
    if (layout < 0)
        return ErrBadParameters;
    const int channels = componentsOfLayout(unsigned(layout));
    const bool lineWise = params.lineReceiver != nullptr;
    Bitmap* b = newBitmap(spec.width, spec.height, layout, bits, !lineWise);
    if (!b)
        return ErrNoMemory;
    pixelDecodes.fetch_add(1, std::memory_order_relaxed);
    // A PSD's resolution is in pixels an inch whatever unit it names (the one Photoshop shows it
    // in); the reader passes that unit on.
    const std::string unit = std::strcmp(in.formatName(), "psd") == 0 ? std::string("in") : spec.resolutionUnit;
    b->xdpi = dpiOf(spec.xResolution, unit);
    b->ydpi = dpiOf(spec.yResolution, unit);
    if (!b->ydpi)
        b->ydpi = b->xdpi;
    b->xOffset = spec.x;
    b->yOffset = spec.y;
    if (!spec.subimageName.empty())
        bitmapSetName(b, spec.subimageName.c_str());

    const int sourceChannels = spec.nchannels;
    const std::size_t sampleBytes = std::size_t(bits / 8);
    const std::size_t sourceLine = std::size_t(spec.width) * std::size_t(sourceChannels) * sampleBytes;
    int chunk = int(std::clamp<std::size_t>((std::size_t(4) << 20) / std::max<std::size_t>(sourceLine, 1), 1, 256));
    // Tiled files are read a row of tiles at a time.
    const bool tiled = spec.tileWidth > 0 && spec.tileHeight > 0;
    if (tiled)
        chunk = std::max(1, chunk / spec.tileHeight) * spec.tileHeight;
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
    for (int y0 = 0; y0 < spec.height; y0 += chunk) {
        const int rows = std::min(chunk, spec.height - y0);
        const int readBits = premultiplied ? 32 : bits;
        clearTiffLibraryError();
        void* readInto = premultiplied ? static_cast<void*>(linear.data()) : static_cast<void*>(source.data());
        const bool read = tiled ? in.readTiles(y0, y0 + rows, sourceChannels, readBits, readInto)
                                : in.readScanlines(y0, y0 + rows, sourceChannels, readBits, readInto);
        if (!read) {
            freeBitmap(b);
            keepLibraryReason(backend);
            if (std::strcmp(in.formatName(), "tiff") == 0)
                setFailureReason(tiffReadFailure(lastFailureReason(), y0, rows));
            return ErrFileRead;
        }
        if (premultiplied) {
            const std::size_t pixels = std::size_t(spec.width) * std::size_t(rows);
            unpremultiply(linear.data(), pixels, sourceChannels, spec.alphaChannel);
            if (!backend.convertSamples(32, linear.data(), bits, source.data(), pixels * std::size_t(sourceChannels))) {
                freeBitmap(b);
                keepLibraryReason(backend);
                return ErrFileRead;
            }
        }
        for (int r = 0; r < rows; ++r) {
            const uint8_t* s = source.data() + std::size_t(r) * sourceLine;
            const int y = y0 + r;
            if (lineWise) {
                mapLine(s, sourceChannels, mapped.data(), channels, spec.width, bits);
                const int result = deliverLine(params, y, spec.width, mapped.data(), b);
                if (result != Ok)
                    return result;
            } else {
                mapLine(s, sourceChannels, b->data + std::size_t(y) * b->bytesPerLine, channels, spec.width, bits);
            }
        }
    }
    if (info) {
        info->formatName = ourFormatName(in.formatName());
        info->width = spec.width;
        info->height = spec.height;
        info->components = spec.nchannels;
        info->bitsPerComponent = fileBits;
        info->xdpi = b->xdpi;
        info->ydpi = b->ydpi;
        int count = 1;
        while (in.seekSubimage(count))
            ++count;
        info->pictureCount = count;
    }
    *bitmap = b;
    return Ok;
}


namespace {

// The reason and result of a TIFF refused from its header; Ok when it is what it declares.
int refuseTiffHeader(const PictureBytes& bytes, int directory)
{
    std::string problem = tiffHeaderProblem(bytes, directory);
    if (problem.empty())
        return Ok;
    setFailureReason(std::move(problem));
    return ErrFileRead;
}

} // namespace

// Opens a picture file with the readers of readersOf, the first that takes it. A file that no
// reader the layer uses may take is refused as a format the program does not read.
int openPictureFile(OpenedPicture& picture, const std::string& path, const RawOptions* raw)
{
    picture.path = path;
    // Of several readers that refuse the file, the first one's words are kept: it is the reader
    // of the format the file's first bytes (or its name) give.
    std::string firstRefusal;
    int refusedHeader = Ok;
    const int result = openWith(picture, [&](oiio::Backend& backend) {
        std::unique_ptr<oiio::Input> in;
        const std::vector<std::string> readers = readersOf(backend, path);
        if (readers.empty())
            setFailureReason(kNotReadReason);
        for (const std::string& reader : readers) {
            if (reader == "tiff") {
                const PictureBytes bytes(path);
                if ((refusedHeader = refuseTiffHeader(bytes, 0)) != Ok)
                    return in;
                const std::vector<oiio::ByteChange> changes = tiffReaderChanges(bytes);
                in = changes.empty() ? backend.open(path, reader.c_str(), raw)
                                     : backend.openChanged(path, reader.c_str(), raw, nullptr, 0, changes);
            } else if (reader == "jpeg") {
                // The reader starts decoding on opening the file.
                bool overBudget = false;
                std::string problem = jpegFileDecodeProblem(path, 0, &overBudget);
                if (!problem.empty()) {
                    setFailureReason(std::move(problem));
                    refusedHeader = overBudget ? ErrNoMemory : ErrFileRead;
                    return in;
                }
                in = backend.open(path, reader.c_str(), raw);
            } else {
                in = backend.open(path, reader.c_str(), raw);
            }
            if (in)
                break;
            std::string text = backend.takeError();
            if (firstRefusal.empty())
                firstRefusal = std::move(text);
        }
        return in;
    });
    if (refusedHeader != Ok)
        return refusedHeader;
    if (result == ErrUnknownFormat && !firstRefusal.empty())
        setFailureReason(firstRefusal);
    return result;
}

int openPictureMemory(OpenedPicture& picture, const char* formatName, const char* extension, const uint8_t* data,
                      std::size_t size)
{
    picture.data = data;
    picture.size = size;
    std::vector<oiio::ByteChange> changes;
    if (std::strcmp(formatName, "tiff") == 0) {
        const PictureBytes bytes(data, size);
        if (const int refused = refuseTiffHeader(bytes, 0))
            return refused;
        changes = tiffReaderChanges(bytes);
    }
    return openWith(picture, [&](oiio::Backend& backend) {
        return changes.empty() ? backend.openMemory(extension, data, size)
                               : backend.openChanged({}, extension, nullptr, data, size, changes);
    });
}

// Reads the opened picture (readPicture) and closes it.
int readOpened(OpenedPicture& picture, Bitmap** bitmap, const LoadParams& params, FileInformation* info)
{
    int result;
    try {
        if (std::strcmp(picture.in->formatName(), "tiff") == 0) {
            const PictureBytes bytes = picture.data ? PictureBytes(picture.data, picture.size) : PictureBytes(picture.path);
            TiffLayout layout;
            std::string problem = tiffHeaderProblem(bytes, picture.in->currentSubimage(), &layout);
            if (!problem.empty()) {
                setFailureReason(std::move(problem));
                picture.in->close();
                return ErrFileRead;
            }
            if (tiffPlanesReadByLayer(layout)) {
                picture.in = tiffPlanesInput(std::move(picture.in), *picture.backend, picture.path, picture.data,
                                             picture.size);
            } else if (!layout.tiled) {
                // OpenImageIO's reader keeps a decoded strip whole while its rows are read: with
                // the picture kept whole, both are to fit the budget.
                const oiio::InputSpec& spec = picture.in->spec();
                const uint64_t pixels = uint64_t(std::max(spec.width, 1)) * uint64_t(std::max(spec.height, 1));
                const uint64_t sampleBytes = std::max<uint64_t>(1, (layout.bits + 7) / 8);
                uint64_t strip = 0;
                if (__builtin_mul_overflow(std::min(layout.rowsPerStrip, layout.height), layout.width, &strip)
                    || __builtin_mul_overflow(strip, layout.samples * sampleBytes, &strip) || strip > (uint64_t(1) << 62))
                    strip = uint64_t(1) << 62;
                const uint64_t whole = params.lineReceiver ? 0
                                                           : pixels * uint64_t(spec.nchannels)
                                                                 * uint64_t((params.flags & LoadKeepDepth) ? spec.formatBits / 8 : 1);
                std::string problem = budgetProblem(uint64_t(spec.width), uint64_t(spec.height),
                                                    (strip + whole + pixels - 1) / pixels);
                if (!problem.empty()) {
                    setFailureReason(std::move(problem));
                    picture.in->close();
                    return ErrNoMemory;
                }
            }
        }
        // OpenImageIO's JPEG reader takes what libjpeg makes of a scan cut short (grey rows).
        if (std::strcmp(picture.in->formatName(), "jpeg") == 0
            && jpegDataRunsOut(picture.data ? std::string() : picture.path, picture.data, picture.size)) {
            setFailureReason(kJpegCutReason);
            picture.in->close();
            return ErrFileRead;
        }
        result = readPicture(*picture.backend, *picture.in, bitmap, params, info);
    } catch (const std::bad_alloc&) {
        setFailureReason("there is not enough memory to decode it");
        result = ErrNoMemory;
    }
    picture.in->close();
    return result;
}

} // namespace detail
} // namespace zpic
