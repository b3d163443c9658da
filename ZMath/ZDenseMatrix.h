#ifndef ZDENSEMATRIX_H
#define ZDENSEMATRIX_H

#include <QString>

#include <random>

class ZMatrix3;

// Dense matrix of doubles for the optimiser, stored column by column like ZMatrix: element
// (r, c) is data[r + c * rows], so data moves between the two by copying rows * cols doubles.
// Arithmetic goes through the BLAS/LAPACK layer (zlinalg). Every allocation is zero-filled; the
// empty matrix is 0 x 0 with null data; copies are deep.
//
// Shapes and indices are not checked: the element-wise operations, dot and axpy treat both
// operands as flat arrays of rows * cols doubles and need equal element counts.
class ZDenseMatrix
{
public:
    double *data;
    int rows;
    int cols;

    ZDenseMatrix();
    ZDenseMatrix(int rows, int cols);
    ZDenseMatrix(const ZDenseMatrix &other);
    // 3 x 3 with the nine values in the same (column-by-column) order.
    explicit ZDenseMatrix(const ZMatrix3 &m);
    ~ZDenseMatrix();

    // Frees the storage; copies the source's size and values when both its dimensions are
    // non-zero, else stays 0 x 0 with no storage. Self-assignment changes nothing.
    ZDenseMatrix &operator=(const ZDenseMatrix &other);
    ZDenseMatrix &operator=(const ZMatrix3 &m);

    // Discards the contents: rows x cols zero-filled doubles.
    void resize(int rows, int cols);

    double &at(int r, int c) { return data[r + c * rows]; }
    double at(int r, int c) const { return data[r + c * rows]; }

    void setZero();
    // Zero, then 1.0 at (i, i) for i below min(rows, cols).
    void setIdentity();
    // Relabels the dimensions; the element count must stay rows * cols.
    void reshape(int rows, int cols);
    void reshapeToColumn();
    // Element (i, j) = (next value of the generator, in [0, 2^31)) % 19 - 9, drawn row by row.
    void fillRandom(std::mt19937 &generator);
    bool isFinite() const;

    // Element-wise, of a's size.
    friend ZDenseMatrix operator+(const ZDenseMatrix &a, const ZDenseMatrix &b);
    friend ZDenseMatrix operator-(const ZDenseMatrix &a, const ZDenseMatrix &b);
    static ZDenseMatrix cwiseProduct(const ZDenseMatrix &a, const ZDenseMatrix &b);
    // Matrix product, a.rows x b.cols.
    friend ZDenseMatrix operator*(const ZDenseMatrix &a, const ZDenseMatrix &b);
    friend ZDenseMatrix operator*(const ZDenseMatrix &a, double s);
    // Scales by the reciprocal 1 / s.
    friend ZDenseMatrix operator/(const ZDenseMatrix &a, double s);
    friend ZDenseMatrix operator-(const ZDenseMatrix &a);
    ZDenseMatrix &operator*=(double s);
    ZDenseMatrix &operator/=(double s);

    // this = alpha * a * b + beta * this; this must already be a.rows x b.cols (never resized).
    void gemm(const ZDenseMatrix &a, const ZDenseMatrix &b, double alpha, double beta);
    // this = alpha * a * x + beta * this; this is first resized to a.rows x 1 (zero-filled) when
    // it has no storage or another row count.
    void gemv(const ZDenseMatrix &a, const ZDenseMatrix &x, double alpha, double beta);
    // this = this + alpha * x.
    void axpy(const ZDenseMatrix &x, double alpha);
    double dot(const ZDenseMatrix &other) const;
    double absSum() const;
    double sum() const;

    // 1 x cols: the column sums.
    static ZDenseMatrix columnSums(const ZDenseMatrix &a);
    // rows x 1: the row sums.
    static ZDenseMatrix rowSums(const ZDenseMatrix &a);
    static ZDenseMatrix transposed(const ZDenseMatrix &a);
    void transposeInPlace();
    static ZDenseMatrix copyRow(const ZDenseMatrix &source, int r);
    static ZDenseMatrix copyColumn(const ZDenseMatrix &source, int c);
    // (rows + 1) x cols with a last row of 1.0.
    static ZDenseMatrix toHomogeneous(const ZDenseMatrix &a);
    // (rows - 1) x cols: each column's leading elements divided by its last element.
    static ZDenseMatrix fromHomogeneous(const ZDenseMatrix &a);
    // Each column (a, b, c) of a 3-row matrix divided by sqrt(a^2 + b^2), the root rounded to
    // single precision first.
    static ZDenseMatrix normalizeLines(const ZDenseMatrix &a);

    // Full decomposition this = U * S * VT: U rows x rows, S rows x cols with the singular
    // values in decreasing order down its diagonal, VT cols x cols (row i of VT belongs to
    // singular value i, so the last row to the smallest). A failed decomposition leaves what
    // LAPACK wrote.
    void svd(ZDenseMatrix &U, ZDenseMatrix &S, ZDenseMatrix &VT) const;

    // -1.0 when the sizes differ, else the number of elements whose absolute difference is
    // strictly greater than float(0.001).
    double countDifferences(const ZDenseMatrix &other) const;

    // One line per row, each element "%1 " in scientific notation of width 10 with two
    // decimals. A diagnostic aid.
    QString toText() const;

private:
    void release();
};

#endif // ZDENSEMATRIX_H
