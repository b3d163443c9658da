/*
 * Saves video projects and reads them back, comparing files byte for byte and documents by their
 * digest, and feeds the reader older, damaged and relocated projects to check its result code and
 * message. ProjectFile provides a folder with two tiny videos and a document filled with
 * non-default values; ProjectReader adds helpers that take the saved text, let a test edit it and
 * load the result from the same folder. In the result codes 1 and 2 mean a loaded project, 2 one
 * whose old motions were dropped, while 0, 3 and 4 are refusals. Failed saves must leave the
 * previous file and the modified flag alone. Several tests swap static hooks or globals, which
 * have to be reset before the next test.
 */
#include "videokernel/tests/project/SmallVideoProbe.h"
#include "ZVideo/tests/FfmpegClips.h"
#include "decode/ChapteredFileName.h"
#include "project/CompanionFiles.h"
#include "videokernel/tests/project/DocumentDigest.h"
#include "records/ImageDef.h"
#include "project/PanoVideoDef.h"
#include "VideoKernel.h"
#include "ZRotation.h"
#include "ZVersion.h"
#include "SmallVolume.h"
#include "UnicodeText.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <memory>
#include <random>

#include <unistd.h>

namespace {

using PVD = PanoVideoDef;

// A file that cannot be opened reads as empty, the same as an empty file. Tests for which that
// matters check for content first.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The file is closed when the function returns, so its bytes are on hand for the next reader. A
// failed open ends this helper only; the calling test goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The centre (32, 16) is the middle of the 64 x 32 pictures, and the yaw is the one thing that
// varies between cameras.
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
    // The version given here is written into each saved project's root element, and later tests
    // replace that exact text. The videos are empty because the probe is stubbed, while the frame
    // pictures are real JPEG files since their records are read from disk.
    void SetUp() override
    {
        initVideoKernel(QStringLiteral("Velmora Video 1.9"), QStringLiteral("1.9.2.400"));
        ASSERT_TRUE(dir.isValid());
        for (const char* name : {"a.mp4", "b.mp4"}) {
            writeFile(dir.filePath(name), QByteArray());
            QImage frame(64, 32, QImage::Format_RGB888);
            frame.fill(Qt::gray);
            ASSERT_TRUE(frame.save(dir.filePath(name) + ".jpg", "JPG"));
        }
        PVD::setVideoProbe([](const QString& path) { return smallVideoInfo(path); });
        PVD::setRigInfoReader({});
    }
    // These hooks are static and outlast the fixture, so each goes back to its default before the
    // kernel is stopped.
    void TearDown() override
    {
        PVD::setVideoProbe({});
        PVD::setRigInfoReader({});
        PVD::setSaveDeviceFilter({});
        stopVideoKernel();
    }

    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }

    // A document in which every member that the file holds differs from its default.
    void fill(PVD& doc)
    {
        // Videos come first: the entries for a.mp4 and b.mp4 that are edited further down exist
        // only once setVideos has run.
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
        // Frame 13 has four non-zero parts and one negative sign, so swapped components or a lost
        // sign would show after a round trip.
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
        // The smallest value, a negative one and one third, which has no finite decimal form, have
        // to be written so that reading and saving again gives the same text.
        doc.lens.k1 = 0.00001f;
        doc.lens.k2 = -0.25f;
        doc.lens.k3 = 1.0f / 3.0f;

        // Adding one transition per list gives each an entry 1 behind its initial entry 0; the
        // assignments that follow rely on that index.
        PVD::Transition later;
        later.start = 3000;
        later.end = 4000;
        later.type = 3;
        for (int type = 0; type <= 5; ++type)
            doc.addTransition(type, later);
        doc.cameraTransitions[0].setFromCameras(doc.panoDef.cameras);
        // setFromCameras keeps the cameras relative to the first: yaws 0.1 and 1.7 end up in the
        // file as 0 and 1.6, which the reader tests search for.
        doc.cameraTransitions[1].setFromCameras({camera(0.1), camera(1.7)});
        doc.horizonTransitions[1].R = rotationFromYawPitchRoll(0.0, 0.2, 0.1);
        doc.orientationTransitions[1].R = rotationFromYawPitchRoll(0.3, 0.0, 0.0);
        doc.colorTransitions[0].transitions.first().colors.resize(2);
        doc.colorTransitions[0].eqmode = 1;
        // The two parts meet at 3500 and together fill the transition's span from 3000 to 4000.
        // After a load such a split transition is no longer editable.
        PVD::ColorSubTransition k1, k2;
        k1.start = 3000;
        k1.end = 3500;
        k1.colors.resize(2);
        k2.start = 3500;
        k2.end = 4000;
        k2.colors.resize(2);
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
        // Set last, so that a test can see a successful save clear the flag and a failed one leave
        // it.
        doc.modified = true;
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(ProjectFile, GoldenFileRoundTripsByteForByte)
{
    PVD doc;
    fill(doc);
    const QString file = path("project.vvpj");
    // Saving switches the document to relative paths, so the written names do not depend on the
    // temporary folder and can be compared with a stored file.
    ASSERT_TRUE(doc.saveProject(file));
    EXPECT_FALSE(doc.modified);
    EXPECT_EQ(doc.panoDef.useRelativePath, 1);
    const QByteArray saved = readAll(file);
    const QString golden = QStringLiteral(ZEVRA_TEST_DATA "/golden.vvpj");
    // With the variable set the reference file is rewritten from this run first, and the
    // comparison below then passes by construction.
    if (qEnvironmentVariableIsSet("ZEVRA_WRITE_GOLDEN"))
        writeFile(golden, saved);
    EXPECT_EQ(saved.toStdString(), readAll(golden).toStdString());

    // Comparing files alone would miss a value lost in both saves, so a few loaded members are
    // checked directly too.
    PVD loaded;
    ASSERT_EQ(loaded.loadProject(file), 1) << loaded.lastLoadError.toStdString();
    EXPECT_FALSE(loaded.modified);
    EXPECT_EQ(loaded.outputRules.presets, (QVector<int>{3, 7}));
    EXPECT_EQ(loaded.videoSet.videos.first().motion.value(13), ZQuaternion(0.5, 0.5, -0.5, 0.5));
    EXPECT_EQ(loaded.rmsCurve.value(31).reference, -1.0f);
    EXPECT_FALSE(loaded.colorTransitions[1].editable);
    EXPECT_EQ(loaded.colorTransitions[1].transitions.size(), 2);
    // Saved into the same folder, because relative names would differ from another one.
    const QString again = path("again.vvpj");
    ASSERT_TRUE(loaded.saveProject(again));
    EXPECT_EQ(readAll(again).toStdString(), saved.toStdString());
}

// A motion record is an 8-byte frame number and four 8-byte doubles, 40 bytes in all; a curve
// record is a 4-byte frame number and two doubles, 20 bytes. ZQuaternion takes its scalar first
// but the file stores it last, so the identity is written as 0, 0, 0, 1.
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

    // Finds the first attribute of that name, skips the name and the two characters of =" to reach
    // the value, and decodes the Base64 text up to the closing quote.
    const auto block = [&text](const QString& name) {
        const int at = text.indexOf(name + QStringLiteral("=\""));
        EXPECT_GE(at, 0) << name.toStdString();
        const int begin = at + name.size() + 2;
        return QByteArray::fromBase64(text.mid(begin, text.indexOf(QLatin1Char('"'), begin) - begin).toLatin1());
    };
    const QByteArray motion = block(QStringLiteral("motion"));
    ASSERT_EQ(motion.size(), 40);
    // QDataStream reads big-endian doubles by default, which is the layout expected here. The hex
    // comparison further down checks the byte order without it: 12 is 0c in the last of eight
    // bytes.
    QDataStream m(motion);
    qint64 frame = 0;
    double q[4];
    m >> frame >> q[0] >> q[1] >> q[2] >> q[3];
    EXPECT_EQ(frame, 12);
    EXPECT_EQ(q[0], 0.0);
    EXPECT_EQ(q[2], 0.0);
    EXPECT_EQ(q[3], 1.0);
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
        // Opens itself on construction, so the save gets a device that is ready for writing.
        explicit FailingDevice(QIODevice& target) : target(target) { open(QIODevice::WriteOnly); }
        qint64 readData(char*, qint64) override { return -1; }
        qint64 writeData(const char* data, qint64 size) override
        {
            // A chunk that would pass the limit is refused whole and not counted: after 60 bytes a
            // chunk of 50 fails, because 110 is over 100, and the count stays at 60.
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
    // Just the old project may remain under that name: a partly written temporary file beside it
    // would appear in this list.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).filter(QStringLiteral("project")), QStringList{"project.vvpj"});

    // With the filter gone the second failure has another cause: the target folder does not exist.
    // The modified flag must survive that as well.
    PVD::setSaveDeviceFilter({});
    EXPECT_FALSE(doc.saveProject(path("missing/folder/project.vvpj")));
    EXPECT_TRUE(doc.modified);
}

TEST_F(ProjectFile, TransitionsWithoutCamerasOrColoursReadBack)
{
    PVD doc;
    fill(doc);
    // An empty cameras or colors element is refused with code 4, as FailuresGiveTheirCodes shows,
    // so an empty list must not be saved as an empty element or the project could not be opened
    // again.
    doc.cameraTransitions[0].cameras.clear();
    doc.colorTransitions[0].transitions.first().colors.clear();
    const QString file = path("project.vvpj");
    ASSERT_TRUE(doc.saveProject(file));
    PVD loaded;
    ASSERT_EQ(loaded.loadProject(file), 1) << loaded.lastLoadError.toStdString();
    EXPECT_TRUE(loaded.cameraTransitions[0].cameras.isEmpty());
    EXPECT_EQ(loaded.cameraTransitions[1].cameras.size(), 2);
    EXPECT_TRUE(loaded.colorTransitions[0].transitions.first().colors.isEmpty());
    const QString again = path("again.vvpj");
    ASSERT_TRUE(loaded.saveProject(again));
    EXPECT_EQ(readAll(again).toStdString(), readAll(file).toStdString());
}

TEST_F(ProjectFile, ANameXmlCannotCarryFailsTheSaveAndKeepsTheOldFile)
{
    const QString file = path("project.vvpj");
    for (const QString& name : {QStringLiteral("a") + QChar(0) + QStringLiteral(".jpg"), QStringLiteral("a\x01.jpg")}) {
        // Each name starts from a fresh document and a good save, so there is a valid old file
        // that the refused saves must leave as it is.
        PVD doc;
        fill(doc);
        ASSERT_TRUE(doc.saveProject(file));
        const QByteArray before = readAll(file);
        // A picture of the panorama, and the output file (a text of the video project's own).
        doc.panoDef.pictures[0]->filePath = path("x") + name;
        // The good save cleared the flag, so it is set again to show that the refusal does not
        // clear it.
        doc.modified = true;
        EXPECT_FALSE(doc.saveProject(file));
        EXPECT_TRUE(doc.lastSaveError.contains(QLatin1String("XML cannot carry"))) << doc.lastSaveError.toStdString();
        EXPECT_TRUE(doc.modified);
        EXPECT_EQ(readAll(file), before);
        // The picture gets its valid name back so that the next refusal can come from the output
        // file alone.
        doc.panoDef.pictures[0]->filePath = path("a.mp4.jpg");
        doc.outputFile = path("out/") + name;
        EXPECT_FALSE(doc.saveProject(file));
        EXPECT_TRUE(doc.lastSaveError.contains(QLatin1String("XML cannot carry"))) << doc.lastSaveError.toStdString();
        EXPECT_EQ(readAll(file), before);
    }
}

// A project saved as UTF-8 with or without its byte-order mark, or as UTF-16 or UTF-32 with their
// marks in either byte order (as editors save "Unicode" text), or without a mark, loads as the
// same project, and its companion files' reader reads the same videos from it. The encodings
// are written here from the saved text's code points, not by the reader's decoder.
TEST_F(ProjectFile, AProjectInUtf16OrUtf32LoadsAsItsUtf8Copy)
{
    PVD doc;
    fill(doc);
    // The name mixes a Latin letter with a diaeresis, East Asian characters and one beyond U+FFFF,
    // which takes a surrogate pair in UTF-16, so a decoder that mishandles any of these changes
    // the output file's name.
    doc.outputFile = path("out/Zürich 東京 \U0001F600.mp4");
    const QString file = path("project.vvpj");
    ASSERT_TRUE(doc.saveProject(file));
    const QByteArray utf8 = readAll(file);
    ASSERT_TRUE(utf8.startsWith("<?xml"));
    PVD reference;
    ASSERT_EQ(reference.loadProject(file), 1) << reference.lastLoadError.toStdString();

    const QString text = QString::fromUtf8(utf8);
    // The bytes come with their byte-order mark in front; the cases without a mark cut off its two
    // bytes.
    const auto units = [&text](int width, bool little) { return ztest::unicodeBytes(text, width, little); };
    const struct
    {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"UTF-8", utf8},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + utf8},
        {"UTF-16 LE", units(2, true)},
        {"UTF-16 BE", units(2, false)},
        {"UTF-32 LE", units(4, true)},
        {"UTF-32 BE", units(4, false)},
        {"UTF-16 LE without its mark", units(2, true).mid(2)},
        {"UTF-16 BE without its mark", units(2, false).mid(2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(file, c.bytes);
        PVD loaded;
        ASSERT_EQ(loaded.loadProject(file), 1) << loaded.lastLoadError.toStdString();
        // The digest compares the documents as a whole; the output file is compared once more by
        // itself because it carries the characters that are hard to decode.
        EXPECT_EQ(digest::of(loaded), digest::of(reference));
        EXPECT_EQ(loaded.getOutputFile().toStdString(), reference.getOutputFile().toStdString());
        // The companion files' reader names the video that is gone.
        ASSERT_TRUE(QFile::rename(path("b.mp4"), path("b.away")));
        QStringList missing;
        // With b.mp4 moved away the reader must name exactly that video. An empty answer could
        // otherwise also mean that it had not understood the encoding. The file is moved back
        // before the next case loads.
        missingProjectVideos(file, missing);
        EXPECT_EQ(missing, QStringList{path("b.mp4")});
        ASSERT_TRUE(QFile::rename(path("b.away"), path("b.mp4")));
    }
}

// A file that is no project at all (a video, a text) is named as not a project; a project damaged
// by a character XML cannot carry, or nested too deep, is refused with what is wrong in it.
TEST_F(ProjectFile, ReadersRefuseWhatXmlCannotCarryAndDeepNestingAndFilesThatAreNoProject)
{
    PVD doc;
    fill(doc);
    const QString file = path("project.vvpj");
    ASSERT_TRUE(doc.saveProject(file));
    const QByteArray saved = readAll(file);
    ASSERT_TRUE(saved.contains("movie.mp4"));
    // A real clip made with ffmpeg, because the fixture's own videos are empty files.
    ASSERT_TRUE(zclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc=s=64x32:r=30", "-frames:v", "5", "-pix_fmt", "yuv420p",
                                   "-c:v", "libx264", path("clip.mp4")}));
    const QByteArray video = readAll(path("clip.mp4"));
    ASSERT_FALSE(video.isEmpty());
    const QString notAProject =
        QStringLiteral("The file '%1' is not a project: a project is a .vvpj file of XML text").arg(file);
    const int levels = 50000;
    // Each entry pairs a damaged text with a part of the message it must cause. The raw NUL is
    // passed with its length, 5 + 1 + 4 = 10 bytes, since a plain C string would end at the NUL.
    const struct
    {
        const char* what;
        QByteArray text;
        QString error;
    } cases[] = {
        {"reference to NUL", QByteArray(saved).replace("movie.mp4", "movie&#0;.mp4"), "U+0000"},
        {"reference to U+0001", QByteArray(saved).replace("movie.mp4", "movie&#1;.mp4"), "U+0001"},
        {"reference to a surrogate", QByteArray(saved).replace("movie.mp4", "movie&#xD800;.mp4"), "U+D800"},
        {"raw NUL", QByteArray(saved).replace("movie.mp4", QByteArray("movie\0.mp4", 10)), "U+0000"},
        {"raw NUL in front", QByteArray(1, '\0') + saved,
         "The document holds a character that XML cannot carry (U+0000) on line 1."},
        {"nested 50,000 deep", QByteArray(saved).replace("<videos>", QByteArray("<a>").repeated(levels) + QByteArray("</a>").repeated(levels) + "<videos>"), "nested deeper than"},
        {"a video", video, notAProject},
        {"a text", "not a project, a note\n", notAProject},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Makes sure that the replacement found its place; an unchanged project would load and
        // test nothing.
        ASSERT_NE(c.text, saved);
        writeFile(file, c.text);
        PVD loaded;
        EXPECT_EQ(loaded.loadProject(file), 0);
        EXPECT_TRUE(loaded.lastLoadError.contains(c.error)) << loaded.lastLoadError.toStdString();
        // The companion files' reader takes nothing from such a file either (and does not crash).
        QStringList missing{QStringLiteral("x")};
        // The list goes in holding an entry, so the check also shows that the reader clears what
        // was there before.
        missingProjectVideos(file, missing);
        EXPECT_TRUE(missing.isEmpty());
    }
}

