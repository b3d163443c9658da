/*
 * Describes pictures as planes packed back to back in one block and converts them with libswscale.
 * One layout function decides plane count, strides and heights for a pixel code; the size query,
 * the format check and frame set-up all use it, so they agree. A conversion first makes the
 * destination match the target format and source size, then views both frames as libswscale
 * arrays, and either copies rows or scales through a context kept between calls. Sound helpers at
 * the end size a sample buffer and map video frames to sample positions.
 */
#include "ZCodecFrame.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <limits>

namespace {

constexpr uint32_t kI420 = codecPixelCode("I420");
constexpr uint32_t kYV12 = codecPixelCode("YV12");
constexpr uint32_t kYUY2 = codecPixelCode("YUY2");
constexpr uint32_t kUYVY = codecPixelCode("UYVY");
constexpr uint32_t kBGRA = codecPixelCode("BGRA");
constexpr uint32_t kBGR3 = codecPixelCode("BGR3");
constexpr uint32_t kRGB3 = codecPixelCode("RGB3");

struct Layout
{
    int planes = 0;
    int stride[CodecFrame::kMaxPlanes] = {};
    int height[CodecFrame::kMaxPlanes] = {};
};

bool layoutFor(uint32_t fourCC, int width, int height, Layout& l)
{
    // Sizes are kept well inside int so that every stride x height product fits.
    if (width <= 0 || height <= 0 || width > 65536 || height > 65536)
        return false;
    // Odd sizes round up so that the last column and row still have chroma: a 5 x 3 picture gets
    // chroma planes of 3 x 2.
    const int cw = (width + 1) / 2;
    const int ch = (height + 1) / 2;
    if (fourCC == kI420 || fourCC == kYV12) {
        l.planes = 3;
        l.stride[0] = width;
        l.height[0] = height;
        l.stride[1] = l.stride[2] = cw;
        l.height[1] = l.height[2] = ch;
    } else if (fourCC == kYUY2 || fourCC == kUYVY) {
        l.planes = 1;
        // A pair of pixels takes 4 bytes and an odd last pixel takes a whole pair, so a width of 5
        // gives 3 pairs and a stride of 12.
        l.stride[0] = cw * 4;
        l.height[0] = height;
    } else if (fourCC == kBGRA) {
        l.planes = 1;
        l.stride[0] = width * 4;
        l.height[0] = height;
    } else if (fourCC == kBGR3 || fourCC == kRGB3) {
        l.planes = 1;
        // Rounds the row up to a multiple of 4 bytes: a width of 5 needs 15 bytes and gets 16, a
        // width of 4 needs 12 and stays at 12.
        l.stride[0] = (width * 3 + 3) & ~3;
        l.height[0] = height;
    } else {
        return false;
    }
    return true;
}

} // namespace

std::string codecPixelCodeText(uint32_t code)
{
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i)
        s[i] = char((code >> (8 * i)) & 0xFF);
    return s;
}

bool CodecFrame::isKnownFormat(uint32_t fourCC)
{
    // The 2 x 2 size is only there to pass the size check, so the answer depends on the code
    // alone.
    Layout l;
    return layoutFor(fourCC, 2, 2, l);
}

size_t CodecFrame::byteSizeFor(uint32_t fourCC, int width, int height)
{
    Layout l;
    if (!layoutFor(fourCC, width, height, l))
        return 0;
    size_t size = 0;
    // The factors are widened before multiplying, because a 65536 x 65536 BGRA picture takes
    // 17179869184 bytes, more than 32 bits can hold.
    for (int i = 0; i < l.planes; ++i)
        size += size_t(l.stride[i]) * size_t(l.height[i]);
    return size;
}

