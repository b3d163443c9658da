/*
 * Fits a line, a plane or a rotation to small point sets by accumulating sums over the points and
 * solving a closed-form or 3 x 3 problem built from them. The plane and rotation fits hand their 3
 * x 3 matrix to the singular value decomposition, and both rotation fits share the helpers that
 * take the determinant of U * VT and rebuild R with a corrected third direction. The line and
 * rotation fits also measure their residuals against the input points and return a figure of
 * merit. No state is kept between calls.
 */
#include "ZFits.h"

#include <Wm5GMatrix.h>
#include <Wm5SingularValueDecomposition.h>

#include <cmath>

namespace {

// Cofactor expansion along the first row. For a product of orthogonal matrices the value is +1 for
// a rotation and -1 for a reflection, up to rounding.
template <typename Real>
Real determinant3(const Real m[3][3])
{
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1])
         - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
         + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// det(U * VT), formed in the factors' own precision.
template <typename Real>
Real determinantOfProduct(const Wm5::GMatrix<Real> &U, const Wm5::GMatrix<Real> &VT)
{
    Real p[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            p[i][j] = U(i, 0) * VT(0, j) + U(i, 1) * VT(1, j) + U(i, 2) * VT(2, j);
    return determinant3(p);
}

// R = U * diag(1, 1, s) * VT as ZMatrix values.
template <typename Real>
ZMatrix assembleRotation(const Wm5::GMatrix<Real> &U, const Wm5::GMatrix<Real> &VT, double s)
{
    ZMatrix u(3, 3), d(3, 3), vt(3, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            u.at(i, j) = static_cast<double>(U(i, j));
            vt.at(i, j) = static_cast<double>(VT(i, j));
        }
    d.setIdentity();
    // s multiplies the third column of U, so s = 1 leaves U * VT as it is and s = -1 reverses the
    // contribution of the third singular pair, which turns a reflection into a rotation.
    d.at(2, 2) = s;
    return u * d * vt;
}

} // namespace

float fitLine(int n, const float *x, const float *y, float *a, float *b, float *c,
              float *residuals)
{
    float sx = 0.0f, sy = 0.0f, sxx = 0.0f, syy = 0.0f, sxy = 0.0f;
    for (int i = 0; i < n; ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        syy += y[i] * y[i];
        sxy += x[i] * y[i];
    }
    const float count = static_cast<float>(n);
    const float mx = sx / count, my = sy / count;
    const float mxx = sxx / count, myy = syy / count, mxy = sxy / count;
    const float varx = mxx - mx * mx;
    const float vary = myy - my * my;
    const float cov = mxy - mx * my;

    float squares = 0.0f;
    // The coordinate with the larger spread becomes the regressor, so the divisor is the larger
    // variance. A vertical line has varx = 0 and takes the other branch, as do equal variances.
    if (varx > vary) {
        const float s = cov / varx;
        // Equals my - s * mx, written over the common divisor varx.
        const float t = (my * mxx - mx * mxy) / varx;
        for (int i = 0; i < n; ++i) {
            const float r = std::fabs(y[i] - t - s * x[i]);
            if (residuals)
                residuals[i] = r;
            squares += r * r;
        }
        *a = -s;
        *b = 1.0f;
        *c = -t;
    } else {
        // Points (0, 1), (1, 3), (2, 5) have varx = 2/3, vary = 8/3 and cov = 4/3, so s = 0.5, t =
        // -0.5 and the line is x - 0.5 * y + 0.5 = 0.
        const float s = cov / vary;
        const float t = (mx * myy - my * mxy) / vary;
        for (int i = 0; i < n; ++i) {
            const float r = std::fabs(x[i] - t - s * y[i]);
            if (residuals)
                residuals[i] = r;
            squares += r * r;
        }
        *a = 1.0f;
        *b = -s;
        *c = -t;
    }
    // The count divides outside the root, so this is not a root mean square: four residuals of 1
    // give sqrt(4) / 4 = 0.5. Thresholds on the result therefore depend on n.
    return std::sqrt(squares) / count;
}

int smallestSingularIndex(float d0, float d1, float d2)
{
    // Strict comparisons make the earlier index win a tie: (2, 1, 1) moves k to 1, and d2 = 1 does
    // not displace it.
    int k = 0;
    if (d1 < d0)
        k = 1;
    const float dk = k == 0 ? d0 : d1;
    if (d2 < dk)
        k = 2;
    return k;
}

