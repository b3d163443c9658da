// Projection and framing: the projection type and its replacement with a re-framed crop window,
// the window that covers every picture, rotations of chosen cameras, centring, dragging and
// rolling the panorama under output pixels, and the crop window from normalised bounds.

#include "document/PanoDef.h"

#include "camera/ZProjection.h"
#include "records/ImageDef.h"
#include "ZRotation.h"

#include <algorithm>
#include <cmath>

namespace {

// Step of the coverage grid: 100 samples from 0 to 1 on each axis.
constexpr double kCoverageStep = 1.0 / 99.0;

// Directions at or beyond this longitude are the projection's "nothing shown" marker.
constexpr double kOutsideLongitude = 10.0;

} // namespace

int PanoDef::ProjectionType() const
{
    return projectionObject ? projectionObject->typeId() : -1;
}

void PanoDef::SetProjection(int id)
{
    // Negative ids compare as large unsigned values and are ignored with the others above 65535.
    if (unsigned(id) > 65535u)
        return;
    const bool full = xnMin < 0.001 && ynMin < 0.001 && xnMax > 0.999 && ynMax > 0.999;
    if (full) {
        xnMin = ynMin = 0.0;
        xnMax = ynMax = 1.0;
    }
    bool keepAngles = false;
    double thetaMin = 0.0, thetaMax = 0.0, phiMin = 0.0, phiMax = 0.0;
    if (!full && fitMode == 0 && projectionObject && projectionObject->keepsVerticals()) {
        XYnCropToThetaPhiCrop(xnMin, xnMax, ynMin, ynMax, thetaMin, thetaMax, phiMin, phiMax);
        keepAngles = true;
    }
    if (ProjectionType() == id)
        return;
    projection = id;
    delete projectionObject;
    projectionObject = nullptr;
    projectionObject = ZProjection::make(id).release();

    bool framed = false;
    if (keepAngles && projectionObject->keepsVerticals()) {
        projectionObject->clampBounds(thetaMin, thetaMax, phiMin, phiMax);
        double lonMin, lonMax, latMin, latMax;
        projectionObject->bounds(lonMin, lonMax, latMin, latMax);
        // An angle that reached a bound of the new projection was cut by it: the window would
        // not show what it showed before.
        if (thetaMin != lonMin && thetaMax != lonMax && phiMin != latMin && phiMax != latMax) {
            ThetaPhiCropToXYnCrop(thetaMin, thetaMax, phiMin, phiMax, xnMin, xnMax, ynMin, ynMax);
            framed = true;
        }
    }
    if (!framed && !full && fitMode == 0)
        CoverageWindow(xnMin, xnMax, ynMin, ynMax);
    modified = true;
}

void PanoDef::CoverageWindow(double& outXnMin, double& outXnMax, double& outYnMin, double& outYnMax) const
{
    const double s = kCoverageStep;
    const int n = std::min(pictures.size(), cameras.size());
    bool anyPicture = false;
    for (int k = 0; k < n && !anyPicture; ++k)
        anyPicture = pictures[k] != nullptr;
    // Without pictures nothing can be covered: the whole plane.
    if (!anyPicture || !projectionObject) {
        outXnMin = outYnMin = 0.0;
        outXnMax = outYnMax = 1.0;
        return;
    }
    double x0 = 1.0, y0 = 1.0, x1 = 0.0, y1 = 0.0;
    bool found = false;
    // The grid is walked by repeated addition, as the window's snapped bounds are compared with
    // its samples: the last one is 0.999999999999998, not 1.
    double xn = 0.0;
    for (int i = 0; i < 100; ++i, xn += s) {
        double yn = 0.0;
        for (int j = 0; j < 100; ++j, yn += s) {
            // A sample inside the window found so far cannot widen it.
            if (found && xn >= x0 && xn <= x1 && yn >= y0 && yn <= y1)
                continue;
            double lon = 0.0, lat = 0.0;
            projectionObject->planeToSphere(lon, lat, xn, yn);
            if (lon > kOutsideLongitude)
                continue;
            for (int k = 0; k < n; ++k) {
                const ImageDef* picture = pictures[k].data();
                if (!picture || !cameras[k].isVisible(picture->width, picture->height, lon, lat))
                    continue;
                x0 = std::min(x0, xn);
                x1 = std::max(x1, xn);
                y0 = std::min(y0, yn);
                y1 = std::max(y1, yn);
                found = true;
                break;
            }
        }
    }
    x0 -= s;
    y0 -= s;
    x1 += s;
    y1 += s;
    if (!found) {
        // No sample sees a picture (pictures smaller than the grid's step): their outlines.
        for (int k = 0; k < n; ++k) {
            if (!pictures[k])
                continue;
            const Camera& camera = cameras[k];
            const double a = double(int(camera.cx)), b = double(int(2.0 * camera.cx));
            const double c = double(int(camera.cy)), d = double(int(2.0 * camera.cy));
            const double outline[8][2] = {{0, 0}, {a, 0}, {b, 0}, {b, c}, {b, d}, {a, d}, {0, d}, {0, c}};
            for (const auto& p : outline) {
                double lon = 0.0, lat = 0.0, px = 0.0, py = 0.0;
                camera.imageToSphere(p[0], p[1], lon, lat);
                projectionObject->sphereToPlane(px, py, lon, lat);
                x0 = std::min(x0, px);
                x1 = std::max(x1, px);
                y0 = std::min(y0, py);
                y1 = std::max(y1, py);
            }
        }
        x0 = std::floor(x0 / s) * s;
        y0 = std::floor(y0 / s) * s;
        x1 = std::ceil(x1 / s) * s;
        y1 = std::ceil(y1 / s) * s;
    }
    outXnMin = std::max(0.0, x0);
    outYnMin = std::max(0.0, y0);
    outXnMax = std::min(1.0, x1);
    outYnMax = std::min(1.0, y1);
}

