#pragma once
// Pixmaps for high-density screens: an icon file's pixmap at the screen's device-pixel ratio,
// optionally faded and scaled to a logical size. Device-pixel ratios are whole numbers here: a
// fractional ratio counts as its whole part.

#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QString>

// The pixmap of the icon file's first available size (normal mode, off state), carrying the
// screen's ratio when the file has a high-resolution ("@2x") variant; faded when alpha is not 255
// and scaled when the logical size has a width and a height above 0. A file without any size
// gives a null pixmap.
QPixmap highDpiPixmap(const QString& path, int alpha = 255, const QSize& logicalSize = QSize());

// Repaints the pixmap at opacity alpha / 255 over a transparent background, same pixel size; its
// device-pixel ratio becomes the whole part of the old one.
void pixmapWithOpacity(QPixmap& pixmap, int alpha);

// The pixmap scaled, unfiltered and ignoring its aspect, to the logical size times its ratio.
QPixmap highDpiScaled(const QPixmap& pixmap, const QSize& logicalSize);

// The pixmap's logical rectangle: origin 0, pixel size divided by its ratio.
QRect highDpiRect(const QPixmap& pixmap);
