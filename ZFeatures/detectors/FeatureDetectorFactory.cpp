/*
 * Makes detectors from a type code, reading the global defaults anew at each call, so a changed
 * default affects only detectors made later.
 */
#include "detectors/FeatureDetectorFactory.h"

#include "detectors/DetectorDefaults.h"
#include "detectors/Gloh.h"
#include "detectors/Harris.h"

QSharedPointer<ZFeatureDetector> createFeatureDetector(int type)
{
    if (type == -1)
        type = defaultDetectorType;
    if (type == 2) {
        auto* detector = new HarrisImpl(defaultHarrisParameter);
        detector->startLevel = 2;
        return QSharedPointer<ZFeatureDetector>(detector);
    }
    if (type == 1) {
        auto* detector = new gloh::Gloh(defaultGlohDimension);
        detector->startLevel = defaultGlohStartLevel;
        return QSharedPointer<ZFeatureDetector>(detector);
    }
    return QSharedPointer<ZFeatureDetector>();
}

int defaultDescriptorSize()
{
    // Builds a whole detector just to ask it, so a GLOH reduction that failed to load counts as
    // 144.
    const QSharedPointer<ZFeatureDetector> detector = createFeatureDetector(-1);
    return detector ? detector->descriptorSize() : 0;
}
