#pragma once
// The final-render warper of one picture into one render piece: the pixel pipeline of
// WarperPipeline with the panorama's geometry (output pixel -> sphere -> camera) and the
// picture's colour gain.
//
// WarpPicture picks the instance by the source's bits per channel (8; 9 to 16 in 16-bit
// samples; 17 to 32 in floats) and the panorama's output depth "pano/render_fileDepth" (8, 16,
// 32), runs it over the piece and returns whether any pixel was written; when none was, the
// piece's valid flag is cleared. Without an instance it returns false and touches nothing.

#include "render/MapGrid.h"
#include "render/RenderBuffers.h"
#include "render/RenderPiece.h"
#include "render/WarperPipeline.h"

#include <cstdint>
#include <vector>

class Camera;
class ColorTrf;
class PanoDef;

// What a warp reads of the render besides the picture, the piece and the buffers.
struct WarpOptions
{
    // Source positions may come from a coarse grid (MapGrid: within 1/64 pixel of the exact
    // ones) where the map is smooth; video frames take it, a still render never does. Only an
    // equirectangular output of a fisheye picture without rolling-shutter correction uses it.
    bool interpolatedMap = false;
    int interpolation = 2;          // "pano/render_interpolation"
    bool ordinaryPicture = true;    // false for a patch
    bool colourEqualisation = false;
    bool alphaDiamond = false;
    bool exposureWeights = false;
    int bracketPosition = 0;        // -1, 0, +1
    bool tabulatedColour = false;   // video frames: see WarperSettings
    bool fixedPointSampling = false;   // video frames: see WarperSettings
};

template <class S, class T>
class FinalWarper : public WarperPipeline<S, T>
{
public:
    // The camera, colour model and mask points are those of the piece's picture (id_image);
    // the levels table and the exposure curve are copied from the panorama, which the warp
    // never changes. A picture index without a camera: "Invalid Parameter".
    FinalWarper(const PanoDef& pano, const ZImage& source, RenderPiece& piece,
                const RenderBuffers& buffers, int offsetX, int offsetY, float sampleScale,
                float outputMax, ZImageCached* warpMap, bool warpMapValid, const WarpOptions& options);

    // Warps the piece; true when a pixel was written, else the piece's valid flag is cleared.
    bool Do();

    bool mapToSource(double X, double Y, float& sx, float& sy) const override;
    // With the interpolated map: its cells a row at a time, the cells outside the view left out.
    bool mapRow(int y, float* sx, float* sy, std::vector<int>& runs) const override;
    // The exact map, whatever the options.
    bool mapExact(double X, double Y, float& sx, float& sy) const;
    // The grid of an interpolated map (empty without one).
    const MapGrid& mapGrid() const { return m_grid; }
    void pixelGain(float* gain, float nx, float ny, float r2) const override;

private:
    const PanoDef& m_pano;
    const Camera& m_camera;
    const ColorTrf* m_colour;
    RenderPiece& m_piece;
    WarperTarget m_target;
    // On an equirectangular output the longitude follows the column and the latitude the row:
    // their sines and cosines are worked out once per column and row of the piece (empty on
    // other projections). The map gives the same positions as through the angles.
    int m_column0 = 0, m_row0 = 0;
    std::vector<double> m_sinLon, m_cosLon, m_sinLat, m_cosLat;
    std::vector<uint8_t> m_columnInside;
    // A fisheye without rolling-shutter correction is mapped here rather than through the
    // camera's lens dispatch (the same operations in the same order).
    bool m_plainFisheye = false;
    double m_distortionNorm = 1.0;   // 1 + k1 + k2 + k3

    MapGrid m_grid;

    void fisheyeToLevel(double d0, double d1, double d2, double& x, double& y) const;
    // fisheyeToLevel without the view test.
    void fisheyeFormula(double d0, double d1, double d2, double& x, double& y) const;
    // The exact map of piece pixel (x, y) for the grid, with how close to the view's rim it is.
    MapGrid::PointStatus gridPoint(int x, int y, double rimMargin, float& sx, float& sy) const;
};

bool WarpPicture(const PanoDef& pano, const ZImage& source, RenderPiece& piece,
                 const RenderBuffers& buffers, int offsetX, int offsetY, ZImageCached* warpMap,
                 bool warpMapValid, const WarpOptions& options);

#define Z_EXTERN_FINAL_WARPER(S, T) extern template class FinalWarper<S, T>;
Z_FOR_EACH_WARPER_INSTANCE(Z_EXTERN_FINAL_WARPER)
#undef Z_EXTERN_FINAL_WARPER
