// Pair validation of the panorama finder: from the candidate matches of every ordered picture
// pair to one thinned, symmetric link per real neighbour pair.
//
// 1. Every entry (i, j) of the link table records its match count as initialNbPoints.
// 2. Template groups that declare grid neighbours (mode > 0) keep only the matches inside the
//    expected overlap bands of both pictures (not with fisheyes, whose bands are not rectangles).
// 3. Each picture keeps its L best-scored partners (score = matches in both directions); the
//    pairs a < b among them reaching minPts become candidates, the others lose that direction.
// 4. The candidates are checked by the pair model estimation in parallel; survivors are thinned
//    and stored in both directions, mirrored; failures are removed in both.
// 5. Only the pairs i < j remain.

#include "detection/FindPanorama.h"

#include "commands/GroupDef.h"
#include "detection/ControlPointThinning.h"
#include "detection/RansacPairModel.h"
#include "KernelContext.h"
#include "KernelDatas.h"
#include "records/ImageDef.h"
#include "ZChronometer.h"
#include "ZMatrix.h"
#include "ZOmp.h"

#include <QVariant>

#include <algorithm>
#include <utility>

namespace {

const QString kTotalTimer = QStringLiteral("VALIDATIONALL");
const QString kPairTimer = QStringLiteral("PairValidationThread");
const QString kRansacTimer = QStringLiteral("RANSAC");
const QString kThinningTimer = QStringLiteral("ISOPOINT");

// Half-open ranges [y0, y1) x [x0, x1) of the points kept in one picture.
struct Band
{
    int y0, y1, x0, x1;
    bool contains(double y, double x) const { return y >= y0 && y < y1 && x >= x0 && x < x1; }
};

int truncatedProduct(int size, float factor)
{
    return int(float(size) * factor);
}

// The bands of the first and second picture of a template entry of the given mode.
void templateBands(int mode, const ImageDef& a, const ImageDef& b, float f, float g, Band& bandA, Band& bandB)
{
    bandA = {0, a.height, 0, a.width};
    bandB = {0, b.height, 0, b.width};
    switch (mode) {
    case 1: // b below a
        bandA.y0 = truncatedProduct(a.height, g);
        bandB.y1 = truncatedProduct(b.height, f);
        break;
    case 2: // b right of a
        bandA.x0 = truncatedProduct(a.width, g);
        bandB.x1 = truncatedProduct(b.width, f);
        break;
    case 3: // b below and right of a
        bandA.y0 = truncatedProduct(a.height, g);
        bandA.x0 = truncatedProduct(a.width, g);
        bandB.y1 = truncatedProduct(b.height, f);
        bandB.x1 = truncatedProduct(b.width, f);
        break;
    case 4: // b above and right of a
        bandA.y1 = truncatedProduct(a.height, f);
        bandA.x0 = truncatedProduct(a.width, g);
        bandB.y0 = truncatedProduct(b.height, g);
        bandB.x1 = truncatedProduct(b.width, f);
        break;
    default:
        break;
    }
}

// A link of the listed points of source (points and scores), in list order.
PanoLink selectedPoints(const PanoLink& source, const std::vector<int>& indices, bool withScores)
{
    PanoLink out(int(indices.size()));
    const int scoreCount = source.scores.rows * source.scores.cols;
    for (int c = 0; c < int(indices.size()); ++c) {
        const int k = indices[std::size_t(c)];
        out.points1.at(0, c) = source.points1.at(0, k);
        out.points1.at(1, c) = source.points1.at(1, k);
        out.points2.at(0, c) = source.points2.at(0, k);
        out.points2.at(1, c) = source.points2.at(1, k);
        if (withScores && k < scoreCount)
            out.scores.item(c) = source.scores.item(k);
    }
    return out;
}

QString durationOf(const QString& timer)
{
    return ZChronometer::durationText(ZChronometer::elapsed(timer, -1));
}

} // namespace

int FindPanorama::validationNeighbourLimit(int quality, int n)
{
    return std::max(0, std::min(quality == 2 ? 15 : 10, n - 1));
}

