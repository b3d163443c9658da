/*
 * Extends a picture set along links and builds or merges the point links of picture pairs. Links
 * and counts sit in two tables keyed by an ordered pair, and appendPairLink updates both orders in
 * both tables so that a lookup from either side agrees. syntheticPairLink touches neither table
 * and hands back a new link.
 */
#include "document/LinkedPictures.h"

#include "camera/Camera.h"

#include <algorithm>
#include <array>

std::vector<bool> addLinkedPictures(const std::vector<bool>& in, const SpinLockedHash<int>& counts, int pictureCount)
{
    std::vector<bool> out = in;
    if (out.size() < size_t(std::max(pictureCount, 0)))
        out.resize(size_t(pictureCount), false);
    // Membership is tested on in while marks go to out, so a picture added here does not spread
    // further: with links 0-1 and 1-2, starting from 0 gives 0 and 1.
    for (int j = 0; j < int(in.size()) && j < pictureCount; ++j) {
        if (!in[size_t(j)])
            continue;
        for (int k = 0; k < pictureCount; ++k) {
            if (counts.valueCopy(j, k) != 0 || counts.valueCopy(k, j) != 0)
                out[size_t(k)] = true;
        }
    }
    return out;
}

int appendPairLink(SpinLockedHash<PanoLink>& links, SpinLockedHash<int>& counts, int i, int j, const PanoLink& found)
{
    PanoLink forward = links.valueCopy(i, j);
    forward.append(found, false);
    const int n = forward.pointCount();
    links.insert(i, j, forward);
    PanoLink backward = links.valueCopy(j, i);
    backward.append(found, true);
    links.insert(j, i, backward);
    if (n > 0) {
        counts.insert(i, j, n);
        counts.insert(j, i, n);
    } else {
        counts.remove(i, j);
        counts.remove(j, i);
    }
    return n;
}

PanoLink syntheticPairLink(const Camera& from, const Camera& to, const float (&points)[4][2])
{
    std::vector<std::array<double, 4>> kept;
    for (const auto& point : points) {
        double lon, lat, u, v;
        from.imageToSphere(point[0], point[1], lon, lat);
        to.sphereToImage(lon, lat, u, v, true);
        if (u == kCameraInvisible || v == kCameraInvisible)
            continue;
        kept.push_back({double(point[0]), double(point[1]), u, v});
    }
    PanoLink record(int(kept.size()));
    for (size_t k = 0; k < kept.size(); ++k) {
        // In both point matrices row 1 holds x and row 0 holds y.
        record.points1.at(1, int(k)) = kept[k][0];
        record.points1.at(0, int(k)) = kept[k][1];
        record.points2.at(1, int(k)) = kept[k][2];
        record.points2.at(0, int(k)) = kept[k][3];
    }
    record.initialNbPoints = int(kept.size());
    record.rms = 0.0;
    record.modified = true;
    record.provisional = false;
    return record;
}
