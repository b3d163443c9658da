// The analytic Levenberg-Marquardt solvers on generated rotation-only panoramas: recovery of
// rotations and focal lengths from perturbed starts (with noise and wrong points), the stop
// codes, fixed pictures, the focal floor, the Huber loss, the log lines and thread counts.

#include "kernel/tests/optimiser/RotationPanoramaScene.h"

#include "document/PanoDef.h"
#include "optimiser/OptimizePanorama.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>

#include <numeric>
#include <omp.h>

using namespace rotscene;

namespace {

// An optimiser over a generated scene, collecting its log lines.
struct SolverRun
{
    PanoDef pano{0};
    OptimizePanorama optimiser{&pano};
    QStringList lines;

    explicit SolverRun(const Scene& scene)
    {
        optimiser.cameras = scene.start;
        optimiser.linkPointCounts = scene.counts;
        optimiser.links = scene.links;
        QObject::connect(optimiser.messageConnector(), &ZMessageConnector::logMessage,
                         [this](const QString& text, const QVariant&) { lines << text; });
    }

    int stopCode() const
    {
        static const QRegularExpression stop(QStringLiteral("stop (-?\\d+)\\n$"));
        const QRegularExpressionMatch m = stop.match(lines.isEmpty() ? QString() : lines.last());
        return m.hasMatch() ? m.captured(1).toInt() : -99;
    }
    int iterations() const { return lines.filter(QStringLiteral("      iteration ")).size(); }
};

std::vector<int> range(int from, int to)
{
    std::vector<int> v(size_t(to - from));
    std::iota(v.begin(), v.end(), from);
    return v;
}

double worstAngle(const QVector<Camera>& a, const QVector<Camera>& b)
{
    double worst = 0.0;
    for (int i = 0; i < a.size(); ++i)
        worst = std::max(worst, angleDegrees(a[i].rotation, b[i].rotation));
    return worst;
}

struct RecoveryCase
{
    int pictures;
    bool dense;
};

class Recovery : public ::testing::TestWithParam<RecoveryCase>
{
};

} // namespace

// Picture 0 is held at its true rotation; the others start 5 degrees and 10 % off, with 2 px
// noise and 5 % wrong points, and a Huber loss of 4 px.
TEST_P(Recovery, HuberFitReachesTheTrueCameras)
{
    const RecoveryCase c = GetParam();
    SceneOptions o;
    o.pictures = c.pictures;
    o.seed = unsigned(c.pictures);
    // Neighbours about 25 degrees apart, over as much of the sphere as the pictures cover.
    const double spacing = 25.0 * M_PI / 180.0;
    o.sphereShare = std::min(1.0, c.pictures * spacing * spacing / (4.0 * M_PI));
    if (c.dense) {
        o.ringStepDeg = 20.0;
        o.pointsPerPair = 150;
    }
    Scene scene = makeScene(o);
    scene.start[0] = scene.truth[0];
    ASSERT_GT(scene.pairCount, c.pictures / 2);
    SolverRun run(scene);

    const float rms = c.dense ? run.optimiser.DenseBundleAdjustLM(range(1, c.pictures), {0}, 2, 0, false, 2.0f, false, false)
                              : run.optimiser.LM_Analytic_Sparse(range(1, c.pictures), {0}, 2, 0, false, 2.0f, false, false);
    ASSERT_GT(rms, 0.0f);
    const double trueRms = plainRms(scene.truth, scene.counts, scene.links);
    const double endRms = plainRms(run.optimiser.cameras, scene.counts, scene.links);
    EXPECT_LE(endRms, 1.15 * trueRms) << run.lines.join(QString()).toStdString();
    EXPECT_LT(worstAngle(run.optimiser.cameras, scene.truth), 0.1) << run.lines.join(QString()).toStdString();
    for (int i = 0; i < c.pictures; ++i)
        EXPECT_NEAR(run.optimiser.cameras[i].f / scene.truth[i].f, 1.0, 0.01) << i;
}

INSTANTIATE_TEST_SUITE_P(Panoramas, Recovery,
                         ::testing::Values(RecoveryCase{10, false}, RecoveryCase{60, false},
                                           RecoveryCase{200, false}, RecoveryCase{4, true},
                                           RecoveryCase{6, true}),
                         [](const ::testing::TestParamInfo<RecoveryCase>& info) {
                             return std::string(info.param.dense ? "Dense" : "Sparse") +
                                    std::to_string(info.param.pictures);
                         });

