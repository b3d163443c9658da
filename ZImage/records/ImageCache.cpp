/*
 * Hands out decoded pictures by size and depth, counts the locks on them and unloads what no one
 * holds. A request goes to an entry's Lock, which returns an existing item, reloading its pixels
 * if they were unloaded, or has FillNewItem make one by decoding or resizing. The cache notes each
 * lock with the image it gave out, so that UnlockImage and UnlockItem can lead it back to the
 * right entry even after Detach has taken that entry out of the table. Trim then purges whole
 * entries by their last use. Items outlive their pixels: unloading keeps the item and its
 * temporary file for a later reload.
 */
#include "records/ImageCache.h"

#include "records/ImageDef.h"
#include "QuotedValue.h"
#include "ZException.h"
#include "ZImage.h"
#include "ZImageLibrary.h"
#include "ZTempFolderManager.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace {

// Room asked of the temporary folders beyond the samples, for the TIFF header and directory.
constexpr qint64 tempFileMargin = 1 << 20;

void defaultSourceLoader(ZImage& image, const QString& path, bool keepDepth)
{
    image.readCache(path, keepDepth);
}

} // namespace

// ---- item --------------------------------------------------------------------------------------

ImageCacheItem::ImageCacheItem(int w, int h, int b, int use)
    : width(w), height(h), lastUse(use), bits(quint16(b)), loaded(true)
{
}

ImageCacheItem::~ImageCacheItem()
{
    // The pixels are dropped before the file that holds their copy is removed.
    image.reset();
    if (!tempFile.isEmpty())
        ZTempFolderManager::removeFile(tempFile);
}

qint64 ImageCacheItem::MemorySize() const
{
    return qint64(width) * qint64(height) * qint64(bits / 2);
}

void ImageCacheItem::Unload()
{
    image.reset();
}

QString ImageCacheItem::TempFilePath()
{
    if (tempFile.isEmpty()) {
        // Every channel of the deepest layout a picture can have, plus the file's own overhead.
        const qint64 samples = qint64(width) * qint64(height) * 4;
        // A 1000 x 1000 picture with 16-bit samples asks for 8000000 bytes plus the margin of
        // 1048576. The product is made in 64 bits, as large pictures exceed an int. When no path
        // is given, tempFile stays empty and the next call asks again.
        const qint64 request = samples * qint64(bits) / 8 + tempFileMargin;
        tempFile = ZTempFolderManager::instance()->newFilePath(quint64(request));
        if (tempFile.isEmpty())
            throw ZException(QCoreApplication::translate("ZException", "No more space in temporary folder"),
                             QStringLiteral("File: \"ImageCacheItem\" Line: 272"));
    }
    return tempFile;
}

// ---- entry -------------------------------------------------------------------------------------

ImageCacheEntry::ImageCacheEntry(ImageCache& cache, ImageDef* record)
    : picture(record), m_cache(cache)
{
    // Without a record the full size stays 0 x 0, which also turns off the size check in
    // loadSource.
    if (record) {
        filePath = record->FilePath();
        fullWidth = record->Width();
        fullHeight = record->Height();
        fileBits = record->BitsPerComponent();
        // False only for raw pictures deeper than 8 bits; these use temporary files.
        reloadFromSource = fileBits == 8 || !record->IsRaw();
        const QFileInfo file(filePath);
        // For a missing file fileSize stays -1, so Matches fails even if a file appears at the
        // path later.
        if (file.exists()) {
            fileSize = file.size();
            fileModified = file.lastModified().toMSecsSinceEpoch();
        }
    }
}

bool ImageCacheEntry::Matches(const ImageDef& record) const
{
    if (record.FilePath() != filePath || record.Width() != fullWidth || record.Height() != fullHeight
        || record.BitsPerComponent() != fileBits)
        return false;
    const QFileInfo file(filePath);
    return file.exists() && file.size() == fileSize && file.lastModified().toMSecsSinceEpoch() == fileModified;
}

ImageCacheEntry::~ImageCacheEntry() = default;

