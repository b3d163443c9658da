/*
 * Keeps each matrix twice, as ordered row maps that take the writes and as flat compressed arrays
 * that the numeric routines read. Writes through the accessor change the maps alone, and
 * buildCsr() then flattens them; multiply() goes the other way, computing the arrays first and
 * filling the maps from them. Dense conversion, comparison and text output read the maps, so they
 * do not depend on the arrays being current. The conversion into ZSparseMatrix also starts from
 * the maps and shares the flattening code with buildCsr().
 */
#include "ZSparseMapMatrix.h"

#include "ZDenseMatrix.h"
#include "ZSparseMatrix.h"
#include "platform/linalg/ZLinalgSparse.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

constexpr int kInitialRowCapacity = 8;

// float(0.001): differences up to it are not counted.
constexpr double kDifferenceThreshold = double(0.001f);

// The view only borrows the arrays, which must stay allocated while it is in use. Sizes are passed
// separately so that a caller can present just a leading block of the matrix.
zlinalg::CsrView mirrorView(int rows, int cols, const int *rowStarts, const int *columns,
                            const double *values)
{
    zlinalg::CsrView v;
    v.rows = rows;
    v.cols = cols;
    v.values = values;
    v.columns = columns;
    v.rowStarts = rowStarts;
    return v;
}

// The last row start is the entry count plus 1 and must still fit an int: 2147483646 entries end
// at 2147483647.
int checkedEntryCount(std::int64_t count)
{
    if (count > INT_MAX - 1)
        throw std::length_error("sparse matrix with more than 2^31 - 2 entries");
    return int(count);
}

template <class T>
T *copyArray(const T *source, std::size_t count)
{
    // A mirror that was never built stays null in the copy.
    if (!source)
        return nullptr;
    T *copy = zlinalg::alignedArray<T>(count);
    if (count)
        std::memcpy(copy, source, count * sizeof(T));
    return copy;
}

} // namespace

// ---- Construction and storage ----------------------------------------------------------

ZSparseMapMatrix::ZSparseMapMatrix(int rowCount, int colCount)
{
    setUp(rowCount, colCount);
}

ZSparseMapMatrix::ZSparseMapMatrix(const ZSparseMapMatrix &other)
    : transposed(other.transposed),
      upperOnly(other.upperOnly),
      nonZeros(other.nonZeros),
      rowStartCount(other.rowStartCount),
      rows(other.rows),
      cols(other.cols),
      rowCapacity(other.rowCapacity),
      accessor(other.accessor),
      m_rowStartsLength(other.m_rowStartsLength)
{
    // A growable matrix owns rowCapacity maps, a fixed one has rowCapacity 0 and owns `rows` maps.
    // The spare maps must be copied too, since coeffRefGrowing() takes rowCapacity as the real
    // length of the array.
    const int mapCount = rowCapacity > 0 ? rowCapacity : rows;
    if (other.rowMaps && mapCount > 0) {
        rowMaps = new RowMap[std::size_t(mapCount)];
        for (int i = 0; i < mapCount; ++i)
            rowMaps[i] = other.rowMaps[i];     // shared until written
    }
    // rowStartCount would be the wrong length here, as it is 0 after multiply() although the array
    // exists.
    rowStarts = copyArray(other.rowStarts, std::size_t(m_rowStartsLength));
    columns = copyArray(other.columns, std::size_t(nonZeros));
    values = copyArray(other.values, std::size_t(nonZeros));
}

