// Stabilisation of a rig's rotations: the robust mean of the videos' rotations, the merge of
// the videos' motions into one rotation per frame, and full and partial smoothing.

#include "motion/RigSmoothing.h"

#include "jobs/PanoVideo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// The rotation by `degrees` about the z axis.
ZQuaternion turn(double degrees)
{
    const double half = degrees * M_PI / 360.0;
    return ZQuaternion(std::cos(half), 0.0, 0.0, std::sin(half));
}

double degreesOf(const ZQuaternion& q)
{
    return 2.0 * std::atan2(q.Z(), q.W()) * 180.0 / M_PI;
}

void expectNear(const ZQuaternion& a, const ZQuaternion& b, double tolerance)
{
    EXPECT_NEAR(a.W(), b.W(), tolerance);
    EXPECT_NEAR(a.X(), b.X(), tolerance);
    EXPECT_NEAR(a.Y(), b.Y(), tolerance);
    EXPECT_NEAR(a.Z(), b.Z(), tolerance);
}

TEST(RobustQuaternionMean, OutliersDroppedByCount)
{
    const ZQuaternion null(0.0, 0.0, 0.0, 0.0);
    struct Case
    {
        std::vector<double> angles;   // degrees about z; NAN stands for a null sample
        double mean;
        double tolerance;
    };
    const std::vector<Case> cases = {
        {{10, 20}, 15, 1e-9},                  // two: their average
        {{10, 12, 80}, 11, 1e-9},              // three: the farthest goes
        {{10, 12, 14, 80}, 12, 1e-9},          // four: one goes
        {{10, 12, 14, -70, 80}, 12, 1e-9},     // five: two go
        {{10, 0, -10}, 0, 1e-9},               // an even spread: nothing is far enough to go
        {{-60, -1, 1, 50}, 16.548, 0.001},     // two far ones: the farther goes (-1, 1, 50 stay)
        {{0.10, 0.12, 0.14, 0.30}, 0.165, 1e-7},   // 0.18 degree off the rest: kept, not an outlier
        {{0.10, 0.12, 0.14, 1.20}, 0.12, 1e-9},    // a degree off the rest: it goes
        {{NAN, 10, 20, NAN}, 15, 1e-9},        // nulls are not counted: two samples, none dropped
    };
    for (const Case& c : cases) {
        std::vector<ZQuaternion> samples;
        for (double a : c.angles)
            samples.push_back(std::isnan(a) ? null : turn(a));
        EXPECT_NEAR(degreesOf(robustQuaternionMean(samples)), c.mean, c.tolerance) << c.angles.size() << " " << c.angles.back();
    }
    const ZQuaternion none = robustQuaternionMean({null, null});
    EXPECT_EQ(none.W(), 0.0);
    EXPECT_EQ(none.Z(), 0.0);
}

// Four cameras measure the same turn about z, each leaning by a small bias of its own lens about
// a horizontal axis; the biases of cameras looking opposite ways cancel. The mean keeps every
// camera, so the rig's rotation is the true turn with no lean, however unequal the biases.
TEST(RobustQuaternionMean, CancellingBiasesAreAllKept)
{
    const double half = 0.18 * M_PI / 360.0;
    const auto leaning = [half](double x, double y) {
        const double lx = x * M_PI / 360.0, ly = y * M_PI / 360.0;
        ZQuaternion q(std::cos(half), lx, ly, std::sin(half));
        q.Normalize(0.0);
        return q;
    };
    // Degrees of lean about x and y: the first pair leans twice as far as the second.
    const ZQuaternion mean = robustQuaternionMean(
        {leaning(0.04, 0.0), leaning(0.0, 0.02), leaning(-0.04, 0.0), leaning(0.0, -0.02)});
    EXPECT_NEAR(mean.X(), 0.0, 1e-12);
    EXPECT_NEAR(mean.Y(), 0.0, 1e-12);
    EXPECT_NEAR(degreesOf(mean), 0.18, 1e-6);
}

TEST(SmoothRigRotations, FullModeAccumulatesEveryDelta)
{
    const QMap<qint64, ZQuaternion> delta = {{1, turn(1)}, {2, turn(2)}, {4, turn(3)}};
    QVector<ZQuaternion> stab, kept = {turn(9)};
    smoothRigRotations(nullptr, delta, stab, kept, false, 30);
    ASSERT_EQ(stab.size(), 5);
    const std::vector<double> expected = {0, 1, 3, 3, 6};
    for (int k = 0; k < 5; ++k)
        EXPECT_NEAR(degreesOf(stab[k]), expected[std::size_t(k)], 1e-9) << k;
    EXPECT_TRUE(kept.isEmpty());

    QVector<ZQuaternion> none, noneKept;
    smoothRigRotations(nullptr, {}, none, noneKept, true, 3);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_TRUE(noneKept.isEmpty());
}

TEST(SmoothRigRotations, WithoutWindowTheDeltasStay)
{
    const QMap<qint64, ZQuaternion> delta = {{1, turn(4)}, {2, turn(-7)}, {3, turn(2)}};
    QVector<ZQuaternion> stab, kept;
    smoothRigRotations(nullptr, delta, stab, kept, true, 0);
    ASSERT_EQ(stab.size(), 4);
    ASSERT_EQ(kept.size(), 4);
    for (int k = 0; k < 4; ++k)
        expectNear(stab[k], ZQuaternion(1.0, 0.0, 0.0, 0.0), 1e-12);
    expectNear(kept[0], turn(4), 0.0);   // the filler repeats the first entry's value
    expectNear(kept[2], turn(-7), 0.0);
}

