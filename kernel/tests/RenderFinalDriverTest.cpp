// The final renderer end to end: pictures cut from a known equirectangular scene by known
// rectilinear cameras, written as JPEG files, read back through the picture records and
// rendered; plus the writer thread and the pass set-up rules.

#include "RenderFinalZic.h"

#include "Camera.h"
#include "ImageCache.h"
#include "ImageDef.h"
#include "PanoDef.h"
#include "WarperTestSupport.h"
#include "ZImage.h"
#include "ZImageCached.h"
#include "ZException.h"
#include "ZImageLibrary.h"
#include "ZPicMetadata.h"
#include "ZPoolMemManager.h"
#include "ZProjection.h"
#include "ZTempFolderManager.h"
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>

using namespace warpertest;

namespace {

// A smooth, everywhere-textured scene over the sphere (values 0..255).
void scene(double lon, double lat, double rgb[3])
{
    // The amplitudes keep the channels within 28..228 and 38..218, so rounding to 8 bits never
    // clips. Longitude enters only with whole factors, which makes the scene continuous where -180
    // and 180 degrees meet.
    rgb[0] = 128.0 + 100.0 * std::sin(3.0 * lon) * std::cos(2.0 * lat);
    rgb[1] = 128.0 + 100.0 * std::cos(5.0 * lat + lon);
    rgb[2] = 128.0 + 90.0 * std::sin(2.0 * lon + 4.0 * lat);
}

Camera rectilinear(int w, int h, double hfovDeg, double yawDeg, double pitchDeg)
{
    Camera c;
    c.cx = w / 2.0;
    c.cy = h / 2.0;
    // hfovDeg * pi / 360 is half the field of view in radians. For w = 320 and 100 degrees this is
    // 160 / tan(50 degrees), about 134.3 pixels.
    c.f = (w / 2.0) / std::tan(hfovDeg * M_PI / 360.0);
    c.radius = std::min(w, h) / 2.0;
    c.rotation = rotationFromYawPitchRoll(yawDeg * M_PI / 180.0, pitchDeg * M_PI / 180.0, 0.0);
    // Comes last, once the fields that describe the camera are set.
    c.updateGeometry(0);
    return c;
}

std::string firstText(const QSignalSpy& spy)
{
    // first() on an empty list is not allowed, so a spy that caught nothing gives an empty string.
    // The tests stream this into assertions, where it is evaluated only after a failure and so
    // after render has run.
    return spy.isEmpty() ? std::string() : spy.first().first().toString().toStdString();
}

class RenderFinalDriverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(temp.isValid());
        initImageIO(nullptr);
        ZPoolMemManager::instance()->create(128, 8, 1);
        ZTempFolderManager* folders = ZTempFolderManager::instance();
        // The folder manager is shared by the whole process, so its roots are kept for TearDown
        // before the test's own folder replaces them.
        savedRoots = folders->roots();
        folders->setRoots({temp.path()});
    }
    void TearDown() override
    {
        // The definition holds plain pointers into records, so its list is emptied before the
        // records are released. The records in turn go before the pool is created anew and image
        // input and output is shut down.
        pano.pictures.clear();
        records.clear();
        ZTempFolderManager::instance()->setRoots(savedRoots);
        ZPoolMemManager::instance()->create(16, 8, 1);
        exitImageIO();
    }

    // Four cameras around the horizon, 100 degrees wide, each picture cut from the scene.
    void makeProject(int count = 4, int W = 800, int H = 400)
    {
        // With four pictures the cameras stand 90 degrees apart and see 100, so neighbours share
        // 10 degrees at the horizon. With two they stand 180 degrees apart and leave gaps of 80
        // degrees.
        const int w = 320, h = 240;
        // The definition holds its projection by raw pointer, so the old one is deleted before
        // release() hands over the new one. Calling makeProject again therefore does not leak.
        delete pano.projectionObject;
        pano.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
        pano.panoWidth = pano.optimalWidth = W;
        pano.panoHeight = pano.optimalHeight = H;
        pano.projectFilename = dir.filePath(QStringLiteral("project.pano"));
        pano.renderFolderTpl = dir.path();
        pano.renderFilenameTpl = QStringLiteral("render");
        pano.fileType = QStringLiteral("tif");
        pano.fileCompression = 1;
        pano.cutting = 0;
        pano.blendMode = 1;
        BlendedLayer layer;
        for (int i = 0; i < count; ++i) {
            // For count = 4 the yaws are -180, -90, 0 and 90 degrees.
            const Camera c = rectilinear(w, h, 100.0, -180.0 + 360.0 * i / count, 0.0);
            QImage picture(w, h, QImage::Format_RGB888);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Each pixel is traced out to the sphere through the same camera that the
                    // definition receives, so a correct rendering must give the scene back.
                    double lon, lat, rgb[3];
                    c.imageToSphere(x, y, lon, lat);
                    scene(lon, lat, rgb);
                    picture.setPixel(x, y, qRgb(int(rgb[0] + 0.5), int(rgb[1] + 0.5), int(rgb[2] + 0.5)));
                }
            const QString path = dir.filePath(QStringLiteral("cam%1.jpg").arg(i));
            // Quality 97 keeps the JPEG loss small beside the 30 dB that the tests ask for.
            ASSERT_TRUE(picture.save(path, "JPG", 97));
            // The tags are optional: without exiftool on the path the pictures simply stay
            // untagged. Each picture gets its own model name, Cam0, Cam1 and so on.
            if (!QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty())
                QProcess::execute(QStringLiteral("exiftool"),
                                  {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                   QStringLiteral("-Make=Rig"), QStringLiteral("-Model=Cam%1").arg(i),
                                   QStringLiteral("-FocalLength=4.0"), path});
            ImageDef* record = nullptr;
            ASSERT_TRUE(ImageDef::fromPath(path, record, false)) << path.toStdString();
            // The record goes to its owner at once, so it is released even if a later picture
            // fails. pano.pictures only borrows the pointer.
            records.emplace_back(record);
            pano.pictures.append(record);
            pano.cameras.append(c);
            // The first argument is the picture's index in pano.pictures and pano.cameras, so the
            // entries must be appended in the same order as those lists.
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
                // Pixels are read as four bytes, so this suits 8-bit RGBA only. The definition
                // must still have the size and window used for the rendering, because it maps x, y
                // back to the sphere.
                const uint8_t* p = pixel<uint8_t>(out, x, y);
                // Pixels that are not fully opaque count neither towards the error nor towards the
                // coverage.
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
        // The squared error is averaged over 3 channels of n pixels; 30 dB means a mean of about
        // 65, or roughly 8 levels. An image without opaque pixels gives 0 instead of a division by
        // zero, and so fails the callers' limits.
        psnr = n ? 10.0 * std::log10(255.0 * 255.0 / (se / (3.0 * n))) : 0.0;
    }

    QTemporaryDir dir, temp;
    QStringList savedRoots;
    PanoDef pano{0};
    // Records obtained from fromPath are given back through ImageDef::Release, not with delete.
    struct Releaser { void operator()(ImageDef* p) const { ImageDef::Release(p); } };
    std::vector<std::unique_ptr<ImageDef, Releaser>> records;
};

