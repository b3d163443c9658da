#pragma once
// Robust estimators of the planar pair models: the 2-D similarity, the homography and the
// fundamental matrix of a picture pair, each returning the ascending indices of the matches its
// best hypothesis explains; with the ray-pair builder of the known-camera rotation estimator and
// the sample check.
//
// The family shares one design. Matches are ranked by ascending score (the link's scores; equal
// scores by ascending index); hypotheses are drawn from the first-ranked matches of a pool that
// widens as the run advances (RansacSchedule); each hypothesis counts the matches within a fixed
// tolerance, and the first hypothesis reaching the largest count wins. Every run draws from a
// generator of its own seeded with 0, so equal inputs give equal results on any thread.
//
// Points come from the link's point matrices (x = row 1, y = row 0), in pixels. The match count
// n is clamped to the link's point count. The context argument is carried along and not read.

#include "detection/RotationFits.h"

#include <random>
#include <vector>

class Camera;
class PanoLink;
class ZIImageDef;

// Draws of one estimator run: values in [0, 2^31) from a generator seeded with 0.
class RansacDraws
{
public:
    RansacDraws() : m_generator(0) {}
    int next() { return static_cast<int>(m_generator() >> 1); }
    // A ranking position in [0, pool).
    int position(int pool) { return next() % pool; }

private:
    std::mt19937 m_generator;
};

// Progressive pool of a run of T iterations over n ranked matches, in single precision:
// E = max(2, 0.05 n), D = 0.25 n (E + 2 when E > D); iteration j (from 1) draws from the first
// (int)E positions while j < T/4, the first (int)min(n, D) while j < (2T)/4, then all n. A pool
// never exceeds n.
class RansacSchedule
{
public:
    RansacSchedule(int n, int iterations);
    int poolSize(int j) const;
    int early() const { return m_early; }
    int middle() const { return m_middle; }

private:
    int m_n;
    int m_iterations;
    int m_early;
    int m_middle;
};

// Match indices ordered by ascending score, equal scores by ascending index. A score missing
// from a short scores matrix counts as 0.
std::vector<int> rankMatches(const PanoLink& link, int n);

// Radial weight of a point of a width x height picture: 1 + (distance from the centre) / (half
// diagonal); 1 at the centre, 2 at a corner.
double radialWeight(double width, double height, double x, double y);

// Iteration budget and early-stop limit (the run stops once the best count exceeds the limit;
// a negative limit never stops).
struct RansacBudget
{
    int iterations;
    int stopAbove;
};
RansacBudget similarityBudget(int quality, int n);
RansacBudget homographyBudget(int quality, int n);
RansacBudget fundamentalBudget(int quality);

// Two draws; the similarity of the image planes from the two pairs (the identity when the two
// points of either picture are closer than 1 px); accepted when 2^-10 < scale^2 < 1024; a match
// is an inlier when both transfer errors are at most 10 px.
std::vector<int> estimateSimilarityRansac(const void* context, const PanoLink& link, int n,
                                          int quality, const Camera& cameraA,
                                          const Camera& cameraB, bool checkSamples);

// Four draws; the direct linear transform of the four pairs on (y, x, 1) columns; a match is an
// inlier when forward error^2 / w1 + backward error^2 / w2 < 100, with the radial weights
// w = 1 + (distance from the picture centre) / (half diagonal) of the pictures' sizes.
std::vector<int> estimateHomographyRansac(const void* context, const PanoLink& link, int n,
                                          int quality, const ZIImageDef& pictureA,
                                          const ZIImageDef& pictureB, const Camera& cameraA,
                                          const Camera& cameraB, bool checkSamples);

// Eighteen distinct ranking positions (from a pool of at least 18); the eight-point fit of the
// 18 pairs on (x, y, 1) columns; a match is an inlier when both point-to-epipolar-line
// distances are below 10 px. Every iteration runs. Fewer than 18 matches: empty.
std::vector<int> estimateFundamentalRansac(const void* context, const PanoLink& link, int n,
                                           int quality);

// Unit rays of the matches in each camera's own frame (copies with the identity orientation),
// in ranking order, with the match index of each pair.
void buildRayPairs(const void* context, std::vector<RayPair>& rayPairs,
                   std::vector<int>& matchIndices, const PanoLink& link, int n,
                   const Camera& cameraA, const Camera& cameraB);

// Whether the world rays of match k in both cameras (Camera::imageToRay, not normalised) are
// within 100 of each other: |u1 - u2|^2 <= 10000.
bool samplesAgree(const void* context, const Camera& cameraA, const Camera& cameraB,
                  const PanoLink& link, int k);
