// Control-point and link cleaning between solver runs, and the parameter and RMS dumps.

#include "optimiser/OptimizePanorama.h"

#include "document/OptimOptions.h"
#include "document/PanoDef.h"

#include "ZRotation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Prints up to six significant digits and lets the magnitude pick the notation: 0.5 gives 0.5,
// while 1234567 gives 1.23457e+06.
QString general(double v)
{
    return QString::number(v, 'g', 6);
}

// Right-aligns in 12 characters so dump columns line up: 1.5 takes 11 characters and gets one
// leading space, and a minus sign fills that space.
QString exponent(double v)
{
    return QStringLiteral("%1").arg(v, 12, 'e', 5);
}

} // namespace

// Unlinks a pair in both directions. The counts lose their entries, but the link entries stay in
// the table, emptied, so a link lookup can still find the pair while a count test no longer does.
void OptimizePanorama::removePair(int a, int b)
{
    linkPointCounts.remove(a, b);
    linkPointCounts.remove(b, a);
    links.findOrInsert(a, b).Clear();
    links.findOrInsert(b, a).Clear();
}

// Rebuilds the link of one pair from the points whose error lies below a bound, then writes it
// back in both directions. Mode 1 derives the bound from the error ranking so that about limit
// points survive; other modes use tolerance directly against the values from pairSquaredErrors.
void OptimizePanorama::CleanKeypoints(bool, int a, int b, int mode, int limit, double tolerance, double huber)
{
    const int count = linkPointCounts.valueCopy(a, b);
    if (count < 1)
        return;
    const int lo = std::min(a, b), hi = std::max(a, b);
    // A goal above the present count needs no cleaning, so the link and its flags stay untouched.
    if (mode == 1 && limit > count)
        return;

    const PanoLink L = links.valueCopy(lo, hi);
    const int n = L.pointCount();
    // At least one element is allocated so that data() is a real pointer even when the link has no
    // points.
    std::vector<double> e(static_cast<size_t>(std::max(n, 1)), 0.0);
    pairSquaredErrors(lo, hi, true, e.data(), huber);

    double tol = tolerance;
    if (mode == 1) {
        if (limit < 1 || n == 0) {
            // No point is ranked before the first: every point stays.
            tol = std::numeric_limits<double>::infinity();
        } else {
            // The bound is the error of the point ranked limit-th, plus a small margin because the
            // test below is strict. With limit 3 and errors 0.5, 0.1, 0.9, 0.2 the third smallest
            // is 0.5, the bound becomes about 0.5001 and three points stay. Points tied with the
            // third also stay, so the result can exceed limit.
            std::vector<double> sorted(e.begin(), e.begin() + n);
            std::sort(sorted.begin(), sorted.end());
            tol = sorted[static_cast<size_t>(std::min(limit, n) - 1)] + double(0.0001f);
        }
    }

    std::vector<int> kept;
    // A provisional link keeps all its points whatever their error; removeProvisionalLinks drops
    // such links whole.
    for (int k = 0; k < n; ++k)
        if (tol > e[static_cast<size_t>(k)] || L.provisional)
            kept.push_back(k);
    const int m = int(kept.size());

    PanoLink T(m);
    for (int i = 0; i < m; ++i) {
        const int k = kept[static_cast<size_t>(i)];
        for (int r = 0; r < 2; ++r) {
            T.points1.at(r, i) = L.points1.at(r, k);
            T.points2.at(r, i) = L.points2.at(r, k);
        }
        // The score matrix may hold fewer entries than there are points; a point without a score
        // gets 0.
        T.scores.item(i) = k < L.scores.rows * L.scores.cols ? L.scores.item(k) : 0.0;
    }
    // The old rms described the unfiltered set, so it is reset, while the initial point count is
    // carried over from the link before cleaning.
    T.rms = 0.0;
    T.initialNbPoints = L.initialNbPoints;
    T.provisional = L.provisional;
    T.modified = m != count;

    // m can be 0. The pair then keeps an entry with count 0, which the tests for counts above 0
    // treat as unlinked.
    linkPointCounts.insert(lo, hi, m);
    links.insert(lo, hi, T);
    linkPointCounts.insert(hi, lo, m);
    // The reverse direction is derived from the filtered link instead of being filtered again, so
    // both directions hold the same points. It has to be emptied first because append adds to what
    // is there.
    PanoLink& mirror = links.findOrInsert(hi, lo);
    mirror.Clear();
    mirror.append(T, true);
    mirror.modified = m != count;
}

