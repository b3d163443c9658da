/*
 * Links the videos of the document to the pictures and cameras of its panorama, and derives from
 * that the rig cameras, the rolling-shutter ratios and the view of one stereo eye. Pictures and
 * videos are matched by companion file name, not by index, since the two lists can differ in order
 * and length. Lists given per video follow the key order of the video map, which getters and
 * setters share. The stereo step works on a panorama passed in by the caller and changes it in
 * place, while the rig cameras are returned as changed copies.
 */
#include "project/PanoVideoDef.h"

#include "project/CompanionFiles.h"
#include "project/StereoMapping.h"
#include "ZRotation.h"

#include <QDir>
#include <QHash>

#include <algorithm>

namespace {

// Rolling-shutter mode of the camera model: per-row read-out times.
constexpr int kRollingShutterRowMode = 5;

// The index of the first picture of the panorama taken from the video; -1 when none.
int pictureOfVideo(const PanoDef& pano, const QString& video)
{
    for (int n = 0; n < pano.pictures.size(); ++n) {
        const ImageDef* picture = pano.pictures[n].data();
        // With a single candidate in the list, the answer equals the video exactly when this
        // picture belongs to it. Deleted pictures are passed over, so the index returned points to
        // a live picture.
        if (picture && findCompanionVideo(picture->filePath, {video}) == video)
            return n;
    }
    return -1;
}

} // namespace

// Takes the cameras of the first camera transition, or the panorama's own when there are none,
// turns them relative to the first one and returns those that have a video, in video order. It
// works on a copy, so the document stays unchanged.
QVector<Camera> PanoVideoDef::getRigCameras() const
{
    QVector<Camera> records;
    if (!cameraTransitions.isEmpty())
        records = cameraTransitions.first().cameras;
    if (records.isEmpty())
        records = panoDef.cameras;

    if (!records.isEmpty()) {
        // The transpose of a rotation is its inverse, so the first camera ends up unrotated.
        // Cameras turned by 30 and 120 degrees about one axis become 0 and 90. The matrix is
        // computed before the loop because the loop overwrites the first record too.
        const ZMatrix R0t = ZMatrix::transposed(records.first().rotation);
        for (Camera& c : records)
            c.rotation = R0t * c.rotation;
    }

    const int mode = getRollingShutterCorrection() ? kRollingShutterRowMode : 0;
    QVector<Camera> result;
    for (auto it = videoSet.videos.cbegin(); it != videoSet.videos.cend(); ++it) {
        const int n = pictureOfVideo(panoDef, it.key());
        // A video without a picture or camera is skipped, so the result can be shorter than the
        // video list and its indices need not be video indices.
        if (n < 0 || n >= records.size())
            continue;
        Camera& c = records[n];
        c.rollingShutterRows = panoDef.pictures[n]->height;
        c.rollingShutterCorrectionLevel = mode;
        result.append(c);
    }
    return result;
}

void PanoVideoDef::setRollingShutterPercentage(double ratio)
{
    for (VideoEntry& v : videoSet.videos)
        v.rollingShutterPercentage = ratio;
}

double PanoVideoDef::getRollingShutterPercentage(const QString& videoFile) const
{
    const auto it = videoSet.videos.constFind(videoFile);
    // An unknown video gives 0.0, the same as no correction; getImageRollingShutterPercentages
    // relies on this for pictures whose video is not in the set.
    return it == videoSet.videos.cend() ? 0.0 : it->rollingShutterPercentage;
}

// One ratio per video in map order. With the correction off the answers are zeros while the stored
// ratios stay, so passing such a list back to the setter would erase them.
QVector<double> PanoVideoDef::getRollingShutterPercentages() const
{
    const bool on = isRollingShutterAvailable() && getRollingShutterCorrection();
    QVector<double> ratios;
    ratios.reserve(videoSet.videos.size());
    for (const VideoEntry& v : videoSet.videos)
        ratios.append(on ? v.rollingShutterPercentage : 0.0);
    return ratios;
}

void PanoVideoDef::setRollingShutterPercentages(const QVector<double>& ratios)
{
    int i = 0;
    // Stops at the shorter of the two: with three videos and two ratios the third video keeps its
    // value, and surplus ratios are ignored.
    for (auto it = videoSet.videos.begin(); it != videoSet.videos.end() && i < ratios.size(); ++it, ++i)
        it->rollingShutterPercentage = ratios[i];
}

