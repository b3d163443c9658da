// Queries of output pixels: the plane's extent, lines of constant longitude and latitude, the
// pictures seen at a pixel and the pictures' average overlap.

#include "document/PanoDef.h"

#include "camera/ZProjection.h"
#include "records/ImageDef.h"

#include <algorithm>
#include <vector>

void PanoDef::GetProjectionExtend(int& xMin, int& xMax, int& yMin, int& yMax) const
{
    double x0 = 0.0, x1 = 0.0, y0 = 0.0, y1 = 0.0;
    GetExtentPixels(x0, x1, y0, y1);
    xMin = int(x0);
    xMax = int(x1);
    yMin = int(y0);
    yMax = int(y1);
}

// The line is represented by the x of its point at phi 0; the y of that point is dropped.
bool PanoDef::GetThetaLine(double theta, double& x) const
{
    double y = 0.0;
    PanoThetaPhitoXY(theta, 0.0, x, y);
    return true;
}

bool PanoDef::GetPhiLine(double phi, double& y) const
{
    double x = 0.0;
    PanoThetaPhitoXY(0.0, phi, x, y);
    return true;
}

// The first layer entry with this index decides, and entries in later layers are not looked at. A
// picture found in no layer counts as hidden.
bool PanoDef::IsImageVisible(int picture) const
{
    for (const BlendedLayer& layer : layers) {
        for (const LayerImageEntry& entry : layer.images) {
            if (entry.index == picture)
                return entry.preview != 0;
        }
    }
    return false;
}

// Indexes come out in ascending order. The list is empty when there are no pictures or no
// projection, and for pixels on or outside the border: x of 0 or of panoWidth is already refused.
QVector<int> PanoDef::GetPictureIndexesAtCoordinates(int x, int y) const
{
    QVector<int> found;
    if (pictures.isEmpty() || !projectionObject || x <= 0 || x >= panoWidth || y <= 0 || y >= panoHeight)
        return found;
    double theta = 0.0, phi = 0.0;
    PanoXYtoThetaPhi(double(x), double(y), theta, phi);
    // A theta of 10 or more lies beyond a full turn in radians (about 6.28) and is taken to mean
    // that the pixel has no direction.
    if (theta >= 10.0)
        return found;
    // The shorter of the two lists bounds the loop, so both can be indexed with i.
    const int n = std::min(pictures.size(), cameras.size());
    for (int i = 0; i < n; ++i) {
        const ImageDef* picture = pictures[i].data();
        if (!picture)
            continue;
        if (cameras[i].isVisible(picture->width, picture->height, theta, phi) && IsImageVisible(i))
            found.append(i);
    }
    return found;
}

// Gives, in percent, the share of picture hits that fall on samples seen by two or more pictures,
// over a grid of 100 by 100 samples. Three samples with 1, 2 and 3 hits give covered 6 and
// overlapped 5, so 83.3.
float PanoDef::AverageOverlap() const
{
    if (panoWidth == 0)
        return 0.0f;
    // The samples' picture lists as GetPictureIndexesAtCoordinates makes them, counted without
    // building them: the preview flags are looked up once, and a camera is asked only for a
    // shown picture.
    const int n = std::min(pictures.size(), cameras.size());
    // These lists are filled before the parallel loop, which then only reads them.
    std::vector<int> width(size_t(std::max(n, 0)), 0), height(width.size(), 0);
    std::vector<char> shown(width.size(), 0);
    for (int k = 0; k < n; ++k) {
        const ImageDef* picture = pictures[k].data();
        if (!picture || !IsImageVisible(k))
            continue;
        shown[size_t(k)] = 1;
        width[size_t(k)] = picture->width;
        height[size_t(k)] = picture->height;
    }
    const bool any = !pictures.isEmpty() && projectionObject;
    // The integer division rounds the step down, which keeps the last sample inside the plane: a
    // width of 4050 gives a step of 40 and samples from 20 to 3980.
    const float sx = float(panoWidth / 100);
    const float sy = float(panoHeight / 100);
    // Each thread adds to its own copies, which are summed at the end. With integers the result
    // does not depend on how the rows are shared out.
    qint64 covered = 0, overlapped = 0;
#pragma omp parallel for schedule(dynamic) reduction(+ : covered, overlapped) if (n > 8)
    for (int i = 0; i < 100; ++i) {
        for (int j = 0; j < 100; ++j) {
            const int x = int(sx / 2.0f + float(i) * sx);
            const int y = int(sy / 2.0f + float(j) * sy);
            if (!any || x <= 0 || x >= panoWidth || y <= 0 || y >= panoHeight)
                continue;
            double theta = 0.0, phi = 0.0;
            PanoXYtoThetaPhi(double(x), double(y), theta, phi);
            if (theta >= 10.0)
                continue;
            int hits = 0;
            for (int k = 0; k < n; ++k) {
                if (shown[size_t(k)] && cameras[k].isVisible(width[size_t(k)], height[size_t(k)], theta, phi))
                    ++hits;
            }
            if (hits >= 1)
                covered += hits;
            if (hits >= 2)
                overlapped += hits;
        }
    }
    return covered == 0 ? 0.0f : float(overlapped) / float(covered) * 100.0f;
}
