#include "panels/UITransitionSettings.h"

#include "ZuiInitialize.h"
#include "project/PanoVideoDef.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

UITransitionSettings::UITransitionSettings(PanoVideoDef* pData, QWidget* parent)
    : ZuiWidgetSettings(parent), m_project(pData)
{
    zuiInitialize();
    setObjectName(QStringLiteral("UITransitionSettings"));
    setWindowTitle(tr("Transition"));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    auto* row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("horizontalLayout"));
    label = new QLabel(tr("Interpolation type:"), this);
    label->setObjectName(QStringLiteral("label"));
    row->addWidget(label);
    comboBoxType = new QComboBox(this);
    comboBoxType->setObjectName(QStringLiteral("comboBoxType"));
    comboBoxType->setIconSize(QSize(32, 32));
    row->addWidget(comboBoxType, 1);
    layout->addLayout(row);
    layout->addStretch();
    init();

    // The toolkit's easing-curve codes; the names are shown as written.
    const std::pair<const char*, int> curves[] = {
        {"Linear", 0},       {"Smooth in", 5},    {"Smooth out", 6},  {"Smooth", 7},
        {"Quick smooth", 23}, {"Elastic in", 29}, {"Elastic out", 30}, {"Elastic", 31},
        {"Bounce in", 37},   {"Bounce out", 38},  {"Bounce", 39},
    };
    for (const auto& curve : curves)
        comboBoxType->addItem(QIcon(QStringLiteral("UI:qeasingcurve_%1.png").arg(curve.second)),
                              QString::fromLatin1(curve.first), curve.second);
    comboBoxType->setEnabled(false);
    connect(comboBoxType, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &UITransitionSettings::on_comboBoxType_currentIndexChanged);
}

QDialogButtonBox::StandardButtons UITransitionSettings::standardButtons() const
{
    return QDialogButtonBox::RestoreDefaults;
}

void UITransitionSettings::editTransition(int type, int index)
{
    m_type = type;
    m_index = index;
    const bool valid = type != -1 && m_project && index >= 0 && index < m_project->getTransitionCount(type);
    if (valid) {
        m_storedItem = comboBoxType->findData(m_project->getTransition(type, index).type);
        comboBoxType->setCurrentIndex(m_storedItem);
    } else {
        // Nothing is edited: showing the first item commits nothing.
        m_type = -1;
        m_index = -1;
        m_storedItem = 0;
        comboBoxType->setCurrentIndex(0);
    }
    comboBoxType->setEnabled(valid);
}

void UITransitionSettings::on_comboBoxType_currentIndexChanged(int)
{
    accept();
}

bool UITransitionSettings::accept()
{
    if (m_type == -1 || !m_project)
        return true;
    const int current = comboBoxType->currentIndex();
    if (current == m_storedItem || current < 0)
        return true;
    if (m_index < 0 || m_index >= m_project->getTransitionCount(m_type))
        return true;
    m_storedItem = current;
    PanoVideoDef::Transition timing = m_project->getTransition(m_type, m_index);
    timing.type = comboBoxType->itemData(current).toInt();
    m_project->replaceTransition(m_type, m_index, timing);
    emit transitionsChanged();
    return true;
}

bool UITransitionSettings::reject()
{
    if (m_type != -1)
        comboBoxType->setCurrentIndex(m_storedItem);
    return true;
}

void UITransitionSettings::restore()
{
    comboBoxType->setCurrentIndex(0);
}