TEST(AnalyticSolvers, LowNoiseStopsOnTheOnePixelRule)
{
    for (bool dense : {false, true}) {
        SceneOptions o;
        o.pictures = dense ? 5 : 30;
        o.ringStepDeg = dense ? 20.0 : 0.0;
        o.noise = 0.3;
        o.wrongShare = 0.0;
        Scene scene = makeScene(o);
        scene.start[0] = scene.truth[0];
        SolverRun run(scene);
        const float rms = dense ? run.optimiser.DenseBundleAdjustLM(range(1, o.pictures), {0}, 0, 0, false, 1.0f, false, false)
                                : run.optimiser.LM_Analytic_Sparse(range(1, o.pictures), {0}, 0, 0, false, 1.0f, false, false);
        EXPECT_GT(rms, 0.0f);
        EXPECT_LT(rms, 1.0f);
        EXPECT_EQ(run.stopCode(), 0) << dense << " " << run.lines.join(QString()).toStdString();
        // The one-pixel rule may stop the dense solver on a chain of pictures before the last
        // hundredths of a degree.
        EXPECT_LT(worstAngle(run.optimiser.cameras, scene.truth), dense ? 1.0 : 0.05);
    }
}

// The same result whatever the number of threads of the per-pair work.
TEST(AnalyticSolvers, ThreadCountDoesNotChangeTheResult)
{
    SceneOptions o;
    o.pictures = 40;
    const Scene scene = makeScene(o);
    std::vector<QVector<Camera>> results;
    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        SolverRun run(scene);
        run.optimiser.LM_Analytic_Sparse(range(1, o.pictures), {0}, 2, 0, false, 4.0f, true, false);
        results.push_back(run.optimiser.cameras);
    }
    omp_set_num_threads(omp_get_num_procs());
    for (int i = 0; i < o.pictures; ++i) {
        EXPECT_EQ(results[0][i].f, results[1][i].f);
        for (int k = 0; k < 9; ++k)
            EXPECT_EQ(results[0][i].rotation.item(k), results[1][i].rotation.item(k));
    }
}

TEST(AnalyticSolvers, FixedPicturesKeepTheirRotationBitForBit)
{
    SceneOptions o;
    o.pictures = 12;
    o.ringStepDeg = 20.0;
    const Scene scene = makeScene(o);
    for (bool dense : {false, true}) {
        SolverRun run(scene);
        const std::vector<int> fixed = {3, 0, 7};
        const std::vector<int> moving = {1, 2, 4};
        if (dense)
            run.optimiser.DenseBundleAdjustLM(moving, fixed, 2, 1, false, 2.0f, false, false);
        else
            run.optimiser.LM_Analytic_Sparse(moving, fixed, 2, 1, false, 2.0f, false, false);
        for (int p : fixed) {
            for (int k = 0; k < 9; ++k)
                EXPECT_EQ(run.optimiser.cameras[p].rotation.item(k), scene.start[p].rotation.item(k));
            // The sparse solver optimises the focal length of fixed pictures, the dense one holds it.
            if (dense)
                EXPECT_EQ(run.optimiser.cameras[p].f, scene.start[p].f);
        }
        EXPECT_NE(run.optimiser.cameras[3].f == scene.start[3].f, !dense);
        // Unlisted pictures are not touched.
        for (int k = 0; k < 9; ++k)
            EXPECT_EQ(run.optimiser.cameras[5].rotation.item(k), scene.start[5].rotation.item(k));
    }
}

// The dense solver without a fixed picture holds the first moving picture's rotation (the
// reference of the panorama's orientation) and nothing else: that picture's focal length moves
// like the others', so a panorama started at the wrong scale can still reach the true one (the
// next test).
TEST(AnalyticSolvers, DenseHoldsTheFirstListedPicture)
{
    SceneOptions o;
    o.pictures = 5;
    o.ringStepDeg = 20.0;
    const Scene scene = makeScene(o);
    SolverRun run(scene);
    run.optimiser.DenseBundleAdjustLM({2, 0, 1, 3, 4}, {}, 0, 0, false, 1.0f, true, false);
    EXPECT_NE(run.optimiser.cameras[2].f, scene.start[2].f);
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(run.optimiser.cameras[2].rotation.item(k), scene.start[2].rotation.item(k));
    EXPECT_NE(run.optimiser.cameras[0].f, scene.start[0].f);
    EXPECT_LE(run.iterations(), 0); // the dense solver writes its final line only
    EXPECT_EQ(run.lines.size(), 1);
    EXPECT_TRUE(run.lines[0].startsWith(QStringLiteral("      DenseBundleAdjustLM : Init_RMS ")));
}

