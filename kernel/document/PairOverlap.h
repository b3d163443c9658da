#pragma once
// Where two pictures of a panorama overlap, found by sampling.

#include <QRectF>

class Camera;
class ZIImageDef;

// Samples a 32 x 32 grid over picture A (corners included), maps each sample through camera A
// onto the sphere and from there through camera B (clipped to B's view) into picture B. The
// samples landing inside picture B give the bounding box, in A's pixels, written to `inA`
// (x0, y0, width, height), and the bounding box of where they land, in B's pixels, written to
// `inB`. Returns false, with both boxes empty, when no sample lands inside B or either picture
// has no size.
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
