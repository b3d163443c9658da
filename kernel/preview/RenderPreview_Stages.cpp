// The stages after the position calculus. Each announces its stage to the progress display;
// the drawing, equalisation and blending work of each stage lives with the stage.

#include "preview/RenderPreview.h"

#include "document/PanoDef.h"

#include <QCoreApplication>

void CRenderPreview::clearBuffers()
{
    cells.clear();
    layers.clear();
    displayImage = ZImage();
    blendedImage = ZImage();
    panoramaImage = ZImage();
    previewQImage = QImage();
}
