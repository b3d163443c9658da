// The colour harmonisation action on a real job thread: decoders whose frames carry their own
// number as a grey level, and a colour pass that reads the frame pictures it is given, so the
// stored colours show which frame was written where.

#include "jobs/PanoVideo.h"

#include "decode/ZVideoDecoderPipelineInterface.h"
#include "document/PanoDef.h"
#include "editing/Pano.h"
#include "project/CompanionFiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QMutexLocker>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

// Frame f is a flat grey picture of level f / 2.
ZImage frameImage(int frame)
{
    ZImage image(16, 8, ZImage::RGB, 8, true);
    // Halving keeps the frames used here within a byte: frame 360 gives 180. Two neighbours share
    // a level, so 60 and 61 both give 30, and the tests check the frame numbers separately.
    const int level = std::min(frame / 2, 255);
    for (int y = 0; y < image.height(); ++y)
        std::fill(image.line(y), image.line(y) + 16 * 3, uint8_t(level));
    return image;
}

// Which frames were read from which file, in order. Shared by all decoders, hence the lock, and
// owned by the fixture so that it outlives them.
struct FrameLog
{
    std::mutex lock;
    QMap<QString, QList<int>> frames;
};

// Only open and readFrame matter to the tests; the other methods answer with fixed values or do
// nothing.
class NumberedDecoder : public ZVideoDecoderPipelineInterface
{
public:
    explicit NumberedDecoder(FrameLog* log) : m_log(log) {}
    bool open(const QString& file, int) override
    {
        m_file = file;
        // The file name decides whether opening fails, so a test can provoke the failure without a
        // damaged video.
        return !file.contains(QLatin1String("broken"));
    }
    uint32_t fourCC() override { return 0; }
    const char* fourCCString() override { return "RGB3"; }
    // 400 frames at 30 fps last about 13.3 s, enough for the latest sample at 12 s, which reads
    // frame 361 of the delayed video.
    int frameCount(int) override { return 400; }
    int frameByteSize() override { return 0; }
    int width() override { return 16; }
    int height() override { return 8; }
    double frameRate(int) override { return 30.0; }
    int pal(int) override { return 0; }
    int decodeNextFrame(int) override { return 0; }
    int decodeFrame(int, int) override { return 0; }
    ZImage readFrame(int frame, int) override
    {
        std::lock_guard<std::mutex> guard(m_log->lock);
        m_log->frames[m_file].append(frame);
        return frameImage(frame);
    }
    void getFrameRGB(ZImage&) override {}
    void setFrameBuffer(uint8_t*) override {}
    void copyFrame(void*) override {}
    const uint8_t* frameData() override { return nullptr; }

private:
    FrameLog* m_log;
    QString m_file;
};

// The grey level of a frame picture on disk.
int levelOf(const QString& path)
{
    ZImage image;
    image.load(path, ZImage::RGB);
    // One byte from the middle of the picture, away from its borders; -1 marks a picture that
    // couldn't be loaded.
    return image.isEmpty() ? -1 : image.line(4)[8 * 3 + 1];
}

