/*
 * Exports a small panorama as PTGui, PanoTools and Papywizard files and as a set of fisheye
 * calibration files, and checks what lands on disk. The fixture builds fresh pictures, cameras,
 * links and stacks in a temporary folder for each test, so a test may alter them freely. Two tests
 * compare whole files with golden texts, which therefore depend on the exact numbers in SetUp.
 * Others change the panorama step by step and look for single lines, or provoke failures and check
 * that nothing was written. The last one reads the scripts back and compares them with the cameras
 * and links they came from.
 */
#include "kernel/tests/PanoDefFixture.h"
#include "document/PanoToolsReader.h"
#include "StitchingKernel.h"
#include "kernel/tests/document/ExportGoldens.h"
#include "document/CLocaleFormat.h"
#include "camera/ZProjection.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// A file that can't be opened gives a marker text instead of an empty array, so a missing export
// can't pass for an empty one and shows up plainly in a failed comparison.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Three pictures in one folder: two standard ones and a fisheye, with control points between
// 0-1 and 1-2, on a full equirectangular crop.
class ExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = dir.path() + "/set 1";
        // The folder has to exist, as the exporters fail on an absent one. The pictures are only
        // records with a path and a size; no image file is created, so any file found here later
        // was written by an export.
        QDir().mkpath(folder);
        ImageDef* a = f.addPicture({folder + "/a.jpg", 4000, 3000, 0});
        f.addPicture({folder + "/b.JPG", 4000, 3000, 0});
        ImageDef* c = f.addPicture({folder + "/c.tif", 4000, 3000, 1});
        setFocal35mm(*a, 24.0);
        a->info.cropFactor = 1.5;
        setFocal35mm(*c, 8.0);
        setFisheyeCircle(*c, 1400.0, 10.25, -4.0);
        for (int i = 0; i < 2; ++i) {
            // For a standard lens f is in pixels: 2000 on a width of 4000 is a horizontal field of
            // 2 x atan(4000 / (2 x 2000)) = 90 degrees.
            f.pano->cameras[i].f = 2000.0;
            f.pano->cameras[i].k1 = -0.0125;
            // Pixels per millimetre of a 35 mm frame: the picture's diagonal of 5000 pixels over
            // the 43.27 mm diagonal of 36 x 24 mm, about 115.56.
            f.pano->cameras[i].pixelsPer35mm = 5000.0 / 43.266615305567875;
        }
        f.pano->cameras[2].model = 1;
        // For a fisheye f is the field of view in radians, here 180 degrees.
        f.pano->cameras[2].f = M_PI;
        f.pano->cameras[2].fisheye_radius = 1400.0;
        f.pano->cameras[2].pixelsPer35mm = 5000.0 / 43.266615305567875;
        // Yaw, pitch and roll in degrees.
        f.orient(0, 10.0, 5.0, 1.0);
        f.orient(1, 80.0, -2.5, 0.0);
        f.orient(2, -150.0, 30.0, 0.5);
        // Each row is x and y in the first picture, then x and y in the second.
        f.link(0, 1, {{100.5, 80.25, 3010.51, 90.0}, {200.0, 300.0, 3200.0, 310.0}});
        f.link(1, 2, {{3900.0, 1500.0, 120.5, 1400.0}});
        f.pano->stacks = {{0}, {1, 2}};
        // The name is global state that ends up in the script headers, so it's fixed here to keep
        // the golden bytes stable, and TearDown sets it again so that it doesn't carry over into
        // later tests.
        initStitchingKernel("Velmora Pro 2.6.2");
    }
    void TearDown() override { initStitchingKernel(QString()); }

    QTemporaryDir dir;
    QString folder;
    PanoFixture f;
};

} // namespace

