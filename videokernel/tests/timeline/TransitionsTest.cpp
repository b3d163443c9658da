/*
 * Checks the transition types of PanoVideoDef: their defaults, the independence of copies, filling
 * them from a panorama, and blending them with the preceding transition. interpolateAt overwrites
 * the transition it is called on with the blend between the previous state and its own values, so
 * tests that need two results from one transition copy it first. Expected values come from closed
 * forms such as half a yaw angle or a geometric mean. The last test runs the crop fit of
 * PanoAnimation itself to find where the projection changes and compares the windows on either
 * side.
 */
#include "timeline/PanoAnimation.h"
#include "project/PanoVideoDef.h"
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double Pi = 3.14159265358979323846;

using PVD = PanoVideoDef;

// Only the upper left 3 x 3 entries are read, so both matrices must be at least that large. A
// result of exactly 0.0 means a plain copy, while blended rotations are compared with a tolerance.
double maxDifference(const ZMatrix& a, const ZMatrix& b)
{
    double d = 0.0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            d = std::max(d, std::fabs(a.at(r, c) - b.at(r, c)));
    return d;
}

template <class T> T timed(qint64 start, qint64 end)
{
    T t;
    t.start = start;
    t.end = end;
    return t;
}

PVD::ColorSubTransition sub(qint64 start, qint64 end, float dT)
{
    PVD::ColorSubTransition s = timed<PVD::ColorSubTransition>(start, end);
    s.colors.resize(2);
    for (ColorTrf& c : s.colors) {
        // The colour keyframe resets a model whose lutMode is 0 before it reads dT, so a non-zero
        // mode is needed for the exposure to take part in the blend.
        c.lutMode = 1;
        c.dT = dT;
    }
    return s;
}

// The parts of a panorama definition the transitions are set from.
struct FakePano
{
    // setFromPano is called with this struct directly, so the member names have to match those it
    // reads.
    QVector<Camera> cameras;
    QVector<MaskPoint> maskPoints;
    // None of these bounds equals the crop's default of 0 or 1, so a value that was not copied
    // shows up.
    double xnMin = 0.1, xnMax = 0.9, ynMin = 0.2, ynMax = 0.8;
    std::unique_ptr<ZProjection> projectionObject;
};

// Direction of the centre of a crop window in its projection.
void centreDirection(const PVD::CropTransition& c, double& lon, double& lat)
{
    const auto projection = ZProjection::make(c.projectionType);
    // The parameters must be set before planeToSphere is called, since they shape the mapping. The
    // limit of 4 is the number of slots in params.
    for (int i = 0; i < std::min(projection->paramCount(), 4); ++i)
        projection->setParameters(i, c.params[i]);
    projection->planeToSphere(lon, lat, 0.5 * (c.xnMin + c.xnMax), 0.5 * (c.ynMin + c.ynMax));
}

} // namespace

TEST(Transitions, DefaultsAndColourLists)
{
    const PVD::ColorTransition colour;
    // A new colour transition already holds one sub-transition, but that one has no colour models.
    ASSERT_EQ(colour.transitions.size(), 1);
    EXPECT_TRUE(colour.transitions[0].colors.isEmpty());
    EXPECT_EQ(colour.eqmode, 0);
    EXPECT_EQ(colour.colorDtScaler, 1.0f);
    EXPECT_TRUE(colour.editable);
    const PVD::CropTransition crop;
    EXPECT_EQ(crop.xnMin, 0.0);
    EXPECT_EQ(crop.xnMax, 1.0);
    EXPECT_EQ(crop.ynMax, 1.0);
    EXPECT_EQ(crop.params[3], 0.0);
    EXPECT_EQ(crop.projectionType, 0);
    const PVD::OrientationTransition orientation;
    EXPECT_EQ(orientation.R.at(1, 1), 1.0);
    EXPECT_EQ(orientation.type, 0);

    PVD::ColorTransition c;
    // The span is taken from the list: start of the first entry, end of the last, here 0 to 120. A
    // list given this way is not editable; setting a single sub-transition replaces the list and
    // makes it editable again.
    c.setTransitions({sub(0, 40, 1), sub(40, 80, 2), sub(80, 120, 3)});
    EXPECT_EQ(c.start, 0);
    EXPECT_EQ(c.end, 120);
    EXPECT_FALSE(c.editable);
    c.setTransition(sub(500, 900, 1));
    EXPECT_EQ(c.transitions.size(), 1);
    EXPECT_EQ(c.start, 500);
    EXPECT_EQ(c.end, 900);
    EXPECT_TRUE(c.editable);
}

