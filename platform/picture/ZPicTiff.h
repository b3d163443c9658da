#pragma once
// The layer's own reading of TIFF headers, before any library reader sees the file: the layout
// of each directory (strips or tiles, rows per strip, planes, where the data lies and what its
// codec can give from it, the frame header of JPEG data), refused where it contradicts itself
// or the file; and the layer's reader of pictures stored in separate planes.

#include "ZPicBounds.h"
#include "ZPicOiioBackend.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zpic {
namespace detail {

// How a directory of a TIFF stores its picture, as its header declares it.
struct TiffLayout
{
    uint64_t width = 0, height = 0;
    uint64_t samples = 1;        // a pixel
    uint64_t bits = 1;           // a sample (the first sample's)
    uint64_t sampleFormat = 1;   // 1 unsigned, 2 signed, 3 floating point
    uint64_t compression = 1;
    int64_t photometric = -1;    // -1 when the header gives none
    uint64_t planar = 1;         // 1 interleaved samples, 2 a plane a sample
    bool tiled = false;
    uint64_t tileWidth = 0, tileHeight = 0;
    uint64_t rowsPerStrip = 0;   // as declared (more than the height: one strip)
    uint64_t subsamplingH = 1, subsamplingV = 1;  // of the chroma of YCbCr samples
    float xResolution = 0.0f, yResolution = 0.0f;  // 0 when the header gives none
    uint64_t resolutionUnit = 2; // 1 none, 2 inch, 3 centimetre
};

// Why directory `directory` (counted from 0) of the TIFF whose bytes these are cannot be what
// its header declares, in words; empty when it can, and when the bytes are no TIFF or have no
// such directory (the reader says so). Checked: a size, samples and planar configuration that
// mean a picture; strips or tiles, as many as the rows per strip (or the tile size) and the
// picture's size need in each plane, each inside the file and holding at least what its codec
// needs for the rows it stands for; for JPEG data, the frame header of every strip or tile
// against the size and samples the TIFF declares for it. `layout` receives the layout.
std::string tiffHeaderProblem(const PictureBytes& bytes, int directory, TiffLayout* layout = nullptr);

// The changes of a TIFF's bytes under which OpenImageIO's reader reads each of its directories
// as the file means them: a rows-per-strip value beyond the picture's height (which means one
// strip) is handed over as the height. That reader makes room for as many rows as the value says.
std::vector<oiio::ByteChange> tiffReaderChanges(const PictureBytes& bytes);

// Whether the layer reads the pixels of this layout itself: separate planes of strips (which
// OpenImageIO's reader reads only strip by strip, or not at all, for codecs that decode a strip
// from its start) of grey, RGB or CMYK samples, unsigned or signed integers of 8 or 16 bits or
// floating point of 16 or 32 (four CMYK samples, which are handed over as RGB, unsigned only).
// YCbCr samples whose chroma is subsampled too, which the layer refuses with the reason: libtiff
// takes every separate plane for one of full size.
bool tiffPlanesReadByLayer(const TiffLayout& layout);

// The reader of such a picture: its header as `opened` (OpenImageIO's input of the file, open
// at the directory) gives it, its pixels read by libtiff a plane at a time, row after row, each
// plane through a handle of its own. From the file at `path`, or from `data` when not null.
std::unique_ptr<oiio::Input> tiffPlanesInput(std::unique_ptr<oiio::Input> opened, oiio::Backend& backend,
                                             const std::string& path, const uint8_t* data, std::size_t size);

} // namespace detail
} // namespace zpic
