// The PanoTools project import of the panorama finder and the camera of a script line.

#include "detection/FindPanorama.h"

#include "commands/GroupDef.h"
#include "document/PanoDef.h"
#include "document/PanoToolsCamera.h"
#include "KernelContext.h"
#include "records/ImageDef.h"
#include "records/StackDef.h"
#include "ZException.h"
#include "kernel/tests/PierProject.h"
#include "kernel/tests/SceneSupport.h"
#include "kernel/tests/detection/TexturedSphere.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>

namespace {

// Holds the global parallelThreads at a chosen value for one scope. The destructor restores it, so
// a test that leaves early through a failed ASSERT does not pass its thread count on to the next
// test.
struct ThreadGuard
{
    // The initialiser list copies the global into saved before the body overwrites it; assigning
    // first would save the new value and lose the old one.
    explicit ThreadGuard(int n) : saved(parallelThreads) { parallelThreads = n; }
    ~ThreadGuard() { parallelThreads = saved; }
    int saved;
};

// Deleter for records obtained from ImageDef::fromPath: they are given back through
// ImageDef::Release instead of a plain delete. Records that a test creates with new are held by an
// ordinary unique_ptr.
struct Releaser
{
    void operator()(ImageDef* p) const { ImageDef::Release(p); }
};

// Replaces the content of an existing file, because WriteOnly without Append truncates. The ASSERT
// returns from this helper alone: after a failed open the calling test goes on, with the failure
// recorded.
void writeScript(const QString& path, const QString& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
}

// Three rendered 800 x 600 views 25 degrees apart and a script describing them, with 25 true
// control points between the first two only.
struct ScriptedViews
{
    // Declared first and so destroyed last: the records are released before the folder with their
    // picture files is removed.
    QTemporaryDir dir;
    std::vector<std::unique_ptr<ImageDef, Releaser>> records;
    std::vector<Camera> cameras;
    QString script;

    // Renders, saves and reloads the three pictures, then writes the script from the same numbers.
    // A picture that cannot be loaded ends the constructor early, with fewer than three records
    // and an empty script path; the tests therefore check records.size() before they use anything
    // else.
    ScriptedViews()
    {
        QString text = QStringLiteral("p f2 w3000 h1500 v360 n\"TIFF\"\nm i0\n");
        for (int k = 0; k < 3; ++k) {
            const Camera c = scenetest::rectilinear(800, 600, 50, 25.0 * k, 0);
            const QString path = dir.filePath(QStringLiteral("v%1.png").arg(k));
            texsphere::view(c, 800, 600).save(path);
            ImageDef* p = nullptr;
            if (!ImageDef::fromPath(path, p, false) || !p)
                return;
            records.emplace_back(p);
            cameras.push_back(c);
            // The y value repeats the 25 * k degrees and v the 50 degrees given to the rendering
            // camera, so the cameras read back from the script can be compared with the entries in
            // cameras.
            text += QStringLiteral("i w800 h600 f0 v50 r0 p0 y%1 a0 b0 c0 d0 e0 g0 t0 n\"v%2.png\"\n").arg(25 * k).arg(k);
        }
        // The points run diagonally from (500, 100) to (764, 508) in view 0. They lie in its right
        // half, which view 1, turned by 25 of the 50 degrees, also sees.
        for (int q = 0; q < 25; ++q) {
            const double x = 500 + 11 * q, y = 100 + 17 * q;
            double lon, lat, u, v;
            // Going from the pixel in view 0 to a direction on the sphere and on to the pixel in
            // view 1 gives an exact match, so the script's points owe nothing to feature
            // detection.
            cameras[0].imageToSphere(x, y, lon, lat);
            cameras[1].sphereToImage(lon, lat, u, v, false);
            text += QStringLiteral("c n0 N1 x%1 y%2 X%3 Y%4 t0\n").arg(x).arg(y).arg(u, 0, 'f', 3).arg(v, 0, 'f', 3);
        }
        script = dir.filePath(QStringLiteral("views.pto"));
        writeScript(script, text);
    }

