#pragma once
// The interface of every keypoint detector. Results are lists of FeaturePoint records linked
// through next, the last point found first; records stay valid until the detector is destroyed.
// A detector is not re-entrant: each thread that detects uses its own.

#include "FeaturePoint.h"
#include "detectors/PyramidImage.h"

#include <QString>

class ZImage;

class ZFeatureDetector
{
public:
    ZFeatureDetector() = default;
    virtual ~ZFeatureDetector() = 0;
    ZFeatureDetector(const ZFeatureDetector&) = delete;
    ZFeatureDetector& operator=(const ZFeatureDetector&) = delete;

    // The picture converted to grey (ZImage::toGrey); throws what the conversion throws.
    // maxKeypoints is accepted for the callers' sake and not used.
    virtual FeaturePoint* detect(const ZImage& picture, int maxKeypoints = -1) = 0;
    // The caller's grey picture, read only.
    virtual FeaturePoint* detect(PyramidImage& image, int maxKeypoints = -1) = 0;
    virtual int descriptorSize() = 0;
    virtual int descriptorKind() = 0;
    virtual void setOption(int value) { option = value; }

    int option = 0;
    QString name = QStringLiteral("FEATURE_NAME_NOT_DEFINED");
};

inline ZFeatureDetector::~ZFeatureDetector() = default;
