// The render piece set: its state when made, and what a seam-only pass of the still renderer
// leaves in it for the GPU renderer (one entry per picture with pieces and seam image).

#include "render/RenderFinalZic.h"
#include "render/RenderPieceSet.h"

#include "KernelContext.h"
#include "cached/ZImageCached.h"
#include "kernel/tests/PierProject.h"
#include "kernel/tests/render/RenderProjectFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

// The fixture sets up the image pool the seam images live in.
class RenderPieceSetTest : public RenderProjectFixture
{
};

// Pins the defaults that a renderer handed this set starts from, then the
// one-rectangle-per-picture layout and the move of an entry that owns an image.
TEST_F(RenderPieceSetTest, FreshRecordAndWholeOutputPieces)
{
    RenderPieceSet set;
    EXPECT_TRUE(set.enabled.isEmpty());
    EXPECT_TRUE(set.entries.empty());
    EXPECT_TRUE(set.cpuData.isEmpty());
    // The count stays at -1 until a pass fills it in; the seam-only pass in the next test leaves
    // it above zero.
    EXPECT_EQ(set.levelCount, -1);
    EXPECT_FALSE(set.seamsReady);
    EXPECT_TRUE(set.graphCutSeams);
    EXPECT_TRUE(set.fullRender);

    set.setWholeOutputPieces(2, 128, 64);
    ASSERT_EQ(set.entries.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const PictureRenderEntry& e = set.entries[size_t(i)];
        EXPECT_EQ(e.pictureIndex, i);
        ASSERT_EQ(e.pieces.size(), 1);
        const PieceRect& p = e.pieces[0];
        EXPECT_EQ(p.left, 0);
        EXPECT_EQ(p.top, 0);
        // The pixel edges are inclusive, so a 128 x 64 output ends at column 127 and row 63, while
        // x, y, width and height are fractions of the output and span 0 to 1.
        EXPECT_EQ(p.right, 127);
        EXPECT_EQ(p.bottom, 63);
        EXPECT_EQ(p.x, 0.0);
        EXPECT_EQ(p.y, 0.0);
        EXPECT_EQ(p.width, 1.0);
        EXPECT_EQ(p.height, 1.0);
        EXPECT_EQ(e.seamImage, nullptr);
    }
    // Entries own their images; moving hands them over.
    set.entries[0].seamImage = new ZImageCached(4, 4, ZImage::Grey, 8);
    PictureRenderEntry moved = std::move(set.entries[0]);
    // The moved-from pointer has to be null, otherwise both entries would claim the same image.
    EXPECT_EQ(set.entries[0].seamImage, nullptr);
    EXPECT_NE(moved.seamImage, nullptr);
}

TEST_F(RenderPieceSetTest, SeamOnlyPassFillsTheEntriesThenTheFullRenderUsesThem)
{
    if (!QFileInfo::exists(pier::scriptPath(QStringLiteral(SAMPLE_DATA_DIR))))
        GTEST_SKIP() << "pier photographs not available";
    parallelThreads = 2;
    // The fixture's picture list is emptied before its records go, so the project holds no pointer
    // to a released record when the script is loaded.
    pano.pictures.clear();
    records.clear();
    pier::RecordList pictures;
    QString error;
    ASSERT_TRUE(pier::load(pier::scriptPath(QStringLiteral(SAMPLE_DATA_DIR)), 400, 200, pano, pictures, error))
        << error.toStdString();
    // A folder of its own keeps the file checks below to what the renderer writes.
    const QString folder = QDir(dir.path()).filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(folder));
    pano.projectFilename = QDir(folder).filePath(QStringLiteral("pier.pano"));
    pano.renderFolderTpl = folder;
    pano.renderFilenameTpl = QStringLiteral("pier");
    pano.fileType = QStringLiteral("tif");
    pano.fileDepth = 8;
    pano.cutting = 1;
    pano.blendMode = 2;

    RenderPieceSet set;
    // With this off the renderer stops once the seams are stored in the set.
    set.fullRender = false;
    set.graphCutSeams = true;
    {
        // The renderer lives only in this block, so the checks after it read what the set keeps
        // once the renderer is gone.
        RenderFinalZic renderer(false);
        renderer.seamCache = &set;
        QSignalSpy errors(renderer.messageConnector(), &ZMessageConnector::errorMessage);
        ASSERT_EQ(renderer.render(&pano), 0)
            << (errors.isEmpty() ? std::string() : errors.first().first().toString().toStdString());
    }
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty()) << "a seam-only pass writes nothing";
    EXPECT_TRUE(set.seamsReady);
    EXPECT_GT(set.levelCount, 0);
    ASSERT_EQ(int(set.entries.size()), pano.pictures.size());
    for (int i = 0; i < int(set.entries.size()); ++i) {
        const PictureRenderEntry& e = set.entries[size_t(i)];
        EXPECT_EQ(e.pictureIndex, i);
        ASSERT_FALSE(e.pieces.isEmpty()) << i;
        ASSERT_NE(e.seamImage, nullptr) << i;
        EXPECT_EQ(e.seamImage->bytesPerPixel, 1);
        for (const PieceRect& p : e.pieces) {
            EXPECT_GE(p.width, 0.0);
            EXPECT_GE(p.height, 0.0);
            EXPECT_LE(p.left, p.right);
            EXPECT_LE(p.top, p.bottom);
            // The canvas is 400 wide: a piece with x 0.25 and width 0.5 should start within a
            // pixel of column 100 and, its right edge being inclusive, end near column 299.
            EXPECT_NEAR(p.left, p.x * 400, 1.0);
            EXPECT_NEAR(p.right + 1, (p.x + p.width) * 400, 1.0);
        }
    }

    // The same set goes in again with its seams ready and its entries filled.
    set.fullRender = true;
    {
        RenderFinalZic renderer(false);
        renderer.seamCache = &set;
        QSignalSpy errors(renderer.messageConnector(), &ZMessageConnector::errorMessage);
        ASSERT_EQ(renderer.render(&pano), 0)
            << (errors.isEmpty() ? std::string() : errors.first().first().toString().toStdString());
    }
    EXPECT_FALSE(QDir(folder).entryList(QDir::Files).isEmpty()) << "the full render writes the panorama";
    EXPECT_TRUE(set.seamsReady);
    // The project outlives the local record list, so its picture pointers are dropped before that
    // list is destroyed.
    pano.pictures.clear();
}
