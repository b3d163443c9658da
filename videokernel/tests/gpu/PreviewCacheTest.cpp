// The preview frame cache: the bound and which end of the cached range goes, interrupted adds,
// replaced frames, lookups and clears from two threads. The preview consumer with a fake
// clock and sleep: pacing, skipped records, the end marker, ticks, queue control, single
// frames. The colour record of a frame.

#include "colour/ColorTrf.h"
#include "document/PanoDef.h"
#include "gpu/CachePreview.h"
#include "gpu/PreviewConsumer.h"
#include "ZImage.h"

#include <QColor>
#include <QImage>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// The same seed and size give the same pixels, and another seed shifts the gradients, so a test
// can choose between pictures of equal and of different encoded size.
QImage picture(int seed, int w = 64, int h = 32)
{
    QImage image(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 7 + seed * 31) & 255, (y * 5 + seed * 17) & 255, (x * y + seed) & 255));
    return image;
}

// Reads the first argument of each emission, so it fits only signals whose first argument is a
// frame number. Emission order is kept and duplicates stay visible.
QList<int> frames(const QSignalSpy& spy)
{
    QList<int> list;
    for (const QList<QVariant>& args : spy)
        list << args.at(0).toInt();
    return list;
}

} // namespace

TEST(PreviewCache, DefaultBoundKeepsNothingButReturnsTheBytes)
{
    CachePreview cache;
    EXPECT_EQ(cache.maxSize(), 1024);
    EXPECT_EQ(cache.jpegQuality(), 11);
    QSignalSpy cached(&cache, &CachePreview::frameCached);
    QSignalSpy removed(&cache, &CachePreview::frameRemovedFromCache);
    // Quality 11 still leaves this picture above the bound of 1024 bytes, so the frame is
    // announced as cached and then evicted by its own add. The assertion below guards that
    // premise: a smaller JPEG would simply stay.
    const QByteArray bytes = cache.add(7, picture(1, 256, 128), false);
    ASSERT_GT(bytes.size(), 1024);
    EXPECT_EQ(frames(cached), QList<int>{7});
    EXPECT_EQ(frames(removed), QList<int>{7});
    // A null output pointer turns the lookup into a plain presence test.
    EXPECT_FALSE(cache.get(7, nullptr));
    EXPECT_EQ(cache.totalBytes(), 0);
    // The bytes are a JPEG of the picture.
    QImage back;
    ASSERT_TRUE(back.loadFromData(bytes, "JPG"));
    EXPECT_EQ(back.size(), QSize(256, 128));
}

TEST(PreviewCache, TheEndFartherFromTheNewFrameGoes)
{
    // add returns the encoded bytes even when the cache can't keep them, so a throwaway cache is
    // enough to measure one picture.
    const qint64 size = CachePreview().add(0, picture(0), false).size();
    ASSERT_GT(size, 0);
    // The victim is the end of the stored range with the larger distance to the added frame. For
    // 10 to 30 and a new 29 the distances are 19 and 1, so 10 goes; for 11 they are 1 and 19, so
    // 30 goes. A new 20 is 10 away from both, and the tie takes the lower end. With only 40
    // stored, the new 5 stays and 40 goes.
    struct Case
    {
        QList<int> stored;
        int added;
        int victim;
    };
    // Pictures of one seed encode to one size, so the bound counts frames.
    for (const Case& c : {Case{{10, 20, 30}, 31, 10}, Case{{10, 30}, 20, 10}, Case{{10, 30}, 29, 10},
                          Case{{10, 30}, 11, 30}, Case{{40}, 5, 40}}) {
        CachePreview cache;
        // The stored frames fill the bound exactly, so the next add exceeds it by one frame and
        // must evict exactly one.
        cache.setMaxSize(size * c.stored.size());
        for (int f : c.stored)
            cache.add(f, picture(0), false);
        ASSERT_EQ(cache.count(), c.stored.size());
        // Attached after the filling, so it sees only what the last add evicts.
        QSignalSpy removed(&cache, &CachePreview::frameRemovedFromCache);
        const QByteArray bytes = cache.add(c.added, picture(0), false);
        EXPECT_EQ(bytes.size(), size);
        EXPECT_EQ(frames(removed), QList<int>{c.victim}) << c.added;
        EXPECT_EQ(cache.totalBytes(), size * c.stored.size());
        EXPECT_TRUE(cache.get(c.added, nullptr));
    }
}

