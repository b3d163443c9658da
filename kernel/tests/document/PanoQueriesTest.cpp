// Pixel queries of a definition: the plane's extent, constant-longitude and constant-latitude
// lines, the shown pictures at a pixel and the average overlap, on the pier photographs and
// on a mirror ball whose disc leaves the corners empty.

#include "document/PanoDef.h"

#include "camera/ZProjection.h"
#include "kernel/tests/PierProject.h"

#include <gtest/gtest.h>

#include "ZImage.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

class PierQueries : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString script = pier::scriptPath(QStringLiteral(SAMPLE_DATA_DIR));
        if (!QFile::exists(script))
            GTEST_SKIP() << "no pier photographs at " << script.toStdString();
        QString error;
        ASSERT_TRUE(pier::load(script, 2284, 986, pano, records, error)) << error.toStdString();
    }

    pier::RecordList records;
    PanoDef pano{0};
};

void fullWindow(PanoDef& pano, int type, int W, int H)
{
    delete pano.projectionObject;
    pano.projectionObject = ZProjection::make(ZProjection::TypeId(type)).release();
    pano.xnMin = pano.ynMin = 0.0;
    pano.xnMax = pano.ynMax = 1.0;
    pano.panoWidth = W;
    pano.panoHeight = H;
}

} // namespace

TEST_F(PierQueries, ExtentAndLinesOfTheFullWindow)
{
    fullWindow(pano, ZProjection::EQUIRECT, 1001, 501);
    int x0, x1, y0, y1;
    pano.GetProjectionExtend(x0, x1, y0, y1);
    EXPECT_EQ(x0, 0);
    EXPECT_EQ(x1, 1000);
    EXPECT_EQ(y0, 0);
    EXPECT_EQ(y1, 500);
    double X = -1.0, Y = -1.0;
    EXPECT_TRUE(pano.GetThetaLine(0.0, X));
    EXPECT_TRUE(pano.GetPhiLine(0.0, Y));
    EXPECT_NEAR(X, 500.0, 1e-9);
    EXPECT_NEAR(Y, 250.0, 1e-9);
    // A quarter turn right of the centre and the upper pole.
    EXPECT_TRUE(pano.GetThetaLine(M_PI / 2, X));
    EXPECT_NEAR(X, 750.0, 1e-9);
    EXPECT_TRUE(pano.GetPhiLine(M_PI / 2, Y));
    EXPECT_NEAR(Y, 0.0, 1e-9);
}

TEST_F(PierQueries, PicturesAtAPixel)
{
    const int W = pano.panoWidth, H = pano.panoHeight;
    // The middle of the pier is seen by the middle picture at least; every listed camera sees it.
    const QVector<int> middle = pano.GetPictureIndexesAtCoordinates(W / 2, H / 2);
    ASSERT_FALSE(middle.isEmpty());
    for (int k = 1; k < middle.size(); ++k)
        EXPECT_LT(middle[k - 1], middle[k]);
    // Column 0 and row 0 are empty, and so is everything outside the output.
    struct Case
    {
        int x, y;
    };
    const Case outside[] = {{0, H / 2}, {W / 2, 0}, {-5, H / 2}, {W, H / 2}, {W / 2, H}};
    for (const Case& c : outside)
        EXPECT_TRUE(pano.GetPictureIndexesAtCoordinates(c.x, c.y).isEmpty()) << c.x << "," << c.y;
    // A picture hidden in the preview is never listed; the first entry naming it decides.
    const int hidden = middle.front();
    BlendedLayer extra;
    extra.images.append(LayerImageEntry(hidden, 1, 1, 1));
    pano.layers.append(extra);
    for (LayerImageEntry& e : pano.layers[0].images)
        if (e.index == hidden)
            e.preview = 0;
    EXPECT_FALSE(pano.IsImageVisible(hidden));
    EXPECT_FALSE(pano.GetPictureIndexesAtCoordinates(W / 2, H / 2).contains(hidden));
    EXPECT_FALSE(pano.IsImageVisible(17));
}

TEST_F(PierQueries, MirrorBallCornersShowNothing)
{
    fullWindow(pano, ZProjection::MIRRORBALL, 400, 400);
    double theta, phi;
    pano.PanoXYtoThetaPhi(2.0, 2.0, theta, phi);
    EXPECT_GE(theta, 10.0);
    EXPECT_TRUE(pano.GetPictureIndexesAtCoordinates(2, 2).isEmpty());
    EXPECT_FALSE(pano.GetPictureIndexesAtCoordinates(200, 200).isEmpty());
}

