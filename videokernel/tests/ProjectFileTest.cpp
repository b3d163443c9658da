/*
 * Checks that project files are saved, laid out and loaded as expected, and that a failed save
 * leaves the old file alone. The fixture builds a temporary folder with two dummy videos and their
 * pictures, and swaps the video probe for a stub, so no real video is needed. fill then gives a
 * document non-default values, and the tests save it, compare bytes or reload it. The stubs are
 * set through static or free functions and would outlive a test if TearDown did not clear them.
 */
#include "DocumentDigest.h"
#include "ImageDef.h"
#include "PanoVideoDef.h"
#include "VideoKernel.h"
#include "ZRotation.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using PVD = PanoVideoDef;

// A file that can't be opened reads as empty, so a missing golden file shows up as a mismatch, not
// as an error of its own.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

Camera camera(double yaw)
{
    Camera c;
    c.f = 700.0;
    c.cx = 32.0;
    c.cy = 16.0;
    c.rotation = rotationFromYawPitchRoll(yaw, 0.0, 0.0);
    return c;
}

// Videos a.mp4 and b.mp4 (64 x 32 at 30 fps) with their frame pictures a.mp4.jpg and
// b.mp4.jpg in a project folder.
class ProjectFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initVideoKernel(QStringLiteral("1.9.2.400"));
        ASSERT_TRUE(dir.isValid());
        for (const char* name : {"a.mp4", "b.mp4"}) {
            // Empty files are enough, since the stub probe only asks whether the path is a file.
            writeFile(dir.filePath(name), QByteArray());
            QImage frame(64, 32, QImage::Format_RGB888);
            frame.fill(Qt::gray);
            ASSERT_TRUE(frame.save(dir.filePath(name) + ".jpg", "JPG"));
        }
        PVD::setVideoProbe([](const QString& path) {
            VideoFileInfo i;
            if (!QFileInfo(path).isFile())
                return i;
            i.frameRate = 30.0;
            i.width = 64;
            i.height = 32;
            i.frameCount = 300;
            i.duration = 10000;
            return i;
        });
        setInputVideosInspector([](const QStringList&) { return false; });
    }
    // gtest runs this after a failed assertion too, so a failing save test can't leave its device
    // filter behind for the next one.
    void TearDown() override
    {
        PVD::setVideoProbe({});
        setInputVideosInspector({});
        PVD::setSaveDeviceFilter({});
    }

    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }

    // A document in which every member that the file holds differs from its default.
    void fill(PVD& doc)
    {
        QStringList videos{path("a.mp4"), path("b.mp4")};
        ASSERT_EQ(doc.setVideos(videos), 0);
        for (const char* name : {"a.mp4.jpg", "b.mp4.jpg"}) {
            ImageDef* record = nullptr;
            ASSERT_TRUE(ImageDef::fromPath(path(name), record, false));
            doc.panoDef.pictures.append(record);
        }
        doc.panoDef.cameras = {camera(0.0), camera(1.5)};
        doc.panoDef.colors.resize(2);
        doc.panoDef.nCols = 4096;
        doc.panoDef.nRows = 2048;
        doc.panoDef.colorEqMode = 1;

        PVD::VideoEntry& a = doc.videoSet.videos[path("a.mp4")];
        a.dt = -40;
        a.stereoAssignment = 1;
        a.motion.insert(12, ZQuaternion(1.0, 0.0, 0.0, 0.0));
        a.motion.insert(13, ZQuaternion(0.5, 0.5, -0.5, 0.5));
        a.exposure.insert(12, 1.25);
        doc.videoSet.videos[path("b.mp4")].dt = 15;

        doc.position = 1500;
        doc.renderBegin = 100;
        doc.renderEnd = 9000;
        doc.selectionBegin = 1000;
        doc.selectionEnd = 2000;
        doc.rangeStitching = true;
        doc.nbSamplesRangeStitching = 7;
        doc.colorInterval = 2500;
        doc.lens.model = 2;
        doc.lens.focal = 8.5f;
        doc.lens.k1 = 0.00001f;
        doc.lens.k2 = -0.25f;
        // One third has no finite decimal form and 0.00001 invites an exponent, so the golden
        // comparison also pins how such floats are written.
        doc.lens.k3 = 1.0f / 3.0f;

        PVD::Transition later;
        later.start = 3000;
        later.end = 4000;
        later.type = 3;
        // Puts a second entry into the transition lists; the lines below take index 1 for it and
        // index 0 for the one already there.
        for (int type = 0; type <= 5; ++type)
            doc.addTransition(type, later);
        doc.cameraTransitions[0].setFromCameras(doc.panoDef.cameras);
        doc.cameraTransitions[1].setFromCameras({camera(0.1), camera(1.7)});
        doc.horizonTransitions[1].R = rotationFromYawPitchRoll(0.0, 0.2, 0.1);
        doc.orientationTransitions[1].R = rotationFromYawPitchRoll(0.3, 0.0, 0.0);
        doc.colorTransitions[0].transitions.first().colors.resize(2);
        doc.colorTransitions[0].eqmode = 1;
        PVD::ColorSubTransition k1, k2;
        k1.start = 3000;
        k1.end = 3500;
        k1.colors.resize(2);
        k2.start = 3500;
        k2.end = 4000;
        k2.colors.resize(2);
        // Runs after addTransition and sets the same span again, 3000 to 4000, but clears
        // editable, which the reload test checks.
        doc.colorTransitions[1].setTransitions({k1, k2});
        doc.colorTransitions[1].colorDtScaler = 1.5f;
        doc.maskTransitions[1].maskPoints = {MaskPoint{1, 10.5, 20.25, 1}};
        doc.cropTransitions[1].projectionType = 2;
        doc.cropTransitions[1].xnMin = 0.125;
        doc.cropTransitions[1].xnMax = 0.75;

        doc.outputFile = path("out/movie.mp4");
        doc.outputFrameNumbering = true;
        doc.outputType = 1;
        doc.videoSet.audio = 1;
        doc.stereoRenderMode = 3;
        doc.enableStereoMode = true;
        doc.stereoInterocularNormalized = 0.5;
        doc.stereoConvergenceDegree = 2.5;
        doc.directorsCutEnabled = true;
        doc.directorsCutSizeRatio = 16.0 / 9.0;
        doc.outputRules.presets = {3, 7};
        doc.outputRules.quality = 2;
        doc.outputRules.framerate = 29.97f;
        doc.sigma = 12.5;
        doc.resync = true;
        doc.deltaRotation_robust.insert(5, ZQuaternion(0.0, 1.0, 0.0, 0.0));
        doc.rigNotStabilizedPart = {ZQuaternion(1.0, 0.0, 0.0, 0.0)};
        doc.rigStabilisationRotation = {ZQuaternion(0.0, 0.0, 0.0, 1.0), ZQuaternion(1.0, 0.0, 0.0, 0.0)};
        doc.rmsCurve.insert(30, PVD::RmsCurvePoint{0.75f, 1.0f});
        doc.rmsCurve.insert(31, PVD::RmsCurvePoint{0.5f, -1.0f});
        doc.rmsMatchesCache.links = {{0, 1}};
        // Set by hand so that the tests can tell a save that clears the flag from one that leaves
        // it.
        doc.modified = true;
    }

    QTemporaryDir dir;
};

} // namespace

