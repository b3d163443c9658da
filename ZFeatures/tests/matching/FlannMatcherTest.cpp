#include "ZFeatures/tests/matching/MatcherTestSupport.h"
#include "matching/FlannMatcher.h"

#include <gtest/gtest.h>

namespace {

int nonNull(const FeaturePoint* q, std::size_t from, int k)
{
    int n = 0;
    for (int j = 0; j < k; ++j)
        n += q->matches[from + std::size_t(j)] != nullptr;
    return n;
}

} // namespace

TEST(FlannMatcher, ResultsGoToTheSlotsPositions)
{
    mtest::RecordSet data = mtest::clusteredSet(200, 2, 32, 4, 3);
    mtest::RecordSet queries = mtest::clusteredSet(20, 1, 32, 4, 99, 3);
    for (FeaturePoint& q : queries.records)
        q.imageIndex = 5;
    // Queries near data features 0..19 of image 0 and 1.
    for (int i = 0; i < 20; ++i)
        std::memcpy(queries.descriptor(i), data.descriptor(2 * i), 32);
    ZFlannMatcherL2_Impl matcher(32, 0, 512);
    matcher.build(data.first());
    EXPECT_EQ(matcher.dataset.ptr(), data.records[0].descriptor);  // no copy
    EXPECT_EQ(matcher.dataset.rows, 400u);
    FeaturePoint sentinel;
    std::fill(queries.matches.begin(), queries.matches.end(), &sentinel);
    matcher.matchList(nullptr, 4, queries.first(), 2);
    for (int i = 0; i < 20; ++i) {
        const FeaturePoint& q = queries.records[std::size_t(i)];
        for (int j = 0; j < 8; ++j)
            EXPECT_EQ(q.matches[j], &sentinel) << i;  // slots 0 and 1 untouched
        EXPECT_EQ(q.matchCount, nonNull(&q, 8, 4));
        EXPECT_EQ(q.matchCount, 4);
        // The exact copy is the first neighbour, at distance 0; distances ascend.
        EXPECT_EQ(q.matches[8], &data.records[std::size_t(2 * i)]);
        EXPECT_EQ(q.matchDistances[8], 0.0);
        for (int j = 9; j < 12; ++j) {
            EXPECT_LE(q.matchDistances[j - 1], q.matchDistances[j]);
            EXPECT_EQ(q.matchDistances[j],
                      double(float(mtest::squared(q.descriptor, q.matches[j]->descriptor, 32)) * (1.0f / (512 * 512))));
        }
    }
    EXPECT_EQ(matcher.memory->currentBlock(ZFeatureMatcher::matcherPool), nullptr);  // reset after the call
}

TEST(FlannMatcher, RejectedNeighboursLeaveNulls)
{
    // Four records in a row on one axis; the nearest to the query is of its own image.
    mtest::RecordSet data(4, 8, 1);
    for (int i = 0; i < 4; ++i) {
        std::fill(data.descriptor(i), data.descriptor(i) + 8, uint8_t(10 * i));
        data.records[std::size_t(i)].imageIndex = i == 0 ? 3 : 1;
    }
    mtest::RecordSet query(1, 8, 6);
    std::fill(query.bytes.begin(), query.bytes.end(), uint8_t(0));
    query.records[0].imageIndex = 3;
    ZFlannMatcherL2_Impl matcher(8, 1, 512);
    matcher.build(data.first());
    EXPECT_NE(matcher.dataset.ptr(), data.records[0].descriptor);  // copied
    matcher.matchList(nullptr, 6, query.first(), 0);
    const FeaturePoint& q = query.records[0];
    EXPECT_EQ(q.matches[0], nullptr);           // own image
    EXPECT_EQ(q.matches[1], &data.records[1]);  // later positions keep theirs
    EXPECT_EQ(q.matches[2], &data.records[2]);
    EXPECT_EQ(q.matches[3], &data.records[3]);
    EXPECT_EQ(q.matches[4], nullptr);  // fewer records than k
    EXPECT_EQ(q.matches[5], nullptr);
    EXPECT_EQ(q.matchCount, 3);

    // match works on a copy: the query's own count stays, lastMatchCount tells.
    query.records[0].matchCount = -7;
    matcher.match(nullptr, 6, &query.records[0], 0);
    EXPECT_EQ(query.records[0].matchCount, -7);
    EXPECT_EQ(matcher.lastMatchCount(4), 3);
    EXPECT_EQ(q.matches[1], &data.records[1]);
}

TEST(FlannMatcher, RebuildingReleasesThePreviousCopy)
{
    mtest::RecordSet data = mtest::clusteredSet(50, 2, 16, 1, 4);
    ZFlannMatcherL2_Impl matcher(16, 1, 512);
    matcher.build(data.first());
    std::weak_ptr<unsigned char> first = matcher.datasetBlock;
    ASSERT_FALSE(first.expired());
    EXPECT_EQ(std::memcmp(matcher.dataset.ptr(), data.bytes.data(), data.bytes.size()), 0);
    matcher.build(data.first());
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(std::memcmp(matcher.dataset.ptr(), data.bytes.data(), data.bytes.size()), 0);
}

