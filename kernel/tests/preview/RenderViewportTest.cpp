// The real-time viewport: texture reduction factors of a view, footprint cells from render
// pieces and whole-area cells, over rectilinear pictures on a 1000 x 500 equirectangular
// panorama. Also the two kernel settings these depend on.

#include "preview/RenderPreview.h"

#include "camera/Camera.h"
#include "records/ImageDef.h"
#include "KernelDatas.h"
#include "KernelSettingsReader.h"
#include "KernelSettingsWriter.h"
#include "document/PanoDef.h"
#include "kernel/tests/PanoDefFixture.h"
#include "camera/ZProjection.h"
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Restores the global kernel settings a test changes.
class KernelSettingsGuard
{
public:
    KernelSettingsGuard() : m_saved(globalKernelDatas()) {}
    ~KernelSettingsGuard() { globalKernelDatas() = m_saved; }

private:
    KernelDatas m_saved;
};

RtpCell cellAt(int x, int y, int width, int height, float scale = 1.0f)
{
    RtpCell c;
    c.x = x;
    c.y = y;
    c.width = width;
    c.height = height;
    c.scale = scale;
    return c;
}

TEST(PreviewLevelOfDetailTest, FactorFollowsZoomScaleAndConfiguredMinimum)
{
    struct Case
    {
        int window, xMin, xMax;
        float scale;
        int minimum;
        float expected;
    };
    const Case cases[] = {
        {800, 0, 800, 1.0f, 1, 1.0f},     // zoom 1, v = 2
        {800, 0, 800, 1.0f, 4, 4.0f},     // raised to the configured minimum
        {100, 0, 800, 1.0f, 1, 4.0f},     // zoom 1/8, v = 1/4 exactly: k = 2
        {99, 0, 800, 1.0f, 1, 8.0f},      // v just below 1/4: k = 3
        {101, 0, 800, 1.0f, 1, 4.0f},     // v just above 1/4: still k = 2
        {400, 0, 800, 1.0f, 1, 1.0f},     // v = 1 exactly: no reduction
        {200, 0, 800, 1.0f, 1, 2.0f},     // v = 1/2: k = 1
        {10, 0, 8000, 1.0f, 1, 32.0f},    // k = 9, capped at 32
        {10, 0, 8000, 1.0f, 64, 64.0f},   // a minimum above the cap wins
        {100, 800, 0, 1.0f, 1, 4.0f},     // reversed bounds: the span is absolute
        {100, 900, 100, 1.0f, 1, 4.0f},
        {100, 0, 800, 2.0f, 1, 2.0f},     // u = 1/4, v = 1/2
        {100, 0, 800, 4.0f, 1, 1.0f},     // u = 1/2, v = 1: full resolution
        {100, 0, 800, 16.0f, 1, 1.0f},    // u is limited to 1
        {100, 0, 800, 0.25f, 1, 4.0f},    // a small scale never lowers v below 2 x zoom
        {800, 0, 0, 1.0f, 1, 32.0f},      // empty span
        {800, 5, 5, 1.0f, 1, 32.0f},
        {0, 0, 800, 1.0f, 1, 32.0f},      // no window
        {0, 0, 800, 1.0f, 64, 32.0f},     // the configured minimum does not apply
    };
    KernelSettingsGuard guard;
    for (const Case& c : cases) {
        globalKernelDatas().gpuMaxTextureScaling = c.minimum;
        const RtpCell cell = cellAt(0, 0, 1000, 1000, c.scale); // inside every view below
        EXPECT_EQ(previewLevelOfDetail(cell, c.window, c.xMin, c.xMax, 0, 1000), c.expected)
            << c.window << " over " << c.xMin << ".." << c.xMax << " scale " << c.scale << " minimum "
            << c.minimum;
    }
}

TEST(PreviewLevelOfDetailTest, CellOutsideTheViewGetsTheCoarsestFactor)
{
    // View: columns 100..900, rows 50..450, at full resolution (window 800 over 800).
    struct Case
    {
        int x, y, width, height;
        bool outside;
    };
    const Case cases[] = {
        {901, 100, 50, 50, true},   // right of xMax
        {900, 100, 50, 50, false},  // touching xMax
        {40, 100, 59, 50, true},    // ends left of xMin
        {40, 100, 60, 50, false},   // x + width reaches xMin
        {200, 451, 50, 50, true},   // below yMax
        {200, 0, 49, 49, true},     // above yMin
        {200, 0, 50, 50, false},
        {0, 0, 1000, 500, false},   // covers the whole view
    };
    KernelSettingsGuard guard;
    for (int minimum : {1, 64}) {
        globalKernelDatas().gpuMaxTextureScaling = minimum;
        for (const Case& c : cases) {
            const float expected = c.outside ? 32.0f : float(minimum);
            EXPECT_EQ(previewLevelOfDetail(cellAt(c.x, c.y, c.width, c.height), 800, 100, 900, 50, 450),
                      expected)
                << c.x << "," << c.y << " " << c.width << "x" << c.height << " minimum " << minimum;
        }
    }
}

