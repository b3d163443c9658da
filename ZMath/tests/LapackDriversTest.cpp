#include "ZLapackDrivers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Singular values of a row-major 3 x 3 matrix, decreasing.
std::vector<double> singularValues3(const double *A)
{
    double U[9], S[3], VT[9];
    EXPECT_TRUE(svdRowMajor(3, 3, A, U, S, VT));
    return {S[0], S[1], S[2]};
}

} // namespace

TEST(LapackDrivers, LeastSquaresSolvesOverdeterminedSystems)
{
    struct Case {
        int m, n, nrhs;
        std::vector<double> A, B, X;
    };
    const std::vector<Case> cases = {
        // Consistent 3 x 2 system.
        {3, 2, 1, {1, 0, 0, 1, 1, 1}, {1, 1, 2}, {1, 1}},
        // Inconsistent: the line through (0, 1), (1, 2), (2, 4) in the least-squares sense.
        {3, 2, 1, {1, 0, 1, 1, 1, 2}, {1, 2, 4}, {5.0 / 6.0, 1.5}},
        // Two right-hand sides, square system.
        {2, 2, 2, {2, 0, 0, 4}, {2, 4, 8, 12}, {1, 2, 2, 3}},
    };
    for (const Case &c : cases) {
        std::vector<double> X(c.X.size(), -7.0);
        CaptureStdout();
        EXPECT_TRUE(solveLeastSquares(c.A.data(), c.B.data(), X.data(), c.m, c.n, c.nrhs));
        EXPECT_EQ(GetCapturedStdout(), "");
        for (size_t i = 0; i < X.size(); ++i)
            EXPECT_NEAR(X[i], c.X[i], 1e-12) << "m " << c.m << " n " << c.n << " item " << i;
    }
}

TEST(LapackDrivers, LeastSquaresRejectsWideSystemsAndLeavesXAlone)
{
    const double A[6] = {1, 2, 3, 4, 5, 6};
    const double B[2] = {1, 2};
    double X[3] = {7, 8, 9};
    CaptureStdout();
    EXPECT_FALSE(solveLeastSquares(A, B, X, 2, 3, 1));
    EXPECT_EQ(GetCapturedStdout(), "Error: driver now only works when m >= n\n");
    EXPECT_EQ(X[0], 7);
    EXPECT_EQ(X[1], 8);
    EXPECT_EQ(X[2], 9);
}

TEST(LapackDrivers, LinearSolve)
{
    const double A[9] = {2, 1, 0, 1, 3, 1, 0, 1, 4};
    const double xTrue[3] = {1, -2, 3};
    double b[3];
    for (int i = 0; i < 3; ++i)
        b[i] = A[i * 3] * xTrue[0] + A[i * 3 + 1] * xTrue[1] + A[i * 3 + 2] * xTrue[2];
    double x[3];
    CaptureStdout();
    EXPECT_TRUE(solveLinear(3, A, b, x));
    EXPECT_EQ(GetCapturedStdout(), "");
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(x[i], xTrue[i], 1e-14);

    // A row-major reading error would solve the transposed system instead.
    const double N[4] = {1, 2, 0, 1};
    const double nb[2] = {5, 1};
    double nx[2];
    EXPECT_TRUE(solveLinear(2, N, nb, nx));
    EXPECT_DOUBLE_EQ(nx[0], 3);
    EXPECT_DOUBLE_EQ(nx[1], 1);
}

TEST(LapackDrivers, LinearSolveOfSingularMatrixReportsAndFails)
{
    const double A[4] = {0, 0, 0, 0};
    const double b[2] = {3, 4};
    double x[2] = {0, 0};
    CaptureStdout();
    EXPECT_FALSE(solveLinear(2, A, b, x));
    EXPECT_EQ(GetCapturedStdout(), "Error [1] in call to dgesv\n");
    EXPECT_EQ(x[0], 3);
    EXPECT_EQ(x[1], 4);
}

