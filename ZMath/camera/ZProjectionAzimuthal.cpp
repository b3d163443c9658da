/*
 * Converts between a direction, given as longitude theta and latitude phi in radians, and a point
 * (x, y) of a plane whose centre is (0.5, 0.5) and whose y grows downwards. In each projection
 * planeToSphere inverts the formula of sphereToPlane, so the two have to change together; it
 * writes OUT_ZONE to both angles where it finds no direction. MirrorBall, and Stereographic as a
 * little planet, turn the angles with PitchRotation90 before projecting and turn them back after
 * unprojecting. Stereographic, Fisheye and Azimutal store values derived from m_params, which
 * setParameters keeps in step.
 */
#include "camera/ZProjectionAzimuthal.h"

#include "ZAngles.h"

#include <algorithm>
#include <cmath>

using namespace ZProjectionConstants;

namespace {

constexpr double PI = M_PI;
constexpr double PI_2 = M_PI_2;
constexpr double SQRT2 = M_SQRT2;

inline double clampTo(double v, double lo, double hi)
{
    return std::min(std::max(v, lo), hi);
}

// Gives 1 for zero, never 0, because callers use it as a factor and a 0 would wipe out the angle
// it multiplies.
inline double sgn(double v)
{
    return v < 0.0 ? -1.0 : 1.0;
}

} // namespace

// The acos forms stay stable near theta = 0, where atan2(s, -t) would lose the sign of s.
void PitchRotation90(double &theta, double &phi)
{
    // c, s and t are the forward, right and up components of the unit direction. The result is
    // latitude asin(c) and longitude atan2(s, -t): straight ahead becomes the north pole and the
    // south pole becomes straight ahead.
    const double cosPhi = std::cos(phi);
    const double sinTheta = std::sin(theta);
    const double c = std::cos(theta) * cosPhi;
    const double s = sinTheta * cosPhi;
    const double t = std::sin(phi);
    const double tanPhi = std::tan(phi);
    const double tan2 = tanPhi * tanPhi;
    // The root is the cosine of the new latitude and sgn(c) picks the hemisphere. Rounding can
    // push the root just past 1, where acos would give NaN.
    const double phi1 = sgn(c) * std::acos(std::min(1.0, std::sqrt(s * s + t * t)));
    double theta1;
    // sinTheta squared over tan2 equals s squared over t squared. On the horizon t is 0 and cannot
    // divide; the longitude is then a quarter turn towards the side of s.
    if (tan2 > 0.0)
        theta1 = sgn(s) * acosClamped(-sgn(t) / std::sqrt(sinTheta * sinTheta / tan2 + 1.0));
    else
        theta1 = sgn(s) * PI_2;
    theta = theta1;
    phi = phi1;
}

void PitchRotation90Inverse(double &theta, double &phi)
{
    // The same components turned the other way: latitude -asin(c) and longitude atan2(s, t), so
    // the north pole returns to straight ahead and straight ahead goes to the south pole.
    const double cosPhi = std::cos(phi);
    const double sinTheta = std::sin(theta);
    const double c = std::cos(theta) * cosPhi;
    const double s = sinTheta * cosPhi;
    const double t = std::sin(phi);
    const double tanPhi = std::tan(phi);
    const double tan2 = tanPhi * tanPhi;
    const double phi1 = -sgn(c) * std::acos(std::min(1.0, std::sqrt(s * s + t * t)));
    double theta1;
    if (tan2 > 0.0)
        theta1 = sgn(s) * acosClamped(sgn(t) / std::sqrt(sinTheta * sinTheta / tan2 + 1.0));
    else
        theta1 = sgn(s) * PI_2;
    theta = theta1;
    phi = phi1;
}

// ---------------------------------------------------------------------------------------------
// Hammer

Hammer::Hammer()
    : ZProjection(0, true, -PI, PI, -PI_2, PI_2)
{
}