// Rectilinear 400 x 300 pictures on a 1000 x 500 equirectangular output.
class ViewportRig : public ::testing::Test
{
protected:
    void SetUp() override
    {
        delete pano.projectionObject;
        pano.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
        pano.panoWidth = 1000;
        pano.panoHeight = 500;
    }
    void TearDown() override { pano.pictures.clear(); }

    Camera& add(double yawDeg, double pitchDeg, float workScale = 1.0f, bool hdr = false)
    {
        owned.push_back(makePicture(QString("p%1.jpg").arg(owned.size()), 400, 300));
        owned.back()->isHdr = hdr;
        pano.pictures.append(owned.back().get());
        Camera c;
        c.model = LensModel_standard;
        c.f = 400.0;
        c.cx = 200.0;
        c.cy = 150.0;
        c.radius = std::sqrt(c.cx * c.cx + c.cy * c.cy);
        c.rotation = rotationFromYawPitchRoll(yawDeg * kPi / 180.0, pitchDeg * kPi / 180.0, 0.0);
        c.updateGeometry(0);
        c.workScale = workScale;
        pano.cameras.append(c);
        pano.colors.resize(pano.pictures.size());
        return pano.cameras.back();
    }

    RenderPieceList piecesOf(int i) const
    {
        RenderPieceList list;
        list.Init(pano.cameras[i], *pano.pictures[i], pano);
        return list;
    }

    void expectCentre(int i, const RtpCell& cell) const
    {
        double theta, phi, x, y;
        pano.cameras[i].centreDirection(false, theta, phi);
        pano.PanoThetaPhitoXY(theta, phi, x, y);
        EXPECT_EQ(cell.centreX, float(std::trunc(x))) << i;
        EXPECT_EQ(cell.centreY, float(std::trunc(y))) << i;
    }

    PanoDef pano{0};
    std::vector<std::unique_ptr<ImageDef>> owned;
    CRenderPreview preview{&pano};
};

TEST_F(ViewportRig, FootprintIsTheUnionOfEveryPiece)
{
    add(20.0, 10.0, 0.5f);
    add(180.0, -5.0, 2.0f); // across the seam: two pieces at both edges
    add(-75.0, 30.0);
    std::vector<RtpCell> cells(7); // replaced, not appended to
    EXPECT_EQ(preview.rtpSetViewport(pano, cells, 1000, 0.0f, 999.0f, 0.0f, 499.0f), 1.0f);
    ASSERT_EQ(cells.size(), 3u);

    for (int i = 0; i < 3; ++i) {
        const RenderPieceList list = piecesOf(i);
        const RtpCell& cell = cells[std::size_t(i)];
        ASSERT_EQ(int(cell.rects.size()), list.pieces.size()) << i;
        int left = 999, top = 499, right = 0, bottom = 0;
        for (int k = 0; k < list.pieces.size(); ++k) {
            const RenderPiece& p = list.pieces[k];
            EXPECT_FALSE(p.valid); // pieces fresh from Init are all unclipped, and all count
            EXPECT_EQ(cell.rects[std::size_t(k)].left, float(p.x0));
            EXPECT_EQ(cell.rects[std::size_t(k)].top, float(p.y0));
            EXPECT_EQ(cell.rects[std::size_t(k)].right, float(p.x1));
            EXPECT_EQ(cell.rects[std::size_t(k)].bottom, float(p.y1));
            left = std::min(left, p.x0);
            top = std::min(top, p.y0);
            right = std::max(right, p.x1);
            bottom = std::max(bottom, p.y1);
        }
        EXPECT_EQ(cell.x, left) << i;
        EXPECT_EQ(cell.y, top) << i;
        EXPECT_EQ(cell.width, right + 1 - left) << i;
        EXPECT_EQ(cell.height, bottom + 1 - top) << i;
        EXPECT_EQ(cell.scale, pano.cameras[i].workScale) << i;
        expectCentre(i, cell);
        EXPECT_EQ(cell.lod, 1.0f) << i;
    }
    // The picture across the seam reaches both edges.
    ASSERT_EQ(cells[1].rects.size(), 2u);
    EXPECT_EQ(cells[1].x, 0);
    EXPECT_EQ(cells[1].x + cells[1].width - 1, 999);
    // A picture of 400 columns at 400 px focal length spans about 53 degrees, 148 columns.
    EXPECT_GE(cells[0].width, 147);
    EXPECT_LE(cells[0].width, 170);
    EXPECT_NEAR(cells[0].centreX, 555.0f, 1.0f);
}

