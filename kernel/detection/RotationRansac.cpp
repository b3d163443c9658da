/*
 * Finds the rotation between two matched pictures by fitting it to samples of two matches and
 * counting how many other matches agree. One search works on image points: each sample is tried
 * with several fields of view for the first picture, the scorer solves the second picture's, and
 * the accepted rotation with the highest count survives; a field-of-view refinement and a refit
 * may follow before the axes are permuted. The other search works on ready rays and admits just
 * rotations near a prior. Both share the iteration budget and the widening sampling pools, and
 * compare counts strictly, so the earlier of two equal candidates stays.
 */
#include "detection/RotationRansac.h"

#include "detection/RansacEstimators.h"
#include "detection/RotationScorer.h"
#include "document/PanoLink.h"

#include "KernelContext.h"
#include "ZChronometer.h"
#include "ZOmp.h"
#include "camera/Camera.h"

#include <tbb/concurrent_vector.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;
// Largest residual a two-match fit may have and still be counted. Both searches apply it before
// the count, so a sample whose two matches no single rotation can carry costs no pass over the
// matches.
constexpr float kMaxFitResidual = 0.005f;

void zero3x3(ZMatrix& R)
{
    R = ZMatrix(3, 3);
}

} // namespace

RotationBudget rotationBudget(int quality, int n)
{
    // Below 2000 matches the stop count is fixed, from there on it is a share of n. With quality 1
    // it jumps from 400 at n = 1999 to 500 at n = 2000; in the other two cases the formulas meet
    // there, at 400 and 200.
    if (quality == 1)
        return {1500, n < 2000 ? 400 : n / 4};
    if (quality == 2)
        return {4000, n < 2000 ? 400 : n / 5};
    return {800, n < 2000 ? 200 : n / 10};
}

RotationPools::RotationPools(int n, int iterations_) : all(n), iterations(iterations_)
{
    const float N = static_cast<float>(n);
    const float P1 = std::max(2.0f, 0.1f * N);
    // Small sets need the first branch: with n = 6, P1 = 2 exceeds 0.25 * 6 = 1.5, so the second
    // pool becomes 4 rather than a single match. With n = 100 the pools are 10, 25 and 100.
    const float P2 = P1 > 0.25f * N ? std::min(N, P1 + 2.0f) : std::min(N, 0.25f * N);
    first = std::min(n, static_cast<int>(P1));
    second = std::min(n, static_cast<int>(P2));
}

int RotationPools::poolSize(int j) const
{
    // With 800 iterations, turns 0 to 199 use the first pool, 200 to 399 the second and the rest
    // all matches. The index counts loop turns, including those that reject their sample, so
    // rejections also move the search on to wider pools.
    if (j < iterations / 4)
        return first;
    if (j < (2 * iterations) / 4)
        return second;
    return all;
}

std::vector<double> fieldOfViewCandidates(int lensType1, double fieldOfView, double& stepDegrees)
{
    double first, last;
    if (fieldOfView >= 0) {
        // A given value becomes degrees here and radians again below, so that it can share the
        // loop with the lists; first = last makes it a list of one.
        first = last = fieldOfView * 180 / kPi;
        stepDegrees = 1;
    } else if (lensType1 == LensModel_fisheye) {
        first = 140;
        last = 200;
        stepDegrees = 30;
    } else if (lensType1 == LensModel_equirectangular) {
        first = last = 360;
        stepDegrees = 1;
    } else {
        first = 30;
        last = 90;
        stepDegrees = 20;
    }
    std::vector<double> list;
    // The small margin keeps rounding in the running sum from dropping the last value: the
    // standard case gives 30, 50, 70 and 90 degrees, the fisheye case 140, 170 and 200.
    for (double v = first; v <= last + 1e-5; v += stepDegrees)
        list.push_back(v * kPi / 180);
    return list;
}

