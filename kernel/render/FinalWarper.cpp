/*
 * Maps the pixels of one panorama piece back to positions in a source picture, and hands these
 * positions and the warp settings to the WarperPipeline base, which does the warping. The
 * constructor turns the panorama definition into settings, and for an equirectangular panorama it
 * tabulates the sines and cosines of each column's longitude and each row's latitude. On top of
 * these tables a plain fisheye can get a coarse grid of exact positions to interpolate between.
 * Single points and whole rows use the grid where it applies and fall back to mapExact elsewhere.
 * WarpPicture picks the sample types and runs one warper.
 */
#include "render/FinalWarper.h"

#include "camera/Camera.h"
#include "colour/ColorTrf.h"
#include "document/PanoDef.h"
#include "camera/ZProjectionCylindrical.h"
#include "ZException.h"

#include <cmath>
#include <typeinfo>

namespace {

// Every camera read of the warper goes through this check. The constructor calls it while building
// the arguments of the base class, so a bad image index throws before any pipeline state exists.
const Camera& cameraOf(const PanoDef& pano, const RenderPiece& piece)
{
    if (piece.id_image < 0 || piece.id_image >= pano.cameras.size())
        Z_THROW(QStringLiteral("Invalid Parameter"));
    return pano.cameras[piece.id_image];
}

// A picture without a colour entry is allowed and gives null. Otherwise the pointer goes into the
// definition's own list, so that list must not change while the warper uses it.
const ColorTrf* colourOf(const PanoDef& pano, const RenderPiece& piece)
{
    const int i = piece.id_image;
    return i >= 0 && i < pano.colors.size() ? &pano.colors[i] : nullptr;
}

// ColorTrf::pixelGain gives exactly (1, 1, 1) at every finite position and squared radius:
// no vignetting, no gradient (0 times a finite colour factor).
bool unityGain(const ColorTrf& c)
{
    // The finite checks matter because 0 times an infinite or NaN factor is NaN, not 0. A NaN
    // coefficient also fails its comparison with 0, so such a model keeps its gain stage.
    return c.v2 == 0.0f && c.v4 == 0.0f && c.v6 == 0.0f && c.gradX == 0.0f && c.gradY == 0.0f &&
           std::isfinite(c.redX) && std::isfinite(c.redY) && std::isfinite(c.blueX) && std::isfinite(c.blueY);
}

// The factor by which Camera::sphereToLevel takes full-resolution pixels to working ones.
float workingScale(const Camera& camera)
{
    // Level -1 stands for a free scale held in workScale. Other levels halve the size each time:
    // level 3 gives 1 / 2^3 = 0.125.
    if (camera.workLevel == -1)
        return camera.workScale;
    return float(1.0 / std::ldexp(1.0, camera.workLevel));
}

// Gathers what the pipeline needs from the definition, the camera and the options. The colour
// model, the levels and the exposure curve are passed as pointers into the definition, which
// therefore has to outlive the warper.
WarperSettings settingsFor(const PanoDef& pano, const Camera& camera, const ColorTrf* colour,
                           const RenderPiece& piece, const RenderBuffers& buffers, float sampleScale,
                           float outputMax, ZImageCached* warpMap, bool warpMapValid,
                           const WarpOptions& o)
{
    WarperSettings s;
    s.sampleScale = sampleScale;
    s.outputMax = outputMax;
    s.interpolation = o.interpolation;
    s.ordinaryPicture = o.ordinaryPicture;
    s.colourEqualisation = o.colourEqualisation;
    s.alphaDiamond = o.alphaDiamond;
    s.exposureWeights = o.exposureWeights;
    s.bracketPosition = o.bracketPosition;
    s.tabulatedColour = o.tabulatedColour;
    s.fixedPointSampling = o.fixedPointSampling;
    s.skipCameraBorders = double(pano.skipCameraBorders);

    s.lensType = camera.model;
    s.cx = camera.cx;
    s.cy = camera.cy;
    s.fisheyeRadius = camera.fisheye_radius;
    s.workingScale = workingScale(camera);

    s.colourModel = colour;
    s.colourModelType = colour ? colour->type() : 0;
    s.unityGain = colour && unityGain(*colour);
    s.levels = &pano.colorHistogram;
    s.exposureCurve = &pano.exposureWeightCurve;

    // The keep and remove points are fetched only when there is a mask preference image to receive
    // their effect; otherwise both lists stay empty.
    if (buffers.maskPreferenceImage) {
        QVector<QPointF> keep, remove;
        pano.GetPictureMaskPoints(piece.id_image, keep, remove);
        s.keepPoints.assign(keep.begin(), keep.end());
        s.removePoints.assign(remove.begin(), remove.end());
    }

    s.x0 = piece.x0;
    s.y0 = piece.y0;
    // Both corners of a piece belong to it, hence the + 1: x0 = 10 and x1 = 19 make 10 columns.
    s.width = piece.x1 - piece.x0 + 1;
    s.height = piece.y1 - piece.y0 + 1;
    s.warpMap = warpMap;
    s.warpMapValid = warpMapValid;
    return s;
}

} // namespace

