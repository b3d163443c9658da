// Visual synchronisation: the vote over pair shifts, the window score, and whole runs over fake
// pipelines (a rendered rig whose clips see one motion burst at different frames, still clips,
// short searches, abort, mixed frame rates).

#include "motion/VisualMotion.h"
#include "motion/VisualSync.h"
#include "videokernel/tests/motion/FakePipeline.h"
#include "videokernel/tests/motion/RenderedPanorama.h"

#include "KernelContext.h"
#include "ZImageLibrary.h"
#include "ZRotation.h"
#include "records/ImageLoadOptions.h"

#include <QMutex>

#include <gtest/gtest.h>

#include <cmath>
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

// Videos without rig cameras are analysed as fisheyes while this lives.
struct FisheyeDefault
{
    FisheyeDefault() : saved(imageIOContext().loadSettings)
    {
        settings = ImageLoadSettings::current();
        settings.exifForcedLensModel = 1;
        imageIOContext().loadSettings = &settings;
    }
    ~FisheyeDefault() { imageIOContext().loadSettings = saved; }
    ImageLoadSettings settings;
    ImageLoadSettings* saved;
};

std::vector<int> table(std::initializer_list<int> values)
{
    return std::vector<int>(values);
}

} // namespace

TEST(VisualSyncVote, CombinePairShiftsTables)
{
    // Four clips with events at 0, 5, 9 and 20; row 3 is off by 10 frames in every column.
    {
        const int t[4] = {0, 5, 9, 20}, e[4] = {0, 10, 0, 10};
        std::vector<int> M(16);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                M[std::size_t(i * 4 + j)] = t[j] - t[i] + (i == 3 ? e[j] : 0);
        std::vector<float> shifts;
        EXPECT_TRUE(VisualSync::combinePairShifts(M, 4, shifts, 1));
        EXPECT_EQ(shifts, (std::vector<float>{20, 15, 11, 0}));
    }
    // Cross estimates 2 frames apart: one vote each, below the minimum of 2.
    {
        std::vector<float> shifts;
        EXPECT_FALSE(VisualSync::combinePairShifts(table({0, 1, 1, 0}), 2, shifts, 1));
        EXPECT_EQ(shifts, (std::vector<float>{0, 0}));
        // One frame apart is within the tolerance.
        EXPECT_TRUE(VisualSync::combinePairShifts(table({0, 1, 0, 0}), 2, shifts, 1));
    }
    // One clip: one voter, below the minimum.
    {
        std::vector<float> shifts;
        EXPECT_FALSE(VisualSync::combinePairShifts(table({0}), 1, shifts, 1));
        EXPECT_EQ(shifts, std::vector<float>{0});
    }
    // The mean over the agreeing rows is a float mean; the first row with the most votes leads.
    {
        // D[.][0] = {-4, -5, -5}: all within 1 of row 0, mean -14/3; D[.][1] = {4, 0, 5}: rows
        // 0 and 2 lead with two votes, mean 4.5.
        const std::vector<int> M = table({0, 4, 0, -5, 0, 0, 0, 5, 0});
        std::vector<float> shifts;
        EXPECT_TRUE(VisualSync::combinePairShifts(M, 3, shifts, 1));
        ASSERT_EQ(shifts.size(), 3u);
        EXPECT_FLOAT_EQ(shifts[0], 14.0f / 3.0f);
        EXPECT_FLOAT_EQ(shifts[1], 0.0f);
        EXPECT_FLOAT_EQ(shifts[2], -14.0f / 3.0f + 4.5f + 14.0f / 3.0f);
    }
}

TEST(VisualSyncVote, WindowScoreAndAngles)
{
    const double a[3] = {1.0, 2.0, 0.5}, b[3] = {1.0, 0.0, 1.5};
    EXPECT_EQ(VisualSync::windowScore(a, b, 3), (1.0 - 0.0) + (0.0 - 4.0) + (0.75 - 1.0));
    EXPECT_EQ(VisualSync::rotationAngle(-1.0, 0.5, 0.0, 0.0), 2.0 * M_PI);
    EXPECT_EQ(VisualSync::rotationAngle(1.0, 0.5, 0.0, 0.0), 0.0);
    EXPECT_EQ(VisualSync::rotationAngle(0.9, 0.0, 0.0, 0.0), 0.0);
    EXPECT_NEAR(VisualSync::rotationAngle(std::cos(0.1), std::sin(0.1), 0.0, 0.0), 0.2, 1e-12);
}

namespace {

// Two cameras 180 degrees apart on one rig: still, then a yaw burst of 1.5 degrees per frame for
// six frames starting at the clip's own burst frame, then still again.
struct BurstRig
{
    static constexpr int kSize = 480, kFrames = 320;

