/*
 * Applies project edits as undo commands that go on the stack from their own constructor. Push
 * makes the stack run redo at once, after which the command is kept or merged into the entry
 * before it. Old values are read in the constructor or in redo, before the document is written.
 * Redo and undo write first and emit on the shared Connector afterwards, so a listener finds the
 * new state in place. Several commands leave out a refresh signal on that first redo and send it
 * on later ones. A stack has to be installed through initialize before the first command is built.
 */
#include "history/UIHistoryCommands.h"

#include "timeline/CtrlTimeLine.h"

#include "ZException.h"
#include "jobs/PanoVideo.h"
#include "project/ColorTransitionMerge.h"

#include <QCoreApplication>
#include <QUndoStack>

namespace UIHistoryCommands {

namespace {

// Not owned and not reset when the stack is destroyed, so the stack must outlive the last push or
// be replaced through initialize.
QUndoStack* g_stack = nullptr;

QString commandText(const char* text)
{
    // The text is looked up once, when the command is built, so an entry already on the stack
    // keeps its wording if the language changes later.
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

// The (type, index) pairs flattened into type, index, type, index, ...
QVariantList flatten(const PanoVideoDef::ChangeList& changes)
{
    QList<int> flat;
    // The pairs (0, 2) and (3, 1) become 0, 2, 3, 1, so a receiver has to step through the list
    // two at a time.
    flat.reserve(changes.size() * 2);
    for (const auto& change : changes)
        flat << change.first << change.second;
    return PanoVideo::toVariantList(flat);
}

QVector<int> transitionCounts(const PanoVideoDef& document)
{
    // Slot n holds the count for type n, from 0 to 5. Comparing two of these lists shows a changed
    // number but not a swap: one transition removed and another added within the same type gives
    // equal lists.
    QVector<int> counts;
    for (int type = 0; type < 6; ++type)
        counts.append(document.getTransitionCount(type));
    return counts;
}

// Clears the flag and tells whether it was set: the redo push performs.
bool takeFirst(qint32& firstRedo)
{
    const bool first = firstRedo != 0;
    firstRedo = 0;
    return first;
}

// Copies four fields into a plain Transition. Whatever a derived type such as ColorTransition adds
// is left behind, and any other field keeps its default.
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
    // Built on first use and kept until the program ends, so initialize and the commands share one
    // sender whichever runs first.
    static Connector hub;
    return hub;
}

void initialize(QUndoStack* stack, QObject* mainWindow, CtrlTimeLine* timeLine)
{
    g_stack = stack;
    Connector* hub = &Connector::instance();
    // These connections go by name because the window is known only as a QObject. A renamed slot
    // still compiles and shows up just as a warning at run time. Calling initialize again with the
    // same objects adds second connections, and each slot would then run twice per signal.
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
        // Signal to signal: the window sends these four on as its own, to whatever is connected to
        // it.
        QObject::connect(hub, SIGNAL(updateStereoUI()), mainWindow, SIGNAL(updateStereoUI()));
        QObject::connect(hub, SIGNAL(updateBlendingUI()), mainWindow, SIGNAL(updateBlendingUI()));
        QObject::connect(hub, SIGNAL(updateStabilizationUI()), mainWindow, SIGNAL(updateStabilizationUI()));
        QObject::connect(hub, SIGNAL(updateRenderUI()), mainWindow, SIGNAL(updateRenderUI()));
    }
    if (timeLine) {
        // Connected through member pointers, so the compiler checks that the controller's members
        // accept the hub's arguments.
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
    // QUndoStack calls redo here and drops any undone entries above the current one. If the entry
    // below has the same id, it is then offered the new command through mergeWith, and a merged
    // command is deleted. The caller must not use the pointer after this.
    g_stack->push(command);
}

UndoCommand::UndoCommand(const QString& text) : QUndoCommand(text) {}

// ---- add ----------------------------------------------------------------------------------

UndoAddTransition::UndoAddTransition(PanoVideoDef* document, int type, const PanoVideoDef::Transition& transition)
    : UndoCommand(commandText("Add transition")), m_document(document), m_type(type),
      m_transition(timingOf(transition))
{
    // This has to stay the last statement, here and in the other constructors. Push runs redo
    // before it returns, so the members must be complete by now, and it may delete this command on
    // a merge or when there is no stack, so no member may be used afterwards.
    push(this);
}

void UndoAddTransition::redo()
{
    const bool first = firstRedo;
    firstRedo = 0;
    // The document chooses the position. It is stored again at each redo because undo removes by
    // this index.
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
    // Read before push, so it holds the values ahead of the edit. Since m_after starts from the
    // same copy, one field changes: for a transition from 100 to 200, key end with value 250 gives
    // 100 to 200 before and 100 to 250 after. Any other key leaves the two equal.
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
    // The first redo emits nothing at all; the timeline is told to reload only when the history
    // moves.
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
    // One entry restores one transition, so edits of another type or index must stay separate.
    if (!edit || edit->m_type != m_type || edit->m_index != m_index)
        return false;
    // m_before is kept, so a start moved from 100 to 120 and then to 150 becomes one entry that
    // undoes straight to 100. The later m_after was built from the document with this edit in it,
    // so a change made here to another field is carried along.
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
        // Cloned while the transition is still in the document. One clone is enough for later
        // undos, because the stack replays edits in order and each redo meets the same document
        // state.
        m_kept.reset(m_document->cloneTransition(m_type, m_index));
    }
    m_document->removeTransition(m_type, m_index);
    announceTransitions(!first, true);
}

void UndoRemoveTransition::undo()
{
    // The command keeps ownership of the clone, so that the next undo can use it again.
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
        // Needs a transition after the removed one. Its start is read before removeState runs,
        // because undo writes this value back.
        m_nextStart = m_document->getTransition(m_type, m_index + 1).start;
    }
    m_document->removeState(m_type, m_index);
    announceTransitions(!first, true);
}

