// The reprojection editor's state and interaction mathematics, without painting.

#include "qml/ZuiQMLProjectionEditor.h"

#include "camera/ZProjectionParams.h"

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QStringList>
#include <QVariantList>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Q = ZuiQMLProjectionEditor::Quaternion;
constexpr double kPi = 3.14159265358979323846;

// Packs a projection state the way setPreview() takes it: a list of the projection type followed
// by its parameters, the crop, and the quaternion with its scalar part first. Parameters may be
// left out at the end; they read as 0.
QVariant form(const QVariantList &projection, const QRectF &crop, const Q &q)
{
    return QVariantList{QVariant(projection), QVariant(crop),
                        QVariant(QVariantList{q.W(), q.X(), q.Y(), q.Z()})};
}

// Unit vector of a longitude and latitude in the editor's axes. (0, 0) is forward, +z; longitude
// pi/2 is +y; positive latitudes lean towards -x.
std::array<double, 3> direction(double lon, double lat)
{
    return {-std::sin(lat), std::sin(lon) * std::cos(lat), std::cos(lon) * std::cos(lat)};
}

// Multiplies a matrix stored row by row with a column vector, the layout quaternionMatrix()
// returns.
std::array<double, 3> rotate(const std::array<double, 9> &m, const std::array<double, 3> &v)
{
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

void expectNear(const std::array<double, 3> &a, const std::array<double, 3> &b, double tol)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(a[i], b[i], tol) << "component " << i;
}

// Compares exactly, for rotations that must be passed on or restored untouched. q and -q count as
// different here although they turn the same way.
void expectSame(const Q &a, const Q &b)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(a[i], b[i]) << "component " << i;
}

// An editor 400 x 200 showing a 2:1 equirectangular frame that fills it exactly.
struct Editor
{
    ZuiQMLProjectionEditor item;
    QStringList signalsSeen;

    // An invalid "to" starts the editor with the full crop. The split is 0 for a single view, 1
    // for side by side and 2 for top and bottom.
    explicit Editor(const QVariant &to = QVariant(), double ratio = 2.0, int split = 0,
                    QSizeF size = QSizeF(400, 200))
    {
        item.setSize(size);
        item.setPreview(QImage(8, 4, QImage::Format_ARGB32), 0, QVariant(), to, ratio, split);
        const auto record = [this](const char *name) {
            return [this, name] { signalsSeen << QString::fromLatin1(name); };
        };
        // Connected only after setPreview(), so signalsSeen starts empty and lists just what the
        // test itself causes.
        QObject::connect(&item, &ZuiQMLProjectionEditor::projectionChanged, record("projection"));
        QObject::connect(&item, &ZuiQMLProjectionEditor::cropChanged, record("crop"));
        QObject::connect(&item, &ZuiQMLProjectionEditor::toProjectionChanged, record("toProjection"));
        QObject::connect(&item, &ZuiQMLProjectionEditor::toCropChanged, record("toCrop"));
        QObject::connect(&item, &ZuiQMLProjectionEditor::projectionScalingChanged, record("scaling"));
        QObject::connect(&item, &ZuiQMLProjectionEditor::renderRatioChanged, record("ratio"));
        QObject::connect(&item, &ZuiQMLProjectionEditor::needToSaveChanged, record("needToSave"));
    }
};

} // namespace

