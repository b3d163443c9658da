// The QML timeline on a real display (Xvfb, Mesa's software renderer) over a real video project,
// the timeline controller and the undo stack: the time axis, zoom and panning, snapping, the
// cursor and the ranges under the mouse, the cached-frame runs, cutting and editing the tracks,
// the modes, the empty view and pictures of them for review.

#include "app/tests/gl/QuickItems.h"
#include "history/UIHistory.h"
#include "history/UIHistoryCommands.h"
#include "preview/QMLHighDpiProvider.h"
#include "project/PanoVideoDef.h"
#include "shell/AppResources.h"
#include "timeline/CtrlTimeLine.h"
#include "timeline/QMLMotionVisualizer.h"

#include "testing/TestSupport.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QUndoStack>
#include <QKeyEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace {

using P = CtrlTimeLine::Parameter;

// Rows of the view's track table.
enum Row { HorizonRow = 0, StitchRow = 1, ColorsRow = 2, MaskRow = 3, OrientationRow = 4, ProjectionRow = 5 };

PanoVideoDef::Transition timing(qint64 start, qint64 end, bool editable = true)
{
    PanoVideoDef::Transition t;
    t.start = start;
    t.end = end;
    t.editable = editable;
    return t;
}

struct Span
{
    qint64 start, end;
    bool operator==(const Span& o) const { return start == o.start && end == o.end; }
};

std::ostream& operator<<(std::ostream& os, const Span& s)
{
    return os << s.start << ".." << s.end;
}

// The view is 1000 content pixels wide at 100 % (1245 = 210 header column + 1000 + 35 tool
// bar), so a 10 s project gives 10 ms per pixel, markers every second.
class TimeLineView : public ::testing::Test
{
protected:
    static constexpr int kWidth = 1245;
    static constexpr int kHeight = 500;

    static void SetUpTestSuite()
    {
        appInitResources();
        QDir::addSearchPath(QStringLiteral("UI"), QStringLiteral(":/UI"));
        QMLMotionVisualizer::registerQmlType();
    }

    void SetUp() override
    {
        doc.videoSet.fps = 25.0;
        doc.videoSet.frameDuration = 40.0;
        doc.setRenderBegin(0);
        doc.setRenderEnd(10000);
        doc.setSelectionBegin(0);
        doc.setSelectionEnd(10000);
        doc.blendingDatas().cutting = 0;  // every track but the mask takes effect
        ctl.setDocument(&doc);
        ctl.setDuration(10000);
        ctl.setNoVideo(false);
        UIHistoryCommands::initialize(history.undoStack(), nullptr, &ctl);
    }

    void TearDown() override
    {
        view.reset();
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
        QObject::disconnect(&UIHistoryCommands::Connector::instance(), nullptr, &ctl, nullptr);
        UIHistoryCommands::initialize(nullptr, nullptr, nullptr);
    }

    void show(int height = kHeight)
    {
        view = std::make_unique<QQuickView>();
        view->engine()->addImageProvider(QStringLiteral("hdpi"), new QMLHighDpiProvider);
        ctl.publish(view->rootContext());
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(kWidth, height);
        view->setSource(QUrl(QStringLiteral("qrc:/qml/main.qml")));
        ASSERT_EQ(view->status(), QQuickView::Ready) << qPrintable(view->errors().value(0).toString());
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        area = findItem(view->rootObject(), QStringLiteral("timeLineArea"));
        data = findItem(view->rootObject(), QStringLiteral("timeLineData"));
        ASSERT_TRUE(area && data);
        ASSERT_DOUBLE_EQ(prop("visibleWidth").toDouble(), 1000.0);
    }

    QVariant prop(const char* name) const { return area->property(name); }
    QQuickItem* item(const QString& name) const { return findItem(view->rootObject(), name); }

    QVariant call(QObject* target, const char* method, QVariantList args = {})
    {
        QVariant result;
        QGenericArgument a[4];
        for (int i = 0; i < args.size() && i < 4; ++i)
            a[i] = Q_ARG(QVariant, args[i]);
        EXPECT_TRUE(QMetaObject::invokeMethod(target, method, Q_RETURN_ARG(QVariant, result), a[0], a[1], a[2], a[3]))
            << method;
        return result;
    }
    QVariant callArea(const char* method, QVariantList args = {}) { return call(area, method, args); }
    QVariant callData(const char* method, QVariantList args = {}) { return call(data, method, args); }

    // Window x of a time at the current zoom and scroll.
    int xOf(double t) const
    {
        const double tpp = prop("timePerPixel").toDouble();
        const double cx = findItem(view->rootObject(), QStringLiteral("timeLineFlick"))->property("contentX").toDouble();
        return int(std::lround(210.0 + t / tpp - cx));
    }

