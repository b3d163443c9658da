#include "jobs/BatchManager.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

// ---- batch --------------------------------------------------------------------------------

Batch::Batch(const QString& projectPath, const QList<PanoVideo::ActionType>& actions)
    : m_projectPath(projectPath), m_actions(actions)
{
}

bool Batch::isValid() const
{
    if (m_actions.isEmpty())
        return false;
    const QFileInfo info(m_projectPath);
    if (!info.exists())
        return false;
    const QString suffix = info.suffix().toLower();
    return suffix == QLatin1String("vvpj") || suffix == QLatin1String("pano");
}

void Batch::removeTempFolder()
{
    if (ownsProjectFile)
        QFile::remove(m_projectPath);
    m_claim.reset();
}

namespace {

QString claimPath(const QString& projectPath)
{
    return projectPath + QStringLiteral(".lock");
}

} // namespace

bool Batch::claimProjectFile()
{
    if (m_claim)
        return true;
    auto claim = std::make_unique<QLockFile>(claimPath(m_projectPath));
    // A claim left by a process that has ended is taken over.
    claim->setStaleLockTime(0);
    if (!claim->tryLock(0))
        return false;
    m_claim = std::move(claim);
    return true;
}

bool Batch::isClaimedElsewhere(const QString& path)
{
    QLockFile probe(claimPath(path));
    probe.setStaleLockTime(0);
    if (probe.tryLock(0)) {
        probe.unlock();
        return false;
    }
    return probe.error() == QLockFile::LockFailedError;
}

QString Batch::lastLog() const
{
    std::lock_guard<std::mutex> guard(m_logLock);
    return m_lastLog;
}

void Batch::log(QString text)
{
    std::lock_guard<std::mutex> guard(m_logLock);
    m_lastLog = text;
}

QString Batch::userProject() const
{
    if (!ownsProjectFile)
        return m_projectPath;
    return sourceProject;
}

QString Batch::recordError(const QString& text)
{
    const QString project = userProject();
    const QString named = project.isEmpty() ? tr("The batch job of an unsaved project failed: %1").arg(text)
                                            : tr("The batch job of the project %1 failed: %2").arg(project, text);
    std::lock_guard<std::mutex> guard(m_logLock);
    m_errors.append(named);
    return named;
}

QStringList Batch::errors() const
{
    std::lock_guard<std::mutex> guard(m_logLock);
    return m_errors;
}

// ---- manager ------------------------------------------------------------------------------