void UndoRemoveState::undo()
{
    // The insertion comes first: while the state is gone its successor sits at m_index, and only
    // afterwards at m_index + 1. With index 2 and a saved start of 500, the clone returns to 2 and
    // then number 3 gets its start of 500 again.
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
        // Undo puts this copy back instead of joining the halves, so it has to be taken before the
        // split.
        m_kept.reset(m_document->cloneTransition(m_type, m_index));
    }
    m_document->splitTransition(m_type, m_index, m_time);
    // Passing false leaves out the signal that ends an edit, so a transition under edit is not
    // closed by a split, nor by its undo.
    announceTransitions(!first, false);
}

void UndoSplitTransition::undo()
{
    // The repeated index is intended. Splitting number 4 leaves halves at 4 and 5; removing 4
    // moves the second half down to 4, the next call removes that one, and the clone then goes in
    // at 4.
    m_document->removeTransition(m_type, m_index);
    m_document->removeTransition(m_type, m_index);
    m_document->insertTransition(m_type, m_index, m_kept.get());
    announceTransitions(true, false);
}

// ---- reference panorama ---------------------------------------------------------------------

UndoSetPanoDef::UndoSetPanoDef(PanoVideoDef* document, PanoDef* pano, qint64 time, int flags)
    : UndoCommand(commandText("Panorama edition")), m_document(document), m_pano(pano), m_time(time),
      m_flags(flags)
{
    push(this);
}

UndoSetPanoDef::~UndoSetPanoDef() = default;

