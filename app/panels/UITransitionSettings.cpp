/*
 * Offers one choice per QEasingCurve type number and, through editTransition, shows the type of
 * one project transition without writing to the project.
 */
#include "panels/UITransitionSettings.h"

#include "project/PanoVideoDef.h"

#include <QComboBox>
#include <QEasingCurve>
#include <QVBoxLayout>

UITransitionSettings::UITransitionSettings(PanoVideoDef* pData, QWidget* parent) : ZuiWidgetSettings(parent), m_project(pData)
{
    setObjectName(QStringLiteral("UITransitionSettings"));
    setWindowTitle(tr("Transition"));
    m_interpolation = new QComboBox(this);
    m_interpolation->setObjectName(QStringLiteral("comboBoxInterpolation"));
    for (int t = 0; t <= QEasingCurve::OutInBounce; ++t)
        m_interpolation->addItem(QString::number(t));
    // Adding the first item selects it, so the choice is cleared to start blank.
    m_interpolation->setCurrentIndex(-1);
    m_interpolation->setEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_interpolation);
    layout->addStretch();
    init();
}

void UITransitionSettings::editTransition(int type, int index)
{
    m_type = type;
    m_index = type < 0 ? -1 : index;
    const PanoVideoDef::Transition* transition = nullptr;
    if (m_project && type >= 0 && index >= 0 && index < m_project->getTransitionCount(type))
        transition = &m_project->getTransition(type, index);
    // Item positions equal the type numbers, since the list was filled from 0. A type past the end
    // shows the last item; a missing transition leaves the box blank, yet enabled when type is 0
    // or more.
    m_interpolation->setCurrentIndex(transition ? qBound(-1, transition->type, m_interpolation->count() - 1) : -1);
    m_interpolation->setEnabled(type >= 0);
}
