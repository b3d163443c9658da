/*
 * Checks how a link between two pictures keeps its parallel arrays in step while it is sized,
 * appended to, cut down and copied. For n points there are two 2 x n coordinate matrices, n scores
 * and 2n residuals, and the tests follow single values from numbered() through each operation. The
 * last test covers the hash table that stores links and point counts by picture pair.
 */
#include "document/PanoLink.h"
#include "SpinLockedHash.h"

#include <gtest/gtest.h>

namespace {

// A link of n points whose coordinates tell the point apart: (y, x) = (base + k, base + 10 k)
// in the first picture and (base + 100 + k, base + 200 + k) in the second.
PanoLink numbered(int n, double base)
{
    // Sizing zero-fills the 2n residuals and the loop writes just the first n, so the second half
    // stays 0. The append and subset checks rely on that.
    PanoLink link(n);
    for (int k = 0; k < n; ++k) {
        link.points1.at(0, k) = base + k;
        link.points1.at(1, k) = base + 10 * k;
        link.points2.at(0, k) = base + 100 + k;
        link.points2.at(1, k) = base + 200 + k;
        link.scores.item(k) = base + 0.5 * k;
        link.errors.item(k) = base + 0.25 * k;
    }
    return link;
}

} // namespace

TEST(PanoLinkTest, SizedLinksAreZeroFilledAndZeroPointsIsTheDefaultLink)
{
    const PanoLink empty(0);
    EXPECT_EQ(empty.points1.cols, 0);
    EXPECT_FALSE(empty.modified);
    EXPECT_FALSE(empty.provisional);

    const PanoLink sized(3);
    EXPECT_EQ(sized.points1.rows, 2);
    EXPECT_EQ(sized.points2.cols, 3);
    EXPECT_EQ(sized.scores.rows, 3);
    EXPECT_EQ(sized.errors.rows, 6);
    EXPECT_TRUE(sized.modified);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(sized.errors.item(k), 0.0);

    PanoLink filled = numbered(2, 1.0);
    filled.rms = 3.0;
    // Resizing to zero is ignored rather than emptying the link: both points and the RMS stay.
    filled.resize(0);
    EXPECT_EQ(filled.pointCount(), 2);
    EXPECT_EQ(filled.points1.at(0, 1), 2.0);
    EXPECT_EQ(filled.rms, 3.0);
}

TEST(PanoLinkTest, AppendingAnEmptyLinkChangesNothing)
{
    PanoLink link = numbered(2, 1.0);
    link.rms = 4.5;
    // Both flags are set opposite to what a non-empty append leaves, so any change would show.
    link.modified = false;
    link.provisional = true;
    link.append(PanoLink(), true);
    EXPECT_EQ(link.pointCount(), 2);
    EXPECT_EQ(link.rms, 4.5);
    EXPECT_FALSE(link.modified);
    EXPECT_TRUE(link.provisional);
}

