// The preview driver on its shared thread, the position calculus and the levelling solves,
// over synthetic rectilinear rigs.

#include "preview/RenderPreview.h"
#include "ZChronometer.h"

#include "document/PanoDef.h"
#include "kernel/tests/PanoDefFixture.h"
#include "kernel/tests/preview/PreviewPictureSupport.h"
#include "camera/ZProjection.h"
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSignalSpy>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Roll in radians. Yaw and pitch are computed too but dropped, because the levelling tests judge a
// camera by its roll alone.
double rollOf(const Camera& c)
{
    double y, p, r;
    yawPitchRollFromRotation(c.rotation, y, p, r);
    return r;
}

// A definition over rectilinear pictures of 400 x 300 pixels (made in memory), equirectangular
// output.
class Rig
{
public:
    Rig()
    {
        // projectionObject is a raw pointer, so the old object is deleted by hand and release()
        // hands the new one over to the definition. TwoPlanarLinesAreStraightened swaps in a
        // planar projection the same way.
        delete pano.projectionObject;
        pano.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
        pano.panoWidth = 1000;
        pano.panoHeight = 500;
        pano.layerGroupMode = 0;
    }
    // The definition holds plain pointers to pictures that belong to owned. Members are destroyed
    // in reverse order, so owned goes before pano; emptying the list first keeps pano from holding
    // dangling pointers in its own destructor.
    ~Rig() { pano.pictures.clear(); }

    // Appends one picture and its camera, so both lists keep the same length and order. Angles are
    // in radians, f in pixels: the default 400 over a width of 400 gives a horizontal field of 2 *
    // atan(200 / 400), about 53 degrees. The returned reference points into the camera list, so
    // don't keep it across another add.
    Camera& add(double yaw, double pitch, double roll, double f = 400.0)
    {
        // The last argument is computed before the push, so the first picture gets 100, the second
        // 101 and so on.
        owned.push_back(std::make_unique<MemoryPicture>(400, 300, uint8_t(100 + owned.size())));
        pano.pictures.append(owned.back().get());
        Camera c;
        c.model = LensModel_standard;
        c.f = f;
        c.cx = 200.0;
        c.cy = 150.0;
        // Half the picture diagonal: with the centre at 200, 150 this is 250 pixels.
        c.radius = std::sqrt(c.cx * c.cx + c.cy * c.cy);
        c.rotation = rotationFromYawPitchRoll(yaw, pitch, roll);
        // The geometry is refreshed after the rotation is set. The tests that assign a rotation by
        // hand make the same call afterwards.
        c.updateGeometry(0);
        pano.cameras.append(c);
        return pano.cameras.back();
    }

    PanoDef pano{0};
    // Owns the pictures that pano.pictures points to. A test that reuses the rig clears
    // pano.pictures before this vector.
    std::vector<std::unique_ptr<ImageDef>> owned;
};

// The preview's log and errors, collected on the rendering thread.
struct Recorder
{
    // The slots capture this, so a Recorder must stay where it was built while its preview can
    // still send messages. Connections without a receiver object run directly on the emitting
    // thread and take no lock, so the tests read the results after start() has returned.
    explicit Recorder(CRenderPreview& preview)
    {
        QObject::connect(preview.messageConnector(), &ZMessageConnector::logMessage,
                         [this](QString text, QVariant) { log += text; });
        QObject::connect(preview.messageConnector(), &ZMessageConnector::errorMessage,
                         [this](QString text) { errors << text; });
    }
    // Message texts are joined without a separator; the line breaks the tests look for come from
    // the messages themselves.
    QString log;
    // One entry for each error message, so the size is the number of errors reported.
    QStringList errors;
};

// A 32-bit float RGBA image whose alpha is 1 at every pixel. This gives the automatic crop a
// covered panorama to work on; the colour channels are not written here.
ZImage coveredImage(int w, int h)
{
    ZImage image(w, h, ZImage::RGBA, 32, true);
    for (int y = 0; y < h; ++y) {
        float* row = reinterpret_cast<float*>(image.line(y));
        for (int x = 0; x < w; ++x)
            row[4 * x + 3] = 1.0f;
    }
    return image;
}

} // namespace

TEST(PreviewSteps, ResetAndNames)
{
    PreviewSteps s;
    s.SkipAll = s.RTP = s.ColorAuto = true;
    s.verticalLines = {1, 2, 3, 4};
    s.pictures = {3};
    s.pointX = 7;
    s.reset();
    // After reset() Blend is the one step still named, so blending is on by default. toString()
    // puts a space before each name, hence the leading blank.
    EXPECT_EQ(s.toString(), " Blend");
    EXPECT_TRUE(s.verticalLines.empty());
    EXPECT_TRUE(s.pictures.isEmpty());
    EXPECT_EQ(s.pointX, 0);

    s.Blend = false;
    EXPECT_EQ(s.toString(), "");
    s.RTP = s.SkipAll = s.ColorEq = s.Verticales = s.ColorAuto = true;
    // The names come in toString()'s own order, not the order of assignment. ColorAuto is set too
    // but has no name in the text.
    EXPECT_EQ(s.toString(), " SkipAll Verticales ColorEq RTP");
}

