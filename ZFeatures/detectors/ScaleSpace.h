#pragma once
// The scale-space routines both detectors share: a pyramid whose levels shrink by 2/3, a
// cornerness picture and gradient pictures per level, a search for cornerness extrema over three
// neighbouring levels, an edge test and an optional quadratic refinement of position and scale.
// Each detector owns its own instance with its own parameter values (those below are the GLOH
// detector's); what becomes of a localised candidate is the detector's business.
//
// Every pyramid picture comes from pool 1 of the detector's manager (released by the detect
// operations after each detection); the refinement matrix and the column scratch of the
// smoothing come from pool 0 and are kept.

#include "PoolMemoryManager.h"
#include "detectors/PyramidImage.h"

#include <QSharedPointer>

#include <functional>
#include <vector>

struct FeaturePoint;

class ScaleSpace
{
public:
    static constexpr int maxLevels = 20;
    static constexpr int scratchPool = 0;
    static constexpr int pyramidPool = 1;
    static constexpr int recordPool = 4;

    // A localised keypoint of level `level`: level position (row, col), scale s within the
    // level, response, the level factor (one level pixel is `factor` pixels of the detected
    // picture) and the level's gradient pictures (null when they are not computed).
    struct Candidate
    {
        int level;
        float row;
        float col;
        float s;
        float response;
        double factor;
        const PyramidImage* magnitude;
        const PyramidImage* direction;
    };
    using Builder = std::function<FeaturePoint*(const Candidate&, FeaturePoint* head)>;

    ScaleSpace();
    virtual ~ScaleSpace();
    ScaleSpace(const ScaleSpace&) = delete;
    ScaleSpace& operator=(const ScaleSpace&) = delete;

    // Arc tangent from the table, in (-pi, pi].
    float fastAtan2(float y, float x) const;

    // Picture operations; results from pool 1 (std::bad_alloc when the pool gives nothing).
    PyramidImage* newPicture(int rows, int cols);
    PyramidImage* copyPicture(const PyramidImage& source);
    PyramidImage* doubled(const PyramidImage& source);
    void smooth9(PyramidImage& image);
    void smooth7(PyramidImage& image);
    PyramidImage* reduced(const PyramidImage& source);
    // Measure 1: positive part of the Hessian determinant; measure 0: the gradient form with k.
    // The outermost rows and columns are not written.
    PyramidImage* cornerness(const PyramidImage& source, int measure, float k);
    // Magnitude and direction at odd rows and odd columns only.
    void gradients(const PyramidImage& smoothed, PyramidImage*& magnitude, PyramidImage*& direction);

    // Builds the pyramid of image, searches it and hands each localised candidate to build,
    // whose returned head becomes the current one; returns the last head (null when none).
    FeaturePoint* runPyramid(const PyramidImage& image, int startLevel, int measure, float k,
                             bool withGradients, const Builder& build);

    // Searches level `level` (cornerness cl, with the levels below and above) in row-major
    // order; every localised candidate goes to build with the current head.
    FeaturePoint* searchLevel(const PyramidImage& below, const PyramidImage& cl, const PyramidImage& above,
                              double factor, int level, const PyramidImage* magnitude,
                              const PyramidImage* direction, const Builder& build, FeaturePoint* head = nullptr);

    // Solves H o = -g by elimination with partial pivoting in refineMatrix; false when the
    // result is not finite.
    bool solveRefinement(const float h[3][3], const float g[3], float o[3]);

    QSharedPointer<PoolMemoryManager> memory;
    int startLevel = 2;
    double responseThreshold = 0.02;
    double edgeThreshold = 0.0005;
    int border = 12;
    int skipRefinement = 0;
    float expTable[1000];
    float atanTable[101];
    float** refineMatrix = nullptr;
    float** columnScratch = nullptr;
    int columnCapacity = 0;

private:
    void smooth(PyramidImage& image, const float* weights, int taps);
    std::vector<float> rowBuffer;
};

// Releases pool 1 of a manager when it goes out of scope (also when a detection throws).
class PyramidPoolGuard
{
public:
    explicit PyramidPoolGuard(PoolMemoryManager& m) : manager(m) {}
    ~PyramidPoolGuard() { manager.FreePool(ScaleSpace::pyramidPool); }
    PyramidPoolGuard(const PyramidPoolGuard&) = delete;
    PyramidPoolGuard& operator=(const PyramidPoolGuard&) = delete;

private:
    PoolMemoryManager& manager;
};
