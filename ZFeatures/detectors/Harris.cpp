/*
 * Produces bare keypoint records at whole-sample positions of the pyramid levels. detect opens the
 * memory guard and passes a grey picture to the inherited pyramid run, which calls buildKeypoint
 * for each sample that passes its tests. The records come from recordPool and form a list with the
 * latest find first.
 */
#include "detectors/Harris.h"

#include "FeaturePoint.h"
#include "ZImage.h"

#include <new>

HarrisImpl::HarrisImpl(float k) : harrisK(k)
{
    name = QStringLiteral("Harris");
    memory = QSharedPointer<PoolMemoryManager>::create(36u);
    startLevel = 2;
    responseThreshold = 0.02;
    edgeThreshold = 0.0005;
    border = 12;
    skipRefinement = 1;
}

HarrisImpl::~HarrisImpl() = default;

FeaturePoint* HarrisImpl::detect(const ZImage& picture, int)
{
    PyramidPoolGuard guard(*memory);
    if (picture.isEmpty()) {
        PyramidImage none;
        picture.toGrey(none);  // reports the missing bitmap
        return nullptr;
    }
    PyramidImage* image = newPicture(picture.height(), picture.width());
    picture.toGrey(*image);
    return detectInPyramid(*image, startLevel);
}

FeaturePoint* HarrisImpl::detect(PyramidImage& image, int)
{
    PyramidPoolGuard guard(*memory);
    return detectInPyramid(image, startLevel);
}

FeaturePoint* HarrisImpl::detectInPyramid(PyramidImage& image, int level0)
{
    // Set again on each run, so a changed member cannot switch refinement on.
    skipRefinement = 1;
    // No gradient pictures are made, so magnitude and direction of the candidates are null;
    // buildKeypoint does not read them.
    return runPyramid(image, level0, 0, harrisK, false,
                      [this](const Candidate& c, FeaturePoint* head) { return buildKeypoint(c, head); });
}

FeaturePoint* HarrisImpl::buildKeypoint(const Candidate& c, FeaturePoint* head)
{
    auto* record = static_cast<FeaturePoint*>(memory->MallocPool(int64_t(sizeof(FeaturePoint)), recordPool));
    if (!record)
        throw std::bad_alloc();
    // Scales sample centres: row 30 at factor 2.25 gives 30.5 x 2.25 - 0.5 = 68.125.
    record->y = (double(c.row) + 0.5) * c.factor - 0.5;
    record->x = (double(c.col) + 0.5) * c.factor - 0.5;
    record->scale = double(float(c.factor * double(c.s)));
    record->orientation = 0.0;
    record->descriptor = nullptr;
    record->descriptorSize = 0;
    record->response = 0.0;
    record->next = head;
    record->treeNext = nullptr;
    record->matchDistances = nullptr;
    record->matchRatios = nullptr;
    record->imageIndex = 0;
    record->matches = nullptr;
    record->matchCount = 0;
    return record;
}