void Hammer::sphereToPlane(double &x, double &y, double theta, double phi) const
{
    // With the longitude held within half a turn, cos(theta / 2) is not negative, so the root
    // below is at least 1 and m stays finite. At theta = pi, phi = 0, X is 2 sqrt(2) and x is 1.
    theta = clampTo(theta, m_lonMin, m_lonMax);
    phi = clampTo(phi, m_latMin, m_latMax);
    const double cosPhi = std::cos(phi);
    const double m = SQRT2 / std::sqrt(1.0 + cosPhi * std::cos(theta * 0.5));
    const double X = 2.0 * cosPhi * std::sin(theta * 0.5) * m;
    const double Y = -std::sin(phi) * m;
    x = 0.25 * X / SQRT2 + 0.5;
    y = 0.5 * Y / SQRT2 + 0.5;
}

void Hammer::planeToSphere(double &theta, double &phi, double x, double y) const
{
    // Both poles lie on the rim, which the strict e < 1 below leaves out, so they are answered
    // first. A pole has no longitude of its own; 0 is used.
    if (x == 0.5 && (y == 0.0 || y == 1.0)) {
        theta = 0.0;
        phi = y == 0.0 ? PI_2 : -PI_2;
        return;
    }
    const double X = 4.0 * SQRT2 * (x - 0.5);
    const double Y = 2.0 * SQRT2 * (y - 0.5);
    // e reaches 1 on the ellipse that touches the plane's edges: x = 1, y = 0.5 gives X = 2
    // sqrt(2), and X * X / 8 is 1.
    const double e = X * X / 8.0 + Y * Y / 2.0;
    if (e < 1.0) {
        const double z = std::sqrt(1.0 - e / 2.0);
        const double yz = Y * z;
        if (z != 0.5 && yz > -1.0 && yz < 1.0) {
            // Inside the ellipse z * z is above 0.5, so the second argument is positive and atan2
            // yields half the longitude, below 90 degrees; doubling it covers the full circle.
            theta = 2.0 * std::atan2(X * z, 4.0 * z * z - 2.0);
            phi = -std::asin(yz);
            return;
        }
    }
    theta = OUT_ZONE;
    phi = OUT_ZONE;
}

void Hammer::planeSize(double &width, double &height) const
{
    width = 4.0 * SQRT2;
    height = 2.0 * SQRT2;
}

std::unique_ptr<ZProjection> Hammer::clone() const
{
    return std::make_unique<Hammer>(*this);
}

// ---------------------------------------------------------------------------------------------
// MirrorBall

MirrorBall::MirrorBall()
    : ZProjection(0, true, -PI, PI, -PI_2, PI_2)
{
}

void MirrorBall::sphereToPlane(double &x, double &y, double theta, double phi) const
{
    theta = clampTo(theta, m_lonMin, m_lonMax);
    phi = clampTo(phi, m_latMin, m_latMax);
    // After the turn the latitude tells how close the direction is to straight ahead, and r equals
    // sin(a / 2) for the angle a from it: 0 ahead, about 0.707 at 90 degrees, 1 straight behind.
    // The bounds apply to the unturned angles, so clamping comes first.
    PitchRotation90(theta, phi);
    const double r = std::cos(phi * 0.5 + M_PI_4);
    x = 0.5 + 0.5 * r * std::sin(theta);
    y = 0.5 + 0.5 * r * std::cos(theta);
}

void MirrorBall::planeToSphere(double &theta, double &phi, double x, double y) const
{
    const double u = 2.0 * (x - 0.5);
    const double v = 2.0 * (y - 0.5);
    const double r = std::sqrt(u * u + v * v);
    if (r <= 1.0) {
        // The forward map puts sin(theta) in x and cos(theta) in y, hence u as the first argument.
        // Both angles stay in the turned frame until the inverse rotation has run.
        theta = std::atan2(u, v);
        phi = 2.0 * std::acos(r) - PI_2;
        PitchRotation90Inverse(theta, phi);
    } else {
        theta = OUT_ZONE;
        phi = OUT_ZONE;
    }
}

void MirrorBall::planeSize(double &width, double &height) const
{
    width = PI;
    height = PI;
}

std::unique_ptr<ZProjection> MirrorBall::clone() const
{
    return std::make_unique<MirrorBall>(*this);
}

// ---------------------------------------------------------------------------------------------
// Orthographic

Orthographic::Orthographic()
    : ZProjection(0, true, -PI_2, PI_2, -PI_2, PI_2)
{
}

