// The numeric-difference Levenberg-Marquardt solver for every lens model: its early returns,
// stop rules and log lines, the damped solve, and the recovery of generated fisheye and mixed
// rigs.

#include "kernel/tests/PierProject.h"
#include "kernel/tests/optimiser/LensRigScene.h"

#include "optimiser/OptimizePanorama.h"

#include "document/PanoDef.h"
#include "document/PanoToolsReader.h"
#include "ZDenseMatrix.h"
#include "ZSparseMapMatrix.h"
#include "ZSparseMatrix.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QStringList>

#include <gtest/gtest.h>

#include <omp.h>

#include <numeric>
#include <random>

namespace {

// Runs the numeric-difference solver on generated two-picture, fisheye and mixed rigs, and on a
// real project, then checks its result, cameras and log. SolverRun copies a rig's start cameras,
// counts and links into an optimiser, calls the solver, and reads the stop code and iteration
// count back from the logged summary. Turning all pictures together leaves the pair errors
// unchanged, so tests that compare rotations with the truth start picture 0 at its true rotation
// and hold it fixed; the others compare RMS values, log text or unchanged matrices.
struct SolverRun
{
    // Has to precede the optimiser, which is constructed with its address.
    PanoDef pano{0};
    OptimizePanorama optimiser{&pano};
    OptimizationProblem problem;
    QStringList lines;
    QStringList errors;

    explicit SolverRun(const lensrig::Rig& rig)
    {
        optimiser.cameras = rig.start;
        optimiser.linkPointCounts = rig.counts;
        optimiser.links = rig.links;
        // The optimiser and the problem write to the same list, so checks by index see their lines
        // in the order they were emitted. The lambdas capture this, so a SolverRun must not be
        // copied or moved.
        QObject::connect(optimiser.messageConnector(), &ZMessageConnector::logMessage,
                         [this](const QString& text, const QVariant&) { lines << text; });
        QObject::connect(problem.messageConnector(), &ZMessageConnector::logMessage,
                         [this](const QString& text, const QVariant&) { lines << text; });
        QObject::connect(optimiser.messageConnector(), &ZMessageConnector::errorMessage,
                         [this](const QString& text) { errors << text; });
        // Rotations only.
        problem.optimiseFocal = false;
        problem.optimiseH = false;
        problem.maxDistortionTerms = 0;
        // Scope 0 gives each picture its own Y, P and R; scope 2, used in EarlyReturns, shares one
        // set among all pictures.
        problem.yprScope = 0;
    }

    // A huber value of 2 turns the Huber weighting on and 0 leaves it off. The result is a float,
    // so tests compare it with double RMS values through EXPECT_FLOAT_EQ.
    float solve(const std::vector<int>& moved, const std::vector<int>& fixed, int huber = 0, double dst = 1.0,
                bool precise = false, double lambda0 = 0.01, double factor = 10.0)
    {
        return optimiser.LM_fisheye_Diff_Sparse(moved, fixed, problem, huber, lambda0, factor, dst, false, false,
                                                precise);
    }

    // Takes the first matching line, so after several solves on one object it still describes the
    // first. When the solver returned early the string is empty, and the two parsers below give
    // -99 and -1.
    QString summary() const { return lines.filter(QStringLiteral("Init_RMS")).value(0); }
    int stopCode() const
    {
        static const QRegularExpression stop(QStringLiteral("iterations (\\d+) - stop (-?\\d+)\\n$"));
        const QRegularExpressionMatch m = stop.match(summary());
        return m.hasMatch() ? m.captured(2).toInt() : -99;
    }
    int iterations() const
    {
        static const QRegularExpression stop(QStringLiteral("iterations (\\d+) - stop"));
        const QRegularExpressionMatch m = stop.match(summary());
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }
};

// Half-open: range(1, 8) gives pictures 1 to 7.
std::vector<int> range(int from, int to)
{
    std::vector<int> v;
    for (int i = from; i < to; ++i)
        v.push_back(i);
    return v;
}

// Compares pictures by index without removing a common turn, so it is meaningful just when one
// picture has been pinned to the truth.
double worstAngle(const QVector<Camera>& a, const QVector<Camera>& b)
{
    double worst = 0.0;
    for (int i = 0; i < a.size(); ++i)
        worst = std::max(worst, lensrig::angleDegrees(a[i].rotation, b[i].rotation));
    return worst;
}

// Two standard pictures and one pair of n points.
lensrig::Rig twoPictures(int points, double noise = 0.0, double startDeg = 2.0)
{
    std::vector<lensrig::CameraSpec> specs(2);
    specs[0].f = specs[1].f = 600;
    // At f = 600 a picture 1000 pixels wide spans 2 atan(500 / 600), about 80 degrees, so a 40
    // degree step leaves roughly half of it shared. makeRig drops pairs with fewer than 8 points,
    // so the overlap has to be generous.
    specs[1].yawDeg = 40;
    lensrig::RigOptions o;
    o.pointsPerPair = points;
    o.noise = noise;
    o.startAngleDeg = startDeg;
    return lensrig::makeRig(specs, o);
}

} // namespace

