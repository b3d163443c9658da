// Levenberg-Marquardt on the rotation-only pinhole model with analytic derivatives: every
// picture has a rotation and a focal length in pixels, and the control points of a linked
// ordered pair (A, B) are transferred from A into B by S(FB) RB RA^T S(1/FA).
//
// The per-pair work (transfer, derivatives, the 8 x 8 normal block) runs in parallel; the
// blocks are summed into the normal equations in pair order, so results do not depend on the
// thread count.

#include "optimiser/OptimizePanorama.h"

#include "ZChronometer.h"
#include "ZException.h"
#include "ZQuaternion.h"
#include "ZRotation.h"
#include "ZSparseMapMatrix.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <deque>

namespace {

// One linked ordered pair of list positions, with its points as the solver reads them.
struct PairEntry
{
    // The list positions a and b select the fixed flags and the unknowns (4a to 4a + 3, 4b to 4b +
    // 3), while the picture indices A and B select cameras and trial values. With the list {7, 3},
    // the pair from picture 7 to picture 3 has a = 0, b = 1, A = 7 and B = 3, so the two kinds
    // must not be swapped.
    int a, b; // list positions
    int A, B; // picture indices
    int n;
    // Centring once at setup is enough because a solve changes only rotations and focal lengths,
    // and the picture centre stays put.
    std::vector<double> xa; // points of A, centred on A: (y, x) per point
    // Not centred: the centre of B is added to the predicted point instead, so residuals are in
    // B's own pixel coordinates.
    std::vector<double> pb; // points of B: (y, x) per point
};

// Per-pair results of one assembly.
struct PairBlock
{
    // J^T J of the pair, with the parameters in the order rotation of A (0 to 2), focal length of
    // A (3), rotation of B (4 to 6), focal length of B (7). The assembly loops of both solvers
    // rely on this order when they map a block to the unknowns.
    double h[8][8];
    // J^T r with r = observed minus predicted and J the derivative of the prediction, so the
    // solved step is added to the parameters, not subtracted.
    double g[8];
    double cost;
};

struct Sums
{
    // The plain sum feeds a relative threshold; the reweighted sum decides whether a try is
    // accepted. Without a loss mode both are equal.
    double raw = 0.0;
    double robust = 0.0;
};

// Reweighting of one residual (e, f) as robustResiduals does it.
inline void robustPoint(double re, double rf, int mode, float x, double& oe, double& of, double& w)
{
    const float e = float(re), f = float(rf);
    const float d = std::sqrt(e * e + f * f);
    float h, wt;
    // The comparison is strict, so a residual exactly at the threshold takes the branches below.
    // In mode 2 that changes nothing, since sqrt(2 x x - x^2) is x again and the weight is 1.
    if (x > d) {
        h = d;
        wt = 1.0f;
    } else if (mode == 2) {
        // The squared new length 2 x d - x^2 is the Huber cost, and x / h is the derivative of h
        // by d. For the residual (3, 4) and threshold 2: d = 5, h = sqrt(20 - 4) = 4, the weight
        // is 0.5 and the result is (2.4, 3.2).
        h = std::sqrt(2.0f * x * d - x * x);
        wt = x / h;
    } else {
        h = 0.0f;
        wt = 0.0f;
    }
    // A zero residual has no direction; without this branch the division by d would give 0 / 0.
    if (d == 0.0f) {
        oe = 0.0;
        of = 0.0;
    } else {
        oe = double(e * h / d);
        of = double(f * h / d);
    }
    w = double(wt);
}

// 3 x 3 column-major helpers on plain arrays.
inline void mul3(const double* m, const double* v, double* out)
{
    out[0] = ((0.0 + m[0] * v[0]) + m[3] * v[1]) + m[6] * v[2];
    out[1] = ((0.0 + m[1] * v[0]) + m[4] * v[1]) + m[7] * v[2];
    out[2] = ((0.0 + m[2] * v[0]) + m[5] * v[1]) + m[8] * v[2];
}

// The transfer matrix S(FB) RB RA^T S(invFA).
ZMatrix transferMatrix(const ZMatrix& RA, const ZMatrix& RB, double invFA, double FB)
{
    // The derivatives in assemblePair take scaleMatrix(s) as scaling the first two coordinates and
    // leaving the third alone; a change to this product has to be carried over there.
    return scaleMatrix(FB) * RB * ZMatrix::transposed(RA) * scaleMatrix(invFA);
}

// Sums of squares of the plain and (with a loss mode) reweighted residuals of one pair.
Sums evaluatePair(const PairEntry& e, const Camera& camB, const ZMatrix& RA, const ZMatrix& RB,
                  double invFA, double FB, int lossMode, float threshold)
{
    const ZMatrix T = transferMatrix(RA, RB, invFA, FB);
    Sums s;
    for (int k = 0; k < e.n; ++k) {
        const double X[3] = {e.xa[2 * k], e.xa[2 * k + 1], 1.0};
        double P[3];
        mul3(T.data, X, P);
        // P is homogeneous, so it is divided by its third component before the centre of B is
        // added. Coordinates run (y, x), hence cy goes with component 0 and cx with component 1.
        const double r0 = e.pb[2 * k] - (P[0] / P[2] + camB.cy);
        const double r1 = e.pb[2 * k + 1] - (P[1] / P[2] + camB.cx);
        const double sq = r0 * r0 + r1 * r1;
        s.raw += sq;
        if (lossMode != 0) {
            double o0, o1, w;
            robustPoint(r0, r1, lossMode, threshold, o0, o1, w);
            s.robust += o0 * o0 + o1 * o1;
        } else {
            s.robust += sq;
        }
    }
    return s;
}

// Transfer, reweighting, the eight derivative blocks and the 8 x 8 normal block of one pair.
void assemblePair(const PairEntry& e, const Camera& camA, const Camera& camB, bool fixedA,
                  bool fixedB, bool fixedFocal, int lossMode, float threshold, PairBlock& out)
{
    const double FA = camA.f, FB = camB.f;
    const double invFA = 1.0 / FA;
    const ZMatrix RAt = ZMatrix::transposed(camA.rotation);
    // M holds everything to the left of RA^T, so each rotation derivative below is one product of
    // M with a 3-vector.
    const ZMatrix M = scaleMatrix(FB) * camB.rotation;
    const ZMatrix T = M * RAt * scaleMatrix(invFA);
    const double* rat = RAt.data;
    const double* m = M.data;
    const double* rb = camB.rotation.data;
    const bool zeroRotA = fixedA, zeroRotB = fixedB;

    // The block vector is reused from one iteration to the next, so the sums of the last iteration
    // have to be cleared before the points are added.
    std::fill(&out.h[0][0], &out.h[0][0] + 64, 0.0);
    std::fill(out.g, out.g + 8, 0.0);
    out.cost = 0.0;

    for (int k = 0; k < e.n; ++k) {
        const double X[3] = {e.xa[2 * k], e.xa[2 * k + 1], 1.0};
        double P[3];
        mul3(T.data, X, P);
        double r[2] = {e.pb[2 * k] - (P[0] / P[2] + camB.cy), e.pb[2 * k + 1] - (P[1] / P[2] + camB.cx)};
        double w = 1.0;
        if (lossMode != 0) {
            double o0, o1;
            // The residual is replaced by its reweighted form and w is kept for the derivatives.
            // In J^T r the factors combine to w h / d = x / d for Huber, the exact gradient
            // factor: 0.5 * 4 / 5 = 0.4 = 2 / 5 for a residual of length 5 and threshold 2.
            robustPoint(r[0], r[1], lossMode, threshold, o0, o1, w);
            r[0] = o0;
            r[1] = o1;
        }
        out.cost += r[0] * r[0] + r[1] * r[1];

        // The ray of the point in A's camera frame; wv then becomes the same ray after RA^T, in
        // the common frame both rotations act from.
        const double xn[3] = {X[0] * invFA, X[1] * invFA, 1.0};
        double wv[3];
        mul3(rat, xn, wv);
        // Derivatives of P, one 3-vector per parameter.
        double dP[8][3];
        // Row k is the cross product of axis k with wv, the change of the ray under a small turn
        // about that axis. It matches the update R * rotationFromRotationVector(delta), which
        // applies the step on the right; an update from the left would need other derivatives.
        const double gw[3][3] = {{0.0, -wv[2], wv[1]}, {wv[2], 0.0, -wv[0]}, {-wv[1], wv[0], 0.0}};
        for (int axis = 0; axis < 3; ++axis) {
            double t[3];
            mul3(m, gw[axis], t);
            // A: M Gk^T w = -M Gk w; B: M Gk w.
            for (int c = 0; c < 3; ++c) {
                // RA enters transposed, so a step on A turns the ray the opposite way and the same
                // vector appears with a minus sign. Held rotations get zero columns, which leaves
                // their rows of the normal equations empty until damping is added.
                dP[axis][c] = zeroRotA ? 0.0 : -t[c];
                dP[4 + axis][c] = zeroRotB ? 0.0 : t[c];
            }
        }
        {
            // The derivative of 1 / FA is -1 / FA^2. The third coordinate of the ray does not
            // depend on FA, so its derivative is 0.
            const double s = -1.0 / (FA * FA);
            const double v[3] = {X[0] * s, X[1] * s, 0.0};
            double u[3], t[3];
            mul3(rat, v, u);
            mul3(m, u, t);
            for (int c = 0; c < 3; ++c)
                dP[3][c] = fixedFocal ? 0.0 : t[c];
            double rbw[3];
            mul3(rb, wv, rbw);
            // FB multiplies only the first two coordinates of P, so the derivative is RB wv
            // without the factor FB, and 0 in the third.
            dP[7][0] = fixedFocal ? 0.0 : rbw[0];
            dP[7][1] = fixedFocal ? 0.0 : rbw[1];
            dP[7][2] = 0.0;
        }
        // Derivatives of the predicted point.
        const double iz = 1.0 / P[2];
        const double iz2 = iz * iz;
        double J[8][2];
        for (int p = 0; p < 8; ++p) {
            // Quotient rule for P[0] / P[2] and P[1] / P[2]. The weight multiplies both rows of
            // the point, so a point dropped by the loss (w = 0) adds nothing to h or g.
            J[p][0] = (dP[p][0] * iz - P[0] * dP[p][2] * iz2) * w;
            J[p][1] = (dP[p][1] * iz - P[1] * dP[p][2] * iz2) * w;
        }
        for (int p = 0; p < 8; ++p) {
            for (int q = 0; q < 8; ++q)
                out.h[p][q] += J[p][0] * J[q][0] + J[p][1] * J[q][1];
            out.g[p] += J[p][0] * r[0] + J[p][1] * r[1];
        }
    }
}

// The single-precision value of a decimal, held as a double.
constexpr double f32(double v) { return double(float(v)); }

// Position l in the list owns the unknowns 4l to 4l + 2 (rotation) and 4l + 3 (focal length);
// fixedFlag runs parallel to the list.
struct SolverSetup
{
    std::vector<int> list;
    std::vector<char> fixedFlag;
    std::vector<PairEntry> pairs;
    // The divisor of every RMS in a solve. It stays the same when the loss drops points, so RMS
    // values of different tries and iterations share one denominator.
    long long totalMatches = 0;
    double sum0 = 0.0;
};

} // namespace

