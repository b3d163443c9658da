#ifndef ZROTATION_H
#define ZROTATION_H

#include "ZMatrix.h"

// Orientation convention of the whole system: a camera rotation is
//   R = Rz(roll) * Ry(pitch) * Rx(yaw)
// with right-handed elementary rotations acting on column vectors, angles in radians.
// Rotations are 3 x 3 ZMatrix values, vectors 3 x 1 (items 0, 1, 2 are read, so 1 x 3 works too).

// Matrix of the cross product with v: skewMatrix(v) * w = v x w.
ZMatrix skewMatrix(const ZMatrix &v);

// Rodrigues' formula; the zero vector gives the identity.
ZMatrix rotationFromRotationVector(const ZMatrix &v);
ZMatrix rotationFromRotationVector(double x, double y, double z);

// Axis times angle, angle in [0, pi]. The identity gives (0, 0, 0); a half turn gives its axis
// times pi (the axis' largest component positive).
ZMatrix rotationVectorFromRotation(const ZMatrix &R);
void rotationVectorFromRotation(const ZMatrix &R, double &x, double &y, double &z);

// Rx(a) * Ry(-b) * Rz(c). Note the minus on b: anglesFromRotation returns (a, -b, c) for it.
ZMatrix rotationFromAngles(double a, double b, double c);
// Angles with R = Rx(a) * Ry(b) * Rz(c); at gimbal lock a = 0.
void anglesFromRotation(const ZMatrix &R, double &a, double &b, double &c);

ZMatrix rotationFromYawPitchRoll(double yaw, double pitch, double roll);
// Yaw and roll in [-pi, pi], pitch in [-pi/2, pi/2]; at gimbal lock yaw is -0.0.
void yawPitchRollFromRotation(const ZMatrix &R, double &yaw, double &pitch, double &roll);

// Rotation taking the unit vector a onto the unit vector b. Parallel vectors give the identity,
// opposite ones a half turn about an axis perpendicular to a.
ZMatrix rotationBetween(const ZMatrix &a, const ZMatrix &b);

// Angle of R read through its quaternion (trace method); in [0, 2 pi], so a turn by more than
// 2 pi / 3 may come out as 2 pi minus the angle.
double rotationAngle(const ZMatrix &R);

// Inverse of the 2-D similarity with rows (p, q, tx), (-q, p, ty), (0, 0, 1).
ZMatrix similarityInverse(const ZMatrix &S);
// Adjugate divided by the determinant; a singular matrix gives infinities or NaN.
ZMatrix inverse3x3(const ZMatrix &A);
// Gaussian elimination with partial pivoting; A and b are consumed (A becomes upper triangular).
ZMatrix solveGauss(ZMatrix &A, ZMatrix &b);

#endif // ZROTATION_H
