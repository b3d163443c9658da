// Start-up and shut-down of the video kernel with the panorama kernel under it: the records the
// start-up creates and the video defaults they receive, the video kernel's settings record, and
// the rig recording check.

#include "VideoKernel.h"
#include "VideoKernelSettings.h"

#include "KernelDatas.h"
#include "KernelSettingsReader.h"
#include "KernelSettingsWriter.h"
#include "StitchingKernel.h"
#include "ZImageLibrary.h"
#include "commands/GroupDatas.h"
#include "detectors/DetectorDefaults.h"
#include "document/PanoDatas.h"
#include "project/PanoVideoDatas.h"
#include "project/PanoVideoDef.h"
#include "records/ImageLoadOptions.h"

#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iterator>
#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Every test leaves both kernels stopped, whatever it started.
class VideoKernel : public ::testing::Test
{
protected:
    // gtest runs this after a failed ASSERT too, so a test that stops early leaves no running
    // kernel to the next one. The video kernel goes first because it sits on the panorama kernel;
    // the second call serves the tests that start the panorama kernel by itself.
    void TearDown() override
    {
        stopVideoKernel();
        exitStitchingKernel();
    }
};

// A settings writer that keeps what it is given, in order.
class RecordingWriter : public KernelSettingsWriter
{
public:
    // Repeated keys are kept as separate entries, so a test can notice a value written twice or
    // out of order, which a map would hide.
    void setValue(const QString& key, const QVariant& value) override { values.emplace_back(key, value); }
    std::vector<std::pair<QString, QVariant>> values;
};

} // namespace

// Works by elimination: each known difference is checked and then reset in a copy of the record,
// and what remains has to equal a freshly constructed PanoDatas. A setting changed by the start-up
// but missing from the table therefore fails the final comparison.
TEST_F(VideoKernel, StartUpGivesThePanoramaRecordTheVideoDefaults)
{
    initVideoKernel(QStringLiteral("App 1.2"), QStringLiteral("1.2.3.4"));
    ASSERT_TRUE(videoKernelStarted());
    ASSERT_TRUE(stitchingKernelStarted());

    // Each changed setting: (member, video value, constructor default).
    PanoDatas actual = defaultPanoDatas();
    const PanoDatas defaults;
    // The accessor returns a reference, so one lambda serves both to read a member and to write
    // the standard value back.
    struct Row { const char* name; std::function<int&(PanoDatas&)> field; int video; int standard; };
    const Row rows[] = {
        {"render_fileCompression", [](PanoDatas& d) -> int& { return d.fileCompression; }, 12, 11},
        {"color_initialAnchors", [](PanoDatas& d) -> int& { return d.initialAnchors; }, 15, 3},
        {"render_graphcut", [](PanoDatas& d) -> int& { return d.cutting; }, 2, 1},
        {"projection", [](PanoDatas& d) -> int& { return d.projection; }, 0, -1},
        {"geo_fitMode", [](PanoDatas& d) -> int& { return d.fitMode; }, 2, 1},
        {"auto steps", [](PanoDatas& d) -> int& { return d.autoSteps; }, 0, PanoDatas::AutoColor},
        {"project_UseRelativePath", [](PanoDatas& d) -> int& { return d.useRelativePath; }, 1, 0},
        {"optim_sift_quality", [](PanoDatas& d) -> int& { return d.siftQuality; }, 2, 1},
        {"optim_sift_cpnumber", [](PanoDatas& d) -> int& { return d.siftCpNumber; }, 100, 50},
        {"distoHandling", [](PanoDatas& d) -> int& { return d.optimOptions.DistoHandling; }, 3,
         PanoDatas().optimOptions.DistoHandling},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The accessors take a non-const record and defaults is const, hence this copy.
        PanoDatas standard = defaults;
        EXPECT_EQ(r.field(standard), r.standard);
        EXPECT_EQ(r.field(actual), r.video);
        // Resetting changes the local copy, not the global record, which the last check of this
        // test still needs with its video values. For example, projection goes from 0 back to -1
        // here.
        r.field(actual) = r.standard;
    }
    // Preset 1 applied once more over the default record's options: the preset's common
    // settings clear automaticSteps, which the default record sets after its own preset.
    EXPECT_FALSE(actual.optimOptions.automaticSteps);
    EXPECT_TRUE(defaults.optimOptions.automaticSteps);
    // This flag has no row in the table, so it is restored by hand; otherwise the whole-record
    // comparison below would fail on it.
    actual.optimOptions.automaticSteps = true;
    // Nothing else differs from the constructor defaults (preset 1's stages included).
    EXPECT_EQ(actual, defaults);

    PanoDatas applied;
    // 9 is neither the constructor's -1 nor the video value 0, so the equality below shows that
    // the function overwrites a projection already set.
    applied.projection = 9;
    applyVideoPanoDefaults(applied);
    EXPECT_EQ(applied, defaultPanoDatas());
}