void Orthographic::sphereToPlane(double &x, double &y, double theta, double phi) const
{
    // Directions behind the viewer are not rejected: their longitude is clamped to a quarter turn,
    // which puts them on the outline of the disk.
    theta = clampTo(theta, m_lonMin, m_lonMax);
    phi = clampTo(phi, m_latMin, m_latMax);
    x = 0.5 + 0.5 * std::cos(phi) * std::sin(theta);
    y = 0.5 - 0.5 * std::sin(phi);
}

void Orthographic::planeToSphere(double &theta, double &phi, double x, double y) const
{
    if (x == 0.5 && (y == 0.0 || y == 1.0)) {
        theta = 0.0;
        phi = y == 0.0 ? PI_2 : -PI_2;
        return;
    }
    const double X = 2.0 * (x - 0.5);
    const double Y = 2.0 * (0.5 - y);
    const double r = std::sqrt(X * X + Y * Y);
    if (r <= 1.0) {
        // cos(asin(r)) is the forward component of the unit direction. For x = 0.75, y = 0.5 it is
        // 0.866 with X = 0.5, which gives 30 degrees; the forward map returns 0.5 + 0.5 * 0.5 =
        // 0.75.
        theta = std::atan2(X, std::cos(std::asin(r)));
        phi = asinClamped(Y);
    } else {
        theta = OUT_ZONE;
        phi = OUT_ZONE;
    }
}

void Orthographic::planeSize(double &width, double &height) const
{
    width = PI;
    height = PI;
}

std::unique_ptr<ZProjection> Orthographic::clone() const
{
    return std::make_unique<Orthographic>(*this);
}

// ---------------------------------------------------------------------------------------------
// Stereographic

Stereographic::Stereographic()
    : ZProjection(2, false, -PI, PI, -PI_2, PI_2)
{
    // These writes bypass setParameters, so refreshExtent has to run here to give m_extent its
    // first value.
    m_params[0] = 1.0;
    m_params[1] = static_cast<double>(0.1f);
    refreshExtent();
}

void Stereographic::refreshExtent()
{
    // The edge lies pi - a from the centre, where the radius 2 tan((pi - a) / 2) equals the
    // quotient below. p1 = 0.5 puts the edge at 90 degrees with extent 2; the default gives about
    // 12.6.
    const double a = PI * m_params[1];
    m_extent = 2.0 * std::sin(a) / (1.0 - std::cos(a));
}

void Stereographic::setParameters(int index, double value)
{
    // Only p1 enters the extent; p0 is read afresh by each mapping.
    if (storeParameter(index, value) && index == 1)
        refreshExtent();
}

void Stereographic::copyStateFrom(const ZProjection &other)
{
    // The cast below is unchecked, so other has to be a Stereographic.
    ZProjection::copyStateFrom(other);
    m_extent = static_cast<const Stereographic &>(other).m_extent;
}

void Stereographic::sphereToPlane(double &x, double &y, double theta, double phi) const
{
    theta = clampTo(theta, m_lonMin, m_lonMax);
    phi = clampTo(phi, m_latMin, m_latMax);
    if (m_params[0] > 0.5)
        PitchRotation90(theta, phi);
    const double cosPhi = std::cos(phi);
    // g is 1 plus the cosine of the angle from the centre. It falls to 0 at the opposite
    // direction, whose image is infinitely far away.
    const double g = 1.0 + cosPhi * std::cos(theta);
    if (std::fabs(g) > EPSLN) {
        const double k = 2.0 / g;
        const double X = k * cosPhi * std::sin(theta);
        const double Y = k * std::sin(phi);
        x = (X / m_extent + 1.0) * 0.5;
        y = (1.0 - Y / m_extent) * 0.5;
    } else {
        // The direction opposite the centre.
        x = 0.0;
        y = 0.0;
    }
}

