// The reprojection editor drawn by Qt Quick on a real display (Xvfb, Mesa's software renderer):
// the shader pass against a CPU twin, the reprojection mode, split pictures, the edges of the
// source, the frame buffer across resizes, external textures and the fallback without OpenGL 2.

#include "qml/ZuiQMLProjectionEditor.h"

#include "testing/TestSupport.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace {

using Q = ZuiQMLProjectionEditor::Quaternion;
constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
// Half width of the plane of projection type 2 in tangent units: its edge at x = 1 looks
// atan(6.3138), about 81 degrees, off the centre. H_TAN is 0.5 / TAN_L, the factor of the way
// back.
constexpr double TAN_L = 6.31375151467504309898;
constexpr double H_TAN = 0.07919222016226814692;
// Close to none of the card's colours, so a pixel of it marks a fragment that was discarded.
const QColor kWindowColour(255, 0, 255);

struct Disc
{
    double lon, lat; // degrees
    QColor colour;
};

// Five discs lie around longitude -90 and one at +90. A view turned towards -90 must therefore
// show five, and the sixth appearing would reveal a wrong turn.
const std::vector<Disc> &discs()
{
    static const std::vector<Disc> d = {
        {-90, 0, QColor(230, 30, 30)},    {-110, 20, QColor(30, 200, 40)},
        {-70, -25, QColor(40, 60, 230)},  {-90, 35, QColor(240, 220, 20)},
        {-60, 10, QColor(20, 220, 230)},  {90, 0, QColor(250, 140, 0)},
    };
    return d;
}

// 2048 x 1024 equirectangular card: dark ground, 15 degree grid, coloured discs of 5 degrees
// radius, and a fully transparent band between latitudes -60 and -70.
QImage makeCard()
{
    const int w = 2048, h = 1024;
    QImage card(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(card.scanLine(y));
        const double lat = 90.0 - (y + 0.5) * 180.0 / h;
        for (int x = 0; x < w; ++x) {
            const double lon = (x + 0.5) * 360.0 / w - 180.0;
            QRgb c = qRgb(60, 60, 60);
            // The offset of 0.4 centres each line of 0.8 degrees on its multiple of 15, about 4.5
            // pixels wide at 360 / 2048 degrees a pixel.
            if (std::fmod(lon + 180.0 + 0.4, 15.0) < 0.8 || std::fmod(lat + 90.0 + 0.4, 15.0) < 0.8)
                c = qRgb(200, 200, 200);
            const double cl = std::cos(lat * kDeg);
            // Unit vector with the downward component first: longitude 0 on the equator gives (0,
            // 0, 1). cpuTwin uses the same axes, and the rotation matrix only fits vectors in this
            // order.
            const double v[3] = {-std::sin(lat * kDeg), std::sin(lon * kDeg) * cl, std::cos(lon * kDeg) * cl};
            for (const Disc &d : discs()) {
                const double dc = std::cos(d.lat * kDeg);
                const double u[3] = {-std::sin(d.lat * kDeg), std::sin(d.lon * kDeg) * dc,
                                     std::cos(d.lon * kDeg) * dc};
                // The dot product of two unit vectors is the cosine of their angle, so a disc is
                // round on the sphere and appears widened on the card away from the equator.
                if (v[0] * u[0] + v[1] * u[1] + v[2] * u[2] > std::cos(5.0 * kDeg))
                    c = d.colour.rgb();
            }
            if (lat < -60.0 && lat > -70.0)
                c = qRgba(0, 0, 0, 0);
            line[x] = c;
        }
    }
    return card;
}

QVariant form(const QVariantList &projection, const QRectF &crop, const Q &q)
{
    return QVariantList{QVariant(projection), QVariant(crop),
                        QVariant(QVariantList{q.W(), q.X(), q.Y(), q.Z()})};
}

