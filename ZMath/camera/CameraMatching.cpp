/*
 * Turns matched image points into rays or angular coordinates, and gives fisheye pictures of one
 * camera a shared image circle. The angular rewrite takes each point through fisheyePointToAngles
 * relative to its own picture's circle, so a circle changed afterwards no longer fits the
 * rewritten points. assignCameraIndices is the routine that changes circles, directly in the
 * picture records. Point matrices hold y in row 0 and x in row 1.
 */
#include "camera/CameraMatching.h"

#include "camera/Camera.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kPiF = 3.14159265358979323846f;

// Angles are stored back as pixels around the circle centre, pi spanning half the shorter frame
// side: in a 4000 x 3000 picture pi/2 lands 750 pixels from the centre. Columns from count on stay
// as they were.
void rewritePoints(ZMatrix& points, int count, const CameraPictureRecord& picture, float s,
                   float c)
{
    if (points.rows < 2)
        return;
    const float centreX = static_cast<float>(picture.width() / 2.0 + picture.fisheyeCoffX());
    const float centreY = static_cast<float>(picture.height() / 2.0 + picture.fisheyeCoffY());
    const float halfSize = static_cast<float>(std::min(picture.width(), picture.height())) / 2.0f;
    const float k = static_cast<float>(kPi / (2.0 * picture.fisheyeRadius()));
    const int n = std::min(count, points.cols);
    for (int i = 0; i < n; ++i) {
        const float dx = static_cast<float>(points.at(1, i)) - centreX;
        const float dy = static_cast<float>(points.at(0, i)) - centreY;
        // Rotation with y downwards: for a quarter turn (s = 1, c = 0) a point right of the centre
        // moves below it.
        const float u = dx * c - dy * s;
        const float v = dx * s + dy * c;
        float a, b;
        fisheyePointToAngles(u, v, k, a, b);
        points.at(1, i) = centreX + halfSize * a / kPiF;
        points.at(0, i) = centreY + halfSize * b / kPiF;
    }
}

struct Contribution {
    double key;
    double confidence;
    double radius;
    double offset0;
    double offset1;
    int order;
};

} // namespace

void imagePointsToRays(const ZMatrix& points, ZMatrix& rays, const Camera& camera)
{
    if (points.rows < 2 || rays.rows < 3)
        return;
    const int n = std::min(points.cols, rays.cols);
    for (int i = 0; i < n; ++i) {
        const double x = static_cast<float>(points.at(1, i));
        const double y = static_cast<float>(points.at(0, i));
        double d0 = 0, d1 = 0, d2 = 0;
        camera.imageToRay(x, y, d0, d1, d2);
        // Dividing by a hundredth of the length gives length 100: (0, 3, 4) has scale 0.05 and
        // becomes (0, 60, 80).
        const double scale = std::sqrt(d0 * d0 + d1 * d1 + d2 * d2) / 100.0;
        rays.at(0, i) = d0 / scale;
        rays.at(1, i) = d1 / scale;
        rays.at(2, i) = d2 / scale;
    }
}

void fisheyePointToAngles(float u, float v, float k, float& a, float& b)
{
    const float r = std::sqrt(u * u + v * v);
    // Without this branch the centre would compute 0 / 0 for z.
    if (r == 0) {
        a = 0;
        b = 0;
        return;
    }
    // k * r is the angle off the optical axis, and z the depth that gives (u, v, z) this angle.
    // Beyond the circle's rim the tangent turns negative, so the direction points backwards. A rim
    // point with v = 0 and u > 0 gives z near 0 and a = pi/2.
    const float z = r / std::tan(k * r);
    const float e = std::sqrt(u * u + v * v + z * z);
    const float ze = z / e;
    const float ue = u / e;
    const float ve = v / e;
    const float h = std::sqrt(ze * ze + ue * ue);
    // acos(ze / h) and acos(h), written with atan2 so that single precision keeps the angles
    // near 0 accurate.
    a = (u < 0 ? -1.0f : 1.0f) * std::atan2(std::fabs(ue), ze);
    // b has the opposite sign of v, so rewritePoints moves a point from below the centre to above
    // it.
    b = -(v < 0 ? -1.0f : 1.0f) * std::atan2(std::fabs(ve), h);
}

void fisheyeMatchesToAngles(ZMatrix& firstPoints, ZMatrix& secondPoints,
                            const CameraPictureRecord& first, const CameraPictureRecord& second,
                            float angle)
{
    const float s = std::sin(angle);
    const float c = std::cos(angle);
    const int count = secondPoints.cols;
    rewritePoints(firstPoints, count, first, s, c);
    rewritePoints(secondPoints, count, second, s, c);
}

