/*
 * Extends the projection editor with numbered camera markers and a director's cut flag that
 * signals its changes. setPreview stores the camera angles beside the picture, and paintOverlay
 * later asks cameraMarkerPosition where each one falls under the current rotation, projection and
 * crop. Cameras outside the visible crop get no marker.
 */
#include "preview/QMLPreviewEditor.h"

#include "shell/AppResources.h"

#include "ZuiPixmaps.h"

#include <QFont>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

double sgn(double v)
{
    return v < 0.0 ? -1.0 : 1.0;
}

} // namespace

QMLPreviewEditor::QMLPreviewEditor(QQuickItem* parent) : ZuiQMLProjectionEditor(parent)
{
    appInitResources();
    m_spot = highDpiPixmap(QStringLiteral("UI:spot.png"), 255, QSize());
}

void QMLPreviewEditor::toggleFullscreen()
{
    emit needToggleFullscreen();
}

void QMLPreviewEditor::setPreview(QImage preview, uint texId, QVariant projectionFrom,
                                  QVariant projectionTo, double displayRatio, int splitMode,
                                  QVariantList cameraNums)
{
    ZuiQMLProjectionEditor::setPreview(preview, texId, projectionFrom, projectionTo, displayRatio,
                                       splitMode);
    m_cameraNums = cameraNums;
}

bool QMLPreviewEditor::directorsCutMode()
{
    return m_directorsCutMode;
}

void QMLPreviewEditor::setDirectorsCutMode(bool mode)
{
    // An unchanged value sends no signal, so a two-way QML binding settles.
    if (mode == m_directorsCutMode)
        return;
    m_directorsCutMode = mode;
    emit directorsCutModeChanged();
}

bool QMLPreviewEditor::cameraMarkerPosition(int i, const QRect& rect, QPoint& position)
{
    // The list is flat, longitude then latitude in radians, so camera i needs entries 2i and 2i +
    // 1.
    if (i < 0 || 2 * i + 1 >= m_cameraNums.size())
        return false;
    const double lon = m_cameraNums.at(2 * i).toFloat();
    const double lat = m_cameraNums.at(2 * i + 1).toFloat();
    const double cl = std::cos(lat);
    const double v[3] = {-std::sin(lat), std::sin(lon) * cl, std::cos(lon) * cl};
    // The camera's direction in output space: the rotation turns output into source directions.
    const QMatrix3x3 m = rotation();
    double w[3];
    // Multiplies by the transpose, which is the inverse of a rotation.
    for (int c = 0; c < 3; ++c)
        w[c] = m(0, c) * v[0] + m(1, c) * v[1] + m(2, c) * v[2];
    const double r = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    if (!(r > 0.0))
        return false;
    const double y = w[1] / r, z = w[2] / r;
    // The length of the y and z part is the cosine of the latitude. Rounding could lift it just
    // above 1, where acos gives no number.
    const double c = std::min(1.0, std::sqrt(y * y + z * z));
    const double outLat = -sgn(w[0]) * std::acos(c);
    // Straight up or down the longitude is undefined, and 0 is used instead of dividing by zero.
    const double outLon = c > 0.0 ? sgn(y) * std::acos(std::max(-1.0, std::min(1.0, z / c))) : 0.0;

    double x = 0.0, py = 0.0;
    outputProjection().sphereToPlane(x, py, outLon, outLat);
    const QRectF tc = toCrop();
    const double fx = rect.left() + (x - tc.x()) * (rect.right() - rect.left()) / tc.width();
    const double fy = rect.top() + (py - tc.y()) * (rect.bottom() - rect.top()) / tc.height();
    const float pxf = float(fx), pyf = float(fy);
    // Written as a negated test so that a position that is not a number is rejected too.
    if (!(float(rect.left()) <= pxf && pxf <= float(rect.right()) && float(rect.top()) <= pyf
          && pyf <= float(rect.bottom())))
        return false;
    position = QPoint(int(pxf), int(pyf));
    return true;
}

void QMLPreviewEditor::paintOverlay(QPainter* painter, const QRect& rect)
{
    // The base overlay is painted first, so the markers lie on top of it.
    ZuiQMLProjectionEditor::paintOverlay(painter, rect);
    if (!m_showCameraNumbers)
        return;
    painter->save();
    QFont font(QStringLiteral("sans"), 8, 75, false);
    painter->setFont(font);
    painter->setPen(QColor(0, 0, 0, 255));
    for (int i = 0; 2 * i + 1 < m_cameraNums.size(); ++i) {
        QPoint p;
        if (!cameraMarkerPosition(i, rect, p))
            continue;
        painter->drawPixmap(p.x() - 15, p.y() - 15, m_spot);
        // Both corners are inclusive, giving a 32-pixel square around the point. Labels count from
        // 1 and keep the camera's own number when others are skipped.
        painter->drawText(QRect(QPoint(p.x() - 15, p.y() - 15), QPoint(p.x() + 16, p.y() + 16)),
                          Qt::AlignHCenter | Qt::AlignVCenter, QString::number(i + 1));
    }
    painter->restore();
}
