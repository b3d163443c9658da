#pragma once
// The queue of unattended jobs. A Batch is one saved project file ("*.vvpj" video project or
// "*.pano" still panorama) with the action codes to run on it; the BatchManager owns the
// waiting batches and one job thread, starts the next batch whenever the job thread ends, relays
// the job's progress to the running batch, and pauses, resumes and aborts it. The manager and the
// batches live on the main thread.

#include "ZMessageConnector.h"
#include "jobs/PanoVideo.h"

#include <QList>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

class Batch : public QObject
{
    Q_OBJECT

public:
    Batch(const QString& projectPath, const QList<PanoVideo::ActionType>& actions);

    // Actions to run, an existing project file, and the suffix (any case) "vvpj" or "pano".
    bool isValid() const;
    // Deletes the project file when the batch owns it, and gives up its claim on it.
    void removeTempFolder();
    // Marks the project file (a queue copy this process renders) as taken for as long as the
    // batch lives, so that another process of the user leaves it alone; false when another
    // process holds it already.
    bool claimProjectFile();
    // True when a living process other than this one has claimed the queue copy at path.
    static bool isClaimedElsewhere(const QString& path);

    QString projectPath() const { return m_projectPath; }
    const QList<PanoVideo::ActionType>& actions() const { return m_actions; }
    // The last text of the job's log (written from the job's thread).
    QString lastLog() const;
    // The user's project the job stands for: sourceProject for a queue copy, else the project
    // file itself; an empty text for a copy of a project that was never saved.
    QString userProject() const;
    // Keeps an error the job reported while it ran (from any thread) and returns it as the queue
    // tells it: naming the user's project.
    QString recordError(const QString& text);
    // The errors kept, in the order they came.
    QStringList errors() const;

    // Adding the batch starts the queue when the job is idle.
    bool startWhenAdded = true;
    // The project file is the batch's own copy, deleted when the batch ends or is aborted.
    bool ownsProjectFile = false;
    // For a queue copy: the user's project it was made of (empty when that was never saved).
    QString sourceProject;

public slots:
    void log(QString text);

signals:
    void batchPending();
    void batchAddStep(int weight);
    void batchStarted();
    void batchPaused();
    void batchResumed();
    void batchAborted();
    // The job's run failed; emitted just before batchCompleted.
    void batchFailed();
    void batchCompleted();
    void batchStepStarted(int steps);
    void batchStepCompleted();
    void batchStepProgress(int steps);
    void batchStepProgressMessage(QString message);
    void batchNeedAbort();

private:
    QString m_projectPath;
    QList<PanoVideo::ActionType> m_actions;
    std::unique_ptr<QLockFile> m_claim;
    mutable std::mutex m_logLock;
    QString m_lastLog;
    QStringList m_errors;
};

class BatchManager : public QObject, public ZMessageProvider
{
    Q_OBJECT

public:
    explicit BatchManager(QObject* parent = nullptr);
    // Deletes the job (which aborts and waits), then every batch; project files stay.
    ~BatchManager() override;

    PanoVideo* job() const { return m_job; }
    Batch* currentBatch() const { return m_current; }
    const QList<Batch*>& pendingBatches() const { return m_pending; }

public slots:
    // An invalid batch is refused and stays the caller's; otherwise the manager owns it.
    void addBatch(Batch* batch);
    void reorderPendingBatches(QList<Batch*> batches);
    // Deletes a pending batch without a signal; its project file stays.
    void removePendingBatch(Batch* batch);
    void start();
    void pause();
    void abortCurrentBatch();
    // Completes the batch that ran and starts the next one; nothing while the job runs.
    void launchBatch();
    // Aborts the batch that sent batchNeedAbort.
    void abortBatch();
    // The end of the program: the running batch's job is terminated (a render ends as a failed
    // one) and completes as failed; no batch starts after it, the pending ones stay queued.
    void terminate();

signals:
    void updateRenderingDevice(QString device);
    void renderingFinished();
    void jobFinished();

private:
    bool jobRunning();
    void connectProgress(Batch* batch, bool connect);

    PanoVideo* m_job = nullptr;
    Batch* m_current = nullptr;
    // The batch whose job runs, read by the job's error handler on the job's thread.
    std::atomic<Batch*> m_running{nullptr};
    QList<Batch*> m_pending;
    bool m_terminated = false;
};
