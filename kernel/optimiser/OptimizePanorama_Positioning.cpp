// Positioning of rigs with fisheye or equirectangular lenses: the pictures are placed one after
// the other, each next to a placed partner, with the general solver.

#include "optimiser/OptimizePanorama.h"

#include "document/PanoDef.h"

#include <QLocale>

#include <algorithm>

namespace {

// 'g' with the shortest precision, right-aligned in 8 characters.
QString rmsField(double v)
{
    return QStringLiteral("%1").arg(v, 8, 'g', QLocale::FloatingPointShortest);
}

} // namespace

// Returns the pictures in the order they were placed, starting with positioned, or with a
// reference picture when positioned is empty. If the search finds no usable pair any more, the
// loop stops and the result is the pictures list as it was passed in.
std::vector<int> OptimizePanorama::positioning(const std::vector<int>& pictures, const std::vector<int>& positioned,
                                               OptimizationProblem& problem, bool cleanLinks, double t0, double t1,
                                               double tolerance, double t2)
{
    const int n = int(pictures.size());
    // The first picture of every stack that is to be placed, in stack order.
    std::vector<int> candidates;
    if (panoDef) {
        for (const QVector<int>& stack : panoDef->stacks) {
            for (int p : stack) {
                if (std::find(pictures.begin(), pictures.end(), p) != pictures.end()) {
                    candidates.push_back(p);
                    break;
                }
            }
        }
    }

    std::vector<int> placed;
    int i = 0;
    // The reference counts as the first of the n pictures, so i starts at 1. With a given start
    // set i stays 0, and n more pictures are to be added to it.
    if (positioned.empty()) {
        int reference = 0, other = 0;
        findReferencePicture(candidates, reference, other);
        placed.push_back(reference);
        log(QStringLiteral("  Image %1 - reference image\n").arg(reference, 3));
        i = 1;
    } else {
        placed = positioned;
    }

    emit ProgressNextStage(2, n, tr("Positioning"));
    log(QStringLiteral("  Optimizing system\n"));

    auto valid = [this](int p) { return p >= 0 && p < cameras.size(); };
    while (i < n) {
        int partner = -1, picture = -1;
        // First pictures of stacks have priority; the full list is searched when they yield no
        // partner.
        findNextPicture(candidates, placed, partner, picture);
        if (partner < 0)
            findNextPicture(pictures, placed, partner, picture);
        if (partner < 0 || !valid(partner) || !valid(picture)) {
            dumpParameters(placed, 0);
            DumpRMS(false, placed, t2);
            placed = pictures;
            break;
        }
        log(QStringLiteral("  Image %1 - linked to %2 (%3/%4) \n").arg(picture, 3).arg(partner).arg(i + 1).arg(n));

        Camera& cam = cameras[picture];
        const Camera& from = cameras[partner];
        // The partner's values are the starting point of the solve. OptimizeLocal keeps the
        // partner fixed and switches focal and distortion estimation off, so shared values have to
        // agree before it runs.
        cam.rotation = from.rotation;
        if (cam.model == from.model) {
            if (problem.sharesFocal(picture, partner))
                cam.f = from.f;
            if (problem.sharesDistortion(picture, partner))
                cam.k1 = from.k1;
        }
        cam.updateGeometry(0);

        // After an abort the remaining pictures still get their partner's rotation and are
        // appended unsolved, so the loop runs to its end.
        if (!aborted.load()) {
            double rms = OptimizeLocal(false, partner, picture, problem, t0, t1, t2);
            log(QStringLiteral("    LO rms=%1\n").arg(rmsField(rms)));
            if (rms > tolerance)
                rms = optimizePairWithRolls(false, partner, picture, problem, cleanLinks, t0, t1, tolerance, t2);
            // optimizePairWithRolls may have dropped the pair itself before returning -1. dropPair
            // flips the sign of the counts, so a second call would undo the first; hence the
            // check. i does not advance, because nothing was placed.
            if (rms < 0) {
                // The pair is out of the search from now on: the next one picks another.
                if (linkedPair(partner, picture))
                    dropPair(partner, picture);
                continue;
            }
        }

        placed.push_back(picture);
        dumpParameters(placed, 0);
        DumpRMS(false, placed, t2);
        // With an empty start set, i = 5 means that placed now holds six pictures.
        if (!aborted.load() && runOptions.useGO && i >= 5) {
            const double go = OptimizeGlobal(false, placed, positioned, problem, true, t0, t1, t2);
            log(QStringLiteral("    GO rms=%1\n").arg(rmsField(go)));
            dumpParameters(placed, 0);
            DumpRMS(false, placed, t2);
            if (cleanLinks)
                cleanLink(false, placed, 40, t2);
        }
        emit ProgressStep();
        ++i;
    }
    dumpParameters(placed, 0);
    DumpRMS(false, placed, t2);
    purgeDroppedLinks(false, placed, tolerance);
    return placed;
}
