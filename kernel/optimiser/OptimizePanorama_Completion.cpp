// The end of an optimisation run: orientation recovery, pictures without links, hard links; and
// the reduction of the initial matches to the points the optimised cameras confirm.

#include "optimiser/OptimizePanorama.h"

#include "detection/ControlPointThinning.h"
#include "document/PanoDef.h"

#include "ZChronometer.h"
#include "ZRotation.h"

#include <algorithm>

// Finishes the cameras in a fixed order: orientation is recovered first, pictures without links
// then take parameters from linked ones, and hard links come last so that they pass on finished
// cameras.
void OptimizePanorama::completeRun(const OptimizationProblem& problem, const std::vector<int>& fixed,
                                   bool positionsKnown, bool keptOrientation, const QVector<Camera>& initialCameras)
{
    const OptimOptions& o = runOptions;
    const int n = cameras.size();

    // ---- Orphans and orientation recovery ----
    std::vector<bool> orphan(size_t(n), true);
    int orphans = n;
    int lastLinked = -1;
    if (o.AnyEnabled()) {
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                // Any nonzero count makes a picture linked, negative ones included. After the
                // loops lastLinked is the highest linked index, or -1 if there is none.
                if (linkPointCounts.value(i, j) != 0) {
                    orphan[size_t(i)] = false;
                    --orphans;
                    lastLinked = i;
                    break;
                }
            }
        }
    }
    // Recovery turns the solved cameras together, which would also turn fixed pictures, so it runs
    // only when none are fixed.
    if ((positionsKnown || o.keepOrientation) && fixed.empty() && o.AnyEnabled()) {
        if (positionsKnown && o.resetPositions) {
            std::vector<std::vector<int>> groups;
            linkedGroups(linkPointCounts, n, groups);
            // Three values per picture in the order yaw, pitch, roll; cam_positions must hold at
            // least 3 * n entries.
            const std::vector<float> known(o.cam_positions.begin(), o.cam_positions.begin() + 3 * n);
            ZMatrix global;
            std::vector<ZMatrix> rotations;
            double scales[2] = {1.0, 1.0};
            refineGridRotation(&cameras, &known, groups, global, rotations, scales);
            // Linked pictures move with the correction of their own group, which keeps the
            // relative orientation solved inside it.
            for (size_t g = 0; g < groups.size() && g < rotations.size(); ++g)
                for (int p : groups[g])
                    cameras[p].rotation = cameras[p].rotation * rotations[g];
            // Pictures without links have no solved rotation to correct, so theirs is built from
            // the known angles and the global rotation. Picture 2 reads entries 6, 7 and 8; the
            // scales apply to yaw and pitch but not to roll.
            for (int i = 0; i < n; ++i) {
                if (!orphan[size_t(i)])
                    continue;
                const size_t k = size_t(3 * i);
                cameras[i].rotation = global * rotationFromYawPitchRoll(scales[0] * double(known[k]),
                                                                        scales[1] * double(known[k + 1]),
                                                                        double(known[k + 2]));
            }
        } else if (keptOrientation && initialCameras.size() == n) {
            // One common rotation is computed between the solved and the initial cameras, with the
            // orphan flags passed along. The two lists are matched by index, hence the size test
            // above. Only optimised pictures are turned.
            const ZMatrix M = computeRotationBetweenTwoCameraGrid(&cameras, &initialCameras, &orphan);
            for (int p : optimisedIds)
                if (p >= 0 && p < n)
                    cameras[p].rotation = cameras[p].rotation * M;
        }
        for (Camera& c : cameras)
            c.updateGeometry(0);
    }

    // ---- Parameters of pictures without links ----
    if (o.AnyEnabled()) {
        log(QStringLiteral("  Orphans handling (%1 orphans found)\n").arg(orphans));
        // Copies just those parameters whose scope option equals the given scope: 2 takes them
        // from the last linked picture, 1 from a linked member of the same group. Rotation is left
        // alone when positions are known, because the recovery above may already have placed the
        // picture.
        const auto copy = [&](int to, int from, int scope) {
            Camera& c = cameras[to];
            const Camera& s = cameras[from];
            if (o.Rscope == scope && !positionsKnown)
                c.rotation = s.rotation;
            if (o.Fscope == scope)
                c.f = s.f;
            if (o.Dscope == scope) {
                c.k1 = s.k1;
                c.k2 = s.k2;
                c.k3 = s.k3;
                c.doKX = s.doKX;
            }
            if (o.Oscope == scope) {
                c.offset_x = s.offset_x;
                c.offset_y = s.offset_y;
            }
            if (o.Hscope == scope) {
                c.H = s.H;
                c.hasH = s.hasH;
            }
            c.updateGeometry(0);
        };
        const bool groupScope = (o.Rscope == 1 && !positionsKnown) || o.Fscope == 1 || o.Dscope == 1 ||
                                o.Oscope == 1 || o.Hscope == 1;
        for (int i = 0; i < n && orphans > 0; ++i) {
            if (!orphan[size_t(i)])
                continue;
            // With no linked picture at all there is no source, and nothing is copied.
            if (lastLinked >= 0)
                copy(i, lastLinked, 2);
            if (!groupScope)
                continue;
            const int g = problem.groupOf(i);
            if (g < 0 || size_t(g) >= problem.groups.size())
                continue;
            // The first linked member serves as source; orphans are passed over because their own
            // values were not backed by links. In a group 0, 1, 2 where only 2 is linked, both 0
            // and 1 copy from 2.
            for (int member : problem.groups[size_t(g)]) {
                if (member >= 0 && member < n && !orphan[size_t(member)]) {
                    copy(i, member, 1);
                    break;
                }
            }
        }
    }

    // ---- Hard links ----
    if (!aborted.load() && o.hardlink) {
        ZChronometerScope timer(QStringLiteral("OptimizePanorama::hardLinking"));
        log(QStringLiteral("  Hard link handling\n"));
        log(QStringLiteral("    transfer of cameras\n"));
        // The first entry of a list is the source and the others receive its whole camera, group
        // number included. Lists apply in order, so 0, 1 followed by 1, 2 hands the camera of 0 on
        // to 2. Indices are logged from 0 here.
        for (const QVector<int>& list : o.hardlinks) {
            if (list.isEmpty())
                continue;
            const int source = list[0];
            if (source < 0 || source >= n) {
                log(QStringLiteral("      hard link from picture %1 out of range dropped\n").arg(source));
                continue;
            }
            for (int k = 1; k < list.size(); ++k) {
                if (list[k] < 0 || list[k] >= n) {
                    log(QStringLiteral("      hard link to picture %1 out of range dropped\n").arg(list[k]));
                    continue;
                }
                cameras[list[k]] = cameras[source];
                log(QStringLiteral("      %1 -> %2\n").arg(source).arg(list[k]));
            }
        }
    }
    // Sent on every path, also after an abort or when no parameter was enabled.
    emit ProgressClose();
}