// Two videos, a and b, with a stitched panorama of one picture each. Preparing and running the job
// reads frames through NumberedDecoder, writes them as pictures, runs the colour pass over those
// and hands the resulting colours back to source, where the tests look.
class ColorAction : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PanoVideo::setRendererFactory([](PanoVideo*) { return std::shared_ptr<GpuRenderer>(); });
        ASSERT_TRUE(dir.isValid());
        source.videoSet.fps = 30.0;
        for (const char* name : {"a", "b"}) {
            const QString file = video(name);
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            PanoVideoDef::VideoEntry e;
            e.fps = 30.0f;
            // At time 0 the delayed video reads (0 + 1 + 33) * 30 / 1000 = 1.02, so frame 1;
            // without the extra millisecond it would be 0.99 and frame 0.
            e.dt = name[0] == 'b' ? 33 : 0;   // 33 ms: frame 1 only with the + 1 ms
            source.videoSet.videos.insert(file, e);
            // The reference panorama's picture of the video, a frame that no sample reads.
            frameImage(500).save(frameImageName(file, 0), QStringLiteral("jpg"), 12);
            auto picture = std::make_unique<ImageDef>();
            picture->filePath = frameImageName(file, 0);
            picture->width = 16;
            picture->height = 8;
            // The panorama holds a plain pointer. The picture stays at its address when the
            // unique_ptr moves into owned, which keeps it alive for the whole test.
            source.panoDef.pictures.append(picture.get());
            owned.push_back(std::move(picture));
            Camera cam;
            cam.rotation = ZMatrix(3, 3);
            cam.rotation.setIdentity();
            source.panoDef.cameras.append(cam);
            ColorTrf colour;
            // A start value that none of the sampled levels equals, so colours left alone can be
            // told from computed ones.
            colour.dT = 3.0f;
            source.panoDef.colors.append(colour);
        }
        // The stitched state: the colour transitions hold the panorama's colours.
        PanoVideoDef::ColorTransition state;
        state.transitions.first().colors = source.panoDef.colors;
        source.colorTransitions = {state};
        PanoVideoDef::CameraTransition rig;
        rig.setFromCameras(source.panoDef.cameras);
        source.cameraTransitions = {rig};
        // A copy for the runs that must leave the transitions as they were.
        before = source.colorTransitions;
        // The job keeps working with source, so source is declared before it and outlives it.
        job = std::make_unique<PanoVideo>(&source, nullptr);
        job->setDecoderFactory([this] { return new NumberedDecoder(&log); });
        // The pass sets each picture's exposure to the grey level of its frame picture.
        job->setColorPass([this](Pano& controller) {
            ++passes;
            // passes is already counted up here, so the default of 0 never matches and no abort
            // happens. The aborted pass itself still runs to its end.
            if (abortAtPass == passes)
                job->abort();
            QMutexLocker lock(&controller.document->mutex);
            PanoDef* d = controller.document;
            eqModes.append(d->colorEqMode);
            // Bounded by both lists, since a picture without a colour record has nowhere to store
            // its exposure.
            for (int i = 0; i < d->pictures.size() && i < d->colors.size(); ++i)
                d->colors[i].dT = float(levelOf(d->pictures[i]->filePath));
        });
        QObject::connect(job.get(), &PanoVideo::startProgress, [this](int n) { total = n; });
        // Summed up over the runs, so a test with several runs has to set it back to 0 first.
        QObject::connect(job.get(), &PanoVideo::progress, [this](int n) { steps += n; });
        QObject::connect(job.get(), &PanoVideo::colorsFinished, [this](bool reload) { finished.append(reload); });
        QObject::connect(job.get(), &PanoVideo::transitionChangesMsg,
                         [this](const QVariantList& changes) { changeMessages.append(changes); });
        QObject::connect(job->messageConnector(), &ZMessageConnector::errorMessage,
                         [this](const QString& t) { errors << t; });
    }
    void TearDown() override
    {
        // The job goes first, because its callbacks refer to the fixture's members.
        job.reset();
        PanoVideo::setRendererFactory({});
    }

    // Runs the prepared action; the hand-over reaches the job's own copy slot through this
    // thread's event loop.
    void run()
    {
        job->start();
        while (!job->waitFinished(0))
            QCoreApplication::processEvents();
        // One more round for what was queued just before the thread ended; without it the last
        // hand-over could be missed.
        QCoreApplication::processEvents();
    }

    QString video(const char* name) const { return dir.filePath(QString::fromLatin1(name) + ".mp4"); }
    // Takes no lock, so it may be called only after run has returned. A video that was never read
    // gives an empty list.
    QList<int> framesOf(const char* name) { return log.frames.value(video(name)); }

    QTemporaryDir dir;
    std::vector<std::unique_ptr<ImageDef>> owned;
    PanoVideoDef source;
    std::unique_ptr<PanoVideo> job;
    FrameLog log;
    std::atomic<int> passes{0};
    int abortAtPass = 0;
    QList<int> eqModes;
    int total = 0;
    int steps = 0;
    QList<bool> finished;
    QList<QVariantList> changeMessages;
    QStringList errors;
    QList<PanoVideoDef::ColorTransition> before;
};

// The colours of the only sub-transitions of the lists, in order.
QList<float> exposures(const QList<PanoVideoDef::ColorTransition>& list)
{
    QList<float> out;
    for (const auto& t : list)
        for (const auto& sub : t.transitions)
            for (const ColorTrf& c : sub.colors)
                out.append(c.dT);
    return out;
}