template <class S, class T>
FinalWarper<S, T>::FinalWarper(const PanoDef& pano, const ZImage& source, RenderPiece& piece,
                               const RenderBuffers& buffers, int offsetX, int offsetY, float sampleScale,
                               float outputMax, ZImageCached* warpMap, bool warpMapValid,
                               const WarpOptions& options)
    : WarperPipeline<S, T>(source,
                           settingsFor(pano, cameraOf(pano, piece), colourOf(pano, piece), piece, buffers,
                                       sampleScale, outputMax, warpMap, warpMapValid, options)),
      m_pano(pano), m_camera(cameraOf(pano, piece)), m_colour(colourOf(pano, piece)), m_piece(piece)
{
    m_target.colour = buffers.colourImage;
    m_target.weight = buffers.weightImage;
    m_target.maskPreference = buffers.maskPreferenceImage;
    m_target.offsetX = offsetX;
    m_target.offsetY = offsetY;

    // The shortcut formula uses one fixed rotation for the whole picture, so a camera with rolling
    // shutter correction has to go through Camera::directionToLevel instead.
    m_plainFisheye = m_camera.model == LensModel_fisheye && m_camera.rollingShutterCorrectionLevel == 0;
    // The value of the distortion polynomial at relative radius 1. Dividing by it keeps the rim of
    // the image circle at fisheye_radius whatever the coefficients are.
    m_distortionNorm = 1.0 + m_camera.k1 + m_camera.k2 + m_camera.k3;

    const ZProjection* projection = pano.projectionObject;
    const int width = piece.x1 - piece.x0 + 1, height = piece.y1 - piece.y0 + 1;
    // The tables rest on longitude depending on the column alone and latitude on the row alone.
    // The typeid test accepts exactly Equirect, so a class derived from it gets no tables and
    // takes the general path.
    if (projection && typeid(*projection) == typeid(Equirect) && width > 0 && height > 0) {
        m_column0 = piece.x0;
        m_row0 = piece.y0;
        m_sinLon.resize(std::size_t(width));
        m_cosLon.resize(std::size_t(width));
        m_columnInside.resize(std::size_t(width));
        for (int c = 0; c < width; ++c) {
            double theta, phi;
            pano.PanoXYtoThetaPhi(double(m_column0 + c), double(m_row0), theta, phi);
            // A longitude above 10 marks a column outside the panorama, and a NaN fails the
            // comparison too. The column still gets its table entries, so the indices stay aligned
            // with the piece.
            m_columnInside[std::size_t(c)] = theta <= 10.0 ? 1 : 0;
            m_sinLon[std::size_t(c)] = std::sin(theta);
            m_cosLon[std::size_t(c)] = std::cos(theta);
        }
        m_sinLat.resize(std::size_t(height));
        m_cosLat.resize(std::size_t(height));
        for (int r = 0; r < height; ++r) {
            double theta, phi;
            pano.PanoXYtoThetaPhi(double(m_column0), double(m_row0 + r), theta, phi);
            m_sinLat[std::size_t(r)] = std::sin(phi);
            m_cosLat[std::size_t(r)] = std::cos(phi);
        }
        if (options.interpolatedMap && m_plainFisheye) {
            // A pixel of the cell lies within (rows + columns) x step of a corner's direction.
            double lon0, lat0, lon1, lat1;
            pano.PanoXYtoThetaPhi(double(m_column0), double(m_row0), lon0, lat0);
            pano.PanoXYtoThetaPhi(double(m_column0 + 1), double(m_row0 + 1), lon1, lat1);
            // The margin is an angle, but gridPoint compares it with a difference of cosines. That
            // is sound for a unit view axis, since a cosine never changes by more than its angle
            // does.
            const double margin = MapGrid::kStep * (std::fabs(lon1 - lon0) + std::fabs(lat1 - lat0));
            // With an infinite or NaN margin the grid stays empty and every pixel is mapped
            // exactly. The grid is made last because gridPoint reads the tables filled above.
            if (std::isfinite(margin))
                m_grid = MapGrid(width, height, [this, margin](int x, int y, float& sx, float& sy) {
                    return gridPoint(x, y, margin, sx, sy);
                });
        }
    }
}

