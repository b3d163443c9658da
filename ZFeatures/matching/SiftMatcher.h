#pragma once
// The tree-search matcher: a binary tree over the descriptors, split on the byte of greatest
// variance at its mean, queried best-bin-first with at most 100 distance computations. Results
// go to out[0..n-1] and the query's matchDistances in ascending distance (n = lastMatchCount).
// Queries of different thread slots may run at once on one tree.

#include "matching/ZFeatureMatcher.h"

#include <atomic>
#include <cstdint>
#include <vector>

class SiftMatcher : public ZFeatureMatcher
{
public:
    ~SiftMatcher() override = 0;
};

inline SiftMatcher::~SiftMatcher() = default;

struct SiftTreeNode
{
    bool isLeaf;
    FeaturePoint* record;
    SiftTreeNode* parent;
    int32_t splitDimension;
    int32_t threshold;
    SiftTreeNode* left;
    SiftTreeNode* right;
};

struct SiftBinEntry
{
    SiftTreeNode* node;
    int32_t binDistance;
};

class ZSiftMatcher_Impl : public SiftMatcher
{
public:
    static constexpr int heapCapacity = 512;
    static constexpr int maxChecks = 100;
    static constexpr int rememberChecks = 50;
    static constexpr int freeChecks = 25;

    ZSiftMatcher_Impl(int descriptorLength, float distanceScale);
    ~ZSiftMatcher_Impl() override;

    void build(FeaturePoint* first) override;
    void match(FeaturePoint** out, int k, FeaturePoint* query, int slot) override;
    void matchList(void* ignored, int k, FeaturePoint* first, int slot) override;
    void setThreadCount(int n) override;
    int lastMatchCount(int slot) override;

    // The slot's heap: insertion (a full heap overwrites one of its last 256 entries) and
    // removal of the smallest entry.
    void heapInsert(int slot, SiftTreeNode* node, int32_t binDistance);
    SiftBinEntry heapRemoveTop(int slot);

    uint32_t descriptorLength;
    float distanceScale;
    float distanceFactor = 0.0f;
    SiftTreeNode* root = nullptr;
    int threadCount = 0;
    std::vector<std::vector<SiftBinEntry>> heaps;  // 513 entries each, 1-based
    std::vector<int32_t> heapSizes;
    std::vector<int32_t> checkCounts;
    std::vector<int32_t> matchCounts;
    // Which of the last entries a full heap overwrites next; restarts with every query, so a
    // query's result depends neither on the queries before it nor on its slot.
    std::vector<uint32_t> replaceCounters;

private:
    SiftTreeNode* newNode(SiftTreeNode* parent);
    void descend(int slot, SiftTreeNode* node, int32_t bin, FeaturePoint** out, int k, const FeaturePoint* query);
    void evaluate(int slot, FeaturePoint* candidate, FeaturePoint** out, int k, const FeaturePoint* query);

    std::vector<float> means;
    std::vector<float> variances;
};

// A new tree-search matcher over descriptors of descriptorLength bytes.
QSharedPointer<ZFeatureMatcher> createSiftMatcher(int descriptorLength, float distanceScale);
