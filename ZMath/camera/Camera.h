#pragma once
// Geometric model of one picture: lens model, size, focal value, distortion, offsets, fisheye
// circle, orientation and rolling-shutter terms, with the derived projection matrices, view cone
// and inverse-distortion table, and the mappings between picture pixels, world rays and
// panorama positions.
//
// Conventions:
// - Image coordinates are pixels, x to the right, y downwards; a standard or equirectangular
//   picture covers [0, 2 cx) x [0, 2 cy).
// - A world direction (d0, d1, d2) has d0 pointing down, d1 to longitude +pi/2, d2 forward.
// - A panorama position (lon, lat) in radians has the direction
//   (-sin lat, sin lon cos lat, cos lon cos lat); longitudes come out in (-pi, pi].
// - Camera coordinates and homogeneous image points are ordered (y, x, 1).
// - Point lists are 2 x N matrices, row 0 holding y and row 1 holding x.
//
// The mappings only read the camera and allocate nothing, so any number of threads may map
// points through one camera once updateGeometry has run.

#include "ZMatrix.h"
#include "ZQuaternion.h"

class ZProjection;

enum LensModel {
    LensModel_standard = 0,
    LensModel_fisheye = 1,
    LensModel_equirectangular = 2,
    LensModel_flat = 3
};

// Sentinel coordinate of a direction a camera cannot see.
constexpr double kCameraInvisible = -10000.0;

class Camera
{
public:
    static constexpr int kUndistortTableSize = 1001;

    int model;
    ZMatrix rotation;          // world to camera
    double f;                  // standard: focal length in pixels; fisheye: full angle of view
    double radius;             // normalisation radius of the standard-lens distortion, pixels
    double cx, cy;             // image centre (half width and height)
    bool doKX;                 // distortion enabled
    double k1, k2, k3;
    double offset_x, offset_y; // optical centre (standard) or circle centre (fisheye) offset
    double fisheye_radius;
    bool hasH;
    ZMatrix H;
    int optimizationGroup;
    int secondaryGroup;
    int rollingShutterCorrectionLevel;
    ZQuaternion rollingShutterCorrectionQuaternion;
    int rollingShutterRows;
    ZMatrix cP;                // world direction -> homogeneous camera coordinates
    ZMatrix cPInverse;         // homogeneous camera coordinates -> world direction
    float workScale;
    int workLevel;
    double vx, vy, vz;         // unit view axis
    double maxcos;             // cosine of the half-angle of the view cone
    double pixelsPer35mm;
    // The picture takes part in the optimiser's multiple-viewpoint calculation (not saved).
    bool optimizeViewpoint = false;

    Camera();
    Camera(const Camera& other);
    Camera& operator=(const Camera& other);
    ~Camera() = default;

    // Bytes the undo history counts for one camera.
    static int memoryFootprint() { return 8564; }

    void updateGeometry(int level);
    void updateFullResolution();

    // Undistorted normalised radius of the distorted normalised radius r (table interpolation,
    // linear extrapolation beyond 1, odd continuation below 0).
    double tableLookup(double r) const;
    const double* table() const { return undistortTable; }
    // Undistorted normalised radius at which the standard-lens distortion stops growing (its
    // first turning point within 2), infinity when it grows all the way; built with the table.
    // Directions beyond it would fold back onto pixels of directions nearer the axis.
    double validRadius() const { return foldRadius; }
    // Rebuilds the table when k1, k2 or k3 changed since its last build.
    void updateUndistortTable();

    // Image -> world ray (not normalised). A flat camera leaves the outputs unchanged.
    void imageToRay(double x, double y, double& d0, double& d1, double& d2) const;
    void standardImageToRay(double x, double y, double& d0, double& d1, double& d2) const;
    void fisheyeImageToRay(double x, double y, double& d0, double& d1, double& d2,
                           double* theta = nullptr, double* r = nullptr) const;
    void equirectImageToRay(double x, double y, double& d0, double& d1, double& d2) const;
    // Unit ray in the picture's own frame, ordered (x, y, z), without rotation or distortion.
    void idealImageToRay(double x, double y, double& rx, double& ry, double& rz) const;

