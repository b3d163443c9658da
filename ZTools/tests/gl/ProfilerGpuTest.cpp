/*
 * Runs ZProfiler's GPU scopes on an OpenGL 3.3 context and checks the events in the "GPU" row of
 * its controller. GPU times arrive late: an event first carries the names of its queries, and a
 * later GPU event puts the measured times in their place. The tests therefore finish the GPU's
 * work and open one more scope before they read the row. CPU clock readings taken around the
 * scopes give the bounds, with 2 ms of slack.
 */
#include "ZChronometer.h"
#include "ZProfiler.h"
#include "ZProfilerController.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QSurfaceFormat>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Yields in a loop instead of sleeping, so it returns soon after the clock reaches the value and
// not before.
void waitForClock(qint64 until)
{
    while (ZChronometer::now() < until)
        QThread::yieldCurrentThread();
}

// A current OpenGL 3.3 core context on an offscreen surface.
class GpuProfilerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QSurfaceFormat format;
        // Timestamp queries belong to core OpenGL from 3.3 on.
        format.setVersion(3, 3);
        format.setProfile(QSurfaceFormat::CoreProfile);
        context.setFormat(format);
        ASSERT_TRUE(context.create()) << "no OpenGL context";
        surface.setFormat(context.format());
        surface.create();
        ASSERT_TRUE(context.makeCurrent(&surface));
        gl = context.versionFunctions<QOpenGLFunctions_3_3_Core>();
        ASSERT_NE(gl, nullptr) << "no OpenGL 3.3 core profile";
        ASSERT_TRUE(gl->initializeOpenGLFunctions());
        profiler.setRecording(true);
    }
    void TearDown() override { context.doneCurrent(); }

    // Some GPU work between timestamps.
    void draw()
    {
        gl->glClearColor(0.2f, 0.3f, 0.4f, 1.0f);
        gl->glClear(GL_COLOR_BUFFER_BIT);
    }

    QVariantList gpuRow() { return profiler.controller()->getTransitions().value("GPU").toList(); }

    QOpenGLContext context;
    QOffscreenSurface surface;
    QOpenGLFunctions_3_3_Core* gl = nullptr;
    ZProfiler profiler;
};

} // namespace

