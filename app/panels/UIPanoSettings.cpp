/*
 * Fills one blend panel from a PanoDatas record chosen once in the constructor and carries the
 * edits back on accept. m_datas points either into the project's panorama or at the shared
 * defaults, so loading and cancelling run the same code in both modes. Restoring changes the panel
 * alone, and nothing is stored until accept runs.
 */
#include "panels/UIPanoSettings.h"

#include "history/UIHistoryCommands.h"
#include "panels/UIBlendSettings.h"
#include "project/PanoVideoDef.h"

#include "StitchingKernel.h"
#include "VideoKernel.h"

#include <QSpacerItem>
#include <QVBoxLayout>

UIPanoSettings::UIPanoSettings(PanoVideoDef* pData, QWidget* parent) : ZuiWidgetSettings(parent), m_project(pData)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("UIPanoSettings"));
    setWindowTitle(tr("Blend"));
    resize(277, 117);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    auto* widget = new QWidget(this);
    widget->setObjectName(QStringLiteral("widget"));
    auto* inner = new QVBoxLayout(widget);
    groupBoxBlendSetting = new UIBlendSettings(widget);
    groupBoxBlendSetting->setObjectName(QStringLiteral("groupBoxBlendSetting"));
    inner->addWidget(groupBoxBlendSetting);
    inner->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(widget);
    QMetaObject::connectSlotsByName(this);

    if (m_project) {
        m_pano = &m_project->panoDef;
        m_datas = m_pano;
    } else {
        // The address of the shared record is kept, so getValues in accept writes straight into
        // it.
        m_datas = &defaultPanoDatas();
    }
    groupBoxBlendSetting->setValues(*m_datas);
    init();
}

void UIPanoSettings::updateUI()
{
    if (m_pano)
        groupBoxBlendSetting->setValues(*m_pano);
}

bool UIPanoSettings::accept()
{
    if (m_project) {
        // Equal values make no undo command, though panoDefUpdated is still emitted below.
        if (groupBoxBlendSetting->differs(*m_datas)) {
            RenderPresetDatas values;
            groupBoxBlendSetting->getValues(values);
            new UIHistoryCommands::UndoSetBlendingDatas(m_project, values);
        }
    } else {
        groupBoxBlendSetting->getValues(*m_datas);
    }
    emit panoDefUpdated();
    return true;
}

bool UIPanoSettings::reject()
{
    groupBoxBlendSetting->setValues(*m_datas);
    return true;
}

void UIPanoSettings::restore()
{
    if (m_project) {
        groupBoxBlendSetting->setValues(defaultPanoDatas());
    } else {
        // defaultPanoDatas() is the record being edited in this mode, so the reset values have to
        // come from a freshly built one.
        PanoDatas defaults;
        applyVideoPanoDefaults(defaults);
        groupBoxBlendSetting->setValues(defaults);
    }
}
