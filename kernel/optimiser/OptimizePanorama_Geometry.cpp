// Geometry analysis: new control points for the pairs whose current cameras make them overlap,
// over every pair, over a list of pictures against partners, or inside two zones of one pair;
// synthetic links for hand-placed pictures and the removal of every linked group but the
// largest.

#include "optimiser/OptimizePanorama.h"

#include "detection/FindRelation.h"
#include "document/LinkedPictures.h"
#include "document/PairOverlap.h"
#include "document/PanoDef.h"
#include "records/ImageDef.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// The list's entries inside [0, n), in order.
std::vector<int> inRange(const std::vector<int>& list, int n)
{
    // Order and duplicates survive the filter: with n = 3, {2, 5, -1, 2} gives {2, 2}.
    std::vector<int> kept;
    for (int p : list)
        if (p >= 0 && p < n)
            kept.push_back(p);
    return kept;
}

} // namespace

// A makeRelation factory, when set, supplies the matcher in place of a default FindRelation. Log
// and error messages are forwarded before the matcher is handed out, so text from its first
// Analyse call already reaches this object's listeners. The caller owns the result.
std::unique_ptr<FindRelation> OptimizePanorama::createRelation()
{
    std::unique_ptr<FindRelation> relation = makeRelation ? makeRelation() : std::make_unique<FindRelation>();
    ZMessageConnector::forwardLog(relation->messageConnector(), messageConnector());
    ZMessageConnector::forwardError(relation->messageConnector(), messageConnector());
    return relation;
}

// Targets this object's links and linkPointCounts, whereas addLinksToManuallyLocatedPictures gives
// the document's own tables to the same helper.
int OptimizePanorama::mergePairPoints(int i, int j, const PanoLink& found)
{
    return appendPairLink(links, linkPointCounts, i, j, found);
}

// Recomputes the RMS of one pair and stores it, with the per-point errors, under both orders so
// that a reader of (i, j) and a reader of (j, i) see the same score.
void OptimizePanorama::scorePair(int i, int j, double threshold)
{
    PanoLink forward = links.valueCopy(i, j);
    // Scored both ways, (i, j) then (j, i), as the run's RMS stage scores a pair; the error
    // column holds both directions in that order.
    const int n = std::max(linkPointCounts.valueCopy(i, j), 0) + std::max(linkPointCounts.valueCopy(j, i), 0);
    // The column needs one row per point of both directions: 12 points each way need 24 rows. A
    // large enough column is reused, and the minimum of one row avoids an empty matrix when there
    // are no points.
    if (forward.errors.rows * forward.errors.cols < n)
        forward.errors = ZMatrix(std::max(n, 1), 1);
    // rmsOfPictures reads the stored links, so it is evaluated before the copy is written back.
    const double r = rmsOfPictures({i, j}, true, forward.errors.data, threshold);
    forward.rms = r;
    forward.modified = true;
    links.insert(i, j, forward);
    PanoLink backward = links.valueCopy(j, i);
    backward.rms = r;
    // The backward record takes the column as it is, so its first rows still belong to (i, j), not
    // to (j, i).
    backward.errors = forward.errors;
    backward.modified = true;
    links.insert(j, i, backward);
}

