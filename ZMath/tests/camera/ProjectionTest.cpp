/*
 * Exercises the projection family through its common interface: creation by type id, indexed
 * parameters, bounds, plane size, and the mappings between directions (theta as longitude, phi as
 * latitude, in radians) and a plane whose visible part runs from 0 to 1 on both axes. Tables of
 * expected values pin single points, and a grid test then checks that mapping to the plane and
 * back returns the same direction. Changing a parameter has to refresh the members derived from
 * it, so many tests compare mapped points or bounds and not only the parameter list. Twist, which
 * mixes two other projections, gets its own tests because setting its type parameters rewrites
 * further parameters.
 */
#include "camera/ZProjection.h"
#include "camera/ZProjectionAzimuthal.h"
#include "camera/ZProjectionCylindrical.h"
#include "camera/ZProjectionTwist.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using ZProjectionConstants::LIMIT;
using ZProjectionConstants::TAN_L;
using ZProjectionConstants::F_MAX;

const double PI = M_PI;
// The sentinel that planeToSphere puts in both outputs when the plane point shows no direction,
// such as a corner outside a fisheye circle.
const double OUT = ZProjection::OUT_ZONE;

// Applies the values in index order and leaves the remaining parameters at their defaults. For a
// Twist the order matters: the types at indices 1 and 2 must be set before the sub-projection
// values from index 3 on, because a new type overwrites those with its defaults.
std::unique_ptr<ZProjection> makeWith(int id, std::vector<double> params = {})
{
    std::unique_ptr<ZProjection> p = ZProjection::make(id);
    for (size_t i = 0; i < params.size(); ++i)
        p->setParameters(int(i), params[i]);
    return p;
}

// Unit vector for a longitude and latitude. Forward (0, 0) gives (0, 0, 1), theta = pi/2 gives (0,
// 1, 0), and the zenith gives (-1, 0, 0), so up is the negative first axis.
void direction(double theta, double phi, double v[3])
{
    v[0] = -std::sin(phi);
    v[1] = std::sin(theta) * std::cos(phi);
    v[2] = std::cos(theta) * std::cos(phi);
}

// Length of the chord between two directions, from 0 up to 2 for opposite ones. Comparing vectors
// instead of angles keeps theta = pi and theta = -pi equal and ignores the longitude at a pole,
// where it has no meaning.
double directionDistance(double t1, double p1, double t2, double p2)
{
    double a[3], b[3];
    direction(t1, p1, a);
    direction(t2, p2, b);
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1])
                     + (a[2] - b[2]) * (a[2] - b[2]));
}

// ---------------------------------------------------------------------------------------------
// The type table: ids, parameter defaults, bounds, plane sizes and capabilities.

struct TypeRow {
    // The id has to come back unchanged from typeId, for a new object as well as for its clone.
    int id;
    // The defaults expected after creation, not values to be set.
    std::vector<double> params;
    double lonMin, lonMax, latMin, latMax;
    double width, height;
    // Expected answers of wrapsHorizontally, coversFullSphere, keepsVerticals and diskDomain, in
    // that order.
    bool wraps, full, verticals, disk;
};

TEST(ProjectionTypes, DefaultsBoundsSizesAndCapabilities)
{
    const double s2 = std::sqrt(2.0);
    const double paniniTheta = 130.0 * PI / 180.0;
    // The Panini scale (d + 1) / (d + cos theta) at d = 1. It is about 5.599 at 130 degrees, which
    // makes the default plane about 8.578 wide and 24.014 high.
    const double paniniS = 2.0 / (1.0 + std::cos(paniniTheta));
    const double paniniMaxY = paniniS * std::tan(1.1344640137963142);
    // Parameters are compared exactly, so a default stored as a float appears with its float
    // digits: 0.10000000149011612 is 0.1f widened to double. The Twist row has the plane size of
    // its first sub-projection, an Equirect, because the default mix is 0; it does not cover the
    // full sphere, as the Cylindrical in second place ends at LIMIT.
    const std::vector<TypeRow> rows = {
        {0, {}, -PI, PI, -PI / 2, PI / 2, 2 * PI, PI, true, true, true, false},
        {1, {}, -PI, PI, -LIMIT, LIMIT, 2 * PI, 2 * TAN_L, true, false, true, false},
        {2, {0}, -LIMIT, LIMIT, -LIMIT, LIMIT, 2 * TAN_L, 2 * TAN_L, false, false, true, false},
        {3, {}, -PI, PI, -LIMIT, LIMIT, 2 * PI, 2 * F_MAX, true, false, true, false},
        {4, {1, 0, 0, 1.1344640137963142}, -paniniTheta, paniniTheta, -std::atan(paniniMaxY),
         std::atan(paniniMaxY), 2 * paniniS * std::sin(paniniTheta), 2 * paniniMaxY, false, false,
         true, false},
        {5, {}, -PI, PI, -PI / 2, PI / 2, 4 * s2, 2 * s2, false, false, false, true},
        {6, {}, -PI, PI, -PI / 2, PI / 2, PI, PI, false, true, false, true},
        {7, {}, -PI / 2, PI / 2, -PI / 2, PI / 2, PI, PI, false, false, false, true},
        {8, {1, 0.10000000149011612}, -PI, PI, -PI / 2, PI / 2, 2 * PI, 2 * PI, false, false, false,
         false},
        {9, {1}, -PI, PI, -PI / 2, PI / 2, PI, PI, false, false, false, false},
        {10, {0.5}, -PI, PI, -PI / 2, PI / 2, 2 * PI, 2 * PI, false, false, false, false},
        {65535, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, -PI, PI, -PI / 2, PI / 2, 2 * PI, PI, true,
         false, false, false},
    };
    for (const TypeRow &row : rows) {
        SCOPED_TRACE("type " + std::to_string(row.id));
        std::unique_ptr<ZProjection> slot;
        // The slot is empty here, so this also covers create with no previous object to keep.
        ZProjection::create(slot, row.id);
        ASSERT_TRUE(slot);
        EXPECT_EQ(slot->typeId(), row.id);
        EXPECT_EQ(slot->paramCount(), int(row.params.size()));
        // The static count is asked by id alone and has to agree with the object's own count.
        EXPECT_EQ(ZProjection::paramCountOf(row.id), int(row.params.size()));
        EXPECT_EQ(slot->parameters(), row.params);
        double lonMin, lonMax, latMin, latMax;
        slot->bounds(lonMin, lonMax, latMin, latMax);
        EXPECT_NEAR(lonMin, row.lonMin, 1e-12);
        EXPECT_NEAR(lonMax, row.lonMax, 1e-12);
        EXPECT_NEAR(latMin, row.latMin, 1e-12);
        EXPECT_NEAR(latMax, row.latMax, 1e-12);
        double w, h;
        slot->planeSize(w, h);
        EXPECT_NEAR(w, row.width, 1e-12);
        EXPECT_NEAR(h, row.height, 1e-12);
        EXPECT_EQ(slot->wrapsHorizontally(), row.wraps);
        EXPECT_EQ(slot->coversFullSphere(), row.full);
        EXPECT_EQ(slot->keepsVerticals(), row.verticals);
        EXPECT_EQ(slot->diskDomain(), row.disk);
        // Copies keep everything, the disk domain included.
        std::unique_ptr<ZProjection> copy = slot->clone();
        EXPECT_EQ(copy->typeId(), row.id);
        EXPECT_EQ(copy->parameters(), row.params);
        EXPECT_EQ(copy->diskDomain(), row.disk);
    }
}