void OptimizePanorama::robustResiduals(const ZMatrix& residual, int mode, float threshold,
                                       ZMatrix& reweighted, ZMatrix& weights)
{
    reweighted.resize(residual.rows, residual.cols);
    weights.resize(residual.rows, residual.cols);
    // With fewer than two rows there is no (y, x) residual to read; the outputs then have the
    // right size but are not filled here.
    if (residual.rows < 2)
        return;
    for (int c = 0; c < residual.cols; ++c) {
        double o0, o1, w;
        robustPoint(residual.at(0, c), residual.at(1, c), mode, threshold, o0, o1, w);
        reweighted.at(0, c) = o0;
        reweighted.at(1, c) = o1;
        // Both rows of a column get the same weight, so the matrix can multiply a 2 x n matrix
        // element by element.
        weights.at(0, c) = w;
        weights.at(1, c) = w;
    }
}

namespace {

// The picture list (fixed first), the linked pairs over all ordered position pairs and the
// plain squared error of the current cameras. `pairs` holds only entries of count >= 1.
SolverSetup buildSetup(const std::vector<int>& moving, const std::vector<int>& fixed,
                       const QVector<Camera>& cameras, const SpinLockedHash<int>& counts,
                       const SpinLockedHash<PanoLink>& links)
{
    SolverSetup s;
    // Fixed pictures come first, which makes the first of them list position 0, the reference
    // rotation of the dense solver. Without fixed pictures the first moving one takes that place.
    for (int p : fixed) {
        s.list.push_back(p);
        s.fixedFlag.push_back(1);
    }
    for (int p : moving) {
        s.list.push_back(p);
        s.fixedFlag.push_back(0);
    }
    const int N = int(s.list.size());
    for (int a = 0; a < N; ++a) {
        // Every ordered pair is looked up, so two pictures linked in both tables contribute twice,
        // once as a transfer from A into B and once from B into A.
        for (int b = 0; b < N; ++b) {
            const int A = s.list[a], B = s.list[b];
            if (A < 0 || B < 0 || A >= cameras.size() || B >= cameras.size())
                continue;
            const int n = counts.value(A, B);
            if (n < 1)
                continue;
            // The points are copied out of the table into the entry, so a running solve no longer
            // touches the link table or its lock.
            const PanoLink link = links.valueCopy(A, B);
            // The derivative blocks are sized by the count; a link holding fewer points than
            // its count takes part with the points it has.
            const int usable = std::min({n, link.points1.cols, link.points2.cols});
            if (link.points1.rows < 2 || link.points2.rows < 2)
                continue;
            PairEntry e{a, b, A, B, usable, {}, {}};
            e.xa.resize(2 * size_t(usable));
            e.pb.resize(2 * size_t(usable));
            const Camera& camA = cameras[A];
            for (int k = 0; k < usable; ++k) {
                e.xa[2 * k] = link.points1.at(0, k) - camA.cy;
                e.xa[2 * k + 1] = link.points1.at(1, k) - camA.cx;
                e.pb[2 * k] = link.points2.at(0, k);
                e.pb[2 * k + 1] = link.points2.at(1, k);
            }
            s.totalMatches += n;
            s.pairs.push_back(std::move(e));
        }
    }
    return s;
}

// Sums over all pairs, in pair order, of evaluatePair with the given cameras.
Sums evaluateAll(const std::vector<PairEntry>& pairs, const QVector<Camera>& cams, int lossMode,
                 float threshold, bool roundFocals, bool roundFocalA)
{
    // Each thread writes only the slot of its own pair, and the serial loop afterwards adds the
    // slots. A shared parallel sum would depend on thread timing in its last digits.
    std::vector<Sums> per(pairs.size());
    const long long count = (long long)pairs.size();
#pragma omp parallel for schedule(dynamic, 4) if (count > 8)
    for (long long i = 0; i < count; ++i) {
        const PairEntry& e = pairs[size_t(i)];
        const Camera& camA = cams[e.A];
        const Camera& camB = cams[e.B];
        double invFA, FB;
        if (roundFocals || roundFocalA) {
            invFA = double(1.0f / float(camA.f));
            FB = roundFocals ? double(float(camB.f)) : camB.f;
        } else {
            invFA = 1.0 / camA.f;
            FB = camB.f;
        }
        per[size_t(i)] = evaluatePair(e, camB, camA.rotation, camB.rotation, invFA, FB, lossMode, threshold);
    }
    Sums total;
    for (const Sums& s : per) {
        total.raw += s.raw;
        total.robust += s.robust;
    }
    return total;
}

// Trial rotations and focal lengths, indexed by picture (filled for the listed pictures only),
// so that a try does not copy whole camera records.
struct TrialSet
{
    std::vector<ZMatrix> R;
    std::vector<double> f;

