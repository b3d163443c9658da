// Audio synchronisation: the settings record, the mono mix, the FFT correlation against a direct
// sum, and whole runs over fake sound pipelines and over clips made by ffmpeg.

#include "decode/AudioSync.h"
#include "decode/ZVideoDecoderPipeline.h"
#include "decode/ZVideoSyncDatas.h"

#include "KernelSettingsWriter.h"
#include "ZCodecFrame.h"
#include "ZVideo/tests/FfmpegClips.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Keeps what saveSettings writes in call order, so that a test can check the keys and the QVariant
// types as well as the values.
class RecordingWriter : public KernelSettingsWriter
{
public:
    void setValue(const QString& key, const QVariant& value) override { entries.append({key, value}); }
    QList<QPair<QString, QVariant>> entries;
};

// Sound held in memory (interleaved values of `channels` channels) delivered in blocks of at
// most 3000 sample frames, little-endian with the given width.
class FakeSoundPipeline : public ZVideoDecoderPipelineInterface
{
public:
    // The body gives the empty buffer its channel count and width, so a caller can see the sample
    // format before the first readAudio. The 3-byte case needs this: it must be refused without a
    // read.
    FakeSoundPipeline(std::vector<int32_t> samples, int channels, int bytes, int rate)
        : data(std::move(samples)), channels(channels), bytes(bytes), rate(rate)
    {
        pcm.init(0, channels, bytes);
    }

    bool open(const QString&, int) override { return true; }
    uint32_t fourCC() override { return 0; }
    const char* fourCCString() override { return ""; }
    int frameCount(int) override { return 100; }
    int frameByteSize() override { return 0; }
    int width() override { return 64; }
    int height() override { return 32; }
    double frameRate(int) override { return 30.0; }
    int pal(int) override { return 0; }
    int decodeNextFrame(int) override { return 1; }
    int decodeFrame(int, int) override { return 1; }
    ZImage readFrame(int, int) override { return ZImage(); }
    void getFrameRGB(ZImage&) override {}
    void setFrameBuffer(uint8_t*) override {}
    void copyFrame(void*) override {}
    const uint8_t* frameData() override { return nullptr; }

    bool hasAudio() override { return audio; }
    int audioSampleRate(int) override { return rate; }
    // Positions count sample frames, not milliseconds or interleaved values. They are logged to
    // show where a window began; reading then only advances the cursor.
    void setAudioPosition(int64_t position, int) override
    {
        positions.push_back(position);
        cursor = position;
    }
    // Returns the number of frames delivered, which may be less than asked for, so a caller has to
    // loop: a window of 40000 frames takes 13 full blocks and one of 1000. With the cursor at or
    // past the end the result is 0.
    int readAudio(int count, int) override
    {
        ++reads;
        const int64_t frames = int64_t(data.size()) / channels;
        const int64_t n = std::max<int64_t>(0, std::min<int64_t>({int64_t(count), 3000, frames - cursor}));
        pcm.init(int(n), channels, bytes);
        uint8_t* out = pcm.ptr();
        for (int64_t f = 0; f < n; ++f)
            for (int c = 0; c < channels; ++c) {
                // The conversion to uint32_t keeps the two's complement bits, and the shifts then
                // give the low byte first: -2 at 2 bytes becomes FE FF. The width must not exceed
                // 4, as a shift by 32 is undefined.
                const uint32_t v = uint32_t(data[std::size_t((cursor + f) * channels + c)]);
                for (int b = 0; b < bytes; ++b)
                    *out++ = uint8_t(v >> (8 * b));
            }
        cursor += n;
        return int(n);
    }
    // The same buffer is handed out each time and overwritten by the next read, so a block must be
    // used up before another is asked for.
    PcmBuffer* audioBuffer(int) override { return withBuffer ? &pcm : nullptr; }

    std::vector<int32_t> data;
    int channels, bytes, rate;
    bool audio = true;
    bool withBuffer = true;
    PcmBuffer pcm;
    int64_t cursor = 0;
    std::vector<int64_t> positions;
    int reads = 0;
};

