/*
 * Detects keypoints in the pictures of a group and matches them between pictures, giving for every
 * ordered pair a link of point positions and scores. siftExtraction drives it: extractPicture runs
 * in parallel and fills one keypoint table entry per picture, then each template group is searched
 * through a kd-tree, either with many threads on one group or with one thread per group. Both
 * routes share startKdTree, neighbourCounts and growLink, and end by writing into links.
 * matchCounts holds the matches found per pair and fillCounts the link columns already written, so
 * groups sharing a pair append instead of overwriting. Detection works on reduced copies, whose
 * sizes are kept in reducedSizes so that stored positions can be brought back to full picture
 * pixels. Setting aborted makes the steps stop early.
 */
#include "detection/FindPanorama.h"

#include "commands/GroupDef.h"
#include "KernelDatas.h"
#include "KernelContext.h"
#include "ZChronometer.h"
#include "ZException.h"
#include "ZImage.h"
#include "ZOmp.h"
#include "detectors/FeatureDetectorFactory.h"
#include "matching/SiftMatcher.h"
#include "records/ImageDef.h"

#include <QLocale>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <omp.h>

namespace {

// Width times height above which reductionFor goes on halving a picture, as long as the quality
// setting still allows a level.
constexpr int kPixelLimit = 520000;
// Pictures with fewer pixels than this get one halving less than the quality setting asks for.
constexpr int kSmallPicture = 2000000;
// Neither side of a detection copy may exceed this, whatever the quality setting says.
constexpr int kSideLimit = 5000;
constexpr float kCircleAreaFactor = 3.1415f;
constexpr int kCoreLimit = 32;
constexpr int kMaxKeypoints = 5000;

int coresToUse()
{
    // At least 1, because the result is used for num_threads and as the size of the per-thread job
    // table.
    return std::max(1, std::min(parallelThreads, kCoreLimit));
}

QString sizeText(int w, int h)
{
    // Both numbers are padded with blanks to three characters, so 64 by 1200 gives " 64x1200".
    return QStringLiteral("%1x%2").arg(w, 3).arg(h, 3);
}

QString shortest(double value, int width)
{
    // The C locale keeps the decimal point the same for every user language; width pads on the
    // left, and 0 means no padding.
    return QStringLiteral("%1").arg(QLocale::c().toString(value, 'g', QLocale::FloatingPointShortest), width);
}

QString timingLine(const char* label, const QString& name)
{
    return QStringLiteral("    Timing %1: %2 @ %3\n")
        .arg(QLatin1String(label))
        .arg(ZChronometer::durationText(ZChronometer::elapsed(name, -1)))
        .arg(ZChronometer::threadCount(name, true));
}

// Time of a chronometer divided by the threads it recorded, to make it comparable with a total
// measured around the parallel loop: 8 s over 4 threads counts as 2 s. A chronometer without
// threads is divided by 1.
qint64 perThread(const QString& name)
{
    const int threads = std::max(1, ZChronometer::threadCount(name, true));
    return ZChronometer::elapsed(name, -1) / threads;
}

// Alpha of the pixel (x, y) of an RGBA picture in its own sample type is 0.
bool transparentAt(const ZImage& image, int x, int y)
{
    // The caller must have checked that the image has four components and that x and y lie inside
    // it; nothing is tested here. Alpha is the fourth component, hence byte offset 3, 6 or 12
    // depending on the sample size.
    const uint8_t* pixel = image.line(y) + std::size_t(x) * image.bytesPerPixel();
    switch (image.bitsPerComponent()) {
    case 16: {
        uint16_t a;
        // memcpy reads the sample without asking for an aligned address.
        std::memcpy(&a, pixel + 6, sizeof a);
        return a == 0;
    }
    case 32: {
        float a;
        std::memcpy(&a, pixel + 12, sizeof a);
        return a == 0.0f;
    }
    default:
        return pixel[3] == 0;
    }
}

// A piece of pooled memory; no memory is an error, not a null pointer.
void* poolAlloc(PoolMemoryManager& pools, int64_t size, int pool)
{
    void* p = pools.MallocPool(size, pool);
    if (!p)
        throw std::bad_alloc();
    return p;
}

} // namespace

// The group is only stored here and the destructor does not delete it. siftExtraction reads its
// settings, so it has to stay valid for that long.
FindPanorama::FindPanorama(GroupDef* group, QObject* parent) : QObject(parent), group(group) {}

FindPanorama::~FindPanorama()
{
    // Both tables are freed with the same pictureCount, which releaseWorkData leaves unchanged.
    releaseWorkData();
    freeCounts(fillCounts);
}

// Drops the results and the picture list. A later siftExtraction returns StatusTooFewPictures
// until pictures is filled again. fillCounts is not touched, since siftExtraction frees it when it
// finishes.
void FindPanorama::releaseWorkData()
{
    freeCounts(matchCounts);
    initialMatches.reset();
    links.clear();
    panoramas.clear();
    pictures.clear();
}

// Turns a status into a translated exception. A status without a case, StatusOk among them,
// returns quietly, so it can be called on every result. QT_TR_NOOP only marks the texts for
// translation; tr does the lookup at the throw.
void FindPanorama::errorText(int status)
{
    const char* text = nullptr;
    switch (status) {
    case StatusTooFewPictures:
        text = QT_TR_NOOP("Not enough images");
        break;
    case StatusReadError:
        text = QT_TR_NOOP("Error reading file");
        break;
    case StatusMemory:
        text = QT_TR_NOOP("Too few memory");
        break;
    case StatusAborted:
        text = QT_TR_NOOP("Aborted by user");
        break;
    default:
        return;
    }
    throw ZException(tr(text), QStringLiteral("FindPanorama.cpp"));
}

