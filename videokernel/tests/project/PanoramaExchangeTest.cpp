/*
 * Checks how a PanoVideoDef takes in a stitched panorama, gives one back for a point in time and
 * undoes such changes, together with its analysis results, render settings and output sizes. The
 * Exchange fixture supplies empty video files, a stub probe and panoramas built in memory, so no
 * footage is needed. Its tests push a panorama through setPanoDef and read the returned bit mask,
 * which tells the parts that changed. The undo tests copy the document first, change it, trim the
 * copy with saveSnapshot and put it back with restoreSnapshot; the copy has to come first because
 * it holds the old state.
 */
#include "videokernel/tests/project/DocumentDigest.h"
#include "records/ImageDef.h"
#include "project/PanoVideoDef.h"
#include "VideoKernel.h"
#include "ZRotation.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using PVD = PanoVideoDef;

// The centre (960, 540) is that of the 1920 x 1080 pictures. Focal length and centre are fixed, so
// two cameras made here differ in their yaw alone.
Camera camera(double yaw)
{
    Camera c;
    c.f = 900.0;
    c.cx = 960.0;
    c.cy = 540.0;
    c.rotation = rotationFromYawPitchRoll(yaw, 0.0, 0.0);
    return c;
}

ColorTrf colourModel(float gamma)
{
    ColorTrf c;
    c.setGammaIO(gamma, gamma);
    return c;
}

// Videos a.mp4, b.mp4 and c.mp4 in a folder, probed at 30 fps; panoramas built of their frame
// pictures "<video>.jpg" and of a photograph that comes from no video.
class Exchange : public ::testing::Test
{
protected:
    // The videos are empty files: they have to exist, but the stub probe answers without opening
    // them. Its numbers agree with each other: 300 frames at 30 fps last 10 s, or 10000 ms.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        for (const char* name : {"a", "b", "c"}) {
            QFile f(video(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        PVD::setVideoProbe([](const QString&) {
            VideoFileInfo i;
            i.frameRate = 30.0;
            i.width = 1920;
            i.height = 1080;
            i.frameCount = 300;
            i.duration = 10000;
            return i;
        });
        PVD::setRigInfoReader({});
    }
    // The probe and the rig reader are static hooks of the class, so they would outlive the
    // fixture and answer for the next test if they were left set.
    void TearDown() override
    {
        PVD::setVideoProbe({});
        PVD::setRigInfoReader({});
    }

    QString video(const char* name) const { return dir.filePath(QString::fromLatin1(name) + ".mp4"); }

    // A panorama of the named pictures ("a" stands for a's frame picture, "photo" for the
    // photograph), camera i at yaw yaws[i], 4000 x 2000.
    PanoDef* panorama(const QStringList& names, const std::vector<double>& yaws)
    {
        // The panorama is returned as a raw pointer; the tests pass it to setPanoDef and neither
        // use nor delete it afterwards. Its pictures are raw pointers too, owned by the fixture's
        // list, so they stay valid as long as the test body's documents.
        auto* pano = new PanoDef(0);
        for (int i = 0; i < names.size(); ++i) {
            auto picture = std::make_unique<ImageDef>();
            picture->filePath = names[i] == QLatin1String("photo")
                                    ? dir.filePath("photo.png")
                                    : video(names[i].toLatin1().constData()) + ".jpg";
            picture->width = 1920;
            picture->height = 1080;
            pano->pictures.append(picture.get());
            // There must be one yaw for each name: the index into yaws is not checked.
            pano->cameras.append(camera(yaws[size_t(i)]));
            pano->colors.append(colourModel(2.2f));
            pictures.push_back(std::move(picture));
        }
        pano->nCols = 4000;
        pano->nRows = 2000;
        return pano;
    }

    // A document holding videos a and b and their panorama, taken at time 0.
    void load(PVD& doc)
    {
        // Asks for the panorama and the camera list by their bits. The assertion below ends this
        // helper only, not the test that called it.
        doc.setPanoDef(panorama({"a", "b"}, {0.0, 1.0}), 0, 0x01 | 0x02);
        ASSERT_EQ(doc.getVideoFiles(), (QStringList{video("a"), video("b")}));
        // Cleared so that a later check of the flag sees what the test did and not this set-up.
        doc.modified = false;
    }

    QTemporaryDir dir;
    // Owns the records behind the raw picture pointers. The list grows with each panorama a test
    // builds and is freed with the fixture, after the test body's documents are gone.
    std::vector<std::unique_ptr<ImageDef>> pictures;
};

} // namespace

