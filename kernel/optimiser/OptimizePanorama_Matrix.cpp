// Positioning of the pictures of a motorised head: the common focal length and the yaw and
// pitch steps measured on the best-linked blocks of the grid, the pitch of the whole grid found
// by a sweep, the placement of every picture and temporary links between overlapping neighbours.

#include "optimiser/OptimizePanorama.h"

#include "document/PanoDef.h"

#include "ZQuaternion.h"
#include "ZRotation.h"

#include <algorithm>
#include <cmath>

namespace {

QString general(double v)
{
    return QString::number(v, 'g', 6);
}

struct Statistics
{
    double mean = 0.0, spread = 0.0;
};

// The spread is the population deviation, from the mean of the squares minus the square of the
// mean: samples 2 and 4 give mean 3 and spread sqrt(10 - 9) = 1. Empty input leaves both at 0.
Statistics statisticsOf(const std::vector<double>& samples)
{
    Statistics s;
    if (samples.empty())
        return s;
    double sum = 0.0, squares = 0.0;
    for (double x : samples) {
        sum += x;
        squares += x * x;
    }
    const double m = double(samples.size());
    s.mean = sum / m;
    // Rounding can take the radicand just below 0 for equal samples.
    s.spread = std::sqrt(std::max(0.0, squares / m - s.mean * s.mean));
    return s;
}

// Mean of the samples inside (mean - spread, mean + spread), bounds included when closed; the
// mean itself when none is inside.
double bandMean(const std::vector<double>& samples, const Statistics& s, bool closed, double* largest = nullptr)
{
    // One round of outlier rejection: samples 1, 1, 1, 5 have mean 2 and spread 1.73, so 5 falls
    // outside the band and the result is 1. Samples 2 and 4 lie exactly on their band's bounds, so
    // the open form finds none and returns the mean, 3.
    double sum = 0.0;
    int count = 0;
    for (double x : samples) {
        const bool inside = closed ? (x >= s.mean - s.spread && x <= s.mean + s.spread)
                                   : (x > s.mean - s.spread && x < s.mean + s.spread);
        if (!inside)
            continue;
        sum += x;
        ++count;
        // Compares magnitudes but stores the signed sample, starting from the value the caller put
        // there; samples outside the band are not considered.
        if (largest && std::fabs(x) > std::fabs(*largest))
            *largest = x;
    }
    return count > 0 ? sum / count : s.mean;
}

} // namespace

// Builds a problem for this one solve and runs the numeric solver on it without Huber weighting
// and with the precise tolerances; t0 is the starting damping and t1 its factor. The refined
// cameras stay in the member list. Fewer points than unknowns give 10000, which makes the group
// fail any smaller goal.
double OptimizePanorama::solveGroup(const std::vector<int>& moving, const std::vector<int>& fixed,
                                    const OptimOptions& groupOptions, bool lensPass, double t0, double t1)
{
    Q_UNUSED(lensPass);
    OptimizationProblem problem;
    ZMessageConnector::forwardLog(problem.messageConnector(), messageConnector());
    problem.globalOptions = {0, false, 0};
    problem.maxDistortionTerms = 3;
    problem.optimiseFocal = true;
    problem.optimiseH = true;
    problem.yprScope = 0;
    problem.focalScope = 2;
    problem.distoScope = 2;
    problem.offsetScope = 2;
    problem.hScope = 2;
    // Without a document the records and stacks are empty and no linked pairs are set, but the
    // solve still runs.
    const QVector<QPointer<ImageDef>> records = panoDef ? panoDef->pictures : QVector<QPointer<ImageDef>>();
    const QVector<QVector<int>> stacks = panoDef ? panoDef->stacks : QVector<QVector<int>>();
    groupImages(problem, moving, cameras, records, 0, stacks);
    if (panoDef)
        problem.setLinkedPairs(*panoDef);
    problem.buildProblemOptions(groupOptions, moving, cameras, records);
    return double(LM_fisheye_Diff_Sparse(moving, fixed, problem, 0, t0, t1, runOptions.huberThreshold, false, false, true));
}