// Gives the grid the exact source position at one of its points, with x and y counted from the
// piece's corner, and says how the point lies to the rim of the view. sx and sy are written only
// for Mapped and NearRim.
template <class S, class T>
MapGrid::PointStatus FinalWarper<S, T>::gridPoint(int x, int y, double rimMargin, float& sx, float& sy) const
{
    const std::size_t c = std::size_t(x), r = std::size_t(y);
    if (c >= m_sinLon.size() || r >= m_sinLat.size() || !m_columnInside[c])
        return MapGrid::Unmapped;
    const double cl = m_cosLat[r];
    const double d0 = -m_sinLat[r], d1 = m_sinLon[c] * cl, d2 = m_cosLon[c] * cl;
    const Camera& k = m_camera;
    // Beyond the view the lens formula goes on smoothly up to the back of the sphere; the cells
    // across the rim are interpolated from it and their pixels tested against the view.
    const double inside = k.vx * d0 + k.vy * d1 + k.vz * d2 - k.maxcos;
    // With a margin of 0.01, an inside of -0.02 is Outside, 0.005 is NearRim and 0.02 is Mapped.
    // The negated comparison also catches NaN, which then fails the second test and becomes
    // Unmapped.
    if (!(inside >= -rimMargin))
        return inside < -rimMargin ? MapGrid::Outside : MapGrid::Unmapped;
    double px, py;
    fisheyeFormula(d0, d1, d2, px, py);
    sx = float(px);
    sy = float(py);
    return inside > rimMargin ? MapGrid::Mapped : MapGrid::NearRim;
}

template <class S, class T>
bool FinalWarper<S, T>::Do()
{
    const bool any = this->run(m_target);
    // The flag is only ever cleared here, when the run produced nothing; a successful run leaves
    // it as it was.
    if (!any)
        m_piece.valid = false;
    return any;
}

// False means that the point is outside the panorama. A point of the panorama that the camera does
// not see gives true with the position (-1, -1).
template <class S, class T>
bool FinalWarper<S, T>::mapToSource(double X, double Y, float& sx, float& sy) const
{
    // The grid and the tables know whole pixels only; a fractional point such as X = 12.5 goes
    // straight to mapExact.
    if (!m_grid.isEmpty() && double(int64_t(X)) == X && double(int64_t(Y)) == Y) {
        const int x = int(int64_t(X) - m_column0), y = int(int64_t(Y) - m_row0);
        // One cache per thread, so that threads can call this const method at the same time. It
        // lives on after the call and after the warper itself.
        static thread_local MapGrid::RowCache cache;
        const MapGrid::Lookup found = m_grid.lookup(x, y, sx, sy, cache);
        if (found != MapGrid::Exact) {
            // The grid covers only pixels of the piece: x and y index the tables.
            const std::size_t c = std::size_t(x), r = std::size_t(y);
            if (!m_columnInside[c])
                return false;
            // The interpolated position of a cell across the rim looks valid even beyond the view,
            // so the pixel's own direction decides, with the same test as in fisheyeToLevel.
            if (found == MapGrid::TestView) {
                const double cl = m_cosLat[r];
                const Camera& k = m_camera;
                if (k.maxcos > k.vx * -m_sinLat[r] + k.vy * (m_sinLon[c] * cl) + k.vz * (m_cosLon[c] * cl))
                    sx = sy = -1.0f;
            }
            return true;
        }
    }
    return mapExact(X, Y, sx, sy);
}

