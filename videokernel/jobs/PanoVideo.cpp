#include "jobs/PanoVideo.h"

#include "VideoKernel.h"
#include "VideoKernelSettings.h"
#include "ZChronometer.h"
#include "ZException.h"
#include "decode/AudioSync.h"
#include "decode/ZVideoDecoderPipeline.h"
#include "commands/Group.h"
#include "editing/Pano.h"
#include "gpu/GpuRenderer.h"
#include "motion/VisualMotion.h"
#include "motion/VisualSync.h"
#include "project/ColorTransitionMerge.h"

#include <QCoreApplication>
#include <QMetaType>
#include <QOpenGLContext>

#include <exception>

namespace {

// The place every action failure is reported from.
const char kRunLocation[] = "File: \"PanoVideo\" Line: 201";

std::mutex& rendererFactoryLock()
{
    static std::mutex lock;
    return lock;
}

PanoVideo::RendererFactory& rendererFactory()
{
    static PanoVideo::RendererFactory factory;
    return factory;
}

// A renderer made by a job; deleted when the last job using it is gone (every worker hands the
// context back to its job's thread when it ends, so it is then on the destroying thread).
std::shared_ptr<GpuRenderer> makeGpuRenderer(PanoVideo* job)
{
    const auto settings = VideoKernelSettings::current();
    return std::make_shared<GpuRenderer>(settings->gpuMode, true, nullptr, job);
}

} // namespace

// ---- one-permit gate ----------------------------------------------------------------------

void OnePermitGate::open()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_open = true;
    }
    m_changed.notify_all();
}

void OnePermitGate::take()
{
    std::unique_lock<std::mutex> guard(m_mutex);
    m_changed.wait(guard, [this] { return m_open || m_forGood; });
    if (!m_forGood)
        m_open = false;
}

bool OnePermitGate::tryTake()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_forGood)
        return true;
    const bool was = m_open;
    m_open = false;
    return was;
}

void OnePermitGate::openForGood()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_open = true;
        m_forGood = true;
    }
    m_changed.notify_all();
}

bool OnePermitGate::isOpen() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_open || m_forGood;
}

// ---- construction -------------------------------------------------------------------------

PanoVideo::PanoVideo(PanoVideoDef* source, PanoVideo* other) : QThread(nullptr), m_source(source)
{
    qRegisterMetaType<PanoVideo::ActionType>("PanoVideo::ActionType");
    qRegisterMetaType<QList<PanoVideo::ActionType>>("QList<PanoVideo::ActionType>");
    setObjectName(QStringLiteral("Pano"));

    if (other) {
        m_renderer = other->m_renderer;
    } else {
        RendererFactory factory;
        {
            std::lock_guard<std::mutex> guard(rendererFactoryLock());
            factory = rendererFactory();
        }
        m_renderer = factory ? factory(this) : makeGpuRenderer(this);
    }
    if (m_renderer) {
        connect(m_renderer.get(), SIGNAL(statusMsg(QString, int)), this, SIGNAL(statusMsg(QString, int)));
        if (!other)
            contextToJobThread();
    }

    connectSelfCopySignals(true);
    // Any error reported while an action runs makes the run a failed one.
    connect(messageConnector(), &ZMessageConnector::errorMessage, [this](const QString&) { m_runFailed = true; });

    // The default decoder factory, searches, analyses and passes.
    setDecoderFactory({});
    setAudioSearch({});
    setVisualSearch({});
    setMotionAnalysis({});
    setRmsAnalysis({});
    setColorPass({});
    setGroupDetection({});
    m_bodies.insert(ACTION_STITCH, [this] { stitch(); });
    m_bodies.insert(ACTION_RENDER, [this] { render(); });
    m_bodies.insert(ACTION_COLOR_HARMONIZATION, [this] { colorHarmonization(); });
    m_bodies.insert(ACTION_MOTIONS, [this] { computeMotions(); });
    m_bodies.insert(ACTION_RMS_CURVE, [this] { computeRmsCurve(); });
    m_bodies.insert(ACTION_MOTION_SMOOTHING, [this] { smoothMotions(); });
    m_bodies.insert(ACTION_PHOTO_PANORAMA, [this] { stitchPhotoPanorama(); });
    m_bodies.insert(ACTION_AUDIO_SYNC, [this] { audioSync(); });
    m_bodies.insert(ACTION_VISUAL_SYNC, [this] { visualSync(); });
    // The pause and result-copy gates start closed, the rotation-copy gate open.
}

