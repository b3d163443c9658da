// The whole preview: pieces warped from the pictures read at preview size, colour equalisation
// over their overlaps and the blend into the display picture, the layer pictures and the
// thumbnail; on pictures cut from a known scene and on the bundled pier photographs.

#include "preview/RenderPreview.h"

#include "document/PanoDef.h"
#include "kernel/tests/PierProject.h"
#include "kernel/tests/SceneSupport.h"
#include "StitchingKernel.h"
#include "ZImageLibrary.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cmath>
#include <memory>
#include <vector>
#include "TestSupport.h"

namespace {

struct RecordReleaser
{
    void operator()(ImageDef* p) const { ImageDef::Release(p); }
};

// Squared 8-bit error of an RGBA pixel against the scene at preview pixel (x, y); false for a
// pixel that is not fully covered.
bool sceneError(const PanoDef& pano, const uint8_t* p, double x, double y, double& se)
{
    if (p[3] != 255)
        return false;
    double lon, lat, rgb[3];
    pano.PanoXYtoThetaPhi(x, y, lon, lat);
    scenetest::scene(lon, lat, rgb);
    se = 0.0;
    for (int c = 0; c < 3; ++c)
        se += (p[c] - rgb[c]) * (p[c] - rgb[c]);
    return true;
}

double psnr(double se, qint64 n)
{
    return n ? 10.0 * std::log10(255.0 * 255.0 / (se / (3.0 * double(n)))) : 0.0;
}

// Four pictures around the horizon cut from the scene, previewed 400 pixels wide: the display
// picture is the filtered panorama in 8 bits and shows the scene; each layer picture sits at
// its record's offset, so its pixels show the scene at the panorama position they land on.
TEST(PreviewScene, DisplayAndLayerPicturesShowTheScene)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PanoDef pano{0};
    delete pano.projectionObject;
    pano.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
    pano.optimalWidth = 1600;
    pano.optimalHeight = 800;
    pano.colorEqMode = 0;
    pano.layerGroupMode = 0;
    std::vector<std::unique_ptr<ImageDef, RecordReleaser>> records;
    BlendedLayer layer;
    const int w = 320, h = 240;
    for (int i = 0; i < 4; ++i) {
        const Camera c = scenetest::rectilinear(w, h, 100.0, -180.0 + 90.0 * i, 0.0);
        const QString path = dir.filePath(QStringLiteral("cam%1.png").arg(i));
        ASSERT_TRUE(scenetest::cutPicture(c, w, h).save(path, "PNG"));
        ImageDef* record = nullptr;
        ASSERT_TRUE(ImageDef::fromPath(path, record, false));
        records.emplace_back(record);
        pano.pictures.append(record);
        pano.cameras.append(c);
        layer.images.append(LayerImageEntry(i, 1, 1, 1));
    }
    pano.colors.resize(4);
    pano.layers = {layer};
    const int savedSize = defaultPanoDatas().previewPanoSize;
    defaultPanoDatas().previewPanoSize = 400;

    CRenderPreview preview(&pano);
    PreviewSteps steps;
    steps.RenderPieces = true;
    steps.Blend = true;
    preview.setSteps(steps);
    const bool rendered = preview.start();
    defaultPanoDatas().previewPanoSize = savedSize;
    ASSERT_TRUE(rendered);
    // The preview spans the pictures' band of the sphere, its longer side 400 pixels.
    const int W = pano.panoWidth, H = pano.panoHeight;
    ASSERT_EQ(W, 400);
    ASSERT_GT(H, 50);

