#pragma once
// Generated two-camera scenes with known truth for the pair-geometry tests: random 3-D points
// seen from two centres, projected through the project's cameras (standard, fisheye or
// equirectangular, identity orientation), with pixel noise and a share of matches whose second
// point is replaced by a random pixel.
//
// Rays follow the camera code's frame (down, right, forward). The true rotation R carries rays
// of the first camera onto those of the second: a point X (first camera's frame) is seen by the
// second camera along R * (X - centre2).

#include "camera/Camera.h"
#include "document/PanoLink.h"
#include "ZRotation.h"

#include <cmath>
#include <random>
#include <vector>

namespace twoview {

inline Camera pinholeCamera(double width = 2000, double height = 1500, double focal = 1400)
{
    Camera c;
    c.model = LensModel_standard;
    c.cx = width / 2;
    c.cy = height / 2;
    c.f = focal;
    c.radius = std::sqrt(c.cx * c.cx + c.cy * c.cy);
    c.updateGeometry(0);
    return c;
}

// A circular fisheye of the given full field of view (degrees) filling a square picture.
inline Camera fisheyeCamera(double size = 2000, double fovDegrees = 180)
{
    Camera c;
    c.model = LensModel_fisheye;
    c.cx = size / 2;
    c.cy = size / 2;
    c.f = fovDegrees * M_PI / 180;
    c.fisheye_radius = size / 2;
    c.updateGeometry(0);
    return c;
}

inline Camera equirectCamera(double width = 4000)
{
    Camera c;
    c.model = LensModel_equirectangular;
    c.cx = width / 2;
    c.cy = width / 4;
    c.f = 1;
    c.radius = std::sqrt(c.cx * c.cx + c.cy * c.cy);
    c.updateGeometry(0);
    return c;
}

inline void rayToPixel(const Camera& c, const double d[3], double& x, double& y)
{
    switch (c.model) {
    case LensModel_fisheye:
        c.fisheyeRayToImage(d[0], d[1], d[2], x, y);
        break;
    case LensModel_equirectangular:
        c.equirectRayToImage(d[0], d[1], d[2], x, y);
        break;
    default:
        c.standardRayToImage(d[0], d[1], d[2], x, y);
        break;
    }
}

// Whether a camera sees the ray at a pixel inside its picture (and, for a fisheye, its circle).
inline bool sees(const Camera& c, const double d[3], double& x, double& y)
{
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (c.model == LensModel_standard && d[2] <= 0.05 * length)
        return false;
    if (c.model == LensModel_fisheye && std::acos(d[2] / length) > 0.48 * c.f)
        return false;
    rayToPixel(c, d, x, y);
    if (c.model == LensModel_fisheye) {
        const double dx = x - c.cx, dy = y - c.cy;
        if (dx * dx + dy * dy > 0.95 * c.fisheye_radius * 0.95 * c.fisheye_radius)
            return false;
    }
    return x >= 1 && y >= 1 && x < 2 * c.cx - 1 && y < 2 * c.cy - 1;
}

struct Scene
{
    Camera camera1, camera2;
    ZMatrix rotation; // true R with R * u1 ~ u2
    PanoLink link;
    std::vector<bool> inlier; // per match: not replaced by a random pixel
};

struct SceneOptions
{
    int matches = 300;
    double outlierShare = 0.3;
    double noise = 0.5; // pixels, standard deviation on each coordinate
    double yaw = 0.25, pitch = 0.08, roll = -0.05; // radians
    double baseline[3] = {0.1, 1.0, 0.2};          // second centre in the first camera's frame
    double minDepth = 4, maxDepth = 15;
    unsigned seed = 7;
};

inline Scene makeScene(const Camera& camera1, const Camera& camera2, const SceneOptions& o)
{
    Scene s{camera1, camera2, rotationFromYawPitchRoll(o.yaw, o.pitch, o.roll), PanoLink(o.matches),
            std::vector<bool>(std::size_t(o.matches), true)};
    std::mt19937 rng(o.seed);
    std::uniform_real_distribution<double> uni(-1, 1);
    std::uniform_real_distribution<double> depth(o.minDepth, o.maxDepth);
    std::uniform_real_distribution<double> unit01(0, 1);
    std::normal_distribution<double> noise(0, o.noise);
    const ZMatrix& R = s.rotation;
    int k = 0;
    while (k < o.matches) {
        double d[3] = {uni(rng), uni(rng), uni(rng)};
        const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (l > 1 || l < 1e-3)
            continue;
        const double z = depth(rng);
        const double X[3] = {d[0] / l * z, d[1] / l * z, d[2] / l * z};
        const double Y[3] = {X[0] - o.baseline[0], X[1] - o.baseline[1], X[2] - o.baseline[2]};
        double d2[3];
        for (int r = 0; r < 3; ++r)
            d2[r] = R.at(r, 0) * Y[0] + R.at(r, 1) * Y[1] + R.at(r, 2) * Y[2];
        double x1, y1, x2, y2;
        if (!sees(camera1, X, x1, y1) || !sees(camera2, d2, x2, y2))
            continue;
        x1 += noise(rng);
        y1 += noise(rng);
        x2 += noise(rng);
        y2 += noise(rng);
        if (unit01(rng) < o.outlierShare) {
            // A wrong match: a random visible pixel of the second picture.
            double e[3];
            do {
                e[0] = uni(rng);
                e[1] = uni(rng);
                e[2] = uni(rng);
            } while (!sees(camera2, e, x2, y2));
            s.inlier[std::size_t(k)] = false;
        }
        s.link.points1.at(0, k) = y1;
        s.link.points1.at(1, k) = x1;
        s.link.points2.at(0, k) = y2;
        s.link.points2.at(1, k) = x2;
        ++k;
    }
    return s;
}

// Angle in degrees of A * B^T.
inline double angleBetweenDegrees(const ZMatrix& A, const ZMatrix& B)
{
    return rotationAngle(A * ZMatrix::transposed(B)) * 180 / M_PI;
}

} // namespace twoview
