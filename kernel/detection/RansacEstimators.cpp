/*
 * Finds which matches of a picture pair fit a similarity, a homography or a fundamental matrix,
 * and prepares ray pairs for rotation estimation. The three estimators follow the same path: clamp
 * the match count, rank the matches, then repeatedly draw a sample, fit a model and flag the
 * matches it explains. The current and best flag arrays are swapped whenever a hypothesis beats
 * the best count, and the best flags become the returned index list. All working state is local to
 * a call, and the random sequence restarts with each one, so the order of the draws is part of the
 * result.
 */
#include "detection/RansacEstimators.h"

#include "document/PanoLink.h"

#include "ZDenseMatrix.h"
#include "ZEstimators.h"
#include "ZMatrix3.h"
#include "camera/Camera.h"
#include "records/ImageDef.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// Keeps later reads of columns 0 to n - 1 inside both point matrices. Asking for 500 matches when
// one matrix has 480 columns gives 480, and a negative request gives 0.
int clampedCount(const PanoLink& link, int n)
{
    return std::max(0, std::min(n, std::min(link.points1.cols, link.points2.cols)));
}

// Indices with a set flag, ascending.
std::vector<int> flagged(const std::vector<unsigned char>& flags)
{
    std::vector<int> out;
    for (std::size_t k = 0; k < flags.size(); ++k)
        if (flags[k])
            out.push_back(static_cast<int>(k));
    return out;
}

} // namespace

// For n = 1000 the pools are 50, 250 and 1000. For n = 6, E is 2 and exceeds D = 1.5, so D becomes
// 4 and the pools are 2, 4 and 6. The clamp to n matters for tiny inputs: with n = 1 all pools are
// 1.
RansacSchedule::RansacSchedule(int n, int iterations) : m_n(n), m_iterations(iterations)
{
    const float E = std::max(2.0f, 0.05f * static_cast<float>(n));
    float D = 0.25f * static_cast<float>(n);
    if (E > D)
        D = E + 2.0f;
    m_early = std::min(n, static_cast<int>(E));
    m_middle = std::min(n, static_cast<int>(std::min(static_cast<float>(n), D)));
}

// With 800 iterations, j = 1 to 199 use the early pool, 200 to 399 the middle one and the rest all
// matches. Matches with low scores are thus tried together first, and the last half still reaches
// those ranked late.
int RansacSchedule::poolSize(int j) const
{
    if (j < m_iterations / 4)
        return m_early;
    if (j < (2 * m_iterations) / 4)
        return m_middle;
    return m_n;
}

std::vector<int> rankMatches(const PanoLink& link, int n)
{
    const int count = std::max(0, n);
    const int scored = link.scores.rows * link.scores.cols;
    std::vector<double> score(static_cast<std::size_t>(count), 0.0);
    for (int k = 0; k < count && k < scored; ++k)
        score[static_cast<std::size_t>(k)] = link.scores.item(k);
    std::vector<int> order(static_cast<std::size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    // Stability matters because the indices start in ascending order, and equal scores must keep
    // that order for the draws to be repeatable.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return score[static_cast<std::size_t>(a)] < score[static_cast<std::size_t>(b)];
    });
    return order;
}

// In a 4000 x 3000 picture the half diagonal is 2500, so a point at (4000, 1500), 2000 from the
// centre, weighs 1.8.
double radialWeight(double width, double height, double x, double y)
{
    const double halfDiagonal = std::sqrt(width * width + height * height) / 2;
    const double dy = y - height / 2, dx = x - width / 2;
    return 1 + std::sqrt(dx * dx + dy * dy) / halfDiagonal;
}

// The stop limit is 200 up to 2000 matches and a tenth of the matches beyond, so 5000 matches give
// 500. A quality other than 1 or 2 gets the shortest run.
RansacBudget similarityBudget(int quality, int n)
{
    const int iterations = quality == 1 ? 2000 : quality == 2 ? 4000 : 800;
    return {iterations, n >= 2000 ? n / 10 : 200};
}

RansacBudget homographyBudget(int quality, int n)
{
    const int iterations = quality == 1 ? 4000 : quality == 2 ? 8000 : 1600;
    return {iterations, n >= 2000 ? n / 10 : 200};
}

RansacBudget fundamentalBudget(int quality)
{
    return {quality == 1 ? 2000 : quality == 2 ? 4000 : 800, -1};
}

bool samplesAgree(const void* /*context*/, const Camera& cameraA, const Camera& cameraB,
                  const PanoLink& link, int k)
{
    double a0 = 0, a1 = 0, a2 = 0, b0 = 0, b1 = 0, b2 = 0;
    cameraA.imageToRay(link.points1.at(1, k), link.points1.at(0, k), a0, a1, a2);
    cameraB.imageToRay(link.points2.at(1, k), link.points2.at(0, k), b0, b1, b2);
    const double d0 = a0 - b0, d1 = a1 - b1, d2 = a2 - b2;
    return d0 * d0 + d1 * d1 + d2 * d2 <= 10000.0;
}