TEST(NumericSolver, EarlyReturns)
{
    const lensrig::Rig rig = twoPictures(30);
    {
        SolverRun r(rig);
        // With no picture to move, the solver returns 0 before it logs anything.
        EXPECT_EQ(r.solve({}, {0, 1}), 0.0f);
        EXPECT_TRUE(r.lines.isEmpty());
    }
    for (int huber : {0, 2}) {
        // Rotations at the global level only, no fixed picture: the only Y, P and R are held,
        // and the result is the RMS with the Huber flag as passed.
        SolverRun r(rig);
        r.problem.yprScope = 2;
        const float rms = r.solve({0, 1}, {}, huber, 2.0);
        EXPECT_TRUE(r.lines.contains(QStringLiteral("      Nothing to optimize\n")));
        EXPECT_FLOAT_EQ(rms, float(r.optimiser.rmsOfPictures({0, 1}, huber == 2, nullptr, 2.0)));
    }
    {
        // 3 points for 6 unknowns (Y, P, R of two pictures).
        SolverRun r(rig);
        PanoLink cut = rig.links.value(0, 1);
        // The reverse link still holds 30 points, but its count entry is removed below, leaving 3
        // as the one count in the table.
        cut.subset({0, 1, 2});
        r.optimiser.links.insert(0, 1, cut);
        r.optimiser.linkPointCounts.insert(0, 1, 3);
        r.optimiser.linkPointCounts.remove(1, 0);
        // 10000 is returned in place of an RMS when there are too few points. The matrices are
        // then compared exactly, since the cameras must not be touched at all.
        EXPECT_EQ(r.solve({0, 1}, {}), 10000.0f);
        for (int i = 0; i < 2; ++i)
            for (int k = 0; k < 9; ++k)
                EXPECT_EQ(r.optimiser.cameras[i].rotation.item(k), rig.start[i].rotation.item(k));
    }
}

TEST(NumericSolver, LogLinesOfARun)
{
    SolverRun r(twoPictures(20, 0.3));
    // Unusual values for the threshold, damping and factor, so that the first log line proves each
    // argument reached its place. Huber 2 is logged as the flag 1.
    r.solve({1}, {0}, 2, 4.0, false, 0.5, 3.0);
    // Stops the test here if lines are absent, before the list is indexed.
    ASSERT_GE(r.lines.size(), 8);
    EXPECT_EQ(r.lines[0], QStringLiteral("      LM_fisheye_diff_sparse : vMatches 1 - totalNMatches 20 | Huber 1, "
                                         "dst 4 | Damping param 0.5, factor 3\n"));
    // The long decimals are single-precision 0.0002 and 0.1 printed with double precision; storing
    // these as double would change the text.
    EXPECT_EQ(r.lines[1], QStringLiteral("      COND F=0.00019999999494757503, K=1, FF=10, OFF=0.10000000149011612, 3D=1\n"));
    EXPECT_EQ(r.lines[2], QStringLiteral("      IDFixed: "));
    EXPECT_TRUE(r.lines.filter(QRegularExpression(QStringLiteral("^      LMiteration 0 : sigmae 0.5, Init [0-9.e-]+ => [0-9.e-]+\\n$"))).size() == 1);
    EXPECT_TRUE(r.summary().startsWith(QStringLiteral("      LM_fisheye_diff_sparse : Init_RMS ")));
    // The matched points carry 0.3 px of noise, so a solved pair should end near that value and
    // below 0.5.
    EXPECT_LT(r.optimiser.rmsOfPictures({0, 1}, false, nullptr, 1.0), 0.5);

    // A damping factor of at most 1 and a damping parameter of at most 0 are replaced.
    SolverRun bad(twoPictures(20, 0.3));
    // A factor of 1 would leave the damping unchanged after a rejected trial, so the limit that
    // ends hopeless runs could never be reached.
    bad.solve({1}, {0}, 0, 1.0, false, 0.0, 1.0);
    EXPECT_TRUE(bad.lines.contains(QStringLiteral("      LM_fisheye_diff_sparse : damping factor 1 replaced by 10\n")));
    EXPECT_TRUE(bad.lines.contains(QStringLiteral("      LM_fisheye_diff_sparse : damping parameter 0 replaced by 0.01\n")));
    EXPECT_TRUE(bad.lines.filter(QStringLiteral("LMiteration 0 : sigmae 0.01,")).size() == 1);
}