bool CodecFrame::init(uint32_t fourCC, int width, int height, uint8_t* memory)
{
    Layout l;
    if (!layoutFor(fourCC, width, height, l)) {
        // A failed call also releases the frame's own buffer, so plane pointers taken earlier must
        // not be used afterwards.
        clear();
        return false;
    }
    const size_t size = byteSizeFor(fourCC, width, height);
    if (memory) {
        m_base = memory;
    } else {
        // The buffer only grows here, so a smaller picture reuses it and byteSize() can be less
        // than what is allocated. Growing may move the block, which ends the life of plane
        // pointers handed out before.
        if (m_own.size() < size)
            m_own.resize(size);
        m_base = m_own.data();
    }
    m_fourCC = fourCC;
    m_width = width;
    m_height = height;
    m_planes = l.planes;
    m_size = size;
    // Each plane starts where the one before it ends. For a 4 x 2 I420 picture the planes start at
    // offsets 0, 8 and 10, and the total is 12 bytes. Unused slots are reset so that nothing
    // remains of an earlier format with more planes.
    uint8_t* p = m_base;
    for (int i = 0; i < kMaxPlanes; ++i) {
        m_plane[i] = i < l.planes ? p : nullptr;
        m_stride[i] = i < l.planes ? l.stride[i] : 0;
        m_planeHeight[i] = i < l.planes ? l.height[i] : 0;
        if (i < l.planes)
            p += size_t(l.stride[i]) * size_t(l.height[i]);
    }
    return true;
}

void CodecFrame::clear()
{
    m_own.clear();
    m_own.shrink_to_fit();
    m_base = nullptr;
    m_fourCC = 0;
    m_width = m_height = m_planes = 0;
    for (int i = 0; i < kMaxPlanes; ++i) {
        m_plane[i] = nullptr;
        m_stride[i] = m_planeHeight[i] = 0;
    }
    m_size = 0;
}

CodecColorConverter::CodecColorConverter(uint32_t targetFourCC) : m_target(targetFourCC) {}

CodecColorConverter::~CodecColorConverter()
{
    sws_freeContext(m_sws);
}

namespace {

// The libswscale view of a frame: format, range and plane pointers in its order.
bool swsView(const CodecFrame& f, AVPixelFormat& format, int& fullRange, uint8_t* data[4], int lines[4])
{
    // libswscale takes arrays of four planes while a frame has at most three, so the unused
    // entries must be null and zero.
    for (int i = 0; i < 4; ++i) {
        data[i] = nullptr;
        lines[i] = 0;
    }
    for (int i = 0; i < f.planeCount(); ++i) {
        data[i] = f.plane(i);
        lines[i] = f.stride(i);
    }
    const uint32_t c = f.fourCC();
    fullRange = 1;
    if (c == kI420) {
        format = AV_PIX_FMT_YUV420P;
    } else if (c == kYV12) {
        format = AV_PIX_FMT_YUV420P;
        // libswscale expects U before V, and YV12 stores V first. Swapping the pointers is enough
        // because both chroma planes have the same stride.
        std::swap(data[1], data[2]);
    } else if (c == kYUY2) {
        format = AV_PIX_FMT_YUYV422;
        fullRange = 0;
    } else if (c == kUYVY) {
        format = AV_PIX_FMT_UYVY422;
        fullRange = 0;
    } else if (c == kBGRA) {
        format = AV_PIX_FMT_BGRA;
    } else if (c == kBGR3) {
        format = AV_PIX_FMT_BGR24;
    } else if (c == kRGB3) {
        format = AV_PIX_FMT_RGB24;
    } else {
        return false;
    }
    return true;
}

} // namespace