ZSparseMapMatrix &ZSparseMapMatrix::operator=(const ZSparseMapMatrix &other)
{
    if (this != &other) {
        // Everything that can fail happens while copying, before this object changes; after the
        // swaps the destructor of `copy` releases the old storage.
        ZSparseMapMatrix copy(other);
        std::swap(transposed, copy.transposed);
        std::swap(upperOnly, copy.upperOnly);
        std::swap(nonZeros, copy.nonZeros);
        std::swap(rowStartCount, copy.rowStartCount);
        std::swap(rowStarts, copy.rowStarts);
        std::swap(columns, copy.columns);
        std::swap(values, copy.values);
        std::swap(rows, copy.rows);
        std::swap(cols, copy.cols);
        std::swap(rowCapacity, copy.rowCapacity);
        std::swap(rowMaps, copy.rowMaps);
        std::swap(accessor, copy.accessor);
        std::swap(m_rowStartsLength, copy.m_rowStartsLength);
    }
    return *this;
}

ZSparseMapMatrix::~ZSparseMapMatrix()
{
    clear();
}

// Overwrites rowMaps without freeing it, so it may run only in a constructor or after clear().
// Without rows the column count is dropped as well: 0 x 5 becomes 0 x 0.
void ZSparseMapMatrix::setUp(int rowCount, int colCount)
{
    if (rowCount > 0) {
        rows = rowCount;
        cols = colCount;
        rowCapacity = 0;
        rowMaps = new RowMap[std::size_t(rowCount)];
        accessor = &ZSparseMapMatrix::coeffRef;
    } else {
        rows = 0;
        cols = 0;
        rowCapacity = kInitialRowCapacity;
        rowMaps = new RowMap[kInitialRowCapacity];
        accessor = &ZSparseMapMatrix::coeffRefGrowing;
    }
}

// Leaves nonZeros and rowStartCount to the caller. They must be reset too, or buildCsr() could
// take the freed arrays for ones of the right size and write through null.
void ZSparseMapMatrix::freeArrays()
{
    zlinalg::alignedFree(rowStarts);
    zlinalg::alignedFree(columns);
    zlinalg::alignedFree(values);
    rowStarts = nullptr;
    columns = nullptr;
    values = nullptr;
    m_rowStartsLength = 0;
}

void ZSparseMapMatrix::scaleRow(int i, double factor)
{
    if (i < 0 || i >= rows || !rowMaps)
        return;
    // The non-const begin() detaches a row shared with another matrix, so the copies keep their
    // values. The mirror still holds the unscaled values until the next buildCsr().
    for (auto it = rowMaps[i].begin(); it != rowMaps[i].end(); ++it)
        it.value() *= factor;
}

void ZSparseMapMatrix::clear()
{
    delete[] rowMaps;
    rowMaps = nullptr;
    freeArrays();
    transposed = false;
    upperOnly = 0;
    nonZeros = 0;
    rowStartCount = 0;
    rows = 0;
    cols = 0;
    rowCapacity = 0;
    // With no rows left, only the growing accessor can take a write.
    accessor = &ZSparseMapMatrix::coeffRefGrowing;
}

double &ZSparseMapMatrix::coeffRef(int i, int j)
{
    // An upper-only matrix keeps one entry for both halves: a write to (5, 2) lands in row 2,
    // column 5.
    if (upperOnly && j < i)
        std::swap(i, j);
    return rowMaps[i][j];
}

double &ZSparseMapMatrix::coeffRefGrowing(int i, int j)
{
    if (i >= rows) {
        if (i >= rowCapacity) {
            // Computed in 64 bits because doubling 2^30 overflows an int. With 8 rows of room, a
            // write to row 20 doubles to 16 and then 32, and `rows` becomes 21.
            std::int64_t capacity = rowCapacity > 0 ? rowCapacity : kInitialRowCapacity;
            while (capacity <= i)
                capacity *= 2;
            capacity = std::min<std::int64_t>(capacity, INT_MAX);
            RowMap *grown = new RowMap[std::size_t(capacity)];
            // Swapping moves the maps without copying their entries; maps past `rows` are still
            // empty and need no move.
            for (int r = 0; r < rows; ++r)
                grown[r].swap(rowMaps[r]);
            delete[] rowMaps;
            rowMaps = grown;
            rowCapacity = int(capacity);
        }
        rows = i + 1;
    }
    // The exchange comes after the growth: the new row index is smaller than the old one, so it is
    // in range as well.
    if (upperOnly && j < i)
        std::swap(i, j);
    return rowMaps[i][j];
}

