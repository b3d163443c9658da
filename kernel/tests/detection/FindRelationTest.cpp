/*
 * Checks how FindRelation turns two picture zones into a link of matching points. Analyse is run
 * on real photographs with known cameras and on rendered views without them, and it reports
 * through a count and a PanoLink that the caller passes in. The geometric selection,
 * ransacPairModel, and the feature filter, zoneStats, are also called directly on small hand-made
 * data. Most results are judged by projecting a point of the first picture through both cameras
 * and measuring the distance to its partner in pixels.
 */
#include "detection/FindRelation.h"

#include "detection/RansacPairModel.h"
#include "KernelContext.h"
#include "ZImage.h"
#include "ZRotation.h"
#include "kernel/tests/PierProject.h"
#include "kernel/tests/SceneSupport.h"
#include "kernel/tests/detection/TexturedSphere.h"

#include <QTemporaryDir>

#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct ThreadGuard
{
    explicit ThreadGuard(int n) : saved(parallelThreads) { parallelThreads = n; }
    ~ThreadGuard() { parallelThreads = saved; }
    int saved;
};

// Loads the pier pictures with their cameras and collects the log of one FindRelation. When SetUp
// skips or fails, googletest leaves out the test body but still calls TearDown, which then only
// clears whatever was loaded.
struct PierPair : ::testing::Test
{
    void SetUp() override
    {
        const QString script = pier::scriptPath(QStringLiteral(SAMPLE_DATA_DIR));
        if (!QFileInfo::exists(script))
            GTEST_SKIP() << "no pier photographs";
        QString error;
        ASSERT_TRUE(pier::load(script, 2000, 1000, pano, records, error)) << error.toStdString();
        // Brings the cameras up to date with full-size pixels before a test projects link
        // positions through them.
        for (int i = 0; i < 3; ++i)
            pano.cameras[i].updateFullResolution();
        QObject::connect(relation.messageConnector(), &ZMessageConnector::logMessage,
                         [this](const QString& t, const QVariant&) { logs << t; });
    }
    void TearDown() override { pano.pictures.clear(); }

    ImageDef* picture(int i) { return pano.pictures[i].data(); }

    pier::RecordList records;
    PanoDef pano{0};
    FindRelation relation;
    QStringList logs;
};

} // namespace

// The divisor shrinks the picture for reading: quality 1 reads at half size and 2 at full size.
// Other values, 3 included, fall back to a quarter.
TEST(FindRelationDivisor, QualityGivesTheReadSize)
{
    EXPECT_EQ(FindRelation::divisorFor(1), 2);
    EXPECT_EQ(FindRelation::divisorFor(2), 1);
    EXPECT_EQ(FindRelation::divisorFor(0), 4);
    EXPECT_EQ(FindRelation::divisorFor(3), 4);
}

TEST_F(PierPair, KnownCamerasGiveThinnedPointsThatFitThem)
{
    for (int threads : {1, 8}) {
        ThreadGuard guard(threads);
        ImageDef* a = picture(0);
        ImageDef* b = picture(1);
        // A count is not negative, so -7 shows whether Analyse wrote a result at all.
        int count = -7;
        PanoLink link;
        relation.Analyse(a, 0, 0, a->width, a->height, 2.0f, b, 0, 0, b->width, b->height, 50, 1, -1, &count,
                         &link, &pano.cameras[0], &pano.cameras[1], true);
        ASSERT_GE(count, 22) << threads;
        EXPECT_EQ(link.pointCount(), count);
        // Thinning caps the link at 120 points, while initialNbPoints keeps the number from before
        // it.
        EXPECT_LE(count, 120);
        EXPECT_GE(link.initialNbPoints, count);
        for (int k = 0; k < count; ++k) {
            double lon, lat, x, y;
            pano.cameras[0].imageToSphere(link.points1.at(1, k), link.points1.at(0, k), lon, lat);
            pano.cameras[1].sphereToImage(lon, lat, x, y, false);
            // The bound is the tolerance passed to Analyse; the tiny addition covers rounding when
            // the distance is computed again.
            EXPECT_LT(std::hypot(x - link.points2.at(1, k), y - link.points2.at(0, k)), 2.0 + 1e-9) << k;
        }
    }
}

