/*
 * Pins the exact output paths and help tables that PanoDef produces for rendering. Each fixture
 * test starts from a fresh panorama with two pictures and a project path, changes naming fields
 * directly on it, and compares the resulting strings. Fields set early in a test stay in force for
 * its later expectations, so the order of statements matters. The kernel name behind "%v" is set
 * through a free function rather than on the panorama, so it is cleared after each test.
 */
#include "kernel/tests/PanoDefFixture.h"
#include "StitchingKernel.h"
#include "camera/ZProjectionCylindrical.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

class RenderNamingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        f.addPicture({"/data/set/IMG_4711.JPG"});
        f.addPicture({"/data/set/IMG_4720.JPG"});
        f.pano->projectFilename = "/x/Trip.pano";
    }
    void TearDown() override { initStitchingKernel(QString()); }

    // Sets the template and returns the panorama's file name without folder and last suffix. Only
    // the last suffix goes, so dots inside a name survive, as in "Velmora Pro 2.6".
    QString name(const QString& tpl)
    {
        f.pano->renderFilenameTpl = tpl;
        return QFileInfo(f.pano->RenderFilename(-1, -1, true, false, true)).completeBaseName();
    }

    // The panorama takes over the heap object and the previous one is deleted, so callers must
    // hand over ownership, as with release().
    void setProjection(ZProjection* projection)
    {
        delete f.pano->projectionObject;
        f.pano->projectionObject = projection;
    }

    PanoFixture f;
};

} // namespace

