#include "gpu/VideoStitcherPreview.h"

VideoStitcherPreview::VideoStitcherPreview(QObject* parent) : QThread(parent)
{
    setObjectName(QStringLiteral("Preview"));
}

VideoStitcherPreview::~VideoStitcherPreview() = default;

void VideoStitcherPreview::setPreviewWidth(int width)
{
    if (width > 0)
        m_previewWidth = width;
}

void VideoStitcherPreview::setShareContext(QOpenGLContext* context)
{
    m_shareContext = context;
}

void VideoStitcherPreview::updatePanorama()
{
}
