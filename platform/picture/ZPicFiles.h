#pragma once
// Picture files of the picture layer: loading, thumbnails, saving, memory encoding, multi-picture
// files and colour-depth changes, over libjpeg-turbo (JPEG files and memory, reduced JPEG
// previews), libtiff (TIFF writing: pages, names, positions), OpenImageIO (reading every other
// format and CMYK JPEGs, writing the rest), LibRaw through OpenImageIO's raw reader, exiv2
// (metadata) and our own PSD/PSB writer. OpenImageIO is loaded only when a picture needs it
// (see ZPicOiioBackend.h); when it cannot be, those operations return ErrCodecUnavailable.
//
// The layer reads a closed list of formats: JPEG, TIFF, PNG, PSD/PSB, OpenEXR, Radiance HDR,
// DPX, camera raw, BMP, GIF, WebP, JPEG 2000 and PNM. A file of any other format (HEIF and
// AVIF, RLA, IFF, Softimage, SGI, DDS, Targa, Cineon, FITS, icons, DICOM, videos, ...) is handed to no reader, whatever its name or first bytes: it is refused as a file of
// unknown format (ErrUnknownFormat, lastFailureReason "not a format the program reads"), and
// the extensions of those formats are no picture extensions (hasGoodExtension).
//
// A file that OpenImageIO reads is handed to the one reader its first bytes name (GIF, WebP,
// PNM, JPEG 2000, DPX, OpenEXR and the other formats whose files start with a mark),
// whatever its name; a file whose first bytes name no format goes to the camera-raw reader
// under the name of a raw format, and to no reader under any other name (raw files that are
// TIFF files inside go to the raw reader, then to the TIFF reader). A damaged file is thus refused by the reader of its
// format (ErrUnknownFormat), and a good picture under another format's name still loads.
//
// Every operation returns a result code (Result); 0 is success. Nothing here throws, except
// that an exception thrown by a line callback passes through (the file being written is then
// removed).
//
// Alpha is straight (colour not multiplied by it) in every bitmap. OpenEXR files hold
// premultiplied colour, as their readers expect: it is premultiplied when written and divided
// back when read; so is the colour of TIFF files whose alpha is marked as associated.
//
// Saving never writes the target directly: the picture goes to a new file next to it and is
// renamed over the target after a complete write, so a failed save leaves the previous file
// (or nothing) behind.

#include "ZPicBitmap.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace zpic {

enum Result : int {
    Ok = 0,
    ErrFileOpen = 1,
    ErrFileRead = 2,
    ErrFileCreate = 3,
    ErrFileWrite = 4,
    ErrNoMemory = 5,
    ErrUnknownFormat = 6,
    ErrBadBitmap = 7,
    ErrBadFormatName = 10,
    // The OpenImageIO module, loaded on first use, could not be loaded (the reason is written
    // to the standard error once).
    ErrCodecUnavailable = 12,
    ErrBadParameters = 50,
};

// Why the last call of the layer on the calling thread that reads a file (header query, loads,
// thumbnails, metadata blocks) failed, in words: the reader's own text, or the layer's reason
// for refusing the file before any reader saw it. Empty when that call succeeded or gave no
// reason. The path is not part of it: the caller names the file.
std::string lastFailureReason();

// Start and end of the layer; reference-counted, so nested users may call both.
void initLibrary();
void exitLibrary();
bool libraryStarted();

// ---- formats ----------------------------------------------------------------------------------

// Index of a short format name ("jpeg", "tiff", "png", "hdri", "psd", "psb", "exr", "dpx",
// "bmp", "tga", "raw"; lower case), or -1.
int formatIndexByName(const char* name);
// The name of an index, or null.
const char* formatName(int index);
// True when the format can be written (every format but "raw").
bool formatCanWrite(int index);

// ---- parameters -------------------------------------------------------------------------------

// Load flags.
enum LoadFlag : uint32_t {
    LoadForceLayout = 0x10,       // convert into LoadParams::colorModel
    LoadKeepDepth = 0x200,        // keep 16-bit and float samples (otherwise 8 bits)
    LoadMetadata = 0x400,         // attach the EXIF, IPTC, ICC and XMP blocks
    LoadFileInformation = 0x8000, // fill the file-information record
};

