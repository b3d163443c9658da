/*
 * Checks how timed scopes become events on a timeline that QML can show. ZProfiler pairs
 * beginScope() with endScope(), counts scopes by name and, while recording, hands an event to its
 * ZProfilerController under a row label. The controller puts a placeholder first in each row,
 * drops events that fall out of a half-second window and moves its start time along. The scope
 * counts are static and outlive a profiler, so tests reset the names they use. The later tests
 * feed the controller directly, with hand-made events and from QML.
 */
#include "ZChronometer.h"
#include "ZProfiler.h"
#include "ZProfilerController.h"
#include "ZSettingsManager.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QThread>
#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace {

// Spins until the millisecond clock reaches the given value. This guarantees a least duration, not
// an upper one, so callers may test only lower limits against it.
void waitForClock(qint64 until)
{
    while (ZChronometer::now() < until)
        QThread::yieldCurrentThread();
}

// An unknown label gives an empty list, as QMap::value() falls back to a default QVariant.
QVariantList row(ZProfilerController& controller, const QString& label)
{
    return controller.getTransitions().value(label).toList();
}

// Times are in microseconds, and the name is derived from the end: 1000 gives "e1000". The casts
// make QVariant hold 64-bit numbers.
QVariantMap cpuEvent(qint64 end, qint64 start = 0)
{
    return QVariantMap{{"gpu", 0}, {"start", qlonglong(start)}, {"end", qlonglong(end)}, {"type", 0},
                       {"name", QStringLiteral("e%1").arg(end)}, {"color", "#23579A"}, {"zHint", 1}};
}

// Keeps the row's order and includes the placeholder, whose end is 0.
QList<qint64> ends(const QVariantList& events)
{
    QList<qint64> result;
    for (const QVariant& e : events)
        result << e.toMap().value("end").toLongLong();
    return result;
}

} // namespace

// Counting works without recording, but no row is created and the origin stays 0.
TEST(Profiler, RecordingOffOnlyCountsScopes)
{
    ZProfiler profiler;
    // The count belongs to the name and not to this profiler, so an earlier use in the same
    // process would spoil the numbers below.
    ZProfiler::resetScope("off");
    profiler.beginScope("off", -1);
    profiler.endScope("off", "Pano");
    profiler.beginGpuScope("offGpu", -1); // no context, no recording: nothing at all
    profiler.endGpuScope("offGpu");
    EXPECT_EQ(ZProfiler::scopeCount("off", -1), 1);
    // The prefixed name is the key under which ZChronometer keeps the count, as the next check
    // shows.
    EXPECT_EQ(ZProfiler::scopeName("off"), QStringLiteral("PROFILE_off"));
    EXPECT_EQ(ZChronometer::count("PROFILE_off", 0), 1);
    EXPECT_TRUE(profiler.controller()->getTransitions().isEmpty());
    EXPECT_EQ(profiler.origin(), 0);
    ZProfiler::resetScope("off");
    EXPECT_EQ(ZProfiler::scopeCount("off", -1), 0);
}

TEST(Profiler, RecordingFollowsTheProfileSetting)
{
    ZSettingsManager& settings = globalSettingsManager();
    // The settings store is shared by the process, so the old value is remembered and put back at
    // the end. The checks between use EXPECT, which does not leave the test, so a failure cannot
    // skip that step.
    const bool had = settings.contains("vvkernel/profile");
    const QVariant old = settings.value("vvkernel/profile", QVariant());
    settings.setValue("vvkernel/profile", false);
    EXPECT_FALSE(ZProfiler::recordingRequested());
    settings.setValue("vvkernel/profile", true);
    EXPECT_TRUE(ZProfiler::recordingRequested());
    // If the key did not exist before, it is left behind as false.
    settings.setValue("vvkernel/profile", had ? old : QVariant(false));
}

