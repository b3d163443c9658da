// Coordinate conversions between output pixels, the projection plane and the sphere, and the
// mask points of one picture.

#include "document/PanoDef.h"

#include "camera/ZProjection.h"

namespace {

// Mark kinds: bit 0 removes, bit 1 applies to the whole stack of the mark's picture.
constexpr int kStackBit = 2;

bool isKeepKind(int type) { return (type & ~kStackBit) == 0; }
bool isRemoveKind(int type) { return (type & ~kStackBit) == 1; }
bool isStackKind(int type) { return type == 2 || type == 3; }

} // namespace

void PanoDef::PanoXYToXYn(double x, double y, double& xn, double& yn) const
{
    const double dx = xnMax - xnMin;
    const double dy = ynMax - ynMin;
    xn = panoWidth > 1 ? xnMin + x * dx / double(panoWidth - 1) : xnMin;
    yn = panoHeight > 1 ? ynMin + y * dy / double(panoHeight - 1) : ynMin;
}

void PanoDef::XYnToPanoXY(double xn, double yn, double& x, double& y) const
{
    const double dx = xnMax - xnMin;
    const double dy = ynMax - ynMin;
    x = dx != 0.0 ? (xn - xnMin) * double(panoWidth - 1) / dx : 0.0;
    y = dy != 0.0 ? (yn - ynMin) * double(panoHeight - 1) / dy : 0.0;
}

void PanoDef::PanoXYtoThetaPhi(double x, double y, double& theta, double& phi) const
{
    if (!projectionObject) {
        theta = phi = ZProjection::OUT_ZONE;
        return;
    }
    double xn, yn;
    PanoXYToXYn(x, y, xn, yn);
    projectionObject->planeToSphere(theta, phi, xn, yn);
}

void PanoDef::GetPictureMaskPoints(int picture, QVector<QPointF>& keep, QVector<QPointF>& remove) const
{
    keep.clear();
    remove.clear();
    if (picture < 0 || picture >= cameras.size())
        return;
    const Camera& own = cameras[picture];
    if (keepPictureCentre)
        keep.append(QPointF(own.cx, own.cy));

    // The stack of a picture is the first one that holds it.
    const auto stackOf = [this](int p) -> const QVector<int>* {
        for (const QVector<int>& s : stacks)
            if (s.contains(p))
                return &s;
        return nullptr;
    };

    for (const MaskPoint& m : maskPoints) {
        if (!isKeepKind(m.type) && !isRemoveKind(m.type))
            continue; // a kind no version writes
        if (m.image == picture) {
            (isKeepKind(m.type) ? keep : remove).append(QPointF(m.x, m.y));
            continue;
        }
        if (!isStackKind(m.type) || m.image < 0 || m.image >= cameras.size())
            continue;
        // The mark's picture's stack must also hold this picture.
        const QVector<int>* markStack = stackOf(m.image);
        if (!markStack || !markStack->contains(picture))
            continue;
        double lon, lat, x, y;
        cameras[m.image].imageToSphere(m.x, m.y, lon, lat);
        own.sphereToImage(lon, lat, x, y, true);
        if (x > -1.0)
            (isKeepKind(m.type) ? keep : remove).append(QPointF(x, y));
    }
}
