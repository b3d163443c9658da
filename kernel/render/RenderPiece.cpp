/*
 * Works out which parts of a panorama one picture covers, as boxes in unit coordinates, in
 * longitude and latitude, and in panorama pixels. A grid of sample points is tested for
 * visibility, gaps are closed, connected regions are labelled, and each region's extent becomes a
 * piece. When too little or too much is found, the search is repeated on another window or a
 * denser grid. Build must run before ComputePixelRects, which reads the unit boxes, and Clip needs
 * the pixel rectangles that ComputePixelRects leaves behind.
 */
#include "render/RenderPiece.h"

#include "camera/Camera.h"
#include "records/ImageDef.h"
#include "render/OutlineGraph.h"
#include "document/PanoDef.h"
#include "ZException.h"
#include "camera/ZProjection.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace renderpieces {

namespace {

void allocate(Grid& grid, int n)
{
    // Memory failure leaves an empty cell vector although n already has the new size, so a grid
    // must not be read after this throws.
    try {
        grid.n = n;
        grid.cells.assign(std::size_t(n) * std::size_t(n), 0);
    } catch (const std::bad_alloc&) {
        grid.cells.clear();
        grid.cells.shrink_to_fit();
        Z_THROW(QStringLiteral("Not enough memory"));
    }
}

// Clearing alone keeps the capacity; shrink_to_fit asks for the memory back before another grid is
// built.
void release(Grid& grid)
{
    grid.cells.clear();
    grid.cells.shrink_to_fit();
}

// Samples n by n points spread over the window, both edges included, and marks the visible ones. n
// must be at least 2, since the spacing is 1 / (n - 1): for n = 100 the samples lie 1/99 apart.
bool sweep(const Camera& camera, int width, int height, const ZProjection& projection, Grid& grid,
           int n, const Window& window)
{
    allocate(grid, n);
    const double d = 1.0 / double(n - 1);
    bool found = false;
    double u = 0.0;
    for (int i = 0; i < n; ++i, u += d) {
        double v = 0.0;
        for (int j = 0; j < n; ++j, v += d) {
            double lon, lat;
            projection.planeToSphere(lon, lat, window.x + u * window.w, window.y + v * window.h);
            // Longitudes here are radians within about -pi to pi, so a value above 10 is no real
            // direction and its cell stays 0.
            if (lon > 10.0)
                continue;
            if (camera.isVisible(width, height, lon, lat)) {
                // Rows follow v and columns follow u, although u drives the outer loop.
                grid.cells[std::size_t(j) * std::size_t(n) + std::size_t(i)] = 1;
                found = true;
            }
        }
    }
    return found;
}

// 3 x 3 maximum (dilate) or minimum (erode) with the nearest cell standing in outside.
void filter3x3(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, int n, bool dilate)
{
    for (int r = 0; r < n; ++r) {
        const int r0 = std::max(r - 1, 0), r1 = std::min(r + 1, n - 1);
        for (int c = 0; c < n; ++c) {
            const int c0 = std::max(c - 1, 0), c1 = std::min(c + 1, n - 1);
            // Each start value loses to any cell: 0 for a maximum, 255 for a minimum.
            uint8_t m = dilate ? 0 : 255;
            for (int rr = r0; rr <= r1; ++rr)
                for (int cc = c0; cc <= c1; ++cc) {
                    const uint8_t x = in[std::size_t(rr) * std::size_t(n) + std::size_t(cc)];
                    m = dilate ? std::max(m, x) : std::min(m, x);
                }
            out[std::size_t(r) * std::size_t(n) + std::size_t(c)] = m;
        }
    }
}

} // namespace

