#ifndef ZPROJECTIONAZIMUTHAL_H
#define ZPROJECTIONAZIMUTHAL_H

#include "camera/ZProjection.h"

// The projections that centre on one direction or draw the sphere into a disk or an ellipse.

// Hammer equal-area ellipse of the whole sphere.
class Hammer : public ZProjection
{
public:
    Hammer();
    void sphereToPlane(double &x, double &y, double theta, double phi) const override;
    void planeToSphere(double &theta, double &phi, double x, double y) const override;
    int typeId() const override { return HAMMER; }
    void planeSize(double &width, double &height) const override;
    bool wrapsHorizontally() const override { return false; }
    bool coversFullSphere() const override { return false; }
    bool keepsVerticals() const override { return false; }
    std::unique_ptr<ZProjection> clone() const override;
};

// A reflecting ball: the disk centre shows the forward direction, its rim the direction
// straight behind.
class MirrorBall : public ZProjection
{
public:
    MirrorBall();
    void sphereToPlane(double &x, double &y, double theta, double phi) const override;
    void planeToSphere(double &theta, double &phi, double x, double y) const override;
    int typeId() const override { return MIRRORBALL; }
    void planeSize(double &width, double &height) const override;
    bool wrapsHorizontally() const override { return false; }
    bool coversFullSphere() const override { return true; }
    bool keepsVerticals() const override { return false; }
    std::unique_ptr<ZProjection> clone() const override;
};

// The forward hemisphere seen from infinitely far.
class Orthographic : public ZProjection
{
public:
    Orthographic();
    void sphereToPlane(double &x, double &y, double theta, double phi) const override;
    void planeToSphere(double &theta, double &phi, double x, double y) const override;
    int typeId() const override { return ORTHOGRAPHIC; }
    void planeSize(double &width, double &height) const override;
    bool wrapsHorizontally() const override { return false; }
    bool coversFullSphere() const override { return false; }
    bool keepsVerticals() const override { return false; }
    std::unique_ptr<ZProjection> clone() const override;
};

// Stereographic: p0 above 0.5 turns the south pole to the centre (the little planet); the
// plane's edges lie pi (1 - p1) away from the centre direction.
class Stereographic : public ZProjection
{
public:
    Stereographic();
    void sphereToPlane(double &x, double &y, double theta, double phi) const override;
    void planeToSphere(double &theta, double &phi, double x, double y) const override;
    int typeId() const override { return STEREOGRAPHIC; }
    void setParameters(int index, double value) override;
    void planeSize(double &width, double &height) const override;
    bool wrapsHorizontally() const override { return false; }
    bool coversFullSphere() const override { return false; }
    bool keepsVerticals() const override { return false; }
    std::unique_ptr<ZProjection> clone() const override;

    // Stereographic radius of the plane's edge.
    double extent() const { return m_extent; }

protected:
    void copyStateFrom(const ZProjection &other) override;

private:
    void refreshExtent();

    double m_extent;
};

// Equidistant image circle; p0 is its field of view as a fraction of pi. The bounds follow p0.
class Fisheye : public ZProjection
{
public:
    Fisheye();
    void sphereToPlane(double &x, double &y, double theta, double phi) const override;
    void planeToSphere(double &theta, double &phi, double x, double y) const override;
    int typeId() const override { return FISHEYE; }
    void setParameters(int index, double value) override;
    void planeSize(double &width, double &height) const override;
    bool wrapsHorizontally() const override { return false; }
    bool coversFullSphere() const override { return false; }
    bool keepsVerticals() const override { return false; }
    std::unique_ptr<ZProjection> clone() const override;
};

// General perspective view from a point at `distance` behind the sphere centre. p0, the half
// field of view as a fraction of pi, is kept within 0.05 to 0.95; distance runs from 0
// (rectilinear, p0 up to 0.25) to 1 (stereographic, p0 of 0.5 and more).
class Azimutal : public ZProjection
{
public:
    Azimutal();
    void sphereToPlane(double &x, double &y, double theta, double phi) const override;
    void planeToSphere(double &theta, double &phi, double x, double y) const override;
    int typeId() const override { return AZIMUTAL; }
    void setParameters(int index, double value) override;
    void planeSize(double &width, double &height) const override;
    bool wrapsHorizontally() const override { return false; }
    bool coversFullSphere() const override { return false; }
    bool keepsVerticals() const override { return false; }
    std::unique_ptr<ZProjection> clone() const override;

    double scale() const { return m_scale; }
    double distance() const { return m_distance; }

protected:
    void copyStateFrom(const ZProjection &other) override;

private:
    double m_scale;
    double m_distance;
};

#endif // ZPROJECTIONAZIMUTHAL_H
