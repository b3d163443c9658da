/*
 * Connects a QML timeline to the project document and to the panorama job. Position, render range
 * and selection live in the document, while duration, playing state and tool modes live in this
 * object; typical setters return early on an unchanged value, store the new one and then emit.
 * Edits of transitions go through history commands instead of direct writes. The directors-cut
 * mode picks the set of tracks used for snapping, for cutting before an edit and for jumps between
 * transitions. Apart from getFps, methods that read m_document use it without a null test, so it
 * has to be set before they are called.
 */
#include "timeline/CtrlTimeLine.h"

#include "history/UIHistoryCommands.h"
#include "jobs/PanoVideo.h"
#include "project/PanoVideoDef.h"
#include "settings/ApplicationSettings.h"

#include "ZDesktopServices.h"
#include "ZuiDesktopOpen.h"
#include "ZuiPixmaps.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlContext>
#include <QtQml>

#include <algorithm>

namespace {

QVariantList toVariantList(const QList<double>& values)
{
    QVariantList list;
    list.reserve(values.size());
    for (double v : values)
        list.append(v);
    return list;
}

QCursor makeCutterCursor()
{
    const QPixmap pixmap = highDpiPixmap(QStringLiteral("UI:cutter_cursor.png"), 255);
    // The hotspot is the centre in logical pixels, hence the division: a 64 pixel image at ratio 2
    // is 32 wide and gets 16. For a null pixmap QSize() is -1 by -1, and -1 / 2 truncates to a
    // hotspot of 0.
    const QSize size = pixmap.isNull() ? QSize() : pixmap.size() / pixmap.devicePixelRatio();
    return QCursor(pixmap, size.width() / 2, size.height() / 2);
}

} // namespace

// Building the cursor loads a pixmap, so the QGuiApplication must exist before this object does.
// The two connections make a reload also refresh the motion and audio-level flags bound in QML.
CtrlTimeLine::CtrlTimeLine(QObject* parent) : QObject(parent), m_cutterCursor(makeCutterCursor())
{
    connect(this, &CtrlTimeLine::reloadTimeLine, this, &CtrlTimeLine::motionComputedChanged);
    connect(this, &CtrlTimeLine::reloadTimeLine, this, &CtrlTimeLine::rmsComputedChanged);
}

void CtrlTimeLine::publish(QQmlContext* context)
{
    // The type is registered as uncreatable so that QML can use its enums but not make a second
    // instance. The context does not own the object, which must therefore outlive it.
    qmlRegisterUncreatableType<CtrlTimeLine>("com.zevra", 1, 0, "CtrlTimeLine", QString());
    context->setContextProperty(QStringLiteral("ctrlTimeLine"), this);
}

void CtrlTimeLine::setJob(PanoVideo* job)
{
    // The old connection is dropped first. Otherwise a replaced job would still open its files
    // here, and setting the same job twice would open each file twice.
    if (m_job)
        disconnect(m_job, &PanoVideo::panoCreated, this, &CtrlTimeLine::onPanoCreated);
    m_job = job;
    if (m_job)
        connect(m_job, &PanoVideo::panoCreated, this, &CtrlTimeLine::onPanoCreated);
}

void CtrlTimeLine::reset()
{
    // The fields are written directly, without signals. Going back to 1 matters because
    // loadProject takes the current duration as a lower bound, and a longer earlier project would
    // otherwise stretch the next one.
    m_duration = 1;
    m_playing = false;
    m_noVideo = true;
}

QList<CtrlTimeLine::Parameter> CtrlTimeLine::stitchingTracks()
{
    return {PARAMETER_CAMERAS, PARAMETER_HORIZON, PARAMETER_COLORS, PARAMETER_MASK};
}

QList<CtrlTimeLine::Parameter> CtrlTimeLine::authoringTracks()
{
    return {PARAMETER_CROP, PARAMETER_ORIENTATION};
}

QList<CtrlTimeLine::Parameter> CtrlTimeLine::currentTracks() const
{
    return m_directorsCutMode ? authoringTracks() : stitchingTracks();
}

// ---- properties ---------------------------------------------------------------------------

int CtrlTimeLine::position() const
{
    return int(m_document->getPosition());
}

