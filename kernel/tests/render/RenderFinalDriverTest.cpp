// The final renderer end to end: pictures cut from a known equirectangular scene by known
// rectilinear cameras, written as JPEG files, read back through the picture records and
// rendered; plus the writer thread and the pass set-up rules.

#include "render/RenderFinalZic.h"

#include "camera/Camera.h"
#include "records/ImageCache.h"
#include "records/ImageDef.h"
#include "document/PanoDef.h"
#include "blend/ZICPieceRows.h"
#include "kernel/tests/render/RenderProjectFixture.h"
#include "kernel/tests/SceneSupport.h"
#include "kernel/tests/render/WarperTestSupport.h"
#include "ZImage.h"
#include "cached/ZImageCached.h"
#include "ZChronometer.h"
#include "ZException.h"
#include "ZImageLibrary.h"
#include "ZImageVirtualLayer.h"
#include "ZPicMetadata.h"
#include "ZPoolMemManager.h"
#include "camera/ZProjection.h"
#include "ZTempFolderManager.h"
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <thread>

using namespace warpertest;
using namespace scenetest;

namespace {

std::string firstText(const QSignalSpy& spy)
{
    return spy.isEmpty() ? std::string() : spy.first().first().toString().toStdString();
}

class RenderFinalDriverTest : public RenderProjectFixture
{
protected:
    // An equirectangular W x H output written as a TIFF (compression setting 1) named name into
    // the test folder, without seam cutting, with the given blend mode.
    void equirectangularOutput(int W, int H, const QString& name, int blendMode)
    {
        delete pano.projectionObject;
        pano.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
        pano.panoWidth = pano.optimalWidth = W;
        pano.panoHeight = pano.optimalHeight = H;
        pano.projectFilename = dir.filePath(QStringLiteral("project.pano"));
        pano.renderFolderTpl = dir.path();
        pano.renderFilenameTpl = name;
        pano.fileType = QStringLiteral("tif");
        pano.fileCompression = 1;
        pano.cutting = 0;
        pano.blendMode = blendMode;
    }

    // Four cameras around the horizon, 100 degrees wide, each picture cut from the scene.
    void makeProject(int count = 4, int W = 800, int H = 400)
    {
        const int w = 320, h = 240;
        equirectangularOutput(W, H, QStringLiteral("render"), 1);
        BlendedLayer layer;
        for (int i = 0; i < count; ++i) {
            const Camera c = rectilinear(w, h, 100.0, -180.0 + 360.0 * i / count, 0.0);
            const QImage picture = cutPicture(c, w, h);
            const QString path = dir.filePath(QStringLiteral("cam%1.jpg").arg(i));
            ASSERT_TRUE(picture.save(path, "JPG", 97));
            if (!QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty())
                QProcess::execute(QStringLiteral("exiftool"),
                                  {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                   QStringLiteral("-Make=Rig"), QStringLiteral("-Model=Cam%1").arg(i),
                                   QStringLiteral("-FocalLength=4.0"), path});
            ImageDef* record = nullptr;
            ASSERT_TRUE(ImageDef::fromPath(path, record, false)) << path.toStdString();
            records.emplace_back(record);
            pano.pictures.append(record);
            pano.cameras.append(c);
            layer.images.append(LayerImageEntry(i, 1, 1, 1));
        }
        pano.colors.resize(count);
        pano.layers = {layer};
    }

    // PSNR of the covered pixels of an 8-bit RGBA rendering against the scene; covered share.
    void compareWithScene(const ZImage& out, double& psnr, double& covered) const
    {
        double se = 0.0;
        qint64 n = 0;
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x) {
                const uint8_t* p = pixel<uint8_t>(out, x, y);
                if (p[3] < 255)
                    continue;
                double lon, lat, rgb[3];
                pano.PanoXYtoThetaPhi(x, y, lon, lat);
                scene(lon, lat, rgb);
                for (int c = 0; c < 3; ++c)
                    se += (p[c] - rgb[c]) * (p[c] - rgb[c]);
                ++n;
            }
        covered = double(n) / (double(out.width()) * out.height());
        psnr = n ? 10.0 * std::log10(255.0 * 255.0 / (se / (3.0 * n))) : 0.0;
    }

};

// A panorama written to a file of its own is blended (linear or multiband) over the rectangle its
// pictures cover, the rest of the file written as transparent lines: the file holds exactly the
// pixels of the whole-window blend (the render into an image), and the render holds no second
// whole window. Small pictures on a full 360 x 180 window: in the middle, beside and across the
// wrap and over the zenith, on a width the pyramid's coarsest level does not divide (2000: its
// width-aligned level) and on one it does (2048).
TEST_F(RenderFinalDriverTest, CoveredRectangleFileHoldsTheWholeWindowBlend)
{
    struct View
    {
        double yaw, pitch;
    };
    struct Case
    {
        const char* name;
        int width;
        std::vector<View> views;
    };
    const Case cases[] = {
        {"middle", 2000, {{-20, 10}, {0, 0}, {12, -8}}},
        {"middle, divided width", 2048, {{-20, 10}, {0, 0}, {12, -8}}},
        {"beside the wrap", 2000, {{158, 0}, {168, -6}}},
        {"across the wrap", 2000, {{174, 0}, {-172, 5}}},
        {"over the zenith", 2000, {{30, 78}, {70, 72}}},
    };
    const int w = 160, h = 120;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pano.pictures.clear();
        records.clear();
        pano.cameras.clear();
        equirectangularOutput(c.width, c.width / 2, QStringLiteral("covered"), 2);
        pano.explicitRenderName.clear();
        BlendedLayer layer;
        for (std::size_t i = 0; i < c.views.size(); ++i) {
            const Camera camera = rectilinear(w, h, 30.0, c.views[i].yaw, c.views[i].pitch);
            const QString path = dir.filePath(QStringLiteral("view%1.jpg").arg(i));
            ASSERT_TRUE(cutPicture(camera, w, h).save(path, "JPG", 97));
            ImageDef* record = nullptr;
            ASSERT_TRUE(ImageDef::fromPath(path, record, false)) << path.toStdString();
            records.emplace_back(record);
            pano.pictures.append(record);
            pano.cameras.append(camera);
            layer.images.append(LayerImageEntry(int(i), 1, 1, 1));
        }
        pano.colors.resize(int(c.views.size()));
        pano.layers = {layer};

        for (int blend : {1, 2}) {
            SCOPED_TRACE(blend == 1 ? "linear" : "multiband");
            pano.blendMode = blend;
            pano.explicitRenderName.clear();
            // A fresh pool for each render counts the blocks that render holds at most.
            ZPoolMemManager* pool = ZPoolMemManager::instance();
            pool->create(128, 8, 1);
            ZImageCached whole;
            {
                RenderFinalZic renderer(false);
                QSignalSpy errors(renderer.messageConnector(), &ZMessageConnector::errorMessage);
                ASSERT_EQ(renderer.render(&pano, &whole), 0) << firstText(errors);
            }
            const ZImage expected = readCached(whole);
            whole.Release();
            const qint64 wholeBlocks = pool->usedBlockCount();

            pool->create(128, 8, 1);
            {
                RenderFinalZic renderer(false);
                QSignalSpy errors(renderer.messageConnector(), &ZMessageConnector::errorMessage);
                ASSERT_EQ(renderer.render(&pano), 0) << firstText(errors);
            }
            // The whole-window render holds its output once (handed over to the caller, not
            // copied); the file render holds no more than that and its writer's copy of the part
            // its pictures cover, never a second whole window.
            const qint64 outputBlocks = (qint64(c.width) * (c.width / 2) * 4 + pool->blockSize() - 1) / pool->blockSize();
            EXPECT_GE(wholeBlocks, outputBlocks);
            EXPECT_LE(pool->usedBlockCount(), wholeBlocks + outputBlocks);

            const QString file = pano.explicitRenderName;
            ZImage written;
            written.load(file, ZImage::RGBA);
            ASSERT_EQ(written.width(), expected.width()) << file.toStdString();
            ASSERT_EQ(written.height(), expected.height());
            qint64 covered = 0, differing = 0;
            for (int y = 0; y < expected.height(); ++y)
                for (int x = 0; x < expected.width(); ++x) {
                    const uint8_t* a = pixel<uint8_t>(expected, x, y);
                    const uint8_t* b = pixel<uint8_t>(written, x, y);
                    covered += a[3] != 0;
                    differing += std::memcmp(a, b, 4) != 0;
                }
            EXPECT_EQ(differing, 0);
            EXPECT_GT(covered, qint64(c.views.size()) * 2000);
            QFile::remove(file);
        }
    }
}

