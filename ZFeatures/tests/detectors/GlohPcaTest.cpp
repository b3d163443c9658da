#include "detectors/Gloh.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>

namespace {

QString resource(int d)
{
    return QStringLiteral(":/ZFeatures/GLOH_PCA_144to%1.xml").arg(d);
}

QByteArray resourceText(int d)
{
    gloh::Gloh registers(d);  // the first detector registers the bundle
    return ztest::readAll(resource(d));
}

class GlohPcaFiles : public ::testing::Test
{
protected:
    // Writes text as a file of the temporary folder and reports whether a 64-value detector
    // can use it (falling back to 144 values when not).
    bool usable(const QByteArray& text)
    {
        const QString path = folder.filePath(QStringLiteral("pca.xml"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        gloh::Gloh detector(64);
        const int result = detector.useReduction(path);
        EXPECT_EQ(detector.descriptorSize(), result == 0 ? 64 : 144);
        return result == 0;
    }

    QTemporaryDir folder;
};

} // namespace

TEST(GlohPcaResources, HoldOrthonormalDirectionsByDecreasingVariance)
{
    gloh::Gloh largest(128);
    ASSERT_EQ(largest.descriptorSize(), 128);
    const Eigen::MatrixXf& v = largest.pcaEigenVectors;
    ASSERT_EQ(v.cols(), 144);
    ASSERT_EQ(largest.pcaMean.rows(), 1);
    ASSERT_EQ(largest.pcaMean.cols(), 144);
    ASSERT_EQ(largest.pcaEigenValues.rows(), 128);
    ASSERT_EQ(largest.pcaEigenValues.cols(), 1);
    const Eigen::MatrixXf gram = v * v.transpose();
    EXPECT_LT((gram - Eigen::MatrixXf::Identity(128, 128)).cwiseAbs().maxCoeff(), 1e-5f);
    for (int k = 1; k < 128; ++k)
        EXPECT_GE(largest.pcaEigenValues(k - 1), largest.pcaEigenValues(k)) << k;
    EXPECT_GT(largest.pcaEigenValues(127), 0.0f);
    EXPECT_GT(largest.pcaMean.minCoeff(), 0.0f);
    EXPECT_LT(largest.pcaMean.maxCoeff(), 0.3f);

    // The directions are those of the training histograms: the mean-free variance along the
    // first direction is the largest eigenvalue of the covariance the values describe.
    for (int d : {32, 64, 72}) {
        gloh::Gloh smaller(d);
        ASSERT_EQ(smaller.descriptorSize(), d);
        EXPECT_EQ(smaller.pcaMean, largest.pcaMean);
        EXPECT_EQ(smaller.pcaEigenVectors, v.topRows(d));
        EXPECT_EQ(smaller.pcaEigenValues, largest.pcaEigenValues.topRows(d));
    }
}

TEST(GlohPcaResources, FollowTheStorageLayout)
{
    const QByteArray text = resourceText(32);
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\"?>\n<opencv_storage>\n<mean type_id=\"opencv-matrix\">\n"
                                "  <rows>1</rows>\n  <cols>144</cols>\n  <dt>f</dt>\n  <data>\n    "));
    EXPECT_TRUE(text.endsWith("</data></e_values>\n</opencv_storage>\n"));
    const QRegularExpression line(QStringLiteral("^    (-?\\d\\.\\d{8}e[-+]\\d\\d)( -?\\d\\.\\d{8}e[-+]\\d\\d){0,3}(</data>.*)?$"));
    int numbers = 0;
    for (const QByteArray& l : text.split('\n')) {
        if (!l.startsWith("    "))
            continue;
        EXPECT_TRUE(line.match(QString::fromLatin1(l)).hasMatch()) << l.constData();
        numbers += int(QString::fromLatin1(l).count(QRegularExpression(QStringLiteral("\\d\\.\\d{8}e"))));
    }
    EXPECT_EQ(numbers, 144 + 32 * 144 + 32);
}

TEST_F(GlohPcaFiles, TheReaderChecksShapesAndCounts)
{
    const QByteArray good = resourceText(64);
    ASSERT_FALSE(good.isEmpty());
    EXPECT_TRUE(usable(good));

    // Tabs separate like spaces; line breaks are deleted.
    QByteArray tabs = good;
    tabs.replace("    ", "\t");
    EXPECT_TRUE(usable(tabs));

    // 63 directions for 64 values.
    const int vectors = good.indexOf("<e_vectors");
    QByteArray short63 = good;
    short63.replace(short63.indexOf("<rows>64</rows>", vectors), 15, "<rows>63</rows>");
    const int data = short63.indexOf("<data>", vectors) + 6;
    // Remove the first 144 numbers of the direction data.
    QByteArray body = short63.mid(data);
    QString bodyText = QString::fromLatin1(body);
    bodyText.replace(QRegularExpression(QStringLiteral("^(\\s*\\S+){144}")), QString());
    short63 = short63.left(data) + bodyText.toLatin1();
    EXPECT_FALSE(usable(short63));

    // One value too many or too few in the mean.
    QByteArray more = good;
    more.replace(more.indexOf("</data></mean>"), 7, " 1.0</data>");
    EXPECT_FALSE(usable(more));
    QByteArray fewer = good;
    const int end = fewer.indexOf("</data></mean>");
    const int lastSpace = fewer.lastIndexOf(' ', end);
    fewer.remove(lastSpace, end - lastSpace);
    EXPECT_FALSE(usable(fewer));

    // "data" before "rows" and "cols".
    QByteArray early = good;
    const int rows = early.indexOf("  <rows>1</rows>\n  <cols>144</cols>\n");
    early.remove(rows, 36);
    early.replace(early.indexOf("</data></mean>"), 14, "</data>\n  <rows>1</rows>\n  <cols>144</cols></mean>");
    EXPECT_FALSE(usable(early));

    // Missing or unreadable files, and a mean of the wrong shape.
    EXPECT_FALSE(usable("not xml"));
    EXPECT_FALSE(usable("<?xml version=\"1.0\"?>\n<opencv_storage/>\n"));
    QByteArray wrongMean = good;
    wrongMean.replace(wrongMean.indexOf("<rows>1</rows>\n  <cols>144</cols>"), 33, "<rows>2</rows>\n  <cols>72</cols>");
    EXPECT_FALSE(usable(wrongMean));
    gloh::Gloh detector(64);
    EXPECT_EQ(detector.useReduction(folder.filePath(QStringLiteral("missing.xml"))), 1);
    EXPECT_EQ(detector.descriptorSize(), 144);
}
