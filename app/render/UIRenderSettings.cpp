#include "render/UIRenderSettings.h"

#include "project/PanoVideoDef.h"


UIRenderSettings::UIRenderSettings(PanoVideoDef* pData, QWidget* parent) : ZuiWidgetSettings(parent), m_project(pData)
{
    setObjectName(QStringLiteral("UIRenderSettings"));
    setWindowTitle(tr("Render settings"));
    init();
}
