#pragma once
// The "Stitch" page, as far as the main window drives it.

#include "dialogs/ZuiWidgetSettings.h"

#include "project/CameraPreset.h"

#include <QList>

class PanoVideoDatas;

class UIStitchAsSettings : public ZuiWidgetSettings
{
    Q_OBJECT
public:
    // The project may be null (defaults mode); it is not owned.
    UIStitchAsSettings(PanoVideoDatas* pData, QWidget* parent);

    bool accept() override { return true; }
    bool reject() override { return true; }
    void restore() override {}

    // The camera preset at that index of the page's list (a default preset when out of range).
    CameraPreset preset(int index) const;
    void setActionsEnabled(bool enabled) { m_actionsEnabled = enabled; }
    void setComputeEnabled(bool enabled) { m_computeEnabled = enabled; }

public slots:
    void updateUI() {}

signals:
    void stitchAs(int mode);
    void stitchAsPano(QString templatePath);
    void stitchAsUI();
    void doComputeRMS();

private:
    QList<CameraPreset> m_presets;
    bool m_actionsEnabled = true;
    bool m_computeEnabled = true;

    PanoVideoDatas* m_project = nullptr;
};
