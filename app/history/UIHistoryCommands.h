/*
 * Gives each kind of project edit a command class holding what it takes to apply the edit and to
 * reverse it. The stack drives redo and undo, and both report through Connector, which initialize
 * links to the window and the timeline. Earlier state is kept as a document snapshot, as one
 * transition, or as copies of the values concerned. Commands do not own the document they point
 * to, so it must outlive their entries. Classes that override id can take in a following command
 * of their own class.
 */
#pragma once
// The undo commands of the open video project, the one stack they go on and the signal hub
// through which their undo and redo tell the views what changed. Constructing a command (with
// new, the pointer not kept) applies the edit and records it.

#include "project/PanoVideoDef.h"

#include <QMap>
#include <QObject>
#include <QStringList>
#include <QVector>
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
    // The flag is true when the number of transitions of some type differs after the edit. The
    // time is narrowed to int from the command's 64-bit value.
    void panoVideoDefUpdated(bool transitionCountChanged, int time);
    void onSoundSyncValidation(QMap<QString, int> delays);
    // Type and index by turns, so the list length is even; it is empty when the edit recorded no
    // change.
    void transitionUpdated(QVariantList changes);
    void reloadTimeLine();
    void rmsComputedChanged();
    void motionComputedChanged();
    void transitionsChanged();
    // The pair (-1, -1) names no transition and ends the edit in progress.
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
    // Cleared by the first redo of commands that treat that run differently. The others, such as
    // UndoSetVideo and the worker results, ignore it and leave it at 1.
    qint32 firstRedo = 1;
};

// ---- snapshot commands ----------------------------------------------------------------------

// Takes a new reference panorama (the command owns it; each redo hands the document a clone).
class UndoSetPanoDef : public UndoCommand
{
public:
    UndoSetPanoDef(PanoVideoDef* document, PanoDef* pano, qint64 time, int flags);
    ~UndoSetPanoDef() override;
    void redo() override;
    void undo() override;

private:
    PanoVideoDef* m_document;
    std::unique_ptr<PanoDef> m_pano;
    qint64 m_time;
    int m_flags;
    // Null until the first redo, which takes it before changing the document; undo relies on it.
    std::unique_ptr<PanoVideoDef> m_snapshot;
    // Worked out with m_changes on the first redo, then sent unchanged by undo and later redos.
    bool m_countsChanged = false;
    QVariantList m_changes;
};

class UndoSetVideo : public UndoCommand
{
public:
    UndoSetVideo(PanoVideoDef* document, const QStringList& files);
    ~UndoSetVideo() override;
    void redo() override;
    void undo() override;
    // The ids in this header, 0 to 4, must stay distinct, since QUndoStack offers a merge only
    // between equal ids. The default of -1 turns merging off.
    int id() const override { return 0; }
    bool mergeWith(const QUndoCommand* other) override;

private:
    PanoVideoDef* m_document;
    QStringList m_files;
    // Replaced at each redo, unlike the snapshots of the panorama and projection commands, which
    // are taken once.
    std::unique_ptr<PanoVideoDef> m_snapshot;
};

class UndoSetProjection : public UndoCommand
{
public:
    UndoSetProjection(PanoVideoDef* document, const ProjectionParameters& parameters, qint64 time, int flags);
    ~UndoSetProjection() override;
    void redo() override;
    void undo() override;

private:
    PanoVideoDef* m_document;
    ProjectionParameters m_parameters;
    qint64 m_time;
    int m_flags;
    std::unique_ptr<PanoVideoDef> m_snapshot;
    bool m_countsChanged = false;
    QVariantList m_changes;
};

// ---- timeline commands ----------------------------------------------------------------------

class UndoAddTransition : public UndoCommand
{
public:
    UndoAddTransition(PanoVideoDef* document, int type, const PanoVideoDef::Transition& transition);
    void redo() override;
    void undo() override;

private:
    PanoVideoDef* m_document;
    int m_type;
    // Holds only start, end, type and editable of the transition passed in.
    PanoVideoDef::Transition m_transition;
    // Stays at -1 until redo has stored the position the document gave; undo removes by it.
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
    // Both hold the timing only. A merge replaces m_after and leaves m_before alone.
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
    // A clone made by the document, not just the timing, so that undo can bring back the
    // transition's content too.
    std::unique_ptr<PanoVideoDef::Transition> m_kept;
};

// Differs from UndoRemoveTransition in also restoring the start of the following transition, so
// there must be one at index + 1.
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
    // Valid from the first redo on, when it is read together with the clone.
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

// ---- value commands -------------------------------------------------------------------------

class UndoSetVideosDelays : public UndoCommand
{
public:
    UndoSetVideosDelays(PanoVideoDef* document, const QMap<QString, int>& delays);
    void redo() override;
    void undo() override;

private:
    PanoVideoDef* m_document;
    QMap<QString, int> m_new;
    QMap<QString, int> m_old;
};

class UndoSetExposureScaler : public UndoCommand
{
public:
    UndoSetExposureScaler(PanoVideoDef* document, qint64 time, float scaler);
    void redo() override;
    void undo() override;
    int id() const override { return 2; }
    bool mergeWith(const QUndoCommand* other) override;

private:
    PanoVideoDef* m_document;
    qint64 m_time;
    // The scaler found at m_time before the edit, if a colour transition was there; merging does
    // not change it.
    double m_old;
    double m_new;
    QVariantList m_changes;
};

