/*
 * Packs pictures of four-byte pixels into self-contained samples and unpacks them again,
 * losslessly through zlib. A sample is a header of eight big-endian words, then the metadata
 * records, then the zlib stream of the rows, top row first. An encoder is opened, prepared with a
 * size and formats, optionally given records, and then encodes; it owns the finished sample, which
 * the caller reads through a pointer. On the reading side one shared header check comes before any
 * other use of the sample's bytes, and a decoder takes only samples of the size it was last
 * prepared for.
 */
#include "MvqdCodec.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <vector>

namespace {

// One metadata value; its tag is the key of the map that holds it. The bytes are stored as the
// caller gave them, with no change of byte order.
struct Record
{
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

uint32_t be32(const uint8_t* p)
{
    // The casts come before the shifts because a byte would otherwise be promoted to int, and a
    // top byte of 0x80 or more would be shifted into the sign bit. Reading byte by byte also
    // allows unaligned positions in a sample.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void putBe32(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// The words after the magic number, in the order they have in the sample.
struct Header
{
    uint32_t width = 0, height = 0, encodedFormat = 0, quality = 0, metadataSize = 0, compressedSize = 0,
             uniqueFrame = 0;
};

// The header of a sample, checked against the sample's bytes.
int32_t parseHeader(const void* data, size_t size, Header& h)
{
    if (!data)
        return MVQD_ERROR_INVALID_ARG;
    if (size < MVQD_SAMPLE_HEADER_SIZE)
        return MVQD_ERROR_BAD_SAMPLE;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (be32(p) != MVQD_SAMPLE_MAGIC)
        return MVQD_ERROR_BAD_SAMPLE;
    h.width = be32(p + 4);
    h.height = be32(p + 8);
    h.encodedFormat = be32(p + 12);
    h.quality = be32(p + 16);
    h.metadataSize = be32(p + 20);
    h.compressedSize = be32(p + 24);
    h.uniqueFrame = be32(p + 28);
    // What follows the header. The metadata size is checked against it first, so that the
    // subtraction for the compressed size cannot wrap. With a body of 100 bytes and 40 of
    // metadata, up to 60 compressed bytes pass. Bytes left over at the end are accepted.
    const uint64_t body = uint64_t(size) - MVQD_SAMPLE_HEADER_SIZE;
    if (h.width == 0 || h.height == 0 || h.width > MVQD_MAX_SIDE || h.height > MVQD_MAX_SIDE ||
        h.encodedFormat > MVQD_ENCODED_FORMAT_YUVA_4444 || uint64_t(h.metadataSize) > body ||
        uint64_t(h.compressedSize) > body - h.metadataSize)
        return MVQD_ERROR_BAD_SAMPLE;
    return MVQD_OKAY;
}

} // namespace

struct MVQD_Metadata
{
    // Ordered by tag, so the same records are written into a sample in the same order whatever
    // order they were added in.
    std::map<uint32_t, Record> records;
};

struct MVQD_Encoder
{
    // Set only by a prepare that succeeded; encoding is refused without it.
    bool prepared = false;
    uint32_t width = 0, height = 0, encodedFormat = 0, quality = 0;
    // A copy of the attached records, written into every sample encoded until another attach
    // replaces them; preparing again leaves them in place.
    std::map<uint32_t, Record> attached;
    // The picture turned top row first, as input for zlib. Kept between calls so that its memory
    // is reused.
    std::vector<uint8_t> rows;
    std::vector<uint8_t> sample;
};

struct MVQD_Decoder
{
    bool prepared = false;
    uint32_t width = 0, height = 0;
    // Holds the inflated rows when the output's rows have padding between them; unused otherwise.
    std::vector<uint8_t> rows;
};

// ---------------------------------------------------------------------------------------------
// Metadata

int32_t MVQD_MetadataOpen(MVQD_Metadata** out)
{
    if (!out)
        return MVQD_ERROR_INVALID_ARG;
    *out = new (std::nothrow) MVQD_Metadata;
    return *out ? MVQD_OKAY : MVQD_ERROR_OUT_OF_MEMORY;
}

int32_t MVQD_OpenMetadata(MVQD_Metadata** out)
{
    return MVQD_MetadataOpen(out);
}

int32_t MVQD_MetadataClose(MVQD_Metadata* metadata)
{
    // Deleting a null pointer does nothing, so closing null succeeds.
    delete metadata;
    return MVQD_OKAY;
}

int32_t MVQD_CloseMetadata(MVQD_Metadata* metadata)
{
    return MVQD_MetadataClose(metadata);
}

int32_t MVQD_MetadataAdd(MVQD_Metadata* metadata, uint32_t tag, uint32_t type, uint32_t size, const void* data,
                         uint32_t /*flags*/)
{
    // A record may be empty, and then data may be null; the upper limit is 1 MiB.
    if (!metadata || (size > 0 && !data) || size > (1u << 20))
        return MVQD_ERROR_INVALID_ARG;
    // Finds or creates the record, so adding a tag a second time replaces its type and bytes.
    Record& r = metadata->records[tag];
    r.type = type;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    r.data.assign(bytes, bytes + size);
    return MVQD_OKAY;
}

int32_t MVQD_MetadataGet(const MVQD_Metadata* metadata, uint32_t tag, uint32_t* type, void* data, uint32_t capacity,
                         uint32_t* size)
{
    if (!metadata)
        return MVQD_ERROR_INVALID_ARG;
    const auto it = metadata->records.find(tag);
    if (it == metadata->records.end())
        return MVQD_ERROR_UNKNOWN_TAG;
    if (type)
        *type = it->second.type;
    // The full length, even when less is copied below: a 10-byte record read with a capacity of 4
    // gives 4 bytes and a size of 10. A caller can pass null data to ask for the length first.
    if (size)
        *size = uint32_t(it->second.data.size());
    if (data && capacity)
        std::memcpy(data, it->second.data.data(), std::min<size_t>(capacity, it->second.data.size()));
    return MVQD_OKAY;
}

// ---------------------------------------------------------------------------------------------
// Encoder

int32_t MVQD_OpenEncoder(MVQD_Encoder** out, void* /*allocator*/)
{
    if (!out)
        return MVQD_ERROR_INVALID_ARG;
    *out = new (std::nothrow) MVQD_Encoder;
    return *out ? MVQD_OKAY : MVQD_ERROR_OUT_OF_MEMORY;
}

int32_t MVQD_CloseEncoder(MVQD_Encoder* encoder)
{
    delete encoder;
    return MVQD_OKAY;
}

int32_t MVQD_GetInputFormats(MVQD_Encoder* encoder, uint32_t* formats, uint32_t capacity, uint32_t* count)
{
    if (!encoder || !count || (capacity > 0 && !formats))
        return MVQD_ERROR_INVALID_ARG;
    *count = 0;
    // The count is of formats written, so a capacity of 0 gives 0.
    if (capacity > 0) {
        formats[0] = MVQD_PIXEL_BGRA;
        *count = 1;
    }
    return MVQD_OKAY;
}

int32_t MVQD_PrepareToEncode(MVQD_Encoder* encoder, uint32_t width, uint32_t height, uint32_t pixelFormat,
                             uint32_t encodedFormat, uint32_t /*flags*/, uint32_t quality)
{
    if (!encoder)
        return MVQD_ERROR_INVALID_ARG;
    // Cleared before the checks, so a refused prepare leaves the encoder unable to encode with its
    // earlier settings.
    encoder->prepared = false;
    if (pixelFormat != MVQD_PIXEL_BGRA || encodedFormat > MVQD_ENCODED_FORMAT_YUVA_4444)
        return MVQD_ERROR_UNSUPPORTED_FORMAT;
    if (width == 0 || height == 0 || width > MVQD_MAX_SIDE || height > MVQD_MAX_SIDE)
        return MVQD_ERROR_UNSUPPORTED_SIZE;
    encoder->width = width;
    encoder->height = height;
    encoder->encodedFormat = encodedFormat;
    encoder->quality = quality;
    encoder->prepared = true;
    return MVQD_OKAY;
}

int32_t MVQD_MetadataAttach(MVQD_Encoder* encoder, const MVQD_Metadata* metadata)
{
    if (!encoder || !metadata)
        return MVQD_ERROR_INVALID_ARG;
    // Copies the records: later changes to the metadata object, or closing it, don't affect the
    // encoder. Earlier attached records are dropped, not merged.
    encoder->attached = metadata->records;
    return MVQD_OKAY;
}

int32_t MVQD_EncodeSample(MVQD_Encoder* encoder, const void* picture, size_t stride)
{
    if (!encoder || !picture)
        return MVQD_ERROR_INVALID_ARG;
    if (!encoder->prepared)
        return MVQD_ERROR_NOT_PREPARED;
    // Bytes of pixels in a row. The stride may be larger, and the padding is not stored.
    const size_t row = size_t(encoder->width) * 4;
    if (stride < row)
        return MVQD_ERROR_INVALID_ARG;
    try {
        // Bottom-up in, top row first in the sample.
        encoder->rows.resize(row * encoder->height);
        // With a height of 3, stored row 0 comes from source row 2 and stored row 2 from source
        // row 0.
        const uint8_t* source = static_cast<const uint8_t*>(picture);
        for (uint32_t y = 0; y < encoder->height; ++y)
            std::memcpy(encoder->rows.data() + size_t(y) * row, source + size_t(encoder->height - 1 - y) * stride, row);

        // Each record is tag, type and length as big-endian words, 12 bytes in all, followed by
        // its data without padding. MVQD_GetSampleMetadata reads the same layout.
        std::vector<uint8_t> meta;
        for (const auto& r : encoder->attached) {
            putBe32(meta, r.first);
            putBe32(meta, r.second.type);
            putBe32(meta, uint32_t(r.second.data.size()));
            meta.insert(meta.end(), r.second.data.begin(), r.second.data.end());
        }
        uint32_t unique = 0;
        const auto ufrm = encoder->attached.find(0x5546524D); // 'UFRM'
        // A record of another length leaves the header's value at 0. The four bytes are taken in
        // the machine's byte order, and the number then goes into the header big-endian.
        if (ufrm != encoder->attached.end() && ufrm->second.data.size() == 4)
            std::memcpy(&unique, ufrm->second.data.data(), 4);

        // The largest size zlib may need for these rows. As an in-out argument it gives compress2
        // the room available and comes back as the length used.
        uLongf packed = compressBound(uLong(encoder->rows.size()));
        std::vector<uint8_t>& s = encoder->sample;
        s.clear();
        s.reserve(MVQD_SAMPLE_HEADER_SIZE + meta.size() + packed);
        // The seventh word, the compressed size, is 0 for now because it is known only after
        // compression.
        for (uint32_t v : {MVQD_SAMPLE_MAGIC, encoder->width, encoder->height, encoder->encodedFormat,
                           encoder->quality, uint32_t(meta.size()), 0u, unique})
            putBe32(s, v);
        s.insert(s.end(), meta.begin(), meta.end());
        const size_t at = s.size();
        s.resize(at + packed);
        // Quality sets zlib's effort, not the picture's fidelity: 0 gives level 1, 3 gives level
        // 7, and 4 or more gives level 9, zlib's highest.
        const int level = 1 + 2 * int(std::min<uint32_t>(encoder->quality, 4));
        if (compress2(s.data() + at, &packed, encoder->rows.data(), uLong(encoder->rows.size()), level) != Z_OK) {
            s.clear();
            return MVQD_ERROR_CODEC;
        }
        // Cuts the unused part of the bound, so the sample ends with its compressed data.
        s.resize(at + packed);
        const uint32_t c = uint32_t(packed);
        // Bytes 24 to 27 are the seventh header word, where parseHeader reads the compressed size.
        s[24] = uint8_t(c >> 24);
        s[25] = uint8_t(c >> 16);
        s[26] = uint8_t(c >> 8);
        s[27] = uint8_t(c);
    } catch (const std::bad_alloc&) {
        // A sample cut short by the failure must not be handed out; an empty one makes
        // MVQD_GetSampleData report that there is none.
        encoder->sample.clear();
        return MVQD_ERROR_OUT_OF_MEMORY;
    }
    return MVQD_OKAY;
}

int32_t MVQD_GetSampleData(MVQD_Encoder* encoder, const uint8_t** data, size_t* size)
{
    if (!encoder || !data || !size)
        return MVQD_ERROR_INVALID_ARG;
    // The pointer handed out below belongs to the encoder and holds until the next encode or the
    // close, so a caller that needs the bytes longer copies them.
    if (encoder->sample.empty())
        return MVQD_ERROR_NO_SAMPLE;
    *data = encoder->sample.data();
    *size = encoder->sample.size();
    return MVQD_OKAY;
}

// ---------------------------------------------------------------------------------------------
// Decoder

int32_t MVQD_OpenDecoder(MVQD_Decoder** out, void* /*allocator*/)
{
    if (!out)
        return MVQD_ERROR_INVALID_ARG;
    *out = new (std::nothrow) MVQD_Decoder;
    return *out ? MVQD_OKAY : MVQD_ERROR_OUT_OF_MEMORY;
}

int32_t MVQD_CloseDecoder(MVQD_Decoder* decoder)
{
    delete decoder;
    return MVQD_OKAY;
}

int32_t MVQD_GetSampleMetadata(const void* data, size_t size, MVQD_Metadata* metadata)
{
    if (!metadata)
        return MVQD_ERROR_INVALID_ARG;
    Header h;
    if (const int32_t e = parseHeader(data, size, h))
        return e;
    const uint8_t* p = static_cast<const uint8_t*>(data) + MVQD_SAMPLE_HEADER_SIZE;
    uint32_t at = 0;
    // Cleared only once the header is accepted, so a bad header leaves the caller's records alone.
    // A damaged record further on returns an error with the records before it already stored.
    metadata->records.clear();
    while (at < h.metadataSize) {
        // Both length checks compare with what remains instead of adding to the position, so a
        // huge length cannot wrap past them. With 16 bytes of metadata, the 12-byte record head
        // leaves room for at most 4 bytes of data.
        if (h.metadataSize - at < 12)
            return MVQD_ERROR_BAD_SAMPLE;
        const uint32_t tag = be32(p + at), type = be32(p + at + 4), n = be32(p + at + 8);
        at += 12;
        if (n > h.metadataSize - at)
            return MVQD_ERROR_BAD_SAMPLE;
        Record& r = metadata->records[tag];
        r.type = type;
        r.data.assign(p + at, p + at + n);
        at += n;
    }
    return MVQD_OKAY;
}

int32_t MVQD_GetSampleInfo(const void* data, size_t size, uint32_t tag, void* out4)
{
    if (!out4)
        return MVQD_ERROR_INVALID_ARG;
    Header h;
    if (const int32_t e = parseHeader(data, size, h))
        return e;
    uint32_t value = 0;
    switch (tag) {
    case MVQD_INFO_ENCODED_FORMAT: value = h.encodedFormat; break;
    case MVQD_INFO_WIDTH: value = h.width; break;
    case MVQD_INFO_HEIGHT: value = h.height; break;
    case MVQD_INFO_QUALITY: value = h.quality; break;
    case MVQD_INFO_METADATA_SIZE: value = h.metadataSize; break;
    case MVQD_INFO_COMPRESSED_SIZE: value = h.compressedSize; break;
    case MVQD_INFO_UNIQUE_FRAME: value = h.uniqueFrame; break;
    // The one value not in the header: it comes from a metadata record. A missing record, one not
    // 4 bytes long, or unreadable metadata gives 1 and no error.
    case MVQD_INFO_VIDEO_CHANNELS: {
        MVQD_Metadata meta;
        uint32_t channels = 0, n = 0;
        value = 1;
        if (MVQD_GetSampleMetadata(data, size, &meta) == MVQD_OKAY &&
            MVQD_MetadataGet(&meta, 0x5643484E /* 'VCHN' */, nullptr, &channels, 4, &n) == MVQD_OKAY && n == 4)
            value = channels;
        break;
    }
    default:
        return MVQD_ERROR_UNKNOWN_TAG;
    }
    // Copied as bytes in the machine's order, so the caller's 4-byte buffer needs no alignment.
    std::memcpy(out4, &value, 4);
    return MVQD_OKAY;
}

int32_t MVQD_PrepareToDecode(MVQD_Decoder* decoder, uint32_t outputWidth, uint32_t outputHeight,
                             uint32_t outputFormat, uint32_t resolution, uint32_t /*flags*/, const void* data,
                             size_t size, uint32_t* preparedWidth, uint32_t* preparedHeight, uint32_t* actualFormat)
{
    if (!decoder || !preparedWidth || !preparedHeight || !actualFormat)
        return MVQD_ERROR_INVALID_ARG;
    decoder->prepared = false;
    Header h;
    if (const int32_t e = parseHeader(data, size, h))
        return e;
    if (outputFormat != MVQD_PIXEL_BGRa && outputFormat != MVQD_PIXEL_BGRA)
        return MVQD_ERROR_UNSUPPORTED_FORMAT;
    // There is no scaling: an output side is either 0, which takes the sample's own, or exactly
    // the sample's.
    if (resolution != 1 || (outputWidth != 0 && outputWidth != h.width) ||
        (outputHeight != 0 && outputHeight != h.height))
        return MVQD_ERROR_UNSUPPORTED_SIZE;
    // Only the size is kept, not the sample, so one prepare serves any number of samples of that
    // size. Both accepted formats decode to the same bytes.
    decoder->width = h.width;
    decoder->height = h.height;
    decoder->prepared = true;
    *preparedWidth = h.width;
    *preparedHeight = h.height;
    *actualFormat = outputFormat;
    return MVQD_OKAY;
}

int32_t MVQD_GetPixelSize(uint32_t pixelFormat, uint32_t* bytesPerPixel)
{
    if (!bytesPerPixel)
        return MVQD_ERROR_INVALID_ARG;
    if (pixelFormat != MVQD_PIXEL_BGRa && pixelFormat != MVQD_PIXEL_BGRA)
        return MVQD_ERROR_UNSUPPORTED_FORMAT;
    *bytesPerPixel = 4;
    return MVQD_OKAY;
}

int32_t MVQD_DecodeSample(MVQD_Decoder* decoder, const void* data, size_t size, void* output, size_t pitch)
{
    if (!decoder || !output)
        return MVQD_ERROR_INVALID_ARG;
    if (!decoder->prepared)
        return MVQD_ERROR_NOT_PREPARED;
    Header h;
    if (const int32_t e = parseHeader(data, size, h))
        return e;
    // The caller sized its buffer from the prepared dimensions, so a sample of another size is
    // refused before anything is written.
    if (h.width != decoder->width || h.height != decoder->height)
        return MVQD_ERROR_UNSUPPORTED_SIZE;
    const size_t row = size_t(h.width) * 4;
    if (pitch < row)
        return MVQD_ERROR_DECODE_BUFFER_SIZE;
    // The compressed data starts right after the metadata; parseHeader has checked that both lie
    // within the sample.
    const uint8_t* packed = static_cast<const uint8_t*>(data) + MVQD_SAMPLE_HEADER_SIZE + h.metadataSize;
    const size_t total = row * h.height;
    uint8_t* target = static_cast<uint8_t*>(output);
    try {
        // Rows of the output lying back to back are inflated in place.
        uint8_t* rows = target;
        // zlib writes one unbroken run of bytes, so padded rows need a buffer in between. For a
        // width of 10, a pitch of 40 is inflated directly and a pitch of 64 goes through the
        // decoder's buffer.
        if (pitch != row) {
            decoder->rows.resize(total);
            rows = decoder->rows.data();
        }
        uLongf got = uLongf(total);
        // A stream that inflates to more than the picture makes uncompress fail, and one that
        // gives less is caught by the length. After a failure an output inflated in place may be
        // partly overwritten, while a padded one is untouched.
        if (uncompress(rows, &got, packed, uLong(h.compressedSize)) != Z_OK || got != total)
            return MVQD_ERROR_CODEC;
        // Copies only the pixels, leaving the output's padding bytes as they were.
        if (pitch != row)
            for (uint32_t y = 0; y < h.height; ++y)
                std::memcpy(target + size_t(y) * pitch, rows + size_t(y) * row, row);
    } catch (const std::bad_alloc&) {
        return MVQD_ERROR_OUT_OF_MEMORY;
    }
    return MVQD_OKAY;
}
