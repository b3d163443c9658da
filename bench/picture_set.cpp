// The picture set of a definition: removing 100 of 1,000 pictures with 5,000 links, adding
// 100 pictures one by one, and merging two 500-picture projects that share half of their
// pictures, beside Hugin's pto_merge on the same two scripts (pto_merge is timed as a whole
// process: reading both scripts, merging and writing).

#include "camera/ZProjection.h"
#include "document/PanoDef.h"
#include "kernel/tests/PanoDefFixture.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using Records = std::vector<std::unique_ptr<ImageDef>>;

// n pictures named base_<first + i>.jpg, each linked both ways with its next five (counted
// once per unordered pair: 5 n links), 10 points per link.
std::unique_ptr<PanoDef> rig(Records& records, const QString& base, int first, int n)
{
    auto pano = std::make_unique<PanoDef>(0);
    // projectionObject is a raw pointer: the one made by the constructor is deleted before
    // release() hands over its replacement.
    delete pano->projectionObject;
    pano->projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
    pano->panoWidth = 4000;
    pano->panoHeight = 2000;
    BlendedLayer layer;
    for (int i = 0; i < n; ++i) {
        // `records` keeps ownership and the definition is given the plain pointer. The benchmarks
        // therefore declare their records before the definitions that use them, so the records are
        // destroyed later.
        records.push_back(makePicture(QStringLiteral("/rig/%1_%2.jpg").arg(base).arg(first + i), 4000, 3000));
        setFocal35mm(*records.back(), 24.0);
        pano->pictures.append(records.back().get());
        // The centre is the middle of the 4000 x 3000 picture. updateGeometry() comes after the
        // fields are set.
        Camera c;
        c.f = 2000;
        c.cx = 2000;
        c.cy = 1500;
        c.updateGeometry(0);
        pano->cameras.append(c);
        layer.images.append(LayerImageEntry(i, 1, 1, 1));
        // Every picture is a stack of its own. Pictures, cameras, colors and stacks all end up
        // with n entries, matched by index.
        pano->stacks.append(QVector<int>{i});
    }
    pano->colors.resize(n);
    pano->layers = {layer};
    for (int i = 0; i < n; ++i) {
        for (int step = 1; step <= 5; ++step) {
            // The ring closes at the end: with n = 1000, picture 998 is linked with 999, 0, 1, 2
            // and 3. The 5 n pairs are distinct only for n above 10; with n = 10, step 5 would
            // meet each pair from both sides.
            const int j = (i + step) % n;
            PanoLink link(10);
            for (int k = 0; k < 10; ++k) {
                link.points1.at(1, k) = 100 + 37 * k;
                link.points1.at(0, k) = 50 + 29 * k + i;
                link.points2.at(1, k) = 3000 - 31 * k;
                link.points2.at(0, k) = 70 + 23 * k + j;
            }
            // A link is stored in both directions, (i, j) and its mirror under (j, i), and both
            // count entries must agree with its 10 points.
            PanoLink mirror;
            mirror.append(link, true);
            pano->links.insert(i, j, link);
            pano->links.insert(j, i, mirror);
            pano->linkPointCounts.insert(i, j, 10);
            pano->linkPointCounts.insert(j, i, 10);
        }
    }
    return pano;
}

void BM_RemovePictures(benchmark::State& state)
{
    Records records;
    const std::unique_ptr<PanoDef> source = rig(records, QStringLiteral("r"), 0, 1000);
    QList<int> removed;
    // Takes 0, 10, 20 up to 990: 100 indices in rising order, spread evenly so that the removal
    // touches links all around the ring.
    for (int i = 0; i < 1000; i += 10)
        removed.append(i);
    PanoDef work(0);
    for (auto _ : state) {
        state.PauseTiming();
        // Removal changes the definition, so the full set is restored before each iteration,
        // outside the timing.
        work.CopyFrom(source.get());
        state.ResumeTiming();
        const std::vector<int> reindexer = work.RemovePictures(removed);
        benchmark::DoNotOptimize(reindexer.data());
    }
    state.counters["pictures_left"] = work.pictures.size();
}
BENCHMARK(BM_RemovePictures)->Unit(benchmark::kMillisecond);

void BM_AddPicturesOneByOne(benchmark::State& state)
{
    Records records;
    const std::unique_ptr<PanoDef> source = rig(records, QStringLiteral("a"), 0, 100);
    Records added;
    // The new records are made beforehand, so only AddPicture() is timed while the list grows from
    // 100 pictures.
    for (int i = 0; i < 100; ++i)
        added.push_back(makePicture(QStringLiteral("/rig/new_%1.jpg").arg(i), 4000, 3000));
    PanoDef work(0);
    for (auto _ : state) {
        state.PauseTiming();
        work.CopyFrom(source.get());
        state.ResumeTiming();
        for (const auto& picture : added)
            work.AddPicture(picture.get(), 0);
        benchmark::DoNotOptimize(work.pictures.size());
    }
    state.counters["pictures"] = work.pictures.size();
}
BENCHMARK(BM_AddPicturesOneByOne)->Unit(benchmark::kMillisecond);

// Two projects of 500 pictures, the second's first half being the first's second half.
struct MergeInputs
{
    Records records;
    std::unique_ptr<PanoDef> first, second;
    QTemporaryDir dir;
    QString pathA, pathB;

    MergeInputs()
    {
        // The names run from m_0 to m_499 and from m_250 to m_749, so 250 are shared and 750 are
        // distinct. A shared picture has a separate record in each project, with the same path.
        first = rig(records, QStringLiteral("m"), 0, 500);
        second = rig(records, QStringLiteral("m"), 250, 500);
        pathA = dir.filePath(QStringLiteral("a.pto"));
        pathB = dir.filePath(QStringLiteral("b.pto"));
        // The same two projects are written as scripts, so pto_merge works on the input
        // MergePanorama() gets in memory.
        first->ExportPanoTools(pathA, true);
        second->ExportPanoTools(pathB, true);
    }
};

void BM_MergePanoramas500(benchmark::State& state)
{
    MergeInputs in;
    PanoDef work(0);
    for (auto _ : state) {
        state.PauseTiming();
        // The merge changes `work`, so it starts each time from a fresh copy of the first project;
        // the second is reused as it is.
        work.CopyFrom(in.first.get());
        state.ResumeTiming();
        work.MergePanorama(in.second.get());
        benchmark::DoNotOptimize(work.pictures.size());
    }
    state.counters["pictures"] = work.pictures.size();
}
BENCHMARK(BM_MergePanoramas500)->Unit(benchmark::kMillisecond);

void BM_PtoMerge500(benchmark::State& state)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pto_merge"));
    if (program.isEmpty()) {
        state.SkipWithError("pto_merge (hugin-tools) is not installed");
        return;
    }
    // Built only after the program has been found, so a missing tool does not cost the setup of
    // 1000 pictures.
    MergeInputs in;
    const QString out = in.dir.filePath(QStringLiteral("merged.pto"));
    for (auto _ : state) {
        QProcess process;
        process.start(program, {QStringLiteral("-o"), out, in.pathA, in.pathB});
        // Waits without a time limit; the exit code is valid only once the process has ended.
        process.waitForFinished(-1);
        if (process.exitCode() != 0) {
            state.SkipWithError("pto_merge failed");
            return;
        }
    }
}
BENCHMARK(BM_PtoMerge500)->Unit(benchmark::kMillisecond);

} // namespace
