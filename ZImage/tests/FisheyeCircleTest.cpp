// Image-circle detection of circular-fisheye pictures and its RANSAC fit.

#include "ZImage/tests/ImageTestSupport.h"
#include "ZFisheyeCircle.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// Grey 8-bit fisheye frame: a textured disc of the given radius whose centre is offset from
// (W div 2, H div 2), on a dark noisy background.
ZImage fisheyeFrame(int w, int h, double radius, double offX, double offY, unsigned seed = 7)
{
    ZImage img(w, h, ZImage::Grey, 8, true);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dark(0, 8);
    std::uniform_int_distribution<int> grain(-12, 12);
    const double cx = w / 2 + offX;
    const double cy = h / 2 + offY;
    for (int y = 0; y < h; ++y) {
        uint8_t* line = img.line(y);
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            if (d <= radius) {
                const double v = 130 + 50 * std::sin(x / 23.0) * std::cos(y / 31.0) + grain(rng);
                line[x] = uint8_t(std::max(40.0, std::min(230.0, v)));
            } else {
                line[x] = uint8_t(dark(rng));
            }
        }
    }
    return img;
}

// The same frame with a bright ring (grey 120) between radius + gap and radius + gap + ring
// around the disc, as left by a lens whose image circle sits inside a lit barrel.
ZImage ringedFrame(int w, int h, double radius, double offX, double offY, double gap, double ring)
{
    ZImage img = fisheyeFrame(w, h, radius, offX, offY);
    std::mt19937 rng(3);
    const double cx = w / 2 + offX;
    const double cy = h / 2 + offY;
    for (int y = 0; y < h; ++y) {
        uint8_t* line = img.line(y);
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            if (d > radius + gap && d <= radius + gap + ring)
                line[x] = uint8_t(120 + rng() % 9);
        }
    }
    return img;
}

struct Circle
{
    double radius = -1, x = -1, y = -1, confidence = -1;
};

Circle detect(const ZImage& img)
{
    Circle c;
    c.confidence = img.detectFisheyeCircle(&c.radius, &c.x, &c.y);
    return c;
}

// The detector reports the fitted radius shrunk by R * 0.98 - 5 or R * 0.99 - 5.
void expectShrunkRadius(double reported, double trueRadius)
{
    const double a = trueRadius * 0.98 - 5.0;
    const double b = trueRadius * 0.99 - 5.0;
    EXPECT_TRUE(std::fabs(reported - a) < 3.0 || std::fabs(reported - b) < 3.0)
        << "radius " << reported << " for a circle of " << trueRadius;
}

TEST(FisheyeCircle, FindsAnOffsetDiscIdenticallyOnEveryCall)
{
    const ZImage img = fisheyeFrame(1600, 1200, 560, 12, -8);
    const Circle first = detect(img);
    expectShrunkRadius(first.radius, 560);
    EXPECT_NEAR(first.x, 12, 3.0);
    EXPECT_NEAR(first.y, -8, 3.0);
    EXPECT_GT(first.confidence, 0.6);
    EXPECT_LE(first.confidence, 0.9999);

    const Circle second = detect(img);
    EXPECT_EQ(first.radius, second.radius);
    EXPECT_EQ(first.x, second.x);
    EXPECT_EQ(first.y, second.y);
    EXPECT_EQ(first.confidence, second.confidence);
}

TEST(FisheyeCircle, DiscCutByTheFrameUsesTheBorderPoints)
{
    // The disc is taller than the frame: the directions that reach the top and bottom border
    // only say the circle goes at least that far.
    const ZImage img = fisheyeFrame(900, 600, 340, -6, 5, 11);
    const Circle c = detect(img);
    expectShrunkRadius(c.radius, 340);
    EXPECT_NEAR(c.x, -6, 3.0);
    EXPECT_NEAR(c.y, 5, 3.0);
    EXPECT_GT(c.confidence, 0.6);
}

// A textured disc whose rim is drawn with its pixels' coverage (16 samples a pixel), centred on
// the pixel position (cx, cy) (pixel k's centre at k), on a dark noisy background.
ZImage antiAliasedDisc(int w, int h, double radius, double cx, double cy)
{
    ZImage img(w, h, ZImage::Grey, 8, true);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> dark(0, 8);
    std::uniform_int_distribution<int> grain(-12, 12);
    for (int y = 0; y < h; ++y) {
        uint8_t* line = img.line(y);
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            double cover = d < radius - 1.0 ? 1.0 : 0.0;
            if (std::fabs(d - radius) <= 1.0) {
                int in = 0;
                for (int j = 0; j < 4; ++j)
                    for (int i = 0; i < 4; ++i)
                        in += std::hypot(x - 0.375 + 0.25 * i - cx, y - 0.375 + 0.25 * j - cy) <= radius;
                cover = in / 16.0;
            }
            const double inside = std::max(40.0, std::min(230.0, 130 + 50 * std::sin(x / 23.0) * std::cos(y / 31.0) + grain(rng)));
            line[x] = uint8_t(std::lround(cover * inside + (1.0 - cover) * dark(rng)));
        }
    }
    return img;
}

