/*
 * Exercises the keyframe types of PanoAnimation one at a time, without a document or a timeline.
 * The pattern is the same in most tests: a keyframe p holds the state before, a second one made by
 * span holds the target and its frame range, and the second one's interpolate(frame, p, out)
 * blends from p to itself. Where rotations are involved, alignTo(p) must come before interpolate,
 * and a crop pair needs fitTransition first. Expected values are worked out by hand from the
 * position in the range.
 */
#include "timeline/PanoAnimation.h"
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double Pi = 3.14159265358979323846;

// Largest difference between matching elements of two 3 x 3 matrices; both must have at least that
// size.
double maxDifference(const ZMatrix& a, const ZMatrix& b)
{
    double d = 0.0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            d = std::max(d, std::fabs(a.at(r, c) - b.at(r, c)));
    return d;
}

// Makes a keyframe of the given type with only its range and curve set. The type has to be named
// in the call, since no argument reveals it.
template <class K> K span(qint64 start, qint64 end, QEasingCurve::Type type = QEasingCurve::Linear)
{
    K k;
    k.start = start;
    k.end = end;
    k.curve = QEasingCurve(type);
    return k;
}

} // namespace

TEST(Keyframe, ProgressClampsThroughTheCurve)
{
    struct Case { qint64 start, end, frame; float expected; };
    // The position is (frame - start) / (end - start), held to 0 and 1 outside the range. An empty
    // range must not divide by zero: it acts as a step, 0 up to and including its start and 1
    // after it.
    const Case cases[] = {
        {100, 200, 150, 0.5f}, {100, 200, 50, 0.0f}, {100, 200, 250, 1.0f},
        {100, 100, 100, 0.0f}, {100, 100, 101, 1.0f}, {100, 100, 99, 0.0f},   // empty span
    };
    for (const Case& c : cases)
        EXPECT_EQ(span<PanoAnimation::Keyframe>(c.start, c.end).progress(c.frame), c.expected) << c.frame;
    // Overshooting curves leave [0, 1].
    bool outside = false;
    // The clamp applies to the position that goes into the curve, not to what comes out, so an
    // elastic curve may exceed 1 on its way.
    const auto elastic = span<PanoAnimation::Keyframe>(0, 1000, QEasingCurve::OutElastic);
    for (int f = 0; f <= 1000; f += 10)
        outside = outside || elastic.progress(f) > 1.0f;
    EXPECT_TRUE(outside);
}

TEST(Keyframe, QuaternionConversionsRoundTrip)
{
    // The last row is a half turn: its matrix has the trace -1, so the quaternion's real part is 0
    // and a conversion that divides by it would fail. Matrices are compared because q and -q
    // describe the same rotation.
    const double angles[][3] = {{0.3, -0.2, 0.1}, {3.0, 0.1, -2.9}, {-1.6, 1.2, 3.1}, {Pi, 0.0, 0.0}};
    for (const auto& a : angles) {
        const ZMatrix R = rotationFromYawPitchRoll(a[0], a[1], a[2]);
        ZMatrix back;
        PanoAnimation::rotationOf(PanoAnimation::quaternionOf(R), back);
        EXPECT_LT(maxDifference(R, back), 1e-12) << a[0];
    }
}

TEST(Keyframe, HorizonSlerpAndAlignment)
{
    ZMatrix identity(3, 3);
    identity.setIdentity();
    PanoAnimation::HorizonKeyframe p;
    p.setRotation(identity);
    auto k = span<PanoAnimation::HorizonKeyframe>(0, 1000);
    k.setRotation(rotationFromYawPitchRoll(Pi / 2, 0.0, 0.0));
    // Picks the sign of the quaternion that lies nearer to p, so that the blend takes the short
    // way round.
    k.alignTo(p);
    ZMatrix out;
    k.interpolate(500, p, out);
    EXPECT_LT(maxDifference(out, rotationFromYawPitchRoll(Pi / 4, 0.0, 0.0)), 1e-7);
    // Frames before the start give p's rotation.
    k.interpolate(-10, p, out);
    EXPECT_LT(maxDifference(out, identity), 1e-15);

    // The same rotation with the opposite sign: aligned, every position gives that rotation.
    const ZMatrix R = rotationFromYawPitchRoll(0.4, 0.3, -0.2);
    p.setRotation(R);
    auto negated = span<PanoAnimation::HorizonKeyframe>(0, 1000);
    negated.q = ZQuaternion(-p.q[0], -p.q[1], -p.q[2], -p.q[3]);
    // Without this step the halfway point would lie between q and -q, which cancel out.
    negated.alignTo(p);
    for (qint64 f : {0, 250, 500, 999}) {
        negated.interpolate(f, p, out);
        EXPECT_LT(maxDifference(out, R), 1e-12) << f;
    }
}