// Noise bursts of random lengths and loudness at random places, `seconds` long at the rate.
std::vector<double> bursts(int rate, double seconds, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const std::size_t n = std::size_t(rate * seconds);
    std::vector<double> out(n, 0.0);
    std::size_t t = 0;
    while (t < n) {
        // At 8000 Hz a gap is 800 to 4800 samples and a burst 400 to 2800. The irregular spacing
        // keeps a wrong lag from lining up all the bursts, as a regular one could. The gap is
        // never 0, so t grows and the loop ends.
        const std::size_t gap = std::size_t(rate * (0.1 + 0.5 * u(rng)));
        const std::size_t length = std::size_t(rate * (0.05 + 0.3 * u(rng)));
        const double loud = 0.2 + 0.8 * u(rng);
        t += gap;
        for (std::size_t k = t; k < std::min(n, t + length); ++k)
            out[k] = loud * noise(rng) * 0.25;
        t += length;
    }
    return out;
}

// The signal delayed by `delay` samples, as integers of the width (full scale 1.0), on every
// channel.
std::vector<int32_t> pcmOf(const std::vector<double>& signal, std::size_t delay, int channels, int bytes)
{
    // The scale is the largest positive value of the width and the clamp comes before it, so 1.0
    // at 4 bytes gives 2147483647, which still fits int32_t. Noise peaks beyond full scale are
    // clipped, not wrapped.
    const double scale = bytes == 1 ? 127.0 : bytes == 2 ? 32767.0 : 2147483647.0;
    // The delay is added as zeros in front and nothing is cut at the end: 48000 samples delayed by
    // 4000 give 52000 frames.
    std::vector<int32_t> out((signal.size() + delay) * std::size_t(channels), 0);
    for (std::size_t k = 0; k < signal.size(); ++k)
        for (int c = 0; c < channels; ++c)
            out[(k + delay) * std::size_t(channels) + std::size_t(c)] =
                int32_t(std::lround(std::clamp(signal[k], -1.0, 1.0) * scale));
    return out;
}

// At 8 kHz with searchDuration 2000 ms (S = 16000) and matchDuration 1000 ms (M = 8000):
// W = 40000, H = 20000.
bool runShort(std::vector<ZVideoDecoderPipelineInterface*> pipelines, int position, QList<int>& offsets,
              int search = 2000)
{
    // The constructor copies the process-wide settings, so both durations are set here to make the
    // result independent of them. The offsets are input and output, in milliseconds; the return
    // value tells whether the result is reliable.
    AudioSync sync;
    sync.searchDuration = search;
    sync.matchDuration = 1000;
    sync.pipelines = std::move(pipelines);
    return sync.synchronize(position, offsets);
}

} // namespace

TEST(SyncSettings, DefaultsReadAndSave)
{
    ZVideoSyncDatas d;
    EXPECT_EQ(d.searchDuration, 15000);
    EXPECT_EQ(d.matchDuration, 3000);
    d.searchDuration = 1;
    d.matchDuration = 2;
    d.loadFromHash({});
    EXPECT_EQ(d.searchDuration, 15000);
    EXPECT_EQ(d.matchDuration, 3000);
    // A read starts from the defaults, not from the current values.
    d.matchDuration = 9;
    d.loadFromHash({{"video/audioSync/searchDuration", QVariant(QStringLiteral("4000"))}});
    EXPECT_EQ(d.searchDuration, 4000);
    EXPECT_EQ(d.matchDuration, 3000);

    RecordingWriter writer;
    d.saveSettings(writer);
    ASSERT_EQ(writer.entries.size(), 2);
    EXPECT_EQ(writer.entries[0].first, QStringLiteral("video/audioSync/searchDuration"));
    EXPECT_EQ(writer.entries[1].first, QStringLiteral("video/audioSync/matchDuration"));
    EXPECT_EQ(writer.entries[0].second.userType(), int(QMetaType::Int));
    EXPECT_EQ(writer.entries[1].second.userType(), int(QMetaType::Int));
    EXPECT_EQ(writer.entries[0].second.toInt(), 4000);

    // Every engine copies the process-wide record.
    globalAudioSyncSettings.searchDuration = 1234;
    // EXPECT lets the test go on after a failure, so the reset below is still reached. The clip
    // test needs that reset, because it runs with the durations copied from this record.
    EXPECT_EQ(AudioSync().searchDuration, 1234);
    globalAudioSyncSettings = ZVideoSyncDatas();
}