// A render into an image (each frame of a video) holds at once at most the blocks of a render
// without the iso cut, more only by the cut's own weight pictures (one grey 8-bit picture a
// piece): the iso-weights are gone before the blend, and the output is handed over, not copied.
TEST_F(RenderFinalDriverTest, AFrameRenderHoldsNoIsoWeightsNorASecondOutput)
{
    makeProject();
    pano.blendMode = 2;
    ZPoolMemManager* pool = ZPoolMemManager::instance();
    auto peak = [&](int cutting, ZImageCached& output) {
        pano.cutting = cutting;
        pool->create(128, 8, 1);
        RenderFinalZic renderer(false);
        QSignalSpy errors(renderer.messageConnector(), &ZMessageConnector::errorMessage);
        EXPECT_EQ(renderer.render(&pano, &output), 0) << firstText(errors);
        return pool->usedBlockCount();
    };
    ZImageCached plain, cut;
    const qint32 plainPeak = peak(0, plain);
    // Its blocks belong to the pool the next render builds anew.
    plain.Release();
    // Each piece lies within the output: its weight picture takes at most the output's lines.
    const qint64 outputLines = (qint64(800) + 3) / 4 * 4;
    const qint64 weightBlocks = 4 * ((outputLines * 400 + pool->blockSize() - 1) / pool->blockSize() + 1);
    const qint32 cutPeak = peak(2, cut);
    EXPECT_LE(cutPeak, plainPeak + weightBlocks);
    ASSERT_EQ(cut.width, 800);
    // The output handed over holds the blend.
    double psnr = 0, covered = 0;
    compareWithScene(readCached(cut), psnr, covered);
    EXPECT_GT(covered, 0.4);
    EXPECT_GE(psnr, 30.0);
}

TEST_F(RenderFinalDriverTest, RendersTheSceneIntoTheOutputImageWithoutFiles)
{
    makeProject();
    for (int blend : {1, 2}) {
        pano.blendMode = blend;
        RenderFinalZic renderer(false);
        QSignalSpy closed(&renderer, &RenderFinalZic::ProgressClose);
        QSignalSpy errors(renderer.messageConnector(), &ZMessageConnector::errorMessage);
        ZImageCached output;
        ASSERT_EQ(renderer.render(&pano, &output), 0) << blend << " " << firstText(errors);
        EXPECT_EQ(closed.count(), 1);
        ASSERT_EQ(output.width, 800);
        ASSERT_EQ(output.height, 400);
        const ZImage image = readCached(output);
        if (blend == 1)
            image.savePngRGBA(QStringLiteral(ZEVRA_TEST_BINARY_DIR "/RenderFinalLinear.png"));
        double psnr = 0, covered = 0;
        compareWithScene(image, psnr, covered);
        EXPECT_GT(covered, 0.4) << blend;
        EXPECT_GE(psnr, 30.0) << blend;
    }
    // No file and no folder beyond the project's own.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("render.tif"))));
}

} // namespace

namespace {

TEST_F(RenderFinalDriverTest, WritesTheTiffAtEightAndSixteenBits)
{
    makeProject();
    for (int depth : {8, 16}) {
        pano.fileDepth = depth;
        pano.renderFilenameTpl = QStringLiteral("render%1").arg(depth);
        RenderFinalZic renderer(false);
        QSignalSpy errors(renderer.messageConnector(), &ZMessageConnector::errorMessage);
        QSignalSpy opened(&renderer, &RenderFinalZic::ProgressOpen);
        ASSERT_EQ(renderer.render(&pano), 0) << firstText(errors);
        ASSERT_EQ(opened.count(), 1);
        // Picture loop, then the panorama's blend and save.
        EXPECT_EQ(opened.first().first().toString(), QStringLiteral("100 100 20 "));
        const QString path = dir.filePath(QStringLiteral("render%1.tif").arg(depth));
        ASSERT_TRUE(QFileInfo::exists(path)) << path.toStdString();
        ZImage read;
        read.readCache(path, true);
        ASSERT_FALSE(read.isEmpty());
        EXPECT_EQ(read.width(), 800);
        EXPECT_EQ(read.height(), 400);
        EXPECT_EQ(read.bitsPerComponent(), depth);
        if (depth == 8) {
            double psnr = 0, covered = 0;
            compareWithScene(read, psnr, covered);
            EXPECT_GE(psnr, 30.0);
            EXPECT_GT(covered, 0.4);
        }
    }
}

TEST_F(RenderFinalDriverTest, TheCallerIsToldTheNameOfTheFileTheRenderWrites)
{
    makeProject(2);
    pano.renderFilenameTpl = QStringLiteral("named");
    pano.renderOverwrite = false;  // numbered names: each render takes the next free one
    QStringList written;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        RenderFinalZic renderer(false);
        QSignalSpy errors(renderer.messageConnector(), &ZMessageConnector::errorMessage);
        QSignalSpy opened(&renderer, &RenderFinalZic::ProgressOpen);
        ASSERT_EQ(renderer.render(&pano), 0) << firstText(errors);
        ASSERT_EQ(opened.count(), 1);
        const QString name = pano.explicitRenderName;
        EXPECT_EQ(opened.first().value(1).toString(), name);
        EXPECT_EQ(pano.PanoramaRenderFilename(false), name);
        EXPECT_TRUE(QFileInfo::exists(name)) << name.toStdString();
        EXPECT_FALSE(written.contains(name));
        written << name;
    }
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("named*")}, QDir::Files).size(), 2);
}

TEST_F(RenderFinalDriverTest, AnExplicitNameTheCallerSetIsKept)
{
    makeProject(2);
    pano.renderFilenameTpl = QStringLiteral("named");
    pano.renderOverwrite = false;
    const QString chosen = dir.filePath(QStringLiteral("chosen.tif"));
    pano.explicitRenderName = chosen;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        RenderFinalZic renderer(false);
        QSignalSpy errors(renderer.messageConnector(), &ZMessageConnector::errorMessage);
        QSignalSpy opened(&renderer, &RenderFinalZic::ProgressOpen);
        ASSERT_EQ(renderer.render(&pano), 0) << firstText(errors);
        ASSERT_EQ(opened.count(), 1);
        EXPECT_EQ(opened.first().value(1).toString(), chosen);
        EXPECT_EQ(pano.explicitRenderName, chosen);
        EXPECT_TRUE(QFileInfo::exists(chosen));
    }
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("named*")}, QDir::Files).isEmpty());

    // Once the caller clears it, the render chooses a name from the templates again.
    pano.explicitRenderName.clear();
    RenderFinalZic renderer(false);
    ASSERT_EQ(renderer.render(&pano), 0);
    EXPECT_TRUE(QFileInfo(pano.explicitRenderName).fileName().startsWith(QLatin1String("named")));
    EXPECT_TRUE(QFileInfo::exists(pano.explicitRenderName));
}