TEST(PreviewCache, TotalAtTheBoundKeepsEverything)
{
    // Both pictures go in under frame 0, since only their encoded sizes are wanted.
    CachePreview probe;
    const qint64 a = probe.add(0, picture(1), false).size();
    const qint64 b = probe.add(0, picture(2), false).size();
    CachePreview cache;
    // The bound is inclusive: eviction starts only when the total exceeds it, not when it equals
    // it.
    cache.setMaxSize(a + b);
    QSignalSpy removed(&cache, &CachePreview::frameRemovedFromCache);
    cache.add(1, picture(1), false);
    cache.add(2, picture(2), false);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(cache.totalBytes(), a + b);
    // A replaced frame gives back its old size.
    cache.setMaxSize(1 << 20);
    // Frame 1 changes from a to b bytes, so the total goes from a + b to 2 * b. Adding without
    // subtracting the old size would give a + 2 * b, and the total would drift upwards with every
    // replacement.
    cache.add(1, picture(2), false);
    EXPECT_EQ(cache.totalBytes(), 2 * b);
    EXPECT_EQ(cache.count(), 2);
    QByteArray stored;
    ASSERT_TRUE(cache.get(1, &stored));
    EXPECT_EQ(stored.size(), b);
}

TEST(PreviewCache, InterruptedUnknownAndClear)
{
    CachePreview cache;
    cache.setMaxSize(1 << 20);
    QSignalSpy cached(&cache, &CachePreview::frameCached);
    QSignalSpy cleared(&cache, &CachePreview::cacheCleared);
    // An interrupted add returns no bytes, stores nothing and emits nothing.
    EXPECT_TRUE(cache.add(3, picture(3), true).isEmpty());
    EXPECT_EQ(cached.count(), 0);
    EXPECT_EQ(cache.count(), 0);

    // A miss must not write to the output, so a caller's buffer keeps what it held.
    QByteArray untouched("keep");
    EXPECT_FALSE(cache.get(4, &untouched));
    EXPECT_EQ(untouched, QByteArray("keep"));

    // Clearing an empty cache still emits cacheCleared.
    cache.clear();
    EXPECT_EQ(cleared.count(), 1);
    cache.add(4, picture(4), false);
    cache.clear();
    EXPECT_EQ(cleared.count(), 2);
    EXPECT_EQ(cache.totalBytes(), 0);
    EXPECT_FALSE(cache.get(4, nullptr));
}

// Lookups on one thread against adds, evictions and clears on another.
TEST(PreviewCache, LookupsAgainstAddsAndClears)
{
    CachePreview cache;
    const qint64 size = cache.add(0, picture(0, 32, 16), false).size();
    // Room for 8 frames against 40 frame numbers, so the adds keep evicting while the reader looks
    // up.
    cache.setMaxSize(size * 8);
    std::atomic<bool> done{false};
    std::atomic<int> hits{0};
    // How many lookups hit depends on thread timing, so no number is expected of hits.
    std::thread reader([&] {
        while (!done.load()) {
            for (int f = 0; f < 40; ++f) {
                QByteArray bytes;
                if (cache.get(f, &bytes)) {
                    if (bytes.size() > 0)
                        hits.fetch_add(1);
                }
            }
        }
    });
    for (int round = 0; round < 20; ++round) {
        for (int f = 0; f < 40; ++f)
            cache.add(f, picture(0, 32, 16), false);
        if (round % 5 == 4)
            cache.clear();
    }
    // Must precede the join: the reader leaves its loop only on this flag, and join would
    // otherwise never return.
    done = true;
    reader.join();
    EXPECT_LE(cache.totalBytes(), size * 8);
}

// ---- the consumer -------------------------------------------------------------------------

