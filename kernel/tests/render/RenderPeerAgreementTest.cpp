// The final renderer beside Hugin's remapper and Enblend (nona + enblend) on the same pictures
// and cameras: real photographs with the cameras of their panorama script, and a synthetic
// project exported through the PanoTools script export. Both must agree on coverage and, where
// both cover, on colour. Skipped when nona or enblend is not on PATH.

#include "render/RenderFinalZic.h"

#include "camera/Camera.h"
#include "records/ImageDef.h"
#include "document/PanoDef.h"
#include "document/PanoToolsReader.h"
#include "kernel/tests/render/RenderProjectFixture.h"
#include "kernel/tests/SceneSupport.h"
#include "kernel/tests/PierProject.h"
#include "kernel/tests/render/WarperTestSupport.h"
#include "ZImage.h"
#include "cached/ZImageCached.h"
#include "ZImageLibrary.h"
#include "ZPoolMemManager.h"
#include "camera/ZProjection.h"
#include "ZRotation.h"
#include "ZTempFolderManager.h"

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
#include <memory>
#include <vector>

using namespace warpertest;
using namespace scenetest;

namespace {

// The names of the peer programs that are not on PATH, blank-separated; empty when both are.
QString missingPeers()
{
    QStringList missing;
    for (const char* name : {"nona", "enblend"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty())
            missing << QString::fromLatin1(name);
    return missing.join(' ');
}

// Runs a peer program to its end; its exit code, or -1 when it did not start or crashed.
// Its merged output is left in log.
int runPeer(const QString& program, const QStringList& args, QString& log)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForStarted(-1) || !process.waitForFinished(-1))
        return -1;
    log = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

struct Agreement
{
    double masks = 0.0;    // share of pixels where both cover or both leave empty
    double meanDiff = 0.0; // mean absolute colour difference (8-bit levels) where both cover
    qint64 common = 0;     // pixels both cover
};

// Compares two 8-bit RGBA panoramas of one size (alpha above half = covered) and saves ours,
// theirs and the difference (grey = colour difference x 8, red = only ours, blue = only theirs)
// as PNG files named after tag in the test binary folder.
Agreement compareWithPeer(const ZImage& ours, const ZImage& theirs, const QString& tag)
{
    Agreement a;
    EXPECT_EQ(ours.componentsPerPixel(), 4);
    EXPECT_EQ(theirs.componentsPerPixel(), 4);
    EXPECT_EQ(ours.bitsPerComponent(), 8);
    EXPECT_EQ(theirs.bitsPerComponent(), 8);
    if (ours.width() != theirs.width() || ours.height() != theirs.height()
        || ours.componentsPerPixel() != 4 || theirs.componentsPerPixel() != 4
        || ours.bitsPerComponent() != 8 || theirs.bitsPerComponent() != 8) {
        ADD_FAILURE() << "the renders differ in size or layout";
        return a;
    }
    const int W = ours.width(), H = ours.height();
    ZImage difference(W, H, ZImage::RGBA, 8, true);
    qint64 agree = 0;
    double sum = 0.0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint8_t* p = pixel<uint8_t>(ours, x, y);
            const uint8_t* q = pixel<uint8_t>(theirs, x, y);
            uint8_t* out = pixel<uint8_t>(difference, x, y);
            const bool mine = p[3] > 127, peer = q[3] > 127;
            agree += mine == peer;
            out[3] = 255;
            if (mine && peer) {
                int d = 0;
                for (int c = 0; c < 3; ++c)
                    d += std::abs(int(p[c]) - int(q[c]));
                sum += d;
                ++a.common;
                out[0] = out[1] = out[2] = uint8_t(std::min(255, d * 8 / 3));
            } else if (mine || peer) {
                out[0] = mine ? 255 : 0;
                out[2] = peer ? 255 : 0;
            }
        }
    a.masks = double(agree) / (double(W) * H);
    a.meanDiff = a.common ? sum / (3.0 * double(a.common)) : 0.0;
    const QString base = QStringLiteral(ZEVRA_TEST_BINARY_DIR "/") + tag;
    ours.savePngRGBA(base + QStringLiteral("Ours.png"));
    theirs.savePngRGBA(base + QStringLiteral("Peer.png"));
    difference.savePngRGBA(base + QStringLiteral("Difference.png"));
    return a;
}

