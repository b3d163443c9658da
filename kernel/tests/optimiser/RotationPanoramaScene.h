#pragma once
// Generated rotation-only panoramas: pinhole pictures spread over the sphere around one optical
// centre, with known rotations and focal lengths, control points between neighbours made with
// the camera code, pixel noise and a share of wrong points, and start cameras perturbed from
// the truth. Shared by the optimiser tests and benchmarks.

#include "document/PanoLink.h"

#include "camera/Camera.h"
#include "SpinLockedHash.h"
#include "ZQuaternion.h"
#include "ZRotation.h"

#include <QVector>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace rotscene {

struct SceneOptions
{
    int pictures = 20;
    int width = 1200;
    int height = 800;
    double noise = 2.0;          // RMS displacement of the matched point, pixels
    double wrongShare = 0.05;    // share of matched points moved 30 to 300 pixels away
    double startAngleDeg = 5.0;  // rotation of every start camera away from the truth
    double startFocalShare = 0.1; // start focal = truth x (1 +- this)
    int pointsPerPair = 40;
    unsigned seed = 1;
    double sphereShare = 1.0;    // share of the sphere band the pictures cover
    double ringStepDeg = 0.0;    // > 0: one row at pitch 0, pictures this many degrees apart
};

struct Scene
{
    QVector<Camera> truth;
    QVector<Camera> start;
    SpinLockedHash<int> counts;
    SpinLockedHash<PanoLink> links;
    int pairCount = 0;
};

inline Camera makeCamera(int width, int height, double focal, const ZMatrix& rotation)
{
    Camera c;
    c.model = LensModel_standard;
    c.cx = width * 0.5;
    c.cy = height * 0.5;
    c.radius = std::sqrt(c.cx * c.cx + c.cy * c.cy);
    c.doKX = false;
    c.f = focal;
    c.rotation = rotation;
    c.updateGeometry(0);
    return c;
}

// Pixel (x, y) of the world direction d, false when behind the camera or outside the picture.
inline bool project(const Camera& c, const double d[3], int width, int height, double& x, double& y)
{
    const ZMatrix& R = c.rotation;
    const double z = R.at(2, 0) * d[0] + R.at(2, 1) * d[1] + R.at(2, 2) * d[2];
    if (z <= 0.05)
        return false;
    c.standardRayToImage(d[0], d[1], d[2], x, y);
    return x >= 0 && x < width && y >= 0 && y < height;
}

inline void viewAxis(const ZMatrix& R, double d[3])
{
    // The world direction the camera looks along: R^T (0, 0, 1).
    d[0] = R.at(2, 0);
    d[1] = R.at(2, 1);
    d[2] = R.at(2, 2);
}