// Both window and n are in-out: on return they describe the grid that was actually sampled, and
// the caller needs them to turn cells back into coordinates. An empty window means the whole unit
// square.
bool sampleVisibilityGrid(const Camera& camera, int width, int height, const ZProjection& projection,
                          Grid& grid, int& n, Window& window, bool fallbackAllowed)
{
    if (window.empty())
        window = Window{0.0, 0.0, 1.0, 1.0};
    bool found = sweep(camera, width, height, projection, grid, n, window);
    if (found || !fallbackAllowed)
        return found;

    // Nothing was hit, so the picture may be smaller than the sample spacing. The search is
    // narrowed to the box of its outline, first with n samples per axis, then with ten times as
    // many. Passing false for the fallback keeps each nested call to a single sweep.
    double uMin, vMin, uMax, vMax, t0, t1, p0, p1;
    camera.outlineBounds(projection, n, uMin, vMin, uMax, vMax, t0, t1, p0, p1);
    const Window box{uMin, vMin, uMax - uMin, vMax - vMin};
    release(grid);
    Window first = box;
    found = sampleVisibilityGrid(camera, width, height, projection, grid, n, first, false);
    if (!found) {
        release(grid);
        int dense = 10 * n;
        Window again = box;
        found = sampleVisibilityGrid(camera, width, height, projection, grid, dense, again, false);
        // n takes the dense size even if that sweep also found nothing.
        n = dense;
    }
    // The nested calls got copies, so an empty box is handed back as it is; regionBounds also
    // reads an empty window as the unit square.
    window = box;
    return found;
}

// Returns the number of 8-connected regions and fills labels with their numbers, 0 meaning
// uncovered. Numbers follow the row by row scan that first meets each region.
int labelVisibleRegions(const Grid& grid, Grid& labels)
{
    const int n = grid.n;
    std::vector<uint8_t> dilated;
    std::vector<int> stack;
    try {
        dilated.resize(grid.cells.size());
        allocate(labels, n);
        stack.reserve(64);
    } catch (const std::bad_alloc&) {
        Z_THROW(QStringLiteral("Not enough memory"));
    }
    // Dilating and then eroding closes narrow gaps, so sampling noise does not split a region. Two
    // covered strips with two empty columns between them merge; with three they stay apart.
    filter3x3(grid.cells, dilated, n, true);
    filter3x3(dilated, labels.cells, n, false);

    // Every closed cell is 1 now; regions take 2, 3, ... while they are flooded and are
    // renumbered from 1 afterwards, so a region is never confused with unvisited cells.
    std::vector<int> region;
    try {
        region.assign(labels.cells.size(), 0);
    } catch (const std::bad_alloc&) {
        Z_THROW(QStringLiteral("Not enough memory"));
    }
    int count = 0;
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            const std::size_t start = std::size_t(r) * std::size_t(n) + std::size_t(c);
            if (labels.cells[start] == 0 || region[start] != 0)
                continue;
            ++count;
            region[start] = count;
            stack.clear();
            stack.push_back(int(start));
            while (!stack.empty()) {
                const int k = stack.back();
                stack.pop_back();
                const int kr = k / n, kc = k % n;
                for (int dr = -1; dr <= 1; ++dr) {
                    const int rr = kr + dr;
                    if (rr < 0 || rr >= n)
                        continue;
                    for (int dc = -1; dc <= 1; ++dc) {
                        const int cc = kc + dc;
                        if (cc < 0 || cc >= n)
                            continue;
                        const std::size_t q = std::size_t(rr) * std::size_t(n) + std::size_t(cc);
                        if (labels.cells[q] != 0 && region[q] == 0) {
                            // Marking a cell when it is pushed, not when it is popped, keeps it
                            // from entering the stack twice.
                            region[q] = count;
                            stack.push_back(int(q));
                        }
                    }
                }
            }
        }
    }
    // Cells hold 8 bits, so region 255 and all later ones share the label 255. The returned count
    // is not capped.
    for (std::size_t k = 0; k < region.size(); ++k)
        labels.cells[k] = uint8_t(std::min(region[k], 255));
    return count;
}

// Gives the padded box of one label in unit coordinates; label 0 stands for all covered cells
// together. At least one cell must match, otherwise the minima end up above the maxima.
void regionBounds(const Grid& labels, int label, const Window& window, double& uMin, double& vMin,
                  double& uMax, double& vMax)
{
    const int n = labels.n;
    int cmin = n, cmax = -1, rmin = n, rmax = -1;
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            const uint8_t v = labels.at(r, c);
            if (label == 0 ? v == 0 : v != label)
                continue;
            cmin = std::min(cmin, c);
            cmax = std::max(cmax, c);
            rmin = std::min(rmin, r);
            rmax = std::max(rmax, r);
        }
    }
    const double d = 1.0 / double(n - 1);
    // The true edge lies somewhere between a covered sample and its uncovered neighbour, so the
    // box grows by one cell on each side.
    uMin = double(cmin - 1) * d;
    vMin = double(rmin - 1) * d;
    uMax = double(cmax + 1) * d;
    vMax = double(rmax + 1) * d;
    if (!window.empty()) {
        uMin = window.x + window.w * uMin;
        vMin = window.y + window.h * vMin;
        uMax = window.x + window.w * uMax;
        vMax = window.y + window.h * vMax;
    }
    // This further margin does not shrink with the window or the cell size. With n = 100, an empty
    // window and columns 10 to 20, u runs from 9/99 to 21/99 and then from 8/99 to 22/99.
    const double step = 1.0 / 99.0;
    uMin = std::max(0.0, uMin - step);
    vMin = std::max(0.0, vMin - step);
    uMax = std::min(1.0, uMax + step);
    vMax = std::min(1.0, vMax + step);
}

} // namespace renderpieces

