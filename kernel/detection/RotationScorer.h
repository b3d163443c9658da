#pragma once
// The working object of one rotation estimation: the matched points of a picture pair in a
// compact polar form, computed once, and per candidate field of view the ray products that every
// inlier test needs, so that judging a candidate rotation costs a few multiply-adds per match.
// It also solves the second picture's field of view that makes a two-match sample consistent
// with a field of view of the first.
//
// Rays are unit vectors in a camera frame with x right, y down and z along the optical axis
// (for an equirectangular picture: theta the longitude from the centre column, z towards the
// bottom row). One scorer serves one estimator call on one thread.

#include "ZMatrix.h"

#include <vector>

class Camera;
class PanoLink;

struct ScorerPolar
{
    double theta1, h1, theta2, h2;
};

// Two matches a, b of one sample, per picture: ra = 2 h(a), rb = 2 h(b), c = cos(theta(a) -
// theta(b)), cPlus = (1 + c) / 2, cMinus = (1 - c) / 2, hSum = h(a) + h(b), hDiff = h(a) - h(b).
struct PairRecord
{
    double ra1, rb1, c1, cPlus1, cMinus1, hSum1, hDiff1;
    double ra2, rb2, c2, cPlus2, cMinus2, hSum2, hDiff2;
};

// Polar angle and h of point (x, y) of a picture (camera centre with its offsets removed).
void scorerPolarPoint(const Camera& camera, double x, double y, double& theta, double& h);

// theta = pi u; h before halving = (pi / 2 - (pi / 2) v) / pi.
void equirectPolar(double* theta, double* h, double u, double v);

// Off-axis angle of a point of polar h at field of view F, as its sine and cosine.
void offAxisAngle(int lensType, double h, double F, double& sinPhi, double& cosPhi);

// Cosine of the angle between the sample's two rays in one picture at field of view F.
double sampleAngle(int lensType, double ra, double rb, double c, double cPlus, double cMinus,
                   double hSum, double hDiff, double F);

// Fields of view F1 and F2 plausible for the lens types (bounds inclusive; NaN fails).
bool isPlausibleFieldOfViewPair(int lensType1, int lensType2, double F1, double F2);

class RotationScorer
{
public:
    // ranking: the match index of each ranking position; candidates: fields of view (radians).
    RotationScorer(const PanoLink& link, int n, const Camera& camera1, const Camera& camera2,
                   const std::vector<int>& ranking, const std::vector<double>& candidates);

    int matchCount() const { return m_n; }
    const ScorerPolar& polar(int i) const { return m_polar[static_cast<std::size_t>(i)]; }
    const double* rayProducts(int slot, int i) const
    {
        return m_products.data() + (static_cast<std::size_t>(slot) * m_n + i) * 9;
    }

    // Recomputes slot k of the ray products for field of view F (camera 1's lens type).
    void computeRayProducts(int n, const Camera& camera1, int slot, double F);

    const PairRecord& samplePair(int a, int b);

    // Newton solve (central differences, step 2 pi 1e-4, at most 20 steps, until a step is below
    // pi / 2000) of F2 making the sample's angle in the second picture equal the first's at F1.
    // Returns the number of steps taken.
    int solveSecondFieldOfView(const PairRecord& pair, double& F2, double F1) const;

    // Whether ranking position i agrees with R under the tolerance t; camera2.f holds the
    // second picture's field of view.
    bool isInlier(const ZMatrix& R, const Camera& camera1, const Camera& camera2,
                  const ScorerPolar& polar, const double* products, double t) const;

    // Inliers of R among all positions (slot k), in ranking order into out when given; with
    // allowAbandon, gives up right after position N/10 when fewer than bestCount/10 were found.
    int countInliers(const ZMatrix& R, const Camera& camera1, const Camera& camera2,
                     std::vector<int>* out, bool allowAbandon, double t,
                     const std::vector<int>& ranking, int slot, int bestCount) const;

private:
    std::vector<ScorerPolar> m_polar;
    int m_n;
    int m_lensType1, m_lensType2;
    std::vector<double> m_fieldsOfView;
    std::vector<double> m_products;
    PairRecord m_pair;
};