// An event is added when its scope ends, so the innermost comes first. The clock is read just
// before and after a call to enclose the time the profiler takes itself, which avoids guessing at
// scheduling delays.
TEST(Profiler, NestedScopesGiveEventsInnerToOuter)
{
    ZProfiler profiler;
    profiler.setRecording(true);
    for (const char* n : {"outer", "middle", "inner", "fixed"})
        ZProfiler::resetScope(n);

    const qint64 before = ZChronometer::now();
    profiler.beginScope("outer", -1);
    // The first recorded scope sets the origin, so it must lie between the two clock readings
    // around that call.
    const qint64 origin = profiler.origin();
    EXPECT_GE(origin, before);
    EXPECT_LE(origin, ZChronometer::now());
    // Puts at least 3 ms between origin and middle, so that its start is at least 3000
    // microseconds.
    waitForClock(origin + 3);
    const qint64 middleBegin = ZChronometer::now();
    profiler.beginScope("middle", -1);
    const qint64 middleBegun = ZChronometer::now();
    profiler.beginScope("inner", -1);
    profiler.beginScope("fixed", 7);
    profiler.endScope("fixed", "Pano");
    profiler.endScope("inner", "Pano");
    waitForClock(middleBegun + 4);
    const qint64 middleEnd = ZChronometer::now();
    profiler.endScope("middle", "Pano");
    const qint64 middleEnded = ZChronometer::now();
    profiler.endScope("outer", "Pano");

    const QVariantList events = row(*profiler.controller(), "Pano");
    // The placeholder plus four scopes.
    ASSERT_EQ(events.size(), 5);
    const struct { const char* name; int zHint; const char* color; } expected[] = {
        {"fixed", 4, "#23579A"}, {"inner", 3, "#BF1545"}, {"middle", 2, "#23579A"}, {"outer", 1, "#659A23"}};
    // Index k + 1 skips the placeholder. zHint is the nesting depth, 1 for the outermost scope,
    // which is why it falls from 4 to 1 along the row.
    for (int k = 0; k < 4; ++k) {
        const QVariantMap e = events.at(k + 1).toMap();
        EXPECT_EQ(e.value("name").toString(), QString::fromLatin1(expected[k].name));
        EXPECT_EQ(e.value("zHint").toInt(), expected[k].zHint);
        EXPECT_EQ(e.value("color").toString(), QString::fromLatin1(expected[k].color));
        EXPECT_EQ(e.value("gpu").toInt(), 0);
        EXPECT_EQ(e.value("type").toInt(), 0);
        EXPECT_LE(e.value("start").toLongLong(), e.value("end").toLongLong());
    }
    // Microseconds since the origin.
    const QVariantMap middle = events.at(3).toMap();
    EXPECT_GE(middle.value("start").toLongLong(), (middleBegin - origin) * 1000);
    EXPECT_LE(middle.value("start").toLongLong(), (middleBegun - origin) * 1000);
    EXPECT_GE(middle.value("end").toLongLong(), (middleEnd - origin) * 1000);
    EXPECT_LE(middle.value("end").toLongLong(), (middleEnded - origin) * 1000);
    EXPECT_GE(middle.value("start").toLongLong(), 3000);
    // Beginning outer set the origin, so its own start is exactly 0.
    EXPECT_EQ(events.at(4).toMap().value("start").toLongLong(), 0);
    EXPECT_EQ(ZProfiler::scopeCount("middle", -1), 1);
    // Without a unit the result is in milliseconds, and the wait above lasted until 4 ms after
    // middle had begun.
    EXPECT_GE(ZProfiler::scopeElapsed("middle", -1), 4);
    EXPECT_DOUBLE_EQ(ZProfiler::scopeElapsed("middle", ZChronometer::Microseconds, -1),
                     ZProfiler::scopeElapsed("middle", -1) * 1000.0);
    EXPECT_EQ(ZProfiler::scopeText("middle", -1), ZChronometer::durationText(ZProfiler::scopeElapsed("middle", 0)));
}

// Events and counts treat a wrong name differently: the event takes the name of the innermost open
// scope, while the count goes to the name passed to endScope().
TEST(Profiler, EndingAnotherNameEndsTheInnermostScope)
{
    ZProfiler profiler;
    profiler.setRecording(true);
    ZProfiler::resetScope("A");
    ZProfiler::resetScope("B");
    profiler.beginScope("A", -1);
    profiler.beginScope("B", -1);
    // Beginning a scope already registers the thread under the name, but the count rises at the
    // end.
    EXPECT_EQ(ZProfiler::scopeThreadCount("B"), 1); // begun, not ended
    EXPECT_EQ(ZProfiler::scopeCount("B", -1), 0);
    profiler.endScope("A", "Encoding");
    EXPECT_EQ(row(*profiler.controller(), "Encoding").last().toMap().value("name").toString(), QStringLiteral("B"));
    EXPECT_EQ(ZProfiler::scopeCount("A", -1), 1);
    EXPECT_EQ(ZProfiler::scopeCount("B", -1), 0);
    profiler.endScope("B", "Encoding");
    profiler.endScope("B", "Encoding"); // nothing open any more: no event
    // The placeholder and the events for B and A. The third endScope() found nothing open, yet it
    // still counted, so B stands at 2.
    EXPECT_EQ(row(*profiler.controller(), "Encoding").size(), 3);
    EXPECT_EQ(ZProfiler::scopeCount("B", -1), 2);
}

