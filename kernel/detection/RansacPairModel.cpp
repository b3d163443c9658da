#include "detection/RansacPairModel.h"

#include "camera/Camera.h"
#include "document/PanoLink.h"

std::vector<int> ransacPairModel(ZMessageConnector*, int model, const std::vector<int>& indices, int,
                                 const PanoLink& link, double threshold, int, ZMatrix&, int, int,
                                 const ImageDef*, const ImageDef*, bool, const Camera* camera0,
                                 const Camera* camera1)
{
    if (!camera0 || !camera1 || model == 2)
        return indices;
    const double t2 = threshold * threshold;
    std::vector<int> kept;
    kept.reserve(indices.size());
    const int n = link.pointCount();
    for (int k : indices) {
        if (k < 0 || k >= n)
            continue;
        const double e = camera0->controlPointError(*camera1, false, link.points1.at(1, k), link.points1.at(0, k),
                                                    link.points2.at(1, k), link.points2.at(0, k), threshold);
        if (t2 >= e)
            kept.push_back(k);
    }
    return kept;
}
