// The optimiser options as children of a project's "optim" element and as the options text of
// old projects.

#include "document/OptimOptions.h"

#include "ZException.h"

#include <QBuffer>
#include <QDataStream>
#include <QDomDocument>
#include <QXmlStreamWriter>

#include <functional>

#include <gtest/gtest.h>

namespace {

QString xmlOf(const OptimOptions& o)
{
    QString text;
    QXmlStreamWriter xml(&text);
    xml.writeStartElement(QStringLiteral("optim"));
    o.WriteXml(xml);
    xml.writeEndElement();
    return text;
}

OptimOptions readBack(const QString& text)
{
    QDomDocument doc;
    EXPECT_TRUE(doc.setContent(text));
    OptimOptions o;
    o.ReadXml(doc.documentElement());
    return o;
}

TEST(OptimOptionsXml, RoundTripOfTheStoredFields)
{
    OptimOptions o;
    o.cam_positionProvided = true;
    o.cam_positions = {1, 2, 3, 4, 5, 6, 7};
    o.hardlink = true;
    o.matLGLink = {qMakePair(2, QVector<int>{4, 5})};
    o.stepGeomAnalysis = true;
    o.cbpThreshold = 0.07f;
    o.Fscope = 1;
    o.calibratedRig = true;
    o.optFinal2 = true;         // not stored
    o.groupingCriteria = 5;     // not stored
    const QString text = xmlOf(o);
    EXPECT_TRUE(text.contains(QStringLiteral("<hardlink/>")));
    EXPECT_TRUE(text.contains(QStringLiteral("<link> 2 4 5 </link>")));
    EXPECT_TRUE(text.contains(QStringLiteral("cbpThreshold=\"0.07\"")));
    const OptimOptions r = readBack(text);
    EXPECT_EQ(r.cam_positions, (QVector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(r.hardlink);
    EXPECT_TRUE(r.hardlinks.isEmpty());
    EXPECT_EQ(r.matLGLink, o.matLGLink);
    EXPECT_TRUE(r.stepGeomAnalysis);
    EXPECT_FALSE(r.optLens2);
    EXPECT_FLOAT_EQ(r.cbpThreshold, 0.07f);
    EXPECT_EQ(r.Fscope, 1);
    EXPECT_TRUE(r.calibratedRig);
    EXPECT_FALSE(r.optFinal2);
    EXPECT_EQ(r.groupingCriteria, -1);

    const OptimOptions words = readBack(QStringLiteral("<optim><matLGLink><link> x 4 5 6 </link><link> y </link></matLGLink></optim>"));
    ASSERT_EQ(words.matLGLink.size(), 2);
    EXPECT_EQ(words.matLGLink[0], qMakePair(4, QVector<int>{5, 6}));
    EXPECT_EQ(words.matLGLink[1], qMakePair(0, QVector<int>{}));
}

QString block(const std::function<void(QDataStream&)>& fill)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    fill(out);
    return QStringLiteral("<Options> ") + QString::fromLatin1(bytes.toBase64()) + QStringLiteral(" </Options>");
}

TEST(OptimOptionsLegacy, TagAndBlockForms)
{
    OptimOptions tags;
    tags.FromOptionsText(QStringLiteral("<Options><FocalHandling>0</FocalHandling><optLG>2</optLG>"
                                        "<matLGOverlapping>12.5</matLGOverlapping></Options>"));
    EXPECT_EQ(tags.FocalHandling, 0);
    EXPECT_TRUE(tags.optLG);
    EXPECT_FLOAT_EQ(tags.matLGOverlapping, 12.5f);
    EXPECT_EQ(tags.Fscope, 2);

    OptimOptions v17;
    v17.optFinal2 = true;
    v17.FromOptionsText(block([](QDataStream& s) {
        s << qint32(17) << qint32(0) << true << false << qint32(1) << qint32(0) << qint32(0)
          << qint32(1) << true << false << true << qint32(2) << qint32(3) << qint32(4) << true
          << 33.0 << true << true << false << true << qint32(1) << 6.5 << qint32(20) << 30.0
          << true << true;
    }));
    EXPECT_EQ(v17.Fscope, 2);
    EXPECT_EQ(v17.Dscope, 0);
    EXPECT_EQ(v17.Oscope, 0);
    EXPECT_EQ(v17.FocalHandling, -1);
    EXPECT_EQ(v17.DistoHandling, 7);
    EXPECT_EQ(v17.OffsetsHandling, 8);
    EXPECT_TRUE(v17.focalFlag);
    EXPECT_EQ(v17.MultipleVPHandling, 1);
    EXPECT_TRUE(v17.matrixLG);
    EXPECT_EQ(v17.matLGStack, 4);
    EXPECT_FLOAT_EQ(v17.matLGOverlapping, 33.0f);
    EXPECT_TRUE(v17.gridLG);
    EXPECT_TRUE(v17.cleanPoints);
    EXPECT_FLOAT_EQ(v17.cbpThreshold, 6.5f);
    EXPECT_EQ(v17.cbpLimit, 20);
    EXPECT_TRUE(v17.optLens2);
    EXPECT_FALSE(v17.optFinal2);

    OptimOptions v15;
    v15.FromOptionsText(block([](QDataStream& s) { s << qint32(15) << qint32(5); }));
    EXPECT_EQ(v15.preset, 5);

    OptimOptions broken;
    EXPECT_THROW(broken.FromOptionsText(QStringLiteral("<Options> ###not base64### </Options>")), ZException);
}

} // namespace