// Three pictures whose start focal lengths are half the true ones: the final step (the dense
// solver, no picture held) brings every focal length back, the first listed one included.
TEST(AnalyticSolvers, FinalStepRecoversAFocalLengthTwiceTheStart)
{
    SceneOptions o;
    o.pictures = 3;
    o.ringStepDeg = 20.0;
    // Noise above the one-pixel stop, so that the solver runs to convergence.
    o.noise = 1.5;
    o.wrongShare = 0.0;
    o.pointsPerPair = 80;
    Scene scene = makeScene(o);
    for (int i = 0; i < o.pictures; ++i) {
        scene.start[i] = scene.truth[i];
        scene.start[i].f = scene.truth[i].f / 2.0;
        scene.start[i].updateGeometry(0);
    }
    SolverRun run(scene);
    OptimizationProblem problem;
    run.optimiser.OptimizeFinal(true, range(0, o.pictures), {}, problem, false, 0.01, 10.0, 1.0, false);
    ASSERT_TRUE(run.lines.filter(QStringLiteral("DenseBundleAdjustLM")).size() == 1) << run.lines.join(QString()).toStdString();
    for (int i = 0; i < o.pictures; ++i)
        EXPECT_NEAR(run.optimiser.cameras[i].f / scene.truth[i].f, 1.0, 0.02) << i << run.lines.join(QString()).toStdString();
    EXPECT_LE(plainRms(run.optimiser.cameras, scene.counts, scene.links), 1.15 * plainRms(scene.truth, scene.counts, scene.links));
}

// Rows of 44-degree pictures 17 degrees apart (the pair overlaps by about 27 degrees) with 1.5 px
// noise, every start camera at its true rotation and at a multiple of its true focal length:
// the final step (the dense solver, no picture held) brings every focal length to the truth
// from far too long or too short a start, and a lone pair started at the truth stays there.
// The rule this needs: each try damps an unknown by lambda^2 times a thousandth of its own
// curvature (the diagonal of the reduced normal matrix; 1 for an unknown without curvature),
// not by lambda^2 on every unknown alike. With a damping of 1 on every unknown the focal
// lengths creep: a pair started at 4 times its focal length ends at 4.02 times it (RMS 8.9 px
// against 1.4 px at the truth), four pictures started at 3 times at 2.82 times (RMS 8.5 px).
TEST(AnalyticSolvers, DenseSolverReachesTheFocalLengthFromAFarStart)
{
    struct Case
    {
        int pictures;
        double startShare;
    };
    for (const Case c : {Case{2, 4.0}, Case{2, 0.4}, Case{2, 1.0}, Case{4, 3.0}, Case{5, 0.5}}) {
        SceneOptions o;
        o.pictures = c.pictures;
        o.width = 1024;
        o.height = 683;
        o.ringStepDeg = 17.0;
        o.noise = 1.5;
        o.wrongShare = 0.0;
        o.pointsPerPair = 60;
        o.seed = 7;
        Scene scene = makeScene(o);
        for (int i = 0; i < o.pictures; ++i) {
            scene.start[i] = scene.truth[i];
            scene.start[i].f = scene.truth[i].f * c.startShare;
            scene.start[i].updateGeometry(0);
        }
        SolverRun run(scene);
        OptimizationProblem problem;
        run.optimiser.OptimizeFinal(true, range(0, o.pictures), {}, problem, false, 0.01, 10.0, 1.0, false);
        const std::string log = run.lines.join(QString()).toStdString();
        ASSERT_EQ(run.lines.filter(QStringLiteral("DenseBundleAdjustLM")).size(), 1) << log;
        for (int i = 0; i < o.pictures; ++i)
            EXPECT_NEAR(run.optimiser.cameras[i].f / scene.truth[i].f, 1.0, 0.03)
                << c.pictures << " pictures from " << c.startShare << ", picture " << i << log;
    }
}

// A picture whose points pull its focal length far below 100 pixels stops at exactly 100.
TEST(AnalyticSolvers, FocalFloorIs100Pixels)
{
    SceneOptions o;
    o.pictures = 6;
    o.ringStepDeg = 20.0;
    o.noise = 0.0;
    o.wrongShare = 0.0;
    Scene scene = makeScene(o);
    // Every point of picture 1 sits 30 times closer to its centre than the
    // truth says, so its focal length would have to shrink below the floor.
    for (int j = 0; j < o.pictures; ++j) {
        if (scene.counts.value(1, j) < 1)
            continue;
        PanoLink forward = scene.links.value(1, j);
        for (int k = 0; k < forward.pointCount(); ++k) {
            forward.points1.at(0, k) = scene.truth[1].cy + (forward.points1.at(0, k) - scene.truth[1].cy) / 30.0;
            forward.points1.at(1, k) = scene.truth[1].cx + (forward.points1.at(1, k) - scene.truth[1].cx) / 30.0;
        }
        scene.links.insert(1, j, forward);
        scene.counts.insert(j, 1, 0);
    }
    scene.start[1].f = 150.0;
    for (bool dense : {false, true}) {
        SolverRun run(scene);
        if (dense)
            run.optimiser.DenseBundleAdjustLM({1}, {0, 2, 3, 4, 5}, 0, 0, false, 1.0f, false, false);
        else
            run.optimiser.LM_Analytic_Sparse({1}, {0, 2, 3, 4, 5}, 0, 0, false, 1.0f, false, false);
        EXPECT_EQ(run.optimiser.cameras[1].f, 100.0) << dense;
    }
}

