// The run-and-validate hooks, their checks, and the orphan anchors.

#include "kernel/tests/PanoDefFixture.h"

#include "optimiser/OptimizePanorama.h"

#include "ZRotation.h"

#include <gtest/gtest.h>

namespace {

// One link entry: x1, y1 lie in the first picture of the pair and x2, y2 in the second, in pixels.
// point(100, 100, 106, 100) is therefore a 6 px error between identity cameras.
std::array<double, 4> point(double x1, double y1, double x2, double y2)
{
    return {x1, y1, x2, y2};
}

} // namespace

TEST(OptimiserHooks, TheDefaultHookRunsTheOptimiser)
{
    PanoFixture f;
    f.addPicture({QStringLiteral("/a.jpg"), 1000, 750});
    f.addPicture({QStringLiteral("/b.jpg"), 1000, 750});
    f.pano->SyncCameraArray();
    // In both entries x differs by 500 px (600 against 100, 700 against 200) while the cameras
    // have not been aligned, so the RMS expected below must come out above zero.
    f.link(0, 1, {point(600, 300, 100, 300), point(700, 400, 200, 400)});
    OptimizePanorama o(f.pano.get());
    ASSERT_EQ(o.runAndValidate, &OptimizePanorama::runAndValidateDefault);
    OptimOptions options;
    options.huberThreshold = 3.0;
    options.rmsOnly = true;
    o.setOptions(options);
    // Raised beforehand so that the check after the run passes only if the run itself clears the
    // flag.
    o.aborted = true;
    const double rms = o.runAndValidate(o);
    EXPECT_FALSE(o.aborted.load());
    EXPECT_EQ(o.runOptions.huberThreshold, 3.0);
    EXPECT_GT(rms, 0.0);
    // The panorama keeps its links after the run.
    EXPECT_EQ(f.pano->linkPointCounts.valueCopy(1, 0), 2);
}

TEST(OptimiserHooks, LensLimits)
{
    PanoFixture f;
    f.addPicture({QStringLiteral("/a.jpg"), 1000, 750});
    EXPECT_TRUE(OptimizePanorama::lensDistortionWithinLimits(*f.pano, 0.0));
    f.pano->SyncCameraArray();
    const struct
    {
        // Both bounds belong to the allowed range, -0.1 to 0.2. NaN needs its own case because
        // every ordered comparison with it is false: a check written as k1 < -0.1 || k1 > 0.2
        // would let it through.
        double k1;
        bool within;
    } cases[] = {{0.2, true}, {-0.1, true}, {0.0, true}, {0.2001, false}, {-0.1001, false}, {NAN, false}};
    for (const auto& c : cases) {
        f.pano->cameras[0].k1 = c.k1;
        EXPECT_EQ(OptimizePanorama::lensDistortionWithinLimits(*f.pano, 0.0), c.within) << c.k1;
    }

    // Outside the limits: the cameras are reset from the pictures and the run repeated
    // without the second lens stage, whose options stay installed.
    f.pano->cameras[0].k1 = 0.3;
    // A yaw other than zero, so that the first matrix element, 1.0 for the identity, shows below
    // whether the rotation was reset along with K1.
    f.pano->cameras[0].rotation = rotationFromYawPitchRoll(0.4, 0, 0);
    OptimizePanorama o(f.pano.get());
    OptimOptions options;
    options.optLens2 = true;
    o.setOptions(options);
    OptimizePanorama::runAndValidateLensLimits(o);
    EXPECT_FALSE(o.options.optLens2);
    EXPECT_FALSE(o.runOptions.optLens2);
    EXPECT_EQ(f.pano->cameras[0].k1, 0.0);
    EXPECT_EQ(f.pano->cameras[0].rotation.at(0, 0), 1.0);

    // Within: nothing is reset.
    f.pano->cameras[0].k1 = 0.1;
    options.optLens2 = true;
    // The run above switched optLens2 off in the optimiser's own copy, so the options have to be
    // installed again before the flag can be seen to survive.
    o.setOptions(options);
    OptimizePanorama::runAndValidateLensLimits(o);
    EXPECT_TRUE(o.options.optLens2);
    EXPECT_EQ(f.pano->cameras[0].k1, 0.1);
}

