#include "panels/UIStitchAsSettings.h"

#include "project/PanoVideoDatas.h"


UIStitchAsSettings::UIStitchAsSettings(PanoVideoDatas* pData, QWidget* parent) : ZuiWidgetSettings(parent), m_project(pData)
{
    setObjectName(QStringLiteral("UIStitchAsSettings"));
    setWindowTitle(tr("Stitch"));
    init();
}

CameraPreset UIStitchAsSettings::preset(int index) const
{
    return index >= 0 && index < m_presets.size() ? m_presets[index] : CameraPreset();
}