void PanoDef::RotateCameras(const ZMatrix& rotation, const QVector<int>& indexes)
{
    // A list that names a missing camera is refused whole, so a group is never turned in part.
    for (int i : indexes)
        if (i < 0 || i >= cameras.size())
            return;
    for (int i : indexes) {
        Camera& camera = cameras[i];
        camera.rotation = camera.rotation * rotation;
        camera.updateGeometry(0);
    }
    modified = true;
}

void PanoDef::CenterPanorama(double x, double y)
{
    double theta = 0.0, phi = 0.0;
    PanoXYtoThetaPhi(x, y, theta, phi);
    if (theta >= kOutsideLongitude)
        return;
    RotatePanorama(rotationFromYawPitchRoll(-theta, 0.0, 0.0));
    RotatePanorama(rotationFromYawPitchRoll(0.0, -phi, 0.0));
    modified = true;
}

void PanoDef::DragPanorama(double x0, double y0, double x1, double y1)
{
    double theta0 = 0.0, phi0 = 0.0;
    PanoXYtoThetaPhi(x0, y0, theta0, phi0);
    if (theta0 >= kOutsideLongitude)
        return;
    ZMatrix m = ZMatrix::transposed(rotationFromYawPitchRoll(theta0, phi0, 0.0));
    double theta1 = 0.0, phi1 = 0.0;
    PanoXYtoThetaPhi(x1, y1, theta1, phi1);
    if (theta1 == ZProjection::OUT_ZONE || phi1 == ZProjection::OUT_ZONE)
        return;
    m = m * rotationFromYawPitchRoll(theta1, phi1, 0.0);
    RotatePanorama(m);
}

void PanoDef::RollPanorama(double x, double y, double angle)
{
    double theta = 0.0, phi = 0.0;
    PanoXYtoThetaPhi(x, y, theta, phi);
    if (theta >= kOutsideLongitude)
        return;
    const ZMatrix a = rotationFromYawPitchRoll(theta, phi, 0.0);
    RotatePanorama(ZMatrix::transposed(a) * rotationFromYawPitchRoll(0.0, 0.0, angle) * a);
}

bool PanoDef::AcceptCropWindow(double x0, double x1, double y0, double y1)
{
    // One output pixel of the current window, in normalised units; an output of one pixel or
    // less only asks for a window that is not inverted.
    const double pixelX = panoWidth > 1 ? (xnMax - xnMin) / double(panoWidth - 1) : 0.0;
    const double pixelY = panoHeight > 1 ? (ynMax - ynMin) / double(panoHeight - 1) : 0.0;
    const bool wide = x1 - x0 > 0.0 && x1 - x0 >= pixelX;
    const bool high = y1 - y0 > 0.0 && y1 - y0 >= pixelY;
    if (!wide || !high || !std::isfinite(x0 + x1 + y0 + y1))
        return false;
    xnMin = x0;
    xnMax = x1;
    ynMin = y0;
    ynMax = y1;
    if (IsFull360()) {
        xnMin = 0.0;
        xnMax = 1.0;
    }
    if (IsFull180()) {
        ynMin = 0.0;
        ynMax = 1.0;
    }
    return true;
}

void PanoDef::SetCrop(double a, double b, double c, double d)
{
    AcceptCropWindow(std::max(0.0, a), std::min(1.0, b), std::max(0.0, c), std::min(1.0, d));
    fitMode = 0;
    modified = true;
}

void PanoDef::SetModified()
{
    modified = true;
}
