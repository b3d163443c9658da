/*
 * Holds feature matches by frame and link in a map, and saves them to XML and loads them back.
 * addFrame converts the matcher's matrices into lists, seekFrame finds a stored frame, and the
 * thinning methods then edit its lists through the cursor, a map iterator. Since it points into
 * frames, whatever replaces or empties that map also has to reset it. On disk a list is one base64
 * block of doubles plus its count.
 */
#include "project/RmsMatchesCache.h"

#include <QByteArray>
#include <QDataStream>
#include <QDomElement>
#include <QXmlStreamWriter>

#include <random>

namespace {

constexpr int MatchBytes = 32;   // four big-endian doubles

QByteArray encode(const RmsMatchList& list)
{
    QByteArray bytes;
    if (list.isEmpty())
        return bytes;
    bytes.reserve(list.size() * MatchBytes);
    QDataStream out(&bytes, QIODevice::WriteOnly);
    for (const RmsMatch& m : list)
        out << double(m.x1) << double(m.y1) << double(m.x2) << double(m.y2);
    return bytes;
}

// A partial match at the end is dropped and the smaller of the two counts wins: 70 bytes hold 70 /
// 32 = 2 matches, so a count of 5 yields 2 and a negative one yields none.
RmsMatchList decode(const QByteArray& bytes, qint64 count)
{
    RmsMatchList list;
    const qint64 held = bytes.size() / MatchBytes;
    const qint64 n = std::min(count, held);
    if (n <= 0)
        return list;
    list.reserve(int(n));
    QDataStream in(bytes);
    for (qint64 i = 0; i < n; ++i) {
        double v[4];
        in >> v[0] >> v[1] >> v[2] >> v[3];
        list.append(RmsMatch{float(v[0]), float(v[1]), float(v[2]), float(v[3])});
    }
    return list;
}

} // namespace

RmsMatchesCache::RmsMatchesCache() : cursor(frames.end()) {}

// An iterator into the other object's map would be of no use here, so the copy starts with its own
// end.
RmsMatchesCache::RmsMatchesCache(const RmsMatchesCache& other)
    : links(other.links), frames(other.frames), cursor(frames.end())
{
}

RmsMatchesCache& RmsMatchesCache::operator=(const RmsMatchesCache& other)
{
    if (&other != this) {
        links = other.links;
        frames = other.frames;
    }
    cursor = frames.end();
    return *this;
}

void RmsMatchesCache::clear()
{
    frames.clear();
    links.clear();
    cursor = frames.end();
}

bool RmsMatchesCache::seekFrame(int frame)
{
    cursor = frames.find(frame);
    return cursor != frames.end();
}

unsigned RmsMatchesCache::linkCount() const
{
    return unsigned(cursor->second.size());
}

RmsMatchList& RmsMatchesCache::linkMatches(int link)
{
    return cursor->second[std::size_t(link)];
}

void RmsMatchesCache::keepMatches(int link, const QVector<int>& indices)
{
    RmsMatchList& list = linkMatches(link);
    // The indices refer to the old list, so the result is built aside; an index given twice yields
    // the match twice.
    RmsMatchList kept;
    kept.reserve(indices.size());
    for (int i : indices)
        kept.append(list.at(i));
    list = kept;
}

void RmsMatchesCache::dropRandomMatches(int link, int keep)
{
    RmsMatchList& list = linkMatches(link);
    const int n = list.size();
    if (n - keep <= 0)
        return;
    // The output of seed_seq and mt19937 is fixed by the C++ standard, while that of the standard
    // distributions is not; the plain remainder below therefore gives the same choices with any
    // standard library.
    std::seed_seq seed{unsigned(cursor->first), unsigned(link)};
    std::mt19937 generator(seed);
    // c is the list's current size, which keeps the index in range: from 5 down to 3 the draws are
    // taken modulo 5, then 4.
    for (int c = n; c > keep; --c) {
        const unsigned r = unsigned(generator());
        list.remove(int(r % unsigned(c)));
    }
}