TEST(RenderPreview, ObjectNameCarriesSixteenHexDigits)
{
    Rig rig;
    CRenderPreview preview(&rig.pano);
    EXPECT_EQ(preview.objectName(),
              QString("(0x%1)CRenderPreview").arg(quintptr(&preview), 16, 16, QLatin1Char('0')));
    EXPECT_TRUE(preview.editorOpen);
    EXPECT_EQ(preview.memoryUsage(), 0);
}

TEST(RenderPreviewDriver, SkipAllOnlyLogsResizesAndCloses)
{
    // Two pictures and two pending automatic steps give the driver work that SkipAll has to leave
    // alone.
    Rig rig;
    rig.add(0, 0, 0);
    rig.add(1, 0, 0);
    rig.pano.autoSteps = PanoDatas::AutoCrop | PanoDatas::AutoLevel;
    CRenderPreview preview(&rig.pano);
    Recorder rec(preview);
    QSignalSpy open(&preview, SIGNAL(ProgressOpen(QString, QString)));
    QSignalSpy close(&preview, SIGNAL(ProgressClose()));
    PreviewSteps s;
    s.SkipAll = true;
    preview.setSteps(s);
    ASSERT_TRUE(preview.start());
    // The double blank is the one after PREVIEWING followed by the one toString() puts before its
    // first name.
    EXPECT_TRUE(rec.log.startsWith("PREVIEWING  SkipAll Blend\n"));
    EXPECT_EQ(preview.pictureRanges.size(), 2u);
    // No progress is opened, yet the close signal is still sent once, so a listener must accept a
    // close without an open.
    EXPECT_EQ(open.count(), 0);
    EXPECT_EQ(close.count(), 1);
    EXPECT_EQ(rig.pano.autoSteps, PanoDatas::AutoCrop | PanoDatas::AutoLevel);
    EXPECT_TRUE(preview.timingReport.startsWith("TIMING RenderPreview\n  TOTAL             : "));
    EXPECT_TRUE(preview.timingReport.contains("\nProjection Theta/Phi : -180.00 180.00 - "));
    // The limits are pixel indices, so a 1000 x 500 panorama ends at 999 and 499.
    EXPECT_TRUE(preview.timingReport.contains("Projection X/Y       : 0.00 999.00 - 0.00 499.00\n"));
}

TEST(RenderPreviewDriver, NoPicturesLeaveNoRanges)
{
    Rig rig;
    CRenderPreview preview(&rig.pano);
    // Three stale ranges with no picture behind them: the render must shrink the vector to the
    // picture count, here zero.
    preview.pictureRanges.resize(3);
    ASSERT_TRUE(preview.start());
    EXPECT_TRUE(preview.pictureRanges.empty());
}

// With no picture there is no extent to fit the window to, even with fitMode 1. The window must
// come out usable whatever it was before, and the output size must stay positive.
TEST(RenderPreviewDriver, AnEmptyPanoramaKeepsAValidWindowAndRendersTheEmptyPreview)
{
    struct Case { double window[4]; double expected[4]; };
    const Case cases[] = {
        {{0.0, 1.0, 0.0, 1.0}, {0.0, 1.0, 0.0, 1.0}},
        {{0.2, 0.8, 0.1, 0.9}, {0.2, 0.8, 0.1, 0.9}},  // the previous window stays
        {{1.0, 0.0, 1.0, 0.0}, {0.0, 1.0, 0.0, 1.0}},  // an inverted one becomes the full one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window[0]);
        Rig rig;
        rig.pano.fitMode = 1;
        rig.pano.xnMin = c.window[0];
        rig.pano.xnMax = c.window[1];
        rig.pano.ynMin = c.window[2];
        rig.pano.ynMax = c.window[3];
        CRenderPreview preview(&rig.pano);
        Recorder rec(preview);
        PreviewSteps s;
        s.RenderPieces = true;
        // The second round starts from the window the first one left, so the expected window must
        // also survive a further render unchanged.
        for (int round = 0; round < 2; ++round) {
            preview.setSteps(s);
            ASSERT_TRUE(preview.start()) << rec.errors.join('|').toStdString();
        }
        EXPECT_TRUE(rec.errors.isEmpty()) << rec.errors.join('|').toStdString();
        EXPECT_EQ(rig.pano.xnMin, c.expected[0]);
        EXPECT_EQ(rig.pano.xnMax, c.expected[1]);
        EXPECT_EQ(rig.pano.ynMin, c.expected[2]);
        EXPECT_EQ(rig.pano.ynMax, c.expected[3]);
        EXPECT_GT(rig.pano.panoWidth, 0);
        EXPECT_GT(rig.pano.panoHeight, 0);
    }
}

