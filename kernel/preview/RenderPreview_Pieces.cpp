// The pieces stage of the preview: every picture that needs it is cut into render pieces on the
// preview panorama, read at a reduced power-of-two size and warped, nearest neighbour, into
// float RGBA cells whose fourth channel is the blending weight. Cells of pictures that did not
// change are kept from the previous run.

#include "preview/RenderPreview.h"

#include "KernelContext.h"
#include "document/PanoDef.h"
#include "StitchingKernel.h"
#include "ZChronometer.h"
#include "ZException.h"
#include "ZOmp.h"
#include "camera/CameraRows.h"
#include "camera/ZProjection.h"
#include "render/ZRemaper.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Gives a picture lock back when the scope ends, also through an exception.
class PictureLock
{
public:
    PictureLock(ZIImageDef& picture, int width, int height)
        : m_picture(picture), m_width(width), m_height(height)
    {
        m_image = m_picture.Lock(m_width, m_height, true);
    }
    ~PictureLock() { release(); }
    PictureLock(const PictureLock&) = delete;
    PictureLock& operator=(const PictureLock&) = delete;

    ZImage* image() const { return m_image; }
    void release()
    {
        if (m_image) {
            const ZImage* image = m_image;
            m_image = nullptr;
            m_picture.Unlock(image);
        }
    }

private:
    ZIImageDef& m_picture;
    int m_width, m_height;
    ZImage* m_image = nullptr;
};

// Checks that the source is a layout the warp reads: 1, 3 or 4 components of 8 bits, 9 to 16
// bits (in 16-bit words) or 32-bit floats, with lines long enough for its pixels.
void checkSource(const ZImage& source, int& sampleBytes)
{
    const int c = source.componentsPerPixel();
    const int bits = source.bitsPerComponent();
    if (c != 1 && c != 3 && c != 4)
        throw ZException(QStringLiteral("Invalid Bitmap"), Z_LOCATION);
    if (bits == 8)
        sampleBytes = 1;
    else if (bits >= 9 && bits <= 16)
        sampleBytes = 2;
    else if (bits == 32)
        sampleBytes = 4;
    else
        throw ZException(QStringLiteral("Invalid Bitmap"), Z_LOCATION);
    if (source.bytesPerPixel() < c * sampleBytes
        || source.bytesPerLine() < uint32_t(source.width()) * uint32_t(source.bytesPerPixel()))
        throw ZException(QStringLiteral("Invalid Bitmap"), Z_LOCATION);
}

// Colours below 0 (and not-a-number) become 0.
inline float clampColour(float v) { return v > 0.0f ? v : 0.0f; }

// Projections whose longitude depends on the plane's x alone and latitude on its y alone:
// the warp evaluates their directions from per-column and per-row angles.
bool separableProjection(const PanoDef& pano)
{
    if (!pano.projectionObject)
        return false;
    const int type = pano.projectionObject->typeId();
    return type == ZProjection::EQUIRECT || type == ZProjection::CYLINDRICAL || type == ZProjection::MERCATOR;
}

// The longitudes of a piece's columns for a separable projection, as the camera's direction
// takes them (its sine and cosine), computed once per warp; a column whose point shows no
// direction is marked. The grid holds the columns of every half step of the row map.
struct ColumnAngles
{
    static constexpr int kGridStep = ZRemaper::rowMapStep / 2;
    std::vector<double> sinLon, cosLon;
    std::vector<uint8_t> visible;
    std::vector<double> gridSinLon, gridCosLon;

    void compute(const PanoDef& pano, int x0, int x1, int y)
    {
        const std::size_t n = std::size_t(x1 - x0 + 1);
        sinLon.resize(n);
        cosLon.resize(n);
        visible.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            double theta, phi;
            pano.PanoXYtoThetaPhi(double(x0 + int(k)), double(y), theta, phi);
            visible[k] = theta > 10.0 ? 0 : 1;
            sinLon[k] = std::sin(theta);
            cosLon[k] = std::cos(theta);
        }
        gridSinLon.clear();
        gridCosLon.clear();
        for (std::size_t k = 0; k < n; k += kGridStep) {
            gridSinLon.push_back(sinLon[k]);
            gridCosLon.push_back(cosLon[k]);
        }
    }
};