void FindPanorama::allocateMatchCounts(int n)
{
    // The old tables must go before pictureCount changes, because freeCounts takes the number of
    // rows from it.
    freeCounts(matchCounts);
    freeCounts(fillCounts);
    pictureCount = n;
    // The row pointers start as null, so a table whose rows were only partly allocated can still
    // be given to freeCounts.
    matchCounts = new int*[std::size_t(n)]();
    for (int i = 0; i < n; ++i)
        matchCounts[i] = new int[std::size_t(n)]();
}

// Takes the pointer by reference and sets it to null, so calling it twice for one table does
// nothing the second time.
void FindPanorama::freeCounts(int**& table)
{
    if (!table)
        return;
    for (int i = 0; i < pictureCount; ++i)
        delete[] table[i];
    delete[] table;
    table = nullptr;
}

// Like allocateMatchCounts, but also creates fillCounts. Both tables are indexed [from picture][to
// picture] and start at zero, which the matching relies on because it only ever increments them.
void FindPanorama::allocateCounts(int n)
{
    freeCounts(matchCounts);
    freeCounts(fillCounts);
    pictureCount = n;
    matchCounts = new int*[std::size_t(n)]();
    fillCounts = new int*[std::size_t(n)]();
    for (int i = 0; i < n; ++i) {
        matchCounts[i] = new int[std::size_t(n)]();
        fillCounts[i] = new int[std::size_t(n)]();
    }
}

void FindPanorama::log(const QString& text)
{
    messageConnector()->log(text, QVariant());
}

// Number of halvings allowed for the pixel limit: the higher the quality, the fewer, down to none
// for quality 3. Unknown values are treated like quality 1.
int FindPanorama::siftOrderFor(int quality)
{
    switch (quality) {
    case 1:
        return 2;
    case 2:
        return 1;
    case 3:
        return 0;
    default:
        return 2;
    }
}

// K is the largest number of matches kept per keypoint, L the number of neighbours searched. K is
// capped at one per other picture, so a pair gives K = 1. L is at least K + 1, which keeps the
// last neighbour, used as the background distance, out of the candidates.
void FindPanorama::neighbourCounts(int quality, int m, int& K, int& L)
{
    const KernelDatas& settings = globalKernelDatas();
    K = quality == 1 ? 7 : (quality == 2 ? 10 : settings.kdtree_nMatchesPerFeature);
    K = std::min(K, m - 1);
    L = std::max(settings.kdtree_nOverlap, K + 1);
}

namespace {

// Pixel k of a copy reduced by s (the picture's size over the copy's) averages the picture's
// pixels [k s, (k + 1) s): its centre lies at (k + 0.5) s - 0.5 in the picture. Read as k s,
// every position would sit (s - 1) / 2 pixels up and left of its feature, as through a lens
// whose centre is that far off.
inline double toPictureLevel(double v, double s)
{
    // With s = 4, position 0 becomes 1.5, the middle of picture pixels 0 to 3; with s = 1 the
    // value stays as it is.
    return (v + 0.5) * s - 0.5;
}

// The picture's size over that of its reduced copy, across and down.
inline std::pair<double, double> reductionScale(const ImageDef* picture, const std::pair<int, int>& reduced)
{
    // The ratio is taken from the real sizes because halving drops the remainder: a width of 4001
    // halved twice is 1000, a scale of 4.001 rather than 4.
    return {double(picture->width) / double(reduced.first), double(picture->height) / double(reduced.second)};
}

} // namespace

// Halves w and h in place and returns how often, appending each size left behind to the line. With
// order 2, 4000x3000 goes to 2000x1500 and 1000x750 and returns 2; the 750000 pixels still exceed
// the limit, but the levels are used up.
int FindPanorama::reductionFor(int& w, int& h, int siftOrder, bool anyCircularFisheye, double radius,
                               QString& line)
{
    const int64_t area0 = int64_t(w) * h;
    // At order 2 a 1600x1200 picture has 1920000 pixels and so gets one level, ending at 800x600.
    int levels = area0 < kSmallPicture ? std::max(siftOrder - 1, 0) : siftOrder;
    int reduction = 0;
    int64_t limit = kPixelLimit;
    if (anyCircularFisheye) {
        const int64_t area = int64_t(double(kCircleAreaFactor) * radius * radius);
        // Only the circle carries picture content, so the limit is raised until the circle itself
        // may hold kPixelLimit pixels. A 4000x4000 picture with radius 1000 has about 5.09 times
        // the circle's area, giving a limit near 2.65 million. A radius of 0, not yet known,
        // leaves the plain limit.
        if (area > 0 && area < area0)
            limit = int64_t(float(area0) / float(area) * 520000.0f);
    }
    while (levels > 0 && int64_t(w) * h > limit) {
        line += QStringLiteral("( %1 )").arg(sizeText(w, h));
        w /= 2;
        h /= 2;
        ++reduction;
        --levels;
    }
    // This loop ignores the levels: 12000x9000 at order 0 is still halved twice, to 3000x2250.
    while (w > kSideLimit || h > kSideLimit) {
        line += QStringLiteral("( %1 )").arg(sizeText(w, h));
        w /= 2;
        h /= 2;
        ++reduction;
    }
    return reduction;
}