// Each picture is compared with the first member of the groups so far, whose index is positive.
// Numbers start at 1 so that the sign can carry the orientation: at equal non-zero focal lengths a
// 4000 x 3000 frame gets 1 and a later 3000 x 4000 frame -1. Null pointers and other lens models
// are skipped.
void assignCameraIndices(const std::vector<CameraPictureRecord*>& pictures)
{
    std::vector<std::vector<CameraPictureRecord*>> groups;
    for (CameraPictureRecord* p : pictures) {
        if (!p || p->lensModel() != 1)
            continue;
        bool placed = false;
        for (size_t k = 0; k < groups.size() && !placed; ++k) {
            const CameraPictureRecord* q = groups[k].front();
            const int number = static_cast<int>(k) + 1;
            // Testing the equal frame first keeps square frames at a positive index. Pictures with
            // focal length 0 can join here by size, but not as turned frames.
            if (p->focal35mm() == q->focal35mm() && p->height() == q->height()
                && p->width() == q->width()) {
                groups[k].push_back(p);
                p->setCameraIndex(number);
                placed = true;
            } else if (p->focal35mm() == q->focal35mm() && p->height() == q->width()
                       && p->width() == q->height() && p->focal35mm() != 0) {
                groups[k].push_back(p);
                p->setCameraIndex(-number);
                placed = true;
            }
        }
        if (!placed) {
            groups.push_back({p});
            p->setCameraIndex(static_cast<int>(groups.size()));
        }
    }

    for (const auto& group : groups) {
        const int n = static_cast<int>(group.size());
        int undetected = 0;
        for (const CameraPictureRecord* p : group)
            if (p->fisheyeCircleConfidence() < 0.200001)
                ++undetected;

        double radius, offset0, offset1, confidence;
        // Only a strict majority of undetected circles replaces the measurements by the half
        // diagonal, 2500 for 4000 x 3000; with 2 of 4 undetected the average is still taken.
        if (2 * undetected > n) {
            const double w = group.front()->width();
            const double h = group.front()->height();
            radius = std::sqrt(w * w + h * h) / 2;
            offset0 = 0;
            offset1 = 0;
            confidence = 0.2;
        } else {
            std::vector<Contribution> items;
            items.reserve(group.size());
            for (int i = 0; i < n; ++i) {
                const CameraPictureRecord* p = group[i];
                // Offsets of turned frames are swapped into the axes of the group's first picture,
                // and swapped back when the result is stored.
                const bool turned = p->cameraIndex() < 0;
                items.push_back({1.0 - p->fisheyeCircleConfidence(), p->fisheyeCircleConfidence(),
                                 p->fisheyeRadius(),
                                 turned ? p->fisheyeCoffY() : p->fisheyeCoffX(),
                                 turned ? p->fisheyeCoffX() : p->fisheyeCoffY(), i});
            }
            // Highest confidence first; among equal ones the later picture first.
            std::sort(items.begin(), items.end(), [](const Contribution& a, const Contribution& b) {
                if (a.key != b.key)
                    return a.key < b.key;
                return a.order > b.order;
            });
            // The reference passes its own test below, and its confidence is at least 0.200001 in
            // this branch, so neither weights nor accepted is 0 in the divisions.
            const Contribution reference = items.front();
            double weights = 0, sumRadius = 0, sum0 = 0, sum1 = 0;
            int accepted = 0;
            for (const Contribution& item : items) {
                const double d0 = item.offset0 - reference.offset0;
                const double d1 = item.offset1 - reference.offset1;
                // Members must agree with the reference in confidence, radius and centre. With
                // equal offsets and confidences 0.9, 0.85 and 0.88 for radii 1500, 1506 and 1520,
                // the third is left out; the radius becomes about 1502.9 and the confidence 0.875.
                if (item.key < reference.key + 0.1
                    && std::fabs(item.radius - reference.radius) < 10
                    && d0 * d0 + d1 * d1 < 100) {
                    const double w = item.confidence;
                    weights += w;
                    sumRadius += w * item.radius;
                    sum0 += w * item.offset0;
                    sum1 += w * item.offset1;
                    ++accepted;
                }
            }
            radius = sumRadius / weights;
            offset0 = sum0 / weights;
            offset1 = sum1 / weights;
            confidence = weights / accepted;
        }

        for (CameraPictureRecord* p : group) {
            // A circle of confidence 1.0 may count in the average but keeps its own values; the
            // other members are overwritten, outliers included.
            if (p->fisheyeCircleConfidence() == 1.0)
                continue;
            const bool turned = p->cameraIndex() < 0;
            p->setFisheyeRadius(radius);
            p->setFisheyeCoffX(turned ? offset1 : offset0);
            p->setFisheyeCoffY(turned ? offset0 : offset1);
            p->setFisheyeCircleConfidence(confidence);
        }
    }
}