class RenderPeerAgreementTest : public RenderProjectFixture
{
protected:
    void SetUp() override
    {
        RenderProjectFixture::SetUp();
        pano.projectFilename = dir.filePath(QStringLiteral("project.pano"));
        pano.renderFolderTpl = dir.path();
        pano.renderFilenameTpl = QStringLiteral("render");
        // Seams cut by the graph cut and a multi-band blend, as enblend does.
        pano.cutting = 1;
        pano.blendMode = 2;
    }
    void addPicture(const QString& path, const Camera& camera)
    {
        ImageDef* record = nullptr;
        ASSERT_TRUE(ImageDef::fromPath(path, record, false)) << path.toStdString();
        records.emplace_back(record);
        pano.pictures.append(record);
        pano.cameras.append(camera);
        pano.colors.resize(pano.pictures.size());
        if (pano.layers.isEmpty())
            pano.layers = {BlendedLayer()};
        pano.layers[0].images.append(LayerImageEntry(pano.pictures.size() - 1, 1, 1, 1));
    }

    // Our panorama in memory, 8-bit RGBA.
    ZImage renderOurs()
    {
        RenderFinalZic renderer(false);
        QSignalSpy errors(renderer.messageConnector(), &ZMessageConnector::errorMessage);
        ZImageCached output;
        const int result = renderer.render(&pano, &output);
        EXPECT_EQ(result, 0) << (errors.isEmpty() ? std::string()
                                                  : errors.first().first().toString().toStdString());
        return result == 0 ? readCached(output) : ZImage();
    }

    // nona's layers of the script (TIFF with alpha, one per picture), blended by enblend.
    ZImage renderPeer(const QString& script, int pictures)
    {
        QString log;
        const QString prefix = dir.filePath(QStringLiteral("layer"));
        const int remapped = runPeer(QStringLiteral("nona"),
                                     {QStringLiteral("-m"), QStringLiteral("TIFF_m"), QStringLiteral("-o"),
                                      prefix, script},
                                     log);
        EXPECT_EQ(remapped, 0) << log.toStdString();
        // Seams from enblend's first seam generator, without its slow seam optimiser.
        QStringList args{QStringLiteral("--no-optimize"), QStringLiteral("-o"), dir.filePath(QStringLiteral("peer.tif"))};
        for (int i = 0; i < pictures; ++i)
            args << prefix + QStringLiteral("%1.tif").arg(i, 4, 10, QLatin1Char('0'));
        const int blended = remapped == 0 ? runPeer(QStringLiteral("enblend"), args, log) : -1;
        EXPECT_EQ(blended, 0) << log.toStdString();
        ZImage peer;
        if (blended == 0)
            peer.readCache(dir.filePath(QStringLiteral("peer.tif")), false);
        return peer;
    }

};

QString pierFolder()
{
    return QStringLiteral(SAMPLE_DATA_DIR "/photos/pier");
}

