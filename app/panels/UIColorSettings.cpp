/*
 * Names and titles the page and stores its project pointer before calling init().
 */
#include "panels/UIColorSettings.h"

#include "project/PanoVideoDatas.h"


UIColorSettings::UIColorSettings(PanoVideoDatas* pData, QWidget* parent) : ZuiWidgetSettings(parent), m_project(pData)
{
    setObjectName(QStringLiteral("UIColorSettings"));
    setWindowTitle(tr("Color"));
    init();
}
