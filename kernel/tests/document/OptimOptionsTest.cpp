// The optimiser options: presets, the counts and summary line a run logs, the automatic choice of
// grouping, and the stored forms (children of a project's "optim" element, the options text of
// old projects, settings keys).

#include "document/OptimOptions.h"

#include "kernel/tests/PanoDefFixture.h"

#include "KernelSettingsReader.h"
#include "KernelSettingsWriter.h"
#include "ZException.h"
#include "ZSettingsManager.h"
#include "records/StackDef.h"

#include <QBuffer>
#include <QDataStream>
#include <QDomDocument>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamWriter>

#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

// WriteXml adds to the element that is open in the writer, so this helper opens and closes "optim"
// around the call. Without the open element its output would have no parent.
QString xmlOf(const OptimOptions& o)
{
    QString text;
    QXmlStreamWriter xml(&text);
    xml.writeStartElement(QStringLiteral("optim"));
    o.WriteXml(xml);
    xml.writeEndElement();
    return text;
}

// Hands ReadXml the root element, which has to be the "optim" element itself. The parse check is
// an EXPECT because gtest's ASSERT macros need a function returning void, so reading goes on with
// a null element after a failed parse.
OptimOptions readBack(const QString& text)
{
    QDomDocument doc;
    EXPECT_TRUE(doc.setContent(text));
    OptimOptions o;
    o.ReadXml(doc.documentElement());
    return o;
}

