// A queued project file run as one job: a video project's listed steps in their fixed order,
// writing into a temporary source that is saved back to the file, and the dispatch of still
// panorama projects by their suffix.

#include "videokernel/tests/project/SmallVideoProbe.h"
#include "jobs/PanoVideo.h"

#include "VideoKernel.h"
#include "decode/ZVideoDecoderPipelineInterface.h"
#include "kernel/tests/PierProject.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>

namespace {

// Accepts any path that is an existing file and describes it as 300 frames of 64 x 32 at 30 frames
// per second, without reading it. Empty files can thus serve as videos, as long as no step asks
// for picture data: frameData() is null and readFrame() gives an empty image.
class OpenDecoder : public ZVideoDecoderPipelineInterface
{
public:
    bool open(const QString& name, int) override { return QFileInfo(name).isFile(); }
    uint32_t fourCC() override { return 0; }
    const char* fourCCString() override { return "GREY"; }
    int frameCount(int) override { return 300; }
    int frameByteSize() override { return 0; }
    int width() override { return 64; }
    int height() override { return 32; }
    double frameRate(int) override { return 30.0; }
    int pal(int) override { return 0; }
    int decodeNextFrame(int) override { return 1; }
    int decodeFrame(int, int) override { return 1; }
    ZImage readFrame(int, int) override { return ZImage(); }
    void getFrameRGB(ZImage&) override {}
    void setFrameBuffer(uint8_t*) override {}
    void copyFrame(void*) override {}
    const uint8_t* frameData() override { return nullptr; }
};

class ProjectFileJob : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initVideoKernel(QStringLiteral("Velmora Video 1.9"), QStringLiteral("1.9.2.400"));
        // The renderer factory and the probe are static, so they apply to all PanoVideo and
        // PanoVideoDef objects until TearDown clears them. The probe has to be in place before
        // setVideos, because the files created below are empty and hold nothing a real probe could
        // read.
        PanoVideo::setRendererFactory([](PanoVideo*) { return std::shared_ptr<GpuRenderer>(); });
        PanoVideoDef::setVideoProbe([](const QString& path) { return smallVideoInfo(path); });
        ASSERT_TRUE(dir.isValid());
        QStringList videos;
        for (const char* name : {"a.mp4", "b.mp4"}) {
            QFile f(dir.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            videos << dir.filePath(name);
        }
        PanoVideoDef doc;
        ASSERT_EQ(doc.setVideos(videos), 0);
        projectPath = dir.filePath("p.vvpj");
        ASSERT_TRUE(doc.saveProject(projectPath));

        // The job starts out with owner as its source. The tests compare against this address to
        // see that a run works on another source and puts this one back.
        job = std::make_unique<PanoVideo>(&owner, nullptr);
        job->setDecoderFactory([] { return new OpenDecoder; });
        // A lambda connected without a receiver object runs in the thread that emits the signal,
        // which need not be the test's. The tests therefore read the results only after
        // waitFinished() has returned.
        QObject::connect(job.get(), &PanoVideo::jobFinished, [this] { ++finished; });
        QObject::connect(job->messageConnector(), &ZMessageConnector::errorMessage,
                         [this](const QString& t) { errors << t; });
        // Steps that note their order and what they see.
        for (auto code : {PanoVideo::ACTION_STITCH, PanoVideo::ACTION_MOTIONS, PanoVideo::ACTION_RMS_CURVE,
                          PanoVideo::ACTION_COLOR_HARMONIZATION, PanoVideo::ACTION_RENDER}) {
            // code is captured by value because the body runs long after the loop variable is
            // gone.
            job->setActionBody(code, [this, code] {
                steps << int(code);
                // One step with the wrong state turns this false for good, as later steps can only
                // keep it or clear it.
                sawDirect = sawDirect && job->commitDirectly && job->source() != &owner;
                if (code == PanoVideo::ACTION_MOTIONS) {
                    // As the motion action does with direct commits: into the source.
                    const QString a = dir.filePath("a.mp4");
                    job->source()->videoSet.videos[a].motion.insert(5, ZQuaternion(0.0, 1.0, 0.0, 0.0));
                    // The abort comes after the insert, so there is a computed value to save when
                    // the run stops.
                    if (abortInMotions)
                        job->abort();
                }
            });
        }
    }
    void TearDown() override
    {
        // The job goes first, while the kernel is still running and before the factories are
        // cleared.
        job.reset();
        PanoVideo::setRendererFactory({});
        PanoVideoDef::setVideoProbe({});
        stopVideoKernel();
    }