double nextFieldOfView(const std::vector<FieldOfViewSample>& L, double s)
{
    // L must hold at least one entry and be sorted by F. The step s may be negative, and the moves
    // past an end then turn inwards: with L[0].F at 50 degrees and s = -2.5 degrees, L[0].F - s is
    // 52.5.
    if (L.size() == 1)
        return L[0].F + s;
    if (L.size() == 2) {
        if (L[0].count == L[1].count)
            return (L[0].F + L[1].F) / 2;
        return L[0].count > L[1].count ? L[0].F - s : L[1].F + s;
    }
    const int c0 = L[0].count, c1 = L[1].count, c2 = L[2].count;
    // The middle entry is no peak here, so the try goes past the end with the higher count, the
    // low end winning a tie: counts 50, 30, 40 lead to L[0].F - s, counts 40, 30, 50 to L[2].F +
    // s.
    if (c0 > c1)
        return (c1 >= c2 || c0 >= c2) ? L[0].F - s : L[2].F + s;
    if (c1 <= c2)
        return L[2].F + s;
    if (c0 == c1)
        return L[0].F - s;
    // The middle count is now strictly the highest, so the peak is bracketed and the gap towards
    // the better neighbour is halved: counts 30, 50, 40 at 45, 50 and 55 degrees give 52.5.
    return c0 >= c2 ? (L[0].F + L[1].F) / 2 : (L[1].F + L[2].F) / 2;
}

bool updateSamples(std::vector<FieldOfViewSample>& L, double F, int count)
{
    const std::vector<FieldOfViewSample> before = L;
    if (L.size() >= 3) {
        std::size_t smallest = 0;
        for (std::size_t i = 1; i < L.size(); ++i)
            if (L[i].count < L[smallest].count)
                smallest = i;
        // A full list gives up its weakest entry only for a strictly higher count. With counts 30,
        // 50, 40 a new 35 replaces the 30, while a new 30 changes nothing and the function returns
        // false.
        if (L[smallest].count < count)
            L[smallest] = {F, count};
    } else {
        L.push_back({F, count});
    }
    // nextFieldOfView takes the first and last entries as the lowest and highest field of view, so
    // the order has to be restored after an insertion.
    std::stable_sort(L.begin(), L.end(),
                     [](const FieldOfViewSample& a, const FieldOfViewSample& b) { return a.F < b.F; });
    if (L.size() != before.size())
        return true;
    for (std::size_t i = 0; i < L.size(); ++i)
        if (L[i].F != before[i].F || L[i].count != before[i].count)
            return true;
    return false;
}

