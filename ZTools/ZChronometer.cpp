// TBB before any Qt header: Qt defines "emit" as a macro, which TBB uses as a name.
#include <tbb/concurrent_hash_map.h>

#include "ZChronometer.h"

#include <QDateTime>
#include <QThread>

#include <cmath>

namespace {

using TimerTable = tbb::concurrent_hash_map<QString, ZChronometer::TimerRecord, ZChronometer::TbbHashStringCompare>;
using NameTable = tbb::concurrent_hash_map<QString, QStringList, ZChronometer::TbbHashStringCompare>;

// Two tables work together: timers holds the records under their per-thread keys, and names maps a
// plain name to the list of those keys, which is how queries by name find the records.
struct Registry
{
    // clockNow() counts milliseconds, so a second has 1000 ticks. The conversions divide by this
    // rate, so clock and rate must change together.
    const qint64 tickRate = 1000;
    TimerTable timers;
    NameTable names;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

// Built during static initialisation, so the registry exists before any thread times anything.
const Registry& g_registryAtStart = registry();

inline qint64 clockNow()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The thread's address is part of the key, so start() and stop() reach the same record only when
// called on the same thread.
QString timerKey(const QString& name)
{
    const qint64 thread = static_cast<qint64>(reinterpret_cast<qintptr>(QThread::currentThread()));
    // Built by concatenation: a name holding "%1" must not take the thread number.
    return name + QLatin1Char('@') + QString::number(thread);
}

// Returns a copy, so the lock on the name's entry is gone before the caller locks timer entries.
// start() takes the two locks in the order timer, then name; holding the name here while locking
// timers could deadlock with it.
QStringList keysOf(const QString& name)
{
    NameTable::const_accessor acc;
    if (!registry().names.find(acc, name))
        return QStringList();
    return acc->second;
}

enum class Field { Total, Count };

// A key taken from the list may have lost its record by now, because reset() can run in between;
// it then counts as 0.
qint64 recordField(const QString& key, Field field)
{
    TimerTable::accessor acc;
    if (!registry().timers.find(acc, key))
        return 0;
    return field == Field::Total ? acc->second.total : acc->second.count;
}

// With two threads whose totals are 30 and 50, index -1 gives 80, index 1 gives 50 and index 2
// gives 0. An unknown name has an empty key list and gives 0 too.
qint64 sumOf(const QString& name, int threadIndex, Field field)
{
    const QStringList keys = keysOf(name);
    if (threadIndex == -1) {
        qint64 sum = 0;
        for (const QString& key : keys)
            sum += recordField(key, field);
        return sum;
    }
    if (threadIndex < 0 || threadIndex >= keys.size())
        return 0;
    return recordField(keys.at(threadIndex), field);
}

// Goes through seconds as a double, so fractions survive: 1500 ticks at rate 1000 are 1.5 s, which
// is 1500 in milliseconds and 0.025 in minutes.
double convertAtRate(int unit, qint64 ticks, qint64 rate)
{
    const double seconds = static_cast<double>(ticks) / static_cast<double>(rate);
    switch (unit) {
    case ZChronometer::Nanoseconds:
        return seconds * 1e9;
    case ZChronometer::Microseconds:
        return seconds * 1e6;
    case ZChronometer::Milliseconds:
        return seconds * 1000.0;
    case ZChronometer::Minutes:
        return seconds / 60.0;
    case ZChronometer::Hours:
        return seconds / 3600.0;
    default:
        return seconds;
    }
}

QString shortNumber(double value)
{
    return QString::number(value, 'g', 6);
}

} // namespace

void ZChronometer::start(const QString& name)
{
    Registry& reg = registry();
    const QString key = timerKey(name);
    TimerTable::accessor acc;
    // insert() is true only when the key is new, so a thread's key enters the name's list once and
    // its position there stays its thread index. Either way acc ends up locked on the record.
    if (reg.timers.insert(acc, key)) {
        NameTable::accessor list;
        reg.names.insert(list, name);
        list->second.append(key);
    }
    // Read last, so the table work and any wait for a lock are not timed. A second start without a
    // stop moves the start time and books nothing.
    acc->second.start = clockNow();
}

qint64 ZChronometer::stop(const QString& name)
{
    // Read before the lookup, for the same reason as in start(): waiting for the entry must not
    // lengthen the measurement.
    const qint64 clock = clockNow();
    TimerTable::accessor acc;
    if (!registry().timers.find(acc, timerKey(name)))
        return 0;
    TimerRecord& rec = acc->second;
    // rec.start is not cleared here, so each stop needs a start of its own.
    const qint64 d = clock - rec.start;
    rec.total += d;
    rec.count += 1;
    rec.lastStop = clock;
    return d;
}

double ZChronometer::stop(const QString& name, int unit)
{
    return convert(unit, stop(name));
}

qint64 ZChronometer::elapsed(const QString& name, int threadIndex)
{
    return sumOf(name, threadIndex, Field::Total);
}

// The second argument is the unit here, but the thread index in the overload with two arguments.
double ZChronometer::elapsed(const QString& name, int unit, int threadIndex)
{
    return convert(unit, elapsed(name, threadIndex));
}

qint64 ZChronometer::count(const QString& name, int threadIndex)
{
    return sumOf(name, threadIndex, Field::Count);
}

int ZChronometer::threadCount(const QString& name, bool onlyCompleted)
{
    int n = 0;
    for (const QString& key : keysOf(name)) {
        TimerTable::accessor acc;
        // A record that was started but never stopped still has count 0, which is what
        // onlyCompleted leaves out.
        if (registry().timers.find(acc, key) && (!onlyCompleted || acc->second.count > 0))
            ++n;
    }
    return n;
}

void ZChronometer::reset(const QString& name)
{
    Registry& reg = registry();
    // The key list has to be read before the name is erased, as it is the way from the name to its
    // records. A measurement running at this moment loses its record, and its stop() returns 0.
    for (const QString& key : keysOf(name))
        reg.timers.erase(key);
    reg.names.erase(name);
}

void ZChronometer::add(const QString& name, qint64 ticks)
{
    TimerTable::accessor acc;
    registry().timers.insert(acc, timerKey(name));
    acc->second.total += ticks;
    acc->second.count += 1;
}

// Picks the largest unit whose value is above 1. For 3725000 ticks h is about 1.03, so hours is 1,
// minutes 62.08 - 60 gives 2 and seconds 3725 - 3600 - 120 gives 5: "1 h:2 min:5 s". 1500 ticks
// give "1.5 s".
QString ZChronometer::durationText(qint64 ticks)
{
    const double h = convert(Hours, ticks);
    if (h > 1) {
        const int hours = static_cast<int>(std::floor(h));
        const int minutes = static_cast<int>(convert(Minutes, ticks) - 60.0 * hours);
        const int seconds = static_cast<int>(convert(Seconds, ticks) - 3600.0 * hours - 60.0 * minutes);
        return QStringLiteral("%1 h:%2 min:%3 s").arg(hours).arg(minutes).arg(seconds);
    }
    const double m = convert(Minutes, ticks);
    if (m > 1) {
        const int minutes = static_cast<int>(std::floor(m));
        const int seconds = static_cast<int>(convert(Seconds, ticks) - 60.0 * minutes);
        return QStringLiteral("%1 min:%2 s").arg(minutes).arg(seconds);
    }
    // Seconds, then milliseconds, then microseconds, truncated to three decimals.
    static const struct { int unit; const char* format; } steps[] = {
        {Seconds, "%1 s"}, {Milliseconds, "%1 ms"}, {Microseconds, "%1 us"}};
    for (const auto& step : steps) {
        const double v = convert(step.unit, ticks);
        if (v > 1)
            return QString::fromLatin1(step.format).arg(shortNumber(static_cast<int>(v * 1000) / 1000.0));
    }
    // One tick is already 1000 us, so only zero or negative durations get here; 0 gives "0 ns".
    // The 64-bit cast matters because a few negative ticks, times a million and then 1000, exceed
    // an int.
    const double ns = convert(Nanoseconds, ticks);
    return QStringLiteral("%1 ns").arg(shortNumber(static_cast<qint64>(ns * 1000) / 1000.0));
}

QString ZChronometer::report()
{
    QString text;
    // The lines come in the table's hash order, not sorted by name. The three values go in with
    // one arg() call, so a "%2" inside a key is not replaced.
    for (const auto& entry : registry().timers)
        text += QStringLiteral(" %1 : %2, %3\r\n")
                    .arg(entry.first, QString::number(entry.second.total), QString::number(entry.second.count));
    return text;
}

double ZChronometer::convert(int unit, qint64 ticks)
{
    return convertAtRate(unit, ticks, registry().tickRate);
}

qint64 ZChronometer::now()
{
    return clockNow();
}

qint64 ZChronometer::tickRate()
{
    return registry().tickRate;
}

void ZChronometer::clear()
{
    registry().timers.clear();
    registry().names.clear();
}

// ---------------------------------------------------------------------------------------------

ZSimpleChronometer::ZSimpleChronometer()
    : m_tickRate(ZChronometer::tickRate()), m_start(0), m_stoppedTime(0), m_running(false)
{
}

ZSimpleChronometer::~ZSimpleChronometer() = default;

// Does not resume: after a stop, the new measurement begins at zero.
void ZSimpleChronometer::start()
{
    if (m_running)
        return;
    m_start = clockNow();
    m_running = true;
}

qint64 ZSimpleChronometer::stop()
{
    // Must come before m_running is cleared, since elapsed() on a stopped watch returns the old
    // m_stoppedTime. A second stop() therefore returns the same value again.
    m_stoppedTime = elapsed();
    m_running = false;
    return m_stoppedTime;
}

void ZSimpleChronometer::reset()
{
    m_stoppedTime = 0;
    // A running watch keeps running and counts from now.
    if (m_running)
        m_start = clockNow();
}

qint64 ZSimpleChronometer::elapsed() const
{
    if (!m_running)
        return m_stoppedTime;
    const qint64 clock = clockNow();
    // The wall clock can be set back while the watch runs; the result is then 0 instead of
    // negative.
    return clock > m_start ? clock - m_start : 0;
}

double ZSimpleChronometer::elapsed(int unit) const
{
    return convertAtRate(unit, elapsed(), m_tickRate);
}