TEST(Transitions, CopiesNeverSeeAChange)
{
    PVD::ColorTransition a;
    a.setTransitions({sub(0, 40, 1), sub(40, 80, 2)});
    // Qt containers share their data until one copy is written to. The writes below go two
    // containers deep, into the sub-transition list and then its colour list, and neither level
    // may reach back into the original.
    PVD::ColorTransition b = a;
    b.transitions[1].colors[0].dT = 9.0f;
    b.transitions.append(sub(80, 90, 3));
    EXPECT_EQ(a.transitions.size(), 2);
    EXPECT_EQ(a.transitions[1].colors[0].dT, 2.0f);

    // The same must hold when only the inner list is copied out of the transition.
    QList<PVD::ColorSubTransition> list = a.transitions;
    list[0].colors[1].wbB = 3.0f;
    EXPECT_EQ(a.transitions[0].colors[1].wbB, 1.0f);

    PVD::MaskTransition m;
    m.setMaskPoints({{0, 1.0, 2.0, 0}});
    PVD::MaskTransition n = m;
    n.maskPoints[0].x = 5.0;
    EXPECT_EQ(m.maskPoints[0].x, 1.0);

    PVD::CameraTransition c;
    c.cameras.resize(1);
    PVD::CameraTransition d = c;
    d.cameras[0].f = 3.0;
    EXPECT_EQ(c.cameras[0].f, 0.0);
}

TEST(Transitions, SetFromPano)
{
    FakePano pano;
    PVD::HorizonTransition h;
    // Starting from a rotation other than the identity shows that a panorama without cameras
    // resets the horizon instead of leaving it.
    h.R = rotationFromYawPitchRoll(1.0, 0.0, 0.0);
    h.setFromPano(pano);
    ZMatrix identity(3, 3);
    identity.setIdentity();
    EXPECT_EQ(maxDifference(h.R, identity), 0.0);

    pano.cameras.resize(2);
    pano.cameras[0].rotation = rotationFromYawPitchRoll(0.3, 0.2, 0.0);
    pano.cameras[1].rotation = rotationFromYawPitchRoll(1.3, 0.2, 0.1);
    // With cameras present, the horizon is the first camera's rotation, copied exactly.
    h.setFromPano(pano);
    EXPECT_EQ(maxDifference(h.R, pano.cameras[0].rotation), 0.0);

    // Cameras relative to the first: stored rotation times the horizon gives the panorama's.
    PVD::CameraTransition cams;
    // Dividing the horizon out of each rotation leaves the first camera at the identity.
    // Multiplying by h.R on the right restores the second, so the order of the product matters.
    cams.setFromPano(pano);
    EXPECT_LT(maxDifference(cams.cameras[0].rotation, identity), 1e-15);
    EXPECT_LT(maxDifference(cams.cameras[1].rotation * h.R, pano.cameras[1].rotation), 1e-15);

    pano.maskPoints = {{1, 3.0, 4.0, 1}};
    PVD::MaskTransition mask;
    mask.setFromPano(pano);
    EXPECT_EQ(mask.maskPoints, pano.maskPoints);

    ZProjection::create(pano.projectionObject, ZProjection::STEREOGRAPHIC);   // two parameters
    const int n = pano.projectionObject->paramCount();
    ASSERT_EQ(n, 2);
    for (int i = 0; i < n; ++i)
        pano.projectionObject->setParameters(i, 0.25 * (i + 1));
    PVD::CropTransition crop;
    // The value 7 marks the slots. Stereographic has two parameters, so slots 0 and 1 are replaced
    // and slots 2 and 3 must still read 7.
    for (double& p : crop.params)
        p = 7.0;
    crop.setFromPano(pano);
    EXPECT_EQ(crop.projectionType, ZProjection::STEREOGRAPHIC);
    EXPECT_EQ(crop.xnMin, 0.1);
    EXPECT_EQ(crop.ynMax, 0.8);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(crop.params[i], i < n ? pano.projectionObject->parameter(i) : 7.0) << i;
}