// At frame 50 of 100 each value is the mean of both sides: f goes from 100 to 200 and gives 150.
// Only the second keyframe's camera 1 has a homography; the other side counts as the identity, so
// H(0, 2) is the mean of 0 and 4, and the flag is set.
TEST(Keyframe, CameraValuesAndHomographyFlag)
{
    QVector<Camera> from(2), to(2);
    to[0].rotation = rotationFromYawPitchRoll(0.5, 0.0, 0.0);
    to[0].f = 200.0;
    from[0].f = 100.0;
    to[1].k1 = -0.2;
    to[1].hasH = true;
    to[1].H.at(0, 2) = 4.0;
    PanoAnimation::CameraKeyframe p;
    p.setCameras(from);
    auto k = span<PanoAnimation::CameraKeyframe>(0, 100);
    k.setCameras(to);
    k.alignTo(p);

    QVector<Camera> out(2);
    out[0].model = 2;   // fields the keyframe does not carry stay
    // Shares its data with out until the first write, so interpolate has to detach out before
    // changing it.
    const QVector<Camera> before = out;
    k.interpolate(50, p, out);
    EXPECT_EQ(out[0].f, 150.0);
    EXPECT_EQ(out[0].model, 2);
    EXPECT_LT(maxDifference(out[0].rotation, rotationFromYawPitchRoll(0.25, 0.0, 0.0)), 1e-7);
    EXPECT_EQ(out[1].k1, -0.1);
    EXPECT_TRUE(out[1].hasH);
    EXPECT_EQ(out[1].H.at(0, 2), 2.0);
    EXPECT_FALSE(out[0].hasH);
    EXPECT_EQ(before[0].f, 0.0);   // the copy was not written through

    // An identity homography clears the flag; an empty keyframe touches nothing.
    p.applyTo(out);
    EXPECT_FALSE(out[1].hasH);
    PanoAnimation::CameraKeyframe empty;
    out[0].f = 7.0;
    empty.interpolate(50, p, out);
    empty.applyTo(out);
    EXPECT_EQ(out[0].f, 7.0);
}

TEST(Keyframe, ColourModelsAndLevels)
{
    QVector<ColorTrf> a(1), b(1);
    a[0].lutMode = 1;
    b[0].lutMode = 1;
    a[0].setType(1);
    b[0].setType(2 + 8);
    // dT blends by ratio: halfway between 1 and 4 is sqrt(1 * 4) = 2, where a plain mean would
    // give 2.5. wbR blends plainly, from 1 and 2 to 1.5.
    b[0].dT = 4.0f;
    b[0].wbR = 2.0f;
    PanoAnimation::ColorSubKeyframe p;
    p.setValues(a);
    auto k = span<PanoAnimation::ColorSubKeyframe>(0, 10);
    k.setValues(b);
    QVector<ColorTrf> out(1);
    k.interpolate(0, p, out);
    // The types are combined as bits: 1 | 10 = 11.
    EXPECT_EQ(out[0].type(), 11);   // both sides' bits, at every t
    EXPECT_EQ(out[0].dT, 1.0f);
    k.interpolate(5, p, out);
    EXPECT_NEAR(out[0].dT, 2.0f, 1e-6f);   // geometric in dT
    EXPECT_NEAR(out[0].wbR, 1.5f, 1e-6f);

    // A model whose table is off contributes neutral values, its type and gammas as they are.
    b[0].lutMode = 0;
    b[0].gammaIn = 1.8f;
    k.setValues(b);
    k.applyTo(out);
    EXPECT_EQ(out[0].dT, 1.0f);
    EXPECT_EQ(out[0].wbR, 1.0f);
    EXPECT_EQ(out[0].gammaIn, 1.8f);
    EXPECT_EQ(out[0].type(), 10);

    // Levels: -1 on both sides leaves the histogram's value, on one side it blends.
    ColorHistogram h0, h1;
    h0.husermax = -1.0f;
    h1.husermax = -1.0f;
    // With -1 on one side only, the -1 goes into the blend as an ordinary number: (-1 + 3) / 2 =
    // 1.
    h0.rgamma = -1.0f;
    h1.rgamma = 3.0f;
    h1.setRange(0.0f, 2.0f);
    PanoAnimation::ColorKeyframe c0;
    c0.setHistogram(h0, 1.0f);
    auto c1 = span<PanoAnimation::ColorKeyframe>(0, 10);
    c1.setHistogram(h1, 3.0f);
    ColorHistogram target;
    target.husermax = 0.7f;
    float scaler = 0.0f;
    c1.interpolate(5, c0, target, scaler);
    EXPECT_EQ(target.husermax, 0.7f);
    EXPECT_EQ(target.rgamma, 1.0f);
    EXPECT_EQ(scaler, 2.0f);
    EXPECT_FLOAT_EQ(target.hmax, 1.5f);
    // The range must follow the blended limits and not be blended on its own.
    EXPECT_FLOAT_EQ(target.range, target.hmax - target.hmin);
}