TEST(AudioSyncSignals, WidthsMixAlikeAndEnvelope)
{
    // Stereo frames (a, b) at 1, 2 and 4 bytes: the mono mix scales exactly with the width.
    const int values[6] = {-128, 127, 5, -3, 0, -1};
    // The frames are (-128, 127), (5, -3) and (0, -1), so the mix is -0.5, 1 and -0.5 at one byte,
    // 256 times that at two and 16777216 times that at four. These are exact in float, so the
    // check can ask for equality.
    std::vector<float> mono[3];
    const int widths[3] = {1, 2, 4};
    for (int w = 0; w < 3; ++w) {
        std::vector<uint8_t> raw;
        // The product is formed in 64 bits, and -128 lands on the lowest value of each width,
        // -2147483648 at four bytes. One-byte samples are signed: -128 is stored as 80 hex.
        const int64_t scale = int64_t(1) << (8 * (widths[w] - 1));
        for (int v : values) {
            const uint32_t x = uint32_t(int32_t(int64_t(v) * scale));
            for (int b = 0; b < widths[w]; ++b)
                raw.push_back(uint8_t(x >> (8 * b)));
        }
        mono[w].resize(3);
        AudioSync::mixToMono(raw.data(), 3, 2, widths[w], mono[w].data());
        for (int f = 0; f < 3; ++f)
            EXPECT_EQ(mono[w][std::size_t(f)], float(double(values[2 * f] + values[2 * f + 1]) * double(scale) / 2.0));
    }

    // The envelope: 20-sample box sums of |x| divided by 10.
    std::vector<float> x(50, 0.0f), e(50);
    x[25] = -3.0f;
    AudioSync::computeEnvelope(x.data(), e.data(), 50, 10);
    // The box at d covers samples d - 9 to d + 10, so it holds sample 25 from d = 15 (6 to 25) up
    // to d = 34 (25 to 44). There the value is |-3| / 10 = 0.3; elsewhere it must be exactly 0, so
    // a running sum may leave no residue.
    for (int d = 0; d < 50; ++d)
        EXPECT_EQ(e[std::size_t(d)], d >= 15 && d <= 34 ? 0.3f : 0.0f) << d;
}

