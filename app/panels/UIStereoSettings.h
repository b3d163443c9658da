#pragma once
// The "Stereo" page, as far as the main window drives it.

#include "dialogs/ZuiWidgetSettings.h"

class PanoVideoDatas;

class UIStereoSettings : public ZuiWidgetSettings
{
    Q_OBJECT
public:
    // The project may be null (defaults mode); it is not owned.
    UIStereoSettings(PanoVideoDatas* pData, QWidget* parent);

    bool accept() override { return true; }
    bool reject() override { return true; }
    void restore() override {}

public slots:
    void updateUI() {}

signals:
    void panoDefUpdated();
private:
    PanoVideoDatas* m_project = nullptr;
};
