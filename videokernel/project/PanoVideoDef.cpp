#include "project/PanoVideoDef.h"

#include "project/CompanionFiles.h"
#include "decode/ChapteredFileName.h"
#include "QuotedValue.h"

#include "VideoKernel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

PanoVideoDef::VideoProbe& videoProbe()
{
    static PanoVideoDef::VideoProbe probe;
    return probe;
}

RigFileInfoReader& rigInfoReader()
{
    static RigFileInfoReader reader;
    return reader;
}

// Whether a probed rate is one: a video that cannot be read has none (0).
bool isRate(double rate)
{
    return rate > 0.0 && std::isfinite(rate);
}

// The index of a rate more than half of the rates are, -1 when there is none; the rate of a
// video that cannot be read is no rate that others share.
int rateSharedByMost(const QList<double>& rates)
{
    for (int i = 0; i < rates.size(); ++i)
        if (isRate(rates[i]) && 2 * rates.count(rates[i]) > rates.size())
            return i;
    return -1;
}

// A frame rate in words that no other rate reads as: a whole one in whole numbers (30), one
// that three decimals hold in them (29.97, 23.976), another as its fraction where one of a
// denominator up to 1001 is exact (30000/1001), else in the shortest digits that tell it from
// every other (30.000001).
QString rateText(double rate)
{
    if (rate == std::floor(rate) && std::fabs(rate) < 1e15)
        return QString::number(qint64(rate));
    const QString digits = QString::number(rate, 'g', QLocale::FloatingPointShortest);
    const int point = digits.indexOf(QLatin1Char('.'));
    if (!digits.contains(QLatin1Char('e')) && point >= 0 && digits.size() - point - 1 <= 3)
        return digits;
    for (qint64 den = 2; den <= 1001; ++den) {
        const double num = std::round(rate * double(den));
        if (std::fabs(num) < 1e15 && num / double(den) == rate)
            return QStringLiteral("%1/%2").arg(qint64(num)).arg(den);
    }
    return digits;
}

VideoFileInfo probeFile(const QString& path)
{
    const PanoVideoDef::VideoProbe& probe = videoProbe();
    return probe ? probe(path) : ZVideoDecoderPipeline::readVideoInfo(path, 0);
}

} // namespace

PanoVideoDef::PanoVideoDef()
{
    if (globalPanoVideoDatas)
        static_cast<PanoVideoDatas&>(*this) = *globalPanoVideoDatas;
    ensureDefaultTransitions();
}

PanoVideoDef::PanoVideoDef(const PanoVideoDef& other)
    : PanoVideoDatas(other),
      deltaRotation_robust(other.deltaRotation_robust),
      rigNotStabilizedPart(other.rigNotStabilizedPart),
      rigStabilisationRotation(other.rigStabilisationRotation),
      rmsCurve(other.rmsCurve),
      rmsMatchesCache(other.rmsMatchesCache),
      outputFile(other.outputFile),
      videoSet(other.videoSet),
      renderBegin(other.renderBegin),
      renderEnd(other.renderEnd),
      selectionBegin(other.selectionBegin),
      selectionEnd(other.selectionEnd),
      position(other.position),
      projectionParameters(other.projectionParameters),
      cameraTransitions(other.cameraTransitions),
      horizonTransitions(other.horizonTransitions),
      colorTransitions(other.colorTransitions),
      maskTransitions(other.maskTransitions),
      cropTransitions(other.cropTransitions),
      orientationTransitions(other.orientationTransitions),
      halvoRig(other.halvoRig),
      modified(other.modified)
{
    panoDef.CopyFrom(&other.panoDef);
}

