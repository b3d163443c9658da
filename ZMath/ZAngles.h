#pragma once
// Inverse trigonometry that tolerates arguments pushed just past ±1 by rounding, and the
// trace-method quaternion components of a rotation matrix, shared by the rotation helpers.

#include "ZMatrix.h"

#include <cmath>

inline double asinClamped(double x)
{
    if (x >= 1.0)
        return M_PI / 2;
    if (x <= -1.0)
        return -M_PI / 2;
    return std::asin(x);
}

inline double acosClamped(double x)
{
    if (x >= 1.0)
        return 0.0;
    if (x <= -1.0)
        return M_PI;
    return std::acos(x);
}

// Quaternion components (w, x, y, z) of the 3x3 rotation R by the trace method: the largest of
// the four is computed from the diagonal, the others from the off-diagonal terms. The result
// is not normalised.
inline void quaternionComponentsFromRotation(const ZMatrix &R, double q[4])
{
    const double trace = R.at(0, 0) + R.at(1, 1) + R.at(2, 2);
    if (trace > 0) {
        const double root = std::sqrt(trace + 1.0);
        q[0] = root / 2;
        const double f = 0.5 / root;
        q[1] = (R.at(2, 1) - R.at(1, 2)) * f;
        q[2] = (R.at(0, 2) - R.at(2, 0)) * f;
        q[3] = (R.at(1, 0) - R.at(0, 1)) * f;
    } else {
        int i = 0;
        if (R.at(1, 1) > R.at(0, 0))
            i = 1;
        if (R.at(2, 2) > R.at(i, i))
            i = 2;
        const int j = (i + 1) % 3;
        const int k = (j + 1) % 3;
        const double root = std::sqrt(R.at(i, i) - R.at(j, j) - R.at(k, k) + 1.0);
        q[1 + i] = root / 2;
        const double f = 0.5 / root;
        q[0] = (R.at(k, j) - R.at(j, k)) * f;
        q[1 + j] = (R.at(j, i) + R.at(i, j)) * f;
        q[1 + k] = (R.at(k, i) + R.at(i, k)) * f;
    }
}
