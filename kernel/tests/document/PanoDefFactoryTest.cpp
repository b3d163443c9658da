// The definition factory: conversions of old text models, progress and abort, the format probe,
// picture lists of moved projects, matches between stack leaders, EXIF quarter turns and grids.

#include "kernel/tests/PanoDefFixture.h"
#include "kernel/tests/document/ProjectFileSupport.h"

#include "ZException.h"

#include <QBuffer>
#include <QSignalSpy>

#include <functional>

#include <gtest/gtest.h>

using namespace projecttest;

namespace {

// Parameters for one generated project text. The rows below fill it by position, so the order of
// the fields matters: {"1.12", nullptr, 1, 4, 1} sets blendMode 1, minimalPyramid 4 and lensModel
// 1. New fields belong at the end, or existing rows change their meaning.
struct OldModel
{
    const char* model = "1.31";
    // Null leaves the APPVersion line out altogether.
    const char* application = nullptr;
    int blendMode = 1;
    int minimalPyramid = 4;
    int lensModel = 0;
    const char* fileType = "jpg";
    bool withStacks = true;
    int projectionType = 0;
};

// Builds the tabbed CRLF text layout. Values that are not parameters are fixed on purpose-relevant
// numbers: a multiband level of -1, exposure weights of 1, K1 0.1 and K2 -0.3 let a check tell a
// value that was read from one that was converted or left at its default.
QByteArray oldProject(const OldModel& m)
{
    QString t = QStringLiteral("<Version>\r\n\t<FileModel> %1 </FileModel>\r\n").arg(QLatin1String(m.model));
    if (m.application)
        t += QStringLiteral("\t<APPVersion> %1 </APPVersion>\r\n").arg(QLatin1String(m.application));
    t += QStringLiteral("</Version>\r\n\r\n<EditorOptions>\r\n\t<EditorInitialAnchors> 1 </EditorInitialAnchors>\r\n</EditorOptions>\r\n");
    t += QStringLiteral("<FinalRender>\r\n\t<BlendMode> %1 </BlendMode>\r\n\t<FileType> %2 </FileType>\r\n"
                        "\t<MultibandLevel> -1 </MultibandLevel>\r\n\t<FileOutputLayers> 1 </FileOutputLayers>\r\n"
                        "\t<ExposureWeights> 1 </ExposureWeights>\r\n</FinalRender>\r\n")
             .arg(m.blendMode)
             .arg(QLatin1String(m.fileType));
    t += QStringLiteral("<ColorHisto>\r\n\t<HMin> 0.2 </HMin>\r\n\t<HMax> 0.8 </HMax>\r\n</ColorHisto>\r\n");
    t += QStringLiteral("<Smartblend>\r\n\t<MinimalPyramidal> %1 </MinimalPyramidal>\r\n</Smartblend>\r\n").arg(m.minimalPyramid);
    t += QStringLiteral("<Projection>\r\n\t<Type> %1 </Type>\r\n</Projection>\r\n").arg(m.projectionType);
    t += QStringLiteral("<Optim>\r\n\t<SiftQuality> 3 </SiftQuality>\r\n</Optim>\r\n");
    if (m.withStacks)
        t += QStringLiteral("<Stacks>\r\n\t<Stack> 0 1 2 </Stack>\r\n</Stacks>\r\n");
    for (int k = 0; k < 3; ++k) {
        // The names are relative, so they resolve against the folder in which project() puts the
        // text.
        t += QStringLiteral("<Image>\r\n\t<FullFilename> p%1.png </FullFilename>\r\n\t<LensModel> %2 </LensModel>\r\n"
                            "\t<Focal35mm> 35 </Focal35mm>\r\n</Image>\r\n")
                 .arg(k)
                 .arg(m.lensModel);
        t += QStringLiteral("<Camera>\r\n\t<Model> %1 </Model>\r\n\t<K1> 0.1 </K1>\r\n\t<K2> -0.3 </K2>\r\n</Camera>\r\n")
                 .arg(m.lensModel);
    }
    return t.toUtf8();
}

class Factory : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    // Initialised from dir, so it has to stay declared after it. Tests may point it at another
    // directory; project() and pictures() both use whatever it holds at the time of the call.
    QDir folder{dir.path()};