    void drag(QPoint from, QPoint to, int steps = 4)
    {
        QTest::mouseMove(view.get(), from);
        QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, from);
        for (int i = 1; i <= steps; ++i)
            QTest::mouseMove(view.get(), from + (to - from) * i / steps);
        QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, to);
    }

    void wheel(QPoint at, QPoint pixel, QPoint angle, Qt::KeyboardModifiers modifiers)
    {
        QWheelEvent e(QPointF(at), QPointF(view->mapToGlobal(at)), pixel, angle, Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view.get(), &e);
    }

    // Starts and ends of a track's view model.
    QList<Span> modelSpans(int row)
    {
        QObject* model = call(data, "transitions", {row}).value<QObject*>();
        auto* m = qobject_cast<QAbstractItemModel*>(model);
        EXPECT_TRUE(m);
        QList<Span> spans;
        if (!m)
            return spans;
        const int start = m->roleNames().key("start");
        const int end = m->roleNames().key("end");
        for (int i = 0; i < m->rowCount(); ++i)
            spans.append({m->index(i, 0).data(start).toLongLong(), m->index(i, 0).data(end).toLongLong()});
        return spans;
    }
    QVariant modelValue(int row, int k, const char* role)
    {
        auto* m = qobject_cast<QAbstractItemModel*>(call(data, "transitions", {row}).value<QObject*>());
        return m->index(k, 0).data(m->roleNames().key(role));
    }
    QList<Span> docSpans(P track) const
    {
        QList<Span> spans;
        for (int i = 0; i < doc.getTransitionCount(track); ++i)
            spans.append({doc.getTransition(track, i).start, doc.getTransition(track, i).end});
        return spans;
    }
    QList<Span> cachedRuns()
    {
        auto* m = qobject_cast<QAbstractItemModel*>(data->property("lm_cachedFrames").value<QObject*>());
        EXPECT_TRUE(m);
        QList<Span> runs;
        const int frame = m->roleNames().key("frame");
        const int count = m->roleNames().key("nbframes");
        for (int i = 0; i < m->rowCount(); ++i)
            runs.append({m->index(i, 0).data(frame).toLongLong(), m->index(i, 0).data(count).toLongLong()});
        return runs;
    }
    QStringList commandTexts()
    {
        QStringList texts;
        QUndoStack* stack = history.undoStack();
        for (int i = 0; i < stack->count(); ++i)
            texts << stack->text(i);
        return texts;
    }

    // A motion and an RMS curve over the whole project.
    void addCurves()
    {
        PanoVideoDef::VideoEntry video;
        video.fps = 25.0f;
        video.duration = 10000;
        video.motion.insert(0, ZQuaternion(1, 0, 0, 0));
        doc.getVideoSet().videos.insert(QStringLiteral("a.mp4"), video);
        QVector<ZQuaternion> stabilisation, notStabilised;
        double angle = 0.0;
        for (int j = 0; j < 250; ++j) {
            angle += 0.004 * (1.2 + std::sin(j / 9.0));
            const double h = angle / 2;
            stabilisation.append(ZQuaternion(std::cos(h), 0, 0, std::sin(h)));
            const double shake = 0.01 * std::sin(j / 4.0) * std::sin(j / 23.0);
            notStabilised.append(ZQuaternion(std::cos(shake), std::sin(shake), 0, 0));
        }
        doc.setMotions(0.0, {}, notStabilised, stabilisation);
        QMap<int, PanoVideoDef::RmsCurvePoint> rms;
        for (int f = 0; f < 250; f += 10)
            rms.insert(f, PanoVideoDef::RmsCurvePoint{float(3.0 + 8.0 * std::fabs(std::sin(f / 30.0))), 0.0f});
        doc.setRmsCurve(rms, RmsMatchesCache());
    }

    QImage grab() { return view->grabWindow().convertToFormat(QImage::Format_RGB32); }

    // Window y of the top of a track row and of its name.
    double rowTop(int row) const
    {
        return item(QStringLiteral("track_%1").arg(row))->mapToScene(QPointF(0, 0)).y();
    }
    double nameTop(int row) const
    {
        return item(QStringLiteral("trackHeader_%1").arg(row))->mapToScene(QPointF(0, 0)).y();
    }
    // The whole row lies between the time axis and the bottom of the timeline.
    bool rowInView(int row) const
    {
        const double top = rowTop(row);
        return top >= 39 && top + item(QStringLiteral("track_%1").arg(row))->height() <= area->height();
    }
    double tracksY() const { return prop("tracksY").toDouble(); }

    PanoVideoDef doc;
    CtrlTimeLine ctl;
    UIHistory history;
    std::unique_ptr<QQuickView> view;
    QQuickItem* area = nullptr;
    QQuickItem* data = nullptr;
};

// ---- the time axis ----------------------------------------------------------------------

TEST_F(TimeLineView, AxisStepFollowsDurationZoomAndFrameMode)
{
    ASSERT_NO_FATAL_FAILURE(show());
    struct Case { int duration; double zoom; bool frames; int factor; int baseStep; };
    const Case cases[] = {
        {10000, 100, false, 1, 1000},      // markers every second
        {600000, 100, false, 1, 60000},    // 10 min: p = 1200000, a minute per marker
        {600000, 100, true, 1, 40000},     // 25 fps: 15000 frames, markers every 1000 frames
        {600000, 40, false, 2, 60000},     // d = 300000: p = 600000, 30 s markers, factor 2
        {600000, 20, false, 4, 32000},     // d = 150000 < 160000: p = 160000, factor 4
        {1000, 100, false, 1, 64},         // d = 1000 < 1280: p = 1280
        {1300, 100, false, 1, 125},        // 1280 -> 2500: 125 ms markers
    };
    for (const Case& c : cases) {
        ctl.setFpsMode(c.frames);
        ctl.setDuration(c.duration);
        area->setProperty("zoomFactor", c.zoom);
        callArea("update");
        EXPECT_EQ(prop("factor").toInt(), c.factor) << c.duration << " " << c.zoom;
        EXPECT_EQ(prop("baseStepTime").toInt(), c.baseStep) << c.duration << " " << c.zoom << " " << c.frames;
        EXPECT_DOUBLE_EQ(prop("timePerPixel").toDouble(), c.duration / (1000.0 * 100.0 / c.zoom));
    }
}

TEST_F(TimeLineView, TimeTextsKeepThePartsTheMarkerIntervalNeeds)
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick 2.12\nimport \"qrc:/qml/lib.js\" as Lib\n"
                      "QtObject { function f(t, i) { return Lib.formatTime2(t, i) } }",
                      QUrl(QStringLiteral("qrc:/qml/probe.qml")));
    std::unique_ptr<QObject> probe(component.create());
    ASSERT_TRUE(probe) << qPrintable(component.errorString());
    struct Case { int t, interval; const char* text; };
    const Case cases[] = {
        {61005, 500, "1min 1s 5ms"}, {0, 2000, "0s"}, {3600000, 3600000, "1h "}, {0, 500, "0ms"},
        {0, 60000, "0min"}, {0, 7200000, "0h"}, {3661000, 1000, "1h 1min 1s "}, {3720000, 60000, "1h 2min "},
        {90061005, 3600000, "1h "},  // hours wrap at a day
    };
    for (const Case& c : cases) {
        QVariant text;
        QMetaObject::invokeMethod(probe.get(), "f", Q_RETURN_ARG(QVariant, text), Q_ARG(QVariant, c.t),
                                  Q_ARG(QVariant, c.interval));
        EXPECT_EQ(text.toString(), QString::fromUtf8(c.text)) << c.t << " " << c.interval;
    }
}