TEST(FlannMatcher, EmptyListsLeaveFlannAlone)
{
    ZFlannMatcherL2_Impl matcher(16, 0, 512);
    matcher.build(nullptr);
    EXPECT_TRUE(matcher.index.isNull());
    matcher.matchList(nullptr, 2, nullptr, 0);
    mtest::RecordSet query(1, 16, 2);
    matcher.matchList(nullptr, 2, query.first(), 0);  // nothing built: empty positions
    EXPECT_EQ(query.records[0].matches[0], nullptr);
    EXPECT_EQ(query.records[0].matchCount, 0);
    mtest::RecordSet data = mtest::clusteredSet(10, 2, 16, 1, 6);
    matcher.build(data.first());
    EXPECT_FALSE(matcher.index.isNull());
    matcher.build(nullptr);  // an empty list replaces the index by nothing
    EXPECT_TRUE(matcher.index.isNull());
    EXPECT_EQ(matcher.datasetRecords.size(), 0u);

    QSharedPointer<ZFeatureMatcher> a = createFlannMatcherL2(16, 0, 512);
    QSharedPointer<ZFeatureMatcher> b = createFlannMatcherL2(16, 0, 512);
    EXPECT_NE(a->memory.data(), b->memory.data());
    a->setThreadCount(4);
    EXPECT_EQ(dynamic_cast<ZFlannMatcherL2_Impl*>(a.data())->searchCores, 4);
}

// Uniformly random descriptors (no clusters, so the approximate search has no easy neighbour
// and its result depends on how the trees were drawn): the matcher searches a forest of 4 trees
// with 32 checks (far fewer comparisons than rows), and every build over the same records,
// in any matcher and on any number of search threads, gives the same neighbours at every
// position with the same distances.
TEST(FlannMatcher, AForestOfFourTreesThatEveryBuildDrawsAlike)
{
    const int length = 64, k = 3;
    mtest::RecordSet data = mtest::clusteredSet(4000, 1, length, k, 11);
    for (FeaturePoint& r : data.records)
        r.imageIndex = 0;
    std::vector<const FeaturePoint*> firstMatches;
    std::vector<double> firstDistances;
    for (int run = 0; run < 3; ++run) {
        mtest::RecordSet queries = mtest::clusteredSet(300, 1, length, k, 12);
        for (FeaturePoint& q : queries.records)
            q.imageIndex = 1;
        ZFlannMatcherL2_Impl matcher(length, run == 1 ? 1 : 0, 512);
        matcher.setThreadCount(run == 2 ? 4 : 1);
        matcher.build(data.first());
        ASSERT_FALSE(matcher.index.isNull());
        EXPECT_EQ(matcher.index->treeCount(), 4);
        EXPECT_EQ(matcher.index->size(), 4000u);
        matcher.matchList(nullptr, k, queries.first(), 0);
        // At most the 32 checks and one first leaf per tree for each query.
        EXPECT_LE(matcher.index->lastComparisons(), std::uint64_t(300 * (32 + 4))) << run;
        EXPECT_GE(matcher.index->lastComparisons(), std::uint64_t(300 * 32)) << run;
        int exact = 0;
        for (std::size_t i = 0; i < queries.records.size(); ++i) {
            const FeaturePoint& q = queries.records[i];
            ASSERT_EQ(q.matchCount, k) << i;
            exact += q.matches[0] == mtest::bruteForce(data.records, q, length);
            for (int j = 0; j < k; ++j) {
                // Rows of the dataset as the records, whether the descriptors were copied or not.
                const FeaturePoint* m = q.matches[j];
                if (run == 0) {
                    firstMatches.push_back(m);
                    firstDistances.push_back(q.matchDistances[j]);
                } else {
                    EXPECT_EQ(m, firstMatches[i * k + std::size_t(j)]) << run << " " << i << " " << j;
                    EXPECT_EQ(q.matchDistances[j], firstDistances[i * k + std::size_t(j)]) << run << " " << i;
                }
            }
        }
        // An approximate search of scattered data: some first neighbours are not the nearest.
        EXPECT_LT(exact, 300) << run;
    }
}

// Clustered descriptors (each feature seen in two images with a little noise, as keypoints of
// two frames are): the forest finds the feature's other view first for nearly every query.
TEST(FlannMatcher, ClusteredViewsAreFoundFirst)
{
    const int length = 32;
    mtest::RecordSet data = mtest::clusteredSet(3000, 2, length, 2, 21);
    ZFlannMatcherL2_Impl matcher(length, 0, 512);
    matcher.build(data.first());
    // The queries are the records of image 1: their own image is rejected, the other view stays.
    mtest::RecordSet queries(3000, length, 2);
    for (int i = 0; i < 3000; ++i) {
        std::memcpy(queries.descriptor(i), data.descriptor(2 * i + 1), std::size_t(length));
        queries.records[std::size_t(i)].imageIndex = 1;
    }
    matcher.matchList(nullptr, 2, queries.first(), 0);
    int found = 0;
    for (int i = 0; i < 3000; ++i) {
        const FeaturePoint& q = queries.records[std::size_t(i)];
        found += q.matches[0] == &data.records[std::size_t(2 * i)] || q.matches[1] == &data.records[std::size_t(2 * i)];
    }
    EXPECT_GE(found, 2970);
}
