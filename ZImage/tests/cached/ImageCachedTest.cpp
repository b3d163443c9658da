// Blocks, line locks, eviction and swap files of cached pictures.

#include "cached/ZImageCached.h"

#include "PoolTestSupport.h"
#include "ZException.h"
#include "ZPoolMemManager.h"
#include "ZSystemInfo.h"
#include "ZTempFolderManager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <lzo/lzo1x.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

// Exercises ZImageCached against a pool of 16 blocks, small enough that pictures have to compete
// for memory. The usual path is that writeLine fills lines with a computable pattern, flushPool or
// a pinned filler picture forces blocks out, and lineMatches or lineIsZero locks the lines again
// to see what came back. Lock counts, per-block flags and the number of swap files show what
// happened in between. A lock needs its matching unlock, because a block that stays locked cannot
// be taken back and starves later steps. The stress tests at the end repeat this from several
// threads.
constexpr int kMiB = 1048576;

// The swap-pool fixture with a pool of `poolMB` 1 MiB blocks.
class CachedFixture : public ztest::SwapPoolFixture
{
protected:
    int poolMB() const override { return 16; }

    static ZPoolMemManager& pool() { return *ZPoolMemManager::instance(); }

    // Sum of the lock counts of the pool's memory blocks that are in use.
    static std::vector<qint32> lockCounts()
    {
        // Holds one entry per pool block, in index order, so two snapshots compare block by block
        // and a single leaked lock makes them differ.
        std::vector<qint32> counts;
        for (int i = 0; i < pool().blockCount(); ++i)
            counts.push_back(pool().block(i)->lockCount.load());
        return counts;
    }

    // Holds a read lock on one line of each of `count` blocks of `filler`.
    static void pinBlocks(ZImageCached& filler, int count)
    {
        // Line k * linesPerBlock is the first line of block k, so each step locks a different
        // block. A failed ASSERT leaves only this helper, not the calling test.
        for (int k = 0; k < count; ++k)
            ASSERT_NE(filler.LockLineConst(k * filler.linesPerBlock), nullptr);
    }
    static void unpinBlocks(ZImageCached& filler, int count)
    {
        for (int k = 0; k < count; ++k)
            filler.UnlockLine(k * filler.linesPerBlock);
    }

    // Touches every block of a picture as large as the pool, so that every other block is
    // taken back.
    void flushPool()
    {
        // A grey line of kMiB bytes fills a whole block, so line y is block y and the picture
        // needs exactly as many blocks as the pool has. Blocks that are still locked elsewhere
        // would leave too few, so callers release their locks first.
        ZImageCached filler(kMiB, pool().blockCount(), ZImage::Grey, 8);
        for (int y = 0; y < filler.height; ++y) {
            filler.LockLineConst(y);
            filler.UnlockLine(y);
        }
    }

    static uint8_t pattern(int y, int x, int salt = 0) { return uint8_t((y * 31 + x * 7 + salt) & 0xff); }

    static void writeLine(ZImageCached& image, int y, int salt = 0)
    {
        uint8_t* p = image.LockLine(y, true);
        ASSERT_NE(p, nullptr);
        // Covers the pixel bytes only; the padding up to stride is left as it was.
        const int bytes = image.width * image.bytesPerPixel;
        for (int x = 0; x < bytes; ++x)
            p[x] = pattern(y, x, salt);
        image.UnlockLine(y);
    }

    // Returns false for a null line as well as for a wrong byte. If the lock throws, the exception
    // passes through and no unlock is due.
    static bool lineMatches(ZImageCached& image, int y, int salt = 0)
    {
        const uint8_t* p = image.LockLineConst(y);
        bool same = p != nullptr;
        const int bytes = image.width * image.bytesPerPixel;
        for (int x = 0; same && x < bytes; ++x)
            same = p[x] == pattern(y, x, salt);
        // Reached after a mismatch too, so a failed comparison does not leave the block locked for
        // the rest of the test.
        image.UnlockLine(y);
        return same;
    }

