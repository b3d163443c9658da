/*
 * Exercises the settings record by filling it from a hash, an XML file or a settings store and by
 * writing it out through a recording writer. Each load begins with a copy of the record behind
 * defaultPanoDatas() and then lays the keys it finds over that copy, so most expectations depend
 * on what a test put into that shared record beforehand. Tests that change it do so before
 * loading, and the fixture puts it back afterwards. The last test saves and reloads the shared
 * record itself.
 */
#include "KernelSettingsWriter.h"
#include "document/PanoDatas.h"
#include "StitchingKernel.h"
#include "ZSettingsManager.h"
#include <QSettings>

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Keeps the last value per key and the sequence of all calls, so a key written twice would
// lengthen order but not values.
class HashWriter : public KernelSettingsWriter
{
public:
    QHash<QString, QVariant> values;
    QStringList order;
    void setValue(const QString& key, const QVariant& value) override
    {
        values[key] = value;
        order << key;
    }
};

// Sets the kernel default record for one test and restores the constructor defaults after it.
class PanoDatasTest : public ::testing::Test
{
protected:
    // The record is reached by reference and outlives the test. gtest runs TearDown even after a
    // failed ASSERT, so a changed default can't reach the next test.
    void TearDown() override { defaultPanoDatas() = PanoDatas(); }
};

} // namespace

TEST_F(PanoDatasTest, ConstructorDefaults)
{
    const PanoDatas d;
    EXPECT_EQ(d.blendMode, 2);
    EXPECT_EQ(d.multibandLevel, -2);
    EXPECT_EQ(d.autoSteps, 2);
    EXPECT_EQ(d.projection, -1);
    EXPECT_EQ(d.renderFilenameTpl, "%a");
    EXPECT_EQ(d.renderFolderTpl, "%p");
    EXPECT_EQ(d.projectFilenameTpl, "[Group %b]-%i_%j-%n images.pano");
    EXPECT_EQ(d.fileType, "jpg");
    EXPECT_FLOAT_EQ(d.renderPercent, 100.0f);
    EXPECT_TRUE(d.keepPictureCentre);
    EXPECT_EQ(d.ransacModel, -1);
    EXPECT_TRUE(d.optimOptions.automaticSteps);
}

TEST_F(PanoDatasTest, LoadingStartsFromTheKernelDefaultNotThePreviousValues)
{
    defaultPanoDatas().previewPanoSize = 1234;
    defaultPanoDatas().fileType = "png";
    PanoDatas d;
    d.previewPanoSize = 50;
    d.fileType = "tif";
    d.siftCpNumber = 7;
    d.LoadFromHash({});
    EXPECT_EQ(d, defaultPanoDatas());
    EXPECT_EQ(d.previewPanoSize, 1234);
    // No default was set for this field, so 50 is the constructor's value; the 7 from before the
    // load is gone.
    EXPECT_EQ(d.siftCpNumber, 50);
}

TEST_F(PanoDatasTest, LoadReadsEachFieldWithItsType)
{
    const QHash<QString, QVariant> hash = {
        {"pano/render_outputLayers", 2},    {"pano/ColorClipW", 0.25},
        {"pano/render_fileDPI", 300.5},     {"pano/render_fileType", "tif"},
        {"pano/render_blendAlgo", 3},       {"pano/optim_advanced_editor", true},
        {"pano/oo_automaticSteps", false},  {"pano/render_graphcut_split_max", 4}};
    PanoDatas d;
    d.LoadFromHash(hash);
    // The stored 2 arrives as 1: this field does not mirror the raw integer in the hash.
    EXPECT_EQ(d.outputLayers, 1);
    EXPECT_DOUBLE_EQ(d.colorClipW, 0.25);
    EXPECT_FLOAT_EQ(d.fileDPI, 300.5f);
    EXPECT_EQ(d.fileType, "tif");
    EXPECT_EQ(d.blendMode, 3);
    EXPECT_TRUE(d.advancedEditor);
    EXPECT_FALSE(d.optimOptions.automaticSteps);
    EXPECT_EQ(d.graphcutSplitMax, 4);
}

