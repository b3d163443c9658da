#include "ZEstimators.h"

#include "ZRotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

ZMatrix rows3(const std::vector<double> &v)
{
    ZMatrix m(3, 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.at(r, c) = v[3 * r + c];
    return m;
}

// Applies a homogeneous 3 x 3 transform to (x, y, 1) and dehomogenises.
void apply(const ZMatrix &S, double x, double y, double &u, double &v)
{
    const double w = S.at(2, 0) * x + S.at(2, 1) * y + S.at(2, 2);
    u = (S.at(0, 0) * x + S.at(0, 1) * y + S.at(0, 2)) / w;
    v = (S.at(1, 0) * x + S.at(1, 1) * y + S.at(1, 2)) / w;
}

double smallestSingularValue(const ZMatrix &F)
{
    ZMatrix U, W, V;
    F.svdFullSorted(U, W, V);
    return W.at(2, 2) / W.at(0, 0);
}

// Exact correspondences of a two-camera setup: camera 1 at the origin, camera 2 rotated and
// translated, both with intrinsics K; points in front of both.
struct TwoViews {
    ZMatrix F;          // ground truth, x2^T F x1 = 0 in pixels
    ZMatrix p1, p2;     // 3 x n with a last row of ones
};

TwoViews makeTwoViews(int n, unsigned seed)
{
    const ZMatrix K = rows3({800, 0, 320, 0, 780, 240, 0, 0, 1});
    const ZMatrix R = rotationFromYawPitchRoll(0.1, -0.15, 0.05);
    ZMatrix t(3, 1);
    t.item(0) = 1.0;
    t.item(1) = 0.2;
    t.item(2) = -0.1;
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> xy(-2.0, 2.0), depth(4.0, 9.0);
    TwoViews views;
    views.p1.resize(3, n);
    views.p2.resize(3, n);
    for (int i = 0; i < n; ++i) {
        ZMatrix X(3, 1);
        X.item(0) = xy(generator);
        X.item(1) = xy(generator);
        X.item(2) = depth(generator);
        const ZMatrix x1 = K * X;
        const ZMatrix x2 = K * (R * X + t);
        for (int r = 0; r < 3; ++r) {
            views.p1.at(r, i) = x1.item(r) / x1.item(2);
            views.p2.at(r, i) = x2.item(r) / x2.item(2);
        }
    }
    const ZMatrix Kinv = inverse3x3(K);
    views.F = ZMatrix::transposed(Kinv) * skewMatrix(t) * R * Kinv;
    return views;
}

double maxEpipolarResidual(const ZMatrix &F, const ZMatrix &p1, const ZMatrix &p2)
{
    // Scale-free algebraic residual |x2^T F x1| / (|F| |x1| |x2|): F and the pixel points
    // taken at unit length, so estimators of any scale compare alike.
    const double norm = std::sqrt(ZMatrix::sum(ZMatrix::cwiseProduct(F, F)));
    double worst = 0;
    for (int i = 0; i < p1.cols; ++i) {
        double r = 0, l1 = 0, l2 = 0;
        for (int a = 0; a < 3; ++a) {
            l1 += p1.at(a, i) * p1.at(a, i);
            l2 += p2.at(a, i) * p2.at(a, i);
            for (int b = 0; b < 3; ++b)
                r += p2.at(a, i) * F.at(a, b) * p1.at(b, i);
        }
        worst = std::max(worst, std::fabs(r) / (norm * std::sqrt(l1 * l2)));
    }
    return worst;
}

void expectProportional(const ZMatrix &A, const ZMatrix &B, double tolerance)
{
    // Compare after dividing both by their largest-magnitude entry of B's position.
    int k = 0;
    for (int i = 1; i < 9; ++i)
        if (std::fabs(B.item(i)) > std::fabs(B.item(k)))
            k = i;
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(A.item(i) / A.item(k), B.item(i) / B.item(k), tolerance) << i;
}

ZDenseMatrix toDense(const ZMatrix &m)
{
    ZDenseMatrix d(m.rows, m.cols);
    for (int k = 0; k < m.rows * m.cols; ++k)
        d.data[k] = m.item(k);
    return d;
}

ZMatrix fromMatrix3(const ZMatrix3 &m)
{
    ZMatrix r(3, 3);
    for (int k = 0; k < 9; ++k)
        r.item(k) = m.m[k];
    return r;
}

} // namespace