// The pier photographs with the cameras Hugin optimised, read through the script reader, on the
// script's own 1142 x 493 equirectangular window (without its crop).
TEST_F(RenderPeerAgreementTest, RendersThePierScriptLikeNonaAndEnblend)
{
    const QString script = pierFolder() + QStringLiteral("/pier.pto");
    if (!QFileInfo::exists(script))
        GTEST_SKIP() << "pier photographs not available in " << pierFolder().toStdString();
    const QString missing = missingPeers();
    if (!missing.isEmpty())
        GTEST_SKIP() << "not on PATH: " << missing.toStdString() << " (scripts/install-deps.sh installs them)";

    PanoToolsReader reader;
    ASSERT_TRUE(reader.Read(script));
    ASSERT_EQ(reader.imageFiles.size(), 3);
    ASSERT_EQ(reader.imageParams.size(), 3);
    const int W = 1142, H = 493;
    pier::setPeerWindow(pano, W, H, 118.0);
    for (int i = 0; i < 3; ++i) {
        const PanoToolsImageFile& file = reader.imageFiles[i];
        QString unsupported;
        const Camera camera = pier::cameraOfScriptLine(reader.imageParams[i], file.width, file.height, unsupported);
        ASSERT_TRUE(unsupported.isEmpty()) << unsupported.toStdString();
        addPicture(file.filePath, camera);
    }
    const ZImage ours = renderOurs();
    ASSERT_FALSE(ours.isEmpty());

    // The same script for the peer: the window without its crop, as plain layers, the picture
    // names absolute, and the photometric terms neutral (one exposure, no white-balance factor,
    // no vignetting, one response curve for all), since the renderer applies none of them here.
    QFile in(script);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(in.readAll());
    text.replace(QRegularExpression(QStringLiteral("^p .*$"), QRegularExpression::MultilineOption),
                 QStringLiteral("p f2 w%1 h%2 v118 k0 E0 R0 n\"TIFF_m\"").arg(W).arg(H));
    const struct { const char* pattern; const char* value; } neutral[] = {
        {"Eev", "0"}, {"Er", "1"}, {"Eb", "1"}, {"R[a-e]", "0"}, {"Va", "1"}, {"V[b-dxy]", "0"}};
    for (const auto& term : neutral) {
        const QRegularExpression token(QStringLiteral("(?<=\\s)(%1)=?[-+0-9.eE]+(?=\\s)").arg(QLatin1String(term.pattern)));
        text.replace(token, QStringLiteral("\\1") + QLatin1String(term.value));
    }
    for (int i = 0; i < 3; ++i)
        text.replace(QStringLiteral("n\"%1.JPG\"").arg(i + 1),
                     QStringLiteral("n\"%1\"").arg(reader.imageFiles[i].filePath));
    const QString plain = dir.filePath(QStringLiteral("plain.pto"));
    QFile out(plain);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(text.toUtf8());
    out.close();
    const ZImage peer = renderPeer(plain, 3);
    ASSERT_FALSE(peer.isEmpty());

    const Agreement a = compareWithPeer(ours, peer, QStringLiteral("PeerPier"));
    EXPECT_GT(double(a.common) / (double(W) * H), 0.6);
    EXPECT_GE(a.masks, 0.995);
    EXPECT_LE(a.meanDiff, 2.0);
}

// Four pictures cut from a known scene by rectilinear cameras around the horizon (one tilted
// up, one down), exported as a PanoTools script: nona + enblend render the exported script,
// the renderer the project, both on the script's full-sphere window. The pictures are lossless
// so that both read the same samples.
TEST_F(RenderPeerAgreementTest, RendersTheExportedScriptLikeNonaAndEnblend)
{
    const QString missing = missingPeers();
    if (!missing.isEmpty())
        GTEST_SKIP() << "not on PATH: " << missing.toStdString() << " (scripts/install-deps.sh installs them)";
    const int w = 320, h = 240;
    const double pitches[4] = {0.0, 12.0, 0.0, -12.0};
    for (int i = 0; i < 4; ++i) {
        const Camera c = rectilinear(w, h, 100.0, -180.0 + 90.0 * i, pitches[i]);
        const QImage picture = cutPicture(c, w, h);
        const QString path = dir.filePath(QStringLiteral("cam%1.png").arg(i));
        ASSERT_TRUE(picture.save(path, "PNG"));
        addPicture(path, c);
    }
    // The project covers the whole sphere, so the export's window is the whole sphere at
    // 2000 x 1000; the renderer draws the same pixel grid.
    pier::setPeerWindow(pano, 2000, 1000, 360.0);
    pano.xnMin = pano.ynMin = 0.0;
    pano.xnMax = pano.ynMax = 1.0;
    const QString script = dir.filePath(QStringLiteral("exported.pto"));
    QString error;
    ASSERT_TRUE(pano.ExportPanoTools(script, true, &error)) << error.toStdString();
    QFile exported(script);
    ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
    ASSERT_TRUE(exported.readAll().contains("\np w2000 h1000 f2 v360 "));
    pier::setPeerWindow(pano, 2000, 1000, 360.0);
    const ZImage ours = renderOurs();
    ASSERT_FALSE(ours.isEmpty());
    const ZImage peer = renderPeer(script, 4);
    ASSERT_FALSE(peer.isEmpty());

    const Agreement a = compareWithPeer(ours, peer, QStringLiteral("PeerExport"));
    EXPECT_GT(double(a.common) / (2000.0 * 1000.0), 0.3);
    EXPECT_GE(a.masks, 0.995);
    EXPECT_LE(a.meanDiff, 2.0);
}

} // namespace

