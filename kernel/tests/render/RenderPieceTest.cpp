// Render pieces of pictures on a 2000 x 1000 equirectangular panorama: the grid footprint, the
// regions, the fallbacks for pictures no grid point sees, the refinement and clipping.

#include "render/RenderPiece.h"

#include "camera/Camera.h"
#include "records/ImageDef.h"
#include "document/PanoDef.h"
#include "kernel/tests/PanoDefFixture.h"
#include "camera/ZProjection.h"
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace renderpieces;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A rectilinear camera of a w x h picture with focal length f (pixels), turned by yaw and pitch.
Camera rectilinear(int w, int h, double f, double yaw, double pitch)
{
    Camera c;
    c.model = LensModel_standard;
    c.f = f;
    c.cx = w / 2.0;
    c.cy = h / 2.0;
    c.radius = std::sqrt(c.cx * c.cx + c.cy * c.cy);
    c.rotation = rotationFromYawPitchRoll(yaw, pitch, 0.0);
    c.updateGeometry(0);
    return c;
}

class RenderPieceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pano.panoWidth = 2000;
        pano.panoHeight = 1000;
        setProjection(ZProjection::EQUIRECT);
        picture = makePicture("p.jpg", 400, 300);
    }

    void setProjection(int type)
    {
        delete pano.projectionObject;
        pano.projectionObject = ZProjection::make(type).release();
    }

    // Box of the picture's border projected onto the plane: the corners and 9 points inside
    // each side.
    void borderBox(const Camera& c, double& x0, double& y0, double& x1, double& y1) const
    {
        x0 = y0 = std::numeric_limits<double>::infinity();
        x1 = y1 = -x0;
        const double w = 399.0, h = 299.0;
        for (int k = 0; k < 10; ++k) {
            const double t = k / 10.0;
            const double pts[4][2] = {{t * w, 0}, {w, t * h}, {(1 - t) * w, h}, {0, (1 - t) * h}};
            for (const auto& p : pts) {
                double lon, lat, xn, yn;
                c.imageToSphere(p[0], p[1], lon, lat);
                pano.projectionObject->sphereToPlane(xn, yn, lon, lat);
                x0 = std::min(x0, xn);
                x1 = std::max(x1, xn);
                y0 = std::min(y0, yn);
                y1 = std::max(y1, yn);
            }
        }
    }

    PanoDef pano{0};
    std::unique_ptr<ImageDef> picture;
};

TEST_F(RenderPieceTest, EquirectangularPictureCoversTheWholePlane)
{
    Camera c;
    c.model = LensModel_equirectangular;
    c.cx = 200;
    c.cy = 150;
    c.updateGeometry(0);
    for (int type : {int(ZProjection::EQUIRECT), int(ZProjection::PLANAR), int(ZProjection::MIRRORBALL)}) {
        setProjection(type);
        RenderPieceList list;
        list.Init(c, *picture, pano);
        ASSERT_EQ(list.pieces.size(), 1) << type;
        const RenderPiece& p = list.pieces[0];
        EXPECT_EQ(p.thetaMin, -kPi);
        EXPECT_EQ(p.thetaMax, kPi);
        EXPECT_EQ(p.phiMin, -kPi / 2);
        EXPECT_EQ(p.phiMax, kPi / 2);
        EXPECT_EQ(p.xnMin, 0.0);
        EXPECT_EQ(p.ynMin, 0.0);
        EXPECT_EQ(p.xnMax, 1.0);
        EXPECT_EQ(p.ynMax, 1.0);
        EXPECT_FALSE(p.valid);
        EXPECT_EQ(p.id_image, -1);
        EXPECT_EQ(p.x0, 0);
        EXPECT_EQ(p.x1, 1999);
        EXPECT_EQ(p.y1, 999);
    }
}