// A rejected zone must leave the caller's count and link untouched, which differs from an analysis
// that finds nothing.
TEST_F(PierPair, ZonesTooSmallOrOutsideWriteNothing)
{
    ImageDef* a = picture(0);
    ImageDef* b = picture(1);
    struct Case
    {
        int x0, w;
        bool analysed;
    } cases[] = {{a->width, 400, false}, {-1, 400, false}, {100, 30, false}, {100, 32, true}};
    for (const Case& c : cases) {
        // The fixture's log grows with every call, so stale lines would make a refused zone look
        // analysed.
        logs.clear();
        int count = -7;
        // The link starts with three points so that an unwanted reset would be seen.
        PanoLink link(3);
        relation.Analyse(a, c.x0, 100, c.w, c.w, 2.0f, b, 100, 100, 400, 400, 50, 1, -1, &count, &link, nullptr,
                         nullptr, false);
        bool stats = false;
        for (const QString& l : logs)
            stats |= l.contains(QStringLiteral("stats"));
        EXPECT_EQ(stats, c.analysed) << c.x0 << " " << c.w;
        if (!c.analysed) {
            EXPECT_EQ(count, -7);
            EXPECT_EQ(link.pointCount(), 3);
        }
    }
    // A zone starting inside the picture may reach past its edge.
    int count = -7;
    PanoLink link;
    // Only 300 columns and rows remain from this start, so the 600 by 600 zone is cut to 300 by
    // 300 instead of being refused.
    relation.Analyse(a, a->width - 300, a->height - 300, 600, 600, 2.0f, b, 0, 0, 600, 600, 50, 1, -1, &count,
                     &link, nullptr, nullptr, false);
    EXPECT_TRUE(logs.contains(QStringLiteral("   Zone 0 cropped : 300, 300\n")));
}

// Here the zones are valid and the analysis runs, so the old values must be overwritten: count
// goes from -7 to 0 and the five preset points disappear.
TEST_F(PierPair, TooFewConsistentMatchesGiveAnEmptyLinkAndZero)
{
    ImageDef* a = picture(0);
    ImageDef* b = picture(1);
    int count = -7;
    PanoLink link(5);
    // No match fits the cameras to a thousandth of a pixel.
    relation.Analyse(a, 0, 0, a->width, a->height, 0.001f, b, 0, 0, b->width, b->height, 50, 1, -1, &count, &link,
                     &pano.cameras[0], &pano.cameras[1], true);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(link.pointCount(), 0);
}

TEST(RansacPairModelTest, KnownCamerasKeepThePointsWithinTheThreshold)
{
    Camera c0, c1;
    for (Camera* c : {&c0, &c1}) {
        c->cx = 500;
        c->cy = 400;
        c->f = 800;
        c->doKX = false;
    }
    // The second camera is turned before updateFullResolution so that the update sees the final
    // rotation.
    c1.rotation = rotationFromYawPitchRoll(0.2, 0.0, 0.0);
    c0.updateFullResolution();
    c1.updateFullResolution();
    // Point k is moved by k / 4 pixels in the second picture.
    PanoLink link(8);
    for (int k = 0; k < 8; ++k) {
        const double x = 550 + 20 * k, y = 300 + 10 * k;
        double lon, lat, u, v;
        c0.imageToSphere(x, y, lon, lat);
        c1.sphereToImage(lon, lat, u, v, false);
        link.points1.at(0, k) = y;
        link.points1.at(1, k) = x;
        link.points2.at(0, k) = v;
        // The shift is the exact error of the point against the cameras: point 4 is off by 1.0 px
        // and point 5 by 1.25. With a threshold of 1.0 the points 0 to 4 stay, so the limit itself
        // counts as inside.
        link.points2.at(1, k) = u + k / 4.0;
    }
    const std::vector<int> all{0, 1, 2, 3, 4, 5, 6, 7};
    ZMatrix model(3, 3);
    EXPECT_EQ(ransacPairModel(nullptr, -1, all, 22, link, 1.0, 8, model, 1, 0, nullptr, nullptr, false, &c0, &c1),
              (std::vector<int>{0, 1, 2, 3, 4}));
    // Without both cameras or pictures, the candidates stay as they are.
    EXPECT_EQ(ransacPairModel(nullptr, -1, all, 22, link, 1.0, 8, model, 1, 0, nullptr, nullptr, false, &c0, nullptr), all);

}