TEST_F(GpuProfilerTest, NestedScopesResolveToMicroseconds)
{
    profiler.beginScope("frame", -1); // fixes the origin
    const qint64 origin = profiler.origin();
    // Pushes resolved times to about 20000 microseconds, so that the check against 10000 at the
    // end can tell a query name from a time.
    waitForClock(origin + 20);

    const qint64 gpuBegin = ZChronometer::now();
    profiler.beginGpuScope("Warp", -1);
    GLint64 timestampAtFirstScope = 0;
    gl->glGetInteger64v(GL_TIMESTAMP, &timestampAtFirstScope);
    const qint64 gpuBegun = ZChronometer::now();
    draw();
    profiler.beginGpuScope("Accum", -1);
    draw();
    profiler.endGpuScope("Accum");
    draw();
    profiler.endGpuScope("ignored name"); // ends "Warp"
    // Once this returns the GPU has passed the scopes' timestamps, so the clock reading below is
    // an upper bound for them.
    gl->glFinish();
    const qint64 gpuEnded = ZChronometer::now();
    profiler.endScope("frame", "Pano");

    // The GPU origin is the GPU time of the CPU origin.
    const qint64 gpuOrigin = profiler.gpuOrigin();
    // In nanoseconds. If the scope began between 20 and 21 ms after the origin, the GPU origin
    // must lie 18 to 23 ms before the timestamp read inside it.
    EXPECT_GE(gpuOrigin, timestampAtFirstScope - (gpuBegun - origin + 2) * 1000000);
    EXPECT_LE(gpuOrigin, timestampAtFirstScope - (gpuBegin - origin - 2) * 1000000);

    // The next GPU event resolves the earlier ones, whose queries the GPU has written by now.
    profiler.beginGpuScope("Resize", 4);
    profiler.endGpuScope("Resize");
    const QVariantList events = gpuRow();
    // Three scopes give four entries: the one at index 0 is none of them. Events are ordered by
    // their end, so the inner Accum stands before Warp.
    ASSERT_EQ(events.size(), 4);
    const QVariantMap accum = events.at(1).toMap();
    const QVariantMap warp = events.at(2).toMap();
    const QVariantMap resize = events.at(3).toMap();
    EXPECT_EQ(accum.value("name").toString(), QStringLiteral("Accum"));
    EXPECT_EQ(accum.value("zHint").toInt(), 2);
    EXPECT_EQ(accum.value("color").toString(), QStringLiteral("#23579A"));
    EXPECT_EQ(warp.value("name").toString(), QStringLiteral("Warp"));
    EXPECT_EQ(warp.value("zHint").toInt(), 1);
    EXPECT_EQ(warp.value("color").toString(), QStringLiteral("#659A23"));
    EXPECT_EQ(resize.value("color").toString(), QStringLiteral("#F7F011"));
    // This field holds the GPU origin and not the scope's own start.
    EXPECT_EQ(warp.value("gpu_start").toLongLong(), gpuOrigin);

    const qint64 warpStart = warp.value("start").toLongLong();
    const qint64 warpEnd = warp.value("end").toLongLong();
    const qint64 accumStart = accum.value("start").toLongLong();
    const qint64 accumEnd = accum.value("end").toLongLong();
    EXPECT_LE(warpStart, accumStart);
    EXPECT_LE(accumStart, accumEnd);
    EXPECT_LE(accumEnd, warpEnd);
    // Microseconds since the origin, within the clock's millisecond steps.
    EXPECT_GE(warpStart, (gpuBegin - origin - 2) * 1000);
    EXPECT_LE(warpEnd, (gpuEnded - origin + 2) * 1000);

    // The newest event waits for its own queries: it still carries their names.
    EXPECT_LT(resize.value("start").toLongLong(), 10000);
    // Start and end have a query each, so their names differ.
    EXPECT_NE(resize.value("end").toLongLong(), resize.value("start").toLongLong());
}

TEST_F(GpuProfilerTest, RingOfQuerySlotsWrapsWithoutWrongTimes)
{
    profiler.beginScope("frame", -1);
    const qint64 origin = profiler.origin();
    // Resolved times are then far above any query name, which unresolved events carry.
    waitForClock(origin + 20);
    // "Long" stays open while every other slot of the ring is used, and then its own.
    profiler.beginGpuScope("Long", -1);
    // Goes 100 passes beyond the ring's size, so slots are taken again, among them the one with
    // the start of "Long".
    for (int k = 0; k < ZProfiler::queryRingSize + 100; ++k) {
        profiler.beginGpuScope("Pass", -1);
        draw();
        profiler.endGpuScope("Pass");
        // Finishing now and then lets earlier results become available while the ring still holds
        // them.
        if (k % 50 == 0)
            gl->glFinish();
    }
    profiler.endGpuScope("Long");
    gl->glFinish();
    profiler.beginGpuScope("Last", -1);
    profiler.endGpuScope("Last");
    const qint64 ended = ZChronometer::now();
    profiler.endScope("frame", "Pano");

    const QVariantList events = gpuRow();
    ASSERT_GT(events.size(), 100);
    qint64 previousStart = 0;
    // Leaves out index 0, which is no scope, and the last event, whose times are still pending.
    for (int k = 1; k + 1 < events.size(); ++k) {
        const QVariantMap e = events.at(k).toMap();
        EXPECT_NE(e.value("name").toString(), QStringLiteral("Long")); // its slot was reused
        const qint64 start = e.value("start").toLongLong();
        const qint64 end = e.value("end").toLongLong();
        // The wait of 20 ms less the 2 ms of slack, in microseconds: 18000. A query name left in
        // place of a time would fall below it.
        EXPECT_GE(start, (20 - 2) * 1000) << k;
        EXPECT_LE(start, end) << k;
        EXPECT_LE(end, (ended - origin + 2) * 1000) << k;
        EXPECT_GE(start, previousStart) << k;
        previousStart = start;
    }
    EXPECT_EQ(events.last().toMap().value("name").toString(), QStringLiteral("Last"));
}
