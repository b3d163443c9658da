// Graph-cut seams on five overlapping pieces of one scene: one expansion move, the whole
// minimisation on one graph (on 1 and 8 threads), the whole minimisation in 8 bands (counter:
// the dual passes of its last move), and OpenCV's graph-cut seam
// finder (colour and gradient cost) on the same pieces where OpenCV is found, and enblend with
// its graph-cut seam generator on the same pieces where enblend is installed.
// The max-flow solver alone, ours beside Boost Graph's on the same graphs: a random grid graph
// of a seam move's size, the largest move graph of the five pieces, and the largest seam graph
// of a render of the pier photographs, and the largest seam graphs of renders of the hill and
// tower photo sets at 4000 pixels (the sets whose seams take longest). Counters: flow (ours: the sum of the augmentations in
// double; Boost's: its own return value, summed in float), cut (the cost of the side's minimum
// cut summed in double: the exact flow, equal on both sides) and nodes.
#include "kernel/tests/PierProject.h"
#include "kernel/tests/seams/BoostMaxFlow.h"
#include "kernel/tests/seams/CutTestDouble.h"
#include "KernelContext.h"
#include "render/RenderFinalZic.h"
#include "seams/StitchingCutMinimizer.h"
#include "ZImageLibrary.h"
#include "ZPoolMemManager.h"
#include "ZTempFolderManager.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <mutex>
#include <random>

#ifdef ZEVRA_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/stitching/detail/seam_finders.hpp>
#endif

namespace {

// A smooth scene with texture; every piece sees it with its own exposure and a little noise,
// and one of them carries a moving object.
std::array<uint8_t, 4> scene(int piece, int x, int y)
{
    const double v = 128 + 60 * std::sin(x * 0.013) * std::cos(y * 0.017) + 30 * std::sin((x + 2 * y) * 0.05);
    const int gain = 6 * piece;
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(piece) * 83492791u;
    h ^= h >> 13;
    const int noise = int(h % 7) - 3;
    const bool object = piece == 2 && ((x / 40 + y / 40) % 5 == 0);
    auto clamp = [](double c) { return uint8_t(std::min(255.0, std::max(0.0, c))); };
    const double base = object ? 255 - v : v + gain + noise;
    return {clamp(base), clamp(base * 0.9 + 10), clamp(base * 0.8 + 20), 255};
}

std::vector<QRect> pieceRects(int size)
{
    const int s = size;
    return {QRect(0, 0, s, s), QRect(s * 6 / 10, 0, s, s), QRect(s * 12 / 10, 0, s, s),
            QRect(s * 3 / 10, s * 5 / 10, s, s), QRect(s * 9 / 10, s * 5 / 10, s, s)};
}

void makeCut(CutTestDouble& cut, int size)
{
    const auto rects = pieceRects(size);
    for (int i = 0; i < int(rects.size()); ++i)
        cut.addLabel(rects[std::size_t(i)], [i](int x, int y) { return scene(i, x, y); });
    cut.finish();
    cut.borderEdgeMaps();
}

void BM_GraphCutMove(benchmark::State& state)
{
    const int size = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        CutTestDouble cut;
        makeCut(cut, size);
        cut.coreThreads = cut.threads = 8;
        // The move of label 1: label 0 owns the common strip at first.
        cut.labelCountOverride = 2;
        cut.cycles = 1;
        state.ResumeTiming();
        StitchingCutMinimizer(cut).minimize();
    }
    state.counters["Mpixel/s"] = benchmark::Counter(double(size) * size * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

// Arguments: piece size, bands (1: the single graph) and threads.
void BM_GraphCutMinimize(benchmark::State& state)
{
    const int size = int(state.range(0));
    const int split = int(state.range(1));
    const int threads = int(state.range(2));
    int iterations = 0;
    uint64_t digest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CutTestDouble cut;
        makeCut(cut, size);
        cut.coreThreads = cut.threads = threads;
        cut.split = split;
        state.ResumeTiming();
        StitchingCutMinimizer m(cut);
        if (split > 1)
            m.minimizeMT();
        else
            m.minimize();
        iterations = m.lastDualIterations();
        state.PauseTiming();
        digest = ownersDigest(cut);
        state.ResumeTiming();
    }
    state.counters["moves"] = 2 * 5;
    // The labels the minimisation ends with (FNV-1a of the owner maps, low 48 bits), so that
    // versions and thread counts can be compared.
    state.counters["labels_digest"] = double(digest & 0xffffffffffffull);
    // Dual passes of the last banded move (at most 100).
    state.counters["last_dual_passes"] = iterations;
}

BENCHMARK(BM_GraphCutMove)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GraphCutMinimize)
    ->Args({250, 1, 1})
    ->Args({250, 1, 8})
    ->Args({250, 8, 8})
    ->Args({1000, 1, 1})
    ->Args({1000, 1, 8})
    ->Args({1000, 8, 8})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// An uncompressed 8-bit RGBA TIFF of the whole canvas; alpha 0 outside the piece.