void estimateRotationRansac(std::vector<int>& inliers, const void* context, const PanoLink& link,
                            int matchCount, ZMatrix& rotation, int quality, double fieldOfView,
                            const Camera& camera1, const Camera& camera2, int minInliers,
                            int* inlierCount, bool collectInliers, int thresholdScale,
                            bool checkSamples, bool sameFieldOfView, bool allowAbandon,
                            bool refitAll)
{
    // Bounding N by the columns of both point arrays keeps a matchCount that is too large from
    // reading past them; a negative one becomes 0.
    const int N = std::max(0, std::min(matchCount, std::min(link.points1.cols, link.points2.cols)));
    const double t = thresholdScale > 0 ? 0.002 * thresholdScale : 10.0;
    // The outputs are reset ahead of the early return, so a call with too few matches does not
    // leave the caller's old values in place.
    zero3x3(rotation);
    inliers.clear();
    if (inlierCount)
        *inlierCount = 0;
    // No sample of two distinct matches exists.
    if (N < 2)
        return;

    RansacDraws draws;
    ZChronometer::start(QStringLiteral("RANSAC.Step1"));
    const bool collect = collectInliers || refitAll;
    std::vector<int> buffers[2];
    if (collect) {
        buffers[0].reserve(static_cast<std::size_t>(N));
        buffers[1].reserve(static_cast<std::size_t>(N));
    }
    // buffers[Q] takes the list of the candidate being counted, buffers[P] holds the best one.
    // Swapping the indices on success avoids copying the list.
    int Q = 0, P = 1;
    // The f of these copies is overwritten with the fields of view under trial, in radians; the
    // caller's cameras stay as they are.
    Camera copy1 = camera1;
    Camera copy2 = camera2;
    const RotationBudget budget = rotationBudget(quality, N);

    const std::vector<int> ranking = rankMatches(link, N);
    double stepDegrees = 1;
    const std::vector<double> candidates = fieldOfViewCandidates(camera1.model, fieldOfView, stepDegrees);
    // The scorer prepares one slot of ray products per candidate, so slot k belongs to
    // candidates[k]. Its points lie in ranking order, which is why samplePair takes positions a
    // and b while coordinates are read by match index ia and ib.
    RotationScorer scorer(link, N, camera1, camera2, ranking, candidates);
    const RotationPools pools(N, budget.iterations);

    const auto sampleCoordinates = [&](int ia, int ib, double* x1, double* y1, double* x2, double* y2) {
        x1[0] = link.points1.at(1, ia);
        y1[0] = link.points1.at(0, ia);
        x1[1] = link.points1.at(1, ib);
        y1[1] = link.points1.at(0, ib);
        x2[0] = link.points2.at(1, ia);
        y2[0] = link.points2.at(0, ia);
        x2[1] = link.points2.at(1, ib);
        y2[1] = link.points2.at(0, ib);
    };

    int bestCount = 0;
    int bestA = 0, bestB = 1, bestIa = ranking[0], bestIb = ranking[1];
    double bestF1 = 0, bestF2 = 0;
    bool accepted = false;
    ZMatrix R;
    for (int j = 0; j < budget.iterations; ++j) {
        const int pool = pools.poolSize(j);
        const int a = draws.position(pool);
        const int b = draws.position(pool);
        // One match drawn twice cannot fix a rotation. The turn is spent rather than repeated,
        // which keeps the number of draws bounded.
        if (a == b)
            continue;
        const int ia = ranking[static_cast<std::size_t>(a)];
        const int ib = ranking[static_cast<std::size_t>(b)];
        if (checkSamples && (!samplesAgree(context, copy1, copy2, link, ia)
                             || !samplesAgree(context, copy1, copy2, link, ib)))
            continue;
        // This refers to the scorer's single record, which the next samplePair call overwrites; no
        // other sample is taken while the candidate loop runs.
        const PairRecord& pair = scorer.samplePair(a, b);
        double x1[2], y1[2], x2[2], y2[2];
        sampleCoordinates(ia, ib, x1, y1, x2, y2);
        bool stop = false;
        for (std::size_t k = 0; k < candidates.size(); ++k) {
            const double F1 = candidates[k];
            double F2 = F1;
            if (!sameFieldOfView) {
                if (camera2.model == LensModel_equirectangular) {
                    F2 = 2 * kPi;
                } else {
                    // Each solve starts again from 100 degrees, so a result that ran away does not
                    // spoil the next candidate's start.
                    F2 = 1.7453292519943295;
                    scorer.solveSecondFieldOfView(pair, F2, F1);
                    if (!isPlausibleFieldOfViewPair(camera1.model, camera2.model, F1, F2))
                        continue;
                }
            }
            copy1.f = F1;
            copy2.f = F2;
            if (fitRotationTwoPoints(x1, y1, x2, y2, copy1, copy2, R) > kMaxFitResidual)
                continue;
            const int count = scorer.countInliers(R, copy1, copy2, collect ? &buffers[Q] : nullptr,
                                                  allowAbandon, t, ranking, static_cast<int>(k),
                                                  bestCount);
            if (count > bestCount) {
                bestCount = count;
                rotation = R;
                bestF1 = F1;
                bestF2 = F2;
                bestIa = ia;
                bestIb = ib;
                bestA = a;
                bestB = b;
                accepted = true;
                std::swap(Q, P);
                // With 1000 matches and the default quality, the first count of 201 or more ends
                // the search. The flag is needed because break leaves just the loop over fields of
                // view.
                if (bestCount > budget.stopAbove) {
                    stop = true;
                    break;
                }
            }
        }
        if (stop)
            break;
    }
    ZChronometer::stop(QStringLiteral("RANSAC.Step1"), 3);

    // Refinement of the field of view around the best candidate; without an accepted candidate
    // there is no field of view to start from.
    if (fieldOfView <= 0 && accepted && (minInliers <= 0 || bestCount >= minInliers)) {
        // The record is built again because the scorer's own now describes the last sample drawn,
        // which need not be the best one.
        const PairRecord pair = scorer.samplePair(bestA, bestB);
        double x1[2], y1[2], x2[2], y2[2];
        sampleCoordinates(bestIa, bestIb, x1, y1, x2, y2);
        // The first step is a quarter of the candidate spacing, 5 degrees for a standard lens and
        // 7.5 for fisheye, so the tries start between the values already tested.
        double s = 0.25 * stepDegrees * kPi / 180;
        std::vector<FieldOfViewSample> L{{bestF1, bestCount}};
        for (int pass = 0; pass < 10; ++pass) {
            const double F = nextFieldOfView(L, s);
            // Slot 0 serves as scratch space for the field of view under trial; the main search is
            // over and no longer needs the products stored there.
            scorer.computeRayProducts(N, camera1, 0, F);
            double F2 = bestF2;
            if (sameFieldOfView)
                F2 = F;
            else
                scorer.solveSecondFieldOfView(pair, F2, F);
            copy1.f = F;
            copy2.f = F2;
            fitRotationTwoPoints(x1, y1, x2, y2, copy1, copy2, R);
            // Early abandoning is off because updateSamples compares these counts with each other,
            // and a partial one would distort the list.
            const int count = scorer.countInliers(R, copy1, copy2, collect ? &buffers[Q] : nullptr,
                                                  false, t, ranking, 0, bestCount);
            // An unchanged list means the step brought no gain. Flipping and halving it turns the
            // search back with a finer step: 5 degrees, then -2.5, then 1.25.
            if (!updateSamples(L, F, count))
                s = -s / 2;
            if (count > bestCount) {
                bestCount = count;
                std::swap(Q, P);
            }
        }
    }

    if (refitAll) {
        // The copies still hold the fields of view tried last, so the best candidate's values are
        // put back before the refit.
        copy1.f = bestF1;
        copy2.f = bestF2;
        const std::vector<int>& best = buffers[P];
        refitRotationFromInliers(context, link, best, copy1, copy2, rotation,
                                 static_cast<int>(best.size()));
    }

    // Axis permutation into the camera code's frame.
    int p[3] = {0, 1, 2};
    if (camera1.model == LensModel_standard || camera1.model == LensModel_fisheye) {
        p[0] = 1;
        p[1] = 0;
    } else if (camera1.model == LensModel_equirectangular) {
        p[0] = 2;
        p[2] = 0;
    }
    // Rows and columns are permuted alike, which expresses the same rotation in the new axes: with
    // p = {1, 0, 2}, entry (0, 2) moves to (1, 2). The source is a separate matrix because writing
    // in place would overwrite entries still to be read.
    const ZMatrix S0 = rotation;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            rotation.at(p[i], p[k]) = S0.at(i, k);

    if (inlierCount)
        *inlierCount = bestCount;
    // Empty unless inliers were collected (collectInliers or refitAll).
    inliers = buffers[P];
}

