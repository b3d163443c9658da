// Links and control points of a definition: the pair figures, replacing points with the mirror,
// deleting points by triples, unlinking, the overlap boxes, the may-overlap test, hard links,
// the largest linked group and the guess of unlinked rotations; hard-link candidates on the
// pier and on a ring of views beside Hugin's geocpset -e (skipped when it is not on PATH).

#include "document/PanoDef.h"

#include "document/LinkedPictures.h"
#include "document/PairOverlap.h"
#include "kernel/tests/PanoDefFixture.h"
#include "kernel/tests/PierProject.h"
#include "kernel/tests/optimiser/RotationPanoramaScene.h"
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <set>

namespace {

constexpr double kDeg = M_PI / 180.0;

// A link of n points: point k at (10 + k, 20 + k) in the first picture and (30 + k, 40 + k) in
// the second, score k + 1, residuals 0.5 k then 100 + k.
PanoLink makeLink(int n, double rms = 0.0, bool outdated = false)
{
    PanoLink l(n);
    for (int k = 0; k < n; ++k) {
        l.points1.at(1, k) = 10 + k;
        l.points1.at(0, k) = 20 + k;
        l.points2.at(1, k) = 30 + k;
        l.points2.at(0, k) = 40 + k;
        l.scores.item(k) = k + 1;
        l.errors.item(k) = 0.5 * k;
        l.errors.item(n + k) = 100 + k;
    }
    l.initialNbPoints = n + 2;
    l.rms = rms;
    l.modified = outdated;
    return l;
}

class Links : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int k = 0; k < 8; ++k)
            f.addPicture({QStringLiteral("/p%1.jpg").arg(k), 1200, 800});
        f.pano->rmsValid = true;
    }
    PanoDef& pano() { return *f.pano; }

    PanoFixture f;
};

} // namespace

TEST_F(Links, SetControlPointsStoresTheLowerPictureFirstWithItsMirror)
{
    // The pair held an optimised RMS before.
    PanoLink old = makeLink(2, 1.75);
    pano().links.insert(3, 7, old);
    const PanoLink given = makeLink(5, 9.0, true);
    pano().SetControlPoints(7, 3, given);
    EXPECT_FALSE(pano().rmsValid);
    const PanoLink stored = pano().links.valueCopy(3, 7);
    ASSERT_EQ(stored.pointCount(), 5);
    EXPECT_EQ(stored.points1.at(1, 4), 14.0); // the given first set, now picture 3's
    EXPECT_EQ(stored.rms, 1.75);              // the old RMS, not the given one
    EXPECT_EQ(stored.initialNbPoints, 7);
    const PanoLink mirror = pano().links.valueCopy(7, 3);
    ASSERT_EQ(mirror.pointCount(), 5);
    EXPECT_EQ(mirror.points1.at(1, 4), 34.0);
    EXPECT_EQ(mirror.points2.at(1, 4), 14.0);
    EXPECT_TRUE(mirror.modified);
    EXPECT_EQ(mirror.rms, 0.0);
    EXPECT_EQ(mirror.initialNbPoints, 7);
    EXPECT_EQ(pano().linkPointCounts.valueCopy(3, 7), 5);
    EXPECT_EQ(pano().linkPointCounts.valueCopy(7, 3), 5);

    // Both orders give the same figures; the RMS is negated while outdated.
    for (const auto& pair : {std::make_pair(7, 3), std::make_pair(3, 7)}) {
        int count = -1;
        double rms = 0, similarity = -1;
        QVector<double> residuals;
        pano().Link(pair.first, pair.second, count, rms, similarity, residuals);
        EXPECT_EQ(count, 5);
        EXPECT_EQ(rms, -1.75);
        EXPECT_DOUBLE_EQ(similarity, 3.0);
        ASSERT_EQ(residuals.size(), 10);
        EXPECT_EQ(residuals[9], 104.0);
    }
    PanoLink read;
    pano().GetControlPoints(7, 3, read);
    EXPECT_EQ(read.points1.at(1, 0), 10.0);

    // No point unlinks the pair; both records stay, empty.
    pano().SetControlPoints(3, 7, PanoLink());
    EXPECT_FALSE(pano().linkPointCounts.contains(3, 7));
    EXPECT_FALSE(pano().linkPointCounts.contains(7, 3));
    EXPECT_TRUE(pano().links.contains(7, 3));
    EXPECT_EQ(pano().links.valueCopy(7, 3).pointCount(), 0);
}