PanoVideoDef& PanoVideoDef::operator=(const PanoVideoDef& other)
{
    if (this == &other)
        return *this;
    PanoVideoDatas::operator=(other);
    deltaRotation_robust = other.deltaRotation_robust;
    rigNotStabilizedPart = other.rigNotStabilizedPart;
    rigStabilisationRotation = other.rigStabilisationRotation;
    rmsCurve = other.rmsCurve;
    rmsMatchesCache = other.rmsMatchesCache;
    outputFile = other.outputFile;
    videoSet = other.videoSet;
    renderBegin = other.renderBegin;
    renderEnd = other.renderEnd;
    selectionBegin = other.selectionBegin;
    selectionEnd = other.selectionEnd;
    position = other.position;
    panoDef.CopyFrom(&other.panoDef);
    projectionParameters = other.projectionParameters;
    cameraTransitions = other.cameraTransitions;
    horizonTransitions = other.horizonTransitions;
    colorTransitions = other.colorTransitions;
    maskTransitions = other.maskTransitions;
    cropTransitions = other.cropTransitions;
    orientationTransitions = other.orientationTransitions;
    halvoRig = other.halvoRig;
    modified = other.modified;
    return *this;
}

PanoVideoDef::~PanoVideoDef() = default;

void PanoVideoDef::setVideoProbe(VideoProbe probe)
{
    videoProbe() = std::move(probe);
}

void PanoVideoDef::setRigInfoReader(RigFileInfoReader reader)
{
    rigInfoReader() = std::move(reader);
}

int PanoVideoDef::probeVideos(const QStringList& paths, QMap<QString, VideoEntry>& videos, double& fps,
                              QString* refused, QString* why)
{
    videos.clear();
    fps = 0.0;
    QList<double> rates;
    for (int i = 0; i < paths.size(); ++i) {
        const QString& path = paths[i];
        const VideoFileInfo info = probeFile(path);
        if (info.width == 0 || info.height == 0 || info.frameRate == 0.0) {
            if (refused)
                *refused = path;
            if (why)
                *why = info.problem;
            return 1;
        }
        if (fps != 0.0 && fps != info.frameRate) {
            // Which video is the odd one is known only from the rates of all of them: the first
            // one that differs from those before it may be the one whose rate most share. A
            // video after it that cannot be read has no rate to compare: it is refused as
            // unreadable, as it is before one.
            rates.append(info.frameRate);
            videos.clear();
            fps = 0.0;
            for (int k = i + 1; k < paths.size(); ++k) {
                const VideoFileInfo later = probeFile(paths[k]);
                if (later.width == 0 || later.height == 0 || later.frameRate == 0.0) {
                    if (refused)
                        *refused = paths[k];
                    if (why)
                        *why = later.problem;
                    return 1;
                }
                rates.append(later.frameRate);
            }
            if (refused)
                *refused = paths.value(oddFrameRate(rates), path);
            if (why)
                *why = frameRatesRefusal(paths, rates);
            return 2;
        }
        VideoEntry entry;
        entry.fps = static_cast<float>(info.frameRate);
        entry.duration = info.duration;
        entry.width = info.width;
        entry.height = info.height;
        entry.fourCC = info.fourCC;
        entry.isVexanFile = info.isVexanFile;
        entry.hasAudio = info.hasAudio;
        entry.startTimeCode = info.startTimeCode;
        videos.insert(path, entry);
        rates.append(info.frameRate);
        fps = info.frameRate;
    }
    return 0;
}