PanoVideo::~PanoVideo()
{
    // The worker may be blocked on any gate: free it for good, then wait for it without a
    // time limit before anything it uses goes away.
    abort();
    m_pauseGate.openForGood();
    m_copyGate.openForGood();
    m_rotationGate.openForGood();
    waitFinished();
    deleteDecoders();
    if (m_renderer)
        disconnect(m_renderer.get(), nullptr, this, nullptr);
    m_renderer.reset();
}

void PanoVideo::setRendererFactory(RendererFactory factory)
{
    std::lock_guard<std::mutex> guard(rendererFactoryLock());
    rendererFactory() = std::move(factory);
}

void PanoVideo::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

qint64 PanoVideo::now() const
{
    return m_clock ? m_clock() : ZChronometer::now();
}

void PanoVideo::setActionBody(ActionType code, ActionBody body)
{
    if (body)
        m_bodies.insert(code, std::move(body));
    else
        m_bodies.remove(code);
}

void PanoVideo::setDecoderFactory(DecoderFactory factory)
{
    if (!factory) // the facade: it picks the back-end each input needs (sequence, chapters, codec)
        factory = [] { return new ZVideoDecoderPipeline; };
    m_decoderFactory = std::move(factory);
}

void PanoVideo::setAudioSearch(AudioSearch search)
{
    if (!search)
        search = [](AudioSync& engine, int position, QList<int>& delays) {
            return engine.synchronize(position, delays);
        };
    m_audioSearch = std::move(search);
}

void PanoVideo::setVisualSearch(VisualSearch search)
{
    if (!search)
        search = [](VisualSync& engine, qint64 position, const QStringList& names, QList<int>& delays,
                    const std::atomic<bool>* abort) { return engine.synchronize(position, names, delays, abort); };
    m_visualSearch = std::move(search);
}

void PanoVideo::setMotionAnalysis(MotionAnalysis analysis)
{
    if (!analysis)
        analysis = [](VisualMotion& engine, const MotionRequest& request, const std::atomic<bool>* abort,
                      QMap<QString, QMap<qint64, ZQuaternion>>& results) {
            engine.computeMotion(request.videos, request.startFrames, request.frameCounts, abort, &request.rigCameras,
                                 10, request.rollingShutter);
            for (const QString& video : request.videos)
                engine.rotations(video, results[video]);
        };
    m_motionAnalysis = std::move(analysis);
}

void PanoVideo::setRmsAnalysis(RmsAnalysis analysis)
{
    if (!analysis)
        analysis = [this](VisualMotion& engine, const QStringList& videos, const QVector<int>& offsets, int first,
                          int last, const std::atomic<bool>* abort) {
            engine.computeRMScurve(videos, offsets, first, last, 1, &m_document, m_document.rmsCurve,
                                   m_document.rmsMatchesCache, abort);
        };
    m_rmsAnalysis = std::move(analysis);
}

void PanoVideo::setColorPass(ColorPass pass)
{
    if (!pass)
        pass = [](Pano& controller) {
            controller.RefreshImageDef();
            controller.run();
        };
    m_colorPass = std::move(pass);
}

void PanoVideo::setGroupDetection(GroupDetection detection)
{
    if (!detection)
        detection = [this](GroupDef& group, QList<PanoDef*>& panoramas) {
            Group finder(&group);
            ZMessageConnector::forwardError(finder.messageConnector(), messageConnector());
            finder.Execute(panoramas);
        };
    m_groupDetection = std::move(detection);
}

void PanoVideo::connectSelfCopySignals(bool on)
{
    if (on) {
        connect(this, &PanoVideo::needMotionCopy, this, &PanoVideo::motionCopy);
        connect(this, &PanoVideo::needMotionSmoothingCopy, this, &PanoVideo::motionCopy);
        connect(this, &PanoVideo::needRMSCurveCopy, this, &PanoVideo::rmsCurveCopy);
        connect(this, &PanoVideo::needColorCopy, this, &PanoVideo::colorCopy);
    } else {
        disconnect(this, &PanoVideo::needMotionCopy, this, &PanoVideo::motionCopy);
        disconnect(this, &PanoVideo::needMotionSmoothingCopy, this, &PanoVideo::motionCopy);
        disconnect(this, &PanoVideo::needRMSCurveCopy, this, &PanoVideo::rmsCurveCopy);
        disconnect(this, &PanoVideo::needColorCopy, this, &PanoVideo::colorCopy);
    }
}

