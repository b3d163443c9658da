// Geometry analysis over a matcher that returns points made with the cameras: which pairs are
// matched in each mode, the log lines, the merge into both links, the pair scores, progress and
// abort, zone requests, the pipeline stages, synthetic links for hand-placed pictures and the
// removal of the smaller linked groups.

#include "kernel/tests/PanoDefFixture.h"
#include "kernel/tests/optimiser/RotationPanoramaScene.h"

#include "detection/FindRelation.h"
#include "document/PairOverlap.h"
#include "optimiser/GridRotation.h"
#include "optimiser/OptimizePanorama.h"

#include "ZRotation.h"

#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 750;
constexpr double kFocal = 800.0; // about 64 degrees across

struct Call
{
    int a, b;
    int zoneA[4];
    int zoneB[4];
    float threshold;
    int goal, quality, model;
    bool useCameras;
};

// Returns `points` points per call (a grid inside zone A mapped into picture B through the
// given cameras, moved `shift` pixels to the right there), records every call, and can set the
// optimiser's abort flag or emit progress from inside.
class FakeRelation : public FindRelation
{
public:
    struct Script
    {
        int points = 6;
        double shift = 0.0;
        int abortAfter = -1; // calls
        bool emitProgress = false;
        std::vector<Call> calls;
        std::atomic<bool>* aborted = nullptr;
        const QVector<QPointer<ImageDef>>* pictures = nullptr;
    };
    explicit FakeRelation(Script& s) : script(s) {}

    void Analyse(ImageDef* p0, int x0, int y0, int w0, int h0, float threshold, ImageDef* p1, int x1, int y1, int w1,
                 int h1, int goal, int quality, int model, int* outCount, PanoLink* outLink, const Camera* c0,
                 const Camera* c1, bool useCameras) override
    {
        script.calls.push_back({int(script.pictures->indexOf(p0)), int(script.pictures->indexOf(p1)), {x0, y0, w0, h0},
                                {x1, y1, w1, h1}, threshold, goal, quality, model, useCameras});
        if (script.emitProgress) {
            emit ProgressOpen(QStringLiteral("1x"), QStringLiteral("fake"));
            emit ProgressStep();
            emit ProgressClose();
        }
        if (script.abortAfter > 0 && int(script.calls.size()) >= script.abortAfter)
            script.aborted->store(true);
        std::vector<std::array<double, 4>> kept;
        for (int k = 0; k < script.points * 4 && int(kept.size()) < script.points; ++k) {
            const double x = x0 + w0 * (0.2 + 0.6 * ((k % 4) / 3.0));
            const double y = y0 + h0 * (0.2 + 0.15 * (k / 4));
            double lon, lat, u, v;
            c0->imageToSphere(x, y, lon, lat);
            c1->sphereToImage(lon, lat, u, v, false);
            if (u < 0 || v < 0 || u >= p1->width || v >= p1->height)
                continue;
            kept.push_back({x, y, u + script.shift, v});
        }
        PanoLink link(int(kept.size()));
        for (size_t k = 0; k < kept.size(); ++k) {
            link.points1.at(1, int(k)) = kept[k][0];
            link.points1.at(0, int(k)) = kept[k][1];
            link.points2.at(1, int(k)) = kept[k][2];
            link.points2.at(0, int(k)) = kept[k][3];
        }
        link.initialNbPoints = int(kept.size());
        *outLink = link;
        *outCount = int(kept.size());
    }

    Script& script;
};

// Pictures on one row: yaws 0, 40, 80 (neighbours overlap, 0 and 2 do not) and a fourth
// looking backwards.
struct Analysis : ::testing::Test
{
    void SetUp() override
    {
        const double yaws[] = {0.0, 40.0, 80.0, 180.0};
        for (int i = 0; i < 4; ++i) {
            f.addPicture({QStringLiteral("/p%1.jpg").arg(i), kWidth, kHeight});
            f.pano->cameras[i] = rotscene::makeCamera(kWidth, kHeight, kFocal,
                                                      rotationFromYawPitchRoll(yaws[i] * M_PI / 180.0, 0.0, 0.0));
        }
        f.pano->siftCpNumber = 37;
        f.pano->siftQuality = 2;
        f.pano->ransacModel = 5;
        f.pano->rigStitching = true;
        o = std::make_unique<OptimizePanorama>(f.pano.get());
        script.aborted = &o->aborted;
        script.pictures = &f.pano->pictures;
        o->makeRelation = [this] { return std::make_unique<FakeRelation>(script); };
        QObject::connect(o->messageConnector(), &ZMessageConnector::logMessage,
                         [this](const QString& text, const QVariant&) { text_ += text; });
        o->cameras = f.pano->cameras;
        o->runOptions.cbpThreshold = 3.5f;
    }

