/*
 * Arithmetic and direct solution on one-based compressed-row arrays that each matrix owns. Results
 * that need a new pattern are computed into separate arrays and then put in place by install(), so
 * an operand may be the object that receives the result. The static functions work on bare arrays,
 * which lets ZSparseMapMatrix use the same product and solver code. Solver failures leave as
 * ZException.
 */
#include "ZSparseMatrix.h"

#include "ZDenseMatrix.h"
#include "ZException.h"
#include "platform/linalg/ZLinalgSparse.h"

#include <algorithm>

namespace {

// Describes the arrays as stored: `transposed` and `symmetric` are not part of the view, so
// callers must deal with them.
zlinalg::CsrView viewOf(const ZSparseMatrix &m)
{
    zlinalg::CsrView v;
    v.rows = m.rows;
    v.cols = m.cols;
    v.values = m.values;
    v.columns = m.columns;
    v.rowStarts = m.rowStarts;
    return v;
}

// Owner of one set of aligned CSR arrays until they are handed over.
struct CsrArrays
{
    int *rowStarts = nullptr;
    int *columns = nullptr;
    double *values = nullptr;

    CsrArrays() = default;
    CsrArrays(const CsrArrays &) = delete;
    CsrArrays &operator=(const CsrArrays &) = delete;
    // Frees whatever was allocated so far when an exception interrupts a computation.
    ~CsrArrays()
    {
        zlinalg::alignedFree(rowStarts);
        zlinalg::alignedFree(columns);
        zlinalg::alignedFree(values);
    }
    // Must follow every handover; otherwise the destructor would free arrays that now belong to
    // someone else.
    void release() { rowStarts = nullptr; columns = nullptr; values = nullptr; }
};

// C = A B with arrays of their exact final size.
void multiplyInto(const zlinalg::CsrView &a, const zlinalg::CsrView &b, CsrArrays &c)
{
    c.rowStarts = zlinalg::alignedArray<int>(std::size_t(a.rows) + 1);
    // The first pass fills the row starts and returns the entry count that sizes the other two
    // arrays; the second pass reads those starts.
    const int count = zlinalg::csrMultiplyPattern(a, b, c.rowStarts);
    c.columns = zlinalg::alignedArray<int>(std::size_t(count));
    c.values = zlinalg::alignedArray<double>(std::size_t(count));
    zlinalg::csrMultiplyValues(a, b, c.rowStarts, c.values, c.columns);
}

// The view points into t, so t has to outlive it. The result has a.cols rows and therefore needs
// a.cols + 1 starts.
void transposeInto(const zlinalg::CsrView &a, CsrArrays &t, zlinalg::CsrView &view)
{
    const int count = a.entryCount();
    t.rowStarts = zlinalg::alignedArray<int>(std::size_t(a.cols) + 1);
    t.columns = zlinalg::alignedArray<int>(std::size_t(count));
    t.values = zlinalg::alignedArray<double>(std::size_t(count));
    zlinalg::csrTranspose(a, t.values, t.columns, t.rowStarts);
    view.rows = a.cols;
    view.cols = a.rows;
    view.values = t.values;
    view.columns = t.columns;
    view.rowStarts = t.rowStarts;
}

// Locations of the solver's failures, one per phase.
constexpr int kSymbolicLine = 360;
constexpr int kNumericLine = 370;
constexpr int kSolveLine = 381;

} // namespace

ZSparseMatrix::~ZSparseMatrix()
{
    freeArrays();
}

void ZSparseMatrix::freeArrays()
{
    zlinalg::alignedFree(values);
    zlinalg::alignedFree(columns);
    zlinalg::alignedFree(rowStarts);
    values = nullptr;
    columns = nullptr;
    rowStarts = nullptr;
}

// Takes ownership of the three arrays. The old ones are freed first, so the new ones must not be
// the current arrays. The count comes from the last start: starts 1, 3, 3, 4 mean 3 entries. The
// flags are left to the caller.
void ZSparseMatrix::install(int newRows, int newCols, int *newRowStarts, int *newColumns,
                            double *newValues)
{
    freeArrays();
    rows = newRows;
    cols = newCols;
    rowStarts = newRowStarts;
    columns = newColumns;
    values = newValues;
    rowStartCount = newRows + 1;
    nonZeros = newRowStarts[newRows] - 1;
}

void ZSparseMatrix::multiplyCompressed(bool transposeA, const zlinalg::CsrView &a,
                                       const zlinalg::CsrView &b, int *&rowStarts,
                                       int *&columns, double *&values)
{
    zlinalg::CsrView left = a;
    // Declared outside the branch because `left` points into it until the product is finished.
    CsrArrays transposedA;
    if (transposeA)
        transposeInto(a, transposedA, left);
    CsrArrays product;
    multiplyInto(left, b, product);
    // From here the caller owns the arrays. If anything above throws, the output pointers have not
    // been touched.
    rowStarts = product.rowStarts;
    columns = product.columns;
    values = product.values;
    product.release();
}

void ZSparseMatrix::multiply(const ZSparseMatrix &A, const ZSparseMatrix &B)
{
    int *newRowStarts = nullptr, *newColumns = nullptr;
    double *newValues = nullptr;
    multiplyCompressed(A.transposed, viewOf(A), viewOf(B), newRowStarts, newColumns, newValues);
    // A or B may be this object: take the dimensions before installing the product.
    const int resultRows = A.transposed ? A.cols : A.rows;
    const int resultCols = B.cols;
    // The flags may be reset only now: A can be this object, and A.transposed was needed for both
    // the product and its size.
    transposed = false;
    symmetric = 0;
    install(resultRows, resultCols, newRowStarts, newColumns, newValues);
}

