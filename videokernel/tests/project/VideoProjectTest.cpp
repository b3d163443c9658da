/*
 * Checks how a PanoVideoDef takes in a list of videos, refuses it or resets itself for it, and how
 * its accessors and copies behave. The fixture replaces the file probe with a table lookup, so
 * setVideos runs on invented paths and rates, and calibrate and expectCalibrated bracket the calls
 * that must leave a document alone. The later plain tests run without the fixture: one writes
 * small real clips for the built-in probe, others read kernel defaults or touch members directly.
 * The probe and the rig reader are static, so whatever a test installs has to be removed again
 * before the next one.
 */
#include "project/PanoVideoDef.h"
#include "VideoKernel.h"

#include "ZVideo/tests/TinyVideo.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTranslator>

#include <gtest/gtest.h>

#include <cmath>

#include <map>

namespace {

// Builds a probe result for a readable video. The length follows from 300 frames at the given
// rate, in milliseconds cut to a whole number: 30 fps gives 10000, 25 fps gives 12000. A rate of 0
// would divide by zero, so unreadable files are modelled by a default VideoFileInfo instead.
VideoFileInfo info(double rate, int width = 1920, int height = 1080)
{
    VideoFileInfo i;
    i.frameRate = rate;
    i.width = width;
    i.height = height;
    i.frameCount = 300;
    i.duration = static_cast<quint64>(300 * 1000 / rate);
    i.fourCC = 0x34363268;
    i.startTimeCode.name = QStringLiteral("01:02:03:04");
    return i;
}

// setVideos through a table of probe results; files not in the table cannot be read.
class VideoProject : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The lambda holds this and counts its calls, so a test can tell whether setVideos went to
        // the files at all. A path missing from the table yields a default VideoFileInfo, which
        // setVideos reports as unreadable.
        PanoVideoDef::setVideoProbe([this](const QString& path) {
            ++probes;
            const auto it = files.find(path);
            return it == files.end() ? VideoFileInfo() : it->second;
        });
    }
    void TearDown() override
    {
        // Both hooks are static and would outlive the fixture: the probe points at this object,
        // and a rig reader may hold a reference to a test's local. Empty functions drop them.
        PanoVideoDef::setVideoProbe({});
        PanoVideoDef::setRigInfoReader({});
    }

    // A document with two videos, a calibrated panorama, an added horizon transition, an RMS
    // point and a rig flag, the state a failed reload must keep.
    void calibrate(PanoVideoDef& doc)
    {
        // Given in reverse order on purpose: setVideos sorts, and expectCalibrated looks for a.mp4
        // before b.mp4.
        QStringList list{QStringLiteral("/v/b.mp4"), QStringLiteral("/v/a.mp4")};
        ASSERT_EQ(doc.setVideos(list), 0);
        // The calibration has to come after setVideos, because loading new videos empties the
        // cameras, the transitions, the RMS curve and the shutter flag.
        doc.panoDef.cameras.resize(2);
        PanoVideoDef::Transition t;
        t.start = 1000;
        t.end = 2000;
        doc.addTransitionToList(doc.horizonTransitions, t);
        doc.rmsCurve.insert(3, PanoVideoDef::RmsCurvePoint{2.5f, 1.0f});
        doc.videoSet.rollingShutterCorrection = true;
    }

    // The counterpart of calibrate: it checks each thing set there. The horizon list holds two
    // entries because the added transition joins the default one that a document starts with.
    void expectCalibrated(const PanoVideoDef& doc)
    {
        EXPECT_EQ(doc.getVideoFiles(), (QStringList{"/v/a.mp4", "/v/b.mp4"}));
        EXPECT_EQ(doc.getFps(), 30.0);
        EXPECT_EQ(doc.panoDef.cameras.size(), 2);
        EXPECT_EQ(doc.horizonTransitions.size(), 2);
        EXPECT_EQ(doc.rmsCurve.size(), 1);
        EXPECT_TRUE(doc.videoSet.rollingShutterCorrection);
    }

    // Initialised anew for each test, as gtest builds one fixture object per test, so entries that
    // a test adds or changes do not leak into the next. d.mp4 differs from 30 fps by a millionth,
    // to catch comparisons with a tolerance.
    std::map<QString, VideoFileInfo> files{
        {"/v/a.mp4", info(30.0)}, {"/v/b.mp4", info(30.0)}, {"/v/c.mp4", info(25.0)},
        {"/v/d.mp4", info(30.000001)}};
    int probes = 0;
};

