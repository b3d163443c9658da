/*
 * Draws the dashed eighth lines first and the solid two-tone cross last, then gives the painter
 * back with its state restored; a null painter draws nothing.
 */
#include "preview/PreviewGrid.h"

#include <QPainter>
#include <QPen>

void drawPreviewGrid(QPainter* painter, QRect rect)
{
    if (!painter)
        return;
    const int x1 = rect.left(), y1 = rect.top(), x2 = rect.right(), y2 = rect.bottom();
    // QRect's right and bottom are inclusive, hence the 1: pixels 0 to 799 make a width of 800,
    // and the first line falls at 100.
    const int w = x2 - x1 + 1, h = y2 - y1 + 1;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);

    QPen pen(QColor(0, 0, 0, 224), 1.0, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin);
    painter->setPen(pen);
    for (int i = 1; i < 8; ++i) {
        // The middle is left to the solid cross below.
        if (i == 4)
            continue;
        const int y = y1 + i * h / 8;
        const int x = x1 + i * w / 8;
        painter->drawLine(x1, y, x2, y);
        painter->drawLine(x, y1, x, y2);
    }

    const int cy = y1 + h / 2, cx = x1 + w / 2;
    pen.setStyle(Qt::SolidLine);
    pen.setColor(QColor(176, 176, 176, 224));
    painter->setPen(pen);
    painter->drawLine(x1, cy, x2, cy);
    painter->drawLine(cx, y1, cx, y2);
    pen.setColor(QColor(64, 64, 64, 224));
    painter->setPen(pen);
    painter->drawLine(x1, cy - 1, x2, cy - 1);
    painter->drawLine(cx - 1, y1, cx - 1, y2);
    painter->restore();
}
