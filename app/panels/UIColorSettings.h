#pragma once
// The "Color" page, as far as the main window drives it.

#include "dialogs/ZuiWidgetSettings.h"

#include <QVariant>

class PanoVideoDatas;

class UIColorSettings : public ZuiWidgetSettings
{
    Q_OBJECT
public:
    // The project may be null (defaults mode); it is not owned.
    UIColorSettings(PanoVideoDatas* pData, QWidget* parent);

    bool accept() override { return true; }
    bool reject() override { return true; }
    void restore() override {}

    // Frame and time ranges of the page's controls.
    void setFrameRange(double fps) { m_fps = fps; }

public slots:
    void setColor(QVariant color) { m_color = color; }
    void updateUI() {}

signals:
    // False: one colour state at the current position; true: automatic transitions.
    void doComputeColors(bool overTime);
    void exposureScalerChanged(float scaler);

private:
    double m_fps = 0.0;
    QVariant m_color;

    PanoVideoDatas* m_project = nullptr;
};