void CtrlTimeLine::setPosition(qlonglong p)
{
    if (p == m_document->getPosition())
        return;
    // The early return above compares the raw request, and clamping comes after it. With a
    // duration of 1000, a request for 1200 stores 1000 and both signals carry 1000.
    const qlonglong clamped = std::max<qlonglong>(0, std::min<qlonglong>(p, m_duration));
    m_document->setPosition(clamped);
    emit positionChanged(int(clamped));
    emit seek(int(clamped));
}

void CtrlTimeLine::setDuration(qlonglong d)
{
    if (d == m_duration)
        return;
    m_duration = int(d);
    // An end of 0 counts as not set and becomes the full duration; an end past the new duration is
    // pulled back to it. Both ends are handled before durationChanged, so its listeners read the
    // updated values.
    const qint64 renderEnd = m_document->getRenderEnd();
    if (renderEnd == 0 || renderEnd > d)
        setRenderEnd(d);
    const qint64 selectionEnd = m_document->getSelectionEnd();
    if (selectionEnd == 0 || selectionEnd > d)
        setSelectionEnd(int(d));
    emit durationChanged(m_duration);
}

// Only changes the state and announces it. The play and pause signals come from playPreview and
// pausePreview.
void CtrlTimeLine::setPlaying(bool b)
{
    if (b == m_playing)
        return;
    m_playing = b;
    emit setPlayable(!b);
    emit playingChanged(b);
}

int CtrlTimeLine::renderBegin() const
{
    return int(m_document->getRenderBegin());
}

void CtrlTimeLine::setRenderBegin(qlonglong rb)
{
    // The begin must stay strictly below the end, and a request that breaks this is ignored, not
    // clamped. To move the range 1000-2000 to 3000-4000, set the end first; to move it to an
    // earlier place without overlap, set the begin first.
    if (rb == m_document->getRenderBegin() || rb >= m_document->getRenderEnd())
        return;
    m_document->setRenderBegin(rb);
    emit renderBeginChanged(int(rb));
}

int CtrlTimeLine::renderEnd() const
{
    return int(m_document->getRenderEnd());
}

void CtrlTimeLine::setRenderEnd(qlonglong re)
{
    if (re == m_document->getRenderEnd() || re <= m_document->getRenderBegin())
        return;
    m_document->setRenderEnd(re);
    emit renderEndChanged(int(re));
}

int CtrlTimeLine::selectionBegin() const
{
    return int(m_document->getSelectionBegin());
}

void CtrlTimeLine::setSelectionBegin(int sb)
{
    // Unlike the render range, the selection is not checked against its other end, so the two can
    // be set in either order.
    if (sb == m_document->getSelectionBegin())
        return;
    m_document->setSelectionBegin(sb);
    emit selectionBeginChanged(sb);
}

int CtrlTimeLine::selectionEnd() const
{
    return int(m_document->getSelectionEnd());
}

void CtrlTimeLine::setSelectionEnd(int se)
{
    if (se == m_document->getSelectionEnd())
        return;
    m_document->setSelectionEnd(se);
    emit selectionEndChanged(se);
}

bool CtrlTimeLine::motionComputed() const
{
    return m_document->isMotionComputed();
}

QVariantList CtrlTimeLine::motionCurve() const
{
    return toVariantList(m_document->getMotionCurve());
}

QVariantList CtrlTimeLine::rmsCurve() const
{
    return toVariantList(m_document->getRmsCurve());
}

QVariantList CtrlTimeLine::deltaExposureCurves() const
{
    return toVariantList(m_document->getDeltaExposureCurves());
}

void CtrlTimeLine::setDirectorsCutMode(bool m)
{
    // Both copies are compared because loadProject passes in the document's own flag. A test
    // against the document alone would always return there and leave m_directorsCutMode at its old
    // value.
    if (m == m_directorsCutMode && m == m_document->directorsCutEnabled)
        return;
    m_directorsCutMode = m;
    m_document->directorsCutEnabled = m;
    emit directorsCutModeChanged();
}

int CtrlTimeLine::nbVideos() const
{
    return m_document->getVideoFiles().size();
}

double CtrlTimeLine::motionSmoothSigma() const
{
    // Maps sigma from 0-30 to 0-1 and clamps the rest: 15 gives 0.5 and 45 gives 1.
    return std::max(0.0, std::min(1.0, m_document->sigma / 30.0));
}