// A Huber threshold above every residual gives the plain fit up to float rounding.
TEST(AnalyticSolvers, HuberAboveAllResidualsIsThePlainFit)
{
    SceneOptions o;
    o.pictures = 15;
    o.wrongShare = 0.0;
    const Scene scene = makeScene(o);
    SolverRun plain(scene), huber(scene);
    const float a = plain.optimiser.LM_Analytic_Sparse(range(1, 15), {0}, 0, 0, false, 1.0f, false, false);
    const float b = huber.optimiser.LM_Analytic_Sparse(range(1, 15), {0}, 2, 0, false, 1e6f, false, false);
    EXPECT_NEAR(a, b, 1e-4 * a);
    EXPECT_LT(worstAngle(plain.optimiser.cameras, huber.optimiser.cameras), 1e-4);
}

TEST(AnalyticSolvers, LogLinesAndEmptyLists)
{
    SceneOptions o;
    o.pictures = 8;
    const Scene scene = makeScene(o);
    SolverRun run(scene);
    run.optimiser.LM_Analytic_Sparse(range(1, 8), {0}, 2, 0, false, 3.5f, true, false);
    long long total = 0;
    int pairs = 0;
    for (int a = 0; a < 8; ++a)
        for (int b = 0; b < 8; ++b)
            if (scene.counts.value(a, b) > 0) {
                total += scene.counts.value(a, b);
                ++pairs;
            }
    ASSERT_GE(run.lines.size(), 3);
    EXPECT_EQ(run.lines[0], QStringLiteral("      LM_Analytic_Sparse : vMatches %1 - totalNMatches %2 | Huber 1, dst 3.5 |\n")
                                .arg(pairs)
                                .arg(total));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^      iteration 1 \\(LM \\d+\\) : Init [0-9.e+-]+ => [0-9.e+-]+\\n$"))
                    .match(run.lines[1])
                    .hasMatch())
        << run.lines[1].toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^      LM_Analytic_Sparse : Init_RMS [0-9.e+-]+ - Final_RMS [0-9.e+-]+ - iterations %1 - stop [0-4]\\n$")
                                       .arg(run.iterations()))
                    .match(run.lines.last())
                    .hasMatch())
        << run.lines.last().toStdString();
    // The quick set allows 10 iterations, 50 more each time the RMS still fell by more than 0.1
    // over the last three.
    std::vector<double> trial(1, 0.0);
    for (const QString& line : run.lines.filter(QStringLiteral("      iteration ")))
        trial.push_back(line.section(QStringLiteral("=> "), 1).trimmed().toDouble());
    const int iterations = run.iterations();
    ASSERT_GE(iterations, 1);
    if (iterations > 10) {
        EXPECT_GT(trial[7] - trial[10], 0.1);
        EXPECT_LE(iterations, 60);
    }

    // Nothing listed, or nothing linked among the listed pictures: -1, no log line.
    SolverRun empty(scene);
    EXPECT_EQ(empty.optimiser.LM_Analytic_Sparse({}, {}, 0, 0, false, 1.0f, false, false), -1.0f);
    EXPECT_EQ(empty.optimiser.DenseBundleAdjustLM({}, {}, 0, 0, false, 1.0f, false, false), -1.0f);
    empty.optimiser.linkPointCounts.clear();
    EXPECT_EQ(empty.optimiser.LM_Analytic_Sparse({1, 2}, {0}, 0, 0, false, 1.0f, false, false), -1.0f);
    EXPECT_TRUE(empty.lines.isEmpty());
}

// A system the direct solver cannot factorise is a rejected try, logged once.
TEST(AnalyticSolvers, UnsolvableSystemIsARejectedTry)
{
    SceneOptions o;
    o.pictures = 6;
    Scene scene = makeScene(o);
    int a = 1, b = -1;
    for (int j = 0; j < 6 && b < 0; ++j)
        if (scene.counts.value(a, j) > 0)
            b = j;
    ASSERT_GE(b, 0);
    PanoLink bad = scene.links.value(a, b);
    bad.points1.at(0, 0) = std::numeric_limits<double>::infinity();
    scene.links.insert(a, b, bad);
    SolverRun run(scene);
    run.optimiser.LM_Analytic_Sparse(range(1, 6), {0}, 0, 0, false, 1.0f, true, false);
    EXPECT_EQ(run.lines.filter(QStringLiteral("the damped system was not solved")).size(), 1)
        << run.lines.join(QString()).toStdString();
    // Every try is rejected: the RMS history stops the solver.
    EXPECT_GE(run.stopCode(), 1);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(run.optimiser.cameras[i].f, scene.start[i].f);
}