TEST(AudioSyncSignals, FftCorrelationMatchesTheDirectSum)
{
    // W = 800 + 2 * 1600 = 4000 samples. Lag d is stored at index S + d, so index 1600 means no
    // shift.
    const int64_t S = 1600, M = 800, W = M + 2 * S;
    std::mt19937 rng(3);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<std::vector<float>> env(3, std::vector<float>(std::size_t(W)));
    for (auto& e : env)
        for (auto& v : e)
            v = g(rng);
    // Clip 1 holds clip 0 moved by 123 samples, clip 2 by -400, each with its own noise.
    for (int64_t m = 0; m < W; ++m) {
        if (m + 123 < W)
            env[1][std::size_t(m + 123)] += 3.0f * env[0][std::size_t(m)];
        if (m - 400 >= 0)
            env[2][std::size_t(m - 400)] += 3.0f * env[0][std::size_t(m)];
    }
    std::vector<int> best;
    std::vector<std::vector<float>> fft;
    // The result for the ordered pair (i, j) is at i * 3 + j, so best[1] compares clip 0 with clip
    // 1 and best[5] clip 1 with clip 2.
    AudioSync::correlateEnvelopes(env, {false, false, false}, S, M, best, &fft);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            std::vector<float> direct;
            AudioSync::correlateDirect(env[std::size_t(i)], env[std::size_t(j)], int(S), direct);
            AudioSync::normalizeCorrelation(direct.data(), int(2 * S), int(M + S));
            const int k = AudioSync::firstMaximum(direct);
            EXPECT_EQ(best[std::size_t(i * 3 + j)], k) << i << " " << j;
            // The tolerance follows the largest magnitude of the pair, because FFT rounding errors
            // spread over all lags and do not shrink where the correlation itself is near 0.
            float top = 0.0f;
            for (float v : direct)
                top = std::max(top, std::fabs(v));
            const std::vector<float>& f = fft[std::size_t(i * 3 + j)];
            for (std::size_t q = 0; q < direct.size(); ++q)
                ASSERT_LE(std::fabs(f[q] - direct[q]), 1e-5f * top) << i << " " << j << " lag " << q;
        }
    EXPECT_EQ(best[1] - S, 123);
    EXPECT_EQ(best[2] - S, -400);

    // A built tie: lags -t and t - 1 share the divisor W - t; the lower lag wins.
    const int64_t p = 2000, t = 700;
    // The pulse at 2000 meets pulses at 1300 and 2699, which are lags -700 and 699. Both products
    // are 1 and both divisors 4000 - 700 = 3300, so only the rule for ties can decide.
    std::vector<std::vector<float>> tie(2, std::vector<float>(std::size_t(W), 0.0f));
    tie[0][std::size_t(p)] = 1.0f;
    tie[1][std::size_t(p - t)] = 1.0f;
    tie[1][std::size_t(p + t - 1)] = 1.0f;
    AudioSync::correlateEnvelopes(tie, {false, false}, S, M, best, nullptr);
    // Index 1600 - 700 = 900, not 1600 + 699 = 2299; rounding in the FFT must not tip the choice.
    EXPECT_EQ(best[1], int(S - t));
}

