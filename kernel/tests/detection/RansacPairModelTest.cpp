// The pair model estimation: its dispatch by model code, the automatic choice, the cameras it
// makes from picture records, the known-camera test and the fisheye angle sweep.

#include "detection/RansacPairModel.h"

#include "detection/RansacEstimators.h"
#include "kernel/tests/detection/TwoViewScene.h"
#include "camera/CameraMatching.h"
#include "records/ImageDef.h"
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

// A focal35 of 0 leaves the record without EXIF values, which stands for an unknown focal length.
// The flag and the value are set together.
ImageDef standardPicture(double focal35 = 0, int w = 2000, int h = 1500)
{
    ImageDef p;
    p.width = w;
    p.height = h;
    p.lensModel = LensModel_standard;
    if (focal35 > 0) {
        p.hasExifValues = true;
        p.info.focal35mm = focal35;
    }
    return p;
}

// A square picture whose image circle touches all four edges; the circle centre offsets are left
// as the record sets them.
ImageDef fisheyePicture(int size = 2000)
{
    ImageDef p;
    p.width = size;
    p.height = size;
    p.lensModel = LensModel_fisheye;
    p.fisheyeRadius = size / 2.0;
    return p;
}

// The indices 0 to n - 1. It serves as the full candidate list and also as the expected result,
// because translatedMatches puts its true matches first.
std::vector<int> iota(int n)
{
    std::vector<int> v(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
        v[std::size_t(k)] = k;
    return v;
}

// n matches of a translation by (dx, dy), then `outliers` matches moved far and at random.
PanoLink translatedMatches(int n, int outliers, double dx = 300, double dy = 20, unsigned seed = 3)
{
    PanoLink link(n + outliers);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> x(100, 1500), y(100, 1300), jump(150, 600), sign(-1, 1);
    for (int k = 0; k < n + outliers; ++k) {
        const double px = x(rng), py = y(rng);
        link.points1.at(0, k) = py;
        link.points1.at(1, k) = px;
        double qx = px + dx, qy = py + dy;
        if (k >= n) {
            // Each axis jumps by 150 to 600 px in a random direction, so an outlier ends at least
            // about 212 px from its true place. It may leave the picture, which nothing here
            // prevents.
            qx += (sign(rng) < 0 ? -1 : 1) * jump(rng);
            qy += (sign(rng) < 0 ? -1 : 1) * jump(rng);
        }
        link.points2.at(0, k) = qy;
        link.points2.at(1, k) = qx;
        // Equal scores for true and wrong matches: the order by score gives the estimators no
        // hint, so they have to find the model from the points alone.
        link.scores.item(k) = 0.5;
    }
    return link;
}

} // namespace

TEST(RansacPairModelTest, CodesWithoutATestReturnTheCandidates)
{
    const ImageDef a = standardPicture(), b = standardPicture();
    const PanoLink link = translatedMatches(40, 10);
    // Neither sorted nor complete, so the comparison shows that the list comes back untouched, in
    // its own order.
    const std::vector<int> some{3, 1, 7};
    ZMatrix rotation(3, 3);
    // A match count of 0 skips the estimation for every code listed. The three candidates also
    // stay below the minimum of 22 passed here, so that minimum is not applied on this path.
    for (int code : {-1, 0, 1, 2, 3, 4, 5, 6})
        EXPECT_EQ(ransacPairModel(nullptr, code, some, 22, link, 1.0, 0, rotation, 1, 0, &a, &b, false, nullptr, nullptr),
                  some)
            << "matchCount 0, code " << code;
    // With 50 matches the count no longer explains the result: these codes select no estimator,
    // and an unknown code passes the candidates through instead of returning an empty list.
    for (int code : {6, 7, -2, 100})
        EXPECT_EQ(ransacPairModel(nullptr, code, some, 22, link, 1.0, 50, rotation, 1, 0, &a, &b, false, nullptr, nullptr),
                  some)
            << code;
}