// Options of the camera-raw decoder.
struct RawOptions
{
    uint8_t useAutoWhiteBalance = 0;  // carried; the OpenImageIO raw reader has no such switch
    uint8_t useCameraWhiteBalance = 1;
    uint8_t autoBrightness = 1;
    uint8_t halfSize = 0;
    uint8_t highlightMode = 0;        // 0 clip, 1 unclip, 2 blend, 3-9 rebuild
    float exposure = 1.0f;            // linear exposure factor, 0.25 to 8
    float aberrationRed = 1.0f;       // chromatic aberration scale of the red channel
    float aberrationBlue = 1.0f;
    float adjustMaximumThreshold = 0.75f;
    // Output curve and brightness; carried, the decoder behind the layer keeps its own.
    float gamma = 2.2f;
    float brightness = 1.0f;
    // Multipliers of the red and blue channels over the green one; 1 leaves the white balance
    // as chosen above.
    float redScaling = 1.0f;
    float blueScaling = 1.0f;
};

// Receives decoded line y (width pixels in the header's layout and depth, unpadded). A non-zero
// return ends the load with that result.
using LoadLineReceiver = int (*)(int y, int width, const uint8_t* line, const Bitmap* header, void* user);
// Fills line y (width pixels in the header's layout and depth, unpadded) for the writer. A
// non-zero return ends the save with that result.
using SaveLineProvider = int (*)(int y, int width, uint8_t* line, const Bitmap* header, void* user);

struct LoadParams
{
    uint32_t flags = 0;
    uint16_t colorModel = LayoutRGB;  // with LoadForceLayout: LayoutGrey, LayoutRGB or LayoutRGBA
    int32_t pictureIndex = 0;         // page of a multi-picture file
    RawOptions raw;
    // With a receiver the loader keeps no pixel buffer: the header it returns has data null.
    LoadLineReceiver lineReceiver = nullptr;
    void* lineUser = nullptr;
};

enum SaveFlag : uint32_t {
    SaveIccProfile = 0x8,    // write the ICC profile attached to the bitmap
    SaveTemporary = 0x10000, // a scratch file of the process: not flushed to the disk
};

// Compression values by format (the compression field; -1 is the format's default):
//   tiff: 0 none (default), 1 PackBits, 2 LZW, 4 Deflate; any other value none.
//   png:  zlib level 0 to 9 (default 6; values outside are clamped).
//   exr:  0 none, 1 RLE, 2 ZIPS, 3 ZIP, 4 PIZ (default), 5 PXR24, 6 B44, 7 B44A; others PIZ.
//   psd, psb: 0 raw, any other value PackBits (default).
//   hdri: Radiance files are always written run-length encoded; the value has no effect.
// quality: JPEG quality 1 to 100 (default 75; clamped).
struct SaveParams
{
    uint32_t flags = 0;
    int32_t formatIndex = -1;
    int16_t quality = 75;
    int16_t compression = -1;
    // Used when the bitmap has no pixel data.
    SaveLineProvider lineProvider = nullptr;
    void* lineUser = nullptr;
};

void getDefaultLoadParams(LoadParams& params);
void getDefaultSaveParams(SaveParams& params);

// What a load found out about the file.
struct FileInformation
{
    std::string formatName;   // our short name, empty when unknown
    int32_t width = 0;
    int32_t height = 0;
    int32_t components = 0;
    int32_t bitsPerComponent = 0;  // of the file's samples (8, 16 or 32)
    int32_t pictureCount = 0;
    uint16_t xdpi = 0;
    uint16_t ydpi = 0;
    // Filled by getFileInformation: the format's description ("JPEG", "TIFF", "TIFF tiled", ...)
    // and the colour model of the stored samples (FileColorModel).
    std::string description;
    int32_t colorModel = 0;
};
void freeFileInformation(FileInformation& info);

// Colour models of stored samples.
enum FileColorModel : int32_t {
    ColorModelRGB = 0,
    ColorModelGrey = 1,
    ColorModelCMYK = 3,
    ColorModelYCbCr = 4,
    ColorModelLab = 6,
};

// Reads what the file's header says (size, samples, format description, colour model) without
// decoding any pixel. ErrFileOpen when the file cannot be opened, ErrUnknownFormat when no reader
// takes it, ErrFileRead when the header declares a picture its bytes cannot hold (checked from
// the header's few bytes before any reader opens the file, which then makes room for nothing
// that grows with the declared size, or a header that contradicts itself), ErrNoMemory when the
// reader would decode a picture beyond the memory budget. The formats whose headers the layer
// reads whole (PNG, GIF, BMP, PNM, Radiance, WebP, JPEG 2000) are answered from the header, the
// reader unopened; JPEG by the layer's own decoder's header; the others by their reader's.
int getFileInformation(const std::string& utf8Path, FileInformation* info);
// True when a reader of the layer takes files of the extension ("." and the suffix, any case).
bool hasGoodExtension(const char* extension);
// Number of pictures whose pixels the layer has decoded since it started (for tests and
// benchmarks that check that a path reads headers only).
uint64_t pixelDecodeCount();

