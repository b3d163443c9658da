/*
 * Compares camera rotations with known ones and gives the residuals for fitting them, with angles
 * in radians unless converted. Most of the functions rest on scaleYawPitchRoll, which takes a
 * rotation apart into angles, scales these and builds it up again. A mismatch is measured by
 * multiplying one rotation with the transpose of its partner, which gives the identity for a
 * perfect match. No state is shared between the functions.
 */
#include "optimiser/GridRotation.h"

#include "ZRotation.h"

#include <algorithm>
#include <cmath>

ZMatrix scaleYawPitchRoll(const ZMatrix& R, double a, double b, double c)
{
    double yaw, pitch, roll;
    yawPitchRollFromRotation(R, yaw, pitch, roll);
    return rotationFromYawPitchRoll(a * yaw, b * pitch, c * roll);
}

double pairRotationDiscrepancy(const ZMatrix& A, const ZMatrix& B, const ZMatrix& C, const ZMatrix& D, double fov,
                               double refFov)
{
    const ZMatrix At = ZMatrix::transposed(A);
    // The product is the identity when A B^T equals C D^T, so a turn common to both references
    // does not count if applied from the right.
    const double first = rotationAngle(At * C * ZMatrix::transposed(D) * B);
    if (refFov < 0)
        return first;
    const double s = fov / refFov;
    // With fov 60 and refFov 50 the factor is 1.2, so a yaw of 10 degrees becomes 12; roll stays.
    const ZMatrix Cs = scaleYawPitchRoll(C, s, s, 1.0);
    const ZMatrix Ds = scaleYawPitchRoll(D, s, s, 1.0);
    const double second = rotationAngle(At * Cs * ZMatrix::transposed(Ds) * B);
    return std::min(first, second);
}

void recentreYawRange(std::vector<float>& ypr)
{
    const size_t n = ypr.size() / 3;
    if (n == 0)
        return;
    float lo = ypr[0], hi = ypr[0];
    for (size_t k = 1; k < n; ++k) {
        lo = std::min(lo, ypr[3 * k]);
        hi = std::max(hi, ypr[3 * k]);
    }
    // Yaws from 0.2 to 1.0 have the centre 0.6 and end up between -0.4 and 0.4.
    const float mid = (lo + hi) / 2.0f;
    if (std::fabs(double(mid)) < 0.2617993877991494)
        return;
    for (size_t k = 0; k < n; ++k)
        ypr[3 * k] -= mid;
}

CostFunctor::CostFunctor(const ZMatrix& camera, const ZMatrix& known) : m_known(known)
{
    double yaw, pitch, roll;
    yawPitchRollFromRotation(camera, yaw, pitch, roll);
    m_camera = rotationFromYawPitchRoll(yaw, pitch, roll);
}

double CostFunctor::wrap(double angle)
{
    constexpr double pi = 3.141592653589793;
    // Infinity would keep the loops below running forever. A finite 4.0 becomes about -2.283.
    if (!std::isfinite(angle))
        return angle;
    while (angle > pi)
        angle -= 2.0 * pi;
    while (angle < -pi)
        angle += 2.0 * pi;
    return angle;
}

bool CostFunctor::operator()(const double* global, const double* scales, const double* group, double* residual) const
{
    const ZMatrix G = rotationFromYawPitchRoll(global[0], global[1], global[2]);
    const ZMatrix P = rotationFromYawPitchRoll(group[0], group[1], group[2]);
    const ZMatrix K = scaleYawPitchRoll(m_known, scales[0], scales[1], 1.0);
    const ZMatrix E = G * K * ZMatrix::transposed(m_camera * P);
    double yaw, pitch, roll;
    yawPitchRollFromRotation(E, yaw, pitch, roll);
    residual[0] = wrap(yaw);
    residual[1] = wrap(pitch);
    residual[2] = wrap(roll);
    return true;
}

void gridAngleResidual(const double* p, double* hx, int m, int n, GridResidualData* data)
{
    if (!p || !hx || !data)
        return;
    const int observations = std::min(data->observations, n / 3);
    for (int k = 0; k < observations; ++k) {
        double* out = hx + 3 * k;
        // Zeroed first, so that a skipped observation leaves three zeros.
        out[0] = out[1] = out[2] = 0.0;
        if (size_t(k) >= data->left.size() || size_t(k) >= data->grid.size() || size_t(k) >= data->groupOf.size())
            continue;
        const int g = data->groupOf[size_t(k)];
        // The group's last angle is p[5 + 3g], so group 1 needs at least 9 parameters.
        if (g < 0 || g >= data->groups || 5 + 3 * g >= m)
            continue;
        const ZMatrix Q = rotationFromYawPitchRoll(0.0, p[0], 0.0);
        const ZMatrix G = rotationFromYawPitchRoll(p[3 + 3 * g], p[4 + 3 * g], p[5 + 3 * g]);
        const ZMatrix M = scaleYawPitchRoll(data->grid[size_t(k)], p[1], p[2], 1.0);
        const ZMatrix E = Q * M * ZMatrix::transposed(data->left[size_t(k)] * G);
        out[0] = rotationAngle(E) * 180.0 / M_PI;
    }
}

int gridResidualZeroCounts(void*, void*, int* first, int* second)
{
    if (first)
        *first = 0;
    if (second)
        *second = 0;
    return 0;
}