using namespace renderpieces;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Truncation toward zero, kept inside int (NaN gives 0).
qint32 toPixel(double v)
{
    if (!(v == v))
        return 0;
    // The clamp must precede the cast, because converting an out-of-range double to an integer is
    // undefined.
    return qint32(std::max(-2147483648.0, std::min(2147483647.0, v)));
}

bool touchesFrame(const RenderPiece& p)
{
    // Exact comparison works for boxes from regionBounds, whose clamping yields exactly 0.0 or 1.0
    // at the frame.
    return p.xnMin == 0.0 || p.ynMin == 0.0 || p.xnMax == 1.0 || p.ynMax == 1.0;
}

bool refinementAllowed(int typeId)
{
    return typeId != ZProjection::MIRRORBALL && typeId != ZProjection::ORTHOGRAPHIC &&
           typeId != ZProjection::STEREOGRAPHIC && typeId != ZProjection::TWIST;
}

// The box of the picture's border (or image circle) projected vertex by vertex, clamped.
RenderPiece refinedPiece(const Camera& camera, int width, int height, const ZProjection& projection)
{
    OutlineGraph outline;
    const double right = double(float(width) - 1.0f);
    const double bottom = double(float(height) - 1.0f);
    if (camera.model == LensModel_fisheye) {
        outline.BuildCircle(100, camera.cx, camera.cy, camera.fisheye_radius);
        // The image circle may reach past the picture, so its vertices are pulled back to the
        // pixel range, 0 to 3999 for a width of 4000.
        outline.ClampVertices(0.0, 0.0, right, bottom);
    } else {
        outline.BuildRectangle(10, 0.0, 0.0, right, bottom);
    }
    const double inf = std::numeric_limits<double>::infinity();
    // The box starts inverted, so the first vertex that extends it replaces the infinities.
    Camera::OutlineBox box{inf, -inf, inf, -inf, inf, -inf, inf, -inf};
    for (int i = 0; i < outline.VertexCount(); ++i) {
        double px, py;
        outline.GetVertex(i, px, py);
        camera.extendOutlineBox(projection, px, py, box);
    }
    RenderPiece p;
    p.xnMin = std::max(0.0, box.xnMin);
    p.ynMin = std::max(0.0, box.ynMin);
    p.xnMax = std::min(1.0, box.xnMax);
    p.ynMax = std::min(1.0, box.ynMax);
    projection.clampBounds(box.lonMin, box.lonMax, box.latMin, box.latMax);
    p.thetaMin = box.lonMin;
    p.thetaMax = box.lonMax;
    p.phiMin = box.latMin;
    p.phiMax = box.latMax;
    return p;
}

} // namespace

void RenderPieceList::Init(const Camera& camera, const ZIImageDef& picture, const PanoDef& pano)
{
    Build(camera, picture, pano, 100);
    ComputePixelRects(pano);
}

