/*
 * The setters store a pixmap and request a repaint; paintEvent does the scaling, so it happens
 * anew on each paint and follows the current size.
 */
#include "widgets/ZuiFramePixmap.h"

#include <QPainter>

ZuiFramePixmap::ZuiFramePixmap(QWidget* parent)
    : QFrame(parent)
{
}

void ZuiFramePixmap::setPixmap(const QPixmap& pixmap)
{
    m_pixmap = pixmap;
    update();
}

void ZuiFramePixmap::setImage(const QImage& image)
{
    m_pixmap = QPixmap::fromImage(image);
    update();
}

void ZuiFramePixmap::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QRect r = contentsRect();
    if (m_keepAspectRatio) {
        const QSize s = m_pixmap.size().scaled(r.size(), Qt::KeepAspectRatio);
        // Half the spare space goes on either side: a 56 x 56 picture in 96 x 56 starts 20 pixels
        // in.
        r = QRect(r.left() + (r.width() - s.width()) / 2, r.top() + (r.height() - s.height()) / 2, s.width(),
                  s.height());
    }
    p.drawPixmap(r, m_pixmap);
    if (m_callback)
        m_callback(p, r);
}

void ZuiFramePixmap::mouseDoubleClickEvent(QMouseEvent* event)
{
    emit doubleClicked();
    QFrame::mouseDoubleClickEvent(event);
}
