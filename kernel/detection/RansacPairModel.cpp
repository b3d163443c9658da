/*
 * Selects the matches of a picture pair that agree with a geometric model. With both cameras
 * given, matches are tested directly against them, except for the rotation-focal model, which
 * refines from their relative rotation. Otherwise cameras are derived from the picture records, an
 * automatic model code is resolved from the lens types and focal lengths, and the matching
 * estimator runs. For a fisheye lensKind, the planar estimators run on angular coordinates at
 * three angles, and their results are combined. Requests that cannot be evaluated hand back the
 * candidate list unchanged.
 */
#include "detection/RansacPairModel.h"

#include "detection/EpipolarModel.h"
#include "detection/RansacEstimators.h"
#include "detection/RotationFocalRansac.h"
#include "detection/RotationRansac.h"

#include "camera/Camera.h"
#include "camera/CameraMatching.h"
#include "document/PanoLink.h"
#include "records/ImageDef.h"
#include "ZMatrix.h"

#include <algorithm>
#include <cmath>

namespace {

// Millimetres of the 36 x 24 mm frame diagonal.
constexpr double kFrameDiagonal = 43.266615305567875;
// Focal length in pixels of a standard picture without a 35 mm focal length.
constexpr double kDefaultFocal = 5000.0;
// The wide-angle limit of the automatic choice (35 mm equivalent).
constexpr float kWideAngle = 25.0f;

// A focal length of 0 means unknown and must not count as wide, hence the lower bound. Exactly 25
// mm still counts as wide.
bool isWideAngle(const ImageDef* p)
{
    const float f = p->Focal35mm();
    return f > 0.0f && f <= kWideAngle;
}

enum class SweepForm { Longest, Union };

// Runs the estimator on the link's points turned into angular coordinates at 0, 90 and 45
// degrees; each list sorted and emptied below the minimum. The longest list wins (ties to the
// earlier angle), or the union of the three.
template <class Estimator>
std::vector<int> fisheyeSweep(const PanoLink& link, const ImageDef* pictureA, const ImageDef* pictureB,
                              int minInliers, SweepForm form, Estimator&& estimate)
{
    static const float angles[3] = {0.0f, 1.5707964f, 0.7853982f};
    ImageDefCameraRecord recordA(const_cast<ImageDef&>(*pictureA));
    ImageDefCameraRecord recordB(const_cast<ImageDef&>(*pictureB));
    std::vector<int> lists[3];
    for (int a = 0; a < 3; ++a) {
        // The conversion is handed the point matrices themselves and link is const, so each angle
        // works on a PanoLink of its own. Columns stand for the same matches, so the indices found
        // also hold for link.
        PanoLink copy = link;
        fisheyeMatchesToAngles(copy.points1, copy.points2, recordA, recordB, angles[a]);
        std::vector<int> found = estimate(copy);
        std::sort(found.begin(), found.end());
        // The minimum applies per angle, so in the union form a weak angle adds nothing, even if
        // its matches would have enlarged the total.
        if (int(found.size()) < minInliers)
            found.clear();
        lists[a] = std::move(found);
    }
    // With lists of 40, 55 and 55 matches the second one is returned, since a later list must be
    // strictly longer to replace it.
    if (form == SweepForm::Longest) {
        int best = 0;
        for (int a = 1; a < 3; ++a)
            if (lists[a].size() > lists[best].size())
                best = a;
        return lists[best];
    }
    std::vector<int> all;
    for (const std::vector<int>& l : lists)
        all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

} // namespace

// The tests run in order of priority, so forcing the homography also overrides the spherical model
// for two fisheye pictures. Standard lenses of 24 and 50 mm give the homography, 35 and 50 mm the
// similarity, as does a mix of standard and fisheye.
int chooseRansacModel(const ImageDef* pictureA, const ImageDef* pictureB, bool forceHomography)
{
    if (pictureA->lensModel == LensModel_standard && pictureB->lensModel == LensModel_standard
        && (isWideAngle(pictureA) || isWideAngle(pictureB)))
        return RansacHomography;
    if (forceHomography)
        return RansacHomography;
    if (pictureA->lensModel == LensModel_fisheye && pictureB->lensModel == LensModel_fisheye)
        return RansacSphericalRotation;
    return RansacSimilarity;
}

// Builds a camera from the picture's size, lens data and focal length. The unit of f depends on
// lensKind: for a fisheye it is an angle in radians, otherwise a length in pixels.
Camera cameraFromPicture(const ImageDef* picture, int lensKind)
{
    Camera c;
    c.model = lensKind;
    const double w = picture->width, h = picture->height;
    c.cx = w / 2;
    c.cy = h / 2;
    c.doKX = true;
    const double d = std::sqrt(w * w + h * h);
    // Pixels per millimetre of the 35 mm frame: a 6000 x 4000 picture gives about 166.7, so a 50
    // mm lens has a focal length of about 8333 pixels.
    const double scale = d / kFrameDiagonal;
    c.pixelsPer35mm = scale;
    const double focal35 = double(picture->Focal35mm());
    if (lensKind == LensModel_fisheye) {
        c.cx += picture->fisheyeCoffX;
        c.cy += picture->fisheyeCoffY;
        c.fisheye_radius = picture->fisheyeRadius;
        // The image circle's diameter in millimetres divided by the focal length gives an angle.
        // At 166.7 pixels per millimetre, a radius of 2000 pixels is a 24 mm circle, and 8 mm
        // gives 3 radians. An unknown focal length is taken as a half turn.
        c.f = focal35 == 0.0 ? M_PI : 2.0 * c.fisheye_radius / scale / focal35;
    } else {
        c.radius = d / 2;
        c.f = focal35 == 0.0 ? kDefaultFocal : focal35 * scale;
    }
    c.updateGeometry(0);
    return c;
}

std::vector<int> cameraInliers(const PanoLink& link, const Camera& cameraA, const Camera& cameraB, double threshold)
{
    const double t2 = threshold * threshold;
    std::vector<int> kept;
    const int n = link.pointCount();
    kept.reserve(std::size_t(std::max(n, 0)));
    for (int k = 0; k < n; ++k) {
        const double e = cameraA.controlPointError(cameraB, false, link.points1.at(1, k), link.points1.at(0, k),
                                                   link.points2.at(1, k), link.points2.at(0, k), 1.0);
        // The error is compared with the squared threshold, so a threshold of 5 keeps errors up to
        // 25. A NaN error fails the comparison and the match is dropped.
        if (t2 >= e)
            kept.push_back(k);
    }
    return kept;
}

std::vector<int> ransacPairModel(ZMessageConnector* context, int modelCode, std::vector<int> candidates,
                                 int minInliers, const PanoLink& link, double threshold, int matchCount,
                                 ZMatrix& rotation, int quality, int lensKind, const ImageDef* pictureA,
                                 const ImageDef* pictureB, bool forceHomography, const Camera* cameraA,
                                 const Camera* cameraB)
{
    if (matchCount == 0)
        return candidates;
    // This path tests all points of the link and ignores matchCount and minInliers, so the list
    // may be short or empty. The rotation argument is left as it was.
    if (cameraA && cameraB && modelCode != RansacRotationFocal)
        return cameraInliers(link, *cameraA, *cameraB, threshold);
    // From here on, a known pair implies the rotation-focal model. The other cases below can
    // therefore dereference both pictures, which the next check guarantees.
    const bool knownPair = cameraA && cameraB;
    // Without both cameras every model reads the picture records.
    if (!knownPair && (!pictureA || !pictureB))
        return candidates;

    Camera workA, workB;
    if (cameraA) {
        workA = *cameraA;
        workA.updateGeometry(0);
    } else {
        workA = cameraFromPicture(pictureA, pictureA->lensModel);
    }
    if (cameraB) {
        workB = *cameraB;
        workB.updateGeometry(0);
    } else {
        workB = cameraFromPicture(pictureB, pictureB->lensModel);
    }
    if (modelCode == RansacAutomatic && !knownPair)
        modelCode = chooseRansacModel(pictureA, pictureB, forceHomography);
    const void* ctx = context;
    const bool fisheye = lensKind == LensModel_fisheye;

    std::vector<int> result;
    switch (modelCode) {
    case RansacSimilarity: {
        // Sample checking is switched off by the last argument, and the estimator reads the two
        // cameras for nothing else, so they do not affect this result.
        auto run = [&](const PanoLink& l) {
            return estimateSimilarityRansac(ctx, l, matchCount, quality, workA, workB, false);
        };
        result = fisheye ? fisheyeSweep(link, pictureA, pictureB, minInliers, SweepForm::Longest, run) : run(link);
        break;
    }
    case RansacHomography: {
        auto run = [&](const PanoLink& l) {
            return estimateHomographyRansac(ctx, l, matchCount, quality, *pictureA, *pictureB, workA, workB, false);
        };
        result = fisheye ? fisheyeSweep(link, pictureA, pictureB, minInliers, SweepForm::Longest, run) : run(link);
        break;
    }
    case RansacRotationFocal:
        if (knownPair) {
            // Relative rotation from the first camera to the second, set before the call because
            // the estimator receives it along with the rays. The rays are built with identity
            // orientations, so this rotation is not applied twice.
            rotation = cameraB->rotation * ZMatrix::transposed(cameraA->rotation);
            std::vector<RayPair> rays;
            std::vector<int> indices;
            buildRayPairs(ctx, rays, indices, link, matchCount, workA, workB);
            ZOSAC_Rot3D2(result, ctx, rays, indices, rotation, quality);
        } else {
            const Camera freshA = cameraFromPicture(pictureA, lensKind);
            const Camera freshB = cameraFromPicture(pictureB, lensKind);
            result = estimateRotationFocalRansac(ctx, link, matchCount, rotation, quality, lensKind, freshA, freshB);
        }
        break;
    case RansacSphericalRotation: {
        const int scale = std::max({pictureA->width, pictureA->height, pictureB->width, pictureB->height});
        const float fa = pictureA->Focal35mm(), fb = pictureB->Focal35mm();
        // Equal focal lengths count just when both are known; without the positive tests, two
        // unknown values of 0 would compare as equal.
        const bool sameFov = fa > 0.0f && fb > 0.0f && fa == fb;
        estimateRotationRansac(result, ctx, link, matchCount, rotation, quality, -1.0, workA, workB, minInliers,
                               nullptr, true, scale, false, sameFov, false, false);
        break;
    }
    case RansacFundamental: {
        auto run = [&](const PanoLink& l) { return estimateFundamentalRansac(ctx, l, matchCount, quality); };
        result = fisheye ? fisheyeSweep(link, pictureA, pictureB, minInliers, SweepForm::Union, run) : run(link);
        break;
    }
    case RansacEpipolar: {
        const Camera freshA = cameraFromPicture(pictureA, pictureA->lensModel);
        const Camera freshB = cameraFromPicture(pictureB, pictureB->lensModel);
        int count = 0;
        result = estimateEpipolarModel(link, matchCount, freshA, freshB, rotation, count);
        break;
    }
    default:
        return candidates;
    }
    // The other three models return their list even if it is shorter than minInliers, unless the
    // fisheye sweep already emptied it, so callers must not take the minimum for granted. Clearing
    // the list leaves rotation as the estimator set it.
    if ((modelCode == RansacRotationFocal || modelCode == RansacSphericalRotation || modelCode == RansacEpipolar)
        && int(result.size()) < minInliers)
        result.clear();
    return result;
}
