#pragma once
// Robust estimation of the pure rotation between two pictures taken from one point (a turning
// camera, a rig turning about its centre, two frames of one video camera), with the matches
// that agree with it.
//
// estimateRotationRansac works on image points and the pictures' cameras; with an unknown field
// of view it tries every sample with a short list of candidates by lens type and refines the
// field of view around the best one. ZOSAC_Rot3D2 works on unit ray pairs of calibrated cameras
// with an orientation prior, counting in parallel.
//
// Both draw from a generator of the call's own seeded with 0, so equal inputs give equal results
// on any thread. Fewer than two matches give an empty list and a zero rotation.

#include "detection/RotationFits.h"

#include "ZMatrix.h"

#include <vector>

class Camera;
class PanoLink;

// Iteration budget B and early-stop count S (the search ends once the best count exceeds S).
struct RotationBudget
{
    int iterations;
    int stopAbove;
};
RotationBudget rotationBudget(int quality, int n);

// Sampling pools of a run of B draws over N ranked matches: P1 = max(2, 0.1 N), P2 = min(N,
// P1 + 2) when P1 > 0.25 N, else min(N, 0.25 N) (single precision, truncated; never beyond N);
// draw j (from 0) uses P1 while j < B/4, P2 while j < (2B)/4, then N.
struct RotationPools
{
    RotationPools(int n, int iterations);
    int poolSize(int j) const;
    int first, second, all, iterations;
};

// Candidate fields of view (radians) and the step (degrees) of the refinement: by the first
// camera's lens type when fieldOfView < 0 (standard 30..90 by 20, fisheye 140..200 by 30,
// equirectangular 360), else the given value alone with step 1.
std::vector<double> fieldOfViewCandidates(int lensType1, double fieldOfView, double& stepDegrees);

// The refinement's sample list: at most three (field of view, count) entries by ascending field
// of view. nextFieldOfView picks the next field of view to try with step s; updateSamples adds
// (F, c) and tells whether the list changed.
struct FieldOfViewSample
{
    double F;
    int count;
};
double nextFieldOfView(const std::vector<FieldOfViewSample>& L, double s);
bool updateSamples(std::vector<FieldOfViewSample>& L, double F, int count);

// The rotation R (R * u1 ~ u2, axes permuted to the camera code's frame by the first camera's
// lens type) and the inliers of the first matchCount matches, in ranking order (collected when
// collectInliers or refitAll is set, else empty). fieldOfView < 0: unknown, searched by lens
// type; minInliers: the field-of-view refinement runs only when it is <= 0 or reached;
// thresholdScale > 0 sets the tolerance to 0.002 x it (else 10); checkSamples runs samplesAgree
// on both matches of every sample; allowAbandon lets hopeless candidates stop counting early;
// refitAll refits the rotation over the whole best set.
void estimateRotationRansac(std::vector<int>& inliers, const void* context, const PanoLink& link,
                            int matchCount, ZMatrix& rotation, int quality, double fieldOfView,
                            const Camera& camera1, const Camera& camera2, int minInliers,
                            int* inlierCount, bool collectInliers, int thresholdScale,
                            bool checkSamples, bool sameFieldOfView, bool allowAbandon,
                            bool refitAll);

// Rotation of calibrated ray pairs (best-ranked first) near the prior R0 given in rotation: two
// ray pairs per candidate, kept when its fit residual is at most 0.005 and it deviates from R0
// by at most max(|angle of R0| / 10, 2 degrees); inliers within 0.005 of their rays. inliers
// receives the best set (ascending match indices), rotation the best candidate (zero when none).
void ZOSAC_Rot3D2(std::vector<int>& inliers, const void* context,
                  const std::vector<RayPair>& rayPairs, const std::vector<int>& matchIndices,
                  ZMatrix& rotation, int quality);