    // A group of one stack per picture in script order.
    std::unique_ptr<GroupDef> group(int option) const
    {
        // The caller owns the group, while the stacks refer to pictures that stay owned by
        // records. The ScriptedViews object therefore has to outlive the groups it hands out.
        std::unique_ptr<GroupDef> g(new GroupDef);
        g->datas.inputKind = 2;
        for (const auto& r : records)
            g->stacks << new StackDef(r.get());
        g->panoToolsProject = script;
        g->panoToolsOption = option;
        return g;
    }
};

// Writes the first 10 of the 25 point lines of the views' script the other way round ("n1 N0"),
// so that the pair (0, 1) is listed in both orders; reversed gets their points as first written.
void reverseFirstPointLines(const ScriptedViews& views, std::vector<std::array<double, 4>>& reversed)
{
    // The script is read completely and closed before it is written again under the same path. The
    // vector should arrive empty, since its size also serves as the limit of 10 rewritten lines.
    QFile in(views.script);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'));
    in.close();
    // Anchored at both ends, so it matches just the point lines in the form the constructor
    // writes; the p, m and i lines pass through unchanged.
    static const QRegularExpression point(QStringLiteral("^c n0 N1 x(\\S+) y(\\S+) X(\\S+) Y(\\S+) t0$"));
    QString text;
    for (const QString& line : lines) {
        const QRegularExpressionMatch m = point.match(line);
        if (m.hasMatch() && reversed.size() < 10) {
            // The captures change places: "c n0 N1 x500 y100 Xu Yv" becomes "c n1 N0 xu yv X500
            // Y100". It is the same correspondence, seen from the other picture.
            text += QStringLiteral("c n1 N0 x%1 y%2 X%3 Y%4 t0\n").arg(m.captured(3), m.captured(4), m.captured(1), m.captured(2));
            // Stored with the picture-0 side first, as x, y, X, Y. This is the form in which the
            // merged link (0, 1) is searched later.
            reversed.push_back({m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                                m.captured(4).toDouble()});
        } else if (!line.isEmpty()) {
            text += line + QLatin1Char('\n');
        }
    }
    writeScript(views.script, text);
}

} // namespace