bool writeCanvasTiff(const QString& path, int piece, const QRect& r, int width, int height)
{
    const uint32_t stripBytes = uint32_t(width) * uint32_t(height) * 4u;
    std::vector<uint8_t> out;
    auto put16 = [&](uint32_t v) { out.push_back(uint8_t(v)); out.push_back(uint8_t(v >> 8)); };
    auto put32 = [&](uint32_t v) { put16(v & 0xffffu); put16(v >> 16); };
    const uint16_t entries = 11;
    const uint32_t ifd = 8;
    const uint32_t bits = ifd + 2 + entries * 12 + 4;
    const uint32_t strip = bits + 8;
    out.assign({'I', 'I', 42, 0});
    put32(ifd);
    put16(entries);
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        put16(tag);
        put16(type);
        put32(count);
        if (type == 3 && count == 1) {
            put16(value);
            put16(0);
        } else {
            put32(value);
        }
    };
    entry(256, 4, 1, uint32_t(width));
    entry(257, 4, 1, uint32_t(height));
    entry(258, 3, 4, bits);
    entry(259, 3, 1, 1); // no compression
    entry(262, 3, 1, 2); // RGB
    entry(273, 4, 1, strip);
    entry(277, 3, 1, 4);
    entry(278, 4, 1, uint32_t(height));
    entry(279, 4, 1, stripBytes);
    entry(284, 3, 1, 1); // interleaved
    entry(338, 3, 1, 2); // unassociated alpha
    put32(0);
    for (int i = 0; i < 4; ++i)
        put16(8);
    out.resize(std::size_t(strip) + stripBytes, 0);
    uint8_t* px = out.data() + strip;
    for (int y = r.top(); y <= r.bottom() && y < height; ++y)
        for (int x = r.left(); x <= r.right() && x < width; ++x) {
            const auto c = scene(piece, x, y);
            std::memcpy(px + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4, c.data(), 4);
        }
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    return f.write(reinterpret_cast<const char*>(out.data()), qint64(out.size())) == qint64(out.size());
}