// ---- zoom and panning -------------------------------------------------------------------

TEST_F(TimeLineView, ZoomKeepsTheTimeUnderThePointAndStaysInItsRange)
{
    ASSERT_NO_FATAL_FAILURE(show());
    callArea("zoom", {-1, QVariant()});
    EXPECT_DOUBLE_EQ(prop("zoomFactor").toDouble(), 100.0) << "no zooming out beyond the whole duration";
    callArea("zoom", {1, QVariant()});
    EXPECT_NEAR(prop("zoomFactor").toDouble(), 90.9090909, 1e-6);

    // Alt with the wheel zooms at the mouse: the time under it stays there.
    QQuickItem* flick = item(QStringLiteral("timeLineFlick"));
    const double under = (flick->property("contentX").toDouble() + 700) * prop("timePerPixel").toDouble();
    for (int i = 0; i < 10; ++i)
        wheel(QPoint(210 + 700, 200), QPoint(), QPoint(120, 0), Qt::AltModifier);
    const double zoom = 100.0 / std::pow(1.1, 11);
    EXPECT_NEAR(prop("zoomFactor").toDouble(), zoom, 1e-9);
    const double tpp = prop("timePerPixel").toDouble();
    EXPECT_NEAR((flick->property("contentX").toDouble() + 700) * tpp, under, 1e-6);

    // Without Alt the vertical wheel scrolls zoomFactor per mille of the content; up goes
    // towards the start, a horizontal movement does nothing.
    const double cx = flick->property("contentX").toDouble();
    const double width = flick->property("contentWidth").toDouble();
    wheel(QPoint(600, 200), QPoint(), QPoint(0, -120), Qt::NoModifier);
    EXPECT_NEAR(flick->property("contentX").toDouble(), cx + zoom / 1000 * width, 1e-6);
    wheel(QPoint(600, 200), QPoint(), QPoint(0, 120), Qt::NoModifier);
    EXPECT_NEAR(flick->property("contentX").toDouble(), cx, 1e-6);
    wheel(QPoint(600, 200), QPoint(), QPoint(-120, 0), Qt::NoModifier);
    EXPECT_NEAR(flick->property("contentX").toDouble(), cx, 1e-6);

    // The factor stops at 0.001 through zooming; the content stays within its ends.
    area->setProperty("zoomFactor", 0.00105);
    callArea("zoom", {1, 0});
    EXPECT_DOUBLE_EQ(prop("zoomFactor").toDouble(), 0.001);
    callArea("zoom", {1, 0});
    EXPECT_DOUBLE_EQ(prop("zoomFactor").toDouble(), 0.001);
    callArea("moveContent", {1e12});
    EXPECT_DOUBLE_EQ(flick->property("contentX").toDouble(), flick->property("contentWidth").toDouble() - 1000);
    callArea("move", {1.0});
    EXPECT_DOUBLE_EQ(flick->property("contentX").toDouble(), 0.0);

    // With Ctrl held the mouse drags the content.
    area->setProperty("zoomFactor", 50.0);
    callArea("moveContent", {0});
    // (Sent to the root, which has the focus in an active window: windows of tests running
    // side by side on one display take the activation from each other.)
    QKeyEvent ctrlDown(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
    QCoreApplication::sendEvent(view->rootObject(), &ctrlDown);
    drag(QPoint(900, 200), QPoint(700, 200));
    QKeyEvent ctrlUp(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
    QCoreApplication::sendEvent(view->rootObject(), &ctrlUp);
    EXPECT_DOUBLE_EQ(flick->property("contentX").toDouble(), 200.0);
    EXPECT_FALSE(prop("dragTimeline").toBool());

    emit ctl.resetTimelineZoom();
    EXPECT_DOUBLE_EQ(prop("zoomFactor").toDouble(), 100.0);
}

// ---- snapping, cursor and ranges --------------------------------------------------------

TEST_F(TimeLineView, SnappingReachesAnEighthOfAMarker)
{
    doc.addTransition(P::PARAMETER_CAMERAS, timing(3000, 4000));
    doc.setPosition(8000);
    ASSERT_NO_FATAL_FAILURE(show());
    ASSERT_EQ(prop("baseStepTime").toInt(), 1000);
    struct Case { int t; int snapped; };
    const Case on[] = {{3125, 3000}, {3126, 3126}, {2875, 3000}, {2874, 2874}, {3900, 4000}, {8100, 8000}};
    const Case off[] = {{3125, 3125}, {3001, 3001}};
    for (const Case& c : off)
        EXPECT_EQ(callArea("getTime", {c.t, -1}).toInt(), c.snapped) << "snapping off " << c.t;
    ctl.setSnapMode(true);
    for (const Case& c : on)
        EXPECT_EQ(callArea("getTime", {c.t, -1}).toInt(), c.snapped) << c.t;

    // A cursor drag lands on the transition's start when released near it.
    ctl.dirtSnap();
    drag(QPoint(xOf(8000), 200), QPoint(xOf(3080), 200));
    EXPECT_EQ(doc.getPosition(), 3000);
}

TEST_F(TimeLineView, CursorAndSelectionCarryEachOther)
{
    doc.setSelectionBegin(2000);
    doc.setSelectionEnd(5000);
    doc.setPosition(3000);
    ASSERT_NO_FATAL_FAILURE(show());

    // The cursor dragged past the selection's end takes the end along.
    drag(QPoint(xOf(3000), 200), QPoint(xOf(7000), 200));
    EXPECT_EQ(doc.getPosition(), 7000);
    EXPECT_EQ(doc.getSelectionEnd(), 7000);
    EXPECT_EQ(doc.getSelectionBegin(), 2000);

    // The selection's begin mark dragged past the cursor pushes the cursor.
    ctl.setPosition(3000);
    const QPoint beginMark(xOf(2000) + 5, 34);
    drag(beginMark, beginMark + QPoint(200, 0));
    EXPECT_EQ(doc.getSelectionBegin(), 4000);
    EXPECT_EQ(doc.getPosition(), 4000);
    EXPECT_EQ(doc.getSelectionEnd(), 7000);

    // Past the selection's end the begin mark drags the end: the begin stays there.
    drag(beginMark + QPoint(200, 0), QPoint(xOf(8000) + 5, 34));
    EXPECT_EQ(doc.getSelectionBegin(), 7000);
    EXPECT_EQ(doc.getSelectionEnd(), 8000);
    EXPECT_EQ(doc.getPosition(), 7000);

    // The selection's body dragged to the left keeps its length and stops at 0.
    doc.setSelectionBegin(3000);
    doc.setSelectionEnd(5000);
    emit ctl.selectionBeginChanged(3000);
    emit ctl.selectionEndChanged(5000);
    const QPoint body(xOf(4000), 34);
    drag(body, body - QPoint(600, 0), 6);
    EXPECT_EQ(doc.getSelectionBegin(), 0);
    EXPECT_EQ(doc.getSelectionEnd(), 2000);
    EXPECT_LE(doc.getPosition(), 2000);

    // To the right in one long jump it keeps its length too and stops at the duration.
    drag(QPoint(xOf(1000), 34), QPoint(1200, 34), 1);
    EXPECT_EQ(doc.getSelectionBegin(), 8000);
    EXPECT_EQ(doc.getSelectionEnd(), 10000);
    EXPECT_EQ(doc.getPosition(), 8000) << "the cursor is kept inside the selection";
}

TEST_F(TimeLineView, RenderBarMovesWholeAndStopsAtTheDuration)
{
    doc.setRenderBegin(1000);
    doc.setRenderEnd(3000);
    ASSERT_NO_FATAL_FAILURE(show());
    // One long jump: the bar moves past its own length in a single step.
    const QPoint body(xOf(2000), 24);
    drag(body, QPoint(1150, 24), 1);
    EXPECT_EQ(doc.getRenderBegin(), 8000);
    EXPECT_EQ(doc.getRenderEnd(), 10000);

    // The begin mark stops at the end.
    const QPoint beginMark(xOf(8000) + 5, 24);
    drag(beginMark, QPoint(xOf(5000) + 5, 24));
    EXPECT_EQ(doc.getRenderBegin(), 5000);
    EXPECT_EQ(doc.getRenderEnd(), 10000);
}

// ---- cached frames ----------------------------------------------------------------------

TEST_F(TimeLineView, CachedFramesAreKeptAsRuns)
{
    ASSERT_NO_FATAL_FAILURE(show());
    struct Step { bool add; int frame; QList<Span> runs; };
    const Step steps[] = {
        {true, 5, {{5, 1}}},
        {true, 7, {{5, 1}, {7, 1}}},
        {true, 6, {{5, 3}}},
        {true, 6, {{5, 3}}},                   // already held
        {false, 6, {{5, 1}, {7, 1}}},          // a frame inside a run splits it
        {true, 6, {{5, 3}}},
        {false, 5, {{6, 2}}},
        {false, 7, {{6, 1}}},
        {true, 4, {{6, 1}, {4, 1}}},           // a run apart is appended
        {true, 5, {{4, 3}}},                   // joins the runs on both sides
        {false, 9, {{4, 3}}},
    };
    for (const Step& s : steps) {
        if (s.add)
            ctl.onFrameCached(s.frame);
        else
            ctl.onFrameRemovedFromCache(s.frame);
        EXPECT_EQ(cachedRuns(), s.runs) << (s.add ? "add " : "remove ") << s.frame;
    }
    ctl.onCacheCleared();
    EXPECT_TRUE(cachedRuns().isEmpty());
}

// ---- tracks -----------------------------------------------------------------------------

TEST_F(TimeLineView, CuttingSplitsInsideATransitionAndAddsBetweenThem)
{
    doc.addTransition(P::PARAMETER_CAMERAS, timing(1000, 2000));
    ASSERT_NO_FATAL_FAILURE(show());
    callData("cut", {StitchRow, 1000});
    callData("cut", {StitchRow, 2000});
    EXPECT_TRUE(commandTexts().isEmpty()) << "a cut on a transition's edge does nothing";

    callData("cut", {StitchRow, 1500});
    const QList<Span> split{{0, 0}, {1000, 1500}, {1500, 2000}};
    EXPECT_EQ(modelSpans(StitchRow), split);
    EXPECT_EQ(docSpans(P::PARAMETER_CAMERAS), split);
    EXPECT_EQ(commandTexts(), QStringList{QStringLiteral("Split transition")});

    // Between transitions (the cutter's double click on the cursor, on the Projection row): a
    // zero-length transition that takes the preceding state's icon and ends that state.
    ctl.setDirectorsCutMode(true);
    ctl.setToolMode(CtrlTimeLine::TOOL_CUTTER);
    ctl.setPosition(6000);
    const QString icon = modelValue(ProjectionRow, 0, "icon").toString();
    ASSERT_FALSE(icon.isEmpty());
    QTest::mouseDClick(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(xOf(6000), 39 + 70 + 30));
    EXPECT_EQ(modelSpans(ProjectionRow), (QList<Span>{{0, 0}, {6000, 6000}}));
    EXPECT_EQ(modelValue(ProjectionRow, 1, "icon").toString(), icon);
    EXPECT_EQ(modelValue(ProjectionRow, 0, "endState").toInt(), 6000);
    EXPECT_EQ(modelValue(ProjectionRow, 1, "endState").toInt(), 10000);
    EXPECT_EQ(docSpans(P::PARAMETER_CROP), (QList<Span>{{0, 0}, {6000, 6000}}));
    EXPECT_EQ(commandTexts().mid(1), QStringList{QStringLiteral("Add transition")});
    EXPECT_EQ(modelSpans(OrientationRow).size(), 1) << "the row under the mouse alone is cut";
}

TEST_F(TimeLineView, DragEditsStopAtTheNeighboursAndTheDuration)
{
    for (auto t : {timing(1000, 2000), timing(4000, 5000), timing(7000, 8000)})
        doc.addTransition(P::PARAMETER_CAMERAS, t);
    ASSERT_NO_FATAL_FAILURE(show());
    QSignalSpy changed(&ctl, &CtrlTimeLine::transitionsChanged);

    // Begin before the previous transition's end, end past the next one's start, the last end
    // past the duration: each stops there; the preceding state follows the begin.
    EXPECT_EQ(callData("editTransitionBegin", {StitchRow, 2, 1500}).toInt(), 2000);
    EXPECT_EQ(modelValue(StitchRow, 1, "endState").toInt(), 2000);
    EXPECT_EQ(callData("editTransitionEnd", {StitchRow, 2, 7500}).toInt(), 7000);
    EXPECT_EQ(callData("editTransitionEnd", {StitchRow, 3, 12000}).toInt(), 10000);
    EXPECT_EQ(callData("editTransitionBegin", {StitchRow, 0, 500}).toInt(), 500) << "the initial state stays";
    const QList<Span> edited{{0, 0}, {1000, 2000}, {2000, 7000}, {7000, 10000}};
    EXPECT_EQ(modelSpans(StitchRow), edited);
    EXPECT_EQ(docSpans(P::PARAMETER_CAMERAS), edited);

    // A move keeps the length within the neighbours; the document sees the end before the
    // start (recorded at every push onto the stack).
    doc.replaceTransition(P::PARAMETER_CAMERAS, 2, timing(3000, 4000));
    doc.replaceTransition(P::PARAMETER_CAMERAS, 3, timing(7000, 8000));
    emit ctl.reloadTimeLine();
    QList<Span> seen;
    const QMetaObject::Connection recording = QObject::connect(history.undoStack(), &QUndoStack::indexChanged, [&] {
        seen << Span{doc.getTransition(P::PARAMETER_CAMERAS, 2).start, doc.getTransition(P::PARAMETER_CAMERAS, 2).end};
    });
    EXPECT_EQ(callData("moveTransition", {StitchRow, 2, 3500}).toInt(), 3500);
    EXPECT_EQ(seen.value(0), (Span{3000, 4500})) << "the end is sent first";
    EXPECT_EQ(docSpans(P::PARAMETER_CAMERAS).value(2), (Span{3500, 4500}));
    QObject::disconnect(recording);
    EXPECT_EQ(callData("moveTransition", {StitchRow, 2, 6800}).toInt(), 6000);
    EXPECT_EQ(callData("moveTransition", {StitchRow, 2, 100}).toInt(), 2000);
    EXPECT_EQ(callData("moveTransition", {StitchRow, 3, 9999}).toInt(), 9000);
    EXPECT_EQ(modelSpans(StitchRow), (QList<Span>{{0, 0}, {1000, 2000}, {2000, 3000}, {9000, 10000}}));
    EXPECT_EQ(docSpans(P::PARAMETER_CAMERAS), modelSpans(StitchRow));
    EXPECT_TRUE(changed.isEmpty()) << "the preview hears of drags once, a second after the last";
    EXPECT_TRUE(changed.wait(3000));
    EXPECT_EQ(changed.size(), 1);

    // The handle drags the transition with the mouse.
    const QPoint handle(xOf(9500), 39 + 70 + 5);
    drag(handle, handle - QPoint(200, 0));
    EXPECT_EQ(docSpans(P::PARAMETER_CAMERAS).value(3), (Span{7000, 8000}));
}

TEST_F(TimeLineView, RemovalsAndTheStateRange)
{
    for (auto t : {timing(1000, 2000), timing(4000, 5000)})
        doc.addTransition(P::PARAMETER_MASK, t);
    ASSERT_NO_FATAL_FAILURE(show());
    auto menu = [&](int row, int k) {
        area->setProperty("menuParamIndex", row);
        area->setProperty("menuTransitionIndex", k);
    };

    // Neither the first nor the last state can go; state 1 merges its two transitions.
    for (int k : {0, 2}) {
        menu(MaskRow, k);
        emit ctl.removeStateQML();
    }
    EXPECT_TRUE(commandTexts().isEmpty());
    menu(MaskRow, 1);
    emit ctl.removeStateQML();
    EXPECT_EQ(modelSpans(MaskRow), (QList<Span>{{0, 0}, {1000, 5000}}));
    EXPECT_EQ(docSpans(P::PARAMETER_MASK), modelSpans(MaskRow));

    // The last state's range runs to the duration.
    menu(MaskRow, 1);
    emit ctl.selectStateQML();
    EXPECT_EQ(doc.getSelectionBegin(), 5000);
    EXPECT_EQ(doc.getSelectionEnd(), 10000);
    menu(MaskRow, 0);
    emit ctl.selectStateQML();
    EXPECT_EQ(doc.getSelectionBegin(), 0);
    EXPECT_EQ(doc.getSelectionEnd(), 1000);

    // Removing a transition gives its state to the one before; transition 0 stays.
    menu(MaskRow, 0);
    emit ctl.removeTransitionQML();
    menu(MaskRow, 1);
    emit ctl.removeTransitionQML();
    EXPECT_EQ(modelSpans(MaskRow), (QList<Span>{{0, 0}}));
    EXPECT_EQ(modelValue(MaskRow, 0, "endState").toInt(), 10000);
    EXPECT_EQ(commandTexts(), (QStringList{QStringLiteral("Remove state"), QStringLiteral("Remove transition")}));

    // Undo reloads the models from the document.
    history.undoStack()->undo();
    EXPECT_EQ(modelSpans(MaskRow), (QList<Span>{{0, 0}, {1000, 5000}}));

    // "Edit" asks for the transition's panel and marks it as chosen.
    QSignalSpy edit(&ctl, &CtrlTimeLine::needTransitionEdition);
    menu(MaskRow, 1);
    emit ctl.editTransitionQML();
    ASSERT_GE(edit.size(), 1);
    EXPECT_EQ(edit.last(), (QVariantList{int(P::PARAMETER_MASK), 1}));
    EXPECT_EQ(prop("selectedParameter").toInt(), int(P::PARAMETER_MASK));
    EXPECT_EQ(prop("selectedTransition").toInt(), 1);
}

TEST_F(TimeLineView, OutsideEditsReachTheModels)
{
    doc.addTransition(P::PARAMETER_HORIZON, timing(1000, 3000));
    ASSERT_NO_FATAL_FAILURE(show());
    // The controller split the horizon at the cursor.
    doc.setPosition(2000);
    ctl.splitAtPosition({P::PARAMETER_HORIZON});
    EXPECT_EQ(modelSpans(HorizonRow), (QList<Span>{{0, 0}, {1000, 2000}, {2000, 3000}}));
    EXPECT_EQ(docSpans(P::PARAMETER_HORIZON), modelSpans(HorizonRow));

    // Changes flash their states.
    emit ctl.transitionChangesMsg({int(P::PARAMETER_HORIZON), 2, int(P::PARAMETER_HORIZON), 9});
    EXPECT_TRUE(modelValue(HorizonRow, 2, "justChanged").toBool());
    EXPECT_FALSE(modelValue(HorizonRow, 1, "justChanged").toBool());
}

TEST_F(TimeLineView, ModesShowTheirRowsAndSteps)
{
    doc.addTransition(P::PARAMETER_CAMERAS, timing(2000, 2500));
    doc.addTransition(P::PARAMETER_ORIENTATION, timing(6000, 6500));
    ASSERT_NO_FATAL_FAILURE(show());
    EXPECT_EQ(prop("rowHeights").toList(), (QVariantList{70, 70, 70, 70, 0, 0}));
    // The arrow of a header folds its track and unfolds it again.
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(6, 39 + 70 + 17));
    EXPECT_EQ(prop("rowHeights").toList(), (QVariantList{70, 12, 70, 70, 0, 0}));
    EXPECT_EQ(callArea("getParameterIndex", {75}).toInt(), StitchRow);
    EXPECT_EQ(callArea("getParameterIndex", {85}).toInt(), ColorsRow);
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(6, 39 + 70 + 6));
    EXPECT_EQ(prop("rowHeights").toList(), (QVariantList{70, 70, 70, 70, 0, 0}));
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(160, 25));
    EXPECT_TRUE(ctl.directorsCutMode());
    EXPECT_EQ(prop("rowHeights").toList(), (QVariantList{0, 0, 0, 0, 70, 70}));
    for (int row = 0; row < 6; ++row)
        EXPECT_EQ(item(QStringLiteral("track_%1").arg(row))->isVisible(), row >= 4) << row;
    struct Case { double y; int row; };
    for (const Case c : {Case{30, 4}, Case{100, 5}, Case{1000, 0}})
        EXPECT_EQ(callArea("getParameterIndex", {c.y}).toInt(), c.row) << c.y;

    ctl.nextStep();
    EXPECT_EQ(doc.getPosition(), 6000) << "the camera transition is not a step in this mode";

    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 25));
    EXPECT_FALSE(ctl.directorsCutMode());
}

