/*
 * Holds ZImage objects by integer key next to a list of temporary file paths. The methods lock
 * only for their own duration, so a pointer returned by item() still belongs to the cache and
 * dangles once clear() or a replacing insert() runs.
 */
#include "ImageCache.h"

#include "ZImage.h"
#include "ZTempFolderManager.h"

#include <QMutexLocker>

ImageCache::~ImageCache()
{
    clear();
    for (const QString& path : qAsConst(m_temporaryFiles)) {
        if (!path.isEmpty())
            ZTempFolderManager::removeFile(path);
    }
    m_temporaryFiles.clear();
}

void ImageCache::clear()
{
    QMutexLocker lock(&m_mutex);
    qDeleteAll(m_items);
    m_items.clear();
}

void ImageCache::insert(int key, ZImage* image)
{
    QMutexLocker lock(&m_mutex);
    ZImage*& slot = m_items[key];
    // Inserting the pointer already held under key must not delete it, or the slot would dangle. A
    // new key starts with a null slot.
    if (slot != image)
        delete slot;
    slot = image;
}

ZImage* ImageCache::item(int key) const
{
    QMutexLocker lock(&m_mutex);
    return m_items.value(key, nullptr);
}

int ImageCache::itemCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_items.size();
}

void ImageCache::addTemporaryFile(const QString& path)
{
    QMutexLocker lock(&m_mutex);
    m_temporaryFiles.append(path);
}

QStringList ImageCache::temporaryFiles() const
{
    QMutexLocker lock(&m_mutex);
    return m_temporaryFiles;
}

ImageCacheRegistry::~ImageCacheRegistry()
{
    qDeleteAll(caches);
    caches.clear();
}