TEST(Similarity, TwoPairsMapExactlyOrGiveIdentity)
{
    struct Case {
        float ax, ay, bx, by, cx, cy, dx, dy, minDist;
        bool identity;
    };
    const std::vector<Case> cases = {
        {0, 0, 0, 0, 1, 0, 0, 2, 1, false},        // quarter turn, scale 2, points exactly 1 apart
        {0, 0, 1, 1, 1, 0, 1, 2, 0.5f, false},     // quarter turn plus (1, 1)
        {3, -1, 7, 2, -4, 5, 0.5f, 0.25f, 1, false},
        {2, 3, 2, 3, 5, -1, 5, -1, 1, false},      // same points: identity similarity
        {0, 0, 0, 0, 0.5f, 0, 9, 9, 1, true},      // source points closer than minDist
        {0, 0, 0, 0, 5, 0, 0.5f, 0, 1, true},      // target points closer than minDist
    };
    for (const Case &c : cases) {
        const ZMatrix S = similarityFromTwoPairs(c.ax, c.ay, c.bx, c.by, c.cx, c.cy, c.dx, c.dy, c.minDist);
        ZMatrix3 S3;
        similarity3FromTwoPairs(S3, c.ax, c.ay, c.bx, c.by, c.cx, c.cy, c.dx, c.dy, c.minDist);
        // The two forms agree up to the order of the translation terms.
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(S3.m[k], S.item(k), 1e-5 * std::max(1.0, std::fabs(S.item(k))));
        if (c.identity) {
            for (int r = 0; r < 3; ++r)
                for (int col = 0; col < 3; ++col)
                    EXPECT_EQ(S.at(r, col), r == col ? 1.0 : 0.0);
            continue;
        }
        double u, v;
        apply(S, c.ax, c.ay, u, v);
        EXPECT_NEAR(u, c.bx, 1e-5);
        EXPECT_NEAR(v, c.by, 1e-5);
        apply(S, c.cx, c.cy, u, v);
        EXPECT_NEAR(u, c.dx, 1e-5);
        EXPECT_NEAR(v, c.dy, 1e-5);
        // A similarity: rows (t, u), (-u, t), bottom row (0, 0, 1).
        EXPECT_EQ(S.at(0, 0), S.at(1, 1));
        EXPECT_EQ(S.at(0, 1), -S.at(1, 0));
        EXPECT_EQ(S.at(2, 0), 0.0);
        EXPECT_EQ(S.at(2, 1), 0.0);
        EXPECT_EQ(S.at(2, 2), 1.0);
    }
    const ZMatrix quarter = similarityFromTwoPairs(0, 0, 0, 0, 1, 0, 0, 2, 1);
    EXPECT_EQ(quarter.at(0, 0), 0.0);
    EXPECT_EQ(quarter.at(0, 1), -2.0);
    const ZMatrix same = similarityFromTwoPairs(2, 3, 2, 3, 5, -1, 5, -1, 1);
    EXPECT_EQ(same.at(0, 0), 1.0);
    EXPECT_EQ(same.at(0, 1), 0.0);
    EXPECT_EQ(same.at(0, 2), 0.0);
    EXPECT_EQ(same.at(1, 2), 0.0);
}