// ---------------------------------------------------------------------------------------------
// Factory, parameters, assignment.

TEST(ProjectionFactory, CreateKeepsTheSameTypeAndReplacesOthers)
{
    std::unique_ptr<ZProjection> slot;
    ZProjection::create(slot, ZProjection::PANINI);
    // An off-default mark: a Panini that was rebuilt instead of kept would read 1 again.
    slot->setParameters(0, 0.5);
    ZProjection *kept = slot.get();
    ZProjection::create(slot, ZProjection::PANINI);
    EXPECT_EQ(slot.get(), kept);
    EXPECT_EQ(slot->parameter(0), 0.5);

    ZProjection::create(slot, ZProjection::STEREOGRAPHIC);
    EXPECT_EQ(slot->typeId(), ZProjection::STEREOGRAPHIC);
    // The default is the float 0.1 widened to double, so a comparison with the double 0.1 would
    // fail.
    EXPECT_EQ(slot->parameter(1), double(0.1f));

    // Unknown ids give an Equirect, which reports id 0.
    for (int id : {11, -1, 65534, 100000}) {
        ZProjection::create(slot, id);
        EXPECT_EQ(slot->typeId(), 0) << id;
    }
}

TEST(ProjectionFactory, ParameterIndicesOutsideTheListAreIgnored)
{
    for (int id : {0, 2, 4, 8, 9, 10, 65535}) {
        SCOPED_TRACE(id);
        std::unique_ptr<ZProjection> p = ZProjection::make(id);
        const std::vector<double> before = p->parameters();
        double x0, y0;
        // Mapping a point before and after the ignored writes also catches a write that leaves the
        // list alone but disturbs a derived member.
        p->sphereToPlane(x0, y0, 0.3, 0.2);
        // The count is the first index past the end, and -1 lies just before the start. For an
        // Equirect, which has no parameters, the first of these is index 0.
        p->setParameters(p->paramCount(), 0.7);
        p->setParameters(-1, 0.7);
        EXPECT_EQ(p->parameters(), before);
        // Reading outside the list gives 0.0 and not an error, so callers cannot tell a missing
        // parameter from one that is zero.
        EXPECT_EQ(p->parameter(p->paramCount()), 0.0);
        EXPECT_EQ(p->parameter(-1), 0.0);
        double x1, y1;
        p->sphereToPlane(x1, y1, 0.3, 0.2);
        EXPECT_EQ(x0, x1);
        EXPECT_EQ(y0, y1);
    }
}

