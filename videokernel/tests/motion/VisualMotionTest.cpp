// Motion analysis over fake pipelines: the stores, the frame limits, the progress and its frame
// rate, failures and abort; the drift correction on hand-built stores.

#include "motion/VisualMotion.h"
#include "videokernel/tests/motion/FakePipeline.h"
#include "videokernel/tests/motion/MotionTestSupport.h"

#include "KernelContext.h"
#include "ZException.h"
#include "ZRotation.h"

#include <QMutex>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

using motiontest::FakePipeline;

namespace {

// Marks a missing estimate. It is not the identity (1, 0, 0, 0), which is a valid rotation without
// a turn.
const ZQuaternion kZero(0, 0, 0, 0);

// Compares bytes, so a component of -0.0 would not pass. The stores are expected to hold exactly
// this value where there is no estimate.
bool isZero(const ZQuaternion& q)
{
    return std::memcmp(&q, &kZero, sizeof q) == 0;
}

// The axis may have any length except zero, since it is divided by its norm: (1, -2, 0.5) has
// length 2.29. The result is a unit quaternion with the scalar part first.
ZQuaternion axisAngle(double x, double y, double z, double angle)
{
    const double n = std::sqrt(x * x + y * y + z * z);
    const double s = std::sin(angle / 2);
    return ZQuaternion(std::cos(angle / 2), x / n * s, y / n * s, z / n * s);
}

// Hamilton product, written out so that the expected chains do not depend on the kernel's own
// multiplication. The order of the factors matters; the chains below append each new turn on the
// right.
ZQuaternion mul(const ZQuaternion& a, const ZQuaternion& b)
{
    return ZQuaternion(a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
                       a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
                       a[0] * b[2] + a[2] * b[0] + a[3] * b[1] - a[1] * b[3],
                       a[0] * b[3] + a[3] * b[0] + a[1] * b[2] - a[2] * b[1]);
}

// This is the inverse for unit quaternions only, which is what the tests pass in.
ZQuaternion conj(const ZQuaternion& q)
{
    return ZQuaternion(q[0], -q[1], -q[2], -q[3]);
}

// Takes the largest component difference to b and to -b and returns the smaller one. For a = -b
// the second maximum is 0, so the two count as equal.
double distance(const ZQuaternion& a, const ZQuaternion& b)
{
    // Same rotation up to sign.
    double plus = 0, minus = 0;
    for (int i = 0; i < 4; ++i) {
        plus = std::max(plus, std::fabs(a[i] - b[i]));
        minus = std::max(minus, std::fabs(a[i] + b[i]));
    }
    return std::min(plus, minus);
}

// The chain of the rotations whose inverses the map holds at keys first ... last.
ZQuaternion chainOf(const QMap<qint64, ZQuaternion>& out, int first, int last)
{
    ZQuaternion Q(1, 0, 0, 0);
    // conj undoes the stored inverse before the turn is appended. An absent key raises no error
    // here, because QMap::value returns a default-constructed value, so the callers check the key
    // range or the resulting chain.
    for (int k = first; k <= last; ++k)
        Q = mul(Q, conj(out.value(k)));
    return Q;
}

// Records every signal of the analysis; signals may come from several threads.
struct ProgressLog
{
    // The lambdas hold this and have no context object, so they run directly in the emitting
    // thread. The log must therefore outlive each analysis that is started after it is connected.
    explicit ProgressLog(VisualMotion& motion)
    {
        QObject::connect(&motion, &VisualMotion::startProgress, [this](int t) { lock(); totals.push_back(t); unlock(); });
        QObject::connect(&motion, &VisualMotion::endProgress, [this] { ends.fetch_add(1); });
        QObject::connect(&motion, &VisualMotion::progress, [this](int s) { steps.fetch_add(s); });
        QObject::connect(&motion, &VisualMotion::progressMessage, [this](const QString& m) { lock(); messages << m; unlock(); });
    }
    void lock() { mutex.lock(); }
    void unlock() { mutex.unlock(); }