TEST(RenderPreviewDriver, AnAutomaticCropOverAnUncoveredPreviewKeepsTheWindow)
{
    Rig rig;
    rig.add(0, 0, 0);
    rig.pano.autoSteps = PanoDatas::AutoCrop | PanoDatas::AutoSave;
    rig.pano.colorEqDirty = false;
    rig.pano.fitMode = 0;
    rig.pano.xnMin = 0.3;
    rig.pano.xnMax = 0.7;
    rig.pano.ynMin = 0.2;
    rig.pano.ynMax = 0.8;
    CRenderPreview preview(&rig.pano);
    Recorder rec(preview);
    // The size matches the rig's 1000 x 500 output, so the missing coverage is what the crop meets
    // here, not a wrong format.
    preview.panoramaImage = ZImage(1000, 500, ZImage::RGBA, 32, true);  // nothing covered
    ASSERT_TRUE(preview.start()) << rec.errors.join('|').toStdString();
    // The crop counts as done even though it found nothing: its bit is cleared, and AutoSave,
    // which is not the crop's, stays.
    EXPECT_EQ(rig.pano.autoSteps, int(PanoDatas::AutoSave));
    // Compared exactly, without a tolerance: the window has to be left alone, not recomputed to
    // nearly the same values.
    EXPECT_EQ(rig.pano.xnMin, 0.3);
    EXPECT_EQ(rig.pano.xnMax, 0.7);
    EXPECT_EQ(rig.pano.ynMin, 0.2);
    EXPECT_EQ(rig.pano.ynMax, 0.8);
    // Later renders still work.
    PreviewSteps s;
    s.RenderPieces = true;
    preview.setSteps(s);
    EXPECT_TRUE(preview.start()) << rec.errors.join('|').toStdString();
}

TEST(RenderPreviewDriver, AFailedRenderLeavesNoStageTimer)
{
    Rig rig;
    rig.add(0, 0, 0);
    // An 8-bit picture makes the automatic crop throw inside the render.
    rig.pano.autoSteps = PanoDatas::AutoCrop;
    CRenderPreview preview(&rig.pano);
    Recorder rec(preview);
    // The format is the trigger: the crop tests that succeed use 32 bits per channel.
    preview.panoramaImage = ZImage(16, 16, ZImage::RGBA, 8, true);
    EXPECT_FALSE(preview.start());
    ASSERT_EQ(rec.errors.size(), 1);
    // The exception leaves the render halfway through a stage. A count of 0 under each name shows
    // that the timers opened on the way were removed as well.
    for (const char* timer : {"RenderPreview::Render", "RenderPreview::ComputePosition", "RenderPreview::RenderPieces",
                              "RenderPreview::Blending"})
        EXPECT_EQ(ZChronometer::threadCount(QString::fromLatin1(timer), false), 0) << timer;
}

// Both passes run inside one start(): the first renders, the crop follows, and the second renders
// the result. The crop, colour and level bits are then cleared, while AutoSave stays.
TEST(RenderPreviewDriver, AutoCropRunsASecondPassAndClearsTheBits)
{
    struct Case
    {
        bool rtp;
        int stages; // ProgressNextStage signals over the passes (blending without pieces opens none)
    };
    for (const Case c : {Case{false, 2 + 3}, Case{true, 2}}) {
        Rig rig;
        rig.add(0, 0, 0);
        rig.pano.autoSteps = PanoDatas::AutoCrop | PanoDatas::AutoColor | PanoDatas::AutoLevel
                             | PanoDatas::AutoSave;
        rig.pano.colorEqDirty = false;
        rig.pano.fitMode = 0;
        CRenderPreview preview(&rig.pano);
        // Fully covered and of the output size, so the crop has an area to find and does not
        // throw.
        preview.panoramaImage = coveredImage(1000, 500);
        QSignalSpy open(&preview, SIGNAL(ProgressOpen(QString, QString)));
        QSignalSpy stages(&preview, SIGNAL(ProgressNextStage(int, int, QString)));
        PreviewSteps s;
        s.RTP = c.rtp;
        preview.setSteps(s);
        ASSERT_TRUE(preview.start());
        ASSERT_EQ(open.count(), 1);
        // One ProgressOpen announces both passes: the text holds the same four weights, 10 100 100
        // 100, twice.
        EXPECT_EQ(open.at(0).at(0).toString(), "10 100 100 100 10 100 100 100");
        // The colour equalisation of the first pass is skipped (nothing pending); the crop pass
        // calls it, and it does nothing without the ColorEq step.
        int colour = 0;
        // The third signal argument is the stage name. The comparison binds tighter than +=, so
        // each match adds 1.
        for (const auto& args : stages)
            colour += args.at(2).toString() == "Color equalization";
        EXPECT_EQ(colour, 0) << c.rtp;
        QStringList names;
        for (const auto& args : stages)
            names << args.at(2).toString();
        EXPECT_EQ(stages.count(), c.stages) << c.rtp << " " << names.join('|').toStdString();
        EXPECT_EQ(rig.pano.autoSteps, int(PanoDatas::AutoSave)) << c.rtp;
        // The window mode is compared only without RTP; it must still be the 0 set above.
        if (!c.rtp) {
            EXPECT_EQ(rig.pano.fitMode, 0);
        }
    }
}

