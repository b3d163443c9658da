// The reference-frame stitch on a real job thread: the frame pictures it writes, the edit-frame
// export with its rotation hand-over, and the template checks that leave the project alone.

#include "jobs/PanoVideo.h"

#include "StitchingKernel.h"
#include "commands/GroupDef.h"
#include "decode/ZVideoDecoderPipelineInterface.h"
#include "document/PanoDef.h"
#include "project/CompanionFiles.h"
#include "records/ImageDef.h"
#include "ZRotation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>

namespace {

// Frame f of a 100-frame clip is a flat grey picture of level 2f.
ZImage frameImage(int frame)
{
    // 16 by 8 is also the size ClipDecoder reports and addVideo records, so a picture made here
    // matches the clips.
    ZImage image(16, 8, ZImage::RGB, 8, true);
    // Each row is filled over 16 * 3 bytes, three channels per pixel. The cap at 255 keeps the
    // level within a byte: frame 60 gives 120, frame 99 gives 198, frame 130 would give 255.
    for (int y = 0; y < image.height(); ++y)
        std::fill(image.line(y), image.line(y) + 16 * 3, uint8_t(std::min(2 * frame, 255)));
    return image;
}

// Reads the middle byte of pixel (8, 4), which is enough because the pictures are flat. An
// unreadable file gives -1, a value no real level can take, so a missing picture fails a
// comparison instead of passing as black.
int levelOf(const QString& path)
{
    ZImage image;
    image.load(path, ZImage::RGB);
    return image.isEmpty() ? -1 : image.line(4)[8 * 3 + 1];
}

// Stands in for a real decoder. Pictures come only from readFrame, which notes the frame number
// asked for; the other methods return constants or do nothing. The list and mutex are borrowed
// from the fixture and must outlive each decoder the job creates.
class ClipDecoder : public ZVideoDecoderPipelineInterface
{
public:
    explicit ClipDecoder(QList<int>* frames, std::mutex* lock) : m_frames(frames), m_lock(lock) {}
    bool open(const QString&, int) override { return true; }
    uint32_t fourCC() override { return 0; }
    const char* fourCCString() override { return "RGB3"; }
    // With 100 frames the last valid index is 99, which the past-the-end test expects to be read.
    int frameCount(int) override { return 100; }
    int frameByteSize() override { return 0; }
    int width() override { return 16; }
    int height() override { return 8; }
    double frameRate(int) override { return 30.0; }
    int pal(int) override { return 0; }
    int decodeNextFrame(int) override { return 0; }
    int decodeFrame(int, int) override { return 0; }
    ZImage readFrame(int frame, int) override
    {
        // Decoders made by the factory share one list, and reads may come from a thread other than
        // the test's, so the append is made under the shared lock.
        std::lock_guard<std::mutex> guard(*m_lock);
        m_frames->append(frame);
        return frameImage(frame);
    }
    void getFrameRGB(ZImage&) override {}
    void setFrameBuffer(uint8_t*) override {}
    void copyFrame(void*) override {}
    const uint8_t* frameData() override { return nullptr; }

private:
    QList<int>* m_frames;
    std::mutex* m_lock;
};

// Holds a project, a job working on it by pointer, and the values its signals report. A test fills
// source, calls prepareStitch, then run(), and only afterwards compares what the slots collected.
class StitchAction : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The factory is a static setting that hands out a null renderer, so the job runs without
        // one. It outlasts the job and is therefore cleared again in TearDown.
        PanoVideo::setRendererFactory([](PanoVideo*) { return std::shared_ptr<GpuRenderer>(); });
        ASSERT_TRUE(dir.isValid());
        source.videoSet.fps = 30.0;
        job = std::make_unique<PanoVideo>(&source, nullptr);
        job->setDecoderFactory([this] { return new ClipDecoder(&frames, &framesLock); });
        // These connections have no context object, so Qt calls the lambdas directly on the
        // emitting thread. The tests look at the collected values only once run() has returned.
        QObject::connect(job.get(), &PanoVideo::startProgress, [this](int n) { total = n; });
        QObject::connect(job.get(), &PanoVideo::panoCreated, [this](const QString& p) { created << p; });
        // The slot owns the PanoDef it receives: it copies out what the tests need, then deletes
        // it. The picture and lens lists are appended to, not replaced, so a test that runs the
        // job more than once and reads them must clear them between runs.
        QObject::connect(job.get(), &PanoVideo::updatedDataComputed, [this](PanoDef* p, qlonglong, int f) {
            ++updates;
            flags = f;
            for (const auto& picture : p->pictures) {
                resultPictures << (picture ? picture->filePath : QString());
                resultLenses << (picture ? picture->lensModel : -1);
            }
            resultCameras = p->cameras;
            resultSiftCpNumber = p->siftCpNumber;
            delete p;
        });
        // The receiver reads the rotations on this thread.
        QObject::connect(job.get(), &PanoVideo::needRotationCopy, &receiver,
                         [this] { rotations = job->getRotations(); });
        QObject::connect(job->messageConnector(), &ZMessageConnector::errorMessage,
                         [this](const QString& t) { errors << t; });
    }
    void TearDown() override
    {
        // The job goes first, while everything it uses still exists. The mutex, the frame list and
        // the receiver are declared after job, so ordinary member destruction would remove them
        // before it.
        job.reset();
        PanoVideo::setRendererFactory({});
    }

    // A video and its reference picture in the panorama.
    void addVideo(const char* name, int delay)
    {
        const QString file = dir.filePath(QString::fromLatin1(name) + ".mp4");
        QFile f(file);
        // Opening for writing leaves an empty file on disk. That is enough here, since
        // ClipDecoder::open ignores the path and answers true.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        PanoVideoDef::VideoEntry e;
        e.fps = 30.0f;
        e.dt = delay;
        source.videoSet.videos.insert(file, e);
        // The reference picture starts at level 240 (frame 120). A stitch that failed to rewrite
        // it would leave 240, well away from the 120 or 198 the tests look for.
        frameImage(120).save(frameImageName(file, 0), QStringLiteral("jpg"), 12);
        auto picture = std::make_unique<ImageDef>();
        picture->filePath = frameImageName(file, 0);
        picture->width = 16;
        picture->height = 8;
        // The project gets a plain pointer while owned keeps the object. As owned is declared
        // before source, the project is destroyed first and the pictures after it.
        source.panoDef.pictures.append(picture.get());
        owned.push_back(std::move(picture));
        // Pictures, cameras and colours are parallel lists with one entry per picture at the same
        // index, so the three appends belong together.
        Camera cam;
        cam.rotation = ZMatrix(3, 3);
        cam.rotation.setIdentity();
        source.panoDef.cameras.append(cam);
        source.panoDef.colors.append(ColorTrf());
    }

    // Waits with a zero timeout between rounds of event processing rather than blocking. Slots
    // queued to this thread, such as the one that copies the rotations, can then run while the job
    // is still working.
    void run()
    {
        job->start();
        while (!job->waitFinished(0))
            QCoreApplication::processEvents();
        // Delivers events queued between the last round in the loop and the moment the job was
        // seen to have finished.
        QCoreApplication::processEvents();
    }

    QTemporaryDir dir;
    std::vector<std::unique_ptr<ImageDef>> owned;
    PanoVideoDef source;
    std::unique_ptr<PanoVideo> job;
    QObject receiver;
    std::mutex framesLock;
    QList<int> frames;
    int total = 0;
    int updates = 0;
    int flags = 0;
    QStringList resultPictures;
    QList<int> resultLenses;
    QVector<Camera> resultCameras;
    int resultSiftCpNumber = -1;
    QStringList created;
    QList<ZMatrix> rotations;
    QStringList errors;
};

