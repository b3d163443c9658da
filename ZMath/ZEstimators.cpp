/*
 * Estimates planar transforms and two-view matrices from matched points. The multi-point fits
 * share one path: centre and scale each point set, turn each match into rows of a linear system,
 * solve it, then undo the scaling with the two normalising transforms. Similarities and
 * fundamental matrices come in both a ZMatrix and a ZMatrix3 form. Similarities fall back to the
 * identity when points are too close, while the fits that test their rank give a NaN matrix, so a
 * caller sees failure only in the values.
 */
#include "ZEstimators.h"

#include "ZLapackDrivers.h"
#include "ZRotation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double kSqrt2 = 1.4142135623730951;

ZMatrix identity3()
{
    ZMatrix I(3, 3);
    I.setIdentity();
    return I;
}

// A design matrix of 9 columns whose right singular vector of the smallest singular value is
// the only solution: singular values 0 to 7 clearly above zero (degenerate samples such as
// repeated matches leave two or more near-zero ones, whose singular vectors mean nothing).
bool nullSpaceIsOneDimensional(const ZDenseMatrix &S)
{
    if (S.rows < 8 || S.cols < 8)
        return false;
    const double largest = S.at(0, 0);
    // The tolerance is relative to the largest value, so scaling the whole matrix does not change
    // the verdict; 12 rows give about 2.7e-15 times the largest. NaN values fail the comparison
    // and are rejected.
    return S.at(7, 7) >= std::max(S.rows, 9) * std::numeric_limits<double>::epsilon() * largest;
}

ZMatrix3 nanMatrix3x3()
{
    ZMatrix3 M;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            M.at(r, c) = std::numeric_limits<double>::quiet_NaN();
    return M;
}

ZMatrix nanMatrix3()
{
    ZMatrix F(3, 3);
    for (int k = 0; k < 9; ++k)
        F.item(k) = std::numeric_limits<double>::quiet_NaN();
    return F;
}

// Scale times cosine (t) and scale times sine (u) of the similarity carrying (ax, ay) onto
// (bx, by) and (cx, cy) onto (dx, dy), in single precision; false when either pair is closer
// than minDist (equality passes). The two similarity forms add their translations in their own
// orders.
bool similarityCoefficients(float ax, float ay, float bx, float by, float cx, float cy, float dx,
                            float dy, float minDist, float &t, float &u)
{
    const float ex = ax - cx, ey = ay - cy;
    const float gx = bx - dx, gy = by - dy;
    const float m = ex * ex + ey * ey;
    const float minSquared = minDist * minDist;
    // minDist must be above 0 for this test to keep m, the divisor below, from being 0. On failure
    // t and u are left unwritten.
    if (minSquared > m || minSquared > gx * gx + gy * gy)
        return false;
    // With a = (1, 0), b = (0, 2) and c = d = (0, 0), e is (1, 0), g is (0, 2) and m is 1, so t =
    // 0 and u = -2: a quarter turn with scale 2.
    t = (ex * gx + ey * gy) / m;
    u = (ey * gx - ex * gy) / m;
    return true;
}

// Centroid (rows x 1) and the points minus the centroid.
void centre(const ZMatrix &points, ZMatrix &centroid, ZMatrix &centred)
{
    const int n = points.cols;
    centroid = ZMatrix::rowSums(points) / static_cast<double>(n);
    centred = points - centroid.tiled(1, n);
}

} // namespace

ZMatrix similarityFromTwoPairs(float ax, float ay, float bx, float by, float cx, float cy,
                               float dx, float dy, float minDist)
{
    float t, u;
    if (!similarityCoefficients(ax, ay, bx, by, cx, cy, dx, dy, minDist, t, u))
        return identity3();
    ZMatrix S(3, 3);
    S.at(0, 0) = t;
    S.at(0, 1) = u;
    S.at(0, 2) = bx - ay * u - ax * t;
    S.at(1, 0) = -u;
    S.at(1, 1) = t;
    S.at(1, 2) = by + ax * u - ay * t;
    S.at(2, 2) = 1.0;
    return S;
}

