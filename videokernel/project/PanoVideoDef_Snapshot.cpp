// Bulk changes of the document: undo snapshots, the hand-over of analysis results, the
// blending, exposure and render settings, and the sizes the renderers derive from the rules.

#include "project/PanoVideoDef.h"

namespace {

// These two texts are markers put in the output file field of a snapshot. In a trimmed snapshot
// that field therefore holds no path, but tells restoreSnapshot how much to bring back.
const QString inputsReload = QStringLiteral("inputsReload");
const QString panoReload = QStringLiteral("panoReload");

// The snapshot keeps a list when its bit is set or when the operation changed its length.
template <class T> void trimList(QList<T>& kept, const QList<T>& current, int flags, int bit)
{
    // An emptied list means "unchanged" to restoreSnapshot. Comparing only the lengths does not
    // notice an entry edited in place, so an operation that edits entries must pass the bit of
    // their list.
    if (!(flags & bit) && kept.size() == current.size())
        kept.clear();
}

} // namespace

// The snapshot comes in as the state before an operation and this document is the state after it.
// Whatever the operation left alone is dropped from the snapshot to keep it small.
void PanoVideoDef::saveSnapshot(PanoVideoDef& snapshot, int flags) const
{
    // No flags means keep everything: 0x7f sets the bits of all six lists, and its 0x01 and 0x02
    // also keep the panorama.
    if (flags == 0)
        flags = 0x7f;

    // With the same videos before and after, the motion, curve and match data need not be kept.
    // Otherwise they stay, and the marker makes the undo bring them back with the videos.
    if (getVideoFiles() == snapshot.getVideoFiles()) {
        snapshot.videoSet.videos.clear();
        snapshot.deltaRotation_robust.clear();
        snapshot.rigNotStabilizedPart.clear();
        snapshot.rigStabilisationRotation.clear();
        snapshot.rmsCurve.clear();
        snapshot.rmsMatchesCache.clear();
        snapshot.rmsMatchesCache.links.clear();
        snapshot.outputFile.clear();
    } else {
        snapshot.outputFile = inputsReload;
    }

    if (!(flags & (0x01 | 0x02 | 0x80))) {
        PanoDef blank(0);
        // Copying a blank panorama over the kept one releases its contents when none of the bits
        // 0x01, 0x02 and 0x80 asks for it.
        snapshot.panoDef.CopyFrom(&blank);
    } else if (snapshot.outputFile != inputsReload) {
        // The stronger marker is not overwritten, because restoring the inputs already includes
        // the panorama.
        snapshot.outputFile = panoReload;
    }

    trimList(snapshot.cameraTransitions, cameraTransitions, flags, 0x02);
    trimList(snapshot.horizonTransitions, horizonTransitions, flags, 0x20);
    trimList(snapshot.colorTransitions, colorTransitions, flags, 0x04);
    trimList(snapshot.maskTransitions, maskTransitions, flags, 0x08);
    // The frame ratio of the whole render goes with the crop list: a change that set another
    // ratio keeps the list and the ratio from before it, so that its undo gives back both.
    if (snapshot.directorsCutSizeRatio != directorsCutSizeRatio)
        flags |= 0x10;
    trimList(snapshot.cropTransitions, cropTransitions, flags, 0x10);
    trimList(snapshot.orientationTransitions, orientationTransitions, flags, 0x40);
}

// Expects a snapshot trimmed by saveSnapshot. The marker decides about videos and panorama, then
// each list that is not empty replaces the current one. The document's own output file is not
// touched, since the snapshot's field may hold a marker.
void PanoVideoDef::restoreSnapshot(const PanoVideoDef& snapshot)
{
    if (snapshot.outputFile == inputsReload) {
        videoSet.videos = snapshot.videoSet.videos;
        videoSet.fps = snapshot.videoSet.fps;
        videoSet.frameDuration = snapshot.videoSet.frameDuration;
        // setVideos decides these with the videos, the sound clip among them.
        videoSet.audio = snapshot.videoSet.audio;
        videoSet.rollingShutterAvailable = snapshot.videoSet.rollingShutterAvailable;
        videoSet.rollingShutterCorrection = snapshot.videoSet.rollingShutterCorrection;
        halvoRig = snapshot.halvoRig;
        rmsCurve = snapshot.rmsCurve;
        rmsMatchesCache = snapshot.rmsMatchesCache;
        deltaRotation_robust = snapshot.deltaRotation_robust;
        rigNotStabilizedPart = snapshot.rigNotStabilizedPart;
        rigStabilisationRotation = snapshot.rigStabilisationRotation;
        panoDef.CopyFrom(&snapshot.panoDef);
    } else if (snapshot.outputFile == panoReload) {
        panoDef.CopyFrom(&snapshot.panoDef);
    }

    if (!snapshot.cameraTransitions.isEmpty())
        cameraTransitions = snapshot.cameraTransitions;
    if (!snapshot.horizonTransitions.isEmpty())
        horizonTransitions = snapshot.horizonTransitions;
    if (!snapshot.colorTransitions.isEmpty())
        colorTransitions = snapshot.colorTransitions;
    if (!snapshot.maskTransitions.isEmpty())
        maskTransitions = snapshot.maskTransitions;
    if (!snapshot.cropTransitions.isEmpty()) {
        cropTransitions = snapshot.cropTransitions;
        // Goes back only together with the crop list, the pair that saveSnapshot keeps together.
        directorsCutSizeRatio = snapshot.directorsCutSizeRatio;
    }
    if (!snapshot.orientationTransitions.isEmpty())
        orientationTransitions = snapshot.orientationTransitions;
}