    static bool lineIsZero(ZImageCached& image, int y)
    {
        const uint8_t* p = image.LockLineConst(y);
        bool zero = p != nullptr;
        // Runs over the full stride, so the padding bytes must be zero too.
        for (int x = 0; zero && x < image.stride; ++x)
            zero = p[x] == 0;
        image.UnlockLine(y);
        return zero;
    }
};

using ImageCachedTest = CachedFixture;

// One picture format with the geometry expected from it. lastBlockBytes is separate because the
// last block holds only the lines that remain.
struct GeometryCase {
    int width, height, layout, bits;
    int components, bytesPerPixel, stride, linesPerBlock, blockCount;
    qint64 lastBlockBytes;
};

TEST_F(ImageCachedTest, AllocateComputesGeometryAndBlockTable)
{
    // Lines are padded to a multiple of 4 bytes: 3 RGB pixels take 9 bytes, hence a stride of 12.
    // For 4000 x 3000 RGBA, 1048576 / 16000 gives 65 whole lines per block, so 47 blocks are
    // needed and the last holds 3000 - 65 * 46 = 10 lines. Small pictures cap linesPerBlock at
    // their height.
    const GeometryCase cases[] = {
        {3, 2, ZImage::RGB, 8, 3, 3, 12, 2, 1, 24},
        {5, 7, ZImage::Grey, 16, 1, 2, 12, 7, 1, 84},
        {300000, 10, ZImage::Grey, 8, 1, 1, 300000, 3, 4, 300000},
        {4000, 3000, ZImage::RGBA, 8, 4, 4, 16000, 65, 47, 16000 * (3000 - 65 * 46)},
        {262144, 9, ZImage::RGBA, 8, 4, 4, kMiB, 1, 9, kMiB},
        {7, 1, ZImage::RGBA, 32, 4, 16, 112, 1, 1, 112},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " layout " << c.layout);
        ZImageCached image(c.width, c.height, c.layout, c.bits);
        EXPECT_EQ(image.componentsPerPixel, c.components);
        EXPECT_EQ(image.bytesPerPixel, c.bytesPerPixel);
        EXPECT_EQ(image.stride, c.stride);
        EXPECT_EQ(image.linePadding, 4);
        EXPECT_EQ(image.linesPerBlock, c.linesPerBlock);
        EXPECT_EQ(image.blockCount, c.blockCount);
        ASSERT_NE(image.blocks, nullptr);
        // With a single block, the first block is also the last one and has the shortened size.
        EXPECT_EQ(image.blocks[0].byteSize,
                  c.blockCount > 1 ? qint64(c.stride) * c.linesPerBlock : c.lastBlockBytes);
        EXPECT_EQ(image.blocks[c.blockCount - 1].byteSize, c.lastBlockBytes);
        // Allocation only builds the table; a block gets pool memory when one of its lines is
        // first locked.
        for (int k = 0; k < c.blockCount; ++k)
            EXPECT_FALSE(image.blocks[k].resident.load());
    }
}

TEST_F(ImageCachedTest, EmptyAndTooWidePictures)
{
    // A picture without pixels has no block table. Locking then returns null instead of throwing,
    // and unlocking does nothing.
    for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}}) {
        ZImageCached image(w, h, ZImage::RGBA, 8);
        EXPECT_EQ(image.blocks, nullptr);
        EXPECT_EQ(image.blockCount, 0);
        EXPECT_EQ(image.LockLine(0, true), nullptr);
        image.UnlockLine(0);
        EXPECT_FALSE(image.IsValid());
    }

    // Constructed empty and allocated separately, so that the object still exists after the
    // exception and its state can be checked.
    ZImageCached wide;
    try {
        wide.Allocate(kMiB + 1, 4, ZImage::Grey, 8);
        FAIL() << "a line wider than a block was accepted";
    } catch (const ZException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Not enough space for one line in one block"));
        EXPECT_EQ(e.location(), QStringLiteral("File: \"ZImageCached\" Line: 351"));
    }
    EXPECT_EQ(wide.blocks, nullptr);
    // The requested width is stored even though allocation failed, so a null block table, not the
    // width, tells that there is nothing to lock.
    EXPECT_EQ(wide.width, kMiB + 1);
    EXPECT_EQ(wide.LockLineConst(0), nullptr);

    // Exactly one block's worth of line still fits.
    ZImageCached exact(kMiB, 3, ZImage::Grey, 8);
    EXPECT_EQ(exact.linesPerBlock, 1);
    EXPECT_EQ(exact.blockCount, 3);
}

