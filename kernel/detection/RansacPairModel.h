#pragma once
// The geometric check of a picture pair's matches: which matches one model of the pair's
// geometry explains. The caller gives the model code (or -1 to let the pair's lenses choose),
// the matches, the two picture records and optionally the pictures' known cameras; the result is
// the list of consistent match indices.
//
// Model codes: -1 automatic, 0 similarity, 1 homography, 2 rotation with an unknown focal length
// (with known cameras: rotation of calibrated rays), 3 rotation on the sphere, 4 fundamental
// matrix, 5 essential matrix, 6 none (every candidate kept; so is any code outside -1..5).
//
// With both cameras known and a code other than 2, a match is consistent when its transfer error
// through the two cameras is within the threshold, whatever the code. Fisheye pairs (lens kind 1)
// run the planar models (0, 1, 4) three times, on angular coordinates turned by 0, 90 and 45
// degrees. Every estimator seeds a generator of its own, so one input always gives one result,
// on any thread.

#include <vector>

class Camera;
class ImageDef;
class PanoLink;
class ZMatrix;
class ZMessageConnector;

enum RansacModel {
    RansacAutomatic = -1,
    RansacSimilarity = 0,
    RansacHomography = 1,
    RansacRotationFocal = 2,
    RansacSphericalRotation = 3,
    RansacFundamental = 4,
    RansacEpipolar = 5,
    RansacNone = 6
};

// Returns the inlier match indices (ascending for codes 0, 1, 2 without cameras, 4, 5 and the
// known-camera test), or `candidates` unchanged when matchCount is 0 or no test runs. rotation
// receives the rotation of codes 2, 3 and 5. Codes 2, 3 and 5 give an empty list below
// minInliers; so does each sweep angle of the fisheye planar models.
std::vector<int> ransacPairModel(ZMessageConnector* context, int modelCode, std::vector<int> candidates,
                                 int minInliers, const PanoLink& link, double threshold, int matchCount,
                                 ZMatrix& rotation, int quality, int lensKind, const ImageDef* pictureA,
                                 const ImageDef* pictureB, bool forceHomography, const Camera* cameraA,
                                 const Camera* cameraB);

// The automatic model of a pair: 1 (homography) for two standard lenses when either has a known
// 35 mm focal length of at most 25 mm, or when forced; 3 for two fisheyes; otherwise 0.
int chooseRansacModel(const ImageDef* pictureA, const ImageDef* pictureB, bool forceHomography);

// The starting camera of a picture with the given lens kind: centred, distortion on, 35 mm scale
// from the diagonal; a fisheye takes the picture's circle and a field of view from its 35 mm
// focal length (pi without one); other kinds a focal length of focal35 x scale pixels (5000
// without one) and half the diagonal as radius normaliser.
Camera cameraFromPicture(const ImageDef* picture, int lensKind);

// The matches of the link (all of its points, in order) whose squared transfer error through the
// two cameras is at most threshold^2.
std::vector<int> cameraInliers(const PanoLink& link, const Camera& cameraA, const Camera& cameraB,
                               double threshold);