void PanoVideoDef::setVideoMotions(const QMap<QString, VideoEntry>& videos)
{
    // The map is implicitly shared, so a caller handing back the very data it got from here costs
    // one pointer comparison and no assignment.
    if (!videoSet.videos.isSharedWith(videos))
        videoSet.videos = videos;
}

void PanoVideoDef::setMotions(double newSigma, const QMap<qint64, ZQuaternion>& deltaRotation,
                              const QVector<ZQuaternion>& notStabilizedPart,
                              const QVector<ZQuaternion>& stabilisationRotation)
{
    // The four values are replaced together, and getMotions returns the same four. The modified
    // flag is left to the caller.
    sigma = newSigma;
    deltaRotation_robust = deltaRotation;
    rigNotStabilizedPart = notStabilizedPart;
    rigStabilisationRotation = stabilisationRotation;
}

void PanoVideoDef::getMotions(double& outSigma, QMap<qint64, ZQuaternion>& deltaRotation,
                              QVector<ZQuaternion>& notStabilizedPart,
                              QVector<ZQuaternion>& stabilisationRotation) const
{
    outSigma = sigma;
    deltaRotation = deltaRotation_robust;
    notStabilizedPart = rigNotStabilizedPart;
    stabilisationRotation = rigStabilisationRotation;
}

void PanoVideoDef::setRmsCurve(const QMap<int, RmsCurvePoint>& curve, const RmsMatchesCache& cache)
{
    rmsCurve = curve;
    rmsMatchesCache = cache;   // a copy leaves the frame cursor at the end
}

void PanoVideoDef::copyRmsCurve(QMap<int, RmsCurvePoint>& curve, RmsMatchesCache& cache) const
{
    curve = rmsCurve;
    cache = rmsMatchesCache;
}

// Combines a fresh curve with an older one: target loses its points inside the source's selection,
// then receives the source's points wherever it has none. Outside the selection target's own
// points win.
void PanoVideoDef::mergeRmsCurveSelection(QMap<int, RmsCurvePoint>& target, const PanoVideoDef& source)
{
    const double rate = source.videoSet.fps;
    // Turns milliseconds into a frame number. The added millisecond makes up for rounded-down
    // times: at 30 frames per second frame 1 lies at 33 ms, and 33 * 30 / 1000 would give 0, while
    // 34 gives 1.
    const int first = int(double(source.selectionBegin + 1) * rate / 1000.0);
    const int end = int(rate * double(source.selectionEnd + 1) / 1000.0);
    // The end frame is excluded. A selection of 1000 to 2000 ms at 25 frames per second removes
    // frames 25 to 49. The iterator moves on through erase, as the erased one is no longer valid.
    for (auto it = target.lowerBound(first); it != target.end() && it.key() < end;)
        it = target.erase(it);
    // Runs over the whole source curve, not just the selection. A frame removed above for which
    // the source has no point stays without one.
    for (auto it = source.rmsCurve.cbegin(); it != source.rmsCurve.cend(); ++it)
        if (!target.contains(it.key()))
            target.insert(it.key(), it.value());
}

void PanoVideoDef::setBlendingDatas(const RenderPresetDatas& datas)
{
    // The cast to a reference assigns only the preset part of the panorama, leaving its pictures,
    // cameras and other members alone. A cast to a value would change a temporary copy.
    static_cast<RenderPresetDatas&>(panoDef) = datas;
    modified = true;
}