TEST(RansacPairModelTest, KnownCamerasRunTheTransferTestWhateverTheCode)
{
    Camera c0 = twoview::pinholeCamera(1000, 800, 800), c1 = c0;
    c1.rotation = rotationFromYawPitchRoll(0.2, 0.0, 0.0);
    c1.updateGeometry(0);
    // Point k is moved by k / 4 pixels in the second picture; the first two are exact to the bit
    // (identity transfer within one camera).
    PanoLink link(8);
    for (int k = 0; k < 8; ++k) {
        const double x = 550 + 20 * k, y = 300 + 10 * k;
        double lon, lat, u, v;
        c0.imageToSphere(x, y, lon, lat);
        // Carries the point from the first camera over the sphere into the second, the same path
        // the transfer test has to reproduce, so the offset added below is the whole error of
        // match k.
        c1.sphereToImage(lon, lat, u, v, false);
        link.points1.at(0, k) = y;
        link.points1.at(1, k) = x;
        link.points2.at(0, k) = v;
        link.points2.at(1, k) = u + k / 4.0;
    }
    const std::vector<int> all = iota(8);
    ZMatrix model(3, 3);
    // With a threshold of 1.0, match 4 at 1.00 px is kept and match 5 at 1.25 px is dropped. Five
    // results are below the minimum of 22 and are still returned, and the pictures may be null.
    // Code 2 is left out because it fits a rotation even with known cameras, as the next test
    // shows.
    for (int code : {-1, 0, 1, 3, 4, 5, 6, 9})
        EXPECT_EQ(ransacPairModel(nullptr, code, all, 22, link, 1.0, 8, model, 1, 0, nullptr, nullptr, false, &c0, &c1),
                  (std::vector<int>{0, 1, 2, 3, 4}))
            << code;
    // The test reads every point of the link, not only the candidates.
    EXPECT_EQ(ransacPairModel(nullptr, 0, {7}, 22, link, 1.0, 8, model, 1, 0, nullptr, nullptr, false, &c0, &c1),
              (std::vector<int>{0, 1, 2, 3, 4}));
    // Threshold 0 keeps the exact transfers only: the same camera on both sides.
    PanoLink same = link;
    // Even matches are identical in both pictures and odd ones are off by 0.5 px, so a threshold
    // of 0 must keep exactly 0, 2, 4 and 6. That works only if the comparison includes equality.
    for (int k = 0; k < 8; ++k) {
        same.points2.at(0, k) = same.points1.at(0, k);
        same.points2.at(1, k) = same.points1.at(1, k) + (k % 2 ? 0.5 : 0.0);
    }
    EXPECT_EQ(cameraInliers(same, c0, c0, 0.0), (std::vector<int>{0, 2, 4, 6}));
    EXPECT_EQ(ransacPairModel(nullptr, -1, all, 22, same, 0.0, 8, model, 1, 0, nullptr, nullptr, false, &c0, &c0),
              (std::vector<int>{0, 2, 4, 6}));
    // One camera missing: the estimators run (the translation is found from the pictures).
    const ImageDef p = standardPicture(0, 1000, 800);
    // The 30 true matches come first and exceed the minimum of 22, so the expected list is simply
    // the first 30 indices.
    const PanoLink moved = translatedMatches(30, 10, 40, 5);
    EXPECT_EQ(ransacPairModel(nullptr, 0, iota(40), 22, moved, 1.0, 40, model, 1, 0, &p, &p, false, &c0, nullptr),
              iota(30));
}

TEST(RansacPairModelTest, KnownCamerasWithCodeTwoFitTheRayRotationNearThePrior)
{
    const Camera c0 = twoview::pinholeCamera();
    Camera c1 = c0;
    c1.rotation = rotationFromYawPitchRoll(0.3, 0.05, 0.0);
    c1.updateGeometry(0);
    twoview::SceneOptions o;
    // The scene is turned by 0.01 rad, about 0.57 degrees, more than the prior in c1. Returning
    // the prior unchanged would therefore miss the 0.5 degree bound at the end.
    o.yaw = 0.31;
    o.pitch = 0.05;
    o.roll = 0.0;
    // Without a baseline there is no parallax, so one rotation explains all true matches whatever
    // their depth.
    o.baseline[0] = o.baseline[1] = o.baseline[2] = 0.0;
    o.matches = 120;
    o.outlierShare = 0.25;
    const twoview::Scene scene = twoview::makeScene(c0, c0, o);
    ZMatrix rotation(3, 3);
    const std::vector<int> in = ransacPairModel(nullptr, 2, iota(120), 22, scene.link, 1.0, 120, rotation, 1, 0,
                                                nullptr, nullptr, false, &c0, &c1);
    int wrong = 0;
    for (int k : in)
        wrong += !scene.inlier[std::size_t(k)];
    // About 90 of the 120 matches are true with an outlier share of 0.25; the bound of 70 leaves
    // room for noise while two wrong ones are tolerated.
    EXPECT_GE(int(in.size()), 70);
    EXPECT_LE(wrong, 2);
    // The call writes its fitted rotation into this matrix, so it can be read only after the call.
    EXPECT_LT(twoview::angleBetweenDegrees(rotation, scene.rotation), 0.5);
}