TEST(ProjectionEditorMath, QuaternionsMatricesAndPointOrientations)
{
    // Euler(a, b, c) = Rz(a) Ry(b) Rx(c): its matrix through the quaternion and back.
    const Q q = ZuiQMLProjectionEditor::eulerQuaternion(0.3, -0.4, 2.5);
    const auto m = ZuiQMLProjectionEditor::quaternionMatrix(q);
    const double ca = std::cos(0.3), sa = std::sin(0.3), cb = std::cos(-0.4), sb = std::sin(-0.4);
    const double cc = std::cos(2.5), sc = std::sin(2.5);
    // Written out row by row, in the order of the matrix entries.
    const double expected[9] = {ca * cb, ca * sb * sc - sa * cc, ca * sb * cc + sa * sc,
                                sa * cb, sa * sb * sc + ca * cc, sa * sb * cc - ca * sc,
                                -sb,     cb * sc,                cb * cc};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(m[i], expected[i], 1e-12) << "entry " << i;
    // Every branch of the matrix conversion (rotations by pi pick the largest diagonal).
    for (const Q &r : {Q(0, 1, 0, 0), Q(0, 0, 1, 0), Q(0, 0, 0, 1), Q(0.1, 0.7, 0.7, 0.1)}) {
        Q n = r;
        n.Normalize();
        const Q back = ZuiQMLProjectionEditor::matrixQuaternion(ZuiQMLProjectionEditor::quaternionMatrix(n));
        // q and -q are the same rotation and the conversion may return either, so the sign is
        // aligned before comparing.
        const double sign = back.Dot(n) < 0 ? -1.0 : 1.0;
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(back[i] * sign, n[i], 1e-12);
    }

    // The orientation of a point brings its direction forward.
    for (const auto &p : {std::make_pair(0.7, 0.2), std::make_pair(-2.9, -1.1), std::make_pair(3.0, 1.5)}) {
        const auto o = ZuiQMLProjectionEditor::quaternionMatrix(
            ZuiQMLProjectionEditor::pointOrientation(p.first, p.second));
        // The matrix takes the point's direction to +z; the inverse rotation would take forward to
        // the point instead.
        expectNear(rotate(o, direction(p.first, p.second)), {0, 0, 1}, 1e-12);
    }

    // A zero quaternion has no inverse and comes back as zero, with no division by its zero norm.
    expectSame(ZuiQMLProjectionEditor::inverse(Q(0, 0, 0, 0)), Q(0, 0, 0, 0));
    const Q inv = ZuiQMLProjectionEditor::inverse(Q(2, 0, 0, 0));
    // The inverse divides by the squared norm: 2 / 4 = 0.5. A plain conjugate would leave 2 and be
    // right only for unit quaternions.
    EXPECT_DOUBLE_EQ(inv.W(), 0.5);
}

TEST(ProjectionEditorMath, CropHelpers)
{
    // The ratio is width to height in normalised units. The longer side fills the unit square and
    // the other is centred: for 2, height 1 / 2 and y (1 - 0.5) / 2 = 0.25.
    EXPECT_EQ(ZuiQMLProjectionEditor::centredCropForRatio(2.0), QRectF(0, 0.25, 1, 0.5));
    EXPECT_EQ(ZuiQMLProjectionEditor::centredCropForRatio(0.5), QRectF(0.25, 0, 0.5, 1));
    EXPECT_EQ(ZuiQMLProjectionEditor::centredCropForRatio(1.0), QRectF(0, 0, 1, 1));
    const QRectF bounds(0.1, 0.2, 0.5, 0.4);
    // A rectangle that fits is moved, not cut. The bounds start at (0.1, 0.2), so the corner goes
    // there and the size stays.
    EXPECT_EQ(ZuiQMLProjectionEditor::clampInside(QRectF(0, 0, 0.2, 0.1), bounds), QRectF(0.1, 0.2, 0.2, 0.1));
    // The bounds end at 0.6 both ways, so a side of 0.2 can start no later than 0.4.
    EXPECT_EQ(ZuiQMLProjectionEditor::clampInside(QRectF(0.5, 0.5, 0.2, 0.2), bounds), QRectF(0.4, 0.4, 0.2, 0.2));
    // A rectangle larger than the bounds cannot be moved inside, so it shrinks to them.
    EXPECT_EQ(ZuiQMLProjectionEditor::clampInside(QRectF(0.3, 0.3, 2, 2), bounds), bounds);
}

