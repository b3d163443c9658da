/*
 * Blends two owned sub-projections linearly by the factor in m_params[0]. The flat parameter list
 * and the sub-projections hold the same values twice, and setParameters keeps them in step: ids go
 * to replaceSub, other values are forwarded to the sub-projection concerned. The mapping and size
 * methods ask both sub-projections and weight the answers with 1 - t and t. Both slots are filled
 * in the constructor, so those methods use them without a null check.
 */
#include "camera/ZProjectionTwist.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double PI = M_PI;
constexpr double TWO_PI = 2.0 * M_PI;

// The id a stored parameter value stands for: truncated toward zero; values that are no
// integer of the int range (NaN, infinities, huge values) stand for no type of the family.
int subTypeId(double value)
{
    const double t = std::trunc(value);
    // The negated form also catches NaN, for which both comparisons are false; the cast below
    // would be undefined for it.
    if (!(t >= std::numeric_limits<int>::min() && t <= std::numeric_limits<int>::max()))
        return ZProjection::EQUIRECT;
    const int id = static_cast<int>(t);
    // A Twist never nests.
    return id == ZProjection::TWIST ? ZProjection::EQUIRECT : id;
}

// Brings a longitude within pi of a reference by whole turns.
double nextTo(double theta, double reference)
{
    if (!std::isfinite(theta) || !std::isfinite(reference))
        return theta;
    // Far-off longitudes (extrapolated plane points) are first brought near in one step, so
    // the turn-by-turn loops below run at most a couple of times.
    const double gap = reference - theta;
    if (std::fabs(gap) > 8.0 * PI)
        theta += TWO_PI * std::trunc(gap / TWO_PI);
    // Example: theta 0 and reference 30 first give 4 whole turns, 25.13; the gap of 4.87 still
    // exceeds pi, so one more turn gives 31.42.
    while (reference - theta > PI)
        theta += TWO_PI;
    while (theta - reference > PI)
        theta -= TWO_PI;
    return theta;
}

} // namespace

Twist::Twist()
    : ZProjection(11, false, -PI, PI, -M_PI_2, M_PI_2)
{
    setParameters(1, 0.0);
    setParameters(2, 1.0);
}

Twist::Twist(const Twist &other)
    : ZProjection(other)
    , m_first(other.m_first->clone())
    , m_second(other.m_second->clone())
{
}

std::unique_ptr<ZProjection> Twist::clone() const
{
    return std::make_unique<Twist>(*this);
}

void Twist::copyStateFrom(const ZProjection &other)
{
    ZProjection::copyStateFrom(other);
    // The cast is unchecked, so the caller must pass a Twist.
    const Twist &o = static_cast<const Twist &>(other);
    ZProjection::assign(m_first, *o.m_first);
    ZProjection::assign(m_second, *o.m_second);
}

void Twist::replaceSub(std::unique_ptr<ZProjection> &slot, double idValue, int firstIndex)
{
    const int id = subTypeId(idValue);
    // An unchanged id keeps the sub-projection and its current parameters; 2.0 followed by 2.7
    // resets nothing.
    if (slot && slot->typeId() == id)
        return;
    slot.reset();
    slot = ZProjection::make(id);
    // Each slot has four list entries. Without the cap, a fifth parameter of first would land in
    // p7, which belongs to second. Entries past n keep their previous values.
    const int n = std::min(slot->paramCount(), 4);
    for (int i = 0; i < n; ++i)
        m_params[firstIndex + i] = slot->parameter(i);
}

void Twist::setParameters(int index, double value)
{
    if (!storeParameter(index, value))
        return;
    // Index 0 needs no forwarding because t is read from the list at each use. Index 8, for
    // example, becomes parameter 1 of second.
    if (index == 1)
        replaceSub(m_first, value, 3);
    else if (index == 2)
        replaceSub(m_second, value, 7);
    else if (index >= 3 && index <= 6)
        m_first->setParameters(index - 3, value);
    else if (index >= 7)
        m_second->setParameters(index - 7, value);
}

void Twist::sphereToPlane(double &x, double &y, double theta, double phi) const
{
    const double t = m_params[0];
    double x1, y1, x2, y2;
    m_first->sphereToPlane(x1, y1, theta, phi);
    m_second->sphereToPlane(x2, y2, theta, phi);
    x = (1.0 - t) * x1 + t * x2;
    y = (1.0 - t) * y1 + t * y2;
}

void Twist::planeToSphere(double &theta, double &phi, double x, double y) const
{
    const double t = m_params[0];
    double theta1, phi1, theta2, phi2;
    m_first->planeToSphere(theta1, phi1, x, y);
    m_second->planeToSphere(theta2, phi2, x, y);
    // If just one inverse has no answer, the other replaces it, so the mix returns that one for
    // any t. If both have none, the copy leaves theta1 at OUT_ZONE for the check below.
    if (theta2 == OUT_ZONE) {
        theta2 = theta1;
        phi2 = phi1;
    } else if (theta1 == OUT_ZONE) {
        theta1 = theta2;
        phi1 = phi2;
    }
    if (theta1 == OUT_ZONE) {
        theta = OUT_ZONE;
        phi = OUT_ZONE;
        return;
    }
    // Longitudes on both sides of the seam must not average through zero: 3.1 and -3.1 at t = 0.5
    // would give 0. Moved to -3.18, theta1 gives -3.14. The result may therefore lie slightly
    // outside -pi to pi.
    theta1 = nextTo(theta1, theta2);
    theta = (1.0 - t) * theta1 + t * theta2;
    phi = (1.0 - t) * phi1 + t * phi2;
}

void Twist::planeSize(double &width, double &height) const
{
    const double t = m_params[0];
    double w1, h1, w2, h2;
    m_first->planeSize(w1, h1);
    m_second->planeSize(w2, h2);
    width = (1.0 - t) * w1 + t * w2;
    height = (1.0 - t) * h1 + t * h2;
}

bool Twist::wrapsHorizontally() const
{
    // Independent of t: even at t = 0 a second projection that does not wrap makes this false.
    return m_first->wrapsHorizontally() && m_second->wrapsHorizontally();
}

bool Twist::coversFullSphere() const
{
    return m_first->coversFullSphere() && m_second->coversFullSphere();
}