TEST(PanoLinkTest, AppendSwappedPutsTheOtherSecondPictureFirst)
{
    PanoLink link = numbered(2, 1.0);
    link.initialNbPoints = 7;
    link.rms = 2.0;
    link.provisional = true;
    PanoLink other = numbered(3, 1000.0);
    other.initialNbPoints = 0;
    link.append(other, true);

    ASSERT_EQ(link.pointCount(), 5);
    EXPECT_EQ(link.errors.rows, 10);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(link.points1.at(0, k), 1.0 + k);
        EXPECT_EQ(link.points2.at(1, k), 201.0 + k);
    }
    for (int k = 0; k < 3; ++k) {
        // The sets cross over: the first appended y is 1000 + 100 = 1100, taken from the other
        // link's second picture.
        EXPECT_EQ(link.points1.at(0, 2 + k), other.points2.at(0, k));
        EXPECT_EQ(link.points1.at(1, 2 + k), other.points2.at(1, k));
        EXPECT_EQ(link.points2.at(0, 2 + k), other.points1.at(0, k));
        EXPECT_EQ(link.points2.at(1, 2 + k), other.points1.at(1, k));
        EXPECT_EQ(link.scores.item(2 + k), other.scores.item(k));
        EXPECT_EQ(link.errors.item(2 + k), other.errors.item(k));
    }
    // With 5 points, residuals 0 to 1 are the link's own, 2 to 4 come from the other link, and the
    // second half starts again at zero.
    for (int k = 5; k < 10; ++k)
        EXPECT_EQ(link.errors.item(k), 0.0);
    EXPECT_EQ(link.initialNbPoints, 7 + 3); // the other link had no count: its points count
    EXPECT_EQ(link.rms, 0.0);
    EXPECT_TRUE(link.modified);
    EXPECT_FALSE(link.provisional);

    PanoLink straight = numbered(1, 1.0);
    PanoLink counted = numbered(1, 50.0);
    counted.initialNbPoints = 9;
    straight.append(counted, false);
    EXPECT_EQ(straight.points1.at(0, 1), 50.0);
    // The missing count of the receiving link is not replaced by its points: the result is 9, not
    // 1 + 9.
    EXPECT_EQ(straight.initialNbPoints, 9);
}

TEST(PanoLinkTest, SubsetKeepsListedPointsInListOrder)
{
    PanoLink link = numbered(4, 1.0);
    link.initialNbPoints = 12;
    link.rms = 1.5;
    link.provisional = true;
    // Indices may repeat and need not be sorted. Point 3 comes out first and last: its y is 1 + 3
    // = 4 and its first residual 1 + 0.25 * 3 = 1.75.
    link.subset({3, 0, 3});
    ASSERT_EQ(link.pointCount(), 3);
    EXPECT_EQ(link.points1.at(0, 0), 4.0);
    EXPECT_EQ(link.points1.at(0, 1), 1.0);
    EXPECT_EQ(link.points2.at(1, 2), 204.0);
    EXPECT_EQ(link.errors.rows, 6);
    EXPECT_EQ(link.errors.item(0), 1.75);
    EXPECT_EQ(link.errors.item(3), 0.0);
    EXPECT_EQ(link.initialNbPoints, 12);
    // Unlike append, subset keeps the RMS and the initial count.
    EXPECT_EQ(link.rms, 1.5);
    EXPECT_FALSE(link.provisional);

    // An empty list does empty the link, in contrast to resize(0).
    link.subset({});
    EXPECT_EQ(link.pointCount(), 0);
    EXPECT_TRUE(link.modified);
}

TEST(PanoLinkTest, CopiesAreDeep)
{
    PanoLink link = numbered(2, 1.0);
    PanoLink copy(link);
    copy.points1.at(0, 0) = -1.0;
    EXPECT_EQ(link.points1.at(0, 0), 1.0);
    link = link;
    EXPECT_EQ(link.pointCount(), 2);
}

TEST(PanoLinkTableTest, LookupsOfAbsentPairsInsertNothing)
{
    SpinLockedHash<PanoLink> links;
    SpinLockedHash<int> counts;
    // valueCopy() answers an absent pair with a default value and leaves the table as it was, so
    // reading never makes a pair look linked.
    EXPECT_EQ(counts.valueCopy(1, 2), 0);
    EXPECT_FALSE(counts.contains(1, 2));
    EXPECT_EQ(links.valueCopy(1, 2).pointCount(), 0);
    EXPECT_FALSE(links.contains(1, 2));

    // findOrInsert() creates the entry and returns a reference to it, so the write lands in the
    // table.
    links.findOrInsert(1, 2).rms = 2.0;
    EXPECT_TRUE(links.contains(1, 2));
    EXPECT_EQ(links.valueCopy(1, 2).rms, 2.0);

    links.insert(3, 4, numbered(2, 1.0));
    counts.insert(3, 4, 2);
    EXPECT_EQ(links.valueCopy(3, 4).pointCount(), 2);
    EXPECT_EQ(counts.valueCopy(3, 4), 2);
    links.clear();
    EXPECT_FALSE(links.contains(3, 4));
}