void UndoSetPanoDef::redo()
{
    // Only the first run copies the document and records what changed. Later redos start from the
    // same state, so the snapshot, the change list and the counts flag still fit and are used
    // again.
    if (takeFirst(firstRedo)) {
        const QVector<int> before = transitionCounts(*m_document);
        // The copy must come before setPanoDef, and saveSnapshot after it, because saveSnapshot
        // also takes the value that setPanoDef returns.
        m_snapshot = std::make_unique<PanoVideoDef>(*m_document);
        PanoVideoDef::ChangeList changes;
        const int applied = m_document->setPanoDef(m_pano->Clone(), m_time, m_flags, &changes);
        m_document->saveSnapshot(*m_snapshot, applied);
        m_countsChanged = transitionCounts(*m_document) != before;
        m_changes = flatten(changes);
    } else {
        m_document->setPanoDef(m_pano->Clone(), m_time, m_flags);
    }
    Connector& hub = Connector::instance();
    emit hub.panoVideoDefUpdated(m_countsChanged, int(m_time));
    emit hub.transitionUpdated(m_changes);
}

void UndoSetPanoDef::undo()
{
    m_document->restoreSnapshot(*m_snapshot);
    Connector& hub = Connector::instance();
    // Undo sends the same flag and change list as redo, since going back affects the same
    // transitions.
    emit hub.panoVideoDefUpdated(m_countsChanged, int(m_time));
    emit hub.transitionUpdated(m_changes);
}

// ---- projection -----------------------------------------------------------------------------

UndoSetProjection::UndoSetProjection(PanoVideoDef* document, const ProjectionParameters& parameters, qint64 time,
                                     int flags)
    : UndoCommand(commandText("Panorama edition")), m_document(document), m_parameters(parameters), m_time(time),
      m_flags(flags)
{
    push(this);
}

UndoSetProjection::~UndoSetProjection() = default;

void UndoSetProjection::redo()
{
    // The order is the same as for a panorama: counts and copy before the edit, saveSnapshot and
    // the comparison after it. The parameters are held by value, so there is nothing to clone for
    // the next redo.
    if (takeFirst(firstRedo)) {
        const QVector<int> before = transitionCounts(*m_document);
        m_snapshot = std::make_unique<PanoVideoDef>(*m_document);
        PanoVideoDef::ChangeList changes;
        const int applied = m_document->setProjection(m_parameters, m_time, m_flags, &changes);
        m_document->saveSnapshot(*m_snapshot, applied);
        m_countsChanged = transitionCounts(*m_document) != before;
        m_changes = flatten(changes);
    } else {
        m_document->setProjection(m_parameters, m_time, m_flags);
    }
    Connector& hub = Connector::instance();
    emit hub.panoVideoDefUpdated(m_countsChanged, int(m_time));
    emit hub.transitionUpdated(m_changes);
}

void UndoSetProjection::undo()
{
    m_document->restoreSnapshot(*m_snapshot);
    Connector& hub = Connector::instance();
    emit hub.panoVideoDefUpdated(m_countsChanged, int(m_time));
    emit hub.transitionUpdated(m_changes);
}

// ---- videos ---------------------------------------------------------------------------------

UndoSetVideo::UndoSetVideo(PanoVideoDef* document, const QStringList& files)
    : UndoCommand(commandText("Set videos")), m_document(document), m_files(files)
{
    push(this);
}

UndoSetVideo::~UndoSetVideo() = default;

void UndoSetVideo::redo()
{
    // Every redo takes its snapshot afresh: what the videos replace may differ each time.
    m_snapshot = std::make_unique<PanoVideoDef>(*m_document);
    // setVideos gets a working copy, so m_files keeps the requested list for the next redo and for
    // mergeWith.
    QStringList files = m_files;
    const PanoVideoDef::SetVideoStatus status = m_document->setVideos(files);
    m_document->saveSnapshot(*m_snapshot, 0);
    emit Connector::instance().onVideoUpdated(status);
}

void UndoSetVideo::undo()
{
    m_document->restoreSnapshot(*m_snapshot);
    Connector& hub = Connector::instance();
    // Undo has no status from setVideos to pass on, so it reports SetVideoDone. It also asks for a
    // timeline reload and ends any edit, two signals that redo does not send itself.
    emit hub.onVideoUpdated(PanoVideoDef::SetVideoDone);
    emit hub.reloadTimeLine();
    emit hub.needTransitionEdition(-1, -1);
}