TEST_F(Exchange, AllFlagsOnAnUnchangedProjectKeepOnlyTheListsThatChanged)
{
    PVD doc;
    load(doc);
    ASSERT_EQ(doc.cameraTransitions.first().cameras.size(), 2);

    // The same panorama again: it replaces the reference one, no list changes.
    EXPECT_EQ(doc.setPanoDef(panorama({"a", "b"}, {0.0, 1.0}), 0, 0), 0x01);
    // Taking a panorama marks the document modified even when it equals the old one and no
    // transition list changes.
    EXPECT_TRUE(doc.modified);

    // Another relative camera position changes the cameras only; with the first camera turned
    // the horizon and the orientation follow it.
    PVD::ChangeList changes;
    // The first camera stays at yaw 0, so the horizon and orientation bits 0x20 and 0x40 stay
    // clear; the second moves from 1.0 to 1.3, which sets 0x02.
    EXPECT_EQ(doc.setPanoDef(panorama({"b", "a"}, {0.0, 1.3}), 0, 0, &changes), 0x03);
    EXPECT_EQ(changes, (PVD::ChangeList{{0, 0}}));
    // Relative to the first camera the second is still at 1.7 - 0.4 = 1.3, as in the step before,
    // so the camera bit 0x02 is absent although both yaws changed.
    EXPECT_EQ(doc.setPanoDef(panorama({"a", "b"}, {0.4, 1.7}), 0, 0), 0x01 | 0x20 | 0x40);
}

// Three cameras cannot follow on from lists that hold two. Each list gets a second transition
// first, so that a final size of 1 shows it was emptied and not merely updated.
TEST_F(Exchange, APictureCountMismatchEmptiesCameraAndColourListsFirst)
{
    PVD doc;
    load(doc);
    PVD::Transition later;
    later.start = 1000;
    later.end = 2000;
    doc.addTransition(PVD::PARAMETER_CAMERAS, later);
    doc.colorTransitions.first().transitions.first().colors = {colourModel(2.0f), colourModel(2.0f)};
    doc.addTransition(PVD::PARAMETER_COLORS, later);
    // Width and rms are set apart from those of the incoming panorama (4000 and 0.5), so the
    // checks can tell a kept value from one taken over.
    doc.panoDef.nCols = 3000;
    doc.panoDef.rms = 7.0;

    // The photograph has no video: it is left out of the videos, the panorama is still taken.
    PanoDef* pano = panorama({"a", "b", "photo"}, {0.0, 1.0, 2.0});
    pano->rms = 0.5;
    pano->optimOptions.cam_positionProvided = true;
    // Time 5000 lies after the added transitions, which end at 2000. Bit 0x01 comes back although
    // the request named the camera and colour bits alone.
    const int flags = doc.setPanoDef(pano, 5000, 0x02 | 0x04);
    EXPECT_EQ(flags, 0x01 | 0x02 | 0x04);
    EXPECT_EQ(doc.getVideoFiles(), (QStringList{video("a"), video("b")}));
    EXPECT_EQ(doc.panoDef.pictures.size(), 3);
    EXPECT_EQ(doc.panoDef.nCols, 3000);   // the output width stays
    EXPECT_DOUBLE_EQ(doc.panoDef.rms, 0.5);
    EXPECT_TRUE(doc.panoDef.optimOptions.cam_positionProvided);
    ASSERT_EQ(doc.cameraTransitions.size(), 1);
    EXPECT_EQ(doc.cameraTransitions.first().cameras.size(), 3);
    ASSERT_EQ(doc.colorTransitions.size(), 1);
    EXPECT_EQ(doc.colorTransitions.first().transitions.last().colors.size(), 3);
}

