/*
 * Maps between picture positions, directions and panorama angles for three lens models, and
 * derives from the camera's parameters the matrices, undistortion table and view cone those
 * mappings read. updateGeometry rebuilds that derived state, so it has to run after a parameter
 * changes and before a mapping is used. Rays passed through cP and cPInverse are ordered down,
 * across, forward. From picture to panorama, imageToRay selects the model's routine and
 * imageToSphere turns the ray into angles; sphereToImage goes back, with an optional cone test,
 * and imageToLevel scales to the working level. Outlines, visibility and control point errors
 * build on these.
 */
#include "camera/Camera.h"

#include "camera/ZProjection.h"

#include "ZAngles.h"
#include "ZPolynomialRoots.h"
#include "ZRotation.h"

#include <Wm5Math.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kPi = 3.14159265358979323846;
// -1.1 rounded to single precision: every direction passes the view cone of such a camera.
constexpr double kOpenCone = static_cast<double>(-1.1f);

// y = M x for a 3 x 3 column-major matrix.
inline void apply(const double* M, double x0, double x1, double x2, double& y0, double& y1,
                  double& y2)
{
    // The inputs are taken by value, so an output may be the same variable as an input.
    y0 = M[0] * x0 + M[3] * x1 + M[6] * x2;
    y1 = M[1] * x0 + M[4] * x1 + M[7] * x2;
    y2 = M[2] * x0 + M[5] * x1 + M[8] * x2;
}

// Angle of the unit direction (e0, e1, e2) in panorama coordinates, written with atan2 so that
// positions near the equator and near longitude 0 keep full precision.
inline void directionToSphere(double e0, double e1, double e2, double& lon, double& lat)
{
    // The first axis points down, hence the sign change: (-1, 0, 0) has h = 0 and gives latitude
    // pi/2.
    const double h = std::sqrt(e1 * e1 + e2 * e2);
    lat = (e0 < 0 ? 1.0 : -1.0) * std::atan2(std::fabs(e0), h);
    // Straight up or down the longitude is undefined; 0 is reported.
    lon = h > 0 ? (e1 < 0 ? -1.0 : 1.0) * std::atan2(std::fabs(e1), e2) : 0.0;
}

// Hamilton product with the scalar part first. The order matters: in qToMatrix's convention the
// result rotates by b first and then by a.
inline ZQuaternion qProduct(const ZQuaternion& a, const ZQuaternion& b)
{
    return ZQuaternion(a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
                       a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
                       a[0] * b[2] + a[2] * b[0] + a[3] * b[1] - a[1] * b[3],
                       a[0] * b[3] + a[3] * b[0] + a[1] * b[2] - a[2] * b[1]);
}

inline double qDot(const ZQuaternion& a, const ZQuaternion& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

// Conjugate over the squared length; zero for the zero quaternion.
inline ZQuaternion qInverse(const ZQuaternion& q)
{
    const double n = qDot(q, q);
    if (n > 0)
        return ZQuaternion(q[0] / n, -q[1] / n, -q[2] / n, -q[3] / n);
    return ZQuaternion(0.0, 0.0, 0.0, 0.0);
}

// Unit length; the zero quaternion stays zero.
inline ZQuaternion qNormalized(const ZQuaternion& q)
{
    const double length = std::sqrt(qDot(q, q));
    if (length > 0)
        return ZQuaternion(q[0] / length, q[1] / length, q[2] / length, q[3] / length);
    return ZQuaternion(0.0, 0.0, 0.0, 0.0);
}

// Spherical interpolation between q0 (t = 0) and q1 (t = 1), t not clamped.
inline ZQuaternion qSlerp(const ZQuaternion& q0, const ZQuaternion& q1, double t)
{
    // For unit quaternions c is the cosine of the angle between them. Nearly equal inputs would
    // divide by a sine close to 0, so q0 is returned for them. With c = 0 the angle is pi/2 and s
    // = 1, and t = 0.5 weights both inputs by 0.707.
    const double c = qDot(q0, q1);
    const double angle = acosClamped(c);
    if (std::fabs(angle) < Wm5::Math<double>::ZERO_TOLERANCE)
        return q0;
    const double s = std::sin(angle);
    const double a = std::sin((1.0 - t) * angle) / s;
    const double b = std::sin(t * angle) / s;
    return ZQuaternion(a * q0[0] + b * q1[0], a * q0[1] + b * q1[1], a * q0[2] + b * q1[2],
                       a * q0[3] + b * q1[3]);
}

// Column-major rotation matrix of q after normalising it; the zero quaternion gives the identity.
inline void qToMatrix(const ZQuaternion& quaternion, double M[9])
{
    // The matrix formula below holds for unit quaternions only. qNormalized returns exact zeros
    // for a zero input, which is why the comparison with 0 can be exact.
    ZQuaternion q = qNormalized(quaternion);
    if (qDot(q, q) == 0)
        q = ZQuaternion(1.0, 0.0, 0.0, 0.0);
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    // M[1] is row 1 of column 0. A quarter turn about the third axis, w = z = 0.7071, gives M[0] =
    // 0, M[1] = 1 and M[3] = -1, so the first axis moves onto the second.
    M[0] = 1 - 2 * y * y - 2 * z * z;
    M[1] = 2 * x * y + 2 * w * z;
    M[2] = 2 * x * z - 2 * w * y;
    M[3] = 2 * x * y - 2 * w * z;
    M[4] = 1 - 2 * x * x - 2 * z * z;
    M[5] = 2 * y * z + 2 * w * x;
    M[6] = 2 * x * z + 2 * w * y;
    M[7] = 2 * y * z - 2 * w * x;
    M[8] = 1 - 2 * x * x - 2 * y * y;
}

// Fraction of the read-out at a row; a camera without rows spreads nothing.
inline double readoutFraction(double row, int rows)
{
    // The fraction is not clamped. fisheyeRayToImage holds it to the two end orientations itself,
    // while rowOrientation extrapolates for rows outside the frame.
    return rows > 0 ? row / rows : 0.0;
}

// u (1 + k1 u^2 + k2 u^4 + k3 u^6) - value and its derivative.
inline double radialResidual(double u, double k1, double k2, double k3, double value)
{
    const double u2 = u * u;
    return u * (1.0 + u2 * (k1 + u2 * (k2 + u2 * k3))) - value;
}

// The slope is 1 at u = 0 whatever the coefficients are. Where it falls to 0 the distorted radius
// stops growing, which is the fold that buildUndistortTable looks for.
inline double radialSlope(double u, double k1, double k2, double k3)
{
    const double u2 = u * u;
    return 1.0 + u2 * (3.0 * k1 + u2 * (5.0 * k2 + u2 * 7.0 * k3));
}

// Newton steps towards the root of the radial polynomial from a close start, each kept only
// while it lowers the residual. A start from the table converges in one or two steps; one
// extrapolated past the table's end needs a few more.
inline double polishRadialRoot(double u, double k1, double k2, double k3, double value)
{
    // A NaN makes one of the tests below fail, so the start value is then returned unchanged.
    double residual = radialResidual(u, k1, k2, k3, value);
    for (int step = 0; step < 6 && residual != 0; ++step) {
        const double slope = radialSlope(u, k1, k2, k3);
        // At or past the fold a Newton step would lead away from the wanted root. The negated test
        // also stops on a NaN slope.
        if (!(slope > 0))
            break;
        const double next = u - residual / slope;
        const double nextResidual = radialResidual(next, k1, k2, k3, value);
        if (!(std::fabs(nextResidual) < std::fabs(residual)))
            break;
        u = next;
        residual = nextResidual;
    }
    return u;
}

} // namespace

