#ifndef ZUIQMLPROJECTIONEDITOR_H
#define ZUIQMLPROJECTIONEDITOR_H

#include "camera/ZProjection.h"
#include "camera/ZProjectionParams.h"

#include <Wm5Quaternion.h>

#include <QGenericMatrix>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QSize>
#include <QVariant>
#include <QVector2D>

#include <array>
#include <functional>
#include <memory>

class QOpenGLContext;
class QOpenGLFramebufferObject;
class QOpenGLFunctions_2_0;
class QOpenGLShaderProgram;
class QOpenGLTexture;

// A Qt Quick item showing a panorama preview re-projected into another projection. Dragging
// turns the sphere, the wheel zooms, the owner picks the output projection and frame ratio; the
// edited state is handed back with applyProjection() and never written anywhere by the item.
//
// Two projections take part: the source one ("projection", "crop"), in which the preview picture
// was rendered (the picture covers exactly the crop of its normalised plane), and the output one
// ("toProjection", "toCrop"), in which the view is drawn. The rotation in force, C·D (committed
// rotation times the rotation of the drag in progress), turns an output direction into the
// source direction that is sampled.
//
// Directions are (-sin lat, sin lon cos lat, cos lon cos lat); rotations are unit quaternions
// (w, x, y, z) with the Hamilton product.
//
// Drawing is done with OpenGL 2.0 and the fragment shader ":/Shader/ZuiQMLProjectionEditor.fsh";
// without OpenGL 2.0 functions the picture is shown as it is, with a notice, and dragging and
// zooming are disabled.
class ZuiQMLProjectionEditor : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(int projection READ projection WRITE setProjection NOTIFY projectionChanged)
    Q_PROPERTY(QRectF crop READ crop WRITE setCrop NOTIFY cropChanged)
    Q_PROPERTY(int toProjection READ toProjection WRITE setToProjection NOTIFY toProjectionChanged)
    Q_PROPERTY(QRectF toCrop READ toCrop WRITE setToCrop NOTIFY toCropChanged)
    Q_PROPERTY(int renderRatio READ renderRatio WRITE setRenderRatio NOTIFY renderRatioChanged)
    Q_PROPERTY(QPointF projectionScaling READ projectionScaling NOTIFY projectionScalingChanged)
    Q_PROPERTY(bool needToSave READ needToSave NOTIFY needToSaveChanged)
    Q_PROPERTY(int reprojectionMode READ reprojectionMode WRITE setReprojectionMode
                   NOTIFY reprojectionModeChanged)

public:
    using PaintCallback = std::function<void(QPainter *, const QRect &)>;
    using Quaternion = Wm5::Quaternion<double>;

    explicit ZuiQMLProjectionEditor(QQuickItem *parent = nullptr);
    ~ZuiQMLProjectionEditor() override;

    bool needToSave() const;

    // Drawn over the picture after it (once per view in the split modes); none by default.
    void setPaintCallback(PaintCallback callback);

    void paint(QPainter *painter) override;

    // The part of the normalised picture [0, 1]^2 that the whole item covers (letterboxed,
    // centred).
    QRectF displayRect() const;
    // The committed rotation C and the drag rotation D (read-only views for the owner and tests).
    Quaternion committedRotation() const { return m_committed; }
    Quaternion dragRotation() const { return m_drag; }
    double displayRatio() const { return m_displayRatio; }
    int splitMode() const { return m_splitMode; }
    QRectF ratioBounds() const { return m_ratioBounds; }
    bool isOpenGLUnavailable() const { return m_openGLUnavailable; }
    // Size of the frame-buffer object of image painting (empty before the first such paint).
    QSize frameBufferSize() const { return m_fbo ? m_fboSize : QSize(); }
    // The output projection itself (parameters included).
    const ZProjection &outputProjection() const { return *m_toProjection; }

    // Helpers of the interaction mathematics.
    static QRectF centredCropForRatio(double ratio);
    static QRectF clampInside(QRectF rect, const QRectF &bounds);
    // The orientation of a point: its matrix maps direction(lon, lat) to (0, 0, 1).
    static Quaternion pointOrientation(double lon, double lat);
    // Euler(a, b, c) = Rz(a) Ry(b) Rx(c), as a quaternion.
    static Quaternion eulerQuaternion(double a, double b, double c);
    // Rotation matrix of a unit quaternion, rows first.
    static std::array<double, 9> quaternionMatrix(const Quaternion &q);
    static Quaternion matrixQuaternion(const std::array<double, 9> &m);
    // Conjugate divided by the squared norm; zero for the zero quaternion.
    static Quaternion inverse(const Quaternion &q);
    // The vector whose roll the keep-up option removes: (-N[1][0], N[0][0], 0) normalised with
    // N the matrix of inverse(p).
    static std::array<double, 3> keepUpVector(const Quaternion &p);

