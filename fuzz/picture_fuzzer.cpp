// The picture layer on damaged files: the input's first byte names the file (the extension of
// a picture format, in lower or upper case, none, or the extension of a file that is no
// picture), the rest is the file. The header is queried, then the picture and its thumbnail are
// loaded, each through the layer's public calls only. Every answer is allowed; a crash, a leak,
// a hang or an allocation past the limit of the run is a finding.

#include "FuzzFile.h"

#include "platform/picture/ZPicFiles.h"

#include <cctype>
#include <cstdio>

namespace {

const char* const kExtensions[] = {
    "jpg", "jpeg", "jpe", "tif", "tiff", "png", "psd", "psb", "exr", "hdr", "rgbe", "dpx",
    "bmp", "dib", "gif", "webp", "jp2", "j2k", "j2c", "pnm", "ppm", "pgm", "pbm", "pfm",
    "heic", "heif", "avif", "tga", "dng", "cr2", "nef", "arw", "cin", "sgi", "ico", "",
    // Files of other kinds that users drop into a picture list.
    "rla", "iff", "pic", "mov", "mp4", "txt", "zfile", "ptx",
};
constexpr unsigned kExtensionCount = sizeof kExtensions / sizeof kExtensions[0];

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    zpic::initLibrary();
    fuzzfile::folder();
    // The OpenImageIO module must be found: without it every input of most formats would be
    // refused at once and nothing of theirs fuzzed.
    if (!zpic::hasGoodExtension(".png")) {
        std::fprintf(stderr, "fuzz_picture: the picture layer's OpenImageIO module is not available\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // Bits 0-5: the extension; bit 6: upper case; bit 7: keep the file's depth and metadata.
    const uint8_t selector = data[0];
    std::string extension = kExtensions[(selector & 0x3F) % kExtensionCount];
    if (selector & 0x40)
        for (char& c : extension)
            c = char(std::toupper(static_cast<unsigned char>(c)));
    const std::string path = fuzzfile::folder() + "/picture" + (extension.empty() ? "" : "." + extension);
    if (!fuzzfile::write(path, data + 1, size - 1))
        return 0;

    zpic::FileInformation information;
    zpic::getFileInformation(path, &information);
    zpic::freeFileInformation(information);

    zpic::LoadParams params;
    zpic::getDefaultLoadParams(params);
    if (selector & 0x80)
        params.flags |= zpic::LoadKeepDepth | zpic::LoadMetadata | zpic::LoadFileInformation;

    zpic::Bitmap* bitmap = nullptr;
    zpic::FileInformation loaded;
    if (zpic::loadBitmap(path, &bitmap, params, &loaded) == zpic::Ok && bitmap && bitmap->data &&
        zpic::pixelBytes(*bitmap) > 0) {
        // The pixel buffer is as large as the record says (a shorter one is read past here).
        const uint8_t* pixels = bitmap->data;
        volatile uint8_t sum = 0;
        for (std::size_t i = 0, n = zpic::pixelBytes(*bitmap); i < n; i += 4096)
            sum = uint8_t(sum + pixels[i]);
        sum = uint8_t(sum + pixels[zpic::pixelBytes(*bitmap) - 1]);
    }
    zpic::freeBitmap(bitmap);
    zpic::freeFileInformation(loaded);

    zpic::Bitmap* thumbnail = nullptr;
    zpic::FileInformation thumbnailInformation;
    zpic::loadThumbnail(path, &thumbnail, params, &thumbnailInformation);
    zpic::freeBitmap(thumbnail);
    zpic::freeFileInformation(thumbnailInformation);

    ::unlink(path.c_str());
    return 0;
}