TEST_F(Exchange, CropRatioLinksOnlyAndANewWidth)
{
    PVD doc;
    load(doc);
    // The stored ratio 1.5 has to give way to the panorama's own, 4000 / 2000 = 2.0.
    doc.directorsCutSizeRatio = 1.5;
    doc.panoDef.nCols = 0;
    PanoDef* pano = panorama({"a", "b"}, {0.0, 1.0});
    pano->xnMin = 0.2;
    doc.setPanoDef(pano, 0, 0x01 | 0x10);
    EXPECT_DOUBLE_EQ(doc.directorsCutSizeRatio, 2.0);
    EXPECT_EQ(doc.panoDef.nCols, 4000);   // no width before: the new one is taken
    EXPECT_DOUBLE_EQ(doc.cropTransitions.first().xnMin, 0.2);

    // Links only: the rest of the reference panorama stays.
    pano = panorama({"a", "b"}, {0.0, 1.0});
    // Only the link count 17 may arrive. The rms of 3.0 and the width of 100 are there to show up
    // in the document if bit 0x80 copied more than the links.
    pano->linkPointCounts.insert(0, 1, 17);
    pano->rms = 3.0;
    pano->nCols = 100;
    const double rms = doc.panoDef.rms;
    EXPECT_EQ(doc.setPanoDef(pano, 0, 0x80), 0x80);
    EXPECT_EQ(doc.panoDef.linkPointCounts.valueCopy(0, 1), 17);
    EXPECT_DOUBLE_EQ(doc.panoDef.rms, rms);
    EXPECT_EQ(doc.panoDef.nCols, 4000);
}

