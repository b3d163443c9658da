/*
 * Starts and stops the kernel's process-wide records and answers two questions about the rig's
 * videos. Start-up and stop share one mutex-guarded state, whose started flag lets the full
 * start-up run once until the next stop. Two builder functions make the panorama and group
 * defaults, and start-up copies their results into the global records. The rig check and the
 * read-out ratio touch none of that state and work before start-up too.
 */
#include "VideoKernel.h"

#include "decode/ChapteredFileName.h"
#include "StitchingKernel.h"
#include "VideoKernelSettings.h"
#include "ZAppVersion.h"
#include "ZImageLibrary.h"
#include "commands/GroupDatas.h"
#include "detectors/DetectorDefaults.h"
#include "document/PanoDatas.h"
#include "project/PanoVideoDatas.h"
#include "records/ImageLoadOptions.h"

#include <QMutex>
#include <QMutexLocker>

PanoVideoDatas* globalPanoVideoDatas = nullptr;

// The bundle lives in this static library; registering it from the start-up pulls it in.
static void registerVideoKernelResources()
{
    // The macro declares an external function, so this helper has to stay outside the anonymous
    // namespace below; inside a namespace the name would not resolve at link time.
    Q_INIT_RESOURCE(videokernel);
}

namespace {

struct VideoKernelState
{
    QMutex mutex;
    QString application;
    QString version;
    bool started = false;
};

VideoKernelState& state()
{
    // Built on first use, which C++ makes thread-safe, so the version and application texts can be
    // asked for before start-up.
    static VideoKernelState s;
    return s;
}

// Every picture is read as a 15 mm (35 mm equivalent) fisheye without distortion.
ImageLoadSettings videoImageLoadDefaults()
{
    ImageLoadSettings settings;
    settings.exifMode = 2;
    settings.exifForcedFocal35mm = 15.0f;
    settings.exifForcedLensModel = 1;
    settings.exifForcedK1 = 0.0f;
    settings.exifForcedK2 = 0.0f;
    settings.exifForcedK3 = 0.0f;
    return settings;
}

} // namespace

void applyVideoPanoDefaults(PanoDatas& datas)
{
    // Assigning a fresh record first wipes whatever the caller had in it, so the result never
    // depends on earlier contents.
    datas = PanoDatas();
    datas.fileCompression = 12;
    datas.initialAnchors = 15;
    datas.cutting = 2;
    datas.projection = 0;
    datas.fitMode = 2;
    datas.optimOptions.ApplyPreset(1, false);
    datas.optimOptions.DistoHandling = 3;
    datas.autoSteps = 0;
    datas.useRelativePath = 1;
    // Quality and key count come from the group defaults instead of being repeated here, so both
    // records stay at 2 and 100 together.
    const GroupDatas group = videoGroupDefaults();
    datas.siftQuality = group.detection_quality;
    datas.siftCpNumber = group.validation_keys;
}

GroupDatas videoGroupDefaults()
{
    GroupDatas group;
    group.detection_auto = false;
    group.detection_quality = 2;
    group.validation_keys = 100;
    group.ransac_model = 3;
    group.isolate_allinone = 1;
    return group;
}

void initVideoKernel(const QString& application, const QString& version)
{
    VideoKernelState& s = state();
    QMutexLocker locker(&s.mutex);
    s.application = application;
    s.version = version;
    registerVideoKernelResources();
    // A repeated call gets this far only: the texts are replaced, but settings and default records
    // changed since the first start keep their values.
    if (s.started)
        return;

    initStitchingKernel(application);
    startVideoKernelSettings();
    // Null on a first start and after a stop, where delete does nothing.
    delete globalPanoVideoDatas;
    globalPanoVideoDatas = new PanoVideoDatas;

    PanoDatas pano;
    applyVideoPanoDefaults(pano);
    defaultPanoDatas() = pano;

    // The context may hold no load settings; the picture defaults are then left out and start-up
    // goes on.
    if (ImageLoadSettings* loading = imageIOContext().loadSettings)
        *loading = videoImageLoadDefaults();

    globalGroupDatas() = videoGroupDefaults();

    defaultDetectorType = 1;
    defaultGlohDimension = 32;

    // Set last and under the mutex, so videoKernelStarted never reports a half-finished start. If
    // an earlier step throws, the flag stays false and the next call runs the whole start again.
    s.started = true;
}

