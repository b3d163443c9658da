#pragma once
// The intermediate codec (four-cc MVQD): an intra-frame codec whose every sample decodes on its
// own. Encoder and decoder are opaque handles driven through C-style calls returning a status
// (0 = MVQD_OKAY).
//
// A sample is a 32-byte header of big-endian words (magic "MVQD", width, height, encoded format,
// quality, metadata byte count, compressed byte count, unique frame number), the metadata
// records attached to the picture (tag, type, size, then size bytes, each field big-endian), and
// the picture's rows, top row first, as B, G, R, A bytes compressed with zlib. The codec is
// lossless whatever the encoded format; the quality sets the compression effort only.
//
// Pictures given to the encoder are bottom-up (the last row of the picture first in memory), as
// the camera maker's SDK takes them; the decoder writes rows top row first.

#include <cstddef>
#include <cstdint>

struct MVQD_Encoder;
struct MVQD_Decoder;
struct MVQD_Metadata;

enum MVQD_Status : int32_t
{
    MVQD_OKAY = 0,
    MVQD_ERROR_INVALID_ARG = 1,
    MVQD_ERROR_OUT_OF_MEMORY = 2,
    MVQD_ERROR_BAD_SAMPLE = 3,
    MVQD_ERROR_NOT_PREPARED = 4,
    MVQD_ERROR_UNSUPPORTED_FORMAT = 5,
    MVQD_ERROR_UNSUPPORTED_SIZE = 6,
    MVQD_ERROR_NO_SAMPLE = 7,
    MVQD_ERROR_UNKNOWN_TAG = 19,
    MVQD_ERROR_CODEC = 2048,
    MVQD_ERROR_DECODE_BUFFER_SIZE = 2049,
};

// Pixel formats, first character in the most significant byte.
constexpr uint32_t MVQD_PIXEL_BGRA = 0x42475241;  // 'BGRA': encoder input
constexpr uint32_t MVQD_PIXEL_BGRa = 0x42475261;  // 'BGRa': decoder output
constexpr uint32_t MVQD_SAMPLE_MAGIC = 0x4D565144; // 'MVQD'
constexpr uint32_t MVQD_SAMPLE_HEADER_SIZE = 32;
// The largest picture side either end accepts.
constexpr uint32_t MVQD_MAX_SIDE = 16384;

// Encoded formats.
enum MVQD_EncodedFormat : uint32_t
{
    MVQD_ENCODED_FORMAT_YUV_422 = 0,
    MVQD_ENCODED_FORMAT_RGB_444 = 1,
    MVQD_ENCODED_FORMAT_RGBA_4444 = 2,
    MVQD_ENCODED_FORMAT_BAYER = 3,
    MVQD_ENCODED_FORMAT_YUVA_4444 = 4,
};

// Sample information tags (MVQD_GetSampleInfo, one 32-bit value each).
enum MVQD_SampleInfoTag : uint32_t
{
    MVQD_INFO_ENCODED_FORMAT = 0,
    MVQD_INFO_WIDTH = 1,
    MVQD_INFO_HEIGHT = 2,
    MVQD_INFO_QUALITY = 3,
    MVQD_INFO_METADATA_SIZE = 4,
    MVQD_INFO_COMPRESSED_SIZE = 5,
    MVQD_INFO_UNIQUE_FRAME = 6,
    MVQD_INFO_VIDEO_CHANNELS = 7,
};

// Metadata ----------------------------------------------------------------------------------
// A record added again under the same tag replaces the earlier one. The two names of each call
// are the encoder's and the decoder's spelling of one operation.
int32_t MVQD_MetadataOpen(MVQD_Metadata** out);
int32_t MVQD_OpenMetadata(MVQD_Metadata** out);
int32_t MVQD_MetadataClose(MVQD_Metadata* metadata);
int32_t MVQD_CloseMetadata(MVQD_Metadata* metadata);
int32_t MVQD_MetadataAdd(MVQD_Metadata* metadata, uint32_t tag, uint32_t type, uint32_t size, const void* data,
                         uint32_t flags);
// Copies the record of that tag (at most capacity bytes); size gets its full size.
int32_t MVQD_MetadataGet(const MVQD_Metadata* metadata, uint32_t tag, uint32_t* type, void* data, uint32_t capacity,
                         uint32_t* size);

// Encoder -----------------------------------------------------------------------------------
int32_t MVQD_OpenEncoder(MVQD_Encoder** out, void* allocator);
int32_t MVQD_CloseEncoder(MVQD_Encoder* encoder);
// The input pixel formats the encoder takes, at most capacity of them.
int32_t MVQD_GetInputFormats(MVQD_Encoder* encoder, uint32_t* formats, uint32_t capacity, uint32_t* count);
int32_t MVQD_PrepareToEncode(MVQD_Encoder* encoder, uint32_t width, uint32_t height, uint32_t pixelFormat,
                             uint32_t encodedFormat, uint32_t flags, uint32_t quality);
// The metadata's records as they are now go with the next encoded sample.
int32_t MVQD_MetadataAttach(MVQD_Encoder* encoder, const MVQD_Metadata* metadata);
// picture: height rows of stride bytes, bottom row first.
int32_t MVQD_EncodeSample(MVQD_Encoder* encoder, const void* picture, size_t stride);
// The last encoded sample, valid until the next encode.
int32_t MVQD_GetSampleData(MVQD_Encoder* encoder, const uint8_t** data, size_t* size);

// Decoder -----------------------------------------------------------------------------------
int32_t MVQD_OpenDecoder(MVQD_Decoder** out, void* allocator);
int32_t MVQD_CloseDecoder(MVQD_Decoder* decoder);
int32_t MVQD_GetSampleInfo(const void* data, size_t size, uint32_t tag, void* out4);
// Output width and height 0 take the sample's size (the codec does not scale); resolution 1 is
// full resolution, the only one there is.
int32_t MVQD_PrepareToDecode(MVQD_Decoder* decoder, uint32_t outputWidth, uint32_t outputHeight,
                             uint32_t outputFormat, uint32_t resolution, uint32_t flags, const void* data,
                             size_t size, uint32_t* preparedWidth, uint32_t* preparedHeight,
                             uint32_t* actualFormat);
int32_t MVQD_GetPixelSize(uint32_t pixelFormat, uint32_t* bytesPerPixel);
// Decodes the sample into output: the prepared height of rows pitch bytes apart.
int32_t MVQD_DecodeSample(MVQD_Decoder* decoder, const void* data, size_t size, void* output, size_t pitch);
// The metadata records of a sample.
int32_t MVQD_GetSampleMetadata(const void* data, size_t size, MVQD_Metadata* metadata);
