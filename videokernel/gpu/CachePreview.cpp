/*
 * Stores encoded preview frames in a hash together with a running byte total, both changed under
 * the same exclusive lock. Adding a frame encodes it without the lock, stores it, then removes
 * frames one by one until the total fits the bound. Signals are emitted after the lock is
 * released, so a directly connected slot may call back into the cache without a deadlock.
 */
#include "gpu/CachePreview.h"

#include "ZImage.h"
#include "ZPicBitmap.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

CachePreview::CachePreview() : QObject(nullptr) {}

CachePreview::~CachePreview()
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_frames.clear();
    m_totalBytes = 0;
}

void CachePreview::setMaxSize(qint64 bytes)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_maxSize = bytes;
}

void CachePreview::setJpegQuality(int quality)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_jpegQuality = quality;
}

qint64 CachePreview::totalBytes() const
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    return m_totalBytes;
}

int CachePreview::count() const
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    return m_frames.size();
}

QByteArray CachePreview::add(int frame, const QImage& image, bool interrupted)
{
    int quality;
    {
        // The quality is copied under a short shared lock, so the slow encoding below holds up
        // neither lookups nor a clear.
        std::shared_lock<std::shared_mutex> lock(m_lock);
        quality = m_jpegQuality;
    }
    QByteArray bytes;
    // A picture the encoder refuses gives empty bytes, stored like any other.
    try {
        // JPEG carries no alpha: the picture goes in as 8-bit RGB.
        const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        // Rows are copied one at a time because QImage pads its lines to 4 bytes: a picture 5
        // pixels wide has 15 bytes of colour in a 16-byte line.
        ZImage picture(rgb.width(), rgb.height(), ZImage::RGB, 8);
        for (int y = 0; y < rgb.height(); ++y)
            std::memcpy(picture.line(y), rgb.constScanLine(y), size_t(rgb.width()) * 3);
        uint8_t* data = nullptr;
        unsigned size = 0;
        picture.saveToMemory(data, size, QStringLiteral("jpeg"), quality);
        if (data) {
            // The encoder's buffer is copied into the byte array and then given back through the
            // library's own release function.
            bytes = QByteArray(reinterpret_cast<const char*>(data), int(size));
            zpic::freeMemory(data);
        }
    } catch (...) {
        bytes.clear();
    }
    if (interrupted)
        return QByteArray();

    {
        std::unique_lock<std::shared_mutex> lock(m_lock);
        auto it = m_frames.find(frame);
        if (it != m_frames.end()) {
            // The old size leaves the total before the new one is added below: replacing 300 bytes
            // by 200 in a total of 1000 gives 900.
            m_totalBytes -= it.value().size();
            it.value() = bytes;
        } else {
            m_frames.insert(frame, bytes);
        }
        m_totalBytes += bytes.size();
    }
    emit frameCached(frame);
    // The lock is taken afresh each round, with the bound test and the removal under the same
    // hold. The loop ends when the total fits or nothing is left; a frame larger than the bound
    // ends up evicting itself, yet the caller still gets its bytes.
    for (;;) {
        int victim = 0;
        {
            std::unique_lock<std::shared_mutex> lock(m_lock);
            if (m_totalBytes <= m_maxSize || !evictLocked(frame, victim))
                break;
        }
        emit frameRemovedFromCache(victim);
    }
    return bytes;
}

bool CachePreview::get(int frame, QByteArray* bytes) const
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    auto it = m_frames.constFind(frame);
    if (it == m_frames.constEnd())
        return false;
    // QByteArray shares its data by reference count, so the caller's bytes outlive a later
    // eviction.
    if (bytes)
        *bytes = it.value();
    return true;
}

bool CachePreview::evictLocked(int currentFrame, int& victim)
{
    if (m_frames.isEmpty())
        return false;
    int lowest = 2147483647, highest = 0;
    qint64 lowestSize = 0, highestSize = 0;
    // The hash has no order, so both ends of the range are found by a full scan. With frames 10 to
    // 50 stored and 40 current, the distances are 10 and 30, and frame 10 goes.
    for (auto it = m_frames.constBegin(); it != m_frames.constEnd(); ++it) {
        if (it.key() < lowest) {
            lowest = it.key();
            lowestSize = it.value().size();
        }
        if (it.key() > highest) {
            highest = it.key();
            highestSize = it.value().size();
        }
    }
    // Widened to 64 bits, since the difference of two distant frame numbers can overflow an int.
    const qint64 toHigh = std::llabs(qint64(highest) - currentFrame);
    const qint64 toLow = std::llabs(qint64(lowest) - currentFrame);
    // With only negative frames stored the highest keeps its start value, which names no
    // frame: the lowest goes then.
    if (toHigh <= toLow || !m_frames.contains(highest)) {
        victim = lowest;
        m_totalBytes -= lowestSize;
    } else {
        victim = highest;
        m_totalBytes -= highestSize;
    }
    m_frames.remove(victim);
    return true;
}

void CachePreview::evict(int currentFrame)
{
    int victim = 0;
    bool removed;
    {
        std::unique_lock<std::shared_mutex> lock(m_lock);
        removed = evictLocked(currentFrame, victim);
    }
    if (removed)
        emit frameRemovedFromCache(victim);
}

void CachePreview::clear()
{
    {
        std::unique_lock<std::shared_mutex> lock(m_lock);
        m_frames.clear();
        m_totalBytes = 0;
    }
    emit cacheCleared();
}
