/*
 * Keeps a picture as blocks of whole lines that live in memory borrowed from a shared pool and
 * move to LZO-compressed swap files when the pool runs out. LockLine is the centre: it pins a
 * line's block, loading it and, if needed, pushing out another block through obtainMemory;
 * UnlockLine lets go. Rectangle and whole-picture access is built on line locks. A block's mutex
 * guards loading, write-out and release, while the pool block's atomic lock count lets threads pin
 * resident blocks without the mutex; a negative count marks memory that is changing hands.
 */
#include "cached/ZImageCached.h"

#include "cached/ZImageCachedLine.h"
#include "ZImageErrors.h"
#include "ZPoolMemManager.h"
#include "ZTempFolderManager.h"

#include <QCoreApplication>
#include <QFile>

#include <lzo/lzo1x.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::atomic<qint64> blocReadBytes{0};
std::atomic<qint64> blocWriteBytes{0};

namespace {

QString trException(const char* text)
{
    return QCoreApplication::translate("ZException", text);
}

QString fixedLocation(int line)
{
    return zimg::location("ZImageCached", line);
}

[[noreturn]] void failNoSpace()
{
    throw ZException(trException("No more space in temporary folder"), fixedLocation(89));
}

[[noreturn]] void failWrite(const QString& path, int error)
{
    if (error == ENOSPC || error == EDQUOT)
        failNoSpace();
    throw ZException(trException("Cannot write into file \"%1\"").arg(path), Z_LOCATION);
}

[[noreturn]] void failRead(const QString& path)
{
    throw ZException(trException("Cannot read file \"%1\"").arg(path), Z_LOCATION);
}

// If lzo_init fails, the exception leaves call_once without setting the flag, so the next caller
// tries again.
void initLzo()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (lzo_init() != LZO_E_OK)
            throw ZException(QStringLiteral("LZO initialisation failed"), Z_LOCATION);
    });
}

// Room for the compressed form of n bytes: LZO1X's worst case, and never less than the
// historical sizing of the swap buffer.
std::size_t compressedCapacity(std::size_t n)
{
    // For 100 bytes the two bounds are 173 and 200, for 1000 bytes 1129 and 1100, so either can
    // win. readSwapFile rejects files above the same bound, so both sides must keep using this
    // function.
    const std::size_t worst = n + n / 16 + 64 + 3;
    const std::size_t legacy = n >= 500 ? n + n / 10 : 2 * n;
    return std::max(worst, legacy);
}

// Writes the compressed pixels of `block` (byteSize bytes at data) to its swap file, creating
// the file on the first write-out. Throws on any failure; the caller keeps the block in memory.
void writeSwapFile(ZImageCachedBloc& block, const uint8_t* data)
{
    initLzo();
    const std::size_t n = static_cast<std::size_t>(block.byteSize);
    std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[compressedCapacity(n)]);
    std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[LZO1X_1_MEM_COMPRESS]);
    if (!packed || !work)
        throw ZException(zimg::notEnoughMemory(), Z_LOCATION);
    lzo_uint packedSize = 0;
    if (lzo1x_1_compress(data, n, packed.get(), &packedSize, work.get()) != LZO_E_OK)
        throw ZException(QStringLiteral("Compression of a swap block failed"), Z_LOCATION);
    work.reset();

    if (block.fileName.isEmpty()) {
        const QString path = ZTempFolderManager::instance()->newFilePath(static_cast<quint64>(n));
        if (path.isEmpty())
            failNoSpace();
        QFile file;
        if (!ZTempFolderManager::createFile(path, file))
            failWrite(path, errno);
        file.close();
        // Stored only once the file exists, because a non-empty name makes the destructor remove
        // that file and the next write-out reuse it.
        block.fileName = path;
    }

    // The previous content is gone from here on, whatever happens.
    block.onDisk = false;
    const QByteArray name = QFile::encodeName(block.fileName);
    // O_TRUNC matters: readSwapFile takes the compressed length from the file size, so shorter new
    // content must not keep the old tail.
    const int fd = ::open(name.constData(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        failWrite(block.fileName, errno);
    const uint8_t* p = packed.get();
    std::size_t left = packedSize;
    while (left > 0) {
        const ssize_t written = ::write(fd, p, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            failWrite(block.fileName, error);
        }
        if (written == 0) {
            ::close(fd);
            failWrite(block.fileName, ENOSPC);
        }
        p += written;
        left -= static_cast<std::size_t>(written);
    }
    // Some file systems report a failed write only at close, so the block counts as stored only
    // after close succeeds too.
    if (::close(fd) != 0)
        failWrite(block.fileName, errno);
    blocWriteBytes.fetch_add(static_cast<qint64>(packedSize), std::memory_order_relaxed);
}

// Fills byteSize bytes at data from the block's swap file.
void readSwapFile(const ZImageCachedBloc& block, uint8_t* data)
{
    initLzo();
    const QByteArray name = QFile::encodeName(block.fileName);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw ZException(trException("File \"%1\" is not found").arg(block.fileName), Z_LOCATION);
    struct stat info;
    if (::fstat(fd, &info) != 0 || info.st_size <= 0
        || static_cast<std::uint64_t>(info.st_size) > compressedCapacity(static_cast<std::size_t>(block.byteSize))) {
        ::close(fd);
        failRead(block.fileName);
    }
    const std::size_t size = static_cast<std::size_t>(info.st_size);
    std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[size]);
    if (!packed) {
        ::close(fd);
        throw ZException(zimg::notEnoughMemory(), Z_LOCATION);
    }
    std::size_t got = 0;
    while (got < size) {
        const ssize_t r = ::read(fd, packed.get() + got, size - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            ::close(fd);
            failRead(block.fileName);
        }
        got += static_cast<std::size_t>(r);
    }
    if (::close(fd) != 0)
        failRead(block.fileName);
    // Passed in as the room at data and handed back as the length produced; anything but exactly
    // byteSize is a read failure.
    lzo_uint unpacked = static_cast<lzo_uint>(block.byteSize);
    if (lzo1x_decompress_safe(packed.get(), size, data, &unpacked, nullptr) != LZO_E_OK
        || unpacked != static_cast<lzo_uint>(block.byteSize))
        failRead(block.fileName);
    blocReadBytes.fetch_add(static_cast<qint64>(size), std::memory_order_relaxed);
}

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    std::this_thread::yield();
}

} // namespace

// ---- block entries ------------------------------------------------------------------------

ZImageCachedBloc::~ZImageCachedBloc()
{
    if (!fileName.isEmpty())
        ZTempFolderManager::removeFile(fileName);
}

// ---- lifetime -----------------------------------------------------------------------------

int cachedThreadCount(int wanted, int blocksPerThread)
{
    // Counts the pool blocks that nobody has locked and divides them among the threads. With 8
    // such blocks and 3 per thread, 2 threads are served even if 6 are wanted; with 1 block the
    // quotient is 0 but the result is still 1. The count is a snapshot and reserves nothing.
    const ZPoolMemManager& pool = *ZPoolMemManager::instance();
    int usable = 0;
    for (int i = 0; i < pool.blockCount(); ++i)
        usable += pool.block(i)->lockCount.load(std::memory_order_relaxed) > 0 ? 0 : 1;
    const int served = blocksPerThread > 0 ? usable / blocksPerThread : wanted;
    return std::max(1, std::min(wanted, served));
}

// Gives the worst case over all starting lines. With 10 lines per block, 12 lines that start on a
// block's last line take 1 + (11 + 9) / 10 = 3 blocks.
int blocksSpanned(const ZImageCached& image, int lines)
{
    if (lines <= 0)
        return 0;
    const int perBlock = std::max(1, int(image.linesPerBlock));
    // Starting on the last line of a block, the other lines-1 lines fill further blocks.
    return std::min(lines, 1 + (lines - 1 + perBlock - 1) / perBlock);
}

ZImageCached::ZImageCached() = default;

ZImageCached::ZImageCached(int w, int h, int lay, int bits)
{
    Allocate(w, h, lay, bits);
}

ZImageCached::ZImageCached(const ZImage& image)
{
    if (image.isEmpty())
        return;
    Allocate(image.width(), image.height(), image.bitmapType(), image.bitsPerComponent());
    WriteRect(image, 0, 0);
}

ZImageCached::ZImageCached(const ZImageCached& source, int dx, int dy, int column)
{
    Copy(source, dx, dy, column);
}

ZImageCached& ZImageCached::operator=(const ZImageCached& source)
{
    if (&source != this)
        Copy(source, 0, 0, -1);
    return *this;
}

ZImageCached::~ZImageCached()
{
    Release();
}

// Takes over the block table without copying pixels. The source keeps its size fields but has no
// table any more, so its LockLine returns null. This picture's old content is released first and
// stays lost if writing back the source's locked image throws.
void ZImageCached::TakeFrom(ZImageCached& source)
{
    if (&source == this)
        return;
    Release();
    // A whole-image lock of the source writes its copy back first.
    while (source.imageLockCount != 0)
        source.UnlockImage();
    source.header.release();
    width = source.width;
    height = source.height;
    bytesPerPixel = source.bytesPerPixel;
    stride = source.stride;
    bitsPerComponent = source.bitsPerComponent;
    linePadding = source.linePadding;
    componentsPerPixel = source.componentsPerPixel;
    layout = source.layout;
    linesPerBlock = source.linesPerBlock;
    blockCount = source.blockCount;
    dropAlpha = source.dropAlpha;
    writtenBeforeRead = source.writtenBeforeRead;
    // The pool's blocks name the block records as their owners: the table moves whole.
    blocks = std::move(source.blocks);
    allPinned.store(source.allPinned.load(std::memory_order_relaxed), std::memory_order_relaxed);
    source.allPinned.store(false, std::memory_order_relaxed);
}

// The last block takes the remaining lines: 100 lines at 30 per block give 30, 30, 30 and 10.
// byteSize must be exact, as compression, decompression and zeroing all work with it.
void ZImageCached::createBlockTable()
{
    blocks.reset(new ZImageCachedBloc[static_cast<std::size_t>(blockCount)]);
    for (int i = 0; i < blockCount; ++i) {
        const qint64 lines = i + 1 < blockCount ? linesPerBlock : height - qint64(linesPerBlock) * (blockCount - 1);
        blocks[i].byteSize = qint64(stride) * lines;
    }
}

// Only sets up the geometry and empty block records; pool memory is taken when a line is first
// locked. Release runs first, so the old pixels are gone even if the new parameters are rejected.
void ZImageCached::Allocate(int w, int h, int lay, int bits)
{
    Release();
    width = w;
    height = h;
    bitsPerComponent = static_cast<uint16_t>(bits);
    layout = static_cast<uint16_t>(lay);
    // The masks are tested in order and the first match decides. A layout matching none gives 0
    // components, hence 0 bytes per pixel, and is refused below unless the picture is empty.
    if (lay & 0x7)
        componentsPerPixel = 1;
    else if (lay & 0x1050)
        componentsPerPixel = 3;
    else if (lay & 0x27a0)
        componentsPerPixel = 4;
    else
        componentsPerPixel = 0;
    linePadding = 4;
    bytesPerPixel = static_cast<uint16_t>((bits / 8) * componentsPerPixel);
    // Lines are padded to a multiple of 4 bytes: 5 pixels of 3 bytes make 15, stored as 16. The
    // 64-bit arithmetic lets the test below catch lines too long for the 32-bit stride.
    const qint64 lineBytes = (qint64(w) * bytesPerPixel + 3) / 4 * 4;
    linesPerBlock = 0;
    blockCount = 0;
    if (w < 0 || h < 0 || lineBytes > std::numeric_limits<int32_t>::max()) {
        stride = 0;
        throw ZException(zimg::invalidParameter(), Z_LOCATION);
    }
    stride = static_cast<int32_t>(lineBytes);
    if (w == 0 || h == 0)
        return;
    if (bytesPerPixel == 0)
        throw ZException(zimg::invalidParameter(), Z_LOCATION);

    ZPoolMemManager* pool = ZPoolMemManager::instance();
    // A line is never split between blocks, so the quotient is rounded down, and 0 means that not
    // even one line fits.
    const int32_t perBlock = std::min<int32_t>(pool->blockSize() / stride, h);
    if (perBlock < 1)
        throw ZException(trException("Not enough space for one line in one block"), fixedLocation(351));
    linesPerBlock = perBlock;
    blockCount = static_cast<int32_t>(std::ceil(double(h) / double(perBlock)));
    createBlockTable();
}

// Gives memory and swap files back but leaves the size and layout fields as they are, which Reset
// relies on. Pointers obtained from LockLine must no longer be in use: a positive lock count does
// not stop the release.
void ZImageCached::Release()
{
    while (imageLockCount != 0) {
        try {
            UnlockImage();
        } catch (...) {
            // The copy cannot be written back; the picture is dropped anyway.
            imageLockCount = 0;
            imageDirty = false;
        }
    }
    header.release();
    allPinned.store(false, std::memory_order_relaxed);
    if (!blocks)
        return;

    ZPoolMemManager* pool = ZPoolMemManager::instance();
    for (int i = 0; i < blockCount; ++i) {
        ZImageCachedBloc& block = blocks[i];
        for (;;) {
            std::unique_lock<std::mutex> guard(block.lock);
            ZPoolMemBloc* memory = block.poolBlock.load(std::memory_order_acquire);
            if (!memory)
                break;
            // Claim the memory block so that no other picture takes it back meanwhile. A
            // negative count means another thread is taking it back right now and waits for
            // this block's lock: let it finish, then look again.
            qint32 expected = memory->lockCount.load(std::memory_order_acquire);
            if (expected < 0) {
                guard.unlock();
                cpuRelax();
                continue;
            }
            if (!memory->lockCount.compare_exchange_strong(expected, ZPoolMemBloc::freeLockCount,
                                                           std::memory_order_acq_rel)) {
                guard.unlock();
                continue;
            }
            block.resident.store(false, std::memory_order_release);
            block.poolBlock.store(nullptr, std::memory_order_release);
            memory->owner = nullptr;
            pool->releaseBlock(memory);
            break;
        }
    }
    // Comes after the loop because the pool blocks' owner pointers refer to these records;
    // destroying them also removes their swap files.
    blocks.reset();
}

// The new records have no swap file, so lines read back as zeros unless writtenBeforeRead is set.
void ZImageCached::Reset()
{
    Release();
    if (blockCount > 0)
        createBlockTable();
}

// ---- line access --------------------------------------------------------------------------

ZPoolMemBloc* ZImageCached::obtainMemory(ZPoolMemManager* pool)
{
    // Runs with the mutex of the block being loaded held. Unused pool memory comes first;
    // otherwise an occupied block is taken over and its owner, possibly in another picture, is
    // emptied under that owner's mutex.
    if (ZPoolMemBloc* memory = pool->tryPopBlock())
        return memory;

    ZPoolMemBloc* memory = pool->takeOldestBlock();
    if (!memory)
        throw ZException(trException("No more block freeable :\nnot enough memory available\nor too many threads used"),
                         fixedLocation(765));
    auto* victim = static_cast<ZImageCachedBloc*>(memory->owner);
    if (!victim)
        return memory;

    std::lock_guard<std::mutex> guard(victim->lock);
    // Cleared before the write-out, so threads that want this block go to its mutex and wait there
    // until the pixels are either stored or kept.
    victim->resident.store(false, std::memory_order_release);
    // An unmodified block is dropped without a write: its swap file still holds its pixels, or it
    // has never been written to.
    if (victim->dirty.load(std::memory_order_acquire)) {
        try {
            writeSwapFile(*victim, static_cast<const uint8_t*>(memory->data));
        } catch (...) {
            // The only copy of the pixels is in memory: the victim stays resident and dirty.
            victim->resident.store(true, std::memory_order_release);
            memory->lockCount.store(0, std::memory_order_release);
            throw;
        }
        victim->dirty.store(false, std::memory_order_relaxed);
        victim->onDisk = true;
    }
    victim->poolBlock.store(nullptr, std::memory_order_release);
    return memory;
}

void ZImageCached::loadBlock(ZImageCachedBloc& block, ZPoolMemBloc* memory)
{
    // With writtenBeforeRead set and no swap file, the memory keeps whatever its previous user
    // left, so lines must be fully written before they are read.
    if (block.onDisk)
        readSwapFile(block, static_cast<uint8_t*>(memory->data));
    else if (!writtenBeforeRead)
        std::memset(memory->data, 0, static_cast<std::size_t>(block.byteSize));
}

// Returns the address of line y and keeps its block in memory until a matching UnlockLine; an
// empty picture gives null. There are three routes: all blocks pinned, block resident (count
// raised without the mutex), or block absent and loaded under the mutex. The dirty mark is set
// only while the block is pinned, so that a write-out cannot clear it early.
uint8_t* ZImageCached::LockLine(int y, bool write)
{
    ZImageCachedBloc* const table = blocks.get();
    if (!table)
        return nullptr;
    if (y < 0 || y >= height)
        throw ZException(zimg::invalidParameter(), Z_LOCATION);
    const int b = y / linesPerBlock;
    ZImageCachedBloc& block = table[b];
    const std::size_t offset = std::size_t(y - b * linesPerBlock) * std::size_t(stride);

    // While LockAllBlocks holds a lock on each block, link and count need no checks; the count is
    // still raised because UnlockLine will lower it.
    if (allPinned.load(std::memory_order_relaxed)) {
        if (write)
            block.dirty.store(true, std::memory_order_relaxed);
        ZPoolMemBloc* memory = block.poolBlock.load(std::memory_order_acquire);
        memory->lockCount.fetch_add(1, std::memory_order_acq_rel);
        return static_cast<uint8_t*>(memory->data) + offset;
    }

    for (;;) {
        if (block.resident.load(std::memory_order_acquire)) {
            ZPoolMemBloc* memory = block.poolBlock.load(std::memory_order_acquire);
            if (!memory)
                continue;
            const qint32 before = memory->lockCount.fetch_add(1, std::memory_order_acq_rel);
            if (before < 0) {
                // Being taken back (or still being handed over): wait until that is decided.
                while (block.resident.load(std::memory_order_acquire)
                       && block.poolBlock.load(std::memory_order_acquire) == memory
                       && memory->lockCount.load(std::memory_order_acquire) < 0)
                    cpuRelax();
                continue;
            }
            // The link was read before the block was pinned, so link and owner are compared again
            // now that the count holds them in place.
            if (block.poolBlock.load(std::memory_order_acquire) != memory || memory->owner != &block) {
                // Taken back and handed on between reading the link and locking.
                memory->lockCount.fetch_sub(1, std::memory_order_acq_rel);
                continue;
            }
            if (write)
                block.dirty.store(true, std::memory_order_relaxed);
            return static_cast<uint8_t*>(memory->data) + offset;
        }

        std::unique_lock<std::mutex> guard(block.lock);
        if (block.resident.load(std::memory_order_acquire)) {
            ZPoolMemBloc* memory = block.poolBlock.load(std::memory_order_acquire);
            // A resident block seen under its mutex has its link set. If the count is negative,
            // continue drops the mutex, which the thread taking the block back needs in order to
            // go on.
            const qint32 before = memory->lockCount.fetch_add(1, std::memory_order_acq_rel);
            if (before < 0)
                continue;
            guard.unlock();
            if (write)
                block.dirty.store(true, std::memory_order_relaxed);
            return static_cast<uint8_t*>(memory->data) + offset;
        }

        ZPoolMemManager* pool = ZPoolMemManager::instance();
        ZPoolMemBloc* memory = obtainMemory(pool);
        block.poolBlock.store(memory, std::memory_order_release);
        memory->owner = &block;
        try {
            loadBlock(block, memory);
        } catch (...) {
            // Both links are undone before the memory returns to the pool, leaving the block
            // absent so that a later call can try again.
            block.poolBlock.store(nullptr, std::memory_order_release);
            memory->owner = nullptr;
            pool->releaseBlock(memory);
            throw;
        }
        block.dirty.store(false, std::memory_order_relaxed);
        // Count first, then resident, and both after the data is in place: a thread that sees
        // resident set may use the memory at once. The plain store also wipes increments left by
        // threads that found the count negative.
        memory->lockCount.store(1, std::memory_order_release);
        block.resident.store(true, std::memory_order_release);
        guard.unlock();
        if (write)
            block.dirty.store(true, std::memory_order_relaxed);
        return static_cast<uint8_t*>(memory->data) + offset;
    }
}

void ZImageCached::UnlockLine(int y)
{
    ZImageCachedBloc* const table = blocks.get();
    if (!table || y < 0 || y >= height)
        return;
    ZPoolMemBloc* memory = table[y / linesPerBlock].poolBlock.load(std::memory_order_acquire);
    if (!memory)
        return;
    // The value before the subtraction is 1 when the last lock goes; only then is lastUse stamped,
    // so it records when the block became idle.
    if (memory->lockCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::atomic<qint64>& clock = ZPoolMemManager::instance()->useClock();
        memory->lastUse.store(clock.fetch_add(1, std::memory_order_relaxed), std::memory_order_relaxed);
    }
}

void ZImageCached::LockAllBlocks()
{
    if (!blocks)
        return;
    int k = 0;
    try {
        for (; qint64(k) * linesPerBlock < height; ++k)
            LockLineConst(k * linesPerBlock);
    } catch (...) {
        while (k-- > 0)
            UnlockLine(k * linesPerBlock);
        throw;
    }
    allPinned.store(true, std::memory_order_relaxed);
}

void ZImageCached::UnlockAllBlocks()
{
    // Cleared before the locks go, so later LockLine calls check residency again.
    allPinned.store(false, std::memory_order_relaxed);
    if (!blocks)
        return;
    for (int k = 0; qint64(k) * linesPerBlock < height; ++k)
        UnlockLine(k * linesPerBlock);
}

// ---- whole picture and rectangles ---------------------------------------------------------

ZImage& ZImageCached::LockImage(bool write)
{
    std::lock_guard<std::mutex> guard(imageLock);
    if (!blocks)
        throw ZException(zimg::invalidBitmap(), Z_LOCATION);
    // With one block the header points straight into pool memory, so changes need no copying back,
    // and each call holds its own line lock. With several, the first lock copies the picture into
    // the header and nested locks share that copy.
    if (blockCount == 1) {
        uint8_t* line = LockLine(0, write);
        if (imageLockCount == 0) {
            try {
                header.allocate(width, height, layout, bitsPerComponent, false, line, stride);
            } catch (...) {
                UnlockLine(0);
                throw;
            }
        }
    } else {
        if (imageLockCount == 0)
            ReadRect(0, 0, width, height, header);
        // One write request among nested locks is enough for the whole copy to be written back at
        // the last UnlockImage, overwriting changes made meanwhile through LockLine.
        if (write)
            imageDirty = true;
    }
    ++imageLockCount;
    return header;
}

