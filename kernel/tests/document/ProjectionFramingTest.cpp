// Projection changes and the crop window they re-frame, the coverage window (grid, outline
// fallback, no pictures, and beside Hugin's automatic field of view on the pier), crops with
// their clamping, snapping and refusals, and the rotations of cameras and of the panorama under
// output pixels.

#include "document/ImageCamera.h"
#include "document/PanoDef.h"
#include "kernel/tests/PanoDefFixture.h"
#include "kernel/tests/PierProject.h"
#include "camera/ZProjection.h"
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <functional>

namespace {

constexpr double kStep = 1.0 / 99.0;

// Standard pictures of 1200 x 800 pixels and the given horizontal field of view (degrees),
// turned by yaw and pitch (degrees).
struct Rig
{
    PanoFixture f;

    void add(double yawDeg, double pitchDeg, double hfovDeg, int width = 1200, int height = 800)
    {
        ImageDef* p = f.addPicture({QStringLiteral("/rig%1.jpg").arg(f.records.size()), width, height});
        Camera& c = f.pano->cameras.back();
        ImageCamera::InitFromPicture(c, *p);
        c.f = c.cx / std::tan(hfovDeg * M_PI / 360.0);
        c.rotation = rotationFromYawPitchRoll(yawDeg * M_PI / 180.0, pitchDeg * M_PI / 180.0, 0.0);
        c.updateGeometry(0);
    }
    PanoDef& pano() { return *f.pano; }
    void project(int id)
    {
        delete pano().projectionObject;
        pano().projectionObject = ZProjection::make(id).release();
        pano().projection = id;
    }
    void window(double x0, double x1, double y0, double y1)
    {
        pano().xnMin = x0;
        pano().xnMax = x1;
        pano().ynMin = y0;
        pano().ynMax = y1;
    }
    std::array<double, 4> window() const
    {
        return {f.pano->xnMin, f.pano->xnMax, f.pano->ynMin, f.pano->ynMax};
    }
};

// Three pictures side by side around the front: an equirectangular output of 1000 x 500.
void threeAcross(Rig& rig)
{
    rig.add(-40, 0, 60);
    rig.add(0, 5, 60);
    rig.add(40, 0, 60);
    rig.project(ZProjection::EQUIRECT);
    rig.pano().panoWidth = 1000;
    rig.pano().panoHeight = 500;
    rig.pano().fitMode = 0;
    rig.pano().modified = false;
}

bool onGrid(double v)
{
    return std::fabs(v / kStep - std::round(v / kStep)) < 1e-9;
}

void expectSameRotation(const ZMatrix& a, const ZMatrix& b, double tolerance)
{
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(a.item(k), b.item(k), tolerance) << "element " << k;
}

} // namespace

