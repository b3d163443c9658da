/*
 * Builds a complete SVG document in memory as one string, then hands it to a single writing step.
 * Both public functions start from the same opening, add coloured line segments and close the root
 * element before saving. Rays become pixels of their own picture first; the shift to the second
 * picture's place is added only when a segment is drawn. One function joins matched points and
 * colours them by epipolar error, the other samples great circles of unit rays and draws them as
 * curves.
 */
#include "detection/MatchDebugSvg.h"

#include "detection/EpipolarModel.h"

#include "camera/Camera.h"
#include "ZMatrix.h"

#include <QSaveFile>
#include <QTextStream>

#include <cmath>

namespace {

// Keeps six significant digits, so 1234.5678 becomes 1234.57. QString::number ignores the locale,
// which keeps the decimal separator a point; a decimal comma would split one SVG coordinate into
// two.
QString num(double v)
{
    return QString::number(v, 'g', 6);
}

// Pixel of a ray in its picture, by the camera's lens type.
void rayToPixel(const Camera& camera, double d0, double d1, double d2, double& x, double& y)
{
    switch (camera.model) {
    case LensModel_fisheye:
        camera.fisheyeRayToImage(d0, d1, d2, x, y);
        break;
    case LensModel_equirectangular:
        camera.equirectRayToImage(d0, d1, d2, x, y);
        break;
    // A lens model without a case of its own is projected as a standard lens.
    default:
        camera.standardRayToImage(d0, d1, d2, x, y);
        break;
    }
}

// The document up to and including the two picture elements.
QString frame(const QString& href1, const QString& href2, const Camera& camera1,
              const Camera& camera2)
{
    // The principal point is taken as the picture centre, so twice cx is a width: cx of 2000 and
    // 1500 give a canvas 7000 wide, with the second picture starting at 4000.
    const double W = 2 * (camera1.cx + camera2.cx);
    const double H = 2 * camera1.cy;
    QString s;
    s += QStringLiteral("<?xml version=\"1.0\" standalone=\"yes\"?>\n");
    s += QStringLiteral("<!-- SVG graphic -->\n");
    s += QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' "
                        "xmlns:xlink='http://www.w3.org/1999/xlink' ");
    s += QStringLiteral("width=\"") + num(W) + QStringLiteral("px\" ");
    s += QStringLiteral("height=\"") + num(H) + QStringLiteral("px\" ");
    s += QStringLiteral("preserveAspectRatio=\"xMinYMin meet\" viewBox=\"0 0 ") + num(W)
         + QStringLiteral(" ") + num(H) + QStringLiteral("\" version=\"1.1\">\n");
    // Escaping the href keeps a quote or ampersand in a picture name from breaking the attribute.
    s += QStringLiteral("<image x=\"0\" y=\"0\" width=\"") + num(2 * camera1.cx)
         + QStringLiteral("px\" height=\"") + num(2 * camera1.cy)
         + QStringLiteral("px\" opacity=\"1\" xlink:href=\"") + href1.toHtmlEscaped()
         + QStringLiteral("\"/>\n");
    s += QStringLiteral("<image x=\"") + num(2 * camera1.cx) + QStringLiteral("\" y=\"0\" width=\"")
         + num(2 * camera2.cx) + QStringLiteral("px\" height=\"") + num(2 * camera2.cy)
         + QStringLiteral("px\" opacity=\"1\" xlink:href=\"") + href2.toHtmlEscaped()
         + QStringLiteral("\"/>\n");
    return s;
}

QString polyline(double x1, double y1, double x2, double y2, const QString& colour)
{
    return QStringLiteral("<polyline points=\"") + num(x1) + QLatin1Char(',') + num(y1)
           + QLatin1Char(',') + num(x2) + QLatin1Char(',') + num(y2)
           + QStringLiteral("\" stroke=\"") + colour
           + QStringLiteral("\" stroke-width=\"2\" fill=\"none\"/>\n");
}

// The finished document goes to a temporary file beside the target, renamed over it only after
// a complete write.
void writeDocument(const QString& fileName, const QString& document)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return;
    QTextStream stream(&file);
    stream << document;
    // The stream buffers its text; without this flush a failed write could go unnoticed when the
    // status is read.
    stream.flush();
    if (stream.status() != QTextStream::Ok) {
        file.cancelWriting();
        return;
    }
    file.commit();
}

struct Vec3
{
    double x, y, z;
};

// The length is not tested: a zero vector gives NaN components, so callers need a nonzero one.
Vec3 unit(const Vec3& v)
{
    const double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / l, v.y / l, v.z / l};
}

Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

Vec3 times(const ZMatrix& M, const Vec3& v)
{
    return {M.at(0, 0) * v.x + M.at(0, 1) * v.y + M.at(0, 2) * v.z,
            M.at(1, 0) * v.x + M.at(1, 1) * v.y + M.at(1, 2) * v.z,
            M.at(2, 0) * v.x + M.at(2, 1) * v.y + M.at(2, 2) * v.z};
}

Vec3 transposedTimes(const ZMatrix& M, const Vec3& v)
{
    return {M.at(0, 0) * v.x + M.at(1, 0) * v.y + M.at(2, 0) * v.z,
            M.at(0, 1) * v.x + M.at(1, 1) * v.y + M.at(2, 1) * v.z,
            M.at(0, 2) * v.x + M.at(1, 2) * v.y + M.at(2, 2) * v.z};
}

// For perpendicular unit vectors a and b the result is again a unit vector: angle 0 gives a, a
// quarter turn gives b.
Vec3 onCircle(double c, double s, const Vec3& a, const Vec3& b)
{
    return {c * a.x + s * b.x, c * a.y + s * b.y, c * a.z + s * b.z};
}

} // namespace

