/*
 * Draws a picture reprojected by a shader and turns gestures into a rotation, a crop and a
 * projection. setPreview() fills the saved state and derives the working state from it;
 * computeRotation(), zoom(), shift() and the setters change the working state, and the next paint
 * hands it to the shader as uniforms. A drag lives in m_drag until it is validated into
 * m_committed. needToSave() compares working and saved state, apply() sends the edit out and
 * cancel() goes back. Crops are fractions of the projection plane, not of the screen. GL objects
 * are created while painting and freed through releaseGL().
 */
#include "qml/ZuiQMLProjectionEditor.h"

#include "ZShaderLoader.h"

#include <Wm5Math.h>

#include <QMatrix4x4>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions_2_0>
#include <QOpenGLShaderProgram>
#include <QOpenGLTexture>
#include <QPainter>
#include <QQuickWindow>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace {

const char *const kVertexShader = "#version 120\n"
                                  "attribute vec4 vertex;\n"
                                  "attribute vec4 texture;\n"
                                  "uniform mat4 matrix;\n"
                                  "void main()\n"
                                  "{\n"
                                  "    gl_Position = matrix * vertex;\n"
                                  "    gl_TexCoord[0] = texture;\n"
                                  "}\n";

// Qt's fuzzy comparison of doubles: |a - b| * 1e12 <= min(|a|, |b|).
bool fuzzyEqual(double a, double b)
{
    // The tolerance is relative, so zero matches nothing but zero: for a = 0 and b = 1e-20 the
    // test reads 1e-8 <= 0 and fails. A crop edge saved as 0 must come back as exactly 0.
    return std::abs(a - b) * 1000000000000.0 <= std::min(std::abs(a), std::abs(b));
}

bool fuzzyEqual(const QRectF &a, const QRectF &b)
{
    return fuzzyEqual(a.x(), b.x()) && fuzzyEqual(a.y(), b.y()) && fuzzyEqual(a.width(), b.width())
           && fuzzyEqual(a.height(), b.height());
}

