/*
 * Implements a matrix of doubles stored column by column, with small matrices held inside the
 * object and larger ones on the heap. The data pointer is null, points at the object's own inline
 * array or owns a heap array, and the allocation, release and assignment code keeps it in step
 * with rows and cols. Most operations build a new result sized from their operands and run over
 * the flat storage. Operand shapes are not compared, so callers must pass matching ones. Products
 * of common small shapes go through unrolled kernels, the rest through a general loop.
 */
#include "ZMatrix.h"

#include <cmath>
#include <istream>
#include <ostream>

ZMatrix::ZMatrix(int rows, int cols)
    : data(nullptr), rows(0), cols(0)
{
    allocate(rows, cols);
}

ZMatrix::ZMatrix(const ZMatrix &other)
    : data(nullptr), rows(0), cols(0)
{
    // A source with either dimension zero yields a 0 x 0 matrix with null data, so a 0 x 5 shape
    // is not carried over.
    if (other.rows == 0 || other.cols == 0)
        return;
    allocate(other.rows, other.cols);
    const int n = rows * cols;
    for (int k = 0; k < n; ++k)
        data[k] = other.data[k];
}

// The members must start out empty, because the move assignment first releases whatever data
// points at.
ZMatrix::ZMatrix(ZMatrix &&other) noexcept
    : data(nullptr), rows(0), cols(0)
{
    *this = static_cast<ZMatrix &&>(other);
}

void ZMatrix::operator=(const ZMatrix &other)
{
    if (this == &other)
        return;
    if (other.rows == 0 || other.cols == 0) {
        clear();
        return;
    }
    const int n = other.rows * other.cols;
    // Storage of the right size is kept (its old values are all overwritten).
    if (data && rows * cols == n) {
        // Only the element count has to match: a 2 x 6 matrix takes over a 3 x 4 one without a new
        // allocation.
        rows = other.rows;
        cols = other.cols;
    } else {
        resize(other.rows, other.cols);
    }
    for (int k = 0; k < n; ++k)
        data[k] = other.data[k];
}

void ZMatrix::operator=(ZMatrix &&other) noexcept
{
    // Without this test a self-move would clear the matrix and lose its elements.
    if (this == &other)
        return;
    clear();
    if (other.rows == 0 || other.cols == 0) {
        other.clear();
        return;
    }
    if (other.data == other.m_inline) {
        // Inline elements cannot change hands: they are copied.
        const int n = other.rows * other.cols;
        for (int k = 0; k < n; ++k)
            m_inline[k] = other.m_inline[k];
        data = m_inline;
    } else {
        // The heap array changes owner. Setting other.data to null below keeps it from being
        // deleted a second time through other.
        data = other.data;
    }
    rows = other.rows;
    cols = other.cols;
    other.data = nullptr;
    other.rows = 0;
    other.cols = 0;
}

// Overwrites data without freeing it, so any earlier storage must be released first: resize does
// this through clear, and the constructors start from null.
void ZMatrix::allocate(int r, int c)
{
    // The element count is formed in 32-bit arithmetic, as documented for callers.
    const int n = r * c;
    // A count of zero takes the inline branch and gets a non-null pointer. A negative count must
    // not, and goes on to new[], which throws.
    if (n >= 0 && n <= inlineElements) {
        // A fixed count of stores is cheaper than a fill of n.
#pragma GCC unroll 16
        for (int k = 0; k < inlineElements; ++k)
            m_inline[k] = 0.0;
        data = m_inline;
    } else {
        // The parentheses zero the array, so a new matrix starts at 0.0 in both branches.
        // normalizeLines depends on this.
        data = new double[n]();
    }
    rows = r;
    cols = c;
}

void ZMatrix::release()
{
    // The inline array is part of the object and must not be deleted, while deleting a null
    // pointer does nothing. The dimensions stay as they were until the caller resets them.
    if (data != m_inline)
        delete[] data;
    data = nullptr;
}

