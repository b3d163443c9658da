// The SVG pictures of a pair's matches and epipolar curves: the document frame byte for byte,
// the colour and flag rules of the match lines, the curve segments' limits, escaping of the
// picture references, and a target that cannot be written.

#include "kernel/tests/detection/TwoViewScene.h"

#include "detection/EpipolarModel.h"
#include "detection/MatchDebugSvg.h"

#include "testing/TestSupport.h"

#include <QSet>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

using namespace twoview;

namespace {

// The frame of two pictures 4000 x 1234.567 and 996000 x 600 (the document is 1e+06 wide).
const char* const kFrame =
    "<?xml version=\"1.0\" standalone=\"yes\"?>\n"
    "<!-- SVG graphic -->\n"
    "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
    "width=\"1e+06px\" height=\"1234.57px\" preserveAspectRatio=\"xMinYMin meet\" "
    "viewBox=\"0 0 1e+06 1234.57\" version=\"1.1\">\n"
    "<image x=\"0\" y=\"0\" width=\"4000px\" height=\"1234.57px\" opacity=\"1\" "
    "xlink:href=\"a.jpg\"/>\n"
    "<image x=\"4000\" y=\"0\" width=\"996000px\" height=\"600px\" opacity=\"1\" "
    "xlink:href=\"b.jpg\"/>\n";

// The widths add up to 1000000 and the greater height is 1234.567, so six significant digits print
// them as 1e+06 and 1234.57. Both roundings appear in kFrame, so a size changed here has to be
// changed there too.
struct SvgPair
{
    SvgPair()
    {
        camera1 = pinholeCamera(4000, 1234.567, 2000);
        camera2 = pinholeCamera(996000, 600, 2000);
    }
    Camera camera1, camera2;
};

QString readText(const QString& path)
{
    return QString::fromUtf8(ztest::readAll(path));
}

// Every polyline's four numbers, in document order, with their stroke colour.
struct Segment
{
    // Both ends are in document coordinates: a point of the second picture carries the width of
    // the first one in its x.
    double x1, y1, x2, y2;
    QString colour;
};

// Walks the whole document and collects the polylines. Segments read before an XML error are still
// returned, so a caller has to look at wellFormed as well as at the list.
std::vector<Segment> parse(const QString& text, bool& wellFormed)
{
    std::vector<Segment> segments;
    QXmlStreamReader reader(text);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("polyline")) {
            const QStringList v = reader.attributes().value("points").toString().split(',');
            // A polyline with another number of values is skipped without an error; it shows up
            // only as a wrong segment count in the caller.
            if (v.size() == 4)
                segments.push_back({v[0].toDouble(), v[1].toDouble(), v[2].toDouble(),
                                     v[3].toDouble(),
                                     reader.attributes().value("stroke").toString()});
        }
    }
    // atEnd() also turns true at a syntax error, so the end of the loop alone does not prove that
    // the document was read completely.
    wellFormed = !reader.hasError();
    return segments;
}

} // namespace