// The projection cases: each starts from the three pictures on an equirectangular output with
// a window given by angles (or normalised numbers) and a fit mode, changes the projection and
// checks how the window was re-framed.
TEST(ProjectionChange, ReframesTheWindowByItsRules)
{
    enum Expect { Unchanged, Whole, SameAngles, Coverage };
    struct Case
    {
        const char* name;
        std::function<void(Rig&)> start;
        int fitMode;
        int id;
        Expect expect;
    };
    auto angles = [](double t0, double t1, double p0, double p1) {
        return [=](Rig& r) {
            double a, b, c, d;
            r.pano().ThetaPhiCropToXYnCrop(t0, t1, p0, p1, a, b, c, d);
            r.window(a, b, c, d);
        };
    };
    auto numbers = [](double x0, double x1, double y0, double y1) {
        return [=](Rig& r) { r.window(x0, x1, y0, y1); };
    };
    const Case cases[] = {
        {"same id", angles(-1, 1, -0.5, 0.5), 0, ZProjection::EQUIRECT, Unchanged},
        {"id above 65535", angles(-1, 1, -0.5, 0.5), 0, 70000, Unchanged},
        {"negative id", angles(-1, 1, -0.5, 0.5), 0, -1, Unchanged},
        {"nearly whole window", numbers(0.0005, 0.9995, 0.0005, 0.9995), 0, ZProjection::STEREOGRAPHIC, Whole},
        {"to cylindrical", angles(-1, 1, -0.5, 0.5), 0, ZProjection::CYLINDRICAL, SameAngles},
        {"to mercator", angles(-1, 1, -0.5, 0.5), 0, ZProjection::MERCATOR, SameAngles},
        {"to stereographic", angles(-1, 1, -0.5, 0.5), 0, ZProjection::STEREOGRAPHIC, Coverage},
        {"unknown id", angles(-1, 1, -0.5, 0.5), 0, 42, SameAngles},
        {"fit mode 1 keeps the numbers", angles(-1, 1, -0.5, 0.5), 1, ZProjection::STEREOGRAPHIC, Unchanged},
        // Full height: the poles are cut by the cylinder's latitude bound.
        {"full height to cylindrical", numbers(0.3, 0.7, 0.0, 1.0), 0, ZProjection::CYLINDRICAL, Coverage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        threeAcross(rig);
        c.start(rig);
        rig.pano().fitMode = c.fitMode;
        const auto before = rig.window();
        const int typeBefore = rig.pano().ProjectionType();
        rig.pano().SetProjection(c.id);
        const auto after = rig.window();
        if (c.expect != Unchanged || c.fitMode == 1) {
            // The id is stored as given, the object is of its class (or an equirectangular one).
            EXPECT_TRUE(rig.pano().modified);
            EXPECT_EQ(rig.pano().projection, c.id);
            EXPECT_EQ(rig.pano().ProjectionType(), c.id == 42 ? int(ZProjection::EQUIRECT) : c.id);
        }
        switch (c.expect) {
        case Unchanged:
            EXPECT_EQ(after, before);
            if (c.fitMode == 0) {
                EXPECT_EQ(rig.pano().ProjectionType(), typeBefore);
                EXPECT_FALSE(rig.pano().modified);
            }
            break;
        case Whole:
            EXPECT_EQ(after, (std::array<double, 4>{0.0, 1.0, 0.0, 1.0}));
            // A whole window stays whole across a further change.
            rig.pano().SetProjection(ZProjection::CYLINDRICAL);
            EXPECT_EQ(rig.window(), (std::array<double, 4>{0.0, 1.0, 0.0, 1.0}));
            break;
        case SameAngles: {
            double t0, t1, p0, p1;
            rig.pano().XYnCropToThetaPhiCrop(after[0], after[1], after[2], after[3], t0, t1, p0, p1);
            EXPECT_NEAR(t0, -1.0, 1e-9);
            EXPECT_NEAR(t1, 1.0, 1e-9);
            EXPECT_NEAR(p0, -0.5, 1e-9);
            EXPECT_NEAR(p1, 0.5, 1e-9);
            break;
        }
        case Coverage: {
            double x0, x1, y0, y1;
            rig.pano().CoverageWindow(x0, x1, y0, y1);
            EXPECT_EQ(after, (std::array<double, 4>{x0, x1, y0, y1}));
            EXPECT_NE(after, before);
            break;
        }
        }
    }
}

// A replaced projection starts with its class defaults, not the old object's parameters.
TEST(ProjectionChange, NewObjectHasClassDefaults)
{
    Rig rig;
    threeAcross(rig);
    rig.project(ZProjection::PANINI);
    const std::vector<double> defaults = rig.pano().projectionObject->parameters();
    rig.pano().projectionObject->setParameters(0, 0.77);
    rig.pano().SetProjection(ZProjection::EQUIRECT);
    rig.pano().SetProjection(ZProjection::PANINI);
    EXPECT_EQ(rig.pano().projectionObject->parameters(), defaults);
}

// The grid window of the three pictures: one step beyond the outermost samples that see a
// picture, so every picture's centre is inside and the bounds sit on the grid (the last sample
// is the sum of 99 steps, which differs from 1 in the last bits).
TEST(CoverageWindow, GridOutlineAndEmptyPanorama)
{
    Rig rig;
    threeAcross(rig);
    double x0, x1, y0, y1;
    rig.pano().CoverageWindow(x0, x1, y0, y1);
    for (double v : {x0, x1, y0, y1})
        EXPECT_TRUE(onGrid(v)) << v;
    // About 140 degrees across, about 40 high, around the front.
    EXPECT_NEAR((x1 - x0) * 360.0, 140.0, 2 * 360.0 * kStep);
    EXPECT_LT(y0, 0.5);
    EXPECT_GT(y1, 0.5);
    EXPECT_LT((y1 - y0) * 180.0, 60.0);

    // A picture of half a degree between the samples: no sample sees it, so the window is its
    // outline snapped outward to the grid, still around the front.
    Rig tiny;
    tiny.add(0, 0, 0.5, 10, 10);
    tiny.project(ZProjection::EQUIRECT);
    tiny.pano().CoverageWindow(x0, x1, y0, y1);
    for (double v : {x0, x1, y0, y1})
        EXPECT_TRUE(onGrid(v)) << v;
    EXPECT_NEAR(x0, 49 * kStep, 1e-12);
    EXPECT_NEAR(x1, 50 * kStep, 1e-12);
    EXPECT_NEAR(y0, 49 * kStep, 1e-12);
    EXPECT_NEAR(y1, 50 * kStep, 1e-12);

    Rig empty;
    empty.project(ZProjection::STEREOGRAPHIC);
    empty.pano().CoverageWindow(x0, x1, y0, y1);
    EXPECT_EQ((std::array<double, 4>{x0, x1, y0, y1}), (std::array<double, 4>{0.0, 1.0, 0.0, 1.0}));
}

// The pier's coverage spans the horizontal field of view Hugin chooses for it automatically,
// within one grid step of the plane.
TEST(CoverageWindow, PierMatchesHuginsAutomaticFieldOfView)
{
    const QString script = pier::scriptPath(QStringLiteral(SAMPLE_DATA_DIR));
    if (!QFile::exists(script))
        GTEST_SKIP() << "no pier photographs at " << script.toStdString();
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pano_modify"));
    if (tool.isEmpty())
        GTEST_SKIP() << "pano_modify is not on PATH (scripts/install-deps.sh installs hugin-tools)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("auto.pto"));
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(tool, {QStringLiteral("--fov=AUTO"), QStringLiteral("-o"), out, script});
    ASSERT_TRUE(p.waitForFinished(-1));
    ASSERT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^p [^\\n]* v([0-9.]+)"), QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(file.readAll()));
    ASSERT_TRUE(m.hasMatch());
    const double hfov = m.captured(1).toDouble();

    pier::RecordList records;
    PanoDef pano(0);
    QString error;
    ASSERT_TRUE(pier::load(script, 1142, 494, pano, records, error)) << error.toStdString();
    for (Camera& c : pano.cameras)
        c.updateGeometry(0);
    double x0, x1, y0, y1;
    pano.CoverageWindow(x0, x1, y0, y1);
    EXPECT_NEAR(x1 - x0, hfov / 360.0, kStep) << "span " << (x1 - x0) * 360.0 << " against " << hfov;
}

// Crops: clamping to the plane, snapping of wrapping windows to the whole circle, refusal of
// inverted windows and of windows narrower than one output pixel (the window stays, the fit
// mode still goes to 0).
TEST(CropWindow, ClampsSnapsAndRefuses)
{
    struct Case
    {
        const char* name;
        int projection;
        std::function<void(PanoDef&)> crop;
        std::array<double, 4> expected;
    };
    const std::array<double, 4> start{0.2, 0.8, 0.1, 0.9};
    const Case cases[] = {
        {"rectangle larger than the plane", ZProjection::PLANAR,
         [](PanoDef& p) { p.Crop(500, 250, 5000, 5000, 0.0); }, {0.0, 1.0, 0.0, 1.0}},
        {"pixel rectangle", ZProjection::PLANAR,
         [](PanoDef& p) { p.Crop(499.5, 249.5, 249.75, 124.75, 0.0); }, {0.35, 0.65, 0.3, 0.7}},
        {"normalised bounds clamped", ZProjection::PLANAR,
         [](PanoDef& p) { p.SetCrop(-0.5, 0.6, 0.25, 1.5); }, {0.0, 0.6, 0.25, 1.0}},
        {"near both sides of a wrapping plane", ZProjection::CYLINDRICAL,
         [](PanoDef& p) { p.SetCrop(0.005, 0.995, 0.005, 0.995); }, {0.0, 1.0, 0.005, 0.995}},
        {"near every side of the sphere", ZProjection::EQUIRECT,
         [](PanoDef& p) { p.SetCrop(0.005, 0.995, 0.005, 0.995); }, {0.0, 1.0, 0.0, 1.0}},
        {"not wrapping", ZProjection::PLANAR,
         [](PanoDef& p) { p.SetCrop(0.005, 0.995, 0.005, 0.995); }, {0.005, 0.995, 0.005, 0.995}},
        {"inverted", ZProjection::PLANAR, [](PanoDef& p) { p.SetCrop(0.7, 0.3, 0.1, 0.9); }, start},
        {"narrower than a pixel", ZProjection::PLANAR,
         [](PanoDef& p) { p.SetCrop(0.5, 0.5004, 0.1, 0.9); }, start},
        {"empty pixel rectangle", ZProjection::PLANAR, [](PanoDef& p) { p.Crop(500, 250, 0, 100, 0.0); }, start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        threeAcross(rig);
        rig.project(c.projection);
        rig.window(start[0], start[1], start[2], start[3]);
        rig.pano().fitMode = 1;
        c.crop(rig.pano());
        const auto w = rig.window();
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(w[k], c.expected[k], 1e-12) << k;
        EXPECT_EQ(rig.pano().fitMode, 0);
        EXPECT_TRUE(rig.pano().modified);
    }
}

// Rotations compose on the right of every camera's rotation; a camera list that names a
// missing camera turns none.
TEST(PanoramaRotations, CamerasTurnOnTheRight)
{
    Rig rig;
    threeAcross(rig);
    const ZMatrix r = rotationFromYawPitchRoll(0.5, -0.4, 0.7);
    const ZMatrix r0 = rig.pano().cameras[0].rotation, r2 = rig.pano().cameras[2].rotation;
    const ZMatrix r1 = rig.pano().cameras[1].rotation;
    rig.pano().RotateCameras(r, {2, 0});
    expectSameRotation(rig.pano().cameras[0].rotation, r0 * r, 0.0);
    expectSameRotation(rig.pano().cameras[2].rotation, r2 * r, 0.0);
    expectSameRotation(rig.pano().cameras[1].rotation, r1, 0.0);
    EXPECT_TRUE(rig.pano().modified);

    rig.pano().modified = false;
    rig.pano().RotateCameras(r, {1, 3});
    expectSameRotation(rig.pano().cameras[1].rotation, r1, 0.0);
    EXPECT_FALSE(rig.pano().modified);
}

// Centring, dragging and rolling under output pixels: the picture under the pixel comes to the
// centre, moves to the target pixel, or keeps its direction while it rolls; pixels where the
// projection shows nothing change no camera.
TEST(PanoramaRotations, CentreDragAndRollUnderPixels)
{
    Rig rig;
    threeAcross(rig);
    PanoDef& p = rig.pano();
    const double theta = 40 * M_PI / 180.0, phi = 0.0;
    double x = 0, y = 0;
    p.PanoThetaPhitoXY(theta, phi, x, y);
    p.CenterPanorama(x, y);
    expectSameRotation(p.cameras[2].rotation, rotationFromYawPitchRoll(0, 0, 0), 1e-9);

    // The middle picture, centred at yaw 0 and pitch 5 degrees, dragged to (-0.3, 0.2).
    Rig drag;
    threeAcross(drag);
    double x0, y0, x1, y1;
    drag.pano().PanoThetaPhitoXY(0.0, 5 * M_PI / 180.0, x0, y0);
    drag.pano().PanoThetaPhitoXY(-0.3, 0.2, x1, y1);
    drag.pano().DragPanorama(x0, y0, x1, y1);
    expectSameRotation(drag.pano().cameras[1].rotation, rotationFromYawPitchRoll(-0.3, 0.2, 0.0), 1e-9);

    Rig roll;
    threeAcross(roll);
    roll.pano().RollPanorama(x0, y0, 0.25);
    double yaw, pitch, r;
    yawPitchRollFromRotation(roll.pano().cameras[1].rotation, yaw, pitch, r);
    EXPECT_NEAR(yaw, 0.0, 1e-9);
    EXPECT_NEAR(pitch, 5 * M_PI / 180.0, 1e-9);
    EXPECT_NEAR(std::fabs(r), 0.25, 1e-9);

    // A disk-shaped plane shows nothing at its corner.
    Rig outside;
    threeAcross(outside);
    outside.project(ZProjection::MIRRORBALL);
    const ZMatrix before = outside.pano().cameras[0].rotation;
    outside.pano().CenterPanorama(0.0, 0.0);
    outside.pano().DragPanorama(0.0, 0.0, 500.0, 250.0);
    outside.pano().DragPanorama(500.0, 250.0, 0.0, 0.0);
    outside.pano().RollPanorama(0.0, 0.0, 0.5);
    expectSameRotation(outside.pano().cameras[0].rotation, before, 0.0);
    EXPECT_FALSE(outside.pano().modified);
}