// Returns true when the matcher has run, even if it found no point, so callers that need points
// must also look at the count. The indices must be valid for pano.pictures, as only the camera
// list is range-checked here. oneBased changes the logging, not the analysis.
bool OptimizePanorama::analyseOverlappingPair(FindRelation& relation, int i, int j, int mode, bool oneBased)
{
    PanoDef& pano = *panoDef;
    if (i >= cameras.size() || j >= cameras.size() || !pano.pictures[i] || !pano.pictures[j])
        return false;
    ImageDef* pictureI = pano.pictures[i].data();
    ImageDef* pictureJ = pano.pictures[j].data();
    QRectF zoneI, zoneJ;
    // The overlap comes from the current cameras, so badly placed pictures are matched in the
    // wrong zones or not at all.
    if (!pairOverlapRect(*pictureI, cameras[i], *pictureJ, cameras[j], zoneI, zoneJ))
        return false;
    const int shown = oneBased ? 1 : 0;
    log(QStringLiteral("  pair (%1, %2) : Overlapping, NbP=%3 ")
            .arg(i + shown, 3)
            .arg(j + shown, 3)
            .arg(linkPointCounts.valueCopy(i, j)));
    // A positive mode analyses every overlapping pair, mode 0 just those without points, and a
    // negative mode none.
    const bool analysed = mode > 0 || (mode == 0 && linkPointCounts.valueCopy(i, j) == 0);
    if (!analysed) {
        if (oneBased)
            log(QStringLiteral(" skipped\n"));
        return false;
    }
    PanoLink found;
    int count = 0;
    // The matcher gets the addresses of these copies, so the entries of the camera list are not
    // exposed to it.
    const Camera cameraI = cameras[i];
    const Camera cameraJ = cameras[j];
    relation.Analyse(pictureI, int(zoneI.x()), int(zoneI.y()), int(zoneI.width()), int(zoneI.height()),
                     runOptions.cbpThreshold, pictureJ, int(zoneJ.x()), int(zoneJ.y()), int(zoneJ.width()),
                     int(zoneJ.height()), pano.siftCpNumber, pano.siftQuality, pano.ransacModel, &count, &found,
                     &cameraI, &cameraJ, pano.rigStitching);
    // Mode 2 replaces the old points, while the other modes add to them. Clearing must come before
    // the merge, or the points just found would be lost, and must cover both orders to keep the
    // two records in step.
    if (mode == 2) {
        links.findOrInsert(i, j).Clear();
        links.findOrInsert(j, i).Clear();
    }
    const int n = mergePairPoints(i, j, found);
    log(QStringLiteral(", new NbP=%1\n").arg(n));
    return true;
}

// Walks the unordered pairs with the larger index first, using one matcher for the whole pass. An
// abort takes effect between pairs, and the points merged so far stay.
void OptimizePanorama::geometryAnalysis(int mode)
{
    if (!panoDef)
        return;
    const int n = panoDef->pictures.size();
    std::unique_ptr<FindRelation> relation = createRelation();
    // n pictures give n * (n - 1) / 2 pairs, for example 10 for 5 pictures. A step is emitted for
    // a skipped pair too, so the bar reaches its total.
    emit ProgressNextStage(1, n * (n - 1) / 2, tr("Geometry analysis"));
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < i; ++j) {
            analyseOverlappingPair(*relation, i, j, mode, true);
            emit ProgressStep();
            if (aborted.load())
                return;
        }
    }
}

void OptimizePanorama::localGeometryAnalysis(std::vector<int> pictures, std::vector<int> partners, int mode,
                                             double threshold)
{
    if (!panoDef)
        return;
    const int n = panoDef->pictures.size();
    // Emptiness is tested before the range filter: an empty list means all pictures, but a list
    // holding just invalid indices becomes empty later and analyses nothing.
    if (partners.empty()) {
        partners.resize(size_t(std::max(n, 0)));
        std::iota(partners.begin(), partners.end(), 0);
    }
    pictures = inRange(pictures, n);
    partners = inRange(partners, n);
    std::unique_ptr<FindRelation> relation = createRelation();
    emit ProgressNextStage(1, int(pictures.size() * partners.size()), tr("Local geometry analysis"));
    // A pair reached from both lists is analysed once.
    std::vector<std::pair<int, int>> visited;
    for (int i : pictures) {
        for (int j : partners) {
            if (j == i)
                continue;
            // The smaller index goes first, so (5, 2) and (2, 5) share a key. With {2, 5} in both
            // lists the pair is analysed from picture 2 and merely stepped over from picture 5.
            const std::pair<int, int> key(std::min(i, j), std::max(i, j));
            if (std::find(visited.begin(), visited.end(), key) == visited.end()) {
                visited.push_back(key);
                // The count is tested as well because a pair can be analysed without yielding a
                // point, which would leave nothing to score.
                if (analyseOverlappingPair(*relation, i, j, mode, false) && linkPointCounts.valueCopy(i, j) > 0)
                    scorePair(i, j, threshold);
            }
            emit ProgressStep();
            if (aborted.load())
                return;
        }
    }
}