    // Guards totals and messages, which several threads could append to at once. The two counters
    // are atomic and do without it. The tests read everything after computeMotion has returned.
    QMutex mutex;
    std::vector<int> totals;
    QStringList messages;
    std::atomic<int> ends{0};
    std::atomic<int> steps{0};
};

// Sets the global thread count for one scope. The destructor puts the old value back even when a
// failed ASSERT leaves the test early, so later tests are not affected.
struct ThreadCount
{
    explicit ThreadCount(int n) : saved(parallelThreads) { parallelThreads = n; }
    ~ThreadCount() { parallelThreads = saved; }
    int saved;
};

} // namespace

TEST(VisualMotionDrift, ChainEndsOnTheKeyPointRotationWithinTheLimit)
{
    // Flow rotations about z, key-point rotation 0.39 rad away about the same axis: the corrected
    // chain of the block ends on it. With still frames any axis works.
    struct Case
    {
        const char* name;
        ZQuaternion step;
        ZQuaternion error;   // B = chain x error^-1
    };
    const Case cases[] = {{"same axis", axisAngle(0, 0, 1, 0.05), axisAngle(0, 0, 1, 0.39)},
                          {"still frames", ZQuaternion(1, 0, 0, 0), axisAngle(1, -2, 0.5, 0.39)}};
    for (const Case& c : cases) {
        // 20 turns belong to 21 frames and make two blocks of ten.
        std::vector<ZQuaternion> A(20, c.step);
        ZQuaternion chain(1, 0, 0, 0);
        for (int j = 0; j < 10; ++j)
            chain = mul(chain, c.step);
        std::vector<ZQuaternion> B(20, kZero);
        // B is indexed by block, not by frame: entry 0 speaks for the first ten turns, and the
        // zero in entry 1 leaves the second block without a reference.
        B[0] = mul(chain, conj(c.error));
        QMap<qint64, ZQuaternion> out;
        VisualMotion::correctDrift(A, B, 21, out);
        // Turn A[k] goes to key k + 1, so key 0 is not written.
        EXPECT_EQ(out.firstKey(), 1) << c.name;
        EXPECT_EQ(out.lastKey(), 20) << c.name;
        // The corrected turns must multiply up to the key-point rotation, which proves the
        // direction of the correction as well as its size.
        EXPECT_LT(distance(chainOf(out, 1, 10), B[0]), 1e-12) << c.name;
        // Every frame gets a tenth of the correction.
        EXPECT_NEAR(quaternionAngleBetween(conj(out.value(1)), c.step), 0.039, 1e-12) << c.name;
        // The second block has no key-point rotation: uncorrected.
        for (int k = 11; k <= 20; ++k)
            EXPECT_LT(distance(out.value(k), conj(c.step)), 1e-15) << c.name << " key " << k;
    }
}

