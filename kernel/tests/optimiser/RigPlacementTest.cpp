// Positioning of fisheye and equirectangular rigs one picture after the other, and the
// pre-alignment of a pair from its point centroids.

#include "kernel/tests/PierProject.h"
#include "kernel/tests/optimiser/LensRigScene.h"

#include "optimiser/OptimizePanorama.h"

#include "document/PanoDef.h"
#include "document/PanoToolsReader.h"
#include "ZRotation.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

namespace {

constexpr double kDeg = M_PI / 180.0;

// Half-open, so range(0, 8) gives 0 to 7, and the result is empty when to is not above from.
std::vector<int> range(int from, int to)
{
    std::vector<int> v;
    for (int i = from; i < to; ++i)
        v.push_back(i);
    return v;
}

double angleDeg(const ZMatrix& A, const ZMatrix& B)
{
    // D is the rotation that leads from A to B. Its trace is 1 + 2 cos(angle), so equal matrices
    // give trace 3, cosine 1 and 0 degrees.
    const ZMatrix D = ZMatrix::transposed(A) * B;
    // Rounding can push the cosine slightly past 1 or -1, where acos would return NaN; the clamp
    // prevents that.
    const double c = std::max(-1.0, std::min(1.0, (D.at(0, 0) + D.at(1, 1) + D.at(2, 2) - 1.0) / 2.0));
    return std::acos(c) / kDeg;
}

// Largest angle between the relative rotations R_i R_0^T of the result and of the truth.
double worstRelative(const QVector<Camera>& cams, const QVector<Camera>& truth)
{
    // Relating each picture to picture 0 cancels a rotation common to the whole rig, which the
    // links cannot fix. The loop starts at 1 because picture 0 against itself is the identity.
    double worst = 0.0;
    for (int i = 1; i < cams.size(); ++i)
        worst = std::max(worst, angleDeg(cams[i].rotation * ZMatrix::transposed(cams[0].rotation),
                                         truth[i].rotation * ZMatrix::transposed(truth[0].rotation)));
    return worst;
}

// One positioning run on a synthetic rig. The constructor fills the optimiser directly, without
// loadPanoramaState(), so the panorama holds no pictures. A test adjusts o, pano or problem after
// construction and before run(). pano stands before o because o is built with its address and must
// be destroyed first.
struct Placement
{
    PanoDef pano{0};
    OptimizePanorama o{&pano};
    OptimizationProblem problem;
    QStringList lines;

    explicit Placement(const lensrig::Rig& rig, bool fromIdentity = true)
    {
        o.cameras = rig.start;
        // With the rotations reset, the orientations have to come from the links alone; the lens
        // values of the start cameras stay.
        if (fromIdentity)
            for (Camera& c : o.cameras) {
                c.rotation.setIdentity();
                c.updateGeometry(0);
            }
        o.linkPointCounts = rig.counts;
        o.links = rig.links;
        for (int i = 0; i < rig.truth.size(); ++i)
            for (int j = 0; j < rig.truth.size(); ++j)
                if (rig.counts.valueCopy(i, j) > 0)
                    o.links.findOrInsert(i, j).initialNbPoints = rig.counts.valueCopy(i, j);
        // Each message becomes one entry with its line break kept, so the tests can match the end
        // of a message with "\n". Connecting here, before any run, also catches the reference
        // line.
        QObject::connect(o.messageConnector(), &ZMessageConnector::logMessage,
                         [this](const QString& text, const QVariant&) { lines << text; });
        // Defaults for the tests; one that needs other scopes overwrites them before run().
        problem.yprScope = 0;
        problem.focalScope = 0;
        problem.distoScope = 0;
        problem.offsetScope = 9;
        problem.hScope = 9;
    }
    // Returns the placed pictures in the order positioning reports them. positioned names pictures
    // whose cameras already hold their final orientation.
    std::vector<int> run(const std::vector<int>& pictures, const std::vector<int>& positioned = {},
                         bool cleanLinks = false)
    {
        return o.positioning(pictures, positioned, problem, cleanLinks, 0.01, 10.0, 2.0, 1.0);
    }
    // Counts messages, not occurrences: a message that holds the text twice counts once.
    int count(const QString& part) const { return lines.filter(part).size(); }
    // Index of the first message with the text, or -1. Comparing two indices checks the order of
    // events in the run.
    int indexOf(const QString& part) const
    {
        for (int k = 0; k < lines.size(); ++k)
            if (lines[k].contains(part))
                return k;
        return -1;
    }
};

// Every call gives the same lens and picture size, so these pictures differ in orientation only.
lensrig::CameraSpec fisheye(double yawDeg, double pitchDeg = 0.0)
{
    lensrig::CameraSpec s;
    s.model = LensModel_fisheye;
    s.width = s.height = 2000;
    s.f = M_PI;
    s.yawDeg = yawDeg;
    s.pitchDeg = pitchDeg;
    return s;
}

} // namespace