// Imports the same script under six option values and compares the link counts. Options 0, 4 and
// -4 give the script's points alone, -3 gives the detection alone, and 1 and 5 give the sum of
// both.
TEST(PanoToolsImportTest, ModesTakeTheScriptPointsTheDetectionOrBoth)
{
    ScriptedViews views;
    ASSERT_EQ(views.records.size(), 3u);
    ThreadGuard threads(4);
    std::map<int, std::pair<int, int>> counts; // option -> counts (0, 1), (1, 2)
    // The group is built anew for each option, because the import can write template settings into
    // group->datas, which would otherwise carry over to the next option.
    for (int option : {0, 4, -4, 1, 5, -3}) {
        std::unique_ptr<GroupDef> group = views.group(option);
        FindPanorama finder(group.get());
        QSignalSpy opened(&finder, &FindPanorama::ProgressOpen);
        QSignalSpy closed(&finder, &FindPanorama::ProgressClose);
        int detected = 0;
        QObject::connect(&finder, &FindPanorama::PanoramaDetected, [&](PanoDef*) { ++detected; });
        std::vector<PanoDef*> result = finder.importPanoTools();
        ASSERT_EQ(result.size(), 1u) << option;
        // The import hands over ownership of the definitions it returns. The size is asserted
        // first, so that result[0] exists.
        std::unique_ptr<PanoDef> p(result[0]);
        EXPECT_EQ(opened.size(), 1);
        EXPECT_EQ(opened[0][0].toString(), QStringLiteral("100 100 100 100"));
        EXPECT_EQ(closed.size(), 1);
        EXPECT_EQ(detected, 1);
        EXPECT_EQ(p->groupNumber, -2);
        ASSERT_EQ(p->pictures.size(), 3);
        // Three figures have to agree: the count of (0, 1), the count of (1, 0) and the number of
        // points really stored in the reverse link.
        const int c01 = p->linkPointCounts.valueCopy(0, 1);
        EXPECT_EQ(p->linkPointCounts.valueCopy(1, 0), c01) << option;
        EXPECT_EQ(p->links.valueCopy(1, 0).pointCount(), c01) << option;
        counts[option] = {c01, p->linkPointCounts.valueCopy(1, 2)};
        // The cameras are the script's.
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(p->cameras[k].f, views.cameras[std::size_t(k)].f, 1e-9);
            for (int e = 0; e < 9; ++e)
                EXPECT_NEAR(p->cameras[k].rotation.item(e), views.cameras[std::size_t(k)].rotation.item(e), 1e-6);
        }
        // The remainder takes the sign of the dividend in C++: 0, 4 and -4 give 0, whereas 1 and 5
        // give 1 and -3 gives -3. So -3 is not the same case as 1.
        if (option % 4 == 0) {
            // Only the script's points: mirrored in the reverse link.
            const PanoLink forward = p->links.valueCopy(0, 1), back = p->links.valueCopy(1, 0);
            ASSERT_EQ(forward.pointCount(), 25);
            EXPECT_EQ(forward.points1.at(1, 3), back.points2.at(1, 3));
            EXPECT_EQ(forward.points2.at(0, 3), back.points1.at(0, 3));
            // The script-points-only options are expected to leave the template mode at the global
            // settings' value, in contrast to the branch below.
            EXPECT_EQ(group->datas.detection_templateMode, globalGroupDatas().detection_templateMode);
        } else {
            // The script's pairs became the group's templates.
            EXPECT_EQ(group->datas.detection_templateMode, 3);
            // The 25 point lines of the pair collapse into a single template entry, the pictures 0
            // and 1 with mode 0.
            EXPECT_EQ(group->datas.links, (QList<PictureLink>{{0, {0, 1}}}));
        }
    }
    EXPECT_EQ(counts[0], std::make_pair(25, 0));
    EXPECT_EQ(counts[4], counts[0]);
    EXPECT_EQ(counts[-4], counts[0]);
    // Detection only matches within the templates: (1, 2) is not a template pair.
    EXPECT_GE(counts[-3].first, 35);
    EXPECT_EQ(counts[-3].second, 0);
    // The script's points are added to the detected ones without replacing or merging: if the
    // detection alone gave 60 points, this option would have to give 85.
    EXPECT_EQ(counts[1].first, counts[-3].first + 25);
    EXPECT_EQ(counts[5], counts[1]);
}