// enblend's graph-cut seams (and its blend, which it always runs) on the same pieces, written
// as canvas-sized TIFFs with alpha; skipped where enblend is not installed.
void BM_EnblendGraphCut(benchmark::State& state)
{
    const QString enblend = QStandardPaths::findExecutable(QStringLiteral("enblend"));
    if (enblend.isEmpty()) {
        state.SkipWithError("enblend not installed");
        return;
    }
    const int size = int(state.range(0));
    const auto rects = pieceRects(size);
    QRect canvas;
    for (const QRect& r : rects)
        canvas |= r;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    QStringList args{QStringLiteral("--primary-seam-generator=graph-cut"), QStringLiteral("--fine-mask"),
                     QStringLiteral("-o"), dir.filePath(QStringLiteral("out.tif"))};
    for (int i = 0; i < int(rects.size()); ++i) {
        const QString path = dir.filePath(QStringLiteral("piece%1.tif").arg(i));
        if (!writeCanvasTiff(path, i, rects[std::size_t(i)], canvas.right() + 1, canvas.bottom() + 1)) {
            state.SkipWithError("cannot write the pieces");
            return;
        }
        args << path;
    }
    for (auto _ : state) {
        QProcess run;
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(enblend, args);
        if (!run.waitForFinished(-1) || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0) {
            state.SkipWithError(qPrintable(QStringLiteral("enblend failed: ") + QString::fromLocal8Bit(run.readAll()).left(200)));
            return;
        }
    }
}
BENCHMARK(BM_EnblendGraphCut)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

#ifdef ZEVRA_BENCH_OPENCV
void BM_OpenCVGraphCut(benchmark::State& state)
{
    const int size = int(state.range(0));
    const auto rects = pieceRects(size);
    std::vector<cv::UMat> images;
    std::vector<cv::Point> corners;
    for (int i = 0; i < int(rects.size()); ++i) {
        const QRect& r = rects[std::size_t(i)];
        cv::Mat img(r.height(), r.width(), CV_32FC3);
        for (int y = 0; y < r.height(); ++y)
            for (int x = 0; x < r.width(); ++x) {
                const auto c = scene(i, r.left() + x, r.top() + y);
                img.at<cv::Vec3f>(y, x) = cv::Vec3f(c[0], c[1], c[2]);
            }
        images.push_back(img.getUMat(cv::ACCESS_READ).clone());
        corners.emplace_back(r.left(), r.top());
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<cv::UMat> masks;
        for (const QRect& r : rects)
            masks.push_back(cv::UMat(r.height(), r.width(), CV_8U, cv::Scalar(255)));
        state.ResumeTiming();
        cv::detail::GraphCutSeamFinder finder(cv::detail::GraphCutSeamFinderBase::COST_COLOR_GRAD);
        finder.find(images, corners, masks);
    }
}
BENCHMARK(BM_OpenCVGraphCut)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

// ----------------------------------------------------------------------------------------------
// The solver alone

std::mutex g_captureMutex;
boostflow::Problem g_captured;

void keepLargest(const MaxFlowGraph& graph)
{
    std::lock_guard<std::mutex> lock(g_captureMutex);
    if (graph.nodeCount() > int(g_captured.terminal.size()))
        g_captured = boostflow::Problem::of(graph);
}

boostflow::Problem randomSeamSizedGrid()
{
    const int w = 1000, h = 1000;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    boostflow::Problem p;
    p.terminal.resize(std::size_t(w) * std::size_t(h));
    // Terminals on a few border cells (the move's ring and invalid pixels), smooth pair costs.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float t = 0.0f;
            if (x == 0 || unit(rng) < 0.002f)
                t = 5.0f * unit(rng);
            if (x == w - 1 || unit(rng) < 0.002f)
                t = -5.0f * unit(rng);
            p.terminal[std::size_t(y) * std::size_t(w) + std::size_t(x)] = t;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int i = y * w + x;
            if (x + 1 < w)
                p.edges.push_back({i, i + 1, 0.01f + unit(rng), 0.01f + unit(rng)});
            if (y + 1 < h)
                p.edges.push_back({i, i + w, 0.01f + unit(rng), 0.01f + unit(rng)});
        }
    return p;
}

boostflow::Problem capturedPiecesMove()
{
    g_captured = {};
    CutTestDouble cut;
    makeCut(cut, 1000);
    cut.coreThreads = cut.threads = 1;
    cut.cycles = 1;
    MaxFlowGraph::setSolveObserver(keepLargest);
    StitchingCutMinimizer(cut).minimize();
    MaxFlowGraph::setSolveObserver(nullptr);
    return g_captured;
}

