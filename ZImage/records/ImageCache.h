#pragma once
// The process-wide cache of decoded input pictures.
//
// Every picture file has one entry, keyed by the picture record's cacheKey; an entry keeps one
// item per requested size and sample depth. Reduced sizes are resized from a larger image of the
// same depth already in memory rather than decoded again. Ordinary pictures are decoded again
// from their file when an evicted image is needed (source mode); deep camera-raw pictures are
// decoded once at full size and every image of them is parked in a temporary TIFF file from
// which it is read back (temporary-file mode). Images no one holds stay in memory until the
// estimate of all loaded images exceeds the limit; then whole pictures are released, least
// recently used first, by the next unlock.
//
// Locks: the cache mutex guards the entry table and eviction; each entry has its own mutex
// guarding its items. Whoever needs both takes the cache mutex first. Decoding runs under the
// entry mutex alone, so one slow picture blocks neither the cache nor other pictures.

#include <QHash>
#include <QPointer>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class ImageCache;
class ImageDef;
class ZImage;

class ImageCacheItem
{
public:
    ImageCacheItem(int width, int height, int bits, int lastUse);
    // Removes the temporary file, when the item has one.
    ~ImageCacheItem();
    ImageCacheItem(const ImageCacheItem&) = delete;
    ImageCacheItem& operator=(const ImageCacheItem&) = delete;

    // Estimate of the loaded image: width x height x (bits / 2) bytes, four samples a pixel.
    qint64 MemorySize() const;
    // Frees the pixels; the item has no image afterwards.
    void Unload();
    // The item's temporary file, asking the temporary-folder manager for one on first use.
    // Throws "No more space in temporary folder" when no folder has room.
    QString TempFilePath();

    QString tempFile;
    std::unique_ptr<ZImage> image;
    int lockCount = 0;
    int width = 0;
    int height = 0;
    int lastUse = 0;
    quint16 bits = 8;
    bool loaded = false;
};

class ImageCacheEntry
{
public:
    // The file values of the picture are kept with the entry, so that it can reload the pixels
    // whatever becomes of the record.
    ImageCacheEntry(ImageCache& cache, ImageDef* picture);
    ~ImageCacheEntry();
    ImageCacheEntry(const ImageCacheEntry&) = delete;
    ImageCacheEntry& operator=(const ImageCacheEntry&) = delete;

    // The picture at width x height with the file's sample depth (fullDepth) or 8 bits, with one
    // more lock on its item. Takes the entry mutex.
    ZImage* Lock(int width, int height, bool fullDepth);
    // Gives back one lock of the item (nothing when it has none). The caller holds the cache
    // mutex.
    void Unlock(int width, int height, bool fullDepth);
    // Unloads every loaded item without locks; returns the estimated bytes freed.
    qint64 Purge();
    qint64 MemoryUsed();
    bool HasReleasable();
    // Whether the item is loaded (for the record's IsCached).
    bool IsLoaded(int width, int height, bool fullDepth);
    // Total of the lock counts of the items.
    int LockCount();

    // With the entry mutex held.
    ImageCacheItem* FindItem(int width, int height, int bits) const;
    ImageCacheItem* FindLarger(int width, int height, int bits) const;
    bool FillNewItem(std::unique_ptr<ImageCacheItem>& item);
    void Reload(ImageCacheItem& item);

    QPointer<ImageDef> picture;
    std::vector<std::unique_ptr<ImageCacheItem>> items;
    std::mutex lock;
    bool reloadFromSource = true;

    QString filePath;
    int fullWidth = 0;
    int fullHeight = 0;
    int fileBits = 8;
    // The file as it was when the entry was made: an entry is handed to a later record of the
    // path only while the file still has this size and modification time.
    qint64 fileSize = -1;
    qint64 fileModified = 0;

    // Whether the file and the record's picture are still the ones the entry was made for.
    bool Matches(const ImageDef& record) const;

private:
    int bitsFor(bool fullDepth) const { return fullDepth ? fileBits : 8; }
    // Decodes the picture file into image (the cache's source loader).
    void loadSource(ZImage& image, bool keepDepth) const;
    // The loaded image of an item that was found, reloading it when needed; the lock it takes
    // is given back when the reload fails.
    ZImage* lockFound(ImageCacheItem& item);

    ImageCache& m_cache;
};

class ImageCache
{
public:
    // Decodes a picture file into an empty image, keeping its sample depth or giving 8 bits.
    using SourceLoader = std::function<void(ZImage& image, const QString& path, bool keepDepth)>;

    ImageCache();
    // Destroys every entry: purges it, removes the temporary files of its items and destroys
    // the record it still reports alive.
    ~ImageCache();
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