void PanoVideo::connectCopySignals(QObject* receiver)
{
    connectSelfCopySignals(false);
    connect(this, SIGNAL(needMotionCopy()), receiver, SLOT(motionCopy()));
    connect(this, SIGNAL(needMotionSmoothingCopy()), receiver, SLOT(motionSmoothingCopy()));
    connect(this, SIGNAL(needRMSCurveCopy()), receiver, SLOT(rmsCurveCopy()));
    connect(this, SIGNAL(needColorCopy()), receiver, SLOT(colorCopy()));
}

PanoVideoDef* PanoVideo::document()
{
    // Orders the worker's writes before the receiver's reads (the worker passes this lock
    // before every hand-over signal).
    std::lock_guard<std::mutex> guard(m_handOverLock);
    return &m_document;
}

void PanoVideo::releaseCopyLock()
{
    m_copyGate.open();
}

void PanoVideo::contextToJobThread()
{
    // Only the thread holding a context can hand it on: the owner's, between actions.
    if (m_renderer && m_renderer->context()->thread() == QThread::currentThread())
        m_renderer->GLSharedContext::moveToThread(this);
}

void PanoVideo::contextHome()
{
    if (!m_renderer || m_renderer->context()->thread() != QThread::currentThread())
        return;
    if (QOpenGLContext::currentContext() == m_renderer->context())
        m_renderer->doneCurrent();
    m_renderer->GLSharedContext::moveToThread(thread());
}

bool PanoVideo::waitFinished(unsigned long milliseconds)
{
    if (!wait(milliseconds))
        return false;
    std::lock_guard<std::mutex> guard(m_exitLock);
    return true;
}

bool PanoVideo::isIdle()
{
    if (!m_runLock.try_lock())
        return false;
    m_runLock.unlock();
    return true;
}

// ---- prepare operations -------------------------------------------------------------------

bool PanoVideo::copySource(ActionType code)
{
    if (!m_source)
        return false;
    m_document = *m_source;
    contextToJobThread();
    setAction(code);
    return true;
}

void PanoVideo::setAction(ActionType code)
{
    // Cleared here rather than when the worker starts the action, so that an abort requested
    // between start() and the worker reaching the action is not lost. A terminated job aborts
    // every action it is given.
    m_abort = m_terminated.load();
    m_action = code;
}

void PanoVideo::prepareAudioSync(const QMap<QString, int>& delays)
{
    if (m_source) {
        m_document = *m_source;
        m_document.setVideoDelays(delays);
        contextToJobThread();
        setAction(ACTION_AUDIO_SYNC);
    }
}

void PanoVideo::prepareVisualSync(const QMap<QString, int>& delays)
{
    if (m_source) {
        m_document = *m_source;
        m_document.setVideoDelays(delays);
        contextToJobThread();
        setAction(ACTION_VISUAL_SYNC);
    }
}

void PanoVideo::prepareStitch(int mode, const QString& templatePath, const QString& outputPath)
{
    if (m_source) {
        m_document = *m_source;
        m_stitchMode = mode;
        m_templatePath = templatePath;
        m_outputPath = outputPath;
        contextToJobThread();
        setAction(ACTION_STITCH);
    }
}

void PanoVideo::prepareMotions()
{
    copySource(ACTION_MOTIONS);
}

void PanoVideo::prepareRmsCurve()
{
    copySource(ACTION_RMS_CURVE);
}

void PanoVideo::prepareColorHarmonization(bool overTime)
{
    if (m_source) {
        m_document = *m_source;
        if (!overTime)
            m_document.colorInterval = 0;
        contextToJobThread();
        setAction(ACTION_COLOR_HARMONIZATION);
    }
}

void PanoVideo::prepareMotionSmoothing(float sigma)
{
    if (m_source) {
        m_document = *m_source;
        m_document.sigma = double(sigma);
        contextToJobThread();
        setAction(ACTION_MOTION_SMOOTHING);
    }
}

void PanoVideo::prepareProjectFile(const QString& path, const QList<ActionType>& actions)
{
    m_templatePath = path;
    m_projectActions = actions;
    contextToJobThread();
    setAction(ACTION_PHOTO_PANORAMA);
}

// ---- static helpers -----------------------------------------------------------------------