// Modes 0 and 1 remove single points, by error bound and by goal count; mode 2 removes whole
// links. Any other mode only writes its log line.
void OptimizePanorama::cleanBadPoints(bool standardLenses, const std::vector<int>& pictures,
                                      const OptimOptions& options)
{
    const int mode = options.cbpMode;
    if (mode == 1)
        log(QStringLiteral("    Mode %1, Goal %2\n").arg(mode).arg(options.cbpLimit));
    else if (mode == 2)
        log(QStringLiteral("    Mode %1, Link Tolerance %2\n").arg(mode).arg(general(double(options.cbpLinkThreshold))));
    else
        log(QStringLiteral("    Mode %1, Tolerance %2\n").arg(mode).arg(general(double(options.cbpThreshold))));

    if (mode == 0 || mode == 1) {
        // Each unordered pair is visited once, since CleanKeypoints writes both directions itself.
        for (size_t i = 0; i < pictures.size(); ++i) {
            for (size_t j = i + 1; j < pictures.size(); ++j) {
                const int p = pictures[i], q = pictures[j];
                if (linkPointCounts.valueCopy(p, q) > 0 || linkPointCounts.valueCopy(q, p) > 0)
                    CleanKeypoints(standardLenses, p, q, mode, options.cbpLimit, double(options.cbpThreshold),
                                   options.huberThreshold);
            }
        }
    } else if (mode == 2) {
        cleanLink(standardLenses, pictures, double(options.cbpLinkThreshold), options.huberThreshold);
    }
}

// Drops a link entirely when the error over its two pictures exceeds the tolerance. The loops meet
// each pair in both orders; once removed, its counts are gone, so the second visit skips it and it
// is logged once. Picture numbers are logged from 1.
void OptimizePanorama::cleanLink(bool, const std::vector<int>& pictures, double tolerance, double huber)
{
    for (int a : pictures) {
        for (int b : pictures) {
            if (linkPointCounts.valueCopy(a, b) <= 0 && linkPointCounts.valueCopy(b, a) <= 0)
                continue;
            const double e = rmsOfPictures({a, b}, true, nullptr, huber);
            if (e > tolerance) {
                log(QStringLiteral("    CleanLink ( %1, %2 ) = %3\n").arg(a + 1).arg(b + 1).arg(general(e)));
                removePair(a, b);
            }
        }
    }
}

// A negative count marks a link as dropped; such pairs are erased in both directions here. The
// cameras are saved first, even if no link turns out to be marked.
void OptimizePanorama::purgeDroppedLinks(bool, const std::vector<int>& pictures, double)
{
    saveCameras();
    for (int a : pictures)
        for (int b : pictures)
            if (linkPointCounts.valueCopy(a, b) < 0)
                removePair(a, b);
}

void OptimizePanorama::removeProvisionalLinks(int, const std::vector<int>& pictures)
{
    for (size_t i = 0; i < pictures.size(); ++i) {
        for (size_t j = i + 1; j < pictures.size(); ++j) {
            const int p = pictures[i], q = pictures[j];
            if (links.contains(p, q) && links.valueCopy(p, q).provisional)
                removePair(p, q);
        }
    }
}

