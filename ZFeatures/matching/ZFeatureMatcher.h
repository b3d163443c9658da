#pragma once
// The descriptor matcher interface: up to k nearest neighbours by descriptor distance (squared
// Euclidean distance of the byte descriptors over s x s) among the records handed to build,
// never from the query's own image. Results go into the query records. Every matcher owns a
// pool manager of 36 pools: pool 3 is the matcher's own, the others are lent to callers.

#include "FeaturePoint.h"
#include "PoolMemoryManager.h"

#include <QSharedPointer>

class ZFeatureMatcher
{
public:
    static constexpr int matcherPool = 3;

    ZFeatureMatcher() : memory(QSharedPointer<PoolMemoryManager>::create(36u)) {}
    virtual ~ZFeatureMatcher() = 0;
    ZFeatureMatcher(const ZFeatureMatcher&) = delete;
    ZFeatureMatcher& operator=(const ZFeatureMatcher&) = delete;

    // Replaces what was built before by a search structure over every record of the list.
    virtual void build(FeaturePoint* first) = 0;
    // Up to k neighbours of one query (where they go depends on the matcher).
    virtual void match(FeaturePoint** out, int k, FeaturePoint* query, int slot) = 0;
    // The same for every query of the list, in list order; the first argument is not read.
    virtual void matchList(void* ignored, int k, FeaturePoint* first, int slot) = 0;
    virtual void setThreadCount(int n) = 0;
    virtual int lastMatchCount(int slot) = 0;

    // A new handle that keeps the pool manager alive beyond the matcher.
    QSharedPointer<PoolMemoryManager> poolMemoryManager() const { return memory; }

    QSharedPointer<PoolMemoryManager> memory;
};

inline ZFeatureMatcher::~ZFeatureMatcher() = default;
