#ifndef ZQUATERNION_H
#define ZQUATERNION_H

#include "ZMatrix.h"

#include <Wm5Quaternion.h>

#include <array>
#include <vector>

// Unit quaternions (w, x, y, z) of 3 x 3 rotation matrices acting on column vectors.
// Quaternions are taken and returned by value; q and -q stand for the same rotation.
typedef Wm5::Quaternion<double> ZQuaternion;

// Trace method; the result is normalised. A positive trace gives w > 0.
ZQuaternion quaternionFromRotation(const ZMatrix &R);
// Normalises q first; the zero quaternion gives the identity.
ZMatrix rotationFromQuaternion(const ZQuaternion &q);

// |2 acos(w)| in [0, 2 pi] (q is not normalised); 0 when the vector part vanishes.
double quaternionAngle(const ZQuaternion &q);
// Angle of the rotation taking q1 to q2.
double quaternionAngleBetween(const ZQuaternion &q1, const ZQuaternion &q2);
double rotationAngleViaQuaternion(const ZMatrix &R);

// Normalised mean of the quaternions of the rotations, each first brought into the hemisphere of
// the first one. An empty list gives the identity.
ZMatrix averageRotation(const std::vector<ZMatrix> &rotations);

// q or -q, whichever lies in the hemisphere of the reference (a zero dot product keeps q).
ZQuaternion alignQuaternion(const ZQuaternion &q, const ZQuaternion &reference);

// Elementary rotations; sine and cosine are evaluated in single precision.
ZMatrix rotationX(float angle);
ZMatrix rotationY(float angle);
ZMatrix rotationZ(float angle);

// diag(s, s, 1): homogeneous scaling of 2-D points.
ZMatrix scaleMatrix(double s);

// Element (r, c) at index 3 r + c.
std::array<double, 9> arrayFromMatrix3(const ZMatrix &m);
ZMatrix matrixFromArray3(const std::array<double, 9> &values);

#endif // ZQUATERNION_H