TEST(VisualMotionDrift, LargeDisagreementZeroKeysAndMissingFlow)
{
    const ZQuaternion step = axisAngle(0, 1, 0, 0.02);
    ZQuaternion chain(1, 0, 0, 0);
    for (int j = 0; j < 10; ++j)
        chain = mul(chain, step);
    // Ten turns of 0.02 rad add up to 0.2 rad and form a single block, so one entry in B is
    // enough.
    std::vector<ZQuaternion> A(10, step);

    // 0.4 rad (a hair above, so that rounding of the hand-built chain cannot bring it below):
    // uncorrected.
    {
        std::vector<ZQuaternion> B{mul(chain, conj(axisAngle(0, 1, 0, 0.4 + 1e-12)))};
        // Checks the setup itself: a value rounded to just under 0.4 would be corrected, and the
        // failures below would then point at the wrong place.
        ASSERT_GE(quaternionAngleBetween(B[0], chain), 0.4);
        QMap<qint64, ZQuaternion> out;
        VisualMotion::correctDrift(A, B, 11, out);
        ASSERT_EQ(out.size(), 10);
        for (int k = 1; k <= 10; ++k)
            EXPECT_LT(distance(out.value(k), conj(step)), 1e-15);
    }
    // A zero key-point rotation: uncorrected.
    {
        std::vector<ZQuaternion> B{kZero};
        QMap<qint64, ZQuaternion> out;
        VisualMotion::correctDrift(A, B, 11, out);
        for (int k = 1; k <= 10; ++k)
            EXPECT_LT(distance(out.value(k), conj(step)), 1e-15);
    }
    // A missing flow estimate: the chain and the output reuse the previous estimate, so the
    // block still agrees exactly with the key-point rotation (no correction) and no frame's
    // turn is lost from the motions.
    {
        std::vector<ZQuaternion> gap = A;
        // Were the gap counted as no turn, the chain would reach 0.18 instead of 0.2 rad. That is
        // within the limit, so each key would take a tenth of the 0.02 rad difference; the checks
        // on keys 3 and 5 would notice.
        gap[3] = kZero;
        std::vector<ZQuaternion> B{chain};
        // These are markers, not rotations. One lies before the written keys and one after them,
        // to show that the map is updated and not rebuilt.
        QMap<qint64, ZQuaternion> out{{0, ZQuaternion(5, 5, 5, 5)}, {50, ZQuaternion(7, 0, 0, 0)}};
        VisualMotion::correctDrift(gap, B, 11, out);
        EXPECT_LT(distance(out.value(4), conj(step)), 1e-15);
        EXPECT_LT(distance(out.value(3), conj(step)), 1e-15);
        EXPECT_LT(distance(out.value(5), conj(step)), 1e-15);
        // Keys not written stay.
        EXPECT_EQ(out.value(0)[0], 5.0);
        EXPECT_EQ(out.value(50)[0], 7.0);
    }
}

TEST(VisualMotionDrift, BlocksCutByTheAnalysedRangeEndOnTheirKeyPointRotations)
{
    // Frames 3 to 17 analysed: the first block's key-point rotation spans frames 3 to 10, the
    // second's 10 to 17. Each span's corrected chain ends on it, its turns share the correction
    // equally, and the turns outside the range take none of it.
    const ZQuaternion step = axisAngle(0, 0, 1, 0.05);
    // Turns outside the range stay zero, as frames that were not analysed would leave them. Turns
    // 3 to 16 are filled, seven for each of the two blocks.
    std::vector<ZQuaternion> A(20, kZero);
    for (int k = 3; k < 17; ++k)
        A[std::size_t(k)] = step;
    const ZQuaternion error = axisAngle(0, 0, 1, 0.007);
    ZQuaternion first(1, 0, 0, 0), second(1, 0, 0, 0);
    for (int k = 3; k < 10; ++k)
        first = mul(first, step);
    for (int k = 10; k < 17; ++k)
        second = mul(second, step);
    std::vector<ZQuaternion> B(20, kZero);
    // The two errors have opposite signs, so a correction carried over from one block to the
    // other, or applied in one fixed direction, would miss a target.
    B[0] = mul(first, conj(error));
    B[1] = mul(second, error);
    QMap<qint64, ZQuaternion> out;
    // The last two arguments are the first and last analysed frames. Without them the blocks would
    // count as ten turns each.
    VisualMotion::correctDrift(A, B, 21, out, 3, 17);
    // Frames 3 to 10 have the turns A[3] to A[9], stored under keys 4 to 10. Their sum of 0.35 rad
    // becomes 0.343.
    EXPECT_LT(distance(chainOf(out, 4, 10), B[0]), 1e-12);
    EXPECT_LT(distance(chainOf(out, 11, 17), B[1]), 1e-12);
    // No estimate comes before these gaps, so there is nothing to repeat and they become the
    // identity.
    for (int k = 1; k <= 3; ++k)
        EXPECT_LT(distance(out.value(k), ZQuaternion(1, 0, 0, 0)), 1e-15) << k;
    // 0.007 rad shared by the seven turns of the block gives 0.001 each; sharing by ten would give
    // 0.0007.
    for (int k = 4; k <= 10; ++k)
        EXPECT_NEAR(quaternionAngleBetween(conj(out.value(k)), step), 0.001, 1e-12) << k;
    // These gaps follow real estimates, so they repeat the last turn, uncorrected.
    for (int k = 18; k <= 20; ++k)
        EXPECT_LT(distance(out.value(k), conj(step)), 1e-15) << k;
}

