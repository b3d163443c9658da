// The stitching-quality report: the exact texts of an empty and of a two-picture panorama, the
// grades and flags at their limits, the bad-link list and its cut, sub-panoramas, orphans,
// hard-linked pictures and the distortion warning; and the groups of linked pictures on the
// pier photographs beside Hugin's checkpto (skipped when it is not on PATH).

#include "document/PanoDef.h"

#include "kernel/tests/PanoDefFixture.h"
#include "kernel/tests/PierProject.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTranslator>

#include <algorithm>

namespace {

const QString kBig = QStringLiteral("<span style='font-size:x-large; font-weight:bold'>%1</span>");

class Report : public ::testing::Test
{
protected:
    void addPictures(int n)
    {
        for (int k = 0; k < n; ++k) {
            f.addPicture({QStringLiteral("/p%1.jpg").arg(k)});
            f.pano->stacks.append(QVector<int>{k});
        }
    }
    // Both orders of the pair with count points and the link's RMS.
    void link(int i, int j, int count, double rms = 1.0)
    {
        PanoLink l(count);
        l.rms = rms;
        f.pano->links.insert(i, j, l);
        f.pano->links.insert(j, i, l);
        f.pano->linkPointCounts.insert(i, j, count);
        f.pano->linkPointCounts.insert(j, i, count);
    }
    void build()
    {
        f.pano->AdvisorReport(&report, &summary);
    }

    PanoFixture f;
    QString report, summary;
};

// A translation of two of the report's texts in the context they are looked up in.
class OptimiserTranslator : public QTranslator
{
public:
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override
    {
        if (qstrcmp(context, "OptimizePanorama") == 0) {
            if (qstrcmp(sourceText, "General information") == 0)
                return QStringLiteral("Allgemeines");
            if (qstrcmp(sourceText, "No link at all !") == 0)
                return QStringLiteral("Keine Verbindung!");
        }
        return QTranslator::translate(context, sourceText, disambiguation, n);
    }
    bool isEmpty() const override { return false; }
};

} // namespace

TEST_F(Report, EmptyPanorama)
{
    build();
    EXPECT_EQ(report.toStdString(), QString("<h2>General information</h2><ul><li>0 images</li><li>0 links between images</li>"
                                     "<li>0 control points</li><li>   0.0 % average overlapping</li></ul>"
                                     "<h2>Stitching quality</h2>No link at all !").toStdString());
    EXPECT_EQ(summary.toStdString(), "No link at all !<br>");
}

TEST_F(Report, TextsAreTranslatedInTheOptimiserContext)
{
    OptimiserTranslator translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    build();
    QCoreApplication::removeTranslator(&translator);
    EXPECT_TRUE(report.startsWith(QStringLiteral("<h2>Allgemeines</h2><ul><li>0 images</li>"))) << report.toStdString();
    EXPECT_TRUE(report.endsWith(QStringLiteral("Keine Verbindung!"))) << report.toStdString();
    EXPECT_EQ(summary.toStdString(), "Keine Verbindung!<br>");
}

TEST_F(Report, TwoLinkedPicturesInFewerStacks)
{
    addPictures(2);
    f.pano->stacks = {{0, 1}};
    link(0, 1, 12);
    f.pano->rms = 2.5;
    f.pano->rmsValid = true;
    build();
    const QString flag = kBig.arg(QStringLiteral("  2.50")) + QStringLiteral("&nbsp;&nbsp;<img src='UI:rms_flag-green.png'>");
    EXPECT_EQ(report.toStdString(), (QString("<h2>General information</h2><ul><li>2 images in 1 stacks</li>"
                                     "<li>1 links between images</li><li>12 control points</li>"
                                     "<li>   0.0 % average overlapping</li></ul><h2>Stitching quality</h2>")
                          + QStringLiteral("<p>Global RMS is excellent : %1</p>").arg(flag)).toStdString());
    EXPECT_EQ(summary.toStdString(), (QString("RMS : %1 with ").arg(flag) + kBig.arg(12) + QStringLiteral(" control points<br>")).toStdString());
}

