// Cameras reset from the pictures, from the optimiser's options, and after edited lens data.

#include "kernel/tests/PanoDefFixture.h"

#include "document/ImageCamera.h"
#include "records/ImageLoadOptions.h"
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct ThreePictures : PanoFixture
{
    ThreePictures()
    {
        ImageDef* a = addPicture({QStringLiteral("/a.jpg"), 6000, 4000, 0});
        setFocal35mm(*a, 24.0);
        a->info.k1 = 0.01;
        ImageDef* b = addPicture({QStringLiteral("/b.jpg"), 4000, 3000, 1});
        setFisheyeCircle(*b, 1400, 10, -5);
        addPicture({QStringLiteral("/c.jpg"), 4000, 2000, 2});
    }
};

double defaultFocal()
{
    return double(ImageLoadSettings::current().exifDefaultFocal35mm);
}

} // namespace

TEST(CameraReset, SyncCameraArrayResetsAndResizes)
{
    ThreePictures f;
    f.pano->cameras.resize(1);
    f.pano->cameras[0].rotation = rotationFromYawPitchRoll(0.5, 0, 0);
    f.pano->cameras[0].k1 = 0.4;
    f.pano->SyncCameraArray();
    ASSERT_EQ(f.pano->cameras.size(), 3);
    const Camera& a = f.pano->cameras[0];
    EXPECT_NEAR(a.f, 4000.0, 0.01);
    EXPECT_EQ(a.k1, 0.01);
    EXPECT_EQ(a.rotation.at(0, 0), 1.0);
    EXPECT_EQ(f.pano->cameras[1].model, 1);
    EXPECT_DOUBLE_EQ(f.pano->cameras[1].f, M_PI);
    EXPECT_EQ(f.pano->cameras[1].cx, 2010.0);
    EXPECT_EQ(f.pano->cameras[2].f, 1.0);
}

TEST(CameraReset, CamerasFromOptions)
{
    ThreePictures f;
    f.pano->SyncCameraArray();
    const double scale0 = f.pano->cameras[0].pixelsPer35mm;
    f.pano->cameras[1].rotation = rotationFromYawPitchRoll(1.0, 0, 0);

    // One focal value for every picture; the wrong number of orientations leaves identities.
    f.pano->SetCamerasFromOptions(true, {30.0f}, true, true, {0.1f, 0.2f}, 0.01, -0.02, 0.03);
    EXPECT_NEAR(f.pano->cameras[0].f, 30.0 * scale0, 1e-9);
    EXPECT_EQ(f.pano->cameras[1].f, 30.0);
    EXPECT_EQ(f.pano->cameras[2].f, 30.0);
    for (const Camera& c : f.pano->cameras) {
        EXPECT_EQ(c.rotation.at(0, 0), 1.0);
        EXPECT_EQ(c.k2, -0.02);
    }

    // A list per picture (a short one sets what it has) and one orientation per picture.
    f.pano->SetCamerasFromOptions(true, {20.0f, 3.0f}, false, true, {0.1f, 0.2f, 0.3f, 0, 0, 0, -1, 0, 0}, 0, 0, 0);
    EXPECT_NEAR(f.pano->cameras[0].f, 20.0 * scale0, 1e-9);
    EXPECT_EQ(f.pano->cameras[1].f, 3.0);
    EXPECT_EQ(f.pano->cameras[2].f, 1.0);
    EXPECT_EQ(f.pano->cameras[0].k1, 0.01); // the picture's own
    const ZMatrix expected = rotationFromYawPitchRoll(0.1f, 0.2f, 0.3f);
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(f.pano->cameras[0].rotation.item(k), expected.item(k));

    PanoDef empty(0);
    empty.SetCamerasFromOptions(true, {30.0f}, true, true, {}, 1, 1, 1);
    EXPECT_TRUE(empty.cameras.isEmpty());
}

TEST(CameraReset, ExifChanges)
{
    ThreePictures f;
    f.pano->SyncCameraArray();
    Camera& a = f.pano->cameras[0];
    Camera& b = f.pano->cameras[1];
    const double scale = a.pixelsPer35mm;

    // Nothing changed: nothing moves.
    a.f = 1234;
    f.pano->ValidateExifChange(false, false);
    EXPECT_EQ(a.f, 1234.0);

    // A new focal length.
    setFocal35mm(*f.records[0], 35.0);
    f.pano->ValidateExifChange(true, false);
    EXPECT_NEAR(a.f, 35.0 * scale, 1e-9);
    f.records[0]->hasExifValues = false;
    f.pano->ValidateExifChange(true, false);
    EXPECT_NEAR(a.f, defaultFocal() * scale, 1e-9);

    // Standard to fisheye: field of view pi, no distortion, the picture's circle.
    setLensModel(*f.records[0], 1);
    setFisheyeCircle(*f.records[0], 2000, 4, 6);
    a.k1 = 0.2;
    f.pano->ValidateExifChange(false, false);
    EXPECT_EQ(a.model, 1);
    EXPECT_DOUBLE_EQ(a.f, M_PI);
    EXPECT_EQ(a.k1, 0.0);
    EXPECT_EQ(a.fisheye_radius, 2000.0);
    EXPECT_EQ(a.cx, 3004.0);
    EXPECT_EQ(a.cy, 2006.0);

    // A fisheye's focal length within 1e-4 of the expected field of view is kept.
    setFocal35mm(*f.records[1], 8.0);
    const double expected = 2.0 * 1400 / b.pixelsPer35mm / 8.0;
    b.f = expected + 5e-5;
    f.pano->ValidateExifChange(true, false);
    EXPECT_EQ(b.f, expected + 5e-5);
    b.f = expected + 2e-4;
    f.pano->ValidateExifChange(true, false);
    EXPECT_DOUBLE_EQ(b.f, expected);

    // Fisheye back to standard: the default focal length.
    setLensModel(*f.records[1], 0);
    f.pano->ValidateExifChange(false, false);
    EXPECT_EQ(b.model, 0);
    EXPECT_NEAR(b.f, defaultFocal() * b.pixelsPer35mm, 1e-9);
    EXPECT_EQ(b.cx, 2000.0);

    // Equirectangular to flat: only the distortion goes.
    Camera& c = f.pano->cameras[2];
    c.k1 = 0.1;
    setLensModel(*f.records[2], 3);
    f.pano->ValidateExifChange(false, false);
    EXPECT_EQ(c.model, 3);
    EXPECT_EQ(c.k1, 0.0);
    EXPECT_EQ(c.f, 1.0);
}