TEST(NumericSolver, StopRules)
{
    // Every point of picture 0 is outside the view of picture 1 at every trial (the pictures
    // look in opposite directions), so no trial improves: the damping grows past 1e12.
    lensrig::Rig rig = twoPictures(30);
    {
        // Just the start rotation changes; the points still come from the overlapping true
        // positions.
        lensrig::Rig away = rig;
        away.start[1].rotation = rotationFromYawPitchRoll(M_PI, 0, 0);
        // Called after each change to a camera's rotation or focal length made here, as makeCamera
        // does, so that its derived geometry matches.
        away.start[1].updateGeometry(0);
        SolverRun r(away);
        const float rms = r.solve({1}, {0});
        EXPECT_EQ(r.stopCode(), 5);
        EXPECT_EQ(r.iterations(), 15); // 0.01 x 10^14 > 1e12
        // Cuts the number between the label and the next space. Initial and final values are
        // compared as text, and the matrix exactly, because rejected trials must leave no trace.
        const QString init = r.summary().section(QStringLiteral("Init_RMS "), 1).section(QLatin1Char(' '), 0, 0);
        const QString fin = r.summary().section(QStringLiteral("Final_RMS "), 1).section(QLatin1Char(' '), 0, 0);
        EXPECT_EQ(init, fin);
        EXPECT_FLOAT_EQ(rms, init.toFloat());
        for (int k = 0; k < 9; ++k)
            EXPECT_EQ(r.optimiser.cameras[1].rotation.item(k), away.start[1].rotation.item(k));

        // The iteration budget: 200 trials without precision (code 3), extended by 25 while
        // the reference has not been set with it.
        SolverRun slow(away);
        // Growing by 1.05 per trial, the damping needs about 661 rejections to climb from 0.01 to
        // 1e12, so the budget of 200 runs out first.
        slow.solve({1}, {0}, 0, 1.0, false, 0.01, 1.05);
        EXPECT_EQ(slow.stopCode(), 3);
        EXPECT_EQ(slow.iterations(), 201);
        SolverRun precise(away);
        precise.solve({1}, {0}, 0, 1.0, true, 0.01, 1.05);
        EXPECT_EQ(precise.stopCode(), 5);
        // With precision the budget keeps being extended, and the run lasts until the damping
        // limit stops it, at about 661 trials.
        EXPECT_GT(precise.iterations(), 425);
    }
    {
        // A converged pair with 0.3 px noise, nudged: the one accepted step ends at 0.40 px,
        // having gained less than 0.005, and stops with code 2, overriding the RMS goal.
        lensrig::Rig noisy = twoPictures(40, 0.3, 2.0);
        // Brings the pair to its minimum first, so the turn added below is the whole remaining
        // error.
        SolverRun first(noisy);
        first.solve({1}, {0}, 0, 1.0, true);
        lensrig::Rig nudged = noisy;
        nudged.start = first.optimiser.cameras;
        // 0.0003 radians at f = 600 shifts points near the picture centre by about 0.18 px: enough
        // for one accepted step, too little for a gain of 0.005.
        nudged.start[1].rotation = nudged.start[1].rotation * rotationFromYawPitchRoll(0.0003, 0, 0);
        nudged.start[1].updateGeometry(0);
        SolverRun second(nudged);
        const float rms = second.solve({1}, {0});
        EXPECT_NEAR(rms, 0.4, 0.01);
        EXPECT_EQ(second.stopCode(), 2) << second.summary().toStdString();
        EXPECT_EQ(second.iterations(), 1);
    }
}