TEST(FisheyeCircle, PlacesTheCentreOfADiscToAFractionOfAPixel)
{
    // Offsets from (W div 2, H div 2). The centre is what the camera model and the warp use:
    // a tenth of a pixel off tilts a lens's view by a few hundredths of a degree.
    struct Case
    {
        int w, h;
        double radius, cx, cy;
    };
    const Case cases[] = {
        {960, 960, 480.0, 479.5, 479.5},    // a 190-degree lens's circle touching the four sides
        {960, 960, 430.0, 481.25, 476.6},
        {961, 961, 470.0, 480.0, 480.0},    // odd sides: the centre is a pixel's
        {480, 480, 240.0, 239.5, 239.5},    // the finder's halved copy of the first
        {1600, 1200, 560.0, 812.3, 591.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " centre " << c.cx << ", " << c.cy);
        const ZImage img = antiAliasedDisc(c.w, c.h, c.radius, c.cx, c.cy);
        const Circle found = detect(img);
        EXPECT_GT(found.confidence, 0.6);
        EXPECT_NEAR(found.x, c.cx - c.w / 2, 0.25);
        EXPECT_NEAR(found.y, c.cy - c.h / 2, 0.25);
        expectShrunkRadius(found.radius, c.radius);
    }
}

TEST(FisheyeCircle, UniformPicturesGiveTheFallbackAnswer)
{
    // 1600 x 1200: half diagonal 1000. Bright: every edge point lies at the border, no fit.
    // Black: every direction reports rMin, a fit that is never accepted.
    for (int value : {255, 120, 0}) {
        ZImage img(1600, 1200, ZImage::Grey, 8);
        imgtest::fill(img, {double(value)});
        const Circle c = detect(img);
        EXPECT_EQ(c.radius, 1000.0) << value;
        EXPECT_EQ(c.x, 0.0) << value;
        EXPECT_EQ(c.y, 0.0) << value;
        EXPECT_EQ(c.confidence, 0.2) << value;
    }
}

TEST(FisheyeCircle, TinyPicturesDoNotFail)
{
    for (int side : {1, 2, 7, 16}) {
        ZImage img(side, side + 3, ZImage::Grey, 8);
        imgtest::fill(img, {90});
        const Circle c = detect(img);
        EXPECT_EQ(c.confidence, 0.2) << side;
    }
}

TEST(FisheyeCircle, RefusesOtherLayoutsAndDepths)
{
    double r = -1, x = -1, y = -1;
    ZImage rgb(64, 64, ZImage::RGB, 8, true);
    EXPECT_ZTHROW(rgb.detectFisheyeCircle(&r, &x, &y), "Invalid Bitmap", "File: \"ZImage\" Line: 1800");
    ZImage grey16(64, 64, ZImage::Grey, 16, true);
    EXPECT_ZTHROW(grey16.detectFisheyeCircle(&r, &x, &y), "Invalid Bitmap", "File: \"ZImage\" Line: 1801");
    ZImage empty;
    EXPECT_ZTHROW(empty.detectFisheyeCircle(&r, &x, &y), "Invalid Bitmap", "File: \"ZImage\" Line: 1800");
    EXPECT_ZTHROW(rgb.detectFisheyeCircleInset(&r, &x, &y, 2), "Invalid Bitmap", "File: \"ZImage\" Line: 2115");
    EXPECT_ZTHROW(grey16.detectFisheyeCircleInset(&r, &x, &y, 2), "Invalid Bitmap", "File: \"ZImage\" Line: 2116");
    EXPECT_EQ(r, -1);
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, -1);
}

TEST(FisheyeCircle, InsetFormTakesTheDiscInsideADarkRing)
{
    // The inset form first passes the inner edge of the bright ring (brighter outward), then
    // stops at the disc's rim; the plain form stops at the ring's outer rim. The inset form
    // reports R x 0.99 - inset or R - inset.
    const double inset = 4.0;
    const ZImage img = ringedFrame(1600, 1200, 500, 12, -8, 12, 30);
    Circle c;
    c.confidence = img.detectFisheyeCircleInset(&c.radius, &c.x, &c.y, inset);
    EXPECT_TRUE(std::fabs(c.radius - (500 * 0.99 - inset)) < 3.0 || std::fabs(c.radius - (500 - inset)) < 3.0)
        << "radius " << c.radius;
    EXPECT_NEAR(c.x, 12, 3.0);
    EXPECT_NEAR(c.y, -8, 3.0);
    EXPECT_GT(c.confidence, 0.6);

    Circle again;
    again.confidence = img.detectFisheyeCircleInset(&again.radius, &again.x, &again.y, inset);
    EXPECT_EQ(again.radius, c.radius);
    EXPECT_EQ(again.confidence, c.confidence);

    const Circle plain = detect(img);
    expectShrunkRadius(plain.radius, 542);
}