// Replaces the list with the pieces for one picture. Without a projection object the list stays
// empty, except for an equirectangular picture, which gets one full piece before that check.
void RenderPieceList::Build(const Camera& camera, const ZIImageDef& picture, const PanoDef& pano,
                            int n, double x, double y, double w, double h)
{
    pieces.clear();
    if (camera.model == LensModel_equirectangular) {
        RenderPiece p;
        p.thetaMin = -kPi;
        p.thetaMax = kPi;
        p.phiMin = -kPi / 2;
        p.phiMax = kPi / 2;
        p.xnMin = p.ynMin = 0.0;
        p.xnMax = p.ynMax = 1.0;
        pieces.append(p);
        return;
    }
    if (!pano.projectionObject)
        return;
    const ZProjection& projection = *pano.projectionObject;
    const int width = picture.Width();
    const int height = picture.Height();
    // Two samples per axis are the minimum, as the spacing divides by n - 1.
    n = std::max(n, 2);

    Window window{x, y, w, h};
    Grid grid;
    const bool found = sampleVisibilityGrid(camera, width, height, projection, grid, n, window, true);
    bool touches = false;
    if (found) {
        Grid labels;
        const int k = labelVisibleRegions(grid, labels);
        grid = Grid();
        // Three or more regions at the coarse size may be an artefact of sampling, so the window
        // is sampled again with 1000 points per axis. The test on n stops a further repeat, also
        // when the fallback has already raised 100 to 1000.
        if (k >= 3 && n == 100) {
            labels = Grid();
            Build(camera, picture, pano, 1000, window.x, window.y, window.w, window.h);
            return;
        }
        // One or two regions each give a piece; if three or more remain, label 0 yields a single
        // box around them all.
        const int first = k >= 3 ? 0 : 1;
        const int last = k >= 3 ? 0 : k;
        for (int label = first; label <= last; ++label) {
            double uMin, vMin, uMax, vMax, la, pa, lb, pb;
            regionBounds(labels, label, window, uMin, vMin, uMax, vMax);
            projection.planeToSphere(la, pa, uMin, vMin);
            projection.planeToSphere(lb, pb, uMax, vMax);
            RenderPiece p;
            p.thetaMin = la;
            p.thetaMax = lb;
            // Latitude is taken to fall as v grows, so phiMin comes from the corner at vMax and
            // phiMax from the one at vMin.
            p.phiMin = pb;
            p.phiMax = pa;
            p.xnMin = uMin;
            p.xnMax = uMax;
            p.ynMin = vMin;
            p.ynMax = vMax;
            touches = touches || touchesFrame(p);
            pieces.append(p);
        }
    } else {
        grid = Grid();
        RenderPiece p;
        camera.outlineBounds(projection, n, p.xnMin, p.ynMin, p.xnMax, p.ynMax, p.thetaMin, p.thetaMax,
                             p.phiMin, p.phiMax);
        projection.clampBounds(p.thetaMin, p.thetaMax, p.phiMin, p.phiMax);
        touches = touchesFrame(p);
        pieces.append(p);
    }

    // A single box clear of the frame can be replaced by the box of the projected outline, which
    // carries no sampling margin.
    if (pieces.size() != 1 || touches || !refinementAllowed(projection.typeId()))
        return;
    bool north = false, south = false;
    camera.polesVisible(&north, &south, width, height);
    // With a pole inside the picture, the extreme latitude lies in the interior, and a box built
    // from the border alone would miss it.
    if (north || south)
        return;
    pieces.clear();
    pieces.append(refinedPiece(camera, width, height, projection));
}

void RenderPieceList::ComputePixelRects(const PanoDef& pano)
{
    for (RenderPiece& p : pieces) {
        double X, Y;
        pano.XYnToPanoXY(p.xnMin, p.ynMin, X, Y);
        p.x0 = toPixel(X);
        p.y0 = toPixel(Y);
        pano.XYnToPanoXY(p.xnMax, p.ynMax, X, Y);
        p.x1 = toPixel(X);
        p.y1 = toPixel(Y);
    }
}

// Intersects each rectangle with the given area and shifts it to that area's origin. Pixels 100 to
// 500 clipped to 300 to 600 become 0 to 200. Clipping the same list again therefore works in the
// shifted coordinates.
void RenderPieceList::Clip(const RenderPieceList& source, int cx0, int cx1, int cy0, int cy1)
{
    if (&source != this)
        *this = source;
    if (!active) {
        hasPieces = false;
        return;
    }
    hasPieces = false;
    for (RenderPiece& p : pieces) {
        const int a = std::max(p.x0, cx0), b = std::min(p.x1, cx1);
        const int c = std::max(p.y0, cy0), e = std::min(p.y1, cy1);
        // Rectangles that merely share an edge do not count as overlapping. A rejected piece stays
        // in the list with its old coordinates, so valid must be checked before they are used.
        if (a < b && c < e) {
            p.valid = true;
            p.x0 = a - cx0;
            p.x1 = b - cx0;
            p.y0 = c - cy0;
            p.y1 = e - cy0;
            hasPieces = true;
        } else {
            p.valid = false;
        }
    }
}
