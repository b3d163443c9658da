#ifndef ZMATRIX_H
#define ZMATRIX_H

#include <iosfwd>
#include <random>

// Dense matrix of doubles, column-major: element (r, c) lives at data[r + c * rows].
//
// The empty matrix is 0 x 0 with a null data pointer. A matrix sized with a zero dimension
// keeps that shape (e.g. 0 x 5), but any copy of it is empty. Newly sized matrices hold 0.0.
// No operation checks shapes or indices: conforming operands are the caller's business.
//
// Matrices of up to 16 elements keep them inside the object (data then points there), so that
// the small matrices of rotations and camera geometry are made, copied and multiplied without
// touching the heap; products of the common small shapes are unrolled.
class ZMatrix
{
public:
    double *data;
    int rows;
    int cols;

    ZMatrix() : data(nullptr), rows(0), cols(0) {}
    ZMatrix(int rows, int cols);
    ZMatrix(const ZMatrix &other);
    ZMatrix(ZMatrix &&other) noexcept;
    ~ZMatrix()
    {
        if (data != m_inline)
            delete[] data;
    }

    // Assignments deliberately return nothing.
    void operator=(const ZMatrix &other);
    void operator=(ZMatrix &&other) noexcept;

    void resize(int rows, int cols);
    void clear();

    double &at(int r, int c) { return data[r + c * rows]; }
    double at(int r, int c) const { return data[r + c * rows]; }
    double &item(int k) { return data[k]; }
    double item(int k) const { return data[k]; }

    void setZero();
    void setIdentity();
    // item k = (next value of the generator, in [0, 2^31)) % modulus, in storage order.
    void fillRandom(int modulus, std::mt19937 &generator);

    // Both bounds inclusive.
    ZMatrix copyBlock(int firstRow, int lastRow, int firstCol, int lastCol) const;
    ZMatrix copyRow(int r) const;
    ZMatrix copyColumn(int c) const;
    void pasteBlock(const ZMatrix &source, int row, int col);
    ZMatrix tiled(int rowRepeats, int colRepeats) const;
    void reshapeToColumn();
    bool isFinite() const;

    // Singular value decompositions (implemented with the SVD routines). Each returns false
    // when some singular value did not converge within the sweep limit; the factors are
    // filled in either way.
    bool svd(ZMatrix &U, ZMatrix &W, ZMatrix &V) const;
    bool svdFull(ZMatrix &U, ZMatrix &W, ZMatrix &V) const;
    bool svdSorted(ZMatrix &U, ZMatrix &W, ZMatrix &V) const;
    bool svdFullSorted(ZMatrix &U, ZMatrix &W, ZMatrix &V) const;

    // Arithmetic; the element-wise forms run over the first operand's items.
    friend ZMatrix operator+(const ZMatrix &a, const ZMatrix &b);
    friend ZMatrix operator-(const ZMatrix &a, const ZMatrix &b);
    friend ZMatrix operator-(const ZMatrix &a);
    friend ZMatrix operator*(const ZMatrix &a, const ZMatrix &b);
    friend ZMatrix operator*(const ZMatrix &a, double s);
    friend ZMatrix operator/(const ZMatrix &a, double s);

    static ZMatrix transposed(const ZMatrix &a);
    static ZMatrix greaterMask(const ZMatrix &a, double t);
    static ZMatrix lessMask(const ZMatrix &a, double t);
    static ZMatrix cwiseProduct(const ZMatrix &a, const ZMatrix &b);
    static ZMatrix cwiseQuotient(const ZMatrix &a, const ZMatrix &b);
    static ZMatrix cwisePow(const ZMatrix &a, double p);
    static ZMatrix cwiseAbs(const ZMatrix &a);
    static ZMatrix columnSums(const ZMatrix &a);
    static ZMatrix rowSums(const ZMatrix &a);
    static double sum(const ZMatrix &a);
    static double dot(const ZMatrix &a, const ZMatrix &b);
    // Items 0, 1, 2 of each operand (row or column alike); the result is 3 x 1.
    static ZMatrix cross(const ZMatrix &a, const ZMatrix &b);
    // Euclidean length of the first column only.
    static double norm(const ZMatrix &a);
    static ZMatrix normalized(const ZMatrix &a);
    static ZMatrix toHomogeneous(const ZMatrix &a);
    static ZMatrix fromHomogeneous(const ZMatrix &a);
    static ZMatrix normalizeHomogeneous(const ZMatrix &a);
    // Each column holds the coefficients (a, b, c, ...) of a 2-D line; scales rows 0..2 by
    // 1 / sqrt(a^2 + b^2), leaves a column with a = b = 0 at zero, zeroes rows 3 and beyond.
    static ZMatrix normalizeLines(const ZMatrix &a);
    static ZMatrix gram(const ZMatrix &a);

    // Element count up to which the elements live inside the object.
    static constexpr int inlineElements = 16;

private:
    void allocate(int rows, int cols);
    void release();
    // The product of any shapes (operator* takes the 3 x 3 one inline).
    static ZMatrix product(const ZMatrix &a, const ZMatrix &b);
    static ZMatrix product3x3(const ZMatrix &a, const ZMatrix &b);

    double m_inline[inlineElements];
};

inline ZMatrix operator*(const ZMatrix &a, const ZMatrix &b)
{
    if (a.rows == 3 && a.cols == 3 && b.rows == 3 && b.cols == 3)
        return ZMatrix::product3x3(a, b);
    return ZMatrix::product(a, b);
}

inline ZMatrix ZMatrix::product3x3(const ZMatrix &a, const ZMatrix &b)
{
    // Every element is written, so the inline storage is taken without clearing it; each is
    // summed as in the general loop, from 0.0 upward over k.
    // All operands are read before the result is written (the result may not be assumed apart
    // from them).
    const double *x = a.data;
    const double *y = b.data;
    const double x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3], x4 = x[4], x5 = x[5], x6 = x[6], x7 = x[7], x8 = x[8];
    const double y0 = y[0], y1 = y[1], y2 = y[2], y3 = y[3], y4 = y[4], y5 = y[5], y6 = y[6], y7 = y[7], y8 = y[8];
    ZMatrix result;
    result.data = result.m_inline;
    result.rows = 3;
    result.cols = 3;
    double *z = result.m_inline;
    z[0] = ((0.0 + x0 * y0) + x3 * y1) + x6 * y2;
    z[1] = ((0.0 + x1 * y0) + x4 * y1) + x7 * y2;
    z[2] = ((0.0 + x2 * y0) + x5 * y1) + x8 * y2;
    z[3] = ((0.0 + x0 * y3) + x3 * y4) + x6 * y5;
    z[4] = ((0.0 + x1 * y3) + x4 * y4) + x7 * y5;
    z[5] = ((0.0 + x2 * y3) + x5 * y4) + x8 * y5;
    z[6] = ((0.0 + x0 * y6) + x3 * y7) + x6 * y8;
    z[7] = ((0.0 + x1 * y6) + x4 * y7) + x7 * y8;
    z[8] = ((0.0 + x2 * y6) + x5 * y7) + x8 * y8;
    return result;
}

// One line per row, every element followed by a space; each line ends with std::endl.
std::ostream &operator<<(std::ostream &stream, const ZMatrix &m);
// Reads rows x cols numbers in row order into the matrix's existing shape.
std::istream &operator>>(std::istream &stream, ZMatrix &m);

#endif // ZMATRIX_H