// The warp's map, preview pixel to level pixel of the source, as a remapper so that rows are
// mapped with ZRemaper::mapRow: destination points are preview pixels themselves (dxNorm and
// dyNorm of 1), source points are level pixels divided by the source's width and height, so
// that [0, 1] spans the pixels [0, width) and [0, height) the warp reads, and a source of
// width + 1 by height + 1 points makes the row map's bound 1/32 level pixel.
// Each thread has its own: the points that the row map evaluates exactly are also kept, in level
// pixels, with a mark, so the warp uses them as they are.
//
// With column angles (a separable projection) the exact points take the row's latitude and the
// column's longitude as they are, with the same arithmetic as the projection and
// Camera::sphereToLevel: the same results without the per-point sines and cosines. The row is
// then cut into blocks of the row map's step, and the ends and middles of the blocks are
// evaluated first: a block that the row map would refine (its middle off the line through its
// ends, or its points near the source's edges: near the picture's edges the map curves too
// much for the intervals) has every point evaluated exactly, a whole run of them at once
// (sphereRowToLevel); the other blocks go through mapRow. Each row's points depend on the row
// alone.
class PreviewRowMap final : public ZRemaper
{
public:
    PreviewRowMap(const PanoDef& pano, const Camera& camera, int width, int height, const ColumnAngles* columns)
        : m_pano(pano), m_camera(camera), m_width(width), m_height(height), m_columns(columns)
    {
    }

    // Sizes the buffers for rows of pieceWidth pixels.
    void resize(int pieceWidth)
    {
        const std::size_t n = std::size_t(pieceWidth);
        exactX.resize(n);
        exactY.resize(n);
        isExact.resize(n);
        mapX.resize(n);
        mapY.resize(n);
        const std::size_t blocks = std::size_t((pieceWidth + rowMapStep - 1) / rowMapStep);
        m_dense.assign(blocks, 0);
        const std::size_t grid = std::size_t(pieceWidth / ColumnAngles::kGridStep + 1);
        m_gridX.resize(grid);
        m_gridY.resize(grid);
    }

    // The level point of preview pixel (x, y); false where the projection gives no direction.
    bool exact(double x, double y, double& sx, double& sy) const
    {
        double theta, phi;
        m_pano.PanoXYtoThetaPhi(x, y, theta, phi);
        if (theta > 10.0)
            return false;
        // A camera without a mapping leaves the point alone: nothing is visible.
        sx = sy = -1.0;
        m_camera.sphereToLevel(theta, phi, sx, sy);
        return true;
    }

    // exact() of column k of the current row.
    bool exactAt(std::size_t k, double& sx, double& sy) const
    {
        if (!m_columns)
            return exact(double(m_x0 + int(k)), double(m_y), sx, sy);
        if (!m_columns->visible[k] || !m_rowVisible)
            return false;
        m_camera.directionToLevel(m_d0, m_columns->sinLon[k] * m_cosLat, m_columns->cosLon[k] * m_cosLat, sx, sy);
        return true;
    }

    // Pixels without a direction map to not-a-number: the row map evaluates them and their
    // neighbours exactly.
    void map(double& x, double& y) const override
    {
        const std::size_t k = std::size_t(int(x) - m_x0);
        double sx, sy;
        if (!exactAt(k, sx, sy))
            sx = sy = std::numeric_limits<double>::quiet_NaN();
        exactX[k] = sx;
        exactY[k] = sy;
        isExact[k] = 1;
        x = sx / double(m_width);
        y = sy / double(m_height);
    }