// The samples are the begin, each step of the interval inside the selection, and the end. The
// expected progress total is the whole number of intervals plus 2: 12000 / 5000 gives 2, so 4, and
// 2000 / 5000 gives 0, so 2.
struct OverTimeCase
{
    qint64 begin;
    qint64 end;
    int interval;
    QList<qint64> samples;
    int progressTotal;
};

TEST_F(ColorAction, SamplesTheSelectionIntoAChainOfColourStates)
{
    const OverTimeCase cases[] = {
        {0, 12000, 5000, {0, 5000, 10000, 12000}, 4},
        {0, 10000, 5000, {0, 5000, 10000}, 4},    // the end on the grid: no extra sample
        {1000, 3000, 5000, {1000, 3000}, 2},      // the interval above the selection
    };
    for (const OverTimeCase& c : cases) {
        SCOPED_TRACE(c.end);
        source.selectionBegin = c.begin;
        source.selectionEnd = c.end;
        source.colorInterval = c.interval;
        // All cases share one fixture, so the results and counters of the previous case have to go
        // before the next run.
        source.colorTransitions.clear();
        log.frames.clear();
        passes = 0;
        steps = 0;
        finished.clear();
        eqModes.clear();
        job->prepareColorHarmonization(true);
        run();

        ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        EXPECT_EQ(total, c.progressTotal);
        EXPECT_EQ(steps, c.samples.size() + 2);
        EXPECT_EQ(finished, QList<bool>{true});
        EXPECT_EQ(passes, c.samples.size());
        // Colour correction on for every pass.
        for (int mode : eqModes)
            EXPECT_EQ(mode, 1);
        // The frame of each sample, + 1 ms, with the video's delay.
        QList<int> a, b;
        for (qint64 t : c.samples) {
            // At 5000 ms video a reads 5001 * 30 / 1000 = 150.03, so frame 150, and the delayed b
            // reads 5034 * 30 / 1000 = 151.02, so frame 151.
            a.append(int(double(t + 1) * 30.0 / 1000.0));
            b.append(int(double(t + 1 + 33) * 30.0 / 1000.0));
        }
        EXPECT_EQ(framesOf("a"), a);
        EXPECT_EQ(framesOf("b"), b);
        if (c.begin == 0)
            EXPECT_EQ(framesOf("b").value(0), 1);
        // The pictures are left showing the last sample.
        EXPECT_EQ(levelOf(frameImageName(video("b"), 0)), b.last() / 2);

        const auto& list = source.colorTransitions;
        // The first transition holds the state of the first sample at time 0. The second holds the
        // remaining samples as a chain: four samples give the three parts 0 to 5000, 5000 to 10000
        // and 10000 to 12000.
        ASSERT_EQ(list.size(), 2);
        ASSERT_EQ(list[0].transitions.size(), 1);
        EXPECT_EQ(list[0].start, 0);
        EXPECT_EQ(list[0].end, 0);
        EXPECT_EQ(list[0].eqmode, 1);
        ASSERT_EQ(list[0].transitions[0].colors.size(), 2);
        // The frame picture passes through a lossy JPEG, so its level may be off by one. The
        // integer division matches the one that made the level.
        EXPECT_NEAR(list[0].transitions[0].colors[0].dT, a[0] / 2, 1.0);
        EXPECT_EQ(list[1].eqmode, 1);
        ASSERT_EQ(list[1].transitions.size(), c.samples.size() - 1);
        // Starts at 1 because sample 0 is the first transition, so part k - 1 belongs to sample k.
        for (int k = 1; k < c.samples.size(); ++k) {
            const auto& sub = list[1].transitions[k - 1];
            // Each later state runs from the previous sample to its own.
            EXPECT_EQ(sub.start, c.samples[k - 1]);
            EXPECT_EQ(sub.end, c.samples[k]);
            EXPECT_FALSE(sub.editable);
            ASSERT_EQ(sub.colors.size(), 2);
            EXPECT_NEAR(sub.colors[0].dT, a[k] / 2, 1.0);
            EXPECT_NEAR(sub.colors[1].dT, b[k] / 2, 1.0);
        }
        EXPECT_EQ(list[1].start, c.begin);
        EXPECT_EQ(list[1].end, c.end);
    }
}

