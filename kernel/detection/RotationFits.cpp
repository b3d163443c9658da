/*
 * Finds the rotation that carries viewing rays of one picture onto the matching rays of another.
 * The match-based fits turn pixels into rays through idealRay, then either sum outer products into
 * a matrix H for procrustesRotation or hand the coordinates to rotationFromPointSets.
 * robustRotationOfRays starts from rays instead: it draws two-pair hypotheses, picks one and
 * refits it over the pairs it explains. The functions share no state, so no order of calls is
 * needed.
 */
#include "detection/RotationFits.h"

#include "document/PanoLink.h"

#include "camera/Camera.h"
#include "ZFits.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

Eigen::Vector3d idealRay(const Camera& camera, double x, double y)
{
    Eigen::Vector3d u;
    camera.idealImageToRay(x, y, u(0), u(1), u(2));
    return u;
}

void store(const Eigen::Matrix3d& R, ZMatrix& out)
{
    out = ZMatrix(3, 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out.at(r, c) = R(r, c);
}

} // namespace

// U V^T is the orthogonal matrix closest to H, but it may be a reflection. Its determinant, 1 or
// -1, goes into the last entry of D, so a flip falls on the axis with the smallest singular value,
// where it costs least. Two ray pairs give H a rank of at most 2, and this step then settles the
// third axis.
Eigen::Matrix3d procrustesRotation(const Eigen::Matrix3d& H)
{
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(H, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::Matrix3d& U = svd.matrixU();
    const Eigen::Matrix3d& V = svd.matrixV();
    Eigen::Matrix3d D = Eigen::Matrix3d::Identity();
    D(2, 2) = (U * V.transpose()).determinant();
    return U * D * V.transpose();
}

float fitRotationTwoPoints(const double* x1, const double* y1, const double* x2, const double* y2,
                           const Camera& camera1, const Camera& camera2, ZMatrix& R)
{
    Eigen::Vector3d u1[2], u2[2];
    Eigen::Matrix3d H = Eigen::Matrix3d::Zero();
    for (int i = 0; i < 2; ++i) {
        u1[i] = idealRay(camera1, x1[i], y1[i]);
        u2[i] = idealRay(camera2, x2[i], y2[i]);
        H += 0.5 * u2[i] * u1[i].transpose();
    }
    const Eigen::Matrix3d rotation = procrustesRotation(H);
    store(rotation, R);
    float e = 0.0f;
    for (int i = 0; i < 2; ++i) {
        const Eigen::Vector3d v = rotation * u1[i];
        double sum = 0;
        for (int c = 0; c < 3; ++c) {
            const double d = double(static_cast<float>(v(c))) - u2[i](c);
            sum += d * d;
        }
        e = e + static_cast<float>(sum);
    }
    return 0.5f * e;
}

float fitRotationTwoRayPairs(const RayPair& a, const RayPair& b, Eigen::Matrix3d& R)
{
    const Eigen::Vector3d a1(a.u1[0], a.u1[1], a.u1[2]), a2(a.u2[0], a.u2[1], a.u2[2]);
    const Eigen::Vector3d b1(b.u1[0], b.u1[1], b.u1[2]), b2(b.u2[0], b.u2[1], b.u2[2]);
    const Eigen::Matrix3d H = 0.5 * a2 * a1.transpose() + 0.5 * b2 * b1.transpose();
    R = procrustesRotation(H);
    // These are plain distances, not the squares that fitRotationTwoPoints averages, so the two
    // results cannot share a threshold. Distances of 0.01 and 0.03 return 0.02 here, but 0.0005
    // there.
    const float first = static_cast<float>((R * a1 - a2).norm());
    const float sum = static_cast<float>(double(first) + (R * b1 - b2).norm());
    return sum * 0.5f;
}

void fitRotationPoints(const double* x1, const double* y1, const double* x2, const double* y2,
                       const Camera& camera1, const Camera& camera2, ZMatrix& R, int count)
{
    Eigen::Matrix3d H = Eigen::Matrix3d::Zero();
    // Without matches the division is skipped and H stays zero, which yields the identity. The
    // common weight scales H as a whole and does not change the rotation.
    if (count > 0) {
        const double w = 1.0 / count;
        for (int i = 0; i < count; ++i)
            H += w * idealRay(camera2, x2[i], y2[i]) * idealRay(camera1, x1[i], y1[i]).transpose();
    }
    store(procrustesRotation(H), R);
}

void refitRotationFromInliers(const void* /*context*/, const PanoLink& link,
                              const std::vector<int>& indices, const Camera& camera1,
                              const Camera& camera2, ZMatrix& R, int count)
{
    // A negative count becomes zero before the cast, which would otherwise ask for a huge vector.
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    std::vector<double> x1(n), y1(n), x2(n), y2(n);
    for (std::size_t i = 0; i < n; ++i) {
        const int m = indices[i];
        x1[i] = link.points1.at(1, m);
        y1[i] = link.points1.at(0, m);
        x2[i] = link.points2.at(1, m);
        y2[i] = link.points2.at(0, m);
    }
    fitRotationPoints(x1.data(), y1.data(), x2.data(), y2.data(), camera1, camera2, R, count);
}

std::vector<double> smallestRightSingularVector(const Eigen::Matrix<double, Eigen::Dynamic, 9>& A)
{
    // The full V is needed because with fewer than nine rows a thin V would have no ninth column.
    // Singular values come in decreasing order, so column 8 belongs to the smallest; it has unit
    // length and an arbitrary sign.
    const Eigen::JacobiSVD<Eigen::Matrix<double, Eigen::Dynamic, 9>> svd(A, Eigen::ComputeFullV);
    const Eigen::Matrix<double, 9, 1> v = svd.matrixV().col(8);
    return std::vector<double>(v.data(), v.data() + 9);
}

void bilinearConstraintFit(const double* x1, const double* y1, const double* x2, const double* y2,
                           ZMatrix& M, int count)
{
    // Each match gives one row of nine products in which the p1 coordinate runs fastest. Entry 5
    // is y2 times 1, so f[5] goes to M(2, 1), pairing the third coordinate of p1 with the second
    // of p2.
    Eigen::Matrix<double, Eigen::Dynamic, 9> A(count, 9);
    for (int i = 0; i < count; ++i)
        A.row(i) << x2[i] * x1[i], x2[i] * y1[i], x2[i], y2[i] * x1[i], y2[i] * y1[i], y2[i],
            x1[i], y1[i], 1.0;
    const std::vector<double> f = smallestRightSingularVector(A);
    M = ZMatrix(3, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            M.at(i, j) = f[std::size_t(i + 3 * j)];
}

void rotationFromTwoMatches(const Camera& camera1, const Camera& camera2, ZMatrix& R, double x1a,
                            double x1b, double y1a, double y1b, double x2a, double x2b,
                            double y2a, double y2b)
{
    // The parameters run coordinate by coordinate (x1a, x1b, y1a, y1b), not point by point, and a
    // swapped argument would still compile.
    const Eigen::Vector3d a1 = 100.0 * idealRay(camera1, x1a, y1a);
    const Eigen::Vector3d b1 = 100.0 * idealRay(camera1, x1b, y1b);
    const Eigen::Vector3d a2 = 100.0 * idealRay(camera2, x2a, y2a);
    const Eigen::Vector3d b2 = 100.0 * idealRay(camera2, x2b, y2b);
    const double ax[2] = {a1(0), b1(0)}, ay[2] = {a1(1), b1(1)}, az[2] = {a1(2), b1(2)};
    const double bx[2] = {a2(0), b2(0)}, by[2] = {a2(1), b2(1)}, bz[2] = {a2(2), b2(2)};
    rotationFromPointSets(2, ax, ay, az, bx, by, bz, R);
}

void rotationFromMatches(const double* x1, const double* y1, const double* x2, const double* y2,
                         const Camera& camera1, const Camera& camera2, ZMatrix& R, int count)
{
    const std::size_t n = count > 0 ? std::size_t(count) : 0;
    std::vector<double> ax(n), ay(n), az(n), bx(n), by(n), bz(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Eigen::Vector3d a = idealRay(camera1, x1[i], y1[i]);
        const Eigen::Vector3d b = idealRay(camera2, x2[i], y2[i]);
        ax[i] = a(0);
        ay[i] = a(1);
        az[i] = a(2);
        bx[i] = b(0);
        by[i] = b(1);
        bz[i] = b(2);
    }
    rotationFromPointSets(int(n), ax.data(), ay.data(), az.data(), bx.data(), by.data(),
                          bz.data(), R);
}

void projectToStandardLens(const Camera& camera, const ZMatrix& R, double& x, double& y,
                           double vx, double vy, double vz)
{
    // camera.f is read as an angle in radians, and cx / tan(f / 2) is the pixel scale of both
    // axes. With cx = 1000 and f of 90 degrees, a turned x of 0.5 lands 500 pixels from the
    // centre. The third row of R is not read.
    const double t = std::tan(camera.f / 2);
    x = camera.cx + camera.offset_x
        + camera.cx * (R.at(0, 0) * vx + R.at(0, 1) * vy + R.at(0, 2) * vz) / t;
    y = camera.cy + camera.offset_y
        + camera.cx * (R.at(1, 0) * vx + R.at(1, 1) * vy + R.at(1, 2) * vz) / t;
}

void meanAndVariance(const double* a, const double* b, int n, double& meanA, double& meanB,
                     double& varianceA, double& varianceB)
{
    // Variance is the mean of the squares less the square of the mean: 1 and 3 give 10 / 2 - 2 * 2
    // = 1. n must be positive, as zero would divide zero by zero.
    double sa = 0, sb = 0, qa = 0, qb = 0;
    for (int i = 0; i < n; ++i) {
        sa += a[i];
        sb += b[i];
        qa += a[i] * a[i];
        qb += b[i] * b[i];
    }
    meanA = sa / n;
    meanB = sb / n;
    varianceA = qa / n - meanA * meanA;
    varianceB = qb / n - meanB * meanB;
}

ZMatrix robustRotationOfRays(const ZMatrix& X1, const ZMatrix& X2, double maxResidual,
                             std::vector<int>& inliers)
{
    inliers.clear();
    const int n = std::min(X1.rows, X2.rows);
    ZMatrix result(3, 3);
    if (n < 2)
        return result;
    std::vector<Eigen::Vector3d> rayFrom(static_cast<std::size_t>(n)), rayTo(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        rayFrom[std::size_t(k)] = Eigen::Vector3d(X1.at(k, 0), X1.at(k, 1), X1.at(k, 2)).normalized();
        rayTo[std::size_t(k)] = Eigen::Vector3d(X2.at(k, 0), X2.at(k, 1), X2.at(k, 2)).normalized();
    }
    // On unit vectors this is the chord 2 sin(angle / 2), so a small maxResidual is close to an
    // angle in radians: 0.02 is about 1.1 degrees.
    const auto residual = [&](const Eigen::Matrix3d& R, int k) {
        return (R * rayFrom[std::size_t(k)] - rayTo[std::size_t(k)]).norm();
    };
    // Walks k upwards, so the lists come out ascending; the comparison of successive lists in the
    // refit loop depends on that order.
    const auto collect = [&](const Eigen::Matrix3d& R, double tolerance, std::vector<int>& rows) {
        rows.clear();
        for (int k = 0; k < n; ++k)
            if (residual(R, k) <= tolerance)
                rows.push_back(k);
    };
    const auto refit = [&](const std::vector<int>& rows) {
        Eigen::Matrix3d H = Eigen::Matrix3d::Zero();
        for (int k : rows)
            H += rayTo[std::size_t(k)] * rayFrom[std::size_t(k)].transpose();
        return procrustesRotation(H);
    };

    // Hypotheses from two pairs whose rays lie apart (a pair of near neighbours fixes no axis),
    // scored by the count of pairs within maxResidual. Under a turn smaller than that tolerance,
    // points that stay put are within it for the turn, for no turn and for every turn between,
    // so the count cannot tell those apart: among the hypotheses whose count is within a fiftieth
    // of the best one, the lowest median residual of the pairs within the tolerance wins.
    std::mt19937 generator(0);
    struct Hypothesis
    {
        Eigen::Matrix3d R;
        int count;
        double median;
    };
    std::vector<Hypothesis> hypotheses;
    // Small inputs get no more draws than they have distinct pairs: n = 5 gives 10, and from n =
    // 33 on (528 pairs) the cap of 500 applies. A pair can still be drawn twice.
    const int draws = std::min(500, n * (n - 1) / 2);
    hypotheses.reserve(std::size_t(draws));
    std::vector<double> within;
    within.reserve(std::size_t(n));
    int bestCount = -1;
    for (int h = 0; h < draws; ++h) {
        const int a = int((generator() >> 1) % unsigned(n));
        // b comes from n - 1 values and moves up by one from a onwards, so it cannot equal a. With
        // a = 2, a drawn 1 stays 1 and a drawn 2 becomes 3.
        int b = int((generator() >> 1) % unsigned(n - 1));
        if (b >= a)
            ++b;
        // The cross product of unit rays has the sine of their angle as its length, so this skips
        // rays less than about 2.9 degrees apart, and nearly opposite ones too.
        if (rayFrom[std::size_t(a)].cross(rayFrom[std::size_t(b)]).norm() < 0.05)
            continue;
        const Eigen::Matrix3d H = rayTo[std::size_t(a)] * rayFrom[std::size_t(a)].transpose()
                                  + rayTo[std::size_t(b)] * rayFrom[std::size_t(b)].transpose();
        const Eigen::Matrix3d R = procrustesRotation(H);
        within.clear();
        for (int k = 0; k < n; ++k) {
            const double r = residual(R, k);
            if (r <= maxResidual)
                within.push_back(r);
        }
        if (within.size() < 2)
            continue;
        std::nth_element(within.begin(), within.begin() + std::ptrdiff_t(within.size() / 2), within.end());
        hypotheses.push_back({R, int(within.size()), within[within.size() / 2]});
        bestCount = std::max(bestCount, int(within.size()));
    }
    if (bestCount < 2)
        return result;
    // The allowance is at least one pair: a best count of 200 admits 196 and up, a best count of
    // 30 admits 29 and up. On equal medians the earlier draw stays, because the comparison is
    // strict.
    const int enough = bestCount - std::max(1, bestCount / 50);
    const Hypothesis* chosen = nullptr;
    for (const Hypothesis& h : hypotheses)
        if (h.count >= enough && (!chosen || h.median < chosen->median))
            chosen = &h;
    std::vector<int> rows;
    rows.reserve(std::size_t(n));

    // Three robust deviations of the residuals of the pairs within the search tolerance, at most
    // that tolerance and at least a twentieth of it.
    std::vector<double> residuals;
    const auto narrowed = [&](const Eigen::Matrix3d& R, const std::vector<int>& within) {
        residuals.clear();
        for (int k : within)
            residuals.push_back(residual(R, k));
        // The list must not be empty; both uses pass at least two pairs. The factor 1.4826 turns a
        // median absolute deviation into a standard deviation for normal noise. With maxResidual
        // 0.02, a median of 0.001 gives about 0.0044, while 0.0001 would give 0.00044 and is
        // raised to 0.001.
        std::nth_element(residuals.begin(), residuals.begin() + std::ptrdiff_t(residuals.size() / 2), residuals.end());
        const double median = residuals[residuals.size() / 2];
        return std::clamp(3.0 * 1.4826 * median, maxResidual / 20.0, maxResidual);
    };

    // Refits over the pairs the current rotation explains, the tolerance narrowed from the first
    // (the best hypothesis's) on, so that pairs off by less than the search tolerance (points
    // that stay put while the picture turns by little) drop out before they pull a refit.
    Eigen::Matrix3d R = chosen->R;
    collect(R, maxResidual, rows);
    std::vector<int> near;
    collect(R, narrowed(R, rows), near);
    if (near.size() >= 2)
        rows.swap(near);
    // Pairs that a refit explains better by no turn at all than by the turn stand still in the
    // picture (a lens's rim, an overlay): while they are fewer than the others, they are no part
    // of the turn, however close to it a small turn brings them.
    const auto movingOnly = [&](const Eigen::Matrix3d& R, std::vector<int>& pairs) {
        std::vector<int> moving;
        moving.reserve(pairs.size());
        for (int k : pairs)
            if ((rayFrom[std::size_t(k)] - rayTo[std::size_t(k)]).norm() >= residual(R, k))
                moving.push_back(k);
        // Six moving pairs out of ten cut the list to those six; five out of ten leave it whole.
        if (moving.size() >= 2 && 2 * moving.size() > pairs.size())
            pairs.swap(moving);
    };
    for (int pass = 0; pass < 8 && rows.size() >= 2; ++pass) {
        R = refit(rows);
        std::vector<int> next;
        collect(R, narrowed(R, rows), next);
        movingOnly(R, next);
        // Leaving before the swap keeps the previous list of two or more pairs for the final
        // refit.
        if (next.size() < 2)
            break;
        const bool same = next == rows;
        rows.swap(next);
        if (same)
            break;
    }
    // The loop can end with rows newer than R, so this last fit makes the returned rotation belong
    // exactly to the returned inliers.
    R = refit(rows);
    inliers = rows;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            result.at(r, c) = R(r, c);
    return result;
}
