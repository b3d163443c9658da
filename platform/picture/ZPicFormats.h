#pragma once
// Which reader reads a file. OpenImageIO is never left to find a reader for a file: the layer
// names the one reader of each file. When the first bytes name a format, its reader alone reads
// the file, whatever the name says (a damaged file then meets only the reader of its own format;
// several of the others end the process on what they take for a damaged file of theirs, and a
// good picture under the wrong name still loads). The extension decides only when the first
// bytes name no format, and only for camera raw files. Only the readers of a closed list of formats are used (isPictureReader):
// a file of any other format, a video among them, is refused unread.

#include "ZPicOiioBackend.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zpic {
namespace detail {

// A format OpenImageIO reads that the first bytes of its files name.
struct Signature
{
    const char* oiioName;
    const char* extension;  // for the reader of encoded memory
};

// How many first bytes signatureOf looks at (DICOM's mark lies after a preamble of 128 bytes).
constexpr std::size_t kSignatureBytes = 132;

// The format the first bytes of a file name; null when they name none.
const Signature* signatureOf(const uint8_t* data, std::size_t size);

// Whether the layer uses the OpenImageIO reader of that name: the readers of the closed list of
// formats the layer reads (kReadFormats in ZPicFormats.cpp). No other is ever handed a file.
bool isPictureReader(const std::string& reader);

// The reason a file is refused when the layer reads no format it could be of: its first bytes
// name a format off the list, or they name none and neither does its extension.
constexpr const char* kNotReadReason = "not a format the program reads";

// The OpenImageIO format whose reader takes files of the extension (lower case, without the
// dot), after OpenImageIO's own list, among the readers the layer uses; empty when none does.
std::string readerOfExtension(oiio::Backend& backend, const std::string& extension);

// The readers to try on a picture file, in turn: the one its first bytes name, else the one of
// its extension when that is a camera raw format (the only ones whose files have no first bytes
// in common). Camera raw files are TIFF files inside: under the name of a raw format the raw
// reader comes first, then the TIFF reader. None when the first bytes name a format the layer
// does not read, or name none and the extension is not that of a raw format.
std::vector<std::string> readersOf(oiio::Backend& backend, const std::string& path);

} // namespace detail
} // namespace zpic