TEST_F(RenderFinalDriverTest, StopsAndReports)
{
    makeProject(2);
    {
        // Aborted before the first step ends after the first picture, buffers freed.
        RenderFinalZic renderer(false);
        QObject::connect(&renderer, &RenderFinalZic::ProgressStep, &renderer, &RenderFinalZic::Abort,
                         Qt::DirectConnection);
        QSignalSpy closed(&renderer, &RenderFinalZic::ProgressClose);
        ZImageCached output;
        EXPECT_EQ(renderer.render(&pano, &output), 1);
        EXPECT_TRUE(renderer.pieces.isEmpty());
        EXPECT_EQ(closed.count(), 1);
    }
    {
        // A picture too large for this computer's memory cannot be read: 1 with the message,
        // which names the file and gives the size that is too large.
        const QString large = QFileInfo(pano.pictures[0]->filePath).absoluteFilePath();
        pano.pictures[0]->uncache();
        setPictureMemoryBudget(1000);
        RenderFinalZic renderer(false);
        QSignalSpy errors(renderer.messageConnector(), &ZMessageConnector::errorMessage);
        ZImageCached output;
        EXPECT_EQ(renderer.render(&pano, &output), 1);
        setPictureMemoryBudget(0);
        ASSERT_EQ(errors.size(), 1);
        const QString text = errors.last().first().toString();
        EXPECT_TRUE(text.startsWith(QStringLiteral("Image %1 cannot be read. The picture \"%2\" is ")
                                        .arg(pano.pictures[0]->filePath, large)))
            << text.toStdString();
        EXPECT_TRUE(text.endsWith(QLatin1String("It is not read."))) << text.toStdString();
        EXPECT_TRUE(renderer.pieces.isEmpty());
    }
    {
        // A picture whose file went away cannot be read: 1 with the message.
        const QString gone = pano.pictures[1]->filePath;
        QFile::remove(gone);
        pano.pictures[1]->uncache();
        RenderFinalZic renderer(false);
        QSignalSpy errors(renderer.messageConnector(), &ZMessageConnector::errorMessage);
        QSignalSpy closed(&renderer, &RenderFinalZic::ProgressClose);
        ZImageCached output;
        EXPECT_EQ(renderer.render(&pano, &output), 1);
        ASSERT_FALSE(errors.isEmpty());
        EXPECT_EQ(errors.last().first().toString(),
                  QStringLiteral("Image %1 cannot be read. File \"%2\" is not found")
                      .arg(gone, QFileInfo(gone).absoluteFilePath()));
        EXPECT_EQ(closed.count(), 1);
        EXPECT_TRUE(renderer.pieces.isEmpty());
    }
}

TEST_F(RenderFinalDriverTest, ErrorsOfThePassAreReportedWithResultTwo)
{
    makeProject(2);
    // The output file is held by a folder: the write fails and the render says so.
    QDir(dir.path()).mkpath(QStringLiteral("render.tif"));
    RenderFinalZic renderer(false);
    QSignalSpy errors(renderer.messageConnector(), &ZMessageConnector::errorMessage);
    EXPECT_EQ(renderer.render(&pano), 2);
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_TRUE(errors.first().first().toString().startsWith(QStringLiteral("What : ")));
    EXPECT_TRUE(errors.first().first().toString().endsWith(QStringLiteral("Catched :RenderDoubleWrap")));
}

TEST(RenderFinalInit, PreviewFactorFromTheLargestArea)
{
    struct Case { double area; int bytes; qint64 block; int factor; };
    const Case cases[] = {
        {3.2, 4, 8 << 20, 4},   // 12.8 MB against 800 kB
        {0.1, 4, 8 << 20, 1},
        {0.3, 4, 8 << 20, 2},
        {1e6, 4, 8 << 20, 64},  // capped
        {3.2, 4, 100000, 16},   // the pool's block is the smaller limit
    };
    for (const Case& c : cases)
        EXPECT_EQ(RenderFinalZic::previewFactorFor(c.area, c.bytes, c.block), c.factor) << c.area;
}

} // namespace

namespace {

class ZicWriterTest : public WarperFixture
{
protected:
    QTemporaryDir out;
};

TEST_F(ZicWriterTest, PushesFromManyRoundsAreAllWritten)
{
    ASSERT_TRUE(out.isValid());
    ZImageCached tiny(2, 2, ZImage::RGBA, 8);
    int expected = 0;
    {
        ZicWriter writer;
        for (int round = 0; round < 20; ++round) {
            for (int k = 0; k < 5; ++k) {
                writer.push(&tiny, out.filePath(QStringLiteral("p%1.tif").arg(expected++)), QStringLiteral("tif"),
                            1, false, 0, 0, 72.0f, PictureMetadata());
            }
            // Every other round the render thread waits; the others race the ending thread.
            if (round % 2 == 0) {
                writer.waitIdle();
                EXPECT_FALSE(writer.isBusy());
                EXPECT_EQ(writer.queued(), 0);
            }
        }
        // The destructor writes whatever is still queued.
    }
    for (int i = 0; i < expected; ++i)
        EXPECT_TRUE(QFileInfo::exists(out.filePath(QStringLiteral("p%1.tif").arg(i)))) << i;
}

TEST_F(ZicWriterTest, KeepsTheFirstFailedWrite)
{
    ASSERT_TRUE(out.isValid());
    QDir(out.path()).mkpath(QStringLiteral("held.tif"));
    ZImageCached tiny(2, 2, ZImage::RGBA, 8);
    ZicWriter writer;
    writer.push(&tiny, out.filePath(QStringLiteral("held.tif")), QStringLiteral("tif"), 1, false, 0, 0, 72.0f,
                PictureMetadata());
    writer.push(&tiny, out.filePath(QStringLiteral("fine.tif")), QStringLiteral("tif"), 1, false, 0, 0, 72.0f,
                PictureMetadata());
    writer.waitIdle();
    EXPECT_TRUE(QFileInfo::exists(out.filePath(QStringLiteral("fine.tif"))));
    EXPECT_THROW(writer.takeError(), ZException);
    // Taken once.
    EXPECT_NO_THROW(writer.takeError());
}

} // namespace

namespace {

TEST_F(RenderFinalDriverTest, GraphCutSeamsComeFromAReducedPass)
{
    makeProject(4, 1600, 800);
    pano.cutting = 1;
    pano.blendMode = 2;
    pano.renderFilenameTpl = QStringLiteral("seams");
    RenderFinalZic renderer(false);
    QSignalSpy errors(renderer.messageConnector(), &ZMessageConnector::errorMessage);
    QSignalSpy opened(&renderer, &RenderFinalZic::ProgressOpen);
    ASSERT_EQ(renderer.render(&pano), 0) << firstText(errors);
    EXPECT_EQ(opened.first().first().toString(), QStringLiteral("100 100 100 50 100 20 "));
    // One kept seam tile list per picture, from the reduced pass.
    ASSERT_EQ(renderer.seamTiles.size(), 4);
    for (const KeptSeamPieceList& tiles : renderer.seamTiles)
        EXPECT_FALSE(tiles.isEmpty());
    ZImage read;
    read.readCache(dir.filePath(QStringLiteral("seams.tif")), false);
    ASSERT_FALSE(read.isEmpty());
    read.savePngRGBA(QStringLiteral(ZEVRA_TEST_BINARY_DIR "/RenderFinalSeams.png"));
    double psnr = 0, covered = 0;
    compareWithScene(read, psnr, covered);
    EXPECT_GE(psnr, 30.0);
}

} // namespace

