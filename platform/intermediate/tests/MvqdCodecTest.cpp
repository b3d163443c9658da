// The intermediate codec: pictures come back byte for byte (bottom-up in, top row first out),
// the sample's information and metadata are read back, and damaged samples are refused.

#include "MvqdCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Keeps the source picture beside its compressed form, so a test can compare decoded rows with the
// input after the encoder is closed.
struct Encoded
{
    std::vector<uint8_t> sample;
    std::vector<uint8_t> picture; // bottom-up, stride bytes a row
    size_t stride = 0;
};

// Runs the whole encoder sequence on a picture of noise and returns input and sample together. The
// seed fixes the noise, so a failing case repeats exactly. The checks are EXPECT and not ASSERT
// because a function that returns a value cannot use ASSERT; after a failure the run therefore
// goes on.
Encoded encode(uint32_t width, uint32_t height, uint32_t format, uint32_t quality, uint32_t seed)
{
    Encoded e;
    // Twelve spare bytes per row make the stride differ from the picture width in bytes: for width
    // 37 it is 37 * 4 + 12 = 160. A stride mix-up then shows up as misplaced rows.
    e.stride = size_t(width) * 4 + 12;
    e.picture.resize(e.stride * height);
    std::mt19937 random(seed);
    // The row padding is filled with noise as well; the comparison later covers only the width * 4
    // picture bytes of a row.
    for (uint8_t& b : e.picture)
        b = uint8_t(random());
    MVQD_Encoder* encoder = nullptr;
    MVQD_Metadata* meta = nullptr;
    EXPECT_EQ(MVQD_OpenEncoder(&encoder, nullptr), MVQD_OKAY);
    EXPECT_EQ(MVQD_MetadataOpen(&meta), MVQD_OKAY);
    const uint32_t unique = 41, channels = 1;
    // The size 11 counts the characters only and leaves out the terminating zero of the literal.
    EXPECT_EQ(MVQD_MetadataAdd(meta, 0x54494D43, 1, 11, "00:00:01:02", 0), MVQD_OKAY); // TIMC
    EXPECT_EQ(MVQD_MetadataAdd(meta, 0x5546524D, 2, 4, &unique, 0), MVQD_OKAY);        // UFRM
    EXPECT_EQ(MVQD_MetadataAdd(meta, 0x5643484E, 2, 4, &channels, 0), MVQD_OKAY);      // VCHN
    EXPECT_EQ(MVQD_PrepareToEncode(encoder, width, height, MVQD_PIXEL_BGRA, format, 0, quality), MVQD_OKAY);
    // Comes after the last record is added, because attaching takes the records as they stand at
    // that moment.
    EXPECT_EQ(MVQD_MetadataAttach(encoder, meta), MVQD_OKAY);
    EXPECT_EQ(MVQD_EncodeSample(encoder, e.picture.data(), e.stride), MVQD_OKAY);
    const uint8_t* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(MVQD_GetSampleData(encoder, &data, &size), MVQD_OKAY);
    // Copied out here because the encoder that owns the bytes is closed just below.
    e.sample.assign(data, data + size);
    MVQD_MetadataClose(meta);
    MVQD_CloseEncoder(encoder);
    return e;
}

// Reads one 32-bit value of a sample. The status is optional: a caller that leaves it out sees a
// failed call only through the returned value, which starts at 0.
uint32_t info(const std::vector<uint8_t>& sample, uint32_t tag, int32_t* status = nullptr)
{
    uint32_t v = 0;
    const int32_t s = MVQD_GetSampleInfo(sample.data(), sample.size(), tag, &v);
    if (status)
        *status = s;
    return v;
}

} // namespace

