#pragma once
// Assembly form of the optimiser's sparse matrices: one ordered map per row, so that entries
// can be set one by one in any order, and a one-based compressed-row mirror of the maps (the
// layout of ZSparseMatrix) that the arithmetic and the solver read.

#include <QMap>
#include <QString>

#include <cstdint>

class ZDenseMatrix;
class ZSparseMatrix;

// The mirror reflects the maps as of the last buildCsr() (or fromDense(), multiply(),
// keepUpperTriangle()); every operation that reads it (multiply for both operands,
// multiplyVector, solveUpperTriangular, solve) needs it to be current. Row maps are
// implicitly shared: copies of the matrix share rows until one of them writes a row.
class ZSparseMapMatrix
{
public:
    using RowMap = QMap<int, double>;
    using Accessor = double &(ZSparseMapMatrix::*)(int, int);

    // rows > 0: fixed size with `rows` empty rows, written through coeffRef(). rows = 0: an
    // empty growable matrix (0 x 0, room for 8 rows), written through coeffRefGrowing().
    explicit ZSparseMapMatrix(int rows = 0, int cols = 0);
    ZSparseMapMatrix(const ZSparseMapMatrix &other);
    ZSparseMapMatrix &operator=(const ZSparseMapMatrix &other);
    ~ZSparseMapMatrix();

    // Rows of the matrix it stands for: cols when transposed.
    int rowCount() const { return transposed ? cols : rows; }

    // The element (i, j) through the matrix's accessor, inserted as 0.0 when absent.
    double &operator()(int i, int j) { return (this->*accessor)(i, j); }

    // Reference to the value at (i, j) of a fixed-size matrix (at (j, i) when upperOnly is set
    // and j < i), inserted as 0.0 when absent. No bounds check: 0 <= i < rows.
    double &coeffRef(int i, int j);
    // As coeffRef() for a growable matrix; a row i at or past `rows` first grows the matrix to
    // i + 1 rows, doubling rowCapacity as needed. cols is never changed.
    double &coeffRefGrowing(int i, int j);

    // Rebuilds the compressed mirror from the maps, reusing the arrays when the row count and
    // the entry count are unchanged.
    void buildCsr();
    // Multiplies every stored value of row i (of the maps) by factor; rows outside the matrix
    // are left alone.
    void scaleRow(int i, double factor);
    // Releases maps and arrays and resets every field; the matrix is then empty and grows as
    // a growable one when written.
    void clear();

    // Replaces the contents by the non-zero elements of `dense` (NaN counts as non-zero) and
    // builds the mirror.
    void fromDense(const ZDenseMatrix &dense);
    // dense = op(this), zeros where nothing is stored (read from the maps).
    void toDense(ZDenseMatrix &dense) const;
    // y = alpha op(this) x + beta y on the mirror, as ZSparseMatrix::multiplyVector.
    void multiplyVector(const ZDenseMatrix &x, ZDenseMatrix &y, double alpha,
                        double beta) const;
    // this = op(A) B from the mirrors of A and B (B.transposed is not consulted); maps and
    // mirror are both filled. A or B may be this object.
    void multiply(const ZSparseMapMatrix &A, const ZSparseMapMatrix &B);
    // Drops every entry below the diagonal, sets upperOnly and rebuilds the mirror.
    void keepUpperTriangle();
    // Solves U y = x (transpose(U) y = x when transposed) with the upper triangle U, first
    // keeping only the upper triangle when upperOnly is not set.
    void solveUpperTriangular(ZDenseMatrix &y, const ZDenseMatrix &x);
    // Solves this x = b with the direct solver on the mirror (the upper triangle when
    // `symmetric`), writing the solution into b instead when `solutionInB`. Raises ZException
    // with the messages of ZSparseMatrix::solve when a phase fails.
    void solve(double *b, double *x, bool symmetric, bool solutionInB) const;
    // -1.0 when op(this) and op(other) differ in size, else the number of positions whose
    // elements differ by more than float(0.001); missing entries read 0.0.
    double countDifferences(const ZSparseMapMatrix &other) const;
    // One line per row, each element "%1 " in scientific notation of width 10 with two
    // decimals (0 where nothing is stored). A diagnostic aid.
    QString toText() const;

    bool transposed = false;
    std::int32_t upperOnly = 0;
    std::int64_t nonZeros = 0;
    std::int32_t rowStartCount = 0;
    std::int32_t *rowStarts = nullptr;
    std::int32_t *columns = nullptr;
    double *values = nullptr;
    std::int32_t rows = 0;
    std::int32_t cols = 0;
    std::int32_t rowCapacity = 0;
    RowMap *rowMaps = nullptr;
    Accessor accessor = &ZSparseMapMatrix::coeffRefGrowing;

private:
    friend class ZSparseMatrix;

    void setUp(int rowCount, int colCount);
    std::int64_t entryCount() const;
    void fillCompressed(std::int32_t *starts, std::int32_t *cols, double *vals) const;
    void freeArrays();
    // The stored element (i, j) as the accessor reads it, without inserting anything.
    double storedValue(int i, int j) const;
    double opValue(int i, int j) const;

    // Length of the rowStarts allocation (rowStartCount stays 0 after multiply()).
    std::int32_t m_rowStartsLength = 0;
};
