/*
 * Judges candidate rotations between two pictures by the angle between a turned ray of the first
 * and the matching ray of the second. The constructor converts the matches to polar form in
 * ranking order and fills one slot of ray products per candidate field of view. For a sample,
 * samplePair gathers the terms from which solveSecondFieldOfView finds the second picture's field
 * of view; countInliers then runs isInlier over the positions with the slot of the first picture's
 * field of view. A slot must therefore be recomputed before counting at a field of view it was not
 * built for.
 */
#include "detection/RotationScorer.h"

#include "document/PanoLink.h"

#include "camera/Camera.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;

} // namespace

void equirectPolar(double* theta, double* h, double u, double v)
{
    if (theta)
        *theta = kPi * u;
    // For v = -1, 0 and 1 this gives h = 1, 0.5 and 0. Either output may be null and is then
    // skipped.
    if (h)
        *h = (kPi / 2 - (kPi / 2) * v) / kPi;
}

void scorerPolarPoint(const Camera& camera, double x, double y, double& theta, double& h)
{
    const double dx = x - camera.cx - camera.offset_x;
    const double dy = y - camera.cy - camera.offset_y;
    if (camera.model == LensModel_equirectangular) {
        equirectPolar(&theta, &h, dx / camera.cx, dy / camera.cy);
        // Halved, h times a field of view of 2 pi is the angle from the z axis: pi at v = -1, pi /
        // 2 at v = 0 and 0 at v = 1. offAxisAngle can thus treat this picture like a fisheye one.
        h *= 0.5;
        return;
    }
    const double r = std::sqrt(dx * dx + dy * dy);
    // The centre itself has no direction; it is given angle 0.
    theta = r > 0 ? (dy > 0 ? std::acos(dx / r) : -std::acos(dx / r)) : 0.0;
    // A point at r equal to the fisheye radius, or to cx for the other lenses, gets h = 0.5, so
    // that half the field of view lies between it and the axis.
    h = camera.model == LensModel_fisheye ? 0.5 * r / camera.fisheye_radius : 0.5 * r / camera.cx;
}

void offAxisAngle(int lensType, double h, double F, double& sinPhi, double& cosPhi)
{
    if (lensType == LensModel_fisheye || lensType == LensModel_equirectangular) {
        const double phi = F * h;
        sinPhi = std::sin(phi);
        cosPhi = std::cos(phi);
        return;
    }
    // g is the tangent of the off-axis angle, so sine and cosine follow without an arctangent. At
    // h = 0.5 and F = 90 degrees, g is 1 and both are about 0.7071.
    const double g = 2 * h * std::tan(F / 2);
    const double l = std::sqrt(1 + g * g);
    sinPhi = g / l;
    cosPhi = 1 / l;
}

double sampleAngle(int lensType, double ra, double rb, double c, double cPlus, double cMinus,
                   double hSum, double hDiff, double F)
{
    // With phi = F * h this equals cos(phi a) * cos(phi b) + c * sin(phi a) * sin(phi b), yet it
    // takes just two cosines, as cPlus and cMinus do not depend on F.
    if (lensType == LensModel_fisheye || lensType == LensModel_equirectangular)
        return cPlus * std::cos(F * hDiff) + cMinus * std::cos(F * hSum);
    if (lensType == LensModel_standard) {
        const double t = std::tan(F / 2);
        const double t2 = t * t;
        // The rays' cosine for a flat picture, with numerator and denominator divided by t2 * ra *
        // rb, so both radii must be non-zero. Opposite points with ra = rb = 1 and c = -1 give 0
        // at F = 90 degrees, a right angle.
        return (1 / (t2 * ra * rb) + c) / std::sqrt((1 + 1 / (t2 * ra * ra)) * (1 + 1 / (t2 * rb * rb)));
    }
    return 0;
}