ZMatrix levelScaleMatrix(int level)
{
    // A level pixel covers s full-size pixels, and the shift of (s - 1) / 2 maps centre to centre.
    // At level 1, s is 2 and pixel 0 maps to 0.5, midway between full-size pixels 0 and 1.
    const double s = std::ldexp(1.0, level);
    ZMatrix m(3, 3);
    m.setIdentity();
    m.at(0, 0) = s;
    m.at(1, 1) = s;
    m.at(0, 2) = (s - 1) / 2;
    m.at(1, 2) = (s - 1) / 2;
    return m;
}

// With f, cx and cy still 0 the geometry cannot be derived, since updateGeometry divides by f. The
// matrices are therefore set to the identity directly, and the mappings need updateGeometry once
// the parameters are filled in. The table can be built already because it depends only on k1, k2
// and k3.
Camera::Camera()
    : model(LensModel_standard), f(0), radius(1), cx(0), cy(0), doKX(true), k1(0), k2(0), k3(0),
      offset_x(0), offset_y(0), fisheye_radius(1000), hasH(false), optimizationGroup(0),
      secondaryGroup(0), rollingShutterCorrectionLevel(0),
      rollingShutterCorrectionQuaternion(1.0, 0.0, 0.0, 0.0), rollingShutterRows(0),
      workScale(1.0f), workLevel(0), vx(0), vy(0), vz(1), maxcos(0), pixelsPer35mm(0),
      tableK1(0), tableK2(0), tableK3(0), tableValid(false),
      foldRadius(std::numeric_limits<double>::infinity())
{
    rotation.resize(3, 3);
    rotation.setIdentity();
    H.resize(3, 3);
    H.setIdentity();
    cP.resize(3, 3);
    cP.setIdentity();
    cPInverse.resize(3, 3);
    cPInverse.setIdentity();
    buildUndistortTable();
}

Camera::Camera(const Camera& other)
    : tableValid(false)
{
    *this = other;
}

// Copies the parameters and rebuilds what follows from them: matrices, cone, table and fold. The
// working level is not taken over. The copy is always at level 0, so a caller that needs another
// level has to call updateGeometry or updateFullResolution on it again.
Camera& Camera::operator=(const Camera& other)
{
    if (&other == this)
        return *this;
    model = other.model;
    rotation = other.rotation;
    f = other.f;
    radius = other.radius;
    cx = other.cx;
    cy = other.cy;
    doKX = other.doKX;
    k1 = other.k1;
    k2 = other.k2;
    k3 = other.k3;
    offset_x = other.offset_x;
    offset_y = other.offset_y;
    fisheye_radius = other.fisheye_radius;
    hasH = other.hasH;
    H = other.H;
    pixelsPer35mm = other.pixelsPer35mm;
    optimizeViewpoint = other.optimizeViewpoint;
    workScale = other.workScale;
    optimizationGroup = other.optimizationGroup;
    secondaryGroup = other.secondaryGroup;
    rollingShutterCorrectionLevel = other.rollingShutterCorrectionLevel;
    rollingShutterRows = other.rollingShutterRows;
    rollingShutterCorrectionQuaternion = other.rollingShutterCorrectionQuaternion;
    // The table is built here because updateGeometry refreshes it for the standard model only. For
    // that model the refresh then finds matching coefficients and does not build it twice.
    tableValid = false;
    buildUndistortTable();
    updateGeometry(0);
    return *this;
}