TEST_F(StitchAction, EditFrameExportsTheReferencePanoramaBesideTheVideos)
{
    addVideo("rig", 0);
    source.position = 2000;
    // The first argument selects the kind of stitch: in these tests 2 ends in a file announced by
    // panoCreated, 1 works from the template given second, and 0 goes through the group detection.
    // An empty third argument leaves the output name to the job.
    job->prepareStitch(2, QString(), QString());
    run();

    ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(total, 4);   // one sample + 3
    // trunc(float(2000 + 0 + 1) * 30 / 1000)
    EXPECT_EQ(frames, QList<int>{60});
    const QString picture = dir.filePath("rig.mp4.jpg");
    // Frame 60 has level 2 * 60 = 120. The tolerance of 2 allows for JPEG loss.
    EXPECT_NEAR(levelOf(picture), 120, 2);
    // Two global rotations, then one per camera.
    EXPECT_EQ(rotations.size(), 3);
    const QString expected = QDir(dir.path()).filePath(source.getProjectBaseName() + ".pano");
    ASSERT_EQ(created, QStringList{expected});
    EXPECT_TRUE(QFile::exists(expected));
    // The edit-frame stitch reports only its file; no PanoDef is handed over through
    // updatedDataComputed.
    EXPECT_EQ(updates, 0);
}

