// The feature stage on pictures rendered from a known textured sphere by known cameras: six
// pinhole views around the horizon 50 degrees apart (consecutive ones overlap by 20 degrees), four
// circular fisheyes detected on their detection views, three equirectangular pictures.

#include "detection/FindPanorama.h"

#include "commands/GroupDef.h"
#include "KernelContext.h"
#include "records/ImageDef.h"
#include "kernel/tests/SceneSupport.h"
#include "kernel/tests/detection/TexturedSphere.h"
#include "ZRotation.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

struct RecordReleaser
{
    void operator()(ImageDef* p) const { ImageDef::Release(p); }
};

// Runs the feature stage on the finder's pictures as one group, on a set number of threads.
int extractAsOneGroup(FindPanorama& finder, const FindPanorama::TemplateGroup& all, int threads)
{
    finder.templateGroups.push_back(all);
    const int saved = parallelThreads;
    parallelThreads = threads;
    const int status = finder.siftExtraction();
    parallelThreads = saved;
    return status;
}

// Renders the cameras' views of the texture, runs the feature stage on them as one group and
// checks, per ordered pair, the link points that lie within 2 px of the true correspondence.
void checkSet(const std::vector<Camera>& cameras, int W, int H, int lens, double radius,
              const std::function<bool(int, int)>& overlapping, bool warp, int mode)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int n = int(cameras.size());
    std::vector<std::unique_ptr<ImageDef, RecordReleaser>> records;
    GroupDef group;
    group.datas.detection_quality = 2;
    group.datas.warpForDetection = warp;
    group.datas.detectionWarpMode = mode;
    for (const Camera& c : cameras)
        group.datas.knownCameras.append(c);
    FindPanorama finder(&group);
    FindPanorama::TemplateGroup all;
    for (int k = 0; k < n; ++k) {
        const Camera& c = cameras[std::size_t(k)];
        const QImage picture = texsphere::view(c, W, H, lens, radius);
        const QString path = dir.filePath(QStringLiteral("view%1.png").arg(k));
        ASSERT_TRUE(picture.save(path));
        ImageDef* record = nullptr;
        ASSERT_TRUE(ImageDef::fromPath(path, record, false) && record);
        record->lensModel = lens;
        record->fisheyeRadius = radius;
        records.emplace_back(record);
        finder.pictures.push_back(record);
        all.pictures << k;
    }
    ASSERT_EQ(extractAsOneGroup(finder, all, 4), 0);

    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            if (a == b)
                continue;
            const PanoLink link = finder.links.valueCopy(a, b);
            int fit = 0;
            for (int k = 0; k < link.pointCount(); ++k) {
                double lon, lat, x, y;
                cameras[std::size_t(a)].imageToSphere(link.points1.at(1, k), link.points1.at(0, k), lon, lat);
                cameras[std::size_t(b)].sphereToImage(lon, lat, x, y, false);
                fit += std::hypot(x - link.points2.at(1, k), y - link.points2.at(0, k)) < 2.0;
            }
            if (overlapping(a, b))
                EXPECT_GE(fit, 20) << a << "->" << b << ": " << fit << " of " << link.pointCount();
            else
                EXPECT_LE(fit, 2) << a << "->" << b;
        }
    }
}

} // namespace

TEST(RenderedSetTest, PinholeRingMatchesOverlappingPairsAtTheTruePositions)
{
    std::vector<Camera> cameras;
    for (int k = 0; k < 6; ++k) {
        Camera c = scenetest::rectilinear(480, 360, 70.0, -180.0 + 50.0 * k, 0.0);
        c.doKX = false;
        c.updateFullResolution();
        cameras.push_back(c);
    }
    checkSet(cameras, 480, 360, 0, 0.0, [](int a, int b) { return std::abs(a - b) == 1; }, false, 0);
}

TEST(RenderedSetTest, FisheyeViewsMatchOnTheirDetectionViews)
{
    // Four 180-degree circular fisheyes 90 degrees apart: neighbours share a quarter of the sphere.
    const int W = 640, H = 640;
    const double radius = 300;
    std::vector<Camera> cameras;
    for (int k = 0; k < 4; ++k) {
        Camera c;
        c.model = LensModel_fisheye;
        c.f = M_PI;
        c.cx = W / 2;
        c.cy = H / 2;
        c.fisheye_radius = radius;
        c.doKX = false;
        c.rotation = rotationFromYawPitchRoll((-135.0 + 90.0 * k) * M_PI / 180.0, 0.0, 0.0);
        c.updateFullResolution();
        cameras.push_back(c);
    }
    checkSet(cameras, W, H, 1, radius, [](int a, int b) { return std::abs(a - b) == 1 || std::abs(a - b) == 3; }, true, 0);
}