// Damaged copies of a saved project from a fixed seed: byte flips, inserted markup and numbers,
// cuts and repeated blocks. A damaged project loads or is refused with its code, never crashes
// (this test also runs under the sanitizers), and whatever loaded saves into a file that loads.
TEST_F(ProjectFile, DamagedProjectsLoadOrAreRefused)
{
    PVD doc;
    fill(doc);
    const QString seedFile = path("seed.vvpj");
    ASSERT_TRUE(doc.saveProject(seedFile));
    const QByteArray seed = readAll(seedFile);
    // Fragments inserted at random places: broken markup, forbidden character references, extreme
    // numbers, wrong counts and blocks too short for a record.
    static const char* pieces[] = {"<", ">", "\"", "&", "&#0;", "&#x1;", "<camera/>", "<color/>", "</cameras>",
                                   "<transition start=\"-9223372036854775808\" end=\"9223372036854775807\"/>",
                                   "<link a=\"-1\" b=\"99\"/>", "<frame index=\"2147483647\"/>", "motion=\"AAAA\"",
                                   "curve=\"////\"", "nan", "1e308", "-2147483648", " type=\"65535\"", "<a><a><a>"};
    // The engine's sequence is fixed by the C++ standard and is reduced with plain remainders, so
    // a failing round can be repeated from its number.
    std::mt19937 random(20261219u);
    // Works on its own copy of the bytes, so the damage does not pile up from one round to the
    // next.
    const auto mutate = [&](QByteArray bytes) {
        const int edits = 1 + int(random() % 4);
        // A cut at position 0 empties the text. The loop then stops, since the remainder by the
        // size below would divide by zero.
        for (int e = 0; e < edits && !bytes.isEmpty(); ++e) {
            const int at = int(random() % uint(bytes.size()));
            switch (random() % 5) {
            case 0:
                bytes[at] = char(random() % 256);
                break;
            case 1:
                bytes.insert(at, pieces[random() % (sizeof(pieces) / sizeof(pieces[0]))]);
                break;
            case 2:
                bytes.truncate(at);
                break;
            case 3:
                bytes.remove(at, int(random() % 64));
                break;
            default:
                // Inserts a copy of up to 255 of the following bytes at the same place, which
                // repeats elements and attributes.
                bytes.insert(at, bytes.mid(at, int(random() % 256)));
                break;
            }
        }
        return bytes;
    };
    const QString target = path("fuzz.vvpj"), again = path("again.vvpj");
    int loaded = 0, refused = 0;
    for (int round = 0; round < 300; ++round) {
        writeFile(target, mutate(seed));
        QStringList missing;
        // The result is not looked at: this reader only has to get through the damaged file.
        missingProjectFiles(target, missing);
        PVD read;
        const int result = read.loadProject(target);
        if (result == 1 || result == 2) {
            ++loaded;
            // A project that was accepted must not hold anything the writer refuses or the reader
            // rejects, so it is saved and loaded once more.
            ASSERT_TRUE(read.saveProject(again)) << "round " << round << ": " << read.lastSaveError.toStdString();
            PVD back;
            const int reread = back.loadProject(again);
            ASSERT_TRUE(reread == 1 || reread == 2) << "round " << round << ": " << reread << " "
                                                   << back.lastLoadError.toStdString();
        } else {
            ++refused;
        }
    }
    // The damage is varied enough to reach both outcomes.
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused, 0);
}

