// The application preferences record: defaults, the seventeen stored keys, the copy of the
// published record that loading starts from, and the run-time texts that never reach the store.

#include "settings/ApplicationSettings.h"

#include "KernelSettingsWriter.h"
#include "ZSettingsManager.h"
#include "ZSystemInfo.h"

#include <QDir>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

// Keeps the pairs in call order with their QVariant types untouched, so a test can check both the
// order of the keys and the type handed over. A text-based store could give a number back as a
// string and hide that difference.
struct RecordingWriter : KernelSettingsWriter
{
    std::vector<std::pair<QString, QVariant>> values;
    void setValue(const QString& key, const QVariant& value) override { values.emplace_back(key, value); }
};

// The order is part of the check: the save test compares this list index by index with what save()
// wrote. It also reads positions 3, 4 and 12 directly, which are the cpu, systemDialog and
// historyLimit keys, so a key inserted here shifts those numbers too.
const QStringList kKeys = {
    "application/tempFolders",   "application/language",       "application/theme",
    "application/cpu",           "application/systemDialog",   "application/alwaysCheckBeta",
    "application/displayMotion", "application/previewSize",    "application/editPanoCutMode",
    "application/showVmgVersion", "application/maxRenderSize", "application/dataLocation",
    "application/historyLimit",  "application/syncUpdates",    "application/soundRenderDoneEnable",
    "application/soundRenderDoneFullFilename", "application/disableUsageStatistics"};

// A settings store in a folder of its own, empty at start.
class Store
{
public:
    Store()
    {
        // The path has to be set before the store is built, because setPath() has no effect on
        // QSettings objects that already exist. It is process-wide, and each new Store points it
        // at its own folder.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        store = std::make_unique<ZSettingsManager>(QSettings::UserScope, QStringLiteral("ZevraTests"),
                                                   QStringLiteral("ApplicationSettings"));
    }
    // Declared before the store, so the folder exists when the store opens and is removed only
    // after the store has been destroyed and has written its pending values.
    QTemporaryDir dir;
    std::unique_ptr<ZSettingsManager> store;
};

// Publishes a record for the length of a test.
struct Published
{
    // Only the pointer is kept, not the record, so declare the record first. Locals are destroyed
    // in reverse order, which clears the global before the record goes. The destructor sets null
    // rather than an earlier pointer, so two of these must not overlap.
    explicit Published(ApplicationSettings* r) { globalApplicationSettings = r; }
    ~Published() { globalApplicationSettings = nullptr; }
};

ApplicationSettings changed()
{
    // The fixed defaults all get another value here, such as 7 for the history limit instead of
    // 20, so a key skipped by save() or load() shows up. The GPU texts stay as reset() left them,
    // empty.
    ApplicationSettings s;
    s.reset();
    s.tempFolders = QStringList{"/a", "/b"};
    s.language = "fi_FI";
    s.cpu = 3;
    s.theme = "style_sheet2.qss";
    s.systemDialog = false;
    s.alwaysCheckBeta = true;
    s.displayMotion = false;
    s.previewSize = 2048;
    s.editPanoCutMode = false;
    s.showVmgVersion = false;
    s.maxRenderSize = 8192;
    s.dataLocation = "/data";
    s.historyLimit = 7;
    s.syncUpdates = true;
    s.soundRenderDoneEnable = false;
    s.soundRenderDoneFullFilename = "/s.wav";
    s.disableUsageStatistics = true;
    return s;
}

} // namespace