TEST(ProjectionFactory, AssignCopiesParametersAndDerivedMembers)
{
    // Same type: the object stays and takes the source's extent.
    std::unique_ptr<ZProjection> target = makeWith(8, {1, 0.1});
    ZProjection *kept = target.get();
    const std::unique_ptr<ZProjection> source = makeWith(8, {1, 0.2});
    // The target was built with another parameter 1, so if only the parameters were copied it
    // would go on scaling points by its old extent.
    ZProjection::assign(target, *source);
    EXPECT_EQ(target.get(), kept);
    for (double theta : {-2.0, 0.0, 0.7}) {
        double xs, ys, xt, yt;
        source->sphereToPlane(xs, ys, theta, -0.4);
        target->sphereToPlane(xt, yt, theta, -0.4);
        // Equality can be exact, since both objects run the same arithmetic on the same members.
        EXPECT_EQ(xs, xt);
        EXPECT_EQ(ys, yt);
    }
    EXPECT_EQ(static_cast<Stereographic &>(*target).extent(),
              static_cast<const Stereographic &>(*source).extent());

    // Every type onto an Equirect slot, with parameters off their defaults.
    const std::vector<std::pair<int, std::vector<double>>> sources = {
        {4, {0.7, 0.1, -0.2, 1.0}}, {9, {0.6}}, {10, {0.3}},
        {65535, {0.4, 4, 8, 0.5, 0.1, 0.1, 0.9, 0, 0.3}}};
    // Here the slot holds a different type, so assign has to replace the object. The Twist gets
    // nine of its eleven values: mix 0.4, a Panini with four parameters and a Stereographic with
    // two; the last two stay as they are.
    for (const auto &s : sources) {
        SCOPED_TRACE(s.first);
        std::unique_ptr<ZProjection> src = makeWith(s.first, s.second);
        std::unique_ptr<ZProjection> dst;
        ZProjection::create(dst, 0);
        ZProjection::assign(dst, *src);
        EXPECT_EQ(dst->typeId(), s.first);
        EXPECT_EQ(dst->parameters(), src->parameters());
        double a[4], b[4];
        src->bounds(a[0], a[1], a[2], a[3]);
        dst->bounds(b[0], b[1], b[2], b[3]);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(a[i], b[i]);
        for (double x : {0.2, 0.5, 0.8}) {
            double t1, p1, t2, p2;
            src->planeToSphere(t1, p1, x, 0.4);
            dst->planeToSphere(t2, p2, x, 0.4);
            EXPECT_EQ(t1, t2);
            EXPECT_EQ(p1, p2);
        }
        // The copy is deep: changing the source afterwards leaves the target as it was.
        const std::vector<double> copied = dst->parameters();
        src->setParameters(src->paramCount() - 1, 0.05);
        EXPECT_EQ(dst->parameters(), copied);
    }
}

TEST(ProjectionFactory, ClampBoundsIntersectsRanges)
{
    // A Planar is bounded by LIMIT on both axes, which is narrower than the first range on all
    // four sides.
    Planar p;
    double lonMin = -3, lonMax = 3, latMin = -2, latMax = 2;
    p.clampBounds(lonMin, lonMax, latMin, latMax);
    EXPECT_EQ(lonMin, -LIMIT);
    EXPECT_EQ(lonMax, LIMIT);
    EXPECT_EQ(latMin, -LIMIT);
    EXPECT_EQ(latMax, LIMIT);
    // A range already inside the bounds comes back untouched: clampBounds narrows its arguments in
    // place and never widens them.
    lonMin = -0.5, lonMax = 0.25, latMin = -0.1, latMax = 1.0;
    p.clampBounds(lonMin, lonMax, latMin, latMax);
    EXPECT_EQ(lonMin, -0.5);
    EXPECT_EQ(lonMax, 0.25);
    EXPECT_EQ(latMin, -0.1);
    EXPECT_EQ(latMax, 1.0);
}

// ---------------------------------------------------------------------------------------------
// The formulas at their telling points.

// What a case looks at: the two mappings (inputs in0, in1), or a pair of values that needs
// no input: plane size (width, height), longitude and latitude bounds (min, max), the derived
// members (Stereographic extent and 0, Azimutal distance and scale).
enum Direction { ToPlane, ToSphere, Size, LonBounds, LatBounds, Derived };

struct FormulaCase {
    const char *name;
    // A factory and not a finished object, because the table is a vector built from an initializer
    // list, which copies its elements, and a unique_ptr cannot be copied.
    std::function<std::unique_ptr<ZProjection>()> make;
    Direction direction;
    double in0, in1;   // (theta, phi) or (x, y)
    double out0, out1; // (x, y) or (theta, phi)
    // Zero demands an exact match. A negative value means that only out0 is checked.
    double tolerance;
};