TEST_F(RenderFinalDriverTest, RendersTheSceneIntoTheOutputImageWithoutFiles)
{
    makeProject();
    for (int blend : {1, 2}) {
        pano.blendMode = blend;
        // Each blend mode gets a fresh renderer, and the spies are attached before render so that
        // no signal is missed.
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
        // The pictures reach about 42 degrees above and below the horizon at their centres and
        // about 32 where neighbours meet. That covers some 43 percent of the full sphere's 800 x
        // 400 window, just above this limit.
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
        // Each depth writes its own file, so the second round cannot pass by reading what the
        // first one left.
        pano.renderFilenameTpl = QStringLiteral("render%1").arg(depth);
        RenderFinalZic renderer(false);
        QSignalSpy errors(renderer.messageConnector(), &ZMessageConnector::errorMessage);
        QSignalSpy opened(&renderer, &RenderFinalZic::ProgressOpen);
        ASSERT_EQ(renderer.render(&pano), 0) << firstText(errors);
        ASSERT_EQ(opened.count(), 1);
        // Picture loop, then the panorama's blend and save.
        EXPECT_EQ(opened.first().first().toString(), QStringLiteral("100 100 20 "));
        const QString path = dir.filePath(QStringLiteral("render%1.tif").arg(depth));
        // Without an output image as second argument, render saves to the render folder under the
        // file name and type set in the definition.
        ASSERT_TRUE(QFileInfo::exists(path)) << path.toStdString();
        ZImage read;
        read.readCache(path, true);
        ASSERT_FALSE(read.isEmpty());
        EXPECT_EQ(read.width(), 800);
        EXPECT_EQ(read.height(), 400);
        EXPECT_EQ(read.bitsPerComponent(), depth);
        // The comparison reads one byte per channel, so the 16-bit file is checked for size and
        // depth only.
        if (depth == 8) {
            double psnr = 0, covered = 0;
            compareWithScene(read, psnr, covered);
            EXPECT_GE(psnr, 30.0);
            EXPECT_GT(covered, 0.4);
        }
    }
}