TEST(NumericSolver, PairErrorsAndRms)
{
    const lensrig::Rig rig = twoPictures(12, 0.5);
    SolverRun r(rig);
    // 12 points in two orders fill 24 slots; the other six keep -1 and reveal a write past the
    // end.
    std::vector<double> residuals(30, -1.0);
    const double rms = r.optimiser.rmsOfPictures({0, 1}, false, residuals.data(), 1.0);
    // Both orders, (0, 1) first: 2n values.
    EXPECT_EQ(residuals[24], -1.0);
    double sum = 0.0;
    for (int k = 0; k < 24; ++k) {
        EXPECT_GE(residuals[size_t(k)], 0.0);
        sum += residuals[size_t(k)] * residuals[size_t(k)];
    }
    EXPECT_NEAR(rms, std::sqrt(sum / 24), 1e-12);
    // These are sums of squares, not means: the two orders are added and divided by all 24
    // residuals to give the same RMS.
    const double e01 = r.optimiser.pairSquaredErrors(0, 1, false, nullptr, 1.0);
    const double e10 = r.optimiser.pairSquaredErrors(1, 0, false, nullptr, 1.0);
    EXPECT_NEAR(rms, std::sqrt((e01 + e10) / 24), 1e-12);
    // A single picture forms no pair, and an empty list has no points; both must give 0 instead of
    // dividing by zero.
    EXPECT_EQ(r.optimiser.rmsOfPictures({0}, false, nullptr, 1.0), 0.0);
    EXPECT_EQ(r.optimiser.pairListRms({}, false, nullptr, 1.0), 0.0);
}

TEST(NumericSolver, DampedSystemMatchesDenseSolve)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int n : {19, 20, 45}) {
        // A sparse symmetric positive definite matrix: J^T J of a random sparse J, damped.
        ZSparseMapMatrix J(3 * n, n);
        for (int r = 0; r < 3 * n; ++r)
            for (int k = 0; k < 3; ++k)
                J.coeffRef(r, (r + 7 * k) % n) = u(rng);
        ZSparseMatrix Jc, A;
        ZSparseMatrix::fromMapMatrix(J, Jc);
        // The flag makes the product below use the transpose of its first factor, giving an n x n
        // matrix.
        Jc.transposed = true;
        A.multiply(Jc, Jc);
        // J^T J has no negative eigenvalues, so adding 0.1 to the diagonal keeps them all at 0.1
        // or more and the system solvable for any random J.
        A.addDiagonal(0.1);
        ZDenseMatrix b(n, 1);
        for (int i = 0; i < n; ++i)
            b.data[i] = u(rng);
        const ZDenseMatrix x = solveDampedSystem(A, b);
        // The dense reference: Gaussian elimination on the expanded matrix.
        ZMatrix dense(n, n), rhs(n, 1);
        for (int i = 0; i < n; ++i) {
            rhs.item(i) = b.data[i];
            // Row starts and column numbers count from 1, as the subtractions here show, while the
            // values array and the dense matrix are indexed from 0.
            for (int k = A.rowStarts[i] - 1; k < A.rowStarts[i + 1] - 1; ++k)
                dense.at(i, A.columns[k] - 1) = A.values[k];
        }
        const ZMatrix reference = solveGauss(dense, rhs);
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(x.data[i], reference.item(i), 1e-9) << n << " " << i;
    }
}

TEST(NumericSolver, RecoversAFisheyeRing)
{
    lensrig::RigOptions o;
    o.noise = 0.3;
    const lensrig::Rig rig = lensrig::makeRig(lensrig::fisheyeRing(), o);
    // Eight linked pairs are the least that could close the ring of eight pictures.
    ASSERT_GE(rig.pairCount, 8);
    lensrig::Rig start = rig;
    // Fixing picture 0 at its true rotation removes the freedom of a common turn; otherwise a
    // perfect solution could still differ from the truth by some angle.
    start.start[0] = rig.truth[0];
    SolverRun r(start);
    r.solve(range(1, 8), {0});
    EXPECT_EQ(r.stopCode(), 0) << r.summary().toStdString();
    // The start angles were off by up to 5 degrees each, so 0.01 degrees is a real recovery and
    // not a leftover of the start.
    EXPECT_LT(worstAngle(r.optimiser.cameras, rig.truth), 0.01);
}

