/*
 * Keeps two parallel lists for each row behind one mutex: the event maps handed out for display,
 * and a compact record of their times used for resolving and trimming. addTransition works in a
 * fixed order: it resolves GPU events that are ready, drops events that fell out of the window,
 * moves the start time forward and appends the new event. An index must mean the same event in
 * both lists, so whatever is added to or removed from one must be added to or removed from the
 * other.
 */
#include "ZProfilerController.h"

#include "ZProfiler.h"

#include <QMutexLocker>
#include <QOpenGLFunctions_3_3_Core>
#include <QtQml/qqml.h>

#include <algorithm>
#include <limits>

namespace {

// Compared exactly with the row label in addTransition; only events of this row go through query
// resolution.
const QString gpuRow = QStringLiteral("GPU");

// Zero-length event that addTransition puts at index 0 of a new row. Trimming and
// dropPendingGpuEvents start at index 1, so it stays until clear().
QVariantMap placeholderEvent()
{
    QVariantMap event;
    event.insert(QStringLiteral("start"), qlonglong(0));
    event.insert(QStringLiteral("end"), qlonglong(0));
    event.insert(QStringLiteral("name"), QString());
    event.insert(QStringLiteral("color"), QStringLiteral("#659A23"));
    event.insert(QStringLiteral("zHint"), 1);
    return event;
}

} // namespace

ZProfilerController::ZProfilerController(QObject* parent)
    : QObject(parent), m_position(0), m_startTime(0), m_duration(500)
{
}

ZProfilerController::~ZProfilerController() = default;

int ZProfilerController::registerQmlType(const char* uri)
{
    return qmlRegisterType<ZProfilerController>(uri, 1, 0, "Profiler");
}

void ZProfilerController::setPosition(int value)
{
    // Returning early on an unchanged value keeps two-way QML bindings from triggering each other
    // endlessly.
    if (value == m_position)
        return;
    m_position = value;
    emit positionChanged(value);
}

void ZProfilerController::setStartTime(qint64 value)
{
    if (value == startTime())
        return;
    // Relaxed order is enough, because the atomic publishes only its own value; the row data is
    // guarded by m_mutex.
    m_startTime.store(value, std::memory_order_relaxed);
    const int end = renderEnd();
    if (end == 0 || end > value)
        setRenderEnd(static_cast<int>(
            qBound<qint64>(std::numeric_limits<int>::min(), value, std::numeric_limits<int>::max())));
    emit startTimeChanged(value);
}

void ZProfilerController::setDuration(int value)
{
    if (value == m_duration)
        return;
    m_duration = value;
    emit durationChanged(value);
}

void ZProfilerController::setRenderBegin(int value)
{
    if (value != 0)
        emit renderBeginChanged(value);
}

void ZProfilerController::setRenderEnd(int value)
{
    if (value != m_duration)
        emit renderEndChanged(value);
}

QVariantMap ZProfilerController::getTransitions()
{
    // The lists are implicitly shared, so the result is a cheap snapshot: a later addTransition
    // detaches its own list and leaves the returned one unchanged.
    QMutexLocker locker(&m_mutex);
    QVariantMap result;
    for (auto it = m_transitions.constBegin(); it != m_transitions.constEnd(); ++it)
        result.insert(it.key(), QVariant(it.value()));
    return result;
}

