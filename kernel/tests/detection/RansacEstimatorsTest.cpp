// The planar RANSAC estimators (similarity, homography, fundamental matrix) on generated pairs
// with known truth, their sampling schedule, acceptance rules and weights, the ray-pair builder,
// the sample check, and determinism under concurrent runs.

#include "kernel/tests/PanoDefFixture.h"
#include "kernel/tests/detection/TwoViewScene.h"

#include "detection/RansacEstimators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <thread>

using namespace twoview;

namespace {

// inlier[k] is the truth for match k, meaning column k of link. The estimators return match
// indices, so recall and precision can look them up here directly; any reordering of one member
// must be applied to the other.
struct PlanarPair
{
    PanoLink link;
    std::vector<bool> inlier;
};

// Points of a 2000 x 1500 picture mapped by map (x, y) -> (x', y'), with noise; a share of the
// second points replaced by random pixels. Scores follow correctness: true matches score in
// [0, 1), wrong ones in [0.5, 1.5).
PlanarPair planarPair(int n, double outlierShare, unsigned seed,
                      const std::function<void(double, double, double&, double&)>& map)
{
    PlanarPair p{PanoLink(n), std::vector<bool>(std::size_t(n), true)};
    p.link.scores = ZMatrix(n, 1);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(0, 2000), uy(0, 1500), u01(0, 1);
    std::normal_distribution<double> noise(0, 0.5);
    int k = 0;
    // k advances only when a point is kept, so all n columns get filled however many draws are
    // rejected. A map that never lands inside the second picture would keep this loop running
    // forever.
    while (k < n) {
        const double x1 = ux(rng), y1 = uy(rng);
        double x2, y2;
        map(x1, y1, x2, y2);
        // Written as a negated range test so that a NaN from the map is rejected too. The test
        // comes before the noise, so a stored point may lie slightly outside the picture.
        if (!(x2 >= 0 && x2 < 2000 && y2 >= 0 && y2 < 1500))
            continue;
        x2 += noise(rng);
        y2 += noise(rng);
        const bool wrong = u01(rng) < outlierShare;
        if (wrong) {
            // A wrong point is uniform over the whole picture and can by chance fall close to the
            // true position. It is still labelled wrong, which is one reason the tests ask for
            // shares such as 0.95 and not for perfection.
            x2 = ux(rng);
            y2 = uy(rng);
            p.inlier[std::size_t(k)] = false;
        }
        // The two score ranges overlap in [0.5, 1), so sorting by score puts many true matches
        // first but cannot separate the two kinds by itself.
        p.link.scores.at(k, 0) = u01(rng) + (wrong ? 0.5 : 0.0);
        // Row 0 holds y and row 1 holds x, in both point matrices. Swapping them would still
        // compile and would silently transpose the picture.
        p.link.points1.at(0, k) = y1 + noise(rng);
        p.link.points1.at(1, k) = x1 + noise(rng);
        p.link.points2.at(0, k) = y2;
        p.link.points2.at(1, k) = x2;
        ++k;
    }
    return p;
}

void similarityMap(double x, double y, double& x2, double& y2)
{
    // c and d already contain the scale, so c * c + d * d = 0.81. The point (1000, 750) goes to
    // about (998, 720), while (0, 0) goes to (250, -120) and is rejected by planarPair.
    const double s = 0.9, c = std::cos(0.2) * s, d = std::sin(0.2) * s;
    x2 = c * x - d * y + 250;
    y2 = d * x + c * y - 120;
}

void homographyMap(double x, double y, double& x2, double& y2)
{
    // Over the 2000 x 1500 picture w is linear and runs from 0.925 at (0, 1500) to 1.2 at (2000,
    // 0), so the division is never near zero.
    const double w = 1 + 1e-4 * x - 5e-5 * y;
    x2 = (1.05 * x + 0.05 * y + 80) / w;
    y2 = (-0.03 * x + 0.98 * y + 40) / w;
}

// The share of the true matches that were found. The truth must hold at least one true entry,
// otherwise this is 0 / 0; an index listed twice in found is counted twice.
double recall(const std::vector<int>& found, const std::vector<bool>& truth)
{
    int tp = 0;
    for (int k : found)
        tp += truth[std::size_t(k)];
    return double(tp) / double(std::count(truth.begin(), truth.end(), true));
}

// The share of the found matches that are true. An empty result counts as 0, so an estimator that
// finds nothing fails the lower bounds instead of dividing by zero.
double precision(const std::vector<int>& found, const std::vector<bool>& truth)
{
    int tp = 0;
    for (int k : found)
        tp += truth[std::size_t(k)];
    return found.empty() ? 0 : double(tp) / double(found.size());
}

} // namespace

