#pragma once
// Setting a camera up from its picture: the 35 mm scale, the centre, the radius normaliser, the
// lens kind with its coefficients and focal value, identity orientation and homography. The
// panorama definition resets its cameras with it, and the panorama finder builds the camera of a
// detection view from it.

class Camera;
class ImageDef;

namespace ImageCamera {

// Diagonal of the 36 x 24 mm frame in millimetres.
constexpr double kFrameDiagonalMm = 43.266615305567875;

// Resets every lens and orientation value of the camera from the picture (other fields such as
// groups and rolling-shutter terms are left as they are), then updates the camera's geometry.
void InitFromPicture(Camera& camera, const ImageDef& picture);

} // namespace ImageCamera
