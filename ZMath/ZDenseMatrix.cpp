/*
 * Gives each matrix its own zero-filled heap block and builds the arithmetic on it. Storage
 * changes go through resize and release, so a new result starts at zero and can be accumulated
 * into or partly filled. Element-wise operations and products hand the flat column-by-column array
 * to zlinalg, with the row count as leading dimension, while sums, transposes and homogeneous
 * conversions use plain loops. Results are sized from the operands without comparing their shapes.
 */
#include "ZDenseMatrix.h"

#include "ZLinalgDense.h"
#include "ZMatrix3.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

int elementCount(const ZDenseMatrix &m)
{
    return m.rows * m.cols;
}

} // namespace

ZDenseMatrix::ZDenseMatrix()
    : data(nullptr), rows(0), cols(0)
{
}

// data is null before resize runs, because resize first frees the old block and delete[] needs a
// null or owned pointer.
ZDenseMatrix::ZDenseMatrix(int r, int c)
    : data(nullptr), rows(0), cols(0)
{
    resize(r, c);
}

ZDenseMatrix::ZDenseMatrix(const ZDenseMatrix &other)
    : data(nullptr), rows(0), cols(0)
{
    *this = other;
}

ZDenseMatrix::ZDenseMatrix(const ZMatrix3 &m)
    : data(nullptr), rows(0), cols(0)
{
    *this = m;
}

ZDenseMatrix::~ZDenseMatrix()
{
    release();
}

void ZDenseMatrix::release()
{
    delete[] data;
    data = nullptr;
    rows = 0;
    cols = 0;
}

ZDenseMatrix &ZDenseMatrix::operator=(const ZDenseMatrix &other)
{
    // release() below would free the source's values before they were copied.
    if (this == &other)
        return *this;
    release();
    if (other.rows != 0 && other.cols != 0) {
        resize(other.rows, other.cols);
        std::copy(other.data, other.data + elementCount(other), data);
    }
    return *this;
}

ZDenseMatrix &ZDenseMatrix::operator=(const ZMatrix3 &m)
{
    resize(3, 3);
    std::copy(m.m, m.m + 9, data);
    return *this;
}

// Old values are lost even when the size stays the same. A dimension of zero is recorded but gets
// no block: resize(0, 5) leaves rows 0, cols 5 and null data.
void ZDenseMatrix::resize(int r, int c)
{
    release();
    rows = r;
    cols = c;
    // The trailing () zero-fills, which rowSums and the off-diagonal part of S in svd depend on.
    // Widening to size_t first keeps r * c from overflowing int.
    if (r > 0 && c > 0)
        data = new double[static_cast<size_t>(r) * c]();
}

void ZDenseMatrix::setZero()
{
    std::fill(data, data + elementCount(*this), 0.0);
}

void ZDenseMatrix::setIdentity()
{
    setZero();
    const int n = std::min(rows, cols);
    for (int i = 0; i < n; ++i)
        at(i, i) = 1.0;
}

// Values stay in place in column order, so a 2 x 3 matrix holding 1 to 6 becomes a 3 x 2 one whose
// first column is 1, 2, 3.
void ZDenseMatrix::reshape(int r, int c)
{
    rows = r;
    cols = c;
}

void ZDenseMatrix::reshapeToColumn()
{
    rows = rows * cols;
    cols = 1;
}

// The shift leaves 31 bits, which fit an int, so the remainder is 0 to 18 and the element -9 to 9;
// a shifted value of 20 gives 1 - 9 = -8.
void ZDenseMatrix::fillRandom(std::mt19937 &generator)
{
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            at(i, j) = static_cast<double>(static_cast<int>(generator() >> 1) % 19 - 9);
}

bool ZDenseMatrix::isFinite() const
{
    bool finite = true;
    const int n = elementCount(*this);
    for (int k = 0; k < n; ++k)
        finite = finite && std::isfinite(data[k]);
    return finite;
}

ZDenseMatrix operator+(const ZDenseMatrix &a, const ZDenseMatrix &b)
{
    ZDenseMatrix r(a.rows, a.cols);
    zlinalg::vAdd(elementCount(a), a.data, b.data, r.data);
    return r;
}

ZDenseMatrix operator-(const ZDenseMatrix &a, const ZDenseMatrix &b)
{
    ZDenseMatrix r(a.rows, a.cols);
    zlinalg::vSub(elementCount(a), a.data, b.data, r.data);
    return r;
}