bool UndoSetVideo::mergeWith(const QUndoCommand* other)
{
    const auto* videos = dynamic_cast<const UndoSetVideo*>(other);
    // Only an entry that set an empty list takes in the next one. Clearing the videos and then
    // setting a.mp4 gives one step, while a.mp4 followed by b.mp4 stays two.
    if (!videos || !m_files.isEmpty())
        return false;
    // The snapshot stays the one taken before this command: one undo goes back before both.
    m_files = videos->m_files;
    return true;
}

// ---- delays ---------------------------------------------------------------------------------

UndoSetVideosDelays::UndoSetVideosDelays(PanoVideoDef* document, const QMap<QString, int>& delays)
    : UndoCommand(commandText("Apply synchronization")), m_document(document), m_new(delays),
      m_old(document->getVideoDelays())
{
    push(this);
}

void UndoSetVideosDelays::redo()
{
    m_document->setVideoDelays(m_new);
    // The signal carries the delays now in force, the new map here and the old one in undo, and it
    // goes out on the first redo as well.
    emit Connector::instance().onSoundSyncValidation(m_new);
}

void UndoSetVideosDelays::undo()
{
    m_document->setVideoDelays(m_old);
    emit Connector::instance().onSoundSyncValidation(m_old);
}

// ---- exposure -------------------------------------------------------------------------------

UndoSetExposureScaler::UndoSetExposureScaler(PanoVideoDef* document, qint64 time, float scaler)
    : UndoCommand(commandText("Set exposure scaler")), m_document(document), m_time(time), m_old(scaler),
      m_new(scaler)
{
    // The cast relies on transitions of type PARAMETER_COLORS being ColorTransition objects.
    // Reading must happen before push, which already writes the new scaler.
    const auto* inForce =
        static_cast<const PanoVideoDef::ColorTransition*>(document->getTransitionForEdit(PanoVideoDef::PARAMETER_COLORS, time));
    if (inForce)
        m_old = inForce->colorDtScaler;
    push(this);
}

void UndoSetExposureScaler::redo()
{
    if (takeFirst(firstRedo)) {
        PanoVideoDef::ChangeList changes;
        // m_new arrived as a float, and a double holds each float exactly, so the cast back loses
        // nothing. The change list is gathered on this run only and emitted again by undo and
        // later redos.
        m_document->setExposureScaler(m_time, &changes, float(m_new));
        m_changes = flatten(changes);
    } else {
        m_document->setExposureScaler(m_time, nullptr, float(m_new));
    }
    Connector& hub = Connector::instance();
    emit hub.transitionUpdated(m_changes);
    emit hub.transitionsChanged();
}

void UndoSetExposureScaler::undo()
{
    m_document->setExposureScaler(m_time, nullptr, float(m_old));
    Connector& hub = Connector::instance();
    emit hub.transitionUpdated(m_changes);
    emit hub.transitionsChanged();
}

bool UndoSetExposureScaler::mergeWith(const QUndoCommand* other)
{
    const auto* exposure = dynamic_cast<const UndoSetExposureScaler*>(other);
    // Only changes at the same time merge. Going from 1.0 to 1.2 to 1.5 at time 400 becomes one
    // entry that undoes to 1.0, while a change at time 800 starts a new one.
    if (!exposure || exposure->m_time != m_time)
        return false;
    m_new = exposure->m_new;
    return true;
}

// ---- blending -------------------------------------------------------------------------------

UndoSetBlendingDatas::UndoSetBlendingDatas(PanoVideoDef* document, RenderPresetDatas datas)
    : UndoCommand(commandText("Apply blending preset")), m_document(document), m_new(datas),
      m_old(document->blendingDatas())
{
    push(this);
}

void UndoSetBlendingDatas::redo()
{
    m_document->setBlendingDatas(m_new);
    Connector& hub = Connector::instance();
    // The first redo sends only onPanoDefUpdated. The signal for the blending controls is added
    // when the history is stepped through, where the values change without those controls being
    // used.
    if (!takeFirst(firstRedo))
        emit hub.updateBlendingUI();
    emit hub.onPanoDefUpdated();
}