// Automatic rendering needs two things here: every picture linked, and a small enough RMS. Each
// stage breaks or restores one of them and then reads the bits left in autoSteps.
TEST(OptimiserHooks, ConnectivitySwitchesTheAutomaticRenderOff)
{
    PanoFixture f;
    for (int i = 0; i < 3; ++i)
        f.addPicture({QStringLiteral("/p%1.jpg").arg(i), 1000, 750});
    f.pano->SyncCameraArray();
    // Points that agree with identity cameras: RMS 0.
    f.link(0, 1, {point(100, 100, 100, 100), point(200, 300, 200, 300)});
    OptimizePanorama o(f.pano.get());
    // A run of the RMS alone, the points' errors inside the Huber threshold.
    OptimOptions rmsRun;
    rmsRun.rmsOnly = true;
    // Above the 6 px used further down, so those errors stay in the quadratic part of the Huber
    // loss and the RMS is a plain 6.
    rmsRun.huberThreshold = 10.0;
    o.setOptions(rmsRun);
    // AutoCrop is set as well to show that only the render bit is cleared and the other steps
    // survive.
    f.pano->autoSteps = PanoDatas::AutoRender | PanoDatas::AutoCrop;
    OptimizePanorama::runAndValidateConnectivity(o);
    EXPECT_EQ(f.pano->autoSteps, int(PanoDatas::AutoCrop)); // picture 2 has no link

    // Joins picture 2 to the chain 0-1-2; the render bit set again on the next line must now stay.
    f.link(1, 2, {point(10, 10, 10, 10)});
    f.pano->autoSteps = PanoDatas::AutoRender;
    EXPECT_NEAR(OptimizePanorama::runAndValidateConnectivity(o), 0.0, 1e-9);
    EXPECT_EQ(f.pano->autoSteps, int(PanoDatas::AutoRender));

    // An RMS above 5 px: 6 px on every point.
    f.link(1, 2, {point(10, 10, 16, 10)});
    // Linking a pair again has to replace its points. Had the three earlier points without error
    // stayed beside the two new ones, the RMS would be sqrt(72 / 5), about 3.8, and not 6.
    f.link(0, 1, {point(100, 100, 106, 100)});
    EXPECT_NEAR(OptimizePanorama::runAndValidateConnectivity(o), 6.0, 1e-6);
    // All pictures are still linked, so the RMS alone has cleared the bit this time.
    EXPECT_EQ(f.pano->autoSteps, 0);
    EXPECT_NEAR(OptimizePanorama::runAndSplitLinked(o), 6.0, 1e-6);
}

TEST(OptimiserHooks, LinkedPictures)
{
    PanoFixture f;
    for (int i = 0; i < 5; ++i)
        f.addPicture({QStringLiteral("/p%1.jpg").arg(i)});
    f.pano->linkPointCounts.insert(3, 1, 4); // one order only
    f.pano->linkPointCounts.insert(2, 2, 1); // a picture linked to itself
    // 1 and 3 count through their single entry and 2 through its entry with itself; 0 and 4 have
    // none.
    EXPECT_EQ(OptimizePanorama::linkedPicturesAmong(*f.pano, {0, 1, 2, 3, 4}), (std::vector<int>{1, 2, 3}));
    // Both ends of a link must be in the list: 3 drops out because its partner 1 is not asked
    // about.
    EXPECT_EQ(OptimizePanorama::linkedPicturesAmong(*f.pano, {4, 3, 2}), (std::vector<int>{2}));
    // The 9 in each list shows that the split replaces earlier contents and does not append to
    // them.
    std::vector<int> linked{9}, unlinked{9};
    f.pano->splitLinkedPictures(linked, unlinked);
    EXPECT_EQ(linked, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(unlinked, (std::vector<int>{0, 4}));
}

TEST(OptimiserHooks, OrphanAnchors)
{
    QVector<Camera> cams(6);
    // Pictures 4 and 5 will be the orphans. Yaw 0.9 is closest to picture 1 at 1.0, and 2.6 is
    // closer to picture 3 (0.4 away) than to picture 2 (0.6 away), which gives the references 1
    // and 3 expected below.
    const double yaws[] = {0.0, 1.0, 2.0, 3.0, 0.9, 2.6};
    for (int i = 0; i < 6; ++i) {
        cams[i].rotation = rotationFromYawPitchRoll(yaws[i], 0.1 * i, 0.0);
        cams[i].updateGeometry(0);
    }
    SpinLockedHash<int> counts;
    counts.insert(0, 1, 5);
    OrphanAnchors anchors;
    // Two linked pictures: nothing recorded.
    EXPECT_EQ(OptimizePanorama::anchorOrphanPictures(anchors, counts, {0, 1, 2, 3, 4, 5}, cams), 2);
    EXPECT_TRUE(anchors.orphans.empty());

    // With the second pair four pictures are linked, and the two left over are recorded. The entry
    // is stored as (3, 2), higher index first, and still counts for both.
    counts.insert(3, 2, 5);
    EXPECT_EQ(OptimizePanorama::anchorOrphanPictures(anchors, counts, {0, 1, 2, 3, 4, 5}, cams), 2);
    EXPECT_EQ(anchors.orphans, (std::vector<int>{4, 5}));
    EXPECT_EQ(anchors.references, (std::vector<int>{1, 3}));

    // The references move; the orphans follow at their relative rotation.
    const ZMatrix turn = rotationFromYawPitchRoll(0.3, -0.2, 0.1);
    // The rotation of the orphan relative to its reference; the transpose of a rotation is its
    // inverse. It has to be taken before the references turn, as it is what applying the anchors
    // must preserve.
    const ZMatrix relative4 = cams[4].rotation * ZMatrix::transposed(cams[1].rotation);
    cams[1].rotation = cams[1].rotation * turn;
    cams[3].rotation = cams[3].rotation * turn;
    OptimizePanorama::applyOrphanAnchors(anchors, cams);
    EXPECT_TRUE(anchors.orphans.empty() && anchors.references.empty() && anchors.rotations.empty());
    const ZMatrix now4 = cams[4].rotation * ZMatrix::transposed(cams[1].rotation);
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(now4.item(k), relative4.item(k), 1e-12);

    // The anchors were emptied by the first call, so a second one must leave the cameras alone,
    // bit for bit; hence the exact comparison.
    const ZMatrix before = cams[5].rotation;
    OptimizePanorama::applyOrphanAnchors(anchors, cams);
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(cams[5].rotation.item(k), before.item(k));
}
