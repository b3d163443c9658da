// The reference panorama in and out of the project: a stitched or edited panorama becomes the
// state of the transitions at a position, and the panorama of a position is built from them.

#include "project/PanoVideoDef.h"

#include "project/CameraPreset.h"
#include "project/CompanionFiles.h"
#include "records/ImageDef.h"
#include "timeline/PanoAnimation.h"

#include <memory>

// Takes ownership of pano and destroys it before returning. Flags choose the parts to take over:
// 0x01 the base panorama, 0x02 cameras, 0x04 colours, 0x08 mask, 0x10 crop, 0x20 horizon, 0x40
// orientation, 0x80 links. In the result, the bits 0x02 to 0x40 remain just where a transition
// noticeably changed; null gives 0.
int PanoVideoDef::setPanoDef(PanoDef* pano, qint64 position, int flags, ChangeList* changes)
{
    std::unique_ptr<PanoDef> taken(pano);
    if (!taken)
        return 0;

    QStringList videos;
    // Passing the present list lets a picture of a first chapter find its whole chaptered
    // recording again. Pictures without a companion add no video.
    const QStringList current = getVideoFiles();
    for (const QPointer<ImageDef>& picture : taken->pictures) {
        if (!picture)
            continue;
        const QString video = findCompanionVideo(picture->FilePath(), current);
        if (!video.isEmpty())
            videos.append(video);
    }
    setVideos(videos);

    // 127 sets the bits 0x01 to 0x40, so links are not asked for separately; they are taken from
    // the source alone only when 0x01 is off.
    if (flags == 0)
        flags = 127;
    // Transitions hold one entry per picture. When the count differs, the old lists cannot be
    // matched to the new pictures, so they are dropped entirely and their bits forced on, whatever
    // the caller asked for.
    const int pictureCount = taken->pictures.size();
    if (pictureCount != panoDef.pictures.size())
        flags |= 0x01;
    if (!cameraTransitions.isEmpty() && pictureCount != cameraTransitions.first().cameras.size()) {
        cameraTransitions.clear();
        flags |= 0x02;
    }
    if (!colorTransitions.isEmpty() && !colorTransitions.first().transitions.isEmpty()
        && pictureCount != colorTransitions.first().transitions.first().colors.size()) {
        colorTransitions.clear();
        flags |= 0x04;
    }
    // Must come after the clearing and before the updates, which dereference the transition in
    // force and so need a filled list.
    ensureDefaultTransitions();

    if (flags & 0x01) {
        // The output width already in use survives the copy; a width of 0 means none was set, and
        // the source's is taken.
        const int width = panoDef.nCols;
        panoDef.CopyFrom(taken.get());
        if (width != 0)
            panoDef.nCols = width;
    } else if (flags & 0x80) {
        panoDef.links = taken->links;
        panoDef.linkPointCounts = taken->linkPointCounts;
    }

    const PanoDef& source = *taken;
    if (flags & 0x02) {
        if (!updateTransitionFromPano(cameraTransitions, position, source, changes))
            flags &= ~0x02;
        // Options and rms are taken over even when the cameras compare equal or the position lies
        // inside an interpolation.
        panoDef.optimOptions = source.optimOptions;
        panoDef.rms = source.rms;
    }
    if ((flags & 0x20) && !updateTransitionFromPano(horizonTransitions, position, source, changes))
        flags &= ~0x20;
    if ((flags & 0x04) && !updateTransitionFromPano(colorTransitions, position, source, changes))
        flags &= ~0x04;
    if ((flags & 0x08) && !updateTransitionFromPano(maskTransitions, position, source, changes))
        flags &= ~0x08;
    if (flags & 0x10) {
        // A panorama without an output height gives no ratio; the one in use stays.
        if (source.nRows != 0)
            directorsCutSizeRatio = double(source.nCols) / double(source.nRows);
        if (!updateTransitionFromPano(cropTransitions, position, source, changes))
            flags &= ~0x10;
    }
    if ((flags & 0x40) && !updateTransitionFromPano(orientationTransitions, position, source, changes))
        flags &= ~0x40;

    // source refers to this object and must not be used from here on.
    taken.reset();
    modified = true;
    return flags;
}