QVector<double> PanoVideoDef::getImageRollingShutterPercentages() const
{
    const bool on = isRollingShutterAvailable() && getRollingShutterCorrection();
    // One entry per picture, zero from the start, so deleted pictures keep their place in the
    // list.
    QVector<double> ratios(panoDef.pictures.size(), 0.0);
    if (!on)
        return ratios;
    const QStringList videos = getVideoFiles();
    for (int n = 0; n < panoDef.pictures.size(); ++n) {
        const ImageDef* picture = panoDef.pictures[n].data();
        if (picture)
            ratios[n] = getRollingShutterPercentage(findCompanionVideo(picture->filePath, videos));
    }
    return ratios;
}

namespace {

// Assignment 0 is seen by each eye, and eyes 2, 3 and 4 see everything. For eyes 0 and 1,
// assignments 3 to 6 are seen by both, 1 only by eye 0 and 2 only by eye 1.
bool seenByEye(int assignment, int eye)
{
    if (assignment == 0 || eye == 2 || eye == 3 || eye == 4)
        return true;
    const bool split = assignment >= 3 && assignment <= 6;
    if (eye == 0)
        return assignment == 1 || split;
    if (eye == 1)
        return assignment == 2 || split;
    return false;
}

// pi / 360: half of a convergence angle given in degrees, in radians.
constexpr double kHalfDegree = 0.008726646259971648;

} // namespace

void mapCamerasToVideos(PanoDef& pano, const QStringList& videoFiles,
                        const QList<int>& stereoAssignments, int eye, double interocular,
                        double convergence)
{
    // The lists run in parallel; when their lengths differ the panorama is left untouched.
    if (videoFiles.size() != stereoAssignments.size())
        return;

    QHash<QString, int> videoOfPicture;
    // When two videos lead to the same picture name, the later one replaces the earlier in the
    // table.
    for (int k = 0; k < videoFiles.size(); ++k)
        videoOfPicture.insert(QStringLiteral("%1.jpg").arg(companionBaseOf(videoFiles[k])), k);

    auto pathOf = [&pano](int n) -> QString {
        if (n < 0 || n >= pano.pictures.size() || !pano.pictures[n])
            return QString();
        return pano.pictures[n]->filePath;
    };

    for (BlendedLayer& layer : pano.layers) {
        for (LayerImageEntry& entry : layer.images) {
            const QString path = pathOf(entry.index);
            if (path.isEmpty())
                continue;
            const auto it = videoOfPicture.constFind(QDir::cleanPath(path));
            // Entries whose picture matches no video keep the output state they had.
            if (it != videoOfPicture.cend())
                entry.output = seenByEye(stereoAssignments[*it], eye) ? 1 : 0;
        }
    }

    const bool splitPictures = std::any_of(stereoAssignments.begin(), stereoAssignments.end(),
                                           [](int a) { return a >= 3 && a <= 6; });
    if (!splitPictures)
        return;
    pano.cutting = 2;
    if (eye != 0 && eye != 1)
        return;

    pano.keepPictureCentre = false;
    pano.maskPoints.clear();
    const double halfConvergence = convergence * kHalfDegree;
    // The shorter list sets the limit, so that each index is valid for both pictures and cameras.
    const int count = std::min<int>(pano.pictures.size(), pano.cameras.size());
    for (int n = 0; n < count; ++n) {
        Camera& c = pano.cameras[n];
        float x = float(c.cx);
        float y = float(c.cy);
        double angle = 0.0;
        const auto it = videoOfPicture.constFind(pathOf(n));
        if (it != videoOfPicture.cend()) {
            const int a = stereoAssignments[*it];
            // The eyes shift in opposite directions, and assignments 4 and 6 swap them. For eye 0,
            // an interocular of 0.1 and a non-fisheye cx of 1000, assignment 3 puts x at 900 and
            // assignment 4 at 1100. Assignments 5 and 6 do the same with y.
            double s = eye == 0 ? -1.0 : 1.0;
            if (a == 4 || a == 6)
                s = -s;
            const bool fisheye = c.model == LensModel_fisheye;
            if (a == 3 || a == 4)
                x = float(x + s * interocular * (fisheye ? c.fisheye_radius : c.cx));
            else if (a == 5 || a == 6)
                y = float(y + s * interocular * (fisheye ? c.fisheye_radius : c.cy));
            // Applied to each picture that has a video, also with assignments 0 to 2, whose point
            // stays at the centre. A convergence of 2 degrees turns each eye by 1 degree.
            angle = s * halfConvergence;
        }
        MaskPoint point;
        point.image = n;
        point.x = x;
        point.y = y;
        point.type = 0;
        pano.maskPoints.append(point);

        c.rotation = c.rotation * rotationFromYawPitchRoll(angle, 0.0, 0.0);
        c.updateGeometry(c.workLevel);
    }
}