    // Maps preview pixels x0 .. x1 (inclusive, the piece's whole row) of row y into mapX, mapY
    // (normalised) and the exact points.
    void row(int y, int x0, int x1)
    {
        m_x0 = x0;
        m_y = y;
        const int n = x1 - x0 + 1;
        std::fill(isExact.begin(), isExact.begin() + n, uint8_t(0));
        if (!m_columns) {
            mapRow(y, x0, x1 + 1, 1.0, 1.0, m_width + 1, m_height + 1, mapX.data(), mapY.data());
            return;
        }
        double theta, phi;
        m_pano.PanoXYtoThetaPhi(double(x0), double(y), theta, phi);
        m_rowVisible = !(theta > 10.0);
        const double sinLat = std::sin(phi);
        m_d0 = -sinLat;
        m_cosLat = std::cos(phi);
        if (!m_rowVisible) {
            // No point of the row shows a direction.
            std::fill(exactX.begin(), exactX.begin() + n, std::numeric_limits<double>::quiet_NaN());
            std::fill(isExact.begin(), isExact.begin() + n, uint8_t(1));
            return;
        }
        const int blocks = int(m_dense.size());
        const int grid = int(m_columns->gridSinLon.size());
        sphereRowToLevel(m_camera, sinLat, m_cosLat, m_columns->gridSinLon.data(), m_columns->gridCosLon.data(), grid,
                         m_gridX.data(), m_gridY.data());
        for (int j = 0; j < blocks; ++j)
            m_dense[std::size_t(j)] = refined(j, n) ? 1 : 0;
        for (int j = 0; j < blocks;) {
            int e = j + 1;
            while (e < blocks && m_dense[std::size_t(e)] == m_dense[std::size_t(j)])
                ++e;
            // Blocks j .. e - 1, columns a .. b (b the first column of block e or the row's end).
            const int a = j * rowMapStep;
            const int b = std::min(e * rowMapStep, n - 1);
            if (m_dense[std::size_t(j)])
                exactRun(a, b);
            else
                mapRow(y, x0 + a, x0 + b + 1, 1.0, 1.0, m_width + 1, m_height + 1, mapX.data() + a, mapY.data() + a);
            j = e;
        }
    }

private:
    // Columns a .. b (inclusive) evaluated exactly.
    void exactRun(int a, int b)
    {
        const std::size_t n = std::size_t(b - a + 1);
        sphereRowToLevel(m_camera, -m_d0, m_cosLat, m_columns->sinLon.data() + a, m_columns->cosLon.data() + a,
                         int(n), exactX.data() + a, exactY.data() + a);
        for (std::size_t k = std::size_t(a); k < std::size_t(a) + n; ++k) {
            if (!m_columns->visible[k])
                exactX[k] = exactY[k] = std::numeric_limits<double>::quiet_NaN();
            isExact[k] = 1;
        }
    }

    // Whether the row map would refine block i, from the grid's points: its middle off the line
    // through its ends by more than the row map's bound, or its three points not all inside
    // the source or all beyond one of its edges (or not a number). The last block, shorter
    // than the others, is evaluated exactly.
    bool refined(int i, int n) const
    {
        if ((i + 1) * rowMapStep > n - 1)
            return true;
        const std::size_t a = std::size_t(2 * i), m = a + 1, b = a + 2;
        const std::size_t p[3] = {a, m, b};
        int all = 15, any = 0;
        for (std::size_t k : p) {
            if (!m_columns->visible[k * ColumnAngles::kGridStep])
                return true;
            const int place = placeOf(m_gridX[k], m_gridY[k]);
            if (place == 16)
                return true;
            all &= place;
            any |= place;
        }
        if (any != 0 && all == 0)
            return true;
        const double ex = (m_gridX[a] + m_gridX[b]) * 0.5;
        const double ey = (m_gridY[a] + m_gridY[b]) * 0.5;
        return !(std::abs(ex - m_gridX[m]) <= rowMapTolerance && std::abs(ey - m_gridY[m]) <= rowMapTolerance);
    }

