#pragma once
// The FLANN matcher: the byte descriptors as a FLANN matrix, indexed by a forest of 4 randomised
// k-d trees with the squared Euclidean distance (matching/KdForest.h: FLANN's algorithm with a
// generator of its own, seeded alike at every build, where FLANN's library seeds its trees from
// std::random_device and so matches differently in every run), one k-nearest-neighbour search
// of 32 checks per query list. A query handled in thread slot t with k neighbours gets
// positions k t .. k t + k - 1 of its matches and matchDistances (null where a neighbour was
// rejected) and matchCount = the non-null ones. Without copying, the records' descriptors are
// used in place and must lie back to back in list order.

#include "matching/KdForest.h"
#include "matching/ZFeatureMatcher.h"

#include <flann/flann.hpp>

#include <memory>
#include <vector>

class FlannMatcherL2 : public ZFeatureMatcher
{
public:
    ~FlannMatcherL2() override = 0;
};

inline FlannMatcherL2::~FlannMatcherL2() = default;

class ZFlannMatcherL2_Impl : public FlannMatcherL2
{
public:
    using Index = KdForest;
    static constexpr int kTrees = 4;
    static constexpr int kChecks = 32;

    ZFlannMatcherL2_Impl(int descriptorLength, int copyDescriptors, float distanceScale);
    ~ZFlannMatcherL2_Impl() override;

    void build(FeaturePoint* first) override;
    void match(FeaturePoint** out, int k, FeaturePoint* query, int slot) override;
    void matchList(void* ignored, int k, FeaturePoint* first, int slot) override;
    void setThreadCount(int n) override { searchCores = n; }
    int lastMatchCount(int) override { return lastCount; }

    int descriptorLength;
    int copyDescriptors;
    int searchCores = 1;
    int lastCount = 0;
    int scaleInteger;
    QSharedPointer<Index> index;
    flann::Matrix<unsigned char> dataset;
    std::vector<FeaturePoint*> datasetRecords;
    flann::Matrix<unsigned char> queries;
    std::vector<FeaturePoint*> queryRecords;

    // The descriptors copied by the last build (copying only).
    std::shared_ptr<unsigned char> datasetBlock;

private:
    // The matrix of a record list (copied into block when copying).
    flann::Matrix<unsigned char> toMatrix(FeaturePoint* first, std::vector<FeaturePoint*>& records,
                                          std::shared_ptr<unsigned char>& block);
};

// A new FLANN matcher; copyDescriptors 0 uses the records' descriptors in place.
QSharedPointer<ZFeatureMatcher> createFlannMatcherL2(int descriptorLength, int copyDescriptors, float distanceScale);
