// Every reader of the program's XML files -- video project, camera preset, still project, image
// sequence description -- reads a file as the user's editor saved it: in the encoding its XML
// declaration names when it has no byte-order mark (ISO-8859-1, windows-1252, UTF-8), by its
// mark when it has one (UTF-16, UTF-32), and refuses one that names an encoding that cannot be
// read with that reason. The files' names hold characters that differ between the encodings;
// the bytes are written here from the code points, not by the readers' decoders.

#include "videokernel/tests/project/SmallVideoProbe.h"
#include "decode/ImageSequenceDescription.h"
#include "kernel/tests/document/ProjectFileSupport.h"
#include "project/CameraPreset.h"
#include "project/PanoVideoDef.h"
#include "StderrCapture.h"
#include "UnicodeText.h"
#include "VideoKernel.h"
#include "ZException.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

const QString utf8Declaration = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");

struct Encoding
{
    const char* what;
    const char* declared; // the encoding the declaration names; null: the declaration as written
    std::function<QByteArray(const QString&)> bytes;
    QString name;              // a name the encoding can carry, as part of a file name
    const char* refusal;       // null when the file is read
};

const QString unknownRefusal =
    QStringLiteral("The document's XML declaration names an encoding that cannot be read (\"x-mac-klingon\").");

std::vector<Encoding> encodings()
{
    const auto latin1 = [](const QString& t) { return ztest::eightBitBytes(t, false); };
    const auto windows = [](const QString& t) { return ztest::eightBitBytes(t, true); };
    const auto unicode = [](int width, bool little) {
        return [width, little](const QString& t) { return ztest::unicodeBytes(t, width, little); };
    };
    return {
        {"ISO-8859-1 declared", "ISO-8859-1", latin1, QStringLiteral("rig\u00E91"), nullptr},
        {"windows-1252 declared", "windows-1252", windows, QStringLiteral("rig\u00E9\u20AC\u0153\u2019s1"), nullptr},
        {"UTF-8 declared", nullptr, [](const QString& t) { return t.toUtf8(); },
         QStringLiteral("rig\u00E9\u6771\U0001F6001"), nullptr},
        {"UTF-16 LE with its mark", nullptr, unicode(2, true), QStringLiteral("rig\u00E9\u6771\U0001F6001"), nullptr},
        {"UTF-16 BE with its mark", nullptr, unicode(2, false), QStringLiteral("rig\u00E9\u6771\U0001F6001"), nullptr},
        {"UTF-32 LE with its mark", nullptr, unicode(4, true), QStringLiteral("rig\u00E9\u6771\U0001F6001"), nullptr},
        {"UTF-32 BE with its mark", nullptr, unicode(4, false), QStringLiteral("rig\u00E9\u6771\U0001F6001"), nullptr},
        {"an unknown encoding declared", "x-mac-klingon", latin1, QStringLiteral("rig\u00E91"), "unknown"},
    };
}

// The text as saved in UTF-8, declared and written in the row's encoding.
QByteArray encoded(const Encoding& e, QString text)
{
    EXPECT_TRUE(text.startsWith(utf8Declaration)) << text.left(80).toStdString();
    if (e.declared)
        text.replace(0, utf8Declaration.size(),
                     QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>").arg(QLatin1String(e.declared)));
    return e.bytes(text);
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QString readUtf8(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class DeclaredEncoding : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initVideoKernel(QStringLiteral("Velmora Video 1.9"), QStringLiteral("1.9.2.400"));
        ASSERT_TRUE(dir.isValid());
        PanoVideoDef::setVideoProbe([](const QString& path) { return smallVideoInfo(path); });
        PanoVideoDef::setRigInfoReader({});
    }
    void TearDown() override
    {
        PanoVideoDef::setVideoProbe({});
        PanoVideoDef::setRigInfoReader({});
        stopVideoKernel();
    }

    // A folder of its own for each case: the file names differ only in their encoding.
    QDir folder(const Encoding& e)
    {
        const QString path = dir.filePath(QString::number(++cases) + QLatin1Char('-') + e.name);
        QDir().mkpath(path);
        return QDir(path);
    }

    QTemporaryDir dir;
    int cases = 0;
};

// A video project whose clip "<name>.mp4" exists: it loads, the clip's path is right.
TEST_F(DeclaredEncoding, AVideoProjectReadsInItsEncoding)
{
    for (const Encoding& e : encodings()) {
        SCOPED_TRACE(e.what);
        const QDir here = folder(e);
        const QString clip = here.filePath(e.name + QStringLiteral(".mp4"));
        writeFile(clip, QByteArray());
        const QString file = here.filePath(QStringLiteral("project.vvpj"));
        {
            PanoVideoDef doc;
            QStringList videos{clip};
            ASSERT_EQ(doc.setVideos(videos), 0);
            ASSERT_TRUE(doc.saveProject(file)) << doc.lastSaveError.toStdString();
        }
        writeFile(file, encoded(e, readUtf8(file)));
        PanoVideoDef loaded;
        const int result = loaded.loadProject(file);
        if (e.refusal) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(loaded.lastLoadError.toStdString(), unknownRefusal.toStdString());
            EXPECT_EQ(PanoVideoDef::projectFileProblem(file).toStdString(), unknownRefusal.toStdString());
            continue;
        }
        ASSERT_EQ(result, 1) << loaded.lastLoadError.toStdString();
        EXPECT_EQ(loaded.getVideoFiles(), QStringList{clip});
        EXPECT_TRUE(PanoVideoDef::projectFileProblem(file).isEmpty());
    }
}