TEST_F(ExportTest, ScriptFilesMatchTheirGoldenBytes)
{
    const QString dirPath = dir.path();
    // The temporary folder differs on every run, so the golden texts hold @DIR@ where its path
    // belongs.
    auto golden = [&](const char* text) { return QString::fromUtf8(text).replace("@DIR@", dirPath).toUtf8(); };

    ASSERT_TRUE(f.pano->ExportPTGui(dir.filePath("p.pts")));
    EXPECT_EQ(readAll(dir.filePath("p.pts")), golden(ptguiGolden));

    ASSERT_TRUE(f.pano->ExportPanoTools(dir.filePath("p.pto"), true));
    EXPECT_EQ(readAll(dir.filePath("p.pto")), golden(ptoGolden));

    // The other variant adds two header lines and writes paths with backslashes.
    ASSERT_TRUE(f.pano->ExportPanoTools(dir.filePath("p.ptp"), false));
    // The expected text is derived from the other golden. @DIR@ must be filled in first, because
    // the search for the folder's path with forward slashes finds nothing before that.
    QByteArray ptp = golden(ptoGolden);
    ptp.replace((folder + "/").toUtf8(), QString(folder + "/").replace('/', '\\').toUtf8());
    ptp.replace("# Created by Velmora Pro\n",
                "# Created by Velmora Pro\n# ProjectFileVersion 3.0.2\n# ProjectStatusCode: 200\n");
    EXPECT_EQ(readAll(dir.filePath("p.ptp")), ptp);

    ASSERT_TRUE(f.pano->ExportPapywizard(dir.filePath("p.xml")));
    EXPECT_EQ(readAll(dir.filePath("p.xml")), golden(papywizardGolden));
}

TEST_F(ExportTest, CalibrationFilesMatchTheirGoldenBytes)
{
    // These files go into the pictures' own folder, not to a path the caller picks.
    QString error;
    ASSERT_TRUE(f.pano->ExportFisheyeCalibration(&error)) << error.toStdString();
    auto golden = [&](const char* text) { return QString::fromUtf8(text).replace("@DIR@", dir.path()).toUtf8(); };
    EXPECT_EQ(readAll(folder + "/matches.init.txt"), golden(matchesGolden));
    EXPECT_EQ(readAll(folder + "/list.txt"), golden(listGolden));
    EXPECT_EQ(readAll(folder + "/fisheye_params.txt"), golden(fisheyeGolden));
    EXPECT_EQ(readAll(folder + "/a.key"), golden(keyFileAGolden));
    // b.JPG shares one point between its two pairs: three keys, not four.
    EXPECT_TRUE(readAll(folder + "/b.key").startsWith("3 128\n90 3010.51 0.00 0.000\n"));
    // A key file starts with the number of keys, and each key gives y before x: the point (120.5,
    // 1400) becomes "1400 120.5". The nine line ends are the header, the key's line and seven more
    // lines after it.
    EXPECT_TRUE(readAll(folder + "/c.key").startsWith("1 128\n1400 120.5 0.00 0.000\n"));
    EXPECT_EQ(readAll(folder + "/c.key").count('\n'), 9);
}

