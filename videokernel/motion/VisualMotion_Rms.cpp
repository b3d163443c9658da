// The stitch-difference curve: per frame, the mean transfer distance of the cached or freshly
// matched key points of every authorised camera pair through the animated calibration.

#include "motion/VisualMotion.h"

#include "KernelContext.h"
#include "PoolMemoryManager.h"
#include "ZChronometer.h"
#include "ZException.h"
#include "ZOmp.h"
#include "ZSystemInfo.h"
#include "decode/ZVideoDecoderPipelineInterface.h"
#include "detectors/FeatureDetectorFactory.h"
#include "document/PanoLink.h"
#include "motion/FrameKeypointExtractor.h"
#include "timeline/PanoAnimation.h"

#include <cmath>
#include <iostream>
#include <memory>
#include <vector>

namespace {

// Each video's record buffer has 20000 entries, while extract is told a capacity of 10000. Anyone
// changing one of the two values has to look at the other.
constexpr int kRecordsPerVideo = 20000;
constexpr int kExtractCapacity = 10000;
constexpr int kLinkCapacity = 10000;
constexpr int kKeptMatches = 30;
constexpr double kInlierLimit = 1600.0;   // squared pixels: 40 pixels of transfer distance

// The path is written out by hand and only the number comes from the caller's __LINE__, so
// renaming the file means editing this string too.
QString location(int line)
{
    return QStringLiteral("File: \"videokernel/motion/VisualMotion_Rms.cpp\" Line: %1").arg(line);
}

// Work area of one link, reused from frame to frame. Iteration l of the parallel loops writes only
// to element l, so these fields need no lock. count tells how many columns of link belong to the
// latest fresh frame.
struct LinkWork
{
    PanoLink link{kLinkCapacity};
    int count = 0;
    Camera first;
    Camera second;
    float sum = 0.0f;
    int inliers = 0;
};

} // namespace