TEST(LapackDrivers, LinearSolveJudgesSingularityByConditioning)
{
    // Rows that are equal only up to rounding (0.1 + 0.2 against 0.3) factor to a pivot of one
    // rounding unit: no zero pivot, yet singular. An ill-conditioned but regular matrix passes.
    const struct
    {
        const char *what;
        double A[9];
        bool solves;
    } cases[] = {
        {"rows equal up to rounding", {0.1 + 0.2, 1, 2, 0.3, 1, 2, 5, -1, 7}, false},
        {"third row the sum of the others", {0.7, 1.3, 2.9, 0.1, 5.3, 0.3, 0.8, 6.6, 3.2}, false},
        {"scaled column", {1, 3e-3, 0, 2, 6e-3, 1, 1, 3e-3, 5}, false},
        {"ill-conditioned but regular", {1, 1, 0, 1, 1 + 1e-9, 0, 0, 0, 1}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const double b[3] = {1, 2, 3};
        double x[3];
        CaptureStdout();
        EXPECT_EQ(solveLinear(3, c.A, b, x), c.solves);
        const std::string printed = GetCapturedStdout();
        EXPECT_TRUE(printed.empty() || printed.find("in call to dgesv") != std::string::npos) << printed;
    }
}

TEST(LapackDrivers, SvdRowMajorReconstructsAnyShape)
{
    const std::vector<std::pair<int, int>> shapes = {{3, 3}, {4, 2}, {2, 3}, {1, 4}};
    for (auto [m, n] : shapes) {
        std::vector<double> A(static_cast<size_t>(m) * n);
        for (int i = 0; i < m * n; ++i)
            A[i] = std::sin(1.0 + 2.7 * i) * 3.0;
        const int k = std::min(m, n);
        std::vector<double> U(m * m), S(k), VT(n * n);
        CaptureStdout();
        EXPECT_TRUE(svdRowMajor(m, n, A.data(), U.data(), S.data(), VT.data()));
        EXPECT_EQ(GetCapturedStdout(), "");
        for (int i = 1; i < k; ++i)
            EXPECT_GE(S[i - 1], S[i]);
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < n; ++j) {
                double r = 0;
                for (int l = 0; l < k; ++l)
                    r += U[i * m + l] * S[l] * VT[l * n + j];
                EXPECT_NEAR(r, A[i * n + j], 1e-12) << m << "x" << n << " (" << i << "," << j << ")";
            }
        // U and VT are orthogonal (row-major): U U^T = I.
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < m; ++j) {
                double r = 0;
                for (int l = 0; l < m; ++l)
                    r += U[i * m + l] * U[j * m + l];
                EXPECT_NEAR(r, i == j ? 1.0 : 0.0, 1e-12);
            }
    }
}

TEST(LapackDrivers, ClosestRank2)
{
    const double D[9] = {3, 0, 0, 0, 2, 0, 0, 0, 1};
    double R[9], U[9], VT[9];
    EXPECT_TRUE(closestRank2(D, R, U, VT));
    const double expected[9] = {3, 0, 0, 0, 2, 0, 0, 0, 0};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(R[i], expected[i], 1e-15) << i;

    const double A[9] = {4, 1, -2, 0.5, 3, 1, 2, -1, 5};
    EXPECT_TRUE(closestRank2(A, R, U, VT));
    const std::vector<double> sa = singularValues3(A);
    const std::vector<double> sr = singularValues3(R);
    EXPECT_NEAR(sr[0], sa[0], 1e-12);
    EXPECT_NEAR(sr[1], sa[1], 1e-12);
    EXPECT_NEAR(sr[2], 0.0, 1e-12);
}

TEST(LapackDrivers, MatrixProduct)
{
    const double row[3] = {1, 2, 3};
    const double col[3] = {4, 5, 6};
    double dot = -1;
    EXPECT_TRUE(matrix_product(1, 3, 3, 1, row, col, &dot));
    EXPECT_EQ(dot, 32);

    const double A[6] = {1, 2, 3, 4, 5, 6};   // 2 x 3
    const double B[6] = {7, 8, 9, 10, 11, 12}; // 3 x 2
    double R[4];
    EXPECT_TRUE(matrix_product(2, 3, 3, 2, A, B, R));
    EXPECT_EQ(R[0], 58);
    EXPECT_EQ(R[1], 64);
    EXPECT_EQ(R[2], 139);
    EXPECT_EQ(R[3], 154);
}

TEST(LapackDrivers, MatrixProductOfNonConformingOperandsLeavesResult)
{
    const double A[6] = {1, 2, 3, 4, 5, 6};
    const double B[4] = {1, 2, 3, 4};
    double R[6] = {9, 9, 9, 9, 9, 9};
    CaptureStdout();
    EXPECT_FALSE(matrix_product(2, 3, 2, 2, A, B, R));
    EXPECT_EQ(GetCapturedStdout(), "[matrix_product] Error: the number of columns of A and the "
                                   "number of rows of B must be equal\n");
    for (double r : R)
        EXPECT_EQ(r, 9);
}

TEST(LapackDrivers, TransposeCopy)
{
    const double src[6] = {1, 2, 3, 4, 5, 6};
    double dst[6];
    transposeCopy(2, 3, src, dst);
    const double expected[6] = {1, 4, 2, 5, 3, 6};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(dst[i], expected[i]);
    double back[6];
    transposeCopy(3, 2, dst, back);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(back[i], src[i]);
}