TEST_F(RenderPieceTest, CentredPictureIsRefinedToItsProjectedBorder)
{
    const Camera c = rectilinear(400, 300, 400.0, 0.0, 0.0);
    RenderPieceList list;
    list.Init(c, *picture, pano);
    ASSERT_EQ(list.pieces.size(), 1);
    const RenderPiece& p = list.pieces[0];
    double x0, y0, x1, y1;
    borderBox(c, x0, y0, x1, y1);
    EXPECT_DOUBLE_EQ(p.xnMin, x0);
    EXPECT_DOUBLE_EQ(p.xnMax, x1);
    EXPECT_DOUBLE_EQ(p.ynMin, y0);
    EXPECT_DOUBLE_EQ(p.ynMax, y1);
    // The border columns 0 and 399 lie 200 and 199 pixels from the centre column 200.
    EXPECT_NEAR(p.thetaMin, -std::atan(200.0 / 400), 1e-9);
    EXPECT_NEAR(p.thetaMax, std::atan(199.0 / 400), 1e-9);
    EXPECT_GT(p.phiMax, 0.3);
    EXPECT_LT(p.phiMax, std::atan(150.0 / 400.0) + 1e-9);
    // Pixel rectangle by truncation through the crop window.
    EXPECT_EQ(p.x0, int(p.xnMin * 1999));
    EXPECT_EQ(p.x1, int(p.xnMax * 1999));
    EXPECT_EQ(p.y0, int(p.ynMin * 999));
    EXPECT_EQ(p.y1, int(p.ynMax * 999));

    // The grid box it replaced carries a margin of a grid step and 1/99 on every side.
    Grid grid, labels;
    int n = 100;
    Window window;
    ASSERT_TRUE(sampleVisibilityGrid(c, 400, 300, *pano.projectionObject, grid, n, window, true));
    ASSERT_EQ(labelVisibleRegions(grid, labels), 1);
    double u0, v0, u1, v1;
    regionBounds(labels, 1, window, u0, v0, u1, v1);
    EXPECT_LT(u0, x0 - 1.0 / 99);
    EXPECT_GT(u1, x1 + 1.0 / 99);

    // Planar output folds nothing and is refined too; a stereographic one keeps the grid box.
    setProjection(ZProjection::STEREOGRAPHIC);
    RenderPieceList kept;
    kept.Build(c, *picture, pano, 100);
    ASSERT_EQ(kept.pieces.size(), 1);
    ASSERT_TRUE(sampleVisibilityGrid(c, 400, 300, *pano.projectionObject, grid, n = 100, window = Window(), true));
    ASSERT_EQ(labelVisibleRegions(grid, labels), 1);
    regionBounds(labels, 1, window, u0, v0, u1, v1);
    EXPECT_EQ(kept.pieces[0].xnMin, u0);
    EXPECT_EQ(kept.pieces[0].ynMax, v1);
}

TEST_F(RenderPieceTest, PictureAcrossTheSeamGivesTwoUnrefinedPieces)
{
    const Camera c = rectilinear(400, 300, 400.0, kPi, 0.0);
    RenderPieceList list;
    list.Init(c, *picture, pano);
    ASSERT_EQ(list.pieces.size(), 2);
    // Raster order of the labels: the region at the left edge comes first.
    const RenderPiece& left = list.pieces[0];
    const RenderPiece& right = list.pieces[1];
    EXPECT_EQ(left.xnMin, 0.0);
    EXPECT_LT(left.xnMax, 0.2);
    EXPECT_EQ(right.xnMax, 1.0);
    EXPECT_GT(right.xnMin, 0.8);
    // Grid boxes: whole grid steps plus 1/99 of margin, not the projected border.
    const double d = 1.0 / 99;
    const double steps = (left.xnMax - d) / d;
    EXPECT_NEAR(steps, std::round(steps), 1e-9);
    EXPECT_EQ(left.x0, 0);
    EXPECT_EQ(right.x1, 1999);
}

TEST_F(RenderPieceTest, PictureSeeingAPoleKeepsItsGridPiece)
{
    const Camera c = rectilinear(400, 300, 200.0, 0.3, kPi / 2);
    bool north = false, south = false;
    c.polesVisible(&north, &south, 400, 300);
    ASSERT_TRUE(north || south);
    RenderPieceList list;
    list.Build(c, *picture, pano, 100);
    ASSERT_EQ(list.pieces.size(), 1);
    const RenderPiece& p = list.pieces[0];
    // Every longitude near the pole: the grid piece spans the width and touches a pole's edge.
    EXPECT_EQ(p.xnMin, 0.0);
    EXPECT_EQ(p.xnMax, 1.0);
    EXPECT_TRUE(p.ynMin == 0.0 || p.ynMax == 1.0);
}