// A frame whose curve point is still valid is skipped. Otherwise its matches come from the cache,
// or from reading, detecting and matching, and both paths then measure through the cache. The
// panorama is animated in place along with the loop, so a frame has to be measured before the
// animation moves on.
void VisualMotion::computeRMScurve(const QStringList& videos, const QVector<int>& offsets, int first, int last,
                                   int step, PanoVideoDef* document, RmsCurve& curve, RmsMatchesCache& cache,
                                   const std::atomic<bool>* abort)
{
    // A step of 0 would divide by zero when the first frame is rounded down to the grid.
    if (step < 1)
        throw ZException(QStringLiteral("RMS analysis: step %1 below 1").arg(step), location(__LINE__));
    if (!document)
        throw ZException(QStringLiteral("RMS analysis: no video project"), location(__LINE__));
    // Offsets are indexed by video, so a shorter list would be read past its end; surplus entries
    // are ignored.
    if (offsets.size() < videos.size())
        throw ZException(QStringLiteral("RMS analysis: %1 offsets for %2 videos").arg(offsets.size()).arg(videos.size()),
                         location(__LINE__));
    // The decoder pointers are fetched later, at the first fresh frame, and used there without a
    // null test.
    for (const QString& video : videos)
        if (!decoders.value(video, nullptr))
            throw ZException(QStringLiteral("RMS analysis: no decoder for the video %1").arg(video), location(__LINE__));

    // 1.
    const int firstFrame = step * (first / step);
    const int n = videos.size();
    // last itself is excluded: first 25, last 100 and step 10 start at frame 20 and give (100 -
    // 20) / 10 = 8 frames, 20 to 90.
    const int frames = (last - firstFrame) / step;
    emit startProgress(frames);
    emit progressMessage(tr("RMS analysis"));

    // A reference, not a copy: the animation changes these cameras from frame to frame, and the
    // measurement reads them here.
    PanoDef& panorama = document->getPanoDef();
    // 2.
    FrameKeypointExtractor extractor;
    // With a size of 0 the descriptor buffers stay empty and the extractor receives a null
    // pointer.
    const int D = std::max(0, extractor.descriptorSize());

    // 3. Links, chosen once while the cache has none.
    if (cache.links.isEmpty()) {
        // Only pairs k < i are taken, so each pair occurs once. The list stays in the cache
        // because matches are stored by link index; choosing other pairs later would attach them
        // to the wrong cameras.
        for (int k = 0; k < n - 1; ++k)
            for (int i = k + 1; i < n; ++i)
                if (panorama.linkPointCounts.value(k, i) > 0)
                    cache.links.append(qMakePair(k, i));
        // When no pair has link points, every pair is used: four videos give six links.
        if (cache.links.isEmpty())
            for (int k = 0; k < n - 1; ++k)
                for (int i = k + 1; i < n; ++i)
                    cache.links.append(qMakePair(k, i));
    }
    const int K = cache.links.size();
    // Links already in the cache may have been chosen for another set of videos or cameras, and
    // they serve as plain indices below.
    for (const auto& l : cache.links)
        if (l.first < 0 || l.second < 0 || l.first >= n || l.second >= n || l.first >= panorama.cameras.size()
            || l.second >= panorama.cameras.size())
            throw ZException(QStringLiteral("RMS analysis: the link (%1, %2) names a missing video or camera")
                                 .arg(l.first).arg(l.second), location(__LINE__));

    // 4. Working data.
    const std::size_t videoSlots = std::size_t(n), linkSlots = std::size_t(K);
    std::vector<std::vector<FrameKeypoint>> records(videoSlots);
    std::vector<std::vector<uint8_t>> descriptors(videoSlots);
    std::vector<FrameKeypointList> keypoints(videoSlots);
    std::vector<LinkWork> links(linkSlots);
    std::vector<ZVideoDecoderPipelineInterface*> pipelines;

    // 5. The panorama holds the cameras of the first analysed frame.
    PanoAnimation animation(*document);
    animation.attachPanorama(&panorama, firstFrame);

    // num_threads needs a positive value. The same number sizes the matcher scratch, so the two
    // must not drift apart.
    const int threads = std::max(1, parallelThreads);
    const QString readTimer = QStringLiteral("RMScurve_ReadNextFrame");
    const QString detectTimer = QStringLiteral("RMScurve_Detection");
    const QString matchTimer = QStringLiteral("RMScurve_Matching");
    const QString rmsTimer = QStringLiteral("RMScurve_RMS");
    const QString animationTimer = QStringLiteral("RMScurve_panoAnimation");

    // 6.
    for (int m = 0; m < frames; ++m) {
        // Leaving the loop this way still reaches endProgress, and the points measured so far stay
        // in the curve.
        if (abort && *abort)
            break;
        const int P = firstFrame + m * step;
        const float s = animation.weightedValueAt(P, panorama.cameras.size());
        // The reference stored with a point is the weighted value it was measured under. A stored
        // 0.5 against 0.5005 now keeps the point; against 0.502 the frame is measured again.
        const auto stored = curve.constFind(P);
        const bool upToDate = stored != curve.constEnd()
                              && double(std::fabs(stored.value().reference - s)) <= 0.001;
        if (!upToDate) {
            // The later reads of the cache name no frame, so they depend on the position this call
            // or addFrame leaves behind.
            const bool fromCache = cache.seekFrame(P);
            if (!fromCache) {
                // e. Fresh frame: read, detect and match.
                if (pipelines.empty()) {
                    // Pipelines and the large buffers are set up at the first fresh frame only, so
                    // a run served by the cache never allocates them.
                    for (const QString& video : videos)
                        pipelines.push_back(decoders.value(video));
                    for (int v = 0; v < n; ++v) {
                        records[std::size_t(v)].resize(kRecordsPerVideo);
                        descriptors[std::size_t(v)].resize(std::size_t(D) * kRecordsPerVideo);
                    }
                }
                // Elements are char because threads write neighbouring entries at the same time;
                // vector<bool> packs them into shared words, which would be a data race.
                std::vector<char> decoded(std::size_t(n), 0);
                {
                    ZChronometerScope timer(readTimer);
                    // An exception may not leave an OpenMP loop, so each iteration runs inside
                    // errors.run and the error is raised again after the loop.
                    ZOmpErrorCapture errors("computeRMScurve");
#pragma omp parallel for schedule(static) num_threads(threads)
                    for (int v = 0; v < n; ++v)
                        errors.run([&] {
                            decoded[std::size_t(v)] =
                                pipelines[std::size_t(v)]->decodeFrame(P + offsets[v], 0) == 0 ? 1 : 0;
                        });
                    errors.rethrow();
                }
                // One value for all videos, taken from the first one: width 1920 gives 3, width
                // 1280 gives 2.
                const int divisor = pipelines[0]->width() > 1280 ? 3 : 2;
                {
                    ZChronometerScope timer(detectTimer);
                    ZOmpErrorCapture errors("computeRMScurve");
#pragma omp parallel for schedule(static) num_threads(threads)
                    for (int v = 0; v < n; ++v)
                        errors.run([&] {
                            FrameKeypointList& list = keypoints[std::size_t(v)];
                            // Cleared before the early returns, or a video that fails to decode
                            // would be matched with its key points from an earlier frame.
                            list.clear();
                            // A frame that cannot be read gives no key points.
                            if (!decoded[std::size_t(v)])
                                return;
                            ZImage picture;
                            pipelines[std::size_t(v)]->getFrameLuma(picture);
                            if (picture.isEmpty())
                                return;
                            // Created per iteration, so no two threads share a detector.
                            const QSharedPointer<ZFeatureDetector> detector = createFeatureDetector(-1);
                            extractor.extract(picture, divisor, list, records[std::size_t(v)].data(),
                                              D > 0 ? descriptors[std::size_t(v)].data() : nullptr, kExtractCapacity,
                                              v, detector);
                        });
                    errors.rethrow();
                }
                // Matcher scratch: one slot per thread on every key point.
                PoolMemoryManager pool(1u);
                // Links (0, 1) and (0, 2) can be matched at the same time, and both use the key
                // points of video 0; hence room for every thread. With 8 threads a key point gets
                // 128 and 1792 bytes. The pool is local to this block, so these pointers must not
                // be used after it.
                for (FrameKeypointList& list : keypoints)
                    for (FrameKeypoint* p : list) {
                        p->matchDistances = static_cast<double*>(pool.MallocPool(int64_t(threads) * 16, 0));
                        p->matches = static_cast<FeaturePoint**>(pool.MallocPool(int64_t(threads) * 224, 0));
                        if (!p->matchDistances || !p->matches)
                            throw ZException(QStringLiteral("Not enough memory"), location(__LINE__));
                    }
                {
                    ZChronometerScope timer(matchTimer);
                    ZOmpErrorCapture errors("computeRMScurve");
#pragma omp parallel for schedule(static) num_threads(threads)
                    for (int l = 0; l < K; ++l)
                        errors.run([&] {
                            LinkWork& w = links[std::size_t(l)];
                            const auto& pair = cache.links[l];
                            w.count = extractor.match(keypoints[std::size_t(pair.first)],
                                                      keypoints[std::size_t(pair.second)], w.link, 2);
                        });
                    errors.rethrow();
                }
                QVector<int> counts(K);
                QVector<RmsLinkMatches> results(K);
                for (int l = 0; l < K; ++l) {
                    const LinkWork& w = links[std::size_t(l)];
                    counts[l] = w.count;
                    // A link without matches still gets a matrix of one column; counts holds the
                    // real number, 0.
                    results[l].points1 = ZMatrix(2, std::max(w.count, 1));
                    results[l].points2 = ZMatrix(2, std::max(w.count, 1));
                    for (int c = 0; c < w.count; ++c)
                        for (int r = 0; r < 2; ++r) {
                            results[l].points1.at(r, c) = w.link.points1.at(r, c);
                            results[l].points2.at(r, c) = w.link.points2.at(r, c);
                        }
                }
                // All matches go in here, outliers included; the measurement below prunes them
                // once the transfer error is known.
                cache.addFrame(P, counts, results);
            }

            // f. Measurement through the cameras animated at P.
            double total = 0.0;
            qint64 totalCount = 0;
            {
                ZChronometerScope timer(rmsTimer);
                const QVector<Camera> cameras = panorama.cameras;
                for (int l = 0; l < K; ++l) {
                    LinkWork& w = links[std::size_t(l)];
                    // Each link gets its own camera copies, so updateGeometry leaves the panorama
                    // untouched and links sharing a camera do not disturb each other.
                    w.first = cameras[cache.links[l].first];
                    w.second = cameras[cache.links[l].second];
                    w.first.updateGeometry(0);
                    w.second.updateGeometry(0);
                }
                // If the cache has no current frame or holds another number of links, nothing is
                // measured and the curve point is removed.
                const bool canCheck = !cache.atEnd() && int(cache.linkCount()) == K;
                ZOmpErrorCapture errors("computeRMScurve");
                if (canCheck) {
#pragma omp parallel for schedule(static) num_threads(threads)
                    for (int l = 0; l < K; ++l)
                        errors.run([&] {
                            LinkWork& w = links[std::size_t(l)];
                            w.sum = 0.0f;
                            w.inliers = 0;
                            RmsMatchList& matches = cache.linkMatches(l);
                            QVector<int> kept;
                            for (int j = 0; j < matches.size(); ++j) {
                                const RmsMatch& x = matches[j];
                                const double e = w.first.controlPointError(w.second, false, x.x1, x.y1, x.x2, x.y2, 0.0);
                                // The error is a squared distance: 900 adds 30 pixels to the sum,
                                // while 1600 is already left out.
                                if (e < kInlierLimit) {
                                    w.sum += std::sqrt(e);
                                    w.inliers += 1;
                                    // Cached matches over the limit are not counted but stay
                                    // stored, so they can count again under another calibration.
                                    if (!fromCache)
                                        kept.append(j);
                                }
                            }
                            if (!fromCache) {
                                // Done after the loop because kept holds indices into the list.
                                // The sum already covers all inliers, so thinning does not change
                                // this frame's value, but a later measurement sees only what is
                                // left.
                                cache.keepMatches(l, kept);
                                cache.dropRandomMatches(l, kKeptMatches);
                            }
                        });
                }
                errors.rethrow();
                if (canCheck)
                    for (int l = 0; l < K; ++l) {
                        const LinkWork& w = links[std::size_t(l)];
                        if (w.inliers > 0) {
                            // Every match weighs the same: sums 10 over 2 matches and 20 over 8
                            // give 30 / 10 = 3 pixels, not the mean of 5 and 2.5.
                            total += double(w.sum);
                            totalCount += w.inliers;
                        }
                    }
            }
            // g. A frame without any inlier match has no value.
            if (totalCount > 0)
                curve.insert(P, PanoVideoDef::RmsCurvePoint{float(total / double(totalCount)), s});
            else
                curve.remove(P);
        }
        // h.
        {
            ZChronometerScope timer(animationTimer);
            // Runs for skipped frames too; otherwise the cameras would fall behind P at the next
            // measurement.
            for (int k = 0; k < step; ++k)
                animation.nextFrame();
        }
        emit progress(1);
    }

    // 7.
    std::cout << ZChronometer::report().toStdString() << std::endl;
    // 8.
    emit endProgress();
}