// The same two files, spelled with a doubled slash and a "./" and in another order, must be
// recognised as the present ones. setVideos then returns 0 without probing and keeps the
// calibration.
TEST_F(VideoProject, SameVideosInAnotherFormChangeNothing)
{
    PanoVideoDef doc;
    calibrate(doc);
    const VideoFileInfo a = files["/v/a.mp4"];
    const PanoVideoDef::VideoEntry& entry = doc.videoSet.videos["/v/a.mp4"];
    EXPECT_EQ(entry.fps, 30.0f);
    EXPECT_EQ(entry.duration, a.duration);
    EXPECT_EQ(entry.width, 1920);
    EXPECT_EQ(entry.fourCC, a.fourCC);
    EXPECT_EQ(entry.startTimeCode.name, a.startTimeCode.name);
    EXPECT_DOUBLE_EQ(doc.getFrameDuration(), 1000.0 / 30.0);

    // The load inside calibrate has already probed, so the counter starts again here and shows the
    // second call alone.
    probes = 0;
    QStringList list{QStringLiteral("/v//b.mp4"), QStringLiteral("/v/./a.mp4")};
    EXPECT_EQ(doc.setVideos(list), 0);
    // The argument is also an output: setVideos hands the list back with its paths cleaned and
    // sorted.
    EXPECT_EQ(list, (QStringList{"/v/a.mp4", "/v/b.mp4"}));
    EXPECT_EQ(probes, 0);
    expectCalibrated(doc);
    EXPECT_FALSE(doc.modified);
}

TEST_F(VideoProject, FailedLoadsLeaveTheDocumentAsItWas)
{
    // The result is 1 when a video cannot be read and 2 when the frame rates differ.
    struct Case { QStringList list; int result; };
    const Case cases[] = {
        {{"/v/a.mp4", "/v/b.mp4", "/v/c.mp4"}, 2},   // 30, 30, 25
        {{"/v/a.mp4", "/v/d.mp4"}, 2},               // rates compared exactly
        {{"/v/a.mp4", "/v/x.mp4"}, 1},               // the second cannot be read
        {{"/v/x.mp4"}, 1},
    };
    for (const Case& c : cases) {
        PanoVideoDef doc;
        calibrate(doc);
        // Set by hand, since no rig reader is installed here; a refused load must not recompute
        // it.
        doc.halvoRig = true;
        // A copy is needed because setVideos takes the list by reference and rewrites it, while
        // the case is const.
        QStringList list = c.list;
        EXPECT_EQ(doc.setVideos(list), c.result) << list.join(' ').toStdString();
        expectCalibrated(doc);
        EXPECT_TRUE(doc.halvoRig);
    }
}