namespace {

// Drives the consumer's loop on the calling thread: the clock advances by `cost` ms per read
// (the work between a pop and the pacing), every sleep is recorded, and the loop stops after
// `sleeps` sleeps.
struct PacedConsumer
{
    // The lambdas capture this, so the object has to stay where it was built. A limit of n means
    // the loop ends with n recorded waits, unless it returns earlier by itself.
    explicit PacedConsumer(int sleeps) : limit(sleeps)
    {
        // The clock adds the cost first and returns the new time, so two successive reads are
        // always one cost apart.
        consumer.setPacing([this] { return now += cost; },
                           [this](int ms) {
                               waits << ms;
                               now += ms;
                               if (waits.size() >= limit)
                                   consumer.requestStop();
                               // Runs after the wait is recorded and after a possible stop
                               // request, so a callback can change the consumer's state between
                               // two turns of the loop.
                               if (onSleep)
                                   onSleep();
                           });
    }

    PreviewConsumer consumer;
    qint64 now = 0;
    qint64 cost = 0;
    int limit;
    QList<int> waits;
    std::function<void()> onSleep;
};

} // namespace

// The wait is the frame period cut to whole milliseconds: 1000 / 30 gives 33, 1000 / 25 gives 40
// and 1000 / 29.97 gives 33. The cost stays 0, so nothing is taken off it.
TEST(PreviewConsumerLoop, EmptyQueuePollsOncePerFramePeriod)
{
    struct Case
    {
        float fps;
        int wait;
    };
    for (const Case& c : {Case{30.0f, 33}, Case{25.0f, 40}, Case{29.97f, 33}}) {
        PacedConsumer p(3);
        p.consumer.setFps(c.fps);
        p.consumer.onSetPlaying(true);
        p.consumer.playLoop();
        EXPECT_EQ(p.waits, (QList<int>{c.wait, c.wait, c.wait})) << c.fps;
    }
    // Paused: the idle poll.
    PacedConsumer paused(2);
    // Playing was never switched on here, so the loop sleeps 20 ms a turn whatever the frame rate
    // is.
    paused.consumer.playLoop();
    EXPECT_EQ(paused.waits, (QList<int>{20, 20}));
}

TEST(PreviewConsumerLoop, FramesTicksSkipsAndTheEndMarker)
{
    CachePreview cache;
    cache.setMaxSize(1 << 20);
    cache.add(1, picture(1), false);
    cache.add(2, picture(2), false);

    // Four sleeps: one for each of the two shown frames, one for the end marker and one for the
    // empty queue after it.
    PacedConsumer p(4);
    p.consumer.setCache(&cache);
    p.consumer.setFps(25.0f);
    p.cost = 5;
    QSignalSpy shown(&p.consumer, &PreviewConsumer::displayPreview);
    QSignalSpy ticks(&p.consumer, &PreviewConsumer::tickChanged);
    QSignalSpy ends(&p.consumer, &PreviewConsumer::endOfVideo);

    const QVariantList cams{QVariant(0.5f), QVariant(-0.25f)};
    p.consumer.addPreview(1, QVariant(1), QVariant(2), 2.0, 1, cams, 100, true);
    p.consumer.addPreview(-1, QVariant(), QVariant(), 1.0, 0, {}, 5, false); // never stored: skipped
    p.consumer.addPreview(2, QVariant(), QVariant(), 2.0, 0, {}, 140, false);
    p.consumer.addPreview(-1, QVariant(), QVariant(), 1.0, 0, {}, CachedPreviewFrame::kEndOfVideo, false);
    // The record to be skipped and the end marker occupy queue places like frames do; they are
    // told apart only when the loop takes them out.
    EXPECT_EQ(p.consumer.queuedCount(), 4u);
    p.consumer.onSetPlaying(true);
    p.consumer.playLoop();

    // Neither the skipped record nor the end marker may reach the display.
    ASSERT_EQ(shown.count(), 2);
    // The signal carries the decoded image first and then a zero; the values given to addPreview
    // follow from index 2 in the same order.
    const QImage first = shown.at(0).at(0).value<QImage>();
    EXPECT_EQ(first.size(), QSize(64, 32));
    EXPECT_EQ(shown.at(0).at(1).toUInt(), 0u);
    EXPECT_EQ(shown.at(0).at(2), QVariant(1));
    EXPECT_EQ(shown.at(0).at(3), QVariant(2));
    EXPECT_EQ(shown.at(0).at(4).toDouble(), 2.0);
    EXPECT_EQ(shown.at(0).at(5).toInt(), 1);
    EXPECT_EQ(shown.at(0).at(6).toList(), cams);
    // Only the first record asked for a tick.
    ASSERT_EQ(ticks.count(), 1);
    EXPECT_EQ(ticks.at(0).at(0).toLongLong(), 100);
    EXPECT_EQ(ends.count(), 1);
    // Each shown frame and the marker waited the 40 ms period less the 5 ms of work; the
    // skipped record cost no wait; then one empty poll.
    EXPECT_EQ(p.waits, (QList<int>{35, 35, 35, 35}));
}