TEST_F(ImageCachedTest, FreshPictureReadsZerosWithoutFiles)
{
    ZImageCached image(1000, 700, ZImage::RGB, 16);
    for (int y = 0; y < image.height; y += 37)
        EXPECT_TRUE(lineIsZero(image, y)) << y;
    flushPool();
    // Block 0 was taken back by the flush without ever being written. Locking it again must give
    // zeros, not what the filler left in that memory.
    EXPECT_TRUE(lineIsZero(image, 0));
    EXPECT_EQ(swapFileCount(), 0);
    EXPECT_EQ(image.blocks[0].fileName, QString());
}

TEST_F(ImageCachedTest, WrittenLinesSurviveEvictionAndFilesGoWithRelease)
{
    ZImageCached image(2000, 1000, ZImage::RGBA, 8);   // 8000-byte lines, 131 per block
    // The byte counters keep running totals, so the test compares them with earlier readings
    // instead of with zero.
    const qint64 writtenBefore = blocWriteBytes.load();
    const qint64 readBefore = blocReadBytes.load();
    for (int y = 0; y < image.height; ++y)
        writeLine(image, y);
    flushPool();
    // The picture has 8 blocks and would fit into the 16-block pool, so it is the flush that
    // pushes them out. Each was modified, hence one swap file per block.
    for (int k = 0; k < image.blockCount; ++k)
        EXPECT_FALSE(image.blocks[k].resident.load());
    EXPECT_EQ(swapFileCount(), image.blockCount);
    EXPECT_GT(blocWriteBytes.load(), writtenBefore);

    for (int y = 0; y < image.height; ++y)
        ASSERT_TRUE(lineMatches(image, y)) << y;
    EXPECT_GT(blocReadBytes.load(), readBefore);

    // Re-read blocks are clean: taking them back again writes nothing, and the file is kept.
    const qint64 writtenAfter = blocWriteBytes.load();
    flushPool();
    EXPECT_EQ(blocWriteBytes.load(), writtenAfter);
    EXPECT_TRUE(lineMatches(image, 500));

    // A modified block reuses its file.
    const QString file = image.blocks[0].fileName;
    writeLine(image, 3, 99);
    flushPool();
    EXPECT_EQ(image.blocks[0].fileName, file);
    EXPECT_TRUE(lineMatches(image, 3, 99));
    EXPECT_EQ(swapFileCount(), image.blockCount);

    // Release removes the files and the block table but keeps the dimensions. A later lock returns
    // null, as for an empty picture.
    image.Release();
    EXPECT_EQ(swapFileCount(), 0);
    EXPECT_EQ(image.blocks, nullptr);
    EXPECT_EQ(image.LockLineConst(0), nullptr);
    EXPECT_EQ(image.width, 2000);
}

TEST_F(ImageCachedTest, ReadOnlyBlocksAreDroppedWithoutWriting)
{
    ZImageCached image(1000, 10, ZImage::Grey, 8);
    // The false argument asks for a read lock, which does not mark the block as modified. Eviction
    // therefore drops the byte stored below without creating a file, and the next lock starts from
    // zeros.
    uint8_t* p = image.LockLine(2, false);
    p[0] = 77;   // through a read lock: may be lost
    image.UnlockLine(2);
    flushPool();
    EXPECT_EQ(swapFileCount(), 0);
    EXPECT_TRUE(lineIsZero(image, 2));
}