    // Writes the three pictures first and then the text that refers to them, and returns the path
    // of the text.
    QString project(const QByteArray& text)
    {
        for (int k = 0; k < 3; ++k)
            writePicture(folder.filePath(QStringLiteral("p%1.png").arg(k)));
        const QString path = folder.filePath("old.pano");
        writeText(path, text);
        return path;
    }
    QStringList pictures() const
    {
        return {folder.filePath("p0.png"), folder.filePath("p1.png"), folder.filePath("p2.png")};
    }
};

// Each row builds a text, loads it through the factory and checks what the model number did to the
// values. Minor numbers count as integers: 1.9 is converted like 1.11, although as a decimal it
// would lie above 1.12, from which the blend settings are kept. Neighbouring rows such as 1.3 and
// 1.4 or 1.12 and 1.13 pin both sides of a change.
TEST_F(Factory, OldModelConversions)
{
    const struct {
        const char* name;
        OldModel model;
        std::function<void(const PanoDef&)> check;
    } rows[] = {
        {"1.11 multiband from the pyramid size", {"1.11", nullptr, 3, 8}, [](const PanoDef& d) {
             // Up to this model, mode 3 in the text becomes 2, and the level comes from the
             // pyramid size, 8 giving -3. The text's own level of -1 and its exposure weights of 1
             // are ignored.
             EXPECT_EQ(d.blendMode, 2);
             EXPECT_FALSE(d.alphaDiamond);
             EXPECT_EQ(d.multibandLevel, -3);
             EXPECT_EQ(d.cutting, 1);
             EXPECT_TRUE(d.fileEmbedAll);
             EXPECT_FALSE(d.exposureWeights);
         }},
        {"1.9 multiband default", {"1.9", nullptr, 3, 8}, [](const PanoDef& d) { EXPECT_EQ(d.multibandLevel, -4); }},
        {"pyramid size 0 keeps the default", {"1.11", nullptr, 3, 0}, [](const PanoDef& d) { EXPECT_EQ(d.multibandLevel, -4); }},
        {"1.11 linear", {"1.11", nullptr, 1}, [](const PanoDef& d) {
             // The linear mode keeps its number but turns on the alpha diamond, and the pyramid
             // size plays no part: the default 4 still ends in level 0.
             EXPECT_EQ(d.blendMode, 1);
             EXPECT_TRUE(d.alphaDiamond);
             EXPECT_EQ(d.multibandLevel, 0);
             EXPECT_EQ(d.cutting, 0);
         }},
        {"1.12 keeps the blend settings", {"1.12", nullptr, 3, 8}, [](const PanoDef& d) {
             EXPECT_EQ(d.blendMode, 3);
             EXPECT_EQ(d.multibandLevel, -1);
             EXPECT_TRUE(d.exposureWeights);
         }},
        {"application 2.5.0.202 raises the blend mode", {"1.5", "2.5.0.202", 1}, [](const PanoDef& d) {
             // The application version overrides the age of the model: 1.5 alone would get the
             // older blend conversion, but here mode 1 rises to 2 while level and exposure weights
             // are read from the text.
             EXPECT_EQ(d.blendMode, 2);
             EXPECT_EQ(d.multibandLevel, -1);
             EXPECT_TRUE(d.exposureWeights);
         }},
        {"1.3 keeps the histogram range", {"1.3"}, [](const PanoDef& d) {
             EXPECT_NE(d.colorHistogram.hmin, 0.2f);
             EXPECT_EQ(d.initialAnchors, PanoDef(0).initialAnchors);
         }},
        {"1.4 takes the histogram range", {"1.4"}, [](const PanoDef& d) {
             EXPECT_FLOAT_EQ(d.colorHistogram.hmin, 0.2f);
             EXPECT_FLOAT_EQ(d.colorHistogram.hmax, 0.8f);
         }},
        {"1.8 takes the editor options", {"1.8"}, [](const PanoDef& d) { EXPECT_EQ(d.initialAnchors, 1); }},
        {"1.10 applies the optimiser preset", {"1.10"}, [](const PanoDef& d) {
             // The text says 3 for the SIFT quality; a 1.10 project drops it together with its
             // optimiser values.
             EXPECT_EQ(d.siftQuality, PanoDef(0).siftQuality);
             // preset 1, which unlike the panorama defaults leaves the automatic steps off
             EXPECT_TRUE(d.optimOptions.optLG && d.optimOptions.useGO && d.optimOptions.stepGeomAnalysis);
             EXPECT_FALSE(d.optimOptions.automaticSteps);
         }},
        {"1.11 takes the optimiser values", {"1.11"}, [](const PanoDef& d) {
             EXPECT_EQ(d.siftQuality, 3);
             EXPECT_FALSE(d.optimOptions.optLG || d.optimOptions.optFinal1);
             EXPECT_TRUE(d.optimOptions.automaticSteps);
         }},
        {"1.12 fisheye distortion moves down", {"1.12", nullptr, 1, 4, 1}, [](const PanoDef& d) {
             // The text has K1 0.1 and K2 -0.3. For a fisheye lens in this model the second value
             // moves into k1, the first is dropped and k2 becomes 0.
             EXPECT_FLOAT_EQ(float(d.cameras[0].k1), -0.3f);
             EXPECT_EQ(d.cameras[0].k2, 0.0);
             EXPECT_EQ(d.pictures[0]->lensModel, 1);
             EXPECT_FALSE(d.optimOptions.rmsOnly);
         }},
        {"1.13 fisheye distortion kept", {"1.13", nullptr, 1, 4, 1}, [](const PanoDef& d) {
             EXPECT_FLOAT_EQ(float(d.cameras[0].k1), 0.1f);
             EXPECT_FLOAT_EQ(float(d.cameras[0].k2), -0.3f);
             EXPECT_TRUE(d.optimOptions.rmsOnly);
         }},
        {"1.5 focal not taken", {"1.5"}, [](const PanoDef& d) { EXPECT_NE(d.pictures[0]->info.focal35mm, 35.0); }},
        {"1.6 focal taken", {"1.6"}, [](const PanoDef& d) {
             EXPECT_EQ(d.pictures[0]->info.focal35mm, 35.0);
             EXPECT_TRUE(d.pictures[0]->hasExifValues);
         }},
        {"bmp renders as jpg", {"1.31", nullptr, 1, 4, 0, "bmp"}, [](const PanoDef& d) { EXPECT_EQ(d.fileType, QStringLiteral("jpg")); }},
        {"one stack per picture", {"1.31", nullptr, 1, 4, 0, "jpg", false}, [](const PanoDef& d) {
             // Without a Stacks section each of the three pictures gets a stack of its own.
             EXPECT_EQ(d.stacks, (QVector<QVector<int>>{{0}, {1}, {2}}));
         }},
        {"azimuthal projection", {"1.31", nullptr, 1, 4, 0, "jpg", true, 10}, [](const PanoDef& d) {
             EXPECT_EQ(d.projection, 10);
             EXPECT_EQ(d.projectionObject->typeId(), int(ZProjection::AZIMUTAL));
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row gets a fresh directory, and with it picture paths that no earlier row has
        // used, so nothing kept per path carries over. The folder must be switched before
        // project() and pictures() are called, since both build their paths from it.
        QTemporaryDir own;
        folder = QDir(own.path());
        const QString path = project(oldProject(row.model));
        // The last argument is the set of automatic steps, which arrives unchanged in the
        // definition; 44 is just a recognisable value.
        FactoryFromAppFile source(path, pictures(), false, 44);
        PanoDefFactory factory;
        PanoDef* def = nullptr;
        ASSERT_TRUE(factory.Create(source, def));
        // Create hands back a raw pointer that the caller has to delete, so it is wrapped before
        // the first check.
        std::unique_ptr<PanoDef> owned(def);
        EXPECT_EQ(def->autoSteps, 44);
        // Holds for every row, including those with model 1.31: a definition loaded from the text
        // layout counts as changed.
        EXPECT_TRUE(def->modified);
        EXPECT_EQ(def->fitMode, 0);
        EXPECT_TRUE(source.pictureRecords.empty());
        row.check(*def);
    }
}

// Runs the same picture with orientation 6 through both sides of the limit: 1.5 turns its camera
// by a quarter, 1.6 leaves the roll at 0.
TEST_F(Factory, ModelsUpTo15TurnPicturesByTheirExifOrientation)
{
    for (const char* model : {"1.5", "1.6"}) {
        SCOPED_TRACE(model);
        QTemporaryDir own;
        folder = QDir(own.path());
        const QString path = project(oldProject(OldModel{model}));
        ImageDef* first = registered(folder.filePath("p0.png"));
        // The orientation is set on the registered picture before Create runs, because the turn is
        // worked out during the load.
        first->info.orientation = 6;
        first->hasExifValues = true;
        FactoryFromAppFile source(path, pictures(), false, 0);
        PanoDefFactory factory;
        PanoDef* def = nullptr;
        ASSERT_TRUE(factory.Create(source, def));
        std::unique_ptr<PanoDef> owned(def);
        double yaw = 0, pitch = 0, roll = 0;
        yawPitchRollFromRotation(def->cameras[0].rotation, yaw, pitch, roll);
        // Only the size of the turn is compared here; its sign is covered by the ExifOrientation
        // test.
        EXPECT_NEAR(std::fabs(roll), QLatin1String(model) == QLatin1String("1.5") ? M_PI / 2 : 0.0, 1e-9);
    }
}

TEST_F(Factory, ProgressAbortAndRefusals)
{
    auto rich = richDefinition(folder);
    const QString xml = folder.filePath("x.pano");
    ASSERT_TRUE(rich->Save(xml, false));
    // The stored names are passed to the sources below as their picture lists.
    QStringList stored, found;
    ASSERT_EQ(FactoryFromAppFile::ReadPictureList(xml, stored, found), 1);

    {
        // The XML path announces the steps it emits: one for the definition, two per picture
        // and one at the end.
        FactoryFromAppFile source(xml, stored, false, 0);
        PanoDefFactory factory;
        QSignalSpy stage(&factory, &PanoDefFactory::ProgressNextStage);
        QSignalSpy steps(&factory, &PanoDefFactory::ProgressStep);
        PanoDef* def = nullptr;
        ASSERT_TRUE(factory.Create(source, def));
        delete def;
        ASSERT_EQ(stage.count(), 1);
        // Three pictures give 1 + 2 * 3 + 1 = 8. The announced total and the number of steps
        // emitted must agree, or a progress bar would stop short or overrun.
        EXPECT_EQ(stage[0][1].toInt(), 8);
        EXPECT_EQ(stage[0][2].toString(), xml);
        EXPECT_EQ(steps.count(), 8);
    }
    {
        // One name for a project of three pictures: the mismatch is refused before any stage is
        // announced.
        FactoryFromAppFile source(xml, stored.mid(0, 1), false, 0);
        PanoDefFactory factory;
        QSignalSpy stage(&factory, &PanoDefFactory::ProgressNextStage);
        PanoDef* def = nullptr;
        EXPECT_FALSE(factory.Create(source, def));
        EXPECT_EQ(def, nullptr);
        EXPECT_EQ(stage.count(), 0);
    }
    for (bool legacy : {false, true}) {
        ASSERT_TRUE(rich->Save(xml, legacy));
        FactoryFromAppFile source(xml, stored, false, 0);
        PanoDefFactory factory;
        // The abort arrives before Create and must still count, so Create may not clear the flag
        // on entry. Both layouts are tried.
        factory.OnAbort();
        // A non-null start value that is never dereferenced. It shows that Create itself resets
        // the pointer when it fails, where a null start would prove nothing.
        PanoDef* def = reinterpret_cast<PanoDef*>(&factory);
        EXPECT_FALSE(factory.Create(source, def));
        EXPECT_EQ(def, nullptr);
    }
    {
        // A picture the registry can not provide stops the load and the factory.
        FactoryFromAppFile source(xml, {stored[0], folder.filePath("none.png"), stored[2]}, false, 0);
        // The loop above ended with legacy set to true, so this source reads the project in that
        // layout.
        PanoDefFactory factory;
        PanoDef* def = nullptr;
        EXPECT_FALSE(factory.Create(source, def));
        EXPECT_EQ(def, nullptr);
        // Nobody called OnAbort here; the failed picture raises the flag itself.
        EXPECT_TRUE(factory.aborted);
    }
}

// 1 stands for the text layout, 2 for XML and 0 for neither. The XML form is matched strictly: an
// attribute, a trailing blank or capitals in the pano line are enough to give 0, and so is empty
// input.
TEST_F(Factory, ProbeFormat)
{
    const struct {
        const char* text;
        int format;
    } cases[] = {
        {"<Version>anything\n", 1},
        {"<?xml version=\"1.0\"?>\n<pano>\n", 2},
        {"<?xml version=\"1.0\"?>\n<pano id=\"1\">\n", 0},
        {"<?xml version=\"1.0\"?>\n<pano> \n", 0},
        {"<?xml version=\"1.0\"?>\n<PANO>\n", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        QBuffer buffer;
        buffer.setData(c.text);
        EXPECT_EQ(FactoryFromAppFile::ProbeFormat(buffer), c.format) << c.text;
        // The buffer was never opened by the test, so the probe opens it. It also has to rewind,
        // so that a reader can go on from the first byte with the same device.
        EXPECT_TRUE(buffer.isOpen());
        EXPECT_EQ(buffer.pos(), 0);
    }
    QFile missing(QStringLiteral("/x/y.pano"));
    try {
        FactoryFromAppFile::ProbeFormat(missing);
        // Reached only if no exception was thrown, which would otherwise pass unnoticed.
        ADD_FAILURE();
    } catch (const ZException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Could not open the file /x/y.pano. The file was not found."));
        EXPECT_TRUE(e.location().contains(QStringLiteral("PanoDefFactoryAppFile")));
    }
}

TEST_F(Factory, PictureListsOfMovedProjects)
{
    const QString home = folder.filePath("home/u/p");
    writePicture(home + "/shots/a.png");
    writePicture(home + "/b.png");
    writePicture(home + "/moved.png");
    // Result 1 means every picture is where the stored name leads, 2 that at least one was found
    // elsewhere, 0 that one is missing. A drive letter is dropped and the rest taken below the
    // project folder, so C:\\shots\\a.png becomes shots/a.png there. An absolute path without a
    // drive stays as stored, and its bare file name is tried beside the project; if that fails
    // too, found repeats the stored path.
    const struct {
        const char* names[2];
        int result;
        QStringList stored;
        QStringList found;
    } cases[] = {
        {{"C:\\shots\\a.png", "D:\\b.png"}, 1, {home + "/shots/a.png", home + "/b.png"}, {home + "/shots/a.png", home + "/b.png"}},
        {{"/old/place/moved.png", "b.png"}, 2, {"/old/place/moved.png", home + "/b.png"}, {home + "/moved.png", home + "/b.png"}},
        {{"/old/place/gone.png", "b.png"}, 0, {"/old/place/gone.png", home + "/b.png"}, {"/old/place/gone.png", home + "/b.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names[0]);
        QString text;
        for (const char* name : c.names)
            text += QStringLiteral("<Image>\r\n\t<FullFilename> %1 </FullFilename>\r\n</Image>\r\n").arg(QLatin1String(name));
        writeText(home + "/p.pano", text.toUtf8());
        QStringList stored, found;
        EXPECT_EQ(FactoryFromAppFile::ReadPictureList(home + "/p.pano", stored, found), c.result);
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(found, c.found);
    }
    // The XML layout cleans its paths.
    auto def = std::make_unique<PanoDef>(0);
    def->pictures = {registered(home + "/b.png"), registered(home + "/shots/a.png")};
    // Relative names from the sub folder have to climb to the parent, so the list read back must
    // have those steps resolved to compare equal.
    def->useRelativePath = 1;
    ASSERT_TRUE(def->Save(home + "/sub/x.pano", false));
    QStringList stored, found;
    EXPECT_EQ(FactoryFromAppFile::ReadPictureList(home + "/sub/x.pano", stored, found), 1);
    EXPECT_EQ(stored, (QStringList{home + "/b.png", home + "/shots/a.png"}));
}

// Picture 0 leads the stack {0, 1} and picture 2 the stack {2}; the empty third stack must do no
// harm. The match 1-2 is left out because picture 1 is not the first of its stack.
TEST_F(Factory, MatchesBetweenStackLeaders)
{
    const QString text = QStringLiteral(
        "<Stacks>\r\n\t<Stack> 0 1 </Stack>\r\n\t<Stack> 2 </Stack>\r\n\t<Stack> </Stack>\r\n</Stacks>\r\n"
        "<Match>\r\n\t<Image1> 0 </Image1>\r\n\t<Image2> 2 </Image2>\r\n\t<NbPoints> 0 </NbPoints>\r\n</Match>\r\n"
        "<Match>\r\n\t<Image1> 2 </Image1>\r\n\t<Image2> 0 </Image2>\r\n\t<NbPoints> 0 </NbPoints>\r\n</Match>\r\n"
        "<Match>\r\n\t<Image1> 1 </Image1>\r\n\t<Image2> 2 </Image2>\r\n\t<NbPoints> 0 </NbPoints>\r\n</Match>\r\n");
    const QString path = folder.filePath("m.pano");
    writeText(path, text.toUtf8());
    const auto pairs = FactoryFromAppFile::ReadMatches(path);
    ASSERT_EQ(pairs.size(), 1);
    // The opposite matches 0-2 and 2-0 merge into one entry, whose pictures stand in the order of
    // the later match, 2 before 0.
    EXPECT_EQ(pairs[0], qMakePair(0, QVector<int>{2, 0}));

    // The bare pano line is the form ProbeFormat recognises as XML. With 0-2 as the only match
    // between leaders, the order is 0, 2.
    writeText(path, "<?xml version=\"1.0\"?>\n<pano>\n<stacks><stack> 0 1 </stack><stack> 2 </stack></stacks>"
                    "<matches><match image1=\"0\" image2=\"2\"/><match image1=\"1\" image2=\"2\"/></matches></pano>\n");
    const auto xmlPairs = FactoryFromAppFile::ReadMatches(path);
    ASSERT_EQ(xmlPairs.size(), 1);
    EXPECT_EQ(xmlPairs[0], qMakePair(0, QVector<int>{0, 2}));

    // A text whose match lacks its pictures gives nothing.
    writeText(path, "<Match>\r\n\t<NbPoints> 0 </NbPoints>\r\n</Match>\r\n");
    EXPECT_TRUE(FactoryFromAppFile::ReadMatches(path).isEmpty());
}

// For a 4000 x 3000 picture, orientation 6 maps (x, y) to (4000 - y, x), so (100, 200) becomes
// (3800, 100). Orientation 8 maps it to (y, 3000 - x), which is (200, 2900). Orientation 3 changes
// nothing, and neither does 6 when the picture has no EXIF values.
TEST(ExifOrientation, QuarterTurnsOfPointsAndCameras)
{
    const struct {
        int orientation;
        bool exif;
        double x, y;   // the point (100, 200) in picture 0 afterwards
        double roll;
    } cases[] = {
        {6, true, 3800, 100, -M_PI / 2},
        {8, true, 200, 2900, M_PI / 2},
        {3, true, 100, 200, 0},
        {6, false, 100, 200, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        PanoFixture f;
        ImageDef* turned = f.addPicture({"/p/a.jpg", 4000, 3000});
        f.addPicture({"/p/b.jpg", 4000, 3000});
        turned->info.orientation = c.orientation;
        turned->hasExifValues = c.exif;
        // The four numbers are x and y in picture 0, then x and y in picture 1.
        f.link(0, 1, {{100, 200, 100, 200}});
        // Cleared after the set-up so that the later check sees only what ApplyExifOrientation
        // did.
        f.pano->modified = false;
        f.pano->ApplyExifOrientation();
        // A link is held in both directions, and both copies must follow the turn. In the point
        // matrices row 1 holds x and row 0 holds y.
        const PanoLink forward = f.pano->links.valueCopy(0, 1), reverse = f.pano->links.valueCopy(1, 0);
        EXPECT_EQ(forward.points1.at(1, 0), c.x);
        EXPECT_EQ(forward.points1.at(0, 0), c.y);
        // Seen from picture 1, the turned picture is the second one. Its own points, checked next,
        // must stay at 100.
        EXPECT_EQ(reverse.points2.at(1, 0), c.x);
        EXPECT_EQ(reverse.points1.at(1, 0), 100.0);
        EXPECT_EQ(f.pano->modified, c.roll != 0);
        double yaw = 0, pitch = 0, roll = 0;
        yawPitchRollFromRotation(f.pano->cameras[0].rotation, yaw, pitch, roll);
        EXPECT_NEAR(roll, c.roll, 1e-12);
    }
}

// The grid has 2 * 2 = 4 cells but only three pictures; the empty last cell must yield neither a
// camera nor a layer image.
TEST(Grid, CamerasOnlyForPictures)
{
    PanoFixture f;
    for (const char* name : {"/g/a.jpg", "/g/b.jpg", "/g/c.jpg"})
        f.addPicture({name});
    FactoryFromGrid grid;
    grid.columns = 2;
    grid.rows = 2;
    grid.stepX = 90;
    grid.stepY = 45;
    // The grid takes raw pointers to pictures owned by the fixture, so f has to outlive the call
    // that builds the definition.
    for (const auto& p : f.pano->pictures)
        grid.pictures.append(p.data());
    PanoDefFactory factory;
    PanoDef* def = nullptr;
    ASSERT_TRUE(factory.CreateFromGrid(grid, def));
    std::unique_ptr<PanoDef> owned(def);
    EXPECT_EQ(grid.Type(), 1);
    ASSERT_EQ(def->cameras.size(), 3);
    EXPECT_EQ(def->projectFilename, QStringLiteral("Generated"));
    EXPECT_EQ(def->panoId, -1);
    double yaw = 0, pitch = 0, roll = 0;
    yawPitchRollFromRotation(def->cameras[2].rotation, yaw, pitch, roll);   // column 0, row 1
    // The angles equal the cell index less half the count, times the step: (0 - 1) * 90 = -90 for
    // the yaw and (1 - 1) * 45 = 0 for the pitch. A grid centred on the middle between cells would
    // give -45 and 22.5 in size instead.
    EXPECT_NEAR(yaw, double(float(-90.0 * M_PI / 180.0)), 1e-7);
    EXPECT_NEAR(pitch, 0.0, 1e-7);
    ASSERT_EQ(def->layers.size(), 1);
    EXPECT_EQ(def->layers[0].images.size(), 3);
}

} // namespace