// Runs extraction and then matching, and returns a status; exceptions from the worker threads come
// out of it as well. templateGroups and pictures must be filled beforehand, with the groups
// holding indexes into pictures.
int FindPanorama::siftExtraction()
{
    const int n = int(pictures.size());
    if (n < 2)
        return StatusTooFewPictures;
    const GroupDatas& settings = group->datas;
    const int cores = coresToUse();
    const int siftOrder = siftOrderFor(settings.detection_quality);

    ZChronometer::start(QStringLiteral("SIFTALL"));
    log(QStringLiteral("SIFT EXTRACTION\n"));
    log(QStringLiteral("  Sift order %1, pixel limit %2, core to use %3\n").arg(siftOrder).arg(kPixelLimit).arg(cores));
    ZChronometer::start(QStringLiteral("SIFTDIV1"));
    bool anyCircularFisheye = false, anyEquirectangular = false;
    // The lens flags must be known before the parallel loop, since a single fisheye or
    // equirectangular picture changes how all pictures are handled.
    for (const ImageDef* p : pictures) {
        if (!p)
            throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
        anyCircularFisheye |= p->lensModel == LensModel_fisheye;
        anyEquirectangular |= p->lensModel == LensModel_equirectangular;
    }
    // The tables and vectors get their full size here, so that each thread below writes only the
    // elements of its own picture and nothing is reallocated meanwhile.
    allocateCounts(n);
    links.clear();
    reductionLevels.assign(std::size_t(n), 0);
    reducedSizes.assign(std::size_t(n), {1, 1});
    KeypointTable pictureKeypoints(static_cast<std::size_t>(n));
    ZChronometer::stop(QStringLiteral("SIFTDIV1"));

    emit ProgressNextStage(0, n, tr("SIFT Key extraction"));
    std::atomic<int64_t> pixelTotal{0};
    std::atomic<int> failure{0};
    ZChronometer::start(QStringLiteral("SIFTDIV2"));
    // An exception must not leave an OpenMP region. The capture holds it inside the loop and
    // rethrow raises it afterwards on the calling thread.
    ZOmpErrorCapture errors("SiftDo");
#pragma omp parallel for schedule(static) num_threads(cores)
    for (int i = 0; i < n; ++i) {
        errors.run([&] {
            ImageDef* picture = pictures[std::size_t(i)];
            int w = picture->width, h = picture->height;
            SiftPictureJob job;
            job.logLine = QStringLiteral("  Image %1").arg(i, 3);
            reductionLevels[std::size_t(i)] = reductionFor(w, h, siftOrder, anyCircularFisheye,
                                                           picture->fisheyeRadius, job.logLine);
            // The size is at least 1 because reductionScale divides by it.
            reducedSizes[std::size_t(i)] = {std::max(w, 1), std::max(h, 1)};
            pixelTotal += int64_t(w) * h;
            job.picture = picture;
            job.index = i;
            job.width = w;
            job.height = h;
            job.reductionLevel = reductionLevels[std::size_t(i)];
            job.anyCircularFisheye = anyCircularFisheye;
            job.anyEquirectangular = anyEquirectangular;
            job.warpForDetection = settings.warpForDetection;
            job.knownCameras = settings.knownCameras;
            job.detectionWarpMode = settings.detectionWarpMode;
            job.keypoints = &pictureKeypoints[std::size_t(i)];
            const int code = extractPicture(job);
            // A failing picture does not stop the loop; if several fail, the code stored last is
            // returned.
            if (code != 0)
                failure = code;
        });
    }
    ZChronometer::stop(QStringLiteral("SIFTDIV2"));
    errors.rethrow();
    if (failure != 0) {
        freeCounts(fillCounts);
        ZChronometer::stop(QStringLiteral("SIFTALL"));
        return failure;
    }

    ZChronometer::stop(QStringLiteral("SIFTALL"));
    // The table and the statistics have to be read before the chronometers are reset below.
    logExtractionTable(pixelTotal);
    statistics[0] = n;
    statistics[1] = qint64(ZChronometer::convert(ZChronometer::Milliseconds, ZChronometer::elapsed(QStringLiteral("SIFTALL"), -1)));
    for (const char* name : {"SIFTALL", "READ", "SIFT", "SIFTDIV1", "SIFTDIV2", "SIFTDIV3", "SIFTDIV4", "SIFTDIV5"})
        ZChronometer::reset(QLatin1String(name));

    // Matching of every template group.
    ZChronometer::start(QStringLiteral("MATCHINGALL"));
    log(QStringLiteral("KDTREE MATCHING\n"));
    const int G = int(templateGroups.size());
    int largest = 0;
    for (const TemplateGroup& g : templateGroups)
        largest = std::max(largest, int(g.pictures.size()));
    emit ProgressNextStage(0, G * 100, tr("Keypoint matching"));
    // A group of more than two pictures is worth all threads on its own, so groups then run one
    // after the other. With nothing but pairs, the groups themselves are spread over the threads.
    // The largest group decides for all: pairs take the first route too when a bigger group is
    // present.
    if (largest > 2) {
        for (const TemplateGroup& g : templateGroups)
            KdTreeMTMatch(pictureKeypoints, g, cores);
    } else {
        // One job per thread, picked by thread number, so threads do not write to each other's
        // job.
        std::vector<GroupMatchJob> jobs(static_cast<std::size_t>(cores));
        for (GroupMatchJob& job : jobs)
            job.pictureKeypoints = &pictureKeypoints;
        ZOmpErrorCapture matchErrors("SiftDo");
        // The groups are searched at once but stored one after the other in their order: groups
        // sharing a pair of pictures append to the same links, whose order must not depend on
        // which thread finishes first.
#pragma omp parallel for ordered schedule(static, 1) num_threads(cores)
        for (int g = 0; g < G; ++g) {
            GroupMatchJob& job = jobs[std::size_t(omp_get_thread_num())];
            // The search result is declared outside the captured block because the ordered part
            // below needs it. If the search throws, matched stays false and nothing is stored for
            // this group.
            KdTreeInput in;
            bool matched = false;
            matchErrors.run([&] {
                job.group = templateGroups[std::size_t(g)];
                matched = KdTreeGroupMatch(job, in);
            });
#pragma omp ordered
            matchErrors.run([&] {
                if (matched)
                    storeGroupMatches(job.group, in);
            });
        }
        matchErrors.rethrow();
    }
    // Stopped before logMatchingTable, which reads the total from this chronometer.
    ZChronometer::stop(QStringLiteral("MATCHINGALL"));
    logMatchingTable();
    statistics[2] = qint64(ZChronometer::convert(ZChronometer::Milliseconds, ZChronometer::elapsed(QStringLiteral("MATCHINGALL"), -1)));
    for (const char* name : {"MATCHINGALL", "KDTREE_INIT", "KDTREE_CREATE", "KDTREE_MATCHES"})
        ZChronometer::reset(QLatin1String(name));

    freeCounts(fillCounts);
    return StatusOk;
}