    explicit BurstRig(const int bursts[2])
    {
        ok = motiontest::plasmaPanorama(pano, 2048, 1024, 31);
        camera = VisualMotion::defaultCamera(kSize, kSize, 1);
        for (int c = 0; c < 2; ++c) {
            const int start = bursts[c];
            const double base = c * M_PI;
            auto* store = &views[c];
            auto* lock = &locks[c];
            pipelines.emplace_back(new FakePipeline(kFrames, kSize, kSize, [this, start, base, store, lock](int f) {
                const int step = std::clamp(f - start, 0, 6);
                QMutexLocker guard(lock);
                auto found = store->find(step);
                if (found == store->end()) {
                    const ZMatrix r = rotationFromYawPitchRoll(base + step * 1.5 * M_PI / 180.0, 0.0, 0.0);
                    found = store->emplace(step, motiontest::renderView(pano, camera, r, kSize, kSize)).first;
                }
                return found->second;
            }));
        }
    }
    VisualMotion::DecoderMap map()
    {
        return {{"/a", pipelines[0].get()}, {"/b", pipelines[1].get()}};
    }

    bool ok = false;
    motiontest::Panorama pano;
    Camera camera;
    std::map<int, ZImage> views[2];
    QMutex locks[2];
    std::vector<std::unique_ptr<FakePipeline>> pipelines;
};

} // namespace

TEST(VisualSyncRun, MotionBurstTwelveFramesLater)
{
    ThreadCount threads(2);
    FisheyeDefault fisheye;
    const int bursts[2] = {100, 112};
    BurstRig rig(bursts);
    ASSERT_TRUE(rig.ok) << "ImageMagick's convert could not draw the panorama";
    VisualMotion motion(nullptr, rig.map(), 1);
    VisualSync sync(&motion);
    sync.searchDuration = 5000;   // 300 frames from frame 0
    int steps = 0;
    QStringList messages;
    QObject::connect(&sync, &VisualSync::progress, [&](int s) { steps += s; });
    QObject::connect(&sync, &VisualSync::progressMessage, [&](const QString& m) { messages << m; });
    QList<int> offsets{0, 0};
    std::atomic<bool> abort{false};
    EXPECT_TRUE(sync.synchronize(5000, {"/a", "/b"}, offsets, &abort));
    EXPECT_EQ(offsets, (QList<int>{0, 400}));
    EXPECT_EQ(steps, 2);
    EXPECT_EQ(messages, QStringList{"Searching optimal synchronization"});
}

TEST(VisualSyncRun, StillShortAbortedAndMixedRates)
{
    ThreadCount threads(2);
    const auto flat = [](int) { return motiontest::flatFrame(64, 48, 80); };
    // Still clips: every score is 0, yet nothing can be placed (false); offsets re-based.
    {
        FakePipeline a(400, 64, 48, flat), b(400, 64, 48, flat);
        VisualMotion motion(nullptr, {{"/a", &a}, {"/b", &b}}, 1);
        VisualSync sync(&motion);
        sync.searchDuration = 5000;
        QList<int> offsets{1000, 1500};
        std::atomic<bool> abort{false};
        EXPECT_FALSE(sync.synchronize(5000, {"/a", "/b"}, offsets, &abort));
        EXPECT_EQ(offsets, (QList<int>{0, 500}));
    }
    // searchDuration 3000 at 30 fps: 180 frames, below the window: false, starts re-based and
    // rounded to whole frames (110 ms -> frame 3 -> 100 ms).
    {
        FakePipeline a(400, 64, 48, flat), b(400, 64, 48, flat);
        VisualMotion motion(nullptr, {{"/a", &a}, {"/b", &b}}, 1);
        VisualSync sync(&motion);
        sync.searchDuration = 3000;
        QList<int> offsets{0, 110};
        std::atomic<bool> abort{false};
        EXPECT_FALSE(sync.synchronize(3000, {"/a", "/b"}, offsets, &abort));
        EXPECT_EQ(offsets, (QList<int>{0, 100}));
        // Position 0: negative starts are lifted; one clip alone becomes 0.
        offsets = {250};
        EXPECT_FALSE(sync.synchronize(0, {"/a"}, offsets, &abort));
        EXPECT_EQ(offsets, QList<int>{0});
    }
    // Abort during the analysis: untouched.
    {
        std::atomic<bool> abort{false};
        FakePipeline a(400, 64, 48, flat), b(400, 64, 48, flat);
        a.onFrame = [&abort](int f) {
            if (f == 3)
                abort = true;
        };
        VisualMotion motion(nullptr, {{"/a", &a}, {"/b", &b}}, 1);
        VisualSync sync(&motion);
        QList<int> offsets{70, 30};
        EXPECT_FALSE(sync.synchronize(5000, {"/a", "/b"}, offsets, &abort));
        EXPECT_EQ(offsets, (QList<int>{70, 30}));
    }
    // 25 fps beside 30 fps: refused, untouched, nothing read.
    {
        FakePipeline a(400, 64, 48, flat, 30.0), b(400, 64, 48, flat, 25.0);
        VisualMotion motion(nullptr, {{"/a", &a}, {"/b", &b}}, 1);
        VisualSync sync(&motion);
        QList<int> offsets{70, 30};
        std::atomic<bool> abort{false};
        EXPECT_FALSE(sync.synchronize(5000, {"/a", "/b"}, offsets, &abort));
        EXPECT_EQ(offsets, (QList<int>{70, 30}));
        EXPECT_EQ(a.pixelReads + b.pixelReads, 0);
    }
}