// Work that already exceeds the period leaves nothing to wait for, yet the loop still sleeps 2 ms
// rather than zero or a negative time.
TEST(PreviewConsumerLoop, SlowFrameWaitsTwoMilliseconds)
{
    CachePreview cache;
    cache.setMaxSize(1 << 20);
    cache.add(0, picture(0), false);
    PacedConsumer p(1);
    p.consumer.setCache(&cache);
    p.cost = 40; // 80 ms of work against a 33 ms period
    p.consumer.addPreview(0, QVariant(), QVariant(), 2.0, 0, {}, 1, true);
    p.consumer.onSetPlaying(true);
    p.consumer.playLoop();
    EXPECT_EQ(p.waits, QList<int>{2});
}

TEST(PreviewConsumerLoop, QueueControlPauseAndNoCache)
{
    PreviewConsumer consumer;
    consumer.addPreview(3, QVariant(), QVariant(), 2.0, 0, {}, 10, true);
    consumer.addPreview(4, QVariant(), QVariant(), 2.0, 0, {}, 20, true);
    EXPECT_EQ(consumer.queuedCount(), 2u);
    // Frame -1 with time 0 is a command: it empties the queue and isn't queued itself, so the
    // count drops from 2 to 0.
    consumer.addPreview(-1, QVariant(), QVariant(), 1.0, 0, {}, 0, false);
    EXPECT_EQ(consumer.queuedCount(), 0u);

    // Paused: records stay queued.
    PacedConsumer paused(3);
    paused.consumer.addPreview(3, QVariant(), QVariant(), 2.0, 0, {}, 10, true);
    paused.consumer.playLoop();
    EXPECT_EQ(paused.consumer.queuedCount(), 1u);

    // Playing without a cache: the run ends at the first frame record.
    PacedConsumer noCache(10);
    noCache.consumer.addPreview(3, QVariant(), QVariant(), 2.0, 0, {}, 10, true);
    noCache.consumer.addPreview(4, QVariant(), QVariant(), 2.0, 0, {}, 20, true);
    noCache.consumer.onSetPlaying(true);
    noCache.consumer.playLoop();
    // No wait at all shows that the loop returned by itself and not through the stop request. The
    // first record was already taken out when the missing cache was noticed, so one of two
    // remains.
    EXPECT_TRUE(noCache.waits.isEmpty());
    EXPECT_EQ(noCache.consumer.queuedCount(), 1u);
}

TEST(PreviewConsumerLoop, PlayingSwitchedOffBeforeTheFrameShowsNothing)
{
    CachePreview cache;
    cache.setMaxSize(1 << 20);
    cache.add(0, picture(0), false);
    cache.add(1, picture(1), false);
    // One paced wait for the first frame, then two idle polls with playing off, which give the
    // loop the chance to take the second record wrongly.
    PacedConsumer p(3);
    p.consumer.setCache(&cache);
    QSignalSpy shown(&p.consumer, &PreviewConsumer::displayPreview);
    p.consumer.addPreview(0, QVariant(), QVariant(), 2.0, 0, {}, 1, true);
    p.consumer.addPreview(1, QVariant(), QVariant(), 2.0, 0, {}, 2, true);
    p.consumer.onSetPlaying(true);
    // The first frame is shown, then playing goes off: the second stays queued.
    p.onSleep = [&] { p.consumer.onSetPlaying(false); };
    p.consumer.playLoop();
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(p.consumer.queuedCount(), 1u);
}

