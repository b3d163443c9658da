#pragma once
// Two-view epipolar geometry on viewing rays: the essential matrix E between the unit rays of two
// pictures (x2^T * E * x1 = 0 for a ray x1 of the first picture and the ray x2 of its match),
// estimated robustly from matched points, polished by least squares and split into the camera
// rotation that carries the first picture's rays onto the second's.
//
// Working on rays rather than pixels, it serves every lens type alike: the lens model enters
// only through Camera::imageToRay.
//
// Ray sets are n x 3 matrices, one unit ray per row, row k of both sets belonging to match k.
// Where E is handled as nine values they are in row-major order (E00, E01, E02, E10, ...). The
// scale of E carries no meaning: the linear solve gives unit norm and nothing rescales it later.
//
// Every function is re-entrant: no state survives a call.

#include "ZMatrix.h"

#include <vector>

class Camera;
class PanoLink;

// Hypotheses drawn by the estimator, each from nine matches.
constexpr int kEpipolarHypotheses = 2000;
constexpr int kEpipolarSampleSize = 9;
// Inlier limit on epipolarError.
constexpr double kEpipolarThreshold = 2e-4;
// Least-squares passes after the hypothesis loop.
constexpr int kEpipolarRefinementPasses = 2;

// Estimates the rotation between two pictures from the first n matches of the link (point k of
// the first picture from column k of link.points1, x = row 1, y = row 0; likewise points2 for
// the second). rotation receives a new 3 x 3 matrix, inlierCount the inlier count of the best
// hypothesis (before refinement). Returns the ascending indices of the matches that the refined
// model explains. n is clamped to the point matrices' columns; with no match left the result is
// empty, the count 0 and the rotation the zero matrix. camera1 and camera2 may be one record. Equal inputs always give equal results: the draws come from a
// generator of the call's own, seeded with 0.
std::vector<int> estimateEpipolarModel(const PanoLink& link, int n, const Camera& camera1,
                                       const Camera& camera2, ZMatrix& rotation, int& inlierCount);

// Unit rays of the first n matches of the link (n clamped to its columns), through each camera's
// imageToRay, as n x 3 matrices.
void epipolarRays(const PanoLink& link, int n, const Camera& camera1, const Camera& camera2,
                  ZMatrix& X1, ZMatrix& X2);

// Linear solve from m >= 9 ray pairs (m x 3 each): the right singular vector of the m x 9 system
// (row i = row-major x2 * x1^T) that belongs to the smallest singular value, read as E in
// row-major order. Below 9 pairs: writes "Not enough points to compute essential matrix" to
// standard output and returns the 3 x 3 zero matrix.
ZMatrix essentialMatrixFromPoints(const ZMatrix& X1, const ZMatrix& X2);

// Nearest essential matrix: U * diag(a, a, 0) * V^T with a the mean of the two largest singular
// values of E = U * diag(s1, s2, s3) * V^T; not rescaled.
ZMatrix projectToEssential(const ZMatrix& E);

// (x2^T E x1)^2 / (|E x1|^2 + |E^T x2|^2); independent of the scale of E, not-a-number for the
// zero matrix. E as nine row-major values.
inline double epipolarError(const double* e, double x1x, double x1y, double x1z, double x2x,
                            double x2y, double x2z)
{
    const double a0 = e[0] * x1x + e[1] * x1y + e[2] * x1z;
    const double a1 = e[3] * x1x + e[4] * x1y + e[5] * x1z;
    const double a2 = e[6] * x1x + e[7] * x1y + e[8] * x1z;
    const double b0 = e[0] * x2x + e[3] * x2y + e[6] * x2z;
    const double b1 = e[1] * x2x + e[4] * x2y + e[7] * x2z;
    const double b2 = e[2] * x2x + e[5] * x2y + e[8] * x2z;
    const double r = x2x * a0 + x2y * a1 + x2z * a2;
    return (r * r) / ((a0 * a0 + a1 * a1 + a2 * a2) + (b0 * b0 + b1 * b1 + b2 * b2));
}
// The same on a 3 x 3 matrix.
double epipolarError(const ZMatrix& E, double x1x, double x1y, double x1z, double x2x, double x2y,
                     double x2z);

// Number of rows i whose pair (row i of X1, row i of X2) has an error at most the threshold.
int countEpipolarInliers(const ZMatrix& X1, const ZMatrix& X2, const ZMatrix& E, double threshold);

// The rows whose error is at most the threshold, in ascending order, into X1in and X2in; writes
// "inliers: <kept>/<rows>" and a line end to standard output.
void selectEpipolarInliers(const ZMatrix& X1, const ZMatrix& X2, const ZMatrix& E,
                           double threshold, ZMatrix& X1in, ZMatrix& X2in);

// The four poses of E, in the order (R1, t), (R1, -t), (R2, t), (R2, -t), with R1 = U W Vt,
// R2 = U W^T Vt, t the third column of U, after turning U and Vt into rotations. Both outputs
// hold exactly four entries (3 x 3 rotations, 3 x 1 translations).
void decomposeEssential(const ZMatrix& E, std::vector<ZMatrix>& rotations,
                        std::vector<ZMatrix>& translations);

// Index of the pose with the smallest ray-distance sum, ties to the lower index (so R1 unless
// R2's sum is strictly smaller: poses 0, 1 share R1 and 2, 3 share R2).
int chooseEssentialPose(const double sums[4]);
