#pragma once
// The worker thread of the video kernel. It runs one long operation at a time (an action) on its
// own copy of the video project and hands the results back to a document owned by someone else.
// A caller picks the action with a prepare operation (which copies the project into the job),
// starts the thread, and may pause, resume or abort it while it runs; the same object serves for
// many actions in a row.
//
// Results leave in one of three ways: queued signals carrying values (dtComputed, ...); the
// result-copy hand-over, where the worker emits a needXxxCopy signal and blocks until the
// receiver has copied out of document() on its own thread and called releaseCopyLock; or, with
// commitDirectly set (a queued video project), direct writes into the source.
//
// The pause, result-copy and rotation-copy gates are taken by one thread and opened by another,
// so they are one-permit semaphores, not locks owned by a thread. The destructor aborts, opens
// the gates for good and waits for the worker however long it takes; only then is anything
// destroyed. The renderer is owned jointly by the job that made it and the jobs sharing it, and
// is destroyed when the last of them goes.

#include "ZMatrix.h"
#include "ZQuaternion.h"
#include "ZMessageConnector.h"
#include "project/PanoVideoDef.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class AudioSync;
class GpuRenderer;
class GroupDef;
class Pano;
class PanoDef;
class VisualMotion;
class VisualSync;
class ZVideoDecoderPipelineInterface;

// A gate with at most one permit: open() gives the permit (a second open keeps one), take()
// waits for it and consumes it. After openForGood() every take passes at once.
class OnePermitGate
{
public:
    explicit OnePermitGate(bool open) : m_open(open) {}
    void open();
    void take();
    // Consumes the permit when there is one; whether there was.
    bool tryTake();
    void openForGood();
    bool isOpen() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open;
    bool m_forGood = false;
};

class PanoVideo : public QThread, public ZMessageProvider
{
    Q_OBJECT

public:
    enum ActionType {
        ACTION_NONE = 0,
        ACTION_AUDIO_SYNC = 1,
        ACTION_VISUAL_SYNC = 2,
        ACTION_STITCH = 3,
        ACTION_BATCH_JOB = 4,
        ACTION_RENDER = 5,
        ACTION_MOTIONS = 6,
        ACTION_RMS_CURVE = 7,
        ACTION_COLOR_HARMONIZATION = 8,
        ACTION_MOTION_SMOOTHING = 9,
        ACTION_PHOTO_PANORAMA = 10,
    };
    Q_ENUM(ActionType)

    using ActionBody = std::function<void()>;
    using DecoderFactory = std::function<ZVideoDecoderPipelineInterface*()>;
    using RendererFactory = std::function<std::shared_ptr<GpuRenderer>(PanoVideo* job)>;
    // What the motion action asks of the motion analysis: the videos in name order, the first
    // frame and frame count of each, the rig cameras and one rolling-shutter list per video.
    struct MotionRequest
    {
        QStringList videos;
        std::vector<int> startFrames;
        std::vector<int> frameCounts;
        QVector<Camera> rigCameras;
        std::vector<std::vector<ZQuaternion>> rollingShutter;
    };
    // The analyses of the motion and RMS actions, replaceable like the searches below. The
    // motion analysis leaves each video's frame -> rotation map in results; the RMS analysis
    // fills the document's curve and match cache.
    using MotionAnalysis = std::function<void(VisualMotion& engine, const MotionRequest& request,
                                              const std::atomic<bool>* abort,
                                              QMap<QString, QMap<qint64, ZQuaternion>>& results)>;
    using RmsAnalysis = std::function<void(VisualMotion& engine, const QStringList& videos, const QVector<int>& offsets,
                                           int first, int last, const std::atomic<bool>* abort)>;
    // The colour correction of the colour action on a controller whose pictures were just
    // re-read: by default the controller's picture refresh and a synchronous pass.
    using ColorPass = std::function<void(Pano& controller)>;
    // The detection of one group of the stitch, appending what it finds: by default the
    // still kernel's group detection.
    using GroupDetection = std::function<void(GroupDef& group, QList<PanoDef*>& panoramas)>;
    // The searches of the synchronisation engines, replaceable so that the actions run on
    // engines that answer known delays.
    using AudioSearch = std::function<bool(AudioSync& engine, int position, QList<int>& delays)>;
    using VisualSearch = std::function<bool(VisualSync& engine, qint64 position, const QStringList& names,
                                            QList<int>& delays, const std::atomic<bool>* abort)>;

    // source: the document results go to (may be null: the job then only runs queued project
    // files). other: a job whose renderer this one shares; without one a renderer is made.
    PanoVideo(PanoVideoDef* source, PanoVideo* other);
    ~PanoVideo() override;

