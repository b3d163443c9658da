// The stitch-difference curve: a rig of three fisheye cameras drawn through the project's camera
// code, the match cache on re-runs and calibration changes, the frame range, the links and the
// frames that give no value.

#include "motion/VisualMotion.h"
#include "videokernel/tests/motion/FakePipeline.h"
#include "videokernel/tests/motion/RenderedPanorama.h"

#include "KernelContext.h"
#include "ZRotation.h"

#include <QMutex>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>

using motiontest::FakePipeline;

namespace {

struct ThreadCount
{
    explicit ThreadCount(int n) : saved(parallelThreads) { parallelThreads = n; }
    ~ThreadCount() { parallelThreads = saved; }
    int saved;
};

constexpr double kDeg = M_PI / 180.0;

Camera rigCamera(int w, double yawDegrees)
{
    Camera c;
    c.model = LensModel_fisheye;
    c.cx = w / 2;
    c.cy = w / 2;
    c.f = 150.0 * kDeg;
    c.fisheye_radius = w / 2;
    c.rotation = rotationFromYawPitchRoll(yawDegrees * kDeg, 0.0, 0.0);
    c.updateGeometry(0);
    return c;
}

// A project of n videos at 30 fps whose reference panorama and first camera state hold the
// cameras.
std::unique_ptr<PanoVideoDef> project(const QVector<Camera>& cameras)
{
    auto doc = std::make_unique<PanoVideoDef>();
    doc->videoSet.fps = 30.0;
    for (int i = 0; i < cameras.size(); ++i)
        doc->videoSet.videos.insert(QStringLiteral("/v%1").arg(i), PanoVideoDef::VideoEntry());
    doc->panoDef.cutting = 0;
    doc->panoDef.cameras = cameras;
    doc->panoDef.pictures.resize(cameras.size());
    doc->cameraTransitions[0].cameras = cameras;
    return doc;
}

QStringList names(int n)
{
    QStringList list;
    for (int i = 0; i < n; ++i)
        list << QStringLiteral("/v%1").arg(i);
    return list;
}

bool sameCurve(const VisualMotion::RmsCurve& a, const VisualMotion::RmsCurve& b)
{
    if (a.keys() != b.keys())
        return false;
    for (auto it = a.cbegin(); it != a.cend(); ++it) {
        const auto& p = b[it.key()];
        if (std::memcmp(&it.value().rms, &p.rms, sizeof(float)) != 0
            || std::memcmp(&it.value().reference, &p.reference, sizeof(float)) != 0)
            return false;
    }
    return true;
}

// Three cameras 120 degrees apart turning together: frame f adds a yaw of f / 2 degrees and a
// small pitch. Frames are drawn when first read and kept.
struct RenderedRig
{
    static constexpr int kSize = 960;

    RenderedRig()
    {
        ok = motiontest::plasmaPanorama(pano, 2048, 1024, 23);
        for (int i = 0; i < 3; ++i)
            cameras.append(rigCamera(kSize, 120.0 * i));
        for (int i = 0; i < 3; ++i) {
            const Camera camera = cameras[i];
            auto* store = &frames[i];
            auto* lock = &locks[i];
            pipelines.emplace_back(new FakePipeline(60, kSize, kSize, [this, camera, store, lock](int f) {
                QMutexLocker guard(lock);
                auto found = store->find(f);
                if (found == store->end()) {
                    const ZMatrix rig = rotationFromYawPitchRoll(0.5 * f * kDeg, 0.2 * f * kDeg, 0.0);
                    found = store->emplace(f, motiontest::renderView(pano, camera, camera.rotation * rig, kSize, kSize)).first;
                }
                return found->second;
            }));
        }
    }
    VisualMotion::DecoderMap map()
    {
        VisualMotion::DecoderMap m;
        for (int i = 0; i < 3; ++i)
            m.insert(QStringLiteral("/v%1").arg(i), pipelines[std::size_t(i)].get());
        return m;
    }
    int reads() const
    {
        int n = 0;
        for (const auto& p : pipelines)
            n += p->seekCalls + p->pixelReads;
        return n;
    }

    bool ok = false;
    motiontest::Panorama pano;
    QVector<Camera> cameras;
    std::map<int, ZImage> frames[3];
    QMutex locks[3];
    std::vector<std::unique_ptr<FakePipeline>> pipelines;
};

} // namespace