std::int64_t ZSparseMapMatrix::entryCount() const
{
    // Summed in 64 bits so that checkedEntryCount() sees the true total. Entries stored with the
    // value 0.0 count too.
    std::int64_t count = 0;
    for (int i = 0; i < rows; ++i)
        count += rowMaps[i].size();
    return count;
}

// The caller provides rows + 1 starts and entryCount() columns and values. Map order makes the
// columns ascend within a row, and an empty row repeats the start of the next. Rows {0: 5, 2: 7},
// {} and {1: 3} give starts 1, 3, 3, 4 and columns 1, 3, 2.
void ZSparseMapMatrix::fillCompressed(std::int32_t *starts, std::int32_t *columnsOut,
                                      double *valuesOut) const
{
    int p = 1;
    for (int i = 0; i < rows; ++i) {
        starts[i] = p;
        const RowMap &row = rowMaps[i];
        for (auto it = row.constBegin(), end = row.constEnd(); it != end; ++it, ++p) {
            valuesOut[p - 1] = it.value();
            columnsOut[p - 1] = it.key() + 1;
        }
    }
    starts[rows] = p;
}

void ZSparseMapMatrix::buildCsr()
{
    // rowStartCount is 0 after clear() and multiply(), so this also replaces the starts that
    // multiply() installed.
    if (rowStartCount != rows + 1) {
        zlinalg::alignedFree(rowStarts);
        rowStarts = nullptr;
        rowStarts = zlinalg::alignedArray<std::int32_t>(std::size_t(rows) + 1);
        rowStartCount = rows + 1;
        m_rowStartsLength = rowStartCount;
    }
    const std::int64_t count = checkedEntryCount(entryCount());
    if (count != nonZeros) {
        // Pointers and count are reset before allocating, so that an exception leaves no dangling
        // pointer for the destructor to free again.
        zlinalg::alignedFree(columns);
        zlinalg::alignedFree(values);
        columns = nullptr;
        values = nullptr;
        nonZeros = 0;
        columns = zlinalg::alignedArray<std::int32_t>(std::size_t(count));
        values = zlinalg::alignedArray<double>(std::size_t(count));
        nonZeros = count;
    }
    fillCompressed(rowStarts, columns, values);
}

double ZSparseMapMatrix::storedValue(int i, int j) const
{
    if (upperOnly && j < i)
        std::swap(i, j);
    // Only the row needs a check, since a column the map does not hold simply reads as 0.0.
    if (i < 0 || i >= rows)
        return 0.0;
    return rowMaps[i].value(j, 0.0);
}

double ZSparseMapMatrix::opValue(int i, int j) const
{
    return transposed ? storedValue(j, i) : storedValue(i, j);
}

// ---- Conversions -----------------------------------------------------------------------

void ZSparseMapMatrix::fromDense(const ZDenseMatrix &dense)
{
    // This also resets upperOnly, without which elements below the diagonal would be written over
    // their mirror images.
    clear();
    setUp(dense.rows, dense.cols);
    for (int i = 0; i < dense.rows; ++i)
        for (int j = 0; j < dense.cols; ++j) {
            const double v = dense.at(i, j);
            if (v != 0.0)
                (*this)(i, j) = v;
        }
    buildCsr();
}

void ZSparseMapMatrix::toDense(ZDenseMatrix &dense) const
{
    if (transposed)
        dense.resize(cols, rows);
    else
        dense.resize(rows, cols);
    // Only stored entries are written, so an upper-only matrix leaves the other half at zero.
    for (int i = 0; i < rows; ++i) {
        const RowMap &row = rowMaps[i];
        for (auto it = row.constBegin(), end = row.constEnd(); it != end; ++it) {
            const int j = it.key();
            if (j < 0 || j >= cols)
                continue;   // a growable matrix keeps cols at what its owner set
            if (transposed)
                dense.at(j, i) = it.value();
            else
                dense.at(i, j) = it.value();
        }
    }
}

