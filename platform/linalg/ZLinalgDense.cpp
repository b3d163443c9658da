/*
 * Forwards dense matrix and vector calls to CBLAS and LAPACKE with the layout fixed to
 * column-major, and adds aligned allocation and three plain element-wise loops. No state is kept
 * between calls. The LAPACK wrappers use the LAPACKE variants ending in _work, which leave
 * workspace to the caller and do not scan the input for NaN; dgecon1 allocates its own workspace.
 */
#include "ZLinalgDense.h"

#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace zlinalg {

namespace {

// The data is real, so a conjugate transpose equals a plain one and 'C' maps to the same flag as
// 'T'. Any other character counts as no transpose.
CBLAS_TRANSPOSE transposeFlag(char t)
{
    return (t == 'T' || t == 't' || t == 'C' || t == 'c') ? CblasTrans : CblasNoTrans;
}

} // namespace

void *alignedAlloc(std::size_t bytes, std::size_t alignment)
{
    // A power of two shares no bit with its predecessor: 128 & 127 is 0, but 96 & 95 is 64 and is
    // refused.
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0)
        return nullptr;
    void *block = nullptr;
    // For a size of 0 posix_memalign may hand back null, so one alignment unit is requested
    // instead.
    if (posix_memalign(&block, alignment, bytes == 0 ? alignment : bytes) != 0)
        return nullptr;
    return block;
}

void alignedFree(void *block)
{
    std::free(block);
}

void dgemm(char transA, char transB, int m, int n, int k, double alpha, const double *A, int lda,
           const double *B, int ldb, double beta, double *C, int ldc)
{
    cblas_dgemm(CblasColMajor, transposeFlag(transA), transposeFlag(transB), m, n, k, alpha, A,
                lda, B, ldb, beta, C, ldc);
}

void dgemv(char trans, int m, int n, double alpha, const double *A, int lda, const double *x,
           int incx, double beta, double *y, int incy)
{
    cblas_dgemv(CblasColMajor, transposeFlag(trans), m, n, alpha, A, lda, x, incx, beta, y, incy);
}

void dscal(int n, double alpha, double *x, int incx)
{
    cblas_dscal(n, alpha, x, incx);
}

void daxpy(int n, double alpha, const double *x, int incx, double *y, int incy)
{
    cblas_daxpy(n, alpha, x, incx, y, incy);
}

double ddot(int n, const double *x, int incx, const double *y, int incy)
{
    return cblas_ddot(n, x, incx, y, incy);
}

double dasum(int n, const double *x, int incx)
{
    return cblas_dasum(n, x, incx);
}

int dgelsy(int m, int n, int nrhs, double *A, int lda, double *B, int ldb, int *jpvt,
           double rcond, int *rank, double *work, int lwork)
{
    // A local receives the rank, so the caller may pass a null rank.
    lapack_int r = 0;
    const lapack_int info = LAPACKE_dgelsy_work(LAPACK_COL_MAJOR, m, n, nrhs, A, lda, B, ldb,
                                                jpvt, rcond, &r, work, lwork);
    if (rank)
        *rank = r;
    return info;
}

// A is overwritten with its LU factors. A caller who wants the condition number must take dlange1
// before this call and dgecon1 after it.
int dgesv(int n, int nrhs, double *A, int lda, int *ipiv, double *B, int ldb)
{
    return LAPACKE_dgesv_work(LAPACK_COL_MAJOR, n, nrhs, A, lda, ipiv, B, ldb);
}

double dlange1(int m, int n, const double *A, int lda)
{
    // The null workspace is allowed because LAPACK needs one only for the infinity norm.
    return LAPACKE_dlange_work(LAPACK_COL_MAJOR, '1', m, n, A, lda, nullptr);
}

int dgecon1(int n, const double *A, int lda, double anorm, double *rcond)
{
    // LAPACK asks for 4n doubles and n integers here, 12 and 3 for n = 3; the lower bound of 1
    // keeps the arrays non-empty for n = 0.
    std::vector<double> work(static_cast<std::size_t>(4) * std::max(n, 1));
    std::vector<lapack_int> iwork(static_cast<std::size_t>(std::max(n, 1)));
    return LAPACKE_dgecon_work(LAPACK_COL_MAJOR, '1', n, A, lda, anorm, rcond, work.data(), iwork.data());
}

int dgesvd(char jobu, char jobvt, int m, int n, double *A, int lda, double *S, double *U,
           int ldu, double *VT, int ldvt, double *work, int lwork)
{
    return LAPACKE_dgesvd_work(LAPACK_COL_MAJOR, jobu, jobvt, m, n, A, lda, S, U, ldu, VT, ldvt,
                               work, lwork);
}

void vAdd(int n, const double *a, const double *b, double *r)
{
    for (int i = 0; i < n; ++i)
        r[i] = a[i] + b[i];
}

void vSub(int n, const double *a, const double *b, double *r)
{
    for (int i = 0; i < n; ++i)
        r[i] = a[i] - b[i];
}

void vMul(int n, const double *a, const double *b, double *r)
{
    for (int i = 0; i < n; ++i)
        r[i] = a[i] * b[i];
}

} // namespace zlinalg
