/*
 * Solves linear systems and factors matrices given in row-major arrays by transposing them into
 * column-major vectors, running a LAPACK routine on those copies and storing the results row-major
 * again. The routines overwrite their arguments, so the copies also keep the caller's inputs
 * intact. The rank-2 projection is built from the singular value driver and the plain row-major
 * product. No state is kept between calls.
 */
#include "ZLapackDrivers.h"

#include "ZLinalgDense.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

bool solveLeastSquares(const double *A, const double *B, double *X, int m, int n, int nrhs)
{
    // dgelsy leaves the n rows of X in the top of the right-hand side array, so b with its m rows
    // has room for them only when m >= n.
    if (m < n) {
        std::printf("Error: driver now only works when m >= n\n");
        return false;
    }
    std::vector<double> a(static_cast<size_t>(m) * n);
    std::vector<double> b(static_cast<size_t>(m) * nrhs);
    transposeCopy(m, n, A, a.data());
    transposeCopy(m, nrhs, B, b.data());
    std::vector<int> jpvt(static_cast<size_t>(n), 0);
    const double rcond = -1.0;
    int rank = 0;

    // The first call, with a work length of -1, only asks for the best work size, which comes back
    // in query. The second call does the solving.
    double query = 0.0;
    int info = zlinalg::dgelsy(m, n, nrhs, a.data(), m, b.data(), m, jpvt.data(), rcond, &rank,
                               &query, -1);
    if (info == 0) {
        const int lwork = std::max(1, static_cast<int>(query));
        std::vector<double> work(static_cast<size_t>(lwork));
        info = zlinalg::dgelsy(m, n, nrhs, a.data(), m, b.data(), m, jpvt.data(), rcond, &rank,
                               work.data(), lwork);
    }
    if (info != 0)
        std::printf("Error [%d] in call to dgelsy\n", info);

    // Takes the first n of the m rows of each column of b. With m = 3, n = 2 and nrhs = 2, X[3]
    // comes from b[1 + 1 * 3] = b[4].
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < nrhs; ++j)
            X[i * nrhs + j] = b[i + static_cast<size_t>(j) * m];
    return info == 0;
}

bool solveLinear(int n, const double *A, const double *b, double *x)
{
    std::vector<double> a(static_cast<size_t>(n) * n);
    transposeCopy(n, n, A, a.data());
    std::vector<double> rhs(b, b + n);
    std::vector<int> ipiv(static_cast<size_t>(n), 0);
    // The norm has to be taken before dgesv replaces a with its LU factors, because the condition
    // estimate below needs the norm of the original matrix.
    const double anorm = n > 0 ? zlinalg::dlange1(n, n, a.data(), n) : 0.0;
    const int info = zlinalg::dgesv(n, 1, a.data(), n, ipiv.data(), rhs.data(), n);
    if (info != 0)
        std::printf("Error [%d] in call to dgesv\n", info);
    std::copy(rhs.begin(), rhs.end(), x);
    if (info != 0)
        return false;
    // An exact zero pivot is an accident of rounding: two equal rows may factor to a pivot one
    // rounding unit away from zero on one BLAS kernel and to exactly zero on another. The
    // system is judged by its conditioning instead.
    if (n > 0) {
        double rcond = 0.0;
        // The negated comparison also rejects a NaN estimate. For n = 3 the limit is about
        // 6.7e-16.
        if (zlinalg::dgecon1(n, a.data(), n, anorm, &rcond) != 0 || !(rcond >= n * std::numeric_limits<double>::epsilon()))
            return false;
    }
    return true;
}

bool svdRowMajor(int m, int n, const double *A, double *U, double *S, double *VT)
{
    std::vector<double> a(static_cast<size_t>(m) * n);
    transposeCopy(m, n, A, a.data());
    std::vector<double> u(static_cast<size_t>(m) * m);
    std::vector<double> vt(static_cast<size_t>(n) * n);
    const int k = std::min(m, n);
    // The inner maximum is the least work size dgesvd accepts, and ten times that leaves room for
    // blocked steps: a 3 x 3 matrix gets 10 * max(12, 15) = 150.
    const int lwork = 10 * std::max(3 * k + std::max(m, n), 5 * k);
    std::vector<double> work(static_cast<size_t>(std::max(1, lwork)));
    const int info = zlinalg::dgesvd('a', 'a', m, n, a.data(), m, S, u.data(), m, vt.data(), n,
                                     work.data(), lwork);
    transposeCopy(m, m, u.data(), U);
    transposeCopy(n, n, vt.data(), VT);
    return info == 0;
}

bool closestRank2(const double *A, double *R, double *U, double *VT)
{
    double s[3] = {0.0, 0.0, 0.0};
    const bool ok = svdRowMajor(3, 3, A, U, s, VT);
    // The singular values come in decreasing order, so zeroing the third drops the smallest, which
    // changes A least.
    const double D[9] = {s[0], 0.0, 0.0, 0.0, s[1], 0.0, 0.0, 0.0, 0.0};
    double T[9];
    matrix_product(3, 3, 3, 3, U, D, T);
    matrix_product(3, 3, 3, 3, T, VT, R);
    return ok;
}

bool matrix_product(int Am, int An, int Bm, int Bn, const double *A, const double *B, double *R)
{
    if (An != Bm) {
        std::printf("[matrix_product] Error: the number of columns of A and the number of rows "
                    "of B must be equal\n");
        return false;
    }
    for (int i = 0; i < Am; ++i) {
        for (int j = 0; j < Bn; ++j) {
            double &r = R[i * Bn + j];
            // Each element is cleared and then summed in place, so an overlapping operand would be
            // altered while still being read.
            r = 0.0;
            for (int k = 0; k < An; ++k)
                r += A[i * An + k] * B[k * Bn + j];
        }
    }
    return true;
}

void transposeCopy(int rows, int cols, const double *src, double *dst)
{
    // For a 2 x 3 source, element (1, 0) moves from index 3 to index 1, and (0, 2) from index 2 to
    // index 4.
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            dst[i + j * rows] = src[i * cols + j];
}
