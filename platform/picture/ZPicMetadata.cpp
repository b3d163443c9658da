/*
 * Keeps the EXIF, IPTC, XMP and ICC blocks of a bitmap and moves them between memory records,
 * picture files and text. Reading goes through exiv2 into a PictureBlocks, which hangs on the
 * bitmap's metadata pointer and owns its four records; the setters store copies, except the ICC
 * setter, which takes over the buffer it is given. Writing converts the records back for exiv2, or
 * appends new directories to a TIFF file by hand. Records come from allocMemory and go back
 * through the free functions here, and EXIF values stay in the byte order their block names.
 */
#include "ZPicMetadata.h"

#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <set>
#include <vector>
#include <unistd.h>

namespace zpic {

// ---- records ----------------------------------------------------------------------------------

int exifFormatSize(uint16_t format)
{
    switch (format) {
    case ExifByte: case ExifAscii: case ExifSByte: case ExifUndefined: return 1;
    case ExifShort: case ExifSShort: return 2;
    case ExifLong: case ExifSLong: case ExifFloat: return 4;
    case ExifRational: case ExifSRational: case ExifDouble: return 8;
    default: return 0;
    }
}

void freeExif(ExifBlock* block)
{
    if (!block)
        return;
    for (ExifEntry* e = block->first; e;) {
        // The link is read before the entry that holds it is released.
        ExifEntry* next = e->next;
        freeMemory(e->data);
        freeMemory(e);
        e = next;
    }
    freeMemory(block);
}

void freeIptc(IptcBlock* block)
{
    if (!block)
        return;
    if (block->items) {
        // Only the first count items are walked, so whoever fills the array has to keep count in
        // step with it for their strings to be released.
        for (uint32_t i = 0; i < block->count; ++i) {
            freeMemory(block->items[i].name);
            freeMemory(block->items[i].value);
        }
        freeMemory(block->items);
    }
    freeMemory(block);
}

void freeIccProfile(IccProfile* block)
{
    if (!block)
        return;
    freeMemory(block->data);
    freeMemory(block);
}

// An XMP packet is the same kind of record as an ICC profile, a length and one buffer, so one
// release serves both.
void freeXmp(XmpPacket* block)
{
    freeIccProfile(block);
}

// Zeroed memory lets the free functions run on a half-built record: pointers not yet filled are
// null and counts are 0. The memory comes from allocMemory, so it has to be released with
// freeMemory, not with delete.
template <class T>
static T* allocZeroed(std::size_t count = 1)
{
    void* p = allocMemory(sizeof(T) * count);
    if (p)
        std::memset(p, 0, sizeof(T) * count);
    return static_cast<T*>(p);
}

char* duplicateString(const char* text)
{
    if (!text)
        return nullptr;
    const std::size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(allocMemory(n));
    if (copy)
        std::memcpy(copy, text, n);
    return copy;
}

ByteBlock* copyByteBlock(const ByteBlock* source)
{
    if (!source)
        return nullptr;
    ByteBlock* copy = allocZeroed<ByteBlock>();
    if (!copy)
        return nullptr;
    // Even an empty block gets a buffer of its own, so that the record is always complete.
    copy->data = static_cast<uint8_t*>(allocMemory(source->length ? source->length : 1));
    if (!copy->data) {
        freeMemory(copy);
        return nullptr;
    }
    if (source->length && source->data)
        std::memcpy(copy->data, source->data, source->length);
    copy->length = source->length;
    return copy;
}

IptcBlock* copyIptc(const IptcBlock* source)
{
    if (!source)
        return nullptr;
    IptcBlock* copy = allocZeroed<IptcBlock>();
    if (!copy)
        return nullptr;
    if (source->count == 0 || !source->items)
        return copy;
    copy->items = allocZeroed<IptcItem>(source->count);
    if (!copy->items) {
        freeIptc(copy);
        return nullptr;
    }
    // The count is set before the strings are copied, so that freeIptc reaches every item when a
    // copy fails halfway. Items not yet reached are still zeroed.
    copy->count = source->count;
    for (uint32_t i = 0; i < source->count; ++i) {
        const IptcItem& s = source->items[i];
        IptcItem& d = copy->items[i];
        d.id = s.id;
        d.name = duplicateString(s.name);
        d.value = duplicateString(s.value);
        if ((s.name && !d.name) || (s.value && !d.value)) {
            freeIptc(copy);
            return nullptr;
        }
    }
    return copy;
}

ExifBlock* copyExif(const ExifBlock* source)
{
    if (!source)
        return nullptr;
    ExifBlock* copy = allocZeroed<ExifBlock>();
    if (!copy)
        return nullptr;
    copy->bigEndian = source->bigEndian;
    // The tail points at the link to fill next, first the head of the list and then the next field
    // of the last entry, so the copy keeps the order of the source without walking the list again.
    ExifEntry** tail = &copy->first;
    for (const ExifEntry* s = source->first; s; s = s->next) {
        ExifEntry* d = allocZeroed<ExifEntry>();
        if (!d) {
            freeExif(copy);
            return nullptr;
        }
        d->tag = s->tag;
        d->format = s->format;
        d->directory = s->directory;
        d->count = s->count;
        d->value = s->value;
        if (s->dataLength > 0 && s->data) {
            d->data = static_cast<uint8_t*>(allocMemory(std::size_t(s->dataLength)));
            if (!d->data) {
                // This entry is not linked into the copy yet, so freeExif would not find it and it
                // is released on its own.
                freeMemory(d);
                freeExif(copy);
                return nullptr;
            }
            std::memcpy(d->data, s->data, std::size_t(s->dataLength));
            d->dataLength = s->dataLength;
        }
        *tail = d;
        tail = &d->next;
    }
    return copy;
}

// The value of an entry as bytes in its block's order, from the data buffer or from the inline
// field. The inline field holds 4 bytes at most: one short gives 2 bytes, while three shorts
// without a buffer need 6 and give 4. A caller that needs the whole value has to compare the size
// with count times the format size, as appendTiffExif does.
std::vector<uint8_t> exifEntryBytes(const ExifEntry& entry)
{
    if (entry.dataLength > 0 && entry.data)
        return std::vector<uint8_t>(entry.data, entry.data + entry.dataLength);
    // Widened to 64 bits so that a large count cannot overflow the product; a negative count is
    // taken as zero.
    const int64_t size = int64_t(exifFormatSize(entry.format)) * std::max(entry.count, 0);
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &entry.value, 4);
    bytes.resize(std::size_t(std::clamp<int64_t>(size, 0, 4)));
    return bytes;
}

// Returns the first match in list order, as a pointer into the block: it stays owned by the block
// and ends with it. Null means no such entry or no block.
ExifEntry* findExifEntry(ExifBlock* block, int32_t directory, uint16_t tag)
{
    if (!block)
        return nullptr;
    for (ExifEntry* e = block->first; e; e = e->next)
        if (e->directory == directory && e->tag == tag)
            return e;
    return nullptr;
}