// Matches inside the given zones without asking whether the cameras overlap, and adds the points
// to those the pair already has. The matcher's progress signals are passed on for the duration of
// the call.
void OptimizePanorama::detectPairInZones(int a, int b, QRectF zoneA, QRectF zoneB)
{
    if (!panoDef)
        return;
    PanoDef& pano = *panoDef;
    const int n = pano.pictures.size();
    if (a < 0 || a >= n || b < 0 || b >= n || a >= cameras.size() || b >= cameras.size())
        return;
    ImageDef* pictureA = pano.pictures[a].data();
    ImageDef* pictureB = pano.pictures[b].data();
    if (!pictureA || !pictureB)
        return;
    std::unique_ptr<FindRelation> relation = createRelation();
    using OpenSignal = void (FindRelation::*)(QString, QString);
    using StageSignal = void (FindRelation::*)(int, int, QString);
    // Direct connections re-emit at once in the matcher's thread, so progress shows while Analyse
    // is still running and does not depend on an event loop.
    const QMetaObject::Connection connections[] = {
        connect(relation.get(), static_cast<OpenSignal>(&FindRelation::ProgressOpen), this,
                &OptimizePanorama::ProgressOpen, Qt::DirectConnection),
        connect(relation.get(), static_cast<StageSignal>(&FindRelation::ProgressNextStage), this,
                &OptimizePanorama::ProgressNextStage, Qt::DirectConnection),
        connect(relation.get(), &FindRelation::ProgressStep, this, &OptimizePanorama::ProgressStep,
                Qt::DirectConnection),
        connect(relation.get(), &FindRelation::ProgressClose, this, &OptimizePanorama::ProgressClose,
                Qt::DirectConnection),
    };
    // An empty intersection stays empty: the matcher then finds nothing.
    const QRectF clippedA = zoneA.intersected(QRectF(0, 0, pictureA->width, pictureA->height));
    // Clipping shrinks the zone rather than moving it: x = -20 with width 100 becomes x = 0 with
    // width 80.
    const QRectF clippedB = zoneB.intersected(QRectF(0, 0, pictureB->width, pictureB->height));
    PanoLink found;
    int count = 0;
    const Camera cameraA = cameras[a];
    const Camera cameraB = cameras[b];
    relation->Analyse(pictureA, int(clippedA.x()), int(clippedA.y()), int(clippedA.width()), int(clippedA.height()),
                      runOptions.cbpThreshold, pictureB, int(clippedB.x()), int(clippedB.y()),
                      int(clippedB.width()), int(clippedB.height()), pano.siftCpNumber, pano.siftQuality,
                      pano.ransacModel, &count, &found, &cameraA, &cameraB, pano.rigStitching);
    for (const QMetaObject::Connection& c : connections)
        disconnect(c);
    mergePairPoints(a, b, found);
    // Each order counts the points of its own link.
    const int back = links.valueCopy(b, a).pointCount();
    // A pair without points is removed from the table instead of being stored as zero.
    if (back > 0)
        linkPointCounts.insert(b, a, back);
    else
        linkPointCounts.remove(b, a);
}