TEST(VisualMotionDrift, OnlyCompleteBlocksOfTenAreWritten)
{
    struct Case
    {
        int frames, firstKey, lastKey;
    };
    // The number of blocks comes from the frames, not from the turns. 105 frames give 10 blocks,
    // so keys 101 to 104 stay absent. 100 frames also give 10, but with just 99 turns the last
    // block stops at key 99. Nine frames give none.
    for (const Case c : {Case{105, 1, 100}, Case{100, 1, 99}, Case{9, 0, -1}}) {
        const std::size_t n = std::size_t(c.frames - 1);
        std::vector<ZQuaternion> A(n, ZQuaternion(1, 0, 0, 0)), B(n, kZero);
        QMap<qint64, ZQuaternion> out;
        VisualMotion::correctDrift(A, B, c.frames, out);
        if (c.lastKey < 0) {
            EXPECT_TRUE(out.isEmpty()) << c.frames;
            continue;
        }
        // Size, first key and last key together show that the keys have no gap.
        EXPECT_EQ(out.size(), c.lastKey) << c.frames;
        EXPECT_EQ(out.firstKey(), c.firstKey) << c.frames;
        EXPECT_EQ(out.lastKey(), c.lastKey) << c.frames;
    }
}

TEST(VisualMotionBasics, QualityDefaultCameraAndFrameRate)
{
    EXPECT_EQ(VisualMotion::reductionForQuality(0), 6);
    EXPECT_EQ(VisualMotion::reductionForQuality(1), 4);
    EXPECT_EQ(VisualMotion::reductionForQuality(2), 2);
    EXPECT_EQ(VisualMotion::reductionForQuality(3), 1);
    // Values outside 0 to 3 fall back to the result for quality 1 instead of failing.
    EXPECT_EQ(VisualMotion::reductionForQuality(7), 4);
    EXPECT_EQ(VisualMotion::reductionForQuality(-1), 4);

    const Camera f = VisualMotion::defaultCamera(1921, 1081, 1);
    EXPECT_EQ(f.model, 1);
    // The odd size shows that the centre is cut to whole pixels: 1921 / 2 gives 960, not 960.5.
    EXPECT_EQ(f.cx, 960.0);
    EXPECT_EQ(f.cy, 540.0);
    EXPECT_EQ(f.offset_x, 0.0);
    EXPECT_EQ(f.offset_y, 0.0);
    // The root is taken in float and widened afterwards. The comparison is exact, so computing it
    // in double could already fail here.
    EXPECT_EQ(f.radius, 0.5 * double(sqrtf(1921.0f * 1921.0f + 1081.0f * 1081.0f)));
    EXPECT_EQ(f.f, 2.6179938779914944);
    EXPECT_EQ(VisualMotion::defaultCamera(640, 480, 0).f, -1.0);
    EXPECT_EQ(VisualMotion::defaultCamera(640, 480, 2).f, -1.0);

    EXPECT_EQ(VisualMotion(nullptr, {}, 1).frameRate(), 0.0f);
    FakePipeline a(5, 8, 8, nullptr, 29.97), b(5, 8, 8, nullptr, 25.0);
    // The rate expected below is that of /a.mp4, which is inserted second but comes first by name.
    VisualMotion motion(nullptr, {{"/b.mp4", &b}, {"/a.mp4", &a}}, 1);
    EXPECT_EQ(motion.frameRate(), float(29.97));
}

