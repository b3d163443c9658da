#ifndef ZPROJECTIONTWIST_H
#define ZPROJECTIONTWIST_H

#include "camera/ZProjection.h"

// A mix of two projections of the family with one factor t: t = 0 gives the first, t = 1 the
// second, values between morph one into the other. Parameters: p0 = t, p1 and p2 the type ids
// of first and second (truncated toward zero when set), p3 to p6 first's parameters 0 to 3,
// p7 to p10 second's. The sub-projections are owned and never Twists themselves.
class Twist : public ZProjection
{
public:
    Twist();
    Twist(const Twist &other);
    Twist &operator=(const Twist &) = delete;

    void sphereToPlane(double &x, double &y, double theta, double phi) const override;
    // The mix of the two inverses, not the exact inverse of the mixed sphereToPlane; both
    // agree at t = 0 and t = 1.
    void planeToSphere(double &theta, double &phi, double x, double y) const override;
    int typeId() const override { return TWIST; }
    void setParameters(int index, double value) override;
    void planeSize(double &width, double &height) const override;
    bool wrapsHorizontally() const override;
    bool coversFullSphere() const override;
    bool keepsVerticals() const override { return false; }
    std::unique_ptr<ZProjection> clone() const override;

    const ZProjection &first() const { return *m_first; }
    const ZProjection &second() const { return *m_second; }

protected:
    void copyStateFrom(const ZProjection &other) override;

private:
    // Replaces the sub-projection of a slot unless it already has the id, then copies the new
    // one's parameters into the list from firstIndex on.
    void replaceSub(std::unique_ptr<ZProjection> &slot, double idValue, int firstIndex);

    std::unique_ptr<ZProjection> m_first;
    std::unique_ptr<ZProjection> m_second;
};

#endif // ZPROJECTIONTWIST_H