// A script that lists the pair (0, 1) in both orders ("n0 N1" and "n1 N0"): the import keeps
// the points of both, those of the reversed lines mirrored, in the script-points-only modes
// and in the mode that adds them to a detection.
TEST(PanoToolsImportTest, PairsListedInBothOrdersKeepAllTheirPoints)
{
    ScriptedViews views;
    ASSERT_EQ(views.records.size(), 3u);
    ThreadGuard threads(4);
    std::vector<std::array<double, 4>> reversedPoints;
    // Has to happen before the first import, which reads the file. Afterwards the script holds 10
    // lines "n1 N0" and 15 lines "n0 N1".
    reverseFirstPointLines(views, reversedPoints);
    ASSERT_EQ(reversedPoints.size(), 10u);

    std::map<int, int> counts;
    for (int option : {0, 1, -3}) {
        std::unique_ptr<GroupDef> group = views.group(option);
        FindPanorama finder(group.get());
        std::vector<PanoDef*> result = finder.importPanoTools();
        ASSERT_EQ(result.size(), 1u) << option;
        std::unique_ptr<PanoDef> p(result[0]);
        // Both directions are fetched, because a fault in the merging could leave one of them
        // right and the other short of points or in another order.
        const PanoLink forward = p->links.valueCopy(0, 1), back = p->links.valueCopy(1, 0);
        const int n = p->linkPointCounts.valueCopy(0, 1);
        counts[option] = n;
        EXPECT_EQ(p->linkPointCounts.valueCopy(1, 0), n) << option;
        ASSERT_EQ(forward.pointCount(), n) << option;
        ASSERT_EQ(back.pointCount(), n) << option;
        // Every point of a reversed line is in (0, 1) with its picture-0 side first (in the
        // modes that take the script's points), and the reverse link holds the same points
        // exchanged.
        for (const auto& q : option == -3 ? std::vector<std::array<double, 4>>() : reversedPoints) {
            // Row 1 of a point matrix holds x and row 0 holds y, hence the crossed indices against
            // q. Neighbouring script points differ by 11 px in x and 17 px in y, so a point can
            // match just once: 0 would mean lost or not mirrored, 2 would mean added twice.
            int found = 0;
            for (int k = 0; k < n; ++k)
                found += std::abs(forward.points1.at(1, k) - q[0]) < 1e-3 && std::abs(forward.points1.at(0, k) - q[1]) < 1e-3
                    && std::abs(forward.points2.at(1, k) - q[2]) < 1e-3 && std::abs(forward.points2.at(0, k) - q[3]) < 1e-3;
            EXPECT_EQ(found, 1) << option << " " << q[0] << " " << q[1];
        }
        // Compared exactly and index by index: point k of the forward link has to be point k of
        // the reverse link with its two sides exchanged.
        for (int k = 0; k < n; ++k) {
            EXPECT_EQ(forward.points1.at(0, k), back.points2.at(0, k)) << option << " " << k;
            EXPECT_EQ(forward.points1.at(1, k), back.points2.at(1, k)) << option << " " << k;
            EXPECT_EQ(forward.points2.at(0, k), back.points1.at(0, k)) << option << " " << k;
            EXPECT_EQ(forward.points2.at(1, k), back.points1.at(1, k)) << option << " " << k;
        }
    }
    // The 10 reversed and the 15 unchanged lines together, with neither order overwriting the
    // other.
    EXPECT_EQ(counts[0], 25);
    EXPECT_EQ(counts[1], counts[-3] + 25);
}

// The pair groups (0, 1) and (1, 0) are matched by different threads and both add to the
// links of the pair: repeated detections of the same pictures give the same links, point for
// point, whichever thread finishes first.
TEST(PanoToolsImportTest, DetectionWithSeveralThreadsIsReproducible)
{
    ScriptedViews views;
    ASSERT_EQ(views.records.size(), 3u);
    std::vector<std::array<double, 4>> reversedPoints;
    // Listing the pair in both orders is what creates two pair groups that write to the same
    // links; with the original script there would be no order of finishing to depend on.
    reverseFirstPointLines(views, reversedPoints);
    ASSERT_EQ(reversedPoints.size(), 10u);
    // One run with a single thread is the reference of several runs with four.
    std::vector<PanoLink> first;
    for (int run = 0; run < 7; ++run) {
        // Created inside the loop, so the thread count is restored after each run before the next
        // guard saves it.
        ThreadGuard threads(run == 0 ? 1 : 4);
        // Option -3 leaves the script's points out, so the compared links hold matched points
        // alone.
        std::unique_ptr<GroupDef> group = views.group(-3);
        FindPanorama finder(group.get());
        std::vector<PanoDef*> result = finder.importPanoTools();
        ASSERT_EQ(result.size(), 1u) << run;
        std::unique_ptr<PanoDef> p(result[0]);
        std::vector<PanoLink> found{p->links.valueCopy(0, 1), p->links.valueCopy(1, 0)};
        if (run == 0) {
            first = found;
            // More than the 25 points of the script, which guards against comparing seven runs
            // that merely copied the script.
            ASSERT_GT(first[0].pointCount(), 25);
            continue;
        }
        for (std::size_t l = 0; l < found.size(); ++l) {
            const PanoLink& a = first[l];
            const PanoLink& b = found[l];
            // Has to be an ASSERT: the loop below indexes both links up to the count of the first.
            ASSERT_EQ(b.pointCount(), a.pointCount()) << run << " " << l;
            // Coordinates and scores are compared without a tolerance, as the same matches in
            // another order or summed differently already count as a difference. Counting them
            // reports one failure per link instead of one per point.
            int differing = 0;
            for (int k = 0; k < a.pointCount(); ++k)
                differing += a.points1.at(0, k) != b.points1.at(0, k) || a.points1.at(1, k) != b.points1.at(1, k)
                    || a.points2.at(0, k) != b.points2.at(0, k) || a.points2.at(1, k) != b.points2.at(1, k)
                    || a.scores.item(k) != b.scores.item(k);
            EXPECT_EQ(differing, 0) << run << " " << l;
        }
    }
}