void writeMatchesSvg(const QString& href1, const QString& href2, const Camera& camera1,
                     const Camera& camera2, const ZMatrix& E, const ZMatrix& X1, double threshold,
                     const ZMatrix& X2, const QString& fileName, bool drawInliers,
                     bool drawOutliers)
{
    QString document = frame(href1, href2, camera1, camera2);
    const QString green = QStringLiteral("#00FF00");
    const QString red = QStringLiteral("#FF0000");
    const double shift = 2 * camera1.cx;
    // Row k of both sets is one match, so X2 needs at least as many rows as X1.
    for (int k = 0; k < X1.rows; ++k) {
        double px1 = 0, py1 = 0, px2 = 0, py2 = 0;
        rayToPixel(camera1, X1.at(k, 0), X1.at(k, 1), X1.at(k, 2), px1, py1);
        rayToPixel(camera2, X2.at(k, 0), X2.at(k, 1), X2.at(k, 2), px2, py2);
        const double e = epipolarError(E, X1.at(k, 0), X1.at(k, 1), X1.at(k, 2), X2.at(k, 0),
                                       X2.at(k, 1), X2.at(k, 2));
        // A NaN error fails both comparisons, so such a match is drawn in neither colour.
        if (e <= threshold) {
            if (drawInliers)
                document += polyline(px1, py1, shift + px2, py2, green);
        } else if (e > threshold) {
            if (drawOutliers)
                document += polyline(px1, py1, shift + px2, py2, red);
        }
    }
    document += QStringLiteral("</svg>\n");
    writeDocument(fileName, document);
}

void writeEpipolarCurvesSvg(const QString& href1, const QString& href2, const Camera& camera1,
                            const Camera& camera2, const ZMatrix& E, const QString& fileName)
{
    static const char* const colours[6] = {"#FF0000", "#00FF00", "#0000FF",
                                           "#FF00FF", "#00FFFF", "#FFFF00"};
    const Vec3 helper{1, 2, 4};
    const double step = 0.031415926535897934;
    const double twoPi = 6.283185307179586;
    const double cx1 = camera1.cx, cy1 = camera1.cy;
    const double cx2 = camera2.cx, cy2 = camera2.cy;
    // A quarter of the first picture's width, used as the limit in both pictures.
    const double maxLength = 0.5 * cx1;

    const auto keep = [maxLength](double x1, double y1, double x2, double y2, double width,
                                  double height) {
        const double dx = x2 - x1, dy = y2 - y1;
        // Drops the jump where a curve leaves one edge and re-enters at the other: with cx1 = 1000
        // the limit is 500, and a step from x = 1990 to x = 10 is 1980 long. The negated
        // comparison also rejects NaN lengths.
        if (!(std::sqrt(dx * dx + dy * dy) < maxLength))
            return false;
        return x1 >= 0 && x2 >= 0 && x1 < width && x2 < width && y1 >= 0 && y2 >= 0
               && y1 < height && y2 < height;
    };

    QString document = frame(href1, href2, camera1, camera2);
    for (int f = 1; f <= 6; ++f) {
        const QString colour = QLatin1String(colours[f - 1]);
        Vec3 s{0, 0, 0};
        // Seeds sit at 80% of the width and at sevenths of the height; for a height of 1400 they
        // are at 200, 400 and so on to 1200.
        camera1.equirectImageToRay(1.6 * cx1, 2 * cy1 * f / 7, s.x, s.y, s.z);
        // E times s is the normal of the epipolar plane in the second camera. P is perpendicular
        // to it and so lies on the curve of s. The transposed product then gives the normal of P's
        // plane in the first camera, and s lies in that plane because s·(EᵀP) = P·(Es) = 0.
        const Vec3 N2 = unit(times(E, s));
        const Vec3 P = unit(cross(N2, helper));
        const Vec3 N1 = unit(transposedTimes(E, P));
        const Vec3 Q = unit(cross(N1, helper));
        // Each cross product of two perpendicular unit vectors already has length one, so no
        // further normalising is needed.
        const Vec3 B1 = cross(N1, Q);
        const Vec3 B2 = cross(N2, P);

        double prev1x = 0, prev1y = 0, prev2x = 0, prev2y = 0;
        bool first = true;
        // The step is a 200th of a full turn. The two circles start from unrelated directions, so
        // equal theta does not mean matching points.
        for (double theta = 0; theta <= twoPi; theta += step) {
            const double c = std::cos(theta), sn = std::sin(theta);
            const Vec3 C1 = onCircle(c, sn, Q, B1);
            const Vec3 C2 = onCircle(c, sn, P, B2);
            double q1x = 0, q1y = 0, q2x = 0, q2y = 0;
            rayToPixel(camera1, C1.x, C1.y, C1.z, q1x, q1y);
            rayToPixel(camera2, C2.x, C2.y, C2.z, q2x, q2y);
            if (!first) {
                if (keep(prev1x, prev1y, q1x, q1y, 2 * cx1, 2 * cy1))
                    document += polyline(prev1x, prev1y, q1x, q1y, colour);
                if (keep(prev2x, prev2y, q2x, q2y, 2 * cx2, 2 * cy2))
                    document += polyline(2 * cx1 + prev2x, prev2y, 2 * cx1 + q2x, q2y, colour);
            }
            first = false;
            // The previous point advances even when its segment was dropped, so the curve resumes
            // at the next sample.
            prev1x = q1x;
            prev1y = q1y;
            prev2x = q2x;
            prev2y = q2y;
        }
    }
    document += QStringLiteral("</svg>\n");
    writeDocument(fileName, document);
}
