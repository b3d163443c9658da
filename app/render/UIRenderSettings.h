#pragma once
// The "Render settings" page, as far as the main window drives it.

#include "dialogs/ZuiWidgetSettings.h"

class PanoVideoDef;

class UIRenderSettings : public ZuiWidgetSettings
{
    Q_OBJECT
public:
    // The project may be null (defaults mode); it is not owned.
    UIRenderSettings(PanoVideoDef* pData, QWidget* parent);

    bool accept() override { return true; }
    bool reject() override { return true; }
    void restore() override {}

public slots:
    void updateUI() {}
private:
    PanoVideoDef* m_project = nullptr;
};