TEST_F(StitchAction, AReferenceTimePastTheEndReadsTheLastFrameAndAnOutputPathIsKept)
{
    addVideo("a", 0);
    addVideo("b", 500);
    source.position = 10000;
    const QString out = dir.filePath("edited.pano");
    job->prepareStitch(2, QString(), out);
    run();

    ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    // By the same formula a would be at trunc(10001 * 30 / 1000) = 300 and b, 500 ms later, at
    // 315. Both are beyond the clip and end at frame 99.
    EXPECT_EQ(frames, (QList<int>{99, 99}));
    EXPECT_NEAR(levelOf(dir.filePath("b.mp4.jpg")), 198, 2);
    // Two global rotations and one for each of the two cameras.
    EXPECT_EQ(rotations.size(), 4);
    EXPECT_EQ(created, QStringList{out});
}

TEST_F(StitchAction, ATemplateOnePictureShortIsRefusedAndTheProjectKept)
{
    addVideo("a", 0);
    addVideo("b", 0);
    addVideo("c", 0);
    // A panorama template holding two pictures, for three videos.
    const QString templatePath = dir.filePath("template.pano");
    {
        // The inner block destroys templ before the job starts, so the job can only know the
        // template through the saved file.
        PanoDef templ;
        for (const char* name : {"s1.jpg", "s2.jpg"}) {
            const QString still = dir.filePath(QString::fromLatin1(name));
            frameImage(10).save(still, QStringLiteral("jpg"), 12);
            ImageDef* record = nullptr;
            ASSERT_TRUE(ImageDef::fromPath(still, record, false));
            templ.pictures.append(record);
            Camera cam;
            cam.rotation = ZMatrix(3, 3);
            cam.rotation.setIdentity();
            templ.cameras.append(cam);
            templ.colors.append(ColorTrf());
        }
        QString error;
        ASSERT_TRUE(templ.Save(templatePath, false, &error)) << error.toStdString();
    }
    job->prepareStitch(1, templatePath, QString());
    run();

    EXPECT_EQ(errors, QStringList{"Reference panorama does not have the right amount of videos"});
    EXPECT_EQ(updates, 0);
    // The three pictures put in by addVideo are still there: the refusal came before anything was
    // written to the project.
    EXPECT_EQ(source.panoDef.pictures.size(), 3);
    EXPECT_TRUE(job->lastRunFailed());
}