// The result of the work is in the cameras: the returned list is the input list on each path.
// Small blocks of the grid are solved on their own to measure a focal length and the two angular
// steps, then the whole grid is laid out from these three numbers and one pitch offset.
std::vector<int> OptimizePanorama::matrixLocalOptimizing(bool standardLenses, const std::vector<int>&,
                                                         const std::vector<int>& pictures, int order, double t0,
                                                         double t1, double goal, int rows, int stackDepth,
                                                         bool fullCircle,
                                                         const QVector<QPair<int, QVector<int>>>& temporaryLinks,
                                                         bool fixedFocal, int force)
{
    if (!standardLenses)
        return pictures;
    const int n = int(pictures.size());
    // Whole columns only, and 0 when rows or depth is not positive: 60 pictures in 4 rows with
    // stacks of 3 give 5 columns. The blocks are then k = min(3, 4, 5) = 3 pictures wide and high.
    const int columns = rows > 0 && stackDepth > 0 ? n / (rows * stackDepth) : 0;
    const int k = std::min({3, rows, columns});
    if (columns < 1 || k < 1) {
        log(QStringLiteral("    found 0 well connected groups of 0 x 0 images\n"));
        log(QStringLiteral("    The grid of %1 pictures has no column for %2 rows of %3: nothing placed\n")
                .arg(n)
                .arg(rows)
                .arg(stackDepth));
        return pictures;
    }
    // Grid indexes are computed from the layout, so they are checked against the camera list
    // before use.
    auto valid = [this](int p) { return p >= 0 && p < cameras.size(); };
    const std::vector<GridGroup> groups =
        findWellConnectedGroups(linkPointCounts, order, rows, columns, stackDepth, 20, k);
    log(QStringLiteral("    found %1 well connected groups of %2 x %3 images\n").arg(groups.size()).arg(k).arg(k));
    // One step per group and pass, plus about 90 for the one-degree pitch sweep below.
    emit ProgressNextStage(0, 2 * int(groups.size()) + 90, tr("Matrix Local optimizing"));

    auto LM = [&](const std::vector<int>& moving, const std::vector<int>& fixed) {
        return LM_Analytic_Sparse(moving, fixed, 0, 1, fixedFocal, 3.0f, false, false);
    };

    std::vector<double> focalSamples, yawSamples, pitchSamples;
    double focal = 0.0;
    Statistics focalStats;
    // Two passes over the same groups: the first collects focal lengths, whose band mean becomes
    // the common value; the second solves again from that value and collects the yaw and pitch
    // steps. The order matters, since the second pass reads the focal length set at the end of the
    // first.
    for (int pass = 0; pass < 2; ++pass) {
        OptimOptions groupOptions;
        groupOptions.FocalHandling = pass == 0 ? 1 : -2;
        groupOptions.DistoHandling = 0;
        groupOptions.OffsetsHandling = 0;
        groupOptions.MultipleVPHandling = 0;
        for (size_t g = 0; g < groups.size(); ++g) {
            std::vector<int> G;
            for (int p : groups[g].pictures)
                if (valid(p))
                    G.push_back(p);
            if (G.empty())
                continue;
            for (int p : G) {
                // Clears what an earlier group or pass left in the shared cameras; the geometry is
                // refreshed after the fields it is derived from have changed.
                cameras[p].rotation.setIdentity();
                cameras[p].k1 = 0.0;
                cameras[p].updateGeometry(0);
            }
            double rms = 0.0;
            std::vector<int> placed = {G[0]};
            std::vector<int> remaining(G.begin() + 1, G.end());
            while (!remaining.empty()) {
                size_t best = 0;
                // Starting at -1 lets a picture without a point to the placed ones still be
                // chosen, so each turn removes one and the loop ends. Otherwise the picture with
                // the most points to the placed ones goes next, the first on a tie.
                int bestSum = -1;
                for (size_t u = 0; u < remaining.size(); ++u) {
                    int sum = 0;
                    for (int q : placed)
                        sum += linkPointCounts.value(remaining[u], q);
                    if (sum > bestSum) {
                        bestSum = sum;
                        best = u;
                    }
                }
                const int C = remaining[best];
                LM({C}, placed);
                placed.push_back(C);
                remaining.erase(remaining.begin() + long(best));
                if (!remaining.empty()) {
                    rms = LM({C}, placed);
                } else {
                    // The common focal length is set before the analytic solve and again after it,
                    // so that the group solve starts from it whatever the first one left in f.
                    if (pass == 1)
                        for (int p : G)
                            cameras[p].f = focal;
                    LM(placed, {});
                    if (pass == 1)
                        for (int p : G)
                            cameras[p].f = focal;
                    rms = solveGroup(placed, {}, groupOptions, false, t0, t1);
                    // The second run goes on from the cameras of the first, with the damping back
                    // at t0.
                    if (pass == 0)
                        rms = solveGroup(placed, {}, groupOptions, true, t0, t1);
                }
            }
            log(QStringLiteral("    RMS for connected group #%1 = %2\n").arg(int(g)).arg(general(rms)));
            // Groups at or above the goal give no samples, which keeps poorly solved blocks out of
            // the averages.
            if (goal > rms) {
                if (pass == 0) {
                    for (int p : G)
                        focalSamples.push_back(cameras[p].f);
                } else {
                    // The first picture of the group serves as its corner: the rows and columns of
                    // the block are counted up from it.
                    int row0 = 0, column0 = 0;
                    gridPosition(G[0], order, rows, columns, stackDepth, row0, column0);
                    for (int l = 0; l < k; ++l) {
                        for (int m = 0; m < k; ++m) {
                            const int A = gridIndex(order, rows, columns, row0 + l, column0 + m, stackDepth, 0);
                            const int D = gridIndex(order, rows, columns, row0 + l + 1, column0 + m, stackDepth, 0);
                            const int B = gridIndex(order, rows, columns, row0 + l, column0 + m + 1, stackDepth, 0);
                            auto sample = [&](int other, bool byPitch, std::vector<double>& into) {
                                if (!valid(A) || !valid(other) || linkPointCounts.value(A, other) <= 0)
                                    return;
                                // The rotation from A to its neighbour, free of the block's own
                                // orientation. The sample is the full rotation angle, with only
                                // its sign taken from pitch or yaw: a pitch of -0.20 within a
                                // rotation of 0.21 gives -0.21.
                                const ZMatrix rel = ZMatrix::transposed(cameras[A].rotation) * cameras[other].rotation;
                                double yaw, pitch, roll;
                                yawPitchRollFromRotation(rel, yaw, pitch, roll);
                                const double theta = rotationAngleViaQuaternion(rel);
                                into.push_back((byPitch ? pitch : yaw) >= 0 ? theta : -theta);
                            };
                            // The last row has no neighbour below inside the block, nor the last
                            // column one beside it, so a 3 x 3 block gives at most 6 samples of
                            // each kind.
                            if (l < k - 1)
                                sample(D, true, pitchSamples);
                            if (m < k - 1)
                                sample(B, false, yawSamples);
                        }
                    }
                }
            }
            emit ProgressStep();
        }
        if (pass == 0) {
            focalStats = statisticsOf(focalSamples);
            // With no sample strictly inside the band (equal samples) the mean is the focal length.
            focal = focalSamples.empty() ? 10000.0 : bandMean(focalSamples, focalStats, false);
        }
    }

    for (int p : pictures) {
        if (!valid(p))
            continue;
        cameras[p].f = focal;
        cameras[p].updateGeometry(0);
    }
    const Statistics pitchStats = statisticsOf(pitchSamples);
    const double pitchStep = bandMean(pitchSamples, pitchStats, false);
    const Statistics yawStats = statisticsOf(yawSamples);
    double maxYaw = 0.0;
    double yawStep = bandMean(yawSamples, yawStats, true, &maxYaw);
    log(QStringLiteral("    focal    = %1,  ( m=%2, s/m=%3 )\n")
            .arg(general(focal), general(focalStats.mean), general(focalStats.spread / focalStats.mean)));
    log(QStringLiteral("    dYaw     = %1,  ( m=%2, s/m=%3 )\n")
            .arg(general(yawStep), general(yawStats.mean), general(yawStats.spread / yawStats.mean)));
    log(QStringLiteral("    dPitch   = %1,  ( m=%2, s/m=%3 )\n")
            .arg(general(pitchStep), general(pitchStats.mean), general(pitchStats.spread / pitchStats.mean)));
    log(QStringLiteral("    max(yaw) = %1,                  \n").arg(general(maxYaw)));
    // Columns that close a full turn fix the step exactly: 12 columns give 30 degrees. The
    // measured yaw then serves the log alone.
    if (fullCircle)
        yawStep = 2.0 * M_PI / columns;

    log(QStringLiteral("    Finding motorized head pitch...\n"));
    // Integer division picks the middle row: 5 rows with a step of 0.35 centre the sweep on 2 *
    // 0.35 = 0.7 rad. The loop tries 45 degrees to either side, one degree at a time.
    const double c = double(rows / 2) * pitchStep;
    double bestRms = -1.0, bestOffset = c;
    for (double o = c - M_PI / 4; o <= c + M_PI / 4; o += M_PI / 180) {
        placeGrid(cameras, order, columns, rows, stackDepth, yawStep, pitchStep, o, focal);
        const double rms = rmsOfPictures(pictures, false, nullptr, 1.0);
        log(QStringLiteral("      pitch = %1 -> RMS = %2\n").arg(general(o * 180 / M_PI), general(rms)));
        // The negative start value accepts the first offset; after that a strictly smaller RMS is
        // needed, so the lowest offset wins a tie.
        if (bestRms < 0 || bestRms > rms) {
            bestRms = rms;
            bestOffset = o;
        }
        emit ProgressStep();
    }
    // The sweep leaves the cameras at the last offset tried, so the grid is placed once more at
    // the best one before the temporary links are added.
    placeGrid(cameras, order, columns, rows, stackDepth, yawStep, pitchStep, bestOffset, focal);
    addTemporaryGridLinks(cameras, temporaryLinks, force);
    return pictures;
}
