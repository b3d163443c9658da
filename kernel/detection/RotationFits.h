#pragma once
// Rotations carrying the rays of matched points in a first picture onto their rays in a second
// (R * u1 ~ u2), by weighted orthogonal Procrustes with a reflection guard, and a few further
// operations of the same geometry: a bilinear constraint fit, fits through the numerical core's
// point-set rotation, the projection of a direction into a standard-lens picture, and means and
// variances of two arrays.
//
// Rays of image points are the cameras' undistorted unit rays (Camera::idealImageToRay, x right,
// y down, z forward), evaluated with the field of view stored in each camera record.

#include "ZMatrix.h"

#include <Eigen/Core>

#include <vector>

class Camera;
class PanoLink;

// The six values of one match's rays: u1 in the first camera, u2 in the second.
struct RayPair
{
    double u1[3];
    double u2[3];
};

// Procrustes core: R = U diag(1, 1, det(U V^T)) V^T of H = sum of w_i u2_i u1_i^T (Jacobi SVD,
// decreasing singular values; the zero matrix gives the identity).
Eigen::Matrix3d procrustesRotation(const Eigen::Matrix3d& H);

// Two matches (x1[i], y1[i]) -> (x2[i], y2[i]), weights 0.5: R (3 x 3) and the mean squared ray
// distance, in single precision.
float fitRotationTwoPoints(const double* x1, const double* y1, const double* x2, const double* y2,
                           const Camera& camera1, const Camera& camera2, ZMatrix& R);

// Two ray pairs, weights 0.5: R and the mean ray distance, in single precision.
float fitRotationTwoRayPairs(const RayPair& a, const RayPair& b, Eigen::Matrix3d& R);

// count matches, weights 1 / count; count <= 0 gives the identity.
void fitRotationPoints(const double* x1, const double* y1, const double* x2, const double* y2,
                       const Camera& camera1, const Camera& camera2, ZMatrix& R, int count);

// fitRotationPoints over the first count listed matches of the link (x from row 1, y from row 0
// of its point matrices); the list must hold at least count indices, each a column of the link.
void refitRotationFromInliers(const void* context, const PanoLink& link,
                              const std::vector<int>& indices, const Camera& camera1,
                              const Camera& camera2, ZMatrix& R, int count);

// The nine entries of the right singular vector of A (rows x 9) that belongs to its smallest
// singular value.
std::vector<double> smallestRightSingularVector(const Eigen::Matrix<double, Eigen::Dynamic, 9>& A);

// M (3 x 3) with p1^T M p2 = 0 in the least-squares sense over count point pairs, p = (x, y, 1),
// unnormalised coordinates; M(i, j) = f[i + 3 j] of the smallest right singular vector f.
void bilinearConstraintFit(const double* x1, const double* y1, const double* x2, const double* y2,
                           ZMatrix& M, int count);

// R from two matches: rays of the four points scaled to 100, through rotationFromPointSets.
void rotationFromTwoMatches(const Camera& camera1, const Camera& camera2, ZMatrix& R, double x1a,
                            double x1b, double y1a, double y1b, double x2a, double x2b,
                            double y2a, double y2b);

// R from count matches with unit rays, through rotationFromPointSets.
void rotationFromMatches(const double* x1, const double* y1, const double* x2, const double* y2,
                         const Camera& camera1, const Camera& camera2, ZMatrix& R, int count);

// Pixel of direction (vx, vy, vz) turned by R in a standard-lens picture of field of view
// camera.f: x = cx + d + cx (R row 0 . v) / tan(F/2), y = cy + e + cx (R row 1 . v) / tan(F/2);
// no perspective division.
void projectToStandardLens(const Camera& camera, const ZMatrix& R, double& x, double& y,
                           double vx, double vy, double vz);

// Population means and variances of a[0..n) and b[0..n).
void meanAndVariance(const double* a, const double* b, int n, double& meanA, double& meanB,
                     double& varianceA, double& varianceB);

// The pure rotation R (R * x1 ~ x2) of n unit ray pairs (rows of the n x 3 matrices X1 and X2)
// seen from one point, robust to matches that do not move with the rest (mismatches, points on
// a lens's rim, a fixed overlay): two-pair hypotheses scored by their squared residuals (chord
// length between R * x1 and x2) truncated at maxResidual, then Procrustes refits over the pairs
// within a tolerance that follows the spread of the inliers' residuals from the best hypothesis
// on (at most maxResidual, at least a twentieth of it). inliers receives the final pairs in ascending order. Fewer than two pairs
// give the zero matrix and no inliers. Draws come from a generator of the call's own seeded
// with 0.
ZMatrix robustRotationOfRays(const ZMatrix& X1, const ZMatrix& X2, double maxResidual,
                             std::vector<int>& inliers);