TEST_F(VideoKernel, GroupDefaultsOfBothKernels)
{
    // key, panorama kernel default, video default
    struct Row { const char* key; std::function<QVariant(const GroupDatas&)> get; QVariant kernel; QVariant video; };
    // Rows with the same value twice are deliberate: they pin the settings that the video start-up
    // has to leave as the panorama kernel made them, such as stack_linkMode at 1.
    const Row rows[] = {
        {"group/autoTools", [](const GroupDatas& g) { return QVariant(g.autoTools); }, 0, 0},
        {"group/detection_auto", [](const GroupDatas& g) { return QVariant(g.detection_auto); }, true, false},
        {"group/detection_quality", [](const GroupDatas& g) { return QVariant(g.detection_quality); }, 1, 2},
        {"group/detection_templateMode", [](const GroupDatas& g) { return QVariant(g.detection_templateMode); }, 0, 0},
        {"group/detection_linkReference", [](const GroupDatas& g) { return QVariant(g.detection_linkReference); },
         QString(""), QString("")},
        {"group/stack_linkMode", [](const GroupDatas& g) { return QVariant(g.stack_linkMode); }, 1, 1},
        {"group/level_linkMode", [](const GroupDatas& g) { return QVariant(g.level_linkMode); }, 0, 0},
        {"group/validation_keys", [](const GroupDatas& g) { return QVariant(g.validation_keys); }, 50, 100},
        {"group/ransac_model", [](const GroupDatas& g) { return QVariant(g.ransac_model); }, -1, 3},
        {"group/isolate_allinone", [](const GroupDatas& g) { return QVariant(g.isolate_allinone); }, 0, 1},
    };

    // 7 differs from both defaults, 50 and 100, so a value surviving the start-up would show in
    // the validation_keys row.
    globalGroupDatas().validation_keys = 7;  // a record made on first use is reset by the start-up
    initStitchingKernel(QStringLiteral("App 1.2"));
    // Copied by value, since the global record is set up anew by the video start-up below and the
    // two states are compared side by side.
    const GroupDatas kernel = globalGroupDatas();
    exitStitchingKernel();

    initVideoKernel(QStringLiteral("App 1.2"), QStringLiteral("1.2.3.4"));
    const GroupDatas video = globalGroupDatas();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(r.get(kernel), r.kernel);
        EXPECT_EQ(r.get(video), r.video);
    }
    // Qt's string comparison treats a null and an empty string as equal, so the table row cannot
    // tell them apart; this line does.
    EXPECT_FALSE(kernel.detection_linkReference.isNull());
    // The members without a key are the same in both.
    EXPECT_EQ(video.inputKind, kernel.inputKind);
    EXPECT_EQ(video.extractionMode, kernel.extractionMode);
    EXPECT_EQ(video.pairGeometryFlag, kernel.pairGeometryFlag);
    EXPECT_EQ(video.keepInitialMatches, kernel.keepInitialMatches);
    // Compares complete records, so a member that is in neither the table nor the list above is
    // covered as well.
    EXPECT_EQ(video, videoGroupDefaults());
}

