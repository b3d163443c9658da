// Partial smoothing of a rig's rotations over 100,000 frames at 30 fps with sigma 1 s and
// 10 s (half-widths of 30 and 300 entries) beside the same weight-share loop written with
// Eigen's quaternion slerp. Both report items_per_second counted as interpolation steps.

#include "motion/RigSmoothing.h"

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr int kFrames = 100000;
constexpr double kFps = 30.0;

// Small random turns about changing axes, as a hand-held rig makes them.
const QMap<qint64, ZQuaternion>& deltas()
{
    // The map is built once, on the first call, and the fixed seed gives both benchmarks the same
    // rotations.
    static const QMap<qint64, ZQuaternion> map = [] {
        QMap<qint64, ZQuaternion> m;
        std::mt19937 random(7);
        std::normal_distribution<double> noise(0.0, 0.01);
        for (int k = 1; k <= kFrames; ++k) {
            // With W at 1, a noise component of 0.01 is about half the turn in radians, so typical
            // turns are near 0.02 rad per axis.
            ZQuaternion q(1.0, noise(random), noise(random), noise(random));
            q.Normalize(0.0);
            m.insert(k, q);
        }
        return m;
    }();
    return map;
}

// Counts the passes of the inner loop below, with the window cut off at both ends. For c = 30,
// frame 0 covers entries 0 to 30, which is 31, and a middle frame covers 61; the total is 100000 *
// 61 - 30 * 31 = 6099070.
std::int64_t steps(int c)
{
    std::int64_t total = 0;
    for (int m = 0; m < kFrames; ++m)
        total += std::min(m + c, kFrames - 1) - std::max(m - c, 0) + 1;
    return total;
}

void BM_SmoothRigRotations(benchmark::State& state)
{
    const int c = int(double(state.range(0)) * kFps);
    const auto& delta = deltas();
    for (auto _ : state) {
        QVector<ZQuaternion> stab, kept;
        smoothRigRotations(nullptr, delta, stab, kept, true, c);
        benchmark::DoNotOptimize(stab.data());
    }
    state.SetItemsProcessed(state.iterations() * steps(c));
}
BENCHMARK(BM_SmoothRigRotations)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_EigenSlerpSmoothing(benchmark::State& state)
{
    const int c = int(double(state.range(0)) * kFps);
    std::vector<Eigen::Quaterniond> values;
    for (const ZQuaternion& q : deltas())
        values.emplace_back(q.W(), q.X(), q.Y(), q.Z());
    const int n = int(values.size());
    // For c = 30 sigma is 6 entries, so the window ends 5 sigma out, where the weight is
    // exp(-12.5), about 4e-6.
    const double sigma = 0.2 * c;
    std::vector<double> K(std::size_t(2 * c + 1));
    for (int t = 0; t <= 2 * c; ++t)
        K[std::size_t(t)] = std::exp(-0.5 * std::pow((t - c) / sigma, 2.0));
    for (auto _ : state) {
        std::vector<Eigen::Quaterniond> M(std::size_t(n), Eigen::Quaterniond(0.0, 0.0, 0.0, 0.0));
        std::vector<double> W(std::size_t(n), 0.0);
        for (int m = 0; m < n; ++m)
            for (int j = std::max(m - c, 0); j <= std::min(m + c, n - 1); ++j) {
                const double w = K[std::size_t(c + j - m)];
                const double total = W[std::size_t(j)] + w;
                // The slerp parameter equals w / total, the new value's share: with 3 gathered and
                // w = 1 it is 0.25. On the first visit W is 0 and the parameter is 1, so the zero
                // quaternion in M is replaced outright.
                M[std::size_t(j)] = M[std::size_t(j)].slerp(1.0 - W[std::size_t(j)] / total, values[std::size_t(m)]);
                W[std::size_t(j)] = total;
            }
        benchmark::DoNotOptimize(M.data());
    }
    state.SetItemsProcessed(state.iterations() * steps(c));
}
BENCHMARK(BM_EigenSlerpSmoothing)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

} // namespace
