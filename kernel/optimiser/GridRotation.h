#pragma once
// Rotation helpers of the alignment on known camera positions: scaled angles, the disagreement
// of a pair with its known positions, the yaw recentring of a position list and the residual of
// the per-group rotation fit.

#include "ZMatrix.h"

#include <vector>

// rotationFromYawPitchRoll(a yaw, b pitch, c roll) of the angles of R.
ZMatrix scaleYawPitchRoll(const ZMatrix& R, double a, double b, double c);

// Angle between the relative rotation of cameras A, B and that of their references C, D; with
// refFov >= 0 the smaller of it and the angle against the references with yaw and pitch scaled
// by fov / refFov.
double pairRotationDiscrepancy(const ZMatrix& A, const ZMatrix& B, const ZMatrix& C, const ZMatrix& D, double fov,
                               double refFov);

// Moves the yaws of a yaw, pitch, roll list so that their range is centred on 0, unless its
// centre is already within 15 degrees.
void recentreYawRange(std::vector<float>& ypr);

// Residual of one picture in the group-rotation fit: yaw, pitch and roll of G K' (C P)^T, with
// C the camera rotation, K' the known rotation with scaled yaw and pitch, G the global and P the
// group rotation.
class CostFunctor
{
public:
    CostFunctor(const ZMatrix& camera, const ZMatrix& known);

    bool operator()(const double* global, const double* scales, const double* group, double* residual) const;

    // The angle brought into [-pi, pi] by whole turns.
    static double wrap(double angle);

private:
    ZMatrix m_camera;
    ZMatrix m_known;
};
