// Saving and loading panorama projects in both layouts: a rig of 60 pictures, each linked to its
// next two neighbours with 100 control points (24000 point lines in the text layout, which
// writes both directions of every pair).

#include "document/PanoDef.h"
#include "document/PanoDefFactory.h"
#include "ZRotation.h"

#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Builds a synthetic project in a temporary folder and times writing it and reading it back. The
// rig first saves small PNG files and makes a picture record from each, then syncs the cameras to
// the pictures before indexing them, and last fills in the links. Picture indices wrap around, so
// with 60 pictures number 59 links to 0 and 1, and each pair is entered in both directions with
// its two point sets swapped. Both benchmarks keep their project file in the rig's folder, which
// is deleted with the rig, so the rig must outlive every save and load.
struct Rig
{
    QTemporaryDir dir;
    std::unique_ptr<PanoDef> def = std::make_unique<PanoDef>(0);
    QStringList paths;

    explicit Rig(int pictures)
    {
        QImage image(16, 12, QImage::Format_RGB32);
        image.fill(Qt::gray);
        for (int k = 0; k < pictures; ++k) {
            const QString path = dir.filePath(QStringLiteral("picture_%1.png").arg(k));
            image.save(path, "PNG");
            ImageDef* picture = nullptr;
            ImageDef::fromPath(path, picture, false);
            def->pictures.append(picture);
            paths.append(path);
        }
        def->SyncCameraArray();
        def->UpdateColorData();
        for (int k = 0; k < pictures; ++k)
            def->cameras[k].rotation = rotationFromYawPitchRoll(0.1 * k, 0.05, -0.01 * k);
        for (int i = 0; i < pictures; ++i) {
            for (int step = 1; step <= 2; ++step) {
                const int j = (i + step) % pictures;
                PanoLink link(100);
                for (int k = 0; k < 100; ++k) {
                    link.points1.at(1, k) = 100.25 + 37 * k;
                    link.points1.at(0, k) = 50.5 + 29 * k;
                    link.points2.at(1, k) = 3000.125 - 31 * k;
                    link.points2.at(0, k) = 70.75 + 23 * k;
                }
                PanoLink mirror = link;
                mirror.points1 = link.points2;
                mirror.points2 = link.points1;
                def->links.insert(i, j, link);
                def->links.insert(j, i, mirror);
                def->linkPointCounts.insert(i, j, 100);
                def->linkPointCounts.insert(j, i, 100);
            }
        }
    }
};

// Argument 0 saves the XML layout and 1 the text layout. The rig is built outside the loop, and
// every pass saves to the same path.
void BM_SaveProject(benchmark::State& state)
{
    Rig rig(60);
    const bool text = state.range(0) != 0;
    const QString path = rig.dir.filePath(QStringLiteral("rig.pano"));
    for (auto _ : state) {
        const bool ok = rig.def->Save(path, text);
        benchmark::DoNotOptimize(ok);
    }
    state.SetLabel(text ? "text" : "xml");
}
BENCHMARK(BM_SaveProject)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LoadProject(benchmark::State& state)
{
    Rig rig(60);
    const bool text = state.range(0) != 0;
    const QString path = rig.dir.filePath(QStringLiteral("rig.pano"));
    // Written once before timing, in the layout under test, so the loop measures loading alone.
    rig.def->Save(path, text);
    for (auto _ : state) {
        // The source is made anew for each load, so its construction is timed along with the
        // parsing.
        FactoryFromAppFile source(path, rig.paths, false, 0);
        PanoDefFactory factory;
        PanoDef* def = nullptr;
        const bool ok = factory.Create(source, def);
        benchmark::DoNotOptimize(ok);
        // Create hands the new project to the caller, so each pass frees its own. This too falls
        // inside the timed loop.
        delete def;
    }
    state.SetLabel(text ? "text" : "xml");
}
BENCHMARK(BM_LoadProject)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