// The shader library's formulas of the two projection types the twin uses, in doubles.
bool planeToSphere(int type, double x, double y, double &theta, double &phi)
{
    // Tangent-plane view centred on 0.5. For x = 0.65 the angle is atan(0.3 * 6.3138), about 62
    // degrees. The factor cos(theta) corrects the height for the longer distance to points off the
    // centre column.
    if (type == 2) {
        const double xs = x; // p0 = 0
        theta = std::atan((2.0 * xs - 1.0) * TAN_L);
        phi = std::atan(std::cos(theta) * (1.0 - 2.0 * y) * TAN_L);
        return true;
    }
    theta = 2.0 * kPi * x - kPi;
    phi = kPi / 2.0 - kPi * y;
    return true;
}

void sphereToPlane(int type, double theta, double phi, double &x, double &y)
{
    if (type == 2) {
        // Directions at 90 degrees or more to the side never meet the plane, yet tan would fold
        // them back into it. -1 falls outside the crops used here, whose origins are not negative,
        // so the caller's range test rejects it.
        if (std::abs(theta) >= kPi / 2.0) {
            x = y = -1.0;
            return;
        }
        x = std::tan(theta) * H_TAN + 0.5;
        y = 0.5 - H_TAN * std::tan(phi) / std::cos(theta);
        return;
    }
    x = (theta / kPi + 1.0) * 0.5;
    y = (kPi / 2.0 - phi) / kPi;
}

// The first pair describes the source picture, the "to" pair the target view. The rotation is a
// row-major 3 x 3 matrix that takes view directions to source directions. The defaults map the
// full sphere onto itself, unrotated.
struct TwinSetup
{
    int projection = 0;
    QRectF crop{0, 0, 1, 1};
    int toProjection = 0;
    QRectF toCrop{0, 0, 1, 1};
    std::array<double, 9> rotation{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    int splitMode = 0;
    int reprojectionMode = 0;
    QRectF display{0, 0, 1, 1};
};

// Linear sampling with repeat along x and clamp along y, as the texture is set up for a
// wrapping source.
QColor sample(const QImage &img, double x, double y)
{
    // Texel centres sit at half positions: x = 0.5 on 2048 columns gives 1023.5, an even mix of
    // columns 1023 and 1024.
    const double fx = x * img.width() - 0.5, fy = y * img.height() - 0.5;
    const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    const double ax = fx - x0, ay = fy - y0;
    double acc[4] = {0, 0, 0, 0};
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            // The second modulo handles negative columns: -1 % 2048 is -1 in C++, and adding the
            // width turns it into 2047, the opposite edge.
            const int xi = ((x0 + i) % img.width() + img.width()) % img.width();
            const int yi = std::clamp(y0 + j, 0, img.height() - 1);
            const QRgb p = img.pixel(xi, yi);
            const double wgt = (i ? ax : 1 - ax) * (j ? ay : 1 - ay);
            acc[0] += qRed(p) * wgt;
            acc[1] += qGreen(p) * wgt;
            acc[2] += qBlue(p) * wgt;
            acc[3] += qAlpha(p) * wgt;
        }
    return QColor(int(acc[0] + 0.5), int(acc[1] + 0.5), int(acc[2] + 0.5), int(acc[3] + 0.5));
}

