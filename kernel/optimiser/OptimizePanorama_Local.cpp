// Local optimising: pictures of standard lenses positioned one after the other, each seeded
// from its best-linked positioned neighbour and refined against it, with periodic global passes.

#include "optimiser/OptimizePanorama.h"

#include <algorithm>

namespace {

// Pads to a width of 8 with 6 significant digits, so that the RMS values line up in the log.
QString rmsField(double v)
{
    return QStringLiteral("%1").arg(v, 8, 'g', 6);
}

} // namespace

// Reads the link's initialNbPoints, not the live count that linkedPair tests. An ordered pair
// without a link gives 0, and callers add both orders to weigh a pair.
int OptimizePanorama::matchesOf(int p, int q) const
{
    if (!links.contains(p, q))
        return 0;
    return links.value(p, q).initialNbPoints;
}

bool OptimizePanorama::linkedPair(int p, int q) const
{
    return linkPointCounts.valueCopy(p, q) >= 1 || linkPointCounts.valueCopy(q, p) >= 1;
}

// Scores each linked pair by its points in both orders. The strict comparison keeps the first pair
// found on a tie, and a and b both stay 0 when no pair scores above 0.
void OptimizePanorama::findReferencePicture(const std::vector<int>& pictures, int& a, int& b) const
{
    a = 0;
    b = 0;
    int best = 0;
    for (size_t p = 0; p < pictures.size(); ++p) {
        for (size_t q = 0; q < p; ++q) {
            const int A = pictures[p], B = pictures[q];
            if (!linkedPair(A, B))
                continue;
            const int score = matchesOf(A, B) + matchesOf(B, A);
            if (score > best) {
                best = score;
                a = A;
                b = B;
            }
        }
    }
}

void OptimizePanorama::findNextPicture(const std::vector<int>& pictures, const std::vector<int>& result, int& partner,
                                       int& picture) const
{
    partner = -1;
    picture = -1;
    std::vector<int> positioned, open;
    for (int p : pictures)
        (std::find(result.begin(), result.end(), p) != result.end() ? positioned : open).push_back(p);

    std::vector<int> score(open.size(), 0);
    for (int P : positioned)
        for (size_t u = 0; u < open.size(); ++u)
            if (linkedPair(P, open[u]))
                score[u] = int(double(score[u]) + 1000000.0 + matchesOf(P, open[u]) + matchesOf(open[u], P));
    int best = 0;
    for (size_t u = 0; u < open.size(); ++u) {
        if (score[u] > best) {
            best = score[u];
            picture = open[u];
        }
    }
    if (picture < 0)
        return;
    int bestSum = 0;
    for (int P : positioned) {
        if (!linkedPair(P, picture))
            continue;
        // The partner is weighed by points alone. It stays -1 when the links hold no initial
        // points, which the caller takes as the end of the search.
        const int sum = matchesOf(P, picture) + matchesOf(picture, P);
        if (sum > bestSum) {
            bestSum = sum;
            partner = P;
        }
    }
}

std::vector<int> OptimizePanorama::localOptimizing(const std::vector<int>& pictures, const std::vector<int>& seed,
                                                   OptimizationProblem& problem, bool cleanLinks, double t0,
                                                   double t1, double goal, double t2)
{
    const int n = int(pictures.size());
    // Up to 50 pictures a global pass follows each placement; beyond that one runs every n / 10
    // placements, capped at 50: 51 pictures give 5, 200 give 20.
    const int period = n <= 50 ? 1 : std::min(n / 10, 50);
    std::vector<int> result;
    int counter = 0;
    if (seed.empty()) {
        int reference = 0, other = 0;
        findReferencePicture(pictures, reference, other);
        result.push_back(reference);
        counter = 1;
        log(QStringLiteral("  Image %1 - reference image\n").arg(reference, 3));
    } else {
        result = seed;
    }
    std::vector<int> atLastGlobal = result;
    std::vector<int> added;

    emit ProgressNextStage(2, n, tr("Local optimizing"));
    log(QStringLiteral("  Optimizing system\n"));

    bool noPartner = false;
    while (counter < n) {
        int partner = -1, picture = -1;
        findNextPicture(pictures, result, partner, picture);
        if (partner < 0 || picture < 0 || picture >= cameras.size() || partner >= cameras.size()) {
            noPartner = true;
            break;
        }
        log(QStringLiteral("  Image %1 - linked to %2 (%3/%4) \n").arg(picture, 3).arg(partner).arg(counter + 1).arg(n));
        cameras[picture].rotation = cameras[partner].rotation;
        cameras[picture].f = cameras[partner].f;
        cameras[picture].k1 = cameras[partner].k1;

        // After an abort the remaining pictures still take their partner's values and join the
        // result, just without a solve.
        if (!aborted.load()) {
            double rms = OptimizeLocal(true, partner, picture, problem, t0, t1, t2);
            log(QStringLiteral("    LO rms=%1\n").arg(rmsField(rms)));
            if (rms > goal)
                rms = optimizePairWithRolls(true, partner, picture, problem, cleanLinks, t0, t1, goal, t2);
            if (rms < 0) {
                // A solve that gave up without dropping the pair drops it here, so that the
                // next search moves on.
                if (linkedPair(partner, picture))
                    dropPair(partner, picture);
                // The counter does not advance and the picture stays open, so it can come back
                // with another partner.
                continue;
            }
        }

        result.push_back(picture);
        added.push_back(picture);
        if (!aborted.load() && runOptions.useGO && counter % period == 0) {
            if (period == 1) {
                const double go = OptimizeGlobal(true, result, seed, problem, true, t0, t1, t2);
                log(QStringLiteral("    GO rms=%1\n").arg(rmsField(go)));
                if (go > goal)
                    relaxGlobal(true, result, seed, picture, problem, t0, t1, goal, t2);
            } else {
                // Hands over the pictures added since the last periodic pass together with the
                // list as it stood then; relaxGlobal gets the whole result instead.
                const double go = OptimizeGlobal(true, added, atLastGlobal, problem, true, t0, t1, t2);
                log(QStringLiteral("    GO rms=%1\n").arg(rmsField(go)));
                if (go > goal)
                    relaxGlobal(true, result, seed, picture, problem, t0, t1, goal, t2);
                // Updated along with the clearing of added, so that the two lists together keep
                // making up the result.
                atLastGlobal = result;
                added.clear();
            }
        }
        emit ProgressStep();
        ++counter;
    }
    if (noPartner) {
        // Logs the pictures placed so far before the list is widened to all pictures, those
        // without a partner included, which keep the cameras they had.
        dumpParameters(result, 0);
        DumpRMS(true, result, t2);
        result = pictures;
    }
    dumpParameters(result, 0);
    DumpRMS(true, result, t2);
    purgeDroppedLinks(true, result, goal);
    return result;
}