void FindPanorama::logExtractionTable(qint64 pixelTotal)
{
    log(timingLine("TOTAL   ", QStringLiteral("SIFTALL")));
    const qint64 sift = ZChronometer::elapsed(QStringLiteral("SIFT"), -1);
    if (sift != 0) {
        // Pixels per second: ticks per second divided by the ticks spent, times the pixels. The
        // test above keeps a zero time out of the division.
        const float rate = float(pixelTotal) * float(ZChronometer::tickRate()) / float(sift);
        log(QStringLiteral("    Timing SIFT    : %1, %2 pixels/s @ %3\n")
                .arg(ZChronometer::durationText(sift))
                .arg(shortest(double(rate), 0))
                .arg(ZChronometer::threadCount(QStringLiteral("SIFT"), true)));
    }
    log(timingLine("READ    ", QStringLiteral("READ")));
    for (int k = 1; k <= 5; ++k)
        log(QStringLiteral("    Timing DIV%1    : %2 @ %3\n")
                .arg(k)
                .arg(ZChronometer::durationText(ZChronometer::elapsed(QStringLiteral("SIFTDIV%1").arg(k), -1)))
                .arg(ZChronometer::threadCount(QStringLiteral("SIFTDIV%1").arg(k), true)));
    if (ZChronometer::threadCount(QStringLiteral("SIFT"), true) != 0 && ZChronometer::threadCount(QStringLiteral("READ"), true) != 0) {
        // What remains of the total after the per-thread shares of detection and reading.
        const qint64 rest = ZChronometer::elapsed(QStringLiteral("SIFTALL"), -1) - perThread(QStringLiteral("SIFT"))
                            - perThread(QStringLiteral("READ"));
        log(QStringLiteral("    Timing AUTRE   : %1\n").arg(ZChronometer::durationText(rest)));
    }
    log(QStringLiteral("\n"));
}

void FindPanorama::logMatchingTable()
{
    log(timingLine("TOTAL   ", QStringLiteral("MATCHINGALL")));
    log(timingLine("INIT    ", QStringLiteral("KDTREE_INIT")));
    log(timingLine("CREATE  ", QStringLiteral("KDTREE_CREATE")));
    log(timingLine("MATCHES ", QStringLiteral("KDTREE_MATCHES")));
    const qint64 rest = ZChronometer::elapsed(QStringLiteral("MATCHINGALL"), -1) - perThread(QStringLiteral("KDTREE_INIT"))
                        - perThread(QStringLiteral("KDTREE_CREATE")) - perThread(QStringLiteral("KDTREE_MATCHES"));
    log(QStringLiteral("    Timing AUTRE  : %1\n").arg(ZChronometer::durationText(rest)));
    log(QStringLiteral("\n"));
}