// The level does not enter the matrices, which always refer to the full-size picture. It is only
// recorded for imageToLevel.
void Camera::updateGeometry(int level)
{
    const ZMatrix S = scaleMatrix(f);
    const ZMatrix Sinv = scaleMatrix(1.0 / f);
    const ZMatrix Rt = ZMatrix::transposed(rotation);
    // Each case keeps cPInverse the exact inverse order of cP: the inverse of S H R is
    // transpose(R) inverse(H) inverse(S). The fisheye leaves S out because its f is an angle that
    // the mapping applies itself, and the equirectangular model ignores H.
    switch (model) {
    case LensModel_fisheye:
        if (hasH) {
            cP = H * rotation;
            cPInverse = Rt * inverse3x3(H);
        } else {
            cP = rotation;
            cPInverse = Rt;
        }
        break;
    case LensModel_equirectangular:
        cP = rotation;
        cPInverse = Rt;
        break;
    default:
        if (hasH) {
            cP = S * H * rotation;
            cPInverse = Rt * inverse3x3(H) * Sinv;
        } else {
            cP = S * rotation;
            cPInverse = Rt * Sinv;
        }
        break;
    }
    workLevel = level;
    // This has to come before the axis and corner rays below, because standardImageToRay reads the
    // table when doKX is set.
    if (model == LensModel_standard)
        updateUndistortTable();

    if (model != LensModel_standard && model != LensModel_fisheye
        && model != LensModel_equirectangular) {
        // No mapping exists for this model: the cone lets everything through and the mappings
        // leave their outputs alone.
        vx = 0;
        vy = 0;
        vz = 1;
        maxcos = kOpenCone;
        return;
    }

    // A circular fisheye looks along the ray of its image circle's centre, and its cone of f/2
    // reaches the circle's rim all around; the frame's centre would tilt the cone away from the
    // circle by the offsets and reject the far side of it.
    double a0 = 0, a1 = 0, a2 = 0;
    if (model == LensModel_fisheye)
        imageToRay(cx + offset_x, cy + offset_y, a0, a1, a2);
    else
        imageToRay(cx, cy, a0, a1, a2);
    // The axis must have unit length, since the cone test compares its dot product with a unit
    // direction against a cosine.
    const double axisLength = std::sqrt(a0 * a0 + a1 * a1 + a2 * a2);
    vx = a0 / axisLength;
    vy = a1 / axisLength;
    vz = a2 / axisLength;

    if (model == LensModel_fisheye) {
        // For this model f is the full angle of view in radians, so the cone's half angle is f /
        // 2. With f = pi the limit is cos(pi / 2) = 0, which is a half sphere.
        maxcos = std::cos(f / 2);
    } else if (model == LensModel_equirectangular) {
        maxcos = kOpenCone;
    } else {
        // The limit starts as a cone of zero width and falls to the smallest cosine among the
        // probed directions. A corner 40 degrees off the axis lowers it to 0.766.
        maxcos = 1.0;
        const auto widen = [this](double d0, double d1, double d2) {
            const double length = std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
            const double c = (d0 * vx + d1 * vy + d2 * vz) / length;
            if (c < maxcos)
                maxcos = c;
        };
        // A lens that folds back before a corner sees only up to its fold there: the cone then
        // reaches the whole fold circle (from the optical centre, which the axis may miss).
        const bool folds = model == LensModel_standard && doKX && std::isfinite(foldRadius);
        // reach is the distorted radius at the fold, the largest one the lens produces before it
        // folds back. For k1 = -0.2 alone the fold is at 1.291 and reach is 1.291 * (1 - 0.2 *
        // 1.667) = 0.861. With an infinite fold, u2 is infinite too, but reach then stays 0 and is
        // not consulted.
        const double u2 = foldRadius * foldRadius;
        const double reach = folds ? foldRadius * (1.0 + u2 * (k1 + u2 * (k2 + u2 * k3))) : 0.0;
        bool clipped = false;
        const double corners[4][2] = {{0, 0}, {2 * cx, 0}, {2 * cx, 2 * cy}, {0, 2 * cy}};
        for (const auto& corner : corners) {
            double d0 = 0, d1 = 0, d2 = 0;
            // No undistorted radius on the rising branch belongs to a corner this far out, so its
            // ray would be meaningless and must not widen the cone.
            if (folds && std::hypot(corner[0] - cx - offset_x, corner[1] - cy - offset_y) / radius >= reach) {
                clipped = true;
                continue;
            }
            imageToRay(corner[0], corner[1], d0, d1, d2);
            widen(d0, d1, d2);
        }
        // The corners alone no longer bound the view once one has been skipped, so the fold circle
        // is sampled in 256 steps of about 1.4 degrees.
        if (clipped) {
            constexpr int kRim = 256;
            for (int i = 0; i < kRim; ++i) {
                const double t = 2.0 * kPi * i / kRim;
                double d0 = 0, d1 = 0, d2 = 0;
                // foldRadius is already an undistorted radius, so the point goes straight through
                // cPInverse without passing the table.
                apply(cPInverse.data, foldRadius * radius * std::sin(t), foldRadius * radius * std::cos(t), 1.0,
                      d0, d1, d2);
                widen(d0, d1, d2);
            }
        }
    }
}

void Camera::updateFullResolution()
{
    // The order matters: updateGeometry stores level 0, and -1 must replace it afterwards. The
    // value -1 makes imageToLevel multiply by workScale instead of dividing by a power of two.
    updateGeometry(0);
    workLevel = -1;
}

void Camera::updateUndistortTable()
{
    // The coefficients are compared exactly, so even a tiny change rebuilds the table. radius
    // needs no check because the table works on radii already divided by it.
    if (tableValid && tableK1 == k1 && tableK2 == k2 && tableK3 == k3)
        return;
    buildUndistortTable();
}

