// Optimisation steps between the passes and the solvers: which solver runs for a set of moving
// and fixed pictures, the four named steps, the stronger pair and global recoveries, and the
// pre-alignment of a pair from the centroids of its control points.

#include "optimiser/OptimizePanorama.h"

#include "ZRotation.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

// 'g' with 6 significant digits, right-aligned in 8 characters.
QString rmsField(double v)
{
    return QStringLiteral("%1").arg(v, 8, 'g', 6);
}

QString general(double v)
{
    return QString::number(v, 'g', 6);
}

} // namespace

// Moves the cameras in moving against those in fixed and returns the solver's rms. The named steps
// below differ in the switches they pass here.
double OptimizePanorama::runSolver(bool standardLenses, const std::vector<int>& moving, const std::vector<int>& fixed,
                                   OptimizationProblem& problem, bool robust, double t0, double t1, double t2,
                                   bool saveFirst, bool quick, int distortionTerms, bool estimateFocal,
                                   bool estimateViewpoint, bool lensPass, bool fine)
{
    Q_UNUSED(lensPass);
    // The saved state is what the recoveries return to with restoreCameras. Steps that pass false
    // leave an earlier saved state in place.
    if (saveFirst)
        saveCameras();
    const int lossMode = robust ? 2 : 0;
    const float threshold = robust ? float(t2) : 0.0f;
    // These settings stay in problem after the call, so each run has to write all three. They
    // reach the numeric solver; the analytic solvers are not given problem.
    problem.maxDistortionTerms = distortionTerms;
    problem.optimiseFocal = estimateFocal;
    problem.optimiseH = estimateViewpoint;

    auto valid = [&](int p) { return p >= 0 && p < cameras.size(); };
    bool zeroDistortion = true;
    // With no distortion terms to estimate, a moving camera may still carry some. One with k1 =
    // 0.02 is enough to send the whole set to the numeric solver below.
    if (distortionTerms == 0) {
        for (int p : moving) {
            if (!valid(p))
                continue;
            Camera& c = cameras[p];
            // A NaN term is not zero.
            if (c.k1 == 0.0 && c.k2 == 0.0 && c.k3 == 0.0)
                c.doKX = false;
            else
                zeroDistortion = false;
        }
    }

    // The analytic solvers are kept for standard lenses without distortion. A viewpoint estimate
    // rules them out too, but just when a moving picture has hasH set.
    bool numeric = !standardLenses || distortionTerms > 0 || !zeroDistortion;
    if (!numeric && estimateViewpoint)
        for (int p : moving)
            numeric = numeric || (valid(p) && cameras[p].hasH);

    if (numeric) {
        // The fine stop set is the numeric solver's precise one; rotations are not normalised.
        return double(LM_fisheye_Diff_Sparse(moving, fixed, problem, lossMode, t0, t1, t2, !quick, false, fine));
    }
    // On the analytic path fixedFov decides whether the focal is held; estimateFocal has no
    // influence here.
    const bool fixedFocal = problem.globalOptions.fixedFov;
    // Six or more moving pictures go to the sparse solver, up to five to the dense one.
    const float rms = moving.size() > 5
                          ? LM_Analytic_Sparse(moving, fixed, lossMode, 0, fixedFocal, threshold, quick, !quick)
                          : DenseBundleAdjustLM(moving, fixed, lossMode, 0, fixedFocal, threshold, quick, !quick);
    for (int p : moving)
        if (valid(p))
            cameras[p].updateGeometry(0);
    return double(rms);
}

// Solves b against a, which stays fixed. The cameras are saved first, so restoreCameras afterwards
// gives back the values from just before this solve.
double OptimizePanorama::OptimizeLocal(bool standardLenses, int a, int b, OptimizationProblem& problem, double t0,
                                       double t1, double t2)
{
    log(QStringLiteral("    OptimizeLocal\n"));
    return runSolver(standardLenses, {b}, {a}, problem, false, t0, t1, t2, true, true, 0, false, false, false, false);
}

double OptimizePanorama::OptimizeGlobal(bool standardLenses, const std::vector<int>& moving,
                                        const std::vector<int>& fixed, OptimizationProblem& problem, bool saveFirst,
                                        double t0, double t1, double t2)
{
    log(QStringLiteral("    OptimizeGlobal\n"));
    // The focal is estimated when every moving picture is a fisheye. A single other lens model, or
    // an index out of range, turns that off for the whole set.
    bool allFisheye = true;
    for (int p : moving)
        allFisheye = allFisheye && p >= 0 && p < cameras.size() && cameras[p].model == LensModel_fisheye;
    return runSolver(standardLenses, moving, fixed, problem, false, t0, t1, t2, saveFirst, true, 0, allFisheye, false,
                     false, false);
}

// Unlike the local and global steps this one runs without quick, uses the fine stop set and saves
// no state, so a later restoreCameras goes back past it.
double OptimizePanorama::OptimizeFinal(bool standardLenses, const std::vector<int>& moving,
                                       const std::vector<int>& fixed, OptimizationProblem& problem, bool robust,
                                       double t0, double t1, double t2, bool estimateViewpoint)
{
    log(QStringLiteral("    OptimizeFinal\n"));
    return runSolver(standardLenses, moving, fixed, problem, robust, t0, t1, t2, false, false, 0, true,
                     estimateViewpoint, false, true);
}