// Gives overlapping pairs without control points a few computed ones in the document's tables, so
// that hand-placed pictures count as linked. The return value is the number of pictures, not of
// links added.
int OptimizePanorama::addLinksToManuallyLocatedPictures()
{
    if (!panoDef)
        return 0;
    PanoDef& pano = *panoDef;
    const int n = pano.pictures.size();
    emit ProgressNextStage(1, n * (n - 1) / 2, tr("Add links to manually located pictures"));
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < i; ++j) {
            // Testing i covers j as well, since j is smaller than i.
            if (i >= cameras.size() || i >= pano.cameras.size() || !pano.pictures[i] || !pano.pictures[j])
                continue;
            QRectF zoneI, zoneJ;
            if (!pairOverlapRect(*pano.pictures[i], cameras[i], *pano.pictures[j], cameras[j], zoneI, zoneJ))
                continue;
            // Pairs that already have points are left alone, so computed points do not mix with
            // measured ones.
            if (pano.linkPointCounts.valueCopy(i, j) != 0)
                continue;
            const float x = float(zoneI.x()), y = float(zoneI.y());
            const float w = float(zoneI.width()), h = float(zoneI.height());
            // The four points form a rectangle around the centre of the overlap, at 0.33 of its
            // half size. An overlap with x = 100 and w = 200 gives cx = 200 and hx = 33, so
            // corners at x = 167 and 233, well away from the borders.
            const float cx = (x + (x + w)) / 2.0f, cy = (y + (y + h)) / 2.0f;
            const float hx = w / 2.0f * 0.33f, hy = h / 2.0f * 0.33f;
            const float corners[4][2] = {{cx - hx, cy - hy}, {cx - hx, cy + hy}, {cx + hx, cy + hy}, {cx + hx, cy - hy}};
            // A corner that picture j does not see gives no point; with none left, no link.
            const PanoLink record = syntheticPairLink(pano.cameras[i], pano.cameras[j], corners);
            if (record.pointCount() > 0)
                appendPairLink(pano.links, pano.linkPointCounts, i, j, record);
        }
    }
    return n;
}

// Returns the number of linked groups found before the removal: 0 means no links, and 1 means
// nothing was removed. Pictures without links belong to no group and are not counted.
int OptimizePanorama::keepLargestLinkedGroup(PanoDef& pano)
{
    const int n = pano.pictures.size();
    std::vector<bool> remaining(size_t(std::max(n, 0)), true);
    std::vector<std::vector<int>> groups;
    for (;;) {
        const auto first = std::find(remaining.begin(), remaining.end(), true);
        if (first == remaining.end())
            break;
        std::vector<bool> group(size_t(n), false);
        group[size_t(first - remaining.begin())] = true;
        // One call may reach just the direct neighbours, so the set is grown until it stops
        // changing. For links 0-1 and 1-2 the group starting at 0 ends as {0, 1, 2}.
        for (;;) {
            std::vector<bool> grown = addLinkedPictures(group, pano.linkPointCounts, n);
            if (grown == group)
                break;
            group = std::move(grown);
        }
        std::vector<int> members;
        for (int k = 0; k < n; ++k) {
            if (group[size_t(k)]) {
                remaining[size_t(k)] = false;
                members.push_back(k);
            }
        }
        if (members.size() >= 2)
            groups.push_back(std::move(members));
    }
    // The sort is stable, so of two groups of equal size the one containing the lowest picture
    // index is kept.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const std::vector<int>& l, const std::vector<int>& r) { return l.size() > r.size(); });
    for (size_t g = 1; g < groups.size(); ++g) {
        for (int b : groups[g]) {
            for (int j = 0; j < n; ++j) {
                // Both orders go, in the counts and in the links, so the two tables stay
                // consistent. Running j over all pictures cannot harm the kept group, because a
                // link into it would have made the two groups one.
                pano.linkPointCounts.remove(j, b);
                pano.linkPointCounts.remove(b, j);
                pano.links.findOrInsert(j, b).Clear();
                pano.links.findOrInsert(b, j).Clear();
            }
        }
    }
    return int(groups.size());
}
