// Which reader reads a file: the formats the first bytes of a file name, and the reader of each.

#include "ZPicFormats.h"

#include "ZPicInternal.h"
#include "ZPicOiio.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace zpic {
namespace detail {

namespace {

// OpenImageIO is never left to find a reader for a file: the layer names the one reader of each
// file. When the first bytes name a format, its reader alone reads the file, whatever the name
// says (a damaged file then meets only the reader of its own format; several of the others end
// the process on what they take for a damaged file of theirs, and a good picture under the wrong
// name still loads). The extension decides only when the first bytes name no format, and only
// for camera raw files. Only the readers of the formats the layer reads are used (kReadFormats
// below).

bool startsWith(const uint8_t* data, std::size_t size, const char* mark, std::size_t length, std::size_t at = 0)
{
    return size >= at + length && std::memcmp(data + at, mark, length) == 0;
}

bool isSpace(uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

const Signature* signatureOf(const uint8_t* data, std::size_t size)
{
    static const Signature jpeg{"jpeg", "jpg"}, png{"png", "png"}, tiff{"tiff", "tif"}, exr{"openexr", "exr"},
        hdr{"hdr", "hdr"}, psd{"psd", "psd"}, bmp{"bmp", "bmp"}, dpx{"dpx", "dpx"}, gif{"gif", "gif"},
        webp{"webp", "webp"}, pnm{"pnm", "pnm"}, jpeg2000{"jpeg2000", "jp2"}, cineon{"cineon", "cin"},
        dds{"dds", "dds"}, fits{"fits", "fits"}, iff{"iff", "iff"}, sgi{"sgi", "sgi"}, softimage{"softimage", "pic"},
        zfile{"zfile", "zfile"}, heif{"heif", "heic"}, dicom{"dicom", "dcm"}, ico{"ico", "ico"};
    if (isJpeg(data, size))
        return &jpeg;
    if (startsWith(data, size, "\x89PNG\r\n\x1a\n", 8))
        return &png;
    if (startsWith(data, size, "II*\0", 4) || startsWith(data, size, "MM\0*", 4) || startsWith(data, size, "II+\0", 4)
        || startsWith(data, size, "MM\0+", 4))
        return &tiff;
    if (startsWith(data, size, "\x76\x2f\x31\x01", 4))
        return &exr;
    if (startsWith(data, size, "#?", 2))
        return &hdr;
    if (startsWith(data, size, "8BPS", 4))
        return &psd;
    if (startsWith(data, size, "BM", 2))
        return &bmp;
    if (startsWith(data, size, "SDPX", 4) || startsWith(data, size, "XPDS", 4))
        return &dpx;
    if (startsWith(data, size, "GIF87a", 6) || startsWith(data, size, "GIF89a", 6))
        return &gif;
    if (startsWith(data, size, "RIFF", 4) && startsWith(data, size, "WEBP", 4, 8))
        return &webp;
    // P1 to P6 (bitmaps, grey and colour maps, as text or binary), Pf and PF (float maps).
    if (size >= 3 && data[0] == 'P' && std::strchr("123456fF", data[1]) && data[1] != '\0' && isSpace(data[2]))
        return &pnm;
    if (startsWith(data, size, "\0\0\0\x0cjP  \r\n\x87\n", 12) || startsWith(data, size, "\xff\x4f\xff\x51", 4))
        return &jpeg2000;
    if (startsWith(data, size, "\x80\x2a\x5f\xd7", 4) || startsWith(data, size, "\xd7\x5f\x2a\x80", 4))
        return &cineon;
    if (startsWith(data, size, "DDS ", 4))
        return &dds;
    if (startsWith(data, size, "SIMPLE  =", 9))
        return &fits;
    if (startsWith(data, size, "FOR4", 4) && startsWith(data, size, "CIMG", 4, 8))
        return &iff;
    if (size >= 4 && data[0] == 0x01 && data[1] == 0xda && data[2] <= 1 && (data[3] == 1 || data[3] == 2))
        return &sgi;
    if (startsWith(data, size, "\x53\x80\xf6\x34", 4))
        return &softimage;
    if (startsWith(data, size, "\xab\x67\x08\x2f", 4) || startsWith(data, size, "\x2f\x08\x67\xab", 4))
        return &zfile;
    if (startsWith(data, size, "ftyp", 4, 4)) {
        // ISO media files: the brands of still pictures (videos carry others).
        for (const char* brand : {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", "avif", "avis"})
            if (startsWith(data, size, brand, 4, 8))
                return &heif;
    }
    if (startsWith(data, size, "DICM", 4, 128))
        return &dicom;
    // Icons: reserved zero, type 1, then a non-zero count of pictures.
    if (startsWith(data, size, "\0\0\1\0", 4) && size >= 6 && (data[4] | data[5]) != 0)
        return &ico;
    return nullptr;
}

// The formats the layer reads, by the names of their OpenImageIO readers, and no other: those the
// program writes (JPEG, TIFF, PNG, PSD and PSB, OpenEXR, Radiance, DPX), camera raw, and the
// common inputs whose readers rest on maintained libraries and whose headers the layer reads
// itself (BMP, GIF, WebP, JPEG 2000, PNM). Each of them is fuzzed through the layer. Every
// other reader of OpenImageIO (RLA, IFF, Softimage, Zfile, SGI, DDS, FITS, Cineon, icons, DICOM,
// Targa, Ptex, HEIF and AVIF, the movie reader, the one making pictures out of nothing, ...)
// ends the process on damaged files of its format or was never fuzzed here: none is ever
// handed a file, whatever its name or first bytes say. (The HEIF reader copies a picture of the
// size its item's properties declare out of a smaller coded one, ending the process.)
const char* const kReadFormats[] = {
    "jpeg", "tiff", "png", "psd", "openexr", "hdr", "dpx", "raw",
    "bmp", "gif", "webp", "jpeg2000", "pnm",
};

bool isPictureReader(const std::string& reader)
{
    for (const char* format : kReadFormats)
        if (reader == format)
            return true;
    return false;
}

// The OpenImageIO format whose reader takes files of the extension (lower case, without the
// dot), after OpenImageIO's own list, among the readers the layer uses; empty when none does.
std::string readerOfExtension(oiio::Backend& backend, const std::string& extension)
{
    if (extension.empty())
        return {};
    // "format:ext,ext;format:ext,..." over every reader; the same for the life of the process.
    static const std::string list = backend.extensionList();
    std::size_t pos = 0;
    while (pos < list.size()) {
        const std::size_t end = std::min(list.find(';', pos), list.size());
        const std::size_t colon = list.find(':', pos);
        for (std::size_t p = colon + 1; colon < end && p < end;) {
            const std::size_t comma = std::min(list.find(',', p), end);
            if (list.compare(p, comma - p, extension) == 0) {
                std::string reader = list.substr(pos, colon - pos);
                if (isPictureReader(reader))
                    return reader;
            }
            p = comma + 1;
        }
        pos = end + 1;
    }
    return {};
}

// The readers to try on a picture file, in turn: the one its first bytes name, else the one of
// its extension. Camera raw files are TIFF files inside: under the name of a raw format the raw
// reader comes first, then the TIFF reader.
std::vector<std::string> readersOf(oiio::Backend& backend, const std::string& path)
{
    std::string byExtension;
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        std::string extension = path.substr(dot + 1);
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        byExtension = readerOfExtension(backend, extension);
    }
    uint8_t head[kSignatureBytes] = {};
    std::size_t got = 0;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        got = std::fread(head, 1, sizeof head, f);
        std::fclose(f);
    }
    const Signature* signature = signatureOf(head, got);
    // Without first bytes of a format, the extension names the reader only of camera raw files,
    // which have none in common: every other format the layer reads has its own, and a file
    // without them is none of its pictures (its reader, handed one, takes garbage for a header:
    // a GIF reader made room for two gigabytes from 44 bytes).
    if (!signature)
        return byExtension == "raw" ? std::vector<std::string>{byExtension} : std::vector<std::string>{};
    // A file of a format the layer does not read meets no reader, whatever its name says.
    if (!isPictureReader(signature->oiioName))
        return {};
    if (std::strcmp(signature->oiioName, "tiff") == 0 && byExtension == "raw")
        return {"raw", "tiff"};
    return {signature->oiioName};
}

} // namespace detail

bool hasGoodExtension(const char* extension)
{
    if (!extension || extension[0] != '.' || extension[1] == '\0')
        return false;
    std::string wanted(extension + 1);
    std::transform(wanted.begin(), wanted.end(), wanted.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // JPEG files are read by the layer itself: the answer needs no OpenImageIO.
    for (const char* jpeg : {"jpg", "jpeg", "jpe", "jif", "jfif", "jfi"})
        if (wanted == jpeg)
            return true;
    oiio::Backend* backend = detail::oiioBackend();
    return backend && !detail::readerOfExtension(*backend, wanted).empty();
}

} // namespace zpic