namespace {

QString xmpText(const PictureMetadata& m)
{
    const zpic::XmpPacket* x = m.xmp();
    return x ? QString::fromUtf8(reinterpret_cast<const char*>(x->data), int(x->length)) : QString();
}

void setXmp(PictureMetadata& m, const QByteArray& text)
{
    QByteArray bytes = text;
    zpic::XmpPacket packet;
    packet.length = uint32_t(bytes.size());
    packet.data = reinterpret_cast<uint8_t*>(bytes.data());
    m.setXmp(&packet);
}

TEST(RenderFinalMetadata, SphericalDescriptionOfLargeEquirectangularOutputs)
{
    PanoDef pano(0);
    pano.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
    RenderFinalZic renderer(&pano);
    {
        pano.panoWidth = 1200;
        pano.panoHeight = 600;
        PictureMetadata m;
        renderer.writeXmp(m);
        EXPECT_EQ(m.xmp(), nullptr);
    }
    {
        pano.panoWidth = 1201;
        pano.panoHeight = 1201;
        PictureMetadata m;
        renderer.writeXmp(m);
        EXPECT_TRUE(xmpText(m).contains(QStringLiteral("GPano:FullPanoHeightPixels=\"1201\"")));
        pano.panoWidth = 1201;
        pano.panoHeight = 1200;
        PictureMetadata none;
        renderer.writeXmp(none);
        EXPECT_EQ(none.xmp(), nullptr);
    }
    pano.panoWidth = 4000;
    pano.panoHeight = 1201;
    pano.xnMin = 0.25;
    pano.xnMax = 0.75;
    {
        PictureMetadata m;
        renderer.writeXmp(m);
        const QString text = xmpText(m);
        EXPECT_TRUE(text.contains(QStringLiteral("GPano:FullPanoWidthPixels=\"8000\""))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("GPano:CroppedAreaLeftPixels=\"2000\"")));
        EXPECT_TRUE(text.contains(QStringLiteral("GPano:CroppedAreaImageHeightPixels=\"1201\"")));
        EXPECT_TRUE(text.trimmed().startsWith(QStringLiteral("<x:xmpmeta"))) << text.toStdString();
    }
    {
        // An existing packet keeps its title and loses its old spherical attributes.
        PictureMetadata m;
        setXmp(m, "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"r\">"
                  "<rdf:Description GPano:ProjectionType=\"cylindrical\" dc:x=\"1\">"
                  "<dc:title>Harbour</dc:title></rdf:Description></rdf:RDF></x:xmpmeta>");
        renderer.writeXmp(m);
        const QString text = xmpText(m);
        EXPECT_TRUE(text.contains(QStringLiteral("<dc:title>Harbour</dc:title>"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("cylindrical")));
        EXPECT_EQ(text.count(QStringLiteral("GPano:ProjectionType")), 1);
        EXPECT_LT(text.indexOf(QStringLiteral("GPano:UsePanoramaViewer")), text.indexOf(QStringLiteral("</rdf:RDF>")));
    }
    {
        // No rdf:RDF: the description comes wrapped in one before the end of the packet.
        PictureMetadata m;
        setXmp(m, "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>");
        renderer.writeXmp(m);
        const QString text = xmpText(m);
        EXPECT_EQ(text.count(QStringLiteral("<rdf:RDF")), 1) << text.toStdString();
        EXPECT_EQ(text.count(QStringLiteral("GPano:SourcePhotosCount")), 1);
    }
    {
        // A crop without extent: no description.
        pano.xnMax = pano.xnMin;
        PictureMetadata m;
        renderer.writeXmp(m);
        EXPECT_EQ(m.xmp(), nullptr);
    }
}

} // namespace

namespace {

// The text a command prints, empty when the tool is not installed.
QString toolOutput(const QString& tool, const QStringList& arguments)
{
    const QString exe = QStandardPaths::findExecutable(tool);
    if (exe.isEmpty())
        return QString();
    QProcess p;
    p.start(exe, arguments);
    p.waitForFinished(-1);
    return QString::fromUtf8(p.readAllStandardOutput());
}

TEST_F(RenderFinalDriverTest, ColourModelsFollowTheModeAndTheOutputDepth)
{
    makeProject(2);
    pano.pictures[1]->isHdr = true;
    pano.colorDtScaler = 0.75f;
    struct Case { int mode; int depth; int active; float gain; float gammaOut; };
    const Case cases[] = {
        {0, 8, 0, 1.0f, 2.2f},
        {0, 32, 1, 1.0f, 2.2f},   // a float output keeps the models in use
        {1, 16, 1, 0.75f, 2.2f},  // the LDR mode's exposure scaler
        {2, 8, 1, 1.0f, 1.0f},    // HDR: linear output
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode * 100 + c.depth);
        pano.colorEqMode = c.mode;
        pano.fileDepth = c.depth;
        for (ColorTrf& m : pano.colors) {
            m.lutMode = 1 - c.active;
            m.gain = 3.0f;
        }
        pano.PrepareColorModels();
        for (int i = 0; i < 2; ++i) {
            const ColorTrf& m = pano.colors[i];
            EXPECT_EQ(m.lutMode, c.active);
            EXPECT_EQ(m.gain, c.gain);
            EXPECT_EQ(m.gammaOut, c.gammaOut);
            EXPECT_EQ(m.gammaIn, i == 1 ? 1.0f : 2.2f);  // the linear HDR picture
        }
        // The table is rebuilt: identity when inactive, the level curve otherwise.
        const ColorTrf& m = pano.colors[0];
        float x = 128.0f / 255.0f, y = x, z = x;
        if (c.active)
            m.levelTransform(x, y, z);
        EXPECT_FLOAT_EQ(m.table[0][128], x);
    }
}

TEST_F(RenderFinalDriverTest, FloatOutputOfOrdinaryPicturesIsRenderedAsHdrWithBracketRoles)
{
    makeProject(4);
    pano.fileDepth = 32;
    pano.stacks = {{0, 1, 2, 3}};
    // Ties: the first of equal exposures takes the role.
    pano.exposureFactors = {0.5f, 0.5f, 4.0f, 4.0f};
    struct Case { int mode; int modeAfter; QVector<int> roles; };
    const Case cases[] = {
        {0, 2, {-1, 0, 1, 0}},
        {1, 1, {0, 0, 0, 0}},  // not HDR: weights on, no roles
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        pano.colorEqMode = c.mode;
        pano.exposureWeights = false;
        RenderFinalZic renderer(false);
        QSignalSpy errors(renderer.messageConnector(), &ZMessageConnector::errorMessage);
        ZImageCached output;
        ASSERT_EQ(renderer.render(&pano, &output), 0) << firstText(errors);
        const PanoDef& d = renderer.definition;
        EXPECT_EQ(d.colorEqMode, c.modeAfter);
        EXPECT_TRUE(d.exposureWeights);
        EXPECT_TRUE(d.exposureWeightCurve.enabled);
        EXPECT_EQ(renderer.exposureRoles, c.roles);
        if (c.mode == 0)
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(d.colors[i].type(), 3) << i;
                EXPECT_EQ(d.colors[i].dT, pano.exposureFactors[i]) << i;
                EXPECT_EQ(d.colors[i].oeG, 0.0f) << i;
                EXPECT_EQ(d.colors[i].gammaIn, 2.2f) << i;
                EXPECT_EQ(d.colors[i].gammaOut, 1.0f) << i;
            }
        // The caller's definition keeps its own mode.
        EXPECT_EQ(pano.colorEqMode, c.mode);
        EXPECT_EQ(output.bitsPerComponent, 32);
    }
}

TEST_F(RenderFinalDriverTest, SeamPassWorksAtOneEighthWithAnIntegerPercent)
{
    // Pictures of 3200 x 2400 pixels: the largest covers about 5.7 million pixels of the full
    // output, 23 MB at four bytes against 800 kB, three halvings.
    makeProject(4);
    for (int i = 0; i < 4; ++i) {
        pano.pictures[i]->width = 3200;
        pano.pictures[i]->height = 2400;
        pano.cameras[i] = rectilinear(3200, 2400, 100.0, -180.0 + 90.0 * i, 0.0);
    }
    int W = 0, H = 0;
    pano.ComputeOptimalSize(W, H);
    // The bytes of a pixel follow the output depth: at 32 bits 91 MB against the pool's 1 MiB
    // block, four halvings.
    struct Case { int depth; int factor; float percent; };
    for (const Case& c : {Case{8, 8, 12.0f}, Case{32, 16, 6.0f}}) {
        SCOPED_TRACE(c.depth);
        pano.fileDepth = c.depth;
        RenderFinalZic renderer(false);
        renderer.definition.CopyFrom(&pano);
        renderer.initSeamPass();
        EXPECT_EQ(renderer.previewFactor, c.factor);
        EXPECT_EQ(renderer.definition.renderPercent, c.percent);
        EXPECT_EQ(renderer.definition.panoWidth, W / c.factor);
        EXPECT_EQ(renderer.definition.panoHeight, H / c.factor);
        EXPECT_EQ(renderer.definition.optimalWidth, W / c.factor);
        EXPECT_EQ(renderer.pieceLists.size(), 4);
    }
}