TEST(RenderPreviewDriver, AbortInTheFirstPassKeepsTheBits)
{
    Rig rig;
    rig.add(0, 0, 0);
    rig.pano.autoSteps = PanoDatas::AutoCrop | PanoDatas::AutoLevel;
    CRenderPreview preview(&rig.pano);
    Recorder rec(preview);
    QSignalSpy stages(&preview, SIGNAL(ProgressNextStage(int, int, QString)));
    QSignalSpy close(&preview, SIGNAL(ProgressClose()));
    // The direct connection runs Abort() inside the emitting call, in the middle of the stage. A
    // queued call would wait for the event loop of this thread, which is busy in start() until the
    // render is over.
    QObject::connect(&preview, &CRenderPreview::ProgressStep, &preview, &CRenderPreview::Abort,
                     Qt::DirectConnection);
    // An abort is not a failure: start() still returns true, and the log is what tells the two
    // apart.
    ASSERT_TRUE(preview.start());
    EXPECT_EQ(stages.count(), 1); // the position calculus only
    EXPECT_EQ(close.count(), 1);
    // The automatic steps were not carried out, so their bits stay set for the next render.
    EXPECT_EQ(rig.pano.autoSteps, PanoDatas::AutoCrop | PanoDatas::AutoLevel);
    EXPECT_TRUE(rec.log.contains("TIMING RenderPreview : aborted : "));
    EXPECT_TRUE(rec.log.endsWith("==============================\n\n"));
}

// Two threads each start their own preview five times, one of them failing each time. The stage
// signals serve as probes for overlap, and each recorder must hold its own preview's errors only.
TEST(RenderPreviewThreading, RendersOfTwoPreviewsNeverOverlapAndErrorsStayWithTheirPreview)
{
    Rig good, bad;
    good.add(0, 0, 0);
    bad.add(0, 0, 0);
    // An 8-bit picture makes the automatic crop throw inside the render.
    bad.pano.autoSteps = PanoDatas::AutoCrop;
    CRenderPreview first(&good.pano), second(&bad.pano);
    second.panoramaImage = ZImage(16, 16, ZImage::RGBA, 8, true);
    Recorder firstRec(first), secondRec(second);
    // active counts the stage slots running at this moment, maxActive the highest count seen. They
    // are atomic because the slot may be entered from more than one thread if renders overlap.
    std::atomic<int> active{0}, maxActive{0};
    for (CRenderPreview* p : {&first, &second}) {
        QObject::connect(p, &CRenderPreview::ProgressNextStage, p, [&](int, int, QString) {
            const int now = ++active;
            int seen = maxActive;
            // Raises maxActive to now unless it is already as high. A failed exchange reloads
            // seen, so the loop ends once another thread has stored an equal or larger value.
            while (now > seen && !maxActive.compare_exchange_weak(seen, now)) {
            }
            --active;
        }, Qt::DirectConnection);
    }
    QSignalSpy secondClose(&second, SIGNAL(ProgressClose()));
    // Each flag starts at the opposite of its expected result, so a thread that did nothing would
    // be noticed. firstOk keeps the last result.
    bool firstOk = false, secondOk = true;
    std::thread a([&] {
        for (int k = 0; k < 5; ++k)
            firstOk = first.start();
    });
    // start() stands before the && on purpose: with the flag first, the renders after the first
    // failure would be skipped and there would be one error instead of five.
    std::thread b([&] {
        for (int k = 0; k < 5; ++k)
            secondOk = second.start() && secondOk;
    });
    // Both joins come before the checks, as the flags and recorders are plain data written during
    // the renders.
    a.join();
    b.join();
    EXPECT_EQ(maxActive.load(), 1);
    EXPECT_TRUE(firstOk);
    EXPECT_FALSE(secondOk);
    EXPECT_TRUE(firstRec.errors.isEmpty());
    ASSERT_EQ(secondRec.errors.size(), 5);
    EXPECT_TRUE(secondRec.errors.at(0).startsWith("Exception Invalid Bitmap in "))
        << secondRec.errors.at(0).toStdString();
    // The close signal is sent for a failed render too, once for each of the five.
    EXPECT_EQ(secondClose.count(), 5);
}

// ---------------------------------------------------------------------------------------------

class PositionTest : public ::testing::Test
{
protected:
    // Runs the position calculus directly on the test's thread, without start(). It writes
    // preview.steps, the steps in use, and not requestedSteps, so the tests see the effect of just
    // the two flags given.
    void run(bool autoLevel, bool autoTheta)
    {
        preview.steps.reset();
        preview.steps.AutoLevel = autoLevel;
        preview.steps.AutoTheta = autoTheta;
        preview.ComputePosition();
    }
    // Middle of the panorama's longitude range, in radians. The ranges are recomputed first
    // because the cameras may have turned since they were last worked out.
    double thetaMiddle()
    {
        preview.ComputeAllRenderRange();
        double t0, t1, p0, p1;
        preview.angularExtent(t0, t1, p0, p1);
        return 0.5 * (t0 + t1);
    }

    // The order of these three matters: the preview takes the address of the rig's definition, and
    // the recorder connects to the preview.
    Rig rig;
    CRenderPreview preview{&rig.pano};
    Recorder rec{preview};
};

TEST_F(PositionTest, UpsideDownRigIsTurnedOver)
{
    // Rolls of pi, pi - 0.02, pi - 0.04 and pi - 0.06. A common half turn leaves at most about
    // 0.06, within the 0.1 allowed below.
    for (int k = 0; k < 4; ++k)
        rig.add(k * 0.8, 0.0, kPi - 0.02 * k);
    run(true, false);
    for (const Camera& c : rig.pano.cameras)
        EXPECT_LT(std::fabs(rollOf(c)), 0.1);
}