PanoVideoDef::SetVideoStatus PanoVideoDef::setVideos(QStringList& paths, QString* refused, QString* why)
{
    std::sort(paths.begin(), paths.end());   // UTF-16 code units, case-sensitive
    for (QString& p : paths)
        p = mapVideoPaths(p, QDir::cleanPath);
    if (paths == getVideoFiles()) {
        halvoRig = false;
        return SetVideoDone;
    }

    // Every file is probed before anything changes: a failed load keeps the calibration.
    QMap<QString, VideoEntry> videos;
    double fps = 0.0;
    const int result = probeVideos(paths, videos, fps, refused, why);
    if (result != 0)
        return SetVideoStatus(result);

    halvoRig = false;
    // The sound clip is a clip, not a place in the order: when it is among the new videos it
    // stays the sound clip wherever it sorts now. Otherwise the sound of new videos is that of
    // the first one that has sound (the first one when none has); a project file then sets its
    // own choice.
    const QStringList before = getVideoFiles();
    const QString soundClip = videoSet.audio >= 0 && videoSet.audio < before.size() ? before[videoSet.audio] : QString();
    videoSet.videos = videos;
    const int kept = soundClip.isEmpty() ? -1 : videos.keys().indexOf(soundClip);
    if (kept >= 0) {
        videoSet.audio = kept;
    } else {
        const QList<VideoEntry> entries = videos.values();
        const auto withSound = std::find_if(entries.begin(), entries.end(), [](const VideoEntry& v) { return v.hasAudio; });
        videoSet.audio = withSound == entries.end() ? 0 : qint32(withSound - entries.begin());
    }
    videoSet.fps = fps;
    videoSet.frameDuration = fps != 0.0 ? 1000.0 / fps : 0.0;

    PanoDef blank(0);
    panoDef.CopyFrom(&blank);
    cameraTransitions.clear();
    horizonTransitions.clear();
    colorTransitions.clear();
    maskTransitions.clear();
    cropTransitions.clear();
    orientationTransitions.clear();
    ensureDefaultTransitions();

    rmsCurve.clear();
    rmsMatchesCache.clear();
    rmsMatchesCache.links.clear();

    halvoRig = inspectInputVideos(paths, rigInfoReader() ? rigInfoReader() : RigFileInfoReader(readRigFileInfo));
    if (halvoRig) {
        const VideoEntry& first = videoSet.videos.first();
        setRollingShutterPercentage(rollingShutterRatio(first.fps, first.width));
    }
    videoSet.rollingShutterAvailable = halvoRig;
    videoSet.rollingShutterCorrection = halvoRig;
    return SetVideoDone;
}

QString PanoVideoDef::videosRefusal(SetVideoStatus status, const QString& refused, const QString& why)
{
    if (status == SetVideoFpsMismatch) {
        // A sentence within a longer message: without the listing's last line break.
        QString text = why;
        if (text.isEmpty())
            text = QStringLiteral("The video %1 does not have the frame rate of the others").arg(quotedValue(refused));
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        return text;
    }
    if (!isChapteredFileName(refused) && !QFileInfo(refused).isFile())
        return QStringLiteral("The video %1 does not exist").arg(quotedValue(refused));
    if (why == notAVideoText())
        return QStringLiteral("The file '%1' is not a video").arg(quotedValue(refused));
    if (why.isEmpty())
        return QStringLiteral("The video %1 cannot be read").arg(quotedValue(refused));
    return QStringLiteral("The video %1 cannot be read: %2").arg(quotedValue(refused), why);
}

int PanoVideoDef::oddFrameRate(const QList<double>& rates)
{
    const int most = rateSharedByMost(rates);
    const double shared = rates.value(most < 0 ? 0 : most);
    for (int i = 0; i < rates.size(); ++i)
        if (rates[i] != shared)
            return i;
    return -1;
}

QString PanoVideoDef::frameRatesRefusal(const QStringList& names, const QList<double>& rates)
{
    const auto tr = [](const char* text) { return QCoreApplication::translate("PanoVideoDef", text); };
    const QList<double> given = rates.mid(0, names.size());
    const int most = rateSharedByMost(given);
    if (most >= 0) {
        QStringList odd;
        int oddIndex = -1;
        for (int i = 0; i < given.size(); ++i) {
            if (given[i] == given[most])
                continue;
            oddIndex = i;
            odd.append(isRate(given[i]) ? tr("'%1' (%2 fps)").arg(quotedValue(names[i]), rateText(given[i]))
                                        : tr("'%1' (cannot be read)").arg(quotedValue(names[i])));
        }
        if (odd.size() == 1 && !isRate(given[oddIndex]))
            return tr("The video '%1' cannot be read").arg(quotedValue(names[oddIndex]));
        if (odd.size() == 1)
            return tr("The video '%1' has %2 fps, not the %3 fps of the other videos")
                .arg(quotedValue(names[oddIndex]), rateText(given[oddIndex]), rateText(given[most]));
        if (!odd.isEmpty())
            return tr("The videos %1 do not have the %2 fps of the other videos")
                .arg(odd.join(QStringLiteral(", ")), rateText(given[most]));
    }
    QString text = tr("All video files must have the exact same framerates!\n");
    for (int i = 0; i < given.size(); ++i)
        text += isRate(given[i]) ? tr(" - %1 fps for '%2'\n").arg(rateText(given[i]), quotedValue(names[i]))
                                 : tr(" - '%1' cannot be read\n").arg(quotedValue(names[i]));
    return text;
}

