#ifndef ZMATRIX3_H
#define ZMATRIX3_H

#include <QString>

class ZDenseMatrix;

// Fixed 3 x 3 matrix of doubles held by value, stored column by column: element (r, c) is
// m[r + 3 * c]. Homographies, fundamental matrices and normalising transforms travel in it.
// It never allocates.
class ZMatrix3
{
public:
    double m[9];

    // All nine values 0.0.
    ZMatrix3();
    // m0 .. m8 in storage order (column by column).
    ZMatrix3(double m0, double m1, double m2, double m3, double m4, double m5, double m6,
             double m7, double m8);
    static ZMatrix3 identity();

    // Copies the first nine doubles of the dense matrix's storage (its first three columns when
    // it has three rows); the dense matrix must hold at least nine.
    ZMatrix3 &operator=(const ZDenseMatrix &dense);

    double &at(int r, int c) { return m[r + 3 * c]; }
    double at(int r, int c) const { return m[r + 3 * c]; }

    friend ZMatrix3 operator+(const ZMatrix3 &a, const ZMatrix3 &b);
    friend ZMatrix3 operator-(const ZMatrix3 &a, const ZMatrix3 &b);
    // The mathematical product a * b.
    friend ZMatrix3 operator*(const ZMatrix3 &a, const ZMatrix3 &b);

    static ZMatrix3 transposed(const ZMatrix3 &a);
    // The inverse; all nine values 0.0 when |det(a)| < 1e-306 (in effect an exactly singular a).
    static ZMatrix3 inverse(const ZMatrix3 &a);
    // Eigen-decomposition of a symmetric a (only its upper triangle is read): a = V * D * VT,
    // V's columns the unit eigenvectors, D's diagonal the eigenvalues in DECREASING order (the
    // largest at (0, 0)), VT the transpose of V. D's off-diagonal values are not written.
    static void symmetricEigen(const ZMatrix3 &a, ZMatrix3 &V, ZMatrix3 &D, ZMatrix3 &VT);

    // Three lines of three elements, each "%1 " in scientific notation of width 10 with two
    // decimals. A diagnostic aid.
    QString toText() const;
};

#endif // ZMATRIX3_H
