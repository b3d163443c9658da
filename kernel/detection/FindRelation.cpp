/*
 * Compares one rectangle of each of two pictures and turns their resemblance into a thinned
 * control point link. Each zone is cut from a reduced copy and searched for keypoints, which are
 * then chained into a single list so that one matcher answers the queries of both pictures. Match
 * counts per ordered picture pair size four links; a later pass over the same list fills them in
 * full-size pixels. The two directions are then merged, checked by RANSAC and thinned. The match
 * arrays hang on the keypoints but live in the matcher's pools, so the links must be filled before
 * those pools are freed.
 */
#include "detection/FindRelation.h"

#include "detection/ControlPointThinning.h"
#include "detection/RansacPairModel.h"
#include "document/PanoLink.h"
#include "camera/Camera.h"
#include "KernelContext.h"
#include "KernelDatas.h"
#include "ZException.h"
#include "ZImage.h"
#include "ZMatrix.h"
#include "ZOmp.h"
#include "detectors/FeatureDetectorFactory.h"
#include "matching/SiftMatcher.h"
#include "records/ImageDef.h"

#include <QVariant>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <omp.h>
#include <vector>

namespace {

// The fourth neighbour only supplies the reference distance of the ratio test, so a keypoint keeps
// at most three matches.
constexpr int kNeighbours = 4;
// Applied twice: to the matches of both directions together before the geometric check, and to
// those that survive it.
constexpr int kMinimumMatches = 22;
// Counted in reduced pixels: with divisor 4 a zone 63 pixels wide gives 63 / 4 = 15 and is
// refused, while 64 is enough.
constexpr int kMinimumZone = 16;

// Turns a null result into an exception, so callers can use the memory unchecked. The block
// belongs to the numbered pool and goes when that pool is freed.
void* poolAlloc(PoolMemoryManager& pools, int64_t size, int pool)
{
    void* p = pools.MallocPool(size, pool);
    if (!p)
        throw std::bad_alloc();
    return p;
}

// An angle difference wrapped into [-pi, pi].
double wrapped(double a)
{
    // Orientations on either side of the cut are close: 3.1 - (-3.1) = 6.2 becomes about -0.08,
    // not a difference of almost a full turn.
    a = std::remainder(a, 2 * M_PI);
    return a;
}

// Scope guard for a locked bitmap: the lock is given back on every way out, including an exception
// from a conversion or an allocation.
struct Unlock
{
    ImageDef* picture;
    const ZImage* image;
    ~Unlock() { picture->Unlock(image); }
};

} // namespace

FindRelation::FindRelation() : QObject(nullptr) {}

int FindRelation::divisorFor(int quality)
{
    return quality == 1 ? 2 : (quality == 2 ? 1 : 4);
}

void FindRelation::log(const QString& text)
{
    messageConnector()->log(text, QVariant());
}

// Locks the whole picture at 1/d size and copies the rectangle out, so the zone owns its pixels
// and outlives the lock. All divisions round down, which zoneStats and the link offsets repeat
// with (x / d) * d.
void FindRelation::readZone(ImageDef* picture, int x, int y, int w, int h, int d, ZImage& zone)
{
    const int pw = picture->width / d, ph = picture->height / d;
    const bool keepFloat = picture->bitsPerComponent == 32;
    ZImage* locked = picture->Lock(pw, ph, keepFloat);
    if (!locked || locked->isEmpty())
        throw ZException(QStringLiteral("Invalid Bitmap"), Z_LOCATION);
    Unlock unlock{picture, locked};
    const ZImage* source = locked;
    ZImage converted;
    if (locked->bitsPerComponent() == 32) {
        // Normalising changes pixel values, so it works on a copy and leaves the locked bitmap as
        // it was.
        ZImage copy(*locked);
        copy.normalizeFloat(ZImage::CurveLinear);
        copy.convertTo(converted, copy.bitmapType(), 8);
        source = &converted;
    }
    zone.allocate(w / d, h / d, source->bitmapType(), 8, true);
    // The rectangle is clipped to the picture; the rest of the zone stays 0.
    const int sx = x / d, sy = y / d;
    // On a copy 250 pixels wide with d = 4, a zone at x = 900 of width 200 starts at column 225
    // and asks for 50 columns; only 25 exist and are copied.
    const int cw = std::min(w / d, source->width() - sx);
    const int ch = std::min(h / d, source->height() - sy);
    if (cw > 0 && ch > 0)
        ZImage::copyRect(*source, sx, sy, cw, ch, zone, 0, 0);
}