TEST(ProjectionEditor, PreviewSetsBothStatesAndSignalsInOrder)
{
    const Q saved = ZuiQMLProjectionEditor::eulerQuaternion(0.1, 0.2, 0.3);
    ZuiQMLProjectionEditor item;
    QStringList seen;
    // Connected before the preview is set, unlike in Editor, because the signals of setPreview()
    // itself are the subject.
    for (auto s : {std::make_pair(&ZuiQMLProjectionEditor::projectionChanged, "projection"),
                   std::make_pair(&ZuiQMLProjectionEditor::cropChanged, "crop"),
                   std::make_pair(&ZuiQMLProjectionEditor::toProjectionChanged, "toProjection"),
                   std::make_pair(&ZuiQMLProjectionEditor::toCropChanged, "toCrop"),
                   std::make_pair(&ZuiQMLProjectionEditor::renderRatioChanged, "ratio"),
                   std::make_pair(&ZuiQMLProjectionEditor::needToSaveChanged, "needToSave")}) {
        const char *name = s.second;
        QObject::connect(&item, s.first, [&seen, name] { seen << name; });
    }
    EXPECT_FALSE(item.needToSave()); // no picture yet
    item.setPreview(QImage(8, 4, QImage::Format_ARGB32), 0,
                    form({2, 0.25}, QRectF(0.1, 0.1, 0.8, 0.8), Q(0, 1, 0, 0)),
                    form({8, 0.5, 0.2}, QRectF(0.2, 0.3, 0.4, 0.2), saved), 16.0 / 9.0, 1);
    // needToSave is signalled although its value stays false, so a listener must read the property
    // and not take the signal as a change.
    EXPECT_EQ(seen, QStringList({"projection", "crop", "toProjection", "toCrop", "ratio", "needToSave"}));
    EXPECT_EQ(item.projection(), 2);
    EXPECT_EQ(item.p0(), 0.25);
    EXPECT_EQ(item.crop(), QRectF(0.1, 0.1, 0.8, 0.8));
    EXPECT_EQ(item.toProjection(), 8);
    EXPECT_EQ(item.toP0(), 0.5);
    EXPECT_EQ(item.toP1(), 0.2);
    EXPECT_EQ(item.toP3(), 0.0);
    EXPECT_EQ(item.toCrop(), QRectF(0.2, 0.3, 0.4, 0.2));
    // The maxima are the crop's far edges: 0.2 + 0.4 in x and 0.3 + 0.2 in y.
    EXPECT_DOUBLE_EQ(item.toXn_max(), 0.6);
    EXPECT_DOUBLE_EQ(item.toYn_max(), 0.5);
    expectSame(item.committedRotation(), saved); // the source's rotation is not used
    EXPECT_EQ(item.splitMode(), 1);
    // The frame has the ratio the picture is shown at, not the shape of the crop given.
    double pw, ph;
    item.outputProjection().planeSize(pw, ph);
    // The crop is normalised to the projection's plane, so the display ratio is divided by the
    // plane's own ratio pw / ph first.
    EXPECT_EQ(item.ratioBounds(), ZuiQMLProjectionEditor::centredCropForRatio(16.0 / 9.0 * ph / pw));
    EXPECT_EQ(item.renderRatio(), 2);
    EXPECT_FALSE(item.needToSave());

    // rotation() is C as floats, mapping an output direction to the source direction.
    const QMatrix3x3 r = item.rotation();
    const auto m = ZuiQMLProjectionEditor::quaternionMatrix(saved);
    // The flat index becomes row and column, so entry 5 is row 1, column 2. A transposed matrix
    // would turn the picture the opposite way.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(r(i / 3, i % 3), float(m[i]));
    EXPECT_TRUE(item.shaderCode().contains("XYnToThetaPhi"));
    // No include line may be left, since the shader text has to be complete in itself.
    EXPECT_FALSE(item.shaderCode().contains("#include"));
}

TEST(ProjectionEditor, ClickWithoutMovementKeepsTheRotation)
{
    const Q saved = ZuiQMLProjectionEditor::eulerQuaternion(0.0, 0.0, 0.4);
    Editor e(form({0}, QRectF(0, 0, 1, 1), saved));
    // The points are 0.0004 apart, 0.16 of a pixel on this 400 wide item, which counts as a click.
    // The final true ends the drag; even then the saved rotation must stay bit for bit the same.
    e.item.computeRotation(QPointF(0.3, 0.4), QPointF(0.3004, 0.4004), true);
    expectSame(e.item.committedRotation(), saved);
    expectSame(e.item.dragRotation(), Q(1, 0, 0, 0));
    EXPECT_EQ(e.signalsSeen, QStringList{"needToSave"});
    EXPECT_FALSE(e.item.needToSave());

    // A real drag turns the content under the start point to the end point.
    e.item.computeRotation(QPointF(0.5, 0.5), QPointF(0.75, 0.5), false);
    // Until the drag ends, the turn lives only in dragRotation() and the committed rotation is
    // left alone.
    expectSame(e.item.committedRotation(), saved);
    const auto d = ZuiQMLProjectionEditor::quaternionMatrix(e.item.dragRotation());
    // x 0.75 is longitude 2 pi * 0.75 - pi = pi / 2, and x 0.5 is 0. The rotation maps output to
    // source, so the end point's direction must lead to the start's.
    expectNear(rotate(d, direction(kPi / 2, 0)), direction(0, 0), 1e-12);
    e.item.computeRotation(QPointF(0.5, 0.5), QPointF(0.75, 0.5), true);
    // The drag is multiplied on the right: an output direction goes through the drag first and
    // then through the saved rotation.
    const Q expected = saved * ZuiQMLProjectionEditor::matrixQuaternion(d);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(e.item.committedRotation()[i], expected[i], 1e-12);
    EXPECT_TRUE(e.item.needToSave());
}