TEST(ProjectionFormulas, CaseTable)
{
    // The inner lambda captures id and params by value, since it runs only after this call has
    // returned.
    const auto type = [](int id, std::vector<double> params = {}) {
        return [id, params] { return makeWith(id, params); };
    };
    // A Twist of a 360-degree fisheye with its mirror image: at this plane point the two give
    // longitudes 3.1 and -3.1.
    const auto seamTwist = [] {
        // Both sub-projections are fisheyes. Index 3 sets the first one's parameter to 2, the
        // zeros fill its unused places 4 to 6, and index 7 gives the second one -2, which mirrors
        // it.
        return makeWith(65535, {0.5, 9, 9, 2, 0, 0, 0, -2});
    };
    // On a 360-degree fisheye the rim, 0.5 from the centre, is pi, so an offset of 3.1 / (2 pi),
    // about 0.4934, is 3.1 radians. A plain mean of 3.1 and -3.1 would be 0, straight ahead. Taken
    // the short way round, -3.1 counts as 3.183 and the mean is pi, which the table expects as
    // -pi.
    const double seamX = 0.5 + 3.1 / (2.0 * PI);
    // For the orthographic row: longitude 2.0 is clamped to pi/2, which leaves cos(0.3) for the
    // horizontal offset and sin(0.3) for the vertical one.
    const double c03 = std::cos(0.3), s03 = std::sin(0.3);

    // Plane y grows downwards, so latitude pi/2 is at y = 0. Equirect takes off a single turn: 3
    // pi / 2 gives 1.25 and then 0.25, but 4 pi gives 2.5 and then 1.5, still outside the plane.
    // The Azimutal rows carry float rounding of the field angle, hence a scale of 1.0000000437
    // instead of 1. Their distances fit 4 p0 - 1 held between 0 and 1: 0.25 gives 0, 0.4 gives 0.6
    // and 0.5 gives 1.
    const std::vector<FormulaCase> cases = {
        {"equirect wraps 3pi/2 once", type(0), ToPlane, 1.5 * PI, 0.0, 0.25, 0.5, 1e-15},
        {"equirect wraps 4pi once", type(0), ToPlane, 4 * PI, 0.0, 1.5, 0.5, 1e-15},
        {"equirect wraps -3pi/2 once", type(0), ToPlane, -1.5 * PI, 0.0, 0.75, 0.5, 1e-15},
        {"equirect clamps latitude", type(0), ToPlane, 0.0, 2.0, 0.5, 0.0, 0.0},
        {"equirect centre", type(0), ToSphere, 0.5, 0.5, 0.0, 0.0, 0.0},
        {"equirect corner", type(0), ToSphere, 0.0, 0.0, -PI, PI / 2, 0.0},
        {"cylindrical clamps the pole", type(1), ToPlane, 0.0, PI / 2, 0.5, 0.0, 1e-15},
        {"cylindrical top edge", type(1), ToSphere, 0.5, 0.0, 0.0, LIMIT, 1e-15},
        {"cylindrical wraps", type(1), ToPlane, -1.5 * PI, 0.0, 0.75, 0.5, 1e-15},
        {"planar clamps longitude", type(2), ToPlane, PI / 2, 0.0, 1.0, 0.5, 1e-15},
        {"planar squeezed", type(2, {0.5}), ToPlane, PI / 2, 0.0, 0.75, 0.5, 1e-15},
        {"planar squeezed inverse", type(2, {0.5}), ToSphere, 0.75, 0.5, LIMIT, 0.0, 1e-15},
        {"mercator clamps, not wraps", type(3), ToPlane, -4.0, 0.0, 0.0, 0.5, 1e-15},
        {"mercator top edge", type(3), ToSphere, 0.5, 0.0, 0.0, LIMIT, 1e-14},
        {"panini centre column", type(4), ToSphere, 0.5, 0.3, 0.0, 0.0, -1},
        {"panini top of centre", type(4), ToSphere, 0.5, 0.0, 0.0, 1.48771, 1e-5},
        {"panini clamps to the edge", type(4), ToPlane, 3.0, 0.0, 1.0, 0.5, 1e-14},
        {"hammer top point exact", type(5), ToSphere, 0.5, 0.0, 0.0, PI / 2, 0.0},
        {"hammer bottom point exact", type(5), ToSphere, 0.5, 1.0, 0.0, -PI / 2, 0.0},
        {"hammer outside the ellipse", type(5), ToSphere, 0.0, 0.0, OUT, OUT, 0.0},
        {"hammer right rim", type(5), ToPlane, PI, 0.0, 1.0, 0.5, 1e-15},
        {"hammer centre", type(5), ToSphere, 0.5, 0.5, 0.0, 0.0, 1e-15},
        {"mirror ball forward is the centre", type(6), ToPlane, 0.0, 0.0, 0.5, 0.5, 1e-15},
        {"mirror ball behind is the rim", type(6), ToPlane, PI, 0.0, 1.0, 0.5, 1e-15},
        {"mirror ball outside the disk", type(6), ToSphere, 1.0, 1.0, OUT, OUT, 0.0},
        {"orthographic clamps longitude", type(7), ToPlane, 2.0, 0.3, 0.5 + 0.5 * c03,
         0.5 - 0.5 * s03, 1e-15},
        {"orthographic top point", type(7), ToSphere, 0.5, 0.0, 0.0, PI / 2, 0.0},
        {"orthographic outside the disk", type(7), ToSphere, 0.95, 0.95, OUT, OUT, 0.0},
        {"little planet centre is the south pole", type(8), ToSphere, 0.5, 0.5, 0.0, -PI / 2, 0.0},
        {"stereographic centre", type(8, {0}), ToSphere, 0.5, 0.5, 0.0, 0.0, 0.0},
        {"little planet opposite direction", type(8), ToPlane, 0.0, PI / 2, 0.0, 0.0, 0.0},
        {"stereographic opposite direction", type(8, {0}), ToPlane, PI, 0.0, 0.0, 0.0, 0.0},
        {"stereographic forward", type(8, {0}), ToPlane, 0.0, 0.0, 0.5, 0.5, 0.0},
        {"fisheye rim at 90 degrees", type(9), ToPlane, PI / 2, 0.0, 1.0, 0.5, 1e-15},
        {"fisheye outside the circle", type(9), ToSphere, 0.0, 0.0, OUT, OUT, 0.0},
        {"fisheye 45 degrees above", type(9), ToSphere, 0.5, 0.25, 0.0, PI / 4, 1e-15},
        {"azimutal centre", type(10), ToSphere, 0.5, 0.5, 0.0, 0.0, 0.0},
        {"rectilinear azimutal edge at 45 degrees", type(10, {0.25}), ToSphere, 1.0, 0.5,
         double(float(PI / 4)), 0.0, 1e-15},
        {"panini default plane size", type(4), Size, 0, 0, 8.578, 24.014, 1e-3},
        {"panini default longitude bounds", type(4), LonBounds, 0, 0, -2.2689, 2.2689, 1e-4},
        {"panini default latitude bounds", type(4), LatBounds, 0, 0, -85.239 * PI / 180,
         85.239 * PI / 180, 1e-5},
        {"stereographic default extent", type(8), Derived, 0, 0, 12.627502838, 0, 1e-9},
        {"stereographic extent of p1 0.5", type(8, {1, 0.5}), Derived, 0, 0, 2, 0, 1e-15},
        {"azimutal default", type(10), Derived, 0, 0, 1, 2.0000000874, 1e-10},
        {"azimutal p0 0.25", type(10, {0.25}), Derived, 0, 0, 0, 1.0000000437, 1e-10},
        {"azimutal p0 0.4", type(10, {0.4}), Derived, 0, 0, 0.6, 0, -1},
        {"azimutal clamps p0 2", type(10, {2}), Derived, 0, 0, 1, 0, -1},
        {"fisheye p0 0.5 longitude bounds", type(9, {0.5}), LonBounds, 0, 0, -PI / 4, PI / 4, 0},
        {"fisheye p0 0.5 latitude bounds", type(9, {0.5}), LatBounds, 0, 0, -PI / 4, PI / 4, 0},
        {"fisheye p0 0.5 plane size", type(9, {0.5}), Size, 0, 0, PI / 2, PI / 2, 0},
        {"fisheye p0 2 longitude bounds", type(9, {2}), LonBounds, 0, 0, -PI, PI, 0},
        {"fisheye p0 2 latitude bounds", type(9, {2}), LatBounds, 0, 0, -PI / 2, PI / 2, 0},
        {"twist mixes across the seam", seamTwist, ToSphere, seamX, 0.5, -PI, 0.0, 1e-12},
        {"twist keeps a point only the second shows", type(65535, {0.3, 6, 0}), ToSphere, 0.02,
         0.02, 2 * PI * 0.02 - PI, PI / 2 - PI * 0.02, 1e-15},
    };
    for (const FormulaCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh projection, so no parameter carries over from the row before.
        const std::unique_ptr<ZProjection> p = c.make();
        double a, b;
        double lonMin, lonMax, latMin, latMax;
        p->bounds(lonMin, lonMax, latMin, latMax);
        // Every branch fills both a and b, so the comparison below is the same for the six kinds
        // of case.
        switch (c.direction) {
        case ToPlane: p->sphereToPlane(a, b, c.in0, c.in1); break;
        case ToSphere: p->planeToSphere(a, b, c.in0, c.in1); break;
        case Size: p->planeSize(a, b); break;
        case LonBounds: a = lonMin, b = lonMax; break;
        case LatBounds: a = latMin, b = latMax; break;
        case Derived:
            // The derived members exist only on the concrete classes. The type id is checked
            // before each cast because a static_cast to the wrong class would be undefined
            // behaviour.
            if (p->typeId() == ZProjection::STEREOGRAPHIC) {
                a = static_cast<const Stereographic &>(*p).extent();
                b = 0.0;
            } else {
                ASSERT_EQ(p->typeId(), ZProjection::AZIMUTAL);
                a = static_cast<const Azimutal &>(*p).distance();
                b = static_cast<const Azimutal &>(*p).scale();
            }
            break;
        }
        // In these rows out1 is a filler that must not be compared: the latitude of the Panini
        // point at y = 0.3, for one, is not 0.
        if (c.tolerance < 0) {
            // Only the first output is pinned.
            EXPECT_NEAR(a, c.out0, 1e-15);
            continue;
        }
        EXPECT_NEAR(a, c.out0, c.tolerance);
        EXPECT_NEAR(b, c.out1, c.tolerance);
    }
}