TEST(SmoothRigRotations, TheWindowRunsOverEntriesNotKeys)
{
    // Rotations about one axis: the weight-share interpolation is then the Gaussian-weighted
    // mean of the angles of the entries around each position, however far apart their keys are.
    const std::vector<qint64> keys = {1, 100, 200, 201};
    const std::vector<double> angles = {2, 6, -4, 1};
    QMap<qint64, ZQuaternion> delta;
    for (std::size_t m = 0; m < keys.size(); ++m)
        delta.insert(keys[m], turn(angles[m]));
    const int c = 5;   // sigma 1 entry
    QVector<ZQuaternion> stab, kept;
    smoothRigRotations(nullptr, delta, stab, kept, true, c);
    ASSERT_EQ(kept.size(), 202);
    const std::vector<int> positionKey = {1, 100, 200, 201};
    for (int j = 0; j < 4; ++j) {
        double sum = 0.0, weights = 0.0;
        for (int m = 0; m < 4; ++m) {
            const double w = std::exp(-0.5 * double((j - m) * (j - m)));
            sum += w * angles[std::size_t(m)];
            weights += w;
        }
        EXPECT_NEAR(degreesOf(kept[positionKey[std::size_t(j)]]), sum / weights, 1e-9) << j;
    }
    // The stabilisation removes what the smoothing does not keep.
    double removed = 0.0;
    for (int j = 0; j < 4; ++j)
        removed += angles[std::size_t(j)] - degreesOf(kept[positionKey[std::size_t(j)]]);
    EXPECT_NEAR(degreesOf(stab[201]), removed, 1e-9);
    expectNear(stab[0], ZQuaternion(1.0, 0.0, 0.0, 0.0), 0.0);
}

class RigStabilization : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PanoVideo::setRendererFactory([](PanoVideo*) { return std::shared_ptr<GpuRenderer>(); });
        job = std::make_unique<PanoVideo>(nullptr, nullptr);
        doc = job->document();
        doc->videoSet.fps = 30.0;
    }
    void TearDown() override { PanoVideo::setRendererFactory({}); }

    void addVideo(const QString& name, int dt, const QMap<qint64, ZQuaternion>& motion, bool camera = true)
    {
        PanoVideoDef::VideoEntry e;
        e.dt = dt;
        e.motion = motion;
        doc->videoSet.videos.insert(name, e);
        if (camera) {
            Camera cam;
            cam.rotation = ZMatrix(3, 3);
            cam.rotation.setIdentity();
            doc->panoDef.cameras.append(cam);
            doc->panoDef.pictures.append(QPointer<ImageDef>());
        }
    }

    std::unique_ptr<PanoVideo> job;
    PanoVideoDef* doc = nullptr;
};

TEST_F(RigStabilization, DelaysShiftEachVideosFramesWithTheExtraMillisecond)
{
    // 33 ms at 30 fps is one frame, 32 ms none.
    addVideo("/a", 33, {{2, turn(10)}});
    addVideo("/b", 32, {{1, turn(20)}});
    QMap<qint64, ZQuaternion> merged;
    job->mergeVideoMotions(merged);
    ASSERT_EQ(merged.keys(), (QList<qint64>{1, 2}));
    EXPECT_NEAR(degreesOf(merged[1]), 15.0, 1e-9);
    expectNear(merged[2], ZQuaternion(1.0, 0.0, 0.0, 0.0), 0.0);   // no video covers frame 2
}

TEST_F(RigStabilization, VideosWithoutACameraTakeNoPart)
{
    addVideo("/a", 0, {{1, turn(10)}});
    addVideo("/b", 0, {{1, turn(50)}, {3, turn(5)}}, false);
    QMap<qint64, ZQuaternion> merged;
    job->mergeVideoMotions(merged);
    ASSERT_EQ(merged.keys(), (QList<qint64>{1}));
    EXPECT_NEAR(degreesOf(merged[1]), 10.0, 1e-9);
}

TEST_F(RigStabilization, SigmaChoosesFullOrPartialAndReportsProgress)
{
    addVideo("/a", 0, {{1, turn(1)}, {2, turn(2)}, {3, turn(3)}});
    int starts = 0, steps = 0, ends = 0;
    QObject::connect(job.get(), &PanoVideo::startProgress, [&](int n) { starts += n; });
    QObject::connect(job.get(), &PanoVideo::progress, [&](int n) { steps += n; });
    QObject::connect(job.get(), &PanoVideo::endProgress, [&] { ++ends; });

    doc->sigma = 30.0;
    job->computeRigStabilization(false);
    EXPECT_EQ(doc->rigStabilisationRotation.size(), 4);
    EXPECT_TRUE(doc->rigNotStabilizedPart.isEmpty());
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ends, 1);

    // The stored merge is reused: a changed motion does not show.
    doc->videoSet.videos["/a"].motion.insert(4, turn(4));
    doc->sigma = 29.9;
    job->computeRigStabilization(true);
    EXPECT_EQ(doc->rigStabilisationRotation.size(), 4);
    EXPECT_EQ(doc->rigNotStabilizedPart.size(), 4);
    expectNear(doc->rigNotStabilizedPart[0], doc->rigNotStabilizedPart[1], 0.0);
    EXPECT_GE(steps, 2);

    doc->panoDef.pictures.clear();
    doc->deltaRotation_robust.clear();
    job->computeRigStabilization(false);
    EXPECT_TRUE(doc->rigStabilisationRotation.isEmpty());
    EXPECT_TRUE(doc->rigNotStabilizedPart.isEmpty());
    EXPECT_EQ(ends, 3);
}

} // namespace
