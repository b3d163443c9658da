/*
 * Deletes a piece's images and nulls the pointers, so a repeated release does nothing.
 */
#include "RenderBuffers.h"

#include "ZImageCached.h"

void RenderBuffers::release()
{
    // The preview may share the colour image; dropping the alias first prevents a double delete.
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