bool identical(const ZuiQMLProjectionEditor::Quaternion &a,
               const ZuiQMLProjectionEditor::Quaternion &b)
{
    // Compared exactly, component by component: q and -q describe the same rotation but count as
    // different here, and so does a rounding error in the last digit.
    for (int i = 0; i < 4; ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

using Mat3 = std::array<double, 9>;

Mat3 multiply(const Mat3 &a, const Mat3 &b)
{
    // Row-major: entry (r, c) sits at r * 3 + c. quaternionMatrix(), matrixQuaternion() and
    // rotation() rely on the same layout.
    Mat3 m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
    return m;
}

QRectF cropOf(const ProjectionParametersHelper &p)
{
    return QRectF(p.cropX, p.cropY, p.cropWidth, p.cropHeight);
}

} // namespace

// The editor's shader and the controls live in the kit's QML bundle.
static void registerEditorBundle()
{
    // Q_INIT_RESOURCE has to be used outside any namespace, so this function stands below the
    // anonymous one instead of inside it. The call gets the bundle registered even when it is
    // linked from a static library.
    Q_INIT_RESOURCE(ZuiQml);
}

// Both projections exist from the start, so the getters and paint() can dereference them before
// setPreview() is called. m_quad walks round the unit square corner by corner, as GL_QUADS needs;
// renderGL() reads it both as positions and as texture coordinates.
ZuiQMLProjectionEditor::ZuiQMLProjectionEditor(QQuickItem *parent)
    : QQuickPaintedItem(parent)
    , m_projection(ZProjection::make(ZProjection::EQUIRECT))
    , m_toProjection(ZProjection::make(ZProjection::EQUIRECT))
    , m_quad{{QVector2D(0.0f, 0.0f), QVector2D(0.0f, 1.0f), QVector2D(1.0f, 1.0f),
              QVector2D(1.0f, 0.0f)}}
{
    initProjectionShaders();
    registerEditorBundle();
    setMipmap(false);
}

ZuiQMLProjectionEditor::~ZuiQMLProjectionEditor()
{
    // Freed here, where a suitable context can still be made current, rather than by the
    // destructors of the members.
    releaseGL();
}

// ---- Helpers of the interaction mathematics -------------------------------------------------

QRectF ZuiQMLProjectionEditor::centredCropForRatio(double ratio)
{
    QRectF r(0.0, 0.0, 1.0, 1.0);
    if (ratio > 1.0) {
        // setY() moves the top edge and leaves the bottom where it is, so the height has to be set
        // after it. For a ratio of 2, setY(0.25) leaves a height of 0.75 and setHeight() then
        // makes it 0.5, giving a centred strip from 0.25 to 0.75. In the other order the height
        // would end up as 0.25.
        r.setY((1.0 - 1.0 / ratio) / 2.0);
        r.setHeight(1.0 / ratio);
    } else {
        r.setX((1.0 - ratio) / 2.0);
        r.setWidth(ratio);
    }
    return r;
}

QRectF ZuiQMLProjectionEditor::clampInside(QRectF rect, const QRectF &bounds)
{
    double x = rect.x(), y = rect.y();
    // The size is cut down first, so that moving the far edge inside cannot push the near edge out
    // again. With bounds from 0.25 to 0.75 in y, a rectangle at y = 0.6 of height 0.4 ends at 1.0;
    // it keeps its height and moves to y = 0.75 - 0.4 = 0.35.
    const double w = std::min(rect.width(), bounds.width());
    const double h = std::min(rect.height(), bounds.height());
    if (x < bounds.x())
        x = bounds.x();
    if (y < bounds.y())
        y = bounds.y();
    if (bounds.x() + bounds.width() < x + w)
        x = bounds.x() + bounds.width() - w;
    if (bounds.y() + bounds.height() < y + h)
        y = bounds.y() + bounds.height() - h;
    return QRectF(x, y, w, h);
}

std::array<double, 9> ZuiQMLProjectionEditor::quaternionMatrix(const Quaternion &q)
{
    // Expects a unit quaternion; any other length gives a matrix that is no pure rotation. A
    // quarter turn about z has w = z = 0.7071, so entry (0, 1) becomes -2wz = -1 and entry (1, 0)
    // becomes 1.
    const double w = q.W(), x = q.X(), y = q.Y(), z = q.Z();
    return {1.0 - 2.0 * y * y - 2.0 * z * z, 2.0 * x * y - 2.0 * w * z, 2.0 * x * z + 2.0 * w * y,
            2.0 * x * y + 2.0 * w * z,       1.0 - 2.0 * x * x - 2.0 * z * z, 2.0 * y * z - 2.0 * w * x,
            2.0 * x * z - 2.0 * w * y,       2.0 * y * z + 2.0 * w * x, 1.0 - 2.0 * x * x - 2.0 * y * y};
}

ZuiQMLProjectionEditor::Quaternion ZuiQMLProjectionEditor::matrixQuaternion(const Mat3 &m)
{
    const double trace = m[0] + m[4] + m[8];
    // For a rotation matrix the trace equals 4w² - 1, so the root is 2w, and the differences of
    // mirrored entries are 4wx, 4wy and 4wz. The identity has trace 3, root 2 and w = 1. A trace
    // of zero or less means a small w, and dividing by it would lose precision, hence the second
    // way below.
    if (trace > 0.0) {
        const double root = std::sqrt(trace + 1.0);
        const double w = 0.5 * root;
        const double f = 0.25 / w; // 1 / (4 w)
        return Quaternion(w, (m[7] - m[5]) * f, (m[2] - m[6]) * f, (m[3] - m[1]) * f);
    }
    // The largest diagonal element picks the component computed first.
    int i = 0;
    if (m[4] > m[0])
        i = 1;
    if (m[8] > m[i * 4])
        i = 2;
    const int j = (i + 1) % 3;
    const int k = (j + 1) % 3;
    const auto at = [&m](int r, int c) { return m[r * 3 + c]; };
    // The same idea with the largest component in the place of w: the root is twice v[i], so it
    // stays well away from zero. A half turn about z has the diagonal -1, -1, 1: i = 2, j = 0, k =
    // 1, the root is sqrt(1 + 1 + 1 + 1) = 2, v[2] = 1 and w = 0.
    const double root = std::sqrt(at(i, i) - at(j, j) - at(k, k) + 1.0);
    double v[3];
    v[i] = 0.5 * root;
    const double f = 0.5 / root;
    const double w = (at(k, j) - at(j, k)) * f;
    v[j] = (at(j, i) + at(i, j)) * f;
    v[k] = (at(k, i) + at(i, k)) * f;
    return Quaternion(w, v[0], v[1], v[2]);
}

ZuiQMLProjectionEditor::Quaternion ZuiQMLProjectionEditor::eulerQuaternion(double a, double b,
                                                                           double c)
{
    // Angles are in radians. The product is Rz(a) * Ry(b) * Rx(c), so a column vector is turned
    // about x first and about z last; swapping factors changes the result as soon as two angles
    // are non-zero.
    const double ca = std::cos(a), sa = std::sin(a);
    const double cb = std::cos(b), sb = std::sin(b);
    const double cc = std::cos(c), sc = std::sin(c);
    const Mat3 rz{ca, -sa, 0.0, sa, ca, 0.0, 0.0, 0.0, 1.0};
    const Mat3 ry{cb, 0.0, sb, 0.0, 1.0, 0.0, -sb, 0.0, cb};
    const Mat3 rx{1.0, 0.0, 0.0, 0.0, cc, -sc, 0.0, sc, cc};
    return matrixQuaternion(multiply(multiply(rz, ry), rx));
}

ZuiQMLProjectionEditor::Quaternion ZuiQMLProjectionEditor::pointOrientation(double lon, double lat)
{
    // Longitude turns about x and latitude about y, so the point (0, 0) gives the identity. Drags
    // and shifts are built from the difference of two such orientations.
    return eulerQuaternion(0.0, lat, lon);
}

ZuiQMLProjectionEditor::Quaternion ZuiQMLProjectionEditor::inverse(const Quaternion &q)
{
    const double norm = q.W() * q.W() + q.X() * q.X() + q.Y() * q.Y() + q.Z() * q.Z();
    // Dividing by the squared length makes this a true inverse for quaternions that are not quite
    // of unit length as well. A zero quaternion has no inverse and gives zero back instead of a
    // division by zero.
    if (norm > 0.0) {
        const double inv = 1.0 / norm;
        return Quaternion(q.W() * inv, -q.X() * inv, -q.Y() * inv, -q.Z() * inv);
    }
    return Quaternion(0.0, 0.0, 0.0, 0.0);
}

std::array<double, 3> ZuiQMLProjectionEditor::keepUpVector(const Quaternion &p)
{
    const Mat3 n = quaternionMatrix(inverse(p));
    // (n[0], n[3]) is where the inverse rotation takes the x axis, seen in the xy plane; turning
    // it by 90 degrees gives the vector returned. For the identity that is (0, 1, 0), the up
    // vector itself. When the x axis lands on the z axis there is no direction left, and the zero
    // vector says so.
    double vx = -n[3], vy = n[0];
    const double length = std::sqrt(vx * vx + vy * vy);
    if (length > 0.0) {
        vx /= length;
        vy /= length;
    } else {
        vx = vy = 0.0;
    }
    return {vx, vy, 0.0};
}

// ---- State ------------------------------------------------------------------------------------

QRectF ZuiQMLProjectionEditor::boundsForFrameRatio(double frameRatio) const
{
    double w, h;
    planeSizeOf(*m_toProjection, w, h);
    // Turns a ratio as seen on screen into one in plane fractions. On a plane 2 wide and 1 high, a
    // square frame gives 1 * 1 / 2 = 0.5: the crop takes the full height and the middle half of
    // the width.
    return centredCropForRatio(frameRatio * h / w);
}

void ZuiQMLProjectionEditor::planeSizeOf(const ZProjection &projection, double &w, double &h) const
{
    projection.planeSize(w, h);
}

bool ZuiQMLProjectionEditor::needToSave() const
{
    if (m_preview.isNull())
        return false;
    // The pending m_drag is left out on purpose of the comparison's scope: an edit counts once
    // computeRotation() has validated it into m_committed.
    if (!identical(m_committed, m_savedState.rotation))
        return true;
    if (!fuzzyEqual(m_toCrop, cropOf(m_savedState)))
        return true;
    // Written as a negated "less than" so that a ratio that is not a number counts as changed.
    if (!(std::abs(m_displayRatio - m_savedDisplayRatio) < 0.001))
        return true;
    if (m_toProjection->typeId() != m_savedState.projection->typeId())
        return true;
    // Reached when both types agree, so the parameters compared have the same meaning on both
    // sides.
    return m_toProjection->parameters() != m_savedState.projection->parameters();
}

void ZuiQMLProjectionEditor::setPaintCallback(PaintCallback callback)
{
    m_paintCallback = std::move(callback);
}

void ZuiQMLProjectionEditor::setPreview(QImage preview, uint texId, QVariant projectionFrom,
                                        QVariant projectionTo, double displayRatio, int splitMode)
{
    m_preview = std::move(preview);
    if (texId != 0) {
        // The own texture goes at the next paint, in the painting context.
        m_dropOwnTexture = true;
        // An id of 0 leaves the earlier id in place.
        m_texId = texId;
    }
    m_imageChanged = true;

    m_displayRatio = displayRatio;
    m_savedDisplayRatio = displayRatio;
    m_splitMode = splitMode;

    // The saved state has to be filled first: the working projection, crop and rotation are taken
    // from it in the next lines, so needToSave() starts out with nothing to report.
    setFromVariant(m_savedState, projectionTo);
    ZProjection::assign(m_toProjection, *m_savedState.projection);
    m_toCrop = cropOf(m_savedState);
    // The identity, so that a drag left unfinished on the previous picture does not turn the new
    // one.
    m_drag = Quaternion(1.0, 0.0, 0.0, 0.0);
    m_committed = m_savedState.rotation;

    ProjectionParametersHelper from;
    setFromVariant(from, projectionFrom);
    ZProjection::assign(m_projection, *from.projection);
    m_crop = cropOf(from);

    // The frame has the ratio the picture is shown at (the one of the whole render), whatever
    // the shape of the crop this view was given: the ratio box reads it from these bounds.
    m_ratioBounds = displayRatio > 0.0 ? boundsForFrameRatio(displayRatio)
                                       : centredCropForRatio(m_toCrop.width() / m_toCrop.height());

    emit projectionChanged();
    emit cropChanged();
    emit toProjectionChanged();
    emit toCropChanged();
    emit renderRatioChanged();
    emit needToSaveChanged();
    update();
}

QString ZuiQMLProjectionEditor::shaderCode()
{
    return readTextFile(QStringLiteral(":/Shader/ZuiQMLProjectionEditor.fsh"));
}

QPointF ZuiQMLProjectionEditor::projectionScaling()
{
    double wo, ho, ws, hs;
    planeSizeOf(*m_toProjection, wo, ho);
    planeSizeOf(*m_projection, ws, hs);
    // Compares the extent shown in the output with the extent covered by the source, both in plane
    // units. With equal planes, a full output crop and a source crop of half the width, x is 1 /
    // 0.5 = 2.
    return QPointF((wo * m_toCrop.width()) / (ws * m_crop.width()),
                   (ho * m_toCrop.height()) / (hs * m_crop.height()));
}

void ZuiQMLProjectionEditor::setProjection(int projection)
{
    // Asking for the present type again returns here, so its parameters survive and no signal goes
    // out.
    if (m_projection->typeId() == projection)
        return;
    m_projection = ZProjection::make(projection);
    emit projectionChanged();
    emit projectionScalingChanged();
    update();
}

int ZuiQMLProjectionEditor::projection() { return m_projection->typeId(); }
double ZuiQMLProjectionEditor::p0() { return m_projection->parameter(0); }
double ZuiQMLProjectionEditor::p1() { return m_projection->parameter(1); }
double ZuiQMLProjectionEditor::p2() { return m_projection->parameter(2); }
double ZuiQMLProjectionEditor::p3() { return m_projection->parameter(3); }

void ZuiQMLProjectionEditor::setCrop(QRectF crop)
{
    if (m_crop == crop)
        return;
    m_crop = crop;
    emit cropChanged();
    emit projectionScalingChanged();
    update();
}

QRectF ZuiQMLProjectionEditor::crop() { return m_crop; }
double ZuiQMLProjectionEditor::xn_min() { return m_crop.x(); }
double ZuiQMLProjectionEditor::xn_max() { return m_crop.x() + m_crop.width(); }
double ZuiQMLProjectionEditor::yn_min() { return m_crop.y(); }
double ZuiQMLProjectionEditor::yn_max() { return m_crop.y() + m_crop.height(); }

void ZuiQMLProjectionEditor::setToProjection(int projection)
{
    if (m_toProjection->typeId() == projection)
        return;
    // The frame keeps the ratio it is shown at.
    const double shown = m_displayRatio;
    m_toProjection = ZProjection::make(projection);
    double w2, h2;
    planeSizeOf(*m_toProjection, w2, h2);
    if (m_toProjection->typeId() == ZProjection::STEREOGRAPHIC)
        m_toProjection->setParameters(0, 0.0);
    // The same frame covers other fractions of a new plane, so the bounds are worked out afresh
    // and the crop starts again at the whole frame, dropping the zoom. With 16:9 shown on a 2 x 1
    // plane the ratio is 0.889: the crop is 0.889 wide, starts at x = 0.056 and has the full
    // height.
    m_ratioBounds = centredCropForRatio(shown * h2 / w2);
    m_toCrop = m_ratioBounds;
    emit toProjectionChanged();
    emit projectionScalingChanged();
    update();
    emit needToSaveChanged();
}

int ZuiQMLProjectionEditor::toProjection() { return m_toProjection->typeId(); }
double ZuiQMLProjectionEditor::toP0() { return m_toProjection->parameter(0); }
double ZuiQMLProjectionEditor::toP1() { return m_toProjection->parameter(1); }
double ZuiQMLProjectionEditor::toP2() { return m_toProjection->parameter(2); }
double ZuiQMLProjectionEditor::toP3() { return m_toProjection->parameter(3); }

void ZuiQMLProjectionEditor::setToCrop(QRectF crop)
{
    if (m_toCrop == crop)
        return;
    // Stored as given; the clamping to m_ratioBounds takes place in zoom() and shift().
    m_toCrop = crop;
    emit toCropChanged();
    emit projectionScalingChanged();
    update();
}

QRectF ZuiQMLProjectionEditor::toCrop() { return m_toCrop; }
double ZuiQMLProjectionEditor::toXn_min() { return m_toCrop.x(); }
double ZuiQMLProjectionEditor::toXn_max() { return m_toCrop.x() + m_toCrop.width(); }
double ZuiQMLProjectionEditor::toYn_min() { return m_toCrop.y(); }
double ZuiQMLProjectionEditor::toYn_max() { return m_toCrop.y() + m_toCrop.height(); }

QMatrix3x3 ZuiQMLProjectionEditor::rotation()
{
    // The drag in progress is multiplied in, so the picture follows the mouse before anything is
    // committed. Outside a drag m_drag is the identity and this is the committed rotation.
    const Mat3 m = quaternionMatrix(m_committed * m_drag);
    QMatrix3x3 result;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            result(r, c) = static_cast<float>(m[r * 3 + c]);
    return result;
}

int ZuiQMLProjectionEditor::renderRatio()
{
    double w, h;
    planeSizeOf(*m_toProjection, w, h);
    // Goes back from plane fractions to the ratio on screen, the reverse of what setRenderRatio()
    // does. Bounds covering a whole 2 x 1 plane give 1 * 2 = 2 and so code 1. The bounds are used
    // rather than m_toCrop, and 0 stands for a ratio outside the list.
    const double s = (m_ratioBounds.width() / m_ratioBounds.height()) * (w / h);
    if (isCloseRatio(s, 2.0))
        return 1;
    if (isCloseRatio(s, 16.0 / 9.0))
        return 2;
    if (isCloseRatio(s, 4.0 / 3.0))
        return 3;
    if (isCloseRatio(s, 1.0))
        return 4;
    return 0;
}

void ZuiQMLProjectionEditor::setRenderRatio(int ratio)
{
    // 0 is the code renderRatio() gives for a ratio outside its list, so there is nothing to
    // change to.
    if (ratio == 0)
        return;
    double r = 1.0;
    switch (ratio) {
    case 1: r = 2.0; break;
    case 2: r = 16.0 / 9.0; break;
    case 3: r = 4.0 / 3.0; break;
    // Covers code 4, the square, and any code without a case of its own.
    default: r = 1.0; break;
    }
    double w, h;
    planeSizeOf(*m_toProjection, w, h);
    const double n = (h / w) * r;
    // Returns before m_displayRatio is touched, so choosing the ratio already in use keeps the
    // zoom. Otherwise the crop is reset to the new bounds: 4:3 on a 2 x 1 plane gives n = 0.667, a
    // crop 0.667 wide starting at x = 0.167.
    if (isCloseRatio(m_ratioBounds.width() / m_ratioBounds.height(), n))
        return;
    m_displayRatio = r;
    m_ratioBounds = centredCropForRatio(n);
    m_toCrop = m_ratioBounds;
    update();
    emit needToSaveChanged();
}

int ZuiQMLProjectionEditor::reprojectionMode() { return m_reprojectionMode; }

void ZuiQMLProjectionEditor::setReprojectionMode(int mode)
{
    if (m_reprojectionMode == mode)
        return;
    m_reprojectionMode = mode;
    emit reprojectionModeChanged();
}

bool ZuiQMLProjectionEditor::isCloseRatio(double ratio1, double ratio2)
{
    return std::abs(ratio1 - ratio2) < 0.001;
}

QRectF ZuiQMLProjectionEditor::displayRect() const
{
    // The result is the area the item covers, measured in units of the picture, which itself fills
    // 0 to 1. In split modes two pictures share the frame, side by side or one above the other, so
    // the ratio doubles or halves.
    double r = m_displayRatio;
    if (m_splitMode == 1)
        r *= 2.0;
    else if (m_splitMode == 2)
        r /= 2.0;
    const double w = width(), h = height();
    const double a = w / h;
    double rw = 1.0, rh = 1.0;
    // The side with room to spare grows beyond 1 and becomes a margin. A 400 x 100 item with a
    // ratio of 2 gives rw = 400 / 200 = 2 and x = -0.5, so the picture takes the middle half of
    // the item. A 100 x 100 item gives rh = 2 instead.
    if (r <= a)
        rw = w / (h * r);
    else
        rh = h * r / w;
    return QRectF(0.5 - rw / 2.0, 0.5 - rh / 2.0, rw, rh);
}

QPointF ZuiQMLProjectionEditor::mapToPicture(const QPointF &p) const
{
    // Takes fractions of the item, not pixels. Points in the margins come out below 0 or above 1:
    // in the 400 x 100 example x = 0.25 maps to 0, the left edge of the picture, and x = 0 maps to
    // -0.5.
    const QRectF r = displayRect();
    return QPointF(r.x() + p.x() * r.width(), r.y() + p.y() * r.height());
}

// ---- Interaction ------------------------------------------------------------------------------

void ZuiQMLProjectionEditor::computeRotation(QPointF start, QPointF end, bool validate, bool keepUp)
{
    if (m_openGLUnavailable)
        return;
    // Mode 1 measures the drag on the source picture; any other mode measures it on the output.
    // Projection and crop must come from the same side, as the crop is a fraction of that
    // projection's plane.
    const ZProjection &working = m_reprojectionMode == 1 ? *m_projection : *m_toProjection;
    const QRectF crop = m_reprojectionMode == 1 ? m_crop : m_toCrop;

    QPointF s = mapToPicture(start);
    QPointF e = mapToPicture(end);
    if (m_splitMode == 1) {
        // The start point alone picks the half, and the end point is read in the same half even
        // after crossing the middle. A drag from 0.6 to 0.4 becomes 0.2 to -0.2, a steady motion;
        // choosing a half for each point would make the picture jump.
        if (s.x() >= 0.5) {
            s.setX((s.x() - 0.5) * 2.0);
            e.setX((e.x() - 0.5) * 2.0);
        } else {
            s.setX(s.x() * 2.0);
            e.setX(e.x() * 2.0);
        }
    } else if (m_splitMode == 2) {
        if (s.y() >= 0.5) {
            s.setY((s.y() - 0.5) * 2.0);
            e.setY((e.y() - 0.5) * 2.0);
        } else {
            s.setY(s.y() * 2.0);
            e.setY(e.y() * 2.0);
        }
    }

    double lonS, latS, lonE, latE;
    working.planeToSphere(lonS, latS, crop.x() + s.x() * crop.width(),
                          crop.y() + s.y() * crop.height());
    working.planeToSphere(lonE, latE, crop.x() + e.x() * crop.width(),
                          crop.y() + e.y() * crop.height());
    const Quaternion qS = pointOrientation(lonS, latS);
    const Quaternion qE = pointOrientation(lonE, latE);
    // The turn that takes the start point to the end point. It replaces the previous m_drag
    // instead of adding to it, so during one drag the start must stay the point where the drag
    // began. Equal points give the identity.
    m_drag = inverse(qS) * qE;

    if (keepUp) {
        const std::array<double, 3> v = keepUpVector(m_committed * m_drag);
        // The quaternion turning U = (0, 1, 0) onto V, built from the half-way vector.
        double bx = v[0], by = 1.0 + v[1], bz = v[2];
        // With B half-way between U and V, U . B is the cosine of half the angle and U x B carries
        // its sine, which are just the parts of a quaternion. For V = (1, 0, 0), B is (0.707,
        // 0.707, 0), w is 0.707 and qz is -0.707: a quarter turn clockwise. A zero V leaves B = U
        // and so no correction.
        const double bl = std::sqrt(bx * bx + by * by + bz * bz);
        if (bl > 0.0) {
            bx /= bl;
            by /= bl;
            bz /= bl;
        } else {
            bx = by = bz = 0.0;
        }
        const double w = by;                   // U . B
        double qx = 1.0 * bz - 0.0 * by;       // U x B
        double qy = 0.0 * bx - 0.0 * bz;
        double qz = 0.0 * by - 1.0 * bx;
        // V points exactly against U: the half-way vector vanishes and gives no axis, so a half
        // turn about z is chosen.
        if (w == 0.0) {
            qx = 0.0;
            qy = 0.0;
            qz = -1.0;
        }
        const double len2 = qx * qx + qy * qy + qz * qz;
        double angle = 0.0;
        // V has no z part, so the axis is z and one signed angle is enough. The limits on w keep
        // acos() from yielding a non-number when rounding takes w just past 1, and the length test
        // avoids dividing by zero when there is nothing to turn.
        if (len2 > Wm5::Math<double>::ZERO_TOLERANCE) {
            const double c = w >= 1.0 ? 0.0 : (w <= -1.0 ? Wm5::Math<double>::PI : std::acos(w));
            angle = 2.0 * c;
            if (qz / std::sqrt(len2) < 0.0)
                angle = -angle;
        }
        // Multiplied on the right, matching m_committed * m_drag, for which the up vector was
        // computed.
        m_drag = m_drag * eulerQuaternion(angle, 0.0, 0.0);
    }

    if (validate) {
        // A total movement of up to 0.001 of the picture counts as a click and leaves the rotation
        // alone: 0.0004 across and 0.0003 down add up to 0.0007 and are dropped. The drag is
        // cleared either way, since keeping it after the commit would apply it twice.
        if (std::abs(s.x() - e.x()) + std::abs(s.y() - e.y()) > 0.001)
            m_committed = m_committed * m_drag;
        m_drag = Quaternion(1.0, 0.0, 0.0, 0.0);
        emit needToSaveChanged();
    }
    update();
}

void ZuiQMLProjectionEditor::resetRotation()
{
    m_drag = Quaternion(1.0, 0.0, 0.0, 0.0);
    // The saved rotation moves on with each apply(), so this goes back to the last applied one,
    // not to the one first loaded.
    m_committed = m_savedState.rotation;
    update();
}

void ZuiQMLProjectionEditor::zoom(QPointF center, float delta)
{
    Q_UNUSED(center);
    if (m_openGLUnavailable || std::abs(delta) < 2.0f)
        return;
    // A negative delta enlarges the crop and so zooms out; a positive one shrinks it, until its
    // width falls below 0.001. Steps smaller than 2 were already ignored above.
    double factor = 1.05;
    if (!(delta < 0.0f)) {
        factor = 1.0 / 1.05;
        if (m_toCrop.width() < 0.001)
            return;
    }
    // This projection zooms through its own parameter 0, and the crop stays as it is.
    if (m_toProjection->typeId() == ZProjection::AZIMUTAL) {
        m_toProjection->setParameters(0, m_toProjection->parameter(0) * factor);
        update();
        emit needToSaveChanged();
        return;
    }
    // The crop is scaled about its own centre: x = 0.2 and width 0.4 with a factor of 1.05 give
    // 0.19 to 0.61. Both sides use one factor, which keeps the ratio, and the clamp ends zooming
    // out at the frame.
    const QPointF c = m_toCrop.center();
    const double x = c.x() + (m_toCrop.x() - c.x()) * factor;
    const double right = c.x() + (m_toCrop.x() + m_toCrop.width() - c.x()) * factor;
    const double y = c.y() + (m_toCrop.y() - c.y()) * factor;
    const double bottom = c.y() + (m_toCrop.y() + m_toCrop.height() - c.y()) * factor;
    m_toCrop = clampInside(QRectF(x, y, right - x, bottom - y), m_ratioBounds);
    emit toCropChanged();
    update();
    emit needToSaveChanged();
}

void ZuiQMLProjectionEditor::shift(bool up)
{
    const double h = m_toCrop.height();
    // One step is a tenth of the crop's height: a crop of height 0.5 moves by 0.05. The new centre
    // is read after the clamp, because at the edge of the bounds the crop may have moved less or
    // not at all.
    const double dy = up ? 0.1 * h : -0.1 * h;
    const double cx = m_toCrop.x() + m_toCrop.width() / 2.0;
    const double oldCy = m_toCrop.y() + h / 2.0;
    m_toCrop.moveTop(m_toCrop.y() + dy);
    m_toCrop = clampInside(m_toCrop, m_ratioBounds);
    const double newCy = m_toCrop.y() + m_toCrop.height() / 2.0;

    double lonO, latO, lonN, latN;
    m_toProjection->planeToSphere(lonO, latO, cx, oldCy);
    m_toProjection->planeToSphere(lonN, latN, cx, newCy);
    // Turns the picture as a drag from the old centre to the new one would, so what was in the
    // middle stays in the middle. If the clamp undid the move, the two orientations cancel out and
    // the rotation is unchanged.
    m_committed = m_committed * inverse(pointOrientation(lonO, latO)) * pointOrientation(lonN, latN);
    emit toCropChanged();
    update();
    emit needToSaveChanged();
}

void ZuiQMLProjectionEditor::apply()
{
    ProjectionParametersHelper edited;
    ZProjection::assign(edited.projection, *m_toProjection);
    edited.cropX = m_toCrop.x();
    edited.cropY = m_toCrop.y();
    edited.cropWidth = m_toCrop.width();
    edited.cropHeight = m_toCrop.height();
    // The rotation is sent relative to the saved one, and it is the identity when nothing was
    // turned. Taking m_committed over as saved after the signal makes a second apply() send just
    // the turn added since.
    edited.rotation = inverse(m_savedState.rotation) * m_committed;
    emit applyProjection(projectionToVariant(edited));
    m_savedState.rotation = m_committed;
    emit needToSaveChanged();
}

void ZuiQMLProjectionEditor::cancel()
{
    // The projection has to be back before the bounds are computed, because boundsForFrameRatio()
    // reads the plane size of m_toProjection.
    ZProjection::assign(m_toProjection, *m_savedState.projection);
    m_toCrop = cropOf(m_savedState);
    resetRotation();
    m_displayRatio = m_savedDisplayRatio;
    // The frame goes back to the ratio the picture is shown at again, and the box with it.
    if (m_displayRatio > 0.0)
        m_ratioBounds = boundsForFrameRatio(m_displayRatio);
    emit renderRatioChanged();
    emit toProjectionChanged();
    emit toCropChanged();
    update();
    emit needToSaveChanged();
}

// ---- Drawing ----------------------------------------------------------------------------------

bool ZuiQMLProjectionEditor::ensureOpenGLFunctions()
{
    if (m_funcs)
        return true;
    QOpenGLContext *context = QOpenGLContext::currentContext();
    m_funcs = std::make_unique<QOpenGLFunctions_2_0>();
    if (!context || !m_funcs->initializeOpenGLFunctions()) {
        m_funcs.reset();
        // From here on paint() draws the plain preview, and computeRotation() and zoom() return at
        // once.
        m_openGLUnavailable = true;
        setRenderTarget(QQuickPaintedItem::Image);
        // The fallback is drawn at the next paint (this one may run on the render thread).
        QMetaObject::invokeMethod(this, "update", Qt::QueuedConnection);
        return false;
    }
    m_glContext = context;
    // A direct connection runs releaseGL() while the context still exists; a queued one could
    // arrive after it is gone. releaseGL() drops m_funcs, so the next paint comes through here
    // again and connects to the context then current.
    connect(context, &QOpenGLContext::aboutToBeDestroyed, this,
            &ZuiQMLProjectionEditor::releaseGL, Qt::DirectConnection);
    return true;
}

void ZuiQMLProjectionEditor::releaseGL()
{
    if (!m_program && !m_texture && !m_fbo) {
        m_funcs.reset();
        return;
    }
    QOpenGLContext *context = m_glContext.data();
    QOpenGLContext *previous = QOpenGLContext::currentContext();
    QSurface *previousSurface = previous ? previous->surface() : nullptr;
    std::unique_ptr<QOffscreenSurface> surface;
    bool current = context && previous == context;
    // A context can be made current in the thread it belongs to and nowhere else, and it needs a
    // surface, so an off-screen one stands in for the window.
    if (context && !current && context->thread() == QThread::currentThread()) {
        surface = std::make_unique<QOffscreenSurface>();
        surface->setFormat(context->format());
        surface->create();
        current = context->makeCurrent(surface.get());
    }
    // Deleting GL objects needs their context to be current.
    if (current) {
        m_texture.reset();
        m_fbo.reset();
        m_program.reset();
    } else {
        // The context is gone with its objects: only the wrappers are left to forget.
        (void)m_texture.release();
        (void)m_fbo.release();
        (void)m_program.release();
    }
    // The caller gets back the context it had, and the off-screen surface is let go before it is
    // destroyed.
    if (surface) {
        context->doneCurrent();
        if (previous && previousSurface)
            previous->makeCurrent(previousSurface);
    }
    m_funcs.reset();
    // Makes the next paint upload the preview again, as the texture went with the old context.
    m_imageChanged = true;
}

void ZuiQMLProjectionEditor::renderGL()
{
    if (!ensureOpenGLFunctions())
        return;
    QOpenGLFunctions_2_0 *f = m_funcs.get();

    // Built at the first paint and kept until releaseGL(), so the locations looked up here stay
    // valid as long as the program does.
    if (!m_program) {
        m_program = std::make_unique<QOpenGLShaderProgram>();
        m_program->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader);
        m_program->addShaderFromSourceCode(QOpenGLShader::Fragment, shaderCode());
        m_program->link();
        m_vertexLocation = m_program->attributeLocation("vertex");
        m_textureLocation = m_program->attributeLocation("texture");
        Uniforms &u = m_uniforms;
        u.matrix = m_program->uniformLocation("matrix");
        u.src = m_program->uniformLocation("src");
        u.rotation = m_program->uniformLocation("rotation");
        u.projection = m_program->uniformLocation("projection");
        u.toProjection = m_program->uniformLocation("toProjection");
        for (int i = 0; i < 4; ++i) {
            u.p[i] = m_program->uniformLocation(QByteArray("p") + QByteArray::number(i));
            u.toP[i] = m_program->uniformLocation(QByteArray("toP") + QByteArray::number(i));
        }
        u.xnMin = m_program->uniformLocation("xn_min");
        u.xnMax = m_program->uniformLocation("xn_max");
        u.ynMin = m_program->uniformLocation("yn_min");
        u.ynMax = m_program->uniformLocation("yn_max");
        u.toXnMin = m_program->uniformLocation("toXn_min");
        u.toXnMax = m_program->uniformLocation("toXn_max");
        u.toYnMin = m_program->uniformLocation("toYn_min");
        u.toYnMax = m_program->uniformLocation("toYn_max");
        u.splitMode = m_program->uniformLocation("splitMode");
        u.reprojectionMode = m_program->uniformLocation("reprojectionMode");
    }

    if (m_dropOwnTexture) {
        m_texture.reset();
        m_dropOwnTexture = false;
    }
    // A preview image is turned into an own texture; when it is null, the id handed to
    // setPreview() is drawn instead.
    if ((!m_texture || m_imageChanged) && !m_preview.isNull()) {
        m_texture = std::make_unique<QOpenGLTexture>(m_preview, QOpenGLTexture::GenerateMipMaps);
        m_texture->setMinMagFilters(QOpenGLTexture::Linear, QOpenGLTexture::Linear);
        // With Repeat, a lookup past the left or right edge continues on the opposite side, which
        // closes the seam of a picture that wraps round. Top and bottom do not meet, so they are
        // clamped.
        m_texture->setWrapMode(QOpenGLTexture::DirectionS, m_projection->wrapsHorizontally()
                                                               ? QOpenGLTexture::Repeat
                                                               : QOpenGLTexture::ClampToEdge);
        m_texture->setWrapMode(QOpenGLTexture::DirectionT, QOpenGLTexture::ClampToEdge);
        m_imageChanged = false;
    }

    f->glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    f->glClear(GL_COLOR_BUFFER_BIT);

    // Tested after the clear, so a view without a picture comes out transparent instead of showing
    // old pixels.
    if (!m_texture && m_texId == 0)
        return;

    m_program->bind();
    const QRectF r = displayRect();
    QMatrix4x4 matrix;
    // Maps the area given by displayRect() onto the whole viewport, so the unit square lands
    // centred with its margins. Picture y = 0 goes to the first row of the buffer.
    matrix.ortho(float(r.x()), float(r.x() + r.width()), float(r.y()), float(r.y() + r.height()),
                 -1.0f, 1.0f);
    m_program->enableAttributeArray(m_vertexLocation);
    m_program->enableAttributeArray(m_textureLocation);
    // This passes a pointer into m_quad, not a copy, so the array has to stay in place until the
    // draw call below.
    m_program->setAttributeArray(m_vertexLocation, GL_FLOAT, m_quad.data(), 2);
    m_program->setAttributeArray(m_textureLocation, GL_FLOAT, m_quad.data(), 2);

    const Uniforms &u = m_uniforms;
    m_program->setUniformValue(u.matrix, matrix);
    // The sampler gets the number of a texture unit, not a texture id; it must agree with
    // GL_TEXTURE0 below.
    m_program->setUniformValue(u.src, 0);
    m_program->setUniformValue(u.rotation, rotation());
    m_program->setUniformValue(u.projection, m_projection->typeId());
    m_program->setUniformValue(u.toProjection, m_toProjection->typeId());
    for (int i = 0; i < 4; ++i) {
        m_program->setUniformValue(u.p[i], float(m_projection->parameter(i)));
        m_program->setUniformValue(u.toP[i], float(m_toProjection->parameter(i)));
    }
    m_program->setUniformValue(u.xnMin, float(xn_min()));
    m_program->setUniformValue(u.xnMax, float(xn_max()));
    m_program->setUniformValue(u.ynMin, float(yn_min()));
    m_program->setUniformValue(u.ynMax, float(yn_max()));
    m_program->setUniformValue(u.toXnMin, float(toXn_min()));
    m_program->setUniformValue(u.toXnMax, float(toXn_max()));
    m_program->setUniformValue(u.toYnMin, float(toYn_min()));
    m_program->setUniformValue(u.toYnMax, float(toYn_max()));
    m_program->setUniformValue(u.splitMode, m_splitMode);
    m_program->setUniformValue(u.reprojectionMode, m_reprojectionMode);

    f->glActiveTexture(GL_TEXTURE0);
    if (m_texture)
        m_texture->bind();
    else
        f->glBindTexture(GL_TEXTURE_2D, m_texId);
    f->glDrawElements(GL_QUADS, 4, GL_UNSIGNED_SHORT, m_indices.data());
    if (m_texture)
        m_texture->release();
    else
        f->glBindTexture(GL_TEXTURE_2D, 0);
    m_program->disableAttributeArray(m_vertexLocation);
    m_program->disableAttributeArray(m_textureLocation);
    m_program->release();
}