inline Scene makeScene(const SceneOptions& o)
{
    Scene s;
    std::mt19937 rng(o.seed);
    std::uniform_real_distribution<double> u01(0.0, 1.0);
    std::normal_distribution<double> gauss(0.0, 1.0);

    const int n = o.pictures;
    // Angular spacing of n directions over the sphere, and a field of view that overlaps them.
    const double spacing = o.ringStepDeg > 0 ? o.ringStepDeg * M_PI / 180.0
                                             : std::sqrt(4.0 * M_PI * o.sphereShare / n);
    // A row overlaps its second neighbours too.
    const double hfov = std::min((o.ringStepDeg > 0 ? 2.6 : 1.9) * spacing, 100.0 * M_PI / 180.0);
    const double baseFocal = 0.5 * o.width / std::tan(0.5 * hfov);
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < n; ++i) {
        // Fibonacci sphere, kept away from the poles a little.
        const double zc = 0.9 - 1.8 * o.sphereShare * (i + 0.5) / n;
        const double pitch = o.ringStepDeg > 0 ? 0.05 * ((i % 2) ? 1 : -1) : std::asin(zc);
        const double yaw = o.ringStepDeg > 0 ? spacing * i : std::fmod(golden * i, 2.0 * M_PI) - M_PI;
        const double roll = (u01(rng) - 0.5) * 0.2;
        const double focal = baseFocal * (0.95 + 0.1 * u01(rng));
        s.truth.append(makeCamera(o.width, o.height, focal, rotationFromYawPitchRoll(yaw, pitch, roll)));
    }

    for (int i = 0; i < n; ++i) {
        ZMatrix axis(3, 1);
        for (int k = 0; k < 3; ++k)
            axis.item(k) = gauss(rng);
        const double len = ZMatrix::norm(axis);
        const double angle = o.startAngleDeg * M_PI / 180.0 / len;
        const ZMatrix R = s.truth[i].rotation *
                          rotationFromRotationVector(axis.item(0) * angle, axis.item(1) * angle, axis.item(2) * angle);
        const double sign = u01(rng) < 0.5 ? -1.0 : 1.0;
        s.start.append(makeCamera(o.width, o.height, s.truth[i].f * (1.0 + sign * o.startFocalShare), R));
    }

    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            double di[3], dj[3];
            viewAxis(s.truth[i].rotation, di);
            viewAxis(s.truth[j].rotation, dj);
            const double cosAngle = di[0] * dj[0] + di[1] * dj[1] + di[2] * dj[2];
            if (cosAngle < std::cos(0.8 * hfov))
                continue;
            std::vector<double> p1, p2;
            for (int attempt = 0; attempt < 40 * o.pointsPerPair && int(p1.size()) < 2 * o.pointsPerPair; ++attempt) {
                // A direction around the middle of the two view axes.
                double d[3];
                for (int k = 0; k < 3; ++k)
                    d[k] = di[k] + dj[k] + 0.8 * hfov * gauss(rng);
                const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                for (double& v : d)
                    v /= len;
                double xi, yi, xj, yj;
                if (!project(s.truth[i], d, o.width, o.height, xi, yi) ||
                    !project(s.truth[j], d, o.width, o.height, xj, yj))
                    continue;
                // The matched point moves by `noise` pixels RMS.
                xj += o.noise * M_SQRT1_2 * gauss(rng);
                yj += o.noise * M_SQRT1_2 * gauss(rng);
                if (u01(rng) < o.wrongShare) {
                    // A wrong match: 30 to 300 pixels away in any direction.
                    const double angle = 2.0 * M_PI * u01(rng);
                    const double distance = 30.0 + 270.0 * u01(rng);
                    xj += distance * std::cos(angle);
                    yj += distance * std::sin(angle);
                }
                p1.push_back(yi);
                p1.push_back(xi);
                p2.push_back(yj);
                p2.push_back(xj);
            }
            const int count = int(p1.size() / 2);
            if (count < 8)
                continue;
            PanoLink forward(count);
            for (int k = 0; k < count; ++k) {
                forward.points1.at(0, k) = p1[2 * k];
                forward.points1.at(1, k) = p1[2 * k + 1];
                forward.points2.at(0, k) = p2[2 * k];
                forward.points2.at(1, k) = p2[2 * k + 1];
            }
            PanoLink mirror;
            mirror.append(forward, true);
            s.links.insert(i, j, forward);
            s.links.insert(j, i, mirror);
            s.counts.insert(i, j, count);
            s.counts.insert(j, i, count);
            ++s.pairCount;
        }
    }
    return s;
}

// Angle in degrees between two rotations.
inline double angleDegrees(const ZMatrix& A, const ZMatrix& B)
{
    const ZMatrix D = A * ZMatrix::transposed(B);
    const double s0 = D.at(2, 1) - D.at(1, 2), s1 = D.at(0, 2) - D.at(2, 0), s2 = D.at(1, 0) - D.at(0, 1);
    return std::atan2(0.5 * std::sqrt(s0 * s0 + s1 * s1 + s2 * s2), (D.at(0, 0) + D.at(1, 1) + D.at(2, 2) - 1) / 2) *
           180.0 / M_PI;
}

// Plain RMS of every linked ordered pair under the given cameras, with the solver's transfer.
inline double plainRms(const QVector<Camera>& cams, const SpinLockedHash<int>& counts,
                       const SpinLockedHash<PanoLink>& links)
{
    double sum = 0.0;
    long long total = 0;
    const int n = cams.size();
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            const int count = counts.value(a, b);
            if (count < 1)
                continue;
            const PanoLink& L = links.value(a, b);
            const ZMatrix T = scaleMatrix(cams[b].f) * cams[b].rotation * ZMatrix::transposed(cams[a].rotation) *
                              scaleMatrix(1.0 / cams[a].f);
            for (int k = 0; k < count; ++k) {
                const double X[3] = {L.points1.at(0, k) - cams[a].cy, L.points1.at(1, k) - cams[a].cx, 1.0};
                double P[3];
                for (int r = 0; r < 3; ++r)
                    P[r] = T.at(r, 0) * X[0] + T.at(r, 1) * X[1] + T.at(r, 2) * X[2];
                const double e0 = L.points2.at(0, k) - (P[0] / P[2] + cams[b].cy);
                const double e1 = L.points2.at(1, k) - (P[1] / P[2] + cams[b].cx);
                sum += e0 * e0 + e1 * e1;
            }
            total += count;
        }
    }
    return total ? std::sqrt(sum / double(total)) : 0.0;
}

} // namespace rotscene