TEST_F(Links, UnlinkedPairFiguresAndRemoval)
{
    int count = -1;
    double rms = 4.0, similarity = -1.0;
    QVector<double> residuals{1.0};
    pano().Link(1, 2, count, rms, similarity, residuals);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(similarity, 0.0);
    EXPECT_EQ(rms, 4.0);
    EXPECT_EQ(residuals, QVector<double>{1.0});
    PanoLink read = makeLink(1);
    pano().GetControlPoints(1, 2, read);
    EXPECT_EQ(read.pointCount(), 0);
    EXPECT_TRUE(read.modified);

    // A linked pair without scores has similarity 0.
    PanoLink bare = makeLink(3, 2.0);
    bare.scores.clear();
    pano().SetControlPoints(1, 2, bare);
    pano().Link(1, 2, count, rms, similarity, residuals);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(similarity, 0.0);

    pano().rmsValid = true;
    pano().RemoveLink(2, 1);
    EXPECT_FALSE(pano().linkPointCounts.contains(1, 2));
    EXPECT_FALSE(pano().linkPointCounts.contains(2, 1));
    EXPECT_EQ(pano().links.valueCopy(1, 2).pointCount(), 0);
    EXPECT_EQ(pano().links.valueCopy(2, 1).pointCount(), 0);
    EXPECT_FALSE(pano().rmsValid);
    // Removing a pair that never had records creates two cleared ones.
    pano().RemoveLink(4, 6);
    EXPECT_TRUE(pano().links.contains(4, 6));
    EXPECT_TRUE(pano().links.contains(6, 4));
}

TEST_F(Links, DeleteControlPointsByTriples)
{
    pano().SetControlPoints(2, 5, makeLink(5));
    // (2, 5, 0) and (5, 2, 3) name one pair; (9, 1, 0) names no picture; (2, 5) is cut short.
    pano().DeleteControlPoints({2, 5, 0, 9, 1, 0, 5, 2, 3, 2, 5});
    EXPECT_FALSE(pano().rmsValid);
    const PanoLink low = pano().links.valueCopy(2, 5), high = pano().links.valueCopy(5, 2);
    ASSERT_EQ(low.pointCount(), 3);
    ASSERT_EQ(high.pointCount(), 3);
    EXPECT_EQ(pano().linkPointCounts.valueCopy(2, 5), 3);
    EXPECT_EQ(pano().linkPointCounts.valueCopy(5, 2), 3);
    // Points 1, 2 and 4 are left, with their scores; residuals: the kept ones, then zeros.
    EXPECT_EQ(low.points1.at(1, 0), 11.0);
    EXPECT_EQ(low.points1.at(1, 2), 14.0);
    EXPECT_EQ(high.points2.at(1, 2), 14.0);
    EXPECT_EQ(low.scores.item(2), 5.0);
    ASSERT_EQ(low.errors.rows, 6);
    EXPECT_EQ(low.errors.item(0), 0.5);
    EXPECT_EQ(low.errors.item(2), 2.0);
    EXPECT_EQ(low.errors.item(3), 0.0);
    EXPECT_EQ(low.errors.item(5), 0.0);
    EXPECT_EQ(low.initialNbPoints, 7);
    EXPECT_TRUE(low.modified);

    // Every point gone: the pair is unlinked.
    pano().DeleteControlPoints({5, 2, 0, 5, 2, 1, 5, 2, 2, 5, 2, 7});
    EXPECT_FALSE(pano().linkPointCounts.contains(2, 5));
    EXPECT_FALSE(pano().linkPointCounts.contains(5, 2));
    // An empty list only flags the panorama for optimising.
    pano().rmsValid = true;
    pano().DeleteControlPoints({});
    EXPECT_FALSE(pano().rmsValid);
}

// ---------------------------------------------------------------------------------------------
// Overlap

namespace {

Camera view(int width, int height, double yawDeg, double pitchDeg, double focal = 900.0)
{
    return rotscene::makeCamera(width, height, focal, rotationFromYawPitchRoll(yawDeg * kDeg, pitchDeg * kDeg, 0.0));
}

} // namespace