    // One job can be run several times. finished, errors and steps add up over the runs, so a test
    // that runs more than once clears the lists or counts on. The ASSERT leaves only this helper,
    // not the calling test.
    void run(const QString& path, const QList<PanoVideo::ActionType>& actions)
    {
        job->prepareProjectFile(path, actions);
        job->start();
        ASSERT_TRUE(job->waitFinished());
    }

    QByteArray fileBytes() const
    {
        QFile f(projectPath);
        // EXPECT and not ASSERT, because a fatal assertion can only stand in a function that
        // returns void.
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }

    // Declared first and so destroyed last: the directory with the project and its videos outlives
    // the other members.
    QTemporaryDir dir;
    QString projectPath;
    PanoVideoDef owner;
    std::unique_ptr<PanoVideo> job;
    std::atomic<int> finished{0};
    QStringList errors;
    QList<int> steps;
    // Also true when no step has run at all, so it says something only together with a check of
    // steps.
    bool sawDirect = true;
    bool abortInMotions = false;
};

TEST_F(ProjectFileJob, StepsRunInTheirFixedOrderAndTheProjectIsSaved)
{
    // The actions are listed in the wrong order on purpose: the render is asked for first and must
    // still run after the motions.
    run(projectPath, {PanoVideo::ACTION_RENDER, PanoVideo::ACTION_MOTIONS});
    EXPECT_EQ(steps, (QList<int>{PanoVideo::ACTION_MOTIONS, PanoVideo::ACTION_RENDER}));
    EXPECT_TRUE(sawDirect);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(job->lastRunFailed());
    // The owner's source and the direct-commit flag are back.
    EXPECT_EQ(job->source(), &owner);
    EXPECT_FALSE(job->commitDirectly);
    EXPECT_TRUE(job->projectActions().isEmpty());

    // A fresh definition reads the file from disk, so the motion at frame 5 can only come from the
    // save at the end of the run. The step put it into the temporary source, not into owner.
    PanoVideoDef saved;
    ASSERT_EQ(saved.loadProject(projectPath), 1);
    EXPECT_EQ(saved.videoSet.videos[dir.filePath("a.mp4")].motion.value(5).X(), 1.0);
}

TEST_F(ProjectFileJob, ARenderAloneLeavesTheProjectFile)
{
    const QByteArray before = fileBytes();
    run(projectPath, {PanoVideo::ACTION_RENDER});
    EXPECT_EQ(steps, (QList<int>{PanoVideo::ACTION_RENDER}));
    // The comparison is byte for byte, so even saving an unchanged project again would fail here
    // if it wrote anything differently.
    EXPECT_EQ(fileBytes(), before);
    EXPECT_EQ(finished, 1);
}

// An aborted run sends no jobFinished, but it still saves: the file holds the one motion entry
// made before the abort, and the two later steps never start.
TEST_F(ProjectFileJob, AnAbortKeepsWhatWasComputedAndSkipsTheRest)
{
    abortInMotions = true;
    run(projectPath, {PanoVideo::ACTION_MOTIONS, PanoVideo::ACTION_RMS_CURVE, PanoVideo::ACTION_RENDER});
    EXPECT_EQ(steps, (QList<int>{PanoVideo::ACTION_MOTIONS}));
    EXPECT_EQ(finished, 0);
    PanoVideoDef saved;
    ASSERT_EQ(saved.loadProject(projectPath), 1);
    EXPECT_EQ(saved.videoSet.videos[dir.filePath("a.mp4")].motion.size(), 1);
}

// A decoder that does not open one file: silently or with its reason.
class RefusingDecoder : public OpenDecoder
{
public:
    RefusingDecoder(const QString& refused, const QString& reason) : refused(refused), reason(reason) {}
    bool open(const QString& name, int stream) override
    {
        if (name != refused)
            return OpenDecoder::open(name, stream);
        // The reason goes out through the decoder's own message connector before open() returns
        // false. The test expects it to arrive as the job's error message.
        if (!reason.isEmpty())
            messageConnector()->error(reason);
        return false;
    }
    const QString refused, reason;
};

