#pragma once
// Source positions of a piece's pixels interpolated from a coarse grid, for warps that may trade
// a small, bounded position error for speed (video frames).
//
// The exact map is evaluated on a grid of half the cell size (every cell's corners, the
// midpoints of its edges and its centre) and, to check each cell, at the four points a quarter
// of the cell in from its corners. Within a cell the position is the biquadratic through its
// nine grid points. A cell is interpolated only when all thirteen points are mapped and the
// interpolation misses none of the four check points by more than
// kTolerance. The biquadratic reproduces every term of the map up to x^2 y^2; what it misses, to
// third order a x (x - 1/2)(x - 1) + b y (y - 1/2)(y - 1) over the cell, is within 1.03 x the
// largest miss at the check points (|a| + |b| is the larger of |a + b| and |a - b|, which the
// check points measure), so every pixel of an interpolated cell lies within about 1/64 pixel of
// its exact position. A cell that reaches the rim of the picture's view is interpolated from the
// lens formula beyond the rim too, and its caller tests each pixel's direction against the view.
// Every other cell (where a point is not mapped or the map bends or steps, and the cells the
// piece cuts short on its right and bottom) is left to the exact map, pixel by pixel. Grid points
// receive their exact position. A cell whose nine grid points are all outside the view by a cell
// or more is outside it: its pixels are (-1, -1), as the exact map gives them.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class MapGrid
{
public:
    static constexpr int kStep = 16;                   // cell size in pixels
    static constexpr float kTolerance = 1.0f / 128.0f; // source pixels, at the check points

    // How the exact map sees one pixel.
    enum PointStatus : uint8_t {
        Unmapped = 0,   // not mapped, or too far outside the view
        Mapped = 1,     // mapped, and every pixel within a cell of it inside the view
        NearRim = 2,    // mapped by the lens formula, but a pixel within a cell of it may be outside the view
        Outside = 3,    // outside the view, and every pixel within a cell of it too
    };
    // What lookup found for a pixel.
    enum Lookup : uint8_t {
        Exact = 0,        // the cell is left to the exact map
        Interpolated = 1,
        TestView = 2,     // interpolated; whether the picture sees the pixel is the caller's to test
        Invisible = 3,    // outside the view: (-1, -1)
    };
    // The exact map at piece pixel (x, y): its source position and status. Called from several
    // threads at once.
    using ExactMap = std::function<PointStatus(int x, int y, float& sx, float& sy)>;

    MapGrid() = default;
    // Evaluates the grid over a piece of width x height pixels (rows in parallel, with the
    // kernel thread count) and decides which cells are interpolated.
    MapGrid(int width, int height, const ExactMap& exact);

    // The column sums of one row of one cell, kept by each thread between its lookups (a row
    // loop asks for the pixels of a row in turn).
    struct RowCache
    {
        uint64_t grid = 0;   // the grid's serial; 0 for none
        int y = -1;
        unsigned cell = 0;
        float sums[6] = {};  // x and y of the three columns
    };

    // The interpolated position of piece pixel (x, y); Exact when the pixel's cell (or the
    // pixel, outside the piece) is left to the exact map.
    Lookup lookup(int x, int y, float& sx, float& sy, RowCache& cache) const
    {
        const unsigned cx = unsigned(x) / kStep, cy = unsigned(y) / kStep;
        if (cx >= unsigned(m_cellsX) || cy >= unsigned(m_cellsY))
            return Exact;
        const Lookup cell = Lookup(m_interpolated[std::size_t(cy) * std::size_t(m_cellsX) + cx]);
        if (cell == Exact)
            return Exact;
        if (cell == Invisible) {
            sx = sy = -1.0f;
            return Invisible;
        }
        if (cache.grid != m_serial || cache.y != y || cache.cell != cx)
            fillCache(cx, unsigned(y), cache);
        rowSum(cache.sums, m_weights.data() + 3 * (unsigned(x) % kStep), sx, sy);
        return cell;
    }

    // What lookup finds in cell (cx, cy) (Exact beyond the grid's cells).
    Lookup cell(int cx, int cy) const
    {
        if (unsigned(cx) >= unsigned(m_cellsX) || unsigned(cy) >= unsigned(m_cellsY))
            return Exact;
        return Lookup(m_interpolated[std::size_t(cy) * std::size_t(m_cellsX) + std::size_t(cx)]);
    }
    // The kStep interpolated positions of piece row y in the row of cell column cx (a cell
    // lookup interpolates): what lookup gives for each of them, bit for bit.
    void cellRow(int cx, int y, float* sx, float* sy) const
    {
        float sums[6];
        const std::size_t stride = 2 * std::size_t(m_fineX);
        columnSums(&m_fine[std::size_t(2 * (unsigned(y) / kStep)) * stride + 4 * std::size_t(cx)], stride,
                   m_weights.data() + 3 * (unsigned(y) % kStep), sums);
        for (int i = 0; i < kStep; ++i)
            rowSum(sums, m_weights.data() + 3 * i, sx[i], sy[i]);
    }

    bool isEmpty() const { return m_cellsX == 0 || m_cellsY == 0; }
    int cellsX() const { return m_cellsX; }
    int cellsY() const { return m_cellsY; }
    // How many cells are interpolated (with or without the view test), with it, and outside.
    int64_t interpolatedCells() const;
    int64_t testedCells() const;
    int64_t invisibleCells() const;

    // The quadratic Lagrange weights of the nodes 0, 1/2 and 1 at pixel i / kStep of a cell,
    // three per pixel: exactly (1, 0, 0) at 0 and (0, 1, 0) at the middle.
    static const std::array<float, 3 * kStep>& weights();
    // The biquadratic at the weights wx (along the row) and wy from the 3 x 3 positions at p
    // (x, y pairs; `stride` floats from one row of them to the next): the columns summed with
    // wy, then the sums with wx.
    static void columnSums(const float* p, std::size_t stride, const float* wy, float* sums)
    {
        for (int k = 0; k < 6; ++k)
            sums[k] = wy[0] * p[k] + wy[1] * p[stride + std::size_t(k)] + wy[2] * p[2 * stride + std::size_t(k)];
    }
    static void rowSum(const float* sums, const float* wx, float& sx, float& sy)
    {
        sx = wx[0] * sums[0] + wx[1] * sums[2] + wx[2] * sums[4];
        sy = wx[0] * sums[1] + wx[1] * sums[3] + wx[2] * sums[5];
    }
    static void interpolate(const float* p, std::size_t stride, const float* wx, const float* wy, float& sx,
                            float& sy)
    {
        float sums[6];
        columnSums(p, stride, wy, sums);
        rowSum(sums, wx, sx, sy);
    }

private:
    int m_cellsX = 0, m_cellsY = 0;
    uint64_t m_serial = 0;                // distinct for every grid built (RowCache)
    int m_fineX = 0;                      // grid points per row: 2 cellsX + 1
    std::vector<float> m_fine;            // positions at half-cell steps, row by row
    std::vector<uint8_t> m_interpolated;  // per cell, a Lookup
    std::array<float, 3 * kStep> m_weights{};  // weights(), at hand for lookup

    // The column sums of row y in cell column cx.
    void fillCache(unsigned cx, unsigned y, RowCache& cache) const;
};
