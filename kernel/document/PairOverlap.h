#pragma once
// Where two pictures of a panorama overlap, found by sampling.

#include <QRectF>

class Camera;
class ZIImageDef;

// The overlap of two pictures, in (x, y, width, height) pixel boxes. Picture A's 32 x 32 cell
// centres are mapped through camera A onto the sphere and through camera B (clipped to B's
// view) into picture B; the ones landing inside B give a box in B, stretched on each axis to
// B's nearer border, written to `inB`. The same from B to A gives `inA`. Returns false when a
// pass keeps no sample or its box has no width, or either picture has no size: nothing is
// written when the first pass fails, only `inB` when the second one does.
bool pairOverlapRect(const ZIImageDef& pictureA, const Camera& cameraA, const ZIImageDef& pictureB,
                     const Camera& cameraB, QRectF& inA, QRectF& inB);
// The same on picture sizes.
bool pairOverlapRect(int widthA, int heightA, const Camera& cameraA, int widthB, int heightB,
                     const Camera& cameraB, QRectF& inA, QRectF& inB);

// Whether pictures looking at (yaw1, pitch1) and (yaw2, pitch2) (radians) through a lens of the
// 35 mm equivalent focal length may overlap: never when the directions are more than 90 degrees
// apart, else when the angle between them is at most 1.2 times the half-diagonal field of view
// of the lens.
bool picturesMayOverlap(double yaw1, double pitch1, double yaw2, double pitch2, double focal35);
