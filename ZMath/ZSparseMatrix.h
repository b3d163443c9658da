#pragma once
// One-based compressed-row sparse matrix of the bundle adjustment: normal matrices, damping
// and the direct solve of the damped normal equations.

#include <cstdint>

class ZDenseMatrix;
class ZSparseMapMatrix;
namespace zlinalg {
struct CsrView;
}

// Rows are stored one after another, each in increasing column order, with one-based row
// starts and column indices: the entries of row i (0-based) are positions rowStarts[i] ..
// rowStarts[i+1] - 1 (one-based) of `values` and `columns`, and rowStarts[0] is 1. The three
// arrays are 128-byte aligned and owned by the object.
class ZSparseMatrix
{
public:
    ZSparseMatrix() = default;
    ~ZSparseMatrix();
    ZSparseMatrix(const ZSparseMatrix &) = delete;
    ZSparseMatrix &operator=(const ZSparseMatrix &) = delete;

    // this = op(A) B, where op(A) is transpose(A) when A.transposed is set. The result is
    // neither symmetric nor transposed; B.transposed is not consulted and B.rows must equal
    // op(A)'s column count. A or B may be this object.
    void multiply(const ZSparseMatrix &A, const ZSparseMatrix &B);
    // y = alpha op(this) x + beta y for columns x and y; y is first resized to op(this)'s row
    // count and one column (zero-filled) when it has no storage or another row count.
    void multiplyVector(const ZDenseMatrix &x, ZDenseMatrix &y, double alpha,
                        double beta) const;
    // this = transpose(A) A of the stored A (A.transposed is not consulted).
    void gram(const ZSparseMatrix &A);
    // this = this + lambda I. Every diagonal position is stored afterwards, even where lambda
    // or the sum is 0; flags and dimensions do not change.
    void addDiagonal(double lambda);
    // Solves this x = b (b and x hold `rows` doubles) with the direct solver: real symmetric
    // indefinite from the upper triangle when `symmetric` is set, real nonsymmetric otherwise.
    // Raises ZException when a phase of the solver fails.
    void solve(const double *b, double *x) const;

    // Converts the assembly form into this form (see ZSparseMapMatrix).
    static void fromMapMatrix(const ZSparseMapMatrix &source, ZSparseMatrix &target);

    // op(a) b of one-based compressed-row matrices, op(a) = transpose(a) when `transposeA`,
    // into 128-byte aligned arrays of the exact final size (op(a)'s row count + 1 row starts),
    // which the caller then owns. Shared with the assembly form.
    static void multiplyCompressed(bool transposeA, const zlinalg::CsrView &a,
                                   const zlinalg::CsrView &b, int *&rowStarts, int *&columns,
                                   double *&values);

    // Runs the direct solver on one-based compressed-row arrays of an n x n matrix, as solve()
    // does; x may equal b. Shared with the assembly form.
    static void solveCompressed(bool symmetric, int n, const double *values,
                                const int *rowStarts, const int *columns, const double *b,
                                double *x);

    bool transposed = false;
    std::int32_t symmetric = 0;
    std::int32_t rows = 0;
    std::int32_t cols = 0;
    std::int32_t nonZeros = 0;
    std::int32_t rowStartCount = 0;
    double *values = nullptr;
    std::int32_t *columns = nullptr;
    std::int32_t *rowStarts = nullptr;

private:
    void freeArrays();
    void install(int newRows, int newCols, int *newRowStarts, int *newColumns,
                 double *newValues);
};