TEST(VisualMotionAnalysis, FrameLimitsStoresAndProgressTotal)
{
    ThreadCount threads(1);
    const auto flat = [](int) { return motiontest::flatFrame(64, 48, 90); };
    FakePipeline a(30, 64, 48, flat), b(20, 64, 48, flat), c(12, 64, 48, flat);
    VisualMotion motion(nullptr, {{"/a", &a}, {"/b", &b}, {"/c", &c}}, 1);
    ProgressLog log(motion);
    std::atomic<bool> abort{false};

    // -1: a from 5 to its end; -2: the common length min(30 - 5, 20 - 3, 12 - 15) = -3, so b
    // reads nothing (its negative count adds its remainder 17 to the total); c starts past its
    // end: nothing read, but its remainder counts.
    motion.computeMotion({"/a", "/b", "/c"}, std::vector<int>{5, 3, 15}, std::vector<int>{-1, -2, -1}, &abort,
                         nullptr, 10, {});
    ASSERT_EQ(log.totals.size(), 1u);
    // 25 + 17 - 3 = 39. The negative remainder of c is added as it is, so the announced total is
    // not the number of frames read.
    EXPECT_EQ(log.totals[0], 25 + 17 + (12 - 15));
    EXPECT_EQ(log.messages.value(0), QStringLiteral("Motion analysis"));
    EXPECT_EQ(log.ends.load(), 1);
    // Steps count frames really read, so here they end at 25, below the announced total.
    EXPECT_EQ(log.steps.load(), 25);
    EXPECT_EQ(a.pixelReads, 25);
    EXPECT_EQ(b.pixelReads, 0);
    EXPECT_EQ(c.pixelReads, 0);
    // A video without frames to read is not even positioned.
    EXPECT_EQ(c.seekCalls, 0);

    // Stores sized frame count - 1; s = 5 > 0: entry 4 holds the first frame's zero, flagged.
    ASSERT_EQ(motion.perFrameRotations["/a"].size(), 29u);
    ASSERT_EQ(motion.estimatedFrames["/b"].size(), 19u);
    ASSERT_EQ(motion.keyFrameRotations["/c"].size(), 11u);
    // Entry k belongs to frame k + 1, so frames 5 to 29 set entries 4 to 28. A flag says that the
    // frame was processed, not that a rotation was found: entry 4 is flagged and zero.
    const std::vector<bool>& flags = motion.estimatedFrames["/a"];
    for (int k = 0; k < 29; ++k)
        EXPECT_EQ(flags[std::size_t(k)], k >= 4) << k;
    EXPECT_TRUE(isZero(motion.perFrameRotations["/a"][4]));
    for (bool f : motion.estimatedFrames["/b"])
        EXPECT_FALSE(f);

    // A second run from 0 over 3 frames keeps what the first one wrote.
    motion.estimatedFrames["/a"][20] = true;
    // Frame 0 has no entry of its own, so three frames set just the first two.
    motion.computeMotion({"/a"}, 0, 3, &abort, nullptr, 10);
    EXPECT_EQ(log.totals.back(), 3);
    EXPECT_TRUE(motion.estimatedFrames["/a"][0]);
    EXPECT_TRUE(motion.estimatedFrames["/a"][1]);
    EXPECT_FALSE(motion.estimatedFrames["/a"][2]);
    // Stores of a known video are kept between runs; clearing them at the start would lose the
    // earlier range.
    EXPECT_TRUE(motion.estimatedFrames["/a"][20]);
}

TEST(VisualMotionAnalysis, FrameRateMessageEveryHundredFrames)
{
    // With a single thread the clock calls and the messages come in a fixed order, so the list can
    // be compared as a whole.
    ThreadCount threads(1);
    const auto flat = [](int) { return motiontest::flatFrame(32, 32, 50); };
    FakePipeline a(150, 32, 32, flat), b(150, 32, 32, flat);
    VisualMotion motion(nullptr, {{"/a", &a}, {"/b", &b}}, 1);
    // The clock starts at 1000 s and reads 4 s later on every other call.
    std::atomic<int> calls{0};
    // Milliseconds. The first call sets the start and later ones see 4000 ms gone, which makes the
    // rates independent of the machine.
    motion.clock = [&calls]() -> qint64 { return calls.fetch_add(1) == 0 ? 1000000 : 1004000; };
    ProgressLog log(motion);
    std::atomic<bool> abort{false};
    // The whole list is compared, so the 300th and last frame must not add a further rate message.
    // The count runs over both videos, as neither has 200 frames.
    motion.computeMotion({"/a", "/b"}, &abort, nullptr, 10);
    // c = 100 -> floor(100 / 8.5) = 11, c = 200 -> floor(200 / 8.5) = 23.
    EXPECT_EQ(log.messages, (QStringList{"Motion analysis", "Motion analysis (11 fps)", "Motion analysis (23 fps)"}));
    EXPECT_EQ(log.steps.load(), 300);
}