    // 0 well inside the source, else the edges the level point lies beyond (1 left, 2 right,
    // 4 top, 8 bottom), or 16 near an edge or not a number.
    int placeOf(double sx, double sy) const
    {
        const double w = double(m_width), h = double(m_height);
        if (sx >= rowMapMargin && sx <= w - rowMapMargin && sy >= rowMapMargin && sy <= h - rowMapMargin)
            return 0;
        const int side = (sx < -rowMapMargin ? 1 : 0) | (sx > w + rowMapMargin ? 2 : 0)
                         | (sy < -rowMapMargin ? 4 : 0) | (sy > h + rowMapMargin ? 8 : 0);
        return side != 0 ? side : 16;
    }

    const PanoDef& m_pano;
    const Camera& m_camera;
    int m_width, m_height;
    const ColumnAngles* m_columns;
    int m_x0 = 0, m_y = 0;
    // The current row's direction parts (column angles only).
    bool m_rowVisible = true;
    double m_d0 = 0.0, m_cosLat = 1.0;
    // Per block of the row: evaluated exactly; the level points of the grid's columns.
    std::vector<uint8_t> m_dense;
    std::vector<double> m_gridX, m_gridY;

public:
    // One entry per pixel of the piece's row.
    mutable std::vector<double> exactX, exactY;
    mutable std::vector<uint8_t> isExact;
    std::vector<double> mapX, mapY;
};

// A row-mapped point this close to a pixel boundary (the row map's bound of 1/32 level pixel
// and a little for the scaling) is evaluated exactly, so that the nearest sample is the one the
// exact map picks.
constexpr double kBoundaryMargin = 1.0 / 32.0 + 1.0 / 1024.0;

// What one row of the warp reads and writes.
struct RowContext
{
    const ZImage* source;
    int width, height, bytesPerPixel;
    float cx, cy, weightNorm;
    bool flatWeight;
    const float* byteScale; // 256 entries: v / 255 (8-bit sources)
    float wordScale;        // 1 / (2^b - 1) (9 to 16-bit sources)
};

// Whether u lies within the boundary margin of a whole number (or is not a number).
inline bool nearBoundary(double u, double fu)
{
    const double f = u - fu;
    return !(f >= kBoundaryMargin && f <= 1.0 - kBoundaryMargin);
}

template <typename S>
inline float sampleValue(const S* p, int k, const RowContext& r);
template <>
inline float sampleValue<uint8_t>(const uint8_t* p, int k, const RowContext& r)
{
    return r.byteScale[p[k]];
}
template <>
inline float sampleValue<uint16_t>(const uint16_t* p, int k, const RowContext& r)
{
    return float(p[k]) * r.wordScale;
}
template <>
inline float sampleValue<float>(const float* p, int k, const RowContext&)
{
    return p[k];
}

// The row kernel is built for three processor levels and chosen at load time; with
// -ffp-contract=off every level computes the same values. Sanitizer builds keep the generic one.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__) \
    && !defined(__SANITIZE_ADDRESS__)
#define PREVIEW_WARP_CLONES __attribute__((target_clones("arch=x86-64-v3", "arch=x86-64-v2", "default")))
#else
#define PREVIEW_WARP_CLONES
#endif

// A pixel that shows nothing of the source.
inline void empty(float* out) { out[0] = out[1] = out[2] = out[3] = 0.0f; }

