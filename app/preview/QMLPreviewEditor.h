#pragma once
// The preview's reprojection editor: the kit's editor with the project's director's-cut mode, a
// fullscreen request and numbered markers at the rig's cameras. QML type "ZicFramebuffer" 1.0
// of module "ZicItems" (registered by the preview panel).

#include "qml/ZuiQMLProjectionEditor.h"

#include <QPixmap>
#include <QVariantList>

class QMLPreviewEditor : public ZuiQMLProjectionEditor
{
    Q_OBJECT
    Q_PROPERTY(bool directorsCutMode READ directorsCutMode WRITE setDirectorsCutMode
                   NOTIFY directorsCutModeChanged)

public:
    explicit QMLPreviewEditor(QQuickItem* parent = nullptr);

    void setShowCameraNumbers(bool show) { m_showCameraNumbers = show; }
    bool showCameraNumbers() const { return m_showCameraNumbers; }
    const QVariantList& cameraNums() const { return m_cameraNums; }

    Q_INVOKABLE void toggleFullscreen();

    // Where camera i's marker is drawn in rect (its spot's centre pixel), or false when the
    // camera falls outside the rectangle or has no complete (longitude, latitude) pair.
    bool cameraMarkerPosition(int i, const QRect& rect, QPoint& position);

signals:
    void directorsCutModeChanged();
    void needToggleFullscreen();

public slots:
    void setPreview(QImage preview, uint texId, QVariant projectionFrom, QVariant projectionTo,
                    double displayRatio, int splitMode, QVariantList cameraNums);
    bool directorsCutMode();
    void setDirectorsCutMode(bool mode);

    void paintOverlay(QPainter* painter, const QRect& rect) override;

private:
    bool m_directorsCutMode = false;
    bool m_showCameraNumbers = false;
    QVariantList m_cameraNums;
    QPixmap m_spot;
};