TEST(PairOverlap, BoxesOfTwoPictures)
{
    const QRectF marker(1, 2, 3, 4);
    QRectF a = marker, b = marker;
    // Opposite directions: nothing written.
    EXPECT_FALSE(pairOverlapRect(1200, 800, view(1200, 800, 0, 0), 1200, 800, view(1200, 800, 180, 0), a, b));
    EXPECT_EQ(a, marker);
    EXPECT_EQ(b, marker);

    // B 20 degrees to the right of A: A's right part, B's left part, stretched to the borders.
    ASSERT_TRUE(pairOverlapRect(1200, 800, view(1200, 800, 0, 0), 1200, 800, view(1200, 800, 20, 0), a, b));
    EXPECT_EQ(a.right(), 1199.0);
    EXPECT_GT(a.left(), 200.0);
    EXPECT_EQ(b.left(), 0.0);
    EXPECT_LT(b.right(), 1000.0);

    // A 10 x 10 picture in the middle of B: all of A lands in B, but no cell centre of B lands
    // in A, so only B's box is written.
    a = b = marker;
    EXPECT_FALSE(pairOverlapRect(10, 10, view(10, 10, 0, 0), 1200, 800, view(1200, 800, 0, 0), a, b));
    EXPECT_EQ(a, marker);
    EXPECT_NE(b, marker);
    EXPECT_GT(b.left(), 590.0);
}

TEST(PairOverlap, MayOverlapByDirections)
{
    // 24 mm: the limit is 1.2 atan(43.27 / 48) = 50.44 degrees.
    EXPECT_TRUE(picturesMayOverlap(0, 0, 50 * kDeg, 0, 24.0));
    EXPECT_FALSE(picturesMayOverlap(0, 0, 51 * kDeg, 0, 24.0));
    EXPECT_TRUE(picturesMayOverlap(0, 10 * kDeg, 0, 10 * kDeg, 24.0));
    EXPECT_FALSE(picturesMayOverlap(0, 0, 100 * kDeg, 0, 2.0)); // more than 90 degrees apart
}

TEST_F(Links, HardLinksBetweenOverlappingPictures)
{
    // 0 and 1 20 degrees apart, 2 opposite; 3 beside 0 but already linked to it.
    pano().cameras[0] = view(1200, 800, 0, 0);
    pano().cameras[1] = view(1200, 800, 20, 0);
    pano().cameras[2] = view(1200, 800, 180, 0);
    pano().cameras[3] = view(1200, 800, -20, 0);
    for (int k = 4; k < 8; ++k)
        pano().cameras[k] = view(1200, 800, 90, 80);
    pano().SetControlPoints(0, 3, makeLink(6));
    pano().rmsValid = true;
    std::vector<int> list{99};
    pano().LocalHardLinkGetList(0, list);
    EXPECT_EQ(list, std::vector<int>{1});
    pano().LocalHardLinkGetList(2, list);
    EXPECT_TRUE(list.empty());
    pano().LocalHardLinkGetList(8, list);
    EXPECT_TRUE(list.empty());

    pano().LocalHardLinkSet(0, 1);
    ASSERT_EQ(pano().linkPointCounts.valueCopy(0, 1), 4);
    EXPECT_EQ(pano().linkPointCounts.valueCopy(1, 0), 4);
    EXPECT_TRUE(pano().rmsValid); // left as it was
    const PanoLink forward = pano().links.valueCopy(0, 1), backward = pano().links.valueCopy(1, 0);
    QRectF inA, inB;
    ASSERT_TRUE(pairOverlapRect(1200, 800, pano().cameras[0], 1200, 800, pano().cameras[1], inA, inB));
    const float cx = float(inA.x()) + float(inA.width()) / 2.0f, hx = 0.33f * float(inA.width()) / 2.0f;
    const float cy = float(inA.y()) + float(inA.height()) / 2.0f, hy = 0.33f * float(inA.height()) / 2.0f;
    // Corners in order: (-, -), (-, +), (+, +), (+, -); row 0 holds y, row 1 x.
    EXPECT_EQ(forward.points1.at(1, 0), double(cx - hx));
    EXPECT_EQ(forward.points1.at(0, 1), double(cy + hy));
    EXPECT_EQ(forward.points1.at(1, 2), double(cx + hx));
    EXPECT_EQ(forward.points1.at(0, 3), double(cy - hy));
    EXPECT_EQ(forward.initialNbPoints, 4);
    EXPECT_TRUE(forward.modified);
    for (int k = 0; k < 4; ++k) {
        double lon, lat, u, v;
        pano().cameras[0].imageToSphere(forward.points1.at(1, k), forward.points1.at(0, k), lon, lat);
        pano().cameras[1].sphereToImage(lon, lat, u, v, true);
        EXPECT_NEAR(forward.points2.at(1, k), u, 1e-9);
        EXPECT_NEAR(forward.points2.at(0, k), v, 1e-9);
        EXPECT_EQ(backward.points1.at(1, k), forward.points2.at(1, k));
    }
    // Linked pairs and pictures that do not overlap are left alone.
    pano().LocalHardLinkSet(0, 1);
    pano().LocalHardLinkSet(0, 2);
    pano().LocalHardLinkSet(0, 8);
    EXPECT_EQ(pano().linkPointCounts.valueCopy(0, 1), 4);
    EXPECT_FALSE(pano().linkPointCounts.contains(0, 2));
    pano().LocalHardLinkGetList(0, list);
    EXPECT_TRUE(list.empty());
}

