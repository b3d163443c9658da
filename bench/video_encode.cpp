// Video encoding beside the ffmpeg command-line tool on the same pictures and sound: 300 BGR
// frames of 3840 x 1920 at 30 fps with 48 kHz stereo sound, H.264 at 24 Mbit/s (preset medium;
// ffmpeg at libx264's own thread count, ours at the 15 slices this picture size gives) with
// AAC, once through the H.264 writer of our own MOV files beside `ffmpeg -f rawvideo -pix_fmt bgr24 ... -c:v libx264 -b:v 24M`, once
// through the codec layer's container encoder beside the same command with
// `-movflags +faststart`, and once through the intermediate codec into a QuickTime file beside
// `-c:v ffv1` with PCM sound. Ten distinct pictures repeat (ffmpeg reads them with -stream_loop).
// The counters give ffmpeg's time and the ratio of ffmpeg's time to ours. Files go below
// TMPDIR (else /tmp).

#include "encode/H264MovSettings.h"
#include "encode/VideoOutputRules.h"
#include "decode/ZVideoDecoderPipelineInterface.h"
#include "ZVideo/tests/SoundOnlyDecoder.h"
#include "encode/ZAudioTranscoder.h"
#include "encode/ZVideoEncoderPipeline.h"
#include "ZVideo.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int W = 3840, H = 1920, Frames = 300, Distinct = 10, Rate = 48000;

// The prepared sound, frame after frame.
class ToneSource : public SoundOnlyDecoder
{
public:
    const std::vector<int16_t>* sound = nullptr;

protected:
    void fill(int16_t* s, int count) override
    {
        std::memcpy(s, sound->data() + 2 * position, size_t(count) * 4);
    }
};

struct Material
{
    Material()
    {
        const char* tmp = std::getenv("TMPDIR");
        dir.reset(new QTemporaryDir(QString::fromLocal8Bit(tmp && *tmp ? tmp : "/tmp") + "/zevra-bench-encode-XXXXXX"));
        const int stride = (W * 3 + 3) & ~3;
        pictures.resize(Distinct);
        QFile raw(dir->filePath("frames.bgr"));
        raw.open(QIODevice::WriteOnly);
        uint32_t seed = 12345;
        for (int n = 0; n < Distinct; ++n) {
            pictures[n].assign(size_t(stride) * H, 0);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    uint8_t* p = &pictures[n][size_t(y) * stride + size_t(x) * 3];
                    p[0] = uint8_t((x + n * 16) / 4 + (seed >> 28));
                    p[1] = uint8_t((y + n * 8) / 4);
                    p[2] = uint8_t(((x ^ y) + n * 4) / 8);
                }
            raw.write(reinterpret_cast<const char*>(pictures[n].data()), qint64(pictures[n].size()));
            // The intermediate codec takes B, G, R, A rows.
            bgra.emplace_back(size_t(W) * H * 4, 255);
            for (size_t y = 0; y < size_t(H); ++y)
                for (size_t x = 0; x < size_t(W); ++x)
                    std::memcpy(&bgra.back()[(y * W + x) * 4], &pictures[n][y * size_t(stride) + x * 3], 3);
        }
        raw.close();
        sound.resize(size_t(Rate) * 11 * 2);
        for (size_t j = 0; j < sound.size() / 2; ++j)
            sound[2 * j] = sound[2 * j + 1] = int16_t(6000 * std::sin(2 * M_PI * 440.0 * double(j) / Rate));
        QFile pcm(dir->filePath("sound.raw"));
        pcm.open(QIODevice::WriteOnly);
        pcm.write(reinterpret_cast<const char*>(sound.data()), qint64(sound.size() * 2));
    }
    std::unique_ptr<QTemporaryDir> dir;
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<std::vector<uint8_t>> bgra;
    std::vector<int16_t> sound;
};

Material& material()
{
    static Material m;
    return m;
}

double ffmpegSeconds(const QStringList& extra, const QString& out, bool h264 = true)
{
    Material& m = material();
    QStringList args{"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s", QString("%1x%2").arg(W).arg(H),
                     "-r", "30", "-stream_loop", QString::number(Frames / Distinct - 1), "-i", m.dir->filePath("frames.bgr"),
                     "-f", "s16le", "-ar", QString::number(Rate), "-ac", "2", "-i", m.dir->filePath("sound.raw"),
                     "-frames:v", QString::number(Frames), "-shortest"};
    if (h264)
        args << "-c:v" << "libx264" << "-preset" << "medium" << "-b:v" << "24M" << "-pix_fmt" << "yuv420p" << "-c:a" << "aac";
    else
        args << "-c:v" << "ffv1" << "-c:a" << "pcm_s16le";
    args << extra << out;
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start("ffmpeg", args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return -1;
    return t.nsecsElapsed() / 1e9;
}

void encodeOurs(benchmark::State& state, int type, const QStringList& ffmpegExtra)
{
    // The encoder presets come with the video library's start-up (kept until the process ends).
    initVideoLibraries();
    Material& m = material();
    const QString out = m.dir->filePath(QString(type == 3 ? "ours%1.mov" : "ours%1.mp4").arg(type));
    // The encoder reads this record while the benchmark runs; the caller's comes back on every
    // way out.
    struct Installed
    {
        H264MovSettings settings;
        H264MovSettings* saved = globalH264MovSettings;
        explicit Installed(bool mp4) { settings.setAsMp4Default = mp4; globalH264MovSettings = &settings; }
        ~Installed() { globalH264MovSettings = saved; }
    } installed(type == 5);
    double ours = 0;
    for (auto _ : state) {
        ToneSource source;
        source.sound = &m.sound;
        ZAudioTranscoder audio;
        audio.addSource(&source);
        VideoOutputRules rules;
        rules.presets = {3};
        rules.framerate = 30.0f;
        rules.vbitrate = 24000000;
        int w = W, h = H;
        float fps = 30.0f;
        QElapsedTimer t;
        t.start();
        ZVideoEncoderPipeline encoder;
        if (!encoder.open(type, out, w, h, fps, 0, Frames, &audio, rules, nullptr, false)) {
            state.SkipWithError("the encoder did not open");
            return;
        }
        const auto& pictures = type == 3 ? m.bgra : m.pictures;
        for (int n = 0; n < Frames; ++n)
            if (!encoder.writeRawFrame(pictures[size_t(n % Distinct)].data())) {
                state.SkipWithError("a frame was refused");
                return;
            }
        encoder.close();
        ours += t.nsecsElapsed() / 1e9;
    }
    const double theirs = ffmpegSeconds(ffmpegExtra, m.dir->filePath(type == 3 ? "ffmpeg.mov" : "ffmpeg.mp4"), type != 3);
    state.counters["ffmpeg_s"] = theirs;
    state.counters["vs_ffmpeg"] = theirs / (ours / double(state.iterations()));
    state.counters["MiB"] = double(QFile(out).size()) / 1048576.0;
    QFile::remove(out);
    QFile::remove(m.dir->filePath("ffmpeg.mp4"));
    QFile::remove(m.dir->filePath("ffmpeg.mov"));
}

void BM_H264IntoOurMov(benchmark::State& state)
{
    encodeOurs(state, 5, {});
}
BENCHMARK(BM_H264IntoOurMov)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_ContainerEncoderMp4(benchmark::State& state)
{
    encodeOurs(state, 1, {"-movflags", "+faststart"});
}
BENCHMARK(BM_ContainerEncoderMp4)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_IntermediateIntoOurMov(benchmark::State& state)
{
    encodeOurs(state, 3, {});
}
BENCHMARK(BM_IntermediateIntoOurMov)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