// The limit is the end of the newly added event minus 500000 microseconds. Events are removed from
// the front, after the placeholder, until one ends at or past the limit. With 1300000 the limit is
// 800000: an end of 800000 stays and 799999 goes. In the fifth case 900000 stops the scan, so the
// older 600000 behind it survives. The start time equals the limit but does not fall below 0, as
// the case with 200000 shows.
TEST(ProfilerController, TrimsEachRowToHalfASecond)
{
    const struct { const char* label; QList<qint64> added; QList<qint64> kept; qint64 startTime; } cases[] = {
        {"first event", {1000}, {0, 1000}, 0},
        {"three", {100000, 700000, 1300000}, {0, 1300000}, 800000},
        {"exactly the window", {800000, 1300000}, {0, 800000, 1300000}, 800000},
        {"one beyond", {799999, 1300000}, {0, 1300000}, 800000},
        {"stops at the first inside", {900000, 600000, 1300000}, {0, 900000, 600000, 1300000}, 800000},
        {"early end", {200000}, {0, 200000}, 0},
        {"beyond 32 bits", {3000000000LL}, {0, 3000000000LL}, 3000000000LL - 500000},
    };
    for (const auto& c : cases) {
        ZProfilerController controller;
        // Events are added one by one because trimming happens on each addition.
        for (qint64 end : c.added)
            controller.addTransition("Preview", cpuEvent(end));
        const QVariantList events = row(controller, "Preview");
        EXPECT_EQ(ends(events), c.kept) << c.label;
        EXPECT_EQ(controller.startTime(), c.startTime) << c.label;
        const QVariantMap placeholder = events.first().toMap();
        EXPECT_EQ(placeholder.value("color").toString(), QStringLiteral("#659A23")) << c.label;
        EXPECT_EQ(placeholder.value("zHint").toInt(), 1) << c.label;
        EXPECT_TRUE(placeholder.value("name").toString().isEmpty()) << c.label;
    }
}

TEST(ProfilerController, RowsClearAndUnresolvedGpuEvents)
{
    ZProfilerController controller;
    EXPECT_TRUE(controller.getTransitions().isEmpty());
    // Far later than the event in the other row, so a window common to both rows would have
    // removed that one.
    controller.addTransition("Decoding 0", cpuEvent(1300000));
    controller.addTransition("Decoding 1", cpuEvent(5000));
    EXPECT_EQ(controller.getTransitions().keys(), QStringList({"Decoding 0", "Decoding 1"}));
    EXPECT_EQ(ends(row(controller, "Decoding 1")), QList<qint64>({0, 5000})); // rows trim alone

    // Without a profiler a GPU event keeps its query names.
    const QVariantMap gpu{{"gpu", 1}, {"gpu_start", qlonglong(123)}, {"start", qlonglong(11)},
                          {"end", qlonglong(12)}, {"name", "Warp"}};
    controller.addTransition("GPU", gpu);
    QVariantMap second = gpu;
    second["start"] = qlonglong(13);
    second["end"] = qlonglong(14);
    controller.addTransition("GPU", second);
    QVariantList gpuRow = row(controller, "GPU");
    ASSERT_EQ(gpuRow.size(), 3);
    EXPECT_EQ(gpuRow.at(1).toMap().value("gpu").toInt(), 1);
    EXPECT_EQ(gpuRow.at(1).toMap().value("start").toLongLong(), 11);
    EXPECT_EQ(gpuRow.at(1).toMap().value("end").toLongLong(), 12);

    // A pending GPU event is found by the query name in its start field. Name 11 removes the first
    // event and leaves the one that starts with 13.
    controller.dropPendingGpuEvents(11); // its query is about to be reused
    gpuRow = row(controller, "GPU");
    ASSERT_EQ(gpuRow.size(), 2);
    EXPECT_EQ(gpuRow.at(1).toMap().value("start").toLongLong(), 13);
    controller.dropPendingGpuEvents(5000); // a CPU event with that start is never dropped
    EXPECT_EQ(row(controller, "Decoding 1").size(), 2);

    // Clearing removes the rows but keeps the start time.
    const qint64 startTime = controller.startTime();
    controller.clear();
    EXPECT_TRUE(controller.getTransitions().isEmpty());
    EXPECT_EQ(controller.startTime(), startTime);
    controller.addTransition("Pano", cpuEvent(10));
    // A row that is created again after clear() gets a new placeholder.
    EXPECT_EQ(ends(row(controller, "Pano")), QList<qint64>({0, 10}));
    controller.addTransition("Pano", QVariantMap{{"name", "bare"}}); // missing times count 0
    EXPECT_EQ(row(controller, "Pano").size(), 3);
}

