#pragma once
// The undo history of the open project: owns the project's command stack.

#include <QUndoStack>
#include <QWidget>

class UIHistory : public QWidget
{
    Q_OBJECT
public:
    explicit UIHistory(QWidget* parent = nullptr);

    QUndoStack* undoStack() { return &m_stack; }
    // Whether there is no unsaved undoable change.
    bool isClean() const { return m_stack.isClean(); }
    void setClean() { m_stack.setClean(); }
    // Clears the stack; its empty entry reads "New project".
    void newProject();
    // Clears the stack for a freshly loaded project; its empty entry reads "Load project", or
    // "Load and update project" when the file was converted.
    void loadProject(bool converted);
    // The text of the stack's empty entry.
    QString emptyLabel() const { return m_emptyLabel; }

private:
    QUndoStack m_stack;
    QString m_emptyLabel;
};
