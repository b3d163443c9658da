#ifndef ZLINALGSPARSE_H
#define ZLINALGSPARSE_H

// Sparse linear algebra behind our own names: kernels on one-based compressed-row (CSR)
// matrices and a direct solver for square sparse systems.
//
// Layout of every matrix here: rowStarts holds rows + 1 one-based positions (rowStarts[0] is
// 1); the entries of row i are positions rowStarts[i] .. rowStarts[i+1] - 1 (one-based) of
// `values` and `columns`, and `columns` holds one-based column indices. The kernels expect the
// columns of each row in strictly increasing order and produce them in that order.
//
// The direct solver is backed by SuiteSparse (CHOLMOD for symmetric matrices, UMFPACK for
// general ones and as the pivoting fall-back of the symmetric case); nothing here exposes
// their headers.
#include "ZLinalgDense.h"

#include <cstddef>
#include <cstdint>
#include <new>

namespace zlinalg {

// An uninitialised array of `count` elements from alignedAlloc (release with alignedFree);
// throws std::bad_alloc when the memory cannot be had.
template <class T>
T *alignedArray(std::size_t count)
{
    if (count > SIZE_MAX / sizeof(T))
        throw std::bad_alloc();
    void *block = alignedAlloc(count * sizeof(T));
    if (!block)
        throw std::bad_alloc();
    return static_cast<T *>(block);
}

// Read-only view of a one-based CSR matrix.
struct CsrView
{
    int rows = 0;
    int cols = 0;
    const double *values = nullptr;
    const int *columns = nullptr;
    const int *rowStarts = nullptr;

    int entryCount() const { return rowStarts ? rowStarts[rows] - 1 : 0; }
};

// ---- Kernels ---------------------------------------------------------------------------

// Transpose of `a` (a.cols x a.rows): rowStarts gets a.cols + 1 entries, values and columns
// a.entryCount() entries each.
void csrTranspose(const CsrView &a, double *values, int *columns, int *rowStarts);

// Product C = A B (a.cols == b.rows) in two passes. The first fills cRowStarts (a.rows + 1
// entries) and returns the entry count of C; the second fills values and columns, sized by
// the first pass, each row in increasing column order.
int csrMultiplyPattern(const CsrView &a, const CsrView &b, int *cRowStarts);
void csrMultiplyValues(const CsrView &a, const CsrView &b, const int *cRowStarts,
                       double *cValues, int *cColumns);

// Sum C = A + beta B of two matrices of equal dimensions, in two passes as the product.
int csrAddPattern(const CsrView &a, const CsrView &b, int *cRowStarts);
void csrAddValues(const CsrView &a, double beta, const CsrView &b, const int *cRowStarts,
                  double *cValues, int *cColumns);

// The n x n diagonal matrix with the given diagonal: n values, n columns, n + 1 row starts.
void csrFromDiagonal(int n, const double *diagonal, double *values, int *columns,
                     int *rowStarts);

// y = alpha op(A) x + beta y with op(A) = A, or transpose(A) when `transpose` is set. x has
// op(A).cols elements and y op(A).rows. With beta 0 the old contents of y are not read.
void csrMultiplyVector(bool transpose, const CsrView &a, double alpha, const double *x,
                       double beta, double *y);

// Solves T y = x (or transpose(T) y = x when `transpose` is set) for the triangle T of the
// square matrix `a` (the upper one when `upper`, else the lower one); entries outside the
// triangle are ignored. With `unitDiagonal` the diagonal is taken as 1 and not read; else a
// missing diagonal entry reads 0 (and gives infinities). x and y have a.rows elements and
// must not overlap.
void csrSolveTriangular(bool upper, bool transpose, bool unitDiagonal, const CsrView &a,
                        const double *x, double *y);

// ---- Direct solver ---------------------------------------------------------------------

// Error codes of the direct solver's phases; 0 is success.
enum SparseSolverError : int {
    SparseSolverOk = 0,
    SparseSolverInputInconsistent = -1,
    SparseSolverOutOfMemory = -2,
    SparseSolverReorderingProblem = -3,
    SparseSolverNumericalProblem = -4, // zero pivot, singular matrix, failed refinement
    SparseSolverInternalError = -5,
    SparseSolverIntegerOverflow = -8,
};

enum class SparseMatrixKind {
    // Real symmetric, possibly indefinite; the arrays hold its upper triangle (diagonal
    // included) and whatever else they hold is ignored.
    SymmetricUpper,
    // Real general (nonsymmetric).
    General,
};

// A direct solver for one square sparse system, in three phases run in order: analyse
// (ordering and symbolic factorisation), factorise (numerical factorisation) and solve (with
// iterative refinement). Each returns a SparseSolverError; after a failure the later phases
// return the same code without doing anything. The arrays handed to analyse must stay
// valid and unchanged until release() or destruction.
//
// Symmetric matrices are factorised by a Cholesky-type method without pivoting; where it
// breaks down or its factor is too ill-conditioned to trust, the full matrix is factorised
// again by LU with pivoting, and only its failure is reported.
//
// One rule judges both factorisations: a factor whose reciprocal condition estimate is below
// n x machine epsilon makes factorise fail with SparseSolverNumericalProblem (a singular or
// numerically singular matrix), and a solve whose backward error after refinement stays large
// fails with the same code.
class SparseDirectSolver
{
public:
    explicit SparseDirectSolver(SparseMatrixKind kind);
    ~SparseDirectSolver();
    SparseDirectSolver(const SparseDirectSolver &) = delete;
    SparseDirectSolver &operator=(const SparseDirectSolver &) = delete;

    int analyse(int n, const double *values, const int *rowStarts, const int *columns);
    int factorise();
    // Writes the solution of A x = b into x (n elements; x may equal b). At most
    // `refinementSteps` steps of iterative refinement are taken, each kept only when it
    // lowers the residual.
    int solve(const double *b, double *x, int refinementSteps = 2);
    // Frees every internal allocation; the solver can then analyse a new matrix.
    void release();

    // True when the last factorisation of a symmetric matrix had to use the pivoting LU.
    bool usedPivotingFallback() const;

private:
    struct Impl;
    Impl *d;
};

} // namespace zlinalg

#endif // ZLINALGSPARSE_H
