/*
 * Checks the remapers, whose map turns a pair of normalised coordinates in place into the matching
 * position in the other picture. Expected values are simple fractions of the angles, such as 90
 * degrees of a 360-degree width being 0.25, or are worked out again by hand in the test. Beside
 * ordinary points the tests pin the edges: poles, the 360-degree wrap, directions a picture does
 * not show, and a domain that comes out empty. Positions without a counterpart are reported as
 * exactly (-1, -1).
 */
#include "render/ZICRemap.h"
#include "camera/ZProjection.h"
#include "render/ZRemaper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace {

constexpr double kPi = 3.14159265358979323846;

// One row of the table test. The std::function hides the remaper's type, so unrelated remaper
// classes fit in one array.
struct MapCase
{
    const char* name;
    std::function<void(double&, double&)> map;
    double x, y;
    double expectedX, expectedY;
};

// The lambda holds its own shared_ptr, so the remaper lives as long as any copy of the function. A
// unique_ptr would not do, because std::function needs a copyable callable.
template <class R>
std::function<void(double&, double&)> mapper(std::shared_ptr<R> r)
{
    return [r](double& x, double& y) { r->map(x, y); };
}

// Only R is named by the caller. The argument types are deduced, so 0.25f reaches the constructor
// as a float and 90.0 as a double.
template <class R, class... A>
std::function<void(double&, double&)> make(A... args)
{
    return mapper(std::make_shared<R>(args...));
}

TEST(ZRemaperTest, MapsKnownPoints)
{
    // Some rows by hand. Offset and scale: 0.1 + 0.4 * 0.5 = 0.3 and -0.2 + 0.3 * 2 = 0.4. Pitch
    // 30: 0.5 - 30/180 = 1/3, as y grows downwards. Mirror ball with band 0.25: the band from 0.75
    // to 1 is flipped and stretched over the rest, y = (1 - y) * 3, so 0.875 gives 0.375 and the
    // edge 0.75 stays in place.
    const MapCase cases[] = {
        {"identity resize", make<ResizeExtRemaper>(0.0, 0.0, 1.0, 1.0), 0.3, 0.7, 0.3, 0.7},
        {"offset and scale", make<ResizeExtRemaper>(0.1, -0.2, 0.5, 2.0), 0.4, 0.3, 0.3, 0.4},
        {"equal rectangles", make<RectToRectRemaper>(QRectF(0.2, 0.1, 0.5, 0.4), QRectF(0.2, 0.1, 0.5, 0.4)),
         0.25, 0.75, 0.25, 0.75},
        {"rectangle inside another", make<RectToRectRemaper>(QRectF(0.5, 0.25, 0.25, 0.5), QRectF(0, 0, 1, 1)),
         1.0, 0.5, 0.75, 0.5},
        {"flat identity", make<PlanFromPlanRemaper>(1.0, 1.0, 0.0), 0.9, 0.2, 0.9, 0.2},
        {"flat turn and scale", make<PlanFromPlanRemaper>(2.0, 1.0, 90.0), 1.0, 0.5, 0.5, 0.0},
        {"plan from equi, yaw 90", make<PlanFromEquiRemaper>(90.0, 0.0, 90.0, 60.0), 0.5, 0.5, 0.75, 0.5},
        {"plan from equi, pitch 30", make<PlanFromEquiRemaper>(0.0, 30.0, 90.0, 60.0), 0.5, 0.5, 0.5, 1.0 / 3},
        {"plan from equi with roll 0", make<PlanFromEquiRemaper>(90.0, 0.0, 0.0, 90.0, 60.0), 0.5, 0.5, 0.75, 0.5},
        {"equi from plan, yaw 90", make<EquiFromPlanRemaper>(90.0, 0.0, 90.0, 60.0), 0.75, 0.5, 0.5, 0.5},
        {"equi from equi, pitch 30", make<EquiFromEquiRemaper>(30.0, 0.0), 0.5, 1.0 / 3, 0.5, 0.5},
        {"mirror ball bottom", make<EquiMirorBallRemaper>(0.25f), 0.3, 1.0, 0.3, 0.0},
        {"mirror ball inside band", make<EquiMirorBallRemaper>(0.25f), 0.3, 0.875, 0.3, 0.375},
        {"mirror ball band edge", make<EquiMirorBallRemaper>(0.25f), 0.3, 0.75, 0.3, 0.75},
        {"mirror ball above band", make<EquiMirorBallRemaper>(0.25f), 0.3, 0.2, 0.3, 0.2},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE(c.name);
        double x = c.x, y = c.y;
        c.map(x, y);
        EXPECT_NEAR(x, c.expectedX, 1e-12);
        EXPECT_NEAR(y, c.expectedY, 1e-12);
    }
}