TEST_F(TimeLineView, TransitionsThatCannotBeEditedHaveNoMarksNorHandle)
{
    doc.addTransition(P::PARAMETER_HORIZON, timing(1000, 3000));
    PanoVideoDef::Transition locked = timing(1000, 3000, false);
    doc.replaceTransition(P::PARAMETER_HORIZON, 1, locked);
    doc.addTransition(P::PARAMETER_HORIZON, timing(5000, 6000));
    ASSERT_NO_FATAL_FAILURE(show());
    QQuickItem* block = item(QStringLiteral("transition_0_1"));
    ASSERT_TRUE(block);
    EXPECT_FALSE(block->property("movable").toBool());
    EXPECT_FALSE(item(QStringLiteral("handle_0_1"))->isVisible());
    EXPECT_TRUE(item(QStringLiteral("handle_0_2"))->isVisible());
    EXPECT_TRUE(item(QStringLiteral("transition_0_2"))->property("movable").toBool());

    // A drag at its begin does nothing.
    const QPoint begin(xOf(1000) + 5, 39 + 30);
    drag(begin, begin - QPoint(50, 0));
    EXPECT_EQ(docSpans(P::PARAMETER_HORIZON).value(1), (Span{1000, 3000}));
    EXPECT_TRUE(commandTexts().isEmpty());
}

