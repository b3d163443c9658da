#pragma once
// The history page: owns the project's one undo stack, lists its entries and keeps whether the
// project in memory holds unsaved changes.

#include "dialogs/ZuiWidgetSettings.h"

#include <QUndoStack>

class QGridLayout;
class QUndoView;
class QVBoxLayout;

class UIHistory : public ZuiWidgetSettings
{
    Q_OBJECT
public:
    explicit UIHistory(QWidget* parent = nullptr);
    ~UIHistory() override;

    QUndoStack* undoStack() { return &m_stack; }
    QUndoView* listView() const { return m_listView; }

    // Empties the history of a new or closed project; its base entry reads "New project".
    void newProject();
    // Empties the history of a freshly read project; updated: the reader converted or corrected
    // it, so it counts as unsaved until saved. The base entry reads "Load and update project" or
    // "Load project".
    void loadProject(bool updated);
    // After a successful save.
    void setClean();
    // Whether the project in memory equals the one last saved or read.
    bool isClean() const;
    // The text of the stack's base entry.
    QString emptyLabel() const;

    QDialogButtonBox::StandardButtons standardButtons() const override { return {}; }
    bool accept() override { return true; }
    bool reject() override { return true; }
    void restore() override {}

private:
    QUndoStack m_stack;
    bool m_updatedOnLoad = false;
    QGridLayout* m_gridLayout = nullptr;
    QWidget* m_widget = nullptr;
    QVBoxLayout* m_verticalLayout = nullptr;
    QUndoView* m_listView = nullptr;
};
