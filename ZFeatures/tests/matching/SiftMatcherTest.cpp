#include "ZFeatures/tests/FeatureTestPictures.h"
#include "ZFeatures/tests/matching/MatcherTestSupport.h"
#include "detectors/Gloh.h"
#include "matching/SiftMatcher.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <cstring>
#include <thread>

namespace {

int countLeaves(const SiftTreeNode* node, int depth, int& deepest)
{
    if (!node)
        return 0;
    deepest = std::max(deepest, depth);
    if (node->isLeaf) {
        EXPECT_NE(node->record, nullptr);
        return 1;
    }
    EXPECT_EQ(node->left->parent, node);
    EXPECT_EQ(node->right->parent, node);
    return countLeaves(node->left, depth + 1, deepest) + countLeaves(node->right, depth + 1, deepest);
}

// Fraction of the records whose first neighbour is (as near as) the brute-force nearest; also
// checks that no neighbour comes from the query's image and that distances ascend. With
// distinctive set, only the queries whose nearest distance is below 0.8 of the second nearest
// (those the panorama finder keeps) count.
double topOneRecall(ZSiftMatcher_Impl& matcher, std::vector<FeaturePoint>& records, int length, int k,
                    bool distinctive = false)
{
    int agree = 0, counted = 0;
    std::vector<FeaturePoint*> out(static_cast<std::size_t>(k));
    std::vector<double> distances(static_cast<std::size_t>(k));
    for (FeaturePoint& q : records) {
        q.matchDistances = distances.data();
        matcher.match(out.data(), k, &q, 0);
        const int n = matcher.lastMatchCount(0);
        int64_t best = 0;
        const FeaturePoint* nearest = mtest::bruteForce(records, q, length, &best);
        if (!nearest) {
            EXPECT_EQ(n, 0);
            continue;
        }
        EXPECT_GE(n, 1);
        for (int i = 0; i < n; ++i) {
            EXPECT_NE(out[std::size_t(i)]->imageIndex, q.imageIndex);
            if (i > 0) {
                EXPECT_LE(distances[std::size_t(i - 1)], distances[std::size_t(i)]);
            }
        }
        if (distinctive) {
            int64_t second = std::numeric_limits<int64_t>::max();
            for (const FeaturePoint& c : records)
                if (c.imageIndex != q.imageIndex && &c != nearest)
                    second = std::min(second, mtest::squared(q.descriptor, c.descriptor, length));
            if (!(double(best) < 0.8 * double(second)))
                continue;
        }
        ++counted;
        if (n > 0 && mtest::squared(q.descriptor, out[0]->descriptor, length) == best)
            ++agree;
    }
    return counted ? double(agree) / double(counted) : 0.0;
}

} // namespace

TEST(SiftMatcher, ManagersAreOwnedAndOutliveTheMatcher)
{
    QSharedPointer<ZFeatureMatcher> a = createSiftMatcher(32, 512);
    QSharedPointer<ZFeatureMatcher> b = createSiftMatcher(32, 512);
    EXPECT_NE(a->memory.data(), b->memory.data());
    EXPECT_EQ(a->memory->PoolCount(), 36u);
    QSharedPointer<PoolMemoryManager> kept = a->poolMemoryManager();
    EXPECT_EQ(kept.data(), a->memory.data());
    auto* piece = static_cast<char*>(kept->MallocPool(64, 5));
    std::strcpy(piece, "still here");
    a.reset();
    EXPECT_STREQ(piece, "still here");
    EXPECT_EQ(kept->PoolCount(), 36u);
}

TEST(SiftMatcher, TopNeighboursAgreeWithBruteForce)
{
    // 2000 descriptors of 32 bytes: 500 features seen in 4 images with noise.
    mtest::RecordSet set = mtest::clusteredSet(500, 4, 32, 1, 21);
    ZSiftMatcher_Impl matcher(32, 512);
    matcher.build(set.first());
    int deepest = 0;
    EXPECT_EQ(countLeaves(matcher.root, 0, deepest), 2000);
    EXPECT_FLOAT_EQ(matcher.distanceFactor, 1.0f / (512.0f * 512.0f));
    EXPECT_GE(topOneRecall(matcher, set.records, 32, 2), 0.9);

    // Distances are the squared byte distance over 512^2, computed in float.
    FeaturePoint* out[1];
    double d[1];
    FeaturePoint& q = set.records[5];
    q.matchDistances = d;
    matcher.match(out, 1, &q, 0);
    ASSERT_EQ(matcher.lastMatchCount(0), 1);
    EXPECT_EQ(d[0], double(float(mtest::squared(q.descriptor, out[0]->descriptor, 32)) * (1.0f / (512.0f * 512.0f))));
    // The caller's list is not changed by the tree.
    for (std::size_t i = 0; i + 1 < set.records.size(); ++i)
        EXPECT_EQ(set.records[i].next, &set.records[i + 1]);
}