std::vector<int> estimateSimilarityRansac(const void* context, const PanoLink& link, int n,
                                          int quality, const Camera& cameraA,
                                          const Camera& cameraB, bool checkSamples)
{
    n = clampedCount(link, n);
    // An empty pool has to be ruled out here, because RansacDraws::position takes a remainder by
    // the pool size.
    if (n < 1)
        return {};
    const std::vector<int> ranking = rankMatches(link, n);
    const RansacBudget budget = similarityBudget(quality, n);
    const RansacSchedule schedule(n, budget.iterations);
    RansacDraws draws;

    const double* p1 = link.points1.data; // column k: (y, x) at 2k, 2k + 1
    const double* p2 = link.points2.data;
    std::vector<unsigned char> best(static_cast<std::size_t>(n), 0);
    std::vector<unsigned char> current(static_cast<std::size_t>(n), 0);
    int bestCount = 0;
    for (int j = 1; j <= budget.iterations; ++j) {
        const int pool = schedule.poolSize(j);
        // The two positions are drawn independently and may coincide; the distance test below then
        // finds q1 = 0 and keeps the identity.
        const int a = ranking[static_cast<std::size_t>(draws.position(pool))];
        const int b = ranking[static_cast<std::size_t>(draws.position(pool))];
        if (checkSamples && (!samplesAgree(context, cameraA, cameraB, link, a)
                             || !samplesAgree(context, cameraA, cameraB, link, b)))
            continue;

        const double y1a = p1[2 * a], x1a = p1[2 * a + 1], y1b = p1[2 * b], x1b = p1[2 * b + 1];
        const double y2a = p2[2 * a], x2a = p2[2 * a + 1], y2b = p2[2 * b], x2b = p2[2 * b + 1];
        const double d1y = y1a - y1b, d1x = x1a - x1b;
        const double d2y = y2a - y2b, d2x = x2a - x2b;
        const double q1 = d1y * d1y + d1x * d1x;
        const double q2 = d2y * d2y + d2x * d2x;
        double m = 1, l = 0, ty = 0, tx = 0;
        // Nearly coincident points would make the divisions by q1 unstable, so below a squared
        // distance of 1 in either picture the identity set above is scored instead.
        if (!(q1 < 1 || q2 < 1)) {
            // Least-squares solution of d2y = m * d1y + l * d1x and d2x = -l * d1y + m * d1x. For
            // d1 = (y 0, x 10) and d2 = (y 10, x 0), q1 is 100, m is 0 and l is 1: a quarter turn
            // at scale 1.
            m = (d2y * d1y + d1x * d2x) / q1;
            l = (d2y * d1x - d1y * d2x) / q1;
            ty = y2a - m * y1a - l * x1a;
            tx = x2a - m * x1a + l * y1a;
        }
        // Here r is the squared scale, so scales between 1/32 and 32 pass. Written as a negated
        // range, the test also rejects NaN, and it keeps the later division by r away from zero.
        const double r = l * l + m * m;
        if (!(r > 1.0 / 1024.0 && r < 1024.0))
            continue;
        // Translation of the inverse transform, still multiplied by r; the loop divides the whole
        // sum by r once.
        const double by = l * tx - ty * m;
        const double bx = -(ty * l + m * tx);

        int count = 0;
        for (int k = 0; k < n; ++k) {
            const double y1 = p1[2 * k], x1 = p1[2 * k + 1], y2 = p2[2 * k], x2 = p2[2 * k + 1];
            const double fy = m * y1 + l * x1 + ty - y2;
            const double fx = -l * y1 + m * x1 + tx - x2;
            const double gy = (m * y2 - l * x2 + by) / r - y1;
            const double gx = (l * y2 + m * x2 + bx) / r - x1;
            const bool in = !(fy * fy + fx * fx > 100.0) && !(gy * gy + gx * gx > 100.0);
            current[static_cast<std::size_t>(k)] = in;
            count += in;
        }
        // The strict comparison lets the earliest of equally good hypotheses win. After the swap,
        // current holds stale flags, which is harmless since the next scoring pass writes all n
        // entries.
        if (count > bestCount) {
            bestCount = count;
            best.swap(current);
            if (budget.stopAbove >= 0 && bestCount > budget.stopAbove)
                break;
        }
    }
    return flagged(best);
}

