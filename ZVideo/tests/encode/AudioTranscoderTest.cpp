// The audio transcoder: one output per source stream with its channels copied, the samples due
// per frame at each output's own rate, the reuse of a decoder's group, short and failed reads.

#include "encode/ZAudioTranscoder.h"

#include "decode/ZVideoDecoderPipelineInterface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Two audio streams: 48 kHz stereo and 44.1 kHz mono, 16-bit. Sample frame f of stream s holds
// the value 1000 x s + 10 x c + f mod 7 in channel c. readAudio delivers at most `limit` frames,
// or fails with -1 when `fail` is set.
class TwoStreamDecoder : public ZVideoDecoderPipelineInterface
{
public:
    bool open(const QString&, int) override { return true; }
    uint32_t fourCC() override { return 0; }
    const char* fourCCString() override { return ""; }
    int frameCount(int) override { return 0; }
    int frameByteSize() override { return 0; }
    int width() override { return 0; }
    int height() override { return 0; }
    double frameRate(int) override { return 30000.0 / 1001.0; }
    int pal(int) override { return 0; }
    int decodeNextFrame(int) override { return 1; }
    int decodeFrame(int, int) override { return 1; }
    ZImage readFrame(int, int) override { return ZImage(); }
    void getFrameRGB(ZImage&) override {}
    void setFrameBuffer(uint8_t*) override {}
    void copyFrame(void*) override {}
    const uint8_t* frameData() override { return nullptr; }

    int audioStreamCount() override { return audio ? 2 : 0; }
    bool hasAudio() override { return audio; }
    uint32_t audioFourCC(int) override { return 0x736F7774; }
    int audioSampleRate(int s) override { return s == 0 ? 48000 : 44100; }
    int audioChannels(int s) override { return s == 0 ? 2 : 1; }
    int audioBitsPerSample(int) override { return 16; }
    int audioBytesPerSample(int) override { return 2; }
    int readAudio(int count, int s) override
    {
        requested[s].push_back(count);
        if (fail)
            return -1;
        const int n = std::min(count, limit);
        PcmBuffer& b = pcm[s];
        b.init(n, audioChannels(s), 2);
        for (int f = 0; f < n; ++f)
            for (int c = 0; c < audioChannels(s); ++c) {
                const int16_t v = int16_t(1000 * s + 10 * c + (position[s] + f) % 7);
                std::memcpy(b.ptr() + (f * audioChannels(s) + c) * 2, &v, 2);
            }
        position[s] += n;
        return n;
    }
    PcmBuffer* audioBuffer(int s) override { return &pcm[s]; }

    bool audio = true;
    bool fail = false;
    int limit = 1 << 30;
    PcmBuffer pcm[2];
    int64_t position[2] = {0, 0};
    std::vector<int> requested[2];
};

int16_t valueAt(const AudioOutputStream& out, int frame, int channel)
{
    int16_t v = 0;
    std::memcpy(&v, out.pcm.ptr() + (frame * out.channels + channel) * 2, 2);
    return v;
}

} // namespace

TEST(AudioTranscoder, EachStreamItsOwnOutputAndItsOwnCountsPerFrame)
{
    TwoStreamDecoder decoder;
    ZAudioTranscoder t;
    EXPECT_FALSE(t.hasSources());
    t.addSource(&decoder);
    ASSERT_TRUE(t.hasSources());
    ASSERT_EQ(t.outputCount(), 2);
    EXPECT_EQ(t.output(0).sampleRate, 48000);
    EXPECT_EQ(t.output(0).channels, 2);
    EXPECT_EQ(t.output(1).sampleRate, 44100);
    EXPECT_EQ(t.output(1).channels, 1);

    const int64_t num = 30000, den = 1001;
    int64_t total[2] = {0, 0};
    for (int frame = 1; frame <= 1000; ++frame) {
        t.fillForFrames(frame, num, den);
        for (int i = 0; i < 2; ++i) {
            const AudioOutputStream& out = t.output(i);
            const int64_t due = samplesForFrames(frame, 30000, 1001, out.sampleRate) - samplesForFrames(frame - 1, 30000, 1001, out.sampleRate);
            ASSERT_EQ(out.pcm.samples(), due) << frame << " " << i;
            total[i] += out.pcm.samples();
            // The channels come through in place, each stream from its own source.
            ASSERT_EQ(valueAt(out, 0, out.channels - 1), int16_t(1000 * i + 10 * (out.channels - 1) + (total[i] - due) % 7));
        }
    }
    // 1000 frames of 1001 / 30000 s: 33.366... s at each rate.
    EXPECT_EQ(total[0], 1601600);
    EXPECT_EQ(total[1], 1471470);
    EXPECT_EQ(t.output(0).samplesDelivered, total[0]);
    EXPECT_EQ(t.output(1).samplesDelivered, total[1]);
    // Each stream was asked for its own count, not the first output's.
    EXPECT_EQ(decoder.requested[0].back(), 1602);
    EXPECT_EQ(decoder.requested[1].back(), samplesForFrames(1000, 30000, 1001, 44100) - samplesForFrames(999, 30000, 1001, 44100));
}

TEST(AudioTranscoder, ReuseOfADecodersGroup)
{
    struct Case
    {
        const char* name;
        std::vector<int> order; // decoder per addSource: 0, 1 (another two-stream decoder), 2 (no audio)
        int groups, outputs;
    };
    const Case cases[] = {
        {"once", {0}, 1, 2},
        {"twice in a row", {0, 0}, 1, 4},
        {"after another", {0, 1, 0}, 3, 6},
        {"without audio", {2}, 0, 0},
        {"null and silent ones add nothing", {2, 0, 2}, 1, 2},
    };
    for (const Case& c : cases) {
        TwoStreamDecoder a, b, silent;
        silent.audio = false;
        ZVideoDecoderPipelineInterface* decoders[] = {&a, &b, &silent};
        ZAudioTranscoder t;
        t.addSource(nullptr);
        for (int d : c.order)
            t.addSource(decoders[d]);
        EXPECT_EQ(t.groupCount(), c.groups) << c.name;
        EXPECT_EQ(t.outputCount(), c.outputs) << c.name;
        EXPECT_EQ(t.hasSources(), c.groups > 0) << c.name;
    }
}

TEST(AudioTranscoder, ShortAndFailedReadsLeaveSilenceAndStillAdvance)
{
    TwoStreamDecoder decoder;
    ZAudioTranscoder t;
    t.addSource(&decoder);
    decoder.limit = 100;
    t.fillSamples(1000);
    for (int i = 0; i < 2; ++i) {
        const AudioOutputStream& out = t.output(i);
        ASSERT_EQ(out.pcm.samples(), 1000);
        EXPECT_EQ(out.samplesDelivered, 1000);
        EXPECT_EQ(valueAt(out, 99, 0), int16_t(1000 * i + 99 % 7));
        for (int f = 100; f < 1000; ++f)
            for (int c = 0; c < out.channels; ++c)
                ASSERT_EQ(valueAt(out, f, c), 0) << f;
    }
    // A failing source stops the fill at once: the second stream is not read at all.
    decoder.fail = true;
    decoder.requested[0].clear();
    decoder.requested[1].clear();
    t.fillSamples(500);
    EXPECT_EQ(decoder.requested[0].size(), 1u);
    EXPECT_TRUE(decoder.requested[1].empty());
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(t.output(i).pcm.samples(), 500);
        EXPECT_EQ(t.output(i).samplesDelivered, 1500);
        EXPECT_EQ(valueAt(t.output(i), 0, 0), 0);
    }
}
