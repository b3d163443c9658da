#pragma once
// A decoder giving numbered frames: every byte of frame n of video v is (n + 16 v) mod 256
// with the byte's position mod 7 added, so frames, videos and byte orders all differ. Frame 0
// is held after construction; each decode moves to the next. A decode of failAt fails and
// reports through the message connector. Counts decodes and frames written into a buffer the
// caller gave.

#include "decode/ZVideoDecoderPipelineInterface.h"
#include "gpu/YuvToRGB.h"

#include <QString>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

namespace fakevideo {

inline int frameBytes(const char* code, int w, int h)
{
    const QString c = QString::fromLatin1(code);
    if (c == "I420" || c == "YV12")
        return w * h * 3 / 2;
    if (c == "YUY2" || c == "YUYV" || c == "UYVY")
        return w * 2 * h;
    if (c == "BGR4" || c == "BGRA" || c == "ARGB")
        return w * 4 * h;
    return w * 3 * h;
}

inline uint8_t frameByte(int frame, int video, size_t k)
{
    return uint8_t((frame + 16 * video + int(k % 7)) & 0xff);
}

class FakeDecoder : public ZVideoDecoderPipelineInterface
{
public:
    // solid: every pixel of frame n has solidColour(n, video) (grey luma with neutral chroma
    // for the YUV codes).
    FakeDecoder(const char* code, int w, int h, int video, bool solid = false)
        : m_code(code), m_w(w), m_h(h), m_video(video), m_solid(solid), m_frame(size_t(frameBytes(code, w, h)))
    {
        fill();
    }

    // R, G, B of a solid frame.
    static std::array<int, 3> solidColour(int n, int video)
    {
        return {(200 - 10 * n - 30 * video) & 0xff, (100 + 5 * n) & 0xff, (40 + 10 * n + 50 * video) & 0xff};
    }
    static int solidLuma(int n, int video) { return (60 + 10 * n + 40 * video) & 0xff; }

    bool open(const QString&, int) override { return true; }
    uint32_t fourCC() override { return ::fourCC(m_code); }
    const char* fourCCString() override { return m_code; }
    int frameCount(int) override { return 1000; }
    int frameByteSize() override { return int(m_frame.size()); }
    int width() override { return m_w; }
    int height() override { return m_h; }
    double frameRate(int) override { return 25; }
    int pal(int) override { return 0; }
    int decodeNextFrame(int) override
    {
        ++current;
        decodes.fetch_add(1);
        fill();
        if (external) {
            std::memcpy(external, m_frame.data(), m_frame.size());
            intoBuffer.fetch_add(1);
        }
        if (current == failAt) {
            messageConnector()->error(QStringLiteral("frame %1 of video %2 cannot be decoded").arg(current).arg(m_video));
            return 1;
        }
        return 0;
    }
    int decodeFrame(int, int) override { return 0; }
    ZImage readFrame(int, int) override { return ZImage(); }
    void getFrameRGB(ZImage&) override {}
    void setFrameBuffer(uint8_t* memory) override { external = memory; }
    void copyFrame(void* destination) override { std::memcpy(destination, m_frame.data(), m_frame.size()); }
    const uint8_t* frameData() override { return m_frame.data(); }

    // Back at frame 0, nothing decoded.
    void rewind()
    {
        current = 0;
        decodes = 0;
        intoBuffer = 0;
        fill();
    }

    // The bytes of frame n of this video.
    std::vector<uint8_t> expected(int n) const
    {
        std::vector<uint8_t> b(m_frame.size());
        for (size_t k = 0; k < b.size(); ++k)
            b[k] = frameByte(n, m_video, k);
        return b;
    }

    std::atomic<int> decodes{0};
    std::atomic<int> intoBuffer{0};
    int current = 0;
    int failAt = -1;
    uint8_t* external = nullptr;

private:
    void fill()
    {
        if (!m_solid) {
            for (size_t k = 0; k < m_frame.size(); ++k)
                m_frame[k] = frameByte(current, m_video, k);
            return;
        }
        const QString c = QString::fromLatin1(m_code);
        const auto rgb = solidColour(current, m_video);
        const uint8_t y = uint8_t(solidLuma(current, m_video));
        if (c == "I420" || c == "YV12") {
            std::fill(m_frame.begin(), m_frame.begin() + m_w * m_h, y);
            std::fill(m_frame.begin() + m_w * m_h, m_frame.end(), uint8_t(128));
        } else if (c == "UYVY") {
            for (size_t k = 0; k < m_frame.size(); ++k)
                m_frame[k] = k % 2 ? y : uint8_t(128);
        } else if (c == "BGRA") {
            for (size_t k = 0; k + 3 < m_frame.size(); k += 4) {
                m_frame[k] = uint8_t(rgb[2]);
                m_frame[k + 1] = uint8_t(rgb[1]);
                m_frame[k + 2] = uint8_t(rgb[0]);
                m_frame[k + 3] = 255;
            }
        }
    }

    const char* m_code;
    int m_w, m_h, m_video;
    bool m_solid;
    std::vector<uint8_t> m_frame;
};

} // namespace fakevideo

#include "encode/ZVideoEncoderPipelineInterface.h"

#include <mutex>

namespace fakevideo {

// Records every frame it is given (raw rows of the announced layout, or pictures); the write
// of frame failAt fails with a message.
class RecordingEncoder : public ZVideoEncoderPipelineInterface
{
public:
    RecordingEncoder(int format, int w, int h) : m_format(format), m_w(w), m_h(h) {}

    bool open(const QString&, int&, int&, float&, int, int, ZAudioTranscoder*, VideoOutputRules,
              SphericalMetadataSettings*) override
    {
        return true;
    }
    void close() override {}
    bool writeImage(const ZImage& image) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        images.push_back(image);
        return write();
    }
    bool writeRawFrame(const uint8_t* data) override
    {
        const int row = m_format == 1 ? m_w * 4 : (m_w * 3 + 3) / 4 * 4;
        std::lock_guard<std::mutex> lock(m_mutex);
        frames.emplace_back(data, data + size_t(row) * m_h);
        return write();
    }
    int rawFrameFormat() override { return m_format; }
    bool writeTimeCode(const StartTimeCode*) override { return false; }

    std::vector<std::vector<uint8_t>> frames;
    std::vector<ZImage> images;
    int failAt = -1;

private:
    bool write()
    {
        const int n = int(frames.size() + images.size()) - 1;
        if (n == failAt) {
            messageConnector()->error(QStringLiteral("the disk is full"));
            return false;
        }
        return true;
    }

    std::mutex m_mutex;
    int m_format, m_w, m_h;
};

} // namespace fakevideo