TEST_F(PositionTest, PictureBelowTheHorizonLimitIsPitchedUp)
{
    // With f at 20000 the picture is only 400 / 20000 = 0.02 radian wide, so practically all of it
    // lies at the pole.
    rig.add(0.0, kPi / 2, 0.0, 20000.0);
    double lon, lat;
    rig.pano.cameras[0].centreDirection(false, lon, lat);
    // Makes sure the camera looks towards negative latitude, whichever sign of pitch that takes.
    if (lat > 0) {
        rig.pano.cameras[0].rotation = rotationFromYawPitchRoll(0.0, -kPi / 2, 0.0);
        rig.pano.cameras[0].updateGeometry(0);
    }
    run(true, false);
    rig.pano.cameras[0].centreDirection(false, lon, lat);
    EXPECT_NEAR(lat, 0.0, 1e-3);
}

TEST_F(PositionTest, AutoThetaCentresAPanoramaAwayFromTheSeam)
{
    // The directions are centred on 0.8 and reach about 0.46 beyond the outer ones, well short of
    // pi. The turn has to bring that middle to 0.
    for (double yaw : {0.4, 0.8, 1.2})
        rig.add(yaw, 0.0, 0.0);
    run(false, true);
    EXPECT_TRUE(rec.log.contains("  thetaMiddle "));
    EXPECT_NEAR(thetaMiddle(), 0.0, 0.02);
}

TEST_F(PositionTest, AutoThetaLeavesAClosedRingAlone)
{
    // Eight pictures 45 degrees apart, each about 53 degrees wide, overlap by some 8 degrees, so
    // the circle has no gap that could be moved to the seam.
    for (int k = 0; k < 8; ++k)
        rig.add(-kPi + k * kPi / 4, 0.0, 0.0);
    const ZMatrix before = rig.pano.cameras[3].rotation;
    run(false, true);
    EXPECT_TRUE(rec.log.contains("  unsplit panorama\n"));
    EXPECT_FALSE(rec.log.contains("thetaMiddle"));
    for (int k = 0; k < 9; ++k)
        EXPECT_DOUBLE_EQ(rig.pano.cameras[3].rotation.item(k), before.item(k));
}

TEST_F(PositionTest, AutoThetaPutsTheGapOfASeamCrossingPanoramaOnTheSeam)
{
    // The three views lie within 0.6 of the seam at pi and cover about 1.06 to each side of it,
    // which leaves the gap around longitude 0.
    for (double yaw : {kPi - 0.6, kPi, -kPi + 0.6})
        rig.add(yaw, 0.0, 0.0);
    run(false, true);
    EXPECT_TRUE(rec.log.contains("  unsplit panorama\n"));
    EXPECT_TRUE(rec.log.contains("  thetaMiddle "));
    preview.ComputeAllRenderRange();
    double lo, hi;
    // No picture may cover longitude -pi any more: the seam now runs through the gap.
    EXPECT_FALSE(preview.thetaCover(-kPi, lo, hi));
    EXPECT_NEAR(std::fabs(thetaMiddle()), 0.0, 0.05);
}

TEST_F(PositionTest, AutomaticProjection)
{
    struct Case
    {
        std::vector<std::pair<double, double>> views; // yaw, pitch
        int projection;
    };
    // Approximate extents: the first case is 70 degrees wide; the second 208 degrees wide but only
    // about 41 high; the third 156 degrees both ways, its height coming from the views pitched by
    // 1 radian up and down.
    const Case cases[] = {
        {{{0.0, 0.0}, {0.3, 0.0}}, ZProjection::PLANAR},
        {{{0.0, 0.0}, {0.9, 0.0}, {1.8, 0.0}, {2.7, 0.0}}, ZProjection::CYLINDRICAL},
        {{{0.0, 0.0}, {0.9, 0.0}, {1.8, 0.0}, {0.9, 1.0}, {0.9, -1.0}}, ZProjection::EQUIRECT},
    };
    for (const Case& c : cases) {
        Rig r;
        for (const auto& v : c.views)
            r.add(v.first, v.second, 0.0);
        // -1 asks for the automatic choice. ComputePosition() writes the result to the number and
        // also replaces the projection object, and the two must agree.
        r.pano.projection = -1;
        CRenderPreview p(&r.pano);
        p.steps.reset();
        p.ComputePosition();
        EXPECT_EQ(r.pano.projection, c.projection);
        EXPECT_EQ(r.pano.projectionObject->typeId(), c.projection);
    }
}