BatchManager::BatchManager(QObject* parent) : QObject(parent), m_job(new PanoVideo(nullptr, nullptr))
{
    // An error of the running job is kept by its batch on the thread that reports it, before
    // anyone shows it: a modal box runs the queue on inside its own event loop, and the job ends
    // (and the next one starts) before the box is closed. It goes out naming the user's project,
    // on the manager's thread, ahead of the job's end.
    connect(
        m_job->messageConnector(), &ZMessageConnector::errorMessage, this,
        [this](const QString& text) {
            Batch* running = m_running.load();
            const QString named = running ? running->recordError(text) : text;
            if (QThread::currentThread() == thread())
                emit messageConnector()->errorMessage(named);
            else
                QMetaObject::invokeMethod(
                    this, [this, named] { emit messageConnector()->errorMessage(named); }, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    connect(m_job, &QThread::finished, this, &BatchManager::launchBatch);
    connect(m_job, &PanoVideo::updateRenderingDevice, this, &BatchManager::updateRenderingDevice);
    connect(m_job, &PanoVideo::renderingFinished, this, &BatchManager::renderingFinished);
    connect(m_job, &PanoVideo::jobFinished, this, &BatchManager::jobFinished);
}

BatchManager::~BatchManager()
{
    delete m_job;
    m_job = nullptr;
    qDeleteAll(m_pending);
    m_pending.clear();
    delete m_current;
    m_current = nullptr;
}

bool BatchManager::jobRunning()
{
    // A thread just started has not taken the run lock yet, and one whose run ended is no
    // longer running even before its finished() arrives here.
    return m_job->isRunning() || !m_job->isIdle();
}

void BatchManager::connectProgress(Batch* batch, bool on)
{
    if (on) {
        connect(m_job, &PanoVideo::startProgress, batch, &Batch::batchStepStarted);
        connect(m_job, &PanoVideo::progress, batch, &Batch::batchStepProgress);
        connect(m_job, &PanoVideo::progressMessage, batch, &Batch::batchStepProgressMessage);
        connect(m_job, &PanoVideo::endProgress, batch, &Batch::batchStepCompleted);
        connect(m_job, &PanoVideo::log, batch, &Batch::log, Qt::DirectConnection);
    } else {
        disconnect(m_job, &PanoVideo::startProgress, batch, &Batch::batchStepStarted);
        disconnect(m_job, &PanoVideo::progress, batch, &Batch::batchStepProgress);
        disconnect(m_job, &PanoVideo::progressMessage, batch, &Batch::batchStepProgressMessage);
        disconnect(m_job, &PanoVideo::endProgress, batch, &Batch::batchStepCompleted);
        disconnect(m_job, &PanoVideo::log, batch, &Batch::log);
    }
}

void BatchManager::addBatch(Batch* batch)
{
    if (!batch || !batch->isValid())
        return;
    emit batch->batchPending();
    emit batch->batchStepProgressMessage(tr("Waiting for computations"));
    connect(batch, &Batch::batchNeedAbort, this, &BatchManager::abortBatch);
    m_pending.append(batch);
    if (batch->startWhenAdded)
        launchBatch();
}

void BatchManager::reorderPendingBatches(QList<Batch*> batches)
{
    m_pending = batches;
}

void BatchManager::removePendingBatch(Batch* batch)
{
    if (!batch || !m_pending.contains(batch))
        return;
    m_pending.removeAll(batch);
    delete batch;
}

void BatchManager::launchBatch()
{
    if (jobRunning())
        return;
    if (m_current) {
        Batch* done = m_current;
        m_current = nullptr;
        m_running = nullptr;
        connectProgress(done, false);
        done->removeTempFolder();
        if (m_job->lastRunFailed())
            emit done->batchFailed();
        emit done->batchCompleted();
        delete done;
    }
    if (m_pending.isEmpty() || m_terminated)
        return;
    m_current = m_pending.takeFirst();
    emit m_current->batchStarted();
    for (const auto& step : PanoVideo::batchSteps(m_current->actions()))
        emit m_current->batchAddStep(step.first);
    connectProgress(m_current, true);
    m_running = m_current;
    m_job->prepareProjectFile(m_current->projectPath(), m_current->actions());
    emit m_current->batchStepProgressMessage(tr("Starting computations"));
    m_job->start();
}

void BatchManager::start()
{
    if (jobRunning()) {
        m_job->resume();
        if (m_current)
            emit m_current->batchResumed();
    } else {
        launchBatch();
    }
}

void BatchManager::pause()
{
    if (!jobRunning())
        return;
    m_job->pause();
    if (m_current)
        emit m_current->batchPaused();
}

void BatchManager::abortCurrentBatch()
{
    if (m_current)
        emit m_current->batchNeedAbort();
}

void BatchManager::abortBatch()
{
    auto* batch = qobject_cast<Batch*>(sender());
    if (!batch)
        return;
    if (batch == m_current) {
        m_job->abort();
        m_job->waitFinished();
        connectProgress(batch, false);
        m_current = nullptr;
        m_running = nullptr;
    } else {
        m_pending.removeAll(batch);
    }
    batch->removeTempFolder();
    emit batch->batchAborted();
    delete batch;
}

void BatchManager::terminate()
{
    m_terminated = true;
    m_job->terminate();
}