TEST_F(ExportTest, CalibrationRefusesToOverwriteAPictureAndReportsFailures)
{
    PanoFixture other;
    // The key file of this picture would be x.key, which differs from the picture only in case and
    // counts as the same file.
    other.addPicture({folder + "/x.KEY"});
    QString error;
    EXPECT_FALSE(other.pano->ExportFisheyeCalibration(&error));
    EXPECT_FALSE(error.isEmpty());

    // a.jpg and a.png would both get a.key: the export fails, naming both, and writes nothing.
    for (const QString& second : {QStringLiteral("a.png"), QStringLiteral("a.JPG"), QStringLiteral("./a.tif")}) {
        PanoFixture twins;
        twins.addPicture({folder + "/a.jpg", 100, 100, 0});
        // An unrelated picture between the two shows that the clash is found between pictures that
        // aren't neighbours.
        twins.addPicture({folder + "/q.jpg", 100, 100, 0});
        twins.addPicture({folder + "/" + second, 100, 100, 0});
        // Cleared so that the message of the round before can't satisfy the check on the names.
        error.clear();
        EXPECT_FALSE(twins.pano->ExportFisheyeCalibration(&error)) << second.toStdString();
        EXPECT_TRUE(error.contains(folder + "/a.jpg") && error.contains(folder + "/" + second)) << error.toStdString();
        EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty()) << second.toStdString();
    }
    // The first picture is harmless and the second is refused, yet no p.key appears: the names are
    // checked before the first file is written.
    PanoFixture keyed;
    keyed.addPicture({folder + "/p.jpg", 100, 100, 0});
    keyed.addPicture({folder + "/x.KEY"});
    EXPECT_FALSE(keyed.pano->ExportFisheyeCalibration(&error));
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());

    PanoFixture missing;
    missing.addPicture({dir.path() + "/absent/p.jpg"});
    EXPECT_FALSE(missing.pano->ExportFisheyeCalibration(&error));
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/absent"));

    // This export succeeds and leaves files in the folder, so it has to come after the checks that
    // the folder is empty. Without links the key file is just a header with the count 0, and
    // without a fisheye no fisheye_params.txt is written.
    PanoFixture plain;
    plain.addPicture({folder + "/p.jpg", 100, 100, 0});
    ASSERT_TRUE(plain.pano->ExportFisheyeCalibration(&error));
    EXPECT_EQ(readAll(folder + "/p.key"), "0 128\n");
    EXPECT_FALSE(QFileInfo::exists(folder + "/fisheye_params.txt"));
    EXPECT_FALSE(PanoDef(0).ExportFisheyeCalibration(&error));
}

TEST_F(ExportTest, PapywizardBracketsFollowTheStacks)
{
    f.pano->stacks = {{0, 1, 2}};
    // Makes the first camera a fisheye, which turns the lens type in the file to fisheye and its
    // focal length to the one computed below, 2800 / 115.56 / pi / 1.5, about 5.14.
    f.pano->cameras[0] = f.pano->cameras[2];
    ASSERT_TRUE(f.pano->ExportPapywizard(dir.filePath("p.xml")));
    const QByteArray text = readAll(dir.filePath("p.xml"));
    EXPECT_TRUE(text.contains("nbPicts=\"3\""));
    EXPECT_TRUE(text.contains("<lens type=\"fisheye\">"));
    // 2 x radius / (35 mm scale x f) / coef
    const double focal = 2.0 * 1400.0 / (5000.0 / 43.266615305567875) / M_PI / 1.5;
    EXPECT_TRUE(text.contains(("\t\t\t\t" + gText(focal) + "\n").toUtf8())) << text.toStdString();
    EXPECT_TRUE(text.contains("<pict bracket=\"3\" id=\"3\">"));

    // Without pictures the export still succeeds, with 1 for the coefficient and the focal length
    // and an empty shoot element.
    PanoDef empty(0);
    ASSERT_TRUE(empty.ExportPapywizard(dir.filePath("e.xml")));
    const QByteArray emptyText = readAll(dir.filePath("e.xml"));
    EXPECT_TRUE(emptyText.contains("<sensor coef=\"1\"/>"));
    EXPECT_TRUE(emptyText.contains("<lens type=\"\">\n\t\t\t<focal>\n\t\t\t\t1\n"));
    EXPECT_TRUE(emptyText.endsWith("\t<shoot>\n\t</shoot>\n</papywizard>\n"));
    EXPECT_FALSE(empty.ExportPapywizard(dir.path() + "/absent/e.xml"));
}

