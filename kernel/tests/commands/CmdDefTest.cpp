// The command definition: its start from the global records, the setters, the command file in
// its encodings and the capture layouts; and the overlap test of picture directions it uses.

#include "commands/CmdDef.h"

#include "KernelDatas.h"
#include "StderrCapture.h"
#include "StitchingKernel.h"
#include "ZException.h"
#include "ZLog.h"
#include "document/PairOverlap.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextCodec>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Copies the three global records when made and writes them back when destroyed, so a test can
// change them without affecting the next one, even if it leaves early through a fatal assertion.
// It has to be created before the first change, or the changed values are what gets restored.
struct GlobalsGuard
{
    GlobalsGuard() : kernel(globalKernelDatas()), group(globalGroupDatas()), pano(defaultPanoDatas()) {}
    ~GlobalsGuard()
    {
        globalKernelDatas() = kernel;
        globalGroupDatas() = group;
        defaultPanoDatas() = pano;
    }
    KernelDatas kernel;
    GroupDatas group;
    PanoDatas pano;
};

// Multiplies in double and rounds to float once at the end. The tests compare angles with exact
// equality, so the rounding has to match that of the reader.
float rad(double degrees)
{
    return float(degrees * M_PI / 180.0);
}

// The optimiser options of a command file without picture lines.
OptimOptions commandFileOptions()
{
    // The single fields are set after Reset and ApplyPreset, so they stand whatever the preset
    // writes to them.
    OptimOptions o;
    o.Reset();
    o.ApplyPreset(5, false);
    o.cam_positionProvided = true;
    o.cleanPoints = true;
    o.cbpMode = 2;
    o.cbpThreshold = 5.0f;
    o.cbpLimit = 50;
    o.cbpLinkThreshold = 30.0f;
    o.optFinal2 = true;
    return o;
}

// Gives each test a temporary folder and the restored global records. Picture names in a command
// file are resolved against the folder of that file, so the expected paths begin with dir.path().
class CommandFile : public ::testing::Test
{
protected:
    // Writes the text in the given encoding and returns its path. The name stays the same, so a
    // second call replaces the first file. Data reaches the disk when the QFile is destroyed on
    // return, which is before a caller can read it.
    QString write(const QString& text, const char* codec = "UTF-8", bool bom = false)
    {
        const QString path = dir.filePath("commands.txt");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QTextCodec* c = QTextCodec::codecForName(codec);
        // A default encoder puts a byte order mark in front, and IgnoreHeader suppresses it. The
        // caller owns the encoder, hence the delete below.
        QTextEncoder* encoder = c->makeEncoder(bom ? QTextCodec::DefaultConversion : QTextCodec::IgnoreHeader);
        file.write(encoder->fromUnicode(text));
        delete encoder;
        return path;
    }

    GlobalsGuard guard;
    QTemporaryDir dir;
};