// Compares bytes twice, because either check alone would miss something: the golden file catches a
// changed format, and the second save catches a saved member that loading loses or alters, without
// naming each one here.
TEST_F(ProjectFile, GoldenFileRoundTripsByteForByte)
{
    PVD doc;
    fill(doc);
    const QString file = path("project.vvpj");
    ASSERT_TRUE(doc.saveProject(file));
    EXPECT_FALSE(doc.modified);
    // The temporary folder has another name on each run, so the bytes can match a stored file only
    // with paths relative to the project.
    EXPECT_EQ(doc.panoDef.useRelativePath, 1);
    const QByteArray saved = readAll(file);
    const QString golden = QStringLiteral(ZEVRA_TEST_DATA "/golden.vvpj");
    // With the variable set the golden file is replaced first, so the comparison below then checks
    // the save against itself.
    if (qEnvironmentVariableIsSet("ZEVRA_WRITE_GOLDEN"))
        writeFile(golden, saved);
    EXPECT_EQ(saved.toStdString(), readAll(golden).toStdString());

    PVD loaded;
    ASSERT_EQ(loaded.loadProject(file), 1) << loaded.lastLoadError.toStdString();
    EXPECT_FALSE(loaded.modified);
    EXPECT_EQ(loaded.outputRules.presets, (QVector<int>{3, 7}));
    EXPECT_EQ(loaded.videoSet.videos.first().motion.value(13), ZQuaternion(0.5, 0.5, -0.5, 0.5));
    EXPECT_EQ(loaded.rmsCurve.value(31).reference, -1.0f);
    EXPECT_FALSE(loaded.colorTransitions[1].editable);
    EXPECT_EQ(loaded.colorTransitions[1].transitions.size(), 2);
    // Same folder as the first file, so relative paths come out alike.
    const QString again = path("again.vvpj");
    ASSERT_TRUE(loaded.saveProject(again));
    EXPECT_EQ(readAll(again).toStdString(), saved.toStdString());
}

