#include "panels/UIVideoSync.h"

#include "project/PanoVideoDef.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kOffsetLimit = 3600000;

} // namespace

UIVideoSync::UIVideoSync(PanoVideoDef* pData, QWidget* parent) : ZuiWidgetSettings(parent), m_project(pData)
{
    setObjectName(QStringLiteral("UIVideoSync"));
    setWindowTitle(tr("Synchronization"));

    auto* sync = new QGroupBox(tr("Synchronization"), this);
    sync->setObjectName(QStringLiteral("groupBox"));
    m_audio = new QPushButton(tr("Use audio to synchronize"), sync);
    m_audio->setObjectName(QStringLiteral("pushButtonAudioSync"));
    m_visual = new QPushButton(tr("Use motion to synchronize"), sync);
    m_visual->setObjectName(QStringLiteral("pushButtonVisualSync"));
    m_message = new QLabel(sync);
    m_message->setObjectName(QStringLiteral("labelMessage"));
    m_message->setWordWrap(true);
    m_message->hide();
    auto* syncLayout = new QGridLayout(sync);
    syncLayout->addWidget(m_audio, 0, 0);
    syncLayout->addWidget(m_visual, 0, 1);
    syncLayout->addWidget(m_message, 1, 0, 1, 2);

    m_table = new QTableWidget(0, 3, this);
    m_table->setObjectName(QStringLiteral("tableWidget"));
    m_table->setHorizontalHeaderLabels({tr("Video"), tr("Start time"), tr("Nearest frame")});
    m_table->setAlternatingRowColors(true);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setCornerButtonEnabled(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->hide();

    m_controls = new QWidget(this);
    m_controls->setObjectName(QStringLiteral("widgetControls"));
    m_preview = new QGroupBox(tr("Preview"), m_controls);
    m_preview->setObjectName(QStringLiteral("groupBoxPreview"));
    auto* play = new QPushButton(tr("Show a sample"), m_preview);
    play->setObjectName(QStringLiteral("pushButtonPlay"));
    auto* update = new QPushButton(tr("Update"), m_preview);
    update->setObjectName(QStringLiteral("pushButtonUpdate"));
    auto* previewLayout = new QGridLayout(m_preview);
    previewLayout->addWidget(play, 0, 0);
    previewLayout->addWidget(update, 0, 1);
    auto* controlsLayout = new QVBoxLayout(m_controls);
    controlsLayout->setContentsMargins(0, 0, 0, 0);
    controlsLayout->addWidget(m_preview);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sync);
    layout->addWidget(m_table);
    layout->addWidget(m_controls);
    layout->addStretch();

    connect(m_audio, &QPushButton::clicked, this, &UIVideoSync::needAudioSync);
    connect(m_visual, &QPushButton::clicked, this, &UIVideoSync::needVisualSync);
    connect(play, &QPushButton::clicked, this, [this] { emit needPreview(true); });
    connect(update, &QPushButton::clicked, this, [this] { emit needPreview(false); });
    init();
}

void UIVideoSync::setEnabled(bool enabled)
{
    m_audio->setEnabled(enabled);
    m_visual->setEnabled(enabled);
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

int UIVideoSync::frameOf(int time) const
{
    return int((double(time) + 1.0) * m_fps / 1000.0);
}

void UIVideoSync::setOffsets(const QMap<QString, int>& offsets)
{
    QMap<QString, int> bounded;
    for (auto it = offsets.cbegin(); it != offsets.cend(); ++it)
        bounded.insert(it.key(), qBound(-kOffsetLimit, it.value(), kOffsetLimit));
    if (bounded == m_offsets && m_table->rowCount() == bounded.size())
        return;
    m_offsets = bounded;
    m_frameOfTime.clear();
    m_timeOfFrame.clear();
    m_table->clearContents();
    m_table->setRowCount(m_offsets.size());
    int row = 0;
    for (auto it = m_offsets.cbegin(); it != m_offsets.cend(); ++it, ++row) {
        auto* name = new QTableWidgetItem(QFileInfo(it.key()).baseName());
        name->setFlags(Qt::ItemIsEnabled);
        m_table->setItem(row, 0, name);

        auto* time = new QSpinBox;
        time->setRange(-kOffsetLimit, kOffsetLimit);
        time->setValue(it.value());
        time->setSuffix(tr(" ms"));
        time->setAlignment(Qt::AlignCenter);
        auto* frame = new QSpinBox;
        frame->setRange(int(-3600.0 * m_fps), int(3600.0 * m_fps));
        frame->setValue(frameOf(it.value()));
        frame->setAlignment(Qt::AlignCenter);
        m_table->setCellWidget(row, 1, time);
        m_table->setCellWidget(row, 2, frame);
        m_frameOfTime.insert(time, frame);
        m_timeOfFrame.insert(frame, time);
        connect(time, qOverload<int>(&QSpinBox::valueChanged), this, &UIVideoSync::onTimeValueChanged);
        connect(frame, qOverload<int>(&QSpinBox::valueChanged), this, &UIVideoSync::onFrameValueChanged);
    }
    m_table->resizeColumnToContents(0);
    emit dirtyChanged();
}

QMap<QString, int> UIVideoSync::offsets()
{
    if (m_offsets.isEmpty())
        return m_offsets;
    int row = 0;
    for (auto it = m_offsets.begin(); it != m_offsets.end(); ++it, ++row)
        if (auto* time = qobject_cast<QSpinBox*>(m_table->cellWidget(row, 1)))
            it.value() = time->value();
    const int earliest = *std::min_element(m_offsets.cbegin(), m_offsets.cend());
    for (auto it = m_offsets.begin(); it != m_offsets.end(); ++it)
        it.value() -= earliest;
    return m_offsets;
}

void UIVideoSync::onTimeValueChanged(int time)
{
    if (QSpinBox* frame = m_frameOfTime.value(qobject_cast<QSpinBox*>(sender()))) {
        const QSignalBlocker blocker(frame);
        frame->setValue(frameOf(time));
    }
    emit dirtyChanged();
}

void UIVideoSync::onFrameValueChanged(int frame)
{
    if (QSpinBox* time = m_timeOfFrame.value(qobject_cast<QSpinBox*>(sender()))) {
        const QSignalBlocker blocker(time);
        time->setValue(int(double(frame * 1000) / m_fps));
    }
    emit dirtyChanged();
}