void ZMatrix::resize(int r, int c)
{
    // Old elements are dropped, not carried over. Clearing first also means that a failed
    // allocation leaves a consistent 0 x 0 matrix.
    clear();
    allocate(r, c);
}

void ZMatrix::clear()
{
    release();
    rows = 0;
    cols = 0;
}

void ZMatrix::setZero()
{
    const int n = rows * cols;
    for (int k = 0; k < n; ++k)
        data[k] = 0.0;
}

void ZMatrix::setIdentity()
{
    setZero();
    // A matrix need not be square: a 2 x 3 one gets ones at (0, 0) and (1, 1).
    const int m = rows < cols ? rows : cols;
    for (int i = 0; i < m; ++i)
        at(i, i) = 1.0;
}

void ZMatrix::fillRandom(int modulus, std::mt19937 &generator)
{
    const int n = rows * cols;
    for (int k = 0; k < n; ++k) {
        // Dropping one bit makes the 32-bit draw fit a non-negative int, so with a positive
        // modulus the remainder lies in 0 to modulus - 1. A draw of 4294967295 becomes 2147483647,
        // and modulus 10 gives 7.
        const int value = static_cast<int>(generator() >> 1);
        data[k] = static_cast<double>(value % modulus);
    }
}

ZMatrix ZMatrix::copyBlock(int firstRow, int lastRow, int firstCol, int lastCol) const
{
    // Both bounds are inclusive, hence the + 1: rows 1 to 2 make two rows.
    ZMatrix result(lastRow - firstRow + 1, lastCol - firstCol + 1);
    for (int j = 0; j < result.cols; ++j)
        for (int i = 0; i < result.rows; ++i)
            result.at(i, j) = at(firstRow + i, firstCol + j);
    return result;
}

ZMatrix ZMatrix::copyRow(int r) const
{
    return copyBlock(r, r, 0, cols - 1);
}

ZMatrix ZMatrix::copyColumn(int c) const
{
    return copyBlock(0, rows - 1, c, c);
}

void ZMatrix::pasteBlock(const ZMatrix &source, int row, int col)
{
    // The target is not enlarged, so the whole source must fit at (row, col).
    for (int j = 0; j < source.cols; ++j)
        for (int i = 0; i < source.rows; ++i)
            at(row + i, col + j) = source.at(i, j);
}

ZMatrix ZMatrix::tiled(int rowRepeats, int colRepeats) const
{
    ZMatrix result(rows * rowRepeats, cols * colRepeats);
    // Each copy is offset by whole blocks: with a 2 x 3 matrix, block (1, 1) starts at row 2,
    // column 3.
    for (int bj = 0; bj < colRepeats; ++bj)
        for (int bi = 0; bi < rowRepeats; ++bi)
            result.pasteBlock(*this, bi * rows, bj * cols);
    return result;
}

void ZMatrix::reshapeToColumn()
{
    // No element moves. The columns end up stacked, so rows (1, 2) and (3, 4) become 1, 3, 2, 4.
    // The product needs the old cols, so cols is reset afterwards.
    rows = rows * cols;
    cols = 1;
}

bool ZMatrix::isFinite() const
{
    const int n = rows * cols;
    for (int k = 0; k < n; ++k)
        if (!std::isfinite(data[k]))
            return false;
    // An empty matrix counts as finite.
    return true;
}

ZMatrix operator+(const ZMatrix &a, const ZMatrix &b)
{
    ZMatrix result(a.rows, a.cols);
    const int n = a.rows * a.cols;
    // Elements are paired by storage position, and b must have at least as many as a.
    for (int k = 0; k < n; ++k)
        result.data[k] = a.data[k] + b.data[k];
    return result;
}

ZMatrix operator-(const ZMatrix &a, const ZMatrix &b)
{
    ZMatrix result(a.rows, a.cols);
    const int n = a.rows * a.cols;
    for (int k = 0; k < n; ++k)
        result.data[k] = a.data[k] - b.data[k];
    return result;
}

