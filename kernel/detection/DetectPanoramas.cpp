// The detection driver of the panorama finder and its RAW decoding stage.

#include "detection/FindPanorama.h"

#include "commands/GroupDef.h"
#include "detection/ControlPointThinning.h"
#include "document/PanoDef.h"
#include "camera/CameraMatching.h"
#include "KernelContext.h"
#include "KernelDatas.h"
#include "records/ImageDef.h"
#include "records/StackDef.h"
#include "ZChronometer.h"
#include "ZException.h"
#include "ZOmp.h"
#include "ZSystemInfo.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QVariant>

#include <algorithm>
#include <set>

namespace {

// Runs panorama detection for one group from picture list to finished PanoDef objects, and holds
// the optional RAW stage that goes first. detectPanoramas fills the shared members pictures and
// stacks, and the later stages refer to a picture by its position in pictures, so that order must
// stay fixed once it is set. Each stage depends on the ones before it, and the aborted flag is
// tested between them. Errors raised as exceptions end in one message, while an abort ends
// quietly; both routes release the work data and close the progress display.
const QString kDetectionTimer = QStringLiteral("DETECTIONFULL");
const QString kRawTimer = QStringLiteral("RAWALL");

// Holds one size of a picture in the picture cache for its scope.
class ScopedPictureLock
{
public:
    // If Lock throws, the object was never constructed, so the destructor does not run and no
    // Unlock is issued for an image that was not obtained.
    ScopedPictureLock(ImageDef* picture, int width, int height)
        : m_picture(picture), m_image(picture->Lock(width, height, false))
    {
    }
    ~ScopedPictureLock() { m_picture->Unlock(m_image); }
    // A copy would call Unlock a second time for the same Lock.
    ScopedPictureLock(const ScopedPictureLock&) = delete;
    ScopedPictureLock& operator=(const ScopedPictureLock&) = delete;

private:
    // Not owned: the picture must outlive this object, whose destructor still calls it.
    ImageDef* m_picture;
    const ZImage* m_image;
};

// Appends the report to folder/outputs.log in one write (UTF-8, no byte-order mark).
void appendReport(const QString& folder, const QString& report)
{
    // Opened without the Text flag, so the \r\n endings built by the caller reach the file
    // unchanged. If the file cannot be opened, the report is dropped and detection goes on.
    QFile file(QDir(folder).filePath(QStringLiteral("outputs.log")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(report.toUtf8());
    file.close();
}

} // namespace

// Returns the panoramas built so far on whichever way it ends, so after an abort or an exception
// in the building loop the list can be partial rather than empty.
std::vector<PanoDef*> FindPanorama::detectPanoramas()
{
    std::vector<PanoDef*> result;
    aborted = false;
    ZChronometer::start(kDetectionTimer);
    const int T = parallelThreads;

    // Pictures of every stack, then their order.
    pictures.clear();
    bool allExif = true;
    // A set keeps one copy of equal times, so its size equals n only if no two pictures share one.
    // With three pictures of which two have the same time, the size is 2 and the sort falls back
    // to file paths.
    std::set<qint64> times;
    for (const StackDef* stack : group->stacks) {
        if (!stack)
            continue;
        for (const QPointer<ImageDef>& picture : stack->pictures) {
            if (!picture)
                continue;
            pictures.push_back(picture.data());
            allExif &= picture->HasExifValues();
            times.insert(picture->DateTime());
        }
    }
    const int n = int(pictures.size());
    // With provided camera positions the pictures keep the order of the stacks and their contents.
    if (!group->panoDatas.optimOptions.cam_positionProvided) {
        if (allExif && int(times.size()) == n)
            std::stable_sort(pictures.begin(), pictures.end(),
                             [](const ImageDef* a, const ImageDef* b) { return a->DateTime() < b->DateTime(); });
        else
            std::stable_sort(pictures.begin(), pictures.end(),
                             [](const ImageDef* a, const ImageDef* b) { return a->filePath < b->filePath; });
    }
    if (n < 2) {
        ZChronometer::reset(kDetectionTimer);
        pictures.clear();
        return result;
    }

    // Rebuilt as indices, which is possible only now that pictures has its final order. Stacks
    // without a living picture are left out, so they do not count in the stacks.size() test
    // further down.
    stacks.clear();
    for (const StackDef* stack : group->stacks) {
        if (!stack)
            continue;
        std::vector<int> indices;
        for (const QPointer<ImageDef>& picture : stack->pictures) {
            const auto at = std::find(pictures.begin(), pictures.end(), picture.data());
            if (picture && at != pictures.end())
                indices.push_back(int(at - pictures.begin()));
        }
        if (!indices.empty())
            stacks.push_back(indices);
    }

    std::vector<int> used(static_cast<std::size_t>(n), 0);
    bool raw = false;
    // The sum needs 64 bits: 100 pictures of 6000 x 4000 make 2.4 billion pixels, more than a
    // 32-bit int holds. The cast on width widens the product as well.
    qint64 pixels = 0;
    bool allFisheye = true;
    for (const ImageDef* p : pictures) {
        raw |= p->IsRaw();
        pixels += qint64(p->width) * p->height;
        allFisheye &= p->lensModel == LensModel_fisheye;
    }
    const qint64 megapixels = pixels / 1000000;

    GroupDatas& settings = group->datas;
    // Automatic mode overwrites the group's own settings, so the chosen values stay there after
    // the call. Four stacks of fisheye pictures get quality 2; five stacks, or a single picture
    // with another lens, give 1.
    if (settings.detection_auto) {
        settings.detection_quality = stacks.size() <= 4 && allFisheye ? 2 : 1;
        settings.validation_keys = 50;
        log(QStringLiteral("AUTOMATIC SETTING\n"));
        log(QStringLiteral("  detection_quality: %1\n").arg(settings.detection_quality));
        log(QStringLiteral("  validation_keys:   %1\n").arg(settings.validation_keys));
    }

    // Shared exit for success and abort once the progress display is open. The early return for
    // fewer than two pictures comes before that and has nothing to close.
    auto finish = [&]() {
        emit ProgressClose();
        releaseWorkData();
        return result;
    };
    auto failed = [&](const QString& text) {
        releaseWorkData();
        messageConnector()->error(text);
        emit ProgressClose();
        return result;
    };

    try {
        templating();
        emit ProgressOpen(raw ? QStringLiteral("100 100 100 100") : QStringLiteral("100 100 100"),
                          tr("Panorama detection"));
        // One RAW picture is enough to send the whole list through rawDecoding, and the progress
        // display then gets a fourth stage.
        const bool ok = raw ? rawDecoding() : true;
        if (aborted || !ok)
            return finish();
        // The abort test comes before the status is passed on, so a cancelled extraction is not
        // handled as an error.
        const int status = siftExtraction();
        if (aborted)
            return finish();
        errorText(status);

        std::vector<ImageDefCameraRecord> records;
        // recordList keeps pointers into records. Without the reserve, a growing vector would move
        // its elements and leave the earlier pointers dangling.
        records.reserve(pictures.size());
        std::vector<CameraPictureRecord*> recordList;
        for (ImageDef* p : pictures) {
            records.emplace_back(*p);
            recordList.push_back(&records.back());
        }
        assignCameraIndices(recordList);
        pairsValidation();
        if (aborted)
            return finish();
        collectPairMatches(n, links, matchCounts);
        if (aborted)
            return finish();
        findIndependentPanoramas();
        if (aborted)
            return finish();

        // Stopped before the panoramas are built, so the total logged at the end leaves out that
        // work and the report.
        ZChronometer::stop(kDetectionTimer);
        statistics[4] = qint64(ZChronometer::convert(ZChronometer::Milliseconds, ZChronometer::elapsed(kDetectionTimer, -1)));

        QString report = QStringLiteral("Group %1\r\n").arg(group->groupNumber);
        group->detectionState = int(panoramas.size());
        for (std::size_t k = 0; k < panoramas.size(); ++k) {
            // Panoramas already announced stay in result. Leaving here skips both the log file and
            // the uncaching of unused pictures.
            if (aborted)
                return finish();
            PanoDef* p = buildPanoDef(panoramas[k]);
            addDetectedPanoramaCount(1);
            p->SyncCameraArray();
            p->UpdateColorData();
            result.push_back(p);
            emit PanoramaDetected(p);
            report += QStringLiteral("  Detected panorama %1\r\n").arg(k + 1);
            for (int q : panoramas[k]) {
                used[std::size_t(q)] = 1;
                report += QStringLiteral("    OK - \"%1\"\r\n").arg(pictures[std::size_t(q)]->filePath);
            }
        }
        if (!group->destinationFolder.isEmpty()) {
            for (int q = 0; q < n; ++q)
                if (used[std::size_t(q)] != 1)
                    report += QStringLiteral("  UNUSED - \"%1\"\r\n").arg(pictures[std::size_t(q)]->filePath);
            appendReport(group->destinationFolder, report);
        }
        // Done whether or not a destination folder is set. Pictures that belong to a panorama are
        // not uncached here.
        for (int q = 0; q < n; ++q)
            if (used[std::size_t(q)] == 0)
                pictures[std::size_t(q)]->uncache();
    } catch (const ZException& e) {
        return failed(tr("Error during detection") + QStringLiteral("\n%1\n%2").arg(e.message(), e.location()));
    } catch (const std::exception& e) {
        return failed(tr("Error during detection") + QStringLiteral(" %1").arg(QString::fromLocal8Bit(e.what())));
    }

    const qint64 E = ZChronometer::elapsed(kDetectionTimer, -1);
    log(QStringLiteral("DETECTION TOTAL\n"));
    log(QStringLiteral("  Nb pictures     : %1\n").arg(n));
    log(QStringLiteral("  Nb cores used   : %1 / %2 max\n").arg(T).arg(QThread::idealThreadCount()));
    // The second figure is thread time per megapixel: 8 threads for 60 s over 240 megapixels give
    // 2 s. Megapixels are rounded down, so a total below one million pixels gives 0 and the guard
    // avoids dividing by it.
    log(QStringLiteral("  Timing TOTAL   : %1, %2*core/megapixels\n")
            .arg(ZChronometer::durationText(E))
            .arg(ZChronometer::durationText(megapixels > 0 ? qint64(T) * E / megapixels : 0)));
    ZChronometer::reset(kDetectionTimer);
    return finish();
}

// Returns false if a picture failed or an abort was seen, upon which the caller ends detection
// without a result. A failed picture does not end the loop, so one run can report several
// unreadable files.
bool FindPanorama::rawDecoding()
{
    const int n = int(pictures.size());
    if (n == 0)
        return true;
    ZChronometer::start(kRawTimer);
    log(QStringLiteral("RAW DECODING\n"));
    emit ProgressNextStage(0, n, tr("Raw decoding"));
    // Written inside the loop without synchronisation, which relies on num_threads(1); more
    // threads would need a reduction or an atomic.
    bool ok = true;
    // An exception must not leave an OpenMP region, so run() wraps each iteration's body and
    // rethrow() raises a captured error after the loop, where the caller's handlers can take it.
    ZOmpErrorCapture errors("RawDecoding");
    // One picture at a time: camera RAW conversion does not run concurrently.
#pragma omp parallel for schedule(static) num_threads(1)
    for (int i = 0; i < n; ++i) {
        errors.run([&] {
            if (!decodeRawPicture(pictures[std::size_t(i)], QStringLiteral("  Image %1").arg(i, 3)))
                ok = false;
        });
    }
    errors.rethrow();
    ZChronometer::stop(kRawTimer);
    log(QStringLiteral("    Timing TOTAL   : %1 ( %2 used / %3 cores )\n")
            .arg(ZChronometer::durationText(ZChronometer::elapsed(kRawTimer, -1)))
            .arg(1)
            .arg(ZSystemInfo::physicalCoreCount()));
    ZChronometer::reset(kRawTimer);
    return ok;
}

// Locks the picture at full, half and quarter size without reading any pixels here; the Lock calls
// themselves are the work. Integer division rounds down, so a width of 6001 gives 3000 and 1500.
// Exceptions derived from the two caught types become a message and false, and that picture makes
// no progress step.
bool FindPanorama::decodeRawPicture(ImageDef* picture, const QString& text)
{
    const int W = picture->width, H = picture->height;
    try {
        {
            // Released in reverse order on every way out.
            ScopedPictureLock full(picture, W, H);
            ScopedPictureLock half(picture, W / 2, H / 2);
            ScopedPictureLock quarter(picture, W / 4, H / 4);
        }
        // Placed after the inner block so that all three locks are released before the picture is
        // uncached.
        picture->uncache();
    } catch (const ZException& e) {
        messageConnector()->error(tr("Error reading %1\n%2").arg(picture->filePath, e.message()));
        return false;
    } catch (const std::exception& e) {
        messageConnector()->error(tr("Error reading %1\n%2").arg(picture->filePath, QString::fromLocal8Bit(e.what())));
        return false;
    }
    log(text + QStringLiteral("\n"));
    emit ProgressStep();
    // An abort during decoding gives false even though this picture succeeded.
    return !aborted;
}