// Puts encoded bytes into an entry (inline or in a data buffer).
static bool storeEntryBytes(ExifEntry* e, const uint8_t* bytes, std::size_t size)
{
    // The old value goes before the new one is stored, so a failed allocation leaves the entry
    // with no buffer and a zero inline value.
    freeMemory(e->data);
    e->data = nullptr;
    e->dataLength = 0;
    e->value = 0;
    if (size <= 4) {
        // The bytes go into the inline field as they are, in the order of the block, and not as a
        // number. On a little-endian machine the big-endian short 00 06 therefore reads as 0x0600
        // in e->value; exifEntryBytes gives the two bytes back unchanged.
        std::memcpy(&e->value, bytes, size);
        return true;
    }
    e->data = static_cast<uint8_t*>(allocMemory(size));
    if (!e->data)
        return false;
    std::memcpy(e->data, bytes, size);
    e->dataLength = int32_t(size);
    return true;
}

// Finds the entry to overwrite or appends a zeroed one at the end of the list. A new entry has
// format 0 and count 0, so the setters fill in both before they store the value. Null means no
// memory.
static ExifEntry* entryFor(ExifBlock* block, int32_t directory, uint16_t tag)
{
    ExifEntry* e = findExifEntry(block, directory, tag);
    if (e)
        return e;
    e = allocZeroed<ExifEntry>();
    if (!e)
        return nullptr;
    e->directory = directory;
    e->tag = tag;
    ExifEntry** tail = &block->first;
    while (*tail)
        tail = &(*tail)->next;
    *tail = e;
    return e;
}

static void put32(uint8_t* p, uint32_t v, bool big)
{
    for (int i = 0; i < 4; ++i)
        p[big ? 3 - i : i] = uint8_t(v >> (8 * i));
}

bool setExifRational(ExifBlock* block, int32_t directory, uint16_t tag, uint32_t numerator, uint32_t denominator)
{
    if (!block)
        return false;
    ExifEntry* e = entryFor(block, directory, tag);
    if (!e)
        return false;
    // Both numbers are encoded in the order of the block, numerator first: 1/250 in a
    // little-endian block is 01 00 00 00 FA 00 00 00. Eight bytes never fit inline, so the value
    // always gets a buffer.
    uint8_t bytes[8];
    put32(bytes, numerator, block->bigEndian != 0);
    put32(bytes + 4, denominator, block->bigEndian != 0);
    e->format = ExifRational;
    e->count = 1;
    return storeEntryBytes(e, bytes, 8);
}

bool setExifShort(ExifBlock* block, int32_t directory, uint16_t tag, uint16_t value)
{
    if (!block)
        return false;
    ExifEntry* e = entryFor(block, directory, tag);
    if (!e)
        return false;
    const bool big = block->bigEndian != 0;
    // The value 6 is stored as 00 06 in a big-endian block and as 06 00 in a little-endian one.
    const uint8_t bytes[2] = {uint8_t(big ? value >> 8 : value & 0xFF), uint8_t(big ? value & 0xFF : value >> 8)};
    e->format = ExifShort;
    e->count = 1;
    return storeEntryBytes(e, bytes, 2);
}

bool setExifUndefined(ExifBlock* block, int32_t directory, uint16_t tag, const uint8_t* bytes, std::size_t size)
{
    // Count and dataLength are signed 32-bit fields, so a larger size is refused before an entry
    // is touched. The bytes are stored as given, whatever the byte order of the block.
    if (!block || (size && !bytes) || size > std::size_t(std::numeric_limits<int32_t>::max()))
        return false;
    ExifEntry* e = entryFor(block, directory, tag);
    if (!e)
        return false;
    e->format = ExifUndefined;
    e->count = int32_t(size);
    return storeEntryBytes(e, bytes, size);
}

bool setExifText(ExifBlock* block, int32_t directory, uint16_t tag, const char* text)
{
    if (!block || !text)
        return false;
    ExifEntry* e = entryFor(block, directory, tag);
    if (!e)
        return false;
    // The count of a text includes its closing zero: "abc" has count 4 and still fits inline,
    // while "abcd" has count 5 and gets a buffer.
    const std::size_t n = std::strlen(text) + 1;
    e->format = ExifAscii;
    e->count = int32_t(n);
    return storeEntryBytes(e, reinterpret_cast<const uint8_t*>(text), n);
}

// ---- blocks of a bitmap -----------------------------------------------------------------------

PictureBlocks::~PictureBlocks()
{
    // The four records belong to this object alone. That is why the setters and getters hand
    // copies across, and why a setter that replaces a record clears or overwrites the pointer
    // after releasing it.
    freeExif(exif);
    freeIptc(iptc);
    freeIccProfile(icc);
    freeXmp(xmp);
}

// The metadata pointer may hold an object of another class. The cast then gives null, and the
// bitmap counts as one without blocks.
PictureBlocks* bitmapBlocks(const Bitmap* bitmap)
{
    return bitmap ? dynamic_cast<PictureBlocks*>(bitmap->metadata) : nullptr;
}

// The blocks of a bitmap, created on first use. Metadata of another class is deleted and replaced,
// but only once the new object exists, so a failed allocation leaves the bitmap as it was. Null
// means no bitmap or no memory.
static PictureBlocks* blocksFor(Bitmap* bitmap)
{
    if (!bitmap)
        return nullptr;
    if (PictureBlocks* b = bitmapBlocks(bitmap))
        return b;
    PictureBlocks* b = new (std::nothrow) PictureBlocks;
    if (!b)
        return nullptr;
    delete bitmap->metadata;
    bitmap->metadata = b;
    return b;
}

bool bitmapHasIccProfile(const Bitmap* bitmap)
{
    const PictureBlocks* b = bitmapBlocks(bitmap);
    return b && b->icc;
}

// Makes the destination's profile match the source's. A source without a profile removes the one
// of the destination and counts as success, and no PictureBlocks is created for that.
bool bitmapCopyIccProfile(const Bitmap* source, Bitmap* destination)
{
    const PictureBlocks* s = bitmapBlocks(source);
    if (!s || !s->icc) {
        if (PictureBlocks* d = bitmapBlocks(destination)) {
            freeIccProfile(d->icc);
            d->icc = nullptr;
        }
        return true;
    }
    // The copy is made before the old profile is released, so source and destination may be the
    // same bitmap.
    ByteBlock* copy = copyByteBlock(s->icc);
    PictureBlocks* d = copy ? blocksFor(destination) : nullptr;
    if (!d) {
        freeIccProfile(copy);
        return false;
    }
    freeIccProfile(d->icc);
    d->icc = copy;
    return true;
}

