#pragma once
// Grey views of a seeded ImageMagick plasma panorama drawn through the project's camera code,
// for the motion tests: a panorama read from convert's PGM output and the view through a camera
// with a given world-to-camera rotation.

#include "ZImage.h"
#include "camera/Camera.h"

#include <QByteArray>
#include <QProcess>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <vector>

namespace motiontest {

struct Panorama
{
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;

    double at(double x, double y) const
    {
        x = std::fmod(std::fmod(x, width) + width, width);
        y = std::clamp(y, 0.0, double(height - 1) - 1e-9);
        const int x0 = int(x), y0 = int(y);
        const int x1 = (x0 + 1) % width, y1 = std::min(y0 + 1, height - 1);
        const double ax = x - x0, ay = y - y0;
        auto p = [&](int xx, int yy) { return double(pixels[std::size_t(yy) * std::size_t(width) + std::size_t(xx)]); };
        return (1 - ay) * ((1 - ax) * p(x0, y0) + ax * p(x1, y0)) + ay * ((1 - ax) * p(x0, y1) + ax * p(x1, y1));
    }
};

// A binary PGM of width x height read from convert's standard output into out.
inline bool readConvertedPanorama(QProcess& convert, Panorama& out, int width, int height)
{
    if (!convert.waitForFinished(-1) || convert.exitCode() != 0)
        return false;
    const QByteArray data = convert.readAllStandardOutput();
    // "P5\n<w> <h>\n255\n" then the samples.
    int fields = 0, at = 2, values[3] = {0, 0, 0};
    if (!data.startsWith("P5"))
        return false;
    while (fields < 3 && at < data.size()) {
        while (at < data.size() && std::isspace(uchar(data[at])))
            ++at;
        int v = 0;
        while (at < data.size() && std::isdigit(uchar(data[at])))
            v = v * 10 + (data[at++] - '0');
        values[fields++] = v;
    }
    ++at;
    if (values[0] != width || values[1] != height || data.size() - at < width * height)
        return false;
    out.width = width;
    out.height = height;
    out.pixels.assign(data.constData() + at, data.constData() + at + std::size_t(width) * std::size_t(height));
    return true;
}

// A grey plasma panorama from ImageMagick, read as binary PGM from its standard output.
inline bool plasmaPanorama(Panorama& out, int width, int height, int seed)
{
    QProcess convert;
    convert.start(QStringLiteral("convert"),
                  {QStringLiteral("-seed"), QString::number(seed), QStringLiteral("-size"),
                   QStringLiteral("%1x%2").arg(width).arg(height), QStringLiteral("plasma:"),
                   QStringLiteral("-blur"), QStringLiteral("0x1"), QStringLiteral("-colorspace"), QStringLiteral("Gray"),
                   QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("pgm:-")});
    return readConvertedPanorama(convert, out, width, height);
}

// A photograph stretched over the whole sphere as a grey panorama (its straight edges, windows
// and foliage are what a filmed world shows, unlike a plasma's soft texture).
inline bool photoPanorama(Panorama& out, const QString& photo, int width, int height)
{
    QProcess convert;
    convert.start(QStringLiteral("convert"),
                  {photo, QStringLiteral("-resize"), QStringLiteral("%1x%2!").arg(width).arg(height),
                   QStringLiteral("-colorspace"), QStringLiteral("Gray"), QStringLiteral("-depth"), QStringLiteral("8"),
                   QStringLiteral("pgm:-")});
    return readConvertedPanorama(convert, out, width, height);
}

// The view of the panorama through the camera with the given world-to-camera rotation.
inline ZImage renderView(const Panorama& pano, Camera camera, const ZMatrix& rotation, int W, int H)
{
    camera.rotation = rotation;
    camera.updateGeometry(0);
    ZImage frame(W, H, ZImage::Grey, 8, true);
#pragma omp parallel for schedule(static)
    for (int y = 0; y < H; ++y) {
        uint8_t* line = frame.line(y);
        for (int x = 0; x < W; ++x) {
            if (camera.model == LensModel_fisheye) {
                const double dx = x - camera.cx, dy = y - camera.cy;
                if (dx * dx + dy * dy > camera.fisheye_radius * camera.fisheye_radius) {
                    line[x] = 0;
                    continue;
                }
            }
            double d0, d1, d2;
            camera.imageToRay(x, y, d0, d1, d2);
            const double n = std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
            const double lat = -std::asin(std::clamp(d0 / n, -1.0, 1.0));
            const double lon = std::atan2(d1, d2);
            const double px = (lon + M_PI) / (2 * M_PI) * pano.width;
            const double py = (M_PI / 2 - lat) / M_PI * pano.height;
            line[x] = uint8_t(std::lround(std::clamp(pano.at(px - 0.5, py - 0.5), 0.0, 255.0)));
        }
    }
    return frame;
}

inline Camera fisheyeCamera()
{
    Camera c;
    c.model = LensModel_fisheye;
    c.cx = 720;
    c.cy = 720;
    c.f = 150.0 * M_PI / 180.0;
    c.fisheye_radius = 720;
    c.updateGeometry(0);
    return c;
}

inline Camera standardCamera()
{
    Camera c;
    c.model = LensModel_standard;
    c.cx = 960;
    c.cy = 540;
    c.f = 1100;
    c.radius = std::sqrt(960.0 * 960.0 + 540.0 * 540.0);
    c.updateGeometry(0);
    return c;
}

} // namespace motiontest