TEST(MvqdCodec, PicturesComeBackByteForByte)
{
    // The padding is the slack in the decoder's pitch, separate from the encoder's 12 bytes. Width
    // 37 with padding 20 gives a pitch of 148 + 20 = 168, while the cases with 0 cover tightly
    // packed output. The 1 x 1 picture is the smallest legal size.
    struct Case
    {
        uint32_t width, height, format, quality;
        size_t padding;
    } cases[] = {{37, 5, 0, 4, 20}, {64, 32, 2, 3, 0}, {1, 1, 1, 0, 0}, {1000, 750, 0, 1, 32}};
    for (const Case& c : cases) {
        const Encoded e = encode(c.width, c.height, c.format, c.quality, c.width);
        ASSERT_FALSE(e.sample.empty());
        EXPECT_EQ(info(e.sample, MVQD_INFO_WIDTH), c.width);
        EXPECT_EQ(info(e.sample, MVQD_INFO_HEIGHT), c.height);
        EXPECT_EQ(info(e.sample, MVQD_INFO_ENCODED_FORMAT), c.format);
        EXPECT_EQ(info(e.sample, MVQD_INFO_QUALITY), c.quality);
        // The values 41 and 1 went in as metadata records inside encode, not as encoder
        // parameters, so these two reads also prove that the records reach the sample information.
        EXPECT_EQ(info(e.sample, MVQD_INFO_UNIQUE_FRAME), 41u);
        EXPECT_EQ(info(e.sample, MVQD_INFO_VIDEO_CHANNELS), 1u);

        MVQD_Decoder* decoder = nullptr;
        ASSERT_EQ(MVQD_OpenDecoder(&decoder, nullptr), MVQD_OKAY);
        uint32_t w = 0, h = 0, format = 0, bytes = 0;
        ASSERT_EQ(MVQD_PrepareToDecode(decoder, 0, 0, MVQD_PIXEL_BGRa, 1, 0, e.sample.data(), e.sample.size(), &w, &h,
                                       &format),
                  MVQD_OKAY);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(format, MVQD_PIXEL_BGRa);
        ASSERT_EQ(MVQD_GetPixelSize(format, &bytes), MVQD_OKAY);
        EXPECT_EQ(bytes, 4u);
        const size_t row = size_t(c.width) * 4, pitch = row + c.padding;
        // The fill value marks bytes the decoder has not written; the padding check below looks
        // for it just past the end of a row.
        std::vector<uint8_t> out(pitch * c.height, 0xEE);
        ASSERT_EQ(MVQD_DecodeSample(decoder, e.sample.data(), e.sample.size(), out.data(), pitch), MVQD_OKAY);
        // With height 5, output row 0 is compared with input row 4, and output row 4 with input
        // row 0. The two sides step by different row lengths, pitch and stride.
        for (uint32_t y = 0; y < c.height; ++y) {
            // Output row y is the picture's row y from the top, the input's row height-1-y.
            ASSERT_EQ(std::memcmp(&out[y * pitch], &e.picture[(c.height - 1 - y) * e.stride], row), 0)
                << c.width << "x" << c.height << " row " << y;
            if (c.padding) {
                EXPECT_EQ(out[y * pitch + row], 0xEE) << "padding left alone";
            }
        }
        // One byte less than a row, 147 for width 37, would make neighbouring rows overlap, so the
        // pitch has to be refused.
        EXPECT_EQ(MVQD_DecodeSample(decoder, e.sample.data(), e.sample.size(), out.data(), row - 1),
                  MVQD_ERROR_DECODE_BUFFER_SIZE);
        MVQD_CloseDecoder(decoder);
    }
}

TEST(MvqdCodec, MetadataTravelsWithTheSample)
{
    const Encoded e = encode(8, 8, 0, 1, 3);
    MVQD_Metadata* meta = nullptr;
    ASSERT_EQ(MVQD_OpenMetadata(&meta), MVQD_OKAY);
    ASSERT_EQ(MVQD_GetSampleMetadata(e.sample.data(), e.sample.size(), meta), MVQD_OKAY);
    // One byte longer than the record and zero-filled, so the 11 copied characters stay terminated
    // for the string comparison.
    char text[12] = {};
    uint32_t type = 0, size = 0;
    ASSERT_EQ(MVQD_MetadataGet(meta, 0x54494D43, &type, text, 11, &size), MVQD_OKAY);
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(size, 11u);
    EXPECT_STREQ(text, "00:00:01:02");
    // This tag differs from the stored one by one in its last byte, so only an exact match on the
    // tag gives the expected error.
    EXPECT_EQ(MVQD_MetadataGet(meta, 0x54494D42, &type, text, 11, &size), MVQD_ERROR_UNKNOWN_TAG);
    MVQD_CloseMetadata(meta);
}