// Maps row y of the piece, counted from its top, in one go. The runs come out as pairs of first
// column and column past the end: ten columns of which 3 and 4 are outside give 0, 3, 5, 10.
// Entries of sx and sy beyond the runs carry no meaning. Without a grid, or for a row outside the
// piece, it returns false and leaves the outputs untouched.
template <class S, class T>
bool FinalWarper<S, T>::mapRow(int y, float* sx, float* sy, std::vector<int>& runs) const
{
    if (m_grid.isEmpty() || y < 0 || std::size_t(y) >= m_sinLat.size())
        return false;
    runs.clear();
    const int width = int(m_sinLon.size());
    int start = -1;
    const auto keep = [&start](int x) {
        if (start < 0)
            start = x;
    };
    // Closes the open run before column x. Without an open run it does nothing, so it may be
    // called for several dropped columns in a row.
    const auto drop = [&start, &runs](int x) {
        if (start >= 0) {
            runs.push_back(start);
            runs.push_back(x);
            start = -1;
        }
    };
    // A pixel the grid leaves to the exact map (mapExact gives true for every inside column).
    const double Y = double(m_row0 + y);
    const auto exactPixel = [&](int x) {
        if (!m_columnInside[std::size_t(x)]) {
            drop(x);
            return;
        }
        keep(x);
        mapExact(double(m_column0 + x), Y, sx[x], sy[x]);
    };
    constexpr int step = MapGrid::kStep;
    const int cy = y / step;
    // The columns that whole cells cover. With a step of 8 and 3 cells in a piece 30 wide this is
    // 24, and columns 24 to 29 are mapped exactly. A row below the last cells gives 0, so all of
    // it is exact.
    const int gridEnd = cy < m_grid.cellsY() ? m_grid.cellsX() * step : 0;
    const std::size_t r = std::size_t(y);
    const double cl = m_cosLat[r];
    const Camera& k = m_camera;
    for (int x0 = 0; x0 < gridEnd; x0 += step) {
        const MapGrid::Lookup cell = m_grid.cell(x0 / step, cy);
        if (cell == MapGrid::Invisible) {
            drop(x0);
            continue;
        }
        if (cell == MapGrid::Exact) {
            for (int x = x0; x < x0 + step; ++x)
                exactPixel(x);
            continue;
        }
        // The row of the cell is interpolated in one call, before the columns are tested; values
        // that land in outside columns are simply not covered by a run.
        m_grid.cellRow(x0 / step, y, sx + x0, sy + x0);
        for (int x = x0; x < x0 + step; ++x) {
            const std::size_t c = std::size_t(x);
            if (!m_columnInside[c]) {
                drop(x);
                continue;
            }
            keep(x);
            // A pixel beyond the view stays in its run and is marked by (-1, -1), as in
            // mapToSource.
            if (cell == MapGrid::TestView &&
                k.maxcos > k.vx * -m_sinLat[r] + k.vy * (m_sinLon[c] * cl) + k.vz * (m_cosLon[c] * cl))
                sx[x] = sy[x] = -1.0f;
        }
    }
    for (int x = gridEnd; x < width; ++x)
        exactPixel(x);
    // Closes a run that reaches the right edge, which would otherwise never be stored.
    drop(width);
    return true;
}

// Takes the direction from the tables for whole pixels of the piece, and otherwise asks the
// projection for the angles. Both ways share the meaning of the result with mapToSource.
template <class S, class T>
bool FinalWarper<S, T>::mapExact(double X, double Y, float& sx, float& sy) const
{
    if (!m_sinLon.empty()) {
        // The direction as Camera::sphereToLevel builds it from the angles.
        const std::size_t c = std::size_t(int64_t(X) - m_column0);
        // A pixel left of or above the piece gives a negative difference, which becomes a huge
        // unsigned number. The size tests below therefore cover both ends: X = 9 with first column
        // 10 gives -1 and fails.
        const std::size_t r = std::size_t(int64_t(Y) - m_row0);
        if (c < m_sinLon.size() && r < m_sinLat.size() && double(int64_t(X)) == X && double(int64_t(Y)) == Y) {
            if (!m_columnInside[c])
                return false;
            const double cl = m_cosLat[r];
            double x, y;
            if (m_plainFisheye)
                fisheyeToLevel(-m_sinLat[r], m_sinLon[c] * cl, m_cosLon[c] * cl, x, y);
            else
                m_camera.directionToLevel(-m_sinLat[r], m_sinLon[c] * cl, m_cosLon[c] * cl, x, y);
            sx = float(x);
            sy = float(y);
            return true;
        }
    }
    double theta, phi;
    m_pano.PanoXYtoThetaPhi(X, Y, theta, phi);
    // Written as a negation so that a NaN longitude counts as outside too.
    if (!(theta <= 10.0))
        return false;
    double x, y;
    m_camera.sphereToLevel(theta, phi, x, y);
    sx = float(x);
    sy = float(y);
    return true;
}