TEST_F(Report, GradesAndFlagsAtTheirLimits)
{
    addPictures(2);
    link(0, 1, 4);
    struct Case
    {
        double rms;
        bool valid;
        const char* icon;
        const char* grade;
        bool optimiseParagraph;
    };
    const Case cases[] = {
        {2.99, true, "rms_flag-green", "Global RMS is excellent", false},
        {3.0, true, "rms_flag-green", "Global RMS is very good", false},
        {4.0, true, "rms_flag-green", "Global RMS is good", false},
        {5.0, true, "rms_flag-orange", "Global RMS is good", false},
        {6.0, true, "rms_flag-orange", "Global RMS is not so good. Some links could be bad", false},
        {8.0, true, "rms_flag-orange", "Global RMS is poor. You should review this panorama", false},
        {10.0, true, "rms_flag-red", "Global RMS is very poor. Something is wrong with this panorama", false},
        {-1.0, true, "rms_warning", "Panorama needs to be optimized", false},
        {2.0, false, "rms_warning", "Panorama needs to be optimized", true},
    };
    for (const Case& c : cases) {
        f.pano->rms = c.rms;
        f.pano->rmsValid = c.valid;
        build();
        const QString flag = kBig.arg(c.rms, 6, 'f', 2) + QStringLiteral("&nbsp;&nbsp;<img src='UI:%1.png'>").arg(QLatin1String(c.icon));
        EXPECT_TRUE(report.contains(QStringLiteral("<p>%1 : %2</p>").arg(QLatin1String(c.grade), flag))) << c.rms;
        EXPECT_EQ(report.contains(QStringLiteral("<p><a href='<panorama_optimize>'><img src='UI:links_optimize.png'></a> : "
                                                 "You need to optimize the panorama again because control points have changed.</p>")),
                  c.optimiseParagraph)
            << c.rms;
        EXPECT_TRUE(summary.startsWith(QStringLiteral("RMS : %1 with ").arg(flag))) << c.rms;
    }
}

TEST_F(Report, TwentyWorstLinksOfTheMainGroupThenACount)
{
    // Pictures 0..7 all linked (28 pairs), 25 of them above 10; pictures 8 and 9 a second group
    // whose worse link is not listed.
    addPictures(10);
    int k = 0;
    for (int i = 0; i < 8; ++i)
        for (int j = i + 1; j < 8; ++j, ++k)
            link(i, j, 5, k < 25 ? 11.0 + k : 10.0);
    link(8, 9, 5, 500.0);
    f.pano->rms = 1.0;
    build();
    // The worst is pair k = 24, (4, 7), in 1-based numbering (5, 8).
    const QString first = QStringLiteral("<li>35 : <a style='color:#F0F0F0' href='<opencontrolpointeditor_5_8>'>images 5 and 8</a></li>");
    EXPECT_TRUE(report.contains(QStringLiteral("<p>Some bad links are present in the panorama. You should have a look at them :</p><ul>")
                                + first))
        << report.toStdString();
    EXPECT_EQ(report.count(QStringLiteral("<li>")) - 4 - 2, 20); // minus the general list and the sub-panoramas
    EXPECT_TRUE(report.contains(QStringLiteral("</li>... 5 more links</ul>")));
    EXPECT_FALSE(report.contains(QStringLiteral("opencontrolpointeditor_9_10")));
    // The 20th is k = 5 (RMS 16): pair (0, 6), 1-based (1, 7); k = 4 and below are cut.
    EXPECT_TRUE(report.contains(QStringLiteral("<li>16 : ")));
    EXPECT_FALSE(report.contains(QStringLiteral("<li>15 : ")));
    EXPECT_TRUE(summary.contains(QStringLiteral("Bad links : <a style='color:#F0F0F0' href='<opencontrolpointeditor_5_8>'>(5,8)</a> ")));
    EXPECT_TRUE(summary.contains(QStringLiteral("</a> ... 5 more links<br>")));
    // A non-integral RMS in its shortest form, now the worst.
    link(0, 1, 5, 100.125);
    build();
    EXPECT_TRUE(report.contains(QStringLiteral("<li>100.125 : "))) << report.toStdString();
}

