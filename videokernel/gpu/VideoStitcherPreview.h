#pragma once
// The preview stitcher: the "Preview" thread that renders the frames of the real-time preview.
// So far it offers what the preview panel talks to: the frame and busy signals, the preview
// width, the redraw request and the OpenGL context to share with the preview view. The
// rendering itself comes with the GPU preview renderer.

#include <QImage>
#include <QThread>
#include <QVariant>
#include <QVariantList>

class QOpenGLContext;

class VideoStitcherPreview : public QThread
{
    Q_OBJECT
public:
    explicit VideoStitcherPreview(QObject* parent = nullptr);
    ~VideoStitcherPreview() override;

    int previewWidth() const { return m_previewWidth; }
    QOpenGLContext* shareContext() const { return m_shareContext; }

    // Output width in pixels of the preview pictures (the height follows the output aspect).
    virtual void setPreviewWidth(int width);
    // Stores the context shared with the preview view.
    virtual void setShareContext(QOpenGLContext* context);

public slots:
    // Asks for a new preview of the current frame.
    virtual void updatePanorama();

signals:
    // One frame to show: the picture (or a null picture and a texture of the shared context),
    // the projection it was rendered in and the output state (three-entry projection values),
    // the output's width over height, the split mode (0 one view, 1 side by side, 2 top and
    // bottom) and a (longitude, latitude) pair in radians per camera.
    void previewDone(QImage image, uint texId, QVariant projectionFrom, QVariant projectionTo,
                     double displayRatio, int splitMode, QVariantList cameraPositions);
    // True when a rendering run starts, false when it ends.
    void isWorking(bool working);

private:
    int m_previewWidth = 1024;
    QOpenGLContext* m_shareContext = nullptr;
};