bool isPlausibleFieldOfViewPair(int lensType1, int lensType2, double F1, double F2)
{
    if (lensType1 != lensType2)
        return true;
    // F2 must lie within 10 to 120 degrees for a standard lens and 100 to 230 for fisheye, and
    // also near F1: for a standard lens, F1 = 50 degrees admits F2 from 37.5 to 65.
    const double ratio = F2 / F1;
    if (lensType1 == LensModel_standard)
        return F2 >= 0.17453292519943295 && F2 <= 2.0943951023931953 && ratio >= 0.75
               && ratio <= 1.3;
    if (lensType1 == LensModel_fisheye)
        return F2 >= 1.7453292519943295 && F2 <= 4.014257279586958 && ratio >= 0.75
               && ratio <= 1.3;
    return true;
}

// Members are initialised in declaration order, so m_n must stay declared ahead of m_products,
// whose size uses it: nine doubles per match and candidate, 36000 for 1000 matches and four
// candidates. ranking needs at least n entries.
RotationScorer::RotationScorer(const PanoLink& link, int n, const Camera& camera1,
                               const Camera& camera2, const std::vector<int>& ranking,
                               const std::vector<double>& candidates)
    : m_polar(static_cast<std::size_t>(std::max(0, n))), m_n(std::max(0, n)),
      m_lensType1(camera1.model), m_lensType2(camera2.model), m_fieldsOfView(candidates),
      m_products(static_cast<std::size_t>(m_n) * 9 * candidates.size()), m_pair()
{
    for (int i = 0; i < m_n; ++i) {
        const int k = ranking[static_cast<std::size_t>(i)];
        ScorerPolar& p = m_polar[static_cast<std::size_t>(i)];
        scorerPolarPoint(camera1, link.points1.at(1, k), link.points1.at(0, k), p.theta1, p.h1);
        scorerPolarPoint(camera2, link.points2.at(1, k), link.points2.at(0, k), p.theta2, p.h2);
    }
    for (std::size_t slot = 0; slot < candidates.size(); ++slot)
        computeRayProducts(m_n, camera1, static_cast<int>(slot), candidates[slot]);
}

void RotationScorer::computeRayProducts(int n, const Camera& camera1, int slot, double F)
{
    const int count = std::min(n, m_n);
    for (int i = 0; i < count; ++i) {
        const ScorerPolar& p = m_polar[static_cast<std::size_t>(i)];
        double sinPhi, cosPhi;
        offAxisAngle(camera1.model, p.h1, F, sinPhi, cosPhi);
        const double u[3] = {sinPhi * std::cos(p.theta1), sinPhi * std::sin(p.theta1), cosPhi};
        const double c2 = std::cos(p.theta2), s2 = std::sin(p.theta2);
        // The nine values are the first picture's ray scaled by the cosine and the sine of the
        // second point's polar angle, then the ray itself. They depend on neither the rotation nor
        // the second field of view, so one slot serves every sample tried at this F.
        double* q = m_products.data() + (static_cast<std::size_t>(slot) * m_n + i) * 9;
        for (int j = 0; j < 3; ++j) {
            q[j] = c2 * u[j];
            q[3 + j] = s2 * u[j];
            q[6 + j] = u[j];
        }
    }
}

const PairRecord& RotationScorer::samplePair(int a, int b)
{
    const ScorerPolar& pa = m_polar[static_cast<std::size_t>(a)];
    const ScorerPolar& pb = m_polar[static_cast<std::size_t>(b)];
    PairRecord& r = m_pair;
    r.ra1 = 2 * pa.h1;
    r.rb1 = 2 * pb.h1;
    // The difference of the angles needs no wrapping, because only its cosine is used.
    r.c1 = std::cos(pa.theta1 - pb.theta1);
    r.cPlus1 = (1 + r.c1) / 2;
    r.cMinus1 = (1 - r.c1) / 2;
    r.hSum1 = pa.h1 + pb.h1;
    r.hDiff1 = pa.h1 - pb.h1;
    r.ra2 = 2 * pa.h2;
    r.rb2 = 2 * pb.h2;
    r.c2 = std::cos(pa.theta2 - pb.theta2);
    r.cPlus2 = (1 + r.c2) / 2;
    r.cMinus2 = (1 - r.c2) / 2;
    r.hSum2 = pa.h2 + pb.h2;
    r.hDiff2 = pa.h2 - pb.h2;
    return r;
}