TEST(VisualMotionAnalysis, FailingReadEndsOneVideoAndErrorsComeOutOnce)
{
    ThreadCount threads(2);
    const auto flat = [](int) { return motiontest::flatFrame(32, 32, 50); };
    {
        FakePipeline a(20, 32, 32, flat), b(20, 32, 32, flat);
        // Frames 1 to 7 are still read and set entries 0 to 6. A failed read ends this video
        // quietly, while the other one runs to its end and endProgress still comes.
        a.failFrom = 8;
        VisualMotion motion(nullptr, {{"/a", &a}, {"/b", &b}}, 1);
        ProgressLog log(motion);
        std::atomic<bool> abort{false};
        motion.computeMotion({"/a", "/b"}, &abort, nullptr, 10);
        EXPECT_EQ(log.ends.load(), 1);
        for (int k = 0; k < 19; ++k) {
            EXPECT_EQ(motion.estimatedFrames["/a"][std::size_t(k)], k < 7) << k;
            EXPECT_TRUE(motion.estimatedFrames["/b"][std::size_t(k)]) << k;
        }
    }
    {
        FakePipeline a(20, 32, 32, flat), b(20, 32, 32, flat);
        // Both videos throw, possibly at the same time in two threads, but the caller must see one
        // exception. Which of them arrives first does not matter, because both carry the same
        // message.
        a.throwAt = 4;
        b.throwAt = 6;
        VisualMotion motion(nullptr, {{"/a", &a}, {"/b", &b}}, 1);
        ProgressLog log(motion);
        std::atomic<bool> abort{false};
        try {
            motion.computeMotion({"/a", "/b"}, &abort, nullptr, 10);
            ADD_FAILURE() << "no exception";
        } catch (const ZException& e) {
            EXPECT_EQ(e.message(), QStringLiteral("fake pipeline: broken frame"));
        }
        // After an exception endProgress is not sent, unlike after a failed read or an abort; a
        // listener has to clean up by other means.
        EXPECT_EQ(log.ends.load(), 0);
    }
    // Broken preconditions are refused before any read.
    {
        FakePipeline a(20, 32, 32, flat);
        VisualMotion motion(nullptr, {{"/a", &a}}, 1);
        std::atomic<bool> abort{false};
        // The known video comes first in the list, so the names must all be checked before work on
        // it begins.
        EXPECT_THROW(motion.computeMotion({"/a", "/x"}, &abort, nullptr, 10), ZException);
        EXPECT_THROW(motion.computeMotion({"/a"}, std::vector<int>{}, std::vector<int>{-1}, &abort, nullptr, 10, {}),
                     ZException);
        // A null camera pointer is accepted elsewhere in these tests, but a vector that is given
        // needs an entry for each video.
        const QVector<Camera> none;
        EXPECT_THROW(motion.computeMotion({"/a"}, &abort, &none, 10), ZException);
        EXPECT_EQ(a.seekCalls + a.pixelReads, 0);
    }
}

TEST(VisualMotionAnalysis, AbortStopsAtTheNextFrameWithEndProgress)
{
    ThreadCount threads(1);
    std::atomic<bool> abort{false};
    FakePipeline a(40, 32, 32, [](int) { return motiontest::flatFrame(32, 32, 50); });
    // Raises the flag from inside the read of frame 9, so the stopping point is exact and needs no
    // timing.
    a.onFrame = [&abort](int frame) {
        if (frame == 9)
            abort = true;
    };
    VisualMotion motion(nullptr, {{"/a", &a}}, 1);
    ProgressLog log(motion);
    motion.computeMotion({"/a"}, &abort, nullptr, 10);
    EXPECT_EQ(log.ends.load(), 1);
    // Frame 9 is finished and stored in entry 8 before the flag is looked at again, so frames 0 to
    // 9 make ten reads.
    EXPECT_EQ(a.pixelReads, 10);
    for (int k = 0; k < 39; ++k)
        EXPECT_EQ(motion.estimatedFrames["/a"][std::size_t(k)], k < 9) << k;
}