TEST_F(RenderFinalDriverTest, AnOutputImageTouchesNoFolder)
{
    makeProject(2);
    const QString folder = dir.filePath(QStringLiteral("out/sub"));
    pano.renderFolderTpl = folder;
    pano.fileEmbedAll = true;
    pano.outputPictures = true;
    RenderFinalZic renderer(false);
    bool asked = false;
    renderer.freeSpaceQuery = [&](const QString&) {
        asked = true;
        return std::make_pair(quint64(0), quint64(0));
    };
    ZImageCached output;
    EXPECT_EQ(renderer.render(&pano, &output), 0);
    EXPECT_FALSE(asked);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("out"))));
    EXPECT_EQ(output.width, 800);
}

TEST_F(RenderFinalDriverTest, DestinationErrorsComeBeforeAnyFile)
{
    makeProject(2);
    struct Case { quint64 available; bool blockFolder; const char* start; };
    const Case cases[] = {
        {1000, false, "Not enough space on destination folder\nFolder : \""},
        {0, false, "Not enough space on destination folder\nFolder : \""},
        {quint64(1) << 40, true, "Can't create folder: \""},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(round);
        const QString folder = dir.filePath(QStringLiteral("dest%1/sub").arg(round++));
        if (c.blockFolder) {
            // A plain file where the folder should be.
            QFile block(QFileInfo(folder).path());
            ASSERT_TRUE(block.open(QIODevice::WriteOnly));
        }
        pano.renderFolderTpl = folder;
        RenderFinalZic renderer(false);
        QString asked;
        renderer.freeSpaceQuery = [&](const QString& f) {
            asked = f;
            return std::make_pair(c.available, quint64(1) << 41);
        };
        QSignalSpy errors(renderer.messageConnector(), &ZMessageConnector::errorMessage);
        QSignalSpy logs(renderer.messageConnector(), &ZMessageConnector::logMessage);
        EXPECT_EQ(renderer.render(&pano), 2);
        ASSERT_FALSE(errors.isEmpty());
        const QString text = errors.first().first().toString();
        EXPECT_TRUE(text.startsWith(QStringLiteral("What : ") + QString::fromLatin1(c.start))) << text.toStdString();
        EXPECT_TRUE(text.contains(QDir::cleanPath(folder))) << text.toStdString();
        if (!c.blockFolder) {
            EXPECT_EQ(asked, QDir::cleanPath(folder));
            EXPECT_TRUE(text.contains(QStringLiteral("Available : ")));
            EXPECT_TRUE(text.contains(QStringLiteral(" (%1 bytes)\nNeeded : ").arg(c.available))) << text.toStdString();
            bool logged = false;
            for (const QList<QVariant>& l : logs)
                logged = logged || l.first().toString().startsWith(QStringLiteral("ZSystemInfo::DiskInfo("));
            EXPECT_TRUE(logged);
            // The folder was made; no picture went into it.
            EXPECT_TRUE(QDir(folder).exists());
            EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
        }
    }
}

TEST_F(RenderFinalDriverTest, APictureAcrossTheWrapSeamIsOneBufferSetPastTheRightEdge)
{
    makeProject(4);  // picture 0 looks along -180 degrees
    RenderFinalZic renderer(false);
    QVector<QRect> sets[4];
    bool seen = false;
    QObject::connect(&renderer, &RenderFinalZic::ProgressNextStage, &renderer,
                     [&](int, int, const QString& title) {
                         if (seen || title == QLatin1String("Warping"))
                             return;
                         seen = true;
                         for (const RenderBuffers* b : renderer.pieces)
                             sets[b->picture].append(
                                 QRect(b->x, b->y, b->colourImage->width, b->colourImage->height));
                     },
                     Qt::DirectConnection);
    ZImageCached output;
    ASSERT_EQ(renderer.render(&pano, &output), 0);
    ASSERT_TRUE(seen);
    ASSERT_EQ(sets[0].size(), 1);
    EXPECT_LT(sets[0][0].left(), 800);
    EXPECT_GT(sets[0][0].right(), 799);
    for (int i = 1; i < 4; ++i) {
        ASSERT_EQ(sets[i].size(), 1) << i;
        EXPECT_LE(sets[i][0].right(), 799) << i;
    }
}

// Two cameras in a cropped (not full-turn) panorama, one piece each.
class RenderPieceCacheTest : public RenderFinalDriverTest
{
protected:
    void SetUp() override
    {
        RenderFinalDriverTest::SetUp();
        makeProject(4);
        pano.xnMin = 0.25;
        pano.xnMax = 0.75;
        pano.panoWidth = pano.optimalWidth = 400;
        // Keep the two cameras looking at -90 and 0 degrees.
        pano.pictures.remove(2, 2);
        pano.cameras.remove(2, 2);
        pano.cameras[0].rotation = rotationFromYawPitchRoll(-40.0 * M_PI / 180.0, 0.0, 0.0);
        pano.cameras[0].updateGeometry(0);
        pano.cameras[1].rotation = rotationFromYawPitchRoll(40.0 * M_PI / 180.0, 0.0, 0.0);
        pano.cameras[1].updateGeometry(0);
        pano.colors.resize(2);
        pano.layers[0].images.resize(2);
    }

    QByteArray frame(RenderFinalZic& renderer, int& covered0, int& covered1)
    {
        ZImageCached output;
        EXPECT_EQ(renderer.render(&pano, &output), 0);
        const ZImage image = readCached(output);
        // The two cameras' own columns: yaw -40 and +40 degrees.
        covered0 = pixel<uint8_t>(image, 400 * (-40 + 90) / 180, 200)[3];
        covered1 = pixel<uint8_t>(image, 400 * (40 + 90) / 180, 200)[3];
        return QByteArray(reinterpret_cast<const char*>(image.data()), int(image.bytesPerLine() * image.height()));
    }
};

TEST_F(RenderPieceCacheTest, FirstFrameRecordsTheMapsLaterFramesReplayThemAndSkipUnmappedSlots)
{
    ASSERT_FALSE(pano.IsFull360());
    SeamCache cache;
    RenderFinalZic renderer(false);
    renderer.seamCache = &cache;
    int a = 0, b = 0;
    const QByteArray first = frame(renderer, a, b);
    EXPECT_EQ(a, 255);
    EXPECT_EQ(b, 255);
    ASSERT_EQ(cache.cpuData.size(), 2);
    EXPECT_EQ(cache.slotMap, QVector<int>({0, 1}));
    EXPECT_EQ(cache.enabled, QVector<bool>({true, true}));
    for (int i = 0; i < 2; ++i) {
        const SeamCacheEntry& e = cache.cpuData[i];
        EXPECT_EQ(e.picture, i);
        ASSERT_NE(e.coordinateMap, nullptr);
        EXPECT_EQ(e.coordinateMap->bytesPerPixel, 8);
        ASSERT_EQ(e.rects.size(), 1);
        EXPECT_EQ(e.rects[0].first.topLeft(), QPoint(0, 0));
        EXPECT_EQ(e.rects[0].first.width(), e.coordinateMap->width);
        EXPECT_GT(e.rects[0].second.left(), 0.25 - 1e-9);
        EXPECT_LT(e.rects[0].second.right(), 0.75 + 1e-9);
    }
    // The cut stage switched the cache to reuse: the replayed maps give the same picture.
    ASSERT_TRUE(cache.seamsReady);
    const QByteArray second = frame(renderer, a, b);
    int differ = 0, maxDiff = 0;
    for (int k = 0; k < first.size(); ++k) {
        const int dd = std::abs(int(uint8_t(first[k])) - int(uint8_t(second[k])));
        differ += dd != 0;
        maxDiff = std::max(maxDiff, dd);
    }
    // The maps hold positions relative to the picture's size: a replay lands within a rounding
    // step of the computed position.
    EXPECT_LE(maxDiff, 1) << differ;
    EXPECT_LT(differ, first.size() / 100);
    EXPECT_TRUE(cache.seamsReady);

    // A slot without an entry is skipped, and the next piece still takes its own slot.
    cache.slotMap = {-1, 1};
    frame(renderer, a, b);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 255);
    cache.seamsReady = true;
    cache.slotMap = {0, -1};
    frame(renderer, a, b);
    EXPECT_EQ(a, 255);
    EXPECT_EQ(b, 0);
    // Slots naming another picture's entry, or past the recorded ones, are warped afresh.
    for (const QVector<int>& slotMap : {QVector<int>({1, 0}), QVector<int>()}) {
        cache.seamsReady = true;
        cache.slotMap = slotMap;
        frame(renderer, a, b);
        EXPECT_EQ(a, 255);
        EXPECT_EQ(b, 255);
    }
}

