/*
 * Converts 3 x 3 rotation matrices to and from rotation vectors and three-angle forms, and adds a
 * few closed-form inverses and a small linear solver. Both ways of building from a rotation vector
 * end in rodrigues(), both ways of reading one end in rotationVector(), and the yaw-pitch-roll
 * pair rests on the plain angle pair. The functions share no state; solveGauss() is the one that
 * overwrites its inputs.
 */
#include "ZRotation.h"
#include "ZAngles.h"
#include "ZQuaternion.h"

#include <cmath>

namespace {

ZMatrix identity3()
{
    ZMatrix I(3, 3);
    I.setIdentity();
    return I;
}

// theta must be the length of (x, y, z): dividing by it gives the unit axis whose cross-product
// matrix K enters I + sin(theta) K + (1 - cos(theta)) K^2.
ZMatrix rodrigues(double x, double y, double z, double theta)
{
    // A zero vector has no axis, and the divisions below would turn it into NaN.
    if (theta == 0)
        return identity3();
    ZMatrix k(3, 1);
    k.item(0) = x / theta;
    k.item(1) = y / theta;
    k.item(2) = z / theta;
    const ZMatrix K = skewMatrix(k);
    return (identity3() + K * std::sin(theta)) + (K * K) * (1.0 - std::cos(theta));
}

// Rotation vector of R, written to v[0..2].
void rotationVector(const ZMatrix &R, double v[3])
{
    v[0] = v[1] = v[2] = 0.0;
    // For a rotation, w is the unit axis times 2 sin(theta), so s is 2 sin(theta) and the factor 2
    // cancels against cosine2 in atan2. A quarter turn about z gives w = (0, 0, 2), s = 2, cosine2
    // = 0 and v = (0, 0, pi/2).
    const double w[3] = {R.at(2, 1) - R.at(1, 2), R.at(0, 2) - R.at(2, 0), R.at(1, 0) - R.at(0, 1)};
    const double s = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    const double cosine2 = R.at(0, 0) - 1.0 + R.at(1, 1) + R.at(2, 2); // 2 cos(theta)

    if (s < 1e-6 && cosine2 < 0) {
        // (Nearly) a half turn: the antisymmetric part carries no usable axis. The trace-method
        // quaternion reads it from the symmetric part instead, with its largest vector
        // component positive; the sign of its w tells which way a nearly half turn goes.
        double q[4];
        quaternionComponentsFromRotation(R, q);
        const double n = std::sqrt(q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        const double theta = std::atan2(s, cosine2);
        // Dividing by n makes the vector part a unit axis; a negative w reverses the axis instead
        // of letting the angle pass pi.
        const double scale = (q[0] < 0 ? -theta : theta) / n;
        for (int m = 0; m < 3; ++m)
            v[m] = q[1 + m] * scale;
        return;
    }
    if (s == 0)
        return;
    const double u[3] = {w[0] / s, w[1] / s, w[2] / s};
    const double theta = std::atan2(u[0] * w[0] + u[1] * w[1] + u[2] * w[2], cosine2);
    for (int m = 0; m < 3; ++m)
        v[m] = theta * u[m];
}

} // namespace

ZMatrix skewMatrix(const ZMatrix &v)
{
    const double x = v.item(0), y = v.item(1), z = v.item(2);
    // The diagonal is never written, so this relies on a new ZMatrix being filled with zeros.
    ZMatrix K(3, 3);
    K.at(0, 1) = -z;
    K.at(0, 2) = y;
    K.at(1, 0) = z;
    K.at(1, 2) = -x;
    K.at(2, 0) = -y;
    K.at(2, 1) = x;
    return K;
}

ZMatrix rotationFromRotationVector(const ZMatrix &v)
{
    return rodrigues(v.item(0), v.item(1), v.item(2), ZMatrix::norm(v));
}

ZMatrix rotationFromRotationVector(double x, double y, double z)
{
    return rodrigues(x, y, z, std::sqrt(x * x + y * y + z * z));
}

ZMatrix rotationVectorFromRotation(const ZMatrix &R)
{
    double v[3];
    rotationVector(R, v);
    ZMatrix result(3, 1);
    for (int m = 0; m < 3; ++m)
        result.item(m) = v[m];
    return result;
}

void rotationVectorFromRotation(const ZMatrix &R, double &x, double &y, double &z)
{
    double v[3];
    rotationVector(R, v);
    x = v[0];
    y = v[1];
    z = v[2];
}

ZMatrix rotationFromAngles(double a, double b, double c)
{
    const double sa = std::sin(a), ca = std::cos(a);
    const double sb = std::sin(b), cb = std::cos(b);
    const double sc = std::sin(c), cc = std::cos(c);
    ZMatrix R(3, 3);
    R.at(0, 0) = cb * cc;
    R.at(0, 1) = -cb * sc;
    R.at(0, 2) = -sb;
    R.at(1, 0) = ca * sc - sa * sb * cc;
    R.at(1, 1) = ca * cc + sa * sb * sc;
    R.at(1, 2) = -sa * cb;
    R.at(2, 0) = sa * sc + ca * sb * cc;
    R.at(2, 1) = sa * cc - ca * sb * sc;
    R.at(2, 2) = ca * cb;
    return R;
}

void anglesFromRotation(const ZMatrix &R, double &a, double &b, double &c)
{
    // In Rx(a) Ry(b) Rz(c) element (0, 2) is sin(b). The elements read in the first branch share
    // the factor cos(b), which cancels inside atan2 as long as it is positive.
    b = asinClamped(R.at(0, 2));
    if (std::fabs(std::cos(b)) > 1e-6) {
        a = std::atan2(-R.at(1, 2), R.at(2, 2));
        c = std::atan2(-R.at(0, 1), R.at(0, 0));
    } else {
        // With cos(b) near 0 only a combination of a and c can be read (a + c for b = pi/2), so a
        // is fixed at 0 and c takes up the whole turn.
        a = 0.0;
        c = std::atan2(R.at(1, 0), R.at(1, 1));
    }
}

ZMatrix rotationFromYawPitchRoll(double yaw, double pitch, double roll)
{
    // rotationFromAngles() negates its second angle, so passing -pitch yields Ry(pitch).
    return rotationFromAngles(0, 0, roll) * rotationFromAngles(0, -pitch, 0)
           * rotationFromAngles(yaw, 0, 0);
}

void yawPitchRollFromRotation(const ZMatrix &R, double &yaw, double &pitch, double &roll)
{
    double a, b, c;
    // The transpose is Rx(-yaw) Ry(-pitch) Rz(-roll), which has the factor order
    // anglesFromRotation() reads; hence the three sign changes.
    anglesFromRotation(ZMatrix::transposed(R), a, b, c);
    yaw = -a;
    pitch = -b;
    roll = -c;
}

ZMatrix rotationBetween(const ZMatrix &a, const ZMatrix &b)
{
    const ZMatrix c = ZMatrix::cross(a, b);
    // For unit vectors this is the sine of the angle between them; other lengths would falsify the
    // angle.
    const double s = ZMatrix::norm(c);
    const bool sameSide = ZMatrix::dot(a, b) > 0;
    if (s == 0) {
        if (sameSide)
            return identity3();
        // Opposite directions: half turn about an axis perpendicular to a, taken from the
        // coordinate axis along which a is shortest.
        const double ax = std::fabs(a.item(0)), ay = std::fabs(a.item(1)), az = std::fabs(a.item(2));
        ZMatrix e(3, 1);
        // The cross product with this axis cannot vanish, since a unit vector is never parallel to
        // the axis of its smallest component. For a = (0, 0, 1), e is the x axis and the half turn
        // goes about y.
        if (ax <= ay && ax <= az)
            e.item(0) = 1.0;
        else if (ay <= az)
            e.item(1) = 1.0;
        else
            e.item(2) = 1.0;
        const ZMatrix axis = ZMatrix::cross(a, e);
        return rotationFromRotationVector(axis * (M_PI / ZMatrix::norm(axis)));
    }
    // The sine alone cannot tell an angle from its supplement: s = 0.5 means 30 degrees when the
    // dot product is positive and 150 degrees otherwise.
    const double theta = sameSide ? asinClamped(s) : M_PI - asinClamped(s);
    return rotationFromRotationVector((c / s) * theta);
}

double rotationAngle(const ZMatrix &R)
{
    // The trace-method components of a rotation are already of unit length.
    double q[4];
    quaternionComponentsFromRotation(R, q);
    return quaternionAngle(ZQuaternion(q[0], q[1], q[2], q[3]));
}

ZMatrix similarityInverse(const ZMatrix &S)
{
    const double p = S.at(0, 0), q = S.at(0, 1), tx = S.at(0, 2), ty = S.at(1, 2);
    // Determinant of the 2 x 2 part; it must not be 0. All elements are built d times too large,
    // which is why (2, 2) is set to d before the division.
    const double d = p * p + q * q;
    ZMatrix result(3, 3);
    result.at(0, 0) = p;
    result.at(0, 1) = -q;
    result.at(0, 2) = q * ty - p * tx;
    result.at(1, 0) = q;
    result.at(1, 1) = p;
    result.at(1, 2) = -q * tx - p * ty;
    result.at(2, 2) = d;
    return result / d;
}

ZMatrix inverse3x3(const ZMatrix &A)
{
    // The two other columns in cyclic order, which builds the cofactor signs into the differences
    // below without a separate sign table.
    static const int pairs[3][2] = {{1, 2}, {2, 0}, {0, 1}};
    ZMatrix adj(3, 3);
    for (int c = 0; c < 3; ++c) {
        const int a = pairs[c][0], b = pairs[c][1];
        adj.at(c, 0) = A.at(1, a) * A.at(2, b) - A.at(1, b) * A.at(2, a);
        adj.at(c, 1) = A.at(0, b) * A.at(2, a) - A.at(0, a) * A.at(2, b);
        adj.at(c, 2) = A.at(0, a) * A.at(1, b) - A.at(0, b) * A.at(1, a);
    }
    // Expansion along the first row of A, reusing the cofactors already in column 0 of adj.
    const double det = A.at(0, 0) * adj.at(0, 0) + A.at(0, 1) * adj.at(1, 0) + A.at(0, 2) * adj.at(2, 0);
    const double inv = 1.0 / det;
    for (int k = 0; k < 9; ++k)
        adj.item(k) *= inv;
    return adj;
}

ZMatrix solveGauss(ZMatrix &A, ZMatrix &b)
{
    const int n = b.rows;
    ZMatrix x(n, 1);
    for (int i = 0; i < n; ++i) {
        int p = i;
        double best = std::fabs(A.at(i, i));
        for (int r = i + 1; r < n; ++r) {
            const double m = std::fabs(A.at(r, i));
            if (m > best) {
                best = m;
                p = r;
            }
        }
        if (p != i) {
            // Columns left of i are already zero in both rows, so the exchange can start at i.
            for (int k = i; k < n; ++k) {
                const double t = A.at(i, k);
                A.at(i, k) = A.at(p, k);
                A.at(p, k) = t;
            }
            const double t = b.item(i);
            b.item(i) = b.item(p);
            b.item(p) = t;
        }
        for (int j = i + 1; j < n; ++j) {
            const double f = A.at(j, i) / A.at(i, i);
            A.at(j, i) = 0.0;
            for (int k = i + 1; k < n; ++k)
                A.at(j, k) -= f * A.at(i, k);
            b.item(j) -= f * b.item(i);
        }
    }
    // Back substitution runs upwards because row r needs the unknowns after it. For rows (0, 1),
    // (2, 0) and b = (3, 4), the exchange gives (2, 0), (0, 1) and (4, 3), then x1 = 3 and x0 = 2.
    for (int r = n - 1; r >= 0; --r) {
        double v = b.item(r);
        for (int k = r + 1; k < n; ++k)
            v -= A.at(r, k) * x.item(k);
        x.item(r) = v / A.at(r, r);
    }
    return x;
}