TEST(CmdDef, StartsFromTheGlobalRecords)
{
    GlobalsGuard guard;
    globalKernelDatas().sizeGoal = 7;
    globalKernelDatas().autoStart = 1;
    globalKernelDatas().dontMixHV = true;
    globalGroupDatas().validation_keys = 70;
    defaultPanoDatas().renderWidth = 999;
    // The records are copied at construction, so the global values must be set before this line to
    // have an effect.
    CmdDef def;
    EXPECT_EQ(def.sizeGoal, 7);
    EXPECT_EQ(def.autoStart, 1);
    EXPECT_TRUE(def.dontMixHV);
    // Focal length and lens type do not come from the global records; -1 means that nothing is
    // imposed on the pictures.
    EXPECT_EQ(def.focal35, -1.0f);
    EXPECT_EQ(def.lensType, -1);
    EXPECT_EQ(def.groupDatas.validation_keys, 70);
    EXPECT_EQ(def.panoDatas.renderWidth, 999);
    // Later changes of the global record do not reach it.
    globalKernelDatas().sizeGoal = 9;
    EXPECT_EQ(def.sizeGoal, 7);

    // The setters give the panorama settings back the kernel defaults.
    def.panoDatas.renderWidth = 5;
    def.SetInputGroups({{"/a.jpg"}, {"/b.jpg", "/c.jpg"}});
    // A second call appends its groups to those of the first. SetInputGroups also turns off the
    // autoStart of 1 that came from the global record.
    def.SetInputGroups({{"/d.jpg"}});
    EXPECT_EQ(def.inputGroups, (QList<QStringList>{{"/a.jpg"}, {"/b.jpg", "/c.jpg"}, {"/d.jpg"}}));
    EXPECT_EQ(def.autoStart, 0);
    EXPECT_EQ(def.panoDatas.renderWidth, 999);
    def.panoDatas.renderWidth = 5;
    // Every picture becomes a group of its own, added behind the three groups already there.
    def.SetInputPictures({"/e.jpg", "/f.jpg"});
    EXPECT_EQ(def.inputGroups.mid(3), (QList<QStringList>{{"/e.jpg"}, {"/f.jpg"}}));
    def.panoDatas.renderWidth = 5;
    def.AddInput("/p.pano");
    EXPECT_EQ(def.panoProjects, QStringList{"/p.pano"});
    EXPECT_EQ(def.panoDatas.renderWidth, 999);
    def.panoDatas.renderWidth = 5;
    def.SetInputFolder("/photos");
    EXPECT_EQ(def.inputFolder, "/photos");
    EXPECT_EQ(def.panoDatas.renderWidth, 999);

    // A PanoTools project starts automatically and keeps the panorama settings.
    globalKernelDatas().autoStart = 0;
    CmdDef tools;
    tools.panoDatas.renderWidth = 5;
    tools.AddPanoToolsProject("/s.pto", 6);
    EXPECT_EQ(tools.autoStart, 1);
    EXPECT_EQ(tools.panoToolsOption, 6);
    EXPECT_EQ(tools.panoToolsProjects, QStringList{"/s.pto"});
    EXPECT_EQ(tools.panoDatas.renderWidth, 5);
    OptimOptions preset1;
    preset1.ApplyPreset(1, false);
    EXPECT_EQ(tools.panoDatas.optimOptions, preset1);
}

TEST_F(CommandFile, CommentsOnly)
{
    for (bool utf16 : {false, true}) {
        CmdDef def;
        // The UTF-16 file needs its byte order mark; the UTF-8 one is written without.
        const QString path = utf16 ? write("# nothing\n\n   # at all\n", "UTF-16LE", true) : write("# nothing\n\n   # at all\n");
        EXPECT_TRUE(def.ReadCommandFile(path));
        EXPECT_TRUE(def.inputGroups.isEmpty());
        EXPECT_TRUE(def.links.isEmpty());
        // These settings are made even if the file names no picture, and the call still returns
        // true.
        EXPECT_EQ(def.groupDatas.isolate_allinone, 1);
        EXPECT_EQ(def.groupDatas.detection_templateMode, 0);
        EXPECT_EQ(def.panoDatas.optimOptions, commandFileOptions());
        EXPECT_EQ(def.panoDatas.optimOptions.cbpLinkThreshold, 30.0f);
    }
}