// Both remapers must get the same four angles. The sample points lie inside the picture, so
// backward never meets a direction it rejects.
TEST(ZRemaperTest, PlanAndEquiAreInverses)
{
    const PlanFromEquiRemaper forward(35.0, -20.0, 80.0, 50.0);
    const EquiFromPlanRemaper backward(35.0, -20.0, 80.0, 50.0);
    for (double px : {0.1, 0.5, 0.93})
        for (double py : {0.05, 0.5, 0.8}) {
            double x = px, y = py;
            forward.map(x, y);
            backward.map(x, y);
            EXPECT_NEAR(x, px, 1e-6) << px << ", " << py;
            EXPECT_NEAR(y, py, 1e-6) << px << ", " << py;
        }
}

TEST(ZRemaperTest, EquiFromPlanRejectsDirectionsBehindThePicture)
{
    const EquiFromPlanRemaper r(0.0, 0.0, 90.0, 60.0);
    // These are longitudes -180, 180 and -144 degrees, all more than 90 degrees from the view
    // direction. The -1 is a marker and not a computed value, hence the exact comparison.
    for (double x : {0.0, 1.0, 0.1}) {
        double px = x, py = 0.5;
        r.map(px, py);
        EXPECT_EQ(px, -1.0) << x;
        EXPECT_EQ(py, -1.0) << x;
    }
}

TEST(ZRemaperTest, EquiFromPlanDomainBoundsThePicture)
{
    const EquiFromPlanRemaper r(10.0, 20.0, 90.0, 60.0);
    const QRectF d = r.domain();
    EXPECT_NEAR(d.x(), 0.37, 1e-6);
    EXPECT_NEAR(d.y(), 0.21, 1e-6);
    EXPECT_NEAR(d.width(), 0.32, 1e-6);
    EXPECT_NEAR(d.height(), 0.36, 1e-6);
    // Single-precision search: the bounds are sums of 0.01f, not the decimal values.
    EXPECT_NE(d.x(), 0.37);

    // A picture that falls between the grid points of the search: the domain is empty.
    const EquiFromPlanRemaper tiny(1.8, 0.0, 0.5, 0.5);
    // Yaw 1.8 puts the picture at x = 0.5 + 1.8/360 = 0.505, halfway between the grid points 0.50
    // and 0.51, and it is only 0.5/360 = 0.0014 wide. No grid point hits it, so the bounds come
    // out reversed and the size negative.
    const QRectF e = tiny.domain();
    EXPECT_NEAR(e.x(), 0.98, 1e-6);
    EXPECT_NEAR(e.width(), 0.02f - 0.98f, 1e-6);
    EXPECT_NEAR(e.height(), 0.02f - 0.98f, 1e-6);
    int c0, c1, r0, r1;
    // The reversed bounds must survive the conversion to pixels and give no tiles, rather than a
    // bogus range.
    ZICRemap::pixelRange(e, 400, 200, c0, c1, r0, r1);
    EXPECT_TRUE(ZICRemap::tiles(c0, c1, r0, r1, 1000).empty());
}