TEST(AudioSyncRun, DelaysAndEarlyFailures)
{
    const int rate = 8000;
    // 6 s at 8000 Hz are 48000 samples. At position 3000 the window runs from 24000 - 20000 = 4000
    // to 44000, so it lies wholly inside the sound and no read comes up short.
    const std::vector<double> sound = bursts(rate, 6.0, 11);
    // Clip 1 is clip 0 half a second later.
    FakeSoundPipeline a(pcmOf(sound, 0, 1, 2), 1, 2, rate), b(pcmOf(sound, 4000, 1, 2), 1, 2, rate);
    {
        QList<int> offsets{0, 0};
        EXPECT_TRUE(runShort({&a, &b}, 3000, offsets));
        EXPECT_EQ(offsets, (QList<int>{0, 500}));
    }
    // Identical clips, and a single clip: unchanged, reliable.
    {
        FakeSoundPipeline c(pcmOf(sound, 0, 1, 2), 1, 2, rate);
        QList<int> offsets{40, 40};
        EXPECT_TRUE(runShort({&a, &c}, 3000, offsets));
        EXPECT_EQ(offsets, (QList<int>{40, 40}));
        offsets = {-70};
        EXPECT_TRUE(runShort({&a}, 3000, offsets));
        EXPECT_EQ(offsets, QList<int>{-70});
    }
    // Mono beside stereo, and widths of 1 and 4 bytes: the same answer.
    {
        FakeSoundPipeline stereo(pcmOf(sound, 4000, 2, 2), 2, 2, rate);
        // Full scale differs by a factor of about 16 million between 1 and 4 bytes, and the lag
        // found must not depend on it. Both stereo channels hold the same values, so their mix
        // equals the mono sound.
        FakeSoundPipeline narrow(pcmOf(sound, 0, 1, 1), 1, 1, rate), wide(pcmOf(sound, 4000, 2, 4), 2, 4, rate);
        for (auto pair : {std::make_pair(&a, &stereo), std::make_pair(&narrow, &wide)}) {
            QList<int> offsets{0, 0};
            EXPECT_TRUE(runShort({pair.first, pair.second}, 3000, offsets));
            EXPECT_EQ(offsets, (QList<int>{0, 500}));
        }
    }
    // Position 0 with offsets 0: both windows start at sample 0 (the centre becomes H).
    {
        // The runs above logged positions too. After clearing, a list of one entry also shows that
        // a run sets the position once and then reads on from there.
        a.positions.clear();
        b.positions.clear();
        QList<int> offsets{0, 0};
        runShort({&a, &b}, 0, offsets);
        EXPECT_EQ(a.positions, std::vector<int64_t>{0});
        EXPECT_EQ(b.positions, std::vector<int64_t>{0});
        // Offsets move the windows: clip 1 at +250 ms starts 2000 samples later.
        offsets = {0, 250};
        a.positions.clear();
        b.positions.clear();
        runShort({&a, &b}, 3000, offsets);
        // 3000 ms is sample 24000 and half a window is 20000, so clip 0 starts at 4000. The 250 ms
        // of clip 1 are 2000 samples, so it starts at 6000.
        EXPECT_EQ(a.positions, std::vector<int64_t>{24000 - 20000});
        EXPECT_EQ(b.positions, std::vector<int64_t>{24000 - 20000 + 2000});
    }
    // Early failures leave the offsets and read nothing.
    {
        FakeSoundPipeline mute(pcmOf(sound, 0, 1, 2), 1, 2, rate), noBuffer(pcmOf(sound, 0, 1, 2), 1, 2, rate),
            other(pcmOf(sound, 0, 1, 2), 1, 2, 44100), odd(pcmOf(sound, 0, 1, 2), 1, 3, rate);
        mute.audio = false;
        noBuffer.withBuffer = false;
        struct Case
        {
            const char* name;
            std::vector<ZVideoDecoderPipelineInterface*> pipelines;
            int search;
        };
        // Each case breaks one condition and keeps the others valid, so the refusal can be put
        // down to that one. The missing buffer is tried in both places.
        const Case cases[] = {{"no clip", {}, 2000},
                              {"missing pipeline", {&a, nullptr}, 2000},
                              {"no sound", {&a, &mute}, 2000},
                              {"no buffer", {&noBuffer, &a}, 2000},
                              {"no buffer second", {&a, &noBuffer}, 2000},
                              {"other rate", {&a, &other}, 2000},
                              {"3-byte samples", {&a, &odd}, 2000},
                              {"empty search", {&a, &b}, 0}};
        for (const Case& c : cases) {
            const int readsBefore = a.reads + b.reads;
            QList<int> offsets{10, 20};
            EXPECT_FALSE(runShort(c.pipelines, 3000, offsets, c.search)) << c.name;
            EXPECT_EQ(offsets, (QList<int>{10, 20})) << c.name;
            EXPECT_EQ(a.reads + b.reads, readsBefore) << c.name;
        }
    }
    // A silent clip takes no part and keeps its offset; the run is not reliable.
    {
        // The offset of 77 ms moves this window by 616 samples, to 4616 up to 44616, which 60000
        // frames still cover. The clip is thus left out for its silence and not for being short,
        // while clips 0 and 2 are still matched with each other.
        FakeSoundPipeline silent(std::vector<int32_t>(60000, 0), 1, 2, rate);
        QList<int> offsets{0, 77, 0};
        EXPECT_FALSE(runShort({&a, &silent, &b}, 3000, offsets));
        EXPECT_EQ(offsets, (QList<int>{0, 77, 500}));
    }
}