    TrialSet(const QVector<Camera>& cams, const std::vector<int>& list)
        : R(size_t(cams.size())), f(size_t(cams.size()), 0.0)
    {
        // Starting from the current cameras means that a fixed picture, or one whose new rotation
        // is not finite, keeps a valid value in the trial.
        for (int P : list) {
            R[size_t(P)] = cams[P].rotation;
            f[size_t(P)] = cams[P].f;
        }
    }
    // Called only for an accepted try; until then the cameras stay the base from which every try
    // of the iteration computes its step.
    void writeTo(QVector<Camera>& cams, const std::vector<int>& list) const
    {
        for (int P : list) {
            Camera& c = cams[P];
            c.rotation = R[size_t(P)];
            c.f = f[size_t(P)];
        }
    }
};

// Takes rotations and focal lengths from the trial and only the picture centre from the camera of
// B, so the cameras need not be changed to test a step.
Sums evaluateTrial(const std::vector<PairEntry>& pairs, const QVector<Camera>& cams,
                   const TrialSet& trial, int lossMode, float threshold, bool roundFocalB)
{
    std::vector<Sums> per(pairs.size());
    const long long count = (long long)pairs.size();
#pragma omp parallel for schedule(dynamic, 4) if (count > 8)
    for (long long i = 0; i < count; ++i) {
        const PairEntry& e = pairs[size_t(i)];
        const double FA = trial.f[size_t(e.A)], FB = trial.f[size_t(e.B)];
        // The inverse focal length is formed in single precision here but in double precision in
        // assemblePair, so the error of a trial can differ in its last digits from the assembled
        // one even for equal parameters.
        const double invFA = double(1.0f / float(FA));
        const double fb = roundFocalB ? double(float(FB)) : FB;
        per[size_t(i)] = evaluatePair(e, cams[e.B], trial.R[size_t(e.A)], trial.R[size_t(e.B)], invFA, fb,
                                      lossMode, threshold);
    }
    Sums total;
    for (const Sums& s : per) {
        total.raw += s.raw;
        total.robust += s.robust;
    }
    return total;
}

void assembleAll(const std::vector<PairEntry>& pairs, const QVector<Camera>& cams,
                 const std::vector<char>& fixedFlag, bool fixedFocal, bool zeroFixedFocal,
                 int lossMode, float threshold, std::vector<PairBlock>& blocks)
{
    blocks.resize(pairs.size());
    const long long count = (long long)pairs.size();
#pragma omp parallel for schedule(dynamic, 4) if (count > 8)
    for (long long i = 0; i < count; ++i) {
        const PairEntry& e = pairs[size_t(i)];
        PairBlock& blk = blocks[size_t(i)];
        assemblePair(e, cams[e.A], cams[e.B], fixedFlag[e.a] != 0, fixedFlag[e.b] != 0, fixedFocal,
                     lossMode, threshold, blk);
        if (zeroFixedFocal) {
            // The dense solver holds the focal length of fixed pictures too.
            if (fixedFlag[e.a]) {
                // Clearing row and column 3 together with g[3] has the same effect as a zero
                // derivative: the unknown is uncoupled and its step comes out as 0. Row and column
                // 7 do the same for picture B.
                for (int q = 0; q < 8; ++q)
                    blk.h[3][q] = blk.h[q][3] = 0.0;
                blk.g[3] = 0.0;
            }
            if (fixedFlag[e.b]) {
                for (int q = 0; q < 8; ++q)
                    blk.h[7][q] = blk.h[q][7] = 0.0;
                blk.g[7] = 0.0;
            }
        }
    }
}

} // namespace

