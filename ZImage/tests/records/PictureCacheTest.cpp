// The shared picture cache behind the picture records: where pixels come from (the file, a
// larger image in memory, a temporary file), eviction, and the temporary files' lifetime.

#include "records/ImageCache.h"
#include "records/ImageDef.h"
#include "PoolTestSupport.h"
#include "ZException.h"
#include "ZImage.h"
#include "ZImageLibrary.h"
#include "ZSystemInfo.h"
#include "ZTempFolderManager.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace {

class PictureCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(temp.isValid());
        initImageIO(nullptr);
        ZTempFolderManager* folders = ZTempFolderManager::instance();
        savedRoots = folders->roots();
        folders->setRoots({temp.path()});
        folders->setDiskQuery([this](const QString&, quint64& available, quint64& total) {
            available = noSpace ? 0 : 1ULL << 40;
            total = 1ULL << 41;
        });
        cache().setSourceLoader([this](ZImage& image, const QString& path, bool keepDepth) {
            ++decodes;
            if (fabricate) {
                // A picture of the record's size without a file to read.
                image.allocate(fabricateWidth, fabricateHeight, ZImage::Grey, 8);
                return;
            }
            image.readCache(path, keepDepth);
        });
    }

    void TearDown() override
    {
        ZTempFolderManager* folders = ZTempFolderManager::instance();
        folders->setRoots(savedRoots);
        folders->setDiskQuery(&ZSystemInfo::DiskInfo);
        exitImageIO();
    }

    static ImageCache& cache() { return ImageCache::shared(); }
    QString path(const QString& name) const { return dir.filePath(name); }

    std::unique_ptr<ImageDef> record(const QString& name, int w, int h, int bits, bool raw = false)
    {
        auto picture = std::make_unique<ImageDef>();
        picture->filePath = path(name);
        picture->width = w;
        picture->height = h;
        picture->componentsPerPixel = 3;
        picture->bitsPerComponent = bits;
        picture->isRaw = raw;
        picture->cacheKey = ImageCache::keyOf(picture->filePath);
        return picture;
    }

    // A file whose samples are a gradient, and its record.
    std::unique_ptr<ImageDef> picture(const QString& name, int w, int h, int bits, bool raw = false, unsigned shift = 0)
    {
        ZImage image(w, h, ZImage::RGB, bits, true);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    const unsigned v = unsigned(x * 7 + y * 3 + c * 50) + shift;
                    if (bits == 16)
                        reinterpret_cast<uint16_t*>(image.line(y))[x * 3 + c] = uint16_t(v * 97);
                    else
                        image.line(y)[x * 3 + c] = uint8_t(v);
                }
        image.save(path(name), QStringLiteral("tif"));
        return record(name, w, h, bits, raw);
    }

    // A placeholder file for a record whose pixels the loader makes up.
    std::unique_ptr<ImageDef> fabricated(const QString& name, int w, int h)
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        fabricate = true;
        fabricateWidth = w;
        fabricateHeight = h;
        return record(name, w, h, 8);
    }

    static ImageCacheEntry& entryOf(const ImageDef& picture)
    {
        std::lock_guard<std::mutex> guard(cache().mutex);
        ImageCacheEntry* entry = cache().FindEntry(picture.cacheKey);
        EXPECT_NE(entry, nullptr);
        return *entry;
    }

    // (width, height, bits, lockCount, loaded) of every item, in creation order.
    static std::vector<std::tuple<int, int, int, int, bool>> items(const ImageDef& picture)
    {
        ImageCacheEntry& entry = entryOf(picture);
        std::lock_guard<std::mutex> guard(entry.lock);
        std::vector<std::tuple<int, int, int, int, bool>> out;
        for (const auto& item : entry.items)
            out.emplace_back(item->width, item->height, item->bits, item->lockCount, item->loaded);
        return out;
    }

    int tempFileCount() const { return ztest::fileCount(temp.path()); }

    QTemporaryDir dir;
    QTemporaryDir temp;
    QStringList savedRoots;
    std::atomic<int> decodes{0};
    bool noSpace = false;
    bool fabricate = false;
    int fabricateWidth = 0;
    int fabricateHeight = 0;
};

using Item = std::tuple<int, int, int, int, bool>;