TEST_F(PierQueries, AverageOverlapCountsEveryHit)
{
    const float overlap = pano.AverageOverlap();
    EXPECT_GT(overlap, 0.0f);
    EXPECT_LT(overlap, 100.0f);
    // Recount the same samples: every hit counts, in both sums.
    const int sx = pano.panoWidth / 100, sy = pano.panoHeight / 100;
    qint64 covered = 0, overlapped = 0;
    for (int i = 0; i < 100; ++i)
        for (int j = 0; j < 100; ++j) {
            const int n = pano.GetPictureIndexesAtCoordinates(int(sx / 2.0f + i * sx), int(sy / 2.0f + j * sy)).size();
            covered += n >= 1 ? n : 0;
            overlapped += n >= 2 ? n : 0;
        }
    EXPECT_FLOAT_EQ(overlap, float(overlapped) / float(covered) * 100.0f);
    // Below 100 pixels wide only column 0 is sampled, which shows nothing.
    pano.panoWidth = 99;
    EXPECT_EQ(pano.AverageOverlap(), 0.0f);
    pano.panoWidth = 0;
    EXPECT_EQ(pano.AverageOverlap(), 0.0f);
}

// The same 100 x 100 samples counted on the alpha masks of Hugin's remapped layers of the pier
// script (nona -m TIFF_m) on the same window: the two percentages agree within 2 points.
TEST_F(PierQueries, AverageOverlapAgreesWithNonaLayers)
{
    if (QStandardPaths::findExecutable(QStringLiteral("nona")).isEmpty())
        GTEST_SKIP() << "nona is not on PATH (scripts/install-deps.sh installs hugin-tools)";
    const int W = 1142, H = 493;
    pier::setPeerWindow(pano, W, H, 118.0);
    const float ours = pano.AverageOverlap();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString script = pier::scriptPath(QStringLiteral(SAMPLE_DATA_DIR));
    QFile in(script);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(in.readAll());
    text.replace(QRegularExpression(QStringLiteral("^p .*$"), QRegularExpression::MultilineOption),
                 QStringLiteral("p f2 w%1 h%2 v118 k0 E0 R0 n\"TIFF_m\"").arg(W).arg(H));
    for (int i = 0; i < 3; ++i)
        text.replace(QStringLiteral("n\"%1.JPG\"").arg(i + 1), QStringLiteral("n\"%1\"").arg(records[size_t(i)]->filePath));
    const QString plain = dir.filePath(QStringLiteral("plain.pto"));
    QFile out(plain);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(text.toUtf8());
    out.close();
    QProcess nona;
    nona.setProcessChannelMode(QProcess::MergedChannels);
    nona.start(QStandardPaths::findExecutable(QStringLiteral("nona")),
               {QStringLiteral("-m"), QStringLiteral("TIFF_m"), QStringLiteral("-o"), dir.filePath(QStringLiteral("layer")), plain});
    ASSERT_TRUE(nona.waitForFinished(-1));
    ASSERT_EQ(nona.exitCode(), 0) << nona.readAll().toStdString();

    std::vector<ZImage> layers(3);
    for (int i = 0; i < 3; ++i) {
        layers[size_t(i)].readCache(dir.filePath(QStringLiteral("layer%1.tif").arg(i, 4, 10, QLatin1Char('0'))), false);
        ASSERT_EQ(layers[size_t(i)].width(), W);
        ASSERT_EQ(layers[size_t(i)].height(), H);
        ASSERT_EQ(layers[size_t(i)].componentsPerPixel(), 4);
    }
    const int sx = W / 100, sy = H / 100;
    qint64 covered = 0, overlapped = 0;
    for (int i = 0; i < 100; ++i)
        for (int j = 0; j < 100; ++j) {
            const int x = int(sx / 2.0f + i * sx), y = int(sy / 2.0f + j * sy);
            int n = 0;
            for (const ZImage& layer : layers)
                n += layer.line(y)[size_t(x) * size_t(layer.bytesPerPixel()) + 3] > 127 ? 1 : 0;
            covered += n >= 1 ? n : 0;
            overlapped += n >= 2 ? n : 0;
        }
    ASSERT_GT(covered, 0);
    const double theirs = 100.0 * double(overlapped) / double(covered);
    EXPECT_GT(theirs, 10.0); // the pier pictures do overlap
    EXPECT_NEAR(double(ours), theirs, 2.0);
}
