#pragma once
// Point matches of every frame the RMS analysis has matched, one list per authorised link (a
// pair of pictures of the reference panorama), kept so that the curve can be computed again
// after the calibration changed without detecting and matching features anew.
//
// The per-link operations work on the entry under the cursor, which seekFrame and addFrame
// place; the cursor is at the end after construction, clear, a failed seek and a copy.
// linkMatches, keepMatches and dropRandomMatches may run on different links of that entry from
// several threads at once.

#include "ZMatrix.h"

#include <QPair>
#include <QVector>

#include <map>
#include <vector>

class QDomElement;
class QXmlStreamWriter;

// One match: (x1, y1) in picture v1 of the link, (x2, y2) in picture v2, in pixels.
struct RmsMatch
{
    float x1 = 0.0f;
    float y1 = 0.0f;
    float x2 = 0.0f;
    float y2 = 0.0f;
};

using RmsMatchList = QVector<RmsMatch>;

// The matches of one link as the matcher gives them: two 2 x n coordinate matrices (row 0 y,
// row 1 x), points1 in picture v1, points2 in picture v2.
struct RmsLinkMatches
{
    ZMatrix points1;
    ZMatrix points2;
};

class RmsMatchesCache
{
public:
    using FrameLists = std::vector<RmsMatchList>;
    using FrameMap = std::map<int, FrameLists>;

    RmsMatchesCache();
    RmsMatchesCache(const RmsMatchesCache& other);
    RmsMatchesCache& operator=(const RmsMatchesCache& other);

    void clear();
    // Cursor on the entry of exactly that frame; at the end and false without one.
    bool seekFrame(int frame);
    bool atEnd() const { return cursor == frames.end(); }
    // Number of match lists of the entry under the cursor.
    unsigned linkCount() const;
    RmsMatchList& linkMatches(int link);
    // The link's list becomes the matches at the indices, in their order.
    void keepMatches(int link, const QVector<int>& indices);
    // Removes random matches (order kept) until at most keep remain. The choices come from a
    // generator seeded from the frame and the link, so a run can be repeated.
    void dropRandomMatches(int link, int keep);
    // Stores counts[b] matches of results[b] for every link b under the frame, unless the frame
    // already has an entry (which is kept); the cursor moves onto the frame's entry either way.
    FrameMap::iterator addFrame(int frame, const QVector<int>& counts, const QVector<RmsLinkMatches>& results);

    // Content of the element "rmsCurveCache" open in the stream.
    void write(QXmlStreamWriter& xml) const;
    // Replaces everything by the content of an "rmsCurveCache" element. Counts are checked
    // against the data: a block yields at most the matches it holds, and a frame whose number
    // of lists differs from the number of links is left out (it is matched again).
    void read(const QDomElement& element);

    const FrameMap& frameMap() const { return frames; }
    // Frame of the entry under the cursor (the cursor must be on one).
    int currentFrame() const { return cursor->first; }

    QVector<QPair<int, int>> links;

private:
    FrameMap frames;
    FrameMap::iterator cursor;
};