TEST_F(TimeLineView, TracksWithoutEffectAreCoveredAndTakeNoMouse)
{
    doc.blendingDatas().cutting = 1;  // cameras and horizon without effect, the mask too
    doc.addTransition(P::PARAMETER_CAMERAS, timing(1000, 2000));
    ASSERT_NO_FATAL_FAILURE(show());
    EXPECT_TRUE(findItem(item(QStringLiteral("track_1")), QStringLiteral("notConsideredCover"))->isVisible());
    EXPECT_FALSE(findItem(item(QStringLiteral("track_2")), QStringLiteral("notConsideredCover"))->isVisible());
    const QPoint onStitch(xOf(5000), 39 + 70 + 30);
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, onStitch);
    EXPECT_EQ(doc.getPosition(), 0);
    const QPoint handle(xOf(1500), 39 + 70 + 5);
    drag(handle, handle + QPoint(100, 0));
    EXPECT_EQ(docSpans(P::PARAMETER_CAMERAS).value(1), (Span{1000, 2000}));
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(xOf(5000), 39 + 140 + 30));
    EXPECT_EQ(doc.getPosition(), 5000) << "the colour track takes the click";

    // The blending changes: the controller asks the view to look again.
    doc.blendingDatas().cutting = 0;
    emit ctl.checkTransitionConsidered();
    EXPECT_FALSE(findItem(item(QStringLiteral("track_1")), QStringLiteral("notConsideredCover"))->isVisible());
}