boostflow::Problem capturedPierSeam(QString& error)
{
    g_captured = {};
    const int savedThreads = parallelThreads;
    parallelThreads = 1;
    initImageIO(nullptr);
    ZPoolMemManager::instance()->create(512, parallelThreads, 0);
    QTemporaryDir swap, out;
    ZTempFolderManager::instance()->setRoots({swap.path()});
    {
        PanoDef pano(0);
        pier::RecordList records;
        if (pier::load(pier::scriptPath(QStringLiteral(SAMPLE_DATA_DIR)), 4000, 2000, pano, records, error)) {
            pier::setTiffRender(pano, out.path());
            MaxFlowGraph::setSolveObserver(keepLargest);
            RenderFinalZic renderer(false);
            if (renderer.render(&pano) != 0)
                error = QStringLiteral("the pier render failed");
            MaxFlowGraph::setSolveObserver(nullptr);
        }
        pano.pictures.clear();
    }
    ZPoolMemManager::instance()->create(16, parallelThreads, 1);
    exitImageIO();
    parallelThreads = savedThreads;
    return g_captured;
}

// The largest seam graph of a render of one of the bundled photo sets (its own script, 4000
// pixels wide at the script's field of view and aspect), on one thread.
boostflow::Problem capturedSetSeam(const char* folder, const char* name, QString& error)
{
    g_captured = {};
    const QString script = QStringLiteral(SAMPLE_DATA_DIR "/photos/%1/%2").arg(QLatin1String(folder), QLatin1String(name));
    QFile in(script);
    if (!in.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("photo set not available: ") + script;
        return g_captured;
    }
    // The window of the script's "p" line: width, height and horizontal field of view.
    const QString text = QString::fromUtf8(in.readAll());
    const QString p = QRegularExpression(QStringLiteral("^p .*$"), QRegularExpression::MultilineOption).match(text).captured(0);
    auto term = [&p](const char* key) {
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("\\s%1([-+0-9.eE]+)").arg(QLatin1String(key))).match(p);
        return m.hasMatch() ? m.captured(1).toDouble() : 0.0;
    };
    const double w = term("w"), h = term("h"), fov = term("v");
    if (w <= 0 || h <= 0 || fov <= 0) {
        error = QStringLiteral("no window in ") + script;
        return g_captured;
    }
    const int W = 4000;
    const int H = std::max(1, int(W * h / w + 0.5));
    const int savedThreads = parallelThreads;
    parallelThreads = 1;
    initImageIO(nullptr);
    QTemporaryDir swap, out;
    ZTempFolderManager::instance()->setRoots({swap.path()});
    {
        PanoDef pano(0);
        pier::RecordList records;
        pier::setPeerWindow(pano, W, H, fov);
        if (pier::appendScript(script, pano, records, error)) {
            BlendedLayer layer;
            for (int i = 0; i < pano.pictures.size(); ++i)
                layer.images.append(LayerImageEntry(i, 1, 1, 1));
            pano.layers = {layer};
            pano.colors.resize(pano.pictures.size());
            pier::setTiffRender(pano, out.path(), 1);
            MaxFlowGraph::setSolveObserver(keepLargest);
            RenderFinalZic renderer(true);
            if (renderer.render(&pano) != 0)
                error = QStringLiteral("the render of ") + script + QStringLiteral(" failed");
            MaxFlowGraph::setSolveObserver(nullptr);
        }
        pano.pictures.clear();
    }
    exitImageIO();
    parallelThreads = savedThreads;
    return g_captured;
}