    // Replaces the self-connections of the four result signals by connections to the
    // receiver's slots motionCopy(), motionSmoothingCopy(), rmsCurveCopy() and colorCopy(),
    // each of which must end with releaseCopyLock.
    void connectCopySignals(QObject* receiver);
    PanoVideoDef* document();
    void releaseCopyLock();

    // Whether no action runs: a try of the run lock, released at once when it succeeds.
    bool isIdle();
    // QThread::wait that also orders everything the worker did before what the caller does
    // next, for tools that do not see into Qt's own waiting.
    bool waitFinished(unsigned long milliseconds = ULONG_MAX);

    // Called on the owner's thread while the job is idle. All but prepareProjectFile copy the
    // source into the job's document; without a source they prepare nothing.
    void prepareAudioSync(const QMap<QString, int>& delays);
    void prepareVisualSync(const QMap<QString, int>& delays);
    void prepareStitch(int stitchMode, const QString& templatePath, const QString& outputPath);
    void prepareMotions();
    void prepareRmsCurve();
    void prepareColorHarmonization(bool overTime);
    void prepareMotionSmoothing(float sigma);
    void prepareProjectFile(const QString& path, const QList<ActionType>& actions);

    // The weighted progress steps of a queued project's actions, in the fixed order stitch,
    // motions, RMS curve, colour harmonisation, render.
    static QList<QPair<int, QString>> batchSteps(const QList<ActionType>& actions);
    static QVariantList toVariantList(const QList<int>& values);

    // Operations of the action bodies (job thread).
    // Opens a decoder for every video of the document, in name order; an unchanged list keeps
    // the open decoders. Whether every video is open; each video that does not open is reported
    // on the job's connector, named, with its decoder's reason.
    bool openDecoders();
    // The pause point: blocks while a pause is requested, adding the wait to pausedTime().
    void checkPause();
    // The result hand-over: nothing after an abort; with commitDirectly the copy slot is
    // called here; otherwise the signal is emitted and the worker waits for releaseCopyLock.
    // Then the finished signals are emitted.
    void handOverResults(void (PanoVideo::*need)(), void (PanoVideo::*copySlot)(),
                         const std::function<void()>& finished);
    // The rotation hand-over of the stitch: waits until getRotations has run.
    void handOverRotations();
    // The rig's robust rotation per frame merged from every video's motion (keys 1 to the last
    // frame), into out; nothing without a reference panorama.
    void mergeVideoMotions(QMap<qint64, ZQuaternion>& out);
    // Rebuilds the stabilisation rotations and kept part of the document from its merged motion
    // (merged again unless reuse is set and one is stored); full stabilisation for sigma >= 30.
    void computeRigStabilization(bool reuse);
    // Marks the running action as failed (for a silent return).
    void markRunFailed() { m_runFailed = true; }

    // Whether the last action threw, reported an error on the job's connector or gave up.
    bool lastRunFailed() const { return m_runFailed; }
    bool isAborted() const { return m_abort; }
    // Whether terminate() was called: every action since is aborted, and a render ends as a
    // failed one.
    bool isTerminated() const { return m_terminated; }
    const std::atomic<bool>* abortFlag() const { return &m_abort; }
    int pauseState() const { return m_pauseState; }
    qint64 pausedTime() const { return m_pausedTime; }
    void resetPausedTime() { m_pausedTime = 0; }
    ActionType action() const { return ActionType(m_action.load()); }
    const QList<ActionType>& projectActions() const { return m_projectActions; }
    PanoVideoDef* source() const { return m_source; }
    QString templatePath() const { return m_templatePath; }
    QString outputPath() const { return m_outputPath; }
    int stitchMode() const { return m_stitchMode; }
    const QStringList& openedFiles() const { return m_openedFiles; }
    const QList<ZVideoDecoderPipelineInterface*>& decoders() const { return m_decoders; }
    GpuRenderer* renderer() const { return m_renderer.get(); }
    std::shared_ptr<GpuRenderer> sharedRenderer() const { return m_renderer; }
    // The stitch's rotations (job thread).
    QList<ZMatrix>& rotationList() { return m_rotations; }