TEST(RmsCurve, RigOfThreeFisheyeCamerasAndTheMatchCache)
{
    ThreadCount threads(3);
    RenderedRig rig;
    ASSERT_TRUE(rig.ok) << "ImageMagick's convert could not draw the panorama";
    auto doc = project(rig.cameras);
    VisualMotion motion(nullptr, rig.map(), 0);
    VisualMotion::RmsCurve curve;
    RmsMatchesCache cache;
    std::atomic<bool> abort{false};
    const QVector<int> offsets{0, 0, 0};

    // Every sixth frame of the 60.
    motion.computeRMScurve(names(3), offsets, 0, 60, 6, doc.get(), curve, cache, &abort);
    ASSERT_EQ(curve.size(), 10);
    EXPECT_EQ(cache.links, (QVector<QPair<int, int>>{{0, 1}, {0, 2}, {1, 2}}));
    for (auto it = curve.cbegin(); it != curve.cend(); ++it) {
        EXPECT_EQ(it.key() % 6, 0);
        EXPECT_LT(it.value().rms, 2.0f) << "frame " << it.key();
    }
    ASSERT_EQ(cache.frameMap().size(), 10u);
    int cached = 0;
    for (const auto& frame : cache.frameMap()) {
        ASSERT_EQ(frame.second.size(), 3u);
        for (const RmsMatchList& list : frame.second) {
            EXPECT_LE(list.size(), 30);
            cached += list.size();
        }
    }
    EXPECT_GT(cached, 10 * 3 * 10);

    // Nothing changed: nothing is read and the curve stays byte for byte.
    const VisualMotion::RmsCurve before = curve;
    const int reads = rig.reads();
    motion.computeRMScurve(names(3), offsets, 0, 60, 6, doc.get(), curve, cache, &abort);
    EXPECT_EQ(rig.reads(), reads);
    EXPECT_TRUE(sameCurve(curve, before));

    // Camera 1 turned by 2 degrees: the cached matches are measured again, nothing is read.
    doc->cameraTransitions[0].cameras[1].rotation = rotationFromYawPitchRoll(122.0 * kDeg, 0.0, 0.0);
    motion.computeRMScurve(names(3), offsets, 0, 60, 6, doc.get(), curve, cache, &abort);
    EXPECT_EQ(rig.reads(), reads);
    ASSERT_EQ(curve.size(), 10);
    for (auto it = curve.cbegin(); it != curve.cend(); ++it) {
        EXPECT_GT(it.value().rms, 8.0f) << "frame " << it.key();
        EXPECT_NE(it.value().reference, before[it.key()].reference);
    }
}