// Steps 1 to 9 of the fragment pass on the CPU, for every pixel of a view of the given size;
// discarded fragments show the window colour.
QImage cpuTwin(const QImage &card, const TwinSetup &s, QSize size)
{
    QImage out(size, QImage::Format_RGB32);
    for (int py = 0; py < size.height(); ++py)
        for (int px = 0; px < size.width(); ++px) {
            out.setPixel(px, py, kWindowColour.rgb());
            const double sx = s.display.x() + (px + 0.5) / size.width() * s.display.width();
            const double sy = s.display.y() + (py + 0.5) / size.height() * s.display.height();
            if (sx < 0 || sx > 1 || sy < 0 || sy > 1)
                continue;
            double tx = sx, ty = sy;
            // Each half of a side-by-side view spans the complete picture: sx = 0.75 gives tx =
            // 0.5. The half is remembered through sx and used again before sampling.
            if (s.splitMode == 1)
                tx = sx < 0.5 ? 2 * sx : 2 * (sx - 0.5);
            // In mode 1 the view is laid out in the source projection and the target crop only
            // decides what is lightened; otherwise the view is the target crop itself.
            const bool mode1 = s.reprojectionMode == 1;
            const int first = mode1 ? s.projection : s.toProjection;
            const QRectF c = mode1 ? s.crop : s.toCrop;
            double theta, phi;
            planeToSphere(first, c.x() + tx * c.width(), c.y() + ty * c.height(), theta, phi);
            const double cp = std::cos(phi);
            const double v[3] = {-std::sin(phi), std::sin(theta) * cp, std::cos(theta) * cp};
            double r[3];
            for (int i = 0; i < 3; ++i)
                r[i] = s.rotation[i * 3] * v[0] + s.rotation[i * 3 + 1] * v[1] + s.rotation[i * 3 + 2] * v[2];
            const double len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
            // At a pole both components vanish and longitude has no meaning, so 0 is taken. The
            // clamp below keeps rounding from pushing the argument past 1, where asin returns NaN.
            const double t2 = (r[1] == 0 && r[2] == 0) ? 0.0 : std::atan2(r[1], r[2]);
            const double p2 = -std::asin(std::clamp(r[0] / len, -1.0, 1.0));
            double xn, yn;
            sphereToPlane(s.projection, t2, p2, xn, yn);
            // From here coordinates are relative to the source crop, and outside 0 to 1 there is
            // no picture. The lower edge has a little slack, up to 1.0001, which
            // SourceEdgesOnATinyCrop measures.
            double x = (xn - s.crop.x()) / s.crop.width();
            const double y = (yn - s.crop.y()) / s.crop.height();
            if (x < 0 || x > 1 || y < 0 || y > 1.0001)
                continue;
            // Back into the half the pixel came from: with sx = 0.75 a centred x = 0.5 becomes
            // 0.75.
            if (s.splitMode == 1)
                x = sx < 0.5 ? x / 2 : x / 2 + 0.5;
            QColor col = sample(card, x, y);
            if (col.alpha() == 0)
                continue;
            // theta and phi still hold the direction before the rotation, which is the one the
            // target frame is defined in. Outside that frame the colour moves halfway to white: 60
            // becomes 60 / 2 + 128 = 158.
            if (mode1) {
                double xo, yo;
                sphereToPlane(s.toProjection, theta, phi, xo, yo);
                xo = (xo - s.toCrop.x()) / s.toCrop.width();
                yo = (yo - s.toCrop.y()) / s.toCrop.height();
                if (xo < 0 || xo > 1 || yo < 0 || yo > 1.0001)
                    col = QColor(int(col.red() / 2.0 + 128), int(col.green() / 2.0 + 128),
                                 int(col.blue() / 2.0 + 128));
            }
            out.setPixel(px, py, qRgb(col.red(), col.green(), col.blue()));
        }
    return out;
}

bool close(QRgb a, QRgb b, int tol)
{
    return std::abs(qRed(a) - qRed(b)) <= tol && std::abs(qGreen(a) - qGreen(b)) <= tol
           && std::abs(qBlue(a) - qBlue(b)) <= tol;
}

// Centroid of the pixels showing a colour (within a tolerance); (-1, -1) when none do.
QPointF centroid(const QImage &img, QRgb colour, int *count = nullptr)
{
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (close(img.pixel(x, y), colour, 40)) {
                sx += x;
                sy += y;
                ++n;
            }
    if (count)
        *count = n;
    return n ? QPointF(sx / n, sy / n) : QPointF(-1, -1);
}