TEST(RigPlacement, FisheyeRingFromIdentityWithGlobalSteps)
{
    const lensrig::Rig rig = lensrig::makeRig(lensrig::fisheyeRing(), {});
    Placement p(rig);
    p.o.runOptions.useGO = true;
    // Every picture forms a stack of its own.
    for (int k = 0; k < 8; ++k)
        p.pano.stacks.append(QVector<int>{k});
    QSignalSpy stages(&p.o, &OptimizePanorama::ProgressNextStage);
    QSignalSpy steps(&p.o, &OptimizePanorama::ProgressStep);
    const std::vector<int> placed = p.run(range(0, 8));

    std::vector<int> sorted = placed;
    // The reference and the order of placement are left open here, so only the set of placed
    // pictures is compared.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, range(0, 8));
    EXPECT_LT(worstRelative(p.o.cameras, rig.truth), 0.1);
    ASSERT_EQ(stages.size(), 1);
    EXPECT_EQ(stages[0][0].toInt(), 2);
    EXPECT_EQ(stages[0][1].toInt(), 8);
    EXPECT_EQ(stages[0][2].toString(), QStringLiteral("Positioning"));
    // Eight pictures less the reference leave seven placements, each expected to bring at least
    // one step.
    EXPECT_GE(steps.size(), 7);

    // The reference, then a global step after the sixth picture overall and every later one.
    EXPECT_TRUE(p.lines.first().contains(QStringLiteral(" - reference image\n")));
    EXPECT_EQ(p.count(QStringLiteral("    GO rms=")), 3);
    const int sixth = p.indexOf(QStringLiteral("(6/8) \n"));
    const int firstGo = p.indexOf(QStringLiteral("    GO rms="));
    // Index 0 is the reference line, so the sixth picture must come later; this also catches -1
    // for a missing line.
    ASSERT_GT(sixth, 0);
    EXPECT_GT(firstGo, sixth);
    EXPECT_LT(firstGo, p.indexOf(QStringLiteral("(7/8) \n")));
    // As many global solves as "GO rms" lines: one each after pictures 6, 7 and 8.
    EXPECT_EQ(p.count(QStringLiteral("OptimizeGlobal")), 3);
    // Every solve runs the general solver.
    EXPECT_EQ(p.count(QStringLiteral("LM_Analytic")) + p.count(QStringLiteral("DenseBundle")), 0);
    // The local RMS in its shortest form, at least 8 characters wide.
    const QString lo = p.lines[p.indexOf(QStringLiteral("    LO rms="))].mid(11).chopped(1);
    // mid(11) cut off the 11 characters of "    LO rms=" and chopped(1) the line break, so lo is
    // the number with its padding.
    EXPECT_GE(lo.size(), 8);
    // Parsing and reprinting must give the same text: "0.5" passes, while "0.50" would come back
    // as "0.5" and fail.
    EXPECT_EQ(lo.trimmed(), QString::number(lo.toDouble(), 'g', QLocale::FloatingPointShortest));
}