void ZOSAC_Rot3D2(std::vector<int>& inliers, const void* /*context*/,
                  const std::vector<RayPair>& rayPairs, const std::vector<int>& matchIndices,
                  ZMatrix& rotation, int quality)
{
    // The prior has to be read before rotation is zeroed below. A matrix that is not 3x3 counts as
    // the identity.
    Eigen::Matrix3d R0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            R0(r, c) = rotation.rows == 3 && rotation.cols == 3 ? rotation.at(r, c) : (r == c);
    // Rotation angle between 0 and pi. The absolute value treats q and -q, which are the same
    // rotation, alike, and the cap at 1 keeps rounding from pushing acos out of its domain.
    const auto angleOf = [](const Eigen::Matrix3d& M) {
        const Eigen::Quaterniond q(M);
        return 2 * std::acos(std::min(1.0, std::abs(q.normalized().w())));
    };
    // Candidates may deviate from the prior by a tenth of its angle, but at least 2 degrees: a
    // prior of angle 0 (equal camera orientations) would otherwise admit nothing.
    const double gate = std::max(std::abs(angleOf(R0)) / 10, 2 * kPi / 180);
    const int N = static_cast<int>(std::min(rayPairs.size(), matchIndices.size()));
    const RotationBudget budget = rotationBudget(quality, N);
    zero3x3(rotation);
    inliers.clear();
    if (N < 2)
        return;

    RansacDraws draws;
    const RotationPools pools(N, budget.iterations);
    std::vector<int> best;
    const int firstPart = N / 10;
    // Several threads append at once, which a std::vector does not allow.
    tbb::concurrent_vector<int> candidates;
    for (int j = 0; j < budget.iterations; ++j) {
        const int pool = pools.poolSize(j);
        // Positions index rayPairs directly, without a ranking, so the early pools favour good
        // matches only when the caller passes the best ones first.
        const int a = draws.position(pool);
        const int b = draws.position(pool);
        if (a == b)
            continue;
        Eigen::Matrix3d o;
        if (fitRotationTwoRayPairs(rayPairs[static_cast<std::size_t>(a)],
                                   rayPairs[static_cast<std::size_t>(b)], o)
            > kMaxFitResidual)
            continue;
        // The product is the turn left between prior and candidate. A prior of 90 degrees admits 9
        // degrees, one below 20 degrees admits 2.
        if (std::abs(angleOf(o * R0.transpose())) > gate)
            continue;

        candidates.clear();
        const auto countRange = [&](int from, int to) {
            // An exception must not leave an OpenMP region, so errors are held inside the loop and
            // raised again after it.
            ZOmpErrorCapture errors("ZOSAC_Rot3D2");
#pragma omp parallel for schedule(static) num_threads(parallelThreads)
            for (int i = from; i < to; ++i)
                errors.run([&] {
                    const RayPair& p = rayPairs[static_cast<std::size_t>(i)];
                    const Eigen::Vector3d d = o * Eigen::Vector3d(p.u1[0], p.u1[1], p.u1[2])
                                              - Eigen::Vector3d(p.u2[0], p.u2[1], p.u2[2]);
                    // Between unit rays, a distance of 0.005 is an angle of about 0.29 degrees.
                    if (d.norm() < 0.005)
                        candidates.push_back(matchIndices[static_cast<std::size_t>(i)]);
                });
            errors.rethrow();
        };
        countRange(0, firstPart);
        // The first tenth is a cheap test: with N = 500 and a best set of 200, fewer than 20 hits
        // among the first 50 drop the candidate. While the best set is below 10, integer division
        // makes the limit 0 and nothing is dropped.
        if (candidates.size() < best.size() / 10)
            continue;
        countRange(firstPart, N);
        if (candidates.size() > best.size()) {
            best.assign(candidates.begin(), candidates.end());
            // Unlike the image-point search, this one stores the rotation without permuting its
            // axes.
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    rotation.at(r, c) = o(r, c);
            if (static_cast<int>(best.size()) > budget.stopAbove)
                break;
        }
    }
    // The parallel count appends in no fixed order; the set is the result.
    std::sort(best.begin(), best.end());
    inliers = best;
}
