#include "panels/UIStereoSettings.h"

#include "project/PanoVideoDatas.h"


UIStereoSettings::UIStereoSettings(PanoVideoDatas* pData, QWidget* parent) : ZuiWidgetSettings(parent), m_project(pData)
{
    setObjectName(QStringLiteral("UIStereoSettings"));
    setWindowTitle(tr("Stereo"));
    init();
}