TEST(PreviewConsumerLoop, ShowPreviewDecodesAtOnceAndClearsTheQueue)
{
    PreviewConsumer consumer;
    QSignalSpy shown(&consumer, &PreviewConsumer::displayPreview);
    // Queued only to show that showPreview drops waiting records.
    consumer.addPreview(3, QVariant(), QVariant(), 2.0, 0, {}, 10, true);
    CachePreview encoder;
    encoder.setMaxSize(1 << 20);
    const QByteArray bytes = encoder.add(0, picture(5), false);
    consumer.showPreview(bytes, QVariant(7), QVariant(8), 1.5, 2, {QVariant(1.0f)}, 99);
    // Empty and undecodable bytes still emit displayPreview, with a null image, so a receiver has
    // to cope with one.
    consumer.showPreview(QByteArray(), QVariant(), QVariant(), 2.0, 0, {}, 0);
    consumer.showPreview(QByteArray("not a picture"), QVariant(), QVariant(), 2.0, 0, {}, 0);
    EXPECT_EQ(consumer.queuedCount(), 0u);
    ASSERT_EQ(shown.count(), 3);
    EXPECT_EQ(shown.at(0).at(0).value<QImage>().size(), QSize(64, 32));
    EXPECT_EQ(shown.at(0).at(2), QVariant(7));
    EXPECT_EQ(shown.at(0).at(4).toDouble(), 1.5);
    EXPECT_TRUE(shown.at(1).at(0).value<QImage>().isNull());
    EXPECT_TRUE(shown.at(2).at(0).value<QImage>().isNull());
}

TEST(PreviewConsumerLoop, ThreadStopsAtItsNextTest)
{
    // Held by pointer so that the destructor runs at a chosen point, while the thread is polling
    // with the real clock. A consumer that missed the stop would hang the test rather than fail an
    // expectation.
    auto consumer = std::make_unique<PreviewConsumer>();
    consumer->onSetPlaying(true);
    consumer->start();
    consumer.reset(); // waits without limit; returns once the loop saw the stop
    SUCCEED();
}

TEST(ColorParametersRecord, FlagsExposuresAndScaler)
{
    ColorParameters initial;
    EXPECT_EQ(initial.exposureScaler, 1.0f);
    EXPECT_TRUE(initial.exposureValues.isEmpty());

    // Without colours there are no flags and no exposures, but the scaler is still taken over.
    PanoDef empty;
    empty.colorDtScaler = 0.75f;
    ColorParameters none;
    none.update(empty);
    EXPECT_EQ(none.anchorType, 0);
    EXPECT_TRUE(none.exposureValues.isEmpty());
    EXPECT_EQ(none.exposureScaler, 0.75f);

    PanoDef two;
    two.colors.resize(2);
    two.colors[0].model = 1;
    two.colors[0].options = 0x10;
    two.colors[0].dT = 0.5f;
    two.colors[1].model = 4;
    two.colors[1].dT = 2.0f;
    ColorParameters colour;
    colour.update(two);
    // The flags are the union of model and options over all colours: 1 | 0x10 | 4 = 0x15. The
    // exposures keep the order of the colours.
    EXPECT_EQ(colour.anchorType, 1 | 0x10 | 4);
    // The order is fixed: flags as int, scaler as float, then the exposure list.
    const QVariantList list = colour.toVariant().toList();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list.at(0).type(), QVariant::Int);
    EXPECT_EQ(list.at(0).toInt(), 0x15);
    // Compared as int because QVariant::Type has no enumerator for float.
    EXPECT_EQ(int(list.at(1).type()), int(QMetaType::Float));
    EXPECT_EQ(list.at(1).toFloat(), 1.0f);
    EXPECT_EQ(list.at(2).userType(), qMetaTypeId<QList<float>>());
    EXPECT_EQ(list.at(2).value<QList<float>>(), (QList<float>{0.5f, 2.0f}));
}
