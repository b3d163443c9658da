// Optimisation group numbers of the cameras: the largest in use, their compaction and the
// pictures' ranks inside their groups.

#include "document/PanoDef.h"

#include <QHash>

#include <algorithm>

int PanoDef::LargestOptimizationGroup() const
{
    int g = 0;
    for (const Camera& camera : cameras)
        g = std::max(g, camera.optimizationGroup);
    return g;
}

void PanoDef::MinimizeNumberOfOptimizationGroups()
{
    const int n = cameras.size();
    if (n == 0)
        return;
    // Numbers below 0 are not groups: they join group 0, or the count below would never
    // reach every picture.
    for (Camera& camera : cameras)
        camera.optimizationGroup = std::max(0, camera.optimizationGroup);
    int counted = 0;
    int f = 0;
    while (counted < n) {
        int count = 0;
        for (const Camera& camera : cameras)
            if (camera.optimizationGroup == f)
                ++count;
        counted += count;
        if (count == 0) {
            for (Camera& camera : cameras)
                if (camera.optimizationGroup >= f)
                    --camera.optimizationGroup;
        } else {
            ++f;
        }
    }
}

void PanoDef::UpdateRankInOptimizationGroup()
{
    QHash<int, int> counts;
    for (Camera& camera : cameras) {
        auto it = counts.find(camera.optimizationGroup);
        if (it == counts.end())
            it = counts.insert(camera.optimizationGroup, 0);
        else
            ++it.value();
        camera.secondaryGroup = it.value();
    }
}