ZMatrix operator-(const ZMatrix &a)
{
    return a * -1.0;
}

namespace {

// result (R x C) = a (R x K) b (K x C), unrolled; each element is summed in the order of the
// general loop, from 0.0 upward over k.
template <int R, int K, int C>
inline void productFixed(const double *a, const double *b, double *result)
{
#pragma GCC unroll 4
    for (int j = 0; j < C; ++j)
#pragma GCC unroll 4
        for (int i = 0; i < R; ++i) {
            double s = 0.0;
#pragma GCC unroll 4
            for (int k = 0; k < K; ++k)
                s += a[i + k * R] * b[k + j * K];
            result[i + j * R] = s;
        }
}

// The product through an unrolled kernel when the shapes are one of the common small ones.
bool productOfKnownShape(const ZMatrix &a, const ZMatrix &b, ZMatrix &result)
{
    // The inner size is taken from a alone, so b must have a.cols rows. The kernels write straight
    // into result.data, which must already hold r * c elements.
    const int r = a.rows, k = a.cols, c = b.cols;
    if (r == 3 && k == 3 && c == 3)
        productFixed<3, 3, 3>(a.data, b.data, result.data);
    else if (r == 3 && k == 3 && c == 1)
        productFixed<3, 3, 1>(a.data, b.data, result.data);
    else if (r == 4 && k == 4 && c == 4)
        productFixed<4, 4, 4>(a.data, b.data, result.data);
    else if (r == 4 && k == 4 && c == 1)
        productFixed<4, 4, 1>(a.data, b.data, result.data);
    else if (r == 2 && k == 2 && c == 2)
        productFixed<2, 2, 2>(a.data, b.data, result.data);
    else if (r == 2 && k == 2 && c == 1)
        productFixed<2, 2, 1>(a.data, b.data, result.data);
    else if (r == 3 && k == 4 && c == 1)
        productFixed<3, 4, 1>(a.data, b.data, result.data);
    else if (r == 3 && k == 4 && c == 4)
        productFixed<3, 4, 4>(a.data, b.data, result.data);
    else
        return false;
    return true;
}

} // namespace

ZMatrix ZMatrix::product(const ZMatrix &a, const ZMatrix &b)
{
    ZMatrix result;
    // The positive-size tests send empty results to resize.
    if (a.rows * b.cols <= ZMatrix::inlineElements && a.rows > 0 && b.cols > 0) {
        // Small results: every element is written by the unrolled kernels, so the inline
        // storage is taken without clearing it first.
        result.data = result.m_inline;
        result.rows = a.rows;
        result.cols = b.cols;
        if (productOfKnownShape(a, b, result))
            return result;
        result.setZero();
    } else {
        result.resize(a.rows, b.cols);
    }
    for (int j = 0; j < b.cols; ++j)
        for (int i = 0; i < a.rows; ++i) {
            double s = 0.0;
            // With a.cols = 0 the loop does not run and each element of the result is 0.0.
            for (int k = 0; k < a.cols; ++k)
                s += a.at(i, k) * b.at(k, j);
            result.at(i, j) = s;
        }
    return result;
}

ZMatrix operator*(const ZMatrix &a, double s)
{
    ZMatrix result(a.rows, a.cols);
    const int n = a.rows * a.cols;
    for (int k = 0; k < n; ++k)
        result.data[k] = a.data[k] * s;
    return result;
}

ZMatrix operator/(const ZMatrix &a, double s)
{
    ZMatrix result(a.rows, a.cols);
    const int n = a.rows * a.cols;
    for (int k = 0; k < n; ++k)
        result.data[k] = a.data[k] / s;
    return result;
}

ZMatrix ZMatrix::transposed(const ZMatrix &a)
{
    ZMatrix result(a.cols, a.rows);
    for (int j = 0; j < a.rows; ++j)
        for (int i = 0; i < a.cols; ++i)
            result.at(i, j) = a.at(j, i);
    return result;
}