bool CodecColorConverter::convert(const CodecFrame& source, CodecFrame& destination)
{
    m_error.clear();
    if (source.isEmpty()) {
        m_error = "No frame to convert";
        return false;
    }
    // A destination that already fits is written where it is, which keeps memory lent by the
    // caller. Otherwise init() runs without a memory argument and moves the frame to its own
    // buffer, so a caller who wants the result in lent memory must lay it out with the target
    // format and size beforehand.
    const bool inPlace = !destination.isEmpty() && destination.fourCC() == m_target
                         && destination.width() == source.width() && destination.height() == source.height();
    if (!inPlace && !destination.init(m_target, source.width(), source.height())) {
        m_error = "Unsupported target pixel format";
        return false;
    }
    AVPixelFormat srcFormat, dstFormat;
    int srcFull = 1, dstFull = 1;
    uint8_t* src[4];
    uint8_t* dst[4];
    int srcLines[4], dstLines[4];
    if (!swsView(source, srcFormat, srcFull, src, srcLines)
        || !swsView(destination, dstFormat, dstFull, dst, dstLines)) {
        m_error = "Unsupported pixel format";
        return false;
    }
    // Equal single-plane formats need no conversion, only a row copy. I420 and YV12 share one
    // libswscale format but differ in plane order, so the plane count keeps them out of this path.
    if (srcFormat == dstFormat && source.planeCount() == 1 && srcFull == dstFull) {
        const size_t row = std::min(source.stride(0), destination.stride(0));
        for (int y = 0; y < source.height(); ++y)
            std::memcpy(dst[0] + size_t(y) * dstLines[0], src[0] + size_t(y) * srcLines[0], row);
        return true;
    }
    // Returns the same context while sizes, formats and flags are unchanged; otherwise it frees
    // the old one and makes another. The result must therefore replace m_sws, as the old pointer
    // may be gone.
    m_sws = sws_getCachedContext(m_sws, source.width(), source.height(), srcFormat, destination.width(),
                                 destination.height(), dstFormat, SWS_BILINEAR | SWS_ACCURATE_RND,
                                 nullptr, nullptr, nullptr);
    if (!m_sws) {
        m_error = "Cannot set up the colour conversion";
        return false;
    }
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
    // Set on every call, since a new context starts with libswscale's own defaults. Both sides use
    // the BT.601 matrix, and brightness 0 with contrast and saturation 1 << 16 (1.0 in 16.16 fixed
    // point) leaves the picture unadjusted.
    sws_setColorspaceDetails(m_sws, coefficients, srcFull, coefficients, dstFull, 0, 1 << 16, 1 << 16);
    const int rc = sws_scale(m_sws, src, srcLines, 0, source.height(), dst, dstLines);
    if (rc <= 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(rc, text, sizeof text);
        m_error = text;
        return false;
    }
    return true;
}

void PcmBuffer::init(int samples, int channels, int bytesPerSample)
{
    // Counts below zero become 0. The three fields must be set before samplesToBytes(), which
    // multiplies by the channels and bytes stored here: 1024 samples of 2 channels at 2 bytes give
    // 4096 bytes.
    m_samples = samples > 0 ? samples : 0;
    m_channels = channels > 0 ? channels : 0;
    m_bytesPerSample = bytesPerSample > 0 ? bytesPerSample : 0;
    m_data.resize(size_t(samplesToBytes(m_samples)));
}

// Adding half the divisor rounds a position to the nearest sample. Frame 1 at 30000 / 1001 and
// 48000 Hz is (48048000 + 15000) / 30000, which gives 1602 for an exact 1601.6.
int64_t samplesForFrames(int64_t frames, int64_t fpsNum, int64_t fpsDen, int64_t sampleRate)
{
    if (fpsNum <= 0 || fpsDen <= 0 || sampleRate <= 0)
        return 0;
    // A damaged rate (a frame lasting hours) can take the product past 64 bits: it is formed in
    // 128 bits and a sample beyond any 64-bit position is held at the largest one.
    const __int128 sample = (__int128(frames) * sampleRate * fpsDen + fpsNum / 2) / fpsNum;
    if (sample > __int128(std::numeric_limits<int64_t>::max()))
        return std::numeric_limits<int64_t>::max();
    if (sample < __int128(std::numeric_limits<int64_t>::min()))
        return std::numeric_limits<int64_t>::min();
    return int64_t(sample);
}