// Entry i becomes the undistorted radius that belongs to the distorted radius i / 1000. The three
// branches trade generality for cost: no distortion, a cubic when only k1 is set, and a numeric
// search otherwise.
void Camera::buildUndistortTable()
{
    const int last = kUndistortTableSize - 1;
    if (k1 == 0 && k2 == 0 && k3 == 0) {
        for (int i = 0; i <= last; ++i)
            undistortTable[i] = i / 1000.0;
    } else if (k2 == 0 && k3 == 0) {
        undistortTable[0] = 0;
        // Dividing u + k1 u^3 = r by k1 gives u^3 + u / k1 - r / k1 = 0, whose two coefficients
        // are passed here. With k1 = 0.2 and r = 0.5 they are 5 and -2.5.
        for (int i = 1; i <= last; ++i)
            undistortTable[i] = nearestCubicRoot(1.0 / k1, -(i / 1000.0) / k1);
    } else {
        // Entry 0 is set first because the loop compares each root with the entry before it, which
        // keeps the table from ever decreasing.
        undistortTable[0] = 0;
        for (int i = 1; i <= last; ++i) {
            const double u = solveRadialPolynomial(i / 1000.0, k1, k2, k3);
            // A root the search could not bracket keeps the table flat.
            undistortTable[i] = u > undistortTable[i - 1] ? u : undistortTable[i - 1];
        }
    }
    // The first radius up to 2 (the mapping's own limit) where the slope of
    // u (1 + k1 u^2 + k2 u^4 + k3 u^6) reaches 0, refined by bisection.
    foldRadius = std::numeric_limits<double>::infinity();
    // Without a negative coefficient the slope is at least 1 everywhere, so there is no fold and
    // the radius stays infinite.
    if (k1 < 0 || k2 < 0 || k3 < 0) {
        constexpr int kSteps = 2000;
        for (int i = 1; i <= kSteps; ++i) {
            const double u = 2.0 * i / kSteps;
            if (radialSlope(u, k1, k2, k3) > 0)
                continue;
            // The slope is positive at lo and not at hi, and the bisection keeps it so. For k1 =
            // -0.2 the scan first fails at 1.291, and the bracket 1.290 to 1.291 closes on
            // 1.29099. Storing lo leaves the fold on the rising side.
            double lo = 2.0 * (i - 1) / kSteps, hi = u;
            for (int step = 0; step < 60; ++step) {
                const double mid = 0.5 * (lo + hi);
                (radialSlope(mid, k1, k2, k3) > 0 ? lo : hi) = mid;
            }
            foldRadius = lo;
            break;
        }
    }
    tableK1 = k1;
    tableK2 = k2;
    tableK3 = k3;
    tableValid = true;
}

double Camera::tableLookup(double r) const
{
    const int last = kUndistortTableSize - 1;
    // Past 1 the result follows the line from the origin through the last entry. undistortRadius
    // refines that rough value afterwards, whereas undistortPoints uses it as it is.
    if (r > 1)
        return r * undistortTable[last];
    // The negated test catches NaN as well as negative radii. NaN has to return here, since
    // negating it gives NaN again and the recursion would not end.
    if (!(r >= 0)) {
        if (std::isnan(r))
            return r;
        // The distortion is odd in the radius, and so is its inverse.
        return -tableLookup(-r);
    }
    // r = 0.2504 gives t = 250.4 and so lies 0.4 of the way from entry 250 to entry 251. The check
    // against last keeps the read of entry i + 1 inside the table.
    const double t = 1000.0 * r;
    const int i = static_cast<int>(t);
    if (i >= last)
        return undistortTable[last];
    return undistortTable[i] + (t - i) * (undistortTable[i + 1] - undistortTable[i]);
}

double Camera::undistortRadius(double rd) const
{
    const double u = tableLookup(rd);
    if (k1 == 0 && k2 == 0 && k3 == 0)
        return u;
    // The table's interpolation error is a few 1e-7 of the radius (much more where it is
    // extrapolated); polishing its value brings the round trip to the precision of the forward
    // distortion.
    return polishRadialRoot(u, k1, k2, k3, rd);
}

// The resulting ray is generally not of unit length. A model without a mapping leaves the outputs
// as they were, which is why callers initialise them.
void Camera::imageToRay(double x, double y, double& d0, double& d1, double& d2) const
{
    switch (model) {
    case LensModel_standard:
        standardImageToRay(x, y, d0, d1, d2);
        break;
    case LensModel_fisheye:
        fisheyeImageToRay(x, y, d0, d1, d2);
        break;
    case LensModel_equirectangular:
        equirectImageToRay(x, y, d0, d1, d2);
        break;
    default:
        break;
    }
}

void Camera::standardImageToRay(double x, double y, double& d0, double& d1, double& d2) const
{
    double a = x - cx - offset_x;
    double b = y - cy - offset_y;
    if (doKX) {
        const double rd = std::sqrt(a * a + b * b) / radius;
        // At the optical centre the ratio below would be 0 / 0, and there is nothing to correct
        // there. Elsewhere one common factor moves the point along its radius and keeps its
        // direction.
        if (rd != 0) {
            const double scale = undistortRadius(rd) / rd;
            a *= scale;
            b *= scale;
        }
    }
    // The down component comes first, so b is passed before a.
    apply(cPInverse.data, b, a, 1.0, d0, d1, d2);
}

// Gives the camera-to-panorama rotation at read-out fraction t. At t = 0 it is the orientation of
// cPInverse, and at t = 1 that orientation times the inverse correction, which undoes the
// corrected orientation used by fisheyeRayToImage. A quaternion and its negative mean the same
// rotation, so the pair goes through alignQuaternion before it is interpolated.
void Camera::rowOrientation(double t, double M[9]) const
{
    const ZQuaternion q = quaternionFromRotation(cPInverse);
    const ZQuaternion P =
        qNormalized(qProduct(q, qInverse(rollingShutterCorrectionQuaternion)));
    const ZQuaternion Qa = alignQuaternion(qNormalized(q), P);
    qToMatrix(qSlerp(Qa, P, t), M);
}

