#pragma once
// A known scene over the sphere and rectilinear cameras that cut pictures out of it, for the
// render tests that compare a panorama with the scene or with a peer renderer.

#include "camera/Camera.h"
#include "ZRotation.h"

#include <QImage>

#include <algorithm>
#include <cmath>

namespace scenetest {

// A smooth, everywhere-textured scene over the sphere (values 0..255).
inline void scene(double lon, double lat, double rgb[3])
{
    rgb[0] = 128.0 + 100.0 * std::sin(3.0 * lon) * std::cos(2.0 * lat);
    rgb[1] = 128.0 + 100.0 * std::cos(5.0 * lat + lon);
    rgb[2] = 128.0 + 90.0 * std::sin(2.0 * lon + 4.0 * lat);
}

inline Camera rectilinear(int w, int h, double hfovDeg, double yawDeg, double pitchDeg)
{
    Camera c;
    c.cx = w / 2.0;
    c.cy = h / 2.0;
    c.f = (w / 2.0) / std::tan(hfovDeg * M_PI / 360.0);
    c.radius = std::min(w, h) / 2.0;
    c.rotation = rotationFromYawPitchRoll(yawDeg * M_PI / 180.0, pitchDeg * M_PI / 180.0, 0.0);
    c.updateGeometry(0);
    return c;
}

// The w x h picture the camera sees of the scene, rounded to 8 bits.
inline QImage cutPicture(const Camera& c, int w, int h)
{
    QImage picture(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double lon, lat, rgb[3];
            c.imageToSphere(x, y, lon, lat);
            scene(lon, lat, rgb);
            picture.setPixel(x, y, qRgb(int(rgb[0] + 0.5), int(rgb[1] + 0.5), int(rgb[2] + 0.5)));
        }
    return picture;
}

} // namespace scenetest