TEST(SiftMatcher, GlohDescriptorsOfThePhotographs)
{
    if (!QFileInfo::exists(QStringLiteral(SAMPLE_DATA_DIR "/photos/hill/1.JPG")))
        GTEST_SKIP() << "sample photographs missing";
    ftest::ImageLibraryScope library;
    const char* sets[][3] = {{"pier/1.JPG", "pier/2.JPG", "pier/3.JPG"},
                             {"hill/1.JPG", "hill/2.JPG", "hill/3.JPG"},
                             {"ledge/1.JPG", "ledge/2.JPG", "ledge/3.JPG"},
                             {"uttower/uttower_left.jpg", "uttower/uttower_right.jpg", nullptr}};
    for (const auto& names : sets) {
        gloh::Gloh detector(32);
        std::vector<FeaturePoint> records;
        for (int image = 0; image < 3 && names[image]; ++image) {
            ZImage picture;
            picture.load(QStringLiteral(SAMPLE_DATA_DIR "/photos/") + QLatin1String(names[image]), ZImage::Grey);
            for (const FeaturePoint* p = detector.detect(picture); p; p = p->next) {
                records.push_back(*p);
                records.back().imageIndex = image;
            }
        }
        for (std::size_t i = 0; i < records.size(); ++i)
            records[i].next = i + 1 < records.size() ? &records[i + 1] : nullptr;
        ZSiftMatcher_Impl matcher(32, 512);
        matcher.build(&records[0]);
        // With the budget of 100 distance computations about 85 % of all queries find their
        // exact nearest neighbour, and nine in ten of those with a distinctive one.
        EXPECT_GE(topOneRecall(matcher, records, 32, 2), 0.75) << names[0];
        EXPECT_GE(topOneRecall(matcher, records, 32, 2, true), 0.9) << names[0];
    }
}

TEST(SiftMatcher, SmallAndDegenerateTrees)
{
    ZSiftMatcher_Impl matcher(8, 512);
    FeaturePoint* out[3];
    double d[3];

    // Nothing built, or an empty list: nothing found.
    mtest::RecordSet one(1, 8, 3);
    FeaturePoint query = one.records[0];
    query.imageIndex = 1;
    query.matchDistances = d;
    matcher.match(out, 3, &query, 0);
    EXPECT_EQ(matcher.lastMatchCount(0), 0);
    matcher.build(nullptr);
    matcher.match(out, 3, &query, 0);
    EXPECT_EQ(matcher.lastMatchCount(0), 0);

    // One record: a single leaf, the only neighbour of every query of another image.
    matcher.build(one.first());
    ASSERT_NE(matcher.root, nullptr);
    EXPECT_TRUE(matcher.root->isLeaf);
    matcher.match(out, 3, &query, 0);
    ASSERT_EQ(matcher.lastMatchCount(0), 1);
    EXPECT_EQ(out[0], &one.records[0]);
    // A query that asks for no neighbour (or no query) finds none: the count of the previous
    // query does not stay.
    for (int k : {0, -2}) {
        matcher.match(out, 3, &query, 0);
        ASSERT_EQ(matcher.lastMatchCount(0), 1);
        matcher.match(out, k, &query, 0);
        EXPECT_EQ(matcher.lastMatchCount(0), 0) << k;
        EXPECT_EQ(matcher.checkCounts[0], 0) << k;
    }
    matcher.match(out, 3, &query, 0);
    matcher.match(out, 3, nullptr, 0);
    EXPECT_EQ(matcher.lastMatchCount(0), 0);

    // Identical descriptors are halved at every split: one leaf per record, a shallow tree.
    mtest::RecordSet same(300, 8, 3);
    std::fill(same.bytes.begin(), same.bytes.end(), uint8_t(77));
    matcher.build(same.first());
    int deepest = 0;
    EXPECT_EQ(countLeaves(matcher.root, 0, deepest), 300);
    EXPECT_LE(deepest, 9);

    // A query of the same image as every record makes no distance computation.
    same.records[0].matchDistances = d;
    matcher.match(out, 3, &same.records[0], 0);
    EXPECT_EQ(matcher.lastMatchCount(0), 0);
    EXPECT_EQ(matcher.checkCounts[0], 0);
}

TEST(SiftMatcher, EqualDistancesKeepTheirOrder)
{
    // Two records with one descriptor: the tree puts the first of the list on the left; the
    // search sends the equal byte right, so the second record is found first and the first,
    // at the same distance, is stored after it.
    mtest::RecordSet set(2, 4, 2);
    std::fill(set.bytes.begin(), set.bytes.end(), uint8_t(40));
    set.records[0].imageIndex = set.records[1].imageIndex = 1;
    ZSiftMatcher_Impl matcher(4, 512);
    matcher.build(set.first());
    ASSERT_FALSE(matcher.root->isLeaf);
    EXPECT_EQ(matcher.root->left->record, &set.records[0]);
    EXPECT_EQ(matcher.root->right->record, &set.records[1]);
    uint8_t bytes[4] = {41, 40, 40, 40};
    FeaturePoint query = FeaturePoint();
    query.descriptor = bytes;
    double d[2];
    query.matchDistances = d;
    FeaturePoint* out[2];
    matcher.match(out, 2, &query, 0);
    ASSERT_EQ(matcher.lastMatchCount(0), 2);
    EXPECT_EQ(out[0], &set.records[1]);
    EXPECT_EQ(out[1], &set.records[0]);
    EXPECT_EQ(d[0], d[1]);
    // With k = 1 the equal later candidate does not replace the first.
    matcher.match(out, 1, &query, 0);
    EXPECT_EQ(matcher.lastMatchCount(0), 1);
    EXPECT_EQ(out[0], &set.records[1]);
}