TEST_F(PositionTest, RenderSizeRules)
{
    rig.add(0.0, 0.0, 0.0);
    rig.add(0.5, 0.0, 0.0);
    rig.pano.projection = 0;
    rig.pano.fitMode = 1;
    rig.pano.renderFilenameTpl = "pano%e_%a%e";
    // A request far above the picture's real resolution, so that the upper limit of twice the
    // optimal width applies.
    rig.pano.renderWidth = 1000000;
    run(false, false);
    // Copied now, because the second run below is compared with this first full size.
    const int full = rig.pano.optimalWidth;
    ASSERT_GT(full, 0);
    EXPECT_EQ(rig.pano.renderWidth, 2 * full);
    EXPECT_FLOAT_EQ(rig.pano.renderPercent, 200.0f);
    EXPECT_EQ(rig.pano.nCols, 2 * full);
    // Both %e marks are removed from the template, and %a is kept.
    EXPECT_EQ(rig.pano.renderFilenameTpl, "pano_%a");

    // A known render size drops the requested sizes; a zero percentage becomes 10.
    rig.pano.renderPercent = 0.0f;
    run(false, false);
    EXPECT_EQ(rig.pano.renderWidth, 0);
    EXPECT_FLOAT_EQ(rig.pano.renderPercent, 10.0f);
    EXPECT_EQ(rig.pano.nCols, 2 * full); // kept: the full size did not change
    for (const Camera& c : rig.pano.cameras)
        EXPECT_GT(c.workScale, 0.0f);
}

TEST_F(PositionTest, NoPicturesKeepThePercentage)
{
    rig.pano.renderWidth = 500;
    rig.pano.renderPercent = 50.0f;
    run(true, true);
    EXPECT_FLOAT_EQ(rig.pano.renderPercent, 50.0f);
    // Without pictures there is no full size, so the percentage of 50 is not recomputed from the
    // requested width of 500.
    EXPECT_EQ(rig.pano.nCols, 0);
}

// ---------------------------------------------------------------------------------------------

TEST_F(PositionTest, AutoLevelRemovesAGlobalTilt)
{
    for (int k = 0; k < 6; ++k)
        rig.add(-kPi + k * kPi / 3, 0.0, 0.0);
    // The whole rig is pitched by 0.2. A camera looking sideways to that tilt sees it mostly as
    // roll: camera 1, at yaw -120 degrees, gets about 0.17, which the check below confirms before
    // the solve.
    rig.pano.RotatePanorama(rotationFromYawPitchRoll(0.0, 0.2, 0.0));
    ASSERT_GT(std::fabs(rollOf(rig.pano.cameras[1])), 0.05);
    // Without the automatic theta the log gives the angle as -1; the next test passes true and
    // expects 0 on a level rig.
    preview.autoLevel(false);
    for (const Camera& c : rig.pano.cameras)
        EXPECT_LT(std::fabs(rollOf(c)), 1e-3);
    EXPECT_TRUE(rec.log.contains(QRegularExpression(
        "  Autoleveling : rms init [0-9.e-]+, rms optim [0-9.e-]+, angle -1\n")))
        << rec.log.toStdString();
}

TEST_F(PositionTest, AutoThetaOnALevelRigTriesNoQuarterTurn)
{
    for (int k = 0; k < 4; ++k)
        rig.add(k * 0.7, 0.0, 0.0);
    preview.autoLevel(true);
    EXPECT_TRUE(rec.log.contains(", angle 0\n")) << rec.log.toStdString();
    for (const Camera& c : rig.pano.cameras)
        EXPECT_LT(std::fabs(rollOf(c)), 1e-6);
}

// Two lenses back to back (a dual-fisheye rig as its stitch placed them, the second turned
// 0.27 degree in pitch and 0.001 degree in roll against the first): rolls do not change when the rig pitches, so the levelling
// keeps the pitch the first camera had and takes out only a roll about the shared axis.
TEST_F(PositionTest, BackToBackCamerasKeepTheirPitch)
{
    struct Case
    {
        double pitch, roll;
    };
    for (const Case& tilt : {Case{0.0, 0.0}, Case{0.15, 0.0}, Case{0.0, 0.1}, Case{-0.3, 0.05}}) {
        // The pointers in pano.pictures go before owned destroys the pictures they point to.
        rig.pano.pictures.clear();
        rig.pano.cameras.clear();
        rig.owned.clear();
        // Wide pictures (170 degrees across), so that no tilt widens the panorama.
        rig.add(0.0, tilt.pitch, tilt.roll, 10.0);
        rig.add(0.0, tilt.pitch, tilt.roll, 10.0);
        rig.pano.cameras[1].rotation =
            rotationFromYawPitchRoll(kPi - 0.00015, -0.0047, 0.0000216) * rig.pano.cameras[0].rotation;
        rig.pano.cameras[1].updateGeometry(0);
        // The rotation from the first camera to the second. Turning the whole panorama multiplies
        // both matrices on the right by the same rotation, which cancels here, so levelling must
        // not change this product.
        const ZMatrix relative = rig.pano.cameras[1].rotation * ZMatrix::transposed(rig.pano.cameras[0].rotation);
        // Checks that the rig really takes the special path: the test would mean little if the
        // cameras counted as spanning a plane.
        ASSERT_TRUE(preview.viewingDirectionsOnOneLine());
        preview.autoLevel(true);
        // The first camera's own pitch and roll are what the levelling works against: turned
        // to the identity first, it stays there but for a roll of the pair.
        double y, p, r;
        yawPitchRollFromRotation(rig.pano.cameras[0].rotation, y, p, r);
        EXPECT_NEAR(p, 0.0, 1e-6) << tilt.pitch << " " << tilt.roll;
        EXPECT_LT(std::fabs(r), 1e-3) << tilt.pitch << " " << tilt.roll;
        yawPitchRollFromRotation(rig.pano.cameras[1].rotation, y, p, r);
        EXPECT_NEAR(std::fabs(p), 0.0047, 1e-3) << tilt.pitch << " " << tilt.roll;
        const ZMatrix kept = rig.pano.cameras[1].rotation * ZMatrix::transposed(rig.pano.cameras[0].rotation);
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(kept.item(k), relative.item(k), 1e-9);
    }
    // Nor does the horizontal plane of the cameras' axes, which two opposite axes do not span.
    rig.pano.forceHorizontal = 1;
    run(true, true);
    for (const Camera& c : rig.pano.cameras) {
        double y, p, r;
        yawPitchRollFromRotation(c.rotation, y, p, r);
        EXPECT_LT(std::fabs(p), 0.01);
        EXPECT_LT(std::fabs(r), 0.01);
    }
    rig.pano.forceHorizontal = 0;
    // Cameras a quarter turn apart decide the level.
    rig.pano.pictures.clear();
    rig.pano.cameras.clear();
    rig.owned.clear();
    rig.add(0.0, 0.0, 0.0);
    rig.add(kPi / 2, 0.0, 0.0);
    EXPECT_FALSE(preview.viewingDirectionsOnOneLine());
}

