// The optimiser object: options, working state and its exchange with the panorama.

#include "optimiser/OptimizePanorama.h"

#include "document/PanoDef.h"

#include <algorithm>

OptimizePanorama::OptimizePanorama(PanoDef* pano) : QObject(nullptr), panoDef(pano), runAndValidate(&OptimizePanorama::runAndValidateDefault)
{
    options.Reset();
    runOptions.Reset();
}

OptimizePanorama::~OptimizePanorama() = default;

void OptimizePanorama::setOptions(const OptimOptions& newOptions)
{
    // The lock covers only the replacement of options; runOptions keeps its values here.
    std::lock_guard<std::mutex> lock(optionsMutex);
    options = newOptions;
}

int OptimizePanorama::memoryUsage() const
{
    const qint32 ids = qint32(optimisedIds.size());
    const qint32 cams = qint32(cameras.size()) + qint32(savedCameras.size());
    // An estimate in bytes: a fixed 32, 4 per picture id and one footprint per working or saved
    // camera. Link tables are not counted.
    return qint32(32 + 4 * ids + Camera::memoryFootprint() * cams);
}

void OptimizePanorama::loadPanoramaState()
{
    if (!panoDef)
        return;
    PanoDef& pano = *panoDef;
    const int n = pano.pictures.size();
    // Skips the assignment when both vectors already share the same data.
    if (!cameras.isSharedWith(pano.cameras))
        cameras = pano.cameras;

    const std::shared_ptr<const InitialMatchTable> source = pano.initialMatches;
    if (source) {
        // A table of the panorama's picture count, whatever size the stored one has.
        initialMatches = std::make_unique<InitialMatchTable>(n, QVector<PanoLink>(n));
    } else {
        initialMatches.reset();
    }

    // Visits ordered pairs, so (i, j) and (j, i) are read separately. Loading only adds entries,
    // and relies on the clearing at the end of storePanoramaState() to start from empty tables.
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const int count = pano.linkPointCounts.valueCopy(i, j);
            if (count != 0) {
                linkPointCounts.insert(i, j, count);
                links.insert(i, j, pano.links.valueCopy(i, j));
            }
            // The stored table may be smaller than n or have short rows; cells it lacks keep a
            // default PanoLink.
            if (source && i < source->size() && j < source->at(i).size())
                (*initialMatches)[i][j] = source->at(i).at(j);
        }
    }
}

void OptimizePanorama::storePanoramaState()
{
    if (!panoDef)
        return;
    PanoDef& pano = *panoDef;
    const int n = pano.pictures.size();
    pano.cameras = cameras;
    // Emptied first, so that a pair whose working count is now zero does not survive in the
    // panorama.
    pano.linkPointCounts.clear();
    pano.links.clear();
    pano.initialMatches.reset();

    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const int count = linkPointCounts.valueCopy(i, j);
            if (count == 0)
                continue;
            pano.linkPointCounts.insert(i, j, count);
            pano.links.insert(i, j, links.valueCopy(i, j));
        }
    }
    if (initialMatches) {
        // Filled completely before the panorama gets it, because the panorama's pointer is to a
        // const table.
        auto table = std::make_shared<InitialMatchTable>(n, QVector<PanoLink>(n));
        for (int i = 0; i < n && i < initialMatches->size(); ++i)
            for (int j = 0; j < n && j < initialMatches->at(i).size(); ++j)
                (*table)[i][j] = initialMatches->at(i).at(j);
        pano.initialMatches = std::move(table);
    }

    linkPointCounts.clear();
    links.clear();
    initialMatches.reset();
}

void OptimizePanorama::StepProgress(int i, int n)
{
    if (i == 0) {
        m_progressCounter = 0;
        return;
    }
    // A single step would divide by zero below.
    if (n <= 1 || m_progressCounter > 99)
        return;
    // Rounds to the nearest percent. With n = 4, steps 1, 2 and 3 give 33, 67 and 100, so 33, 34
    // and 33 signals are emitted.
    int target = int(100.0f * float(i) / float(n - 1) + 0.5f);
    target = std::min(target, 100);
    while (m_progressCounter < target) {
        ++m_progressCounter;
        emit ProgressStep();
    }
}