TEST(NumericSolver, RecoversAMixedRigWithTheSameResultOnAnyThreadCount)
{
    lensrig::RigOptions o;
    o.noise = 0.3;
    // The two equirectangular pictures get no link between them by default, so they are tied
    // together through the six standard ones.
    const lensrig::Rig rig = lensrig::makeRig(lensrig::mixedRig(), o);
    lensrig::Rig start = rig;
    start.start[0] = rig.truth[0];
    QVector<Camera> results[2];
    const int threads[2] = {1, 4};
    for (int k = 0; k < 2; ++k) {
        const int saved = omp_get_max_threads();
        omp_set_num_threads(threads[k]);
        SolverRun r(start);
        r.solve(range(1, 8), {0});
        // Restored straight after the solve, before the checks, so the thread setting does not
        // reach other tests.
        omp_set_num_threads(saved);
        EXPECT_EQ(r.stopCode(), 0) << r.summary().toStdString();
        EXPECT_LT(worstAngle(r.optimiser.cameras, rig.truth), 0.01);
        results[k] = r.optimiser.cameras;
    }
    // Exact equality on purpose: floating-point sums depend on their order, so a sum collected in
    // thread order would show up here as a difference in the last digits.
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 9; ++k)
            EXPECT_EQ(results[0][i].rotation.item(k), results[1][i].rotation.item(k));
}

TEST(NumericSolver, HuberWeightsKeepOutliersFromTheRotations)
{
    for (const auto& specs : {lensrig::fisheyeRing(), lensrig::mixedRig()}) {
        lensrig::RigOptions o;
        o.noise = 0.3;
        // A wrong point lies 30 to 300 px away, with a mean square of 33300, so at 5 percent the
        // plain RMS at the truth is about sqrt(0.05 x 33300) = 41 px, far above the 0.3 px noise.
        o.wrongShare = 0.05;
        // About seven or eight wrong points per pair at this share, so a pair with no outlier is
        // unlikely.
        o.pointsPerPair = 150;
        o.seed = 3;
        const lensrig::Rig rig = lensrig::makeRig(specs, o);
        lensrig::Rig start = rig;
        start.start[0] = rig.truth[0];
        SolverRun robust(start);
        robust.solve(range(1, 8), {0}, 2, 1.0, true);
        // Same start and settings as the robust run apart from the Huber flag, so the difference
        // in angle comes from the weighting.
        SolverRun plain(start);
        plain.solve(range(1, 8), {0}, 0, 1.0, true);
        const double robustError = worstAngle(robust.optimiser.cameras, rig.truth);
        EXPECT_LT(robustError, 0.05) << robust.summary().toStdString();
        // A relative bound: if the robust error is 0.01 degrees, the plain one must exceed 0.05.
        // It guards against outliers too mild to prove anything.
        EXPECT_LT(5 * robustError, worstAngle(plain.optimiser.cameras, rig.truth));
    }
}

TEST(NumericSolver, FocalAndDistortionOfAStandardPair)
{
    // Focal length and K1 shared by all pictures, rotations per picture.
    std::vector<lensrig::CameraSpec> specs(4);
    for (int k = 0; k < 4; ++k) {
        // At f = 700 a picture spans about 71 degrees, so neighbours 35 degrees apart share about
        // half their width.
        specs[size_t(k)].f = 700;
        specs[size_t(k)].yawDeg = 35.0 * k;
    }
    lensrig::RigOptions o;
    o.noise = 0.2;
    o.pointsPerPair = 60;
    lensrig::Rig rig = lensrig::makeRig(specs, o);
    for (Camera& c : rig.start) {
        // Starts the shared focal length 60 px too long, close to 9 percent.
        c.f = 760;
        c.updateGeometry(0);
    }
    rig.start[0].rotation = rig.truth[0].rotation;
    rig.start[0].updateGeometry(0);
    SolverRun r(rig);
    r.problem.optimiseFocal = true;
    // Scope 2 means one value for all pictures. The single group and the map below, which sends
    // all four pictures to group 0, describe the same set.
    r.problem.focalScope = 2;
    r.problem.maxDistortionTerms = 1;
    r.problem.distoScope = 2;
    r.problem.globalOptions = {1, false, 0};
    r.problem.groups = {{0, 1, 2, 3}};
    r.problem.pictureGroup = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
    r.problem.groupOptions = {{1, false, 0}};
    // No picture is held fixed, so the rotations are determined just up to a common turn; the
    // checks therefore use focal length, K1 and RMS, not angles.
    r.solve(range(0, 4), {}, 0, 1.0, true);
    for (const Camera& c : r.optimiser.cameras) {
        EXPECT_NEAR(c.f, 700.0, 2.0);
        EXPECT_NEAR(c.k1, 0.0, 0.01);
        // makeCamera leaves doKX off, so the solver itself has to turn it on for the distortion it
        // found.
        EXPECT_TRUE(c.doKX);
    }
    EXPECT_LT(r.optimiser.rmsOfPictures(range(0, 4), false, nullptr, 1.0), 0.3);
}