// Warps preview row y, columns x0..x1, into out (float RGBA from column x0), reading the
// row's points from map (mapped by map.row); pixels that show nothing of the source are zero.
// S is the sample type and C the component count of the source. Returns whether a pixel of the
// source was written.
template <typename S, int C>
PREVIEW_WARP_CLONES bool warpRow(const RowContext& r, const PreviewRowMap& map, int y, int x0, int x1, float* out)
{
    bool written = false;
    const double w = double(r.width), h = double(r.height);
    for (int x = x0; x <= x1; ++x, out += 4) {
        const std::size_t k = std::size_t(x - x0);
        double sx, sy, fi, fj;
        if (map.isExact[k]) {
            sx = map.exactX[k];
            sy = map.exactY[k];
            if (sx != sx) { // no direction
                empty(out);
                continue;
            }
            fi = std::floor(sx);
            fj = std::floor(sy);
        } else {
            sx = map.mapX[k] * w;
            sy = map.mapY[k] * h;
            fi = std::floor(sx);
            fj = std::floor(sy);
            if (nearBoundary(sx, fi) || nearBoundary(sy, fj)) {
                if (!map.exactAt(k, sx, sy)) {
                    empty(out);
                    continue;
                }
                fi = std::floor(sx);
                fj = std::floor(sy);
            }
        }
        if (!(fi >= 0.0 && fi < w && fj >= 0.0 && fj < h)) {
            empty(out);
            continue;
        }
    const int i = int(fi), j = int(fj);
        const S* p = reinterpret_cast<const S*>(r.source->line(j) + std::size_t(i) * std::size_t(r.bytesPerPixel));
        if (C == 1) {
            out[0] = out[1] = out[2] = clampColour(sampleValue<S>(p, 0, r));
        } else {
            out[0] = clampColour(sampleValue<S>(p, 0, r));
            out[1] = clampColour(sampleValue<S>(p, 1, r));
            out[2] = clampColour(sampleValue<S>(p, 2, r));
        }
        if (C == 4)
            out[3] = sampleValue<S>(p, 3, r) >= 0.9f ? 1.0f : 0.0f;
        else if (r.flatWeight)
            out[3] = 1.0f;
        else
            out[3] = (r.cx - std::fabs(float(i) - r.cx)) * (r.cy - std::fabs(float(j) - r.cy)) * r.weightNorm;
        written = true;
    }
    return written;
}

using RowFunction = bool (*)(const RowContext&, const PreviewRowMap&, int, int, int, float*);

template <typename S>
RowFunction rowFunctionFor(int components)
{
    return components == 1 ? &warpRow<S, 1> : components == 3 ? &warpRow<S, 3> : &warpRow<S, 4>;
}

const float* byteScaleTable()
{
    static const std::vector<float> table = [] {
        std::vector<float> t(256);
        for (int v = 0; v < 256; ++v)
            t[std::size_t(v)] = float(v) / 255.0f;
        return t;
    }();
    return table.data();
}

} // namespace

int previewLockLevel(double o, double s)
{
    const double u = std::min(1.0, o * s);
    const double v = 2.0 * std::max(o, u);
    if (v >= 1.0)
        return 0;
    int level = 1;
    // A level past 30 would reduce any picture to nothing; it also ends the search for a
    // density that is not a number.
    while (level < 30 && std::ldexp(1.0, -level) > v)
        ++level;
    return level;
}