TEST(Keyframe, MaskPairsOrSwitches)
{
    PanoAnimation::MaskKeyframe p;
    p.setPoints({{0, 10.0, 20.0, 0}, {1, 0.0, 0.0, 1}});
    auto k = span<PanoAnimation::MaskKeyframe>(0, 100);
    k.setPoints({{0, 20.0, 40.0, 0}, {1, 10.0, 10.0, 1}});
    QVector<MaskPoint> out;
    k.interpolate(25, p, out);
    // A quarter of the way from 10 to 20.
    EXPECT_EQ(out[0].x, 12.5);
    EXPECT_EQ(out[1].y, 2.5);

    k.setPoints({{0, 20.0, 40.0, 0}, {2, 10.0, 10.0, 1}});   // another picture: no pairing
    // Points that do not pair up cannot be blended, so the old set holds up to frame 49 and the
    // new one takes over at the middle of the range, frame 50.
    k.interpolate(49, p, out);
    EXPECT_EQ(out, p.maskPoints);
    k.interpolate(50, p, out);
    EXPECT_EQ(out, k.maskPoints);

    PanoAnimation::MaskKeyframe none;
    auto alsoNone = span<PanoAnimation::MaskKeyframe>(0, 100);
    out = p.maskPoints;
    // Two empty keyframes clear the output instead of leaving the old points in it.
    alsoNone.interpolate(10, none, out);
    EXPECT_TRUE(out.isEmpty());
}

TEST(Keyframe, CropFitKeepsTheSameProjectionLinear)
{
    const double a[8] = {0.0, 1.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0};
    const double b[8] = {0.2, 0.8, 0.1, 0.9, 0.0, 0.0, 0.0, 0.0};
    PanoAnimation::CropKeyframe p;
    p.setCrop(a, ZProjection::EQUIRECT);
    auto k = span<PanoAnimation::CropKeyframe>(0, 100);
    k.setCrop(b, ZProjection::EQUIRECT);
    // Fills in the crop where p ends and the one where k starts. With the same projection on both
    // sides k starts from p's own window, so the crop runs straight from a to b without a jump at
    // the switch point.
    PanoAnimation::CropKeyframe::fitTransition(p, k);
    EXPECT_EQ(p.switchPoint, 0.5);
    EXPECT_EQ(p.endCrop[0], 0.0);
    EXPECT_EQ(k.startCrop[1], 1.0);
    double w[4];
    // Starts out null; interpolate creates the projection that goes with the frame.
    std::unique_ptr<ZProjection> proj;
    k.interpolate(50, p, w, proj);
    EXPECT_EQ(proj->typeId(), ZProjection::EQUIRECT);
    EXPECT_DOUBLE_EQ(w[0], 0.1);
    EXPECT_DOUBLE_EQ(w[1], 0.9);
    EXPECT_DOUBLE_EQ(w[3], 0.95);
}