TEST(FindRelationZoneStats, CircleAndAlphaFilters)
{
    FindRelation relation;
    // A fisheye picture 2000 x 1000 whose circle (radius 400) is centred 100 px right of the
    // picture centre; the zone starts at (1000, 500), read at half size.
    ImageDef fish;
    fish.width = 2000;
    fish.height = 1000;
    fish.lensModel = 1;
    fish.componentsPerPixel = 3;
    fish.fisheyeRadius = 400;
    fish.fisheyeCoffX = 100;
    ZImage zone(200, 200, ZImage::RGB, 8, true);
    // In full-size pixels: x = 2 px + 1000, y = 2 py + 500; the circle centre is (1100, 500).
    FeaturePoint p[3] = {};
    p[0].x = 50;   // (1100, 500): the centre
    p[0].y = 0;
    p[1].x = 250;  // (1500, 500): exactly on the rim, dropped
    p[1].y = 0;
    p[2].x = 249.5;  // 399 px from the centre
    p[2].y = 0;
    // zoneStats takes a linked list and unlinks dropped points in place. The survivors are the
    // same nodes, which is why the checks compare addresses: p[0] must end up pointing straight at
    // p[2].
    p[0].next = &p[1];
    p[1].next = &p[2];
    p[2].next = nullptr;
    FeaturePoint* kept = relation.zoneStats(&p[0], &fish, 1000, 500, 2, zone);
    ASSERT_EQ(kept, &p[0]);
    ASSERT_EQ(kept->next, &p[2]);
    EXPECT_EQ(kept->next->next, nullptr);

    // Alpha: a transparent pixel drops the point, any other alpha keeps it, outside the zone no test.
    ImageDef rgba;
    rgba.width = 400;
    rgba.height = 400;
    rgba.componentsPerPixel = 4;
    ZImage az(100, 100, ZImage::RGBA, 8, true);
    // Four bytes per pixel, so column 20 starts at byte 80 and its alpha is byte 83.
    az.line(10)[4 * 20 + 3] = 1;  // (20, 10) barely opaque; everything else transparent
    FeaturePoint q[3] = {};
    // Rounds to column 20, row 10, the one pixel with alpha. Cutting off the fraction would read
    // row 9, which is transparent, and lose the point.
    q[0].x = 20.2;
    q[0].y = 9.6;
    q[1].x = 30;
    q[1].y = 10;
    // The last column is 99, so there is no alpha to read for this point and it has to be kept.
    q[2].x = 99.6;  // rounds to column 100: outside the zone
    q[2].y = 10;
    q[0].next = &q[1];
    q[1].next = &q[2];
    q[2].next = nullptr;
    kept = relation.zoneStats(&q[0], &rgba, 0, 0, 1, az);
    ASSERT_EQ(kept, &q[0]);
    ASSERT_EQ(kept->next, &q[2]);
    EXPECT_EQ(kept->next->next, nullptr);
}

TEST(FindRelationRendered, WithoutCamerasTheChosenModelKeepsTrueMatches)
{
    // Two views of the textured sphere 25 degrees apart; the pair is analysed from the pictures
    // alone (no EXIF focal length: the automatic choice is the similarity).
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Camera c0 = scenetest::rectilinear(800, 600, 60, 0, 0);
    const Camera c1 = scenetest::rectilinear(800, 600, 60, 25, 3);
    ImageDef* records[2] = {nullptr, nullptr};
    const Camera* cams[2] = {&c0, &c1};
    for (int k = 0; k < 2; ++k) {
        const QString path = dir.filePath(QStringLiteral("pair%1.png").arg(k));
        ASSERT_TRUE(texsphere::view(*cams[k], 800, 600).save(path));
        ASSERT_TRUE(ImageDef::fromPath(path, records[k], false) && records[k]);
    }
    ThreadGuard threads(4);
    FindRelation relation;
    int count = -1;
    PanoLink link;
    // No cameras are given and the tolerance argument is 0, yet matches are expected, so 0 does
    // not ask for an exact fit.
    relation.Analyse(records[0], 0, 0, 800, 600, 0.0f, records[1], 0, 0, 800, 600, 200, 2, -1, &count, &link,
                     nullptr, nullptr, false);
    EXPECT_GE(count, 22);
    EXPECT_EQ(link.pointCount(), count);
    // The similarity's 10 px tolerance lets perspective-bent matches in, but no wrong one.
    int close = 0;
    for (int k = 0; k < link.pointCount(); ++k) {
        double lon, lat, x, y;
        // The cameras that rendered the views serve as ground truth here; Analyse never received
        // them.
        c0.imageToSphere(link.points1.at(1, k), link.points1.at(0, k), lon, lat);
        c1.sphereToImage(lon, lat, x, y, false);
        const double e = std::hypot(x - link.points2.at(1, k), y - link.points2.at(0, k));
        // Adds 1 when the match lies within 2 px. These near-exact matches must reach 22 on their
        // own, while every match has to stay below the looser 15 px.
        close += e < 2.0;
        EXPECT_LT(e, 15.0) << k;
    }
    EXPECT_GE(close, 22) << "of " << count;
    for (ImageDef* r : records)
        ImageDef::Release(r);
}