bool warpNearestForPreview(const PanoDef& pano, const ZImage& source, RenderPiece& piece)
{
    const int pw = piece.x1 - piece.x0 + 1;
    const int ph = piece.y1 - piece.y0 + 1;
    piece.image.release();
    if (pw < 1 || ph < 1)
        throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
    const bool usable = !source.isEmpty() && piece.id_image >= 0 && piece.id_image < pano.cameras.size();
    int sampleBytes = 0;
    if (usable) {
        try {
            checkSource(source, sampleBytes);
        } catch (...) {
            piece.image.allocate(pw, ph, ZImage::RGBA, 32, true);
            throw;
        }
    }
    // The rows write every pixel, those showing nothing as zeros (in parallel, and only once).
    piece.image.allocate(pw, ph, ZImage::RGBA, 32, !usable);
    if (!usable)
        return false;
    const int components = source.componentsPerPixel();
    const Camera& camera = pano.cameras[piece.id_image];
    RowContext r;
    r.source = &source;
    r.width = source.width();
    r.height = source.height();
    r.bytesPerPixel = source.bytesPerPixel();
    r.cx = float(r.width - 1) * 0.5f;
    r.cy = float(r.height - 1) * 0.5f;
    // A source one pixel wide or high has no border to fade towards: its weight is 1.
    r.flatWeight = r.width <= 1 || r.height <= 1;
    r.weightNorm = r.flatWeight ? 1.0f : 1.0f / (r.cx * r.cy);
    r.byteScale = byteScaleTable();
    r.wordScale = sampleBytes == 2 ? 1.0f / float((1 << source.bitsPerComponent()) - 1) : 1.0f;
    const RowFunction row = sampleBytes == 1   ? rowFunctionFor<uint8_t>(components)
                            : sampleBytes == 2 ? rowFunctionFor<uint16_t>(components)
                                               : rowFunctionFor<float>(components);

    const int x0 = piece.x0, x1 = piece.x1, y0 = piece.y0, y1 = piece.y1;
    ZImage& target = piece.image;
    ColumnAngles columnAngles;
    const bool useColumns = separableProjection(pano)
                            && (camera.model == LensModel_standard || camera.model == LensModel_fisheye
                                || camera.model == LensModel_equirectangular);
    if (useColumns)
        columnAngles.compute(pano, x0, x1, y0);
    int written = 0;
    ZOmpErrorCapture errors("RenderBloc");
#pragma omp parallel num_threads(parallelThreads) reduction(| : written)
    {
        // The row map and its buffers, one per thread.
        std::unique_ptr<PreviewRowMap> map;
        errors.run([&] {
            map = std::make_unique<PreviewRowMap>(pano, camera, r.width, r.height,
                                                  useColumns ? &columnAngles : nullptr);
            map->resize(pw);
        });
        // Rows near a picture's edges cost more exact points than the others: the rows are
        // handed out in small runs as threads come free (each row's result is its own).
#pragma omp for schedule(dynamic, 4)
        for (int y = y0; y <= y1; ++y) {
            errors.run([&] {
                if (!map)
                    return; // this thread could not allocate: its error is kept
                map->row(y, x0, x1);
                if (row(r, *map, y, x0, x1, reinterpret_cast<float*>(target.line(y - y0))))
                    written = 1;
            });
        }
    }
    if (errors.failed()) {
        // Rows a thread could not do hold no pixels.
        piece.image.allocate(pw, ph, ZImage::RGBA, 32, true);
        errors.rethrow();
    }
    return written != 0;
}

void CRenderPreview::dumpPieces(const RenderPiece& piece)
{
    ZMessageConnector* log = messageConnector();
    log->log(QString("     id_image %1 - valid %2\n").arg(piece.id_image).arg(piece.valid ? 1 : 0), QVariant());
    log->log(QString("     XY (%1,%2)-(%3,%4)\n")
                 .arg(piece.x0, 2)
                 .arg(piece.x1, 2)
                 .arg(piece.y0, 2)
                 .arg(piece.y1, 2),
             QVariant());
}

