/*
 * Searches for one field of view shared by both pictures, together with the rotation between them,
 * from two matches at a time. estimateRotationFocalRansac draws the matches; solveTwoPairs looks
 * for the fields of view at which their rays enclose the same angle in both pictures, since a
 * rotation cannot change that angle, and sets the best one on camera copies. The matches that the
 * copies and the rotation explain are then counted, and the largest set wins. The field of view
 * stays in the copies; the caller receives the rotation and the inlier indices.
 */
#include "detection/RotationFocalRansac.h"

#include "detection/RansacEstimators.h"
#include "document/PanoLink.h"

#include "ZFits.h"
#include "camera/Camera.h"
#include "camera/CameraMatching.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

constexpr double kFisheyeLow = 1.5707963267948966;   // 90 degrees
constexpr double kFisheyeHigh = 4.014257279586958;   // 230 degrees
constexpr double kStandardLow = 0.17453292519943295; // 10 degrees
constexpr double kStandardHigh = 1.3962634015954636; // 80 degrees
constexpr double kScanStep = 0.08726646259971647;    // 5 degrees
constexpr double kRootTolerance = 0.0017453292519943296; // 0.1 degree
constexpr int kStopAbove = 10000;

double radiusUnit(const Camera& camera, int lensKind)
{
    return lensKind == 1 ? camera.fisheye_radius : camera.radius;
}

void polarPoint(const Camera& camera, double r0, double x, double y, double& rho, double* dir)
{
    const double dx = x - camera.cx - camera.offset_x;
    const double dy = y - camera.cy - camera.offset_y;
    const double r = std::sqrt(dx * dx + dy * dy);
    rho = r / r0;
    if (r > 0) {
        dir[0] = dx / r;
        dir[1] = dy / r;
    } else {
        // At the centre the direction is undefined; any unit vector will do, because sampleCosine
        // multiplies it by sin(0).
        dir[0] = 1;
        dir[1] = 0;
    }
}

double sampleCosine(double rhoA, double rhoB, const double* dirA, const double* dirB, double theta)
{
    // The angle off the axis is taken as proportional to rho and reaches theta / 2 at rho = 1:
    // with theta of 180 degrees, rho 0.5 is 45 degrees. The result is the cosine of the angle
    // between the two rays, by the spherical law of cosines.
    const double a = rhoA * theta / 2, b = rhoB * theta / 2;
    return std::cos(a) * std::cos(b) + std::sin(a) * std::sin(b) * (dirA[0] * dirB[0] + dirA[1] * dirB[1]);
}

// Sets the field of view (fisheye) or the focal of a standard lens for theta.
void applyFieldOfView(Camera& camera, int lensKind, double theta)
{
    // f holds an angle in radians for a fisheye but a focal length otherwise: theta of 60 degrees
    // gives radius / tan(30 degrees), about 1.73 x radius.
    if (lensKind == 1)
        camera.f = theta;
    else
        camera.f = camera.radius / std::tan(theta / 2);
    camera.updateGeometry(0);
}

void scaledRay(const Camera& camera, double x, double y, double* u)
{
    double d0 = 0, d1 = 0, d2 = 0;
    camera.imageToRay(x, y, d0, d1, d2);
    const double s = 100.0 / std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
    u[0] = d0 * s;
    u[1] = d1 * s;
    u[2] = d2 * s;
}