signals:
    void projectionChanged();
    void cropChanged();
    void toProjectionChanged();
    void toCropChanged();
    void projectionScalingChanged();
    void renderRatioChanged();
    void needToSaveChanged();
    void reprojectionModeChanged();
    void applyProjection(QVariant projection);

public slots:
    void setPreview(QImage preview, uint texId, QVariant projectionFrom, QVariant projectionTo,
                    double displayRatio, int splitMode);
    QString shaderCode();
    QPointF projectionScaling();
    void setProjection(int projection);
    int projection();
    double p0();
    double p1();
    double p2();
    double p3();
    void setCrop(QRectF crop);
    QRectF crop();
    double xn_min();
    double xn_max();
    double yn_min();
    double yn_max();
    void setToProjection(int projection);
    int toProjection();
    double toP0();
    double toP1();
    double toP2();
    double toP3();
    void setToCrop(QRectF crop);
    QRectF toCrop();
    double toXn_min();
    double toXn_max();
    double toYn_min();
    double toYn_max();
    QMatrix3x3 rotation();
    int renderRatio();
    void setRenderRatio(int ratio);
    int reprojectionMode();
    void setReprojectionMode(int mode);
    bool isCloseRatio(double ratio1, double ratio2);

    virtual void paintOverlay(QPainter *painter, const QRect &rect);
    virtual void paintOverlays(QPainter *painter);

public:
    Q_INVOKABLE void computeRotation(QPointF start, QPointF end, bool validate, bool keepUp = false);
    Q_INVOKABLE void resetRotation();
    Q_INVOKABLE void zoom(QPointF center, float delta);
    Q_INVOKABLE void shift(bool up);
    Q_INVOKABLE void apply();
    Q_INVOKABLE void cancel();

protected:
    // Creates the OpenGL 2.0 function table for the current context when there is none; on
    // failure marks OpenGL unavailable and switches to image rendering.
    bool ensureOpenGLFunctions();
    void renderGL();

private:
    void releaseGL();
    QPointF mapToPicture(const QPointF &p) const;
    void planeSizeOf(const ZProjection &projection, double &w, double &h) const;
    // The largest centred crop of the output plane whose frame has the given width / height.
    QRectF boundsForFrameRatio(double frameRatio) const;

    // OpenGL objects, made in the painting context.
    std::unique_ptr<QOpenGLFunctions_2_0> m_funcs;
    std::unique_ptr<QOpenGLShaderProgram> m_program;
    std::unique_ptr<QOpenGLTexture> m_texture;
    uint m_texId = 0;
    bool m_dropOwnTexture = false;
    int m_vertexLocation = -1;
    int m_textureLocation = -1;
    struct Uniforms
    {
        int matrix = -1, src = -1, rotation = -1, projection = -1, p[4] = {-1, -1, -1, -1};
        int xnMin = -1, xnMax = -1, ynMin = -1, ynMax = -1, toProjection = -1;
        int toP[4] = {-1, -1, -1, -1};
        int toXnMin = -1, toXnMax = -1, toYnMin = -1, toYnMax = -1, splitMode = -1,
            reprojectionMode = -1;
    } m_uniforms;
    std::unique_ptr<QOpenGLFramebufferObject> m_fbo;
    QSize m_fboSize;
    QPointer<QOpenGLContext> m_glContext;

    QImage m_preview;
    bool m_imageChanged = true;
    double m_displayRatio = 2.0;
    ProjectionParametersHelper m_savedState;
    double m_savedDisplayRatio = 0.0;
    int m_splitMode = 0;
    int m_reprojectionMode = 0;
    std::unique_ptr<ZProjection> m_projection;
    QRectF m_crop{0.0, 0.0, 1.0, 1.0};
    std::unique_ptr<ZProjection> m_toProjection;
    QRectF m_toCrop{0.0, 0.0, 1.0, 1.0};
    QRectF m_ratioBounds{0.0, 0.0, 0.0, 0.0};
    Quaternion m_drag{1.0, 0.0, 0.0, 0.0};
    Quaternion m_committed{1.0, 0.0, 0.0, 0.0};
    std::array<QVector2D, 4> m_quad;
    std::array<quint16, 4> m_indices{{0, 1, 2, 3}};
    bool m_openGLUnavailable = false;
    PaintCallback m_paintCallback;
};

#endif // ZUIQMLPROJECTIONEDITOR_H
