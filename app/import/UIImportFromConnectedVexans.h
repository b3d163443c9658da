#pragma once
// The "Import all Vexans" dialog: the clips of every connected camera card, found once at
// construction, shown in two trees (per camera and per shot), with the name and place each
// clip gets under the destination folder. Every row is checkable; a file's rows in the two
// trees (twins) share their check state.
//
// Import turns the checked rows of the shown tree into jobs that all run at once, each on its
// own thread: a copy per clip and, with merging on, one chapter merge per run of successive
// checked chapters. Each job's rows (and their twins) show its progress; a job is destroyed
// only once its thread has ended. A row that was not imported (its destination refused, its job
// failed) says so and why in its "Progress" column, and when the import has ended a box names
// every such clip with the reason; the log has the same errors.

#include "import/CameraMedia.h"
#include "ZMessageConnector.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QMap>

#include <functional>

class FileTransfer;
class QAction;
class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

class UIImportFromConnectedVexans : public QDialog, public ZMessageProvider
{
    Q_OBJECT
public:
    struct Form
    {
        QGroupBox* groupBoxVideos = nullptr;
        QLabel* labelOrganizeAs = nullptr;
        QButtonGroup* buttonGroupDisplay = nullptr;
        QRadioButton* radioButtonCamera = nullptr;
        QRadioButton* radioButtonSequence = nullptr;
        QTreeWidget* treeVideosCameras = nullptr;
        QTreeWidget* treeVideosSequences = nullptr;
        QGroupBox* groupBoxDestination = nullptr;
        QLabel* labelDestination = nullptr;
        QLineEdit* lineEditDestinationFolder = nullptr;
        QPushButton* pushButtonChooseFolder = nullptr;
        QCheckBox* checkBoxMergeChapters = nullptr;
        QCheckBox* checkBoxSubDirectories = nullptr;
        QPushButton* pushButtonCancel = nullptr;
        QPushButton* pushButtonImport = nullptr;
    };

    explicit UIImportFromConnectedVexans(QWidget* parent = nullptr);
    ~UIImportFromConnectedVexans() override;

    const Form& form() const { return m_form; }
    QLabel* noCameraLabel(int tree) const { return m_noCameraLabels[tree ? 1 : 0]; }
    QAction* selectAllAction() const { return m_selectAll; }
    QAction* deselectAllAction() const { return m_deselectAll; }
    const CameraMediaList& media() const { return m_media; }
    const QMap<QTreeWidgetItem*, CameraMediaFile*>& cameraItems() const { return m_cameraItems; }
    const QMap<QTreeWidgetItem*, CameraMediaFile*>& sequenceItems() const { return m_sequenceItems; }

    // The row of the other tree that stands for the same file; null for other rows.
    QTreeWidgetItem* twinOf(QTreeWidgetItem* row) const;
    // The names of a row.
    QString itemSequencePrefix(QTreeWidgetItem* row) const;
    QString itemCameraPrefix(QTreeWidgetItem* row) const;
    QString itemPartLabel(QTreeWidgetItem* row) const;
    QString itemRecordingLabel(QTreeWidgetItem* row) const;
    QString itemFileName(QTreeWidgetItem* row) const;
    QString itemMergeLabel(QTreeWidgetItem* row) const;
    QString itemSubdirectory(QTreeWidgetItem* row) const;
    // Relative to the destination folder.
    QString itemDestination(QTreeWidgetItem* row) const;

    // The running jobs, in the order they were started.
    const QList<FileTransfer*>& transfers() const { return m_transfers; }
    // Called with every job right before its thread starts (tests watch the jobs through it).
    using JobStartHook = std::function<void(FileTransfer* job)>;
    static void setJobStartHook(JobStartHook hook);

public slots:
    void setVisible(bool visible) override;
    void on_pushButtonChooseFolder_clicked();
    void on_radioButtonCamera_released();
    void on_radioButtonSequence_released();
    void onUpdateNames(QTreeWidgetItem* row, int column);
    void onUpdateChecks(QTreeWidgetItem* row, int column);
    void onSelectAll();
    void updateUI();
    void buildUI();
    void on_pushButtonImport_clicked();
    // Stops every job, waits for their threads and destroys them.
    void on_pushButtonCancel_clicked();
    // The end of the job that sent it.
    void onCopyFinished();

protected:
    void resizeEvent(QResizeEvent* event) override;
    // A tree's new size refits its columns.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildForm();
    void fillTree(QTreeWidget* tree, QMap<QTreeWidgetItem*, CameraMediaFile*>& map,
                  QHash<CameraMediaFile*, QTreeWidgetItem*>& rows, const CameraMediaGroups& groups,
                  const QString& prefix, bool bySequence, bool editable);
    void fillItemColumns(QTreeWidgetItem* row);
    void fillFileColumns(QTreeWidgetItem* row, qulonglong& duration, qulonglong& size);
    CameraMediaFile* fileOf(QTreeWidgetItem* row) const;
    void setCheckStateDown(QTreeWidgetItem* row, Qt::CheckState state);
    void refreshCheckStates();
    void resizeLabels();
    // Widens the tree's columns to show every text whole.
    void fitColumns(QTreeWidget* tree);
    void blockTreeSignals(bool block);

    // The checked rows of the shown tree: single copies and runs of chapters to merge.
    void collectSelection(QList<QTreeWidgetItem*>& copies, QList<QList<QTreeWidgetItem*>>& merges) const;
    void buildCopyJob(QTreeWidgetItem* row);
    void buildMergeJob(const QList<QTreeWidgetItem*>& rows);
    // An absent file in an existing (or created) writable folder; the reason otherwise goes to
    // the connector.
    bool checkDestination(const QString& path, QString* reason = nullptr);
    QString absoluteDestination(QTreeWidgetItem* row) const;
    void attachProgress(FileTransfer* job, const QList<QTreeWidgetItem*>& rows);
    void startJob(FileTransfer* job);
    void endJob(FileTransfer* job);
    // The rows (and their twins) of clips that were not imported, with the reason; the clips go
    // into the list the end of the import tells.
    void markNotImported(const QList<QTreeWidgetItem*>& rows, const QString& reason);
    // The box naming every clip of the import that was not imported; nothing when all were.
    void tellNotImported();

    Form m_form;
    QLabel* m_noCameraLabels[2] = {nullptr, nullptr};
    QAction* m_selectAll = nullptr;
    QAction* m_deselectAll = nullptr;
    CameraMediaList m_media;
    QMap<QTreeWidgetItem*, CameraMediaFile*> m_cameraItems;
    QMap<QTreeWidgetItem*, CameraMediaFile*> m_sequenceItems;
    QHash<CameraMediaFile*, QTreeWidgetItem*> m_cameraRows;
    QHash<CameraMediaFile*, QTreeWidgetItem*> m_sequenceRows;
    QList<FileTransfer*> m_transfers;
    // The rows of each running job and the errors it has reported.
    QHash<FileTransfer*, QList<QTreeWidgetItem*>> m_jobRows;
    QHash<FileTransfer*, QStringList> m_jobErrors;
    // "<clip> - <reason>" for every clip of the running import that was not imported.
    QStringList m_notImported;
};