namespace {

// The pier script on a canvas opened wide (160 x 84 degrees, every picture whole on it), with
// the script's own barrel distortion and with one strong enough to fold back before the
// pictures' corners: our render covers what nona's layers cover, to 0.1 % of the canvas either
// way (the pictures' rims differ by a fraction of a source pixel).
TEST_F(RenderPeerAgreementTest, CoversWhatNonaCoversOnAWideCanvas)
{
    const QString script = pierFolder() + QStringLiteral("/pier.pto");
    if (!QFileInfo::exists(script))
        GTEST_SKIP() << "pier photographs not available in " << pierFolder().toStdString();
    if (QStandardPaths::findExecutable(QStringLiteral("nona")).isEmpty())
        GTEST_SKIP() << "nona is not on PATH (scripts/install-deps.sh installs it)";
    const double hfov = 160.0;
    const int W = 1548, H = 812;
    for (const char* b : {"", "-0.028", "-0.08"}) {
        QFile in(script);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(in.readAll());
        text.replace(QRegularExpression(QStringLiteral("^p .*$"), QRegularExpression::MultilineOption),
                     QStringLiteral("p f2 w%1 h%2 v%3 k0 E0 R0 n\"TIFF_m\"").arg(W).arg(H).arg(hfov));
        if (*b)
            text.replace(QRegularExpression(QStringLiteral("(?<=\\s)b-0\\.[0-9]+(?=\\s)")), QStringLiteral("b") + QLatin1String(b));
        for (int i = 0; i < 3; ++i)
            text.replace(QStringLiteral("n\"%1.JPG\"").arg(i + 1), QStringLiteral("n\"%1/%2.JPG\"").arg(pierFolder()).arg(i + 1));
        const QString edited = dir.filePath(QStringLiteral("wide.pto"));
        QFile out(edited);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text.toUtf8());
        out.close();

        PanoToolsReader reader;
        ASSERT_TRUE(reader.Read(edited));
        ASSERT_EQ(reader.imageFiles.size(), 3);
        pier::setPeerWindow(pano, W, H, hfov);
        for (int i = 0; i < 3; ++i) {
            QString unsupported;
            const Camera camera = pier::cameraOfScriptLine(reader.imageParams[i], reader.imageFiles[i].width,
                                                           reader.imageFiles[i].height, unsupported);
            // The picture records are shared per file: each is added once.
            if (pano.pictures.size() < 3)
                addPicture(reader.imageFiles[i].filePath, camera);
            else
                pano.cameras[i] = camera;
        }
        const ZImage ours = renderOurs();
        ASSERT_EQ(ours.width(), W);
        ASSERT_EQ(ours.height(), H);

        QString log;
        const QString prefix = dir.filePath(QStringLiteral("wide"));
        ASSERT_EQ(runPeer(QStringLiteral("nona"), {QStringLiteral("-m"), QStringLiteral("TIFF_m"), QStringLiteral("-o"), prefix, edited}, log), 0)
            << log.toStdString();
        ZImage layers[3];
        for (int i = 0; i < 3; ++i) {
            layers[i].readCache(prefix + QStringLiteral("%1.tif").arg(i, 4, 10, QLatin1Char('0')), false);
            ASSERT_EQ(layers[i].width(), W);
            ASSERT_EQ(layers[i].height(), H);
        }
        qint64 onlyOurs = 0, onlyTheirs = 0, both = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                bool peer = false;
                for (const ZImage& l : layers)
                    peer = peer || pixel<uint8_t>(l, x, y)[3] > 127;
                const bool mine = pixel<uint8_t>(ours, x, y)[3] > 127;
                both += mine && peer;
                onlyOurs += mine && !peer;
                onlyTheirs += peer && !mine;
            }
        const double canvas = double(W) * H;
        EXPECT_GT(double(both) / canvas, 0.25) << "b " << b;
        EXPECT_LE(double(onlyTheirs) / canvas, 0.001) << "b " << b;
        EXPECT_LE(double(onlyOurs) / canvas, 0.001) << "b " << b;
    }
}

} // namespace