void UndoSetBlendingDatas::undo()
{
    m_document->setBlendingDatas(m_old);
    Connector& hub = Connector::instance();
    emit hub.updateBlendingUI();
    emit hub.onPanoDefUpdated();
}

// ---- stereo ---------------------------------------------------------------------------------

UndoStereoAssignments::UndoStereoAssignments(PanoVideoDef* document, const QList<int>& assignments, int renderMode,
                                             bool enabled, double interocular, double convergence)
    : UndoCommand(commandText("Apply stereo assignements")), m_document(document)
{
    // The braces fill State by position. Interocular and convergence are both doubles, so
    // exchanging them here or in the struct would compile and silently swap the two values.
    m_new = {assignments, renderMode, enabled, interocular, convergence};
    m_old = {document->getStereoAssignments(), document->stereoRenderMode, document->enableStereoMode,
             document->getStereoInterocularNormalized(), document->getStereoConvergenceDegree()};
    push(this);
}

// Redo and undo both go through here, so a value added to State needs one more line here to be
// applied and taken back.
void UndoStereoAssignments::write(const State& state)
{
    m_document->enableStereoMode = state.enabled;
    m_document->stereoRenderMode = state.renderMode;
    m_document->setStereoAssignments(state.assignments);
    m_document->setStereoInterocularNormalized(state.interocular);
    m_document->setStereoConvergenceDegree(state.convergence);
}

void UndoStereoAssignments::redo()
{
    write(m_new);
    Connector& hub = Connector::instance();
    if (!takeFirst(firstRedo))
        emit hub.updateStereoUI();
    emit hub.onPanoDefUpdated();
}

void UndoStereoAssignments::undo()
{
    write(m_old);
    Connector& hub = Connector::instance();
    emit hub.updateStereoUI();
    emit hub.onPanoDefUpdated();
}

// ---- render settings ------------------------------------------------------------------------

UndoSetRenderSettings::UndoSetRenderSettings(PanoVideoDef* document, const PanoDatas& datas,
                                             const VideoOutputRules& rules, const int& audio,
                                             const QString& outputFile, const int& outputType,
                                             const bool& frameNumbering)
    : UndoCommand(commandText("Apply render settings")), m_document(document)
{
    // Refused before anything is written: the document would otherwise take the type and then
    // throw while naming the output, half changed.
    if (outputType < 0 || outputType > 6)
        Z_THROW(QStringLiteral("Unknown output type (%1)").arg(outputType));
    // Types 0 and 6 still get here. For 7 the exception has left the constructor before push, so
    // no entry exists and the new expression releases the memory.
    m_new = {datas, rules, audio, outputFile, outputType, frameNumbering};
    document->getRenderSettings(m_old.datas, m_old.rules, m_old.audio, m_old.outputFile, m_old.outputType,
                                m_old.frameNumbering);
    // The stored name, not the one derived from the project's name: without one the output keeps
    // following the project's name after an undo.
    m_old.outputFile = document->outputFile;
    push(this);
}

void UndoSetRenderSettings::redo()
{
    m_document->setRenderSettings(m_new.datas, m_new.rules, m_new.audio, m_new.outputFile, m_new.outputType,
                                  m_new.frameNumbering);
    // Only the render controls are told, and not on the first redo; unlike the blending and stereo
    // commands, this one does not emit onPanoDefUpdated.
    if (!takeFirst(firstRedo))
        emit Connector::instance().updateRenderUI();
}

void UndoSetRenderSettings::undo()
{
    m_document->setRenderSettings(m_old.datas, m_old.rules, m_old.audio, m_old.outputFile, m_old.outputType,
                                  m_old.frameNumbering);
    emit Connector::instance().updateRenderUI();
}

// ---- rolling shutter ------------------------------------------------------------------------