TEST_F(ImageCachedTest, ResetDropsContentAndFilesButKeepsGeometry)
{
    ZImageCached image(3000, 800, ZImage::RGB, 8);
    for (int y = 0; y < image.height; ++y)
        writeLine(image, y);
    flushPool();
    ASSERT_GT(swapFileCount(), 0);
    const int lines = image.linesPerBlock;
    // Called while the content exists only in swap files. Reset must forget those files as well as
    // the memory, or the old pattern would come back on the next lock.
    image.Reset();
    EXPECT_EQ(swapFileCount(), 0);
    EXPECT_EQ(image.linesPerBlock, lines);
    ASSERT_NE(image.blocks, nullptr);
    // With 116 lines per block these lines fall into blocks 0, 3 and 6: the first, a middle and
    // the last one.
    for (int y : {0, 399, 799})
        EXPECT_TRUE(lineIsZero(image, y));
}

TEST_F(ImageCachedTest, AllBlocksLockedFailsAndLeavesLocksAlone)
{
    ZImageCached filler(kMiB, pool().blockCount(), ZImage::Grey, 8);
    pinBlocks(filler, filler.height);
    ZImageCached other(100, 100, ZImage::RGBA, 8);
    // Taken after the filler has locked the whole pool, so any count that the failing lock raises
    // and does not lower again shows up in the comparison.
    const std::vector<qint32> before = lockCounts();
    try {
        other.LockLine(5, true);
        FAIL() << "a line was locked without memory";
    } catch (const ZException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("No more block freeable :\nnot enough memory available\nor too many threads used"));
        EXPECT_EQ(e.location(), QStringLiteral("File: \"ZImageCached\" Line: 765"));
    }
    EXPECT_EQ(lockCounts(), before);
    EXPECT_FALSE(other.blocks[0].resident.load());
    // The block's own lock is free again: once memory is back, the same line locks.
    filler.UnlockLine(0);
    ASSERT_NE(other.LockLine(5, true), nullptr);
    other.UnlockLine(5);
    for (int y = 1; y < filler.height; ++y)
        filler.UnlockLine(y);
    // Its block went to the other picture unmodified, so no file holds it and it reads as zeros
    // again.
    EXPECT_TRUE(lineIsZero(filler, 0));
}

TEST_F(ImageCachedTest, BlockStaysUntilItsLastLockIsReleased)
{
    ZImageCached image(1000, 4, ZImage::Grey, 8);
    writeLine(image, 1);
    // Both threads end while still holding their lock. Locks are counted per block and not tied to
    // a thread, so the main thread can release them later.
    std::thread a([&] { image.LockLineConst(1); });
    std::thread b([&] { image.LockLineConst(1); });
    a.join();
    b.join();
    ZPoolMemBloc* memory = image.blocks[0].poolBlock.load();
    EXPECT_EQ(memory->lockCount.load(), 2);

    ZImageCached filler(kMiB, pool().blockCount(), ZImage::Grey, 8);
    // Drops one of the two locks; the remaining one must be enough to keep the block in memory.
    image.UnlockLine(1);
    pinBlocks(filler, filler.height - 1);   // every other block is taken
    // The filler has 15 of the 16 blocks and the last belongs to the picture under test, so no
    // block can be taken.
    EXPECT_THROW(filler.LockLineConst(filler.height - 1), ZException);
    EXPECT_TRUE(image.blocks[0].resident.load());
    image.UnlockLine(1);
    EXPECT_NE(filler.LockLineConst(filler.height - 1), nullptr);   // now it is taken back
    EXPECT_FALSE(image.blocks[0].resident.load());
    unpinBlocks(filler, filler.height);
    // The block was modified before it was taken back, so its content has to return through a swap
    // file.
    EXPECT_TRUE(lineMatches(image, 1));
}