TEST(AudioSyncClips, NoiseBurstsDelayedByHalfASecond)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The seed gives the files made from this source the same noise. The gate opens each time t *
    // t passes a multiple of 2.9, so bursts begin at 0, 1.70, 2.41 and 2.95 s, ever closer
    // together, and no wrong lag lines them all up. eval=frame is needed because volume evaluates
    // its expression only once by default.
    const QString noise = QStringLiteral(
        "anoisesrc=d=20:c=pink:r=48000:a=0.6:seed=7,"
        "volume='if(lt(mod(t*t\\,2.9)\\,0.35)\\,1\\,0.03)':eval=frame");
    const QString video = QStringLiteral("testsrc=size=64x32:rate=30:duration=20");
    const QString mp4 = dir.filePath("a.mp4"), mov = dir.filePath("b.mov"), silent = dir.filePath("c.mov"),
                  muteVideo = dir.filePath("d.mp4"), other = dir.filePath("e.mov"), stereo = dir.filePath("f.mov");
    ASSERT_TRUE(zclips::runFfmpeg({"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", noise, "-c:v", "libx264",
                                   "-c:a", "aac", "-b:a", "192k", "-shortest", mp4}));
    ASSERT_TRUE(zclips::runFfmpeg({"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", noise + ",adelay=500", "-c:v",
                                   "libx264", "-c:a", "pcm_s16le", "-t", "20", mov}));
    ASSERT_TRUE(zclips::runFfmpeg({"-f", "lavfi", "-i", video, "-f", "lavfi", "-i",
                                   "anullsrc=r=48000:cl=mono", "-c:v", "libx264", "-c:a", "pcm_s16le", "-t", "20", silent}));
    ASSERT_TRUE(zclips::runFfmpeg({"-f", "lavfi", "-i", video, "-c:v", "libx264", muteVideo}));
    ASSERT_TRUE(zclips::runFfmpeg({"-f", "lavfi", "-i", video, "-f", "lavfi", "-i",
                                   QStringLiteral("anoisesrc=d=20:c=pink:r=44100:a=0.6:seed=7"), "-c:v", "libx264",
                                   "-c:a", "pcm_s16le", "-t", "20", other}));
    ASSERT_TRUE(zclips::runFfmpeg({"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", noise + ",adelay=500,pan=stereo|c0=c0|c1=c0",
                                   "-c:v", "libx264", "-c:a", "pcm_s16le", "-t", "20", stereo}));

    // The default durations stay in place here: 3 s to match and 15 s to either side make a window
    // of 33 s, more than the 20 s clips can fill.
    auto run = [&](const QStringList& files, QList<int>& offsets, int position) {
        // The pipelines live on the heap, so the raw pointers given to sync stay valid while this
        // vector grows. Being declared before sync, the vector also outlives it.
        std::vector<std::unique_ptr<ZVideoDecoderPipeline>> open;
        AudioSync sync;
        for (const QString& f : files) {
            open.emplace_back(new ZVideoDecoderPipeline);
            // ASSERT would not compile here: it returns without a value, and this lambda returns
            // bool.
            EXPECT_TRUE(open.back()->open(f, 0)) << f.toStdString();
            sync.pipelines.push_back(open.back().get());
        }
        return sync.synchronize(position, offsets);
    };
    QList<int> offsets{0, 0};
    EXPECT_TRUE(run({mp4, mov}, offsets, 10000));
    ASSERT_EQ(offsets.size(), 2);
    EXPECT_EQ(offsets[0], 0);
    // 33 ms is just under one picture at 30 a second. AAC alters the sound, so no exact match is
    // asked for, unlike with the sound held in memory.
    EXPECT_NEAR(offsets[1], 500, 33);
    // Mono (AAC in MP4) beside stereo.
    offsets = {0, 0};
    EXPECT_TRUE(run({mp4, stereo}, offsets, 10000));
    EXPECT_NEAR(offsets.value(1), 500, 33);
    // Position 0: the windows start at the clips' beginnings.
    offsets = {0, 0};
    EXPECT_TRUE(run({mp4, mov}, offsets, 0));
    EXPECT_NEAR(offsets.value(1), 500, 33);
    // Identical clips.
    offsets = {0, 0};
    EXPECT_TRUE(run({mov, mov}, offsets, 10000));
    EXPECT_EQ(offsets, (QList<int>{0, 0}));
    // A silent second clip keeps its offset; not reliable.
    offsets = {0, 120};
    EXPECT_FALSE(run({mp4, silent}, offsets, 10000));
    EXPECT_EQ(offsets, (QList<int>{0, 120}));
    // No sound, another sample rate: refused.
    offsets = {5, 6};
    EXPECT_FALSE(run({mp4, muteVideo}, offsets, 10000));
    EXPECT_EQ(offsets, (QList<int>{5, 6}));
    // A refused run leaves the list alone, so this one starts from 5 and 6 again.
    EXPECT_FALSE(run({mp4, other}, offsets, 10000));
    EXPECT_EQ(offsets, (QList<int>{5, 6}));
}