QStringList PanoVideoDef::getVideoFiles() const
{
    return videoSet.videos.keys();
}

QMap<QString, int> PanoVideoDef::getVideoDelays() const
{
    QMap<QString, int> delays;
    for (auto it = videoSet.videos.cbegin(); it != videoSet.videos.cend(); ++it)
        delays.insert(it.key(), it.value().dt);
    return delays;
}

void PanoVideoDef::setVideoDelays(const QMap<QString, int>& delays)
{
    for (auto it = delays.cbegin(); it != delays.cend(); ++it) {
        auto v = videoSet.videos.find(it.key());
        if (v != videoSet.videos.end())
            v->dt = it.value();
    }
}

quint64 PanoVideoDef::getVideoDuration(const QString& path) const
{
    if (videoSet.videos.isEmpty() || path.isEmpty())
        return 0;
    const auto it = videoSet.videos.constFind(path);
    return it == videoSet.videos.cend() ? 0 : it->duration;
}

PanoVideoDef::VideoEntry PanoVideoDef::getSourceVideoFormat() const
{
    // Callers ask only once videos are set; an empty set gives a zeroed entry.
    return videoSet.videos.isEmpty() ? VideoEntry() : videoSet.videos.first();
}

QList<int> PanoVideoDef::getStereoAssignments() const
{
    QList<int> list;
    for (const VideoEntry& v : videoSet.videos)
        list.append(v.stereoAssignment);
    return list;
}

void PanoVideoDef::setStereoAssignments(const QList<int>& assignments)
{
    if (assignments.size() != videoSet.videos.size())
        return;
    int i = 0;
    for (VideoEntry& v : videoSet.videos)
        v.stereoAssignment = assignments[i++];
}

bool PanoVideoDef::isMotionComputed() const
{
    return !videoSet.videos.isEmpty() && !videoSet.videos.first().motion.isEmpty();
}

bool PanoVideoDef::hasRollingShutterPercentage() const
{
    for (const VideoEntry& v : videoSet.videos)
        if (v.rollingShutterPercentage > 0.0)
            return true;
    return false;
}

bool PanoVideoDef::isOneVideoMode() const
{
    return enableOneVideoMode && videoSet.videos.size() == 1 && panoDef.pictures.isEmpty();
}

void PanoVideoDef::setProjectionParameters(const ProjectionParameters& parameters)
{
    projectionParameters = parameters;
    if (isOneVideoMode())
        ensureDefaultTransitions();
}

ProjectionParameters* PanoVideoDef::getProjectionParameters() const
{
    return new ProjectionParameters(projectionParameters);
}

void PanoVideoDef::ensureDefaultTransitions()
{
    // Default-constructed transitions are the defaults: start and end 0, linear, editable;
    // no cameras, identity rotations, one empty colour sub-transition with neutral levels, no
    // mask points, the full equirectangular window.
    if (cameraTransitions.isEmpty())
        cameraTransitions.append(CameraTransition());
    if (horizonTransitions.isEmpty())
        horizonTransitions.append(HorizonTransition());
    if (colorTransitions.isEmpty())
        colorTransitions.append(ColorTransition());
    if (maskTransitions.isEmpty())
        maskTransitions.append(MaskTransition());
    if (cropTransitions.isEmpty())
        cropTransitions.append(CropTransition());
    if (orientationTransitions.isEmpty())
        orientationTransitions.append(OrientationTransition());
}

