#include "detection/EpipolarModel.h"

#include "detection/TwoViewRefinement.h"
#include "document/PanoLink.h"

#include "camera/Camera.h"
#include "ZSvd.h"

#include <Eigen/Dense>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <random>

namespace {

using Vector9 = Eigen::Matrix<double, 9, 1>;

// Row-major nine values of a 3 x 3 matrix.
void toRowMajor(const ZMatrix& E, double e[9])
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            e[3 * r + c] = E.at(r, c);
}

ZMatrix fromRowMajor(const double* e)
{
    ZMatrix E(3, 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            E.at(r, c) = e[3 * r + c];
    return E;
}

Eigen::Matrix3d toEigen(const ZMatrix& M)
{
    Eigen::Matrix3d m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m(r, c) = M.at(r, c);
    return m;
}

ZMatrix fromEigen(const Eigen::Matrix3d& m)
{
    ZMatrix M(3, 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            M.at(r, c) = m(r, c);
    return M;
}

// Row i of the linear system: the row-major flattening of x2 * x1^T.
template <typename Row>
void systemRow(Row&& row, double x1x, double x1y, double x1z, double x2x, double x2y, double x2z)
{
    row(0) = x2x * x1x;
    row(1) = x2x * x1y;
    row(2) = x2x * x1z;
    row(3) = x2y * x1x;
    row(4) = x2y * x1y;
    row(5) = x2y * x1z;
    row(6) = x2z * x1x;
    row(7) = x2z * x1y;
    row(8) = x2z * x1z;
}

// Number of pairs among n ray rows (column-major n x 3 storage) with an error at most the
// threshold.
int countInliers(const double* x1, const double* x2, int n, const double* e, double threshold)
{
    const double* x1x = x1;
    const double* x1y = x1 + n;
    const double* x1z = x1 + 2 * n;
    const double* x2x = x2;
    const double* x2y = x2 + n;
    const double* x2z = x2 + 2 * n;
    // Each pair's error is computed alone, so vector lanes give the same counts.
    int count = 0;
#pragma omp simd reduction(+ : count)
    for (int i = 0; i < n; ++i)
        count += epipolarError(e, x1x[i], x1y[i], x1z[i], x2x[i], x2y[i], x2z[i]) <= threshold ? 1 : 0;
    return count;
}

double rowError(const double* e, const ZMatrix& X1, const ZMatrix& X2, int k)
{
    return epipolarError(e, X1.at(k, 0), X1.at(k, 1), X1.at(k, 2), X2.at(k, 0), X2.at(k, 1),
                         X2.at(k, 2));
}

// Sum of the squared errors under M of the pairs whose error under the selecting matrix is below
// the threshold: the refinement's cost over the matches it chose.
double selectedCost(const ZMatrix& M, const ZMatrix& selecting, const ZMatrix& X1,
                    const ZMatrix& X2, double threshold)
{
    double m[9], s[9];
    toRowMajor(M, m);
    toRowMajor(selecting, s);
    double cost = 0;
    for (int k = 0; k < X1.rows; ++k) {
        if (!(rowError(s, X1, X2, k) < threshold))
            continue;
        const double e = rowError(m, X1, X2, k);
        cost += e * e;
    }
    return cost;
}

} // namespace

double epipolarError(const ZMatrix& E, double x1x, double x1y, double x1z, double x2x, double x2y,
                     double x2z)
{
    double e[9];
    toRowMajor(E, e);
    return epipolarError(e, x1x, x1y, x1z, x2x, x2y, x2z);
}

ZMatrix essentialMatrixFromPoints(const ZMatrix& X1, const ZMatrix& X2)
{
    const int m = X1.rows;
    if (m < kEpipolarSampleSize) {
        std::cout << "Not enough points to compute essential matrix" << std::flush;
        return ZMatrix(3, 3);
    }
    Vector9 v;
    if (m == kEpipolarSampleSize) {
        // The estimator's case, 2000 times a call: the square system goes through the
        // Golub-Reinsch decomposition on one-based arrays on the stack.
        double a[10][10];
        double vv[10][10];
        double w[10];
        double* rowsA[10];
        double* rowsV[10];
        for (int i = 0; i < 10; ++i) {
            rowsA[i] = a[i];
            rowsV[i] = vv[i];
        }
        for (int i = 0; i < m; ++i)
            systemRow([&](int j) -> double& { return a[i + 1][j + 1]; }, X1.at(i, 0), X1.at(i, 1),
                      X1.at(i, 2), X2.at(i, 0), X2.at(i, 1), X2.at(i, 2));
        svdDecompose(rowsA, 9, 9, w, rowsV);
        // The values come out unsorted: the column of the smallest one.
        int smallest = 1;
        for (int j = 2; j <= 9; ++j)
            if (w[j] < w[smallest])
                smallest = j;
        for (int j = 0; j < 9; ++j)
            v(j) = vv[j + 1][smallest];
    } else {
        Eigen::Matrix<double, Eigen::Dynamic, 9> A(m, 9);
        for (int i = 0; i < m; ++i)
            systemRow(A.row(i), X1.at(i, 0), X1.at(i, 1), X1.at(i, 2), X2.at(i, 0), X2.at(i, 1),
                      X2.at(i, 2));
        const Eigen::JacobiSVD<Eigen::Matrix<double, Eigen::Dynamic, 9>> svd(A, Eigen::ComputeFullV);
        v = svd.matrixV().col(8);
    }
    return fromRowMajor(v.data());
}

ZMatrix projectToEssential(const ZMatrix& E)
{
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(toEigen(E), Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::Vector3d s = svd.singularValues();
    const double a = (s(0) + s(1)) / 2;
    const Eigen::Matrix3d P =
        svd.matrixU() * Eigen::Vector3d(a, a, 0.0).asDiagonal() * svd.matrixV().transpose();
    return fromEigen(P);
}

int countEpipolarInliers(const ZMatrix& X1, const ZMatrix& X2, const ZMatrix& E, double threshold)
{
    double e[9];
    toRowMajor(E, e);
    return countInliers(X1.data, X2.data, X1.rows, e, threshold);
}

void selectEpipolarInliers(const ZMatrix& X1, const ZMatrix& X2, const ZMatrix& E,
                           double threshold, ZMatrix& X1in, ZMatrix& X2in)
{
    double e[9];
    toRowMajor(E, e);
    std::vector<int> kept;
    for (int i = 0; i < X1.rows; ++i)
        if (rowError(e, X1, X2, i) <= threshold)
            kept.push_back(i);
    const int m = static_cast<int>(kept.size());
    X1in.resize(m, 3);
    X2in.resize(m, 3);
    for (int k = 0; k < m; ++k)
        for (int c = 0; c < 3; ++c) {
            X1in.at(k, c) = X1.at(kept[std::size_t(k)], c);
            X2in.at(k, c) = X2.at(kept[std::size_t(k)], c);
        }
    std::cout << "inliers: " << m << "/" << X1.rows << std::endl;
}

void decomposeEssential(const ZMatrix& E, std::vector<ZMatrix>& rotations,
                        std::vector<ZMatrix>& translations)
{
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(toEigen(E), Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d U = svd.matrixU();
    Eigen::Matrix3d Vt = svd.matrixV().transpose();
    if (U.determinant() < 0)
        U.col(2) = -U.col(2);
    if (Vt.determinant() < 0)
        Vt.row(2) = -Vt.row(2);
    Eigen::Matrix3d W;
    W << 0, -1, 0, 1, 0, 0, 0, 0, 1;
    const Eigen::Matrix3d R1 = U * W * Vt;
    const Eigen::Matrix3d R2 = U * W.transpose() * Vt;
    ZMatrix t(3, 1);
    ZMatrix minusT(3, 1);
    for (int r = 0; r < 3; ++r) {
        t.at(r, 0) = U(r, 2);
        minusT.at(r, 0) = -U(r, 2);
    }
    rotations.assign(4, ZMatrix());
    translations.assign(4, ZMatrix());
    rotations[0] = fromEigen(R1);
    rotations[1] = fromEigen(R1);
    rotations[2] = fromEigen(R2);
    rotations[3] = fromEigen(R2);
    translations[0] = t;
    translations[1] = minusT;
    translations[2] = t;
    translations[3] = minusT;
}

int chooseEssentialPose(const double sums[4])
{
    int chosen = sums[0] > sums[1] ? 1 : 0;
    if (sums[2] < sums[chosen])
        chosen = 2;
    if (sums[3] < sums[chosen])
        chosen = 3;
    return chosen;
}

void epipolarRays(const PanoLink& link, int n, const Camera& camera1, const Camera& camera2,
                  ZMatrix& X1, ZMatrix& X2)
{
    n = std::max(0, std::min(n, std::min(link.points1.cols, link.points2.cols)));
    X1.resize(n, 3);
    X2.resize(n, 3);
    const auto store = [](ZMatrix& X, int k, double d0, double d1, double d2) {
        const double length = std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
        X.at(k, 0) = d0 / length;
        X.at(k, 1) = d1 / length;
        X.at(k, 2) = d2 / length;
    };
    for (int k = 0; k < n; ++k) {
        double d0 = 0, d1 = 0, d2 = 0;
        camera1.imageToRay(link.points1.at(1, k), link.points1.at(0, k), d0, d1, d2);
        store(X1, k, d0, d1, d2);
        d0 = d1 = d2 = 0;
        camera2.imageToRay(link.points2.at(1, k), link.points2.at(0, k), d0, d1, d2);
        store(X2, k, d0, d1, d2);
    }
}

std::vector<int> estimateEpipolarModel(const PanoLink& link, int n, const Camera& camera1,
                                       const Camera& camera2, ZMatrix& rotation, int& inlierCount)
{
    // Draws take an index modulo n: without a match there is nothing to draw from.
    n = std::max(0, std::min(n, std::min(link.points1.cols, link.points2.cols)));
    if (n < 1) {
        rotation = ZMatrix(3, 3);
        inlierCount = 0;
        return {};
    }
    ZMatrix X1, X2;
    epipolarRays(link, n, camera1, camera2, X1, X2);

    // The call's own generator: equal inputs give equal draws, whatever other threads do.
    std::mt19937 generator(0);
    ZMatrix S1(kEpipolarSampleSize, 3);
    ZMatrix S2(kEpipolarSampleSize, 3);
    ZMatrix best;
    int bestCount = -1;
    double e[9];
    for (int h = 0; h < kEpipolarHypotheses; ++h) {
        for (int s = 0; s < kEpipolarSampleSize; ++s) {
            const int k = static_cast<int>(generator() >> 1) % n;
            for (int c = 0; c < 3; ++c) {
                S1.at(s, c) = X1.at(k, c);
                S2.at(s, c) = X2.at(k, c);
            }
        }
        ZMatrix Eh = projectToEssential(essentialMatrixFromPoints(S1, S2));
        toRowMajor(Eh, e);
        const int count = countInliers(X1.data, X2.data, n, e, kEpipolarThreshold);
        if (count > bestCount) {
            best = std::move(Eh);
            bestCount = count;
        }
    }
    inlierCount = bestCount;

    // Each pass fits all nine entries freely and projects the fit back onto the essential
    // matrices. Where the matches leave the essential matrix ill-determined (a camera turning
    // about its centre), the free fit can drift to a matrix that the projection turns into one
    // explaining almost nothing; a pass whose projected result fits the matches it started from
    // worse than its start is dropped.
    ZMatrix E = best;
    for (int pass = 0; pass < kEpipolarRefinementPasses; ++pass) {
        ZMatrix refined = E;
        refined = projectToEssential(refineTwoViewCeres(refined, X1, X2, kEpipolarThreshold));
        if (selectedCost(refined, E, X1, X2, kEpipolarThreshold)
            <= selectedCost(E, E, X1, X2, kEpipolarThreshold))
            E = std::move(refined);
    }

    std::vector<ZMatrix> rotations, translations;
    decomposeEssential(E, rotations, translations);

    // Sum over the explained matches of the distance between each second ray and the first ray
    // carried by the candidate rotation.
    toRowMajor(E, e);
    double sums[4] = {0, 0, 0, 0};
    std::vector<int> inliers;
    for (int k = 0; k < n; ++k) {
        if (!(rowError(e, X1, X2, k) <= kEpipolarThreshold))
            continue;
        inliers.push_back(k);
        const double u0 = X2.at(k, 0), u1 = X2.at(k, 1), u2 = X2.at(k, 2);
        const double ul = std::sqrt(u0 * u0 + u1 * u1 + u2 * u2);
        for (int j = 0; j < 4; ++j) {
            const ZMatrix& R = rotations[std::size_t(j)];
            double v[3];
            for (int r = 0; r < 3; ++r)
                v[r] = R.at(r, 0) * X1.at(k, 0) + R.at(r, 1) * X1.at(k, 1) + R.at(r, 2) * X1.at(k, 2);
            const double vl = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            const double a = u0 / ul - v[0] / vl;
            const double b = u1 / ul - v[1] / vl;
            const double c = u2 / ul - v[2] / vl;
            sums[j] += std::sqrt(a * a + b * b + c * c);
        }
    }
    const int chosen = chooseEssentialPose(sums);

    rotation = ZMatrix(3, 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            rotation.at(r, c) = rotations[std::size_t(chosen)].at(r, c);
    return inliers;
}