    // Stores points of (i, j) and the mirror in the optimiser's working tables.
    void seed(int i, int j, int n)
    {
        PanoLink l(n);
        o->links.insert(i, j, l);
        o->links.insert(j, i, l);
        o->linkPointCounts.insert(i, j, n);
        o->linkPointCounts.insert(j, i, n);
    }
    int count(int i, int j) const { return o->linkPointCounts.valueCopy(i, j); }
    bool hasCount(int i, int j) const { return o->linkPointCounts.contains(i, j); }

    PanoFixture f;
    std::unique_ptr<OptimizePanorama> o;
    FakeRelation::Script script;
    QString text_;
};

TEST_F(Analysis, GlobalModesChooseAndMergeThePairs)
{
    struct Case
    {
        int mode;
        int calls;         // (1, 0) seeded with 5 points, (2, 1) empty
        int count10, count21;
        bool skippedLine;
    } cases[] = {{-1, 0, 5, 0, true}, {0, 1, 5, 6, true}, {1, 2, 11, 6, false}, {2, 2, 6, 6, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        o->links.clear();
        o->linkPointCounts.clear();
        script.calls.clear();
        text_.clear();
        seed(1, 0, 5);
        QSignalSpy stages(o.get(), &OptimizePanorama::ProgressNextStage);
        QSignalSpy steps(o.get(), &OptimizePanorama::ProgressStep);
        o->geometryAnalysis(c.mode);

        ASSERT_EQ(stages.size(), 1);
        EXPECT_EQ(stages[0][0].toInt(), 1);
        EXPECT_EQ(stages[0][1].toInt(), 6);
        EXPECT_EQ(stages[0][2].toString(), QStringLiteral("Geometry analysis"));
        EXPECT_EQ(steps.size(), 6); // every pair, overlapping or not
        EXPECT_EQ(int(script.calls.size()), c.calls);
        EXPECT_EQ(count(1, 0), c.count10);
        EXPECT_EQ(count(0, 1), c.count10);
        EXPECT_EQ(count(2, 1), c.count21);
        EXPECT_EQ(count(1, 2), c.count21);
        EXPECT_EQ(hasCount(2, 1), c.count21 > 0);
        EXPECT_FALSE(hasCount(2, 0)); // no overlap
        EXPECT_FALSE(hasCount(3, 0));
        EXPECT_EQ(o->links.valueCopy(1, 0).pointCount(), c.count10);
        // Overlapping pairs only, numbered from 1 in three characters.
        EXPECT_TRUE(text_.startsWith(QStringLiteral("  pair (  2,   1) : Overlapping, NbP=5 "))) << text_.toStdString();
        EXPECT_EQ(text_.contains(QStringLiteral("  pair (  2,   1) : Overlapping, NbP=5  skipped\n")), c.skippedLine);
        EXPECT_FALSE(text_.contains(QStringLiteral("(  3,   1)")));
        if (c.mode >= 0) {
            EXPECT_TRUE(text_.contains(QStringLiteral("  pair (  3,   2) : Overlapping, NbP=0 , new NbP=6\n")));
        }
    }
    // The mirror holds the same points, swapped; the matcher got picture i first with the
    // run's threshold, the panorama's matcher settings and copies of the cameras.
    const PanoLink forward = o->links.valueCopy(2, 1);
    const PanoLink backward = o->links.valueCopy(1, 2);
    ASSERT_EQ(backward.pointCount(), forward.pointCount());
    for (int k = 0; k < forward.pointCount(); ++k) {
        EXPECT_EQ(forward.points1.at(1, k), backward.points2.at(1, k));
        EXPECT_EQ(forward.points2.at(0, k), backward.points1.at(0, k));
    }
    const Call& call = script.calls.back();
    EXPECT_EQ(call.a, 2);
    EXPECT_EQ(call.b, 1);
    EXPECT_FLOAT_EQ(call.threshold, 3.5f);
    EXPECT_EQ(call.goal, 37);
    EXPECT_EQ(call.quality, 2);
    EXPECT_EQ(call.model, 5);
    EXPECT_TRUE(call.useCameras);
    // The zones are the pair's overlap boxes, truncated.
    QRectF inA, inB;
    ASSERT_TRUE(pairOverlapRect(*f.pano->pictures[2], o->cameras[2], *f.pano->pictures[1], o->cameras[1], inA, inB));
    EXPECT_EQ(call.zoneA[0], int(inA.x()));
    EXPECT_EQ(call.zoneA[2], int(inA.width()));
    EXPECT_EQ(call.zoneB[0], int(inB.x()));
    EXPECT_EQ(call.zoneB[3], int(inB.height()));
}

TEST_F(Analysis, EmptyResultsLeaveNoEntryAndAbortStopsAtOnce)
{
    script.points = 0;
    o->geometryAnalysis(1);
    EXPECT_FALSE(hasCount(1, 0));
    EXPECT_FALSE(hasCount(0, 1));
    EXPECT_FALSE(hasCount(2, 1));
    EXPECT_TRUE(text_.contains(QStringLiteral("  pair (  2,   1) : Overlapping, NbP=0 , new NbP=0\n")));

    // The first matched pair sets the flag: the loop ends after its step, its points stay.
    script.points = 6;
    script.abortAfter = 1;
    script.calls.clear();
    QSignalSpy steps(o.get(), &OptimizePanorama::ProgressStep);
    o->geometryAnalysis(1);
    EXPECT_EQ(script.calls.size(), 1u);
    EXPECT_EQ(steps.size(), 1);
    EXPECT_EQ(count(1, 0), 6);
}

TEST_F(Analysis, OnePictureAnnouncesNoSteps)
{
    PanoFixture single;
    single.addPicture({QStringLiteral("/only.jpg"), kWidth, kHeight});
    OptimizePanorama one(single.pano.get());
    one.makeRelation = [this] { return std::make_unique<FakeRelation>(script); };
    QSignalSpy stages(&one, &OptimizePanorama::ProgressNextStage);
    QSignalSpy steps(&one, &OptimizePanorama::ProgressStep);
    one.geometryAnalysis(1);
    ASSERT_EQ(stages.size(), 1);
    EXPECT_EQ(stages[0][1].toInt(), 0);
    EXPECT_EQ(steps.size(), 0);
    EXPECT_TRUE(script.calls.empty());
}

TEST_F(Analysis, LocalVisitsEachPairOnceAndScoresIt)
{
    script.shift = 3.0;
    QSignalSpy stages(o.get(), &OptimizePanorama::ProgressNextStage);
    QSignalSpy steps(o.get(), &OptimizePanorama::ProgressStep);
    // 0 and 1 in both lists; 7 and -1 name no picture.
    o->localGeometryAnalysis({0, 1, 7}, {1, 0, -1}, 1, 100.0);
    ASSERT_EQ(stages.size(), 1);
    EXPECT_EQ(stages[0][1].toInt(), 4);
    EXPECT_EQ(stages[0][2].toString(), QStringLiteral("Local geometry analysis"));
    EXPECT_EQ(steps.size(), 2); // (0, 1) and (1, 0); never a picture with itself
    ASSERT_EQ(script.calls.size(), 1u);
    EXPECT_EQ(script.calls[0].a, 0);
    EXPECT_EQ(count(0, 1), 6);
    EXPECT_EQ(text_, QStringLiteral("  pair (  0,   1) : Overlapping, NbP=0 , new NbP=6\n"));

    // Every point is 3 px off in picture 1: the pair's RMS and errors sit in both links.
    const PanoLink forward = o->links.valueCopy(0, 1);
    const PanoLink backward = o->links.valueCopy(1, 0);
    EXPECT_NEAR(forward.rms, 3.0, 0.05);
    EXPECT_EQ(backward.rms, forward.rms);
    EXPECT_TRUE(forward.modified);
    EXPECT_TRUE(backward.modified);
    ASSERT_GE(forward.errors.rows, 12);
    EXPECT_NEAR(forward.errors.item(5), 3.0, 0.05);
    EXPECT_EQ(backward.errors.item(5), forward.errors.item(5));

    // Mode 0 logs the overlap of a linked pair and nothing more.
    text_.clear();
    script.calls.clear();
    o->localGeometryAnalysis({1}, {0}, 0, 100.0);
    EXPECT_TRUE(script.calls.empty());
    EXPECT_EQ(text_, QStringLiteral("  pair (  1,   0) : Overlapping, NbP=6 "));
}

// Pictures at focal lengths of 800 and 1600 px: the pair is scored both ways, as the run's
// RMS stage and linksRms score it, not from the direction (0, 1) alone.
TEST_F(Analysis, ScoresOfPicturesWithOtherFocalLengthsTakeBothDirections)
{
    script.shift = 3.0;
    o->cameras[1] = rotscene::makeCamera(kWidth, kHeight, 2.0 * kFocal, o->cameras[1].rotation);
    o->localGeometryAnalysis({0}, {1}, 1, 100.0);
    const int n = count(0, 1);
    ASSERT_GT(n, 0);
    const double both = o->rmsOfPictures({0, 1}, true, nullptr, 100.0);
    const double oneWay = o->pairListRms({{0, 1, n}}, true, nullptr, 100.0);
    ASSERT_GT(std::abs(both - oneWay), 0.05 * both) << both << " " << oneWay;
    EXPECT_DOUBLE_EQ(o->links.valueCopy(0, 1).rms, both);
    EXPECT_DOUBLE_EQ(o->links.valueCopy(1, 0).rms, both);
    const ZMatrix errors = o->links.valueCopy(1, 0).errors;
    ASSERT_GE(errors.rows * errors.cols, 2 * n);
    std::vector<double> each(std::size_t(2 * n), -1.0);
    o->rmsOfPictures({0, 1}, true, each.data(), 100.0);
    for (int k = 0; k < 2 * n; ++k)
        EXPECT_DOUBLE_EQ(errors.item(k), each[std::size_t(k)]) << k;
}

TEST_F(Analysis, LocalWithoutPartnersTakesEveryPicture)
{
    QSignalSpy steps(o.get(), &OptimizePanorama::ProgressStep);
    o->localGeometryAnalysis({1}, {}, 0, 1.0);
    EXPECT_EQ(steps.size(), 3);
    ASSERT_EQ(script.calls.size(), 2u);
    EXPECT_EQ(script.calls[0].b, 0);
    EXPECT_EQ(script.calls[1].b, 2);
    EXPECT_NEAR(o->links.valueCopy(1, 2).rms, 0.0, 1e-6);

    script.abortAfter = 1;
    script.calls.clear();
    steps.clear();
    o->localGeometryAnalysis({2}, {}, 2, 1.0);
    EXPECT_EQ(script.calls.size(), 1u);
    EXPECT_EQ(steps.size(), 2); // (2, 0) without overlap, then (2, 1) and the abort
}

TEST_F(Analysis, ZonesAreClippedAndProgressRelayed)
{
    QSignalSpy opens(o.get(), &OptimizePanorama::ProgressOpen);
    QSignalSpy steps(o.get(), &OptimizePanorama::ProgressStep);
    script.emitProgress = true;
    o->detectPairInZones(0, 4, QRectF(0, 0, 10, 10), QRectF(0, 0, 10, 10));
    o->detectPairInZones(-1, 1, QRectF(0, 0, 10, 10), QRectF(0, 0, 10, 10));
    EXPECT_TRUE(script.calls.empty());

    // Links of unequal length: each order counts its own link's points.
    seed(0, 1, 2);
    o->links.insert(1, 0, PanoLink(3));
    o->detectPairInZones(0, 1, QRectF(600.5, -50, 900, 500), QRectF(-20, 100, 300, 300));
    ASSERT_EQ(script.calls.size(), 1u);
    const Call& c = script.calls[0];
    EXPECT_EQ((std::vector<int>(c.zoneA, c.zoneA + 4)), (std::vector<int>{600, 0, 399, 450}));
    EXPECT_EQ((std::vector<int>(c.zoneB, c.zoneB + 4)), (std::vector<int>{0, 100, 280, 300}));
    EXPECT_EQ(opens.size(), 1);
    EXPECT_EQ(steps.size(), 1);
    EXPECT_EQ(count(0, 1), o->links.valueCopy(0, 1).pointCount());
    EXPECT_GT(count(0, 1), 2);
    EXPECT_EQ(count(1, 0), count(0, 1) + 1);
    EXPECT_TRUE(text_.isEmpty());
}

} // namespace

