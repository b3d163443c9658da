// The real-time viewport: where each picture lies on the panorama and at which reduction its
// texture is drawn for the current view. Runs on the editing controller's thread with the
// definition's mutex held by the caller.

#include "preview/RenderPreview.h"

#include "camera/Camera.h"
#include "records/ImageDef.h"
#include "KernelDatas.h"
#include "document/PanoDef.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Truncation toward zero that stays defined for values outside the int range (saturated) and
// for NaN (0).
int truncToInt(double v)
{
    if (!(v == v))
        return 0;
    if (v >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (v <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(v);
}

// The centre of the picture's optical axis on the panorama (whole pixels) and its camera's
// working scale.
void setCentreAndScale(const PanoDef& definition, const Camera& camera, RtpCell& cell)
{
    double theta = 0.0, phi = 0.0;
    camera.centreDirection(false, theta, phi);
    double x = 0.0, y = 0.0;
    definition.PanoThetaPhitoXY(theta, phi, x, y);
    cell.centreX = float(std::trunc(x));
    cell.centreY = float(std::trunc(y));
    cell.scale = camera.workScale;
}

const Camera* cameraOf(const PanoDef& definition, int i)
{
    return i < definition.cameras.size() ? &definition.cameras[i] : nullptr;
}

void setLevelsOfDetail(std::vector<RtpCell>& cells, int windowWidth, float xMin, float xMax,
                       float yMin, float yMax)
{
    const int x0 = truncToInt(xMin), x1 = truncToInt(xMax);
    const int y0 = truncToInt(yMin), y1 = truncToInt(yMax);
    for (RtpCell& cell : cells)
        cell.lod = previewLevelOfDetail(cell, windowWidth, x0, x1, y0, y1);
}

} // namespace

float previewLevelOfDetail(const RtpCell& cell, int windowWidth, int xMin, int xMax, int yMin, int yMax)
{
    constexpr float coarsest = 32.0f;
    const long long span = std::llabs((long long)xMax - (long long)xMin);
    if (span == 0 || windowWidth == 0)
        return coarsest;
    // Screen pixels per panorama pixel, and what the picture's own resolution allows.
    const float zoom = float(windowWidth) / float(span);
    const float u = std::min(1.0f, cell.scale * zoom);
    const float v = 2.0f * std::max(zoom, u);
    // The smallest k with 2^-k <= v; any k beyond 5 gives the cap, so the search stops there
    // (which also ends it for a non-positive or undefined v).
    float f = coarsest;
    if (v >= 1.0f) {
        f = 1.0f;
    } else {
        float step = 0.5f;
        for (int k = 1; k <= 5; ++k, step *= 0.5f) {
            if (step <= v) {
                f = float(1 << k);
                break;
            }
        }
    }
    f = std::max(f, float(globalKernelDatas().gpuMaxTextureScaling));
    const long long x = cell.x, y = cell.y;
    if (x > xMax || x + cell.width < xMin || y > yMax || y + cell.height < yMin)
        return coarsest;
    return f;
}

float CRenderPreview::rtpSetViewport(PanoDef& definition, std::vector<RtpCell>& viewportCells,
                                     int windowWidth, float xMin, float xMax, float yMin, float yMax)
{
    const int n = definition.pictures.size();
    viewportCells.assign(std::size_t(n), RtpCell());
    double x0 = 0.0, x1 = 0.0, y0 = 0.0, y1 = 0.0;
    definition.GetExtentPixels(x0, x1, y0, y1);
    for (int i = 0; i < n; ++i) {
        RtpCell& cell = viewportCells[std::size_t(i)];
        const Camera* camera = cameraOf(definition, i);
        const ImageDef* picture = definition.pictures[i].data();
        RenderPieceList list;
        if (camera && picture)
            list.Init(*camera, *picture, definition);
        // Inverted bounds, so that a picture without pieces keeps a non-positive size.
        int left = truncToInt(x1), top = truncToInt(y1);
        int right = truncToInt(x0), bottom = truncToInt(y0);
        if (camera)
            setCentreAndScale(definition, *camera, cell);
        cell.rects.reserve(std::size_t(list.pieces.size()));
        for (const RenderPiece& piece : list.pieces) {
            left = std::min(left, piece.x0);
            top = std::min(top, piece.y0);
            right = std::max(right, piece.x1);
            bottom = std::max(bottom, piece.y1);
            cell.rects.push_back(RtpRect{float(piece.x0), float(piece.y0), float(piece.x1), float(piece.y1)});
        }
        cell.x = left;
        cell.y = top;
        cell.width = int((long long)right + 1 - left);
        cell.height = int((long long)bottom + 1 - top);
    }
    setLevelsOfDetail(viewportCells, windowWidth, xMin, xMax, yMin, yMax);
    definition.PrepareColorModels();
    return 1.0f;
}

void CRenderPreview::rtpUpdateViewport(PanoDef& definition, std::vector<RtpCell>& viewportCells,
                                       int windowWidth, float xMin, float xMax, float yMin, float yMax)
{
    const int n = definition.pictures.size();
    viewportCells.assign(std::size_t(n), RtpCell());
    double x0 = 0.0, x1 = 0.0, y0 = 0.0, y1 = 0.0;
    definition.GetExtentPixels(x0, x1, y0, y1);
    const double left = std::min(x0, x1), top = std::min(y0, y1);
    const double right = std::max(x0, x1), bottom = std::max(y0, y1);
    const int width = truncToInt(right - left + 1.0);
    const int height = truncToInt(bottom - top + 1.0);
    const RtpRect whole{float(left), float(top), float(right), float(bottom)};
    for (int i = 0; i < n; ++i) {
        RtpCell& cell = viewportCells[std::size_t(i)];
        cell.x = truncToInt(left);
        cell.y = truncToInt(top);
        cell.width = width;
        cell.height = height;
        if (const Camera* camera = cameraOf(definition, i))
            setCentreAndScale(definition, *camera, cell);
        cell.rects.assign(1, whole);
    }
    setLevelsOfDetail(viewportCells, windowWidth, xMin, xMax, yMin, yMax);
}