// Sets stored and unstored fields side by side. The stored ones must come back, the others must
// show the values of a new record, such as groupingCriteria -1 instead of 5.
TEST(OptimOptionsXml, RoundTripOfTheStoredFields)
{
    OptimOptions o;
    o.cam_positionProvided = true;
    // Seven values go in and six come back: the last one, which completes no group of three, is
    // dropped on the way.
    o.cam_positions = {1, 2, 3, 4, 5, 6, 7};
    o.hardlink = true;
    o.matLGLink = {qMakePair(2, QVector<int>{4, 5})};
    o.stepGeomAnalysis = true;
    o.cbpThreshold = 0.07f;
    o.Fscope = 1;
    o.calibratedRig = true;
    o.optFinal2 = true;         // not stored
    o.groupingCriteria = 5;     // not stored
    const QString text = xmlOf(o);
    EXPECT_TRUE(text.contains(QStringLiteral("<hardlink/>")));
    // A link holds the pair's first number followed by its list, so (2, {4, 5}) becomes "2 4 5".
    // Reading relies on that order.
    EXPECT_TRUE(text.contains(QStringLiteral("<link> 2 4 5 </link>")));
    EXPECT_TRUE(text.contains(QStringLiteral("cbpThreshold=\"0.07\"")));
    const OptimOptions r = readBack(text);
    EXPECT_EQ(r.cam_positions, (QVector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(r.hardlink);
    EXPECT_TRUE(r.hardlinks.isEmpty());
    EXPECT_EQ(r.matLGLink, o.matLGLink);
    EXPECT_TRUE(r.stepGeomAnalysis);
    EXPECT_FALSE(r.optLens2);
    EXPECT_FLOAT_EQ(r.cbpThreshold, 0.07f);
    EXPECT_EQ(r.Fscope, 1);
    EXPECT_TRUE(r.calibratedRig);
    EXPECT_FALSE(r.optFinal2);
    EXPECT_EQ(r.groupingCriteria, -1);

    // Words that are not numbers are skipped, and the first number left heads the pair: "x 4 5 6"
    // gives (4, {5, 6}). A link without a number still gives an entry, (0, {}), so the count of
    // links stays two.
    const OptimOptions words = readBack(QStringLiteral("<optim><matLGLink><link> x 4 5 6 </link><link> y </link></matLGLink></optim>"));
    ASSERT_EQ(words.matLGLink.size(), 2);
    EXPECT_EQ(words.matLGLink[0], qMakePair(4, QVector<int>{5, 6}));
    EXPECT_EQ(words.matLGLink[1], qMakePair(0, QVector<int>{}));
}

// Builds the old binary form: the stream's bytes in base64 between the tags. QDataStream writes no
// type marks, so fill must push each value with the width and order the reader expects. An int in
// place of a bool would shift everything after it.
QString block(const std::function<void(QDataStream&)>& fill)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    fill(out);
    return QStringLiteral("<Options> ") + QString::fromLatin1(bytes.toBase64()) + QStringLiteral(" </Options>");
}

// The old text holds either one tag per option or a single base64 block led by a version number.
// The version 17 block lists the options one by one, the version 15 block names a preset.
TEST(OptimOptionsLegacy, TagAndBlockForms)
{
    OptimOptions tags;
    tags.FromOptionsText(QStringLiteral("<Options><FocalHandling>0</FocalHandling><optLG>2</optLG>"
                                        "<matLGOverlapping>12.5</matLGOverlapping></Options>"));
    EXPECT_EQ(tags.FocalHandling, 0);
    // The tag holds 2, so a number above 1 also switches a flag on.
    EXPECT_TRUE(tags.optLG);
    EXPECT_FLOAT_EQ(tags.matLGOverlapping, 12.5f);
    EXPECT_EQ(tags.Fscope, 2);

    OptimOptions v17;
    // Set beforehand to show that the block replaces the old value: the flag must be false after
    // reading.
    v17.optFinal2 = true;
    v17.FromOptionsText(block([](QDataStream& s) {
        s << qint32(17) << qint32(0) << true << false << qint32(1) << qint32(0) << qint32(0)
          << qint32(1) << true << false << true << qint32(2) << qint32(3) << qint32(4) << true
          << 33.0 << true << true << false << true << qint32(1) << 6.5 << qint32(20) << 30.0
          << true << true;
    }));
    EXPECT_EQ(v17.Fscope, 2);
    EXPECT_EQ(v17.Dscope, 0);
    EXPECT_EQ(v17.Oscope, 0);
    EXPECT_EQ(v17.FocalHandling, -1);
    // Neither 7 nor 8 occurs in the block, so these handling codes are worked out from the stored
    // values and not copied.
    EXPECT_EQ(v17.DistoHandling, 7);
    EXPECT_EQ(v17.OffsetsHandling, 8);
    EXPECT_TRUE(v17.focalFlag);
    EXPECT_EQ(v17.MultipleVPHandling, 1);
    EXPECT_TRUE(v17.matrixLG);
    EXPECT_EQ(v17.matLGStack, 4);
    EXPECT_FLOAT_EQ(v17.matLGOverlapping, 33.0f);
    EXPECT_TRUE(v17.gridLG);
    EXPECT_TRUE(v17.cleanPoints);
    EXPECT_FLOAT_EQ(v17.cbpThreshold, 6.5f);
    EXPECT_EQ(v17.cbpLimit, 20);
    EXPECT_TRUE(v17.optLens2);
    EXPECT_FALSE(v17.optFinal2);

    OptimOptions v15;
    // This block carries only the version and the number 5. The result must equal a new record
    // after preset 5 without doubling, so a change to that preset also changes how such old
    // projects read.
    v15.FromOptionsText(block([](QDataStream& s) { s << qint32(15) << qint32(5); }));
    OptimOptions preset5;
    preset5.ApplyPreset(5, false);
    EXPECT_EQ(v15, preset5);
    EXPECT_TRUE(v15.gridLG);
    EXPECT_FLOAT_EQ(v15.cbpThreshold, 8.0f);
    EXPECT_FALSE(v15.automaticSettings);
    EXPECT_FALSE(v15.optFinal2);

    // An empty block reads as version 0 naming preset 0, which is preset 3.
    OptimOptions empty;
    empty.FromOptionsText(QStringLiteral("<Options>  </Options>"));
    OptimOptions preset3;
    preset3.ApplyPreset(3, false);
    EXPECT_EQ(empty, preset3);
    EXPECT_TRUE(empty.optFinal1 && empty.optLens1);
    EXPECT_FALSE(empty.automaticSteps);

    OptimOptions broken;
    // Text that does not decode must end in an exception, unlike the empty block above, which is
    // an accepted form.
    EXPECT_THROW(broken.FromOptionsText(QStringLiteral("<Options> ###not base64### </Options>")), ZException);
}

// Stage flags in the order useGO, optLG, gridLG, matrixLG, optFinal1, optLens1, optFinal2,
// optLens2, cleanPoints, cleanLinks, stepGeomAnalysis.
QString stageFlags(const OptimOptions& o)
{
    // One digit per stage lets a preset's whole stage set be compared at once, and a failure
    // prints both sets. The strings in the preset rows depend on this order, so both must change
    // together.
    QString text;
    for (bool flag : {o.useGO, o.optLG, o.gridLG, o.matrixLG, o.optFinal1, o.optLens1, o.optFinal2,
                      o.optLens2, o.cleanPoints, o.cleanLinks, o.stepGeomAnalysis})
        text += flag ? QLatin1Char('1') : QLatin1Char('0');
    return text;
}

// A record with every field away from its reset value.
OptimOptions oddRecord()
{
    // A field added to OptimOptions needs an odd value here too. With its reset value it could not
    // show whether a preset, a reset or a reader touched it.
    OptimOptions o;
    o.selectedPictures = {1, 2};
    o.otherPictures = {3};
    o.neighbourRounds = 0;
    o.cam_focalProvided = true;
    o.cam_focal = {35.0f, 50.0f};
    o.cam_distortionProvided = true;
    o.cam_k1 = 0.1f;
    o.cam_positionProvided = true;
    o.cam_positions = {10.0f, 20.0f, 30.0f};
    o.rmsOnly = o.stopAfterLG = o.keepOrientation = true;
    o.levenbergDampingParameter = 0.5;
    o.huberThreshold = 3.0;
    o.temporaryLinksForce = 4;
    o.cleanTemporaryLinks = false;
    o.automaticSettings = false;
    o.groupingCriteria = 6;
    o.FocalHandling = -2;
    o.DistoHandling = 3;
    o.OffsetsHandling = -2;
    o.MultipleVPHandling = 1;
    o.Rscope = 2;
    o.Fscope = o.Dscope = o.Oscope = 1;
    o.Hscope = 1;
    o.useGO = o.optLG = o.gridLG = o.matrixLG = o.cleanPoints = o.cleanLinks = true;
    o.optFinal1 = o.optLens1 = o.optFinal2 = o.optLens2 = o.stepGeomAnalysis = true;
    o.cbpMode = 1;
    o.cbpThreshold = 3.0f;
    o.cbpLimit = 9;
    o.cbpLinkThreshold = 7.0f;
    o.cleanLinksThreshold = 12.0f;
    o.stepGeomAnalysis_threshold = 0.3f;
    o.calibratedRig = o.mergeUnknowns = true;
    o.resetPositions = false;
    o.matLGMode = 3;
    o.matLG360 = true;
    o.matLGLink = {qMakePair(2, QVector<int>{4})};
    o.matLGOverlapping = 10.0f;
    o.geoAnalyse = o.geoDetectPair = true;
    o.gaMode = 2;
    o.detectPairFirst = 4;
    o.detectPairParameters[3] = 1.5;
    o.hardlink = true;
    o.hardlinks = {{0, 1}};
    return o;
}

// Each preset runs on a record full of odd values, so a field it fails to set shows up as a
// leftover. The rows hold the stages and the fields in which presets differ; what the presets
// share is checked with fixed values at the end of the loop.
TEST(OptimOptionsPreset, EveryTypeOnARecordWithOddValues)
{
    // Expected values after a preset. The defaults describe types 1 and 3, and the records below
    // change only what another type leaves different.
    struct Other
    {
        bool automaticSettings = true;
        // DistoHandling 3 and OffsetsHandling -2 are the values of oddRecord: a preset that does
        // not choose them leaves them alone. On a new record preset 1 therefore keeps -1 for both,
        // as the summary test shows. FocalHandling is not kept: it goes from -2 to -1, or to 1
        // with preset 4.
        int FocalHandling = -1, DistoHandling = 3, OffsetsHandling = -2;
        int groupingCriteria = -1, Rscope = 0, Fscope = 2, Dscope = 2, Oscope = 2, cbpMode = 0;
        float cbpThreshold = 5.0f, cbpLinkThreshold = 40.0f, geomThreshold = 0.1f;
        bool calibratedRig = false, resetPositions = true;
    };
    Other p4;
    p4.FocalHandling = 1;
    p4.automaticSettings = false;
    p4.Fscope = 0;
    p4.OffsetsHandling = 0;
    p4.cbpMode = 2;
    p4.cbpLinkThreshold = 50.0f;
    Other p5;
    p5.automaticSettings = false;
    p5.cbpThreshold = 8.0f;
    Other p6;
    // Type 6 switches on no stage at all and also turns resetPositions off.
    p6.resetPositions = false;
    Other p7;
    p7.calibratedRig = true;
    p7.automaticSettings = false;
    p7.groupingCriteria = 5;
    p7.DistoHandling = 0;
    p7.OffsetsHandling = 8;
    p7.Rscope = 1;
    p7.Oscope = 1;
    p7.cbpThreshold = 8.0f;
    p7.geomThreshold = 0.07f;
    Other p2;
    p2.cbpMode = 2;

    // The digits follow stageFlags, so "00001100000" means optFinal1 and optLens1 alone. Types 0
    // and 9 have no preset of their own and expect the same row as type 3.
    const struct {
        int type;
        const char* stages;
        Other other;
    } rows[] = {
        {1, "11001101111", Other()}, {2, "01000010010", p2},      {3, "00001100000", Other()},
        {4, "00011101010", p4},      {5, "00101101111", p5},      {6, "00000000000", p6},
        {7, "00100001101", p7},      {0, "00001100000", Other()}, {9, "00001100000", Other()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        OptimOptions o = oddRecord();
        o.ApplyPreset(row.type, false);
        EXPECT_EQ(stageFlags(o), QLatin1String(row.stages));
        const Other& e = row.other;
        EXPECT_EQ(o.automaticSettings, e.automaticSettings);
        EXPECT_EQ(o.FocalHandling, e.FocalHandling);
        EXPECT_EQ(o.DistoHandling, e.DistoHandling);
        EXPECT_EQ(o.OffsetsHandling, e.OffsetsHandling);
        EXPECT_EQ(o.groupingCriteria, e.groupingCriteria);
        EXPECT_EQ(o.Rscope, e.Rscope);
        EXPECT_EQ(o.Fscope, e.Fscope);
        EXPECT_EQ(o.Dscope, e.Dscope);
        EXPECT_EQ(o.Oscope, e.Oscope);
        EXPECT_EQ(o.cbpMode, e.cbpMode);
        EXPECT_EQ(o.cbpThreshold, e.cbpThreshold);
        EXPECT_EQ(o.cbpLinkThreshold, e.cbpLinkThreshold);
        EXPECT_EQ(o.stepGeomAnalysis_threshold, e.geomThreshold);
        EXPECT_EQ(o.calibratedRig, e.calibratedRig);
        EXPECT_EQ(o.resetPositions, e.resetPositions);
        // The settings every preset shares, and the reset of everything else.
        EXPECT_FALSE(o.automaticSteps);
        EXPECT_TRUE(o.focalFlag && o.positionFlag);
        EXPECT_FALSE(o.rmsOnly || o.stopAfterLG || o.keepOrientation || o.geoAnalyse || o.geoDetectPair);
        EXPECT_FALSE(o.mergeUnknowns || o.matLG360 || o.hardlink || o.cam_positionProvided);
        EXPECT_EQ(o.cbpLimit, 50);
        EXPECT_EQ(o.MultipleVPHandling, 0);
        EXPECT_EQ(o.Hscope, 0);
        EXPECT_EQ(o.neighbourRounds, 2);
        EXPECT_TRUE(o.selectedPictures.isEmpty());
        // The reset focal list is one zero, not an empty list.
        EXPECT_EQ(o.cam_focal, QVector<float>{0.0f});
        EXPECT_EQ(o.huberThreshold, 1.0);
        EXPECT_EQ(o.matLGMode, 1);
        EXPECT_EQ(o.gaMode, 0);
        EXPECT_EQ(o.cleanLinksThreshold, 40.0f);
        // The two lists outlast the preset although the flags that go with them,
        // cam_positionProvided and hardlink, are cleared.
        EXPECT_EQ(o.cam_positions, (QVector<float>{10.0f, 20.0f, 30.0f}));
        EXPECT_EQ(o.hardlinks, (QVector<QVector<int>>{{0, 1}}));
    }

    // Type 10 leaves the record as it is.
    const OptimOptions before = oddRecord();
    OptimOptions untouched = oddRecord();
    // Doubling is asked for as well and must have no effect. The threshold of 3 stays, which the
    // Summary comparison covers through its CBP piece, as cleanPoints is on in this record.
    untouched.ApplyPreset(10, true);
    EXPECT_EQ(untouched, before);
    EXPECT_EQ(untouched.Summary(), before.Summary());
    EXPECT_EQ(untouched.neighbourRounds, 0);
    EXPECT_EQ(untouched.groupingCriteria, 6);
}

// The doubling works on the threshold the preset has just set, not on the 3 of oddRecord. Types 5
// and 7 go from 8 to 16 and type 1 from 5 to 10. Type 42 falls back to preset 3 first, so its 5
// also becomes 10.
TEST(OptimOptionsPreset, DoublingComesLast)
{
    const struct {
        int type;
        float threshold;
    } rows[] = {{5, 16.0f}, {7, 16.0f}, {1, 10.0f}, {42, 10.0f}};
    for (const auto& row : rows) {
        OptimOptions o = oddRecord();
        o.ApplyPreset(row.type, true);
        EXPECT_EQ(o.cbpThreshold, row.threshold) << row.type;
    }
}

TEST(OptimOptionsReset, KeepsTheListsThatDescribeThePanorama)
{
    OptimOptions o = oddRecord();
    o.cam_positions = {1, 2, 3, 4, 5, 6};
    o.Reset();
    EXPECT_EQ(o.cam_positions, (QVector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(o.matLGLink, (QVector<QPair<int, QVector<int>>>{qMakePair(2, QVector<int>{4})}));
    EXPECT_EQ(o.hardlinks, (QVector<QVector<int>>{{0, 1}}));
    EXPECT_EQ(o.detectPairParameters[3], 1.5);
    EXPECT_FALSE(o.cam_positionProvided);
    EXPECT_FALSE(o.hardlink);
    EXPECT_EQ(o.cam_focal, QVector<float>{0.0f});
    // Summary prints the handling codes, so this also shows that Reset brings DistoHandling and
    // OffsetsHandling back to -1, where preset 1 would leave them at 3 and -2.
    EXPECT_EQ(o.Summary(), OptimOptions().Summary());
}

// Summary gives the text, EnabledCount the number of steps and AnyEnabled whether a step changes
// the cameras. The expected strings are compared whole, so the order of the pieces, the spaces and
// the number format all count.
TEST(OptimOptionsSummary, PiecesCountsAndStageTest)
{
    // Preset 1 sets eight stage flags but counts 7: useGO is no step of its own and appears only
    // as the 1 in "LG(1)".
    OptimOptions preset1;
    preset1.ApplyPreset(1, false);

    // The count of 12 is made of rmsOnly, optLG, matrixLG, gridLG, optFinal1, cleanLinks,
    // optLens1, geoAnalyse, geoDetectPair, cleanPoints, optFinal2 and optLens2. The flags
    // stopAfterLG and hardlink and the provided camera values add text to the line but nothing to
    // the count.
    OptimOptions all;
    all.focalFlag = all.positionFlag = true;
    all.cam_focalProvided = true;
    all.cam_focal = {35.0f, 50.0f};
    all.cam_distortionProvided = true;
    all.cam_k1 = 0.1f;
    all.cam_k2 = -0.02f;
    all.cam_positionProvided = true;
    all.FocalHandling = 0;
    all.DistoHandling = 7;
    all.OffsetsHandling = 8;
    all.MultipleVPHandling = -1;
    all.rmsOnly = all.stopAfterLG = true;
    all.optLG = true;
    all.matrixLG = true;
    all.matLGRow = 3;
    all.matLGStack = 12;
    all.matLG360 = true;
    all.gridLG = all.optFinal1 = true;
    all.cleanLinks = true;
    // The CBL piece prints this field and not cbpLinkThreshold, which is why 37.5 is expected
    // there.
    all.cleanLinksThreshold = 37.5f;
    all.optLens1 = true;
    all.geoAnalyse = true;
    all.gaMode = 4;
    all.geoDetectPair = true;
    all.detectPairFirst = 2;
    all.detectPairSecond = 5;
    all.cleanPoints = true;
    all.cbpMode = 2;
    all.cbpThreshold = 0.07f;
    all.cbpLimit = 10;
    all.optFinal2 = all.optLens2 = all.hardlink = true;

    OptimOptions analysis; // the geometric analysis alone shows its mode as well
    // With resetPositions off, the " Cam" piece disappears from the line.
    analysis.resetPositions = false;
    analysis.stepGeomAnalysis = true;
    analysis.gaMode = 3;

    const struct {
        const char* name;
        OptimOptions options;
        const char* summary;
        int count;
        bool any;
    } rows[] = {
        {"new record", OptimOptions(),
         " Cam FocalHandling(-1) ModelHandling_disto(-1) ModelHandling_offset(-1) MultipleVPHandling(0)", 0, false},
        {"preset 1", preset1,
         " Focal Pos Cam FocalHandling(-1) ModelHandling_disto(-1) ModelHandling_offset(-1) MultipleVPHandling(0)"
         " LG(1) F1 CBL(40) L1 GA(0) CBP(0,5,50) L2",
         7, true},
        {"every piece", all,
         " Focal Pos Cam Focale(35 50 ) Distor(0.1,-0.02,0) Locations FocalHandling(0) ModelHandling_disto(7)"
         " ModelHandling_offset(8) MultipleVPHandling(-1) SO SOH LG(0) MLG(1,3,12,1) Grid F1 CBL(37.5) L1 GA(4)"
         " DP(2,5) CBP(2,0.07,10) F2 L2 Hardlinks",
         12, true},
        {"geometric analysis", analysis,
         " FocalHandling(-1) ModelHandling_disto(-1) ModelHandling_offset(-1) MultipleVPHandling(0) GA(3)", 1, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.options.Summary(), QLatin1String(row.summary));
        EXPECT_EQ(row.options.EnabledCount(), row.count);
        EXPECT_EQ(row.options.AnyEnabled(), row.any);
    }

    // The error-only run, the geometry analysis and the pair detection count but change no camera.
    OptimOptions measures;
    measures.rmsOnly = measures.geoAnalyse = measures.geoDetectPair = measures.cleanPoints = true;
    EXPECT_EQ(measures.EnabledCount(), 4);
    EXPECT_FALSE(measures.AnyEnabled());
}

// The defaults describe one ordinary camera. The rows fill the members by position, so {true, 0,
// 24.0} changes the focal and keeps the model; reordering the members would change the meaning of
// the rows.
struct PictureData
{
    bool exif = true;
    int lens = 0;
    double focal = 35.0;
    const char* model = "RX1";
};

// Owns the pictures and stacks behind the plain pointers that the helpers return. The records of
// all rows pile up until the test ends, so a list built for one row stays valid while later rows
// add more.
class AutomaticSettings : public ::testing::Test
{
protected:
    std::vector<std::unique_ptr<ImageDef>> records;
    // Declared after the pictures and so destroyed before them: a stack does not outlive the
    // pictures it was built from.
    std::vector<std::unique_ptr<StackDef>> stackRecords;

    QList<ImageDef*> pictures(const std::vector<PictureData>& data)
    {
        QList<ImageDef*> list;
        for (const PictureData& d : data) {
            // The name uses the count before the insertion, which keeps rising over the rows, so
            // file names do not repeat within a test.
            records.push_back(makePicture(QStringLiteral("p%1.jpg").arg(records.size())));
            ImageDef* p = records.back().get();
            p->hasExifValues = d.exif;
            p->lensModel = d.lens;
            p->info.focal35mm = d.focal;
            p->info.model = QLatin1String(d.model);
            list.append(p);
        }
        return list;
    }
    // The first firstCount pictures in one stack, every other picture alone.
    QList<StackDef*> stacks(const QList<ImageDef*>& list, int firstCount)
    {
        QList<StackDef*> out;
        QList<QPointer<ImageDef>> first;
        for (int k = 0; k < list.size(); ++k) {
            if (k < firstCount) {
                first.append(list[k]);
                // The stack is closed at its last picture, or at the end of a list shorter than
                // firstCount, whose pictures would otherwise be lost. With four pictures and
                // firstCount 2 this gives a pair and two single stacks.
                if (k + 1 == firstCount || k + 1 == list.size()) {
                    stackRecords.push_back(std::make_unique<StackDef>(first));
                    out.append(stackRecords.back().get());
                }
            } else {
                stackRecords.push_back(std::make_unique<StackDef>(list[k]));
                out.append(stackRecords.back().get());
            }
        }
        return out;
    }
};

// The rows fix which difference wins. Pictures that all look alike share everything (scope 2), a
// useful split gives scope 1, and a split that leaves each picture alone gives grouping 0 with
// scope 0. Lens type goes before model and model before focal.
TEST_F(AutomaticSettings, GroupingAndSharingFollowWhatThePicturesTellApart)
{
    const PictureData same;
    const PictureData noExif{false};
    // "Every combination" has two models and two focals, but their four pairings on four pictures
    // leave nobody to share with, hence scope 0. In "model before focal" the same kinds come in
    // equal pairs, so grouping by model is worth it and gives 1.
    const struct {
        const char* name;
        std::vector<PictureData> data;
        int firstStack; // pictures in the first stack, 0 for no stacks
        bool hardlinkRig;
        int grouping, scope, rotation;
        bool merge;
    } rows[] = {
        {"no pictures", {}, 0, false, 0, 0, 0, false},
        {"one camera", {same, same, same}, 0, true, 0, 2, 0, false},
        {"one camera, stacks of one", {same, same}, 1, true, 0, 2, 0, false},
        {"one camera in a stacked rig", {same, same, same, same}, 2, true, 5, 2, 1, false},
        {"one camera stacked without hard links", {same, same, same, same}, 2, false, 5, 2, 0, false},
        {"no EXIF", {noExif, noExif}, 0, false, 7, 1, 0, true},
        {"mixed", {same, noExif, same}, 0, false, 8, 1, 0, false},
        {"a lens type each", {{true, 0}, {true, 1}, {true, 2}}, 0, false, 0, 0, 0, false},
        {"two models on three", {same, same, {true, 0, 35.0, "A7"}}, 0, false, 1, 1, 0, false},
        {"two focals on four", {same, same, same, {true, 0, 24.0}}, 0, false, 2, 1, 0, false},
        {"a model each", {same, {true, 0, 35.0, "A7"}}, 0, false, 0, 0, 0, false},
        {"every combination", {same, {true, 0, 50.0}, {true, 0, 35.0, "A7"}, {true, 0, 50.0, "A7"}}, 0, false, 0, 0, 0, false},
        {"lens type before model", {same, same, {true, 1, 35.0, "A7"}, {true, 1, 35.0, "A7"}}, 0, false, 3, 1, 0, false},
        {"model before focal", {same, same, {true, 0, 50.0, "A7"}, {true, 0, 50.0, "A7"}}, 0, false, 1, 1, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QList<ImageDef*> list = pictures(row.data);
        OptimOptions o;
        // These start away from the values expected below, so a field that ChooseAutomaticSettings
        // does not write fails the row.
        o.groupingCriteria = 6;
        o.FocalHandling = 0;
        o.DistoHandling = 3;
        o.OffsetsHandling = 8;
        o.MultipleVPHandling = 1;
        o.Rscope = 2;
        o.Hscope = 2;
        // A firstStack of 0 passes an empty list, while 1 passes stacks of one picture each. Both
        // must give the same result for one camera, since only a stack of several pictures makes a
        // rig.
        o.ChooseAutomaticSettings(list, row.firstStack > 0 ? stacks(list, row.firstStack) : QList<StackDef*>(),
                                  row.hardlinkRig);
        EXPECT_EQ(o.groupingCriteria, row.grouping);
        EXPECT_EQ(o.Fscope, row.scope);
        EXPECT_EQ(o.Dscope, row.scope);
        EXPECT_EQ(o.Oscope, row.scope);
        EXPECT_EQ(o.Rscope, row.rotation);
        EXPECT_EQ(o.mergeUnknowns, row.merge);
        EXPECT_EQ(o.Hscope, 0);
        EXPECT_EQ(o.MultipleVPHandling, 0);
        EXPECT_EQ(o.FocalHandling, -1);
        EXPECT_EQ(o.DistoHandling, -1);
        EXPECT_EQ(o.OffsetsHandling, -1);
    }
}

// The keys in the order the options are read, with the type each is read as, and the type each
// written one is stored as (b bool, i int, d double, f float, t text, '-' not written).
const struct SettingsKey
{
    // The name without its prefix; the test below puts the group and "oo_" in front.
    const char* name;
    char read;
    char written;
} settingsKeys[] = {
    {"automaticSteps", 'b', 'b'}, {"automaticSettings", 'b', 'b'}, {"groupingCriteria", 'i', '-'},
    {"FocalHandling", 'i', 'i'}, {"DistoHandling", 'i', 'i'}, {"OffsetsHandling", 'i', 'i'},
    {"MultipleVPHandling", 'i', 'i'}, {"Rscope", 'i', 'i'}, {"Fscope", 'i', 'i'}, {"Dscope", 'i', 'i'},
    {"Oscope", 'i', 'i'}, {"Hscope", 'i', 'i'}, {"optLG", 'b', 'b'}, {"useGO", 'b', 'b'},
    {"matrixLG", 'b', 'b'}, {"gridLG", 'b', 'b'}, {"optFinal1", 'b', 'b'}, {"optLens1", 'b', 'b'},
    {"optLens2", 'b', 'b'}, {"stepGeomAnalysis", 'b', 'b'}, {"stepGeomAnalysis_threshold", 'd', '-'},
    {"cleanPoints", 'b', 'b'}, {"cleanLinks", 'b', 'b'}, {"cbpMode", 'i', 'i'}, {"cbpThreshold", 'd', 'd'},
    {"cbpLimit", 'i', 'i'}, {"cbpLinkThreshold", 'd', 'd'}, {"matLGMode", 'i', 'i'}, {"matLGRow", 'i', 'i'},
    {"matLGStack", 'i', 'i'}, {"matLG360", 'b', 'b'}, {"matLGOverlapping", 'd', 'f'}, {"gaMode", 'i', 'i'},
    {"calibratedRig", 'b', 'b'}, {"levenbergDampingParameter", 'd', 'd'},
    {"levenbergDampingFactor", 'd', 'd'}, {"huberThreshold", 'd', 'd'}, {"temporaryLinksForce", 'i', '-'},
    {"cleanTemporaryLinks", 'b', '-'}, {"cam_positionProvided", 'b', '-'}, {"cam_positions", 't', '-'},
    {"cam_focalProvided", 'b', '-'}, {"cam_focal", 't', '-'}, {"cam_distortionProvided", 'b', '-'},
    {"cam_k1", 'd', '-'}, {"cam_k2", 'd', '-'}, {"cam_k3", 'd', '-'},
};

// Float has no enumerator in QVariant::Type, so the type is compared as a number with the
// QMetaType ids. An unexpected type becomes '?', which matches no letter in the table and so fails
// the comparison.
char typeLetter(const QVariant& v)
{
    switch (int(v.type())) {
    case QMetaType::Bool: return 'b';
    case QMetaType::Int: return 'i';
    case QMetaType::Double: return 'd';
    case QMetaType::Float: return 'f';
    default: return '?';
    }
}

// Stands in for the settings store. The hash serves reading back but has no order, so the keys and
// their type letters are also kept in parallel, one letter per call. A key written twice would
// appear twice there, though the hash holds it once.
class RecordingWriter : public KernelSettingsWriter
{
public:
    QHash<QString, QVariant> values;
    QStringList keys;
    QString types;
    void setValue(const QString& key, const QVariant& value) override
    {
        values.insert(key, value);
        keys << key;
        types += QLatin1Char(typeLetter(value));
    }
};

// Answers every key with its default and notes which getter was asked.
class RecordingReader : public KernelSettingsReader
{
public:
    QStringList keys;
    QString types;
    bool getBool(const QString& k, bool d) override { note(k, 'b'); return d; }
    int getInt(const QString& k, int d) override { note(k, 'i'); return d; }
    double getDouble(const QString& k, double d) override { note(k, 'd'); return d; }
    QString getString(const QString& k, const QString& d) override { note(k, 't'); return d; }

private:
    // Each getter passes its own letter, so the type string records how a key was asked for, in
    // step with the key list.
    void note(const QString& key, char type)
    {
        keys << key;
        types += QLatin1Char(type);
    }
};

// Derives both expected lists from the one table: all names for reading, and the names without '-'
// for writing. Comparing whole lists also catches a key that is added, dropped or moved, so such a
// change needs the table and the two counts updated.
TEST(OptimOptionsSettings, KeysOrderAndTypes)
{
    QStringList readKeys, writtenKeys;
    QString readTypes, writtenTypes;
    for (const SettingsKey& key : settingsKeys) {
        readKeys << QStringLiteral("pano/oo_") + QLatin1String(key.name);
        readTypes += QLatin1Char(key.read);
        if (key.written != '-') {
            writtenKeys << readKeys.last();
            writtenTypes += QLatin1Char(key.written);
        }
    }
    // The damping and Huber keys follow "gaMode"; "calibratedRig" comes last.
    const int rig = writtenKeys.indexOf(QStringLiteral("pano/oo_calibratedRig"));
    // The name and its letter must move together to stay in step. The letter is appended before
    // the old one is removed, so the index still points at it.
    writtenKeys.move(rig, writtenKeys.size() - 1);
    writtenTypes.append(writtenTypes.at(rig));
    writtenTypes.remove(rig, 1);
    ASSERT_EQ(readKeys.size(), 47);
    ASSERT_EQ(writtenKeys.size(), 35);

    RecordingReader reader;
    OptimOptions read = oddRecord();
    // The list is read with getString, and these values, very small and with many digits, would
    // show a loss if it went through text and back.
    read.cam_positions = {0.1f, -7.25f, 1e-7f, 123456.789f};
    const OptimOptions before = read;
    read.ReadSettings(reader, QStringLiteral("pano"));
    EXPECT_EQ(reader.keys, readKeys);
    EXPECT_EQ(reader.types, readTypes);
    // A reader that answers nothing leaves every field as it was.
    EXPECT_EQ(read, before);
    EXPECT_EQ(read.cam_focal, before.cam_focal);
    EXPECT_EQ(read.stepGeomAnalysis_threshold, before.stepGeomAnalysis_threshold);
    EXPECT_EQ(read.cam_k1, before.cam_k1);

    RecordingWriter writer;
    OptimOptions().WriteSettings(writer, QStringLiteral("pano"));
    EXPECT_EQ(writer.keys, writtenKeys);
    EXPECT_EQ(writer.types, writtenTypes);
    // The field is a float but the stored value must be a double, as the table says with 'd'.
    EXPECT_EQ(writer.values.value(QStringLiteral("pano/oo_cbpLinkThreshold")), QVariant(40.0));
}

TEST(OptimOptionsSettings, WrittenKeysReadBack)
{
    OptimOptions o = oddRecord();
    // A float stored through a double comes back as the same float, so the test can ask for exact
    // equality.
    o.cbpThreshold = 0.07f;
    o.levenbergDampingFactor = 2.5;
    RecordingWriter writer;
    o.WriteSettings(writer, QStringLiteral("pano"));

    ZSRFromQHash reader(writer.values);
    OptimOptions r;
    r.groupingCriteria = 4;     // not among the written keys
    r.ReadSettings(reader, QStringLiteral("pano"));
    EXPECT_EQ(r.groupingCriteria, 4);
    EXPECT_EQ(r.automaticSettings, o.automaticSettings);
    EXPECT_EQ(r.FocalHandling, o.FocalHandling);
    EXPECT_EQ(r.Hscope, o.Hscope);
    EXPECT_EQ(r.cbpThreshold, 0.07f);
    EXPECT_EQ(r.cbpLinkThreshold, o.cbpLinkThreshold);
    EXPECT_EQ(r.matLGOverlapping, o.matLGOverlapping);
    EXPECT_EQ(r.levenbergDampingParameter, o.levenbergDampingParameter);
    EXPECT_EQ(r.levenbergDampingFactor, 2.5);
    EXPECT_EQ(r.huberThreshold, o.huberThreshold);
    EXPECT_TRUE(r.calibratedRig && r.stepGeomAnalysis && r.optLens2 && r.matLG360);
    EXPECT_EQ(r.gaMode, o.gaMode);
    // Fields without a written key keep the reader's own values.
    EXPECT_EQ(r.stepGeomAnalysis_threshold, 0.1f);
    EXPECT_EQ(r.temporaryLinksForce, 1);
    EXPECT_FALSE(r.cam_focalProvided);
}

// Empty parts are skipped, so "10;20;;30" gives three values, and "x" reads as 0. Text without
// values keeps the old list. A single value replaces the focal list but not the positions, while
// two values, as in "x;7", replace both.
TEST(OptimOptionsSettings, PositionAndFocalLists)
{
    const struct {
        const char* text;
        QVector<float> positions, focal;
    } rows[] = {
        {"10;20;;30", {10, 20, 30}, {10, 20, 30}},
        {"5", {1, 2, 3}, {5}},
        {"", {1, 2, 3}, {24}},
        {";;", {1, 2, 3}, {24}},
        {"x;7", {0, 7}, {0, 7}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const QHash<QString, QVariant> hash{
            {QStringLiteral("s/oo_cam_positions"), QString::fromLatin1(row.text)},
            {QStringLiteral("s/oo_cam_focal"), QString::fromLatin1(row.text)},
            {QStringLiteral("s/oo_cam_k2"), 0.25},
            {QStringLiteral("s/oo_stepGeomAnalysis_threshold"), 0.07},
        };
        ZSRFromQHash reader(hash);
        OptimOptions o;
        o.cam_positions = {1, 2, 3};
        o.cam_focal = {24};
        o.ReadSettings(reader, QStringLiteral("s"));
        EXPECT_EQ(o.cam_positions, row.positions);
        EXPECT_EQ(o.cam_focal, row.focal);
        EXPECT_EQ(o.cam_k2, 0.25f);
        EXPECT_EQ(o.stepGeomAnalysis_threshold, 0.07f);
    }
}

TEST(OptimOptionsSettings, ReadsTheApplicationStore)
{
    // The store is pointed at a folder of the test before it is first used.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // QSettings applies a path to objects created afterwards, so this has to come before the store
    // is opened.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    {
        // The block closes this object before the options are read, and sync with the status check
        // makes sure the values have been written by then.
        QSettings store(QSettings::UserScope, QStringLiteral("Zevra"), globalSettingsApplicationName());
        store.setValue(QStringLiteral("video/oo_gaMode"), 3);
        store.setValue(QStringLiteral("video/oo_cam_focal"), QStringLiteral("18;21"));
        store.sync();
        ASSERT_EQ(store.status(), QSettings::NoError);
    }
    OptimOptions o;
    o.ReadSettingsFromStore(QStringLiteral("video"));
    // Put back before the expectations, so that settings opened later do not use the temporary
    // folder, which is deleted with dir.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    EXPECT_EQ(o.gaMode, 3);
    EXPECT_EQ(o.cam_focal, (QVector<float>{18, 21}));
    // The store has no key for Fscope, so the value of a new record stays.
    EXPECT_EQ(o.Fscope, 2);
}

} // namespace