UndoSetRollingShutterPercentage::UndoSetRollingShutterPercentage(PanoVideoDef* document, double percentage)
    : UndoCommand(commandText("Set rolling shutter")), m_document(document), m_new(percentage)
{
    // Every video's own value, whether correction is on or not: redo writes all of them.
    for (const PanoVideoDef::VideoEntry& video : document->getVideoSet().videos)
        m_old.append(video.rollingShutterPercentage);
    push(this);
}

void UndoSetRollingShutterPercentage::redo()
{
    m_document->setRollingShutterPercentage(m_new);
    Connector& hub = Connector::instance();
    if (!takeFirst(firstRedo))
        emit hub.updateStabilizationUI();
    emit hub.onPanoDefUpdated();
    emit hub.rmsComputedChanged();
}

void UndoSetRollingShutterPercentage::undo()
{
    // The list has no keys, so its values belong to the videos by position, and the same videos
    // must be present as at construction. Undoing in stack order ensures that. Videos at 10, 20
    // and 30 all become 25 on redo and return to 10, 20 and 30 here.
    m_document->setRollingShutterPercentages(m_old);
    Connector& hub = Connector::instance();
    emit hub.updateStabilizationUI();
    emit hub.onPanoDefUpdated();
    emit hub.rmsComputedChanged();
}

bool UndoSetRollingShutterPercentage::mergeWith(const QUndoCommand* other)
{
    const auto* percentage = dynamic_cast<const UndoSetRollingShutterPercentage*>(other);
    // There is no time or index to compare, because the percentage applies to the whole document.
    if (!percentage)
        return false;
    m_new = percentage->m_new;
    return true;
}

// Without an id of its own this command never merges, so each switch is a separate entry, even
// beside a percentage entry with the same text.
UndoSetRollingShutterCorrection::UndoSetRollingShutterCorrection(PanoVideoDef* document, bool enabled)
    : UndoCommand(commandText("Set rolling shutter")), m_document(document), m_new(enabled),
      m_old(document->getRollingShutterCorrection())
{
    push(this);
}

void UndoSetRollingShutterCorrection::redo()
{
    m_document->setRollingShutterCorrection(m_new);
    Connector& hub = Connector::instance();
    if (!takeFirst(firstRedo))
        emit hub.updateStabilizationUI();
    emit hub.onPanoDefUpdated();
    emit hub.rmsComputedChanged();
}

void UndoSetRollingShutterCorrection::undo()
{
    m_document->setRollingShutterCorrection(m_old);
    Connector& hub = Connector::instance();
    emit hub.updateStabilizationUI();
    emit hub.onPanoDefUpdated();
    emit hub.rmsComputedChanged();
}

// ---- worker results -------------------------------------------------------------------------

MotionState MotionState::of(const PanoVideoDef& document)
{
    MotionState state;
    // The four fields are passed by position here and in writeTo, so a change to the state has to
    // be made in both.
    document.getMotions(state.sigma, state.deltaRotation, state.notStabilizedPart, state.stabilisationRotation);
    return state;
}

void MotionState::writeTo(PanoVideoDef& document) const
{
    document.setMotions(sigma, deltaRotation, notStabilizedPart, stabilisationRotation);
}

// Everything needed from source is copied here, and no pointer to it is kept, so redo and undo do
// not depend on the worker's document.
UndoMotionCopy::UndoMotionCopy(PanoVideoDef* document, const PanoVideoDef* source)
    : UndoCommand(commandText("Compute stabilization")), m_document(document),
      m_newVideos(source->videoSet.videos), m_oldVideos(document->videoSet.videos),
      m_new(MotionState::of(*source)), m_old(MotionState::of(*document))
{
    push(this);
}

void UndoMotionCopy::redo()
{
    // Video entries and motion state are both written before the first signal, so a listener does
    // not see new entries beside old motion.
    m_document->setVideoMotions(m_newVideos);
    m_new.writeTo(*m_document);
    Connector& hub = Connector::instance();
    emit hub.motionComputedChanged();
    emit hub.onPanoDefUpdated();
}