TEST_F(PictureCacheTest, ReducedSizesComeFromTheFullPictureDecodedOnce)
{
    auto deep = picture(QStringLiteral("deep.tif"), 320, 240, 16);
    ZImage* quarter = deep->Lock(80, 60, true);
    ASSERT_NE(quarter, nullptr);
    EXPECT_EQ(quarter->width(), 80);
    EXPECT_EQ(quarter->bitsPerComponent(), 16);
    EXPECT_EQ(decodes, 1);
    EXPECT_EQ(items(*deep), (std::vector<Item>{{320, 240, 16, 0, true}, {80, 60, 16, 1, true}}));

    // From the full picture in memory, not from the file.
    ZImage* eighth = deep->Lock(40, 30, true);
    EXPECT_EQ(decodes, 1);
    ZImage expected;
    {
        ZImage full;
        full.readCache(deep->filePath, true);
        full.resizeTo(expected, 40, 30);
    }
    ASSERT_EQ(eighth->bytesPerLine(), expected.bytesPerLine());
    for (int y = 0; y < 30; ++y)
        EXPECT_EQ(0, memcmp(eighth->line(y), expected.line(y), std::size_t(expected.bytesPerLine()))) << y;

    // A size as wide as the full picture is not strictly smaller: purged of the full image,
    // the entry decodes the file again, full size first.
    deep->Unlock(80, 60, true);
    deep->Unlock(40, 30, true);
    deep->uncache();
    EXPECT_EQ(items(*deep), (std::vector<Item>{{320, 240, 16, 0, false}, {80, 60, 16, 0, false}, {40, 30, 16, 0, false}}));
    ZImage* quarterAgain = deep->Lock(80, 60, true);  // reloaded from the file alone
    EXPECT_EQ(decodes, 2);
    ZImage* sliver = deep->Lock(320, 20, true);  // not strictly smaller than the loaded 80 x 60
    EXPECT_EQ(decodes, 3);
    EXPECT_EQ(sliver->width(), 320);
    // The full-size item is loaded again, not made a second time.
    EXPECT_EQ(items(*deep), (std::vector<Item>{{320, 240, 16, 0, true}, {80, 60, 16, 1, true}, {40, 30, 16, 0, false},
                                               {320, 20, 16, 1, true}}));
    EXPECT_EQ(quarterAgain->width(), 80);
    deep->Unlock(320, 20, true);
    deep->Unlock(80, 60, true);

    // A request as wide as the picture while the full image is held resizes the held image;
    // it is neither decoded again nor replaced under its holder.
    ZImage* held = deep->LockFullSize(true);
    const int before = decodes;
    deep->Lock(320, 10, true);
    EXPECT_EQ(decodes, before);
    EXPECT_EQ(deep->LockFullSize(true), held);
    deep->UnlockFullSize(true);
    deep->UnlockFullSize(true);
    deep->Unlock(320, 10, true);

    // Eight bits are a depth of their own.
    deep->Lock(80, 60, false);
    EXPECT_EQ(items(*deep).back(), Item(80, 60, 8, 1, true));
    deep->Unlock(80, 60, false);
}

TEST_F(PictureCacheTest, LocksAreCountedAndUnknownUnlocksChangeNothing)
{
    auto flat = picture(QStringLiteral("flat.tif"), 64, 48, 8);
    ZImage* first = flat->LockFullSize(true);
    EXPECT_EQ(flat->Lock(64, 48, true), first);
    flat->Unlock(64, 48, true);
    flat->uncache();
    EXPECT_TRUE(flat->IsCached(64, 48, true));  // still locked once
    flat->Unlock(10, 10, true);                 // nothing there
    flat->UnlockFullSize(true);
    flat->UnlockFullSize(true);                 // one too many
    EXPECT_EQ(items(*flat), (std::vector<Item>{{64, 48, 8, 0, true}}));
    flat->uncache();
    EXPECT_FALSE(flat->IsCached(64, 48, true));
    EXPECT_EQ(items(*flat), (std::vector<Item>{{64, 48, 8, 0, false}}));
    EXPECT_FALSE(flat->IsCached(32, 24, true));
}

