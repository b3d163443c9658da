#pragma once
// The "Synchronization" page: the start offset of every input video in milliseconds and in
// frames, the search range of the automatic synchronisation, and the buttons that ask the main
// window to synchronise by sound or by motion or to show preview frames. Its offsets reach the
// project as one undoable command.

#include "dialogs/ZuiWidgetSettings.h"

#include <QMap>
#include <QString>

class PanoVideoDef;
class QCheckBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;
class ZVideoSyncDatas;

class UIVideoSync : public ZuiWidgetSettings
{
    Q_OBJECT
public:
    // The project may be null (then the table stays empty and accept commits no offsets); not
    // owned.
    UIVideoSync(PanoVideoDef* pData, QWidget* parent);

    bool accept() override;
    bool reject() override;
    void restore() override;
    bool isDirty() const override;

    // Offsets in ms by video path. A map equal to the page's copy leaves the table, and what
    // was typed in it, alone; any other map rebuilds the rows.
    void setOffsets(const QMap<QString, int>& offsets);
    // The table's offsets, shifted so that the smallest is 0; they become the page's copy.
    QMap<QString, int> offsets() const;
    // An empty text hides the message line.
    void setMessage(const QString& message);
    // The frame rate of the conversions (0 counts as 1); the rows are not rebuilt.
    void setFps(double fps);
    // Enables the preview group.
    void setControlsEnabled(bool enabled);

    QGroupBox* groupBox = nullptr;
    QLabel* label_2 = nullptr;
    QDoubleSpinBox* doubleSpinBoxMaximumDelay = nullptr;
    QPushButton* pushButtonAudioSync = nullptr;
    QPushButton* pushButtonVisualSync = nullptr;
    QLabel* label = nullptr;
    QTableWidget* tableWidget = nullptr;
    QGroupBox* groupBoxPreview = nullptr;
    QPushButton* pushButtonPlay = nullptr;
    QPushButton* pushButtonUpdate = nullptr;
    QCheckBox* checkBoxUpdate = nullptr;

signals:
    void needAudioSync();
    void needVisualSync();
    // loop: true from "Show a sample", false from "Update" and from edits.
    void needPreview(bool loop);
    void accepted();
    void rejected();

public slots:
    // Enables the two synchronisation buttons only.
    void setEnabled(bool state);
    // The search range box shows the whole window: twice the stored half-width.
    void updateUI(ZVideoSyncDatas* pData);
    void updateDatas(ZVideoSyncDatas* pData);

private slots:
    void on_pushButtonAudioSync_clicked();
    void on_pushButtonVisualSync_clicked();
    void on_pushButtonPlay_clicked();
    void on_pushButtonUpdate_clicked();
    void on_checkBoxUpdate_stateChanged(int arg1);
    void onTimeValueChanged(int value);
    void onFrameValueChanged(int value);

private:
    void buildForm();
    void addRow(int row, const QString& path, int offset);
    int frameOf(int time) const;
    int timeOf(int frame) const;

    PanoVideoDef* m_project = nullptr;
    mutable QMap<QString, int> m_offsets;
    QMap<QSpinBox*, QSpinBox*> m_timeToFrame;
    QMap<QSpinBox*, QSpinBox*> m_frameToTime;
    double m_fps = 1.0;
};
