#pragma once
// The per-picture cache of loaded bitmaps and the process-wide registry of these caches.
//
// A cache keeps full and reduced copies of one picture file, in memory or parked in temporary
// files (ZImage::writeCache / ZImage::readCache). The registry maps a picture file path to its
// cache; both are guarded by their own mutex.

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

class ZImage;

class ImageCache
{
public:
    ImageCache() = default;
    // Clears the cache and removes every temporary file it lists.
    ~ImageCache();
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

    // Deletes every cached item, under the cache's mutex.
    void clear();

    // Takes ownership of an item kept under key (replacing and deleting a previous one).
    void insert(int key, ZImage* image);
    ZImage* item(int key) const;
    int itemCount() const;
    // Records a temporary file the cache parked a picture in.
    void addTemporaryFile(const QString& path);
    QStringList temporaryFiles() const;

private:
    mutable QMutex m_mutex;
    QHash<int, ZImage*> m_items;
    QStringList m_temporaryFiles;
};

struct ImageCacheRegistry
{
    QHash<QString, ImageCache*> caches;
    QMutex mutex;
    qint32 usedItems = 0;
    qint32 maxItems = 256;

    ImageCacheRegistry() = default;
    // Destroys every registered cache.
    ~ImageCacheRegistry();
    ImageCacheRegistry(const ImageCacheRegistry&) = delete;
    ImageCacheRegistry& operator=(const ImageCacheRegistry&) = delete;
};
