#ifndef ZMATRIX_H
#define ZMATRIX_H

#include <iosfwd>
#include <random>

// Dense matrix of doubles, column-major: element (r, c) lives at data[r + c * rows].
//
// The empty matrix is 0 x 0 with a null data pointer. A matrix sized with a zero dimension
// keeps that shape (e.g. 0 x 5), but any copy of it is empty. Newly sized matrices hold 0.0.
// No operation checks shapes or indices: conforming operands are the caller's business.
class ZMatrix
{
public:
    double *data;
    int rows;
    int cols;

    ZMatrix();
    ZMatrix(int rows, int cols);
    ZMatrix(const ZMatrix &other);
    ZMatrix(ZMatrix &&other) noexcept;
    ~ZMatrix();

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

private:
    void allocate(int rows, int cols);
};

// One line per row, every element followed by a space; each line ends with std::endl.
std::ostream &operator<<(std::ostream &stream, const ZMatrix &m);
// Reads rows x cols numbers in row order into the matrix's existing shape.
std::istream &operator>>(std::istream &stream, ZMatrix &m);

#endif // ZMATRIX_H
