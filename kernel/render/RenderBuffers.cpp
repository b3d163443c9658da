/*
 * Frees a piece's images; the shared preview is detached first, while its pointer can still be
 * compared with colourImage.
 */
#include "render/RenderBuffers.h"

#include "cached/ZImageCached.h"

void RenderBuffers::release()
{
    if (previewImage == colourImage)
        previewImage = nullptr;
    delete colourImage;
    colourImage = nullptr;
    delete weightImage;
    weightImage = nullptr;
    delete maskPreferenceImage;
    maskPreferenceImage = nullptr;
    delete previewImage;
    previewImage = nullptr;
}
