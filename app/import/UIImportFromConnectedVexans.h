#pragma once
// The "Import all Vexans" dialog: the clips of every connected camera card, found once at
// construction, shown in two trees (per camera and per shot), with the name and place each
// clip gets under the destination folder. Every row is checkable; a file's rows in the two
// trees (twins) share their check state.

#include "import/CameraMedia.h"
#include "ZMessageConnector.h"

#include <QDialog>
#include <QHash>
#include <QMap>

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

protected:
    void resizeEvent(QResizeEvent* event) override;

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
    void blockTreeSignals(bool block);

    Form m_form;
    QLabel* m_noCameraLabels[2] = {nullptr, nullptr};
    QAction* m_selectAll = nullptr;
    QAction* m_deselectAll = nullptr;
    CameraMediaList m_media;
    QMap<QTreeWidgetItem*, CameraMediaFile*> m_cameraItems;
    QMap<QTreeWidgetItem*, CameraMediaFile*> m_sequenceItems;
    QHash<CameraMediaFile*, QTreeWidgetItem*> m_cameraRows;
    QHash<CameraMediaFile*, QTreeWidgetItem*> m_sequenceRows;
};
