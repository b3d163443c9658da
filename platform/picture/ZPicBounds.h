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

} // namespace detail
} // namespace zpic