// The two-pair solver: sets the copies' field of view or focal to the best root, yields its
// rotation and tolerance, and returns its residual (the largest float when g has no root).
float solveTwoPairs(const PanoLink& link, int a, int b, int lensKind, Camera& copyA, Camera& copyB,
                    ZMatrix& R, double& tolerance)
{
    const double r0A = radiusUnit(copyA, lensKind);
    const double r0B = radiusUnit(copyB, lensKind);
    FocalPolarRecord record;
    const int matches[2] = {a, b};
    for (int m = 0; m < 2; ++m) {
        const int k = matches[m];
        polarPoint(copyA, r0A, link.points1.at(1, k), link.points1.at(0, k), record.rho[0][m],
                   record.dir[0][m]);
        polarPoint(copyB, r0B, link.points2.at(1, k), link.points2.at(0, k), record.rho[1][m],
                   record.dir[1][m]);
    }
    std::vector<double> roots;
    if (lensKind == 1)
        findFieldOfViewRoots(record, roots, kFisheyeLow, kFisheyeHigh, kScanStep, kRootTolerance);
    else
        findFieldOfViewRoots(record, roots, kStandardLow, kStandardHigh, kScanStep, kRootTolerance);
    // A tolerance of 0 with the largest float makes the caller's acceptance test fail, so the R
    // left untouched here is not used for counting.
    if (roots.empty()) {
        tolerance = 0;
        return FLT_MAX;
    }
    float bestResidual = 0;
    double bestTheta = 0;
    bool found = false;
    ZMatrix candidate;
    for (double theta : roots) {
        applyFieldOfView(copyA, lensKind, theta);
        applyFieldOfView(copyB, lensKind, theta);
        double u[4][3];
        scaledRay(copyA, link.points1.at(1, a), link.points1.at(0, a), u[0]);
        scaledRay(copyA, link.points1.at(1, b), link.points1.at(0, b), u[1]);
        scaledRay(copyB, link.points2.at(1, a), link.points2.at(0, a), u[2]);
        scaledRay(copyB, link.points2.at(1, b), link.points2.at(0, b), u[3]);
        const double ax[2] = {u[0][0], u[1][0]}, ay[2] = {u[0][1], u[1][1]}, az[2] = {u[0][2], u[1][2]};
        const double bx[2] = {u[2][0], u[3][0]}, by[2] = {u[2][1], u[3][1]}, bz[2] = {u[2][2], u[3][2]};
        const float residual = rotationFromPointSets(2, ax, ay, az, bx, by, bz, candidate);
        if (!found || residual < bestResidual) {
            found = true;
            bestResidual = residual;
            bestTheta = theta;
            R = candidate;
        }
    }
    // The copies still hold the last root tried, so the best one has to be set again before the
    // caller computes rays from them.
    applyFieldOfView(copyA, lensKind, bestTheta);
    applyFieldOfView(copyB, lensKind, bestTheta);
    // The tolerance grows with theta and shrinks with the first picture's radius: a fisheye with
    // theta 3 and r0A 1500 gives 2.
    tolerance = (lensKind == 1 ? 1000.0 : 500.0) * bestTheta / r0A;
    return bestResidual;
}

} // namespace

double fieldOfViewResidual(const FocalPolarRecord& r, double theta)
{
    return sampleCosine(r.rho[0][0], r.rho[0][1], r.dir[0][0], r.dir[0][1], theta)
           - sampleCosine(r.rho[1][0], r.rho[1][1], r.dir[1][0], r.dir[1][1], theta);
}

double bisectFieldOfView(const FocalPolarRecord& record, double lo, double glo, double hi,
                         double tolerance)
{
    // Needs a sign change between lo and hi, and each halving keeps one inside the interval. A 5
    // degree interval takes six halvings to fall below 0.1 degree (to 0.078), and the returned
    // midpoint is then at most half the tolerance from a root.
    while (hi - lo > tolerance) {
        const double mid = lo + (hi - lo) / 2;
        const double gm = fieldOfViewResidual(record, mid);
        if (gm * glo <= 0) {
            hi = mid;
        } else {
            lo = mid;
            glo = gm;
        }
    }
    return lo + (hi - lo) / 2;
}

// Walks upwards and bisects each interval whose ends differ in sign, appending roots in ascending
// order without clearing the list first. An exact zero on a grid point counts for both
// neighbouring intervals, so it can appear twice. step must be positive, or the loop would not
// end.
void findFieldOfViewRoots(const FocalPolarRecord& record, std::vector<double>& roots, double low,
                          double high, double step, double tolerance)
{
    double g0 = fieldOfViewResidual(record, low);
    for (double a = low; a < high;) {
        const double b = a + step;
        const double gb = fieldOfViewResidual(record, b);
        if (g0 * gb <= 0)
            roots.push_back(bisectFieldOfView(record, a, g0, b, tolerance));
        a = b;
        g0 = gb;
    }
}

