#pragma once
// Generated rigs of any lens model: cameras with known rotations around one centre, control
// points between overlapping pictures made with the cameras' own mappings (so the solver's
// error is zero at the truth), pixel noise, a share of wrong points, and start rotations turned
// a few degrees away from the truth. Shared by the numeric-solver tests and benchmarks.

#include "document/PanoLink.h"

#include "camera/Camera.h"
#include "SpinLockedHash.h"
#include "ZRotation.h"

#include <QVector>

#include <cmath>
#include <random>
#include <vector>

namespace lensrig {

struct CameraSpec
{
    int model = LensModel_standard;
    int width = 1000;
    int height = 750;
    double f = 0.0; // standard: focal in pixels; fisheye: field of view in radians
    double yawDeg = 0.0, pitchDeg = 0.0, rollDeg = 0.0;
};

struct RigOptions
{
    double noise = 0.3;         // RMS displacement of the matched point, pixels
    double wrongShare = 0.0;    // share of matched points moved 30 to 300 pixels away
    double startAngleDeg = 5.0; // each start angle within +- this of the truth
    int pointsPerPair = 30;
    unsigned seed = 1;
    bool linkEquirectangularPairs = false;
};

struct Rig
{
    QVector<Camera> truth;
    QVector<Camera> start;
    SpinLockedHash<int> counts;
    SpinLockedHash<PanoLink> links;
    int pairCount = 0;
};

inline Camera makeCamera(const CameraSpec& s)
{
    Camera c;
    c.model = s.model;
    c.cx = s.width * 0.5;
    c.cy = s.height * 0.5;
    c.radius = std::sqrt(c.cx * c.cx + c.cy * c.cy);
    c.fisheye_radius = s.model == LensModel_fisheye ? 0.48 * std::min(s.width, s.height) : c.radius;
    c.pixelsPer35mm = 2.0 * c.radius / 43.266615305567875;
    c.doKX = false;
    c.k1 = c.k2 = c.k3 = 0.0;
    c.f = s.model == LensModel_equirectangular ? 1.0 : s.f;
    const double r = M_PI / 180.0;
    c.rotation = rotationFromYawPitchRoll(s.yawDeg * r, s.pitchDeg * r, s.rollDeg * r);
    c.updateGeometry(0);
    return c;
}

// Pixel of a panorama position in the camera, false when it does not see it.
inline bool sees(const Camera& c, double lon, double lat, double& x, double& y)
{
    c.sphereToImage(lon, lat, x, y, true);
    if (x == kCameraInvisible || !std::isfinite(x) || !std::isfinite(y))
        return false;
    if (x < 1 || y < 1 || x > 2 * c.cx - 1 || y > 2 * c.cy - 1)
        return false;
    if (!c.isInsideImageCircle(x, y))
        return false;
    // The position read back from the pixel must be the same one.
    double lon2, lat2;
    c.imageToSphere(x, y, lon2, lat2);
    const double dl = std::remainder(lon2 - lon, 2 * M_PI);
    return std::fabs(dl) * std::cos(lat) < 1e-6 && std::fabs(lat2 - lat) < 1e-6;
}

inline Rig makeRig(const std::vector<CameraSpec>& specs, const RigOptions& o)
{
    Rig rig;
    std::mt19937 rng(o.seed);
    std::uniform_real_distribution<double> u01(0.0, 1.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    for (const CameraSpec& s : specs)
        rig.truth.append(makeCamera(s));
    for (int i = 0; i < int(specs.size()); ++i) {
        CameraSpec s = specs[size_t(i)];
        auto turn = [&]() { return (2.0 * u01(rng) - 1.0) * o.startAngleDeg; };
        s.yawDeg += turn();
        s.pitchDeg += turn();
        s.rollDeg += turn();
        rig.start.append(makeCamera(s));
    }

    const int n = rig.truth.size();
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            const Camera& a = rig.truth[i];
            const Camera& b = rig.truth[j];
            if (a.model == LensModel_equirectangular && b.model == LensModel_equirectangular &&
                !o.linkEquirectangularPairs)
                continue;
            std::vector<double> p1, p2;
            for (int attempt = 0; attempt < 4000 && int(p1.size()) < 2 * o.pointsPerPair; ++attempt) {
                // Uniform directions over the sphere.
                const double lon = (2.0 * u01(rng) - 1.0) * M_PI;
                const double lat = std::asin(2.0 * u01(rng) - 1.0);
                double xa, ya, xb, yb;
                if (!sees(a, lon, lat, xa, ya) || !sees(b, lon, lat, xb, yb))
                    continue;
                xb += o.noise * M_SQRT1_2 * gauss(rng);
                yb += o.noise * M_SQRT1_2 * gauss(rng);
                if (u01(rng) < o.wrongShare) {
                    const double angle = 2.0 * M_PI * u01(rng);
                    const double distance = 30.0 + 270.0 * u01(rng);
                    xb += distance * std::cos(angle);
                    yb += distance * std::sin(angle);
                }
                p1.push_back(ya);
                p1.push_back(xa);
                p2.push_back(yb);
                p2.push_back(xb);
            }
            const int count = int(p1.size() / 2);
            if (count < 8)
                continue;
            PanoLink forward(count);
            for (int k = 0; k < count; ++k) {
                forward.points1.at(0, k) = p1[size_t(2 * k)];
                forward.points1.at(1, k) = p1[size_t(2 * k + 1)];
                forward.points2.at(0, k) = p2[size_t(2 * k)];
                forward.points2.at(1, k) = p2[size_t(2 * k + 1)];
            }
            PanoLink mirror;
            mirror.append(forward, true);
            rig.links.insert(i, j, forward);
            rig.links.insert(j, i, mirror);
            rig.counts.insert(i, j, count);
            rig.counts.insert(j, i, count);
            ++rig.pairCount;
        }
    }
    return rig;
}

