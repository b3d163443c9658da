#include "batch/BatchListWidget.h"

#include "batch/UIBatchManager.h"

#include <QAction>
#include <QDropEvent>

namespace {

// The queued state of a row, or -1 for a row without an address (finished) or no row.
int addressState(const QListWidgetItem* item)
{
    if (!item)
        return -1;
    const QVariant data = item->data(Qt::UserRole);
    if (data.userType() != qMetaTypeId<UIBatchManager::InfoAddress>())
        return -1;
    return data.value<UIBatchManager::InfoAddress>().state;
}

// Where a point falls on an item's rectangle, as the item views place their drop indicator:
// near the top or bottom edge (a fifth and a half of the height, 2 to 12 pixels) is above or
// below, the rest of the inside is on the item.
enum class Indicator { Above, Below, On, Outside };

Indicator indicatorAt(const QPoint& pos, const QRect& rect)
{
    const int margin = qBound(2, qRound(qreal(rect.height()) / 5.5), 12);
    if (pos.y() - rect.top() < margin)
        return Indicator::Above;
    if (rect.bottom() - pos.y() < margin)
        return Indicator::Below;
    if (rect.contains(pos, true))
        return Indicator::On;
    return Indicator::Outside;
}

} // namespace

BatchListWidget::BatchListWidget(QWidget* parent) : QListWidget(parent)
{
    setDragEnabled(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::InternalMove);

    m_deleteAction = new QAction(this);
    m_deleteAction->setShortcut(QKeySequence::Delete);
    m_deleteAction->setShortcutContext(Qt::WidgetShortcut);
    connect(m_deleteAction, &QAction::triggered, this, &BatchListWidget::onDeleteBatch);
    addAction(m_deleteAction);
}

void BatchListWidget::dropEvent(QDropEvent* event)
{
    QListWidgetItem* dragged = currentItem();
    const QPoint pos = event->posF().toPoint();
    QListWidgetItem* target = itemAt(pos);
    const int from = dragged ? row(dragged) : -1;
    const int to = target ? row(target) : -1;
    const Indicator where = target ? indicatorAt(pos, visualItemRect(target)) : Indicator::Outside;
    if (addressState(dragged) != 0 || !target || from < 0 || to < 0 || from == to
        || (where != Indicator::Above && where != Indicator::Below)
        || addressState(target) != 0) {
        event->setAccepted(false);
        return;
    }

    // The move itself; the drag is then reported as a copy so that the view does not remove
    // the dragged row a second time when the drag ends.
    int insertAt = where == Indicator::Above ? to : to + 1;
    if (from < insertAt)
        --insertAt;
    QListWidgetItem* moved = takeItem(from);
    insertItem(insertAt, moved);
    setCurrentItem(moved);
    event->setDropAction(Qt::CopyAction);
    event->accept();

    QList<Batch*> order;
    for (int i = 0; i < count(); ++i) {
        const QVariant data = item(i)->data(Qt::UserRole);
        if (addressState(item(i)) == 0)
            order << data.value<UIBatchManager::InfoAddress>().batch;
    }
    emit reorganizedViaDragNDrop(order);
}

void BatchListWidget::onDeleteBatch()
{
    QListWidgetItem* current = currentItem();
    if (!current)
        return;
    const int state = addressState(current);
    if (state == 1)
        return;
    Batch* batch = state == 0 ? current->data(Qt::UserRole).value<UIBatchManager::InfoAddress>().batch : nullptr;
    delete takeItem(row(current));
    emit reorganizedViaDeletion(batch);
}
