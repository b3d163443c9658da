#ifndef ZFITS_H
#define ZFITS_H

#include "ZMatrix.h"

// Least-squares fits over small point sets given as parallel coordinate arrays of n points.
// Nothing is checked: n <= 0 or degenerate sets give non-finite values or an arbitrary rotation,
// never a crash. The 3 x 3 decompositions are Wild Magic's singular value decomposition.

// Straight line a * x + b * y + c = 0 through 2-D points (single precision). Regresses y on x
// when var(x) > var(y) (giving a = -slope, b = 1), else x on y (a = 1, b = -slope). When
// residuals is not null, residuals[i] receives the absolute regression residual of point i.
// Returns sqrt(sum of squared residuals) / n.
float fitLine(int n, const float *x, const float *y, float *a, float *b, float *c,
              float *residuals);

// Plane through 3-D points (single precision): the centroid and the unit normal, the singular
// vector of the covariance matrix that belongs to its smallest singular value. The normal's
// sign is whatever the decomposition gives.
void fitPlane(int n, const float *x, const float *y, const float *z, float *nx, float *ny,
              float *nz, float *cx, float *cy, float *cz);

// Index (0, 1 or 2) of the smallest of three singular values; on ties the lower index.
int smallestSingularIndex(float d0, float d1, float d2);

// Rotation R carrying the rays (x1, y1, f1) of camera 1 onto the rays (x2, y2, f2) of camera 2
// (each match weighted so that it adds the outer product of the unit rays), computed in single
// precision. R is resized to 3 x 3. Returns the mean squared length of R * ray1 - ray2.
float rotationFromImagePoints(int n, const float *x1, const float *y1, const float *x2,
                              const float *y2, ZMatrix &R, float f1, float f2);

// Proper rotation R minimising the sum of |b_i - R * a_i|^2 over directions from a common
// origin (orthogonal Procrustes, double precision); a best orthogonal fit that is a reflection
// is turned into the nearest rotation. R is resized to 3 x 3. Returns the mean squared residual.
float rotationFromPointSets(int n, const double *ax, const double *ay, const double *az,
                            const double *bx, const double *by, const double *bz, ZMatrix &R);

#endif // ZFITS_H