TEST_F(ProjectFile, AFullDiskKeepsTheOldFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small volume needs root";
    // The volume is small enough to be filled on purpose. The first save is made while there is
    // room and gives the old file that the second one must not harm.
    ztest::SmallVolume volume("128k");
    ASSERT_TRUE(volume.mounted()) << volume.error();
    PVD doc;
    fill(doc);
    const QString file = volume.path() + QStringLiteral("/project.vvpj");
    ASSERT_TRUE(doc.saveProject(file));
    const QByteArray before = readAll(file);
    ASSERT_FALSE(before.isEmpty());
    volume.fill();
    doc.modified = true;
    EXPECT_FALSE(doc.saveProject(file));
    EXPECT_TRUE(doc.modified);
    EXPECT_EQ(readAll(file), before);
    // Hidden and system files are listed too, so a temporary file left by the failed save would be
    // seen whatever its name.
    EXPECT_EQ(QDir(volume.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              (QStringList{QStringLiteral("filler"), QStringLiteral("project.vvpj")}));
}

namespace {

// Saved projects edited into the older forms and the damaged ones.
class ProjectReader : public ProjectFile
{
protected:
    // Saves under a fixed name and returns the text for editing. As a successful save it also
    // clears the document's modified flag.
    QString saved(PVD& doc)
    {
        EXPECT_TRUE(doc.saveProject(path("project.vvpj")));
        return QString::fromUtf8(readAll(path("project.vvpj")));
    }
    // The edited text is saved next to the videos, so its relative names still resolve. The relink
    // map leads from an old path to its new one.
    int load(const QString& text, PVD& doc, const QMap<QString, QString>& relink = {})
    {
        writeFile(path("edited.vvpj"), text.toUtf8());
        return doc.loadProject(path("edited.vvpj"), relink);
    }
    // The probe of the fixture, which also takes a recording whose chapter files all exist.
    static void probeChapters()
    {
        // With a chapter missing, the answer is an empty VideoFileInfo without a frame rate.
        // Otherwise 300 frames at 30 fps give the 10000 ms, however many chapters there are.
        PVD::setVideoProbe([](const QString& path) {
            VideoFileInfo i;
            const QStringList files = isChapteredFileName(path) ? splitChapteredFileName(path) : QStringList{path};
            for (const QString& file : files)
                if (!QFileInfo(file).isFile())
                    return i;
            i.frameRate = 30.0;
            i.width = 64;
            i.height = 32;
            i.frameCount = 300;
            i.duration = 10000;
            return i;
        });
    }
    // The match is greedy and crosses lines: it runs from the first opening tag to the last
    // closing one. That is right for an element that occurs once; with two, the text between them
    // would go as well.
    static QString without(QString text, const QString& element)
    {
        const QRegularExpression re(QStringLiteral("\\s*<%1>.*</%1>").arg(element),
                                    QRegularExpression::DotMatchesEverythingOption);
        return text.remove(re);
    }
};

} // namespace

TEST_F(ProjectReader, FailuresGiveTheirCodes)
{
    PVD doc;
    fill(doc);
    const QString text = saved(doc);
    // Matches the written text down to its indentation, so a change in the writer's layout has to
    // be followed here.
    const QString twoCameras =
        QStringLiteral("<cameras>\n                <camera model=\"0\" yaw=\"0\"");

    struct Case {
        const char* name;
        QString text;
        int expected;
    };
    // Code 0 stands for a file that cannot be used, 3 for a picture without a record and 4 for a
    // count of cameras or colours that differs from the pictures. Leaving the cameras element out
    // altogether is allowed and gives 1. The yaw 1.6 is the second camera of the later transition,
    // 1.7 - 0.1 after fill made it relative.
    const Case cases[] = {
        {"not XML", QStringLiteral("hello"), 0},
        {"truncated", text.left(text.size() / 2), 0},
        {"rate mismatch", QString(text).replace(QStringLiteral("file=\"b.mp4\" dt"), QStringLiteral("file=\"c.mp4\" dt")), 0},
        {"picture without record", QString(text).replace(QStringLiteral("filename=\"b.mp4.jpg\""), QStringLiteral("filename=\"nowhere.jpg\"")), 3},
        {"camera too many", QString(text).replace(twoCameras, QStringLiteral("<cameras>\n<camera/><camera/>\n                <camera model=\"0\" yaw=\"0\"")), 4},
        {"camera too few", QString(text).replace(QRegularExpression(QStringLiteral("<camera model=\"0\" yaw=\"1.6\"[^>]*/>")), QString()), 4},
        {"empty cameras", QString(text).replace(QRegularExpression(QStringLiteral("<cameras>\\s*<camera[^>]*/>\\s*<camera[^>]*/>\\s*</cameras>")), QStringLiteral("<cameras/>")), 4},
        {"colour too many", QString(text).replace(QStringLiteral("<colors>"), QStringLiteral("<colors><color/>")), 4},
        {"empty colours", QString(text).replace(QRegularExpression(QStringLiteral("<colors>\\s*<color[^>]*/>\\s*<color[^>]*/>\\s*</colors>")), QStringLiteral("<colors/>")), 4},
        {"no cameras element", QString(text).replace(QRegularExpression(QStringLiteral("<cameras>\\s*<camera[^>]*/>\\s*<camera[^>]*/>\\s*</cameras>")), QString()), 1},
    };
    QFile c(path("c.mp4"));
    ASSERT_TRUE(c.open(QIODevice::WriteOnly));
    c.close();
    PVD::setVideoProbe([](const QString& p) {
        VideoFileInfo i;
        // c.mp4 alone runs at 25 fps, so putting it in place of b.mp4 gives a project with two
        // different rates.
        i.frameRate = p.endsWith(QLatin1String("c.mp4")) ? 25.0 : 30.0;
        i.width = 64;
        i.height = 32;
        i.frameCount = 300;
        i.duration = 10000;
        return i;
    });
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Fails when a pattern no longer occurs in the saved text, which would otherwise leave the
        // case without its damage.
        ASSERT_NE(k.text, text);
        PVD loaded;
        EXPECT_EQ(load(k.text, loaded), k.expected);
    }

    // An output type outside the table is a damaged file, refused before the document changes.
    const QRegularExpression outputType(QStringLiteral("(<output[^>]* type=\")\\d+\""));
    ASSERT_TRUE(text.contains(outputType));
    for (const char* type : {"7", "-1"}) {
        SCOPED_TRACE(type);
        PVD damaged;
        // The expression has one group, so in the replacement \17 means group 1 followed by the
        // digit 7: the attribute is kept up to its opening quote and gets a new number.
        EXPECT_EQ(load(QString(text).replace(outputType, QStringLiteral("\\1%1\"").arg(QLatin1String(type))), damaged), 0);
        EXPECT_EQ(damaged.lastLoadError, QStringLiteral("Unknown output type (%1)").arg(QLatin1String(type)));
        EXPECT_TRUE(damaged.videoSet.videos.isEmpty());
        EXPECT_TRUE(damaged.panoDef.pictures.isEmpty());
        EXPECT_TRUE(damaged.outputFile.isEmpty());
    }

    PVD missing;
    EXPECT_EQ(missing.loadProject(path("missing.vvpj")), 0);
    PVD truncated;
    // The first 200 characters end in the middle of the document; the message has to give the
    // place as a line and a column.
    EXPECT_EQ(load(text.left(200), truncated), 0);
    EXPECT_TRUE(truncated.lastLoadError.contains(QStringLiteral("line"))) << truncated.lastLoadError.toStdString();
    EXPECT_TRUE(truncated.lastLoadError.contains(QStringLiteral("column")));

    // A photograph that comes from no video.
    QImage photo(8, 8, QImage::Format_RGB888);
    photo.fill(Qt::white);
    ASSERT_TRUE(photo.save(path("photo.jpg"), "JPG"));
    PVD photos;
    // Both pictures are turned into the photograph. A photograph beside a frame picture is
    // accepted, but here no picture is left that belongs to a video.
    EXPECT_EQ(load(QString(text).replace(QStringLiteral("a.mp4.jpg\""), QStringLiteral("photo.jpg\""))
                       .replace(QStringLiteral("b.mp4.jpg\""), QStringLiteral("photo.jpg\"")),
                   photos),
              3);
    EXPECT_EQ(photos.lastLoadError.toStdString(), "none of its pictures is a frame picture of the project's videos");
}