TEST(NumericSolver, PierPicturesMatchHuginsOptimiser)
{
    const QString script = pier::scriptPath(QStringLiteral(SAMPLE_DATA_DIR));
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("autooptimiser"));
    // Without the external tool there is no reference result, so the test is skipped and not
    // failed.
    if (tool.isEmpty())
        GTEST_SKIP() << "autooptimiser (hugin-tools) is not installed";
    PanoDef pano(0);
    pier::RecordList records;
    QString error;
    ASSERT_TRUE(pier::load(script, 1000, 500, pano, records, error)) << error.toStdString();
    PanoToolsReader reader;
    ASSERT_TRUE(reader.Read(script));
    for (const PanoToolsPair* pair : reader.linkedPairs) {
        PanoLink mirror;
        // The script lists a pair in one order, while the link and count tables need both.
        mirror.append(pair->link, true);
        pano.links.insert(pair->first, pair->second, pair->link);
        pano.links.insert(pair->second, pair->first, mirror);
        pano.linkPointCounts.insert(pair->first, pair->second, pair->link.pointCount());
        pano.linkPointCounts.insert(pair->second, pair->first, pair->link.pointCount());
    }
    // Pictures 1 and 2 turned 3 degrees away from the script's solution.
    const double d = 3.0 * M_PI / 180.0;
    pano.cameras[1].rotation = pano.cameras[1].rotation * rotationFromYawPitchRoll(d, 0, 0);
    pano.cameras[2].rotation = pano.cameras[2].rotation * rotationFromYawPitchRoll(0, d, d);
    // All three cameras are refreshed before the export and the optimiser read them.
    for (Camera& c : pano.cameras)
        c.updateGeometry(0);

    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("start.pto"));
    const QString out = dir.filePath(QStringLiteral("end.pto"));
    // Written after the turn, so Hugin starts from the same disturbed rotations as our solver.
    ASSERT_TRUE(pano.ExportPanoTools(in, true));
    QProcess hugin;
    hugin.start(tool, {QStringLiteral("-n"), QStringLiteral("-o"), out, in});
    // -1 waits without a time limit; the call also returns false if the process did not start.
    ASSERT_TRUE(hugin.waitForFinished(-1));
    ASSERT_EQ(hugin.exitCode(), 0);
    PanoToolsReader result;
    ASSERT_TRUE(result.Read(out));
    ASSERT_EQ(result.imageParams.size(), 3);

    OptimizePanorama o(&pano);
    o.loadPanoramaState();
    // Kept because the cameras are overwritten next with Hugin's result to measure it.
    const QVector<Camera> start = o.cameras;
    for (int i = 0; i < 3; ++i) {
        QString unsupported;
        // Hugin's solution is converted to our cameras, so both results are measured by the same
        // RMS function on the same points.
        o.cameras[i] = pier::cameraOfScriptLine(result.imageParams[i], records[size_t(i)]->width,
                                                records[size_t(i)]->height, unsupported);
    }
    const double huginRms = o.rmsOfPictures({0, 1, 2}, false, nullptr, 1.0);

    // What the script optimises: focal length and distortion b of every picture, the rotations
    // of all but the first.
    o.cameras = start;
    OptimizationProblem problem;
    // Scope 0 throughout, with each picture in a group of its own: nothing is shared among the
    // three.
    problem.yprScope = 0;
    problem.focalScope = 0;
    problem.distoScope = 0;
    problem.offsetScope = 9;
    problem.maxDistortionTerms = 1;
    problem.optimiseH = false;
    problem.groups = {{0}, {1}, {2}};
    problem.pictureGroup = {{0, 0}, {1, 1}, {2, 2}};
    problem.globalOptions = {1, false, 0};
    problem.groupOptions = {{1, false, 0}, {1, false, 0}, {1, false, 0}};
    // The RMS goal of 0.5 px ends a call at its first step below it; the pipeline's stages call
    // the solver again, each call taking one more step.
    for (int call = 0; call < 4; ++call)
        o.LM_fisheye_Diff_Sparse({0, 1, 2}, {}, problem, 0, 0.01, 10.0, 1.0, false, false, true);
    const double ours = o.rmsOfPictures({0, 1, 2}, false, nullptr, 1.0);
    // One-sided: a better result passes, and a worse one may exceed Hugin's RMS by 5 percent, for
    // example 1.05 px against 1 px.
    EXPECT_LE(ours, 1.05 * huginRms) << "ours " << ours << ", Hugin's " << huginRms;
}