bool CtrlTimeLine::displayMotion() const
{
    // Before the global settings exist, the default of a temporary ApplicationSettings is used.
    return globalApplicationSettings ? globalApplicationSettings->displayMotion : ApplicationSettings().displayMotion;
}

bool CtrlTimeLine::useResync() const
{
    return m_document->resync;
}

void CtrlTimeLine::setUseResync(bool r)
{
    m_document->resync = r;
}

void CtrlTimeLine::setEnableThreadedActions(bool e)
{
    if (e == m_enableThreadedActions)
        return;
    m_enableThreadedActions = e;
    emit enableThreadedActionsChanged();
}

void CtrlTimeLine::setNoVideo(bool n)
{
    if (n == m_noVideo)
        return;
    m_noVideo = n;
    emit noVideoChanged();
}

// ---- slots --------------------------------------------------------------------------------

void CtrlTimeLine::playPreview()
{
    setPlaying(true);
    emit play();
}

void CtrlTimeLine::pausePreview()
{
    setPlaying(false);
    emit pause();
}

void CtrlTimeLine::setTick(qlonglong p)
{
    {
        // The blocker silences setPosition, so a tick moves the position without asking for a
        // seek. It needs its own scope: still alive at the emit below, it would swallow that
        // signal too.
        const QSignalBlocker blocker(this);
        setPosition(p);
    }
    emit positionChanged(position());
}

void CtrlTimeLine::loadProject()
{
    // The duration has to lie beyond both the render end and the position. With a duration of 1, a
    // render end of 5000 and a position of 7000, the result is 7001.
    const qint64 wanted = std::max<qint64>({qint64(m_duration), m_document->getRenderEnd() + 1,
                                            m_document->getPosition() + 1});
    setDuration(wanted);
    setDirectorsCutMode(m_document->directorsCutEnabled);
    // These signals are sent whether or not a value changed, since the document can hold new
    // values that never passed through the setters here.
    emit resetTimelineZoom();
    emit seek(position());
    emit positionChanged(position());
    emit playingChanged(m_playing);
    emit renderBeginChanged(renderBegin());
    emit renderEndChanged(renderEnd());
    emit selectionBeginChanged(selectionBegin());
    emit selectionEndChanged(selectionEnd());
    emit motionComputedChanged();
    emit rmsComputedChanged();
    emit motionSmoothSigmaChanged();
    emit needTransitionEdition(-1, -1);
}

void CtrlTimeLine::nextFrame()
{
    setPlaying(false);
    const double fd = m_document->getFrameDuration();
    const qint64 k = qint64(double(position()) / fd);
    // The extra 1 keeps the truncated position inside the target frame. With a frame duration of
    // 33.4, frame 1 starts at 33.4, which truncates to 33 and still counts as frame 0, so stepping
    // would get stuck; 34 counts as frame 1.
    setPosition(qlonglong(double(k + 1) * fd + 1.0));
}

void CtrlTimeLine::previousFrame()
{
    setPlaying(false);
    const double fd = m_document->getFrameDuration();
    const qint64 k = qint64(double(position()) / fd);
    // From frame 0 the target is negative, for example -39 with a frame duration of 40, and
    // setPosition clamps it to 0.
    setPosition(qlonglong(double(k - 1) * fd + 1.0));
}

void CtrlTimeLine::goIn()
{
    setPlaying(false);
    setPosition(m_document->getRenderBegin());
}

void CtrlTimeLine::goOut()
{
    setPlaying(false);
    setPosition(m_document->getRenderEnd());
}

void CtrlTimeLine::setSnapMode(bool sm)
{
    if (sm == m_snapMode)
        return;
    m_snapMode = sm;
    emit snapModeChanged();
}

void CtrlTimeLine::setFpsMode(bool fm)
{
    if (fm == m_fpsMode)
        return;
    m_fpsMode = fm;
    emit fpsModeChanged();
}

void CtrlTimeLine::setToolMode(ToolMode tm)
{
    if (tm == m_toolMode)
        return;
    m_toolMode = tm;
    // The cursor is replaced only while an override is active, so a change of tool never starts
    // one by itself.
    if (QGuiApplication::overrideCursor())
        setOverrideCursor();
    emit toolModeChanged();
}