// Videos of different frame rates are refused in words that name the one whose rate differs
// from the rate most of them share, with its rate and theirs, wherever it sorts; when no rate is
// shared by most, every video with its rate. Rates that differ never read alike: a whole rate
// in whole numbers, one that three decimals hold in them, another as its fraction where one of
// a denominator up to 1001 is exact, else in the digits that tell it apart (30.000001 from 30,
// 30000/1001 from 29.97). The project's refusal is the same text.
TEST_F(VideoProject, AFrameRateMismatchNamesTheVideoOfTheOddRate)
{
    files["/v/0.mp4"] = info(25.0);
    files["/v/e.mp4"] = info(24.0);
    files["/v/n.mp4"] = info(29.97);
    // Division of two exactly held whole numbers rounds to the nearest double, which is also what
    // the literal 29.97 is. So o.mp4 and n.mp4 share one rate, while 30000/1001 (about 29.97003)
    // is another.
    files["/v/o.mp4"] = info(2997.0 / 100.0);
    files["/v/m.mp4"] = info(30000.0 / 1001.0);
    files["/v/t.mp4"] = info(24000.0 / 1001.0);
    files["/v/u.mp4"] = info(23.976);
    files["/v/f.mp4"] = info(30.0);
    files["/v/g.mp4"] = info(30.0);
    // A rate counts as shared by most only above half: 30 fps in two of four videos is not enough
    // and gives the full list, in two of three it is. With such a rate, refused is the first video
    // in sorted order that departs from it. Without one, it is the first whose rate differs from
    // that of the first video: among 25, 30, 30 and 30.000001 that is a.mp4, the second.
    const struct
    {
        QStringList list;
        QString refused;
        QString text;
    } cases[] = {
        {{"/v/0.mp4", "/v/a.mp4", "/v/b.mp4", "/v/d.mp4"}, "/v/a.mp4",
         "All video files must have the exact same framerates!\n - 25 fps for '/v/0.mp4'\n - 30 fps for '/v/a.mp4'\n"
         " - 30 fps for '/v/b.mp4'\n - 30.000001 fps for '/v/d.mp4'\n"},
        {{"/v/a.mp4", "/v/b.mp4", "/v/d.mp4"}, "/v/d.mp4",
         "The video '/v/d.mp4' has 30.000001 fps, not the 30 fps of the other videos"},
        {{"/v/m.mp4", "/v/n.mp4", "/v/o.mp4"}, "/v/m.mp4",
         "The video '/v/m.mp4' has 30000/1001 fps, not the 29.97 fps of the other videos"},
        {{"/v/t.mp4", "/v/u.mp4"}, "/v/u.mp4",
         "All video files must have the exact same framerates!\n - 24000/1001 fps for '/v/t.mp4'\n"
         " - 23.976 fps for '/v/u.mp4'\n"},
        {{"/v/b.mp4", "/v/0.mp4", "/v/a.mp4"}, "/v/0.mp4",
         "The video '/v/0.mp4' has 25 fps, not the 30 fps of the other videos"},
        {{"/v/a.mp4", "/v/b.mp4", "/v/n.mp4"}, "/v/n.mp4",
         "The video '/v/n.mp4' has 29.97 fps, not the 30 fps of the other videos"},
        {{"/v/0.mp4", "/v/c.mp4", "/v/a.mp4"}, "/v/a.mp4",
         "The video '/v/a.mp4' has 30 fps, not the 25 fps of the other videos"},
        {{"/v/a.mp4", "/v/b.mp4", "/v/c.mp4", "/v/e.mp4", "/v/n.mp4"}, "/v/c.mp4",
         "All video files must have the exact same framerates!\n - 30 fps for '/v/a.mp4'\n - 30 fps for '/v/b.mp4'\n"
         " - 25 fps for '/v/c.mp4'\n - 24 fps for '/v/e.mp4'\n - 29.97 fps for '/v/n.mp4'\n"},
        {{"/v/a.mp4", "/v/b.mp4", "/v/c.mp4", "/v/e.mp4", "/v/0.mp4", "/v/n.mp4", "/v/d.mp4"}, "/v/a.mp4",
         "All video files must have the exact same framerates!\n - 25 fps for '/v/0.mp4'\n - 30 fps for '/v/a.mp4'\n"
         " - 30 fps for '/v/b.mp4'\n - 25 fps for '/v/c.mp4'\n - 30.000001 fps for '/v/d.mp4'\n - 24 fps for '/v/e.mp4'\n"
         " - 29.97 fps for '/v/n.mp4'\n"},
        {{"/v/a.mp4", "/v/c.mp4", "/v/b.mp4", "/v/e.mp4", "/v/d.mp4"}, "/v/c.mp4",
         "All video files must have the exact same framerates!\n - 30 fps for '/v/a.mp4'\n - 30 fps for '/v/b.mp4'\n"
         " - 25 fps for '/v/c.mp4'\n - 30.000001 fps for '/v/d.mp4'\n - 24 fps for '/v/e.mp4'\n"},
        {{"/v/a.mp4", "/v/b.mp4", "/v/0.mp4", "/v/e.mp4", "/v/n.mp4", "/v/f.mp4", "/v/g.mp4"}, "/v/0.mp4",
         "The videos '/v/0.mp4' (25 fps), '/v/e.mp4' (24 fps), '/v/n.mp4' (29.97 fps) do not have the 30 fps of the "
         "other videos"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list.join(' ').toStdString());
        PanoVideoDef doc;
        QStringList list = c.list;
        QString refused, why;
        EXPECT_EQ(doc.setVideos(list, &refused, &why), PanoVideoDef::SetVideoFpsMismatch);
        EXPECT_EQ(refused.toStdString(), c.refused.toStdString());
        EXPECT_EQ(why.toStdString(), c.text.toStdString());
        // The full list ends in a line break, which videosRefusal leaves out of the text it
        // returns; the one-sentence forms have none and pass through unchanged.
        QString sentence = c.text;
        if (sentence.endsWith(QLatin1Char('\n')))
            sentence.chop(1);
        EXPECT_EQ(PanoVideoDef::videosRefusal(PanoVideoDef::SetVideoFpsMismatch, refused, why).toStdString(),
                  sentence.toStdString());
        // The document was empty before the call, so a refused load leaves it empty.
        EXPECT_TRUE(doc.getVideoFiles().isEmpty());
    }
}