// Takes ownership of data whatever the outcome: the bitmap keeps the buffer on success, and it is
// released here on failure, so the caller must not touch it after either. It has to come from
// allocMemory, because freeMemory ends it. Null data removes the profile.
bool bitmapSetIccProfile(Bitmap* bitmap, uint8_t* data, uint32_t length)
{
    if (!data) {
        if (PictureBlocks* d = bitmapBlocks(bitmap)) {
            freeIccProfile(d->icc);
            d->icc = nullptr;
        }
        return true;
    }
    ByteBlock* block = allocZeroed<ByteBlock>();
    PictureBlocks* d = block ? blocksFor(bitmap) : nullptr;
    if (!d) {
        freeMemory(block);
        freeMemory(data);
        return false;
    }
    block->data = data;
    block->length = length;
    freeIccProfile(d->icc);
    d->icc = block;
    return true;
}

bool bitmapHasIptc(const Bitmap* bitmap)
{
    const PictureBlocks* b = bitmapBlocks(bitmap);
    return b && b->iptc;
}

// The caller owns the copy and releases it with freeIptc. Null means either that there is none or
// that the copy failed; bitmapHasIptc tells the two apart.
IptcBlock* bitmapGetIptc(const Bitmap* bitmap)
{
    const PictureBlocks* b = bitmapBlocks(bitmap);
    return b ? copyIptc(b->iptc) : nullptr;
}

// The shared path of the IPTC, EXIF and XMP setters: slot picks the member of PictureBlocks, and
// copy and release are the functions for its type. Null removes the block and succeeds even when
// there was none.
template <class T, class Copy, class Free>
static bool setBlock(Bitmap* bitmap, T* PictureBlocks::*slot, const T* block, Copy copy, Free release)
{
    if (!block) {
        if (PictureBlocks* d = bitmapBlocks(bitmap)) {
            release(d->*slot);
            d->*slot = nullptr;
        }
        return true;
    }
    // Copying first lets a caller pass the very block the bitmap holds, and keeps the old block in
    // place when memory runs out.
    T* c = copy(block);
    PictureBlocks* d = c ? blocksFor(bitmap) : nullptr;
    if (!d) {
        release(c);
        return false;
    }
    release(d->*slot);
    d->*slot = c;
    return true;
}

bool bitmapSetIptc(Bitmap* bitmap, const IptcBlock* block)
{
    return setBlock(bitmap, &PictureBlocks::iptc, block, copyIptc, freeIptc);
}

bool bitmapHasExif(const Bitmap* bitmap)
{
    const PictureBlocks* b = bitmapBlocks(bitmap);
    return b && b->exif;
}

ExifBlock* bitmapGetExif(const Bitmap* bitmap)
{
    const PictureBlocks* b = bitmapBlocks(bitmap);
    return b ? copyExif(b->exif) : nullptr;
}

bool bitmapSetExif(Bitmap* bitmap, const ExifBlock* block)
{
    return setBlock(bitmap, &PictureBlocks::exif, block, copyExif, freeExif);
}

bool bitmapHasXmp(const Bitmap* bitmap)
{
    const PictureBlocks* b = bitmapBlocks(bitmap);
    return b && b->xmp;
}

XmpPacket* bitmapGetXmp(const Bitmap* bitmap)
{
    const PictureBlocks* b = bitmapBlocks(bitmap);
    return b ? copyByteBlock(b->xmp) : nullptr;
}

bool bitmapSetXmp(Bitmap* bitmap, const XmpPacket* block)
{
    return setBlock(bitmap, &PictureBlocks::xmp, block, copyByteBlock, freeXmp);
}

bool bitmapSetName(Bitmap* bitmap, const char* name)
{
    if (!bitmap)
        return false;
    char* copy = nullptr;
    if (name) {
        // Copied before the old name is released, so a failure keeps the old name, and the
        // bitmap's own name may be passed in.
        copy = duplicateString(name);
        if (!copy)
            return false;
    }
    freeMemory(bitmap->name);
    bitmap->name = copy;
    return true;
}

void bitmapClearBlocks(Bitmap* bitmap)
{
    if (!bitmap)
        return;
    delete bitmap->metadata;
    bitmap->metadata = nullptr;
}

// ---- conversion to and from exiv2 -------------------------------------------------------------