TEST(ZRemaperTest, PlanFromEquiWrapsOnlyAFull360)
{
    // Looking backwards, the picture centre lands on longitude 180 degrees exactly.
    const PlanFromEquiRemaper full(180.0, 0.0, 90.0, 60.0, 360.0, 180.0, 0.0);
    // The centre is at 0.5 + 180/360 = 1.0, which wrapping folds to exactly 0.0. With 359.9
    // degrees of coverage below, 0.5 + 180/359.9 is just above 1 and must stay there, since such a
    // source has no pixels to continue with.
    EXPECT_TRUE(full.wrap);
    double x = 0.5, y = 0.5;
    full.map(x, y);
    EXPECT_EQ(x, 0.0);

    const PlanFromEquiRemaper partial(180.0, 0.0, 90.0, 60.0, 359.9, 180.0, 0.0);
    EXPECT_FALSE(partial.wrap);
    x = 0.5;
    y = 0.5;
    partial.map(x, y);
    EXPECT_GT(x, 1.0);

    // Without coverage arguments the source counts as a full turn. EquiFromEquiRemaper leaves wrap
    // off, yet its own results stay below 1, as EquiResultsStayInsideOneTurn checks.
    EXPECT_TRUE(PlanFromEquiRemaper(0.0, 0.0, 90.0, 60.0).wrap);
    EXPECT_FALSE(EquiFromEquiRemaper(10.0, 0.0).wrap);
}

TEST(ZRemaperTest, PartialCoverageSourceIsPlacedByItsCoverageAndOffset)
{
    // A source spanning 180 x 90 degrees centred on latitude 10: the view straight ahead sits
    // at its horizontal centre, 10 degrees below the source's centre line.
    const PlanFromEquiRemaper r(0.0, 0.0, 60.0, 40.0, 180.0, 90.0, 10.0);
    double x = 0.5, y = 0.5;
    r.map(x, y);
    EXPECT_NEAR(x, 0.5, 1e-12);
    // 10 of the 90 degrees of height are 0.111, so y is about 0.611.
    EXPECT_NEAR(y, 0.5 + 10.0 / 90.0, 1e-12);
}

TEST(ZRemaperTest, PolesKeepLongitudeZero)
{
    // The start values differ from the expected ones, so the checks fail if remaperAngles leaves
    // them untouched. Up is the negative first axis, and the vector need not have unit length.
    double lon = 1, lat = 0;
    const double up[3] = {-2, 0, 0};
    remaperAngles(up, lon, lat);
    EXPECT_EQ(lon, 0.0);
    EXPECT_DOUBLE_EQ(lat, kPi / 2);
    const double down[3] = {1, 0, 0};
    remaperAngles(down, lon, lat);
    EXPECT_EQ(lon, 0.0);
    EXPECT_DOUBLE_EQ(lat, -kPi / 2);

    // Looking straight up, the picture centre reads the zenith row of the source.
    const PlanFromEquiRemaper r(0.0, 90.0, 90.0, 60.0);
    double x = 0.5, y = 0.5;
    r.map(x, y);
    // Longitude has no meaning at the zenith, so x only has to be a number.
    EXPECT_FALSE(std::isnan(x));
    EXPECT_NEAR(y, 0.0, 1e-12);
}

TEST(ZRemaperTest, EquiResultsStayInsideOneTurn)
{
    const EquiFromEquiRemaper rotate(25.0, 40.0);
    // The remaper gets a bare pointer while equirect keeps ownership. Declared first, equirect is
    // destroyed last.
    std::unique_ptr<ZProjection> equirect = ZProjection::make(ZProjection::EQUIRECT);
    const ZProjectionFromEqui fromEqui(equirect.get());
    for (int i = 0; i <= 64; ++i) {
        double x = i / 64.0, y = 0.3;
        rotate.map(x, y);
        EXPECT_GE(x, 0.0);
        EXPECT_LT(x, 1.0);
        x = i / 64.0;
        y = 0.3;
        fromEqui.map(x, y);
        EXPECT_GE(x, 0.0);
        EXPECT_LT(x, 1.0);
        // At i = 64 the input is 1.0, the same meridian as 0. The result must be below 1, so it
        // cannot equal the input.
        if (i < 64) {
            EXPECT_NEAR(x, i / 64.0, 1e-12);
        }
        EXPECT_NEAR(y, 0.3, 1e-12);
    }
}