TEST_F(CommandFile, PicturesLensAndLinksInEveryEncoding)
{
    // Covers the line syntax: keywords in any case, an equals sign read like a blank, and comments
    // after a value. Three lines have no effect: k3, which is not taken over, the picture line
    // whose yaw is no number, and the one whose name contains a blank. The accented name shows up
    // a wrong decoding, which plain ASCII would hide in UTF-8.
    const QString text = QString::fromUtf8(
        "FOCAL = 10.5   # a fisheye\n"
        "k1 -0.02\n"
        "k3 0.5\n"
        "0 0 a.jpg\n"
        "x 0 bad.jpg\n"
        "70 =  0 b.jpg\n"
        "10 5 with blank.jpg\n"
        "180 0 c.jpg\n"
        "0 70 été.jpg\n");
    struct Encoding { const char* codec; bool bom; };
    for (const Encoding& e : {Encoding{"UTF-8", false}, Encoding{"UTF-8", true}, Encoding{"UTF-16LE", true},
                              Encoding{"UTF-16BE", true}}) {
        SCOPED_TRACE(e.codec);
        CmdDef def;
        ASSERT_TRUE(def.ReadCommandFile(write(text, e.codec, e.bom)));
        const QString folder = dir.path() + "/";
        EXPECT_EQ(def.inputGroups, (QList<QStringList>{{folder + "a.jpg"}, {folder + "b.jpg"}, {folder + "c.jpg"},
                                                      {folder + QString::fromUtf8("été.jpg")}}));
        const OptimOptions& o = def.panoDatas.optimOptions;
        EXPECT_TRUE(o.cam_positionProvided);
        // Three values per picture, yaw, pitch and roll in radians, with roll 0 as the file gives
        // none. The four accepted pictures make twelve values.
        EXPECT_EQ(o.cam_positions, (QVector<float>{0, 0, 0, rad(70), 0, 0, rad(180), 0, 0, 0, rad(70), 0}));
        // A 10.5 mm lens reaches 76.9 degrees: a-b and a-d (70) may overlap, b-d (83) may not,
        // nor any pair more than 90 degrees apart.
        EXPECT_EQ(def.links, (QList<PictureLink>{{0, {0, 1}}, {0, {0, 3}}}));
        // The mode becomes 3 because links were found. Without links it stays 0, as the tests
        // before and after this one show.
        EXPECT_EQ(def.groupDatas.detection_templateMode, 3);
        EXPECT_TRUE(o.cam_focalProvided);
        EXPECT_EQ(o.cam_focal, QVector<float>{10.5f});
        EXPECT_EQ(o.FocalHandling, 1);
        EXPECT_TRUE(o.cam_distortionProvided);
        EXPECT_EQ(o.cam_k1, -0.02f);
        EXPECT_EQ(o.cam_k2, 0.0f);
        EXPECT_EQ(o.cam_k3, 0.0f);
        EXPECT_EQ(o.cbpLinkThreshold, 30.0f);
    }
}

TEST_F(CommandFile, NoFocalNoLinks)
{
    CmdDef def;
    // The pictures are only 10 degrees apart, so the missing links come from the unknown focal
    // length and not from the angle. The positions are still taken over, two pictures times three
    // values.
    def.ReadCommandFile(write("0 0 a.jpg\n10 0 b.jpg\n"));
    EXPECT_EQ(def.inputGroups.size(), 2);
    EXPECT_TRUE(def.links.isEmpty());
    EXPECT_EQ(def.groupDatas.detection_templateMode, 0);
    EXPECT_EQ(def.panoDatas.optimOptions.cam_positions.size(), 6);
    EXPECT_FALSE(def.panoDatas.optimOptions.cam_focalProvided);
    EXPECT_FALSE(def.panoDatas.optimOptions.cam_distortionProvided);
}