void ImageCacheEntry::loadSource(ZImage& image, bool keepDepth) const
{
    // Called with the entry mutex held, so a loader must not lock this entry again.
    const ImageCache::SourceLoader& loader = m_cache.sourceLoader();
    if (loader)
        loader(image, filePath, keepDepth);
    else
        defaultSourceLoader(image, filePath, keepDepth);
    // A file replaced on disk since its record was read: its pixels are not the record's.
    if (fullWidth > 0 && fullHeight > 0 && !image.isEmpty()
        && (image.width() != fullWidth || image.height() != fullHeight)) {
        const QString message = QCoreApplication::translate("QCoreApplication",
                                                            "File \"%1\" has changed: it is %2 x %3 pixels, "
                                                            "its picture was read as %4 x %5 pixels")
                                    .arg(quotedValue(QFileInfo(filePath).absoluteFilePath()))
                                    .arg(image.width())
                                    .arg(image.height())
                                    .arg(fullWidth)
                                    .arg(fullHeight);
        // Emptied before the throw, so the caller is not left with pixels of the wrong size.
        image = ZImage();
        throw ZException(message, QStringLiteral("ImageCache"));
    }
}

ImageCacheItem* ImageCacheEntry::FindItem(int w, int h, int b) const
{
    // Unloaded items are found too; callers that need pixels must check for them or go through
    // lockFound.
    for (const auto& item : items) {
        if (item->width == w && item->height == h && item->bits == b)
            return item.get();
    }
    return nullptr;
}

ImageCacheItem* ImageCacheEntry::FindLarger(int w, int h, int b) const
{
    for (const auto& item : items) {
        // Both sides must be strictly larger: a 4000 x 3000 image does not serve a request for
        // 4000 x 2000. The first match in the order of creation is taken, not the closest in size.
        if (item->loaded && item->image && item->bits == b && item->width > w && item->height > h)
            return item.get();
    }
    return nullptr;
}

void ImageCacheEntry::Reload(ImageCacheItem& item)
{
    // The pixels are built aside and moved in last, so a failed decode leaves the item as it was.
    auto image = std::make_unique<ZImage>();
    if (!reloadFromSource) {
        // FillNewItem wrote this file when the item was made, so the path already exists and no
        // new one is requested.
        image->readCache(item.TempFilePath(), true);
    } else if (item.width == fullWidth && item.height == fullHeight) {
        loadSource(*image, item.bits != 8);
    } else {
        // Reduced sizes come from the file again, whatever larger image is in memory.
        ZImage decoded;
        loadSource(decoded, item.bits != 8);
        decoded.resizeTo(*image, item.width, item.height);
    }
    item.image = std::move(image);
}

ZImage* ImageCacheEntry::lockFound(ImageCacheItem& item)
{
    // Expects the entry mutex to be held. The lock is counted before the reload and taken back on
    // failure, so a throw leaves no lock that nobody could return.
    ++item.lockCount;
    item.lastUse = m_cache.currentUse();
    if (!item.loaded || !item.image) {
        try {
            Reload(item);
        } catch (...) {
            --item.lockCount;
            throw;
        }
        item.loaded = item.image != nullptr;
    }
    return item.image.get();
}

