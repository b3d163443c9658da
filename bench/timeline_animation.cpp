// Per-frame cost of the timeline animation on a six-camera rig with stabilisation, and the
// camera-state comparison of the transition lists.

#include "timeline/PanoAnimation.h"
#include "project/PanoVideoDef.h"
#include "ZRotation.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// Each camera is turned 1.05 further than the one before; six steps come to 6.3, close to 2 pi, so
// the yaws go about once round.
QVector<Camera> rig()
{
    QVector<Camera> cameras(6);
    for (int i = 0; i < cameras.size(); ++i) {
        Camera& c = cameras[i];
        c.model = LensModel_fisheye;
        c.cx = 1352;
        c.cy = 1014;
        c.f = 190.0;
        c.fisheye_radius = 1200;
        c.rotation = rotationFromYawPitchRoll(i * 1.05, 0.1 * i, 0.0);
    }
    return cameras;
}

void BM_AnimationNextFrame(benchmark::State& state)
{
    PanoVideoDef doc;
    doc.videoSet.fps = 30.0;
    for (int i = 0; i < 6; ++i) {
        PanoVideoDef::VideoEntry v;
        v.motion.insert(0, ZQuaternion::IDENTITY);
        doc.videoSet.videos.insert(QStringLiteral("/v/cam%1.mp4").arg(i), v);
    }
    doc.resync = true;
    doc.panoDef.cutting = 0;
    doc.cameraTransitions[0].setFromCameras(rig());
    // Each entry has unit length, as cos² + sin² = 1. The 100000 entries must outnumber the frames
    // played before the rewind in the timed loop.
    for (int f = 0; f < 100000; ++f)
        doc.rigStabilisationRotation.append(ZQuaternion(std::cos(f * 1e-4), std::sin(f * 1e-4), 0.0, 0.0));
    PanoAnimation animation(doc);
    PanoDef pano;
    pano.cameras = rig();
    animation.attachPanorama(&pano, 0);
    for (auto _ : state) {
        animation.nextFrame();
        benchmark::DoNotOptimize(pano.cameras[5].rotation.at(0, 0));
        // The library chooses the iteration count, so playback returns to frame 0 once past 99000
        // and stays within the 100000 prepared rotations. The rare seek is timed with the rest.
        if (animation.frame > 99000)
            animation.seek(0);
    }
}
BENCHMARK(BM_AnimationNextFrame);

void BM_CamerasEquivalent(benchmark::State& state)
{
    PanoVideoDef::CameraTransition a;
    a.setFromCameras(rig());
    // A copy makes both lists equal, so no difference can cut the comparison short.
    PanoVideoDef::CameraTransition b = a;
    for (auto _ : state)
        benchmark::DoNotOptimize(PanoVideoDef::camerasEquivalent(a, b));
}
BENCHMARK(BM_CamerasEquivalent);

} // namespace
