#pragma once
// The list of the batch queue panel: queued rows can be dragged above or below other queued rows,
// and the Delete key (or the panel's remove button) takes the current row out unless its job is
// the active one. The list only reports what changed; the panel and the runner follow.

#include <QList>
#include <QListWidget>

class Batch;
class QAction;

class BatchListWidget : public QListWidget
{
    Q_OBJECT

public:
    explicit BatchListWidget(QWidget* parent = nullptr);

    QAction* deleteAction() const { return m_deleteAction; }

public slots:
    // Moves the current queued row above or below the queued row under the drop position;
    // any other drop is refused and changes nothing.
    void dropEvent(QDropEvent* event) override;
    // Removes the current row unless its job is active; a queued row's job is reported.
    void onDeleteBatch();

signals:
    // The jobs of all queued rows in their new order.
    void reorganizedViaDragNDrop(QList<Batch*> organization_);
    // The job of the removed queued row, or null for a finished row.
    void reorganizedViaDeletion(Batch* deletedBatch);

private:
    QAction* m_deleteAction = nullptr;
};
