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
#include <functional>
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

// Two cameras 180 degrees apart on one rig, the yaw of clip c at its frame f being
// yawStep(c, f) x stepDegrees.
struct TurningRig
{
    static constexpr int kFrames = 320;

    TurningRig(std::function<int(int, int)> yawStep, double stepDegrees, int kSize = 480)
    {
        ok = motiontest::plasmaPanorama(pano, 2048, 1024, 31);
        camera = VisualMotion::defaultCamera(kSize, kSize, 1);
        for (int c = 0; c < 2; ++c) {
            const double base = c * M_PI;
            auto* store = &views[c];
            auto* lock = &locks[c];
            pipelines.emplace_back(new FakePipeline(kFrames, kSize, kSize, [this, c, yawStep, stepDegrees, base, store, lock, kSize](int f) {
                const int step = yawStep(c, f);
                QMutexLocker guard(lock);
                auto found = store->find(step);
                if (found == store->end()) {
                    const ZMatrix r = rotationFromYawPitchRoll(base + step * stepDegrees * M_PI / 180.0, 0.0, 0.0);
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
    // Still, then a yaw burst of 1.5 degrees per frame for six frames from the clip's burst frame.
    const int bursts[2] = {100, 112};
    TurningRig rig([bursts](int c, int f) { return std::clamp(f - bursts[c], 0, 6); }, 1.5);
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
    // Still clips: every score is 0, yet nothing can be placed (false); offsets untouched.
    {
        FakePipeline a(400, 64, 48, flat), b(400, 64, 48, flat);
        VisualMotion motion(nullptr, {{"/a", &a}, {"/b", &b}}, 1);
        VisualSync sync(&motion);
        sync.searchDuration = 5000;
        QList<int> offsets{1000, 1500};
        std::atomic<bool> abort{false};
        EXPECT_FALSE(sync.synchronize(5000, {"/a", "/b"}, offsets, &abort));
        EXPECT_EQ(offsets, (QList<int>{1000, 1500}));
    }
    // searchDuration 3000 at 30 fps: 180 frames, below the window: false, offsets untouched.
    {
        FakePipeline a(400, 64, 48, flat), b(400, 64, 48, flat);
        VisualMotion motion(nullptr, {{"/a", &a}, {"/b", &b}}, 1);
        VisualSync sync(&motion);
        sync.searchDuration = 3000;
        QList<int> offsets{0, 110};
        std::atomic<bool> abort{false};
        EXPECT_FALSE(sync.synchronize(3000, {"/a", "/b"}, offsets, &abort));
        EXPECT_EQ(offsets, (QList<int>{0, 110}));
        // Position 0: negative starts are lifted; one clip alone cannot be placed.
        offsets = {250};
        EXPECT_FALSE(sync.synchronize(0, {"/a"}, offsets, &abort));
        EXPECT_EQ(offsets, QList<int>{250});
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

TEST(VisualSyncRun, SteadyRotationCannotBePlaced)
{
    // Both cameras turn 0.4 degrees every frame from the first to the last, the second clip
    // started 12 frames later: every shift sees the same per-frame angle, so no offset stands
    // out. The result is not reliable and the offsets stay as they were.
    ThreadCount threads(2);
    FisheyeDefault fisheye;
    TurningRig rig([](int c, int f) { return f + (c == 1 ? 12 : 0); }, 0.4, 240);
    ASSERT_TRUE(rig.ok) << "ImageMagick's convert could not draw the panorama";
    VisualMotion motion(nullptr, rig.map(), 1);
    VisualSync sync(&motion);
    sync.searchDuration = 5000;
    QList<int> offsets{0, 133};
    std::atomic<bool> abort{false};
    EXPECT_FALSE(sync.synchronize(5000, {"/a", "/b"}, offsets, &abort));
    EXPECT_EQ(offsets, (QList<int>{0, 133}));
}

TEST(VisualSyncVote, PeakClarity)
{
    // Correlation of windows: identical up to scale and offset 1, opposite -1, constant 0.
    const double up[4] = {1, 2, 3, 5}, scaled[4] = {12, 14, 16, 20}, down[4] = {5, 3, 2, 1}, flat[4] = {2, 2, 2, 2};
    EXPECT_NEAR(VisualSync::windowCorrelation(up, scaled, 4), 1.0, 1e-12);
    EXPECT_NEAR(VisualSync::windowCorrelation(up, down, 4), -0.9429, 1e-4);
    EXPECT_EQ(VisualSync::windowCorrelation(up, flat, 4), 0.0);
    // Peaks over seven shifts: a single lobe is clear; a second peak at 0.8 of it is not; a
    // weak peak is not; a side lobe just below 0.75 of the peak is still clear.
    const std::vector<char> all(7, 1);
    struct Case
    {
        std::vector<double> r;
        int best;
        bool clear;
    } cases[] = {
        {{0.1, 0.2, 0.7, 0.95, 0.7, 0.2, 0.1}, 3, true},
        {{0.1, 0.76, 0.1, 0.95, 0.4, 0.2, 0.1}, 3, false},
        {{0.1, 0.2, 0.3, 0.45, 0.3, 0.2, 0.1}, 3, false},
        {{0.1, 0.7, 0.1, 0.95, 0.4, 0.2, 0.1}, 3, true},
        {{0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9}, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VisualSync::peakIsClear(c.r, all, c.best), c.clear) << c.r[1];
    // Shifts without a window do not count as side lobes.
    std::vector<char> some(all);
    some[1] = 0;
    EXPECT_TRUE(VisualSync::peakIsClear(cases[1].r, some, 3));
    // Rows whose pair shifts are not clear do not vote: two clips, one row unclear, one voter.
    std::vector<float> shifts;
    const std::vector<int> M = table({0, 5, -5, 0});
    const std::vector<char> clearAll(4, 1), rowOneUnclear{1, 1, 0, 1};
    EXPECT_TRUE(VisualSync::combinePairShifts(M, 2, shifts, 1, &clearAll));
    EXPECT_FALSE(VisualSync::combinePairShifts(M, 2, shifts, 1, &rowOneUnclear));
}
