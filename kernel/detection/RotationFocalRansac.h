#pragma once
// Rotation between two pictures taken from one centre with one unknown field of view, from two
// matches per hypothesis: a one-dimensional search finds the fields of view under which the two
// matches subtend equal angles in both pictures; for each, the rotation carrying the first
// picture's two rays onto the second's is fitted, and the best fit is the hypothesis, whose
// field of view also sets the inlier tolerance.
//
// The sampling follows the planar estimators (score ranking, progressive pools, a generator of
// the run's own seeded with 0).

#include "ZMatrix.h"

#include <vector>

class Camera;
class PanoLink;

// Twelve doubles of a two-match sample: per picture (first, then second) and per match (a, then
// b), the normalised radius rho (distance from the camera's centre over its radius unit) and the
// unit direction (cos, sin) of the point around the centre.
struct FocalPolarRecord
{
    double rho[2][2];    // [picture][match]
    double dir[2][2][2]; // [picture][match][cos, sin]
};

// g(theta) = c_first(theta) - c_second(theta), c the cosine of the angle between the two
// matches' rays when a point at normalised radius rho lies rho * theta / 2 off the axis.
double fieldOfViewResidual(const FocalPolarRecord& record, double theta);

// Roots of g in [low, high]: a scan by step (the last interval may end beyond high) with each
// sign change (g0 * g1 <= 0) bisected down to the tolerance; a root at a grid point may come
// twice.
void findFieldOfViewRoots(const FocalPolarRecord& record, std::vector<double>& roots, double low,
                          double high, double step, double tolerance);

// One root of g inside [lo, hi] (g(lo) = glo), halving until the interval is at most the
// tolerance; the middle of the last interval.
double bisectFieldOfView(const FocalPolarRecord& record, double lo, double glo, double hi,
                         double tolerance);

// Iteration budget: 2000 with quality 1, 4000 with quality 2, otherwise 1000 for fisheye (lens
// kind 1) and 500 for the other kinds.
int rotationFocalBudget(int quality, int lensKind);

// Estimates the rotation R (R * u1 ~ u2 on the cameras' rays) and the inliers of the first n
// matches of the link; lensKind 1 searches a fisheye field of view in [90, 230] degrees, every
// other kind a standard lens's in [10, 80] degrees (its focal r0 / tan(theta / 2), r0 the radius
// normaliser). rotation receives the best hypothesis's rotation, or stays untouched when none
// was accepted. The cameras are not changed. Returns the ascending inlier indices.
std::vector<int> estimateRotationFocalRansac(const void* context, const PanoLink& link, int n,
                                             ZMatrix& rotation, int quality, int lensKind,
                                             const Camera& cameraA, const Camera& cameraB);