TEST_F(ExportTest, ScriptEdgeCases)
{
    PanoDef empty(0);
    ASSERT_TRUE(empty.ExportPTGui(dir.filePath("e.pts")));
    const QByteArray emptyProject = readAll(dir.filePath("e.pts"));
    EXPECT_TRUE(emptyProject.contains("\n#-imgrotate\n"));
    EXPECT_TRUE(emptyProject.endsWith("# optimizer:\nv v b\n"));
    ASSERT_TRUE(empty.ExportPanoTools(dir.filePath("e.pto")));
    EXPECT_TRUE(readAll(dir.filePath("e.pto")).endsWith("# Optimizer Settings Information:\nv v b\n"));

    // Half the sphere wide; a stereographic projection always says 360 x 180.
    f.pano->xnMin = 0.25;
    f.pano->xnMax = 0.75;
    f.pano->ynMin = 0.25;
    ASSERT_TRUE(f.pano->ExportPTGui(dir.filePath("h.pts")));
    const QByteArray half = readAll(dir.filePath("h.pts"));
    EXPECT_TRUE(half.contains("\np w2000 h1000 f2 v180 u20 n\"PSD_mask\"\n"));
    EXPECT_TRUE(half.contains("\n#-vfov 180\n"));
    // The vertical field is taken symmetric about the middle of the sphere, as twice the larger
    // distance of the two edges from 0.5. With 0.25 to 1 that distance is 0.5 and gives 180
    // degrees; with 0.25 to 0.625 it is 0.25 and gives 90, not the 67.5 the crop itself spans.
    f.pano->ynMax = 0.625;
    ASSERT_TRUE(f.pano->ExportPTGui(dir.filePath("h.pts")));
    EXPECT_TRUE(readAll(dir.filePath("h.pts")).contains("\n#-vfov 90\n"));
    // The panorama holds its projection by an owning raw pointer: the old object is deleted here,
    // and release() hands over the new one so that the temporary unique_ptr doesn't destroy it.
    delete f.pano->projectionObject;
    f.pano->projectionObject = ZProjection::make(ZProjection::STEREOGRAPHIC).release();
    ASSERT_TRUE(f.pano->ExportPTGui(dir.filePath("s.pts")));
    const QByteArray stereo = readAll(dir.filePath("s.pts"));
    EXPECT_TRUE(stereo.contains("\np w2000 h1000 f2 v360 u20 n\"PSD_mask\"\n"));
    EXPECT_TRUE(stereo.contains("\n#-vfov 180\n"));

    // A full-frame fisheye, a lens of another kind, an uncounted pair, a path to clean.
    setFisheyeCircle(*f.records[2], 2500.0, 10.25, -4.0);
    setLensModel(*f.records[1], 2);
    // The points stay in links; a count of 0 alone keeps the pair out of the script. Both orders
    // of the pair are set so that they agree.
    f.pano->linkPointCounts.insert(0, 1, 0);
    f.pano->linkPointCounts.insert(1, 0, 0);
    // The assignment destroys the old picture, so the panorama's pointer dangles until the next
    // line renews it.
    f.records[0] = makePicture(dir.path() + "//set 1/./a.jpg", 4000, 3000);
    f.pano->pictures[0] = f.records[0].get();
    ASSERT_TRUE(f.pano->ExportPanoTools(dir.filePath("x.pto")));
    const QByteArray script = readAll(dir.filePath("x.pto"));
    EXPECT_TRUE(script.contains("\"" + folder.toUtf8() + "/a.jpg\"\n")) << script.toStdString();
    // With lens kind 2 the field is written as 50, although f would give 90 for a standard lens.
    EXPECT_TRUE(script.contains("\no f0 y80 r0 p-2.5 v50 a0 b-0.0125 c0 d0 e0 g0 t0\n"));
    EXPECT_TRUE(script.contains("\no f3 y-150 r0.5 p30 v180 a0 b0 c0 d0 e0 g0 t0 S-489.75,4510.25,-1004,3996\n"));
    EXPECT_FALSE(script.contains("c n0 N1"));
    EXPECT_TRUE(script.contains("\nc n1 N2 x3900 y1500 X120 Y1400 t0\n# Control Point No 0:-1\n"));

    EXPECT_FALSE(f.pano->ExportPTGui(dir.path() + "/absent/p.pts"));
    EXPECT_FALSE(f.pano->ExportPanoTools(dir.path() + "/absent/p.pto"));
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/absent"));
}