TEST_F(Report, SubPanoramasAndOrphans)
{
    // 1-based: 3 and 4 linked together (first, with a bad link), 1, 2 and 5 a larger group, 6 alone.
    addPictures(6);
    link(2, 3, 8, 50.0);
    link(0, 1, 8);
    link(1, 4, 8);
    f.pano->rms = 1.0;
    build();
    EXPECT_TRUE(report.contains(QStringLiteral("<p>This panorama has sub-panoramas without any link between them and the main "
                                               "panorama. Here's the detail:</p><ul><li>Panorama 0 :<br/> 1 2 5</li>"
                                               "<li>Panorama 1 :<br/> 3 4</li>")))
        << report.toStdString();
    EXPECT_FALSE(report.contains(QStringLiteral("bad links")));
    EXPECT_TRUE(report.contains(QStringLiteral("<p>Some images have no link: ") + kBig.arg(QStringLiteral("6 ")) + QStringLiteral("</p>")));
    EXPECT_TRUE(summary.endsWith(QStringLiteral("Orphan : 6 <br>Sub-panoramas")));
    EXPECT_TRUE(report.contains(QStringLiteral("<li>3 links between images</li><li>24 control points</li>")));

    // A hard-linked picture is no orphan once the options ask for hard links.
    f.pano->optimOptions.hardlinks = {{5, 4}};
    build();
    EXPECT_TRUE(report.contains(QStringLiteral("no link")));
    f.pano->optimOptions.hardlink = true;
    build();
    EXPECT_FALSE(report.contains(QStringLiteral("no link")));
    EXPECT_FALSE(summary.contains(QStringLiteral("Orphan")));
}

TEST_F(Report, GroupsMergeToTheSmallerLabel)
{
    addPictures(8);
    // Walking the ordered pairs: (0, 7) makes label 0, (1, 2) label 1 (which 3 and 4 join),
    // (5, 6) label 2, and (6, 7) merges label 2 into label 0. Both groups hold four pictures;
    // equal sizes keep the order of their labels.
    for (const auto& p : {std::make_pair(0, 7), {1, 2}, {2, 3}, {3, 4}, {5, 6}, {6, 7}})
        link(p.first, p.second, 1);
    EXPECT_EQ(f.pano->LinkedPictureGroups(), QVector<QVector<int>>({{0, 5, 6, 7}, {1, 2, 3, 4}}));
    // Without (6, 7) the three-picture group comes first, then the two others by label.
    f.pano->linkPointCounts.insert(6, 7, 0);
    f.pano->linkPointCounts.insert(7, 6, 0);
    EXPECT_EQ(f.pano->LinkedPictureGroups(), QVector<QVector<int>>({{1, 2, 3, 4}, {0, 7}, {5, 6}}));
}

TEST_F(Report, DistortionWarningOnlyForStandardLenses)
{
    addPictures(2);
    link(0, 1, 3);
    f.pano->cameras[0].model = LensModel_fisheye;
    f.pano->cameras[0].k1 = 0.5;
    build();
    const QString warning = QStringLiteral("<img src='UI:rms_warning.png'> Some estimated distortion coefficients are high. "
                                           "Please make sure you set the right lens type.");
    EXPECT_FALSE(report.contains(warning));
    f.pano->cameras[1].model = LensModel_standard;
    f.pano->cameras[1].k3 = -0.3;
    build();
    EXPECT_TRUE(report.endsWith(QStringLiteral("<br>") + warning));
    EXPECT_TRUE(summary.endsWith(warning));
    f.pano->cameras[1].k3 = -0.25;
    build();
    EXPECT_FALSE(summary.contains(warning));
}

// ---------------------------------------------------------------------------------------------
// The pier beside checkpto