TEST(RansacPairModelTest, AutomaticChoiceByLensesAndFocalLengths)
{
    struct Case
    {
        ImageDef a, b;
        bool force;
        int model;
    };
    // The ratio of the focal lengths decides between two standard pictures, in either order: 50 /
    // 24 is about 2.08 and 50 / 25 is exactly 2, and both give 1. Equal or unknown focal lengths
    // give 0, two fisheyes give 3 and a mixed pair gives 0. The force flag overrides all of this
    // with 1, for fisheyes too.
    const Case cases[] = {
        {standardPicture(24), standardPicture(50), false, 1},
        {standardPicture(50), standardPicture(25), false, 1},
        {standardPicture(26), standardPicture(26), false, 0},
        {standardPicture(), standardPicture(), false, 0},
        {standardPicture(26), standardPicture(26), true, 1},
        {fisheyePicture(), fisheyePicture(), false, 3},
        {fisheyePicture(), fisheyePicture(), true, 1},
        {fisheyePicture(), standardPicture(20), false, 0},
        {fisheyePicture(), standardPicture(), true, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseRansacModel(&c.a, &c.b, c.force), c.model)
            << c.a.Focal35mm() << " " << c.b.Focal35mm() << " " << c.force << " " << c.a.lensModel;
}

TEST(RansacPairModelTest, CamerasFromPictureRecords)
{
    const ImageDef plain = standardPicture(0, 3000, 2000);
    const Camera s = cameraFromPicture(&plain, LensModel_standard);
    // About 3605.55 px, which makes pixelsPer35mm about 83.33; a focal length of 28 then becomes
    // about 2333.3 px.
    const double diagonal = std::sqrt(3000.0 * 3000 + 2000.0 * 2000);
    EXPECT_EQ(s.model, LensModel_standard);
    EXPECT_EQ(s.cx, 1500);
    EXPECT_EQ(s.cy, 1000);
    EXPECT_TRUE(s.doKX);
    EXPECT_EQ(s.f, 5000.0);
    EXPECT_EQ(s.radius, diagonal / 2);
    EXPECT_EQ(s.pixelsPer35mm, diagonal / 43.266615305567875);
    const ImageDef known = standardPicture(28, 3000, 2000);
    EXPECT_DOUBLE_EQ(cameraFromPicture(&known, LensModel_standard).f, 28 * diagonal / 43.266615305567875);

    ImageDef fish = fisheyePicture(2000);
    fish.fisheyeRadius = 900;
    fish.fisheyeCoffX = 12;
    fish.fisheyeCoffY = -8;
    const Camera f = cameraFromPicture(&fish, LensModel_fisheye);
    // For a fisheye f holds an angle in radians, not a length in pixels; without a focal length it
    // is a half turn. The centre is the picture centre plus the offsets: 1000 + 12 and 1000 - 8.
    EXPECT_EQ(f.f, M_PI);
    EXPECT_EQ(f.cx, 1012);
    EXPECT_EQ(f.cy, 992);
    EXPECT_EQ(f.fisheye_radius, 900);
    fish.hasExifValues = true;
    fish.info.focal35mm = 10;
    // The scale is about 65.37, so the circle's diameter of 1800 px becomes about 27.5, and
    // divided by the focal length of 10 it gives an angle of about 2.75 rad.
    const double scale = std::sqrt(2.0) * 2000 / 43.266615305567875;
    EXPECT_DOUBLE_EQ(cameraFromPicture(&fish, LensModel_fisheye).f, 2 * 900 / scale / 10);
    // The lens kind given wins over the picture's own.
    EXPECT_EQ(cameraFromPicture(&fish, LensModel_standard).model, LensModel_standard);
}

TEST(RansacPairModelTest, RotationModelsBelowTheMinimumGiveNothing)
{
    const ImageDef a = standardPicture(), b = standardPicture();
    // Pure noise: no rotation or essential matrix explains many of these.
    PanoLink noise(60);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> x(0, 2000), y(0, 1500);
    for (int k = 0; k < 60; ++k) {
        noise.points1.at(0, k) = y(rng);
        noise.points1.at(1, k) = x(rng);
        noise.points2.at(0, k) = y(rng);
        noise.points2.at(1, k) = x(rng);
    }
    ZMatrix rotation(3, 3);
    // The minimum is 40 of 60 matches. A fit to noise may gather a few matches by chance, but a
    // list below the minimum must come back empty, not shortened.
    for (int code : {2, 3, 5})
        EXPECT_TRUE(ransacPairModel(nullptr, code, iota(60), 40, noise, 0.0, 60, rotation, 1, 0, &a, &b, false,
                                    nullptr, nullptr)
                        .empty())
            << code;
    // The planar models have no minimum.
    const PanoLink moved = translatedMatches(10, 30);
    // Only 10 of the 40 matches share the translation, far below the minimum of 40, and they are
    // returned all the same.
    EXPECT_EQ(ransacPairModel(nullptr, 0, iota(40), 40, moved, 0.0, 40, rotation, 1, 0, &a, &b, false, nullptr, nullptr),
              iota(10));
}

TEST(RansacPairModelTest, FisheyeSweepTakesTheAngleThatReachesTheMinimum)
{
    // Two 180-degree fisheyes turned about the horizontal picture axis: in angular coordinates
    // turned by a quarter turn this is a shift, at 0 and 45 degrees it is not a similarity.
    ImageDef a = fisheyePicture(2000), b = fisheyePicture(2000);
    const Camera fish = twoview::fisheyeCamera(2000, 180);
    twoview::SceneOptions o;
    o.yaw = 0.0;
    o.pitch = 0.6;
    o.roll = 0.0;
    o.baseline[0] = o.baseline[1] = o.baseline[2] = 0.0;
    o.matches = 150;
    o.outlierShare = 0.0;
    o.noise = 0.2;
    const twoview::Scene scene = twoview::makeScene(fish, fish, o);
    ImageDefCameraRecord ra(a), rb(b);
    std::vector<int> sizes;
    std::vector<std::vector<int>> lists;
    for (float angle : {0.0f, 1.5707964f, 0.7853982f}) {
        // The conversion to angles overwrites the points in place, so each angle needs a fresh
        // copy of the pixel positions; converting one link repeatedly would stack the conversions.
        PanoLink copy = scene.link;
        fisheyeMatchesToAngles(copy.points1, copy.points2, ra, rb, angle);
        std::vector<int> l = estimateSimilarityRansac(nullptr, copy, 150, 1, fish, fish, false);
        std::sort(l.begin(), l.end());
        sizes.push_back(int(l.size()));
        lists.push_back(l);
    }
    // The rest of the test depends on the quarter turn giving the longest list, so these are
    // assertions that stop the test when the scene no longer provides that.
    ASSERT_GT(sizes[1], sizes[0]) << sizes[0] << " " << sizes[1] << " " << sizes[2];
    ASSERT_GT(sizes[1], sizes[2]) << sizes[0] << " " << sizes[1] << " " << sizes[2];
    // One more than the better of the other two angles, so only the quarter turn can reach it.
    // With lists of 40, 120 and 50 the minimum would be 51.
    const int minimum = std::max(sizes[0], sizes[2]) + 1;
    ZMatrix rotation(3, 3);
    EXPECT_EQ(ransacPairModel(nullptr, 0, iota(150), minimum, scene.link, 0.0, 150, rotation, 1, 1, &a, &b, false,
                              nullptr, nullptr),
              lists[1]);
    // Above every list: nothing; the union form of the fundamental model takes each angle's list.
    EXPECT_TRUE(ransacPairModel(nullptr, 0, iota(150), sizes[1] + 1, scene.link, 0.0, 150, rotation, 1, 1, &a, &b,
                                false, nullptr, nullptr)
                    .empty());
    const std::vector<int> joined = ransacPairModel(nullptr, 4, iota(150), 0, scene.link, 0.0, 150, rotation, 1, 1,
                                                    &a, &b, false, nullptr, nullptr);
    // Sorted order is checked first because adjacent_find sees only neighbours: in a sorted list
    // it finds any repeated index, such as a match accepted at two angles and not merged.
    EXPECT_TRUE(std::is_sorted(joined.begin(), joined.end()));
    EXPECT_EQ(std::adjacent_find(joined.begin(), joined.end()), joined.end());
    EXPECT_GE(int(joined.size()), sizes[1] / 2);
}
