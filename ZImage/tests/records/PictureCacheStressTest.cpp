// Many threads locking and unlocking a few pictures of the shared picture cache at random, with
// eviction on every unlock (run under ThreadSanitizer by scripts/tsan.sh).

#include "records/ImageCache.h"
#include "records/ImageDef.h"
#include "ZImage.h"
#include "ZImageLibrary.h"
#include "ZTempFolderManager.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <random>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// Eight threads share four records, and each gives back exactly the locks it took, so whatever the
// interleaving, every entry must end with a lock count of zero.
TEST(PictureCacheStress, RandomLocksOfFewPicturesFromManyThreads)
{
    QTemporaryDir dir;
    QTemporaryDir temp;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(temp.isValid());
    initImageIO(nullptr);
    ZTempFolderManager* folders = ZTempFolderManager::instance();
    const QStringList savedRoots = folders->roots();
    folders->setRoots({temp.path()});
    ImageCache& cache = ImageCache::shared();
    cache.memoryLimitMiB = 0;  // every unlock evicts what it may

    // Source mode in 8 and 16 bits, and a deep raw picture parked in temporary files.
    struct Spec
    {
        const char* name;
        int bits;
        bool raw;
    };
    const Spec specs[] = {{"a.tif", 8, false}, {"b.tif", 8, false}, {"c.tif", 16, false}, {"d.tif", 16, true}};
    std::vector<std::unique_ptr<ImageDef>> pictures;
    for (const Spec& spec : specs) {
        const QString path = dir.filePath(QString::fromLatin1(spec.name));
        // The samples are never set, because the threads check only the dimensions of what they
        // get.
        ZImage image(96, 64, ZImage::RGB, spec.bits, true);
        image.save(path, QStringLiteral("tif"));
        auto picture = std::make_unique<ImageDef>();
        picture->filePath = path;
        picture->width = 96;
        picture->height = 64;
        picture->componentsPerPixel = 3;
        picture->bitsPerComponent = spec.bits;
        picture->isRaw = spec.raw;
        picture->cacheKey = ImageCache::keyOf(path);
        pictures.push_back(std::move(picture));
    }

    // Full, half and quarter size, then one as wide as the picture but only 16 high, which is not
    // smaller in both directions.
    const int sizes[][2] = {{96, 64}, {48, 32}, {24, 16}, {96, 16}};
    std::vector<std::thread> threads;
    // One slot per thread, so the counts need no lock; they are read only after the joins.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the thread runs; the rest is
        // shared by reference and outlives the joins.
        threads.emplace_back([&, t]() {
            // Seeds 1234 to 1241 give each thread its own repeatable choices; only the
            // interleaving varies between runs.
            std::mt19937 random(1234u + unsigned(t));
            std::vector<std::tuple<int, int, bool>> held;  // picture, size, depth
            for (int step = 0; step < 1000; ++step) {
                // With nothing held the step must lock, with six held it must unlock, and between
                // those a coin decides, so a thread holds at most six locks.
                const bool unlock = !held.empty() && (held.size() >= 6 || random() % 2 == 0);
                if (unlock) {
                    const std::size_t k = random() % held.size();
                    // Copied, not referenced, since the erase below would invalidate a reference
                    // into held.
                    const auto [p, s, deep] = held[k];
                    held.erase(held.begin() + std::ptrdiff_t(k));
                    pictures[std::size_t(p)]->Unlock(sizes[s][0], sizes[s][1], deep);
                    continue;
                }
                const int p = int(random() % pictures.size());
                const int s = int(random() % 4);
                const bool deep = random() % 2 == 0;
                const ZImage* image = pictures[std::size_t(p)]->Lock(sizes[s][0], sizes[s][1], deep);
                if (!image || image->width() != sizes[s][0] || image->height() != sizes[s][1])
                    ++failures[std::size_t(t)];
                held.emplace_back(p, s, deep);
            }
            // Returns the up to six locks left after the last step; without this the zero counts
            // checked below would not hold.
            for (const auto& [p, s, deep] : held)
                pictures[std::size_t(p)]->Unlock(sizes[s][0], sizes[s][1], deep);
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(failures[std::size_t(t)], 0) << t;
    {
        // The block ends before the records are destroyed, so the mutex is not held during their
        // destruction.
        std::lock_guard<std::mutex> guard(cache.mutex);
        for (const auto& picture : pictures) {
            ImageCacheEntry* entry = cache.FindEntry(picture->cacheKey);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->LockCount(), 0) << picture->FileName().toStdString();
            EXPECT_TRUE(picture->previewReady);
        }
    }
    // The records go first, while the temporary root and image I/O are still in place; the
    // directories themselves are removed on return.
    pictures.clear();
    folders->setRoots(savedRoots);
    exitImageIO();
}

} // namespace
