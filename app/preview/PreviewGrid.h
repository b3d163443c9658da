#pragma once
// The grid drawn over the preview pictures by the preview panel's grid button.

#include <QRect>

class QPainter;

// Eighths of the rectangle (inclusive pixel bounds) in dashed black lines, then the middle
// lines as a light grey cross with a dark grey edge one pixel above and left of it.
void drawPreviewGrid(QPainter* painter, QRect rect);