// A refusal names the file refused and says why; a name taken from the project is quoted short.
TEST_F(ProjectReader, RefusalsNameTheFileAndWhy)
{
    PVD doc;
    fill(doc);
    const QString text = saved(doc);
    writeFile(path("a.mp4"), "a");
    writeFile(path("b.mp4"), "b");
    // Sixty-four letters under a .jpg name: the file exists but is no image, unlike the name in
    // the case below that does not exist at all.
    writeFile(path("damaged.jpg"), QByteArray(64, 'x'));
    {
        PVD loaded;
        EXPECT_EQ(load(QString(text).replace(QStringLiteral("filename=\"b.mp4.jpg\""), QStringLiteral("filename=\"nowhere.jpg\"")),
                       loaded),
                  3);
        EXPECT_EQ(loaded.lastLoadError.toStdString(), (path("nowhere.jpg") + ": the file does not exist").toStdString());
    }
    {
        PVD loaded;
        EXPECT_EQ(load(QString(text).replace(QStringLiteral("filename=\"b.mp4.jpg\""), QStringLiteral("filename=\"damaged.jpg\"")),
                       loaded),
                  3);
        const QString start = path("damaged.jpg") + ": ";
        EXPECT_TRUE(loaded.lastLoadError.startsWith(start)) << loaded.lastLoadError.toStdString();
        // The exact reason is left open; there just has to be one after the file name, longer than
        // five characters.
        EXPECT_GT(loaded.lastLoadError.size(), start.size() + 5) << loaded.lastLoadError.toStdString();
    }
    {
        // A video attribute of 350 KB is quoted by its two ends.
        const QString name = QString(350000, QLatin1Char('v')) + QStringLiteral(".mp4");
        PVD loaded;
        EXPECT_EQ(load(QString(text).replace(QStringLiteral("file=\"b.mp4\""), QStringLiteral("file=\"%1\"").arg(name)), loaded), 0);
        EXPECT_TRUE(loaded.lastLoadError.startsWith(QStringLiteral("The video ") + QFileInfo(path("x")).absolutePath()))
            << loaded.lastLoadError.left(300).toStdString();
        EXPECT_TRUE(loaded.lastLoadError.endsWith(QStringLiteral("vvv.mp4 does not exist")))
            << loaded.lastLoadError.right(300).toStdString();
        // The name alone has 350000 characters, while the whole message must stay under 260, with
        // the folder at its start and the file's ending at its end.
        EXPECT_LT(loaded.lastLoadError.size(), 260);
    }
    PVD::setVideoProbe({});
}