void fitPlane(int n, const float *x, const float *y, const float *z, float *nx, float *ny,
              float *nz, float *cx, float *cy, float *cz)
{
    float mx = 0.0f, my = 0.0f, mz = 0.0f;
    for (int i = 0; i < n; ++i) {
        mx += x[i];
        my += y[i];
        mz += z[i];
    }
    // The division is done in floating point, so n = 0 gives infinity here instead of an integer
    // division by zero.
    const float inv = static_cast<float>(1.0 / n);
    mx *= inv;
    my *= inv;
    mz *= inv;
    *cx = mx;
    *cy = my;
    *cz = mz;

    float sxx = 0.0f, sxy = 0.0f, sxz = 0.0f, syy = 0.0f, syz = 0.0f, szz = 0.0f;
    for (int i = 0; i < n; ++i) {
        // Centring before multiplying keeps the products small, so coordinates far from the origin
        // do not drown the spread in single precision.
        const float dx = x[i] - mx, dy = y[i] - my, dz = z[i] - mz;
        sxx += dx * dx;
        sxy += dx * dy;
        sxz += dx * dz;
        syy += dy * dy;
        syz += dy * dz;
        szz += dz * dz;
    }
    sxx *= inv;
    sxy *= inv;
    sxz *= inv;
    syy *= inv;
    syz *= inv;
    szz *= inv;

    Wm5::GMatrix<float> M(3, 3), U(3, 3), D(3, 3), VT(3, 3);
    M(0, 0) = sxx; M(0, 1) = sxy; M(0, 2) = sxz;
    M(1, 0) = sxy; M(1, 1) = syy; M(1, 2) = syz;
    M(2, 0) = sxz; M(2, 1) = syz; M(2, 2) = szz;
    Wm5::SingularValueDecomposition<float>(M, U, D, VT);

    // The singular values measure the variance along each axis, and the points vary least across
    // the plane, so the matching column of U is the normal. The index is searched for, not assumed
    // to be 2.
    const int k = smallestSingularIndex(D(0, 0), D(1, 1), D(2, 2));
    *nx = U(0, k);
    *ny = U(1, k);
    *nz = U(2, k);
}

float rotationFromImagePoints(int n, const float *x1, const float *y1, const float *x2,
                              const float *y2, ZMatrix &R, float f1, float f2)
{
    float h[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    for (int i = 0; i < n; ++i) {
        const float r1[3] = {x1[i], y1[i], f1};
        const float r2[3] = {x2[i], y2[i], f2};
        const float l1 = std::sqrt(r1[0] * r1[0] + r1[1] * r1[1] + r1[2] * r1[2]);
        const float l2 = std::sqrt(r2[0] * r2[0] + r2[1] * r2[1] + r2[2] * r2[2]);
        // Dividing by both lengths gives each match the same weight, however far its points lie
        // from the image centre. A ray of zero length makes the weight infinite and spoils the
        // sums.
        const float w = 1.0f / (l1 * l2);
        // Rows belong to camera 2 and columns to camera 1. Swapping them would yield the
        // transpose, which is the rotation from camera 2 to camera 1.
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                h[j][k] += w * r2[j] * r1[k];
    }
    Wm5::GMatrix<float> H(3, 3), U(3, 3), D(3, 3), VT(3, 3);
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k)
            H(j, k) = h[j][k];
    Wm5::SingularValueDecomposition<float>(H, U, D, VT);

    // The decomposition orders D decreasingly, so the determinant's value (near +1 or -1) goes
    // on the direction of the smallest singular value.
    const float d = determinantOfProduct(U, VT);
    R = assembleRotation(U, VT, d);

    // The residual uses the rays at their full length, unlike the fit. Rays (0, 0, 1) and (0, 0,
    // 2) agree in direction, yet they add 1 when R is the identity.
    float squares = 0.0f;
    for (int i = 0; i < n; ++i) {
        const double p[3] = {x1[i], y1[i], f1};
        const float q[3] = {x2[i], y2[i], f2};
        for (int j = 0; j < 3; ++j) {
            const float v = static_cast<float>(R.at(j, 0) * p[0] + R.at(j, 1) * p[1] + R.at(j, 2) * p[2]);
            const float e = v - q[j];
            squares += e * e;
        }
    }
    return squares / static_cast<float>(n);
}

float rotationFromPointSets(int n, const double *ax, const double *ay, const double *az,
                            const double *bx, const double *by, const double *bz, ZMatrix &R)
{
    double h[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    for (int i = 0; i < n; ++i) {
        const double a[3] = {ax[i], ay[i], az[i]};
        const double b[3] = {bx[i], by[i], bz[i]};
        // No weighting by length here: a pair whose two vectors are both twice as long counts four
        // times as much.
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                h[j][k] += b[j] * a[k];
    }
    Wm5::GMatrix<double> H(3, 3), U(3, 3), D(3, 3), VT(3, 3);
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k)
            H(j, k) = h[j][k] / n;
    Wm5::SingularValueDecomposition<double>(H, U, D, VT);

    const double det = determinantOfProduct(U, VT);
    // The sign is applied as exactly +1 or -1, whereas rotationFromImagePoints passes the
    // determinant's value. Flipping the direction of the smallest singular value raises the
    // squared error least.
    const double s = det < 0.0 ? -1.0 : 1.0;
    R = assembleRotation(U, VT, s);

    double squares = 0.0;
    for (int i = 0; i < n; ++i) {
        const double a[3] = {ax[i], ay[i], az[i]};
        const double b[3] = {bx[i], by[i], bz[i]};
        for (int j = 0; j < 3; ++j) {
            const double v = static_cast<float>(R.at(j, 0) * a[0] + R.at(j, 1) * a[1] + R.at(j, 2) * a[2]);
            const double e = v - b[j];
            squares += e * e;
        }
    }
    return static_cast<float>(squares / n);
}
