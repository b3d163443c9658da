#pragma once
// The controller behind the QML timeline: the timeline state of the current video project,
// frame stepping and snapping, and every transition edit of the view as an undo command. The
// position, the render range and the selection live in the document only.

#include <QColor>
#include <QCursor>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

class PanoVideo;
class PanoVideoDef;
class QQmlContext;

class CtrlTimeLine : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int position READ position WRITE writePosition NOTIFY positionChanged)
    Q_PROPERTY(int duration READ duration WRITE writeDuration NOTIFY durationChanged)
    Q_PROPERTY(bool playing READ playing WRITE setPlaying NOTIFY playingChanged)
    Q_PROPERTY(int renderBegin READ renderBegin WRITE writeRenderBegin NOTIFY renderBeginChanged)
    Q_PROPERTY(int renderEnd READ renderEnd WRITE writeRenderEnd NOTIFY renderEndChanged)
    Q_PROPERTY(int selectionBegin READ selectionBegin WRITE setSelectionBegin NOTIFY selectionBeginChanged)
    Q_PROPERTY(int selectionEnd READ selectionEnd WRITE setSelectionEnd NOTIFY selectionEndChanged)
    Q_PROPERTY(bool motionComputed READ motionComputed NOTIFY motionComputedChanged)
    Q_PROPERTY(QVariantList motionCurve READ motionCurve NOTIFY motionComputedChanged)
    Q_PROPERTY(QVariantList rmsCurve READ rmsCurve NOTIFY rmsComputedChanged)
    Q_PROPERTY(QVariantList deltaExposureCurves READ deltaExposureCurves NOTIFY motionComputedChanged)
    Q_PROPERTY(double motionFps READ getFps NOTIFY motionComputedChanged)
    Q_PROPERTY(bool fpsMode READ fpsMode WRITE setFpsMode NOTIFY fpsModeChanged)
    Q_PROPERTY(bool snapMode READ snapMode NOTIFY snapModeChanged)
    Q_PROPERTY(bool directorsCutMode READ directorsCutMode WRITE setDirectorsCutMode NOTIFY directorsCutModeChanged)
    Q_PROPERTY(ToolMode toolMode READ toolMode WRITE setToolMode NOTIFY toolModeChanged)
    Q_PROPERTY(int nbVideos READ nbVideos NOTIFY reloadTimeLine)
    Q_PROPERTY(double motionSmoothSigma READ motionSmoothSigma NOTIFY motionSmoothSigmaChanged)
    Q_PROPERTY(bool displayMotion READ displayMotion NOTIFY displayMotionChanged)
    Q_PROPERTY(bool useResync READ useResync WRITE setUseResync NOTIFY useResyncChanged)
    Q_PROPERTY(bool enableThreadedActions READ enableThreadedActions WRITE setEnableThreadedActions
                   NOTIFY enableThreadedActionsChanged)
    Q_PROPERTY(bool noVideo READ noVideo WRITE setNoVideo NOTIFY noVideoChanged)