void CtrlTimeLine::onPanoCreated(QString file)
{
    // Without a program for panorama files the file is still written: say where, so that the
    // user can open it in their editor themselves.
    ZDesktopServices::openFile(file, zui::tellNoProgram(QDir::toNativeSeparators(file), nullptr,
                                                        tr("The panorama file was written:")));
}

void CtrlTimeLine::editPano()
{
    // All the conditions are tested before the cut, so a refused call leaves the transitions as
    // they were.
    if (!m_enableThreadedActions || !m_job || !m_job->isIdle())
        return;
    if (m_cutBeforeEdit)
        splitAtPosition(currentTracks());
    m_job->prepareStitch(2, QString(), QString());
    m_job->start(QThread::InheritPriority);
}

void CtrlTimeLine::splitAtPosition(const QList<Parameter>& parameters)
{
    const qint64 p = m_document->getPosition();
    for (Parameter track : parameters) {
        if (m_document->getConsideredState(unsigned(track)) != PanoVideoDef::Considered)
            continue;
        const int count = m_document->getTransitionCount(track);
        for (int k = 0; k < count; ++k) {
            const PanoVideoDef::Transition& t = m_document->getTransition(track, k);
            // The comparison is strict at both ends: a position exactly on a start or an end cuts
            // nothing, which rules out a piece of zero length. The break keeps it to one cut per
            // track, and count was read before that cut.
            if (t.start < p && p < t.end) {
                splitTransition(track, k, int(p));
                emit splitTransitionSignal(track, k, int(p));
                break;
            }
        }
    }
}

// ---- invokables ---------------------------------------------------------------------------

QVariantList CtrlTimeLine::getTransitions(Parameter parameterId) const
{
    QVariantList list;
    const int count = m_document->getTransitionCount(parameterId);
    for (int i = 0; i < count; ++i) {
        const PanoVideoDef::Transition& t = m_document->getTransition(parameterId, i);
        QVariantMap map;
        map.insert(QStringLiteral("start"), int(t.start));
        map.insert(QStringLiteral("end"), int(t.end));
        map.insert(QStringLiteral("type"), int(t.type));
        map.insert(QStringLiteral("editable"), t.editable);
        map.insert(QStringLiteral("icon"), getIcon(parameterId, i));
        list.append(map);
    }
    return list;
}

void CtrlTimeLine::addTransition(Parameter parameterId, QVariantMap transition)
{
    PanoVideoDef::Transition t;
    // A key missing from the map reads as 0, and any "editable" entry is ignored because added
    // transitions are always editable.
    t.start = transition.value(QStringLiteral("start")).toInt();
    t.end = transition.value(QStringLiteral("end")).toInt();
    t.type = transition.value(QStringLiteral("type")).toInt();
    t.editable = true;
    new UIHistoryCommands::UndoAddTransition(m_document, parameterId, t);
}

void CtrlTimeLine::editTransition(Parameter parameterId, int index, QString key, int value)
{
    new UIHistoryCommands::UndoEditTransition(m_document, parameterId, index, key, value);
}

void CtrlTimeLine::removeTransition(Parameter parameterId, int index)
{
    new UIHistoryCommands::UndoRemoveTransition(m_document, parameterId, index);
}

void CtrlTimeLine::removeState(Parameter parameterId, int index)
{
    new UIHistoryCommands::UndoRemoveState(m_document, parameterId, index);
}

void CtrlTimeLine::splitTransition(Parameter parameterId, int index, int time)
{
    new UIHistoryCommands::UndoSplitTransition(m_document, parameterId, index, time);
}

// Jumps to the nearest transition edge before or after the position. A parameterId of -1 searches
// the current tracks, any other value just that track. With no edge on that side the position
// stays.
void CtrlTimeLine::seekOnTransition(bool ascending, int parameterId)
{
    QList<Parameter> tracks;
    if (parameterId == -1)
        tracks = currentTracks();
    else
        tracks.append(Parameter(parameterId));
    QList<qint64> times;
    for (Parameter track : tracks) {
        const int count = m_document->getTransitionCount(track);
        // Starts at 1, so the edges of a track's first transition are not stops unless another
        // transition shares them.
        for (int i = 1; i < count; ++i) {
            const PanoVideoDef::Transition& t = m_document->getTransition(track, i);
            times.append(t.start);
            times.append(t.end);
        }
    }
    const qint64 p = m_document->getPosition();
    if (ascending) {
        std::sort(times.begin(), times.end());
        for (qint64 t : times)
            if (t > p) {
                setPosition(t);
                return;
            }
    } else {
        std::sort(times.begin(), times.end(), std::greater<qint64>());
        for (qint64 t : times)
            if (t < p) {
                setPosition(t);
                return;
            }
    }
}

