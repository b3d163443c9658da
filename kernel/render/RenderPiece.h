#pragma once
// Render pieces: the boxes of the output panorama to which one source picture contributes.
//
// A picture's footprint on the output plane is found by sampling a grid of plane points and
// asking the camera whether it sees each one. The visible cells are closed (3 x 3) and split
// into 8-connected regions: one or two regions give one piece each (a picture across the
// left and right edges of a wrapping projection gives two), three or more are resampled once
// at 1000 samples per side and otherwise bounded together. A picture that no sample sees is
// resampled inside its outline box, then at ten times the density, and finally bounded by the
// outline box itself. A single piece that stays inside the frame is then replaced by the exact
// box of the picture's projected border, unless a pole is in view or the projection folds.
//
// Each piece carries its box as longitude and latitude ranges, as a box of the normalised
// plane (x to the right, y downwards, in [0, 1]) and as an inclusive rectangle of output pixels.

#include "ZImage.h"

#include <QVector>

#include <cstdint>
#include <vector>

class Camera;
class PanoDef;
class ZIImageDef;
class ZProjection;

struct RenderPiece
{
    // Pixel rectangle, inclusive bounds (the piece covers x0 to x1 and y0 to y1): output pixels
    // after ComputePixelRects, relative to the clip region's corner after Clip.
    qint32 x0 = 0;
    qint32 x1 = 0;
    qint32 y0 = 0;
    qint32 y1 = 0;
    // The preview's colour-corrected float RGBA tile of the piece, (x1 - x0 + 1) x
    // (y1 - y0 + 1) pixels; empty until rendered.
    ZImage image2;

    // Non-empty flag: false when built; Clip sets it when the clipped rectangle spans at least
    // two columns and two rows; the warper clears it when it writes no pixel.
    bool valid = false;
    // Longitude and latitude ranges (radians, latitude positive upward).
    double thetaMin = 0.0, thetaMax = 0.0;
    double phiMin = 0.0, phiMax = 0.0;
    // Box in the normalised plane of the output projection.
    double xnMin = 0.0, xnMax = 0.0, ynMin = 0.0, ynMax = 0.0;
    // Index of the piece's picture in the panorama definition; -1 until the render driver sets it.
    qint32 id_image = -1;
    // Running number the preview gives the pieces it keeps.
    qint32 pieceNumber = 0;
    // The preview's own float RGBA rendering of the piece; empty when built.
    ZImage image;
};

using RenderPieceTiles = QVector<RenderPiece*>;

class RenderPieceList
{
public:
    QVector<RenderPiece> pieces;   // in the order they were built
    bool hasPieces = false;        // set by Clip: at least one piece is valid after clipping
    bool active = true;            // a clipped copy of an inactive list has no piece
    qint32 spare0 = 0, spare1 = 0; // carried along by Clip

    // Build with 100 samples per side over the whole plane, then ComputePixelRects.
    void Init(const Camera& camera, const ZIImageDef& picture, const PanoDef& pano);
    // Replaces the pieces by those of the picture, sampling n x n points of the window
    // (x, y, w, h) of the normalised plane (w = h = 0: the whole plane). Pixel rectangles are
    // left at 0. Throws ZException "Not enough memory" when the grid cannot be allocated.
    void Build(const Camera& camera, const ZIImageDef& picture, const PanoDef& pano, int n,
               double x = 0.0, double y = 0.0, double w = 0.0, double h = 0.0);
    // Output pixel rectangles of the plane boxes, truncated toward zero.
    void ComputePixelRects(const PanoDef& pano);
    // This list := a copy of source clipped to columns cx0..cx1 and rows cy0..cy1.
    void Clip(const RenderPieceList& source, int cx0, int cx1, int cy0, int cy1);
};

// The steps of RenderPieceList::Build, open for the tests.
namespace renderpieces {

// A square grid of bytes, cell (row j, column i) at j * n + i.
struct Grid
{
    int n = 0;
    std::vector<uint8_t> cells;
    uint8_t at(int row, int column) const { return cells[std::size_t(row) * std::size_t(n) + std::size_t(column)]; }
};

struct Window
{
    double x = 0.0, y = 0.0, w = 0.0, h = 0.0;
    bool empty() const { return w == 0.0 && h == 0.0; }
};

// Marks the grid cells whose plane point the camera sees (columns outer, steps accumulated).
// With the fallback, a grid without a visible cell is resampled inside the outline box (n is
// kept), then at 10 n; n and the window then hold what the last run used (n when the first
// retry found a sample, 10 n otherwise). True when a cell was marked.
bool sampleVisibilityGrid(const Camera& camera, int width, int height, const ZProjection& projection,
                          Grid& grid, int& n, Window& window, bool fallbackAllowed);
// Closes the grid with a 3 x 3 square (borders replicated) and labels its 8-connected regions
// 1, 2, ... in raster order (labels above 255 stay 255); returns the number of regions.
int labelVisibleRegions(const Grid& grid, Grid& labels);
// Box of the cells of one label (0: every labelled cell) in the plane: one grid step of margin,
// through the window, a further 1/99 on every side, clamped to [0, 1].
void regionBounds(const Grid& labels, int label, const Window& window, double& uMin, double& vMin,
                  double& uMax, double& vMax);

} // namespace renderpieces