TEST(SiftMatcher, AFullHeapReplacesItsLastEntriesInTurn)
{
    ZSiftMatcher_Impl matcher(4, 512);
    std::vector<SiftTreeNode> nodes(512 + 300);
    for (int i = 0; i < 512; ++i)
        matcher.heapInsert(0, &nodes[std::size_t(i)], i);
    EXPECT_EQ(matcher.heapSizes[0], 512);
    for (int i = 0; i < 257; ++i) {
        matcher.heapInsert(0, &nodes[std::size_t(512 + i)], 100000 + i);
        EXPECT_EQ(matcher.heapSizes[0], 512);
        const int expected = i < 256 ? 512 - i : 512;
        EXPECT_EQ(matcher.heaps[0][std::size_t(expected)].node, &nodes[std::size_t(512 + i)]) << i;
    }
    // Removal gives ascending bin distances.
    int previous = -1;
    for (int i = 0; i < 512; ++i) {
        const SiftBinEntry e = matcher.heapRemoveTop(0);
        EXPECT_GE(e.binDistance, previous);
        previous = e.binDistance;
    }
    EXPECT_EQ(matcher.heapSizes[0], 0);
}

TEST(SiftMatcher, ThreadSlotsQueryOneTreeAtOnce)
{
    mtest::RecordSet set = mtest::clusteredSet(400, 4, 32, 3, 5, 8);
    ZSiftMatcher_Impl matcher(32, 512);
    matcher.setThreadCount(8);
    matcher.build(set.first());
    const int k = 3;
    // Serial reference in slot 0.
    std::vector<FeaturePoint*> expected(set.records.size() * k);
    std::vector<int> counts(set.records.size());
    for (std::size_t i = 0; i < set.records.size(); ++i) {
        matcher.match(expected.data() + i * k, k, &set.records[i], 0);
        counts[i] = matcher.lastMatchCount(0);
    }
    // Eight threads, each with its own slot and its own queries' arrays.
    std::vector<FeaturePoint*> found(set.records.size() * k);
    std::vector<double> distances(set.records.size() * k);
    std::vector<int> foundCounts(set.records.size());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (std::size_t i = std::size_t(t); i < set.records.size(); i += 8) {
                FeaturePoint query = set.records[i];
                query.matchDistances = distances.data() + i * k;
                matcher.match(found.data() + i * k, k, &query, t);
                foundCounts[i] = matcher.lastMatchCount(t);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(foundCounts, counts);
    for (std::size_t i = 0; i < set.records.size(); ++i)
        for (int j = 0; j < counts[i]; ++j)
            EXPECT_EQ(found[i * k + std::size_t(j)], expected[i * k + std::size_t(j)]) << i;
}

// Which entry a full heap overwrites depends on the inserts of the slot's current query only:
// neither on the slot's earlier queries nor on the other slots' work, so that results do not
// depend on how the queries are spread over the threads.
TEST(SiftMatcher, HeapOverwritesRestartWithEveryQueryOfEverySlot)
{
    ZSiftMatcher_Impl matcher(4, 512);
    matcher.setThreadCount(2);
    std::vector<SiftTreeNode> nodes(512 + 3);
    // Fills the slot's heap, then overwrites `extra` times; the position of the last overwrite.
    auto overflow = [&](int slot, int extra) {
        for (int i = 0; i < 512; ++i)
            matcher.heapInsert(slot, &nodes[std::size_t(i)], i);
        for (int i = 0; i < extra; ++i)
            matcher.heapInsert(slot, &nodes[std::size_t(512 + i)], 100000 + i);
        for (int p = 1; p <= 512; ++p)
            if (matcher.heaps[std::size_t(slot)][std::size_t(p)].node == &nodes[std::size_t(512 + extra - 1)])
                return p;
        return 0;
    };
    EXPECT_EQ(overflow(0, 3), 510);
    // The other slot starts from the last entry.
    EXPECT_EQ(overflow(1, 1), 512);
    // A new query (one asking for nothing here) starts afresh too.
    matcher.match(nullptr, 0, nullptr, 0);
    EXPECT_EQ(matcher.heapSizes[0], 0);
    EXPECT_EQ(overflow(0, 1), 512);
}