// Reads only the maps, so the source needs no current mirror. The arrays follow the stored layout,
// and source.transposed is not carried over.
void ZSparseMatrix::fromMapMatrix(const ZSparseMapMatrix &source, ZSparseMatrix &target)
{
    target.freeArrays();
    target.rows = source.rows;
    target.cols = source.cols;
    target.symmetric = source.upperOnly;
    target.transposed = false;
    target.rowStartCount = source.rows + 1;
    target.nonZeros = 0;
    const int count = checkedEntryCount(source.entryCount());
    target.rowStarts = zlinalg::alignedArray<std::int32_t>(std::size_t(source.rows) + 1);
    target.columns = zlinalg::alignedArray<std::int32_t>(std::size_t(count));
    target.values = zlinalg::alignedArray<double>(std::size_t(count));
    target.nonZeros = count;
    source.fillCompressed(target.rowStarts, target.columns, target.values);
}

// ---- Arithmetic ------------------------------------------------------------------------

void ZSparseMapMatrix::multiplyVector(const ZDenseMatrix &x, ZDenseMatrix &y, double alpha,
                                      double beta) const
{
    const int resultRows = transposed ? cols : rows;
    // beta y is meaningful only when y already has the result's row count; otherwise y is resized
    // first.
    if (!y.data || y.rows != resultRows)
        y.resize(resultRows, 1);
    zlinalg::csrMultiplyVector(transposed, mirrorView(rows, cols, rowStarts, columns, values),
                               alpha, x.data, beta, y.data);
}

void ZSparseMapMatrix::multiply(const ZSparseMapMatrix &A, const ZSparseMapMatrix &B)
{
    // The product goes into arrays of its exact size before this object lets go of its own
    // (A or B may be this object).
    int *newStarts = nullptr;
    int *newColumns = nullptr;
    double *newValues = nullptr;
    ZSparseMatrix::multiplyCompressed(
        A.transposed, mirrorView(A.rows, A.cols, A.rowStarts, A.columns, A.values),
        mirrorView(B.rows, B.cols, B.rowStarts, B.columns, B.values), newStarts, newColumns,
        newValues);
    // Both sizes must be read before clear(), which zeroes them when A or B is this object.
    const int resultRows = A.transposed ? A.cols : A.rows;
    const int resultCols = B.cols;

    clear();
    if (resultRows > 0) {
        setUp(resultRows, resultCols);
    } else if (resultCols > 0) {
        setUp(0, 0);
    }
    rowStarts = newStarts;
    columns = newColumns;
    values = newValues;
    // rowStartCount stays 0, so the length is recorded here for the copy constructor.
    m_rowStartsLength = resultRows + 1;
    nonZeros = newStarts[resultRows] - 1;
    for (int k = 0; k < rows; ++k) {
        RowMap &row = rowMaps[k];
        // Starts and columns are one-based, hence l - 1 for the position and another - 1 for the
        // map key. The end hint makes insertion cheap when columns ascend; QMap still places a key
        // correctly when they do not.
        for (int l = rowStarts[k]; l < rowStarts[k + 1]; ++l)
            row.insert(row.constEnd(), columns[l - 1] - 1, values[l - 1]);
    }
}

void ZSparseMapMatrix::keepUpperTriangle()
{
    upperOnly = 1;
    for (int i = 0; i < rows; ++i) {
        RowMap &row = rowMaps[i];
        if (row.isEmpty() || row.firstKey() >= i)
            continue;   // nothing to drop: leave a shared row shared
        // Keys ascend, so everything to drop is at the front: row 2 with keys 0, 1, 2, 5 loses 0
        // and 1. The dropped values are not merged into the upper half.
        auto it = row.begin();
        while (it != row.end() && it.key() < i)
            it = row.erase(it);
    }
    freeArrays();
    nonZeros = 0;
    rowStartCount = 0;
    const int count = checkedEntryCount(entryCount());
    rowStarts = zlinalg::alignedArray<std::int32_t>(std::size_t(rows) + 1);
    rowStartCount = rows + 1;
    m_rowStartsLength = rowStartCount;
    columns = zlinalg::alignedArray<std::int32_t>(std::size_t(count));
    values = zlinalg::alignedArray<double>(std::size_t(count));
    nonZeros = count;
    fillCompressed(rowStarts, columns, values);
}