TEST_F(ProjectFile, BlocksAreBigEndianDoublesWithTheQuaternionLast)
{
    PVD doc;
    QStringList videos{path("a.mp4")};
    ASSERT_EQ(doc.setVideos(videos), 0);
    doc.videoSet.videos.first().motion.insert(12, ZQuaternion(1.0, 0.0, 0.0, 0.0));
    doc.rmsCurve.insert(7, PVD::RmsCurvePoint{0.5f, 2.0f});
    QBuffer buffer;
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(doc.writeProject(buffer, QDir(dir.path())));
    const QString text = QString::fromUtf8(buffer.data());

    // Finds the first attribute of that name in the text and decodes its base64 value; the 2 skips
    // the equals sign and the opening quote. A missing name is only recorded, as ASSERT macros
    // need a function returning void.
    const auto block = [&text](const QString& name) {
        const int at = text.indexOf(name + QStringLiteral("=\""));
        EXPECT_GE(at, 0) << name.toStdString();
        const int begin = at + name.size() + 2;
        return QByteArray::fromBase64(text.mid(begin, text.indexOf(QLatin1Char('"'), begin) - begin).toLatin1());
    };
    const QByteArray motion = block(QStringLiteral("motion"));
    // One entry: 8 bytes of frame number and 4 x 8 bytes of doubles.
    ASSERT_EQ(motion.size(), 40);
    QDataStream m(motion);
    qint64 frame = 0;
    double q[4];
    m >> frame >> q[0] >> q[1] >> q[2] >> q[3];
    EXPECT_EQ(frame, 12);
    EXPECT_EQ(q[0], 0.0);
    EXPECT_EQ(q[2], 0.0);
    // The first constructor argument, 1.0, comes back as the last of the four.
    EXPECT_EQ(q[3], 1.0);
    // Looks at the raw bytes, so the byte order is checked without relying on QDataStream: 12 is
    // 0x0c in the last of 8 bytes.
    EXPECT_EQ(motion.left(8), QByteArray::fromHex("000000000000000c"));
    EXPECT_EQ(block(QStringLiteral("curve")).size(), 20);
    EXPECT_TRUE(text.contains(QStringLiteral("<mergedMotions deltaRotation_robust=\"\" rigNotStabilizedPart=\"\" rigStabilisationRotation=\"\"/>")));
    EXPECT_TRUE(text.contains(QStringLiteral("<video file=\"a.mp4\" dt=\"0\" stereoAssignment=\"0\"/>")));
    EXPECT_FALSE(text.contains(QStringLiteral("<output file=")));
}

TEST_F(ProjectFile, AFailingWriteKeepsTheOldFileAndTheModifiedFlag)
{
    // Writes fail after the first 100 bytes.
    class FailingDevice : public QIODevice
    {
    public:
        explicit FailingDevice(QIODevice& target) : target(target) { open(QIODevice::WriteOnly); }
        qint64 readData(char*, qint64) override { return -1; }
        qint64 writeData(const char* data, qint64 size) override
        {
            // A chunk that would cross the limit is refused whole and not counted: after 90 bytes
            // a chunk of 20 fails, yet one of 10 would still pass.
            if (written + size > 100)
                return -1;
            written += size;
            return target.write(data, size);
        }
        QIODevice& target;
        qint64 written = 0;
    };
    const QString file = path("project.vvpj");
    writeFile(file, "old contents");
    PVD doc;
    fill(doc);
    PVD::setSaveDeviceFilter([](QIODevice& f) { return std::unique_ptr<QIODevice>(new FailingDevice(f)); });
    EXPECT_FALSE(doc.saveProject(file));
    EXPECT_TRUE(doc.modified);
    EXPECT_EQ(readAll(file), QByteArray("old contents"));
    // Exactly one name may remain, so a leftover partial file with project in its name fails the
    // test.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).filter(QStringLiteral("project")), QStringList{"project.vvpj"});

    // Without the filter, this second failure comes from the missing folder alone.
    PVD::setSaveDeviceFilter({});
    EXPECT_FALSE(doc.saveProject(path("missing/folder/project.vvpj")));
    EXPECT_TRUE(doc.modified);
}
