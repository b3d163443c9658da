#pragma once
// The "Batch renderer" panel: the render queue with one row per job, the buttons that fill,
// start, pause and stop it, the log of the selected finished job and the rendering device.
//
// Every render the panel queues on its own behalf runs on a project file saved into the queue
// folder (<data location>/User/Batch/000.vvpj ... 999.vvpj), so the open document is never
// touched by a render; the runner deletes the file when its job completes or is aborted, and
// files of jobs that never ended are offered again at the next start (resumeUnfinished).
// Everything here runs on the GUI thread; the job signals that carry a job's end are connected
// directly, so its log is read while the job still exists.

#include "dialogs/ZuiWidgetSettings.h"
#include "jobs/BatchManager.h"

#include "ZMessageConnector.h"

#include <QDataStream>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QStringList>

class BatchListWidget;
class PanoVideoDef;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QFrame;
class QLabel;
class QListWidgetItem;
class QPlainTextEdit;
class QResizeEvent;
class QToolButton;
class ZuiProgressBar;

class UIBatchManager : public ZuiWidgetSettings, public ZMessageProvider
{
    Q_OBJECT

public:
    // The user-role data of a row while its job is queued (state 0) or active (1, running or
    // paused); the job is not owned.
    struct InfoAddress
    {
        qint32 state = 0;
        Batch* batch = nullptr;
    };
    // The user-role data of a finished row (state 2, completed, failed or aborted) with the
    // job's last report.
    struct InfoLog
    {
        qint32 state = 2;
        QString log;
    };

    explicit UIBatchManager(QWidget* parent = nullptr);
    // Destroys the runner: a running job ends, the files of unfinished jobs stay.
    ~UIBatchManager() override;

    QDialogButtonBox::StandardButtons standardButtons() const override;
    bool accept() override;
    bool reject() override;
    void restore() override;

    // Queues a render of a copy of the project saved into the queue folder; the open document
    // keeps its file name and modified flag. projectFile is the file the user keeps the project
    // in (empty when never saved): the copy names it, and so do the job's messages. Starts the
    // queue when it is idle.
    void addRenderJob(const PanoVideoDef& project, const QString& projectFile = QString());
    // Queues a render of a copy of a saved project without starting the queue. False when
    // nothing was queued (a full queue, a file that does not load as stored, a copy that cannot
    // be written), with the reason in reason when given (the "-batch" start reports it);
    // without reason the refusal is reported as an error naming the file and the reason.
    bool addProjectFile(const QString& path, QString* reason = nullptr);
    // Offers the left-over items of the queue folder; true when they were queued again.
    bool resumeUnfinished();
    BatchManager* batchManager() const { return m_manager; }

    // The queue folder, ending with "/".
    static QString queueFolder();
    // Creates the queue folder and returns the lowest free item name 000.vvpj ... 999.vvpj; an
    // empty text when all 1000 exist (nothing may be overwritten).
    static QString newItemPath();

    // Form.
    QToolButton* toolButtonAddProjects = nullptr;
    QToolButton* toolButtonRemoveProjects = nullptr;
    QFrame* line = nullptr;
    QToolButton* toolButtonStart = nullptr;
    QToolButton* toolButtonPause = nullptr;
    QToolButton* toolButtonStop = nullptr;
    ZuiProgressBar* progressBar = nullptr;
    BatchListWidget* listWidgetBatches = nullptr;
    QPlainTextEdit* textBrowser = nullptr;
    QLabel* labelRenderer = nullptr;

public slots:
    void on_addToBatchManager(QString project, QList<PanoVideo::ActionType> actions,
                              QString displayName = QString(), bool autoStart = true);
    void on_toolButtonAddProjects_clicked();
    void on_toolButtonStart_clicked();
    void on_toolButtonPause_clicked();
    void on_toolButtonStop_clicked();
    void on_listWidgetBatches_itemDoubleClicked(QListWidgetItem* item);
    void on_listWidgetBatches_itemSelectionChanged();
    void onUpdateRowMapper();
    void setRenderingDevice(QString device);
    void onBatchPending();
    void onBatchStarted();
    void onBatchFailed();
    void onBatchCompleted();
    void onBatchAborted();
    void onRenderingFinished();

signals:
    // A job ended and no job waits any more.
    void listCompleted();
    // A job started or resumed.
    void play();
    // The running job was paused.
    void pause();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QListWidgetItem* itemOf(QObject* sender) const;
    void finishItem(QListWidgetItem* item, const char* icon, const QString& log);
    void playCompletionSound();

    BatchManager* m_manager = nullptr;
    QMap<Batch*, int> m_rows;
    // Jobs whose run failed: they end with the warning icon and no sound.
    QSet<Batch*> m_failed;
    // The running job's render finished; its sound is played when the job completes unfailed.
    bool m_soundDue = false;
};

Q_DECLARE_METATYPE(UIBatchManager::InfoAddress)
Q_DECLARE_METATYPE(UIBatchManager::InfoLog)

// The row data crosses the list's internal drag and drop as a data stream: the state, then the
// job's address (64-bit) or the log text.
QDataStream& operator<<(QDataStream& out, const UIBatchManager::InfoAddress& info);
QDataStream& operator>>(QDataStream& in, UIBatchManager::InfoAddress& info);
QDataStream& operator<<(QDataStream& out, const UIBatchManager::InfoLog& info);
QDataStream& operator>>(QDataStream& in, UIBatchManager::InfoLog& info);
