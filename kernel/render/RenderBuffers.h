#pragma once
// The record of one warped piece of a render: the pixels of one source picture over one
// rectangle of the output, with its place in the output. The render driver creates and
// destroys it, the warper fills its images, the render algorithms read it.

#include <QVector>
#include <QtGlobal>

class ZImageCached;

struct RenderBuffers
{
    RenderBuffers() = default;
    ~RenderBuffers() { release(); }
    RenderBuffers(const RenderBuffers&) = delete;
    RenderBuffers& operator=(const RenderBuffers&) = delete;

    // Destroys the owned images (a preview that is the colour image itself only once) and
    // leaves every pointer null.
    void release();

    // Running number within one render, from 1 in creation order; 0 labels "no piece".
    qint16 number = 0;
    // Index of the source picture in the panorama definition.
    qint32 picture = 0;
    // Output column of the left edge (0 <= x < output width) and output row of the top edge.
    // Columns past the right edge of the output continue at column 0.
    qint32 x = 0;
    qint32 y = 0;
    // Warped pixels: RGBA in the output's sample type; alpha is the coverage.
    ZImageCached* colourImage = nullptr;
    // 8-bit grey blend weight per pixel (0 to 255), the size of colourImage; optional.
    ZImageCached* weightImage = nullptr;
    // 16-bit grey preference to keep each pixel, the size of colourImage; optional.
    ZImageCached* maskPreferenceImage = nullptr;
    // Reduction factor of the display preview and the position divided by it.
    qint32 previewFactor = 1;
    qint32 previewX = 0;
    qint32 previewY = 0;
    // Reduced display copy of colourImage; colourImage itself (shared) when the factor is 1.
    ZImageCached* previewImage = nullptr;
    // Per-picture factor carried for the render driver.
    float rangeFactor = 1.0f;
};

// The pieces of a render in creation order; the list never owns the records.
using RenderBuffersList = QVector<RenderBuffers*>;
