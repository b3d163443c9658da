/*
 * Maps longitude and latitude in radians to a plane point and back, for projections whose x
 * follows from the longitude alone and whose y grows downwards. planeToSphere can therefore
 * recover theta first and then use it to solve for phi, as Planar and Panini do. Equirect and
 * Cylindrical wrap an incoming longitude, while Planar, Mercator and Panini clamp it. Panini
 * derives its plane extent anew in each mapping but clamps against stored bounds, so its
 * parameters have to change through setParameters.
 */
#include "camera/ZProjectionCylindrical.h"

#include "ZAngles.h"

#include <algorithm>
#include <cmath>

using namespace ZProjectionConstants;

namespace {

constexpr double PI = M_PI;
constexpr double PI_2 = M_PI_2;
constexpr double TWO_PI = 2.0 * M_PI;

inline double clampTo(double v, double lo, double hi)
{
    return std::min(std::max(v, lo), hi);
}

// Brings a longitude into [lonMin, lonMax] by at most one turn in each direction.
inline double wrapOnce(double theta, double lonMin, double lonMax)
{
    // Both comparisons are strict, so with bounds of plus and minus pi the two ends stay apart and
    // map to x = 1 and x = 0.
    if (theta < lonMin)
        theta += TWO_PI;
    if (theta > lonMax)
        theta -= TWO_PI;
    return theta;
}

// Panini scale of a longitude.
inline double paniniScale(double d, double theta)
{
    // The scale is 1 straight ahead and grows without limit as cos(theta) nears -d.
    return (d + 1.0) / (d + std::cos(theta));
}

// Factor of the vertical squeeze q at longitude theta.
inline double paniniSqueeze(double d, double q, double theta)
{
    // cc is 0 straight ahead and negative to the sides, so a positive q raises the factor above 1:
    // d = 1, q = 1 at 90 degrees gives about 1.87. The latitude plays no part, so the inverse can
    // divide the factor out once theta is known.
    const double cc = std::cos(0.92 * theta) - 1.0;
    return 1.0 - (2.0 * d / (d + 1.0)) * q * cc;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Equirect

Equirect::Equirect()
    : ZProjection(0, false, -PI, PI, -PI_2, PI_2)
{
}

void Equirect::sphereToPlane(double &x, double &y, double theta, double phi) const
{
    // A longitude past the seam comes in again on the other side: 270 degrees becomes -90 and x is
    // 0.25.
    theta = wrapOnce(theta, m_lonMin, m_lonMax);
    phi = clampTo(phi, m_latMin, m_latMax);
    x = (theta / PI + 1.0) * 0.5;
    y = (PI_2 - phi) / PI;
}

void Equirect::planeToSphere(double &theta, double &phi, double x, double y) const
{
    // x is not checked: 1.25 gives 270 degrees, which sphereToPlane wraps to x = 0.25.
    theta = TWO_PI * x - PI;
    phi = PI_2 - PI * y;
}

void Equirect::planeSize(double &width, double &height) const
{
    width = TWO_PI;
    height = PI;
}

std::unique_ptr<ZProjection> Equirect::clone() const
{
    return std::make_unique<Equirect>(*this);
}

// ---------------------------------------------------------------------------------------------
// Cylindrical

Cylindrical::Cylindrical()
    : ZProjection(0, false, -PI, PI, -LIMIT, LIMIT)
{
}

void Cylindrical::sphereToPlane(double &x, double &y, double theta, double phi) const
{
    theta = wrapOnce(theta, m_lonMin, m_lonMax);
    // The tangent runs off to infinity at the poles; the clamp keeps it finite.
    phi = clampTo(phi, m_latMin, m_latMax);
    x = (theta / PI + 1.0) * 0.5;
    y = 0.5 - std::tan(phi) * H_TAN;
}

void Cylindrical::planeToSphere(double &theta, double &phi, double x, double y) const
{
    theta = TWO_PI * x - PI;
    // Undoes the forward y, which requires H_TAN to equal 1 / (2 TAN_L).
    phi = std::atan((1.0 - 2.0 * y) * TAN_L);
}

void Cylindrical::planeSize(double &width, double &height) const
{
    width = TWO_PI;
    height = 2.0 * TAN_L;
}

std::unique_ptr<ZProjection> Cylindrical::clone() const
{
    return std::make_unique<Cylindrical>(*this);
}

// ---------------------------------------------------------------------------------------------
// Planar

Planar::Planar()
    : ZProjection(1, false, -LIMIT, LIMIT, -LIMIT, LIMIT)
{
    m_params[0] = 0.0;
}

void Planar::sphereToPlane(double &x, double &y, double theta, double phi) const
{
    theta = clampTo(theta, m_lonMin, m_lonMax);
    phi = clampTo(phi, m_latMin, m_latMax);
    const double x0 = std::tan(theta) * H_TAN + 0.5;
    // Away from the centre column y can leave the range 0 to 1: at 60 degrees of longitude its
    // offset from 0.5 doubles. The longitude bounds keep the cosine above 0.
    y = 0.5 - H_TAN * std::tan(phi) / std::cos(theta);
    x = 0.5 + (x0 - 0.5) * (1.0 - m_params[0]);
}

void Planar::planeToSphere(double &theta, double &phi, double x, double y) const
{
    // The squeeze comes off first, because phi needs the true longitude. p0 has to differ from 1,
    // where the forward map puts every x at 0.5.
    const double xs = 0.5 + (x - 0.5) / (1.0 - m_params[0]);
    theta = std::atan((2.0 * xs - 1.0) * TAN_L);
    phi = std::atan(std::cos(theta) * (1.0 - 2.0 * y) * TAN_L);
}

void Planar::planeSize(double &width, double &height) const
{
    width = 2.0 * TAN_L;
    height = 2.0 * TAN_L;
}

std::unique_ptr<ZProjection> Planar::clone() const
{
    return std::make_unique<Planar>(*this);
}

// ---------------------------------------------------------------------------------------------
// Mercator

Mercator::Mercator()
    : ZProjection(0, false, -PI, PI, -LIMIT, LIMIT)
{
}

void Mercator::sphereToPlane(double &x, double &y, double theta, double phi) const
{
    theta = clampTo(theta, m_lonMin, m_lonMax);
    phi = clampTo(phi, m_latMin, m_latMax);
    x = (theta / PI + 1.0) * 0.5;
    // The logarithm is 0 on the equator and changes sign with phi. It diverges at the poles, which
    // the latitude clamp keeps out of reach.
    y = (F_MAX - std::log(std::tan(M_PI_4 + phi * 0.5))) * DENOM;
}

void Mercator::planeToSphere(double &theta, double &phi, double x, double y) const
{
    theta = TWO_PI * x - PI;
    phi = 2.0 * std::atan(std::exp(F_MAX - y / DENOM)) - PI_2;
}

void Mercator::planeSize(double &width, double &height) const
{
    width = TWO_PI;
    height = 2.0 * F_MAX;
}

std::unique_ptr<ZProjection> Mercator::clone() const
{
    return std::make_unique<Mercator>(*this);
}

// ---------------------------------------------------------------------------------------------
// Panini

Panini::Panini()
    : ZProjection(4, false, -PI, PI, -PI_2, PI_2)
{
    m_params[0] = 1.0;
    m_params[1] = 0.0;
    m_params[2] = 0.0;
    m_params[3] = 1.1344640137963142; // 65 degrees
    // Replaces the whole-sphere bounds handed to the base by those that fit the defaults above.
    refreshBounds();
}

Panini::Extent Panini::extent(double d, double p3)
{
    // Up to d = 1 the scale becomes infinite where cos(theta) = -d. Beyond that, X peaks at
    // cos(theta) = -1 / d and turns back, so larger longitudes would share an X with smaller ones.
    const double s0 = d > 1.0 ? -1.0 / d : -d;
    // Large distances push d sin(p3) past 1; the edge then lies where acos(s0) puts it.
    const double edgeByCorner = asinClamped(d * std::sin(p3)) + p3;
    Extent e;
    // With the defaults d = 1 and p3 = 65 degrees, the candidates are 180 and 130 degrees. At 130
    // the scale is about 5.6, which makes maxX about 4.29 and maxY about 12.0.
    e.maxTheta = std::min(acosClamped(s0), edgeByCorner);
    const double s = paniniScale(d, e.maxTheta);
    e.maxX = s * std::sin(e.maxTheta);
    e.maxY = s * std::tan(p3);
    return e;
}

void Panini::refreshBounds()
{
    const Extent e = extent(m_params[0], m_params[3]);
    m_lonMax = e.maxTheta;
    m_lonMin = -e.maxTheta;
    // The latitude shown at the top of the centre column, (0.5, 0).
    m_latMax = std::atan(e.maxY);
    m_latMin = -m_latMax;
}

void Panini::setParameters(int index, double value)
{
    // The squeezes p1 and p2 do not enter the extent, so they leave the bounds alone.
    if (storeParameter(index, value) && (index == 0 || index == 3))
        refreshBounds();
}

void Panini::sphereToPlane(double &x, double &y, double theta, double phi) const
{
    const double d = m_params[0];
    const Extent e = extent(d, m_params[3]);
    theta = clampTo(theta, m_lonMin, m_lonMax);
    phi = clampTo(phi, m_latMin, m_latMax);
    const double s = paniniScale(d, theta);
    const double X = s * std::sin(theta);
    double Y = s * std::tan(phi);
    // On the horizon Y is 0, so it makes no difference which squeeze is picked.
    const double q = phi < 0.0 ? m_params[2] : m_params[1];
    Y *= paniniSqueeze(d, q, theta);
    x = (X / e.maxX + 1.0) * 0.5;
    y = (1.0 - Y / e.maxY) * 0.5;
}

void Panini::planeToSphere(double &theta, double &phi, double x, double y) const
{
    const double d = m_params[0];
    const Extent e = extent(d, m_params[3]);
    const double X = (2.0 * x - 1.0) * e.maxX;
    const double Y = (1.0 - 2.0 * y) * e.maxY;
    double s; // the inverse of the Panini scale of the longitude
    if (X == 0.0) {
        theta = 0.0;
        s = 1.0;
    } else {
        const double k = std::fabs(X) / (d + 1.0);
        const double kk = k * k;
        // A quarter of the discriminant of (kk + 1) c * c + 2 kk d c + kk d * d - 1 = 0, where c
        // is the cosine of the longitude. For d above 1 it can drop to 0 or below, where X lies at
        // or past its peak.
        const double delta = kk * kk * d * d - (kk + 1.0) * (kk * d * d - 1.0);
        if (delta <= 0.0) {
            theta = OUT_ZONE;
            phi = OUT_ZONE;
            return;
        }
        // The larger cosine is the longitude nearer the centre. For d = 1 and X = 2, kk and delta
        // are 1, cl is 0 and s is 0.5, so theta is 90 degrees; the forward scale there is 2.
        const double cl = (-kk * d + std::sqrt(delta)) / (kk + 1.0);
        s = (d + cl) / (d + 1.0);
        theta = std::atan2(s * X, cl);
    }
    // The same squeeze as the forward map, so that the inverse undoes it.
    const double q = Y < 0.0 ? m_params[2] : m_params[1];
    // Y has the sign of phi as long as the squeeze factor is positive, so its sign picks the q
    // that the forward map used.
    const double t = Y / paniniSqueeze(d, q, theta);
    phi = std::atan(s * t);
}

void Panini::planeSize(double &width, double &height) const
{
    // The size follows d and p3: the defaults give about 8.6 by 24.
    const Extent e = extent(m_params[0], m_params[3]);
    width = 2.0 * e.maxX;
    height = 2.0 * e.maxY;
}

std::unique_ptr<ZProjection> Panini::clone() const
{
    return std::make_unique<Panini>(*this);
}
