#pragma once
// The "Blend" page: the blend panel over the blending record of the project's reference
// panorama (committed through the undo history) or, without a project, of the process-wide
// default panorama settings (written directly).

#include "dialogs/ZuiWidgetSettings.h"

class PanoDatas;
class PanoDef;
class PanoVideoDef;
class UIBlendSettings;

class UIPanoSettings : public ZuiWidgetSettings
{
    Q_OBJECT
public:
    // The project may be null (defaults mode); it is not owned.
    UIPanoSettings(PanoVideoDef* pData, QWidget* parent);

    bool accept() override;
    bool reject() override;
    void restore() override;

    UIBlendSettings* groupBoxBlendSetting = nullptr;

public slots:
    void updateUI();

signals:
    void panoDefUpdated();

private:
    PanoVideoDef* m_project = nullptr;
    PanoDef* m_pano = nullptr;
    PanoDatas* m_datas = nullptr;
};