template <class S, class T>
void FinalWarper<S, T>::fisheyeToLevel(double d0, double d1, double d2, double& x, double& y) const
{
    // Camera::directionToLevel for an equidistant fisheye: the view cone, the rotation, the
    // angle from the axis to the image circle's radius, then the working scale.
    const Camera& c = m_camera;
    // The dot product is the cosine of the angle to the view axis, so a smaller value lies further
    // out than the view reaches. The mark (-1, -1) is set without going through imageToLevel,
    // which could alter it.
    if (c.maxcos > c.vx * d0 + c.vy * d1 + c.vz * d2) {
        x = -1;
        y = -1;
        return;
    }
    fisheyeFormula(d0, d1, d2, x, y);
}

// The lens formula without the view test. gridPoint needs it this way for points just beyond the
// rim; other callers must test the view themselves.
template <class S, class T>
void FinalWarper<S, T>::fisheyeFormula(double d0, double d1, double d2, double& x, double& y) const
{
    const Camera& c = m_camera;
    const double* M = c.cP.data;
    const double U0 = M[0] * d0 + M[3] * d1 + M[6] * d2;
    const double U1 = M[1] * d0 + M[4] * d1 + M[7] * d2;
    const double U2 = M[2] * d0 + M[5] * d1 + M[8] * d2;
    const double h = std::sqrt(U0 * U0 + U1 * U1);
    // atan2 covers the whole range from 0 to pi, so directions behind the camera work, and it
    // stays accurate close to the axis, where an arc cosine would lose digits.
    const double theta = std::atan2(h, U2);
    // The angle relative to half the field of view f: with f = pi and theta = pi / 4, tf is 0.5
    // and the undistorted radius is half of fisheye_radius.
    const double tf = 2 * theta / c.f;
    double rho = c.fisheye_radius * tf;
    if (c.doKX) {
        const double t2 = tf * tf;
        // With k1 = 0.1 and the others 0, tf = 1 gives 1.1 / 1.1 = 1 times the circle's radius,
        // and tf = 0.5 gives 0.5 x 1.025 / 1.1, about 0.466 times.
        rho = rho * (1.0 + t2 * (c.k1 + t2 * (c.k2 + t2 * c.k3))) / m_distortionNorm;
    }
    double ox = 0, oy = 0;
    // On the axis h is 0 and the division would give NaN; the offset stays 0 and the point falls
    // on the centre.
    if (h > 0) {
        // The axes cross over: the second rotated component moves the point along x and the first
        // along y.
        ox = rho * U1 / h;
        oy = rho * U0 / h;
    }
    x = c.cx + c.offset_x + ox;
    y = c.cy + c.offset_y + oy;
    c.imageToLevel(x, y);
}

template <class S, class T>
void FinalWarper<S, T>::pixelGain(float* gain, float nx, float ny, float r2) const
{
    // Only reached with a colour model (the gain stage needs its option bits).
    if (m_colour) {
        m_colour->pixelGain(gain, nx, ny, r2);
    } else {
        gain[0] = gain[1] = gain[2] = 1.0f;
    }
}

// The source's bit depth and the definition's file depth select the sample types S and T. The
// warper lives for this one call, so its tables and grid are built anew each time. The result is
// that of Do, which may also clear the piece's valid flag.
bool WarpPicture(const PanoDef& pano, const ZImage& source, RenderPiece& piece,
                 const RenderBuffers& buffers, int offsetX, int offsetY, ZImageCached* warpMap,
                 bool warpMapValid, const WarpOptions& options)
{
    return withWarperInstance(source.bitsPerComponent(), pano.fileDepth,
                              [&](auto s, auto t, float sampleScale, float outputMax) -> bool {
                                  using S = typename decltype(s)::type;
                                  using T = typename decltype(t)::type;
                                  FinalWarper<S, T> warper(pano, source, piece, buffers, offsetX, offsetY,
                                                           sampleScale, outputMax, warpMap, warpMapValid,
                                                           options);
                                  return warper.Do();
                              });
}

// The member templates are defined in this source file, so each pair of sample types has to be
// instantiated here; a pair left out of the list would fail to link when used elsewhere.
#define Z_FINAL_WARPER(S, T) template class FinalWarper<S, T>;
Z_FOR_EACH_WARPER_INSTANCE(Z_FINAL_WARPER)
#undef Z_FINAL_WARPER