// Checks what the import writes into the picture records and the cameras for lens types f2, f3 and
// f0. The named jpg files do not exist and the records have no path, so script lines and records
// can correspond by position alone.
TEST(PanoToolsImportTest, FisheyeLensDataAndFocalParameters)
{
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("lenses.pto"));
    writeScript(script, QStringLiteral("p f2 w3000 h1500 v360 n\"TIFF\"\nm i0\n"
                                       "i w4000 h3000 f2 v180 r0 p0 y0 a0.01 b0 c0 n\"f0.jpg\"\n"
                                       "i w4000 h3000 f2 v170 r0 p0 y30 a0 b0 c0 S610,3410,90,2890 n\"f1.jpg\"\n"
                                       "i w4000 h3000 f3 v150 r0 p0 y60 a0 b0 c0 n\"f2.jpg\"\n"
                                       "i w4000 h3000 f0 v90 r0 p0 y90 a0 b0 c0 d0.5 e0.5 n\"r.jpg\"\n"
                                       "c n0 N1 x100 y100 X200 Y210 t0\n"));
    // Declared before group and finder and so destroyed after them, since the stacks refer to
    // these records.
    std::vector<std::unique_ptr<ImageDef>> owned;
    GroupDef group;
    group.panoToolsProject = script;
    for (int k = 0; k < 4; ++k) {
        owned.emplace_back(new ImageDef);
        owned.back()->width = 4000;
        owned.back()->height = 3000;
        group.stacks << new StackDef(owned.back().get());
    }
    FindPanorama finder(&group);
    std::vector<PanoDef*> result = finder.importPanoTools();
    ASSERT_EQ(result.size(), 1u);
    std::unique_ptr<PanoDef> p(result[0]);
    const ImageDef& f0 = *owned[0];
    EXPECT_EQ(f0.lensModel, LensModel_fisheye);
    // Without a crop the radius is half the diagonal: sqrt(4000² + 3000²) / 2 = 2500.
    EXPECT_EQ(f0.fisheyeRadius, 2500.0);
    EXPECT_EQ(f0.fisheyeCoffX, 0.0);
    EXPECT_EQ(f0.Focal35mm(), 15.0f);
    EXPECT_EQ(f0.fisheyeCircleConfidence, 1.0);
    const ImageDef& f1 = *owned[1];
    // The crop S610,3410,90,2890 is 2800 px wide and high, hence the radius 1400. Its centre
    // (2010, 1490) lies 10 px right of and 10 px above the picture's centre (2000, 1500), which
    // gives the offsets 10 and -10.
    EXPECT_EQ(f1.fisheyeRadius, 1400.0);
    EXPECT_EQ(f1.fisheyeCoffX, 10.0);
    EXPECT_EQ(f1.fisheyeCoffY, -10.0);
    EXPECT_FALSE(f1.hasExifValues);
    EXPECT_EQ(owned[2]->fisheyeRadius, 2500.0);
    EXPECT_EQ(owned[2]->Focal35mm(), 8.0f);
    EXPECT_EQ(owned[3]->lensModel, LensModel_standard);
    EXPECT_FALSE(owned[3]->hasExifValues);
    // For a fisheye the camera's f is the script's angle of view in radians, so 180 degrees become
    // 3.14159 and not a length in pixels.
    EXPECT_DOUBLE_EQ(p->cameras[0].f, 180 / 57.29577951308232);
    // The coefficient passes through a float; comparing with the double 0.01 would fail in the
    // last digits.
    EXPECT_EQ(p->cameras[0].k1, double(0.01f));
    EXPECT_DOUBLE_EQ(p->cameras[2].f, 150 / 57.29577951308232);
    // A rectilinear lens has f in pixels: 4000 / (2 * tan(45°)) = 2000. The d0.5 of the same line
    // is expected not to show up in offset_x.
    EXPECT_NEAR(p->cameras[3].f, 2000.0, 1e-9);
    EXPECT_EQ(p->cameras[3].offset_x, 0.0);
    EXPECT_EQ(p->linkPointCounts.valueCopy(0, 1), 1);
}

