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

// Why libjpeg is not to start decoding a JPEG (file or memory), in words; empty when it may:
// the data after its frame header cannot hold the picture it declares (jpegDataCanHold), or the
// decoding would take more than the memory budget (`overBudget` set): a decoded picture of
// `outputPixelBytes` bytes a pixel, and for a picture coded in several scans (progressive ones
// among them) the coefficients of every block, which the decoder keeps until the last scan;
// kJpegSamplesPixelBytes: a byte a sample of the file's (one for grey, three for colour).
// Also empty when the header cannot be read (the decoder then says why).
constexpr uint64_t kJpegSamplesPixelBytes = ~uint64_t(0);
std::string jpegFileDecodeProblem(const std::string& path, uint64_t outputPixelBytes, bool* overBudget);
std::string jpegDecodeProblem(const uint8_t* data, std::size_t size, uint64_t outputPixelBytes, bool* overBudget);

// Whether directory `directory` of a TIFF is what its header declares: every strip or tile
// inside the file, holding the rows it stands for (tiffHeaderProblem in ZPicTiff.h finds nothing).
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
// header is read (a few bytes, every read bounded), a header that contradicts itself or the
// file is refused, and the least number of bytes its declared size needs under its codec is
// compared with the bytes there are: uncompressed data needs every byte of its rows, compressed
// data at least what the codec's best ratio leaves. Where a codec has no such ratio, or its
// reader decodes the whole picture before handing over a line, the declared size is bounded by
// the memory budget: the decoder's measured peak for a declared pixel (the library's buffers,
// the layer's bitmap and rows included) times the pixels.
//   bounded by their bytes: PNG (deflate), GIF (LZW), BMP (uncompressed rows), PNM, Radiance,
//     PSD/PSB (the merged picture and each layer's channels, raw, packed bits or deflated; each
//     layer also by the budget, as its reader makes room for every layer on opening the file),
//     DPX (uncompressed elements), OpenEXR (the chunk table, whose length the header's size and
//     tiles give; uncompressed, RLE, deflated, PXR24, B44 and PIZ data), JPEG 2000 (a tile-part
//     for every tile); TIFF and JPEG by their own header readers and jpegDataCanHold.
//   bounded by the budget too: GIF (its reader makes room for the whole screen), WebP (boolean
//     and Huffman coders that spend less than a bit on a likely symbol), JPEG 2000 (empty
//     packets; its decoder holds every sample as a 32-bit number), run-length BMP.
//   bounded by the bitmap's budget alone: camera raw, run-length DPX, OpenEXR's DWA, deep and
//     multi-part OpenEXR.
// `overBudget` tells a refusal by the budget from one by the bytes.
std::string declaredSizeProblem(const PictureBytes& bytes, bool* overBudget = nullptr);

// Why the data of the picture contradicts its header, in words; empty when it does not, and
// for formats whose data is not looked at here. Reads all of it. A grey or colour PNM's samples
// (binary or text) lie between 0 and the largest value its header declares: one above it marks
// a damaged file (its reader would make a picture of nothing but its brightest value). A PNG's
// chunks, header fields and inflated rows are checked as libpng decodes them: its reader would
// also write its error on the standard error.
std::string sampleProblem(const PictureBytes& bytes);

// The place of the end-of-line mark that ends the last row of a run-length BMP right before its
// end-of-picture mark, as ImageMagick and GIMP write them; 0 when there is none. OpenImageIO's
// BMP reader takes that mark for the start of a row past the picture and refuses the file: it
// is handed a copy whose mark is the end-of-picture one.
uint64_t bmpLastRowEndMark(const PictureBytes& bytes);

// What the header of a picture says, as the layer reads it (for the formats whose headers it
// reads whole: PNG, GIF, BMP, PNM, Radiance, WebP, JPEG 2000, TIFF (its first directory),
// PSD/PSB (the merged picture), OpenEXR (single-part, not deep) and DPX (its first element)):
// the format by OpenImageIO's name, the size, the channels and bits a sample the picture's
// reader hands over, the resolution where the header has one, whether it is stored in tiles
// (TIFF) and the colour model its samples stand for. False for other formats and variants, and
// for headers that cannot be read; declaredSizeProblem tells whether the header holds. A camera
// raw file is a TIFF inside: its name tells it from one (the caller looks).
struct PictureHeader
{
    enum class Colour { ByComponents, Cmyk, Lab, YCbCr };
    std::string format;
    uint64_t width = 0, height = 0;
    int components = 0;
    int bits = 8;
    float xResolution = 0.0f, yResolution = 0.0f;
    std::string resolutionUnit;  // "in", "cm" or empty
    bool tiled = false;
    Colour colour = Colour::ByComponents;  // grey up to two components, RGB from three
};
// Why the picture's reader would not take a file whose header the layer read, told from that
// header (pictureHeaderOf): in words, and whether the file is damaged (else it is of a variant
// the reader does not read).
struct HeaderRefusal
{
    std::string reason;
    bool damaged = false;
};
bool pictureHeaderOf(const PictureBytes& bytes, PictureHeader* header, HeaderRefusal* refusal = nullptr);

// Why a decoded picture of width x height pixels of `pixelBytes` bytes each is refused: the
// memory budget for one picture (pictureBudget) is smaller. Empty when it fits.
std::string budgetProblem(uint64_t width, uint64_t height, uint64_t pixelBytes);

} // namespace detail
} // namespace zpic