TEST_F(ImageCachedTest, EvictionTakesTheBlockReleasedLongestAgo)
{
    // Four one-block pictures; the pool's other blocks stay pinned by the filler.
    ZImageCached filler(kMiB, pool().blockCount() - 4, ZImage::Grey, 8);
    // Locks 12 of the 16 blocks, which leaves exactly one block for each of the four pictures.
    pinBlocks(filler, filler.height);
    std::vector<std::unique_ptr<ZImageCached>> images;
    for (int i = 0; i < 4; ++i) {
        images.push_back(std::make_unique<ZImageCached>(100, 10, ZImage::Grey, 8));
        writeLine(*images.back(), 0, i);
    }
    // Sets the release order to 2, 0, 3, 1, which differs from the creation order. Choosing
    // victims by index or by age of the picture would fail the checks below.
    for (int i : {2, 0, 3, 1}) {
        images[i]->LockLineConst(0);
        images[i]->UnlockLine(0);
    }
    // Each newcomer keeps its line locked, so every round has to take a block back.
    std::vector<std::unique_ptr<ZImageCached>> newcomers;
    std::vector<int> evicted;
    // Three rounds use up the three oldest releases; picture 1, released last, must stay in memory
    // throughout.
    for (int victim : {2, 0, 3}) {
        newcomers.push_back(std::make_unique<ZImageCached>(100, 10, ZImage::Grey, 8));
        ASSERT_NE(newcomers.back()->LockLine(0, false), nullptr);
        evicted.push_back(victim);
        for (int i = 0; i < 4; ++i) {
            const bool gone = std::find(evicted.begin(), evicted.end(), i) != evicted.end();
            EXPECT_EQ(images[i]->blocks[0].resident.load(), !gone) << "after victim " << victim << ", picture " << i;
        }
    }
    for (auto& n : newcomers)
        n->UnlockLine(0);
    unpinBlocks(filler, filler.height);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(lineMatches(*images[i], 0, i));
}

TEST_F(ImageCachedTest, FullTemporaryFolderKeepsTheVictimInMemory)
{
    // One block stays free of the filler, so the two small pictures have to share it and locking
    // one evicts the other.
    ZImageCached filler(kMiB, pool().blockCount() - 1, ZImage::Grey, 8);
    pinBlocks(filler, filler.height);
    ZImageCached image(1000, 4, ZImage::Grey, 8);
    writeLine(image, 2);
    ZImageCached other(1000, 4, ZImage::Grey, 8);

    // From here on swap files cannot be written. The only candidate for eviction is modified, so
    // it cannot be dropped without losing data.
    noSpace = true;
    const std::vector<qint32> before = lockCounts();
    try {
        other.LockLine(0, true);
        FAIL() << "the dirty victim was dropped without a file";
    } catch (const ZException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("No more space in temporary folder"));
        EXPECT_EQ(e.location(), QStringLiteral("File: \"ZImageCached\" Line: 89"));
    }
    EXPECT_EQ(lockCounts(), before);
    EXPECT_TRUE(image.blocks[0].resident.load());
    // The flag must outlive the failed attempt; otherwise a later eviction would discard the line
    // without writing it.
    EXPECT_TRUE(image.blocks[0].dirty.load());
    EXPECT_FALSE(other.blocks[0].resident.load());
    EXPECT_TRUE(lineMatches(image, 2));

    noSpace = false;
    // The same lock succeeds once there is space, which shows that the failure left neither block
    // in a stuck state.
    ASSERT_NE(other.LockLine(0, true), nullptr);
    other.UnlockLine(0);
    EXPECT_FALSE(image.blocks[0].resident.load());
    EXPECT_EQ(swapFileCount(), 1);
    unpinBlocks(filler, filler.height);
    EXPECT_TRUE(lineMatches(image, 2));
}

