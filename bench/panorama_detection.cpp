// The whole panorama detection (feature stage, validation, independent panoramas, definitions)
// on the eleven sample photographs and on 30 rendered views of a textured sphere, beside Hugin's
// cpfind (--multirow) followed by cpclean on the same pictures with the same thread count.
// Counters: "correct" pairs linked that truly overlap (the photographs: the pairs cpfind links
// between pictures of one scene; the rendered views: pairs whose views share directions) and
// "wrong" pairs linked that do not.

#include "commands/GroupDef.h"
#include "detection/FindPanorama.h"
#include "document/PanoDef.h"
#include "KernelContext.h"
#include "records/ImageDef.h"
#include "records/StackDef.h"
#include "kernel/tests/SceneSupport.h"
#include "kernel/tests/detection/SamplePhotos.h"
#include "kernel/tests/detection/TexturedSphere.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <memory>
#include <set>

namespace {

// Ends a unique_ptr's ownership through ImageDef::Release instead of a plain delete, which is how
// records obtained from ImageDef::fromPath are given back here.
struct Releaser
{
    void operator()(ImageDef* p) const { ImageDef::Release(p); }
};

// The position of a record in `records` is the common numbering: truth pairs use it, detect() maps
// its results to it with indexOf(), and hugin() writes its script in this order so that the
// picture numbers cpfind reports are the same ones. Members are destroyed in reverse order, so the
// records go before the folder that holds their files.
struct PictureSet
{
    // Stays null for the photographs. The rendered views keep their folder for the life of the
    // set, since cpfind opens the pictures by path.
    std::unique_ptr<QTemporaryDir> dir;
    std::vector<std::unique_ptr<ImageDef, Releaser>> records;
    std::set<std::pair<int, int>> truth;  // pairs a < b that overlap
    // Set as the last step of a loader, so a set whose loading stopped half way stays false and
    // its benchmarks are skipped.
    bool ok = false;

