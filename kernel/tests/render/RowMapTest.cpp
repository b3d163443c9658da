// The row maps of every remapper stay within 1/32 source pixel of the exact map at every
// pixel: smooth views, the poles and the wrap seam of equirectangular pictures, fisheye edges,
// cylindrical and rotated panoramas, and maps that leave the source.

#include "render/ZRemaper.h"

#include "camera/ZProjection.h"

#include <gtest/gtest.h>

#include <QRectF>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Measure
{
    double worst = 0.0;    // largest deviation in source pixels where the exact point is inside
    int sidesDiffer = 0;   // pixels that the row map and the exact map put on different sides of the edge
    int inside = 0;
};

Measure measure(const ZRemaper& r, int dw, int dh, int sw, int sh)
{
    Measure m;
    const double dxNorm = std::max(dw - 1, 1), dyNorm = std::max(dh - 1, 1);
    std::vector<double> sx(static_cast<std::size_t>(dw)), sy(static_cast<std::size_t>(dw));
    auto in = [](double s, double t) { return s >= 0 && s <= 1 && t >= 0 && t <= 1; };
    for (int y = 0; y < dh; ++y) {
        // Whole rows and a run that starts and ends inside the row.
        for (const auto& range : {std::pair<int, int>{0, dw}, std::pair<int, int>{dw / 3, dw / 3 + 37}}) {
            const int x0 = range.first, x1 = std::min(range.second, dw);
            r.mapRow(y, x0, x1, dxNorm, dyNorm, sw, sh, sx.data(), sy.data());
            for (int x = x0; x < x1; ++x) {
                double s = x / dxNorm, t = y / dyNorm;
                r.map(s, t);
                const double rs = sx[std::size_t(x - x0)], rt = sy[std::size_t(x - x0)];
                if (in(s, t) != in(rs, rt)) {
                    ++m.sidesDiffer;
                    continue;
                }
                if (!in(s, t))
                    continue;
                ++m.inside;
                m.worst = std::max(m.worst, std::abs(rs - s) * (sw - 1));
                m.worst = std::max(m.worst, std::abs(rt - t) * (sh - 1));
            }
        }
    }
    return m;
}

// The same through mapRows over batches of 7 rows (not a multiple of the band height). Each
// batch is also mapped in two pieces as the remap pass cuts rows at its tiles: the first ends
// one past a grid point, the second starts at that point. Each piece goes into a buffer of its
// own width, so that a piece writing past its end spoils its next row; the pieces must give
// exactly the points of the whole row.
Measure measureRows(const ZRemaper& r, int dw, int dh, int sw, int sh, int* piecesDiffer)
{
    Measure m;
    const double dxNorm = std::max(dw - 1, 1), dyNorm = std::max(dh - 1, 1);
    const int batch = 7;
    const int split = std::min(dw - 1, 3 * ZRemaper::rowMapStep);
    const std::size_t stride = std::size_t(dw), left = std::size_t(split + 1), right = std::size_t(dw - split);
    std::vector<double> sx(stride * batch), sy(stride * batch);
    std::vector<double> lx(left * batch), ly(left * batch), rx(right * batch + 1), ry(right * batch + 1);
    auto in = [](double s, double t) { return s >= 0 && s <= 1 && t >= 0 && t <= 1; };
    auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    for (int y0 = 0; y0 < dh; y0 += batch) {
        const int y1 = std::min(dh, y0 + batch);
        r.mapRows(y0, y1, 0, dh, 0, dw, dw, dxNorm, dyNorm, sw, sh, sx.data(), sy.data(), stride);
        r.mapRows(y0, y1, 0, dh, 0, split + 1, dw, dxNorm, dyNorm, sw, sh, lx.data(), ly.data(), left);
        r.mapRows(y0, y1, 0, dh, split, dw, dw, dxNorm, dyNorm, sw, sh, rx.data(), ry.data(), right);
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < dw; ++x) {
                const std::size_t k = std::size_t(y - y0) * stride + std::size_t(x);
                const std::size_t l = std::size_t(y - y0) * left + std::size_t(x);
                const std::size_t q = std::size_t(y - y0) * right + std::size_t(x - split);
                if (x <= split && (!same(sx[k], lx[l]) || !same(sy[k], ly[l])))
                    ++*piecesDiffer;
                if (x >= split && (!same(sx[k], rx[q]) || !same(sy[k], ry[q])))
                    ++*piecesDiffer;
                double s = x / dxNorm, t = y / dyNorm;
                r.map(s, t);
                if (in(s, t) != in(sx[k], sy[k])) {
                    ++m.sidesDiffer;
                    continue;
                }
                if (!in(s, t))
                    continue;
                ++m.inside;
                m.worst = std::max(m.worst, std::abs(sx[k] - s) * (sw - 1));
                m.worst = std::max(m.worst, std::abs(sy[k] - t) * (sh - 1));
            }
    }
    return m;
}

} // namespace

