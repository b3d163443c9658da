#pragma once
// What the files of the picture layer share: bitmap headers, the layouts a load gives, line
// delivery and the count of decoded pictures.

#include "ZPicFiles.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zpic {
namespace detail {

// A header for width x height pixels of a layout and depth, with a padded pixel buffer when
// withPixels is set.
Bitmap* newBitmap(int width, int height, int layout, int bits, bool withPixels);

// The layout a load gives a picture of `sourceChannels` channels: the one the caller forces, or
// grey, RGB or RGBA after the file; -1 when the forced one is none of those.
int layoutOfLoad(const LoadParams& params, int sourceChannels);

// Maps a line of sourceChannels interleaved samples into 1, 3 or 4 channels.
void mapLine(const uint8_t* source, int sourceChannels, uint8_t* dest, int channels, int width, int bits);

// Hands one decoded line to the caller's receiver. A receiver that fails or throws ends the read,
// and the header it was handed goes too.
int deliverLine(const LoadParams& params, int y, int width, const uint8_t* line, Bitmap* b);

uint16_t dpiOf(float res, const std::string& unit);

// Our short name of an OpenImageIO format.
std::string ourFormatName(const char* oiioName);

bool isJpeg(const uint8_t* data, std::size_t size);

// The words of a refusal of a JPEG whose coded data ends before its last row.
extern const char* const kJpegCutReason;

// Whether the JPEG in the file (when `path` is not empty) or in memory is cut within its coded
// data: libjpeg ran out of it before the last row, or before the last scan of a progressive
// picture. A file that merely lacks its end marker after all its data is not cut. The picture
// is decoded at an eighth of its size to find out.
bool jpegDataRunsOut(const std::string& path, const uint8_t* data, std::size_t size);

// Pictures whose pixels were decoded (pixelDecodeCount).
extern std::atomic<uint64_t> pixelDecodes;

// The words of the first error libtiff reported on the calling thread since the last clear
// (without the name of the function that reported it, and its final stop); every error of the
// library is kept here, whoever else hears of it. Empty when there was none.
std::string tiffLibraryError();
void clearTiffLibraryError();

} // namespace detail
} // namespace zpic