// Share of the pixels of a that have a pixel of b within one pixel and two levels.
double matchingShare(const QImage &a, const QImage &b)
{
    // The search around each pixel absorbs edges that fall one pixel apart in the two pictures. It
    // runs from a to b only, so the order of the arguments matters.
    int good = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            bool found = false;
            for (int dy = -1; dy <= 1 && !found; ++dy)
                for (int dx = -1; dx <= 1 && !found; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    if (xx >= 0 && yy >= 0 && xx < b.width() && yy < b.height())
                        found = close(a.pixel(x, y), b.pixel(xx, yy), 2);
                }
            good += found;
        }
    return double(good) / (a.width() * a.height());
}

// The CPU picture decides which discs count. One with fewer than 20 matching pixels there must
// also be missing from the GPU picture; for the others centroid and centre colour must agree.
// expectedVisible keeps two equally empty pictures from passing.
void expectDiscsMatch(const QImage &gpu, const QImage &cpu, int expectedVisible)
{
    int visible = 0;
    for (const Disc &d : discs()) {
        int nCpu = 0, nGpu = 0;
        const QPointF c = centroid(cpu, d.colour.rgb(), &nCpu);
        const QPointF g = centroid(gpu, d.colour.rgb(), &nGpu);
        if (nCpu < 20) {
            EXPECT_LT(nGpu, 20) << "disc at " << d.lon << ", " << d.lat << " not expected";
            continue;
        }
        ++visible;
        EXPECT_LE(QLineF(c, g).length(), 1.0) << "disc at " << d.lon << ", " << d.lat;
        const QPoint centre = c.toPoint();
        EXPECT_TRUE(close(gpu.pixel(centre), cpu.pixel(centre), 2))
            << "disc at " << d.lon << ", " << d.lat << ": gpu " << std::hex << gpu.pixel(centre)
            << " cpu " << cpu.pixel(centre);
    }
    EXPECT_EQ(visible, expectedVisible);
}

// Window and editor item as one unit. The item does not follow the window's size here, so the
// constructor and resize set both. The surface format has to be given before show, when the native
// window is created; EXPECT is used since ASSERT cannot return from a constructor.
class EditorView
{
public:
    explicit EditorView(QSize size, const QSurfaceFormat *format = nullptr)
    {
        if (format)
            view.setFormat(*format);
        view.setColor(kWindowColour);
        view.resize(size);
        editor = new ZuiQMLProjectionEditor(view.contentItem());
        editor->setSize(size);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    QImage grab()
    {
        // Paints a frame before reading it back, so state that depends on painting is known only
        // after a grab. RGB32 matches the twin's format.
        return view.grabWindow().convertToFormat(QImage::Format_RGB32);
    }
    void resize(QSize size)
    {
        view.resize(size);
        editor->setSize(size);
    }

    QQuickView view;
    ZuiQMLProjectionEditor *editor = nullptr;
};

const QImage &card()
{
    static const QImage c = makeCard();
    return c;
}

Q yaw90() { return ZuiQMLProjectionEditor::eulerQuaternion(0, 0, kPi / 2); }

class ProjectionEditorRender : public ::testing::Test
{
protected:
    // Qt Quick chooses its render loop once, so the variable has to be set before the first Qt
    // Quick window exists.
    static void SetUpTestSuite()
    {
        // Frames are rendered on the calling thread, one per grab.
        qputenv("QSG_RENDER_LOOP", "basic");
    }
};

} // namespace