void Camera::fisheyeImageToRay(double x, double y, double& d0, double& d1, double& d2,
                               double* thetaOut, double* rOut) const
{
    const double dx = x - cx - offset_x;
    const double dy = y - cy - offset_y;
    const double r = std::sqrt(dx * dx + dy * dy);
    double theta = 0;
    if (r != 0) {
        if (doKX) {
            // The factor 1 + k1 + k2 + k3 scales the polynomial so that u = 1 solves it at r =
            // fisheye_radius. The rim therefore stays at the angle f / 2 whatever the coefficients
            // are.
            const double value = r * (1.0 + k1 + k2 + k3) / fisheye_radius;
            double u = k3 != 0 ? solveRadialPolynomial(value, k1, k2, k3)
                               : solveRadialOdd(value, k1, k2);
            u = polishRadialRoot(u, k1, k2, k3, value);
            theta = u * f / 2;
            // A negative root is no usable angle, so the undistorted relation takes over.
            if (theta < 0)
                theta = f * r / (2 * fisheye_radius);
        } else {
            // The angle grows linearly with the radius. With f = pi and fisheye_radius = 1000, r =
            // 500 gives pi / 4.
            theta = f * r / (2 * fisheye_radius);
        }
    }
    // This depth makes the ray (dy, dx, z) form the angle theta with the forward axis: r = 500 and
    // theta = pi / 4 give z = 500. Beyond pi / 2 the tangent is negative and the ray points
    // backwards, as a lens wider than a half sphere needs.
    const double z = theta != 0 ? r / std::tan(theta) : 1.0;

    if (rollingShutterCorrectionLevel == 0) {
        apply(cPInverse.data, dy, dx, z, d0, d1, d2);
    } else {
        double M[9];
        // The row is known here, so its orientation follows in one step. fisheyeRayToImage has to
        // iterate for it.
        rowOrientation(readoutFraction(y, rollingShutterRows), M);
        apply(M, dy, dx, z, d0, d1, d2);
    }
    if (thetaOut)
        *thetaOut = theta;
    if (rOut)
        *rOut = r;
}

void Camera::equirectImageToRay(double x, double y, double& d0, double& d1, double& d2) const
{
    // The full picture spans the sphere: y from 0 to 2 cy runs from latitude pi/2 down to -pi/2,
    // and x from 0 to 2 cx runs from longitude -pi to pi. The lens offsets play no part.
    const double lat = kPi / 2 - (kPi / 2) * y / cy;
    const double lon = kPi * x / cx - kPi;
    const double cl = std::cos(lat);
    apply(cPInverse.data, -std::sin(lat), std::sin(lon) * cl, std::cos(lon) * cl, d0, d1, d2);
}

// Works in the camera's own frame: rotation, H and the radial coefficients are not applied. The
// result has unit length, and unlike imageToRay the standard and fisheye cases put the across
// component first.
void Camera::idealImageToRay(double x, double y, double& rx, double& ry, double& rz) const
{
    const double dx = x - cx - offset_x;
    const double dy = y - cy - offset_y;
    switch (model) {
    case LensModel_standard: {
        const double t = std::tan(f / 2);
        const double a = dx / cx * t;
        const double b = dy / cx * t;
        const double length = std::sqrt(a * a + b * b + 1.0);
        rx = a / length;
        ry = b / length;
        rz = 1.0 / length;
        break;
    }
    case LensModel_fisheye: {
        const double r = std::sqrt(dx * dx + dy * dy);
        // The division by r below needs this case; the centre looks straight ahead.
        if (r == 0) {
            rx = 0;
            ry = 0;
            rz = 1;
            break;
        }
        const double theta = r / fisheye_radius * f / 2;
        const double s = std::sin(theta);
        rx = s * dx / r;
        ry = s * dy / r;
        rz = std::cos(theta);
        break;
    }
    case LensModel_equirectangular: {
        const double lon = dx * kPi / cx;
        const double phi = kPi / 2 - dy * (kPi / 2) / cy;
        rx = std::cos(lon) * std::sin(phi);
        ry = std::sin(lon) * std::sin(phi);
        rz = std::cos(phi);
        break;
    }
    default:
        break;
    }
}

void Camera::imageToSphere(double x, double y, double& lon, double& lat) const
{
    double d0 = 0, d1 = 0, d2 = 0;
    imageToRay(x, y, d0, d1, d2);
    const double length = std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
    directionToSphere(d0 / length, d1 / length, d2 / length, lon, lat);
}

void Camera::sphereToImage(double lon, double lat, double& x, double& y, bool clip) const
{
    const double cl = std::cos(lat);
    const double d0 = -std::sin(lat);
    const double d1 = std::sin(lon) * cl;
    const double d2 = std::cos(lon) * cl;
    // standardRayToImage divides by the depth without testing its sign, so a direction behind the
    // camera would get an ordinary picture position. With clip set, the cone rejects it first.
    if (clip && maxcos > vx * d0 + vy * d1 + vz * d2) {
        x = kCameraInvisible;
        y = kCameraInvisible;
        return;
    }
    rayToImage(d0, d1, d2, x, y);
}

void Camera::rayToImage(double d0, double d1, double d2, double& x, double& y) const
{
    switch (model) {
    case LensModel_standard:
        standardRayToImage(d0, d1, d2, x, y);
        break;
    case LensModel_fisheye:
        fisheyeRayToImage(d0, d1, d2, x, y);
        break;
    case LensModel_equirectangular:
        equirectRayToImage(d0, d1, d2, x, y);
        break;
    default:
        break;
    }
}