namespace {

// This and directoryOfGroup have to stay inverse to each other, or entries read through exiv2
// would not go back to the directory they came from. A directory with no group gives null, and
// toExiv drops its entries.
const char* groupOfDirectory(int32_t directory)
{
    switch (directory) {
    case ExifDirImage: return "Image";
    case ExifDirPhoto: return "Photo";
    case ExifDirGps: return "GPSInfo";
    case ExifDirInterop: return "Iop";
    default: return nullptr;
    }
}

int32_t directoryOfGroup(const std::string& group)
{
    if (group == "Image") return ExifDirImage;
    if (group == "Photo") return ExifDirPhoto;
    if (group == "GPSInfo") return ExifDirGps;
    if (group == "Iop") return ExifDirInterop;
    return 0;
}

// Tags that describe where a file keeps things, or blocks kept on their own: they are never
// carried from one file to another.
bool isLayoutTag(int32_t directory, uint16_t tag)
{
    // 34665 and 34853 are here because they hold offsets of the Exif and GPS directories, which
    // would point nowhere in another file; appendTiffExif writes its own. The orientation, 0x0112
    // or 274, is not listed and so is carried along.
    static const std::set<uint16_t> image = {254, 255, 256, 257, 258, 259, 262, 266, 273, 277, 278,
        279, 284, 285, 292, 293, 317, 320, 322, 323, 324, 325, 330, 338, 339, 340, 341, 513, 514,
        700, 33723, 34377, 34665, 34675, 34853, 37724};
    if (directory == ExifDirImage)
        return image.count(tag) != 0;
    if (directory == ExifDirPhoto)
        return tag == 40965;
    return false;
}

// Formats whose metadata is written through exiv2. For any other name writeFileBlocks and
// writeMemoryBlocks return true and leave the data untouched.
bool exivHandlesFormat(const char* format)
{
    return std::strcmp(format, "jpeg") == 0 || std::strcmp(format, "png") == 0;
}

void swapComponents(std::vector<uint8_t>& bytes, uint16_t format)
{
    int size = exifFormatSize(format);
    // A rational is two 4-byte numbers and each is turned on its own: 00 00 00 01 00 00 00 FA
    // becomes 01 00 00 00 FA 00 00 00. Reversing all eight bytes would also exchange numerator and
    // denominator.
    if (format == ExifRational || format == ExifSRational)
        size = 4;
    if (size <= 1)
        return;
    for (std::size_t i = 0; i + std::size_t(size) <= bytes.size(); i += std::size_t(size))
        std::reverse(bytes.begin() + std::ptrdiff_t(i), bytes.begin() + std::ptrdiff_t(i) + size);
}

Exiv2::ExifData toExiv(const ExifBlock& block)
{
    Exiv2::ExifData data;
    const Exiv2::ByteOrder order = block.bigEndian ? Exiv2::bigEndian : Exiv2::littleEndian;
    for (const ExifEntry* e = block.first; e; e = e->next) {
        const char* group = groupOfDirectory(e->directory);
        if (!group || exifFormatSize(e->format) == 0 || isLayoutTag(e->directory, e->tag))
            continue;
        // The try block stands inside the loop so that an entry exiv2 refuses is dropped alone and
        // the rest still go through.
        try {
            const std::vector<uint8_t> bytes = exifEntryBytes(*e);
            Exiv2::ExifKey key(e->tag, group);
            Exiv2::Value::AutoPtr value = Exiv2::Value::create(Exiv2::TypeId(e->format));
            value->read(bytes.data(), long(bytes.size()), order);
            data.add(key, value.get());
        } catch (const Exiv2::AnyError&) {
        }
    }
    return data;
}

// Builds a little-endian block: bigEndian stays zero from the allocation, which has to agree with
// the order asked of d.copy below. Entries of other groups, of unknown formats or with layout tags
// are left out, so the block may come back with no entry at all; null means no memory.
ExifBlock* fromExiv(const Exiv2::ExifData& data)
{
    ExifBlock* block = allocZeroed<ExifBlock>();
    if (!block)
        return nullptr;
    ExifEntry** tail = &block->first;
    for (const Exiv2::Exifdatum& d : data) {
        const int32_t directory = directoryOfGroup(d.groupName());
        const uint16_t format = uint16_t(d.typeId());
        if (directory == 0 || exifFormatSize(format) == 0 || isLayoutTag(directory, d.tag()))
            continue;
        const long size = d.size();
        // A value above 64 << 20 = 67108864 bytes is left out, which bounds the memory one entry
        // can take.
        if (size < 0 || size > (64 << 20))
            continue;
        // One spare byte keeps the buffer non-empty, so that its address is valid even for a value
        // of size zero.
        std::vector<uint8_t> bytes(std::size_t(size) + 1);
        d.copy(bytes.data(), Exiv2::littleEndian);
        bytes.resize(std::size_t(size));
        ExifEntry* e = allocZeroed<ExifEntry>();
        if (!e) {
            freeExif(block);
            return nullptr;
        }
        e->tag = d.tag();
        e->format = format;
        e->directory = directory;
        e->count = int32_t(d.count());
        if (!storeEntryBytes(e, bytes.data(), bytes.size())) {
            freeMemory(e);
            freeExif(block);
            return nullptr;
        }
        *tail = e;
        tail = &e->next;
    }
    return block;
}

Exiv2::IptcData toExiv(const IptcBlock& block)
{
    Exiv2::IptcData data;
    for (uint32_t i = 0; i < block.count && block.items; ++i) {
        const IptcItem& item = block.items[i];
        // The id packs the record above the low byte and the dataset in it: 0x0278 is record 2,
        // dataset 120. The IPTC fromExiv packs it the same way.
        const uint16_t record = uint16_t(item.id >> 8);
        const uint16_t dataset = uint16_t(item.id & 0xFF);
        try {
            Exiv2::IptcKey key(dataset, record);
            Exiv2::Value::AutoPtr value = Exiv2::Value::create(Exiv2::IptcDataSets::dataSetType(dataset, record));
            value->read(item.value ? item.value : "");
            data.add(key, value.get());
        } catch (const Exiv2::AnyError&) {
        }
    }
    return data;
}

IptcBlock* fromExiv(const Exiv2::IptcData& data)
{
    IptcBlock* block = allocZeroed<IptcBlock>();
    if (!block || data.empty())
        return block;
    block->items = allocZeroed<IptcItem>(data.size());
    if (!block->items) {
        freeIptc(block);
        return nullptr;
    }
    for (const Exiv2::Iptcdatum& d : data) {
        // The count grows before the strings are made, so freeIptc also covers the item that
        // fails.
        IptcItem& item = block->items[block->count++];
        item.id = (uint32_t(d.record()) << 8) | (d.tag() & 0xFF);
        item.name = duplicateString(d.tagName().c_str());
        item.value = duplicateString(d.toString().c_str());
        if (!item.name || !item.value) {
            freeIptc(block);
            return nullptr;
        }
    }
    return block;
}

ByteBlock* byteBlockOf(const uint8_t* data, std::size_t size)
{
    // The record on the stack only lends the pointer to copyByteBlock, which reads it and returns
    // a copy of its own. The const_cast therefore leads to no write.
    ByteBlock source;
    source.length = uint32_t(size);
    source.data = const_cast<uint8_t*>(data);
    return copyByteBlock(&source);
}

} // namespace

// Opens a picture only when its kind is on this list, and gives null for the rest. The metadata is
// not read yet, and exceptions of exiv2 pass through to the caller, as readFileBlocks expects.
std::unique_ptr<Exiv2::Image> openExivPicture(const std::string& utf8Path)
{
    namespace type = Exiv2::ImageType;
    // The file is opened once: the kind exiv2 finds is the kind it then parses.
    Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(utf8Path));
    switch (Exiv2::ImageFactory::getType(*io)) {
    case type::jpeg:
    case type::tiff:  // DNG, NEF, PEF, ARW, SR2 and SRW files too
    case type::cr2:
    case type::crw:
    case type::mrw:
    case type::orf:
    case type::raf:
    case type::rw2:
    case type::png:
    case type::gif:
    case type::psd:
    case type::bmp:
    case type::jp2:
#ifdef EXV_ENABLE_BMFF
    case type::bmff:  // HEIF and CR3
#endif
    case type::webp:
        return std::unique_ptr<Exiv2::Image>(Exiv2::ImageFactory::open(io).release());
    default:
        return nullptr;
    }
}

// Returns the blocks found in the file, owned by the caller, or null when there are none or the
// file cannot be read. Each kind is filled on its own, so one that is absent or finds no memory
// stays null beside the others.
PictureBlocks* readFileBlocks(const std::string& utf8Path)
{
    try {
        const std::unique_ptr<Exiv2::Image> image = openExivPicture(utf8Path);
        if (!image)
            return nullptr;
        image->readMetadata();
        PictureBlocks* blocks = new (std::nothrow) PictureBlocks;
        if (!blocks)
            return nullptr;
        if (!image->exifData().empty()) {
            blocks->exif = fromExiv(image->exifData());
            // A block whose entries were all filtered out is dropped, so that a non-null exif has
            // at least one entry.
            if (blocks->exif && !blocks->exif->first) {
                freeExif(blocks->exif);
                blocks->exif = nullptr;
            }
        }
        if (!image->iptcData().empty())
            blocks->iptc = fromExiv(image->iptcData());
        // The raw packet is kept rather than the parsed properties, which lets putBlocks write the
        // same bytes out again.
        const std::string& xmp = image->xmpPacket();
        if (!xmp.empty())
            blocks->xmp = byteBlockOf(reinterpret_cast<const uint8_t*>(xmp.data()), xmp.size());
        if (image->iccProfileDefined()) {
            const Exiv2::DataBuf* icc = image->iccProfile();
            if (icc && icc->size_ > 0)
                blocks->icc = byteBlockOf(icc->pData_, std::size_t(icc->size_));
        }
        if (!blocks->exif && !blocks->iptc && !blocks->xmp && !blocks->icc) {
            delete blocks;
            return nullptr;
        }
        return blocks;
    } catch (const Exiv2::AnyError&) {
        return nullptr;
    } catch (const std::exception&) {
        // exiv2 also throws the standard library's exceptions on damaged files (an overflowing
        // size, an index out of range): the blocks are then as unreadable.
        return nullptr;
    }
}