// Finds F, up to scale, with x2^T F x1 = 0 in the least-squares sense. No step here forces its
// rank to two, unlike in fundamentalFromPointSetsRank2.
ZMatrix fundamentalFromPointSets(const ZMatrix &points1, const ZMatrix &points2)
{
    const int n = points1.cols;
    ZMatrix normalized[2];
    ZMatrix T[2];
    const ZMatrix *sets[2] = {&points1, &points2};
    for (int k = 0; k < 2; ++k) {
        ZMatrix c, D;
        centre(*sets[k], c, D);
        const double S = ZMatrix::sum(ZMatrix::cwiseProduct(D, D));
        const float sigma = std::sqrt(static_cast<float>(S / n));
        normalized[k] = D / sigma;
        T[k] = identity3();
        const float inverse = 1.0f / sigma;
        T[k].at(0, 0) = inverse;
        T[k].at(1, 1) = inverse;
        T[k].at(0, 2) = -c.item(0) / sigma;
        T[k].at(1, 2) = -c.item(1) / sigma;
    }

    ZMatrix A(n, 9);
    for (int i = 0; i < n; ++i) {
        const float x1 = static_cast<float>(normalized[0].at(0, i));
        const float y1 = static_cast<float>(normalized[0].at(1, i));
        const float x2 = static_cast<float>(normalized[1].at(0, i));
        const float y2 = static_cast<float>(normalized[1].at(1, i));
        const float row[9] = {x1 * x2, y1 * x2, x2, x1 * y2, y1 * y2, y2, x1, y1, 1.0f};
        for (int j = 0; j < 9; ++j)
            A.at(i, j) = row[j];
    }
    ZMatrix U, W, V;
    A.svdFullSorted(U, W, V);

    ZMatrix G(3, 3);
    // Column 8 of V belongs to the smallest singular value and holds the nine entries row by row,
    // matching the column order of A.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            G.at(r, c) = V.at(3 * r + c, 8);
    // From (T2 x2)^T G (T1 x1) = 0, the matrix for raw points is T2^T G T1.
    return ZMatrix::transposed(T[1]) * G * T[0];
}

