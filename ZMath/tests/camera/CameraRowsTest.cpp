// Rows of directions taken to a camera's working resolution at once give the points of
// Camera::sphereToLevel bit for bit, for every lens and its options.

#include "camera/CameraRows.h"

#include "camera/Camera.h"
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;

// The radius of 500 is half the diagonal of the 800 x 600 picture. The rotation tilts the view, so
// the rows of equal latitude used below cross the picture at a slant.
Camera standard(double k1, double k2, double k3)
{
    Camera c;
    c.cx = 400;
    c.cy = 300;
    c.f = 400; // 90 degrees across
    c.radius = 500;
    c.k1 = k1;
    c.k2 = k2;
    c.k3 = k3;
    c.rotation = rotationFromYawPitchRoll(0.3, -0.2, 0.1);
    c.updateGeometry(0);
    return c;
}

// Stricter than ==: it tells 0.0 from -0.0, and accepts a NaN if its bits match.
bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(SphereRowToLevel, GivesThePointsOfSphereToLevelBitForBit)
{
    struct Case
    {
        // Each set function gets a fresh camera without distortion and refreshes the derived
        // geometry itself after changing fields.
        const char* name;
        std::function<void(Camera&)> set;
    };
    const Case cases[] = {
        {"standard, no distortion", [](Camera& c) { c.doKX = false; c.updateGeometry(0); }},
        {"standard, identity distortion", [](Camera&) {}},
        {"standard, k1", [](Camera& c) { c.k1 = -0.35; c.updateGeometry(0); }},
        {"standard, k1 k2 k3, offsets, level 2",
         [](Camera& c) {
             c.k1 = -0.08;
             c.k2 = 0.03;
             c.k3 = -0.01;
             c.offset_x = 7.25;
             c.offset_y = -3.5;
             c.updateGeometry(2);
         }},
        {"standard, full resolution scale",
         [](Camera& c) {
             c.k1 = 0.05;
             c.workScale = 0.37f;
             c.updateFullResolution();
         }},
        {"fisheye with distortion",
         [](Camera& c) {
             c.model = LensModel_fisheye;
             c.f = 3.5;
             c.fisheye_radius = 280;
             c.k1 = 0.02;
             c.updateGeometry(1);
         }},
        {"equirectangular", [](Camera& c) { c.model = LensModel_equirectangular; c.updateGeometry(0); }},
    };
    // Latitudes from pole to pole, the poles themselves included, and 37 longitudes around the
    // whole circle (directions behind the camera too; not a multiple of four).
    const int columns = 37;
    std::vector<double> lon(columns), sinLon(columns), cosLon(columns), x(columns), y(columns);
    for (int k = 0; k < columns; ++k) {
        // The shift of 0.37 of a step keeps the longitudes off exactly 0 and the seam at pi; they
        // start at -pi plus a hundredth of the circle.
        lon[std::size_t(k)] = -kPi + 2.0 * kPi * (k + 0.37) / columns;
        sinLon[std::size_t(k)] = std::sin(lon[std::size_t(k)]);
        cosLon[std::size_t(k)] = std::cos(lon[std::size_t(k)]);
    }
    for (const Case& c : cases) {
        Camera camera = standard(0, 0, 0);
        c.set(camera);
        int visible = 0, hidden = 0, wrong = 0;
        for (int r = 0; r <= 60; ++r) {
            // 61 rows, 3 degrees apart, from +90 to -90 degrees.
            const double lat = kPi / 2 - kPi * r / 60;
            // A run of 3 is shorter than one group of four, so it tests the leftover handling
            // alone, while 37 is nine groups and one more. After the short run only the first
            // three outputs are compared, as the rest still hold the longer run's values.
            for (int n : {columns, 3}) {
                sphereRowToLevel(camera, std::sin(lat), std::cos(lat), sinLon.data(), cosLon.data(), n, x.data(),
                                 y.data());
                for (int k = 0; k < n; ++k) {
                    double ex = 0, ey = 0;
                    // The single-point call is the reference, taking the angles themselves, while
                    // the row call gets their sines and cosines.
                    camera.sphereToLevel(lon[std::size_t(k)], lat, ex, ey);
                    (ex == -1 && ey == -1 ? hidden : visible)++;
                    if (!sameBits(x[std::size_t(k)], ex) || !sameBits(y[std::size_t(k)], ey)) {
                        // Each mismatch is counted but only the first three per lens are printed.
                        if (++wrong <= 3)
                            ADD_FAILURE() << c.name << " at lon " << lon[std::size_t(k)] << " lat " << lat << ": "
                                          << x[std::size_t(k)] << "," << y[std::size_t(k)] << " instead of " << ex
                                          << "," << ey;
                    }
                }
            }
        }
        EXPECT_EQ(wrong, 0) << c.name;
        // Each lens compares 61 * 40 = 2440 points. Enough must be visible for the match to mean
        // something, and the standard lens must also hide many, so that its rejections are
        // compared too.
        EXPECT_GT(visible, 100) << c.name;
        if (camera.model == LensModel_standard)
            EXPECT_GT(hidden, 100) << c.name;
    }
}

} // namespace
