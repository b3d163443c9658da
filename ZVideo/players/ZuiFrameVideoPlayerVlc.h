#pragma once
// The picture frame of the preview players: it owns the picture a decoder writes into and paints
// it scaled to fit, centred. The picture is shared between the decoder's thread (between lock()
// and unlock()) and the GUI thread's painting and setImage, always under the frame's mutex.

#include <QFrame>
#include <QImage>
#include <QMutex>

class ZuiFrameVideoPlayerVlc : public QFrame
{
    Q_OBJECT
public:
    explicit ZuiFrameVideoPlayerVlc(QWidget* parent = nullptr);

    // Locks the picture and returns its pixels (null for no picture); unlock() releases it.
    void* lockPixels();
    // A copy of the current picture, taken under the lock.
    QImage image() const;

public slots:
    void lock();
    void unlock();
    void setImage(const QImage& image);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
    mutable QMutex m_mutex;
};

// Where a picture of that size is drawn in the rectangle: scaled to fit keeping its aspect
// ratio, centred by integer halves of the free width and height.
QRect fittedPictureRect(const QSize& picture, const QRect& area);