TEST(FisheyeCircle, InsetFormLimitsTheSearchToTheShortSide)
{
    ZImage black(800, 600, ZImage::Grey, 8, true);
    Circle c;
    c.confidence = black.detectFisheyeCircleInset(&c.radius, &c.x, &c.y, 4);
    EXPECT_EQ(c.radius, 600.0);
    EXPECT_EQ(c.confidence, 0.2);
}

// ---- the fit ---------------------------------------------------------------------------

// Edge points of a circle (R, cx, cy) in polar form around the image centre, one per degree.
CircleRansac ransacFor(double R, double cx, double cy, double halfW = 500, double halfH = 500)
{
    CircleRansac ransac(40.0 * 40.0, halfW, halfH);
    for (int k = 0; k < 360; ++k) {
        const double a = k * M_PI / 180.0;
        CircleEdgePoint p;
        p.cosA = std::cos(a);
        p.sinA = std::sin(a);
        // Intersection of the ray with the circle.
        const double b = cx * p.cosA + cy * p.sinA;
        p.radius = b + std::sqrt(b * b - (cx * cx + cy * cy - R * R));
        ransac.points.append(p);
    }
    return ransac;
}

TEST(CircleRansac, FitsExactPointsAndStopsEarly)
{
    CircleRansac ransac = ransacFor(300, 10, -7);
    EXPECT_TRUE(ransac.fit());
    EXPECT_GT(ransac.bestScore, 0.6);
    EXPECT_NEAR(ransac.radius, 300, 1.0);
    EXPECT_NEAR(ransac.centreX, 10, 1.0);
    EXPECT_NEAR(ransac.centreY, -7, 1.0);
}

TEST(CircleRansac, FarCentreIsReplacedByTheCircleThroughTheFirstPoint)
{
    CircleRansac ransac = ransacFor(300, 60, 0);   // 60 is beyond the 40-pixel limit
    for (int i = 0; i < 20; ++i) {
        const CircleCandidate c = ransac.sample();
        EXPECT_EQ(c.centreX, 0.0);
        EXPECT_EQ(c.centreY, 0.0);
        EXPECT_GE(c.radius, 240.0 - 1e-6);
        EXPECT_LE(c.radius, 360.0 + 1e-6);
    }
}

TEST(CircleRansac, SamplesOnlyInsidePointsAndGivesNothingWithoutThree)
{
    CircleRansac ransac = ransacFor(300, 0, 0);
    for (int k = 0; k < 360; ++k)
        ransac.points[k].atBorder = k >= 2;
    EXPECT_EQ(ransac.sample().radius, 0.0);   // only two inside points
    ransac.points[200].atBorder = false;
    ransac.points[200].radius = 999;           // marks it: an exact circle needs this point
    const CircleCandidate c = ransac.sample();
    EXPECT_NE(c.radius, 0.0);
}

TEST(CircleRansac, BorderPointsAndRimOutsideTheFrameScore)
{
    // Scores of one candidate (R 300 around the centre) against a hand-made point set,
    // m = min(halfWidth, halfHeight) = 250: inliers lie within 0.005 m = 1.25 px.
    struct Case
    {
        const char* name;
        double pointRadius;
        bool atBorder;
        double cosA, sinA;
        double score;   // (inliers + border) / n, given 20 exact inliers in the set
    };
    const Case cases[] = {
        {"border point inside the circle", 280, true, 1, 0, 21.0 / 21},
        {"border point outside the circle", 320, true, 1, 0, 20.0 / 21},
        {"outlier whose rim is inside the frame", 200, false, 0.6, 0.8, 20.0 / 21},
        {"outlier whose rim leaves on the right", 200, false, 1, 0, 19.0 / 21},
        {"outlier whose rim leaves on the left", 200, false, -1, 0, 19.0 / 21},
        {"outlier whose rim leaves at the top", 200, false, 0, -1, 19.0 / 21},
    };
    for (const Case& cs : cases) {
        CircleRansac ransac(1600, 280, 250);
        ransac.points.resize(21);
        for (int i = 0; i < 20; ++i) {
            const double a = (i * 18 + 5) * M_PI / 180.0;
            ransac.points[i].cosA = std::cos(a);
            ransac.points[i].sinA = std::sin(a);
            ransac.points[i].radius = 300;
        }
        CircleEdgePoint& extra = ransac.points[20];
        extra.cosA = cs.cosA;
        extra.sinA = cs.sinA;
        extra.radius = cs.pointRadius;
        extra.atBorder = cs.atBorder;
        CircleCandidate c;
        c.radius = 300;
        ransac.evaluate(c);
        EXPECT_NEAR(ransac.bestScore, cs.score, 1e-12) << cs.name;
    }
}