void UndoMotionCopy::undo()
{
    m_document->setVideoMotions(m_oldVideos);
    m_old.writeTo(*m_document);
    Connector& hub = Connector::instance();
    emit hub.motionComputedChanged();
    emit hub.onPanoDefUpdated();
}

UndoMotionSmoothingCopy::UndoMotionSmoothingCopy(PanoVideoDef* document, const PanoVideoDef* source)
    : UndoCommand(commandText("Set stabilization level")), m_document(document), m_new(MotionState::of(*source)),
      m_old(MotionState::of(*document))
{
    push(this);
}

void UndoMotionSmoothingCopy::redo()
{
    // The video entries stay as they are; only the motion state changes with the level.
    m_new.writeTo(*m_document);
    Connector& hub = Connector::instance();
    emit hub.motionComputedChanged();
    emit hub.onPanoDefUpdated();
    emit hub.updateStabilizationUI();
}

void UndoMotionSmoothingCopy::undo()
{
    m_old.writeTo(*m_document);
    Connector& hub = Connector::instance();
    emit hub.motionComputedChanged();
    emit hub.onPanoDefUpdated();
    emit hub.updateStabilizationUI();
}

bool UndoMotionSmoothingCopy::mergeWith(const QUndoCommand* other)
{
    const auto* smoothing = dynamic_cast<const UndoMotionSmoothingCopy*>(other);
    if (!smoothing)
        return false;
    // Levels tried one after another become one entry, and m_old still holds the motion from
    // before the first of them.
    m_new = smoothing->m_new;
    return true;
}

UndoRmsCurveCopy::UndoRmsCurveCopy(PanoVideoDef* document, const PanoVideoDef* source)
    : UndoCommand(commandText("Compute RMS curve")), m_document(document)
{
    document->copyRmsCurve(m_oldCurve, m_oldCache);
    // copyRmsCurve fills a curve and a cache, but only the cache is used from this call. The
    // source's curve reaches m_newCurve through the merge below.
    QMap<int, PanoVideoDef::RmsCurvePoint> sourceCurve;
    source->copyRmsCurve(sourceCurve, m_newCache);
    // The worker computed its selection only: the old values stay outside it.
    m_newCurve = m_oldCurve;
    PanoVideoDef::mergeRmsCurveSelection(m_newCurve, *source);
    push(this);
}

void UndoRmsCurveCopy::redo()
{
    // Curve and cache are replaced together, and undo puts back the pair read at construction.
    m_document->setRmsCurve(m_newCurve, m_newCache);
    emit Connector::instance().rmsComputedChanged();
}

void UndoRmsCurveCopy::undo()
{
    m_document->setRmsCurve(m_oldCurve, m_oldCache);
    emit Connector::instance().rmsComputedChanged();
}

UndoColorCopy::UndoColorCopy(PanoVideoDef* document, const PanoVideoDef* source)
    : UndoCommand(commandText("Compute color harmonization")), m_document(document),
      m_old(document->colorTransitions)
{
    // With an interval other than 0 the result is merged into a copy of the present list. With 0
    // it replaces the list, and transitions missing from the result are gone until undo.
    if (source->colorInterval != 0) {
        m_merged = true;
        m_new = m_old;
        mergeColorTransitions(source->colorTransitions, m_new);
    } else {
        m_new = source->colorTransitions;
    }
    push(this);
}

void UndoColorCopy::redo()
{
    m_document->setColorTransitions(m_new);
    Connector& hub = Connector::instance();
    // m_merged is fixed at construction, so redo and undo ask for a timeline reload in the same
    // cases.
    if (m_merged)
        emit hub.reloadTimeLine();
    emit hub.onPanoDefUpdated();
}

void UndoColorCopy::undo()
{
    // The complete earlier list goes back, so undo need not know which transitions the merge
    // touched.
    m_document->setColorTransitions(m_old);
    Connector& hub = Connector::instance();
    if (m_merged)
        emit hub.reloadTimeLine();
    emit hub.onPanoDefUpdated();
}

} // namespace UIHistoryCommands