TEST(RenderedSetTest, KeyPointsAndCirclesOfAReducedPictureArePlacedOnThePicturesOwnPixels)
{
    // The same fisheye view at two sizes: 1500 x 1500, searched on its halved copy, and
    // 1000 x 1000, searched whole. A halved pixel k stands for the picture's pixels 2k and
    // 2k + 1, centred at 2k + 0.5: read as 2k, every key point and the circle's centre would sit
    // half a pixel up and left, as through a lens that far off.
    struct View
    {
        int side;
        double radius, cx, cy;   // the circle's centre at a pixel position (pixel k's centre at k)
    };
    const View views[2] = {{1500, 700.0, 753.0, 748.0}, {1000, 700.0 / 1.5, 500.0, 500.0}};
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::vector<Camera> cameras;
    std::vector<std::unique_ptr<ImageDef, RecordReleaser>> records;
    GroupDef group;
    group.datas.detection_quality = 2;
    FindPanorama finder(&group);
    FindPanorama::TemplateGroup all;
    for (int k = 0; k < 2; ++k) {
        Camera c;
        c.model = LensModel_fisheye;
        c.f = M_PI;
        c.cx = views[k].cx;
        c.cy = views[k].cy;
        c.fisheye_radius = views[k].radius;
        c.doKX = false;
        c.rotation = rotationFromYawPitchRoll(0.3, 0.1, 0.0);
        c.updateFullResolution();
        cameras.push_back(c);
        const QString path = dir.filePath(QStringLiteral("view%1.png").arg(k));
        ASSERT_TRUE(texsphere::view(c, views[k].side, views[k].side, 1, views[k].radius).save(path));
        ImageDef* record = nullptr;
        ASSERT_TRUE(ImageDef::fromPath(path, record, false) && record);
        record->lensModel = LensModel_fisheye;
        record->fisheyeRadius = 0.0;   // not measured yet: the finder detects the circle
        records.emplace_back(record);
        finder.pictures.push_back(record);
        all.pictures << k;
    }
    ASSERT_EQ(extractAsOneGroup(finder, all, 2), 0);
    ASSERT_EQ(finder.reductionLevels[0], 1);
    ASSERT_EQ(finder.reductionLevels[1], 0);

    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(testing::Message() << "picture " << k);
        EXPECT_NEAR(records[std::size_t(k)]->fisheyeCoffX, views[k].cx - views[k].side / 2, 0.25);
        EXPECT_NEAR(records[std::size_t(k)]->fisheyeCoffY, views[k].cy - views[k].side / 2, 0.25);
    }

    // Every match against the true correspondence: the mean error is what a lens centre would
    // absorb; single matches scatter by a few tenths of a pixel.
    const PanoLink link = finder.links.valueCopy(0, 1);
    double sx = 0.0, sy = 0.0;
    int n = 0;
    for (int k = 0; k < link.pointCount(); ++k) {
        double lon, lat, x, y;
        cameras[0].imageToSphere(link.points1.at(1, k), link.points1.at(0, k), lon, lat);
        cameras[1].sphereToImage(lon, lat, x, y, false);
        const double ex = link.points2.at(1, k) - x, ey = link.points2.at(0, k) - y;
        if (std::hypot(ex, ey) > 1.5)
            continue;
        sx += ex;
        sy += ey;
        ++n;
    }
    ASSERT_GE(n, 50);
    EXPECT_NEAR(sx / n, 0.0, 0.1);
    EXPECT_NEAR(sy / n, 0.0, 0.1);
}

TEST(RenderedSetTest, EquirectangularPicturesMatchEverywhere)
{
    std::vector<Camera> cameras;
    for (int k = 0; k < 3; ++k) {
        Camera c;
        c.model = LensModel_equirectangular;
        c.f = 1.0;
        c.cx = 500;
        c.cy = 250;
        c.rotation = rotationFromYawPitchRoll(0.7 * k, 0.2 * k, 0.0);
        c.updateFullResolution();
        cameras.push_back(c);
    }
    checkSet(cameras, 1000, 500, 2, 0.0, [](int, int) { return true; }, false, 0);
}

TEST(RenderedSetTest, KeypointsOnTransparentPixelsAreDropped)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int W = 480, H = 360;
    GroupDef group;
    group.datas.detection_quality = 2;
    FindPanorama finder(&group);
    std::vector<std::unique_ptr<ImageDef, RecordReleaser>> records;
    for (int k = 0; k < 2; ++k) {
        Camera c = scenetest::rectilinear(W, H, 70.0, 15.0 * k, 0.0);
        c.doKX = false;
        c.updateFullResolution();
        // Picture 0's right half is fully transparent (the texture is still there underneath).
        QImage picture(W, H, QImage::Format_RGBA8888);
        for (int y = 0; y < H; ++y) {
            uchar* line = picture.scanLine(y);
            for (int x = 0; x < W; ++x) {
                double lon, lat;
                c.imageToSphere(x, y, lon, lat);
                const int g = int(std::lround(texsphere::sample(lon, lat)));
                line[4 * x] = line[4 * x + 1] = line[4 * x + 2] = uchar(g);
                line[4 * x + 3] = (k == 0 && x >= W / 2) ? 0 : (x % 2 ? 255 : 7);
            }
        }
        const QString path = dir.filePath(QStringLiteral("alpha%1.png").arg(k));
        ASSERT_TRUE(picture.save(path));
        ImageDef* record = nullptr;
        ASSERT_TRUE(ImageDef::fromPath(path, record, false) && record);
        ASSERT_EQ(record->componentsPerPixel, 4);
        records.emplace_back(record);
        finder.pictures.push_back(record);
    }
    finder.templateGroups.push_back({0, {0, 1}});
    ASSERT_EQ(finder.siftExtraction(), 0);
    const PanoLink forward = finder.links.valueCopy(0, 1);
    const PanoLink backward = finder.links.valueCopy(1, 0);
    ASSERT_GT(forward.pointCount(), 20);
    ASSERT_GT(backward.pointCount(), 20);
    // Positions that round onto the last opaque column or beyond are transparent.
    for (int k = 0; k < forward.pointCount(); ++k)
        EXPECT_LT(forward.points1.at(1, k) + 0.5, W / 2.0) << k;
    for (int k = 0; k < backward.pointCount(); ++k)
        EXPECT_LT(backward.points2.at(1, k) + 0.5, W / 2.0) << k;
}
