// The two synchronisation searches at their working sizes:
// - the envelope correlation of audio synchronisation (KissFFT and the exact re-summation of the
//   lags near the maximum) for 2 and 6 clips at 48 kHz with the default settings (S = 720,000,
//   W = 1,584,000), beside scipy.signal.correlate(method="fft") of every ordered pair of the
//   same envelopes (Debian's python3 with python3-scipy; only the correlation loop is timed);
// - the windowed pair search of visual synchronisation for 6 clips at 60 fps with searchDuration
//   60 s (L = 7,199 frames, window 200), beside a NumPy version of the same running-window
//   scores (one vectorised pass per shift).
// Compare the "real_time" of each pair.

#include "decode/AudioSync.h"
#include "motion/VisualSync.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

namespace {

constexpr int64_t kS = 720000, kM = 144000, kW = kM + 2 * kS;

// Zero-mean envelopes of noise bursts, each clip the first one moved by a few thousand samples.
const std::vector<std::vector<float>>& envelopes(int n)
{
    static std::vector<std::vector<float>> cache[7];
    std::vector<std::vector<float>>& e = cache[n];
    if (!e.empty())
        return e;
    std::mt19937 rng(9);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float> base(std::size_t(kW + 40000), 0.0f);
    for (std::size_t t = 0; t < base.size();) {
        const std::size_t gap = std::size_t(48000 * (0.1f + 0.5f * u(rng))), len = std::size_t(48000 * 0.2f * u(rng));
        t += gap;
        for (std::size_t k = t; k < std::min(base.size(), t + len); ++k)
            base[k] = 8000.0f * g(rng);
        t += len;
    }
    for (int c = 0; c < n; ++c) {
        std::vector<float> mono(static_cast<std::size_t>(kW));
        for (int64_t m = 0; m < kW; ++m)
            mono[std::size_t(m)] = base[std::size_t(m + 5000 * c)] + 50.0f * g(rng);
        e.push_back(mono);
    }
    AudioSync::prepareSignals(e, int(kW));
    return e;
}

void BM_EnvelopeCorrelation(benchmark::State& state)
{
    const auto& e = envelopes(int(state.range(0)));
    const std::vector<bool> skip(e.size(), false);
    std::vector<int> best;
    for (auto _ : state) {
        AudioSync::correlateEnvelopes(e, skip, kS, kM, best, nullptr);
        benchmark::DoNotOptimize(best);
    }
    state.SetLabel(std::to_string(state.range(0)) + " clips, all ordered pairs");
}
BENCHMARK(BM_EnvelopeCorrelation)->Arg(2)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs the script with the data file; the script prints its own timing in seconds.
double pythonSeconds(const QString& script, const QString& data, const QStringList& extra)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), QStringList{"-c", script, data} + extra);
    if (!python.waitForFinished(-1) || python.exitCode() != 0)
        return -1.0;
    return python.readAllStandardOutput().trimmed().toDouble();
}

void BM_ScipyCorrelate(benchmark::State& state)
{
    const int n = int(state.range(0));
    const auto& e = envelopes(n);
    QTemporaryDir dir;
    const QString data = dir.filePath("e.f32");
    {
        QFile f(data);
        f.open(QIODevice::WriteOnly);
        for (const auto& v : e)
            f.write(reinterpret_cast<const char*>(v.data()), qint64(v.size() * sizeof(float)));
    }
    const QString script = QStringLiteral(
        "import sys, time, numpy as np\n"
        "from scipy import signal\n"
        "n, W, S = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])\n"
        "e = np.fromfile(sys.argv[1], dtype=np.float32).reshape(n, W).astype(np.float64)\n"
        "t = time.perf_counter()\n"
        "for i in range(n):\n"
        "    for j in range(n):\n"
        "        c = signal.correlate(e[j], e[i], mode='full', method='fft')\n"
        "        k = int(np.argmax(c[W - 1 - S: W - 1 + S]))\n"
        "print(time.perf_counter() - t)\n");
    for (auto _ : state) {
        const double seconds = pythonSeconds(script, data, {QString::number(n), QString::number(kW), QString::number(kS)});
        if (seconds < 0) {
            state.SkipWithError("python3 with scipy failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.SetLabel(std::to_string(n) + " clips, scipy.signal.correlate fft");
}
BENCHMARK(BM_ScipyCorrelate)->Arg(2)->Arg(6)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

constexpr int kClips = 6, kL = 7199, kWindow = 200;

const std::vector<double>& motionRows()
{
    static std::vector<double> rows;
    if (rows.empty()) {
        std::mt19937 rng(4);
        std::exponential_distribution<double> angle(200.0);
        std::vector<double> base(kL + 100);
        for (double& v : base)
            v = angle(rng);
        for (int c = 0; c < kClips; ++c)
            for (int t = 0; t < kL; ++t)
                rows.push_back(base[std::size_t(t + 7 * c)] + 0.1 * angle(rng));
    }
    return rows;
}

void BM_PairSearch(benchmark::State& state)
{
    const std::vector<double>& rows = motionRows();
    std::vector<const double*> pointers;
    for (int c = 0; c < kClips; ++c)
        pointers.push_back(rows.data() + std::size_t(c) * kL);
    VisualSync sync(nullptr);
    std::vector<int> M;
    for (auto _ : state) {
        sync.searchPairShifts(M, kClips, kL, kWindow, pointers);
        benchmark::DoNotOptimize(M);
    }
    state.SetLabel("6 clips, L 7199, window 200");
}
BENCHMARK(BM_PairSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_NumpyPairSearch(benchmark::State& state)
{
    const std::vector<double>& rows = motionRows();
    QTemporaryDir dir;
    const QString data = dir.filePath("m.f64");
    {
        QFile f(data);
        f.open(QIODevice::WriteOnly);
        f.write(reinterpret_cast<const char*>(rows.data()), qint64(rows.size() * sizeof(double)));
    }
    // The score of every window of one shift from one cumulative sum of the pair scores.
    const QString script = QStringLiteral(
        "import sys, time, numpy as np\n"
        "n, L, w = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])\n"
        "x = np.fromfile(sys.argv[1], dtype=np.float64).reshape(n, L)\n"
        "t = time.perf_counter()\n"
        "M = np.zeros((n, n), dtype=int)\n"
        "for i in range(n):\n"
        "    for j in range(n):\n"
        "        a, b = x[i], x[j]\n"
        "        best, bs = None, 0\n"
        "        for s in range(-(L - 1), L):\n"
        "            lo, hi = max(0, s), min(0, s) + L - w\n"
        "            if lo >= hi: continue\n"
        "            aa = a[lo:hi + w - 1]; bb = b[lo - s:hi + w - 1 - s]\n"
        "            p = aa * bb - (aa - bb) ** 2\n"
        "            c = np.concatenate(([0.0], np.cumsum(p)))\n"
        "            sc = c[w:] - c[:-w]\n"
        "            k = int(np.argmax(sc))\n"
        "            if best is None or sc[k] > best: best, bs = sc[k], s\n"
        "        M[i, j] = -bs\n"
        "print(time.perf_counter() - t)\n");
    for (auto _ : state) {
        const double seconds =
            pythonSeconds(script, data, {QString::number(kClips), QString::number(kL), QString::number(kWindow)});
        if (seconds < 0) {
            state.SkipWithError("python3 with numpy failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.SetLabel("6 clips, NumPy running windows");
}
BENCHMARK(BM_NumpyPairSearch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace
