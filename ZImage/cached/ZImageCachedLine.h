#pragma once
// Scoped line lock of a cached picture, for loops that must give every lock back also when the
// work on a line fails.

#include "cached/ZImageCached.h"
#include "ZImageErrors.h"

class ZCachedLineLock
{
public:
    // Locks line y; a picture without blocks raises "Invalid Bitmap" at (file, line).
    ZCachedLineLock(ZImageCached& image, int y, bool write, const char* file, int line)
        : m_image(&image), m_y(y), m_data(image.LockLine(y, write))
    {
        if (!m_data)
            zimg::fail(zimg::invalidBitmap(), file, line);
    }
    // Holds no line until lock().
    ZCachedLineLock() : m_image(nullptr), m_y(0), m_data(nullptr) {}
    ~ZCachedLineLock() { unlock(); }
    // Locks line y of image in place of the line held, as the constructor does.
    void lock(ZImageCached& image, int y, bool write, const char* file, int line)
    {
        unlock();
        m_image = &image;
        m_y = y;
        m_data = image.LockLine(y, write);
        if (!m_data)
            zimg::fail(zimg::invalidBitmap(), file, line);
    }
    ZCachedLineLock(const ZCachedLineLock&) = delete;
    ZCachedLineLock& operator=(const ZCachedLineLock&) = delete;

    uint8_t* data() const { return m_data; }
    void unlock()
    {
        if (m_data) {
            m_data = nullptr;
            m_image->UnlockLine(m_y);
        }
    }

private:
    ZImageCached* m_image;
    int m_y;
    uint8_t* m_data;
};
