#pragma once
// Start and end of the image library, the state it shares with the other libraries of the
// process, and the error texts of the picture layer.

#include "ZPicFiles.h"

#include <QString>

struct KernelContext;
class ImageCache;
class ImageLoadSettings;
class ZSettingsManager;

// The image library's shared state, handed to another library's start-up so that both use the
// same kernel services, shared picture cache and load options.
struct ImageIOContext
{
    KernelContext* kernel = nullptr;
    ImageCache* cache = nullptr;
    ImageLoadSettings* loadSettings = nullptr;
};

// The process-wide record, filled by initImageIO and emptied by the last exitImageIO.
ImageIOContext& imageIOContext();

// Starts the image library. Without a context it starts a kernel context, the load settings,
// the picture layer and an empty shared picture cache of its own; with one it adopts the
// context's kernel services, settings and cache (creating a cache when the context has none).
// Every call takes one reference; only the first one starts anything. Registers the resource
// bundle and the search path "Data" (":/Data") on the first call.
void initImageIO(ImageIOContext* shared = nullptr);
// Drops one reference; the last one tears down what initImageIO built (the picture cache with
// its temporary files and the records it still finds alive, settings, the picture layer) and
// releases the kernel context last.
void exitImageIO();
// True when this process's start-up built its own state.
bool imageIOOwnsState();
// The shared picture cache of the context; one with the defaults is made (and owned by the
// library state) when there is none yet.
ImageCache* sharedImageCache();

// Memory a decoded picture may take. Pictures are decoded whole into ordinary memory, beside the
// pool and every other image of the process: one picture may take as much as the pool plus 1 GiB
// (zpic::kDefaultPictureBudget), whatever the machine's memory, unless the user's settings raise
// the share beyond the pool (kPictureMemorySetting, in MiB; a smaller value is no lower limit).
// A picture declaring a size whose pixels, or its reader's buffers, exceed that is refused from
// its header, before anything is decoded.
//   pictureBudgetFor: that figure for a pool and a share beyond it of the given bytes.
//   readPictureMemorySetting: takes the share beyond the pool from the settings store (the
//                     image library's start-up reads the process's store).
//   pictureMemoryBudget: the figure for the process's pool and the share read last, or the
//                     figure set with setPictureMemoryBudget (0 goes back to the former).
//   decodedPictureBytes: the bytes of a decoded width x height picture of that many samples a
//                     pixel and bits a sample (at least one sample of one byte).
//   pictureSizeProblem: empty when such a picture fits the budget; otherwise a sentence that
//                     names the file, its size, what it needs and the budget.
extern const QString kPictureMemorySetting;  // "image/pictureMemoryMiB"
qint64 pictureBudgetFor(qint64 poolBytes, qint64 beyondPoolBytes);
void readPictureMemorySetting(ZSettingsManager& settings);
qint64 pictureMemoryBudget();
void setPictureMemoryBudget(qint64 bytes);
qint64 decodedPictureBytes(qint64 width, qint64 height, int components, int bits);
QString pictureSizeProblem(const QString& path, qint64 width, qint64 height, int components, int bits);

// Why the picture layer refused a file, in words, right after the failed call on this thread:
// the reader's own reason when it gave one, otherwise a sentence for the result code.
QString pictureFailureReason(int code);
// pictureSizeProblem without the file's name: "it is W x H pixels: decoded it needs ..., more
// than the memory this computer has for one picture (...)"; empty when the picture fits.
QString pictureSizeReason(qint64 width, qint64 height, int components, int bits);

// The name written for a picture-layer result code ("GFL_ERROR_FILE_OPEN", ...).
QString gflErrorName(int code);
// Throws ZException(message, location) for a non-zero code: "Error GFL : \"<name>\"" and, when
// path is not empty, a line break and "File : \"<absolute path>\"" (translated in the context
// "ZException"); when the picture layer said why it refused a file (not for a failed write), a
// line break and that reason follow.
void throwGflError(int code, const QString& path, const QString& location);

// Lower-cases a format name and maps the extensions "jpg", "tif" and "hdr" to "jpeg", "tiff"
// and "hdri".
QString mapFormatName(const QString& format);

// Writes a save level into the save parameters by format name (after mapFormatName); -1
// leaves them unchanged.
//   "jpeg"          quality = level x 8 + 4 (0 gives 4, 12 gives 100)
//   "png"           compression = level (zlib level)
//   "tiff"          compression = 2 (LZW) for level 2, 4 (Deflate) for level 3, else 0 (none)
//   "hdri", "psd"   compression = level (Radiance files are always run-length encoded; psd:
//                   0 raw, otherwise PackBits)
//   "exr"           compression = level - 1 for levels 1 to 8 (none, RLE, ZIPS, ZIP, PIZ, PXR24,
//                   B44, B44A), else 4 (PIZ)
//   other formats   nothing
void applySaveLevel(const QString& format, int level, zpic::SaveParams& params);

// The picture layer's default save parameters with the level applied and the format index of
// a mapped format name (-1 for a name the layer does not know, which makes the save fail).
zpic::SaveParams saveParamsFor(const QString& format, int level);
