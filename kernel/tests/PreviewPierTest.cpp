// The whole preview on the bundled pier photographs: pieces warped from the pictures read at
// preview size, colour equalisation over their overlaps and the blend into the display picture
// and thumbnail.

#include "RenderPreview.h"

#include "PanoDef.h"
#include "PierProject.h"
#include "StitchingKernel.h"

#include <gtest/gtest.h>

#include <QDir>

namespace {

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

    QDir().mkpath(QStringLiteral("snapshots"));
    EXPECT_TRUE(shown.save(QStringLiteral("snapshots/preview_pier.png")));
    pano.pictures.clear();
}

} // namespace