void ZSparseMatrix::multiplyVector(const ZDenseMatrix &x, ZDenseMatrix &y, double alpha,
                                   double beta) const
{
    const int resultRows = transposed ? cols : rows;
    // A y of another row count is resized, so beta y is meaningful only if y came in with the
    // right one.
    if (!y.data || y.rows != resultRows)
        y.resize(resultRows, 1);
    zlinalg::csrMultiplyVector(transposed, viewOf(*this), alpha, x.data, beta, y.data);
}

// Computes transpose(A) A from A as stored, without consulting A.transposed. The product is a
// general one holding both triangles, hence symmetric = 0.
void ZSparseMatrix::gram(const ZSparseMatrix &A)
{
    int *newRowStarts = nullptr, *newColumns = nullptr;
    double *newValues = nullptr;
    multiplyCompressed(true, viewOf(A), viewOf(A), newRowStarts, newColumns, newValues);
    const int n = A.cols;
    transposed = false;
    symmetric = 0;
    install(n, n, newRowStarts, newColumns, newValues);
}

void ZSparseMatrix::addDiagonal(double lambda)
{
    const int diagonalLength = std::min(rows, cols);
    // Once every diagonal position is stored (the normal case from the second damping on),
    // the sum changes values only.
    bool complete = true;
    for (int i = 0; i < diagonalLength && complete; ++i) {
        const int *begin = columns + (rowStarts[i] - 1);
        const int *end = columns + (rowStarts[i + 1] - 1);
        // Column i is stored as i + 1, and the binary search needs ascending columns within the
        // row.
        const int *it = std::lower_bound(begin, end, i + 1);
        complete = it != end && *it == i + 1;
    }
    // The values change only after the whole diagonal has been checked; otherwise a gap found
    // halfway would send rows that already have lambda through the sum below and add it twice.
    if (complete) {
        for (int i = 0; i < diagonalLength; ++i) {
            const int *begin = columns + (rowStarts[i] - 1);
            const int *end = columns + (rowStarts[i + 1] - 1);
            // The offset from `columns` is also the index of the matching value.
            values[std::lower_bound(begin, end, i + 1) - columns] += lambda;
        }
        return;
    }

    // D = lambda on the diagonal, then this + D with arrays of the exact new size.
    CsrArrays d;
    d.values = zlinalg::alignedArray<double>(std::size_t(diagonalLength));
    d.columns = zlinalg::alignedArray<int>(std::size_t(diagonalLength));
    d.rowStarts = zlinalg::alignedArray<int>(std::size_t(rows) + 1);
    for (int i = 0; i < diagonalLength; ++i) {
        d.values[i] = lambda;
        d.columns[i] = i + 1;
    }
    // Rows past the diagonal are empty and repeat the last start: 4 rows and 3 columns give 1, 2,
    // 3, 4, 4.
    for (int i = 0; i <= rows; ++i)
        d.rowStarts[i] = std::min(i, diagonalLength) + 1;
    zlinalg::CsrView dv;
    dv.rows = rows;
    dv.cols = cols;
    dv.values = d.values;
    dv.columns = d.columns;
    dv.rowStarts = d.rowStarts;

    const zlinalg::CsrView self = viewOf(*this);
    CsrArrays sum;
    sum.rowStarts = zlinalg::alignedArray<int>(std::size_t(rows) + 1);
    const int count = zlinalg::csrAddPattern(self, dv, sum.rowStarts);
    sum.columns = zlinalg::alignedArray<int>(std::size_t(count));
    sum.values = zlinalg::alignedArray<double>(std::size_t(count));
    zlinalg::csrAddValues(self, 1.0, dv, sum.rowStarts, sum.values, sum.columns);
    // The view `self` dies here, as install() frees the arrays it points to. `symmetric` and
    // `transposed` keep their values, since the sum has the same layout.
    install(rows, cols, sum.rowStarts, sum.columns, sum.values);
    sum.release();
}

void ZSparseMatrix::solve(const double *b, double *x) const
{
    // Solves with the matrix as stored; `transposed` is not consulted.
    solveCompressed(symmetric != 0, rows, values, rowStarts, columns, b, x);
}

void ZSparseMatrix::solveCompressed(bool symmetric, int n, const double *values,
                                    const int *rowStarts, const int *columns, const double *b,
                                    double *x)
{
    zlinalg::SparseDirectSolver solver(symmetric ? zlinalg::SparseMatrixKind::SymmetricUpper
                                                 : zlinalg::SparseMatrixKind::General);
    // Always throws, so a failed phase keeps the later ones from running. The solver is released
    // first, and its code replaces %1 in the text.
    auto fail = [&solver](const char *text, int code, int line) {
        solver.release();
        throw ZException(QString::fromLatin1(text).arg(code),
                         ZException::sourceLocation("ZSparse_Core", line));
    };
    // The phases build on one another and must run in this order: analysis of the pattern,
    // numerical factorisation, then the solution for b.
    int code = solver.analyse(n, values, rowStarts, columns);
    if (code != zlinalg::SparseSolverOk)
        fail("PARDISO error during symbolic factorization: %1", code, kSymbolicLine);
    code = solver.factorise();
    if (code != zlinalg::SparseSolverOk)
        fail("PARDISO error during numerical factorization: %1", code, kNumericLine);
    code = solver.solve(b, x, 2);
    if (code != zlinalg::SparseSolverOk)
        fail("PARDISO error during solution: %1", code, kSolveLine);
    solver.release();
}