void Camera::standardRayToImage(double d0, double d1, double d2, double& x, double& y) const
{
    double U0, U1, U2;
    apply(cP.data, d0, d1, d2, U0, U1, U2);
    double px = U1 / U2;
    double py = U0 / U2;
    if (doKX) {
        const double rn = std::sqrt(px * px + py * py) / radius;
        // Past the fold the polynomial decreases and puts a second direction on a picture point
        // already in use. With k1 = -0.2, rn = 1.8 would land at 0.634, close to the 0.631 of rn =
        // 0.70.
        if (rn > 2 || rn >= foldRadius) {
            x = kCameraInvisible;
            y = kCameraInvisible;
            return;
        }
        if (rn != 0) {
            const double r2 = rn * rn;
            const double factor = (k2 == 0 && k3 == 0)
                                      ? 1.0 + k1 * r2
                                      : 1.0 + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2;
            // A negative factor would mirror the point through the optical centre.
            if (factor < 0) {
                x = kCameraInvisible;
                y = kCameraInvisible;
                return;
            }
            px *= factor;
            py *= factor;
        }
    }
    x = px + cx + offset_x;
    y = py + cy + offset_y;
}

// Estimates the picture row at which a direction appears under the orientation M, in single
// precision. Only the row is computed because the read-out fraction depends on nothing else; the
// forward mapping itself is repeated in double precision by the caller.
float Camera::rollingShutterRow(const double M[9], double d0, double d1, double d2) const
{
    double m0, m1, m2;
    apply(M, d0, d1, d2, m0, m1, m2);
    const float U0 = static_cast<float>(m0);
    const float U1 = static_cast<float>(m1);
    const float U2 = static_cast<float>(m2);
    const float length = std::sqrt(U0 * U0 + U1 * U1 + U2 * U2);
    float c = U2 / length;
    // Rounding can push the cosine slightly past 1 in size, where acos returns NaN.
    c = c < -1.0f ? -1.0f : (c > 1.0f ? 1.0f : c);
    const float theta = std::acos(c);
    const float tf = 2.0f * theta / static_cast<float>(f);
    float rho = static_cast<float>(fisheye_radius) * tf;
    if (doKX) {
        const float a = static_cast<float>(k1), b = static_cast<float>(k2),
                    e = static_cast<float>(k3);
        const float t2 = tf * tf;
        // Dividing by the polynomial's value at 1 keeps tf = 1, the rim, at fisheye_radius. This
        // matches the normalisation in fisheyeImageToRay.
        rho = rho * (1.0f + t2 * (a + t2 * (b + t2 * e))) / (1.0f + a + b + e);
    }
    const float h = std::sqrt(U0 * U0 + U1 * U1);
    // U0 / h is the share of the radius that points down the picture. On the axis h is 0 and the
    // direction is undefined, but so is any need for it.
    const float down = h > 0 ? U0 / h * rho : 0.0f;
    return down + static_cast<float>(offset_y) + static_cast<float>(cy);
}

void Camera::fisheyeRayToImage(double d0, double d1, double d2, double& x, double& y) const
{
    double U0, U1, U2;
    if (rollingShutterCorrectionLevel == 0) {
        apply(cP.data, d0, d1, d2, U0, U1, U2);
    } else {
        // Q0 is the orientation at the start of the read-out and Q1 the one at its end.
        ZQuaternion Q0 = qNormalized(quaternionFromRotation(cP));
        ZQuaternion Q1 = qNormalized(qProduct(rollingShutterCorrectionQuaternion, Q0));
        Q1 = alignQuaternion(Q1, Q0);
        double M[9];
        for (int i = 0; i < 9; ++i)
            M[i] = cP.data[i];
        // The row depends on the orientation and the orientation on the row, so they are
        // approximated in turn. The first pass finds the row with cP; each pass then interpolates
        // the orientation for that row and hands it to the next. rollingShutterCorrectionLevel is
        // the number of passes.
        for (int pass = 0; pass < rollingShutterCorrectionLevel; ++pass) {
            const double t = readoutFraction(rollingShutterRow(M, d0, d1, d2), rollingShutterRows);
            ZQuaternion q;
            // Rows outside the read-out keep the nearer end orientation instead of extrapolating.
            // The negated test sends a NaN fraction to Q0.
            if (!(t > 0))
                q = Q0;
            else if (t >= 1)
                q = Q1;
            else
                q = qSlerp(Q0, Q1, t);
            qToMatrix(qNormalized(q), M);
        }
        apply(M, d0, d1, d2, U0, U1, U2);
    }
    const double h = std::sqrt(U0 * U0 + U1 * U1);
    // atan2 covers 0 to pi, so directions behind the camera keep their true angle.
    const double theta = std::atan2(h, U2);
    const double tf = 2 * theta / f;
    double rho = fisheye_radius * tf;
    if (doKX) {
        const double t2 = tf * tf;
        rho = rho * (1.0 + t2 * (k1 + t2 * (k2 + t2 * k3))) / (1.0 + k1 + k2 + k3);
    }
    double ox = 0, oy = 0;
    if (h > 0) {
        ox = rho * U1 / h;
        oy = rho * U0 / h;
    }
    x = cx + offset_x + ox;
    y = cy + offset_y + oy;
}

void Camera::equirectRayToImage(double d0, double d1, double d2, double& x, double& y) const
{
    double U0, U1, U2;
    apply(cP.data, d0, d1, d2, U0, U1, U2);
    const double length = std::sqrt(U0 * U0 + U1 * U1 + U2 * U2);
    double lon, lat;
    directionToSphere(U0 / length, U1 / length, U2 / length, lon, lat);
    // Inverts the formulas of equirectImageToRay: longitude 0 and latitude 0 land on (cx, cy), and
    // latitude pi/2 lands on row 0.
    x = (lon + kPi) * cx / kPi;
    y = (kPi / 2 - lat) * 2 * cy / kPi;
}