// Values that are no finite number ("inf", "nan", words) and picture names holding a NUL
// character leave their line out, and the standard error and the log name the line.
TEST_F(CommandFile, UnreadableValuesAreLeftOutWithTheirLineNumber)
{
    // The log is a single shared object that another test may have made already. It has to exist
    // before the spy can connect, and the spy has to connect before the file is read.
    if (!ZLog::instance())
        ZLog::createInstance();
    QSignalSpy logged(ZLog::instance(), qOverload<QString>(&ZLog::Logged));
    QString text = QStringLiteral("focal inf\n"        // 1
                                  "k1 nan\n"           // 2
                                  "inf 0 a.jpg\n"      // 3
                                  "0 -nan b.jpg\n"     // 4
                                  "x 0 c.jpg\n"        // 5
                                  "# 0 0 d.jpg\n"      // 6: a comment, not logged
                                  "0 0 .");            // 7: the NUL cuts nothing short
    text += QChar(0);
    text += QStringLiteral("e.jpg\n"
                           "10 5 f.jpg\n"            // 8
                           "k2 1e39\n");             // 9: beyond a float
    CmdDef def;
    const QString path = write(text);
    // The fatal assertion sits inside the lambda, so a failure leaves only the lambda; the checks
    // below still run.
    const QString err = ztest::captureStderr([&] { ASSERT_TRUE(def.ReadCommandFile(path)); });
    EXPECT_EQ(def.inputGroups, (QList<QStringList>{{dir.path() + "/f.jpg"}}));
    const OptimOptions& o = def.panoDatas.optimOptions;
    EXPECT_EQ(o.cam_positions, (QVector<float>{rad(10), rad(5), 0}));
    EXPECT_FALSE(o.cam_focalProvided);
    // Both k1 (nan) and k2 (1e39, above the float maximum of about 3.4e38) are refused, so no
    // distortion value remains.
    EXPECT_FALSE(o.cam_distortionProvided);
    EXPECT_TRUE(def.links.isEmpty());
    QStringList lines;
    for (const QList<QVariant>& entry : logged)
        lines << entry[0].toString();
    ASSERT_EQ(lines.size(), 7) << lines.join("\n").toStdString();
    const int numbers[] = {1, 2, 3, 4, 5, 7, 9};
    for (int k = 0; k < 7; ++k)
        EXPECT_TRUE(lines[k].startsWith(QStringLiteral("Command file %1, line %2: ").arg(path).arg(numbers[k])))
            << lines[k].toStdString();
    EXPECT_TRUE(lines[0].contains("\"inf\"")) << lines[0].toStdString();
    EXPECT_TRUE(lines[5].contains("NUL")) << lines[5].toStdString();
    EXPECT_EQ(err, lines.join("\n") + "\n") << "the standard error carries the same lines";
}

TEST_F(CommandFile, AMissingFile)
{
    CmdDef def;
    const QString path = dir.filePath("none.txt");
    // The exception is caught by hand because its texts are checked too. Message and location are
    // compared whole, so a change to either text has to be made here as well.
    try {
        def.ReadCommandFile(path);
        ADD_FAILURE() << "no exception";
    } catch (const ZException& e) {
        EXPECT_EQ(e.message(), "Could not open the file " + path + ". The file was not found.");
        EXPECT_EQ(e.location(), "File: \"CmdDef\" Line: 35");
    }
}