// Relinks the list in place, keeping its order and the zone coordinates of the points. The old
// head may have been dropped, so the caller must go on with the returned one, which is null when
// nothing survives.
FeaturePoint* FindRelation::zoneStats(FeaturePoint* list, const ImageDef* picture, int x, int y, int d,
                                      const ZImage& zone)
{
    // Zone pixel k is pixel x / d + k of the picture reduced by d, whose centre lies at
    // (x / d + k + 0.5) d - 0.5 in the picture.
    const float cx = float((x / d) * d) + 0.5f * float(d - 1) - float(picture->width / 2);
    const float cy = float((y / d) * d) + 0.5f * float(d - 1) - float(picture->height / 2);
    int total = 0, kept = 0;
    FeaturePoint* head = nullptr;
    FeaturePoint* tail = nullptr;
    // The test below reads the fourth byte of a pixel, so both the picture and the 8-bit zone must
    // have four components.
    const bool alpha = picture->componentsPerPixel == 4 && zone.componentsPerPixel() == 4;
    for (FeaturePoint* p = list; p;) {
        // Fetched first because keeping the point cuts its next pointer.
        FeaturePoint* next = p->next;
        ++total;
        bool keep = true;
        if (picture->lensModel == LensModel_fisheye) {
            // Position relative to the image circle's centre, in full-size pixels. With d = 4, x =
            // 10 and a picture 1000 wide, cx is 8 + 1.5 - 500 = -490.5, so zone column 5 gives
            // -470.5 before the circle's own offset. A point exactly on the radius is dropped.
            const float X = float(p->x) * float(d) + cx - float(picture->fisheyeCoffX);
            const float Y = float(p->y) * float(d) + cy - float(picture->fisheyeCoffY);
            keep = std::sqrt(X * X + Y * Y) < float(picture->fisheyeRadius);
        }
        if (keep && alpha) {
            // Rounds to the nearest pixel; a point that rounds to a place outside the zone has no
            // alpha to test and is kept.
            const int row = int(p->y + 0.5), column = int(p->x + 0.5);
            if (row >= 0 && column >= 0 && row < zone.height() && column < zone.width())
                keep = zone.line(row)[std::size_t(column) * zone.bytesPerPixel() + 3] != 0;
        }
        if (keep) {
            p->next = nullptr;
            if (tail)
                tail->next = p;
            else
                head = p;
            tail = p;
            ++kept;
        }
        p = next;
    }
    log(QStringLiteral("   Zone 0 stats : valid( %1 ) / total( %2 )\n").arg(kept).arg(total));
    return head;
}

// Hooks list1 onto the end of list0, so walking list0 afterwards visits both pictures; imageIndex
// is then what tells them apart. The count is added to, not reset, so the caller passes it as 0.
FeaturePoint* FindRelation::prepareMatcher(ZFeatureMatcher& matcher, FeaturePoint* list0, FeaturePoint* list1,
                                           int threadCount, int& count)
{
    FeaturePoint* last0 = nullptr;
    for (FeaturePoint* p = list0; p; p = p->next) {
        p->imageIndex = 0;
        last0 = p;
        ++count;
    }
    for (FeaturePoint* p = list1; p; p = p->next) {
        p->imageIndex = 1;
        ++count;
    }
    FeaturePoint* head = list0 ? list0 : list1;
    if (last0)
        last0->next = list1;
    matcher.build(head);
    matcher.setThreadCount(threadCount);
    return head;
}

