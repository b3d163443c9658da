#ifndef ZESTIMATORS_H
#define ZESTIMATORS_H

#include "ZDenseMatrix.h"
#include "ZMatrix.h"
#include "ZMatrix3.h"

// Closed-form two-view estimators from matched 2-D points.
//
// Nothing is validated: degenerate sets (coincident points, zero spread) give non-finite
// results. A fundamental matrix F relates matches by p2^T * F * p1 = 0, p = (x, y, 1).

// ---- On ZMatrix point sets (one point per column: row 0 x, row 1 y, an optional constant
// third row) ----------------------------------------------------------------------------------

// 2-D similarity (rotation, uniform scale, translation) on homogeneous columns mapping (ax, ay)
// exactly onto (bx, by) and (cx, cy) onto (dx, dy); single precision, stored in double. The
// identity when either pair is closer than minDist (equality passes).
ZMatrix similarityFromTwoPairs(float ax, float ay, float bx, float by, float cx, float cy,
                               float dx, float dy, float minDist);

// Normalised eight-point estimate (centroid and root-mean-square scaling) from the right
// singular vector of the smallest singular value; no rank-2 step, no rescaling.
ZMatrix fundamentalFromPointSets(const ZMatrix &points1, const ZMatrix &points2);

// Normalised eight-point estimate (mean distance sqrt(2)) with F[2][2] fixed to 1 before
// denormalisation, solved exactly for 8 points and in the least-squares sense beyond, then
// projected onto rank 2. When a solve or the decomposition fails (for example fewer than 8
// points or an exactly singular system) the result is a 3 x 3 matrix of NaN.
ZMatrix fundamentalFromPointSetsRank2(const ZMatrix &points1, const ZMatrix &points2);

// Unit 3 x 1 vector x that the 3 x 3 matrix M maps nearest to zero, among three least-squares
// candidates with x0, x1 or x2 fixed to 1 (the earlier candidate wins ties; a candidate whose
// fit is not finite never wins over a finite one).
ZMatrix rightNullVector(const ZMatrix &M);

// x itself when |x| < r, else sign(x) * sqrt(2 r |x| - r^2): its square is the Huber cost.
float huberResidual(float x, float r);

// ---- On ZDenseMatrix point sets (3 x N, homogeneous columns (x, y, w), w = 1) ---------------

// Hartley normalisation: normalized = T * points with T translating the centroid of the x, y
// rows to the origin and scaling their mean distance from it to sqrt(2).
void normalizePoints2D(const ZDenseMatrix &points, ZDenseMatrix &normalized, ZMatrix3 &T);

// Normalised direct linear transform: H with points2 ~ H * points1, from N >= 4 matches; H keeps
// the scale of the unit-length solution vector.
void estimateHomographyDlt(ZMatrix3 &H, const ZDenseMatrix &points1, const ZDenseMatrix &points2);

// Normalised eight-point algorithm with the rank-2 projection: x2^T * F * x1 = 0, N >= 8.
void estimateFundamentalEightPoint(ZMatrix3 &F, const ZDenseMatrix &points1,
                                   const ZDenseMatrix &points2);

// The same similarity as similarityFromTwoPairs (single precision, stored as doubles), as a
// ZMatrix3; the identity when either pair is closer than minDistance.
void similarity3FromTwoPairs(ZMatrix3 &S, float ax, float ay, float bx, float by, float cx,
                             float cy, float dx, float dy, float minDistance);

#endif // ZESTIMATORS_H