TEST(ProjectionFormulas, PitchRotationsAreQuarterTurns)
{
    for (double theta = -3.0; theta <= 3.0; theta += 0.37) {
        for (double phi = -1.4; phi <= 1.4; phi += 0.31) {
            double t = theta, p = phi;
            // Works in place on both angles, so theta and phi are kept aside for the comparisons.
            PitchRotation90(t, p);
            // (d1, d2, d3) -> (-d3, d2, d1)
            double d[3], r[3];
            direction(theta, phi, d);
            direction(t, p, r);
            // The turn sends forward (0, 0, 1) to the zenith (-1, 0, 0) and leaves the sideways
            // axis alone.
            EXPECT_NEAR(r[0], -d[2], 1e-12);
            EXPECT_NEAR(r[1], d[1], 1e-12);
            EXPECT_NEAR(r[2], d[0], 1e-12);
            PitchRotation90Inverse(t, p);
            // Angles can be compared directly here because the loops stay short of the poles and
            // of theta = pi, where one direction has several pairs of angles.
            EXPECT_NEAR(t, theta, 1e-9);
            EXPECT_NEAR(p, phi, 1e-9);
        }
    }
    // A direction in the vertical plane ahead, (-sin 0.5, 0, cos 0.5), turns to (-cos 0.5, 0, -sin
    // 0.5), which lies right on the seam. The result must be +pi; a negative zero in the sideways
    // component would flip it to -pi under atan2.
    double t = 0.0, p = 0.5;
    PitchRotation90(t, p);
    EXPECT_EQ(t, PI);
}