TEST(RansacEstimatorsTest, RecoverGeneratedModels)
{
    const Camera camera = pinholeCamera();
    auto pictureA = makePicture("/a.jpg", 2000, 1500);
    auto pictureB = makePicture("/b.jpg", 2000, 1500);
    for (double outliers : {0.3, 0.5}) {
        SCOPED_TRACE(outliers);
        // Fixed seeds make each run see the same pairs, so the bounds below are tested on the same
        // data every time. Changing a seed or the order of draws in planarPair changes the data.
        const PlanarPair s = planarPair(400, outliers, 21, similarityMap);
        const std::vector<int> sim =
            estimateSimilarityRansac(nullptr, s.link, 400, 0, camera, camera, false);
        EXPECT_GE(recall(sim, s.inlier), 0.95);
        EXPECT_GE(precision(sim, s.inlier), 0.95);
        EXPECT_TRUE(std::is_sorted(sim.begin(), sim.end()));

        const PlanarPair h = planarPair(400, outliers, 22, homographyMap);
        const std::vector<int> hom = estimateHomographyRansac(nullptr, h.link, 400, 0, *pictureA,
                                                              *pictureB, camera, camera, false);
        EXPECT_GE(recall(hom, h.inlier), 0.95);
        EXPECT_GE(precision(hom, h.inlier), 0.95);

        // A 3-D scene for the fundamental matrix.
        SceneOptions o;
        o.matches = 400;
        o.outlierShare = outliers;
        Scene f = makeScene(camera, camera, o);
        // Replaces the scene's scores with the same overlapping ranges as planarPair: [0, 1) for
        // true matches, [0.5, 1.5) for wrong ones.
        f.link.scores = ZMatrix(400, 1);
        std::mt19937 rng(4);
        std::uniform_real_distribution<double> u01(0, 1);
        for (int k = 0; k < 400; ++k)
            f.link.scores.at(k, 0) = u01(rng) + (f.inlier[std::size_t(k)] ? 0.0 : 0.5);
        const std::vector<int> fun = estimateFundamentalRansac(nullptr, f.link, 400, 0);
        EXPECT_GE(recall(fun, f.inlier), 0.95);
        // Looser than for the planar models: a fundamental matrix ties a point only to a line, not
        // to a position, so a random wrong match that happens to lie near its line fits as well.
        EXPECT_GE(precision(fun, f.inlier), 0.9);
    }
}