void ZuiQMLProjectionEditor::paint(QPainter *painter)
{
    if (!m_openGLUnavailable) {
        if (renderTarget() == QQuickPaintedItem::Image) {
            if (!ensureOpenGLFunctions())
                return;
            // The viewport is used because it is in pixels of the painter's device; the buffer is
            // rebuilt when it changes.
            const QSize size = painter->viewport().size();
            QOpenGLFunctions_2_0 *f = m_funcs.get();
            f->glViewport(0, 0, size.width(), size.height());
            if (!m_fbo || m_fboSize != size) {
                m_fbo.reset();
                m_fbo = std::make_unique<QOpenGLFramebufferObject>(
                    size, QOpenGLFramebufferObject::NoAttachment, GL_TEXTURE_2D);
                m_fboSize = size;
            }
            m_fbo->bind();
            // The scene graph may leave these on; the pass writes every pixel of the buffer.
            f->glDisable(GL_BLEND);
            f->glDisable(GL_DEPTH_TEST);
            f->glDisable(GL_SCISSOR_TEST);
            f->glDisable(GL_STENCIL_TEST);
            f->glDisable(GL_CULL_FACE);
            f->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            renderGL();
            m_fbo->release();
            // Taken without the usual flip, because renderGL() already puts the top of the picture
            // in the first row.
            const QImage image = m_fbo->toImage(false);
            if (window())
                window()->resetOpenGLState();
            painter->drawImage(contentsBoundingRect(), image, QRectF(image.rect()));
        } else {
            // The painter has to be told before and after raw GL calls, or its own state and the
            // changed one would mix.
            painter->beginNativePainting();
            renderGL();
            painter->endNativePainting();
        }
    }
    // Tested again instead of being an else: renderGL() may just have found OpenGL missing, and
    // the fallback then appears in this same paint.
    if (m_openGLUnavailable) {
        const QRectF contents = contentsBoundingRect();
        if (!m_preview.isNull()) {
            const QSizeF fitted = QSizeF(m_preview.size()).scaled(contents.size(), Qt::KeepAspectRatio);
            const QRectF target(contents.x() + (contents.width() - fitted.width()) / 2.0,
                                contents.y() + (contents.height() - fitted.height()) / 2.0,
                                fitted.width(), fitted.height());
            painter->drawImage(target, m_preview, QRectF(m_preview.rect()));
        }
        const QString text = tr(" OpenGL seems not supported: mouse edition is disabled ");
        const int flags = Qt::AlignRight | Qt::AlignBottom;
        const QRectF box = painter->boundingRect(contents, flags, text);
        painter->fillRect(box, QBrush(QColor(255, 255, 255, 128), Qt::SolidPattern));
        painter->drawText(contents, flags, text);
    }
    paintOverlays(painter);
}

