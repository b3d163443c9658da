#pragma once
// A frame that paints a picture into its contents rectangle, then lets a callback draw over it,
// and reports double clicks.

#include <QFrame>
#include <QImage>
#include <QPixmap>

class QPainter;

class ZuiFramePixmap : public QFrame
{
    Q_OBJECT
public:
    using PaintCallback = void (*)(QPainter& painter, const QRect& pictureRect);

    explicit ZuiFramePixmap(QWidget* parent = nullptr);

    void setPaintCallback(PaintCallback callback) { m_callback = callback; }
    void setKeepAspectRatio(bool keep) { m_keepAspectRatio = keep; update(); }
    const QPixmap& pixmap() const { return m_pixmap; }

public slots:
    void setPixmap(const QPixmap& pixmap);
    void setImage(const QImage& image);

signals:
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QPixmap m_pixmap;
    bool m_keepAspectRatio = false;
    PaintCallback m_callback = nullptr;
};
