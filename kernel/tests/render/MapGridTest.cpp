// MapGrid: which cells of a piece are interpolated between their corners, and how.

#include "render/MapGrid.h"

#include "KernelContext.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct Case
{
    const char* name;
    int width, height;
    MapGrid::ExactMap map;
    // Cells expected to be left to the exact map (of cellsX x cellsY), and to be outside.
    int exactCells;
    int invisibleCells = 0;
    // Cells interpolated whose pixels the caller tests against the view.
    int testedCells = 0;
};

} // namespace

// Each map over its piece: the cells the grid refuses, and for the others positions within
// 1/64 pixel (grid points exactly).
TEST(MapGridTest, InterpolatesOnlySmoothMappedCells)
{
    parallelThreads = 3;
    const auto plane = [](int x, int y, float& sx, float& sy) {
        sx = 0.5f * float(x) + 0.25f * float(y) + 3.0f;
        sy = -0.125f * float(x) + float(y);
        return MapGrid::Mapped;
    };
    // 81 x 65 pixels: 5 x 4 whole cells of 16; pixels of column 80 and row 64 lie on their last
    // grid points.
    constexpr int W = 5 * MapGrid::kStep + 1, H = 4 * MapGrid::kStep + 1;
    const auto cubic = [](float k) {
        return [k](int x, int y, float& sx, float& sy) {
            const float u = float(x - 40);
            sx = float(x) + k * u * u * u;
            sy = float(y);
            return MapGrid::Mapped;
        };
    };
    const Case cases[] = {
        {"a plane", W, H, plane, 0},
        // Column 84 is past the last whole cell: left to the exact map, not extrapolated.
        {"a plane with a short last column", W + 4, H, plane, 0},
        // Every term up to x^2 y^2 is reproduced, however strongly the map bends.
        {"a biquadratic", W, H,
         [](int x, int y, float& sx, float& sy) {
             sx = 0.01f * float(x * x) - 0.02f * float(y * y) + 1e-5f * float(x * x) * float(y * y);
             sy = 0.03f * float(x * y) + 0.01f * float(y * y);
             return MapGrid::Mapped;
         },
         0},
        // A third-order term: about 0.002 px off at most, taken; ten times that, refused.
        {"a gentle cubic", W, H, cubic(1e-5f), 0},
        {"a strong cubic", W, H, cubic(1e-4f), 20},
        // The centre of cell (1, 1) unmapped.
        {"one unmapped centre", W, H,
         [plane](int x, int y, float& sx, float& sy) {
             plane(x, y, sx, sy);
             return x == 24 && y == 24 ? MapGrid::Unmapped : MapGrid::Mapped;
         },
         1},
        // A corner unmapped: the four cells that share it.
        {"one unmapped corner", W, H,
         [plane](int x, int y, float& sx, float& sy) {
             plane(x, y, sx, sy);
             return x == 32 && y == 16 ? MapGrid::Unmapped : MapGrid::Mapped;
         },
         4},
        // A check point of cell (1, 0) unmapped.
        {"one unmapped check point", W, H,
         [plane](int x, int y, float& sx, float& sy) {
             plane(x, y, sx, sy);
             return x == 20 && y == 4 ? MapGrid::Unmapped : MapGrid::Mapped;
         },
         1},
        // A step of one pixel between columns 37 and 38, inside the cells of column 2.
        {"a step", W, H,
         [](int x, int y, float& sx, float& sy) {
             sx = float(x) + (x >= 38 ? 1.0f : 0.0f);
             sy = float(y);
             return MapGrid::Mapped;
         },
         4},
        // A grid point near the view's rim: the four cells around it are interpolated with the
        // view test.
        {"a point near the rim", W, H,
         [plane](int x, int y, float& sx, float& sy) {
             plane(x, y, sx, sy);
             return x == 32 && y == 32 ? MapGrid::NearRim : MapGrid::Mapped;
         },
         0, 0, 4},
        // Left of column 40 outside the view: the cells whose grid points all lie there are
        // outside, the column of cells across x = 40 is exact.
        {"outside on the left", W, H,
         [plane](int x, int y, float& sx, float& sy) {
             plane(x, y, sx, sy);
             return x < 40 ? MapGrid::Outside : MapGrid::Mapped;
         },
         4, 8},
        // NaN at a check point of the last cell.
        {"NaN", W, H,
         [plane](int x, int y, float& sx, float& sy) {
             plane(x, y, sx, sy);
             if (x == 76 && y == 60)
                 sy = std::nanf("");
             return MapGrid::Mapped;
         },
         1},
    };
    // One cache for all the grids, as a thread keeps it from warp to warp.
    MapGrid::RowCache cache;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MapGrid grid(c.width, c.height, c.map);
        ASSERT_FALSE(grid.isEmpty());
        EXPECT_EQ(grid.cellsX(), (c.width - 1) / MapGrid::kStep);
        EXPECT_EQ(grid.cellsY(), (c.height - 1) / MapGrid::kStep);
        EXPECT_EQ(grid.invisibleCells(), c.invisibleCells);
        EXPECT_EQ(grid.testedCells(), c.testedCells);
        EXPECT_EQ(int64_t(grid.cellsX()) * grid.cellsY() - grid.interpolatedCells() - grid.invisibleCells(),
                  c.exactCells);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                float sx = 0, sy = 0, ex = 0, ey = 0;
                c.map(x, y, ex, ey);
                const MapGrid::Lookup found = grid.lookup(x, y, sx, sy, cache);
                if (found == MapGrid::Exact)
                    continue;
                if (found == MapGrid::Invisible) {
                    EXPECT_LT(x, 32);
                    EXPECT_EQ(sx, -1.0f);
                    EXPECT_EQ(sy, -1.0f);
                    continue;
                }
                const bool aroundTheRimPoint = c.testedCells > 0 && x >= 16 && x < 48 && y >= 16 && y < 48;
                EXPECT_EQ(found, aroundTheRimPoint ? MapGrid::TestView : MapGrid::Interpolated);
                EXPECT_LT(x, MapGrid::kStep * grid.cellsX()) << x << ", " << y;
                EXPECT_LT(y, MapGrid::kStep * grid.cellsY()) << x << ", " << y;
                EXPECT_NEAR(sx, ex, 1.0 / 64) << x << ", " << y;
                EXPECT_NEAR(sy, ey, 1.0 / 64) << x << ", " << y;
                if (x % (MapGrid::kStep / 2) == 0 && y % (MapGrid::kStep / 2) == 0) {
                    EXPECT_EQ(sx, ex);
                    EXPECT_EQ(sy, ey);
                }
            }
    }
    // Outside the piece and on pieces of a cell or less: nothing is interpolated.
    float sx, sy;
    const MapGrid grid(W, H, plane);
    EXPECT_FALSE(grid.lookup(-1, 0, sx, sy, cache));
    EXPECT_FALSE(grid.lookup(0, H, sx, sy, cache));
    EXPECT_TRUE(MapGrid(MapGrid::kStep, 100, plane).isEmpty());
    // A row's sums kept from another grid are not used for this one.
    const MapGrid shifted(W, H, [plane](int x, int y, float& sx, float& sy) {
        plane(x, y, sx, sy);
        sx += 10.0f;
        return MapGrid::Mapped;
    });
    float ex, ey;
    ASSERT_EQ(grid.lookup(5, 5, sx, sy, cache), MapGrid::Interpolated);
    ASSERT_EQ(shifted.lookup(6, 5, sx, sy, cache), MapGrid::Interpolated);
    plane(6, 5, ex, ey);
    EXPECT_NEAR(sx, ex + 10.0f, 1e-4);
}