// Takes a new item that already carries the caller's lock but is not yet in items. On true, item
// holds the image to append, possibly a different object from the one passed in. On false, item is
// null and the full-size item in the list carries the lock. If it throws, the unfinished item is
// never listed.
bool ImageCacheEntry::FillNewItem(std::unique_ptr<ImageCacheItem>& item)
{
    const int w = item->width;
    const int h = item->height;
    const int b = item->bits;
    item->image = std::make_unique<ZImage>();

    if (reloadFromSource) {
        if (ImageCacheItem* larger = FindLarger(w, h, b)) {
            larger->image->resizeTo(*item->image, w, h);
            return true;
        }
        if (w == fullWidth && h == fullHeight) {
            loadSource(*item->image, b != 8);
            return true;
        }
        // A reduced size with nothing larger in memory: decode the full picture once, keep it
        // unlocked for the reductions that follow, and resize the request from it. A full-size
        // item that was unloaded is loaded again rather than made twice.
        if (ImageCacheItem* full = FindItem(fullWidth, fullHeight, b)) {
            // It may be loaded (and held) when the request is as wide or as high as the picture.
            if (!full->loaded || !full->image) {
                // No lock is counted on the full item here: the entry mutex is held throughout,
                // and Purge needs it, so the pixels cannot vanish before the resize.
                Reload(*full);
                full->loaded = full->image != nullptr;
            }
            full->lastUse = m_cache.currentUse();
            full->image->resizeTo(*item->image, w, h);
            return true;
        }
        // The passed item is turned into the full-size one and a fresh item takes over the
        // request. Asking for 800 x 600 of a 4000 x 3000 picture lists the large item with no lock
        // and returns the small one with the caller's lock.
        item->width = fullWidth;
        item->height = fullHeight;
        loadSource(*item->image, b != 8);
        auto request = std::make_unique<ImageCacheItem>(w, h, b, m_cache.currentUse());
        request->lockCount = 1;
        request->image = std::make_unique<ZImage>();
        item->image->resizeTo(*request->image, w, h);
        item->lockCount = 0;
        items.push_back(std::move(item));
        item = std::move(request);
        return true;
    }

    // Temporary-file mode: everything derives from the full-size, full-depth image, which is
    // decoded once and parked in a temporary file like every image made from it.
    ImageCacheItem* full = FindItem(fullWidth, fullHeight, fileBits);
    // The full item gets one lock either way, from lockCount = 1 here or from lockFound below.
    // That lock passes to the caller if the full image is what was asked for; otherwise it is
    // given back once the smaller image is made.
    if (!full) {
        auto made = std::make_unique<ImageCacheItem>(fullWidth, fullHeight, fileBits, m_cache.currentUse());
        made->lockCount = 1;
        made->image = std::make_unique<ZImage>();
        loadSource(*made->image, true);
        // Written before the item is listed, since Reload will later read the pixels from this
        // file and not from the source.
        made->image->writeCache(made->TempFilePath());
        full = made.get();
        items.push_back(std::move(made));
    } else {
        lockFound(*full);
    }
    // True only when the full item was made just now; an existing one would have been found by
    // Lock already.
    if (full->width == w && full->height == h && full->bits == b) {
        item = nullptr;  // the caller gets the full item, which carries its lock
        return false;
    }
    try {
        // The resize runs at full depth and the conversion to fewer bits comes last.
        if (b != full->bits) {
            ZImage resized;
            full->image->resizeTo(resized, w, h);
            resized.convertTo(*item->image, resized.bitmapType(), b);
        } else {
            full->image->resizeTo(*item->image, w, h);
        }
    } catch (...) {
        --full->lockCount;
        throw;
    }
    --full->lockCount;
    // Needs only the new image, so the lock on the full one is already back. Without this file the
    // item could not be reloaded after a purge.
    item->image->writeCache(item->TempFilePath());
    return true;
}

ZImage* ImageCacheEntry::Lock(int w, int h, bool fullDepth)
{
    // For an 8-bit file both values of fullDepth give 8, so the two kinds of request share one
    // item.
    const int b = bitsFor(fullDepth);
    // Held while decoding as well: a second request for the same image waits and then finds the
    // finished item.
    std::lock_guard<std::mutex> guard(lock);
    if (ImageCacheItem* item = FindItem(w, h, b))
        return lockFound(*item);

    auto item = std::make_unique<ImageCacheItem>(w, h, b, m_cache.currentUse());
    item->lockCount = 1;
    const bool append = FillNewItem(item);
    if (!append) {
        ImageCacheItem* full = FindItem(fullWidth, fullHeight, fileBits);
        return full ? full->image.get() : nullptr;
    }
    // Fetched before the move empties item. The pointer stays valid when the vector grows, because
    // the vector holds pointers to items and not the items themselves.
    ZImage* image = item->image.get();
    items.push_back(std::move(item));
    return image;
}

void ImageCacheEntry::Unlock(int w, int h, bool fullDepth)
{
    std::lock_guard<std::mutex> guard(lock);
    // The arguments must be those given to Lock, as they alone select the item. Reaching zero
    // unloads nothing; the pixels stay until a purge.
    ImageCacheItem* item = FindItem(w, h, bitsFor(fullDepth));
    if (item && item->lockCount > 0)
        --item->lockCount;
}

qint64 ImageCacheEntry::Purge()
{
    std::lock_guard<std::mutex> guard(lock);
    qint64 freed = 0;
    for (const auto& item : items) {
        if (item->loaded && item->lockCount == 0) {
            // Items stay in the list with loaded cleared, so MemoryUsed stops counting them and
            // the next Lock reloads them.
            freed += item->MemorySize();
            item->loaded = false;
            item->Unload();
        }
    }
    return freed;
}

qint64 ImageCacheEntry::MemoryUsed()
{
    std::lock_guard<std::mutex> guard(lock);
    qint64 total = 0;
    for (const auto& item : items) {
        if (item->loaded)
            total += item->MemorySize();
    }
    return total;
}

bool ImageCacheEntry::HasReleasable()
{
    std::lock_guard<std::mutex> guard(lock);
    return std::any_of(items.begin(), items.end(),
                       [](const std::unique_ptr<ImageCacheItem>& item) { return item->loaded && item->lockCount == 0; });
}

bool ImageCacheEntry::IsLoaded(int w, int h, bool fullDepth)
{
    std::lock_guard<std::mutex> guard(lock);
    const ImageCacheItem* item = FindItem(w, h, bitsFor(fullDepth));
    return item && item->loaded && item->image;
}