void CRenderPreview::RenderPieces()
{
    if (!steps.RenderPieces) {
        emit ProgressNextStage(0, 1, QString());
        return;
    }
    ZMessageConnector* log = messageConnector();
    PanoDef& d = *panoDef;
    const int n = d.pictures.size();

    colorConstraints.clear();
    log->log(QStringLiteral("PIECES RENDERING\n"), QVariant());

    int width = 0, height = 0;
    d.GetPreviewSize(defaultPanoDatas().previewPanoSize, width, height);
    const bool changed = lastPreviewWidth == 0 || lastPreviewHeight == 0 || lastPreviewWidth != width
                         || lastPreviewHeight != height;
    lastPreviewWidth = width;
    lastPreviewHeight = height;
    log->log(QString("  Output size = %1 x %2, changed %3").arg(width).arg(height).arg(changed ? 1 : 0),
             QVariant());
    if (width < 1 || height < 1)
        throw ZException(QStringLiteral("Bad nCols,nRows"), ZException::sourceLocation("RenderPreview2", 59));
    // The pieces, their pixel rectangles and the warp all work in preview pixels.
    d.panoWidth = width;
    d.panoHeight = height;

    if (int(pictureRanges.size()) != n) {
        pictureRanges.clear();
        pictureRanges.resize(std::size_t(n));
    }

    // The pictures to render: the listed ones (their old cells go), or all of them after a
    // size change or without a list. Indexes that name no picture, and repeats, are dropped.
    if (changed)
        steps.pictures.clear();
    QVector<int> toUpdate;
    if (!steps.pictures.isEmpty()) {
        for (int p : steps.pictures)
            if (p >= 0 && p < n && !toUpdate.contains(p))
                toUpdate.append(p);
        for (int p : toUpdate)
            for (std::size_t k = cells.size(); k-- > 0;)
                if (cells[k].id_image == p)
                    cells.erase(cells.begin() + std::ptrdiff_t(k));
    } else {
        cells.clear();
        for (int p = 0; p < n; ++p)
            toUpdate.append(p);
    }
    QString list;
    for (int p : toUpdate)
        list += QString::number(p) + QLatin1Char(' ');
    log->log(QString("  toUpdate : %1\n").arg(list), QVariant());

    for (int p : toUpdate) {
        RenderPieceList& range = pictureRanges[std::size_t(p)];
        ImageDef* picture = d.pictures[p].data();
        if (picture && p < d.cameras.size())
            range.Init(d.cameras[p], *picture, d);
        else
            range = RenderPieceList();
    }
    log->log(QStringLiteral("    Ranges\n"), QVariant());
    for (int p = 0; p < n; ++p) {
        const RenderPieceList& range = pictureRanges[std::size_t(p)];
        log->log(QString("  image %1 - %2 piece\n").arg(p).arg(range.pieces.size()), QVariant());
        for (const RenderPiece& piece : range.pieces)
            dumpPieces(piece);
    }

    emit ProgressNextStage(0, n, QCoreApplication::translate("CRenderPreview", "Pixel projection"));

    const double o = d.optimalWidth > 0 ? double(width) / double(d.optimalWidth) : 1.0;
    int rendered = 0;
    for (int p : toUpdate) {
        RenderPieceList clipped;
        clipped.Clip(pictureRanges[std::size_t(p)], 0, width - 1, 0, height - 1);
        log->log(QString("  image %1 - %2 piece\n").arg(p).arg(clipped.pieces.size()), QVariant());
        for (const RenderPiece& piece : clipped.pieces)
            dumpPieces(piece);
        ImageDef* picture = d.pictures[p].data();
        if (!clipped.hasPieces || !picture || p >= d.cameras.size()) {
            emit ProgressStep();
            continue;
        }

        Camera& camera = d.cameras[p];
        const int level = previewLockLevel(o, double(camera.workScale));
        // A picture is never locked at less than one pixel a side.
        const int lockWidth = std::max(1, int(std::ldexp(double(picture->Width()), -level)));
        const int lockHeight = std::max(1, int(std::ldexp(double(picture->Height()), -level)));
        log->log(QString("    Image %1 - lock: %4x%5\n").arg(p).arg(lockWidth).arg(lockHeight), QVariant());

        std::unique_ptr<PictureLock> lock;
        {
            ZChronometerScope timer("R2_Lock");
            lock = std::make_unique<PictureLock>(*picture, lockWidth, lockHeight);
        }
        camera.updateGeometry(level);
        const ZImage* source = lock->image();
        if (source && !source->isEmpty()) {
            for (const RenderPiece& piece : clipped.pieces) {
                RenderPiece copy = piece;
                copy.id_image = p;
                if (!copy.valid)
                    continue;
                bool filled;
                {
                    ZChronometerScope timer("R2_RenderBloc");
                    filled = warpNearestForPreview(d, *source, copy);
                }
                if (filled) {
                    copy.pieceNumber = rendered++;
                    cells.push_back(std::move(copy));
                }
                if (aborted)
                    return; // the lock is given back on the way out; appended cells stay
            }
        }
        lock->release();
        emit ProgressStep();
    }
}