TEST_F(VideoKernel, StartUpSetsPictureLoadingDetectorAndSettings)
{
    // Values other than those expected after the start-up (1 and 32), so the checks further down
    // pass only if the start-up writes both globals.
    defaultDetectorType = 2;
    defaultGlohDimension = 64;
    globalKernelDatas().gpuMaxTextureScaling = 4;
    initVideoKernel(QStringLiteral("App 1.2"), QStringLiteral("1.2.3.4"));

    const ImageLoadSettings& loading = ImageLoadSettings::current();
    // Both ways of reaching the load settings have to lead to the same object, so the address is
    // compared, not the contents. A copy would let the image library and other readers drift
    // apart.
    ASSERT_EQ(&loading, imageIOContext().loadSettings);
    EXPECT_EQ(loading.exifMode, 2);
    EXPECT_EQ(loading.exifForcedFocal35mm, 15.0f);
    EXPECT_EQ(loading.exifForcedLensModel, 1);
    EXPECT_EQ(loading.exifForcedK1, 0.0f);
    EXPECT_EQ(loading.exifForcedK2, 0.0f);
    EXPECT_EQ(loading.exifForcedK3, 0.0f);
    // The start-up changes the forced lens values checked above; the default focal length, the
    // default lens model and the side file extensions have to stay as constructed.
    const ImageLoadSettings standard;
    EXPECT_EQ(loading.exifDefaultFocal35mm, standard.exifDefaultFocal35mm);
    EXPECT_EQ(loading.exifDefaultLensModel, standard.exifDefaultLensModel);
    EXPECT_EQ(loading.sideFileExtensions, standard.sideFileExtensions);

    EXPECT_EQ(defaultDetectorType, 1);
    EXPECT_EQ(defaultGlohDimension, 32);
    EXPECT_EQ(globalKernelDatas().gpuMaxTextureScaling, KernelDatas().gpuMaxTextureScaling);

    // Fatal on failure, because the next line dereferences the pointer.
    ASSERT_TRUE(globalVideoKernelSettings());
    EXPECT_EQ(*globalVideoKernelSettings(), VideoKernelSettings());
    ASSERT_NE(globalPanoVideoDatas, nullptr);
    EXPECT_EQ(*globalPanoVideoDatas, PanoVideoDatas());

    EXPECT_EQ(videoKernelApplication(), QStringLiteral("App 1.2"));
    EXPECT_EQ(videoKernelVersion(), QStringLiteral("1.2.3.4"));
    // The panorama kernel keeps its own copy of the application text, handed down by the video
    // start-up.
    EXPECT_EQ(applicationIdentity(), QStringLiteral("App 1.2"));
}

