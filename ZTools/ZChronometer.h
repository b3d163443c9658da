#pragma once
// Named timers on the wall clock (milliseconds since the Unix epoch). Every thread that starts
// a name gets a measurement record of its own, keyed "<name>@<address of its QThread>", so a
// name timed inside a parallel loop accumulates one record per worker thread. Queries take a
// thread index: the position of a thread in the order in which threads first started the
// name, or -1 for all threads of the name.
//
// Locking is per table entry. report() and clear() walk the tables without locks and must run
// only while no other thread starts, stops, adds or resets.
//
// Unit codes of the conversions: 1 ns, 2 us, 3 ms, 4 s, 5 min, 6 h; any other code means s.

#include <QString>
#include <QStringList>
#include <QtGlobal>

class ZChronometer
{
public:
    enum Unit { Nanoseconds = 1, Microseconds = 2, Milliseconds = 3, Seconds = 4, Minutes = 5, Hours = 6 };

    struct TimerRecord
    {
        qint64 count = 0;
        qint64 total = 0;
        qint64 start = 0;
        qint64 lastStop = 0;
    };

    // Hash and equality of the tables' QString keys.
    struct TbbHashStringCompare
    {
        static size_t hash(const QString& key) { return qHash(key); }
        static bool equal(const QString& a, const QString& b) { return a == b; }
    };

    static void start(const QString& name);
    // Duration of this measurement in ticks; 0 when the calling thread has no record for the name.
    static qint64 stop(const QString& name);
    static double stop(const QString& name, int unit);

    static qint64 elapsed(const QString& name, int threadIndex);
    static double elapsed(const QString& name, int unit, int threadIndex);
    static qint64 count(const QString& name, int threadIndex);
    // Threads of the name whose record exists; with onlyCompleted, only those with a measurement.
    static int threadCount(const QString& name, bool onlyCompleted);

    // Forgets the name in every thread.
    static void reset(const QString& name);
    // Books a measurement of the given ticks on the calling thread's record without timing it.
    static void add(const QString& name, qint64 ticks);

    static QString durationText(qint64 ticks);
    // One line " <key> : <total>, <count>\r\n" per record.
    static QString report();
    static double convert(int unit, qint64 ticks);
    static qint64 now();
    static qint64 tickRate();
    static void clear();

private:
    ZChronometer() = delete;
};

// Times a named chronometer for the lifetime of the object, on the creating thread.
class ZChronometerScope
{
public:
    explicit ZChronometerScope(const QString& name) : m_name(name) { ZChronometer::start(m_name); }
    ~ZChronometerScope() { ZChronometer::stop(m_name); }
    ZChronometerScope(const ZChronometerScope&) = delete;
    ZChronometerScope& operator=(const ZChronometerScope&) = delete;

private:
    QString m_name;
};

// A stopwatch on the chronometer's clock for use by one thread.
class ZSimpleChronometer
{
public:
    ZSimpleChronometer();
    virtual ~ZSimpleChronometer();

    // Starts when not running; while running it does nothing.
    void start();
    // Returns the elapsed ticks and keeps them until the next start or reset.
    qint64 stop();
    void reset();
    qint64 elapsed() const;
    double elapsed(int unit) const;
    bool isRunning() const { return m_running; }

private:
    qint64 m_tickRate;
    qint64 m_start;
    qint64 m_stoppedTime;
    bool m_running;
};
