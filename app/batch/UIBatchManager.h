#pragma once
// The "Batch renderer" panel: the render queue and its runner. Renders the panel queues on its own
// behalf run on copies of the project saved into the queue folder (<data location>/User/Batch/,
// items 000.vvpj to 999.vvpj), so the open document is never touched by a render, and items left
// waiting when the program stopped are offered again at the next start.

#include "dialogs/ZuiWidgetSettings.h"
#include "jobs/PanoVideo.h"
#include "ZMessageConnector.h"

#include <QHash>
#include <QList>
#include <QString>

class Batch;
class BatchManager;
class PanoVideoDef;
class QListWidget;

class UIBatchManager : public ZuiWidgetSettings, public ZMessageProvider
{
    Q_OBJECT
    Q_INTERFACES(ZMessageProvider)
public:
    explicit UIBatchManager(QWidget* parent);
    ~UIBatchManager() override;

    QDialogButtonBox::StandardButtons standardButtons() const override { return QDialogButtonBox::NoButton; }
    bool accept() override { return true; }
    bool reject() override { return true; }
    void restore() override {}

    // Queues a render of a saved copy of the open project and starts the queue when idle.
    void addRenderJob(const PanoVideoDef& project);
    // Queues a render of a copy of a saved project file (only when it loads as stored); the
    // queue is not started.
    void addProjectFile(const QString& projectPath);
    // Asks about items left in the queue folder; true when they were queued again.
    bool resumeUnfinished();
    BatchManager* batchManager() const { return m_batchManager; }

    // The first free item path of the queue folder (created on the way).
    static QString newItemPath();
    static QString queueFolder();

public slots:
    void on_addToBatchManager(QString project, QList<PanoVideo::ActionType> actions,
                              QString displayName = QString(), bool autoStart = true);
    void onBatchPending();
    void onBatchStarted();
    void onBatchCompleted();
    void onBatchAborted();

signals:
    void play();
    void pause();
    // A job ended and none is waiting any more.
    void listCompleted();

private:
    // The row of the sending job, -1 when the sender is not a queued job.
    int senderRow() const;
    void finishRow(int row, const QString& icon);

    QListWidget* m_list = nullptr;
    BatchManager* m_batchManager = nullptr;
    QHash<Batch*, int> m_rows;
};