TEST(MatchDebugSvgTest, FrameAndMatchLines)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const SvgPair pair;
    // Two matches through the picture centres of a translated pair: E = [t]x with t along y.
    ZMatrix E(3, 3);
    // With the other entries zero, the epipolar product of two rays reduces, up to its sign, to x2
    // * z1 - z2 * x1. The y components drop out.
    E.at(0, 2) = 1;
    E.at(2, 0) = -1;
    ZMatrix X1(3, 3), X2(3, 3);
    // Match 0 lies on its epipolar plane (error 0), match 1 does not, match 2 sits exactly at
    // the threshold, which is its own error.
    const double rays1[3][3] = {{0, 0, 1}, {0, 0, 1}, {0.01, 0, 1}};
    // With z = 1 the product is the difference of the x values: 0 - 0 = 0 for match 0, 0.3 - 0 =
    // 0.3 for match 1 and 0.02 - 0.01 = 0.01 for match 2.
    const double rays2[3][3] = {{0, 0.1, 1}, {0.3, 0, 1}, {0.02, 0.05, 1}};
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c) {
            X1.at(k, c) = rays1[k][c];
            X2.at(k, c) = rays2[k][c];
        }
    // Taking the limit from the error function itself, with the rays of match 2, makes the two
    // values equal to the last bit. A typed decimal could fall on either side and would not test
    // the boundary.
    const double threshold = epipolarError(E, X1.at(2, 0), X1.at(2, 1), X1.at(2, 2), X2.at(2, 0),
                                           X2.at(2, 1), X2.at(2, 2));
    ASSERT_GT(threshold, 0);
    // Match 1 has to be worse than match 2, otherwise no outlier would be left for the red line.
    ASSERT_GT(epipolarError(E, 0, 0, 1, 0.3, 0, 1), threshold);

    struct Case
    {
        // The flags go to the writer as its last two arguments; the colours are expected in
        // document order.
        bool inliers, outliers;
        std::vector<QString> colours;
    };
    // Two green lines for inliers alone show that an error equal to the threshold counts as an
    // inlier. With both flags the order is green, red, green: the lines follow the match index and
    // are not grouped by kind.
    const Case cases[] = {
        {false, false, {}},
        {true, false, {"#00FF00", "#00FF00"}},
        {false, true, {"#FF0000"}},
        {true, true, {"#00FF00", "#FF0000", "#00FF00"}},
    };
    for (const Case& c : cases) {
        // The cases share one path, so each call also has to replace the document of the case
        // before.
        const QString path = dir.filePath(QStringLiteral("matches.svg"));
        writeMatchesSvg("a.jpg", "b.jpg", pair.camera1, pair.camera2, E, X1, threshold, X2, path,
                        c.inliers, c.outliers);
        const QString text = readText(path);
        ASSERT_TRUE(text.startsWith(QLatin1String(kFrame))) << text.toStdString();
        ASSERT_TRUE(text.endsWith(QLatin1String("</svg>\n")));
        bool wellFormed = false;
        const std::vector<Segment> segments = parse(text, wellFormed);
        EXPECT_TRUE(wellFormed);
        ASSERT_EQ(segments.size(), c.colours.size());
        for (std::size_t i = 0; i < segments.size(); ++i)
            EXPECT_EQ(segments[i].colour, c.colours[i]);
        // With both flags off nothing may stand between the frame and the closing tag.
        if (!c.inliers && !c.outliers) {
            EXPECT_EQ(text, QLatin1String(kFrame) + QStringLiteral("</svg>\n"));
        }
    }

    // The line of match 0 joins the centre of picture 1 with its point in picture 2, shifted.
    const QString path = dir.filePath(QStringLiteral("one.svg"));
    writeMatchesSvg("a.jpg", "b.jpg", pair.camera1, pair.camera2, E, X1, threshold, X2, path, true,
                    false);
    const QString text = readText(path);
    double x = 0, y = 0;
    // The expected end point comes from the camera's own projection. Adding 4000, the width of
    // picture 1, moves it into the second picture, and the 'g' format with 6 digits matches the
    // writer's rounding: the centre height 1234.567 / 2 = 617.2835 appears as 617.284.
    pair.camera2.standardRayToImage(0, 0.1, 1, x, y);
    const QString line = QStringLiteral("<polyline points=\"2000,617.284,%1,%2\" stroke=\"#00FF00\" "
                                        "stroke-width=\"2\" fill=\"none\"/>\n")
                             .arg(QString::number(4000 + x, 'g', 6), QString::number(y, 'g', 6));
    EXPECT_TRUE(text.contains(line)) << text.toStdString();
}

TEST(MatchDebugSvgTest, ReferencesAreEscaped)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const SvgPair pair;
    // Match tables without rows leave just the two image elements to look at.
    ZMatrix E(3, 3), X1(0, 3), X2(0, 3);
    const QString path = dir.filePath(QStringLiteral("escaped.svg"));
    writeMatchesSvg(QStringLiteral("a&b \"1\".jpg"), QStringLiteral("<c>.jpg"), pair.camera1,
                    pair.camera2, E, X1, 2e-4, X2, path, true, true);
    // Reading the names back through an XML parser checks the meaning of the escapes, not their
    // spelling, so either &quot; or a numeric reference would pass.
    QXmlStreamReader reader(readText(path));
    QStringList refs;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("image"))
            refs << reader.attributes().value("http://www.w3.org/1999/xlink", "href").toString();
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    EXPECT_EQ(refs, QStringList({QStringLiteral("a&b \"1\".jpg"), QStringLiteral("<c>.jpg")}));
}