void ZProfilerController::resolveGpuEvents(QVariantList& events, QList<TransitionTimes>& times,
                                           ZProfiler* prof, qint64& newEnd)
{
    QOpenGLFunctions_3_3_Core* gl = prof->glFunctions();
    // The events stay pending and a later GPU event tries again.
    if (!gl)
        return;
    for (int k = 0; k < times.size(); ++k) {
        TransitionTimes& entry = times[k];
        if (entry.pending == 1) {
            GLuint available = 0;
            gl->glGetQueryObjectuiv(static_cast<GLuint>(entry.end), GL_QUERY_RESULT_AVAILABLE, &available);
            // Asking for the result before it is available would block until the GPU catches up.
            // Events are appended as their scopes finish, so the later ones are left for the next
            // call too.
            if (!available)
                break;
            GLuint64 t0 = 0;
            GLuint64 t1 = 0;
            gl->glGetQueryObjectui64v(static_cast<GLuint>(entry.start), GL_QUERY_RESULT, &t0);
            gl->glGetQueryObjectui64v(static_cast<GLuint>(entry.end), GL_QUERY_RESULT, &t1);
            QVariantMap event = events.at(k).toMap();
            // Each event carries the origin it is measured from, in nanoseconds: with origin
            // 5000000 and t0 7500000, start becomes 2500 microseconds.
            const qint64 origin = event.value(QStringLiteral("gpu_start")).toLongLong();
            // Signed differences: a timestamp before the origin gives a negative time, not a
            // wrapped one.
            entry.start = (static_cast<qint64>(t0) - origin) / 1000;
            entry.end = (static_cast<qint64>(t1) - origin) / 1000;
            entry.pending = 0;
            event.insert(QStringLiteral("start"), qlonglong(entry.start));
            event.insert(QStringLiteral("end"), qlonglong(entry.end));
            // toMap() gave a copy, so the changed map has to be put back.
            events[k] = event;
        }
        // A new GPU event arrives with a query name as its end, so the row's newest real time
        // comes from here, including events resolved in earlier calls.
        newEnd = std::max(newEnd, entry.end);
    }
}

void ZProfilerController::addTransition(const QString& parameterId, const QVariantMap& transition, ZProfiler* prof)
{
    QMutexLocker locker(&m_mutex);
    qint64 newEnd = transition.value(QStringLiteral("end")).toLongLong();

    auto row = m_transitions.find(parameterId);
    if (row == m_transitions.end()) {
        row = m_transitions.insert(parameterId, QVariantList());
        m_times.insert(parameterId, QList<TransitionTimes>());
    }
    QVariantList& events = row.value();
    QList<TransitionTimes>& times = m_times[parameterId];

    if (prof && parameterId == gpuRow)
        resolveGpuEvents(events, times, prof, newEnd);

    // Trim from the front, keeping the placeholder, up to the first event inside the window.
    int firstKept = 1;
    // With newEnd 700000, an event ending at 150000 goes (550000 is over the limit) and one ending
    // at 200000 stays (exactly 500000).
    while (firstKept < times.size() && newEnd - times.at(firstKept).end > windowMicroseconds)
        ++firstKept;
    if (firstKept > 1) {
        events.erase(events.begin() + 1, events.begin() + firstKept);
        times.erase(times.begin() + 1, times.begin() + firstKept);
    }

    const qint64 left = newEnd - windowMicroseconds;
    qint64 current = m_startTime.load(std::memory_order_relaxed);
    // Raises the start time and never lowers it, even when another thread changes it meanwhile: a
    // failed exchange reloads current and the comparison is made again.
    while (current < left && !m_startTime.compare_exchange_weak(current, left, std::memory_order_relaxed)) {
    }

    if (events.isEmpty()) {
        events.append(placeholderEvent());
        times.append(TransitionTimes{0, 0, 0});
    }
    events.append(transition);
    // A transition without a "gpu" entry converts to 0 here, so it is never treated as pending.
    times.append(TransitionTimes{transition.value(QStringLiteral("gpu")).toLongLong(),
                                 transition.value(QStringLiteral("start")).toLongLong(), transition.value(QStringLiteral("end")).toLongLong()});
}

void ZProfilerController::clear()
{
    QMutexLocker locker(&m_mutex);
    m_transitions = QMap<QString, QVariantList>();
    m_times = QMap<QString, QList<TransitionTimes>>();
}

void ZProfilerController::dropPendingGpuEvents(qint64 startQuery)
{
    QMutexLocker locker(&m_mutex);
    for (auto row = m_times.begin(); row != m_times.end(); ++row) {
        QList<TransitionTimes>& times = row.value();
        QVariantList& events = m_transitions[row.key()];
        // Runs backwards so that a removal does not shift entries still to be visited.
        for (int k = times.size() - 1; k >= 1; --k) {
            // The pending test matters: once resolved, start holds microseconds, which could equal
            // a query name by chance.
            if (times.at(k).pending == 1 && times.at(k).start == startQuery) {
                times.removeAt(k);
                events.removeAt(k);
            }
        }
    }
}
