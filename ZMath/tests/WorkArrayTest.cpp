/*
 * Exercises the allocators for vectors and matrices with caller-chosen subscript ranges, the views
 * that reindex existing storage, and the error paths. Normal cases write through the returned
 * pointers, read back, and release with the same bounds. Failure cases run in child processes,
 * because they cap the address space or end the program.
 */
#include "ZOneBasedArray.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

TEST(WorkArray, VectorsReachExactlyTheirRange)
{
    double* d = dvector(1, 5);
    for (int i = 1; i <= 5; ++i)
        d[i] = i * 1.5;
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(d[i], i * 1.5);
    release_dvector(d, 1, 5);

    // Any low bound, negative ones included.
    int* iv = ivector(-3, 2);
    for (int i = -3; i <= 2; ++i)
        iv[i] = i;
    EXPECT_EQ(iv[-3] + iv[2], -1);
    release_ivector(iv, -3, 2);

    // Equal bounds make a vector of one element, reached only as f[10].
    float* f = vector(10, 10);
    f[10] = 2.5f;
    EXPECT_EQ(f[10], 2.5f);
    release_vector(f, 10, 10);
}

TEST(WorkArray, MatricesHaveSeparateRows)
{
    float** m = matrix(1, 2, 1, 3);
    double** d = dmatrix(0, 2, 5, 6);
    int** im = imatrix(1, 3, 1, 1);
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 3; ++j)
            m[i][j] = float(10 * i + j);
    EXPECT_EQ(m[1][1], 11.0f);
    EXPECT_EQ(m[2][3], 23.0f);
    // In one contiguous block, m[1] + 4 would be the address of m[2][1], as a row holds three
    // elements.
    EXPECT_NE(m[1] + 4, m[2] + 1); // not one contiguous block
    for (int i = 0; i <= 2; ++i)
        for (int j = 5; j <= 6; ++j)
            d[i][j] = i - j;
    EXPECT_EQ(d[2][5], -3.0);
    for (int i = 1; i <= 3; ++i)
        im[i][1] = i;
    EXPECT_EQ(im[3][1], 3);
    release_matrix(m, 1, 2, 1, 3);
    release_dmatrix(d, 0, 2, 5, 6);
    release_imatrix(im, 1, 3, 1, 1);
}

TEST(WorkArray, ViewsReindexForeignStorage)
{
    float** a = matrix(1, 4, 1, 5);
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 5; ++j)
            a[i][j] = float(10 * i + j);
    // Rows 2 to 3 and columns 2 to 4 are renumbered from 1, so b[i][j] is a[i + 1][j + 1].
    float** b = submatrix(a, 2, 3, 2, 4, 1, 1);
    EXPECT_EQ(b[1][1], a[2][2]);
    EXPECT_EQ(b[2][3], a[3][4]);
    b[1][2] = -1.0f; // writes go through to the parent
    EXPECT_EQ(a[2][3], -1.0f);
    release_submatrix(b, 1, 2, 1, 3);
    EXPECT_EQ(a[3][4], 34.0f); // the parent's rows survive the view
    release_matrix(a, 1, 4, 1, 5);

    float flat[6] = {1, 2, 3, 4, 5, 6};
    // Rows follow each other in the flat array: c[2][1] is element (2 - 1) * 3 + (1 - 1) = 3.
    float** c = convert_matrix(flat, 1, 2, 1, 3);
    EXPECT_EQ(c[2][1], flat[3]);
    EXPECT_EQ(c[1][3], flat[2]);
    EXPECT_EQ(c[2][3], flat[5]);
    release_convert_matrix(c, 1, 2, 1, 3);
}

namespace {

// Runs in a death-test child: with the address space capped, a large allocation fails.
template <typename Allocate>
[[noreturn]] void failAllocation(Allocate allocate)
{
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    // Lowers the soft limit to 2 GiB. It affects only the child, so the other tests keep their
    // address space.
    limit.rlim_cur = rlim_t(2) << 30;
    setrlimit(RLIMIT_AS, &limit);
    try {
        allocate();
    } catch (const std::bad_alloc&) {
        std::fflush(stderr);
        // Exit code 3 means that bad_alloc arrived, 4 that the allocation returned. _Exit flushes
        // no streams, hence the explicit flush before it.
        std::_Exit(3);
    }
    std::_Exit(4);
}

} // namespace

TEST(WorkArrayDeathTest, AllocationFailureThrowsAfterTheMessage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case
    {
        void (*allocate)();
        const char* message;
    };
    // Each request needs at least 2 GiB, such as 4 GiB for 2^30 floats. The matrix messages tell
    // the stages apart: 1 for the table of row pointers, 2 for the elements.
    const Case cases[] = {
        {[] { vector(1, 1 << 30); }, "Numerical Recipes run-time error...\nallocation failure in vector\\(\\)\n"},
        {[] { dvector(0, 1 << 29); }, "allocation failure in dvector\\(\\)\n"},
        {[] { ivector(1, 1 << 30); }, "allocation failure in ivector\\(\\)\n"},
        {[] { dmatrix(1, 4, 1, 1 << 28); }, "allocation failure 2 in dmatrix\\(\\)\n"},
        {[] { imatrix(1, 1 << 30, 1, 1); }, "allocation failure 1 in imatrix\\(\\)\n"},
        {[] { matrix(1, 2, 1, 1 << 30); }, "allocation failure 2 in matrix\\(\\)\n"},
    };
    for (const Case& c : cases)
        EXPECT_EXIT(failAllocation(c.allocate), testing::ExitedWithCode(3), c.message);
}

TEST(WorkArrayDeathTest, NumericalErrorEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The anchors require the whole error output to match, not just a part of it.
    EXPECT_EXIT(numerical_error("bad thing"), testing::ExitedWithCode(1),
                "^Numerical Recipes run-time error\\.\\.\\.\nbad thing\n\\.\\.\\.now exiting to system\\.\\.\\.\n$");
}