TEST(FundamentalMatrix, SingularVectorEstimateRecoversKnownGeometry)
{
    for (int n : {8, 12, 30}) {
        const TwoViews views = makeTwoViews(n, 11u + n);
        const ZMatrix F = fundamentalFromPointSets(views.p1, views.p2);
        EXPECT_LT(maxEpipolarResidual(F, views.p1, views.p2), 1e-9) << n;
        expectProportional(F, views.F, 1e-5);
        // Two-row point sets give the same result as homogeneous three-row sets.
        const ZMatrix F2 = fundamentalFromPointSets(views.p1.copyBlock(0, 1, 0, n - 1),
                                                    views.p2.copyBlock(0, 1, 0, n - 1));
        expectProportional(F2, F, 1e-9);
    }
}

TEST(FundamentalMatrix, FixedCornerEstimateIsRankTwo)
{
    for (int n : {8, 9, 20}) {
        const TwoViews views = makeTwoViews(n, 3u * n);
        const ZMatrix F = fundamentalFromPointSetsRank2(views.p1, views.p2);
        EXPECT_LT(maxEpipolarResidual(F, views.p1, views.p2), 1e-9) << n;
        EXPECT_LT(smallestSingularValue(F), 1e-12) << n;
        expectProportional(F, views.F, 1e-5);
    }
    // Noisy data: the rank-2 projection still holds.
    TwoViews noisy = makeTwoViews(15, 99);
    std::mt19937 generator(4);
    std::normal_distribution<double> noise(0.0, 0.5);
    for (int i = 0; i < 15; ++i) {
        noisy.p2.at(0, i) += noise(generator);
        noisy.p2.at(1, i) += noise(generator);
    }
    EXPECT_LT(smallestSingularValue(fundamentalFromPointSetsRank2(noisy.p1, noisy.p2)), 1e-12);
    EXPECT_GT(smallestSingularValue(fundamentalFromPointSets(noisy.p1, noisy.p2)), 1e-12);
}