TEST_F(ImageCachedTest, DamagedSwapFileIsReportedAndGivesTheMemoryBack)
{
    // A stream that is no LZO1X, and well-formed streams of one byte less and one byte more
    // than the block holds: none may fill the block.
    const auto packed = [](qint64 bytes) {
        std::vector<uint8_t> plain(std::size_t(bytes), 0x5a);
        // Room for the worst case of LZO1X, where incompressible input grows by a sixteenth plus a
        // fixed amount. The compressor does not check the output size itself.
        std::vector<uint8_t> out(plain.size() + plain.size() / 16 + 64 + 3);
        std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
        lzo_uint size = 0;
        // EXPECT is used because ASSERT needs a function returning void, and this lambda returns
        // the bytes.
        EXPECT_EQ(lzo_init(), LZO_E_OK);
        EXPECT_EQ(lzo1x_1_compress(plain.data(), plain.size(), out.data(), &size, work.data()), LZO_E_OK);
        return QByteArray(reinterpret_cast<const char*>(out.data()), int(size));
    };
    ZImageCached image(1000, 4, ZImage::Grey, 8);
    const qint64 blockBytes = image.blocks[0].byteSize;
    const struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"garbage", QByteArray("\x11\x00\x00", 3)},
        {"one byte short", packed(blockBytes - 1)},
        {"one byte long", packed(blockBytes + 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Modifies the block so that the flush has to create a swap file, which is then
        // overwritten with the damaged content.
        writeLine(image, 0);
        flushPool();
        const QString file = image.blocks[0].fileName;
        ASSERT_FALSE(file.isEmpty());
        {
            // The enclosing scope closes the file, and so flushes it, before the picture reads it
            // back.
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(f.write(c.content), c.content.size());
        }
        EXPECT_THROW(image.LockLineConst(0), ZException);
        EXPECT_FALSE(image.blocks[0].resident.load());
        // Every memory block is still usable.
        ZImageCached filler(kMiB, pool().blockCount(), ZImage::Grey, 8);
        // Locking the whole pool only works if the failed read gave its memory block back; a block
        // left locked would make the last lock throw.
        pinBlocks(filler, filler.height);
        unpinBlocks(filler, filler.height);
        // The next case starts from a fresh block table.
        image.Reset();
    }
}

TEST_F(ImageCachedTest, PinnedPictureKeepsWritesAndUnpins)
{
    ZImageCached image(500, 3000, ZImage::Grey, 8);   // 2097 lines per block, 2 blocks
    image.LockAllBlocks();
    EXPECT_TRUE(image.allPinned.load());
    for (int y = 0; y < image.height; ++y)
        writeLine(image, y);
    // Thousands of line locks and unlocks happened since the pinning, yet the count is back at the
    // single lock that LockAllBlocks holds.
    EXPECT_EQ(image.blocks[0].poolBlock.load()->lockCount.load(), 1);
    image.UnlockAllBlocks();
    EXPECT_FALSE(image.allPinned.load());
    EXPECT_EQ(image.blocks[1].poolBlock.load()->lockCount.load(), 0);
    flushPool();
    // Steps of 111 reach both blocks, since lines from 2097 on lie in the second. The data only
    // survives the flush if writes to a pinned picture mark its blocks as modified.
    for (int y = 0; y < image.height; y += 111)
        EXPECT_TRUE(lineMatches(image, y)) << y;
}

TEST_F(ImageCachedTest, LinesOutsideThePictureAreRefused)
{
    ZImageCached image(10, 10, ZImage::Grey, 8);
    // Valid lines are 0 to 9, so this is the first one past the end.
    EXPECT_THROW(image.LockLine(10, true), ZException);
    EXPECT_THROW(image.LockLine(-1, false), ZException);
    image.UnlockLine(10);   // ignored
}

// ---- concurrency ----------------------------------------------------------------------

using ImageCachedStress = CachedFixture;

