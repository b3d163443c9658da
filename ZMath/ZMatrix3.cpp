/*
 * Value arithmetic on 3 x 3 matrices: sums, products, transpose, inverse and the
 * eigen-decomposition of a symmetric matrix. The operators fill a fresh result, so an operand may
 * be overwritten with it, as in a = a * b. The inverse first has a pivoted elimination decide
 * whether the matrix is singular, then builds the adjugate from the untouched input. The
 * eigen-solver iterates on local copies and writes its outputs only at the end. Nothing is kept
 * between calls.
 */
#include "ZMatrix3.h"

#include "ZDenseMatrix.h"

#include <algorithm>
#include <cmath>
#include <utility>

ZMatrix3::ZMatrix3()
    : m{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}
{
}

ZMatrix3::ZMatrix3(double m0, double m1, double m2, double m3, double m4, double m5, double m6,
                   double m7, double m8)
    : m{m0, m1, m2, m3, m4, m5, m6, m7, m8}
{
}

ZMatrix3 ZMatrix3::identity()
{
    return ZMatrix3(1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0);
}

ZMatrix3 &ZMatrix3::operator=(const ZDenseMatrix &dense)
{
    // Nothing is reordered, which relies on both types storing their elements column by column.
    std::copy(dense.data, dense.data + 9, m);
    return *this;
}

ZMatrix3 operator+(const ZMatrix3 &a, const ZMatrix3 &b)
{
    ZMatrix3 r;
    for (int k = 0; k < 9; ++k)
        r.m[k] = a.m[k] + b.m[k];
    return r;
}

ZMatrix3 operator-(const ZMatrix3 &a, const ZMatrix3 &b)
{
    ZMatrix3 r;
    for (int k = 0; k < 9; ++k)
        r.m[k] = a.m[k] - b.m[k];
    return r;
}

ZMatrix3 operator*(const ZMatrix3 &a, const ZMatrix3 &b)
{
    ZMatrix3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.at(i, j) = a.at(i, 0) * b.at(0, j) + a.at(i, 1) * b.at(1, j) + a.at(i, 2) * b.at(2, j);
    return r;
}

ZMatrix3 ZMatrix3::transposed(const ZMatrix3 &a)
{
    ZMatrix3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.at(i, j) = a.at(j, i);
    return r;
}

namespace {

// Determinant by elimination with partial pivoting: two equal rows stay equal through the
// elimination, so such a matrix gives exactly 0.
double pivotedDeterminant(const ZMatrix3 &a)
{
    double u[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            u[i][j] = a.at(i, j);
    double det = 1.0;
    for (int c = 0; c < 3; ++c) {
        int p = c;
        for (int r = c + 1; r < 3; ++r)
            if (std::fabs(u[r][c]) > std::fabs(u[p][c]))
                p = r;
        // The largest candidate in the column is 0, so the matrix is singular. Leaving here also
        // keeps the division by u[c][c] below from meeting a zero pivot.
        if (u[p][c] == 0.0)
            return 0.0;
        // Each row exchange flips the sign: rows (0,1,0), (1,0,0), (0,0,1) need one swap, the
        // pivots are then 1, 1, 1 and the result is -1.
        if (p != c) {
            std::swap(u[p], u[c]);
            det = -det;
        }
        det *= u[c][c];
        for (int r = c + 1; r < 3; ++r) {
            const double f = u[r][c] / u[c][c];
            for (int k = c; k < 3; ++k)
                u[r][k] -= f * u[c][k];
        }
    }
    return det;
}

} // namespace

ZMatrix3 ZMatrix3::inverse(const ZMatrix3 &a)
{
    ZMatrix3 r;
    const double det = pivotedDeterminant(a);
    // Written as a negated >= so that a NaN determinant also takes this exit and yields the zero
    // matrix.
    if (!(std::fabs(det) >= 1e-306))
        return r;
    // Adjugate (transposed cofactors) divided by the determinant.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // j picks the row left out and i the column, which gives the transpose. Taking the
            // other indices cyclically builds in the cofactor sign: i = 0, j = 1 gives
            // a(2,1)*a(0,2) - a(2,2)*a(0,1), already negated.
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3;
            const int c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            const double cofactor = a.at(r0, c0) * a.at(r1, c1) - a.at(r0, c1) * a.at(r1, c0);
            r.at(i, j) = cofactor / det;
        }
    }
    return r;
}

