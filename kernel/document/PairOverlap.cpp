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

bool pairOverlapRect(int widthA, int heightA, const Camera& cameraA, int widthB, int heightB,
                     const Camera& cameraB, QRectF& inA, QRectF& inB)
{
    inA = QRectF();
    inB = QRectF();
    if (widthA <= 0 || heightA <= 0 || widthB <= 0 || heightB <= 0)
        return false;

    constexpr int kSamples = 32;
    double ax0 = 0, ay0 = 0, ax1 = 0, ay1 = 0, bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
    bool any = false;
    for (int row = 0; row < kSamples; ++row) {
        const double y = row * double(heightA - 1) / double(kSamples - 1);
        for (int col = 0; col < kSamples; ++col) {
            const double x = col * double(widthA - 1) / double(kSamples - 1);
            double lon, lat;
            cameraA.imageToSphere(x, y, lon, lat);
            double xb, yb;
            cameraB.sphereToImage(lon, lat, xb, yb, true);
            if (!(xb >= 0.0 && xb < widthB && yb >= 0.0 && yb < heightB))
                continue;
            if (!any) {
                ax0 = ax1 = x;
                ay0 = ay1 = y;
                bx0 = bx1 = xb;
                by0 = by1 = yb;
                any = true;
                continue;
            }
            ax0 = std::min(ax0, x);
            ax1 = std::max(ax1, x);
            ay0 = std::min(ay0, y);
            ay1 = std::max(ay1, y);
            bx0 = std::min(bx0, xb);
            bx1 = std::max(bx1, xb);
            by0 = std::min(by0, yb);
            by1 = std::max(by1, yb);
        }
    }
    if (!any)
        return false;
    inA = QRectF(ax0, ay0, ax1 - ax0, ay1 - ay0);
    inB = QRectF(bx0, by0, bx1 - bx0, by1 - by0);
    return true;
}

bool picturesMayOverlap(double yaw1, double pitch1, double yaw2, double pitch2, double focal35)
{
    const double cosine = std::sin(pitch1) * std::sin(pitch2) + std::cos(pitch1) * std::cos(pitch2) * std::cos(yaw1 - yaw2);
    if (cosine < 0.0)
        return false;
    const double angle = std::acos(std::min(1.0, cosine));
    return angle <= 1.2 * std::atan(43.266615305567875 / (2.0 * focal35));
}
