#pragma once
// The undo commands of the open video project, the one stack they go on and the signal hub
// through which their undo and redo tell the views what changed. Constructing a command (with
// new, the pointer not kept) applies the edit and records it.

#include "project/PanoVideoDef.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QUndoCommand>
#include <QVariantList>

#include <memory>

class QUndoStack;
class CtrlTimeLine;

namespace UIHistoryCommands {

// The process-wide hub every command emits on.
class Connector : public QObject
{
    Q_OBJECT
public:
    static Connector& instance();

signals:
    void onPanoDefUpdated();
    void updateStereoUI();
    void updateBlendingUI();
    void updateRenderUI();
    void updateStabilizationUI();
    void onVideoUpdated(PanoVideoDef::SetVideoStatus status);
    void panoVideoDefUpdated(bool transitionCountChanged, int time);
    void onSoundSyncValidation(QMap<QString, int> delays);
    void transitionUpdated(QVariantList changes);
    void reloadTimeLine();
    void rmsComputedChanged();
    void motionComputedChanged();
    void transitionsChanged();
    void needTransitionEdition(int type, int index);
};

// Stores the stack push uses and wires the hub to the main window (null: none yet) and the
// timeline controller.
void initialize(QUndoStack* stack, QObject* mainWindow, CtrlTimeLine* timeLine);
// The installed stack, null before initialize.
QUndoStack* undoStack();
// Hands a new command to the installed stack, which applies it and takes it; without a stack
// the command is neither applied nor recorded, and is deleted.
void push(QUndoCommand* command);

// Base of every project command; firstRedo is set during the redo push performs.
class UndoCommand : public QUndoCommand
{
public:
    explicit UndoCommand(const QString& text);

protected:
    qint32 firstRedo = 1;
};

class UndoAddTransition : public UndoCommand
{
public:
    UndoAddTransition(PanoVideoDef* document, int type, const PanoVideoDef::Transition& transition);
    void redo() override;
    void undo() override;

private:
    PanoVideoDef* m_document;
    int m_type;
    PanoVideoDef::Transition m_transition;
    int m_index = -1;
};

class UndoEditTransition : public UndoCommand
{
public:
    UndoEditTransition(PanoVideoDef* document, int type, int index, const QString& key, int value);
    void redo() override;
    void undo() override;
    int id() const override { return 1; }
    bool mergeWith(const QUndoCommand* other) override;

private:
    PanoVideoDef* m_document;
    int m_type;
    int m_index;
    PanoVideoDef::Transition m_before;
    PanoVideoDef::Transition m_after;
};

class UndoRemoveTransition : public UndoCommand
{
public:
    UndoRemoveTransition(PanoVideoDef* document, int type, int index);
    void redo() override;
    void undo() override;

private:
    PanoVideoDef* m_document;
    int m_type;
    int m_index;
    std::unique_ptr<PanoVideoDef::Transition> m_kept;
};

class UndoRemoveState : public UndoCommand
{
public:
    UndoRemoveState(PanoVideoDef* document, int type, int index);
    void redo() override;
    void undo() override;

private:
    PanoVideoDef* m_document;
    int m_type;
    int m_index;
    std::unique_ptr<PanoVideoDef::Transition> m_kept;
    qint64 m_nextStart = 0;
};

class UndoSplitTransition : public UndoCommand
{
public:
    UndoSplitTransition(PanoVideoDef* document, int type, int index, int time);
    void redo() override;
    void undo() override;

private:
    PanoVideoDef* m_document;
    int m_type;
    int m_index;
    int m_time;
    std::unique_ptr<PanoVideoDef::Transition> m_kept;
};

} // namespace UIHistoryCommands