TEST(RigPlacement, FisheyeAndEquirectangularRig)
{
    std::vector<lensrig::CameraSpec> specs;
    // Yaws -135, -45, 45 and 135 degrees, with the pitch alternating between -8 and 8.
    for (int k = 0; k < 4; ++k)
        specs.push_back(fisheye(90.0 * k - 135.0, (k % 2) ? 8.0 : -8.0));
    for (int k = 0; k < 2; ++k) {
        lensrig::CameraSpec s;
        s.model = LensModel_equirectangular;
        s.width = 4000;
        s.height = 2000;
        s.yawDeg = 10.0 + 40.0 * k;
        s.pitchDeg = 5.0;
        specs.push_back(s);
    }
    lensrig::RigOptions options;
    options.seed = 4;
    const lensrig::Rig rig = lensrig::makeRig(specs, options);
    Placement p(rig);
    const std::vector<int> placed = p.run(range(0, 6));
    EXPECT_EQ(placed.size(), 6u);
    // Six pictures less the reference: each of the others is placed once, across both lens models.
    EXPECT_EQ(p.count(QStringLiteral(" - linked to ")), 5);
    EXPECT_LT(worstRelative(p.o.cameras, rig.truth), 0.1);
}

TEST(RigPlacement, LensTermsCopiedOnlyBetweenLikeLensesThatShareThem)
{
    std::vector<lensrig::CameraSpec> specs = {lensrig::CameraSpec{}, fisheye(30.0), fisheye(90.0)};
    specs[0].width = 2000;
    specs[0].height = 1500;
    specs[0].f = 1000.0;
    const lensrig::Rig rig = lensrig::makeRig(specs, {});
    for (bool shared : {true, false}) {
        // A fresh fixture per pass, because run() changes the cameras and the link tables.
        Placement p(rig);
        // Picture 1 linked to the standard picture only, picture 2 to picture 1 only.
        p.o.linkPointCounts.remove(0, 2);
        // The table holds each direction as its own entry, so both must go. The chain 0 - 1 - 2
        // that remains decides the partner of each picture.
        p.o.linkPointCounts.remove(2, 0);
        p.o.cameras[1].k1 = 0.05;
        // Start values unlike those of picture 1, so that a copy shows in the result.
        p.o.cameras[2].f = 3.0;
        p.o.cameras[2].k1 = 0.01;
        p.problem.focalScope = shared ? UnknownLevel_global : UnknownLevel_image;
        p.problem.distoScope = shared ? UnknownLevel_global : UnknownLevel_image;
        p.run({0, 1, 2});
        ASSERT_EQ(p.count(QStringLiteral("  Image   1 - linked to 0 ")), 1);
        // Picture 1 keeps its own lens in both passes, even when the scopes are global, because
        // its partner 0 has another lens model.
        EXPECT_DOUBLE_EQ(p.o.cameras[1].f, M_PI);
        EXPECT_DOUBLE_EQ(p.o.cameras[1].k1, 0.05);
        // Picture 2 has the same model as its partner 1: with shared scopes it takes over pi and
        // 0.05, otherwise it keeps 3.0 and 0.01. The near-exact comparison also shows that no
        // solve moved these values.
        EXPECT_DOUBLE_EQ(p.o.cameras[2].f, shared ? M_PI : 3.0);
        EXPECT_DOUBLE_EQ(p.o.cameras[2].k1, shared ? 0.05 : 0.01);
    }
}

TEST(RigPlacement, DroppedPairIsNotCountedAndAnotherPartnerFollows)
{
    const lensrig::Rig rig = lensrig::makeRig({fisheye(0), fisheye(60), fisheye(120)}, {});
    Placement p(rig);
    // The pair (0, 2) holds unrelated points and the most matches: it is tried first.
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> pixel(100.0, 1900.0);
    PanoLink wrong(40);
    for (int k = 0; k < 40; ++k)
        for (int r = 0; r < 2; ++r) {
            // Both sides are drawn independently, so no rotation brings the points together.
            wrong.points1.at(r, k) = pixel(rng);
            wrong.points2.at(r, k) = pixel(rng);
        }
    // Far above the 40 points the link holds: the initial match count is set apart from the number
    // of control points.
    wrong.initialNbPoints = 500;
    PanoLink mirror;
    mirror.append(wrong, true);
    mirror.initialNbPoints = 500;
    // Replaces the good link the rig made for this pair, in both directions.
    p.o.links.insert(0, 2, wrong);
    p.o.links.insert(2, 0, mirror);
    p.o.linkPointCounts.insert(0, 2, 40);
    p.o.linkPointCounts.insert(2, 0, 40);

    const std::vector<int> placed = p.run({0, 1, 2}, {}, true);
    EXPECT_EQ(placed, (std::vector<int>{0, 1, 2}));
    // Picture 2 is announced as 2/3, then dropped; picture 1 is announced as 2/3 again, so the
    // failed attempt did not advance the counter. Picture 2 returns through picture 1 as 3/3.
    EXPECT_EQ(p.count(QStringLiteral("  Image   2 - linked to 0 (2/3) \n")), 1);
    EXPECT_EQ(p.count(QStringLiteral(" Internal divergence, removing pair\n")), 1);
    EXPECT_EQ(p.count(QStringLiteral("  Image   1 - linked to 0 (2/3) \n")), 1);
    EXPECT_EQ(p.count(QStringLiteral("  Image   2 - linked to 1 (3/3) \n")), 1);
    // The dropped pair is purged at the end.
    EXPECT_FALSE(p.o.linkPointCounts.contains(0, 2));
    // The entry must be gone, not just negative as it is for a dropped pair before the purge.
    EXPECT_FALSE(p.o.linkPointCounts.contains(2, 0));
    EXPECT_LT(worstRelative(p.o.cameras, rig.truth), 0.1);
}