void Camera::sphereToLevel(double lon, double lat, double& x, double& y) const
{
    sphereToImage(lon, lat, x, y, true);
    imageToLevel(x, y);
}

void Camera::imageToLevel(double& x, double& y) const
{
    // The marker has to be caught before scaling, or it would turn into an ordinary number.
    // Testing x is enough because the mappings set both coordinates together.
    if (x == kCameraInvisible) {
        x = -1;
        y = -1;
        return;
    }
    // At level 2 a position of 400 becomes 100; at -1 the free factor workScale applies.
    if (workLevel == -1) {
        x *= workScale;
        y *= workScale;
    } else {
        const double s = std::ldexp(1.0, workLevel);
        x /= s;
        y /= s;
    }
}

// The direction must have unit length, since the cone test compares its dot product with a cosine.
void Camera::directionToLevel(double d0, double d1, double d2, double& x, double& y) const
{
    // sphereToImage with the clip, then sphereToLevel's scale, after the direction.
    if (maxcos > vx * d0 + vy * d1 + vz * d2) {
        x = -1;
        y = -1;
        return;
    }
    rayToImage(d0, d1, d2, x, y);
    imageToLevel(x, y);
}

void Camera::centreDirection(bool withOffsets, double& lon, double& lat) const
{
    if (withOffsets)
        imageToSphere(cx + offset_x, cy + offset_y, lon, lat);
    else
        imageToSphere(cx, cy, lon, lat);
}

// Takes the viewing direction from the rotation alone, whereas centreDirection also goes through H
// and the lens mapping. The roll angle is not needed because it turns the picture about this very
// direction.
void Camera::directionFromRotation(double& d0, double& d1, double& d2) const
{
    double yaw, pitch, roll;
    yawPitchRollFromRotation(rotation, yaw, pitch, roll);
    d0 = -std::sin(pitch);
    d1 = std::sin(yaw) * std::cos(pitch);
    d2 = std::cos(yaw) * std::cos(pitch);
}

void Camera::centrePoints(ZMatrix& points) const
{
    // Each column is one point with y in row 0 and x in row 1, so a matrix with fewer than two
    // rows holds no points and is left alone.
    if (points.rows < 2)
        return;
    for (int c = 0; c < points.cols; ++c) {
        points.at(0, c) -= cy;
        points.at(1, c) -= cx;
    }
}

void Camera::uncentrePoints(ZMatrix& points) const
{
    if (points.rows < 2)
        return;
    for (int c = 0; c < points.cols; ++c) {
        points.at(0, c) += cy;
        points.at(1, c) += cx;
    }
}

void Camera::undistortPoints(ZMatrix& points)
{
    // The coefficients may have changed since the last updateGeometry, and tableLookup does not
    // check for that itself.
    updateUndistortTable();
    if (points.rows < 2)
        return;
    for (int c = 0; c < points.cols; ++c) {
        const double dy = points.at(0, c) - cy - offset_y;
        const double dx = points.at(1, c) - cx - offset_x;
        const double r = std::sqrt(dx * dx + dy * dy) / radius;
        if (r != 0) {
            // The result stays relative to the optical centre, which is the form distortPoints
            // takes as input. Neither method consults doKX.
            const double u = tableLookup(r);
            points.at(0, c) = dy * u / r;
            points.at(1, c) = dx * u / r;
        } else {
            points.at(0, c) = 0;
            points.at(1, c) = 0;
        }
    }
}

void Camera::distortPoints(ZMatrix& points) const
{
    if (points.rows < 2)
        return;
    for (int c = 0; c < points.cols; ++c) {
        double py = points.at(0, c);
        double px = points.at(1, c);
        const double r = std::sqrt(px * px + py * py) / radius;
        if (r != 0) {
            const double r2 = r * r;
            const double g = 1.0 + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2;
            py *= g;
            px *= g;
        }
        points.at(0, c) = cy + offset_y + py;
        points.at(1, c) = cx + offset_x + px;
    }
}

void Camera::outlineBounds(const ZProjection& projection, int n, double& xnMin, double& ynMin,
                           double& xnMax, double& ynMax, double& thetaMin, double& thetaMax,
                           double& phiMin, double& phiMax) const
{
    // d is the spacing of n grid points across 0..1, with at least two points so that the division
    // is defined. The plane bounds are widened to this grid: with n = 11, 0.234 goes down to 0.2
    // and 0.567 up to 0.6.
    const double d = 1.0 / double(std::max(n, 2) - 1);
    const double x1 = double(int(cx)), x2 = double(int(2 * cx));
    const double y1 = double(int(cy)), y2 = double(int(2 * cy));
    // The outline is probed at the four corners and the four edge middles only.
    const double points[8][2] = {{0, 0}, {x1, 0}, {x2, 0}, {x2, y1}, {x2, y2}, {x1, y2}, {0, y2}, {0, y1}};
    // Minima start at their upper limit and maxima at their lower one, so the first point replaces
    // them.
    OutlineBox box{kPi, -kPi, kPi / 2, -kPi / 2, 1.0, 0.0, 1.0, 0.0};
    for (const auto& p : points)
        extendOutlineBox(projection, p[0], p[1], box);
    thetaMin = box.lonMin;
    thetaMax = box.lonMax;
    phiMin = box.latMin;
    phiMax = box.latMax;
    xnMin = std::max(0.0, std::floor(box.xnMin / d) * d);
    ynMin = std::max(0.0, std::floor(box.ynMin / d) * d);
    xnMax = std::min(1.0, std::ceil(box.xnMax / d) * d);
    ynMax = std::min(1.0, std::ceil(box.ynMax / d) * d);
}