// With useCameras false, both the cameras and the threshold are withheld from the geometric check,
// which then gets null and 0.
void FindRelation::Analyse(ImageDef* picture0, int x0, int y0, int w0, int h0, float threshold, ImageDef* picture1,
                           int x1, int y1, int w1, int h1, int goal, int quality, int model, int* outCount,
                           PanoLink* outLink, const Camera* camera0, const Camera* camera1, bool useCameras)
{
    emit ProgressOpen(QStringLiteral("%1x").arg(5), tr("Pictures analysis"));
    if (!picture0 || !picture1 || w0 <= 0 || h0 <= 0 || w1 <= 0 || h1 <= 0)
        return;
    // Only the origin has to lie inside the picture; a zone reaching past the right or bottom edge
    // is accepted and clipped by readZone.
    if (x0 < 0 || x0 >= picture0->width || y0 < 0 || y0 >= picture0->height)
        return;
    if (x1 < 0 || x1 >= picture1->width || y1 < 0 || y1 >= picture1->height)
        return;
    log(QStringLiteral("  Pictures analysis : %1, %2, quality=%3, goal=%4\n")
            .arg(picture0->FileName(), picture1->FileName())
            .arg(quality)
            .arg(goal));
    log(QStringLiteral("   Zone 0 : %1, %2, %3, %4\n").arg(x0).arg(y0).arg(w0).arg(h0));
    log(QStringLiteral("   Zone 1 : %1, %2, %3, %4\n").arg(x1).arg(y1).arg(w1).arg(h1));

    emit ProgressNextStage(0, 2, tr("Pictures analysis - reading"));
    int counts[2][2] = {{0, 0}, {0, 0}};
    int fill[2][2] = {{0, 0}, {0, 0}};
    PanoLink links[2][2];
    const int d = divisorFor(quality);
    ZImage zone0, zone1;
    readZone(picture0, x0, y0, w0, h0, d, zone0);
    readZone(picture1, x1, y1, w1, h1, d, zone1);
    emit ProgressStep();
    log(QStringLiteral("   Zone 0 cropped : %1, %2\n").arg(zone0.width()).arg(zone0.height()));
    log(QStringLiteral("   Zone 1 cropped : %1, %2\n").arg(zone1.width()).arg(zone1.height()));
    if (zone0.width() < kMinimumZone || zone0.height() < kMinimumZone || zone1.width() < kMinimumZone
        || zone1.height() < kMinimumZone)
        return;

    QSharedPointer<ZFeatureDetector> detector = createFeatureDetector(-1);
    if (!detector)
        throw ZException(QStringLiteral("No feature detector"), Z_LOCATION);
    // The limits also fix the pool numbers used below: thread t allocates from pool 4 + t, so
    // pools 4 to 35 at most.
    const int threads = std::max(1, std::min(parallelThreads, 32));
    detector->setOption(threads);
    emit ProgressNextStage(0, 2, tr("Pictures analysis - sift extraction"));
    FeaturePoint* lists[2] = {nullptr, nullptr};
    const ZImage* zones[2] = {&zone0, &zone1};
    for (int z = 0; z < 2; ++z) {
        // Only the detector gets a grey copy. The zone keeps its components because zoneStats
        // still needs the alpha.
        ZImage grey;
        zones[z]->convertTo(grey, ZImage::Grey, 8);
        lists[z] = detector->detect(grey, 8000);
    }
    emit ProgressStep();
    lists[0] = zoneStats(lists[0], picture0, x0, y0, d, zone0);
    lists[1] = zoneStats(lists[1], picture1, x1, y1, d, zone1);
    emit ProgressStep();
    emit ProgressNextStage(0, 1, tr("Pictures analysis - matching"));
    // Must come before the matcher is made, which reads the descriptor size from the first
    // keypoint.
    if (!lists[0] || !lists[1])
        return;

    // Matching in both directions on one tree.
    QSharedPointer<ZFeatureMatcher> matcher = createSiftMatcher(lists[0]->descriptorSize, 512.0f);
    QSharedPointer<PoolMemoryManager> pools = matcher->poolMemoryManager();
    int total = 0;
    FeaturePoint* joined = prepareMatcher(*matcher, lists[0], lists[1], threads, total);
    // A flat array of the chained points, since the parallel loop needs access by index. It lies
    // in pool 4, shared with thread 0, and is filled before the threads start.
    auto** array = static_cast<FeaturePoint**>(poolAlloc(*pools, int64_t(sizeof(FeaturePoint*)) * total, 4));
    {
        int k = 0;
        for (FeaturePoint* p = joined; p; p = p->next)
            array[k++] = p;
    }
    const KernelDatas& settings = globalKernelDatas();
    const double maxScale = settings.kdtree_max_scale_diff;
    const double maxOrientation = settings.kdtree_max_ori_diff;
    const double ratioLimit = double(0.8f);
    ZOmpErrorCapture errors("Analyse");
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int position = 0; position < total; ++position) {
        // An exception may not leave an OpenMP loop body, so it is held here and thrown again
        // after the loop. A return inside the lambda only ends the work on one keypoint.
        errors.run([&] {
            const int t = omp_get_thread_num();
            FeaturePoint* q = array[position];
            q->matches = static_cast<FeaturePoint**>(poolAlloc(*pools, int64_t(sizeof(FeaturePoint*)) * kNeighbours, 4 + t));
            q->matchDistances = static_cast<double*>(poolAlloc(*pools, int64_t(sizeof(double)) * kNeighbours, 4 + t));
            std::fill(q->matchDistances, q->matchDistances + kNeighbours, 0.0);
            matcher->match(q->matches, kNeighbours, q, t);
            // Without a fourth neighbour there is no reference distance, so the keypoint gets no
            // matches.
            if (matcher->lastMatchCount(t) < kNeighbours) {
                q->matchCount = 0;
                return;
            }
            const double fourth = q->matchDistances[3];
            // Distances 100, 150, 190 and 200 give a limit of 160: the first two pass and the scan
            // stops at 190. A fourth distance of 0 lets nothing through.
            const double limit = double(float(fourth)) * ratioLimit;
            int c = 0;
            while (c < kNeighbours && q->matchDistances[c] < limit)
                ++c;
            int v = 0;
            for (int i = 0; i < c; ++i) {
                const FeaturePoint* m = q->matches[i];
                // Scales are compared in reduced pixels, which works because both zones share the
                // divisor d.
                if (std::fabs(q->scale - m->scale) <= maxScale
                    && std::fabs(wrapped(q->orientation - m->orientation)) <= maxOrientation) {
                    // Compacts in place; v never passes i, so no entry is overwritten before it
                    // has been read.
                    q->matches[v] = q->matches[i];
                    q->matchDistances[v] = q->matchDistances[i];
                    ++v;
                }
            }
            q->matchCount = v;
            q->matchRatios = static_cast<double*>(poolAlloc(*pools, int64_t(sizeof(double)) * std::max(v, 1), 4 + t));
            for (int a = 0; a < v; ++a) {
                // Becomes the score of the control point: 100 against a fourth distance of 200
                // gives 0.5, and a lower value means a more distinctive match.
                q->matchRatios[a] = q->matchDistances[a] / fourth;
                // Matches within one picture are counted too, on the diagonal. The cells are
                // shared by all threads, hence the atomic increment.
                int& cell = counts[q->imageIndex][q->matches[a]->imageIndex];
#pragma omp atomic
                ++cell;
            }
        });
    }
    errors.rethrow();
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            links[a][b].resize(counts[a][b]);

    // Zone pixel k of a zone starting at x stands for the picture's pixels [(x / d + k) d,
    // (x / d + k + 1) d): its centre lies at (x / d) d + k d + (d - 1) / 2.
    const float fd = float(d);
    const float half = 0.5f * float(d - 1);
    const float offX[2] = {float((x0 / d) * d) + half, float((x1 / d) * d) + half};
    const float offY[2] = {float((y0 / d) * d) + half, float((y1 / d) * d) + half};
    for (FeaturePoint* q = joined; q; q = q->next) {
        const int a = q->imageIndex;
        for (int i = 0; i < q->matchCount; ++i) {
            const FeaturePoint* m = q->matches[i];
            const int b = m->imageIndex;
            PanoLink& link = links[a][b];
            // Runs on one thread in list order, so the column of each match does not depend on
            // thread timing.
            const int column = fill[a][b]++;
            if (column >= link.pointCount())
                continue;
            // Row 0 holds y and row 1 holds x. With d = 2 and x0 = 101 the x offset is 100.5, so
            // zone column 30 lands at 160.5.
            link.points1.at(0, column) = double(float(q->y) * fd + offY[a]);
            link.points1.at(1, column) = double(float(q->x) * fd + offX[a]);
            link.points2.at(0, column) = double(float(m->y) * fd + offY[b]);
            link.points2.at(1, column) = double(float(m->x) * fd + offX[b]);
            link.scores.item(column) = q->matchRatios[i];
        }
    }
    emit ProgressStep();
    // Ends the life of the match, distance and ratio arrays and of the flat array; from here on
    // only the links and counts may be used.
    for (int t = 0; t < threads; ++t)
        pools->FreePool(4 + t);
    log(QStringLiteral("  nMatches(0,1) = %1\n").arg(counts[0][1]));

    emit ProgressNextStage(0, 2, tr("Pictures analysis - cleaning"));
    for (int k = 0; k < 2; ++k) {
        // Ranks the partners of picture k by matches in both directions; the diagonal counts
        // twice. Counts of 40 and 35 across against 30 within picture 0 compare as 75 to 60 and
        // select picture 1. On a tie the stable sort leaves index 0 first.
        std::pair<int, int> order[2] = {{counts[k][0] + counts[0][k], 0}, {counts[k][1] + counts[1][k], 1}};
        std::stable_sort(order, order + 2, [](const std::pair<int, int>& a, const std::pair<int, int>& b) {
            return a.first > b.first;
        });
        const int j = order[0].second;
        const int n = order[0].first;
        if (j < k) {
            counts[k][j] = 0;
            links[k][j].Clear();
        } else {
            if (j != k)
                links[k][j].append(links[j][k], true);
            auto clearBoth = [&] {
                links[k][j].Clear();
                links[j][k].Clear();
                counts[k][j] = 0;
                counts[j][k] = 0;
            };
            if (n < kMinimumMatches || j == k) {
                clearBoth();
            } else {
                // Only k = 0 with j = 1 gets here, so picture0 and camera0 belong to the points1
                // side of the link.
                std::vector<int> indices(static_cast<std::size_t>(links[k][j].pointCount()));
                for (int i = 0; i < int(indices.size()); ++i)
                    indices[std::size_t(i)] = i;
                ZMatrix modelMatrix(3, 3);
                indices = ransacPairModel(messageConnector(), model, indices, kMinimumMatches, links[k][j],
                                          useCameras ? double(threshold) : 0.0, n, modelMatrix, quality,
                                          picture0->lensModel, picture0, picture1, false,
                                          useCameras ? camera0 : nullptr, useCameras ? camera1 : nullptr);
                // Stored before thinning, so it tells how many matches passed the geometric check,
                // not how many control points remain.
                links[k][j].initialNbPoints = int(indices.size());
                links[j][k].initialNbPoints = int(indices.size());
                if (int(indices.size()) < kMinimumMatches) {
                    clearBoth();
                } else {
                    // The thinned index list then selects the columns to keep, and the count is
                    // read back from the link so that the two agree.
                    thinControlPoints(links[k][j], indices, goal);
                    links[k][j].subset(indices);
                    counts[k][j] = links[k][j].pointCount();
                }
            }
        }
        emit ProgressStep();
    }
    // Either output may be null. A pair emptied by clearBoth is reported as 0 with a cleared link.
    if (outCount)
        *outCount = counts[0][1];
    if (outLink)
        *outLink = links[0][1];
}
