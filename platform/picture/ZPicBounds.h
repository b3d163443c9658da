#pragma once
// Bounds on what a picture file's bytes can hold, checked before any pixel is decoded.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zpic {
namespace detail {

// Whether the coded data after a JPEG's frame header can hold the picture the header declares
// (at least a bit for every 8 x 8 block of its largest component, unless arithmetic-coded).
bool jpegDataCanHold(const uint8_t* data, std::size_t size);
bool jpegFileDataCanHold(const std::string& path);

// Whether every strip or tile of directory `directory` of a TIFF lies inside the file and can
// hold the rows it stands for.
bool tiffDataInsideFile(const std::string& path, int directory);
bool tiffDataInsideMemory(const uint8_t* data, std::size_t size, int directory);

// The bytes of a picture file or of an encoded picture in memory, read in bounded pieces (a
// file through a window of a few kilobytes, never whole).
class PictureBytes
{
public:
    PictureBytes(const uint8_t* data, std::size_t size);
    explicit PictureBytes(const std::string& path);
    ~PictureBytes();
    PictureBytes(const PictureBytes&) = delete;
    PictureBytes& operator=(const PictureBytes&) = delete;

    // False when the file cannot be opened.
    bool good() const { return m_data || m_fd >= 0; }
    uint64_t size() const { return m_size; }
    // Copies the n bytes at offset into `into`; false when they are not all there.
    bool read(uint64_t offset, void* into, std::size_t n) const;

private:
    const uint8_t* m_data = nullptr;
    int m_fd = -1;
    uint64_t m_size = 0;
    mutable uint8_t m_window[8192];
    mutable uint64_t m_windowStart = 0;
    mutable std::size_t m_windowBytes = 0;
};

// Why the picture whose bytes these are cannot be what its header declares, in words; empty
// when it can be, and for formats whose headers are not looked at here. For each format the
// header is read (a few bytes, every read bounded) and the least number of bytes its declared
// size needs under its codec is compared with the bytes there are: uncompressed data needs
// every byte of its rows, compressed data at least what the codec's best ratio leaves. Where a
// codec has no such ratio only the memory budget bounds the declared size, and so it does for
// the readers that make room for their whole picture when they open the file (GIF).
//   bounded by their bytes: PNG (deflate), GIF (LZW), BMP (uncompressed rows), PNM, Radiance,
//     PSD/PSB (the merged picture and each layer's channels, raw, packed bits or deflated; each
//     layer also by the budget, as its reader makes room for every layer on opening the file),
//     DPX (uncompressed elements), OpenEXR (the chunk table, whose length the header's size and
//     tiles give; uncompressed, RLE, deflated, PXR24, B44 and PIZ data); TIFF and JPEG by
//     tiffDataInside* and jpegDataCanHold.
//   bounded by the budget alone: WebP (boolean and Huffman coders that spend less than a bit on
//     a likely symbol), JPEG 2000 (empty packets), HEIF, camera raw, run-length BMP and DPX,
//     OpenEXR's DWA, deep and multi-part OpenEXR.
// `overBudget` tells a refusal by the budget from one by the bytes.
std::string declaredSizeProblem(const PictureBytes& bytes, bool* overBudget = nullptr);

// Why a decoded picture of width x height pixels of `pixelBytes` bytes each is refused: the
// memory budget for one picture (pictureBudget) is smaller. Empty when it fits.
std::string budgetProblem(uint64_t width, uint64_t height, uint64_t pixelBytes);

} // namespace detail
} // namespace zpic