// ---- pictures ---------------------------------------------------------------------------

TEST_F(TimeLineView, PicturesOfBothModesWithCurves)
{
    addCurves();
    doc.addTransition(P::PARAMETER_CAMERAS, timing(2000, 3000));
    doc.addTransition(P::PARAMETER_HORIZON, timing(4000, 4800));
    doc.addTransition(P::PARAMETER_COLORS, timing(6000, 7500));
    doc.addTransition(P::PARAMETER_ORIENTATION, timing(3000, 5000));
    doc.addTransition(P::PARAMETER_CROP, timing(7000, 7000));
    doc.setRenderBegin(1000);
    doc.setRenderEnd(9000);
    doc.setSelectionBegin(2500);
    doc.setSelectionEnd(8000);
    doc.setPosition(5200);
    ASSERT_NO_FATAL_FAILURE(show());
    ASSERT_TRUE(ctl.motionComputed());
    for (int f = 40; f < 120; ++f)
        ctl.onFrameCached(f);
    for (const char* name : {"motionCurve", "rmsCurve"})
        ASSERT_TRUE(findItem(item(QStringLiteral("track_%1").arg(QLatin1String(name) == "motionCurve" ? 0 : 1)),
                             QLatin1String(name))->isVisible()) << name;
    ctl.setSnapMode(false);
    const QImage stitching = grab();
    stitching.save(ztest::reviewPath(QStringLiteral("timeline_stitching.png")));
    // The cursor at 5200 ms: x = 210 + 520; it is blue.
    const QColor cursor = stitching.pixelColor(730, 39 + 35);
    EXPECT_GT(cursor.blue(), 150);
    EXPECT_LT(cursor.red(), 150);

    ctl.setDirectorsCutMode(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    const QImage authoring = grab();
    authoring.save(ztest::reviewPath(QStringLiteral("timeline_authoring.png")));
    EXPECT_NE(stitching, authoring);
}

TEST_F(TimeLineView, EmptyViewHintGoesAtTheFirstPositionChange)
{
    doc.removeTransition(P::PARAMETER_CAMERAS, 0);
    doc.setPosition(1500);
    ASSERT_NO_FATAL_FAILURE(show());
    EXPECT_TRUE(view->rootObject()->property("noPano").toBool());
    EXPECT_TRUE(item(QStringLiteral("emptyView"))->isVisible());
    EXPECT_FALSE(item(QStringLiteral("seekArea"))->isVisible());
    EXPECT_FALSE(item(QStringLiteral("renderBar"))->isVisible());
    EXPECT_FALSE(item(QStringLiteral("modeTabs"))->isVisible());
    EXPECT_TRUE(prop("syncHintShown").toBool());
    grab().save(ztest::reviewPath(QStringLiteral("timeline_empty.png")));

    ctl.setPosition(3000);
    EXPECT_FALSE(prop("syncHintShown").toBool());
    ctl.setPosition(1500);
    EXPECT_FALSE(prop("syncHintShown").toBool()) << "the hint does not come back";

    // A stitch gives the camera track a transition: the tracks come.
    doc.ensureDefaultTransitions();
    emit ctl.reloadTimeLine();
    EXPECT_FALSE(item(QStringLiteral("emptyView"))->isVisible());
    EXPECT_TRUE(item(QStringLiteral("seekArea"))->isVisible());
}

// ---- tracks that do not fit --------------------------------------------------------------

// 180 pixels of timeline hold the time axis and 141 of the 280 pixels of the four open tracks:
// the tracks scroll under the time axis, by the wheel over their names and by the scroll bar at
// the right of the names, each name level with its row.
TEST_F(TimeLineView, TracksThatDoNotFitScrollUnderTheTimeAxis)
{
    doc.addTransition(P::PARAMETER_COLORS, timing(2000, 3000));
    ASSERT_NO_FATAL_FAILURE(show(200));
    ASSERT_EQ(area->height(), 180.0);
    const double overflow = 39 + 4 * 70 - 180;
    ASSERT_EQ(prop("tracksOverflow").toDouble(), overflow);
    QQuickItem* bar = item(QStringLiteral("trackScrollBar"));
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->isVisible());
    const QRectF barRect = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height()));
    EXPECT_LE(barRect.right(), 210.0) << "the bar keeps clear of the time area";
    EXPECT_EQ(barRect.top(), 39.0);
    EXPECT_EQ(barRect.bottom(), 180.0);

    const auto aligned = [&](const std::string& when) {
        for (int row = 0; row < 4; ++row) {
            EXPECT_DOUBLE_EQ(nameTop(row), rowTop(row)) << when << ", row " << row;
            EXPECT_DOUBLE_EQ(item(QStringLiteral("trackHeader_%1").arg(row))->height(),
                             item(QStringLiteral("track_%1").arg(row))->height());
        }
    };
    EXPECT_TRUE(rowInView(HorizonRow));
    EXPECT_FALSE(rowInView(ColorsRow));
    EXPECT_FALSE(rowInView(MaskRow));
    const QImage atTop = grab();

    // Down the wheel over the names, step by step to the end: every row comes into view.
    bool seen[4] = {};
    for (int step = 0; step < 20; ++step) {
        for (int row = 0; row < 4; ++row)
            seen[row] = seen[row] || rowInView(row);
        aligned("step " + std::to_string(step));
        const double before = tracksY();
        wheel(QPoint(100, 150), QPoint(), QPoint(0, -120), Qt::NoModifier);
        if (tracksY() == before)
            break;
        EXPECT_DOUBLE_EQ(tracksY(), std::min(overflow, before + 35)) << "half a track per wheel step";
    }
    EXPECT_EQ(tracksY(), overflow) << "the wheel stops at the last track";
    for (int row = 0; row < 4; ++row)
        EXPECT_TRUE(seen[row]) << "row " << row;
    EXPECT_TRUE(rowInView(MaskRow));
    EXPECT_DOUBLE_EQ(rowTop(MaskRow), 180.0 - 70);

    // What the user sees at the end: the header row (time axis and mode tabs) as it was, the
    // tracks passed under it, the colour track's second state where its row now is.
    const QImage scrolled = grab();
    EXPECT_TRUE(scrolled.save(ztest::reviewPath(QStringLiteral("timeline_tracks_scrolled.png"))));
    EXPECT_EQ(scrolled.copy(0, 0, kWidth, 39), atTop.copy(0, 0, kWidth, 39)) << "no track over the header row";
    EXPECT_NE(scrolled.copy(0, 39, kWidth, 141), atTop.copy(0, 39, kWidth, 141));
    EXPECT_DOUBLE_EQ(rowTop(ColorsRow), 180.0 - 140);
    EXPECT_EQ(scrolled.pixelColor(xOf(5000), 180 - 140 + 35), QColor(0xBB, 0xBB, 0xBB));

    // The cutter cuts the row under the mouse, wherever the tracks are scrolled to.
    ctl.setToolMode(CtrlTimeLine::TOOL_CUTTER);
    ctl.setPosition(6000);
    QTest::mouseDClick(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(xOf(6000), 180 - 70 + 30));
    EXPECT_EQ(modelSpans(MaskRow), (QList<Span>{{0, 0}, {6000, 6000}}));
    EXPECT_EQ(modelSpans(StitchRow).size(), 1);
    ctl.setToolMode(CtrlTimeLine::TOOL_DEFAULT);

    // Over the time area the wheel still pans the time and leaves the tracks where they are.
    area->setProperty("zoomFactor", 50.0);
    QQuickItem* flick = item(QStringLiteral("timeLineFlick"));
    const double cx = flick->property("contentX").toDouble();
    wheel(QPoint(600, 150), QPoint(), QPoint(0, -120), Qt::NoModifier);
    EXPECT_GT(flick->property("contentX").toDouble(), cx);
    EXPECT_EQ(tracksY(), overflow);

    // Up the wheel (and by pixels, as a touch pad gives them) back to the first track.
    wheel(QPoint(100, 150), QPoint(0, 30), QPoint(0, 120), Qt::NoModifier);
    EXPECT_DOUBLE_EQ(tracksY(), overflow - 30);
    for (int step = 0; step < 20 && tracksY() > 0; ++step)
        wheel(QPoint(100, 150), QPoint(), QPoint(0, 120), Qt::NoModifier);
    EXPECT_EQ(tracksY(), 0.0);
    aligned("back at the top");

    // The scroll bar's handle dragged to its end shows the last track, dragged back the first.
    const int barX = int(barRect.center().x());
    drag(QPoint(barX, 45), QPoint(barX, 178), 6);
    EXPECT_NEAR(tracksY(), overflow, 1e-6);
    EXPECT_TRUE(rowInView(MaskRow));
    aligned("by the scroll bar");
    drag(QPoint(barX, 170), QPoint(barX, 20), 6);
    EXPECT_NEAR(tracksY(), 0.0, 1e-6);

    // Fewer rows that fit (the authoring mode's two), or a taller view: nothing to scroll.
    drag(QPoint(barX, 45), QPoint(barX, 178), 6);
    ASSERT_NEAR(tracksY(), overflow, 1e-6);
    ctl.setDirectorsCutMode(true);
    EXPECT_EQ(tracksY(), 0.0);
    EXPECT_FALSE(bar->isVisible());
    ctl.setDirectorsCutMode(false);
    drag(QPoint(barX, 45), QPoint(barX, 178), 6);
    ASSERT_NEAR(tracksY(), overflow, 1e-6);
    view->resize(kWidth, kHeight);
    ASSERT_TRUE(QTest::qWaitFor([&] { return area->height() == kHeight - 20; }));
    EXPECT_EQ(tracksY(), 0.0);
    EXPECT_FALSE(bar->isVisible());
    aligned("taller view");
}