    // Compares addresses, so only the very record held by the set is found; another record of the
    // same file gives -1.
    int indexOf(const ImageDef* p) const
    {
        for (std::size_t k = 0; k < records.size(); ++k)
            if (records[k].get() == p)
                return int(k);
        return -1;
    }
    // Both results are reset first, so repeated iterations do not add up. Pairs must have the
    // smaller index first, as in truth: linked {(0,1), (0,2), (3,7)} against truth {(0,1), (0,2)}
    // gives correct 2 and wrong 1.
    void count(const std::set<std::pair<int, int>>& linked, int64_t& correct, int64_t& wrong) const
    {
        correct = wrong = 0;
        for (const auto& p : linked)
            (truth.count(p) ? correct : wrong)++;
    }
};

PictureSet& photos()
{
    // Built on the first call and shared by the later benchmarks, before any timing loop starts. A
    // failed load is kept too and is not tried again in the same run.
    static PictureSet set = [] {
        PictureSet s;
        const QStringList files = samplephotos::paths();
        if (files.size() != 11)
            return s;
        for (const QString& f : files) {
            ImageDef* p = nullptr;
            if (!ImageDef::fromPath(f, p, false) || !p)
                return s;
            s.records.emplace_back(p);
        }
        for (const auto& p : samplephotos::linkedPairs())
            s.truth.insert(p);
        s.ok = true;
        return s;
    }();
    return set;
}

PictureSet& rendered()
{
    static PictureSet set = [] {
        PictureSet s;
        s.dir.reset(new QTemporaryDir);
        const int W = 800, H = 600;
        std::vector<Camera> cameras;
        // Fifteen steps of 24 degrees close the full turn. The second row is shifted by half a
        // step: row 0 starts at -180 and row 1 at -168, at 18 degrees on the other side of the
        // horizon.
        for (int row = 0; row < 2; ++row)
            for (int k = 0; k < 15; ++k)
                cameras.push_back(scenetest::rectilinear(W, H, 50, -180 + 24 * k + 12 * row, row ? -18 : 18));
        for (std::size_t k = 0; k < cameras.size(); ++k) {
            const QString path = s.dir->filePath(QStringLiteral("view%1.png").arg(k, 2, 10, QLatin1Char('0')));
            texsphere::view(cameras[k], W, H).save(path);
            ImageDef* p = nullptr;
            if (!ImageDef::fromPath(path, p, false) || !p)
                return s;
            s.records.emplace_back(p);
        }
        // Overlap: at least 5 % of a grid over one view lands inside the other.
        for (int a = 0; a < 30; ++a)
            for (int b = a + 1; b < 30; ++b) {
                int inside = 0;
                for (int gy = 0; gy < 20; ++gy)
                    for (int gx = 0; gx < 20; ++gx) {
                        double lon, lat, x, y;
                        // Samples the centres of a 20 x 20 grid: with W = 800 the columns lie at
                        // 20, 60, up to 780. Each centre goes from view a to a direction on the
                        // sphere and from there into view b.
                        cameras[std::size_t(a)].imageToSphere((gx + 0.5) * W / 20, (gy + 0.5) * H / 20, lon, lat);
                        cameras[std::size_t(b)].sphereToImage(lon, lat, x, y, true);
                        inside += x >= 0 && y >= 0 && x < W && y < H;
                    }
                // 20 of the 400 samples are the 5 %. Since b starts at a + 1, the pair is stored
                // with the smaller index first, as count() needs.
                if (inside >= 20)
                    s.truth.insert({a, b});
            }
        s.ok = true;
        return s;
    }();
    return set;
}

void detect(benchmark::State& state, PictureSet& s)
{
    if (!s.ok) {
        state.SkipWithError("pictures missing");
        return;
    }
    // The thread count is a global of the kernel, so it is put back after the loop for whatever
    // runs next.
    const int saved = parallelThreads;
    parallelThreads = int(state.range(0));
    int64_t correct = 0, wrong = 0, panoramas = 0;
    for (auto _ : state) {
        // Building the group, with one stack per picture, is part of the measured time.
        GroupDef group;
        for (const auto& r : s.records)
            group.stacks << new StackDef(r.get());
        FindPanorama finder(&group);
        std::vector<PanoDef*> result = finder.detectPanoramas();
        // Scoring and deleting the results stay outside the timing.
        state.PauseTiming();
        std::set<std::pair<int, int>> linked;
        for (PanoDef* p : result) {
            // Indices a and b count within one panorama and must be turned into set indices. If
            // its pictures 0 and 1 are records 9 and 4, both (0,1) and (1,0) become (4,9), and the
            // set keeps that pair once.
            for (int a = 0; a < p->pictures.size(); ++a)
                for (int b = 0; b < p->pictures.size(); ++b)
                    if (p->linkPointCounts.valueCopy(a, b) > 0) {
                        const int ga = s.indexOf(p->pictures[a].data()), gb = s.indexOf(p->pictures[b].data());
                        linked.insert({std::min(ga, gb), std::max(ga, gb)});
                    }
            // The returned definitions belong to this loop, and each is deleted only after its
            // pictures and links have been read.
            delete p;
        }
        panoramas = int64_t(result.size());
        s.count(linked, correct, wrong);
        state.ResumeTiming();
    }
    parallelThreads = saved;
    state.counters["panoramas"] = double(panoramas);
    state.counters["correct"] = double(correct);
    state.counters["wrong"] = double(wrong);
}

void hugin(benchmark::State& state, PictureSet& s)
{
    const QString cpfind = QStandardPaths::findExecutable(QStringLiteral("cpfind"));
    const QString cpclean = QStandardPaths::findExecutable(QStringLiteral("cpclean"));
    if (!s.ok || cpfind.isEmpty() || cpclean.isEmpty()) {
        state.SkipWithError("cpfind, cpclean or the pictures missing");
        return;
    }
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pto")), found = dir.filePath(QStringLiteral("found.pto")),
                  clean = dir.filePath(QStringLiteral("clean.pto"));
    {
        // The inner block matters: at its end the stream is flushed and the file closed, so cpfind
        // finds the complete script on disk.
        QFile f(in);
        f.open(QIODevice::WriteOnly);
        QTextStream t(&f);
        t << "p f2 w3000 h1500 v360 n\"TIFF\"\nm i0\n";
        // The i lines are numbered from 0 by their order in the script, which makes those numbers
        // equal to the positions in s.records.
        for (const auto& r : s.records)
            t << "i w" << r->width << " h" << r->height << " f0 v50 r0 p0 y0 n\"" << r->filePath << "\"\n";
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The thread count goes only into the environment of the child processes; this process keeps
    // its own.
    env.insert(QStringLiteral("OMP_NUM_THREADS"), QString::number(state.range(0)));
    int64_t correct = 0, wrong = 0;
    for (auto _ : state) {
        QProcess find, cleaner;
        find.setProcessEnvironment(env);
        find.start(cpfind, {QStringLiteral("--multirow"), QStringLiteral("-o"), found, in});
        // -1 waits without a time limit, where the default would give up after 30 seconds. cpclean
        // may start only once found.pto is complete.
        if (!find.waitForFinished(-1) || find.exitCode() != 0) {
            state.SkipWithError("cpfind failed");
            return;
        }
        cleaner.setProcessEnvironment(env);
        cleaner.start(cpclean, {QStringLiteral("-o"), clean, found});
        if (!cleaner.waitForFinished(-1) || cleaner.exitCode() != 0) {
            state.SkipWithError("cpclean failed");
            return;
        }
        state.PauseTiming();
        std::set<std::pair<int, int>> linked;
        QFile f(clean);
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray& line : f.readAll().split('\n')) {
                if (!line.startsWith("c "))
                    continue;
                // A line such as "c n0 N3 x10 y20 X30 Y40 t0" gives a = 0 and b = 3. A missing
                // field leaves -1 and the line is dropped, as are points that join a picture to
                // itself. The many points of one pair collapse into a single entry.
                int a = -1, b = -1;
                for (const QByteArray& field : line.split(' ')) {
                    if (field.startsWith('n'))
                        a = field.mid(1).toInt();
                    else if (field.startsWith('N'))
                        b = field.mid(1).toInt();
                }
                if (a >= 0 && b >= 0 && a != b)
                    linked.insert({std::min(a, b), std::max(a, b)});
            }
        s.count(linked, correct, wrong);
        state.ResumeTiming();
    }
    state.counters["correct"] = double(correct);
    state.counters["wrong"] = double(wrong);
}

void BM_DetectionPhotos(benchmark::State& state) { detect(state, photos()); }
void BM_DetectionRendered30(benchmark::State& state) { detect(state, rendered()); }
void BM_CpfindCpcleanPhotos(benchmark::State& state) { hugin(state, photos()); }
void BM_CpfindCpcleanRendered30(benchmark::State& state) { hugin(state, rendered()); }

// Wall-clock time is used because the work is spread over worker threads here and over child
// processes in the cpfind runs, neither of which the main thread's CPU time would show.
BENCHMARK(BM_DetectionPhotos)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CpfindCpcleanPhotos)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DetectionRendered30)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CpfindCpcleanRendered30)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