    void imageToSphere(double x, double y, double& lon, double& lat) const;
    // (-10000, -10000) when clip is set and the direction is outside the view cone, or when the
    // lens rejects it. A flat camera leaves the outputs unchanged.
    void sphereToImage(double lon, double lat, double& x, double& y, bool clip) const;
    void standardRayToImage(double d0, double d1, double d2, double& x, double& y) const;
    void fisheyeRayToImage(double d0, double d1, double d2, double& x, double& y) const;
    void equirectRayToImage(double d0, double d1, double d2, double& x, double& y) const;
    // The lens model's ray-to-image mapping; a flat camera leaves the outputs unchanged.
    void rayToImage(double d0, double d1, double d2, double& x, double& y) const;
    // An image position (or the invisible mark) taken to the working resolution, (-1, -1) when
    // not visible.
    void imageToLevel(double& x, double& y) const;
    // Position at the working resolution, (-1, -1) when not visible.
    void sphereToLevel(double lon, double lat, double& x, double& y) const;
    // sphereToLevel of the unit direction (d0, d1, d2) = (-sin lat, sin lon cos lat,
    // cos lon cos lat), with the same steps and results: for callers that keep the sines and
    // cosines of a grid's angles.
    void directionToLevel(double d0, double d1, double d2, double& x, double& y) const;

    void centreDirection(bool withOffsets, double& lon, double& lat) const;
    void directionFromRotation(double& d0, double& d1, double& d2) const;

    void centrePoints(ZMatrix& points) const;
    void uncentrePoints(ZMatrix& points) const;
    // Points of the picture -> undistorted points relative to the optical centre, in pixels.
    void undistortPoints(ZMatrix& points);
    // Points relative to the optical centre -> distorted points of the picture.
    void distortPoints(ZMatrix& points) const;

    // Box of the picture's eight-point outline (corners and side middles at whole pixels) on
    // the plane of the projection, snapped outward to the grid of step 1 / (n - 1) and clamped
    // to [0, 1], and the unclamped longitude and latitude ranges of the same points.
    void outlineBounds(const ZProjection& projection, int n, double& xnMin, double& ynMin,
                       double& xnMax, double& ynMax, double& thetaMin, double& thetaMax,
                       double& phiMin, double& phiMax) const;

    // Running box of picture points on the sphere (longitude, latitude) and on a projection's
    // plane; the caller sets the starting values.
    struct OutlineBox
    {
        double lonMin, lonMax, latMin, latMax;
        double xnMin, xnMax, ynMin, ynMax;
    };
    // Widens the box by picture point (px, py) taken to the sphere and then to the plane.
    void extendOutlineBox(const ZProjection& projection, double px, double py, OutlineBox& box) const;

    bool isVisible(int width, int height, double lon, double lat) const;
    void polesVisible(bool* zenith, bool* nadir, int width, int height) const;
    bool isInsideImageCircle(double x, double y) const;
    // Residual between (x1, y1) of this picture and (x2, y2) of the other one: squared pixel
    // distance when either camera is standard, squared angular distance scaled to pixels
    // otherwise; Huber-weighted when robust is set; 1000000 instead of not-a-number.
    double controlPointError(const Camera& other, bool robust, double x1, double y1, double x2,
                             double y2, double threshold) const;

private:
    void buildUndistortTable();
    double undistortRadius(double rd) const;
    void rowOrientation(double t, double M[9]) const;
    float rollingShutterRow(const double M[9], double d0, double d1, double d2) const;

    // Coefficients the table was built for; tableValid false forces the next build.
    double tableK1, tableK2, tableK3;
    bool tableValid;
    double foldRadius;
    double undistortTable[kUndistortTableSize];
};

// [[s, 0, (s - 1)/2], [0, s, (s - 1)/2], [0, 0, 1]] with s = 2^level: carries a homogeneous
// point (y, x, 1) of a picture reduced level times by two to the full-resolution picture.
ZMatrix levelScaleMatrix(int level);
