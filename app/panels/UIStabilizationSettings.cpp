#include "panels/UIStabilizationSettings.h"

#include "project/PanoVideoDef.h"


UIStabilizationSettings::UIStabilizationSettings(PanoVideoDef* pData, QWidget* parent) : ZuiWidgetSettings(parent), m_project(pData)
{
    setObjectName(QStringLiteral("UIStabilizationSettings"));
    setWindowTitle(tr("Stabilization"));
    init();
}