TEST(ZRemaperTest, ProjectionToProjectionUsesTheQuaternionAsStored)
{
    std::unique_ptr<ZProjection> equirect = ZProjection::make(ZProjection::EQUIRECT);
    const QRectF whole(0, 0, 1, 1);

    const ZProjectionFromProjection identity(equirect.get(), Wm5::Quaternion<double>(1, 0, 0, 0), equirect.get(),
                                             whole, whole);
    double x = 0.3, y = 0.4;
    identity.map(x, y);
    EXPECT_NEAR(x, 0.3, 1e-12);
    EXPECT_NEAR(y, 0.4, 1e-12);

    // (0, 2, 0, 0) is not a unit quaternion: its matrix is diag(1, -7, -7), not diag(1, -1, -1).
    const ZProjectionFromProjection scaled(equirect.get(), Wm5::Quaternion<double>(0, 2, 0, 0), equirect.get(),
                                           whole, whole);
    const double lon = 10 * kPi / 180, lat = 30 * kPi / 180;
    x = 0.5 + lon / (2 * kPi);
    y = 0.5 - lat / kPi;
    scaled.map(x, y);
    // The direction (-sin lat, sin lon cos lat, cos lon cos lat) times diag(1, -7, -7). For 10 and
    // 30 degrees this leads to longitude -170 and latitude about 4.7; a normalised quaternion
    // would have kept latitude 30.
    const double w0 = -std::sin(lat), w1 = -7 * std::sin(lon) * std::cos(lat), w2 = -7 * std::cos(lon) * std::cos(lat);
    const double lonOut = std::atan2(w1, w2), latOut = std::atan2(-w0, std::hypot(w1, w2));
    EXPECT_NEAR(x, 0.5 + lonOut / (2 * kPi), 1e-9);
    EXPECT_NEAR(y, 0.5 - latOut / kPi, 1e-9);

    // Rectangles: the source's part of its plane, then the destination's.
    const ZProjectionFromProjection placed(equirect.get(), Wm5::Quaternion<double>(1, 0, 0, 0), equirect.get(),
                                           QRectF(0, 0, 0.5, 0.5), QRectF(0.25, 0, 0.5, 1));
    // The second rectangle places the point first: x = 0.25 + 0 * 0.5 = 0.25 and y = 0.25. Taken
    // relative to the first rectangle, 0.25 / 0.5 gives 0.5 for both.
    x = 0.0;
    y = 0.25;
    placed.map(x, y);
    EXPECT_NEAR(x, 0.5, 1e-12);
    EXPECT_NEAR(y, 0.5, 1e-12);
}

TEST(ZRemaperTest, ProjectionToProjectionSkipsPointsTheDestinationDoesNotShow)
{
    std::unique_ptr<ZProjection> equirect = ZProjection::make(ZProjection::EQUIRECT);
    std::unique_ptr<ZProjection> hammer = ZProjection::make(ZProjection::HAMMER);
    const QRectF whole(0, 0, 1, 1);
    const ZProjectionFromProjection r(equirect.get(), Wm5::Quaternion<double>(1, 0, 0, 0), hammer.get(), whole, whole);
    // A Hammer map is an ellipse, so the corner of its rectangle shows no direction, while the
    // centre checked afterwards does.
    double x = 0.0, y = 0.0;
    r.map(x, y);
    EXPECT_EQ(x, -1.0);
    EXPECT_EQ(y, -1.0);
    x = 0.5;
    y = 0.5;
    r.map(x, y);
    EXPECT_NEAR(x, 0.5, 1e-12);
    EXPECT_NEAR(y, 0.5, 1e-12);
}

} // namespace