TEST_F(RenderPieceCacheTest, APatchPictureLeavesTheCutPiecesTheirStoredWeights)
{
    // Picture 0 is a patch: it has a warp map but takes no part in the cut.
    BlendedLayer patch;
    patch.name = QStringLiteral("patch");
    patch.images = {pano.layers[0].images[0]};
    pano.layers[0].images.removeFirst();
    pano.layers.append(patch);
    SeamCache cache;
    RenderFinalZic renderer(false);
    renderer.seamCache = &cache;
    int a = 0, b = 0;
    frame(renderer, a, b);
    EXPECT_EQ(a, 255);
    EXPECT_EQ(b, 255);
    ASSERT_EQ(cache.cpuData.size(), 2);
    EXPECT_TRUE(cache.cpuData[0].patch);
    EXPECT_FALSE(cache.cpuData[1].patch);
    EXPECT_EQ(cache.cutEntries(), QVector<int>({1}));
    EXPECT_EQ(cache.cpuData[0].storedWeight, nullptr);
    ASSERT_NE(cache.cpuData[1].storedWeight, nullptr);
    EXPECT_EQ(cache.cpuData[1].storedWeight->width, cache.cpuData[1].coordinateMap->width);
    ASSERT_TRUE(cache.seamsReady);

    // The next frames restore the stored weight instead of cutting again: a mark put into it
    // stays.
    {
        zic::LockedLine line(*cache.cpuData[1].storedWeight, 0, true);
        line.data()[0] = 7;
    }
    for (int round = 0; round < 2; ++round) {
        frame(renderer, a, b);
        EXPECT_EQ(a, 255);
        EXPECT_EQ(b, 255);
        EXPECT_TRUE(cache.seamsReady);
        ASSERT_NE(cache.cpuData[1].storedWeight, nullptr);
        zic::LockedLine line(*cache.cpuData[1].storedWeight, 0, false);
        EXPECT_EQ(line.data()[0], 7) << round;
    }
}

} // namespace

namespace {

// "WIDTHxHEIGHT NAME" of every page of a TIFF as tiffinfo lists them.
QStringList tiffPages(const QString& path)
{
    const QString text = toolOutput(QStringLiteral("tiffinfo"), {path});
    QStringList pages;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString l = line.trimmed();
        if (l.startsWith(QLatin1String("=== TIFF directory")))
            pages.append(QString());
        else if (l.startsWith(QLatin1String("Image Width:")) && !pages.isEmpty()) {
            const QStringList parts = l.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (parts.size() >= 6)
                pages.last() += parts[2] + QLatin1Char('x') + parts[5];
        } else if (l.startsWith(QLatin1String("PageName:")) && !pages.isEmpty())
            pages.last() += QLatin1Char(' ') + l.mid(10).trimmed();
    }
    return pages;
}

// The values exiv2 prints for the keys (key -> value), empty without exiv2.
QMap<QString, QString> exivValues(const QString& path)
{
    QMap<QString, QString> values;
    const QString text = toolOutput(QStringLiteral("exiv2"), {QStringLiteral("-q"), QStringLiteral("-Pkv"), path});
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const int space = line.indexOf(QLatin1Char(' '));
        if (space > 0)
            values.insert(line.left(space), line.mid(space).trimmed());
    }
    return values;
}

TEST_F(RenderFinalDriverTest, LayeredFileHasOnePagePerOutput)
{
    if (QStandardPaths::findExecutable(QStringLiteral("tiffinfo")).isEmpty())
        GTEST_SKIP() << "tiffinfo (libtiff-tools) is not installed";
    makeProject(2);
    pano.fileEmbedAll = true;
    pano.outputPictures = true;
    struct Case { int compression; QStringList pages; };
    const Case cases[] = {
        // A placeholder page first, the pictures, the panorama last; picture 0 crosses the wrap
        // seam and is written as a full canvas, picture 1 as its one piece.
        {1, {"800x400 __PLACEHOLDER_FOR_THE_LATEST_LAYER__", "800x400 cam0", "223x186 cam1", "800x400 layered1"}},
        // No placeholder: the writer only queues, the panorama goes first.
        {0, {"800x400 layered0", "800x400 cam0", "223x186 cam1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compression);
        pano.fileCompression = c.compression;
        pano.renderFilenameTpl = QStringLiteral("layered%1").arg(c.compression);
        RenderFinalZic renderer(false);
        QSignalSpy errors(renderer.messageConnector(), &ZMessageConnector::errorMessage);
        ASSERT_EQ(renderer.render(&pano), 0) << firstText(errors);
        EXPECT_EQ(renderer.placeholder, c.compression == 1);
        const QString path = dir.filePath(QStringLiteral("layered%1.tif").arg(c.compression));
        const QStringList pages = tiffPages(path);
        EXPECT_EQ(pages, c.pages) << pages.join(QLatin1Char('|')).toStdString();
        // Nothing but the layered file.
        EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("*cam*.tif")}, QDir::Files).isEmpty());
        if (c.compression == 1) {
            // The panorama's page carries the rewritten EXIF block.
            const QString info = toolOutput(QStringLiteral("tiffinfo"), {QStringLiteral("-d"), path});
            EXPECT_GE(info.count(QStringLiteral("Software: ")), 4);
        }
    }
    // The panorama alone in a layered file needs no placeholder.
    pano.outputPictures = false;
    pano.fileCompression = 1;
    pano.renderFilenameTpl = QStringLiteral("alone");
    RenderFinalZic renderer(false);
    ASSERT_EQ(renderer.render(&pano), 0);
    EXPECT_TRUE(renderer.placeholder);
    EXPECT_EQ(tiffPages(dir.filePath(QStringLiteral("alone.tif"))), QStringList({"800x400 alone"}));
}

TEST_F(RenderFinalDriverTest, LayeredFileHoldsThePatchLayersPage)
{
    if (QStandardPaths::findExecutable(QStringLiteral("tiffinfo")).isEmpty())
        GTEST_SKIP() << "tiffinfo (libtiff-tools) is not installed";
    makeProject(2);
    // Picture 1 is a patch; its layer is no output of its own, yet the blend stage writes it.
    BlendedLayer patch;
    patch.name = QStringLiteral("Patch");
    patch.output = 0;
    patch.images = {pano.layers[0].images[1]};
    pano.layers[0].images.removeLast();
    pano.layers[0].name = QStringLiteral("Base");
    pano.layers[0].output = 1;
    pano.layers.append(patch);
    pano.fileEmbedAll = true;
    pano.outputLayers = 1;
    pano.outputPanorama = true;
    for (int compression : {1, 0}) {
        SCOPED_TRACE(compression);
        pano.fileCompression = compression;
        pano.renderFilenameTpl = QStringLiteral("patched%1").arg(compression);
        RenderFinalZic renderer(false);
        QSignalSpy errors(renderer.messageConnector(), &ZMessageConnector::errorMessage);
        ASSERT_EQ(renderer.render(&pano), 0) << firstText(errors);
        const QStringList pages = tiffPages(dir.filePath(QStringLiteral("patched%1.tif").arg(compression)));
        const QStringList expected =
            compression == 1 ? QStringList({"800x400 __PLACEHOLDER_FOR_THE_LATEST_LAYER__", "800x400 Base",
                                            "800x400 Patch", "800x400 patched1"})
                             : QStringList({"800x400 Base", "800x400 Patch", "800x400 patched0"});
        EXPECT_EQ(pages.size(), expected.size()) << pages.join(QLatin1Char('|')).toStdString();
        for (const QString& page : expected)
            EXPECT_TRUE(pages.contains(page)) << page.toStdString() << " in " << pages.join(QLatin1Char('|')).toStdString();
    }
}

} // namespace