TEST_F(Links, LargestLinkedGroupAndGrowth)
{
    std::vector<int> group{42};
    pano().LargestLinkedGroup(group);
    EXPECT_TRUE(group.empty());
    // {1, 4} first, then {2, 5}: equal sizes, the first found wins; then {0, 3, 6} is larger.
    pano().SetControlPoints(4, 1, makeLink(1));
    pano().SetControlPoints(2, 5, makeLink(1));
    pano().LargestLinkedGroup(group);
    EXPECT_EQ(group, std::vector<int>({1, 4}));
    pano().SetControlPoints(0, 3, makeLink(1));
    pano().SetControlPoints(6, 3, makeLink(1));
    pano().LargestLinkedGroup(group);
    EXPECT_EQ(group, std::vector<int>({0, 3, 6}));

    // One growth step reaches direct neighbours only, in either count order.
    SpinLockedHash<int> counts;
    counts.insert(0, 1, 3);
    counts.insert(2, 1, 3);
    const std::vector<bool> step = addLinkedPictures({true, false, false, false}, counts, 4);
    EXPECT_EQ(step, std::vector<bool>({true, true, false, false}));
    EXPECT_EQ(addLinkedPictures(step, counts, 4), std::vector<bool>({true, true, true, false}));
}

TEST_F(Links, GuessOfUnlinkedRotations)
{
    // Each picture 10 degrees of yaw and 1 of pitch after the previous one.
    auto place = [&] {
        for (int k = 0; k < 8; ++k)
            pano().cameras[k].rotation = rotationFromYawPitchRoll(k * 10 * kDeg, k * kDeg, 0.0);
        pano().cameras[4].rotation = rotationFromYawPitchRoll(0, 0, 0);
        pano().cameras[5].rotation = rotationFromYawPitchRoll(0, 0, 0);
    };
    auto ypr = [&](int k) {
        double y, p, r;
        yawPitchRollFromRotation(pano().cameras[k].rotation, y, p, r);
        return std::vector<double>{y / kDeg, p / kDeg, r / kDeg};
    };
    // Nothing linked: nothing changes.
    place();
    pano().GuessUnlinkedPictureCamera();
    EXPECT_NEAR(ypr(4)[0], 0.0, 1e-9);

    // 0..3 linked in a chain, 6 and 7 linked: 4 from 3 and 2, 5 from 7 and 6 (the back step).
    place();
    pano().SetControlPoints(0, 1, makeLink(1));
    pano().SetControlPoints(1, 2, makeLink(1));
    pano().SetControlPoints(2, 3, makeLink(1));
    pano().SetControlPoints(6, 7, makeLink(1));
    pano().GuessUnlinkedPictureCamera();
    EXPECT_NEAR(ypr(4)[0], 40.0, 1e-9);
    EXPECT_NEAR(ypr(4)[1], 4.0, 1e-9);
    EXPECT_NEAR(ypr(5)[0], 50.0, 1e-9);
    EXPECT_NEAR(ypr(5)[1], 5.0, 1e-9);

    // Without 6 and 7 the run 4..7 is filled from the front only: 5 from 4 (just filled) and 3.
    f = PanoFixture();
    SetUp();
    place();
    pano().SetControlPoints(0, 1, makeLink(1));
    pano().SetControlPoints(1, 2, makeLink(1));
    pano().SetControlPoints(2, 3, makeLink(1));
    pano().GuessUnlinkedPictureCamera();
    for (int k = 4; k < 8; ++k) {
        EXPECT_NEAR(ypr(k)[0], 10.0 * k, 1e-9) << k;
        EXPECT_NEAR(ypr(k)[1], 1.0 * k, 1e-9) << k;
    }
}