// Reads one picture at its reduced size, detects keypoints on a grey copy, filters them and stores
// them in the job's own table entry. It runs on several threads at once. Reading errors are
// reported with the file path and returned as a status instead of being thrown.
int FindPanorama::extractPicture(SiftPictureJob& job)
{
    if (aborted)
        return StatusAborted;
    ImageDef* picture = job.picture;
    const int w = job.width, h = job.height;
    const bool keepFloat = picture->bitsPerComponent == 32;
    QSharedPointer<ZFeatureDetector> detector = createFeatureDetector(-1);
    if (!detector)
        throw ZException(QStringLiteral("No feature detector"), Z_LOCATION);

    ZChronometer::start(QStringLiteral("READ"));
    ZImage* img0 = nullptr;
    try {
        img0 = picture->Lock(w, h, keepFloat);
    } catch (const ZException& e) {
        ZChronometer::stop(QStringLiteral("READ"));
        messageConnector()->error(tr("Error reading %1\n%2").arg(picture->filePath, e.message()));
        return StatusReadError;
    } catch (const std::exception& e) {
        ZChronometer::stop(QStringLiteral("READ"));
        messageConnector()->error(tr("Error reading %1\n%2").arg(picture->filePath, QString::fromLocal8Bit(e.what())));
        return StatusReadError;
    }
    ZChronometer::stop(QStringLiteral("READ"));
    if (!img0 || img0->isEmpty()) {
        // The Unlocker does not exist yet at this point, so an empty image is unlocked by hand.
        if (img0)
            picture->Unlock(img0);
        messageConnector()->error(tr("Error reading %1\n%2").arg(picture->filePath, QString()));
        return StatusMemory;
    }
    // Unlocks on every way out.
    struct Unlocker
    {
        ImageDef* p;
        const ZImage* image;
        ~Unlocker() { p->Unlock(image); }
    } unlocker{picture, img0};

    if (aborted)
        return StatusAborted;
    job.logLine += QStringLiteral(" %1 ->").arg(sizeText(w, h));
    ZChronometer::start(QStringLiteral("SIFTDIV3"));
    ZImage grey;
    if (img0->bitsPerComponent() == 32) {
        // The curve is applied to a separate image, since img0 is read again below for its alpha.
        ZImage copy(*img0);
        copy.normalizeFloat(ZImage::CurveLog10);
        copy.convertTo(grey, ZImage::Grey, 8);
    } else {
        img0->convertTo(grey, ZImage::Grey, 8);
    }
    const double s = std::ldexp(1.0, job.reductionLevel);
    // The circle is searched only if the stored radius is less than one pixel of the copy, as with
    // 0 for an unknown circle: at level 2, s is 4 and a radius of 3 counts as 0.75. A radius
    // already set is kept.
    if (job.anyCircularFisheye && picture->fisheyeRadius / s < 1.0) {
        double radius = 0, ox = 0, oy = 0;
        const double score = grey.detectFisheyeCircle(&radius, &ox, &oy);
        // The offsets are measured from the copy's centre pixel (its side div 2).
        const auto [sx, sy] = reductionScale(picture, {grey.width(), grey.height()});
        picture->fisheyeRadius = radius * s;
        // Stored in full picture pixels. For a 4000 wide picture reduced to 1000, an offset of 5
        // means position 505 in the copy, which is 2021.5 in the picture and 21.5 from its centre
        // pixel 2000.
        picture->fisheyeCoffX = toPictureLevel(grey.width() / 2 + ox, sx) - picture->width / 2;
        picture->fisheyeCoffY = toPictureLevel(grey.height() / 2 + oy, sy) - picture->height / 2;
        picture->fisheyeCircleConfidence = score;
    }
    // Taken before warping, because unwarpKeypoints brings the points back to this unwarped copy
    // and their scale must match it. The size after warping serves only for the density.
    const int detectW0 = grey.width(), detectH0 = grey.height();
    Camera C, V0, V1;
    if (job.warpForDetection) {
        log(QStringLiteral("  Warping image %1 for detection (mode = %2)\n").arg(job.index).arg(job.detectionWarpMode));
        // A known camera is used only if the list reaches this picture's index; otherwise the
        // warping gets a null pointer.
        const Camera* known = job.index < job.knownCameras.size() ? &job.knownCameras[job.index] : nullptr;
        ZImage view;
        warpForDetection(grey, *picture, known, job.anyCircularFisheye, job.anyEquirectangular, int(s),
                         job.detectionWarpMode, C, V0, V1, view);
        grey = std::move(view);
    }
    const int detectW = grey.width(), detectH = grey.height();
    ZChronometer::stop(QStringLiteral("SIFTDIV3"));

    FeaturePoint* points = nullptr;
    ZChronometer::start(QStringLiteral("SIFT"));
    try {
        points = detector->detect(grey, kMaxKeypoints);
    } catch (const std::bad_alloc&) {
        ZChronometer::stop(QStringLiteral("SIFT"));
        return StatusMemory;
    }
    ZChronometer::stop(QStringLiteral("SIFT"));
    // The grey pixels are not needed after detection; releasing them now keeps memory down while
    // other threads hold their own pictures.
    grey.release();
    if (job.warpForDetection)
        unwarpKeypoints(job.anyCircularFisheye, job.anyEquirectangular, C, V0, V1, points, job.detectionWarpMode);

    ZChronometer::start(QStringLiteral("SIFTDIV4"));
    if (aborted) {
        ZChronometer::stop(QStringLiteral("SIFTDIV4"));
        return StatusAborted;
    }
    std::vector<FeaturePoint*> kept;
    const bool fisheye = picture->lensModel == LensModel_fisheye;
    const bool alpha = picture->componentsPerPixel == 4 && img0->componentsPerPixel() == 4;
    const auto [sx, sy] = reductionScale(picture, {detectW0, detectH0});
    for (FeaturePoint* p = points; p; p = p->next) {
        p->imageIndex = job.index;
        if (p->y < 0 || p->x < 0)
            continue;
        if (fisheye) {
            // Distance from the circle's centre in full picture pixels, the unit of the stored
            // radius. With the offset 21.5 from above, x = 505 in the copy gives exactly 0.
            const float dx = float(toPictureLevel(p->x, sx)) - float(picture->width / 2) - float(picture->fisheyeCoffX);
            const float dy = float(toPictureLevel(p->y, sy)) - float(picture->height / 2) - float(picture->fisheyeCoffY);
            // Points on or outside the circle are dropped; written as a negated comparison, the
            // test also drops a distance that is not a number.
            if (!(std::sqrt(dx * dx + dy * dy) < float(picture->fisheyeRadius)))
                continue;
        }
        if (alpha) {
            // Rounds to the nearest pixel, which works because negative positions were skipped
            // above. A point at 999.7 in a 1000 wide image rounds to 1000, outside, and is then
            // kept without an alpha test.
            const int rx = int(p->x + 0.5), ry = int(p->y + 0.5);
            if (rx < img0->width() && ry < img0->height() && transparentAt(*img0, rx, ry))
                continue;
        }
        kept.push_back(p);
    }
    ZChronometer::stop(QStringLiteral("SIFTDIV4"));

    ZChronometer::start(QStringLiteral("SIFTDIV5"));
    const int c = int(kept.size());
    const int size = detector->descriptorSize();
    PictureKeypoints& out = *job.keypoints;
    // All vectors get their final size first: points keeps addresses of records, and records point
    // into descriptors. Resizing either one later would leave those pointers dangling.
    out.records.resize(std::size_t(c));
    out.descriptors.assign(std::size_t(c) * std::size_t(std::max(size, 0)), 0);
    out.points.resize(std::size_t(c));
    for (int k = 0; k < c; ++k) {
        FeaturePoint& r = out.records[std::size_t(k)];
        r = *kept[std::size_t(k)];
        r.next = nullptr;
        r.treeNext = nullptr;
        r.matches = nullptr;
        r.matchDistances = nullptr;
        r.matchRatios = nullptr;
        r.matchCount = 0;
        uint8_t* slot = size > 0 ? out.descriptors.data() + std::size_t(k) * std::size_t(size) : nullptr;
        if (slot && kept[std::size_t(k)]->descriptor)
            std::memcpy(slot, kept[std::size_t(k)]->descriptor, std::size_t(size));
        r.descriptor = slot;
        r.descriptorSize = size;
        out.points[std::size_t(k)] = &r;
    }
    // Keypoints per 1000 pixels: 5000 keys on 1000x750 give about 6.67.
    const float density = float(c) * 1000.0f / float(int64_t(detectW) * detectH);
    job.logLine += QStringLiteral("%1 Keys (d=%2)").arg(c).arg(shortest(double(density), 6));
    ZChronometer::stop(QStringLiteral("SIFTDIV5"));
    log(job.logLine + QStringLiteral("\n"));
    emit ProgressStep();
    return StatusOk;
}

