#ifndef ZPROJECTIONCYLINDRICAL_H
#define ZPROJECTIONCYLINDRICAL_H

#include "camera/ZProjection.h"

// The projections whose x depends on the longitude alone.

// Equirectangular: the whole sphere, 2 pi x pi.
class Equirect : public ZProjection
{
public:
    Equirect();
    void sphereToPlane(double &x, double &y, double theta, double phi) const override;
    void planeToSphere(double &theta, double &phi, double x, double y) const override;
    int typeId() const override { return EQUIRECT; }
    void planeSize(double &width, double &height) const override;
    bool wrapsHorizontally() const override { return true; }
    bool coversFullSphere() const override { return true; }
    bool keepsVerticals() const override { return true; }
    std::unique_ptr<ZProjection> clone() const override;
};

// Central cylindrical, latitudes up to 81 degrees.
class Cylindrical : public ZProjection
{
public:
    Cylindrical();
    void sphereToPlane(double &x, double &y, double theta, double phi) const override;
    void planeToSphere(double &theta, double &phi, double x, double y) const override;
    int typeId() const override { return CYLINDRICAL; }
    void planeSize(double &width, double &height) const override;
    bool wrapsHorizontally() const override { return true; }
    bool coversFullSphere() const override { return false; }
    bool keepsVerticals() const override { return true; }
    std::unique_ptr<ZProjection> clone() const override;
};

// Rectilinear, bounded to 81 degrees in both directions. p0 squeezes the plane horizontally
// towards x = 0.5 by the factor 1 - p0.
class Planar : public ZProjection
{
public:
    Planar();
    void sphereToPlane(double &x, double &y, double theta, double phi) const override;
    void planeToSphere(double &theta, double &phi, double x, double y) const override;
    int typeId() const override { return PLANAR; }
    void planeSize(double &width, double &height) const override;
    bool wrapsHorizontally() const override { return false; }
    bool coversFullSphere() const override { return false; }
    bool keepsVerticals() const override { return true; }
    std::unique_ptr<ZProjection> clone() const override;
};

// Mercator: the longitude is clamped, not wrapped, although the plane wraps.
class Mercator : public ZProjection
{
public:
    Mercator();
    void sphereToPlane(double &x, double &y, double theta, double phi) const override;
    void planeToSphere(double &theta, double &phi, double x, double y) const override;
    int typeId() const override { return MERCATOR; }
    void planeSize(double &width, double &height) const override;
    bool wrapsHorizontally() const override { return true; }
    bool coversFullSphere() const override { return false; }
    bool keepsVerticals() const override { return true; }
    std::unique_ptr<ZProjection> clone() const override;
};

// Panini: p0 = distance d (0 rectilinear, larger towards a cylinder), p1 and p2 the vertical
// squeeze above and below the horizon, p3 the latitude shown at the plane's corners. The
// extent of the plane (maxTheta, maxX, maxY) is recomputed from p0 and p3 at every call; only
// the bounds are stored, refreshed when p0 or p3 is set.
class Panini : public ZProjection
{
public:
    struct Extent {
        double maxTheta;
        double maxX;
        double maxY;
    };

    Panini();
    void sphereToPlane(double &x, double &y, double theta, double phi) const override;
    void planeToSphere(double &theta, double &phi, double x, double y) const override;
    int typeId() const override { return PANINI; }
    void setParameters(int index, double value) override;
    void planeSize(double &width, double &height) const override;
    bool wrapsHorizontally() const override { return false; }
    bool coversFullSphere() const override { return false; }
    bool keepsVerticals() const override { return true; }
    std::unique_ptr<ZProjection> clone() const override;

    // The plane's edges for distance d and corner latitude p3.
    static Extent extent(double d, double p3);

private:
    void refreshBounds();
};

#endif // ZPROJECTIONCYLINDRICAL_H