TEST_F(RenderFinalDriverTest, StopsAndReports)
{
    makeProject(2);
    {
        // Aborted before the first step ends after the first picture, buffers freed.
        RenderFinalZic renderer(false);
        // A direct connection runs Abort inside the emit, so the request stands before the
        // renderer takes its next step. A queued one would wait for an event loop that this test
        // does not run.
        QObject::connect(&renderer, &RenderFinalZic::ProgressStep, &renderer, &RenderFinalZic::Abort,
                         Qt::DirectConnection);
        QSignalSpy closed(&renderer, &RenderFinalZic::ProgressClose);
        ZImageCached output;
        EXPECT_EQ(renderer.render(&pano, &output), 1);
        EXPECT_TRUE(renderer.pieces.isEmpty());
        // An aborted render still closes its progress, exactly once; the failed one below does
        // too.
        EXPECT_EQ(closed.count(), 1);
    }
    {
        // A picture whose file went away cannot be read: 1 with the message.
        const QString gone = pano.pictures[1]->filePath;
        QFile::remove(gone);
        // The pixels may still be in memory from the render above. Dropping them forces the record
        // back to the file, which is now gone.
        pano.pictures[1]->uncache();
        RenderFinalZic renderer(false);
        QSignalSpy errors(renderer.messageConnector(), &ZMessageConnector::errorMessage);
        QSignalSpy closed(&renderer, &RenderFinalZic::ProgressClose);
        ZImageCached output;
        EXPECT_EQ(renderer.render(&pano, &output), 1);
        ASSERT_FALSE(errors.isEmpty());
        // An abort and an unreadable picture both return 1, so the message is what tells them
        // apart.
        EXPECT_EQ(errors.last().first().toString(), QStringLiteral("Image %1 cannot be read.").arg(gone));
        EXPECT_EQ(closed.count(), 1);
        EXPECT_TRUE(renderer.pieces.isEmpty());
    }
}

TEST_F(RenderFinalDriverTest, ErrorsOfThePassAreReportedWithResultTwo)
{
    makeProject(2);
    // The output file is held by a folder: the write fails and the render says so.
    QDir(dir.path()).mkpath(QStringLiteral("render.tif"));
    // No output image is passed to render below, so it must write render.tif, whose path is now
    // taken by the folder.
    RenderFinalZic renderer(false);
    QSignalSpy errors(renderer.messageConnector(), &ZMessageConnector::errorMessage);
    // The 2 sets an error thrown during the pass apart from the 1 of an abort or an unreadable
    // picture.
    EXPECT_EQ(renderer.render(&pano), 2);
    ASSERT_FALSE(errors.isEmpty());
    // Only the start and the end of the message are fixed here; the text between them depends on
    // the error.
    EXPECT_TRUE(errors.first().first().toString().startsWith(QStringLiteral("What : ")));
    EXPECT_TRUE(errors.first().first().toString().endsWith(QStringLiteral("Catched :RenderDoubleWrap")));
}

