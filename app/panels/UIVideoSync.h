#pragma once
// The "Synchronization" page, as far as the main window drives it.

#include "dialogs/ZuiWidgetSettings.h"

#include <QMap>
#include <QString>

class QLabel;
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

    void setFps(double fps) { m_fps = fps; }
    // Enables the synchronisation controls (the rest of the page follows setEnabled).
    void setControlsEnabled(bool enabled);
    // The information line; hidden when the text is empty.
    void setMessage(const QString& message);
    // Offsets in ms by video path, from -3600000 to 3600000.
    void setOffsets(const QMap<QString, int>& offsets);
    QMap<QString, int> offsets() const { return m_offsets; }

signals:
    void needAudioSync();
    void needVisualSync();
    // True from the Play button, false from the Update button.
    void needPreview(bool play);
    void accepted();
    void rejected();

private:
    double m_fps = 0.0;
    QMap<QString, int> m_offsets;
    QWidget* m_controls = nullptr;
    QLabel* m_message = nullptr;

    PanoVideoDef* m_project = nullptr;
};