    // The display picture: the filtered panorama in 8 bits, showing the scene.
    const ZImage& shown = preview.displayImage;
    const ZImage& filtered = preview.panoramaImage;
    ASSERT_EQ(shown.width(), W);
    ASSERT_EQ(shown.height(), H);
    ASSERT_EQ(shown.bitsPerComponent(), 8);
    ASSERT_EQ(filtered.bitsPerComponent(), 32);
    double se = 0.0, worst = 0.0;
    qint64 n = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint8_t* p = shown.line(y) + 4 * x;
            const float* f = reinterpret_cast<const float*>(filtered.line(y)) + 4 * x;
            for (int c = 0; c < 4; ++c)
                worst = std::max(worst, std::abs(p[c] - double(f[c]) * 255.0));
            double e = 0.0;
            if (sceneError(pano, p, x, y, e)) {
                se += e;
                ++n;
            }
        }
    EXPECT_LE(worst, 1.0);
    EXPECT_GT(double(n) / (double(W) * H), 0.6);
    EXPECT_GE(psnr(se, n), 43.0);

    // Every layer picture shows the scene where its record places it.
    ASSERT_EQ(preview.layers.size(), 4);
    for (int k = 0; k < 4; ++k) {
        const PreviewLayer& record = preview.layers[k];
        ASSERT_TRUE(record.image) << k;
        const ZImage& image = *record.image;
        EXPECT_EQ(image.width(), record.width) << k;
        EXPECT_EQ(image.height(), record.height) << k;
        double layerSe = 0.0;
        qint64 covered = 0;
        for (int v = 0; v < image.height(); ++v)
            for (int u = 0; u < image.width(); ++u) {
                double e = 0.0;
                if (sceneError(pano, image.line(v) + 4 * u, record.x + u, record.y + v, e)) {
                    layerSe += e;
                    ++covered;
                }
            }
        EXPECT_GT(covered, 1000) << k;
        EXPECT_GE(psnr(layerSe, covered), 44.0) << k; // about 46 dB; one pixel off gives about 41
    }

    EXPECT_TRUE(preview.previewQImage.save(ztest::reviewPath(QStringLiteral("preview_scene.png"))));
    pano.pictures.clear();
}

TEST(PreviewPier, RendersEqualisesAndBlendsTheThreePhotographs)
{
    pier::RecordList records;
    PanoDef pano{0};
    QString error;
    const QString script = pier::scriptPath(QStringLiteral(SAMPLE_DATA_DIR));
    if (!QFileInfo::exists(script))
        GTEST_SKIP() << "no pier photographs at " << script.toStdString();
    ASSERT_TRUE(pier::load(script, 2284, 986, pano, records, error)) << error.toStdString();
    const int savedSize = defaultPanoDatas().previewPanoSize;
    defaultPanoDatas().previewPanoSize = 800;
    pano.colorEqMode = 1;
    pano.layerGroupMode = 0; // the script's one layer, as a loaded project keeps it

    CRenderPreview preview(&pano);
    PreviewSteps steps;
    steps.RenderPieces = true;
    steps.ColorEq = true;
    steps.Blend = true;
    preview.setSteps(steps);
    const bool rendered = preview.start();
    defaultPanoDatas().previewPanoSize = savedSize;
    ASSERT_TRUE(rendered);

    // Every picture left cells, the display picture is the preview's size and mostly covered.
    QVector<int> seen(3, 0);
    for (const RenderPiece& cell : preview.cells)
        if (cell.id_image >= 0 && cell.id_image < 3)
            ++seen[cell.id_image];
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(seen[2], 0);
    const QImage& shown = preview.previewQImage;
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.width(), pano.panoWidth);
    EXPECT_EQ(shown.height(), pano.panoHeight);
    EXPECT_LE(std::max(shown.width(), shown.height()), 800);
    qint64 covered = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            covered += qAlpha(shown.pixel(x, y)) > 127;
    EXPECT_GT(double(covered) / (double(shown.width()) * shown.height()), 0.6);
    // The thumbnail keeps the panorama's aspect inside 200 x 200.
    EXPECT_EQ(pano.thumbnail.width(), 200);
    EXPECT_NEAR(pano.thumbnail.height(), 200.0 * shown.height() / shown.width(), 1.0);
    // The equalisation solved and kept a small error (in 8-bit levels).
    EXPECT_GE(pano.colorEqError, 0.0);
    EXPECT_LT(pano.colorEqError, 20.0);

    EXPECT_TRUE(shown.save(ztest::reviewPath(QStringLiteral("preview_pier.png"))));
    pano.pictures.clear();
}

} // namespace
