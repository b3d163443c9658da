#pragma once
// A known textured sphere (random grey discs and boxes, fixed seed) and the pictures that
// cameras see of it, for the detection tests that compare found matches with the truth.

#include "camera/Camera.h"

#include <QImage>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace texsphere {

constexpr int kTexW = 4096, kTexH = 2048;

// The equirectangular texture (made once).
inline const std::vector<uint8_t>& texture()
{
    static const std::vector<uint8_t> t = [] {
        std::vector<uint8_t> t(std::size_t(kTexW) * kTexH, 128);
        std::mt19937 generator(67u);
        std::uniform_int_distribution<int> px(0, kTexW - 1), py(0, kTexH - 1), size(3, 28), grey(0, 255), kind(0, 1);
        for (int n = 0; n < 40000; ++n) {
            const int cx = px(generator), cy = py(generator), r = size(generator), g = grey(generator);
            const bool disc = kind(generator) == 0;
            for (int y = std::max(0, cy - r); y <= std::min(kTexH - 1, cy + r); ++y)
                for (int dx = -r; dx <= r; ++dx) {
                    const int dy = y - cy;
                    if (disc && dx * dx + dy * dy > r * r)
                        continue;
                    t[std::size_t(y) * kTexW + std::size_t((cx + dx + kTexW) % kTexW)] = uint8_t(g);
                }
        }
        return t;
    }();
    return t;
}

inline double sample(double lon, double lat)
{
    const std::vector<uint8_t>& t = texture();
    const double u = (lon + M_PI) / (2 * M_PI) * kTexW - 0.5;
    const double v = (M_PI / 2 - lat) / M_PI * kTexH - 0.5;
    const int x0 = int(std::floor(u)), y0 = std::max(0, std::min(kTexH - 2, int(std::floor(v))));
    const double fx = u - x0, fy = std::max(0.0, std::min(1.0, v - y0));
    auto at = [&](int x, int y) { return double(t[std::size_t(y) * kTexW + std::size_t((x % kTexW + kTexW) % kTexW)]); };
    return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) + fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
}

// The W x H grey picture the camera sees (black outside a fisheye circle of the given radius
// when lens is 1).
inline QImage view(const Camera& c, int W, int H, int lens = 0, double radius = 0)
{
    QImage picture(W, H, QImage::Format_RGB888);
    picture.fill(Qt::black);
    for (int y = 0; y < H; ++y) {
        uchar* line = picture.scanLine(y);
        for (int x = 0; x < W; ++x) {
            if (lens == 1 && std::hypot(x - c.cx, y - c.cy) >= radius)
                continue;
            double lon, lat;
            c.imageToSphere(x, y, lon, lat);
            const int g = int(std::lround(sample(lon, lat)));
            line[3 * x] = line[3 * x + 1] = line[3 * x + 2] = uchar(g);
        }
    }
    return picture;
}

} // namespace texsphere
