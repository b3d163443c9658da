#include "history/UIHistoryCommands.h"

#include "timeline/CtrlTimeLine.h"

#include <QCoreApplication>
#include <QUndoStack>

namespace UIHistoryCommands {

namespace {

QUndoStack* g_stack = nullptr;

QString commandText(const char* text)
{
    return QCoreApplication::translate("UIHistoryCommands::Connector", text);
}

// The signals of a transition edit: the reload except on the silent first redo, then the
// list change and, unless told otherwise, the end of any transition under edit.
void announceTransitions(bool reload, bool clearEdition)
{
    Connector& hub = Connector::instance();
    if (reload)
        emit hub.reloadTimeLine();
    emit hub.transitionsChanged();
    if (clearEdition)
        emit hub.needTransitionEdition(-1, -1);
}

PanoVideoDef::Transition timingOf(const PanoVideoDef::Transition& t)
{
    PanoVideoDef::Transition timing;
    timing.start = t.start;
    timing.end = t.end;
    timing.type = t.type;
    timing.editable = t.editable;
    return timing;
}

} // namespace

Connector& Connector::instance()
{
    static Connector hub;
    return hub;
}

void initialize(QUndoStack* stack, QObject* mainWindow, CtrlTimeLine* timeLine)
{
    g_stack = stack;
    Connector* hub = &Connector::instance();
    if (mainWindow) {
        if (stack)
            QObject::connect(stack, SIGNAL(indexChanged(int)), mainWindow, SLOT(updateTitle()));
        QObject::connect(hub, SIGNAL(onPanoDefUpdated()), mainWindow, SLOT(onPanoDefUpdated()));
        QObject::connect(hub, SIGNAL(onVideoUpdated(PanoVideoDef::SetVideoStatus)), mainWindow,
                         SLOT(onVideoUpdated(PanoVideoDef::SetVideoStatus)));
        QObject::connect(hub, SIGNAL(panoVideoDefUpdated(bool, int)), mainWindow,
                         SLOT(onPanoVideoDefUpdated(bool, int)));
        QObject::connect(hub, SIGNAL(onSoundSyncValidation(QMap<QString, int>)), mainWindow,
                         SLOT(onSoundSyncValidation(QMap<QString, int>)));
        QObject::connect(hub, SIGNAL(updateStereoUI()), mainWindow, SIGNAL(updateStereoUI()));
        QObject::connect(hub, SIGNAL(updateBlendingUI()), mainWindow, SIGNAL(updateBlendingUI()));
        QObject::connect(hub, SIGNAL(updateStabilizationUI()), mainWindow, SIGNAL(updateStabilizationUI()));
        QObject::connect(hub, SIGNAL(updateRenderUI()), mainWindow, SIGNAL(updateRenderUI()));
    }
    if (timeLine) {
        QObject::connect(hub, &Connector::reloadTimeLine, timeLine, &CtrlTimeLine::reloadTimeLine);
        QObject::connect(hub, &Connector::transitionsChanged, timeLine, &CtrlTimeLine::transitionsChanged);
        QObject::connect(hub, &Connector::motionComputedChanged, timeLine, &CtrlTimeLine::motionComputedChanged);
        QObject::connect(hub, &Connector::rmsComputedChanged, timeLine, &CtrlTimeLine::rmsComputedChanged);
        QObject::connect(hub, &Connector::transitionUpdated, timeLine, &CtrlTimeLine::transitionChangesMsg);
        QObject::connect(hub, &Connector::needTransitionEdition, timeLine, &CtrlTimeLine::needTransitionEdition);
    }
}

QUndoStack* undoStack()
{
    return g_stack;
}

void push(QUndoCommand* command)
{
    if (!g_stack) {
        delete command;
        return;
    }
    g_stack->push(command);
}

UndoCommand::UndoCommand(const QString& text) : QUndoCommand(text) {}

// ---- add ----------------------------------------------------------------------------------

UndoAddTransition::UndoAddTransition(PanoVideoDef* document, int type, const PanoVideoDef::Transition& transition)
    : UndoCommand(commandText("Add transition")), m_document(document), m_type(type),
      m_transition(timingOf(transition))
{
    push(this);
}

void UndoAddTransition::redo()
{
    const bool first = firstRedo;
    firstRedo = 0;
    m_index = m_document->addTransition(m_type, m_transition);
    announceTransitions(!first, true);
}

void UndoAddTransition::undo()
{
    m_document->removeTransition(m_type, m_index);
    announceTransitions(true, true);
}

// ---- edit ---------------------------------------------------------------------------------

UndoEditTransition::UndoEditTransition(PanoVideoDef* document, int type, int index, const QString& key, int value)
    : UndoCommand(commandText("Edit transition")), m_document(document), m_type(type), m_index(index)
{
    m_before = timingOf(document->getTransition(type, index));
    m_after = m_before;
    if (key == QLatin1String("start"))
        m_after.start = value;
    else if (key == QLatin1String("end"))
        m_after.end = value;
    else if (key == QLatin1String("type"))
        m_after.type = value;
    push(this);
}

void UndoEditTransition::redo()
{
    m_document->replaceTransition(m_type, m_index, m_after);
    if (firstRedo) {
        firstRedo = 0;
        return;
    }
    emit Connector::instance().reloadTimeLine();
}

void UndoEditTransition::undo()
{
    m_document->replaceTransition(m_type, m_index, m_before);
    emit Connector::instance().reloadTimeLine();
}

bool UndoEditTransition::mergeWith(const QUndoCommand* other)
{
    const auto* edit = dynamic_cast<const UndoEditTransition*>(other);
    if (!edit || edit->m_type != m_type || edit->m_index != m_index)
        return false;
    m_after = edit->m_after;
    return true;
}

// ---- remove -------------------------------------------------------------------------------

UndoRemoveTransition::UndoRemoveTransition(PanoVideoDef* document, int type, int index)
    : UndoCommand(commandText("Remove transition")), m_document(document), m_type(type), m_index(index)
{
    push(this);
}

void UndoRemoveTransition::redo()
{
    const bool first = firstRedo;
    if (first) {
        firstRedo = 0;
        m_kept.reset(m_document->cloneTransition(m_type, m_index));
    }
    m_document->removeTransition(m_type, m_index);
    announceTransitions(!first, true);
}

void UndoRemoveTransition::undo()
{
    m_document->insertTransition(m_type, m_index, m_kept.get());
    announceTransitions(true, true);
}

// ---- remove state -------------------------------------------------------------------------

UndoRemoveState::UndoRemoveState(PanoVideoDef* document, int type, int index)
    : UndoCommand(commandText("Remove state")), m_document(document), m_type(type), m_index(index)
{
    push(this);
}

void UndoRemoveState::redo()
{
    const bool first = firstRedo;
    if (first) {
        firstRedo = 0;
        m_kept.reset(m_document->cloneTransition(m_type, m_index));
        m_nextStart = m_document->getTransition(m_type, m_index + 1).start;
    }
    m_document->removeState(m_type, m_index);
    announceTransitions(!first, true);
}

void UndoRemoveState::undo()
{
    m_document->insertTransition(m_type, m_index, m_kept.get());
    PanoVideoDef::Transition next = timingOf(m_document->getTransition(m_type, m_index + 1));
    next.start = m_nextStart;
    m_document->replaceTransition(m_type, m_index + 1, next);
    announceTransitions(true, true);
}

// ---- split --------------------------------------------------------------------------------

UndoSplitTransition::UndoSplitTransition(PanoVideoDef* document, int type, int index, int time)
    : UndoCommand(commandText("Split transition")), m_document(document), m_type(type), m_index(index),
      m_time(time)
{
    push(this);
}

void UndoSplitTransition::redo()
{
    const bool first = firstRedo;
    if (first) {
        firstRedo = 0;
        m_kept.reset(m_document->cloneTransition(m_type, m_index));
    }
    m_document->splitTransition(m_type, m_index, m_time);
    announceTransitions(!first, false);
}

void UndoSplitTransition::undo()
{
    m_document->removeTransition(m_type, m_index);
    m_document->removeTransition(m_type, m_index);
    m_document->insertTransition(m_type, m_index, m_kept.get());
    announceTransitions(true, false);
}

} // namespace UIHistoryCommands
