// The run-and-validate hooks of the editing controller's background pass, the checks they make
// after a run, and the anchoring of pictures without control points.

#include "optimiser/OptimizePanorama.h"

#include "document/PanoDef.h"

#include "ZRotation.h"

#include <cmath>
#include <numeric>

double OptimizePanorama::runAndValidateDefault(OptimizePanorama& optimizer)
{
    return optimizer.OptimiseFinal();
}

// Runs once, and a second time without optLens2 if a k1 left its limits. The RMS returned is that
// of the last run, and after a second run the option stays off.
double OptimizePanorama::runAndValidateLensLimits(OptimizePanorama& optimizer)
{
    OptimOptions kept;
    {
        // The options are copied under the mutex, which is released before the long run starts.
        std::lock_guard<std::mutex> lock(optimizer.optionsMutex);
        kept = optimizer.options;
    }
    double rms = optimizer.OptimiseFinal();
    if (optimizer.panoDef && !lensDistortionWithinLimits(*optimizer.panoDef, rms)) {
        optimizer.panoDef->SyncCameraArray();
        kept.optLens2 = false;
        optimizer.setOptions(kept);
        rms = optimizer.OptimiseFinal();
    }
    return rms;
}

// Withdraws automatic rendering when a picture has no link at all or the RMS exceeds 5.0; exactly
// 5.0 still passes. The flag is cleared here but not set.
double OptimizePanorama::runAndValidateConnectivity(OptimizePanorama& optimizer)
{
    const double rms = optimizer.OptimiseFinal();
    PanoDef* pano = optimizer.panoDef;
    if (!pano)
        return rms;
    const int n = pano->pictures.size();
    std::vector<int> all(static_cast<size_t>(n));
    std::iota(all.begin(), all.end(), 0);
    // This counts pictures having at least one link, not a single connected group: four pictures
    // linked as 0-1 and 2-3 count as four.
    if (int(linkedPicturesAmong(*pano, all).size()) < n || rms > 5.0)
        pano->autoSteps &= ~PanoDatas::AutoRender;
    return rms;
}

double OptimizePanorama::runAndSplitLinked(OptimizePanorama& optimizer)
{
    return optimizer.OptimiseFinal();
}

bool OptimizePanorama::lensDistortionWithinLimits(const PanoDef& pano, double)
{
    // The limits are float values widened to double, so a k1 stored as the float 0.2 still passes.
    const double low = -double(0.1f);
    const double high = double(0.2f);
    const int n = std::min(pano.pictures.size(), pano.cameras.size());
    for (int i = 0; i < n; ++i) {
        const double k1 = pano.cameras[i].k1;
        // Written as a negated range test so that a NaN is rejected too.
        if (!(k1 >= low && k1 <= high))
            return false;
    }
    return true;
}

// A link in either order is enough, and the break keeps a picture from being added once per
// partner. The result follows the order of the input.
std::vector<int> OptimizePanorama::linkedPicturesAmong(const PanoDef& pano, const std::vector<int>& pictures)
{
    std::vector<int> linked;
    for (int p : pictures) {
        for (int q : pictures) {
            if (pano.linkPointCounts.valueCopy(p, q) > 0 || pano.linkPointCounts.valueCopy(q, p) > 0) {
                linked.push_back(p);
                break;
            }
        }
    }
    return linked;
}

// Ties each unlinked picture to the linked picture of nearest orientation, before an optimisation
// that would not move it. applyOrphanAnchors uses and empties the anchors afterwards.
int OptimizePanorama::anchorOrphanPictures(OrphanAnchors& anchors, const SpinLockedHash<int>& counts,
                                           const std::vector<int>& pictures, const QVector<Camera>& cams)
{
    std::vector<int> linked, orphans;
    for (int a : pictures) {
        bool hasLink = false;
        for (int b : pictures) {
            if (counts.valueCopy(a, b) > 0 || counts.valueCopy(b, a) > 0) {
                hasLink = true;
                break;
            }
        }
        (hasLink ? linked : orphans).push_back(a);
    }
    // With fewer than three linked pictures no anchor is made.
    if (linked.size() < 3)
        return int(linked.size());

    auto valid = [&](int p) { return p >= 0 && p < cams.size(); };
    for (int a : orphans) {
        if (!valid(a))
            continue;
        double ya, pa, ra;
        yawPitchRollFromRotation(cams[a].rotation, ya, pa, ra);
        int reference = 0;
        double best = double(1e10f);
        for (int c : linked) {
            if (!valid(c))
                continue;
            double yc, pc, rc;
            yawPitchRollFromRotation(cams[c].rotation, yc, pc, rc);
            const double d = std::fabs(yc - ya) + std::fabs(pc - pa) + std::fabs(rc - ra);
            // The strict comparison keeps the first of equally near pictures. For an orphan at yaw
            // 0.5 and linked pictures at 0.2 and 0.6, other angles equal, the second wins with d =
            // 0.1.
            if (d < best) {
                best = d;
                reference = c;
            }
        }
        if (!valid(reference))
            continue;
        anchors.orphans.push_back(a);
        anchors.references.push_back(reference);
        // Stores Ra * transposed(Rc), the orphan's rotation relative to its reference.
        anchors.rotations.push_back(cams[a].rotation * ZMatrix::transposed(cams[reference].rotation));
    }
    return int(orphans.size());
}

void OptimizePanorama::applyOrphanAnchors(OrphanAnchors& anchors, QVector<Camera>& cams)
{
    const size_t n = std::min({anchors.orphans.size(), anchors.references.size(), anchors.rotations.size()});
    for (size_t k = 0; k < n; ++k) {
        const int a = anchors.orphans[k];
        const int c = anchors.references[k];
        if (a < 0 || a >= cams.size() || c < 0 || c >= cams.size())
            continue;
        // If the reference did not move, this gives the old rotation back. If it became Rc * G,
        // the orphan becomes Ra * G, so it follows the same turn.
        cams[a].rotation = anchors.rotations[k] * cams[c].rotation;
        cams[a].updateGeometry(0);
    }
    // The anchors describe one run, so they are emptied to prevent a second application.
    anchors.orphans.clear();
    anchors.references.clear();
    anchors.rotations.clear();
}