class UndoSetBlendingDatas : public UndoCommand
{
public:
    UndoSetBlendingDatas(PanoVideoDef* document, RenderPresetDatas datas);
    void redo() override;
    void undo() override;

private:
    PanoVideoDef* m_document;
    RenderPresetDatas m_new;
    RenderPresetDatas m_old;
};

class UndoStereoAssignments : public UndoCommand
{
public:
    UndoStereoAssignments(PanoVideoDef* document, const QList<int>& assignments, int renderMode, bool enabled,
                          double interocular, double convergence);
    void redo() override;
    void undo() override;

    // Filled by position from a brace list, so the field order is part of how the constructor
    // works.
    struct State
    {
        QList<int> assignments;
        int renderMode = 0;
        bool enabled = false;
        double interocular = 0.0;
        double convergence = 0.0;
    };

private:
    void write(const State& state);

    PanoVideoDef* m_document;
    State m_new;
    State m_old;
};

// Throws the document's ZException "Unknown output type (%1)" for an output type outside 0..6,
// before anything is written or recorded.
class UndoSetRenderSettings : public UndoCommand
{
public:
    UndoSetRenderSettings(PanoVideoDef* document, const PanoDatas& datas, const VideoOutputRules& rules,
                          const int& audio, const QString& outputFile, const int& outputType,
                          const bool& frameNumbering);
    void redo() override;
    void undo() override;

    // The fields follow the argument order of setRenderSettings. The old state's outputFile is the
    // stored name and may be empty.
    struct State
    {
        PanoDatas datas;
        VideoOutputRules rules;
        int audio = 0;
        QString outputFile;
        int outputType = 0;
        bool frameNumbering = false;
    };

private:
    PanoVideoDef* m_document;
    State m_new;
    State m_old;
};

class UndoSetRollingShutterPercentage : public UndoCommand
{
public:
    UndoSetRollingShutterPercentage(PanoVideoDef* document, double percentage);
    void redo() override;
    void undo() override;
    int id() const override { return 4; }
    bool mergeWith(const QUndoCommand* other) override;

private:
    PanoVideoDef* m_document;
    double m_new;
    // One old value for each video against a single new one, in the order in which the document's
    // videos are walked.
    QVector<double> m_old;
};

class UndoSetRollingShutterCorrection : public UndoCommand
{
public:
    UndoSetRollingShutterCorrection(PanoVideoDef* document, bool enabled);
    void redo() override;
    void undo() override;

private:
    PanoVideoDef* m_document;
    bool m_new;
    bool m_old;
};

// ---- worker results: read from the worker's document copy in the constructor ----------------

// The stabilisation state of a document (PanoVideoDef::getMotions).
struct MotionState
{
    double sigma = 0.0;
    QMap<qint64, ZQuaternion> deltaRotation;
    QVector<ZQuaternion> notStabilizedPart;
    QVector<ZQuaternion> stabilisationRotation;

    // Takes a full copy, so a state stays valid after its source document changes or is deleted.
    static MotionState of(const PanoVideoDef& document);
    void writeTo(PanoVideoDef& document) const;
};

class UndoMotionCopy : public UndoCommand
{
public:
    UndoMotionCopy(PanoVideoDef* document, const PanoVideoDef* source);
    void redo() override;
    void undo() override;

private:
    PanoVideoDef* m_document;
    // Whole entries of both documents, because setVideoMotions takes the video map in addition to
    // what MotionState covers.
    QMap<QString, PanoVideoDef::VideoEntry> m_newVideos;
    QMap<QString, PanoVideoDef::VideoEntry> m_oldVideos;
    MotionState m_new;
    MotionState m_old;
};

// Covers the motion state without the video entries, and merges with a following command of its
// class, so a series of level changes is undone in one step.
class UndoMotionSmoothingCopy : public UndoCommand
{
public:
    UndoMotionSmoothingCopy(PanoVideoDef* document, const PanoVideoDef* source);
    void redo() override;
    void undo() override;
    int id() const override { return 3; }
    bool mergeWith(const QUndoCommand* other) override;

private:
    PanoVideoDef* m_document;
    MotionState m_new;
    MotionState m_old;
};

class UndoRmsCurveCopy : public UndoCommand
{
public:
    UndoRmsCurveCopy(PanoVideoDef* document, const PanoVideoDef* source);
    void redo() override;
    void undo() override;

private:
    PanoVideoDef* m_document;
    // The present curve with the worker's selection merged in, while m_newCache is taken from the
    // worker as it is.
    QMap<int, PanoVideoDef::RmsCurvePoint> m_newCurve;
    RmsMatchesCache m_newCache;
    QMap<int, PanoVideoDef::RmsCurvePoint> m_oldCurve;
    RmsMatchesCache m_oldCache;
};

class UndoColorCopy : public UndoCommand
{
public:
    UndoColorCopy(PanoVideoDef* document, const PanoVideoDef* source);
    void redo() override;
    void undo() override;

private:
    PanoVideoDef* m_document;
    QList<PanoVideoDef::ColorTransition> m_new;
    QList<PanoVideoDef::ColorTransition> m_old;
    // True when the worker's result was merged into the existing list instead of replacing it; it
    // also decides whether the timeline is told to reload.
    bool m_merged = false;
};

} // namespace UIHistoryCommands
