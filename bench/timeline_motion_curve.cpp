// The motion-curve item on a two-hour 60 fps two-curve curve at 1920 pixels: densifying the
// curve, painting the visible window, and the painting beside a plain loop of the same
// drawLine calls on the same picture (counter "ratio": painting time over the plain loop's).

#include "timeline/QMLMotionVisualizer.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 70;
// Two hours are 7,200,000 ms, which at 60 fps gives 432,000 frames.
constexpr double kDurationMs = 2.0 * 3600.0 * 1000.0;
constexpr double kFps = 60.0;

void ensureApplication()
{
    // Qt allows one application object per process, so the first caller creates it and later calls
    // find it. The platform variable must be set before the constructor runs, as that is where Qt
    // picks its platform plugin. argc and argv are static because Qt keeps referring to them as
    // long as the object lives.
    static QGuiApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "bench";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    (void)app;
}

// The two curves are interleaved: frame f has its first value at index 2f and its second at 2f +
// 1, giving 864,000 values. This layout goes with setNbCurves(2) in configure().
QVariantList twoCurves()
{
    const int frames = int(kDurationMs / 1000.0 * kFps);
    QVariantList list;
    list.reserve(2 * frames);
    for (int f = 0; f < frames; ++f) {
        list.append(1.0 + std::sin(f * 0.001));
        list.append(0.5 + 0.5 * std::cos(f * 0.0007));
    }
    return list;
}

void configure(QMLMotionVisualizer& item)
{
    item.setWidth(kWidth);
    item.setHeight(kHeight);
    item.setLineWidth(kWidth);
    item.setDuration(kDurationMs);
    item.setMotionFps(kFps);
    item.setNbCurves(2);
    // 7,200,000 ms over 1920 pixels is 3750 ms per pixel, so the whole curve fits the width and
    // one column stands for 225 frames.
    item.setTimePerPixel(kDurationMs / kWidth);
}

// The same lines the two-curve bars draw, without reading any sample.
void plainLines(QImage& image)
{
    QPainter painter(&image);
    const QPen first(QColor(120, 120, 120));
    const QPen others(QColor(45, 45, 45));
    for (int x = 0; x < kWidth; ++x) {
        painter.setPen(first);
        // With a height of 70 the first line reaches up to y = 23 and the second, drawn over it,
        // to y = 35, so the first colour stays visible only above the second.
        painter.drawLine(x, kHeight, x, kHeight / 3);
        painter.setPen(others);
        painter.drawLine(x, kHeight, x, kHeight / 2);
    }
}

// Calls paint() directly, without a window. The painter is built in each call, as in plainLines(),
// so both timings carry the same set-up cost.
void paintItem(QMLMotionVisualizer& item, QImage& image)
{
    QPainter painter(&image);
    item.paint(&painter);
}

void BM_SetCurve(benchmark::State& state)
{
    ensureApplication();
    const QVariantList curve = twoCurves();
    QMLMotionVisualizer item;
    configure(item);
    for (auto _ : state) {
        item.setCurve(curve);
        benchmark::DoNotOptimize(item.samples().constData());
    }
    // Items are single input values, so a frame counts twice, once per curve.
    state.SetItemsProcessed(state.iterations() * curve.size());
}
BENCHMARK(BM_SetCurve)->Unit(benchmark::kMillisecond);

void BM_Paint(benchmark::State& state)
{
    ensureApplication();
    QMLMotionVisualizer item;
    configure(item);
    item.setCurve(twoCurves());
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        paintItem(item, image);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Paint)->Unit(benchmark::kMicrosecond);

void BM_PlainDrawLines(benchmark::State& state)
{
    ensureApplication();
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        plainLines(image);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainDrawLines)->Unit(benchmark::kMicrosecond);

void BM_PaintOverPlainLoop(benchmark::State& state)
{
    ensureApplication();
    QMLMotionVisualizer item;
    configure(item);
    item.setCurve(twoCurves());
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    using Clock = std::chrono::steady_clock;
    double paintSeconds = 0.0, plainSeconds = 0.0;
    // Both paintings run in each iteration, so a change in machine load affects both alike. The
    // benchmark's own time is therefore the sum of the two; only the counter separates them.
    for (auto _ : state) {
        const auto t0 = Clock::now();
        paintItem(item, image);
        const auto t1 = Clock::now();
        plainLines(image);
        const auto t2 = Clock::now();
        paintSeconds += std::chrono::duration<double>(t1 - t0).count();
        plainSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio"] = plainSeconds > 0.0 ? paintSeconds / plainSeconds : 0.0;
}
BENCHMARK(BM_PaintOverPlainLoop)->Unit(benchmark::kMicrosecond);

} // namespace