TEST(RigPlacement, PositionedPicturesAndFallbacks)
{
    const lensrig::Rig rig = lensrig::makeRig(lensrig::fisheyeRing(), {});
    {
        // Two pictures already in place: the first global step follows the sixth placement.
        Placement p(rig);
        p.o.runOptions.useGO = true;
        // Only these two get their true orientation; the other six start from the identity.
        p.o.cameras[0] = rig.truth[0];
        p.o.cameras[1] = rig.truth[1];
        const std::vector<int> placed = p.run(range(0, 8), {0, 1});
        EXPECT_EQ(placed, range(0, 8));
        EXPECT_EQ(p.count(QStringLiteral(" - reference image")), 0);
        EXPECT_EQ(p.count(QStringLiteral(" - linked to ")), 6);
        // Six placements remain for eight pictures, so only the last one reaches the threshold. In
        // the ring test the reference counts as well, which gives three global steps.
        EXPECT_EQ(p.count(QStringLiteral("    GO rms=")), 1);
        EXPECT_GT(p.indexOf(QStringLiteral("    GO rms=")), p.indexOf(QStringLiteral("(6/8) \n")));
        EXPECT_LT(worstRelative(p.o.cameras, rig.truth), 0.1);
    }
    {
        // No stacks and a picture without links: reference 0, then the whole list.
        Placement p(rig);
        for (int k = 0; k < 8; ++k) {
            p.o.linkPointCounts.remove(k, 7);
            p.o.linkPointCounts.remove(7, k);
        }
        const std::vector<int> placed = p.run(range(0, 8));
        EXPECT_EQ(p.lines.first(), QStringLiteral("  Image   0 - reference image\n"));
        // Picture 7 has no partner and is still returned, though only six pictures are logged as
        // linked: eight less the reference and picture 7.
        EXPECT_EQ(placed, range(0, 8));
        EXPECT_EQ(p.count(QStringLiteral(" - linked to ")), 6);
    }
    {
        // Aborted: every picture is seeded from its partner, nothing is solved, the dumps and
        // the purge still run.
        Placement p(rig);
        // A negative count marks a dropped pair; it is planted here to see the purge remove it.
        p.o.linkPointCounts.insert(3, 4, -5);
        p.o.linkPointCounts.insert(4, 3, -5);
        p.o.Abort();
        const std::vector<int> placed = p.run(range(0, 8));
        EXPECT_EQ(placed.size(), 8u);
        EXPECT_EQ(p.count(QStringLiteral("OptimizeLocal")), 0);
        EXPECT_EQ(p.count(QStringLiteral("LO rms")), 0);
        EXPECT_EQ(p.count(QStringLiteral(" - linked to ")), 7);
        // All cameras start at the identity and a seed only passes the partner's rotation on, so
        // without a solve they all stay equal.
        for (const Camera& c : p.o.cameras)
            EXPECT_LT(angleDeg(c.rotation, p.o.cameras[0].rotation), 1e-12);
        EXPECT_FALSE(p.o.linkPointCounts.contains(3, 4));
        // The reference and seven linked lines make eight; more than nine messages means that
        // others, such as the dumps, were written too.
        EXPECT_GT(p.lines.size(), 7 + 2);
    }
}