TEST(MatchDebugSvgTest, EpipolarCurvesStayInsideTheirPictures)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case
    {
        const char* name;
        Camera camera1, camera2;
    };
    const Case cases[] = {
        {"equirectangular", equirectCamera(2000), equirectCamera(1600)},
        {"fisheye", fisheyeCamera(1000, 180), fisheyeCamera(1000, 180)},
        {"pinhole", pinholeCamera(1200, 900, 500), pinholeCamera(1000, 800, 500)},
    };
    const ZMatrix R = rotationFromYawPitchRoll(0.3, 0.1, 0.05);
    const double t[3] = {0.2, -1.0, 0.1};
    // T is the cross product matrix of t, so that T * v = t x v; multiplied by R it gives the
    // essential matrix.
    ZMatrix T(3, 3);
    T.at(0, 1) = -t[2];
    T.at(0, 2) = t[1];
    T.at(1, 0) = t[2];
    T.at(1, 2) = -t[0];
    T.at(2, 0) = -t[1];
    T.at(2, 1) = t[0];
    const ZMatrix E = T * R;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("curves.svg"));
        writeEpipolarCurvesSvg("a.jpg", "b.jpg", c.camera1, c.camera2, E, path);
        const QString text = readText(path);
        bool wellFormed = false;
        const std::vector<Segment> segments = parse(text, wellFormed);
        EXPECT_TRUE(wellFormed);
        ASSERT_FALSE(segments.empty());
        // The principal point is the picture centre in these cameras, so twice its coordinates
        // give the picture size.
        const double w1 = 2 * c.camera1.cx, h1 = 2 * c.camera1.cy;
        const double w2 = 2 * c.camera2.cx, h2 = 2 * c.camera2.cy;
        QSet<QString> colours;
        int second = 0;
        for (const Segment& s : segments) {
            colours.insert(s.colour);
            // The limit is a quarter of the first picture's width, for both pictures: 300 px for
            // the 1200 px pinhole. A line drawn across the whole picture, from one border to the
            // opposite one, would break it. The factor leaves room for rounded coordinates.
            EXPECT_LT(std::hypot(s.x2 - s.x1, s.y2 - s.y1), 0.5 * c.camera1.cx * 1.0001);
            // The first end decides the picture, and both ends are then held to its limits, so a
            // segment running from one picture into the other fails.
            const bool inSecond = s.x1 >= w1;
            second += inSecond;
            const double x0 = inSecond ? w1 : 0, width = inSecond ? w2 : w1;
            const double height = inSecond ? h2 : h1;
            for (double x : {s.x1, s.x2}) {
                EXPECT_GE(x, x0);
                EXPECT_LT(x, x0 + width * 1.000001);
            }
            for (double y : {s.y1, s.y2}) {
                EXPECT_GE(y, 0);
                EXPECT_LT(y, height * 1.000001);
            }
        }
        // Curves must reach the second picture and must not all share one colour.
        EXPECT_GT(second, 0);
        EXPECT_GT(colours.size(), 1);
        // Segments in the equirectangular pictures are chords of 2 pi / 200 of a great circle.
        if (c.camera1.model == LensModel_equirectangular) {
            // 600 chords are the amount of three full circles at 200 chords each.
            EXPECT_GT(segments.size(), 600u);
        }
    }
}

TEST(MatchDebugSvgTest, UnwritableTargetIsLeftAlone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const SvgPair pair;
    ZMatrix E(3, 3), X1(0, 3), X2(0, 3);
    // The parent folders do not exist, so the file cannot be opened. Both writers have to return
    // without throwing and leave no file behind.
    const QString path = dir.filePath(QStringLiteral("missing/folder/matches.svg"));
    writeMatchesSvg("a.jpg", "b.jpg", pair.camera1, pair.camera2, E, X1, 2e-4, X2, path, true,
                    true);
    writeEpipolarCurvesSvg("a.jpg", "b.jpg", pair.camera1, pair.camera2, E, path);
    EXPECT_FALSE(QFile::exists(path));
}