TEST(ProjectionEditor, SideBySideDragUsesTheStartPointsHalf)
{
    // 400 x 100 with two 2:1 frames side by side: the item shows the picture exactly.
    Editor e(QVariant(), 2.0, 1, QSizeF(400, 100));
    // Checks the setup first: with no letterbox, the item coordinates below are also picture
    // coordinates.
    ASSERT_EQ(e.item.displayRect(), QRectF(0, 0, 1, 1));
    e.item.computeRotation(QPointF(0.4, 0.5), QPointF(0.6, 0.5), false);
    const auto d = ZuiQMLProjectionEditor::quaternionMatrix(e.item.dragRotation());
    // Left-half points: x 0.8 and 1.2 (beyond the frame), not 0.2 for the end.
    const double lonS = 2 * kPi * 0.8 - kPi, lonE = 2 * kPi * 1.2 - kPi;
    expectNear(rotate(d, direction(lonE, 0)), direction(lonS, 0), 1e-12);

    // Starting in the right half maps both points into it.
    e.item.computeRotation(QPointF(0.6, 0.5), QPointF(0.4, 0.5), false);
    const auto d2 = ZuiQMLProjectionEditor::quaternionMatrix(e.item.dragRotation());
    // In the right half a point maps to 2x - 1, so 0.6 becomes 0.2 and 0.4 becomes -0.2.
    expectNear(rotate(d2, direction(2 * kPi * -0.2 - kPi, 0)), direction(2 * kPi * 0.2 - kPi, 0), 1e-12);
}

TEST(ProjectionEditor, KeepUpRemovesTheRoll)
{
    const Q rolled = ZuiQMLProjectionEditor::eulerQuaternion(0.6, 0.3, -0.8);
    // The x component of the up vector shows the roll. Without a clear roll at the start, the loop
    // below would prove nothing.
    ASSERT_GT(std::abs(ZuiQMLProjectionEditor::keepUpVector(rolled)[0]), 0.1);
    Editor e(form({0}, QRectF(0, 0, 1, 1), rolled));
    // The last end point equals the start, so the roll has to go even when the mouse has not
    // moved.
    for (const QPointF &end : {QPointF(0.7, 0.3), QPointF(0.1, 0.9), QPointF(0.5, 0.5)}) {
        e.item.computeRotation(QPointF(0.5, 0.5), end, false, true);
        // The drag is not committed, so the view on screen is the product of both rotations.
        const auto v = ZuiQMLProjectionEditor::keepUpVector(e.item.committedRotation() * e.item.dragRotation());
        expectNear(v, {0, 1, 0}, 1e-9);
    }
    // Without keep-up the roll stays.
    e.item.computeRotation(QPointF(0.5, 0.5), QPointF(0.5, 0.5), false, false);
    EXPECT_GT(std::abs(ZuiQMLProjectionEditor::keepUpVector(e.item.committedRotation() * e.item.dragRotation())[0]), 0.1);
}