ZDenseMatrix ZDenseMatrix::cwiseProduct(const ZDenseMatrix &a, const ZDenseMatrix &b)
{
    ZDenseMatrix r(a.rows, a.cols);
    zlinalg::vMul(elementCount(a), a.data, b.data, r.data);
    return r;
}

ZDenseMatrix operator*(const ZDenseMatrix &a, const ZDenseMatrix &b)
{
    ZDenseMatrix r(a.rows, b.cols);
    r.gemm(a, b, 1.0, 0.0);
    return r;
}

ZDenseMatrix operator*(const ZDenseMatrix &a, double s)
{
    ZDenseMatrix r(a);
    r *= s;
    return r;
}

ZDenseMatrix operator/(const ZDenseMatrix &a, double s)
{
    ZDenseMatrix r(a);
    r /= s;
    return r;
}

ZDenseMatrix operator-(const ZDenseMatrix &a)
{
    return a * -1.0;
}

ZDenseMatrix &ZDenseMatrix::operator*=(double s)
{
    zlinalg::dscal(elementCount(*this), s, data, 1);
    return *this;
}

ZDenseMatrix &ZDenseMatrix::operator/=(double s)
{
    // One rounded reciprocal serves all elements, so results can differ in the last bit from
    // dividing each one; s = 0 makes it infinite.
    const double reciprocal = 1.0 / s;
    zlinalg::dscal(elementCount(*this), reciprocal, data, 1);
    return *this;
}

// BLAS writes the result while it still reads the operands, so neither a nor b may be this matrix.
void ZDenseMatrix::gemm(const ZDenseMatrix &a, const ZDenseMatrix &b, double alpha, double beta)
{
    if (rows <= 0 || cols <= 0)
        return;
    // A beta of 0 has to overwrite rather than scale, since NaN times 0 stays NaN.
    if (a.cols <= 0) {
        // An empty inner dimension leaves only the beta term.
        if (beta == 0.0)
            setZero();
        else
            *this *= beta;
        return;
    }
    zlinalg::dgemm('N', 'N', rows, cols, a.cols, alpha, a.data, a.rows, b.data, b.rows, beta, data,
                   rows);
}

void ZDenseMatrix::gemv(const ZDenseMatrix &a, const ZDenseMatrix &x, double alpha, double beta)
{
    // A matching row count keeps the old values for the beta term; after a resize that term is
    // zero. The resize frees the old block, so neither a nor x may be this matrix.
    if (data == nullptr || rows != a.rows)
        resize(a.rows, 1);
    if (a.rows <= 0)
        return;
    if (a.cols <= 0) {
        if (beta == 0.0)
            setZero();
        else
            *this *= beta;
        return;
    }
    zlinalg::dgemv('N', a.rows, a.cols, alpha, a.data, a.rows, x.data, 1, beta, data, 1);
}

void ZDenseMatrix::axpy(const ZDenseMatrix &x, double alpha)
{
    zlinalg::daxpy(elementCount(*this), alpha, x.data, 1, data, 1);
}

double ZDenseMatrix::dot(const ZDenseMatrix &other) const
{
    return zlinalg::ddot(elementCount(*this), data, 1, other.data, 1);
}

double ZDenseMatrix::absSum() const
{
    return zlinalg::dasum(elementCount(*this), data, 1);
}

double ZDenseMatrix::sum() const
{
    double s = 0.0;
    const int n = elementCount(*this);
    for (int k = 0; k < n; ++k)
        s += data[k];
    return s;
}

ZDenseMatrix ZDenseMatrix::columnSums(const ZDenseMatrix &a)
{
    ZDenseMatrix r(1, a.cols);
    for (int j = 0; j < a.cols; ++j) {
        double s = 0.0;
        for (int i = 0; i < a.rows; ++i)
            s += a.at(i, j);
        r.at(0, j) = s;
    }
    return r;
}

ZDenseMatrix ZDenseMatrix::rowSums(const ZDenseMatrix &a)
{
    ZDenseMatrix r(a.rows, 1);
    for (int j = 0; j < a.cols; ++j)
        for (int i = 0; i < a.rows; ++i)
            r.data[i] += a.at(i, j);
    return r;
}

ZDenseMatrix ZDenseMatrix::transposed(const ZDenseMatrix &a)
{
    ZDenseMatrix r(a.cols, a.rows);
    for (int i = 0; i < r.rows; ++i)
        for (int j = 0; j < r.cols; ++j)
            r.at(i, j) = a.at(j, i);
    return r;
}