namespace {

struct Pipeline : Analysis
{
    double run(const OptimOptions& options)
    {
        text_.clear();
        o->setOptions(options);
        return o->OptimiseFinal();
    }
};

TEST_F(Pipeline, AnalysisStagesWriteTheirLinksBack)
{
    OptimOptions global;
    global.Reset();
    global.geoAnalyse = true;
    global.gaMode = 0;
    global.cbpThreshold = 4.0f;
    run(global);
    EXPECT_TRUE(text_.contains(QStringLiteral("  pair (  2,   1) : Overlapping, NbP=0 , new NbP=6\n")));
    EXPECT_EQ(f.pano->linkPointCounts.valueCopy(1, 0), 6);
    EXPECT_EQ(f.pano->linkPointCounts.valueCopy(1, 2), 6);
    EXPECT_EQ(f.pano->links.valueCopy(2, 1).pointCount(), 6);
    EXPECT_FLOAT_EQ(script.calls.back().threshold, 4.0f);

    // Listed pictures: the local form (numbered from 0); an abort inside ends the analysis but
    // not the run, which still writes back what was found.
    f.pano->linkPointCounts.clear();
    f.pano->links.clear();
    OptimOptions local = global;
    local.selectedPictures = {2};
    local.neighbourRounds = 0;
    script.abortAfter = int(script.calls.size()) + 1;
    run(local);
    EXPECT_TRUE(text_.contains(QStringLiteral("  pair (  2,   1) : Overlapping")));
    EXPECT_FALSE(o->aborted.load());
    EXPECT_EQ(f.pano->linkPointCounts.valueCopy(2, 1), 6);
    EXPECT_FALSE(f.pano->linkPointCounts.contains(1, 0));

    // Pair detection: the first two selected pictures, the zones of the eight parameters, the
    // pair scored into both links.
    script.abortAfter = -1;
    script.shift = 2.0;
    OptimOptions pair;
    pair.Reset();
    pair.geoDetectPair = true;
    pair.selectedPictures = {1, 2};
    pair.neighbourRounds = 0;
    const double zones[8] = {500, 100, 500, 500, 0, 100, 400, 500};
    std::copy(std::begin(zones), std::end(zones), std::begin(pair.detectPairParameters));
    const size_t before = script.calls.size();
    run(pair);
    ASSERT_EQ(script.calls.size(), before + 1);
    const Call& c = script.calls.back();
    EXPECT_EQ(c.a, 1);
    EXPECT_EQ(c.b, 2);
    EXPECT_EQ((std::vector<int>(c.zoneA, c.zoneA + 4)), (std::vector<int>{500, 100, 500, 500}));
    EXPECT_EQ((std::vector<int>(c.zoneB, c.zoneB + 4)), (std::vector<int>{0, 100, 400, 500}));
    EXPECT_EQ(f.pano->linkPointCounts.valueCopy(1, 2), 12);
    EXPECT_NEAR(f.pano->links.valueCopy(2, 1).rms, f.pano->links.valueCopy(1, 2).rms, 1e-12);
    EXPECT_GT(f.pano->links.valueCopy(1, 2).rms, 0.5);
}

TEST_F(Analysis, HandPlacedPicturesGetFourPointLinks)
{
    f.link(1, 0, {{10, 10, 20, 20}});
    // The optimiser's camera 3 overlaps picture 2, the panorama's looks backwards: every
    // corner mapped through it is invisible, so the pair gets no link.
    o->cameras[3] = rotscene::makeCamera(kWidth, kHeight, kFocal, rotationFromYawPitchRoll(100.0 * M_PI / 180.0, 0.0, 0.0));
    QSignalSpy stages(o.get(), &OptimizePanorama::ProgressNextStage);
    EXPECT_EQ(o->addLinksToManuallyLocatedPictures(), 4);
    ASSERT_EQ(stages.size(), 1);
    EXPECT_EQ(stages[0][1].toInt(), 6);
    EXPECT_EQ(f.pano->linkPointCounts.valueCopy(1, 0), 1);
    EXPECT_FALSE(f.pano->linkPointCounts.contains(2, 0));
    EXPECT_FALSE(f.pano->linkPointCounts.contains(3, 2));
    EXPECT_FALSE(f.pano->linkPointCounts.contains(2, 3));
    ASSERT_EQ(f.pano->linkPointCounts.valueCopy(2, 1), 4);
    ASSERT_EQ(f.pano->linkPointCounts.valueCopy(1, 2), 4);
    const PanoLink l = f.pano->links.valueCopy(2, 1);
    const PanoLink mirror = f.pano->links.valueCopy(1, 2);
    QRectF inA, inB;
    ASSERT_TRUE(pairOverlapRect(*f.pano->pictures[2], o->cameras[2], *f.pano->pictures[1], o->cameras[1], inA, inB));
    // Corners at a third of the half extents around the zone centre, in this order.
    const double cx = inA.center().x(), cy = inA.center().y();
    const double hx = inA.width() / 2 * 0.33, hy = inA.height() / 2 * 0.33;
    const double expected[4][2] = {{cx - hx, cy - hy}, {cx - hx, cy + hy}, {cx + hx, cy + hy}, {cx + hx, cy - hy}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(l.points1.at(1, k), expected[k][0], 1e-3) << k;
        EXPECT_NEAR(l.points1.at(0, k), expected[k][1], 1e-3) << k;
        double lon, lat, u, v;
        f.pano->cameras[2].imageToSphere(l.points1.at(1, k), l.points1.at(0, k), lon, lat);
        f.pano->cameras[1].sphereToImage(lon, lat, u, v, false);
        EXPECT_NEAR(l.points2.at(1, k), u, 1e-6);
        EXPECT_NEAR(l.points2.at(0, k), v, 1e-6);
        EXPECT_EQ(mirror.points1.at(1, k), l.points2.at(1, k));
    }
    EXPECT_EQ(l.initialNbPoints, 4);
    EXPECT_EQ(l.rms, 0.0);
}

TEST(LargestLinkedGroup, SmallerGroupsAreUnlinked)
{
    PanoFixture f;
    for (int i = 0; i < 7; ++i)
        f.addPicture({QStringLiteral("/g%1.jpg").arg(i), 100, 100});
    const std::vector<std::array<double, 4>> one{{1, 1, 2, 2}};
    // {0, 1, 2} (2 reached through 1 only), {3, 4}, {5, 6} and nothing else.
    f.link(0, 1, one);
    f.link(2, 1, one);
    f.link(3, 4, one);
    f.link(6, 5, one);
    EXPECT_EQ(OptimizePanorama::keepLargestLinkedGroup(*f.pano), 3);
    for (int b : {3, 4, 5, 6})
        for (int j = 0; j < 7; ++j)
            EXPECT_FALSE(f.pano->linkPointCounts.contains(b, j) || f.pano->linkPointCounts.contains(j, b)) << b << j;
    EXPECT_EQ(f.pano->links.valueCopy(4, 3).pointCount(), 0);
    EXPECT_EQ(f.pano->linkPointCounts.valueCopy(1, 0), 1);
    EXPECT_EQ(f.pano->linkPointCounts.valueCopy(1, 2), 1);
    // One group left: nothing changes.
    EXPECT_EQ(OptimizePanorama::keepLargestLinkedGroup(*f.pano), 1);
    EXPECT_EQ(f.pano->links.valueCopy(2, 1).pointCount(), 1);
}

TEST(GridAngleResidual, AngleOfTheFitInDegrees)
{
    // Grid rotations made so that the parameters fit exactly; a pitch offset 0.01 rad away
    // then leaves 0.01 rad in every observation.
    double p[9] = {0.1, 1.0, 1.0, 0.2, 0.05, -0.1, -0.3, 0.02, 0.0};
    GridResidualData data;
    data.observations = 3;
    data.groups = 2;
    const ZMatrix Qt = ZMatrix::transposed(rotationFromYawPitchRoll(0.0, p[0], 0.0));
    for (int k = 0; k < 3; ++k) {
        const int g = k == 2 ? 1 : 0;
        const ZMatrix L = rotationFromYawPitchRoll(0.3 * k, -0.2 + 0.1 * k, 0.05 * k);
        const ZMatrix G = rotationFromYawPitchRoll(p[3 + 3 * g], p[4 + 3 * g], p[5 + 3 * g]);
        data.left.push_back(L);
        data.grid.push_back(Qt * L * G);
        data.groupOf.push_back(g);
    }
    double hx[9];
    std::fill(std::begin(hx), std::end(hx), 7.0);
    gridAngleResidual(p, hx, 9, 9, &data);
    for (double r : hx)
        EXPECT_NEAR(r, 0.0, 1e-6);
    p[0] += 0.01;
    gridAngleResidual(p, hx, 9, 9, &data);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(hx[3 * k], 0.01 * 180.0 / M_PI, 1e-6);
        EXPECT_EQ(hx[3 * k + 1], 0.0);
        EXPECT_EQ(hx[3 * k + 2], 0.0);
    }
    int first = 5, second = 5;
    EXPECT_EQ(gridResidualZeroCounts(nullptr, nullptr, &first, &second), 0);
    EXPECT_EQ(first + second, 0);
}

} // namespace