// Accepted steps go straight into the member cameras, so a caller that may want the old state has
// to call saveCameras first. All 4N unknowns stay in the system, even when no picture holds the
// common rotation; the damping on the diagonal is what keeps the system solvable then.
float OptimizePanorama::LM_Analytic_Sparse(const std::vector<int>& moving,
                                           const std::vector<int>& fixed, int lossMode,
                                           int relativeThreshold, bool fixedFocal, float threshold,
                                           bool quick, bool reportProgress)
{
    ZChronometerScope timer(QStringLiteral("OptimizePanorama::LM_Analytic_Sparse"));
    // tol1 is the least gain over three iterations, tol3 the least gain in one iteration, and tol2
    // the gain over three iterations that earns more iterations at the limit.
    const double tol1 = quick ? f32(0.1) : f32(0.001);
    const double tol2 = quick ? f32(0.1) : f32(0.02);
    const double tol3 = quick ? f32(0.01) : f32(0.0001);
    int maxIterations = quick ? 10 : 100;

    const SolverSetup setup = buildSetup(moving, fixed, cameras, linkPointCounts, links);
    if (setup.list.empty() || setup.totalMatches == 0)
        return -1.0f;
    const int N = int(setup.list.size());
    const double total = double(setup.totalMatches);
    const double rms0 = std::sqrt(evaluateAll(setup.pairs, cameras, 0, 0.0f, false, false).raw / total);

    // A relative threshold is a multiple of the plain RMS: with threshold 2 and a starting RMS of
    // 3.5 pixels the loss sets in at 7 pixels.
    double effectiveThreshold = relativeThreshold == 1 ? double(threshold) * rms0 : double(threshold);
    log(QStringLiteral("      LM_Analytic_Sparse : vMatches %1 - totalNMatches %2 | Huber %3, dst %4 |\n")
            .arg(setup.pairs.size())
            .arg(setup.totalMatches)
            .arg(lossMode == 2 ? 1 : 0)
            .arg(double(threshold)));

    double finalRms = rms0;
    double initialRms = rms0;
    double oldest = 1e12;
    double trialRms = 1e12;
    double rawRms = 1e12;
    int iteration = 0;
    int stopCode = -1;
    bool solverFailureLogged = false;
    std::deque<double> history;
    std::vector<PairBlock> blocks;
    const int unknowns = 4 * N;

    for (;;) {
        ++iteration;
        const float x = float(effectiveThreshold);
        assembleAll(setup.pairs, cameras, setup.fixedFlag, fixedFocal, false, lossMode, x, blocks);
        ZSparseMapMatrix H(unknowns, unknowns);
        std::vector<double> g(size_t(unknowns), 0.0);
        double cost = 0.0;
        for (size_t i = 0; i < setup.pairs.size(); ++i) {
            const PairEntry& e = setup.pairs[i];
            const PairBlock& blk = blocks[i];
            const int u[8] = {4 * e.a, 4 * e.a + 1, 4 * e.a + 2, 4 * e.a + 3,
                              4 * e.b, 4 * e.b + 1, 4 * e.b + 2, 4 * e.b + 3};
            for (int p = 0; p < 8; ++p) {
                for (int q = 0; q < 8; ++q)
                    H(u[p], u[q]) += blk.h[p][q];
                g[size_t(u[p])] += blk.g[p];
            }
            if (gridMode) {
                // Each pair adds this stiffness to the rotations of both its pictures, so a
                // picture in ten pairs gets 4e7. Rotation steps become small while focal lengths
                // (k = 3 and 7) stay free; the right-hand side and the cost are unchanged.
                for (int k : {0, 1, 2, 4, 5, 6})
                    H(u[k], u[k]) += 4e6;
            }
            cost += blk.cost;
        }
        // Measured with the same loss and threshold as the tries below, so the two values can be
        // compared.
        const double rmsBefore = std::sqrt(cost / total);
        if (iteration == 1)
            initialRms = rmsBefore;

        TrialSet trial(cameras, setup.list);
        // The damping starts afresh in every iteration and is not carried over from the last
        // accepted try.
        double lambda = f32(0.1);
        int tries = 0;
        while (!aborted.load()) {
            ++tries;
            const double l2 = lambda * lambda;
            // H keeps what earlier tries added, so the diagonal grows by the sum of the squares:
            // 0.01 on the first try, 0.26 on the second, 6.51 on the third. It also gives held or
            // unlinked unknowns a non-zero diagonal; their right-hand side is 0, so their step is
            // 0.
            for (int k = 0; k < unknowns; ++k)
                H(k, k) += l2;
            std::vector<double> delta(size_t(unknowns), 0.0);
            bool solved = true;
            try {
                H.buildCsr();
                // The solver gets a copy, so g is intact for the next try whatever happens to the
                // buffer.
                std::vector<double> rhs = g;
                H.solve(rhs.data(), delta.data(), false, false);
            } catch (const ZException& error) {
                // A failed solve counts as a rejected try: the damping rises and the loop goes on.
                // The message is logged once per run.
                solved = false;
                if (!solverFailureLogged) {
                    log(QStringLiteral("      LM_Analytic_Sparse : the damped system was not solved (%1)\n")
                            .arg(error.message()));
                    solverFailureLogged = true;
                }
            }
            if (solved) {
                const bool finite = std::all_of(delta.begin(), delta.end(),
                                                [](double v) { return std::isfinite(v); });
                if (finite) {
                    for (int l = 0; l < N; ++l) {
                        const int P = setup.list[size_t(l)];
                        if (!setup.fixedFlag[size_t(l)]) {
                            // The step is applied to the camera's rotation and not to the previous
                            // trial, so rejected tries do not add up.
                            ZMatrix R = cameras[P].rotation *
                                        rotationFromRotationVector(delta[4 * l], delta[4 * l + 1], delta[4 * l + 2]);
                            if (R.isFinite())
                                trial.R[size_t(P)] = R;
                        }
                        // There is no test of the fixed flag here: fixed pictures keep their
                        // rotation, but their focal length is refined. The floor of 100 pixels
                        // keeps a large negative step from reaching zero or below; 150 with a step
                        // of -80 gives 100.
                        if (!fixedFocal)
                            trial.f[size_t(P)] = std::max(100.0, cameras[P].f + delta[4 * l + 3]);
                    }
                }
                const Sums s = evaluateTrial(setup.pairs, cameras, trial, lossMode, x, true);
                trialRms = std::sqrt(s.robust / total);
                rawRms = std::sqrt(s.raw / total);
                if (trialRms < rmsBefore) {
                    trial.writeTo(cameras, setup.list);
                    finalRms = trialRms;
                    break;
                }
            }
            lambda *= 5.0;
            if (lambda > 1e10)
                lambda = 1.0;
            // After 21 rejected tries the cameras are unchanged and the trial RMS is not below the
            // old one, so the one-iteration gain rule further down ends the solve.
            if (tries >= 21)
                break;
        }
        // The threshold changes only between iterations. Changing it between tries would compare
        // RMS values made with different losses.
        if (relativeThreshold == 1)
            effectiveThreshold = double(threshold) * rawRms;
        log(QStringLiteral("      iteration %1 (LM %2) : Init %3 => %4\n")
                .arg(iteration)
                .arg(tries)
                .arg(rmsBefore)
                .arg(trialRms));
        if (reportProgress)
            StepProgress(iteration - 1, maxIterations);

        // Stop rules; the highest-numbered rule that holds gives the code.
        bool stop = false;
        bool removed = false;
        history.push_back(trialRms);
        // With four entries the front is the RMS of three iterations ago: iteration 4 is compared
        // with iteration 1, iteration 5 with iteration 2. Before the fourth iteration this rule
        // cannot stop the solve.
        if (history.size() == 4) {
            oldest = history.front();
            history.pop_front();
            removed = true;
        }
        if (trialRms < 1.0) {
            stopCode = 0;
            stop = true;
        }
        if (removed && oldest - trialRms < tol1) {
            stopCode = 1;
            stop = true;
        }
        if (rmsBefore - trialRms < tol3) {
            stopCode = 2;
            stop = true;
        }
        // The limit is soft. In the full mode a drop of 0.01 over the last three iterations ends
        // the solve at iteration 100, while a drop of 0.05 exceeds tol2 and extends the limit to
        // 150.
        if (iteration >= maxIterations) {
            if (oldest - trialRms <= tol2) {
                stopCode = 3;
                stop = true;
            } else {
                maxIterations += 50;
            }
        }
        if (aborted.load()) {
            stopCode = 4;
            stop = true;
        }
        if (stop)
            break;
    }

    log(QStringLiteral("      LM_Analytic_Sparse : Init_RMS %1 - Final_RMS %2 - iterations %3 - stop %4\n")
            .arg(initialRms)
            .arg(finalRms)
            .arg(iteration)
            .arg(stopCode));
    // With a loss mode this is the reweighted RMS of the last accepted try; when no try was
    // accepted it is the plain RMS of the starting cameras.
    return float(finalRms);
}