TEST(ProjectionFormulas, PaniniInverseUndoesTheSqueeze)
{
    // Negative and positive squeezes above and below the horizon.
    const std::unique_ptr<ZProjection> p = makeWith(4, {1.0, -0.4, 0.3, 1.1344640137963142});
    // These longitudes stay inside the default bound of about 2.2689. Beyond it sphereToPlane
    // clamps to the edge, and a clamped point cannot be mapped back.
    for (double theta : {-1.9, -0.6, 0.0, 0.4, 2.0}) {
        for (double phi : {-1.2, -0.3, 0.2, 0.9, 1.3}) {
            double x, y, t, f;
            p->sphereToPlane(x, y, theta, phi);
            p->planeToSphere(t, f, x, y);
            EXPECT_NEAR(t, theta, 1e-12) << theta << " " << phi;
            EXPECT_NEAR(f, phi, 1e-12) << theta << " " << phi;
        }
    }
}

TEST(ProjectionFormulas, PaniniBoundsFollowDistanceAndCornerLatitude)
{
    Panini p;
    double bounds0[4], bounds[4];
    p.bounds(bounds0[0], bounds0[1], bounds0[2], bounds0[3]);
    // Squeezes leave the bounds alone.
    p.setParameters(1, 0.5);
    p.setParameters(2, 0.5);
    p.bounds(bounds[0], bounds[1], bounds[2], bounds[3]);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(bounds[i], bounds0[i]);

    // Lowering parameter 3 from its default to 0.9 lowers the top edge of the plane, so the
    // latitude bound must shrink.
    p.setParameters(3, 0.9);
    p.bounds(bounds[0], bounds[1], bounds[2], bounds[3]);
    EXPECT_LT(bounds[3], bounds0[3]);
    const Panini::Extent e = Panini::extent(1.0, 0.9);
    EXPECT_DOUBLE_EQ(bounds[1], e.maxTheta);
    EXPECT_DOUBLE_EQ(bounds[3], std::atan(e.maxY));

    // A distance that pushes d sin(p3) past 1 still gives finite bounds.
    p.setParameters(0, 3.0);
    p.bounds(bounds[0], bounds[1], bounds[2], bounds[3]);
    // With d = 3, d sin(0.9) is about 2.35, outside the domain of asin. The bound is then
    // acos(-1/3), about 1.911 radians, where the Panini x reaches its maximum; past that longitude
    // it would turn back and two directions would share one point.
    EXPECT_DOUBLE_EQ(bounds[1], std::acos(-1.0 / 3.0));
    EXPECT_TRUE(std::isfinite(bounds[3]));
    double x, y;
    p.sphereToPlane(x, y, 0.5, 0.5);
    EXPECT_TRUE(std::isfinite(x) && std::isfinite(y));
}