TEST(Transitions, InterpolateAt)
{
    // Horizon: identity to a quarter turn about the vertical axis, halfway.
    PVD::HorizonTransition h0;
    auto h1 = timed<PVD::HorizonTransition>(0, 1000);
    h1.R = rotationFromYawPitchRoll(Pi / 2, 0.0, 0.0);
    // Frame 500 of 0 to 1000 is progress 0.5, so a turn of pi/2 from the identity becomes pi/4.
    h1.interpolateAt(500, h0);
    EXPECT_LT(maxDifference(h1.R, rotationFromYawPitchRoll(Pi / 4, 0.0, 0.0)), 1e-7);

    // Cameras: the previous state with fewer cameras leaves the payload alone.
    PVD::CameraTransition c0;
    c0.cameras.resize(2);
    auto c1 = timed<PVD::CameraTransition>(0, 100);
    c1.cameras.resize(2);
    c1.cameras[1].f = 10.0;
    c1.cameras[1].rotation = rotationFromYawPitchRoll(0.6, 0.0, 0.0);
    // Copied before c1 is overwritten, because the case with too few previous cameras below needs
    // the original values.
    PVD::CameraTransition c2 = c1;
    // Halfway, f goes from 0 to 5 on its way to 10 and the yaw from 0 to 0.3 on its way to 0.6.
    c1.interpolateAt(50, c0);
    EXPECT_EQ(c1.cameras[1].f, 5.0);
    EXPECT_LT(maxDifference(c1.cameras[1].rotation, rotationFromYawPitchRoll(0.3, 0.0, 0.0)), 1e-7);
    // A camera whose homography is the identity keeps its flag.
    PVD::CameraTransition c3 = c1;
    // CameraKeyframe::write clears hasH when H is the identity, so its result alone would lose
    // this flag. Camera 1, which never had it, must not gain it.
    c3.cameras[0].hasH = true;
    c3.interpolateAt(50, c0);
    EXPECT_TRUE(c3.cameras[0].hasH);
    EXPECT_FALSE(c3.cameras[1].hasH);
    // With one previous camera against two, nothing is blended and f stays at 10.
    c0.cameras.resize(1);
    c2.interpolateAt(50, c0);
    EXPECT_EQ(c2.cameras[1].f, 10.0);

    // Mask: one kind changed, so the points switch at the middle.
    PVD::MaskTransition m0;
    m0.maskPoints = {{0, 1.0, 1.0, 0}, {0, 2.0, 2.0, 0}};
    auto m1 = timed<PVD::MaskTransition>(0, 100);
    m1.maskPoints = {{0, 5.0, 5.0, 0}, {0, 6.0, 6.0, 1}};
    PVD::MaskTransition m2 = m1;
    // The second points differ in type, so no pairwise blend is possible. Progress 0.49 still
    // gives the previous points and exactly 0.5 already gives the new ones.
    m1.interpolateAt(49, m0);
    EXPECT_EQ(m1.maskPoints, m0.maskPoints);
    m2.interpolateAt(50, m0);
    EXPECT_EQ(m2.maskPoints[1].type, 1);
    EXPECT_EQ(m2.maskPoints[0].x, 5.0);

    // Crop, equirectangular on both sides.
    PVD::CropTransition k0;
    auto k1 = timed<PVD::CropTransition>(0, 1);
    k1.xnMin = 0.2;
    k1.xnMax = 0.8;
    k1.interpolateAt(0, k0);
    // One frame into a span of two is exactly 0.5, so the bounds are 0.2 / 2 = 0.1 and 1 - 0.2 / 2
    // = 0.9 without loss from a rounded progress.
    auto k2 = timed<PVD::CropTransition>(0, 2);
    k2.xnMin = 0.2;
    k2.xnMax = 0.8;
    k2.interpolateAt(1, k0);
    EXPECT_DOUBLE_EQ(k2.xnMin, 0.1);
    EXPECT_DOUBLE_EQ(k2.xnMax, 0.9);
    EXPECT_EQ(k1.xnMin, 0.0);   // the start of the span is the previous state

    // Colour sub-transition: exposure 1 to 4 at the middle is 2.
    PVD::ColorSubTransition s0 = sub(0, 0, 1.0f);
    PVD::ColorSubTransition s1 = sub(0, 100, 4.0f);
    // Exposure is blended in logarithms, so the middle is the geometric mean, sqrt(1 x 4) = 2, not
    // the arithmetic 2.5.
    s1.interpolateAt(50, s0);
    EXPECT_NEAR(s1.colors[1].dT, 2.0f, 1e-6f);
}