    // Replaces the body of an action code (an empty function removes it): the hook through
    // which the later actions and the tests plug in.
    void setActionBody(ActionType code, ActionBody body);
    // The hooks below are set while the job is idle; an empty function puts the job's own one
    // back (the decoder facade, the engines' searches and analyses, the controller's pass).
    void setDecoderFactory(DecoderFactory factory);
    void setAudioSearch(AudioSearch search);
    void setVisualSearch(VisualSearch search);
    void setMotionAnalysis(MotionAnalysis analysis);
    void setRmsAnalysis(RmsAnalysis analysis);
    void setColorPass(ColorPass pass);
    void setGroupDetection(GroupDetection detection);
    // The maker of the renderer of jobs created without another job; an empty function
    // restores the GPU renderer of the video kernel's settings.
    static void setRendererFactory(RendererFactory factory);
    // The clock of the pause accounting and of a render's elapsed times and rate, in
    // milliseconds; an empty function restores the wall clock. Set while the job is idle.
    using Clock = std::function<qint64()>;
    void setClock(Clock clock);
    qint64 now() const;

    // True only while a queued video project runs: results are written straight into the
    // source.
    std::atomic<bool> commitDirectly{false};

public slots:
    void abort();
    // The end of the program: aborts the running action and every later one; a render ends as a
    // failed one (its video removed, an earlier output kept) rather than keeping the frames made
    // so far as an abort does.
    void terminate();
    void pause();
    void resume();
    void motionCopy();
    void rmsCurveCopy();
    void colorCopy();
    QList<ZMatrix> getRotations();

signals:
    void needMotionCopy();
    void needMotionSmoothingCopy();
    void needRMSCurveCopy();
    void needColorCopy();
    void needRotationCopy();
    void startProgress(int nbSteps);
    void progress(int nbSteps);
    void progressMessage(QString message);
    void endProgress();
    void log(QString data);
    // What a render tells its user about the file it writes, beside its log: the note that an
    // encoder preset's size ceiling makes the output smaller than asked.
    void outputNote(QString note);
    void abortSubtasks();
    void statusMsg(QString, int timeout);
    void dtComputed(QVariant dt, bool ok);
    void panoCreated(QString pano);
    void batchJobCreated(PanoVideo* pano);
    void updatedDataComputed(PanoDef* pPanoDef, qlonglong time, int updateFlags);
    void motionsFinished();
    void motionComputedChanged();
    void stabSettingsChanged();
    void rmsFinished();
    void colorsFinished(bool realoadTimeline);
    void transitionChangesMsg(QVariantList changes);
    void renderingFinished();
    void updateRenderingDevice(QString device);
    void jobFinished();
    void rigStabilizationChanged();

protected:
    void run() override;

private:
    void audioSync();
    void visualSync();
    void computeMotions();
    void smoothMotions();
    void computeRmsCurve();
    void colorHarmonization();
    void stitch();
    // The render of the project's render range into its output file or picture folder.
    void render();
    // Writes every open video's frame at the timeline time over its reference frame picture,
    // re-reads the panorama's pictures and runs the colour pass; false after a reported error.
    bool colorPassAt(Pano& controller, qint64 time);
    void stitchPhotoPanorama();
    void runVideoProjectJob();
    void runPhotoPanoramaJob();
    bool copySource(ActionType code);
    void setAction(ActionType code);
    void connectSelfCopySignals(bool connect);
    void deleteDecoders();
    // The renderer's context goes to the job thread before an action and back to the job
    // object's thread when the worker ends.
    void contextToJobThread();
    void contextHome();

    std::atomic<bool> m_abort{false};
    std::atomic<bool> m_terminated{false};
    std::atomic<int> m_action{ACTION_NONE};
    QList<ActionType> m_projectActions;
    PanoVideoDef* m_source = nullptr;
    PanoVideoDef m_document;
    QString m_templatePath;
    QString m_outputPath;
    int m_stitchMode = 0;
    QStringList m_openedFiles;
    QList<ZVideoDecoderPipelineInterface*> m_decoders;
    std::shared_ptr<GpuRenderer> m_renderer;
    std::mutex m_runLock;
    std::atomic<int> m_pauseState{0};
    OnePermitGate m_pauseGate{false};
    std::atomic<qint64> m_pausedTime{0};
    OnePermitGate m_copyGate{false};
    OnePermitGate m_rotationGate{true};
    std::mutex m_rotationsLock;
    std::mutex m_handOverLock;
    std::mutex m_exitLock;
    QList<ZMatrix> m_rotations;
    std::atomic<bool> m_runFailed{false};

    QMap<int, ActionBody> m_bodies;
    DecoderFactory m_decoderFactory;
    AudioSearch m_audioSearch;
    VisualSearch m_visualSearch;
    MotionAnalysis m_motionAnalysis;
    RmsAnalysis m_rmsAnalysis;
    ColorPass m_colorPass;
    GroupDetection m_groupDetection;
    Clock m_clock;
};

Q_DECLARE_METATYPE(QList<PanoVideo::ActionType>)
