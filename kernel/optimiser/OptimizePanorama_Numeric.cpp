// Levenberg-Marquardt for every lens model: the unknowns of the run's problem, residuals from
// the cameras' own control-point error, and a sparse Jacobian by forward differences in which
// an unknown's column only holds the rows of the pairs it moves.
//
// The columns of the Jacobian are computed in parallel, each thread on a copy of the cameras;
// each column is independent of the others and they are stored in column order, so the result
// does not depend on the thread count.

#include "optimiser/OptimizePanorama.h"

#include "ZChronometer.h"
#include "ZDenseMatrix.h"
#include "ZException.h"
#include "ZRotation.h"
#include "ZSparseMapMatrix.h"
#include "ZSparseMatrix.h"

#include <QLocale>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <stdexcept>

namespace {

// The scale is the reciprocal of the step and multiplies the difference of two residuals, so the
// two constants have to change together.
constexpr double kDifferenceStep = 1e-5;
constexpr double kDifferenceScale = 99999.99999999999;
constexpr double kRmsGoal = 0.5;
// Reached after a long run of rejected steps: from 0.01 with factor 10 it takes about 15 in a row.
constexpr double kDampingCeiling = 1e12;
constexpr int kBudgetExtension = 25;
// Systems with fewer unknowns than this are expanded to a dense matrix and solved by Gauss
// elimination; 20 and more go to the sparse solver.
constexpr int kDenseLimit = 20;
// Returned as the RMS when there are fewer residuals than unknowns; its size makes it fail a
// caller's test against a smaller goal.
constexpr double kTooFewPoints = 10000.0;

QString shortest(double v)
{
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

// Weight of a residual beyond the Huber distance: r^2 > dst.
double huberFactor(double r, double dst)
{
    // Here dst is on the scale of squared residuals. At r * r = dst the factor is 1, so the
    // weighting sets in without a jump; with dst = 1 and r = 5 it is sqrt(1 / 7) = 0.378, which
    // turns the residual into 1.89.
    return std::sqrt(dst / std::sqrt(2.0 * dst * r * r - dst * dst));
}

void weightResiduals(ZDenseMatrix& r, double dst)
{
    for (int i = 0; i < r.rows; ++i) {
        const double v = r.data[i];
        if (v * v > dst)
            r.data[i] = v * huberFactor(v, dst);
    }
}

// Sum of the squared errors of the first `count` points of one link between cams[i] and
// cams[j]; out (when given) receives their square roots, 0 for points the link does not hold.
double linkErrors(const QVector<Camera>& cams, int i, int j, const PanoLink& link, int count, bool huber,
                  double* out, double dst)
{
    // Clears the full count first, so a link holding fewer points leaves zeros and the rows of the
    // pairs after it do not shift.
    if (out)
        std::fill(out, out + std::max(count, 0), 0.0);
    const int n = std::min(count, link.pointCount());
    if (n <= 0 || i < 0 || j < 0 || i >= cams.size() || j >= cams.size())
        return 0.0;
    const Camera& ci = cams[i];
    const Camera& cj = cams[j];
    const ZMatrix& pi = link.points1;
    const ZMatrix& pj = link.points2;
    double sum = 0.0;
    for (int k = 0; k < n; ++k) {
        // controlPointError gives a squared error: it goes into the sum as it is, and its root
        // becomes the residual. Row 1 of the point matrices is passed before row 0, for both
        // pictures alike.
        const double e = ci.controlPointError(cj, huber, pi.at(1, k), pi.at(0, k), pj.at(1, k), pj.at(0, k), dst);
        if (out)
            out[k] = std::sqrt(e);
        sum += e;
    }
    return sum;
}

} // namespace

// ---- Errors and RMS ----------------------------------------------------------------------------

double OptimizePanorama::pairSquaredErrors(int i, int j, bool huber, double* out, double dst) const
{
    const PanoLink& link = links.value(i, j);
    return linkErrors(cameras, i, j, link, link.pointCount(), huber, out, dst);
}

double OptimizePanorama::pairListRms(const std::vector<MatchedPair>& pairs, bool huber, double* out,
                                     double dst) const
{
    // Residuals are laid end to end in pair order, with pair.count slots for each pair: counts 3
    // and 2 put the second pair at out + 3. The Jacobian numbers its rows the same way, so out has
    // to hold the sum of the counts.
    double sum = 0.0;
    long long count = 0;
    for (const MatchedPair& pair : pairs) {
        sum += linkErrors(cameras, pair.first, pair.second, links.value(pair.first, pair.second), pair.count, huber,
                          out ? out + count : nullptr, dst);
        count += pair.count;
    }
    return count == 0 ? 0.0 : std::sqrt(sum / double(count));
}

// Takes ordered pairs, so points stored under (i, j) and under (j, i) both count. A result of 0
// can also mean that the pictures share no points.
double OptimizePanorama::rmsOfPictures(const std::vector<int>& pictures, bool huber, double* out, double dst) const
{
    std::vector<MatchedPair> pairs;
    for (int i : pictures)
        for (int j : pictures) {
            const int count = linkPointCounts.valueCopy(i, j);
            if (count > 0)
                pairs.push_back({i, j, count});
        }
    if (pairs.empty())
        return 0.0;
    return pairListRms(pairs, huber, out, dst);
}

// ---- Linear algebra ----------------------------------------------------------------------------

ZDenseMatrix solveDampedSystem(const ZSparseMatrix& A, const ZDenseMatrix& b)
{
    const int n = A.rows;
    ZDenseMatrix x(n, 1);
    if (n >= kDenseLimit) {
        A.solve(b.data, x.data);
        return x;
    }
    ZMatrix dense(n, n);
    for (int i = 0; i < n; ++i) {
        // Row starts and column numbers are stored from 1, hence the -1. For a matrix marked as
        // transposed the stored rows are its columns, so the two indexes change places.
        for (int k = A.rowStarts[i] - 1; k < A.rowStarts[i + 1] - 1; ++k) {
            const int c = A.columns[k] - 1;
            if (A.transposed)
                dense.at(c, i) = A.values[k];
            else
                dense.at(i, c) = A.values[k];
        }
    }
    ZMatrix rhs(n, 1);
    for (int i = 0; i < n; ++i)
        rhs.item(i) = b.data[i];
    const ZMatrix solution = solveGauss(dense, rhs);
    for (int i = 0; i < n && i < solution.rows * solution.cols; ++i)
        x.data[i] = solution.item(i);
    return x;
}

// ---- Jacobian ----------------------------------------------------------------------------------

void OptimizePanorama::numericJacobian(const std::vector<MatchedPair>& pairs, const std::vector<int>& moved,
                                       const std::vector<int>& fixed, std::vector<OptimUnknown>& unknowns, int m,
                                       double dst, const OptimizationProblem& problem, bool huber,
                                       ZSparseMapMatrix& J, bool normalise)
{
    Q_UNUSED(fixed);
    const int pairCount = int(pairs.size());
    // Running sums give the first row of each pair: counts 4 and 7 give offsets 0, 4 and 11.
    std::vector<int> offsets(size_t(pairCount) + 1, 0);
    for (int k = 0; k < pairCount; ++k)
        offsets[size_t(k) + 1] = offsets[size_t(k)] + pairs[size_t(k)].count;

    // The cameras have to match the unknowns before the base residuals are taken, or each
    // difference would also hold that gap. The base is unweighted; the caller scales the rows for
    // Huber afterwards.
    problem.levmar2Cameras(unknowns, cameras, moved, normalise, 2, -1);
    std::vector<double> base(size_t(std::max(m, 1)), 0.0);
    pairListRms(pairs, false, base.data(), dst);

    // The links are looked up once, before the threads start. The pointers are used throughout the
    // parallel region, so the links must not change until it ends.
    std::vector<const PanoLink*> pairLinks(static_cast<size_t>(pairCount));
    for (int k = 0; k < pairCount; ++k)
        pairLinks[size_t(k)] = &links.value(pairs[size_t(k)].first, pairs[size_t(k)].second);

    const int count = int(unknowns.size());
    std::vector<std::vector<std::pair<int, double>>> columns(static_cast<size_t>(count));
    const QVector<Camera> start = cameras;

#pragma omp parallel
    {
        QVector<Camera> cams = start;
        // QVector copies share their data until written; detaching gives the thread cameras of its
        // own, while start stays unchanged as the common source for restoring.
        cams.detach();
        std::vector<OptimUnknown> w = unknowns;
        std::vector<double> residual;
        std::vector<int> touched;
#pragma omp for schedule(dynamic, 1)
        // Columns differ widely in cost, an image unknown touching its own pairs and a global one
        // all of them, so threads take one column at a time.
        for (int c = 0; c < count; ++c) {
            const OptimUnknown& u = unknowns[size_t(c)];
            // A fixed unknown keeps an empty column. Its gradient is then 0 and its diagonal holds
            // just the damping, so its step comes out as 0.
            if (u.fixed)
                continue;
            w[size_t(c)].value = u.value + kDifferenceStep;
            touched.clear();
            if (u.level == UnknownLevel_image) {
                // Only the cameras that depend on the unknown are listed as touched: one picture,
                // the pictures of a group, or all the moved ones.
                problem.levmar2Cameras(w, cams, moved, normalise, 1, u.index);
                touched.push_back(u.index);
            } else if (u.level == UnknownLevel_group) {
                if (u.index >= 0 && u.index < int(problem.groups.size()))
                    touched = problem.groups[size_t(u.index)];
                for (int p : touched)
                    problem.levmar2Cameras(w, cams, moved, normalise, 1, p);
            } else {
                problem.levmar2Cameras(w, cams, moved, normalise, 2, -1);
                touched = moved;
            }
            auto affected = [&](const MatchedPair& pair) {
                if (u.level == UnknownLevel_global)
                    return true;
                if (u.level == UnknownLevel_image)
                    return pair.first == u.index || pair.second == u.index;
                return problem.groupOf(pair.first) == u.index || problem.groupOf(pair.second) == u.index;
            };
            std::vector<std::pair<int, double>>& column = columns[size_t(c)];
            for (int k = 0; k < pairCount; ++k) {
                const MatchedPair& pair = pairs[size_t(k)];
                // Pairs without a touched picture keep their residuals, so their rows stay out of
                // the column; this is what makes the Jacobian sparse.
                if (!affected(pair))
                    continue;
                residual.assign(size_t(std::max(pair.count, 1)), 0.0);
                linkErrors(cams, pair.first, pair.second, *pairLinks[size_t(k)], pair.count, false, residual.data(), dst);
                for (int i = 0; i < pair.count; ++i) {
                    const int row = offsets[size_t(k)] + i;
                    // Forward difference: a residual going from 2 to 2.00003 under the step of
                    // 0.00001 gives a derivative of 3. Exact zeros are not stored.
                    const double D = (residual[size_t(i)] - base[size_t(row)]) * kDifferenceScale;
                    if (D != 0.0)
                        column.emplace_back(row, D);
                }
            }
            // Undoes the step in the thread's unknowns and cameras, so that the next column again
            // differs from the start by one unknown alone.
            w[size_t(c)].value = u.value;
            for (int p : touched)
                if (p >= 0 && p < cams.size())
                    cams[p] = start[p];
            // A mode-1 write also rewrites the shared unknowns into every moved camera (with
            // their unchanged values); the cameras of the other pictures stay as they were.
        }
    }

    // The shared matrix is filled after the parallel region, by one thread.
    for (int c = 0; c < count; ++c)
        for (const auto& entry : columns[size_t(c)])
            J.coeffRef(entry.first, c) = entry.second;
    Q_UNUSED(huber);
}

// ---- Solver ------------------------------------------------------------------------------------

float OptimizePanorama::LM_fisheye_Diff_Sparse(const std::vector<int>& moved, const std::vector<int>& fixed,
                                               OptimizationProblem& problem, int huberMode, double lambda0,
                                               double factor, double dst, bool progress, bool normalise,
                                               bool precise)
{
    // Each turn solves (JtJ + lambda I) delta = -Jt r and tries p + delta on the member cameras. A
    // lower RMS keeps the step and lowers the damping; otherwise the damping rises and the same
    // system is solved again. On a normal exit the moved cameras hold the last accepted unknowns.
    ZChronometerScope runScope(QStringLiteral("OptimizePanorama::LM_Diff_Sparse"));
    if (moved.empty())
        return 0.0f;

    const bool huber = huberMode == 2;
    // Done once, before the loop, because the writes during the solve are given the moved pictures
    // and not the fixed ones.
    for (int p : fixed)
        if (p >= 0 && p < cameras.size())
            cameras[p].updateGeometry(0);

    maxLinkPoints = 0;
    std::vector<MatchedPair> pairs;
    long long total = 0;
    auto addPairs = [&](int i, const std::vector<int>& others) {
        for (int j : others) {
            const int count = linkPointCounts.valueCopy(i, j);
            if (count > 0) {
                pairs.push_back({i, j, count});
                total += count;
                maxLinkPoints = std::max(maxLinkPoints, count);
            }
        }
    };
    // Pairs between two fixed pictures are left out, as no step here changes their errors.
    for (int i : moved) {
        addPairs(i, moved);
        addPairs(i, fixed);
    }
    const int m = int(std::min<long long>(total, std::numeric_limits<int>::max()));

    // Written as a negation so that NaN is caught too. With a factor of 1 or less a rejected step
    // would not raise the damping, and one of 0 would stay 0 under any factor.
    if (!(factor > 1.0)) {
        log(QStringLiteral("      LM_fisheye_diff_sparse : damping factor %1 replaced by 10\n").arg(shortest(factor)));
        factor = 10.0;
    }
    if (!(lambda0 > 0.0)) {
        log(QStringLiteral("      LM_fisheye_diff_sparse : damping parameter %1 replaced by 0.01\n").arg(shortest(lambda0)));
        lambda0 = 0.01;
    }

    log(QStringLiteral("      LM_fisheye_diff_sparse : vMatches %1 - totalNMatches %2 | Huber %3, dst %4 | Damping param %5, factor %6\n")
            .arg(int(pairs.size()))
            .arg(m)
            .arg(huber ? 1 : 0)
            .arg(shortest(dst), shortest(lambda0), shortest(factor)));
    log(QStringLiteral("      COND F=%1, K=%2, FF=%3, OFF=%4, 3D=%5\n")
            .arg(shortest(unknownfactor::F), shortest(unknownfactor::K), shortest(unknownfactor::FF),
                 shortest(unknownfactor::OFF), shortest(unknownfactor::H3D)));

    std::vector<OptimUnknown> p;
    problem.buildUnknowns(cameras, moved, fixed, p, normalise, true);
    const int n = int(p.size());
    const bool anyFree = std::any_of(p.begin(), p.end(), [](const OptimUnknown& u) { return !u.fixed; });
    if (!anyFree) {
        log(QStringLiteral("      Nothing to optimize\n"));
        // With every unknown fixed no camera is written; the RMS of the present state is returned,
        // Huber-weighted if that mode is on.
        return float(pairListRms(pairs, huber, nullptr, dst));
    }
    if (m < n)
        return float(kTooFewPoints);

    // Limits on the RMS drop: tol1 over the last three accepted steps, tol2 over one step, and
    // tol3 for extending the iteration budget.
    const double tol1 = precise ? double(0.001f) : double(0.05f);
    const double tol2 = precise ? double(0.0001f) : double(0.005f);
    const double tol3 = precise ? double(0.02f) : double(0.2f);
    int budget = precise ? 400 : 200;

    // p holds the last accepted unknowns, q the trial ones. q starts as a copy so that everything
    // but the values agrees.
    std::vector<OptimUnknown> q = p;
    int t = 0;
    int stop = -1;
    std::deque<double> history;
    double reference = 1e12;
    double lambda = lambda0;
    double initialRms = 0.0, currentRms = 0.0, finalRms = 0.0, previousRms = 0.0;

    ZChronometer::start(QStringLiteral("LMSparse::Total"));
    auto writeCameras = [&](const std::vector<OptimUnknown>& values) {
        ZChronometerScope scope(QStringLiteral("LMSparse::Levmar2Cameras"));
        problem.levmar2Cameras(values, cameras, moved, normalise, 2, -1);
    };
    try {
        writeCameras(p);
        ZDenseMatrix r(m, 1), trial(m, 1);
        initialRms = pairListRms(pairs, false, r.data, dst);
        currentRms = finalRms = initialRms;
        if (huber)
            weightResiduals(r, dst);

        ZSparseMatrix Jc, JtJ;
        ZDenseMatrix g;
        bool linearise = true;
        for (;;) {
            // After a rejected step p has not moved, so the Jacobian, JtJ and gradient still hold,
            // and the next trial differs by its damping alone.
            if (linearise) {
                {
                    ZChronometerScope scope(QStringLiteral("LMSparse::Jacobian"));
                    ZSparseMapMatrix J(m, n);
                    numericJacobian(pairs, moved, fixed, p, m, dst, problem, false, J, normalise);
                    if (huber) {
                        for (int i = 0; i < m; ++i) {
                            const double v = r.data[i];
                            if (v * v > dst)
                                J.scaleRow(i, double(float(huberFactor(v, dst))));
                        }
                    }
                    ZSparseMatrix::fromMapMatrix(J, Jc);
                    J.clear();
                }
                {
                    ZChronometerScope scope(QStringLiteral("LMSparse::ComputeJtJ"));
                    Jc.transposed = true;
                    JtJ.multiply(Jc, Jc);
                }
                {
                    ZChronometerScope scope(QStringLiteral("LMSparse::ComputeJtR"));
                    g.resize(n, 1);
                    // The factor -1 makes g the negative gradient, so that delta is added to p
                    // below.
                    Jc.multiplyVector(r, g, -1.0, 0.0);
                }
                // Set only when linearising, so trials keep being compared with the last accepted
                // RMS and not with a rejected one.
                previousRms = currentRms;
            }

            ZDenseMatrix delta;
            {
                ZChronometerScope scope(QStringLiteral("LMSparse::SparseSolve"));
                JtJ.addDiagonal(lambda);
                delta = solveDampedSystem(JtJ, g);
                // Taken off again at once, so that the next trial can add a different damping to
                // the same matrix.
                JtJ.addDiagonal(-lambda);
            }
            bool finite = true;
            for (int k = 0; k < n; ++k)
                finite = finite && std::isfinite(delta.data[k]);
            // A step with a NaN or infinite entry is not written to the cameras; it counts as
            // rejected, and the damping rises.
            if (!finite) {
                log(QStringLiteral(">>>>>>>>>>>>>>> NOT FINITE\n"));
            } else {
                for (int k = 0; k < n; ++k)
                    q[size_t(k)].value = p[size_t(k)].value + delta.data[k];
                writeCameras(q);
            }
            double newRms;
            {
                ZChronometerScope scope(QStringLiteral("LMSparse::RMS"));
                // The RMS is unweighted even in Huber mode, so steps are judged on the plain
                // errors while the weights shape their direction.
                newRms = pairListRms(pairs, false, trial.data, dst);
            }
            log(QStringLiteral("      LMiteration %1 : sigmae %2, Init %3 => %4\n")
                    .arg(t)
                    .arg(shortest(lambda), shortest(previousRms), shortest(newRms)));
            currentRms = newRms;

            // Strictly lower, so an unchanged RMS is a rejection, and a NaN one fails the
            // comparison as well.
            const bool accepted = finite && newRms < previousRms;
            if (accepted) {
                lambda /= factor;
                p = q;
                // The residuals just computed become the current ones without another evaluation;
                // the old buffer is overwritten by the next trial.
                std::swap(r, trial);
                if (huber)
                    weightResiduals(r, dst);
                finalRms = newRms;
            } else {
                lambda *= factor;
            }
            if (progress)
                StepProgress(t, budget);

            // Several tests can fire in one turn; the log then shows the code set last, so an
            // abort overrides the others.
            bool stopping = false;
            if (currentRms < kRmsGoal) {
                stopping = true;
                stop = 0;
            }
            if (accepted) {
                history.push_back(newRms);
                // Compares with the RMS three accepted steps back: 1.2000, 1.1998, 1.1996, 1.1993
                // has dropped by 0.0007, under the precise limit of 0.001, although no single step
                // fell below 0.0001.
                if (history.size() > 3) {
                    reference = history.front();
                    history.pop_front();
                    if (reference - newRms < tol1) {
                        stopping = true;
                        stop = 1;
                    }
                }
                if (previousRms - newRms < tol2) {
                    stopping = true;
                    stop = 2;
                }
            }
            if (lambda > kDampingCeiling) {
                stopping = true;
                stop = 5;
            }
            if (t >= budget) {
                // In precise mode a solve still gaining more than 0.02 gets 25 more turns. Until
                // four steps have been accepted the reference is 1e12, so the budget alone does
                // not end it.
                if (precise && reference - currentRms > tol3) {
                    budget += kBudgetExtension;
                } else {
                    stopping = true;
                    stop = 3;
                }
            }
            if (aborted.load()) {
                stopping = true;
                stop = 4;
            }
            ++t;
            if (stopping) {
                // The cameras still hold the rejected trial, so the accepted unknowns are written
                // back; after an accepted step they are already there.
                if (!accepted)
                    writeCameras(p);
                break;
            }
            linearise = accepted;
        }
    } catch (const std::runtime_error& e) {
        // A runtime error is reported and the function still returns the last accepted RMS. Any
        // other exception goes on to the caller, after the total timer has been stopped.
        messageConnector()->error(QStringLiteral("%1").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        ZChronometer::stop(QStringLiteral("LMSparse::Total"));
        throw;
    }
    ZChronometer::stop(QStringLiteral("LMSparse::Total"));
    log(QStringLiteral("      LM_fisheye_diff_sparse : Init_RMS %1 (computed with huber OFF) - Final_RMS %2 (computed with huber OFF) - iterations %3 - stop %4\n")
            .arg(shortest(initialRms), shortest(finalRms))
            .arg(t)
            .arg(stop));
    // The unweighted RMS of the last accepted step, or the initial one when no step was accepted.
    return float(finalRms);
}