#include "kernel/tests/PierProject.h"

namespace {

// The sample photographs with the cameras Hugin optimised for them, matched by the real
// matcher inside the overlaps those cameras give.
struct RealMatcher : ::testing::Test
{
    bool loadScript(const QString& script)
    {
        QString error;
        const bool ok = pier::appendScript(script, pano, records, error);
        EXPECT_TRUE(ok) << error.toStdString();
        return ok;
    }
    void TearDown() override { pano.pictures.clear(); }

    // Every point of the pair within 2 px of where the cameras put it.
    void expectFitting(OptimizePanorama& o, int i, int j)
    {
        const PanoLink l = o.links.valueCopy(i, j);
        ASSERT_GE(o.linkPointCounts.valueCopy(i, j), 22) << i << " " << j;
        EXPECT_EQ(o.linkPointCounts.valueCopy(j, i), l.pointCount());
        for (int k = 0; k < l.pointCount(); ++k) {
            double lon, lat, u, v;
            o.cameras[i].imageToSphere(l.points1.at(1, k), l.points1.at(0, k), lon, lat);
            o.cameras[j].sphereToImage(lon, lat, u, v, false);
            EXPECT_LT(std::hypot(u - l.points2.at(1, k), v - l.points2.at(0, k)), 2.0) << i << " " << j << " " << k;
        }
    }