int rotationFocalBudget(int quality, int lensKind)
{
    if (quality == 1)
        return 2000;
    if (quality == 2)
        return 4000;
    return lensKind == 1 ? 1000 : 500;
}

std::vector<int> estimateRotationFocalRansac(const void* /*context*/, const PanoLink& link, int n,
                                             ZMatrix& rotation, int quality, int lensKind,
                                             const Camera& cameraA, const Camera& cameraB)
{
    // Limits n to the columns both point matrices have; with none left, rotation stays as the
    // caller passed it.
    n = std::max(0, std::min(n, std::min(link.points1.cols, link.points2.cols)));
    if (n < 1)
        return {};
    double tolerance = 3.0;
    const int iterations = rotationFocalBudget(quality, lensKind);
    const std::vector<int> ranking = rankMatches(link, n);
    const RansacSchedule schedule(n, iterations);
    RansacDraws draws;

    const ZMatrix points1 = link.points1.copyBlock(0, 1, 0, n - 1);
    const ZMatrix points2 = link.points2.copyBlock(0, 1, 0, n - 1);
    ZMatrix rays1(3, n), rays2(3, n), R;
    std::vector<unsigned char> best(static_cast<std::size_t>(n), 0);
    std::vector<unsigned char> current(static_cast<std::size_t>(n), 0);
    int bestCount = 0;
    for (int j = 1; j <= iterations; ++j) {
        const int pool = schedule.poolSize(j);
        const int a = ranking[static_cast<std::size_t>(draws.position(pool))];
        const int b = ranking[static_cast<std::size_t>(draws.position(pool))];
        // This call still advances the sequence, so removing it would change the pairs drawn
        // later.
        draws.position(pool); // a third draw, not used

        Camera copyA = cameraA;
        Camera copyB = cameraB;
        const float residual = solveTwoPairs(link, a, b, lensKind, copyA, copyB, R, tolerance);
        // The negated comparison rejects a NaN residual as well. A tolerance of 2 admits residuals
        // up to 80.
        if (!(residual <= 20 * tolerance * tolerance))
            continue;

        imagePointsToRays(points1, rays1, copyA);
        imagePointsToRays(points2, rays2, copyB);
        const float t2 = static_cast<float>(tolerance) * static_cast<float>(tolerance);
        // Matrices are read column by column: r[0], r[3] and r[6] form the first row of R, and the
        // ray of match k starts at 3 * k.
        const double* r = R.data;
        int count = 0;
        for (int k = 0; k < n; ++k) {
            const double* u = rays1.data + 3 * k;
            const double* v = rays2.data + 3 * k;
            const double e0 = r[0] * u[0] + r[3] * u[1] + r[6] * u[2] - v[0];
            const double e1 = r[1] * u[0] + r[4] * u[1] + r[7] * u[2] - v[1];
            const double e2 = r[2] * u[0] + r[5] * u[1] + r[8] * u[2] - v[2];
            const bool in = e0 * e0 + e1 * e1 + e2 * e2 < t2;
            current[static_cast<std::size_t>(k)] = in;
            count += in;
        }
        // Ties keep the earlier hypothesis. The swap leaves old flags in current, which the next
        // count overwrites in full; best and rotation change together, so they describe the same
        // hypothesis.
        if (count > bestCount) {
            bestCount = count;
            best.swap(current);
            rotation = R;
            if (bestCount > kStopAbove)
                break;
        }
    }
    std::vector<int> inliers;
    for (int k = 0; k < n; ++k)
        if (best[static_cast<std::size_t>(k)])
            inliers.push_back(k);
    return inliers;
}