void ZDenseMatrix::transposeInPlace()
{
    // The copy preserves the source values while they are overwritten, and the dimensions are
    // swapped before the loop because at() uses rows as its stride.
    const ZDenseMatrix copy(*this);
    const int r = rows, c = cols;
    rows = c;
    cols = r;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            at(i, j) = copy.at(j, i);
}

ZDenseMatrix ZDenseMatrix::copyRow(const ZDenseMatrix &source, int r)
{
    ZDenseMatrix row(1, source.cols);
    for (int j = 0; j < source.cols; ++j)
        row.data[j] = source.at(r, j);
    return row;
}

ZDenseMatrix ZDenseMatrix::copyColumn(const ZDenseMatrix &source, int c)
{
    ZDenseMatrix column(source.rows, 1);
    // Columns are contiguous: with 4 rows, column 2 is elements 8 to 11.
    std::copy(source.data + static_cast<size_t>(c) * source.rows,
              source.data + static_cast<size_t>(c + 1) * source.rows, column.data);
    return column;
}

ZDenseMatrix ZDenseMatrix::toHomogeneous(const ZDenseMatrix &a)
{
    ZDenseMatrix r(a.rows + 1, a.cols);
    for (int j = 0; j < a.cols; ++j) {
        for (int i = 0; i < a.rows; ++i)
            r.at(i, j) = a.at(i, j);
        r.at(a.rows, j) = 1.0;
    }
    return r;
}

ZDenseMatrix ZDenseMatrix::fromHomogeneous(const ZDenseMatrix &a)
{
    ZDenseMatrix r(a.rows - 1, a.cols);
    for (int j = 0; j < a.cols; ++j) {
        // (4, 6, 2) becomes (2, 3); a zero w gives infinities or NaN.
        const double w = a.at(a.rows - 1, j);
        for (int i = 0; i < a.rows - 1; ++i)
            r.at(i, j) = a.at(i, j) / w;
    }
    return r;
}

ZDenseMatrix ZDenseMatrix::normalizeLines(const ZDenseMatrix &a)
{
    ZDenseMatrix r(a.rows, a.cols);
    for (int j = 0; j < a.cols; ++j) {
        const double x = a.at(0, j), y = a.at(1, j);
        // (3, 4, 10) has length 5 and becomes (0.6, 0.8, 2).
        const double length = static_cast<float>(std::sqrt(x * x + y * y));
        for (int i = 0; i < a.rows; ++i)
            r.at(i, j) = a.at(i, j) / length;
    }
    return r;
}

void ZDenseMatrix::svd(ZDenseMatrix &U, ZDenseMatrix &S, ZDenseMatrix &VT) const
{
    const int m = rows, n = cols;
    U.resize(m, m);
    S.resize(m, n);
    VT.resize(n, n);
    if (m <= 0 || n <= 0)
        return;
    const int k = std::min(m, n);
    // dgesvd overwrites its input, so it gets a copy.
    ZDenseMatrix a(*this);
    std::vector<double> values(static_cast<size_t>(k));
    // Ten times the minimum workspace of dgesvd: an 8 x 9 matrix has k = 8 and gets 10 * max(33,
    // 40) = 400 doubles.
    const int lwork = 10 * std::max(3 * k + std::max(m, n), 5 * k);
    std::vector<double> work(static_cast<size_t>(lwork));
    zlinalg::dgesvd('a', 'a', m, n, a.data, m, values.data(), U.data, m, VT.data, n, work.data(),
                    lwork);
    for (int i = 0; i < k; ++i)
        S.at(i, i) = values[i];
}

double ZDenseMatrix::countDifferences(const ZDenseMatrix &other) const
{
    if (rows != other.rows || cols != other.cols)
        return -1.0;
    const double threshold = static_cast<float>(0.001);
    int count = 0;
    const int n = elementCount(*this);
    // A NaN difference fails this comparison and is not counted.
    for (int k = 0; k < n; ++k)
        if (std::fabs(data[k] - other.data[k]) > threshold)
            ++count;
    return count;
}

QString ZDenseMatrix::toText() const
{
    QString text;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c)
            text += QStringLiteral("%1 ").arg(at(r, c), 10, 'e', 2, QLatin1Char(' '));
        text += QLatin1Char('\n');
    }
    return text;
}
