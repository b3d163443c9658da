// The panorama of a PanoTools project: the script's pictures with its camera orientations, and
// links from its control points, from a regular detection, or both.

#include "detection/FindPanorama.h"

#include "commands/GroupDef.h"
#include "detection/ControlPointThinning.h"
#include "document/PanoDef.h"
#include "document/PanoToolsCamera.h"
#include "document/PanoToolsReader.h"
#include "records/ImageDef.h"
#include "records/StackDef.h"
#include "ZException.h"
#include "ZRotation.h"

#include <QVariant>

#include <cmath>

namespace {

// 180 divided by pi; dividing degrees by it gives radians, so 90 becomes about 1.5708.
constexpr double kDegreesPerRadian = 57.29577951308232;

// Emits the finder's ProgressClose on every way out of the import.
class ProgressCloser
{
public:
    explicit ProgressCloser(FindPanorama* finder) : m_finder(finder) {}
    ~ProgressCloser() { emit m_finder->ProgressClose(); }
    ProgressCloser(const ProgressCloser&) = delete;
    ProgressCloser& operator=(const ProgressCloser&) = delete;

private:
    // Not owned; the finder has to outlive this object, because the destructor emits through it.
    FindPanorama* m_finder;
};

} // namespace

// Adds one script pair to both directions of the link table and raises both counts by the same
// number, so counts and stored points grow together. Pair (0,1) with 5 points followed by (1,0)
// with 3 leaves 8 more in each direction. The two indices must differ, or the same entry would
// receive every point twice.
void FindPanorama::appendScriptPoints(const PanoToolsPair& pair)
{
    const int i = pair.first, j = pair.second, c = pair.link.pointCount();
    matchCounts[i][j] += c;
    PanoLink forward = links.valueCopy(i, j);
    forward.append(pair.link, false);
    links.insert(i, j, forward);
    matchCounts[j][i] += c;
    PanoLink backward = links.valueCopy(j, i);
    backward.append(pair.link, true);
    links.insert(j, i, backward);
}

