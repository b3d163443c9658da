#pragma once
// The Harris detector: keypoints of the scale-space pyramid by the per-pixel Harris measure
// (measure 0 with k = harrisK, no window), kept at their integer positions with the base scale.
// Records carry a position and a scale only: orientation 0, no descriptor, response 0.

#include "detectors/ScaleSpace.h"
#include "detectors/ZFeatureDetector.h"

class Harris : public ZFeatureDetector
{
public:
    ~Harris() override = 0;
};

inline Harris::~Harris() = default;

class HarrisImpl : public Harris, public ScaleSpace
{
public:
    explicit HarrisImpl(float k);
    ~HarrisImpl() override;

    FeaturePoint* detect(const ZImage& picture, int maxKeypoints = -1) override;
    FeaturePoint* detect(PyramidImage& image, int maxKeypoints = -1) override;
    int descriptorSize() override { return 0; }
    int descriptorKind() override { return 2; }
    virtual FeaturePoint* detectInPyramid(PyramidImage& image, int level0);

    // The record of one kept candidate, prepended to head.
    FeaturePoint* buildKeypoint(const Candidate& candidate, FeaturePoint* head);

    float harrisK;
};