void ZSparseMapMatrix::solveUpperTriangular(ZDenseMatrix &y, const ZDenseMatrix &x)
{
    if (!upperOnly)
        keepUpperTriangle();
    // y.resize() may discard the right-hand side when both arguments are the same object, so only
    // then is x copied.
    const ZDenseMatrix xCopy = &x == &y ? x : ZDenseMatrix();
    const double *right = &x == &y ? xCopy.data : x.data;
    y.resize(cols, 1);
    // The solve covers the leading square block, while y has one element for each column.
    const int n = std::min(rows, cols);
    zlinalg::csrSolveTriangular(true, transposed, false,
                                mirrorView(n, n, rowStarts, columns, values), right, y.data);
}

// With solutionInB the array b serves as both right-hand side and result, and x is not used.
void ZSparseMapMatrix::solve(double *b, double *x, bool symmetric, bool solutionInB) const
{
    ZSparseMatrix::solveCompressed(symmetric, rows, values, rowStarts, columns, b,
                                   solutionInB ? b : x);
}

// ---- Comparison and text ---------------------------------------------------------------

double ZSparseMapMatrix::countDifferences(const ZSparseMapMatrix &other) const
{
    const int opRows = transposed ? cols : rows;
    const int opCols = transposed ? rows : cols;
    const int otherRows = other.transposed ? other.cols : other.rows;
    const int otherCols = other.transposed ? other.rows : other.cols;
    if (opRows != otherRows || opCols != otherCols)
        return -1.0;

    // Only positions where either matrix stores something can differ; collect them in op
    // coordinates (with the mirror image of an upper-only matrix's entries).
    std::vector<std::pair<int, int>> positions;
    auto collect = [&positions, opRows, opCols](const ZSparseMapMatrix &m) {
        for (int i = 0; i < m.rows; ++i) {
            const RowMap &row = m.rowMaps[i];
            for (auto it = row.constBegin(), end = row.constEnd(); it != end; ++it) {
                const int r = m.transposed ? it.key() : i;
                const int c = m.transposed ? i : it.key();
                if (r >= 0 && r < opRows && c >= 0 && c < opCols)
                    positions.emplace_back(r, c);
                // An off-diagonal entry of an upper-only matrix stands for two positions, so one
                // such difference between two upper-only matrices counts as 2.
                if (m.upperOnly && r != c && c < opRows && r < opCols && c >= 0)
                    positions.emplace_back(c, r);
            }
        }
    };
    collect(*this);
    collect(other);
    // Positions stored in both matrices were collected twice and must be counted once.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());

    double count = 0.0;
    // An entry of 1.0 missing from the other matrix counts, 0.5 against 0.5005 does not. A NaN
    // difference fails the comparison and is not counted.
    for (const auto &pos : positions)
        if (std::fabs(opValue(pos.first, pos.second) - other.opValue(pos.first, pos.second))
            > kDifferenceThreshold)
            count += 1.0;
    return count;
}

// Prints the stored layout and ignores `transposed`, but an upper-only matrix shows both halves
// because storedValue() mirrors the indices. With cols at 0 each row is an empty line.
QString ZSparseMapMatrix::toText() const
{
    QString text;
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j)
            text += QStringLiteral("%1 ").arg(storedValue(i, j), 10, 'e', 2, QLatin1Char(' '));
        text += QLatin1Char('\n');
    }
    return text;
}