// Turns the group's PanoTools script into one panorama of all its pictures. Picture i, script line
// i and camera i belong together throughout, so the picture order built here must stay unchanged.
// An unreadable or mismatching script throws a ZException; an abort during detection returns an
// empty list.
std::vector<PanoDef*> FindPanorama::importPanoTools()
{
    std::vector<PanoDef*> result;
    emit ProgressOpen(QStringLiteral("100 100 100 100"), tr("PanoTools project import"));
    // Created after ProgressOpen, so the closing signal follows the opening one on a return as
    // well as on an exception.
    ProgressCloser closer(this);

    pictures.clear();
    for (const StackDef* stack : group->stacks)
        if (stack)
            for (const QPointer<ImageDef>& picture : stack->pictures)
                if (picture)
                    pictures.push_back(picture.data());
    const int n = int(pictures.size());
    stacks.clear();
    for (const StackDef* stack : group->stacks) {
        if (!stack)
            continue;
        // Stacks are kept as positions in the flat picture list: stacks of 3 and 2 pictures become
        // {0,1,2} and {3,4}.
        std::vector<int> indices;
        for (const QPointer<ImageDef>& picture : stack->pictures) {
            const auto at = std::find(pictures.begin(), pictures.end(), picture.data());
            if (picture && at != pictures.end())
                indices.push_back(int(at - pictures.begin()));
        }
        // A stack without usable pictures is left out, so positions in this list can differ from
        // those in the group.
        if (!indices.empty())
            stacks.push_back(indices);
    }
    std::vector<int> all(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        all[std::size_t(i)] = i;
    // Clears an abort left from an earlier run, which would otherwise end the detection path below
    // at its first test.
    aborted = false;

    // Mode 0 uses the script's points alone, mode 1 adds them to a regular detection, and modes 2
    // and 3 use only the script's pairs to guide the detection.
    const int mode = group->panoToolsOption % 4;
    PanoToolsReader reader;
    QString warning;
    if (!reader.Read(group->panoToolsProject, &warning))
        throw ZException(tr("Can not read the PanoTools project %1: %2").arg(group->panoToolsProject, warning),
                         QStringLiteral("FindPanorama.cpp"));
    // The script must describe exactly the group's pictures before any table is written.
    if (reader.imageParams.size() != n)
        throw ZException(tr("The PanoTools project %1 describes %2 pictures, the group holds %3")
                             .arg(group->panoToolsProject)
                             .arg(reader.imageParams.size())
                             .arg(n),
                         QStringLiteral("FindPanorama.cpp"));
    // The indices later address the n x n count table directly, so with 4 pictures only 0 to 3 may
    // pass. A null entry is reported as -1.
    for (const PanoToolsPair* pair : reader.linkedPairs)
        if (!pair || pair->first < 0 || pair->second < 0 || pair->first >= n || pair->second >= n)
            throw ZException(tr("The PanoTools project %1 links pictures %2 and %3 of %4")
                                 .arg(group->panoToolsProject)
                                 .arg(pair ? pair->first : -1)
                                 .arg(pair ? pair->second : -1)
                                 .arg(n),
                             QStringLiteral("FindPanorama.cpp"));

    // Points between a picture and itself link nothing.
    QList<const PanoToolsPair*> pairs;
    for (const PanoToolsPair* pair : reader.linkedPairs) {
        if (pair->first == pair->second)
            log(QStringLiteral("  Control points of picture %1 with itself ignored\n").arg(pair->first));
        else
            pairs << pair;
    }

    // Lens data of the fisheye lines.
    for (int i = 0; i < n; ++i) {
        const PanoToolsImageParams& line = reader.imageParams[i];
        ImageDef* picture = pictures[std::size_t(i)];
        const float W = float(picture->width), H = float(picture->height);
        const float halfDiagonal = 0.5f * std::sqrt(W * W + H * H);
        // Set before detection, because pair validation reads the lens model to choose its
        // threshold and to skip the overlap bands.
        if (line.f == 2 || line.f == 3) {
            picture->lensModel = LensModel_fisheye;
            picture->fisheyeCircleConfidence = 1.0;
            if (line.f == 2 && line.circleRadius != 0.0f) {
                picture->fisheyeRadius = line.circleRadius;
                // The offset is measured from the picture centre: a circle centre at 2100 in a
                // picture 4000 wide gives 100.
                picture->fisheyeCoffX = double(line.circleCentreX - 0.5f * W);
                picture->fisheyeCoffY = double(line.circleCentreY - 0.5f * H);
            } else {
                // Without a circle from the script, the circle is centred and reaches the corners:
                // a 3000 x 4000 picture gets a radius of 2500.
                picture->fisheyeRadius = double(halfDiagonal);
                picture->fisheyeCoffX = 0.0;
                picture->fisheyeCoffY = 0.0;
                picture->info.focal35mm = line.f == 2 ? 15.0 : 8.0;
                picture->hasExifValues = true;
            }
        }
    }

    if (mode == 0) {
        // The script points are added onto existing counts and links, so both tables must be
        // prepared first.
        allocateMatchCounts(n);
        links.clear();
        // A script may list one pair in both orders ("n0 N1" and "n1 N0"): the points of
        // either order are added to the pair's links, mirrored into the reverse one.
        for (const PanoToolsPair* pair : pairs)
            appendScriptPoints(*pair);
    } else {
        // The script's pairs are the templates of a regular detection; one stack per picture.
        group->datas.links.clear();
        for (const PanoToolsPair* pair : pairs)
            group->datas.links.append({0, {pair->first, pair->second}});
        // This and the link list above overwrite the group's own settings, and the import does not
        // put them back.
        group->datas.detection_templateMode = 3;
        templating();
        const int status = siftExtraction();
        // Tested before the status, so an aborted extraction returns without its status reaching
        // errorText.
        if (aborted)
            return result;
        errorText(status);
        pairsValidation();
        // Runs before any script points are added, so it sees the detected matches only.
        collectPairMatches(n, links, matchCounts);
        if (aborted)
            return result;
        // Added after validation, so the script's points pass through neither the geometric check
        // nor the thinning.
        if (mode == 1) {
            for (const PanoToolsPair* pair : pairs)
                appendScriptPoints(*pair);
        }
    }

    collectLinkedPairs(links, matchCounts, all);
    // Every picture joins the one panorama, whether or not a link reaches it.
    panoramas.push_back(all);
    PanoDef* p = buildPanoDef(all);
    p->groupNumber = -2;
    p->SyncCameraArray();
    p->UpdateColorData();

    for (int i = 0; i < n; ++i) {
        const PanoToolsImageParams& line = reader.imageParams[i];
        const ImageDef* picture = pictures[std::size_t(i)];
        Camera& camera = p->cameras[i];
        if (line.f == 0) {
            QString unsupported;
            double fitError = 0.0;
            const Camera converted = cameraOfScriptLine(line, picture->width, picture->height, unsupported, &fitError);
            // Fields are copied one by one, so whatever else the panorama's camera already holds
            // stays as it is.
            camera.cx = converted.cx;
            camera.cy = converted.cy;
            camera.f = converted.f;
            camera.radius = converted.radius;
            camera.offset_x = converted.offset_x;
            camera.offset_y = converted.offset_y;
            camera.k1 = converted.k1;
            camera.k2 = converted.k2;
            camera.k3 = converted.k3;
            camera.doKX = converted.doKX;
            camera.rotation = converted.rotation;
            // The fit error is logged only when a or c is present, since these are the terms that
            // had to be approximated.
            if (line.a != 0.0f || line.c != 0.0f)
                log(QStringLiteral("  Camera %1: lens terms a, c fitted, largest error %2 px\n").arg(i).arg(fitError, 0, 'g', 6));
            if (!unsupported.isEmpty())
                log(QStringLiteral("  Camera %1: %2 not imported\n").arg(i).arg(unsupported));
        } else {
            // Other projection codes skip the conversion above and take their orientation straight
            // from the line's angles in degrees.
            camera.rotation = rotationFromYawPitchRoll(double(line.y) / kDegreesPerRadian, double(line.p) / kDegreesPerRadian,
                                                       double(line.r) / kDegreesPerRadian);
            camera.k1 = double(line.a);
            if (line.f == 2 || line.f == 3)
                camera.f = double(line.v) / kDegreesPerRadian;
        }
        // Comes last for each camera, once the values from the script are in place.
        camera.updateGeometry(0);
    }
    result.push_back(p);
    // Receivers get the panorama before ProgressClose, which is emitted only when the function is
    // left.
    emit PanoramaDetected(p);
    return result;
}