namespace {

// A large enough equirectangular output for the spherical description, as a plain TIFF at 8
// and 16 bits and as a layered file: what other programs read back from the files.
TEST_F(RenderFinalDriverTest, OutputFilesCarrySizeExifAndSphericalDescription)
{
    if (QStandardPaths::findExecutable(QStringLiteral("exiv2")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("tiffinfo")).isEmpty())
        GTEST_SKIP() << "exiv2 or tiffinfo is not installed";
    makeProject(4, 2402, 1201);
    struct Case { int depth; bool layered; };
    const Case cases[] = {{8, false}, {16, false}, {8, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth * 10 + c.layered);
        pano.fileDepth = c.depth;
        pano.fileEmbedAll = c.layered;
        pano.renderFilenameTpl = QStringLiteral("meta%1%2").arg(c.depth).arg(c.layered ? "L" : "");
        RenderFinalZic renderer(false);
        QSignalSpy errors(renderer.messageConnector(), &ZMessageConnector::errorMessage);
        ASSERT_EQ(renderer.render(&pano), 0) << firstText(errors);
        const QString path = dir.filePath(pano.renderFilenameTpl + QStringLiteral(".tif"));
        const QString info = toolOutput(QStringLiteral("tiffinfo"), {path});
        EXPECT_TRUE(info.contains(QStringLiteral("Image Width: 2402 Image Length: 1201"))) << info.toStdString();
        EXPECT_TRUE(info.contains(QStringLiteral("Bits/Sample: %1").arg(c.depth)));
        const QMap<QString, QString> v = exivValues(path);
        EXPECT_EQ(v.value(QStringLiteral("Exif.Image.Orientation")), QStringLiteral("1"));
        EXPECT_EQ(v.value(QStringLiteral("Exif.Image.Software")), QCoreApplication::applicationName());
        if (!QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty()) {
            EXPECT_EQ(v.value(QStringLiteral("Exif.Image.Model")), QStringLiteral("Cam0"));  // the first source's
        }
        EXPECT_EQ(v.value(QStringLiteral("Exif.Photo.PixelXDimension")), QStringLiteral("2402"));
        EXPECT_EQ(v.value(QStringLiteral("Exif.Photo.PixelYDimension")), QStringLiteral("1201"));
        EXPECT_TRUE(v.value(QStringLiteral("Exif.Photo.UserComment")).contains(QStringLiteral("4 pictures")))
            << v.value(QStringLiteral("Exif.Photo.UserComment")).toStdString();
        EXPECT_EQ(v.value(QStringLiteral("Xmp.GPano.ProjectionType")), QStringLiteral("equirectangular"));
        EXPECT_EQ(v.value(QStringLiteral("Xmp.GPano.UsePanoramaViewer")), QStringLiteral("True"));
        EXPECT_EQ(v.value(QStringLiteral("Xmp.GPano.FullPanoWidthPixels")), QStringLiteral("2402"));
        EXPECT_EQ(v.value(QStringLiteral("Xmp.GPano.CroppedAreaImageHeightPixels")), QStringLiteral("1201"));
        EXPECT_EQ(v.value(QStringLiteral("Xmp.GPano.SourcePhotosCount")), QStringLiteral("4"));
        if (c.depth == 8) {
            ZImage read;
            read.readCache(path, true);
            ASSERT_EQ(read.width(), 2402);
            double psnr = 0, covered = 0;
            compareWithScene(read, psnr, covered);
            EXPECT_GE(psnr, 30.0);
        }
    }
}

} // namespace

namespace {

// Pages of width k + 1 pushed in order k = 0, 1, ...: the page widths of the file.
QStringList pushedPages(int count)
{
    QStringList expected;
    for (int k = 0; k < count; ++k)
        expected.append(QStringLiteral("%1x2 p%2").arg(k + 1).arg(k));
    return expected;
}

TEST_F(ZicWriterTest, BlocksAreWrittenInPushOrderByTheWriterThread)
{
    ASSERT_TRUE(out.isValid());
    if (QStandardPaths::findExecutable(QStringLiteral("tiffinfo")).isEmpty())
        GTEST_SKIP() << "tiffinfo (libtiff-tools) is not installed";
    const int count = 12;
    const QString path = out.filePath(QStringLiteral("ordered.tif"));
    ZImageVirtualLayer file;
    file.create(path, QStringLiteral("tiff"), count, 0);
    ZicWriter writer;
    for (int k = 0; k < count; ++k) {
        ZImageCached page(k + 1, 2, ZImage::RGBA, 8);
        writer.pushBlock(&page, &file, QStringLiteral("p%1").arg(k), false, 0, 72.0f, 0, PictureMetadata());
    }
    writer.waitIdle();
    EXPECT_FALSE(writer.isRunning());
    EXPECT_EQ(writer.queued(), 0);
    EXPECT_NO_THROW(writer.takeError());
    file.close();
    EXPECT_EQ(tiffPages(path), pushedPages(count));
}

// Rounds of pushes into a layered file and into stand-alone files, drained sometimes while the
// thread runs and sometimes after it has ended, then closed: every job is written, none into a
// closed file.
TEST_F(ZicWriterTest, PushDrainCloseLosesNoJob)
{
    ASSERT_TRUE(out.isValid());
    const bool pages = !QStandardPaths::findExecutable(QStringLiteral("tiffinfo")).isEmpty();
    ZicWriter writer;
    ZImageCached tiny(2, 2, ZImage::RGBA, 8);
    for (int round = 0; round < 8; ++round) {
        const int count = 3 + round % 4;
        const QString path = out.filePath(QStringLiteral("round%1.tif").arg(round));
        ZImageVirtualLayer file;
        file.create(path, QStringLiteral("tiff"), count, 0);
        for (int k = 0; k < count; ++k) {
            ZImageCached page(k + 1, 2, ZImage::RGBA, 8);
            writer.pushBlock(&page, &file, QStringLiteral("p%1").arg(k), false, 0, 72.0f, 0, PictureMetadata());
            writer.push(&tiny, out.filePath(QStringLiteral("s%1_%2.tif").arg(round).arg(k)), QStringLiteral("tif"), 1,
                        false, 0, 0, 72.0f, PictureMetadata());
            if ((round + k) % 3 == 0)
                writer.waitIdle();
        }
        writer.waitIdle();
        file.close();
        EXPECT_NO_THROW(writer.takeError());
        if (pages) {
            EXPECT_EQ(tiffPages(path), pushedPages(count)) << round;
        }
        for (int k = 0; k < count; ++k)
            EXPECT_TRUE(QFileInfo::exists(out.filePath(QStringLiteral("s%1_%2.tif").arg(round).arg(k))));
    }
}

} // namespace

namespace {

TEST_F(RenderFinalDriverTest, PicturesAreReadAtTheirShareOfTheRenderScale)
{
    makeProject(4, 1600, 800);
    for (float percent : {100.0f, 50.0f, 10.0f}) {
        SCOPED_TRACE(percent);
        pano.renderPercent = percent;
        RenderFinalZic renderer(false);
        ZImageCached output;
        ASSERT_EQ(renderer.render(&pano, &output), 0);
        QVector<int> histogram;
        QVector<double> ratios;
        renderer.definition.ComputeScaleRatios(histogram, ratios);
        ASSERT_EQ(ratios.size(), 4);
        const double s = percent / 100.0;
        float largest = 0.0f;
        for (int i = 0; i < 4; ++i) {
            ASSERT_GT(ratios[i], 0.0);
            const double expected = std::min(1.0, std::max(s, ratios[i] * s));
            EXPECT_FLOAT_EQ(renderer.definition.cameras[i].workScale, float(expected)) << i;
            largest = std::max(largest, renderer.layerRects[i].ratio);
        }
        // The layer ratios are normalised to the largest.
        EXPECT_FLOAT_EQ(largest, 1.0f);
    }
}

} // namespace