TEST_F(Exchange, PanoramaAtTimeZeroAppliesTheFirstTransitionsDirectly)
{
    PVD doc;
    EXPECT_EQ(doc.getPanoDefAtFrame(0), nullptr);
    EXPECT_EQ(doc.getPanoDefAtFrame(1000), nullptr);
    load(doc);

    // Each first transition gets a value that differs from the reference panorama, so the result
    // shows which lists reach a panorama at time 0: horizon, colours and masks do, projection and
    // crop do not.
    const ZMatrix horizon = rotationFromYawPitchRoll(0.0, 0.2, 0.0);
    doc.horizonTransitions.first().R = horizon;
    doc.orientationTransitions.first().R = rotationFromYawPitchRoll(0.5, 0.0, 0.0);
    doc.cropTransitions.first().projectionType = 2;
    doc.cropTransitions.first().xnMin = 0.4;
    doc.colorTransitions.first().eqmode = 3;
    doc.colorTransitions.first().transitions.first().colors = {colourModel(1.5f), colourModel(1.6f)};
    doc.maskTransitions.first().maskPoints = {MaskPoint{1, 4.0, 5.0, 2}};
    const QVector<Camera> rig = doc.cameraTransitions.first().cameras;

    // Neither quaternion starts as the identity. After the call s must be the identity, since
    // nothing is stabilised, while h must still hold the value it went in with.
    ZQuaternion s(0.0, 1.0, 0.0, 0.0);
    ZQuaternion h(0.0, 0.0, 1.0, 0.0);
    // The caller owns the panorama that getPanoDefAtFrame returns, hence the unique_ptr.
    std::unique_ptr<PanoDef> pano(doc.getPanoDefAtFrame(0, &s, &h));
    ASSERT_TRUE(pano);
    ASSERT_EQ(pano->cameras.size(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(digest::matrix(pano->cameras[i].rotation), digest::matrix(rig[i].rotation * horizon));
    EXPECT_EQ(pano->projectionObject->typeId(), 0);
    EXPECT_EQ(pano->xnMin, 0.0);
    EXPECT_EQ(pano->colorEqMode, 3);
    EXPECT_TRUE(pano->colors[1].isEqual(colourModel(1.6f)));
    EXPECT_EQ(pano->maskPoints, doc.maskTransitions.first().maskPoints);
    EXPECT_EQ(pano->nRows, 2000);
    EXPECT_EQ(s, ZQuaternion(1.0, 0.0, 0.0, 0.0));
    EXPECT_EQ(h, ZQuaternion(0.0, 0.0, 1.0, 0.0));
    // Only the output size of the reference panorama is brought up to date.
    EXPECT_EQ(doc.panoDef.cameras[1].f, rig[1].f);
    EXPECT_FALSE(doc.modified);
}

// Inside the span 1000 to 2000 the colours are a mix, equal to neither 2.2 nor 1.4; at 2500 they
// must equal the second transition's exactly.
TEST_F(Exchange, PanoramaAtATimeTakesTheColoursOnceTheSubTransitionEnded)
{
    PVD doc;
    load(doc);
    doc.colorTransitions.first().transitions.first().colors = {colourModel(2.2f), colourModel(2.2f)};
    PVD::Transition t;
    t.start = 1000;
    t.end = 2000;
    doc.addTransition(PVD::PARAMETER_COLORS, t);
    doc.replaceTransition(PVD::PARAMETER_COLORS, 1, t);   // the sub-transition takes the span
    PVD::ColorTransition& c = doc.colorTransitions[1];
    c.eqmode = 2;
    c.transitions.first().colors = {colourModel(1.4f), colourModel(1.4f)};
    // Rotations and a sigma alone do not switch stabilisation on; it also takes a computed motion,
    // which is added further down.
    doc.rigStabilisationRotation = {ZQuaternion(1.0, 0.0, 0.0, 0.0), ZQuaternion(0.0, 0.0, 0.0, 1.0)};
    doc.sigma = 30.0;

    ZQuaternion s, h;
    std::unique_ptr<PanoDef> inside(doc.getPanoDefAtFrame(1500, &s, &h));
    ASSERT_TRUE(inside);
    EXPECT_FALSE(inside->colors[0].isEqual(colourModel(1.4f)));
    EXPECT_FALSE(inside->colors[0].isEqual(colourModel(2.2f)));

    std::unique_ptr<PanoDef> after(doc.getPanoDefAtFrame(2500, &s, &h));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->colorEqMode, 2);
    EXPECT_TRUE(after->colors[0].isEqual(colourModel(1.4f)));
    EXPECT_TRUE(after->colors[1].isEqual(colourModel(1.4f)));
    EXPECT_EQ(s, ZQuaternion(1.0, 0.0, 0.0, 0.0));   // no motion computed: no stabilisation

    doc.videoSet.videos.first().motion.insert(0, ZQuaternion(1.0, 0.0, 0.0, 0.0));
    ASSERT_TRUE(doc.isStabilizationActive());
    // At 30 fps, 2500 ms is frame 75, far beyond the two stored rotations, so the last one is
    // used. 10 ms is 0.3 of a frame and gives frame 0.
    std::unique_ptr<PanoDef> stabilized(doc.getPanoDefAtFrame(2500, &s, &h));
    EXPECT_EQ(s, ZQuaternion(0.0, 0.0, 0.0, 1.0));   // past the end: the last rotation
    stabilized.reset(doc.getPanoDefAtFrame(10, &s, &h));
    EXPECT_EQ(s, ZQuaternion(1.0, 0.0, 0.0, 0.0));   // frame 0
}

// Undo snapshots, the analysis results and the derived sizes.

TEST_F(Exchange, PanoramaSnapshotKeepsThePanoramaAndChangedListsOnly)
{
    PVD doc;
    load(doc);
    doc.rmsCurve.insert(4, PVD::RmsCurvePoint{1.0f, 1.0f});
    doc.panoDef.rms = 1.25;
    PVD snapshot(doc);

    PanoDef* pano = panorama({"a", "b"}, {0.0, 1.0});
    pano->rms = 9.0;
    const int flags = doc.setPanoDef(pano, 0, 0x01);
    ASSERT_EQ(flags, 0x01);
    // The flags are those setPanoDef returned. With 0x01 alone the snapshot drops its videos,
    // curve and transition lists, and its outputFile serves as a marker for the kind of undo.
    doc.saveSnapshot(snapshot, flags);
    EXPECT_EQ(snapshot.outputFile, QStringLiteral("panoReload"));
    EXPECT_TRUE(snapshot.videoSet.videos.isEmpty());
    EXPECT_TRUE(snapshot.rmsCurve.isEmpty());
    for (int type = 0; type <= 5; ++type)
        EXPECT_EQ(snapshot.getTransitionCount(type), 0) << type;

    // Added after the snapshot was taken: restoring must leave both curve points in place, because
    // this kind of snapshot does not carry the curve.
    doc.rmsCurve.insert(5, PVD::RmsCurvePoint{2.0f, 1.0f});
    const QStringList videos = doc.getVideoFiles();
    doc.restoreSnapshot(snapshot);
    EXPECT_DOUBLE_EQ(doc.panoDef.rms, 1.25);
    EXPECT_EQ(doc.getVideoFiles(), videos);
    EXPECT_EQ(doc.rmsCurve.size(), 2);
    for (int type = 0; type <= 5; ++type)
        EXPECT_EQ(doc.getTransitionCount(type), 1) << type;

    // A list whose length changed is kept even without its bit; the others are not.
    PVD second(doc);
    PVD::Transition t;
    t.start = 500;
    t.end = 600;
    doc.addTransition(PVD::PARAMETER_MASK, t);
    // Bit 0x10 keeps the crop list. The mask list is kept because the document now has two entries
    // against the snapshot's one; the snapshot holds the old single entry.
    doc.saveSnapshot(second, 0x10);
    EXPECT_EQ(second.outputFile, QString());
    EXPECT_TRUE(second.panoDef.pictures.isEmpty());
    EXPECT_EQ(second.getTransitionCount(PVD::PARAMETER_MASK), 1);
    EXPECT_EQ(second.getTransitionCount(PVD::PARAMETER_CROP), 1);
    EXPECT_EQ(second.getTransitionCount(PVD::PARAMETER_COLORS), 0);
}

TEST_F(Exchange, UndoingNewInputVideosBringsBackTheRig)
{
    // The first rig is a six-camera rig with rolling shutter; the new one is not.
    QStringList rig;
    for (const char* name : {"r1", "r2", "r3", "r4", "r5", "r6"}) {
        QFile f(video(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        rig << video(name);
    }
    // The stub reports a rig of six for whatever file it is asked about. It stays installed when
    // the two new videos are set, yet two videos must not count as that rig.
    PVD::setRigInfoReader([](const QString&, RigFileInfo& info) {
        info.rigSize = 6;
        return true;
    });
    PVD doc;
    ASSERT_EQ(doc.setVideos(rig), 0);
    ASSERT_TRUE(doc.isHalvoRig());
    ASSERT_TRUE(doc.isRollingShutterAvailable());
    doc.panoDef.nCols = 1234;
    doc.setRollingShutterPercentage(0.4);
    doc.rmsCurve.insert(3, PVD::RmsCurvePoint{1.0f, 1.0f});
    doc.rigStabilisationRotation = {ZQuaternion(1.0, 0.0, 0.0, 0.0)};
    doc.videoSet.rollingShutterCorrection = false;
    doc.setAudio(1);
    const std::string before = digest::of(doc);

    PVD snapshot(doc);
    const auto redo = [this](PVD& d) {
        QStringList list{video("b"), video("c")};
        ASSERT_EQ(d.setVideos(list), 0);
    };
    redo(doc);
    // No flag is passed: the changed inputs alone make this a full snapshot, which keeps the
    // videos, the curve and the lists.
    doc.saveSnapshot(snapshot, 0);
    EXPECT_EQ(snapshot.outputFile, QStringLiteral("inputsReload"));
    EXPECT_EQ(snapshot.videoSet.videos.size(), 6);
    EXPECT_EQ(snapshot.rmsCurve.size(), 1);
    EXPECT_EQ(snapshot.panoDef.nCols, 1234);
    for (int type = 0; type <= 5; ++type)
        EXPECT_EQ(snapshot.getTransitionCount(type), 1) << type;
    EXPECT_FALSE(doc.isHalvoRig());
    const std::string afterRedo = digest::of(doc);

    doc.restoreSnapshot(snapshot);
    EXPECT_EQ(digest::of(doc), before);
    EXPECT_TRUE(doc.isHalvoRig());
    EXPECT_FALSE(doc.getRollingShutterCorrection());
    EXPECT_TRUE(doc.isRollingShutterAvailable());
    EXPECT_DOUBLE_EQ(doc.getRollingShutterPercentage(video("r3")), 0.4);
    // Redo after undo must give the first redo's document, and a second undo from the same
    // snapshot must work, so restoring may not use the snapshot up.
    redo(doc);
    EXPECT_EQ(digest::of(doc), afterRedo);
    doc.restoreSnapshot(snapshot);
    EXPECT_EQ(digest::of(doc), before);
}

TEST_F(Exchange, SetPanoDefUndoReplaysToTheSameDocument)
{
    PVD doc;
    load(doc);
    const std::string before = digest::of(doc);
    PVD snapshot(doc);
    const auto redo = [this](PVD& d) { return d.setPanoDef(panorama({"a", "b", "photo"}, {0.3, 1.0, 2.0}), 0, 0); };
    // The argument redo(doc) runs before saveSnapshot starts, so the document is already changed
    // when the snapshot is compared with it and trimmed.
    doc.saveSnapshot(snapshot, redo(doc));
    const std::string afterRedo = digest::of(doc);
    // Without this check the undo comparison would also pass if the redo had changed nothing.
    EXPECT_NE(afterRedo, before);
    doc.restoreSnapshot(snapshot);
    EXPECT_EQ(digest::of(doc), before);
    redo(doc);
    EXPECT_EQ(digest::of(doc), afterRedo);
}

TEST(AnalysisResults, MergingASelectionReplacesItsFramesOnly)
{
    QMap<int, PVD::RmsCurvePoint> target;
    for (int f = 0; f <= 100; ++f)
        target.insert(f, PVD::RmsCurvePoint{1.0f, 0.0f});
    target.remove(80);
    PVD source;
    source.videoSet.fps = 30.0;
    // At 30 fps the selection 1000 to 2000 ms is frames 30 to 60 with the end excluded. Inside it
    // the source replaces the target: 30 and 45 become 2.0 and the other frames vanish. Outside it
    // the source fills gaps only: 80 and 200 are inserted, while 25 and 60 keep their 1.0.
    source.selectionBegin = 1000;
    source.selectionEnd = 2000;
    for (int f : {25, 30, 45, 60, 80, 200})
        source.rmsCurve.insert(f, PVD::RmsCurvePoint{2.0f, 0.0f});

    PVD::mergeRmsCurveSelection(target, source);
    for (int f = 0; f <= 100; ++f) {
        const float expected = (f == 30 || f == 45 || f == 80) ? 2.0f : 1.0f;
        if (f > 30 && f < 60 && f != 45) {
            EXPECT_FALSE(target.contains(f)) << f;
            continue;
        }
        ASSERT_TRUE(target.contains(f)) << f;
        EXPECT_EQ(target[f].rms, expected) << f;
    }
    EXPECT_EQ(target.value(200).rms, 2.0f);
}

TEST(AnalysisResults, SettersAndTheModifiedFlag)
{
    PVD doc;
    RmsMatchesCache cache;
    cache.addFrame(12, {}, {});
    ASSERT_FALSE(cache.atEnd());
    // The cache goes in with a frame still to read and must end up at its end in the document,
    // with frame 12 findable. Storing results does not mark the document modified.
    doc.setRmsCurve({{12, PVD::RmsCurvePoint{1.0f, 1.0f}}}, cache);
    EXPECT_TRUE(doc.rmsMatchesCache.atEnd());
    EXPECT_TRUE(doc.rmsMatchesCache.seekFrame(12));
    EXPECT_FALSE(doc.modified);

    RenderPresetDatas blending;
    blending.cutting = 2;
    blending.bracketedGhost = true;
    doc.setBlendingDatas(blending);
    EXPECT_TRUE(doc.modified);
    EXPECT_TRUE(doc.blendingDatas() == blending);

    // The scaler: 1.0 without colour list; setting it marks the document even when the
    // position lies inside the transition and nothing changes.
    doc.modified = false;
    PVD::Transition t;
    t.start = 1000;
    t.end = 2000;
    doc.addTransition(PVD::PARAMETER_COLORS, t);
    PVD::ChangeList changes;
    doc.setExposureScaler(1500, &changes, 3.0f);
    EXPECT_TRUE(doc.modified);
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_FLOAT_EQ(doc.getExposureScaler(1500), 1.0f);
    // 2500 is past the transition's end, so the scaler takes effect. The reported pair ends in 1,
    // the index of the transition added above, and a position inside that transition now reads
    // 3.0.
    doc.setExposureScaler(2500, &changes, 3.0f);
    EXPECT_EQ(changes, (PVD::ChangeList{{2, 1}}));
    EXPECT_FLOAT_EQ(doc.getExposureScaler(1500), 3.0f);
    doc.colorTransitions.clear();
    doc.modified = false;
    EXPECT_FLOAT_EQ(doc.getExposureScaler(2500), 1.0f);
    doc.setExposureScaler(2500, nullptr, 2.0f);
    EXPECT_FALSE(doc.modified);
}

TEST(AnalysisResults, RenderSettingsCarrySevenPanoramaFields)
{
    PVD doc;
    PanoDatas given;
    given.renderWidth = 7680;
    given.renderHeight = 3840;
    given.fileType = QStringLiteral("tif");
    given.fileDPI = 300.0f;
    given.fileCompression = 3;
    given.fileDepth = 16;
    given.removeAlpha = true;
    given.blendMode = 0;
    VideoOutputRules rules;
    doc.setRenderSettings(given, rules, 2, QStringLiteral("/out/movie.mov"), 2, true);
    EXPECT_FALSE(doc.modified);
    EXPECT_EQ(doc.outputType, 2);
    EXPECT_TRUE(doc.outputFrameNumbering);
    EXPECT_EQ(doc.getAudio(), 2);
    // The blend mode is not among the seven fields: 0 must not reach the document, and the 3 set
    // in out below must survive the read.
    EXPECT_NE(doc.panoDef.blendMode, 0);

    PanoDatas out;
    out.blendMode = 3;
    VideoOutputRules outRules;
    int audio = 0, type = 0;
    bool numbering = false;
    QString file;
    doc.getRenderSettings(out, outRules, audio, file, type, numbering);
    EXPECT_EQ(out.renderWidth, 7680);
    EXPECT_EQ(out.renderHeight, 3840);
    EXPECT_EQ(out.fileType, QStringLiteral("tif"));
    EXPECT_EQ(out.fileDPI, 300.0f);
    EXPECT_EQ(out.fileCompression, 3);
    EXPECT_EQ(out.fileDepth, 16);
    EXPECT_TRUE(out.removeAlpha);
    EXPECT_EQ(out.blendMode, 3);
    EXPECT_EQ(file, doc.getOutputFile());
    EXPECT_EQ(audio, 2);
    EXPECT_EQ(type, 2);
    EXPECT_TRUE(numbering);
}

TEST(AnalysisResults, OutputSizesFollowTheDirectorsCutAndStereoRules)
{
    PVD doc;
    doc.directorsCutSizeRatio = 16.0 / 9.0;
    doc.directorsCutEnabled = false;
    // With the cut disabled the ratio is 2.0 whatever is stored. A width of 3840 then gives 3840 /
    // 2 = 1920 rows; enabled, 3840 / (16 / 9) = 2160.
    EXPECT_EQ(doc.getDirectorsCutSizeRatio(), 2.0);
    PanoDef pano(0);
    pano.nCols = 3840;
    pano.xnMin = 0.3;
    // PanoDef holds its projection as a raw pointer, so the old object is deleted before the new
    // one is released into it.
    delete pano.projectionObject;
    pano.projectionObject = ZProjection::make(2).release();
    doc.updatePanoOutputSize(pano);
    EXPECT_EQ(pano.nRows, 1920);
    EXPECT_EQ(pano.fitMode, 2);
    EXPECT_EQ(pano.projectionObject->typeId(), 0);
    EXPECT_EQ(pano.xnMin, 0.0);
    EXPECT_EQ(pano.panoWidth, 3840);
    EXPECT_EQ(pano.panoHeight, 1920);
    EXPECT_EQ(pano.renderPercent, 100.0f);

    doc.directorsCutEnabled = true;
    EXPECT_EQ(doc.getDirectorsCutSizeRatio(), 16.0 / 9.0);
    doc.updatePanoOutputSize(pano);
    EXPECT_EQ(pano.nRows, 2160);
    EXPECT_EQ(pano.fitMode, 0);

    // useGiven selects the enabled and mode values passed in; otherwise the document's own stereo
    // settings count. From 3840 x 1920, mode 3 doubles the width, mode 2 the height and mode 1
    // neither.
    struct Case {
        bool useGiven, enabled;
        int mode, width, height;
    };
    const Case cases[] = {
        {true, true, 3, 7680, 1920}, {true, true, 2, 3840, 3840}, {true, true, 1, 3840, 1920},
        {true, false, 3, 3840, 1920}, {false, true, 3, 3840, 3840},   // the project's rules: mode 2
    };
    doc.enableStereoMode = true;
    doc.stereoRenderMode = 2;
    for (const Case& c : cases) {
        // adjustSizeForStereo changes both numbers in place, so each case starts again from the
        // plain size.
        int w = 3840, h = 1920;
        doc.adjustSizeForStereo(w, h, c.useGiven, c.enabled, c.mode);
        EXPECT_EQ(w, c.width) << c.mode << c.useGiven;
        EXPECT_EQ(h, c.height) << c.mode << c.useGiven;
    }
}
