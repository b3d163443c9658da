// The fast-start rewrite of a large MP4 (3 GiB unless ZEVRA_BENCH_FASTSTART_MIB says otherwise;
// made by ffmpeg from a high-rate clip looped by stream copy) beside
// `ffmpeg -c copy -movflags +faststart` on the same file. The counter "vs_ffmpeg" is how many
// times faster the rewrite is. The rewrite syncs its copy to disk before the rename (the save is
// meant to survive a crash); ffmpeg leaves its output in the page cache, so the ratio includes
// that write-back. The files go below TMPDIR (else /tmp); skipped when ffmpeg is not
// installed or that folder lacks room for four times the size.
#include "MovFastStart.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

using namespace Vexan::MovParserLib;

namespace {

struct Large
{
    Large()
    {
        const char* mib = std::getenv("ZEVRA_BENCH_FASTSTART_MIB");
        const double target = (mib ? std::atof(mib) : 3072.0) * 1048576.0;
        const char* tmp = std::getenv("TMPDIR");
        std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/zevra-bench-faststart-XXXXXX";
        if (!mkdtemp(&folder[0]))
            return;
        dir = folder;
        const std::string clip = dir + "/clip.mp4";
        master = dir + "/master.mp4";
        // Ten seconds of noise at a high rate; then as many loops as the size needs.
        if (std::system(("ffmpeg -v error -y -f lavfi -i nullsrc=size=640x360:rate=30 -vf noise=alls=100:allf=t -t 10 "
                         "-pix_fmt yuv420p -c:v libx264 -preset ultrafast -crf 0 " + clip).c_str()) != 0)
            return;
        const double clipSize = double(QFileInfo(QString::fromStdString(clip)).size());
        if (clipSize <= 0 || movVolumeFreeBytes(QString::fromStdString(dir)) < int64_t(4 * target))
            return;
        const int loops = int(target / clipSize);
        ok = std::system(("ffmpeg -v error -y -stream_loop " + std::to_string(loops) + " -i " + clip + " -c copy " + master)
                             .c_str()) == 0;
        std::remove(clip.c_str());
    }
    ~Large()
    {
        for (const std::string& f : {master, dir + "/work.mp4", dir + "/ffmpeg.mp4"})
            std::remove(f.c_str());
        if (!dir.empty())
            rmdir(dir.c_str());
    }
    std::string dir, master;
    bool ok = false;
};

const Large& large()
{
    static Large l;
    return l;
}

void BM_FastStartRewrite(benchmark::State& state)
{
    const Large& l = large();
    if (!l.ok) {
        state.SkipWithError("ffmpeg could not make the large file");
        return;
    }
    const QString work = QString::fromStdString(l.dir + "/work.mp4");
    double ours = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(work);
        QFile::copy(QString::fromStdString(l.master), work);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (rewriteFastStart(work, movVolumeFreeBytes) != FastStartResult::Rewritten) {
            state.SkipWithError("the rewrite failed");
            return;
        }
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const auto start = std::chrono::steady_clock::now();
    const std::string ffmpeg = "ffmpeg -v error -y -i " + l.master + " -c copy -movflags +faststart " + l.dir + "/ffmpeg.mp4";
    if (std::system(ffmpeg.c_str()) == 0) {
        const double theirs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["vs_ffmpeg"] = theirs / (ours / double(state.iterations()));
    }
    state.counters["MiB"] = double(QFileInfo(work).size()) / 1048576.0;
}
BENCHMARK(BM_FastStartRewrite)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