// Setters signal only on a change. Position, start time and duration are stored, whereas the
// render begin and end setters just announce a value: their getters keep returning 0 and the
// duration. takeFirst() empties a spy, so later counts start again from 0.
TEST(ProfilerController, Properties)
{
    ZProfilerController controller;
    QSignalSpy position(&controller, &ZProfilerController::positionChanged);
    QSignalSpy start(&controller, &ZProfilerController::startTimeChanged);
    QSignalSpy duration(&controller, &ZProfilerController::durationChanged);
    QSignalSpy begin(&controller, &ZProfilerController::renderBeginChanged);
    QSignalSpy end(&controller, &ZProfilerController::renderEndChanged);
    EXPECT_EQ(controller.duration(), 500);
    EXPECT_EQ(controller.renderEnd(), 500);

    controller.setRenderEnd(500);
    EXPECT_EQ(end.count(), 0);
    // The signal carries 200 although renderEnd() still gives the duration of 500.
    controller.setRenderEnd(200);
    ASSERT_EQ(end.count(), 1);
    EXPECT_EQ(end.takeFirst().at(0).toInt(), 200);
    EXPECT_EQ(controller.renderEnd(), 500);

    controller.setRenderBegin(0);
    controller.setRenderBegin(4);
    EXPECT_EQ(begin.count(), 1);
    EXPECT_EQ(controller.renderBegin(), 0);

    controller.setPosition(0);
    controller.setPosition(3);
    controller.setPosition(3);
    EXPECT_EQ(position.count(), 1);
    EXPECT_EQ(controller.position(), 3);

    // A start time below the duration is also announced as the render end.
    controller.setStartTime(100);
    ASSERT_EQ(start.count(), 1);
    EXPECT_EQ(start.takeFirst().at(0).toLongLong(), 100);
    ASSERT_EQ(end.count(), 1);
    EXPECT_EQ(end.takeFirst().at(0).toInt(), 100);
    // The same value again is silent. Then 900 is announced as start time but not as render end,
    // since it is not below 500.
    controller.setStartTime(100);
    controller.setStartTime(900);
    EXPECT_EQ(start.count(), 1);
    EXPECT_EQ(end.count(), 0);

    controller.setDuration(500);
    controller.setDuration(250);
    EXPECT_EQ(duration.count(), 1);
    // The render end follows the duration without being set.
    EXPECT_EQ(controller.renderEnd(), 250);

    // With no window width any start time is announced as the render end, saturated to int.
    controller.setDuration(0);
    controller.setStartTime(3000000000LL);
    // The single entry also shows that neither change of duration announced a render end. The
    // start time is 64 bits wide but this signal carries an int, so 3000000000 is cut to the
    // largest int.
    ASSERT_EQ(end.count(), 1);
    EXPECT_EQ(end.takeFirst().at(0).toInt(), std::numeric_limits<int>::max());
    EXPECT_EQ(controller.startTime(), 3000000000LL);
}

TEST(ProfilerController, QmlTypeProfiler)
{
    // The type must be registered before the component that imports it is created.
    ZProfilerController::registerQmlType("ZevraTest.Profiling");
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import ZevraTest.Profiling 1.0\n"
                      "Profiler {\n"
                      "  duration: 300\n"
                      "  function fill() { addTransition(\"Pano\", {\"end\": 900000}); return getTransitions()[\"Pano\"].length }\n"
                      "}\n",
                      QUrl());
    // The caller owns what create() returns. Declared last, the object is destroyed before the
    // component and the engine.
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    auto* controller = qobject_cast<ZProfilerController*>(object.get());
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->duration(), 300);
    QVariant length;
    // A function written in QML returns its result as a QVariant, so the return argument must have
    // that type.
    ASSERT_TRUE(QMetaObject::invokeMethod(object.get(), "fill", Q_RETURN_ARG(QVariant, length)));
    EXPECT_EQ(length.toInt(), 2);
    // 900000 - 500000. The duration of 300 set in QML does not change the trimming window.
    EXPECT_EQ(object->property("startTime").toLongLong(), 400000);
}