namespace {

// Replaces the metadata of the picture exiv2 opened with the blocks and writes it back.
void putBlocks(Exiv2::Image& image, const PictureBlocks& blocks, bool withIcc)
{
    image.clearMetadata();
    if (blocks.exif)
        image.setExifData(toExiv(*blocks.exif));
    if (blocks.iptc)
        image.setIptcData(toExiv(*blocks.iptc));
    if (blocks.xmp && blocks.xmp->length) {
        // The packet goes out byte for byte, unparsed: exiv2's parser refuses packets that
        // cameras and tools do write (a property given twice), and with them the whole picture.
        image.xmpPacket().assign(reinterpret_cast<const char*>(blocks.xmp->data), blocks.xmp->length);
        // Makes writeMetadata use the packet set above instead of building one from parsed
        // properties, of which there are none here.
        image.writeXmpFromPacket(true);
    }
    if (withIcc && blocks.icc && blocks.icc->length) {
        // The false below turns off exiv2's own check of the profile, so it is passed on as the
        // bitmap holds it.
        Exiv2::DataBuf icc(blocks.icc->data, long(blocks.icc->length));
        image.setIccProfile(icc, false);
    }
    image.writeMetadata();
}

bool hasBlocksToWrite(const char* formatName, const PictureBlocks& blocks, bool withIcc)
{
    return exivHandlesFormat(formatName) && (blocks.exif || blocks.iptc || blocks.xmp || (withIcc && blocks.icc));
}

} // namespace

