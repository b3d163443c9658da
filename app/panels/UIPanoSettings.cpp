#include "panels/UIPanoSettings.h"

#include "project/PanoVideoDef.h"


UIPanoSettings::UIPanoSettings(PanoVideoDef* pData, QWidget* parent) : ZuiWidgetSettings(parent), m_project(pData)
{
    setObjectName(QStringLiteral("UIPanoSettings"));
    setWindowTitle(tr("Blend"));
    init();
}
