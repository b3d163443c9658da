#pragma once
// The preview frame cache: the preview frames already stitched, JPEG-compressed and keyed by
// frame number, so that replaying or scrubbing over them needs no new stitching. The total of
// the stored bytes is bounded; a frame that pushes it over the bound drops frames from the end
// of the cached range farther from the frame just added.
//
// Threads: the preview thread adds (and through add evicts), the consumer's thread looks
// frames up, the main thread clears between runs. Lookups share one reader/writer lock that
// adds, evictions and clears take exclusively, so no clear frees an entry under a lookup.

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QVariant>
#include <QVariantList>

#include <shared_mutex>

// One frame announced to the preview consumer. A record whose time is kEndOfVideo marks the
// end of the video.
class CachedPreviewFrame
{
public:
    static constexpr qint64 kEndOfVideo = 9223372036854775807LL;

    CachedPreviewFrame() = default;
    CachedPreviewFrame(int frame, const QVariant& projectionFrom, const QVariant& projectionTo, double displayRatio,
                       int splitMode, const QVariantList& cameraNums, qint64 time, bool sendTick)
        : m_frame(frame), m_projectionFrom(projectionFrom), m_projectionTo(projectionTo),
          m_displayRatio(displayRatio), m_splitMode(splitMode), m_cameraNums(cameraNums), m_time(time),
          m_sendTick(sendTick)
    {
    }

    int frame() const { return m_frame; }
    const QVariant& projectionFrom() const { return m_projectionFrom; }
    const QVariant& projectionTo() const { return m_projectionTo; }
    double displayRatio() const { return m_displayRatio; }
    int splitMode() const { return m_splitMode; }
    const QVariantList& cameraNums() const { return m_cameraNums; }
    qint64 time() const { return m_time; }
    bool sendTick() const { return m_sendTick; }
    bool isEndOfVideo() const { return m_time == kEndOfVideo; }

private:
    int m_frame = -1;
    QVariant m_projectionFrom;
    QVariant m_projectionTo;
    double m_displayRatio = 1.0;
    int m_splitMode = 0;
    QVariantList m_cameraNums;
    qint64 m_time = 0;
    bool m_sendTick = false;
};

class CachePreview : public QObject
{
    Q_OBJECT
public:
    CachePreview();
    ~CachePreview() override;

    // Bound of the stored bytes; nothing is evicted before the next add.
    void setMaxSize(qint64 bytes);
    // JPEG quality level of later adds.
    void setJpegQuality(int quality);
    qint64 maxSize() const { return m_maxSize; }
    int jpegQuality() const { return m_jpegQuality; }
    qint64 totalBytes() const;
    int count() const;

    // Encodes the picture; unless interrupted, stores it under the frame (replacing what was
    // there), announces it and evicts while over the bound. The encoded bytes, also when they
    // were evicted at once; empty, nothing stored and nothing emitted when interrupted.
    QByteArray add(int frame, const QImage& image, bool interrupted);
    // True when the frame is stored; its bytes (shared) into *bytes when bytes is not null.
    bool get(int frame, QByteArray* bytes) const;
    // Drops the end of the cached range farther from currentFrame (the lowest frame on equal
    // distances).
    void evict(int currentFrame);
    // Frees every frame; always announces it.
    void clear();

signals:
    void frameCached(int frame);
    void frameRemovedFromCache(int frame);
    void cacheCleared();

private:
    // Caller holds the lock exclusively; the removed frame, or none when empty.
    bool evictLocked(int currentFrame, int& victim);

    QHash<int, QByteArray> m_frames;
    qint64 m_maxSize = 1024;
    int m_jpegQuality = 11;
    qint64 m_totalBytes = 0;
    mutable std::shared_mutex m_lock;
};