TEST(RansacEstimatorsTest, SimilarityHypothesisRules)
{
    const Camera camera = pinholeCamera();
    struct Case
    {
        const char* name;
        // The letter is the match (a is match 0, b is match 1) and the digit is the picture, so a1
        // to b1 is the distance in the first picture and a2 to b2 the one in the second.
        double a1[2], a2[2], b1[2], b2[2]; // (x, y) of both matches in both pictures
        std::vector<int> expected;
    };
    // The scale is the a2-b2 distance over the a1-b1 distance: 400 / 10 = 40 in the second case
    // and 300 / 10 = 30 in the third, which puts the limit on the squared scale between 900 and
    // 1600. In the first case the identity misses match 1 by about 282 px.
    const Case cases[] = {
        // The first picture's points 0.5 px apart: the identity, which explains match 0 only.
        {"close points give the identity", {100, 100}, {100, 100}, {100.5, 100}, {300, 300}, {0}},
        // Scale 40 (squared 1600): rejected; the identity (a draw repeating one match) explains
        // neither match.
        {"scale 40 rejected", {0, 0}, {1000, 1000}, {10, 0}, {1400, 1000}, {}},
        // Scale 30 (squared 900): accepted, explains both.
        {"scale 30 accepted", {0, 0}, {1000, 1000}, {10, 0}, {1300, 1000}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanoLink link(2);
        link.points1.at(1, 0) = c.a1[0];
        link.points1.at(0, 0) = c.a1[1];
        link.points2.at(1, 0) = c.a2[0];
        link.points2.at(0, 0) = c.a2[1];
        link.points1.at(1, 1) = c.b1[0];
        link.points1.at(0, 1) = c.b1[1];
        link.points2.at(1, 1) = c.b2[0];
        link.points2.at(0, 1) = c.b2[1];
        EXPECT_EQ(estimateSimilarityRansac(nullptr, link, 2, 0, camera, camera, false), c.expected);
    }
}

TEST(RansacEstimatorsTest, ScheduleBudgetsAndWeights)
{
    // n = 100, 800 iterations: E = 5, D = 25.
    const RansacSchedule s(100, 800);
    // The iterations tested sit on both sides of the switches: with 800 iterations the pool grows
    // at 200, a quarter, and at 400, a half, after which all n matches are drawn from.
    EXPECT_EQ(s.poolSize(1), 5);
    EXPECT_EQ(s.poolSize(199), 5);
    EXPECT_EQ(s.poolSize(200), 25);
    EXPECT_EQ(s.poolSize(399), 25);
    EXPECT_EQ(s.poolSize(400), 100);
    // n = 30: E = 2 (the first quarter draws from the two best matches); D = 7.5.
    const RansacSchedule t(30, 800);
    EXPECT_EQ(t.poolSize(1), 2);
    // Iteration 300 lies in the second quarter, where D applies; its fraction is dropped, 7.5 to
    // 7.
    EXPECT_EQ(t.poolSize(300), 7);
    // E > D: D = E + 2, never beyond n.
    const RansacSchedule u(6, 800);
    EXPECT_EQ(u.poolSize(1), 2);
    EXPECT_EQ(u.poolSize(300), 4);
    const RansacSchedule v(1, 800);
    EXPECT_EQ(v.poolSize(1), 1);
    // With one match both pools are capped at 1, although E + 2 would be larger.
    EXPECT_EQ(v.poolSize(300), 1);

    EXPECT_EQ(similarityBudget(1, 100).iterations, 2000);
    EXPECT_EQ(similarityBudget(2, 100).iterations, 4000);
    EXPECT_EQ(similarityBudget(0, 100).iterations, 800);
    // A tenth of 1999 would be below 200, yet 200 is expected; at 3000 matches the limit is the
    // tenth, 300.
    EXPECT_EQ(similarityBudget(0, 1999).stopAbove, 200);
    EXPECT_EQ(similarityBudget(0, 3000).stopAbove, 300);
    EXPECT_EQ(homographyBudget(1, 10).iterations, 4000);
    EXPECT_EQ(homographyBudget(2, 10).iterations, 8000);
    EXPECT_EQ(homographyBudget(7, 10).iterations, 1600);
    EXPECT_EQ(fundamentalBudget(0).iterations, 800);
    EXPECT_LT(fundamentalBudget(0).stopAbove, 0);

    // The weight is 1 at the picture centre and 2 at opposite corners. The comparison is exact, so
    // a reformulated weight must not introduce rounding at these points.
    EXPECT_EQ(radialWeight(2000, 1500, 1000, 750), 1.0);
    EXPECT_EQ(radialWeight(2000, 1500, 0, 0), 2.0);
    EXPECT_EQ(radialWeight(2000, 1500, 2000, 1500), 2.0);
}

TEST(RansacEstimatorsTest, FundamentalNeedsEighteenMatches)
{
    // Seven matches are the algebraic minimum for a fundamental matrix and are still refused, as
    // is 17, one below the limit. For n = 0 the scene holds one match, but the count passed is 0.
    for (int n : {0, 7, 17}) {
        SceneOptions o;
        o.matches = std::max(n, 1);
        o.outlierShare = 0;
        const Scene s = makeScene(pinholeCamera(), pinholeCamera(), o);
        EXPECT_TRUE(estimateFundamentalRansac(nullptr, s.link, n, 0).empty()) << n;
    }
    // Exactly 18 exact matches: the only sample explains them all.
    SceneOptions o;
    o.matches = 18;
    o.outlierShare = 0;
    o.noise = 0;
    const Scene s = makeScene(pinholeCamera(), pinholeCamera(), o);
    EXPECT_EQ(estimateFundamentalRansac(nullptr, s.link, 18, 0).size(), 18u);
}

TEST(RansacEstimatorsTest, RayPairsAndSampleCheck)
{
    Camera a = pinholeCamera();
    // The first camera is turned on purpose for the frame check below: with world rays, its
    // picture centre would not map to (0, 0, 1).
    a.rotation = rotationFromYawPitchRoll(0.3, 0.1, 0.0);
    a.updateGeometry(0);
    const Camera b = fisheyeCamera();
    PanoLink link(3);
    link.scores = ZMatrix(3, 1);
    link.scores.at(0, 0) = 2;
    link.scores.at(1, 0) = 1;
    link.scores.at(2, 0) = 1;
    // Each row is x1, y1, x2, y2. Match 1 has its first point at (1000, 750), the centre of the
    // first picture.
    const double pts[3][4] = {{500, 400, 900, 800}, {1000, 750, 1000, 1000}, {1500, 200, 600, 1200}};
    for (int k = 0; k < 3; ++k) {
        link.points1.at(1, k) = pts[k][0];
        link.points1.at(0, k) = pts[k][1];
        link.points2.at(1, k) = pts[k][2];
        link.points2.at(0, k) = pts[k][3];
    }
    // Both vectors start with the wrong size, 5 and 2, and must come back with one entry per
    // match.
    std::vector<RayPair> pairs(5);
    std::vector<int> indices(2);
    buildRayPairs(nullptr, pairs, indices, link, 3, a, b);
    EXPECT_EQ(indices, std::vector<int>({1, 2, 0})); // equal scores: lower index first
    // pairs follows the order of indices, lowest score first, so pairs[0] is match 1, the one at
    // the picture centre, and not match 0.
    ASSERT_EQ(pairs.size(), 3u);
    // The rays are in each camera's own frame: the centre of the first picture is the axis.
    EXPECT_NEAR(pairs[0].u1[0], 0, 1e-12);
    EXPECT_NEAR(pairs[0].u1[1], 0, 1e-12);
    EXPECT_NEAR(pairs[0].u1[2], 1, 1e-12);
    for (const RayPair& p : pairs) {
        EXPECT_NEAR(std::hypot(p.u1[0], p.u1[1], p.u1[2]), 1, 1e-12);
        EXPECT_NEAR(std::hypot(p.u2[0], p.u2[1], p.u2[2]), 1, 1e-12);
    }

    // The sample check compares unnormalised world rays.
    Camera sa = pinholeCamera(2000, 1500, 100);
    PanoLink one(1);
    one.points1.at(1, 0) = 1000;
    one.points1.at(0, 0) = 750;
    one.points2.at(1, 0) = 1000;
    one.points2.at(0, 0) = 750;
    EXPECT_TRUE(samplesAgree(nullptr, sa, sa, one, 0));
    one.points2.at(1, 0) = 1000 + 100 * 100; // 100 units off at focal 100
    EXPECT_TRUE(samplesAgree(nullptr, sa, sa, one, 0));
    // One pixel more gives 10001 / 100 = 100.01 units and fails, so the limit of 100 is inclusive.
    // Unit rays differ by at most 2 and could never reach it, which is why the rays must stay
    // unnormalised.
    one.points2.at(1, 0) = 1000 + 100 * 100 + 1;
    EXPECT_FALSE(samplesAgree(nullptr, sa, sa, one, 0));
}

TEST(RansacEstimatorsTest, EqualInputsGiveEqualResultsAlsoFromManyThreads)
{
    const Camera camera = pinholeCamera();
    auto pictureA = makePicture("/a.jpg", 2000, 1500);
    std::vector<PlanarPair> pairs;
    for (int i = 0; i < 8; ++i)
        pairs.push_back(planarPair(300, 0.4, 50 + unsigned(i), i % 2 ? similarityMap : homographyMap));
    // Runs all three estimators on a pair whichever map made it. Only equality between runs is
    // compared here, so a poor or ambiguous fit, as for a fundamental matrix on planar points,
    // does no harm.
    const auto run = [&](const PlanarPair& p) {
        std::vector<std::vector<int>> r;
        r.push_back(estimateSimilarityRansac(nullptr, p.link, 300, 0, camera, camera, false));
        r.push_back(estimateHomographyRansac(nullptr, p.link, 300, 0, *pictureA, *pictureA, camera,
                                             camera, false));
        r.push_back(estimateFundamentalRansac(nullptr, p.link, 300, 0));
        return r;
    };
    std::vector<std::vector<std::vector<int>>> single;
    for (const PlanarPair& p : pairs)
        single.push_back(run(p));
    // Repeats the first pair after all the others have run, so state left behind by earlier calls
    // would show up as a difference.
    EXPECT_EQ(run(pairs[0]), single[0]);
    // Sized before the threads start: each thread writes only its own element and the vector never
    // reallocates, so no lock is needed. The camera, the picture and the pairs are shared and only
    // passed in for reading.
    std::vector<std::vector<std::vector<int>>> parallel(pairs.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < pairs.size(); ++i)
        threads.emplace_back([&, i] { parallel[i] = run(pairs[i]); });
    // All threads must be joined before the comparison, since they write into parallel and hold
    // references to locals of this test.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(parallel, single);
}