void FindPanorama::pairsValidation()
{
    const int n = int(pictures.size());
    if (n == 0 || !matchCounts)
        return;
    const GroupDatas& settings = group->datas;
    const KernelDatas& kernel = globalKernelDatas();
    const int minPts = kernel.validation_minpts;
    const int keys = settings.validation_keys;
    const int quality = settings.detection_quality;
    bool fisheye = false;
    for (const ImageDef* p : pictures)
        fisheye |= p->lensModel == LensModel_fisheye;
    const int L = validationNeighbourLimit(quality, n);
    int** counts = matchCounts;

    log(QStringLiteral("PICTURE PAIRS VALIDATION\n"));
    ZChronometer::start(kTotalTimer);

    // Seeding (single thread: references are used at once).
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            links.findOrInsert(i, j).initialNbPoints = counts[i][j];

    // Expected overlap bands of the grid neighbours of templates.
    if (!fisheye) {
        const float f = group->panoDatas.optimOptions.matLGOverlapping / 100.0f;
        const float g = 1.0f - f;
        for (const TemplateGroup& entry : templateGroups) {
            if (entry.mode <= 0 || entry.pictures.size() < 2)
                continue;
            const int i = entry.pictures[0], j = entry.pictures[1];
            if (i < 0 || j < 0 || i >= n || j >= n || i == j)
                continue;
            if (counts[i][j] == 0 && counts[j][i] == 0)
                continue;
            Band bandI, bandJ;
            templateBands(entry.mode, *pictures[std::size_t(i)], *pictures[std::size_t(j)], f, g, bandI, bandJ);
            PanoLink both = links.valueCopy(i, j);
            both.append(links.valueCopy(j, i), true);
            const int M = std::min(counts[i][j], both.pointCount());
            std::vector<int> kept;
            for (int k = 0; k < M; ++k)
                if (bandI.contains(both.points1.at(0, k), both.points1.at(1, k))
                    && bandJ.contains(both.points2.at(0, k), both.points2.at(1, k)))
                    kept.push_back(k);
            const int K = int(kept.size());
            if (K < minPts) {
                counts[i][j] = counts[j][i] = 0;
                links.remove(i, j);
                links.remove(j, i);
                continue;
            }
            PanoLink inBand = selectedPoints(both, kept, false);
            inBand.initialNbPoints = counts[i][j];
            counts[i][j] = K;
            links.insert(i, j, inBand);
            counts[j][i] = K;
            PanoLink mirror = links.valueCopy(j, i);
            mirror.Clear();
            mirror.append(inBand, true);
            links.insert(j, i, mirror);
        }
    }

    // Best-matched neighbours of every picture.
    std::vector<int> firsts, seconds;
    std::vector<std::pair<int, int>> ranking(static_cast<std::size_t>(n));
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b)
            ranking[std::size_t(b)] = {links.findOrInsert(a, b).initialNbPoints + links.findOrInsert(b, a).initialNbPoints, b};
        std::sort(ranking.begin(), ranking.end(), [](const std::pair<int, int>& x, const std::pair<int, int>& y) {
            return x.first != y.first ? x.first > y.first : x.second < y.second;
        });
        for (int r = 0; r < n; ++r) {
            const int s = ranking[std::size_t(r)].first, b = ranking[std::size_t(r)].second;
            if (r < L) {
                if (b <= a)
                    continue;
                if (s < minPts) {
                    counts[a][b] = counts[b][a] = 0;
                    links.remove(a, b);
                    links.remove(b, a);
                } else {
                    firsts.push_back(a);
                    seconds.push_back(b);
                }
            } else {
                counts[a][b] = 0;
                links.remove(a, b);
            }
        }
        if (aborted)
            return;
    }

    // Matches before the geometric check, for the editing tools (bounded in memory).
    const int limit = kernel.limit_to_keep_initialMatches;
    const int candidateCount = int(firsts.size());
    log(QStringLiteral("  Geom analysis: %1 image pairs (limit=%2) and keepInitialMatches=%3 => ")
            .arg(candidateCount)
            .arg(limit)
            .arg(settings.keepInitialMatches ? 1 : 0));
    if (settings.keepInitialMatches && candidateCount <= limit) {
        log(QStringLiteral("keep initial matches\n"));
        auto copy = std::make_shared<QVector<QVector<PanoLink>>>(n, QVector<PanoLink>(n));
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                if (counts[i][j] != 0)
                    (*copy)[i][j] = links.valueCopy(i, j);
        initialMatches = copy;
    } else {
        log(QStringLiteral("don't keep initial matches\n"));
        initialMatches.reset();
    }

    // The geometric check of every candidate.
    bool allDone = true;
    ZOmpErrorCapture errors("PointValidationDo");
