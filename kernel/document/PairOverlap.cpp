// Overlap of two pictures by a sampled grid.

#include "document/PairOverlap.h"

#include "camera/Camera.h"
#include "records/ImageDef.h"

#include <algorithm>
#include <cmath>

bool pairOverlapRect(const ZIImageDef& pictureA, const Camera& cameraA, const ZIImageDef& pictureB,
                     const Camera& cameraB, QRectF& inA, QRectF& inB)
{
    return pairOverlapRect(pictureA.Width(), pictureA.Height(), cameraA, pictureB.Width(),
                           pictureB.Height(), cameraB, inA, inB);
}

namespace {

// One direction of the overlap: the cell centres of a 32 x 32 grid over picture 1 that land
// inside picture 2, bounded in picture 2's pixels, the box then stretched to the nearer
// border of picture 2 on each axis.
bool overlapPass(int width1, int height1, const Camera& camera1, int width2, int height2, const Camera& camera2,
                 QRectF& box)
{
    constexpr int kCells = 32;
    float minU = 1000000.0f, maxU = -1000000.0f, minV = 1000000.0f, maxV = -1000000.0f;
    bool any = false;
    for (int i = 0; i < kCells; ++i) {
        // Samples sit at cell centres, so none falls on the picture's edge: for a width of 3200, i
        // = 0 gives 50 and i = 31 gives 3150.
        const double x = double(float(i) + 0.5f) * width1 / kCells;
        for (int j = 0; j < kCells; ++j) {
            const double y = double(float(j) + 0.5f) * height1 / kCells;
            double lon, lat, u, v;
            camera1.imageToSphere(x, y, lon, lat);
            camera2.sphereToImage(lon, lat, u, v, true);
            // The range test is negated as a whole so that a NaN coordinate is skipped too.
            if (!(u >= 0.0 && u < width2 && v >= 0.0 && v < height2))
                continue;
            any = true;
            minU = std::min(minU, float(u));
            maxU = std::max(maxU, float(u));
            minV = std::min(minV, float(v));
            maxV = std::max(maxV, float(v));
        }
    }
    if (!any || minU == maxU)
        return false;
    // The side with the smaller gap is stretched, a tie going right. With width2 1000, minU 600
    // and maxU 980, the right gap is 20, so maxU becomes 999 and the box spans 600 to 999.
    if (std::fabs(maxU - float(width2)) > minU)
        minU = 0.0f;
    else
        maxU = float(width2 - 1);
    if (std::fabs(maxV - float(height2)) > minV)
        minV = 0.0f;
    else
        maxV = float(height2 - 1);
    box = QRectF(minU, minV, maxU - minU, maxV - minV);
    return true;
}

} // namespace

bool pairOverlapRect(int widthA, int heightA, const Camera& cameraA, int widthB, int heightB,
                     const Camera& cameraB, QRectF& inA, QRectF& inB)
{
    if (widthA <= 0 || heightA <= 0 || widthB <= 0 || heightB <= 0)
        return false;
    if (!overlapPass(widthA, heightA, cameraA, widthB, heightB, cameraB, inB))
        return false;
    return overlapPass(widthB, heightB, cameraB, widthA, heightA, cameraA, inA);
}

bool picturesMayOverlap(double yaw1, double pitch1, double yaw2, double pitch2, double focal35)
{
    // The yaws enter through a cosine and need no wrapping: at zero pitch, yaws 3.1 and -3.1 come
    // out about 0.083 apart.
    const double cosine = std::sin(pitch1) * std::sin(pitch2) + std::cos(pitch1) * std::cos(pitch2) * std::cos(yaw1 - yaw2);
    if (cosine < 0.0)
        return false;
    // Rounding can push the cosine of two equal directions just above 1, where acos gives NaN and
    // the comparison below would be false.
    const double angle = std::acos(std::min(1.0, cosine));
    // At focal35 = 50 the half-diagonal view is about 23.4 degrees, so directions up to about 28
    // degrees apart pass.
    return angle <= 1.2 * std::atan(43.266615305567875 / (2.0 * focal35));
}
