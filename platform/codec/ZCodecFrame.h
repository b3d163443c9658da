#pragma once
// Frames, sound buffers and the small conversions of the video codec layer.
//
// Pixel formats are named by four-character codes whose bytes in memory are the characters in
// order ("BGR3" is 0x33524742); codec and sound-format codes follow the container convention
// with the first character in the most significant byte ("sowt" is 0x736F7774).
//
// A CodecFrame holds one picture with all its planes one after another in one block of memory,
// either its own or memory the caller lends (which must hold byteSize() bytes), so copying
// byteSize() bytes from plane 0 copies the whole picture. Formats and their planes:
//   "I420"  Y (width x height), U, V ((width + 1) / 2 x (height + 1) / 2), full-range samples
//   "YV12"  as I420 with V before U
//   "YUY2"  Y0 U Y1 V, "UYVY"  U Y0 V Y1 (rows of (width + 1) / 2 pairs)
//   "BGRA"  4 bytes per pixel B, G, R, A
//   "BGR3"  3 bytes per pixel B, G, R; "RGB3" R, G, B (rows padded to a multiple of 4 bytes)

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SwsContext;

// Code of a pixel format: the characters' bytes in memory order (little-endian value).
constexpr uint32_t codecPixelCode(const char (&c)[5])
{
    return uint32_t(uint8_t(c[0])) | uint32_t(uint8_t(c[1])) << 8 | uint32_t(uint8_t(c[2])) << 16
           | uint32_t(uint8_t(c[3])) << 24;
}

// Code of a codec or sound format: first character in the most significant byte.
constexpr uint32_t codecTagCode(const char (&c)[5])
{
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8
           | uint32_t(uint8_t(c[3]));
}

// The four characters of a pixel code.
std::string codecPixelCodeText(uint32_t code);

class CodecFrame
{
public:
    static constexpr int kMaxPlanes = 3;

    CodecFrame() = default;
    CodecFrame(const CodecFrame&) = delete;
    CodecFrame& operator=(const CodecFrame&) = delete;

    // Lays the frame out for the format and size, on memory when given (not owned, at least
    // byteSizeFor() bytes), else on a buffer of its own (kept when already large enough).
    // False, and the frame empty, for an unknown format or a size not above 0.
    bool init(uint32_t fourCC, int width, int height, uint8_t* memory = nullptr);
    void clear();

    static bool isKnownFormat(uint32_t fourCC);
    static size_t byteSizeFor(uint32_t fourCC, int width, int height);

    bool isEmpty() const { return m_base == nullptr; }
    bool usesOutsideMemory() const { return m_base != nullptr && m_base != m_own.data(); }
    uint32_t fourCC() const { return m_fourCC; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int planeCount() const { return m_planes; }
    uint8_t* plane(int i) const { return m_plane[i]; }
    int stride(int i) const { return m_stride[i]; }
    int planeHeight(int i) const { return m_planeHeight[i]; }
    size_t byteSize() const { return m_size; }

private:
    std::vector<uint8_t> m_own;
    uint8_t* m_base = nullptr;
    uint32_t m_fourCC = 0;
    int m_width = 0;
    int m_height = 0;
    int m_planes = 0;
    uint8_t* m_plane[kMaxPlanes] = {};
    int m_stride[kMaxPlanes] = {};
    int m_planeHeight[kMaxPlanes] = {};
    size_t m_size = 0;
};

// Converts frames of any CodecFrame format into one target format (the decoders use "BGR3").
// I420 and YV12 are read as full-range samples, YUY2 and UYVY as TV-range ones.
class CodecColorConverter
{
public:
    explicit CodecColorConverter(uint32_t targetFourCC);
    ~CodecColorConverter();
    CodecColorConverter(const CodecColorConverter&) = delete;
    CodecColorConverter& operator=(const CodecColorConverter&) = delete;

    // destination is laid out afresh (on its own memory or, when it already has the target
    // format and size, where it is) and receives the conversion. False for an empty source or a
    // failed conversion; the reason is in errorText().
    bool convert(const CodecFrame& source, CodecFrame& destination);
    const std::string& errorText() const { return m_error; }

private:
    uint32_t m_target;
    SwsContext* m_sws = nullptr;
    std::string m_error;
};

// Interleaved signed 16-bit sound samples of one audio stream. A sample counts all channels
// together; bytesPerSample is the size of one channel's value.
class PcmBuffer
{
public:
    void init(int samples, int channels, int bytesPerSample);
    uint8_t* ptr() { return m_data.data(); }
    const uint8_t* ptr() const { return m_data.data(); }
    int samples() const { return m_samples; }
    int channels() const { return m_channels; }
    int bytesPerSample() const { return m_bytesPerSample; }
    int64_t samplesToBytes(int64_t samples) const { return samples * m_channels * m_bytesPerSample; }
    // Samples of a duration in milliseconds at a rate: ms x rate / 1000, truncated.
    static int64_t ms2samples(int64_t ms, int64_t rate) { return ms * rate / 1000; }

private:
    std::vector<uint8_t> m_data;
    int m_samples = 0;
    int m_channels = 0;
    int m_bytesPerSample = 0;
};

// The sound sample that plays with video frame `frames` at fpsNum / fpsDen frames per second:
// (frames x sampleRate x fpsDen + fpsNum / 2) / fpsNum, held within 64-bit integers; 0 for a
// rate not above 0.
int64_t samplesForFrames(int64_t frames, int64_t fpsNum, int64_t fpsDen, int64_t sampleRate);
