// Opening a one-hour 60 fps H.264 MP4 with B-frames and sound (216,000 video samples, made by
// ffmpeg: ten seconds encoded, then looped by stream copy) with the file reader and asking every
// video sample's position, size, times and sync flag. The counters "vs_ffprobe" and
// "vs_mediainfo" say how many times faster that is than `ffprobe -show_packets` listing the same
// samples and `mediainfo` describing the file (each measured once, output to /dev/null). Skipped
// when ffmpeg is not installed.
#include "MovFileReader.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

using namespace Vexan::MovParserLib;

namespace {

double timed(const std::string& command)
{
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0)
        return -1.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Hour
{
    Hour()
    {
        char folder[] = "/tmp/zevra-bench-movreader-XXXXXX";
        if (!mkdtemp(folder))
            return;
        dir = folder;
        const std::string clip = dir + "/short.mp4";
        path = dir + "/hour.mp4";
        const std::string encode = "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=60 -f lavfi -i sine=sample_rate=48000 "
                                   "-t 10 -pix_fmt yuv420p -c:v libx264 -preset veryfast -bf 2 -g 60 -c:a aac " + clip;
        const std::string loop = "ffmpeg -v error -y -stream_loop 359 -i " + clip + " -c copy " + path;
        const bool made = std::system(encode.c_str()) == 0 && std::system(loop.c_str()) == 0;
        std::remove(clip.c_str());
        if (!made)
            return;
        ffprobeSeconds = timed("ffprobe -v error -select_streams v:0 -show_packets -of compact " + path + " > /dev/null");
        mediainfoSeconds = timed("mediainfo " + path + " > /dev/null");
        ok = ffprobeSeconds > 0;
    }
    ~Hour()
    {
        if (!path.empty())
            std::remove(path.c_str());
        if (!dir.empty())
            rmdir(dir.c_str());
    }
    std::string dir, path;
    double ffprobeSeconds = 0, mediainfoSeconds = 0;
    bool ok = false;
};

const Hour& hour()
{
    static Hour h;
    return h;
}

void BM_OpenAndEveryVideoSample(benchmark::State& state)
{
    const Hour& h = hour();
    if (!h.ok) {
        state.SkipWithError("ffmpeg could not make the one-hour file");
        return;
    }
    uint64_t check = 0;
    uint32_t count = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        MovFileReader reader;
        if (reader.Open(h.path) != 0 || reader.GetVideoSampleCount(&count) != 0) {
            state.SkipWithError("the file does not open");
            return;
        }
        for (uint32_t n = 0; n < count; ++n) {
            uint64_t offset = 0, ct = 0, dt = 0;
            uint32_t size = 0;
            bool sync = false;
            reader.GetVideoSampleInfo(n, &offset, &size, &ct, &dt, &sync);
            check += offset + size + ct + dt + sync;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    benchmark::DoNotOptimize(check);
    const double each = seconds / double(state.iterations());
    state.counters["samples"] = double(count);
    state.counters["vs_ffprobe"] = h.ffprobeSeconds / each;
    if (h.mediainfoSeconds > 0)
        state.counters["vs_mediainfo"] = h.mediainfoSeconds / each;
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(count));
}
BENCHMARK(BM_OpenAndEveryVideoSample)->Unit(benchmark::kMillisecond);

} // namespace
