// Render pieces: RenderPieceList::Build for 200 rectilinear pictures of a spherical rig
// (8 rows of 25 pictures, 4000 x 3000, overlapping) on an 8000 x 4000 equirectangular
// panorama, at 100 and at 1000 samples per side. Single-threaded, as the render driver runs it.

#include "camera/Camera.h"
#include "records/ImageDef.h"
#include "document/PanoDef.h"
#include "render/RenderPiece.h"
#include "camera/ZProjection.h"
#include "ZRotation.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Rig
{
    PanoDef pano{0};
    ImageDef picture;
    std::vector<Camera> cameras;

    Rig()
    {
        // The old projection is deleted before its pointer is overwritten, or it would leak;
        // release() then hands the new one over to the raw pointer.
        delete pano.projectionObject;
        pano.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
        pano.panoWidth = 8000;
        pano.panoHeight = 4000;
        picture.width = 4000;
        picture.height = 3000;
        for (int row = 0; row < 8; ++row) {
            // Pitch of the row's centre: rows are 22.5 degrees apart, from -78.75 to +78.75, so no
            // picture is centred on a pole.
            const double pitch = -kPi / 2 + (row + 0.5) * kPi / 8;
            for (int k = 0; k < 25; ++k) {
                Camera c;
                // In pixels: 4000 x 3000 pictures then span about 77 by 62 degrees, far more than
                // the steps between them.
                c.f = 2500;
                c.cx = 2000;
                c.cy = 1500;
                c.radius = 2500;
                // Yaw steps are 14.4 degrees, and each row starts 5.3 degrees after the one below,
                // so columns do not line up. Yaw may pass 180 degrees: row 7, k 24 gives about
                // 203.
                c.rotation = rotationFromYawPitchRoll(-kPi + (k + 0.37 * row) * 2 * kPi / 25, pitch, 0.0);
                c.updateGeometry(0);
                cameras.push_back(c);
            }
        }
    }
};

Rig& rig()
{
    static Rig r;
    return r;
}

void BM_BuildPieces(benchmark::State& state)
{
    // The rig is built on the first call, outside the timed loop, and shared by both runs.
    Rig& r = rig();
    const int n = int(state.range(0));
    std::size_t pieces = 0;
    for (auto _ : state) {
        // Restarted on each iteration, so the counter reports one pass over the rig.
        pieces = 0;
        for (const Camera& c : r.cameras) {
            RenderPieceList list;
            list.Build(c, r.picture, r.pano, n);
            pieces += std::size_t(list.pieces.size());
            benchmark::DoNotOptimize(list.pieces.data());
        }
    }
    state.counters["pieces"] = double(pieces);
    state.counters["pictures/s"] =
        benchmark::Counter(double(r.cameras.size()), benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

BENCHMARK(BM_BuildPieces)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
