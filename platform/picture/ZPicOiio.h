#pragma once
// The layer's calls into the OpenImageIO module (ZPicOiioBackend.h): the module itself, loaded on
// first use, and the opening and reading of a picture by the reader the layer chose for it.

#include "ZPicFiles.h"
#include "ZPicOiioBackend.h"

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
};

// Loads the backend and opens a picture with `open` (a call on the backend giving the input):
// ErrCodecUnavailable without the module, ErrNoMemory when opening runs out of memory,
// ErrUnknownFormat when the reader refuses the picture or fails in any other way.
template <class Open>
int openWith(OpenedPicture& picture, Open&& open)
{
    picture.backend = oiioBackend();
    if (!picture.backend)
        return ErrCodecUnavailable;
    try {
        picture.in = open(*picture.backend);
    } catch (const std::bad_alloc&) {
        return ErrNoMemory;
    } catch (...) {
        return ErrUnknownFormat;
    }
    return picture.in ? Ok : ErrUnknownFormat;
}

// Opens a picture file with the readers the layer chose for it (readersOf), the first that
// takes it.
int openPictureFile(OpenedPicture& picture, const std::string& path, const RawOptions* raw);

// Reads the opened picture into a bitmap, or line by line into the receiver.
int readPicture(oiio::Backend& backend, oiio::Input& in, Bitmap** bitmap, const LoadParams& params,
                FileInformation* info);

// Reads the opened picture (readPicture) and closes it.
int readOpened(OpenedPicture& picture, Bitmap** bitmap, const LoadParams& params, FileInformation* info);

} // namespace detail
} // namespace zpic
