#pragma once
// Stand-ins for the preview panel's partners: a preview stitcher that records what the panel
// asks of it and emits frames on demand, and a main window with the director's-cut signal.

#include "gpu/VideoStitcherPreview.h"

#include <QWidget>

class FakeStitcher : public VideoStitcherPreview
{
    Q_OBJECT
public:
    QList<int> widths;
    int redraws = 0;
    QList<QOpenGLContext*> contexts;

    void setPreviewWidth(int width) override
    {
        widths << width;
        VideoStitcherPreview::setPreviewWidth(width);
    }
    void setShareContext(QOpenGLContext* context) override { contexts << context; }
    void updatePanorama() override { ++redraws; }

    void frame(const QImage& image, const QVariant& to, double ratio, int split, const QVariantList& cams)
    {
        emit previewDone(image, 0, QVariant(), to, ratio, split, cams);
    }
    void working(bool on) { emit isWorking(on); }
};

class FakeMainWindow : public QWidget
{
    Q_OBJECT
public:
    void directorsCut(bool on) { emit directorsCutModeChanged(on); }
signals:
    void directorsCutModeChanged(bool on);
};