// When the tracks fit there is no scroll bar and the wheel over the names does not move them.
TEST_F(TimeLineView, TracksThatFitDoNotScroll)
{
    ASSERT_NO_FATAL_FAILURE(show());
    EXPECT_EQ(prop("tracksOverflow").toDouble(), 0.0);
    QQuickItem* bar = item(QStringLiteral("trackScrollBar"));
    ASSERT_TRUE(bar);
    EXPECT_FALSE(bar->isVisible());
    const double top = rowTop(MaskRow);
    for (const QPoint angle : {QPoint(0, -120), QPoint(0, 120)}) {
        wheel(QPoint(100, 200), QPoint(), angle, Qt::NoModifier);
        EXPECT_EQ(tracksY(), 0.0);
        EXPECT_EQ(rowTop(MaskRow), top);
        EXPECT_EQ(nameTop(MaskRow), top);
    }
    callArea("scrollTracks", {100});
    EXPECT_EQ(tracksY(), 0.0);
}

// ---- seek bar and tools -----------------------------------------------------------------

TEST_F(TimeLineView, SeekBarZoomsAndScrolls)
{
    ASSERT_NO_FATAL_FAILURE(show());
    QQuickItem* flick = item(QStringLiteral("timeLineFlick"));
    const int y = kHeight - 10;
    // The bar spans the whole strip; its end mark dragged to the middle halves the window.
    drag(QPoint(210 + 995, y), QPoint(210 + 495, y));
    EXPECT_NEAR(prop("zoomFactor").toDouble(), 50.0, 0.2);
    // The body dragged to the right scrolls the content.
    drag(QPoint(210 + 250, y), QPoint(210 + 750, y));
    EXPECT_NEAR(flick->property("contentX").toDouble(), flick->property("contentWidth").toDouble() - 1000, 1.0);
    // The begin mark never brings the factor under 0.0001.
    drag(QPoint(210 + 505, y), QPoint(210 + 1100, y));
    EXPECT_GE(prop("zoomFactor").toDouble(), 0.0001);
    EXPECT_LT(prop("zoomFactor").toDouble(), 1.0);
}

TEST_F(TimeLineView, ToolShortcutsAndButtons)
{
    ASSERT_NO_FATAL_FAILURE(show());
    QTest::keyClick(view.get(), Qt::Key_C);
    EXPECT_EQ(ctl.toolMode(), CtrlTimeLine::TOOL_CUTTER);
    QTest::keyClick(view.get(), Qt::Key_V);
    EXPECT_EQ(ctl.toolMode(), CtrlTimeLine::TOOL_DEFAULT);
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(kWidth - 17, 2 + 34 + 16));
    EXPECT_EQ(ctl.toolMode(), CtrlTimeLine::TOOL_CUTTER);
}

} // namespace
