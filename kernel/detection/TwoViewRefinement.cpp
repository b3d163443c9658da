/*
 * Refines a two-view matrix by nonlinear least squares. Its entries are copied into a flat array
 * that serves as the solver's one parameter block, each accepted ray pair adds one residual, and
 * the solved array is copied back. Pairs are picked once, under the incoming matrix, so the set
 * stays fixed while the entries move.
 */
#include "detection/TwoViewRefinement.h"

#include "detection/EpipolarModel.h"

#include "ZMatrix.h"

#include <ceres/ceres.h>

namespace {

// Residual of one match: the squared normalised epipolar error of its ray pair under the nine
// row-major parameters, the same quantity as epipolarError.
struct CostFunctor
{
    double x1[3];
    double x2[3];

    template <typename T>
    bool operator()(const T* const e, T* residual) const
    {
        const T a0 = e[0] * x1[0] + e[1] * x1[1] + e[2] * x1[2];
        const T a1 = e[3] * x1[0] + e[4] * x1[1] + e[5] * x1[2];
        const T a2 = e[6] * x1[0] + e[7] * x1[1] + e[8] * x1[2];
        const T b0 = e[0] * x2[0] + e[3] * x2[1] + e[6] * x2[2];
        const T b1 = e[1] * x2[0] + e[4] * x2[1] + e[7] * x2[2];
        const T b2 = e[2] * x2[0] + e[5] * x2[1] + e[8] * x2[2];
        const T r = x2[0] * a0 + x2[1] * a1 + x2[2] * a2;
        // Numerator and denominator are both quadratic in e, so scaling the matrix leaves the
        // residual unchanged and the solve does not pin its scale.
        residual[0] = (r * r) / ((a0 * a0 + a1 * a1 + a2 * a2) + (b0 * b0 + b1 * b1 + b2 * b2));
        return true;
    }
};

} // namespace

ZMatrix& refineTwoViewCeres(ZMatrix& E, const ZMatrix& X1, const ZMatrix& X2, double threshold)
{
    double p[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            p[3 * r + c] = E.at(r, c);

    ceres::Problem problem;
    int blocks = 0;
    for (int i = 0; i < X1.rows; ++i) {
        const double x1x = X1.at(i, 0), x1y = X1.at(i, 1), x1z = X1.at(i, 2);
        const double x2x = X2.at(i, 0), x2y = X2.at(i, 1), x2z = X2.at(i, 2);
        // Written as a negated "less than" so that a NaN error is skipped too.
        if (!(epipolarError(p, x1x, x1y, x1z, x2x, x2y, x2z) < threshold))
            continue;
        auto* functor = new CostFunctor{{x1x, x1y, x1z}, {x2x, x2y, x2z}};
        // The problem owns the cost function, which owns the functor, so neither is deleted here.
        // p stays the caller's and is updated in place by the solve.
        problem.AddResidualBlock(new ceres::AutoDiffCostFunction<CostFunctor, 1, 9>(functor),
                                 nullptr, p);
        ++blocks;
    }
    if (blocks == 0)
        return E;

    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_QR;
    options.logging_type = ceres::SILENT;
    options.minimizer_progress_to_stdout = false;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);

    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            E.at(r, c) = p[3 * r + c];
    return E;
}