int RotationScorer::solveSecondFieldOfView(const PairRecord& p, double& F2, double F1) const
{
    const double epsilon = 0.0006283185307179586;
    const double A1 = sampleAngle(m_lensType1, p.ra1, p.rb1, p.c1, p.cPlus1, p.cMinus1, p.hSum1,
                                  p.hDiff1, F1);
    int steps = 0;
    while (steps < 20) {
        ++steps;
        const double fm = A1 - sampleAngle(m_lensType2, p.ra2, p.rb2, p.c2, p.cPlus2, p.cMinus2,
                                           p.hSum2, p.hDiff2, F2 - epsilon);
        const double fp = A1 - sampleAngle(m_lensType2, p.ra2, p.rb2, p.c2, p.cPlus2, p.cMinus2,
                                           p.hSum2, p.hDiff2, F2 + epsilon);
        // Newton's step -f / f', with f taken as (fm + fp) / 2 and its slope as (fp - fm) / (2 *
        // epsilon); the factors of 2 cancel.
        const double delta = -epsilon * (fm + fp) / (fp - fm);
        F2 = F2 + delta;
        // The solve ends once a step is below 0.09 degrees. The cap of 20 steps also ends one that
        // does not settle, so F2 is not guaranteed to be a root.
        if (std::abs(delta) < 0.0015707963267948967)
            break;
    }
    return steps;
}

bool RotationScorer::isInlier(const ZMatrix& R, const Camera& /*camera1*/, const Camera& camera2,
                              const ScorerPolar& polar, const double* q, double t) const
{
    const double F2 = camera2.f;
    const double N2 = camera2.model == LensModel_fisheye ? camera2.fisheye_radius : camera2.radius;
    // F2 / N2 turns the tolerance from picture units into an angle, widened with distance from the
    // centre: t = 10, h = 0.5, F2 = 1 and N2 = 1000 give 0.0125 radians.
    const double delta = t * (1 + 0.5 * std::max(polar.h1, polar.h2)) * F2 / N2;
    double sinPhi, cosPhi;
    offAxisAngle(camera2.model, polar.h2, F2, sinPhi, cosPhi);
    const double* r = R.data; // (row, col) at row + 3 col
    double s = 0, z = 0;
    for (int j = 0; j < 3; ++j) {
        s += r[3 * j] * q[j] + r[1 + 3 * j] * q[3 + j];
        z += r[2 + 3 * j] * q[6 + j];
    }
    // The right side is the cosine between the turned first ray and the second ray. Cosine falls
    // as the angle grows, so a larger value means an angle below delta, and no arccosine is needed
    // per match.
    return std::cos(delta) < sinPhi * s + cosPhi * z;
}

int RotationScorer::countInliers(const ZMatrix& R, const Camera& camera1, const Camera& camera2,
                                 std::vector<int>* out, bool allowAbandon, double t,
                                 const std::vector<int>& ranking, int slot, int bestCount) const
{
    if (out)
        out->clear();
    if (m_n < 1)
        return 0;
    const int checkpoint = m_n / 10;
    int count = 0;
    for (int i = 0; i < m_n; ++i) {
        if (isInlier(R, camera1, camera2, m_polar[static_cast<std::size_t>(i)], rayProducts(slot, i), t)) {
            if (out)
                out->push_back(ranking[static_cast<std::size_t>(i)]);
            ++count;
        }
        // With 1000 matches and a best count of 300, fewer than 30 hits in the first 101 positions
        // end the count. The partial count is below bestCount and cannot win; out then holds a
        // partial list.
        if (i == checkpoint && allowAbandon && count < bestCount / 10)
            return count;
    }
    return count;
}
