// Clips drawn through the project's camera code from a seeded ImageMagick plasma panorama: the
// camera turns by 1 degree per frame about its vertical axis, then by a pitch-roll mix. The flow
// estimator (ROTATION) must follow every frame, the key-point estimator (EPIPOLAR) every tenth.

#include "motion/RotationEstimator.h"

#include "ZRotation.h"
#include "detectors/FeatureDetectorFactory.h"

#include <QByteArray>
#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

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

// A grey plasma panorama from ImageMagick, read as binary PGM from its standard output.
bool plasmaPanorama(Panorama& out, int width, int height, int seed)
{
    QProcess convert;
    convert.start(QStringLiteral("convert"),
                  {QStringLiteral("-seed"), QString::number(seed), QStringLiteral("-size"),
                   QStringLiteral("%1x%2").arg(width).arg(height), QStringLiteral("plasma:"),
                   QStringLiteral("-blur"), QStringLiteral("0x1"), QStringLiteral("-colorspace"), QStringLiteral("Gray"),
                   QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("pgm:-")});
    if (!convert.waitForFinished(120000) || convert.exitCode() != 0)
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

// The view of the panorama through the camera with the given world-to-camera rotation.
ZImage renderView(const Panorama& pano, Camera camera, const ZMatrix& rotation, int W, int H)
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

Camera fisheyeCamera()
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

Camera standardCamera()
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

// World-to-camera rotation of frame t: 1 degree of yaw per frame for the first half, then a
// pitch-roll mix of 0.6 and 0.8 degrees per frame.
ZMatrix frameRotation(int t, int frames)
{
    const double deg = M_PI / 180.0;
    const int half = frames / 2;
    const int a = std::min(t, half), b = std::max(0, t - half);
    return rotationFromYawPitchRoll(0.0, 0.6 * b * deg, 0.8 * b * deg) * rotationFromYawPitchRoll(a * deg, 0.0, 0.0);
}

// Angle in degrees between the estimate and the true rotation from frame a to frame b, taking
// the estimate as carrying current-frame rays onto previous-frame rays in camera coordinates.
double errorDegrees(const ZQuaternion& estimate, int a, int b, int frames)
{
    const ZMatrix truth = frameRotation(a, frames) * ZMatrix::transposed(frameRotation(b, frames));
    return quaternionAngleBetween(estimate, quaternionFromRotation(truth)) * 180.0 / M_PI;
}

struct ClipCase
{
    const char* name;
    Camera camera;
    int width, height;
};

} // namespace

TEST(RotatingClip, FlowFollowsEveryFrameAndKeyPointsEveryTenth)
{
    Panorama pano;
    ASSERT_TRUE(plasmaPanorama(pano, 2048, 1024, 17)) << "ImageMagick's convert could not draw the panorama";
    const int frames = 40;
    for (const ClipCase& c : {ClipCase{"fisheye", fisheyeCamera(), 1440, 1440},
                              ClipCase{"standard", standardCamera(), 1920, 1080}}) {
        Camera rig = c.camera;
        RotationEstimatorFlow flow(c.width, c.height, 2, rig, true, 50, 1000);
        flow.setDetector(createFeatureDetector(2));
        RotationEstimatorKeypoints keypoints(c.width, c.height, 2, rig, true, 100, 1000);
        double worstFlow = 0, worstKeypoints = 0;
        int flowMisses = 0, keyMisses = 0;
        for (int t = 0; t < frames; ++t) {
            const ZImage frame = renderView(pano, c.camera, frameRotation(t, frames), c.width, c.height);
            const ZQuaternion q = flow.estimate(frame, RotationEstimator::ROTATION);
            if (t > 0) {
                if (q.W() == 0 && q.X() == 0 && q.Y() == 0 && q.Z() == 0) {
                    ++flowMisses;
                    EXPECT_EQ(t, 1) << c.name;
                }
                else
                    worstFlow = std::max(worstFlow, errorDegrees(q, t - 1, t, frames));
            }
            if (t % 10 == 0) {
                const ZQuaternion k = keypoints.estimate(frame, RotationEstimator::EPIPOLAR);
                if (t > 0) {
                    if (k.W() == 0 && k.X() == 0 && k.Y() == 0 && k.Z() == 0)
                        ++keyMisses;
                    else
                        worstKeypoints = std::max(worstKeypoints, errorDegrees(k, t - 10, t, frames));
                }
            }
        }
        // The second frame may start with a detection after the first one raised the reduction:
        // it has nothing tracked to compare and gives no estimate.
        EXPECT_LE(flowMisses, 1) << c.name;
        EXPECT_EQ(keyMisses, 0) << c.name;
        EXPECT_LE(worstFlow, 0.1) << c.name;
        // The epipolar fit has no robust loss in its refinement: 0.41 degrees (fisheye) and 0.52
        // degrees (standard) measured over 10-degree steps.
        EXPECT_LE(worstKeypoints, 0.6) << c.name;
    }
}