// Returns true when there is nothing to write for this format, and false when exiv2 cannot open or
// rewrite the file. The blocks replace what the file carries, so its own metadata is not read
// first.
bool writeFileBlocks(const std::string& utf8Path, const char* formatName, const PictureBlocks& blocks, bool withIcc)
{
    if (!hasBlocksToWrite(formatName, blocks, withIcc))
        return true;  // these formats keep no metadata of ours
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(utf8Path);
        if (!image.get())
            return false;
        putBlocks(*image, blocks, withIcc);
        return true;
    } catch (const Exiv2::AnyError&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

// Does the work of writeFileBlocks on an encoded picture in memory. The new bytes are read back
// into a separate vector and swapped in at the very end, so each failure leaves encoded as it was.
bool writeMemoryBlocks(std::vector<unsigned char>& encoded, const char* formatName, const PictureBlocks& blocks,
                       bool withIcc)
{
    if (!hasBlocksToWrite(formatName, blocks, withIcc))
        return true;
    if (encoded.empty() || encoded.size() > std::size_t(std::numeric_limits<long>::max()))
        return false;
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(encoded.data(), long(encoded.size()));
        if (!image.get())
            return false;
        putBlocks(*image, blocks, withIcc);
        Exiv2::BasicIo& io = image->io();
        const long size = io.size();
        // The position is wherever exiv2 stopped writing, so it goes back to the start before the
        // whole result is read.
        if (size <= 0 || io.seek(0, Exiv2::BasicIo::beg) != 0)
            return false;
        std::vector<unsigned char> updated(static_cast<std::size_t>(size));
        if (io.read(updated.data(), size) != size)
            return false;
        encoded.swap(updated);
        return true;
    } catch (const Exiv2::AnyError&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

// The EXIF entries as a little-endian TIFF structure, whatever the order of the block, since exiv2
// converts the values. The result is empty when no entry passes toExiv or exiv2 refuses the set.
std::vector<uint8_t> encodeExifTiff(const ExifBlock& block)
{
    try {
        const Exiv2::ExifData data = toExiv(block);
        if (data.empty())
            return {};
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, data);
        return std::vector<uint8_t>(blob.begin(), blob.end());
    } catch (const Exiv2::AnyError&) {
        return {};
    }
}

// The IPTC items in their binary form, or an empty vector when none could be converted or the
// encoding failed.
std::vector<uint8_t> encodeIptc(const IptcBlock& block)
{
    try {
        const Exiv2::IptcData data = toExiv(block);
        if (data.empty())
            return {};
        const Exiv2::DataBuf buf = Exiv2::IptcParser::encode(data);
        return std::vector<uint8_t>(buf.pData_, buf.pData_ + buf.size_);
    } catch (const Exiv2::AnyError&) {
        return {};
    }
}

// ---- EXIF directories appended to a TIFF file -------------------------------------------------

namespace {

// Byte-level access to a classic TIFF or BigTIFF file. readHeader has to succeed first: it sets
// the byte order and the field sizes that the other methods and appendTiffExif rely on. The FILE
// stays with the caller.
class TiffFile
{
public:
    explicit TiffFile(std::FILE* f) : m_f(f) {}
    bool readHeader()
    {
        uint8_t h[16];
        if (!readAt(0, h, 8))
            return false;
        // The byte order has to be known before the first get, since even the version number is
        // stored in it.
        if (h[0] == 'I' && h[1] == 'I')
            m_bigEndian = false;
        else if (h[0] == 'M' && h[1] == 'M')
            m_bigEndian = true;
        else
            return false;
        const unsigned version = get(h + 2, 2);
        // Version 42 is classic TIFF, with the link to the first directory at byte 4. Version 43
        // is BigTIFF, which states its offset size at byte 4 (only 8 is accepted) and has the link
        // at byte 8.
        if (version == 42) {
            m_big = false;
            m_firstLink = 4;
        } else if (version == 43) {
            if (!readAt(0, h, 16) || get(h + 4, 2) != 8)
                return false;
            m_big = true;
            m_firstLink = 8;
        } else {
            return false;
        }
        return true;
    }
    bool readAt(uint64_t pos, void* buf, std::size_t n)
    {
        // Every read and write seeks first. Besides finding the place, this is what C requires
        // between reading and writing on one stream opened for update.
        return fseeko(m_f, off_t(pos), SEEK_SET) == 0 && std::fread(buf, 1, n, m_f) == n;
    }
    bool writeAt(uint64_t pos, const void* buf, std::size_t n)
    {
        return fseeko(m_f, off_t(pos), SEEK_SET) == 0 && std::fwrite(buf, 1, n, m_f) == n;
    }
    uint64_t get(const uint8_t* p, int n) const
    {
        uint64_t v = 0;
        // The lowest byte comes first: 2A 00 in a little-endian file and 00 2A in a big-endian one
        // both give 42.
        for (int i = 0; i < n; ++i)
            v |= uint64_t(p[m_bigEndian ? n - 1 - i : i]) << (8 * i);
        return v;
    }
    void put(std::vector<uint8_t>& out, uint64_t v, int n) const
    {
        for (int i = 0; i < n; ++i)
            out.push_back(uint8_t(v >> (8 * (m_bigEndian ? n - 1 - i : i))));
    }
    int offsetSize() const { return m_big ? 8 : 4; }
    int countSize() const { return m_big ? 8 : 2; }
    // An entry is tag and type of 2 bytes each, then a count and a value field of the offset size:
    // 2 + 2 + 4 + 4 = 12, or 2 + 2 + 8 + 8 = 20 for BigTIFF.
    int entrySize() const { return m_big ? 20 : 12; }
    bool big() const { return m_big; }
    bool bigEndian() const { return m_bigEndian; }
    uint64_t firstLink() const { return m_firstLink; }

private:
    std::FILE* m_f;
    bool m_bigEndian = false;
    bool m_big = false;
    uint64_t m_firstLink = 4;
};

// One entry waiting to be written. Either bytes holds its value, or pointsTo is 0 or more and the
// value is the place of that directory, known only once the directory has been laid out.
struct NewEntry
{
    uint16_t tag;
    uint16_t type;
    uint64_t count;
    std::vector<uint8_t> bytes;   // in file order
    int pointsTo = -1;            // index of a new directory whose offset is the value
};

} // namespace

// Adds the entries of the block to one page of a TIFF file without moving what is there. A new
// copy of the page's directory, with the added entries, goes to the end of the file, and the link
// that led to the old directory is then turned to it. Entries the page already has win over those
// of the block. Returns true without writing when nothing is to be added.
bool appendTiffExif(const std::string& utf8Path, int pageIndex, const ExifBlock& block)
{
    std::FILE* f = std::fopen(utf8Path.c_str(), "r+b");
    if (!f)
        return false;
    struct Closer { std::FILE* f; ~Closer() { std::fclose(f); } } closer{f};
    TiffFile tiff(f);
    if (!tiff.readHeader() || pageIndex < 0)
        return false;

    // Find the page's directory and the field that links to it.
    const int os = tiff.offsetSize();
    uint64_t link = tiff.firstLink();
    uint64_t ifd = 0;
    std::set<uint64_t> seen;
    for (int page = 0;; ++page) {
        uint8_t buf[8];
        if (!tiff.readAt(link, buf, std::size_t(os)))
            return false;
        ifd = tiff.get(buf, os);
        // Zero ends the chain before the wanted page is reached. An offset met before means the
        // chain runs in a circle, which would otherwise keep this loop going for a large
        // pageIndex.
        if (ifd == 0 || !seen.insert(ifd).second)
            return false;
        if (page == pageIndex)
            break;
        uint8_t cb[8];
        if (!tiff.readAt(ifd, cb, std::size_t(tiff.countSize())))
            return false;
        const uint64_t n = tiff.get(cb, tiff.countSize());
        if (n > 100000)
            return false;
        // The link to the next page follows the last entry. For a classic directory at 8 with 10
        // entries it lies at 8 + 2 + 10 * 12 = 130.
        link = ifd + uint64_t(tiff.countSize()) + n * uint64_t(tiff.entrySize());
    }
    uint8_t cb[8];
    if (!tiff.readAt(ifd, cb, std::size_t(tiff.countSize())))
        return false;
    const uint64_t entryCount = tiff.get(cb, tiff.countSize());
    if (entryCount == 0 || entryCount > 100000)
        return false;
    std::vector<uint8_t> oldEntries(std::size_t(entryCount) * std::size_t(tiff.entrySize()));
    if (!tiff.readAt(ifd + uint64_t(tiff.countSize()), oldEntries.data(), oldEntries.size()))
        return false;
    uint8_t nextBuf[8];
    if (!tiff.readAt(ifd + uint64_t(tiff.countSize()) + oldEntries.size(), nextBuf, std::size_t(os)))
        return false;
    const uint64_t nextIfd = tiff.get(nextBuf, os);
    // The old entries are kept raw, keyed by tag. Their offsets stay valid because the data they
    // point to is not moved.
    std::map<uint16_t, std::vector<uint8_t>> mainRaw;
    for (uint64_t i = 0; i < entryCount; ++i) {
        const uint8_t* e = oldEntries.data() + i * uint64_t(tiff.entrySize());
        mainRaw[uint16_t(tiff.get(e, 2))] = std::vector<uint8_t>(e, e + tiff.entrySize());
    }

    // The new entries, by directory: 0 main, 1 Exif, 2 GPS, 3 Interop.
    std::vector<NewEntry> dirs[4];
    // Values are turned only when the block and the file differ in byte order; tags, types and
    // counts are written in the file's order by put.
    const bool swap = (block.bigEndian != 0) != tiff.bigEndian();
    for (const ExifEntry* e = block.first; e; e = e->next) {
        int d;
        switch (e->directory) {
        case ExifDirImage: d = 0; break;
        case ExifDirPhoto: d = 1; break;
        case ExifDirGps: d = 2; break;
        case ExifDirInterop: d = 3; break;
        default: continue;
        }
        if (exifFormatSize(e->format) == 0 || e->count < 0 || isLayoutTag(e->directory, e->tag))
            continue;
        // The page's own entry stays, since the writer of the file may have set it to describe
        // these very pixels.
        if (d == 0 && mainRaw.count(e->tag))
            continue;
        NewEntry n{e->tag, e->format, uint64_t(e->count), exifEntryBytes(*e), -1};
        // Drops values that are cut short: three shorts without a buffer give 4 bytes where 2 * 3
        // = 6 are needed.
        if (n.bytes.size() != uint64_t(exifFormatSize(e->format)) * n.count)
            continue;
        if (swap)
            swapComponents(n.bytes, e->format);
        // The first entry of a tag wins, which is also the one findExifEntry returns.
        bool duplicate = false;
        for (const NewEntry& o : dirs[d])
            duplicate = duplicate || o.tag == n.tag;
        if (!duplicate)
            dirs[d].push_back(std::move(n));
    }
    // Type 16 is the 8-byte integer of BigTIFF and type 4 the 4-byte one of classic TIFF, so a
    // pointer always fits the value field.
    const uint16_t pointerType = tiff.big() ? 16 : 4;
    // The Interop directory is reached only through the Exif one. Its pointer is added before
    // dirs[1] is tested, so Interop entries alone still bring an Exif directory into being.
    if (!dirs[3].empty())
        dirs[1].push_back(NewEntry{40965, pointerType, 1, {}, 3});
    if (!dirs[1].empty() && !mainRaw.count(34665))
        dirs[0].push_back(NewEntry{34665, pointerType, 1, {}, 1});
    if (!dirs[2].empty() && !mainRaw.count(34853))
        dirs[0].push_back(NewEntry{34853, pointerType, 1, {}, 2});
    // Without a new main entry nothing would lead to the added directories, so the file stays as
    // it is.
    if (dirs[0].empty())
        return true;

    // Lay the tail out after the end of the file: value data, then the directories (Interop,
    // GPS, Exif, main), each word-aligned.
    if (fseeko(f, 0, SEEK_END) != 0)
        return false;
    const off_t endPos = ftello(f);
    if (endPos < 0)
        return false;
    std::vector<uint8_t> tail;
    auto position = [&]() { return uint64_t(endPos) + tail.size(); };
    // Alignment counts from the start of the file, not of the tail: a file of 1001 bytes gets 3
    // zeros, and the first value starts at 1004.
    auto align = [&]() { while (position() % 4) tail.push_back(0); };

    const std::size_t inlineBytes = std::size_t(os);
    // Keyed by the address of each entry, so the vectors in dirs must not change from here on.
    std::map<const NewEntry*, uint64_t> dataOffsets;
    for (auto& dir : dirs)
        for (const NewEntry& n : dir)
            if (n.pointsTo < 0 && n.bytes.size() > inlineBytes) {
                align();
                dataOffsets[&n] = position();
                tail.insert(tail.end(), n.bytes.begin(), n.bytes.end());
            }

    uint64_t dirOffsets[4] = {0, 0, 0, 0};
    auto encodeEntry = [&](const NewEntry& n) {
        std::vector<uint8_t> e;
        tiff.put(e, n.tag, 2);
        tiff.put(e, n.type, 2);
        tiff.put(e, n.count, os);
        if (n.pointsTo >= 0) {
            tiff.put(e, dirOffsets[n.pointsTo], os);
        } else if (n.bytes.size() > inlineBytes) {
            tiff.put(e, dataOffsets[&n], os);
        } else {
            e.insert(e.end(), n.bytes.begin(), n.bytes.end());
            // A short value sits at the start of its field, and zeros fill the rest: the short 6
            // in a little-endian classic file gives 06 00 00 00.
            e.resize(std::size_t(tiff.entrySize()), 0);
        }
        return e;
    };
    // A directory is laid out before the one that points to it, so that encodeEntry finds its
    // offset in dirOffsets: Interop before Exif, and Exif and GPS before main.
    for (int d : {3, 2, 1, 0}) {
        if (dirs[d].empty())
            continue;
        align();
        dirOffsets[d] = position();
        // The map sorts the entries by tag, the ascending order TIFF asks for. Only the main
        // directory starts from the old entries.
        std::map<uint16_t, std::vector<uint8_t>> entries = d == 0 ? mainRaw : std::map<uint16_t, std::vector<uint8_t>>();
        for (const NewEntry& n : dirs[d])
            entries[n.tag] = encodeEntry(n);
        tiff.put(tail, entries.size(), tiff.countSize());
        for (const auto& kv : entries)
            tail.insert(tail.end(), kv.second.begin(), kv.second.end());
        // The new main directory takes over the link to the next page; without it the pages after
        // this one would be lost from the chain.
        tiff.put(tail, d == 0 ? nextIfd : 0, os);
    }

    // The tail reaches the system before the link is changed. Until then the chain still runs
    // through the old directory, so a failure here leaves the pages as they were.
    if (!tiff.writeAt(uint64_t(endPos), tail.data(), tail.size()) || std::fflush(f) != 0)
        return false;
    std::vector<uint8_t> newLink;
    tiff.put(newLink, dirOffsets[0], os);
    return tiff.writeAt(link, newLink.data(), newLink.size()) && std::fflush(f) == 0 && ::fsync(fileno(f)) == 0;
}

// ---- EXIF entries as texts ----------------------------------------------------------------------

namespace {

int32_t listFlagOf(int32_t directory)
{
    switch (directory) {
    case ExifDirImage: return ExifListImage;
    case ExifDirPhoto: return ExifListPhoto;
    case ExifDirGps: return ExifListGps;
    case ExifDirInterop: return ExifListInterop;
    default: return 0;
    }
}

// Collects from the highest byte down: 01 02 gives 0x0102 = 258 as big-endian and 0x0201 = 513 as
// little-endian. With size 8 it also fetches the bits of a double.
uint64_t readUnsigned(const uint8_t* p, int size, bool bigEndian)
{
    uint64_t v = 0;
    for (int i = 0; i < size; ++i) {
        const int k = bigEndian ? i : size - 1 - i;
        v = (v << 8) | p[k];
    }
    return v;
}

// Tries one digit more each time until the text reads back as the same double. 0.5 stops at "0.5";
// 0.1 held as a float is not the double 0.1, so with 9 digits it ends as "0.100000001". When no
// precision matches, as with 1/3 at 10 digits, the last line gives the rounded text.
std::string shortestFloat(double value, int digits)
{
    char text[64];
    for (int precision = 1; precision <= digits; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, value);
        if (std::strtod(text, nullptr) == value)
            return text;
    }
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return text;
}

} // namespace