// 0: random grid, 1: five pieces' move, 2: pier seam, 3: hill seam, 4: tower seam.
const boostflow::Problem& problemOf(int kind, QString& error)
{
    static boostflow::Problem problems[5];
    static bool made[5] = {false, false, false, false, false};
    static QString errors[5];
    if (!made[kind]) {
        made[kind] = true;
        switch (kind) {
        case 0: problems[kind] = randomSeamSizedGrid(); break;
        case 1: problems[kind] = capturedPiecesMove(); break;
        case 2: problems[kind] = capturedPierSeam(errors[kind]); break;
        case 3: problems[kind] = capturedSetSeam("hill", "hill.pto", errors[kind]); break;
        default: problems[kind] = capturedSetSeam("uttower", "uttower.pto", errors[kind]); break;
        }
    }
    error = errors[kind];
    return problems[kind];
}

void BM_MaxFlowOurs(benchmark::State& state)
{
    QString error;
    const boostflow::Problem& p = problemOf(int(state.range(0)), error);
    if (!error.isEmpty() || p.terminal.empty()) {
        state.SkipWithError(error.isEmpty() ? "no graph" : qPrintable(error));
        return;
    }
    MaxFlowGraph g(int(p.terminal.size()), int(p.edges.size()));
    double flow = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        g.reset();
        for (std::size_t i = 0; i < p.terminal.size(); ++i)
            g.addTerminalCapacities(g.addNode(), p.terminal[i], 0.0f);
        for (const MaxFlowGraph::Edge& e : p.edges)
            g.addEdge(e.from, e.to, e.cap, e.reverseCap);
        state.ResumeTiming();
        flow = g.maxFlow();
    }
    state.counters["flow"] = flow;
    const std::vector<uint8_t> sides = boostflow::Problem::sidesOf(g);
    state.counters["cut"] = p.cutCost(sides);
    state.counters["nodes"] = double(p.terminal.size());
    // The cut found (FNV-1a of the sides, low 48 bits), so that versions of the solver can be
    // compared: ties between minimum cuts must break alike.
    uint64_t digest = 1469598103934665603ull;
    for (int i = 0; i < g.nodeCount(); ++i) {
        const int side = int(g.segment(i, MaxFlowGraph::Source)) + int(g.segment(i, MaxFlowGraph::Sink)); // 1: free
        digest = (digest ^ uint64_t(side)) * 1099511628211ull;
    }
    state.counters["sides_digest"] = double(digest & 0xffffffffffffull);
    // What the solved graph holds, per node and per built edge pair; "grown": the same graph
    // built without size hints, as the banded minimiser builds its graphs.
    state.counters["bytes_per_node"] = double(g.storageBytes()) / double(g.nodeCount());
    state.counters["bytes_per_pair"] = double(g.storageBytes()) / double(std::max(1, g.edgeCount()));
    MaxFlowGraph grown(100, 100);
    for (std::size_t i = 0; i < p.terminal.size(); ++i)
        grown.addTerminalCapacities(grown.addNode(), p.terminal[i], 0.0f);
    for (const MaxFlowGraph::Edge& e : p.edges)
        grown.addEdge(e.from, e.to, e.cap, e.reverseCap);
    grown.maxFlow();
    state.counters["grown_bytes_per_node"] = double(grown.storageBytes()) / double(grown.nodeCount());
}

void BM_MaxFlowBoost(benchmark::State& state)
{
    QString error;
    const boostflow::Problem& p = problemOf(int(state.range(0)), error);
    if (!error.isEmpty() || p.terminal.empty()) {
        state.SkipWithError(error.isEmpty() ? "no graph" : qPrintable(error));
        return;
    }
    double flow = 0.0;
    double cut = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        auto solver = std::make_unique<boostflow::Solver>(p);
        state.ResumeTiming();
        flow = solver->runningSum();
        state.PauseTiming();
        cut = p.cutCost(solver->sides());
        solver.reset();
        state.ResumeTiming();
    }
    state.counters["flow"] = flow;
    state.counters["cut"] = cut;
    state.counters["nodes"] = double(p.terminal.size());
}

BENCHMARK(BM_MaxFlowOurs)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MaxFlowBoost)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