TEST_F(RenderNamingTest, DefaultTemplatesAndNumberingAgainstExistingFiles)
{
    EXPECT_EQ(f.pano->RenderFilename(-1, -1, true, false, true), "/x/Trip.jpg");
    EXPECT_EQ(f.pano->RenderFolder(), "/x");
    EXPECT_EQ(f.pano->RenderFilename(-1, -1, false, true, true), "/x/Trip_####.jpg");

    QTemporaryDir dir;
    f.pano->projectFilename = dir.filePath("Trip.pano");
    const QString base = dir.filePath("Trip");
    EXPECT_EQ(f.pano->RenderFilename(-1, -1, false, false, true), base + "_0000.jpg");
    // Opening for writing creates Trip_0000.jpg and Trip_0001.jpg, which makes 0002 the first free
    // number.
    for (int k = 0; k < 2; ++k) {
        QFile file(QStringLiteral("%1_%2.jpg").arg(base).arg(k, 4, 10, QLatin1Char('0')));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(f.pano->RenderFilename(-1, -1, false, false, true), base + "_0002.jpg");
    EXPECT_EQ(f.pano->RenderShortFilename(-1, -1, false, false), "Trip_0002.jpg");
}

TEST_F(RenderNamingTest, Extensions)
{
    // Case is ignored, and an unknown or empty type falls back to ".jpg", so its text never
    // reaches the path.
    const std::pair<QString, QString> cases[] = {
        {"JPEG", ".jpg"}, {"jpg", ".jpg"}, {"tiff", ".tif"}, {"TIFF", ".tif"}, {"png", ".png"},
        {"psb", ".psb"},  {"exr", ".exr"}, {"bmp", ".bmp"}, {"tga", ".tga"}, {"psd", ".psd"}, {"hdr", ".hdr"},
        {"dpx", ".dpx"},  {"../../etc/x", ".jpg"}, {"", ".jpg"}};
    for (const auto& c : cases) {
        f.pano->fileType = c.first;
        EXPECT_EQ(f.pano->RenderFilename(-1, -1, true, false, true), "/x/Trip" + c.second)
            << c.first.toStdString();
    }
}

TEST_F(RenderNamingTest, Placeholders)
{
    f.pano->nCols = 8000;
    f.pano->nRows = 4000;
    f.pano->panoId = 12;
    f.pano->interpolation = 5;
    f.pano->colorEqMode = 2;
    initStitchingKernel("Velmora Pro 2.6");
    struct Case { QString tpl; QString expected; };
    // "%i;3" keeps the last three characters of IMG_4711, and a count beyond the length keeps the
    // whole name. Slashes and characters such as ":" become spaces. Outside a layer "%l" and "%L"
    // are empty, and the underscores left at the end of "x__" are dropped.
    const Case cases[] = {
        {"%i;3", "711"},
        {"%i;99", "IMG_4711"},
        {"%i;3%i;3_%j;2", "711711_20"},
        {"%i-%j-%n", "IMG_4711-IMG_4720-2"},
        {"%I", " data set IMG_4711"},
        {"%s_%g", "8000x4000_12"},
        {"%p%P", "SSpherical"},
        {"%t_%T", "S3_Spline 36"},
        {"%c_%C", "H_HDR"},
        {"%b_%B", "M(-2)_Multiband(-2)"},
        {"%v", "Velmora Pro 2.6"},
        {"a:b|c*d", "a b c d"},
        {"x_%l_%L", "x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(name(c.tpl), c.expected) << c.tpl.toStdString();

    const std::pair<int, QString> blenders[] = {{0, "N"}, {1, "L"}, {3, "P"}, {7, "N"}};
    for (const auto& b : blenders) {
        f.pano->blendMode = b.first;
        EXPECT_EQ(name("%b"), b.second);
    }
}

TEST_F(RenderNamingTest, FieldOfView)
{
    auto* cylindrical = new Cylindrical();
    setProjection(cylindrical);
    double x, yTop, yBottom;
    // The upper latitude goes into ynMin. The window then spans 70 - (-50) = 120 degrees, and the
    // bracketed 10.00 is the middle, (70 - 50) / 2.
    cylindrical->sphereToPlane(x, yTop, 0.0, 70.0 * M_PI / 180.0);
    cylindrical->sphereToPlane(x, yBottom, 0.0, -50.0 * M_PI / 180.0);
    f.pano->xnMin = 0.0;
    f.pano->xnMax = 1.0;
    f.pano->ynMin = yTop;
    f.pano->ynMax = yBottom;
    EXPECT_EQ(name("%f"), "360.00x120.00(10.00)");
    EXPECT_EQ(name("%F"), "(-180.00,180.00)x(-50.00,70.00)");

    // For this projection the placeholders give normalised window numbers instead of degrees: 0.75
    // - 0.25 = 0.50, with the vertical middle at 0.25.
    setProjection(ZProjection::make(ZProjection::STEREOGRAPHIC).release());
    f.pano->xnMin = 0.25;
    f.pano->xnMax = 0.75;
    f.pano->ynMin = 0.0;
    f.pano->ynMax = 0.5;
    EXPECT_EQ(name("%f"), "0.50x0.50(0.25)");
    EXPECT_EQ(name("%F"), "(0.25,0.75)x(0.00,0.50)");
}

TEST_F(RenderNamingTest, LayerAndPictureOutputs)
{
    BlendedLayer sky;
    sky.name = "Sky/Top";
    // The entry for picture 1 has 0 as its second value, which keeps it out of the output list
    // below, although its name can still be asked for directly.
    sky.images = {LayerImageEntry(0, 1), LayerImageEntry(1, 0)};
    f.pano->layers = {sky};
    f.pano->renderFilenameTpl = "Pano";
    f.pano->outputLayers = 1;
    EXPECT_EQ(f.pano->RenderFilename(-1, -1, true, false, true), "/x/Pano.jpg");
    // A template without a layer placeholder gets the layer or picture name appended after "_";
    // once "%L" is present, the name goes there instead.
    EXPECT_EQ(f.pano->RenderFilename(0, -1, true, false, false), "/x/Pano_Sky Top.jpg");
    EXPECT_EQ(f.pano->RenderFilename(0, 1, true, false, false), "/x/Pano_IMG_4720.jpg");
    f.pano->renderFilenameTpl = "Pano-%L";
    EXPECT_EQ(f.pano->RenderFilename(0, -1, true, false, false), "/x/Pano-Sky Top.jpg");

    f.pano->outputPictures = true;
    f.pano->renderOverwrite = true;
    EXPECT_EQ(f.pano->RenderOutputList(),
              QStringList({"00 /x/Pano-Sky Top.jpg", "00 /x/Pano-IMG_4711.jpg"}));
    EXPECT_EQ(f.pano->LayerRenderFilenames(), QStringList({"/x/Pano-Sky Top.jpg"}));

    f.pano->fileEmbedAll = true;
    // With embedding on, the last argument decides between the bare layer or picture name and a
    // full path with extension.
    EXPECT_EQ(f.pano->RenderFilename(0, -1, true, false, false), "Sky Top");
    EXPECT_EQ(f.pano->RenderFilename(0, 1, true, false, false), "IMG_4720");
    EXPECT_EQ(f.pano->RenderFilename(0, -1, true, false, true), "/x/Sky Top.jpg");
    EXPECT_EQ(f.pano->RenderFilename(-1, -1, true, false, true), "/x/Pano-.jpg");

    // There is one layer and there are two pictures, so both indices lie just past the end and
    // give an empty string.
    EXPECT_EQ(f.pano->RenderFilename(1, -1, true, false, true), QString());
    EXPECT_EQ(f.pano->RenderFilename(-1, 2, true, false, true), QString());
}

TEST_F(RenderNamingTest, NamesStayInsideTheRenderFolder)
{
    f.pano->renderFolderTpl = "/render/a/../b//";
    EXPECT_EQ(f.pano->RenderFilename(-1, -1, true, false, true), "/render/b/Trip.jpg");

    // A picture whose name holds a backslash cannot name an output file.
    f.records[0] = makePicture("/data/..\\x.jpg");
    // The panorama holds a plain pointer to the picture owned by the records, so it must be
    // renewed once the record is replaced.
    f.pano->pictures[0] = f.records[0].get();
    EXPECT_EQ(name("%i"), QString());
    f.pano->renderFilenameTpl = "..";
    f.pano->fileEmbedAll = true;
    f.pano->layers = {BlendedLayer()};
    f.pano->layers[0].name = "..";
    EXPECT_EQ(f.pano->RenderFilename(0, -1, true, false, false), QString());

    // A name holding its own placeholder is expanded once by "%j;N" (and once more by the
    // plain "%j" step that follows), never again and again.
    f.records[1] = makePicture("/d/x%j;2.jpg");
    f.pano->pictures[1] = f.records[1].get();
    f.pano->fileEmbedAll = false;
    // "%j;9" first becomes "x%j;2"; the plain step then replaces the "%j" inside it, giving "x" +
    // "x%j;2" + ";2".
    EXPECT_EQ(name("%j;9"), "xx%j;2;2");
}

TEST_F(RenderNamingTest, EmptyPanoramaGivesEmptyPictureNames)
{
    PanoDef empty(0);
    empty.projectFilename = "/x/E.pano";
    empty.renderFilenameTpl = "%a[%i][%J][%n]";
    // Without pictures this folder template expands to nothing, and the path then starts at "."
    // instead of the project's folder.
    empty.renderFolderTpl = "%i";
    EXPECT_EQ(empty.RenderFilename(-1, -1, true, false, true), "./E[][][0].jpg");
}

TEST(RenderNamingHelpTest, TablesHoldEveryKey)
{
    const QString help = PanoDef::RenderNameHelp();
    EXPECT_TRUE(help.startsWith("<html><body><TABLE width='100%' cellpadding='1' border='1'><TR><TD "
                                "width='64'><FONT size='+1' ><b>%a</b></FONT></TD><TD>Name of the "
                                "project</TD></TR>"));
    EXPECT_TRUE(help.endsWith("<b>%v</b></FONT></TD><TD>Velmora Pro version</TD></TR></TABLE></html></body>"));
    // Counts table rows, so adding or removing a placeholder in the help must change this number
    // too.
    EXPECT_EQ(help.count("<TR>"), 14);
    EXPECT_TRUE(help.contains("<li>S3 = Spline36</li>"));
    const QString folders = PanoDef::RenderFolderHelp();
    EXPECT_EQ(folders.count("<TR>"), 3);
    EXPECT_TRUE(folders.contains("<b>%l</b></FONT></TD><TD>Use last rendering folder</TD>"));
}
