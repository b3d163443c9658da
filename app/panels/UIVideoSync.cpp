/*
 * Keeps a table of start offsets in which each row has a millisecond box and a frame box that
 * follow each other. The two value slots find the partner box through a pair of maps and set it
 * with its signals blocked, so an edit never echoes back. The page's copy of the offsets decides
 * whether the table is rebuilt, and its order ties rows to paths. Reading the offsets shifts that
 * copy so that the earliest video starts at 0, and accepting hands the result to an undo command.
 * The search range and the update option go to global settings instead.
 */
#include "panels/UIVideoSync.h"

#include "history/UIHistoryCommands.h"
#include "project/PanoVideoDef.h"
#include "settings/ApplicationSettings.h"

#include "decode/ZVideoSyncDatas.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMaxOffset = 3600000; // one hour, in ms

} // namespace

UIVideoSync::UIVideoSync(PanoVideoDef* pData, QWidget* parent) : ZuiWidgetSettings(parent), m_project(pData)
{
    buildForm();
    {
        // buildForm has already connected the check box to its slot, so an unblocked setChecked
        // would write the loaded value straight back to the settings.
        const QSignalBlocker block(checkBoxUpdate);
        checkBoxUpdate->setChecked(globalApplicationSettings && globalApplicationSettings->syncUpdates);
    }
    // Null is not possible here, but the slot accepts it; the rows come afterwards and use the
    // initial rate of 1 frame per second.
    updateUI(&globalAudioSyncSettings);
    if (m_project)
        setOffsets(m_project->getVideoDelays());
    init();
}

void UIVideoSync::buildForm()
{
    setObjectName(QStringLiteral("UIVideoSync"));
    setWindowTitle(tr("Synchronization"));
    resize(350, 335);
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout"));
    outer->setContentsMargins(0, 0, 0, 0);
    auto* widget = new QWidget(this);
    widget->setObjectName(QStringLiteral("widget"));
    outer->addWidget(widget);
    auto* grid = new QGridLayout(widget);
    grid->setObjectName(QStringLiteral("gridLayout"));

    groupBox = new QGroupBox(tr("Synchronization"), widget);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    auto* sync = new QGridLayout(groupBox);
    sync->setObjectName(QStringLiteral("gridLayout_3"));
    label_2 = new QLabel(tr("Search range around current time:"), groupBox);
    label_2->setObjectName(QStringLiteral("label_2"));
    doubleSpinBoxMaximumDelay = new QDoubleSpinBox(groupBox);
    doubleSpinBoxMaximumDelay->setObjectName(QStringLiteral("doubleSpinBoxMaximumDelay"));
    doubleSpinBoxMaximumDelay->setAlignment(Qt::AlignCenter);
    // This is the whole window in seconds, so the stored half-width lies between 0 and 60000 ms
    // once it has been read back from the box.
    doubleSpinBoxMaximumDelay->setRange(0.0, 120.0);
    doubleSpinBoxMaximumDelay->setDecimals(2);
    doubleSpinBoxMaximumDelay->setSuffix(tr(" s"));
    doubleSpinBoxMaximumDelay->installEventFilter(this);
    pushButtonAudioSync = new QPushButton(tr("Use audio to synchronize"), groupBox);
    pushButtonAudioSync->setObjectName(QStringLiteral("pushButtonAudioSync"));
    pushButtonVisualSync = new QPushButton(tr("Use motion to synchronize"), groupBox);
    pushButtonVisualSync->setObjectName(QStringLiteral("pushButtonVisualSync"));
    label = new QLabel(tr("Message"), groupBox);
    label->setObjectName(QStringLiteral("label"));
    label->setWordWrap(true);
    sync->addWidget(label_2, 0, 0);
    sync->addWidget(doubleSpinBoxMaximumDelay, 0, 1);
    sync->addWidget(pushButtonAudioSync, 1, 0);
    sync->addWidget(pushButtonVisualSync, 1, 1);
    sync->addWidget(label, 2, 0, 1, 2);
    grid->addWidget(groupBox, 0, 0, 1, 2);

    tableWidget = new QTableWidget(widget);
    tableWidget->setObjectName(QStringLiteral("tableWidget"));
    tableWidget->setColumnCount(3);
    tableWidget->setHorizontalHeaderLabels({tr("Video"), tr("Start time"), tr("Nearest frame")});
    tableWidget->setAlternatingRowColors(true);
    tableWidget->setSelectionMode(QAbstractItemView::NoSelection);
    tableWidget->setCornerButtonEnabled(false);
    tableWidget->horizontalHeader()->setStretchLastSection(true);
    tableWidget->verticalHeader()->setVisible(false);
    grid->addWidget(tableWidget, 1, 0);
    grid->addItem(new QSpacerItem(0, 20, QSizePolicy::Minimum, QSizePolicy::Expanding), 1, 1);

    groupBoxPreview = new QGroupBox(tr("Preview"), widget);
    groupBoxPreview->setObjectName(QStringLiteral("groupBoxPreview"));
    auto* preview = new QGridLayout(groupBoxPreview);
    preview->setObjectName(QStringLiteral("gridLayout_2"));
    pushButtonPlay = new QPushButton(tr("Show a sample"), groupBoxPreview);
    pushButtonPlay->setObjectName(QStringLiteral("pushButtonPlay"));
    pushButtonUpdate = new QPushButton(tr("Update"), groupBoxPreview);
    pushButtonUpdate->setObjectName(QStringLiteral("pushButtonUpdate"));
    checkBoxUpdate = new QCheckBox(tr("Update on each changement"), groupBoxPreview);
    checkBoxUpdate->setObjectName(QStringLiteral("checkBoxUpdate"));
    auto* right = new QHBoxLayout;
    right->setObjectName(QStringLiteral("horizontalLayout"));
    right->addStretch(1);
    right->addWidget(checkBoxUpdate);
    preview->addWidget(pushButtonPlay, 0, 0);
    preview->addWidget(pushButtonUpdate, 0, 1);
    preview->addLayout(right, 1, 0, 1, 2);
    grid->addWidget(groupBoxPreview, 2, 0, 1, 2);

    // Connects the on_<object name>_<signal> slots. It has to run after the widgets exist under
    // this page with their object names set; renaming a widget or slot on one side only drops the
    // connection.
    QMetaObject::connectSlotsByName(this);
}

