#ifndef ZLINALGDENSE_H
#define ZLINALGDENSE_H

#include <cstddef>

// Dense linear algebra behind our own names: aligned allocation, the BLAS routines the
// numerical code uses, the LAPACK solvers and element-wise vector arithmetic.
//
// Matrices are column-major; leading dimensions, increments and job characters follow the
// BLAS/LAPACK conventions (job and transpose characters are case-insensitive). The back-end is
// OpenBLAS + LAPACKE; nothing here exposes their headers, so another back-end can replace them.
namespace zlinalg {

// Alignment of every block returned by alignedAlloc, in bytes.
constexpr std::size_t kAlignment = 128;

// Returns a block of at least `bytes` bytes aligned to `alignment` (a power of two, at least
// sizeof(void*)); a request of 0 bytes still returns a distinct, freeable block. Returns null
// when the memory cannot be had or the alignment is not valid.
void *alignedAlloc(std::size_t bytes, std::size_t alignment = kAlignment);
// Releases a block from alignedAlloc; null is ignored.
void alignedFree(void *block);

// ---- BLAS ----------------------------------------------------------------------------------

// C = alpha * op(A) * op(B) + beta * C, op(X) = X for 'N', X^T for 'T'; C is m x n, op(A) m x k.
void dgemm(char transA, char transB, int m, int n, int k, double alpha, const double *A, int lda,
           const double *B, int ldb, double beta, double *C, int ldc);
// y = alpha * op(A) * x + beta * y, A is m x n.
void dgemv(char trans, int m, int n, double alpha, const double *A, int lda, const double *x,
           int incx, double beta, double *y, int incy);
// x = alpha * x over n elements.
void dscal(int n, double alpha, double *x, int incx);
// y = y + alpha * x over n elements.
void daxpy(int n, double alpha, const double *x, int incx, double *y, int incy);
double ddot(int n, const double *x, int incx, const double *y, int incy);
// Sum of absolute values.
double dasum(int n, const double *x, int incx);

// ---- LAPACK (the INFO word is the result; 0 means success) ---------------------------------

// Minimum-norm least squares by complete orthogonal factorisation. lwork = -1 is the workspace
// query: the optimal size is written to work[0].
int dgelsy(int m, int n, int nrhs, double *A, int lda, double *B, int ldb, int *jpvt,
           double rcond, int *rank, double *work, int lwork);
// Square linear system by LU with partial pivoting; B is overwritten with the solution.
int dgesv(int n, int nrhs, double *A, int lda, int *ipiv, double *B, int ldb);
// One-norm of the m x n matrix A (largest column sum of absolute values).
double dlange1(int m, int n, const double *A, int lda);
// Reciprocal condition number in the one-norm of the matrix whose LU factors (dgetrf, dgesv)
// are in A; anorm is the one-norm of the matrix before factorisation.
int dgecon1(int n, const double *A, int lda, double anorm, double *rcond);
// Singular value decomposition A = U * diag(S) * VT, S in decreasing order.
int dgesvd(char jobu, char jobvt, int m, int n, double *A, int lda, double *S, double *U,
           int ldu, double *VT, int ldvt, double *work, int lwork);

// ---- Element-wise vector arithmetic (r may be a or b) --------------------------------------

void vAdd(int n, const double *a, const double *b, double *r);
void vSub(int n, const double *a, const double *b, double *r);
void vMul(int n, const double *a, const double *b, double *r);

} // namespace zlinalg

#endif // ZLINALGDENSE_H