void Stereographic::planeToSphere(double &theta, double &phi, double x, double y) const
{
    const double X = (2.0 * x - 1.0) * m_extent;
    // Y points down here, unlike in sphereToPlane; the minus sign in phi makes up for it.
    const double Y = (2.0 * y - 1.0) * m_extent;
    const double r = std::sqrt(X * X + Y * Y);
    const bool littlePlanet = m_params[0] > 0.5;
    if (std::fabs(r) > EPSLN) {
        const double c = 2.0 * std::atan(r * 0.5);
        const double sinC = std::sin(c);
        const double cosC = std::cos(c);
        const double a = Y * sinC / r;
        // Straight above or below the centre at 90 degrees, X and cosC both vanish and atan2 would
        // take a longitude from rounding noise, so the point counts as outside.
        if ((a >= -1.0 && a <= 1.0 && std::fabs(cosC) > EPSLN) || std::fabs(X) > EPSLN) {
            phi = -asinClamped(a);
            theta = std::atan2(sinC * X, cosC * r);
            if (littlePlanet)
                PitchRotation90Inverse(theta, phi);
        } else {
            theta = OUT_ZONE;
            phi = OUT_ZONE;
        }
    } else {
        // r is 0 at the centre and cannot divide, but the direction is known: the south pole for
        // the little planet, else straight ahead.
        theta = 0.0;
        phi = littlePlanet ? -PI_2 : 0.0;
    }
}

void Stereographic::planeSize(double &width, double &height) const
{
    width = 2.0 * PI;
    height = 2.0 * PI;
}

std::unique_ptr<ZProjection> Stereographic::clone() const
{
    return std::make_unique<Stereographic>(*this);
}

// ---------------------------------------------------------------------------------------------
// Fisheye

Fisheye::Fisheye()
    : ZProjection(1, false, -PI, PI, -PI_2, PI_2)
{
    // The bounds handed to the base already match p0 = 1, so setParameters need not run.
    m_params[0] = 1.0;
}

void Fisheye::setParameters(int index, double value)
{
    if (!storeParameter(index, value) || index != 0)
        return;
    // Below 1 the bounds reach half the field to each side: 0.5 gives plus and minus 45 degrees.
    // From 1 on they span the whole sphere.
    if (value < 1.0) {
        const double half = PI_2 * value;
        m_latMin = -half;
        m_latMax = half;
        m_lonMin = -half;
        m_lonMax = half;
    } else {
        m_latMin = -PI_2;
        m_latMax = PI_2;
        m_lonMin = -PI;
        m_lonMax = PI;
    }
}

void Fisheye::sphereToPlane(double &x, double &y, double theta, double phi) const
{
    const double cosPhi = std::cos(phi);
    const double a = -std::sin(phi);
    const double b = std::sin(theta) * cosPhi;
    const double c = std::cos(theta) * cosPhi;
    // The angle from straight ahead is divided by the full field, so half the field lands at
    // radius 0.5. With p0 = 1, theta = 45 degrees and phi = 0, r is 0.25 and x is 0.75. atan2 also
    // handles angles beyond 90 degrees, which asin would fold back.
    const double r = std::atan2(std::sqrt(a * a + b * b), c) / (PI * m_params[0]);
    const double psi = std::atan2(a, b);
    x = r * std::cos(psi) + 0.5;
    y = r * std::sin(psi) + 0.5;
}

void Fisheye::planeToSphere(double &theta, double &phi, double x, double y) const
{
    const double u = x - 0.5;
    const double v = y - 0.5;
    const double rho = std::sqrt(u * u + v * v);
    if (rho > 0.5) {
        theta = OUT_ZONE;
        phi = OUT_ZONE;
        return;
    }
    const double t = PI * rho * m_params[0];
    const double psi = std::atan2(v, u);
    const double sinT = std::sin(t);
    // a points down like y, b to the right and c ahead; m is then the cosine of the latitude, and
    // the sign of a is reversed for phi.
    const double a = sinT * std::sin(psi);
    const double b = sinT * std::cos(psi);
    const double c = std::cos(t);
    const double m = std::min(1.0, std::sqrt(b * b + c * c));
    phi = -sgn(a) * std::acos(m);
    // Straight above or below a direction 90 degrees from the centre (b = c = 0) the
    // longitude is free; 0 is taken.
    theta = m > 0.0 ? sgn(b) * acosClamped(c / m) : 0.0;
}

void Fisheye::planeSize(double &width, double &height) const
{
    width = PI * m_params[0];
    height = PI * m_params[0];
}

std::unique_ptr<ZProjection> Fisheye::clone() const
{
    return std::make_unique<Fisheye>(*this);
}

// ---------------------------------------------------------------------------------------------
// Azimutal