// The plain text of a value: texts end at their first zero byte, and numbers are joined by spaces.
// The number of values comes from the bytes present and not from entry.count. Undefined data is
// printed byte by byte, so the four characters 0230 read "48 50 51 48". An unknown format gives an
// empty text.
std::string exifValueText(const ExifEntry& entry, bool bigEndian)
{
    const std::vector<uint8_t> bytes = exifEntryBytes(entry);
    if (entry.format == ExifAscii) {
        std::string text(bytes.begin(), bytes.end());
        const std::size_t end = text.find('\0');
        if (end != std::string::npos)
            text.resize(end);
        return text;
    }
    const int size = exifFormatSize(entry.format);
    if (size == 0)
        return std::string();
    const std::size_t count = bytes.size() / std::size_t(size);
    std::string text;
    char part[64];
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t* p = bytes.data() + i * std::size_t(size);
        switch (entry.format) {
        case ExifByte:
        case ExifUndefined:
            std::snprintf(part, sizeof part, "%u", unsigned(p[0]));
            break;
        case ExifSByte:
            std::snprintf(part, sizeof part, "%d", int(int8_t(p[0])));
            break;
        case ExifShort:
            std::snprintf(part, sizeof part, "%u", unsigned(readUnsigned(p, 2, bigEndian)));
            break;
        case ExifSShort:
            // The cast through int16_t brings the sign back: FF FF reads as 65535 and prints as
            // -1. The 32-bit signed cases do the same with int32_t.
            std::snprintf(part, sizeof part, "%d", int(int16_t(readUnsigned(p, 2, bigEndian))));
            break;
        case ExifLong:
            std::snprintf(part, sizeof part, "%lu", static_cast<unsigned long>(readUnsigned(p, 4, bigEndian)));
            break;
        case ExifSLong:
            std::snprintf(part, sizeof part, "%ld", long(int32_t(readUnsigned(p, 4, bigEndian))));
            break;
        case ExifRational:
            std::snprintf(part, sizeof part, "%lu/%lu", static_cast<unsigned long>(readUnsigned(p, 4, bigEndian)),
                          static_cast<unsigned long>(readUnsigned(p + 4, 4, bigEndian)));
            break;
        case ExifSRational:
            std::snprintf(part, sizeof part, "%ld/%ld", long(int32_t(readUnsigned(p, 4, bigEndian))),
                          long(int32_t(readUnsigned(p + 4, 4, bigEndian))));
            break;
        case ExifFloat: {
            const uint32_t raw = uint32_t(readUnsigned(p, 4, bigEndian));
            float f;
            std::memcpy(&f, &raw, 4);
            // Nine significant digits are enough to tell any two floats apart, and the 17 used
            // below do the same for doubles.
            std::snprintf(part, sizeof part, "%s", shortestFloat(double(f), 9).c_str());
            break;
        }
        case ExifDouble: {
            const uint64_t raw = readUnsigned(p, 8, bigEndian);
            double d;
            std::memcpy(&d, &raw, 8);
            std::snprintf(part, sizeof part, "%s", shortestFloat(d, 17).c_str());
            break;
        }
        default:
            part[0] = '\0';
            break;
        }
        if (i)
            text += ' ';
        text += part;
    }
    return text;
}