int ImageCacheEntry::LockCount()
{
    std::lock_guard<std::mutex> guard(lock);
    int total = 0;
    for (const auto& item : items)
        total += item->lockCount;
    return total;
}

// ---- cache -------------------------------------------------------------------------------------

ImageCache::ImageCache() = default;

ImageCache::~ImageCache()
{
    const auto destroy = [](ImageCacheEntry& entry) {
        entry.Purge();
        entry.items.clear();  // the items remove their temporary files
        // The record is tracked by a QPointer, which is null once the record has been destroyed
        // elsewhere, and deleting null does nothing.
        delete entry.picture.data();
    };
    for (const auto& entry : qAsConst(entries))
        destroy(*entry);
    entries.clear();
    for (auto& detached : m_detached)
        destroy(*detached.second);
    m_detached.clear();
    m_held.clear();
}

ImageCache& ImageCache::shared()
{
    return *sharedImageCache();
}

QString ImageCache::keyOf(const QString& path)
{
    QByteArray bytes = path.toLocal8Bit();
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

ImageCacheEntry* ImageCache::FindEntry(const QString& key) const
{
    const auto it = entries.constFind(key);
    return it == entries.constEnd() ? nullptr : it->get();
}

std::shared_ptr<ImageCacheEntry> ImageCache::FindOrCreateEntry(ImageDef& picture)
{
    // The index operator adds an empty slot for a new key, which is then filled. The pointer is
    // returned by value, so the caller keeps the entry alive even if it is detached after the
    // cache mutex is released.
    std::shared_ptr<ImageCacheEntry>& slot = entries[picture.cacheKey];
    if (!slot)
        slot = std::make_shared<ImageCacheEntry>(*this, &picture);
    return slot;
}

void ImageCache::KeepLocked(const QString& key, const std::shared_ptr<ImageCacheEntry>& entry)
{
    // An entry still in the table needs no second keeper, and one that Detach already put aside
    // must not be listed twice.
    if (FindEntry(key) == entry.get())
        return;
    for (const auto& detached : m_detached) {
        if (detached.second == entry)
            return;
    }
    m_detached.emplace_back(key, entry);
}

ImageDef* ImageCache::FindPicture(const QString& path)
{
    const QString key = keyOf(path);
    std::lock_guard<std::mutex> guard(mutex);
    const ImageCacheEntry* entry = FindEntry(key);
    return entry ? entry->picture.data() : nullptr;
}

void ImageCache::Trim()
{
    // The default of 256 gives 268435456 bytes. A 4000 x 3000 picture at 8 bits counts as
    // 48000000, so five of them fit and a sixth starts the release.
    const qint64 limit = qint64(memoryLimitMiB) * 1048576;
    qint64 total = 0;
    for (const auto& entry : qAsConst(entries))
        total += entry->MemoryUsed();

    while (total > limit) {
        ImageCacheEntry* chosen = nullptr;
        int best = currentUse();
        for (const auto& entry : qAsConst(entries)) {
            int newest = -1;
            bool releasable = false;
            {
                std::lock_guard<std::mutex> guard(entry->lock);
                for (const auto& item : entry->items) {
                    if (!item->loaded)
                        continue;
                    // Locked items count as well, so one recent use protects all images of the
                    // picture, older ones included.
                    newest = std::max(newest, item->lastUse);
                    releasable = releasable || item->lockCount == 0;
                }
            }
            // An entry used at the current count is in use right now and never chosen.
            if (releasable && newest >= 0 && newest < best) {
                best = newest;
                chosen = entry.get();
            }
        }
        if (!chosen)
            break;
        // Purge takes the entry mutex itself, so the guard above must have ended by now. Only what
        // was really freed is subtracted; locked images stay in the total.
        total -= chosen->Purge();
    }
}

void ImageCache::Detach(const QString& key)
{
    std::shared_ptr<ImageCacheEntry> entry = entries.take(key);
    if (!entry)
        return;
    // Purging comes first, so an entry kept aside holds on only to the images that are still
    // locked.
    entry->Purge();
    if (entry->LockCount() > 0)
        m_detached.emplace_back(key, std::move(entry));
}

void ImageCache::NoteLock(const QString& key, const std::shared_ptr<ImageCacheEntry>& entry, const ZImage* image,
                          int width, int height, bool fullDepth)
{
    const LockSize size{key, width, height, fullDepth};
    // Three locks that handed out the same image become one record with a count of 3. A lock on
    // the successor of a detached entry gets its own record, although key and size are equal.
    const auto held = std::find_if(m_held.begin(), m_held.end(), [&](const HeldLocks& h) {
        return h.size == size && h.entry == entry && h.image == image;
    });
    if (held != m_held.end())
        ++held->count;
    else
        m_held.push_back(HeldLocks{size, entry, image, 1});
}

void ImageCache::GiveBack(const QString& key, const std::shared_ptr<ImageCacheEntry>& entry, int width, int height,
                          bool fullDepth)
{
    // Within its entry an item is one per size and depth: the size names the lock's item.
    entry->Unlock(width, height, fullDepth);
    if (FindEntry(key) == entry.get() || entry->LockCount() > 0)
        return;
    // The last lock of a detached entry: its items and their temporary files go with it.
    m_detached.erase(std::remove_if(m_detached.begin(), m_detached.end(),
                                    [&](const std::pair<QString, std::shared_ptr<ImageCacheEntry>>& detached) {
                                        // Compared by entry and not by key, since one key can have
                                        // several detached entries.
                                        return detached.second == entry;
                                    }),
                     m_detached.end());
}

void ImageCache::release(std::vector<HeldLocks>::iterator held)
{
    // Copied because erasing the record invalidates held, and the record may have been what kept
    // the entry alive.
    const LockSize size = held->size;
    const std::shared_ptr<ImageCacheEntry> entry = held->entry;
    if (--held->count == 0)
        m_held.erase(held);
    GiveBack(size.key, entry, size.width, size.height, size.fullDepth);
}

long ImageCache::heldCount(const LockSize& size, int* records) const
{
    long held = 0;
    int found = 0;
    for (const HeldLocks& h : m_held) {
        if (h.size == size) {
            held += h.count;
            ++found;
        }
    }
    if (records)
        *records = found;
    return held;
}

// With 2 locks on one image and 1 on another, a single owed unlock waits. It is carried out when
// the debt reaches 3, or when unlocks by image leave only one of the two records.
void ImageCache::settle(const LockSize& size)
{
    const auto owed = std::find_if(m_owed.begin(), m_owed.end(), [&](const OwedUnlocks& o) { return o.size == size; });
    if (owed == m_owed.end())
        return;
    int records = 0;
    const long held = heldCount(size, &records);
    // Several records of the size are several entries (or images): wait until every lock is owed.
    if (records > 1 && owed->count < held)
        return;
    // The count is saved and the debt erased before anything is released, since the iterator is
    // void afterwards. Being at most held, it makes each search below find a record.
    int count = int(std::min<long>(owed->count, held));
    m_owed.erase(owed);
    const auto ofSize = [&](const HeldLocks& h) { return h.size == size; };
    // Searched anew each time because release may erase the record.
    while (count-- > 0)
        release(std::find_if(m_held.begin(), m_held.end(), ofSize));
}

void ImageCache::UnlockImage(const ZImage* image)
{
    if (!image)
        return;
    // A locked image is never unloaded, so no two entries hand out the same image while a lock
    // on it is held: the image names the entry and the item of its lock.
    const auto found = std::find_if(m_held.begin(), m_held.end(),
                                    [image](const HeldLocks& held) { return held.image == image; });
    if (found == m_held.end())
        return;
    // Copied before release, which may erase the record. settle runs afterwards because this
    // unlock may have left the remaining locks on one image, so that waiting unlocks can go
    // through.
    const LockSize size = found->size;
    release(found);
    settle(size);
}

void ImageCache::UnlockItem(const QString& key, int width, int height, bool fullDepth)
{
    const LockSize size{key, width, height, fullDepth};
    const long held = heldCount(size, nullptr);
    auto owed = std::find_if(m_owed.begin(), m_owed.end(), [&](const OwedUnlocks& o) { return o.size == size; });
    // With one lock on each of two images, the first call owes 1 and frees nothing, and the second
    // owes 2 and returns both. A further call finds nothing held and is ignored.
    const int alreadyOwed = owed == m_owed.end() ? 0 : owed->count;
    if (alreadyOwed >= held)
        return;
    if (owed == m_owed.end())
        m_owed.push_back(OwedUnlocks{size, 1});
    else
        ++owed->count;
    settle(size);
}

void ImageCache::setSourceLoader(SourceLoader loader)
{
    // No mutex is taken and loadSource uses the loader by reference, so it must not be replaced
    // while pictures are being decoded. An empty loader brings back defaultSourceLoader.
    m_loader = std::move(loader);
}