TEST_F(ViewportRig, CentreIsTruncatedTowardZero)
{
    // The crop window starts right of the picture centres, so their columns are negative.
    pano.xnMin = 0.55;
    pano.xnMax = 0.95;
    add(10.3, 3.7);
    add(-8.9, -20.2);
    for (int fast = 0; fast < 2; ++fast) {
        std::vector<RtpCell> cells;
        if (fast)
            preview.rtpUpdateViewport(pano, cells, 800, 0.0f, 999.0f, 0.0f, 499.0f);
        else
            preview.rtpSetViewport(pano, cells, 800, 0.0f, 999.0f, 0.0f, 499.0f);
        ASSERT_EQ(cells.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            double theta, phi, x, y;
            pano.cameras[i].centreDirection(false, theta, phi);
            pano.PanoThetaPhitoXY(theta, phi, x, y);
            ASSERT_LT(x, 0.0);
            ASSERT_NE(x, std::trunc(x));
            expectCentre(i, cells[std::size_t(i)]);
            EXPECT_GT(cells[std::size_t(i)].centreX, float(std::floor(x))) << "truncated, not floored";
        }
    }
}

TEST_F(ViewportRig, PictureWithoutPiecesKeepsTheInvertedCorners)
{
    add(0.0, 0.0);
    pano.pictures.append(nullptr); // a picture record already gone: no pieces
    Camera second = pano.cameras[0];
    second.rotation = rotationFromYawPitchRoll(0.3, 0.1, 0.0);
    pano.cameras.append(second);
    pano.colors.resize(2);

    std::vector<RtpCell> cells;
    preview.rtpSetViewport(pano, cells, 250, 0.0f, 999.0f, 0.0f, 499.0f);
    ASSERT_EQ(cells.size(), 2u);

    // The bounds start at the far corner (999, 499) and end at the near one (0, 0).
    const RtpCell& empty = cells[1];
    EXPECT_TRUE(empty.rects.empty());
    EXPECT_EQ(empty.x, 999);
    EXPECT_EQ(empty.y, 499);
    EXPECT_EQ(empty.width, 0 + 1 - 999);
    EXPECT_EQ(empty.height, 0 + 1 - 499);
    expectCentre(1, empty);
    // Its reduction factor is still computed: 250 over 999 columns, v just above 1/2.
    EXPECT_EQ(empty.lod, 2.0f);
    EXPECT_EQ(cells[0].lod, 2.0f);
    EXPECT_EQ(cells[0].rects.size(), 1u);
}

TEST_F(ViewportRig, ViewportBoundsReachTheFactorTruncated)
{
    add(0.0, 0.0);   // centred: columns about 425..574
    add(-90.0, 0.0); // columns about 175..324
    std::vector<RtpCell> cells;
    preview.rtpSetViewport(pano, cells, 400, 0.5f, 399.9f, 0.0f, 499.0f);
    ASSERT_EQ(cells.size(), 2u);
    ASSERT_LT(cells[1].x + cells[1].width, 399);
    ASSERT_GT(cells[0].x, 399);
    EXPECT_EQ(cells[1].lod, 1.0f);
    EXPECT_EQ(cells[0].lod, 32.0f); // right of column 399
    // -0.9 truncates toward zero: 100 screen pixels over exactly 400 columns, v = 1/2, factor
    // 2 (401 columns would give 4).
    preview.rtpSetViewport(pano, cells, 100, -0.9f, 400.0f, 0.0f, 499.0f);
    EXPECT_EQ(cells[0].lod, 32.0f);
    EXPECT_EQ(cells[1].lod, 2.0f);
    const RtpCell probe = cellAt(0, 0, 10, 10);
    EXPECT_EQ(previewLevelOfDetail(probe, 100, 0, 400, 0, 499), 2.0f);
    EXPECT_EQ(previewLevelOfDetail(probe, 100, -1, 400, 0, 499), 4.0f);
}