QList<QPair<int, QString>> PanoVideo::batchSteps(const QList<ActionType>& actions)
{
    QList<QPair<int, QString>> steps;
    if (actions.contains(ACTION_STITCH))
        steps.append({100, tr("Stitch")});
    if (actions.contains(ACTION_MOTIONS)) {
        steps.append({95, tr("Stabilization")});
        steps.append({5, tr("Stabilization")});
    }
    if (actions.contains(ACTION_RMS_CURVE))
        steps.append({100, QString()});
    if (actions.contains(ACTION_COLOR_HARMONIZATION))
        steps.append({100, tr("Color Harmonization")});
    if (actions.contains(ACTION_RENDER))
        steps.append({100, tr("Render")});
    return steps;
}

QVariantList PanoVideo::toVariantList(const QList<int>& values)
{
    QVariantList list;
    list.reserve(values.size());
    for (int v : values)
        list.append(QVariant(v));
    return list;
}

// ---- slots --------------------------------------------------------------------------------

void PanoVideo::abort()
{
    m_abort = true;
    emit abortSubtasks();
    resume();
}

void PanoVideo::terminate()
{
    m_terminated = true;
    abort();
}

void PanoVideo::pause()
{
    int expected = 0;
    m_pauseState.compare_exchange_strong(expected, 1);
}

void PanoVideo::resume()
{
    int paused = 2;
    if (m_pauseState.compare_exchange_strong(paused, 0)) {
        m_pauseGate.open();
        return;
    }
    int requested = 1;
    m_pauseState.compare_exchange_strong(requested, 0);
}

void PanoVideo::checkPause()
{
    int requested = 1;
    if (!m_pauseState.compare_exchange_strong(requested, 2))
        return;
    const qint64 t0 = now();
    m_pauseGate.take();
    m_pausedTime += now() - t0;
}

void PanoVideo::motionCopy()
{
    if (m_source) {
        std::lock_guard<std::mutex> guard(m_handOverLock);
        m_source->setVideoMotions(m_document.videoSet.videos);
        m_source->deltaRotation_robust = m_document.deltaRotation_robust;
        m_source->rigStabilisationRotation = m_document.rigStabilisationRotation;
        m_source->rigNotStabilizedPart = m_document.rigNotStabilizedPart;
        m_source->sigma = m_document.sigma;
    }
    if (!commitDirectly)
        releaseCopyLock();
}

void PanoVideo::rmsCurveCopy()
{
    if (m_source) {
        std::lock_guard<std::mutex> guard(m_handOverLock);
        PanoVideoDef::mergeRmsCurveSelection(m_source->rmsCurve, m_document);
        m_source->rmsMatchesCache = m_document.rmsMatchesCache;
    }
    if (!commitDirectly)
        releaseCopyLock();
}

void PanoVideo::colorCopy()
{
    if (m_source) {
        std::lock_guard<std::mutex> guard(m_handOverLock);
        if (m_document.colorInterval == 0) {
            // A list of its own, sharing nothing with the job's.
            QList<PanoVideoDef::ColorTransition> copy;
            for (const auto& t : m_document.colorTransitions)
                copy.append(t);
            copy.detach();
            m_source->colorTransitions = copy;
        } else {
            mergeColorTransitions(m_document.colorTransitions, m_source->colorTransitions);
        }
        m_source->modified = true;
    }
    if (!commitDirectly)
        releaseCopyLock();
}

QList<ZMatrix> PanoVideo::getRotations()
{
    QList<ZMatrix> copy;
    {
        std::lock_guard<std::mutex> guard(m_rotationsLock);
        copy = m_rotations;
    }
    m_rotationGate.open();
    return copy;
}

// ---- hand-overs ---------------------------------------------------------------------------

void PanoVideo::handOverResults(void (PanoVideo::*need)(), void (PanoVideo::*copySlot)(),
                                const std::function<void()>& finished)
{
    if (!m_abort) {
        if (commitDirectly) {
            (this->*copySlot)();
        } else {
            { std::lock_guard<std::mutex> guard(m_handOverLock); }
            emit(this->*need)();
            m_copyGate.take();
        }
    }
    if (finished)
        finished();
}

void PanoVideo::handOverRotations()
{
    m_rotationGate.take();
    { std::lock_guard<std::mutex> guard(m_rotationsLock); }
    emit needRotationCopy();
    m_rotationGate.take();
    m_rotationGate.open();
}

// ---- dispatch -----------------------------------------------------------------------------