// ---- memory budget ----------------------------------------------------------------------------

// The most bytes the pixels of one decoded picture may take. Every load that makes a bitmap of
// the whole picture (loads, the whole-picture fallback of thumbnails, memory loads) compares
// the bitmap's size with it before any pixel buffer is made and refuses a larger one with
// ErrNoMemory; so do the header query and the loads for a reader that makes room for its
// whole picture when it opens a file. Line-by-line loads keep no picture and are not bounded
// by it. The budget is asked for at each of those checks: by default kDefaultPictureBudget,
// whatever the machine's memory; a program with a rule of its own sets it here (null goes back
// to the default; a budget below 0 is no limit). The readers that decode a whole picture before
// handing a line over (GIF, WebP, JPEG 2000, run-length BMP) are bounded by it in every entry,
// line-by-line loads and the header query among them, by their measured peak for a declared
// pixel (declaredSizeProblem in ZPicBounds.h).
constexpr int64_t kDefaultPictureBudget = int64_t(1) << 30;
using PictureBudget = int64_t (*)();
void setPictureBudget(PictureBudget budget);
int64_t pictureBudget();

// ---- loading ----------------------------------------------------------------------------------

// Loads the picture into a new bitmap (*bitmap replaced; it must be null or it is leaked by the
// caller's choice). info may be null. A picture whose header declares more than its bytes can
// hold for its codec, or whose data ends before its declared size, is refused (ErrFileRead)
// before a buffer of its size is made; so is a bitmap beyond the memory budget (ErrNoMemory).
int loadBitmap(const std::string& utf8Path, Bitmap** bitmap, const LoadParams& params, FileInformation* info);
// The picture's reduced preview: the embedded EXIF thumbnail, else a JPEG decoded at 1/8, else
// the whole picture.
int loadThumbnail(const std::string& utf8Path, Bitmap** bitmap,
                  const LoadParams& params, FileInformation* info);
int loadBitmapFromMemory(const uint8_t* data, std::size_t size, Bitmap** bitmap, const LoadParams& params,
                         FileInformation* info);

// Reads only the metadata blocks of a picture file into *blocks (null when it has none):
// ErrFileOpen when the file cannot be opened, ErrUnknownFormat when no reader takes it, and the
// header query's refusals of a header (the picture's reader is opened only for the formats whose
// headers the layer does not read whole).
class PictureBlocks;
int loadPictureBlocks(const std::string& utf8Path, PictureBlocks** blocks);

// ---- saving -----------------------------------------------------------------------------------

int saveBitmap(const std::string& utf8Path, const Bitmap* bitmap, const SaveParams& params);
// Encodes into a new buffer from allocMemory (released with freeMemory by the caller).
int saveBitmapIntoMemory(uint8_t** data, std::size_t* size, const Bitmap* bitmap, const SaveParams& params);

// ---- multi-picture files (tiff pages, psd/psb layers) ----------------------------------------

class MultiPictureFile;
int fileCreate(MultiPictureFile** file, const std::string& utf8Path, int pictureCount, const SaveParams& params);
// Appends one picture; its lines come from the bitmap's pixels or from the save parameters'
// line provider. Name, offsets and resolution come from the bitmap.
int fileAddPicture(MultiPictureFile* file, const Bitmap* bitmap);
// Finishes the file and puts it in place; the handle is freed also on failure. A handle freed
// with fileAbandon (or never closed) leaves no file.
int fileClose(MultiPictureFile* file);
void fileAbandon(MultiPictureFile* file);

// ---- colour depth -----------------------------------------------------------------------------

enum DepthMode : int {
    DepthToGrey = 1,
    DepthToRGB = 2,
    DepthToRGBA = 3,
    DepthToBGR = 4,
    DepthToBGRA = 5,
};
// Converts an 8-bit bitmap in place into the mode's layout (new pixel buffer from allocMemory;
// the old one is freed when releaseOldPixels is set). flags: reserved, 0.
int changeColorDepth(Bitmap* bitmap, int mode, int flags, bool releaseOldPixels);

// ---- helpers shared by the writers ------------------------------------------------------------

// Creates an empty part file exclusively beside target, or beside the file a symbolic link at
// target leads to (platform/files/ZPartFile.h: ".<name>.<pid>-<n>.part"); empty on failure.
std::string createSiblingTemp(const std::string& target);
// Renames temp over target (or over the file a link at target leads to), giving it the
// permissions of the file it replaces; false on failure (temp removed).
bool commitSiblingTemp(const std::string& temp, const std::string& target);

} // namespace zpic