#pragma omp parallel for schedule(static) num_threads(std::max(1, parallelThreads))
    for (int c = 0; c < candidateCount; ++c) {
        errors.run([&] {
            if (!PairValidationThread(firsts[std::size_t(c)], seconds[std::size_t(c)], minPts, keys, fisheye)) {
#pragma omp atomic write
                allDone = false;
            }
        });
    }
    errors.rethrow();
    if (!allDone)
        return;

    for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j) {
            counts[i][j] = 0;
            links.remove(i, j);
        }

    ZChronometer::stop(kTotalTimer);
    const qint64 total = ZChronometer::elapsed(kTotalTimer, -1);
    const qint64 ransac = ZChronometer::elapsed(kRansacTimer, -1);
    const qint64 thinning = ZChronometer::elapsed(kThinningTimer, -1);
    const int ransacThreads = std::max(1, ZChronometer::threadCount(kRansacTimer, true));
    const int thinningThreads = std::max(1, ZChronometer::threadCount(kThinningTimer, true));
    log(QStringLiteral("    Timing TOTAL       : %1 @ %2\n").arg(durationOf(kTotalTimer)).arg(ZChronometer::threadCount(kTotalTimer, true)));
    for (const auto& line : {std::make_pair("PVThread", kPairTimer), std::make_pair("RANSAC", kRansacTimer),
                             std::make_pair("ISO", kThinningTimer)})
        log(QStringLiteral("    Timing %1: %2 ( %3 calls ) @ %4\n")
                .arg(QLatin1String(line.first), -12)
                .arg(durationOf(line.second))
                .arg(ZChronometer::count(line.second, -1))
                .arg(ZChronometer::threadCount(line.second, true)));
    log(QStringLiteral("    Timing AUTRE       : %1\n")
            .arg(ZChronometer::durationText(total - ransac / ransacThreads - thinning / thinningThreads)));
    log(QStringLiteral("\n"));
    statistics[3] = qint64(ZChronometer::convert(ZChronometer::Milliseconds, total));
    for (const QString& timer : {kTotalTimer, kPairTimer, kRansacTimer, kThinningTimer})
        ZChronometer::reset(timer);
}

bool FindPanorama::PairValidationThread(int i, int j, int minPts, int validationKeys, bool fisheye)
{
    const int threshold = fisheye ? 50 : minPts;
    if (aborted)
        return false;
    const GroupDatas& settings = group->datas;
    const int model = settings.ransac_model;
    const int quality = settings.detection_quality;
    const bool forceHomography = settings.pairGeometryFlag;
    ImageDef* a = pictures[std::size_t(i)];
    ImageDef* b = pictures[std::size_t(j)];

    ZChronometer::start(kPairTimer);
    PanoLink both = links.valueCopy(i, j);
    if (model != RansacNone && matchCounts[j][i] != 0)
        both.append(links.valueCopy(j, i), true);
    const int N = both.pointCount();
    std::vector<int> indices(static_cast<std::size_t>(N));
    for (int k = 0; k < N; ++k)
        indices[std::size_t(k)] = k;

    QString text = QStringLiteral("  Pair (%1,%2) %3 pts").arg(i, 3).arg(j, 3).arg(N, 4);
    if (model == RansacAutomatic)
        text += QStringLiteral(", Ransac %1=%2 (%3) ").arg(model).arg(chooseRansacModel(a, b, forceHomography)).arg(quality);
    else
        text += QStringLiteral(", Ransac %1 (%2) ").arg(model).arg(quality);

    ZChronometer::start(kRansacTimer);
    ZMatrix rotation(3, 3);
    indices = ransacPairModel(messageConnector(), model, indices, threshold, both, 0.0, N, rotation, quality,
                              pictures[0]->lensModel, a, b, forceHomography, nullptr, nullptr);
    ZChronometer::stop(kRansacTimer);
    // A pair without points has no inliers.
    if (N == 0)
        indices.clear();
    const int K = int(indices.size());
    text += QStringLiteral("%1").arg(K, 4);

    if (K < threshold) {
        matchCounts[i][j] = matchCounts[j][i] = 0;
        links.remove(i, j);
        links.remove(j, i);
        text += QStringLiteral(" REMOVED");
    } else {
        ZChronometer::start(kThinningTimer);
        if (model != RansacNone)
            thinControlPoints(both, indices, validationKeys);
        ZChronometer::stop(kThinningTimer);
        const int K2 = int(indices.size());
        text += QStringLiteral(", Iso %1").arg(K2, 4);
        // Built here and stored whole: other threads work on the table meanwhile.
        PanoLink validated = selectedPoints(both, indices, true);
        validated.initialNbPoints = K;
        matchCounts[i][j] = K2;
        links.insert(i, j, validated);
        matchCounts[j][i] = K2;
        PanoLink mirror = links.valueCopy(j, i);
        mirror.Clear();
        mirror.append(validated, true);
        links.insert(j, i, mirror);
    }
    log(text + QStringLiteral("\n"));
    emit ProgressStep();
    ZChronometer::stop(kPairTimer);
    return true;
}
