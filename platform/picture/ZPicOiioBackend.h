#pragma once
// The interface between the picture-file code and the OpenImageIO readers and writers, which
// live in a module of their own (modules/ZPicOiioModule.cpp, built as zplatform_picture_oiio)
// loaded on the first call that needs one: OpenImageIO brings some three hundred shared
// libraries whose loading and static initialisers cost every process of ours that would link it
// well over 100 MiB and close to half a second, most of which never read anything but JPEG.
//
// Only standard-library types cross the boundary; module and callers are built by the same
// compiler from this header. No exception of OpenImageIO crosses it either: a call its readers
// or writers end by throwing fails as a refusal would (null, false), except that std::bad_alloc
// passes through. What the library said of a failed call (its error text, or the text of the
// exception the call ended with) is kept for the calling thread: Backend::takeError. Sample types are given as bits: 8 and 16 unsigned integers, 32
// float.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zpic {

struct RawOptions;

namespace oiio {

// What an opened picture's header says (of its current page).
struct InputSpec
{
    int width = 0, height = 0, depth = 1;
    int nchannels = 0;
    int x = 0, y = 0, z = 0;
    int tileWidth = 0, tileHeight = 0;
    int alphaChannel = -1;
    int formatBits = 8;             // of the stored samples
    float xResolution = 0.0f, yResolution = 0.0f;
    std::string resolutionUnit;     // "in", "cm" or as the file says; empty when none
    std::string subimageName;
    int unassociatedAlpha = 0;      // the reader kept the file's alpha straight
    int tiffPhotometric = -1;
    std::string jpegColorSpace;
};

class Input
{
public:
    virtual ~Input() = default;
    virtual const char* formatName() const = 0;
    virtual const InputSpec& spec() const = 0;
    virtual int currentSubimage() const = 0;
    // Moves to page `index` (`spec()` then describes that page); false when there is none.
    virtual bool seekSubimage(int index) = 0;
    // Rows [ybegin, yend) of the page (relative to its origin), channels [0, channels), as
    // samples of `bits`, into `into`.
    virtual bool readScanlines(int ybegin, int yend, int channels, int bits, void* into) = 0;
    // The same for a tiled page; rows are whole tile rows except at the bottom.
    virtual bool readTiles(int ybegin, int yend, int channels, int bits, void* into) = 0;
    virtual void close() = 0;
};

// How a picture is written.
struct OutputSpec
{
    int width = 0, height = 0, channels = 0, bits = 8;
    bool unassociatedAlpha = true;
    float xResolution = 0.0f, yResolution = 0.0f;  // 0: none written
    int jpegQuality = -1;
    int pngLevel = -1;
    std::string exrCompression;
};

class Output
{
public:
    virtual ~Output() = default;
    virtual bool writeScanline(int y, int bits, const void* line) = 0;
    virtual bool close() = 0;
};

enum class OpenResult { Ok, Failed, NoWriter };

// Bytes a reader is handed in place of those of the file (or memory) at `offset`.
struct ByteChange
{
    uint64_t offset = 0;
    std::vector<unsigned char> bytes;
};

class Backend
{
public:
    virtual ~Backend() = default;
    // Opens a picture file with the reader of OpenImageIO's format `formatName` alone (no other
    // reader is ever handed a file); with `raw` the camera-raw reader is set up from it and TIFF
    // alpha is kept straight as the file stores it. Null when that reader refuses the file.
    virtual std::unique_ptr<Input> open(const std::string& path, const char* formatName, const RawOptions* raw) = 0;
    // Opens an encoded picture in memory (which must outlive the input) with the reader of the
    // file extension `ext`.
    virtual std::unique_ptr<Input> openMemory(const char* ext, const unsigned char* data, std::size_t size) = 0;
    // Opens as `open` does (as `openMemory` does when `data` is not null, by the reader of the
    // extension `formatName`), the reader reading the bytes with `changes` made to them.
    virtual std::unique_ptr<Input> openChanged(const std::string& path, const char* formatName, const RawOptions* raw,
                                               const unsigned char* data, std::size_t size,
                                               const std::vector<ByteChange>& changes) = 0;
    // Creates the writer of OpenImageIO's format `formatName` and opens it on `path`, or on
    // `memory` (appended to) when that is not null.
    virtual std::unique_ptr<Output> create(const char* formatName, const std::string& path,
                                           std::vector<unsigned char>* memory, const OutputSpec& spec,
                                           OpenResult* result) = 0;
    // "format:ext,ext;format:ext,..." over every reader.
    virtual std::string extensionList() = 0;
    // Converts `count` samples between sample types (float to integers clamped and rounded).
    virtual bool convertSamples(int fromBits, const void* from, int toBits, void* to, std::size_t count) = 0;
    // The library's text of the last call of this thread into the module (of the backend, an
    // input or an output) that failed, and forgets it; empty when that call succeeded or the
    // library said nothing. Every call starts by forgetting the text of the call before it.
    virtual std::string takeError() = 0;
};

// The entry point the module exports, returning its one backend.
using EntryPoint = Backend* (*)();
constexpr const char* kEntryPointName = "zpicOiioBackend";

} // namespace oiio
} // namespace zpic