int UIVideoSync::frameOf(int time) const
{
    // The extra millisecond makes up for the fraction that timeOf cuts off. At 30 fps frame 1 is
    // stored as 33 ms; 33 * 30 / 1000 would give 0.99 and fall to frame 0, while 34 * 30 / 1000
    // gives 1.02 and stays at 1.
    return int(std::trunc((double(time) + 1.0) * m_fps / 1000.0));
}

int UIVideoSync::timeOf(int frame) const
{
    // The product is a 32-bit one, as the frame box's range keeps it.
    const qint32 ms = qint32(frame * 1000);
    // The fraction is dropped towards zero: at 30 fps frame 1 starts at 33.33 ms and gives 33.
    return int(std::trunc(double(ms) / m_fps));
}

void UIVideoSync::addRow(int row, const QString& path, int offset)
{
    // The name stops at the first dot of the file name, so "cam1.left.mp4" is shown as "cam1". Two
    // videos can therefore look alike here, while the map still tells them apart by full path.
    auto* name = new QTableWidgetItem(QFileInfo(path).baseName());
    name->setFlags(Qt::ItemIsEnabled);
    tableWidget->setItem(row, 0, name);

    auto* time = new QSpinBox;
    time->setRange(-kMaxOffset, kMaxOffset);
    time->setSingleStep(1);
    time->setValue(offset);
    time->setSuffix(tr(" ms"));
    time->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    time->installEventFilter(this);

    auto* frame = new QSpinBox;
    // The same hour either way as the time box, in frames: at 25 fps it runs from -90000 to 90000.
    // The limits are fixed when the row is built.
    frame->setRange(int(std::trunc(-3600.0 * m_fps)), int(std::trunc(3600.0 * m_fps)));
    frame->setSingleStep(1);
    frame->setValue(frameOf(offset));
    frame->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    frame->installEventFilter(this);

    // Connected only after both values are set, so that filling a row neither asks for a preview
    // nor reports a change.
    connect(time, QOverload<int>::of(&QSpinBox::valueChanged), this, &UIVideoSync::onTimeValueChanged);
    connect(frame, QOverload<int>::of(&QSpinBox::valueChanged), this, &UIVideoSync::onFrameValueChanged);
    // The table takes ownership of both boxes and deletes them when its contents are cleared; the
    // maps below only point at them.
    tableWidget->setCellWidget(row, 1, time);
    tableWidget->setCellWidget(row, 2, frame);
    m_timeToFrame.insert(time, frame);
    m_frameToTime.insert(frame, time);
}

void UIVideoSync::setOffsets(const QMap<QString, int>& offsets)
{
    if (offsets == m_offsets)
        return;
    m_offsets = offsets;
    // The maps go first because clearContents deletes the boxes they point to.
    m_timeToFrame.clear();
    m_frameToTime.clear();
    tableWidget->clearContents();
    tableWidget->setRowCount(offsets.size());
    int row = 0;
    // Rows follow the key order of the map. offsets() counts on this to match row numbers with
    // paths, so the table must not be sorted or reordered on its own.
    for (auto it = offsets.cbegin(); it != offsets.cend(); ++it)
        addRow(row++, it.key(), it.value());
    tableWidget->resizeColumnToContents(0);
    emit dirtyChanged();
}

// Const for callers, yet it rewrites the mutable copy from the time boxes, which hold the exact
// milliseconds; the frame boxes are not read. The boxes themselves keep their unshifted values.
QMap<QString, int> UIVideoSync::offsets() const
{
    int row = 0;
    for (auto it = m_offsets.begin(); it != m_offsets.end(); ++it, ++row) {
        if (const auto* time = qobject_cast<const QSpinBox*>(tableWidget->cellWidget(row, 1)))
            it.value() = time->value();
    }
    // An empty map has no smallest element to read. Otherwise -40, 0 and 120 become 0, 40 and 160:
    // the distances between videos stay, and only the common shift is lost.
    if (!m_offsets.isEmpty()) {
        const int smallest = *std::min_element(m_offsets.cbegin(), m_offsets.cend());
        for (int& value : m_offsets)
            value -= smallest;
    }
    return m_offsets;
}