TEST_F(VideoKernel, SavedProjectCarriesTheVersionText)
{
    initVideoKernel(QStringLiteral("App 1.2"), QStringLiteral("1.2.3.4"));
    // The directory is removed with its contents when this object goes out of scope. The file
    // object is declared later and so is destroyed, and closed, before that.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("p.vvpj"));
    PanoVideoDef doc;
    ASSERT_TRUE(doc.saveProject(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QDomDocument xml;
    ASSERT_TRUE(xml.setContent(&file));
    EXPECT_EQ(xml.documentElement().tagName(), QStringLiteral("vvpj"));
    // The attribute holds the second start-up argument; the application text is a different string
    // here, so mixing up the two would be noticed.
    EXPECT_EQ(xml.documentElement().attribute(QStringLiteral("version")), QStringLiteral("1.2.3.4"));
}

TEST_F(VideoKernel, SecondStartUpOnlyReplacesTheTexts)
{
    initVideoKernel(QStringLiteral("App 1.2"), QStringLiteral("1.2.3.4"));
    PanoVideoDatas* rules = globalPanoVideoDatas;
    const auto settings = globalVideoKernelSettings();
    // From here on, records are moved off their start-up values: projection 4 instead of 0,
    // validation_keys 77 instead of 100, exifMode 1 instead of 2, detector type 2 instead of 1. A
    // second start-up that ran its set-up again would put these back and fail the checks below.
    rules->sigma = 3.0;
    defaultPanoDatas().projection = 4;
    globalGroupDatas().validation_keys = 77;
    imageIOContext().loadSettings->exifMode = 1;
    defaultDetectorType = 2;

    initVideoKernel(QStringLiteral("App 2.0"), QStringLiteral("2.0.0.1"));
    EXPECT_EQ(videoKernelApplication(), QStringLiteral("App 2.0"));
    EXPECT_EQ(videoKernelVersion(), QStringLiteral("2.0.0.1"));
    // The panorama kernel's copy is set by its own start-up only, which does not run again.
    EXPECT_EQ(applicationIdentity(), QStringLiteral("App 1.2"));
    // The address is compared first: an equal sigma alone would not rule out a record that was
    // deleted and made again.
    EXPECT_EQ(globalPanoVideoDatas, rules);
    EXPECT_EQ(globalPanoVideoDatas->sigma, 3.0);
    EXPECT_EQ(globalVideoKernelSettings(), settings);
    EXPECT_EQ(defaultPanoDatas().projection, 4);
    EXPECT_EQ(globalGroupDatas().validation_keys, 77);
    EXPECT_EQ(ImageLoadSettings::current().exifMode, 1);
    EXPECT_EQ(defaultDetectorType, 2);
    // This global outlives the test, so it goes back to the value the start-up gives it.
    defaultDetectorType = 1;

    // A second panorama kernel start-up likewise.
    initStitchingKernel(QStringLiteral("Other 3"));
    // Called directly, the panorama start-up does replace its own text, unlike the repeated video
    // start-up above, which left it at "App 1.2". The settings stay untouched in both cases.
    EXPECT_EQ(applicationIdentity(), QStringLiteral("Other 3"));
    EXPECT_EQ(defaultPanoDatas().projection, 4);
}

TEST_F(VideoKernel, ShutDownDeletesOnlyWhatTheStartUpMade)
{
    // Another user of the image library holds it across the kernel's life.
    initImageIO(nullptr);
    // The pointer is kept to check the object's identity throughout: as long as this test holds
    // its reference, no kernel start or stop may replace or delete the settings.
    ImageLoadSettings* loading = imageIOContext().loadSettings;
    ASSERT_NE(loading, nullptr);
    // A record made on first use, before any start-up. The 6 marks it, so a stop that deleted it
    // regardless would bring back a fresh record with another projection.
    defaultPanoDatas().projection = 6;

    stopVideoKernel();  // nothing was started: nothing is deleted
    EXPECT_EQ(imageIOContext().loadSettings, loading);
    EXPECT_EQ(defaultPanoDatas().projection, 6);
    EXPECT_EQ(globalPanoVideoDatas, nullptr);

    initVideoKernel(QStringLiteral("App 1.2"), QStringLiteral("1.2.3.4"));
    // With the library already up, the start-up adds a reference and writes its values into the
    // existing object instead of making a new one.
    EXPECT_EQ(imageIOContext().loadSettings, loading);
    stopVideoKernel();
    EXPECT_FALSE(videoKernelStarted());
    EXPECT_FALSE(stitchingKernelStarted());
    EXPECT_EQ(globalPanoVideoDatas, nullptr);
    EXPECT_EQ(globalVideoKernelSettings(), nullptr);
    // After the stop, current() still yields a record, holding the defaults, so readers need no
    // null check. globalVideoKernelSettings() is null by then, and publish() reports false.
    EXPECT_EQ(*VideoKernelSettings::current(), VideoKernelSettings());
    EXPECT_FALSE(VideoKernelSettings::publish(VideoKernelSettings()));
    // The other user's reference is untouched; its settings keep the video values it was given.
    EXPECT_EQ(imageIOContext().loadSettings, loading);
    EXPECT_EQ(loading->exifMode, 2);
    // The records are made afresh on first use.
    EXPECT_EQ(defaultPanoDatas(), PanoDatas());

    stopVideoKernel();  // a second shut-down does not drop the other user's reference
    EXPECT_EQ(imageIOContext().loadSettings, loading);
    // Drops the reference taken at the top of this test. The settings disappear only now, which
    // shows that neither of the earlier stops gave back more than the kernel had taken.
    exitImageIO();
    EXPECT_EQ(imageIOContext().loadSettings, nullptr);
}

TEST_F(VideoKernel, StartUpAndShutDownPairTheImageLibrary)
{
    // Precondition for the null check at the end: a reference left over from an earlier test would
    // keep the library alive past the kernel's stop.
    ASSERT_EQ(imageIOContext().loadSettings, nullptr);
    initVideoKernel(QStringLiteral("App 1.2"), QStringLiteral("1.2.3.4"));
    // A nested start-up and shut-down of another library does not end the image I/O here.
    initImageIO(nullptr);
    // Lowers the count from two to one; the kernel's own reference keeps the settings, with their
    // video values, in place.
    exitImageIO();
    EXPECT_NE(imageIOContext().loadSettings, nullptr);
    EXPECT_EQ(ImageLoadSettings::current().exifMode, 2);
    stopVideoKernel();
    EXPECT_EQ(imageIOContext().loadSettings, nullptr);
}

TEST(VideoKernelSettingsRecord, Defaults)
{
    // Other tests compare against a default-constructed record without spelling out its contents,
    // so the literal values are pinned here. A changed default has to be changed here too.
    const VideoKernelSettings s;
    EXPECT_TRUE(s.gpuEnabled);
    EXPECT_EQ(s.gpuMode, 1);
    EXPECT_FALSE(s.enableCachePreview);
    EXPECT_EQ(s.cachePreviewSize, 1000);
    EXPECT_EQ(s.cachePreviewJpegQuality, 11);
    EXPECT_FALSE(s.profile);
    EXPECT_FALSE(s.detailed_log);
    EXPECT_EQ(s.DecodingThreads, 1);
    EXPECT_FALSE(s.DirectPreview);
    EXPECT_TRUE(s.OnePboPerThread);
    EXPECT_FALSE(s.ForceAsyncEncoder);
    EXPECT_FALSE(s.ReadInEncodeThread);
    EXPECT_FALSE(s.SkipFrame);
    EXPECT_FALSE(s.Disable360Metadata);
    EXPECT_FALSE(s.DisableFastStart);
}

// GL_RENDERER strings of software rasterisers and of graphics cards (one names LLVM, its
// shader compiler, without being a rasteriser).
TEST(VideoKernelSettingsRecord, SoftwareRasteriserNames)
{
    // The telling word can stand anywhere in the string: "swrast" comes last in its entry, so a
    // test on the beginning is not enough. "Mesa" decides nothing, as it opens both a software and
    // a hardware name.
    const struct
    {
        const char* renderer;
        bool software;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa X11 swrast", true},
        {"Google SwiftShader", true},
        {"AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce GTX 1080/PCIe/SSE2", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isSoftwareRasteriser(QString::fromLatin1(c.renderer)), c.software) << c.renderer;
}

namespace {

// Every member away from its default.
VideoKernelSettings allChanged()
{
    // The load and publish tests rely on every member being different from its default: a member
    // left equal would hide a key that is not read or a record that is half copied. A new member
    // of the record needs a line here.
    VideoKernelSettings s;
    s.gpuEnabled = false;
    s.gpuMode = 0;
    s.enableCachePreview = true;
    s.cachePreviewSize = 250;
    s.cachePreviewJpegQuality = 7;
    s.profile = true;
    s.detailed_log = true;
    s.DecodingThreads = 3;
    s.DirectPreview = true;
    s.OnePboPerThread = false;
    s.ForceAsyncEncoder = true;
    s.ReadInEncodeThread = true;
    s.SkipFrame = true;
    s.Disable360Metadata = true;
    s.DisableFastStart = true;
    return s;
}

} // namespace

TEST_F(VideoKernel, SettingsLoadStartsFromThePublishedRecord)
{
    initVideoKernel(QStringLiteral("App 1.2"), QStringLiteral("1.2.3.4"));
    const VideoKernelSettings published = allChanged();
    // Publishing needs a running kernel, hence the start-up first; without it the call returns
    // false.
    ASSERT_TRUE(VideoKernelSettings::publish(published));

    KernelSettingsReader empty;
    VideoKernelSettings loaded;
    // The reader holds no keys, yet the default-constructed record ends up equal to the published
    // one: load() first takes over the published values and then overlays the keys it finds.
    loaded.load(empty);
    EXPECT_EQ(loaded, published);

    // Every one of the fifteen keys is read.
    QHash<QString, QVariant> store;
    const VideoKernelSettings defaults;
    const char* const keys[] = {"gpuEnabled", "gpuMode", "enableCachePreview", "cachePreviewSize",
                                "cachePreviewJpegQuality", "profile", "detailed_log",
                                "DecodingThreads", "DirectPreview", "OnePboPerThread",
                                "ForceAsyncEncoder", "ReadInEncodeThread", "SkipFrame",
                                "Disable360Metadata", "DisableFastStart"};
    // Parallel to keys, index by index, and holding the default of each. Both lists have to grow
    // together, since the loop below takes its length from keys alone.
    const QVariant values[] = {true, 1, false, 1000, 11, false, false, 1, false, true,
                               false, false, false, false, false};
    for (size_t i = 0; i < std::size(keys); ++i)
        store.insert(QStringLiteral("vvkernel/") + QLatin1String(keys[i]), values[i]);
    ZSRFromQHash reader(store);
    // The published record still has every member changed, so a key that load() missed would keep
    // its changed value; cachePreviewSize, for instance, would stay 250 instead of becoming 1000.
    loaded.load(reader);
    EXPECT_EQ(loaded, defaults);
}

TEST_F(VideoKernel, SettingsSaveWritesFiveKeysThatLoadRestores)
{
    initVideoKernel(QStringLiteral("App 1.2"), QStringLiteral("1.2.3.4"));
    const VideoKernelSettings saved = allChanged();
    RecordingWriter writer;
    saved.save(writer);
    const std::vector<std::pair<QString, QVariant>> expected = {
        {"vvkernel/gpuEnabled", QVariant(false)},
        {"vvkernel/gpuMode", QVariant(0)},
        {"vvkernel/enableCachePreview", QVariant(true)},
        {"vvkernel/cachePreviewSize", QVariant(250)},
        {"vvkernel/cachePreviewJpegQuality", QVariant(7)}};
    // Fatal on a mismatch, because the loop indexes both vectors up to the expected size. It also
    // proves that nothing beyond the five keys is written.
    ASSERT_EQ(writer.values.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(writer.values[i].first, expected[i].first);
        EXPECT_EQ(writer.values[i].second, expected[i].second);
        // QVariant's comparison can convert between types, so the number 0 and false may count as
        // equal. The type is checked separately to keep gpuMode an integer and gpuEnabled a
        // boolean in the store.
        EXPECT_EQ(writer.values[i].second.type(), expected[i].second.type()) << i;
    }

    // Loaded over the defaults: the five come back, the ten others keep the published values.
    QHash<QString, QVariant> store;
    for (const auto& [key, value] : writer.values)
        store.insert(key, value);
    ZSRFromQHash reader(store);
    VideoKernelSettings loaded;
    // This test published nothing, so load() starts from the defaults. DecodingThreads therefore
    // comes back as 1, although the saved record held 3.
    loaded.load(reader);
    VideoKernelSettings expectedRecord;
    expectedRecord.gpuEnabled = false;
    expectedRecord.gpuMode = 0;
    expectedRecord.enableCachePreview = true;
    expectedRecord.cachePreviewSize = 250;
    expectedRecord.cachePreviewJpegQuality = 7;
    EXPECT_EQ(loaded, expectedRecord);
}

TEST_F(VideoKernel, ReadersSeeWholePublishedRecords)
{
    initVideoKernel(QStringLiteral("App 1.2"), QStringLiteral("1.2.3.4"));
    const VideoKernelSettings a;
    // The two records differ in every member, so any mixture of them equals neither and is counted
    // as torn.
    const VideoKernelSettings b = allChanged();
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            // The pointer is fetched once and used for both comparisons, so the record behind it
            // has to stay alive and unchanged while the main thread publishes the next one.
            const auto s = VideoKernelSettings::current();
            if (*s != a && *s != b)
                ++torn;
        }
    });
    // Even rounds publish b, odd ones a. Before the first round the reader sees the start-up's
    // record, which equals a, so it needs no special case.
    for (int i = 0; i < 5000; ++i)
        VideoKernelSettings::publish(i % 2 ? a : b);
    // Has to precede join(): the reader loops until it sees the flag.
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

namespace {

// Rig facts by file name, counting the reads.
struct FakeRig
{
    // A path missing from the map plays the part of a file that cannot be read.
    std::map<QString, RigFileInfo> files;
    QStringList reads;

    RigFileInfoReader reader()
    {
        // The function captures this object by address, so the FakeRig has to outlive every reader
        // made from it, and a copied rig needs a reader of its own.
        return [this](const QString& path, RigFileInfo& info) {
            // Noted before the lookup, so failed reads are counted too.
            reads << path;
            const auto it = files.find(path);
            if (it == files.end())
                return false;
            info = it->second;
            return true;
        };
    }
};

RigFileInfo rigInfo(uint32_t stamp)
{
    // All files made with the same stamp carry identical facts. The stamp is the third word of
    // shot, and rigSize 6 agrees with the six entries the check accepts.
    RigFileInfo info;
    info.rig = {0x1234u, 0x5678u, 2u};
    info.rigSize = 6;
    info.shot = {0xABCDu, 0xEF01u, stamp};
    return info;
}

QString chaptered(const QStringList& files)
{
    // One entry of the input list can thus stand for several files, separated by semicolons.
    return QStringLiteral("<chaptered>") + files.join(QLatin1Char(';')) + QStringLiteral("</chaptered>");
}

} // namespace

TEST(RigRecordingCheck, CountsEntriesBeforeReading)
{
    FakeRig rig;
    QStringList names;
    for (int i = 0; i < 7; ++i) {
        names << QStringLiteral("/rig/cam%1.mp4").arg(i);
        // Every file gets the same facts, so the number of entries is the sole reason for a
        // refusal below.
        rig.files[names.last()] = rigInfo(100);
    }
    EXPECT_FALSE(inspectInputVideos(names.mid(0, 5), rig.reader()));
    EXPECT_FALSE(inspectInputVideos(names, rig.reader()));
    EXPECT_FALSE(inspectInputVideos({}, rig.reader()));
    // Covers the three calls above together: five, seven and zero entries are all turned down
    // without opening a file.
    EXPECT_TRUE(rig.reads.isEmpty());
    EXPECT_TRUE(inspectInputVideos(names.mid(0, 6), rig.reader()));
    EXPECT_EQ(rig.reads, names.mid(0, 6));
    // A reader that holds no function makes the check return false, even for the six names that
    // have just passed.
    EXPECT_FALSE(inspectInputVideos(names.mid(0, 6), RigFileInfoReader()));
}

TEST(RigRecordingCheck, ChapteredRecordingsOfOneShot)
{
    FakeRig rig;
    QStringList entries;
    QStringList chapters;
    for (int camera = 0; camera < 6; ++camera) {
        QStringList files;
        for (int c = 0; c < 3; ++c) {
            files << QStringLiteral("/rig/c%1_%2.mp4").arg(camera).arg(c);
            rig.files[files.last()] = rigInfo(1700000000u);
        }
        // Appends the names one by one, giving a flat list of 6 x 3 = 18 paths in the order the
        // check is expected to read them.
        chapters << files;
        entries << chaptered(files);
    }
    // The camera's node within the rig is not part of the facts compared: six files of one
    // node pass as well, as do six chaptered entries.
    EXPECT_TRUE(inspectInputVideos(entries, rig.reader()));
    EXPECT_EQ(rig.reads, chapters);  // entry by entry, chapter by chapter

    // Each spoil function edits one fact through the map's operator[]. A mistyped path would add
    // an unused entry and leave the 18 real ones intact, so the recording would pass and the case
    // would fail.
    struct Case { const char* what; std::function<void(FakeRig&)> spoil; };
    // Agreement between the files is not sufficient: with rigSize 5 in all 18 of them the facts
    // still match each other, yet the recording is refused.
    const Case cases[] = {
        {"another capture time stamp in one chapter",
         [](FakeRig& r) { r.files["/rig/c4_2.mp4"].shot[2] = 1700000001u; }},
        {"another camera serial", [](FakeRig& r) { r.files["/rig/c2_0.mp4"].shot[0] = 1u; }},
        {"another rig", [](FakeRig& r) { r.files["/rig/c5_1.mp4"].rig[1] = 9u; }},
        {"another rig type", [](FakeRig& r) { r.files["/rig/c0_0.mp4"].rig[2] = 3u; }},
        {"rig size 5", [](FakeRig& r) { for (auto& f : r.files) f.second.rigSize = 5; }},
        {"rig size 7 in the first file", [](FakeRig& r) { r.files["/rig/c0_0.mp4"].rigSize = 7; }},
        {"an unreadable chapter", [](FakeRig& r) { r.files.erase("/rig/c3_1.mp4"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy per case, so that damage from one case does not carry over and explain the
        // refusal in the next.
        FakeRig spoilt = rig;
        c.spoil(spoilt);
        EXPECT_FALSE(inspectInputVideos(entries, spoilt.reader()));
    }

    // A chaptered entry naming no chapter is no recording.
    QStringList withEmpty = entries;
    // The list still has six entries, so the count alone does not turn it down; the entry without
    // a file does.
    withEmpty[3] = QStringLiteral("<chaptered></chaptered>");
    EXPECT_FALSE(inspectInputVideos(withEmpty, rig.reader()));
}