// The frames take the places of a template's pictures of their size, with the template's lens;
// a picture of another size stops the stitch with its message, the project untouched.
TEST_F(StitchAction, ATemplateTakesTheFramesOfItsSizeInItsPicturesPlaces)
{
    // The clips' frames are 16 by 8. The first template has pictures of that size and is expected
    // to work, shown by a null error; the second has 32 by 16 pictures and must stop with the
    // given text.
    struct Case
    {
        int width, height;
        const char* error;
    } cases[] = {
        {16, 8, nullptr},
        {32, 16, "Video size does not match the reference panorama"},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(k);
        // The job keeps the address of source, so the project is replaced in place and the same
        // job runs again. The collected results are emptied too, or the second case would see
        // those of the first.
        source = PanoVideoDef();
        source.videoSet.fps = 30.0;
        owned.clear();
        errors.clear();
        resultPictures.clear();
        resultLenses.clear();
        updates = 0;
        // Each case gets its own folder, so files left by the first cannot satisfy the second.
        const QString folder = dir.filePath(QString("case%1").arg(k++));
        ASSERT_TRUE(QDir().mkpath(folder));
        QStringList videos;
        for (const char* name : {"a", "b"}) {
            const QString file = folder + "/" + name + ".mp4";
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            PanoVideoDef::VideoEntry e;
            e.fps = 30.0f;
            source.videoSet.videos.insert(file, e);
            videos << file;
        }
        const QString templatePath = folder + "/template.pano";
        {
            PanoDef templ;
            for (const char* name : {"s1.jpg", "s2.jpg"}) {
                const QString still = folder + "/" + name;
                ZImage picture(c.width, c.height, ZImage::RGB, 8, true);
                picture.save(still, QStringLiteral("jpg"), 12);
                ImageDef* record = nullptr;
                ASSERT_TRUE(ImageDef::fromPath(still, record, false));
                // Set on the template's records only. Finding 2 in the results therefore shows
                // that the lens came from the template and not from the project.
                record->lensModel = 2;
                templ.pictures.append(record);
                Camera cam;
                cam.rotation = ZMatrix(3, 3);
                cam.rotation.setIdentity();
                templ.cameras.append(cam);
                templ.colors.append(ColorTrf());
            }
            QString error;
            ASSERT_TRUE(templ.Save(templatePath, false, &error)) << error.toStdString();
        }
        job->prepareStitch(1, templatePath, QString());
        run();

        if (!c.error) {
            ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
            ASSERT_EQ(updates, 1);
            // The stills s1 and s2 are gone from the result, and the frames of a and b stand in
            // their places in the same order.
            EXPECT_EQ(resultPictures, (QStringList{videos[0] + ".jpg", videos[1] + ".jpg"}));
            EXPECT_EQ(resultLenses, (QList<int>{2, 2}));
            EXPECT_FALSE(job->lastRunFailed());
        } else {
            EXPECT_EQ(errors, QStringList{QString::fromLatin1(c.error)});
            EXPECT_EQ(updates, 0);
            EXPECT_TRUE(source.panoDef.pictures.isEmpty());
            EXPECT_TRUE(job->lastRunFailed());
        }
    }
}

