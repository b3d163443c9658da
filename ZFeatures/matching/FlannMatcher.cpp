/*
 * Matches byte descriptors against an indexed record list and writes the k nearest records into
 * each query. build flattens the linked list into a matrix and a record vector in the same order,
 * so that a row number from the index leads back to its record. matchList flattens the queries
 * likewise, searches them in one batch and rejects neighbours from the query's own image; match
 * runs it on a list of one. Until build has run, matching only empties the slot.
 */
#include "matching/FlannMatcher.h"

#include <cstring>
#include <new>

ZFlannMatcherL2_Impl::ZFlannMatcherL2_Impl(int length, int copy, float scale)
    : descriptorLength(length), copyDescriptors(copy), scaleInteger(int(scale))
{
    setThreadCount(1);
}

ZFlannMatcherL2_Impl::~ZFlannMatcherL2_Impl()
{
    index.reset();
}

// first must not be null, which both callers check, since the in-place branch reads its
// descriptor. When copying, block owns the bytes and must live as long as the returned matrix,
// which only points to them.
flann::Matrix<unsigned char> ZFlannMatcherL2_Impl::toMatrix(FeaturePoint* first, std::vector<FeaturePoint*>& records,
                                                            std::shared_ptr<unsigned char>& block)
{
    records.clear();
    for (FeaturePoint* p = first; p; p = p->next)
        records.push_back(p);
    const std::size_t n = records.size();
    const std::size_t length = std::size_t(descriptorLength);
    unsigned char* data = nullptr;
    if (copyDescriptors) {
        block.reset(new unsigned char[n * length], std::default_delete<unsigned char[]>());
        for (std::size_t r = 0; r < n; ++r)
            std::memcpy(block.get() + r * length, records[r]->descriptor, length);
        data = block.get();
    } else {
        data = first->descriptor;
    }
    return flann::Matrix<unsigned char>(data, n, length, length);
}

void ZFlannMatcherL2_Impl::build(FeaturePoint* first)
{
    if (!first || descriptorLength <= 0) {
        // Nothing to index: FLANN is not asked to build over an empty dataset.
        index.reset();
        dataset = flann::Matrix<unsigned char>();
        datasetRecords.clear();
        datasetBlock.reset();
        return;
    }
    // Everything new is made in locals first, so an allocation that throws leaves the earlier
    // index, records and block in place together.
    std::shared_ptr<unsigned char> block;
    std::vector<FeaturePoint*> records;
    const flann::Matrix<unsigned char> matrix = toMatrix(first, records, block);
    auto built = QSharedPointer<Index>::create(kTrees);
    built->build(matrix.ptr(), matrix.rows, matrix.cols, matrix.stride);
    index = built;
    dataset = matrix;
    datasetRecords.swap(records);
    datasetBlock = std::move(block);  // the previous copy goes once the new index is in place
}

void ZFlannMatcherL2_Impl::matchList(void*, int k, FeaturePoint* first, int slot)
{
    if (!first || k < 1 || slot < 0)
        return;
    const std::size_t base = std::size_t(k) * std::size_t(slot);
    if (!index) {
        // Nothing built: every position of the slot is empty.
        for (FeaturePoint* q = first; q; q = q->next) {
            for (int j = 0; j < k; ++j)
                q->matches[base + std::size_t(j)] = nullptr;
            q->matchCount = 0;
        }
        return;
    }

    std::shared_ptr<unsigned char> block;
    queries = toMatrix(first, queryRecords, block);
    const std::size_t m = queryRecords.size();
    PoolMemoryManager& pools = *memory;
    auto* rows = static_cast<int32_t*>(pools.MallocPool(int64_t(m) * k * 4, matcherPool));
    auto* distances = static_cast<float*>(pools.MallocPool(int64_t(m) * k * 4, matcherPool));
    if (!rows || !distances) {
        queryRecords.clear();
        pools.FreePool(matcherPool);
        throw std::bad_alloc();
    }
    // Missing neighbours get the row -1.
    index->knnSearch(queries.ptr(), m, queries.stride, k, kChecks, searchCores, rows, distances);

    // The search gives squared distances, so the scale is squared too: with a scale of 2, a
    // squared distance of 100 is stored as 25.
    const float factor = 1.0f / float(scaleInteger * scaleInteger);
    const int64_t datasetCount = int64_t(datasetRecords.size());
    for (std::size_t i = 0; i < m; ++i) {
        FeaturePoint* q = queryRecords[i];
        int count = 0;
        for (int j = 0; j < k; ++j) {
            const std::size_t at = base + std::size_t(j);
            q->matches[at] = nullptr;
            const int32_t r = rows[i * std::size_t(k) + std::size_t(j)];
            if (r < 0 || r >= datasetCount)
                continue;
            FeaturePoint* c = datasetRecords[std::size_t(r)];
            // A rejected neighbour is not replaced by a farther one: with k = 2 the first position
            // may be null and the second filled, with a count of 1. The distance at a null
            // position is not written.
            if (c->imageIndex == q->imageIndex)
                continue;
            q->matches[at] = c;
            q->matchDistances[at] = double(distances[i * std::size_t(k) + std::size_t(j)] * factor);
            ++count;
        }
        q->matchCount = count;
    }
    queryRecords.clear();
    // The matrix may point into block, which goes when this method returns.
    queries = flann::Matrix<unsigned char>();
    pools.FreePool(matcherPool);
}

void ZFlannMatcherL2_Impl::match(FeaturePoint**, int k, FeaturePoint* query, int slot)
{
    if (!query)
        return;
    // The copy is cut from its list so that only this one query is searched. The caller's own
    // matchCount is not touched; the count is read through lastMatchCount.
    FeaturePoint copy = *query;
    copy.next = nullptr;
    copy.matchCount = 0;
    matchList(nullptr, k, &copy, slot);
    lastCount = copy.matchCount;
}

QSharedPointer<ZFeatureMatcher> createFlannMatcherL2(int descriptorLength, int copyDescriptors, float distanceScale)
{
    return QSharedPointer<ZFeatureMatcher>(new ZFlannMatcherL2_Impl(descriptorLength, copyDescriptors, distanceScale));
}
