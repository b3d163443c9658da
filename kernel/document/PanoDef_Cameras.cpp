// Cameras rebuilt from the pictures and from the optimiser's options, and kept in line with
// edited lens data.

#include "document/PanoDef.h"

#include "document/ImageCamera.h"
#include "records/ImageDef.h"
#include "records/ImageLoadOptions.h"

#include "camera/Camera.h"
#include "ZRotation.h"

#include <cmath>

// Takes focals either as one value shared by every camera or as one per picture; a picture beyond
// the end of a longer or empty list keeps its focal. The distortion triple a, b, c goes to all
// cameras alike.
void PanoDef::SetCamerasFromOptions(bool setFocal, std::vector<float> focals, bool setDistortion,
                                    bool setOrientations, std::vector<float> orientations, double a, double b,
                                    double c)
{
    // Must come first: the loop indexes cameras by picture number.
    SyncCameraArray();
    const int n = pictures.size();
    if (n == 0)
        return;
    // Three angles (yaw, pitch, roll) per picture; with any other length every rotation stays as
    // it was.
    const bool orientationsFit = orientations.size() == size_t(3) * size_t(n);
    for (int i = 0; i < n; ++i) {
        Camera& camera = cameras[i];
        if (setFocal) {
            bool given = true;
            float v = 0.0f;
            if (focals.size() == 1)
                v = focals.front();
            else if (size_t(i) < focals.size())
                v = focals[size_t(i)];
            else
                given = false;
            // A standard lens stores its focal in pixels: 50 mm at 100 pixels per mm gives f =
            // 5000. Other models take the value unscaled.
            if (given)
                camera.f = camera.model == LensModel_standard ? double(v) * camera.pixelsPer35mm : double(v);
        }
        if (setDistortion) {
            camera.k1 = a;
            camera.k2 = b;
            camera.k3 = c;
        }
        if (setOrientations && orientationsFit)
            camera.rotation = rotationFromYawPitchRoll(orientations[size_t(3 * i)], orientations[size_t(3 * i + 1)],
                                                       orientations[size_t(3 * i + 2)]);
        // Comes after all the field changes, so that the geometry is updated from the final
        // values.
        camera.updateGeometry(0);
    }
}

// Brings each camera in line with its picture's lens data. A changed lens model resets the centre,
// radii and distortion, while a changed focal alone recomputes only f, and only when it differs by
// more than the tolerance.
void PanoDef::ValidateExifChange(bool focalChanged, bool)
{
    constexpr double kTolerance = 1e-4;
    const double defaultFocal = double(ImageLoadSettings::current().exifDefaultFocal35mm);
    const int n = std::min(pictures.size(), cameras.size());
    for (int i = 0; i < n; ++i) {
        const ImageDef* picture = pictures[i].data();
        if (!picture)
            continue;
        Camera& camera = cameras[i];
        const double w = picture->width;
        const double h = picture->height;
        const double diag = std::sqrt(w * w + h * h);
        // A camera that never had its picture's scale takes it now.
        if (!(camera.pixelsPer35mm > 0.0))
            camera.pixelsPer35mm = diag / ImageCamera::kFrameDiagonalMm;
        const double scale = camera.pixelsPer35mm;
        const bool focalKnown = picture->hasExifValues && picture->Focal35mm() != 0.0f;
        const double focal35 = double(picture->Focal35mm());

        const bool typeChanged = picture->lensModel != camera.model;
        camera.model = picture->lensModel;
        if (typeChanged) {
            // For a 4000 x 3000 picture: centre (2000, 1500), diagonal 5000, radius 2500.
            camera.cx = w / 2;
            camera.cy = h / 2;
            camera.radius = diag / 2;
            camera.fisheye_radius = picture->fisheyeRadius;
        }

        if (camera.model == LensModel_fisheye) {
            camera.cx = w / 2 + picture->fisheyeCoffX;
            camera.cy = h / 2 + picture->fisheyeCoffY;
            if (picture->fisheyeRadius > 0)
                camera.fisheye_radius = picture->fisheyeRadius;
            if (focalChanged || typeChanged) {
                if (camera.fisheye_radius == 0.0)
                    camera.fisheye_radius = diag / 2;
                // For a fisheye f is an angle in radians: the circle's diameter in mm over the
                // focal. Radius 2500 at scale 100 with a 25 mm focal gives 5000 / 100 / 25 = 2.
                const double expected = 2.0 * camera.fisheye_radius / scale / focal35;
                if (typeChanged) {
                    camera.f = M_PI;
                    // The negated test also lets through the infinity or NaN that a zero focal
                    // produces, and f then falls back to a half turn.
                    camera.k1 = camera.k2 = camera.k3 = 0.0;
                } else if (!(std::fabs(camera.f - expected) <= kTolerance)) {
                    camera.f = focalKnown ? expected : M_PI;
                }
            }
        } else if (focalChanged || typeChanged) {
            if (camera.model == LensModel_standard) {
                if (typeChanged) {
                    camera.f = defaultFocal * scale;
                    camera.k1 = camera.k2 = camera.k3 = 0.0;
                } else if (std::fabs(camera.f - focal35 * scale) > kTolerance) {
                    camera.f = focalKnown ? focal35 * scale : defaultFocal * scale;
                }
            } else if (typeChanged) {
                camera.k1 = camera.k2 = camera.k3 = 0.0;
            }
        }
        camera.updateGeometry(0);
    }
}

// Puts every picture in exactly one list, in ascending order. Counts are looked up in both index
// orders, so a pair stored either way round links both pictures.
void PanoDef::splitLinkedPictures(std::vector<int>& linked, std::vector<int>& unlinked) const
{
    linked.clear();
    unlinked.clear();
    const int n = pictures.size();
    for (int i = 0; i < n; ++i) {
        bool hasLink = false;
        for (int j = 0; j < n && !hasLink; ++j)
            hasLink = linkPointCounts.valueCopy(i, j) > 0 || linkPointCounts.valueCopy(j, i) > 0;
        (hasLink ? linked : unlinked).push_back(i);
    }
}
