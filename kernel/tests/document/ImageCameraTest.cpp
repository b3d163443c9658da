/*
 * Checks how ImageCamera::InitFromPicture turns a picture's size, lens type, EXIF focal length and
 * fisheye circle into the pixel values of a Camera. A helper builds the picture records, and each
 * test hands one Camera to several calls in a row. Values left by an earlier call must therefore
 * be overwritten, which the later expectations show.
 */
#include "document/ImageCamera.h"
#include "camera/Camera.h"
#include "records/ImageDef.h"
#include "records/ImageLoadOptions.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

ImageDef picture(int w, int h, int lens, bool exif, double focal35)
{
    ImageDef p;
    p.width = w;
    p.height = h;
    p.lensModel = lens;
    p.hasExifValues = exif;
    p.info.focal35mm = focal35;
    p.info.k1 = 0.01;
    p.info.k2 = -0.02;
    p.info.k3 = 0.03;
    return p;
}

} // namespace

TEST(ImageCameraTest, StandardLensUsesTheKnownOrDefaultFocal)
{
    Camera camera;
    camera.rotation.at(0, 1) = 0.5;  // reset to identity
    ImageCamera::InitFromPicture(camera, picture(6000, 4000, 0, true, 24.0));
    // The diagonal is 7211.1 pixels. Divided by the frame diagonal it gives 166.67 pixels per
    // millimetre, so a 24 mm focal becomes 4000 pixels.
    const double diag = std::sqrt(6000.0 * 6000 + 4000.0 * 4000);
    EXPECT_NEAR(camera.pixelsPer35mm, 166.67, 0.01);
    EXPECT_NEAR(camera.f, 4000.0, 0.01);
    EXPECT_EQ(camera.cx, 3000.0);
    EXPECT_EQ(camera.cy, 2000.0);
    EXPECT_NEAR(camera.radius, 3605.55, 0.01);
    EXPECT_EQ(camera.fisheye_radius, diag / 2);
    EXPECT_EQ(camera.rotation.at(0, 1), 0.0);
    EXPECT_EQ(camera.k1, 0.01);
    EXPECT_EQ(camera.k3, 0.03);

    ImageCamera::InitFromPicture(camera, picture(6000, 4000, 0, false, 24.0));
    EXPECT_NEAR(camera.f, double(ImageLoadSettings::current().exifDefaultFocal35mm) * diag / ImageCamera::kFrameDiagonalMm, 1e-9);
}

TEST(ImageCameraTest, FisheyeEquirectangularAndFlatLenses)
{
    Camera camera;
    ImageDef fish = picture(4000, 3000, 1, false, 0.0);
    fish.fisheyeRadius = 1500;
    fish.fisheyeCoffX = 10;
    fish.fisheyeCoffY = -5;
    ImageCamera::InitFromPicture(camera, fish);
    EXPECT_EQ(camera.model, 1);
    EXPECT_DOUBLE_EQ(camera.f, M_PI);
    EXPECT_EQ(camera.fisheye_radius, 1500.0);
    EXPECT_EQ(camera.cx, 2010.0);
    EXPECT_EQ(camera.cy, 1495.0);
    EXPECT_EQ(camera.offset_x, 0.0);

    fish.hasExifValues = true;
    fish.info.focal35mm = 8.0;
    ImageCamera::InitFromPicture(camera, fish);
    // The 4000 x 3000 picture has a diagonal of 5000 pixels. It converts the circle's diameter of
    // 3000 pixels to millimetres, which the 8 mm focal then divides.
    EXPECT_NEAR(camera.f, 2.0 * 1500 / (5000.0 / ImageCamera::kFrameDiagonalMm) / 8.0, 1e-12);

    ImageCamera::InitFromPicture(camera, picture(4000, 2000, 2, true, 50.0));
    EXPECT_EQ(camera.f, 1.0);
    ImageCamera::InitFromPicture(camera, picture(400, 200, 3, true, 50.0));
    EXPECT_EQ(camera.f, 0.0);
    EXPECT_EQ(camera.k1, 0.0);
    EXPECT_EQ(camera.k2, 0.0);
}
