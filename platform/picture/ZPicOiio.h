#pragma once
// The layer's calls into the OpenImageIO module (ZPicOiioBackend.h): the module itself, loaded on
// first use, and the opening and reading of a picture by the reader the layer chose for it.

#include "ZPicFailure.h"
#include "ZPicFiles.h"
#include "ZPicOiioBackend.h"

#include <exception>
#include <memory>
#include <new>
#include <string>

namespace zpic {
namespace detail {

// The backend, loaded once on first use by whichever thread asks first; null (and
// ErrCodecUnavailable from the callers) when the module cannot be loaded.
oiio::Backend* oiioBackend();

// A picture opened by one of OpenImageIO's readers.
struct OpenedPicture
{
    oiio::Backend* backend = nullptr;
    std::unique_ptr<oiio::Input> in;
    // The file, or the memory (when data is not null), the picture was opened from.
    std::string path;
    const uint8_t* data = nullptr;
    std::size_t size = 0;
};

// ErrBadBitmap for an opened file whose header declares no picture (no pixels or channels, or
// a volume), with the declared size as the reason.
int noPictureIn(const oiio::InputSpec& spec);

// Keeps the library's text of the backend's last failed call as the reason of this refusal
// (setFailureReason); a reason already given stands when the library said nothing.
void keepLibraryReason(oiio::Backend& backend);

// Loads the backend and opens a picture with `open` (a call on the backend giving the input):
// ErrCodecUnavailable without the module, ErrNoMemory when opening runs out of memory,
// ErrUnknownFormat when the reader refuses the picture or fails in any other way, with the
// reader's text as the reason (lastFailureReason).
template <class Open>
int openWith(OpenedPicture& picture, Open&& open)
{
    picture.backend = oiioBackend();
    if (!picture.backend) {
        setFailureReason("the picture readers of OpenImageIO are not available");
        return ErrCodecUnavailable;
    }
    try {
        picture.in = open(*picture.backend);
    } catch (const std::bad_alloc&) {
        setFailureReason("there is not enough memory to open it");
        return ErrNoMemory;
    } catch (const std::exception& e) {
        setFailureReason(e.what());
        return ErrUnknownFormat;
    } catch (...) {
        setFailureReason("its reader ended with an exception");
        return ErrUnknownFormat;
    }
    if (!picture.in) {
        keepLibraryReason(*picture.backend);
        return ErrUnknownFormat;
    }
    return Ok;
}

// Opens a picture file with the readers the layer chose for it (readersOf), the first that
// takes it. A TIFF's header is read by the layer first (tiffHeaderProblem): one that cannot be
// what it declares is refused unread (ErrFileRead, with the reason), and the TIFF reader is
// handed the file as the layer reads it (tiffReaderChanges).
int openPictureFile(OpenedPicture& picture, const std::string& path, const RawOptions* raw);

// Opens an encoded picture in memory with the reader of the format its signature names, a TIFF
// as openPictureFile opens one.
int openPictureMemory(OpenedPicture& picture, const char* formatName, const char* extension, const uint8_t* data,
                      std::size_t size);

// Reads the opened picture into a bitmap, or line by line into the receiver.
int readPicture(oiio::Backend& backend, oiio::Input& in, Bitmap** bitmap, const LoadParams& params,
                FileInformation* info);

// Reads the opened picture (readPicture) and closes it. The page of a TIFF to be read is looked
// at first as on opening; its separate planes are read by the layer (tiffPlanesInput).
int readOpened(OpenedPicture& picture, Bitmap** bitmap, const LoadParams& params, FileInformation* info);

} // namespace detail
} // namespace zpic