TEST_F(ProjectionEditorRender, PlanarViewWithAYawMatchesTheCpuTwin)
{
    EditorView v(QSize(320, 320));
    const QRectF toCrop(0.35, 0.35, 0.3, 0.3);
    v.editor->setPreview(card(), 0, QVariant(), form({2, 0.0}, toCrop, yaw90()), 1.0, 0);
    const QImage gpu = v.grab();
    ASSERT_FALSE(v.editor->isOpenGLUnavailable()) << "no OpenGL 2 on this display";
    gpu.save(ztest::reviewPath("projection-editor-planar.png"));

    TwinSetup s;
    s.toProjection = 2;
    s.toCrop = toCrop;
    s.rotation = ZuiQMLProjectionEditor::quaternionMatrix(yaw90());
    const QImage cpu = cpuTwin(card(), s, gpu.size());
    cpu.save(ztest::reviewPath("projection-editor-planar-twin.png"));
    expectDiscsMatch(gpu, cpu, 5);
    EXPECT_GT(matchingShare(gpu, cpu), 0.97);
    EXPECT_EQ(v.editor->frameBufferSize(), QSize(320, 320));

    // A resize makes a new frame buffer of the new size; the picture follows.
    v.resize(QSize(400, 400));
    const QImage bigger = v.grab();
    EXPECT_EQ(v.editor->frameBufferSize(), QSize(400, 400));
    expectDiscsMatch(bigger, cpuTwin(card(), s, bigger.size()), 5);
}

TEST_F(ProjectionEditorRender, ReprojectionModeLightensOutsideTheFrame)
{
    EditorView v(QSize(512, 256));
    const QRectF toCrop(0.35, 0.35, 0.3, 0.3);
    v.editor->setPreview(card(), 0, QVariant(), form({2, 0.0}, toCrop, yaw90()), 2.0, 0);
    v.editor->setReprojectionMode(1);
    const QImage gpu = v.grab();
    gpu.save(ztest::reviewPath("projection-editor-mode1.png"));

    TwinSetup s;
    s.toProjection = 2;
    s.toCrop = toCrop;
    s.rotation = ZuiQMLProjectionEditor::quaternionMatrix(yaw90());
    s.reprojectionMode = 1;
    const QImage cpu = cpuTwin(card(), s, gpu.size());
    EXPECT_GT(matchingShare(gpu, cpu), 0.98);
    // Ground inside the frame keeps its grey; outside it is lightened; the band is transparent.
    int lit = 0, plain = 0, band = 0;
    for (int y = 0; y < gpu.height(); ++y)
        for (int x = 0; x < gpu.width(); ++x) {
            const QRgb p = gpu.pixel(x, y);
            lit += close(p, qRgb(158, 158, 158), 2);
            plain += close(p, qRgb(60, 60, 60), 2);
            band += close(p, kWindowColour.rgb(), 2);
        }
    EXPECT_GT(lit, gpu.width() * gpu.height() / 2);
    EXPECT_GT(plain, 500);
    // The band takes 10 of 180 degrees over the full width: 512 * 256 * 10 / 180 = 7281 pixels,
    // give or take two rows.
    EXPECT_NEAR(band, gpu.width() * gpu.height() * 10 / 180, gpu.width() * 2);
}

