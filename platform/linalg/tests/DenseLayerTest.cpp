/*
 * Checks the dense layer against small cases whose results can be worked out by hand. Most inputs
 * are small integers, so many results are compared exactly; near or double comparison is kept for
 * the solvers, where division and factorisation round. Each test builds its own arrays and shares
 * no state with the others.
 */
#include "ZLinalgDense.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

TEST(DenseLayer, AlignedAllocation)
{
    for (std::size_t bytes : {std::size_t(0), std::size_t(1), std::size_t(24), std::size_t(1000003)}) {
        // Even a request for 0 bytes must give a real block, aligned to 128 by default.
        void *block = zlinalg::alignedAlloc(bytes);
        ASSERT_NE(block, nullptr) << bytes;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 128, 0u) << bytes;
        std::memset(block, 0xab, bytes);
        zlinalg::alignedFree(block);
    }
    void *wide = zlinalg::alignedAlloc(64, 4096);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide) % 4096, 0u);
    zlinalg::alignedFree(wide);

    // A bad alignment gives null: 96 is not a power of two, and 2 is one but is smaller than a
    // pointer.
    EXPECT_EQ(zlinalg::alignedAlloc(64, 96), nullptr);
    EXPECT_EQ(zlinalg::alignedAlloc(64, 2), nullptr);
    zlinalg::alignedFree(nullptr);
}

TEST(DenseLayer, VectorArithmeticInPlace)
{
    std::vector<double> a = {1, 2, 3};
    const std::vector<double> b = {0.5, -2, 4};
    // The output is also the first operand, so each call works on the previous result: 1 + 0.5 =
    // 1.5, then 1.5 * 0.5 = 0.75, then 0.75 - 0.5 = 0.25.
    zlinalg::vAdd(3, a.data(), b.data(), a.data());
    EXPECT_EQ(a, (std::vector<double>{1.5, 0, 7}));
    zlinalg::vMul(3, a.data(), b.data(), a.data());
    EXPECT_EQ(a, (std::vector<double>{0.75, 0, 28}));
    zlinalg::vSub(3, a.data(), b.data(), a.data());
    EXPECT_EQ(a, (std::vector<double>{0.25, 2, 24}));
}

TEST(DenseLayer, BlasAndLapackConventions)
{
    // Column-major 2 x 3 times 3 x 2, then the transposed form.
    const double A[6] = {1, 4, 2, 5, 3, 6};      // rows (1 2 3), (4 5 6)
    const double B[6] = {7, 9, 11, 8, 10, 12};   // rows (7 8), (9 10), (11 12)
    double C[4] = {1, 1, 1, 1};
    // C starts as ones, so a beta of 0 must overwrite it. C[1] is row 2, column 1: 4*7 + 5*9 +
    // 6*11 = 139.
    zlinalg::dgemm('N', 'N', 2, 2, 3, 1.0, A, 2, B, 3, 0.0, C, 2);
    EXPECT_EQ(C[0], 58);
    EXPECT_EQ(C[1], 139);
    EXPECT_EQ(C[2], 64);
    EXPECT_EQ(C[3], 154);
    double y[3] = {0, 0, 0};
    const double x[2] = {1, -1};
    zlinalg::dgemv('T', 2, 3, 1.0, A, 2, x, 1, 0.0, y, 1);
    EXPECT_EQ(y[0], -3);
    EXPECT_EQ(y[2], -3);
    EXPECT_EQ(zlinalg::ddot(3, y, 1, y, 1), 27);
    EXPECT_EQ(zlinalg::dasum(3, y, 1), 9);
    // daxpy gets a separate copy because its operands must not overlap. Each element goes from -3
    // to -3 + 2*(-3) = -9, and scaling by -1/9 gives 1.
    const double yCopy[3] = {y[0], y[1], y[2]};
    zlinalg::daxpy(3, 2.0, yCopy, 1, y, 1);
    zlinalg::dscal(3, -1.0 / 9.0, y, 1);
    EXPECT_EQ(y[1], 1);

    // dgesv: 2x + y = 3, x + 3y = 5.
    double M[4] = {2, 1, 1, 3};
    double rhs[2] = {3, 5};
    int ipiv[2];
    EXPECT_EQ(zlinalg::dgesv(2, 1, M, 2, ipiv, rhs, 2), 0);
    EXPECT_DOUBLE_EQ(rhs[0], 0.8);
    EXPECT_DOUBLE_EQ(rhs[1], 1.4);

    // dgesvd with lower-case job codes, decreasing values.
    double D[4] = {1, 0, 0, 3};
    double s[2], u[4], vt[4], work[64];
    EXPECT_EQ(zlinalg::dgesvd('a', 'a', 2, 2, D, 2, s, u, 2, vt, 2, work, 64), 0);
    EXPECT_DOUBLE_EQ(s[0], 3);
    EXPECT_DOUBLE_EQ(s[1], 1);

    // dgelsy workspace query, then the solve.
    double L[6] = {1, 0, 1, 0, 1, 1};
    double lb[3] = {1, 1, 2};
    int jpvt[2] = {0, 0};
    int rank = 0;
    double query = 0;
    // With a work length of -1 only the optimal size is written to query, so L and lb are still
    // intact for the real call.
    EXPECT_EQ(zlinalg::dgelsy(3, 2, 1, L, 3, lb, 3, jpvt, -1.0, &rank, &query, -1), 0);
    ASSERT_GE(query, 1.0);
    std::vector<double> lwork(static_cast<std::size_t>(query));
    EXPECT_EQ(zlinalg::dgelsy(3, 2, 1, L, 3, lb, 3, jpvt, -1.0, &rank, lwork.data(),
                              static_cast<int>(query)), 0);
    EXPECT_EQ(rank, 2);
    EXPECT_NEAR(lb[0], 1, 1e-14);
    EXPECT_NEAR(lb[1], 1, 1e-14);
}