TEST(CircleRansac, FewInliersScoreNothing)
{
    CircleRansac ransac = ransacFor(300, 0, 0);
    CircleCandidate far;
    far.radius = 100;
    EXPECT_FALSE(ransac.evaluate(far));
    EXPECT_EQ(ransac.bestScore, 0.0);
}

} // namespace

// ---- frames of a real fisheye lens ------------------------------------------------------

namespace {

// A 190-degree fisheye frame of side `side` made by ffmpeg's v360 filter from a bundled
// photograph taken as the world panorama, as grey 8 bits, made black outside its image circle of
// radius side / 2 (which touches the four sides of the frame) as a circular-fisheye lens leaves
// it. Empty when ffmpeg fails.
ZImage v360Fisheye(const QString& folder, int side, double yaw, int dx = 0, int dy = 0)
{
    const QString out = folder + QStringLiteral("/fisheye%1.png").arg(side);
    const QString filter =
        QStringLiteral("scale=2048:1024,v360=input=equirect:output=fisheye:h_fov=190:v_fov=190:yaw=%1:w=%2:h=%2,format=gray")
            .arg(yaw)
            .arg(side);
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i",
                                       QStringLiteral(ZEVRA_SAMPLES_DIR "/photos/pier/1.JPG"), "-vf", filter,
                                       "-frames:v", "1", out});
    if (!p.waitForStarted(-1) || !p.waitForFinished(-1) || p.exitCode() != 0)
        return ZImage();
    ZImage img;
    img.load(out, ZImage::Grey);
    const double c = (side - 1) / 2.0, r = side / 2.0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (std::hypot(x - c, y - c) > r)
                img.line(y)[x] = 0;
    if (dx == 0 && dy == 0)
        return img;
    // The lens set (dx, dy) pixels off the frame's centre, black where it shows nothing.
    ZImage shifted(side, side, ZImage::Grey, 8, true);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int sx = x - dx, sy = y - dy;
            shifted.line(y)[x] = sx >= 0 && sy >= 0 && sx < side && sy < side ? img.line(sy)[sx] : 0;
        }
    return shifted;
}

} // namespace

TEST(FisheyeCircle, FindsTheCircleOfA190DegreeFisheyeTouchingTheFrame)
{
    // The circle touches the frame at the four sides: only the directions near the diagonals
    // see the rim, the others lie at the border. The finder passes reduced copies (halved).
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (int side : {1440, 720, 360}) {
        for (double yaw : {0.0, 90.0}) {
            const ZImage img = v360Fisheye(folder.path(), side, yaw);
            ASSERT_FALSE(img.isEmpty()) << "ffmpeg could not make the fisheye frame";
            ASSERT_EQ(img.width(), side);
            const Circle c = detect(img);
            SCOPED_TRACE(testing::Message() << "side " << side << " yaw " << yaw);
            expectShrunkRadius(c.radius, side / 2.0);
            EXPECT_NEAR(c.x, 0.0, 0.01 * side);
            EXPECT_NEAR(c.y, 0.0, 0.01 * side);
            EXPECT_GT(c.confidence, 0.6);
        }
    }
}

TEST(FisheyeCircle, CentresTheCircleOfA190DegreeFisheyeToAFractionOfAPixel)
{
    // v360's lens is centred on the frame, at pixel position (side - 1) / 2, and set here a
    // whole number of pixels off it: offsets from side / 2 of -0.5 plus the shift.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    struct Case
    {
        int side;
        double yaw;
        int dx, dy;
    };
    const Case cases[] = {{960, 0, 0, 0}, {960, 90, 0, 0}, {960, 0, 7, -4}, {960, 180, -12, 9}, {480, 0, 0, 0},
                          {1440, 0, 40, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "side " << c.side << " yaw " << c.yaw << " shift " << c.dx << ", " << c.dy);
        const ZImage img = v360Fisheye(folder.path(), c.side, c.yaw, c.dx, c.dy);
        ASSERT_FALSE(img.isEmpty()) << "ffmpeg could not make the fisheye frame";
        const Circle found = detect(img);
        EXPECT_GT(found.confidence, 0.6);
        EXPECT_NEAR(found.x, c.dx - 0.5, 0.25);
        EXPECT_NEAR(found.y, c.dy - 0.5, 0.25);
        expectShrunkRadius(found.radius, c.side / 2.0);
    }
}