// Gives the link room for count columns and never shrinks it. filled is the number of columns
// already written: with 10 filled and count 25, columns 0 to 9 are copied back and 10 to 24 are
// free for new matches.
void FindPanorama::growLink(PanoLink& link, int count, int filled)
{
    if (count <= link.pointCount())
        return;
    if (filled <= 0 || link.pointCount() == 0) {
        link.resize(count);
        return;
    }
    // Keeps what earlier groups wrote into the first columns.
    const PanoLink old = link;
    link.resize(count);
    const int keep = std::min(filled, old.pointCount());
    for (int k = 0; k < keep; ++k) {
        link.points1.at(0, k) = old.points1.at(0, k);
        link.points1.at(1, k) = old.points1.at(1, k);
        link.points2.at(0, k) = old.points2.at(0, k);
        link.points2.at(1, k) = old.points2.at(1, k);
        link.scores.item(k) = old.scores.item(k);
    }
}

// Prepares the matcher and the chained keypoints of one group for both matching routes. On false
// the log line and the progress step are already done, and the caller only has to return.
bool FindPanorama::startKdTree(const KeypointTable& pictureKeypoints, const TemplateGroup& grp, KdTreeInput& in)
{
    const int m = int(grp.pictures.size());
    // Checked first because these indexes are used below on the keypoint and count tables without
    // further tests.
    for (int a : grp.pictures)
        if (a < 0 || a >= pictureCount)
            throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);

    ZChronometer::start(QStringLiteral("KDTREE_INIT"));
    in.matcher = createSiftMatcher(defaultDescriptorSize(), 512.0f);
    in.pools = in.matcher->poolMemoryManager();
    in.line = QStringLiteral("  Matching (");
    for (int a : grp.pictures)
        in.line += QStringLiteral("%1,").arg(a);
    in.line.chop(1);
    in.line += QStringLiteral(") ");

    FeaturePoint* tail = nullptr;
    int empty = 0;
    for (int a : grp.pictures) {
        const PictureKeypoints& keys = pictureKeypoints[std::size_t(a)];
        if (keys.points.empty())
            ++empty;
        // The search writes into the points, and a picture may belong to several groups searched
        // at once, so each group works on its own copies. Their descriptors still point into the
        // keypoint table, which therefore has to outlive the matching. The chain follows the
        // picture order of the group, then the keypoint order.
        for (const FeaturePoint* src : keys.points) {
            auto* copy = static_cast<FeaturePoint*>(poolAlloc(*in.pools, sizeof(FeaturePoint), 4));
            *copy = *src;
            copy->next = nullptr;
            copy->treeNext = nullptr;
            copy->matches = nullptr;
            copy->matchCount = 0;
            if (tail)
                tail->next = copy;
            else
                in.chain = copy;
            tail = copy;
            ++in.total;
        }
    }
    // Matching needs two pictures with keypoints. A pair stops here as soon as one side is empty,
    // and a group with a single picture always does.
    if (empty >= m - 1) {
        ZChronometer::stop(QStringLiteral("KDTREE_INIT"));
        in.line += QStringLiteral("Neighbours %1").arg(0);
        log(in.line + QStringLiteral("\n"));
        emit ProgressStep();
        return false;
    }
    ZChronometer::stop(QStringLiteral("KDTREE_INIT"));
    in.line += QStringLiteral(" kdTree : Features %1, ").arg(in.total);
    return true;
}

