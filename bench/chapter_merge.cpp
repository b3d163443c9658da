// Joining four chapter files of one recording (60 s of constant-rate H.264 at 66 Mbit/s with AAC
// and PCM sound, about 500 MB in all, cut by ffmpeg's segment muxer) into one MOV with the
// chapter merger. The counter "vs_ffmpeg_concat" says how many times faster that is than
// `ffmpeg -f concat -safe 0 -i list.txt -c copy` joining the same files (measured once).
// Skipped when ffmpeg is not installed.
#include "merge/Mp4Merger.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

double timed(const std::string& command)
{
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0)
        return -1.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Chapters
{
    Chapters()
    {
        char folder[] = "/tmp/zevra-bench-merge-XXXXXX";
        if (!mkdtemp(folder))
            return;
        dir = folder;
        const std::string cut = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i sine=sample_rate=48000 "
                                "-t 60 -map 0:v -map 1:a -map 1:a -c:v libx264 -preset ultrafast -b:v 66M -minrate 66M "
                                "-maxrate 66M -bufsize 33M -x264-params nal-hrd=cbr -g 30 "
                                "-c:a:0 aac -c:a:1 pcm_s16le -f segment -segment_time 15 -segment_format mov "
                                "-reset_timestamps 1 " + dir + "/ch%d.mov";
        if (std::system(cut.c_str()) != 0)
            return;
        FILE* list = std::fopen((dir + "/list.txt").c_str(), "w");
        for (int i = 0; i < 4; ++i) {
            sources << QString::fromStdString(dir + "/ch" + std::to_string(i) + ".mov");
            if (list)
                std::fprintf(list, "file '%s/ch%d.mov'\n", dir.c_str(), i);
        }
        if (list)
            std::fclose(list);
        output = dir + "/merged.mov";
        ffmpegSeconds = timed("ffmpeg -v error -y -f concat -safe 0 -i " + dir + "/list.txt -map 0 -c copy " + dir +
                              "/concat.mov");
        std::remove((dir + "/concat.mov").c_str());
        ok = ffmpegSeconds > 0;
    }
    ~Chapters()
    {
        for (const QString& s : sources)
            QFile::remove(s);
        for (const char* name : {"/list.txt", "/merged.mov", "/concat.mov"})
            std::remove((dir + name).c_str());
        if (!dir.empty())
            rmdir(dir.c_str());
    }
    std::string dir, output;
    QStringList sources;
    double ffmpegSeconds = -1;
    bool ok = false;
};

void BM_ChapterMerge(benchmark::State& state)
{
    static Chapters chapters;
    if (!chapters.ok) {
        state.SkipWithError("could not make the chapters");
        return;
    }
    for (auto _ : state) {
        Mp4Merger merger;
        bool done = false;
        QObject::connect(&merger, &FileTransfer::transferCompleted, [&done] { done = true; });
        merger.setTransfer(chapters.sources, QString::fromStdString(chapters.output));
        merger.start();
        merger.wait();
        if (!done) {
            state.SkipWithError("merge failed");
            return;
        }
    }
    state.counters["vs_ffmpeg_concat"] =
        benchmark::Counter(chapters.ffmpegSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_ChapterMerge)->Unit(benchmark::kMillisecond)->UseRealTime();