TEST_F(RenderPieceTest, TinyPictureFallsBackToItsOutlineBox)
{
    // 2 x 2 pixels at a focal length of a million: about 0.0001 degree, between any samples.
    const Camera c = rectilinear(2, 2, 1.0e6, 0.123, 0.0456);
    const std::unique_ptr<ImageDef> tiny = makePicture("t.jpg", 2, 2);

    Grid grid;
    int n = 100;
    Window window;
    EXPECT_FALSE(sampleVisibilityGrid(c, 2, 2, *pano.projectionObject, grid, n, window, true));
    EXPECT_EQ(n, 1000);
    double x0, y0, x1, y1, t0, t1, p0, p1;
    c.outlineBounds(*pano.projectionObject, 100, x0, y0, x1, y1, t0, t1, p0, p1);
    EXPECT_EQ(window.x, x0);
    EXPECT_EQ(window.w, x1 - x0);
    EXPECT_EQ(grid.n, 1000);

    // Without the refinement (stereographic output) the piece is the outline box snapped to
    // the 1/999 grid; with it (equirectangular) the exact box of the projected border.
    setProjection(ZProjection::STEREOGRAPHIC);
    RenderPieceList box;
    box.Build(c, *tiny, pano, 100);
    ASSERT_EQ(box.pieces.size(), 1);
    c.outlineBounds(*pano.projectionObject, 1000, x0, y0, x1, y1, t0, t1, p0, p1);
    const RenderPiece& b = box.pieces[0];
    EXPECT_EQ(b.xnMin, x0);
    EXPECT_EQ(b.xnMax, x1);
    EXPECT_EQ(b.ynMin, y0);
    EXPECT_EQ(b.ynMax, y1);
    for (double v : {b.xnMin, b.xnMax, b.ynMin, b.ynMax})
        EXPECT_NEAR(v * 999, std::round(v * 999), 1e-6);
    EXPECT_LT(b.xnMax - b.xnMin, 2.5 / 999);

    setProjection(ZProjection::EQUIRECT);
    RenderPieceList refined;
    refined.Build(c, *tiny, pano, 100);
    ASSERT_EQ(refined.pieces.size(), 1);
    EXPECT_LT(refined.pieces[0].xnMax - refined.pieces[0].xnMin, 1e-6);
    EXPECT_NEAR(refined.pieces[0].thetaMin, 0.123, 1e-5);
}

TEST_F(RenderPieceTest, ThreeRegionsAreResampledAtAThousandThenBoundedTogether)
{
    // A window twice the plane's width shows the picture behind the viewer three times: at
    // both edges and in the middle.
    const Camera c = rectilinear(400, 300, 400.0, kPi, 0.0);
    const Window wide{0.0, 0.0, 2.0, 1.0};
    RenderPieceList list;
    list.Build(c, *picture, pano, 100, wide.x, wide.y, wide.w, wide.h);
    ASSERT_EQ(list.pieces.size(), 1);

    const auto unionBox = [&](int n, double& v0, double& v1) {
        Grid grid, labels;
        Window window = wide;
        EXPECT_TRUE(sampleVisibilityGrid(c, 400, 300, *pano.projectionObject, grid, n, window, true));
        EXPECT_EQ(labelVisibleRegions(grid, labels), 3) << n;
        double u0, u1;
        regionBounds(labels, 0, window, u0, v0, u1, v1);
    };
    double v0, v1, coarse0, coarse1;
    unionBox(1000, v0, v1);
    unionBox(100, coarse0, coarse1);
    const RenderPiece& p = list.pieces[0];
    EXPECT_EQ(p.xnMin, 0.0);
    EXPECT_EQ(p.xnMax, 1.0);
    EXPECT_EQ(p.ynMin, v0);
    EXPECT_EQ(p.ynMax, v1);
    EXPECT_GT(p.ynMin, coarse0);   // the finer grid bounds it tighter
}