// A video that cannot be read is refused as such wherever it sorts, also after a rate that
// differs (whose comparison it cannot take part in), never as a video of 0 fps; the rate
// refusal given rates that include one of an unreadable video (as the window's report reads
// them again) names that video as unreadable.
TEST_F(VideoProject, AnUnreadableVideoIsNamedAsSuchNotAsZeroFps)
{
    // In the first list a.mp4 and c.mp4 already differ in rate before x.mp4 comes up in sorted
    // order, yet the unreadable file decides the result. In the second, x.mp4 is given first but
    // sorts last.
    for (const QStringList& given : {QStringList{"/v/a.mp4", "/v/c.mp4", "/v/x.mp4"}, QStringList{"/v/x.mp4", "/v/a.mp4"},
                                     QStringList{"/v/a.mp4", "/v/b.mp4", "/v/x.mp4"}}) {
        SCOPED_TRACE(given.join(' ').toStdString());
        PanoVideoDef doc;
        QStringList list = given;
        QString refused, why;
        EXPECT_EQ(doc.setVideos(list, &refused, &why), PanoVideoDef::SetVideoUnreadable);
        EXPECT_EQ(refused.toStdString(), "/v/x.mp4");
        const QString text = PanoVideoDef::videosRefusal(PanoVideoDef::SetVideoUnreadable, refused, why);
        EXPECT_TRUE(text.startsWith("The video /v/x.mp4 ")) << text.toStdString();
        EXPECT_FALSE(text.contains("fps")) << text.toStdString();
    }
    // A rate of 0 marks an unreadable video here. It takes part in the count of videos but never
    // as the shared rate: with 25, 0 and 0 the two zeros are two of three, and still the full list
    // is given. With 30, 30 and 0 the 30 is shared by two of three, so the one exception gets a
    // sentence of its own.
    const struct
    {
        QStringList names;
        QList<double> rates;
        QString text;
    } cases[] = {
        {{"a.mp4", "b.mp4", "x.mp4"}, {30.0, 30.0, 0.0}, "The video 'x.mp4' cannot be read"},
        {{"a.mp4", "x.mp4"}, {25.0, 0.0},
         "All video files must have the exact same framerates!\n - 25 fps for 'a.mp4'\n - 'x.mp4' cannot be read\n"},
        {{"a.mp4", "x.mp4", "y.mp4"}, {25.0, 0.0, 0.0},
         "All video files must have the exact same framerates!\n - 25 fps for 'a.mp4'\n - 'x.mp4' cannot be read\n"
         " - 'y.mp4' cannot be read\n"},
        {{"a.mp4", "b.mp4", "c.mp4", "d.mp4", "x.mp4"}, {30.0, 30.0, 30.0, 25.0, 0.0},
         "The videos 'd.mp4' (25 fps), 'x.mp4' (cannot be read) do not have the 30 fps of the other videos"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PanoVideoDef::frameRatesRefusal(c.names, c.rates).toStdString(), c.text.toStdString());
}

namespace {

// A translation of the rate refusal's first line in the context the kernel's texts are looked
// up in.
class KernelTranslator : public QTranslator
{
public:
    // Answers for a single source text in a single context and leaves the rest to the base class,
    // which has no file loaded and so finds nothing, making Qt fall back to the source text. A
    // lookup under another context name would therefore show up as English.
    QString translate(const char* context, const char* sourceText, const char* disambiguation, int n) const override
    {
        if (qstrcmp(context, "PanoVideoDef") == 0 && qstrcmp(sourceText, "All video files must have the exact same framerates!\n") == 0)
            return QStringLiteral("Alle Videos brauchen dieselbe Bildrate!\n");
        return QTranslator::translate(context, sourceText, disambiguation, n);
    }
    // A QTranslator without a loaded file calls itself empty, and installTranslator returns false
    // for an empty one, which would stop the test at its ASSERT_TRUE.
    bool isEmpty() const override { return false; }
};

} // namespace

TEST_F(VideoProject, TheRateRefusalIsTranslatedInTheKernelsContext)
{
    KernelTranslator translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    // Two videos with two rates have no majority, so the text is the list form, whose heading is
    // the part translated above. The item lines stay in the source language.
    const QString text = PanoVideoDef::frameRatesRefusal({"a.mp4", "b.mp4"}, {25.0, 30.0});
    // Removed before the check, so that texts built from here on are in the source language again.
    QCoreApplication::removeTranslator(&translator);
    EXPECT_EQ(text.toStdString(), "Alle Videos brauchen dieselbe Bildrate!\n - 25 fps for 'a.mp4'\n - 30 fps for 'b.mp4'\n");
}

// A successful load of other files drops what was computed from the old ones, keeps what belongs
// to the document as a whole, and does not reach into copies taken earlier.
TEST_F(VideoProject, NewVideosResetWhatDependsOnThem)
{
    PanoVideoDef doc;
    calibrate(doc);
    doc.outputFile = QStringLiteral("/out/x.mp4");
    doc.setSelectionEnd(5000);
    doc.rigStabilisationRotation.append(ZQuaternion(1, 0, 0, 0));
    doc.rmsMatchesCache.links.append(qMakePair(0, 1));
    // Copied while both still hold the same data; the load below must give doc its own lists
    // rather than clear shared ones.
    const PanoVideoDef before(doc);

    QStringList list{QStringLiteral("/v/c.mp4")};
    EXPECT_EQ(doc.setVideos(list), 0);
    EXPECT_EQ(doc.getVideoFiles(), QStringList{"/v/c.mp4"});
    EXPECT_EQ(doc.getFps(), 25.0);
    // In milliseconds: 1000 / 25.
    EXPECT_EQ(doc.getFrameDuration(), 40.0);
    EXPECT_TRUE(doc.panoDef.cameras.isEmpty());
    // Each of the six transition lists falls back to its one default entry rather than to none, so
    // code that reads index 0 keeps working.
    for (int n : {doc.cameraTransitions.size(), doc.horizonTransitions.size(), doc.colorTransitions.size(),
                  doc.maskTransitions.size(), doc.cropTransitions.size(), doc.orientationTransitions.size()})
        EXPECT_EQ(n, 1);
    EXPECT_TRUE(doc.rmsCurve.isEmpty());
    EXPECT_TRUE(doc.rmsMatchesCache.links.isEmpty());
    EXPECT_FALSE(doc.videoSet.rollingShutterCorrection);
    // Kept: output, timeline and the document's motion data.
    EXPECT_EQ(doc.outputFile, QStringLiteral("/out/x.mp4"));
    EXPECT_EQ(doc.getSelectionEnd(), 5000);
    EXPECT_EQ(doc.rigStabilisationRotation.size(), 1);
    // The copy made before is untouched.
    expectCalibrated(before);
    EXPECT_EQ(before.rmsMatchesCache.links.size(), 1);

    QStringList none;
    // An empty list is a valid load, not an error: it removes the videos and returns 0, and the
    // same holds for a document that had none.
    EXPECT_EQ(doc.setVideos(none), 0);
    EXPECT_TRUE(doc.getVideoFiles().isEmpty());
    EXPECT_EQ(doc.getFps(), 0.0);
    // Without videos the rate is 0, and the frame duration is given as 0 instead of the result of
    // 1000 / 0.
    EXPECT_EQ(doc.getFrameDuration(), 0.0);
    PanoVideoDef empty;
    EXPECT_EQ(empty.setVideos(none), 0);
}

// The sound clip is a clip: new videos that hold it keep it wherever it sorts among them; new
// videos without it take the first one that has sound (the first one when none has), and so do
// new videos after "No audio" (one past the videos), which names no clip.
TEST_F(VideoProject, NewVideosKeepTheSoundClipWhereverItSorts)
{
    files["/v/0.mp4"] = info(30.0);
    files["/v/e.mp4"] = info(30.0);
    // The only file in the table with sound, which makes it the choice whenever the old clip is
    // gone and e.mp4 is among the new ones.
    files["/v/e.mp4"].hasAudio = true;
    struct Case
    {
        QString sound;   // of a.mp4 and b.mp4; empty: "No audio"
        QStringList after;
        QString kept;
    };
    // The lists under after are written in sorted order, so they can be compared directly with
    // what the document holds. In the first case a.mp4 moves from index 0 to 1; keeping the bare
    // index would silently pick 0.mp4.
    const Case cases[] = {
        {"/v/a.mp4", {"/v/0.mp4", "/v/a.mp4", "/v/b.mp4"}, "/v/a.mp4"},   // a clip sorting first
        {"/v/b.mp4", {"/v/b.mp4", "/v/e.mp4"}, "/v/b.mp4"},               // a clip before it gone
        {"/v/b.mp4", {"/v/0.mp4", "/v/b.mp4", "/v/e.mp4"}, "/v/b.mp4"},
        {"/v/a.mp4", {"/v/b.mp4", "/v/e.mp4"}, "/v/e.mp4"},               // gone: the one with sound
        {"/v/a.mp4", {"/v/0.mp4", "/v/b.mp4"}, "/v/0.mp4"},               // gone, none has sound
        {"", {"/v/0.mp4", "/v/a.mp4", "/v/e.mp4"}, "/v/e.mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sound.toStdString() + " -> " + c.after.join(' ').toStdString());
        PanoVideoDef doc;
        QStringList before{"/v/a.mp4", "/v/b.mp4"};
        ASSERT_EQ(doc.setVideos(before), 0);
        // The index 2 is one past the two videos and stands for "No audio". Otherwise the clip's
        // position in before is its index in the document, as that list is already sorted.
        doc.setAudio(c.sound.isEmpty() ? 2 : before.indexOf(c.sound));
        QStringList list = c.after;
        ASSERT_EQ(doc.setVideos(list), 0);
        ASSERT_EQ(doc.getVideoFiles().join(' ').toStdString(), c.after.join(' ').toStdString());
        // Compared by path, not by index; value returns an empty string for an index outside the
        // list, so a wrong index fails the check instead of crashing.
        EXPECT_EQ(doc.getVideoFiles().value(doc.getAudio()).toStdString(), c.kept.toStdString()) << doc.getAudio();
    }
}

// Turning the correction on takes two things together: a reader that reports a rig of six and
// exactly that many files. Five files with the same reader get neither the rig flag nor a ratio.
TEST_F(VideoProject, SixFilesOfOneRigTurnOnRollingShutter)
{
    QStringList rig;
    for (int i = 1; i <= 6; ++i) {
        rig << QStringLiteral("/rig/GP%1.mp4").arg(i);
        files[rig.last()] = info(30.0, 1920, 1440);
    }
    QStringList inspected;
    // Records the paths it is asked about, so the test can check which files were inspected and in
    // what order.
    PanoVideoDef::setRigInfoReader([&inspected](const QString& path, RigFileInfo& info) {
        inspected << path;
        info.rigSize = 6;
        return true;
    });

    PanoVideoDef doc;
    QStringList list = rig;
    // Handed over backwards, so the match with rig below shows that the files are inspected after
    // sorting, each one once.
    std::reverse(list.begin(), list.end());
    ASSERT_EQ(doc.setVideos(list), 0);
    EXPECT_EQ(inspected, rig);
    EXPECT_TRUE(doc.isHalvoRig());
    EXPECT_TRUE(doc.videoSet.rollingShutterAvailable);
    EXPECT_TRUE(doc.videoSet.rollingShutterCorrection);
    for (const PanoVideoDef::VideoEntry& v : doc.videoSet.videos)
        EXPECT_EQ(v.rollingShutterPercentage, 0.9615);
    EXPECT_TRUE(doc.hasRollingShutterPercentage());

    PanoVideoDef five;
    QStringList fewer = rig.mid(0, 5);
    ASSERT_EQ(five.setVideos(fewer), 0);
    EXPECT_FALSE(five.isHalvoRig());
    EXPECT_FALSE(five.videoSet.rollingShutterAvailable);
    EXPECT_FALSE(five.videoSet.rollingShutterCorrection);
    EXPECT_FALSE(five.hasRollingShutterPercentage());
}

TEST(RollingShutterRatio, TableOfTheRigsModes)
{
    // The ratio depends on rate and width together: 30 fps gives 0.9615 at 1920 but 0.9596 at
    // 1280. A width outside the table, such as 3840, 2700 or 0, gives 0. Rates between two steps
    // take the lower step, so 47.94 at 1920 still has the ratio of 30 fps. NaN gets the ratio of
    // the highest rate listed for its width, as 120 fps does at 1920 with 0.8902.
    struct Case { double fps; unsigned int width; double ratio; };
    const Case cases[] = {{29.95, 2704, 0.75}, {29.97, 2704, 0.9615}, {23.976, 1920, 0.9536},
                          {25.0, 1920, 0.75}, {30.0, 1920, 0.9615}, {48.0, 1920, 0.6993},
                          {50.0, 1920, 0.7292}, {60.0, 1920, 0.8741}, {72.0, 1920, 0.8126},
                          {75.0, 1920, 0.8422}, {120.0, 1920, 0.8902}, {25.0, 1280, 0.8005},
                          {30.0, 1280, 0.9596}, {50.0, 1280, 0.7792}, {60.0, 1280, 0.9419},
                          {90.0, 1280, 0.7117}, {100.0, 1280, 0.7905}, {120.0, 1280, 0.9091},
                          {30.0, 3840, 0.0},
                          // The bounds are the nominal rates less 0.01 in double precision:
                          // 29.97 - 0.01 and 119.88 - 0.01 lie just below 29.96 and 119.87,
                          // 47.95 - 0.01 just above 47.94.
                          {29.97, 1920, 0.9615}, {29.96, 1920, 0.9615}, {29.97 - 0.01, 1920, 0.9615},
                          {47.94, 1920, 0.9615}, {24.0, 1920, 0.9536}, {119.87, 1280, 0.9091},
                          {30.0, 2704, 0.9615}, {24.0, 2704, 0.75}, {30.0, 2700, 0.0},
                          {std::nan(""), 1920, 0.8902}, {std::nan(""), 1280, 0.9091},
                          {std::nan(""), 2704, 0.9615}, {60.0, 0, 0.0}};
    for (const Case& c : cases)
        EXPECT_EQ(rollingShutterRatio(c.fps, c.width), c.ratio) << c.fps << " " << c.width;
}

// Uses no fixture, so no table stands in for the probe and setVideos opens the files themselves.
// QTemporaryDir deletes them when the test ends.
TEST(VideoProjectFiles, RealClipsAreProbed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList paths;
    for (const auto& [name, rate] : {std::make_pair("cam1.mp4", 30), std::make_pair("cam2.mp4", 30),
                                     std::make_pair("cam3.mp4", 25)}) {
        paths << dir.filePath(QString::fromLatin1(name));
        // The rate is passed twice, as frame rate and as number of frames, so each clip lasts one
        // second; the 1000 ms below rely on it.
        ASSERT_TRUE(writeTinyVideo(QFile::encodeName(paths.last()).toStdString(), 64, 32, rate, rate));
    }
    PanoVideoDef doc;
    QStringList two = paths.mid(0, 2);
    ASSERT_EQ(doc.setVideos(two), 0);
    EXPECT_EQ(doc.getFps(), 30.0);
    EXPECT_EQ(doc.getVideoDuration(paths[0]), 1000u);
    EXPECT_EQ(doc.getSourceVideoFormat().width, 64);
    EXPECT_EQ(doc.getSourceVideoFormat().height, 32);

    QStringList mixed = paths;
    // The third clip has 25 fps against 30, so the load is refused and the two clips from before
    // stay. The same holds for cam9.mp4, which was never written.
    EXPECT_EQ(doc.setVideos(mixed), 2);
    EXPECT_EQ(doc.getVideoFiles(), paths.mid(0, 2));
    QStringList missing{paths[0], dir.filePath(QStringLiteral("cam9.mp4"))};
    EXPECT_EQ(doc.setVideos(missing), 1);
    EXPECT_EQ(doc.getVideoFiles(), paths.mid(0, 2));
}

TEST(VideoProjectDocument, StartsFromTheDefaultRules)
{
    // Has to run first, as the next lines write through globalPanoVideoDatas.
    initVideoKernel(QStringLiteral("Velmora Video 1.0"), QStringLiteral("1.0"));
    globalPanoVideoDatas->sigma = 12.0;
    globalPanoVideoDatas->outputType = 3;
    // Built while the kernel is up and examined after it has stopped, so the document must have
    // taken its own copies of the global values.
    PanoVideoDef doc;
    stopVideoKernel();
    EXPECT_EQ(doc.sigma, 12.0);
    EXPECT_EQ(doc.outputType, 3);
    EXPECT_FALSE(doc.modified);
    EXPECT_EQ(doc.cropTransitions.size(), 1);
    EXPECT_EQ(doc.cropTransitions[0].projectionType, 0);
    EXPECT_EQ(doc.colorTransitions[0].transitions.size(), 1);
    EXPECT_EQ(doc.colorTransitions[0].colorDtScaler, 1.0f);
}

TEST(VideoProjectDocument, Accessors)
{
    PanoVideoDef doc;
    doc.videoSet.videos.insert("/v/a.mp4", PanoVideoDef::VideoEntry());
    doc.videoSet.videos.insert("/v/b.mp4", PanoVideoDef::VideoEntry());
    doc.videoSet.videos["/v/b.mp4"].duration = 4000;

    doc.setStereoAssignments({1, 2});
    EXPECT_EQ(doc.getStereoAssignments(), (QList<int>{1, 2}));
    // One assignment for two videos is not accepted, and the earlier pair stays.
    doc.setStereoAssignments({4});
    EXPECT_EQ(doc.getStereoAssignments(), (QList<int>{1, 2}));

    EXPECT_EQ(doc.getVideoDuration("/v/b.mp4"), 4000u);
    EXPECT_EQ(doc.getVideoDuration(QString()), 0u);
    EXPECT_EQ(doc.getVideoDuration("/v/z.mp4"), 0u);
    // Asking for an unknown path must not add it, which is what the non-const operator[] of a QMap
    // would do.
    EXPECT_EQ(doc.videoSet.videos.size(), 2);

    // Only b.mp4 is named; the result still lists both videos, a.mp4 with 0. Negative delays are
    // allowed.
    doc.setVideoDelays({{"/v/b.mp4", -40}});
    EXPECT_EQ(doc.getVideoDelays(), (QMap<QString, int>{{"/v/a.mp4", 0}, {"/v/b.mp4", -40}}));

    doc.sigma = 7.0;
    // Switching on sets sigma to 30 even though it was 7, and switching off sets it to 0.
    // Stabilisation is active only when it is switched on and motion data exist; motion in one of
    // the two videos is enough for that.
    doc.setStabilizationEnabled(true);
    EXPECT_EQ(doc.sigma, 30.0);
    EXPECT_FALSE(doc.isStabilizationActive());
    doc.videoSet.videos["/v/a.mp4"].motion.insert(0, ZQuaternion(1, 0, 0, 0));
    EXPECT_TRUE(doc.isMotionComputed());
    EXPECT_TRUE(doc.isStabilizationActive());
    doc.setStabilizationEnabled(false);
    EXPECT_EQ(doc.sigma, 0.0);
    EXPECT_FALSE(doc.isStabilizationActive());

    PanoVideoDef one;
    one.enableOneVideoMode = true;
    one.videoSet.videos.insert("/v/a.mp4", PanoVideoDef::VideoEntry());
    EXPECT_TRUE(one.isOneVideoMode());
    // Even a null picture pointer counts as a panorama and ends one-video mode, since the number
    // of pictures decides and not what they point to.
    one.panoDef.pictures.append(QPointer<ImageDef>());
    EXPECT_FALSE(one.isOneVideoMode());
    EXPECT_TRUE(one.hasPanorama());

    ProjectionParameters p;
    ZProjection::create(p.projection, 9);
    p.projection->setParameters(0, 200.0);
    p.cropX = 0.25;
    p.rotation = ZQuaternion(0, 1, 0, 0);
    doc.setProjectionParameters(p);
    // Each call returns a new object without a QObject parent, so the caller has to delete it; the
    // unique_ptr does so. Its projection is a copy too, which the pointer comparison below
    // confirms, so changing the result cannot alter the document.
    std::unique_ptr<ProjectionParameters> got(doc.getProjectionParameters());
    EXPECT_EQ(got->parent(), nullptr);
    EXPECT_EQ(got->projection->typeId(), 9);
    EXPECT_EQ(got->projection->parameter(0), 200.0);
    EXPECT_NE(got->projection.get(), doc.projectionParameters.projection.get());
    EXPECT_EQ(got->cropX, 0.25);
    EXPECT_EQ(got->rotation, ZQuaternion(0, 1, 0, 0));
    EXPECT_FALSE(doc.modified);
}

TEST(VideoProjectDocument, CopiesShareListsUntilOneChanges)
{
    PanoVideoDef doc;
    PanoVideoDef::Transition t;
    t.start = 1000;
    t.end = 2000;
    doc.addTransitionToList(doc.horizonTransitions, t);
    doc.rmsMatchesCache.addFrame(4, {0}, {RmsLinkMatches()});
    doc.panoDef.cameras.resize(3);

    PanoVideoDef copy;
    // Assigned to an existing document rather than constructed from one, so this goes through
    // operator=.
    copy = doc;
    EXPECT_EQ(copy.horizonTransitions.size(), 2);
    EXPECT_TRUE(copy.rmsMatchesCache.atEnd());
    EXPECT_EQ(copy.panoDef.cameras.size(), 3);
    // Lists are shared, not copied transition by transition.
    EXPECT_EQ(&copy.horizonTransitions.at(1), &doc.horizonTransitions.at(1));
    // The non-const operator[] makes doc detach its list before the write, so copy keeps the old
    // 0.0. The address check above has to use at, since operator[] would have detached already.
    doc.horizonTransitions[1].R.at(0, 1) = 0.5;
    EXPECT_EQ(copy.horizonTransitions[1].R.at(0, 1), 0.0);
}

} // namespace