// The caller owns the returned panorama, which is a clone, so changing it leaves the project
// alone. Null when there are no pictures. stabilization and horizon may be null; horizon is
// written only for a nonzero time, so the caller should give it a value beforehand.
PanoDef* PanoVideoDef::getPanoDefAtFrame(qint64 time, ZQuaternion* stabilization, ZQuaternion* horizon)
{
    if (panoDef.pictures.isEmpty())
        return nullptr;
    std::unique_ptr<PanoDef> pano(panoDef.Clone());
    updatePanoOutputSize(*pano);
    const ZQuaternion identity(1.0, 0.0, 0.0, 0.0);

    if (time != 0) {
        const qint64 frame = PanoAnimation::frameOf(time, videoSet.fps);
        {
            PanoAnimation animation(*this);
            animation.attachPanorama(pano.get(), frame);
            if (horizon)
                *horizon = animation.horizonRotation;
        }
        if (stabilization) {
            const int n = rigStabilisationRotation.size();
            // The frame is clamped to the list: with 100 rotations, frame 150 uses number 99 and
            // frame -3 uses number 0.
            if (isStabilizationActive() && n > 0)
                *stabilization = rigStabilisationRotation[frame < n ? int(qMax<qint64>(frame, 0)) : n - 1];
            else
                *stabilization = identity;
        }
        // Past the end of the colour sub-transition in force its colours hold exactly.
        if (!colorTransitions.isEmpty()) {
            // The same search runs on two levels, first for the colour transition and then for the
            // sub-transition inside it.
            const ColorTransition& colour = colorTransitions.at(indexInForce(colorTransitions, time));
            if (!colour.transitions.isEmpty()) {
                const ColorSubTransition& sub = colour.transitions.at(indexInForce(colour.transitions, time));
                if (time >= sub.end) {
                    pano->colorEqMode = colour.eqmode;
                    pano->colorHistogram.copyFrom(colour.histo);
                    pano->colors = sub.colors;
                }
            }
        }
        return pano.release();
    }

    // Time 0: the first transitions are the initial state; crop and orientation do not apply.
    if (!cameraTransitions.isEmpty() && !cameraTransitions.first().cameras.isEmpty())
        pano->cameras = cameraTransitions.first().cameras;
    if (!horizonTransitions.isEmpty()) {
        const ZMatrix& r = horizonTransitions.first().R;
        // The horizon is multiplied onto the cameras, so they must already have been replaced by
        // those of the first transition; in the other order the rotation would be overwritten.
        for (Camera& camera : pano->cameras)
            camera.rotation = camera.rotation * r;
    }
    if (!colorTransitions.isEmpty() && !colorTransitions.first().transitions.isEmpty()) {
        const ColorTransition& colour = colorTransitions.first();
        pano->colorEqMode = colour.eqmode;
        pano->colorHistogram.copyFrom(colour.histo);
        pano->colors = colour.transitions.first().colors;
    }
    if (!maskTransitions.isEmpty() && !(pano->maskPoints == maskTransitions.first().maskPoints))
        pano->maskPoints = maskTransitions.first().maskPoints;
    if (stabilization)
        *stabilization = identity;
    return pano.release();
}

// Hands out the member itself after refreshing its output size. Changes made through the reference
// go straight into the project and do not set modified.
PanoDef& PanoVideoDef::getPanoDef()
{
    updatePanoOutputSize(panoDef);
    return panoDef;
}

// The result tells whether there is a horizon transition at all, not whether it changed; a change
// shows in modified.
bool PanoVideoDef::updateHorizonAtPosition()
{
    if (horizonTransitions.isEmpty())
        return false;
    if (updateTransitionFromPano(horizonTransitions, position, panoDef, nullptr))
        modified = true;
    return true;
}

void PanoVideoDef::applyCameraPreset(const CameraPreset& preset)
{
    preset.applyTo(getPanoDef().optimOptions, lens);
}
