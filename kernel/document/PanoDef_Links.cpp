// Links and control points of a definition: the figures of a pair, reading, replacing and
// deleting points, unlinking, hard links between overlapping pictures, the largest linked
// group and the guess of unlinked pictures' rotations.

#include "document/PanoDef.h"

#include "camera/Camera.h"
#include "document/LinkedPictures.h"
#include "document/PairOverlap.h"
#include "records/ImageDef.h"
#include "ZRotation.h"

#include <QHash>

#include <array>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

const PanoLink& clearedLink()
{
    // Built once, on first use, and handed out by reference; callers copy it before changing
    // anything.
    static const PanoLink cleared = [] {
        PanoLink l;
        l.Clear();
        return l;
    }();
    return cleared;
}

} // namespace

// With no points, only count and similarity are set; rms and residuals keep what the caller had in
// them, so count must be checked first.
void PanoDef::Link(int a, int b, int& count, double& rms, double& similarity, QVector<double>& residuals) const
{
    const int lo = std::min(a, b), hi = std::max(a, b);
    count = linkPointCounts.valueCopy(lo, hi);
    similarity = 0.0;
    if (count == 0)
        return;
    const PanoLink link = links.valueCopy(lo, hi);
    // The sign carries a flag: a negative value means the link was modified, and its magnitude is
    // the stored error.
    rms = link.modified ? -link.rms : link.rms;
    const int values = link.errors.rows * link.errors.cols;
    residuals.resize(values);
    for (int k = 0; k < values; ++k)
        residuals[k] = link.errors.item(k);
    const int rows = link.scores.rows;
    if (rows > 0) {
        double sum = 0.0;
        for (int k = 0; k < rows * link.scores.cols; ++k)
            sum += link.scores.item(k);
        // The sum runs over every column but is divided by the rows alone. Two rows of three
        // scores adding up to 3.0 give 1.5.
        similarity = sum / rows;
    }
}

void PanoDef::RemoveLink(int a, int b)
{
    for (const auto& pair : {std::make_pair(a, b), std::make_pair(b, a)}) {
        if (linkPointCounts.contains(pair.first, pair.second))
            linkPointCounts.remove(pair.first, pair.second);
    }
    // Both directions are overwritten with a cleared link, so the entries remain in the table
    // without points, while the counts above are removed.
    links.insert(a, b, clearedLink());
    links.insert(b, a, clearedLink());
    rmsValid = false;
}

// The link comes back in lower-to-higher direction, whichever way round a and b are given.
void PanoDef::GetControlPoints(int a, int b, PanoLink& out) const
{
    const int lo = std::min(a, b), hi = std::max(a, b);
    out = links.contains(lo, hi) ? links.valueCopy(lo, hi) : clearedLink();
}

// The points must be given in lower-to-higher direction: they are stored that way, and passing a >
// b does not swap them.
void PanoDef::SetControlPoints(int a, int b, const PanoLink& points)
{
    const int c = std::min(a, b), d = std::max(a, b);
    // Read before the insert below replaces the link, so the pair keeps its earlier error until it
    // is computed anew.
    const double keptRms = links.valueCopy(c, d).rms;
    PanoLink stored = points;
    stored.rms = keptRms;
    links.insert(c, d, stored);
    const int n = points.pointCount();
    for (const auto& pair : {std::make_pair(c, d), std::make_pair(d, c)}) {
        if (n != 0)
            linkPointCounts.insert(pair.first, pair.second, n);
        else if (linkPointCounts.contains(pair.first, pair.second))
            linkPointCounts.remove(pair.first, pair.second);
    }
    // Starting from a cleared link keeps earlier points of the reverse direction from surviving
    // next to the new ones.
    PanoLink mirror = clearedLink();
    mirror.append(stored, true);
    links.insert(d, c, mirror);
    rmsValid = false;
}

void PanoDef::DeleteControlPoints(std::vector<int> triples)
{
    const qint64 N = pictures.size();
    QHash<qint64, std::vector<int>> byPair;
    std::vector<qint64> order;
    // The list holds picture, picture, point index; an incomplete group at the end is ignored.
    for (size_t t = 0; t + 2 < triples.size(); t += 3) {
        const int a = triples[t], b = triples[t + 1];
        if (a < 0 || b < 0 || a >= N || b >= N)
            continue;
        // Both orders of a pair give one key. With N = 10, pictures 7 and 3 give 7 + 3 * 10 = 37,
        // taken apart below as 37 / 10 = 3 and 37 % 10 = 7.
        const qint64 key = qint64(std::max(a, b)) + qint64(std::min(a, b)) * N;
        if (!byPair.contains(key))
            order.push_back(key);
        byPair[key].push_back(triples[t + 2]);
    }
    for (qint64 key : order) {
        const std::vector<int>& indexes = byPair[key];
        if (indexes.empty())
            continue;
        const int lo = int(key / N), hi = int(key % N);
        PanoLink high = links.valueCopy(hi, lo);
        // All indexes of a pair go in one call because they refer to the numbering before the
        // deletion; removing points one by one would shift the later ones.
        high.removePoints(indexes);
        links.insert(hi, lo, high);
        PanoLink low = links.valueCopy(lo, hi);
        low.removePoints(indexes);
        links.insert(lo, hi, low);
        const int m = high.pointCount();
        linkPointCounts.insert(hi, lo, m);
        linkPointCounts.insert(lo, hi, m);
    }
    rmsValid = false;
}