// Eight fisheye pictures (180 degrees) at yaw steps of 45 degrees.
inline std::vector<CameraSpec> fisheyeRing()
{
    std::vector<CameraSpec> specs;
    for (int k = 0; k < 8; ++k) {
        CameraSpec s;
        s.model = LensModel_fisheye;
        s.width = 3000;
        s.height = 3000;
        s.f = M_PI;
        s.yawDeg = 45.0 * k - 157.5;
        s.pitchDeg = (k % 2) ? 10.0 : -10.0;
        specs.push_back(s);
    }
    return specs;
}

// Six standard pictures (90 degrees across) at yaw steps of 60 degrees and two
// equirectangular pictures.
inline std::vector<CameraSpec> mixedRig()
{
    std::vector<CameraSpec> specs;
    for (int k = 0; k < 6; ++k) {
        CameraSpec s;
        s.width = 3000;
        s.height = 2250;
        s.f = 1500.0;
        s.yawDeg = 60.0 * k - 150.0;
        s.pitchDeg = (k % 2) ? 8.0 : -8.0;
        specs.push_back(s);
    }
    for (int k = 0; k < 2; ++k) {
        CameraSpec s;
        s.model = LensModel_equirectangular;
        s.width = 6000;
        s.height = 3000;
        s.yawDeg = k ? 30.0 : -20.0;
        s.pitchDeg = k ? 5.0 : 0.0;
        specs.push_back(s);
    }
    return specs;
}

// Angle in degrees between two rotations.
inline double angleDegrees(const ZMatrix& A, const ZMatrix& B)
{
    const ZMatrix D = A * ZMatrix::transposed(B);
    const double c = std::min(1.0, std::max(-1.0, (D.at(0, 0) + D.at(1, 1) + D.at(2, 2) - 1) / 2));
    const double s0 = D.at(2, 1) - D.at(1, 2), s1 = D.at(0, 2) - D.at(2, 0), s2 = D.at(1, 0) - D.at(0, 1);
    return std::atan2(0.5 * std::sqrt(s0 * s0 + s1 * s1 + s2 * s2), c) * 180.0 / M_PI;
}

} // namespace lensrig