// Share of an unknown's curvature added as its damping at lambda 1 in the dense solver.
constexpr double kCurvatureDamping = 1e-3;

// Follows the same loop as the sparse solver but takes the reference rotation out of the system,
// scales the damping by curvature and has a hard iteration limit. Accepted steps are written into
// the member cameras here too.
float OptimizePanorama::DenseBundleAdjustLM(const std::vector<int>& moving,
                                            const std::vector<int>& fixed, int lossMode,
                                            int relativeThreshold, bool fixedFocal, float threshold,
                                            bool quick, bool reportProgress)
{
    ZChronometerScope timer(QStringLiteral("OptimizePanorama::DenseBundleAdjustLM"));
    const double tol1 = quick ? f32(0.1) : f32(0.001);
    const double tol3 = quick ? f32(0.01) : f32(0.0001);
    const int maxIterations = quick ? 5 : 100;

    const SolverSetup setup = buildSetup(moving, fixed, cameras, linkPointCounts, links);
    if (setup.list.empty() || setup.totalMatches == 0)
        return -1.0f;
    const int N = int(setup.list.size());
    const double total = double(setup.totalMatches);
    const double rms0 = std::sqrt(evaluateAll(setup.pairs, cameras, 0, 0.0f, false, false).raw / total);
    double effectiveThreshold = relativeThreshold == 1 ? double(threshold) * rms0 : double(threshold);

    double finalRms = rms0;
    double initialRms = rms0;
    double trialRms = 1e12;
    double rawRms = 1e12;
    int iteration = 0;
    int stopCode = -1;
    std::deque<double> history;
    std::vector<PairBlock> blocks;
    const int unknowns = 4 * N;
    // Pair errors depend only on relative rotations, so turning all pictures together changes
    // nothing. Leaving out the three rotation unknowns of list position 0 removes that freedom.
    const int reduced = unknowns - 3;
    ZMatrix damping(reduced, reduced);

    for (;;) {
        ++iteration;
        const float x = float(effectiveThreshold);
        assembleAll(setup.pairs, cameras, setup.fixedFlag, fixedFocal, true, lossMode, x, blocks);
        ZMatrix H(unknowns, unknowns);
        ZMatrix g(unknowns, 1);
        double cost = 0.0;
        for (size_t i = 0; i < setup.pairs.size(); ++i) {
            const PairEntry& e = setup.pairs[i];
            const PairBlock& blk = blocks[i];
            const int u[8] = {4 * e.a, 4 * e.a + 1, 4 * e.a + 2, 4 * e.a + 3,
                              4 * e.b, 4 * e.b + 1, 4 * e.b + 2, 4 * e.b + 3};
            for (int p = 0; p < 8; ++p) {
                for (int q = 0; q < 8; ++q)
                    H.at(u[p], u[q]) += blk.h[p][q];
                g.item(u[p]) += blk.g[p];
            }
            cost += blk.cost;
        }
        const double rmsBefore = std::sqrt(cost / total);
        if (iteration == 1)
            initialRms = rmsBefore;

        const ZMatrix Hr = H.copyBlock(3, unknowns - 1, 3, unknowns - 1);
        const ZMatrix gr = g.copyBlock(3, unknowns - 1, 0, 0);
        // The damping follows the curvature of each unknown (Marquardt's scaling), a thousandth
        // of it at lambda 1. The unknowns mix radians and pixels of focal length: a damping of 1
        // on every unknown is nothing beside a rotation's curvature but of the order of a focal
        // length's and far above it after a few rejected tries, so focal lengths crept by a few
        // pixels per iteration and stayed far from their value (a pair started at four times
        // its focal length ended near four times it). An
        // unknown without curvature (held, or not seen by any point) keeps a damping of 1, so
        // its step is 0.
        for (int k = 0; k < reduced; ++k) {
            const double d = Hr.at(k, k);
            damping.at(k, k) = d > 0.0 ? kCurvatureDamping * d : 1.0;
        }
        TrialSet trial(cameras, setup.list);
        double lambda = 1.0;
        int tries = 0;
        while (!aborted.load()) {
            ++tries;
            // The matrix is built anew from Hr in each try, so damping does not pile up: the
            // diagonal gains 0.001 of its curvature at lambda 1, 0.025 at lambda 5 and 0.625 at
            // lambda 25.
            ZMatrix A = reduced > 0 ? Hr + damping * (lambda * lambda) : ZMatrix();
            ZMatrix b = gr;
            ZMatrix xs = reduced > 0 ? solveGauss(A, b) : ZMatrix();
            if (xs.isFinite()) {
                for (int l = 0; l < N; ++l) {
                    if (setup.fixedFlag[size_t(l)])
                        continue;
                    const int P = setup.list[size_t(l)];
                    // Maps a full unknown to the reduced solution, which starts at unknown 3. The
                    // focal length of position 0 is item 0 and that of position 2 (unknown 11) is
                    // item 8; the three missing rotation unknowns read as 0.
                    auto d = [&](int k) { return k < 3 ? 0.0 : xs.item(k - 3); };
                    ZMatrix R = cameras[P].rotation *
                                rotationFromRotationVector(d(4 * l), d(4 * l + 1), d(4 * l + 2));
                    if (R.isFinite())
                        trial.R[size_t(P)] = R;
                    // Only the rotation of list position 0 is the reference: a moving first
                    // picture's focal length is solved like the others' (holding it would keep
                    // the whole panorama at its start focal length).
                    trial.f[size_t(P)] = std::max(100.0, cameras[P].f + d(4 * l + 3));
                }
            }
            // The last argument keeps the focal length of B in double precision here, unlike in
            // the sparse solver.
            const Sums s = evaluateTrial(setup.pairs, cameras, trial, lossMode, x, false);
            trialRms = std::sqrt(s.robust / total);
            rawRms = std::sqrt(s.raw / total);
            if (trialRms < rmsBefore) {
                trial.writeTo(cameras, setup.list);
                finalRms = trialRms;
                break;
            }
            lambda *= 5.0;
            if (lambda > 1e10)
                lambda = 1.0;
            if (tries >= 21)
                break;
        }
        if (relativeThreshold == 1)
            effectiveThreshold = double(threshold) * rawRms;
        if (reportProgress) {
            // Index 0 in the first iteration restarts the progress count, so each solve reports
            // from the beginning.
            StepProgress(iteration - 1, maxIterations);
            emit ProgressStep();
        }

        bool stop = false;
        history.push_back(trialRms);
        if (trialRms < 1.0) {
            stopCode = 0;
            stop = true;
        }
        if (history.size() == 4) {
            const double oldest = history.front();
            history.pop_front();
            if (oldest - trialRms < tol1) {
                stopCode = 1;
                stop = true;
            }
        }
        // This also catches an iteration in which every try was rejected, since the difference is
        // then zero or negative.
        if (rmsBefore - trialRms < tol3) {
            stopCode = 2;
            stop = true;
        }
        if (iteration >= maxIterations) {
            stopCode = 3;
            stop = true;
        }
        // Tested last, so an abort overrides the code of any other rule. The cameras keep the last
        // accepted step.
        if (aborted.load()) {
            stopCode = 4;
            stop = true;
        }
        if (stop)
            break;
    }

    log(QStringLiteral("      DenseBundleAdjustLM : Init_RMS %1 - Final_RMS %2 - iterations %3 - stop %4\n")
            .arg(initialRms)
            .arg(finalRms)
            .arg(iteration)
            .arg(stopCode));
    return float(finalRms);
}
