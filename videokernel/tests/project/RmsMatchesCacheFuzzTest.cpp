// The RMS matches cache reader over damaged copies of a cache its own writer made: byte flips,
// inserted markup, numbers and base64, cuts and repeated blocks, from a fixed seed. A damaged
// cache either is refused as a document or reads into a cache whose every entry can be visited
// and written again, and what it writes reads back the same; it never crashes or reads outside
// its buffers (this test is also run under AddressSanitizer).

#include "project/RmsMatchesCache.h"

#include "ZXmlChecks.h"

#include <QDomDocument>
#include <QXmlStreamWriter>

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

RmsLinkMatches linkMatches(int n, float offset)
{
    RmsLinkMatches r;
    r.points1.resize(2, n);
    r.points2.resize(2, n);
    for (int i = 0; i < n; ++i) {
        r.points1.at(1, i) = offset + float(i);
        r.points1.at(0, i) = offset - float(i);
        r.points2.at(1, i) = float(i) * 0.5f;
        r.points2.at(0, i) = 1000.0f - float(i);
    }
    return r;
}

QByteArray written(const RmsMatchesCache& cache)
{
    QString text;
    QXmlStreamWriter xml(&text);
    xml.writeStartElement(QStringLiteral("rmsCurveCache"));
    cache.write(xml);
    xml.writeEndElement();
    return text.toUtf8();
}

QByteArray mutate(QByteArray bytes, std::mt19937& random)
{
    static const char* pieces[] = {"<", ">", "\"", "=", "/>", "</frame>", "<frame numFrame=\"-1\">",
                                   "<link v1=\"2147483647\" v2=\"-2147483648\"/>", "nbMatches=\"2147483647\"",
                                   "nbMatches=\"-1\"", "matches=\"AAAA\"", "matches=\"////////////\"", "==", "99999999999",
                                   "<link/>", "numFrame=\"1e9\"", "&#0;", "&amp;", " "};
    const int edits = 1 + int(random() % 4);
    for (int e = 0; e < edits && !bytes.isEmpty(); ++e) {
        const int at = int(random() % uint(bytes.size()));
        switch (random() % 5) {
        case 0:
            bytes[at] = char(random() % 256);
            break;
        case 1: {
            const char* piece = pieces[random() % (sizeof(pieces) / sizeof(pieces[0]))];
            bytes.insert(at, piece, int(std::strlen(piece)));
            break;
        }
        case 2:
            bytes.truncate(at);
            break;
        case 3:
            bytes.remove(at, int(random() % 64));
            break;
        default:
            bytes.insert(at, bytes.mid(at, int(random() % 256)));
            break;
        }
    }
    return bytes;
}

// Every frame of the cache visited through the cursor, every link's list read whole.
long long visit(RmsMatchesCache& cache)
{
    long long sum = 0;
    std::vector<int> frames;
    for (const auto& entry : cache.frameMap())
        frames.push_back(entry.first);
    for (int frame : frames) {
        EXPECT_TRUE(cache.seekFrame(frame)) << frame;
        for (int link = 0; link < cache.links.size(); ++link)
            for (const RmsMatch& m : cache.linkMatches(link))
                sum += (m.x1 == m.x1) + (m.y2 == m.y2);
    }
    return sum;
}

TEST(RmsMatchesCacheFuzz, DamagedCachesReadOrAreRefused)
{
    RmsMatchesCache seedCache;
    seedCache.links = {{0, 1}, {1, 2}, {0, 2}};
    for (int frame = 0; frame < 6; ++frame)
        seedCache.addFrame(frame * 30, {frame, 2 * frame, 3},
                           {linkMatches(frame, 10.0f), linkMatches(2 * frame, 20.0f), linkMatches(3, 30.0f)});
    const QByteArray seed = written(seedCache);

    std::mt19937 random(20261219u);
    int read = 0, refused = 0;
    for (int round = 0; round < 2000; ++round) {
        const QByteArray bytes = mutate(seed, random);
        QDomDocument doc;
        if (!zxml::documentProblem(bytes).isEmpty() || !doc.setContent(bytes)) {
            ++refused;
            continue;
        }
        RmsMatchesCache cache;
        cache.read(doc.documentElement());
        visit(cache);
        // What was read writes again, and that reads back to the same entries.
        const QByteArray again = written(cache);
        QDomDocument second;
        ASSERT_TRUE(second.setContent(again)) << round;
        RmsMatchesCache back;
        back.read(second.documentElement());
        ASSERT_EQ(back.links, cache.links) << round;
        ASSERT_EQ(back.frameMap().size(), cache.frameMap().size()) << round;
        EXPECT_EQ(written(back), again) << round;
        ++read;
    }
    // The damage is varied enough to reach both outcomes.
    EXPECT_GT(read, 0);
    EXPECT_GT(refused, 0);
}

} // namespace