TEST(GuessUnlinked, LoneMiddlePictureKeepsItsRotation)
{
    PanoFixture f;
    for (int k = 0; k < 3; ++k)
        f.addPicture({QStringLiteral("/q%1.jpg").arg(k)});
    f.pano->cameras[1].rotation = rotationFromYawPitchRoll(0.3, 0.2, 0.1);
    f.pano->SetControlPoints(0, 2, makeLink(2));
    f.pano->GuessUnlinkedPictureCamera();
    double y, p, r;
    yawPitchRollFromRotation(f.pano->cameras[1].rotation, y, p, r);
    EXPECT_NEAR(y, 0.3, 1e-12);
    EXPECT_NEAR(p, 0.2, 1e-12);
    EXPECT_NEAR(r, 0.1, 1e-12);
}

// ---------------------------------------------------------------------------------------------
// Hard-link candidates beside geocpset -e

namespace {

// The pairs geocpset -e gives control points in a script without any.
bool geocpsetPairs(const QString& script, const QString& folder, std::set<std::pair<int, int>>& pairs, QString& log)
{
    const QString out = folder + QStringLiteral("/geo.pto");
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStandardPaths::findExecutable(QStringLiteral("geocpset")), {QStringLiteral("-e"), QStringLiteral("-o"), out, script});
    if (!process.waitForStarted(-1) || !process.waitForFinished(-1))
        return false;
    log = QString::fromLocal8Bit(process.readAll());
    QFile file(out);
    if (process.exitCode() != 0 || !file.open(QIODevice::ReadOnly))
        return false;
    const QRegularExpression line(QStringLiteral("^c n(\\d+) N(\\d+) "), QRegularExpression::MultilineOption);
    QRegularExpressionMatchIterator it = line.globalMatch(QString::fromUtf8(file.readAll()));
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const int a = m.captured(1).toInt(), b = m.captured(2).toInt();
        pairs.insert({std::min(a, b), std::max(a, b)});
    }
    return true;
}

std::set<std::pair<int, int>> hardLinkCandidates(const PanoDef& pano)
{
    std::set<std::pair<int, int>> pairs;
    for (int i = 0; i < pano.pictures.size(); ++i) {
        std::vector<int> list;
        pano.LocalHardLinkGetList(i, list);
        for (int j : list)
            pairs.insert({std::min(i, j), std::max(i, j)});
    }
    return pairs;
}

} // namespace

TEST(HardLinkPeer, CandidatesAgreeWithGeocpset)
{
    if (QStandardPaths::findExecutable(QStringLiteral("geocpset")).isEmpty())
        GTEST_SKIP() << "geocpset is not on PATH (scripts/install-deps.sh installs hugin-tools)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString error, log;

    // The pier with Hugin's cameras and no control point.
    const QString script = pier::scriptPath(QStringLiteral(SAMPLE_DATA_DIR));
    if (QFile::exists(script)) {
        pier::RecordList records;
        PanoDef pano{0};
        ASSERT_TRUE(pier::load(script, 1142, 493, pano, records, error)) << error.toStdString();
        const QString bare = dir.filePath(QStringLiteral("pier.pto"));
        ASSERT_TRUE(pano.ExportPanoTools(bare, true, &error)) << error.toStdString();
        std::set<std::pair<int, int>> theirs;
        ASSERT_TRUE(geocpsetPairs(bare, dir.path(), theirs, log)) << log.toStdString();
        EXPECT_FALSE(theirs.empty());
        EXPECT_EQ(hardLinkCandidates(pano), theirs);
    }

    // Twelve views 30 degrees apart around the horizon, 60-degree lenses.
    PanoFixture ring;
    for (int k = 0; k < 12; ++k) {
        ring.addPicture({dir.filePath(QStringLiteral("r%1.jpg").arg(k)), 1200, 800});
        ring.pano->cameras[k] = view(1200, 800, 30.0 * k, 0.0, 600.0 / std::tan(30 * kDeg));
    }
    const QString ringScript = dir.filePath(QStringLiteral("ring.pto"));
    ASSERT_TRUE(ring.pano->ExportPanoTools(ringScript, true, &error)) << error.toStdString();
    std::set<std::pair<int, int>> theirs;
    ASSERT_TRUE(geocpsetPairs(ringScript, dir.path(), theirs, log)) << log.toStdString();
    EXPECT_EQ(theirs.size(), 12u) << log.toStdString();
    EXPECT_EQ(hardLinkCandidates(*ring.pano), theirs);
}