bool UIVideoSync::accept()
{
    // The search range is stored even without a project; only the offsets need one.
    updateDatas(&globalAudioSyncSettings);
    if (m_project)
        new UIHistoryCommands::UndoSetVideosDelays(m_project, offsets());
    emit accepted();
    emit dirtyChanged();
    return true;
}

bool UIVideoSync::reject()
{
    setOffsets(m_project ? m_project->getVideoDelays() : QMap<QString, int>());
    emit rejected();
    emit dirtyChanged();
    return true;
}

void UIVideoSync::restore()
{
    for (int row = 0; row < tableWidget->rowCount(); ++row) {
        // Each box that changes runs onTimeValueChanged, which brings its frame box along. The
        // project keeps its delays until accept.
        if (auto* time = qobject_cast<QSpinBox*>(tableWidget->cellWidget(row, 1)))
            time->setValue(0);
    }
    setMessage(QString());
}

bool UIVideoSync::isDirty() const
{
    const QMap<QString, int> stored = m_project ? m_project->getVideoDelays() : QMap<QString, int>();
    // Both sides are compared after the shift in offsets(), so moving all videos by the same
    // amount does not count as a change when the stored delays already start at 0.
    return offsets() != stored;
}

void UIVideoSync::setMessage(const QString& message)
{
    label->setText(message);
    label->setVisible(!message.isEmpty());
}

void UIVideoSync::setFps(double fps)
{
    // timeOf divides by the rate, so 0 must not get through. Set the rate before setOffsets builds
    // the rows if their frame values and limits are to use it.
    m_fps = fps == 0.0 ? 1.0 : fps;
}

void UIVideoSync::setControlsEnabled(bool enabled)
{
    groupBoxPreview->setEnabled(enabled);
}

// Hides the QWidget slot of the same name rather than overriding it: a call through a QWidget
// pointer still switches the whole page.
void UIVideoSync::setEnabled(bool state)
{
    pushButtonAudioSync->setEnabled(state);
    pushButtonVisualSync->setEnabled(state);
}

void UIVideoSync::updateUI(ZVideoSyncDatas* pData)
{
    if (pData)
        doubleSpinBoxMaximumDelay->setValue(2.0 * double(pData->searchDuration) / 1000.0);
}

void UIVideoSync::updateDatas(ZVideoSyncDatas* pData)
{
    if (pData)
        pData->searchDuration = int(doubleSpinBoxMaximumDelay->value() * 1000.0 * 0.5);
}

void UIVideoSync::on_pushButtonAudioSync_clicked()
{
    // Stored before the signal goes out, so a receiver that reads the global settings finds the
    // range now in the box, without waiting for accept.
    updateDatas(&globalAudioSyncSettings);
    emit needAudioSync();
}

void UIVideoSync::on_pushButtonVisualSync_clicked()
{
    updateDatas(&globalAudioSyncSettings);
    emit needVisualSync();
}

void UIVideoSync::on_pushButtonPlay_clicked()
{
    emit needPreview(true);
}

void UIVideoSync::on_pushButtonUpdate_clicked()
{
    emit needPreview(false);
}

void UIVideoSync::on_checkBoxUpdate_stateChanged(int arg1)
{
    // Takes effect at once; reject does not bring the earlier choice back.
    if (globalApplicationSettings)
        globalApplicationSettings->syncUpdates = arg1 != Qt::Unchecked;
}

void UIVideoSync::onTimeValueChanged(int value)
{
    QSpinBox* frame = m_timeToFrame.value(qobject_cast<QSpinBox*>(sender()));
    if (frame) {
        const int before = frame->value();
        {
            // Without the block the frame box would answer by rounding the time to the start of
            // its frame: at 25 fps a typed 130 ms gives frame 3, which would turn the entry into
            // 120.
            const QSignalBlocker block(frame);
            frame->setValue(frameOf(value));
        }
        // Moving from 120 to 130 ms at 25 fps stays on frame 3, so the same pictures would be
        // shown and no preview is requested.
        if (checkBoxUpdate->isChecked() && frame->value() != before)
            emit needPreview(false);
    }
    emit dirtyChanged();
}

void UIVideoSync::onFrameValueChanged(int value)
{
    QSpinBox* time = m_frameToTime.value(qobject_cast<QSpinBox*>(sender()));
    if (time) {
        // Keeps onTimeValueChanged from running as well, which would report the same edit twice.
        const QSignalBlocker block(time);
        time->setValue(timeOf(value));
    }
    // No comparison is needed here, as the signal itself means that the frame number changed.
    if (checkBoxUpdate->isChecked())
        emit needPreview(false);
    emit dirtyChanged();
}
