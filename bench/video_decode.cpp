// Video decoding beside the ffmpeg command-line tool on the same files: the throughput of the
// codec back-end through a whole H.264 clip (1080p and 4K, 600 frames) against
// `ffmpeg -benchmark -i clip -f null -`, 100 random exact seeks against one
// `ffmpeg -ss T -i clip -frames:v 1 -f null -` per frame, and 300 4K JPEGs through the
// image-sequence back-end against `ffmpeg -i img_%05d.jpg -f null -`. Each benchmark's time is
// that of our decoder; the counters give ffmpeg's time and the ratio ours / ffmpeg's.

#include "decode/ZVideoDecoderPipelineMc.h"
#include "decode/ZVideoDecoderPipelineSequence.h"

#include "ZCodecPixels.h"
#include "ZImageLibrary.h"
#include "ZVideo/tests/FfmpegClips.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <random>

namespace {

// Clips are made once per run, on first use.
class Clips
{
public:
    // One shared object lets the benchmarks reuse clips already made. Its temporary directory is
    // removed when the process ends.
    static Clips& instance()
    {
        static Clips clips;
        return clips;
    }

    // A height of 1080 gives a width of 1920, and 2160 gives 3840. Key frames are at most 30
    // frames apart and B frames are allowed, so most seek targets need earlier frames decoded
    // first. Returns an empty string if ffmpeg failed.
    QString h264(int height)
    {
        const QString name = QStringLiteral("h264_%1.mp4").arg(height);
        const QString path = dir.filePath(name);
        // The outcome is stored whether good or bad, so a failed clip is not tried again in the
        // same run.
        if (!made.count(name)) {
            const int width = height * 16 / 9;
            made[name] = zclips::runFfmpeg({"-f", "lavfi", "-i", QStringLiteral("testsrc2=s=%1x%2:r=30").arg(width).arg(height),
                                            "-frames:v", "600", "-c:v", "libx264", "-preset", "superfast", "-bf", "2",
                                            "-g", "30", "-pix_fmt", "yuv420p", path});
        }
        return made[name] ? path : QString();
    }

    // The description of 300 4K JPEG pictures, and their ffmpeg pattern.
    QString jpegSequence(QString& pattern)
    {
        // Set on every call, also when the pictures already exist, because the caller passes it to
        // ffmpeg.
        pattern = dir.filePath("img_%05d.jpg");
        const QString description = dir.filePath("jpegs.zvi");
        if (!made.count("jpegs")) {
            // Numbering from 0 gives img_00000.jpg to img_00299.jpg, which must agree with start
            // and end in the description written below.
            bool ok = zclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=3840x2160:r=30", "-frames:v", "300",
                                         "-q:v", "3", "-start_number", "0", pattern});
            QFile f(description);
            ok = ok && f.open(QIODevice::WriteOnly)
                 && f.write("<vvpjinput><frames files=\"img_%05d.jpg\" start=\"0\" end=\"299\" framerate=\"30\"/></vvpjinput>") > 0;
            made["jpegs"] = ok;
        }
        return made["jpegs"] ? description : QString();
    }

private:
    QTemporaryDir dir;
    std::map<QString, bool> made;
};

// Wall-clock time of the whole run, process start included, or -1 if ffmpeg failed.
double ffmpegSeconds(const QStringList& args)
{
    QElapsedTimer timer;
    timer.start();
    if (!zclips::runFfmpeg(args))
        return -1.0;
    return double(timer.nsecsElapsed()) * 1e-9;
}

void report(benchmark::State& state, double ours, double theirs, int frames)
{
    state.counters["ffmpeg_s"] = theirs;
    // Below 1 means our decoder was faster: 2 s against 4 s gives 0.5. A failed ffmpeg run passes
    // -1 and leaves the ratio at 0.
    state.counters["ratio"] = theirs > 0.0 ? ours / theirs : 0.0;
    state.counters["frames_per_s"] = ours > 0.0 ? frames / ours : 0.0;
}