void Camera::extendOutlineBox(const ZProjection& projection, double px, double py, OutlineBox& box) const
{
    double lon, lat, xn, yn;
    imageToSphere(px, py, lon, lat);
    projection.sphereToPlane(xn, yn, lon, lat);
    box.lonMin = std::min(box.lonMin, lon);
    box.lonMax = std::max(box.lonMax, lon);
    box.latMin = std::min(box.latMin, lat);
    box.latMax = std::max(box.latMax, lat);
    box.xnMin = std::min(box.xnMin, xn);
    box.xnMax = std::max(box.xnMax, xn);
    box.ynMin = std::min(box.ynMin, yn);
    box.ynMax = std::max(box.ynMax, yn);
}

bool Camera::isVisible(int width, int height, double lon, double lat) const
{
    double x = kCameraInvisible, y = kCameraInvisible;
    switch (model) {
    case LensModel_standard:
    case LensModel_equirectangular:
        sphereToImage(lon, lat, x, y, true);
        // The frame is taken as 2 cx by 2 cy here, and width and height matter for the fisheye
        // only. The upper ends are exclusive, like pixel indices.
        return x >= 0 && x < 2 * cx && y >= 0 && y < 2 * cy;
    case LensModel_fisheye:
        sphereToImage(lon, lat, x, y, true);
        return x >= 0 && x < width && y >= 0 && y < height && isInsideImageCircle(x, y);
    default:
        return false;
    }
}

void Camera::polesVisible(bool* zenith, bool* nadir, int width, int height) const
{
    // Either pointer may be null when that answer is not wanted. The longitude passed is
    // arbitrary, as all longitudes meet at a pole.
    if (zenith)
        *zenith = isVisible(width, height, 0, kPi / 2);
    if (nadir)
        *nadir = isVisible(width, height, 0, -kPi / 2);
}

bool Camera::isInsideImageCircle(double x, double y) const
{
    if (model != LensModel_fisheye)
        return true;
    const double dx = x - cx - offset_x;
    const double dy = y - cy - offset_y;
    return dx * dx + dy * dy <= fisheye_radius * fisheye_radius;
}

// Returns a squared distance in pixels. With a standard camera on either side, the first point is
// carried into the other picture and compared there. Otherwise the angle between the two rays is
// converted to pixels.
double Camera::controlPointError(const Camera& other, bool robust, double x1, double y1,
                                 double x2, double y2, double threshold) const
{
    double e2;
    double g;
    if (model == LensModel_standard || other.model == LensModel_standard) {
        double lon, lat, u, v;
        imageToSphere(x1, y1, lon, lat);
        other.sphereToImage(lon, lat, u, v, true);
        e2 = (u - x2) * (u - x2) + (v - y2) * (v - y2);
        g = std::sqrt(e2);
    } else {
        double a0 = 0, a1 = 0, a2 = 0, b0 = 0, b1 = 0, b2 = 0;
        double theta1 = 0, theta2 = 0, r1 = 0, r2 = 0;
        const bool equirect1 = model == LensModel_equirectangular;
        const bool equirect2 = other.model == LensModel_equirectangular;
        // An equirectangular picture has no optical axis: its point goes through its own
        // mapping, and the angular gap takes the mean of the two pictures' pixels per radian.
        if (equirect1)
            equirectImageToRay(x1, y1, a0, a1, a2);
        else
            fisheyeImageToRay(x1, y1, a0, a1, a2, &theta1, &r1);
        if (equirect2)
            other.equirectImageToRay(x2, y2, b0, b1, b2);
        else
            other.fisheyeImageToRay(x2, y2, b0, b1, b2, &theta2, &r2);
        const double la = std::sqrt(a0 * a0 + a1 * a1 + a2 * a2);
        const double lb = std::sqrt(b0 * b0 + b1 * b1 + b2 * b2);
        a0 /= la;
        a1 /= la;
        a2 /= la;
        b0 /= lb;
        b1 /= lb;
        b2 /= lb;
        // The cross product of two unit vectors has the sine of their angle as its length, which
        // stays precise for the small gaps expected between matching points.
        const double c0 = a1 * b2 - a2 * b1;
        const double c1 = a2 * b0 - a0 * b2;
        const double c2 = a0 * b1 - a1 * b0;
        double alpha = asinClamped(std::sqrt(c0 * c0 + c1 * c1 + c2 * c2));
        // The arcsine only reaches pi / 2. A sine of 0.5 with a negative dot product means 150
        // degrees, not 30.
        if (a0 * b0 + a1 * b1 + a2 * b2 < 0)
            alpha = kPi - alpha;
        double e;
        if (equirect1 || equirect2) {
            auto scale = [](const Camera& c, bool equirect, double theta, double r) {
                if (equirect)
                    return c.cx / kPi;
                // Pixels per radian between the centre and the point. On the axis this would be 0
                // / 0, so the undistorted ratio 2 fisheye_radius / f is used.
                return theta > 0 ? r / theta : 2 * c.fisheye_radius / c.f;
            };
            e = alpha * 0.5 * (scale(*this, equirect1, theta1, r1) + scale(other, equirect2, theta2, r2));
        } else {
            e = alpha * (r1 + r2) / (theta1 + theta2);
        }
        e2 = e * e;
        g = e;
    }
    double result = e2;
    // Beyond the threshold the error grows linearly, so one bad match cannot dominate a sum of
    // squares. The two branches meet at g = threshold; with threshold 2, g = 5 gives 20 - 4 = 16
    // instead of 25.
    if (robust && !(g < threshold))
        result = 2 * threshold * std::fabs(g) - threshold * threshold;
    // A large finite value replaces NaN, which would otherwise spoil every sum it enters.
    if (std::isnan(result))
        result = 1000000;
    return result;
}