TEST(PanoToolsImportTest, ScriptsThatDoNotFitTheGroupFailBeforeAnyTable)
{
    ScriptedViews views;
    ASSERT_EQ(views.records.size(), 3u);
    GroupDef group;
    group.panoToolsProject = views.script;
    group.stacks << new StackDef(views.records[0].get()) << new StackDef(views.records[1].get());
    FindPanorama finder(&group);
    QSignalSpy closed(&finder, &FindPanorama::ProgressClose);
    // Caught by hand instead of with EXPECT_THROW, because the message has to name both numbers: 3
    // pictures in the script, 2 in the group.
    try {
        finder.importPanoTools();
        ADD_FAILURE() << "no error";
    } catch (const ZException& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("describes 3 pictures, the group holds 2"))) << e.message().toStdString();
    }
    // The mismatch is found before the match table is allocated and before a link is entered, so
    // the failed import leaves nothing behind.
    EXPECT_EQ(finder.matchCounts, nullptr);
    EXPECT_FALSE(finder.links.contains(0, 1));
    // The closing signal is sent on the error path too; a progress display would otherwise stay
    // open.
    EXPECT_EQ(closed.size(), 1);

    GroupDef missing;
    // This file is never written: an unreadable script has to raise the same exception type as one
    // that does not fit.
    missing.panoToolsProject = views.dir.filePath(QStringLiteral("none.pto"));
    missing.stacks << new StackDef(views.records[0].get());
    FindPanorama other(&missing);
    EXPECT_THROW(other.importPanoTools(), ZException);
}