TEST(Transitions, ColourTransitionCutsItsSubList)
{
    PVD::ColorTransition previous;
    previous.eqmode = 2;
    previous.setTransition(sub(0, 0, 1.0f));
    previous.histo.setLevels(0.0f, 1.0f, 1.0f);

    PVD::ColorTransition c;
    c.setTransitions({sub(0, 40, 1.0f), sub(40, 80, 4.0f), sub(80, 120, 8.0f)});
    c.histo.setLevels(0.5f, -1, -1);
    c.colorDtScaler = 3.0f;
    // Frame 60 lies in the second entry, 40 to 80, at progress 0.5. That entry is blended with the
    // first one, the third is dropped, and the first stays as it was. The cut entry keeps its own
    // end of 80.
    c.interpolateAt(60, previous);
    ASSERT_EQ(c.transitions.size(), 2);
    EXPECT_EQ(c.transitions[1].end, 80);
    EXPECT_NEAR(c.transitions[1].colors[0].dT, 2.0f, 1e-6f);   // between 1 and 4 at 60
    EXPECT_EQ(c.transitions[0].colors[0].dT, 1.0f);
    // The previous transition has mode 2 and c was given none, yet the blend has mode 1. With both
    // sides off, as at the end of this test, it stays 0.
    EXPECT_EQ(c.eqmode, 1);
    // Levels and scaler across this transition's own span 0..120.
    EXPECT_FLOAT_EQ(c.histo.husermin, 0.25f);
    EXPECT_FLOAT_EQ(c.colorDtScaler, 2.0f);

    // At the first sub-transition the previous state is the other transition's last one.
    PVD::ColorTransition d;
    d.setTransitions({sub(100, 200, 4.0f), sub(200, 300, 8.0f)});
    // No earlier entry exists in this list, so the blend starts from the previous transition's dT
    // of 1 and reaches 2 halfway to 4.
    d.interpolateAt(150, previous);
    ASSERT_EQ(d.transitions.size(), 1);
    EXPECT_NEAR(d.transitions[0].colors[0].dT, 2.0f, 1e-6f);

    PVD::ColorTransition off;
    PVD::ColorTransition offToo;
    offToo.interpolateAt(10, off);
    EXPECT_EQ(offToo.eqmode, 0);
}

TEST(Transitions, CropAcrossAProjectionChangeHasNoJump)
{
    PVD::CropTransition planar;
    planar.projectionType = ZProjection::PLANAR;
    planar.xnMin = 0.3;
    planar.xnMax = 0.7;
    planar.ynMin = 0.35;
    planar.ynMax = 0.65;
    auto equirect = timed<PVD::CropTransition>(0, 1000);
    equirect.xnMin = 0.0;
    equirect.xnMax = 1.0;
    equirect.ynMin = 0.0;
    equirect.ynMax = 1.0;

    // Where the fit puts the switch.
    PanoAnimation::CropKeyframe p, k;
    // setCrop takes the window as x minimum, x maximum, y minimum, y maximum, followed by the four
    // projection parameters.
    const double pv[8] = {planar.xnMin, planar.xnMax, planar.ynMin, planar.ynMax, 0, 0, 0, 0};
    const double kv[8] = {0.0, 1.0, 0.0, 1.0, 0, 0, 0, 0};
    p.setCrop(pv, ZProjection::PLANAR);
    k.setCrop(kv, ZProjection::EQUIRECT);
    PanoAnimation::CropKeyframe::fitTransition(p, k);
    const double s = p.switchPoint;
    // A switch strictly inside the span is needed for one frame before it and one after it to
    // exist.
    ASSERT_GT(s, 0.0);
    ASSERT_LT(s, 1.0);
    // The previous projection is shown while the progress is below s, so the first whole frame at
    // or above s is the first one in the new projection. With s = 0.3456 that would be frame 346,
    // and 345 would still be planar.
    const qint64 at = qint64(std::ceil(s * 1000.0));

    PVD::CropTransition before = equirect;
    before.interpolateAt(at - 1, planar);
    PVD::CropTransition after = equirect;
    after.interpolateAt(at, planar);
    EXPECT_EQ(before.projectionType, ZProjection::PLANAR);
    EXPECT_EQ(after.projectionType, ZProjection::EQUIRECT);

    double lon0, lat0, lon1, lat1;
    centreDirection(before, lon0, lat0);
    centreDirection(after, lon1, lat1);
    EXPECT_LT(std::fabs(lon0 - lon1), 0.02);
    EXPECT_LT(std::fabs(lat0 - lat1), 0.02);
    // The window shows about the same span of the sphere on both sides of the switch.
    auto width = [](const PVD::CropTransition& c) {
        // Width is the difference in longitude between the left and right edges at mid-height,
        // which makes windows of different projections comparable.
        const auto pr = ZProjection::make(c.projectionType);
        double l0, b0, l1, b1;
        pr->planeToSphere(l0, b0, c.xnMin, 0.5 * (c.ynMin + c.ynMax));
        pr->planeToSphere(l1, b1, c.xnMax, 0.5 * (c.ynMin + c.ynMax));
        return l1 - l0;
    };
    EXPECT_NEAR(width(before), width(after), 0.1 * width(after));
    // A switch at 0.5 with the own windows would jump from the planar window to the whole sphere.
    EXPECT_LT(width(after), 0.5 * 2.0 * Pi);
}