TEST(RowMapTest, EveryRemapperStaysWithinASubPixelOfTheExactMap)
{
    const auto equirect = ZProjection::make(ZProjection::EQUIRECT);
    const auto fisheye = ZProjection::make(ZProjection::FISHEYE);
    const auto cylindrical = ZProjection::make(ZProjection::CYLINDRICAL);
    const auto stereographic = ZProjection::make(ZProjection::STEREOGRAPHIC);
    const QRectF whole(0, 0, 1, 1);

    PlanFromEquiRemaper plan(30, 10, 90, 70);
    PlanFromEquiRemaper planAtPole(0, 89, 120, 100); // looks at the zenith
    PlanFromEquiRemaper planOnSeam(180, 0, 100, 60); // straddles the wrap seam
    planOnSeam.wrap = true;
    EquiFromPlanRemaper equiFromPlan(-20, 5, 80, 60);
    EquiFromEquiRemaper rotated(35, 20);
    rotated.wrap = true;
    PlanFromPlanRemaper turned(1.3, 0.8, 25);
    EquiMirorBallRemaper mirror(0.25f);
    ResizeExtRemaper resize(0.1, -0.05, 0.7, 1.2);
    RectToRectRemaper rects(QRectF(0, 0, 2, 1), QRectF(0.3, 0.1, 1.1, 0.7));
    ZProjectionFromEqui fisheyeFromEqui(fisheye.get());
    ZProjectionFromEqui cylindricalFromEqui(cylindrical.get());
    ZProjectionFromEqui stereoFromEqui(stereographic.get());
    const ZProjectionFromProjection fisheyeFromEquiTurned(equirect.get(), Wm5::Quaternion<double>(0.9, 0.3, 0.2, 0.1),
                                                          fisheye.get(), whole, whole);
    const ZProjectionFromProjection equiFromFisheye(fisheye.get(), Wm5::Quaternion<double>(1, 0, 0, 0), equirect.get(),
                                                    whole, whole);
    const ZProjectionFromProjection cylFromEqui(equirect.get(), Wm5::Quaternion<double>(0.95, 0, 0.3, 0),
                                                cylindrical.get(), whole, QRectF(0.1, 0.05, 0.8, 0.9));

    struct Case
    {
        const char* name;
        const ZRemaper* remaper;
        int dw, dh, sw, sh;
    };
    const std::vector<Case> cases = {
        {"plan from equirectangular", &plan, 2000, 1500, 4000, 2000},
        {"plan at the zenith", &planAtPole, 1200, 1000, 4000, 2000},
        {"plan across the wrap seam", &planOnSeam, 1500, 900, 8000, 4000},
        {"equirectangular from plan", &equiFromPlan, 3000, 1500, 1600, 1200},
        {"rotated equirectangular", &rotated, 3000, 1500, 3000, 1500},
        {"turned plan", &turned, 1000, 800, 1200, 900},
        {"mirror band", &mirror, 1000, 500, 1000, 500},
        {"resize", &resize, 777, 333, 1500, 1000},
        {"rectangles", &rects, 900, 450, 1000, 800},
        {"fisheye from equirectangular", &fisheyeFromEqui, 1200, 1200, 4000, 2000},
        {"cylindrical from equirectangular", &cylindricalFromEqui, 2000, 1000, 4000, 2000},
        {"stereographic from equirectangular", &stereoFromEqui, 1200, 1200, 4000, 2000},
        {"turned fisheye from equirectangular", &fisheyeFromEquiTurned, 1200, 1200, 4000, 2000},
        {"equirectangular from fisheye", &equiFromFisheye, 2000, 1000, 1500, 1500},
        {"cylindrical from turned equirectangular", &cylFromEqui, 2000, 1000, 4000, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Measure m = measure(*c.remaper, c.dw, c.dh, c.sw, c.sh);
        EXPECT_GT(m.inside, 0);
        EXPECT_LE(m.worst, 1.0 / 32.0);
        EXPECT_EQ(m.sidesDiffer, 0);
        int piecesDiffer = 0;
        const Measure rows = measureRows(*c.remaper, c.dw, c.dh, c.sw, c.sh, &piecesDiffer);
        EXPECT_GT(rows.inside, 0);
        EXPECT_LE(rows.worst, 1.0 / 32.0);
        EXPECT_EQ(rows.sidesDiffer, 0);
        EXPECT_EQ(piecesDiffer, 0);
    }
}

// A map with a jump inside a row (a seam the check cannot see coming) and a run of
// not-a-number points (at least one grid step wide, as the parts a projection does not show)
// is evaluated exactly around both.
TEST(RowMapTest, JumpsAndInvalidPointsAreEvaluatedExactly)
{
    struct Jump : ZRemaper
    {
        void map(double& x, double& y) const override
        {
            const double p = x * 1000.0;
            x = p < 500.3 ? x * 0.4 + 0.5 : x * 0.4 - 0.2;
            y = std::isnan(y) ? y : (p > 700.5 && p < 721.5 ? std::nan("") : y);
        }
    } jump;
    const Measure m = measure(jump, 1001, 3, 3000, 10);
    EXPECT_GT(m.inside, 900);
    EXPECT_LE(m.worst, 1.0 / 32.0);
    EXPECT_EQ(m.sidesDiffer, 0);
}

// A carry kept from one call to the next gives the points of calls without one, bit for bit:
// batches that continue the band where the last one ended (the carried row is taken), batches
// that do not, and calls that change the columns in between (the carried row is not taken).
TEST(RowMapTest, ACarriedLatticeRowGivesTheSamePoints)
{
    const auto fisheye = ZProjection::make(ZProjection::FISHEYE);
    PlanFromEquiRemaper plan(30, 10, 90, 70);
    PlanFromEquiRemaper planAtPole(0, 89, 120, 100);
    ZProjectionFromEqui fisheyeFromEqui(fisheye.get());
    const int dw = 700, dh = 300, sw = 4000, sh = 2000;
    const double dxNorm = dw - 1, dyNorm = dh - 1;
    const std::size_t stride = dw;
    const int heights[] = {16, 32, 7, 16, 25, 16};
    for (const ZRemaper* r : {static_cast<const ZRemaper*>(&plan), static_cast<const ZRemaper*>(&planAtPole),
                              static_cast<const ZRemaper*>(&fisheyeFromEqui)}) {
        ZRemaper::RowMapCarry carry;
        std::vector<double> ax(stride * 32), ay(stride * 32), bx(stride * 32), by(stride * 32);
        int differ = 0, k = 0;
        for (int y0 = 0; y0 < dh; ++k) {
            const int y1 = std::min(dh, y0 + heights[k % 6]);
            // Every fourth call maps only the left columns first, through the same carry.
            if (k % 4 == 3)
                r->mapRows(y0, y1, 0, dh, 0, 320, dw, dxNorm, dyNorm, sw, sh, bx.data(), by.data(), stride, &carry);
            r->mapRows(y0, y1, 0, dh, 0, dw, dw, dxNorm, dyNorm, sw, sh, ax.data(), ay.data(), stride);
            r->mapRows(y0, y1, 0, dh, 0, dw, dw, dxNorm, dyNorm, sw, sh, bx.data(), by.data(), stride, &carry);
            for (std::size_t i = 0; i < std::size_t(y1 - y0) * stride; ++i)
                differ += (ax[i] == bx[i] || (std::isnan(ax[i]) && std::isnan(bx[i]))) &&
                                  (ay[i] == by[i] || (std::isnan(ay[i]) && std::isnan(by[i])))
                              ? 0
                              : 1;
            y0 = y1;
        }
        EXPECT_EQ(differ, 0);
    }
}

// A map that is affine everywhere is interpolated in every cell, also in the cells whose middle
// row or column does not lie exactly half way (the band that ends the grid, the interval that
// ends the row): only the lattice is evaluated, and the points are the map's to rounding.
TEST(RowMapTest, SmoothCellsOfOddSizeAreInterpolated)
{
    struct Affine : ZRemaper
    {
        mutable long calls = 0;
        void map(double& x, double& y) const override
        {
            ++calls;
            const double s = 0.1 + 0.7 * x + 0.05 * y, t = 0.2 + 0.03 * x + 0.6 * y;
            x = s;
            y = t;
        }
    };
    // Sizes whose last band and last interval are shorter than the grid step, and one whose
    // bands and intervals are all whole.
    struct Size
    {
        int dw, dh;
    };
    for (const Size size : {Size{2000, 1500}, Size{1001, 708}, Size{1014, 513}, Size{1025, 513}}) {
        SCOPED_TRACE(testing::Message() << size.dw << " x " << size.dh);
        Affine affine;
        const std::size_t stride = std::size_t(size.dw);
        std::vector<double> sx(stride * std::size_t(size.dh)), sy(sx.size());
        affine.mapRows(0, size.dh, 0, size.dh, 0, size.dw, size.dw, size.dw - 1, size.dh - 1, 3000, 2000, sx.data(),
                       sy.data(), stride);
        const long calls = affine.calls;
        const int step = ZRemaper::rowMapStep;
        const long cells = (size.dw - 1 + step - 1) / step, bands = (size.dh - 1 + step - 1) / step;
        EXPECT_EQ(calls, (2 * cells + 1) * (2 * bands + 1));
        double worst = 0;
        for (int y = 0; y < size.dh; ++y)
            for (int x = 0; x < size.dw; ++x) {
                double s = x / double(size.dw - 1), t = y / double(size.dh - 1);
                affine.map(s, t);
                worst = std::max(worst, std::abs(sx[std::size_t(y) * stride + std::size_t(x)] - s) * 2999);
                worst = std::max(worst, std::abs(sy[std::size_t(y) * stride + std::size_t(x)] - t) * 1999);
            }
        EXPECT_LT(worst, 1e-6);
    }
}