int CtrlTimeLine::isTransitionConsidered(Parameter parameterId) const
{
    return int(m_document->getConsideredState(unsigned(parameterId)));
}

bool CtrlTimeLine::panoVideoIsRunning() const
{
    return m_job && !m_job->isIdle();
}

QColor CtrlTimeLine::getVVColor() const
{
    return QColor(30, 144, 255);
}

double CtrlTimeLine::getFps() const
{
    if (m_document && m_document->getFps() > 0.0)
        return m_document->getFps();
    // The fallback is 1 and not 0, so a caller can divide by the result even without a document or
    // a known rate.
    return 1.0;
}

int CtrlTimeLine::getSnapTime(int t, int timetoExclude)
{
    // The sorted list is built only while m_snapDirty is set and is reused afterwards, so
    // timetoExclude has an effect only in the call that rebuilds it.
    if (m_snapDirty) {
        m_snapTimes.clear();
        for (Parameter track : currentTracks()) {
            const int count = m_document->getTransitionCount(track);
            for (int i = 0; i < count; ++i) {
                const PanoVideoDef::Transition& tr = m_document->getTransition(track, i);
                m_snapTimes.append(int(tr.start));
                m_snapTimes.append(int(tr.end));
            }
        }
        m_snapTimes << position() << renderBegin() << renderEnd() << selectionBegin() << selectionEnd();
        // Removes a single occurrence, so another edge at the same time stays available as a snap
        // target.
        m_snapTimes.removeOne(timetoExclude);
        std::sort(m_snapTimes.begin(), m_snapTimes.end());
        m_snapDirty = false;
    }
    int i = 0;
    const int last = m_snapTimes.size() - 1;
    // Moves on while t has reached the midpoint to the next time, so a tie goes to the later one.
    // With 0, 1000, 3000, a t of 600 passes 500 but not 2000 and gives 1000. Adding half the
    // difference avoids overflowing the sum of two large times.
    while (i < last && t >= m_snapTimes[i] + (m_snapTimes[i + 1] - m_snapTimes[i]) / 2)
        ++i;
    return m_snapTimes.value(i, t);
}

void CtrlTimeLine::setOverrideCursor()
{
    // Qt stacks override cursors. Popping the old one first keeps a single entry from here, so one
    // call to restoreOverrideCursor is enough to remove it.
    if (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
    QGuiApplication::setOverrideCursor(m_toolMode == TOOL_CUTTER ? m_cutterCursor : QCursor(Qt::ArrowCursor));
}

void CtrlTimeLine::restoreOverrideCursor()
{
    QGuiApplication::restoreOverrideCursor();
}

// Here t is the index of a crop transition, not a time. Other tracks get an empty string.
QString CtrlTimeLine::getIcon(Parameter parameterId, int t) const
{
    if (parameterId != PARAMETER_CROP)
        return QString();
    // The order is the mapping: the projection number is used directly as the index, so entries
    // must not be reordered. The limit below follows the array size, and a number outside 0 to 9
    // gives an empty string.
    static const char* const icons[] = {
        "image://hdpi/UI:proj_spherical.png",   "image://hdpi/UI:proj_cylindrical.png",
        "image://hdpi/UI:proj_planar.png",      "image://hdpi/UI:proj_mercator.png",
        "image://hdpi/UI:proj_panini.png",      "image://hdpi/UI:proj_hammer.png",
        "image://hdpi/UI:proj_mirrorball.png",  "image://hdpi/UI:proj_orthographic.png",
        "image://hdpi/UI:proj_stereographic.png", "image://hdpi/UI:proj_fisheye.png",
    };
    const int projection = m_document->getCropTransitionProjection(t);
    if (projection < 0 || projection >= int(sizeof(icons) / sizeof(icons[0])))
        return QString();
    return QString::fromLatin1(icons[projection]);
}