void ZuiQMLProjectionEditor::paintOverlays(QPainter *painter)
{
    const QRectF r = displayRect();
    const double w = width(), h = height();
    // The reverse of displayRect(), from picture units to pixels. A 400 x 100 item with a ratio of
    // 2 has x = -0.5 and a width of 2, so left = 0.5 * 400 / 2 = 100 and right = 100 - 1 + 200 =
    // 299; QRect counts its right and bottom edges as inside, hence the -1.
    const int left = int(std::floor(-r.x() * w / r.width() + 0.5));
    const int top = int(std::floor(-r.y() * h / r.height() + 0.5));
    const int right = left - 1 + int(std::floor(w / r.width() + 0.5));
    const int bottom = top - 1 + int(std::floor(h / r.height() + 0.5));
    QRect rect(QPoint(left, top), QPoint(right, bottom));
    if (m_splitMode == 1) {
        // In the example above the first half runs from 100 to 199, and moving it by its width of
        // 100 gives 200 to 299.
        rect.setRight(left - 1 + int(std::floor((right - left + 1) * 0.5)));
        paintOverlay(painter, rect);
        paintOverlay(painter, rect.translated(rect.width(), 0));
    } else if (m_splitMode == 2) {
        rect.setBottom(top - 1 + int(std::floor((bottom - top + 1) * 0.5)));
        paintOverlay(painter, rect);
        paintOverlay(painter, rect.translated(0, rect.height()));
    } else {
        paintOverlay(painter, rect);
    }
}

void ZuiQMLProjectionEditor::paintOverlay(QPainter *painter, const QRect &rect)
{
    // The callback is optional; an empty std::function would throw when called.
    if (m_paintCallback)
        m_paintCallback(painter, rect);
}