TEST(ProjectionEditor, ZoomTable)
{
    Editor e(form({0}, QRectF(0.25, 0.25, 0.5, 0.25), Q(1, 0, 0, 0)), 4.0);
    // On the 2:1 equirectangular plane a display ratio of 4 is a normalised 4 / 2 = 2, hence full
    // width and half height.
    ASSERT_EQ(e.item.ratioBounds(), QRectF(0, 0.25, 1, 0.5));

    // Steps as small as these are ignored in both directions: no change and no signal.
    e.item.zoom(QPointF(0.1, 0.1), 1.0f);
    e.item.zoom(QPointF(0.1, 0.1), -1.9f);
    EXPECT_EQ(e.item.toCrop(), QRectF(0.25, 0.25, 0.5, 0.25));
    EXPECT_TRUE(e.signalsSeen.isEmpty());

    e.item.zoom(QPointF(0.9, 0.9), 120.0f); // in, about the crop's own centre
    const QRectF in = e.item.toCrop();
    // The mouse position (0.9, 0.9) has no influence: the centre stays at 0.25 + 0.5 / 2 and 0.25
    // + 0.25 / 2 while each side is divided by 1.05.
    EXPECT_NEAR(in.center().x(), 0.5, 1e-15);
    EXPECT_NEAR(in.center().y(), 0.375, 1e-15);
    EXPECT_NEAR(in.width(), 0.5 / 1.05, 1e-15);
    EXPECT_EQ(e.signalsSeen, QStringList({"toCrop", "needToSave"}));

    // About 130 steps reach the limit, so 400 are ample and the rest must change nothing.
    for (int i = 0; i < 400; ++i)
        e.item.zoom(QPointF(), 120.0f);
    EXPECT_LT(e.item.toCrop().width(), 0.001);
    // Zooming in stops once the width is below 0.001, so the last step can undershoot by at most
    // one factor of 1.05. The 1e-12 allows for rounding.
    EXPECT_GT(e.item.toCrop().width(), 0.001 / 1.05 - 1e-12);

    for (int i = 0; i < 400; ++i)
        e.item.zoom(QPointF(), -120.0f);
    EXPECT_EQ(e.item.toCrop(), e.item.ratioBounds()); // never beyond the bounds

    // Azimuthal: the zoom scales parameter 0 and keeps the crop.
    e.item.setToProjection(10);
    const QRectF crop = e.item.toCrop();
    const double p0 = e.item.toP0();
    e.item.zoom(QPointF(), -120.0f);
    // Zooming out multiplies the parameter by the same 1.05 that otherwise scales the crop.
    EXPECT_DOUBLE_EQ(e.item.toP0(), p0 * 1.05);
    EXPECT_EQ(e.item.toCrop(), crop);
}

TEST(ProjectionEditor, RatiosAndProjectionChanges)
{
    Editor e;
    EXPECT_EQ(e.item.renderRatio(), 1);
    e.signalsSeen.clear();
    // 0 is what renderRatio() reports when no preset matches, as with 1.5 in a later test, so
    // choosing it changes nothing.
    e.item.setRenderRatio(0);
    e.item.setRenderRatio(1); // already in force
    EXPECT_TRUE(e.signalsSeen.isEmpty());
    EXPECT_EQ(e.item.toCrop(), QRectF(0, 0, 1, 1));

    e.item.setRenderRatio(2);
    EXPECT_EQ(e.item.renderRatio(), 2);
    EXPECT_DOUBLE_EQ(e.item.displayRatio(), 16.0 / 9.0);
    // A new ratio announces itself through needToSave alone; neither the crop nor the ratio signal
    // is sent.
    EXPECT_EQ(e.signalsSeen, QStringList{"needToSave"});
    EXPECT_TRUE(e.item.needToSave());

    // cancel restores crop and display ratio, and the ratio reported with them.
    e.item.cancel();
    EXPECT_EQ(e.item.toCrop(), QRectF(0, 0, 1, 1));
    EXPECT_DOUBLE_EQ(e.item.displayRatio(), 2.0);
    EXPECT_EQ(e.item.ratioBounds(), QRectF(0, 0, 1, 1));
    EXPECT_EQ(e.item.renderRatio(), 1);
    EXPECT_FALSE(e.item.needToSave());

    // A new output projection keeps the aspect shown; stereographic starts with p0 = 0.
    e.signalsSeen.clear();
    e.item.setToProjection(8);
    EXPECT_EQ(e.item.toProjection(), 8);
    EXPECT_EQ(e.item.toP0(), 0.0);
    EXPECT_EQ(e.signalsSeen, QStringList({"toProjection", "scaling", "needToSave"}));
    double w, h;
    e.item.outputProjection().planeSize(w, h);
    // The crop's normalised ratio times the plane's ratio w / h gives the aspect shown, which must
    // still be 2 on the new plane.
    EXPECT_NEAR(e.item.toCrop().width() / e.item.toCrop().height() * w / h, 2.0, 1e-12);
    EXPECT_EQ(e.item.toCrop(), e.item.ratioBounds());
}

