/*
 * Checks how ZChronometer keeps timing records by name and thread, and how the single stopwatch
 * ZSimpleChronometer behaves. The tests busy-wait on the chronometer's own clock, which gives each
 * measured run a known minimum; where an upper bound is checked, it comes from clock readings
 * taken around the run. The records outlive a single test, so a test resets its name or calls
 * clear() before it measures and again when it is done. Expected report lines are built with the
 * key from threadKey().
 */
#include "ZChronometer.h"

#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Waits until the wall clock has reached the given value.
void waitForClock(qint64 until)
{
    // Polls the same clock the measurements read, so on return now() has really reached the value.
    // A sleep timed by another clock could end a tick early and break the lower bounds.
    while (ZChronometer::now() < until)
        QThread::yieldCurrentThread();
}

// Rebuilds the key that a report line prints: name, "@" and the current QThread pointer as a
// signed decimal number. It has to run on the thread that made the record, since another thread
// has another pointer.
QString threadKey(const QString& name)
{
    return name + QLatin1Char('@') + QString::number(qint64(reinterpret_cast<qintptr>(QThread::currentThread())));
}

} // namespace

TEST(Chronometer, StopWithoutStartAndRepeatedStops)
{
    const QString name = QStringLiteral("chrono.stops");
    ZChronometer::reset(name);
    // A stop without a start gives 0 and must not create a record: threadCount with false would
    // count even one that was never stopped.
    EXPECT_EQ(ZChronometer::stop(name), 0);
    EXPECT_EQ(ZChronometer::count(name, -1), 0);
    EXPECT_EQ(ZChronometer::threadCount(name, false), 0);

    ZChronometer::start(name);
    waitForClock(ZChronometer::now() + 2);
    const qint64 first = ZChronometer::stop(name);
    waitForClock(ZChronometer::now() + 2);
    const qint64 second = ZChronometer::stop(name); // measured again from the same start
    EXPECT_GE(first, 2);
    EXPECT_GE(second, first + 2);
    EXPECT_EQ(ZChronometer::count(name, 0), 2);
    // Both stops measure from the same start, so the shared stretch is booked twice: results of 2
    // and 4 ticks give an elapsed total of 6, not 4.
    EXPECT_EQ(ZChronometer::elapsed(name, 0), first + second);
    EXPECT_DOUBLE_EQ(ZChronometer::elapsed(name, ZChronometer::Microseconds, 0), (first + second) * 1000.0);
    ZChronometer::reset(name);
}

TEST(Chronometer, RecordsPerThreadAndReset)
{
    const QString name = QStringLiteral("chrono.threads");
    ZChronometer::reset(name);
    // Sized before any thread starts, so the vector never moves its storage, and each thread
    // writes only its own element; no lock is needed.
    std::vector<qint64> measured(3, 0);
    // The thread objects stay alive so that every thread keeps its own key.
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back(QThread::create([&measured, name, t] {
            ZChronometer::start(name);
            // Thread t waits 1 + t ticks, which gives minimum times of 1, 2 and 3.
            waitForClock(ZChronometer::now() + 1 + t);
            measured[t] = ZChronometer::stop(name);
        }));
    }
    for (auto& thread : threads) // the three time at the same moment
        thread->start();
    for (auto& thread : threads)
        ASSERT_TRUE(thread->wait(60000));
    // Index -1 asks for the sum over the threads of the name.
    EXPECT_EQ(ZChronometer::elapsed(name, -1), measured[0] + measured[1] + measured[2]);
    // One record per thread, indexed in the order of their first start.
    std::vector<qint64> perIndex;
    for (int index = 0; index < 3; ++index)
        perIndex.push_back(ZChronometer::elapsed(name, index));
    // Which thread starts first is not fixed, so an index cannot be matched to a t; both lists are
    // sorted and compared as sets of values.
    std::vector<qint64> sortedMeasured = measured;
    std::sort(perIndex.begin(), perIndex.end());
    std::sort(sortedMeasured.begin(), sortedMeasured.end());
    EXPECT_EQ(perIndex, sortedMeasured);
    for (int t = 0; t < 3; ++t)
        EXPECT_GE(measured[t], 1 + t);
    EXPECT_EQ(ZChronometer::count(name, -1), 3);
    EXPECT_EQ(ZChronometer::threadCount(name, true), 3);

    ZChronometer::start(name); // a fourth thread that never stops
    // With true only records that have at least one stop are counted, with false also the one just
    // started.
    EXPECT_EQ(ZChronometer::threadCount(name, true), 3);
    EXPECT_EQ(ZChronometer::threadCount(name, false), 4);
    EXPECT_EQ(ZChronometer::count(name, 3), 0);

    // The four records have indexes 0 to 3. Indexes 4 and 5 lie past them and -2 is not the sum
    // index; these read as 0, as does an unknown name.
    EXPECT_EQ(ZChronometer::elapsed(name, 5), 0);
    EXPECT_EQ(ZChronometer::elapsed(name, -2), 0);
    EXPECT_EQ(ZChronometer::count(name, 4), 0);
    EXPECT_EQ(ZChronometer::elapsed(QStringLiteral("chrono.never"), -1), 0);

    ZChronometer::reset(name);
    EXPECT_EQ(ZChronometer::elapsed(name, -1), 0);
    EXPECT_EQ(ZChronometer::count(name, -1), 0);
    EXPECT_EQ(ZChronometer::threadCount(name, false), 0);
    EXPECT_EQ(ZChronometer::stop(name), 0); // this thread's record went as well

    ZChronometer::start(name);
    ZChronometer::stop(name);
    EXPECT_EQ(ZChronometer::count(name, 0), 1); // the starting thread is index 0 again
    EXPECT_EQ(ZChronometer::threadCount(name, true), 1);
    ZChronometer::reset(name);
}