// Searches one group with all threads, then fills the links on the calling thread alone.
void FindPanorama::KdTreeMTMatch(KeypointTable& pictureKeypoints, TemplateGroup grp, int cores)
{
    const int m = int(grp.pictures.size());
    int K = 0, L = 0;
    neighbourCounts(group->datas.detection_quality, m, K, L);
    const double r = globalKernelDatas().kdtree_outlierDist;
    KdTreeInput in;
    if (!startKdTree(pictureKeypoints, grp, in))
        return;
    QSharedPointer<ZFeatureMatcher>& matcher = in.matcher;
    QSharedPointer<PoolMemoryManager>& pools = in.pools;
    QString& line = in.line;
    FeaturePoint* const chain = in.chain;
    const int64_t total = in.total;

    ZChronometer::start(QStringLiteral("KDTREE_CREATE"));
    matcher->build(chain);
    // The parallel loop needs access by index, which the linked chain cannot give.
    auto** array = static_cast<FeaturePoint**>(poolAlloc(*pools, int64_t(sizeof(FeaturePoint*)) * total, 4));
    {
        int64_t k = 0;
        for (FeaturePoint* q = chain; q; q = q->next)
            array[k++] = q;
    }
    matcher->setThreadCount(cores);
    ZChronometer::stop(QStringLiteral("KDTREE_CREATE"));

    std::atomic<int64_t> done{0};
    std::atomic<int64_t> steps{0};
    int** counts = matchCounts;
    ZOmpErrorCapture errors("KdTreeMTMatch");
#pragma omp parallel for schedule(static) num_threads(cores)
    for (int64_t position = 0; position < total; ++position) {
        errors.run([&] {
            if (aborted)
                return;
            const int t = omp_get_thread_num();
            // Each thread allocates from its own pool number, so no two threads use the same pool
            // during the loop.
            const int pool = 4 + t;
            FeaturePoint* q = array[position];
            q->matches = static_cast<FeaturePoint**>(poolAlloc(*pools, int64_t(sizeof(FeaturePoint*)) * L, pool));
            q->matchDistances = static_cast<double*>(poolAlloc(*pools, int64_t(sizeof(double)) * L, pool));
            std::fill(q->matchDistances, q->matchDistances + L, 0.0);
            matcher->match(q->matches, L, q, t);
            // With fewer than L neighbours there is no background distance to compare with, so the
            // keypoint gets no matches.
            if (matcher->lastMatchCount(t) < L) {
                q->matchCount = 0;
            } else {
                // The farthest of the L neighbours stands for an unrelated keypoint, and a match
                // must be clearly nearer. With r = 0.6 and a background of 200 the threshold is
                // 120, so distances 40, 90 and 130 keep two matches with ratios 0.2 and 0.45. A
                // background of 0 accepts nothing, so the division below is never reached with it.
                const double background = double(float(q->matchDistances[L - 1]));
                const double threshold = background * r;
                int c = 0;
                while (c < K && q->matchDistances[c] < threshold)
                    ++c;
                q->matchCount = c;
                q->matchRatios = static_cast<double*>(poolAlloc(*pools, int64_t(sizeof(double)) * std::max(c, 1), pool));
                for (int i = 0; i < c; ++i) {
                    q->matchRatios[i] = q->matchDistances[i] / background;
                    // Keypoints of one picture are spread over several threads, which can
                    // therefore increment the same cell; hence the atomic.
                    int& cell = counts[q->imageIndex][q->matches[i]->imageIndex];
#pragma omp atomic
                    ++cell;
                }
            }
            const int64_t now = ++done;
            int64_t s = steps.load();
            // Limits the progress signals to about one per hundredth of the keypoints: with 1000
            // of them, at the 1st, 11th, 21st and so on.
            if (float(now) > float(s * total) / 100.0f) {
                ++steps;
                emit ProgressStep();
            }
        });
    }
    errors.rethrow();
    if (aborted)
        return;

    ZChronometer::start(QStringLiteral("KDTREE_MATCHES"));
    // matchCounts adds up over all groups handled so far, so the new size covers the columns of
    // earlier groups too. A picture paired with itself asks for no columns, and its matches are
    // then skipped by the room check below.
    for (int a : grp.pictures)
        for (int b : grp.pictures)
            growLink(links.findOrInsert(a, b), a == b ? 0 : matchCounts[a][b], fillCounts[a][b]);
    int64_t written = 0;
    // Filled by one thread in chain order, so the order of the columns does not depend on the
    // parallel search.
    for (FeaturePoint* q = chain; q; q = q->next) {
        const int a = q->imageIndex;
        const auto [sa, ta] = reductionScale(pictures[std::size_t(a)], reducedSizes[std::size_t(a)]);
        for (int i = 0; i < q->matchCount; ++i) {
            const FeaturePoint* p = q->matches[i];
            const int b = p->imageIndex;
            const auto [sb, tb] = reductionScale(pictures[std::size_t(b)], reducedSizes[std::size_t(b)]);
            PanoLink& link = links.findOrInsert(a, b);
            const int k = fillCounts[a][b];
            if (k >= link.pointCount())
                continue;
            // Row 0 holds y and row 1 holds x, both in full picture pixels.
            link.points1.at(0, k) = toPictureLevel(q->y, ta);
            link.points1.at(1, k) = toPictureLevel(q->x, sa);
            link.points2.at(0, k) = toPictureLevel(p->y, tb);
            link.points2.at(1, k) = toPictureLevel(p->x, sb);
            link.scores.item(k) = q->matchRatios[i];
            ++fillCounts[a][b];
            ++written;
        }
    }
    line += QStringLiteral("Neighbours %1").arg(written);
    ZChronometer::stop(QStringLiteral("KDTREE_MATCHES"));
    log(line + QStringLiteral("\n"));
    emit ProgressStep();
}