ZMatrix ZMatrix::greaterMask(const ZMatrix &a, double t)
{
    ZMatrix result(a.rows, a.cols);
    const int n = a.rows * a.cols;
    // The comparison is strict, so an element equal to t gives 0 here and in lessMask. NaN gives 0
    // in both as well.
    for (int k = 0; k < n; ++k)
        result.data[k] = a.data[k] > t ? 1.0 : 0.0;
    return result;
}

ZMatrix ZMatrix::lessMask(const ZMatrix &a, double t)
{
    ZMatrix result(a.rows, a.cols);
    const int n = a.rows * a.cols;
    for (int k = 0; k < n; ++k)
        result.data[k] = a.data[k] < t ? 1.0 : 0.0;
    return result;
}

ZMatrix ZMatrix::cwiseProduct(const ZMatrix &a, const ZMatrix &b)
{
    ZMatrix result(a.rows, a.cols);
    const int n = a.rows * a.cols;
    for (int k = 0; k < n; ++k)
        result.data[k] = a.data[k] * b.data[k];
    return result;
}

ZMatrix ZMatrix::cwiseQuotient(const ZMatrix &a, const ZMatrix &b)
{
    ZMatrix result(a.rows, a.cols);
    const int n = a.rows * a.cols;
    // A zero divisor gives an infinity or NaN in that element and does not stop the loop.
    for (int k = 0; k < n; ++k)
        result.data[k] = a.data[k] / b.data[k];
    return result;
}

ZMatrix ZMatrix::cwisePow(const ZMatrix &a, double p)
{
    ZMatrix result(a.rows, a.cols);
    const int n = a.rows * a.cols;
    // A negative element with a fractional exponent gives NaN, for example -8 with p = 0.5.
    for (int k = 0; k < n; ++k)
        result.data[k] = std::pow(a.data[k], p);
    return result;
}

ZMatrix ZMatrix::cwiseAbs(const ZMatrix &a)
{
    ZMatrix result(a.rows, a.cols);
    const int n = a.rows * a.cols;
    for (int k = 0; k < n; ++k) {
        const double x = a.data[k];
        result.data[k] = x < 0 ? -x : x;
    }
    return result;
}

ZMatrix ZMatrix::columnSums(const ZMatrix &a)
{
    ZMatrix result(1, a.cols);
    for (int c = 0; c < a.cols; ++c) {
        double s = 0.0;
        for (int r = 0; r < a.rows; ++r)
            s += a.at(r, c);
        // The result has a single row, so the column number is also the storage index.
        result.data[c] = s;
    }
    return result;
}

ZMatrix ZMatrix::rowSums(const ZMatrix &a)
{
    ZMatrix result(a.rows, 1);
    for (int r = 0; r < a.rows; ++r) {
        double s = 0.0;
        for (int c = 0; c < a.cols; ++c)
            s += a.at(r, c);
        result.data[r] = s;
    }
    return result;
}

double ZMatrix::sum(const ZMatrix &a)
{
    double s = 0.0;
    const int n = a.rows * a.cols;
    for (int k = 0; k < n; ++k)
        s += a.data[k];
    return s;
}

double ZMatrix::dot(const ZMatrix &a, const ZMatrix &b)
{
    // Sums over all elements, so two matrices of the same shape give their Frobenius inner
    // product, and row vectors work as well as columns.
    return sum(cwiseProduct(a, b));
}

ZMatrix ZMatrix::cross(const ZMatrix &a, const ZMatrix &b)
{
    // Reads the first three stored elements, so rows and columns are both accepted, while the
    // result is a column. (1, 0, 0) and (0, 1, 0) give (0, 0, 1).
    const double *x = a.data;
    const double *y = b.data;
    ZMatrix result(3, 1);
    result.data[0] = x[1] * y[2] - y[1] * x[2];
    result.data[1] = x[2] * y[0] - y[2] * x[0];
    result.data[2] = x[0] * y[1] - y[0] * x[1];
    return result;
}