// The order of the decoder calls matters: decoding is tried unprepared, then two preparations are
// refused, and only then does one succeed. The damage loops below need that last preparation, or
// they would stop at the not-prepared error.
TEST(MvqdCodec, RefusesWhatItCannotDo)
{
    const Encoded e = encode(16, 8, 0, 1, 5);
    int32_t status = 0;
    info(e.sample, 99, &status);
    EXPECT_EQ(status, MVQD_ERROR_UNKNOWN_TAG);

    MVQD_Decoder* decoder = nullptr;
    ASSERT_EQ(MVQD_OpenDecoder(&decoder, nullptr), MVQD_OKAY);
    uint32_t w = 0, h = 0, f = 0;
    // Room for exactly 8 rows of 16 * 4 = 64 bytes, the pitch passed in the decode calls of this
    // test.
    std::vector<uint8_t> out(16 * 8 * 4);
    EXPECT_EQ(MVQD_DecodeSample(decoder, e.sample.data(), e.sample.size(), out.data(), 64), MVQD_ERROR_NOT_PREPARED);
    EXPECT_EQ(MVQD_PrepareToDecode(decoder, 8, 8, MVQD_PIXEL_BGRa, 1, 0, e.sample.data(), e.sample.size(), &w, &h, &f),
              MVQD_ERROR_UNSUPPORTED_SIZE);
    EXPECT_EQ(MVQD_PrepareToDecode(decoder, 0, 0, 0x52474233, 1, 0, e.sample.data(), e.sample.size(), &w, &h, &f),
              MVQD_ERROR_UNSUPPORTED_FORMAT);
    ASSERT_EQ(MVQD_PrepareToDecode(decoder, 0, 0, MVQD_PIXEL_BGRa, 1, 0, e.sample.data(), e.sample.size(), &w, &h, &f),
              MVQD_OKAY);

    // Every shortened copy, and copies with a damaged header or body, fail without touching
    // memory they do not own (run under AddressSanitizer too).
    for (size_t n = 0; n < e.sample.size(); n += 7) {
        std::vector<uint8_t> cut(e.sample.begin(), e.sample.begin() + int64_t(n));
        EXPECT_NE(MVQD_DecodeSample(decoder, cut.data(), cut.size(), out.data(), 64), MVQD_OKAY) << n;
    }
    std::mt19937 random(7);
    for (int i = 0; i < 200; ++i) {
        std::vector<uint8_t> damaged = e.sample;
        // The mask is 1 + (0 to 254), so it is never 0 and the XOR really changes the chosen byte.
        damaged[random() % damaged.size()] ^= uint8_t(1 + random() % 255);
        const int32_t s = MVQD_DecodeSample(decoder, damaged.data(), damaged.size(), out.data(), 64);
        (void)s; // a flipped metadata byte may still decode; nothing may crash
    }
    std::vector<uint8_t> huge = e.sample;
    // Byte 4 is the most significant byte of the big-endian width word, so a width of 16 becomes
    // 0x7F000010.
    huge[4] = 0x7F; // width far beyond the largest side
    EXPECT_EQ(MVQD_DecodeSample(decoder, huge.data(), huge.size(), out.data(), 64), MVQD_ERROR_BAD_SAMPLE);
    MVQD_CloseDecoder(decoder);

    MVQD_Encoder* encoder = nullptr;
    ASSERT_EQ(MVQD_OpenEncoder(&encoder, nullptr), MVQD_OKAY);
    const uint8_t* data = nullptr;
    size_t size = 0;
    // A fresh encoder has neither a sample nor a preparation, so this call and the next must run
    // before any successful prepare.
    EXPECT_EQ(MVQD_GetSampleData(encoder, &data, &size), MVQD_ERROR_NO_SAMPLE);
    EXPECT_EQ(MVQD_EncodeSample(encoder, out.data(), 64), MVQD_ERROR_NOT_PREPARED);
    // The decoder's output format is not an encoder input format, although the two codes differ
    // only in the case of the last letter.
    EXPECT_EQ(MVQD_PrepareToEncode(encoder, 16, 8, MVQD_PIXEL_BGRa, 0, 0, 1), MVQD_ERROR_UNSUPPORTED_FORMAT);
    EXPECT_EQ(MVQD_PrepareToEncode(encoder, 0, 8, MVQD_PIXEL_BGRA, 0, 0, 1), MVQD_ERROR_UNSUPPORTED_SIZE);
    uint32_t formats[256], count = 0;
    ASSERT_EQ(MVQD_GetInputFormats(encoder, formats, 256, &count), MVQD_OKAY);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(formats[0], MVQD_PIXEL_BGRA);
    MVQD_CloseEncoder(encoder);
}