std::vector<int> estimateHomographyRansac(const void* context, const PanoLink& link, int n,
                                          int quality, const ZIImageDef& pictureA,
                                          const ZIImageDef& pictureB, const Camera& cameraA,
                                          const Camera& cameraB, bool checkSamples)
{
    n = clampedCount(link, n);
    if (n < 1)
        return {};
    const std::vector<int> ranking = rankMatches(link, n);
    const RansacBudget budget = homographyBudget(quality, n);
    const RansacSchedule schedule(n, budget.iterations);
    RansacDraws draws;

    const double* p1 = link.points1.data;
    const double* p2 = link.points2.data;
    // Radial weights of every match in both pictures.
    const auto weights = [&](const ZIImageDef& picture, const double* p, std::vector<double>& w) {
        w.resize(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k)
            w[static_cast<std::size_t>(k)] =
                radialWeight(picture.Width(), picture.Height(), p[2 * k + 1], p[2 * k]);
    };
    std::vector<double> w1, w2;
    weights(pictureA, p1, w1);
    weights(pictureB, p2, w2);

    ZDenseMatrix s1(3, 4), s2(3, 4);
    std::vector<unsigned char> best(static_cast<std::size_t>(n), 0);
    std::vector<unsigned char> current(static_cast<std::size_t>(n), 0);
    int bestCount = 0;
    for (int j = 1; j <= budget.iterations; ++j) {
        const int pool = schedule.poolSize(j);
        int sample[4];
        for (int& s : sample)
            s = ranking[static_cast<std::size_t>(draws.position(pool))];
        if (checkSamples) {
            bool agree = true;
            for (int s : sample)
                if (!samplesAgree(context, cameraA, cameraB, link, s)) {
                    agree = false;
                    break;
                }
            if (!agree)
                continue;
        }
        // The rows are y, x, 1, so H maps (y, x, 1) vectors as well. The scoring below must keep
        // that order: f0 / f2 is a y coordinate and f1 / f2 an x coordinate.
        for (int c = 0; c < 4; ++c) {
            const int k = sample[c];
            s1.at(0, c) = p1[2 * k];
            s1.at(1, c) = p1[2 * k + 1];
            s1.at(2, c) = 1;
            s2.at(0, c) = p2[2 * k];
            s2.at(1, c) = p2[2 * k + 1];
            s2.at(2, c) = 1;
        }
        ZMatrix3 H;
        estimateHomographyDlt(H, s1, s2);
        // The inverse serves the backward error, which measures the second picture's point after
        // it is mapped into the first.
        const ZMatrix3 Hi = ZMatrix3::inverse(H);
        const double* h = H.m;
        const double* g = Hi.m;

        int count = 0;
        for (int k = 0; k < n; ++k) {
            const double y1 = p1[2 * k], x1 = p1[2 * k + 1], y2 = p2[2 * k], x2 = p2[2 * k + 1];
            const double f0 = h[0] * y1 + h[3] * x1 + h[6];
            const double f1 = h[1] * y1 + h[4] * x1 + h[7];
            const double f2 = h[2] * y1 + h[5] * x1 + h[8];
            const double fy = f0 / f2 - y2, fx = f1 / f2 - x2;
            const double b0 = g[0] * y2 + g[3] * x2 + g[6];
            const double b1 = g[1] * y2 + g[4] * x2 + g[7];
            const double b2 = g[2] * y2 + g[5] * x2 + g[8];
            const double by = b0 / b2 - y1, bx = b1 / b2 - x1;
            // The weights loosen the tolerance towards the corners. Squared errors of 64 in both
            // directions sum to 128 at the picture centres and fail, but to 64 at the corners,
            // where both weights are 2, and pass.
            const double e = (fy * fy + fx * fx) / w1[static_cast<std::size_t>(k)]
                             + (by * by + bx * bx) / w2[static_cast<std::size_t>(k)];
            // A vanishing denominator yields an infinite or NaN error, and this comparison is
            // false for both, so such a match is not counted.
            const bool in = e < 100.0;
            current[static_cast<std::size_t>(k)] = in;
            count += in;
        }
        if (count > bestCount) {
            bestCount = count;
            best.swap(current);
            if (budget.stopAbove >= 0 && bestCount > budget.stopAbove)
                break;
        }
    }
    return flagged(best);
}

