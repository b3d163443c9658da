#include "panels/UIVideoSync.h"

#include "project/PanoVideoDef.h"

#include <QLabel>
#include <QVBoxLayout>

UIVideoSync::UIVideoSync(PanoVideoDef* pData, QWidget* parent) : ZuiWidgetSettings(parent), m_project(pData)
{
    setObjectName(QStringLiteral("UIVideoSync"));
    setWindowTitle(tr("Synchronization"));
    m_controls = new QWidget(this);
    m_controls->setObjectName(QStringLiteral("widgetControls"));
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("labelMessage"));
    m_message->hide();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_controls);
    layout->addWidget(m_message);
    layout->addStretch();
    init();
}

void UIVideoSync::setControlsEnabled(bool enabled)
{
    m_controls->setEnabled(enabled);
}

void UIVideoSync::setMessage(const QString& message)
{
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
}

void UIVideoSync::setOffsets(const QMap<QString, int>& offsets)
{
    m_offsets.clear();
    for (auto it = offsets.cbegin(); it != offsets.cend(); ++it)
        m_offsets.insert(it.key(), qBound(-3600000, it.value(), 3600000));
}