TEST_F(PictureCacheTest, DeepRawPicturesAreDecodedOnceAndReadBackFromTemporaryFiles)
{
    auto raw = picture(QStringLiteral("shot.tif"), 200, 100, 16, true);
    ZImage* full = raw->Lock(200, 100, true);
    EXPECT_EQ(full->bitsPerComponent(), 16);
    EXPECT_EQ(tempFileCount(), 1);
    ZImage* half = raw->Lock(100, 50, false);
    EXPECT_EQ(half->bitsPerComponent(), 8);
    EXPECT_EQ(tempFileCount(), 2);
    EXPECT_EQ(decodes, 1);
    EXPECT_EQ(items(*raw), (std::vector<Item>{{200, 100, 16, 1, true}, {100, 50, 8, 1, true}}));
    const ZImage fullBefore(*full);
    const ZImage halfBefore(*half);

    raw->Unlock(200, 100, true);
    raw->Unlock(100, 50, false);
    raw->uncache();
    EXPECT_EQ(items(*raw), (std::vector<Item>{{200, 100, 16, 0, false}, {100, 50, 8, 0, false}}));

    ZImage* halfAgain = raw->Lock(100, 50, false);  // the full image comes back for it too
    ZImage* fullAgain = raw->LockFullSize(true);
    EXPECT_EQ(decodes, 1);
    EXPECT_EQ(tempFileCount(), 2);
    for (int y = 0; y < 100; ++y)
        EXPECT_EQ(0, memcmp(fullAgain->line(y), fullBefore.line(y), 200 * 6)) << y;
    for (int y = 0; y < 50; ++y)
        EXPECT_EQ(0, memcmp(halfAgain->line(y), halfBefore.line(y), 100 * 3)) << y;
    raw->Unlock(100, 50, false);
    raw->UnlockFullSize(true);
    EXPECT_EQ(items(*raw), (std::vector<Item>{{200, 100, 16, 0, true}, {100, 50, 8, 0, true}}));

    // Eight-bit raw pictures and other deep files reload from their source.
    auto shallowRaw = picture(QStringLiteral("small.tif"), 40, 20, 8, true);
    shallowRaw->Lock(40, 20, true);
    shallowRaw->Unlock(40, 20, true);
    EXPECT_EQ(tempFileCount(), 2);
    EXPECT_TRUE(entryOf(*shallowRaw).reloadFromSource);
    EXPECT_FALSE(entryOf(*raw).reloadFromSource);
}

TEST_F(PictureCacheTest, RawPictureWithoutTemporarySpaceFails)
{
    auto raw = picture(QStringLiteral("shot.tif"), 20, 10, 16, true);
    noSpace = true;
    try {
        raw->Lock(20, 10, true);
        FAIL() << "no exception";
    } catch (const ZException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("No more space in temporary folder"));
        EXPECT_EQ(e.location(), QStringLiteral("File: \"ImageCacheItem\" Line: 272"));
    }
    EXPECT_TRUE(items(*raw).empty());
    noSpace = false;
    EXPECT_NE(raw->Lock(20, 10, true), nullptr);  // the entry is usable afterwards
    raw->Unlock(20, 10, true);
}