TEST(ApplicationSettings, ResetGivesTheDefaults)
{
    // Starts from a changed record, so reset() has to overwrite the fields. A newly built record
    // could pass through its initial values alone.
    ApplicationSettings s = changed();
    s.gpuProperties = "report";
    s.gpuMissingFeatures = "missing";
    s.gpuRenderer = "llvmpipe";
    s.reset();
    // Defaults that depend on the machine are compared with the same calls at run time, not with
    // literals.
    EXPECT_EQ(s.tempFolders, QStringList{QDir::tempPath()});
    EXPECT_EQ(s.language, QLocale::system().name());
    EXPECT_EQ(s.cpu, ZSystemInfo::physicalCoreCount());
    EXPECT_EQ(s.theme, "style_sheet.qss");
    EXPECT_TRUE(s.systemDialog);
    EXPECT_FALSE(s.alwaysCheckBeta);
    EXPECT_TRUE(s.displayMotion);
    EXPECT_EQ(s.previewSize, 1024);
    EXPECT_TRUE(s.editPanoCutMode);
    EXPECT_TRUE(s.showVmgVersion);
    EXPECT_EQ(s.maxRenderSize, 16384);
    EXPECT_EQ(s.dataLocation, QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    EXPECT_EQ(s.historyLimit, 20);
    EXPECT_FALSE(s.syncUpdates);
    EXPECT_TRUE(s.gpuProperties.isEmpty());
    EXPECT_TRUE(s.gpuMissingFeatures.isEmpty());
    EXPECT_TRUE(s.gpuRenderer.isEmpty());
    EXPECT_TRUE(s.soundRenderDoneEnable);
    EXPECT_TRUE(s.soundRenderDoneFullFilename.isEmpty());
    EXPECT_FALSE(s.disableUsageStatistics);
}

TEST(ApplicationSettings, SavesSeventeenKeysInOrderAndReadsThemBack)
{
    ApplicationSettings s = changed();
    // Filled in so that the count of seventeen below also proves that these texts are not saved.
    s.gpuProperties = "report";
    s.gpuRenderer = "llvmpipe";
    RecordingWriter w;
    s.save(w);
    // Fatal on a mismatch, because the loop and the fixed positions below would otherwise index
    // past the end.
    ASSERT_EQ(int(w.values.size()), kKeys.size());
    for (int i = 0; i < kKeys.size(); ++i)
        EXPECT_EQ(w.values[size_t(i)].first, kKeys[i]) << i;
    EXPECT_EQ(w.values[0].second.toStringList(), (QStringList{"/a", "/b"}));
    EXPECT_EQ(w.values[12].second.type(), QVariant::Int); // historyLimit is written as a number
    EXPECT_EQ(w.values[3].second.type(), QVariant::Int);
    EXPECT_EQ(w.values[4].second.type(), QVariant::Bool);

    // The recorded pairs go into a real store, so load() reads exactly what save() produced, after
    // a trip through QSettings.
    Store st;
    for (const auto& kv : w.values)
        st.store->setValue(kv.first, kv.second);
    ApplicationSettings back;
    // A key that load() missed would leave its default here, for example 20 instead of 7 for the
    // history limit, and fail the comparison.
    back.reset();
    back.load(*st.store);
    ApplicationSettings expected = changed();
    EXPECT_EQ(back.tempFolders, expected.tempFolders);
    EXPECT_EQ(back.language, expected.language);
    EXPECT_EQ(back.cpu, expected.cpu);
    EXPECT_EQ(back.theme, expected.theme);
    EXPECT_EQ(back.systemDialog, expected.systemDialog);
    EXPECT_EQ(back.alwaysCheckBeta, expected.alwaysCheckBeta);
    EXPECT_EQ(back.displayMotion, expected.displayMotion);
    EXPECT_EQ(back.previewSize, expected.previewSize);
    EXPECT_EQ(back.editPanoCutMode, expected.editPanoCutMode);
    EXPECT_EQ(back.showVmgVersion, expected.showVmgVersion);
    EXPECT_EQ(back.maxRenderSize, expected.maxRenderSize);
    EXPECT_EQ(back.dataLocation, expected.dataLocation);
    EXPECT_EQ(back.historyLimit, expected.historyLimit);
    EXPECT_EQ(back.syncUpdates, expected.syncUpdates);
    EXPECT_EQ(back.soundRenderDoneEnable, expected.soundRenderDoneEnable);
    EXPECT_EQ(back.soundRenderDoneFullFilename, expected.soundRenderDoneFullFilename);
    EXPECT_EQ(back.disableUsageStatistics, expected.disableUsageStatistics);
    // The run-time texts were neither written nor read.
    EXPECT_TRUE(back.gpuProperties.isEmpty());
    EXPECT_TRUE(back.gpuRenderer.isEmpty());
}

TEST(ApplicationSettings, NumbersThatDoNotConvertLoadAsZero)
{
    Store st;
    // The key is present but its text is no number, so the result is 0 and not the default of 20.
    // Only an absent key keeps the value the record had.
    st.store->setValue("application/historyLimit", QStringLiteral("abc"));
    st.store->setValue("application/cpu", QStringLiteral("many"));
    ApplicationSettings s;
    s.reset();
    s.load(*st.store);
    EXPECT_EQ(s.historyLimit, 0);
    EXPECT_EQ(s.cpu, 0);
    EXPECT_EQ(s.previewSize, 1024); // absent: kept
    st.store->setValue("application/historyLimit", QStringLiteral("35"));
    s.load(*st.store);
    EXPECT_EQ(s.historyLimit, 35);
}

TEST(ApplicationSettings, LoadStartsFromThePublishedRecord)
{
    ApplicationSettings global = changed();
    global.gpuProperties = "report";
    global.gpuMissingFeatures = "no FBO";
    global.gpuRenderer = "llvmpipe";
    Published published(&global);

    Store st;
    // Three different sizes show where the result comes from: 1024 is the default after reset(),
    // 2048 the published value and 512 the stored one.
    st.store->setValue("application/previewSize", 512);
    ApplicationSettings s;
    s.reset();
    s.load(*st.store);
    // Absent keys keep the published values, stored ones replace them; the run-time texts
    // come along with the copy.
    EXPECT_EQ(s.previewSize, 512);
    // The reset() above had set "style_sheet.qss" and 20. The published copy replaces them because
    // the store holds neither key.
    EXPECT_EQ(s.theme, "style_sheet2.qss");
    EXPECT_EQ(s.historyLimit, 7);
    EXPECT_EQ(s.tempFolders, (QStringList{"/a", "/b"}));
    EXPECT_EQ(s.gpuProperties, "report");
    EXPECT_EQ(s.gpuMissingFeatures, "no FBO");
    EXPECT_EQ(s.gpuRenderer, "llvmpipe");

    // Loading the published record itself keeps its run-time texts.
    global.load(*st.store);
    EXPECT_EQ(global.gpuRenderer, "llvmpipe");
    // The size was 2048 before this call, so the store is read in this case as well.
    EXPECT_EQ(global.previewSize, 512);
}

TEST(ApplicationSettings, FirstStartGivesTheDefaults)
{
    Store st;
    ApplicationSettings s;
    s.reset();
    // The record is reset, published and then loaded from an empty store. The copy therefore
    // starts from the record's own defaults, and no stored key changes them.
    Published published(&s);
    s.load(*st.store);
    EXPECT_EQ(s.tempFolders, QStringList{QDir::tempPath()});
    EXPECT_EQ(s.historyLimit, 20);
    EXPECT_EQ(s.previewSize, 1024);
    EXPECT_EQ(s.theme, "style_sheet.qss");
    EXPECT_FALSE(st.store->contains("application/gpuProperties"));
    RecordingWriter w;
    s.save(w);
    for (const auto& kv : w.values)
        EXPECT_FALSE(kv.first.startsWith("application/gpu")) << kv.first.toStdString();
}
