/*
 * Tests RmsMatchesCache, which keeps one list of matches per link for each frame: its XML form,
 * its frame cursor, the thinning of lists, damaged input and use from several threads. Matches go
 * in through addFrame as matcher matrices and come out as lists through linkMatches. The list
 * operations work on the frame under the cursor, which addFrame and a successful seekFrame set, so
 * a cache that was just read or copied needs a seek first.
 */
#include "project/RmsMatchesCache.h"

#include <QDomDocument>
#include <QXmlStreamWriter>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

// Matches given as matcher results: row 0 y, row 1 x.
RmsLinkMatches linkMatches(const QVector<RmsMatch>& matches)
{
    RmsLinkMatches r;
    r.points1.resize(2, matches.size());
    r.points2.resize(2, matches.size());
    for (int i = 0; i < matches.size(); ++i) {
        r.points1.at(1, i) = matches[i].x1;
        r.points1.at(0, i) = matches[i].y1;
        r.points2.at(1, i) = matches[i].x2;
        r.points2.at(0, i) = matches[i].y2;
    }
    return r;
}

// The cache writes only its child elements, so the root is supplied here; readBack hands that same
// root to read.
QString written(const RmsMatchesCache& cache)
{
    QString text;
    QXmlStreamWriter xml(&text);
    xml.writeStartElement(QStringLiteral("rmsCurveCache"));
    cache.write(xml);
    xml.writeEndElement();
    return text;
}

RmsMatchesCache readBack(const QString& text)
{
    QDomDocument doc;
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot be used in
    // a function that returns one.
    EXPECT_TRUE(doc.setContent(text));
    RmsMatchesCache cache;
    cache.read(doc.documentElement());
    return cache;
}

// x1 equals the index, so after thinning a list shows which matches survived and in what order.
RmsMatchList ramp(int n)
{
    RmsMatchList list;
    for (int i = 0; i < n; ++i)
        list.append(RmsMatch{float(i), float(i) + 0.5f, float(-i), 1.0f});
    return list;
}

bool sameBits(const RmsMatch& a, const RmsMatch& b)
{
    // Compares bytes because == would treat -0.0 and 0.0 as equal, and the sign has to survive the
    // round trip.
    return std::memcmp(&a, &b, sizeof(RmsMatch)) == 0;
}

} // namespace