// With the real probe: a video that does not read, alone or as a chapter of a recording, is
// named with the reason; a lost chapter is named as the one that does not exist; a file that
// is no video at all (a text) as one that is not a video, not as a cut recording.
TEST_F(ProjectReader, UnreadableVideosAndChaptersAreNamedWithTheReason)
{
    PVD doc;
    fill(doc);
    const QString text = saved(doc);
    // The document is filled and saved under the stub probe first, because the fixture's empty
    // videos would not pass the real one. Then a.mp4 becomes a real clip, so that the refusal can
    // only concern what takes the place of b.mp4.
    PVD::setVideoProbe({});
    for (const char* name : {"a.mp4", "b1.mp4", "whole.mp4"})
        ASSERT_TRUE(zclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc=s=64x32:r=30", "-frames:v", "20", "-pix_fmt",
                                       "yuv420p", "-c:v", "libx264", path(name)}));
    // Cut in half: the movie header, written last, is lost.
    const QByteArray whole = readAll(path("whole.mp4"));
    writeFile(path("cut.mp4"), whole.left(whole.size() / 2));
    writeFile(path("note.mp4"), "hello, this is a note\n");
    const QString lostHeader = QStringLiteral("its movie header (the 'moov' atom) is missing or damaged, as in a "
                                              "recording that was cut off before it ended");
    // Angle brackets must be escaped inside an attribute. The second pattern below is the same
    // recording as the reader's message spells it, unescaped and with full paths.
    const QString recording = QStringLiteral("&lt;chaptered&gt;b1.mp4;%1&lt;/chaptered&gt;");
    const QString chaptered = QStringLiteral("<chaptered>%1;%2</chaptered>");
    struct Case {
        QString file;     // b.mp4's replacement in the project
        QString refused;  // the video the message names
        QString why;
    } cases[] = {
        {QStringLiteral("cut.mp4"), path("cut.mp4"), lostHeader},
        {recording.arg("gone.mp4"), chaptered.arg(path("b1.mp4"), path("gone.mp4")),
         QStringLiteral("its chapter '%1' does not exist").arg(path("gone.mp4"))},
        {recording.arg("cut.mp4"), chaptered.arg(path("b1.mp4"), path("cut.mp4")),
         QStringLiteral("its chapter '%1' cannot be read: %2").arg(path("cut.mp4"), lostHeader)},
        {recording.arg("note.mp4"), chaptered.arg(path("b1.mp4"), path("note.mp4")),
         QStringLiteral("its chapter '%1' cannot be read: it is not a video").arg(path("note.mp4"))},
        {QStringLiteral("note.mp4"), path("note.mp4"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        PVD loaded;
        EXPECT_EQ(load(QString(text).replace(QStringLiteral("file=\"b.mp4\""), QStringLiteral("file=\"%1\"").arg(c.file)),
                       loaded),
                  0);
        // An empty reason marks the plain text file, for which the message takes another form and
        // does not speak of a video that cannot be read.
        const QString said = c.why.isEmpty() ? QStringLiteral("The file '%1' is not a video").arg(c.refused)
                                             : QStringLiteral("The video %1 cannot be read: %2").arg(c.refused, c.why);
        EXPECT_EQ(loaded.lastLoadError.toStdString(), said.toStdString());
    }
}

TEST_F(ProjectReader, OlderVersionsDeriveTheHorizonAndDropOldMotions)
{
    PVD doc;
    fill(doc);
    // Cameras of files before 1.9 are absolute: the first one carries the horizon.
    doc.cameraTransitions[1].cameras[0].rotation = rotationFromYawPitchRoll(0.4, 0.0, 0.0);
    const QString text = without(saved(doc), QStringLiteral("horizonTransitions"));

    struct Case {
        const char* version;
        int result;
        bool motionsKept;
    };
    for (const Case& k : {Case{nullptr, 2, false}, Case{"1.5.9.400", 2, false}, Case{"1.8.0.000", 1, true}}) {
        SCOPED_TRACE(k.version ? k.version : "no version");
        QString edited = text;
        edited.replace(QStringLiteral("<vvpj version=\"1.9.2.400\">"),
                       k.version ? QStringLiteral("<vvpj version=\"%1\">").arg(QLatin1String(k.version))
                                 : QStringLiteral("<vvpj>"));
        PVD loaded;
        ASSERT_EQ(load(edited, loaded), k.result);
        EXPECT_EQ(loaded.modified, !k.motionsKept);
        EXPECT_EQ(loaded.videoSet.videos.first().motion.isEmpty(), !k.motionsKept);
        ASSERT_EQ(loaded.horizonTransitions.size(), 2);
        EXPECT_EQ(loaded.horizonTransitions[1].start, 3000);
        const ZMatrix expected = rotationFromYawPitchRoll(0.4, 0.0, 0.0);
        // Walks the 3 x 3 matrix by one index: i = 5 is row 1, column 2. The tolerance of 1e-5
        // allows for angles that went through the file's text.
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(loaded.horizonTransitions[1].R.at(i / 3, i % 3), expected.at(i / 3, i % 3), 1e-5);
        // The horizon has been taken out of the cameras, so the first one, saved with a yaw of
        // 0.4, must now be the identity.
        EXPECT_NEAR(loaded.cameraTransitions[1].cameras[0].rotation.at(0, 0), 1.0, 1e-12);
    }

    // From 1.9 on a file without horizon transitions takes the panorama's first camera.
    PVD current;
    // The text still carries version 1.9.2.400. Its cameras are taken as relative, so the horizon
    // comes from the panorama and there is one entry, not one per camera transition.
    ASSERT_EQ(load(text, current), 1);
    ASSERT_EQ(current.horizonTransitions.size(), 1);
    EXPECT_EQ(digest::matrix(current.horizonTransitions[0].R), digest::matrix(current.panoDef.cameras[0].rotation));
}

TEST_F(ProjectReader, AProjectSavedBeforeStartUpKeepsItsMotions)
{
    PVD doc;
    fill(doc);
    // Starts the kernel again with an empty version. A project written without a usable version
    // would be read as an old one and lose its motions, so the writer has to put in one of four
    // numbers that is not below 1.9.
    initVideoKernel(QStringLiteral("Velmora Video 1.9"), QString());  // no version given yet
    const QString text = saved(doc);
    const QRegularExpression root(QStringLiteral("<vvpj version=\"(\\d+\\.\\d+\\.\\d+\\.\\d+)\">"));
    const QRegularExpressionMatch match = root.match(text);
    ASSERT_TRUE(match.hasMatch()) << text.left(200).toStdString();
    EXPECT_FALSE(ZVersion(match.captured(1)) < ZVersion(QStringLiteral("1.9.0.000")));
    PVD loaded;
    ASSERT_EQ(load(text, loaded), 1);
    EXPECT_FALSE(loaded.modified);
    EXPECT_FALSE(loaded.videoSet.videos.first().motion.isEmpty());
    EXPECT_EQ(loaded.horizonTransitions.size(), doc.horizonTransitions.size());
}

TEST_F(ProjectReader, LegacyAttributesAndEncodingDefaults)
{
    PVD doc;
    fill(doc);
    QString text = saved(doc);
    // The attribute is removed from the text below, so the value must come from the global
    // settings; 4 differs from the 1 that was saved.
    globalPanoVideoDatas->outputRules.framerateMode = 4;
    // The older attributes win over the newer one: the document was saved with type 1, but mp4 and
    // frames both set to 1 make it load as type 2.
    text.replace(QStringLiteral("<output file=\"out/movie.mp4\""),
                 QStringLiteral("<output mp4=\"1\" frames=\"1\" file=\"out/movie.mp4\""));
    text.replace(QStringLiteral("dt=\"15\""), QStringLiteral("dt=\"15\" rs=\"0.625\""));
    // Replaces the sigma by the older on/off attribute; the state 0 must load as a sigma of 0.
    text.replace(QStringLiteral("<stabilization sigma=\"12.5\""), QStringLiteral("<stabilization state=\"0\""));
    text.replace(QStringLiteral(" framerateMode=\"1\""), QString());

    PVD loaded;
    ASSERT_EQ(load(text, loaded), 1);
    EXPECT_EQ(loaded.outputType, 2);
    EXPECT_TRUE(loaded.getOutputFile().startsWith(path("out/movie")));
    EXPECT_DOUBLE_EQ(loaded.videoSet.videos[path("b.mp4")].rollingShutterPercentage, 0.625);
    EXPECT_EQ(loaded.sigma, 0.0);
    EXPECT_EQ(loaded.outputRules.framerateMode, 4);
    EXPECT_EQ(loaded.outputRules.presets, (QVector<int>{3, 7}));

    PVD noPresets;
    // An empty attribute means no presets, not a single preset of 0.
    ASSERT_EQ(load(QString(text).replace(QStringLiteral("presets=\"3;7;\""), QStringLiteral("presets=\"\"")), noPresets), 1);
    EXPECT_TRUE(noPresets.outputRules.presets.isEmpty());

    // Earlier panorama-per-file projects: an index out of range takes the first entry.
    PVD legacy;
    // The list has two entries, so the index 5 falls back to one.mp4. That name also replaces the
    // output file stored in the output element.
    ASSERT_EQ(load(QString(text).replace(QStringLiteral("</vvpj>"),
                                         QStringLiteral("<panos current=\"5\"><pano file=\"one.pano\" output=\"one.mp4\"/>"
                                                        "<pano file=\"two.pano\" output=\"two.mp4\"/></panos></vvpj>")),
                   legacy),
              1);
    EXPECT_EQ(legacy.outputFile, path("one.mp4") + QLatin1Char('/'));   // a numbered-picture folder
}

// A legacy project's output is named as a saved copy of it reads it: the batch queue's copy
// renders to the file the project names, and reading and writing back changes nothing.
TEST_F(ProjectReader, ALegacyOutputNameReadsAsItsSavedCopy)
{
    PVD doc;
    fill(doc);
    doc.outputType = 1;
    // The entry names its output "p4" without an extension. Loading must add it at once and give
    // p4.mp4; if this were left to the next load, the saved copy would render to another file than
    // the project itself.
    const QString text = saved(doc).replace(
        QStringLiteral("</vvpj>"), QStringLiteral("<panos><pano file=\"one.pano\" output=\"p4\"/></panos></vvpj>"));
    PVD legacy;
    ASSERT_EQ(load(text, legacy), 1);
    EXPECT_EQ(legacy.getOutputFile(), path("p4.mp4"));

    ASSERT_TRUE(legacy.saveProject(path("copy.vvpj")));
    PVD copy;
    ASSERT_EQ(copy.loadProject(path("copy.vvpj")), 1);
    EXPECT_EQ(copy.getOutputFile(), legacy.getOutputFile());
    // Compares the second copy with the first and not with the legacy text, which has a panos
    // element that is not expected to survive.
    ASSERT_TRUE(copy.saveProject(path("copy2.vvpj")));
    EXPECT_EQ(readAll(path("copy2.vvpj")), readAll(path("copy.vvpj")));
}

TEST_F(ProjectReader, RelinkedVideosAreFollowedEverywhere)
{
    PVD doc;
    fill(doc);
    QString text = saved(doc);
    // Moves the first video and its frame picture to a folder that does not exist; the other names
    // in the text stay.
    text.replace(QStringLiteral("file=\"a.mp4\""), QStringLiteral("file=\"gone/a.mp4\""));
    text.replace(QStringLiteral("filename=\"a.mp4.jpg\""), QStringLiteral("filename=\"gone/a.mp4.jpg\""));

    PVD unlinked;
    EXPECT_EQ(load(text, unlinked), 0);   // the old place holds no video

    PVD loaded;
    // Only the video is relinked. Its picture is stored as gone/a.mp4.jpg and has to follow to
    // a.mp4.jpg by itself, and the data kept under the old name must arrive under the new one.
    const QMap<QString, QString> relink{{path("gone/a.mp4"), path("a.mp4")}};
    ASSERT_EQ(load(text, loaded, relink), 1);
    // The document no longer matches its file, so it counts as modified from the start.
    EXPECT_TRUE(loaded.modified);
    EXPECT_EQ(loaded.getVideoFiles(), (QStringList{path("a.mp4"), path("b.mp4")}));
    const PVD::VideoEntry& a = loaded.videoSet.videos[path("a.mp4")];
    EXPECT_EQ(a.dt, -40);
    EXPECT_EQ(a.motion.size(), 2);
    EXPECT_EQ(a.exposure.value(12), 1.25);
    EXPECT_EQ(loaded.panoDef.pictures[0]->filePath, path("a.mp4.jpg"));
    EXPECT_EQ(loaded.videoSet.videos.size(), 2);
}

namespace {

// The video names of a project file in its order and its "audio" index, read as XML.
std::pair<QStringList, int> listedVideosAndAudio(const QByteArray& bytes)
{
    QStringList videos;
    // Stays at -100 when there is no output element, a value the tests do not store.
    int audio = -100;
    QXmlStreamReader xml(bytes);
    // The names of the open elements from the root down. Comparing the whole path leaves out video
    // elements that stand under another parent than the list of videos.
    QStringList path;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement) {
            path << xml.name().toString();
            if (path == QStringList{"vvpj", "videos", "video"})
                videos << xml.attributes().value("file").toString();
            else if (path == QStringList{"vvpj", "output"})
                audio = xml.attributes().value("audio").toInt();
        } else if (xml.isEndElement()) {
            // Each end tag removes the name its start tag added; without it the next element would
            // seem nested in the previous one.
            path.removeLast();
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return {videos, audio};
}

} // namespace

// A project whose b.mp4 was found again in a folder whose path sorts before a.mp4, as the file
// names it after the move and as the reader is told at the load (the missing-file dialog): its
// "audio" index counts the videos as the file lists them and names that clip wherever its path
// sorts now. Saved, the index written is the clip's place in the list written.
TEST_F(ProjectReader, TheSoundClipIsTheListedClipWhereverItsPathSortsNow)
{
    // The digit 0 sorts before the letter a, so the move turns the order a, b into b, a.
    ASSERT_TRUE(QDir().mkpath(path("0moved")));
    for (const char* name : {"b.mp4", "b.mp4.jpg"})
        ASSERT_TRUE(QFile::copy(path(name), path("0moved/") + name));
    PVD doc;
    fill(doc);
    const QString text = saved(doc);
    ASSERT_TRUE(text.contains("<video file=\"a.mp4\"")) << text.toStdString();
    ASSERT_TRUE(text.contains("audio=\"1\"")) << text.toStdString();
    // The pattern has no closing quote, so it changes the video b.mp4 and its picture b.mp4.jpg
    // alike.
    const QString movedText = QString(text).replace("\"b.mp4", "\"0moved/b.mp4");
    const QMap<QString, QString> located{{path("b.mp4"), path("0moved/b.mp4")}};
    const QStringList sorted{path("0moved/b.mp4"), path("a.mp4")};

    struct Case
    {
        int stored;
        QString clip;   // empty: no sound
    };
    // The file lists a.mp4 first. Stored 0 therefore means a.mp4, which sorts to index 1 after the
    // load, and stored 1 means the moved b.mp4, now at index 0. The values 2 and -1 name no clip
    // and must stay as they are.
    const Case cases[] = {{0, "a.mp4"}, {1, "0moved/b.mp4"}, {2, ""}, {-1, ""}};
    for (const bool relinked : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(QStringLiteral("%1, audio %2")
                             .arg(relinked ? "located at the load" : "moved in the file")
                             .arg(c.stored)
                             .toStdString());
            QString edited = relinked ? text : movedText;
            edited.replace("audio=\"1\"", QStringLiteral("audio=\"%1\"").arg(c.stored));
            PVD loaded;
            ASSERT_EQ(load(edited, loaded, relinked ? located : QMap<QString, QString>()), 1)
                << loaded.lastLoadError.toStdString();
            ASSERT_EQ(loaded.getVideoFiles().join(' ').toStdString(), sorted.join(' ').toStdString());
            // Without a clip the number itself is compared; with one, the video found at the
            // loaded index, because the index is expected to change.
            if (c.clip.isEmpty())
                EXPECT_EQ(loaded.getAudio(), c.stored);
            else
                EXPECT_EQ(loaded.getVideoFiles().value(loaded.getAudio()).toStdString(),
                          dir.filePath(c.clip).toStdString())
                    << loaded.getAudio();

            ASSERT_TRUE(loaded.saveProject(path("resaved.vvpj")));
            // Reads the new file as plain XML and not through the project reader, so that an error
            // made the same way in writing and reading cannot hide.
            const auto [videos, audio] = listedVideosAndAudio(readAll(path("resaved.vvpj")));
            ASSERT_EQ(videos.join(' ').toStdString(), "0moved/b.mp4 a.mp4");
            if (c.clip.isEmpty())
                EXPECT_TRUE(audio < 0 || audio >= videos.size()) << audio;
            else
                EXPECT_EQ(videos.value(audio).toStdString(), c.clip.toStdString()) << audio;
            PVD again;
            ASSERT_EQ(again.loadProject(path("resaved.vvpj")), 1) << again.lastLoadError.toStdString();
            EXPECT_EQ(again.getAudio(), loaded.getAudio());
        }
    }
}