Azimutal::Azimutal()
    : ZProjection(1, false, -PI, PI, -PI_2, PI_2)
    , m_scale(1.0)
    , m_distance(0.0)
{
    // During construction this call reaches Azimutal's own setParameters, which sets p0, m_scale
    // and m_distance together: 0.5 gives distance 1 and scale 2.
    setParameters(0, 0.5);
}

void Azimutal::setParameters(int index, double value)
{
    // A NaN would pass through the clamp and poison the scale: keep the previous field.
    if (index != 0 || std::isnan(value))
        return;
    // The limits keep the scale finite and non-zero: at 0 the sine vanishes, and at 1 both
    // numerator and denominator do.
    const double v = clampTo(value, 0.05, 0.95);
    m_params[0] = v;
    // The distance rises linearly between a quarter and a half: 0.4 gives (0.4 - 0.25) * 4 = 0.6.
    m_distance = (clampTo(v, 0.25, 0.5) - 0.25) * 4.0;
    // The field angle is taken in single precision, as the shaders take it.
    const double f = static_cast<float>(v * PI);
    // cos(PI - f) is -cos(f), so this is the X that sphereToPlane reaches at theta = f, phi = 0,
    // which puts the half field at x = 1.
    m_scale = (1.0 + m_distance) * std::sin(f) / (m_distance - std::cos(PI - f));
}

void Azimutal::copyStateFrom(const ZProjection &other)
{
    ZProjection::copyStateFrom(other);
    const Azimutal &o = static_cast<const Azimutal &>(other);
    m_scale = o.m_scale;
    m_distance = o.m_distance;
}

void Azimutal::sphereToPlane(double &x, double &y, double theta, double phi) const
{
    const double cosPhi = std::cos(phi);
    // g is the depth of the direction seen from the viewpoint. Straight ahead it equals 1 +
    // m_distance and cancels that factor.
    const double g = std::cos(theta) * cosPhi + m_distance;
    const double X = std::sin(theta) * cosPhi * (1.0 + m_distance) / g;
    const double Y = -std::sin(phi) * (1.0 + m_distance) / g;
    x = (X / m_scale + 1.0) * 0.5;
    y = (1.0 + Y / m_scale) * 0.5;
}

void Azimutal::planeToSphere(double &theta, double &phi, double x, double y) const
{
    const double X = (2.0 * x - 1.0) * m_scale;
    const double Y = (2.0 * y - 1.0) * m_scale;
    const double rho2 = X * X + Y * Y;
    const double dist = m_distance;
    const double D = 1.0 + dist;
    const double dist2 = dist * dist;
    const double D2 = D * D;
    // Discriminant of the quadratic for z, the forward component where the ray through (X, Y)
    // meets the unit sphere: (rho2 + D2) z * z + 2 dist rho2 z + dist2 rho2 - D2 = 0.
    const double delta = 4.0 * (dist2 * rho2 * rho2 - (rho2 * dist2 - D2) * (rho2 + D2));
    if (delta < 0.0) {
        theta = OUT_ZONE;
        phi = OUT_ZONE;
        return;
    }
    // The larger root is the hit away from the viewpoint; at distance 1 the other root is the
    // viewpoint itself, z = -1. With p0 = 0.5, the point x = 1, y = 0.5 gives rho2 = 4, delta = 64
    // and z = 0, so theta is 90 degrees.
    const double z = -(2.0 * dist * rho2 - std::sqrt(delta)) / (2.0 * (rho2 + D2));
    const double k = (dist + z) / D;
    double e1 = Y * k;
    double e2 = X * k;
    double e3 = z;
    const double n = std::sqrt(e1 * e1 + e2 * e2 + e3 * e3);
    if (n > 0.0) {
        e1 /= n;
        e2 /= n;
        e3 /= n;
    }
    // Straight up or down the longitude is free. The test fixes it at 0, where atan2 could answer
    // pi for a negative zero.
    theta = (e2 == 0.0 && e3 == 0.0) ? 0.0 : std::atan2(e2, e3);
    phi = -asinClamped(e1);
}

void Azimutal::planeSize(double &width, double &height) const
{
    width = 2.0 * PI;
    height = 2.0 * PI;
}

std::unique_ptr<ZProjection> Azimutal::clone() const
{
    return std::make_unique<Azimutal>(*this);
}