void ZMatrix3::symmetricEigen(const ZMatrix3 &a, ZMatrix3 &V, ZMatrix3 &D, ZMatrix3 &VT)
{
    // Cyclic Jacobi rotations on the symmetric matrix formed from a's upper triangle.
    double s[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = i; j < 3; ++j)
            s[i][j] = s[j][i] = a.at(i, j);
    double v[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

    // Normally a sweep without rotations ends the loop; the limit bounds it when NaN input keeps
    // every sweep rotating.
    for (int sweep = 0; sweep < 64; ++sweep) {
        bool rotated = false;
        for (int p = 0; p < 2; ++p) {
            for (int q = p + 1; q < 3; ++q) {
                const double apq = s[p][q];
                if (apq == 0.0)
                    continue;
                const double app = s[p][p], aqq = s[q][q];
                const double g = 100.0 * std::fabs(apq);
                // An off-diagonal value too small to change either diagonal one is dropped without
                // counting as a rotation. With app = aqq = 1 and apq = 1e-19, g is 1e-17 and 1 + g
                // is still 1.
                if (std::fabs(app) + g == std::fabs(app) && std::fabs(aqq) + g == std::fabs(aqq)) {
                    s[p][q] = s[q][p] = 0.0;
                    continue;
                }
                rotated = true;
                // t is the tangent of the rotation angle, the smaller root of t^2 + 2*theta*t - 1
                // = 0, so |t| <= 1. For app = aqq = 2, apq = 1: theta = 0, t = 1, and the diagonal
                // becomes 1 and 3.
                const double theta = (aqq - app) / (2.0 * apq);
                double t;
                // Squaring so large a theta could overflow; here 1 / (2*theta) equals the root to
                // rounding.
                if (std::fabs(theta) > 1e150)
                    t = 0.5 / theta;
                else
                    t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0);
                const double sn = t * c;
                // s = P^T s P with P the rotation in the (p, q) plane.
                for (int k = 0; k < 3; ++k) {
                    const double skp = s[k][p], skq = s[k][q];
                    s[k][p] = c * skp - sn * skq;
                    s[k][q] = sn * skp + c * skq;
                }
                for (int k = 0; k < 3; ++k) {
                    const double spk = s[p][k], sqk = s[q][k];
                    s[p][k] = c * spk - sn * sqk;
                    s[q][k] = sn * spk + c * sqk;
                }
                // The rotation makes these 0 in exact arithmetic; storing 0 removes the rounding
                // residue.
                s[p][q] = s[q][p] = 0.0;
                // v gathers the product of all rotations, so its columns end up as the
                // eigenvectors.
                for (int k = 0; k < 3; ++k) {
                    const double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = c * vkp - sn * vkq;
                    v[k][q] = sn * vkp + c * vkq;
                }
            }
        }
        if (!rotated)
            break;
    }

    int order[3] = {0, 1, 2};
    // Only indices are sorted, so each eigenvalue keeps its own column of v. A diagonal 1, 3, 2
    // gives the order 1, 2, 0; equal values keep their order.
    std::stable_sort(order, order + 3, [&](int x, int y) { return s[x][x] > s[y][y]; });
    for (int j = 0; j < 3; ++j) {
        const int src = order[j];
        D.at(j, j) = s[src][src];
        for (int i = 0; i < 3; ++i) {
            V.at(i, j) = v[i][src];
            VT.at(j, i) = v[i][src];
        }
    }
}

QString ZMatrix3::toText() const
{
    QString text;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            text += QStringLiteral("%1 ").arg(at(r, c), 10, 'e', 2, QLatin1Char(' '));
        text += QLatin1Char('\n');
    }
    return text;
}