namespace {

TEST_F(RenderFinalDriverTest, TimingTableOnlyWithTiming)
{
    makeProject(2);
    const QStringList labels = {"  TOTAL ", "  RenderFinalInit ", "  ReadImage ", "  RenderPieces ",
                                "  CreatePreview ", "  Ghost\t", "  Blending ", "  Save ", "  BlocWrite ",
                                "  BlocRead "};
    for (bool timing : {false, true}) {
        SCOPED_TRACE(timing);
        for (qint64& v : pano.benchmark)
            v = -7;
        RenderFinalZic renderer(timing);
        QSignalSpy logs(renderer.messageConnector(), &ZMessageConnector::logMessage);
        ZImageCached output;
        ASSERT_EQ(renderer.render(&pano, &output), 0);
        QStringList table;
        for (const QList<QVariant>& l : logs) {
            const QString text = l.first().toString();
            for (const QString& label : labels)
                if (text.startsWith(label))
                    table.append(label);
        }
        EXPECT_EQ(table, timing ? labels : QStringList());
        EXPECT_EQ(pano.benchmark[PanoDef::RenderTotal] >= 0, timing);
        EXPECT_EQ(pano.benchmark[PanoDef::RenderInit] >= 0, timing);
        EXPECT_EQ(pano.benchmark[PanoDef::RenderTempWrite] >= 0, timing);
        // Without timing no timer runs; with it they are reset after the table.
        qint64 ticks = 0;
        for (int t = 0; t < ZChronometer::threadCount(QStringLiteral("RENDERALL"), false); ++t)
            ticks += ZChronometer::elapsed(QStringLiteral("RENDERALL"), t);
        EXPECT_EQ(ticks, 0);
    }
}

} // namespace

namespace {

TEST_F(RenderFinalDriverTest, MemoryChecksComeInOrderWithTheirTexts)
{
    makeProject(4);
    const QString ghost = QStringLiteral(
        "What : \n- Not enough memory for using antighost, too many pictures are may be overlapped.\n- Check "
        "application memory settings to adjust parameters at your usage.\n- If pictures are bracketed, try to "
        "organize them by exposure layers. It could help.\n\nEmit   : RenderFinalZicInit, line 490\nCatched "
        ":RenderDoubleWrap");
    const QString line = QStringLiteral(
        "What : \n- Not enough memory for rendering one line. Cache is maybe too divided, check memory parameters "
        "in general settings.\n\nEmit   : RenderFinalZicInit, line 499\nCatched :RenderDoubleWrap");
    struct Case { int blocks; int cutting; int width; QString text; };
    const Case cases[] = {
        // Each picture of the full turn meets its two neighbours: 3 x 3 blocks are needed.
        {8, 1, 800, ghost},
        {9, 1, 800, QString()},
        // Both short: the seam memory is reported first.
        {8, 1, 70000, ghost},
        // 16 bytes a pixel of a 70000-pixel line do not fit in a 1 MiB block.
        {64, 0, 70000, line},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocks * 1000000 + c.width);
        ZPoolMemManager::instance()->create(c.blocks, 8, 1);
        ASSERT_EQ(ZPoolMemManager::instance()->blockCount(), c.blocks);
        pano.cutting = c.cutting;
        pano.panoWidth = pano.optimalWidth = c.width;
        pano.panoHeight = pano.optimalHeight = c.width / 2;
        RenderFinalZic renderer(false);
        QSignalSpy errors(renderer.messageConnector(), &ZMessageConnector::errorMessage);
        QSignalSpy pausable(&renderer, &RenderFinalZic::CanBePausedAborted);
        ZImageCached output;
        if (c.text.isEmpty() ) {
            EXPECT_EQ(renderer.render(&pano, &output), 0) << firstText(errors);
            continue;
        }
        EXPECT_EQ(renderer.render(&pano, &output), 2);
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors.first().first().toString(), c.text);
        ASSERT_FALSE(pausable.isEmpty());
        EXPECT_FALSE(pausable.last().first().toBool());
    }
}

TEST(RenderFinalPause, AnAbortGivenWhilePausedActsOnResume)
{
    RenderFinalZic renderer(false);
    // Resuming what is not paused changes nothing.
    renderer.Pause(false);
    renderer.Pause(false);
    EXPECT_TRUE(renderer.canContinue());
    // The controlling thread pauses and aborts; the render thread waits at its next check until
    // another thread resumes it, and then stops.
    std::thread control([&] {
        renderer.Pause(true);
        renderer.Abort();
    });
    control.join();
    std::thread resume([&] { renderer.Pause(false); });
    EXPECT_FALSE(renderer.canContinue());
    resume.join();
    // Released: the check no longer waits.
    EXPECT_FALSE(renderer.canContinue());
}

// A picture outside the crop, one whose layer entry is not shown, and a layer marked for
// output that holds no picture.
TEST_F(RenderFinalDriverTest, PicturesAndLayersWithoutWorkAreLeftOut)
{
    makeProject(4);
    pano.xnMin = 0.25;
    pano.xnMax = 0.75;
    pano.panoWidth = pano.optimalWidth = 400;  // picture 0 looks backwards
    pano.layers[0].images[2].preview = 0;
    BlendedLayer empty;
    empty.name = QStringLiteral("empty");
    empty.output = 1;
    pano.layers[0].output = 1;
    pano.layers.append(empty);
    pano.outputLayers = 1;
    pano.outputPanorama = false;
    pano.outputPictures = true;
    pano.renderFilenameTpl = QStringLiteral("work");
    RenderFinalZic renderer(false);
    QSignalSpy errors(renderer.messageConnector(), &ZMessageConnector::errorMessage);
    QSignalSpy stages(&renderer, &RenderFinalZic::ProgressNextStage);
    QSignalSpy steps(&renderer, &RenderFinalZic::ProgressStep);
    QVector<int> warped;
    int stepsAtCut = -1;
    QObject::connect(&renderer, &RenderFinalZic::ProgressNextStage, &renderer,
                     [&](int, int, const QString& title) {
                         if (stepsAtCut >= 0 || title == QLatin1String("Warping"))
                             return;
                         stepsAtCut = steps.count();
                         for (const RenderBuffers* b : renderer.pieces)
                             warped.append(b->picture);
                     },
                     Qt::DirectConnection);
    ASSERT_EQ(renderer.render(&pano), 0) << firstText(errors);
    ASSERT_FALSE(stages.isEmpty());
    EXPECT_EQ(stages.first().at(1).toInt(), 4);  // the stage counts every picture
    // Pictures 0 (no piece) and 1, 3 step; picture 2 is not used at all.
    EXPECT_EQ(stepsAtCut, 3);
    EXPECT_EQ(warped, QVector<int>({1, 3}));
    const LayerRect& r = renderer.layerRects[0];
    EXPECT_EQ(QRect(r.offsetX, r.offsetY, r.width, r.height), QRect(400, 400, 0, 0));
    EXPECT_GT(renderer.layerRects[1].width, 0);
    EXPECT_EQ(renderer.definition.layers[1].output, 0);
    EXPECT_EQ(renderer.definition.layers[0].output, 1);
    // Single-picture files of the used pictures with pieces only.
    const QStringList files = QDir(dir.path()).entryList({QStringLiteral("*.tif")}, QDir::Files);
    EXPECT_EQ(files.filter(QStringLiteral("cam")).size(), 2) << files.join(' ').toStdString();
    EXPECT_TRUE(files.filter(QStringLiteral("cam2")).isEmpty());
    EXPECT_TRUE(files.filter(QStringLiteral("cam0")).isEmpty());
}

} // namespace