RmsMatchesCache::FrameMap::iterator RmsMatchesCache::addFrame(int frame, const QVector<int>& counts,
                                                              const QVector<RmsLinkMatches>& results)
{
    const auto found = frames.find(frame);
    if (found != frames.end()) {
        cursor = found;
        return cursor;
    }
    // One list per link, left empty where counts or results are too short, because read refuses a
    // frame with another number of lists.
    FrameLists lists(std::size_t(links.size()));
    for (int b = 0; b < links.size(); ++b) {
        if (b >= counts.size() || b >= results.size())
            continue;
        const ZMatrix& p = results[b].points1;
        const ZMatrix& q = results[b].points2;
        // Never past the columns the matcher filled.
        const int n = std::min({counts[b], p.rows >= 2 ? p.cols : 0, q.rows >= 2 ? q.cols : 0});
        RmsMatchList& list = lists[std::size_t(b)];
        list.reserve(std::max(n, 0));
        // The matrices have y in row 0 but RmsMatch has x first, hence row 1 before row 0.
        for (int i = 0; i < n; ++i)
            list.append(RmsMatch{float(p.at(1, i)), float(p.at(0, i)), float(q.at(1, i)), float(q.at(0, i))});
    }
    cursor = frames.emplace(frame, std::move(lists)).first;
    return cursor;
}

void RmsMatchesCache::write(QXmlStreamWriter& xml) const
{
    xml.writeStartElement(QStringLiteral("autorizedLinks"));
    for (const auto& l : links) {
        xml.writeStartElement(QStringLiteral("link"));
        xml.writeAttribute(QStringLiteral("v1"), QString::number(l.first));
        xml.writeAttribute(QStringLiteral("v2"), QString::number(l.second));
        xml.writeEndElement();
    }
    xml.writeEndElement();
    for (const auto& entry : frames) {
        xml.writeStartElement(QStringLiteral("frame"));
        xml.writeAttribute(QStringLiteral("numFrame"), QString::number(entry.first));
        for (const RmsMatchList& list : entry.second) {
            xml.writeStartElement(QStringLiteral("link"));
            xml.writeAttribute(QStringLiteral("nbMatches"), QString::number(list.size()));
            xml.writeAttribute(QStringLiteral("matches"), QString::fromLatin1(encode(list).toBase64()));
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
}

void RmsMatchesCache::read(const QDomElement& element)
{
    clear();
    // Links have to be read before the frames, whose list counts are checked against them.
    const QDomElement linkList = element.firstChildElement(QStringLiteral("autorizedLinks"));
    for (QDomElement l = linkList.firstChildElement(QStringLiteral("link")); !l.isNull();
         l = l.nextSiblingElement(QStringLiteral("link")))
        links.append({l.attribute(QStringLiteral("v1"), QStringLiteral("0")).toInt(),
                      l.attribute(QStringLiteral("v2"), QStringLiteral("0")).toInt()});

    for (QDomElement f = element.firstChildElement(QStringLiteral("frame")); !f.isNull();
         f = f.nextSiblingElement(QStringLiteral("frame"))) {
        const int frame = f.attribute(QStringLiteral("numFrame"), QStringLiteral("0")).toInt();
        FrameLists lists;
        for (QDomElement l = f.firstChildElement(QStringLiteral("link")); !l.isNull();
             l = l.nextSiblingElement(QStringLiteral("link"))) {
            // A missing or unreadable count becomes 0 and gives an empty list, which still takes
            // its place so that later links keep their index.
            const qint64 count = l.attribute(QStringLiteral("nbMatches"), QStringLiteral("0")).toLongLong();
            const QByteArray bytes = QByteArray::fromBase64(l.attribute(QStringLiteral("matches")).toLatin1());
            lists.push_back(decode(bytes, count));
        }
        if (lists.size() != std::size_t(links.size())) {
            frames.erase(frame);   // a later duplicate wins, also when it is left out
            continue;
        }
        frames[frame] = std::move(lists);
    }
    cursor = frames.end();
}