void stopVideoKernel()
{
    // Runs before the mutex is taken and whatever the started flag says; only the steps below
    // depend on the flag.
    exitStitchingKernel();
    VideoKernelState& s = state();
    QMutexLocker locker(&s.mutex);
    if (!s.started)
        return;
    stopVideoKernelSettings();
    delete globalPanoVideoDatas;
    globalPanoVideoDatas = nullptr;
    // The stored texts are kept, so videoKernelVersion still returns the given version after a
    // stop.
    s.started = false;
}

bool videoKernelStarted()
{
    VideoKernelState& s = state();
    QMutexLocker locker(&s.mutex);
    return s.started;
}

QString videoKernelVersion()
{
    // Before start-up (or when none was given) the program's own version stands in, so that a
    // saved project never reads as one of the oldest files.
    VideoKernelState& s = state();
    QMutexLocker locker(&s.mutex);
    return s.version.isEmpty() ? applicationVersionText() : s.version;
}

QString videoKernelApplication()
{
    VideoKernelState& s = state();
    QMutexLocker locker(&s.mutex);
    return s.application;
}

bool inspectInputVideos(const QStringList& paths, const RigFileInfoReader& readInfo)
{
    if (paths.size() != 6 || !readInfo)
        return false;

    bool first = true;
    RigFileInfo reference;
    for (const QString& entry : paths) {
        const QStringList files = isChapteredFileName(entry) ? splitChapteredFileName(entry)
                                                              : QStringList{entry};
        // A chaptered entry without chapters is no camera's recording.
        if (files.isEmpty())
            return false;
        // The count of six applies to entries, not files. With two chapters per camera twelve
        // files are read: the first becomes the reference and the other eleven must match its rig
        // and shot.
        for (const QString& file : files) {
            RigFileInfo info;
            if (!readInfo(file, info) || info.rigSize != 6)
                return false;
            if (first) {
                reference = info;
                first = false;
            } else if (info.rig != reference.rig
                       || info.shot != reference.shot) {
                return false;
            }
        }
    }
    return true;
}

namespace {

// One row of the read-out table: the ratio of every frame rate strictly below the bound, the
// bound being the nominal rate less 0.01 (computed in double precision).
struct ReadoutRow
{
    double bound;
    double ratio;
};

template <size_t N>
double lookUp(const ReadoutRow (&rows)[N], double lastRatio, double fps)
{
    for (const ReadoutRow& row : rows)
        if (fps < row.bound)
            return row.ratio;
    return lastRatio;  // also for a frame rate that is not a number
}

} // namespace

double rollingShutterRatio(double fps, unsigned int width)
{
    switch (width) {
    case 2704: {
        // A single bound splits this width in two: 25 fps gives 0.75, while 29.97 fps and faster
        // give 0.9615.
        static const ReadoutRow rows[] = {{29.97 - 0.01, 0.75}};
        return lookUp(rows, 0.9615, fps);
    }
    case 1920: {
        static const ReadoutRow rows[] = {{25.0 - 0.01, 0.9536},  {29.97 - 0.01, 0.75},
                                          {47.95 - 0.01, 0.9615}, {50.0 - 0.01, 0.6993},
                                          {59.94 - 0.01, 0.7292}, {71.93 - 0.01, 0.8741},
                                          {75.0 - 0.01, 0.8126},  {80.0 - 0.01, 0.8422}};
        return lookUp(rows, 0.8902, fps);
    }
    case 1280: {
        static const ReadoutRow rows[] = {{29.97 - 0.01, 0.8005}, {50.0 - 0.01, 0.9596},
                                          {59.94 - 0.01, 0.7792}, {90.0 - 0.01, 0.9419},
                                          {100.0 - 0.01, 0.7117}, {119.88 - 0.01, 0.7905}};
        return lookUp(rows, 0.9091, fps);
    }
    default:
        return 0.0;
    }
}