TEST_F(ColorAction, SingleCorrectionAtTheCurrentTime)
{
    source.position = 2000;
    // Enough anchors for the correction to run; with 1 it is switched off instead.
    source.panoDef.initialAnchors = 3;
    source.panoDef.colorDtScaler = 0.5f;
    job->prepareColorHarmonization(false);
    run();

    ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(total, 3);
    EXPECT_EQ(steps, 3);
    // The signal repeats the mode given to prepareColorHarmonization: false for a single
    // correction, true for one over time.
    EXPECT_EQ(finished, QList<bool>{false});
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(framesOf("a"), QList<int>{60});   // trunc(2001 * 30 / 1000)
    EXPECT_EQ(framesOf("b"), QList<int>{61});   // trunc(2034 * 30 / 1000)
    ASSERT_EQ(source.colorTransitions.size(), 1);
    const auto& t = source.colorTransitions[0];
    ASSERT_FALSE(t.transitions.isEmpty());
    ASSERT_EQ(t.transitions.last().colors.size(), 2);
    // Frames 60 and 61 both have level 30, so the two exposures agree although the frame numbers
    // differ.
    EXPECT_NEAR(t.transitions.last().colors[0].dT, 30.0, 1.0);
    EXPECT_NEAR(t.transitions.last().colors[1].dT, 30.0, 1.0);
    EXPECT_EQ(t.colorDtScaler, 0.5f);
    // One message naming the changed colour transition as (type, index) pairs.
    ASSERT_EQ(changeMessages.size(), 1);
    // The pairs lie flat in one list, so a single change gives two entries: type 2, then index 0.
    ASSERT_EQ(changeMessages[0].size(), 2);
    EXPECT_EQ(changeMessages[0][0].toInt(), 2);
    EXPECT_EQ(changeMessages[0][1].toInt(), 0);
}

TEST_F(ColorAction, FewAnchorsSwitchTheCorrectionOffAndNeutraliseTheColours)
{
    source.panoDef.initialAnchors = 1;
    job->prepareColorHarmonization(false);
    run();

    EXPECT_TRUE(errors.isEmpty());
    // No pass runs and no frame is read, yet the run still finishes and hands over colours.
    EXPECT_EQ(passes, 0);
    EXPECT_TRUE(log.frames.isEmpty());
    EXPECT_EQ(finished, QList<bool>{false});
    ASSERT_EQ(source.colorTransitions.size(), 1);
    const auto& colors = source.colorTransitions[0].transitions.last().colors;
    ASSERT_EQ(colors.size(), 2);
    for (const ColorTrf& c : colors)
        EXPECT_EQ(c.dT, ColorTrf().dT);
}

TEST_F(ColorAction, AnAbortInTheLoopHandsNothingOverButStillFinishes)
{
    source.selectionEnd = 12000;
    source.colorInterval = 5000;
    // The selection has four samples, so the abort falls in the middle of the loop and the last
    // two must not be computed.
    abortAtPass = 2;
    job->prepareColorHarmonization(true);
    run();

    EXPECT_EQ(passes, 2);
    EXPECT_EQ(exposures(source.colorTransitions), exposures(before));
    // The end is signalled after an abort too, so a listener can't take it as proof of new
    // colours.
    EXPECT_EQ(finished, QList<bool>{true});
}

TEST_F(ColorAction, WithoutPanoramaOrVideosTheRunFailsWithoutFinishing)
{
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant);
        if (variant == 0) {
            source.panoDef.pictures.clear();
        } else {
            PanoVideoDef::VideoEntry e;
            source.videoSet.videos.insert(dir.filePath("broken.mp4"), e);
        }
        job->prepareColorHarmonization(false);
        run();
        // Unlike an abort, a failed run doesn't emit colorsFinished; the failure shows in
        // lastRunFailed, and the stored transitions stay as they were.
        EXPECT_TRUE(job->lastRunFailed());
        EXPECT_EQ(passes, 0);
        EXPECT_TRUE(finished.isEmpty());
        EXPECT_EQ(exposures(source.colorTransitions), exposures(before));
    }
}

} // namespace
