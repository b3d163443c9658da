#pragma once
// Pictures and keypoint helpers shared by the feature tests: Gaussian blobs at known places,
// seeded textures, exact quarter turns, the sample photographs, and list walks.

#include "FeaturePoint.h"
#include "ZImage.h"
#include "ZImageLibrary.h"
#include "camera/Camera.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <cmath>
#include <random>
#include <vector>

namespace ftest {

struct Blob
{
    double x, y, sigma;
};

// 8-bit grey picture: background 30, each blob adds 200 x exp(-d^2 / (2 sigma^2)).
inline ZImage blobPicture(int width, int height, const std::vector<Blob>& blobs)
{
    ZImage p(width, height, ZImage::Grey, 8, true);
    for (int y = 0; y < height; ++y) {
        uint8_t* line = p.line(y);
        for (int x = 0; x < width; ++x) {
            double v = 30;
            for (const Blob& b : blobs)
                v += 200 * std::exp(-((x - b.x) * (x - b.x) + (y - b.y) * (y - b.y)) / (2 * b.sigma * b.sigma));
            line[x] = uint8_t(std::min(255.0, v + 0.5));
        }
    }
    return p;
}

// A seeded texture of discs, bars and shaded patches, converted to 8-bit grey.
inline ZImage texturePicture(int width, int height, unsigned seed, int shapes = 160)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(110, 120, 100));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    for (int k = 0; k < shapes; ++k) {
        const QColor colour = QColor::fromHsv(int(unit(rng) * 359), int(unit(rng) * 255), int(unit(rng) * 255));
        painter.setBrush(colour);
        const double x = unit(rng) * width, y = unit(rng) * height, size = 4 + unit(rng) * 30;
        if (k % 2 == 0) {
            painter.drawEllipse(QPointF(x, y), size, size * (0.5 + unit(rng)));
        } else {
            painter.save();
            painter.translate(x, y);
            painter.rotate(unit(rng) * 180);
            painter.drawRect(QRectF(-size, -size / 4, 2 * size, size / 2));
            painter.restore();
        }
    }
    painter.end();
    ZImage colour(image);
    ZImage grey;
    colour.convertTo(grey, ZImage::Grey, 8);
    return grey;
}

// A view through a standard camera of the given focal length (looking at longitude 0,
// latitude 0) of a seeded texture laid over longitudes -0.8..0.8 and latitudes -0.6..0.6 of the
// sphere, sampled bilinearly.
inline ZImage cameraView(int width, int height, double focal, unsigned seed)
{
    const ZImage texture = texturePicture(1280, 960, seed, 700);
    Camera camera;
    camera.f = focal;
    camera.cx = width / 2.0;
    camera.cy = height / 2.0;
    camera.radius = std::hypot(camera.cx, camera.cy);
    camera.updateGeometry(0);
    ZImage p(width, height, ZImage::Grey, 8, true);
    for (int y = 0; y < height; ++y) {
        uint8_t* line = p.line(y);
        for (int x = 0; x < width; ++x) {
            double lon, lat;
            camera.imageToSphere(x, y, lon, lat);
            const double u = (lon + 0.8) / 1.6 * (texture.width() - 1);
            const double v = (0.6 - lat) / 1.2 * (texture.height() - 1);
            if (u < 0 || v < 0 || u >= texture.width() - 1 || v >= texture.height() - 1)
                continue;
            const int i = int(u), j = int(v);
            const double a = u - i, b = v - j;
            const double value = (1 - a) * (1 - b) * texture.line(j)[i] + a * (1 - b) * texture.line(j)[i + 1]
                + (1 - a) * b * texture.line(j + 1)[i] + a * b * texture.line(j + 1)[i + 1];
            line[x] = uint8_t(value + 0.5);
        }
    }
    return p;
}

// The picture turned a quarter counter-clockwise: pixel (x, y) goes to (y, width - 1 - x).
inline ZImage quarterTurn(const ZImage& in)
{
    const int w = in.width(), h = in.height();
    ZImage out(h, w, ZImage::Grey, 8, true);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out.line(w - 1 - x)[y] = in.line(y)[x];
    return out;
}

inline std::vector<const FeaturePoint*> points(const FeaturePoint* head)
{
    std::vector<const FeaturePoint*> out;
    for (const FeaturePoint* p = head; p; p = p->next)
        out.push_back(p);
    return out;
}

// Squared L2 distance of two descriptors over 512^2.
inline double descriptorDistance(const FeaturePoint& a, const FeaturePoint& b)
{
    double sum = 0;
    for (int k = 0; k < a.descriptorSize; ++k) {
        const double d = double(a.descriptor[k]) - double(b.descriptor[k]);
        sum += d * d;
    }
    return sum / (512.0 * 512.0);
}

inline double angleDifference(double a, double b)
{
    double d = std::fmod(a - b, 2 * M_PI);
    if (d > M_PI)
        d -= 2 * M_PI;
    if (d < -M_PI)
        d += 2 * M_PI;
    return d;
}

// Keeps the picture library started for the tests that load files.
class ImageLibraryScope
{
public:
    ImageLibraryScope() { initImageIO(nullptr); }
    ~ImageLibraryScope() { exitImageIO(); }
};

} // namespace ftest
