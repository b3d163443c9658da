// Editing of the mask marks. Marks are kept in the pixels of their own picture so that they
// stay on the scene through changes of projection, orientation, crop and output size; the
// editing operations take and give output pixels and convert through the picture's camera and
// the projection.

#include "document/PanoDef.h"

#include "camera/ZProjection.h"

#include <cmath>
#include <limits>

namespace {

// The kind without its stack bit: 0 keep, 1 remove.
int plainKind(int type) { return type & ~int(MaskPoint::KeepStack); }

} // namespace

// Goes from output pixel to picture pixel by way of longitude and latitude on the sphere. When it
// returns false, px and py are left as the caller had them, so the result must be tested before
// they are used.
bool PanoDef::maskOutputToPicture(int picture, double x, double y, double& px, double& py) const
{
    if (picture < 0 || picture >= pictures.size() || picture >= cameras.size() || !projectionObject)
        return false;
    double lon = 0.0, lat = 0.0;
    PanoXYtoThetaPhi(x, y, lon, lat);
    cameras[picture].sphereToImage(lon, lat, px, py, false);
    return true;
}

// The way back, from picture pixel through the sphere to output pixel. On false, x and y keep
// their former values.
bool PanoDef::maskPictureToOutput(int picture, double px, double py, double& x, double& y) const
{
    if (picture < 0 || picture >= cameras.size() || !projectionObject)
        return false;
    double lon = 0.0, lat = 0.0;
    cameras[picture].imageToSphere(px, py, lon, lat);
    PanoThetaPhitoXY(lon, lat, x, y);
    return true;
}

void PanoDef::AddMaskPoint(int picture, MaskPoint::Type type, double x, double y)
{
    MaskPoint mark;
    // False also comes back when there is no projection; either way the half-filled mark is
    // dropped before it reaches the list.
    if (!maskOutputToPicture(picture, x, y, mark.x, mark.y))
        return; // no such picture
    mark.image = picture;
    mark.type = type;
    maskPoints.append(mark);
}

QVector<MaskPoint> PanoDef::GetMaskPoints() const
{
    // Every mark, so that an index into the answer is an index into the list.
    QVector<MaskPoint> result = maskPoints;
    // The picture coordinates go in by value, so the same fields can take the answer. A mark that
    // cannot be converted stays in the list with its picture pixels.
    for (MaskPoint& mark : result)
        maskPictureToOutput(mark.image, mark.x, mark.y, mark.x, mark.y);
    return result;
}

// Marks after the removed one move down by one index, so indexes held by a caller are stale
// afterwards. An index out of range is ignored.
void PanoDef::RemoveMaskPoint(int pointIndex)
{
    if (pointIndex >= 0 && pointIndex < maskPoints.size())
        maskPoints.remove(pointIndex);
}

// A mark goes only when both tests match: picture -1 matches every picture, a negative kind every
// kind. The kind is compared without the stack bit, so clearing the keep marks also clears those
// that apply to a whole stack.
void PanoDef::removeMaskPointsIf(int picture, int kind)
{
    QVector<MaskPoint> kept;
    kept.reserve(maskPoints.size());
    for (const MaskPoint& mark : maskPoints) {
        const bool pictureMatches = picture == -1 || mark.image == picture;
        const bool kindMatches = kind < 0 || plainKind(mark.type) == kind;
        if (!(pictureMatches && kindMatches))
            kept.append(mark);
    }
    maskPoints = kept;
}

void PanoDef::RemoveAllMaskPoints(int picture)
{
    removeMaskPointsIf(picture, -1);
}

void PanoDef::RemoveAllKeepMaskPoints(int picture)
{
    removeMaskPointsIf(picture, MaskPoint::Keep);
}

void PanoDef::RemoveAllRemoveMaskPoints(int picture)
{
    removeMaskPointsIf(picture, MaskPoint::Remove);
}

void PanoDef::MoveMaskPoint(int pointIndex, double x, double y)
{
    if (pointIndex < 0 || pointIndex >= maskPoints.size())
        return;
    MaskPoint& mark = maskPoints[pointIndex];
    // Converted into temporaries first, so a failed conversion leaves the mark where it was.
    double px = 0.0, py = 0.0;
    if (maskOutputToPicture(mark.image, x, y, px, py)) {
        mark.x = px;
        mark.y = py;
    }
}

// Takes position in output pixels but measures distance in pixels of the given picture, looking at
// that picture's marks alone. The arguments are written only on success, when position becomes the
// mark's own output position.
bool PanoDef::FoundClosestMaskPoint(QPointF& position, int& pointIndex, int& picture) const
{
    double px = 0.0, py = 0.0;
    if (!maskOutputToPicture(picture, position.x(), position.y(), px, py))
        return false;
    if (maskPoints.isEmpty())
        return false;
    float best = std::numeric_limits<float>::max();
    int found = -1;
    for (int i = 0; i < maskPoints.size(); ++i) {
        const MaskPoint& mark = maskPoints[i];
        if (mark.image != picture)
            continue;
        const double dx = mark.x - px;
        const double dy = mark.y - py;
        const float d = float(std::sqrt(dx * dx + dy * dy));
        // The strict comparison lets the lower index win a tie.
        if (d < best) {
            best = d;
            found = i;
        }
    }
    if (found < 0)
        return false;
    pointIndex = found;
    picture = maskPoints[found].image;
    double x = 0.0, y = 0.0;
    maskPictureToOutput(picture, maskPoints[found].x, maskPoints[found].y, x, y);
    position = QPointF(x, y);
    return true;
}

// The reindexer gives the new index for each old one, negative for a removed picture. With {0, -1,
// 1}, a mark on picture 2 moves to picture 1 and a mark on picture 1 is dropped.
void PanoDef::ReindexMaskPoints(const QVector<int>& reindexer)
{
    QVector<MaskPoint> kept;
    kept.reserve(maskPoints.size());
    for (MaskPoint mark : maskPoints) {
        if (mark.image < 0 || mark.image >= reindexer.size() || reindexer[mark.image] < 0)
            continue;
        mark.image = reindexer[mark.image];
        kept.append(mark);
    }
    maskPoints = kept;
}
