#pragma once
// Metadata blocks of the picture layer: EXIF, IPTC, ICC profile and XMP packet.
//
// Each block is a plain record whose buffers come from zpic::allocMemory, so that the release
// functions below (and freeBitmap, for blocks attached to a bitmap) free them whoever built
// them. Blocks are attached to a bitmap through its metadata slot; the getters return copies
// that the caller releases, the setters copy what they are given.

#include "ZPicBitmap.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Exiv2 {
class Image;
}

namespace zpic {

// An ICC colour profile or an XMP packet: length bytes at data (data may be null when length is
// 0).
struct ByteBlock
{
    uint32_t length = 0;
    uint8_t* data = nullptr;
};
using IccProfile = ByteBlock;
using XmpPacket = ByteBlock;

// One IPTC dataset: identifier (record number x 256 + dataset number), a name and the value,
// both zero-terminated.
struct IptcItem
{
    uint32_t id = 0;
    char* name = nullptr;
    char* value = nullptr;
};

struct IptcBlock
{
    uint32_t count = 0;
    IptcItem* items = nullptr;
};

// EXIF directories of an entry.
enum ExifDirectory : int32_t {
    ExifDirImage = 1,       // the main image directory (IFD0)
    ExifDirPhoto = 2,       // the Exif sub-directory
    ExifDirGps = 3,
    ExifDirInterop = 4,
};

// EXIF value types (the TIFF field types).
enum ExifFormat : uint16_t {
    ExifByte = 1, ExifAscii = 2, ExifShort = 3, ExifLong = 4, ExifRational = 5, ExifSByte = 6,
    ExifUndefined = 7, ExifSShort = 8, ExifSLong = 9, ExifSRational = 10, ExifFloat = 11,
    ExifDouble = 12,
};

// Bytes of one component of a format; 0 for an unknown format.
int exifFormatSize(uint16_t format);

// One EXIF entry. The encoded value (count components of the format, in the block's byte order)
// sits in value when it fits in four bytes (dataLength 0, data null), otherwise in data.
struct ExifEntry
{
    uint16_t tag = 0;
    uint16_t format = 0;
    int32_t directory = 0;
    int32_t count = 0;
    uint32_t value = 0;
    int32_t dataLength = 0;
    uint8_t* data = nullptr;
    ExifEntry* next = nullptr;
};

struct ExifBlock
{
    ExifEntry* first = nullptr;
    int32_t bigEndian = 0;  // byte order of the encoded values: 0 little-endian (Intel)
};

// Releases; null does nothing.
void freeExif(ExifBlock* block);
void freeIptc(IptcBlock* block);
void freeIccProfile(IccProfile* block);
void freeXmp(XmpPacket* block);

// Deep copies (null for a null source); null also when memory runs out.
ExifBlock* copyExif(const ExifBlock* source);
IptcBlock* copyIptc(const IptcBlock* source);
ByteBlock* copyByteBlock(const ByteBlock* source);
// Copy of a zero-terminated text in allocMemory memory; null for null or no memory.
char* duplicateString(const char* text);

// The encoded bytes of an entry (value or data) in the block's byte order.
std::vector<uint8_t> exifEntryBytes(const ExifEntry& entry);
// Entry lookup; null when absent.
ExifEntry* findExifEntry(ExifBlock* block, int32_t directory, uint16_t tag);
// Sets (adding or replacing) an entry of one unsigned rational in the block. Returns false when
// memory runs out.
bool setExifRational(ExifBlock* block, int32_t directory, uint16_t tag, uint32_t numerator,
                     uint32_t denominator);
// Sets an entry of one 16-bit unsigned value (adding or replacing). Returns false when memory
// runs out.
bool setExifShort(ExifBlock* block, int32_t directory, uint16_t tag, uint16_t value);
// Sets an UNDEFINED entry of size bytes (adding or replacing); the bytes are copied as they are.
// Returns false when memory runs out or size is out of range.
bool setExifUndefined(ExifBlock* block, int32_t directory, uint16_t tag, const uint8_t* bytes,
                      std::size_t size);
// Sets an ASCII entry (adding or replacing). Returns false when memory runs out.
bool setExifText(ExifBlock* block, int32_t directory, uint16_t tag, const char* text);

// ---- blocks attached to a bitmap -------------------------------------------------------------

// The record kept in Bitmap::metadata; owns its blocks.
class PictureBlocks : public BitmapMetadata
{
public:
    ~PictureBlocks() override;
    ExifBlock* exif = nullptr;
    IptcBlock* iptc = nullptr;
    IccProfile* icc = nullptr;
    XmpPacket* xmp = nullptr;
};

// The bitmap's blocks (created on demand by the setters); null when it has none.
PictureBlocks* bitmapBlocks(const Bitmap* bitmap);

bool bitmapHasIccProfile(const Bitmap* bitmap);
// Copies the ICC profile of source onto destination (replacing destination's). Returns false
// when memory runs out.
bool bitmapCopyIccProfile(const Bitmap* source, Bitmap* destination);
// Takes ownership of data (from allocMemory); null data removes the profile. False when memory
// runs out (data is then freed).
bool bitmapSetIccProfile(Bitmap* bitmap, uint8_t* data, uint32_t length);
bool bitmapHasIptc(const Bitmap* bitmap);
IptcBlock* bitmapGetIptc(const Bitmap* bitmap);          // a copy, or null
bool bitmapSetIptc(Bitmap* bitmap, const IptcBlock* block); // copies; null removes
bool bitmapHasExif(const Bitmap* bitmap);
ExifBlock* bitmapGetExif(const Bitmap* bitmap);          // a copy, or null
bool bitmapSetExif(Bitmap* bitmap, const ExifBlock* block); // copies; null removes
bool bitmapHasXmp(const Bitmap* bitmap);
XmpPacket* bitmapGetXmp(const Bitmap* bitmap);           // a copy, or null
bool bitmapSetXmp(Bitmap* bitmap, const XmpPacket* block); // copies; null removes
// Replaces the picture name (copied); null removes it. False when memory runs out.
bool bitmapSetName(Bitmap* bitmap, const char* name);
// Removes every block of the bitmap.
void bitmapClearBlocks(Bitmap* bitmap);

// ---- reading and writing the blocks of files ---------------------------------------------------

// Reads the blocks of a picture file into a new PictureBlocks (null when the file has none, its
// metadata cannot be parsed or exiv2 does not take it for a picture: see openExivPicture).
PictureBlocks* readFileBlocks(const std::string& utf8Path);

// Opens a file with exiv2 when exiv2 takes it for a picture of a kind the layer reads (JPEG,
// TIFF and the camera raw formats, PNG, GIF, PSD, BMP, JPEG 2000, WebP, ISO media pictures);
// null for anything else. exiv2's parsers of movies (QuickTime, RIFF, Matroska, ASF) loop and
// exhaust the memory on damaged files, and those of EPS, PGF, Targa and sidecar files serve no
// format the layer reads: no file is handed to them. Throws what exiv2 throws.
std::unique_ptr<Exiv2::Image> openExivPicture(const std::string& utf8Path);

// Writes the blocks into a finished file of the given format ("jpeg", "png", ...), replacing
// the metadata the file has. Returns false when the file's metadata cannot be written.
bool writeFileBlocks(const std::string& utf8Path, const char* formatName, const PictureBlocks& blocks,
                     bool withIcc);
// The same for a picture encoded in memory: encoded is replaced by the picture with the blocks.
bool writeMemoryBlocks(std::vector<unsigned char>& encoded, const char* formatName, const PictureBlocks& blocks,
                       bool withIcc);

// The TIFF encoding of an EXIF block (a little-endian TIFF header with IFD0, Exif, GPS and
// Interop directories), as picture files keep it in their EXIF resource; empty when the block
// has no entry that can be encoded.
std::vector<uint8_t> encodeExifTiff(const ExifBlock& block);
// IPTC datasets in their record encoding (IIM), as files keep them; empty for no items.
std::vector<uint8_t> encodeIptc(const IptcBlock& block);

// Adds EXIF entries to page pageIndex of a finished TIFF file: a new copy of that page's
// directory with the Image-directory entries the page does not have yet and pointers to new
// Exif, GPS and Interop directories is appended, and the page's link is switched to it. Pixel
// data is not touched, so memory use does not depend on the picture's size. False on a read or
// write error (the file may then hold unreferenced bytes at its end, never a broken link).
bool appendTiffExif(const std::string& utf8Path, int pageIndex, const ExifBlock& block);

// ---- EXIF entries as texts ----------------------------------------------------------------------

// Directory flags of the text form of EXIF entries.
enum ExifListFlag : int32_t {
    ExifListImage = 1,
    ExifListPhoto = 2,
    ExifListInterop = 4,
    ExifListGps = 16,
    ExifListMakerNote = 32,
};

// One EXIF entry as a directory flag, its tag, the tag's name and a value text built from the
// typed value (see exifCanonicalText for the entries with a form of their own): ASCII up to its first zero byte; integers in decimal; rationals as n/d; floats
// in the shortest form that reads back; undefined bytes as decimal numbers. Several components
// are separated by single blanks.
struct ExifTextEntry
{
    int32_t flag = 0;
    uint32_t tag = 0;
    std::string name;
    std::string value;
};

// The entries of a block in its order; an empty list for null.
std::vector<ExifTextEntry> exifTextList(const ExifBlock* block);
// The value text of one entry (the form above).
std::string exifValueText(const ExifEntry& entry, bool bigEndian);
// The text exifTextList gives: the form above, except for a few entries whose readers expect a
// form of their own: Orientation "<name> (<n>)"; FNumber and FocalLength as decimals;
// FocalPlaneResolutionUnit "Inch", "cm", "mm", "um" or "none"; GPS latitude and longitude as
// degrees (whole, then a degree sign), minutes and seconds: 48° 51' 24.00".
std::string exifCanonicalText(const ExifEntry& entry, bool bigEndian);

} // namespace zpic