// Asking for three distortion terms makes runSolver take the numeric solver, even for standard
// lenses.
double OptimizePanorama::OptimizeLensDistortion(bool standardLenses, const std::vector<int>& moving,
                                                const std::vector<int>& fixed, OptimizationProblem& problem,
                                                bool robust, double t0, double t1, double t2)
{
    log(QStringLiteral("    OptimizeLensDistortion\n"));
    return runSolver(standardLenses, moving, fixed, problem, robust, t0, t1, t2, false, false, 3, true, true, true,
                     true);
}

// Turns b so that the centroid of its control points points roughly where that of a does. Only b's
// rotation changes; without points it stays as it is.
void OptimizePanorama::alignPairByCentroids(int a, int b)
{
    if (a < 0 || b < 0 || a >= cameras.size() || b >= cameras.size())
        return;
    // imageToSphere is called below, so the geometry of both cameras has to match their current
    // parameters first.
    cameras[a].updateGeometry(0);
    cameras[b].updateGeometry(0);
    // A link is stored under one order of the pair. A count below 1 for (a, b) leads to the entry
    // under (b, a).
    const bool forward = linkPointCounts.valueCopy(a, b) >= 1;
    const PanoLink link = forward ? links.valueCopy(a, b) : links.valueCopy(b, a);
    const int n = link.pointCount();
    if (n == 0)
        return;
    // Points of A and of B, whichever order the link is stored in.
    const ZMatrix& pa = forward ? link.points1 : link.points2;
    const ZMatrix& pb = forward ? link.points2 : link.points1;
    // Centroids summed and divided in single precision.
    float ax = 0, ay = 0, bx = 0, by = 0;
    // Row 0 of the point matrices holds y and row 1 holds x.
    for (int k = 0; k < n; ++k) {
        ay += float(pa.at(0, k));
        ax += float(pa.at(1, k));
        by += float(pb.at(0, k));
        bx += float(pb.at(1, k));
    }
    ax /= float(n);
    ay /= float(n);
    bx /= float(n);
    by /= float(n);
    // Each centroid's direction against the direction of its picture's centre.
    double lonA0, latA0, lonA, latA, lonB0, latB0, lonB, latB;
    cameras[a].imageToSphere(cameras[a].cx, cameras[a].cy, lonA0, latA0);
    cameras[a].imageToSphere(ax, ay, lonA, latA);
    cameras[b].imageToSphere(cameras[b].cx, cameras[b].cy, lonB0, latB0);
    cameras[b].imageToSphere(bx, by, lonB, latB);
    // If a's centroid lies 0.3 rad from its centre in longitude and b's lies at -0.2, dLon = 0.3 +
    // 0.2 = 0.5.
    const double dLon = (lonA - lonA0) + (lonB0 - lonB);
    const double dLat = (latA - latA0) + (latB0 - latB);
    cameras[b].rotation = cameras[b].rotation * rotationFromYawPitchRoll(dLon, dLat, 0.0);
    cameras[b].updateGeometry(0);
}

void OptimizePanorama::prealignPair(int a, int b)
{
    alignPairByCentroids(a, b);
}