// A view whose crop has another shape than the frame of the whole render (a view edited at
// another ratio before the last change of the ratio): the box reads the ratio the picture is
// shown at, and choosing the crop's shape changes the picture to it.
TEST(ProjectionEditor, TheRatioReadIsTheOneThePictureIsShownAt)
{
    // Equirectangular plane 2:1: a 16:9 frame is a crop of normalised width / height 8/9.
    const QRectF wide = ZuiQMLProjectionEditor::centredCropForRatio(8.0 / 9.0);
    struct Case {
        double shown;
        int read;
    };
    // Pairs a display ratio with the preset it must read as; 1.5 matches none and reads 0. The
    // crop is the same 16:9 shape throughout, so a reading taken from the crop would be 2 every
    // time.
    for (const Case c : {Case{4.0 / 3.0, 3}, Case{2.0, 1}, Case{1.0, 4}, Case{16.0 / 9.0, 2}, Case{1.5, 0}}) {
        SCOPED_TRACE(c.shown);
        Editor e(form({0}, wide, Q(1, 0, 0, 0)), c.shown);
        EXPECT_EQ(e.item.renderRatio(), c.read);
        EXPECT_DOUBLE_EQ(e.item.displayRatio(), c.shown);
        e.item.setRenderRatio(2);
        EXPECT_DOUBLE_EQ(e.item.displayRatio(), 16.0 / 9.0);
        EXPECT_EQ(e.item.renderRatio(), 2);
        // Choosing 16:9 is an edit unless the picture was already shown at it.
        EXPECT_EQ(e.item.needToSave(), c.read != 2);
        e.item.cancel();
        EXPECT_DOUBLE_EQ(e.item.displayRatio(), c.shown);
        EXPECT_EQ(e.item.renderRatio(), c.read);
        // Another output projection keeps the frame at the ratio shown.
        e.item.setToProjection(2);
        double w, h;
        e.item.outputProjection().planeSize(w, h);
        EXPECT_NEAR(e.item.toCrop().width() / e.item.toCrop().height() * w / h, c.shown, 1e-12);
        EXPECT_EQ(e.item.renderRatio(), c.read);
    }
}

TEST(ProjectionEditor, ApplyHandsOverTheEditAndCancelRestores)
{
    const Q saved = ZuiQMLProjectionEditor::eulerQuaternion(0.0, 0.2, 0.0);
    Editor e(form({0}, QRectF(0, 0, 1, 1), saved));
    e.item.computeRotation(QPointF(0.5, 0.5), QPointF(0.6, 0.4), true);
    e.item.zoom(QPointF(), 120.0f);
    const Q c = e.item.committedRotation();
    QVariant applied;
    QObject::connect(&e.item, &ZuiQMLProjectionEditor::applyProjection,
                     [&applied](QVariant v) { applied = v; });
    e.item.apply();

    ProjectionParameters back;
    // The signal carries one variant, which setFromVariant() unpacks into the parameters.
    setFromVariant(back, applied);
    EXPECT_EQ(back.projection->typeId(), 0);
    EXPECT_EQ(QRectF(back.cropX, back.cropY, back.cropWidth, back.cropHeight), e.item.toCrop());
    // What is handed over is the edit relative to the saved rotation, not the total. As c is the
    // saved rotation times the drag, this leaves the drag.
    const Q expected = ZuiQMLProjectionEditor::inverse(saved) * c;
    expectSame(back.rotation, expected);
    expectSame(e.item.committedRotation(), c);
    // apply() makes the current rotation the saved one but does not do so for the crop, so the
    // zoom still counts as unsaved.
    EXPECT_TRUE(e.item.needToSave()); // the crop still differs

    e.item.cancel();
    EXPECT_EQ(e.item.toCrop(), QRectF(0, 0, 1, 1));
    expectSame(e.item.committedRotation(), c); // the applied rotation is the saved one now
    EXPECT_FALSE(e.item.needToSave());
}

