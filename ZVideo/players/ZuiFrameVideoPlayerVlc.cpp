/*
 * Keeps one picture that a decoder thread fills and the GUI thread paints, with a single mutex
 * guarding its pixels.
 */
#include "players/ZuiFrameVideoPlayerVlc.h"

#include <QMutexLocker>
#include <QPainter>

QRect fittedPictureRect(const QSize& picture, const QRect& area)
{
    if (picture.isEmpty() || area.isEmpty())
        return QRect();
    // A 1920 x 1080 picture in a 400 x 400 area becomes 400 x 225 and starts 87 pixels down, (400
    // - 225) / 2 in integers.
    const QSize scaled = picture.scaled(area.size(), Qt::KeepAspectRatio);
    return QRect(area.x() + (area.width() - scaled.width()) / 2, area.y() + (area.height() - scaled.height()) / 2,
                 scaled.width(), scaled.height());
}

ZuiFrameVideoPlayerVlc::ZuiFrameVideoPlayerVlc(QWidget* parent) : QFrame(parent) {}

void* ZuiFrameVideoPlayerVlc::lockPixels()
{
    // The mutex stays held on return, even when the result is null, so unlock() must follow in
    // either case.
    m_mutex.lock();
    return m_image.isNull() ? nullptr : m_image.bits();
}

QImage ZuiFrameVideoPlayerVlc::image() const
{
    QMutexLocker locker(&m_mutex);
    return m_image.copy();
}

void ZuiFrameVideoPlayerVlc::lock()
{
    m_mutex.lock();
}

void ZuiFrameVideoPlayerVlc::unlock()
{
    m_mutex.unlock();
}

void ZuiFrameVideoPlayerVlc::setImage(const QImage& image)
{
    {
        QMutexLocker locker(&m_mutex);
        m_image = image;
        // A decoder writes straight into these pixels, so they must not be shared with the
        // caller's image.
        m_image.detach();
    }
    update();
}

void ZuiFrameVideoPlayerVlc::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QMutexLocker locker(&m_mutex);
    const QRect target = fittedPictureRect(m_image.size(), contentsRect());
    if (target.isEmpty())
        return;
    QPainter painter(this);
    painter.drawImage(target, m_image, m_image.rect(), Qt::ColorOnly | Qt::ThresholdDither);
}