TEST(PicturesMayOverlap, ByAngleAndFocal)
{
    // Angles in degrees and the focal length in millimetres. The limit is 1.2 times the half angle
    // of the 43.27 mm picture diagonal. With focal 1 that would be about 105 degrees, so the pair
    // 91 degrees apart is refused by the 90 degree cap alone. The pole case has yaws 180 degrees
    // apart, which a plain comparison of yaws would refuse.
    struct Case { double y1, p1, y2, p2, focal; bool overlap; };
    // atan(43.27 / 21) = 64.1 degrees, times 1.2 = 76.9; atan(43.27 / 100) = 23.4 -> 28.1.
    const Case cases[] = {
        {0, 0, 0, 0, 50, true},
        {0, 0, 76, 0, 10.5, true},
        {0, 0, 78, 0, 10.5, false},
        {0, 0, 28, 0, 50, true},
        {0, 0, 29, 0, 50, false},
        {0, 0, 91, 0, 1, false},  // more than 90 degrees apart: never
        {0, 80, 180, 80, 10.5, true},  // 20 degrees apart over the pole
        {10, 20, 10, 20, 200, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(picturesMayOverlap(rad(c.y1), rad(c.p1), rad(c.y2), rad(c.p2), c.focal), c.overlap)
            << c.y1 << " " << c.p1 << " " << c.y2 << " " << c.p2 << " " << c.focal;
}

TEST(CaptureLayout, OptimiserRows)
{
    GlobalsGuard guard;
    // Values set only in the global record, so finding them after the preset was applied shows
    // where they were taken from.
    defaultPanoDatas().optimOptions.temporaryLinksForce = 3;
    defaultPanoDatas().optimOptions.cleanTemporaryLinks = false;

    CaptureLayout layout;
    layout.links = {{0, {0, 1}}};
    layout.yaws = {0.0f, 1.0f};
    layout.pitches = {0.1f, 0.2f};
    layout.stackLinkMode = 0;
    layout.levelLinkMode = 2;
    layout.stopAfterLayout = true;
    layout.cleanLinks = true;
    layout.matLGMode = 3;
    layout.matLGOverlapping = 33.5;
    layout.lensType = 1;
    // Keeps the groups as given. Without it the layout sorts them by the capture times of their
    // pictures, and this test has no pictures.
    layout.keepGroupOrder = true;
    layout.autoStart = true;

    // Unknown positions: preset 4, the temporary-link fields from the global record.
    {
        CmdDef def;
        // Set on purpose, to show that applying the layout clears it.
        def.panoDatas.autoSteps |= PanoDatas::AutoColor;
        def.ApplyCaptureLayout(layout);
        OptimOptions expected;
        expected.ApplyPreset(4, false);
        EXPECT_EQ(def.panoDatas.optimOptions.temporaryLinksForce, 3);
        EXPECT_FALSE(def.panoDatas.optimOptions.cleanTemporaryLinks);
        EXPECT_EQ(def.panoDatas.optimOptions.FocalHandling, expected.FocalHandling);
        EXPECT_EQ(def.panoDatas.autoSteps & PanoDatas::AutoColor, 0);
        EXPECT_EQ(def.groupDatas.isolate_allinone, 1);
        EXPECT_EQ(def.groupDatas.stack_linkMode, 0);
        EXPECT_EQ(def.groupDatas.level_linkMode, 2);
        EXPECT_EQ(def.groupDatas.detection_templateMode, 3);
        EXPECT_EQ(def.links, layout.links);
        EXPECT_EQ(def.autoStart, 1);
        EXPECT_TRUE(def.panoDatas.optimOptions.stopAfterLG);
        EXPECT_TRUE(def.panoDatas.optimOptions.cleanLinks);
        EXPECT_EQ(def.panoDatas.optimOptions.matLGMode, 3);
        // The layout holds 33.5 as a double and the options hold a float. The value is exact in
        // both, so equality is allowed.
        EXPECT_EQ(def.panoDatas.optimOptions.matLGOverlapping, 33.5f);
        EXPECT_EQ(def.lensType, 1);
        EXPECT_EQ(def.focal35, -1.0f);
    }
    // Known positions, no rig: preset 5, equirectangular, the positions when asked.
    layout.positionsKnown = true;
    for (bool use : {true, false}) {
        CmdDef def;
        // Without usePositions the list must be empty too, not just flagged as not provided.
        layout.usePositions = use;
        def.ApplyCaptureLayout(layout);
        EXPECT_EQ(def.panoDatas.projection, 0);
        EXPECT_EQ(def.panoDatas.optimOptions.cam_positionProvided, use);
        EXPECT_EQ(def.panoDatas.optimOptions.cam_positions,
                  use ? (QVector<float>{0.0f, 0.1f, 0.0f, 1.0f, 0.2f, 0.0f}) : QVector<float>{});
        if (!use)
            EXPECT_FALSE(def.panoDatas.optimOptions.gridLG);
    }
    // A calibrated rig: preset 7 with the lens of the layout.
    {
        // The layout carries over from the blocks above, with usePositions now false after the
        // loop. The positions are provided all the same, so a rig does not depend on that flag.
        // The rolls given here fill every third value, which was 0 before.
        layout.rigId = 2;
        layout.focalKnown = true;
        layout.focal35 = 14.0f;
        layout.k1 = -0.1f;
        layout.k2 = 0.05f;
        layout.distortionKnown = true;
        layout.rolls = {0.3f, 0.4f};
        layout.projectName = "rig-%n";
        CmdDef def;
        def.ApplyCaptureLayout(layout);
        const OptimOptions& o = def.panoDatas.optimOptions;
        EXPECT_TRUE(o.cam_positionProvided);
        EXPECT_TRUE(o.cam_focalProvided);
        EXPECT_EQ(o.cam_focal, QVector<float>{14.0f});
        EXPECT_EQ(o.cam_k1, -0.1f);
        EXPECT_EQ(o.cam_k2, 0.05f);
        EXPECT_TRUE(o.cam_distortionProvided);
        EXPECT_EQ(o.cam_positions, (QVector<float>{0.0f, 0.1f, 0.3f, 1.0f, 0.2f, 0.4f}));
        EXPECT_EQ(def.panoDatas.projectFilenameTpl, "rig-%n");
        EXPECT_EQ(def.focal35, 14.0f);
    }
}

TEST(CaptureLayout, OutputKinds)
{
    GlobalsGuard guard;
    struct Case { int kind; bool weights, ghost; int colorEq; QString type; int depth; int fit; int width; };
    // A fresh record supplies the values that a kind leaves untouched, so the table spells out
    // only what each kind changes.
    const PanoDatas base;
    const Case cases[] = {
        {2, true, false, 0, base.fileType, base.fileDepth, base.fitMode, base.renderWidth},
        {3, true, true, 0, "exr", 32, base.fitMode, base.renderWidth},
        {4, true, false, 5, base.fileType, base.fileDepth, 2, 10000},
        {7, false, false, 5, base.fileType, base.fileDepth, base.fitMode, base.renderWidth},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        CmdDef def;
        def.panoDatas.colorEqMode = 5;
        def.panoDatas.autoSteps = PanoDatas::AutoColor | PanoDatas::AutoSave;
        def.panoDatas.blendMode = 1;
        def.panoDatas.cutting = 2;
        def.SetInputGroups({{"/shots/pier/1.jpg"}});
        // SetInputGroups puts the panorama settings back to the defaults, so these have to be set
        // after it. They differ from the expected results, which makes each change visible:
        // blendMode goes from 1 to 2 and cutting from 2 to 1.
        def.panoDatas.colorEqMode = 5;
        def.panoDatas.autoSteps = PanoDatas::AutoColor | PanoDatas::AutoSave;
        def.panoDatas.blendMode = 1;
        def.panoDatas.cutting = 2;
        CaptureLayout layout;
        layout.keepGroupOrder = true;
        layout.outputKind = c.kind;
        layout.outputFolder = "/out";
        def.ApplyCaptureLayout(layout);
        const PanoDatas& p = def.panoDatas;
        EXPECT_EQ(p.blendMode, 2);
        EXPECT_EQ(p.multibandLevel, -2);
        EXPECT_FALSE(p.alphaDiamond);
        EXPECT_EQ(p.exposureWeights, c.weights);
        EXPECT_EQ(p.cutting, 1);
        EXPECT_EQ(p.graphcutGhostFocal, 0);
        EXPECT_EQ(p.bracketedGhost, c.ghost);
        EXPECT_EQ(p.colorEqMode, c.colorEq);
        // Kinds 2 and 3 switch colour equalising off, both the mode and the automatic step; kinds
        // 4 and 7 keep both.
        EXPECT_EQ((p.autoSteps & PanoDatas::AutoColor) != 0, c.kind != 2 && c.kind != 3);
        EXPECT_EQ(p.fileType, c.type);
        EXPECT_EQ(p.fileDepth, c.depth);
        EXPECT_EQ(p.fitMode, c.fit);
        EXPECT_EQ(p.renderWidth, c.width);
        // The output folder is given for each kind but only kind 4 uses it. The file name then
        // comes from the folder of the first picture: /shots/pier/1.jpg gives "pier".
        EXPECT_EQ(p.renderFolderTpl, c.kind == 4 ? QString("/out") : base.renderFolderTpl);
        EXPECT_EQ(p.renderFilenameTpl, c.kind == 4 ? QString("pier") : base.renderFilenameTpl);
    }
    // A negative kind keeps the render settings.
    CmdDef def;
    def.panoDatas.blendMode = 1;
    CaptureLayout layout;
    layout.keepGroupOrder = true;
    layout.outputKind = -1;
    def.ApplyCaptureLayout(layout);
    EXPECT_EQ(def.panoDatas.blendMode, 1);
}

} // namespace