namespace {

// Four textured clips moving by different quarter-pixel steps.
struct TexturedClips
{
    TexturedClips()
    {
        // The textures are made first because the render lambdas hold plain pointers to them. Each
        // one sits behind a unique_ptr, so its address stays the same as the vector grows.
        for (int v = 0; v < 4; ++v)
            textures.emplace_back(new motiontest::NoiseTexture(unsigned(11 + v), 200, 160, 60));
        for (int v = 0; v < 4; ++v) {
            const motiontest::NoiseTexture* t = textures[std::size_t(v)].get();
            pipelines.emplace_back(new FakePipeline(24, 200, 160, [t, v](int f) {
                // The offsets are in quarter pixels. Clip 0 moves by 2 and 3 per frame, which is
                // 0.5 and 0.75 pixels; clip 3 moves by 5 and 0. Different motions would reveal
                // results stored under the wrong video.
                return t->render(200, 160, f * (v + 2), f * (3 - v));
            }));
        }
    }
    // Hands out borrowed pointers, so the clips must outlive the analysis that uses the map.
    VisualMotion::DecoderMap map() const
    {
        VisualMotion::DecoderMap m;
        for (int v = 0; v < 4; ++v)
            m.insert(QStringLiteral("/v%1").arg(v), pipelines[std::size_t(v)].get());
        return m;
    }
    // Declared before the pipelines and therefore destroyed after them, so no pipeline is left
    // with a dead texture.
    std::vector<std::unique_ptr<motiontest::NoiseTexture>> textures;
    std::vector<std::unique_ptr<FakePipeline>> pipelines;
};

} // namespace

TEST(VisualMotionThreads, OneAndFourThreadsGiveTheSameStores)
{
    Camera standard;
    standard.model = LensModel_standard;
    standard.cx = 100;
    standard.cy = 80;
    standard.f = 220;
    standard.radius = std::sqrt(100.0 * 100.0 + 80.0 * 80.0);
    standard.updateGeometry(0);
    // One camera per video, all equal, so differences between the stores come from the clips.
    const QVector<Camera> rig(4, standard);
    const QStringList videos{"/v0", "/v1", "/v2", "/v3"};

    VisualMotion::RotationStore perFrame[2], keyFrames[2];
    int index = 0;
    for (int n : {1, 4}) {
        ThreadCount threads(n);
        // Clips and analysis are built anew for each pass, so nothing from the run with one thread
        // can help the run with four.
        TexturedClips clips;
        VisualMotion motion(nullptr, clips.map(), 3);
        ProgressLog log(motion);
        std::atomic<bool> abort{false};
        motion.computeMotion(videos, &abort, &rig, 4);
        EXPECT_EQ(log.steps.load(), 4 * 24);
        // Copied out because motion ends with this pass of the loop.
        perFrame[index] = motion.perFrameRotations;
        keyFrames[index] = motion.keyFrameRotations;
        ++index;
    }
    int estimates = 0;
    for (const QString& v : videos) {
        // Stops the test on unequal sizes, since the loop below indexes both stores with one
        // counter.
        ASSERT_EQ(perFrame[0][v].size(), perFrame[1][v].size());
        for (std::size_t k = 0; k < perFrame[0][v].size(); ++k) {
            // Compares bytes and not a tolerance: even a rounding difference from another order of
            // work counts as a dependence on the thread count.
            EXPECT_EQ(std::memcmp(&perFrame[0][v][k], &perFrame[1][v][k], sizeof(ZQuaternion)), 0) << v.toStdString() << k;
            EXPECT_EQ(std::memcmp(&keyFrames[0][v][k], &keyFrames[1][v][k], sizeof(ZQuaternion)), 0) << v.toStdString() << k;
            estimates += isZero(perFrame[0][v][k]) ? 0 : 1;
        }
    }
    // The clips move: most frames have an estimate.
    EXPECT_GT(estimates, 4 * 15);
}