TEST_F(ViewportRig, WholeAreaCellsShareOneRectangle)
{
    add(20.0, 10.0, 0.5f);
    add(180.0, -5.0);
    add(-75.0, 30.0, 2.0f);
    // Crop window of the middle half of the plane: the corners land between pixels.
    pano.xnMin = 0.25;
    pano.xnMax = 0.75;
    pano.ynMin = 0.1;
    pano.ynMax = 0.9;
    double x0, x1, y0, y1;
    pano.GetExtentPixels(x0, x1, y0, y1);
    ASSERT_NE(x0, std::trunc(x0));

    std::vector<RtpCell> cells(1);
    cells[0].rects.resize(5);
    preview.rtpUpdateViewport(pano, cells, 10, 0.0f, 8000.0f, 0.0f, 499.0f);
    ASSERT_EQ(cells.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const RtpCell& cell = cells[std::size_t(i)];
        EXPECT_EQ(cell.x, int(x0)) << i;
        EXPECT_EQ(cell.y, int(y0)) << i;
        EXPECT_EQ(cell.width, int(x1 - x0 + 1.0)) << i;
        EXPECT_EQ(cell.height, int(y1 - y0 + 1.0)) << i;
        ASSERT_EQ(cell.rects.size(), 1u) << i;
        EXPECT_EQ(cell.rects[0].left, float(x0));
        EXPECT_EQ(cell.rects[0].top, float(y0));
        EXPECT_EQ(cell.rects[0].right, float(x1));
        EXPECT_EQ(cell.rects[0].bottom, float(y1));
        EXPECT_EQ(cell.scale, pano.cameras[i].workScale);
        expectCentre(i, cell);
        EXPECT_EQ(cell.lod, 32.0f) << i;
    }
}

TEST_F(ViewportRig, OnlyFootprintCellsPrepareTheColourModels)
{
    add(0.0, 0.0, 1.0f, true);
    add(90.0, 0.0);
    ASSERT_EQ(pano.colors[0].gammaIn, 2.2f);

    std::vector<RtpCell> cells;
    preview.rtpUpdateViewport(pano, cells, 800, 0.0f, 999.0f, 0.0f, 499.0f);
    EXPECT_EQ(pano.colors[0].gammaIn, 2.2f);
    EXPECT_EQ(pano.colors[0].gammaOut, 2.2f);

    preview.rtpSetViewport(pano, cells, 800, 0.0f, 999.0f, 0.0f, 499.0f);
    EXPECT_EQ(pano.colors[0].gammaIn, 1.0f); // a float picture is decoded linearly
    EXPECT_EQ(pano.colors[1].gammaIn, 2.2f);
}

TEST_F(ViewportRig, NoPicturesGiveNoCells)
{
    std::vector<RtpCell> cells(3);
    preview.rtpSetViewport(pano, cells, 800, 0.0f, 999.0f, 0.0f, 499.0f);
    EXPECT_TRUE(cells.empty());
    cells.resize(2);
    preview.rtpUpdateViewport(pano, cells, 800, 0.0f, 999.0f, 0.0f, 499.0f);
    EXPECT_TRUE(cells.empty());
}

TEST(KernelDatasTest, ViewportSettingsDefaultsAndKeys)
{
    const KernelDatas fresh;
    EXPECT_EQ(fresh.gpuMaxTextureScaling, 1);
    EXPECT_TRUE(fresh.gpuFastRender);

    KernelSettingsGuard guard;
    globalKernelDatas().gpuMaxTextureScaling = 8;
    globalKernelDatas().gpuFastRender = false;

    // A source without the keys gives a copy of the global record.
    QHash<QString, QVariant> none;
    ZSRFromQHash emptyReader(none);
    KernelDatas read;
    read.Read(emptyReader);
    EXPECT_EQ(read.gpuMaxTextureScaling, 8);
    EXPECT_FALSE(read.gpuFastRender);

    struct Recorder : KernelSettingsWriter
    {
        QList<QPair<QString, QVariant>> values;
        void setValue(const QString& key, const QVariant& value) override { values.append({key, value}); }
    };
    KernelDatas written;
    written.gpuMaxTextureScaling = 4;
    written.gpuFastRender = true;
    Recorder recorder;
    written.Write(recorder);
    ASSERT_EQ(recorder.values.size(), 10);
    EXPECT_EQ(recorder.values[0].first, "kernel/gpuMaxTextureScaling");
    EXPECT_EQ(recorder.values[1].first, "kernel/gpuFastRender");
    // The matching keys of the panorama finder follow.
    EXPECT_EQ(recorder.values[2].first, "group/kdtree_nMatchesPerFeature");
    EXPECT_EQ(recorder.values[6].first, "group/kdtree_max_ori_diff");

    QHash<QString, QVariant> stored;
    for (const auto& v : recorder.values)
        stored.insert(v.first, v.second);
    ZSRFromQHash reader(stored);
    KernelDatas back;
    back.Read(reader);
    EXPECT_EQ(back.gpuMaxTextureScaling, 4);
    EXPECT_TRUE(back.gpuFastRender);
}

} // namespace
