#pragma once
// Collects the profiler's timeline events per row of the profiler view and keeps the most
// recent half second (500000 microseconds) of each row. GPU events arrive with the names of
// their timestamp query objects as times; they are resolved into microseconds by the thread
// that adds a GPU event, once the GPU has written both timestamps, without waiting for it.
//
// Every row starts with a placeholder event at position 0, which the view skips.

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>

class ZProfiler;

class ZProfilerController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int position READ position WRITE setPosition NOTIFY positionChanged)
    Q_PROPERTY(qint64 startTime READ startTime WRITE setStartTime NOTIFY startTimeChanged)
    Q_PROPERTY(int duration READ duration WRITE setDuration NOTIFY durationChanged)
    Q_PROPERTY(int renderBegin READ renderBegin WRITE setRenderBegin NOTIFY renderBeginChanged)
    Q_PROPERTY(int renderEnd READ renderEnd WRITE setRenderEnd NOTIFY renderEndChanged)

public:
    // Events older than this (in microseconds before the newest end) leave their row.
    static constexpr qint64 windowMicroseconds = 500000;

    explicit ZProfilerController(QObject* parent = nullptr);
    ~ZProfilerController() override;

    // Registers the class as the QML type "Profiler" 1.0 of the given module.
    static int registerQmlType(const char* uri);

    int position() const { return m_position; }
    void setPosition(int value);
    // Left edge of the window shown, microseconds since the profiler origin.
    qint64 startTime() const { return m_startTime.load(std::memory_order_relaxed); }
    void setStartTime(qint64 value);
    // Width of the window shown, milliseconds.
    int duration() const { return m_duration; }
    void setDuration(int value);
    int renderBegin() const { return 0; }
    void setRenderBegin(int value);
    int renderEnd() const { return m_duration; }
    void setRenderEnd(int value);

    // Row label to a QVariant holding the row's QVariantList, placeholder first.
    Q_INVOKABLE QVariantMap getTransitions();
    // Appends an event to a row; with a profiler and the row "GPU", first resolves the pending
    // GPU events whose timestamps are available, through the profiler's OpenGL functions.
    Q_INVOKABLE void addTransition(const QString& parameterId, const QVariantMap& transition,
                                   ZProfiler* prof = nullptr);
    // Forgets every row.
    Q_INVOKABLE void clear();

    // Drops the unresolved GPU events timed by the given start query object: the profiler
    // calls it before it reuses the query for a new scope.
    void dropPendingGpuEvents(qint64 startQuery);

signals:
    void positionChanged(int);
    void startTimeChanged(qint64);
    void durationChanged(int);
    void renderBeginChanged(int);
    void renderEndChanged(int);

private:
    struct TransitionTimes
    {
        qint64 pending;
        qint64 start;
        qint64 end;
    };

    void resolveGpuEvents(QVariantList& events, QList<TransitionTimes>& times, ZProfiler* prof,
                          qint64& newEnd);

    int m_position;
    std::atomic<qint64> m_startTime;
    int m_duration;
    QMap<QString, QVariantList> m_transitions;
    QMap<QString, QList<TransitionTimes>> m_times;
    QMutex m_mutex;
};