TEST_F(PositionTest, OnePictureIsOnlyTurnedToTheFirstCamera)
{
    rig.add(0.5, 0.2, 0.1);
    preview.autoLevel(true);
    EXPECT_FALSE(rec.log.contains("Autoleveling"));
    // Items 0, 4 and 8 are the diagonal of the 3 x 3 matrix, so this compares with the identity.
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(rig.pano.cameras[0].rotation.item(k), k % 4 == 0 ? 1.0 : 0.0, 1e-12);
}

TEST_F(PositionTest, OneDrawnLineRollsByItsAngle)
{
    rig.add(0.0, 0.0, 0.0);
    const ZMatrix before = rig.pano.cameras[0].rotation;
    // One line as x1, y1, x2, y2 in output pixels: it moves 20 to the right over 100 rows.
    const std::vector<float> line = {500.0f, 200.0f, 520.0f, 300.0f};
    // The end points go in as (y, -x), the line turned by a quarter turn, so a line straight down
    // the output lies along the first axis. The angle is rounded to float because the 1e-12
    // tolerance below would show the difference from a double.
    const float a = float(rig.pano.LineAngle(200.0, -500.0, 300.0, -520.0));
    preview.levelFromVerticalLines(line);
    const ZMatrix expected = before * ZMatrix::transposed(rotationFromYawPitchRoll(0, 0, -a));
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(rig.pano.cameras[0].rotation.item(k), expected.item(k), 1e-12);
}

TEST_F(PositionTest, NonFiniteLineSolveLeavesTheCameras)
{
    rig.add(0.0, 0.0, 0.0);
    rig.add(0.5, 0.0, 0.0);
    const ZMatrix before = rig.pano.cameras[1].rotation;
    const float nan = std::nanf("");
    // Eight values make two lines, unlike the single line of the test above. A result that is not
    // finite must be dropped, since applying it would spoil the rotation of each camera.
    preview.levelFromVerticalLines({nan, 1, nan, 2, nan, 3, nan, 4});
    for (int k = 0; k < 9; ++k)
        EXPECT_DOUBLE_EQ(rig.pano.cameras[1].rotation.item(k), before.item(k));
}

TEST(LevelFunctors, LineResidualsRepeatAndFold)
{
    // Distances to the nearest quarter turn.
    LevelRotations rot;
    rot.count = 3;
    // Each roll is measured from its nearest quarter turn: 0.1 from 0, pi / 2 - 0.05 from pi / 2
    // gives -0.05, and -pi + 0.2 from -pi gives 0.2.
    for (double r : {0.1, kPi / 2 - 0.05, -kPi + 0.2})
        rot.rotations.push_back(rotationFromYawPitchRoll(0.0, 0.0, r));
    const double zero[2] = {0.0, 0.0};
    // The functors take an array of pointers to parameter blocks; here it is one block of two
    // angles. With both at zero the residuals show the rolls as they stand.
    const double* params[] = {zero};
    double res[3];
    DifLevelVerticalError{&rot}(params, res);
    EXPECT_NEAR(res[0], 0.1, 1e-6);
    EXPECT_NEAR(res[1], -0.05, 1e-6);
    EXPECT_NEAR(res[2], 0.2, 1e-6);
    DifLevelFloat90Error{&rot}(params, res);
    // This functor adds a quarter turn to the roll and does not fold it back.
    EXPECT_NEAR(res[0], 0.1 + kPi / 2, 1e-9);

    // A vertical line through two directions of one longitude has no residual.
    LevelLines lines;
    lines.verticalCount = 1;
    // Each line is two points given as longitude, latitude: the vertical one stays at longitude
    // 0.3, the horizontal one at latitude 0.
    lines.verticalAngles = {0.3f, 0.1f, 0.3f, -0.2f};
    lines.horizontalCount = 1;
    lines.horizontalAngles = {-0.2f, 0.0f, 0.2f, 0.0f};
    const double zero3[3] = {0.0, 0.0, 0.0};
    const double* params3[] = {zero3};
    double r2[2];
    DifLevelHorizontalError{&lines}(params3, r2);
    EXPECT_NEAR(r2[0], 0.0, 1e-6);
    EXPECT_NEAR(r2[1], 0.0, 1e-6);
}