    pier::RecordList records;
    PanoDef pano{0};
};

TEST_F(RealMatcher, NeighbourPairsGetPointsThatFitTheirCameras)
{
    const QString samples = QStringLiteral(SAMPLE_DATA_DIR);
    ASSERT_TRUE(loadScript(samples + QStringLiteral("/photos/pier/pier.pto")));
    ASSERT_TRUE(loadScript(samples + QStringLiteral("/photos/uttower/uttower.pto")));
    ASSERT_EQ(pano.pictures.size(), 5);
    // The panorama's camera flag lets the matcher check its matches against the cameras.
    pano.rigStitching = true;
    // Pictures 3 and 4 (the tower) sit in the pier's directions too: only pairs within a set
    // are wanted, so the two sets run apart.
    OptimizePanorama o(&pano);
    o.cameras = pano.cameras;
    o.runOptions.cbpThreshold = 2.0f;
    o.localGeometryAnalysis({0, 1, 2}, {0, 1, 2}, 0, 1.0);
    expectFitting(o, 0, 1);
    expectFitting(o, 1, 2);
    EXPECT_FALSE(o.linkPointCounts.contains(0, 2));
    o.localGeometryAnalysis({4}, {3}, 0, 1.0);
    expectFitting(o, 4, 3);
    EXPECT_LT(o.links.valueCopy(3, 4).rms, 2.0);
}

} // namespace