namespace {

// checkpto's image groups of a script: one group of all pictures when they are connected.
bool checkptoGroups(const QString& script, int pictures, QVector<QVector<int>>& groups, QString& log)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStandardPaths::findExecutable(QStringLiteral("checkpto")), {script});
    if (!process.waitForStarted() || !process.waitForFinished(120000))
        return false;
    log = QString::fromLocal8Bit(process.readAll());
    groups.clear();
    if (log.contains(QLatin1String("All images are connected."))) {
        QVector<int> all;
        for (int k = 0; k < pictures; ++k)
            all.append(k);
        groups.append(all);
        return true;
    }
    const int at = log.indexOf(QLatin1String("Image groups:"));
    if (at < 0)
        return false;
    QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("\\[([0-9, ]*)\\]")).globalMatch(log, at);
    while (it.hasNext()) {
        QVector<int> g;
        for (const QString& s : it.next().captured(1).split(QLatin1Char(','), Qt::SkipEmptyParts))
            g.append(s.trimmed().toInt());
        std::sort(g.begin(), g.end());
        groups.append(g);
    }
    return !groups.isEmpty();
}

// Our groups and orphans in checkpto's terms: every lone picture a group of its own.
QVector<QVector<int>> groupsWithOrphans(const PanoDef& pano)
{
    QVector<QVector<int>> groups = pano.LinkedPictureGroups();
    QVector<bool> seen(pano.pictures.size(), false);
    for (const QVector<int>& g : groups)
        for (int k : g)
            seen[k] = true;
    for (int k = 0; k < seen.size(); ++k)
        if (!seen[k])
            groups.append(QVector<int>{k});
    std::sort(groups.begin(), groups.end());
    return groups;
}

} // namespace

TEST(ReportPier, GroupsAgreeWithCheckpto)
{
    const QString script = pier::scriptPath(QStringLiteral(SAMPLE_DATA_DIR));
    if (!QFile::exists(script))
        GTEST_SKIP() << "no pier photographs at " << script.toStdString();
    if (QStandardPaths::findExecutable(QStringLiteral("checkpto")).isEmpty())
        GTEST_SKIP() << "checkpto is not on PATH (scripts/install-deps.sh installs hugin-tools)";
    pier::RecordList records;
    PanoDef pano{0};
    QString error;
    ASSERT_TRUE(pier::load(script, 1142, 493, pano, records, error)) << error.toStdString();
    PanoToolsReader reader;
    ASSERT_TRUE(reader.Read(script));
    for (const PanoToolsPair* pair : reader.linkedPairs) {
        if (pair->first == pair->second)
            continue;
        PanoLink mirror;
        mirror.append(pair->link, true);
        pano.links.insert(pair->first, pair->second, pair->link);
        pano.links.insert(pair->second, pair->first, mirror);
        pano.linkPointCounts.insert(pair->first, pair->second, pair->link.pointCount());
        pano.linkPointCounts.insert(pair->second, pair->first, pair->link.pointCount());
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int drop = 0; drop < 2; ++drop) {
        if (drop) {
            // Without the link of pictures 1 and 2 (the report's numbering).
            pano.linkPointCounts.insert(0, 1, 0);
            pano.linkPointCounts.insert(1, 0, 0);
            pano.links.remove(0, 1);
            pano.links.remove(1, 0);
        }
        const QString exported = dir.filePath(QStringLiteral("pier%1.pto").arg(drop));
        ASSERT_TRUE(pano.ExportPanoTools(exported, true, &error)) << error.toStdString();
        QVector<QVector<int>> theirs;
        QString log;
        ASSERT_TRUE(checkptoGroups(exported, 3, theirs, log)) << log.toStdString();
        std::sort(theirs.begin(), theirs.end());
        EXPECT_EQ(groupsWithOrphans(pano), theirs) << log.toStdString();
    }
    // Without the link, picture 1 is the orphan and the report says so.
    QString report, summary;
    pano.AdvisorReport(&report, &summary);
    EXPECT_TRUE(summary.contains(QStringLiteral("Orphan : 1 <br>")));
}