public:
    enum Parameter {
        PARAMETER_CAMERAS = 0,
        PARAMETER_HORIZON = 1,
        PARAMETER_COLORS = 2,
        PARAMETER_MASK = 3,
        PARAMETER_CROP = 4,
        PARAMETER_ORIENTATION = 5,
    };
    Q_ENUM(Parameter)
    enum ConsideredState {
        Considered = 0,
        SmartcutUncompatibility = 1,
        IsocutOnly = 2,
        OneVideoUncompatibility = 3,
    };
    Q_ENUM(ConsideredState)
    enum ToolMode {
        TOOL_DEFAULT = 0,
        TOOL_CUTTER = 1,
    };
    Q_ENUM(ToolMode)

    explicit CtrlTimeLine(QObject* parent = nullptr);

    // Publishes the controller to a QML context as "ctrlTimeLine" and its type, for its
    // enumerations, as the uncreatable "CtrlTimeLine" of "com.zevra" 1.0.
    void publish(QQmlContext* context);

    void setDocument(PanoVideoDef* document) { m_document = document; }
    PanoVideoDef* document() const { return m_document; }
    void setJob(PanoVideo* job);
    void setCutBeforeEdit(bool cut) { m_cutBeforeEdit = cut; }
    // Back to "no video": duration 1, not playing, no video, without signals.
    void reset();
    void splitAtPosition(const QList<Parameter>& parameters);

    // Track lists of the two modes.
    static QList<Parameter> stitchingTracks();
    static QList<Parameter> authoringTracks();
    QList<Parameter> currentTracks() const;

    int position() const;
    void writePosition(int p) { setPosition(p); }
    int duration() const { return m_duration; }
    void writeDuration(int d) { setDuration(d); }
    bool playing() const { return m_playing; }
    void setPlaying(bool b);
    int renderBegin() const;
    void writeRenderBegin(int rb) { setRenderBegin(rb); }
    int renderEnd() const;
    void writeRenderEnd(int re) { setRenderEnd(re); }
    int selectionBegin() const;
    void setSelectionBegin(int sb);
    int selectionEnd() const;
    void setSelectionEnd(int se);
    bool motionComputed() const;
    QVariantList motionCurve() const;
    QVariantList rmsCurve() const;
    QVariantList deltaExposureCurves() const;
    bool fpsMode() const { return m_fpsMode; }
    bool snapMode() const { return m_snapMode; }
    bool directorsCutMode() const { return m_directorsCutMode; }
    void setDirectorsCutMode(bool m);
    ToolMode toolMode() const { return m_toolMode; }
    int nbVideos() const;
    double motionSmoothSigma() const;
    bool displayMotion() const;
    bool useResync() const;
    void setUseResync(bool r);
    bool enableThreadedActions() const { return m_enableThreadedActions; }
    void setEnableThreadedActions(bool e);
    bool noVideo() const { return m_noVideo; }
    void setNoVideo(bool n);
    bool cutBeforeEdit() const { return m_cutBeforeEdit; }
    const QCursor& cutterCursor() const { return m_cutterCursor; }

    Q_INVOKABLE QVariantList getTransitions(Parameter parameterId = PARAMETER_CAMERAS) const;
    Q_INVOKABLE void addTransition(Parameter parameterId, QVariantMap transition);
    Q_INVOKABLE void editTransition(Parameter parameterId, int index, QString key, int value);
    Q_INVOKABLE void removeTransition(Parameter parameterId, int index);
    Q_INVOKABLE void removeState(Parameter parameterId, int index);
    Q_INVOKABLE void splitTransition(Parameter parameterId, int index, int time);
    Q_INVOKABLE void seekOnTransition(bool ascending, int parameterId = -1);
    Q_INVOKABLE int isTransitionConsidered(Parameter parameterId) const;
    Q_INVOKABLE bool panoVideoIsRunning() const;
    Q_INVOKABLE QColor getVVColor() const;
    Q_INVOKABLE double getFps() const;
    Q_INVOKABLE int getSnapTime(int t, int timetoExclude);
    Q_INVOKABLE void dirtSnap() { m_snapDirty = true; }
    Q_INVOKABLE void setOverrideCursor();
    Q_INVOKABLE void restoreOverrideCursor();
    Q_INVOKABLE QString getIcon(Parameter parameterId, int t) const;

public slots:
    void playPreview();
    void pausePreview();
    void editPano();
    void setTick(qlonglong p);
    void setPosition(qlonglong p);
    void setDuration(qlonglong d);
    void setRenderBegin(qlonglong rb);
    void setRenderEnd(qlonglong re);
    void loadProject();
    void nextFrame();
    void previousFrame();
    void nextStep() { seekOnTransition(true, -1); }
    void previousStep() { seekOnTransition(false, -1); }
    void goIn();
    void goOut();
    void setSnapMode(bool sm);
    void setFpsMode(bool fm);
    void setToolMode(ToolMode tm);
    void onFrameCached(int frame) { emit addCachedFrame(frame); }
    void onFrameRemovedFromCache(int frame) { emit removeCachedFrame(frame); }
    void onCacheCleared() { emit cacheCleared(); }

protected slots:
    void onPanoCreated(QString file);

signals:
    void positionChanged(int position);
    void durationChanged(int duration);
    void playingChanged(bool playing);
    void renderBeginChanged(int renderBegin);
    void renderEndChanged(int renderEnd);
    void selectionBeginChanged(int selectionBegin);
    void selectionEndChanged(int selectionEnd);
    void motionComputedChanged();
    void rmsComputedChanged();
    void fpsModeChanged();
    void snapModeChanged();
    void directorsCutModeChanged();
    void toolModeChanged();
    void motionSmoothSigmaChanged();
    void displayMotionChanged();
    void useResyncChanged();
    void enableThreadedActionsChanged();
    void noVideoChanged();
    void addCachedFrame(int frame);
    void removeCachedFrame(int frame);
    void cacheCleared();
    void play();
    void pause();
    void seek(int position);
    void setPlayable(bool playable);
    void checkTransitionConsidered();
    void splitTransitionSignal(int paramIndex, int transitionIndex, int t);
    void updateStatesIconSignal(int t);
    void transitionsChanged();
    void reloadTimeLine();
    void resetTimelineZoom();
    void showMenu(QPoint point);
    void showStateMenu(QPoint point);
    void removeTransitionQML();
    void editTransitionQML();
    void removeStateQML();
    void selectStateQML();
    void needTransitionEdition(int param, int transition);
    void needColorEdition();
    void needStabilizationEdition();
    void needStitchingEdition();
    void transitionChangesMsg(QVariantList changes);

private:
    int m_duration = 1;
    bool m_playing = false;
    bool m_fpsMode = false;
    bool m_snapMode = false;
    bool m_directorsCutMode = false;
    bool m_enableThreadedActions = true;
    bool m_noVideo = true;
    ToolMode m_toolMode = TOOL_DEFAULT;
    bool m_cutBeforeEdit = false;
    bool m_snapDirty = true;
    QList<int> m_snapTimes;
    PanoVideoDef* m_document = nullptr;
    PanoVideo* m_job = nullptr;
    QCursor m_cutterCursor;
};