TEST_F(ProjectReader, EntriesOfOtherVideosAreIgnored)
{
    PVD doc;
    fill(doc);
    QString text = saved(doc);
    // Adds a record for x.mp4, which is not one of the project's videos, before the merged
    // motions. It must neither add a third video nor make the load fail.
    text.replace(QStringLiteral("<video file=\"b.mp4\"/>\n        <mergedMotions"),
                 QStringLiteral("<video file=\"b.mp4\"/>\n<video file=\"x.mp4\" motion=\"AAAAAAAAAAwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA/8AAAAAAAAA==\"/>\n        <mergedMotions"));
    PVD loaded;
    ASSERT_EQ(load(text, loaded), 1);
    EXPECT_EQ(loaded.videoSet.videos.size(), 2);
}

TEST_F(ProjectReader, IncompleteRecordsAndDuplicates)
{
    PVD doc;
    fill(doc);
    QString text = saved(doc);
    // Motion: frame 12 twice (the last wins) and 8 stray bytes; RMS: frame 30 twice (the first
    // wins).
    QByteArray motion;
    {
        QDataStream s(&motion, QIODevice::WriteOnly);
        // Two whole records of 40 bytes and 8 bytes of a third that must be dropped. The second
        // record stores 1, 0, 0, 0 with the scalar last, so it reads back as ZQuaternion(0, 1, 0,
        // 0).
        s << qint64(12) << 0.0 << 0.0 << 0.0 << 1.0 << qint64(12) << 1.0 << 0.0 << 0.0 << 0.0 << qint64(99);
    }
    QByteArray rms;
    {
        QDataStream s(&rms, QIODevice::WriteOnly);
        // Two whole records of 20 bytes for frame 30 and a frame number without its values. The
        // curve must keep 0.25 and have no point at 40.
        s << qint32(30) << 0.25 << 1.0 << qint32(30) << 0.5 << 1.0 << qint32(40);
    }
    text.replace(QRegularExpression(QStringLiteral("motion=\"[^\"]*\"")),
                 QStringLiteral("motion=\"%1\"").arg(QString::fromLatin1(motion.toBase64())));
    text.replace(QRegularExpression(QStringLiteral("curve=\"AAAAHj[^\"]*\"")),
                 QStringLiteral("curve=\"%1\"").arg(QString::fromLatin1(rms.toBase64())));
    PVD loaded;
    ASSERT_EQ(load(text, loaded), 1);
    const QMap<qint64, ZQuaternion>& m = loaded.videoSet.videos[path("a.mp4")].motion;
    ASSERT_EQ(m.size(), 1);
    EXPECT_EQ(m.value(12), ZQuaternion(0.0, 1.0, 0.0, 0.0));
    ASSERT_EQ(loaded.rmsCurve.size(), 1);
    EXPECT_EQ(loaded.rmsCurve.value(30).rms, 0.25f);
}

