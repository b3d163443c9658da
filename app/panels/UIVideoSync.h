#pragma once
// The "Synchronization" page, as far as the main window drives it: the two computation buttons
// and their message line, the table of the videos' start offsets (in milliseconds and in frames)
// and the preview buttons.

#include "dialogs/ZuiWidgetSettings.h"

#include <QMap>
#include <QString>

class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;
class PanoVideoDef;

class UIVideoSync : public ZuiWidgetSettings
{
    Q_OBJECT
public:
    // The project may be null (defaults mode); it is not owned.
    UIVideoSync(PanoVideoDef* pData, QWidget* parent);

    bool accept() override { return true; }
    bool reject() override { return true; }
    void restore() override {}

    // The rate of the frame column; 0 counts as 1 frame per second. Rows are not rebuilt.
    void setFps(double fps) { m_fps = fps == 0.0 ? 1.0 : fps; }
    // Enables the preview group (the computation buttons follow setEnabled).
    void setControlsEnabled(bool enabled);
    // The information line; hidden when the text is empty.
    void setMessage(const QString& message);
    // Offsets in ms by video path, from -3600000 to 3600000: one table row per video, in path
    // order. A map equal to the page's copy leaves the table as it is.
    void setOffsets(const QMap<QString, int>& offsets);
    // The table's offsets, moved so that the earliest video starts at 0.
    QMap<QString, int> offsets();

public slots:
    // Enables the two computation buttons.
    void setEnabled(bool enabled);

signals:
    void needAudioSync();
    void needVisualSync();
    // True from the Play button, false from the Update button.
    void needPreview(bool play);
    void accepted();
    void rejected();

private:
    void onTimeValueChanged(int time);
    void onFrameValueChanged(int frame);
    int frameOf(int time) const;

    double m_fps = 1.0;
    QMap<QString, int> m_offsets;
    QMap<QSpinBox*, QSpinBox*> m_frameOfTime;
    QMap<QSpinBox*, QSpinBox*> m_timeOfFrame;
    QWidget* m_controls = nullptr;
    QGroupBox* m_preview = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_audio = nullptr;
    QPushButton* m_visual = nullptr;
    QTableWidget* m_table = nullptr;

    PanoVideoDef* m_project = nullptr;
};