TEST_F(ProjectionEditorRender, SideBySidePictureKeepsEachViewInItsHalf)
{
    // Two views of the card side by side, the left one tinted red, the right one blue.
    QImage pair(1024, 256, QImage::Format_ARGB32);
    pair.fill(Qt::transparent);
    {
        QPainter p(&pair);
        const QImage half = card().scaled(512, 256, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        p.drawImage(0, 0, half);
        p.drawImage(512, 0, half);
        // SourceAtop keeps the alpha of what is already there. The transparent band stays
        // transparent, and the loop below can recognise it by the window colour.
        p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        p.setOpacity(0.7);
        p.fillRect(0, 0, 512, 256, QColor(200, 40, 40));
        p.fillRect(512, 0, 512, 256, QColor(40, 40, 200));
    }
    EditorView v(QSize(512, 128));
    v.editor->setPreview(pair, 0, QVariant(), form({0}, QRectF(0, 0, 1, 1), yaw90()), 2.0, 1);
    const QImage gpu = v.grab();
    gpu.save(ztest::reviewPath("projection-editor-split1.png"));
    for (int y = 0; y < gpu.height(); ++y)
        for (int x = 0; x < gpu.width(); ++x) {
            if (x == 0 || x == 255 || x == 256 || x == 511)
                continue; // the seams themselves
            const QRgb p = gpu.pixel(x, y);
            if (close(p, kWindowColour.rgb(), 0))
                continue; // the transparent band
            if (x < 256)
                ASSERT_GT(qRed(p), qBlue(p)) << x << ", " << y;
            else
                ASSERT_GT(qBlue(p), qRed(p)) << x << ", " << y;
        }
}

TEST_F(ProjectionEditorRender, SourceEdgesOnATinyCrop)
{
    // The picture covers the upper left quarter of the plane; the view looks at a tiny area
    // around its lower right corner (longitude 0 on the equator, where single precision
    // trigonometry is at its best): x beyond 1 is cut, y up to 1.0001 still drawn.
    QImage plain(256, 128, QImage::Format_ARGB32);
    plain.fill(QColor(10, 200, 10));
    EditorView v(QSize(256, 256));
    // The view is 0.0002 wide over 256 pixels. The source ends at 0.5, halfway across, so column
    // 127 is the last one drawn. y = 1.0001 corresponds to 0.50005 on the plane, three quarters
    // down, which is row 191.
    const QRectF toCrop(0.4999, 0.4999, 0.0002, 0.0002);
    v.editor->setPreview(plain, 0, form({0}, QRectF(0.0, 0.0, 0.5, 0.5), Q(1, 0, 0, 0)),
                         form({0}, toCrop, Q(1, 0, 0, 0)), 1.0, 0);
    const QImage gpu = v.grab();
    gpu.save(ztest::reviewPath("projection-editor-edges.png"));
    int lastColumn = -1, lastRow = -1;
    for (int x = 0; x < 256; ++x)
        if (close(gpu.pixel(x, 64), qRgb(10, 200, 10), 2))
            lastColumn = x;
    for (int y = 0; y < 256; ++y)
        if (close(gpu.pixel(64, y), qRgb(10, 200, 10), 2))
            lastRow = y;
    EXPECT_NEAR(lastColumn, 127, 2); // x = 1 at the middle column
    EXPECT_NEAR(lastRow, 127 + 64, 3); // y = 1.0001 a quarter further down
}

TEST_F(ProjectionEditorRender, ExternalTextureOfASharingContextForANullPicture)
{
    EditorView v(QSize(320, 320));
    // Neither picture nor texture is given. This grab also brings up the view's OpenGL context,
    // which the sharing below needs.
    v.editor->setPreview(QImage(), 0, QVariant(), QVariant(), 1.0, 0);
    const QImage empty = v.grab();
    EXPECT_TRUE(close(empty.pixel(160, 160), kWindowColour.rgb(), 0)); // nothing to draw

    QOpenGLContext *viewContext = v.view.openglContext();
    ASSERT_NE(viewContext, nullptr);
    QOpenGLContext producer;
    // Sharing must be set before create(); it makes the texture name valid in both contexts.
    producer.setShareContext(viewContext);
    producer.setFormat(viewContext->format());
    ASSERT_TRUE(producer.create());
    QOffscreenSurface surface;
    surface.setFormat(producer.format());
    surface.create();
    // makeCurrent on this thread displaces whichever context was current, so that one is kept and
    // restored after the upload.
    QOpenGLContext *previous = QOpenGLContext::currentContext();
    QSurface *previousSurface = previous ? previous->surface() : nullptr;
    ASSERT_TRUE(producer.makeCurrent(&surface));
    QOpenGLFunctions *f = producer.functions();
    GLuint tex = 0;
    f->glGenTextures(1, &tex);
    f->glBindTexture(GL_TEXTURE_2D, tex);
    // RGBA8888 is byte-ordered on any machine and so matches GL_RGBA with GL_UNSIGNED_BYTE.
    const QImage rgba = card().convertToFormat(QImage::Format_RGBA8888);
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, rgba.width(), rgba.height(), 0, GL_RGBA,
                    GL_UNSIGNED_BYTE, rgba.constBits());
    // No mipmaps are uploaded, so the minifying filter must be one without them or the texture
    // would be incomplete. Wrapping is the same as in sample: repeat in x, clamp in y.
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The upload has to be finished before another context samples the texture.
    f->glFinish();
    producer.doneCurrent();
    if (previous)
        previous->makeCurrent(previousSurface);

    const QRectF toCrop(0.35, 0.35, 0.3, 0.3);
    v.editor->setPreview(QImage(), tex, QVariant(), form({2, 0.0}, toCrop, yaw90()), 1.0, 0);
    const QImage gpu = v.grab();
    TwinSetup s;
    s.toProjection = 2;
    s.toCrop = toCrop;
    s.rotation = ZuiQMLProjectionEditor::quaternionMatrix(yaw90());
    expectDiscsMatch(gpu, cpuTwin(card(), s, gpu.size()), 5);

    // Deleting needs a context of the share group to be current, and comes after the last grab
    // that reads the texture.
    ASSERT_TRUE(producer.makeCurrent(&surface));
    f->glDeleteTextures(1, &tex);
    producer.doneCurrent();
}