TEST_F(PictureCacheTest, TrimReleasesTheLeastRecentlyLockedPictureDownToTheLimit)
{
    // Three 6000 x 4000 eight-bit pictures count 96 000 000 bytes each.
    std::vector<std::unique_ptr<ImageDef>> pictures;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        pictures.push_back(fabricated(QString::fromLatin1(name), 6000, 4000));
    for (auto& p : pictures) {
        p->LockFullSize(false);
        p->UnlockFullSize(false);
    }
    EXPECT_FALSE(pictures[0]->IsCached(6000, 4000, false));
    EXPECT_TRUE(pictures[1]->IsCached(6000, 4000, false));
    EXPECT_TRUE(pictures[2]->IsCached(6000, 4000, false));
    qint64 total = 0;
    for (auto& p : pictures)
        total += entryOf(*p).MemoryUsed();
    EXPECT_EQ(total, 192000000);
    EXPECT_LE(total, 268435456);

    // A held picture is never released: a comes back and is held, so b, the least recently
    // locked of the others, goes when c's unlock finds 288 MB.
    pictures[0]->LockFullSize(false);
    pictures[2]->LockFullSize(false);
    pictures[2]->UnlockFullSize(false);
    EXPECT_TRUE(pictures[0]->IsCached(6000, 4000, false));
    EXPECT_FALSE(pictures[1]->IsCached(6000, 4000, false));
    EXPECT_TRUE(pictures[2]->IsCached(6000, 4000, false));

    // Far above the limit with everything held: nothing is released.
    auto d = fabricated(QStringLiteral("d.jpg"), 6000, 4000);
    pictures[1]->LockFullSize(false);
    pictures[2]->LockFullSize(false);
    d->LockFullSize(false);
    d->Unlock(1, 1, false);  // trims and finds nothing it may release
    for (auto& p : pictures)
        EXPECT_TRUE(p->IsCached(6000, 4000, false));
    EXPECT_TRUE(d->IsCached(6000, 4000, false));

    // A picture used at the current count is never chosen, even as the only candidate.
    {
        std::lock_guard<std::mutex> guard(cache().mutex);
        cache().nextUse();
        cache().UnlockItem(d->cacheKey, 6000, 4000, false);
        ImageCacheEntry& entry = *cache().FindEntry(d->cacheKey);
        std::lock_guard<std::mutex> entryGuard(entry.lock);
        entry.items.front()->lastUse = cache().currentUse();
    }
    d->Unlock(1, 1, false);
    EXPECT_EQ(items(*d), (std::vector<Item>{{6000, 4000, 8, 0, true}}));
    d->Lock(1, 1, false);  // resized from the full image, stamped with the current count
    d->Unlock(1, 1, false);
    EXPECT_EQ(items(*d), (std::vector<Item>{{6000, 4000, 8, 0, true}, {1, 1, 8, 0, true}}));
    EXPECT_TRUE(d->IsCached(1, 1, false));  // the count moves on: the next trim takes all of d
    d->Unlock(1, 1, false);
    EXPECT_EQ(items(*d), (std::vector<Item>{{6000, 4000, 8, 0, false}, {1, 1, 8, 0, false}}));
    for (auto& p : pictures)
        p->UnlockFullSize(false);
}

TEST_F(PictureCacheTest, DetachedEntryFreesItsFilesWithItsLastLock)
{
    auto raw = picture(QStringLiteral("shot.tif"), 60, 40, 16, true);
    raw->Lock(60, 40, true);
    raw->Lock(30, 20, true);
    raw->Unlock(30, 20, true);
    EXPECT_EQ(tempFileCount(), 2);
    {
        std::lock_guard<std::mutex> guard(cache().mutex);
        cache().Detach(raw->cacheKey);
        EXPECT_EQ(cache().FindEntry(raw->cacheKey), nullptr);
    }
    EXPECT_EQ(tempFileCount(), 2);  // the full image is still held

    // A new lock makes a new entry. The two locks of that size are on two entries, which an
    // unlock by size cannot tell apart: both keep their locks until both are given back; then
    // the old entry goes with its last lock.
    ZImage* fresh = raw->Lock(60, 40, true);
    EXPECT_NE(fresh, nullptr);
    EXPECT_EQ(tempFileCount(), 3);
    raw->Unlock(60, 40, true);
    EXPECT_EQ(items(*raw), (std::vector<Item>{{60, 40, 16, 1, true}}));
    EXPECT_EQ(tempFileCount(), 3);
    raw->Unlock(60, 40, true);
    EXPECT_EQ(tempFileCount(), 1);
    EXPECT_EQ(items(*raw), (std::vector<Item>{{60, 40, 16, 0, true}}));

    // An entry without locks goes at once.
    {
        std::lock_guard<std::mutex> guard(cache().mutex);
        cache().Detach(raw->cacheKey);
    }
    EXPECT_EQ(tempFileCount(), 0);
}

namespace {

// Sum of the samples of an 8-bit RGB image (reads every pixel).
quint64 sampleSum(const ZImage& image)
{
    quint64 sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        const uint8_t* line = const_cast<ZImage&>(image).line(y);
        for (int x = 0; x < image.width() * 3; ++x)
            sum += line[x];
    }
    return sum;
}

// Runs work on a thread of its own when asked, else on the calling one.
void runOn(bool ownThread, const std::function<void()>& work)
{
    if (!ownThread)
        return work();
    std::thread thread(work);
    thread.join();
}

// Locks the full-size image of p, refreshes p and locks it again, each lock on a thread of its
// own when asked: a is the old entry's image, b the fresh one's, sum a's sample sum.
void lockAcrossRefresh(ImageDef& p, bool threads, ZImage*& a, ZImage*& b, quint64& sum)
{
    runOn(threads, [&] { a = p.LockFullSize(false); });
    ASSERT_NE(a, nullptr);
    sum = sampleSum(*a);
    ASSERT_TRUE(p.refresh());
    runOn(threads, [&] { b = p.LockFullSize(false); });
    ASSERT_NE(b, nullptr);
    ASSERT_NE(a, b);
}

} // namespace

