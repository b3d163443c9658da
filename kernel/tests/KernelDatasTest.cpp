// The kernel tuning record: defaults, reading over the global record, the written keys and the
// detected-panorama counter shared by concurrent detections.

#include "KernelDatas.h"

#include "KernelSettingsReader.h"
#include "KernelSettingsWriter.h"
#include "ZSystemInfo.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>
#include <QFile>

#include <gtest/gtest.h>

#include <cfloat>
#include <thread>

namespace {

// Restores the global record after a test.
struct GlobalKernelGuard
{
    // The guard copies the whole record when it is built and assigns it back in its destructor, so
    // the global is restored even when an ASSERT leaves the test early. Build it before the first
    // change to the global, or the changed values are what gets restored.
    GlobalKernelGuard() : saved(globalKernelDatas()) {}
    ~GlobalKernelGuard() { globalKernelDatas() = saved; }
    KernelDatas saved;
};

// Stands in for a settings store and keeps each setValue call in call order, so a test can check
// the order and the value types as well as the content.
struct Recorder : KernelSettingsWriter
{
    QList<QPair<QString, QVariant>> values;
    void setValue(const QString& key, const QVariant& value) override { values.append({key, value}); }
    // Turns the recorded calls into the form ReadHash takes. The order is lost, and if a key was
    // written twice the later value replaces the earlier one.
    QHash<QString, QVariant> hash() const
    {
        QHash<QString, QVariant> h;
        for (const auto& v : values)
            h.insert(v.first, v.second);
        return h;
    }
};

// Every member set to a value unlike its default.
KernelDatas oddRecord()
{
    // Whole records are compared below, so a member that kept its default here could not show
    // whether it came from the global record or from the built-in values. A new member of
    // KernelDatas needs a line here too.
    KernelDatas r;
    r.sift_maxNInterestPointsImage = 4001;
    r.sift_crobust = 0.71;
    r.kdtree_nMatchesPerFeature = 4;
    r.kdtree_nOverlap = 11;
    r.kdtree_outlierDist = 0.65;
    r.kdtree_max_scale_diff = 3.5;
    r.kdtree_max_ori_diff = 0.75;
    r.validation_neightbours = 6;
    r.validation_algo = 3;
    r.validation_minpts = 41;
    r.ransac_mindist = 1.5;
    r.ransac_epsilon = 12.5;
    r.ransac_maxIterations = 250;
    r.ransac_maxScales = 16.0;
    r.limit_to_keep_initialMatches = 123;
    r.preview_historyLevelLimit = 9;
    r.preview_historyMemoryLimit = 333;
    r.nbThread = 77;
    r.stackCreationMode = 2;
    r.stackForcedDepth = 5;
    r.sizeMin = 6;
    r.sizeGoal = 2;
    r.minSeparatingDelay = 30;
    // recursive, gpuSupport and gpuFastRender default to true, so false is their odd value.
    r.recursive = false;
    r.autoStart = 1;
    r.dontMixHV = true;
    r.bracketTimelaps = 8;
    r.groupByFocal = true;
    r.groupByCameraLens = true;
    r.nbPanoDetected = 12;
    r.gpuEnabled = 1;
    r.gpuSupport = false;
    r.gpuCompatibility = true;
    r.gpuMaxTextureScaling = 4;
    r.gpuUseCompression = true;
    r.gpuForceRGBA = true;
    r.gpuFastRender = false;
    return r;
}

TEST(KernelDatas, BuiltInDefaults)
{
    const KernelDatas d;
    EXPECT_EQ(d.sift_maxNInterestPointsImage, 5000);
    // This is 0.9 stored as a float and widened to double, and 0.800000011920929 below is 0.8 in
    // the same way. The comparison is exact, so writing 0.9 here would fail.
    EXPECT_EQ(d.sift_crobust, 0.8999999761581421);
    EXPECT_EQ(d.kdtree_outlierDist, 0.800000011920929);
    EXPECT_EQ(d.kdtree_max_scale_diff, DBL_MAX);
    EXPECT_EQ(d.kdtree_max_ori_diff, DBL_MAX);
    EXPECT_EQ(d.validation_minpts, 35);
    EXPECT_EQ(d.limit_to_keep_initialMatches, 400);
    EXPECT_EQ(d.preview_historyLevelLimit, 20);
    EXPECT_EQ(d.preview_historyMemoryLimit, 200);
    EXPECT_EQ(d.stackCreationMode, 1);
    EXPECT_EQ(d.stackForcedDepth, 3);
    EXPECT_EQ(d.sizeGoal, 20);
    EXPECT_EQ(d.minSeparatingDelay, 120);
    EXPECT_TRUE(d.recursive);
    EXPECT_EQ(d.bracketTimelaps, 20);
    EXPECT_EQ(d.nbPanoDetected, 0);
    EXPECT_EQ(d.gpuEnabled, 0);
    EXPECT_TRUE(d.gpuSupport);
    EXPECT_TRUE(d.gpuFastRender);
    // The thread default depends on the machine, so it is recomputed here. The lower bound matters
    // when the product is 0: the expected count is then 1.
    const int product = ZSystemInfo::logicalCoreCount() * ZSystemInfo::coreRatio().first;
    EXPECT_EQ(d.nbThread, std::max(1, product));
    EXPECT_GE(d.nbThread, 1);

    // The QObject form takes the built-in defaults, not the global record.
    GlobalKernelGuard guard;
    globalKernelDatas() = oddRecord();
    const KernelDef def;
    // The cast picks the record part of the object, so the comparison is between two KernelDatas
    // values and leaves the QObject part out.
    EXPECT_EQ(static_cast<const KernelDatas&>(def), KernelDatas());
    EXPECT_EQ(def.parent(), nullptr);
}

TEST(KernelDatas, ReadStartsFromTheGlobalRecord)
{
    GlobalKernelGuard guard;
    globalKernelDatas() = oddRecord();

    // An empty source gives the global record, member for member.
    KernelDatas read;
    // read starts with the built-in defaults, so it can only equal the odd record if ReadHash
    // takes over the global one before it looks up keys.
    read.ReadHash({});
    EXPECT_EQ(read, oddRecord());

    // Written with defaults and read back through one store: the written members come back,
    // the five never-written ones from the global record.
    Recorder store;
    // Defaults go into the store while the global is odd, so each member of back shows its source:
    // stackForcedDepth must be 3 from the store, not 5 from the global.
    KernelDatas().Write(store);
    KernelDatas back;
    back.ReadHash(store.hash());
    KernelDatas expected;
    expected.kdtree_max_scale_diff = 3.5;
    expected.kdtree_max_ori_diff = 0.75;
    // gpuEnabled has a key that ReadHash understands, but Write does not emit it, so a round trip
    // falls back to the global's 1.
    expected.gpuEnabled = 1;
    expected.gpuSupport = false;
    expected.gpuCompatibility = true;
    EXPECT_EQ(back, expected);

    // And the other way round: an odd record written over a default global one.
    globalKernelDatas() = KernelDatas();
    Recorder oddStore;
    oddRecord().Write(oddStore);
    KernelDatas oddBack;
    oddBack.ReadHash(oddStore.hash());
    // The roles are swapped: the store now supplies the odd values, and the five members without a
    // written key fall back to the defaults in the global record.
    KernelDatas oddExpected = oddRecord();
    oddExpected.kdtree_max_scale_diff = DBL_MAX;
    oddExpected.kdtree_max_ori_diff = DBL_MAX;
    oddExpected.gpuEnabled = 0;
    oddExpected.gpuSupport = true;
    oddExpected.gpuCompatibility = false;
    EXPECT_EQ(oddBack, oddExpected);
}

TEST(KernelDatas, GpuEnabledIsReadAsABoolean)
{
    GlobalKernelGuard guard;
    // An invalid QVariant in stored stands for a key that is missing from the hash.
    struct Case { QVariant stored; int global; int expected; };
    const Case cases[] = {
        {QVariant(true), 0, 1},
        {QVariant(false), 1, 0},
        {QVariant(), 1, 1},  // absent: the global's value
        {QVariant(), 0, 0},
    };
    for (const Case& c : cases) {
        // In the first two cases the global holds the opposite of the stored value, so a result
        // copied from the global would fail.
        globalKernelDatas().gpuEnabled = c.global;
        QHash<QString, QVariant> hash;
        // The key is left out altogether for an invalid value; inserting it would test a present
        // but empty entry instead.
        if (c.stored.isValid())
            hash.insert("kernel/gpuEnabled", c.stored);
        KernelDatas read;
        read.ReadHash(hash);
        EXPECT_EQ(read.gpuEnabled, c.expected) << c.stored.toString().toStdString() << " " << c.global;
    }
}

TEST(KernelDatas, WritesThirtyTwoKeysInOrder)
{
    Recorder recorder;
    KernelDatas().Write(recorder);
    const QStringList keys = {
        "group/sift_maxNInterestPointsImage", "group/sift_crobust", "group/kdtree_nMatchesPerFeature",
        "group/kdtree_nOverlap", "group/kdtree_outlierDist", "group/validation_neightbours",
        "group/validation_algo", "group/validation_minpts", "group/ransac_mindist", "group/ransac_epsilon",
        "group/ransac_maxIterations", "group/ransac_maxScales", "group/limit_to_keep_initialMatches",
        "pano/preview_historyLevelLimit", "pano/preview_historyMemoryLimit", "kernel/nbThread",
        "kernel/stackCreationMode", "kernel/stackForcedDepth", "groups/sizeMin", "groups/sizeGoal",
        "groups/minSeparatingDelay", "groups/recursive", "groups/autoStart", "groups/dontMixHV",
        "groups/bracketTimelaps", "groups/groupByFocal", "groups/groupByCameraLens", "kernel/nbPanoDetected",
        "kernel/gpuMaxTextureScaling", "kernel/gpuForceRGBA", "kernel/gpuUseCompression", "kernel/gpuFastRender"};
    // A fatal check, because the loop below indexes recorder.values by the positions in keys.
    ASSERT_EQ(recorder.values.size(), keys.size());
    for (int k = 0; k < keys.size(); ++k)
        EXPECT_EQ(recorder.values[k].first, keys[k]) << k;
    // The value types follow the members'.
    EXPECT_EQ(recorder.values[1].second.userType(), QMetaType::Double);
    EXPECT_EQ(recorder.values[1].second.toDouble(), 0.8999999761581421);
    EXPECT_EQ(recorder.values[0].second.userType(), QMetaType::Int);
    // Index 21 is groups/recursive, index 0 is group/sift_maxNInterestPointsImage and index 1 is
    // group/sift_crobust. These positions move if a key is inserted before them.
    EXPECT_EQ(recorder.values[21].second.userType(), QMetaType::Bool);
}

TEST(KernelDatas, ReadsAnXmlSettingsFile)
{
    GlobalKernelGuard guard;
    // Gives the members that the XML does not name a known value, whatever earlier tests left
    // behind.
    globalKernelDatas() = KernelDatas();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("settings.xml");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<settings><groups><sizeGoal>7</sizeGoal></groups>"
               "<kernel><gpuEnabled>true</gpuEnabled><stackForcedDepth>4</stackForcedDepth></kernel></settings>");
    // Closing flushes the buffered text; ReadXmlFile opens the path on its own and could otherwise
    // find an empty file.
    file.close();
    KernelDatas read;
    read.ReadXmlFile(path);
    EXPECT_EQ(read.sizeGoal, 7);
    EXPECT_EQ(read.stackForcedDepth, 4);
    EXPECT_EQ(read.gpuEnabled, 1);
    // sizeMin is not in the file, so its 1 comes from the global record set above.
    EXPECT_EQ(read.sizeMin, 1);
}

TEST(KernelDatasCounter, ConcurrentAddsAreAllCounted)
{
    GlobalKernelGuard guard;
    // Starting from 0 makes the final total exact: two threads adding 1 ten thousand times give
    // 20000, and a single lost update would leave less.
    globalKernelDatas().nbPanoDetected = 0;
    auto adder = [] {
        for (int k = 0; k < 10000; ++k)
            addDetectedPanoramaCount(1);
    };
    // A reader sees each total whole, never going back.
    bool monotonic = true;
    auto reader = [&] {
        int last = 0;
        for (int k = 0; k < 10000; ++k) {
            const int now = detectedPanoramaCount();
            monotonic = monotonic && now >= last && now <= 20000;
            last = now;
        }
    };
    std::thread a(adder), b(adder), c(reader);
    a.join();
    b.join();
    c.join();
    // monotonic is a plain bool written only by the reader thread. Reading it here is sound
    // because c.join() comes first.
    EXPECT_TRUE(monotonic);
    EXPECT_EQ(detectedPanoramaCount(), 20000);
    EXPECT_EQ(globalKernelDatas().nbPanoDetected, 20000);
}

} // namespace