void BM_DecodeThroughput(benchmark::State& state)
{
    const QString clip = Clips::instance().h264(int(state.range(0)));
    if (clip.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    double ours = 0.0, theirs = 0.0;
    int frames = 0;
    for (auto _ : state) {
        // The timer starts before open(), since ffmpeg's time also includes opening the file.
        QElapsedTimer timer;
        timer.start();
        ZVideoDecoderPipelineMc p;
        if (!p.open(clip, 0)) {
            state.SkipWithError("open failed");
            return;
        }
        // The count starts at 1 because open() accounts for the first frame; a 600-frame clip then
        // needs 599 successful calls.
        frames = 1;
        while (p.decodeNextFrame(0) == 0)
            ++frames;
        benchmark::DoNotOptimize(p.frameData());
        ours = double(timer.nsecsElapsed()) * 1e-9;
        state.SetIterationTime(ours);
        // Runs after our time has been handed over. With manual timing it does not add to the
        // benchmark's result.
        theirs = ffmpegSeconds({"-benchmark", "-i", clip, "-f", "null", "-"});
    }
    // Any non-zero return ends the decoding loop, be it the end of the clip or an error, so the
    // count is what tells a full pass from a broken one.
    if (frames != 600)
        state.SkipWithError("not every frame decoded");
    report(state, ours, theirs, frames);
}
// The times are overwritten in each iteration, not summed, which fits the single iteration asked
// for here.
BENCHMARK(BM_DecodeThroughput)->Arg(1080)->Arg(2160)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RandomSeeks(benchmark::State& state)
{
    const QString clip = Clips::instance().h264(int(state.range(0)));
    if (clip.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    // The fixed seed gives both clip sizes the same 100 targets, drawn from frame indices 0 to
    // 599.
    std::mt19937 random(46);
    std::uniform_int_distribution<int> any(0, 599);
    std::vector<int> targets(100);
    for (int& t : targets)
        t = any(random);
    double ours = 0.0, theirs = 0.0;
    for (auto _ : state) {
        ZVideoDecoderPipelineMc p;
        if (!p.open(clip, 0)) {
            state.SkipWithError("open failed");
            return;
        }
        // Started after open(), unlike in the throughput benchmark: our side times only the seeks,
        // while each ffmpeg run below also pays for starting and opening the clip.
        QElapsedTimer timer;
        timer.start();
        for (int t : targets) {
            if (p.decodeFrame(t, 0) != 0) {
                state.SkipWithError("seek failed");
                return;
            }
        }
        ours = double(timer.nsecsElapsed()) * 1e-9;
        state.SetIterationTime(ours);
        theirs = 0.0;
        // One ffmpeg process per target. The index becomes seconds at 30 fps, so frame 45 is
        // sought as 1.500000.
        for (int t : targets)
            theirs += ffmpegSeconds({"-ss", QString::number(t / 30.0, 'f', 6), "-i", clip, "-frames:v", "1", "-f",
                                     "null", "-"});
    }
    report(state, ours, theirs, int(targets.size()));
}
BENCHMARK(BM_RandomSeeks)->Arg(1080)->Arg(2160)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_JpegSequence(benchmark::State& state)
{
    // Must be matched by exitImageIO() on every way out. That is why a failed open leaves the loop
    // with break and does not return.
    initImageIO(nullptr);
    QString pattern;
    const QString description = Clips::instance().jpegSequence(pattern);
    if (description.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the pictures");
        exitImageIO();
        return;
    }
    double ours = 0.0, theirs = 0.0;
    int frames = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // Lives inside the iteration, so the decoder is gone before exitImageIO() is called.
        ZVideoDecoderPipelineSequence p;
        if (!p.open(description, 0)) {
            state.SkipWithError("open failed");
            break;
        }
        frames = 1;
        while (p.decodeNextFrame(0) == 0)
            ++frames;
        ours = double(timer.nsecsElapsed()) * 1e-9;
        state.SetIterationTime(ours);
        theirs = ffmpegSeconds({"-benchmark", "-start_number", "0", "-i", pattern, "-f", "null", "-"});
    }
    if (frames != 300)
        state.SkipWithError("not every picture decoded");
    report(state, ours, theirs, frames);
    exitImageIO();
}
BENCHMARK(BM_JpegSequence)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// The expansion of TV-range 4:2:0 frames to full range, which every such decoded frame passes.
void BM_TvRangeExpansion(benchmark::State& state)
{
    const int w = 3840, h = 2160;
    // A 4:2:0 frame has w * h luma bytes followed by half as many chroma bytes: 8,294,400 +
    // 4,147,200 = 12,441,600.
    std::vector<uint8_t> source(size_t(w) * h * 3 / 2), target(source.size());
    std::mt19937 random(7);
    // The remainder is 0 to 219, so the samples cover 16 to 235.
    for (uint8_t& v : source)
        v = uint8_t(16 + random() % 220);
    for (auto _ : state) {
        // Each plane is passed as one long row. The chroma call starts at offset w * h and covers
        // the w * h / 2 bytes of both components together.
        codecExpandLumaRow(target.data(), source.data(), w * h);
        codecExpandChromaRow(target.data() + size_t(w) * h, source.data() + size_t(w) * h, w * h / 2);
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}
BENCHMARK(BM_TvRangeExpansion)->Unit(benchmark::kMillisecond);

} // namespace