TEST(FundamentalMatrix, FixedCornerEstimateWithTooFewPointsIsNotFinite)
{
    const TwoViews views = makeTwoViews(7, 5);
    testing::internal::CaptureStdout();
    const ZMatrix F = fundamentalFromPointSetsRank2(views.p1, views.p2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: driver now only works when m >= n\n");
    ASSERT_EQ(F.rows, 3);
    ASSERT_EQ(F.cols, 3);
    EXPECT_FALSE(F.isFinite());
}

TEST(FundamentalMatrix, DegenerateSamplesOfRepeatedMatchesAreNotFinite)
{
    // Samples with repeated correspondences: the systems are singular, whatever rounding the
    // BLAS kernel leaves in the LU factors, and what the solve leaves behind must not come
    // back as a fundamental matrix. The dgesv message appears only when LAPACK itself reports
    // the singularity, which depends on the kernel.
    int samples = 0;
    for (int n : {8, 12}) {
        for (unsigned seed = 1; seed <= 12; ++seed, ++samples) {
            TwoViews views = makeTwoViews(n, 40u + seed);
            // n = 8: one match repeated; n = 12: only seven distinct matches, repeated around.
            const int distinct = n == 8 ? 7 : 7;
            for (int i = distinct; i < n; ++i) {
                const int from = int((i * seed) % distinct);
                for (int r = 0; r < 3; ++r) {
                    views.p1.at(r, i) = views.p1.at(r, from);
                    views.p2.at(r, i) = views.p2.at(r, from);
                }
            }
            testing::internal::CaptureStdout();
            const ZMatrix F = fundamentalFromPointSetsRank2(views.p1, views.p2);
            const std::string printed = testing::internal::GetCapturedStdout();
            EXPECT_TRUE(printed.empty() || (printed.rfind("Error [", 0) == 0
                                            && printed.find("] in call to dgesv\n") != std::string::npos))
                << printed;
            ASSERT_EQ(F.rows, 3);
            ASSERT_EQ(F.cols, 3);
            EXPECT_FALSE(F.isFinite()) << "n " << n << " seed " << seed;

            ZMatrix3 G;
            estimateFundamentalEightPoint(G, toDense(views.p1), toDense(views.p2));
            EXPECT_FALSE(fromMatrix3(G).isFinite()) << "n " << n << " seed " << seed;
        }
    }
    EXPECT_EQ(samples, 24);
}

TEST(Homography, DltOfRepeatedMatchesIsNotFinite)
{
    const ZMatrix H0 = rows3({1.2, 0.1, 30, -0.05, 0.9, -12, 1e-4, -2e-4, 1});
    // Four matches of which only three (or two) are distinct.
    for (const std::vector<int> &sources : {std::vector<int>{0, 1, 2, 2}, std::vector<int>{0, 1, 0, 1}}) {
        const double xs[3] = {10, 500, 200}, ys[3] = {20, 80, 400};
        ZDenseMatrix p1(3, 4), p2(3, 4);
        for (int i = 0; i < 4; ++i) {
            const int k = sources[size_t(i)];
            double u, v;
            apply(H0, xs[k], ys[k], u, v);
            p1.at(0, i) = xs[k];
            p1.at(1, i) = ys[k];
            p1.at(2, i) = 1;
            p2.at(0, i) = u;
            p2.at(1, i) = v;
            p2.at(2, i) = 1;
        }
        ZMatrix3 H;
        estimateHomographyDlt(H, p1, p2);
        EXPECT_FALSE(fromMatrix3(H).isFinite());
    }
}

TEST(RightNullVector, FindsNullVectorWithPositiveFixedComponent)
{
    // M = A * (I - v v^T / |v|^2) has null vector v.
    const std::vector<std::vector<double>> nullVectors = {{1, 2, 3}, {-1, 0.5, 2}, {0.2, -3, 1}};
    const ZMatrix A = rows3({2, -1, 0.5, 1, 3, -2, 0, 1, 4});
    for (const std::vector<double> &v : nullVectors) {
        ZMatrix vc(3, 1);
        for (int i = 0; i < 3; ++i)
            vc.item(i) = v[i];
        ZMatrix P(3, 3);
        P.setIdentity();
        P = P - vc * ZMatrix::transposed(vc) / ZMatrix::dot(vc, vc);
        const ZMatrix M = A * P;
        const ZMatrix x = rightNullVector(M);
        ASSERT_EQ(x.rows, 3);
        ASSERT_EQ(x.cols, 1);
        EXPECT_NEAR(ZMatrix::norm(x), 1.0, 1e-12);
        EXPECT_LT(ZMatrix::norm(M * x), 1e-12);
        const double len = ZMatrix::norm(vc);
        // Candidate 1 (x0 fixed to 1) wins unless a later one is strictly nearer; either way the
        // winner's fixed component is positive, and the vector is +-v/|v|.
        const double sign = x.item(0) * v[0] > 0 ? 1.0 : -1.0;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(x.item(i), sign * v[i] / len, 1e-12);
    }
}

TEST(RightNullVector, NullVectorWithZeroFirstComponent)
{
    // Null vector (0, 1, 1): the first candidate cannot be fitted; a later one must win.
    const ZMatrix M = rows3({1, 2, -2, 0, 1, -1, 3, 0, 0});
    const ZMatrix x = rightNullVector(M);
    EXPECT_TRUE(x.isFinite());
    EXPECT_LT(ZMatrix::norm(M * x), 1e-12);
    EXPECT_NEAR(std::fabs(x.item(1)), std::sqrt(0.5), 1e-12);
}

TEST(Huber, Residual)
{
    struct Case {
        float x, r, expected;
    };
    const Case cases[] = {
        {0.5f, 1, 0.5f}, {-0.5f, 1, -0.5f}, {1, 1, 1}, {3, 1, std::sqrt(5.0f)},
        {-3, 1, -std::sqrt(5.0f)}, {0, 0, 0}, {7, 0, 0}, {-7, 0, 0}, {0, 2, 0},
    };
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(huberResidual(c.x, c.r), c.expected) << c.x << " " << c.r;
    // The square is the Huber cost beyond the threshold.
    const float h = huberResidual(4.0f, 1.5f);
    EXPECT_FLOAT_EQ(h * h, 2 * 1.5f * 4.0f - 1.5f * 1.5f);
}

TEST(PointNormalisation, SquareOfFourPoints)
{
    ZDenseMatrix points(3, 4);
    const double xy[4][2] = {{0, 0}, {2, 0}, {0, 2}, {2, 2}};
    for (int i = 0; i < 4; ++i) {
        points.at(0, i) = xy[i][0];
        points.at(1, i) = xy[i][1];
        points.at(2, i) = 1;
    }
    ZDenseMatrix normalized;
    ZMatrix3 T;
    normalizePoints2D(points, normalized, T);
    const ZMatrix3 expected(1, 0, 0, 0, 1, 0, -1, -1, 1);
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(T.m[k], expected.m[k], 1e-15) << k;
    ASSERT_EQ(normalized.rows, 3);
    ASSERT_EQ(normalized.cols, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(normalized.at(0, i), xy[i][0] - 1, 1e-15);
        EXPECT_NEAR(normalized.at(1, i), xy[i][1] - 1, 1e-15);
        EXPECT_EQ(normalized.at(2, i), 1);
    }

    // A general set: centroid at the origin, mean distance sqrt(2).
    const TwoViews views = makeTwoViews(10, 8);
    normalizePoints2D(toDense(views.p1), normalized, T);
    double sx = 0, sy = 0, distance = 0;
    for (int i = 0; i < 10; ++i) {
        sx += normalized.at(0, i);
        sy += normalized.at(1, i);
        distance += std::hypot(normalized.at(0, i), normalized.at(1, i));
    }
    EXPECT_NEAR(sx, 0, 1e-12);
    EXPECT_NEAR(sy, 0, 1e-12);
    EXPECT_NEAR(distance / 10, std::sqrt(2.0), 1e-12);
}

TEST(Homography, DltRecoversGeneratorUpToScale)
{
    const ZMatrix H0 = rows3({1.2, 0.1, 30, -0.05, 0.9, -12, 1e-4, -2e-4, 1});
    for (int n : {4, 6, 15}) {
        std::mt19937 generator(n);
        std::uniform_real_distribution<double> coordinate(0, 640);
        ZDenseMatrix p1(3, n), p2(3, n);
        for (int i = 0; i < n; ++i) {
            const double x = coordinate(generator), y = coordinate(generator);
            double u, v;
            apply(H0, x, y, u, v);
            p1.at(0, i) = x;
            p1.at(1, i) = y;
            p1.at(2, i) = 1;
            p2.at(0, i) = u;
            p2.at(1, i) = v;
            p2.at(2, i) = 1;
        }
        ZMatrix3 H;
        estimateHomographyDlt(H, p1, p2);
        const ZMatrix Hm = fromMatrix3(H);
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(Hm.item(k) / Hm.at(2, 2), H0.item(k), 1e-9 * std::max(1.0, std::fabs(H0.item(k))))
                << "n " << n << " item " << k;
    }
}

TEST(FundamentalMatrix, EightPointOnDenseMatricesIsRankTwoAndExact)
{
    for (int n : {8, 12, 18}) {
        const TwoViews views = makeTwoViews(n, 100u + n);
        ZMatrix3 F;
        estimateFundamentalEightPoint(F, toDense(views.p1), toDense(views.p2));
        const ZMatrix Fm = fromMatrix3(F);
        EXPECT_LT(maxEpipolarResidual(Fm, views.p1, views.p2), 1e-9) << n;
        EXPECT_LT(smallestSingularValue(Fm), 1e-12) << n;
        expectProportional(Fm, views.F, 1e-5);
    }
}