TEST_F(PositionTest, LevellingThatWidensThePanoramaIsNotApplied)
{
    // A level ring of pictures around the zenith, tilted off the pole: levelling it would make
    // it cover the pole again and span every longitude.
    for (int k = 0; k < 3; ++k)
        rig.add(-kPi + k * 2 * kPi / 3 + 0.3, 1.2, 0.0);
    const ZMatrix tilt = rotationFromYawPitchRoll(0.0, -0.8, 0.4);
    rig.pano.RotatePanorama(tilt);
    // Longitude range times latitude range, a rectangle in angles and not a true area on the
    // sphere. It recomputes the ranges first, so it can be called after each turn of the rig.
    auto area = [&] {
        preview.ComputeAllRenderRange();
        double t0, t1, p0, p1;
        preview.angularExtent(t0, t1, p0, p1);
        return (t1 - t0) * (p1 - p0);
    };
    const double area0 = area();
    rig.pano.RotatePanorama(ZMatrix::transposed(tilt));
    // Checks the setup: with the tilt undone the panorama must be over a tenth larger, or there
    // would be no reason to refuse the levelling. The tilt is then put back.
    ASSERT_GT(area(), 1.1 * area0);
    rig.pano.RotatePanorama(tilt);
    // Taken after the turn there and back, so the rounding of those two rotations does not count
    // as a change by autoLevel().
    std::vector<ZMatrix> before;
    for (const Camera& c : rig.pano.cameras)
        before.push_back(c.rotation);
    preview.autoLevel(false);
    // The solve found the levelling rotation; the area guard turned it back.
    const QRegularExpressionMatch m =
        QRegularExpression("rms init ([^,]+), rms optim ([^,]+), angle -1\n").match(rec.log);
    ASSERT_TRUE(m.hasMatch()) << rec.log.toStdString();
    EXPECT_GT(m.captured(1).toDouble(), 0.05);
    EXPECT_LT(m.captured(2).toDouble(), 1e-3);
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(rig.pano.cameras[i].rotation.item(k), before[i].item(k), 1e-12);
}

TEST_F(PositionTest, TwoPlanarLinesAreStraightened)
{
    delete rig.pano.projectionObject;
    rig.pano.projectionObject = ZProjection::make(ZProjection::PLANAR).release();
    // The number and the object are both set to planar, so the definition does not contradict
    // itself.
    rig.pano.projection = ZProjection::PLANAR;
    rig.add(0.0, 0.0, 0.1);
    // Two picture columns of the rolled camera, drawn in output pixels: they lean in the
    // output until the camera's roll is removed.
    auto drawColumns = [&] {
        // Returns eight values, x and y for the upper and lower end of each column. Indices 0 and
        // 2 are the x of the first line's ends, 4 and 6 those of the second.
        std::vector<float> lines;
        for (double column : {100.0, 300.0})
            for (double row : {50.0, 250.0}) {
                double lon, lat, x, y;
                rig.pano.cameras[0].imageToSphere(column, row, lon, lat);
                rig.pano.PanoThetaPhitoXY(lon, lat, x, y);
                lines.push_back(float(x));
                lines.push_back(float(y));
            }
        return lines;
    };
    const std::vector<float> lines = drawColumns();
    const double roll0 = rollOf(rig.pano.cameras[0]);
    // The first list holds the lines to be made vertical; the second, for horizontal ones, is
    // empty.
    preview.levelFromLines(lines, {});
    EXPECT_NEAR(rollOf(rig.pano.cameras[0]), 0.0, 1e-4) << roll0;
    // Both columns now run straight down the output.
    const std::vector<float> after = drawColumns();
    EXPECT_NEAR(after[0], after[2], 0.05);
    EXPECT_NEAR(after[4], after[6], 0.05);
    // Shows that the first line did lean by more than a pixel before, so the checks above were not
    // met from the start.
    EXPECT_GT(std::fabs(lines[0] - lines[2]), 1.0f);
}

TEST_F(PositionTest, DrawnLinesAreUsedOnce)
{
    rig.add(0.0, 0.0, 0.0);
    PreviewSteps s;
    s.Verticales = true;
    s.verticalLines = {500.0f, 200.0f, 530.0f, 300.0f};
    preview.setSteps(s);
    // Copies the request into the steps in use by hand, because this test calls ComputePosition()
    // without start().
    preview.steps = preview.requestedSteps;
    const double roll0 = rollOf(rig.pano.cameras[0]);
    preview.ComputePosition();
    // Only the flag in the request is cleared, so a later render does not roll the cameras again
    // by the same line. The four coordinates stay.
    EXPECT_FALSE(preview.requestedSteps.Verticales);
    EXPECT_EQ(preview.requestedSteps.verticalLines.size(), 4u);
    // The line leans 30 pixels over 100 rows, about 0.29 radian, so a roll that was applied lies
    // far above this limit.
    EXPECT_GT(std::fabs(rollOf(rig.pano.cameras[0]) - roll0), 0.01);
}