void ZImageCached::UnlockImage()
{
    std::lock_guard<std::mutex> guard(imageLock);
    if (imageLockCount == 0)
        return;
    --imageLockCount;
    if (blockCount == 1) {
        UnlockLine(0);
        if (imageLockCount == 0)
            header.release();
        return;
    }
    if (imageLockCount != 0)
        return;
    if (imageDirty) {
        try {
            WriteRect(header, 0, 0);
        } catch (...) {
            // Keep the copy and the lock so that nothing is lost silently.
            ++imageLockCount;
            throw;
        }
    }
    header.release();
    imageDirty = false;
}

void ZImageCached::checkRect(int x, int y, int w, int h) const
{
    // Sums are taken in 64 bits, since x + w can pass the int range. Empty rectangles are
    // accepted, even at the far edge.
    if (x < 0 || y < 0 || w < 0 || h < 0 || qint64(x) + w > width || qint64(y) + h > height)
        throw ZException(zimg::invalidParameter(), Z_LOCATION);
}

void ZImageCached::ReadRect(int x, int y, int w, int h, ZImage& out)
{
    checkRect(x, y, w, h);
    const std::size_t bytes = std::size_t(w) * bytesPerPixel;
    // Lines without padding are written whole: they need no zeros first.
    const bool padded = (bytes + 3) / 4 * 4 != bytes;
    out.allocate(w, h, layout, bitsPerComponent, padded, nullptr, 0);
    const std::size_t skip = std::size_t(x) * bytesPerPixel;
    for (int i = 0; i < h; ++i) {
        ZCachedLineLock line(*this, y + i, false, "ZImageCached", __LINE__);
        std::memcpy(out.line(i), line.data() + skip, bytes);
    }
}

void ZImageCached::WriteRect(const ZImage& image, int x, int y)
{
    if (image.isEmpty())
        return;
    // Only the pixel size is compared: an image of another layout with the same size passes, and
    // its bytes are copied unconverted.
    if (image.bytesPerPixel() != bytesPerPixel)
        throw ZException(zimg::invalidParameter(), Z_LOCATION);
    checkRect(x, y, image.width(), image.height());
    const std::size_t bytes = std::size_t(image.width()) * bytesPerPixel;
    const std::size_t skip = std::size_t(x) * bytesPerPixel;
    for (int i = 0; i < image.height(); ++i) {
        ZCachedLineLock line(*this, y + i, true, "ZImageCached", __LINE__);
        std::memcpy(line.data() + skip, image.line(i), bytes);
    }
}

void ZImageCached::WriteBuffer(const uint8_t* source, int w, int h, int pixelBytes, int x, int y)
{
    // x and w count units of pixelBytes, which may differ from the picture's pixel size, so the
    // line is checked in bytes: with 10 pixels of 3 bytes, pixelBytes 1, x 6 and w 24 end exactly
    // at byte 30.
    if (pixelBytes < 0 || x < 0 || w < 0 || qint64(x + qint64(w)) * pixelBytes > qint64(width) * bytesPerPixel)
        throw ZException(zimg::invalidParameter(), Z_LOCATION);
    checkRect(0, y, 0, h);
    const std::size_t bytes = std::size_t(w) * std::size_t(pixelBytes);
    const std::size_t skip = std::size_t(x) * std::size_t(pixelBytes);
    // Source rows are packed without padding, w * pixelBytes bytes apart, unlike the picture's own
    // padded lines.
    for (int i = 0; i < h; ++i) {
        ZCachedLineLock line(*this, y + i, true, "ZImageCached", __LINE__);
        std::memcpy(line.data() + skip, source + std::size_t(i) * bytes, bytes);
    }
}