TEST_F(StitchAction, ARangeStitchDetectsEverySampleAndKeepsOnlyTheFirst)
{
    for (const char* name : {"a", "b"}) {
        QFile f(dir.filePath(QString::fromLatin1(name) + ".mp4"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        PanoVideoDef::VideoEntry e;
        e.fps = 30.0f;
        e.dt = name[0] == 'b' ? 500 : 0;
        source.videoSet.videos.insert(f.fileName(), e);
    }
    source.rangeStitching = true;
    source.nbSamplesRangeStitching = 3;
    source.selectionBegin = 0;
    source.selectionEnd = 3000;   // samples 30 frames apart
    const QString a = dir.filePath("a.mp4"), b = dir.filePath("b.mp4");
    // Listed sample by sample, the videos in order within each: index = 2 * sample + video. The
    // first sample has the plain name and later ones carry their number, so index 4 is
    // a.mp4.2.jpg.
    const QStringList names = {a + ".jpg", b + ".jpg", a + ".1.jpg", b + ".1.jpg", a + ".2.jpg", b + ".2.jpg"};
    // A user's own picture stacked with the first video's: it stays on disk.
    const QString user = dir.filePath("user.jpg");
    frameImage(3).save(user, QStringLiteral("jpg"), 12);

    int groups = 0;
    QStringList onDisk;
    // Replaces the kernel's detection and may be called more than once. The settings are checked
    // on each call, but a panorama is added only while the list is empty.
    job->setGroupDetection([&](GroupDef& group, QList<PanoDef*>& panoramas) {
        ++groups;
        EXPECT_EQ(group.datas.stack_linkMode, 0);
        EXPECT_EQ(group.datas.level_linkMode, 1);
        // The number of keys is halved with a floor of 20: a setting of 100 would give 50, and one
        // of 30 would give 20 rather than 15.
        EXPECT_EQ(group.datas.validation_keys, std::max(20, int(GroupDef().validation_keys * 0.5)));
        EXPECT_FALSE(group.panoDatas.optimOptions.automaticSettings);
        EXPECT_EQ(group.panoDatas.optimOptions.groupingCriteria, 5);
        if (!panoramas.isEmpty())
            return;
        // The files are looked up during detection because the pictures of the later samples are
        // removed by the end of the run.
        for (const QString& n : names)
            if (QFile::exists(n))
                onDisk << n;
        auto* pano = new PanoDef;
        for (const QString& n : names + QStringList{user}) {
            ImageDef* record = nullptr;
            ASSERT_TRUE(ImageDef::fromPath(n, record, false));
            pano->pictures.append(record);
            Camera cam;
            cam.rotation = ZMatrix(3, 3);
            cam.rotation.setIdentity();
            pano->cameras.append(cam);
            pano->colors.append(ColorTrf());
        }
        // One stack per video: a's samples are at 0, 2 and 4, b's at 1, 3 and 5. Index 6 is the
        // user's picture, appended last and stacked with a.
        pano->stacks = {{0, 2, 4, 6}, {1, 3, 5}};
        // The two videos' first samples overlap.
        pano->links.insert(0, 1, PanoLink(8));
        pano->linkPointCounts.insert(0, 1, 8);
        panoramas.append(pano);
    });
    job->prepareStitch(0, QString(), QString());
    run();

    ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    // Three samples plus the same 3 further steps as in the edit-frame test.
    EXPECT_EQ(total, 6);
    EXPECT_GE(groups, 1);
    EXPECT_EQ(onDisk, names);
    // Samples lie at 0, 1000 and 2000 ms, which gives a the frames 0, 30 and 60. The 500 ms delay
    // moves b on by 15 frames, to 15, 45 and 75.
    EXPECT_EQ(frames, (QList<int>{0, 15, 30, 45, 60, 75}));
    ASSERT_EQ(updates, 1);
    EXPECT_EQ(flags, -81);
    // Only the first sample's frames remain. The user's picture shares a stack with dropped frames
    // but is not one of them, so it stays in the panorama and on disk.
    EXPECT_EQ(resultPictures, (QStringList{names[0], names[1], user}));
    for (int k = 0; k < names.size(); ++k)
        EXPECT_EQ(QFile::exists(names[k]), k < 2) << names[k].toStdString();
    EXPECT_TRUE(QFile::exists(user));
}

// The detected panorama's control-point number is the group setting the user chose for new
// groups, not the panorama settings' own value.
TEST_F(StitchAction, TheDetectedPanoramaTakesTheGroupsValidationKeys)
{
    const int keptKeys = globalGroupDatas().validation_keys;
    const int keptCpNumber = defaultPanoDatas().siftCpNumber;
    // Three different numbers tell the possible sources apart: 73 in the group settings, 41 in the
    // panorama defaults and 9 on the detected panorama itself.
    globalGroupDatas().validation_keys = 73;
    defaultPanoDatas().siftCpNumber = 41;
    QFile f(dir.filePath("a.mp4"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    PanoVideoDef::VideoEntry e;
    e.fps = 30.0f;
    source.videoSet.videos.insert(f.fileName(), e);
    const QString picture = f.fileName() + ".jpg";
    job->setGroupDetection([&](GroupDef&, QList<PanoDef*>& panoramas) {
        if (!panoramas.isEmpty())
            return;
        auto* pano = new PanoDef;
        ImageDef* record = nullptr;
        ASSERT_TRUE(ImageDef::fromPath(picture, record, false));
        pano->pictures.append(record);
        Camera cam;
        cam.rotation = ZMatrix(3, 3);
        cam.rotation.setIdentity();
        pano->cameras.append(cam);
        pano->colors.append(ColorTrf());
        pano->siftCpNumber = 9;
        panoramas.append(pano);
    });
    job->prepareStitch(0, QString(), QString());
    run();
    // The globals are shared with the other tests. They are put back before the assertions below,
    // since a failing ASSERT returns at once.
    globalGroupDatas().validation_keys = keptKeys;
    defaultPanoDatas().siftCpNumber = keptCpNumber;

    ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    ASSERT_EQ(updates, 1);
    EXPECT_EQ(resultSiftCpNumber, 73);
}

// A detection that links no pair of the two frames: the stitch fails with the report's texts
// and the pictures' videos, and hands nothing over (the project's cameras stay); once the
// pair has points the same detection stitches.
TEST_F(StitchAction, AStitchThatLinksNoPairFailsAndKeepsTheCalibration)
{
    addVideo("front", 0);
    addVideo("back", 0);
    // Half a turn makes the second camera differ from the identity the detection supplies, so a
    // calibration overwritten by mistake would show.
    source.panoDef.cameras[1].rotation = rotationFromYawPitchRoll(M_PI, 0.0, 0.0);
    const QVector<Camera> before = source.panoDef.cameras;
    // Captured by reference: raising it later makes the same detection callback produce a link,
    // without installing another.
    int points = 0;
    job->setGroupDetection([&](GroupDef&, QList<PanoDef*>& panoramas) {
        if (!panoramas.isEmpty())
            return;
        auto* pano = new PanoDef;
        for (const char* name : {"front.mp4", "back.mp4"}) {
            ImageDef* record = nullptr;
            ASSERT_TRUE(ImageDef::fromPath(frameImageName(dir.filePath(name), 0), record, false));
            pano->pictures.append(record);
            Camera cam;
            cam.rotation = ZMatrix(3, 3);
            cam.rotation.setIdentity();
            pano->cameras.append(cam);
            pano->colors.append(ColorTrf());
        }
        if (points > 0) {
            pano->links.insert(0, 1, PanoLink(points));
            pano->linkPointCounts.insert(0, 1, points);
        }
        panoramas.append(pano);
    });
    // Both ways of delivering a result are tried. The camera comparison at the end covers one
    // written straight into source, which the count of updates might not reveal.
    for (bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "committed directly" : "handed over");
        errors.clear();
        updates = 0;
        job->commitDirectly = direct;
        job->prepareStitch(0, QString(), QString());
        run();
        ASSERT_EQ(errors.size(), 1);
        const QString text = errors.first();
        EXPECT_TRUE(text.contains("No link at all !")) << text.toStdString();
        // The report counts pictures from 1, so indices 0 and 1 appear as 1 and 2, the numbers
        // that also precede the video names.
        EXPECT_TRUE(text.contains("Orphan : 1 2")) << text.toStdString();
        EXPECT_TRUE(text.contains("1: front.mp4") && text.contains("2: back.mp4")) << text.toStdString();
        EXPECT_TRUE(job->lastRunFailed());
        EXPECT_EQ(updates, 0);
        ASSERT_EQ(source.panoDef.cameras.size(), 2);
        for (int k = 0; k < 9; ++k)
            EXPECT_EQ(source.panoDef.cameras[1].rotation.item(k), before[1].rotation.item(k));
    }
    job->commitDirectly = false;
    points = 12;
    errors.clear();
    job->prepareStitch(0, QString(), QString());
    run();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_FALSE(job->lastRunFailed());
    EXPECT_EQ(updates, 1);
}

// The layer name is compared with its case: "patch" keeps the still picture's turn relative to the
// rig, while "Patch" is an ordinary layer whose picture takes the detected rotation.
TEST_F(StitchAction, OnlyALayerNamedPatchKeepsItsStillPictureTurnedWithTheRig)
{
    for (const char* layerName : {"patch", "Patch"}) {
        SCOPED_TRACE(layerName);
        // The old project is dropped before owned is cleared, because it holds pointers to the
        // pictures that owned deletes.
        source = PanoVideoDef();
        source.videoSet.fps = 30.0;
        owned.clear();
        addVideo("rig", 0);
        // A still picture of the reference panorama, turned by 0.3 rad about z.
        const QString still = dir.filePath("still.jpg");
        frameImage(7).save(still, QStringLiteral("jpg"), 12);
        ImageDef* record = nullptr;
        ASSERT_TRUE(ImageDef::fromPath(still, record, false));
        source.panoDef.pictures.append(record);
        Camera turned;
        turned.rotation = rotationZ(0.3f);
        source.panoDef.cameras.append(turned);
        source.panoDef.colors.append(ColorTrf());
        BlendedLayer layer;
        layer.name = QString::fromLatin1(layerName);
        // Index 1 is the still picture, appended after the rig's reference frame at index 0.
        layer.images = {LayerImageEntry(1)};
        source.panoDef.layers = {layer};
        updates = 0;

        // Installed anew on each pass, because the lambda refers to this pass's own still path.
        job->setGroupDetection([&](GroupDef&, QList<PanoDef*>& panoramas) {
            if (!panoramas.isEmpty())
                return;
            auto* pano = new PanoDef;
            for (const QString& n : {frameImageName(dir.filePath("rig.mp4"), 0), still}) {
                ImageDef* r = nullptr;
                ASSERT_TRUE(ImageDef::fromPath(n, r, false));
                pano->pictures.append(r);
                Camera cam;
                cam.rotation = ZMatrix(3, 3);
                cam.rotation.setIdentity();
                pano->cameras.append(cam);
                pano->colors.append(ColorTrf());
            }
            // The frame's and the still picture's centres: a link the optimiser keeps.
            PanoLink link(8);
            // All eight points sit at the picture centre, (8, 4) for these 16 by 8 pictures. With
            // equal rotations both centres look the same way, so the link gives no reason to turn
            // one camera against the other.
            for (int k = 0; k < 8; ++k) {
                link.points1.at(0, k) = 0.5 * pano->pictures[0]->width;
                link.points1.at(1, k) = 0.5 * pano->pictures[0]->height;
                link.points2.at(0, k) = 0.5 * pano->pictures[1]->width;
                link.points2.at(1, k) = 0.5 * pano->pictures[1]->height;
            }
            pano->links.insert(0, 1, link);
            pano->linkPointCounts.insert(0, 1, 8);
            panoramas.append(pano);
        });
        job->prepareStitch(0, QString(), QString());
        run();

        ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        ASSERT_EQ(updates, 1);
        EXPECT_EQ(flags, 130);
        ASSERT_EQ(resultCameras.size(), 2);
        // The turn is multiplied from the left onto the frame's solved rotation. 0.3f is written
        // in both places because, as a double, it differs from 0.3 by about 1.2e-8, more than the
        // 1e-9 allowed below.
        const ZMatrix expected = layer.name == QLatin1String("patch")
                                     ? rotationZ(0.3f) * resultCameras[0].rotation
                                     : resultCameras[0].rotation;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(resultCameras[1].rotation.at(r, c), expected.at(r, c), 1e-9);
    }
}

} // namespace

namespace {

bool ffmpeg(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + args);
    // There is no time limit. waitForFinished also returns false when the program cannot be
    // started, and the exit code is read only after a normal exit.
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Mean absolute difference of two pictures of one size, -1 when they differ in size.
double meanDifference(const QImage& a, const QImage& b)
{
    // Two null images have equal sizes, so the null test is needed as well to report a picture
    // that failed to load.
    if (a.size() != b.size() || a.isNull())
        return -1.0;
    // A common three-byte format lets both be compared byte by byte. Rows are fetched by scan line
    // because Qt may pad them.
    const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
    double sum = 0.0;
    for (int r = 0; r < x.height(); ++r)
        for (int c = 0; c < x.width() * 3; ++c)
            sum += std::abs(int(x.constScanLine(r)[c]) - int(y.constScanLine(r)[c]));
    return sum / (x.width() * 3.0 * x.height());
}

// Two real clips of one scene, the second cut half a second later and synchronised by its
// delay: decoded by the default decoder, each frame picture shows the frame the delays give
// (closer to ffmpeg's picture of that frame than to its neighbours').
TEST(StitchActionRealClips, FramePicturesShowTheComputedFrames)
{
    PanoVideo::setRendererFactory([](PanoVideo*) { return std::shared_ptr<GpuRenderer>(); });
    QTemporaryDir dir;
    const QString source = dir.filePath("source.mp4"), a = dir.filePath("a.mp4"), b = dir.filePath("b.mp4");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x32:rate=30", "-t", "3", "-pix_fmt", "yuv420p", "-c:v",
                        "libx264", "-g", "1", source}))
        << "ffmpeg (scripts/install-deps.sh) failed";
    ASSERT_TRUE(ffmpeg({"-i", source, "-t", "2", "-c:v", "libx264", "-g", "1", a}));
    // The second clip starts 0.5 s in, at 30 frames per second, so its frame n shows source frame
    // n + 15.
    ASSERT_TRUE(ffmpeg({"-ss", "0.5", "-i", source, "-t", "2", "-c:v", "libx264", "-g", "1", b}));
    // Source frames 44 to 46 as ffmpeg decodes them.
    for (int n : {44, 45, 46})
        ASSERT_TRUE(ffmpeg({"-i", source, "-vf", QString("select=eq(n\\,%1)").arg(n), "-frames:v", "1",
                            dir.filePath(QString("ref%1.png").arg(n))}));

    PanoVideoDef project;
    QStringList videos{a, b};
    ASSERT_EQ(project.setVideos(videos), 0);
    // a runs half a second ahead of b: at timeline 1000 ms, a shows its 1500 ms, b its 1000 ms.
    project.setVideoDelays({{a, 500}, {b, 0}});
    project.position = 1000;
    PanoVideo job(&project, nullptr);
    QStringList errors;
    QObject::connect(job.messageConnector(), &ZMessageConnector::errorMessage, [&](const QString& t) { errors << t; });
    job.prepareStitch(2, QString(), dir.filePath("frame.pano"));
    job.start();
    while (!job.waitFinished(0))
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    // trunc(float(1000 + 500 + 1) * 30 / 1000) = 45 of a; trunc(float(1000 + 1) * 30 / 1000) = 30
    // of b, which is source frame 45 too.
    for (const QString& clip : {a, b}) {
        const QImage frame(clip + ".jpg");
        const double own = meanDifference(frame, QImage(dir.filePath("ref45.png")));
        // An unreadable or wrongly sized frame gives -1, which would count as closer than any
        // neighbour, so it is ruled out before the comparisons.
        ASSERT_GE(own, 0.0) << clip.toStdString();
        // Encoding and JPEG losses keep the difference above zero, so the frame is judged against
        // its neighbours instead of a fixed limit.
        EXPECT_LT(own, meanDifference(frame, QImage(dir.filePath("ref44.png")))) << clip.toStdString();
        EXPECT_LT(own, meanDifference(frame, QImage(dir.filePath("ref46.png")))) << clip.toStdString();
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    PanoVideo::setRendererFactory({});
}

// The still kernel's own group detection on the frames of three still clips of the pier
// photographs: one panorama of the three frame pictures reaches the owner.
TEST(StitchActionRealClips, TheGroupDetectionFindsThePanoramaOfTheFrames)
{
    PanoVideo::setRendererFactory([](PanoVideo*) { return std::shared_ptr<GpuRenderer>(); });
    QTemporaryDir dir;
    QStringList videos;
    for (int i = 1; i <= 3; ++i) {
        videos << dir.filePath(QString("pier%1.mp4").arg(i));
        // Each clip repeats one photograph for a second, so the picture does not depend on which
        // frame is read.
        ASSERT_TRUE(ffmpeg({"-loop", "1", "-i", QString(SAMPLE_DATA_DIR "/photos/pier/%1.JPG").arg(i), "-vf",
                            "scale=500:374", "-r", "30", "-t", "1", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-crf",
                            "12", videos.last()}));
    }
    PanoVideoDef project;
    ASSERT_EQ(project.setVideos(videos), 0);
    project.lens.model = 0;
    // On a 36 mm wide frame, 2 * atan(18 / 38.6) is 50 degrees.
    project.lens.focal = 38.6f;   // 50 degrees across
    // Half way through the one-second clips.
    project.position = 500;
    PanoVideo job(&project, nullptr);
    QStringList errors, pictures;
    QObject::connect(job.messageConnector(), &ZMessageConnector::errorMessage, [&](const QString& t) { errors << t; });
    // The panorama is this slot's to delete. The names are appended, so a second panorama handed
    // over would make the list too long and fail the comparison.
    QObject::connect(&job, &PanoVideo::updatedDataComputed, [&](PanoDef* p, qlonglong, int) {
        for (const auto& picture : p->pictures)
            pictures << (picture ? picture->filePath : QString());
        delete p;
    });
    job.prepareStitch(0, QString(), QString());
    job.start();
    while (!job.waitFinished(0))
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(pictures, (QStringList{videos[0] + ".jpg", videos[1] + ".jpg", videos[2] + ".jpg"}));
    PanoVideo::setRendererFactory({});
}

} // namespace