TEST(RmsCurve, RangeLinksAndFramesWithoutMatches)
{
    ThreadCount threads(2);
    // Black frames: no key point, so no value at any frame.
    std::vector<std::unique_ptr<FakePipeline>> pipelines;
    VisualMotion::DecoderMap map;
    for (int i = 0; i < 4; ++i) {
        pipelines.emplace_back(new FakePipeline(40, 128, 96, [](int) { return motiontest::flatFrame(128, 96, 0); }));
        map.insert(QStringLiteral("/v%1").arg(i), pipelines.back().get());
    }
    QVector<Camera> cameras(4, rigCamera(128, 0.0));
    auto doc = project(cameras);
    VisualMotion motion(nullptr, map, 0);
    std::vector<int> totals;
    int steps = 0, ends = 0;
    QObject::connect(&motion, &VisualMotion::startProgress, [&](int t) { totals.push_back(t); });
    QObject::connect(&motion, &VisualMotion::progress, [&](int s) { steps += s; });
    QObject::connect(&motion, &VisualMotion::endProgress, [&] { ++ends; });

    VisualMotion::RmsCurve curve;
    curve.insert(10, PanoVideoDef::RmsCurvePoint{0.5f, -1.0f});   // an old value, invalidated
    curve.insert(30, PanoVideoDef::RmsCurvePoint{0.5f, -1.0f});   // outside the range
    RmsMatchesCache cache;
    std::atomic<bool> abort{false};
    // first 7, last 20, step 5: frames 5, 10 and 15, shifted by each video's offset.
    motion.computeRMScurve(names(4), QVector<int>{0, 1, 2, 3}, 7, 20, 5, doc.get(), curve, cache, &abort);
    EXPECT_EQ(totals, std::vector<int>{3});
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(pipelines[0]->seeks, (std::vector<int>{5, 10, 15}));
    EXPECT_EQ(pipelines[3]->seeks, (std::vector<int>{8, 13, 18}));
    // No hard links: every pair, in order.
    EXPECT_EQ(cache.links, (QVector<QPair<int, int>>{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}));
    // The black frames give no point; the old one there is gone.
    EXPECT_EQ(curve.keys(), QList<int>{30});
    std::vector<int> cachedFrames;
    for (const auto& f : cache.frameMap())
        cachedFrames.push_back(f.first);
    EXPECT_EQ(cachedFrames, (std::vector<int>{5, 10, 15}));

    // Hard-linked pairs choose the links of an empty cache; abort stops before the first frame.
    RmsMatchesCache linked;
    doc->panoDef.linkPointCounts(2, 0) = 0;
    doc->panoDef.linkPointCounts(0, 2) = 12;
    doc->panoDef.linkPointCounts(1, 3) = 1;
    abort = true;
    motion.computeRMScurve(names(4), QVector<int>{0, 0, 0, 0}, 0, 10, 1, doc.get(), curve, linked, &abort);
    EXPECT_EQ(linked.links, (QVector<QPair<int, int>>{{0, 2}, {1, 3}}));
    EXPECT_TRUE(linked.frameMap().empty());
    EXPECT_EQ(ends, 2);
}

TEST(RmsCurve, CachedMatchesAreMeasuredAgainstTheLimit)
{
    ThreadCount threads(1);
    Camera standard;
    standard.model = LensModel_standard;
    standard.cx = 320;
    standard.cy = 240;
    standard.f = 500;
    standard.radius = 400;
    standard.updateGeometry(0);
    const QVector<Camera> cameras(2, standard);
    auto doc = project(cameras);
    FakePipeline a(10, 640, 480, nullptr), b(10, 640, 480, nullptr);
    VisualMotion motion(nullptr, {{"/v0", &a}, {"/v1", &b}}, 0);

    // One cached frame: matches 0, 10, 39.99 and 40 pixels apart.
    RmsMatchesCache cache;
    cache.links = {{0, 1}};
    RmsLinkMatches m;
    m.points1 = ZMatrix(2, 4);
    m.points2 = ZMatrix(2, 4);
    const double dx[4] = {0.0, 10.0, 39.99, 40.0};
    for (int j = 0; j < 4; ++j) {
        m.points1.at(0, j) = 200;   // y
        m.points1.at(1, j) = 300;   // x
        m.points2.at(0, j) = 200;
        m.points2.at(1, j) = 300 + dx[j];
    }
    cache.addFrame(3, QVector<int>{4}, QVector<RmsLinkMatches>{m});
    Camera first = standard, second = standard;
    double expected = 0;
    int inliers = 0;
    for (int j = 0; j < 4; ++j) {
        const double e = first.controlPointError(second, false, 300, 200, 300 + dx[j], 200, 0.0);
        if (j == 3)
            ASSERT_GE(e, 1600.0);   // the 40-pixel match is not an inlier
        if (e < 1600.0) {
            expected += std::sqrt(e);
            ++inliers;
        }
    }
    ASSERT_EQ(inliers, 3);

    VisualMotion::RmsCurve curve;
    std::atomic<bool> abort{false};
    motion.computeRMScurve(names(2), QVector<int>{0, 0}, 3, 4, 1, doc.get(), curve, cache, &abort);
    // Read from the cache only.
    EXPECT_EQ(a.seekCalls + a.pixelReads + b.seekCalls + b.pixelReads, 0);
    ASSERT_TRUE(curve.contains(3));
    EXPECT_NEAR(curve[3].rms, expected / 3.0, 1e-4);
    EXPECT_NEAR(curve[3].rms, (10.0 + 39.99) / 3.0, 1e-3);
    // Cached matches that fail stay in the cache.
    ASSERT_TRUE(cache.seekFrame(3));
    EXPECT_EQ(cache.linkMatches(0).size(), 4);
}