    // The process-wide cache, made with its defaults when the image library did not make one.
    static ImageCache& shared();

    // With the cache mutex held.
    ImageCacheEntry* FindEntry(const QString& key) const;
    // The entry of the record's key, made (and registered) when there is none. With the cache
    // mutex held.
    std::shared_ptr<ImageCacheEntry> FindOrCreateEntry(ImageDef& picture);
    // Keeps an entry that was detached while a lock was being taken on it until that lock is
    // given back. With the cache mutex held.
    void KeepLocked(const QString& key, const std::shared_ptr<ImageCacheEntry>& entry);
    // Releases loaded unlocked images, whole entries least recently used first, until the
    // estimate is at most the limit or nothing more can be released.
    void Trim();
    // Takes the entry of key out of the table (after purging it). An entry still holding locks
    // is kept aside until its last lock is given back; others are destroyed at once.
    void Detach(const QString& key);
    // Notes a lock taken on the entry of key that handed out image, so that it is given back to
    // that entry. With the cache mutex held.
    void NoteLock(const QString& key, const std::shared_ptr<ImageCacheEntry>& entry, const ZImage* image,
                  int width, int height, bool fullDepth);
    // Gives back exactly the lock that handed out image, on whatever thread it was taken and
    // whatever was locked or refreshed since. An entry detached from its key goes with its last
    // lock. Nothing happens when no lock handed out that image. The caller holds the cache mutex.
    void UnlockImage(const ZImage* image);
    // Gives back one lock of that size under the key. While the locks of that size are all on
    // one image, one of them is given back at once. When they are on several images (locks
    // across a refresh, on the entries the key has had) the size cannot tell which one is
    // meant: the unlock is owed to them, and none of them is given back until each is, by size
    // or by image, or until those left are all on one image. So no image is freed while a lock
    // on it may still be held. Nothing happens when no lock of that size is left to give back.
    // The caller holds the cache mutex.
    void UnlockItem(const QString& key, int width, int height, bool fullDepth);
    // Gives back a lock taken on the entry that was never noted (NoteLock). The caller holds the
    // cache mutex.
    void GiveBack(const QString& key, const std::shared_ptr<ImageCacheEntry>& entry, int width, int height,
                  bool fullDepth);

    // How many records of held locks the cache keeps: one per size and entry on which locks are
    // held, whatever the number of locks. The caller holds the cache mutex.
    std::size_t HeldLockRecords() const { return m_held.size(); }

    // The live record registered under the key of path; takes the cache mutex.
    ImageDef* FindPicture(const QString& path);

    // Lower-case hexadecimal MD5 of the path's local 8-bit encoding, cut at its first zero byte.
    static QString keyOf(const QString& path);

    int nextUse() { return ++useCounter; }
    int currentUse() const { return useCounter.load(std::memory_order_relaxed); }

    void setSourceLoader(SourceLoader loader);
    const SourceLoader& sourceLoader() const { return m_loader; }

    QHash<QString, std::shared_ptr<ImageCacheEntry>> entries;
    std::mutex mutex;
    std::atomic<int> useCounter{0};
    int memoryLimitMiB = 256;

private:
    // The locks of one size under one key.
    struct LockSize
    {
        QString key;
        int width;
        int height;
        bool fullDepth;
        bool operator==(const LockSize& other) const
        {
            return key == other.key && width == other.width && height == other.height && fullDepth == other.fullDepth;
        }
    };

    // The locks of one size held on one entry. While any of them is held its item is never
    // unloaded, so they all handed out the same image.
    struct HeldLocks
    {
        LockSize size;
        std::shared_ptr<ImageCacheEntry> entry;
        const ZImage* image;
        int count;
    };

    // Unlocks by size owed to the held locks of a size that are on several images.
    struct OwedUnlocks
    {
        LockSize size;
        int count;
    };

    // Gives back one of the held locks and forgets it (and the record with its last lock).
    void release(std::vector<HeldLocks>::iterator held);
    // The locks held of size, and in records how many records (entries) they are on.
    long heldCount(const LockSize& size, int* records) const;
    // Gives back the unlocks owed to the locks of size once they can be told apart: when every
    // one of those locks is owed, or when those left are all on one image.
    void settle(const LockSize& size);

    std::vector<std::pair<QString, std::shared_ptr<ImageCacheEntry>>> m_detached;
    // One record per size and entry that has locks held, however many locks it counts.
    std::vector<HeldLocks> m_held;
    std::vector<OwedUnlocks> m_owed;
    SourceLoader m_loader;
};