TEST_F(PictureCacheTest, LocksTakenBeforeARefreshStayWithTheirEntry)
{
    auto p = picture(QStringLiteral("a.tif"), 64, 48, 8);
    ZImage* a = p->LockFullSize(false);
    ASSERT_NE(a, nullptr);
    const quint64 sumA = sampleSum(*a);
    ASSERT_TRUE(p->refresh());

    // A lock of the fresh entry and one unlock by size: which of the two locks it gives back
    // cannot be told, so both entries keep theirs and the older image is still there to read.
    ZImage* b = p->LockFullSize(false);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    p->UnlockFullSize(false);
    EXPECT_EQ(items(*p), (std::vector<Item>{{64, 48, 8, 1, true}}));
    EXPECT_EQ(sampleSum(*a), sumA);
    p->UnlockFullSize(false);
    EXPECT_EQ(items(*p), (std::vector<Item>{{64, 48, 8, 0, true}}));

    // Another thread's lock of the fresh entry: an unlock from here, whichever thread's lock it
    // means, leaves the fresh entry its lock and its image; the second gives back both.
    a = p->LockFullSize(false);
    ASSERT_TRUE(p->refresh());
    std::thread other([&] { b = p->LockFullSize(false); });
    other.join();
    p->UnlockFullSize(false);
    EXPECT_EQ(items(*p), (std::vector<Item>{{64, 48, 8, 1, true}}));
    EXPECT_EQ(sampleSum(*b), sumA);
    p->UnlockFullSize(false);
    EXPECT_EQ(items(*p), (std::vector<Item>{{64, 48, 8, 0, true}}));
    p->UnlockFullSize(false);  // no lock left: nothing changes
    EXPECT_EQ(items(*p), (std::vector<Item>{{64, 48, 8, 0, true}}));

    // The same through the registry's release of the record.
    picture(QStringLiteral("r.tif"), 64, 48, 8);
    ImageDef* registered = nullptr;
    ASSERT_TRUE(ImageDef::fromPath(path(QStringLiteral("r.tif")), registered, false));
    a = registered->LockFullSize(false);
    auto copy = std::make_unique<ImageDef>(*registered);
    ImageDef::Release(registered);
    b = copy->LockFullSize(false);
    copy->UnlockFullSize(false);
    EXPECT_EQ(sampleSum(*a), sumA);
    copy->UnlockFullSize(false);
}

// A lock given back by its image releases exactly that lock, whatever order the locks are given
// back in and on whatever thread: a refresh between two locks of one size puts them on two
// entries, and neither the size nor the thread tells which one an unlock means.
TEST_F(PictureCacheTest, AnImageGivenBackReleasesExactlyItsOwnLock)
{
    cache().memoryLimitMiB = 0;  // every unlock evicts whatever it may
    auto p = picture(QStringLiteral("a.tif"), 64, 48, 8);
    auto other = picture(QStringLiteral("o.tif"), 16, 12, 8);
    // Locks and unlocks another picture: the counter moves on, and the trim of that unlock
    // frees every image of the picture that no one holds.
    const auto trimLater = [&] { other->Unlock(other->LockFullSize(false)); };

    struct Order { const char* name; bool threads; };
    for (const Order order : {Order{"one thread, the first lock given back first", false},
                              Order{"locked on two threads, given back from a third", true}}) {
        SCOPED_TRACE(order.name);
        ZImage* a = nullptr;
        ZImage* b = nullptr;
        quint64 sum = 0;
        ASSERT_NO_FATAL_FAILURE(lockAcrossRefresh(*p, order.threads, a, b, sum));
        const auto onThread = [&](const std::function<void()>& work) { runOn(order.threads, work); };

        // The older lock given back first: the fresh entry keeps its lock and its image.
        onThread([&] { p->Unlock(a); });
        trimLater();
        EXPECT_EQ(items(*p), (std::vector<Item>{{64, 48, 8, 1, true}}));
        EXPECT_EQ(sampleSum(*b), sum);
        p->Unlock(b);  // its own trim frees it, now that no one holds it
        EXPECT_EQ(items(*p), (std::vector<Item>{{64, 48, 8, 0, false}}));
        p->Unlock(b);  // no lock left that handed it out: nothing changes
        EXPECT_EQ(items(*p), (std::vector<Item>{{64, 48, 8, 0, false}}));
    }

    // Two locks of one item are two locks; each image given back releases one; last in, first
    // out is still right.
    ZImage* a = p->LockFullSize(false);
    ASSERT_EQ(p->LockFullSize(false), a);
    ASSERT_TRUE(p->refresh());
    ZImage* b = p->LockFullSize(false);
    p->Unlock(b);
    p->Unlock(a);
    trimLater();
    EXPECT_EQ(items(*p), (std::vector<Item>{{64, 48, 8, 0, false}}));
    const quint64 sum = sampleSum(*a);  // one lock of the old entry is still held
    EXPECT_GT(sum, 0u);
    p->Unlock(a);
    cache().memoryLimitMiB = 256;
}