TEST(PanoToolsImportTest, PierScriptGivesItsLinksAndCameras)
{
    const QString script = pier::scriptPath(QStringLiteral(SAMPLE_DATA_DIR));
    if (!QFileInfo::exists(script))
        GTEST_SKIP() << "no pier photographs";
    pier::RecordList records;
    PanoDef reference(0);
    QString error;
    // Loads the same script through the test support, which gives independent reference cameras
    // for the comparison at the end.
    ASSERT_TRUE(pier::load(script, 2000, 1000, reference, records, error)) << error.toStdString();
    GroupDef group;
    group.panoToolsProject = script;
    for (int k = 0; k < 3; ++k)
        group.stacks << new StackDef(reference.pictures[k].data());
    FindPanorama finder(&group);
    std::vector<PanoDef*> result = finder.importPanoTools();
    ASSERT_EQ(result.size(), 1u);
    std::unique_ptr<PanoDef> p(result[0]);
    // The counts are the same in both directions. The pair (0, 2) and the diagonal have no points,
    // and reading their absent entries gives 0.
    EXPECT_EQ(p->linkPointCounts.valueCopy(0, 1), 21);
    EXPECT_EQ(p->linkPointCounts.valueCopy(1, 0), 21);
    EXPECT_EQ(p->linkPointCounts.valueCopy(1, 2), 19);
    EXPECT_EQ(p->linkPointCounts.valueCopy(2, 1), 19);
    EXPECT_EQ(p->linkPointCounts.valueCopy(0, 2), 0);
    EXPECT_EQ(p->linkPointCounts.valueCopy(2, 2), 0);
    for (int k = 0; k < 3; ++k) {
        const Camera& a = p->cameras[k];
        const Camera& b = reference.cameras[k];
        // No tolerance here: both ways of reading the script have to arrive at identical doubles.
        EXPECT_EQ(a.f, b.f) << k;
        EXPECT_EQ(a.k1, b.k1) << k;
        EXPECT_EQ(a.radius, b.radius) << k;
        EXPECT_EQ(a.offset_x, b.offset_x) << k;
        for (int e = 0; e < 9; ++e)
            EXPECT_EQ(a.rotation.item(e), b.rotation.item(e)) << k;
    }
}

TEST(PanoToolsCameraTest, DistortionNormalisedByHalfTheDiagonal)
{
    // The script's lens, in pixels of a w x h picture, against the camera's.
    const int w = 1920, h = 1080;
    // One set of the script's radial coefficients. With b alone the fit has to be exact; as soon
    // as a and c are present, up to half a pixel is allowed.
    struct Case
    {
        float a, b, c;
        double limit; // largest error of the fit, px
    };
    for (const Case& k : {Case{0, -0.03f, 0, 0.0}, Case{0.01f, -0.03f, 0.005f, 0.5}, Case{-0.02f, 0.04f, -0.01f, 0.5}}) {
        PanoToolsImageParams line;
        line.v = 70;
        line.a = k.a;
        line.b = k.b;
        line.c = k.c;
        QString unsupported;
        double fitError = -1;
        const Camera cam = cameraOfScriptLine(line, w, h, unsupported, &fitError);
        EXPECT_TRUE(unsupported.isEmpty());
        EXPECT_EQ(cam.radius, std::sqrt(double(w) * w + double(h) * h) / 2);
        EXPECT_LE(fitError, k.limit + 1e-9);
        // The focal length in pixels from the 70 degree view: 1920 / (2 * tan(35°)), about 1371.
        const double fs = w / (2 * std::tan(35 * M_PI / 180));
        // The script measures radii in units of half the shorter side, here 540 px, while the
        // camera uses half the diagonal, about 1101 px. The choice of dd makes the four
        // coefficients sum to 1, so a point at radius 540 px does not move.
        const double s = h / 2.0, dd = 1.0 - k.a - k.b - k.c;
        // Directions out to the corners land where the script's lens puts them.
        double worst = 0;
        for (int step = 1; step <= 20; ++step) {
            // The division by dd puts the last step near the corner; for b = -0.03, dd is 1.03 and
            // the range ends at about 1069 px.
            const double rs = cam.radius / dd * step / 20.0;  // ideal script radius up to the corner
            const double rho = rs / s;
            const double rd = rs * (k.a * rho * rho * rho + k.b * rho * rho + k.c * rho + dd);
            const double t = rs / fs;  // tan of the angle off the axis
            double x, y;
            cam.standardRayToImage(0.0, t, 1.0, x, y);
            // The distance is taken from the principal point, with centre and offset removed, so
            // the direction in which the ray lands does not matter and just the radial error
            // remains.
            worst = std::max(worst, std::fabs(std::hypot(x - cam.cx - cam.offset_x, y - cam.cy - cam.offset_y) - rd));
        }
        EXPECT_LE(worst, k.limit + 1e-6) << k.a << " " << k.b << " " << k.c;
    }
}