// Goes from the mildest remedy to the harshest: a plain solve, four rolls after a pre-alignment, a
// solve on cleaned points, and last the removal of the pair. Returns early once the rms is below
// goal. The result is -1 for bad indices or a removed pair; without cleanKeypoints the pair is
// kept.
double OptimizePanorama::optimizePairWithRolls(bool standardLenses, int a, int b, OptimizationProblem& problem,
                                               bool cleanKeypoints, double t0, double t1, double goal, double t2)
{
    if (a < 0 || b < 0 || a >= cameras.size() || b >= cameras.size())
        return -1.0;
    // Discards the result of the solve that brought the caller here, so this one starts from the
    // saved values.
    restoreCameras();
    double rms = OptimizeLocal(standardLenses, a, b, problem, t0, t1, t2);
    log(QStringLiteral("    LO1 rms=%1").arg(rmsField(rms)));
    if (goal > rms)
        return rms;

    restoreCameras();
    prealignPair(a, b);
    // The pre-aligned rotation has to be kept here, because restoreCameras at the start of each
    // turn overwrites it.
    const ZMatrix R0 = cameras[b].rotation;
    double best = 1e10;
    ZMatrix bestRotation = R0;
    double bestFocalB = cameras[b].f, bestFocalA = cameras[a].f;
    for (int k = 0; k < 4; ++k) {
        restoreCameras();
        // The rolls are 0, 90, 180 and 270 degrees, each applied to R0 and not to the previous
        // result; k = 3 gives about 4.712 rad.
        cameras[b].rotation = R0 * rotationFromYawPitchRoll(0.0, 0.0, k * 90.0 * M_PI / 180.0);
        if (cameras[a].model == cameras[b].model) {
            // Scope 2 copies the value between any two cameras of the same lens model, scope 1
            // needs the same group as well.
            const bool sameGroup = problem.groupOf(a) == problem.groupOf(b);
            if (problem.focalScope == 2 || (problem.focalScope == 1 && sameGroup))
                cameras[b].f = cameras[a].f;
            if (problem.distoScope == 2 || (problem.distoScope == 1 && sameGroup))
                cameras[b].k1 = cameras[a].k1;
        }
        cameras[b].updateGeometry(0);
        rms = OptimizeLocal(standardLenses, a, b, problem, t0, t1, t2);
        // The first turn is taken whatever its rms, so the best values come from a solved roll.
        if (k == 0 || rms < best) {
            best = rms;
            bestRotation = cameras[b].rotation;
            bestFocalB = cameras[b].f;
            bestFocalA = cameras[a].f;
        }
        log(QStringLiteral("    LO2 rms=%1").arg(rmsField(rms)));
        if (goal > rms)
            return rms;
    }
    // The cameras still hold the result of the last roll, which need not be the best one.
    cameras[b].rotation = bestRotation;
    cameras[b].f = bestFocalB;
    cameras[a].f = bestFocalA;
    cameras[a].updateGeometry(0);
    cameras[b].updateGeometry(0);
    if (!cleanKeypoints)
        return rms;

    log(QStringLiteral("  CleanKeypoints %1 %2").arg(a).arg(b));
    // The points are judged with the best roll in place, and the solve after it continues from
    // there.
    CleanKeypoints(standardLenses, a, b, 0, 0, 10.0, t2);
    rms = OptimizeLocal(standardLenses, a, b, problem, t0, t1, t2);
    log(QStringLiteral("    LO3 rms=%1").arg(rmsField(rms)));
    if (goal > rms)
        return rms;

    log(QStringLiteral(" Internal divergence, removing pair\n"));
    dropPair(a, b);
    return -1.0;
}

// Negating keeps the number of points while tests for a positive count skip the pair: 25 becomes
// -25. A second call turns it back, so callers must not drop a pair twice.
void OptimizePanorama::dropPair(int a, int b)
{
    linkPointCounts.insert(a, b, -linkPointCounts.valueCopy(a, b));
    linkPointCounts.insert(b, a, -linkPointCounts.valueCopy(b, a));
}

// Each of up to eight attempts takes the worst pair, first shakes the cameras and solves, then
// drops the pair and solves without it. Dropped pairs stay dropped in later attempts and after a
// success. Returns -1 when no pair is left to blame or all attempts miss goal.
double OptimizePanorama::relaxGlobal(bool standardLenses, const std::vector<int>& moving,
                                     const std::vector<int>& fixed, int, OptimizationProblem& problem, double t0,
                                     double t1, double goal, double t2)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        restoreCameras();
        int a = -1, b = -1;
        const float worst = findWorstPair(standardLenses, moving, a, b, t2);
        if (a < 0 || b < 0)
            return -1.0;
        relaxationShake(moving, moving.empty() ? 0 : moving.front(), a, b, problem.globalOptions.fixedFov);
        log(QStringLiteral("    Relaxation shake (%1,%2)\n").arg(a).arg(b));
        // saveFirst is false, so both solves of every attempt start from the state saved before
        // this method.
        double rms = OptimizeGlobal(standardLenses, moving, fixed, problem, false, t0, t1, t2);
        log(QStringLiteral("    GO rms=%1\n").arg(rmsField(rms)));
        if (goal > rms)
            return rms;
        restoreCameras();
        dropPair(a, b);
        log(QStringLiteral("    RBGP %1, %2 (%3)\n").arg(a).arg(b).arg(general(double(worst))));
        rms = OptimizeGlobal(standardLenses, moving, fixed, problem, false, t0, t1, t2);
        log(QStringLiteral("    GO rms=%1").arg(rmsField(rms)));
        if (goal > rms)
            return rms;
    }
    return -1.0;
}

// Sets a and b to the linked pair with the largest rms, or both to -1 if there is none to give.
// The returned rms can be above 0 even then, so callers have to check the indices.
float OptimizePanorama::findWorstPair(bool, const std::vector<int>& pictures, int& a, int& b, double t2)
{
    Q_UNUSED(t2);
    a = -1;
    b = -1;
    float worst = 0.0f;
    int evaluated = 0;
    for (int p : pictures) {
        for (int q : pictures) {
            // Dropped pairs have negative counts in both orders and are passed over here.
            if (linkPointCounts.valueCopy(p, q) <= 0 && linkPointCounts.valueCopy(q, p) <= 0)
                continue;
            const float e = float(rmsOfPictures({p, q}, false, nullptr, t2));
            ++evaluated;
            // The strict comparison keeps the first of equal pairs and never picks one with an rms
            // of 0.
            if (worst < e) {
                worst = e;
                a = p;
                b = q;
            }
        }
    }
    // Both orders of a pair are counted: one linked pair gives 2, two give 4. A sole remaining
    // pair is therefore not reported, which keeps relaxGlobal from dropping it.
    if (evaluated > 2)
        return worst;
    a = -1;
    b = -1;
    return worst;
}