TEST_F(ProjectReader, LostFramePicturesAreRebuiltBlackUnderTheirOwnName)
{
    PVD doc;
    fill(doc);
    const QString text = saved(doc);
    ASSERT_TRUE(QFile::remove(path("a.mp4.jpg")));
    ImageDef::ReleasePath(path("a.mp4.jpg"));

    PVD loaded;
    ASSERT_EQ(load(text, loaded), 1);
    QImage rebuilt(path("a.mp4.jpg"));
    ASSERT_FALSE(rebuilt.isNull());
    EXPECT_EQ(rebuilt.size(), QSize(64, 32));
    // JPEG is lossy, so black is accepted as a grey value below 8 and not as exactly 0.
    EXPECT_LT(qGray(rebuilt.pixel(10, 10)), 8);

    // Where the folder cannot be written the picture goes to the temporary folder.
    ASSERT_TRUE(QFile::remove(path("b.mp4.jpg")));
    ImageDef::ReleasePath(path("b.mp4.jpg"));
    // Makes each folder count as read-only without touching its permissions, which would not hold
    // back a test that runs as root.
    setFrameImageWritableTest([](const QString&) { return false; });
    PVD redirected;
    const int result = load(text, redirected);
    // Reset before the result is asserted: a failed assertion leaves the test at once, and the
    // stub would then stay in force for the tests that follow.
    setFrameImageWritableTest({});
    ASSERT_EQ(result, 1);
    EXPECT_FALSE(QFileInfo::exists(path("b.mp4.jpg")));
    const QString moved = redirected.panoDef.pictures[1]->filePath;
    EXPECT_NE(moved, path("b.mp4.jpg"));
    EXPECT_TRUE(QFileInfo::exists(moved));

    // A picture name the project replaces by another path is never written.
    const QMap<QString, QString> relink{{path("b.mp4.jpg"), path("elsewhere.jpg")}};
    // The picture itself is relinked to a file that does not exist. That place was chosen from
    // outside the project, so the load is refused and no black picture is created there.
    PVD other;
    EXPECT_EQ(load(text, other, relink), 3);
    EXPECT_FALSE(QFileInfo::exists(path("elsewhere.jpg")));
}

// Mutated saved and legacy projects: every load ends with a result code, whatever the damage.
TEST_F(ProjectReader, MutatedFilesNeverBreakTheReader)
{
    PVD doc;
    fill(doc);
    const QByteArray current = saved(doc).toUtf8();
    QByteArray legacy = current;
    // Without its version and with the older list of panoramas, this seed leads the damage through
    // the code for old projects.
    legacy.replace("<vvpj version=\"1.9.2.400\">", "<vvpj>");
    legacy.replace("</vvpj>", "<panos current=\"1\"><pano file=\"x.pano\" output=\"o.mp4\"/></panos></vvpj>");
    // The first video as a recording in chapters, with its first chapter's frame picture.
    QByteArray chaptered = current;
    chaptered.replace("file=\"a.mp4\"", "file=\"&lt;chaptered&gt;a.mp4;b.mp4&lt;/chaptered&gt;\"");
    probeChapters();
    {
        // The chaptered seed must load undamaged first; otherwise its rounds would all end at the
        // same early refusal.
        PVD whole;
        writeFile(path("fuzz.vvpj"), chaptered);
        ASSERT_EQ(whole.loadProject(path("fuzz.vvpj")), 1) << whole.lastLoadError.toStdString();
    }
    const QByteArray seeds[] = {current, legacy, chaptered};
    const QByteArray tokens[] = {"-1", "0", "99999999999999999999", "1e308", "nan", "\"", "<", "/>",
                                 "AAAA", "=", "<camera/>", "<color/>", "<transition/>", "&lt;chaptered&gt;",
                                 "&lt;/chaptered&gt;", ";", "../", ".jpg"};

    std::minstd_rand random(7);
    // Gives a number from 0 to n - 1, and 0 for an empty range, where the remainder would divide
    // by zero after a cut has emptied the text.
    const auto pick = [&random](int n) { return n > 0 ? int(random() % unsigned(n)) : 0; };
    // A fixed number of rounds in CI; ZEVRA_FUZZ_ROUNDS asks for a longer run by hand.
    const int rounds = qEnvironmentVariableIsSet("ZEVRA_FUZZ_ROUNDS") ? qEnvironmentVariableIntValue("ZEVRA_FUZZ_ROUNDS") : 400;
    for (int round = 0; round < rounds; ++round) {
        // The seeds take turns: of 400 rounds, 134 start from the current project and 133 from
        // each of the other two.
        QByteArray bytes = seeds[round % 3];
        const int edits = 1 + pick(4);
        for (int e = 0; e < edits; ++e) {
            const int at = pick(bytes.size());
            switch (pick(5)) {
            case 0: bytes[at] = char(random() & 0xff); break;
            case 1: bytes.truncate(at); break;
            case 2: bytes.remove(at, pick(200)); break;
            case 3: bytes.insert(at, tokens[pick(int(std::size(tokens)))]); break;
            default: bytes.insert(at, bytes.mid(pick(bytes.size()), pick(300))); break;
            }
        }
        writeFile(path("fuzz.vvpj"), bytes);
        PVD loaded;
        // Any code from 0 to 4 will do. After 1 or 2 each of the six transition lists must have at
        // least one entry, since the other code takes the first one for granted.
        const int result = loaded.loadProject(path("fuzz.vvpj"));
        ASSERT_GE(result, 0) << round;
        ASSERT_LE(result, 4) << round;
        // Whatever was read, a loaded document is usable (a failed one is discarded).
        for (int type = 0; type <= 5 && (result == 1 || result == 2); ++type)
            ASSERT_GE(loaded.getTransitionCount(type), 1) << round;
    }
}