// An unlock by size gives back one lock of that size. Across a refresh two locks of one size
// are on two entries and the size cannot tell which one is meant: no image of them is freed
// while the caller still holds any of them, whatever order the unlocks come in and on whatever
// thread.
TEST_F(PictureCacheTest, AnUnlockBySizeNeverFreesAnImageStillHeld)
{
    cache().memoryLimitMiB = 0;  // every unlock evicts whatever it may
    auto p = picture(QStringLiteral("a.tif"), 64, 48, 8);
    auto other = picture(QStringLiteral("o.tif"), 16, 12, 8);
    const auto trimLater = [&] { other->Unlock(other->LockFullSize(false)); };

    struct Order { const char* name; bool threads; bool thenByImage; };
    for (const Order order : {Order{"one thread, both by size", false, false},
                              Order{"locked on two threads, both given back by size from a third", true, false},
                              Order{"by size, then the older image", false, true}}) {
        SCOPED_TRACE(order.name);
        ZImage* a = nullptr;
        ZImage* b = nullptr;
        quint64 sum = 0;
        ASSERT_NO_FATAL_FAILURE(lockAcrossRefresh(*p, order.threads, a, b, sum));
        const auto onThread = [&](const std::function<void()>& work) { runOn(order.threads, work); };

        // One lock given back by size: the fresh entry keeps its lock and its image (checked
        // before the image is read).
        onThread([&] { p->UnlockFullSize(false); });
        trimLater();
        ASSERT_EQ(items(*p), (std::vector<Item>{{64, 48, 8, 1, true}}));
        EXPECT_EQ(sampleSum(*b), sum);

        // The other one: every lock of the size is back, and the trim frees what no one holds.
        if (order.thenByImage)
            p->Unlock(a);
        else
            onThread([&] { p->UnlockFullSize(false); });
        trimLater();
        EXPECT_EQ(items(*p), (std::vector<Item>{{64, 48, 8, 0, false}}));
        p->UnlockFullSize(false);  // no lock of that size left: nothing changes
        EXPECT_EQ(items(*p), (std::vector<Item>{{64, 48, 8, 0, false}}));
    }
    cache().memoryLimitMiB = 256;
}

// Many locks and unlocks of one size while a lock taken before a refresh is held: the unlocks
// wait for the older lock, and what the cache keeps of them stays one record per entry
// however many there are. Once the older lock is given back (by size or by its image) every
// lock is back.
TEST_F(PictureCacheTest, LocksAcrossARefreshKeepOneRecordPerEntry)
{
    cache().memoryLimitMiB = 0;  // every unlock evicts whatever it may
    auto p = picture(QStringLiteral("a.tif"), 64, 48, 8);
    auto other = picture(QStringLiteral("o.tif"), 16, 12, 8);
    const auto trimLater = [&] { other->Unlock(other->LockFullSize(false)); };
    const auto records = [] {
        std::lock_guard<std::mutex> guard(cache().mutex);
        return cache().HeldLockRecords();
    };

    for (const bool byImage : {false, true}) {
        SCOPED_TRACE(byImage ? "the older lock given back by its image" : "the older lock given back by size");
        ZImage* a = p->LockFullSize(false);
        ASSERT_NE(a, nullptr);
        const quint64 sum = sampleSum(*a);
        ASSERT_TRUE(p->refresh());
        std::size_t most = 0;
        for (int i = 0; i < 1800; ++i) {
            ASSERT_NE(p->LockFullSize(false), nullptr);
            p->UnlockFullSize(false);
            most = std::max(most, records());
        }
        EXPECT_EQ(most, 2u);
        EXPECT_EQ(sampleSum(*a), sum);
        // The fresh entry holds the 1,800 locks its unlocks could not tell from the older one.
        EXPECT_EQ(items(*p), (std::vector<Item>{{64, 48, 8, 1800, true}}));

        if (byImage)
            p->Unlock(a);
        else
            p->UnlockFullSize(false);
        trimLater();
        EXPECT_EQ(records(), 0u);
        EXPECT_EQ(items(*p), (std::vector<Item>{{64, 48, 8, 0, false}}));
        p->UnlockFullSize(false);  // no lock of that size left: nothing changes
        EXPECT_EQ(items(*p), (std::vector<Item>{{64, 48, 8, 0, false}}));
    }
    cache().memoryLimitMiB = 256;
}