// The single-threaded search for one group, with the same acceptance rule as KdTreeMTMatch. It
// leaves its matches in the chain of in and does not touch the count tables or links, so several
// groups can run at once. It returns true only if there is something to store.
bool FindPanorama::KdTreeGroupMatch(GroupMatchJob& job, KdTreeInput& in)
{
    const TemplateGroup& grp = job.group;
    KeypointTable& pictureKeypoints = *job.pictureKeypoints;
    const int m = int(grp.pictures.size());
    int K = 0, L = 0;
    neighbourCounts(group->datas.detection_quality, m, K, L);
    const double r = globalKernelDatas().kdtree_outlierDist;
    if (!startKdTree(pictureKeypoints, grp, in))
        return false;
    QSharedPointer<ZFeatureMatcher>& matcher = in.matcher;
    QSharedPointer<PoolMemoryManager>& pools = in.pools;
    FeaturePoint* const chain = in.chain;
    const int64_t total = in.total;
    ZChronometer::start(QStringLiteral("KDTREE_CREATE"));
    matcher->build(chain);
    ZChronometer::stop(QStringLiteral("KDTREE_CREATE"));
    matcher->setThreadCount(1);

    int64_t accumulator = 0, steps = 0;
    for (FeaturePoint* q = chain; q; q = q->next) {
        // After an abort the rest of the chain is passed over without searching, and the false
        // result keeps the partial matches out of the links.
        if (aborted)
            continue;
        q->matches = static_cast<FeaturePoint**>(poolAlloc(*pools, int64_t(sizeof(FeaturePoint*)) * L, 4));
        q->matchDistances = static_cast<double*>(poolAlloc(*pools, int64_t(sizeof(double)) * L, 4));
        std::fill(q->matchDistances, q->matchDistances + L, 0.0);
        matcher->match(q->matches, L, q, 0);
        if (matcher->lastMatchCount(0) < L) {
            q->matchCount = 0;
        } else {
            const double background = double(float(q->matchDistances[L - 1]));
            const double threshold = background * r;
            int c = 0;
            while (c < K && q->matchDistances[c] < threshold)
                ++c;
            q->matchCount = c;
            q->matchRatios = static_cast<double*>(poolAlloc(*pools, int64_t(sizeof(double)) * std::max(c, 1), 4));
            for (int i = 0; i < c; ++i)
                q->matchRatios[i] = q->matchDistances[i] / background;
        }
        // The same spacing of progress steps in whole numbers: with 200 keypoints every second one
        // gives a step, at most 100 in all.
        accumulator += 100;
        if (accumulator > steps * total) {
            ++steps;
            emit ProgressStep();
        }
    }
    return !aborted;
}

// Must be called for one group at a time, in group order, as the ordered section does; it changes
// the shared count tables without atomics and appends to what earlier groups stored.
void FindPanorama::storeGroupMatches(const TemplateGroup& grp, KdTreeInput& in)
{
    if (aborted)
        return;
    const int m = int(grp.pictures.size());
    QString& line = in.line;
    FeaturePoint* const chain = in.chain;
    ZChronometer::start(QStringLiteral("KDTREE_MATCHES"));
    // All matches are counted first, so that each link can get its full size before the first
    // column is written.
    for (const FeaturePoint* q = chain; q; q = q->next)
        for (int i = 0; i < q->matchCount; ++i)
            ++matchCounts[q->imageIndex][q->matches[i]->imageIndex];
    // The pair's links are filled here and stored whole: other threads search meanwhile and
    // the table is shared, so no reference into it is kept.
    const int g = m;
    std::vector<PanoLink> local(std::size_t(g) * std::size_t(g));
    // Index of an ordered pair in the local table: for the group (3, 7), the pair (7, 3) lands at
    // 1 * 2 + 0 = 2.
    auto slot = [&](int a, int b) -> int { return int(grp.pictures.indexOf(a)) * g + int(grp.pictures.indexOf(b)); };
    for (int ia = 0; ia < g; ++ia) {
        for (int ib = 0; ib < g; ++ib) {
            const int a = grp.pictures[ia], b = grp.pictures[ib];
            if (a == b)
                continue;
            PanoLink& link = local[std::size_t(ia * g + ib)];
            // Starts from the points earlier groups stored for this pair; the insert at the end
            // replaces the whole entry and would lose them otherwise.
            link = links.valueCopy(a, b);
            growLink(link, matchCounts[a][b], fillCounts[a][b]);
        }
    }
    int64_t written = 0;
    for (FeaturePoint* q = chain; q; q = q->next) {
        const int a = q->imageIndex;
        const auto [sa, ta] = reductionScale(pictures[std::size_t(a)], reducedSizes[std::size_t(a)]);
        for (int i = 0; i < q->matchCount; ++i) {
            const FeaturePoint* p = q->matches[i];
            const int b = p->imageIndex;
            if (b == a)
                continue;
            // The next free column, counted over all groups, so it continues behind the earlier
            // ones.
            const int k = fillCounts[a][b];
            if (k >= matchCounts[a][b])
                continue;
            PanoLink& link = local[std::size_t(slot(a, b))];
            if (k >= link.pointCount())
                continue;
            const auto [sb, tb] = reductionScale(pictures[std::size_t(b)], reducedSizes[std::size_t(b)]);
            link.points1.at(0, k) = toPictureLevel(q->y, ta);
            link.points1.at(1, k) = toPictureLevel(q->x, sa);
            link.points2.at(0, k) = toPictureLevel(p->y, tb);
            link.points2.at(1, k) = toPictureLevel(p->x, sb);
            link.scores.item(k) = q->matchRatios[i];
            ++fillCounts[a][b];
            ++written;
        }
    }
    // Both directions of every pair are stored, also those for which this group found no match.
    for (int ia = 0; ia < g; ++ia)
        for (int ib = 0; ib < g; ++ib)
            if (ia != ib)
                links.insert(grp.pictures[ia], grp.pictures[ib], local[std::size_t(ia * g + ib)]);
    line += QStringLiteral("Neighbours %1").arg(written);
    ZChronometer::stop(QStringLiteral("KDTREE_MATCHES"));
    log(line + QStringLiteral("\n"));
    emit ProgressStep();
}