TEST_F(ExportTest, ScriptsReadBackToTheSamePanorama)
{
    for (const QString& name : {QString("r.pto"), QString("r.pts")}) {
        const QString path = dir.filePath(name);
        if (name.endsWith(".pto"))
            ASSERT_TRUE(f.pano->ExportPanoTools(path, true));
        else
            ASSERT_TRUE(f.pano->ExportPTGui(path));

        // A new reader for each file, so nothing from the first script can make up for something
        // lost in the second.
        PanoToolsReader reader;
        ASSERT_TRUE(reader.Read(path)) << name.toStdString();
        ASSERT_EQ(reader.imageFiles.size(), 3);
        ASSERT_EQ(reader.imageParams.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const ImageDef* picture = f.records[i].get();
            EXPECT_EQ(reader.imageFiles[i].filePath, picture->FilePath());
            EXPECT_EQ(reader.imageFiles[i].width, picture->Width());
            EXPECT_EQ(reader.imageFiles[i].height, picture->Height());

            const PanoToolsImageParams& p = reader.imageParams[i];
            double yaw, pitch, roll;
            yawPitchRollFromRotation(f.pano->cameras[i].rotation, yaw, pitch, roll);
            EXPECT_NEAR(p.y, yaw * 180.0 / M_PI, 1e-4);
            EXPECT_NEAR(p.p, pitch * 180.0 / M_PI, 1e-4);
            EXPECT_NEAR(p.r, roll * 180.0 / M_PI, 1e-4);
            EXPECT_NEAR(p.b, f.pano->cameras[i].k1, 1e-6);
            // The field of view gives the camera's f back.
            const Camera& camera = f.pano->cameras[i];
            if (picture->LensModel() == 1) {
                EXPECT_EQ(p.f, 2);
                // The script has the fisheye's field in degrees and the camera has it in radians.
                EXPECT_NEAR(p.v * M_PI / 180.0, camera.f, 1e-5);
                EXPECT_NEAR(p.circleRadius, 1400.0, 0.5);
                EXPECT_NEAR(p.circleCentreX - picture->Width() / 2.0, 10.25, 0.5);
                EXPECT_NEAR(p.circleCentreY - picture->Height() / 2.0, -4.0, 0.5);
            } else {
                EXPECT_EQ(p.f, 0);
                // Inverts the field of view: v x pi / 360 is half the angle in radians, so 90
                // degrees gives 4000 / (2 x tan 45) = 2000.
                EXPECT_NEAR(picture->Width() / (2.0 * std::tan(p.v * M_PI / 360.0)), camera.f, 0.05);
            }
        }

        ASSERT_EQ(reader.linkedPairs.size(), 2);
        for (const PanoToolsPair* pair : reader.linkedPairs) {
            const PanoLink expected = f.pano->links.valueCopy(pair->first, pair->second);
            ASSERT_EQ(pair->link.pointCount(), expected.pointCount());
            for (int k = 0; k < expected.pointCount(); ++k) {
                for (int row = 0; row < 2; ++row) {
                    // The PanoTools script rounds control points to whole pixels, so one may move
                    // by up to 0.5. Cutting off the fraction would fail here: 3010.51 read back as
                    // 3010 is 0.51 away.
                    EXPECT_NEAR(pair->link.points1.at(row, k), expected.points1.at(row, k), 0.5);
                    EXPECT_NEAR(pair->link.points2.at(row, k), expected.points2.at(row, k), 0.5);
                }
            }
        }
        // The pairs also have to come back in order, lower picture first.
        EXPECT_EQ(reader.linkedPairs[0]->first, 0);
        EXPECT_EQ(reader.linkedPairs[0]->second, 1);
        EXPECT_EQ(reader.linkedPairs[1]->first, 1);
        EXPECT_EQ(reader.linkedPairs[1]->second, 2);
    }
}