// Replaces the links by those initial matches that agree with the current cameras, thins them, and
// solves again. Returns true if at least one match was confirmed. The matches are consumed on the
// way.
bool OptimizePanorama::analyseInitialMatches(bool standardLenses, OptimizationProblem& problem,
                                             const std::vector<int>& fixed, double t0, double t1, double t2)
{
    if (!initialMatches || !panoDef)
        return false;
    const OptimOptions& o = runOptions;
    const int n = panoDef->pictures.size();
    const int goal = 2 * panoDef->siftCpNumber;
    // Automatic mode decides by size, up to 10000 pictures; otherwise the explicit option decides.
    // If the step is not run the table is released, so a later call returns at the first test.
    const bool run = o.AnyEnabled() && (o.automaticSteps ? n <= 10000 : o.stepGeomAnalysis);
    if (!run) {
        initialMatches.reset();
        return false;
    }
    log(QStringLiteral("  Geom analysis\n"));
    // The matches are judged by the cameras, so a final optimisation comes first when none of
    // these three options is set.
    if (!o.optFinal1 && !o.optLens1 && !o.calibratedRig)
        OptimizeFinal(standardLenses, optimisedIds, fixed, problem, true, t0, t1, t2, false);

    InitialMatchTable& table = *initialMatches;
    // The smallest of the three sizes keeps i and j valid everywhere; rows of the table can be
    // shorter still, hence the extra test on j.
    const int m = std::min({n, int(table.size()), int(cameras.size())});
    bool changed = false;
    for (int i = 0; i < m; ++i) {
        for (int j = i + 1; j < m && j < table[i].size(); ++j) {
            const Camera& ci = cameras[i];
            const Camera& cj = cameras[j];
            // The threshold scales with the smallest cx or cy of both cameras: an option value of
            // 0.01 and a smallest value of 1200 give about 12 pixels. The error below is compared
            // with its square, about 144.
            const double threshold =
                double(o.stepGeomAnalysis_threshold) * std::min({ci.cx, ci.cy, cj.cx, cj.cy});
            PanoLink& initial = table[i][j];
            log(QStringLiteral("    Images (%1, %2) matches=%3 initialMatches=%4 threshold=%5px")
                    .arg(i)
                    .arg(j)
                    .arg(linkPointCounts.value(i, j))
                    .arg(initial.pointCount())
                    .arg(threshold, 0, 'g'));
            // A pair without initial matches keeps its present link and count; only the log line
            // is ended.
            if (initial.pointCount() == 0) {
                log(QStringLiteral("\n"));
                continue;
            }
            std::vector<int> selection;
            for (int k = 0; k < initial.pointCount(); ++k) {
                const double e = ci.controlPointError(cj, false, initial.points1.at(1, k), initial.points1.at(0, k),
                                                      initial.points2.at(1, k), initial.points2.at(0, k), 1.0);
                if (e < threshold * threshold)
                    selection.push_back(k);
            }
            // Recorded before thinning, so it tells whether any match passed the threshold.
            changed = changed || !selection.empty();
            thinControlPoints(initial, selection, goal);
            PanoLink kept = initial;
            kept.subset(selection);
            const int count = kept.pointCount();
            PanoLink mirror;
            mirror.append(kept, true);
            links.insert(i, j, kept);
            links.insert(j, i, mirror);
            // Counts must follow the links just written: a pair with no confirmed match loses its
            // count in both directions and becomes unlinked, even if it was linked before.
            if (count > 0) {
                linkPointCounts.insert(i, j, count);
                linkPointCounts.insert(j, i, mirror.pointCount());
            } else {
                linkPointCounts.remove(i, j);
                linkPointCounts.remove(j, i);
            }
            log(QStringLiteral(" goal=%1 => %2 matches\n").arg(goal).arg(count));
            // Empties the table entry through the reference, so a later pass would skip this pair.
            initial.Clear();
        }
    }
    // The cameras were solved on the former points, so they are solved again on the new ones, with
    // the lens optimisation if that option is set.
    if (changed) {
        if (o.optLens1)
            OptimizeLensDistortion(standardLenses, optimisedIds, fixed, problem, true, t0, t1, t2);
        else
            OptimizeFinal(standardLenses, optimisedIds, fixed, problem, true, t0, t1, t2, false);
    }
    return changed;
}