namespace {

// Unsigned rationals of an entry as doubles (0 for a zero denominator).
std::vector<double> rationals(const ExifEntry& entry, bool bigEndian)
{
    std::vector<double> values;
    // An entry of another format gives an empty list, on which exifCanonicalText falls back to the
    // plain text.
    if (entry.format != ExifRational && entry.format != ExifSRational)
        return values;
    const std::vector<uint8_t> bytes = exifEntryBytes(entry);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        double n;
        double d;
        if (entry.format == ExifRational) {
            n = double(uint32_t(readUnsigned(bytes.data() + i, 4, bigEndian)));
            d = double(uint32_t(readUnsigned(bytes.data() + i + 4, 4, bigEndian)));
        } else {
            // Signed rationals pass through int32_t, so FF FF FF FF over 3 becomes -1/3 and not a
            // large positive number.
            n = double(int32_t(readUnsigned(bytes.data() + i, 4, bigEndian)));
            d = double(int32_t(readUnsigned(bytes.data() + i + 4, 4, bigEndian)));
        }
        values.push_back(d == 0.0 ? 0.0 : n / d);
    }
    return values;
}

std::string decimalText(double value)
{
    return shortestFloat(value, 10);
}

} // namespace

// The text shown to people for a few tags, and the plain text of exifValueText for the rest. A tag
// counts only within its directory, as the same number means something else in another one.
std::string exifCanonicalText(const ExifEntry& entry, bool bigEndian)
{
    const std::string generic = exifValueText(entry, bigEndian);
    if (entry.directory == ExifDirImage && entry.tag == 0x0112) {
        static const char* const names[] = {"unknown", "top-left", "top-right", "bottom-right", "bottom-left",
                                            "left-top", "right-top", "right-bottom", "left-bottom"};
        const long n = std::strtol(generic.c_str(), nullptr, 10);
        // The number stays visible beside the name: 6 gives "right-top (6)", and 9 gives "unknown
        // (9)".
        return std::string(n >= 1 && n <= 8 ? names[n] : names[0]) + " (" + std::to_string(n) + ")";
    }
    if (entry.directory == ExifDirPhoto && (entry.tag == 0x829D || entry.tag == 0x920A)) {
        const std::vector<double> values = rationals(entry, bigEndian);
        // The exposure-style fraction becomes a decimal: 28/10 reads "2.8" and 1/250 reads
        // "0.004".
        return values.empty() ? generic : decimalText(values.front());
    }
    if (entry.directory == ExifDirPhoto && entry.tag == 0xA210) {
        switch (std::strtol(generic.c_str(), nullptr, 10)) {
        case 1: return "none";
        case 2: return "Inch";
        case 3: return "cm";
        case 4: return "mm";
        case 5: return "um";
        default: return generic;
        }
    }
    if (entry.directory == ExifDirGps && (entry.tag == 2 || entry.tag == 4)) {
        const std::vector<double> v = rationals(entry, bigEndian);
        // Only a full set of degrees, minutes and seconds without a negative part is rewritten;
        // anything else keeps its plain fractions.
        if (v.size() != 3 || v[0] < 0.0 || v[1] < 0.0 || v[2] < 0.0)
            return generic;
        // Whole degrees; a fraction of a degree or minute moves down one unit.
        const double degrees = std::floor(v[0]);
        // With 48, 51.5 and 0 the minutes stay 51.5, the whole part is 51, and the remaining 0.5 *
        // 60 gives 30 seconds: 48° 51' 30.00".
        double minutes = v[1] + (v[0] - degrees) * 60.0;
        const double wholeMinutes = std::floor(minutes);
        const double seconds = v[2] + (minutes - wholeMinutes) * 60.0;
        minutes = wholeMinutes;
        char text[96];
        std::snprintf(text, sizeof text, "%.0f\xC2\xB0 %.0f' %.2f\"", degrees, minutes, seconds);
        return text;
    }
    return generic;
}

// One text entry for each EXIF entry, in list order, and an empty list for a null block. Nothing
// is left out: an entry of an unknown directory gets flag 0 and its tag number as its name.
std::vector<ExifTextEntry> exifTextList(const ExifBlock* block)
{
    std::vector<ExifTextEntry> list;
    if (!block)
        return list;
    for (const ExifEntry* e = block->first; e; e = e->next) {
        ExifTextEntry text;
        text.flag = listFlagOf(e->directory);
        text.tag = e->tag;
        const char* group = groupOfDirectory(e->directory);
        if (group) {
            try {
                text.name = Exiv2::ExifKey(e->tag, group).tagName();
            } catch (const Exiv2::AnyError&) {
            }
        }
        // Reached when the directory has no exiv2 group, or when exiv2 threw or gave no name: tag
        // 274 then reads "0x0112".
        if (text.name.empty()) {
            char name[16];
            std::snprintf(name, sizeof name, "0x%04x", unsigned(e->tag));
            text.name = name;
        }
        text.value = exifCanonicalText(*e, block->bigEndian != 0);
        list.push_back(std::move(text));
    }
    return list;
}

} // namespace zpic
