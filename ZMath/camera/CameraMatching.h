#pragma once
// Camera routines between the camera model and the picture-matching stages: rays of matched
// points, the angular rewrite of fisheye matches, and the grouping of fisheye pictures by camera
// with one consensus image circle per group.

#include "ZMatrix.h"

#include <vector>

class Camera;

// The values of a picture record that the matching and grouping routines read and write. The
// picture record of the image library implements it.
class CameraPictureRecord
{
public:
    virtual ~CameraPictureRecord() = default;

    virtual int width() const = 0;
    virtual int height() const = 0;
    // 0 standard, 1 fisheye, 2 equirectangular, 3 flat.
    virtual int lensModel() const = 0;
    // 35-mm-equivalent focal length, 0 when the picture has none.
    virtual double focal35mm() const = 0;
    virtual double fisheyeRadius() const = 0;
    // Offset in pixels of the image circle's centre from the image centre.
    virtual double fisheyeCoffX() const = 0;
    virtual double fisheyeCoffY() const = 0;
    // 0.2 when no circle was found, 1.0 for a circle set by hand.
    virtual double fisheyeCircleConfidence() const = 0;
    virtual int cameraIndex() const = 0;

    virtual void setFisheyeRadius(double radius) = 0;
    virtual void setFisheyeCoffX(double offset) = 0;
    virtual void setFisheyeCoffY(double offset) = 0;
    virtual void setFisheyeCircleConfidence(double confidence) = 0;
    virtual void setCameraIndex(int index) = 0;
};

// Column i of rays (3 x N, already sized) becomes the camera's ray of point i of points
// (2 x N, y in row 0), coordinates rounded to single precision, scaled to length 100.
void imagePointsToRays(const ZMatrix& points, ZMatrix& rays, const Camera& camera);

// Longitude a around the vertical image axis and minus the latitude b towards the downward axis
// of the direction of the fisheye point (u, v) relative to the circle centre, k being
// pi / (2 * circle radius). The centre itself gives (0, 0).
void fisheyePointToAngles(float u, float v, float k, float& a, float& b);

// Rewrites the matched points of a fisheye pair in place into angular coordinates, both pictures
// turned by angle first. The pair holds secondPoints.cols matches.
void fisheyeMatchesToAngles(ZMatrix& firstPoints, ZMatrix& secondPoints,
                            const CameraPictureRecord& first, const CameraPictureRecord& second,
                            float angle);

// Numbers the fisheye pictures by camera (equal 35-mm focal length and frame size; a frame
// turned by a quarter gets the negated index) and gives each group one image circle.
void assignCameraIndices(const std::vector<CameraPictureRecord*>& pictures);
