// The controller's full automatic re-stitch, for the video side's synchronous use.

#include "editing/Pano.h"

#include "document/PanoDef.h"

#include <QMutexLocker>

// Calling run() directly finishes each stage in this thread before the next one is set up.
void Pano::StitchAs()
{
    std::vector<int> all;
    QList<LinkAB> pairs;
    {
        QMutexLocker lock(&document->mutex);
        const int n = document->pictures.size();
        for (int i = 0; i < n; ++i) {
            all.push_back(i);
            // With j below i each pair comes once: three pictures give (1,0), (2,0), (2,1).
            for (int j = 0; j < i; ++j)
                pairs.append(LinkAB{i, j});
        }
    }
    LinkRemoveLinks(pairs);
    CtrlPointLocalGeometryAnalysis(all, {});
    run();
    CtrlPointOptimize();
    run();
    PanoramaFitOn();
    run();
}