TEST_F(ProjectReader, OneVideoModeReadsOnlyTheViewLists)
{
    PVD doc;
    QStringList videos{path("a.mp4")};
    ASSERT_EQ(doc.setVideos(videos), 0);
    PVD::Transition later;
    later.start = 3000;
    later.end = 4000;
    for (int type = 0; type <= 5; ++type)
        doc.addTransition(type, later);
    // Each of the six lists is saved with two entries, so a size of 1 after the load shows a list
    // that was not read.
    const QString text = saved(doc);

    globalPanoVideoDatas->enableOneVideoMode = true;
    PVD loaded;
    const int result = load(text, loaded);
    // The flag is global, so it is switched off before the assertion that could end the test
    // early.
    globalPanoVideoDatas->enableOneVideoMode = false;
    ASSERT_EQ(result, 1);
    ASSERT_TRUE(loaded.isOneVideoMode());
    EXPECT_EQ(loaded.cameraTransitions.size(), 1);
    EXPECT_EQ(loaded.colorTransitions.size(), 1);
    EXPECT_EQ(loaded.maskTransitions.size(), 1);
    EXPECT_EQ(loaded.horizonTransitions.size(), 2);
    EXPECT_EQ(loaded.cropTransitions.size(), 2);
    EXPECT_EQ(loaded.orientationTransitions.size(), 2);
}

// A recording in chapters: its chapters are stored relative to the project, its frame picture
// is its first chapter's, and the project reads back to the same chapters, also after the
// project's folder moved with its videos.
TEST_F(ProjectReader, ARecordingInChaptersReadsBackToItsChapters)
{
    probeChapters();
    const QString folder = path("project");
    ASSERT_TRUE(QDir().mkpath(folder + "/rec"));
    QImage frame(64, 32, QImage::Format_RGB888);
    frame.fill(Qt::gray);
    for (const char* name : {"rec/c1.mp4", "rec/c2.mp4", "b.mp4"})
        writeFile(folder + '/' + name, QByteArray());
    for (const char* name : {"rec/c1.mp4.jpg", "b.mp4.jpg"})
        ASSERT_TRUE(frame.save(folder + '/' + name, "JPG"));
    // Names the recording by its chapters under a given root. The same function gives the name
    // before and after the move, and the name is also the key of the recording's entry.
    const auto chaptered = [](const QString& root) {
        return QStringLiteral("<chaptered>%1/rec/c1.mp4;%1/rec/c2.mp4</chaptered>").arg(root);
    };

    PVD doc;
    QStringList videos{chaptered(folder), folder + "/b.mp4"};
    ASSERT_EQ(doc.setVideos(videos), 0);
    for (const char* name : {"rec/c1.mp4.jpg", "b.mp4.jpg"}) {
        ImageDef* record = nullptr;
        ASSERT_TRUE(ImageDef::fromPath(folder + '/' + name, record, false));
        doc.panoDef.pictures.append(record);
    }
    doc.panoDef.cameras = {camera(0.0), camera(1.5)};
    doc.panoDef.colors.resize(2);
    doc.videoSet.videos[chaptered(folder)].dt = 7;
    // The recording's own name is no file name, so the picture's name is built from the first
    // chapter: c1.mp4 gives c1.mp4.jpg beside it.
    EXPECT_EQ(frameImageName(chaptered(folder), 0), folder + "/rec/c1.mp4.jpg");
    ASSERT_TRUE(doc.saveProject(folder + "/rig.vvpj"));

    const QString text = QString::fromUtf8(readAll(folder + "/rig.vvpj"));
    // The recording is named in three places of the file, and in each its chapters must be
    // relative one by one. An absolute folder left anywhere would break the project after the move
    // below.
    EXPECT_EQ(text.count("file=\"&lt;chaptered&gt;rec/c1.mp4;rec/c2.mp4&lt;/chaptered&gt;\""), 3) << text.toStdString();
    EXPECT_TRUE(text.contains("filename=\"rec/c1.mp4.jpg\"")) << text.toStdString();
    EXPECT_FALSE(text.contains(folder)) << text.toStdString();

    // Moves the project, its videos and its pictures together, so the old paths no longer exist
    // and just the relative names can lead to the files.
    ASSERT_TRUE(QDir().rename(folder, path("moved")));
    const QString moved = path("moved");
    QStringList missing;
    missingProjectFiles(moved + "/rig.vvpj", missing);
    EXPECT_TRUE(missing.isEmpty()) << missing.join(' ').toStdString();

    PVD loaded;
    ASSERT_EQ(loaded.loadProject(moved + "/rig.vvpj", {}), 1) << loaded.lastLoadError.toStdString();
    // The list comes back sorted as text: a path starts with a slash, which sorts before the angle
    // bracket of the recording, so b.mp4 is first although it was given second.
    EXPECT_EQ(loaded.getVideoFiles(), (QStringList{moved + "/b.mp4", chaptered(moved)}));
    EXPECT_EQ(loaded.videoSet.videos.value(chaptered(moved)).dt, 7);
    ASSERT_EQ(loaded.panoDef.pictures.size(), 2);
    ASSERT_TRUE(loaded.panoDef.pictures[0]);
    EXPECT_EQ(loaded.panoDef.pictures[0]->filePath, moved + "/rec/c1.mp4.jpg");
    // The way back from picture to video must work for a recording too: c1.mp4.jpg has to lead to
    // the full chaptered name and not to the chapter.
    EXPECT_EQ(findCompanionVideo(loaded.panoDef.pictures[0]->filePath, loaded.getVideoFiles()), chaptered(moved));
    EXPECT_TRUE(loaded.hasPanorama());

    // A missing chapter is named with its place, and a place the user gives is followed.
    ASSERT_TRUE(QFile::rename(moved + "/rec/c2.mp4", moved + "/c2.mp4"));
    missingProjectVideos(moved + "/rig.vvpj", missing);
    // The missing entry is the whole recording's name and not the lost chapter alone; the same
    // string is the key for the relink that follows.
    EXPECT_EQ(missing, QStringList{chaptered(moved)});
    PVD relinked;
    const QString found = QStringLiteral("<chaptered>%1/rec/c1.mp4;%1/c2.mp4</chaptered>").arg(moved);
    ASSERT_EQ(relinked.loadProject(moved + "/rig.vvpj", {{chaptered(moved), found}}), 1)
        << relinked.lastLoadError.toStdString();
    EXPECT_EQ(relinked.getVideoFiles(), (QStringList{moved + "/b.mp4", found}));
    // The first chapter did not move, so the picture stays where it was and must now be matched to
    // the recording under its new name.
    EXPECT_EQ(findCompanionVideo(relinked.panoDef.pictures[0]->filePath, relinked.getVideoFiles()), found);
}
