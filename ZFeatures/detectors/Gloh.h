#pragma once
// The GLOH keypoint detector and descriptor: keypoints of the scale-space pyramid (cornerness
// measure 1, refined), one record per dominant orientation, each described by a 144-value
// gradient location-orientation histogram on a log-polar grid, normalised and clipped,
// optionally reduced to 32, 64, 72 or 128 values by a principal-component projection (the
// ":/ZFeatures/GLOH_PCA_144to<d>.xml" resources), normalised again and quantised to bytes.

#include "detectors/ScaleSpace.h"
#include "detectors/ZFeatureDetector.h"

#include <Eigen/Core>

#include <QDomElement>

#include <vector>

class GLOH : public ZFeatureDetector
{
};

namespace gloh {

class Gloh : public GLOH, public ScaleSpace
{
public:
    static constexpr int rawSize = 144;

    // dimension 32, 64, 72 or 128 selects the reduction; anything else gives 144 values, as
    // does a reduction resource that cannot be loaded.
    explicit Gloh(int dimension);
    ~Gloh() override;

    FeaturePoint* detect(const ZImage& picture, int maxKeypoints = -1) override;
    FeaturePoint* detect(PyramidImage& image, int maxKeypoints = -1) override;
    int descriptorSize() override { return descriptorDimension; }
    int descriptorKind() override { return 2; }
    virtual FeaturePoint* detectInPyramid(PyramidImage& image, int level0);

    // The reduction: loadPca reads the resource of descriptorSize values; useReduction reads the
    // named file and falls back to 144 values when it cannot (0 = loaded, 1 = not loaded).
    int loadPca();
    int useReduction(const QString& name);
    int readPcaXml(const QString& name);
    static int readMatrixElement(const QDomElement& element, Eigen::MatrixXf& matrix);
    void projectPca(float* out) const;

    // Byte values of one unit-length output value: unreduced and reduced descriptors.
    static uint8_t quantiseRaw(float value, double scale = 512.0);
    static uint8_t quantiseReduced(float value, double scale = 512.0);

    // Builds the records of one localised candidate (one per orientation peak) on head.
    FeaturePoint* buildKeypoints(const Candidate& candidate, FeaturePoint* head);
    // The descriptor bytes of a keypoint of a level with orientation theta0.
    void describe(const PyramidImage& magnitude, const PyramidImage& direction, float row, float col,
                  float s, double theta0, uint8_t* out);

    double orientationSigmaFactor = 2.0;
    double orientationPeakRatio = 0.8;
    double descriptorSigmaFactor = 0.8;
    double quantisationScale = 512;
    double clipThreshold = 0.2;
    int descriptorDimension = rawSize;
    float rawDescriptor[rawSize];
    Eigen::MatrixXf pcaMean;
    Eigen::MatrixXf pcaEigenVectors;
    Eigen::MatrixXf pcaEigenValues;

    // Training hook of the reduction tool: when set, every normalised and clipped 144-value
    // histogram is appended here before its reduction.
    std::vector<float>* histogramLog = nullptr;
};

} // namespace gloh
