#pragma once
// Writes intermediate-codec MOV files for the decoder tests: frames from the codec's own encoder
// written by the container library's writer, with optional sound tracks.

#include "MovFileWriter.h"
#include "MvqdCodec.h"

#include <QString>

#include <cstring>
#include <random>
#include <vector>

namespace mvqdtest {

using Vexan::MovParserLib::fourCC;
using Vexan::MovParserLib::MovFileWriter;
using Vexan::MovParserLib::SampleBuffer;

// One top-down BGRA picture (width x 4 bytes a row) of seeded noise.
inline std::vector<uint8_t> noisePicture(int width, int height, uint32_t seed)
{
    std::vector<uint8_t> p(size_t(width) * size_t(height) * 4);
    std::mt19937 random(seed);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = (i % 4 == 3) ? 255 : uint8_t(random());
    return p;
}

// The encoded sample of a top-down BGRA picture.
inline std::vector<uint8_t> encodePicture(const std::vector<uint8_t>& topDown, int width, int height)
{
    const size_t row = size_t(width) * 4;
    std::vector<uint8_t> bottomUp(topDown.size());
    for (int y = 0; y < height; ++y)
        std::memcpy(&bottomUp[size_t(y) * row], &topDown[size_t(height - 1 - y) * row], row);
    MVQD_Encoder* encoder = nullptr;
    std::vector<uint8_t> out;
    if (MVQD_OpenEncoder(&encoder, nullptr) != MVQD_OKAY)
        return out;
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (MVQD_PrepareToEncode(encoder, uint32_t(width), uint32_t(height), MVQD_PIXEL_BGRA, 0, 0, 1) == MVQD_OKAY &&
        MVQD_EncodeSample(encoder, bottomUp.data(), row) == MVQD_OKAY &&
        MVQD_GetSampleData(encoder, &data, &size) == MVQD_OKAY)
        out.assign(data, data + size);
    MVQD_CloseEncoder(encoder);
    return out;
}

inline void fillSample(SampleBuffer& buffer, const std::vector<uint8_t>& bytes)
{
    buffer.Init(bytes.size(), nullptr);
    if (!bytes.empty())
        buffer.Write(bytes.data(), bytes.size());
    buffer.Seek(0, 0);
}

struct SoundTrackSpec
{
    uint32_t format;
    uint32_t channels;
    // Samples: for PCM frames of 16-bit samples, each sample carrying its frame number in
    // every channel; packetFrames > 1 writes packets of that many frames.
    uint32_t frames;
    uint32_t packetFrames;
    uint32_t sampleRate = 48000;
};

// A MOV of the given pictures at rate frames per second (duration 1000 at timeScale rate x 1000,
// or frameDuration at that time scale), with its sound tracks; the video codec defaults to the
// intermediate codec.
inline bool writeMvqdMov(const QString& path, int width, int height, const std::vector<std::vector<uint8_t>>& pictures,
                         uint32_t rate, const std::vector<SoundTrackSpec>& tracks = {},
                         uint32_t codec = fourCC('M', 'V', 'Q', 'D'), uint32_t frameDuration = 1000)
{
    MovFileWriter w;
    if (w.Open(path, 0) != 0)
        return false;
    if (w.AddVideoTrack(uint32_t(width), uint32_t(height), frameDuration, rate * 1000, 1, 1, 24, codec, 0, nullptr,
                        nullptr) != 0)
        return false;
    std::vector<uint32_t> index(tracks.size());
    for (size_t i = 0; i < tracks.size(); ++i)
        if (w.AddSoundTrack(&index[i], tracks[i].channels, tracks[i].sampleRate, tracks[i].format, nullptr) != 0)
            return false;
    SampleBuffer s;
    for (const std::vector<uint8_t>& p : pictures) {
        fillSample(s, encodePicture(p, width, height));
        s.syncSample = true;
        if (w.WriteVideoSample(s, 0) != 0)
            return false;
    }
    for (size_t i = 0; i < tracks.size(); ++i) {
        const SoundTrackSpec& t = tracks[i];
        if (t.format == fourCC('m', 'p', '4', 'a')) {
            for (uint32_t k = 0; k < t.frames; ++k) {
                fillSample(s, std::vector<uint8_t>(200, uint8_t(k)));
                if (w.WriteSoundPacket(index[i], s, 1024) != 0)
                    return false;
            }
            continue;
        }
        std::vector<uint8_t> pcm;
        for (uint32_t f = 0; f < t.frames; ++f)
            for (uint32_t c = 0; c < t.channels; ++c) {
                pcm.push_back(uint8_t(f));
                pcm.push_back(uint8_t(f >> 8));
            }
        const uint32_t bytesPerFrame = 2 * t.channels;
        if (t.packetFrames <= 1) {
            fillSample(s, pcm);
            if (w.WriteSoundSamples(index[i], s, t.frames) != 0)
                return false;
        } else {
            for (uint32_t f = 0; f < t.frames; f += t.packetFrames) {
                const uint32_t n = std::min(t.packetFrames, t.frames - f);
                fillSample(s, std::vector<uint8_t>(pcm.begin() + int64_t(f) * bytesPerFrame,
                                                   pcm.begin() + int64_t(f + n) * bytesPerFrame));
                if (w.WriteSoundPacket(index[i], s, n) != 0)
                    return false;
            }
        }
    }
    return w.Close(false, 0.0, 0.0) == 0;
}

} // namespace mvqdtest