void PanoDef::LocalHardLinkGetList(int reference, std::vector<int>& out) const
{
    out.clear();
    const int n = std::min(pictures.size(), cameras.size());
    if (reference < 0 || reference >= n || !pictures[reference])
        return;
    for (int i = 0; i < n; ++i) {
        if (i == reference || !pictures[i])
            continue;
        QRectF inReference, inOther;
        // Candidates are pictures that overlap the reference but share no points with it yet.
        if (pairOverlapRect(*pictures[reference], cameras[reference], *pictures[i], cameras[i], inReference, inOther)
            && linkPointCounts.valueCopy(reference, i) == 0)
            out.push_back(i);
    }
}

void PanoDef::LocalHardLinkSet(int reference, int other)
{
    const int n = std::min(pictures.size(), cameras.size());
    if (reference < 0 || reference >= n || other < 0 || other >= n || other == reference)
        return;
    if (!pictures[reference] || !pictures[other])
        return;
    // The conditions of LocalHardLinkGetList are tested again, so a pair that no longer qualifies
    // is left alone.
    QRectF rectA, rectB;
    if (!pairOverlapRect(*pictures[reference], cameras[reference], *pictures[other], cameras[other], rectA, rectB))
        return;
    if (linkPointCounts.valueCopy(reference, other) != 0)
        return;
    const float x = float(rectA.x()), y = float(rectA.y()), w = float(rectA.width()), h = float(rectA.height());
    const float cx = x + w / 2.0f, cy = y + h / 2.0f;
    // The four points frame the middle third of the overlap, away from its edges. With x = 0 and w
    // = 300, cx is 150 and hx 49.5, so they lie at 100.5 and 199.5.
    const float hx = 0.33f * w / 2.0f, hy = 0.33f * h / 2.0f;
    const float corners[4][2] = {{cx - hx, cy - hy}, {cx - hx, cy + hy}, {cx + hx, cy + hy}, {cx + hx, cy - hy}};
    // A corner the other picture does not see gives no point.
    const PanoLink record = syntheticPairLink(cameras[reference], cameras[other], corners);
    if (record.pointCount() == 0)
        return;
    appendPairLink(links, linkPointCounts, reference, other, record);
}

void PanoDef::LargestLinkedGroup(std::vector<int>& out) const
{
    out.clear();
    const int n = pictures.size();
    std::vector<bool> remaining(size_t(n), true);
    for (;;) {
        const auto first = std::find(remaining.begin(), remaining.end(), true);
        if (first == remaining.end())
            break;
        std::vector<bool> group(size_t(n), false);
        group[size_t(first - remaining.begin())] = true;
        // Each pass adds the neighbours of the current members; a pass that adds nothing means the
        // group is complete.
        for (;;) {
            std::vector<bool> grown = addLinkedPictures(group, linkPointCounts, n);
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
        // A lone picture is no group, so out stays empty without links. On equal sizes the group
        // found first wins, the one with the lowest picture number.
        if (members.size() >= 2 && members.size() > out.size())
            out = members;
    }
}

void PanoDef::GuessUnlinkedPictureCamera()
{
    const int count = cameras.size();
    auto isLinked = [&](int p) {
        for (int j = 0; j < count; ++j) {
            if (linkPointCounts.valueCopy(j, p) > 0 || linkPointCounts.valueCopy(p, j) > 0)
                return true;
        }
        return false;
    };
    // The rotation continuing the step from picture `far` to picture `near`.
    auto extrapolate = [&](int target, int near, int far) {
        double y1, p1, r1, y2, p2, r2;
        yawPitchRollFromRotation(cameras[near].rotation, y1, p1, r1);
        yawPitchRollFromRotation(cameras[far].rotation, y2, p2, r2);
        // Each angle repeats the last step: with yaw 10 degrees for far and 20 for near, the
        // target gets 2 * 20 - 10 = 30.
        cameras[target].rotation = rotationFromYawPitchRoll(2 * y1 - y2, 2 * p1 - p2, 2 * r1 - r2);
    };
    int i = 0;
    while (i < count) {
        const bool linked = isLinked(i);
        std::printf("linked = %d\n", linked ? 1 : 0);
        std::fflush(stdout);
        if (linked) {
            ++i;
            continue;
        }
        // [b, e) is the run of unlinked pictures still to be guessed; it shrinks from both sides
        // below, which is why its end is saved first.
        int b = i, e = i + 1;
        while (e < count && !isLinked(e))
            ++e;
        const int end = e;
        // No picture is linked, so there is nothing to continue from.
        if (e == count && b == 0)
            break;
        // Works inwards from both ends, using pictures guessed a moment ago as neighbours. With 8
        // cameras and the run 3 to 5, picture 3 comes from 2 and 1, 5 from 6 and 7, then 4 from 3
        // and 2. A side with fewer than two pictures beyond the run gives nothing.
        for (;;) {
            bool stepped = false;
            if (b < e && b >= 2) {
                extrapolate(b, b - 1, b - 2);
                ++b;
                stepped = true;
            }
            if (b < e && e <= count - 2) {
                extrapolate(e - 1, e, e + 1);
                --e;
                stepped = true;
            }
            if (!stepped)
                break;
        }
        // The picture at end is linked or past the list, so the search goes on after it.
        i = end + 1;
    }
}