TEST_F(ProjectionEditorRender, WithoutOpenGL2TheFallbackShowsThePictureAndANotice)
{
    // A core-profile context offers no OpenGL 2.0 function table.
    QSurfaceFormat core;
    core.setVersion(3, 3);
    core.setProfile(QSurfaceFormat::CoreProfile);
    EditorView v(QSize(600, 400), &core);
    v.editor->setPreview(card(), 0, QVariant(), QVariant(), 2.0, 0);
    QRect overlay;
    v.editor->setPaintCallback([&overlay](QPainter *, const QRect &r) { overlay = r; });
    // This first paint is where the editor finds no OpenGL 2 and switches; its picture is not
    // checked.
    const QImage first = v.grab();
    ASSERT_TRUE(v.editor->isOpenGLUnavailable());
    EXPECT_EQ(v.editor->renderTarget(), QQuickPaintedItem::Image);
    const QImage gpu = v.grab(); // the first fallback frame is drawn at the next paint
    gpu.save(ztest::reviewPath("projection-editor-fallback.png"));

    // The picture fitted and centred: 600 x 300 between two bands of window colour.
    EXPECT_TRUE(close(gpu.pixel(300, 20), kWindowColour.rgb(), 0));
    // This point is near latitude 60, longitude 0, where two grid lines cross, so either grey is
    // accepted after scaling.
    EXPECT_TRUE(close(gpu.pixel(300, 100), qRgb(60, 60, 60), 16) || close(gpu.pixel(300, 100), qRgb(200, 200, 200), 30));
    // The notice: white at half alpha over the window colour, in the bottom-right corner.
    const QRgb corner = gpu.pixel(598, 398);
    EXPECT_TRUE(close(corner, qRgb(255, 128, 255), 2)) << std::hex << corner;
    EXPECT_TRUE(close(gpu.pixel(5, 398), kWindowColour.rgb(), 0));
    EXPECT_TRUE(close(gpu.pixel(598, 365), kWindowColour.rgb(), 0));
    // The paint callback receives the fitted picture's rectangle, not the item's: 600 / 2.0 = 300
    // high, with (400 - 300) / 2 = 50 above.
    EXPECT_EQ(overlay, QRect(0, 50, 600, 300));

    // Dragging and zooming do nothing, shifting still moves the frame.
    const Q before = v.editor->committedRotation();
    v.editor->computeRotation(QPointF(0.2, 0.5), QPointF(0.6, 0.5), true);
    EXPECT_EQ(v.editor->committedRotation()[0], before[0]);
    v.editor->setToCrop(QRectF(0.25, 0.25, 0.5, 0.25));
    v.editor->zoom(QPointF(), 120.0f);
    EXPECT_EQ(v.editor->toCrop(), QRectF(0.25, 0.25, 0.5, 0.25));
    v.editor->shift(true);
    EXPECT_NE(v.editor->toCrop(), QRectF(0.25, 0.25, 0.5, 0.25));
    Q_UNUSED(first);
}