TEST(RigPlacement, PierFromIdentityBesideHuginsPairwiseOptimiser)
{
    const QString script = pier::scriptPath(QStringLiteral(SAMPLE_DATA_DIR));
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("autooptimiser"));
    if (tool.isEmpty())
        GTEST_SKIP() << "autooptimiser (hugin-tools) is not installed";
    PanoDef pano(0);
    pier::RecordList records;
    QString error;
    ASSERT_TRUE(pier::load(script, 1000, 500, pano, records, error)) << error.toStdString();
    PanoToolsReader reader;
    ASSERT_TRUE(reader.Read(script));
    for (const PanoToolsPair* pair : reader.linkedPairs) {
        PanoLink forward = pair->link;
        forward.initialNbPoints = forward.pointCount();
        PanoLink mirror;
        // The script lists a pair once, but the tables need both directions, so the mirrored link
        // swaps the two sides.
        mirror.append(forward, true);
        mirror.initialNbPoints = forward.pointCount();
        pano.links.insert(pair->first, pair->second, forward);
        pano.links.insert(pair->second, pair->first, mirror);
        pano.linkPointCounts.insert(pair->first, pair->second, forward.pointCount());
        pano.linkPointCounts.insert(pair->second, pair->first, forward.pointCount());
    }
    // Reset before the export, so that both optimisers start from the same cameras.
    for (Camera& c : pano.cameras) {
        c.rotation.setIdentity();
        c.updateGeometry(0);
    }

    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("start.pto"));
    const QString out = dir.filePath(QStringLiteral("end.pto"));
    ASSERT_TRUE(pano.ExportPanoTools(in, true));
    // Both sides move the rotations only (the first picture held): the script's variable line
    // names just those.
    QFile file(in);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    file.close();
    int variableLines = 0;
    for (QString& line : lines) {
        if (line.startsWith(QLatin1String("v "))) {
            // Picture 0 is absent from the list and therefore stays fixed.
            line = QStringLiteral("v y1 r1 p1 y2 r2 p2");
            ++variableLines;
        }
    }
    // Without exactly one replaced line, the tool would run with other variables than intended and
    // the comparison would mean nothing.
    ASSERT_EQ(variableLines, 1);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(lines.join(QLatin1Char('\n')).toUtf8());
    file.close();
    QProcess hugin;
    hugin.start(tool, {QStringLiteral("-p"), QStringLiteral("-o"), out, in});
    ASSERT_TRUE(hugin.waitForFinished(-1));
    ASSERT_EQ(hugin.exitCode(), 0);
    PanoToolsReader result;
    ASSERT_TRUE(result.Read(out));
    ASSERT_EQ(result.imageParams.size(), 3);

    OptimizePanorama o(&pano);
    o.loadPanoramaState();
    // Kept because o.cameras is overwritten with the tool's result for scoring, and our own run
    // must begin from the identity again.
    const QVector<Camera> start = o.cameras;
    for (int i = 0; i < 3; ++i) {
        QString unsupported;
        o.cameras[i] = pier::cameraOfScriptLine(result.imageParams[i], records[size_t(i)]->width,
                                                records[size_t(i)]->height, unsupported);
    }
    // The same function on the same points scores both results, so the two figures can be compared
    // directly.
    const double huginRms = o.rmsOfPictures({0, 1, 2}, false, nullptr, 1.0);

    o.cameras = start;
    OptimizationProblem problem;
    problem.yprScope = 0;
    problem.focalScope = 2;
    problem.distoScope = 2;
    problem.offsetScope = 9;
    problem.hScope = 9;
    const std::vector<int> placed = o.positioning({0, 1, 2}, {}, problem, false, 0.01, 10.0, 16.0, 1.0);
    EXPECT_EQ(placed.size(), 3u);
    const double ours = o.rmsOfPictures({0, 1, 2}, false, nullptr, 1.0);
    // Ours may be up to 10 percent worse: against 2.0 for the tool, 2.2 still passes.
    EXPECT_LE(ours, 1.1 * huginRms) << "ours " << ours << ", Hugin's " << huginRms;
}