void PanoVideo::run()
{
    m_runLock.lock();
    const int code = m_action;
    if (code == ACTION_NONE) {
        m_runLock.unlock();
        // The thread ends: the renderer's context goes back to the job's owner.
        contextHome();
        std::lock_guard<std::mutex> guard(m_exitLock);
        return;
    }
    m_runFailed = false;
    const ActionBody body = m_bodies.value(code);
    try {
        if (body)
            body();
    } catch (const ZException& e) {
        m_runFailed = true;
        messageConnector()->error(tr("Exception %1 in %2").arg(e.message(), e.location()));
    } catch (const std::exception& e) {
        m_runFailed = true;
        messageConnector()->error(
            tr("Exception %1 in %2").arg(QString::fromLocal8Bit(e.what()), QString::fromLatin1(kRunLocation)));
    } catch (...) {
        m_runFailed = true;
        messageConnector()->error(tr("Unknown exception in %1").arg(QString::fromLatin1(kRunLocation)));
    }
    m_action = ACTION_NONE;
    m_runLock.unlock();
    emit endProgress();
    run();
}

// ---- decoders -----------------------------------------------------------------------------

void PanoVideo::deleteDecoders()
{
    for (ZVideoDecoderPipelineInterface* d : m_decoders)
        delete d;
    m_decoders.clear();
    m_openedFiles.clear();
}

bool PanoVideo::openDecoders()
{
    const QStringList files = m_document.getVideoFiles();
    if (files == m_openedFiles)
        return true;
    deleteDecoders();
    for (const QString& file : files) {
        ZVideoDecoderPipelineInterface* decoder = m_decoderFactory ? m_decoderFactory() : nullptr;
        if (!decoder)
            continue;
        // Directly, on the thread that reads: the run is a failed one as soon as a video fails, and
        // whoever keeps the job's errors has the reason before the action returns.
        QObject::connect(decoder->messageConnector(), &ZMessageConnector::errorMessage, messageConnector(),
                         &ZMessageConnector::errorMessage, Qt::DirectConnection);
        if (decoder->open(file, false)) {
            m_decoders.append(decoder);
            m_openedFiles.append(file);
        } else {
            // The decoder names the video and says why; one that says nothing still fails aloud.
            if (decoder->messageConnector()->lastError().isEmpty())
                messageConnector()->error(tr("The video %1 cannot be opened.").arg(file));
            delete decoder;
        }
    }
    return m_openedFiles == files;
}

// ---- synchronisation ----------------------------------------------------------------------

void PanoVideo::audioSync()
{
    if (!openDecoders()) {
        markRunFailed();
        return;
    }
    emit progress(1);
    const QMap<QString, int> delayMap = m_document.getVideoDelays();
    if (m_decoders.size() != delayMap.size()) {
        markRunFailed();
        return;
    }
    AudioSync engine;
    for (ZVideoDecoderPipelineInterface* d : m_decoders)
        engine.pipelines.push_back(d);
    QList<int> delays = delayMap.values();
    const bool ok = m_audioSearch(engine, int(m_document.getPosition()), delays);
    emit progress(1);
    emit dtComputed(QVariant(toVariantList(delays)), ok);
}

void PanoVideo::visualSync()
{
    const QStringList names = m_document.getVideoFiles();
    if (names.isEmpty()) {
        markRunFailed();
        return;
    }
    if (!openDecoders()) {
        markRunFailed();
        return;
    }
    VisualMotion::DecoderMap map;
    for (int i = 0; i < m_openedFiles.size() && i < m_decoders.size(); ++i)
        map.insert(m_openedFiles[i], m_decoders[i]);
    const int quality = globalPanoVideoDatas ? globalPanoVideoDatas->motionEstimationQuality : 1;
    VisualMotion motion(this, map, quality);
    VisualSync sync(&motion);
    // The engine's progress leaves from this thread; the job's own connections carry it on.
    connect(&sync, SIGNAL(startProgress(int)), this, SIGNAL(startProgress(int)), Qt::DirectConnection);
    connect(&sync, SIGNAL(endProgress()), this, SIGNAL(endProgress()), Qt::DirectConnection);
    connect(&sync, SIGNAL(progress(int)), this, SIGNAL(progress(int)), Qt::DirectConnection);
    connect(&sync, SIGNAL(progressMessage(QString)), this, SIGNAL(progressMessage(QString)), Qt::DirectConnection);
    QList<int> delays = m_document.getVideoDelays().values();
    const bool ok = m_visualSearch(sync, m_document.getPosition(), QStringList(names), delays, &m_abort);
    emit dtComputed(QVariant(toVariantList(delays)), ok);
}
