#pragma once
// Rotation helpers of the alignment on known camera positions: scaled angles, the disagreement
// of a pair with its known positions, the yaw recentring of a position list and the residual of
// the per-group rotation and grid-angle fits.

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

// The observations of the grid-angle fit: for observation k a left rotation L_k, a grid
// rotation M_k and the index of its group.
struct GridResidualData
{
    int observations = 0;
    int groups = 0;
    std::vector<ZMatrix> left;
    std::vector<ZMatrix> grid;
    std::vector<int> groupOf;
};

// Residual callback of the grid-angle fit. Parameters: pitch offset, yaw scale, pitch scale,
// then yaw, pitch, roll per group. Observation k gives, in degrees, the angle of
// Q scaleYawPitchRoll(M_k, p[1], p[2], 1) (L_k G_g)^T with Q the pitch offset and G_g the
// rotation of its group, then two zeros. Observations whose sizes or group do not fit the
// arrays give three zeros.
void gridAngleResidual(const double* p, double* hx, int m, int n, GridResidualData* data);
// The Jacobian-size callback that goes with it: both outputs 0.
int gridResidualZeroCounts(void* unused1, void* unused2, int* first, int* second);