void OptimizePanorama::dumpParameters(const std::vector<int>& pictures, int)
{
    for (int p : pictures) {
        if (p < 0 || p >= cameras.size())
            continue;
        const Camera& c = cameras[p];
        double y = 0, pi = 0, r = 0;
        yawPitchRollFromRotation(c.rotation, y, pi, r);
        // The last call fills the four remaining markers, %6 to %9, in one go. The vertical offset
        // and the matrix are appended afterwards as plain text.
        QString line = QStringLiteral("      Image %1 - Y=%2 P=%3 R=%4 F=%5 K1=%6 K2=%7 K3=%8 OFFX=%9 OFFY=")
                           .arg(p + 1, 3)
                           .arg(y, 8, 'f', 4)
                           .arg(pi, 8, 'f', 4)
                           .arg(r, 8, 'f', 4)
                           .arg(c.f, 10, 'f', 5)
                           .arg(exponent(c.k1), exponent(c.k2), exponent(c.k3), exponent(c.offset_x));
        line += exponent(c.offset_y) + QStringLiteral(" H=");
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // A camera whose H is not 3x3 is printed with the identity, so each line has nine
                // values, row by row.
                const double h = c.H.rows == 3 && c.H.cols == 3 ? c.H.at(i, j) : (i == j ? 1.0 : 0.0);
                line += exponent(h) + (i == 2 && j == 2 ? QStringLiteral("\n") : QStringLiteral(" "));
            }
        log(line);
    }
}

// Logs the error of each linked pair, computed with the same arguments as in cleanLink, so the
// values compare directly with that link tolerance. A pair counted in both directions appears
// twice.
void OptimizePanorama::DumpRMS(bool, const std::vector<int>& pictures, double huber)
{
    for (int a : pictures) {
        for (int b : pictures) {
            if (linkPointCounts.valueCopy(a, b) <= 0)
                continue;
            const double e = rmsOfPictures({a, b}, true, nullptr, huber);
            log(QStringLiteral("      DumpRMS ( %1, %2 ) = %3\n").arg(a + 1, 3).arg(b + 1, 3).arg(general(e)));
        }
    }
}

// ---- Picture selection -------------------------------------------------------------------------

std::vector<int> OptimizePanorama::linkedNeighbours(const PanoDef& pano, const std::vector<int>& pictures)
{
    // Collects the pictures outside the selection that share a link with at least one selected
    // picture, using the document's counts, not this object's own table.
    const int n = pano.pictures.size();
    std::vector<bool> marked(static_cast<size_t>(std::max(n, 0)), false);
    for (int p : pictures)
        if (p >= 0 && p < n)
            marked[static_cast<size_t>(p)] = true;
    std::vector<int> result;
    // Scanning candidates in the outer loop and stopping at the first link gives ascending indices
    // without duplicates.
    for (int l = 0; l < n; ++l) {
        if (marked[static_cast<size_t>(l)])
            continue;
        for (int c : pictures) {
            if (pano.linkPointCounts.valueCopy(c, l) > 0 || pano.linkPointCounts.valueCopy(l, c) > 0) {
                result.push_back(l);
                break;
            }
        }
    }
    return result;
}

// Picks for each group its lowest-numbered picture that is also in the selection. Groups without a
// selected picture add nothing, so a position in the result is not a group number. With camera
// groups 0, 0, 1, 1, 2 and selection 1, 2, 3 the result is 1, 2.
std::vector<int> OptimizePanorama::groupRepresentatives(const std::vector<int>& pictures) const
{
    // The optimisation groups as the grouping left them in the cameras: group g holds the
    // pictures whose camera has optimizationGroup g, in picture order.
    int groupCount = 0;
    for (const Camera& c : cameras)
        groupCount = std::max(groupCount, c.optimizationGroup + 1);
    std::vector<int> result;
    for (int g = 0; g < groupCount; ++g) {
        for (int p = 0; p < cameras.size(); ++p) {
            if (cameras[p].optimizationGroup != g)
                continue;
            if (std::find(pictures.begin(), pictures.end(), p) != pictures.end()) {
                result.push_back(p);
                break;
            }
        }
    }
    return result;
}