TEST(ProjectionFormulas, DerivedMembersFollowTheirParameters)
{
    Stereographic s;
    const double extent = s.extent();
    s.setParameters(0, 0.0); // the switch leaves the extent alone
    EXPECT_EQ(s.extent(), extent);

    // Azimutal clamps what it stores; its plane's right edge shows the direction f = p0 pi
    // away from the centre.
    const double sets[][2] = {{0.5, 0.5}, {0.25, 0.25}, {0.4, 0.4}, {2.0, 0.95}, {-1.0, 0.05}};
    // The first column is the value given and the second the value stored, so 2.0 becomes 0.95 and
    // -1.0 becomes 0.05.
    for (const auto &row : sets) {
        SCOPED_TRACE(row[0]);
        Azimutal a;
        a.setParameters(0, row[0]);
        EXPECT_EQ(a.parameter(0), row[1]);
        double theta, phi;
        a.planeToSphere(theta, phi, 1.0, 0.5);
        // The field angle is rounded to float, so the expected value is rounded the same way. For
        // p0 = 0.25 the rounding alone is about 2e-8, more than the tolerance.
        EXPECT_NEAR(theta, float(row[1] * PI), 1e-9);
    }
    Azimutal a;
    // Azimutal has a single parameter, so index 1 is out of range and must change neither the list
    // nor the distance.
    a.setParameters(1, 0.3);
    EXPECT_EQ(a.parameters(), std::vector<double>{0.5});
    EXPECT_EQ(a.distance(), 1.0);

    // A NaN keeps the previous field and its derived members.
    a.setParameters(0, 0.4);
    const double scale = a.scale();
    const double distance = a.distance();
    // NaN compares false with both limits, so it needs handling of its own besides the clamp. A
    // NaN that got into the scale would spoil every later mapping.
    a.setParameters(0, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(a.parameter(0), 0.4);
    EXPECT_EQ(a.scale(), scale);
    EXPECT_EQ(a.distance(), distance);
}

// ---------------------------------------------------------------------------------------------
// Round trips on a grid inside each projection's bounds.

struct RoundTripCase {
    const char *name;
    int id;
    std::vector<double> params;
    // Largest angle from the forward direction that the plane shows; 0 for no limit.
    double maxAngle;
    // Upper limit for the chord between the start direction and the one that comes back, taken
    // over the whole grid.
    double tolerance;
};

TEST(ProjectionRoundTrip, PlaneToSphereUndoesSphereToPlane)
{
    // The looser limits belong to inverses that lose digits. Near the orthographic rim a tiny step
    // on the plane is a large turn of the direction, so a rounding error of 1e-16 can grow to
    // about 1e-8. Types whose bounds form a rectangle but whose plane shows only a circle also
    // need a maxAngle.
    const std::vector<RoundTripCase> cases = {
        {"equirect", 0, {}, 0, 1e-14},
        {"cylindrical", 1, {}, 0, 1e-14},
        {"planar", 2, {}, 0, 1e-14},
        {"planar squeezed", 2, {0.3}, 0, 1e-14},
        {"mercator", 3, {}, 0, 1e-13},
        {"panini", 4, {1, 0, 0, 1.1344640137963142}, 0, 1e-12},
        {"panini squeezed", 4, {0.6, 0.3, -0.2, 1.0}, 0, 1e-12},
        {"panini rectilinear", 4, {0, 0, 0, 1.0}, 0, 1e-12},
        {"hammer", 5, {}, 0, 1e-9},
        {"mirror ball", 6, {}, 0, 1e-9},
        {"orthographic", 7, {}, 0, 1e-7},
        {"little planet", 8, {1, 0.1}, 0, 1e-9},
        {"stereographic", 8, {0, 0.2}, 0, 1e-9},
        {"fisheye 180", 9, {1}, PI / 2, 1e-9},
        {"fisheye 120", 9, {2.0 / 3.0}, PI / 3, 1e-9},
        {"fisheye 360", 9, {2}, PI, 1e-7},
        {"azimutal stereographic", 10, {0.5}, 0, 1e-9},
        {"azimutal between", 10, {0.4}, PI * 0.55, 1e-9},
        {"azimutal rectilinear", 10, {0.2}, PI * 0.45, 1e-9},
        {"twist at its second", 65535, {1, 0, 8}, 0, 1e-9},
        {"twist at its first", 65535, {0, 6, 0}, 0, 1e-9},
    };
    const int n = 40;
    for (const RoundTripCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<ZProjection> p = makeWith(c.id, c.params);
        double lonMin, lonMax, latMin, latMax;
        p->bounds(lonMin, lonMax, latMin, latMax);
        double worst = 0.0;
        int checked = 0;
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                // Samples cell centres, so the grid never touches the bounds themselves: with n =
                // 40 the first longitude is 1/80 of the range inside. That keeps it off the poles
                // and the seam.
                const double theta = lonMin + (i + 0.5) / n * (lonMax - lonMin);
                const double phi = latMin + (j + 0.5) / n * (latMax - latMin);
                if (c.maxAngle > 0) {
                    // The third component of the unit vector is cos(theta) cos(phi), which is the
                    // cosine of the angle to the forward direction.
                    const double angle = std::acos(std::cos(theta) * std::cos(phi));
                    // The two percent margin keeps samples off the rim, where rounding could push
                    // the plane point outside the circle. A 180-degree fisheye is tested up to
                    // 88.2 degrees.
                    if (angle > 0.98 * c.maxAngle)
                        continue;
                }
                double x, y, t, f;
                p->sphereToPlane(x, y, theta, phi);
                p->planeToSphere(t, f, x, y);
                // The sentinel is no angle, so a distance computed from it would be meaningless;
                // the test stops here and names the direction instead.
                ASSERT_NE(t, ZProjection::OUT_ZONE) << theta << " " << phi;
                worst = std::max(worst, directionDistance(t, f, theta, phi));
                ++checked;
            }
        }
        // At least a third of the 1600 samples must survive the angle filter, or the limit on the
        // worst error would say little.
        EXPECT_GT(checked, n * n / 3);
        EXPECT_LE(worst, c.tolerance);
    }
}

// ---------------------------------------------------------------------------------------------
// Twist.

TEST(ProjectionTwist, DefaultsAndMixes)
{
    // The parameter layout used in these tests: index 0 is the mix, 1 and 2 are the sub-projection
    // types, 3 to 6 belong to the first and 7 to 10 to the second.
    Twist twist;
    EXPECT_EQ(twist.parameter(0), 0.0);
    EXPECT_EQ(twist.parameter(1), 0.0);
    EXPECT_EQ(twist.parameter(2), 1.0);
    EXPECT_EQ(twist.first().typeId(), 0);
    EXPECT_EQ(twist.second().typeId(), 1);

    Equirect equirect;
    Cylindrical cylindrical;
    const double dirs[][2] = {{-3.0, 1.2}, {0.0, 0.0}, {1.1, -0.7}, {2.5, 1.5}};
    for (const auto &d : dirs) {
        double x, y, ex, ey;
        twist.sphereToPlane(x, y, d[0], d[1]);
        equirect.sphereToPlane(ex, ey, d[0], d[1]);
        // At mix 0 the result must equal the first sub-projection to the last bit, with no
        // rounding left over from the second. The same holds for the second at mix 1 below.
        EXPECT_EQ(x, ex);
        EXPECT_EQ(y, ey);
    }

    twist.setParameters(0, 1.0);
    for (const auto &d : dirs) {
        double x, y, cx, cy;
        twist.sphereToPlane(x, y, d[0], d[1]);
        cylindrical.sphereToPlane(cx, cy, d[0], d[1]);
        EXPECT_EQ(x, cx);
        EXPECT_EQ(y, cy);
    }
    double w, h;
    twist.planeSize(w, h);
    // The plane size follows the mix: at 1 it is the Cylindrical's height and no longer the
    // Equirect's pi.
    EXPECT_DOUBLE_EQ(h, 2 * TAN_L);

    // Two Equirects mixed half and half are an Equirect.
    twist.setParameters(0, 0.5);
    twist.setParameters(2, 0.0);
    for (const auto &d : dirs) {
        double x, y, ex, ey;
        twist.sphereToPlane(x, y, d[0], d[1]);
        equirect.sphereToPlane(ex, ey, d[0], d[1]);
        // Mixing two equal values still multiplies and adds, so a few units in the last place are
        // allowed here.
        EXPECT_DOUBLE_EQ(x, ex);
        EXPECT_DOUBLE_EQ(y, ey);
    }
    EXPECT_TRUE(twist.wrapsHorizontally());
    EXPECT_TRUE(twist.coversFullSphere());
    // False even with two Equirects, each of which does keep verticals.
    EXPECT_FALSE(twist.keepsVerticals());
}