void PanoVideoDef::setExposureScaler(qint64 position, ChangeList* changes, float scaler)
{
    // Without a colour transition there is nowhere to store the scaler: nothing changes and the
    // document is not marked as modified.
    if (colorTransitions.isEmpty())
        return;
    applyExposureScaler(colorTransitions, position, changes, scaler);
    modified = true;
}

float PanoVideoDef::getExposureScaler(qint64 position) const
{
    // 1.0 is the neutral factor, and the test keeps the lookup below from indexing an empty list.
    if (colorTransitions.isEmpty())
        return 1.0f;
    return colorTransitions.at(indexInForce(colorTransitions, position)).colorDtScaler;
}

// Copies just the listed size and file fields into the panorama, so other members of datas have no
// effect. A field added here must be added to getRenderSettings as well, or a get followed by a
// set would lose it.
void PanoVideoDef::setRenderSettings(const PanoDatas& datas, const VideoOutputRules& rules, int audio,
                                     const QString& file, int type, bool frameNumbering)
{
    outputType = type;
    outputFrameNumbering = frameNumbering;
    setOutputFile(file);
    setAudio(audio);
    outputRules = rules;
    panoDef.renderWidth = datas.renderWidth;
    panoDef.renderHeight = datas.renderHeight;
    panoDef.fileType = datas.fileType;
    panoDef.fileDPI = datas.fileDPI;
    panoDef.fileCompression = datas.fileCompression;
    panoDef.fileDepth = datas.fileDepth;
    panoDef.removeAlpha = datas.removeAlpha;
}

void PanoVideoDef::getRenderSettings(PanoDatas& datas, VideoOutputRules& rules, int& audio, QString& file,
                                     int& type, bool& frameNumbering) const
{
    type = outputType;
    frameNumbering = outputFrameNumbering;
    file = getOutputFile();
    audio = getAudio();
    rules = outputRules;
    datas.renderWidth = panoDef.renderWidth;
    datas.renderHeight = panoDef.renderHeight;
    datas.fileType = panoDef.fileType;
    datas.fileDPI = panoDef.fileDPI;
    datas.fileCompression = panoDef.fileCompression;
    datas.fileDepth = panoDef.fileDepth;
    datas.removeAlpha = panoDef.removeAlpha;
}

double PanoVideoDef::getDirectorsCutSizeRatio() const
{
    // 2.0 is the width to height ratio of a full panorama, 360 by 180 degrees, and agrees with the
    // halved width in updatePanoOutputSize.
    return directorsCutEnabled ? directorsCutSizeRatio : 2.0;
}

// Gives the panorama the full output range and derives its height from nCols, which must be set
// before the call. The argument is changed, not the document.
void PanoVideoDef::updatePanoOutputSize(PanoDef& pano) const
{
    pano.projection = 0;
    // The panorama owns this raw pointer: the old object is deleted and release hands over the new
    // one. An object that already has type 0 is kept.
    if (!pano.projectionObject || pano.projectionObject->typeId() != 0) {
        delete pano.projectionObject;
        pano.projectionObject = ZProjection::make(0).release();
    }
    pano.xnMin = 0.0;
    pano.xnMax = 1.0;
    pano.ynMin = 0.0;
    pano.ynMax = 1.0;
    const int width = pano.nCols;
    if (directorsCutEnabled && directorsCutSizeRatio > 0.0) {
        // Rounds to the nearest row: a width of 1920 at a ratio of 1.78 gives 1078.65, so 1079
        // rows. The test for a positive ratio avoids a division by zero and sends such a value to
        // the 2:1 branch.
        pano.nRows = int(double(width) / directorsCutSizeRatio + 0.5);
        pano.fitMode = 0;
    } else {
        pano.nRows = width / 2;
        pano.fitMode = 2;
    }
    pano.panoWidth = width;
    pano.panoHeight = pano.nRows;
    pano.renderPercent = 100.0f;
}

void PanoVideoDef::adjustSizeForStereo(int& width, int& height, bool useGiven, bool stereoEnabled,
                                       int stereoMode) const
{
    // The parameters are passed by value, so replacing them with the document's settings does not
    // reach the caller.
    if (!useGiven) {
        stereoEnabled = enableStereoMode;
        stereoMode = stereoRenderMode;
    }
    if (!stereoEnabled)
        return;
    // Makes room for two views, stacked in mode 2 or side by side in mode 3: 3840 x 1920 becomes
    // 3840 x 3840 or 7680 x 1920. Other modes keep the size. The size is changed in place, so a
    // second call would double it again.
    if (stereoMode == 2)
        height *= 2;
    else if (stereoMode == 3)
        width *= 2;
}