TEST(RmsMatchesCache, BlockMatchesAnIndependentEncoding)
{
    RmsMatchesCache cache;
    cache.links.append({0, 1});
    // Includes values that a float cannot hold exactly, such as 0.1, and a negative zero, to show
    // that widening to double and narrowing again loses nothing.
    const QVector<RmsMatch> matches = {
        {12.5f, 340.25f, -7.75f, 1024.0f},
        {0.1f, 1919.3f, 3.3e-5f, -0.0f},
    };
    cache.addFrame(120, {2}, {linkMatches(matches)});
    // Built by python3: base64(struct.pack('>dddd', ...) per match) of the widened floats.
    const QString expected = QStringLiteral(
        "<rmsCurveCache><autorizedLinks><link v1=\"0\" v2=\"1\"/></autorizedLinks>"
        "<frame numFrame=\"120\"><link nbMatches=\"2\" matches=\""
        "QCkAAAAAAABAdUQAAAAAAMAfAAAAAAAAQJAAAAAAAAA/uZmZoAAAAECd/TNAAAAAPwFNL2AAAACAAAAAAAAAAA=="
        "\"/></frame></rmsCurveCache>");
    EXPECT_EQ(written(cache), expected);

    RmsMatchesCache back = readBack(expected);
    ASSERT_EQ(back.links.size(), 1);
    EXPECT_EQ(back.links[0], qMakePair(0, 1));
    ASSERT_TRUE(back.seekFrame(120));
    ASSERT_EQ(back.linkCount(), 1u);
    const RmsMatchList& list = back.linkMatches(0);
    ASSERT_EQ(list.size(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(sameBits(list[i], matches[i])) << i;
    // Writing what was read gives the same text, so repeated load and save does not alter a
    // project.
    EXPECT_EQ(written(back), expected);
}

TEST(RmsMatchesCache, EmptyCacheAndCursor)
{
    RmsMatchesCache cache;
    EXPECT_TRUE(cache.atEnd());
    EXPECT_EQ(written(cache), QStringLiteral("<rmsCurveCache><autorizedLinks/></rmsCurveCache>"));
    RmsMatchesCache back = readBack(written(cache));
    EXPECT_TRUE(back.links.isEmpty());
    EXPECT_TRUE(back.frameMap().empty());

    cache.links = {{0, 1}, {1, 2}};
    // Each link needs an entry in both lists, even when it has no matches.
    cache.addFrame(10, {1, 0}, {linkMatches({{1, 2, 3, 4}}), RmsLinkMatches()});
    cache.addFrame(30, {0, 2}, {RmsLinkMatches(), linkMatches({{5, 6, 7, 8}, {9, 9, 9, 9}})});
    EXPECT_EQ(cache.currentFrame(), 30);
    // A failed seek does not stay on the old frame or move to a neighbour; it leaves the cursor at
    // the end.
    EXPECT_FALSE(cache.seekFrame(20));   // between two entries
    EXPECT_TRUE(cache.atEnd());

    // An existing frame keeps its matches and still takes the cursor.
    cache.addFrame(10, {5, 5}, {linkMatches(ramp(5)), linkMatches(ramp(5))});
    EXPECT_EQ(cache.currentFrame(), 10);
    EXPECT_EQ(cache.linkMatches(0).size(), 1);
    EXPECT_EQ(cache.linkMatches(1).size(), 0);
    // Counts beyond the matcher's columns are not read.
    cache.addFrame(40, {3, -2}, {linkMatches(ramp(1)), linkMatches(ramp(1))});
    EXPECT_EQ(cache.linkMatches(0).size(), 1);
    EXPECT_EQ(cache.linkMatches(1).size(), 0);

    // A copy takes the entries but not the cursor, although the source stands on frame 40.
    RmsMatchesCache copy(cache);
    EXPECT_TRUE(copy.atEnd());
    ASSERT_TRUE(copy.seekFrame(30));
    // Writing through the copy must not reach the source, which still has 5.0 in this place below.
    copy.linkMatches(1)[0].x1 = 100.0f;
    ASSERT_TRUE(cache.seekFrame(30));
    EXPECT_EQ(cache.linkMatches(1)[0].x1, 5.0f);
    // Assignment resets the cursor too, even though both caches stood on frame 30.
    copy = cache;
    EXPECT_TRUE(copy.atEnd());

    cache.clear();
    EXPECT_TRUE(cache.atEnd());
    EXPECT_TRUE(cache.links.isEmpty());
    EXPECT_FALSE(cache.seekFrame(30));
}

TEST(RmsMatchesCache, KeepAndDropMatches)
{
    RmsMatchesCache cache;
    cache.links = {{0, 1}};
    cache.addFrame(7, {10}, {linkMatches(ramp(10))});
    // The result follows the given indexes as they stand, neither sorted nor made unique: 9, 2, 2,
    // 5 gives four matches.
    cache.keepMatches(0, {9, 2, 2, 5});
    const RmsMatchList& kept = cache.linkMatches(0);
    ASSERT_EQ(kept.size(), 4);
    EXPECT_EQ(kept[0].x1, 9.0f);
    EXPECT_EQ(kept[1].x1, 2.0f);
    EXPECT_EQ(kept[3].x1, 5.0f);

    struct Case { int n, keep, left; };
    // keep is an upper limit: 25 matches stay 25, 31 and 200 come down to 30, and 0 empties the
    // list.
    const Case cases[] = {{25, 30, 25}, {30, 30, 30}, {31, 30, 30}, {200, 30, 30}, {5, 0, 0}};
    for (const Case& c : cases) {
        RmsMatchesCache one;
        one.links = {{0, 1}};
        // The size also serves as frame number, so each case thins a different frame.
        one.addFrame(c.n, {c.n}, {linkMatches(ramp(c.n))});
        one.dropRandomMatches(0, c.keep);
        const RmsMatchList& list = one.linkMatches(0);
        ASSERT_EQ(list.size(), c.left) << c.n;
        // Strictly rising values show both that the order is kept and that no match was taken
        // twice.
        for (int i = 1; i < list.size(); ++i)
            EXPECT_LT(list[i - 1].x1, list[i].x1) << "order kept";
        // The same frame and link drop the same matches.
        RmsMatchesCache again;
        again.links = {{0, 1}};
        again.addFrame(c.n, {c.n}, {linkMatches(ramp(c.n))});
        again.dropRandomMatches(0, c.keep);
        for (int i = 0; i < list.size(); ++i)
            EXPECT_EQ(again.linkMatches(0)[i].x1, list[i].x1);
    }
}

TEST(RmsMatchesCache, HostileFilesReadSafely)
{
    // 40 bytes: one match and a fragment.
    const QString oneAndABit = QString::fromLatin1(QByteArray(40, '\x01').toBase64());
    // arg fills every %1 with the same block, so the entries differ only in their declared count
    // and in how many lists a frame has.
    const QString text = QStringLiteral(
        "<rmsCurveCache><autorizedLinks><link v1=\"0\" v2=\"1\"/><link v1=\"x\"/></autorizedLinks>"
        "<frame numFrame=\"1\"><link nbMatches=\"2147483648\" matches=\"%1\"/><link nbMatches=\"-5\" matches=\"%1\"/></frame>"
        "<frame numFrame=\"2\"><link nbMatches=\"1000000000\" matches=\"%1\"/><link nbMatches=\"3\" matches=\"\"/></frame>"
        "<frame numFrame=\"3\"><link nbMatches=\"1\" matches=\"%1\"/></frame>"
        "<frame numFrame=\"4\"><link/><link/><link/></frame>"
        "<frame numFrame=\"2\"><link nbMatches=\"1\" matches=\"%1\"/><link/></frame>"
        "</rmsCurveCache>").arg(oneAndABit);
    RmsMatchesCache cache = readBack(text);
    ASSERT_EQ(cache.links.size(), 2);
    // A link with an unreadable v1 and no v2 is kept as 0, 0 instead of being skipped. That makes
    // two links, the number of lists each frame below must supply.
    EXPECT_EQ(cache.links[1], qMakePair(0, 0));
    ASSERT_TRUE(cache.seekFrame(1));
    EXPECT_EQ(cache.linkMatches(0).size(), 1);   // what the block holds, not 2^31
    EXPECT_EQ(cache.linkMatches(1).size(), 0);   // a negative count reads nothing
    ASSERT_TRUE(cache.seekFrame(2));             // the later duplicate wins
    EXPECT_EQ(cache.linkMatches(0).size(), 1);
    EXPECT_EQ(cache.linkMatches(1).size(), 0);
    EXPECT_FALSE(cache.seekFrame(3));            // one list for two links: left out
    EXPECT_FALSE(cache.seekFrame(4));            // three lists for two links
}

TEST(RmsMatchesCache, ParallelLinkOperations)
{
    constexpr int Links = 8;
    RmsMatchesCache cache;
    QVector<int> counts;
    QVector<RmsLinkMatches> results;
    for (int b = 0; b < Links; ++b) {
        cache.links.append({b, b + 1});
        // Lists of 60 to 67 matches: keeping the even indexes leaves 30 to 34, still more than the
        // 20 asked for afterwards, so every link ends at exactly 20.
        counts.append(60 + b);
        results.append(linkMatches(ramp(60 + b)));
    }
    cache.addFrame(3, counts, results);
    const RmsMatchesCache shared(cache);   // shares every list with the cache
    // The cursor is placed once before the threads start; they share that position and each
    // touches only its own link.
    ASSERT_TRUE(cache.seekFrame(3));
    std::vector<std::thread> threads;
    for (int b = 0; b < Links; ++b)
        threads.emplace_back([&cache, b] {
            QVector<int> even;
            for (int i = 0; i < cache.linkMatches(b).size(); i += 2)
                even.append(i);
            cache.keepMatches(b, even);
            cache.dropRandomMatches(b, 20);
        });
    for (auto& t : threads)
        t.join();
    for (int b = 0; b < Links; ++b)
        EXPECT_EQ(cache.linkMatches(b).size(), 20);
    // The const copy is looked at through another copy, which can be given a cursor of its own.
    RmsMatchesCache original(shared);
    ASSERT_TRUE(original.seekFrame(3));
    // Still 60 + 7 = 67 matches, so thinning in the threads gave the cache its own lists and left
    // the shared ones alone.
    EXPECT_EQ(original.linkMatches(Links - 1).size(), 60 + Links - 1);
}