TEST_F(PictureCacheTest, AReplacedFileGetsAFreshEntry)
{
    struct Case { int w, h; unsigned shift; };
    for (const Case& c : {Case{32, 24, 0}, Case{64, 48, 40}}) {
        SCOPED_TRACE(c.w);
        const QString name = QStringLiteral("s%1.tif").arg(c.w);
        picture(name, 64, 48, 8);
        ImageDef* first = nullptr;
        ASSERT_TRUE(ImageDef::fromPath(path(name), first, false));
        ASSERT_NE(first->LockFullSize(false), nullptr);
        first->UnlockFullSize(false);
        delete first;  // the entry and its pixels stay for the next record of the path

        QFile::remove(path(name));
        picture(name, c.w, c.h, 8, false, c.shift);
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime));
        file.close();
        auto expected = std::make_unique<ZImage>();
        expected->readCache(path(name), false);

        ImageDef* second = nullptr;
        ASSERT_TRUE(ImageDef::fromPath(path(name), second, false));
        ASSERT_EQ(second->Width(), c.w);
        ZImage* full = second->LockFullSize(false);
        ASSERT_NE(full, nullptr);
        EXPECT_EQ(full->width(), c.w);
        EXPECT_EQ(sampleSum(*full), sampleSum(*expected));
        second->UnlockFullSize(false);
        ZImage* half = second->Lock(c.w / 2, c.h / 2, false);
        ZImage resized;
        expected->resizeTo(resized, c.w / 2, c.h / 2);
        EXPECT_EQ(sampleSum(*half), sampleSum(resized));
        second->Unlock(c.w / 2, c.h / 2, false);
        ImageDef::Release(second);
    }
}

// A file replaced by a picture of another size after its record was read: every lock of the
// record fails with a clear error, no picture of another size reaches the caller.
TEST_F(PictureCacheTest, APictureReplacedByAnotherSizeAfterItsRecordFailsToLock)
{
    picture(QStringLiteral("r.tif"), 64, 48, 8);
    ImageDef* record = nullptr;
    ASSERT_TRUE(ImageDef::fromPath(path(QStringLiteral("r.tif")), record, false));
    QFile::remove(path(QStringLiteral("r.tif")));
    picture(QStringLiteral("r.tif"), 40, 30, 8);
    for (const QSize& size : {QSize(64, 48), QSize(32, 24)}) {
        SCOPED_TRACE(size.width());
        QString message;
        try {
            record->Lock(size.width(), size.height(), false);
            record->Unlock(size.width(), size.height(), false);
        } catch (const ZException& e) {
            message = e.message();
        }
        EXPECT_TRUE(message.contains(QLatin1String("40 x 30"))) << message.toStdString();
        EXPECT_TRUE(message.contains(QLatin1String("64 x 48"))) << message.toStdString();
    }
    ImageDef::Release(record);
}

TEST_F(PictureCacheTest, KeysDependOnTheExactPathText)
{
    EXPECT_EQ(ImageCache::keyOf(QString()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_EQ(ImageCache::keyOf(QStringLiteral("abc")), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_EQ(ImageCache::keyOf(QStringLiteral("abc") + QChar(0) + QStringLiteral("def")),
              QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_NE(ImageCache::keyOf(QStringLiteral("pictures/a.jpg")), ImageCache::keyOf(QStringLiteral("/home/pictures/a.jpg")));
}

} // namespace