TEST_F(ProjectFileJob, AProjectThatCannotRunFailsWithAMessage)
{
    // Nothing runs, nothing is saved, no jobFinished; one message says which video and why,
    // without the file's name (the queue's copy: the queue names the user's project).
    const QString b = dir.filePath("b.mp4");
    const QString said = QStringLiteral("The video '%1' cannot be read at frame 0: End of file").arg(b);
    const struct
    {
        const char* name;
        QString refusal;   // the decoder's, when it refuses b.mp4
        bool removed;      // b.mp4 is gone: the loader refuses the project
    } cases[] = {
        {"video gone", QString(), true},
        {"decoder refuses silently", QString(), false},
        {"decoder refuses with its reason", said, false},
    };
    // The cases share one job, so errors and steps are emptied each time. finished is not reset:
    // it must stay 0 throughout.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        steps.clear();
        QStringList expected;
        if (c.removed) {
            ASSERT_TRUE(QFile::remove(b));
            // The loader's own text is the yardstick. A second definition loads the same project,
            // must fail with 0, and its lastLoadError is what the job has to report after the
            // fixed prefix.
            PanoVideoDef reference;
            ASSERT_EQ(reference.loadProject(projectPath), 0);
            ASSERT_TRUE(reference.lastLoadError.contains(b)) << reference.lastLoadError.toStdString();
            expected << QStringLiteral("The project could not be loaded: ") + reference.lastLoadError;
        } else {
            const QString refusal = c.refusal;
            // The job keeps this factory beyond the loop pass, so path and reason are captured by
            // value.
            job->setDecoderFactory([b, refusal] { return new RefusingDecoder(b, refusal); });
            // A silent refusal gets the job's general sentence with the path. If the decoder gave
            // a reason, that text stands alone; the comparison of the whole list below would fail
            // on a second message.
            expected << (refusal.isEmpty() ? QStringLiteral("The video %1 cannot be opened.").arg(b) : refusal);
        }
        const QByteArray before = fileBytes();
        run(projectPath, {PanoVideo::ACTION_MOTIONS});
        EXPECT_TRUE(steps.isEmpty());
        EXPECT_EQ(fileBytes(), before);
        EXPECT_EQ(finished, 0);
        EXPECT_TRUE(job->lastRunFailed());
        EXPECT_EQ(errors, expected);
        EXPECT_EQ(job->source(), &owner);
        EXPECT_FALSE(job->commitDirectly);
        // The file is put back because the next two cases need the project to load, so that it is
        // the decoder that refuses and not the loader.
        if (c.removed) {
            QFile f(b);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
    }

    // A suffix "PANO" in any case is a still panorama, loaded by the panorama kernel.
    errors.clear();
    const QString still = dir.filePath("X.PANO");
    {
        QFile f(still);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a panorama");
    }
    run(still, {PanoVideo::ACTION_RENDER});
    EXPECT_TRUE(steps.isEmpty());
    // contains() and not equality: other messages may accompany this one.
    EXPECT_TRUE(errors.contains(QStringLiteral("The project could not be loaded.")))
        << errors.join('\n').toStdString();
    EXPECT_EQ(finished, 0);
    EXPECT_TRUE(job->lastRunFailed());
}

} // namespace

namespace {

// A still project of the pier photographs: a render alone leaves the file as it was; the
// stitch entry rewrites the file with relative paths.
TEST_F(ProjectFileJob, AStillProjectsRenderLeavesItsFileAndItsStitchRewritesIt)
{
    PanoDef pano;
    pier::RecordList records;
    QString error;
    ASSERT_TRUE(pier::load(pier::scriptPath(SAMPLE_DATA_DIR), 320, 160, pano, records, error)) << error.toStdString();
    pano.renderFolderTpl = dir.path();
    pano.renderFilenameTpl = QStringLiteral("pier_render");
    pano.fileType = QStringLiteral("jpg");
    pano.nCols = 320;
    pano.nRows = 160;
    // Starts at 0 so that the rewrite by the stitch shows: the file must hold 1 afterwards.
    pano.useRelativePath = 0;
    const QString still = dir.filePath("pier.pano");
    ASSERT_TRUE(pano.Save(still, false, &error)) << error.toStdString();
    const auto bytes = [&] {
        QFile f(still);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    };
    const QByteArray before = bytes();

    run(still, {PanoVideo::ACTION_RENDER});
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(bytes(), before);
    // The render wrote the panorama picture at the project's size.
    const QStringList rendered = QDir(dir.path()).entryList({QStringLiteral("pier_render*.jpg")}, QDir::Files);
    // The pattern allows for anything between the name and the suffix, but exactly one picture may
    // match.
    ASSERT_EQ(rendered.size(), 1) << rendered.join(' ').toStdString();
    const QImage picture(dir.filePath(rendered.first()));
    EXPECT_EQ(picture.size(), QSize(320, 160));

    errors.clear();
    run(still, {PanoVideo::ACTION_STITCH});
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    // The same job ran twice and the counter was not reset: one for the render, one for the
    // stitch.
    EXPECT_EQ(finished, 2);
    EXPECT_NE(bytes(), before);
    EXPECT_TRUE(bytes().contains("useRelativePath=\"1\""));
    // SetUp registered bodies for both ACTION_RENDER and ACTION_STITCH, so an entry here would
    // mean that a still project had been sent down the video path.
    EXPECT_TRUE(steps.isEmpty());   // no video step ran
}

} // namespace
