// The codec layer's scan of a container without sample tables at open: a decode pipe opened on
// an MPEG program stream (its packets read once) and on an AVI file (its index read) counts the
// pictures and finds their rate before the first frame decodes. Both clips hold five minutes at
// 30 frames per second in 1280 x 720, with sound, as a camera of a rig records them; they are
// made with the ffmpeg tool in a temporary folder at the first benchmark that needs them.
// Measured: the pipe's open with its first frame (what every decoder of the program pays per
// clip), and the probe alone (what the project pays per clip it lists). The counters give the
// pictures counted and the pictures scanned a second.

#include "ZCodecDecodePipe.h"
#include "ZCodecProbe.h"
#include "ZVideo/tests/FfmpegClips.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <string>

namespace {

constexpr int kSeconds = 300;
constexpr int kRate = 30;
constexpr int64_t kFrames = int64_t(kSeconds) * kRate;

class Clips
{
public:
    static Clips& instance()
    {
        static Clips clips;
        return clips;
    }

    // The clip of one kind ("mpg" or "avi"), empty when ffmpeg could not make it.
    std::string path(const std::string& kind)
    {
        auto found = made.find(kind);
        if (found != made.end())
            return found->second;
        const QString file = dir.filePath(QStringLiteral("clip.%1").arg(QString::fromStdString(kind)));
        QStringList args{"-f", "lavfi", "-i", QStringLiteral("testsrc2=s=1280x720:r=%1").arg(kRate),
                         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                         "-t", QString::number(kSeconds), "-pix_fmt", "yuv420p"};
        if (kind == "mpg")
            args << "-c:v" << "mpeg2video" << "-b:v" << "12M" << "-g" << "15" << "-c:a" << "mp2" << "-f" << "mpeg";
        else
            args << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-b:v" << "12M" << "-g" << "30"
                 << "-c:a" << "pcm_s16le";
        args << file;
        const bool ok = dir.isValid() && zclips::runFfmpeg(args);
        return made[kind] = ok ? QFile::encodeName(file).toStdString() : std::string();
    }

private:
    QTemporaryDir dir;
    std::map<std::string, std::string> made;
};

void counters(benchmark::State& state, int64_t frames)
{
    state.counters["frames"] = double(frames);
    state.counters["frames_per_s"] =
        benchmark::Counter(double(frames) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Opens a pipe, selects its video, reads its count and rate and decodes frame 0.
void BM_OpenWithScan(benchmark::State& state, const std::string& kind)
{
    const std::string path = Clips::instance().path(kind);
    if (path.empty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    int64_t frames = 0;
    for (auto _ : state) {
        std::unique_ptr<CodecDecodePipe> pipe = CodecDecodePipe::create(path, false);
        int num = 0, den = 0;
        if (!pipe || pipe->selectVideoStream(0) != 0 || !pipe->frameRate(0, num, den) || pipe->decodeNextFrame() != 0) {
            state.SkipWithError("the clip does not open");
            return;
        }
        frames = pipe->frameCount(0);
        benchmark::DoNotOptimize(num);
    }
    if (frames != kFrames)
        state.SkipWithError(("the pipe counts " + std::to_string(frames) + " frames").c_str());
    counters(state, frames);
}

void BM_Probe(benchmark::State& state, const std::string& kind)
{
    const std::string path = Clips::instance().path(kind);
    if (path.empty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    CodecProbeResult result;
    for (auto _ : state) {
        if (!codecProbeFile(path, 0, result)) {
            state.SkipWithError("the clip does not probe");
            return;
        }
        benchmark::DoNotOptimize(result.frameCount);
    }
    if (result.frameCount != kFrames || result.frameRate != double(kRate))
        state.SkipWithError(("the probe finds " + std::to_string(result.frameCount) + " frames at "
                             + std::to_string(result.frameRate) + " fps").c_str());
    counters(state, result.frameCount);
}

} // namespace

BENCHMARK_CAPTURE(BM_OpenWithScan, mpg, std::string("mpg"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenWithScan, avi, std::string("avi"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Probe, mpg, std::string("mpg"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Probe, avi, std::string("avi"))->Unit(benchmark::kMillisecond);