TEST(ProjectionTwist, ReplacingASubProjectionCopiesItsDefaults)
{
    Twist twist;
    // Panini has four parameters, so its defaults 1, 0, 0 and 1.1344640137963142 fill indices 7 to
    // 10.
    twist.setParameters(2, 4.0);
    EXPECT_EQ(twist.second().typeId(), ZProjection::PANINI);
    EXPECT_EQ(twist.parameters(),
              (std::vector<double>{0, 0, 4, 0, 0, 0, 0, 1, 0, 0, 1.1344640137963142}));

    double before[4], after[4];
    twist.second().bounds(before[0], before[1], before[2], before[3]);
    // Index 10 is parameter 3 of the second sub-projection. The write has to reach that object and
    // refresh its bounds, not just the Twist's own list.
    twist.setParameters(10, 1.0);
    EXPECT_EQ(twist.second().parameter(3), 1.0);
    twist.second().bounds(after[0], after[1], after[2], after[3]);
    EXPECT_NE(after[3], before[3]);

    // The same type again keeps the sub-projection and its parameters.
    const ZProjection *kept = &twist.second();
    twist.setParameters(2, 4.9); // truncated toward zero
    EXPECT_EQ(&twist.second(), kept);
    EXPECT_EQ(twist.second().parameter(3), 1.0);
    // The list keeps the number as given; only the choice of type uses the truncated 4.
    EXPECT_EQ(twist.parameter(2), 4.9);

    // Ids outside the family, Twist itself included, give an Equirect.
    for (double id : {65535.0, 11.0, -3.0, 1e300, std::nan("")}) {
        // Converting 1e300 or NaN to int is undefined behaviour in C++, so the range must be
        // judged on the double before any cast. A Twist inside a Twist could not work with this
        // layout either: it has eleven parameters and a sub-projection has four places.
        twist.setParameters(1, id);
        EXPECT_EQ(twist.first().typeId(), 0) << id;
    }

    // The first's parameters go to indices 3 to 6.
    twist.setParameters(1, 8.0);
    EXPECT_EQ(twist.parameter(3), 1.0);
    EXPECT_EQ(twist.parameter(4), double(0.1f));
    // Index 4 is the first sub-projection's parameter 1, since its block starts at 3.
    twist.setParameters(4, 0.5);
    EXPECT_EQ(twist.first().parameter(1), 0.5);
}

TEST(ProjectionTwist, PlaneToSphereTakesWhicheverSubProjectionShowsThePoint)
{
    // Outside the first's disk but inside the second's plane, for every mix.
    for (double t : {0.0, 0.4, 1.0}) {
        const std::unique_ptr<ZProjection> p = makeWith(65535, {t, 6, 0});
        double theta, phi;
        // The point is about 0.636 from the centre and so outside the mirror ball's disk of radius
        // 0.5. The Equirect's direction, -0.9 pi and 0.45 pi, must come back unmixed, even at t =
        // 0 where the first alone would count.
        p->planeToSphere(theta, phi, 0.05, 0.05);
        EXPECT_DOUBLE_EQ(theta, 2 * PI * 0.05 - PI);
        EXPECT_DOUBLE_EQ(phi, PI / 2 - PI * 0.05);
    }
    // Neither shows it.
    const std::unique_ptr<ZProjection> p = makeWith(65535, {0.5, 6, 5});
    double theta, phi;
    p->planeToSphere(theta, phi, 0.02, 0.02);
    EXPECT_EQ(theta, OUT);
    EXPECT_EQ(phi, OUT);
    // Far extrapolated longitudes are brought together without turning one turn at a time.
    const std::unique_ptr<ZProjection> far = makeWith(65535, {0.5, 0, 1});
    // At x = 1e12 an Equirect longitude is about a trillion turns, so a loop taking off one turn
    // per step would not finish in reasonable time.
    far->planeToSphere(theta, phi, 1e12, 0.5);
    EXPECT_TRUE(std::isfinite(theta));
}

TEST(ProjectionShaders, LibraryFilesAreInTheResourceBundle)
{
    for (const char *path : {":/Shader/Shaders/warp_math.fsh", ":/Shader/Shaders/warp_projection.fsh"}) {
        // Paths that begin with a colon are read from Qt's compiled-in resources, so this fails
        // when the bundle is not linked into the test program.
        QFile f(QString::fromLatin1(path));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path;
        EXPECT_FALSE(f.readAll().isEmpty());
    }
}

} // namespace