TEST_F(ImageCachedStress, FifteenWritersThroughASmallPool)
{
    // Each writer holds one line at a time, so at most 15 of the 16 blocks are locked and one can
    // still be taken back. More threads could run into the failure for a fully locked pool.
    constexpr int threads = 15;
    ZImageCached image(4000, 3000, ZImage::RGBA, 8);
    // Guards the premise: 48,000,000 bytes of picture against 16,777,216 bytes of pool, so
    // eviction must happen while the writers run.
    ASSERT_GT(qint64(image.stride) * image.height, qint64(pool().blockCount()) * kMiB);
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // An exception that leaves a thread function ends the whole process, so it is turned
            // into a count that the main thread checks.
            try {
                // Thread t takes lines t, t + 15, t + 30 and so on. Neighbouring lines share a
                // block, so threads write into the same block at once but never to the same line.
                for (int y = t; y < image.height; y += threads) {
                    uint8_t* p = image.LockLine(y, true);
                    for (int x = 0; x < image.width * 4; ++x)
                        p[x] = pattern(y, x);
                    image.UnlockLine(y);
                }
            } catch (...) {
                ++failures;
            }
        });
    }
    for (std::thread& w : workers)
        w.join();
    ASSERT_EQ(failures.load(), 0);

    flushPool();
    EXPECT_GT(swapFileCount(), 0);

    workers.clear();
    std::atomic<int> mismatches{0};
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            try {
                // Hands the lines out in reverse: thread 0 reads those that thread 14 wrote. Only
                // thread 7 gets its own lines back.
                for (int y = threads - 1 - t; y < image.height; y += threads)
                    if (!lineMatches(image, y))
                        ++mismatches;
            } catch (...) {
                ++failures;
            }
        });
    }
    for (std::thread& w : workers)
        w.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);

    image.Release();
    EXPECT_EQ(swapFileCount(), 0);
}

TEST_F(ImageCachedStress, MixedReadersAndWritersOnSeveralPictures)
{
    // Three pictures of 6 MiB each through 16 blocks: blocks keep moving between pictures while
    // every thread checks what it reads against the last salt written to the line.
    constexpr int threads = 8;
    constexpr int rounds = 4000;
    std::vector<std::unique_ptr<ZImageCached>> images;
    // Atomics can be neither copied nor moved, so each array sits behind a pointer that the vector
    // can move when it grows.
    std::vector<std::unique_ptr<std::atomic<int>[]>> salts;
    for (int i = 0; i < 3; ++i) {
        images.push_back(std::make_unique<ZImageCached>(3000, 512, ZImage::RGBA, 8));
        salts.push_back(std::make_unique<std::atomic<int>[]>(512));
        for (int y = 0; y < 512; ++y) {
            writeLine(*images.back(), y, 0);
            salts.back()[y] = 0;
        }
    }
    std::atomic<int> failures{0};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Each thread has its own generator with a fixed seed, so its choices repeat from run
            // to run although the interleaving does not.
            std::mt19937 random(1234u + unsigned(t));
            try {
                for (int r = 0; r < rounds; ++r) {
                    const int i = int(random() % 3);
                    ZImageCached& image = *images[i];
                    // Lines owned by this thread are written; any line may be read.
                    if (random() % 4 == 0) {
                        // Picks one of the thread's 64 lines: for t = 3 and a draw of 5 this is 5
                        // * 8 + 3 = 43. No other thread writes it.
                        const int y = int(random() % (512 / threads)) * threads + t;
                        const int salt = salts[i][y].load() + 1;
                        writeLine(image, y, salt);
                        // Stored after the write; since only this thread changes the line and its
                        // salt, the load above and this store need no further locking.
                        salts[i][y].store(salt);
                    } else {
                        const int y = int(random() % (512 / threads)) * threads + t;
                        if (!lineMatches(image, y, salts[i][y].load()))
                            ++mismatches;
                        // Lines of other threads are only locked (their bytes may be
                        // changing).
                        const int other = int(random() % 512);
                        if (!image.LockLineConst(other))
                            ++failures;
                        image.UnlockLine(other);
                    }
                }
            } catch (...) {
                ++failures;
            }
        });
    }
    for (std::thread& w : workers)
        w.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
    // Runs after the join, so all lines can be compared, including those that other threads could
    // only lock before.
    for (int i = 0; i < 3; ++i)
        for (int y = 0; y < 512; ++y)
            ASSERT_TRUE(lineMatches(*images[i], y, salts[i][y].load())) << i << " " << y;
}

} // namespace