ZMatrix fundamentalFromPointSetsRank2(const ZMatrix &points1, const ZMatrix &points2)
{
    const int n = points1.cols;
    ZMatrix normalized[2];
    double T[2][9];
    const ZMatrix *sets[2] = {&points1, &points2};
    for (int k = 0; k < 2; ++k) {
        ZMatrix c, D;
        centre(*sets[k], c, D);
        double distances = 0.0;
        for (int i = 0; i < n; ++i) {
            double squares = 0.0;
            for (int r = 0; r < D.rows; ++r)
                squares += D.at(r, i) * D.at(r, i);
            distances += std::sqrt(squares);
        }
        const float mu = static_cast<float>(distances / n);
        // Brings the mean distance to the square root of 2: a mean of 2.83 gives s of about 0.5.
        const float s = static_cast<float>(kSqrt2 / mu);
        normalized[k] = D * s;
        const double t[9] = {s, 0.0, -s * c.item(0), 0.0, s, -s * c.item(1), 0.0, 0.0, 1.0};
        std::copy(t, t + 9, T[k]);
    }

    // Eight coefficients per match. The last entry of the matrix is fixed at 1, so its
    // coefficient, also 1, moves to the right side as -1.
    auto fillRow = [&](int i, double *row) {
        const float x1 = static_cast<float>(normalized[0].at(0, i));
        const float y1 = static_cast<float>(normalized[0].at(1, i));
        const float x2 = static_cast<float>(normalized[1].at(0, i));
        const float y2 = static_cast<float>(normalized[1].at(1, i));
        row[0] = x1 * x2;
        row[1] = x2 * y1;
        row[2] = x2;
        row[3] = x1 * y2;
        row[4] = y1 * y2;
        row[5] = y2;
        row[6] = x1;
        row[7] = y1;
    };

    double g[9];
    bool solved;
    if (n == 8) {
        double A[64];
        double b[8];
        for (int i = 0; i < 8; ++i) {
            fillRow(i, A + 8 * i);
            b[i] = -1.0;
        }
        solved = solveLinear(8, A, b, g);
    } else {
        // A negative count would turn into a huge size_t in the allocations below.
        const int rows = n > 0 ? n : 0;
        std::vector<double> A(static_cast<size_t>(rows) * 8);
        std::vector<double> b(static_cast<size_t>(rows), -1.0);
        for (int i = 0; i < rows; ++i)
            fillRow(i, A.data() + 8 * i);
        solved = solveLeastSquares(A.data(), b.data(), g, n, 8, 1);
        // The least-squares driver fits a rank-deficient system too (repeated matches): such a
        // fit is no estimate.
        if (solved) {
            std::vector<double> u(static_cast<size_t>(rows) * rows), s(8), vt(64);
            solved = svdRowMajor(rows, 8, A.data(), u.data(), s.data(), vt.data())
                && s[7] >= rows * std::numeric_limits<double>::epsilon() * s[0];
        }
    }
    if (!solved)
        return nanMatrix3();
    // The solvers work on g[0] to g[7]; the fixed entry must be in place before g is used as a
    // row-major 3 x 3 matrix.
    g[8] = 1.0;

    double T2t[9];
    transposeCopy(3, 3, T[1], T2t);
    double product[9], Fp[9];
    matrix_product(3, 3, 3, 3, T2t, g, product);
    matrix_product(3, 3, 3, 3, product, T[0], Fp);

    double R[9], U[9], VT[9];
    // The rank step runs after the scaling is undone, whereas estimateFundamentalEightPoint does
    // it before, so the two can return different matrices for the same matches.
    if (!closestRank2(Fp, R, U, VT))
        return nanMatrix3();
    ZMatrix F(3, 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            F.at(r, c) = R[3 * r + c];
    return F;
}

// Each trial fixes one component at 1 and solves 2 x 2 normal equations for the other two,
// minimising the length of M x. Three trials are needed because a null vector with a 0 in the
// fixed place cannot be written that way: (0, 0, 1) is reachable only with fixed = 2.
ZMatrix rightNullVector(const ZMatrix &M)
{
    ZMatrix candidates[3];
    for (int fixed = 0; fixed < 3; ++fixed) {
        const int c0 = fixed == 0 ? 1 : 0;
        const int c1 = fixed == 2 ? 1 : 2;
        ZMatrix P(3, 2), q(3, 1);
        for (int r = 0; r < 3; ++r) {
            P.at(r, 0) = M.at(r, c0);
            P.at(r, 1) = M.at(r, c1);
            q.at(r, 0) = M.at(r, fixed);
        }
        const ZMatrix Pt = ZMatrix::transposed(P);
        ZMatrix normal = Pt * P;
        ZMatrix rhs = -(Pt * q);
        const ZMatrix z = solveGauss(normal, rhs);
        ZMatrix x(3, 1);
        x.item(fixed) = 1.0;
        x.item(c0) = z.item(0);
        x.item(c1) = z.item(1);
        candidates[fixed] = x / ZMatrix::norm(x);
    }

    int best = 0;
    float e = static_cast<float>(ZMatrix::norm(M * candidates[0]));
    // A NaN residual would make each later norm < e false, so infinity lets another candidate win;
    // later NaN norms fail that test themselves. If no residual is finite, candidate 0 is
    // returned.
    if (!std::isfinite(e))
        e = std::numeric_limits<float>::infinity();
    for (int k = 1; k < 3; ++k) {
        const double norm = ZMatrix::norm(M * candidates[k]);
        if (norm < e) {
            best = k;
            e = static_cast<float>(norm);
        }
    }
    return candidates[best];
}

// Squaring the result gives the Huber cost: x^2 inside r, 2 r |x| - r^2 beyond it. With r = 1, x =
// -5 gives -sqrt(10 - 1) = -3. At |x| = r both branches agree.
float huberResidual(float x, float r)
{
    const float a = std::fabs(x);
    const float sign = x < 0.0f ? -1.0f : 1.0f;
    if (r > a)
        return sign * a;
    return sign * std::sqrt(2.0f * r * a - r * r);
}

// The points must be homogeneous with a third row of 1, since the means ignore that row while the
// product with T uses it for the translation.
void normalizePoints2D(const ZDenseMatrix &points, ZDenseMatrix &normalized, ZMatrix3 &T)
{
    const int n = points.cols;
    double sx = 0.0, sy = 0.0;
    for (int i = 0; i < n; ++i) {
        sx += points.at(0, i);
        sy += points.at(1, i);
    }
    const double mx = sx / n, my = sy / n;
    double distances = 0.0;
    for (int i = 0; i < n; ++i) {
        const double dx = points.at(0, i) - mx, dy = points.at(1, i) - my;
        distances += std::sqrt(dx * dx + dy * dy);
    }
    const double meanDistance = distances / n;
    // (0, 0) and (2, 0) have mean distance 1, so s is about 1.414 and x becomes -1.414 and 1.414.
    // Coincident points make s infinite.
    const double s = kSqrt2 / meanDistance;
    T = ZMatrix3::identity();
    T.at(0, 0) = s;
    T.at(1, 1) = s;
    T.at(0, 2) = -s * mx;
    T.at(1, 2) = -s * my;
    normalized = ZDenseMatrix(T) * points;
}

void estimateHomographyDlt(ZMatrix3 &H, const ZDenseMatrix &points1, const ZDenseMatrix &points2)
{
    ZDenseMatrix p1, p2;
    ZMatrix3 T1, T2;
    normalizePoints2D(points1, p1, T1);
    normalizePoints2D(points2, p2, T2);

    const int n = points1.cols;
    ZDenseMatrix A(3 * n, 9);
    for (int i = 0; i < n; ++i) {
        const double x1 = p1.at(0, i), y1 = p1.at(1, i), w1 = p1.at(2, i);
        const double x2 = p2.at(0, i), y2 = p2.at(1, i), w2 = p2.at(2, i);
        // The three rows are the cross product of x2 with H x1, which is 0 for a match. Two of
        // them are independent, so at least four matches are needed to reach the rank of eight
        // checked below.
        const double rows[3][9] = {
            {0, 0, 0, -x1 * w2, -y1 * w2, -w1 * w2, x1 * y2, y1 * y2, w1 * y2},
            {x1 * w2, y1 * w2, w1 * w2, 0, 0, 0, -x1 * x2, -y1 * x2, -w1 * x2},
            {-x1 * y2, -y1 * y2, -w1 * y2, x1 * x2, y1 * x2, w1 * x2, 0, 0, 0},
        };
        for (int r = 0; r < 3; ++r)
            for (int j = 0; j < 9; ++j)
                A.at(3 * i + r, j) = rows[r][j];
    }
    ZDenseMatrix U, S, VT;
    A.svd(U, S, VT);
    if (!nullSpaceIsOneDimensional(S)) {
        H = nanMatrix3x3();
        return;
    }

    ZMatrix3 Hn;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            Hn.at(r, c) = VT.at(8, 3 * r + c);

    // T2 just scales and shifts, so its inverse is written directly: s2 = 0.5 with shift -3 gives
    // scale 2 and shift 6.
    const double s2 = T2.at(0, 0);
    ZMatrix3 T2inverse = ZMatrix3::identity();
    T2inverse.at(0, 0) = 1.0 / s2;
    T2inverse.at(1, 1) = 1.0 / s2;
    T2inverse.at(0, 2) = -T2.at(0, 2) / s2;
    T2inverse.at(1, 2) = -T2.at(1, 2) / s2;
    H = T2inverse * Hn * T1;
}

void estimateFundamentalEightPoint(ZMatrix3 &F, const ZDenseMatrix &points1,
                                   const ZDenseMatrix &points2)
{
    ZDenseMatrix p1, p2;
    ZMatrix3 T1, T2;
    normalizePoints2D(points1, p1, T1);
    normalizePoints2D(points2, p2, T2);

    const int n = points1.cols;
    ZDenseMatrix A(n, 9);
    for (int i = 0; i < n; ++i) {
        const double x1 = p1.at(0, i), y1 = p1.at(1, i);
        const double x2 = p2.at(0, i), y2 = p2.at(1, i);
        const double row[9] = {x2 * x1, x2 * y1, x2, y2 * x1, y2 * y1, y2, x1, y1, 1.0};
        for (int j = 0; j < 9; ++j)
            A.at(i, j) = row[j];
    }
    ZDenseMatrix U, S, VT;
    A.svd(U, S, VT);
    if (!nullSpaceIsOneDimensional(S)) {
        F = nanMatrix3x3();
        return;
    }

    ZMatrix3 Fn;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            Fn.at(r, c) = VT.at(8, 3 * r + c);

    ZDenseMatrix fU, fS, fVT;
    ZDenseMatrix(Fn).svd(fU, fS, fVT);
    // Dropping the smallest singular value gives the nearest rank-two matrix. This is done in
    // normalised coordinates; the multiplication by T2^T and T1 below keeps the rank, as both are
    // invertible.
    fS.at(2, 2) = 0.0;
    Fn = fU * fS * fVT;

    F = ZMatrix3::transposed(T2) * Fn * T1;
}

void similarity3FromTwoPairs(ZMatrix3 &S, float ax, float ay, float bx, float by, float cx,
                             float cy, float dx, float dy, float minDistance)
{
    // Set first so that a rejected pair leaves the identity; the last row stays 0, 0, 1.
    S = ZMatrix3::identity();
    float p, q;
    if (!similarityCoefficients(ax, ay, bx, by, cx, cy, dx, dy, minDistance, p, q))
        return;
    S.at(0, 0) = p;
    S.at(0, 1) = q;
    S.at(0, 2) = bx - ax * p - ay * q;
    S.at(1, 0) = -q;
    S.at(1, 1) = p;
    S.at(1, 2) = by + ax * q - ay * p;
}
