/*
 * Edits the matched points of a picture pair while keeping points, scores and errors sized to one
 * point count. Changes that merge or drop points build complete new arrays from the old ones and
 * move them in at the end, so no source point is overwritten before it has been read. Each such
 * change marks the link modified and no longer provisional.
 */
#include "document/PanoLink.h"

PanoLink::PanoLink(int n)
{
    if (n != 0)
        resize(n);
}

// Copies field by field, so a field added to the class must be added here too; the defaulted copy
// constructor picks it up by itself.
PanoLink& PanoLink::operator=(const PanoLink& other)
{
    if (this == &other)
        return *this;
    points1 = other.points1;
    points2 = other.points2;
    scores = other.scores;
    errors = other.errors;
    initialNbPoints = other.initialNbPoints;
    rms = other.rms;
    modified = other.modified;
    provisional = other.provisional;
    return *this;
}

void PanoLink::resize(int n)
{
    // A size of 0 leaves the old points in place, so emptying a link takes Clear.
    if (n == 0)
        return;
    points1.resize(2, n);
    points2.resize(2, n);
    scores.resize(n, 1);
    errors.resize(2 * n, 1);
    points1.setZero();
    points2.setZero();
    scores.setZero();
    errors.setZero();
    initialNbPoints = 0;
    rms = 0.0;
    modified = true;
    provisional = false;
}

void PanoLink::Clear()
{
    points1.clear();
    points2.clear();
    scores.clear();
    errors.clear();
    initialNbPoints = 0;
    rms = 0.0;
    modified = true;
    provisional = false;
}

namespace {

// Does no range check of its own; both column numbers must already be valid.
void copyPoint(const ZMatrix& src, int from, ZMatrix& dst, int to)
{
    dst.at(0, to) = src.at(0, from);
    dst.at(1, to) = src.at(1, from);
}

// Entry k of a column that may be shorter than expected (a link filled by hand).
double entryOr0(const ZMatrix& column, int k)
{
    return k < column.rows * column.cols ? column.item(k) : 0.0;
}

} // namespace

void PanoLink::append(const PanoLink& other, bool swapSides)
{
    const int nb = other.pointCount();
    if (nb == 0)
        return;
    const int na = pointCount();
    PanoLink joined(na + nb);
    for (int k = 0; k < na; ++k) {
        copyPoint(points1, k, joined.points1, k);
        copyPoint(points2, k, joined.points2, k);
        joined.scores.item(k) = entryOr0(scores, k);
        joined.errors.item(k) = entryOr0(errors, k);
    }
    const ZMatrix& first = swapSides ? other.points2 : other.points1;
    const ZMatrix& second = swapSides ? other.points1 : other.points2;
    for (int k = 0; k < nb; ++k) {
        copyPoint(first, k, joined.points1, na + k);
        copyPoint(second, k, joined.points2, na + k);
        joined.scores.item(na + k) = entryOr0(other.scores, k);
        joined.errors.item(na + k) = entryOr0(other.errors, k);
    }
    // A link that never recorded a match count contributes its present points instead: 40 here
    // plus an unrecorded link of 12 points gives 52. The sum is taken before any member changes,
    // so appending a link to itself also works.
    const int count = initialNbPoints + (other.initialNbPoints != 0 ? other.initialNbPoints : nb);
    points1 = std::move(joined.points1);
    points2 = std::move(joined.points2);
    scores = std::move(joined.scores);
    errors = std::move(joined.errors);
    initialNbPoints = count;
    rms = 0.0;
    modified = true;
    provisional = false;
}

// The match count and RMS stay as they were. Indices {3, 1} make old point 3 the new point 0 and
// old point 1 the new point 1; an empty list leaves no points.
void PanoLink::subset(const std::vector<int>& indices)
{
    const int m = static_cast<int>(indices.size());
    PanoLink kept(m);
    for (int i = 0; i < m; ++i) {
        const int c = indices[i];
        copyPoint(points1, c, kept.points1, i);
        copyPoint(points2, c, kept.points2, i);
        kept.scores.item(i) = entryOr0(scores, c);
        kept.errors.item(i) = entryOr0(errors, c);
    }
    points1 = std::move(kept.points1);
    points2 = std::move(kept.points2);
    scores = std::move(kept.scores);
    errors = std::move(kept.errors);
    modified = true;
    provisional = false;
}

void PanoLink::removePoints(const std::vector<int>& pointIndexes)
{
    const int n = pointCount();
    // Marking first makes repeated or unordered indices harmless: with 5 points, {1, 1, 7} keeps
    // 0, 2, 3 and 4.
    std::vector<char> dropped(size_t(n), 0);
    for (int k : pointIndexes) {
        if (k >= 0 && k < n)
            dropped[size_t(k)] = 1;
    }
    std::vector<int> kept;
    for (int k = 0; k < n; ++k) {
        if (!dropped[size_t(k)])
            kept.push_back(k);
    }
    const int m = int(kept.size());
    // Unlike Clear, this keeps the match count and RMS.
    if (m == 0) {
        points1.clear();
        points2.clear();
        scores.clear();
        errors.clear();
        modified = true;
        provisional = false;
        return;
    }
    ZMatrix p1(2, m), p2(2, m), s(m, 1), e(2 * m, 1);
    p1.setZero();
    p2.setZero();
    s.setZero();
    e.setZero();
    for (int i = 0; i < m; ++i) {
        const int k = kept[size_t(i)];
        copyPoint(points1, k, p1, i);
        copyPoint(points2, k, p2, i);
        s.item(i) = entryOr0(scores, k);
        e.item(i) = entryOr0(errors, k);
    }
    points1 = std::move(p1);
    points2 = std::move(p2);
    scores = std::move(s);
    errors = std::move(e);
    modified = true;
    provisional = false;
}