// A camera preset named "<name>" reads that name.
TEST_F(DeclaredEncoding, ACameraPresetReadsInItsEncoding)
{
    for (const Encoding& e : encodings()) {
        SCOPED_TRACE(e.what);
        const QString file = folder(e).filePath(QStringLiteral("preset.xml"));
        writeFile(file, encoded(e, utf8Declaration + QStringLiteral("\n<camera name=\"%1\"><parameters><focal "
                                                                     "value=\"8.5\"/></parameters></camera>\n")
                                                          .arg(e.name)));
        CameraPreset preset;
        bool read = false;
        const QString err = ztest::captureStderr([&] { read = preset.read(file); });
        if (e.refusal) {
            EXPECT_FALSE(read);
            EXPECT_TRUE(err.contains(unknownRefusal)) << err.toStdString();
            continue;
        }
        ASSERT_TRUE(read) << err.toStdString();
        EXPECT_EQ(preset.name.toStdString(), e.name.toStdString());
        EXPECT_EQ(preset.focal, 8.5f);
    }
}

// A still project of the pictures "<name>.png" and "b.png" loads with them.
TEST_F(DeclaredEncoding, AStillProjectReadsInItsEncoding)
{
    for (const Encoding& e : encodings()) {
        SCOPED_TRACE(e.what);
        const QDir here = folder(e);
        const QStringList pictures{projecttest::writePicture(here.filePath(e.name + QStringLiteral(".png"))),
                                   projecttest::writePicture(here.filePath(QStringLiteral("b.png")))};
        const QString file = here.filePath(QStringLiteral("still.pano"));
        {
            PanoDef def(0);
            for (const QString& picture : pictures)
                def.pictures.append(projecttest::registered(picture));
            def.SyncCameraArray();
            def.UpdateColorData();
            ASSERT_TRUE(def.Save(file, false));
        }
        writeFile(file, encoded(e, readUtf8(file)));
        if (e.refusal) {
            try {
                projecttest::load(file);
                ADD_FAILURE() << "the still project was read";
            } catch (const ZException& x) {
                EXPECT_TRUE(x.message().contains(unknownRefusal)) << x.message().toStdString();
                EXPECT_TRUE(x.message().contains(QDir::toNativeSeparators(file))) << x.message().toStdString();
            }
            continue;
        }
        const auto loaded = projecttest::load(file);
        ASSERT_TRUE(loaded);
        ASSERT_EQ(loaded->pictures.size(), 2);
        EXPECT_EQ(loaded->pictures[0]->filePath.toStdString(), pictures[0].toStdString());
        EXPECT_EQ(loaded->pictures[1]->filePath, pictures[1]);
    }
}

// An image sequence description of the frames "<name>_%03d.png" reads that pattern.
TEST_F(DeclaredEncoding, AnImageSequenceDescriptionReadsInItsEncoding)
{
    for (const Encoding& e : encodings()) {
        SCOPED_TRACE(e.what);
        const QDir here = folder(e);
        const QString file = here.filePath(QStringLiteral("frames.zvi"));
        writeFile(file, encoded(e, utf8Declaration
                                       + QStringLiteral("\n<vvpjinput><frames files=\"") + e.name
                                       + QStringLiteral("_%03d.png\" start=\"0\" end=\"9\" framerate=\"25\"/>"
                                                        "</vvpjinput>\n")));
        double rate = 0;
        bool thumbnails = false;
        QList<ImageSequenceRange> ranges;
        bool read = false;
        const QString err = ztest::captureStderr([&] { read = readImageSequenceDescription(file, rate, thumbnails, ranges); });
        if (e.refusal) {
            EXPECT_FALSE(read);
            EXPECT_TRUE(err.contains(unknownRefusal)) << err.toStdString();
            continue;
        }
        ASSERT_TRUE(read) << err.toStdString();
        ASSERT_EQ(ranges.size(), 1);
        EXPECT_EQ(ranges[0].pattern.toStdString(), here.filePath(e.name + QStringLiteral("_%03d.png")).toStdString());
        EXPECT_EQ(rate, 25.0);
    }
}

} // namespace