TEST(ProjectionEditor, ShiftMovesTheFrameAndKeepsTheCentreContent)
{
    Editor e(form({2, 0.0}, QRectF(0, 0.2, 1, 0.6), Q(1, 0, 0, 0)));
    // Vertical room inside the bounds for the shift.
    for (int i = 0; i < 5; ++i)
        e.item.zoom(QPointF(), 120.0f);
    const QRectF before = e.item.toCrop();
    e.item.shift(true);
    const QRectF after = e.item.toCrop();
    // One shift is a tenth of the crop's current height, so it gets finer as the view is zoomed
    // in.
    EXPECT_NEAR(after.y() - before.y(), 0.1 * before.height(), 1e-15);
    // The direction shown at the new centre through C is the one shown at the old centre.
    double lonO, latO, lonN, latN;
    e.item.outputProjection().planeToSphere(lonO, latO, before.center().x(), before.center().y());
    e.item.outputProjection().planeToSphere(lonN, latN, after.center().x(), after.center().y());
    const auto c = ZuiQMLProjectionEditor::quaternionMatrix(e.item.committedRotation());
    // The rotation was the identity before the shift, so the old centre's output direction is also
    // its source direction, and the committed rotation must lead the new centre back to it.
    expectNear(rotate(c, direction(lonN, latN)), direction(lonO, latO), 1e-12);
    EXPECT_TRUE(e.item.needToSave());
}

TEST(ProjectionEditor, DisplayRectangleLetterboxes)
{
    Editor wide(QVariant(), 2.0, 0, QSizeF(400, 100)); // item wider than the frame
    // The rectangle is the item's extent in units of the picture. The frame is 200 x 100 inside
    // 400 x 100, so the item spans two picture widths, from -0.5 to 1.5.
    EXPECT_EQ(wide.item.displayRect(), QRectF(-0.5, 0, 2, 1));
    Editor tall(QVariant(), 2.0, 0, QSizeF(200, 200));
    EXPECT_EQ(tall.item.displayRect(), QRectF(0, -0.5, 1, 2));
    Editor topBottom(QVariant(), 2.0, 2, QSizeF(200, 200)); // two frames stacked: 1:1
    EXPECT_EQ(topBottom.item.displayRect(), QRectF(0, 0, 1, 1));
}

TEST(ProjectionEditor, OverlaysGetThePicturesPixelRectanglePerView)
{
    // The picture is fitted and centred first, then split. Two 2:1 views side by side make 4:1, so
    // 600 x 400 gives 600 x 150 at y 125 and halves of 300. At width 601 the fractions are
    // dropped: 150.25 becomes 150 and 300.5 becomes 300.
    const struct
    {
        int split;
        QSizeF size;
        QList<QRect> expected;
    } cases[] = {
        {0, QSizeF(600, 400), {QRect(0, 50, 600, 300)}},
        {0, QSizeF(302, 100), {QRect(51, 0, 200, 100)}},
        {1, QSizeF(600, 400), {QRect(0, 125, 300, 150), QRect(300, 125, 300, 150)}},
        {2, QSizeF(600, 400), {QRect(0, 0, 600, 200), QRect(0, 200, 600, 200)}},
        {1, QSizeF(601, 400), {QRect(0, 125, 300, 150), QRect(300, 125, 300, 150)}},
    };
    for (const auto &c : cases) {
        // For the stacked case each view is 3:1, so the pair is 1.5:1 and fills 600 x 400 without
        // bars.
        Editor e(QVariant(), c.split == 2 ? 1.5 * 2 : 2.0, c.split, c.size);
        QList<QRect> seen;
        // The callback runs once per view, in the order of the expected list: left before right,
        // top before bottom.
        e.item.setPaintCallback([&seen](QPainter *, const QRect &r) { seen << r; });
        QImage target(c.size.toSize(), QImage::Format_ARGB32);
        // Declared after its image, so the painter ends before the image it paints on is
        // destroyed.
        QPainter painter(&target);
        e.item.paintOverlays(&painter);
        EXPECT_EQ(seen, c.expected) << "split " << c.split << " size " << c.size.width();
    }
}
