/*
 * Converts between rotation matrices and quaternions, measures rotation angles, averages rotations
 * and builds axis rotations and scalings. Quaternions hold w, x, y, z at indices 0 to 3. Both
 * conversions normalise, so averageRotation can work on plain component sums between them. The
 * matrix builders list their values row by row and leave the placing to matrixFromArray3.
 */
#include "ZQuaternion.h"
#include "ZAngles.h"

#include <Wm5Math.h>

#include <cmath>

namespace {

ZQuaternion normalizedQuaternion(const ZQuaternion &q)
{
    const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // A zero or NaN length fails this test and gives the zero quaternion instead of a division by
    // zero.
    if (length > 0) {
        const double inv = 1.0 / length;
        return ZQuaternion(q[0] * inv, q[1] * inv, q[2] * inv, q[3] * inv);
    }
    return ZQuaternion(0.0, 0.0, 0.0, 0.0);
}

ZQuaternion product(const ZQuaternion &a, const ZQuaternion &b)
{
    // The order of the factors matters: i * j gives k, while j * i gives -k.
    return ZQuaternion(a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
                       a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
                       a[0] * b[2] + a[2] * b[0] + a[3] * b[1] - a[1] * b[3],
                       a[0] * b[3] + a[3] * b[0] + a[1] * b[2] - a[2] * b[1]);
}

ZQuaternion inverse(const ZQuaternion &q)
{
    const double n = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    if (n > 0) {
        // Dividing the conjugate by the squared length inverts quaternions of any nonzero length,
        // not just unit ones.
        const double inv = 1.0 / n;
        return ZQuaternion(q[0] * inv, -q[1] * inv, -q[2] * inv, -q[3] * inv);
    }
    return ZQuaternion(0.0, 0.0, 0.0, 0.0);
}

} // namespace

ZQuaternion quaternionFromRotation(const ZMatrix &R)
{
    double q[4]; // w, x, y, z
    quaternionComponentsFromRotation(R, q);
    return normalizedQuaternion(ZQuaternion(q[0], q[1], q[2], q[3]));
}

ZMatrix rotationFromQuaternion(const ZQuaternion &quaternion)
{
    // The formula below holds only for unit length. A zero quaternion stays zero here and comes
    // out as the identity matrix.
    const ZQuaternion q = normalizedQuaternion(quaternion);
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    return matrixFromArray3({1 - 2 * y * y - 2 * z * z, 2 * x * y - 2 * w * z, 2 * x * z + 2 * w * y,
                             2 * x * y + 2 * w * z, 1 - 2 * x * x - 2 * z * z, 2 * y * z - 2 * w * x,
                             2 * x * z - 2 * w * y, 2 * y * z + 2 * w * x, 1 - 2 * x * x - 2 * y * y});
}

double quaternionAngle(const ZQuaternion &q)
{
    const double s = q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    // With almost no vector part the angle is taken as 0; the negated test sends NaN the same way.
    if (!(s > Wm5::Math<double>::ZERO_TOLERANCE))
        return 0.0;
    // w is the cosine of half the angle, so w = 0.7071 means a quarter turn.
    return std::fabs(2 * acosClamped(q[0]));
}

double quaternionAngleBetween(const ZQuaternion &q1, const ZQuaternion &q2)
{
    // The relative quaternion has length |q2| / |q1|, so its w is a cosine only when both inputs
    // are equally long.
    return quaternionAngle(product(inverse(q1), q2));
}

double rotationAngleViaQuaternion(const ZMatrix &R)
{
    return quaternionAngle(quaternionFromRotation(R));
}

ZMatrix averageRotation(const std::vector<ZMatrix> &rotations)
{
    ZQuaternion sum = ZQuaternion::ZERO;
    ZQuaternion first = ZQuaternion::ZERO;
    for (size_t n = 0; n < rotations.size(); ++n) {
        ZQuaternion q = quaternionFromRotation(rotations[n]);
        // q and -q are the same rotation, yet would cancel in the sum: (1,0,0,0) plus (-1,0,0,0)
        // is zero. Each later quaternion is therefore turned to the side of the first.
        if (n == 0)
            first = q;
        else
            q = alignQuaternion(q, first);
        for (int c = 0; c < 4; ++c)
            sum[c] += q[c];
    }
    const double count = static_cast<double>(rotations.size());
    ZQuaternion mean;
    if (count != 0) {
        const double inv = 1.0 / count;
        for (int c = 0; c < 4; ++c)
            mean[c] = sum[c] * inv;
    } else {
        // An empty list ends as the identity: on normalising, the squares overflow to infinity,
        // the inverse length becomes 0 and so does every component.
        for (int c = 0; c < 4; ++c)
            mean[c] = Wm5::Math<double>::MAX_REAL;
    }
    return rotationFromQuaternion(mean);
}

ZQuaternion alignQuaternion(const ZQuaternion &q, const ZQuaternion &r)
{
    const double d = q[0] * r[0] + q[1] * r[1] + q[2] * r[2] + q[3] * r[3];
    if (d < 0)
        return ZQuaternion(-q[0], -q[1], -q[2], -q[3]);
    return q;
}

ZMatrix rotationX(float angle)
{
    // With a float argument sine and cosine are computed in single precision, so the matrix is
    // orthogonal only to about 1e-7.
    const double s = std::sin(angle), c = std::cos(angle);
    // A positive angle turns y towards z: at a quarter turn the middle column is (0, 0, 1).
    return matrixFromArray3({1, 0, 0, 0, c, -s, 0, s, c});
}

ZMatrix rotationY(float angle)
{
    const double s = std::sin(angle), c = std::cos(angle);
    // The minus sign sits below the diagonal here because a positive angle turns z towards x.
    return matrixFromArray3({c, 0, s, 0, 1, 0, -s, 0, c});
}

ZMatrix rotationZ(float angle)
{
    const double s = std::sin(angle), c = std::cos(angle);
    return matrixFromArray3({c, -s, 0, s, c, 0, 0, 0, 1});
}

ZMatrix scaleMatrix(double s)
{
    // The last diagonal element stays 1, so a homogeneous 2-D point (2, 3, 1) scaled by 10 becomes
    // (20, 30, 1).
    return matrixFromArray3({s, 0, 0, 0, s, 0, 0, 0, 1});
}

std::array<double, 9> arrayFromMatrix3(const ZMatrix &m)
{
    std::array<double, 9> values{};
    // The array is row by row but ZMatrix stores columns, so a plain copy would transpose:
    // values[1] is element (0, 1), which lives at data[3].
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            values[3 * r + c] = m.at(r, c);
    return values;
}

ZMatrix matrixFromArray3(const std::array<double, 9> &values)
{
    ZMatrix m(3, 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.at(r, c) = values[3 * r + c];
    return m;
}