TEST(Chronometer, AddBooksUnlistedRecordsAndReport)
{
    // report() covers the records of all names, so anything left by an earlier test would show up
    // in the exact texts below.
    ZChronometer::clear();
    EXPECT_EQ(ZChronometer::report(), QString());

    const QString name = QStringLiteral("chrono.added");
    ZChronometer::add(name, 10);
    ZChronometer::add(name, 12);
    ZChronometer::add(name, 20);
    // The line carries the total and the number of bookings: 10 + 12 + 20 = 42 in 3 calls.
    EXPECT_EQ(ZChronometer::report(), QStringLiteral(" %1 : 42, 3\r\n").arg(threadKey(name)));
    // A record created by add is not listed under its name, not even after a start.
    EXPECT_EQ(ZChronometer::count(name, -1), 0);
    ZChronometer::start(name);
    EXPECT_EQ(ZChronometer::threadCount(name, false), 0);
    ZChronometer::stop(name);
    EXPECT_EQ(ZChronometer::elapsed(name, -1), 0);

    ZChronometer::clear();
    EXPECT_EQ(ZChronometer::report(), QString());
    // The name was started above, but clear() dropped that start with its record, so nothing is
    // left to measure.
    EXPECT_EQ(ZChronometer::stop(name), 0);
}

TEST(Chronometer, NamesWithPlaceholdersAreKeptVerbatim)
{
    for (const char* raw : {"load %1", "%1%2 pass", "100%", "%1"}) {
        const QString name = QString::fromLatin1(raw);
        SCOPED_TRACE(raw);
        ZChronometer::clear();
        ZChronometer::add(name, 7);
        // The expected text is joined with + because arg() would replace a "%1" inside the name:
        // "load %1" would swallow the next value.
        EXPECT_EQ(ZChronometer::report(), QStringLiteral(" ") + threadKey(name) + QStringLiteral(" : 7, 1\r\n"));
        ZChronometer::clear();
        ZChronometer::start(name);
        ZChronometer::stop(name);
        EXPECT_EQ(ZChronometer::count(name, 0), 1);
        EXPECT_TRUE(ZChronometer::report().startsWith(QStringLiteral(" ") + threadKey(name) + QStringLiteral(" : ")));
    }
    ZChronometer::clear();
}

TEST(Chronometer, DurationTextsAndConversions)
{
    // A larger unit takes over only past its limit: 60000 stays "60 s", 60001 becomes "1 min:0 s".
    // From minutes on, fractions of a second are dropped, so 90500 gives 30 s. 5025000 ticks are
    // 5025 s = 3600 + 23 * 60 + 45.
    const struct { qint64 ticks; const char* text; } cases[] = {
        {0, "0 ns"},          {1, "1000 us"},        {2, "2 ms"},
        {1000, "1000 ms"},    {1234, "1.234 s"},     {1500, "1.5 s"},
        {60000, "60 s"},      {60001, "1 min:0 s"},  {90500, "1 min:30 s"},
        {3600000, "60 min:0 s"}, {3600001, "1 h:0 min:0 s"}, {5025000, "1 h:23 min:45 s"},
        {1999, "1.999 s"},    {59999, "59.999 s"},   {7200000, "2 h:0 min:0 s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZChronometer::durationText(c.ticks), QString::fromLatin1(c.text)) << c.ticks;

    // The unit value 7 is expected to convert just as Seconds does.
    EXPECT_DOUBLE_EQ(ZChronometer::convert(7, 1500), 1.5);
    EXPECT_DOUBLE_EQ(ZChronometer::convert(ZChronometer::Seconds, 1500), 1.5);
    EXPECT_DOUBLE_EQ(ZChronometer::convert(ZChronometer::Milliseconds, 1500), 1500.0);
    EXPECT_DOUBLE_EQ(ZChronometer::convert(ZChronometer::Nanoseconds, 3), 3e6);
    EXPECT_DOUBLE_EQ(ZChronometer::convert(ZChronometer::Minutes, 90000), 1.5);
    EXPECT_DOUBLE_EQ(ZChronometer::convert(ZChronometer::Hours, 5400000), 1.5);
    EXPECT_EQ(ZChronometer::tickRate(), 1000);
}

TEST(SimpleChronometer, SecondStartIsIgnoredAndRunsDoNotAccumulate)
{
    ZSimpleChronometer watch;
    EXPECT_FALSE(watch.isRunning());
    EXPECT_EQ(watch.elapsed(), 0);

    const qint64 before = ZChronometer::now();
    watch.start();
    const qint64 started = ZChronometer::now();
    waitForClock(started + 5);
    watch.start(); // ignored while running
    EXPECT_TRUE(watch.isRunning());
    waitForClock(started + 15);
    const qint64 stopped = watch.stop();
    const qint64 after = ZChronometer::now();
    EXPECT_FALSE(watch.isRunning());
    EXPECT_GE(stopped, 15);
    // The run lies between the two outer readings, so their difference is its upper limit. The
    // lower limit of 15 shows that the second start changed nothing: a restart there could have
    // left only about 10 ticks.
    EXPECT_LE(stopped, after - before);
    EXPECT_EQ(watch.elapsed(), stopped);
    EXPECT_DOUBLE_EQ(watch.elapsed(ZChronometer::Microseconds), stopped * 1000.0);

    const qint64 second = ZChronometer::now();
    watch.start();
    waitForClock(second + 3);
    const qint64 run = watch.stop();
    EXPECT_GE(run, 3);
    // If runs added up, the 15 or more ticks of the first would be included here and normally
    // exceed this limit.
    EXPECT_LE(run, ZChronometer::now() - second);

    watch.reset();
    EXPECT_EQ(watch.elapsed(), 0);
}