TEST(RenderFinalInit, PreviewFactorFromTheLargestArea)
{
    // area counts millions of pixels: 3.2 at 4 bytes is 12.8 MB. The expected factors are the
    // smallest powers of two whose square brings that under the limit. 12.8 MB / 800 kB = 16 gives
    // 4, 1.2 MB / 800 kB = 1.5 gives 2, and 12.8 MB / 100 kB = 128 needs 16, as 8 x 8 is only 64.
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
    // push takes the image by address, so tiny is declared outside the writer's scope and outlives
    // every queued write.
    ZImageCached tiny(2, 2, ZImage::RGBA, 8);
    int expected = 0;
    {
        // The inner scope ends the writer before the files are checked. Round 19 is odd and does
        // not wait, so its five images may still be queued when the destructor runs.
        ZicWriter writer;
        for (int round = 0; round < 20; ++round) {
            for (int k = 0; k < 5; ++k) {
                // expected numbers the files across all rounds, p0 to p99 for 20 rounds of 5, and
                // then serves as the count for the check below.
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
    // A folder with the file's name makes the first write fail.
    QDir(out.path()).mkpath(QStringLiteral("held.tif"));
    ZImageCached tiny(2, 2, ZImage::RGBA, 8);
    ZicWriter writer;
    writer.push(&tiny, out.filePath(QStringLiteral("held.tif")), QStringLiteral("tif"), 1, false, 0, 0, 72.0f,
                PictureMetadata());
    // Queued behind the failing image to show that one failed write does not stop the writer from
    // handling the next.
    writer.push(&tiny, out.filePath(QStringLiteral("fine.tif")), QStringLiteral("tif"), 1, false, 0, 0, 72.0f,
                PictureMetadata());
    writer.waitIdle();
    EXPECT_TRUE(QFileInfo::exists(out.filePath(QStringLiteral("fine.tif"))));
    // The failure happened while the queue was being worked off and is thrown only here, in the
    // caller. waitIdle must come first, or the write might not have been tried yet.
    EXPECT_THROW(writer.takeError(), ZException);
    // Taken once.
    EXPECT_NO_THROW(writer.takeError());
}

} // namespace

namespace {

TEST_F(RenderFinalDriverTest, GraphCutSeamsComeFromAReducedPass)
{
    // Twice the usual width and height, with the same four pictures.
    makeProject(4, 1600, 800);
    pano.cutting = 1;
    pano.blendMode = 2;
    pano.renderFilenameTpl = QStringLiteral("seams");
    RenderFinalZic renderer(false);
    QSignalSpy errors(renderer.messageConnector(), &ZMessageConnector::errorMessage);
    QSignalSpy opened(&renderer, &RenderFinalZic::ProgressOpen);
    ASSERT_EQ(renderer.render(&pano), 0) << firstText(errors);
    // With cutting at 1 and blend mode 2 the progress announces six stages, against three in the
    // test of the plain TIFF output. The trailing space belongs to the string.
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
    // compareWithScene gives 0 dB when nothing is opaque, so this limit also rejects an empty
    // rendering.
    EXPECT_GE(psnr, 30.0);
}

} // namespace

namespace {

QString xmpText(const PictureMetadata& m)
{
    // Metadata without a packet gives an empty string. The length is passed explicitly, so the
    // data need not end in a zero byte.
    const zpic::XmpPacket* x = m.xmp();
    return x ? QString::fromUtf8(reinterpret_cast<const char*>(x->data), int(x->length)) : QString();
}

void setXmp(PictureMetadata& m, const QByteArray& text)
{
    // The packet wants a writable pointer, so it points into a local copy. That copy lives until
    // setXmp has returned.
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
    // The renderer receives the definition here because writeXmp is called directly, without a
    // render. It keeps following pano, so each change below affects the next call.
    RenderFinalZic renderer(&pano);
    {
        // At 1200 x 600 no packet is written, while 4000 x 1201 below gets one.
        pano.panoWidth = 1200;
        pano.panoHeight = 600;
        PictureMetadata m;
        renderer.writeXmp(m);
        EXPECT_EQ(m.xmp(), nullptr);
    }
    pano.panoWidth = 4000;
    pano.panoHeight = 1201;
    // The window spans half of the full circle, so 4000 pixels imply a full width of 4000 / 0.5 =
    // 8000, and the left edge lies at 0.25 x 8000 = 2000.
    pano.xnMin = 0.25;
    pano.xnMax = 0.75;
    {
        PictureMetadata m;
        renderer.writeXmp(m);
        const QString text = xmpText(m);
        EXPECT_TRUE(text.contains(QStringLiteral("GPano:FullPanoWidthPixels=\"8000\""))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("GPano:CroppedAreaLeftPixels=\"2000\"")));
        // The cropped height is simply the height of the output.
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
        // A count of exactly one shows that the old projection attribute was replaced, not joined
        // by a second.
        EXPECT_EQ(text.count(QStringLiteral("GPano:ProjectionType")), 1);
        EXPECT_LT(text.indexOf(QStringLiteral("GPano:UsePanoramaViewer")), text.indexOf(QStringLiteral("</rdf:RDF>")));
    }
    {
        // No rdf:RDF: the description comes wrapped in one before the end of the packet.
        PictureMetadata m;
        setXmp(m, "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>");
        renderer.writeXmp(m);
        const QString text = xmpText(m);
        // One opening tag means the wrapper was added once; the single GPano:SourcePhotosCount
        // shows the same for the description inside it.
        EXPECT_EQ(text.count(QStringLiteral("<rdf:RDF")), 1) << text.toStdString();
        EXPECT_EQ(text.count(QStringLiteral("GPano:SourcePhotosCount")), 1);
    }
    {
        // A crop without extent: no description.
        pano.xnMax = pano.xnMin;
        // Equal limits leave a span of 0, from which no full width can be derived. This block
        // comes last because it changes the window the earlier ones rely on.
        PictureMetadata m;
        renderer.writeXmp(m);
        EXPECT_EQ(m.xmp(), nullptr);
    }
}

} // namespace