std::vector<int> estimateFundamentalRansac(const void* /*context*/, const PanoLink& link, int n,
                                           int quality)
{
    constexpr int kSample = 18;
    n = clampedCount(link, n);
    // Eighteen distinct matches are needed for a hypothesis.
    if (n < kSample)
        return {};
    const std::vector<int> ranking = rankMatches(link, n);
    const RansacBudget budget = fundamentalBudget(quality);
    const RansacSchedule schedule(n, budget.iterations);
    RansacDraws draws;

    const double* p1 = link.points1.data;
    const double* p2 = link.points2.data;
    ZDenseMatrix s1(3, kSample), s2(3, kSample);
    std::vector<int> positions;
    positions.reserve(kSample);
    std::vector<unsigned char> best(static_cast<std::size_t>(n), 0);
    std::vector<unsigned char> current(static_cast<std::size_t>(n), 0);
    int bestCount = 0;
    for (int j = 1; j <= budget.iterations; ++j) {
        // A pool of fewer than 18 positions could never complete the sample.
        const int pool = std::max(kSample, schedule.poolSize(j));
        positions.clear();
        // Repeated positions are drawn again until 18 differ. This ends because the pool holds at
        // least 18 positions, and the early return above ensures that ranking has that many. With
        // n = 100, the early pool of 5 is raised to 18.
        while (static_cast<int>(positions.size()) < kSample) {
            const int p = draws.position(pool);
            if (std::find(positions.begin(), positions.end(), p) == positions.end())
                positions.push_back(p);
        }
        for (int c = 0; c < kSample; ++c) {
            const int k = ranking[static_cast<std::size_t>(positions[static_cast<std::size_t>(c)])];
            // Unlike the homography sample, x comes first here, and the line equations below rely
            // on that order.
            s1.at(0, c) = p1[2 * k + 1];
            s1.at(1, c) = p1[2 * k];
            s1.at(2, c) = 1;
            s2.at(0, c) = p2[2 * k + 1];
            s2.at(1, c) = p2[2 * k];
            s2.at(2, c) = 1;
        }
        ZMatrix3 F;
        estimateFundamentalEightPoint(F, s1, s2);
        const double* f = F.m;

        int count = 0;
        for (int k = 0; k < n; ++k) {
            const double x1 = p1[2 * k + 1], y1 = p1[2 * k], x2 = p2[2 * k + 1], y2 = p2[2 * k];
            // l2 = F p1, l1 = F^T p2, each scaled to a unit normal.
            const double a2 = f[0] * x1 + f[3] * y1 + f[6];
            const double b2 = f[1] * x1 + f[4] * y1 + f[7];
            const double c2 = f[2] * x1 + f[5] * y1 + f[8];
            const double a1 = f[0] * x2 + f[1] * y2 + f[2];
            const double b1 = f[3] * x2 + f[4] * y2 + f[5];
            const double c1 = f[6] * x2 + f[7] * y2 + f[8];
            const double n2 = std::sqrt(a2 * a2 + b2 * b2);
            const double n1 = std::sqrt(a1 * a1 + b1 * b1);
            // Signed distance from the point to its line: for the line (3, 4, -50) and the point
            // (10, 10) it is 20 / 5 = 4, within the tolerance. A zero normal defines no line, so 0
            // is used instead of dividing by zero.
            const double d2 = n2 != 0 ? (x2 * a2 + y2 * b2 + c2) / n2 : 0.0;
            const double d1 = n1 != 0 ? (x1 * a1 + y1 * b1 + c1) / n1 : 0.0;
            const bool in = std::abs(d2) < 10.0 && std::abs(d1) < 10.0;
            current[static_cast<std::size_t>(k)] = in;
            count += in;
        }
        if (count > bestCount) {
            bestCount = count;
            best.swap(current);
        }
    }
    return flagged(best);
}

// The two output vectors run in parallel: entry i of matchIndices names the match that produced
// entry i of rayPairs. Both are cleared first, and the pairs follow the ranking so that a consumer
// can favour the front.
void buildRayPairs(const void* /*context*/, std::vector<RayPair>& rayPairs,
                   std::vector<int>& matchIndices, const PanoLink& link, int n,
                   const Camera& cameraA, const Camera& cameraB)
{
    n = clampedCount(link, n);
    Camera a = cameraA;
    Camera b = cameraB;
    // With the orientation removed from the copies, the whole relative rotation is left between
    // the two rays of a pair. The caller's cameras keep their own orientation.
    a.rotation.setIdentity();
    b.rotation.setIdentity();
    a.updateGeometry(0);
    b.updateGeometry(0);
    const std::vector<int> ranking = rankMatches(link, n);
    rayPairs.clear();
    matchIndices.clear();
    rayPairs.reserve(ranking.size());
    matchIndices.reserve(ranking.size());
    const auto unit = [](double* u) {
        const double l = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        u[0] /= l;
        u[1] /= l;
        u[2] /= l;
    };
    for (int k : ranking) {
        RayPair p{{0, 0, 0}, {0, 0, 0}};
        a.imageToRay(link.points1.at(1, k), link.points1.at(0, k), p.u1[0], p.u1[1], p.u1[2]);
        b.imageToRay(link.points2.at(1, k), link.points2.at(0, k), p.u2[0], p.u2[1], p.u2[2]);
        unit(p.u1);
        unit(p.u2);
        rayPairs.push_back(p);
        matchIndices.push_back(k);
    }
}
