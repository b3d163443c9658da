#pragma once
// The "Stabilization" page, as far as the main window drives it.

#include "dialogs/ZuiWidgetSettings.h"

class PanoVideoDef;

class UIStabilizationSettings : public ZuiWidgetSettings
{
    Q_OBJECT
public:
    // The project may be null (defaults mode); it is not owned.
    UIStabilizationSettings(PanoVideoDef* pData, QWidget* parent);

    bool accept() override { return true; }
    bool reject() override { return true; }
    void restore() override {}

public slots:
    void updateUI() {}

signals:
    void doComputeMotions();
    void doUpdateStabilizationSigma(float sigma);
private:
    PanoVideoDef* m_project = nullptr;
};