TEST_F(PanoDatasTest, AutomaticStepsTakeMissingFlagsFromTheKernelDefault)
{
    // Each flag has its own bit: Crop 1, Color 2, Render 4, Save 8, Close 32. With default 2 and
    // only auto_Save given, the result is 2 | 8 = 10; an explicit false for auto_Color clears its
    // bit and leaves 0.
    struct Case { int defaultSteps; QHash<QString, QVariant> hash; int expected; };
    const Case cases[] = {
        {2, {{"pano/auto_Save", true}}, 10},
        {2, {{"pano/auto_Color", false}}, 0},
        {63 | 64, {}, 63}, // only the six known bits survive
        {0, {{"pano/auto_Crop", true}, {"pano/auto_Close", true}}, 33},
    };
    for (const Case& c : cases) {
        defaultPanoDatas().autoSteps = c.defaultSteps;
        PanoDatas d;
        d.LoadFromHash(c.hash);
        EXPECT_EQ(d.autoSteps, c.expected) << c.defaultSteps;
    }
}

TEST_F(PanoDatasTest, SaveWritesEveryStoredKeyAndLoadsBackEqual)
{
    PanoDatas d;
    d.autoSteps = 1 | 8 | 32;
    d.projection = 4;
    d.colorClipB = 0.125;
    d.renderPercent = 55.5f;
    d.outputLayers = 1;
    d.projectLastFolder = "/tmp/last";
    d.cutting = 0;
    d.bracketedGhost = true;
    d.optimOptions.automaticSteps = false;
    HashWriter writer;
    d.SaveToSettings(&writer);

    EXPECT_EQ(writer.order.mid(0, 6),
              QStringList({"pano/auto_Crop", "pano/auto_Color", "pano/auto_Render", "pano/auto_Save",
                           "pano/auto_Level", "pano/auto_Close"}));
    // order counts calls, 89 in total, so a repeated key would be noticed too.
    EXPECT_EQ(writer.order.size(), 6 + 48 + 35); // the optimiser options write 35 keys
    EXPECT_EQ(writer.values["pano/render_outputLayers"].type(), QVariant::Int);
    // QVariant::Type has no Float entry, hence the comparison as integers.
    EXPECT_EQ(int(writer.values["pano/render_percent"].type()), int(QMetaType::Float));
    // Since ransacModel is not stored, the round trip below is equal only because d still holds
    // the default.
    EXPECT_FALSE(writer.values.contains("pano/ransacModel"));

    PanoDatas loaded;
    loaded.LoadFromHash(writer.values);
    EXPECT_EQ(loaded, d);
}

TEST_F(PanoDatasTest, LoadFromXmlFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.xml");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<settings><pano><projection>8</projection><render_fileType>png</render_fileType>"
               "<auto_Render>true</auto_Render></pano></settings>");
    // Closing flushes the buffered text to disk before the loader opens the same path.
    file.close();
    PanoDatas d;
    d.LoadFromXmlFile(path);
    EXPECT_EQ(d.projection, 8);
    EXPECT_EQ(d.fileType, "png");
    // Render (4) comes from the file, Color (2) from the kernel default.
    EXPECT_EQ(d.autoSteps, 2 | 4);
}

TEST_F(PanoDatasTest, KernelDefaultsLoadFromAStoreThatSavedThem)
{
    QTemporaryDir dir;
    // setPath affects only QSettings objects created later, so it must precede the settings
    // manager.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    {
        ZSettingsManager settings(QSettings::UserScope, "ZevraTests", "kernel-defaults");
        settings.setValue("pano/render_fileType", "png");
        settings.setValue("pano/preview_panoSize", 1500);
        // Loose keys don't make a store of defaults: the load refuses and leaves the record
        // untouched until saveKernelDefaults has written to the store.
        EXPECT_FALSE(loadKernelDefaults(settings));
        EXPECT_EQ(defaultPanoDatas(), PanoDatas());

        defaultPanoDatas().projection = 3;
        saveKernelDefaults(settings);
        defaultPanoDatas() = PanoDatas();
        settings.setValue("pano/preview_panoSize", 1500);
        ASSERT_TRUE(loadKernelDefaults(settings));
        EXPECT_EQ(defaultPanoDatas().projection, 3);
        EXPECT_EQ(defaultPanoDatas().previewPanoSize, 1500);
        EXPECT_EQ(defaultPanoDatas().fileType, "jpg"); // saved over the earlier "png"
    }
    // The path is process-wide, so it is put back for later tests, after the inner scope has ended
    // the settings object.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}