TEST(RenderPieceRegions, ClosingAndEightConnectedLabels)
{
    struct Case {
        const char* name;
        std::vector<const char*> rows;
        int regions;
    };
    const Case cases[] = {
        {"empty", {"........", "........", "........", "........", "........", "........", "........", "........"}, 0},
        {"one-cell gap closes", {"........", ".#.#....", ".#.#....", "........", "........", "........", "........", "........"}, 1},
        {"two-cell gap closes", {"#..#....", "#..#....", "........", "........", "........", "........", "........", "........"}, 1},
        {"diagonal neighbours", {"#.......", ".#......", "..#.....", "........", "........", "........", "........", "........"}, 1},
        {"three-cell gap stays", {"#...#...", "#...#...", "........", "........", "........", "........", "........", "........"}, 2},
        {"four apart", {"#...#...", "........", "........", "........", "#...#...", "........", "........", "........"}, 4},
        {"corners", {"#.......", "........", "........", "........", "........", "........", "........", ".......#"}, 2},
    };
    for (const Case& k : cases) {
        Grid grid, labels;
        grid.n = 8;
        grid.cells.assign(64, 0);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c)
                grid.cells[r * 8 + c] = k.rows[r][c] == '#';
        EXPECT_EQ(labelVisibleRegions(grid, labels), k.regions) << k.name;
    }

    // Labels in raster order; bounds with one step of margin, through the window, plus 1/99.
    Grid grid, labels;
    grid.n = 11;
    grid.cells.assign(121, 0);
    grid.cells[5 * 11 + 8] = 1;   // first in raster order: row 5
    grid.cells[7 * 11 + 2] = 1;
    ASSERT_EQ(labelVisibleRegions(grid, labels), 2);
    EXPECT_EQ(labels.at(5, 8), 1);
    EXPECT_EQ(labels.at(7, 2), 2);
    double u0, v0, u1, v1;
    regionBounds(labels, 2, Window{0.2, 0.4, 0.5, 0.5}, u0, v0, u1, v1);
    EXPECT_NEAR(u0, 0.2 + 0.5 * 0.1 - 1.0 / 99, 1e-15);
    EXPECT_NEAR(u1, 0.2 + 0.5 * 0.3 + 1.0 / 99, 1e-15);
    EXPECT_NEAR(v0, 0.4 + 0.5 * 0.6 - 1.0 / 99, 1e-15);
    EXPECT_NEAR(v1, 0.4 + 0.5 * 0.8 + 1.0 / 99, 1e-15);
    // Label 0: every region together, clamped to the plane.
    regionBounds(labels, 0, Window{0, 0, 1, 1}, u0, v0, u1, v1);
    EXPECT_NEAR(u0, 0.1 - 1.0 / 99, 1e-15);
    EXPECT_NEAR(u1, 0.9 + 1.0 / 99, 1e-15);
    EXPECT_NEAR(v0, 0.4 - 1.0 / 99, 1e-15);
    EXPECT_EQ(v1, 0.8 + 1.0 / 99);
    grid.cells[10 * 11 + 10] = 1;
    ASSERT_EQ(labelVisibleRegions(grid, labels), 3);
    regionBounds(labels, 0, Window{0, 0, 1, 1}, u0, v0, u1, v1);
    EXPECT_EQ(u1, 1.0);
    EXPECT_EQ(v1, 1.0);
}

TEST(RenderPieceClip, RectanglesInsideTheRegionOfTwoColumnsAndRowsAtLeast)
{
    RenderPieceList source;
    const int rects[][4] = {
        {-50, 100, 10, 40},    // clipped on the left
        {90, 300, 0, 0},       // a single row
        {120, 120, 5, 60},     // a single column
        {400, 500, 0, 10},     // outside
        {10, 20, 30, 40},      // inside
    };
    for (const auto& r : rects) {
        RenderPiece p;
        p.x0 = r[0];
        p.x1 = r[1];
        p.y0 = r[2];
        p.y1 = r[3];
        p.image.allocate(2, 2, ZImage::RGBA, 32, true);
        source.pieces.append(p);
    }
    RenderPieceList clipped;
    clipped.Clip(source, 5, 204, 2, 101);
    ASSERT_TRUE(clipped.hasPieces);
    ASSERT_EQ(clipped.pieces.size(), 5);
    const bool valid[] = {true, false, false, false, true};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(clipped.pieces[i].valid, valid[i]) << i;
    EXPECT_EQ(clipped.pieces[0].x0, 0);
    EXPECT_EQ(clipped.pieces[0].x1, 95);
    EXPECT_EQ(clipped.pieces[0].y0, 8);
    EXPECT_EQ(clipped.pieces[0].y1, 38);
    EXPECT_EQ(clipped.pieces[1].x0, 90);   // invalid pieces keep their rectangle
    EXPECT_EQ(clipped.pieces[4].x0, 5);
    EXPECT_EQ(clipped.pieces[4].y1, 38);
    // A deep copy: the source's pieces and images are its own.
    EXPECT_EQ(source.pieces[0].x0, -50);
    EXPECT_FALSE(source.pieces[0].valid);
    EXPECT_NE(clipped.pieces[0].image.data(), source.pieces[0].image.data());

    source.active = false;
    clipped.Clip(source, 5, 204, 2, 101);
    EXPECT_FALSE(clipped.hasPieces);
    RenderPieceList empty, none;
    none.Clip(empty, 0, 10, 0, 10);
    EXPECT_FALSE(none.hasPieces);
}

} // namespace