double ZMatrix::norm(const ZMatrix &a)
{
    double s = 0.0;
    // The loop covers a.rows elements, which is the first column, so the argument is expected to
    // be a column vector.
    for (int k = 0; k < a.rows; ++k)
        s += a.data[k] * a.data[k];
    return std::sqrt(s);
}

ZMatrix ZMatrix::normalized(const ZMatrix &a)
{
    // A zero vector divides 0 by 0 and comes back as NaN.
    return a / norm(a);
}

ZMatrix ZMatrix::toHomogeneous(const ZMatrix &a)
{
    ZMatrix result(a.rows + 1, a.cols);
    result.pasteBlock(a, 0, 0);
    for (int c = 0; c < a.cols; ++c)
        result.at(a.rows, c) = 1.0;
    return result;
}

ZMatrix ZMatrix::fromHomogeneous(const ZMatrix &a)
{
    const int last = a.rows - 1;
    ZMatrix result(last, a.cols);
    for (int i = 0; i < a.cols; ++i) {
        // The last row is the divisor: (4, 6, 2) becomes (2, 3). A column with w = 0 turns into
        // infinities or NaN.
        const double w = a.at(last, i);
        for (int j = 0; j < last; ++j)
            result.at(j, i) = a.at(j, i) / w;
    }
    return result;
}

ZMatrix ZMatrix::normalizeHomogeneous(const ZMatrix &a)
{
    ZMatrix result(a);
    const int last = a.rows - 1;
    for (int i = 0; i < a.cols; ++i) {
        const double w = a.at(last, i);
        for (int j = 0; j < last; ++j)
            result.at(j, i) = a.at(j, i) / w;
        // Stored as the constant 1, not as w / w, so the last row is exact even where w is 0.
        result.at(last, i) = 1.0;
    }
    return result;
}

ZMatrix ZMatrix::normalizeLines(const ZMatrix &a)
{
    ZMatrix result(a.rows, a.cols);
    for (int i = 0; i < a.cols; ++i) {
        const double x = a.at(0, i);
        const double y = a.at(1, i);
        const double n = std::sqrt(x * x + y * y);
        // Scales the line so that its normal (x, y) has unit length: (3, 4, 10) becomes (0.6, 0.8,
        // 2). When the normal is zero the column is skipped and keeps the zeros that result was
        // created with.
        if (n != 0) {
            result.at(0, i) = x / n;
            result.at(1, i) = y / n;
            result.at(2, i) = a.at(2, i) / n;
        }
    }
    return result;
}

ZMatrix ZMatrix::gram(const ZMatrix &a)
{
    ZMatrix result(a.cols, a.cols);
    for (int i = 0; i < a.cols; ++i) {
        const double *ci = a.data + i * a.rows;
        // Computes a^T * a from the upper triangle and mirrors each value, which halves the work
        // and makes the result exactly symmetric. Columns (1, 2) and (3, 4) put 11 at both (0, 1)
        // and (1, 0).
        for (int j = i; j < a.cols; ++j) {
            const double *cj = a.data + j * a.rows;
            double s = 0.0;
            for (int k = 0; k < a.rows; ++k)
                s += ci[k] * cj[k];
            result.at(i, j) = s;
            result.at(j, i) = s;
        }
    }
    return result;
}

std::ostream &operator<<(std::ostream &stream, const ZMatrix &m)
{
    // Goes row by row, across the column storage, so the text reads like the matrix. The digits
    // follow the stream's precision, so reading the text back may not restore the exact values.
    for (int r = 0; r < m.rows; ++r) {
        for (int c = 0; c < m.cols; ++c)
            stream << m.at(r, c) << " ";
        stream << std::endl;
    }
    return stream;
}

std::istream &operator>>(std::istream &stream, ZMatrix &m)
{
    // The size is not part of the text, so m must already have its dimensions. After a failed read
    // the later elements keep their old values, and the caller has to test the stream.
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c)
            stream >> m.at(r, c);
    return stream;
}
